// The B-tree record index: the one implementation of the abstract index.
// Every index of a table (primary, unique or plain, each column ascending or
// descending, case-sensitive or not) is one B-tree on TableIndex pages whose
// leaf entries are {stored key of a record, record id of that record}. Keys
// and key paths are KRVBTreeKeys.h and KRVKeyPath.h, the page layout
// KRVBTreePage.h and the tree algorithms KRVBTreeControllers.h.
//
// The tree's root page number is the index definition's RootPageNo (-1: no
// tree); it never changes while the tree lives. Pages come from the page
// manager the index manager gives this index, under the caller's session.
// Every page loaded is released and every key buffer freed on every path.
//
// No lock of its own: callers serialise all work on one index under the
// table lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/KRVKeyPath.h"
#include "engine/foundation/KRVScanConditions.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVPage.h"

class TKRVBTreePage;
class TKRVPage;
class TKRVRecordKeyRef;

// The state of one key-range scan (SearchKey).
class TKRVIndexScanPosition {
 public:
  bool Forward = true;   // the scan's direction, set on its first step
  bool Started = false;  // a first step was made
  // Resuming lands on the first entry of the range itself, which has no
  // entry before it to step from: the next step does not move.
  bool HoldStep = false;
  // Where a resumed scan starts (see TKRVStand): after a record gone
  // meanwhile, from the entry that follows its place; where another record
  // took that place, perhaps under the same key, never from an entry found
  // at its record id (that record's own, which may follow the place).
  TKRVStand From;
  std::unique_ptr<TKRVKeyPath> EndPath;  // last entry in range; none: no end
  TKRVKeyPath CurrentPath;
  // The leaf CurrentPath stands on, kept from step to step.
  TKRVIndexLeafCopy Leaf;
};

// True (the default): under several users a walk keeps a copy of its leaf's
// record ids, as under one user, while the table's pages are trusted (a
// read lock period with its stamp checked against the file, and the same
// stamp since), instead of loading the leaf for every step. Tests clear it
// to compare with the loads.
extern bool gKRVLeafCopyUnderSeveralUsers;

class TKRVBTreeRecordIndex : public TKRVIndex {
 public:
  explicit TKRVBTreeRecordIndex(TKRVBaseIndexManager* indexManager);
  ~TKRVBTreeRecordIndex() override;

  void Build(TKRVCursor* cursor, TKRVIndexDef& indexDef) override;
  void Drop(int32_t sessionId) override;
  void Empty(int32_t sessionId) override;
  void Open(const TKRVIndexDef& indexDef) override;
  void Rebuild(TKRVCursor& cursor) override;
  void GetRecord(int32_t sessionId, TKRVGetRecordRequest& request, TKRVIndexPositionCache* positionCache,
                 int32_t changeCount) override;
  void GetRecordFromKeptPlace(int32_t sessionId, TKRVGetRecordRequest& request, TKRVIndexPositionCache& positionCache,
                              int32_t changeCount) override;
  void GotoKey(int32_t sessionId, TKRVGetRecordRequest& request, TKRVIndexPositionCache* positionCache,
               int32_t changeCount) override;
  TKRVKeyPath* CreateKeyPath() override;
  void FreeKeyPath(TKRVKeyPath*& path) override;
  bool FindRecordKey(int32_t sessionId, const TKRVRecordID& recordId, const uint8_t* record,
                     TKRVKeyPath* path) override;
  int32_t ComparePaths(const TKRVKeyPath* pathA, const TKRVKeyPath* pathB) override;
  int64_t GetRecNo(int32_t sessionId, const TKRVRecordID& recordId, const uint8_t* record) override;
  void GetRecordByRecNo(int32_t sessionId, TKRVRecordID& recordId, int64_t recNo) override;
  void ScanIntoBitmap(int32_t sessionId, TKRVRecordBitmap* bitmap, int32_t keyFieldCount) override;
  TKRVIndexScanPosition* CreatePosition() override;
  void FreePosition(TKRVIndexScanPosition* position) override;
  bool SearchKey(int32_t sessionId, bool restart, bool forward, const TKRVScanSearchCondition* startCondition,
                 const TKRVScanSearchCondition* endCondition, const uint8_t* record, TKRVRecordID& recordId,
                 TKRVIndexScanPosition* position) override;
  // A whole key sought in a unique index has at most one entry: one descent
  // finds it, without a scan position. Any other condition as the base.
  bool FirstInRange(int32_t sessionId, bool forward, const TKRVScanSearchCondition& condition,
                    TKRVRecordID& recordId) override;
  // The ids from the leaf loaded once (or from the scan's copy of it), the
  // end bound worked out once for the leaf; none in multi-user mode, where
  // each step loads its leaf, nor with gKRVRangeIdsByLeaf off.
  int32_t NextRecordIdsOnLeaf(int32_t sessionId, const TKRVScanSearchCondition* startCondition,
                              TKRVIndexScanPosition* position, TKRVRecordID* ids, int32_t room) override;
  int32_t CompareRecordKeys(const uint8_t* recordA, const uint8_t* recordB, int32_t keyFieldCount) override;
  int32_t CompareConditionBounds(const TKRVScanSearchCondition& conditionA,
                                 const TKRVScanSearchCondition& conditionB) override;
  int64_t CountRange(int32_t sessionId, const TKRVScanSearchCondition* conditionA,
                     const TKRVScanSearchCondition* conditionB, int64_t recordCount) override;
  bool CanInsertKey(int32_t sessionId, const uint8_t* record) override;
  bool CanUpdateKey(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord) override;
  void InsertKey(TKRVCursor& cursor) override;
  void DeleteKey(TKRVCursor& cursor) override;
  void UpdateKey(TKRVCursor& cursor, bool removeOld) override;
  int32_t GetEntriesPerPage() override;
  int32_t GetEntrySize() override;
  void GetRecordIdByPath(int32_t sessionId, const TKRVKeyPath* path, TKRVRecordID& recordId) override;

