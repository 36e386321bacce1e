/*
 * Puts a platform dataset on top of an engine cursor. Opening acquires the database, creates or
 * borrows the cursor, prepares the fields and lays out the record buffer; closing undoes this.
 * Moves, edits and field access point the cursor at one of the dataset's buffers, call it and turn
 * its result into a return value or an exception. Such a buffer holds the record data, a record
 * id, a flag byte and the calculated fields, and the id is the way back to its record. Errors from
 * filter handlers are kept during a scan and reported after it.
 */
#include "engine/client/KRVDataSetCore.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "engine/client/KRVAdvDefs.h"
#include "engine/client/KRVBlobStream.h"
#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVDataSetMessages.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVSession.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVCursorBufferGuard.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVStrUtils.h"
#include "engine/foundation/KRVStreams.h"
#include "platform/KRVCodePage.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/foundation/KRVVariant.h"
#include "platform/KRVDateTime.h"

namespace {

using S = TKRVDataSetState;

constexpr int32_t kRecordIdSize = TKRVRecordID::kSize;  // 6
constexpr int32_t kBookmarkSize = kRecordIdSize + 1;    // record id + flag

// The 16-byte buffer form of an SQL timestamp field.
struct TSQLTimeStampBuffer {
  int16_t Year, Month, Day, Hour, Minute, Second;
  uint32_t Fractions;
};
// Values are copied to and from the field's buffer as raw bytes, so the layout may hold no
// padding: six 2-byte members make 12, and the 4-byte Fractions then sits aligned.
static_assert(sizeof(TSQLTimeStampBuffer) == 16);

bool IsBlobType(TKRVBaseFieldType baseType) {
  return baseType == bftBlob || baseType == bftMemo || baseType == bftWideMemo;
}

// Whether a column of the cursor's table is a BLOB.
bool HasBlobColumns(const TKRVCursor& cursor) {
  const TKRVFieldDefs* defs = cursor.TableFieldDefs.get();
  // Without definitions the answer is the cautious one: InternalCancel then leaves the edited
  // buffer as it is instead of copying old bytes over possible BLOB caches.
  if (!defs) return true;
  for (int32_t i = 0; i < defs->GetCount(); ++i)
    if (IsBlobType(defs->GetFieldDef(i)->BaseType)) return true;
  return false;
}

// Saves the cursor's position and restores and frees it when leaving.
class TPositionGuard {
 public:
  explicit TPositionGuard(TKRVCursor& cursor) : FCursor(cursor), FPosition(cursor.SavePosition()) {}
  ~TPositionGuard() {
    FCursor.RestorePosition(FPosition);
    FCursor.FreePosition(FPosition);
  }
  // Two guards over one saved position would free it twice.
  TPositionGuard(const TPositionGuard&) = delete;
  TPositionGuard& operator=(const TPositionGuard&) = delete;

 private:
  TKRVCursor& FCursor;
  uint8_t* FPosition;
};

// A zero-filled buffer for one field value in either form, the engine's
// and the field's: on the stack for the usual sizes, on the heap for a
// longer value.
class TFieldValueBuffer {
 public:
  TFieldValueBuffer(TKRVCursor& cursor, const TKRVField& field, int32_t fieldNo) {
    const TKRVFieldDef* def = cursor.ProjectionFieldDefs->GetFieldDef(fieldNo);
    const int32_t engineSize = def ? def->DataSize : 0;
    // The larger of the two forms, at least 16 bytes, plus 8 to spare. A 4-byte integer gives 24
    // and stays in the 128-byte array; a 200-byte value gives 208 and goes to the heap. A column
    // without a definition counts as 0.
    const size_t size = static_cast<size_t>(std::max({engineSize, field.DataSize(), 16}) + 8);
    if (size > FSmall.size()) {
      FLarge.assign(size, 0);
      FData = FLarge.data();
    }
  }
  // FData may point into the object itself, so a copied object would work on the storage of the
  // original.
  TFieldValueBuffer(const TFieldValueBuffer&) = delete;
  TFieldValueBuffer& operator=(const TFieldValueBuffer&) = delete;
  uint8_t* Data() { return FData; }

 private:
  std::array<uint8_t, 128> FSmall{};
  std::vector<uint8_t> FLarge;
  uint8_t* FData = FSmall.data();
};

}  // namespace

TKRVDataSet::TKRVDataSet(TKRVComponent* owner) : TKRVCustomDataSet(owner) {}

TKRVDataSet::~TKRVDataSet() {
  FreeOldRecordBuffer();
  // Close and release have a try block each, so that a failed close still lets go of the database.
  // Nothing may leave a destructor as an exception, and ReleaseDatabase finds nothing to do when
  // the close has already released it.
  try {
    Close();
  } catch (...) {
  }
  try {
    ReleaseDatabase();
  } catch (...) {
  }
}

// ---------------------------------------------------------------- properties

void TKRVDataSet::SetDatabaseName(const std::string& value) {
  // While a flag is set the dataset may hold a database acquired under the present name, and a new
  // name would no longer match it.
  if (FDBFlags != 0) KRVDatabaseError("Cannot perform this operation on an open database", this);
  FDatabaseName = value;
  FInMemory = KRVAnsiUpperCase(value) == "MEMORY";
  PropertyChanged();
}

void TKRVDataSet::SetSessionName(const std::string& value) {
  CheckInactive();
  FSessionName = value;
  PropertyChanged();
}

void TKRVDataSet::SetInMemory(bool value) {
  CheckInactive();
  // SetDatabaseName derives FInMemory from the name, so the flag is not set here.
  if (value) SetDatabaseName("MEMORY");
  else FInMemory = false;
}

// The flags are the reasons for holding the database: the first bit set acquires it, the last one
// cleared releases it. With bits 0 and 1 set FDBFlags is 3; clearing bit 0 leaves 2 and the
// database stays, clearing bit 1 then gives 0 and releases it. Setting a bit to the value it has
// does nothing.
void TKRVDataSet::SetDBFlag(int flag, bool value) {
  const auto bit = static_cast<uint16_t>(1u << flag);
  if (((FDBFlags & bit) != 0) == value) return;
  if (value) {
    if (FDBFlags == 0) {
      AcquireDatabase();
      DatabaseFlagsChanged(true);
    }
    // Set only after the acquisition has succeeded: when that throws, the flags are still 0 and
    // the next attempt acquires again.
    FDBFlags |= bit;
  } else {
    FDBFlags &= static_cast<uint16_t>(~bit);
    if (FDBFlags == 0) {
      DatabaseFlagsChanged(false);
      ReleaseDatabase();
    }
  }
}

TKRVBaseSession* TKRVDataSet::DBSession() const {
  if (EngineSession) return EngineSession;
  return FDatabase ? FDatabase->Handle() : nullptr;
}

void TKRVDataSet::AcquireDatabase() {
  // A dataset that was given an EngineSession works on it directly and takes no database
  // component, so FDatabase stays null and ReleaseDatabase has nothing to release.
  if (EngineSession || FDatabase) return;
  TKRVSessionList& list = KRVSessionList();
  TKRVSession* session = list.GetSession(FSessionName);
  // A component of that name still in the default session although it
  // names this session moves there first.
  TKRVSession* defaultSession = list.DefaultSession();
  if (defaultSession && defaultSession != session && !session->FindDatabase(FDatabaseName)) {
    if (TKRVDatabase* stray = defaultSession->FindDatabase(FDatabaseName)) stray->Attach(false);
  }
  // Held until the return, so that opening the database and adding this dataset to it are one step
  // for other threads that take the same lock. FDatabase is stored last: if either call throws,
  // the dataset does not claim a database it is not attached to.
  auto lock = session->LockSession();
  TKRVDatabase* database = session->OpenDatabase(FDatabaseName, Owner());
  database->AddDataSet(this);
  FDatabase = database;
}

void TKRVDataSet::ReleaseDatabase() {
  TKRVDatabase* database = FDatabase;
  if (!database) return;
  // Cleared before the calls below, so a ReleaseDatabase reached again from one of them returns at
  // once.
  FDatabase = nullptr;
  std::unique_lock<std::recursive_mutex> lock;
  // When there is no session list there is no session lock to take, and the release goes on
  // without it.
  if (KRVSessionListExists()) lock = std::unique_lock<std::recursive_mutex>(KRVSessionList().SessionLock());
  database->RemoveDataSet(this);
  if (TKRVSession* session = database->Session()) session->CloseDatabase(database);
}

// ---------------------------------------------------------------- cursor

TKRVCursor& TKRVDataSet::CheckedCursor(int32_t code) const {
  // The caller supplies the code, so the error raised points to the operation that found no
  // cursor.
  if (!FCursor) KRVRaise(gDataSetMessages, code);
  return *FCursor;
}

