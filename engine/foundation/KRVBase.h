// The abstract cursor and session: the seam between the storage engine and
// its users. A cursor is one user's view of one table, a session one user's
// connection to one database. The client components implement both (the
// local cursor and local session); the table data and its managers read the
// cursor's state directly while they work for it.
//
// Neither class locks anything itself: a cursor or session belongs to one
// thread at a time, and the shared engine objects they reach are guarded by
// the database lock and the table lock as each operation says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KRVConstraints.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVExpressionIntf.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVScanConditions.h"
#include "engine/foundation/KRVVariant.h"
#include "platform/KRVPlatformVariant.h"

class TKRVStream;
class TKRVBaseSession;

// The id of a stored record: page number and slot, 6 bytes little-endian
// where it is kept in a buffer (int32 page number, uint16 slot).
struct TKRVRecordID {
  int32_t PageNo = 0;
  uint16_t SlotNo = 0;

  static constexpr int32_t kSize = 6;
  // Read and written for every record a cursor steps to: inline.
  static TKRVRecordID Load(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return TKRVRecordID{KRVGetI32LE(b), KRVGetU16LE(b + 4)};
  }
  void Store(void* p) const {
    auto* b = static_cast<uint8_t*>(p);
    KRVPutI32LE(b, PageNo);
    KRVPutU16LE(b + 4, SlotNo);
  }
  bool operator==(const TKRVRecordID&) const = default;
};

// Where a cursor stands as a move starts from it: the one state that every
// order's step reads (an index's step, a range's, the physical order's, a
// record bitmap's), so that none misses what became of the record there.
// The place is the cursor's RecordID (page and slot in the table file),
// unless the cursor stands before the first record or after the last. The
// stand says what is known of the record R the cursor's reader last read
// at that place. Only a reader that keeps what it reads (a dataset's record
// buffers) offers a copy; for every other reader the place is the record.
class TKRVStand {
 public:
  enum class TRecord : uint8_t {
    // No copy of R: the place is the record, and a step goes on from
    // whatever stands there.
    kUnknown,
    // The reader's buffer (the move's RecordBuffer) holds R as the reader
    // last read it, its values K; the move asks what became of R.
    kLastRead,
    // R stands at its place; its values as stored place it.
    kThere,
    // R is gone: K places it, in every order.
    kGone,
    // R is gone and another record took its place in the file (a record
    // under another primary key): K places R, and the record at the place
    // is R's neighbour both ways where it sits at R's very place in the
    // order: always in the physical order, in an index where its key
    // equals K's.
    kTaken,
  };

  TRecord Record() const { return FRecord; }
  // K places R (it is gone): a step seeks the place by those values.
  bool PlacedByLastRead() const { return FRecord == TRecord::kGone || FRecord == TRecord::kTaken; }
  // The record at the place is another than R, at R's very place in the
  // physical order.
  bool PlaceTaken() const { return FRecord == TRecord::kTaken; }

  // The reader's offer for one read: its buffer holds R as last read.
  void OfferLastRead() { FRecord = TRecord::kLastRead; }
  // The move's answer to kLastRead.
  void Learn(TRecord record) { FRecord = record; }
  // Whether the cursor itself read the record at `place` into its reader's
  // buffer, with nothing changed in the table since (`changeCount`): the
  // record there is then R, and the move asks nothing.
  bool ReadHere(const TKRVRecordID& place, int32_t changeCount) const {
    return FReadCount != -1 && FReadCount == changeCount && FReadPlace == place;
  }
  // A read ends: the record the cursor then stands on at `place`, found
  // (`found`) for a reader that offered its copy, is what that reader
  // keeps; any other read leaves the reader's copy unknown. The next move
  // starts knowing nothing yet.
  void EndRead(bool found, const TKRVRecordID& place, int32_t changeCount) {
    const bool kept = found && FRecord != TRecord::kUnknown;
    FReadPlace = place;
    FReadCount = kept ? changeCount : -1;
    FRecord = TRecord::kUnknown;
  }
  // The reader put the cursor on a record it holds (or on none): what the
  // cursor read last may stand at that place no more.
  void Placed() {
    FReadCount = -1;
    FRecord = TRecord::kUnknown;
  }