  // Tree walks on a path: the first or last entry, one entry on (or back)
  // along the level links; false at the ends.
  bool GotoFirst(int32_t sessionId, TKRVKeyPath& path);
  bool GotoLast(int32_t sessionId, TKRVKeyPath& path);
  bool GotoNext(int32_t sessionId, TKRVKeyPath& path);
  bool GotoPrior(int32_t sessionId, TKRVKeyPath& path);
  bool Move(int32_t sessionId, bool fromEnd, bool forward, TKRVKeyPath& path);
  // The record id of the path's leaf entry; 20068 on an empty path.
  void GetRecordIdAtPath(int32_t sessionId, const TKRVKeyPath& path, TKRVRecordID& recordId);
  // Checks the whole tree (20028-20034, 20194).
  void CheckIntegrity(int32_t sessionId);

  TKRVRecordKeyRef* KeyRef() const { return FKeyRef.get(); }

 private:
  int32_t RootPageNo() const { return FIndexDef ? FIndexDef->RootPageNo : -1; }
  TKRVPageManager* IndexPageManager() const { return FIndexManager->GetIndexPageManager(*this); }
  TKRVBTreePage* LoadIndexPage(int32_t sessionId, int32_t pageNo);
  TKRVBTreePage* NewRootPage(int32_t sessionId);
  void CreateKeyRef();
  int32_t IndexID() const { return FIndexDef ? FIndexDef->ObjectID : -1; }
  // GetRecord from the place the cache kept for the request's record (the
  // caller has checked it holds): one entry on along the path, the record
  // there read. A step within the leaf moves the leaf's entry number only,
  // as GotoNext / GotoPrior do there; any other takes them.
  static void PassEnd(TKRVGetRecordRequest& request, bool forward);
  void StepFromKeptPlace(int32_t sessionId, TKRVGetRecordRequest& request, TKRVIndexPositionCache& positionCache,
                         int32_t changeCount, bool forward);
  // Step 3 of GetRecord and GotoKey: the record at `path` into the request.
  // `walking`: a step on from the position the cache kept; `path` may be
  // the cache's own Path, moved on in place.
  void TakeRecordAt(int32_t sessionId, TKRVGetRecordRequest& request, const TKRVKeyPath& path,
                    TKRVIndexPositionCache* positionCache, int32_t changeCount, bool walking);
  // TakeRecordAt's end, the record id in the request: the record read
  // through the record manager (mode current) and the place kept.
  void ReadRecordAt(int32_t sessionId, TKRVGetRecordRequest& request, const TKRVKeyPath& path,
                    TKRVIndexPositionCache* positionCache, int32_t changeCount);
  // A walk reading ids from `leaf`'s copy (current, the walk on entry
  // `entryNo` of its leaf) hints the table's record manager at the
  // kPrefetchBatch records it reads from kPrefetchDistance steps on, so
  // their bytes arrive while the steps between run (records read in index
  // order lie on pages in no order, each read otherwise waiting for memory).
  static constexpr int32_t kPrefetchDistance = 8;
  static constexpr int32_t kPrefetchBatch = 4;
  void PrefetchAhead(int32_t entryNo, const TKRVIndexLeafCopy& leaf, bool forward);
  // A walk reading ids from `leaf`'s copy that comes, on entry `entryNo`,
  // to a record on another page than the entry before it: the table's
  // record manager is handed the ids of up to kReadAheadIds entries from
  // there on (TKRVBaseRecordManager::ReadAheadRecords). Inline: every step
  // along a leaf asks it.
  static constexpr int32_t kReadAheadIds = 512;
  void ReadAheadAt(int32_t sessionId, int32_t entryNo, const TKRVIndexLeafCopy& leaf, bool forward) {
    const int32_t before = forward ? entryNo - 1 : entryNo + 1;
    const uint8_t* ids = leaf.Values.data();
    constexpr size_t kSize = TKRVRecordID::kSize;
    if (before >= 0 && before < leaf.EntryCount &&
        TKRVRecordID::Load(ids + static_cast<size_t>(before) * kSize).PageNo ==
            TKRVRecordID::Load(ids + static_cast<size_t>(entryNo) * kSize).PageNo)
      return;
    ReadAheadFrom(sessionId, entryNo, leaf, forward);
  }
  void ReadAheadFrom(int32_t sessionId, int32_t entryNo, const TKRVIndexLeafCopy& leaf, bool forward);
  // The record id at `path`: from `leaf`'s copy while the page manager's
  // content stamp says no page can have changed since it was taken, else
  // from the page. A `walking` step (one on from the last) counts towards
  // the quiet steps after which the page's record ids are copied into
  // `leaf`; any other load starts the count again.
  void RecordIdAt(int32_t sessionId, const TKRVKeyPath& path, TKRVIndexLeafCopy& leaf, bool walking,
                  TKRVRecordID& recordId) {
    if (!RecordIdFromCopy(sessionId, path, leaf, recordId)) RecordIdFromLeaf(sessionId, path, leaf, walking, recordId);
  }
  // RecordIdAt's answer from `leaf`'s copy when its mark is current (inline:
  // every step along a leaf asks it); false, nothing changed, when not.
  bool RecordIdFromCopy(int32_t sessionId, const TKRVKeyPath& path, const TKRVIndexLeafCopy& leaf,
                        TKRVRecordID& recordId) const {
    if (path.LevelCount <= 0) return false;
    const TKRVKeyPath::TItem& at = path.Items[static_cast<size_t>(path.LevelCount - 1)];
    if (leaf.PageNo != at.PageNo || at.EntryNo < 0 || at.EntryNo >= leaf.EntryCount || leaf.SessionID != sessionId)
      return false;
    const TKRVPageManager* pages = IndexPageManager();
    if (!pages || leaf.Source != pages->Serial() || leaf.Stamp != pages->ContentStamp() || leaf.IndexID != IndexID())
      return false;
    // Another process's commits show only through the revalidation of a
    // page load: under several users a copy holds only while the table's
    // page trust is what it was at the copy.
    if (pages->MultiUser() &&
        (!gKRVLeafCopyUnderSeveralUsers || leaf.Trust == 0 || leaf.Trust != TableTrust(sessionId)))
      return false;
    recordId = TKRVRecordID::Load(leaf.Values.data() + static_cast<size_t>(at.EntryNo) * TKRVRecordID::kSize);
    return true;
  }
  // The table's page trust under several users (0: no copy holds).
  uint64_t TableTrust(int32_t sessionId) const;
  // RecordIdAt's answer from the leaf page, its copy taken afresh.
  void RecordIdFromLeaf(int32_t sessionId, const TKRVKeyPath& path, TKRVIndexLeafCopy& leaf, bool walking,
                        TKRVRecordID& recordId);
  // Searches the root for `condition` on the key of `record` over
  // `keyFieldCount` columns (partial lengths from `record` when `partial`).
  // `foundId` (or nullptr) takes the record id of the entry found.
  bool SearchCondition(int32_t sessionId, const uint8_t* record, int32_t keyFieldCount, bool partial,
                       int32_t condition, bool firstMatch, TKRVKeyPath& path, TKRVRecordID* foundId = nullptr);
  // Whether the leaf entry at `path` meets `condition`, its key compared
  // partially (first characters of its text columns).
  bool EntryMeets(int32_t sessionId, const TKRVScanSearchCondition& condition, const TKRVKeyPath& path);
  bool StartScan(int32_t sessionId, bool restart, bool forward, const TKRVScanSearchCondition* startCondition,
                 const uint8_t* record, const TKRVRecordID& recordId, TKRVIndexScanPosition& position);
  bool SetEndBound(int32_t sessionId, bool forward, const TKRVScanSearchCondition* startCondition,
                   const TKRVScanSearchCondition* endCondition, TKRVIndexScanPosition& position);
  // The entry that follows (or precedes) the place of a record no longer in
  // the index, by its key (from `record`) and record id; false when there
  // is none. Where `from` says another record took that place in the file,
  // an entry at that very key and record id is that record's, the
  // neighbour both ways; else it is the record's own, and passed.
  bool EntryBesidePlace(int32_t sessionId, bool forward, const TKRVStand& from, const uint8_t* record,
                        const TKRVRecordID& recordId, TKRVKeyPath& path);
  void ChangeKey(int32_t sessionId, const uint8_t* record, const TKRVRecordID& recordId, bool insert,
                 int32_t notFoundCode);

