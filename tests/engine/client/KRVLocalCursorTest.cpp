// The local cursor over the memory and temporary databases: tables with
// indexes and constraints made, filled, changed and read back through the
// cursor alone, with the result codes of conflicts and refused changes;
// table operations and their errors; the lock protocol against a table
// whose locks between processes are simulated; text filters evaluated by the
// SQL engine on the memory database and on a database file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KRVTestChild.h"
#include "KRVTestDatabases.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalMessages.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/disk/KRVDatabaseFile.h"
#include "engine/foundation/KRVExpressionIntf.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVStreams.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/storage/KRVBTreeRecordIndex.h"
#include "engine/storage/KRVEngineTables.h"
#include "engine/storage/KRVStoredRecordOffer.h"
#include "engine/storage/KRVTableData.h"
#include "engine/sql/KRVExpression.h"

using krvtest::RaisedCode;

namespace {

enum { kId, kName, kData };

// ID integer, NAME string(20) NOT NULL, DATA BLOB; a unique index on ID
// with its constraint.
void TableDefs(TKRVFieldDefs& fields, TKRVIndexDefs& indexes, TKRVConstraintDefs& constraints) {
  TKRVFieldDef* f = fields.AddFieldDef();
  f->Name = "ID";
  f->SetDataType(aftInteger, 0);
  f = fields.AddFieldDef();
  f->Name = "NAME";
  f->SetDataType(aftString, 20);
  f = fields.AddFieldDef();
  f->Name = "DATA";
  f->SetDataType(aftBlob, 0);
  f->BlobCompressionAlgorithm = 1;
  f->BlobCompressionMode = 6;
  f->BlobBlockSize = 4096;
  TKRVIndexDef* index = indexes.AddIndexDef();
  index->Name = "IX_ID";
  index->Unique = true;
  index->SetColumnCount(1);
  index->GetColumn(0)->FieldName = "ID";
  // As the table definition conversions do: a unique index stands for a
  // unique constraint.
  IndexDefToUniqueConstraint(*index, constraints);
  TKRVConstraintDefNotNull* notNull = constraints.AddNotNull();
  notNull->Name = "NN_NAME";
  notNull->TargetName = "NAME";
}

// One session and cursors on one table of "MEMORY" or "TEMP".
class TTable {
 public:
  explicit TTable(const std::string& database, const std::string& table = "T1") : FTableName(table) {
    Session.DatabaseName = database;
    Session.SetConnected(true);
  }
  ~TTable() {
    for (auto& c : FCursors) Close(*c);
    FCursors.clear();
    Session.SetConnected(false);
  }

  std::unique_ptr<TKRVLocalCursor> NewCursor() {
    auto c = std::make_unique<TKRVLocalCursor>();
    c->Session = &Session;
    c->TableName = FTableName;
    return c;
  }

  void Create() {
    TKRVFieldDefs fields;
    TKRVIndexDefs indexes;
    TKRVConstraintDefs constraints;
    TableDefs(fields, indexes, constraints);
    NewCursor()->CreateTable(fields, indexes, constraints);
  }

  // An open cursor with a record buffer, owned by the fixture.
  TKRVLocalCursor& Open() {
    auto c = NewCursor();
    c->OpenTable(nullptr, nullptr, nullptr);
    c->InitFieldDefs();
    c->RecordBuffer = c->AllocRecordBuffer();
    FCursors.push_back(std::move(c));
    return *FCursors.back();
  }

  static void Close(TKRVLocalCursor& c) {
    if (c.RecordBuffer) c.FreeRecordBuffer(c.RecordBuffer);
    c.CloseTable();
  }

  TKRVLocalSession Session;

