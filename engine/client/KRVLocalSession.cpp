#include "engine/client/KRVLocalSession.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalMessages.h"
#include "engine/client/KRVSession.h"
#include "engine/foundation/KRVModules.h"
#include "engine/storage/KRVBTreeRecordIndex.h"
#include "engine/storage/KRVClientServices.h"
#include "engine/storage/KRVDatabaseData.h"
#include "engine/storage/KRVMemoryDatabase.h"
#include "engine/storage/KRVTemporaryDatabase.h"
#include "platform/KRVCodePage.h"

namespace {

std::recursive_mutex& ListLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::vector<TKRVDatabaseData*>& List() {
  static std::vector<TKRVDatabaseData*> list;
  return list;
}

TKRVDatabaseData* gMemory = nullptr;
TKRVDatabaseData* gTemporary = nullptr;
bool gStarted = false;
TKRVDiskDatabaseHooks gDiskHooks;
TKRVIndexClassFactory gPreviousIndexClass = nullptr;
TKRVLocalCursorHooks gPreviousCursorHooks;

using TListGuard = std::lock_guard<std::recursive_mutex>;

void RemoveFromList(TKRVDatabaseData* database) {
  TListGuard guard(ListLock());
  auto& list = List();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == database) {
      list.erase(it);
      break;
    }
  }
  if (database == gMemory) gMemory = nullptr;
  if (database == gTemporary) gTemporary = nullptr;
}

std::string Upper(const std::string& text) { return KRVAnsiUpperCase(text); }

const bool gModuleRegistered = [] {
  KRVRegisterModule(TKRVModule::ClientComponents, &KRVStartLocalClient, &KRVStopLocalClient);
  return true;
}();

}  // namespace

TKRVDiskDatabaseHooks KRVRegisterDiskDatabaseHooks(const TKRVDiskDatabaseHooks& hooks) {
  TKRVDiskDatabaseHooks previous = gDiskHooks;
  gDiskHooks = hooks;
  return previous;
}

const TKRVDiskDatabaseHooks& KRVDiskDatabaseHooks() { return gDiskHooks; }

void KRVLockOpenDatabaseList() { ListLock().lock(); }
void KRVUnlockOpenDatabaseList() { ListLock().unlock(); }

int32_t KRVOpenDatabaseCount() {
  TListGuard guard(ListLock());
  return static_cast<int32_t>(List().size());
}

TKRVDatabaseData* KRVOpenDatabase(int32_t index) {
  TListGuard guard(ListLock());
  return List().at(static_cast<size_t>(index));
}

TKRVDatabaseData* KRVMemoryDatabase() { return gMemory; }
TKRVDatabaseData* KRVTemporaryDatabase() { return gTemporary; }

void KRVStartLocalClient() {
  TListGuard guard(ListLock());
  if (gStarted) return;
  (void)gModuleRegistered;
  gStarted = true;
  KRVRegisterOpenDatabaseListRemove(&RemoveFromList);
  gPreviousIndexClass = KRVRegisterBTreeRecordIndex();
  gPreviousCursorHooks = KRVRegisterLocalCursorHooks(KRVLocalCursorHooksOfClient());
  KRVRegisterLocalDiskEngine();
  auto memory = std::make_unique<TKRVMemoryDatabaseData>();
  memory->DatabaseName = "MEMORY";
  auto temporary = std::make_unique<TKRVTemporaryDatabaseData>();
  temporary->DatabaseName = "TEMP";
  gMemory = memory.release();
  List().push_back(gMemory);
  gTemporary = temporary.release();
  List().push_back(gTemporary);
}

void KRVStopLocalClient() {
  TListGuard guard(ListLock());
  if (!gStarted) return;
  // The session components first: their database components close the
  // engine sessions that still use the objects freed below.
  KRVFreeSessionList();
  // Each object leaves the list as it is destroyed.
  while (!List().empty()) {
    TKRVDatabaseData* first = List().front();
    delete first;
    if (!List().empty() && List().front() == first) List().erase(List().begin());
  }
  gMemory = nullptr;
  gTemporary = nullptr;
  KRVRegisterLocalCursorHooks(gPreviousCursorHooks);
  KRVRegisterDiskDatabaseHooks({});
  KRVRegisterDiskTableHooks({});
  KRVRegisterIndexClass(gPreviousIndexClass);
  KRVRegisterOpenDatabaseListRemove(nullptr);
  gStarted = false;
}

// ---- TKRVLocalSession ----

