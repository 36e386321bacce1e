// The local cursor's records, locks, searches, BLOB streams and statements.
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "engine/client/KRVBlobStream.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalMessages.h"
#include "engine/foundation/KRVExpressionIntf.h"
#include "engine/foundation/KRVStreams.h"
#include "engine/storage/KRVConstraintManager.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVKeyInsertScope.h"
#include "engine/storage/KRVStoredRecordOffer.h"
#include "engine/storage/KRVTableData.h"
#include "engine/storage/KRVTemporaryDatabase.h"

extern TKRVSleepFunction gKRVLocalCursorSleep;
const TKRVDiskTableHooks& KRVLocalDiskTableHooks();

namespace {

// The table data lock for one record operation.
class TTableDataGuard {
 public:
  explicit TTableDataGuard(TKRVCursor& cursor) : FCursor(cursor) { FCursor.LockTableData(); }
  ~TTableDataGuard() { FCursor.UnlockTableData(); }
  TTableDataGuard(const TTableDataGuard&) = delete;
  TTableDataGuard& operator=(const TTableDataGuard&) = delete;

 private:
  TKRVCursor& FCursor;
};

// A saved position, put back and freed when the scope ends.
class TPositionKeeper {
 public:
  explicit TPositionKeeper(TKRVCursor& cursor) : FCursor(cursor), FPosition(cursor.SavePosition()) {}
  ~TPositionKeeper() {
    if (FRestore) FCursor.RestorePosition(FPosition);
    FCursor.FreePosition(FPosition);
  }
  void Keep() { FRestore = false; }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;

 private:
  TKRVCursor& FCursor;
  uint8_t* FPosition;
  bool FRestore = true;
};

bool Writable(uint8_t openMode) { return openMode == 0 || openMode == 2; }

// The record the cursor just read from the store, as offered to its table
// for one change or delete (KRVStoredRecordOffer).
TKRVStoredRecord StoredRecordOffer(const TKRVCursor& cursor, const uint8_t* record, const TKRVTableData& table) {
  TKRVStoredRecord offer;
  if (!table.RecordManager) return offer;
  offer.Cursor = &cursor;
  offer.Record = record;
  offer.RecordID = cursor.RecordID;
  offer.ChangeCount = table.RecordManager->ChangeCount;
  return offer;
}

}  // namespace

// ---- reading and positioning ----

int64_t TKRVLocalCursor::GetRecordCount() {
  if (!TableData) KRVRaise(gLocalMessages, 20151);
  return TableData->GetRecordCount(*this);
}

int32_t TKRVLocalCursor::GetRecord(uint8_t mode) {
  // The table's read takes the table data lock itself, for the whole move:
  // it is not taken around it a second time.
  if (!TableData) KRVRaise(gLocalMessages, 10260);
  const int32_t result = TableData->GetRecord(*this, mode);
  if (result == kKRVGetRecordFound && RecordBuffer) SetBufferRecordID(RecordBuffer, RecordID);
  return result;
}

int32_t TKRVLocalCursor::GetRecordSkipping(uint8_t mode, const TKRVRecordFilterMethod& skip, int32_t limit,
                                           int32_t& skipped) {
  if (!TableData) KRVRaise(gLocalMessages, 10260);
  const int32_t result = TableData->GetRecordSkipping(*this, mode, skip, limit, skipped);
  if (result == kKRVGetRecordFound && RecordBuffer) SetBufferRecordID(RecordBuffer, RecordID);
  return result;
}

void TKRVLocalCursor::SetRecNo(int64_t recNo) {
  TTableDataGuard guard(*this);
  TableData->SetRecNo(*this, recNo);
}

int64_t TKRVLocalCursor::GetRecNo() {
  TTableDataGuard guard(*this);
  return TableData->GetRecNo(*this);
}