void TKRVDataSet::CheckResult() const {
  // Uses FCursor without a test, so it may only follow a cursor call in a method that has already
  // checked the cursor. A result of 0 passes silently.
  CheckEngineResult(FCursor->LastResult, FCursor->LastErrorText);
}

namespace {

// The read lock of a record read: kind, tries and delay.
constexpr uint8_t kReadRunLock = 1;
// 2250 tries 40 ms apart come to about 90 seconds of waiting before the lock counts as refused.
constexpr int32_t kReadRunTries = 2250;
constexpr int32_t kReadRunDelayMs = 40;

}  // namespace

TKRVTableReadHold::TKRVTableReadHold(TKRVCursor* cursor) : TKRVTableReadHold(cursor, kReadRunTries, kReadRunDelayMs) {}

TKRVTableReadHold::TKRVTableReadHold(TKRVCursor* cursor, int32_t tries, int32_t delayMs) : FCursor(cursor) {
  // A refused lock leaves FCursor null, which keeps the destructor from releasing a lock that was
  // not obtained. The object is then simply without effect; the constructor does not raise for it.
  if (FCursor && !FCursor->LockTable(kReadRunLock, tries, delayMs, 1)) FCursor = nullptr;
}

TKRVTableReadHold::~TKRVTableReadHold() {
  if (!FCursor) return;
  try {
    FCursor->UnlockTable(kReadRunLock, 1);
  } catch (const std::exception&) {
  }
}

bool TKRVDataSet::BeginReadRun() {
  // A run starts only while browsing, only when none is open, and only when ReadRunIsQuiet agrees.
  // False tells the caller that this call has taken no lock.
  if (!FCursor || FReadRunCursor || State() != TKRVDataSetState::dsBrowse || !ReadRunIsQuiet()) return false;
  if (!FCursor->LockTable(kReadRunLock, kReadRunTries, kReadRunDelayMs, 1)) return false;
  // The locked cursor is remembered on its own, so that EndReadRun unlocks exactly that one.
  FReadRunCursor = FCursor;
  return true;
}

void TKRVDataSet::EndReadRun() {
  // Taken out of the member before unlocking, so a second call, such as the one DestroyCursor
  // makes, does nothing and one lock is released once at most.
  TKRVCursor* cursor = std::exchange(FReadRunCursor, nullptr);
  if (!cursor) return;
  try {
    cursor->UnlockTable(kReadRunLock, 0);
  } catch (const std::exception&) {
    // As a record read's own release: a lock that could not be given back
    // stays in the session's list and goes with the session.
  }
}

void TKRVDataSet::DestroyCursor() {
  // The lock has to be given back while the cursor still exists.
  EndReadRun();
  // A shared cursor is only borrowed, so the dataset forgets it without destroying it. Its own
  // cursor dies here.
  if (!FSharedCursor) {
    if (FOwnedCursor) FOwnedCursor->ProjectionFlag = false;
    FOwnedCursor.reset();
  }
  FCursor = nullptr;
  FSharedCursor = nullptr;
}

void TKRVDataSet::SetProjection(const TKRVStringList& fieldNames, const TKRVStringList& displayNames) {
  TKRVCursor* cursor = &CheckedCursor(10067);
  // The cursor survives the close as the shared cursor; the dataset owns it
  // again afterwards (a query's result cursor stays shared).
  std::unique_ptr<TKRVCursor> kept = std::move(FOwnedCursor);
  // Close ends in DestroyCursor, which clears FSharedCursor, so the pointer is set between the two
  // calls. OpenCursor then takes this cursor instead of calling CreateCursor. As FOwnedCursor has
  // been emptied into `kept`, the close has no object to destroy.
  auto reopen = [&] {
    Close();
    FSharedCursor = cursor;
    Open();
  };
  // Without `kept` the cursor was borrowed from the start, and FSharedCursor stays set. Otherwise
  // ownership goes back to the dataset, and FSharedCursor must be null again, or the next
  // DestroyCursor would take the cursor for a borrowed one and not free it.
  auto settle = [&] {
    cursor->ProjectionFlag = false;
    if (!kept) return;
    if (FCursor == cursor || FSharedCursor == cursor) FOwnedCursor = std::move(kept);
    else kept.reset();  // the dataset no longer holds it
    FSharedCursor = nullptr;
  };
  try {
    cursor->SetProjection(fieldNames, displayNames);
    cursor->ProjectionFlag = true;
    cursor->SetToBegin();
    reopen();
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    // One attempt to have the dataset open again on the same cursor. If that fails too, its error
    // is dropped so that the first one, which names the cause, is the one raised.
    try {
      cursor->ProjectionFlag = false;
      reopen();
    } catch (...) {
    }
    settle();
    std::rethrow_exception(error);
  }
  settle();
}

void TKRVDataSet::SetWhereExpression(TKRVExpression* expression, bool bindA, bool bindB) {
  TKRVCursor& cursor = CheckedCursor(10068);
  cursor.SetFilterExpression(expression, bindA, bindB);
  // The record bitmap belongs to the condition it was built under, so a new condition has to drop
  // it.
  cursor.ResetRecordBitmap();
}

bool TKRVDataSet::HasKeyFields() const { return FCursor && FCursor->HasKeyFields(); }

