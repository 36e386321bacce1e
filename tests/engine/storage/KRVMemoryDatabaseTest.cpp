// The in-memory database: the row store against a map of live rows, the
// page buffers and their stored state, and whole tables with real B-tree
// indexes, constraints and BLOBs checked against a sorted model.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "KRVEngineTables.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVModules.h"
#include "engine/foundation/KRVStreams.h"
#include "engine/storage/KRVMemoryDatabase.h"

using krvtest::RaisedCode;

namespace {

std::vector<uint8_t> Row(int32_t size, uint8_t fill) { return std::vector<uint8_t>(static_cast<size_t>(size), fill); }

int32_t Insert(TKRVMemoryRecordManager& m, uint8_t fill) {
  TKRVRecordID id;
  EXPECT_TRUE(m.InsertRecord(0, Row(m.MemoryRecordSize, fill).data(), id));
  return id.PageNo;
}

uint8_t Move(TKRVMemoryRecordManager& m, TKRVGetRecordMode mode, int32_t row) {
  TKRVGetRecordRequest r;
  r.Mode = mode;
  r.RecordID = {row, 0};
  m.GetRecord(0, r);
  return r.Result;
}

TEST(MemoryRecordManager, RowsAndRecordNumbersFollowTheLayoutRules) {
  TKRVMemoryRecordManager m(8, 1000);
  EXPECT_EQ(Insert(m, 1), 0);
  EXPECT_EQ(Insert(m, 2), 1);
  EXPECT_EQ(Insert(m, 3), 2);
  EXPECT_EQ(m.Capacity(), 1000);
  EXPECT_EQ(m.RecNoToRow(1), 1);  // no deletions: row = number
  ASSERT_TRUE(m.DeleteRecord(0, {1, 0}));
  EXPECT_FALSE(m.DeleteRecord(0, {1, 0}));  // already deleted
  EXPECT_EQ(Insert(m, 4), 3);               // deleted rows are never reused
  const int32_t rows[] = {0, 2, 3};
  for (int32_t n = 0; n < 3; ++n) {
    EXPECT_EQ(m.RecNoToRow(n), rows[n]) << n;
    EXPECT_EQ(m.RowToRecNo(rows[n]), n + 1) << n;
  }
  EXPECT_EQ(m.RecNoToRow(3), 4);  // one past the last record
  EXPECT_EQ(m.RecNoToRow(4), -1);
  EXPECT_EQ(m.RowToRecNo(1000), -1);

  // Moves at the edges.
  EXPECT_EQ(Move(m, grmNext, 3), kKRVGetRecordEOF);
  EXPECT_EQ(Move(m, grmPrior, 0), kKRVGetRecordBOF);
  EXPECT_EQ(Move(m, grmCurrent, 1), kKRVGetRecordNotFound);
  EXPECT_EQ(Move(m, grmNext, 0), kKRVGetRecordFound);

  // Deleting the highest row moves the highest row down past deleted rows;
  // the next insert goes right after it.
  ASSERT_TRUE(m.DeleteRecord(0, {3, 0}));
  ASSERT_TRUE(m.DeleteRecord(0, {2, 0}));
  EXPECT_EQ(m.HighestRow(), 0);
  EXPECT_EQ(Insert(m, 5), 1);

  // An update of a deleted row answers false and leaves the row deleted.
  EXPECT_FALSE(m.UpdateRecord(0, Row(8, 9).data(), {2, 0}));
  EXPECT_EQ(Move(m, grmCurrent, 2), kKRVGetRecordNotFound);
  EXPECT_TRUE(m.UpdateRecord(0, Row(8, 9).data(), {1, 0}));
}

TEST(MemoryRecordManager, EstimatesAndGrowth) {
  TKRVMemoryRecordManager m(4, 1000);
  TKRVRecordID id;
  EXPECT_EQ(m.EstimateRecNo(0, {0, 0}), -1);  // empty
  Insert(m, 1);
  EXPECT_EQ(m.EstimateRecNo(0, {0, 0}), 1);
  for (int i = 1; i < 1000; ++i) Insert(m, 1);
  EXPECT_EQ(m.Capacity(), 1000);
  ASSERT_TRUE(m.InsertRecord(0, Row(4, 1).data(), id));
  EXPECT_EQ(id.PageNo, 1000);
  EXPECT_EQ(m.Capacity(), 2000);
  EXPECT_EQ(m.EstimateRecNo(0, {500, 0}), 501);  // exact before any delete
  for (int r = 0; r < 1001; r += 2) m.DeleteRecord(0, {r, 0});
  for (int r : {1, 501, 999}) {
    const int64_t e = m.EstimateRecNo(0, {r, 0});
    EXPECT_GE(e, 1);
    EXPECT_LE(e, m.RecordCount);
    EXPECT_NEAR(static_cast<double>(e), static_cast<double>(m.RowToRecNo(r)), 2.0) << r;
  }
  EXPECT_EQ(m.EstimateRecNo(0, {1001, 0}), -1);
  EXPECT_EQ(RaisedCode([] { TKRVMemoryRecordManager bad(0, 1000); }), 10011);
}

// Random inserts and deletes against a set of live rows: every walk and
// every record number agrees with it.
TEST(MemoryRecordManager, AgreesWithASetOfLiveRowsUnderRandomChanges) {
  std::mt19937 random(15);
  TKRVMemoryRecordManager m(4, 7);
  std::set<int32_t> live;
  for (int step = 0; step < 3000; ++step) {
    if (live.empty() || random() % 3 != 0) {
      TKRVRecordID id;
      uint8_t rec[4];
      KRVPutI32LE(rec, step);
      ASSERT_TRUE(m.InsertRecord(0, rec, id));
      live.insert(id.PageNo);
    } else {
      auto it = live.begin();
      std::advance(it, static_cast<long>(random() % live.size()));
      ASSERT_TRUE(m.DeleteRecord(0, {*it, 0}));
      live.erase(it);
    }
    if (step % 97 != 0) continue;
    ASSERT_EQ(m.RecordCount, static_cast<int64_t>(live.size()));
    std::vector<int32_t> forward;
    TKRVGetRecordRequest r;
    r.Mode = grmNext;
    r.BeforeFirst = true;
    for (m.GetRecord(0, r); r.Result == kKRVGetRecordFound; m.GetRecord(0, r)) forward.push_back(r.RecordID.PageNo);
    ASSERT_EQ(forward, std::vector<int32_t>(live.begin(), live.end()));
    std::vector<int32_t> backward;
    r = {};
    r.Mode = grmPrior;
    r.AfterLast = true;
    for (m.GetRecord(0, r); r.Result == kKRVGetRecordFound; m.GetRecord(0, r)) backward.push_back(r.RecordID.PageNo);
    ASSERT_EQ(backward, std::vector<int32_t>(live.rbegin(), live.rend()));
    int64_t n = 0;
    for (int32_t row : live) {
      ASSERT_EQ(m.RecNoToRow(n), row);
      ASSERT_EQ(m.RowToRecNo(row), ++n);
    }
  }
}

TEST(MemoryPageManager, AllocatesInPlaceAndGrowsInSteps) {
  TKRVMemoryPageManager pm;
  std::vector<int32_t> numbers;
  for (int i = 0; i < 51; ++i) {
    TKRVPageRef page = TKRVPageRef::Add(pm, 0, 0);
    page->GetData()[0] = static_cast<uint8_t>(i + 1);
    numbers.push_back(page->PageNo());
  }
  pm.ApplyChanges(0);
  EXPECT_EQ(numbers.front(), 0);
  EXPECT_EQ(numbers.back(), 50);
  EXPECT_EQ(pm.SlotCapacity(), 100);  // the 51st page grew the bits by 50
  EXPECT_EQ(pm.BufferCount(), 100);
  EXPECT_EQ(pm.GetTotalPageCount(), 51);
  {
    TKRVPageRef page = TKRVPageRef::Get(pm, 0, 7, kKRVAnyPageType, false);
    EXPECT_EQ(page->GetBuffer(), pm.StoredPage(7));  // no copy
    EXPECT_EQ(page->GetData()[0], 8);
  }
  // A freed number comes back first, cleared.
  pm.FreePageNo(3);
  {
    TKRVPageRef page = TKRVPageRef::Add(pm, 0, 0);
    EXPECT_EQ(page->PageNo(), 3);
    EXPECT_EQ(page->GetData()[0], 0);
  }
  pm.ApplyChanges(0);
  TKRVPage loose(&pm);
  loose.SetPageNo(60);
  EXPECT_EQ(RaisedCode([&] { pm.ReadPage(&loose); }), 10392);
  EXPECT_EQ(RaisedCode([&] { pm.WritePage(&loose); }), 10393);
  // A page whose buffer grew is copied back on write.
  {
    TKRVPageRef page = TKRVPageRef::Get(pm, 0, 9, kKRVAnyPageType, false);
    page->SetDirty(true);
    page->GrowBuffer(8192);
    page->GetData()[1] = 0x5A;
  }
  pm.ApplyChanges(0);
  EXPECT_EQ(pm.StoredPage(9)[1], 0x5A);
  // The cached page reads the stored buffer in place again.
  {
    TKRVPageRef page = TKRVPageRef::Get(pm, 0, 9, kKRVAnyPageType, false);
    EXPECT_FALSE(page->OwnsBuffer());
    EXPECT_EQ(page->GetBuffer(), pm.StoredPage(9));
    page->SetDirty(true);
    page->GetData()[2] = 0x5B;
  }
  pm.ApplyChanges(0);
  EXPECT_EQ(pm.StoredPage(9)[1], 0x5A);
  EXPECT_EQ(pm.StoredPage(9)[2], 0x5B);
}

TEST(MemoryPageManager, StateRoundTripsAndRefusesDamage) {
  TKRVMemoryPageManager pm;
  for (int i = 0; i < 3; ++i) {
    TKRVPageRef page = TKRVPageRef::Add(pm, 0, 0);
    page->GetData()[4095] = static_cast<uint8_t>(0xA0 + i);
  }
  pm.ApplyChanges(0);
  pm.FreePageNo(1);
  TKRVMemoryStream stream;
  pm.SaveToStream(stream);
  // Hand-worked: capacity 50, highest 2, grow step 50, page size 4096,
  // header 0, total 2, then bits {count 50, set 2, bytes 05 00 ...}.
  const uint8_t head[] = {0x32, 0, 0, 0, 2, 0, 0, 0, 0x32, 0, 0, 0, 0x00, 0x10, 0, 0,
                          2,    0, 0, 0, 0x32, 0, 0, 0, 2, 0, 0, 0, 0x05, 0};
  ASSERT_GE(stream.Size(), static_cast<int64_t>(sizeof head));
  EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + sizeof head),
            std::vector<uint8_t>(head, head + sizeof head));
  EXPECT_EQ(stream.Size(), 20 + 8 + 7 + 50 * 4096);

  TKRVMemoryPageManager copy;
  stream.SetPosition(0);
  copy.LoadFromStream(stream);
  EXPECT_EQ(copy.SlotCapacity(), 50);
  EXPECT_EQ(copy.HighestPageNo(), 2);
  EXPECT_EQ(copy.GetTotalPageCount(), 2);
  EXPECT_FALSE(copy.IsAllocated(1));
  EXPECT_EQ(copy.StoredPage(2)[4095], 0xA2);
  TKRVPageRef next = TKRVPageRef::Add(copy, 0, 0);
  EXPECT_EQ(next->PageNo(), 1);
  next.Reset();
  copy.ApplyChanges(0);

  struct TDamage {
    int Offset;
    uint8_t Byte;
  };
  const TDamage damage[] = {{0, 0xFF}, {4, 0x40}, {13, 0x20}, {14, 0x01}, {16, 0x03}};
  for (const TDamage& d : damage) {
    TKRVMemoryStream bad;
    stream.SetPosition(0);
    bad.LoadFromStream(stream);
    bad.Memory()[d.Offset] = d.Byte;
    if (d.Offset == 0) bad.Memory()[3] = 0xFF;  // negative capacity
    TKRVMemoryPageManager target;
    bad.SetPosition(0);
    EXPECT_NE(RaisedCode([&] { target.LoadFromStream(bad); }), 0) << d.Offset;
    EXPECT_EQ(target.SlotCapacity(), 0) << d.Offset;
  }
}