int32_t TKRVLocalCursor::CompareBookmarks(const TKRVRecordID& bookmark1, const TKRVRecordID& bookmark2) {
  if (HasIndex() && TableData && TableData->IndexManager) {
    TTableDataGuard guard(*this);
    TPositionKeeper position(*this);
    uint8_t* current = RecordBuffer;
    uint8_t* a = AllocRecordBuffer();
    uint8_t* b = AllocRecordBuffer();
    int32_t result = 0;
    try {
      RecordBuffer = a;
      RecordID = bookmark1;
      BeforeFirst = AfterLast = false;
      if (GetRecord(grmCurrent) != kKRVGetRecordFound) {
        result = -1;
      } else {
        RecordBuffer = b;
        RecordID = bookmark2;
        BeforeFirst = AfterLast = false;
        if (GetRecord(grmCurrent) != kKRVGetRecordFound) {
          result = 1;
        } else if (TKRVIndex* index = TableData->IndexManager->GetIndex(CurrentIndexID)) {
          const TKRVIndexDef* def = nullptr;
          for (int32_t i = 0; IndexDefs && i < IndexDefs->GetCount(); ++i)
            if (IndexDefs->GetIndexDef(i)->ObjectID == CurrentIndexID) def = IndexDefs->GetIndexDef(i);
          const int32_t c = index->CompareRecordKeys(a, b, def ? def->GetColumnCount() : 0);
          result = c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
      }
    } catch (...) {
      RecordBuffer = current;
      TKRVCursor::FreeRecordBuffer(a);
      TKRVCursor::FreeRecordBuffer(b);
      throw;
    }
    RecordBuffer = current;
    TKRVCursor::FreeRecordBuffer(a);
    TKRVCursor::FreeRecordBuffer(b);
    if (result != 0) return result;
  }
  if (bookmark1.PageNo != bookmark2.PageNo) return bookmark1.PageNo < bookmark2.PageNo ? -1 : 1;
  if (bookmark1.SlotNo != bookmark2.SlotNo) return bookmark1.SlotNo < bookmark2.SlotNo ? -1 : 1;
  return 0;
}

void TKRVLocalCursor::SetToBegin() {
  BeforeFirst = true;
  AfterLast = false;
}

void TKRVLocalCursor::SetToEnd() {
  BeforeFirst = false;
  AfterLast = true;
}

// ---- record changes ----

std::function<void()> TKRVLocalCursor::BeforeEditLocks;

bool TKRVLocalCursor::RereadRecord(std::vector<uint8_t>& saved) {
  saved.assign(RecordBuffer, RecordBuffer + RecordBufferSize);
  return GetRecord(grmCurrent) == kKRVGetRecordFound;
}

void TKRVLocalCursor::EditRecord() {
  LastResult = kKRVResultOk;
  LastErrorText.clear();
  TTableDataGuard guard(*this);
  if (IsTemporaryTable()) {
    LastResult = kKRVResultUpdateTemporary;
    return;
  }
  if (!MultiUser() || !IsDiskTable()) return;
  if (BeforeEditLocks) BeforeEditLocks();
  const bool inTransaction = InTransaction();
  const uint8_t kind = inTransaction ? 3 : 2;
  // The lock manager sleeps 50..99 ms after each of the failed tries.
  if (!DiskLockTable(kind, 900, 100, 1)) {
    LastResult = kKRVResultTableLocked;
    return;
  }
  RecordID = GetBufferRecordID(RecordBuffer);
  const TKRVRecordID id = RecordID;
  if (!DiskLockRecord(id)) {
    // A transaction's table lock stays until the transaction ends.
    if (!inTransaction) DiskUnlockTable(kind, 0);
    LastResult = kKRVResultRecordLocked;
    return;
  }
  std::vector<uint8_t> saved;
  try {
    if (!RereadRecord(saved)) {
      LastResult = kKRVResultUpdateDeleted;
    } else if (!TableData->FieldManager->RecordsEqual(RecordBuffer, saved.data())) {
      LastResult = kKRVResultUpdateModified;
    }
  } catch (...) {
    if (!saved.empty()) std::memcpy(RecordBuffer, saved.data(), saved.size());
    DiskUnlockRecord(id);
    if (!inTransaction) DiskUnlockTable(kind, 0);
    throw;
  }
  if (LastResult != kKRVResultOk) {
    std::memcpy(RecordBuffer, saved.data(), saved.size());
    DiskUnlockRecord(id);
    if (!inTransaction) DiskUnlockTable(kind, 0);
  }
}

void TKRVLocalCursor::CancelRecord(bool wasInsert) {
  LastResult = kKRVResultOk;
  LastErrorText.clear();
  TTableDataGuard guard(*this);
  FreeBlobs(true);
  const TKRVDiskTableHooks& hooks = KRVLocalDiskTableHooks();
  if (IsDiskTable() && hooks.ReleaseRecordBlobs && RecordBuffer) hooks.ReleaseRecordBlobs(TableData, RecordBuffer);
  if (wasInsert && RecordBuffer) TableData->FreeAllBlobCaches(RecordBuffer);
  if (MultiUser() && !wasInsert && IsDiskTable()) {
    DiskUnlockRecord(RecordBuffer ? GetBufferRecordID(RecordBuffer) : RecordID);
    if (!InTransaction()) DiskUnlockTable(2, 1);
  }
}

bool TKRVLocalCursor::LockTableWithSleeps(uint8_t kind, int32_t attempts, int32_t sleepMs) {
  for (int32_t i = 0; i < attempts; ++i) {
    if (DiskLockTable(kind, 1, 0, 1)) return true;
    if (i + 1 == attempts) break;
    // Other cursors of the process go on while this one waits.
    UnlockTableData();
    gKRVLocalCursorSleep(sleepMs);
    LockTableData();
  }
  return false;
}

void TKRVLocalCursor::PostRecord(bool insert) {
  LastResult = kKRVResultOk;
  LastErrorText.clear();
  TTableDataGuard guard(*this);
  if (!MultiUser()) {
    WriteRecord(insert);
    return;
  }
  const bool inTransaction = InTransaction();
  const uint8_t kind = inTransaction ? 3 : 4;
  const bool disk = IsDiskTable();
  if (disk && !LockTableWithSleeps(kind, 2250, 40)) {
    // Nothing written; the edit keeps its locks.
    LastResult = kKRVResultTableLocked;
    return;
  }
  auto release = [&] {
    if (!disk) return;
    if (!insert && LastResult != kKRVResultPostException) {
      DiskUnlockRecord(GetBufferRecordID(RecordBuffer));
      // Inside a transaction the edit took the transaction's own lock
      // (kind 3), which stays until the transaction ends.
      if (!inTransaction) DiskUnlockTable(2, 0);
    }
    if (!inTransaction) DiskUnlockTable(4, 0);
  };
  try {
    WriteRecord(insert);
  } catch (...) {
    release();
    throw;
  }
  release();
}

bool TKRVLocalCursor::AppendTemporaryRecord() {
  if (!IsTemporaryTable() || !RecordBuffer) return false;
  LastResult = kKRVResultOk;
  LastErrorText.clear();
  TTableDataGuard guard(*this);
  InsertBufferRecord();
  return true;
}

bool TKRVLocalCursor::AppendTemporaryRecords(uint8_t* const* records, size_t count) {
  if (!IsTemporaryTable() || !RecordBuffer) return false;
  LastResult = kKRVResultOk;
  LastErrorText.clear();
  if (count == 0) return true;
  TTableDataGuard guard(*this);
  auto& table = static_cast<TKRVTemporaryTableData&>(*TableData);
  if (table.InsertRecords(*this, records, count) < count) LastResult = kKRVResultInsertFailed;
  return true;
}

void TKRVLocalCursor::PostRecords(const std::function<bool(uint8_t* record)>& fill) {
  LastResult = kKRVResultOk;
  LastErrorText.clear();
  TTableDataGuard guard(*this);
  const bool inTransaction = InTransaction();
  const bool locked = MultiUser() && IsDiskTable();
  if (locked && !LockTableWithSleeps(inTransaction ? 3 : 4, 2250, 40)) {
    LastResult = kKRVResultTableLocked;
    return;
  }
  struct TRelease {
    TKRVLocalCursor& Cursor;
    bool Unlock;
    ~TRelease() {
      if (Unlock) Cursor.DiskUnlockTable(4, 0);
    }
  } release{*this, locked && !inTransaction};
  const TKRVDiskTableHooks& hooks = KRVLocalDiskTableHooks();
  if (IsDiskTable() && hooks.ReadMostUpdated) hooks.ReadMostUpdated(TableData, SessionID());
  if (TableData->RecordManager) TableData->RecordManager->LastInsertFailure.clear();
  // As WriteRecord checks each before InsertBufferRecord stores it.
  const bool stored = TableData->InsertRecords(*this, [&] { return fill(RecordBuffer) && CheckRecord(true, false); });
  if (LastResult != kKRVResultOk) return;
  if (!stored) {
    LastResult = kKRVResultInsertFailed;
    if (TableData->RecordManager) LastErrorText = TableData->RecordManager->LastInsertFailure;
  }
}

void TKRVLocalCursor::InsertBufferRecord() {
  if (TableData->RecordManager) TableData->RecordManager->LastInsertFailure.clear();
  LastResult = TableData->InsertRecord(*this) ? kKRVResultOk : kKRVResultInsertFailed;
  if (LastResult == kKRVResultInsertFailed && TableData->RecordManager)
    LastErrorText = TableData->RecordManager->LastInsertFailure;
  SetBufferRecordID(RecordBuffer, RecordID);
  RecordBuffer[DataSize + TKRVRecordID::kSize] = 3;
}

namespace {

// A disk table on top of the session's current tables for a scope.
class TCurrentTablePages {
 public:
  TCurrentTablePages(const TKRVDiskTableHooks& hooks, TKRVTableData* table, int32_t sessionId)
      : FLeave(hooks.LeaveCurrentTable), FTable(table), FSession(sessionId) {
    if (!hooks.EnterCurrentTable || !FLeave || !hooks.EnterCurrentTable(table, sessionId)) FLeave = nullptr;
  }
  ~TCurrentTablePages() {
    if (FLeave) FLeave(FTable, FSession);
  }
  TCurrentTablePages(const TCurrentTablePages&) = delete;
  TCurrentTablePages& operator=(const TCurrentTablePages&) = delete;

 private:
  void (*FLeave)(TKRVTableData*, int32_t);
  TKRVTableData* FTable;
  int32_t FSession;
};

}  // namespace

bool TKRVLocalCursor::CheckRecord(bool insert, bool readCounters) {
  try {
    const TKRVDiskTableHooks& hooks = KRVLocalDiskTableHooks();
    const bool disk = IsDiskTable();
    if (insert) {
      if (readCounters && disk && hooks.ReadMostUpdated) hooks.ReadMostUpdated(TableData, SessionID());
      TableData->FieldManager->FillAutoincFields(Session, RecordBuffer);
    }
    if (!IsTemporaryTable()) {
      // The key checks read only this table's pages: judged by its stamp,
      // those a lock period of the session's checked against the file are
      // taken as they are while the period lasts (a held read lock, the
      // transaction's lock), instead of each being checked again.
      TCurrentTablePages current(disk ? hooks : TKRVDiskTableHooks{}, TableData, SessionID());
      TableData->ConstraintManager->CheckConstraints(SessionID(), RecordBuffer, true, true, RecordID, insert,
                                                     OldRecordBuffer);
    }
  } catch (const std::exception& e) {
    LastResult = kKRVResultPostException;
    LastErrorText = e.what();
    return false;
  }
  FreeBlobs(true);
  return true;
}

void TKRVLocalCursor::WriteRecord(bool insert) {
  if (!insert) RecordID = GetBufferRecordID(RecordBuffer);
  // From the check of the unique keys to their insert: an index may put a
  // key where its check found the key's place.
  std::optional<TKRVKeyInsertScope> insertSpan;
  if (insert) insertSpan.emplace();
  if (!CheckRecord(insert, true)) return;
  if (insert) {
    InsertBufferRecord();
    return;
  }
  std::vector<uint8_t> stored;
  uint8_t* storedImage = nullptr;
  if (RecordStillStored(OldRecordBuffer)) {
    storedImage = OldRecordBuffer;
  } else {
    std::vector<uint8_t> saved;
    if (!RereadRecord(saved)) {
      std::memcpy(RecordBuffer, saved.data(), saved.size());
      LastResult = kKRVResultUpdateDeleted;
      return;
    }
    // Without an old image from the caller the record as stored is the old
    // image the table takes its keys from.
    stored.assign(RecordBuffer, RecordBuffer + RecordBufferSize);
    const bool unchanged = !OldRecordBuffer || TableData->FieldManager->RecordsEqual(RecordBuffer, OldRecordBuffer);
    std::memcpy(RecordBuffer, saved.data(), saved.size());
    if (!unchanged) {
      LastResult = kKRVResultUpdateModified;
      return;
    }
    storedImage = stored.data();
  }
  uint8_t* callerOld = OldRecordBuffer;
  if (!OldRecordBuffer) OldRecordBuffer = storedImage;
  bool ok = false;
  try {
    TKRVCallerWordScope<TKRVStoredRecord> offer(KRVStoredRecordOffer(), StoredRecordOffer(*this, storedImage, *TableData));
    ok = TableData->UpdateRecord(*this);
  } catch (...) {
    OldRecordBuffer = callerOld;
    throw;
  }
  OldRecordBuffer = callerOld;
  LastResult = ok ? kKRVResultOk : kKRVResultUpdateFailed;
}

bool TKRVLocalCursor::RecordStillStored(const uint8_t* record) const {
  const TKRVOldRecordRead& read = KRVOldRecordReadByCaller();
  if (read.Cursor != this || !record || !(read.RecordID == RecordID) ||
      !(GetBufferRecordID(record) == RecordID) || MultiUser() || !TableData->RecordManager ||
      TableData->FieldManager->HasBlobFields())
    return false;
  TKRVRecordContentStamp now;
  return TableData->RecordManager->ContentStamp(now) && now == read.Stamp;
}

void TKRVLocalCursor::DeleteRecord() {
  LastResult = kKRVResultOk;
  LastErrorText.clear();
  TTableDataGuard guard(*this);
  if (!MultiUser() || !IsDiskTable()) {
    RemoveRecord();
    return;
  }
  const bool inTransaction = InTransaction();
  const uint8_t kind = inTransaction ? 3 : 4;
  if (!LockTableWithSleeps(kind, 900, 100)) {
    LastResult = kKRVResultTableLocked;
    return;
  }
  const TKRVRecordID id = GetBufferRecordID(RecordBuffer);
  if (!DiskLockRecord(id)) {
    if (!inTransaction) DiskUnlockTable(kind, 0);
    LastResult = kKRVResultRecordLocked;
    return;
  }
  auto release = [&] {
    DiskUnlockRecord(id);
    if (!inTransaction) DiskUnlockTable(4, 0);
  };
  try {
    RemoveRecord();
  } catch (...) {
    release();
    throw;
  }
  release();
}

void TKRVLocalCursor::RemoveRecord() {
  if (IsTemporaryTable()) {
    LastResult = kKRVResultDeleteTemporary;
    return;
  }
  RecordID = GetBufferRecordID(RecordBuffer);
  // The record as stored, which the table takes its keys from: the buffer
  // itself when its caller vouches for it, else read again and unchanged.
  std::vector<uint8_t> stored;
  const uint8_t* storedImage = RecordBuffer;
  if (!RecordStillStored(RecordBuffer)) {
    std::vector<uint8_t> saved;
    if (!RereadRecord(saved)) {
      std::memcpy(RecordBuffer, saved.data(), saved.size());
      LastResult = kKRVResultDeleteDeleted;
      return;
    }
    // Compared as the field manager compares records: null bitmap and each
    // field's stored bytes, not the memory-only bytes the engine keeps there.
    const bool unchanged = TableData->FieldManager->RecordsEqual(RecordBuffer, saved.data());
    if (unchanged) stored.assign(RecordBuffer, RecordBuffer + RecordBufferSize);
    std::memcpy(RecordBuffer, saved.data(), saved.size());
    if (!unchanged) {
      LastResult = kKRVResultDeleteModified;
      return;
    }
    storedImage = stored.data();
  }
  TKRVCallerWordScope<TKRVStoredRecord> offer(KRVStoredRecordOffer(), StoredRecordOffer(*this, storedImage, *TableData));
  LastResult = TableData->DeleteRecord(*this) ? kKRVResultOk : kKRVResultDeleteFailed;
}

bool TKRVLocalCursor::IsRecordLocked() {
  if (RecordBuffer) RecordID = GetBufferRecordID(RecordBuffer);
  const TKRVDiskTableHooks& hooks = KRVLocalDiskTableHooks();
  if (!IsDiskTable() || !hooks.IsRecordLocked) return false;
  return hooks.IsRecordLocked(TableData, SessionID(), RecordID);
}

// ---- index selection, filters, searches ----

void TKRVLocalCursor::SetIndexByFieldNames(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                                           const TKRVStringList& caseModes) {
  bool created = false;
  std::string name;
  CreateIndexForFields(fieldNames, directions, caseModes, created, name);
  SetIndexName(name);
  KeyFieldCount = static_cast<int32_t>(fieldNames.size());
  ResetRecordBitmap();
}

void TKRVLocalCursor::SetFilter(const std::string& filterText, bool caseInsensitive, bool partialCompare) {
  // Parsed as a filter (not as a bare value expression) so the options reach
  // every comparison and LIKE of the condition; a parse error is raised with
  // the parser's own code and the old filter stays.
  std::unique_ptr<TKRVExpression> expression = KRVCreateExpression();
  if (!expression) KRVRaise(gLocalMessages, 10505, {filterText});
  expression->ParseFilter(this, filterText, caseInsensitive, partialCompare);
  // The parser stops at the first token it cannot use; a text with more
  // after its condition is refused rather than filtered on its beginning.
  if (expression->IsEmpty() || expression->FilterLeftTokensOver()) KRVRaise(gLocalMessages, 10505, {filterText});
  expression->BindCursor(this, false, false);
  FilterExpression = std::move(expression);
  ResetRecordBitmap();
}

void TKRVLocalCursor::ClearFilter() {
  FilterExpression.reset();
  ResetRecordBitmap();
}

int32_t TKRVLocalCursor::TableFieldOf(int32_t projectionFieldNo) const {
  return ProjectionFieldDefs->GetFieldDef(projectionFieldNo)->TableFieldNo;
}

bool TKRVLocalCursor::Locate(const std::string& fieldNames, const TKRVPlatformVariant& keyValues,
                             bool caseInsensitive, bool partialKey) {
  if (!TableData || !RecordBuffer) KRVRaise(gLocalMessages, 20151);
  std::unique_ptr<TKRVExpression> expression = KRVCreateExpression();
  if (!expression) KRVRaise(gLocalMessages, 10517, {fieldNames});
  expression->CreateKeyExpression(this, fieldNames, keyValues, caseInsensitive, partialKey);
  TTableDataGuard guard(*this);
  return TableData->LocateRecord(*this, expression.get());
}

bool TKRVLocalCursor::GotoKey(uint8_t searchOperator) {
  TTableDataGuard guard(*this);
  return TableData->FindRecord(*this, searchOperator);
}

bool TKRVLocalCursor::LocateValue(const std::string& fieldName, uint8_t searchOperator, const TKRVVariant& value) {
  if (!TableData || !RecordBuffer) KRVRaise(gLocalMessages, 20151);
  std::unique_ptr<TKRVExpression> expression = KRVCreateExpression();
  if (!expression) KRVRaise(gLocalMessages, 10517, {fieldName});
  expression->CreateFieldComparison(this, fieldName, searchOperator, value);
  TTableDataGuard guard(*this);
  return TableData->LocateRecord(*this, expression.get());
}

// ---- BLOB streams ----

TKRVStream* TKRVLocalCursor::OpenBlob(bool isInsert, bool isEdit, bool isBrowse, uint8_t openMode, int32_t fieldNo) {
  const int32_t count = ProjectionFieldDefs ? ProjectionFieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= count) KRVRaise(gLocalMessages, 10110, {fieldNo, count});
  if (!BlobStreams) KRVRaise(gLocalMessages, 10113);
  const int32_t tableFieldNo = TableFieldOf(fieldNo);
  TTableDataGuard guard(*this);
  auto open = [&]() -> TKRVStream* {
    if (Writable(openMode)) {
      for (const TOpenStream& s : FStreams)
        if (s.TableFieldNo == tableFieldNo && Writable(s.OpenMode))
          KRVRaise(gLocalMessages, 10115, {tableFieldNo, TableFieldDefs->GetFieldDef(tableFieldNo)->Name});
    }
    std::unique_ptr<TKRVStream> data(TableData->OpenBlobStream(*this, isInsert, openMode, tableFieldNo));
    if (!data) return nullptr;
    auto stream = std::make_unique<TKRVLocalBLOBStream>(std::move(data), tableFieldNo, openMode, RecordBuffer);
    FStreams.push_back({stream.get(), openMode, tableFieldNo});
    try {
      BlobStreams->Add(stream.get());
    } catch (...) {
      FStreams.pop_back();
      throw;
    }
    return stream.release();
  };
  // A record only browsed may have been changed by another cursor since it
  // was read, and its BLOB references may point at a value that is gone:
  // the stored record is read again before its BLOB is opened.
  auto rereadBrowsed = [&]() -> bool {
    if (isInsert || isEdit || !isBrowse || !FStreams.empty() || !RecordBuffer) return true;
    TPositionKeeper position(*this);
    return GetRecord(grmCurrent) == kKRVGetRecordFound;
  };
  if (!MultiUser() || !IsDiskTable()) return rereadBrowsed() ? open() : nullptr;
  // The lock manager sleeps 20..39 ms after each failed try.
  if (!DiskLockTable(1, 2250, 40, 1)) return nullptr;
  TKRVStream* stream = nullptr;
  try {
    if (rereadBrowsed()) stream = open();
  } catch (...) {
    DiskUnlockTable(1, 0);
    throw;
  }
  DiskUnlockTable(1, 0);
  return stream;
}

