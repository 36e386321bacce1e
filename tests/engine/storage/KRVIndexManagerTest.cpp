// The index manager through a fake index whose "trees" live in a map keyed
// by root page number (so a freed index object really has to be reopened
// on its definition's root), a fake record manager and a fake local cursor
// registered through the client hooks, as the index build uses it.
#include "engine/storage/KRVIndexManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KRVStorageFakes.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVStreams.h"
#include "engine/storage/KRVClientServices.h"
#include "engine/storage/KRVPage.h"

using krvtest::RaisedCode;
using krvtest::TFakeCursor;
using krvtest::TFakeDatabaseData;
using krvtest::TFakeRecordManager;
using krvtest::TFakeSession;

namespace {

// Memory record of the test table: one null-bitmap byte, then an int32 key.
constexpr int32_t kDataSize = 5;
constexpr int32_t kDuplicateCode = 99901;  // the fake index's duplicate error

// The key starts at offset 1, after the null-bitmap byte, and that byte isn't looked at: a record
// marked null would still yield whatever its four key bytes hold.
int32_t KeyOf(const uint8_t* record) { return KRVGetI32LE(record + 1); }

// The fixture's cursor and the scan cursor both get their sizes here, so a record buffer has the
// same layout in either. With a data size of 5 the key record takes 11 bytes and the record buffer
// 12, the size of the fixture's FBuffer and FOldBuffer.
void SetLayout(TKRVCursor& cursor) {
  cursor.DataSize = kDataSize;
  cursor.KeyRecordSize = kDataSize + 6;
  cursor.RecordBufferSize = kDataSize + 7;
}

// One stored index entry. The record ID tells entries with equal keys apart when one of them is
// removed.
struct TEntry {
  int32_t Key;
  TKRVRecordID ID;
};

// The state every fake index object shares: the stored trees.
struct TFakeStore {
  // Root page number to entries in ascending key order. Add keeps that order whatever direction
  // the definition asks for, so an index created with DESC still lists 2 before 4.
  std::map<int32_t, std::vector<TEntry>> Trees;
  // Incremented before use, so the first tree built in a test gets root 101 and the next one 102.
  // Numbers aren't reused, which makes a stale root show up as a missing tree.
  int32_t NextRoot = 100;
  int Destroyed = 0;
  int Builds = 0;
  // Makes Rebuild throw after the old tree has been dropped and before a new one exists.
  bool FailRebuild = false;
  std::vector<std::string> Log;
};
// Index objects are created and freed while a test runs, so their trees and counters live outside
// them. The fixture's SetUp replaces the whole store, because it outlasts a single test.
TFakeStore gStore;

// Holds no entries of its own: reads and changes go through FIndexDef's root to the shared store.
// A reopened object therefore sees the old keys if, and only if, its definition carries the right
// root.
class TFakeIndex : public krvtest::TNullIndex {
 public:
  using TNullIndex::TNullIndex;
  ~TFakeIndex() override { ++gStore.Destroyed; }

  // Uses at() on purpose: a root without a tree throws std::out_of_range, where operator[] would
  // quietly create an empty tree and hide a wrong root.
  std::vector<TEntry>& Tree() { return gStore.Trees.at(FIndexDef->RootPageNo); }

