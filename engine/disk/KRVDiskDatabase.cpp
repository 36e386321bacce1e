#include "engine/disk/KRVDiskDatabase.h"

#include <vector>

#include "engine/disk/KRVDiskMessages.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVModules.h"

int32_t TKRVDiskDatabaseData::TablesLockTries = 4500;
int32_t TKRVDiskDatabaseData::TablesLockSleepMs = 20;

TKRVDiskDatabaseData::TKRVDiskDatabaseData() = default;

TKRVDiskDatabaseData::~TKRVDiskDatabaseData() {
  try {
    CloseDisk();
  } catch (...) {
  }
}

// ------------------------------------------------------------- open, close

bool TKRVDiskDatabaseData::OpenDisk(TKRVBaseSession* session, bool exclusive) {
  bool repairNeeded = false;
  try {
    FPages = std::make_unique<TKRVDiskPageManager>();
    MultiUser = session->MultiUser;
    bool readOnly = ReadOnly || session->ReadOnly;
    bool multiUser = MultiUser;
    FPages->AcceptDamagedJournal(session->OpenForRepair);
    FPages->OpenDatabase(DatabaseName, Password, readOnly, repairNeeded, exclusive, multiUser);
    ReadOnly = readOnly;
    ReadOnlyReason = FPages->ReadOnlyReason();
    MultiUser = multiUser;
    PageManager = FPages.get();
    Password = FPages->GetPassword();
    PageSize = FPages->PageSize();
    PagesPerExtent = FPages->GetFileHeader().PagesPerExtent;
    FDirectory = std::make_unique<TKRVSystemDirectory>(*FPages);
    FDirectory->ReadDirectory();
    FSessionsFile = std::make_unique<TKRVActiveSessionsFile>(*FPages);
    FSessionsFile->OpenSessions(FDirectory->FindEntry(TKRVSystemDirectory::kActiveSessionsFile));
    ConnectionLimit = FSessionsFile->SlotCount();
    FTableList = std::make_unique<TKRVTableListFile>(*FPages);
    FTableList->OpenTableList(FDirectory->FindEntry(TKRVSystemDirectory::kTableListFile));
    FTableList->ReadTableList();
    FLockManager = std::make_unique<TKRVDatabaseTableLockManager>(ConnectionLimit, *FPages);
    FDefinitions.Open(FPages.get());
  } catch (...) {
    CloseDisk();
    throw;
  }
  return repairNeeded;
}

void TKRVDiskDatabaseData::CloseDisk() {
  TKRVDatabaseDataLock guard(*this);
  // The tables work on this file's page manager: they go with it, so a
  // later open never finds one pointing at the old manager.
  while (TableDataCount() > 0) {
    TKRVTableData* table = TableData(TableDataCount() - 1);
    RemoveTableData(table);
    delete table;
  }
  FDirectory.reset();
  FTableList.reset();
  FSessionsFile.reset();
  FLockManager.reset();
  FAllSlotsHeld = false;
  FTablesLockCount = 0;
  FDefinitions.Close();
  PageManager = nullptr;
  if (FPages) {
    FPages->CloseDatabase();
    FPages.reset();
  }
}

// --------------------------------------------------------------- sessions

void TKRVDiskDatabaseData::ConnectSession(TKRVBaseSession* session) {
  TKRVDatabaseDataLock guard(*this);
  ++FChangesDropped;  // a session id may be given again
  const bool opened = !FPages;
  if (opened) {
    session->OlderFormat = OpenDisk(session, session->Exclusive);
    session->MultiUser = MultiUser;
  }
  try {
    if (session->MultiUser != MultiUser) KRVRaise(gDiskMessages, 20235);
    int32_t sessionId = 0;
    if (MultiUser) {
      sessionId = FSessionsFile->ConnectSession();
    } else if (!FAllSlotsHeld) {
      FAllSlotsHeld = FSessionsFile->LockAllSlots();
      if (!FAllSlotsHeld) {
        // Another process is connected: read-only, and what it commits
        // must be seen, so cached pages are checked against the file.
        ReadOnly = true;
        ReadOnlyReason = "another program is connected to it";
        FPages->SetMultiUser(true);
        FPages->RefuseChanges();
      }
    }
    // The first connection of a process is counted in the file; alone
    // with a file whose count shows a connection that never closed cleanly,
    // it first gives back the pages a crash left marked used without
    // content.
    // One that cannot be counted fails the open (30568): uncounted, a
    // crash of this process would leave its pages lost for good.
    if (opened && !ReadOnly && !session->OlderFormat)
      FPages->CountConnection([&] { return MultiUser ? !FSessionsFile->OthersConnected(sessionId) : FAllSlotsHeld; });
    TKRVDatabaseData::ConnectSession(session);
    session->SessionID = sessionId;
  } catch (...) {
    if (opened) CloseDisk();
    throw;
  }
}

