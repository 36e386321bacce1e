// The database object of one database file in a process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVDiskTable.h"
#include "engine/disk/KRVSystemDirectory.h"
#include "engine/disk/KRVTableDefinitionCache.h"
#include "engine/disk/KRVTableLocks.h"
#include "engine/storage/KRVDatabaseData.h"

// Opens the file through a disk page manager when the first session
// connects and closes it when the last one leaves; gives every session its
// id (its slot in multi-user mode, 0 in single-user mode); creates database
// files; commits and rolls back sessions, in multi-user mode with the table
// locks of the tables they changed; makes the disk tables and serves them
// the table list, the lock on all tables and the table-lock manager.
//
// Every operation that touches the open state runs under the database lock
// (Lock/Unlock of the base). Between processes: the session slots, the
// tables lock byte, the table locks and the database lock of the page
// manager's commit.
class TKRVDiskDatabaseData : public TKRVDatabaseData, public TKRVDiskTableCatalog {
 public:
  // The waits of LockTables: tries, ms after each failed try.
  static int32_t TablesLockTries;    // 4500
  static int32_t TablesLockSleepMs;  // 20

  TKRVDiskDatabaseData();
  ~TKRVDiskDatabaseData() override;

  // The first session opens the file (its older-format flag receives the
  // repair-needed answer, its multi-user flag the database's mode). 20235
  // when a session asks for the other mode than the open database. A
  // single-user opener that cannot hold every slot (another process is
  // connected) works read-only and checks its cached pages against the
  // file like a multi-user one. Errors of the open and of the slots (20094)
  // pass; a first open that failed leaves the object closed.
  void ConnectSession(TKRVBaseSession* session) override;
  // The last session rolls its open transaction back, then the file closes.
  void DisconnectSession(TKRVBaseSession* session) override;
  // Every stored table, read anew from the file; nothing while closed.
  void GetTableNames(TKRVStringList& list) override;
  // A new file from DatabaseName, Password, ConnectionLimit, PageSize and
  // PagesPerExtent; the object stays closed.
  void CreateDatabase() override;
  TKRVTableData* CreateTableData(TKRVCursor* cursor) override;
  int32_t GetNextObjectID() override;
  void TransactionStarted(int32_t sessionId) override;
  // Multi-user: 20233 (nothing written) when the changed tables cannot be
  // locked. The page manager's commit is synced already; `flush` adds
  // nothing to it.
  // A commit refused because a commit cut short elsewhere was played back
  // during the transaction (30566) rolls the transaction back. Once the
  // file holds the commit nothing raises: the answer is what the file holds.
  void ApplyChanges(int32_t sessionId, bool flush) override;
  // Raises only while the session's changes are still there (a transaction
  // lock that cannot be given back, a page still pinned); a failure after
  // its pages are dropped is not reported.
  void CancelChanges(int32_t sessionId) override;
  // Counts as changes dropped: managers kept beside the session's pages
  // are not taken again.
  void RollbackToStatementSavePoint(int32_t sessionId) override;
  void Flush() override;

  const TKRVPassword& GetPassword() const { return Password; }
  bool IsEncrypted() const { return FPages && FPages->IsEncrypted(); }
  // Cuts the file right after its highest page in use.
  void TruncateUnusedPages();
  bool GetSkipPageChecks() const;
  void SetSkipPageChecks(bool value);
  bool Opened() const { return FPages != nullptr; }
  bool AllSlotsHeld() const { return FAllSlotsHeld; }
  TKRVTableListFile* TableList() const { return FTableList.get(); }
  TKRVActiveSessionsFile* ActiveSessions() const { return FSessionsFile.get(); }

  // ---- what the disk tables need ----
  uint64_t CommitsOf(int32_t sessionId) override;
  uint64_t ChangesDropped() override { return FChangesDropped; }
  TKRVDiskPageManager& DiskPageManager() override;
  TKRVDatabaseTableLockManager* TableLockManager() override { return MultiUser ? FLockManager.get() : nullptr; }
  int32_t SessionSlotCount() override { return ConnectionLimit; }
  // Re-entrant; 20210 when not had within the wait, 20211 when the release
  // fails.
  void LockTables() override;
  void UnlockTables() override;
  // Each change reads the list from the file again first, so a table
  // another process has just added or removed is kept as it is. 20129
  // (20130, 20131 for delete and rename) while closed; 30395 for a name in
  // use, 30562 for a rename onto another table's name.
  void AddTable(int32_t tableId, const std::string& name, int32_t tableLocksStart, int32_t mostUpdatedStart,
                int32_t metadataStart) override;
  void FindTable(const std::string& name, int32_t& tableId, int32_t& metadataStart, int32_t& mostUpdatedStart,
                 int32_t& tableLocksStart) override;
  void DeleteTable(const std::string& name) override;
  void RenameTable(const std::string& oldName, const std::string& newName) override;
  void ExchangeTables(const std::string& first, const std::string& second) override;
  // Kept while the file is open; see KRVTableDefinitionCache.h.
  TKRVTableDefinitionCache* DefinitionCache() override { return FPages ? &FDefinitions : nullptr; }

  TKRVPassword Password;
  int32_t ConnectionLimit = 10;
  uint16_t PageSize = 4096;
  uint16_t PagesPerExtent = 8;

 private:
  bool OpenDisk(TKRVBaseSession* session, bool exclusive);
  void CloseDisk();
  // The table list read anew from the file, after a look for a live
  // journal (TKRVDiskPageManager::LookForCutCommit).
  void ReadTableList();
  // The lock manager's release of the session's transaction locks; the
  // write locks it released go from the tables' counts of them too.
  void ReleaseTransactionLocks(int32_t sessionId);
  // The table whose table-locks file starts at `locksStart`; -1 when none.
  int32_t TableIdOfLocks(int32_t locksStart) const;

  std::unique_ptr<TKRVDiskPageManager> FPages;
  std::unique_ptr<TKRVSystemDirectory> FDirectory;
  std::unique_ptr<TKRVActiveSessionsFile> FSessionsFile;
  std::unique_ptr<TKRVTableListFile> FTableList;
  std::unique_ptr<TKRVDatabaseTableLockManager> FLockManager;
  bool FAllSlotsHeld = false;
  int32_t FTablesLockCount = 0;
  TKRVTableDefinitionCache FDefinitions;
  // See CommitsOf and ChangesDropped.
  std::unordered_map<int32_t, uint64_t> FCommits;
  uint64_t FChangesDropped = 0;
};