 private:
  TRecord FRecord = TRecord::kUnknown;
  // Where and at which change count of the table the cursor last read a
  // record its reader keeps; FReadCount -1: none.
  TKRVRecordID FReadPlace;
  int32_t FReadCount = -1;
};

// What the cursor itself asks of its record bitmap (the records passing its
// filter and range). The storage engine's record bitmap implements it.
class TKRVRecordBitmapBase {
 public:
  virtual ~TKRVRecordBitmapBase() = default;
  virtual void Reset() = 0;
};

// A method pointer: the record filter of the client's dataset. `Data` is the
// object the method belongs to (the filter's owner); the table data calls
// Code(Data, recordBuffer) for each record that passed the other filters and
// keeps the record when it answers true.
struct TKRVRecordFilterMethod {
  bool (*Code)(void* data, uint8_t* recordBuffer) = nullptr;
  void* Data = nullptr;
  bool Assigned() const { return Code != nullptr; }
};

// Result codes of the record operations (LastResult).
enum : int32_t {
  kKRVResultOk = 0,
  kKRVResultInsertFailed = -1,
  kKRVResultUpdateFailed = -2,
  kKRVResultDeleteFailed = -3,
  kKRVResultUpdateModified = -4,
  kKRVResultDeleteModified = -5,
  kKRVResultUpdateDeleted = -6,
  kKRVResultDeleteDeleted = -7,
  kKRVResultPostException = -8,
  kKRVResultUpdateTemporary = -9,
  kKRVResultDeleteTemporary = -10,
  kKRVResultRecordLocked = -12,
  kKRVResultTableLocked = -13,
};

// True (the default): SetProjection keeps a table's shared list where the
// projection asked for is that list. Tests clear it to compare with the
// projection built column by column.
extern bool gKRVKeepTableProjection;

// One user's view of one table. Abstract: the client components' local
// cursor implements the 48 operations.
//
// Record buffers. With D the table's memory record size (DataSize):
//   cursor record buffer  D + 7 bytes: memory record (null bitmap, fields),
//                         the record's id (6 bytes), one byte of the client
//                         components' own (the engine writes 3 there after
//                         an insert);
//   key record            D + 6 bytes: memory record and record id.
// Engine buffers come from EngineMemoryManager and are not aligned.
class TKRVCursor {
 public:
  TKRVCursor() = default;
  TKRVCursor(const TKRVCursor&) = delete;
  TKRVCursor& operator=(const TKRVCursor&) = delete;
  virtual ~TKRVCursor();

