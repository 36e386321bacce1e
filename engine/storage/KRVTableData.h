// The table object of the storage engine. One exists per open table of a
// database object and is shared by every cursor of the process that has the
// table open. It owns the table's four managers (field, index, constraint,
// record), keeps the cursors attached to it, and declares the contract the
// engines (disk, in-memory, temporary) fulfil; its own code is what every
// engine shares: taking definitions, adding and deleting indexes with their
// constraints, renaming, emptying, and the clean-up after a rollback.
//
// Takes no lock of its own: Lock / Unlock enter the database object's
// critical section, which serialises all table work on that database. The
// operations that say "under the lock" take it themselves (and release it on
// every path); the others expect the caller (the engine) to hold it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVScanConditions.h"
#include "engine/storage/KRVDatabaseData.h"

class TKRVPageManager;
class TKRVBaseFieldManager;
class TKRVBaseIndexManager;
class TKRVBaseConstraintManager;
class TKRVIndex;
class TKRVRecordBitmap;
class TKRVStream;

// Modes of a get-record request.
using TKRVGetRecordMode = uint8_t;
enum : TKRVGetRecordMode {
  grmCurrent = 0,  // the record of the request's record id
  grmNext = 1,
  grmPrior = 2,
};

// Results of a get-record request.
enum : uint8_t {
  kKRVGetRecordFound = 0,
  kKRVGetRecordBOF = 1,       // no prior record (before the first)
  kKRVGetRecordEOF = 2,       // no next record (after the last)
  kKRVGetRecordNotFound = 3,  // the record does not exist
};

// One record read, asked for and answered: passed to the record manager
// (physical order) and to the indexes (key order).
struct TKRVGetRecordRequest {
  TKRVGetRecordMode Mode = grmCurrent;
  int32_t IndexID = -1;            // -1: physical order
  TKRVRecordID RecordID;           // in: where the cursor stands; out: found
  uint8_t* RecordBuffer = nullptr; // memory record receiving the record, or none
  bool BeforeFirst = false;        // cleared when a record is found
  bool AfterLast = false;          // cleared when a record is found
  uint8_t Result = kKRVGetRecordFound;
  // When set, the reader needs no more of the record than the null bitmap
  // and these fields (table field numbers): an engine may fill only those
  // and leave the rest of the buffer as it was.
  const std::vector<int32_t>* Fields = nullptr;
  // Where the move starts (see TKRVStand): where R is gone, RecordBuffer
  // holds its last read values and the step places R by them.
  TKRVStand From{};
};

// See TKRVBaseRecordManager::ContentStamp.
struct TKRVRecordContentStamp {
  uint64_t Source = 0;  // the page manager's serial
  uint64_t Stamp = 0;   // its content stamp
  int32_t ChangeCount = 0;
  bool operator==(const TKRVRecordContentStamp&) const = default;
};

// The store of one table's records; each engine supplies its subclass.
// ChangeCount rises by one with every successful insert, update and delete
// and is 0 after the table is emptied: the staleness stamp of everything
// cached per cursor and of temporary indexes.
class TKRVBaseRecordManager {
 public:
  TKRVBaseRecordManager() = default;
  TKRVBaseRecordManager(const TKRVBaseRecordManager&) = delete;
  TKRVBaseRecordManager& operator=(const TKRVBaseRecordManager&) = delete;
  virtual ~TKRVBaseRecordManager() = default;

