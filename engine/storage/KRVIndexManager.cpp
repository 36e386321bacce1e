#include "engine/storage/KRVIndexManager.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVModules.h"
#include "engine/storage/KRVBTreeRecordIndex.h"
#include "engine/storage/KRVDatabaseData.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVStoredRecordOffer.h"
#include "engine/storage/KRVTableData.h"
#include "platform/KRVCodePage.h"

namespace {

TKRVIndexClassFactory& IndexClassFactory() {
  static TKRVIndexClassFactory factory = nullptr;
  return factory;
}

int32_t CursorSessionID(const TKRVCursor& cursor) { return cursor.Session->SessionID; }

// The storage engine's module work joins the engine start of every program
// that has tables (and so index managers).
const bool gStorageModuleRegistered = [] {
  KRVRegisterModule(TKRVModule::Page, &KRVStartStorageModule, &KRVStopStorageModule);
  return true;
}();

}  // namespace

TKRVIndexClassFactory KRVRegisterIndexClass(TKRVIndexClassFactory factory) {
  TKRVIndexClassFactory previous = IndexClassFactory();
  IndexClassFactory() = factory;
  return previous;
}

// ---- TKRVIndex ----

void TKRVIndex::Build(TKRVCursor*, TKRVIndexDef& indexDef) {
  if (FIndexDef.get() == &indexDef) return;
  auto copy = std::make_unique<TKRVIndexDef>();
  copy->Assign(indexDef);
  FIndexDef = std::move(copy);
}

void TKRVIndex::Open(const TKRVIndexDef& indexDef) {
  if (FIndexDef.get() == &indexDef) return;
  auto copy = std::make_unique<TKRVIndexDef>();
  copy->Assign(indexDef);
  FIndexDef = std::move(copy);
}

bool TKRVIndex::FirstInRange(int32_t sessionId, bool forward, const TKRVScanSearchCondition& condition,
                             TKRVRecordID& recordId) {
  TKRVIndexScanPosition* position = CreatePosition();
  bool found = false;
  try {
    found = SearchKey(sessionId, true, forward, &condition, nullptr, condition.KeyRecord, recordId, position);
  } catch (...) {
    FreePosition(position);
    throw;
  }
  FreePosition(position);
  return found;
}

int32_t TKRVIndex::NextRecordIdsOnLeaf(int32_t, const TKRVScanSearchCondition*, TKRVIndexScanPosition*, TKRVRecordID*,
                                       int32_t) {
  return 0;
}

// ---- TKRVBaseIndexManager ----

TKRVBaseIndexManager::TKRVBaseIndexManager(TKRVTableData* tableData, TKRVPageManager* temporaryPageManager)
    : FTableData(tableData),
      FPageManager(tableData ? tableData->PageManager : nullptr),
      FTemporaryPageManager(temporaryPageManager) {}

TKRVBaseIndexManager::~TKRVBaseIndexManager() {
  while (!FIndexes.empty()) FIndexes.pop_back();
}

void TKRVBaseIndexManager::LoadFromStream(TStream& stream) { FIndexDefs.LoadFromStream(stream); }

void TKRVBaseIndexManager::SaveToStream(TStream& stream) const { FIndexDefs.SaveToStream(stream); }

void TKRVBaseIndexManager::SetIndexDefs(const TKRVIndexDefs& defs) { FIndexDefs.Assign(defs); }

TKRVIndex* TKRVBaseIndexManager::FindLoadedIndex(int32_t indexId) const {
  for (const auto& index : FIndexes) {
    if (index->IndexDef() && index->IndexDef()->ObjectID == indexId) return index.get();
  }
  return nullptr;
}

TKRVIndex* TKRVBaseIndexManager::GetIndex(int32_t indexId) {
  TKRVIndex* index = FindLoadedIndex(indexId);
  return index ? index : OpenIndex(indexId);
}