TKRVLocalSession::~TKRVLocalSession() {
  try {
    SetConnected(false);
  } catch (...) {
    // A destructor cannot report; the database object keeps what it had.
  }
  try {
    ReleaseTransactionKeepers();
  } catch (...) {
  }
}

bool TKRVLocalSession::IsDiskDatabase() const {
  return DatabaseData && gDiskHooks.IsDiskDatabase && gDiskHooks.IsDiskDatabase(DatabaseData);
}

bool TKRVLocalSession::MatchesDatabaseData(TKRVDatabaseData* databaseData) const {
  if (DatabaseName == "MEMORY") return Upper(databaseData->DatabaseName) == "MEMORY";
  if (DatabaseName == "TEMP") return Upper(databaseData->DatabaseName) == "TEMP";
  // A file is never one of the in-memory singletons, whatever its name.
  if (databaseData == gMemory || databaseData == gTemporary) return false;
  return Upper(databaseData->DatabaseName) == Upper(DatabaseFileName) &&
         Upper(databaseData->SessionName) == Upper(SessionName);
}

TKRVDatabaseData* TKRVLocalSession::FindDatabaseData() const {
  TListGuard guard(ListLock());
  for (TKRVDatabaseData* database : List())
    if (MatchesDatabaseData(database)) return database;
  return nullptr;
}

TKRVDatabaseData* TKRVLocalSession::CreateDatabaseData() {
  TListGuard guard(ListLock());
  if (!gDiskHooks.Create) KRVRaise(gLocalMessages, 10516, {DatabaseFileName});
  TKRVDatabaseData* database = gDiskHooks.Create(*this);
  List().push_back(database);
  return database;
}

TKRVDatabaseData* TKRVLocalSession::FindOrCreateDatabaseData() {
  TListGuard guard(ListLock());
  if (TKRVDatabaseData* found = FindDatabaseData()) return found;
  return CreateDatabaseData();
}

void TKRVLocalSession::SetConnected(bool value) {
  TListGuard guard(ListLock());
  if (value == GetConnected()) return;
  if (value) {
    DatabaseData = FindOrCreateDatabaseData();
    try {
      DatabaseData->ConnectSession(this);
    } catch (...) {
      // A file that could not be opened leaves no object behind and the
      // session not connected.
      TKRVDatabaseData* failed = DatabaseData;
      DatabaseData = nullptr;
      if (failed != gMemory && failed != gTemporary && failed->SessionCount() == 0) {
        RemoveFromList(failed);
        failed->FreeIfUnused();
      }
      throw;
    }
    ReadOnly = DatabaseData->ReadOnly;
    ReadOnlyReason = DatabaseData->ReadOnlyReason;
    if (IsDiskDatabase()) {
      // The disk engine reports a file not closed cleanly in OlderFormat.
      NeedRepair = gDiskHooks.NeedsRepair ? gDiskHooks.NeedsRepair(DatabaseData) : OlderFormat;
      TKRVPassword stored = gDiskHooks.GetPassword ? gDiskHooks.GetPassword(DatabaseData) : TKRVPassword{};
      if (gDiskHooks.IsEncrypted && gDiskHooks.IsEncrypted(DatabaseData) && !stored.Password.empty() &&
          Password.Password != stored.Password)
        KRVRaise(gLocalMessages, 20298);
      Password = stored;
      if (gDiskHooks.GetFileSettings)
        gDiskHooks.GetFileSettings(DatabaseData, PageSize, ExtentPageCount, ConnectionLimit);
      if (DatabaseData->SessionCount() == 1 && !ReadOnly && !NeedRepair) DeleteScratchTables();
    }
    return;
  }
  TKRVDatabaseData* database = DatabaseData;
  const bool disk = IsDiskDatabase();
  // A transaction left open goes with the session; its changes would
  // otherwise wait in the database object for the next session of the
  // same id to commit them.
  if (InTransaction) {
    InTransaction = false;
    database->CancelChanges(SessionID);
  }
  ReleaseTransactionKeepers();
  database->DisconnectSession(this);
  if (disk && database->SessionCount() == 0) {
    RemoveFromList(database);
    DatabaseData = nullptr;
    database->FreeIfUnused();
    return;
  }
  DatabaseData = nullptr;
}

bool TKRVLocalSession::GetRepairMode() {
  if (!IsDiskDatabase() || !gDiskHooks.GetSkipPageChecks) return false;
  return gDiskHooks.GetSkipPageChecks(DatabaseData);
}

void TKRVLocalSession::SetRepairMode(bool value) {
  if (IsDiskDatabase() && gDiskHooks.SetSkipPageChecks) gDiskHooks.SetSkipPageChecks(DatabaseData, value);
}

