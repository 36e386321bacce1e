// BLOB, memo and wide-memo values through the dataset's BLOB streams on every
// kind of database: the in-memory one, a database file, an encrypted file and
// a file whose BLOB fields are compressed. Values of several megabytes,
// writes in the middle, seeks from every origin and past the end, truncation
// and empty values are checked against a plain byte-vector model of the same
// operations. Then the read-only refusals and the streams' life with the
// cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KRVTestDatabases.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVBlobStream.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVStreams.h"
#include "engine/storage/KRVClientServices.h"

using krvtest::RaisedCode;

namespace {

enum class TDatabaseKind { Memory, CompressedMemory, File, EncryptedFile, CompressedFile };

// ID integer (unique index IX_ID), M memo, W wide memo, B blob. Small blocks
// so that values span many of them. `algorithm` compresses the BLOB fields
// (0 none, 1 zlib, 2 bzip2).
void CreateBlobTable(TKRVLocalSession& session, const std::string& name, uint8_t algorithm) {
  TKRVFieldDefs fields;
  TKRVIndexDefs indexes;
  TKRVConstraintDefs constraints;
  auto add = [&](const char* n, TKRVAdvancedFieldType type) {
    TKRVFieldDef* f = fields.AddFieldDef();
    f->Name = n;
    f->SetDataType(type, 0);
    if (type != aftInteger) {
      f->BlobBlockSize = 4096;
      if (algorithm != 0) {
        f->BlobCompressionAlgorithm = algorithm;
        f->BlobCompressionMode = 6;
      }
    }
  };
  add("ID", aftInteger);
  add("M", aftMemo);
  add("W", aftWideMemo);
  add("B", aftBlob);
  TKRVIndexDef* index = indexes.AddIndexDef();
  index->Name = "IX_ID";
  index->Unique = true;
  index->SetColumnCount(1);
  index->GetColumn(0)->FieldName = "ID";
  IndexDefToUniqueConstraint(*index, constraints);
  TKRVLocalCursor cursor;
  cursor.Session = &session;
  cursor.TableName = name;
  cursor.CreateTable(fields, indexes, constraints);
}

// Bytes that compress only in part: a counter mixed with text.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    if ((i / 512) % 2 == 0) {
      x = x * 1103515245u + 12345u;
      out[i] = static_cast<uint8_t>(x >> 16);
    } else {
      out[i] = static_cast<uint8_t>("claim line "[i % 11]);
    }
  }
  return out;
}

std::vector<uint8_t> StreamBytes(TKRVMemoryStream& s) {
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}

class BlobStreamTest : public ::testing::TestWithParam<TDatabaseKind> {
 protected:
  void SetUp() override {
    const TDatabaseKind kind = GetParam();
    FDb.Point(Session);
    Session.SetConnected(true);
    CreateBlobTable(Session, "ATTACH",
                    kind == TDatabaseKind::CompressedFile ? 1 : kind == TDatabaseKind::CompressedMemory ? 2 : 0);
    Table = NewTable();
    Table->Open();
  }
  void TearDown() override {
    Table.reset();
    Session.SetConnected(false);
  }

  std::unique_ptr<TKRVTable> NewTable() {
    auto t = std::make_unique<TKRVTable>();
    t->EngineSession = &Session;
    t->SetDatabaseName(FDb.Name);
    t->SetTableName("ATTACH");
    t->SetIndexName("IX_ID");
    return t;
  }
  TKRVBlobField* Blob(TKRVTable& t, const char* name) { return dynamic_cast<TKRVBlobField*>(t.FieldByName(name)); }
  void AddRow(int id) {
    Table->Append();
    Table->FieldByName("ID")->SetAsInteger(id);
    Table->Post();
  }

  // A file for the file kinds, encrypted for EncryptedFile.
  static krvtest::TTestDatabase::TOptions ClaimsFile(TDatabaseKind kind) {
    krvtest::TTestDatabase::TOptions options;
    options.Name = "Claims";
    options.FileName = "claims.krv";
    if (kind == TDatabaseKind::EncryptedFile) options.Password = "north wind";
    return options;
  }
  static bool OnFile(TDatabaseKind kind) {
    return kind != TDatabaseKind::Memory && kind != TDatabaseKind::CompressedMemory;
  }

  krvtest::TTestDatabase FDb{OnFile(GetParam()), ClaimsFile(GetParam())};
  TKRVLocalSession Session;
  std::unique_ptr<TKRVTable> Table;
};

