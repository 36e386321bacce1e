// The local cursor: the in-process cursor over one table of the database its
// local session is connected to. It works through the table data that every
// cursor of the process shares for that table, under the database object's
// lock, and reports the outcome of each record change as a result code
// (kKRVResult*) with an error text instead of raising.
//
// Record buffer: null bitmap, fields at their memory offsets (D bytes), the
// record id (6 bytes), one bookmark-flag byte (3 after an insert).
//
// Locks between processes (table locks by kind, record locks) exist only on
// tables of a database file in multi-user mode; the disk engine supplies
// them through TKRVDiskTableHooks. Every wait is bounded:
//   edit    table lock 900 tries, 50..99 ms apart; record lock 15 x 100 ms
//   post    2250 single tries of the table lock, 40 ms apart
//   delete  900 single tries of the table lock, 100 ms apart; record lock
//   BLOB    table lock kind 1, 2250 tries, 20..39 ms apart
// Kinds: 1 BLOB open, 2 edit outside a transaction, 3 any change inside a
// transaction, 4 post and delete outside a transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/KRVBase.h"
#include "engine/storage/KRVClientServices.h"

class TKRVDatabaseData;
class TKRVTableData;
class TKRVLocalSession;
class TKRVLocalBLOBStream;

// What the local cursor asks of a table of a database file. Registered by
// the disk engine's glue; without it every table counts as one of the
// process (locks granted at once).
struct TKRVDiskTableHooks {
  bool (*IsDiskTable)(TKRVTableData* table) = nullptr;
  // Tries up to `tries` times, sleeping delay/2 + Random(delay/2) ms after a
  // failed try. True at once in single-user mode.
  bool (*LockTable)(TKRVTableData* table, int32_t sessionId, uint8_t kind, int32_t tries, int32_t delay,
                    uint8_t flag) = nullptr;
  bool (*UnlockTable)(TKRVTableData* table, int32_t sessionId, uint8_t kind, uint8_t flag) = nullptr;
  // Up to `tries` tries `sleepMs` apart, at most tries x sleepMs in all.
  bool (*LockRecord)(TKRVTableData* table, int32_t sessionId, const TKRVRecordID& id, int32_t tries,
                     int32_t sleepMs) = nullptr;
  void (*UnlockRecord)(TKRVTableData* table, int32_t sessionId, const TKRVRecordID& id) = nullptr;
  // Locked by another session.
  bool (*IsRecordLocked)(TKRVTableData* table, int32_t sessionId, const TKRVRecordID& id) = nullptr;
  void (*ReadMostUpdated)(TKRVTableData* table, int32_t sessionId) = nullptr;
  // The table on top of the session's current tables (true: put there) and
  // off again: its pages are judged by its stamp while there.
  bool (*EnterCurrentTable)(TKRVTableData* table, int32_t sessionId) = nullptr;
  void (*LeaveCurrentTable)(TKRVTableData* table, int32_t sessionId) = nullptr;
  void (*ReleaseRecordBlobs)(TKRVTableData* table, uint8_t* record) = nullptr;
  // Frees the table data when no cursor uses it.
  void (*FreeIfUnused)(TKRVTableData* table) = nullptr;
};

// Returns the hooks in place before.
TKRVDiskTableHooks KRVRegisterDiskTableHooks(const TKRVDiskTableHooks& hooks);

// The sleep between lock attempts (tests count instead of sleeping).
// Returns the function in place before.
using TKRVSleepFunction = void (*)(int32_t milliseconds);
TKRVSleepFunction KRVRegisterLocalCursorSleep(TKRVSleepFunction sleep);
// Sleeps through the registered function; the SQL statements wait for
// their table locks through it as well.
void KRVLocalCursorSleep(int32_t milliseconds);

// The longest table name, in bytes. Every name a table is created or
// renamed with is checked against it (30593), so that the name, and every
// key and constraint name made from it, fits where the file stores it.
inline constexpr size_t kKRVMaxTableNameLength = 128;
// 30593 for a name past the limit; 30632 for a scratch table's name (below)
// outside a TKRVScratchTableScope of this thread.
void KRVCheckTableName(const std::string& name);