TKRVIndex* TKRVBaseIndexManager::OpenIndex(int32_t indexId) {
  auto* def = static_cast<TKRVIndexDef*>(FIndexDefs.FindByObjectID(indexId));
  if (!def) KRVRaise(gStorageMessages, 20018);
  std::unique_ptr<TKRVIndex> index = CreateIndexObject();
  index->Open(*def);
  FIndexes.push_back(std::move(index));
  return FIndexes.back().get();
}

void TKRVBaseIndexManager::UnloadIndex(int32_t indexId) {
  auto it = std::find_if(FIndexes.begin(), FIndexes.end(), [indexId](const std::unique_ptr<TKRVIndex>& index) {
    return index->IndexDef() && index->IndexDef()->ObjectID == indexId;
  });
  if (it != FIndexes.end()) FIndexes.erase(it);
}

bool TKRVBaseIndexManager::IndexExists(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                                       const TKRVStringList& caseModes, int32_t sessionId,
                                       const TKRVFieldDefs* fieldDefs) const {
  return FIndexDefs.IndexExists(&fieldNames, &directions, &caseModes, sessionId, fieldDefs, StoredTimeStampOrder());
}

bool TKRVBaseIndexManager::StoredTimeStampOrder() const {
  return FTableData && FTableData->KeepsStoredTimeStampOrder();
}

int32_t TKRVBaseIndexManager::FindIndex(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                                        const TKRVStringList& caseModes, int32_t sessionId,
                                        const TKRVFieldDefs* fieldDefs) const {
  return FIndexDefs.FindIndex(&fieldNames, &directions, &caseModes, sessionId, fieldDefs, StoredTimeStampOrder());
}

int32_t TKRVBaseIndexManager::AddIndex(TKRVCursor* cursor, TKRVIndexDef& indexDef) {
  indexDef.ObjectID = FTableData->DatabaseData->GetNextObjectID();
  auto copy = std::make_unique<TKRVIndexDef>();
  copy->Assign(indexDef);
  FIndexDefs.InternalAdd(std::move(copy));
  BuildIndex(cursor, indexDef);
  return indexDef.ObjectID;
}

void TKRVBaseIndexManager::BuildIndex(TKRVCursor* cursor, TKRVIndexDef& indexDef) {
  const int32_t objectId = indexDef.ObjectID;
  try {
    std::unique_ptr<TKRVIndex> index = CreateIndexObject();
    index->Build(cursor, indexDef);
  } catch (...) {
    // No definition may stay behind without its built index; an index
    // object opened for it earlier goes with it.
    UnloadIndex(objectId);
    int32_t position = FIndexDefs.IndexOfObjectID(objectId);
    if (position >= 0) FIndexDefs.Delete(position);
    throw;
  }
  if (TKRVMetaObjectDef* stored = FIndexDefs.FindByObjectID(objectId)) stored->Assign(indexDef);
}

void TKRVBaseIndexManager::BuildAllIndexes(TKRVCursor* cursor) {
  for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) BuildIndex(cursor, *FIndexDefs.GetIndexDef(i));
}

void TKRVBaseIndexManager::DropIndex(int32_t sessionId, int32_t indexId) {
  GetIndex(indexId)->Drop(sessionId);
  UnloadIndex(indexId);
  int32_t position = FIndexDefs.IndexOfObjectID(indexId);
  if (position >= 0) FIndexDefs.Delete(position);
}

void TKRVBaseIndexManager::EmptyIndex(int32_t sessionId, int32_t indexId) {
  GetIndex(indexId)->Empty(sessionId);
  UnloadIndex(indexId);
}

void TKRVBaseIndexManager::EmptyAllIndexes(int32_t sessionId) {
  for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) EmptyIndex(sessionId, FIndexDefs.GetIndexDef(i)->ObjectID);
}