  // Registers an empty tree under a new root, then fills it by scanning the table with a local
  // cursor of its own instead of moving the caller's. A null cursor stops after the empty tree. A
  // duplicate key in a unique index ends the scan with an exception: for keys 1, 2, 2 the third
  // insert throws and the partial tree stays in the store.
  void Build(TKRVCursor* cursor, TKRVIndexDef& indexDef) override {
    TKRVIndex::Build(cursor, indexDef);
    ++gStore.Builds;
    int32_t root = ++gStore.NextRoot;
    gStore.Trees[root] = {};
    // The root goes both to the caller's definition and to this object's own one. Tree() reads the
    // second, so InsertKey below would fail without it.
    indexDef.RootPageNo = FIndexDef->RootPageNo = root;
    if (!cursor) return;
    std::unique_ptr<TKRVCursor> scan = KRVCreateLocalCursor();
    scan->Session = cursor->Session;
    scan->TableName = cursor->TableName;
    // Attaching sets the buffer sizes and puts the cursor before the first record, so it has to
    // come before the buffer is allocated and the first record is read.
    KRVAttachLocalCursor(*scan, FIndexManager->TableData());
    scan->RecordBuffer = scan->AllocRecordBuffer();
    // Result 0 means a record was read into the scan's buffer; any other result ends the loop. The
    // handler frees the buffer by hand before passing the error on.
    try {
      while (scan->GetRecord(1) == 0) InsertKey(*scan);
    } catch (...) {
      scan->FreeRecordBuffer(scan->RecordBuffer);
      throw;
    }
    scan->FreeRecordBuffer(scan->RecordBuffer);
  }
  // Removes the tree but leaves the old number in FIndexDef, so a later Tree() throws until Build
  // sets a new root. Dropping a root that has no tree does nothing.
  void Drop(int32_t) override { gStore.Trees.erase(FIndexDef->RootPageNo); }
  // Keeps the map entry and so the root number, unlike Drop; definitions that hold this root stay
  // valid.
  void Empty(int32_t) override { Tree().clear(); }
  // The rebuilt tree gets a new root, which is written to this object's definition alone. The
  // manager has to carry it over to its stored definition, or a later reopen would look for the
  // erased tree.
  void Rebuild(TKRVCursor& cursor) override {
    Drop(cursor.Session->SessionID);
    if (gStore.FailRebuild) throw EKRVException(kDuplicateCode, "rebuild failed");
    Build(&cursor, *FIndexDef);
  }
  // Reads no record and reports success. The log entry shows which of the two lookups the manager
  // chose and which change count it passed on.
  void GetRecord(int32_t, TKRVGetRecordRequest& request, TKRVIndexPositionCache*, int32_t changeCount) override {
    gStore.Log.push_back("GetRecord " + std::to_string(changeCount));
    request.Result = kKRVGetRecordFound;
  }
  void GotoKey(int32_t, TKRVGetRecordRequest& request, TKRVIndexPositionCache*, int32_t changeCount) override {
    gStore.Log.push_back("GotoKey " + std::to_string(changeCount));
    request.Result = kKRVGetRecordFound;
  }
  int64_t GetRecNo(int32_t, const TKRVRecordID&, const uint8_t*) override { return 0; }
  // Compares rather than subtracts, since the difference of two int32 keys can overflow. The
  // session and null bytes play no part.
  int32_t CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t) override {
    return KeyOf(a) < KeyOf(b) ? -1 : KeyOf(a) > KeyOf(b) ? 1 : 0;
  }
  // An index that is neither unique nor primary accepts any key. Otherwise the whole tree is
  // searched for the key, whichever record owns it.
  bool CanInsertKey(int32_t, const uint8_t* record) override {
    if (!FIndexDef->Unique && !FIndexDef->Primary) return true;
    const auto& tree = Tree();
    return std::none_of(tree.begin(), tree.end(), [&](const TEntry& e) { return e.Key == KeyOf(record); });
  }
  // An unchanged key has to pass before the uniqueness test, because the record's own entry is
  // still in the tree and would count as a duplicate.
  bool CanUpdateKey(int32_t session, const uint8_t* oldRecord, const uint8_t* newRecord) override {
    return CompareRecordKeys(oldRecord, newRecord, 0) == 0 || CanInsertKey(session, newRecord);
  }
  void InsertKey(TKRVCursor& cursor) override { Add(cursor.RecordBuffer, cursor.RecordID); }
  void DeleteKey(TKRVCursor& cursor) override { Remove(cursor.RecordBuffer, cursor.RecordID); }
  // An update takes two calls: the first removes the entry for the old buffer's key, the second
  // adds the new buffer's key under the same record ID. Between the calls the record has no entry
  // in this index.
  void UpdateKey(TKRVCursor& cursor, bool removeOld) override {
    if (removeOld) {
      Remove(cursor.OldRecordBuffer, cursor.RecordID);
    } else {
      Add(cursor.RecordBuffer, cursor.RecordID);
    }
  }

 private:
  // The duplicate check comes before the tree is touched, so a refused key leaves it as it was.
  // upper_bound finds the first greater key, so 2 goes between 1 and 3, and a second 2 goes after
  // the first.
  void Add(const uint8_t* record, const TKRVRecordID& id) {
    if (!CanInsertKey(0, record)) throw EKRVException(kDuplicateCode, "duplicate key");
    auto& tree = Tree();
    auto at = std::upper_bound(tree.begin(), tree.end(), KeyOf(record),
                               [](int32_t key, const TEntry& e) { return key < e.Key; });
    tree.insert(at, {KeyOf(record), id});
  }
  // Key and record ID must both match, so the right one of several equal keys goes. A missing
  // entry raises 99902 rather than passing silently, which exposes a delete attempted with the
  // wrong key.
  void Remove(const uint8_t* record, const TKRVRecordID& id) {
    auto& tree = Tree();
    auto at = std::find_if(tree.begin(), tree.end(), [&](const TEntry& e) { return e.Key == KeyOf(record) && e.ID == id; });
    if (at == tree.end()) throw EKRVException(kDuplicateCode + 1, "entry not found");
    tree.erase(at);
  }
};

std::unique_ptr<TKRVIndex> MakeFakeIndex(TKRVBaseIndexManager* manager) { return std::make_unique<TFakeIndex>(manager); }

// The local cursor as the index build uses it: reads the table data's
// record manager in natural order.
class TFakeLocalCursor : public TFakeCursor {
 public:
  // Hands the cursor's position to the record manager in a request and copies the new position
  // back. Without the copying back each call would start from the same place and the build's loop
  // would not advance. Session and FTableData must be set first.
  int32_t GetRecord(uint8_t mode) override {
    TKRVGetRecordRequest request;
    request.Mode = mode;
    request.RecordID = RecordID;
    request.BeforeFirst = BeforeFirst;
    request.AfterLast = AfterLast;
    request.RecordBuffer = RecordBuffer;
    FTableData->RecordManager->GetRecord(Session->SessionID, request);
    RecordID = request.RecordID;
    BeforeFirst = request.BeforeFirst;
    AfterLast = request.AfterLast;
    return request.Result;
  }
  // Not owned; null until the attach hook sets it.
  TKRVTableData* FTableData = nullptr;
};