uint8_t* TKRVDataSet::CurrentRecordBuffer() const {
  // The state decides which buffer field reads and writes work on, and null means there is no
  // record. Browsing has to test IsEmpty, while an insert does not: the first record of an empty
  // table has its buffer before it is stored.
  switch (State()) {
    case S::dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
    case S::dsEdit:
    case S::dsInsert: return ActiveBuffer();
    case S::dsSetKey: return CurrentKeyBuffer();
    case S::dsCalcFields: return CalcBuffer();
    case S::dsFilter: return FilterBuffer();
    // Null outside an edit: InternalEdit makes this buffer, and a post or a cancel shelves or
    // frees it.
    case S::dsOldValue: return FOldRecordBuffer;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- open and close

void TKRVDataSet::SetActive(bool value) { TKRVCustomDataSet::SetActive(value); }

void TKRVDataSet::OpenCursor(bool infoQuery) {
  if (FDatabaseName.empty()) KRVDatabaseError("DatabaseName property is blank", this);
  // Flag 0 stands for the open cursor: it holds the database from here until CloseCursor clears
  // it.
  SetDBFlag(0, true);
  if (!FCursor) {
    // A borrowed cursor goes into FCursor alone. FOwnedCursor stays empty, so the object is not
    // freed with the dataset.
    if (FSharedCursor) {
      FCursor = FSharedCursor;
    } else {
      FOwnedCursor = CreateCursor();
      FCursor = FOwnedCursor.get();
    }
  }
  if (!FCursor) KRVRaise(gDataSetMessages, 20001);
  TKRVCustomDataSet::OpenCursor(infoQuery);
}

void TKRVDataSet::CloseCursor() {
  TKRVCustomDataSet::CloseCursor();
  // The cursor goes before flag 0 is cleared, because clearing it may release the database the
  // cursor works on.
  if (FCursor) DestroyCursor();
  SetDBFlag(0, false);
}

bool TKRVDataSet::ShareKeptFieldDefs = true;

void TKRVDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  if (!FCursor) return;
  FCursor->InitFieldDefs();
  CursorDefsToFieldDefs();
}

void TKRVDataSet::CursorDefsToFieldDefs() {
  static const TKRVConstraintDefs kNoConstraints;
  const bool constrained = FCursor->ConstraintDefs && !FCursor->StreamedResult;
  TKRVDataFieldDefs& defs = FieldDefs();
  // A table's cursor shows the table's own shared columns: the database
  // keeps their dataset copy while they stay the same.
  if (FDatabase && FCursor->ProjectionFieldDefs && FCursor->ProjectionFieldDefs == FCursor->TableFieldDefs) {
    // Looked up by the column list and the constraints together. A cursor whose constraints do not
    // count passes null, so it asks for the copy made without them.
    if (std::shared_ptr<const TKRVDataFieldDefs> kept = FDatabase->FFieldDefsCopies.Get(
            FCursor->TableFieldDefs,
            constrained ? FCursor->ConstraintDefs : std::shared_ptr<const TKRVConstraintDefs>())) {
      if (ShareKeptFieldDefs) defs.Share(std::move(kept));
      else defs.AssignIndexed(*kept);
      return;
    }
  }
  // Reached when the cursor shows a projection of its own or the database has no copy: the
  // definitions are then converted from the cursor's columns.
  defs.Clear();
  EngineDefsToFieldDefs(*FCursor->ProjectionFieldDefs, constrained ? *FCursor->ConstraintDefs : kNoConstraints, defs);
}

// Catches up on what InternalOpen put off for a deferring dataset. The cursor knows its columns
// since the open, so only the platform definitions and the fields remain to be made.
void TKRVDataSet::MakeDeferredFields() {
  if (FCursor) CursorDefsToFieldDefs();
  MakeFieldsFromDefs();
}

void TKRVDataSet::MakeFieldsFromDefs() {
  // The text form of a GUID takes 38 characters: 32 hex digits, 4 hyphens and 2 braces. The type
  // is read through the const operator and the other one is used only where a size is set, as the
  // definitions may be shared with the copy the database keeps.
  for (int i = 0; i < FieldDefs().Count(); ++i)
    if (std::as_const(FieldDefs())[i].DataType == ftGuid) FieldDefs()[i].Size = 38;
  CreateFields();
  BindFields(true);
  LimitFieldsToColumns();
}

// Some engine types hold less than the field class that shows them. Their range is put on the
// field, so that a value the column cannot hold is judged against the column and not against the
// wider class.
void TKRVDataSet::LimitFieldsToColumns() {
  const std::shared_ptr<TKRVFieldDefs>& projection = FCursor ? FCursor->ProjectionFieldDefs : nullptr;
  if (!projection) return;
  for (int i = 0; i < FieldCount(); ++i) {
    TKRVField* field = Field(i);
    // FieldNo counts from 1, and a field without a column has 0 or less. Field number 1 is column
    // 0; a result below 0 or past the projection leaves the field without limits.
    const int32_t fieldNo = field->FieldNo() - 1;
    if (fieldNo < 0 || fieldNo >= projection->GetCount()) continue;
    int64_t low = 0, high = 0;
    const TKRVAdvancedFieldType type = projection->GetFieldDef(fieldNo)->AdvancedType;
    switch (type) {
      case aftShortInt:
      case aftAutoIncShortInt:
      case aftByte:
      case aftAutoIncByte:
      case aftAutoIncSmallInt:
      case aftAutoIncWord:
      case aftCardinal:
      case aftAutoIncCardinal: IntegerBaseTypeRange(AdvancedTypeToBaseType(type), low, high); break;
      case aftSingle:
        if (auto* single = dynamic_cast<TKRVFloatField*>(field)) {
          single->MinValue = -std::numeric_limits<float>::max();
          single->MaxValue = std::numeric_limits<float>::max();
        }
        // Past the integer part below, as low and high were not worked out for this type.
        continue;
      default: continue;
    }
    if (auto* integer = dynamic_cast<TKRVIntegerField*>(field)) {
      integer->MinValue = low;
      integer->MaxValue = high;
    }
  }
}

void TKRVDataSet::InternalOpen() {
  if (!FCursor) return;
  SetBookmarkSize(kBookmarkSize);
  // A deferring dataset's cursor learns its columns now; the platform
  // definitions and the fields wait for their first use.
  const bool deferred = DeferFields();
  if (deferred) FCursor->InitFieldDefs();
  else InternalInitFieldDefs();
  ReadIndexInfo();
  FreeOldRecordBuffer();
  if (!deferred) MakeFieldsFromDefs();
  FRecordDataSize = FCursor->DataSize;
  // With 100 bytes of data the record id starts at 100, the flag is at 106 and the calculated
  // fields begin at 107. AllocRecordBuffer leaves the allocation to the cursor, so the full size
  // has to be known to it before buffers are made.
  FCursor->RecordBufferSize = FRecordDataSize + kBookmarkSize + CalcFieldsSize();
  SetCalcAreaOffset(FRecordDataSize + kBookmarkSize);
  // The cursor may have served an earlier open, as it does in SetProjection, so an unfiltered
  // dataset clears the filter instead of relying on there being none.
  if (Filtered()) ActivateFilters();
  else DeactivateFilters();
  // The key buffers come on first use (KeyBuffer).
  FreeKeyBuffers();
  // The key buffers are gone by now, so this only cancels a range the cursor itself may still
  // carry.
  ResetCursorRange();
  CursorOpened();
}

void TKRVDataSet::InternalClose() {
  if (FCursor) {
    FreeOldRecordBuffer();
    FreeKeyBuffers();
    // A borrowed cursor lives on after the close. It must keep neither the callback with its
    // pointer to this dataset nor pointers to buffers that are freed.
    FCursor->RecordFilter = {};
    FCursor->RecordBuffer = nullptr;
    FCursor->OldRecordBuffer = nullptr;
  }
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  ClearIndexInfo();
}

// Made on first use and the same buffer afterwards; null without a cursor. `which` must be a valid
// index of FKeyBuffers, as it is not checked. Code that must not bring a buffer into being, such
// as ResetCursorRange, reads the array directly.
uint8_t* TKRVDataSet::KeyBuffer(int which) const {
  uint8_t*& key = FKeyBuffers[static_cast<size_t>(which)];
  if (!key && FCursor) {
    key = FCursor->AllocKeyRecord();
    FCursor->InitKeyRecord(key);
  }
  return key;
}

void TKRVDataSet::FreeKeyBuffers() {
  for (auto& key : FKeyBuffers)
    if (key) EngineMemoryManager->FreeAndNillMem(key);
  // It may point to one of the buffers just freed.
  FCurrentKeyBuffer = nullptr;
}

// Frees the shelved buffer as well as the one in use, and takes the pointer back from the cursor,
// which is lent the old record during a post.
void TKRVDataSet::FreeOldRecordBuffer() {
  if (FOldRecordBuffer) EngineMemoryManager->FreeAndNillMem(FOldRecordBuffer);
  if (FSpareOldRecordBuffer) EngineMemoryManager->FreeAndNillMem(FSpareOldRecordBuffer);
  if (FCursor) FCursor->OldRecordBuffer = nullptr;
}

// Keeps the buffer of a finished edit for the next InternalEdit, which saves an allocation for
// each row edited. FOldRecordBuffer becomes null in either case, so there are no old values after
// the post. If a spare exists already, the buffer is freed instead.
void TKRVDataSet::ShelveOldRecordBuffer() {
  if (FOldRecordBuffer && !FSpareOldRecordBuffer && FCursor) {
    FSpareOldRecordBuffer = std::exchange(FOldRecordBuffer, nullptr);
    // Stored with the buffer so that InternalEdit can turn down one that no longer has the
    // cursor's record size.
    FSpareOldRecordSize = FCursor->RecordBufferSize;
  }
  if (FOldRecordBuffer) EngineMemoryManager->FreeAndNillMem(FOldRecordBuffer);
  if (FCursor) FCursor->OldRecordBuffer = nullptr;
}

// ---------------------------------------------------------------- index information

void TKRVDataSet::ClearIndexInfo() {
  FIndexFieldMap.clear();
  FKeySize = 0;
}

// Translates the columns of the cursor's index into table field numbers counted from 1, matching
// names without regard to case, and adds up their sizes. An index over the third column of 4 bytes
// and the first of 20 gives the map {3, 1} and FKeySize 24. Without an index name the map is empty
// and the size 0.
void TKRVDataSet::ReadIndexInfo() {
  ClearIndexInfo();
  if (!FCursor || FCursor->IndexName.empty()) return;
  TKRVIndexDefs* defs = FCursor->GetIndexDefs();
  const int32_t position = defs ? defs->IndexOfName(FCursor->IndexName) : -1;
  if (position < 0) KRVRaise(gDataSetMessages, 10325, {FCursor->IndexName});
  const TKRVIndexDef& index = *defs->GetIndexDef(position);
  const TKRVFieldDefs& fields = *FCursor->TableFieldDefs;
  for (int32_t c = 0; c < index.GetColumnCount(); ++c) {
    const std::string name = KRVAnsiUpperCase(index.GetColumn(c)->FieldName);
    for (int32_t f = 0; f < fields.GetCount(); ++f) {
      if (KRVAnsiUpperCase(fields.GetFieldDef(f)->Name) != name) continue;
      FIndexFieldMap.push_back(static_cast<uint16_t>(f + 1));
      FKeySize += fields.GetFieldDef(f)->DataSize;
      break;
    }
  }
}

bool TKRVDataSet::GetIsIndexField(const TKRVField* field) const {
  // Numbers of 0 or less belong to fields without a column; they must go before the cast, which
  // would turn -1 into 65535.
  if (!field || field->FieldNo() <= 0) return false;
  return std::find(FIndexFieldMap.begin(), FIndexFieldMap.end(), static_cast<uint16_t>(field->FieldNo())) !=
         FIndexFieldMap.end();
}

void TKRVDataSet::SwitchToIndex(const std::string& name) {
  TKRVCursor& cursor = CheckedCursor(10034);
  // A range consists of keys of the present index and means nothing under another one, so it goes
  // before the switch.
  ResetCursorRange();
  // Brings the cursor to the active record, so the change of index starts from there and not from
  // the last row read for the window.
  UpdateCursorPos();
  cursor.SetIndexName(name);
  ClearIndexInfo();
  ReadIndexInfo();
}

bool TKRVDataSet::ResetCursorRange() {
  if (!FCursor) return false;
  uint8_t* start = FKeyBuffers[kKeyAppliedRangeStart];
  uint8_t* end = FKeyBuffers[kKeyAppliedRangeEnd];
  // The byte just behind the record data of a key buffer is the mark that a field was set in it.
  // Buffers are read from the array, so one that was not used so far stays null and counts as
  // unmarked.
  const bool applied =
      (start && start[FRecordDataSize] != 0) || (end && end[FRecordDataSize] != 0);
  // A range applied with no field set (NULL keys at both ends) leaves the
  // buffers unmarked but restricts the cursor all the same: dropping it
  // changes what the table shows too.
  const bool inForce = FCursor->IsRangeSet();
  if (applied) {
    FCursor->InitKeyRecord(start);
    FCursor->InitKeyRecord(end);
  }
  FCursor->CancelRange();
  // True tells the caller that the set of rows has changed and has to be read again.
  return applied || inForce;
}

// ---------------------------------------------------------------- record buffers

TKRVRecordBuffer TKRVDataSet::AllocRecordBuffer() { return CheckedCursor(10035).AllocRecordBuffer(); }

void TKRVDataSet::FreeRecordBuffer(TKRVRecordBuffer& buffer) {
  if (!buffer) return;
  // A buffer can be freed after the cursor has gone; the memory manager then takes the block
  // directly.
  if (FCursor) FCursor->FreeRecordBuffer(buffer);
  else EngineMemoryManager->FreeAndNillMem(buffer);
}

TKRVGetResult TKRVDataSet::GetRecord(TKRVRecordBuffer buffer, TKRVGetMode mode, bool doCheck) {
  TKRVCursor& cursor = CheckedCursor(10036);
  if (mode != TKRVGetMode::gmCurrent) {
    // A move starts from the record the cursor stands on as this dataset
    // last read it: one another session deleted meanwhile is placed by
    // those values, not by whatever the buffer read into held before.
    const TKRVRecordBuffer from = CursorRecordBuffer();
    // Only a buffer flagged bfCurrent holds a record as read. The copy covers data and id but not
    // the flag byte, which is written further down once the read has succeeded.
    if (from && from != buffer && GetBookmarkFlag(from) == TKRVBookmarkFlag::bfCurrent)
      std::memcpy(buffer, from, static_cast<size_t>(FRecordDataSize + kRecordIdSize));
  }
  cursor.RecordBuffer = buffer;
  // An error left over from an earlier call is dropped, so that the report after the read concerns
  // this read alone.
  if (FFilterError) FFilterError = nullptr;
  int32_t result = 0;  // 0: found
  {
    // The buffer holds the record at the cursor's place as last read (but
    // where a search or a bookmark put the cursor): the read asks what
    // became of it. The offer lasts for this read alone, whatever happens.
    struct TOfferScope {
      TKRVCursor& Cursor;
      ~TOfferScope() {
        if (Cursor.Stand.Record() != TKRVStand::TRecord::kUnknown) Cursor.Stand.Placed();
      }
    } offer{cursor};
    if (!CursorPlacedAfresh()) cursor.Stand.OfferLastRead();
    if (!FFoundRecord) {
      result = cursor.GetRecord(static_cast<uint8_t>(mode));
    } else {
      // FFoundRecord names a buffer that already holds its record, so a request for the current
      // record into that same buffer needs no second read. Every other request reads as usual. The
      // mark is used up by this call in either case.
      const bool readAlready = buffer == FFoundRecord && mode == TKRVGetMode::gmCurrent;
      FFoundRecord = nullptr;
      if (!readAlready) result = cursor.GetRecord(static_cast<uint8_t>(mode));
    }
  }
  if (FFilterError) ReportFilterError();
  if (result == 0) {
    // The read leaves the record's id in the cursor. Stored behind the data, it lets
    // InternalSetToRecord return to this row later.
    cursor.SetBufferRecordID(buffer, cursor.RecordID);
    buffer[FRecordDataSize + kRecordIdSize] = static_cast<uint8_t>(TKRVBookmarkFlag::bfCurrent);
    // An empty calculated-fields area has nothing to clear.
    if (CalcFieldsSize() != 0) ClearCalcFields(buffer);
    return TKRVGetResult::grOK;
  }
  switch (result) {
    case 1: return TKRVGetResult::grBOF;
    case 2: return TKRVGetResult::grEOF;
    default:
      if (doCheck) KRVRaise(gDataSetMessages, 10026);
      return TKRVGetResult::grError;
  }
}

void TKRVDataSet::InternalFirst() { CheckedCursor(10037).SetToBegin(); }
void TKRVDataSet::InternalLast() { CheckedCursor(10038).SetToEnd(); }

// The bytes behind the record data are a bookmark in themselves, so going to a buffer's record is
// going to a bookmark.
void TKRVDataSet::InternalSetToRecord(TKRVRecordBuffer buffer) { InternalGotoBookmark(buffer + FRecordDataSize); }

void TKRVDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  TKRVCursor& cursor = CheckedCursor(10040);
  cursor.RecordID = TKRVRecordID::Load(bookmark);
  // With an id set the cursor stands on a record, so neither end mark may stay on from an earlier
  // move.
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
  // The record a buffer or a bookmark names may no longer be the one the
  // cursor read there last.
  cursor.Stand.Placed();
}