  // ---- the 48 operations (contracts in the local cursor) ----
  // Table operations work under the database lock and leave the table closed.
  virtual void CreateTable(const TKRVFieldDefs& fieldDefs, const TKRVIndexDefs& indexDefs,
                           const TKRVConstraintDefs& constraintDefs) = 0;
  virtual void DeleteTable() = 0;
  virtual void EmptyTable() = 0;
  virtual void RenameTable(const std::string& newName) = 0;
  // Copies the table's definitions into the cursor (InitFieldDefsFrom).
  virtual void InitFieldDefs() = 0;
  // The lists serve only to create a missing in-memory or temporary table.
  virtual void OpenTable(const TKRVFieldDefs* fieldDefs, const TKRVIndexDefs* indexDefs,
                         const TKRVConstraintDefs* constraintDefs) = 0;
  virtual void CloseTable() = 0;
  virtual void LockTableData() = 0;
  virtual void UnlockTableData() = 0;
  virtual bool LockTable(uint8_t lockType, int32_t tries, int32_t delay, uint8_t flag) = 0;
  virtual bool UnlockTable(uint8_t lockType, uint8_t flag) = 0;
  // Base code: renames in the table field definitions. 30345 "Field '%s' not
  // found" when `oldName` is not there; 30346 "Cannot rename field '%s'.
  // Field '%s' already exists" when `newName` names a field (letter case
  // ignored, so also the same field).
  virtual void RenameField(const std::string& oldName, const std::string& newName);
  // Base code: the cursor's index definitions (may be nullptr before open).
  virtual TKRVIndexDefs* GetIndexDefs();
  virtual void AddIndex(const TKRVIndexDef& indexDef) = 0;
  virtual void DeleteIndex(const std::string& indexName) = 0;
  virtual void DeleteAllIndexes() = 0;
  virtual void CreateIndexForFields(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                                    const TKRVStringList& caseModes, bool& created, std::string& indexName) = 0;
  virtual bool IndexExistsForFields(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                                    const TKRVStringList& caseModes) = 0;
  virtual void CopyFieldValue(int32_t fieldNo, bool byTableFieldNo, int32_t destFieldNo, TKRVCursor& destCursor) = 0;
  // Null bitmap bytes 0xFF, the rest of the memory record 0; with
  // `applyDefaults` (unless SkipDefaultsAndConstraints) the defaults.
  virtual void InitRecordBuffer(uint8_t* buffer, bool applyDefaults) = 0;
  // Base code: returns the buffer to EngineMemoryManager and sets it to
  // nullptr (30001 for a buffer that is not an engine block).
  virtual void FreeRecordBuffer(uint8_t*& buffer);
  virtual int64_t GetRecordCount() = 0;
  // Mode 0 current, 1 next, 2 prior. 0 read; 1 before the first record,
  // 2 after the last, 3 no record.
  virtual int32_t GetRecord(uint8_t mode) = 0;
  // Base code: GetRecord's step (mode 1 next, 2 prior) taken again past
  // each record it reads that `skip` answers true for (its Code gets the
  // cursor's record buffer, which holds the record and its id), up to
  // `limit` records; `skipped` counts them. Answers as GetRecord does for
  // the step it stops on. A table's own cursor takes the steps under one
  // hold of its table: `skip` must only read the record, nothing of the
  // engine.
  virtual int32_t GetRecordSkipping(uint8_t mode, const TKRVRecordFilterMethod& skip, int32_t limit,
                                    int32_t& skipped);
  virtual void SetRecNo(int64_t recNo) = 0;
  virtual int64_t GetRecNo() = 0;
  virtual int32_t CompareBookmarks(const TKRVRecordID& bookmark1, const TKRVRecordID& bookmark2) = 0;
  virtual void SetToBegin() = 0;
  virtual void SetToEnd() = 0;
  virtual void InsertRecord() = 0;
  // The record operations leave LastResult 0 or a negative result code.
  virtual void EditRecord() = 0;
  virtual void CancelRecord(bool wasInsert) = 0;
  virtual void PostRecord(bool insert) = 0;
  virtual void DeleteRecord() = 0;
  virtual bool IsRecordLocked() = 0;
  virtual void SetIndexByFieldNames(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                                    const TKRVStringList& caseModes) = 0;
  virtual void SetFilter(const std::string& filterText, bool caseInsensitive, bool partialCompare) = 0;
  virtual void ClearFilter() = 0;
  virtual bool Locate(const std::string& fieldNames, const TKRVPlatformVariant& keyValues, bool caseInsensitive,
                      bool partialKey) = 0;
  virtual bool GotoKey(uint8_t searchOperator) = 0;
  virtual bool LocateValue(const std::string& fieldName, uint8_t searchOperator, const TKRVVariant& value) = 0;
  // The stream stays in BlobStreams and belongs to the implementation.
  virtual TKRVStream* OpenBlob(bool isInsert, bool isEdit, bool isBrowse, uint8_t openMode, int32_t fieldNo) = 0;
  virtual void CloseBlob(int32_t fieldNo) = 0;
  virtual void FreeBlobs(bool onlyWritable) = 0;
  virtual int64_t GetLastAutoincValue(int32_t fieldNo) = 0;
  virtual void BeginStatement() = 0;
  virtual void CommitStatement() = 0;
  virtual void RollbackStatement() = 0;
  virtual bool CheckConstraints(bool isInsert) = 0;