std::unique_ptr<TKRVCursor> CreateFakeLocalCursor() { return std::make_unique<TFakeLocalCursor>(); }
// The cast holds because this hook is registered together with CreateFakeLocalCursor, so the
// cursors it gets from the build are of this type. BeforeFirst makes the first read start at the
// table's first record.
void AttachFakeLocalCursor(TKRVCursor& cursor, TKRVTableData* tableData) {
  auto& local = static_cast<TFakeLocalCursor&>(cursor);
  local.FTableData = tableData;
  SetLayout(local);
  local.BeforeFirst = true;
  local.AfterLast = false;
  local.TableOpen = true;
}

TKRVStringList L(std::initializer_list<const char*> items) { return TKRVStringList(items.begin(), items.end()); }

// Sets up one table with a real index manager over fake storage. FCursor plays the engine's
// cursor: Store changes records alone, Insert also tells the indexes, and Keys reads back what a
// tree holds.
class IndexManager : public ::testing::Test {
 protected:
  void SetUp() override {
    gStore = TFakeStore();
    // The index factory and cursor hooks are global registrations. The previous ones are kept so
    // that TearDown can put them back for other tests.
    FPreviousFactory = KRVRegisterIndexClass(&MakeFakeIndex);
    FPreviousHooks = KRVRegisterLocalCursorHooks({&CreateFakeLocalCursor, &AttachFakeLocalCursor});
    FTable = new krvtest::TFakeTableData(&FDatabase);
    FDatabase.AddTableData(FTable);
    FTable->TableName = "CLAIMS";
    FTable->PageManager = &FTablePages;
    FTable->RecordManager = std::make_unique<TFakeRecordManager>(kDataSize);
    // The second argument serves temporary indexes; ordinary ones use the table's own page
    // manager. The tests tell the two apart by address.
    FTable->IndexManager = std::make_unique<TKRVBaseIndexManager>(FTable, &FTempPages);
    FSession.SessionID = 3;
    FCursor.Session = &FSession;
    FCursor.TableName = "CLAIMS";
    SetLayout(FCursor);
    FCursor.TableFieldDefs = std::make_unique<TKRVFieldDefs>();
    // Both names exist for definitions to refer to, but the record has room for one key. KeyOf
    // reads the same four bytes for either column, so an index on OTHER holds the same keys as one
    // on KEY.
    for (const char* name : {"KEY", "OTHER"}) {
      TKRVFieldDef* f = FCursor.TableFieldDefs->AddFieldDef();
      f->Name = name;
      f->SetDataType(aftInteger, 0);
    }
    FCursor.RecordBuffer = FBuffer;
    FCursor.OldRecordBuffer = FOldBuffer;
  }
  void TearDown() override {
    // The page managers are declared after FDatabase and so are destroyed before it. Freeing the
    // index manager here closes its open indexes while the page managers still exist.
    FTable->IndexManager.reset();
    KRVRegisterIndexClass(FPreviousFactory);
    KRVRegisterLocalCursorHooks(FPreviousHooks);
  }

  TKRVBaseIndexManager& M() { return *FTable->IndexManager; }
  // Valid because SetUp installs a TFakeRecordManager; gives the tests its counters.
  TFakeRecordManager& Records() { return static_cast<TFakeRecordManager&>(*FTable->RecordManager); }

  // Stores a record with `key` directly (as another session's change would
  // arrive) and leaves it in the cursor.
  TKRVRecordID Store(int32_t key) {
    FBuffer[0] = 0;
    KRVPutI32LE(FBuffer + 1, key);
    // The insert fills in the cursor's record ID. No index hears of it, so the record manager's
    // change count moves ahead of the counts in the index definitions.
    Records().InsertRecord(FSession.SessionID, FBuffer, FCursor.RecordID);
    return FCursor.RecordID;
  }
  // A record insert as an engine runs it: store, then every index.
  void Insert(int32_t key) {
    Store(key);
    M().InsertRecordKeys(FCursor);
  }
  static void MakeDef(TKRVIndexDef& def, const char* name, const char* field, bool unique = false) {
    def.Name = name;
    def.Unique = unique;
    def.SetColumns(L({field}), L({"ASC"}), L({"CASE"}));
  }
  // Goes through GetIndex, so it opens an index that isn't loaded and raises LoadedIndexCount.
  // Check that count before calling this.
  std::vector<int32_t> Keys(int32_t indexId) {
    auto* index = static_cast<TFakeIndex*>(M().GetIndex(indexId));
    std::vector<int32_t> keys;
    for (const TEntry& e : index->Tree()) keys.push_back(e.Key);
    return keys;
  }

  TKRVIndexClassFactory FPreviousFactory = nullptr;
  TKRVLocalCursorHooks FPreviousHooks;
  TFakeDatabaseData FDatabase;
  TKRVTableData* FTable = nullptr;  // owned by FDatabase
  krvtest::TNullPageManager FTablePages;
  krvtest::TNullPageManager FTempPages;
  TFakeSession FSession;
  TFakeCursor FCursor;
  // Each Store overwrites this buffer, so it holds the record stored last unless a test changes
  // it.
  uint8_t FBuffer[kDataSize + 7] = {};
  uint8_t FOldBuffer[kDataSize + 7] = {};
};

