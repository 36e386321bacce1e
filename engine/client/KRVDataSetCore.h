// TKRVDataSet: the common base of the engine's table and query components.
// It answers the dataset framework's record-buffer protocol over exactly one
// engine cursor (TKRVCursor): for every request it points the cursor at the
// framework's record buffer and calls one cursor operation. It never reads
// storage itself.
//
// Record buffer (the cursor's layout, then the calculated fields):
//   D bytes     null bitmap and field values as the cursor lays them out
//   6 bytes     record id: page (int32) then slot (uint16), the bookmark
//   1 byte      bookmark flag (0 current, 1 before first, 2 after last,
//               3 inserted)
//   calc area   per calculated or lookup field a presence byte and the value
// The bookmark is 7 bytes; only its first 6 (the record id) are compared.
//
// Key buffer: record data, then a modified byte, an exclusive byte and the
// number of key fields in use (int32, 0 = all fields of the current index).
//
// Record operations of the cursor report conflicts as result codes; right
// after each one a non-zero code becomes EKRVEngineError with the cursor's
// error text, which the framework routes through OnEditError, OnPostError
// and OnDeleteError (fail, abort, retry).
//
// Dates: the engine keeps dates as day numbers (0001-01-01 = 1), times as
// milliseconds of the day, date-times and SQL timestamps as engine time
// stamps; GetFieldData and SetFieldData convert to and from the fields'
// buffer forms (date-time: double milliseconds; SQL timestamp: the 16-byte
// form).
//
// The database: the first usage flag set finds the database component named
// DatabaseName in the session component named SessionName (the session
// makes one on demand when it has none, e.g. for "MEMORY") and opens it;
// the last flag cleared lets it go. A concrete dataset supplies its cursor
// through CreateCursor, on the engine session DBSession answers.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KRVBase.h"
#include "platform/dataset/KRVDataSet.h"
#include "platform/dataset/KRVProviderSupport.h"

class TKRVDatabase;
class TKRVExpression;
class TKRVVariant;
class TKRVStream;

// A cursor's table read lock, taken as a record read takes it, held from
// construction to destruction: the reads and changes inside, made beside a
// lock that covers it (a transaction's or a statement's), find it held from
// memory, and the table's pages checked against the file at the first stay
// trusted for the rest. Holds nothing when it cannot be had (each operation
// then frames its own reads as before) or for a null cursor. A lock that
// cannot be given back at the end stays in the session's list and goes with
// the session, as a record read's own would. The lock is waited for as a
// record read waits, or with the tries and delay given.
class TKRVTableReadHold {
 public:
  explicit TKRVTableReadHold(TKRVCursor* cursor);
  TKRVTableReadHold(TKRVCursor* cursor, int32_t tries, int32_t delayMs);
  ~TKRVTableReadHold();
  TKRVTableReadHold(const TKRVTableReadHold&) = delete;
  TKRVTableReadHold& operator=(const TKRVTableReadHold&) = delete;

 private:
  TKRVCursor* FCursor;
};

class TKRVDataSet : public TKRVCustomDataSet, public IKRVProviderSupport {
 public:
  enum : int { kKeyLookup, kKeyRangeStart, kKeyRangeEnd, kKeyAppliedRangeStart, kKeyAppliedRangeEnd, kKeySaved };
  static constexpr int kKeyBufferCount = 6;
  static constexpr int32_t kKeyExtraSize = 6;  // modified, exclusive, field count

  explicit TKRVDataSet(TKRVComponent* owner = nullptr);
  // Frees the old record buffer, closes, frees the definitions.
  ~TKRVDataSet() override;