INSTANTIATE_TEST_SUITE_P(Databases, BlobStreamTest,
                         ::testing::Values(TDatabaseKind::Memory, TDatabaseKind::CompressedMemory, TDatabaseKind::File,
                                           TDatabaseKind::EncryptedFile, TDatabaseKind::CompressedFile),
                         [](const ::testing::TestParamInfo<TDatabaseKind>& info) {
                           switch (info.param) {
                             case TDatabaseKind::Memory: return "Memory";
                             case TDatabaseKind::CompressedMemory: return "CompressedMemory";
                             case TDatabaseKind::File: return "File";
                             case TDatabaseKind::EncryptedFile: return "EncryptedFile";
                             default: return "CompressedFile";
                           }
                         });

TEST_P(BlobStreamTest, ValuesOfSeveralMegabytesRoundTripThroughFieldsAndStreams) {
  const std::vector<uint8_t> binary = Pattern(5 * 1024 * 1024 + 17, 1);
  std::string memo;
  while (memo.size() < 1500000) memo += "Room and board, day " + std::to_string(memo.size()) + ". ";
  std::u16string wide;
  for (int i = 0; i < 300000; ++i) wide.push_back(static_cast<char16_t>(0x400 + i % 200));

  Table->Append();
  Table->FieldByName("ID")->SetAsInteger(1);
  {
    TKRVMemoryStream source;
    source.WriteBuffer(binary.data(), static_cast<int32_t>(binary.size()));
    source.SetPosition(12345);  // the whole stream is taken, not the rest of it
    Blob(*Table, "B")->LoadFromStream(source);
  }
  Table->FieldByName("M")->SetAsString(memo);
  Table->FieldByName("W")->SetAsWideString(wide);
  Table->Post();

  auto other = NewTable();
  other->Open();
  ASSERT_EQ(other->FieldByName("ID")->GetAsInteger(), 1);
  TKRVMemoryStream dest;
  Blob(*other, "B")->SaveToStream(dest);
  EXPECT_TRUE(StreamBytes(dest) == binary);
  EXPECT_EQ(other->FieldByName("M")->GetAsString(), memo);
  EXPECT_TRUE(other->FieldByName("W")->GetAsWideString() == wide);

  if (FDb.FileName.empty()) return;
  // On disk the stored form is the cipher's or the compressor's, never the
  // plain text; a plain file does hold the text.
  other.reset();
  Table.reset();
  Session.SetConnected(false);
  std::ifstream file(FDb.FileName, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const bool plain = bytes.find("Room and board, day 1000") != std::string::npos;
  EXPECT_EQ(plain, GetParam() == TDatabaseKind::File);
}

// Every operation is applied to the stream and to a byte vector; after each
// the stream's size and position and, at the end, the stored value must
// match the vector.
TEST_P(BlobStreamTest, SeeksWritesAndTruncationMatchAByteModel) {
  const std::vector<uint8_t> start = Pattern(3 * 4096 + 100, 2);
  AddRow(1);
  Table->Edit();
  Table->FieldByName("B")->SetAsBytes(start);
  Table->Post();

  std::vector<uint8_t> model = start;
  int64_t pos = 0;
  struct TOp {
    char Kind;  // s seek, w write, t truncate (SetSize), r read
    int64_t Offset;
    TSeekOrigin Origin;
    int32_t Count;
  };
  const TOp ops[] = {
      {'s', 4000, TSeekOrigin::soBeginning, 0},  {'w', 0, {}, 300},  // across a block boundary
      {'s', -50, TSeekOrigin::soCurrent, 0},     {'r', 0, {}, 120},
      {'s', -10, TSeekOrigin::soEnd, 0},         {'w', 0, {}, 40},   // runs past the end
      {'s', 5000, TSeekOrigin::soEnd, 0},        {'r', 0, {}, 10},   // nothing to read there
      {'w', 0, {}, 7},                                               // the gap reads as zeros
      {'t', 9000, {}, 0},                                            // shorter
      {'s', 0, TSeekOrigin::soEnd, 0},           {'w', 0, {}, 5000},
      {'s', 8190, TSeekOrigin::soBeginning, 0},  {'r', 0, {}, 20000},
      {'t', 20000, {}, 0},                                           // longer: zeros
  };
  {
    std::unique_ptr<TStream> s = Table->CreateBlobStream(Table->FieldByName("B"), TKRVBlobStreamMode::bmRead);
    EXPECT_EQ(s->GetSize(), static_cast<int64_t>(start.size()));
  }
  Table->Edit();
  {
    std::unique_ptr<TStream> s = Table->CreateBlobStream(Table->FieldByName("B"), TKRVBlobStreamMode::bmReadWrite);
    uint32_t seed = 10;
    for (const TOp& op : ops) {
      SCOPED_TRACE(std::string(1, op.Kind) + " " + std::to_string(op.Offset) + " " + std::to_string(op.Count));
      const int64_t size = static_cast<int64_t>(model.size());
      switch (op.Kind) {
        case 's': {
          const int64_t base = op.Origin == TSeekOrigin::soBeginning ? 0 : op.Origin == TSeekOrigin::soCurrent ? pos : size;
          pos = base + op.Offset;
          EXPECT_EQ(s->Seek(op.Offset, op.Origin), pos);
          break;
        }
        case 'w': {
          const std::vector<uint8_t> data = Pattern(static_cast<size_t>(op.Count), ++seed);
          if (pos + op.Count > size) model.resize(static_cast<size_t>(pos + op.Count), 0);
          std::memcpy(model.data() + pos, data.data(), data.size());
          pos += op.Count;
          EXPECT_EQ(s->Write(data.data(), op.Count), op.Count);
          break;
        }
        case 'r': {
          const int64_t n = std::max<int64_t>(0, std::min<int64_t>(op.Count, size - pos));
          std::vector<uint8_t> got(static_cast<size_t>(op.Count));
          ASSERT_EQ(s->Read(got.data(), op.Count), n);
          EXPECT_EQ(std::memcmp(got.data(), model.data() + pos, static_cast<size_t>(n)), 0);
          pos += n;
          break;
        }
        case 't':
          model.resize(static_cast<size_t>(op.Offset), 0);
          s->SetSize(op.Offset);
          pos = std::min<int64_t>(pos, op.Offset);
          break;
      }
      EXPECT_EQ(s->GetSize(), static_cast<int64_t>(model.size()));
      EXPECT_EQ(s->Position(), pos);
    }
  }
  Table->Post();
  auto other = NewTable();
  other->Open();
  EXPECT_TRUE(other->FieldByName("B")->GetAsBytes() == model);
}

TEST_P(BlobStreamTest, EmptyValuesAreNullAndTruncatingToZeroEmptiesTheField) {
  AddRow(1);
  EXPECT_TRUE(Table->FieldByName("M")->IsNull());
  EXPECT_EQ(Table->FieldByName("M")->GetAsString(), "");
  {
    // A NULL field reads as an empty stream.
    std::unique_ptr<TStream> s = Table->CreateBlobStream(Table->FieldByName("B"), TKRVBlobStreamMode::bmRead);
    uint8_t byte = 0;
    EXPECT_EQ(s->GetSize(), 0);
    EXPECT_EQ(s->Read(&byte, 1), 0);
  }
  Table->Edit();
  Table->FieldByName("M")->SetAsString("");
  Table->FieldByName("B")->SetAsBytes({1, 2, 3});
  Table->Post();
  EXPECT_TRUE(Table->FieldByName("M")->IsNull());
  EXPECT_FALSE(Table->FieldByName("B")->IsNull());

  Table->Edit();
  {
    std::unique_ptr<TStream> s = Table->CreateBlobStream(Table->FieldByName("B"), TKRVBlobStreamMode::bmReadWrite);
    s->SetSize(int64_t{0});
  }
  Table->Post();
  auto other = NewTable();
  other->Open();
  EXPECT_TRUE(other->FieldByName("B")->IsNull());
  TKRVMemoryStream dest;
  Blob(*other, "B")->SaveToStream(dest);
  EXPECT_EQ(dest.Size(), 0);
}

TEST_P(BlobStreamTest, ReadOnlyStreamsAndDatasetsRefuseWritesAndChangeNothing) {
  AddRow(1);
  Table->Edit();
  Table->FieldByName("M")->SetAsString("admitted");
  Table->Post();

  Table->Edit();
  int changes = 0;
  Table->FieldByName("M")->OnChange = [&](TKRVField&) { ++changes; };
  {
    TKRVBLOBStream s(Table->FieldByName("M"), TKRVBlobStreamMode::bmRead);
    ASSERT_NE(s.LocalStream(), nullptr);
    std::string message;
    EXPECT_EQ(RaisedCode([&] { s.Write("x", 1); }, &message), 10115);
    EXPECT_NE(message.find("Cannot write to read only stream"), std::string::npos);
    EXPECT_EQ(RaisedCode([&] { s.SetSize(int64_t{2}); }), 10116);
    char text[8] = {};
    EXPECT_EQ(s.Read(text, 8), 8);
    EXPECT_EQ(std::string(text, 8), "admitted");
  }
  EXPECT_EQ(changes, 0);  // only read: the field is not changed
  EXPECT_FALSE(Table->Modified());
  {
    TKRVBLOBStream s(Table->FieldByName("M"), TKRVBlobStreamMode::bmWrite);
    EXPECT_EQ(s.GetSize(), 0);  // a write stream starts empty
    s.WriteBuffer("discharged", 10);
  }
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(Table->Modified());
  Table->FieldByName("M")->SetAsString("home");
  EXPECT_EQ(changes, 2);  // once per write, not twice
  Table->Cancel();
  EXPECT_EQ(Table->FieldByName("M")->GetAsString(), "admitted");

  Table->Close();
  Table->ReadOnly = true;
  Table->Open();
  EXPECT_EQ(RaisedCode([&] { TKRVBLOBStream s(Table->FieldByName("M"), TKRVBlobStreamMode::bmReadWrite); }), 10106);
  EXPECT_EQ(RaisedCode([&] { (void)Table->CreateBlobStream(Table->FieldByName("M"), TKRVBlobStreamMode::bmWrite); }),
            10107);
  EXPECT_EQ(Table->FieldByName("M")->GetAsString(), "admitted");
}

TEST_P(BlobStreamTest, StreamsOfOneFieldLiveAndCloseTogetherSafely) {
  AddRow(1);
  Table->Edit();
  Table->FieldByName("B")->SetAsBytes({9, 8, 7});
  {
    auto writer = Table->CreateBlobStream(Table->FieldByName("B"), TKRVBlobStreamMode::bmReadWrite);
    // A second writable stream on the field is refused; readers are not.
    EXPECT_EQ(RaisedCode([&] { (void)Table->CreateBlobStream(Table->FieldByName("B"), TKRVBlobStreamMode::bmWrite); }),
              10115);
    auto reader = std::make_unique<TKRVBLOBStream>(Table->FieldByName("B"), TKRVBlobStreamMode::bmRead);
    writer->Seek(int64_t{0}, TSeekOrigin::soEnd);
    writer->WriteBuffer("\x06", 1);
    // Closing the reader closes the field in the cursor: the writer's value
    // goes into the record, and the writer reads and writes nothing after.
    reader.reset();
    uint8_t byte = 0;
    EXPECT_EQ(writer->Read(&byte, 1), 0);
    EXPECT_EQ(writer->Write(&byte, 1), 0);
  }
  Table->Post();
  EXPECT_TRUE((Table->FieldByName("B")->GetAsBytes() == std::vector<uint8_t>{9, 8, 7, 6}));

  // A stream still open when the record is posted hands its value over and
  // is left without an engine stream.
  Table->Edit();
  auto open = std::make_unique<TKRVBLOBStream>(Table->FieldByName("B"), TKRVBlobStreamMode::bmWrite);
  open->WriteBuffer("\x01\x02", 2);
  Table->Post();
  EXPECT_EQ(open->LocalStream(), nullptr);
  open.reset();
  EXPECT_FALSE(Table->Modified());  // the posted record is not changed again
  EXPECT_TRUE((Table->FieldByName("B")->GetAsBytes() == std::vector<uint8_t>{1, 2}));

  // Closing the dataset closes its streams; one freed afterwards does nothing.
  auto late = std::make_unique<TKRVBLOBStream>(Table->FieldByName("B"), TKRVBlobStreamMode::bmRead);
  Table->Close();
  EXPECT_EQ(late->LocalStream(), nullptr);
  EXPECT_EQ(late->GetSize(), 0);
  late.reset();
}

std::exception_ptr gHandled;
void KeepError(std::exception_ptr error) { gHandled = error; }

TEST_P(BlobStreamTest, AnErrorOfTheChangeSignalGoesToTheApplicationHandler) {
  AddRow(1);
  Table->Edit();
  Table->FieldByName("M")->OnChange = [](TKRVField&) { throw std::runtime_error("refused by the handler"); };
  gHandled = nullptr;
  TKRVApplicationExceptionHandler previous = KRVSetApplicationExceptionHandler(&KeepError);
  {
    TKRVBLOBStream s(Table->FieldByName("M"), TKRVBlobStreamMode::bmWrite);
    s.WriteBuffer("ward 4", 6);
  }  // the destructor signals; the error must not leave it
  KRVSetApplicationExceptionHandler(previous);
  ASSERT_TRUE(gHandled);
  EXPECT_THROW(std::rethrow_exception(gHandled), std::runtime_error);
  Table->FieldByName("M")->OnChange = nullptr;
  Table->Post();
  EXPECT_EQ(Table->FieldByName("M")->GetAsString(), "ward 4");  // the value itself was kept
}

TEST_P(BlobStreamTest, ARowChangedByAnotherDatasetReadsItsNewValue) {
  AddRow(1);
  const std::string before(20000, 'a');
  Table->Edit();
  Table->FieldByName("M")->SetAsString(before);
  Table->Post();

  auto other = NewTable();
  other->Open();
  other->Edit();
  other->FieldByName("M")->SetAsString(std::string(30000, 'b'));
  other->Post();
  other.reset();

  // This dataset still holds the record as it read it, whose BLOB
  // reference is gone: opening the memo reads the record again.
  EXPECT_EQ(Table->FieldByName("M")->GetAsString(), std::string(30000, 'b'));
  Table->Refresh();
  EXPECT_EQ(Table->FieldByName("M")->GetAsString(), std::string(30000, 'b'));

  // A row deleted meanwhile has no value left to read.
  AddRow(2);
  Table->First();
  other = NewTable();
  other->Open();
  other->Delete();
  other.reset();
  std::string seen = "unread";
  try {
    seen = Table->FieldByName("M")->GetAsString();
  } catch (const std::exception& e) {
    seen = std::string("error: ") + e.what();
  }
  EXPECT_EQ(seen, "") << seen;
}

// Another process holds the table lock that a multi-user BLOB open needs.
struct TRefusedLock {
  TKRVTableData* Table = nullptr;
  int Tries = 0;
  int Delay = 0;
};
TRefusedLock* gRefused = nullptr;
bool IsDiskTable(TKRVTableData* table) { return gRefused && table == gRefused->Table; }
bool RefuseBlobLock(TKRVTableData*, int32_t, uint8_t kind, int32_t tries, int32_t delay, uint8_t) {
  if (kind != 1) return true;
  gRefused->Tries = tries;
  gRefused->Delay = delay;
  return false;
}
bool Unlock(TKRVTableData*, int32_t, uint8_t, uint8_t) { return true; }

TEST_P(BlobStreamTest, AStreamWhoseBlobCannotBeOpenedReadsAndWritesNothing) {
  AddRow(1);
  Table->Edit();
  Table->FieldByName("M")->SetAsString("kept");
  Table->Post();

  TRefusedLock lock;
  lock.Table = static_cast<TKRVLocalCursor*>(Table->Cursor())->TableData;
  gRefused = &lock;
  const TKRVDiskTableHooks previous =
      KRVRegisterDiskTableHooks({&IsDiskTable, &RefuseBlobLock, &Unlock, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr});
  Session.MultiUser = true;
  {
    std::unique_ptr<TStream> s = Table->CreateBlobStream(Table->FieldByName("M"), TKRVBlobStreamMode::bmRead);
    auto* stream = dynamic_cast<TKRVBLOBStream*>(s.get());
    EXPECT_TRUE(stream && !stream->LocalStream());
    char text[4] = {};
    EXPECT_EQ(s->GetSize(), 0);
    EXPECT_EQ(s->Read(text, 4), 0);
    EXPECT_EQ(s->Seek(int64_t{2}, TSeekOrigin::soBeginning), 0);
  }
  EXPECT_EQ(Table->FieldByName("M")->GetAsString(), "");  // no value could be had; nothing breaks
  EXPECT_EQ(lock.Tries, 2250);  // the wait is bounded
  EXPECT_EQ(lock.Delay, 40);
  EXPECT_EQ(Table->State(), TKRVDataSetState::dsBrowse);
  Session.MultiUser = false;
  KRVRegisterDiskTableHooks(previous);
  gRefused = nullptr;
  EXPECT_EQ(Table->FieldByName("M")->GetAsString(), "kept");
}

}  // namespace