TEST_F(IndexManager, OpensIndexesLazilyOnceAndRaises20018ForUnknownIds) {
  TKRVIndexDefs defs;
  TKRVIndexDef* d = defs.AddIndexDef();
  d->Name = "BY_KEY";
  d->ObjectID = 7;
  // No tree exists under root 55. Opening an index must therefore work from the definition alone,
  // as a read of the tree would throw.
  d->RootPageNo = 55;
  M().SetIndexDefs(defs);

  EXPECT_EQ(M().FindLoadedIndex(7), nullptr);
  TKRVIndex* index = M().GetIndex(7);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->IndexDef()->RootPageNo, 55);
  EXPECT_NE(index->IndexDef(), M().IndexDefs().GetIndexDef(0));  // a private copy
  EXPECT_EQ(M().GetIndex(7), index);
  EXPECT_EQ(M().LoadedIndexCount(), 1);
  EXPECT_EQ(M().GetIndexPageManager(*index), &FTablePages);

  EXPECT_EQ(RaisedCode([&] { M().GetIndex(8); }), 20018);
  EXPECT_EQ(M().LoadedIndexCount(), 1);

  M().UnloadIndex(7);
  EXPECT_EQ(M().LoadedIndexCount(), 0);
  EXPECT_EQ(gStore.Destroyed, 1);
  // This creates a second object, so the count below reaches 2 only if the manager frees it as
  // well.
  M().GetIndex(7);
  FTable->IndexManager.reset();  // freeing the manager frees its open indexes
  EXPECT_EQ(gStore.Destroyed, 2);
}

TEST_F(IndexManager, AddIndexBuildsFromEveryRecordTheSessionSees) {
  // Stored out of order, so the sorted result comes from the index and not from the scan.
  for (int32_t k : {30, 10, 20}) Store(k);
  TKRVIndexDef def;
  MakeDef(def, "BY_KEY", "KEY");
  int32_t id = M().AddIndex(&FCursor, def);

  EXPECT_EQ(id, 1);
  EXPECT_EQ(def.ObjectID, 1);
  ASSERT_EQ(M().IndexDefs().GetCount(), 1);
  TKRVIndexDef* stored = M().IndexDefs().GetIndexDef(0);
  EXPECT_EQ(stored->ObjectID, 1);
  EXPECT_EQ(stored->RootPageNo, def.RootPageNo);  // the stored definition knows the new root
  EXPECT_NE(stored->RootPageNo, -1);
  EXPECT_EQ(M().LoadedIndexCount(), 0);  // the building object is gone; opened on first use
  EXPECT_EQ(Keys(id), (std::vector<int32_t>{10, 20, 30}));
}

TEST_F(IndexManager, AFailedBuildLeavesTheDefinitionsAsBefore) {
  TKRVIndexDef plain;
  MakeDef(plain, "BY_OTHER", "OTHER");
  M().AddIndex(&FCursor, plain);
  // The second 2 is what breaks the unique build. BY_OTHER was built before these records and
  // isn't told of them.
  for (int32_t k : {1, 2, 2}) Store(k);
  TKRVIndexDef unique;
  MakeDef(unique, "U_KEY", "KEY", true);

  EXPECT_EQ(RaisedCode([&] { M().AddIndex(&FCursor, unique); }), kDuplicateCode);
  ASSERT_EQ(M().IndexDefs().GetCount(), 1);
  EXPECT_EQ(M().IndexDefs().GetIndexDef(0)->Name, "BY_OTHER");
  EXPECT_EQ(RaisedCode([&] { M().GetIndex(unique.ObjectID); }), 20018);

  // Built with the table: the definition whose build fails goes, the ones
  // before it stay built.
  TKRVIndexDefs defs;
  for (const auto& [name, isUnique] : {std::pair{"A", false}, std::pair{"B", true}, std::pair{"C", false}}) {
    TKRVIndexDef* d = defs.AddIndexDef();
    d->Name = name;
    // The IDs follow from the letters: A is 65, so the three definitions get 115, 116 and 117.
    d->ObjectID = 50 + static_cast<int32_t>(name[0]);
    d->Unique = isUnique;
    d->SetColumns(L({"KEY"}), L({""}), L({""}));
  }
  M().SetIndexDefs(defs);
  EXPECT_EQ(RaisedCode([&] { M().BuildAllIndexes(&FCursor); }), kDuplicateCode);
  ASSERT_EQ(M().IndexDefs().GetCount(), 2);
  EXPECT_EQ(M().IndexDefs().GetIndexDef(0)->Name, "A");
  // C follows the failing definition and stays in the list too; B alone is taken out.
  EXPECT_EQ(M().IndexDefs().GetIndexDef(1)->Name, "C");
  EXPECT_EQ(Keys(M().IndexDefs().GetIndexDef(0)->ObjectID), (std::vector<int32_t>{1, 2, 2}));
}