void TKRVLocalCursor::CloseStream(int32_t index) {
  TOpenStream entry = FStreams.at(static_cast<size_t>(index));
  FStreams.erase(FStreams.begin() + index);
  if (BlobStreams) {
    int32_t at = BlobStreams->IndexOf(entry.Stream);
    if (at >= 0) BlobStreams->Delete(at);
  }
  // Freeing the stream detaches the dataset stream that still uses it.
  std::unique_ptr<TKRVLocalBLOBStream> stream(entry.Stream);
  if (!TableData || !RecordBuffer) return;
  if (Writable(entry.OpenMode)) {
    TableData->ReadBlob(RecordBuffer, entry.TableFieldNo, stream->DataStream());
  } else if (!stream->Modified && !stream->DataStream().Modified && IsDiskTable()) {
    TableData->FreeBlobCache(RecordBuffer, entry.TableFieldNo);
  }
}

void TKRVLocalCursor::CloseBlob(int32_t fieldNo) {
  const int32_t count = ProjectionFieldDefs ? ProjectionFieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= count) KRVRaise(gLocalMessages, 10118, {fieldNo, count});
  if (!BlobStreams) KRVRaise(gLocalMessages, 10119);
  const int32_t tableFieldNo = TableFieldOf(fieldNo);
  TTableDataGuard guard(*this);
  for (int32_t i = static_cast<int32_t>(FStreams.size()) - 1; i >= 0; --i)
    if (FStreams[static_cast<size_t>(i)].TableFieldNo == tableFieldNo) CloseStream(i);
}