  // ---- code of the cursor's own ----
  // Stores the name; CurrentIndexID := the object id of the index of that
  // name in IndexDefs, -1 when there is none.
  void SetIndexName(const std::string& name);

  // FieldNo is a projection position (10005 / 10006 "Invalid field number -
  // FieldNo = %d, FieldCount = %d" when out of range); the table field it
  // stands for moves between `record` and `buffer` as GetRecordFieldData /
  // SetRecordFieldData do. GetFieldData answers false for NULL.
  bool GetFieldData(int32_t fieldNo, void* buffer, const uint8_t* record) const;
  void SetFieldData(int32_t fieldNo, const void* buffer, uint8_t* record) const;
  // The table field behind projection position `fieldNo` when GetFieldData
  // would copy its bytes unchanged (not widened, not a BLOB), with its table
  // field number; nullptr otherwise, a bad field number included (the
  // caller then goes through GetFieldData, which raises).
  const TKRVFieldDef* PlainFieldDef(int32_t fieldNo, int32_t& tableFieldNo) const;

  // FieldNo a table field number (20191 when out of range) or a projection
  // position (10317), "Invalid field number - FieldNo = %d, FieldCount = %d".
  // Reads the field of RecordBuffer (which must be set): NULL when its null
  // bit is set, else its DataSize bytes as a value of its base type.
  void GetFieldValue(TKRVVariant& value, int32_t fieldNo, bool byTableFieldNo);
  // Range checks 20192 (table field) / 20193 (projection). A NULL value sets
  // only the null bit. Otherwise `value` is converted in place to the
  // field's base type and its bytes copied into the field, then the null bit
  // cleared; a value larger than the field raises 20056 "Buffer size
  // exceeded" and leaves the record as it was. `record` nullptr means
  // RecordBuffer.
  void SetFieldValue(TKRVVariant& value, int32_t fieldNo, uint8_t* record, bool byTableFieldNo);
  // Zero-fills what lies behind the text of every string field (the whole
  // field when NULL), so records compare byte-wise.
  void ClearStringTails(uint8_t* record) const;

  // A zero-filled cursor record buffer (RecordBufferSize bytes).
  uint8_t* AllocRecordBuffer() const;
  // An uninitialised key record (KeyRecordSize bytes).
  uint8_t* AllocKeyRecord() const;
  // Zero-fills KeyRecordSize bytes, then InitRecordBuffer(buffer, false).
  void InitKeyRecord(uint8_t* buffer);
  // The record id kept behind the memory record of a cursor record buffer or
  // key record.
  TKRVRecordID GetBufferRecordID(const uint8_t* buffer) const { return TKRVRecordID::Load(buffer + DataSize); }
  void SetBufferRecordID(uint8_t* buffer, const TKRVRecordID& recordID) const { recordID.Store(buffer + DataSize); }

  // An engine block {before-first byte, after-last byte, record id}.
  static constexpr int32_t kPositionSize = 2 + TKRVRecordID::kSize;
  uint8_t* SavePosition() const;
  void RestorePosition(const uint8_t* position);
  void FreePosition(uint8_t*& position) const;

  void ResetRecordBitmap();

  // The list to change: this cursor's own, copied first when shared.
  TKRVFieldDefs& OwnTableFieldDefs();
  TKRVFieldDefs& OwnProjectionFieldDefs();

  // Makes the projection the named table fields in the given order. 10321
  // when the lists' counts differ, 10322 for no names, 10323 "Cannot find
  // field %s". A non-empty alias names the column: the first of alias,
  // alias_1, alias_2 ... not yet in the projection.
  // A projection of every table column in table order under its own name
  // leaves the table's shared list in place, as the list to be built would
  // equal it (see gKRVKeepTableProjection).
  void SetProjection(const TKRVStringList& fieldNames, const TKRVStringList& aliases);