  virtual void EmptyTable(int32_t sessionId) = 0;
  virtual bool InsertRecord(int32_t sessionId, const uint8_t* record, TKRVRecordID& recordId) = 0;
  // Why the last InsertRecord answered false, when a raised error said so
  // (a full disk, a damaged page); empty otherwise.
  std::string LastInsertFailure;
  virtual bool UpdateRecord(int32_t sessionId, const uint8_t* record, const TKRVRecordID& recordId) = 0;
  virtual bool DeleteRecord(int32_t sessionId, const TKRVRecordID& recordId) = 0;
  // Fills the request, in physical order.
  virtual void GetRecord(int32_t sessionId, TKRVGetRecordRequest& request) = 0;
  // -1, 0 or 1 by physical order.
  virtual int32_t CompareRecordIDs(const TKRVRecordID& first, const TKRVRecordID& second) = 0;
  // 1-based physical position, exact or estimated; -1 when unknown.
  virtual int64_t EstimateRecNo(int32_t sessionId, const TKRVRecordID& recordId) = 0;
  // A stamp that moves on whenever a stored record of the table, as any
  // session of the process sees it, may have changed: while it stays equal,
  // a record read before it was taken is still the record as stored. False
  // when the store keeps none that can be trusted (then nothing is known).
  virtual bool ContentStamp(TKRVRecordContentStamp&) const { return false; }
  // A hint that the records of `count` record ids, stored one after the
  // other from `ids` (TKRVRecordID::Store), are read soon (a walk in index
  // order knows its next records from the leaf): the store may start
  // loading their bytes into the processor's cache. Changes and answers
  // nothing; none by default.
  virtual void PrefetchRecords(const uint8_t* /*ids*/, int32_t /*count*/) const {}
  // A walk in index order that comes to a record on another page than the
  // one before, with the ids of that record and the next ones it reads
  // (stored as for PrefetchRecords): a store that reads pages from storage
  // may read that page and the next ones the walk reaches together. Changes
  // and answers nothing, never raises; none by default.
  virtual void ReadAheadRecords(int32_t /*sessionId*/, const uint8_t* /*ids*/, int32_t /*count*/) {}
  // Whether the record of `recordId` is there as the session sees it, when
  // the store can tell without reading a page: true with `found` set to
  // the answer GetRecord (mode current, no buffer) would give (found or
  // not found); false when it cannot (the caller asks GetRecord). None by
  // default.
  virtual bool KnownWhetherRecordExists(int32_t /*sessionId*/, const TKRVRecordID& /*recordId*/,
                                        bool& /*found*/) {
    return false;
  }
  // Under several users, whether copies of the table's pages (its records'
  // and its stored indexes') made now may be read in place of the pages
  // later (TKRVPageManager::CopyTrust for this table): 0 says never, any
  // other answer holds while this call gives it again. 0 by default.
  virtual uint64_t PageCopyTrust(int32_t /*sessionId*/) const { return 0; }

  int64_t RecordCount = 0;
  int32_t ChangeCount = 0;
  int32_t MemoryRecordSize = 0;
};

// What describes a BLOB value handed over as a buffer (GetBlobData,
// SetBlobData): its block count, its size uncompressed and the size of its
// stored (compressed) form, which is what the buffer holds.
struct TKRVBlobDataInfo {
  int32_t BlockCount = 0;
  int64_t UncompressedSize = 0;
  int64_t StoredSize = 0;
};

// The session id that works for the engine itself, without a cursor.
inline constexpr int32_t kKRVSystemSessionID = -2;

class TKRVTableData {
 public:
  // No managers, no cursors, switch 0. Not yet in any list: the database
  // object's CreateTableData adds it.
  explicit TKRVTableData(TKRVDatabaseData* databaseData);
  TKRVTableData(const TKRVTableData&) = delete;
  TKRVTableData& operator=(const TKRVTableData&) = delete;
  // Frees the field, index, constraint and record managers, then takes
  // itself out of its database object's list of tables.
  virtual ~TKRVTableData();

  // Enter / leave the database object's critical section (re-entrant).
  // Taken around every record read: inline, so that a read pays only for
  // the section itself.
  void Lock() { DatabaseData->Lock(); }
  void Unlock() { DatabaseData->Unlock(); }

  // A temporary (result) table: asked on every record change, so answered
  // without a type test.
  virtual bool IsTemporary() const { return false; }
  // Whether the indexes the table keeps (not a session's temporary ones)
  // hold TIMESTAMP keys in the order database files have always held them
  // (KRVCompareStoredTimeStamps: by day, then by the stored time of day,
  // which puts a later time of a day before 1899-12-30 first) rather than
  // by moment: true for the tables of a database file, whose indexes an
  // earlier program may have written and may write again.
  virtual bool KeepsStoredTimeStampOrder() const { return false; }

