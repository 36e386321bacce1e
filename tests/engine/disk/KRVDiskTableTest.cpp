#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
#include "engine/storage/KRVBTreePage.h"
#include "engine/storage/KRVPageFormat.h"
#include "engine/storage/KRVRecordBitmap.h"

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
using krvtest::TFailingRecordManager;

class DiskTableTest : public ::testing::Test {
 protected:
  krvtest::TScratchDir FScratch;
  void SetUp() override {
    FOldHooks = KRVRegisterDiskTableStores(krvtest::FailingStoreHooks());
    FPath = FScratch.Dir() + "/db.krv";
    TDiskTableHost::CreateFile(FPath);
    FSession.SessionID = 0;
    Open();
  }
  void TearDown() override {
    CloseAll();
    KRVRegisterDiskTableStores(FOldHooks);
    TFailingRecordManager::FailInserts = 0;
    TFailingRecordManager::FailUpdates = 0;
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
  // Bytes that do not compress: a value of n bytes is stored in about n.
  static std::vector<uint8_t> Bytes(int32_t n, uint8_t seed) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    uint32_t x = 2463534242u + seed;
    for (uint8_t& b : v) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x);
    }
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

// Inside a statement the counters wait for the statement's end; a commit of
// the session by any path (here another table's change outside a statement)
// takes them with the rows, and a cancel takes both back.
TEST_F(DiskTableTest, CountersHeldInAStatementGoWithEveryCommitOfTheSession) {
  TEngineCursor& c = NewCursor();
  CreateStandardTable(c);
  TEngineCursor& other = NewCursor("U");
  CreateStandardTable(other);
  TKRVDiskTableData& t = OpenCursor(c);
  TKRVDiskTableData& u = OpenCursor(other);
  c.StatementStarted = true;
  Insert(t, c, 1, "a", std::nullopt);
  Insert(t, c, 2, "b", std::nullopt);
  Insert(u, other, 7, "u", std::nullopt);  // commits the session's pages
  Insert(t, c, 3, "c", std::nullopt);
  t.CancelChanges(0, false);  // the statement's third row goes back
  c.StatementStarted = false;
  Reopen();
  TEngineCursor& d = NewCursor();
  TKRVDiskTableData& reread = OpenCursor(d);
  EXPECT_EQ(reread.GetRecordCountNatural(d), 2);
  EXPECT_EQ(ReadAll(reread, d).size(), 2u);
}