void TKRVDataSet::GetBookmarkData(TKRVRecordBuffer buffer, uint8_t* data) {
  std::memcpy(data, buffer + FRecordDataSize, kRecordIdSize);
}

void TKRVDataSet::SetBookmarkData(TKRVRecordBuffer buffer, const uint8_t* data) {
  // A null `data` leaves the id in the buffer as it was.
  if (data) std::memcpy(buffer + FRecordDataSize, data, kRecordIdSize);
}

TKRVBookmarkFlag TKRVDataSet::GetBookmarkFlag(TKRVRecordBuffer buffer) {
  return static_cast<TKRVBookmarkFlag>(buffer[FRecordDataSize + kRecordIdSize]);
}

void TKRVDataSet::SetBookmarkFlag(TKRVRecordBuffer buffer, TKRVBookmarkFlag flag) {
  // GetBookmarkFlag casts the byte back without a test, so only 0 to 3 are stored. Other values
  // leave the former flag.
  if (static_cast<uint8_t>(flag) <= 3) buffer[FRecordDataSize + kRecordIdSize] = static_cast<uint8_t>(flag);
}

void TKRVDataSet::InternalInitRecord(TKRVRecordBuffer buffer) {
  CheckedCursor(10041).InitRecordBuffer(buffer, true);
}

void TKRVDataSet::InitRecord(TKRVRecordBuffer buffer) {
  TKRVCustomDataSet::InitRecord(buffer);
  // A new record has no place in the table yet. Overwriting the id keeps the buffer from naming
  // the record it held before.
  std::memset(buffer + FRecordDataSize, 0xFF, kRecordIdSize);
}

void TKRVDataSet::ClearCalcFields(TKRVRecordBuffer buffer) {
  if (!buffer) KRVRaise(gDataSetMessages, 10039);
  TKRVCustomDataSet::ClearCalcFields(buffer);
}

// ---------------------------------------------------------------- bookmarks and positions

int TKRVDataSet::CompareBookmarks(const TKRVBookmark& a, const TKRVBookmark& b) {
  // An empty bookmark sorts after a filled one, and two empty ones are equal. This is settled here
  // because neither has an id to load.
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  // Loading an id from fewer than 6 bytes would read past the end, so short bookmarks are left to
  // the base class.
  if (a.size() < kRecordIdSize || b.size() < kRecordIdSize) return TKRVCustomDataSet::CompareBookmarks(a, b);
  const int32_t r = CheckedCursor(10042).CompareBookmarks(TKRVRecordID::Load(a.data()), TKRVRecordID::Load(b.data()));
  // The cursor may answer with any number of the right sign; -7 becomes -1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool TKRVDataSet::BookmarkValid(const TKRVBookmark& bookmark) {
  if (bookmark.size() < kRecordIdSize || !FCursor) return false;
  // The trial read below uses the cursor for another record. The base class is told so that it
  // does not count on the cursor standing where it left it.
  CursorPosChanged();
  TKRVCursor& cursor = *FCursor;
  // The guards put the position and the buffer pointer back, and the read goes into a buffer of
  // its own, so the rows of the window stay untouched.
  TPositionGuard position(cursor);
  TKRVCursorBufferGuard pointer(cursor);
  uint8_t* temp = cursor.AllocRecordBuffer();
  bool valid = false;
  try {
    cursor.RecordBuffer = temp;
    cursor.BeforeFirst = false;
    cursor.AfterLast = false;
    cursor.RecordID = TKRVRecordID::Load(bookmark.data());
    // As in GetRecord, 0 means found. Any other result makes the bookmark invalid without raising,
    // while an exception from the read passes on after the buffer is freed.
    valid = cursor.GetRecord(0) == 0;
  } catch (...) {
    cursor.FreeRecordBuffer(temp);
    throw;
  }
  cursor.FreeRecordBuffer(temp);
  return valid;
}

