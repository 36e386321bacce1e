// The table of a database file: the disk engine's table data. One per open
// table name of a disk database; every cursor of the process that opens the
// table is attached to it. It owns the table's managers and its three
// per-table internal files:
//   metadata     (transacted, kind 8, zlib level 1): field, index and
//                constraint definitions, the record page index root and the
//                BLOB page index root;
//   most-updated (transacted, kind 9, uncompressed): the auto-increment
//                counters, ChangeCount and RecordCount (layout:
//                docs/file-format.md, "Table metadata and most-updated data");
//   table locks  (direct, kind 7): the table and record locks of every
//                session.
//
// Locking: every operation runs under the database object's critical
// section (TKRVTableData::Lock). Creating, opening, deleting and renaming
// also hold the database's lock on all tables (between processes); record
// work in multi-user mode holds table and record locks, and the most-updated
// file's ChangeCount, kept as the session's stamp of the table, decides which
// cached pages need reading again.
//
// A record change leaves the table as it was when it fails: new BLOB values
// are written before the record, old ones deleted only after it, and index
// keys follow the record (and are put back when it could not be changed).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVInternalFiles.h"
#include "engine/disk/KRVTableLocks.h"
#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/storage/KRVTableData.h"

class TKRVDiskTableData;
struct TKRVBLOBDescriptor;
class TKRVTemporaryPageManager;
class TKRVTableDefinitionCache;
class TKRVMemoryStream;

// Whether a single-user read of a table's counters is left out when the
// managers hold what the session's pages hold (true, the default) instead
// of reading them on every insert. Both give the same counters; the flag is
// for comparing the two.
extern bool gKRVKeepSeenCounters;

// Whether counters held back for a statement are brought up to date by
// writing the record counts into the held block while the auto-increment
// counters stay as the block holds them (true, the default) instead of
// building the whole block again for every changed row. Both hold the same
// bytes; the flag is for comparing the two.
extern bool gKRVPatchHeldBackCounters;

// Whether a cursor opened for a short read (ReadLockFromOpen) takes the
// table's read lock at the open and keeps it to the close (true, the
// default) instead of an open lock and a read lock around each read. Both
// read the same rows; the flag is for comparing the two.
extern bool gKRVReadLockFromOpen;

// Whether a session with pages of its own (a transaction under way) still
// loads a table's definitions from the definition cache while none of its
// pages is the table's metadata (true, the default), instead of reading
// them from the metadata pages at every open. Both give the same
// definitions; the flag is for comparing the two.
extern bool gKRVCachedDefinitionsBesideOwnPages;

// Whether a session with pages of its own (a transaction under way) still
// takes back the managers a table's last close kept while none of its pages
// holds a change of that table (true, the default), instead of making and
// loading them anew at every open. Both give the same table; the flag is
// for comparing the two.
extern bool gKRVKeptManagersBesideOwnPages;

// Whether a record delete takes the keys it removes from the record the
// cursor offers, where it lies (true, the default), instead of copying it
// into a buffer of its own first. Both remove the same keys; the flag is
// for comparing the two.
extern bool gKRVDeleteKeysFromOffer;

// Whether the rows a statement chose are deleted, for a single user, under
// one take of the table's lock and checks with each row read straight from
// the record manager (true, the default), instead of each row read and
// deleted through the cursor's own record operations. Both delete the same
// rows in the same order with the same errors; the flag is for comparing
// the two.
extern bool gKRVDeleteChosenAtOnce;

// Whether a statement that deletes every row of a table empties it in one
// step where it may (DeleteAllRecords, true, the default) instead of
// deleting row by row. Both leave the same table, count the same rows and
// are taken back alike; the flag is for comparing the two.
extern bool gKRVDeleteAllAtOnce;

// Whether a record update takes the old keys (and the record it puts back
// should the change fail) from the record the cursor offers, where it lies
// (true, the default), instead of copying it into a buffer of its own
// first. Both move the same keys; the flag is for comparing the two.
extern bool gKRVUpdateKeysFromOffer;

// Page kinds of the per-table transacted files.
inline constexpr uint16_t kKRVMetadataPageType = 8;
inline constexpr uint16_t kKRVMostUpdatedPageType = 9;