void TKRVBaseIndexManager::RenameFieldInIndexes(const std::string& oldName, const std::string& newName) {
  const std::string lowerOld = KRVAnsiLowerCase(oldName);
  for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TKRVIndexDef* def = FIndexDefs.GetIndexDef(i);
    for (int32_t c = 0; c < def->GetColumnCount(); ++c) {
      TKRVIndexColumn* column = def->GetColumn(c);
      if (KRVAnsiLowerCase(column->FieldName) == lowerOld) column->FieldName = newName;
    }
  }
}

int32_t TKRVBaseIndexManager::CreateTemporaryIndex(TKRVCursor& cursor, const TKRVStringList& fieldNames,
                                                   const TKRVStringList& directions,
                                                   const TKRVStringList& caseModes) {
  TKRVIndexDef def;
  do {
    def.Name = GetUniqueName("TEMPORARY_INDEX_");
  } while (FIndexDefs.IndexOfName(def.Name) >= 0);
  def.Temporary = true;
  def.IndexKind = 0;
  def.Unique = false;
  def.Primary = false;
  def.SetColumns(fieldNames, directions, caseModes);
  def.OwnerSession = CursorSessionID(cursor);
  def.ChangeCount = RecordChangeCount();
  return AddIndex(&cursor, def);
}

int32_t TKRVBaseIndexManager::FindOrCreateIndex(TKRVCursor& cursor, const TKRVStringList& fieldNames,
                                                const TKRVStringList& directions, const TKRVStringList& caseModes,
                                                bool& created) {
  int32_t indexId = FindIndex(fieldNames, directions, caseModes, CursorSessionID(cursor), cursor.TableFieldDefs.get());
  created = indexId == -1;
  if (created) indexId = CreateTemporaryIndex(cursor, fieldNames, directions, caseModes);
  return indexId;
}

void TKRVBaseIndexManager::RefreshTemporaryIndexes(TKRVCursor& cursor, bool& rebuilt) {
  rebuilt = false;
  if (FRefreshing) return;
  // Asked before every read under several users: a list seen without a
  // temporary index, unchanged since (its stamp moves with every definition
  // added, removed or assigned), has none to rebuild.
  const uint64_t stamp = FIndexDefs.ChangeStamp();
  if (stamp == FNoTemporaryAt) return;
  bool anyTemporary = false;
  for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) {
    TKRVIndexDef* def = FIndexDefs.GetIndexDef(i);
    anyTemporary = anyTemporary || def->Temporary;
    if (!def->Temporary || def->ChangeCount == RecordChangeCount()) continue;
    // Another session's temporary index is rebuilt through that session's
    // own cursor: built from this cursor it would take this session's view
    // of the records (its uncommitted changes included).
    if (def->OwnerSession != CursorSessionID(cursor)) continue;
    const int32_t objectId = def->ObjectID;
    FRefreshing = true;
    try {
      TKRVIndex* index = GetIndex(objectId);
      index->Rebuild(cursor);
      // The rebuilt tree has a new root: the definition follows it, so that
      // the index opens on the live tree again after an unload.
      if (index->IndexDef()) def->RootPageNo = index->IndexDef()->RootPageNo;
      def->ChangeCount = RecordChangeCount();
      rebuilt = true;
    } catch (...) {
      FRefreshing = false;
      // A rebuild that failed may have dropped the old tree without a new
      // one in its place: the temporary index goes, as a failed build's
      // definition does, and is made again when next asked for.
      UnloadIndex(objectId);
      int32_t position = FIndexDefs.IndexOfObjectID(objectId);
      if (position >= 0) FIndexDefs.Delete(position);
      throw;
    }
    FRefreshing = false;
  }
  if (!anyTemporary) FNoTemporaryAt = stamp;
}

bool gKRVStepAsksWhetherRecordExists = true;

