// The indexes of one table: the abstract index (TKRVIndex), whose B-tree
// record index implements every operation, and the table's index manager
// (TKRVBaseIndexManager), which holds the index definitions, opens index
// objects on demand, creates, builds, empties and drops indexes, keeps the
// temporary indexes of sessions in step with the table, and carries every
// record change into all indexes.
//
// Neither class locks anything: the table data serialises its users through
// its database object's critical section, which the caller holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVMetaData.h"

class TStream;
class TKRVPageManager;
class TKRVTableData;
class TKRVBaseIndexManager;
struct TKRVGetRecordRequest;
class TKRVRecordBitmap;         // a cursor's record bitmap (record bitmap unit)
class TKRVIndexScanPosition;    // the state of one SearchKey range scan

// An index of a table, as the rest of the engine sees it. The index
// manager makes the objects (through the registered index class) and owns
// them; an object holds a private copy of its definition from Build or Open
// on. "session" is the session id under whose page view the index is read
// or changed.
class TKRVIndex {
 public:
  explicit TKRVIndex(TKRVBaseIndexManager* indexManager) : FIndexManager(indexManager) {}
  TKRVIndex(const TKRVIndex&) = delete;
  TKRVIndex& operator=(const TKRVIndex&) = delete;
  virtual ~TKRVIndex() = default;