  // Build's work once the root exists, over every record of `reader`: the
  // keys sorted in memory and laid into pages level by level, or put in
  // one by one through the tree's insert. FillSorted answers false, having
  // written nothing, when the keys outgrow gKRVBulkIndexBuildLimit.
  bool FillSorted(int32_t sessionId, TKRVCursor& reader);
  void FillByInserts(int32_t sessionId, TKRVCursor& reader);
  // Lays `count` sorted entries (each a stored key followed by its record
  // id) into the empty tree: the root leaf when they fit, else leaves filled
  // evenly and node levels over them, the top one in the root.
  void LayEntries(int32_t sessionId, const uint8_t* const* entries, size_t count);

  // The unique check of a record insert inside an insert span (see
  // KRVKeyInsertScope.h) for whole keys in single-user files: walks to the
  // leaf where the key goes, answers whether the key is there and keeps
  // that leaf for the key's insert. False where that walk cannot tell; the
  // search for an equal key answers then.
  bool CheckUniqueInPlace(int32_t sessionId, const uint8_t* record, bool& duplicate);
  // Every change of the tree through this object, and every change of
  // what the object is an index of, first drops the kept place.
  void TreeChanging() {
    ++FTreeChanges;
    FHint.Scope = 0;
  }

  // A key removal walked from the root through node pages kept as copies
  // from the removals before it (see TKeptNodes); the leaf is loaded and
  // changed as by DeleteKey. True when the entry was removed.
  bool RemoveThroughKeptNodes(TKRVPageManager& pages, int32_t sessionId, const uint8_t* key, const uint8_t* id);
  void ForgetKeptNodes() {
    FKeptNodes.Count = 0;
    FKeptNodes.Home.fill(0);
  }