void TKRVBaseIndexManager::GetRecordByIndex(int32_t sessionId, TKRVGetRecordRequest& request, int32_t changeCount,
                                            TKRVIndexPositionCache* positionCache) {
  uint8_t currentResult = kKRVGetRecordFound;
  bool kept = false;
  if (request.From.PlacedByLastRead() && !request.BeforeFirst && !request.AfterLast) {
    // Known gone: its last read values place the step.
    currentResult = kKRVGetRecordNotFound;
  } else if (!request.BeforeFirst && !request.AfterLast) {
    // Whether the record is still there is all the step asks, unless the
    // index must find the record's place by its key: a place kept from the
    // last step needs no copy of the record, and the record manager may
    // know the answer without a request.
    kept = positionCache && positionCache->IsValidFor(request.IndexID, request.RecordID.PageNo,
                                                      request.RecordID.SlotNo, changeCount);
    bool found = false;
    if (kept && gKRVStepAsksWhetherRecordExists &&
        FTableData->RecordManager->KnownWhetherRecordExists(sessionId, request.RecordID, found)) {
      currentResult = found ? kKRVGetRecordFound : kKRVGetRecordNotFound;
    } else {
      TKRVGetRecordRequest current = request;
      current.Mode = grmCurrent;
      current.BeforeFirst = false;
      current.AfterLast = false;
      current.Result = kKRVGetRecordFound;
      if (kept) current.RecordBuffer = nullptr;
      FTableData->RecordManager->GetRecord(sessionId, current);
      currentResult = current.Result;
    }
  }
  TKRVIndex* index = GetIndex(request.IndexID);
  if (currentResult == kKRVGetRecordNotFound) {
    index->GotoKey(sessionId, request, positionCache, changeCount);
  } else if (kept) {
    // The check made here is the index's own: it is not made again.
    index->GetRecordFromKeptPlace(sessionId, request, *positionCache, changeCount);
  } else {
    index->GetRecord(sessionId, request, positionCache, changeCount);
  }
}

// Runs `undo` quietly: the error that made the change fail is the one
// reported.
template <typename TUndo>
static void Quietly(TUndo undo) {
  try {
    undo();
  } catch (...) {
  }
}

// Whether an update moves the record's key in the index: only then did the
// two passes change it.
static bool KeyMoves(TKRVIndex& index, const TKRVCursor& cursor) {
  const TKRVIndexDef* def = index.IndexDef();
  return index.CompareRecordKeys(cursor.OldRecordBuffer, cursor.RecordBuffer, def ? def->GetColumnCount() : 0) != 0;
}

// The key of the cursor's old record buffer goes back into the index.
static void ReinsertOldKey(TKRVIndex& index, TKRVCursor& cursor) {
  uint8_t* current = cursor.RecordBuffer;
  cursor.RecordBuffer = cursor.OldRecordBuffer;
  try {
    index.InsertKey(cursor);
  } catch (...) {
    cursor.RecordBuffer = current;
    throw;
  }
  cursor.RecordBuffer = current;
}

void TKRVBaseIndexManager::InsertRecordKeys(TKRVCursor& cursor) {
  int32_t done = 0;
  try {
    for (; done < FIndexDefs.GetCount(); ++done) {
      TKRVIndexDef* def = FIndexDefs.GetIndexDef(done);
      TKRVIndex* index = GetIndex(def->ObjectID);
      index->InsertKey(cursor);
      ++def->ChangeCount;
      if (index->IndexDef() && def->RootPageNo != index->IndexDef()->RootPageNo) {
        def->RootPageNo = index->IndexDef()->RootPageNo;
      }
    }
  } catch (...) {
    // No index keeps a key of a record that is not stored.
    for (int32_t i = done - 1; i >= 0; --i) {
      TKRVIndexDef* def = FIndexDefs.GetIndexDef(i);
      Quietly([&] {
        GetIndex(def->ObjectID)->DeleteKey(cursor);
        --def->ChangeCount;
      });
    }
    throw;
  }
}

bool TKRVBaseIndexManager::KeepsEveryKey(const TKRVCursor& cursor) const {
  const TKRVKeptKeys& kept = KRVKeysKeptByCaller();
  return kept.Table && kept.Table == FTableData && kept.EveryIndexStamp == FIndexDefs.ChangeStamp() &&
         kept.SessionID == CursorSessionID(cursor);
}