void TKRVDiskDatabaseData::DisconnectSession(TKRVBaseSession* session) {
  TKRVDatabaseDataLock guard(*this);
  ++FChangesDropped;
  if (SessionCount() > 0 && FPages) {
    try {
      if (MultiUser) {
        FSessionsFile->DisconnectSession(session->SessionID);
      } else if (FAllSlotsHeld && SessionCount() == 1) {
        FSessionsFile->UnlockAllSlots();
        FAllSlotsHeld = false;
      }
    } catch (...) {
      if (!DesignTimeMode) throw;
    }
  }
  TKRVDatabaseData::DisconnectSession(session);
  if (SessionCount() > 0 || !FPages) return;
  if (session->InTransaction) {
    session->Rollback();
    // Whatever the session's rollback left is dropped before the file
    // closes: nothing uncommitted may reach the file.
    if (FPages->HoldsChanges(session->SessionID)) CancelChanges(session->SessionID);
  }
  CloseDisk();
}

void TKRVDiskDatabaseData::GetTableNames(TKRVStringList& list) {
  TKRVDatabaseDataLock guard(*this);
  if (!FTableList) return;
  ReadTableList();
  list.clear();
  for (const TKRVTableListFile::TRecord& r : FTableList->Records()) list.push_back(r.Name);
}

void TKRVDiskDatabaseData::ReadTableList() {
  // What another process's refused change left half-written is put back
  // first: the list read is the one the file holds.
  FPages->LookForCutCommit();
  FTableList->ReadTableList();
}

void TKRVDiskDatabaseData::CreateDatabase() {
  TKRVDatabaseDataLock guard(*this);
  TKRVDiskPageManager pages;
  try {
    pages.CreateDatabase(DatabaseName, Password, PageSize, PagesPerExtent);
    TKRVSystemDirectory directory(pages);
    TKRVActiveSessionsFile sessions(pages);
    TKRVTableListFile tables(pages);
    directory.CreateDirectory();
    directory.AddEntry(TKRVSystemDirectory::kActiveSessionsFile, sessions.CreateSessions(ConnectionLimit));
    directory.AddEntry(TKRVSystemDirectory::kTableListFile, tables.CreateTableList());
    directory.WriteDirectory();
    pages.ApplyChanges(kKRVSystemSessionID);
  } catch (...) {
    pages.CancelChanges(kKRVSystemSessionID);
    pages.CloseDatabase();
    throw;
  }
  pages.CloseDatabase();
}

TKRVTableData* TKRVDiskDatabaseData::CreateTableData(TKRVCursor* cursor) {
  TKRVDatabaseDataLock guard(*this);
  auto* table = new TKRVDiskTableData(this, *this);
  if (cursor) table->TableName = cursor->TableName;
  AddTableData(table);
  return table;
}

int32_t TKRVDiskDatabaseData::GetNextObjectID() {
  TKRVDatabaseDataLock guard(*this);
  return DiskPageManager().GetNextObjectID();
}

// ------------------------------------------------------ commit, rollback

void TKRVDiskDatabaseData::TransactionStarted(int32_t sessionId) {
  TKRVDatabaseDataLock guard(*this);
  if (FPages) FPages->StartWork(sessionId, true);
}