TEST_F(IndexManager, BuildAllIndexesWithoutCursorMakesEmptyIndexesAndKeepsEachRoot) {
  // Gives the table a record, so an empty tree at the end proves that no scan took place.
  Store(5);
  TKRVIndexDefs defs;
  for (int32_t i = 0; i < 2; ++i) {
    TKRVIndexDef* d = defs.AddIndexDef();
    d->Name = "I" + std::to_string(i);
    d->ObjectID = 10 + i;
    d->SetColumns(L({"KEY"}), L({""}), L({""}));
  }
  M().SetIndexDefs(defs);
  M().BuildAllIndexes(nullptr);
  EXPECT_EQ(M().IndexDefs().GetIndexDef(0)->RootPageNo, 101);
  EXPECT_EQ(M().IndexDefs().GetIndexDef(1)->RootPageNo, 102);
  EXPECT_EQ(M().IndexDefs().GetIndexDef(1)->GetColumnCount(), 1);
  EXPECT_TRUE(Keys(10).empty());
}

TEST_F(IndexManager, TemporaryIndexesAreNeverSaved) {
  TKRVIndexDef def;
  MakeDef(def, "BY_KEY", "KEY");
  M().AddIndex(&FCursor, def);
  M().CreateTemporaryIndex(FCursor, L({"OTHER"}), L({"DESC"}), L({"NO_CASE"}));
  ASSERT_EQ(M().IndexDefs().GetCount(), 2);

  TKRVMemoryStream stream;
  M().SaveToStream(stream);
  // Writing leaves the position at the end of the data; loading has to start from the beginning.
  stream.SetPosition(0);
  // A second manager on the same table, used just to read the saved definitions back. It opens no
  // index.
  TKRVBaseIndexManager reopened(FTable, &FTempPages);
  reopened.LoadFromStream(stream);
  ASSERT_EQ(reopened.IndexDefs().GetCount(), 1);
  EXPECT_EQ(reopened.IndexDefs().GetIndexDef(0)->Name, "BY_KEY");
  EXPECT_EQ(reopened.IndexDefs().GetIndexDef(0)->RootPageNo, def.RootPageNo);
}

TEST_F(IndexManager, CreatesTemporaryIndexesForTheSessionThatAsks) {
  Store(4);
  Store(2);
  bool created = false;
  int32_t id = M().FindOrCreateIndex(FCursor, L({"KEY"}), L({"DESC"}), L({"NO_CASE"}), created);
  EXPECT_TRUE(created);
  TKRVIndexDef* def = static_cast<TKRVIndexDef*>(M().IndexDefs().FindByObjectID(id));
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Name.rfind("TEMPORARY_INDEX_", 0), 0u);
  // The 16 characters of the prefix plus 38 more.
  EXPECT_EQ(def->Name.size(), 16u + 38u);
  EXPECT_TRUE(def->Temporary);
  EXPECT_FALSE(def->Unique || def->Primary);
  EXPECT_EQ(def->OwnerSession, 3);
  // The new index has seen every record so far, so it starts with the record manager's count. A
  // refresh compares the two to find out whether it missed a change.
  EXPECT_EQ(def->ChangeCount, Records().ChangeCount);
  EXPECT_TRUE(def->GetColumn(0)->Descending);
  EXPECT_TRUE(def->GetColumn(0)->CaseInsensitive);
  EXPECT_EQ(def->GetColumn(0)->IndexedSize, 20);
  EXPECT_EQ(Keys(id), (std::vector<int32_t>{2, 4}));
  EXPECT_EQ(M().GetIndexPageManager(*M().GetIndex(id)), &FTempPages);

  // The same session, columns and options find the existing index, and the flag is reset to false.
  EXPECT_EQ(M().FindOrCreateIndex(FCursor, L({"KEY"}), L({"DESC"}), L({"NO_CASE"}), created), id);
  EXPECT_FALSE(created);

  TFakeSession other;
  other.SessionID = 4;
  FCursor.Session = &other;
  // Everything but the session matches, and still a separate index is made: a temporary index is
  // not shared between sessions.
  EXPECT_NE(M().FindOrCreateIndex(FCursor, L({"KEY"}), L({"DESC"}), L({"NO_CASE"}), created), id);
  EXPECT_TRUE(created);
  EXPECT_EQ(M().IndexDefs().GetCount(), 2);

  // Lists of different lengths: refused before anything is added.
  EXPECT_EQ(RaisedCode([&] { M().CreateTemporaryIndex(FCursor, L({"KEY", "OTHER"}), L({""}), L({"", ""})); }), 10278);
  EXPECT_EQ(M().IndexDefs().GetCount(), 2);
}

TEST_F(IndexManager, RefreshLeavesAnotherSessionsTemporaryIndex) {
  Store(1);
  int32_t mine = M().CreateTemporaryIndex(FCursor, L({"KEY"}), L({"DESC"}), L({""}));
  TFakeSession other;
  other.SessionID = 4;
  TKRVBaseSession* own = FCursor.Session;
  FCursor.Session = &other;
  int32_t theirs = M().CreateTemporaryIndex(FCursor, L({"KEY"}), L({""}), L({""}));
  FCursor.Session = own;
  Store(2);
  bool rebuilt = false;
  // Counted so that the refresh can be shown to build exactly one index, although the stored
  // record left both temporary ones out of date.
  int buildsBefore = gStore.Builds;
  M().RefreshTemporaryIndexes(FCursor, rebuilt);
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(gStore.Builds, buildsBefore + 1);
  EXPECT_EQ(Keys(mine), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Keys(theirs), (std::vector<int32_t>{1}));
  // The other session's index is still behind and is rebuilt once that session refreshes.
  FCursor.Session = &other;
  M().RefreshTemporaryIndexes(FCursor, rebuilt);
  FCursor.Session = own;
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(Keys(theirs), (std::vector<int32_t>{1, 2}));
}