 private:
  std::string FTableName;
  std::vector<std::unique_ptr<TKRVLocalCursor>> FCursors;
};

void Fill(TKRVCursor& c, int64_t id, const std::optional<std::string>& name) {
  c.InitRecordBuffer(c.RecordBuffer, true);
  TKRVVariant v(8);
  v.SetAsLargeInt(id);
  c.SetFieldValue(v, kId, nullptr, true);
  if (name) {
    TKRVVariant s(3);
    s.SetAsString(*name);
    c.SetFieldValue(s, kName, nullptr, true);
  }
}

int64_t IdOf(TKRVCursor& c) {
  TKRVVariant v;
  c.GetFieldValue(v, kId, true);
  return v.GetAsLargeInt();
}

std::string NameOf(TKRVCursor& c) {
  TKRVVariant v;
  c.GetFieldValue(v, kName, true);
  return v.GetAsString();
}

int32_t Insert(TKRVCursor& c, int64_t id, const std::optional<std::string>& name) {
  Fill(c, id, name);
  c.InsertRecord();
  c.PostRecord(true);
  return c.LastResult;
}

std::vector<int64_t> Ids(TKRVCursor& c) {
  std::vector<int64_t> out;
  c.SetToBegin();
  while (c.GetRecord(1) == 0) out.push_back(IdOf(c));
  return out;
}

// Moves to the record with that id (natural order).
bool Seek(TKRVCursor& c, int64_t id) {
  c.SetToBegin();
  while (c.GetRecord(1) == 0)
    if (IdOf(c) == id) return true;
  return false;
}

// Edits NAME of the current record the way the dataset does: the old image,
// the edit, the new value, the post.
int32_t EditName(TKRVCursor& c, const std::string& name) {
  std::vector<uint8_t> old(c.RecordBuffer, c.RecordBuffer + c.RecordBufferSize);
  c.EditRecord();
  if (c.LastResult != 0) return c.LastResult;
  TKRVVariant s(3);
  s.SetAsString(name);
  c.SetFieldValue(s, kName, nullptr, true);
  c.OldRecordBuffer = old.data();
  c.PostRecord(false);
  c.OldRecordBuffer = nullptr;
  return c.LastResult;
}

TEST(LocalCursor, MemoryTableRoundTripWithIndexAndConstraints) {
  TTable t("MEMORY");
  t.Create();
  TKRVLocalCursor& c = t.Open();
  for (int64_t id : {30, 10, 20}) ASSERT_EQ(Insert(c, id, "n" + std::to_string(id)), 0);
  // After an insert the buffer carries the new record's id and flag 3.
  EXPECT_EQ(c.RecordBuffer[c.DataSize + 6], 3);
  EXPECT_EQ(c.GetRecordCount(), 3);
  EXPECT_EQ(Ids(c), (std::vector<int64_t>{30, 10, 20}));

  // Index order once the cursor takes the index.
  c.SetIndexName("IX_ID");
  EXPECT_EQ(Ids(c), (std::vector<int64_t>{10, 20, 30}));

  // A duplicate key and a NULL NAME stop the post with -8 and the
  // constraint's message; nothing is written.
  EXPECT_EQ(Insert(c, 20, "dup"), kKRVResultPostException);
  EXPECT_FALSE(c.LastErrorText.empty());
  EXPECT_EQ(Insert(c, 40, std::nullopt), kKRVResultPostException);
  EXPECT_NE(c.LastErrorText.find("NN_NAME"), std::string::npos) << c.LastErrorText;
  EXPECT_EQ(c.GetRecordCount(), 3);

  // Edit and post, then read back through a second cursor.
  ASSERT_TRUE(Seek(c, 20));
  ASSERT_EQ(EditName(c, "twenty"), 0);
  TKRVLocalCursor& d = t.Open();
  ASSERT_TRUE(Seek(d, 20));
  EXPECT_EQ(NameOf(d), "twenty");
  // An edit onto another record's key is refused by the unique index.
  ASSERT_TRUE(Seek(c, 10));
  std::vector<uint8_t> old(c.RecordBuffer, c.RecordBuffer + c.RecordBufferSize);
  TKRVVariant v(8);
  v.SetAsLargeInt(30);
  c.SetFieldValue(v, kId, nullptr, true);
  c.OldRecordBuffer = old.data();
  c.PostRecord(false);
  c.OldRecordBuffer = nullptr;
  EXPECT_EQ(c.LastResult, kKRVResultPostException);

  // Delete.
  ASSERT_TRUE(Seek(c, 30));
  c.DeleteRecord();
  EXPECT_EQ(c.LastResult, 0);
  EXPECT_EQ(Ids(d), (std::vector<int64_t>{10, 20}));
}

TEST(LocalCursor, ConflictsBetweenTwoCursorsGiveResultCodes) {
  TTable t("MEMORY");
  t.Create();
  TKRVLocalCursor& a = t.Open();
  TKRVLocalCursor& b = t.Open();
  for (int64_t id : {1, 2}) ASSERT_EQ(Insert(a, id, "x"), 0);
  ASSERT_TRUE(Seek(a, 1));
  ASSERT_TRUE(Seek(b, 1));
  ASSERT_EQ(EditName(b, "changed"), 0);

  // a still holds the values it read: its post and its delete see the change.
  const std::vector<uint8_t> before(a.RecordBuffer, a.RecordBuffer + a.RecordBufferSize);
  EXPECT_EQ(EditName(a, "mine"), kKRVResultUpdateModified);
  a.SetFieldValue(*std::make_unique<TKRVVariant>(3), kName, nullptr, true);  // NULL
  std::memcpy(a.RecordBuffer, before.data(), before.size());
  a.DeleteRecord();
  EXPECT_EQ(a.LastResult, kKRVResultDeleteModified);
  EXPECT_EQ(NameOf(a), "x");  // the buffer keeps what a had

  // b deletes it: a's post and delete see a deleted record.
  b.DeleteRecord();
  ASSERT_EQ(b.LastResult, 0);
  EXPECT_EQ(EditName(a, "mine"), kKRVResultUpdateDeleted);
  a.DeleteRecord();
  EXPECT_EQ(a.LastResult, kKRVResultDeleteDeleted);
}

TEST(LocalCursor, DeleteIgnoresTheMemoryOnlyBytesOfABlobField) {
  TTable t("MEMORY");
  t.Create();
  TKRVLocalCursor& c = t.Open();
  Fill(c, 1, "blob");
  TKRVStream* s = c.OpenBlob(true, false, false, 0, kData);
  ASSERT_NE(s, nullptr);
  const char text[] = "some bytes of a BLOB value";
  s->Write(text, sizeof text);
  c.PostRecord(true);
  ASSERT_EQ(c.LastResult, 0);
  ASSERT_TRUE(Seek(c, 1));
  // The last bytes of a BLOB field are the engine's cache handle, never
  // stored: a buffer that differs there holds the same record.
  const TKRVFieldDef& blob = *c.TableFieldDefs->GetFieldDef(kData);
  c.RecordBuffer[blob.Offset + blob.DataSize - 1] ^= 0x5A;
  c.DeleteRecord();
  EXPECT_EQ(c.LastResult, 0);
  EXPECT_EQ(c.GetRecordCount(), 0);
}

TEST(LocalCursor, BlobStreamsWriteReadAndRefuseASecondWriter) {
  TTable t("MEMORY");
  t.Create();
  TKRVLocalCursor& c = t.Open();
  Fill(c, 7, "b");
  std::string value(10000, 'q');
  for (size_t i = 0; i < value.size(); i += 7) value[i] = static_cast<char>('a' + i % 26);
  TKRVStream* w = c.OpenBlob(true, false, false, 0, kData);
  ASSERT_NE(w, nullptr);
  w->Write(value.data(), static_cast<int32_t>(value.size()));
  EXPECT_EQ(RaisedCode([&] { c.OpenBlob(true, false, false, 2, kData); }), 10115);
  EXPECT_NE(c.OpenBlob(true, false, false, 1, kData), nullptr);  // readers are allowed
  EXPECT_EQ(RaisedCode([&] { c.OpenBlob(true, false, false, 1, 9); }), 10110);
  c.PostRecord(true);
  ASSERT_EQ(c.LastResult, 0);
  EXPECT_EQ(c.BlobStreams->Count(), 1);  // the writer went with the post
  c.FreeBlobs(false);

  TKRVLocalCursor& d = t.Open();
  ASSERT_TRUE(Seek(d, 7));
  TKRVStream* r = d.OpenBlob(false, false, true, 1, kData);
  ASSERT_NE(r, nullptr);
  std::string back(static_cast<size_t>(r->Size()), '\0');
  r->SetPosition(0);
  ASSERT_EQ(r->Read(back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(back.size()));
  EXPECT_EQ(back, value);
  d.CloseBlob(kData);
  EXPECT_EQ(d.BlobStreams->Count(), 0);
  // A stream still open when the buffer and the table go is dropped with
  // them; the stored value stays.
  TKRVStream* left = d.OpenBlob(false, true, false, 2, kData);
  ASSERT_NE(left, nullptr);
  left->Write("x", 1);
  TTable::Close(d);
  TKRVLocalCursor& e = t.Open();
  ASSERT_TRUE(Seek(e, 7));
  TKRVStream* again = e.OpenBlob(false, false, true, 1, kData);
  EXPECT_EQ(again->Size(), static_cast<int64_t>(value.size()));
}

TEST(LocalCursor, TemporaryTablesRefuseEditAndDelete) {
  TTable t("TEMP", "T_TEMP");
  t.Create();
  TKRVLocalCursor& c = t.Open();
  ASSERT_EQ(Insert(c, 1, "a"), 0);
  ASSERT_EQ(Insert(c, 2, "b"), 0);
  EXPECT_EQ(Ids(c), (std::vector<int64_t>{1, 2}));
  ASSERT_TRUE(Seek(c, 1));
  c.EditRecord();
  EXPECT_EQ(c.LastResult, kKRVResultUpdateTemporary);
  c.DeleteRecord();
  EXPECT_EQ(c.LastResult, kKRVResultDeleteTemporary);
  EXPECT_EQ(c.GetRecordCount(), 2);
}

TEST(LocalCursor, TableOperationsAndTheirErrors) {
  TTable t("MEMORY", "Claims");
  t.Create();
  {
    TKRVLocalCursor& c = t.Open();
    ASSERT_EQ(Insert(c, 1, "a"), 0);
    TTable::Close(c);
  }
  // Creating over an existing table replaces it with an empty one.
  t.Create();
  TKRVLocalCursor& c = t.Open();
  EXPECT_EQ(c.GetRecordCount(), 0);
  // Deleting a table another cursor has open is refused.
  EXPECT_EQ(RaisedCode([&] { t.NewCursor()->DeleteTable(); }), 20017);
  TTable::Close(c);

  auto op = t.NewCursor();
  EXPECT_EQ(RaisedCode([&] { op->RenameTable("Claims"); }), 30452);
  op->RenameTable("CLAIMS");  // letter case only
  EXPECT_EQ(op->TableName, "CLAIMS");
  TTable other("MEMORY", "Other");
  other.Create();
  EXPECT_EQ(RaisedCode([&] { op->RenameTable("other"); }), 30451);

  auto missing = other.NewCursor();
  missing->TableName = "NoSuchTable";
  EXPECT_EQ(RaisedCode([&] { missing->DeleteTable(); }), 20132);
  EXPECT_EQ(RaisedCode([&] { missing->EmptyTable(); }), 20133);
  EXPECT_EQ(RaisedCode([&] { missing->RenameTable("X"); }), 20134);
  EXPECT_EQ(RaisedCode([&] { missing->OpenTable(nullptr, nullptr, nullptr); }), 10028);

  // A table that cannot be made leaves nothing behind.
  auto bad = other.NewCursor();
  bad->TableName = "NoFields";
  EXPECT_EQ(RaisedCode([&] { bad->CreateTable(TKRVFieldDefs(), TKRVIndexDefs(), TKRVConstraintDefs()); }), 10025);
  EXPECT_FALSE(other.Session.TableExists("NoFields"));

  op->DeleteTable();
  EXPECT_FALSE(t.Session.TableExists("Claims"));
  auto gone = other.NewCursor();
  gone->DeleteTable();
  EXPECT_FALSE(other.Session.TableExists("Other"));
}

TEST(LocalCursor, MissingInMemoryTableIsCreatedAndDroppedWithTheCursor) {
  TTable t("MEMORY", "Scratch");
  TKRVFieldDefs fields;
  TKRVIndexDefs indexes;
  TKRVConstraintDefs constraints;
  TableDefs(fields, indexes, constraints);
  auto c = t.NewCursor();
  c->CreateMissingTable = true;
  c->OpenTable(&fields, &indexes, &constraints);
  EXPECT_TRUE(t.Session.TableExists("Scratch"));
  c->CloseTable();
  EXPECT_FALSE(t.Session.TableExists("Scratch"));
}

TEST(LocalCursor, RecordLayoutAndEmptyBuffers) {
  TTable t("MEMORY", "Wide");
  TKRVFieldDefs fields;
  for (int i = 0; i < 9; ++i) {
    TKRVFieldDef* f = fields.AddFieldDef();
    f->Name = "F" + std::to_string(i);
    f->SetDataType(aftInteger, 0);
  }
  t.NewCursor()->CreateTable(fields, TKRVIndexDefs(), TKRVConstraintDefs());
  TKRVLocalCursor& c = t.Open();
  EXPECT_EQ(c.FirstFieldOffset, 2);  // 9 fields: 2 bitmap bytes
  EXPECT_EQ(c.DataSize, 2 + 9 * 4);
  EXPECT_EQ(c.RecordBufferSize, c.DataSize + 7);
  std::memset(c.RecordBuffer, 0x77, static_cast<size_t>(c.RecordBufferSize));
  c.InitRecordBuffer(c.RecordBuffer, false);
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(IsBitSet(i, c.RecordBuffer)) << i;
  EXPECT_EQ(c.RecordBuffer[c.DataSize], 0x77);  // record id left alone
}

// The cursors of one table read its columns from one list; what one cursor
// changes (a renamed field, a projection) stays its own, and a change of the
// table's columns reaches the cursors opened after it.
TEST(LocalCursor, CursorsShareTheColumnsButChangeOnlyTheirOwn) {
  TTable t("MEMORY");
  t.Create();
  TKRVLocalCursor& a = t.Open();
  TKRVLocalCursor& b = t.Open();
  ASSERT_EQ(Insert(a, 7, "seven"), 0);
  const auto names = [](const TKRVFieldDefs& defs) {
    std::string text;
    for (int32_t i = 0; i < defs.GetCount(); ++i) text += defs.GetFieldDef(i)->Name + " ";
    return text;
  };
  a.TKRVCursor::RenameField("NAME", "LABEL");  // the cursor's own list only
  EXPECT_EQ(names(*a.TableFieldDefs), "ID LABEL DATA ");
  EXPECT_EQ(names(*b.TableFieldDefs), "ID NAME DATA ");
  EXPECT_EQ(names(*a.ProjectionFieldDefs), "ID NAME DATA ");
  b.SetProjection({"NAME", "ID"}, {"N", ""});
  EXPECT_EQ(names(*b.ProjectionFieldDefs), "N ID ");
  EXPECT_EQ(b.ProjectionFieldDefs->GetFieldDef(0)->TableFieldNo, kName);
  TKRVLocalCursor& c = t.Open();
  EXPECT_EQ(names(*c.TableFieldDefs), "ID NAME DATA ");
  EXPECT_EQ(names(*c.ProjectionFieldDefs), "ID NAME DATA ");
  EXPECT_EQ(c.DataSize, a.DataSize);
  ASSERT_TRUE(Seek(b, 7));
  TKRVVariant v;
  b.GetFieldValue(v, 0, false);
  EXPECT_EQ(v.GetAsString(), "seven");
  // The table's own rename: cursors opened afterwards see it, those open
  // keep what they opened with.
  c.RenameField("NAME", "TITLE");
  TKRVLocalCursor& d = t.Open();
  EXPECT_EQ(names(*d.TableFieldDefs), "ID TITLE DATA ");
  EXPECT_EQ(names(*d.ProjectionFieldDefs), "ID TITLE DATA ");
  EXPECT_EQ(names(*c.TableFieldDefs), "ID NAME DATA ");
  ASSERT_TRUE(Seek(d, 7));
  EXPECT_EQ(NameOf(d), "seven");
}

TEST(LocalCursor, IndexesAddedThroughTheCursorAreBuiltFromItsRecords) {
  TTable t("MEMORY");
  TKRVFieldDefs fields;
  TKRVIndexDefs none;
  TKRVConstraintDefs unusedConstraints;
  TKRVIndexDefs unused;
  TableDefs(fields, unused, unusedConstraints);
  t.NewCursor()->CreateTable(fields, none, TKRVConstraintDefs());
  TKRVLocalCursor& c = t.Open();
  for (int64_t id : {5, 3, 9, 1}) ASSERT_EQ(Insert(c, id, "n"), 0);

  TKRVIndexDef def;
  def.Name = "IX_DESC";
  def.SetColumnCount(1);
  def.GetColumn(0)->FieldName = "ID";
  def.GetColumn(0)->Descending = true;
  c.AddIndex(def);
  EXPECT_EQ(RaisedCode([&] { c.AddIndex(def); }), 20022);
  c.SetIndexName("IX_DESC");
  EXPECT_EQ(Ids(c), (std::vector<int64_t>{9, 5, 3, 1}));
  // A temporary index for a field list, and the key count it sets.
  c.SetIndexByFieldNames({"ID"}, {"ASC"}, {"CASE"});
  EXPECT_EQ(c.KeyFieldCount, 1);
  c.KeyFieldCount = 0;
  EXPECT_EQ(Ids(c), (std::vector<int64_t>{1, 3, 5, 9}));
  c.SetIndexName("IX_DESC");
  c.DeleteIndex("IX_DESC");
  EXPECT_FALSE(c.HasIndex());
  EXPECT_EQ(RaisedCode([&] { c.DeleteIndex("IX_DESC"); }), 20021);
}

// The cursor reaches the SQL engine only through the registered expression
// services: without them a filter, Locate and LocateValue are refused with
// their codes, and the filter and position from before stay.
TEST(LocalCursor, WithoutTheSQLEngineFiltersAndSearchesAreRefusedAndLoseNothing) {
  TTable t("MEMORY");
  t.Create();
  TKRVLocalCursor& c = t.Open();
  for (int64_t id : {4, 8, 2}) ASSERT_EQ(Insert(c, id, "Name" + std::to_string(id)), 0);
  c.SetFilter("ID > 2", false, true);
  ASSERT_TRUE(c.Locate("ID", TKRVPlatformVariant::Integer(varInteger, 8), false, false));
  struct TRestore {
    ~TRestore() { KRVRegisterSQLExpressionServices(); }
  } restore;
  KRVRegisterExpressionServices({});
  EXPECT_EQ(RaisedCode([&] { c.SetFilter("ID > 5", false, true); }), 10505);
  EXPECT_EQ(RaisedCode([&] { c.Locate("ID", TKRVPlatformVariant::Integer(varInteger, 4), false, false); }), 10517);
  TKRVVariant one(8);
  one.SetAsLargeInt(1);
  EXPECT_EQ(RaisedCode([&] { c.LocateValue("ID", 3, one); }), 10517);
  EXPECT_EQ(IdOf(c), 8);
  EXPECT_EQ(Ids(c), (std::vector<int64_t>{4, 8}));
  KRVRegisterSQLExpressionServices();
  c.SetFilter("ID > 5", false, true);
  EXPECT_EQ(Ids(c), (std::vector<int64_t>{8}));
}

TEST(LocalCursor, LocateAndLocateValueFindInCursorOrder) {
  TTable t("MEMORY");
  t.Create();
  TKRVLocalCursor& c = t.Open();
  for (int64_t id : {4, 8, 2}) ASSERT_EQ(Insert(c, id, "Name" + std::to_string(id)), 0);
  EXPECT_TRUE(c.Locate("NAME", TKRVPlatformVariant::AnsiText("name8"), true, false));
  EXPECT_EQ(IdOf(c), 8);
  EXPECT_FALSE(c.Locate("NAME", TKRVPlatformVariant::AnsiText("name8"), false, false));
  EXPECT_EQ(IdOf(c), 8);  // stays where it was
  EXPECT_TRUE(c.Locate("ID;NAME",
                       TKRVPlatformVariant::VariantArray({TKRVPlatformVariant::Integer(varInteger, 2),
                                                         TKRVPlatformVariant::AnsiText("Nam")}),
                       false, true));
  EXPECT_EQ(IdOf(c), 2);
  // Refused searches leave the cursor where it was.
  EXPECT_EQ(RaisedCode([&] { c.Locate("ID;NAME", TKRVPlatformVariant::AnsiText("x"), false, false); }), 30112);
  EXPECT_EQ(RaisedCode([&] { c.Locate("NOSUCH", TKRVPlatformVariant::AnsiText("x"), false, false); }), 30115);
  EXPECT_EQ(IdOf(c), 2);
  TKRVVariant five(8);
  five.SetAsLargeInt(5);
  ASSERT_TRUE(c.LocateValue("ID", 3, five));  // first record above 5
  EXPECT_EQ(IdOf(c), 8);
  ASSERT_TRUE(c.LocateValue("ID", 2, five));
  EXPECT_EQ(IdOf(c), 4);
  // In the order of the current index, passing over filtered records.
  c.SetIndexName("IX_ID");
  TKRVVariant one(8);
  one.SetAsLargeInt(1);
  ASSERT_TRUE(c.LocateValue("ID", 3, one));
  EXPECT_EQ(IdOf(c), 2);
  c.SetFilter("ID <> 2", false, true);
  ASSERT_TRUE(c.LocateValue("ID", 3, one));
  EXPECT_EQ(IdOf(c), 4);
  EXPECT_FALSE(c.Locate("ID", TKRVPlatformVariant::Integer(varInteger, 2), false, false));
  c.ClearFilter();
  // A key search on the current index with the cursor's key buffer.
  c.SetIndexName("IX_ID");
  uint8_t* key = c.AllocKeyRecord();
  int32_t keyCount = 1;
  c.InitKeyRecord(key);
  c.SearchKeyRecord = &key;
  c.SearchKeyFieldCount = &keyCount;
  TKRVVariant four(8);
  four.SetAsLargeInt(4);
  c.SetFieldValue(four, kId, key, true);
  ASSERT_TRUE(c.GotoKey(1));
  ASSERT_EQ(c.GetRecord(0), 0);
  EXPECT_EQ(IdOf(c), 4);
  EXPECT_TRUE(c.GotoKey(3));  // the first key above 4
  ASSERT_EQ(c.GetRecord(0), 0);
  EXPECT_EQ(IdOf(c), 8);
  c.SearchKeyRecord = nullptr;
  c.SearchKeyFieldCount = nullptr;
  c.FreeRecordBuffer(key);
}

TEST(LocalCursor, CompareBookmarksOrdersByIndexThenPosition) {
  TTable t("MEMORY");
  t.Create();
  TKRVLocalCursor& c = t.Open();
  for (int64_t id : {3, 1}) ASSERT_EQ(Insert(c, id, "n"), 0);
  const TKRVRecordID first{0, 0}, second{1, 0};
  EXPECT_EQ(c.CompareBookmarks(first, second), -1);  // physical order
  c.SetIndexName("IX_ID");
  EXPECT_EQ(c.CompareBookmarks(first, second), 1);  // 3 after 1
  EXPECT_EQ(c.CompareBookmarks(second, second), 0);
  EXPECT_EQ(c.CompareBookmarks({99, 0}, second), -1);  // no such record
}

// ---- the lock protocol, against a memory table counted as a table of a
// database file in multi-user mode ----

struct TLockLog {
  TKRVTableData* Table = nullptr;
  int32_t TableLockFailures = 0;  // further table lock tries refused
  bool RecordLockRefused = false;
  std::vector<std::string> Calls;
  int64_t SleptMs = 0;
  int32_t Sleeps = 0;
};
TLockLog* gLog = nullptr;

bool IsDisk(TKRVTableData* table) { return gLog && table == gLog->Table; }
bool LockTableHook(TKRVTableData*, int32_t, uint8_t kind, int32_t tries, int32_t delay, uint8_t) {
  gLog->Calls.push_back("lock " + std::to_string(kind) + " " + std::to_string(tries) + "x" + std::to_string(delay));
  if (gLog->TableLockFailures > 0) {
    gLog->TableLockFailures -= tries;
    return false;
  }
  return true;
}
bool UnlockTableHook(TKRVTableData*, int32_t, uint8_t kind, uint8_t) {
  gLog->Calls.push_back("unlock " + std::to_string(kind));
  return true;
}
bool LockRecordHook(TKRVTableData*, int32_t, const TKRVRecordID&, int32_t tries, int32_t sleepMs) {
  gLog->Calls.push_back("lock record " + std::to_string(tries) + "x" + std::to_string(sleepMs));
  return !gLog->RecordLockRefused;
}
void UnlockRecordHook(TKRVTableData*, int32_t, const TKRVRecordID&) { gLog->Calls.push_back("unlock record"); }
void CountSleep(int32_t ms) {
  gLog->SleptMs += ms;
  ++gLog->Sleeps;
}

class LocalCursorLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog = &Log;
    FPreviousHooks = KRVRegisterDiskTableHooks(
        {&IsDisk, &LockTableHook, &UnlockTableHook, &LockRecordHook, &UnlockRecordHook, nullptr, nullptr, nullptr,
         nullptr});
    FPreviousSleep = KRVRegisterLocalCursorSleep(&CountSleep);
    T.Create();
    C = &T.Open();
    ASSERT_EQ(Insert(*C, 1, "one"), 0);
    T.Session.MultiUser = true;
    Log.Table = C->TableData;
    ASSERT_TRUE(Seek(*C, 1));
  }
  void TearDown() override {
    KRVRegisterDiskTableHooks(FPreviousHooks);
    KRVRegisterLocalCursorSleep(FPreviousSleep);
    gLog = nullptr;
  }