int TKRVDataSet::GetRecordCount() {
  if (!Active() || !FCursor) return 0;
  // Counting can run the filter handler over many records. Its first error is kept in FFilterError
  // and reported once, after the count.
  FFilterError = nullptr;
  const int64_t count = FCursor->GetRecordCount();
  ReportFilterError();
  return static_cast<int>(count);
}

int TKRVDataSet::GetRecNo() {
  if (State() == S::dsInsert || !FCursor) return -1;
  // In the calculated-fields state the row in question is the one being calculated, not the active
  // one. Without a row the answer is -1, as it is during an insert, whose record has no number
  // yet.
  TKRVRecordBuffer buffer = State() == S::dsCalcFields ? CalcBuffer() : (IsEmpty() ? nullptr : ActiveBuffer());
  if (!buffer) return -1;
  TKRVCursor& cursor = *FCursor;
  TPositionGuard position(cursor);
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
  // The cursor may stand on another row of the window, so it is sent to the buffer's record for
  // the question and brought back by the guard.
  cursor.RecordID = cursor.GetBufferRecordID(buffer);
  FFilterError = nullptr;
  const int64_t recNo = cursor.GetRecNo();
  ReportFilterError();
  return static_cast<int>(recNo);
}

void TKRVDataSet::SetRecNoImpl(int value) {
  // The base has posted or dropped a pending edit; a dataset still editing
  // (or closed) would move the cursor away from the record being changed.
  if (State() != S::dsBrowse) KRVRaise(gDataSetMessages, 10079);
  TKRVCursor& cursor = CheckedCursor(10043);
  FFilterError = nullptr;
  cursor.SetRecNo(value);
  ReportFilterError();
}

// ---------------------------------------------------------------- filters

bool TKRVDataSet::FilterRecordCallback(void* data, uint8_t* recordBuffer) {
  // The cursor holds just a function and a pointer; `data` is the dataset that was stored next to
  // the function.
  return static_cast<TKRVDataSet*>(data)->RecordFilter(recordBuffer);
}

bool TKRVDataSet::RecordFilter(uint8_t* buffer) {
  if (!Filtered() || !OnFilterRecord()) return true;
  // Stays true unless the handler changes it, so a record whose handler throws before deciding is
  // kept.
  bool accept = true;
  try {
    RunInFilterState(buffer, [&] { OnFilterRecord()(*this, accept); });
  } catch (...) {
    // Kept for one report after the cursor call; the scan goes on.
    if (!FFilterError) FFilterError = std::current_exception();
  }
  return accept;
}

void TKRVDataSet::InternalHandleException() {
  // Only the first exception is kept, as later ones are mostly repeats of it over the following
  // records. This relies on being called while an exception is handled.
  if (!FFilterError) FFilterError = std::current_exception();
}

void TKRVDataSet::ReportFilterError() {
  if (!FFilterError) return;
  std::exception_ptr error = FFilterError;
  // Cleared before the event runs, because its handler may use the dataset and so store or report
  // another error.
  FFilterError = nullptr;
  if (OnFilterError) OnFilterError(*this, error);
}

void TKRVDataSet::ActivateFilters() {
  TKRVCursor& cursor = CheckedCursor(10269);
  // Partial comparison is on unless foNoPartialCompare is set, hence the == 0 beside the != 0 for
  // the case option. An empty text clears whatever filter the cursor had.
  if (!Filter().empty())
    cursor.SetFilter(Filter(), (FilterOptions() & foCaseInsensitive) != 0,
                     (FilterOptions() & foNoPartialCompare) == 0);
  else
    cursor.ClearFilter();
  if (OnFilterRecord()) {
    cursor.RecordFilter.Code = &TKRVDataSet::FilterRecordCallback;
    cursor.RecordFilter.Data = this;
  } else {
    // Takes back a callback from an earlier handler, which would otherwise still be called.
    cursor.RecordFilter = {};
  }
  cursor.ResetRecordBitmap();
}

void TKRVDataSet::DeactivateFilters() {
  TKRVCursor& cursor = CheckedCursor(10270);
  // The callback may stay registered: RecordFilter accepts every record while the dataset is not
  // filtered.
  cursor.ClearFilter();
  cursor.ResetRecordBitmap();
}

void TKRVDataSet::SetFiltered(bool value) {
  if (Active()) {
    // A pending edit is settled first, since the row being changed may not be part of the new
    // view.
    CheckBrowseMode();
    CheckedCursor(10267);
    // The cursor is switched before the base class stores the value, so what the base class reads
    // afterwards is read under the new setting. On a closed dataset only the value is stored, and
    // InternalOpen applies it.
    if (value != Filtered()) {
      if (value) ActivateFilters();
      else DeactivateFilters();
    }
  }
  TKRVCustomDataSet::SetFiltered(value);
}

void TKRVDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active()) {
    TKRVCustomDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  CheckedCursor(10275);
  CheckBrowseMode();
  const bool wasAssigned = static_cast<bool>(OnFilterRecord());
  // Must be taken before `handler` is moved from below.
  const bool assigned = static_cast<bool>(handler);
  // The base reads the window again when filtered: the cursor has the
  // callback by then when the handler goes from unassigned to assigned.
  if (wasAssigned != assigned && Filtered() && assigned) {
    FCursor->RecordFilter.Code = &TKRVDataSet::FilterRecordCallback;
    FCursor->RecordFilter.Data = this;
  }
  TKRVCustomDataSet::SetOnFilterRecord(std::move(handler));
  // Going from no handler to one, or back, changes what the cursor needs to be given. Replacing
  // one handler by another leaves the callback as it is, and just the results of the old handler
  // are dropped and the rows read again.
  if (wasAssigned != assigned) {
    if (Filtered()) ActivateFilters();
    else DeactivateFilters();
    if (Filtered()) First();
  } else if (Filtered()) {
    FCursor->ResetRecordBitmap();
    First();
  }
}

void TKRVDataSet::SetFilterText(const std::string& text) {
  if (Active()) CheckedCursor(10266);
  TKRVCustomDataSet::SetFilterText(text);
  // The text reaches the cursor at once only when it is in force. Otherwise it is stored, and
  // InternalOpen, SetFiltered or FindRecord applies it later.
  if (Active() && Filtered()) {
    ActivateFilters();
    First();
  }
}

void TKRVDataSet::SetFilterOptions(TKRVFilterOptions options) {
  if (Active()) CheckedCursor(10266);
  TKRVCustomDataSet::SetFilterOptions(options);
  if (Active() && Filtered()) {
    ActivateFilters();
    First();
  }
}

void TKRVDataSet::InternalRefresh() {
  // A handler may decide by values of the program that the engine cannot see change, so a refresh
  // has it asked again.
  if (Active() && FCursor && Filtered() && OnFilterRecord()) FCursor->ResetRecordBitmap();
}

bool TKRVDataSet::FindRecord(bool restart, bool goForward) {
  CheckedCursor(10268);
  // The cursor carries the filter already, and the DeactivateFilters further down would take it
  // away from a dataset that is to stay filtered.
  if (Filtered()) return TKRVCustomDataSet::FindRecord(restart, goForward);
  // The filter text applies to the search while the dataset is unfiltered.
  ActivateFilters();
  try {
    const bool found = TKRVCustomDataSet::FindRecord(restart, goForward);
    // Done on both ways out; otherwise rows would stay hidden while Filtered() says false.
    DeactivateFilters();
    return found;
  } catch (...) {
    DeactivateFilters();
    throw;
  }
}

bool TKRVDataSet::LocateRecord(std::string_view keyFields, const TKRVPlatformVariant& keyValues,
                               TKRVLocateOptions options) {
  if (!FCursor) KRVRaise(gDataSetMessages, 10271);
  CheckBrowseMode();
  CursorPosChanged();
  TKRVCursor& cursor = *FCursor;
  // Candidates are read into a spare buffer, so a search without a hit leaves the active record's
  // buffer as it was.
  TKRVRecordBuffer buffer = SpareBuffer();
  bool found = false;
  FFilterError = nullptr;
  // In the filter state CurrentRecordBuffer gives the filter buffer, so field reads made during
  // the search see the candidate and not the active row.
  RunInFilterState(buffer, [&] {
    cursor.RecordBuffer = buffer;
    found = cursor.Locate(std::string(keyFields), keyValues, (options & loCaseInsensitive) != 0,
                          (options & loPartialKey) != 0);
  });
  ReportFilterError();
  if (found) {
    // The same finish as in GetRecord: with id and flag set, the spare buffer is a full record
    // buffer that can be gone back to.
    cursor.SetBufferRecordID(buffer, cursor.RecordID);
    buffer[FRecordDataSize + kRecordIdSize] = static_cast<uint8_t>(TKRVBookmarkFlag::bfCurrent);
  }
  return found;
}