  // Creates the index's storage, writes its RootPageNo into `indexDef` and
  // into the private copy, and inserts the key of every record the cursor's
  // session sees; without a cursor the index is made empty under the system
  // session. The base code only makes the private copy a copy of `indexDef`
  // (unless it is that object).
  virtual void Build(TKRVCursor* cursor, TKRVIndexDef& indexDef);
  // Frees every page of the index.
  virtual void Drop(int32_t sessionId) = 0;
  // Removes every key; the root stays.
  virtual void Empty(int32_t sessionId) = 0;
  // Attaches to an existing index; touches no page. The base code keeps a
  // private copy of `indexDef`.
  virtual void Open(const TKRVIndexDef& indexDef);
  // Drop, then Build for the cursor's session.
  virtual void Rebuild(TKRVCursor& cursor) = 0;
  // First, last, next or prior record in key order into the request; the
  // cache is trusted and refreshed while `changeCount` still matches.
  virtual void GetRecord(int32_t sessionId, TKRVGetRecordRequest& request, TKRVIndexPositionCache* positionCache,
                         int32_t changeCount) = 0;
  // GetRecord for a request whose record the cache's place is kept for
  // (the caller has found the cache valid for this index, that record and
  // `changeCount`; the request is neither before the first nor after the
  // last record). The base takes GetRecord's way.
  virtual void GetRecordFromKeptPlace(int32_t sessionId, TKRVGetRecordRequest& request,
                                      TKRVIndexPositionCache& positionCache, int32_t changeCount) {
    GetRecord(sessionId, request, &positionCache, changeCount);
  }
  // As GetRecord, positioned by the request record's key because the record
  // itself is gone (where the request's stand says another record took its
  // place, that record is its neighbour where it has the same key).
  virtual void GotoKey(int32_t sessionId, TKRVGetRecordRequest& request, TKRVIndexPositionCache* positionCache,
                       int32_t changeCount) = 0;
  virtual TKRVKeyPath* CreateKeyPath() = 0;
  // Frees the path and sets the reference to nullptr.
  virtual void FreeKeyPath(TKRVKeyPath*& path) = 0;
  // True when the entry of exactly this record (key and record id) is
  // found; `path` then leads to it.
  virtual bool FindRecordKey(int32_t sessionId, const TKRVRecordID& recordId, const uint8_t* record,
                             TKRVKeyPath* path) = 0;
  // Negative, 0 or positive by position in key order.
  virtual int32_t ComparePaths(const TKRVKeyPath* pathA, const TKRVKeyPath* pathB) = 0;
  // 1-based position of the record in key order.
  virtual int64_t GetRecNo(int32_t sessionId, const TKRVRecordID& recordId, const uint8_t* record) = 0;
  virtual void GetRecordByRecNo(int32_t sessionId, TKRVRecordID& recordId, int64_t recNo) = 0;
  // For a bitmap numbered by key positions: clears the bit of every entry
  // whose first `keyFieldCount` columns equal those of the last kept entry.
  virtual void ScanIntoBitmap(int32_t sessionId, TKRVRecordBitmap* bitmap, int32_t keyFieldCount) = 0;
  virtual TKRVIndexScanPosition* CreatePosition() = 0;
  virtual void FreePosition(TKRVIndexScanPosition* position) = 0;
  // One step of a range scan: true with `recordId` while the key satisfies
  // both conditions; `endCondition` may be nullptr (the range then ends with
  // the last key satisfying the start condition).
  virtual bool SearchKey(int32_t sessionId, bool restart, bool forward, const TKRVScanSearchCondition* startCondition,
                         const TKRVScanSearchCondition* endCondition, const uint8_t* record, TKRVRecordID& recordId,
                         TKRVIndexScanPosition* position) = 0;
  // The steps of a range scan that follow its last one (SearchKey) along
  // the leaf it stands on, taken together: the record ids of up to `room`
  // entries after it (before it, scanning backwards), none past the end of
  // the range, the position moved onto the last one given. Only for a scan
  // whose start condition is a whole key (every entry in range then meets
  // it); answers how many ids it gave, 0 when it gives none and SearchKey
  // must take the next step. The base code gives none.
  virtual int32_t NextRecordIdsOnLeaf(int32_t sessionId, const TKRVScanSearchCondition* startCondition,
                                      TKRVIndexScanPosition* position, TKRVRecordID* ids, int32_t room);
  // The first step of a range scan that starts afresh with `condition` and
  // has no end condition: true with `recordId` when an entry is in range.
  // The base code steps a scan position of its own once.
  virtual bool FirstInRange(int32_t sessionId, bool forward, const TKRVScanSearchCondition& condition,
                            TKRVRecordID& recordId);
  // Keys built from two memory records over their first `keyFieldCount`
  // columns: negative, 0 or positive.
  virtual int32_t CompareRecordKeys(const uint8_t* recordA, const uint8_t* recordB, int32_t keyFieldCount) = 0;
  // Negative when A is a lower bound (operator 3 or 5), positive when it is
  // an upper bound (2 or 4), else 0; only A's operator counts.
  virtual int32_t CompareConditionBounds(const TKRVScanSearchCondition& conditionA,
                                         const TKRVScanSearchCondition& conditionB) = 0;
  // Estimate of the keys satisfying both conditions; 0 when a bound is not
  // found.
  virtual int64_t CountRange(int32_t sessionId, const TKRVScanSearchCondition* conditionA,
                             const TKRVScanSearchCondition* conditionB, int64_t recordCount) = 0;
  // A unique or primary index: true when the key is not present yet; any
  // other index: true.
  virtual bool CanInsertKey(int32_t sessionId, const uint8_t* record) = 0;
  // True when the key is unchanged over all columns, else CanInsertKey for
  // the new record.
  virtual bool CanUpdateKey(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord) = 0;
  // Adds the key of the cursor's record buffer with the cursor's record id.
  virtual void InsertKey(TKRVCursor& cursor) = 0;
  // Removes the key of the cursor's current record.
  virtual void DeleteKey(TKRVCursor& cursor) = 0;
  // removeOld: removes the key of the cursor's old record buffer; else adds
  // the key of its record buffer; both with the cursor's record id.
  virtual void UpdateKey(TKRVCursor& cursor, bool removeOld) = 0;
  // Entries a page of this index holds: the base of key-position numbers.
  virtual int32_t GetEntriesPerPage() = 0;
  // Bytes of one leaf entry (stored key + value): the unit of the table's
  // scan cost estimate. Base: 0 (an index without a stored form).
  virtual int32_t GetEntrySize() { return 0; }
  virtual void GetRecordIdByPath(int32_t sessionId, const TKRVKeyPath* path, TKRVRecordID& recordId) = 0;