void TKRVDiskDatabaseData::ApplyChanges(int32_t sessionId, bool flush) {
  TKRVDatabaseDataLock guard(*this);
  if (MultiUser && FLockManager && !FLockManager->LockModifiedTables(sessionId)) KRVRaise(gDiskMessages, 20233);
  try {
    TKRVDatabaseData::ApplyChanges(sessionId, flush);
  } catch (const EKRVException& e) {
    if (e.NativeErrorCode() != kKRVTransactionRolledBack) throw;
    CancelChanges(sessionId);
    throw;
  }
  ++FCommits[sessionId];
  if (FPages) FPages->EndWork(sessionId);
  // The file holds the commit now, and the answer says so: a lock that
  // cannot be given back (its table-locks file unreadable) stays held and
  // counted until the session's next commit, rollback or disconnect.
  if (MultiUser && FLockManager) {
    try {
      ReleaseTransactionLocks(sessionId);
    } catch (const EKRVException&) {
    }
  }
}

uint64_t TKRVDiskDatabaseData::CommitsOf(int32_t sessionId) {
  const auto it = FCommits.find(sessionId);
  return it == FCommits.end() ? 0 : it->second;
}

void TKRVDiskDatabaseData::CancelChanges(int32_t sessionId) {
  TKRVDatabaseDataLock guard(*this);
  ++FChangesDropped;
  if (FPages) {
    FPages->ForgetHeldBack(sessionId);
    FPages->EndWork(sessionId);
  }
  // A lock that cannot be given back fails the rollback before anything is
  // dropped: the transaction stays, with its changes.
  if (MultiUser && FLockManager) ReleaseTransactionLocks(sessionId);
  // Once the session's pages are dropped so are its changes, and the
  // rollback is done: a later step that fails (a page number given back, a
  // table's counters read again) is not reported. A page number not given
  // back stays marked used until an opener alone gives it back; a table
  // whose counters were not read again reads them at its next open or read.
  try {
    TKRVDatabaseData::CancelChanges(sessionId);
  } catch (...) {
    if (FPages && (FPages->DirtyCount(sessionId) > 0 || FPages->SpilledCount(sessionId) > 0)) throw;
    for (int32_t i = 0; i < TableDataCount(); ++i) {
      try {
        TableData(i)->RollbackTableState(sessionId);
      } catch (...) {
      }
    }
  }
}

void TKRVDiskDatabaseData::RollbackToStatementSavePoint(int32_t sessionId) {
  TKRVDatabaseDataLock guard(*this);
  ++FChangesDropped;
  TKRVDatabaseData::RollbackToStatementSavePoint(sessionId);
}

// A write or transaction lock a table took for the session (through its
// LockTable) counts for the session's trust in its cached pages of the
// table. Left to the transaction's end, it is released here and not by the
// table: the count must go with it, or the session would go on trusting
// those pages while another process changes the table.
void TKRVDiskDatabaseData::ReleaseTransactionLocks(int32_t sessionId) {
  const TKRVTableLockList& list = FLockManager->LockList(sessionId);
  std::vector<int32_t> written;
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list[i].Kind == KRVLockKind::kWrite || list[i].Kind == KRVLockKind::kTransaction)
      written.push_back(list[i].TableKey);
  const auto forget = [&] {
    for (int32_t key : written) {
      // A lock whose release ran out is still held, and still counted.
      if (list.HasLock(KRVLockKind::kWrite, key) || list.HasLock(KRVLockKind::kTransaction, key)) continue;
      const int32_t tableId = TableIdOfLocks(key);
      if (tableId >= 0) FPages->TablePagesCacheManager().ForgetWriteLocks(sessionId, tableId);
    }
  };
  try {
    FLockManager->ReleaseTransactionLocks(sessionId);
  } catch (...) {
    forget();
    throw;
  }
  forget();
}

