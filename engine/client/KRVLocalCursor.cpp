// The local cursor's tables, definitions and record buffers.
#include "engine/client/KRVLocalCursor.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/client/KRVBlobStream.h"
#include "engine/client/KRVLocalMessages.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVTypes.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/storage/KRVConstraintManager.h"
#include "engine/storage/KRVDatabaseData.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVMemoryDatabase.h"
#include "engine/storage/KRVRecordBitmap.h"
#include "engine/storage/KRVTableData.h"
#include "engine/storage/KRVTemporaryDatabase.h"
#include "platform/KRVCodePage.h"

namespace {

TKRVDiskTableHooks gDiskTableHooks;

void RealSleep(int32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

std::unique_ptr<TKRVCursor> CreateClientCursor() { return std::make_unique<TKRVLocalCursor>(); }

void AttachClientCursor(TKRVCursor& cursor, TKRVTableData* tableData) {
  static_cast<TKRVLocalCursor&>(cursor).AttachTableData(tableData);
}

bool ReadClientBlob(TKRVCursor& cursor, uint8_t* record, int32_t tableFieldNo, std::string& bytes) {
  auto* local = dynamic_cast<TKRVLocalCursor*>(&cursor);
  return local && local->ReadBlobValue(record, tableFieldNo, bytes);
}

}  // namespace

TKRVSleepFunction gKRVLocalCursorSleep = &RealSleep;

TKRVDiskTableHooks KRVRegisterDiskTableHooks(const TKRVDiskTableHooks& hooks) {
  TKRVDiskTableHooks previous = gDiskTableHooks;
  gDiskTableHooks = hooks;
  return previous;
}

TKRVSleepFunction KRVRegisterLocalCursorSleep(TKRVSleepFunction sleep) {
  TKRVSleepFunction previous = gKRVLocalCursorSleep;
  gKRVLocalCursorSleep = sleep ? sleep : &RealSleep;
  return previous;
}

void KRVLocalCursorSleep(int32_t milliseconds) { gKRVLocalCursorSleep(milliseconds); }

TKRVLocalCursorHooks KRVLocalCursorHooksOfClient() {
  return {&CreateClientCursor, &AttachClientCursor, &ReadClientBlob};
}

// Shared with the record half of the cursor.
const TKRVDiskTableHooks& KRVLocalDiskTableHooks() { return gDiskTableHooks; }

TKRVLocalCursor::TKRVLocalCursor() { IndexPositionCache = std::make_unique<TKRVIndexPositionCache>(); }

TKRVLocalCursor::~TKRVLocalCursor() {
  try {
    CloseTable();
  } catch (...) {
    // A destructor cannot report; the table data keeps what it had.
  }
  IndexPositionCache.reset();
}

TKRVDatabaseData* TKRVLocalCursor::SessionDatabase() {
  auto* session = dynamic_cast<TKRVLocalSession*>(Session);
  if (!session || !session->DatabaseData) KRVRaise(gLocalMessages, 20151);
  DatabaseData = session->DatabaseData;
  return DatabaseData;
}

int32_t TKRVLocalCursor::SessionID() const { return Session ? Session->SessionID : 0; }
bool TKRVLocalCursor::MultiUser() const { return Session && Session->MultiUser; }
bool TKRVLocalCursor::InTransaction() const { return Session && Session->InTransaction; }

bool TKRVLocalCursor::IsDiskTable() const {
  // A temporary table is never one of the file's: asked on every record
  // written, the answer skips the hook's type test for a result table.
  return TableData && !TableData->IsTemporary() && gDiskTableHooks.IsDiskTable &&
         gDiskTableHooks.IsDiskTable(TableData);
}

bool TKRVLocalCursor::IsTemporaryTable() const { return TableData && TableData->IsTemporary(); }

namespace {
thread_local int gScratchScopes = 0;
}  // namespace

TKRVScratchTableScope::TKRVScratchTableScope() { ++gScratchScopes; }
TKRVScratchTableScope::~TKRVScratchTableScope() { --gScratchScopes; }

bool KRVIsScratchTableName(const std::string& name) {
  return KRVAnsiUpperCase(name).starts_with(kKRVScratchTablePrefix);
}

void KRVCheckTableName(const std::string& name) {
  if (gScratchScopes == 0 && KRVIsScratchTableName(name)) KRVRaise(gLocalMessages, 30632, {name});
  if (name.size() <= kKRVMaxTableNameLength) return;
  // The message shows the name's start: it may be thousands of characters.
  KRVRaise(gLocalMessages, 30593, {name.substr(0, 40) + "...", static_cast<int32_t>(kKRVMaxTableNameLength)});
}

void TKRVLocalCursor::CreateTable(const TKRVFieldDefs& fieldDefs, const TKRVIndexDefs& indexDefs,
                                  const TKRVConstraintDefs& constraintDefs) {
  KRVCheckTableName(TableName);
  TKRVDatabaseData* database = SessionDatabase();
  TKRVDatabaseDataLock guard(*database);
  CloseTable();
  if (database->TableExists(TableName)) DeleteTable();
  TableData = database->GetTableData(this);
  if (!TableData) KRVRaise(gLocalMessages, 20151);
  // The table numbers its own copies of the definitions.
  TKRVFieldDefs fields;
  fields.Assign(fieldDefs);
  TKRVIndexDefs indexes;
  indexes.Assign(indexDefs);
  TKRVConstraintDefs constraints;
  constraints.Assign(constraintDefs);
  try {
    TableData->CreateTable(this, fields, indexes, constraints);
  } catch (...) {
    // A table that was never made does not stay in the database's list.
    if (!IsDiskTable() && TableData) {
      TKRVTableData* failed = TableData;
      TableData = nullptr;
      try {
        failed->DeleteTable(nullptr, true);
      } catch (...) {
      }
    }
    CloseTable();
    throw;
  }
  CloseTable();
}

void TKRVLocalCursor::DeleteTable() {
  TKRVDatabaseData* database = SessionDatabase();
  TKRVDatabaseDataLock guard(*database);
  CloseTable();
  if (!database->TableExists(TableName)) KRVRaise(gLocalMessages, 20132, {TableName});
  TableData = database->GetTableData(this);
  if (!TableData) KRVRaise(gLocalMessages, 10027, {TableName});
  // The session forgets its last counter values of the table's columns
  // only once the table is gone: a deletion that failed leaves them.
  std::vector<int32_t> columns;
  try {
    if (Session && TableData->FieldManager) {
      const TKRVFieldDefs& fields = TableData->FieldManager->FieldDefs;
      for (int32_t i = 0; i < fields.GetCount(); ++i) columns.push_back(fields.GetFieldDef(i)->ObjectID);
    }
    const bool disk = IsDiskTable();
    TableData->DeleteTable(this, false);
    if (!disk) TableData = nullptr;  // it freed itself
  } catch (...) {
    CloseTable();
    throw;
  }
  CloseTable();
  for (const int32_t id : columns) Session->DeleteNamedObject(id);
}

void TKRVLocalCursor::EmptyTable() {
  TKRVDatabaseData* database = SessionDatabase();
  TKRVDatabaseDataLock guard(*database);
  CloseTable();
  if (!database->TableExists(TableName)) KRVRaise(gLocalMessages, 20133, {TableName});
  TableData = database->GetTableData(this);
  if (!TableData) KRVRaise(gLocalMessages, 10073, {TableName});
  try {
    TableData->EmptyTable(this);
  } catch (...) {
    CloseTable();
    throw;
  }
  CloseTable();
}

void TKRVLocalCursor::RenameTable(const std::string& newName) {
  KRVCheckTableName(newName);
  TKRVDatabaseData* database = SessionDatabase();
  TKRVDatabaseDataLock guard(*database);
  CloseTable();
  if (!database->TableExists(TableName)) KRVRaise(gLocalMessages, 20134, {TableName});
  if (KRVAnsiUpperCase(newName) != KRVAnsiUpperCase(TableName) && database->TableExists(newName))
    KRVRaise(gLocalMessages, 30451, {newName});
  if (newName == TableName) KRVRaise(gLocalMessages, 30452, {TableName});
  TableData = database->GetTableData(this);
  if (!TableData) KRVRaise(gLocalMessages, 10151, {TableName});
  try {
    TableData->RenameTable(newName, this);
  } catch (...) {
    CloseTable();
    throw;
  }
  CloseTable();
  TableName = newName;
}

TKRVTableData& TKRVLocalCursor::OtherTableData(TKRVDatabaseData& database, const std::string& otherName) {
  if (!TableData) KRVRaise(gLocalMessages, 20151);
  if (!database.TableExists(otherName)) KRVRaise(gLocalMessages, 20134, {otherName});
  TKRVLocalCursor other;
  other.Session = Session;
  other.TableName = otherName;
  TKRVTableData* otherData = database.GetTableData(&other);
  if (!otherData) KRVRaise(gLocalMessages, 10151, {otherName});
  return *otherData;
}

void TKRVLocalCursor::ExchangeTable(const std::string& otherName) {
  TKRVDatabaseData* database = SessionDatabase();
  TKRVDatabaseDataLock guard(*database);
  TKRVTableData& other = OtherTableData(*database, otherName);
  TableData->ExchangeNames(other, this);
  TableName = TableData->TableName;
}

void TKRVLocalCursor::ReplaceTable(const std::string& otherName, const TKRVCursor* otherCursor) {
  TKRVDatabaseData* database = SessionDatabase();
  TKRVDatabaseDataLock guard(*database);
  try {
    TKRVTableData& other = OtherTableData(*database, otherName);
    TableData->ReplaceWith(other, this, otherCursor);
  } catch (...) {
    // What the session kept for this change goes with its refusal.
    if (!InTransaction()) {
      try {
        database->CancelChanges(SessionID());
      } catch (...) {
      }
    }
    throw;
  }
  TableName = TableData->TableName;
}

void TKRVLocalCursor::InitFieldDefs() {
  if (!TableData) KRVRaise(gLocalMessages, 20151);
  // The table's cursors share one read-only list of its columns.
  TKRVDatabaseDataLock guard(*TableData->DatabaseData);
  InitSharedFieldDefs(TableData->FieldManager->CursorFieldDefs(), TableData->ConstraintManager->CursorConstraintDefs());
}

bool TKRVLocalCursor::UsePlainAutoincProjection() {
  if (!TableData || !TableData->FieldManager || !ProjectionFieldDefs || ProjectionFieldDefs != TableFieldDefs)
    return false;
  TKRVDatabaseDataLock guard(*TableData->DatabaseData);
  TKRVBaseFieldManager& fields = *TableData->FieldManager;
  if (fields.CursorFieldDefs() != TableFieldDefs) return false;
  ProjectionFieldDefs = fields.PlainAutoincCursorFieldDefs();
  return true;
}

void TKRVLocalCursor::OpenTable(const TKRVFieldDefs* fieldDefs, const TKRVIndexDefs* indexDefs,
                                const TKRVConstraintDefs* constraintDefs) {
  if (TableOpen) return;
  TKRVDatabaseData* database = SessionDatabase();
  TKRVDatabaseDataLock guard(*database);
  TableData = database->FindTableData(this);
  bool created = false;
  if (!TableData) {
    const bool inProcess = database == KRVMemoryDatabase() || database == KRVTemporaryDatabase() ||
                           dynamic_cast<TKRVMemoryDatabaseData*>(database) ||
                           dynamic_cast<TKRVTemporaryDatabaseData*>(database);
    if (inProcess && !CreateMissingTable) KRVRaise(gLocalMessages, 10028, {TableName});
    TableData = database->CreateTableData(this);
    if (inProcess) {
      TKRVFieldDefs fields;
      if (fieldDefs) fields.Assign(*fieldDefs);
      TKRVIndexDefs indexes;
      if (indexDefs) indexes.Assign(*indexDefs);
      TKRVConstraintDefs constraints;
      if (constraintDefs) constraints.Assign(*constraintDefs);
      try {
        TableData->CreateTable(this, fields, indexes, constraints);
      } catch (...) {
        TKRVTableData* failed = TableData;
        TableData = nullptr;
        try {
          failed->DeleteTable(nullptr, true);
        } catch (...) {
        }
        throw;
      }
      created = true;
    }
  }
  (void)created;
  // The table reads the cursor's RepairOnOpen when it opens (a disk table
  // then rebuilds its record page index).
  TableData->OpenTable(this);
  BeforeFirst = true;
  AfterLast = false;
  IndexDefs = std::make_unique<TKRVIndexDefs>();
  IndexDefs->Assign(TableData->IndexManager->IndexDefs());
  BlobStreams = std::make_unique<TKRVSortedStringPtrArray>();
  RecordBitmap = std::make_unique<TKRVRecordBitmap>(TableData);
  TableOpen = true;
}

void TKRVLocalCursor::AttachTableData(TKRVTableData* tableData) {
  TKRVDatabaseDataLock guard(*tableData->DatabaseData);
  DatabaseData = tableData->DatabaseData;
  TableData = tableData;
  TableData->OpenTable(this);
  BeforeFirst = true;
  AfterLast = false;
  IndexDefs = std::make_unique<TKRVIndexDefs>();
  if (TableData->IndexManager) IndexDefs->Assign(TableData->IndexManager->IndexDefs());
  BlobStreams = std::make_unique<TKRVSortedStringPtrArray>();
  InitFieldDefs();
  RecordBitmap = std::make_unique<TKRVRecordBitmap>(TableData);
  TableOpen = true;
}

void TKRVLocalCursor::CloseTable() {
  // Streams still open at close are dropped: their values go into no record
  // (the record buffer may be gone already).
  for (TOpenStream& open : FStreams) delete open.Stream;
  FStreams.clear();
  if (BlobStreams) BlobStreams->Clear();
  if (TableData) {
    TKRVDatabaseDataLock guard(*TableData->DatabaseData);
    TKRVTableData* table = TableData;
    TableData = nullptr;
    table->CloseTable(this);
    const bool disk = gDiskTableHooks.IsDiskTable && gDiskTableHooks.IsDiskTable(table);
    if (!disk && CreateMissingTable) {
      table->DeleteTable(this, true);
    } else if (disk && gDiskTableHooks.FreeIfUnused) {
      gDiskTableHooks.FreeIfUnused(table);
    }
  }
  RecordBitmap.reset();
  FilterExpression.reset();
  TableFieldDefs.reset();
  if (!ProjectionFlag) ProjectionFieldDefs.reset();
  IndexDefs.reset();
  BlobStreams.reset();
  ConstraintDefs.reset();
}

void TKRVLocalCursor::LockTableData() {
  if (!TableData) KRVRaise(gLocalMessages, 10260);
  TableData->Lock();
}

void TKRVLocalCursor::UnlockTableData() {
  if (!TableData) KRVRaise(gLocalMessages, 10261);
  TableData->Unlock();
}

bool TKRVLocalCursor::LockTable(uint8_t lockType, int32_t tries, int32_t delay, uint8_t flag) {
  if (!TableData) KRVRaise(gLocalMessages, 20221);
  return DiskLockTable(lockType, tries, delay, flag);
}

bool TKRVLocalCursor::UnlockTable(uint8_t lockType, uint8_t flag) {
  if (!TableData) KRVRaise(gLocalMessages, 20222);
  return DiskUnlockTable(lockType, flag);
}

bool TKRVLocalCursor::DiskLockTable(uint8_t kind, int32_t tries, int32_t delay, uint8_t flag) {
  if (!IsDiskTable() || !gDiskTableHooks.LockTable) return true;
  return gDiskTableHooks.LockTable(TableData, SessionID(), kind, tries, delay, flag);
}

bool TKRVLocalCursor::DiskUnlockTable(uint8_t kind, uint8_t flag) {
  if (!IsDiskTable() || !gDiskTableHooks.UnlockTable) return true;
  return gDiskTableHooks.UnlockTable(TableData, SessionID(), kind, flag);
}

bool TKRVLocalCursor::DiskLockRecord(const TKRVRecordID& id) {
  if (!IsDiskTable() || !gDiskTableHooks.LockRecord) return true;
  return gDiskTableHooks.LockRecord(TableData, SessionID(), id, 15, 100);
}

void TKRVLocalCursor::DiskUnlockRecord(const TKRVRecordID& id) {
  if (IsDiskTable() && gDiskTableHooks.UnlockRecord) gDiskTableHooks.UnlockRecord(TableData, SessionID(), id);
}

void TKRVLocalCursor::RenameField(const std::string& oldName, const std::string& newName) {
  if (!TableData) KRVRaise(gLocalMessages, 20151);
  TableData->RenameField(oldName, newName);
}

TKRVIndexDefs* TKRVLocalCursor::GetIndexDefs() {
  if (IndexDefs && TableData && TableData->IndexManager) IndexDefs->Assign(TableData->IndexManager->IndexDefs());
  return IndexDefs.get();
}

void TKRVLocalCursor::RefreshDefinitions() {
  if (!TableData) return;
  if (!IndexDefs) IndexDefs = std::make_unique<TKRVIndexDefs>();
  IndexDefs->Assign(TableData->IndexManager->IndexDefs());
  ConstraintDefs = TableData->ConstraintManager->CursorConstraintDefs();
  // The current index may have moved or gone.
  SetIndexName(IndexName);
}

void TKRVLocalCursor::AddIndex(const TKRVIndexDef& indexDef) {
  if (!TableData) KRVRaise(gLocalMessages, 20151);
  if (IndexDefs && IndexDefs->FindIndexDef(indexDef.Name)) KRVRaise(gLocalMessages, 20022, {indexDef.Name});
  TKRVIndexDefs copy;
  TKRVIndexDef* def = copy.AddIndexDef();
  def->Assign(indexDef);
  TableData->AddIndex(*def, *this);
  RefreshDefinitions();
}

void TKRVLocalCursor::DeleteIndex(const std::string& indexName) {
  if (!TableData) KRVRaise(gLocalMessages, 20151);
  TKRVIndexDef* def = IndexDefs ? IndexDefs->FindIndexDef(indexName) : nullptr;
  if (!def) KRVRaise(gLocalMessages, 20021, {indexName});
  TableData->DeleteIndex(def->ObjectID, this);
  RefreshDefinitions();
}

void TKRVLocalCursor::DeleteAllIndexes() {
  if (!TableData) KRVRaise(gLocalMessages, 20151);
  TableData->DeleteAllIndexes(this);
  RefreshDefinitions();
}

namespace {

// Names of projection columns (aliases) replaced by their table fields.
TKRVStringList TableFieldNames(const TKRVCursor& cursor, const TKRVStringList& names) {
  TKRVStringList out = names;
  if (!cursor.TableFieldDefs || !cursor.ProjectionFieldDefs) return out;
  for (std::string& name : out) {
    if (cursor.TableFieldDefs->FindFieldDef(name)) continue;
    const TKRVFieldDef* alias = cursor.ProjectionFieldDefs->FindFieldDef(name);
    if (alias && alias->TableFieldNo >= 0 && alias->TableFieldNo < cursor.TableFieldDefs->GetCount())
      name = cursor.TableFieldDefs->GetFieldDef(alias->TableFieldNo)->Name;
  }
  return out;
}

}  // namespace

void TKRVLocalCursor::CreateIndexForFields(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                                           const TKRVStringList& caseModes, bool& created, std::string& indexName) {
  if (!TableData) KRVRaise(gLocalMessages, 20151);
  TableData->FindOrCreateIndex(*this, TableFieldNames(*this, fieldNames), directions, caseModes, created, indexName);
  GetIndexDefs();
}

bool TKRVLocalCursor::IndexExistsForFields(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                                           const TKRVStringList& caseModes) {
  if (!TableData) KRVRaise(gLocalMessages, 20151);
  return TableData->IndexExistsForFields(*this, TableFieldNames(*this, fieldNames), directions, caseModes);
}

void TKRVLocalCursor::CopyFieldValue(int32_t fieldNo, bool byTableFieldNo, int32_t destFieldNo,
                                    TKRVCursor& destCursor) {
  const TKRVFieldDefs* source = byTableFieldNo ? TableFieldDefs.get() : ProjectionFieldDefs.get();
  const int32_t sourceCount = source ? source->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= sourceCount) KRVRaise(gLocalMessages, 10501, {fieldNo, sourceCount});
  const int32_t destCount = destCursor.ProjectionFieldDefs ? destCursor.ProjectionFieldDefs->GetCount() : 0;
  if (destFieldNo < 0 || destFieldNo >= destCount) KRVRaise(gLocalMessages, 10502, {destFieldNo, destCount});
  const TKRVFieldDef& sourceDef = *source->GetFieldDef(fieldNo);
  const int32_t sourceTableNo = byTableFieldNo ? fieldNo : sourceDef.TableFieldNo;
  const TKRVFieldDef& srcTable = *TableFieldDefs->GetFieldDef(sourceTableNo);
  const int32_t destTableNo = destCursor.ProjectionFieldDefs->GetFieldDef(destFieldNo)->TableFieldNo;
  const TKRVFieldDef& destTable = *destCursor.TableFieldDefs->GetFieldDef(destTableNo);
  uint8_t* destRecord = destCursor.RecordBuffer;
  if (IsBitSet(sourceTableNo, RecordBuffer)) {
    SetBitValue(true, destTableNo, destRecord);
    return;
  }
  if (srcTable.BaseType == destTable.BaseType && !IsBLOBBaseType(srcTable.BaseType) &&
      srcTable.DataSize == destTable.DataSize) {
    SetBitValue(false, destTableNo, destRecord);
    std::memcpy(destRecord + destTable.Offset, RecordBuffer + srcTable.Offset, static_cast<size_t>(srcTable.DataSize));
    return;
  }
  if (IsBLOBBaseType(srcTable.BaseType)) {
    auto* dest = dynamic_cast<TKRVLocalCursor*>(&destCursor);
    if (!dest || !dest->TableData || !TableData) KRVRaise(gLocalMessages, 20151);
    uint8_t* data = nullptr;
    TKRVBlobDataInfo info;
    TableData->GetBlobData(*this, sourceTableNo, data, info, RecordBuffer);
    try {
      dest->TableData->SetBlobData(*dest, destTableNo, data, info, destRecord);
    } catch (...) {
      if (data) EngineMemoryManager->FreeAndNillMem(data);
      throw;
    }
    if (data) EngineMemoryManager->FreeAndNillMem(data);
    return;
  }
  TKRVVariant value;
  GetFieldValue(value, sourceTableNo, true);
  destCursor.SetFieldValue(value, destTableNo, destRecord, true);
}

void TKRVLocalCursor::InitRecordBuffer(uint8_t* buffer, bool applyDefaults) {
  if (!TableFieldDefs) return;
  const int32_t count = TableFieldDefs->GetCount();
  const int32_t bitmap = (count + 7) / 8;
  std::memset(buffer, 0xFF, static_cast<size_t>(bitmap));
  if (DataSize > bitmap) std::memset(buffer + bitmap, 0, static_cast<size_t>(DataSize - bitmap));
  if (applyDefaults && !SkipDefaultsAndConstraints && TableData && TableData->FieldManager)
    TableData->FieldManager->ApplyDefaultValues(Session, buffer);
}

void TKRVLocalCursor::FreeRecordBuffer(uint8_t*& buffer) {
  if (!buffer) return;
  if (TableData) TableData->FreeBlobCachesLocked(buffer);
  TKRVCursor::FreeRecordBuffer(buffer);
}