  TLockLog Log;
  TTable T{"MEMORY", "Locked"};
  TKRVLocalCursor* C = nullptr;
  TKRVDiskTableHooks FPreviousHooks;
  TKRVSleepFunction FPreviousSleep = nullptr;
};

TEST_F(LocalCursorLocks, EditAndPostOutsideATransaction) {
  EXPECT_EQ(EditName(*C, "new"), 0);
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"lock 2 900x100", "lock record 15x100", "lock 4 1x0",
                                                 "unlock record", "unlock 2", "unlock 4"}));
}

TEST_F(LocalCursorLocks, PostInsideATransactionKeepsTheTransactionsTableLock) {
  T.Session.StartTransaction();
  EXPECT_EQ(EditName(*C, "new"), 0);
  // Kind 3 throughout; no table lock is given up before the transaction ends.
  EXPECT_EQ(Log.Calls,
            (std::vector<std::string>{"lock 3 900x100", "lock record 15x100", "lock 3 1x0", "unlock record"}));
  T.Session.Commit(false);
}

TEST_F(LocalCursorLocks, RefusedLocksGiveTheirCodesWithinBoundedWaits) {
  Log.RecordLockRefused = true;
  C->EditRecord();
  EXPECT_EQ(C->LastResult, kKRVResultRecordLocked);
  // What the dataset makes of it.
  try {
    CheckEngineResult(C->LastResult, C->LastErrorText);
    ADD_FAILURE() << "no error raised";
  } catch (const EKRVEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), kKRVResultRecordLocked);
    EXPECT_EQ(e.ErrorText(), KRVEngineErrorText(kKRVResultRecordLocked, ""));
  }
  EXPECT_EQ(Log.Calls.back(), "unlock 2");
  C->DeleteRecord();
  EXPECT_EQ(C->LastResult, kKRVResultRecordLocked);
  Log.RecordLockRefused = false;

  // The post tries 2250 times, 40 ms apart: 90 s at most, then -13.
  Log.Calls.clear();
  Log.TableLockFailures = 1 << 30;
  Fill(*C, 2, "two");
  C->PostRecord(true);
  EXPECT_EQ(C->LastResult, kKRVResultTableLocked);
  EXPECT_EQ(Log.Calls.size(), 2250u);
  EXPECT_LE(Log.SleptMs, 90000);
  EXPECT_GE(Log.SleptMs, 89000);
  // The delete 900 times, 100 ms apart.
  Log.Calls.clear();
  Log.SleptMs = 0;
  ASSERT_TRUE(Seek(*C, 1));
  C->DeleteRecord();
  EXPECT_EQ(C->LastResult, kKRVResultTableLocked);
  EXPECT_EQ(Log.Calls.size(), 900u);
  EXPECT_LE(Log.SleptMs, 90000);
  // The edit hands its tries to the lock manager in one call.
  Log.Calls.clear();
  C->EditRecord();
  EXPECT_EQ(C->LastResult, kKRVResultTableLocked);
  EXPECT_EQ(Log.Calls, (std::vector<std::string>{"lock 2 900x100"}));

  // A lock granted after a few refusals lets the post through.
  Log.TableLockFailures = 3;
  Log.Calls.clear();
  Fill(*C, 2, "two");
  C->PostRecord(true);
  EXPECT_EQ(C->LastResult, 0);
  EXPECT_EQ(C->GetRecordCount(), 2);
}