// A table an ALTER builds before it takes the old table's place is named
// with this prefix, which no other table may have: the session lists no
// such table, and the first session of a process on a writable file
// deletes every one it finds (one that a killed ALTER left).
inline constexpr char kKRVScratchTablePrefix[] = "$KRV$REBUILD$";
bool KRVIsScratchTableName(const std::string& name);
// While one lives, this thread may create tables with scratch names.
class TKRVScratchTableScope {
 public:
  TKRVScratchTableScope();
  ~TKRVScratchTableScope();
  TKRVScratchTableScope(const TKRVScratchTableScope&) = delete;
  TKRVScratchTableScope& operator=(const TKRVScratchTableScope&) = delete;
};

// The hooks through which the storage engine makes local cursors.
TKRVLocalCursorHooks KRVLocalCursorHooksOfClient();

class TKRVLocalCursor : public TKRVCursor {
 public:
  TKRVLocalCursor();
  // CloseTable.
  ~TKRVLocalCursor() override;

  // Tests: called by EditRecord on a multi-user file table before it takes
  // its locks (another process may change the row there).
  static std::function<void()> BeforeEditLocks;

  // ---- tables, definitions, record buffers ----
  // Replaces a table of that name; leaves the cursor closed.
  void CreateTable(const TKRVFieldDefs& fieldDefs, const TKRVIndexDefs& indexDefs,
                   const TKRVConstraintDefs& constraintDefs) override;
  // 20132 / 10027; 20017 from the table while another cursor has it open.
  // The session forgets the last auto-increment values of its fields.
  void DeleteTable() override;
  // 20133 / 10073.
  void EmptyTable() override;
  // 20134; 30451 onto another existing table; 30452 onto the same name
  // (a change of letter case only is allowed); 10151; 10150 from the table.
  void RenameTable(const std::string& newName) override;
  // The open table and `otherName` trade names as one change of the file
  // (TKRVTableData::ExchangeNames); this cursor stays attached to the table
  // it had open, now under the other name. 20134 when `otherName` is
  // missing; 10150 while another cursor has either table open.
  void ExchangeTable(const std::string& otherName);
  // `otherName` takes the open table's place (TKRVTableData::ReplaceWith):
  // on a disk, one change of the file deletes this table and gives the
  // other its name, committing the session's pending changes with it (the
  // other's rows), and this cursor is left closed on the table; elsewhere
  // the two trade names. Refused, the session's pending changes are
  // dropped. 20134 and 10150 as ExchangeTable, but `otherCursor`, when
  // given, may have the other table open: it stays so, with its lock,
  // and has it open under this table's name afterwards.
  void ReplaceTable(const std::string& otherName, const TKRVCursor* otherCursor = nullptr);
  void InitFieldDefs() override;
  // While the projection is the table's current shared list of its
  // columns: makes it the table's shared twin of that list with the
  // auto-increment types shown as plain integers, and answers true (else
  // false, nothing changed).
  bool UsePlainAutoincProjection();
  // Opens once. A missing memory or temporary table: 10028, unless
  // CreateMissingTable, which creates it from the lists.
  void OpenTable(const TKRVFieldDefs* fieldDefs, const TKRVIndexDefs* indexDefs,
                 const TKRVConstraintDefs* constraintDefs) override;
  void CloseTable() override;
  // 10260 / 10261 without table data.
  void LockTableData() override;
  void UnlockTableData() override;
  // 20221 / 20222 without table data. Granted at once but on a disk table.
  bool LockTable(uint8_t lockType, int32_t tries, int32_t delay, uint8_t flag) override;
  bool UnlockTable(uint8_t lockType, uint8_t flag) override;
  void RenameField(const std::string& oldName, const std::string& newName) override;
  TKRVIndexDefs* GetIndexDefs() override;
  // 20022 for a name already there.
  void AddIndex(const TKRVIndexDef& indexDef) override;
  // 20021 for an unknown name.
  void DeleteIndex(const std::string& indexName) override;
  void DeleteAllIndexes() override;
  void CreateIndexForFields(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                            const TKRVStringList& caseModes, bool& created, std::string& indexName) override;
  bool IndexExistsForFields(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                            const TKRVStringList& caseModes) override;
  // 10501 / 10502 for field numbers out of range.
  void CopyFieldValue(int32_t fieldNo, bool byTableFieldNo, int32_t destFieldNo, TKRVCursor& destCursor) override;
  void InitRecordBuffer(uint8_t* buffer, bool applyDefaults) override;
  void FreeRecordBuffer(uint8_t*& buffer) override;
  // Binds the cursor to an open table data (Session and TableName set).
  void AttachTableData(TKRVTableData* tableData);