  // The private copy; nullptr until Build or Open.
  TKRVIndexDef* IndexDef() const { return FIndexDef.get(); }
  TKRVBaseIndexManager* IndexManager() const { return FIndexManager; }

 protected:
  std::unique_ptr<TKRVIndexDef> FIndexDef;
  TKRVBaseIndexManager* FIndexManager;  // not owned
};

// How the index manager makes an index object: the B-tree record index
// registers its class here; tests register a fake. Returns the factory in
// place before (nullptr when none).
using TKRVIndexClassFactory = std::unique_ptr<TKRVIndex> (*)(TKRVBaseIndexManager* indexManager);

// Whether a step in index order from a cursor's kept place asks the record
// manager only whether its record is still there (KnownWhetherRecordExists,
// true, the default) before reading it through GetRecord, mode current,
// without a buffer. Both give the same answer; the flag is for comparing
// the two.
extern bool gKRVStepAsksWhetherRecordExists;
TKRVIndexClassFactory KRVRegisterIndexClass(TKRVIndexClassFactory factory);

// The indexes of one table. Made by the engine when it opens or creates
// the table and freed with the table data.
//
// The table data must have its record manager before any operation that
// reads the record manager's change count or records (temporary indexes,
// DeleteRecordKeys, GetRecordByIndex). Cursors passed in must have a
// session.
class TKRVBaseIndexManager {
 public:
  // Empty definitions, no open index; the page manager is the table's.
  // `temporaryPageManager` (not owned) holds the temporary indexes' pages.
  TKRVBaseIndexManager(TKRVTableData* tableData, TKRVPageManager* temporaryPageManager);
  TKRVBaseIndexManager(const TKRVBaseIndexManager&) = delete;
  TKRVBaseIndexManager& operator=(const TKRVBaseIndexManager&) = delete;
  // Unloads every open index (their pages are untouched).
  virtual ~TKRVBaseIndexManager();

  // The definitions from / into the table's metadata; temporary indexes are
  // never written.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;
  // The definitions become copies of `defs` (10424 for a duplicate name).
  virtual void SetIndexDefs(const TKRVIndexDefs& defs);

  // The temporary page manager for a temporary index, else the table's.
  // Inline: every step of a walk in index order asks it.
  TKRVPageManager* GetIndexPageManager(const TKRVIndex& index) const {
    const TKRVIndexDef* def = index.IndexDef();
    return def && def->Temporary ? FTemporaryPageManager : FPageManager;
  }
  // The open index of that object id, or nullptr.
  TKRVIndex* FindLoadedIndex(int32_t indexId) const;
  // The open index, opened first when needed; 20018 "Index not found" when
  // no definition has that object id.
  TKRVIndex* GetIndex(int32_t indexId);
  TKRVIndex* OpenIndex(int32_t indexId);
  // Frees the open index object of that id, if any.
  void UnloadIndex(int32_t indexId);
  // TKRVIndexDefs::FindIndex / IndexExists over the definitions; a kept
  // index of a table that keeps the stored TIMESTAMP order serves no list
  // naming a TIMESTAMP field.
  bool IndexExists(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                   const TKRVStringList& caseModes, int32_t sessionId, const TKRVFieldDefs* fieldDefs) const;
  int32_t FindIndex(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                    const TKRVStringList& caseModes, int32_t sessionId, const TKRVFieldDefs* fieldDefs) const;

  // `indexDef` gets a new object id from the database; a copy joins the
  // definitions and the index is built. Returns the object id. When the
  // build fails the definitions are as they were and the error passes on.
  int32_t AddIndex(TKRVCursor* cursor, TKRVIndexDef& indexDef);
  // Builds the index of `indexDef` with a fresh index object (freed again;
  // it opens on first use); the stored definition of that object id then
  // takes over `indexDef`'s values (its new root). A failed build deletes
  // that stored definition and passes the error on.
  void BuildIndex(TKRVCursor* cursor, TKRVIndexDef& indexDef);
  // BuildIndex for every definition in order (a table created with its
  // indexes).
  void BuildAllIndexes(TKRVCursor* cursor);
  // Drop, unload, delete the definition.
  void DropIndex(int32_t sessionId, int32_t indexId);
  // Empty, then unload.
  void EmptyIndex(int32_t sessionId, int32_t indexId);
  void EmptyAllIndexes(int32_t sessionId);
  // Every index column named `oldName` (letter case ignored) takes newName.
  void RenameFieldInIndexes(const std::string& oldName, const std::string& newName);