// The counters a statement holds back are brought up to date row by row:
// the bytes that reach the pages at each of the statement's ends (its own,
// a commit of the session by another table, a cancel, a reopen) are those a
// whole build of the block makes, also when an auto-increment value is
// taken and dropped between two rows.
TEST_F(DiskTableTest, CountersHeldInAStatementAreTheBytesAWholeBuildMakes) {
  // Each run on a file of its own.
  auto run = [&](bool patch) {
    krvtest::TSetForScope<bool> patching(gKRVPatchHeldBackCounters, patch);
    CloseAll();
    FPath = FScratch.Dir() + (patch ? "/patched.krv" : "/whole.krv");
    TDiskTableHost::CreateFile(FPath);
    Open();
    CreateStandardTable(NewCursor());
    CreateStandardTable(NewCursor("U"));
    Reopen();
    std::vector<std::vector<uint8_t>> seen;
    TEngineCursor& c = NewCursor();
    TEngineCursor& other = NewCursor("U");
    TKRVDiskTableData& t = OpenCursor(c);
    TKRVDiskTableData& u = OpenCursor(other);
    auto fileBytes = [&] {
      const int32_t size = t.MostUpdatedFile()->GetLogicalSize(0);
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      t.MostUpdatedFile()->ReadFile(0, bytes.data(), size, false);
      seen.push_back(bytes);
    };
    std::map<int32_t, TKRVRecordID> ids;
    auto insert = [&](int32_t id) {
      Insert(t, c, id, "n" + std::to_string(id), std::nullopt);
      ids[id] = c.RecordID;
    };
    auto update = [&](int32_t id, const std::string& name) {
      c.RecordID = ids.at(id);
      c.BeforeFirst = false;
      c.AfterLast = false;
      ASSERT_EQ(t.GetRecord(c, grmCurrent), kKRVGetRecordFound);
      krvtest::FillRecord(c, id, name);
      c.RecordID = ids.at(id);
      ASSERT_TRUE(t.UpdateRecord(c));
    };
    auto remove = [&](int32_t id) {
      c.RecordID = ids.at(id);
      c.BeforeFirst = false;
      c.AfterLast = false;
      ASSERT_EQ(t.GetRecord(c, grmCurrent), kKRVGetRecordFound);
      ASSERT_TRUE(t.DeleteRecord(c));
    };
    c.StatementStarted = true;
    for (int32_t id = 1; id <= 4; ++id) insert(id);
    update(2, "two");
    update(3, "three");
    t.FieldManager->NextAutoincValue(1);  // an insert begun and dropped
    update(1, "one");
    remove(4);
    t.FieldManager->NextAutoincValue(2);
    t.ApplyChanges(0, false);  // the statement's end
    fileBytes();
    update(2, "again");
    update(3, "and again");
    Insert(u, other, 9, "u", std::nullopt);  // commits the session's pages
    fileBytes();
    update(1, "gone back");
    t.FieldManager->NextAutoincValue(0);
    update(3, "gone back too");
    t.CancelChanges(0, false);
    fileBytes();
    update(3, "last");
    remove(2);
    t.ApplyChanges(0, false);
    c.StatementStarted = false;
    fileBytes();
    Reopen();
    TEngineCursor& d = NewCursor();
    TKRVDiskTableData& reread = OpenCursor(d);
    EXPECT_EQ(reread.GetRecordCountNatural(d), 2);
    const int32_t size = reread.MostUpdatedFile()->GetLogicalSize(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    reread.MostUpdatedFile()->ReadFile(0, bytes.data(), size, false);
    seen.push_back(bytes);
    return seen;
  };
  const std::vector<std::vector<uint8_t>> patched = run(true);
  const std::vector<std::vector<uint8_t>> whole = run(false);
  EXPECT_EQ(patched, whole);
  ASSERT_EQ(patched.size(), 5u);
  // By hand: three counters, then the change count and the record count.
  // At the statement's first end: counters 0, 1, 0 (the value taken before
  // the last row goes with it, the one taken after the last row does not),
  // rows 1-3.
  ASSERT_EQ(patched[0].size(), 8u * 3 + 12);
  EXPECT_EQ(KRVGetI32LE(patched[0].data()), 3);
  EXPECT_EQ(KRVGetU64LE(patched[0].data() + 4), 0u);
  EXPECT_EQ(KRVGetU64LE(patched[0].data() + 12), 1u);
  EXPECT_EQ(KRVGetU64LE(patched[0].data() + 20), 0u);
  EXPECT_EQ(KRVGetI32LE(patched[0].data() + 32), 3);
  EXPECT_EQ(KRVGetI32LE(patched[4].data() + 32), 2);
  EXPECT_EQ(patched[3], patched[4]);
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
  const int32_t live = FHost->UsedPages();

  // The record store refuses the insert: the new BLOB does not stay.
  TFailingRecordManager::FailInserts = 1;
  krvtest::FillRecord(c, 3, "three");
  krvtest::WriteBlob(t, c, krvtest::kColData, Bytes(9000, 3));
  EXPECT_FALSE(t.InsertRecord(c));
  EXPECT_EQ(FHost->UsedPages(), live);

  // The index refuses the key after the record was stored: record and BLOB
  // go again.
  TKRVIndexClassFactory old = KRVRegisterIndexClass(&TRefusingIndex::Make);
  t.IndexManager->UnloadIndex(t.IndexManager->IndexDefs().GetIndexDef(0)->ObjectID);
  TRefusingIndex::RefuseInserts = 1;
  krvtest::FillRecord(c, 4, "dup");
  krvtest::WriteBlob(t, c, krvtest::kColData, Bytes(9000, 4));
  EXPECT_EQ(RaisedCode([&] { t.InsertRecord(c); }), 20058);
  EXPECT_EQ(FHost->UsedPages(), live);
  EXPECT_EQ(t.GetRecordCountNatural(c), 2);

  // Update of record 2 to a new key with a new BLOB, refused by the index:
  // the record keeps its key and its old BLOB, the new one does not stay.
  c.BeforeFirst = true;
  t.GetRecord(c, grmNext);
  t.GetRecord(c, grmNext);
  ASSERT_EQ(krvtest::RecordId(c, c.RecordBuffer), 2);
  KRVPutI32LE(c.RecordBuffer + c.TableFieldDefs->GetFieldDef(krvtest::kColId)->Offset, 7);
  krvtest::WriteBlob(t, c, krvtest::kColData, Bytes(9000, 5), false);
  TRefusingIndex::RefuseUpdates = 1;
  EXPECT_EQ(RaisedCode([&] { t.UpdateRecord(c); }), 20058);
  KRVRegisterIndexClass(old);
  EXPECT_EQ(FHost->UsedPages(), live);

  // The record store refuses an update: the old value stays readable.
  t.GetRecord(c, grmCurrent);
  krvtest::WriteBlob(t, c, krvtest::kColData, Bytes(9000, 6), false);
  TFailingRecordManager::FailUpdates = 1;
  EXPECT_FALSE(t.UpdateRecord(c));
  EXPECT_EQ(FHost->UsedPages(), live);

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
  const std::vector<uint8_t> three = Bytes(5000, 7);
  krvtest::WriteBlob(t, c, krvtest::kColData, three, false);
  ASSERT_TRUE(t.UpdateRecord(c));
  // The old value left a shared page it shares with record 2's; the new one
  // takes two pages of its own (4024 + 976 bytes).
  EXPECT_EQ(FHost->UsedPages(), live + 2);
  EXPECT_EQ(ReadAll(t, c)[1].second, three);
}

TEST_F(DiskTableTest, EmptyRenameAndDeleteTheStoredTable) {
  TEngineCursor& c = NewCursor();
  CreateStandardTable(c);
  {
    TKRVDiskTableData& t = OpenCursor(c);
    for (int32_t i = 0; i < 5; ++i) Insert(t, c, i, "x", Bytes(5000, 1));
    t.CloseTable(&c);
  }
  const int32_t live = FHost->UsedPages();
  TEngineCursor& e = NewCursor();
  Table(e).EmptyTable(&e);
  // Five large values of two pages each, their record page and BLOB page
  // index leaf are gone.
  EXPECT_LE(FHost->UsedPages(), live - 10);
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

// The integrity walk of a page-number tree (record or BLOB page index).
void CheckPageIndex(TKRVBTreePageIndex& index, int32_t session) {
  ASSERT_NE(index.RootPageNo, -1);
  TKRVBTreePage factory(index.PageManager, index.KeyRef.get());
  TKRVBTreePageHold root(factory.LoadPage(session, index.RootPageNo));
  TKRVKeyPath path;
  root->CheckIntegrity(session, path);
}

TEST_F(DiskTableTest, RepairOnOpenGivesBackEveryRowWithWholeTreesAndPagesInUse) {
  TEngineCursor& c = NewCursor();
  CreateStandardTable(c);
  TKRVDiskTableData& t = OpenCursor(c);
  std::map<int32_t, std::vector<uint8_t>> model;
  for (int32_t i = 0; i < 400; ++i) {
    // Small values share pages; every seventh is a large one.
    model[i] = Bytes(i % 7 == 0 ? 6000 : 40 + i % 50, static_cast<uint8_t>(i));
    Insert(t, c, i, "r" + std::to_string(i), model[i]);
  }
  auto* records = static_cast<TKRVDiskTableRecordManager*>(t.RecordManager.get());
  auto* blobs = static_cast<TKRVDiskTableBlobManager*>(t.BlobStore());
  const int32_t recordRoot = records->PageIndex().RootPageNo;
  const int32_t blobRoot = blobs->Manager.PageIndex->RootPageNo;
  const int32_t indexRoot = t.IndexManager->IndexDefs().GetIndexDef(0)->RootPageNo;
  // A record page and a large value's first page, which the maps will lose.
  c.BeforeFirst = true;
  ASSERT_EQ(t.GetRecord(c, grmNext), kKRVGetRecordFound);
  const int32_t recordPage = c.RecordID.PageNo;
  const int32_t largePage = KRVGetI32LE(c.RecordBuffer + c.TableFieldDefs->GetFieldDef(krvtest::kColData)->Offset);
  t.ReleaseRecordBlobs(c.RecordBuffer);
  ASSERT_EQ(krvtest::RecordId(c, c.RecordBuffer), 0);
  CloseAll();

  // Damage: garbage over the three roots' entries, two live pages marked free.
  Open();
  {
    TKRVDiskPageManager& pages = FHost->DiskPageManager();
    std::vector<uint8_t> junk(200, 0xA5);
    for (int32_t pageNo : {recordRoot, blobRoot, indexRoot})
      pages.WritePageBytes(junk.data(), pageNo, KRVPageHeader::kSize, static_cast<int32_t>(junk.size()));
    pages.FreeSpaceManager()->FreePage(recordPage);
    pages.FreeSpaceManager()->FreePage(largePage);
  }
  TEngineCursor& d = NewCursor();
  d.RepairOnOpen = true;
  TKRVDiskTableData& u = OpenCursor(d);
  EXPECT_EQ(u.GetRecordCountNatural(d), 400);
  auto rows = ReadAll(u, d);
  ASSERT_EQ(rows.size(), model.size());
  for (auto& [id, blob] : model) {
    EXPECT_EQ(rows[id].first, "r" + std::to_string(id));
    EXPECT_EQ(rows[id].second, blob) << id;
  }
  std::vector<int32_t> keys = IndexOrder(u, d);
  ASSERT_EQ(keys.size(), 400u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  auto* index = dynamic_cast<TKRVBTreeRecordIndex*>(
      u.IndexManager->GetIndex(u.IndexManager->IndexDefs().GetIndexDef(0)->ObjectID));
  ASSERT_NE(index, nullptr);
  index->CheckIntegrity(0);
  CheckPageIndex(static_cast<TKRVDiskTableRecordManager*>(u.RecordManager.get())->PageIndex(), 0);
  CheckPageIndex(*static_cast<TKRVDiskTableBlobManager*>(u.BlobStore())->Manager.PageIndex, 0);
  TKRVDatabaseFreeSpaceManager& maps = *FHost->DiskPageManager().FreeSpaceManager();
  EXPECT_TRUE(maps.IsPageUsed(recordPage));
  EXPECT_TRUE(maps.IsPageUsed(largePage));
  // New values after the repair take no page of a live one.
  for (int32_t i = 400; i < 420; ++i) Insert(u, d, i, "n", Bytes(6000, static_cast<uint8_t>(i)));
  rows = ReadAll(u, d);
  for (auto& [id, blob] : model) EXPECT_EQ(rows[id].second, blob) << id;

  // The repair is in the file: a plain open finds the same.
  Reopen();
  TEngineCursor& e = NewCursor();
  TKRVDiskTableData& w = OpenCursor(e);
  EXPECT_EQ(w.GetRecordCountNatural(e), 420);
  EXPECT_EQ(IndexOrder(w, e).size(), 420u);
}

// A cleared BLOB is NULL once the record is written, and its pages go.
TEST_F(DiskTableTest, AClearedBlobIsStoredAsNullAndItsPagesGo) {
  TEngineCursor& c = NewCursor();
  CreateStandardTable(c);
  TKRVDiskTableData& t = OpenCursor(c);
  const int32_t before = FHost->UsedPages();
  Insert(t, c, 1, "a", Bytes(5000, 1));
  EXPECT_GT(FHost->UsedPages(), before);
  c.BeforeFirst = true;
  ASSERT_EQ(t.GetRecord(c, grmNext), kKRVGetRecordFound);
  t.ClearBlob(krvtest::kColData, c.RecordBuffer);
  EXPECT_TRUE(IsBitSet(krvtest::kColData, c.RecordBuffer));
  ASSERT_TRUE(t.UpdateRecord(c));
  EXPECT_FALSE(ReadAll(t, c)[1].second);
  // The record page and the page indexes stay; the value's two pages go.
  EXPECT_EQ(FHost->UsedPages(), before + 1);
}

// The metadata file of a table with one INTEGER column ID and no index or
// constraint, byte by byte (docs/file-format.md, "Table metadata").
TEST_F(DiskTableTest, MetadataFileHoldsTheDefinitionsAndTheTwoRootsCompressed) {
  TEngineCursor& c = NewCursor();
  TKRVFieldDefs fields;
  TKRVFieldDef* f = fields.AddFieldDef();
  f->Name = "ID";
  f->SetDataType(aftInteger, 0);
  TKRVIndexDefs indexes;
  TKRVConstraintDefs constraints;
  Table(c).CreateTable(&c, fields, indexes, constraints);
  TKRVDiskTableData& t = OpenCursor(c);
  const int32_t fieldId = t.FieldManager->FieldDefs.GetFieldDef(0)->ObjectID;
  const int32_t recordRoot = static_cast<TKRVDiskTableRecordManager*>(t.RecordManager.get())->PageIndex().RootPageNo;
  int32_t stored = 0, logical = 0;
  bool fresh = false;
  uint8_t algorithm = 0;
  t.MetadataFile()->GetSize(0, false, stored, fresh, algorithm, logical);
  EXPECT_EQ(algorithm, 1);  // zlib
  ASSERT_EQ(logical, 68);
  std::vector<uint8_t> bytes(68);
  t.MetadataFile()->ReadFile(0, bytes.data(), 68, false);
  std::vector<uint8_t> expected = {
      0x01, 0x00, 0x00, 0x00,                          // one field
      0x02, 'I', 'D', 0, 0, 0, 0,                      // name, object id (below)
      0x07, 0x07, 0x00, 0x00, 0x00, 0x00,              // integer, integer, size 0
      0x01, 0, 0, 0, 0, 0, 0, 0,                       // increment 1
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // initial, minimum
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,  // maximum
      0x00, 0x00, 0xFF,                                // no cycle, no default
      0x00, 0x00, 0x00, 0x00,                          // no index
      0x00, 0x00, 0x00, 0x00,                          // no constraint
      0, 0, 0, 0,                                      // record page index root (below)
      0xFF, 0xFF, 0xFF, 0xFF,                          // no BLOB page index
  };
  KRVPutI32LE(expected.data() + 7, fieldId);
  KRVPutI32LE(expected.data() + 60, recordRoot);
  EXPECT_EQ(bytes, expected);
  EXPECT_GT(recordRoot, 2);
  EXPECT_LT(stored, logical + 20);  // zlib output of 68 bytes
}

// Row numbers are page number times records a page plus slot, in 64 bits:
// a record on a page far into a long-lived file has a number past 2^31,
// which stays exact, and a number no page can hold, or that a cursor's
// record bitmap cannot hold, is refused with 10433, never wrapped onto
// another record.
TEST_F(DiskTableTest, RowNumbersPastTwoToThe31AreExactOrRefusedNeverWrapped) {
  TEngineCursor& c = NewCursor();
  CreateStandardTable(c);
  TKRVDiskTableData& t = OpenCursor(c);
  const int64_t perPage = t.RecordIDToRowNumber({1, 0});
  ASSERT_GT(perPage, 1);
  const int32_t pastBitmap = static_cast<int32_t>((int64_t{1} << 31) / perPage + 1);
  for (const TKRVRecordID id : {TKRVRecordID{INT32_MAX, static_cast<uint16_t>(perPage - 1)},
                                TKRVRecordID{pastBitmap, 0}, TKRVRecordID{1 << 24, 3}}) {
    SCOPED_TRACE(id.PageNo);
    const int64_t row = t.RecordIDToRowNumber(id);
    EXPECT_EQ(row, int64_t{id.PageNo} * perPage + id.SlotNo);
    TKRVRecordID back{-1, 0};
    t.RowNumberToRecordID(back, row);
    EXPECT_EQ(back, id);
  }
  for (int64_t row : {(int64_t{INT32_MAX} + 1) * perPage, int64_t{-1}, INT64_MAX}) {
    SCOPED_TRACE(row);
    TKRVRecordID id;
    EXPECT_EQ(krvtest::RaisedCode([&] { t.RowNumberToRecordID(id, row); }), 10433);
  }
  // The cursor's bitmap in physical order: the bit of 2^31 + k would be
  // bit k of a 32-bit number.
  TKRVRecordBitmap bitmap(&t);
  bitmap.Include({0, 1});
  EXPECT_EQ(krvtest::RaisedCode([&] { bitmap.Include({pastBitmap, 0}); }), 10433);
  EXPECT_EQ(bitmap.GetCount(), 1);
  EXPECT_EQ(bitmap.RecordIDToRecNo({pastBitmap, 0}), -1);
}

TEST(DiskTableMessages, EveryCodeOnceWithText) {
  std::set<int32_t> seen;
  for (const TKRVMessage& row : gDiskTableMessages.Rows()) {
    EXPECT_TRUE(seen.insert(row.Code).second) << row.Code;
    EXPECT_NE(std::string(row.Text), "");
  }
}

}  // namespace

namespace {

// Two processes on one file: the parent and a forked child, each with its
// own database object, talking through pipes.
class DiskTableProcesses : public DiskTableTest {
 protected:
  void SetUp() override {
    DiskTableTest::SetUp();
    TKRVDiskTableData::OpenLockTries = 5;
    TKRVDiskTableData::OpenLockDelayMs = 20;
    TEngineCursor& c = NewCursor();
    TKRVFieldDefs fields;
    krvtest::AddStandardFields(fields, false);
    TKRVIndexDefs indexes;
    krvtest::AddIndex(indexes, "IID", "ID", false, true);
    TKRVConstraintDefs constraints;
    Table(c).CreateTable(&c, fields, indexes, constraints);
    TKRVDiskTableData& t = OpenCursor(c);
    krvtest::FillRecord(c, 1, "0");
    ASSERT_TRUE(t.InsertRecord(c));
    FRecord = c.RecordID;
    CloseAll();
    ASSERT_EQ(pipe(FToChild), 0);
    ASSERT_EQ(pipe(FToParent), 0);
  }
  void TearDown() override {
    TKRVDiskTableData::OpenLockTries = 50;
    TKRVDiskTableData::OpenLockDelayMs = 100;
    TKRVDiskTableData::ReadLockTries = 2250;
    TKRVDiskTableData::ReadLockDelayMs = 40;
    for (int* fd : {&FToChild[0], &FToChild[1], &FToParent[0], &FToParent[1]}) CloseEnd(*fd);
    DiskTableTest::TearDown();
  }
  static void CloseEnd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // One byte; false when the other side is gone.
  static bool Send(int fd) { return write(fd, "x", 1) == 1; }
  static bool Receive(int fd) {
    char b;
    return read(fd, &b, 1) == 1;
  }
  // This process on the file in multi-user mode as session `session`.
  TKRVDiskTableData& Join(int32_t session, TEngineCursor*& cursor, bool exclusive = false) {
    Open(true);
    FSession.SessionID = session;
    cursor = &NewCursor();
    cursor->Exclusive = exclusive;
    TKRVDiskTableData& t = Table(*cursor);
    t.OpenTable(cursor);
    cursor->Attach(&t);
    return t;
  }
  static int32_t Counter(TKRVDiskTableData& t, TEngineCursor& c, const TKRVRecordID& id) {
    c.RecordID = id;
    c.BeforeFirst = false;
    c.AfterLast = false;
    if (t.GetRecord(c, grmCurrent) != kKRVGetRecordFound) return -1;
    return std::stoi(krvtest::RecordName(c, c.RecordBuffer).value_or("-1"));
  }
  // The rows a walk in physical order reads.
  static int Rows(TKRVDiskTableData& t, TEngineCursor& c) {
    int n = 0;
    c.BeforeFirst = true;
    c.AfterLast = false;
    while (t.GetRecord(c, grmNext) == kKRVGetRecordFound) ++n;
    return n;
  }
  // The change counter as the table's open read it, before any record
  // read: `c` opens the table as its first cursor and closes it again.
  static int32_t StampAtOpen(TKRVDiskTableData& t, TEngineCursor& c) {
    t.OpenTable(&c);
    const int32_t stamp = t.Stamp();
    t.CloseTable(&c);
    return stamp;
  }
  // `times` increments of the counter record, each under its record lock.
  // With `lock` false the caller holds the record lock.
  static bool Increment(TKRVDiskTableData& t, TEngineCursor& c, const TKRVRecordID& id, int times,
                        bool lock = true) {
    const int32_t session = c.Session->SessionID;
    for (int i = 0; i < times; ++i) {
      if (lock && !t.LockRecord(session, id, 500, 10)) return false;
      const int32_t n = Counter(t, c, id);
      if (n < 0) return false;
      krvtest::FillRecord(c, 1, std::to_string(n + 1));
      c.RecordID = id;
      if (!t.UpdateRecord(c)) return false;
      if (lock && !t.UnlockRecord(session, id)) return false;
    }
    return true;
  }
  // Runs `child` in a forked process (its answer is its exit status) while
  // `parent` runs here; the child's status.
  template <typename TChild, typename TParent>
  int Fork(TChild child, TParent parent) {
    FHost.reset();
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(120);  // a child that hangs ends
      CloseEnd(FToChild[1]);
      CloseEnd(FToParent[0]);
      bool ok = false;
      try {
        ok = child();
        CloseAll();
      } catch (const std::exception& e) {
        fprintf(stderr, "child: %s\n", e.what());
        ok = false;
      } catch (...) {
        fprintf(stderr, "child: unknown\n");
      }
      _exit(ok ? 0 : 1);
    }
    // A child that ends closes its pipe ends: a read here then fails
    // instead of waiting.
    CloseEnd(FToChild[0]);
    CloseEnd(FToParent[1]);
    parent();
    CloseEnd(FToChild[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
  }

  // A second table, U, beside T (made before the processes start).
  void CreateSecondTable() {
    CloseAll();
    Open();
    CreateStandardTable(NewCursor("U"));
    CloseAll();
  }
  // Stands for a read of T under way in session 0: T's read lock held, its
  // stamp valid and T the session's current table; and its end.
  static void BeginReadOf(TKRVDiskTableData& t) {
    ASSERT_TRUE(t.LockTable(0, KRVLockKind::kRead, 1, 10, true));
    t.ReadMostUpdated(0);
    t.DiskPageManager().TablePagesCacheManager().PushCurrentTable(0, t.TableId());
  }
  static void EndReadOf(TKRVDiskTableData& t) {
    t.DiskPageManager().TablePagesCacheManager().PopCurrentTable(0, t.TableId());
    EXPECT_TRUE(t.UnlockTable(0, KRVLockKind::kRead, false));
  }

  static inline bool Locked = true;  // false shows the lost updates the record locks prevent
  TKRVRecordID FRecord;
  int FToChild[2] = {-1, -1};
  int FToParent[2] = {-1, -1};
};

TEST_F(DiskTableProcesses, TableAndRecordLocksExcludeTheOtherProcessAndItsChangesAreSeen) {
  const int status = Fork(
      [&] {
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(1, c, true);
        Send(FToParent[1]);  // 1: open exclusively
        Receive(FToChild[0]);
        t.CloseTable(c);
        FCursors.clear();
        TEngineCursor* d = nullptr;
        TKRVDiskTableData& u = Join(1, d);
        if (!u.LockRecord(1, FRecord, 1, 10)) return false;
        Send(FToParent[1]);  // 2: shared, record locked
        Receive(FToChild[0]);
        if (!Increment(u, *d, FRecord, 1, false)) return false;
        if (!u.UnlockRecord(1, FRecord)) return false;
        Send(FToParent[1]);  // 3: changed to 1, unlocked
        Receive(FToChild[0]);
        return true;
      },
      [&] {
        ASSERT_TRUE(Receive(FToParent[0]));
        Open(true);
        FSession.SessionID = 0;
        TEngineCursor& c = NewCursor();
        TKRVDiskTableData& t = Table(c);
        EXPECT_EQ(RaisedCode([&] { t.OpenTable(&c); }), 20209);
        t.CloseTable(&c);
        c.Exclusive = true;
        EXPECT_EQ(RaisedCode([&] { t.OpenTable(&c); }), 20208);
        t.CloseTable(&c);
        c.Exclusive = false;
        Send(FToChild[1]);
        ASSERT_TRUE(Receive(FToParent[0]));
        t.OpenTable(&c);
        c.Attach(&t);
        EXPECT_EQ(Counter(t, c, FRecord), 0);
        EXPECT_TRUE(t.IsRecordLocked(0, FRecord));
        EXPECT_FALSE(t.LockRecord(0, FRecord, 3, 10));
        Send(FToChild[1]);
        ASSERT_TRUE(Receive(FToParent[0]));
        // The cached page of the record is read anew: the child's change shows.
        EXPECT_EQ(Counter(t, c, FRecord), 1);
        EXPECT_FALSE(t.IsRecordLocked(0, FRecord));
        EXPECT_TRUE(t.LockRecord(0, FRecord, 3, 10));
        EXPECT_TRUE(t.UnlockRecord(0, FRecord));
        Send(FToChild[1]);
      });
  EXPECT_EQ(status, 0);
}

// Under several users a key search reads the record it finds within its
// own read frame: the record as the other process last wrote it, and no
// search while the other process holds the table's write lock; once it
// lets go, the search finds and reads again.
TEST_F(DiskTableProcesses, KeySearchReadsItsRecordUnderTheReadLockItHolds) {
  const int status = Fork(
      [&] {
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(1, c);
        if (!Increment(t, *c, FRecord, 5)) return false;
        Send(FToParent[1]);  // 1: the counter is 5
        Receive(FToChild[0]);
        if (!t.LockTable(1, KRVLockKind::kWrite, 1, 10, false)) return false;
        Send(FToParent[1]);  // 2: write lock held
        Receive(FToChild[0]);
        if (!Increment(t, *c, FRecord, 2)) return false;
        if (!t.UnlockTable(1, KRVLockKind::kWrite, false)) return false;
        Send(FToParent[1]);  // 3: the counter is 7, write lock let go
        Receive(FToChild[0]);
        return true;
      },
      [&] {
        ASSERT_TRUE(Receive(FToParent[0]));
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(0, c);
        c->SetIndexName("IID");
        ASSERT_EQ(Counter(t, *c, FRecord), 5);
        uint8_t* key = c->AllocKeyRecord();
        c->InitKeyRecord(key);
        TKRVVariant one(8);
        one.SetAsLargeInt(1);
        c->SetFieldValue(one, 0, key, true);
        int32_t keyFields = 1;
        uint8_t* found = c->AllocRecordBuffer();
        // The search as a dataset makes it; the name of the record it read.
        const auto search = [&]() -> std::string {
          c->SearchKeyRecord = &key;
          c->SearchKeyFieldCount = &keyFields;
          c->FoundRecordBuffer = found;
          c->FoundRecordRead = false;
          std::string name = "not found";
          try {
            if (t.FindRecord(*c, 1))
              name = c->FoundRecordRead ? krvtest::RecordName(*c, found).value_or("?") : "found, unread";
          } catch (...) {
            name = "refused";
          }
          c->SearchKeyRecord = nullptr;
          c->SearchKeyFieldCount = nullptr;
          c->FoundRecordBuffer = nullptr;
          return name;
        };
        EXPECT_EQ(search(), "5");
        Send(FToChild[1]);
        ASSERT_TRUE(Receive(FToParent[0]));
        TKRVDiskTableData::ReadLockTries = 3;
        TKRVDiskTableData::ReadLockDelayMs = 10;
        EXPECT_EQ(search(), "refused");
        Send(FToChild[1]);
        ASSERT_TRUE(Receive(FToParent[0]));
        EXPECT_EQ(search(), "7");
        c->FreeRecordBuffer(found);
        c->FreeRecordBuffer(key);
        Send(FToChild[1]);
      });
  EXPECT_EQ(status, 0);
}

TEST_F(DiskTableProcesses, IncrementsOfBothProcessesUnderRecordLocksAreAllKept) {
  constexpr int kTimes = 150;
  const int status = Fork(
      [&] {
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(1, c);
        Send(FToParent[1]);
        if (!Receive(FToChild[0])) return false;
        return Increment(t, *c, FRecord, kTimes, Locked);
      },
      [&] {
        ASSERT_TRUE(Receive(FToParent[0]));
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(0, c);
        Send(FToChild[1]);
        EXPECT_TRUE(Increment(t, *c, FRecord, kTimes, Locked));
      });
  EXPECT_EQ(status, 0);
  CloseAll();
  Open();
  TEngineCursor* c = nullptr;
  FHost.reset();
  TKRVDiskTableData& t = Join(0, c);
  EXPECT_EQ(Counter(t, *c, FRecord), 2 * kTimes);
  EXPECT_EQ(t.GetRecordCountNatural(*c), 1);
}

}  // namespace

namespace {

// Counters and rows the other process commits between two reads of ours
// show at our next read, whether our reads take their read lock each or
// under one we hold (the other process's change waits for it then); reads
// with nothing changed in between, and the other process's reads of what we
// committed, see the same.
TEST_F(DiskTableProcesses, EveryReadSeesWhatTheOtherProcessCommittedBeforeIt) {
  const auto insert = [](TKRVDiskTableData& t, TEngineCursor& c, int32_t id) {
    krvtest::FillRecord(c, id, std::to_string(id));
    return t.InsertRecord(c);
  };
  const int status = Fork(
      [&] {
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(1, c);
        if (t.GetRecordCountNatural(*c) != 1) return false;
        Send(FToParent[1]);  // 1: open
        if (!Receive(FToChild[0]) || !insert(t, *c, 2)) return false;
        Send(FToParent[1]);  // 2: row 2 in
        Receive(FToChild[0]);
        // The parent holds its read lock: our write waits and gives up.
        TKRVDiskTableData::ReadLockTries = 3;
        TKRVDiskTableData::ReadLockDelayMs = 10;
        if (insert(t, *c, 4)) return false;
        TKRVDiskTableData::ReadLockTries = 2250;
        TKRVDiskTableData::ReadLockDelayMs = 40;
        Send(FToParent[1]);  // 3: refused
        Receive(FToChild[0]);
        // The parent's row 3 shows here, counters and row alike.
        if (t.GetRecordCountNatural(*c) != 3 || Rows(t, *c) != 3) return false;
        if (!Increment(t, *c, FRecord, 1)) return false;
        Send(FToParent[1]);  // 4: row 1 changed, count the same
        Receive(FToChild[0]);
        return true;
      },
      [&] {
        ASSERT_TRUE(Receive(FToParent[0]));
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(0, c);
        EXPECT_EQ(Counter(t, *c, FRecord), 0);
        EXPECT_EQ(t.GetRecordCountNatural(*c), 1);
        const int32_t before = t.Stamp();
        // Nothing changed: the same again.
        EXPECT_EQ(Rows(t, *c), 1);
        EXPECT_EQ(t.GetRecordCountNatural(*c), 1);
        EXPECT_EQ(t.Stamp(), before);
        Send(FToChild[1]);
        ASSERT_TRUE(Receive(FToParent[0]));
        EXPECT_EQ(t.GetRecordCountNatural(*c), 2);
        EXPECT_NE(t.Stamp(), before);
        EXPECT_EQ(Rows(t, *c), 2);
        ASSERT_TRUE(t.LockTable(0, KRVLockKind::kRead, 1, 10, true));
        EXPECT_EQ(Counter(t, *c, FRecord), 0);
        EXPECT_EQ(t.GetRecordCountNatural(*c), 2);
        Send(FToChild[1]);
        ASSERT_TRUE(Receive(FToParent[0]));
        EXPECT_EQ(t.GetRecordCountNatural(*c), 2);
        EXPECT_EQ(Rows(t, *c), 2);
        EXPECT_TRUE(t.UnlockTable(0, KRVLockKind::kRead, false));
        EXPECT_TRUE(insert(t, *c, 3));
        EXPECT_EQ(t.GetRecordCountNatural(*c), 3);
        const int32_t mine = t.Stamp();
        Send(FToChild[1]);
        ASSERT_TRUE(Receive(FToParent[0]));
        // An update: the count stays, the change counter moves on.
        EXPECT_EQ(Counter(t, *c, FRecord), 1);
        EXPECT_NE(t.Stamp(), mine);
        EXPECT_EQ(t.GetRecordCountNatural(*c), 3);
        Send(FToChild[1]);
      });
  EXPECT_EQ(status, 0);
}

// Reads made while the session holds the table's read lock, or a lock that
// covers it, leave that lock as it was: in the session's list (no count
// left behind, no entry of their own) and in the file, where the other
// process's writer stays refused until the one release, and then goes
// through; the next read sees its row.
TEST_F(DiskTableProcesses, ReadsUnderAHeldLockLeaveItAsItWas) {
  const int status = Fork(
      [&] {
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(1, c);
        TKRVDiskTableData::ReadLockTries = 3;
        TKRVDiskTableData::ReadLockDelayMs = 10;
        Send(FToParent[1]);
        // One try of an insert per request: 'Y' in, 'N' refused.
        for (int32_t id = 10; Receive(FToChild[0]); ++id) {
          krvtest::FillRecord(*c, id, std::to_string(id));
          bool in = false;
          try {
            in = t.InsertRecord(*c);
          } catch (...) {
          }
          if (write(FToParent[1], in ? "Y" : "N", 1) != 1) return false;
        }
        return true;
      },
      [&] {
        ASSERT_TRUE(Receive(FToParent[0]));
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(0, c);
        const auto insertThere = [&] {
          char answer = 0;
          EXPECT_TRUE(Send(FToChild[1]));
          EXPECT_EQ(read(FToParent[0], &answer, 1), 1);
          return answer == 'Y';
        };
        TKRVDatabaseTableLockManager& locks = *FHost->TableLockManager();
        // The session's entries (the open lock is one) and their counts.
        const auto held = [&] {
          const TKRVTableLockList& list = locks.LockList(0);
          std::vector<std::pair<int, int32_t>> out;
          for (int32_t i = 0; i < list.Count(); ++i) out.emplace_back(list[i].Kind, list[i].Count);
          return out;
        };
        const TKRVDTPCTableInfo& period = t.DiskPageManager().TablePagesCacheManager().TableInfo(0, t.TableId());
        const auto open = held();
        for (uint8_t kind : {KRVLockKind::kRead, KRVLockKind::kWrite}) {
          SCOPED_TRACE(static_cast<int>(kind));
          const int before = Rows(t, *c);
          ASSERT_TRUE(t.LockTable(0, kind, 1, 10, true));
          const auto locked = held();
          ASSERT_EQ(locked.size(), open.size() + 1);
          EXPECT_EQ(Rows(t, *c), before);
          EXPECT_EQ(Counter(t, *c, FRecord), 0);
          EXPECT_EQ(held(), locked);
          EXPECT_EQ(period.ReadLocks + period.WriteLocks, 1);
          EXPECT_FALSE(insertThere());
          EXPECT_EQ(Rows(t, *c), before);
          EXPECT_FALSE(insertThere());
          EXPECT_TRUE(t.UnlockTable(0, kind, false));
          EXPECT_EQ(held(), open);
          EXPECT_TRUE(insertThere());
          EXPECT_EQ(Rows(t, *c), before + 1);
        }
      });
  EXPECT_EQ(status, 0);
}

// Copies of a table's pages kept while its read lock is held (a
// statement's reads, a grid's run) serve later reads only while no other
// process can have changed the table: after the lock is given back and the
// other process changed a row, the next reads, held or not, find the row
// as it changed, by its id and in a walk.
TEST_F(DiskTableProcesses, PageCopiesOfAHeldReadDoNotOutliveItsLock) {
  constexpr int kRows = 120;
  const auto nameInWalk = [](TKRVDiskTableData& t, TEngineCursor& c, const TKRVRecordID& id) {
    c.BeforeFirst = true;
    c.AfterLast = false;
    while (t.GetRecord(c, grmNext) == kKRVGetRecordFound)
      if (c.RecordID == id) return std::stoi(krvtest::RecordName(c, c.RecordBuffer).value_or("-1"));
    return -1;
  };
  const int status = Fork(
      [&] {
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(1, c);
        Send(FToParent[1]);
        for (int value = 1; value <= 2; ++value) {
          if (!Receive(FToChild[0]) || !Increment(t, *c, FRecord, 1)) return false;
          Send(FToParent[1]);  // the row now holds `value`
        }
        return true;
      },
      [&] {
        ASSERT_TRUE(Receive(FToParent[0]));
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(0, c);
        for (int32_t id = 2; id <= kRows; ++id) {
          krvtest::FillRecord(*c, id, "r");
          ASSERT_TRUE(t.InsertRecord(*c));
        }
        for (int value = 0; value <= 2; ++value) {
          SCOPED_TRACE(value);
          ASSERT_TRUE(t.LockTable(0, KRVLockKind::kRead, 1, 10, true));
          for (int pass = 0; pass < 4; ++pass) {
            EXPECT_EQ(Rows(t, *c), kRows);
            EXPECT_EQ(nameInWalk(t, *c, FRecord), value);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(Counter(t, *c, FRecord), value);
          }
          EXPECT_TRUE(t.UnlockTable(0, KRVLockKind::kRead, false));
          if (value == 2) break;
          Send(FToChild[1]);
          ASSERT_TRUE(Receive(FToParent[0]));
          // Unheld (each read frames itself), then held again above.
          EXPECT_EQ(Counter(t, *c, FRecord), value + 1);
          EXPECT_EQ(nameInWalk(t, *c, FRecord), value + 1);
        }
      });
  EXPECT_EQ(status, 0);
}

// A read of one table inside a read of another (a lookup while a row is
// read, say): the inner table's counters are checked against the file by
// its own stamp. The outer table's stamp says nothing of them, so the other
// process's commit to the inner table between two such reads shows.
TEST_F(DiskTableProcesses, AReadInsideAnotherTablesReadChecksItsOwnCounters) {
  CreateSecondTable();
  const auto openInner = [&]() -> std::pair<TKRVDiskTableData*, TEngineCursor*> {
    TEngineCursor& d = NewCursor("U");
    TKRVDiskTableData& u = OpenCursor(d);
    return {&u, &d};
  };
  const int status = Fork(
      [&] {
        TEngineCursor* c = nullptr;
        Join(1, c);
        auto [u, d] = openInner();
        Send(FToParent[1]);  // 1: open
        if (!Receive(FToChild[0])) return false;
        krvtest::FillRecord(*d, 1, "1");
        if (!u->InsertRecord(*d)) return false;
        Send(FToParent[1]);  // 2: a row in U
        Receive(FToChild[0]);
        return true;
      },
      [&] {
        ASSERT_TRUE(Receive(FToParent[0]));
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(0, c);
        auto [u, d] = openInner();
        BeginReadOf(t);
        EXPECT_EQ(u->GetRecordCountNatural(*d), 0);
        Send(FToChild[1]);
        EXPECT_TRUE(Receive(FToParent[0]));
        EXPECT_EQ(u->GetRecordCountNatural(*d), 1);
        EndReadOf(t);
        Send(FToChild[1]);
      });
  EXPECT_EQ(status, 0);
}

// A table's open takes the table list and the table's counters as it last
// checked them while the file's commit counter has not moved since: opened
// again and again with nothing committed, then right after the other
// process's insert and its new table, the open reads the table's new change
// counter and finds the new table, and again after a second insert.
TEST_F(DiskTableProcesses, AnOpenAfterTheOtherProcessesCommitReadsTheTableListAndCountersAnew) {
  const int status = Fork(
      [&] {
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(1, c);
        Send(FToParent[1]);  // 1: open
        if (!Receive(FToChild[0])) return false;
        krvtest::FillRecord(*c, 2, "2");
        if (!t.InsertRecord(*c)) return false;
        CreateStandardTable(NewCursor("U"));
        Send(FToParent[1]);  // 2: a second row in T, and U
        if (!Receive(FToChild[0])) return false;
        krvtest::FillRecord(*c, 3, "3");
        if (!t.InsertRecord(*c)) return false;
        Send(FToParent[1]);  // 3: a third row
        Receive(FToChild[0]);
        return true;
      },
      [&] {
        ASSERT_TRUE(Receive(FToParent[0]));
        Open(true);
        TEngineCursor& c = NewCursor();
        TKRVDiskTableData& t = Table(c);
        const auto stampAtOpen = [&] { return StampAtOpen(t, c); };
        const int32_t first = stampAtOpen();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(stampAtOpen(), first) << i;
        Send(FToChild[1]);
        ASSERT_TRUE(Receive(FToParent[0]));
        const int32_t second = stampAtOpen();
        EXPECT_NE(second, first);
        TEngineCursor& d = NewCursor("U");
        TKRVDiskTableData& u = Table(d);
        EXPECT_EQ(RaisedCode([&] { u.OpenTable(&d); }), 0);
        u.CloseTable(&d);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(stampAtOpen(), second) << i;
        Send(FToChild[1]);
        ASSERT_TRUE(Receive(FToParent[0]));
        EXPECT_NE(stampAtOpen(), second);
        Send(FToChild[1]);
      });
  EXPECT_EQ(status, 0);
}

// A commit of our own leaves the pages an open checked trusted by the next
// opens only when nobody committed between that open and the commit. The
// other process's row in T shows in the counters T's next open reads after
// our commit to U through a table kept open since before that row; with
// nothing between, the next open of T takes its pages as checked and reads
// what our commit left, ours to T included.
TEST_F(DiskTableProcesses, OurCommitKeepsTheOpenChecksOnlyWhenNobodyCommittedBetween) {
  CreateSecondTable();
  const int status = Fork(
      [&] {
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(1, c);
        for (int32_t id : {2, 3}) {
          Send(FToParent[1]);  // open; row 2 in
          if (!Receive(FToChild[0])) return false;
          krvtest::FillRecord(*c, id, std::to_string(id));
          if (!t.InsertRecord(*c)) return false;
        }
        Send(FToParent[1]);  // row 3 in
        Receive(FToChild[0]);
        return true;
      },
      [&] {
        ASSERT_TRUE(Receive(FToParent[0]));
        Open(true);
        TKRVDiskPageManager& pages = FHost->DiskPageManager();
        TEngineCursor& c = NewCursor();
        TKRVDiskTableData& t = Table(c);
        const auto stampAtOpen = [&] { return StampAtOpen(t, c); };
        // A row in `table` through a cursor opened now or kept open.
        const auto insertThrough = [&](TEngineCursor& d, int32_t id) {
          TKRVDiskTableData& data = *static_cast<TKRVDiskTableData*>(d.Table);
          krvtest::FillRecord(d, id, std::to_string(id));
          EXPECT_TRUE(data.InsertRecord(d));
          const int32_t stamp = data.Stamp();
          data.CloseTable(&d);
          d.Table = nullptr;
          return stamp;
        };
        const auto insert = [&](const std::string& table, int32_t id) {
          TEngineCursor& d = NewCursor(table);
          OpenCursor(d);
          return insertThrough(d, id);
        };
        const int32_t first = stampAtOpen();
        insert("U", 10);
        EXPECT_TRUE(pages.TrustsOpenOf(t.TableName));
        EXPECT_EQ(stampAtOpen(), first);
        // U open before row 2 comes: no open of ours checks the file
        // between T's checks and our next commit.
        TEngineCursor& kept = NewCursor("U");
        OpenCursor(kept);
        Send(FToChild[1]);
        ASSERT_TRUE(Receive(FToParent[0]));
        insertThrough(kept, 11);
        EXPECT_FALSE(pages.TrustsOpenOf(t.TableName));
        const int32_t second = stampAtOpen();
        EXPECT_NE(second, first);
        // Our own row in T: the next open reads the counters our commit wrote.
        const int32_t mine = insert("T", 20);
        EXPECT_NE(mine, second);
        EXPECT_TRUE(pages.TrustsOpenOf(t.TableName));
        EXPECT_EQ(stampAtOpen(), mine);
        t.OpenTable(&c);
        c.Attach(&t);
        EXPECT_EQ(t.GetRecordCountNatural(c), 3);
        EXPECT_EQ(Rows(t, c), 3);
        t.CloseTable(&c);
        c.Table = nullptr;
        Send(FToChild[1]);
        ASSERT_TRUE(Receive(FToParent[0]));
        EXPECT_FALSE(pages.TrustsOpenOf(t.TableName));
        EXPECT_NE(stampAtOpen(), mine);
        Send(FToChild[1]);
      });
  EXPECT_EQ(status, 0);
}

// The same for a table opened inside another table's read: its
// definitions are checked against the file, so a rename or an index added
// by the other process between two such opens shows.
TEST_F(DiskTableProcesses, AnOpenInsideAnotherTablesReadChecksTheTableAndItsDefinitions) {
  CreateSecondTable();
  const int status = Fork(
      [&] {
        TEngineCursor* c = nullptr;
        Join(1, c);
        Send(FToParent[1]);  // 1: open
        if (!Receive(FToChild[0])) return false;
        TEngineCursor& e = NewCursor("U");
        TKRVDiskTableData& u = OpenCursor(e);
        TKRVIndexDefs added;
        u.AddIndex(*krvtest::AddIndex(added, "INAME", "NAME", false, false), e);
        u.CloseTable(&e);
        Send(FToParent[1]);  // 2: U has an index on NAME
        if (!Receive(FToChild[0])) return false;
        TEngineCursor& r = NewCursor("U");
        Table(r).RenameTable("V", &r);
        Send(FToParent[1]);  // 3: U is V now
        Receive(FToChild[0]);
        return true;
      },
      [&] {
        ASSERT_TRUE(Receive(FToParent[0]));
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(0, c);
        BeginReadOf(t);
        TEngineCursor& d = NewCursor("U");
        TKRVDiskTableData& u = Table(d);
        u.OpenTable(&d);
        EXPECT_EQ(u.IndexManager->IndexDefs().GetCount(), 1);
        u.CloseTable(&d);
        Send(FToChild[1]);
        EXPECT_TRUE(Receive(FToParent[0]));
        u.OpenTable(&d);
        EXPECT_EQ(u.IndexManager->IndexDefs().GetCount(), 2);
        u.CloseTable(&d);
        Send(FToChild[1]);
        EXPECT_TRUE(Receive(FToParent[0]));
        EXPECT_EQ(RaisedCode([&] { u.OpenTable(&d); }), 30396);
        u.CloseTable(&d);
        EndReadOf(t);
        Send(FToChild[1]);
      });
  EXPECT_EQ(status, 0);
}

// A table opened again after the other process dropped it and made a new
// one of the same name locks in the new table's locks file: the other
// process's write lock on the new table keeps our read out.
TEST_F(DiskTableProcesses, ATableMadeAgainUnderItsNameLocksInItsNewLocksFile) {
  const int status = Fork(
      [&] {
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(1, c);
        Send(FToParent[1]);  // 1: open
        if (!Receive(FToChild[0])) return false;
        t.CloseTable(c);
        TEngineCursor& e = NewCursor();
        Table(e).DeleteTable(&e, false);
        // Another table first, on the pages T gave up.
        CreateStandardTable(NewCursor("W"));
        TEngineCursor& n = NewCursor();
        CreateStandardTable(n);
        TKRVDiskTableData& u = OpenCursor(n);
        if (!u.LockTable(1, KRVLockKind::kWrite, 1, 10, false)) return false;
        Send(FToParent[1]);  // 2: made again, write lock held
        if (!Receive(FToChild[0])) return false;
        if (!u.UnlockTable(1, KRVLockKind::kWrite, false)) return false;
        Send(FToParent[1]);  // 3: released
        Receive(FToChild[0]);
        return true;
      },
      [&] {
        ASSERT_TRUE(Receive(FToParent[0]));
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(0, c);
        const int32_t oldKey = t.TableLocksFile()->GetTableKey();
        EXPECT_EQ(Counter(t, *c, FRecord), 0);
        t.CloseTable(c);
        Send(FToChild[1]);
        ASSERT_TRUE(Receive(FToParent[0]));
        t.OpenTable(c);
        ASSERT_NE(t.TableLocksFile()->GetTableKey(), oldKey);
        TKRVDiskTableData::ReadLockTries = 3;
        TKRVDiskTableData::ReadLockDelayMs = 10;
        c->BeforeFirst = true;
        c->AfterLast = false;
        EXPECT_EQ(t.GetRecord(*c, grmNext), kKRVGetRecordNotFound);
        EXPECT_EQ(RaisedCode([&] { t.GetRecordCountNatural(*c); }), 20218);
        Send(FToChild[1]);
        ASSERT_TRUE(Receive(FToParent[0]));
        EXPECT_EQ(t.GetRecordCountNatural(*c), 0);
        Send(FToChild[1]);
      });
  EXPECT_EQ(status, 0);
}

TEST_F(DiskTableProcesses, ReadsGiveUpWhileTheOtherProcessHoldsAWriteLock) {
  const int status = Fork(
      [&] {
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(1, c);
        if (!t.LockTable(1, KRVLockKind::kWrite, 1, 10, false)) return false;
        Send(FToParent[1]);  // 1: write lock held
        Receive(FToChild[0]);
        if (!t.UnlockTable(1, KRVLockKind::kWrite, false)) return false;
        Send(FToParent[1]);  // 2: released
        Receive(FToChild[0]);
        return true;
      },
      [&] {
        ASSERT_TRUE(Receive(FToParent[0]));
        TEngineCursor* c = nullptr;
        TKRVDiskTableData& t = Join(0, c);
        TKRVDiskTableData::ReadLockTries = 3;
        TKRVDiskTableData::ReadLockDelayMs = 10;
        c->RecordID = FRecord;
        c->BeforeFirst = false;
        EXPECT_EQ(t.GetRecord(*c, grmCurrent), kKRVGetRecordNotFound);
        EXPECT_EQ(RaisedCode([&] { t.GetRecNoNatural(*c); }), 20220);
        EXPECT_EQ(RaisedCode([&] { t.GetRecordCountNatural(*c); }), 20218);
        Send(FToChild[1]);
        ASSERT_TRUE(Receive(FToParent[0]));
        EXPECT_EQ(Counter(t, *c, FRecord), 0);
        TKRVDiskTableData::ReadLockTries = 2250;
        TKRVDiskTableData::ReadLockDelayMs = 40;
        Send(FToChild[1]);
      });
  EXPECT_EQ(status, 0);
}

}  // namespace