// The engine start makes the B-tree record index the index class: a memory
// table gets working indexes without anyone registering one.
TEST(MemoryDatabase, TablesGetBTreeIndexesFromTheEngineStart) {
  ASSERT_TRUE(KRVModuleStarted(TKRVModule::Page));
  krvtest::TEngineServices localCursor(false);
  TKRVMemoryDatabaseData database;
  krvtest::TFakeSession session;
  database.ConnectSession(&session);
  krvtest::TEngineCursor cursor;
  cursor.Session = &session;
  cursor.TableName = "T";
  TKRVFieldDefs fields;
  krvtest::AddStandardFields(fields, false);
  TKRVIndexDefs indexes;
  krvtest::AddIndex(indexes, "BY_NAME", "NAME", false, false);
  TKRVConstraintDefs constraints;
  TKRVTableData* table = database.CreateTableData(&cursor);
  table->CreateTable(&cursor, fields, indexes, constraints);
  table->OpenTable(&cursor);
  cursor.Attach(table);
  const int32_t byName = table->IndexManager->IndexDefs().GetIndexDef(0)->ObjectID;
  EXPECT_NE(dynamic_cast<TKRVBTreeRecordIndex*>(table->IndexManager->GetIndex(byName)), nullptr);
  for (const char* name : {"c", "a", "b"}) {
    krvtest::FillRecord(cursor, 1, name);
    ASSERT_TRUE(table->InsertRecord(cursor));
  }
  cursor.CurrentIndexID = byName;
  cursor.BeforeFirst = true;
  std::string order;
  while (table->GetRecord(cursor, grmNext) == kKRVGetRecordFound) order += *krvtest::RecordName(cursor, cursor.RecordBuffer);
  EXPECT_EQ(order, "abc");
  table->CloseTable(&cursor);
}