  // A new temporary index of the cursor's session over the named fields,
  // built at once; returns its object id. 10278 / 10279 when the lists'
  // lengths differ (nothing added).
  int32_t CreateTemporaryIndex(TKRVCursor& cursor, const TKRVStringList& fieldNames,
                               const TKRVStringList& directions, const TKRVStringList& caseModes);
  // An index serving the fields for the cursor's session, else a new
  // temporary one (`created` true).
  int32_t FindOrCreateIndex(TKRVCursor& cursor, const TKRVStringList& fieldNames, const TKRVStringList& directions,
                            const TKRVStringList& caseModes, bool& created);
  // Rebuilds every temporary index whose change count differs from the
  // record manager's; `rebuilt` tells whether any was. Does nothing while a
  // rebuild is running. A temporary index whose rebuild fails is removed
  // (unloaded, definition deleted) and the error passes on.
  void RefreshTemporaryIndexes(TKRVCursor& cursor, bool& rebuilt);

  // A read in the order of the request's index: GotoKey when the request's
  // current record no longer exists, else GetRecord (GetRecordFromKeptPlace
  // when the cache is valid for that record).
  void GetRecordByIndex(int32_t sessionId, TKRVGetRecordRequest& request, int32_t changeCount,
                        TKRVIndexPositionCache* positionCache);

  // The cursor's record change carried into every index; each adding pass
  // raises every definition's change count by one. UpdateRecordKeys runs
  // twice around an update: removeOld true, then false. DeleteRecordKeys
  // first re-reads the cursor's record (nothing happens when it is gone).
  // A pass that fails on one index first undoes what it did in the others
  // (and a failed adding pass of an update also puts the old keys back), so
  // that every index holds the record's keys as before the change; then the
  // error passes on.
  void InsertRecordKeys(TKRVCursor& cursor);
  void UpdateRecordKeys(TKRVCursor& cursor, bool removeOld);
  // Whether the caller's word (KRVKeysKeptByCaller) has every index keep
  // the keys of the cursor's record change: both passes of its update then
  // only count the change (CountKeptChange, what the adding pass does).
  bool KeepsEveryKey(const TKRVCursor& cursor) const;
  void CountKeptChange();
  // `stored` (when given): the record as stored, just read by the caller
  // under the same lock; it is copied into the cursor's buffer in place of
  // the re-read.
  void DeleteRecordKeys(TKRVCursor& cursor, const uint8_t* stored = nullptr);

  TKRVIndexDefs& IndexDefs() { return FIndexDefs; }
  const TKRVIndexDefs& IndexDefs() const { return FIndexDefs; }
  int32_t LoadedIndexCount() const { return static_cast<int32_t>(FIndexes.size()); }
  TKRVTableData* TableData() const { return FTableData; }
  TKRVPageManager* PageManager() const { return FPageManager; }
  TKRVPageManager* TemporaryPageManager() const { return FTemporaryPageManager; }

 private:
  // A new object of the registered index class.
  std::unique_ptr<TKRVIndex> CreateIndexObject();
  int32_t RecordChangeCount() const;

  // The table's KeepsStoredTimeStampOrder (false without a table).
  bool StoredTimeStampOrder() const;
  TKRVTableData* FTableData;  // not owned
  TKRVIndexDefs FIndexDefs;
  // The definitions' stamp when RefreshTemporaryIndexes last found no
  // temporary index among them (0: not seen so).
  uint64_t FNoTemporaryAt = 0;
  std::vector<std::unique_ptr<TKRVIndex>> FIndexes;
  TKRVPageManager* FPageManager;           // not owned
  TKRVPageManager* FTemporaryPageManager;  // not owned
  bool FRefreshing = false;
};