// What the disk table needs of its record manager beyond the abstract one:
// the object made by the record-manager hook derives from both
// TKRVBaseRecordManager and this.
class TKRVDiskRecordStore {
 public:
  virtual ~TKRVDiskRecordStore() = default;
  // Record sizes; RecordCount and ChangeCount 0. Raises when a record does
  // not fit on a page.
  virtual void Init(int32_t memoryRecordSize, int32_t diskRecordSize) = 0;
  // A new, empty record store (its pages under the system session).
  virtual void CreateTable() = 0;
  // Empties the store and frees its pages in the session.
  virtual void DeleteTable(int32_t sessionId) = 0;
  // The record counters block (int32 ChangeCount, int32 RecordCount) at
  // buffer + offset; offset moves past it. 20164 when it does not lie within
  // the first `bufferSize` bytes.
  virtual void LoadCounters(const uint8_t* buffer, int32_t& offset, int32_t bufferSize) = 0;
  virtual void SaveCounters(uint8_t* buffer, int32_t& offset, int32_t bufferSize) = 0;
  // The metadata entry (the root page of the record page index).
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
  virtual int32_t RecordsPerPage() const = 0;
  // The page number of the last record page; -1 when there is none.
  virtual int32_t LastRecordPageNo(int32_t sessionId) = 0;
  // 1-based physical record numbers.
  virtual void RecNoToRecordID(int32_t sessionId, TKRVRecordID& recordId, int64_t recNo) = 0;
  virtual int64_t RecordIDToRecNo(int32_t sessionId, const TKRVRecordID& recordId) = 0;
  // Repair: a new record page index and RecordCount from the record pages
  // found in the file; the old index's pages are freed.
  virtual void RebuildPageIndex(int32_t sessionId) = 0;
  // Raises when the record page index and RecordCount disagree.
  virtual void CheckRecordCount(int32_t sessionId) = 0;
};

// What the disk table needs of its BLOB manager. BLOB fields of a memory
// record hold a 6-byte locator and a 4-byte handle of the field's cache
// entry; a modified cache entry is a value not stored yet.
class TKRVDiskBlobStore {
 public:
  virtual ~TKRVDiskBlobStore() = default;
  virtual void CreateTable() = 0;
  virtual void DeleteTable(int32_t sessionId) = 0;
  // Deletes the stored BLOBs of every record and empties the page index.
  virtual void EmptyTable(int32_t sessionId) = 0;
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
  // Writes every modified cached value of the record as a new stored value
  // and puts its locator into the record (a NULL value: the field NULL, no
  // locator); the old stored values are NOT deleted. The cache entries go.
  // Answers the field numbers whose locator changed.
  virtual std::vector<int32_t> WriteModifiedBlobs(int32_t sessionId, uint8_t* record) = 0;
  // Deletes the stored value the field's locator names (nothing for NULL).
  virtual void DeleteFieldBlob(int32_t sessionId, const uint8_t* record, int32_t fieldNo) = 0;
  // After an update: deletes every stored value of `oldRecord` that
  // `newRecord` no longer names (set NULL, or replaced).
  virtual void DeleteReplacedBlobs(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord) = 0;
  // The field's stored form into `stream` with block count and uncompressed
  // size into the descriptor; a NULL field writes nothing and zeros both.
  virtual void ReadBlobIntoStream(int32_t sessionId, uint8_t* record, TStream& stream,
                                  TKRVBLOBDescriptor& descriptor, int32_t fieldNo) = 0;
  // A written table BLOB stream becomes the field's modified cache entry.
  virtual void CacheFromBlobStream(uint8_t* record, int32_t fieldNo, TKRVStream& blobStream) = 0;
  // Frees the field's cache entry (a modified one only with `force`).
  virtual void FreeFieldCache(uint8_t* record, int32_t fieldNo, bool force) = 0;
  // The stored form as a new engine block owned by the caller.
  virtual void GetBlobData(int32_t sessionId, uint8_t* record, uint8_t*& data, TKRVBlobDataInfo& info,
                           int32_t fieldNo) = 0;
  virtual void SetBlobData(uint8_t* record, const uint8_t* data, const TKRVBlobDataInfo& info, int32_t fieldNo) = 0;
  // Repair: a new BLOB page index from the BLOB pages the live records'
  // locators name; the old index's pages are freed.
  virtual void RebuildPageIndex(int32_t sessionId) = 0;
};

// How the disk table makes its record and BLOB managers: the disk record
// and BLOB managers (KRVDiskTableStores.h) unless others are registered. The
// record manager object must also be a TKRVDiskRecordStore.
struct TKRVDiskTableStoreHooks {
  std::unique_ptr<TKRVBaseRecordManager> (*MakeRecordManager)(TKRVDiskTableData& table) = nullptr;
  std::unique_ptr<TKRVDiskBlobStore> (*MakeBlobManager)(TKRVDiskTableData& table) = nullptr;
};
// Returns the hooks in place before.
TKRVDiskTableStoreHooks KRVRegisterDiskTableStores(const TKRVDiskTableStoreHooks& hooks);

