#include "engine/storage/KRVTableData.h"

#include <utility>
#include <algorithm>

#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/storage/KRVConstraintManager.h"
#include "engine/storage/KRVDatabaseData.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVKeyInsertScope.h"
#include "engine/storage/KRVPage.h"
#include "engine/storage/KRVStorageMessages.h"

namespace {

// Saves the cursor's position and puts it back, freeing the saved block,
// when the scope ends by any path.
class TCursorPositionGuard {
 public:
  explicit TCursorPositionGuard(TKRVCursor& cursor) : FCursor(cursor), FPosition(cursor.SavePosition()) {}
  ~TCursorPositionGuard() {
    FCursor.RestorePosition(FPosition);
    FCursor.FreePosition(FPosition);
  }
  TCursorPositionGuard(const TCursorPositionGuard&) = delete;
  TCursorPositionGuard& operator=(const TCursorPositionGuard&) = delete;

 private:
  TKRVCursor& FCursor;
  uint8_t* FPosition;
};

int32_t SessionIDOf(const TKRVCursor* cursor) {
  return cursor && cursor->Session ? cursor->Session->SessionID : kKRVSystemSessionID;
}

bool InTransactionOf(const TKRVCursor& cursor) { return cursor.Session && cursor.Session->InTransaction; }

}  // namespace

TKRVTableData::TKRVTableData(TKRVDatabaseData* databaseData) : DatabaseData(databaseData) {}

TKRVTableData::~TKRVTableData() {
  FieldManager.reset();
  IndexManager.reset();
  ConstraintManager.reset();
  RecordManager.reset();
  if (DatabaseData) DatabaseData->RemoveTableData(this);
}

// ---- definitions ----

void TKRVTableData::AssignObjectIDs(TKRVMetaObjectDefs& defs) {
  for (int32_t i = 0; i < defs.GetCount(); ++i) defs.GetObjectDef(i)->ObjectID = DatabaseData->GetNextObjectID();
}

void TKRVTableData::SetFieldDefs(TKRVFieldDefs& defs) {
  AssignObjectIDs(defs);
  FieldManager->FieldDefs.Assign(defs);
  FieldManager->CalculateOffsets();
  FieldManager->ResetAutoincCounters();
}

void TKRVTableData::SetIndexDefs(TKRVIndexDefs& defs) {
  AssignObjectIDs(defs);
  IndexManager->SetIndexDefs(defs);
}

void TKRVTableData::SetConstraintDefs(TKRVConstraintDefs& defs) { InstallConstraintDefs(defs, 30058, false); }

void TKRVTableData::InstallConstraintDefs(TKRVConstraintDefs& defs, int32_t unknownKindCode, bool newManager) {
  AssignObjectIDs(defs);
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    uint8_t type = defs.GetConstraintDef(i)->ConstraintType;
    if (type != kKRVConstraintPrimary && type != kKRVConstraintUnique && type != kKRVConstraintNotNull &&
        type != kKRVConstraintCheck)
      KRVRaise(gStorageMessages, unknownKindCode);
  }
  for (int32_t i = 0; i < defs.GetCount(); ++i) defs.GetConstraintDef(i)->TableName = TableName;
  if (newManager) ConstraintManager = std::make_unique<TKRVBaseConstraintManager>(this);
  ConstraintManager->ConstraintDefs.Assign(defs);
  ConstraintManager->BindConstraintIndexes();
  ConstraintManager->AssignConstraintNames();
}

int32_t TKRVTableData::GetRecordBufferSize() const {
  if (!FieldManager || FieldManager->FieldDefs.GetCount() == 0) KRVRaise(gStorageMessages, 10131);
  return FieldManager->FieldDefs.GetRecordBufferSize();
}

void TKRVTableData::PrepareCursor(TKRVCursor& cursor) {
  int32_t size = GetRecordBufferSize();
  cursor.FirstFieldOffset = FieldManager->FieldDefs.GetFieldDef(0)->Offset;
  cursor.DataSize = size;
  cursor.KeyRecordSize = size + TKRVRecordID::kSize;
  cursor.RecordBufferSize = cursor.KeyRecordSize + 1;
}

