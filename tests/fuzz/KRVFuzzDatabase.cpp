// A database file made of arbitrary bytes, opened the way the disk
// database opens one: the page manager (header, password block, lock
// area), the system directory, the table list with every table's record,
// the session slots and the free-space maps; then one page is taken and
// given back through the free-space manager, and the change dropped.
#include "KRVFuzz.h"
#include "KRVFuzzFile.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/disk/KRVSystemDirectory.h"

KRV_FUZZ_INITIALIZE

namespace {

constexpr int32_t kSystemSession = -2;

void ReadBookkeeping(TKRVDiskPageManager& manager) {
  TKRVSystemDirectory directory(manager);
  directory.ReadDirectory();
  krvfuzz::Run([&] {
    int32_t start = directory.FindEntry(TKRVSystemDirectory::kTableListFile);
    if (start < 0) return;
    TKRVTableListFile tables(manager);
    tables.OpenTableList(start);
    tables.ReadTableList();
    TKRVStringList names;
    tables.GetTableNames(names);
    for (const std::string& name : names) {
      int32_t id = 0, metaData = 0, mostUpdated = 0, locks = 0;
      tables.FindTable(name, id, metaData, mostUpdated, locks);
    }
    tables.CloseTableList();
  });
  krvfuzz::Run([&] {
    int32_t start = directory.FindEntry(TKRVSystemDirectory::kActiveSessionsFile);
    if (start < 0) return;
    TKRVActiveSessionsFile sessions(manager);
    sessions.OpenSessions(start);
    (void)sessions.ConnectSession();
    sessions.CloseSessions();
  });
}

void TakeAndGiveBackAPage(TKRVDiskPageManager& manager) {
  TKRVDatabaseFreeSpaceManager* space = manager.FreeSpaceManager();
  if (!space) return;
  int32_t total = manager.GetFileHeader().TotalPageCount;
  for (int32_t pageNo = 0; pageNo < total && pageNo < 16; ++pageNo)
    krvfuzz::Run([&] { (void)space->IsPageUsed(pageNo); });
  krvfuzz::Run([&] {
    TKRVPageRef page = TKRVPageRef::Add(manager, kSystemSession, 1);
    int32_t pageNo = page->PageNo();
    page.Reset();
    manager.RegisterRemovedPage(kSystemSession, pageNo);
  });
  krvfuzz::Run([&] { manager.CancelChanges(kSystemSession); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& name = krvfuzz::WriteScratchFile(std::string_view(reinterpret_cast<const char*>(data), size));
  krvfuzz::Run([&] {
    TKRVDiskPageManager manager;
    krvfuzz::TCloseGuard guard{manager};
    bool readOnly = false, repairNeeded = false, multiUser = false;
    manager.OpenDatabase(name, TKRVPassword{}, readOnly, repairNeeded, false, multiUser);
    krvfuzz::Run([&] { ReadBookkeeping(manager); });
    TakeAndGiveBackAPage(manager);
  });
  return 0;
}