// What the disk table needs of its disk database: the file, the table list,
// the lock on all tables and the table-lock manager. The disk database
// implements it.
class TKRVDiskTableCatalog {
 public:
  virtual ~TKRVDiskTableCatalog() = default;
  virtual TKRVDiskPageManager& DiskPageManager() = 0;
  // nullptr in single-user mode.
  virtual TKRVDatabaseTableLockManager* TableLockManager() = 0;
  // The session slots of the file (the size of a table-locks file).
  virtual int32_t SessionSlotCount() = 0;
  // The database's lock on all tables, re-entrant; LockTables raises 20210
  // "Database tables are locked" when it cannot be had within its wait.
  virtual void LockTables() = 0;
  virtual void UnlockTables() = 0;
  // The table list (changes are session -2's, applied by the caller).
  virtual void AddTable(int32_t tableId, const std::string& name, int32_t tableLocksStart, int32_t mostUpdatedStart,
                        int32_t metadataStart) = 0;
  virtual void FindTable(const std::string& name, int32_t& tableId, int32_t& metadataStart,
                         int32_t& mostUpdatedStart, int32_t& tableLocksStart) = 0;
  virtual void DeleteTable(const std::string& name) = 0;
  virtual void RenameTable(const std::string& oldName, const std::string& newName) = 0;
  // The two tables trade names in the list.
  virtual void ExchangeTables(const std::string& first, const std::string& second) = 0;
  // The tables' definitions as read before; nullptr: none are kept.
  virtual TKRVTableDefinitionCache* DefinitionCache() { return nullptr; }
  // How many times the session's changes were committed, and how many
  // times any session's changes were dropped (cancelled, or a session came
  // or went), since the database object opened: both 0 where not counted.
  virtual uint64_t CommitsOf(int32_t /*sessionId*/) { return 0; }
  virtual uint64_t ChangesDropped() { return 0; }
};

class TKRVDiskTableData final : public TKRVTableData, private TKRVHeldBackWrites {
 public:
  // Waits of the table locks taken around opening and record reads.
  static int32_t OpenLockTries;      // 50, 100 ms apart
  static int32_t OpenLockDelayMs;
  static int32_t ReadLockTries;      // 2250, 40 ms apart
  static int32_t ReadLockDelayMs;

  TKRVDiskTableData(TKRVDatabaseData* databaseData, TKRVDiskTableCatalog& catalog);
  ~TKRVDiskTableData() override;