// ---------------------------------------------------------------- editing

bool TKRVDataSet::GetCanModify() { return !ReadOnly; }

void TKRVDataSet::InternalInsert() {
  if (!ReadOnly && FCursor) FCursor->InsertRecord();
}

void TKRVDataSet::InternalEdit() {
  if (ReadOnly) return;
  TKRVCursor& cursor = CheckedCursor(10065);
  TKRVRecordBuffer active = ActiveBuffer();
  if (!active) KRVRaise(gDataSetMessages, 10067);
  // A buffer shelved by the last post serves when it has the cursor's size:
  // as a new one would be, it is zero past the record.
  uint8_t* spare = std::exchange(FSpareOldRecordBuffer, nullptr);
  if (spare && FSpareOldRecordSize != cursor.RecordBufferSize) EngineMemoryManager->FreeAndNillMem(spare);
  FreeOldRecordBuffer();
  // Data, record id and flag, but not the calculated fields: for 100 bytes of data these are 107.
  // In a reused buffer the rest is zeroed below, since it may hold bytes of an earlier use.
  const size_t copied = static_cast<size_t>(FRecordDataSize + kBookmarkSize);
  if (spare) {
    FOldRecordBuffer = spare;
    if (static_cast<size_t>(cursor.RecordBufferSize) > copied)
      std::memset(FOldRecordBuffer + copied, 0, static_cast<size_t>(cursor.RecordBufferSize) - copied);
  } else {
    FOldRecordBuffer = cursor.AllocRecordBuffer();
  }
  std::memcpy(FOldRecordBuffer, active, copied);
  cursor.RecordBuffer = active;
  cursor.EditRecord();
  // The cursor refused the edit, for instance because the record is locked. The saved copy is
  // dropped before CheckResult raises, so no old record is left without an edit that owns it.
  if (cursor.LastResult != kKRVResultOk) {
    FreeOldRecordBuffer();
    CheckResult();
  }
}

void TKRVDataSet::InternalCancel() {
  TKRVCursor& cursor = CheckedCursor(10066);
  cursor.OldRecordBuffer = nullptr;
  cursor.RecordBuffer = CurrentRecordBuffer();
  cursor.CancelRecord(State() == S::dsInsert);
  // The edited buffer holds the record as read before the edit again, for
  // the re-read to find it by (a key edited away would name another
  // record). A record with BLOB fields keeps its caches where the edit left
  // them: the re-read reads it whole anyway.
  const TKRVRecordBuffer active = State() == S::dsEdit ? ActiveBuffer() : nullptr;
  if (active && FOldRecordBuffer && !HasBlobColumns(cursor))
    std::memcpy(active, FOldRecordBuffer, static_cast<size_t>(FRecordDataSize + kBookmarkSize));
  // Freed only now, because the copy above still reads it.
  FreeOldRecordBuffer();
  // Comes last, so that the clean-up is done even when the cursor reports a failed cancel.
  CheckResult();
}

bool TKRVDataSet::RequiredFieldIsNull(TKRVField& field) {
  // A shortcut for a plain column: its NULL state is read straight from the record. A field with
  // an OnValidate handler, a date-time, a field of another dataset or a column without a plain
  // place goes the normal way through IsNull.
  const TKRVFieldType type = field.DataType();
  if (FCursor && Active() && field.DataSet() == this && !field.OnValidate && type != ftDateTime &&
      type != ftTimeStamp)
    if (const TKRVRecordBuffer record = CurrentRecordBuffer())
      if (const TPlainField* plain = PlainFieldsCurrent() ? KeptPlainField(field.FieldNo() - 1)
                                                           : PlainField(field.FieldNo() - 1))
        return PlainFieldIsNull(*plain, record);
  return field.IsNull();
}

void TKRVDataSet::InternalPost() {
  TKRVCustomDataSet::InternalPost();
  if (!Active()) KRVRaise(gDataSetMessages, 10029);
  if (State() != S::dsInsert && State() != S::dsEdit) KRVRaise(gDataSetMessages, 10030);
  if (ReadOnly) KRVRaise(gDataSetMessages, 10032);
  TKRVCursor& cursor = CheckedCursor(10048);
  const bool inserting = State() == S::dsInsert;
  cursor.RecordBuffer = CurrentRecordBuffer();
  // Lent to the cursor for an edit and for the length of this call. The pointer is taken back
  // before the buffer is shelved.
  if (!inserting) cursor.OldRecordBuffer = FOldRecordBuffer;
  cursor.PostRecord(inserting);
  cursor.OldRecordBuffer = nullptr;
  // Shelved only after success: when the post failed, the edit is still open, and the next post or
  // the cancel needs the old record. This has to precede CheckResult, which may raise.
  if (!inserting && cursor.LastResult == kKRVResultOk) ShelveOldRecordBuffer();
  CheckResult();
}

void TKRVDataSet::InternalAddRecord(TKRVRecordBuffer buffer, bool) {
  if (!Active()) KRVRaise(gDataSetMessages, 10075);
  if (State() != S::dsInsert) KRVRaise(gDataSetMessages, 10076);
  if (ReadOnly) KRVRaise(gDataSetMessages, 10077);
  TKRVCursor& cursor = CheckedCursor(10078);
  // The record comes in the caller's buffer and not in the active one. The second argument has no
  // influence on the post.
  cursor.RecordBuffer = buffer;
  cursor.PostRecord(true);
  CheckResult();
}

void TKRVDataSet::InternalDelete() {
  if (!Active()) KRVRaise(gDataSetMessages, 10068);
  if (ReadOnly) KRVRaise(gDataSetMessages, 10069);
  TKRVCursor& cursor = CheckedCursor(10070);
  TKRVRecordBuffer active = ActiveBuffer();
  if (!active) KRVRaise(gDataSetMessages, 10071);
  cursor.RecordBuffer = active;
  cursor.DeleteRecord();
  CheckResult();
}

// ---------------------------------------------------------------- field data

bool TKRVDataSet::GetFieldData(TKRVField* field, void* buffer) {
  // False stands for NULL or for no record, and a null `buffer` only asks whether there is a
  // value. Calculated fields come from their own area, plain columns straight from the record
  // through PeekFieldData, and the rest through the cursor, with a conversion for the two
  // date-time types.
  TKRVRecordBuffer record = CurrentRecordBuffer();
  if (!Active() || !record) return false;
  TKRVCursor& cursor = CheckedCursor(10050);
  if (field->Calculated()) return GetCalcFieldData(record, field, buffer);
  const uint8_t* data = nullptr;
  int32_t size = 0;
  if (PeekFieldData(field, data, size)) {
    // The column has a place in the record but no value there: NULL.
    if (!data) return false;
    if (buffer) {
      // A narrower engine value (a BYTE under a word field) reads
      // zero-extended, a wider one cut to the field's size.
      const auto want = static_cast<size_t>(field->DataSize());
      // With want 2 and size 1, one byte is copied and the second zeroed, so 200 stays 200 in a
      // little-endian word.
      const size_t have = std::min(want, static_cast<size_t>(size));
      std::memcpy(buffer, data, have);
      if (have < want) std::memset(static_cast<uint8_t*>(buffer) + have, 0, want - have);
    }
    return true;
  }
  const int32_t fieldNo = field->FieldNo() - 1;
  if (!buffer) return cursor.GetFieldData(fieldNo, nullptr, record);
  // Read into a zero-filled buffer large enough for both forms: a narrower
  // engine value (a BYTE under a word field) reads zero-extended.
  TFieldValueBuffer valueBuffer(cursor, *field, fieldNo);
  uint8_t* value = valueBuffer.Data();
  if (!cursor.GetFieldData(fieldNo, value, record)) return false;
  switch (field->DataType()) {
    case ftDateTime: {
      const TKRVDateTime dt = EngineTimeStampToDateTime(TKRVTimeStamp::Load(value));
      // The field keeps a date-time as a double in milliseconds: the day count is shifted by
      // kKRVDateDelta and multiplied by the milliseconds of a day, so noon lies 43200000 past
      // midnight. SetFieldData applies the reverse.
      const double ms = (dt + kKRVDateDelta) * kKRVMSecsPerDay;
      std::memcpy(buffer, &ms, sizeof ms);
      return true;
    }
    case ftTimeStamp: {
      const TKRVDateTime dt = EngineTimeStampToDateTime(TKRVTimeStamp::Load(value));
      TKRVDateTimeParts p{};
      // A value that gives no calendar date reads as NULL.
      if (!KRVDecodeDateTime(dt, p)) return false;
      // Fractions carries milliseconds, and SetFieldData takes it as such.
      const TSQLTimeStampBuffer ts{static_cast<int16_t>(p.Year),   static_cast<int16_t>(p.Month),
                                   static_cast<int16_t>(p.Day),    static_cast<int16_t>(p.Hour),
                                   static_cast<int16_t>(p.Minute), static_cast<int16_t>(p.Second),
                                   static_cast<uint32_t>(p.MSec)};
      std::memcpy(buffer, &ts, sizeof ts);
      return true;
    }
    default:
      // Dates (day numbers) and times (milliseconds) share the engine's form.
      std::memcpy(buffer, value, static_cast<size_t>(field->DataSize()));
      return true;
  }
}