  // ---- properties
  // Always "6.09 ".
  static std::string CurrentVersion() { return "6.09 "; }
  const std::string& DatabaseName() const { return FDatabaseName; }
  // Only while no usage flag holds the database: EDatabaseError "Cannot
  // perform this operation on an open database". "MEMORY" (any case) turns
  // InMemory on, anything else off.
  void SetDatabaseName(const std::string& value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  bool InMemory() const { return FInMemory; }
  // True sets DatabaseName to "MEMORY".
  void SetInMemory(bool value);
  bool ReadOnly = false;
  // Whether a table's open reads the database's kept dataset copy of its
  // columns in place (true, the default) instead of copying it into the
  // dataset's definitions. Both answer alike; the flag is for comparing.
  static bool ShareKeptFieldDefs;

  // ---- the database
  // The database component while a usage flag holds it, else nullptr.
  TKRVDatabase* Database() const { return FDatabase; }
  // An engine session given directly, used instead of a database component
  // (the usage flags then open none); not owned.
  TKRVBaseSession* EngineSession = nullptr;
  // The engine session the dataset works in: EngineSession when given,
  // else the held database component's; nullptr when neither.
  TKRVBaseSession* DBSession() const;

  // ---- the engine side
  TKRVCursor* Cursor() const { return FCursor; }
  bool DBFlag(int flag) const { return (FDBFlags >> flag) & 1u; }
  uint16_t DBFlags() const { return FDBFlags; }
  void SetDBFlag(int flag, bool value);
  virtual void CloseDataSet() { Close(); }
  // True for a dataset that its database component closes before the
  // others (a query: its result may read the tables of other datasets).
  virtual bool ClosesBeforeTables() const { return false; }
  bool HasKeyFields() const;
  // The index of the cursor's index name: field count, 1-based table field
  // numbers in column order, summed field sizes.
  int32_t IndexFieldCount() const { return static_cast<int32_t>(FIndexFieldMap.size()); }
  const std::vector<uint16_t>& IndexFieldMap() const { return FIndexFieldMap; }
  int32_t KeySize() const { return FKeySize; }
  bool GetIsIndexField(const TKRVField* field) const;
  // Resets the range, sets the cursor's index name and reads the index
  // information again (10325 "Cannot find index %s").
  void SwitchToIndex(const std::string& name);
  // Cancels the cursor's range; true when an applied range was there.
  bool ResetCursorRange();
  // The key buffer `which` of the open cursor, made on first use (most opens
  // never search or set a range by key); nullptr while closed.
  uint8_t* KeyBuffer(int which) const;

  // For the SQL engine: the open dataset shows only `fieldNames`, under
  // `displayNames` (an empty one keeps the field's name), and opens again on
  // the same cursor (the cursor raises 10321 / 10322 / 10323 for unequal
  // lists, no names, an unknown field). A reopen that fails opens the
  // dataset again with every field and raises. No cursor: 10067.
  void SetProjection(const TKRVStringList& fieldNames, const TKRVStringList& displayNames);
  // For the SQL engine: the condition (not owned, it must outlive its use)
  // filters every record the cursor reads from now on, bound with the two
  // settings; nullptr removes it. No cursor: 10068.
  void SetWhereExpression(TKRVExpression* expression, bool bindA, bool bindB);

  // Value services for the SQL engine (FieldNo 0-based, in table field
  // numbering when byTableFieldNo, else visible numbering).
  void GetFieldValue(TKRVVariant& value, int32_t fieldNo, bool byTableFieldNo);
  void SetFieldValue(TKRVVariant& value, int32_t fieldNo, bool byTableFieldNo);
  void CopyFieldValue(int32_t fieldNo, bool byTableFieldNo, int32_t destFieldNo, TKRVDataSet* destDataSet);

  // ---- the provider seam (KRVProviderSupport.h)
  // Names are quoted with the grave accent; statements run through a query
  // on this dataset's database.
  std::string PSGetQuoteChar() override { return "`"; }
  bool PSIsSQLBased() override { return true; }
  bool PSIsSQLSupported() override { return true; }
  // Whether the cursor's session is in a transaction (false while closed).
  bool PSInTransaction() override;
  // Holds the database (usage flag 10) and starts a transaction on it; a
  // start that fails lets the flag go again and raises.
  void PSStartTransaction() override;
  // Commits (flushing the file) or rolls back; flag 10 is let go whatever
  // happens.
  void PSEndTransaction(bool commit) override;
  // Runs `sql` with `params` through a query made for the run (this
  // dataset's DatabaseName, SessionName, InMemory) and freed after it, also
  // when it fails; answers the rows affected. `resultSet` is not used.
  int32_t PSExecuteStatement(const std::string& sql, const TKRVParams* params,
                             TKRVCustomDataSet** resultSet = nullptr) override;
  // An open dataset is closed and opened again.
  void PSReset() override;
  // OnUpdateRecord applies the record when assigned: true when it set the
  // action to uaApplied (it starts as uaFail).
  bool PSUpdateRecord(TKRVUpdateKind kind, TKRVCustomDataSet& delta) override;
  std::function<void(TKRVCustomDataSet& delta, TKRVUpdateKind kind, TKRVUpdateAction& action)> OnUpdateRecord;

  // What runs PSExecuteStatement's statements: the SQL layer registers it
  // (the client cannot make a query itself). Answers the one it replaced.
  using TStatementRunner = int32_t (*)(const TKRVDataSet& like, const std::string& sql, const TKRVParams* params);
  static TStatementRunner RegisterStatementRunner(TStatementRunner runner);

  // ---- the framework's protocol (public part)
  bool GetFieldData(TKRVField* field, void* buffer) override;
  bool PeekFieldData(const TKRVField* field, const uint8_t*& data, int32_t& size) override;
  void SetFieldData(TKRVField* field, const void* buffer) override;
  bool BookmarkValid(const TKRVBookmark& bookmark) override;
  int CompareBookmarks(const TKRVBookmark& a, const TKRVBookmark& b) override;
  void SetActive(bool value) override;
  void SetFiltered(bool value) override;
  void SetOnFilterRecord(TFilterRecordEvent handler) override;
  void SetFilterText(const std::string& text) override;
  void SetFilterOptions(TKRVFilterOptions options) override;
  // Hand the filter to the cursor: the filter text (parsed by the cursor;
  // cleared when empty) and the record callback exactly when OnFilterRecord
  // is assigned. Deactivating clears the text; the callback then accepts
  // every record while Filtered is false.
  void ActivateFilters();
  void DeactivateFilters();
  // A TKRVBLOBStream over a BLOB field of the current record (freeing the
  // stream hands a written value to the record). Write modes on a read-only
  // dataset: 10107. Never nullptr: when the cursor gives no engine stream
  // the stream reads and writes nothing.
  std::unique_ptr<TStream> CreateBlobStream(TKRVField* field, TKRVBlobStreamMode mode) override;
  // The engine stream over field `field` of the current record, or nullptr
  // (10108 without cursor; 10111 for writing outside edit and insert).
  TKRVStream* OpenBlob(TKRVField* field, TKRVBlobStreamMode mode);
  void CloseBlob(TKRVField* field);

  // Shows an error raised by the record filter (OnFilterRecord or the
  // filter text): once per dataset operation, however many records raised.
  std::function<void(TKRVDataSet&, std::exception_ptr)> OnFilterError;

  // The buffer field access works on in the current state (set-key: the
  // current key buffer; old value: the old record buffer).
  uint8_t* CurrentRecordBuffer() const;
  uint8_t* OldRecordBuffer() const { return FOldRecordBuffer; }

 protected:
  // A property the dataset's table is found by changed (DatabaseName,
  // SessionName, a table's TableName): what the dataset read through the
  // old one is marked stale, then the property-change event goes out.
  virtual void PropertyChanged() { DataEvent(TKRVDataEvent::dePropertyChange, 0); }
  TKRVCustomDataSet& PSDataSet() override { return *this; }
  // The cursor to open, opened on its table with its field definitions
  // read; nullptr here. The dataset owns it unless it is the shared cursor.
  virtual std::unique_ptr<TKRVCursor> CreateCursor() { return nullptr; }
  virtual void DestroyCursor();
  // A cursor owned elsewhere (a query's processor) that the next open uses
  // instead of CreateCursor; dropped again by DestroyCursor.
  void SetSharedCursor(TKRVCursor* cursor) { FSharedCursor = cursor; }
  TKRVCursor* SharedCursor() const { return FSharedCursor; }
  virtual void CursorOpened() {}
  // SetFieldData's short way for a number the record holds in the field's
  // own form and size: writes `buffer` (not NULL) into `record` where the
  // field lies and clears its NULL bit, the bytes the general conversion
  // would write. False, with nothing written, for any other field.
  virtual bool WriteFieldInPlace(const TKRVField* field, const void* buffer, uint8_t* record);
  // A VARBYTES value (`buffer` in the field's form: its 16-bit length, then
  // the bytes) that the column's slot of `slotSize` bytes (its size + 1)
  // cannot hold whole, a value as long as the column's size or longer,
  // raises "Value is too long for field '%s'" as a longer value is refused
  // by the field; nothing is written.
  void CheckVarBytesFit(const TKRVField* field, const void* buffer, int32_t slotSize);
  // Called when the first usage flag is set (true) and the last cleared.
  virtual void DatabaseFlagsChanged(bool) {}
  // The index information of the cursor's index name.
  void ReadIndexInfo();
  void ClearIndexInfo();
  // The cursor; EKRVException `code` "Nil pointer occured" without one.
  TKRVCursor& CheckedCursor(int32_t code) const;
  void SetCurrentKeyBuffer(uint8_t* buffer) { FCurrentKeyBuffer = buffer; }
  // The key buffer that key edits go to: the lookup buffer until another is
  // chosen.
  uint8_t* CurrentKeyBuffer() const { return FCurrentKeyBuffer ? FCurrentKeyBuffer : KeyBuffer(kKeyLookup); }
  // D: the record data size of the open cursor.
  int32_t RecordDataSize() const { return FRecordDataSize; }

  // The record-buffer protocol.
  TKRVRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TKRVRecordBuffer& buffer) override;
  TKRVGetResult GetRecord(TKRVRecordBuffer buffer, TKRVGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(TKRVRecordBuffer buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void GetBookmarkData(TKRVRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(TKRVRecordBuffer buffer, const uint8_t* data) override;
  TKRVBookmarkFlag GetBookmarkFlag(TKRVRecordBuffer buffer) override;
  void SetBookmarkFlag(TKRVRecordBuffer buffer, TKRVBookmarkFlag flag) override;
  void InternalInitRecord(TKRVRecordBuffer buffer) override;
  void InitRecord(TKRVRecordBuffer buffer) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return FCursor != nullptr; }
  void InternalInitFieldDefs() override;
  // The platform field definitions made anew from the open cursor's
  // projected columns (and constraints), without asking the cursor again.
  void CursorDefsToFieldDefs();
  void MakeDeferredFields() override;
  // The part of InternalOpen after the definitions: GUID sizes, default
  // fields, binding.
  void MakeFieldsFromDefs();
  // A column narrower than its field's kind (SHORTINT and BYTE under a
  // 16-bit field, CARDINAL under a 64-bit one, the small AUTOINC kinds
  // under a 32-bit one, SINGLE under a double) takes only values of its
  // own range: its field refuses the others as out of range, where the
  // record would cut them.
  void LimitFieldsToColumns();
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  // A run's lock is the cursor's table read lock, with the waits of a
  // record read; taken only in browse state and when the run is quiet
  // (ReadRunIsQuiet). Closing the cursor gives it back first.
  bool BeginReadRun() override;
  void EndReadRun() override;
  void InternalPost() override;
  // A field of this dataset that the record holds in place and that nothing
  // can be validating (no validation handler) answers by its NULL bit in
  // the record, where its IsNull would read it; any other by IsNull.
  bool RequiredFieldIsNull(TKRVField& field) override;
  void InternalDelete() override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  void InternalAddRecord(TKRVRecordBuffer buffer, bool append) override;
  bool GetCanModify() override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNoImpl(int value) override;
  void ClearCalcFields(TKRVRecordBuffer buffer) override;
  void InternalHandleException() override;
  bool FindRecord(bool restart, bool goForward) override;
  bool LocateRecord(std::string_view keyFields, const TKRVPlatformVariant& keyValues,
                    TKRVLocateOptions options) override;

  // The first error a record filter raised during the running cursor
  // operation; reported once after it (ReportFilterError).
  std::exception_ptr FFilterError;
  void ReportFilterError();
  // A buffer a key search has just read the cursor's current record into
  // (TKRVCursor::FoundRecordBuffer): the next read of the current record
  // into it takes the record as read. Cleared by that read and by the
  // search's end.
  TKRVRecordBuffer FFoundRecord = nullptr;

 private:
  friend class TKRVDatabase;
  // The first usage flag: the database component, opened, with this
  // dataset in its list. The last one: the component let go.
  void AcquireDatabase();
  void ReleaseDatabase();
  static bool FilterRecordCallback(void* data, uint8_t* recordBuffer);
  // The cursor's callback: OnFilterRecord on `buffer` in filter state.
  bool RecordFilter(uint8_t* buffer);
  void FreeKeyBuffers();
  void FreeOldRecordBuffer();
  // After a post: the old record's buffer is kept for the next edit (rows
  // edited one after another) rather than freed; no old record remains.
  void ShelveOldRecordBuffer();
  void CheckResult() const;
  bool FBlobRefreshGuard = false;
  TKRVField* VisibleField(int32_t fieldNo, bool byTableFieldNo) const;

  std::string FDatabaseName;
  std::string FSessionName;
  TKRVDatabase* FDatabase = nullptr;
  bool FInMemory = false;
  uint16_t FDBFlags = 0;
  std::unique_ptr<TKRVCursor> FOwnedCursor;
  TKRVCursor* FCursor = nullptr;
  TKRVCursor* FSharedCursor = nullptr;
  TKRVCursor* FReadRunCursor = nullptr;  // the cursor whose read lock a run holds
  uint8_t* FOldRecordBuffer = nullptr;
  uint8_t* FSpareOldRecordBuffer = nullptr;  // see ShelveOldRecordBuffer
  int32_t FSpareOldRecordSize = 0;
  mutable std::array<uint8_t*, kKeyBufferCount> FKeyBuffers{};
  // nullptr: the lookup buffer (see CurrentKeyBuffer).
  uint8_t* FCurrentKeyBuffer = nullptr;
  std::vector<uint16_t> FIndexFieldMap;
  int32_t FKeySize = 0;
  int32_t FRecordDataSize = 0;  // D

  // Where each projected field's bytes lie, for PeekFieldData: worked out
  // once per layout and kept with the change stamps of the cursor's two
  // lists it came from (a stamp names one list in one state, see
  // TKRVMetaObjectDefs::ChangeStamp). Kept across a close: a table opened
  // again on the lists it shares, unchanged, takes them back, and any other
  // list has other stamps. 16 bytes, so the table is indexed by a shift.
  struct TPlainField {
    int32_t TableFieldNo = -1;  // -1: not read in place
    int32_t Offset = 0;
    int32_t Size = 0;
    int32_t NullByte = 0;  // the byte of the null bitmap holding the field's bit
  };
  // PeekFieldData in any state, the places worked out anew when needed.
  bool PeekFieldDataInState(const TKRVField* field, const uint8_t*& data, int32_t& size);
  // The place of field `fieldNo` (0-based), worked out anew first when the
  // kept places are not of the cursor's lists as they are now.
  const TPlainField* PlainField(int32_t fieldNo);
  // Whether the kept places are of the cursor's lists as they are now: asked
  // for every field read, inline.
  bool PlainFieldsCurrent() const {
    const TKRVFieldDefs* projection = FCursor->ProjectionFieldDefs.get();
    const TKRVFieldDefs* table = FCursor->TableFieldDefs.get();
    return projection && table && FPlainProjectionStamp == projection->ChangeStamp() &&
           FPlainTableStamp == table->ChangeStamp();
  }
  // The kept place of field `fieldNo`, nullptr when it is not read in place.
  const TPlainField* KeptPlainField(int32_t fieldNo) const {
    if (static_cast<size_t>(static_cast<uint32_t>(fieldNo)) >= FPlainFields.size()) return nullptr;
    const TPlainField& plain = FPlainFields[static_cast<size_t>(fieldNo)];
    return plain.TableFieldNo < 0 ? nullptr : &plain;
  }
  // The NULL bit of a kept place in `record`.
  static bool PlainFieldIsNull(const TPlainField& plain, const uint8_t* record) {
    return (record[plain.NullByte] >> (plain.TableFieldNo & 7)) & 1;
  }
  // The answer of PeekFieldData from a kept place: nullptr for NULL, else
  // the bytes in the record.
  static bool AnswerFromPlace(const TPlainField& plain, const uint8_t* record, const uint8_t*& data, int32_t& size) {
    if (PlainFieldIsNull(plain, record)) {
      data = nullptr;
      size = 0;
    } else {
      data = record + plain.Offset;
      size = plain.Size;
    }
    return true;
  }
  std::vector<TPlainField> FPlainFields;
  // 0: no places kept (no list ever has stamp 0).
  uint64_t FPlainProjectionStamp = 0;
  uint64_t FPlainTableStamp = 0;
};