TEST_F(IndexManager, RefreshRebuildsATemporaryIndexOnceAfterChangesItMissed) {
  Store(1);
  int32_t id = M().CreateTemporaryIndex(FCursor, L({"KEY"}), L({"DESC"}), L({""}));
  TKRVIndexDef plain;
  MakeDef(plain, "BY_KEY", "KEY");
  M().AddIndex(&FCursor, plain);
  // Starts as true, so the first check proves that a refresh with nothing to do clears the flag.
  bool rebuilt = true;

  Insert(2);  // through the manager: both counts move together
  M().RefreshTemporaryIndexes(FCursor, rebuilt);
  EXPECT_FALSE(rebuilt);

  Store(3);  // a change the index did not see (another session's)
  int buildsBefore = gStore.Builds;
  M().RefreshTemporaryIndexes(FCursor, rebuilt);
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(gStore.Builds, buildsBefore + 1);  // only the temporary index
  EXPECT_EQ(Keys(id), (std::vector<int32_t>{1, 2, 3}));
  M().RefreshTemporaryIndexes(FCursor, rebuilt);
  EXPECT_FALSE(rebuilt);

  // The definition follows the rebuilt tree's new root: reopened after an
  // unload, the index still finds its keys.
  TKRVIndexDef* def = static_cast<TKRVIndexDef*>(M().IndexDefs().FindByObjectID(id));
  EXPECT_EQ(def->RootPageNo, M().GetIndex(id)->IndexDef()->RootPageNo);
  // Keys now opens a new object from the stored definition. With the root from before the rebuild,
  // Tree() would throw, because Drop erased that tree.
  M().UnloadIndex(id);
  EXPECT_EQ(Keys(id), (std::vector<int32_t>{1, 2, 3}));

  // A rebuild that fails after dropping the old tree: the error passes on
  // and the temporary index is gone rather than left without a tree; the
  // next refresh runs again and the index is made anew when asked for.
  Store(4);
  gStore.FailRebuild = true;
  EXPECT_EQ(RaisedCode([&] { M().RefreshTemporaryIndexes(FCursor, rebuilt); }), kDuplicateCode);
  gStore.FailRebuild = false;
  // BY_KEY is the one left.
  EXPECT_EQ(M().IndexDefs().GetCount(), 1);
  EXPECT_EQ(M().FindLoadedIndex(id), nullptr);
  EXPECT_EQ(RaisedCode([&] { M().GetIndex(id); }), 20018);
  Store(5);
  M().RefreshTemporaryIndexes(FCursor, rebuilt);
  EXPECT_FALSE(rebuilt);
  bool created = false;
  int32_t again = M().FindOrCreateIndex(FCursor, L({"KEY"}), L({"DESC"}), L({""}), created);
  EXPECT_TRUE(created);
  EXPECT_EQ(Keys(again), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // The refresh above found no temporary index; the one made since is
  // still rebuilt after a change it missed.
  Store(6);
  M().RefreshTemporaryIndexes(FCursor, rebuilt);
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(Keys(again), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
  // So is one that comes back with an assigned list after a refresh that
  // saw none.
  TKRVIndexDefs withTemporary;
  // Copied before the drop, so the copy still lists the temporary index while its tree is about to
  // go.
  withTemporary.Assign(M().IndexDefs());
  M().DropIndex(FCursor.Session->SessionID, again);
  M().RefreshTemporaryIndexes(FCursor, rebuilt);
  EXPECT_FALSE(rebuilt);
  // Brings back a definition whose root no longer has a tree. The rebuild copes, since dropping a
  // missing root does nothing and Build then makes a new tree with all the records.
  M().SetIndexDefs(withTemporary);
  Store(7);
  M().RefreshTemporaryIndexes(FCursor, rebuilt);
  EXPECT_TRUE(rebuilt);
  EXPECT_EQ(Keys(again), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(IndexManager, RecordChangesReachEveryIndex) {
  TKRVIndexDef a;
  MakeDef(a, "A", "KEY");
  TKRVIndexDef b;
  MakeDef(b, "B", "KEY");
  M().AddIndex(&FCursor, a);
  M().AddIndex(&FCursor, b);
  Insert(5);
  TKRVRecordID five = FCursor.RecordID;
  Insert(7);
  for (int32_t id : {a.ObjectID, b.ObjectID}) EXPECT_EQ(Keys(id), (std::vector<int32_t>{5, 7}));
  EXPECT_EQ(M().IndexDefs().GetIndexDef(0)->ChangeCount, 2);

  // Update 5 -> 9: the old key out, then the new one in; only the adding
  // pass counts as a change.
  FCursor.RecordID = five;
  // The buffer still holds key 7 from the last insert. The copy supplies the rest of the record,
  // and the next two lines set the old key to 5 and the new one to 9.
  std::memcpy(FOldBuffer, FBuffer, sizeof FBuffer);
  KRVPutI32LE(FOldBuffer + 1, 5);
  KRVPutI32LE(FBuffer + 1, 9);
  Records().UpdateRecord(3, FBuffer, five);
  M().UpdateRecordKeys(FCursor, true);
  EXPECT_EQ(M().IndexDefs().GetIndexDef(0)->ChangeCount, 2);
  M().UpdateRecordKeys(FCursor, false);
  EXPECT_EQ(M().IndexDefs().GetIndexDef(0)->ChangeCount, 3);
  for (int32_t id : {a.ObjectID, b.ObjectID}) EXPECT_EQ(Keys(id), (std::vector<int32_t>{7, 9}));

  // Delete re-reads the record first: the buffer's stale key does not
  // matter.
  KRVPutI32LE(FBuffer + 1, 12345);
  M().DeleteRecordKeys(FCursor);
  for (int32_t id : {a.ObjectID, b.ObjectID}) EXPECT_EQ(Keys(id), (std::vector<int32_t>{7}));
  // Two inserts, one update and one delete make 4.
  EXPECT_EQ(M().IndexDefs().GetIndexDef(1)->ChangeCount, 4);

  // A record that is gone: nothing happens.
  Records().DeleteRecord(3, five);
  // The record can't be read any more, so no index is asked to remove a key, which would raise an
  // error here, and the change count stays.
  M().DeleteRecordKeys(FCursor);
  EXPECT_EQ(M().IndexDefs().GetIndexDef(1)->ChangeCount, 4);
  EXPECT_EQ(Keys(a.ObjectID), (std::vector<int32_t>{7}));
}

TEST_F(IndexManager, InsertRecordKeysTakesTheRootOfTheIndexCopy) {
  TKRVIndexDef a;
  MakeDef(a, "A", "KEY");
  M().AddIndex(&FCursor, a);
  TKRVIndex* index = M().GetIndex(a.ObjectID);
  // Imitates a tree whose root moves during use: the same entries under page 777, with the open
  // index's own definition pointing there. The manager's stored definition still has the old root
  // until the insert copies the new one over.
  gStore.Trees[777] = gStore.Trees.at(index->IndexDef()->RootPageNo);
  index->IndexDef()->RootPageNo = 777;
  Insert(1);
  EXPECT_EQ(M().IndexDefs().GetIndexDef(0)->RootPageNo, 777);
}

TEST_F(IndexManager, GetRecordByIndexUsesGotoKeyOnlyWhenTheCurrentRecordIsGone) {
  TKRVIndexDef a;
  MakeDef(a, "A", "KEY");
  M().AddIndex(&FCursor, a);
  TKRVRecordID live = Store(1);
  // Reads are counted from here. Each of the first two calls below must add one: the check that
  // the current record still exists.
  const int readsBefore = Records().GetRecordCalls;

  TKRVGetRecordRequest request;
  request.Mode = grmNext;
  request.IndexID = a.ObjectID;
  request.RecordID = live;
  M().GetRecordByIndex(3, request, 11, nullptr);
  // No record has this ID, so the check fails and the manager has to search by key instead of
  // stepping on from the record.
  request.RecordID = {999, 0};
  M().GetRecordByIndex(3, request, 12, nullptr);
  EXPECT_EQ(gStore.Log, (std::vector<std::string>{"GetRecord 11", "GotoKey 12"}));
  EXPECT_EQ(Records().GetRecordCalls, readsBefore + 2);

  // From before the first record nothing is re-read.
  request.BeforeFirst = true;
  // The request still carries the missing ID, yet GetRecord is used: a position before the first
  // record doesn't depend on any current record.
  M().GetRecordByIndex(3, request, 13, nullptr);
  EXPECT_EQ(gStore.Log.back(), "GetRecord 13");
  EXPECT_EQ(Records().GetRecordCalls, readsBefore + 2);

  request.IndexID = 4242;
  EXPECT_EQ(RaisedCode([&] { M().GetRecordByIndex(3, request, 0, nullptr); }), 20018);
}

TEST_F(IndexManager, DropAndEmpty) {
  Store(1);
  Store(2);
  TKRVIndexDef a;
  MakeDef(a, "A", "KEY");
  TKRVIndexDef b;
  MakeDef(b, "B", "OTHER");
  M().AddIndex(&FCursor, a);
  M().AddIndex(&FCursor, b);
  int32_t rootA = M().IndexDefs().GetIndexDef(0)->RootPageNo;

  M().EmptyIndex(3, a.ObjectID);
  // Emptying leaves no open index object behind; the next use opens it again on the same root.
  EXPECT_EQ(M().LoadedIndexCount(), 0);
  EXPECT_TRUE(Keys(a.ObjectID).empty());
  EXPECT_EQ(M().IndexDefs().GetIndexDef(0)->RootPageNo, rootA);  // the root stays

  // The other index keeps both entries, so EmptyIndex touched just the one it was given.
  EXPECT_EQ(Keys(b.ObjectID).size(), 2u);
  M().EmptyAllIndexes(3);
  EXPECT_TRUE(Keys(b.ObjectID).empty());

  M().DropIndex(3, a.ObjectID);
  // The stored tree must go along with the definition.
  EXPECT_EQ(gStore.Trees.count(rootA), 0u);
  ASSERT_EQ(M().IndexDefs().GetCount(), 1);
  EXPECT_EQ(M().IndexDefs().GetIndexDef(0)->Name, "B");
  EXPECT_EQ(RaisedCode([&] { M().DropIndex(3, a.ObjectID); }), 20018);
}

TEST_F(IndexManager, RenameFieldInIndexesIgnoresLetterCase) {
  TKRVIndexDefs defs;
  TKRVIndexDef* d = defs.AddIndexDef();
  d->Name = "I";
  d->ObjectID = 1;
  // Two columns differ from the searched name in case alone, with another between them, so the
  // rename must go on past its first match.
  d->SetColumns(L({"Amount", "OTHER", "amount"}), L({"", "", ""}), L({"", "", ""}));
  TKRVIndexDef* e = defs.AddIndexDef();
  e->Name = "J";
  e->ObjectID = 2;
  e->SetColumns(L({"AMOUNT"}), L({""}), L({""}));
  M().SetIndexDefs(defs);

  M().RenameFieldInIndexes("aMoUnT", "Total");
  const TKRVIndexDef* i = M().IndexDefs().GetIndexDef(0);
  EXPECT_EQ(i->GetColumn(0)->FieldName, "Total");
  EXPECT_EQ(i->GetColumn(1)->FieldName, "OTHER");
  EXPECT_EQ(i->GetColumn(2)->FieldName, "Total");
  EXPECT_EQ(M().IndexDefs().GetIndexDef(1)->GetColumn(0)->FieldName, "Total");
}

// Runs without the fixture, since it needs the registrations empty. It saves them itself and puts
// them back at the end; the EXPECT checks don't leave the function on failure, so that point is
// still reached.
TEST(IndexManagerHooks, MissingRegistrationsRaise) {
  TKRVIndexClassFactory previousFactory = KRVRegisterIndexClass(nullptr);
  TKRVLocalCursorHooks previousHooks = KRVRegisterLocalCursorHooks({});
  TFakeDatabaseData database;
  auto* table = new krvtest::TFakeTableData(&database);
  database.AddTableData(table);
  TKRVBaseIndexManager manager(table, nullptr);
  TKRVIndexDefs defs;
  // With the definition present the lookup by ID succeeds, so the error comes from the missing
  // factory (30339) and not from an unknown index (20018).
  defs.AddIndexDef()->ObjectID = 1;
  manager.SetIndexDefs(defs);

  EXPECT_EQ(RaisedCode([&] { manager.GetIndex(1); }), 30339);
  EXPECT_EQ(RaisedCode([&] { KRVCreateLocalCursor(); }), 30339);
  TFakeCursor cursor;
  EXPECT_EQ(RaisedCode([&] { KRVAttachLocalCursor(cursor, table); }), 30339);

  KRVRegisterIndexClass(previousFactory);
  KRVRegisterLocalCursorHooks(previousHooks);
}

// One combination of index flags and the constraint expected from it.
struct ConstraintCase {
  bool Primary;
  bool Unique;
  const char* Name;  // nullptr: no constraint
  uint8_t Type;
};
// Primary decides before Unique, as the first row shows. The expected name is built from the kind
// and the column names joined by dollar signs, not from the index's name.
const ConstraintCase kConstraintCases[] = {
    {true, true, "C_PK$ID$Line", kKRVConstraintPrimary},
    {true, false, "C_PK$ID$Line", kKRVConstraintPrimary},
    {false, true, "C_Unique$ID$Line", kKRVConstraintUnique},
    {false, false, nullptr, 0},
};

TEST(IndexDefToUniqueConstraint, MakesThePrimaryOrUniqueConstraintOfAnIndex) {
  for (const ConstraintCase& c : kConstraintCases) {
    TKRVIndexDef def;
    def.Name = "PK_CLAIMS";
    def.ObjectID = 42;
    def.Primary = c.Primary;
    def.Unique = c.Unique;
    def.SetColumns(L({"ID", "Line"}), L({"", "DESC"}), L({"", ""}));
    TKRVConstraintDefs constraints;
    // An entry already in the list shows that the new constraint is appended at position 1, and
    // that an index with neither flag adds nothing.
    constraints.AddNotNull()->Name = "earlier";

    TKRVConstraintDefUnique* made = IndexDefToUniqueConstraint(def, constraints);
    if (!c.Name) {
      EXPECT_EQ(made, nullptr);
      EXPECT_EQ(constraints.GetCount(), 1);
      continue;
    }
    ASSERT_NE(made, nullptr) << c.Name;
    EXPECT_EQ(constraints.GetCount(), 2);
    EXPECT_EQ(constraints.GetConstraintDef(1), made);
    EXPECT_EQ(made->ConstraintType, c.Type);
    EXPECT_EQ(made->Name, c.Name);
    // The constraint refers back to its index by both name and object ID.
    EXPECT_EQ(made->TargetName, "PK_CLAIMS");
    EXPECT_EQ(made->TargetID, 42);
    ASSERT_EQ(made->Columns.size(), 2u);
    EXPECT_EQ(made->Columns[0].FieldName, "ID");
    EXPECT_EQ(made->Columns[1].FieldName, "Line");
  }
}

}  // namespace