  // ---- the abstract table's operations ----
  // Its indexes live in the file: TIMESTAMP keys in the stored order.
  bool KeepsStoredTimeStampOrder() const override { return true; }
  void CreateRecordManager() override;
  void SetFieldDefs(TKRVFieldDefs& defs) override;
  void SetIndexDefs(TKRVIndexDefs& defs) override;
  // 30040 "Not implemented yet" for a kind other than 0, 2, 3, 4.
  void SetConstraintDefs(TKRVConstraintDefs& defs) override;
  void ApplyChanges(int32_t sessionId, bool inTransaction) override;
  void CancelChanges(int32_t sessionId, bool inTransaction) override;
  // 20128 without fields (nothing written). On any error session -2's
  // changes are cancelled, so the file and the table list stay as they were.
  void CreateTable(TKRVCursor* cursor, TKRVFieldDefs& fieldDefs, TKRVIndexDefs& indexDefs,
                   TKRVConstraintDefs& constraintDefs) override;
  // Holds the file's table list from the exclusive open to the end; with
  // the cursor's OpenLockOnce that open waits for nobody (20208 at once).
  void DeleteTable(TKRVCursor* cursor, bool ignoreOpenCursors) override;
  void EmptyTable(TKRVCursor* cursor) override;
  void RenameTable(const std::string& newName, TKRVCursor* cursor) override;
  // One change of the system session: the table list with the two names
  // traded. `other` is a disk table of the same file.
  void ExchangeNames(TKRVTableData& other, TKRVCursor* cursor) override;
  // One commit of the system session: the session's pending changes (the
  // other table's rows) join it, this table's pages, files and entry in the
  // table list go, and the other table takes its name. Refused, nothing of
  // it stays pending anywhere: the session's changes are dropped with it.
  // `otherCursor` keeps `other` open, and its lock, through the change.
  void ReplaceWith(TKRVTableData& other, TKRVCursor* cursor, const TKRVCursor* otherCursor) override;
  // 20242 exclusive beside cursors of this process, 20208 exclusive lock
  // refused, 20209 open lock refused (the cursor then stays attached;
  // closing it detaches it).
  void OpenTable(TKRVCursor* cursor) override;
  void CloseTable(TKRVCursor* cursor) override;
  void RenameField(const std::string& oldName, const std::string& newName) override;
  // Outside a transaction each is committed at once; one that fails there
  // leaves nothing of itself (DropIndexChange): the file, the session's
  // pages and the definitions in memory are as before it.
  void AddIndex(TKRVIndexDef& indexDef, TKRVCursor& cursor) override;
  void DeleteIndex(int32_t indexId, TKRVCursor* cursor) override;
  int64_t GetRowNumberLimit(int32_t sessionId) override;
  int64_t RecordIDToRowNumber(const TKRVRecordID& recordId) override;
  void RowNumberToRecordID(TKRVRecordID& recordId, int64_t rowNumber) override;
  int64_t RowNumbersPerPage() const override;
  void FreeBlobCachesLocked(uint8_t* record) override;
  void ReadBlob(uint8_t* record, int32_t fieldNo, TKRVStream& blobStream) override;
  void FreeBlobCache(uint8_t* record, int32_t fieldNo) override;
  // 20149 for a field whose block size is 0, 20248 for a stored value with
  // a negative size.
  TKRVStream* OpenBlobStream(TKRVCursor& cursor, bool isInsert, uint8_t openMode, int32_t fieldNo) override;
  void GetBlobData(TKRVCursor& cursor, int32_t fieldNo, uint8_t*& data, TKRVBlobDataInfo& info,
                   uint8_t* record) override;
  void SetBlobData(TKRVCursor& cursor, int32_t fieldNo, const uint8_t* data, const TKRVBlobDataInfo& info,
                   uint8_t* record) override;
  void ClearBlob(int32_t fieldNo, uint8_t* record) override;
  // Multi-user mode: a read lock refused answers 3 (GetRecord) or raises
  // "Table is locked" (20214 locate, 20215 find, 20216 / 20217 set / get
  // record number, 20218 natural count, 20219 / 20220 natural numbers).
  uint8_t GetRecord(TKRVCursor& cursor, TKRVGetRecordMode mode) override;
  // The steps in one read frame.
  uint8_t GetRecordSkipping(TKRVCursor& cursor, TKRVGetRecordMode mode, const TKRVRecordFilterMethod& skip,
                            int32_t limit, int32_t& skipped) override;
  bool LocateRecord(TKRVCursor& cursor, TKRVExpression* expression) override;
  bool FindRecord(TKRVCursor& cursor, uint8_t searchOperator) override;
  void SetRecNo(TKRVCursor& cursor, int64_t recNo) override;
  int64_t GetRecNo(TKRVCursor& cursor) override;
  // 20214 "Table is locked" when the read lock is refused.
  void ChooseRecordIDs(TKRVCursor& cursor, std::vector<TKRVRecordID>& ids) override;
  // 20135 / 20136 without record manager / record buffer.
  bool InsertRecord(TKRVCursor& cursor) override;
  // Every record under one write frame (one read of the counters, one
  // refresh of the temporary indexes).
  bool InsertRecords(TKRVCursor& cursor, const std::function<bool()>& next) override;
  // 20137 without record manager.
  bool DeleteRecord(TKRVCursor& cursor) override;
  // 20138 / 20139 without record manager / record buffer.
  bool UpdateRecord(TKRVCursor& cursor) override;
  void SetRecNoNatural(TKRVCursor& cursor, int64_t recNo) override;
  int64_t GetRecNoNatural(TKRVCursor& cursor) override;
  int64_t GetRecordCount(TKRVCursor& cursor) override;
  int64_t GetRecordCountNatural(TKRVCursor& cursor) override;
  int64_t GetLastAutoincValue(int32_t sessionId, int32_t fieldNo) override;
  // 20218 when a shared file's table lock is not granted.
  std::vector<int64_t> ReadAutoincCounters(TKRVCursor& cursor) override;
  // Written with the record counts under the table's write lock, as an
  // insert writes them: inside a statement held back for its commit, else
  // committed at once; 20135 without record manager, 20218 when a shared
  // file's write lock is not granted. A failure outside a statement and a
  // transaction drops the session's changes and reads the counters again.
  void WriteAutoincCounters(TKRVCursor& cursor, const std::vector<std::pair<int32_t, int64_t>>& counters) override;
  void RollbackTableState(int32_t sessionId) override;