  // ---- the operations every engine fulfils ----
  // Makes the engine's record manager (RecordManager).
  virtual void CreateRecordManager() = 0;
  // Every definition of `defs` gets a new object id (the caller's list is
  // numbered); the field manager's definitions become copies (10424
  // "Duplicate field name %s"), then offsets and auto-increment counters.
  // The field manager must exist: the engine makes a new one first.
  virtual void SetFieldDefs(TKRVFieldDefs& defs);
  // New object ids, then the index manager's SetIndexDefs (which must exist).
  virtual void SetIndexDefs(TKRVIndexDefs& defs);
  // New object ids; then a type other than 0, 2, 3, 4 raises 30058 "Not
  // implemented yet" (the manager's list unchanged); every definition takes
  // this table's name; the constraint manager's list becomes copies, bound
  // and named. The constraint manager must exist.
  virtual void SetConstraintDefs(TKRVConstraintDefs& defs);
  // What SetConstraintDefs does, with the code raised for a constraint of
  // an unknown kind, and with `newManager` on a new constraint manager.
  void InstallConstraintDefs(TKRVConstraintDefs& defs, int32_t unknownKindCode, bool newManager);
  // Gives the cursor this table's record layout: the memory offset of the
  // first field and the sizes of record, key record and record buffer.
  // 10131 for a table without fields.
  virtual void PrepareCursor(TKRVCursor& cursor);
  // Outside a transaction the page manager applies / drops the session's
  // changed pages; inside one the transaction's end does it.
  virtual void ApplyChanges(int32_t sessionId, bool inTransaction);
  virtual void CancelChanges(int32_t sessionId, bool inTransaction);
  virtual void CreateTable(TKRVCursor* cursor, TKRVFieldDefs& fieldDefs, TKRVIndexDefs& indexDefs,
                           TKRVConstraintDefs& constraintDefs) = 0;
  // 20017 "Cannot delete table '%s'. Table is open by another dataset" while
  // a cursor is attached, unless `ignoreOpenCursors`; the engine then deletes
  // the stored table.
  virtual void DeleteTable(TKRVCursor* cursor, bool ignoreOpenCursors);
  // Restarts the auto-increment counters and empties every index under the
  // cursor's session (the system session without a cursor); the engine
  // removes the records.
  virtual void EmptyTable(TKRVCursor* cursor);
  // 10150 "Cannot rename table '%s'. Table is open by another dataset" while
  // any cursor is attached (the caller's too); else takes the new name.
  virtual void RenameTable(const std::string& newName, TKRVCursor* cursor);
  // This table and `other` (of the same database) trade names, as one
  // change: `cursor`, the caller's, may be attached to this table and no
  // other cursor to either (10150 else). A table a swap made in place of
  // another is read under its name from then on; nothing changes when it
  // raises.
  virtual void ExchangeNames(TKRVTableData& other, TKRVCursor* cursor);
  // `other` takes this table's place: as ExchangeNames, and a table that
  // keeps its changes in a session's pages until they are committed (a
  // disk table) deletes this table, now under the other name, in the same
  // change, which also commits the pending changes of `cursor`'s session
  // (the other table's rows). `cursor` is closed on this table then. Where
  // the table stays (the names only traded), the caller deletes it.
  // `otherCursor`, when given, may stay attached to `other` (the caller's
  // too, holding its lock on `other` through the trade: no other process
  // can open or delete it in between); it is attached to the table under
  // this one's name afterwards.
  virtual void ReplaceWith(TKRVTableData& other, TKRVCursor* cursor, const TKRVCursor* otherCursor);
  // ExchangeNames' check of the cursors (10150): `cursor` alone may be
  // attached to this table, `otherCursor` alone to `other`.
  void CheckExchange(const TKRVTableData& other, TKRVCursor* cursor, const TKRVCursor* otherCursor = nullptr) const;
  // Attach / detach a cursor (not owned). Closing a cursor that is not
  // attached does nothing.
  virtual void OpenTable(TKRVCursor* cursor);
  virtual void CloseTable(TKRVCursor* cursor);
  // Renames the column and its uses in index columns; constraints keep the
  // old name. 30343 "Field '%s' not found"; 30344 "Cannot rename field '%s'.
  // Field '%s' already exists" when newName names a field (letter case
  // ignored, so also the same one). Nothing changes on an error.
  virtual void RenameField(const std::string& oldName, const std::string& newName);
  // Builds the index for the cursor's session (indexDef gets its object id
  // and root), then, unless it is temporary or the cursor skips constraints,
  // adds its primary-key or unique constraint. The cursor's position is
  // restored on every path.
  virtual void AddIndex(TKRVIndexDef& indexDef, TKRVCursor& cursor);
  // Drops the index. With a cursor (its session) the constraint of a stored
  // index goes too, unless the cursor skips constraints; without one the
  // system session drops it and no constraint is touched.
  virtual void DeleteIndex(int32_t indexId, TKRVCursor* cursor);
  // An upper bound (exclusive) of the row numbers of the table's records.
  virtual int64_t GetRowNumberLimit(int32_t sessionId) = 0;
  // The record's row number, unique per record and below the limit, and the
  // inverse.
  virtual int64_t RecordIDToRowNumber(const TKRVRecordID& recordId) = 0;
  virtual void RowNumberToRecordID(TKRVRecordID& recordId, int64_t rowNumber) = 0;
  // When a record's row number is its page number times this count plus its
  // slot number (every slot below the count), the count, so that a caller
  // turning many records into rows and back may work the two out itself;
  // 0 when rows are numbered another way. Base: 0.
  virtual int64_t RowNumbersPerPage() const { return 0; }
  // Base: no effect (the disk engine frees the record's BLOB caches under
  // the lock).
  virtual void FreeBlobCachesLocked(uint8_t* record);
  // Puts a BLOB value given as a stream into the record's BLOB cache.
  virtual void ReadBlob(uint8_t* record, int32_t fieldNo, TKRVStream& blobStream) = 0;
  // Base: no effect (the engines free the field's BLOB cache).
  virtual void FreeBlobCache(uint8_t* record, int32_t fieldNo);
  // FreeBlobCache for every BLOB field (10421 for a BLOB field whose block
  // size is 0).
  virtual void FreeAllBlobCaches(uint8_t* record);
  // A stream over a BLOB field of the cursor's record; `isInsert` asks for a
  // new empty value. The stream belongs to the caller.
  virtual TKRVStream* OpenBlobStream(TKRVCursor& cursor, bool isInsert, uint8_t openMode, int32_t fieldNo) = 0;
  // A BLOB value as a buffer: `data` a new engine buffer with the stored form
  // (owned by the caller; nullptr and `info` all zero for NULL).
  virtual void GetBlobData(TKRVCursor& cursor, int32_t fieldNo, uint8_t*& data, TKRVBlobDataInfo& info,
                           uint8_t* record) = 0;
  virtual void SetBlobData(TKRVCursor& cursor, int32_t fieldNo, const uint8_t* data, const TKRVBlobDataInfo& info,
                           uint8_t* record) = 0;
  // Empties a BLOB field of a record buffer.
  virtual void ClearBlob(int32_t fieldNo, uint8_t* record) = 0;
  // ---- reading (base code shared by every engine) ----
  // Moves the cursor (mode current, next or prior) in its order, under its
  // filter, range and key field count; the get-record result. Under the
  // lock.
  virtual uint8_t GetRecord(TKRVCursor& cursor, TKRVGetRecordMode mode);
  // GetRecord's own work, for a caller that holds the lock already.
  uint8_t GetRecordLocked(TKRVCursor& cursor, TKRVGetRecordMode mode);
  // What became of the record the cursor's reader last read at the place
  // the cursor stands on (its buffer holds it): gone, there, or gone with
  // another record (under another primary key) in its place. Unknown where
  // records cannot be told apart but by their place: no primary index,
  // BLOB fields, a buffer that names another place.
  TKRVStand::TRecord WhatBecameOfLastRead(TKRVCursor& cursor);
  // GetRecord's step taken again past each record `skip` answers true for
  // (see TKRVCursor::GetRecordSkipping), every step under one hold of the
  // lock.
  virtual uint8_t GetRecordSkipping(TKRVCursor& cursor, TKRVGetRecordMode mode, const TKRVRecordFilterMethod& skip,
                                    int32_t limit, int32_t& skipped);
  uint8_t GetRecordSkippingLocked(TKRVCursor& cursor, TKRVGetRecordMode mode, const TKRVRecordFilterMethod& skip,
                                  int32_t limit, int32_t& skipped);
  // Positions on the first record, from the start forward, for which the
  // expression holds and reads it; 10272 without an expression. Not found:
  // the cursor stays where it was.
  virtual bool LocateRecord(TKRVCursor& cursor, TKRVExpression* expression);
  // Key search on the cursor's index: the first record, from the start
  // forward, whose key compares with the cursor's key buffer by
  // `searchOperator` (1..5) over its key-search field count; the cursor
  // takes its record id, and on a cursor without restrictions that names a
  // FoundRecordBuffer the record itself (see there). 20258 without a
  // current index.
  virtual bool FindRecord(TKRVCursor& cursor, uint8_t searchOperator);
  // 1-based record numbers in the cursor's order; SetRecNo lowers a number
  // above the count to the count, GetRecNo answers -1 off the records.
  virtual void SetRecNo(TKRVCursor& cursor, int64_t recNo);
  virtual int64_t GetRecNo(TKRVCursor& cursor);
  // The ids of every record the cursor sees (its filter, linked filter and
  // range), in its order: the planned search reads only the records an
  // index term cannot answer for, and the ids are not read again. In
  // physical order the search lists them (gKRVChooseRowsByList), else they
  // are taken from the cursor's record bitmap built afresh. The cursor's
  // position and buffer stay.
  virtual void ChooseRecordIDs(TKRVCursor& cursor, std::vector<TKRVRecordID>& ids);
  // Where the cursor goes when its record is deleted, found before the
  // delete: the next record in the cursor's order under its restrictions,
  // else the prior one; false when there is neither. `stored` is the
  // record as stored (its values place the moves). The cursor's position
  // and buffer stay. The caller holds the lock.
  bool FindDeleteNeighbour(TKRVCursor& cursor, const uint8_t* stored, TKRVRecordID& neighbour);
  // Store the cursor's record (filling its record id), remove it, rewrite
  // it; each carries the change into every index.
  virtual bool InsertRecord(TKRVCursor& cursor) = 0;
  // Records one after another, each as InsertRecord stores it: `next` puts
  // the next one into the cursor's record buffer (and may check its keys)
  // and answers false when there is none; each call and the store after it
  // are one key insert span (TKRVKeyInsertScope). False as soon as one is
  // not stored (nothing more asked). A table may store them all under one
  // hold of its locks and counters.
  virtual bool InsertRecords(TKRVCursor& cursor, const std::function<bool()>& next);
  virtual bool DeleteRecord(TKRVCursor& cursor) = 0;
  virtual bool UpdateRecord(TKRVCursor& cursor) = 0;
  // Physical order: position by 1-based number, the cursor record's number,
  // the number of records without restrictions.
  virtual void SetRecNoNatural(TKRVCursor& cursor, int64_t recNo) = 0;
  virtual int64_t GetRecNoNatural(TKRVCursor& cursor) = 0;
  virtual int64_t GetRecordCountNatural(TKRVCursor& cursor) = 0;
  // Base: 0 (engines with counters answer the field manager's value).
  virtual int64_t GetLastAutoincValue(int32_t sessionId, int32_t fieldNo);
  // The auto-increment counters as the cursor's session finds the table,
  // in table field order (a field that counts nothing has 0): where each
  // counter's next id goes on from. A disk table reads its stored counters
  // anew on a shared file.
  virtual std::vector<int64_t> ReadAutoincCounters(TKRVCursor& cursor);
  // Sets the counter of each listed field (table field number, the value
  // its ids go on from) as one change of the cursor's session, applied at
  // once outside a transaction; 30403 for a field that has no counter.
  // A disk table stores them with its record counts; a failed store
  // leaves the stored counters as they were.
  virtual void WriteAutoincCounters(TKRVCursor& cursor, const std::vector<std::pair<int32_t, int64_t>>& counters);
  // Called for every open table when a session's changes are cancelled:
  // rebuilds the stale temporary indexes of that session's attached cursors.
  virtual void RollbackTableState(int32_t sessionId);