// ---- changes ----

void TKRVTableData::ApplyChanges(int32_t sessionId, bool inTransaction) {
  if (!inTransaction && PageManager) PageManager->ApplyChanges(sessionId);
}

bool TKRVTableData::InsertRecords(TKRVCursor& cursor, const std::function<bool()>& next) {
  for (;;) {
    TKRVKeyInsertScope span;
    if (!next()) return true;
    if (!InsertRecord(cursor)) return false;
  }
}

void TKRVTableData::CancelChanges(int32_t sessionId, bool inTransaction) {
  if (!inTransaction && PageManager) PageManager->CancelChanges(sessionId);
}

// ---- the table as a whole ----

void TKRVTableData::DeleteTable(TKRVCursor*, bool ignoreOpenCursors) {
  if (!ignoreOpenCursors && !Cursors.empty()) KRVRaise(gStorageMessages, 20017, {TableName});
}

void TKRVTableData::EmptyTable(TKRVCursor* cursor) {
  if (FieldManager) FieldManager->ResetAutoincCounters();
  EmptyAllIndexes(SessionIDOf(cursor));
}

void TKRVTableData::RenameTable(const std::string& newName, TKRVCursor*) {
  if (!Cursors.empty()) KRVRaise(gStorageMessages, 10150, {TableName});
  TableName = newName;
}

void TKRVTableData::ExchangeNames(TKRVTableData& other, TKRVCursor* cursor) {
  CheckExchange(other, cursor);
  std::swap(TableName, other.TableName);
}

void TKRVTableData::ReplaceWith(TKRVTableData& other, TKRVCursor* cursor, const TKRVCursor* otherCursor) {
  CheckExchange(other, cursor, otherCursor);
  std::swap(TableName, other.TableName);
}

void TKRVTableData::CheckExchange(const TKRVTableData& other, TKRVCursor* cursor,
                                  const TKRVCursor* otherCursor) const {
  for (const TKRVCursor* attached : Cursors)
    if (attached != cursor) KRVRaise(gStorageMessages, 10150, {TableName});
  for (const TKRVCursor* attached : other.Cursors)
    if (attached != otherCursor) KRVRaise(gStorageMessages, 10150, {other.TableName});
}

void TKRVTableData::OpenTable(TKRVCursor* cursor) { Cursors.push_back(cursor); }

void TKRVTableData::CloseTable(TKRVCursor* cursor) {
  auto it = std::find(Cursors.begin(), Cursors.end(), cursor);
  if (it != Cursors.end()) Cursors.erase(it);
}

void TKRVTableData::RenameField(const std::string& oldName, const std::string& newName) {
  TKRVFieldDef* def = FieldManager ? FieldManager->FieldDefs.FindFieldDef(oldName) : nullptr;
  if (!def) KRVRaise(gStorageMessages, 30343, {oldName});
  if (FieldManager->FieldDefs.FindFieldDef(newName)) KRVRaise(gStorageMessages, 30344, {oldName, newName});
  def->Name = newName;
  if (IndexManager) IndexManager->RenameFieldInIndexes(oldName, newName);
}

// ---- indexes ----

void TKRVTableData::AddIndex(TKRVIndexDef& indexDef, TKRVCursor& cursor) {
  TCursorPositionGuard position(cursor);
  IndexManager->AddIndex(&cursor, indexDef);
  if (!indexDef.Temporary && !cursor.SkipDefaultsAndConstraints && ConstraintManager)
    ConstraintManager->AddIndexConstraint(indexDef);
}