  bool HasIndex() const { return CurrentIndexID != -1; }
  bool HasKeyFields() const { return KeyFieldCount > 0; }
  bool IsFiltered() const {
    return FilterExpression != nullptr || RecordFilter.Assigned() || LinkedFilterExpression != nullptr;
  }
  bool IsRangeSet() const { return RangeStartKey != nullptr || RangeEndKey != nullptr; }
  bool HasRestrictions() const { return HasKeyFields() || IsFiltered() || IsRangeSet(); }

  // The keys are the caller's key records and must outlive the range.
  void SetRange(uint8_t* startKey, uint8_t* endKey, int32_t startFieldCount, int32_t endFieldCount,
                bool startExclusive, bool endExclusive);
  void CancelRange();
  // Stores `expression` (not owned) as the linked filter and binds it to this
  // cursor with `a` and `b`.
  void SetFilterExpression(TKRVExpression* expression, bool a, bool b);

  // ---- state, read and set by the caller and the table data ----
  std::string TableName;
  std::string IndexName;
  int32_t CurrentIndexID = -1;  // -1: natural order
  bool ReadOnly = false;
  bool Exclusive = false;
  bool InMemoryTable = false;
  bool SkipDefaultsAndConstraints = false;
  bool TransientTable = false;
  uint8_t DisableTempFiles = 0;
  bool RepairOnOpen = false;
  // A query's result read straight from its table (read-only): the dataset
  // shows its columns without the table's NOT NULL constraints, as on a
  // copied result.
  bool StreamedResult = false;
  TKRVBaseSession* Session = nullptr;  // not owned
  bool TableOpen = false;
  bool OpenLockHeld = false;
  // Asked by the opener of a short read (open, a few reads, close): the open
  // takes the table's read lock in place of its open lock in the file, which
  // then covers the open lock and every read of the cursor until the close
  // gives it back. Tried once: refused, the open locks as any other.
  bool ReadLockFromOpen = false;
  bool ReadLockHeldFromOpen = false;
  // Asked by a clean-up that must never wait for a table's holder (the
  // connect's sweep of dead ALTERs' scratch tables): the open lock is tried
  // once, and refused the open raises at once as a wait that ran out would.
  bool OpenLockOnce = false;
  uint8_t* RecordBuffer = nullptr;     // not owned
  uint8_t* KeySearchBuffer = nullptr;  // the table data's while it navigates
  uint8_t* OldRecordBuffer = nullptr;  // not owned
  // Where the cursor stands (see TKRVStand): offered by its reader for a
  // read, answered by the table data at the move's start, read by every
  // step of the move.
  TKRVStand Stand;
  bool ProjectionFlag = false;
  // The table's columns and the projection. Opened on a table, both may be
  // one list that the table shares with its other cursors: read-only then.
  // A change goes through OwnTableFieldDefs / OwnProjectionFieldDefs, which
  // give the cursor a copy of its own first.
  std::shared_ptr<TKRVFieldDefs> TableFieldDefs;
  std::shared_ptr<TKRVFieldDefs> ProjectionFieldDefs;
  std::unique_ptr<TKRVIndexDefs> IndexDefs;
  // Read-only; opened on a table, the list it shares with its other cursors.
  std::shared_ptr<const TKRVConstraintDefs> ConstraintDefs;
  // Open BLOB streams of the current record; the streams themselves belong
  // to the implementation, which frees them (FreeBlobs, CloseTable).
  std::unique_ptr<TKRVSortedStringPtrArray> BlobStreams;
  std::unique_ptr<TKRVRecordBitmapBase> RecordBitmap;
  // The B-tree position of the current record; the implementation creates
  // it, the cursor owns it.
  std::unique_ptr<TKRVIndexPositionCache> IndexPositionCache;
  bool StatementStarted = false;
  int32_t LastResult = kKRVResultOk;
  std::string LastErrorText;
  // Record layout.
  int32_t DataSize = 0;          // D
  int32_t KeyRecordSize = 6;     // D + 6
  int32_t RecordBufferSize = 7;  // D + 7
  int32_t FirstFieldOffset = 0;
  std::unique_ptr<TKRVExpression> FilterExpression;
  TKRVExpression* LinkedFilterExpression = nullptr;  // not owned
  TKRVRecordFilterMethod RecordFilter;
  uint8_t* RangeStartKey = nullptr;  // not owned
  uint8_t* RangeEndKey = nullptr;    // not owned
  int32_t RangeStartFieldCount = 0;
  int32_t RangeEndFieldCount = 0;
  bool RangeStartExclusive = false;
  bool RangeEndExclusive = false;
  int32_t KeyFieldCount = 0;
  TKRVRecordID RecordID;
  bool BeforeFirst = true;
  bool AfterLast = false;
  // When not empty: a step to the next or prior record in natural order
  // (no index) reads only these table fields and the null bitmap into
  // RecordBuffer; the other fields' bytes keep what the buffer held. Set
  // by a reader that reads nothing else of the records it walks (an
  // operator filling its result with a table's columns) and cleared before
  // anything else reads them.
  std::vector<int32_t> ReadFields;
  uint8_t** SearchKeyRecord = nullptr;   // the caller's key record pointer
  int32_t* SearchKeyFieldCount = nullptr;
  // Set by the caller around one key search (GotoKey): a buffer the search
  // may read the record it finds into, as the caller's next read of the
  // current record would, while it still holds the table; FoundRecordRead
  // says it did (the buffer is the caller's; nullptr: no such read).
  uint8_t* FoundRecordBuffer = nullptr;
  bool FoundRecordRead = false;