  std::unique_ptr<TKRVRecordKeyRef> FKeyRef;
  // ReadAheadFrom's ids of a backward walk, in the order it reads them.
  std::vector<uint8_t> FReadAheadIds;
  // Copies of the node pages (root and inner levels) the last key removals
  // walked through, for the next removals' walks: rows leave in record
  // order, so their keys are scattered over the tree and every removal
  // passes the same few nodes. A node changes only where the tree splits
  // or merges, and every split adds a page and every merge gives one up,
  // which moves the page manager's layout stamp; so the copies are trusted
  // while that stamp, the session, the root and the page manager stay as
  // they were when they were taken, in single-user mode only. Each copy
  // holds the page's header and entries, not the free room behind them.
  struct TKeptNode {
    int32_t PageNo = -1;
    std::vector<uint8_t> Bytes;
    // A page object over Bytes, which no list of the page manager holds.
    std::unique_ptr<TKRVPage> Copy;
    // The entries' layout, read once when the copy is taken.
    const uint8_t* Entries = nullptr;
    int32_t EntryCount = 0;
    int32_t EntrySize = 0;
    int32_t KeySize = 0;
  };
  static constexpr int32_t kMaxKeptNodes = 32;
  static constexpr int32_t kKeptNodeHomes = 256;
  struct TKeptNodes {
    TKRVLayoutMark Mark;
    int32_t RootPageNo = -1;
    int32_t Count = 0;  // the first Count of Nodes are current
    std::vector<TKeptNode> Nodes;
    // By page number modulo kKeptNodeHomes: 1 + the slot of the node kept
    // last with that remainder, 0 for none; the slots are searched in turn
    // when it holds another page.
    std::array<uint8_t, kKeptNodeHomes> Home{};
  };
  // The current copy of the node `pageNo`; nullptr when none is kept.
  TKeptNode* FindKeptNode(int32_t pageNo);
  TKeptNodes FKeptNodes;
  // Where the last unique check found its key's place, for the insert of
  // that key in the same span, by the same session, the tree unchanged.
  struct TInsertHint {
    uint64_t Scope = 0;  // the span; 0: nothing kept
    int32_t SessionId = 0;
    int32_t LeafPageNo = -1;
    uint64_t TreeChanges = 0;
    std::vector<uint8_t> Key;  // the stored key checked
  };
  TInsertHint FHint;
  uint64_t FTreeChanges = 0;
};