// ---- whole tables ----

class MemoryTable : public ::testing::Test {
 protected:
  void SetUp() override {
    FDatabase.ConnectSession(&FSession);
    Cursor.Session = &FSession;
    Cursor.TableName = "T";
  }
  void TearDown() override {
    if (Table) Table->CloseTable(&Cursor);
  }
  void Create(bool uniqueIds = true) {
    TKRVFieldDefs fields;
    krvtest::AddStandardFields(fields);
    TKRVIndexDefs indexes;
    TKRVIndexDef* byId = krvtest::AddIndex(indexes, "BY_ID", "ID", false, uniqueIds);
    krvtest::AddIndex(indexes, "BY_NAME", "NAME", true, false);
    TKRVConstraintDefs constraints;
    IndexDefToUniqueConstraint(*byId, constraints);
    Table = static_cast<TKRVMemoryTableData*>(FDatabase.CreateTableData(&Cursor));
    Table->CreateTable(&Cursor, fields, indexes, constraints);
    Table->OpenTable(&Cursor);
    Cursor.Attach(Table);
    IdIndex = Table->IndexManager->IndexDefs().GetIndexDef(0)->ObjectID;
    NameIndex = Table->IndexManager->IndexDefs().GetIndexDef(1)->ObjectID;
  }
  bool Insert(int32_t id, const std::optional<std::string>& name) {
    krvtest::FillRecord(Cursor, id, name);
    return Table->InsertRecord(Cursor);
  }
  // Walks the index (or physical order) forward: the IDs met.
  std::vector<int32_t> Walk(int32_t indexId, bool forward = true) {
    Cursor.CurrentIndexID = indexId;
    Cursor.ResetRecordBitmap();
    if (forward) {
      Cursor.BeforeFirst = true;
      Cursor.AfterLast = false;
    } else {
      Cursor.BeforeFirst = false;
      Cursor.AfterLast = true;
    }
    std::vector<int32_t> ids;
    while (Table->GetRecord(Cursor, forward ? grmNext : grmPrior) == kKRVGetRecordFound)
      ids.push_back(krvtest::RecordId(Cursor, Cursor.RecordBuffer));
    return ids;
  }
  bool Goto(int32_t id) {
    Cursor.CurrentIndexID = -1;
    Cursor.ResetRecordBitmap();
    Cursor.BeforeFirst = true;
    Cursor.AfterLast = false;
    while (Table->GetRecord(Cursor, grmNext) == kKRVGetRecordFound)
      if (krvtest::RecordId(Cursor, Cursor.RecordBuffer) == id) return true;
    return false;
  }