  // ---- records, locks, searches, BLOBs, statements ----
  int64_t GetRecordCount() override;
  int32_t GetRecord(uint8_t mode) override;
  int32_t GetRecordSkipping(uint8_t mode, const TKRVRecordFilterMethod& skip, int32_t limit,
                            int32_t& skipped) override;
  void SetRecNo(int64_t recNo) override;
  int64_t GetRecNo() override;
  int32_t CompareBookmarks(const TKRVRecordID& bookmark1, const TKRVRecordID& bookmark2) override;
  void SetToBegin() override;
  void SetToEnd() override;
  void InsertRecord() override {}
  void EditRecord() override;
  void CancelRecord(bool wasInsert) override;
  void PostRecord(bool insert) override;
  // Inserts records one after another, each as PostRecord(true) inserts it:
  // `fill` writes the next into the record buffer it is given (the
  // cursor's) and answers false when there is none. The table's locks are
  // taken once and its counters read once for all of them; LastResult as
  // PostRecord leaves it, for the first record that was not inserted (none
  // after it is asked for).
  void PostRecords(const std::function<bool(uint8_t* record)>& fill);
  // The insert a post makes, of RecordBuffer as it is, into a temporary
  // table whose columns the caller has found to hold no auto-increment and
  // no BLOB value: without the per-row counter, constraint and BLOB stream
  // work a post does. False, nothing done, for any other table; else
  // LastResult as PostRecord(true) leaves it.
  bool AppendTemporaryRecord();
  // AppendTemporaryRecord for each of `records` in their order, the table
  // data locked and the temporary table's page changes applied once for
  // all; stops at the first that cannot be stored (LastResult as that
  // row's post leaves it). False, nothing done, for any other table.
  bool AppendTemporaryRecords(uint8_t* const* records, size_t count);
  void DeleteRecord() override;
  bool IsRecordLocked() override;
  void SetIndexByFieldNames(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                            const TKRVStringList& caseModes) override;
  // 10505 when the text is not one expression or no SQL engine is there.
  void SetFilter(const std::string& filterText, bool caseInsensitive, bool partialCompare) override;
  void ClearFilter() override;
  // Positions on the first record (cursor order, under its restrictions)
  // whose key fields (";"-separated) equal the values; the position stays
  // when none does. The expression services raise 30112 when the values do
  // not match the fields and 30115 for an unknown field.
  bool Locate(const std::string& fieldNames, const TKRVPlatformVariant& keyValues, bool caseInsensitive,
              bool partialKey) override;
  bool GotoKey(uint8_t searchOperator) override;
  // The first record whose field compares with `value` by the operator
  // (1 =, 2 <, 3 >, 4 <=, 5 >=; NULL below every value).
  bool LocateValue(const std::string& fieldName, uint8_t searchOperator, const TKRVVariant& value) override;
  // 10110, 10113; 10115 for a second writable stream on one field.
  TKRVStream* OpenBlob(bool isInsert, bool isEdit, bool isBrowse, uint8_t openMode, int32_t fieldNo) override;
  // 10118, 10119. Written streams hand their value to the record.
  void CloseBlob(int32_t fieldNo) override;
  void FreeBlobs(bool onlyWritable) override;
  // The whole value of BLOB field `tableFieldNo` of `record` (a record of
  // this cursor's table), read through the table data under its lock; the
  // cursor's buffer pointer is put back afterwards, also on an error, and
  // a disk table drops what it cached for the read. NULL gives empty bytes.
  // False without table data.
  bool ReadBlobValue(uint8_t* record, int32_t tableFieldNo, std::string& bytes);
  int64_t GetLastAutoincValue(int32_t fieldNo) override;
  // The open table's auto-increment counters as this cursor's session finds
  // them, by table field number (TKRVTableData::ReadAutoincCounters), and
  // the setting of some of them as one change of the session
  // (TKRVTableData::WriteAutoincCounters). 20151 without an open table.
  std::vector<int64_t> AutoincCounters();
  void SetAutoincCounters(const std::vector<std::pair<int32_t, int64_t>>& counters);
  // Outside a transaction the statement's changes are applied at its
  // commit and dropped at its rollback (StatementStarted). Inside one, a
  // disk table's statement sets a save point in the session's changes
  // (unless one is set already: the outer statement's then holds this one's
  // changes too); its rollback goes back to it, its commit drops it. A
  // rollback to it that fails rolls the whole transaction back and raises.
  void BeginStatement() override;
  void CommitStatement() override;
  void RollbackStatement() override;
  bool CheckConstraints(bool isInsert) override;

