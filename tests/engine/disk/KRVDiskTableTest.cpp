#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KRVDiskTableHost.h"
#include "KRVTestUtil.h"
#include "engine/disk/KRVDiskTableMessages.h"
#include "engine/storage/KRVEngineTables.h"
#include "engine/storage/KRVIndexManager.h"

namespace {

// The B-tree record index refusing key changes on demand, as a full or
// damaged index would.
class TRefusingIndex : public TKRVBTreeRecordIndex {
 public:
  static inline int RefuseInserts = 0;
  static inline int RefuseUpdates = 0;
  using TKRVBTreeRecordIndex::TKRVBTreeRecordIndex;
  void InsertKey(TKRVCursor& cursor) override {
    if (RefuseInserts > 0 && --RefuseInserts == 0) throw EKRVException(20058, "Index refused");
    TKRVBTreeRecordIndex::InsertKey(cursor);
  }
  void UpdateKey(TKRVCursor& cursor, bool removeOld) override {
    if (!removeOld && RefuseUpdates > 0 && --RefuseUpdates == 0) throw EKRVException(20058, "Index refused");
    TKRVBTreeRecordIndex::UpdateKey(cursor, removeOld);
  }
  static std::unique_ptr<TKRVIndex> Make(TKRVBaseIndexManager* m) { return std::make_unique<TRefusingIndex>(m); }
};

using krvtest::RaisedCode;
using krvtest::TDiskTableHost;
using krvtest::TEngineCursor;
using krvtest::TFakeSession;
using krvtest::TFileBlobStore;
using krvtest::TFileRecordStore;

class DiskTableTest : public ::testing::Test {
 protected:
  krvtest::TScratchDir FScratch;
  void SetUp() override {
    FOldHooks = KRVRegisterDiskTableStores(krvtest::FileStoreHooks());
    FPath = FScratch.Dir() + "/db.krv";
    TDiskTableHost::CreateFile(FPath);
    FSession.SessionID = 0;
    Open();
  }
  void TearDown() override {
    CloseAll();
    KRVRegisterDiskTableStores(FOldHooks);
    TFileRecordStore::FailInserts = 0;
    TFileRecordStore::FailUpdates = 0;
  }
  void Open(bool multiUser = false) {
    FHost = std::make_unique<TDiskTableHost>(FPath, multiUser);
    FHost->ConnectSession(&FSession);
    FSession.SessionID = 0;
  }
  void CloseAll() {
    for (auto& c : FCursors)
      if (c->Table) c->Table->CloseTable(c.get());
    FCursors.clear();
    if (FHost) FHost->DisconnectSession(&FSession);
    FHost.reset();
  }
  void Reopen() {
    CloseAll();
    Open();
  }
  TEngineCursor& NewCursor(const std::string& name = "T") {
    FCursors.push_back(std::make_unique<TEngineCursor>());
    TEngineCursor& c = *FCursors.back();
    c.TableName = name;
    c.Session = &FSession;
    return c;
  }
  TKRVDiskTableData& Table(TKRVCursor& c) { return *static_cast<TKRVDiskTableData*>(FHost->GetTableData(&c)); }
  // Creates T (ID, NAME, DATA) with a unique index on ID.
  void CreateStandardTable(TEngineCursor& c, bool uniqueId = true) {
    TKRVFieldDefs fields;
    krvtest::AddStandardFields(fields);
    TKRVIndexDefs indexes;
    krvtest::AddIndex(indexes, "IID", "ID", false, uniqueId);
    TKRVConstraintDefs constraints;
    Table(c).CreateTable(&c, fields, indexes, constraints);
  }
  TKRVDiskTableData& OpenCursor(TEngineCursor& c) {
    TKRVDiskTableData& t = Table(c);
    t.OpenTable(&c);
    c.Attach(&t);
    return t;
  }
  void Insert(TKRVDiskTableData& t, TEngineCursor& c, int32_t id, const std::string& name,
              const std::optional<std::vector<uint8_t>>& blob) {
    krvtest::FillRecord(c, id, name);
    if (blob) krvtest::WriteBlob(t, c, krvtest::kColData, *blob);
    ASSERT_TRUE(t.InsertRecord(c));
  }
  // Every record in physical order: id -> (name, blob).
  std::map<int32_t, std::pair<std::string, std::optional<std::vector<uint8_t>>>> ReadAll(TKRVDiskTableData& t,
                                                                                       TEngineCursor& c) {
    std::map<int32_t, std::pair<std::string, std::optional<std::vector<uint8_t>>>> out;
    c.BeforeFirst = true;
    c.AfterLast = false;
    while (t.GetRecord(c, grmNext) == kKRVGetRecordFound) {
      const int32_t id = krvtest::RecordId(c, c.RecordBuffer);
      out[id] = {krvtest::RecordName(c, c.RecordBuffer).value_or(""), krvtest::ReadBlobValue(t, c, krvtest::kColData)};
      t.ReleaseRecordBlobs(c.RecordBuffer);
    }
    return out;
  }
  static std::vector<uint8_t> Bytes(int32_t n, uint8_t seed) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i * 7 + i / 13);
    return v;
  }
  // Keys of the index in key order.
  std::vector<int32_t> IndexOrder(TKRVDiskTableData& t, TEngineCursor& c) {
    std::vector<int32_t> ids;
    c.SetIndexName("IID");
    c.BeforeFirst = true;
    c.AfterLast = false;
    while (t.GetRecord(c, grmNext) == kKRVGetRecordFound) {
      ids.push_back(krvtest::RecordId(c, c.RecordBuffer));
      t.ReleaseRecordBlobs(c.RecordBuffer);
    }
    c.SetIndexName("");
    c.CurrentIndexID = -1;
    return ids;
  }

  krvtest::TEngineServices FServices;
  TKRVDiskTableStoreHooks FOldHooks;
  std::string FPath;
  TFakeSession FSession;
  std::unique_ptr<TDiskTableHost> FHost;
  std::vector<std::unique_ptr<TEngineCursor>> FCursors;
};