// ---- a database file ----

class LocalCursorFile : public ::testing::Test {
 protected:
  static std::unique_ptr<TKRVLocalCursor> OpenOn(TKRVLocalSession& s) {
    auto c = std::make_unique<TKRVLocalCursor>();
    c->Session = &s;
    c->TableName = "CLAIMS";
    c->OpenTable(nullptr, nullptr, nullptr);
    c->InitFieldDefs();
    c->RecordBuffer = c->AllocRecordBuffer();
    return c;
  }
  static void Close(std::unique_ptr<TKRVLocalCursor>& c) {
    c->FreeRecordBuffer(c->RecordBuffer);
    c.reset();
  }

  static krvtest::TTestDatabase::TOptions FourConnections() {
    krvtest::TTestDatabase::TOptions options;
    options.ConnectionLimit = 4;
    return options;
  }

  krvtest::TTestDatabase FDb{true, FourConnections()};
};

TEST_F(LocalCursorFile, TableRoundTripThroughTheCursorAlone) {
  {
    TKRVLocalSession s;
    FDb.Point(s);
    s.SetConnected(true);
    TKRVFieldDefs fields;
    TKRVIndexDefs indexes;
    TKRVConstraintDefs constraints;
    TableDefs(fields, indexes, constraints);
    auto maker = std::make_unique<TKRVLocalCursor>();
    maker->Session = &s;
    maker->TableName = "CLAIMS";
    maker->CreateTable(fields, indexes, constraints);
    maker.reset();
    EXPECT_TRUE(s.TableExists("claims"));

    auto c = OpenOn(s);
    for (int64_t id : {3, 1, 2}) ASSERT_EQ(Insert(*c, id, "n" + std::to_string(id)), 0) << c->LastErrorText;
    EXPECT_EQ(Insert(*c, 2, "dup"), kKRVResultPostException);
    EXPECT_EQ(Insert(*c, 4, std::nullopt), kKRVResultPostException);
    ASSERT_TRUE(Seek(*c, 2));
    ASSERT_EQ(EditName(*c, "two"), 0);
    ASSERT_TRUE(Seek(*c, 3));
    c->DeleteRecord();
    ASSERT_EQ(c->LastResult, 0);
    // A BLOB written through the cursor's stream.
    Fill(*c, 5, "blob");
    TKRVStream* w = c->OpenBlob(true, false, false, 0, kData);
    ASSERT_NE(w, nullptr);
    const std::string value(30000, 'z');
    w->Write(value.data(), static_cast<int32_t>(value.size()));
    c->PostRecord(true);
    ASSERT_EQ(c->LastResult, 0) << c->LastErrorText;
    Close(c);
    s.SetConnected(false);
  }
  // A new session on the reopened file reads what was written.
  TKRVLocalSession s;
  FDb.Point(s);
  s.SetConnected(true);
  EXPECT_EQ(s.SessionID, 0);
  auto c = OpenOn(*&s);
  c->SetIndexName("IX_ID");
  EXPECT_EQ(Ids(*c), (std::vector<int64_t>{1, 2, 5}));
  ASSERT_TRUE(Seek(*c, 2));
  EXPECT_EQ(NameOf(*c), "two");
  ASSERT_TRUE(Seek(*c, 5));
  TKRVStream* r = c->OpenBlob(false, false, true, 1, kData);
  ASSERT_NE(r, nullptr);
  std::string back(static_cast<size_t>(r->Size()), '\0');
  r->SetPosition(0);
  ASSERT_EQ(r->Read(back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(back.size()));
  EXPECT_EQ(back, std::string(30000, 'z'));
  c->CloseBlob(kData);
  Close(c);
}

TEST_F(LocalCursorFile, TwoSessionsOfDifferentNamesContendForARecord) {
  {
    TKRVLocalSession s;
    FDb.Point(s);
    s.SetConnected(true);
    TKRVFieldDefs fields;
    TKRVIndexDefs indexes;
    TKRVConstraintDefs constraints;
    TableDefs(fields, indexes, constraints);
    auto maker = std::make_unique<TKRVLocalCursor>();
    maker->Session = &s;
    maker->TableName = "CLAIMS";
    maker->CreateTable(fields, indexes, constraints);
    maker.reset();
    auto c = OpenOn(s);
    ASSERT_EQ(Insert(*c, 1, "first"), 0);
    Close(c);
    s.SetConnected(false);
  }
  TKRVLocalSession a, b;
  FDb.Point(a, "A", true);
  FDb.Point(b, "B", true);
  a.SetConnected(true);
  b.SetConnected(true);
  ASSERT_NE(a.DatabaseData, b.DatabaseData);
  ASSERT_NE(a.SessionID, b.SessionID);
  auto ca = OpenOn(a);
  auto cb = OpenOn(b);
  ASSERT_TRUE(Seek(*ca, 1));
  ASSERT_TRUE(Seek(*cb, 1));
  std::vector<uint8_t> old(ca->RecordBuffer, ca->RecordBuffer + ca->RecordBufferSize);
  ca->EditRecord();
  ASSERT_EQ(ca->LastResult, 0);
  EXPECT_TRUE(cb->IsRecordLocked());
  // The other session's edit waits the record lock's 1.5 s and no more:
  // the bound leaves room for a busy machine and stays far below a wait
  // that does not end.
  const auto start = std::chrono::steady_clock::now();
  cb->EditRecord();
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(cb->LastResult, kKRVResultRecordLocked);
  EXPECT_LT(waited, std::chrono::milliseconds(10000));

  TKRVVariant s(3);
  s.SetAsString("by A");
  ca->SetFieldValue(s, kName, nullptr, true);
  ca->OldRecordBuffer = old.data();
  ca->PostRecord(false);
  ca->OldRecordBuffer = nullptr;
  ASSERT_EQ(ca->LastResult, 0) << ca->LastErrorText;
  EXPECT_FALSE(cb->IsRecordLocked());
  // B still holds the old values: its edit sees the change, then reads it.
  cb->EditRecord();
  EXPECT_EQ(cb->LastResult, kKRVResultUpdateModified);
  ASSERT_TRUE(Seek(*cb, 1));
  EXPECT_EQ(NameOf(*cb), "by A");
  EXPECT_EQ(EditName(*cb, "by B"), 0);
  Close(ca);
  Close(cb);
}

// Table `name` of ID INTEGER and NAME VARCHAR(20), NAME with index IX_NAME
// when `nameIndex`: columns whose stored form is all in the record.
void MakeIdNameTable(TKRVLocalSession& s, bool nameIndex, const char* name = "CLAIMS") {
  TKRVFieldDefs fields;
  TKRVIndexDefs indexes;
  TKRVConstraintDefs constraints;
  krvtest::AddStandardFields(fields, false);
  if (nameIndex) {
    TKRVIndexDef* ix = indexes.AddIndexDef();
    ix->Name = "IX_NAME";
    ix->SetColumnCount(1);
    ix->GetColumn(0)->FieldName = "NAME";
  }
  TKRVLocalCursor maker;
  maker.Session = &s;
  maker.TableName = name;
  maker.CreateTable(fields, indexes, constraints);
}

// A writer's caller may vouch that the old record it hands over is the
// record as stored, read after it took the table's content stamp (the rows
// an UPDATE changes one after another); the cursor then writes without
// reading the record again. A change made after that read by another
// cursor, or in multi-user mode by another process, must still refuse the
// write exactly as it does without the caller's word.
TEST_F(LocalCursorFile, AChangeAfterTheCallersReadRefusesTheWriteAsWithoutIt) {
  {
    TKRVLocalSession s;
    FDb.Point(s);
    s.SetConnected(true);
    // ID, NAME: no BLOB, whose stored form is not all in the record.
    MakeIdNameTable(s, false);
    auto c = OpenOn(s);
    for (int64_t id : {1, 2}) ASSERT_EQ(Insert(*c, id, "first"), 0);
    Close(c);
    s.SetConnected(false);
  }
  // Single-user: the change comes through another cursor of the process;
  // multi-user: through a session standing for another process.
  struct TCase {
    bool MultiUser;
    bool Change;
  };
  const TCase cases[] = {{false, true}, {true, true}, {false, false}, {true, false}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(testing::Message() << "multi-user " << k.MultiUser << ", change " << k.Change);
    int32_t results[2];
    std::string stored[2];
    for (int vouched = 0; vouched < 2; ++vouched) {
      TKRVLocalSession a, b;
      FDb.Point(a, "A", k.MultiUser);
      FDb.Point(b, "B", k.MultiUser);
      a.SetConnected(true);
      if (k.MultiUser) b.SetConnected(true);
      auto ca = OpenOn(a);
      auto cb = OpenOn(k.MultiUser ? b : a);
      ASSERT_TRUE(Seek(*ca, 1));
      ASSERT_EQ(EditName(*ca, "first"), 0);

      TKRVOldRecordRead read;
      read.Cursor = ca.get();
      EXPECT_EQ(ca->TableData->RecordManager->ContentStamp(read.Stamp), !k.MultiUser);
      ASSERT_TRUE(Seek(*ca, 1));
      read.RecordID = ca->RecordID;
      if (k.Change) {
        ASSERT_TRUE(Seek(*cb, 1));
        ASSERT_EQ(EditName(*cb, "changed"), 0);
      }
      std::vector<uint8_t> old(ca->RecordBuffer, ca->RecordBuffer + ca->RecordBufferSize);
      ca->EditRecord();
      results[vouched] = ca->LastResult;
      if (results[vouched] == 0) {
        TKRVVariant name(3);
        name.SetAsString("mine");
        ca->SetFieldValue(name, kName, nullptr, true);
        ca->OldRecordBuffer = old.data();
        if (vouched) KRVOldRecordReadByCaller() = read;
        ca->PostRecord(false);
        KRVOldRecordReadByCaller() = {};
        ca->OldRecordBuffer = nullptr;
        results[vouched] = ca->LastResult;
      }
      ASSERT_TRUE(Seek(*cb, 1));
      stored[vouched] = NameOf(*cb);
      Close(ca);
      Close(cb);
      if (k.MultiUser) b.SetConnected(false);
      a.SetConnected(false);
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(stored[1], stored[0]);
    EXPECT_EQ(results[1], k.Change ? kKRVResultUpdateModified : 0);
    EXPECT_EQ(stored[1], k.Change ? "changed" : "mine");
  }
}

// The same word for a delete: the caller read the record into the cursor's
// buffer after it took the content stamp (the rows a DELETE removes one
// after another), and the cursor deletes without reading it again. A change
// or delete of that record by another cursor, or in multi-user mode by
// another process, after the read must still refuse the delete exactly as
// it does without the caller's word; otherwise the record and its key go.
TEST_F(LocalCursorFile, AChangeAfterTheCallersReadRefusesTheDeleteAsWithoutIt) {
  {
    TKRVLocalSession s;
    FDb.Point(s);
    s.SetConnected(true);
    // ID, NAME: no BLOB; NAME indexed, so the delete takes a key out.
    MakeIdNameTable(s, true);
    auto c = OpenOn(s);
    for (int64_t id : {1, 2, 3}) ASSERT_EQ(Insert(*c, id, "n" + std::to_string(id)), 0);
    Close(c);
    s.SetConnected(false);
  }
  enum TOther { kNothing, kChanges, kDeletes };
  struct TCase {
    bool MultiUser;
    TOther Other;
  };
  const TCase cases[] = {{false, kNothing}, {false, kChanges}, {false, kDeletes},
                         {true, kNothing},  {true, kChanges},  {true, kDeletes}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(testing::Message() << "multi-user " << k.MultiUser << ", other " << k.Other);
    int32_t results[2];
    std::vector<int64_t> left[2];
    std::vector<int64_t> byName[2];
    for (int vouched = 0; vouched < 2; ++vouched) {
      // Each run on a fresh copy of the three rows.
      {
        TKRVLocalSession s;
        FDb.Point(s);
        s.SetConnected(true);
        auto c = OpenOn(s);
        while (c->GetRecordCount() > 0) {
          c->SetToBegin();
          ASSERT_EQ(c->GetRecord(1), 0);
          c->DeleteRecord();
          ASSERT_EQ(c->LastResult, 0);
        }
        for (int64_t id : {1, 2, 3}) ASSERT_EQ(Insert(*c, id, "n" + std::to_string(id)), 0);
        Close(c);
        s.SetConnected(false);
      }
      TKRVLocalSession a, b;
      FDb.Point(a, "A", k.MultiUser);
      FDb.Point(b, "B", k.MultiUser);
      a.SetConnected(true);
      if (k.MultiUser) b.SetConnected(true);
      auto ca = OpenOn(a);
      auto cb = OpenOn(k.MultiUser ? b : a);

      TKRVOldRecordRead read;
      read.Cursor = ca.get();
      EXPECT_EQ(ca->TableData->RecordManager->ContentStamp(read.Stamp), !k.MultiUser);
      ASSERT_TRUE(Seek(*ca, 2));
      read.RecordID = ca->RecordID;
      if (k.Other != kNothing) {
        ASSERT_TRUE(Seek(*cb, 2));
        if (k.Other == kChanges) {
          ASSERT_EQ(EditName(*cb, "changed"), 0);
        } else {
          cb->DeleteRecord();
          ASSERT_EQ(cb->LastResult, 0);
        }
      }
      if (vouched) KRVOldRecordReadByCaller() = read;
      ca->DeleteRecord();
      KRVOldRecordReadByCaller() = {};
      results[vouched] = ca->LastResult;
      left[vouched] = Ids(*cb);
      // The name index finds exactly the rows left.
      cb->SetIndexName("IX_NAME");
      byName[vouched] = Ids(*cb);
      std::sort(byName[vouched].begin(), byName[vouched].end());
      Close(ca);
      Close(cb);
      if (k.MultiUser) b.SetConnected(false);
      a.SetConnected(false);
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(left[1], left[0]);
    EXPECT_EQ(byName[1], byName[0]);
    const int32_t expected[] = {0, kKRVResultDeleteModified, kKRVResultDeleteDeleted};
    EXPECT_EQ(results[1], expected[k.Other]);
    EXPECT_EQ(left[1], k.Other == kChanges ? (std::vector<int64_t>{1, 2, 3}) : (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(byName[1], left[1]);
  }
}

// Makes table `name` (the standard columns) on the fixture's file.
void MakeFileTable(TKRVLocalSession& s, const std::string& name) {
  TKRVFieldDefs fields;
  TKRVIndexDefs indexes;
  TKRVConstraintDefs constraints;
  TableDefs(fields, indexes, constraints);
  TKRVLocalCursor maker;
  maker.Session = &s;
  maker.TableName = name;
  maker.CreateTable(fields, indexes, constraints);
}

std::unique_ptr<TKRVLocalCursor> OpenTableOn(TKRVLocalSession& s, const std::string& name) {
  auto c = std::make_unique<TKRVLocalCursor>();
  c->Session = &s;
  c->TableName = name;
  c->OpenTable(nullptr, nullptr, nullptr);
  c->InitFieldDefs();
  c->RecordBuffer = c->AllocRecordBuffer();
  return c;
}

void CloseCursor(std::unique_ptr<TKRVLocalCursor>& c) {
  c->FreeRecordBuffer(c->RecordBuffer);
  c.reset();
}

TEST_F(LocalCursorFile, ATransactionOverThreeTablesIsAllOrNothing) {
  const std::vector<std::string> names{"T_A", "T_B", "T_C"};
  auto counts = [&](TKRVLocalSession& s) {
    std::vector<int64_t> out;
    for (const std::string& n : names) {
      auto c = OpenTableOn(s, n);
      out.push_back(c->GetRecordCount());
      CloseCursor(c);
    }
    return out;
  };
  auto insertAll = [&](TKRVLocalSession& s, int64_t id) {
    for (const std::string& n : names) {
      auto c = OpenTableOn(s, n);
      ASSERT_EQ(Insert(*c, id, "x"), 0) << c->LastErrorText;
      CloseCursor(c);
    }
  };
  TKRVLocalSession s;
  FDb.Point(s, "", true);
  s.SetConnected(true);
  for (const std::string& n : names) MakeFileTable(s, n);

  s.StartTransaction();
  insertAll(s, 1);
  s.Rollback();
  EXPECT_EQ(counts(s), (std::vector<int64_t>{0, 0, 0}));

  s.StartTransaction();
  insertAll(s, 2);
  s.Commit(true);
  // A session that leaves inside a transaction loses its changes.
  TKRVLocalSession t;
  FDb.Point(t, "", true);
  t.SetConnected(true);
  EXPECT_EQ(counts(t), (std::vector<int64_t>{1, 1, 1}));
  t.StartTransaction();
  insertAll(t, 3);
  t.SetConnected(false);
  EXPECT_EQ(counts(s), (std::vector<int64_t>{1, 1, 1}));
  // Nothing of it is left behind for the next session of that slot to
  // commit.
  TKRVLocalSession u;
  FDb.Point(u, "", true);
  u.SetConnected(true);
  u.StartTransaction();
  u.Commit(true);
  EXPECT_EQ(counts(s), (std::vector<int64_t>{1, 1, 1}));
}

// Adds one to the number in NAME of record 1, as a user would: read, edit
// (again while another session holds it), change, post.
bool Increment(TKRVLocalCursor& c) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (!Seek(c, 1)) return false;
    std::vector<uint8_t> old(c.RecordBuffer, c.RecordBuffer + c.RecordBufferSize);
    c.EditRecord();
    if (c.LastResult != 0) continue;  // locked or changed meanwhile: read again
    TKRVVariant s(3);
    s.SetAsString(std::to_string(std::stoi(NameOf(c)) + 1));
    c.SetFieldValue(s, kName, nullptr, true);
    c.OldRecordBuffer = old.data();
    c.PostRecord(false);
    c.OldRecordBuffer = nullptr;
    if (c.LastResult == 0) return true;
    c.CancelRecord(false);
  }
  return false;
}

TEST_F(LocalCursorFile, TwoProcessesIncrementingOneRecordLoseNoUpdate) {
  constexpr int kEach = 40;
  {
    TKRVLocalSession s;
    FDb.Point(s);
    s.SetConnected(true);
    MakeFileTable(s, "CLAIMS");
    auto c = OpenTableOn(s, "CLAIMS");
    ASSERT_EQ(Insert(*c, 1, "0"), 0);
    CloseCursor(c);
  }
  auto run = [&]() -> bool {
    TKRVLocalSession s;
    FDb.Point(s, "", true);
    s.SetConnected(true);
    auto c = OpenTableOn(s, "CLAIMS");
    bool ok = true;
    for (int i = 0; i < kEach && ok; ++i) ok = Increment(*c);
    CloseCursor(c);
    return ok;
  };
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = false;
    try {
      ok = run();
    } catch (...) {
    }
    _exit(ok ? 0 : 1);
  }
  EXPECT_TRUE(run());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  TKRVLocalSession s;
  FDb.Point(s, "", true);
  s.SetConnected(true);
  auto c = OpenTableOn(s, "CLAIMS");
  ASSERT_TRUE(Seek(*c, 1));
  EXPECT_EQ(NameOf(*c), std::to_string(2 * kEach));
  CloseCursor(c);
}

bool ReadByteWithin(int fd, char& c, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1 && read(fd, &c, 1) == 1;
}

TEST_F(LocalCursorFile, AnotherProcessEditingARecordIsAnsweredWithinTheWait) {
  {
    TKRVLocalSession s;
    FDb.Point(s);
    s.SetConnected(true);
    MakeFileTable(s, "CLAIMS");
    auto c = OpenTableOn(s, "CLAIMS");
    ASSERT_EQ(Insert(*c, 1, "before"), 0);
    CloseCursor(c);
  }
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 1;
    try {
      TKRVLocalSession s;
      FDb.Point(s, "", true);
      s.SetConnected(true);
      auto c = OpenTableOn(s, "CLAIMS");
      char m = 'E';
      if (Seek(*c, 1)) {
        std::vector<uint8_t> old(c->RecordBuffer, c->RecordBuffer + c->RecordBufferSize);
        c->EditRecord();
        // Holding the edit, tell the parent; post when it says so.
        if (c->LastResult == 0 && write(toParent[1], &m, 1) == 1 && ReadByteWithin(toChild[0], m, 30000)) {
          TKRVVariant v(3);
          v.SetAsString("after");
          c->SetFieldValue(v, kName, nullptr, true);
          c->OldRecordBuffer = old.data();
          c->PostRecord(false);
          c->OldRecordBuffer = nullptr;
          if (c->LastResult == 0 && write(toParent[1], &m, 1) == 1) code = 0;
        }
      }
      CloseCursor(c);
    } catch (...) {
    }
    _exit(code);
  }
  TKRVLocalSession s;
  FDb.Point(s, "", true);
  s.SetConnected(true);
  auto c = OpenTableOn(s, "CLAIMS");
  char m = 0;
  ASSERT_TRUE(ReadByteWithin(toParent[0], m, 30000));
  ASSERT_TRUE(Seek(*c, 1));
  EXPECT_TRUE(c->IsRecordLocked());
  const auto start = std::chrono::steady_clock::now();
  c->EditRecord();
  EXPECT_EQ(c->LastResult, kKRVResultRecordLocked);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10000));  // the 1.5 s wait
  ASSERT_EQ(write(toChild[1], &m, 1), 1);
  ASSERT_TRUE(ReadByteWithin(toParent[0], m, 30000));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(Seek(*c, 1));
  EXPECT_EQ(NameOf(*c), "after");
  EXPECT_EQ(EditName(*c, "mine"), 0);
  CloseCursor(c);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

