// A database file with just enough around it to hold disk tables: the
// system directory, the table list, the session slots, the lock on all
// tables and the table-lock manager (the disk database's part, kept small),
// so the disk table is tested through the disk page manager on its own.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KRVBaseFakes.h"
#include "engine/disk/KRVDiskTable.h"
#include "engine/disk/KRVDiskTableStores.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/disk/KRVSystemDirectory.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVStreams.h"
#include "engine/storage/KRVDatabaseData.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVTableBLOBStream.h"

namespace krvtest {

// The disk record manager refusing changes on demand, as a full or failing
// file would.
class TFailingRecordManager : public TKRVDiskTableRecordManager {
 public:
  // How many of the coming inserts to refuse: 1 refuses the next one and lets the one after
  // through. It is static because the hook below builds the managers out of a test's reach, so
  // every instance shares it and a test must set it back to 0.
  static inline int FailInserts = 0;
  static inline int FailUpdates = 0;
  using TKRVDiskTableRecordManager::TKRVDiskTableRecordManager;
  // A refused insert returns before the base class is called, so nothing is stored and recordId
  // keeps the caller's value.
  bool InsertRecord(int32_t sessionId, const uint8_t* record, TKRVRecordID& recordId) override {
    if (FailInserts > 0) {
      --FailInserts;
      return false;
    }
    return TKRVDiskTableRecordManager::InsertRecord(sessionId, record, recordId);
  }
  bool UpdateRecord(int32_t sessionId, const uint8_t* record, const TKRVRecordID& recordId) override {
    if (FailUpdates > 0) {
      --FailUpdates;
      return false;
    }
    return TKRVDiskTableRecordManager::UpdateRecord(sessionId, record, recordId);
  }
};

// Starts from the default stores and replaces only the record manager's factory.
inline TKRVDiskTableStoreHooks FailingStoreHooks() {
  TKRVDiskTableStoreHooks hooks = KRVDiskTableDefaultStores();
  hooks.MakeRecordManager = [](TKRVDiskTableData& t) -> std::unique_ptr<TKRVBaseRecordManager> {
    return std::make_unique<TFailingRecordManager>(t);
  };
  return hooks;
}

// The database around the tables: one per process that opens the file.
class TDiskTableHost : public TKRVDatabaseData, public TKRVDiskTableCatalog {
 public:
  // Sizes both the sessions file made in CreateFile and the lock manager made in the constructor,
  // so the two agree.
  static constexpr int32_t kSlots = 8;

  // Makes the file with its bookkeeping.
  static void CreateFile(const std::string& path) {
    TKRVDiskPageManager pages;
    pages.CreateDatabase(path, TKRVPassword{}, 4096, 8);
    TKRVSystemDirectory directory(pages);
    directory.CreateDirectory();
    TKRVActiveSessionsFile sessions(pages);
    directory.AddEntry(TKRVSystemDirectory::kActiveSessionsFile, sessions.CreateSessions(kSlots));
    TKRVTableListFile tables(pages);
    directory.AddEntry(TKRVSystemDirectory::kTableListFile, tables.CreateTableList());
    // Written only after both entries are in, since the constructor finds the table list through
    // this directory.
    directory.WriteDirectory();
    pages.ApplyChanges(kKRVSystemSessionID);
    pages.CloseDatabase();
  }

  TDiskTableHost(const std::string& path, bool multiUser) : FPages(std::make_unique<TKRVDiskPageManager>()) {
    bool readOnly = false, repair = false, multi = multiUser;
    FPages->OpenDatabase(path, TKRVPassword{}, readOnly, repair, false, multi);
    PageManager = FPages.get();
    MultiUser = multiUser;
    DatabaseName = path;
    TKRVSystemDirectory directory(*FPages);
    directory.ReadDirectory();
    FTables = std::make_unique<TKRVTableListFile>(*FPages);
    FTables->OpenTableList(directory.FindEntry(TKRVSystemDirectory::kTableListFile));
    FTables->ReadTableList();
    // With a single user FLocks stays null, and TableLockManager() then returns null.
    if (multiUser) FLocks = std::make_unique<TKRVDatabaseTableLockManager>(kSlots, *FPages);
  }
  ~TDiskTableHost() override {
    while (TableDataCount() > 0) delete TableData(0);
    // The lock manager and the table list were built on *FPages, so they go before the file is
    // closed.
    FLocks.reset();
    FTables.reset();
    PageManager = nullptr;
    FPages->CloseDatabase();
  }