TEST_F(DiskTableTest, RecordsBlobsCountersAndDefinitionsSurviveReopeningTheFile) {
  TEngineCursor& c = NewCursor();
  CreateStandardTable(c);
  TKRVDiskTableData& t = OpenCursor(c);
  std::map<int32_t, std::optional<std::vector<uint8_t>>> model;
  for (int32_t i = 0; i < 30; ++i) {
    std::optional<std::vector<uint8_t>> blob;
    if (i % 3) blob = Bytes(i * 50, static_cast<uint8_t>(i));
    Insert(t, c, 100 - i, "n" + std::to_string(i), blob);
    model[100 - i] = blob;
  }
  const int32_t stampBefore = t.Stamp();
  Reopen();
  TEngineCursor& d = NewCursor();
  TKRVDiskTableData& u = OpenCursor(d);
  EXPECT_EQ(u.FieldManager->FieldDefs.GetCount(), 3);
  EXPECT_EQ(u.IndexManager->IndexDefs().GetCount(), 1);
  EXPECT_EQ(u.GetRecordCountNatural(d), 30);
  EXPECT_EQ(u.Stamp(), stampBefore);
  auto rows = ReadAll(u, d);
  ASSERT_EQ(rows.size(), model.size());
  for (auto& [id, blob] : model) {
    EXPECT_EQ(rows[id].first, "n" + std::to_string(100 - id));
    // An empty written value is NULL.
    if (blob && blob->empty())
      EXPECT_FALSE(rows[id].second);
    else
      EXPECT_EQ(rows[id].second, blob) << id;
  }
  std::vector<int32_t> keys = IndexOrder(u, d);
  ASSERT_EQ(keys.size(), 30u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

TEST_F(DiskTableTest, MostUpdatedFileHoldsCountersAfterAutoincValues) {
  TEngineCursor& c = NewCursor();
  CreateStandardTable(c);
  TKRVDiskTableData& t = OpenCursor(c);
  Insert(t, c, 1, "a", std::nullopt);
  Insert(t, c, 2, "b", std::nullopt);
  ASSERT_TRUE(t.DeleteRecord(c));
  const int32_t size = t.MostUpdatedFile()->GetLogicalSize(0);
  EXPECT_EQ(size, 8 * 3 + 12);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  t.MostUpdatedFile()->ReadFile(0, bytes.data(), size, false);
  // N = 3, three zero counters, ChangeCount 3, RecordCount 1.
  const std::vector<uint8_t> expected = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(bytes, expected);
}

TEST_F(DiskTableTest, ErrorsOfCreateAndOpenLeaveTheTableListAsItWas) {
  TEngineCursor& c = NewCursor();
  TKRVFieldDefs none;
  TKRVIndexDefs indexes;
  TKRVConstraintDefs constraints;
  EXPECT_EQ(RaisedCode([&] { Table(c).CreateTable(&c, none, indexes, constraints); }), 20128);
  EXPECT_FALSE(FHost->Tables().TableExists("T"));
  CreateStandardTable(c);
  EXPECT_TRUE(FHost->Tables().TableExists("T"));
  // A second table of the same name: 30395, nothing of it stays.
  TEngineCursor& other = NewCursor("t");
  TKRVDiskTableData second(FHost.get(), *FHost);
  TKRVFieldDefs fields;
  krvtest::AddStandardFields(fields);
  EXPECT_EQ(RaisedCode([&] { second.CreateTable(&other, fields, indexes, constraints); }), 30395);
  FHost->RemoveTableData(&second);
  EXPECT_EQ(FHost->Tables().Records().size(), 1u);
  EXPECT_EQ(FHost->DiskPageManager().DirtyCount(kKRVSystemSessionID), 0);
  // Unknown table: 30396.
  TEngineCursor& missing = NewCursor("NOPE");
  EXPECT_EQ(RaisedCode([&] { Table(missing).OpenTable(&missing); }), 30396);
  // Exclusive beside an open cursor of this process: 20242.
  OpenCursor(c);
  TEngineCursor& x = NewCursor();
  x.Exclusive = true;
  EXPECT_EQ(RaisedCode([&] { Table(x).OpenTable(&x); }), 20242);
}

TEST_F(DiskTableTest, DeletePositionsTheCursorOnTheNextElsePriorRecordElseBeforeFirst) {
  TEngineCursor& c = NewCursor();
  CreateStandardTable(c);
  TKRVDiskTableData& t = OpenCursor(c);
  for (int32_t i = 1; i <= 3; ++i) Insert(t, c, i, "x", std::nullopt);
  // Stand on 2: next is 3.
  c.BeforeFirst = true;
  t.GetRecord(c, grmNext);
  t.GetRecord(c, grmNext);
  ASSERT_EQ(krvtest::RecordId(c, c.RecordBuffer), 2);
  ASSERT_TRUE(t.DeleteRecord(c));
  ASSERT_EQ(t.GetRecord(c, grmCurrent), kKRVGetRecordFound);
  EXPECT_EQ(krvtest::RecordId(c, c.RecordBuffer), 3);
  // Delete the last: the one before.
  ASSERT_TRUE(t.DeleteRecord(c));
  ASSERT_EQ(t.GetRecord(c, grmCurrent), kKRVGetRecordFound);
  EXPECT_EQ(krvtest::RecordId(c, c.RecordBuffer), 1);
  // The only one: before the first.
  ASSERT_TRUE(t.DeleteRecord(c));
  EXPECT_TRUE(c.BeforeFirst);
  EXPECT_EQ(t.GetRecordCountNatural(c), 0);
  // A record already gone: false, nothing changes.
  EXPECT_FALSE(t.DeleteRecord(c));
}

// A change that fails leaves records, index keys and BLOBs as they were.
TEST_F(DiskTableTest, AFailedChangeLeavesRecordKeysAndBlobsAsTheyWere) {
  TEngineCursor& c = NewCursor();
  CreateStandardTable(c);
  TKRVDiskTableData& t = OpenCursor(c);
  const std::vector<uint8_t> one = Bytes(3000, 1), two = Bytes(500, 2);
  Insert(t, c, 1, "one", one);
  Insert(t, c, 2, "two", two);
  const int64_t live = TFileBlobStore::LiveValues;

  // The record store refuses the insert: the new BLOB does not stay.
  TFileRecordStore::FailInserts = 1;
  krvtest::FillRecord(c, 3, "three");
  krvtest::WriteBlob(t, c, krvtest::kColData, Bytes(100, 3));
  EXPECT_FALSE(t.InsertRecord(c));
  EXPECT_EQ(TFileBlobStore::LiveValues, live);

  // The index refuses the key after the record was stored: record and BLOB
  // go again.
  TKRVIndexClassFactory old = KRVRegisterIndexClass(&TRefusingIndex::Make);
  t.IndexManager->UnloadIndex(t.IndexManager->IndexDefs().GetIndexDef(0)->ObjectID);
  TRefusingIndex::RefuseInserts = 1;
  krvtest::FillRecord(c, 4, "dup");
  krvtest::WriteBlob(t, c, krvtest::kColData, Bytes(100, 4));
  EXPECT_EQ(RaisedCode([&] { t.InsertRecord(c); }), 20058);
  EXPECT_EQ(TFileBlobStore::LiveValues, live);
  EXPECT_EQ(t.GetRecordCountNatural(c), 2);

  // Update of record 2 to a new key with a new BLOB, refused by the index:
  // the record keeps its key and its old BLOB, the new one does not stay.
  c.BeforeFirst = true;
  t.GetRecord(c, grmNext);
  t.GetRecord(c, grmNext);
  ASSERT_EQ(krvtest::RecordId(c, c.RecordBuffer), 2);
  KRVPutI32LE(c.RecordBuffer + c.TableFieldDefs->GetFieldDef(krvtest::kColId)->Offset, 7);
  krvtest::WriteBlob(t, c, krvtest::kColData, Bytes(700, 5), false);
  TRefusingIndex::RefuseUpdates = 1;
  EXPECT_EQ(RaisedCode([&] { t.UpdateRecord(c); }), 20058);
  KRVRegisterIndexClass(old);
  EXPECT_EQ(TFileBlobStore::LiveValues, live);

  // The record store refuses an update: the old value stays readable.
  t.GetRecord(c, grmCurrent);
  krvtest::WriteBlob(t, c, krvtest::kColData, Bytes(900, 6), false);
  TFileRecordStore::FailUpdates = 1;
  EXPECT_FALSE(t.UpdateRecord(c));
  EXPECT_EQ(TFileBlobStore::LiveValues, live);

  auto rows = ReadAll(t, c);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].second, one);
  EXPECT_EQ(rows[2].first, "two");
  EXPECT_EQ(rows[2].second, two);
  EXPECT_EQ(IndexOrder(t, c), (std::vector<int32_t>{1, 2}));

  // An update that succeeds replaces the value: the old one is deleted.
  c.BeforeFirst = true;
  c.AfterLast = false;
  ASSERT_EQ(t.GetRecord(c, grmNext), kKRVGetRecordFound);
  const std::vector<uint8_t> three = Bytes(1200, 7);
  krvtest::WriteBlob(t, c, krvtest::kColData, three, false);
  ASSERT_TRUE(t.UpdateRecord(c));
  EXPECT_EQ(TFileBlobStore::LiveValues, live);
  EXPECT_EQ(ReadAll(t, c)[1].second, three);
}