  // ---- the table's own code ----
  // Every definition of `defs`, in order, gets a new object id from the
  // database object.
  void AssignObjectIDs(TKRVMetaObjectDefs& defs);
  // The memory record size; 10131 "Error creating table - no fields were
  // specified" for a table without fields.
  int32_t GetRecordBufferSize() const;
  // DeleteIndex on the first index definition until none is left.
  void DeleteAllIndexes(TKRVCursor* cursor);
  // Empties every index (when there is an index manager).
  void EmptyAllIndexes(int32_t sessionId);
  // Under the lock, the cursor's position restored on every path: an index
  // serving the fields for the cursor's session, else a new temporary one
  // (`created`); `indexName` its name. The session's changes are applied
  // (outside a transaction) on success and cancelled on failure; 10324
  // "Cannot find index by ID = %d" when the index found has no definition.
  void FindOrCreateIndex(TKRVCursor& cursor, const TKRVStringList& fieldNames, const TKRVStringList& directions,
                         const TKRVStringList& caseModes, bool& created, std::string& indexName);
  // Under the lock: whether an index serves the fields for the cursor's
  // session.
  bool IndexExistsForFields(TKRVCursor& cursor, const TKRVStringList& fieldNames, const TKRVStringList& directions,
                            const TKRVStringList& caseModes);