std::vector<int64_t> SortedIds(TKRVCursor& c) {
  std::vector<int64_t> ids = Ids(c);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Deletes, inserts and edits inside a transaction work under its table
// lock: another process reads the table as last committed all along and is
// refused a write lock until our commit, then sees every change.
TEST_F(LocalCursorFile, AnotherProcessReadsTheCommittedRowsAndCannotWriteDuringOurTransaction) {
  {
    TKRVLocalSession s;
    FDb.Point(s);
    s.SetConnected(true);
    MakeFileTable(s, "CLAIMS");
    auto c = OpenTableOn(s, "CLAIMS");
    for (int64_t id : {1, 2, 3}) ASSERT_EQ(Insert(*c, id, "old" + std::to_string(id)), 0);
    CloseCursor(c);
  }
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t pid = krvtest::ForkChild([&]() -> int {
    TKRVLocalSession s;
    FDb.Point(s, "", true);
    s.SetConnected(true);
    auto c = OpenTableOn(s, "CLAIMS");
    char m = 0;
    int code = 0;
    auto check = [&](bool ok, int failure) {
      if (!ok && code == 0) code = failure;
    };
    // Our transaction has changed rows 1, 2 and 4 and holds its lock.
    if (!krvtest::ReadByteWithin(toChild[0], m, 30000)) return 2;
    check(!c->LockTable(4, 1, 0, 1), 3);
    check(SortedIds(*c) == std::vector<int64_t>{1, 2, 3}, 4);
    check(Seek(*c, 2) && NameOf(*c) == "old2", 5);
    // Reads between the parent's further row changes.
    if (write(toParent[1], &m, 1) != 1 || !krvtest::ReadByteWithin(toChild[0], m, 30000)) return 6;
    check(SortedIds(*c) == std::vector<int64_t>{1, 2, 3}, 7);
    check(!c->LockTable(4, 1, 0, 1), 8);
    if (write(toParent[1], &m, 1) != 1 || !krvtest::ReadByteWithin(toChild[0], m, 30000)) return 9;
    // Committed.
    if (c->LockTable(4, 1, 0, 1)) {
      c->UnlockTable(4, 0);
    } else {
      check(false, 10);
    }
    check(SortedIds(*c) == std::vector<int64_t>{2, 4, 5}, 11);
    check(Seek(*c, 2) && NameOf(*c) == "new2", 12);
    CloseCursor(c);
    return code;
  });
  ASSERT_GE(pid, 0);
  TKRVLocalSession s;
  FDb.Point(s, "", true);
  s.SetConnected(true);
  auto c = OpenTableOn(s, "CLAIMS");
  char m = 'T';
  s.StartTransaction();
  ASSERT_TRUE(Seek(*c, 1));
  c->DeleteRecord();
  ASSERT_EQ(c->LastResult, 0);
  ASSERT_EQ(Insert(*c, 4, "new4"), 0) << c->LastErrorText;
  ASSERT_TRUE(Seek(*c, 2));
  ASSERT_EQ(EditName(*c, "new2"), 0);
  ASSERT_EQ(write(toChild[1], &m, 1), 1);
  ASSERT_TRUE(krvtest::ReadByteWithin(toParent[0], m, 30000));
  ASSERT_TRUE(Seek(*c, 3));
  c->DeleteRecord();
  ASSERT_EQ(c->LastResult, 0);
  ASSERT_EQ(Insert(*c, 5, "new5"), 0) << c->LastErrorText;
  EXPECT_EQ(SortedIds(*c), (std::vector<int64_t>{2, 4, 5}));
  ASSERT_EQ(write(toChild[1], &m, 1), 1);
  ASSERT_TRUE(krvtest::ReadByteWithin(toParent[0], m, 30000));
  s.Commit(true);
  ASSERT_EQ(write(toChild[1], &m, 1), 1);
  EXPECT_EQ(krvtest::FinishChild(pid), 0);
  EXPECT_EQ(SortedIds(*c), (std::vector<int64_t>{2, 4, 5}));
  CloseCursor(c);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

// A walk in index order under several users keeps a copy of the leaf it
// stands on between steps: another process's commit between two steps
// (rows of that leaf deleted, added ahead of the walk and behind it) is
// what the next steps read, as with the leaf loaded at every step.
TEST_F(LocalCursorFile, AWalkInIndexOrderReadsAnotherProcesssCommitBetweenItsSteps) {
  for (const bool copies : {true, false}) {
    SCOPED_TRACE(copies ? "leaf copies" : "leaf loads");
    krvtest::TSetForScope<bool> flag(gKRVLeafCopyUnderSeveralUsers, copies);
    const std::string table = copies ? "WALK_COPIES" : "WALK_LOADS";
    {
      TKRVLocalSession s;
      FDb.Point(s);
      s.SetConnected(true);
      MakeFileTable(s, table);
      auto c = OpenTableOn(s, table);
      s.StartTransaction();
      // From the top down: the index's order is not the rows' order.
      for (int64_t id = 600; id >= 2; id -= 2) ASSERT_EQ(Insert(*c, id, "r"), 0) << c->LastErrorText;
      s.Commit(true);
      CloseCursor(c);
    }
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t pid = krvtest::ForkChild([&]() -> int {
      char m = 0;
      if (!krvtest::ReadByteWithin(toChild[0], m, 30000)) return 2;
      TKRVLocalSession s;
      FDb.Point(s, "", true);
      s.SetConnected(true);
      auto c = OpenTableOn(s, table);
      s.StartTransaction();
      for (int64_t id : {104, 106, 108, 110, 120}) {
        if (!Seek(*c, id)) return 3;
        c->DeleteRecord();
        if (c->LastResult != 0) return 4;
      }
      for (int64_t id : {5, 101, 103, 121, 999})
        if (Insert(*c, id, "new") != 0) return 5;
      s.Commit(true);
      CloseCursor(c);
      return write(toParent[1], &m, 1) == 1 ? 0 : 6;
    });
    ASSERT_GE(pid, 0);
    TKRVLocalSession s;
    FDb.Point(s, "", true);
    s.SetConnected(true);
    auto c = OpenTableOn(s, table);
    c->SetIndexName("IX_ID");
    std::vector<int64_t> walked;
    c->SetToBegin();
    while (walked.size() < 50 && c->GetRecord(1) == 0) walked.push_back(IdOf(*c));
    char m = 'W';
    ASSERT_EQ(write(toChild[1], &m, 1), 1);
    ASSERT_TRUE(krvtest::ReadByteWithin(toParent[0], m, 30000));
    while (c->GetRecord(1) == 0) walked.push_back(IdOf(*c));
    EXPECT_EQ(krvtest::FinishChild(pid), 0);
    std::vector<int64_t> expected;
    for (int64_t id = 2; id <= 100; id += 2) expected.push_back(id);
    for (int64_t id : {101, 102, 103, 112, 114, 116, 118, 121}) expected.push_back(id);
    for (int64_t id = 122; id <= 600; id += 2) expected.push_back(id);
    expected.push_back(999);
    EXPECT_EQ(walked, expected);
    CloseCursor(c);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
  }
}

TEST_F(LocalCursorFile, ACommitOverThreeTablesCutByACrashIsAllOrNothing) {
  const std::vector<std::string> names{"T_A", "T_B", "T_C"};
  {
    TKRVLocalSession s;
    FDb.Point(s);
    s.SetConnected(true);
    for (const std::string& n : names) MakeFileTable(s, n);
  }
  int64_t committed = 0;
  bool crashed = false;
  // The process dies at its k-th file write of the commit (k past the
  // commit's writes: it finishes).
  for (int k : {1, 2, 3, 4, 6, 9, 14, 22, 40, 400}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 1;
      try {
        TKRVLocalSession s;
        FDb.Point(s);
        s.SetConnected(true);
        s.StartTransaction();
        for (const std::string& n : names) {
          auto c = OpenTableOn(s, n);
          if (Insert(*c, 1000 + k, "x") != 0) _exit(2);
          CloseCursor(c);
        }
        int writes = 0;
        TKRVDatabaseFile::FaultHook = [&](const char* call) {
          if (std::strcmp(call, "write") == 0 && ++writes == k) _exit(9);
          return 0;
        };
        s.Commit(true);
        TKRVDatabaseFile::FaultHook = nullptr;
        code = 0;
      } catch (...) {
      }
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == 9) << "k = " << k << ", exit " << code;
    crashed = crashed || code == 9;
    if (code == 0) ++committed;
    // Whoever opens the file next finds every table at the last finished
    // commit.
    TKRVLocalSession s;
    FDb.Point(s);
    s.SetConnected(true);
    for (const std::string& n : names) {
      auto c = OpenTableOn(s, n);
      EXPECT_EQ(c->GetRecordCount(), committed) << n << ", k = " << k;
      CloseCursor(c);
    }
  }
  EXPECT_TRUE(crashed);
  EXPECT_GT(committed, 0);
}

// ---- filters evaluated by the SQL engine's expressions ----

struct TRow {
  int64_t Id;
  std::optional<std::string> Name;
};

const std::vector<TRow> kFilterRows{{1, "alpha"}, {2, "Apple"},   {3, std::nullopt}, {4, "beta"}, {5, "ant"},
                                    {6, "Bob"},   {7, std::nullopt}, {8, "apricot"},  {9, "Azure"}, {10, "cat"}};

bool StartsWith(const std::optional<std::string>& s, char c, bool anyCase) {
  if (!s || s->empty()) return false;
  return anyCase ? std::tolower(static_cast<unsigned char>((*s)[0])) == c : (*s)[0] == c;
}

struct TFilterCase {
  const char* Text;
  bool CaseInsensitive;
  bool (*Keeps)(const TRow&);  // the same condition tested on one row
};

const TFilterCase kFilterCases[] = {
    {"ID >= 5 AND ID < 9", false, [](const TRow& r) { return r.Id >= 5 && r.Id < 9; }},
    {"NAME LIKE 'a%'", false, [](const TRow& r) { return StartsWith(r.Name, 'a', false); }},
    {"NAME LIKE 'a%'", true, [](const TRow& r) { return StartsWith(r.Name, 'a', true); }},
    {"NAME LIKE '%t'", false, [](const TRow& r) { return r.Name && r.Name->back() == 't'; }},
    {"NAME = 'bob'", false, [](const TRow&) { return false; }},
    {"NAME = 'bob'", true, [](const TRow& r) { return r.Name == "Bob"; }},
    {"NAME IS NULL", false, [](const TRow& r) { return !r.Name; }},
    {"NOT (NAME IS NULL) AND ID > 8", false, [](const TRow& r) { return r.Name && r.Id > 8; }},
    {"ID = 3 OR NAME = 'cat'", false, [](const TRow& r) { return r.Id == 3 || r.Name == "cat"; }},
    // A field compared with a string constant takes NULL as the lowest value
    // (not as unknown, as SQL would): a NULL name differs from 'beta'.
    {"NAME <> 'beta'", false, [](const TRow& r) { return r.Name != "beta"; }},
    {"ID * 2 > 15", false, [](const TRow& r) { return r.Id * 2 > 15; }},
};

// ID integer, NAME string(20) that may be NULL; the rows above in it.
void CreateFilterTable(TKRVLocalSession& s) { MakeIdNameTable(s, false, "FILTERED"); }

// Every case read through one cursor: the rows and the count it gives are
// those the condition keeps when tested row by row; a text that does not
// parse is refused with a code and the filter before it stays.
void CheckFilters(TKRVLocalSession& s) {
  CreateFilterTable(s);
  auto c = OpenTableOn(s, "FILTERED");
  for (const TRow& r : kFilterRows) ASSERT_EQ(Insert(*c, r.Id, r.Name), 0) << c->LastErrorText;
  for (const TFilterCase& fc : kFilterCases) {
    std::vector<int64_t> expected;
    for (const TRow& r : kFilterRows)
      if (fc.Keeps(r)) expected.push_back(r.Id);
    c->SetFilter(fc.Text, fc.CaseInsensitive, true);
    EXPECT_EQ(Ids(*c), expected) << fc.Text << (fc.CaseInsensitive ? " (any case)" : "");
    EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(expected.size())) << fc.Text;
  }
  c->SetFilter("ID >= 5 AND ID < 9", false, true);
  const std::pair<const char*, int32_t> bad[] = {
      {"NOSUCH = 1", 30115}, {"", 30119}, {"ID = 'x", 30061}, {"= 5", 30066}, {"(ID > 1", 30059}, {"ID >= AND", 10505}, {"ID > 1 2", 10505}};
  for (const auto& [text, code] : bad) {
    EXPECT_EQ(RaisedCode([&] { c->SetFilter(text, false, true); }), code) << text;
    EXPECT_EQ(Ids(*c), (std::vector<int64_t>{5, 6, 7, 8})) << text;
  }
  c->ClearFilter();
  EXPECT_EQ(c->GetRecordCount(), static_cast<int64_t>(kFilterRows.size()));
  CloseCursor(c);
}

TEST(LocalCursor, TextFiltersOnTheMemoryDatabase) {
  TKRVLocalSession s;
  s.DatabaseName = "MEMORY";
  s.SetConnected(true);
  CheckFilters(s);
  TKRVLocalCursor dropper;
  dropper.Session = &s;
  dropper.TableName = "FILTERED";
  dropper.DeleteTable();
  s.SetConnected(false);
}

TEST_F(LocalCursorFile, TextFiltersOnADatabaseFile) {
  TKRVLocalSession s;
  FDb.Point(s);
  s.SetConnected(true);
  CheckFilters(s);
  s.SetConnected(false);
}

TEST(LocalMessages, EveryCodeOnce) {
  std::vector<int32_t> codes;
  for (const TKRVMessage& row : gLocalMessages.Rows()) codes.push_back(row.Code);
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
}

}  // namespace