 protected:
  // InitFieldDefs' own work for the implementation: the table field
  // definitions become a copy of `tableFieldDefs` with offsets; the record
  // layout follows (D = memory offset + memory size of the last field, 0
  // without fields); unless ProjectionFlag is set the projection becomes a
  // copy of the table fields numbered 0..n-1; the constraint definitions a
  // copy of `constraintDefs`.
  void InitFieldDefsFrom(const TKRVFieldDefs& tableFieldDefs, const TKRVConstraintDefs& constraintDefs);
  // The same from a table's shared list of its columns as cursors see them
  // (offsets calculated, each field's table field number its position): the
  // table field definitions and, unless ProjectionFlag is set, the
  // projection are that list itself, not copies; so is the table's shared
  // list of its constraints.
  void InitSharedFieldDefs(std::shared_ptr<TKRVFieldDefs> fields,
                           std::shared_ptr<const TKRVConstraintDefs> constraintDefs);

 private:
  // The record layout from `fields`, `constraintDefs` and `fields` as the
  // table field definitions.
  void TakeFieldDefs(std::shared_ptr<TKRVFieldDefs> fields, std::shared_ptr<const TKRVConstraintDefs> constraintDefs);
  // Whether the projection is the table's list itself and SetProjection
  // with these lists would make a list equal to it.
  bool IsTableProjection(const TKRVStringList& fieldNames, const TKRVStringList& aliases) const;
  // The table field for a table field number or a projection position;
  // raises `code` when out of range.
  TKRVFieldDef& ResolveField(int32_t fieldNo, bool byTableFieldNo, int32_t tableCode, int32_t projectionCode,
                             int32_t& tableFieldNo) const;
};

// One record buffer of a cursor (AllocRecordBuffer), given back on every
// path.
class TKRVCursorRecord {
 public:
  explicit TKRVCursorRecord(TKRVCursor& cursor) : FCursor(cursor), FBuffer(cursor.AllocRecordBuffer()) {}
  ~TKRVCursorRecord() { FCursor.FreeRecordBuffer(FBuffer); }
  TKRVCursorRecord(const TKRVCursorRecord&) = delete;
  TKRVCursorRecord& operator=(const TKRVCursorRecord&) = delete;
  uint8_t* Data() const { return FBuffer; }