void TKRVLocalCursor::FreeBlobs(bool onlyWritable) {
  for (int32_t i = static_cast<int32_t>(FStreams.size()) - 1; i >= 0; --i)
    if (!onlyWritable || Writable(FStreams[static_cast<size_t>(i)].OpenMode)) CloseStream(i);
}

bool TKRVLocalCursor::ReadBlobValue(uint8_t* record, int32_t tableFieldNo, std::string& bytes) {
  bytes.clear();
  if (!TableData || !record || !TableFieldDefs || tableFieldNo < 0 || tableFieldNo >= TableFieldDefs->GetCount())
    return false;
  TTableDataGuard guard(*this);
  if (IsBitSet(tableFieldNo, record)) return true;
  uint8_t* const saved = RecordBuffer;
  RecordBuffer = record;
  std::unique_ptr<TKRVStream> stream;
  try {
    stream.reset(TableData->OpenBlobStream(*this, false, 1, tableFieldNo));
  } catch (...) {
    RecordBuffer = saved;
    throw;
  }
  RecordBuffer = saved;
  try {
    if (stream) {
      const int64_t size = stream->GetSize();
      if (size > 0x7FFFFFF0) KRVRaise(gFoundationMessages, 20056);
      bytes.resize(static_cast<size_t>(size));
      stream->SetPosition(0);
      if (size > 0) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(size));
    }
  } catch (...) {
    bytes.clear();
    if (IsDiskTable()) TableData->FreeBlobCache(record, tableFieldNo);
    throw;
  }
  if (IsDiskTable()) TableData->FreeBlobCache(record, tableFieldNo);
  return true;
}