  // ---- the disk table's own ----
  // The stored record size; 20142 without fields.
  int32_t GetDiskRecordSize() const;
  void CreateTableFiles();
  void OpenTableFiles(int32_t metadataStart, int32_t mostUpdatedStart, int32_t tableLocksStart);
  void DeleteTableFiles();
  void FreeTableFiles();
  // With `useCache` the definitions kept by the catalog's cache, when
  // current, stand in for the metadata file's content.
  void ReadMetadata(int32_t sessionId, bool useCache = false);
  // The stored definitions (columns, indexes, constraints, stores) as the
  // session sees them, read whole into `stream`.
  void ReadStoredMetadata(int32_t sessionId, TKRVMemoryStream& stream);
  void WriteMetadata(int32_t sessionId);
  // Whether the session may see definitions of this table nobody else sees:
  // it holds pages of its own, and (unless only the metadata's first page
  // tells) one of them is that page, which every metadata write changes.
  bool SeesOwnDefinitions(int32_t sessionId) const;
  // Whether pages of the session's own (a transaction under way) may hold
  // a change of this table's rows or definitions. Needs the table's files
  // open.
  bool MayHoldOwnChanges(int32_t sessionId) const;
  // 20176 "Pointer is nil" when the most-updated file is not open. The
  // counters a statement of the session holds back are what its pages hold.
  void ReadMostUpdated(int32_t sessionId);
  // Puts this table on top of the session's current tables, unless it is
  // there already (the answer: whether it was put there), for work that
  // reads only this table's pages outside a record read frame: they are
  // judged by its stamp, which vouches for nothing unless the session holds
  // a read or write lock on it. LeaveCurrentTable takes it off again.
  bool EnterCurrentTable(int32_t sessionId);
  void LeaveCurrentTable(int32_t sessionId);
  // 20164 "Invalid table header data" when the content does not fit.
  void WriteMostUpdated(int32_t sessionId);
  // Whether counters of a statement of `sessionId` are not in its pages yet.
  bool HoldsBackCounters(int32_t sessionId) const { return FCountersHeldBack && FHeldBackSession == sessionId; }
  void ResetMostUpdated(int32_t sessionId);
  // Repair: first every page that holds this table's records or BLOB values
  // and is not marked freed is marked in use in the free-space maps (so no
  // new page is taken from them); then the record page index and the
  // counters are rebuilt from the record pages, the BLOB page index from the
  // live records' values, and every stored index from the records. An old
  // tree's pages are freed when it passes the integrity walk; a damaged
  // tree's are left alone. 10512 for a table whose record does not fit a
  // page's data area. The indexes are built reading the table through a
  // cursor of `cursor`'s session.
  void RepairTable(TKRVCursor& cursor);
  // The pages the claim pass of RepairTable marked in use.
  int32_t ClaimTablePages();
  void ReleaseRecordBlobs(uint8_t* record);

  bool LockTable(int32_t sessionId, uint8_t kind, int32_t tries, int32_t delayMs, bool flag);
  bool UnlockTable(int32_t sessionId, uint8_t kind, bool ignoreMissing);
  // Whether the session holds the table's transaction lock (multi-user
  // mode): no other session can change the table while it lasts.
  bool HoldsTransactionLock(int32_t sessionId);
  // Whether no other session can edit or lock a record of the table while
  // the session's locks last: it holds the table's exclusive lock, or its
  // transaction lock asked for without the flag (given beside no edit lock
  // of another session, and none can be taken beside it). Always without
  // several users.
  bool HoldsAllRows(int32_t sessionId);
  // Whether a read lock period of the session runs on the table (counted by
  // its page stamps) under a lock that gives reading: the table's read lock
  // or one covering it, taken through this table (a statement's, a read
  // run's or a hold's). A read frame's own lock would then only count one
  // more in memory and give it back: nothing any other session can see.
  bool ReadsUnderHeldLock(int32_t sessionId);
  bool LockRecord(int32_t sessionId, const TKRVRecordID& recordId, int32_t tries, int32_t delayMs);
  bool UnlockRecord(int32_t sessionId, const TKRVRecordID& recordId);
  bool IsRecordLocked(int32_t sessionId, const TKRVRecordID& recordId);

  // ---- the rows a statement chose, deleted one after another ----
  // How a run of DeleteChosenRecords ended: every row deleted, a row not
  // found by its id (the rows before it deleted), or a row the record
  // manager would not delete (its keys back, the rows before it deleted).
  enum class TChosenDelete : uint8_t { kDone, kNotFound, kRefused };
  // Whether DeleteChosenRecords may delete rows for the cursor: a single
  // user's table without BLOB fields, read through a cursor without key
  // fields, filter or range whose buffer holds a whole memory record.
  bool DeletesChosenRecords(const TKRVCursor& cursor) const;
  // Reads `count` rows by their ids into the cursor's buffer and deletes
  // each right after its read, in order, as the cursor's read by id and its
  // delete would, the cursor placed by its caller after every row (it is
  // left on the row last deleted). The table's lock is taken once for all
  // of them; a statement's held-back counters are brought up to date once,
  // after the last row (or the one that failed). `deleted` counts the rows
  // gone. Errors of the reads, the key removals and the record manager are
  // raised as DeleteRecord raises them.
  TChosenDelete DeleteChosenRecords(TKRVCursor& cursor, const TKRVRecordID* rows, size_t count, int32_t& deleted);