  // ---- scan planning: the conditions of one search ----
  // Fills the empty list `conditions` from the cursor: a copy of
  // `keyCondition` (20258 when its IndexID is -1), then expression
  // conditions for `expression`, the cursor's filter and linked filter, then
  // the range's start and end conditions, then the position condition that
  // skips the current record's key (Operator 3 forward, 2 backward); last
  // the SQL engine's conditions (ExtractConditions). On an error the list
  // keeps what was added.
  void BuildScanConditions(TKRVCursor& cursor, TKRVScanSearchConditionArray& conditions,
                           const TKRVScanSearchCondition* keyCondition, TKRVExpression* expression, bool forward);
  // Merges the index conditions per index (index conditions grouped by
  // index, in order of first appearance, then the expression conditions).
  // `empty` true when they cannot all hold; the list is then unchanged.
  // 20058 for a condition whose index cannot be opened.
  void CombineConditions(TKRVScanSearchConditionArray& conditions, bool& empty);
  bool CanMergeConditions(const TKRVScanSearchCondition& conditionA, const TKRVScanSearchCondition& conditionB) const;
  // A and B on one index. `merged` gets a new owned condition replacing A,
  // or nullptr when both stay (or when `empty`).
  void MergeConditions(const TKRVScanSearchCondition& conditionA, const TKRVScanSearchCondition& conditionB,
                       std::unique_ptr<TKRVScanSearchCondition>& merged, bool& empty);
  bool SameCondition(const TKRVScanSearchCondition& conditionA, const TKRVScanSearchCondition& conditionB);
  void RemoveDuplicateConditions(TKRVScanSearchConditionArray& conditions);
  // The positions (-1 = none) of the conditions that drive the scan: by
  // rule, else by cost; two chosen are ordered into the bound the scan
  // starts from (`primary`) and the one it ends at (`secondary`).
  // `currentIndexId` is the cursor's index (-1 = physical order).
  void ChooseConditions(int32_t sessionId, TKRVScanSearchConditionArray& conditions, int32_t& secondary,
                        int32_t& primary, const TKRVRecordFilterMethod& callback, bool forward,
                        const TKRVRecordID& currentRecordId, int32_t currentIndexId);
  bool ChooseConditionsByRule(const TKRVScanSearchConditionArray& conditions, int32_t currentIndexId,
                              int32_t& secondary, int32_t& primary);
  bool IsUniqueLikeIndex(int32_t indexId) const;
  void ChooseConditionsByCost(int32_t sessionId, TKRVScanSearchConditionArray& conditions, int32_t& secondary,
                              int32_t& primary, const TKRVRecordFilterMethod& callback,
                              const TKRVRecordID& currentRecordId, int32_t currentIndexId);
  // Estimated pages read scanning conditions a and b (b == a: one
  // condition) of the list; +infinity when the page size is 0. The
  // expressions are whole again on every path.
  double IndexScanCost(int32_t sessionId, TKRVScanSearchConditionArray& conditions, int32_t a, int32_t b,
                       const TKRVRecordFilterMethod& callback, int32_t currentIndexId);
  // Estimated pages read without an index from the current record on.
  double FullScanCost(int32_t sessionId, const TKRVRecordID& currentRecordId, int32_t currentIndexId);
  // Whether the memory record satisfies the index condition.
  bool KeyConditionHolds(const TKRVScanSearchCondition& condition, const uint8_t* record);
  // Whether records found through `primary` / `secondary` must still be
  // tested: a filter callback, another index condition not taken from an
  // expression, or a non-empty expression condition.
  bool NeedsRecordCheck(const TKRVScanSearchConditionArray& conditions, int32_t primary,
                        const TKRVRecordFilterMethod& callback, int32_t secondary);
  // Whether the index holds a key whose first column is NULL.
  bool IndexHasNullLeadingKey(int32_t sessionId, int32_t indexId);
  // Marks NoNullKeys on the chosen one-column conditions (`primary`,
  // `secondary`; -1 = none) taken from expressions whose range reaches the
  // side of the key order where NULL keys sit, when the index holds none.
  void MarkNullFreeBounds(int32_t sessionId, TKRVScanSearchConditionArray& conditions, int32_t primary,
                          int32_t secondary);