void TKRVLocalSession::CreateDatabase() {
  TListGuard guard(ListLock());
  if (FindDatabaseData()) KRVRaise(gLocalMessages, 20092);
  TKRVDatabaseData* database = CreateDatabaseData();
  try {
    database->CreateDatabase();
  } catch (...) {
    RemoveFromList(database);
    database->FreeIfUnused();
    throw;
  }
  RemoveFromList(database);
  database->FreeIfUnused();
}

void TKRVLocalSession::DeleteScratchTables() {
  TKRVStringList names;
  try {
    DatabaseData->GetTableNames(names);
  } catch (...) {
    return;
  }
  for (const std::string& name : names) {
    if (!KRVIsScratchTableName(name)) continue;
    // One that another process's ALTER has open stays: its lock refuses
    // the deletion's one try, and nothing here waits for the ALTER, which
    // keeps it until its trade of names. One whose process died has no
    // lock and goes. One the file cannot delete now stays too.
    try {
      TKRVLocalCursor cursor;
      cursor.Session = this;
      cursor.TableName = name;
      cursor.OpenLockOnce = true;
      cursor.DeleteTable();
    } catch (...) {
    }
  }
}

void TKRVLocalSession::GetTableNames(TKRVStringList& list) {
  // Failures of the lookup or of the database object are errors, never an
  // empty list. A session not connected asks the matching object without
  // taking it as its own (it would then count as connected without being
  // so).
  TKRVDatabaseData* database = DatabaseData;
  if (!database) database = FindOrCreateDatabaseData();
  database->GetTableNames(list);
  std::erase_if(list, [](const std::string& name) { return KRVIsScratchTableName(name); });
}

bool TKRVLocalSession::TableExists(const std::string& tableName) {
  TKRVDatabaseData* database = DatabaseData;
  if (!database) database = FindOrCreateDatabaseData();
  return database->TableExists(tableName);
}

void TKRVLocalSession::StartTransaction() {
  InTransaction = true;
  if (DatabaseData) DatabaseData->TransactionStarted(SessionID);
}

void TKRVLocalSession::Commit(bool flushBuffers) {
  if (!InTransaction) KRVRaise(gLocalMessages, 20229);
  try {
    if (DatabaseData) DatabaseData->ApplyChanges(SessionID, flushBuffers);
  } catch (const EKRVException& e) {
    if (e.NativeErrorCode() == kKRVTransactionRolledBack) {
      InTransaction = false;
      ReleaseTransactionKeepers();
    }
    throw;
  }
  InTransaction = false;
  ReleaseTransactionKeepers();
}

void TKRVLocalSession::Rollback() {
  if (!InTransaction) KRVRaise(gLocalMessages, 20229);
  if (DatabaseData) DatabaseData->CancelChanges(SessionID);
  InTransaction = false;
  ReleaseTransactionKeepers();
}

void TKRVLocalSession::DropRefusedWork() {
  if (!InTransaction && DatabaseData) DatabaseData->DropPendingChanges(SessionID);
}

void TKRVLocalSession::AddTransactionKeeper(TKRVTransactionKeeper* keeper) {
  if (std::find(FKeepers.begin(), FKeepers.end(), keeper) == FKeepers.end()) FKeepers.push_back(keeper);
}

void TKRVLocalSession::RemoveTransactionKeeper(TKRVTransactionKeeper* keeper) { std::erase(FKeepers, keeper); }

void TKRVLocalSession::ReleaseTransactionKeepers() {
  // A keeper may free itself (and so leave the list) while it is told.
  while (!FKeepers.empty()) {
    TKRVTransactionKeeper* keeper = FKeepers.back();
    FKeepers.pop_back();
    keeper->TransactionEnded();
  }
}

void TKRVLocalSession::FlushDatabase() {
  if (DatabaseData) DatabaseData->Flush();
}

double TKRVLocalSession::FileFormatVersion() const {
  if (IsDiskDatabase() && gDiskHooks.FormatVersion) return gDiskHooks.FormatVersion(DatabaseData);
  return 6.09;
}

void TKRVLocalSession::ExtendToReservedSize() {
  if (IsDiskDatabase() && gDiskHooks.ExtendToReservedSize) gDiskHooks.ExtendToReservedSize(DatabaseData);
}

void TKRVLocalSession::TruncateUnusedPages() {
  if (IsDiskDatabase() && gDiskHooks.TruncateUnusedPages) gDiskHooks.TruncateUnusedPages(DatabaseData);
}