 private:
  TKRVCursor& FCursor;
  uint8_t* FBuffer;
};

// A session-scoped value with an id and a name.
class TKRVSessionNamedObject {
 public:
  explicit TKRVSessionNamedObject(int32_t objectID) : ObjectID(objectID) {}
  virtual ~TKRVSessionNamedObject() = default;

  int32_t ObjectID;
  std::string Name;  // at most 255 bytes
};

// The last auto-increment value a session was given for a field (ObjectID =
// the field's object id).
class TKRVSessionNamedObjectSequenceValue : public TKRVSessionNamedObject {
 public:
  TKRVSessionNamedObjectSequenceValue(int32_t objectID, int64_t value)
      : TKRVSessionNamedObject(objectID), Value(value) {}

  int64_t Value;
};

// One user's connection to one database. Abstract: the client components'
// local session implements the 13 abstract operations; the named objects are
// the base's own.
class TKRVBaseSession {
 public:
  // Session id -1, not in a transaction, no named objects.
  TKRVBaseSession() = default;
  TKRVBaseSession(const TKRVBaseSession&) = delete;
  TKRVBaseSession& operator=(const TKRVBaseSession&) = delete;
  // Frees every named object.
  virtual ~TKRVBaseSession();

  virtual bool GetConnected() = 0;
  virtual void SetConnected(bool value) = 0;
  virtual bool GetRepairMode() = 0;
  virtual void SetRepairMode(bool value) = 0;
  virtual void CreateDatabase() = 0;
  virtual void ReservedOperation1() = 0;
  virtual void ReservedOperation2(const std::string& text) = 0;
  virtual void GetTableNames(TKRVStringList& list) = 0;
  virtual bool TableExists(const std::string& name) = 0;
  // Takes ownership. First frees and removes the object with obj's ObjectID
  // or, when that is -1, the one with obj's name (letter case ignored), then
  // appends obj.
  virtual void AddNamedObject(std::unique_ptr<TKRVSessionNamedObject> obj);
  // The first object whose name equals `name` after 1252 upper-casing.
  virtual TKRVSessionNamedObject* FindNamedObjectByName(const std::string& name);
  virtual TKRVSessionNamedObject* FindNamedObjectByID(int32_t objectID);
  // Frees and removes that object when present.
  virtual void DeleteNamedObject(int32_t objectID);
  virtual void StartTransaction() = 0;
  virtual void Commit(bool flushBuffers) = 0;
  virtual void Rollback() = 0;
  virtual void FlushDatabase() = 0;
  // After a statement of the session was refused outside a transaction:
  // whatever its pages (and the database's own) still hold of it goes, so
  // no later statement writes it. Nothing by default.
  virtual void DropRefusedWork() {}

  int32_t NamedObjectCount() const { return FNamedObjects.Count(); }
  TKRVSessionNamedObject* NamedObject(int32_t index) const {
    return static_cast<TKRVSessionNamedObject*>(FNamedObjects.Items(index));
  }

  std::string DatabaseName;      // "MEMORY", "TEMP" or a database file's name
  std::string DatabaseFileName;
  int32_t SessionID = -1;
  bool InTransaction = false;
  bool ReadOnly = false;
  std::string ReadOnlyReason;  // the database object's, after connecting
  bool Exclusive = false;
  int32_t ConnectionLimit = 0;
  bool OlderFormat = false;
  bool MultiUser = false;
  // A repair's open: a file refused for a journal it cannot play back
  // (30567) is opened as it stands, the journal kept, with OlderFormat set.
  bool OpenForRepair = false;
  std::string SessionName;

 private:
  int32_t IndexOfNamedObject(int32_t objectID) const;
  int32_t IndexOfNamedObjectName(const std::string& name) const;
  void RemoveNamedObject(int32_t index);

  TKRVSortedStringPtrArray FNamedObjects;  // owned TKRVSessionNamedObject
};