  // ---- reading: scans, counts, record numbers ----
  // Under the lock: the records the cursor sees (its record bitmap's count
  // when restricted). A stored table reads the bitmap's search under its
  // read frame.
  virtual int64_t GetRecordCount(TKRVCursor& cursor);
  // An index read (not "current") through the index manager, else the
  // record manager. 10015 / 10380 without record / index manager, 10016
  // without a record buffer.
  void ReadRecord(int32_t sessionId, TKRVGetRecordRequest& request, int32_t changeCount,
                  TKRVIndexPositionCache* positionCache);
  // Under the lock, which the caller holds.
  uint8_t ReadCursorRecord(TKRVCursor& cursor, TKRVGetRecordMode mode, bool rebuildBitmap);
  // The planned search of the next record passing the cursor's restrictions
  // (and `expression`, `keyCondition`); with `buildAll` every passing record
  // goes into `bitmap` and the answer is false. Under the lock.
  bool SearchRecord(TKRVCursor& cursor, TKRVExpression* expression, bool buildAll, TKRVRecordBitmap* bitmap,
                    TKRVRecordID& recordId, bool forward, bool fromStart, const TKRVScanSearchCondition* keyCondition);
  // SearchRecord for a caller that holds the lock already.
  bool SearchRecordLocked(TKRVCursor& cursor, TKRVExpression* expression, bool buildAll, TKRVRecordBitmap* bitmap,
                          TKRVRecordID& recordId, bool forward, bool fromStart,
                          const TKRVScanSearchCondition* keyCondition,
                          std::vector<TKRVRecordID>* chosen = nullptr);
  // ChooseRecordIDs of a cursor in physical order: the planned search from
  // the start lists the records that pass, put in row order.
  void ChooseRowsInPhysicalOrder(TKRVCursor& cursor, std::vector<TKRVRecordID>& ids);
  bool RecordInRange(TKRVCursor& cursor);
  bool RecordPassesFilter(TKRVCursor& cursor);
  // The conditions of the list but `primary` and `secondary` hold for the
  // record, then the filter callback.
  bool RecordMatchesConditions(TKRVScanSearchConditionArray& conditions, int32_t primary,
                               const TKRVRecordID& recordId, const uint8_t* record, TKRVCursor* callbackOwner,
                               const TKRVRecordFilterMethod& callback, int32_t secondary);
  // Reset for building, stamped; numbered by key positions of `indexId`
  // (true) or by rows (-1, false).
  bool ResetRecordBitmap(TKRVRecordBitmap& bitmap, int32_t indexId);
  void EnsureRecordBitmap(TKRVCursor& cursor);
  void BuildRecordBitmap(TKRVCursor& cursor);
  // A move over a complete bitmap from the current record (`from` says
  // what became of it). `unplaced`, when given, is set when the move stops
  // because the bitmap cannot place the current record (gone, in a bitmap
  // of key positions): the search places it by its last read values.
  bool NavigateRecordBitmap(int32_t sessionId, bool fromStart, int32_t indexId, TKRVRecordBitmap& bitmap,
                            TKRVRecordID& recordId, const TKRVRecordID& currentRecordId, bool forward,
                            const TKRVStand& from = {}, bool* unplaced = nullptr);
  // The cursor's record bitmap, made when it has none.
  TKRVRecordBitmap& CursorRecordBitmap(TKRVCursor& cursor);
  // Key positions of an index as numbers and back.
  int64_t KeyPathToNumber(int32_t indexId, const TKRVKeyPath& path);
  void NumberToKeyPath(int32_t indexId, TKRVKeyPath& path, int64_t number);
  // Reads the record and finds its entry in the index; false when either is
  // missing.
  bool FindRecordKeyPath(int32_t sessionId, int32_t indexId, TKRVKeyPath& path, const TKRVRecordID& recordId);
  void GetRecordIdByPath(int32_t sessionId, int32_t indexId, TKRVRecordID& recordId, const TKRVKeyPath& path);
  // The unique test of an index for an insert (or an update from
  // `oldRecord`): true when another record holds the key. False on an empty
  // table.
  bool IsDuplicateKey(int32_t sessionId, int32_t indexId, const TKRVRecordID& recordId, bool isInsert,
                      const uint8_t* oldRecord, const uint8_t* record);