bool TKRVDataSet::PeekFieldData(const TKRVField* field, const uint8_t*& data, int32_t& size) {
  // Browsing a record with the places kept of the cursor's lists as they
  // are now, the common case, answers here: the same conditions as below,
  // taken in the order that tests the fewest.
  if (State() == S::dsBrowse && !IsEmpty() && FCursor && PlainFieldsCurrent()) {
    const TPlainField* plain = KeptPlainField(field->FieldNo() - 1);
    const TKRVFieldType type = field->DataType();
    const TKRVRecordBuffer record = ActiveBuffer();
    if (plain && record && !field->Calculated() && type != ftDateTime && type != ftTimeStamp)
      return AnswerFromPlace(*plain, record, data, size);
  }
  return PeekFieldDataInState(field, data, size);
}

bool TKRVDataSet::PeekFieldDataInState(const TKRVField* field, const uint8_t*& data, int32_t& size) {
  // Date-times and SQL timestamps are converted on the way out, calculated
  // fields live elsewhere: those, like every case GetFieldData answers or
  // raises on before it reads, go through it.
  if (!FCursor || field->Calculated()) return false;
  const TKRVFieldType type = field->DataType();
  if (type == ftDateTime || type == ftTimeStamp) return false;
  // Browsing, the common case, reads the active record (as
  // CurrentRecordBuffer gives it) without the call.
  TKRVRecordBuffer record = nullptr;
  if (State() == S::dsBrowse) {
    if (IsEmpty()) return false;
    record = ActiveBuffer();
  } else {
    if (!Active()) return false;
    record = CurrentRecordBuffer();
  }
  if (!record) return false;
  const int32_t fieldNo = field->FieldNo() - 1;
  const TPlainField* plain = PlainFieldsCurrent() ? KeptPlainField(fieldNo) : PlainField(fieldNo);
  if (!plain) return false;
  return AnswerFromPlace(*plain, record, data, size);
}

// A plain column has its value at a fixed offset in the record. The places of all columns are
// worked out in one pass and kept with the change stamps of both definition lists. Once the kept
// places no longer match the lists, the next call builds them again.
const TKRVDataSet::TPlainField* TKRVDataSet::PlainField(int32_t fieldNo) {
  const TKRVCursor& cursor = *FCursor;
  const std::shared_ptr<TKRVFieldDefs>& projection = cursor.ProjectionFieldDefs;
  const std::shared_ptr<TKRVFieldDefs>& table = cursor.TableFieldDefs;
  if (!projection || !table) return nullptr;
  if (!PlainFieldsCurrent()) {
    const int32_t count = projection->GetCount();
    // A column that is not plain keeps this default entry, and its reads and writes go through the
    // cursor.
    FPlainFields.assign(static_cast<size_t>(std::max(count, 0)), TPlainField{});
    for (int32_t i = 0; i < count; ++i) {
      int32_t tableFieldNo = 0;
      // The last member is the byte that holds the column's NULL bit: table column 10 has its bit
      // in byte 10 / 8 = 1.
      if (const TKRVFieldDef* def = cursor.PlainFieldDef(i, tableFieldNo))
        FPlainFields[static_cast<size_t>(i)] = TPlainField{tableFieldNo, def->Offset, def->DataSize, tableFieldNo / 8};
    }
    // Noted after the loop, so places left half done by an exception do not pass for current.
    FPlainProjectionStamp = projection->ChangeStamp();
    FPlainTableStamp = table->ChangeStamp();
  }
  return KeptPlainField(fieldNo);
}

void TKRVDataSet::SetFieldData(TKRVField* field, const void* buffer) {
  switch (State()) {
    case S::dsEdit:
    case S::dsInsert:
    case S::dsSetKey:
    case S::dsCalcFields:
    case S::dsFilter:
    case S::dsNewValue:
    case S::dsInternalCalc: break;
    default: KRVRaise(gDataSetMessages, 10007);
  }
  // While a search key is filled in, only columns of the current index are accepted. With no index
  // the map is empty and any column passes; a field with a negative number has no column and is
  // refused in both cases.
  if (State() == S::dsSetKey &&
      (field->FieldNo() < 0 || (!FIndexFieldMap.empty() && !GetIsIndexField(field))))
    KRVRaise(gDataSetMessages, 20019, {field->DisplayName()});
  TKRVRecordBuffer record = CurrentRecordBuffer();
  TKRVCursor& cursor = CheckedCursor(10051);
  if (!record) KRVRaise(gDataSetMessages, 10051);
  if (field->Calculated()) {
    SetCalcFieldData(record, field, buffer);
    FieldWritten(field);
    return;
  }
  // Runs before anything is stored, so a value rejected by an exception leaves the record as it
  // was.
  field->Validate(buffer);
  const int32_t fieldNo = field->FieldNo() - 1;
  // A null `buffer` stores NULL, which needs no conversion and no place for a value.
  if (!buffer) {
    cursor.SetFieldData(fieldNo, nullptr, record);
    FieldWritten(field);
    return;
  }
  if (WriteFieldInPlace(field, buffer, record)) {
    FieldWritten(field);
    return;
  }
  // Reached by the types WriteFieldInPlace turns down. The value is brought into the engine's form
  // in a zero-filled buffer first and handed to the cursor then.
  TFieldValueBuffer valueBuffer(cursor, *field, fieldNo);
  uint8_t* value = valueBuffer.Data();
  switch (field->DataType()) {
    case ftDateTime: {
      double ms = 0;
      std::memcpy(&ms, buffer, sizeof ms);
      TKRVTimeStamp ts{};
      DateTimeToEngineTimeStamp(ts, ms / kKRVMSecsPerDay - kKRVDateDelta);
      ts.Store(value);
      break;
    }
    case ftTimeStamp: {
      TSQLTimeStampBuffer sql{};
      std::memcpy(&sql, buffer, sizeof sql);
      TKRVDateTime date = 0, time = 0;
      // Tested before anything is written: 30 February or hour 25 raises, and the record keeps its
      // value.
      if (!KRVTryEncodeDate(sql.Year, sql.Month, sql.Day, date) ||
          !KRVTryEncodeTime(sql.Hour, sql.Minute, sql.Second, static_cast<int>(sql.Fractions), time))
        KRVDatabaseErrorFmt(krvdb::kInvalidDateValue, {"SQL timestamp", field->DisplayName()}, this);
      TKRVTimeStamp ts{};
      DateTimeToEngineTimeStamp(ts, KRVComposeDateTime(date, time));
      ts.Store(value);
      break;
    }
    case ftVarBytes:
      CheckVarBytesFit(field, buffer, cursor.ProjectionFieldDefs->GetFieldDef(fieldNo)->DataSize);
      std::memcpy(value, buffer, static_cast<size_t>(field->DataSize()));
      break;
    default: std::memcpy(value, buffer, static_cast<size_t>(field->DataSize())); break;
  }
  cursor.SetFieldData(fieldNo, value, record);
  FieldWritten(field);
}

void TKRVDataSet::CheckVarBytesFit(const TKRVField* field, const void* buffer, int32_t slotSize) {
  // The record keeps the field's form, the 16-bit length and then the
  // bytes, in the column's slot of size + 1 bytes: one byte short of a
  // value as long as the column's size, which would lose its last byte.
  uint16_t length = 0;
  std::memcpy(&length, buffer, sizeof length);
  // A column of size 10 has a slot of 11 bytes. A value of 9 bytes needs 9 + 2 = 11 and fits; one
  // of 10 needs 12 and is refused.
  if (static_cast<int32_t>(length) + 2 > slotSize)
    KRVDatabaseErrorFmt(krvdb::kValueTooLong, {field->DisplayName()}, this);
}