  bool CreateMissingTable = false;
  TKRVTableData* TableData = nullptr;        // shared, not owned
  TKRVDatabaseData* DatabaseData = nullptr;  // shared, not owned

 private:
  bool FSavePointSet = false;  // BeginStatement set a save point inside a transaction
  // The table data of `otherName` beside this cursor's open table (20151,
  // 20134, 10151).
  TKRVTableData& OtherTableData(TKRVDatabaseData& database, const std::string& otherName);
  // The session's database object; 20151 without one.
  TKRVDatabaseData* SessionDatabase();
  int32_t SessionID() const;
  bool MultiUser() const;
  bool InTransaction() const;
  bool IsDiskTable() const;
  bool IsTemporaryTable() const;
  bool DiskLockTable(uint8_t kind, int32_t tries, int32_t delay, uint8_t flag);
  bool DiskUnlockTable(uint8_t kind, uint8_t flag);
  bool DiskLockRecord(const TKRVRecordID& id);
  void DiskUnlockRecord(const TKRVRecordID& id);
  // Single tries of the table lock, the table data lock left while sleeping.
  bool LockTableWithSleeps(uint8_t kind, int32_t attempts, int32_t sleepMs);
  void RefreshDefinitions();
  void WriteRecord(bool insert);
  // WriteRecord's work before the table stores the record: a new record's
  // counters (its table's stored ones read first with `readCounters`), the
  // constraints; false with LastResult and LastErrorText set when refused.
  bool CheckRecord(bool insert, bool readCounters);
  // Inserts RecordBuffer into the table and marks it with its new record
  // id; LastResult tells whether the table took it.
  void InsertBufferRecord();
  void RemoveRecord();
  // Reads the stored record of the buffer's record id into the buffer; the
  // new values stay in `saved`.
  bool RereadRecord(std::vector<uint8_t>& saved);
  // Whether `record`, the caller's image of the record about to change or
  // go (OldRecordBuffer of a change, RecordBuffer of a delete), is the
  // record as stored, known without reading it again: its caller read it
  // while the table's content stamp was the one it still is
  // (KRVOldRecordReadByCaller). Never in multi-user mode, and not for a
  // table with BLOB fields, whose stored form is not all in the record.
  bool RecordStillStored(const uint8_t* record) const;
  void CloseStream(int32_t index);
  int32_t TableFieldOf(int32_t projectionFieldNo) const;

  // The open BLOB streams (owned), mirrored in BlobStreams.
  struct TOpenStream {
    TKRVLocalBLOBStream* Stream;
    uint8_t OpenMode;
    int32_t TableFieldNo;
  };
  std::vector<TOpenStream> FStreams;
};