void TKRVBaseIndexManager::CountKeptChange() {
  for (int32_t i = 0; i < FIndexDefs.GetCount(); ++i) ++FIndexDefs.GetIndexDef(i)->ChangeCount;
}

void TKRVBaseIndexManager::UpdateRecordKeys(TKRVCursor& cursor, bool removeOld) {
  if (KeepsEveryKey(cursor)) {
    // Every index keeps the record's key: the adding pass only counts the
    // change in each, as the pass below does for a kept key.
    if (!removeOld) CountKeptChange();
    return;
  }
  const TKRVKeptKeys& kept = KRVKeysKeptByCaller();
  const bool mayKeep = kept.Table && kept.Table == FTableData;
  const int32_t session = mayKeep ? CursorSessionID(cursor) : -1;
  int32_t done = 0;
  try {
    for (; done < FIndexDefs.GetCount(); ++done) {
      TKRVIndexDef* def = FIndexDefs.GetIndexDef(done);
      if (!mayKeep || !kept.Keeps(FTableData, session, def->ObjectID))
        GetIndex(def->ObjectID)->UpdateKey(cursor, removeOld);
      if (!removeOld) ++def->ChangeCount;
    }
  } catch (...) {
    // Every index goes back to the record's old key: the adding pass takes
    // out the new keys it added and, since the removing pass ran before it,
    // puts every old key back; a failed removing pass puts back what it
    // removed.
    const int32_t count = FIndexDefs.GetCount();
    for (int32_t i = 0; i < (removeOld ? done : count); ++i) {
      TKRVIndexDef* def = FIndexDefs.GetIndexDef(i);
      Quietly([&] {
        TKRVIndex& index = *GetIndex(def->ObjectID);
        if (!KeyMoves(index, cursor)) return;
        if (!removeOld && i < done) {
          index.DeleteKey(cursor);
          --def->ChangeCount;
        }
        ReinsertOldKey(index, cursor);
      });
    }
    throw;
  }
}

void TKRVBaseIndexManager::DeleteRecordKeys(TKRVCursor& cursor, const uint8_t* stored) {
  if (stored && cursor.RecordBuffer) {
    if (stored != cursor.RecordBuffer)
      std::memcpy(cursor.RecordBuffer, stored,
                  static_cast<size_t>(std::min(FTableData->RecordManager->MemoryRecordSize, cursor.RecordBufferSize)));
  } else {
    TKRVGetRecordRequest request;
    request.Mode = grmCurrent;
    request.IndexID = -1;
    request.RecordID = cursor.RecordID;
    request.RecordBuffer = cursor.RecordBuffer;
    FTableData->RecordManager->GetRecord(CursorSessionID(cursor), request);
    if (request.Result == kKRVGetRecordNotFound) return;
  }
  int32_t done = 0;
  try {
    for (; done < FIndexDefs.GetCount(); ++done) {
      TKRVIndexDef* def = FIndexDefs.GetIndexDef(done);
      GetIndex(def->ObjectID)->DeleteKey(cursor);
      ++def->ChangeCount;
    }
  } catch (...) {
    // The record stays: every index keeps its key.
    for (int32_t i = done - 1; i >= 0; --i) {
      TKRVIndexDef* def = FIndexDefs.GetIndexDef(i);
      Quietly([&] {
        GetIndex(def->ObjectID)->InsertKey(cursor);
        --def->ChangeCount;
      });
    }
    throw;
  }
}

std::unique_ptr<TKRVIndex> TKRVBaseIndexManager::CreateIndexObject() {
  TKRVIndexClassFactory factory = IndexClassFactory();
  if (!factory) KRVRaise(gFoundationMessages, 30339, {"CreateIndexObject", "TKRVBaseIndexManager"});
  return factory(this);
}

int32_t TKRVBaseIndexManager::RecordChangeCount() const { return FTableData->RecordManager->ChangeCount; }