bool TKRVDataSet::WriteFieldInPlace(const TKRVField* field, const void* buffer, uint8_t* record) {
  // Only types whose field form equals the engine's form byte for byte come this far. False means
  // nothing has been written and SetFieldData has to go through the cursor.
  switch (field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftFloat: break;
    default: return false;
  }
  // The kept place, answered here while it is current (every row of a
  // statement's edits), else worked out.
  const int32_t fieldNo = field->FieldNo() - 1;
  const TPlainField* plain = PlainFieldsCurrent() ? KeptPlainField(fieldNo) : PlainField(fieldNo);
  // The sizes must be equal: a 2-byte field over a 1-byte column would overwrite the column next
  // to it.
  if (!plain || plain->Size != field->DataSize()) return false;
  // The write bypasses the cursor, so the NULL bit has to be cleared here; otherwise the new value
  // would still read as NULL.
  SetBitValue(false, plain->TableFieldNo, record);
  // The sizes these types have, copied as such.
  switch (plain->Size) {
    case 2: std::memcpy(record + plain->Offset, buffer, 2); break;
    case 4: std::memcpy(record + plain->Offset, buffer, 4); break;
    case 8: std::memcpy(record + plain->Offset, buffer, 8); break;
    default: std::memcpy(record + plain->Offset, buffer, static_cast<size_t>(plain->Size)); break;
  }
  return true;
}

// ---------------------------------------------------------------- value services

TKRVField* TKRVDataSet::VisibleField(int32_t fieldNo, bool byTableFieldNo) const {
  // A visible number is simply a position among the fields. A table number is first looked up in
  // the projection: table column 5 shown as projection entry 2 belongs to the field whose FieldNo
  // is 3. Null when the projection or the fields leave the column out.
  if (!byTableFieldNo) return fieldNo >= 0 && fieldNo < FieldCount() ? Field(fieldNo) : nullptr;
  const TKRVFieldDefs& projection = *FCursor->ProjectionFieldDefs;
  for (int32_t i = 0; i < projection.GetCount(); ++i) {
    if (projection.GetFieldDef(i)->TableFieldNo != fieldNo) continue;
    for (int f = 0; f < FieldCount(); ++f)
      if (Field(f)->FieldNo() == i + 1) return Field(f);
  }
  return nullptr;
}

void TKRVDataSet::GetFieldValue(TKRVVariant& value, int32_t fieldNo, bool byTableFieldNo) {
  TKRVCursor& cursor = CheckedCursor(10315);
  // The cursor's buffer pointer is borrowed for this call, and the guard puts the former one back
  // on every way out.
  TKRVCursorBufferGuard pointer(cursor);
  cursor.RecordBuffer = CurrentRecordBuffer();
  const TKRVFieldDefs& defs = byTableFieldNo ? *cursor.TableFieldDefs : *cursor.ProjectionFieldDefs;
  const TKRVFieldDef* def =
      fieldNo >= 0 && fieldNo < defs.GetCount() ? defs.GetFieldDef(fieldNo) : nullptr;
  // A number outside the list gives no definition and is passed to the cursor as it came. BLOBs
  // alone are read through a stream.
  if (!def || !IsBlobType(def->BaseType)) {
    cursor.GetFieldValue(value, fieldNo, byTableFieldNo);
    return;
  }
  // The value starts as a NULL of the column's type and stays one when the column has no field or
  // the BLOB is empty.
  value.Clear(def->BaseType);
  value.SetNull();
  TKRVField* field = VisibleField(fieldNo, byTableFieldNo);
  if (!field) return;
  std::unique_ptr<TStream> stream = CreateBlobStream(field, TKRVBlobStreamMode::bmRead);
  const int64_t size = stream ? stream->GetSize() : 0;
  if (size <= 0) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  stream->Seek(int64_t{0}, TSeekOrigin::soBeginning);
  const int32_t read = stream->Read(bytes.data(), static_cast<int32_t>(size));
  // Only the bytes actually read are handed over, which may be fewer than the stream's size.
  value.SetData(bytes.data(), read, def->BaseType, true);
}

void TKRVDataSet::SetFieldValue(TKRVVariant& value, int32_t fieldNo, bool byTableFieldNo) {
  TKRVCursor& cursor = CheckedCursor(10316);
  TKRVCursorBufferGuard pointer(cursor);
  cursor.RecordBuffer = CurrentRecordBuffer();
  TKRVField* field = VisibleField(fieldNo, byTableFieldNo);
  // The stream serves just for a value going into a BLOB field. A NULL is set through the cursor
  // for BLOBs too, as there are no bytes to write.
  if (!field || !field->IsBlob() || value.IsNull()) {
    cursor.SetFieldValue(value, fieldNo, nullptr, byTableFieldNo);
    return;
  }
  // Exactly the value's own bytes: a memory block may be larger than the
  // value it holds, and its tail is not part of the BLOB.
  std::unique_ptr<TStream> stream = CreateBlobStream(field, TKRVBlobStreamMode::bmWrite);
  if (!stream) return;
  stream->Write(value.Data(), value.DataSize());
}

void TKRVDataSet::CopyFieldValue(int32_t fieldNo, bool byTableFieldNo, int32_t destFieldNo,
                                 TKRVDataSet* destDataSet) {
  TKRVCursor& cursor = CheckedCursor(10500);
  if (!destDataSet) KRVRaise(gDataSetMessages, 10503);
  TKRVCursor& dest = destDataSet->CheckedCursor(10504);
  // Both cursors are pointed at their dataset's current record for the copy, and both get their
  // former pointer back.
  TKRVCursorBufferGuard sourcePointer(cursor);
  TKRVCursorBufferGuard destPointer(dest);
  cursor.RecordBuffer = CurrentRecordBuffer();
  dest.RecordBuffer = destDataSet->CurrentRecordBuffer();
  cursor.CopyFieldValue(fieldNo, byTableFieldNo, destFieldNo, dest);
}

// ---------------------------------------------------------------- BLOBs

TKRVStream* TKRVDataSet::OpenBlob(TKRVField* field, TKRVBlobStreamMode mode) {
  TKRVCursor& cursor = CheckedCursor(10108);
  // Writing needs an open edit or insert, because the BLOB becomes part of the record being
  // changed.
  if (mode != TKRVBlobStreamMode::bmRead && State() != S::dsEdit && State() != S::dsInsert)
    KRVRaise(gDataSetMessages, 10111);
  const uint8_t openMode = mode == TKRVBlobStreamMode::bmRead ? 1 : (mode == TKRVBlobStreamMode::bmWrite ? 0 : 2);
  TKRVCursorBufferGuard pointer(cursor);
  TKRVRecordBuffer record = CurrentRecordBuffer();
  // Without a current record the BLOB is opened as for an insert: the first argument is the one
  // that is State() == dsInsert in the call below.
  if (!record)
    return cursor.OpenBlob(true, false, false, openMode, field->FieldNo() - 1);
  cursor.RecordBuffer = record;
  TPositionGuard position(cursor);
  // The BLOB wanted is that of the record in the buffer, and the cursor may stand elsewhere. It is
  // moved for the opening, and the guard brings it back.
  cursor.RecordID = cursor.GetBufferRecordID(record);
  return cursor.OpenBlob(State() == S::dsInsert, State() == S::dsEdit, State() == S::dsBrowse, openMode,
                         field->FieldNo() - 1);
}

void TKRVDataSet::CloseBlob(TKRVField* field) {
  TKRVCursor& cursor = CheckedCursor(10108);
  TKRVCursorBufferGuard pointer(cursor);
  cursor.RecordBuffer = CurrentRecordBuffer();
  cursor.CloseBlob(field->FieldNo() - 1);
}

std::unique_ptr<TStream> TKRVDataSet::CreateBlobStream(TKRVField* field, TKRVBlobStreamMode mode) {
  if (mode != TKRVBlobStreamMode::bmRead && ReadOnly) KRVRaise(gDataSetMessages, 10107);
  auto stream = std::make_unique<TKRVBLOBStream>(field, mode);
  // No engine stream (a multi-user BLOB open whose table lock was not
  // granted): the record is read again once, and the stream reads nothing.
  if (!stream->LocalStream() && !FBlobRefreshGuard && State() == S::dsBrowse) {
    // Refresh can cause BLOBs to be read and so lead back here. The flag keeps such a call from
    // refreshing again, and it is cleared on both ways out so that a later failure can refresh
    // once more.
    FBlobRefreshGuard = true;
    try {
      Refresh();
    } catch (...) {
      FBlobRefreshGuard = false;
      throw;
    }
    FBlobRefreshGuard = false;
  }
  return stream;
}