TEST_F(DiskTableTest, EmptyRenameAndDeleteTheStoredTable) {
  TEngineCursor& c = NewCursor();
  CreateStandardTable(c);
  {
    TKRVDiskTableData& t = OpenCursor(c);
    for (int32_t i = 0; i < 5; ++i) Insert(t, c, i, "x", Bytes(100, 1));
    t.CloseTable(&c);
  }
  const int64_t live = TFileBlobStore::LiveValues;
  TEngineCursor& e = NewCursor();
  Table(e).EmptyTable(&e);
  EXPECT_EQ(TFileBlobStore::LiveValues, live - 5);
  EXPECT_EQ(Table(e).CursorCount(), 0);
  // Rename is refused while a cursor has the table open.
  TKRVDiskTableData& t = OpenCursor(c);
  EXPECT_EQ(t.GetRecordCountNatural(c), 0);
  TEngineCursor& r = NewCursor();
  EXPECT_EQ(RaisedCode([&] { Table(r).RenameTable("U", &r); }), 20242);
  t.CloseTable(&c);
  Table(r).RenameTable("U", &r);
  EXPECT_FALSE(FHost->Tables().TableExists("T"));
  EXPECT_TRUE(FHost->Tables().TableExists("U"));
  Reopen();
  TEngineCursor& u = NewCursor("U");
  Table(u).DeleteTable(&u, false);
  EXPECT_FALSE(FHost->Tables().TableExists("U"));
  EXPECT_EQ(FHost->DiskPageManager().DirtyCount(kKRVSystemSessionID), 0);
}

TEST(DiskTableChangeCount, WrapsToOneAndNeverToZeroOrNegative) {
  const struct {
    int32_t In, Out;
  } cases[] = {{0, 1}, {1, 2}, {INT32_MAX - 1, INT32_MAX}, {INT32_MAX, 1}, {-1, 1}, {INT32_MIN, 1}};
  for (auto c : cases) EXPECT_EQ(KRVNextChangeCount(c.In), c.Out) << c.In;
}

TEST(DiskTableMessages, EveryCodeOnceWithText) {
  std::set<int32_t> seen;
  for (const TKRVMessage& row : gDiskTableMessages.Rows()) {
    EXPECT_TRUE(seen.insert(row.Code).second) << row.Code;
    EXPECT_NE(std::string(row.Text), "");
  }
}

}  // namespace