  int32_t CursorCount() const { return static_cast<int32_t>(Cursors.size()); }

  TKRVPageManager* PageManager = nullptr;  // not owned; set by the engine
  TKRVDatabaseData* DatabaseData;          // not owned
  std::string TableName;
  // Owned; made by the engine when it creates or opens the table.
  std::unique_ptr<TKRVBaseFieldManager> FieldManager;
  std::unique_ptr<TKRVBaseConstraintManager> ConstraintManager;
  std::unique_ptr<TKRVBaseIndexManager> IndexManager;
  std::unique_ptr<TKRVBaseRecordManager> RecordManager;
  std::vector<TKRVCursor*> Cursors;  // attached, not owned
  uint8_t DisableTempFiles = 0;      // handed by the engines to their temporary stores
};

// Whether ChooseRecordIDs in physical order lists the records its search
// passes (true, the default) instead of building the cursor's record bitmap
// and reading them out of it. Both give the same ids in the same order; the
// flag is for comparing the two.
extern bool gKRVChooseRowsByList;

// Holds a table's lock (the database object's critical section) for one
// scope.
class TKRVTableDataLock {
 public:
  explicit TKRVTableDataLock(TKRVTableData& table) : FTable(table) { FTable.Lock(); }
  ~TKRVTableDataLock() { FTable.Unlock(); }
  TKRVTableDataLock(const TKRVTableDataLock&) = delete;
  TKRVTableDataLock& operator=(const TKRVTableDataLock&) = delete;

 private:
  TKRVTableData& FTable;
};