  krvtest::TEngineServices FServices;
  TKRVMemoryDatabaseData FDatabase;
  krvtest::TFakeSession FSession;
  krvtest::TEngineCursor Cursor;
  TKRVMemoryTableData* Table = nullptr;
  int32_t IdIndex = -1;
  int32_t NameIndex = -1;
};

TEST_F(MemoryTable, CreatesWithItsOwnManagersAndRefusesBadDefinitions) {
  Create();
  EXPECT_EQ(FSession.SessionID, 0);
  EXPECT_EQ(FDatabase.DatabaseName, "MEMORY");
  EXPECT_EQ(Table->TableName, "T");
  EXPECT_EQ(Table->DisableTempFiles, 1);
  EXPECT_EQ(Table->PageManager, Table->MemoryPageManager());
  EXPECT_EQ(Table->MemoryRecordManager()->GrowStep(), 1000);
  EXPECT_GT(Table->MemoryPageManager()->GetTotalPageCount(), 0);  // the two index roots
  EXPECT_EQ(Table->MemoryPageManager()->DirtyCount(0), 0);          // applied at once

  krvtest::TEngineCursor other;
  other.TableName = "U";
  other.Session = &FSession;
  auto* empty = static_cast<TKRVMemoryTableData*>(FDatabase.CreateTableData(&other));
  TKRVFieldDefs none;
  TKRVIndexDefs noIndexes;
  TKRVConstraintDefs constraints;
  EXPECT_EQ(RaisedCode([&] { empty->CreateTable(&other, none, noIndexes, constraints); }), 10025);
  TKRVFieldDefs fields;
  krvtest::AddStandardFields(fields);
  constraints.AddCheck();
  auto* check = constraints.GetConstraintDef(0);
  check->ConstraintType = 1;
  EXPECT_EQ(RaisedCode([&] { empty->CreateTable(&other, fields, noIndexes, constraints); }), 30040);
  empty->DeleteTable(nullptr, false);
  EXPECT_EQ(FDatabase.TableDataCount(), 1);
}