  TKRVTableData* CreateTableData(TKRVCursor* cursor) override {
    // The host is passed twice, once as the database and once as the table catalog.
    auto* table = new TKRVDiskTableData(this, *this);
    if (cursor) table->TableName = cursor->TableName;
    AddTableData(table);
    return table;
  }
  int32_t GetNextObjectID() override { return FPages->GetNextObjectID(); }

  TKRVDiskPageManager& DiskPageManager() override { return *FPages; }
  TKRVDatabaseTableLockManager* TableLockManager() override { return FLocks.get(); }
  int32_t SessionSlotCount() override { return kSlots; }
  void LockTables() override {
    if (!MultiUser) return;
    // Only the outermost call takes the file's lock. A failure throws before the count is raised,
    // so a failed call needs no UnlockTables. Two locks and two unlocks take the count through 1,
    // 2, 1, 0, and the file's lock goes at the last step.
    if (FTablesLockCount == 0 && !RetryCall(200, 20, [&] { return FPages->LockTables(); }))
      throw EKRVException(20210, "Database tables are locked");
    ++FTablesLockCount;
  }
  void UnlockTables() override {
    if (!MultiUser || FTablesLockCount == 0) return;
    if (--FTablesLockCount == 0) FPages->UnlockTables();
  }
  void AddTable(int32_t tableId, const std::string& name, int32_t locks, int32_t mostUpdated,
                int32_t metadata) override {
    // Another process may have changed the list since it was last read; writing back an old copy
    // would lose its entries.
    FTables->ReadTableList();
    // The list takes metadata, mostUpdated, locks, the reverse of this method's order. All three
    // are int32_t, so the compiler would not notice a swap.
    FTables->AddTable(tableId, name, metadata, mostUpdated, locks);
    FTables->WriteTableList();
  }
  void FindTable(const std::string& name, int32_t& tableId, int32_t& metadata, int32_t& mostUpdated,
                 int32_t& locks) override {
    FTables->ReadTableList();
    FTables->FindTable(name, tableId, metadata, mostUpdated, locks);
  }
  void DeleteTable(const std::string& name) override {
    FTables->ReadTableList();
    FTables->DeleteTable(name);
    FTables->WriteTableList();
  }
  void RenameTable(const std::string& oldName, const std::string& newName) override {
    FTables->ReadTableList();
    FTables->RenameTable(oldName, newName);
    FTables->WriteTableList();
  }
  void ExchangeTables(const std::string& first, const std::string& second) override {
    FTables->ReadTableList();
    FTables->ExchangeNames(first, second);
  }

  TKRVTableListFile& Tables() { return *FTables; }
  // Pages the free-space maps hold in use.
  int32_t UsedPages() {
    // Counts the whole file, the host's own bookkeeping pages included, so tests compare two
    // results instead of relying on one number.
    int32_t used = 0;
    TKRVDatabaseFreeSpaceManager& maps = *FPages->FreeSpaceManager();
    for (int32_t p = 0; p < FPages->GetTotalPageCount(); ++p) used += maps.IsPageUsed(p) ? 1 : 0;
    return used;
  }

 private:
  // Declared first so that it is destroyed last, after the members that refer to it.
  std::unique_ptr<TKRVDiskPageManager> FPages;
  std::unique_ptr<TKRVTableListFile> FTables;
  std::unique_ptr<TKRVDatabaseTableLockManager> FLocks;
  int32_t FTablesLockCount = 0;
};

}  // namespace krvtest