// Whether Build sorts the keys in memory and writes the tree bottom-up
// (true, the default) instead of inserting them one by one. Both give the
// same entries in the same order; the flag is for comparing the two.
extern bool gKRVBulkIndexBuild;
// The most bytes of keys a sorted build holds in memory; a table with more
// is indexed by inserts.
extern int64_t gKRVBulkIndexBuildLimit;
// Whether the insert of a record puts a unique key where the key's check
// found its place (true, the default) instead of searching the tree again.
// Both give the same tree and the same answers; the flag is for comparing
// the two.
extern bool gKRVKeyPlaceFromCheck;
// Whether a key removal walks through the node copies kept from the
// removals before it (true, the default) instead of loading every node
// from the root down. Both remove the same entry the same way; the flag is
// for comparing the two.
extern bool gKRVKeepRemoveNodes;

// Whether a range scan may take the record ids of its steps along a leaf
// together (NextRecordIdsOnLeaf, true, the default) instead of one
// SearchKey per entry. Both give the same ids in the same order; the flag
// is for comparing the two.
extern bool gKRVRangeIdsByLeaf;

// Whether a step in index order from a cursor's kept place moves along the
// leaf in place and keeps the place by its stamp alone (true, the default)
// instead of through GotoNext / GotoPrior and a full store of the place.
// Both give the same records in the same order; the flag is for comparing
// the two.
extern bool gKRVIndexStepInPlace;

// Whether a step in index order whose record id comes from the leaf's copy
// hints the record manager at the record a few steps on (true, the
// default). A hint reads and changes nothing; the flag is for comparing
// the two.
extern bool gKRVIndexWalkPrefetch;

// Whether a step from a kept place to the next entry of the leaf whose ids
// the walk holds a copy of is taken in GetRecordFromKeptPlace's own frame
// (true, the default) instead of through StepFromKeptPlace and
// TakeRecordAt. Both give the same records in the same order; the flag is
// for comparing the two.
extern bool gKRVIndexStepInOneFrame;

// Makes the B-tree record index the index class of every index manager;
// returns the class in place before.
TKRVIndexClassFactory KRVRegisterBTreeRecordIndex();

// Start and stop work of the storage engine's module (the page module of
// the engine start): at start the B-tree record index becomes the index
// class unless one is registered already; at stop it is withdrawn again
// when it is still the one registered.
void KRVStartStorageModule();
void KRVStopStorageModule();