TEST_F(MemoryTable, RecordChangesMoveTheCursorAndKeepTheIndexes) {
  Create();
  for (int32_t i = 1; i <= 5; ++i) ASSERT_TRUE(Insert(i, "N" + std::to_string(6 - i)));
  EXPECT_EQ(Walk(IdIndex), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Walk(NameIndex), (std::vector<int32_t>{1, 2, 3, 4, 5}));  // descending names
  EXPECT_EQ(Walk(NameIndex, false), (std::vector<int32_t>{5, 4, 3, 2, 1}));

  // Delete record 3: the cursor goes to the next record (4).
  ASSERT_TRUE(Goto(3));
  ASSERT_TRUE(Table->DeleteRecord(Cursor));
  EXPECT_EQ(Cursor.RecordID.PageNo, 3);
  EXPECT_EQ(Walk(IdIndex), (std::vector<int32_t>{1, 2, 4, 5}));
  // Delete the last record: the cursor goes to the prior one.
  ASSERT_TRUE(Goto(5));
  ASSERT_TRUE(Table->DeleteRecord(Cursor));
  EXPECT_EQ(Cursor.RecordID.PageNo, 3);

  // Update: the name index follows.
  ASSERT_TRUE(Goto(1));
  std::vector<uint8_t> old(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
  Cursor.OldRecordBuffer = old.data();
  krvtest::FillRecord(Cursor, 1, "A");
  Cursor.SetBufferRecordID(Cursor.RecordBuffer, Cursor.RecordID);
  ASSERT_TRUE(Table->UpdateRecord(Cursor));
  EXPECT_EQ(Walk(NameIndex), (std::vector<int32_t>{2, 4, 1}));

  // An update of a row deleted meanwhile answers false and changes nothing.
  ASSERT_TRUE(Goto(2));
  const TKRVRecordID gone = Cursor.RecordID;
  std::vector<uint8_t> before(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
  ASSERT_TRUE(Table->DeleteRecord(Cursor));
  Cursor.RecordID = gone;
  std::memcpy(Cursor.RecordBuffer, before.data(), before.size());
  Cursor.OldRecordBuffer = before.data();
  krvtest::FillRecord(Cursor, 2, "Z");
  EXPECT_FALSE(Table->UpdateRecord(Cursor));
  EXPECT_EQ(Walk(NameIndex), (std::vector<int32_t>{4, 1}));
  EXPECT_EQ(Walk(-1), (std::vector<int32_t>{1, 4}));
  Cursor.OldRecordBuffer = nullptr;

  // Natural record numbers skip the deleted rows.
  EXPECT_EQ(Table->GetRecordCountNatural(Cursor), 2);
  Table->SetRecNoNatural(Cursor, 2);
  EXPECT_EQ(Cursor.RecordID.PageNo, 3);
  EXPECT_EQ(Table->GetRecNoNatural(Cursor), 2);
}

TEST_F(MemoryTable, AUniqueKeyViolationLeavesTableAndIndexesUnchanged) {
  Create();
  ASSERT_EQ(Table->ConstraintManager->ConstraintDefs.GetCount(), 1);  // from the unique index
  ASSERT_TRUE(Insert(1, "A"));
  ASSERT_TRUE(Insert(2, "B"));
  // The cursor checks the constraints before it hands the record over.
  krvtest::FillRecord(Cursor, 1, "C");
  EXPECT_EQ(RaisedCode([&] {
              Table->ConstraintManager->CheckConstraints(0, Cursor.RecordBuffer, true, true, Cursor.RecordID, true,
                                                         nullptr);
            }),
            30320);
  EXPECT_EQ(Table->RecordManager->RecordCount, 2);
  EXPECT_EQ(Walk(IdIndex), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Walk(NameIndex), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(Walk(-1), (std::vector<int32_t>{1, 2}));
}

// BLOB values of every size that matters come back byte for byte, through
// the stream and as buffers; emptying and deleting give every block back.
TEST_F(MemoryTable, BlobsRoundTripAndAreFreedWithTheirRecords) {
  const int64_t baseline = EngineMemoryManager->AllocatedSize();
  Create();
  std::mt19937 random(7);
  std::vector<std::vector<uint8_t>> values;
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, size_t{1} << 20, size_t{12345}, size_t{777}}) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(size == (1u << 20) ? i % 251 : random());
    values.push_back(v);
  }
  for (size_t i = 0; i < values.size(); ++i) {
    krvtest::FillRecord(Cursor, static_cast<int32_t>(i), "B");
    krvtest::WriteBlob(*Table, Cursor, krvtest::kColData, values[i]);
    ASSERT_TRUE(Table->InsertRecord(Cursor));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_TRUE(Goto(static_cast<int32_t>(i)));
    auto got = krvtest::ReadBlobValue(*Table, Cursor, krvtest::kColData);
    if (values[i].empty()) {
      EXPECT_FALSE(got) << "an empty value is NULL";
      continue;
    }
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(*got, values[i]) << i;
    // As a buffer: the stored (compressed) form and its description.
    uint8_t* data = nullptr;
    TKRVBlobDataInfo info;
    Table->GetBlobData(Cursor, krvtest::kColData, data, info, Cursor.RecordBuffer);
    EXPECT_EQ(info.UncompressedSize, static_cast<int64_t>(values[i].size()));
    std::vector<uint8_t> copy(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
    SetBitValue(true, krvtest::kColData, copy.data());
    Table->SetBlobData(Cursor, krvtest::kColData, data, info, copy.data());
    EngineMemoryManager->FreeAndNillMem(data);
    std::vector<uint8_t> saved(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
    std::memcpy(Cursor.RecordBuffer, copy.data(), copy.size());
    EXPECT_EQ(*krvtest::ReadBlobValue(*Table, Cursor, krvtest::kColData), values[i]);
    Table->FreeBlobCache(Cursor.RecordBuffer, krvtest::kColData);
    EXPECT_TRUE(IsBitSet(krvtest::kColData, Cursor.RecordBuffer));
    std::memcpy(Cursor.RecordBuffer, saved.data(), saved.size());
  }
  // A stream that was only read changes nothing.
  ASSERT_TRUE(Goto(2));
  {
    std::unique_ptr<TKRVStream> s(Table->OpenBlobStream(Cursor, false, 1, krvtest::kColData));
    uint8_t b[4];
    s->Read(b, 4);
    std::vector<uint8_t> before(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.DataSize);
    Table->ReadBlob(Cursor.RecordBuffer, krvtest::kColData, *s);
    EXPECT_EQ(before, std::vector<uint8_t>(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.DataSize));
  }
  // Deleting record 3 frees its block; emptying frees the rest.
  ASSERT_TRUE(Goto(3));
  ASSERT_TRUE(Table->DeleteRecord(Cursor));
  Table->EmptyTable(&Cursor);
  EXPECT_EQ(Table->RecordManager->RecordCount, 0);
  EXPECT_TRUE(Walk(IdIndex).empty());
  Table->CloseTable(&Cursor);
  Table->DeleteTable(&Cursor, false);
  Table = nullptr;
  Cursor.FreeRecordBuffer(Cursor.RecordBuffer);
  EXPECT_EQ(EngineMemoryManager->AllocatedSize(), baseline);
}

// An edit works on blocks of its own: whether it is dropped, refused or
// applied, the stored value stays whole until the update is applied, and
// every block goes back with the table.
TEST_F(MemoryTable, BlobEditsLeaveTheStoredValueAloneUntilApplied) {
  const int64_t baseline = EngineMemoryManager->AllocatedSize();
  Create();
  const std::vector<uint8_t> original(5000, 0x11);
  const std::vector<uint8_t> edited(3000, 0x22);
  krvtest::FillRecord(Cursor, 1, "A");
  krvtest::WriteBlob(*Table, Cursor, krvtest::kColData, original);
  ASSERT_TRUE(Table->InsertRecord(Cursor));
  krvtest::FillRecord(Cursor, 2, "B");
  ASSERT_TRUE(Table->InsertRecord(Cursor));
  EXPECT_EQ(Table->PendingBlobCount(), 0);

  enum TChange { kWrite, kWriteTwice, kClear, kSetData };
  enum TEnd { kDropped, kRefused, kApplied };
  struct TCase {
    const char* Name;
    TChange Change;
    TEnd End;
  } cases[] = {
      {"written, dropped", kWrite, kDropped},
      {"written twice, dropped", kWriteTwice, kDropped},
      {"cleared, dropped", kClear, kDropped},
      {"set from a buffer, dropped", kSetData, kDropped},
      {"written, refused by the unique constraint, dropped", kWrite, kRefused},
      {"written, applied", kWrite, kApplied},
      {"written twice, applied", kWriteTwice, kApplied},
      {"cleared, applied", kClear, kApplied},
      {"set from a buffer, applied", kSetData, kApplied},
  };
  std::optional<std::vector<uint8_t>> stored = original;
  for (const TCase& c : cases) {
    // Writing a value back first: a case always starts from a stored block.
    if (!stored) {
      ASSERT_TRUE(Goto(1));
      std::vector<uint8_t> old(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
      Cursor.OldRecordBuffer = old.data();
      krvtest::WriteBlob(*Table, Cursor, krvtest::kColData, original, false);
      ASSERT_TRUE(Table->UpdateRecord(Cursor));
      stored = original;
    }
    ASSERT_TRUE(Goto(1)) << c.Name;
    std::vector<uint8_t> old(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
    Cursor.OldRecordBuffer = old.data();
    std::optional<std::vector<uint8_t>> value = edited;
    switch (c.Change) {
      case kWrite:
        krvtest::WriteBlob(*Table, Cursor, krvtest::kColData, edited, false);
        break;
      case kWriteTwice:
        krvtest::WriteBlob(*Table, Cursor, krvtest::kColData, original, false);
        krvtest::WriteBlob(*Table, Cursor, krvtest::kColData, edited, false);
        break;
      case kClear:
        Table->ClearBlob(krvtest::kColData, Cursor.RecordBuffer);
        value = std::nullopt;
        break;
      case kSetData: {
        uint8_t* data = nullptr;
        TKRVBlobDataInfo info;
        Table->GetBlobData(Cursor, krvtest::kColData, data, info, Cursor.RecordBuffer);
        Table->SetBlobData(Cursor, krvtest::kColData, data, info, Cursor.RecordBuffer);
        EngineMemoryManager->FreeAndNillMem(data);
        value = stored;
        break;
      }
    }
    if (c.End == kApplied) {
      ASSERT_TRUE(Table->UpdateRecord(Cursor)) << c.Name;
      stored = value;
    } else {
      if (c.End == kRefused) {
        KRVPutI32LE(Cursor.RecordBuffer + Cursor.TableFieldDefs->GetFieldDef(krvtest::kColId)->Offset, 2);
        // The post checks the constraints first and stops there.
        EXPECT_EQ(RaisedCode([&] {
                    Table->ConstraintManager->CheckConstraints(0, Cursor.RecordBuffer, true, true, Cursor.RecordID,
                                                               false, Cursor.OldRecordBuffer);
                  }),
                  30320)
            << c.Name;
      }
      Table->FreeAllBlobCaches(Cursor.RecordBuffer);  // the edit is dropped
    }
    Cursor.OldRecordBuffer = nullptr;
    EXPECT_EQ(Table->PendingBlobCount(), 0) << c.Name;
    ASSERT_TRUE(Goto(1)) << c.Name;
    EXPECT_EQ(krvtest::ReadBlobValue(*Table, Cursor, krvtest::kColData), stored) << c.Name;
    EXPECT_EQ(Walk(IdIndex), (std::vector<int32_t>{1, 2})) << c.Name;
  }
  // An edit left open when the table goes gives its block back too.
  ASSERT_TRUE(Goto(2));
  krvtest::WriteBlob(*Table, Cursor, krvtest::kColData, edited, false);
  EXPECT_EQ(Table->PendingBlobCount(), 1);
  Table->CloseTable(&Cursor);
  Table->DeleteTable(&Cursor, false);
  Table = nullptr;
  Cursor.FreeRecordBuffer(Cursor.RecordBuffer);
  EXPECT_EQ(EngineMemoryManager->AllocatedSize(), baseline);
}

TEST_F(MemoryTable, SessionsShareOneViewWithoutTransactionsAndObjectIdsCountUp) {
  Create();
  krvtest::TFakeSession second;
  FDatabase.ConnectSession(&second);
  EXPECT_EQ(second.SessionID, 0);
  krvtest::TEngineCursor other;
  other.Session = &second;
  other.TableName = "t";  // names are found whatever their case
  ASSERT_EQ(FDatabase.FindTableData(&other), Table);
  Table->OpenTable(&other);
  other.Attach(Table);
  // Transactions do not reach memory tables. A change made inside one
  // session's transaction is seen by the other session at once (its index
  // pages wait in the one list of session id 0, which both read), and the
  // rollback's work on the database (CancelChanges) leaves it in place.
  auto otherSees = [&] {
    std::vector<int32_t> ids;
    other.CurrentIndexID = NameIndex;
    other.ResetRecordBitmap();
    other.BeforeFirst = true;
    other.AfterLast = false;
    while (Table->GetRecord(other, grmNext) == kKRVGetRecordFound)
      ids.push_back(krvtest::RecordId(other, other.RecordBuffer));
    return ids;
  };
  FSession.StartTransaction();
  ASSERT_TRUE(Insert(1, "A"));
  EXPECT_GT(Table->MemoryPageManager()->DirtyCount(0), 0);
  EXPECT_EQ(otherSees(), (std::vector<int32_t>{1}));
  FDatabase.CancelChanges(FSession.SessionID);
  FSession.Rollback();
  EXPECT_EQ(otherSees(), (std::vector<int32_t>{1}));
  // The next change outside a transaction applies the waiting pages too.
  ASSERT_TRUE(Insert(2, "B"));
  EXPECT_EQ(Table->MemoryPageManager()->DirtyCount(0), 0);
  EXPECT_EQ(otherSees(), (std::vector<int32_t>{2, 1}));
  Table->CloseTable(&other);
  const int32_t a = FDatabase.GetNextObjectID();
  EXPECT_EQ(FDatabase.GetNextObjectID(), a + 1);
  FDatabase.DisconnectSession(&second);
}

// The model-based run: random inserts, updates and deletes (NULL names
// included) against a model ordered as SQL compares the values; after each
// batch both indexes are walked both ways, the natural order and the record
// numbers agree with it.
TEST_F(MemoryTable, IndexesAgreeWithASortedModelUnderRandomChanges) {
  Create(false);
  std::mt19937 random(2024);
  std::map<int32_t, std::optional<std::string>> model;  // id -> name
  int32_t nextId = 0;
  auto name = [&]() -> std::optional<std::string> {
    if (random() % 7 == 0) return std::nullopt;
    std::string s;
    for (int n = static_cast<int>(random() % 6); n >= 0; --n) s += static_cast<char>('a' + random() % 4);
    return s;
  };
  for (int batch = 0; batch < 12; ++batch) {
    for (int step = 0; step < 150; ++step) {
      const int op = model.empty() ? 0 : static_cast<int>(random() % 4);
      if (op <= 1) {
        const int32_t id = nextId++;
        auto n = name();
        ASSERT_TRUE(Insert(id, n));
        model[id] = n;
        continue;
      }
      auto it = model.begin();
      std::advance(it, static_cast<long>(random() % model.size()));
      ASSERT_TRUE(Goto(it->first));
      if (op == 2) {
        ASSERT_TRUE(Table->DeleteRecord(Cursor));
        model.erase(it);
      } else {
        std::vector<uint8_t> old(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
        Cursor.OldRecordBuffer = old.data();
        auto n = name();
        krvtest::FillRecord(Cursor, it->first, n);
        Cursor.SetBufferRecordID(Cursor.RecordBuffer, Cursor.RecordID);
        ASSERT_TRUE(Table->UpdateRecord(Cursor));
        Cursor.OldRecordBuffer = nullptr;
        it->second = n;
      }
    }
    std::vector<int32_t> byId;
    for (auto& [id, n] : model) byId.push_back(id);
    ASSERT_EQ(Walk(IdIndex), byId);
    ASSERT_EQ(Walk(-1), byId);  // ids rise with insert order
    // Names descending, NULL first in ascending order, so last here; ties by
    // insert order of the record (row) within the key.
    std::vector<std::pair<std::optional<std::string>, int32_t>> names;
    for (auto& [id, n] : model) names.push_back({n, id});
    std::vector<int32_t> walked = Walk(NameIndex);
    ASSERT_EQ(walked.size(), names.size());
    std::vector<std::optional<std::string>> walkedNames, modelNames;
    for (int32_t id : walked) walkedNames.push_back(model[id]);
    for (auto& p : names) modelNames.push_back(p.first);
    std::sort(modelNames.begin(), modelNames.end(), [](const auto& a, const auto& b) {
      if (!a || !b) return a.has_value() && !b.has_value();  // NULL lowest, so last descending
      return *a > *b;
    });
    ASSERT_EQ(walkedNames, modelNames) << "batch " << batch;
    std::vector<int32_t> back = Walk(NameIndex, false);
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back, walked);
    // Natural record numbers both ways.
    int64_t n = 0;
    for (int32_t id : byId) {
      ++n;
      Table->SetRecNoNatural(Cursor, n);
      TKRVGetRecordRequest r;
      r.RecordID = Cursor.RecordID;
      r.RecordBuffer = Cursor.RecordBuffer;
      Table->RecordManager->GetRecord(0, r);
      ASSERT_EQ(r.Result, kKRVGetRecordFound);
      ASSERT_EQ(krvtest::RecordId(Cursor, Cursor.RecordBuffer), id);
      ASSERT_EQ(Table->GetRecNoNatural(Cursor), n);
    }
  }
}

}  // namespace