int32_t TKRVDiskDatabaseData::TableIdOfLocks(int32_t locksStart) const {
  if (FTableList)
    for (const TKRVTableListFile::TRecord& r : FTableList->Records())
      if (r.TableLocksStart == locksStart) return r.TableId;
  // A table this process made or opened after its list was read.
  for (int32_t i = 0; i < TableDataCount(); ++i) {
    const auto* table = dynamic_cast<const TKRVDiskTableData*>(TableData(i));
    if (!table || !table->TableLocksFile()) continue;
    try {
      if (table->TableLocksFile()->GetTableKey() == locksStart) return table->TableId();
    } catch (const EKRVException&) {
      // its file is closed: not the one
    }
  }
  return -1;
}

void TKRVDiskDatabaseData::Flush() {
  if (FPages && FPages->Opened()) FPages->DatabaseFile().FlushFileBuffers();
}

void TKRVDiskDatabaseData::TruncateUnusedPages() {
  if (FPages) FPages->TruncateUnusedPages();
}

bool TKRVDiskDatabaseData::GetSkipPageChecks() const {
  return FPages && FPages->FreeSpaceManager() && FPages->FreeSpaceManager()->RepairMode;
}

void TKRVDiskDatabaseData::SetSkipPageChecks(bool value) {
  if (FPages && FPages->FreeSpaceManager()) FPages->FreeSpaceManager()->RepairMode = value;
}

// ------------------------------------------------------------ the tables

TKRVDiskPageManager& TKRVDiskDatabaseData::DiskPageManager() {
  if (!FPages) KRVRaise(gDiskMessages, 30399);
  return *FPages;
}

void TKRVDiskDatabaseData::LockTables() {
  TKRVDiskPageManager& pages = DiskPageManager();
  if (FTablesLockCount == 0 && !RetryCall(TablesLockTries, TablesLockSleepMs, [&] { return pages.LockTables(); }))
    KRVRaise(gDiskMessages, 20210);
  ++FTablesLockCount;
}

void TKRVDiskDatabaseData::UnlockTables() {
  if (FTablesLockCount == 0) return;
  if (--FTablesLockCount > 0) return;
  if (!FPages || !FPages->UnlockTables()) KRVRaise(gDiskMessages, 20211);
}

void TKRVDiskDatabaseData::AddTable(int32_t tableId, const std::string& name, int32_t tableLocksStart,
                                    int32_t mostUpdatedStart, int32_t metadataStart) {
  TKRVDatabaseDataLock guard(*this);
  if (!FTableList) KRVRaise(gDiskMessages, 20129);
  ReadTableList();
  FTableList->AddTable(tableId, name, metadataStart, mostUpdatedStart, tableLocksStart);
  FTableList->WriteTableList();
}

void TKRVDiskDatabaseData::FindTable(const std::string& name, int32_t& tableId, int32_t& metadataStart,
                                     int32_t& mostUpdatedStart, int32_t& tableLocksStart) {
  TKRVDatabaseDataLock guard(*this);
  if (!FTableList) KRVRaise(gDiskMessages, 20129);
  ReadTableList();
  FTableList->FindTable(name, tableId, metadataStart, mostUpdatedStart, tableLocksStart);
}

void TKRVDiskDatabaseData::DeleteTable(const std::string& name) {
  TKRVDatabaseDataLock guard(*this);
  if (!FTableList) KRVRaise(gDiskMessages, 20130);
  ReadTableList();
  FTableList->DeleteTable(name);
  FTableList->WriteTableList();
}

void TKRVDiskDatabaseData::RenameTable(const std::string& oldName, const std::string& newName) {
  TKRVDatabaseDataLock guard(*this);
  if (!FTableList) KRVRaise(gDiskMessages, 20131);
  ReadTableList();
  const int32_t target = FTableList->IndexOfTable(newName);
  // Two records of one name would leave one of the tables unreachable.
  if (target >= 0 && target != FTableList->IndexOfTable(oldName)) KRVRaise(gDiskMessages, 30562, {newName});
  FTableList->RenameTable(oldName, newName);
  FTableList->WriteTableList();
}

void TKRVDiskDatabaseData::ExchangeTables(const std::string& first, const std::string& second) {
  TKRVDatabaseDataLock guard(*this);
  if (!FTableList) KRVRaise(gDiskMessages, 20131);
  ReadTableList();
  FTableList->ExchangeNames(first, second);
}