  // ---- every row of the table at once ----
  // Deletes every record of the table, leaving it as deleting each of them
  // would (the auto-increment counters go on from where they were), in one
  // step: every index, the record pages and the BLOB values are given up
  // whole, their pages freed when the session's changes are applied, and no
  // page of records is written. Only where deleting each row would do just
  // that with nobody else's work in the way: inside a statement of the
  // cursor (whose bracket takes back a half-done emptying), with the rows
  // the session's alone under several users (HoldsAllRows), and without
  // temporary indexes (another session's are that session's own). False,
  // nothing changed, where it may not: the caller then deletes row by row.
  // `deleted` gets the number of records deleted.
  bool DeleteAllRecords(TKRVCursor& cursor, int64_t& deleted);

  bool MultiUserMode() const;
  int32_t TableId() const { return FTableId; }
  int32_t Stamp() const { return FStamp; }
  TKRVDiskTableCatalog& Catalog() const { return FCatalog; }
  TKRVDiskPageManager& DiskPageManager() const { return FCatalog.DiskPageManager(); }
  TKRVDiskRecordStore* RecordStore() const { return FRecordStore; }
  TKRVDiskBlobStore* BlobStore() const { return FBlobStore.get(); }
  TKRVTableLocksFile* TableLocksFile() const { return FTableLocksFile.get(); }
  TKRVInternalDBTransactedAccessFile* MetadataFile() const { return FMetadataFile.get(); }
  TKRVInternalDBTransactedAccessFile* MostUpdatedFile() const { return FMostUpdatedFile.get(); }
  bool OpenedExclusively() const { return FOpenedExclusively; }

 private:
  // The session's lock list where ReadsUnderHeldLock found the read lock
  // held last, and its release count then.
  struct THeldRead {
    const TKRVTableLockList* List = nullptr;
    uint64_t Releases = 0;
  };
  THeldRead FHeldRead;
  class TReadFrame;
  static int32_t SessionOf(const TKRVCursor& cursor);
  void MakeStores();
  void FreeManagers();
  // Hands the field manager to the definition cache beside the stream it was
  // decoded from, when its columns are still what that stream holds.
  void ParkFieldManager();
  // The field manager parked for this table, or a new one. ReadMetadata
  // keeps the parked one's columns only when the stream it finds current is
  // the one they were decoded from.
  std::unique_ptr<TKRVBaseFieldManager> NewFieldManager(bool useCache);
  // At the last close: keeps the managers as they are, out of sight, when
  // they hold exactly what the definition cache entry they were decoded from
  // holds; false (nothing kept) otherwise.
  bool KeepManagers(int32_t sessionId);
  // The first open's managers made and loaded from the table's files (and
  // the table repaired when the cursor asks and it needs it).
  void OpenManagers(TKRVCursor& cursor, int32_t session);
  // The open lock of `kind` for the cursor's open: OpenLockTries tries, or
  // one with the cursor's OpenLockOnce. False when refused.
  bool TakeOpenLock(TKRVCursor& cursor, int32_t session, uint8_t kind);
  // Gives back the read lock the cursor's open took for it, if any.
  void ReleaseReadLockFromOpen(TKRVCursor& cursor, int32_t session);
  // At the first open, after the table list was read: puts the kept managers
  // back when the table is still the one they came from and its cache entry
  // is still current for `sessionId`; else frees them. True when put back.
  bool TakeKeptManagers(const TKRVCursor& cursor, int32_t sessionId, int32_t tableId, int32_t metadataStart,
                        int32_t mostUpdatedStart, int32_t tableLocksStart);
  void FreeKeptManagers();
  // The read frame around a base read; false when the read lock was refused.
  template <typename TWork>
  bool UnderReadFrame(TKRVCursor& cursor, bool refreshTemporaryIndexes, TWork&& work);
  // A move of the cursor (`move` answers a get-record result) under the
  // table data lock and, under several users, in a read frame; 3 (no
  // record) when the read lock is refused.
  template <typename TMove>
  uint8_t MoveInReadFrame(TKRVCursor& cursor, TMove&& move);
  void RefreshTemporary(TKRVCursor& cursor);
  // After a change: most-updated data, and the session's changes applied
  // unless the cursor is inside a statement. Inside a statement (outside a
  // transaction) nobody else sees the session's pages before the statement
  // ends, and it holds the table's write lock: the counters are kept back
  // and reach the pages once, before the session's changes are applied or
  // before anyone reads them.
  void FinishChange(TKRVCursor& cursor);
  // The counters as WriteMostUpdated writes them, into `buffer` (resized
  // to their size; a buffer kept between calls is not allocated again).
  void CountersContent(std::vector<uint8_t>& buffer) const;
  void HoldBackCounters(int32_t sessionId);
  void WriteHeldBackCounters();
  void DropHeldBackCounters();
  void WriteHeldBack(int32_t sessionId) override;
  void ForgetHeldBack(int32_t sessionId) override;
  void UpdateCursorBitmap(TKRVCursor& cursor);
  // The cursor's record bitmap when it is the table's kind (checked by its
  // exact type: it has no subclasses), else nullptr.
  static TKRVRecordBitmap* DeleteBitmapOf(TKRVCursor& cursor);
  // The record's keys out of every index (taken from `stored`, or read
  // when nullptr), then the record out of its page; false when the record
  // manager refuses it, the keys then back. A failure of the record
  // manager puts the keys back and goes through.
  bool RemoveRecordAndKeys(TKRVCursor& cursor, const uint8_t* stored, int32_t sessionId,
                           const TKRVRecordID& recordId);
  // A deleted record leaves the cursor's bitmap; one current before the
  // delete stays current when the cursor has no key fields.
  void ExcludeDeleted(TKRVCursor& cursor, TKRVRecordBitmap* bitmap, bool wasCurrent, const TKRVRecordID& recordId);
  // The stored record into `record` (zero-filled memory record); false when
  // it is not there.
  bool ReadStoredRecord(int32_t sessionId, const TKRVRecordID& recordId, uint8_t* record);
  // The same, taking the record the cursor offers (KRVStoredRecordOffer)
  // where it stands for the read.
  bool ReadStoredRecord(const TKRVCursor& cursor, int32_t sessionId, const TKRVRecordID& recordId, uint8_t* record);
  // The record the cursor offers for `recordId` where it holds the stored
  // record's memory bytes (MemoryRecordSize of them) as ReadStoredRecord
  // would fill them in (the cursor's buffer holds at least that many, no
  // BLOB fields); nullptr otherwise. Valid while the offer is.
  const uint8_t* OfferedRecordWhole(const TKRVCursor& cursor, const TKRVRecordID& recordId) const;
  void DeleteNewBlobs(int32_t sessionId, const uint8_t* record, const std::vector<int32_t>& fields);
  // InsertRecord's store of the cursor's record inside its write frame.
  bool InsertInFrame(TKRVCursor& cursor, int32_t session);
  // The zero-filled buffer of `size` bytes UpdateRecord reads the stored
  // record into: the table's kept one (FStoredRecord), unless a change
  // under way holds it or the table has BLOB fields (`blobs`); then a new
  // one, which `own` holds.
  uint8_t* StoredRecordBuffer(int32_t size, bool blobs, TKRVMemBlock& own);
  void RebuildStoredIndexes(TKRVCursor& cursor);
  // A refused index change outside a transaction: the session's pages are
  // dropped and the indexes and constraints in memory read again from the
  // file, so nothing of the change stays pending in any session.
  void DropIndexChange(int32_t sessionId);
  // A change outside a transaction that was refused: the session's pages
  // (which hold that change alone) are dropped and the table's counters
  // read again.
  void DropOwnChanges(int32_t sessionId);
  class TOwnChangeScope;
  void ReloadIndexesAndConstraints(int32_t sessionId);
  // A definition change that stays the session's own until it commits: the
  // catalog's cache keeps nothing more.
  void DefinitionsWrittenInTransaction();