void TKRVTableData::DeleteIndex(int32_t indexId, TKRVCursor* cursor) {
  if (cursor && !cursor->SkipDefaultsAndConstraints && ConstraintManager) {
    auto* def = static_cast<TKRVIndexDef*>(IndexManager->IndexDefs().FindByObjectID(indexId));
    if (def && !def->Temporary) ConstraintManager->DeleteIndexConstraint(indexId);
  }
  IndexManager->DropIndex(SessionIDOf(cursor), indexId);
}

void TKRVTableData::DeleteAllIndexes(TKRVCursor* cursor) {
  if (!IndexManager) return;
  while (IndexManager->IndexDefs().GetCount() > 0)
    DeleteIndex(IndexManager->IndexDefs().GetIndexDef(0)->ObjectID, cursor);
}

void TKRVTableData::EmptyAllIndexes(int32_t sessionId) {
  if (IndexManager) IndexManager->EmptyAllIndexes(sessionId);
}

void TKRVTableData::FindOrCreateIndex(TKRVCursor& cursor, const TKRVStringList& fieldNames,
                                      const TKRVStringList& directions, const TKRVStringList& caseModes,
                                      bool& created, std::string& indexName) {
  TKRVTableDataLock lock(*this);
  TCursorPositionGuard position(cursor);
  int32_t sessionId = SessionIDOf(&cursor);
  bool inTransaction = InTransactionOf(cursor);
  try {
    int32_t indexId = IndexManager->FindOrCreateIndex(cursor, fieldNames, directions, caseModes, created);
    TKRVMetaObjectDef* def = IndexManager->IndexDefs().FindByObjectID(indexId);
    if (!def) KRVRaise(gStorageMessages, 10324, {indexId});
    indexName = def->Name;
    ApplyChanges(sessionId, inTransaction);
  } catch (...) {
    CancelChanges(sessionId, inTransaction);
    throw;
  }
}

bool TKRVTableData::IndexExistsForFields(TKRVCursor& cursor, const TKRVStringList& fieldNames,
                                         const TKRVStringList& directions, const TKRVStringList& caseModes) {
  TKRVTableDataLock lock(*this);
  return IndexManager->IndexExists(fieldNames, directions, caseModes, SessionIDOf(&cursor),
                                   cursor.TableFieldDefs.get());
}

// ---- BLOB caches ----

void TKRVTableData::FreeBlobCachesLocked(uint8_t*) {}

void TKRVTableData::FreeBlobCache(uint8_t*, int32_t) {}

void TKRVTableData::FreeAllBlobCaches(uint8_t* record) {
  if (!FieldManager || !FieldManager->HasBlobFields()) return;
  const TKRVFieldDefs& defs = FieldManager->FieldDefs;
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (IsBLOBBaseType(defs.GetFieldDef(i)->BaseType)) FreeBlobCache(record, i);
}

// ---- the rest ----

int64_t TKRVTableData::GetLastAutoincValue(int32_t, int32_t) { return 0; }

std::vector<int64_t> TKRVTableData::ReadAutoincCounters(TKRVCursor&) {
  TKRVTableDataLock lock(*this);
  if (!FieldManager) return {};
  return FieldManager->AutoincCounters();
}

void TKRVTableData::WriteAutoincCounters(TKRVCursor&, const std::vector<std::pair<int32_t, int64_t>>& counters) {
  TKRVTableDataLock lock(*this);
  if (!FieldManager) KRVRaise(gStorageMessages, 30403, {counters.empty() ? 0 : counters.front().first});
  for (const auto& [fieldNo, value] : counters) FieldManager->SetAutoincCounter(fieldNo, value);
}

void TKRVTableData::RollbackTableState(int32_t sessionId) {
  if (!IndexManager) return;
  // A rebuild may not attach or detach cursors, but copy the list anyway so
  // the walk never runs over a changed vector.
  const std::vector<TKRVCursor*> cursors = Cursors;
  for (TKRVCursor* cursor : cursors) {
    if (!cursor->Session || cursor->Session->SessionID != sessionId) continue;
    bool rebuilt = false;
    IndexManager->RefreshTemporaryIndexes(*cursor, rebuilt);
  }
}