// ---- other operations ----

int64_t TKRVLocalCursor::GetLastAutoincValue(int32_t fieldNo) {
  if (!TableData) KRVRaise(gLocalMessages, 20151);
  return TableData->GetLastAutoincValue(SessionID(), fieldNo);
}

std::vector<int64_t> TKRVLocalCursor::AutoincCounters() {
  if (!TableData) KRVRaise(gLocalMessages, 20151);
  return TableData->ReadAutoincCounters(*this);
}

void TKRVLocalCursor::SetAutoincCounters(const std::vector<std::pair<int32_t, int64_t>>& counters) {
  if (!TableData) KRVRaise(gLocalMessages, 20151);
  TableData->WriteAutoincCounters(*this, counters);
}

void TKRVLocalCursor::BeginStatement() {
  if (!InTransaction()) {
    StatementStarted = true;
    return;
  }
  // Inside a transaction a save point holds the statement's changes apart
  // from the transaction's earlier work.
  FSavePointSet = IsDiskTable() && TableData->DatabaseData->SetStatementSavePoint(SessionID());
}

void TKRVLocalCursor::CommitStatement() {
  if (FSavePointSet) {
    FSavePointSet = false;
    TableData->DatabaseData->ReleaseStatementSavePoint(SessionID());
    return;
  }
  if (InTransaction() || !StatementStarted) return;
  if (IsDiskTable()) TableData->ApplyChanges(SessionID(), false);
  StatementStarted = false;
}

void TKRVLocalCursor::RollbackStatement() {
  if (FSavePointSet) {
    FSavePointSet = false;
    try {
      TableData->DatabaseData->RollbackToStatementSavePoint(SessionID());
    } catch (...) {
      // What the statement did cannot be told apart from the transaction's
      // earlier work any more: none of it may be committed. The whole
      // transaction goes, and the failure of the rollback is reported.
      if (Session && Session->InTransaction) {
        try {
          Session->Rollback();
        } catch (...) {
        }
      }
      throw;
    }
    return;
  }
  if (InTransaction() || !StatementStarted) return;
  if (IsDiskTable()) TableData->CancelChanges(SessionID(), false);
  StatementStarted = false;
}

bool TKRVLocalCursor::CheckConstraints(bool isInsert) {
  if (!TableData) KRVRaise(gLocalMessages, 20151);
  return TableData->ConstraintManager->CheckConstraints(SessionID(), RecordBuffer, true, false, RecordID, isInsert,
                                                        OldRecordBuffer);
}