  TKRVDiskTableCatalog& FCatalog;
  int32_t FTableId = -1;
  // The definition cache entry the field manager was decoded from (0: none),
  // where its part of the stream ends, and its columns' generation then.
  uint64_t FDefinitionsSerial = 0;
  int64_t FFieldsEnd = 0;
  uint64_t FFieldsGeneration = 0;
  // The entry the field manager NewFieldManager took was parked on (0: a
  // new manager), and where its columns end in that entry's stream.
  uint64_t FParkedSerial = 0;
  int64_t FParkedFieldsEnd = 0;
  std::unique_ptr<TKRVTableLocksFile> FTableLocksFile;
  std::unique_ptr<TKRVInternalDBTransactedAccessFile> FMetadataFile;
  std::unique_ptr<TKRVInternalDBTransactedAccessFile> FMostUpdatedFile;
  std::unique_ptr<TKRVDiskBlobStore> FBlobStore;
  std::unique_ptr<TKRVTemporaryPageManager> FTemporaryPageManager;
  TKRVDiskRecordStore* FRecordStore = nullptr;  // the record manager's disk side
  bool FOpenedExclusively = false;
  bool FStructureChange = false;
  // While the first opener loads (and perhaps repairs) the table: a cursor
  // the load itself attaches (an index build reading the records) joins the
  // table as loaded so far instead of loading it again over the managers in
  // use, and its close frees nothing.
  bool FLoading = false;
  int32_t FStamp = -1;
  // The counters as the managers held them right after they were last read
  // from, or written to, the pages of FCountersSession (kNoCountersSession:
  // none). While the managers still hold the same and nothing has changed
  // those pages, a read for that session would load what they hold already.
  // Cleared where the pages may change under them: a rollback, a reset of
  // the file, held back counters reaching their pages, the managers'
  // release, a first open.
  static constexpr int32_t kNoCountersSession = -3;  // below every session id
  int32_t FCountersSession = kNoCountersSession;
  std::vector<uint8_t> FCountersSeen;
  // The most-updated file's content as last read; kept for its room.
  std::vector<uint8_t> FMostUpdatedBytes;
  std::vector<uint8_t> FCountersScratch;
  void NoteCountersSeen(int32_t sessionId);
  void ForgetCountersSeen() {
    FCountersSession = kNoCountersSession;
    FKeptCounters.Session = kNoCountersSession;
  }
  bool CountersStillSeen(int32_t sessionId);
  // Multi-user mode: the counters the managers hold are those the pages of
  // the most-updated file hold as Session sees them, where Content says;
  // beside it the managers' own state then. While the content stands there
  // (its first page checked against the file as every read checks it) and
  // the managers are as they were, a read of the counters would load what
  // the managers hold already: it is left out. Made by every read of the
  // file; forgotten with the seen counters above and by every write.
  struct TKeptCounters {
    int32_t Session = kNoCountersSession;
    TKRVInternalDBTransactedAccessFile::TContentMark Content;
    const void* Fields = nullptr;
    uint64_t AutoincStamp = 0;
    const void* Records = nullptr;
    int32_t ChangeCount = 0;
    int64_t RecordCount = 0;
  } FKeptCounters;
  void NoteCountersKept(int32_t sessionId, const TKRVInternalDBTransactedAccessFile::TContentMark& content);
  // Whether the managers are still as noted for `sessionId` (the content
  // stamp is the file's to check).
  bool CountersKept(int32_t sessionId) const;
  // Counters held back for one session (FinishChange), as its pages would
  // hold them, and the change count they carry.
  bool FCountersHeldBack = false;
  int32_t FHeldBackSession = -1;
  std::vector<uint8_t> FHeldBackCounters;
  // What the held block was built from beside the record counts: the
  // auto-increment counters and the number of fields.
  std::vector<int64_t> FHeldBackAutoinc;
  int32_t FHeldBackFieldCount = -1;
  bool PatchHeldBackCounters();
  // The counters being built for holding back; kept for its
  // room.
  std::vector<uint8_t> FCountersSpare;
  // The stored record UpdateRecord reads, kept from row to row (see
  // StoredRecordBuffer), its size, and whether a change is using it.
  TKRVMemBlock FStoredRecord;
  int32_t FStoredRecordSize = 0;
  bool FStoredRecordInUse = false;
  int32_t FHeldBackStamp = -1;
  // Counters held back for a session's pages were lost at a failed close:
  // its pages may hold changes of the table that its counters' first page
  // does not show (MayHoldOwnChanges).
  bool FOwnChangesUnshown = false;
  // The table-locks file's start page the last first open found.
  int32_t FTableLocksStart = -1;
  // The table-locks file of the last close, still open on its chain, with
  // the table id and start page it was opened for (OpenTableFiles).
  std::unique_ptr<TKRVTableLocksFile> FKeptLocksFile;
  int32_t FKeptLocksTableId = -1;
  int32_t FKeptLocksStart = -1;
  // The managers of the last open, kept by KeepManagers while no cursor has
  // the table open: the entry they were decoded from (0: none kept), where
  // the table's files started and what they were made with.
  static constexpr int32_t kNoPendingSession = INT32_MIN;
  struct TKeptManagers {
    uint64_t Serial = 0;
    // The session whose open transaction had changed the table when they
    // were kept (kNoPendingSession: none), with its commits and the
    // changes dropped then (TKRVDiskTableCatalog).
    int32_t PendingSession = kNoPendingSession;
    uint64_t PendingCommits = 0;
    uint64_t PendingDrops = 0;
    int32_t TableId = -1;
    int32_t MetadataStart = -1;
    int32_t MostUpdatedStart = -1;
    int32_t TableLocksStart = -1;
    int32_t DisableTempFiles = 0;
    int64_t FieldsEnd = 0;
    uint64_t FieldsGeneration = 0;
    std::unique_ptr<TKRVBaseFieldManager> Fields;
    std::unique_ptr<TKRVBaseConstraintManager> Constraints;
    std::unique_ptr<TKRVBaseIndexManager> Indexes;
    std::unique_ptr<TKRVBaseRecordManager> Records;
    TKRVDiskRecordStore* RecordStore = nullptr;
    std::unique_ptr<TKRVDiskBlobStore> Blobs;
    std::unique_ptr<TKRVTemporaryPageManager> TemporaryPages;
  } FKept;
};
