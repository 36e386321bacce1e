#include "engine/disk/KRVDiskTableStores.h"

#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/storage/KRVBTreePage.h"
#include "engine/storage/KRVFieldManager.h"

// ---------------------------------------------------------------- records

TKRVDiskTableRecordManager::TKRVDiskTableRecordManager(TKRVDiskTableData& table)
    : TKRVDiskRecordManager(table.PageManager, table.FieldManager.get(), table.TableId()) {}

void TKRVDiskTableRecordManager::Init(int32_t memoryRecordSize, int32_t diskRecordSize) {
  TKRVDiskRecordManager::Init(memoryRecordSize, diskRecordSize);
}

void TKRVDiskTableRecordManager::CreateTable() { TKRVDiskRecordManager::CreateTable(); }

void TKRVDiskTableRecordManager::DeleteTable(int32_t sessionId) { TKRVDiskRecordManager::DeleteTable(sessionId); }

void TKRVDiskTableRecordManager::LoadCounters(const uint8_t* buffer, int32_t& offset, int32_t bufferSize) {
  TKRVDiskRecordManager::LoadCounters(buffer, offset, bufferSize);
}

void TKRVDiskTableRecordManager::SaveCounters(uint8_t* buffer, int32_t& offset, int32_t bufferSize) {
  TKRVDiskRecordManager::SaveCounters(buffer, offset, bufferSize);
}

void TKRVDiskTableRecordManager::LoadFromStream(TStream& stream) { TKRVDiskRecordManager::LoadFromStream(stream); }

void TKRVDiskTableRecordManager::SaveToStream(TStream& stream) { TKRVDiskRecordManager::SaveToStream(stream); }

int32_t TKRVDiskTableRecordManager::RecordsPerPage() const { return TKRVDiskRecordManager::RecordsPerPage(); }

int32_t TKRVDiskTableRecordManager::LastRecordPageNo(int32_t sessionId) {
  int32_t pageNo = -1;
  if (RecordCount <= 0 || PageIndex().RootPageNo == -1) return -1;
  return PageIndex().GetLastPage(sessionId, pageNo) ? pageNo : -1;
}

void TKRVDiskTableRecordManager::RecNoToRecordID(int32_t sessionId, TKRVRecordID& recordId, int64_t recNo) {
  TKRVDiskRecordManager::RecNoToRecordID(sessionId, recordId, recNo);
}

int64_t TKRVDiskTableRecordManager::RecordIDToRecNo(int32_t sessionId, const TKRVRecordID& recordId) {
  return TKRVDiskRecordManager::RecordIDToRecNo(sessionId, recordId);
}

void TKRVDiskTableRecordManager::RebuildPageIndex(int32_t sessionId) {
  const int32_t oldRoot = TKRVDiskRecordManager::RebuildPageIndex(sessionId);
  if (oldRoot == -1) return;
  TKRVBTreeRecordPageIndex old(PageManager());
  old.SetRootPageNo(oldRoot);
  try {
    {
      TKRVBTreePage factory(PageManager(), old.KeyRef.get());
      TKRVBTreePageHold root(factory.LoadPage(sessionId, oldRoot));
      TKRVKeyPath path;
      root->CheckIntegrity(sessionId, path);
    }
    old.DropIndex(sessionId);
  } catch (const EKRVException&) {
    // Damaged: its pages stay where they are.
  }
}

void TKRVDiskTableRecordManager::CheckRecordCount(int32_t sessionId) {
  TKRVDiskRecordManager::CheckRecordCount(sessionId);
}

// ---------------------------------------------------------------- BLOBs

TKRVDiskTableBlobManager::TKRVDiskTableBlobManager(TKRVDiskTableData& table)
    : Manager(table.PageManager, table.RecordManager.get(), table.FieldManager.get()) {}

void TKRVDiskTableBlobManager::CreateTable() { Manager.CreateTable(); }
void TKRVDiskTableBlobManager::DeleteTable(int32_t sessionId) { Manager.DeleteTable(sessionId); }
void TKRVDiskTableBlobManager::EmptyTable(int32_t sessionId) { Manager.EmptyTable(sessionId); }
void TKRVDiskTableBlobManager::LoadFromStream(TStream& stream) { Manager.LoadFromStream(stream); }
void TKRVDiskTableBlobManager::SaveToStream(TStream& stream) { Manager.SaveToStream(stream); }

std::vector<int32_t> TKRVDiskTableBlobManager::WriteModifiedBlobs(int32_t sessionId, uint8_t* record) {
  return Manager.WriteModifiedBlobs(sessionId, record);
}

void TKRVDiskTableBlobManager::DeleteReplacedBlobs(int32_t sessionId, const uint8_t* oldRecord,
                                                   const uint8_t* newRecord) {
  Manager.DeleteReplacedBlobs(sessionId, oldRecord, newRecord);
}

void TKRVDiskTableBlobManager::DeleteFieldBlob(int32_t sessionId, const uint8_t* record, int32_t fieldNo) {
  Manager.DeleteFieldBlob(sessionId, record, fieldNo);
}

void TKRVDiskTableBlobManager::ReadBlobIntoStream(int32_t sessionId, uint8_t* record, TStream& stream,
                                                  TKRVBLOBDescriptor& descriptor, int32_t fieldNo) {
  Manager.ReadBlobIntoStream(sessionId, record, stream, descriptor, fieldNo);
}

void TKRVDiskTableBlobManager::CacheFromBlobStream(uint8_t* record, int32_t fieldNo, TKRVStream& blobStream) {
  Manager.CacheFromBlobStream(record, fieldNo, blobStream);
}

void TKRVDiskTableBlobManager::FreeFieldCache(uint8_t* record, int32_t fieldNo, bool force) {
  Manager.FreeFieldCache(record, fieldNo, force);
}

void TKRVDiskTableBlobManager::GetBlobData(int32_t sessionId, uint8_t* record, uint8_t*& data, TKRVBlobDataInfo& info,
                                           int32_t fieldNo) {
  Manager.CopyBlobData(sessionId, record, data, info, fieldNo);
}

void TKRVDiskTableBlobManager::SetBlobData(uint8_t* record, const uint8_t* data, const TKRVBlobDataInfo& info,
                                           int32_t fieldNo) {
  Manager.SetBlobData(record, data, info, fieldNo);
}

void TKRVDiskTableBlobManager::RebuildPageIndex(int32_t sessionId) {
  const TKRVBlobRebuildResult result = Manager.RebuildPageIndex(sessionId);
  auto* disk = dynamic_cast<TKRVDiskPageManager*>(Manager.PageManager);
  TKRVDatabaseFreeSpaceManager* freeSpace = disk ? disk->FreeSpaceManager() : nullptr;
  if (!freeSpace) return;
  for (const std::vector<int32_t>* pages : {&result.SharedPages, &result.LargePages})
    for (int32_t pageNo : *pages) freeSpace->ClaimPage(pageNo);
}

TKRVDiskTableStoreHooks KRVDiskTableDefaultStores() {
  TKRVDiskTableStoreHooks hooks;
  hooks.MakeRecordManager = [](TKRVDiskTableData& table) -> std::unique_ptr<TKRVBaseRecordManager> {
    return std::make_unique<TKRVDiskTableRecordManager>(table);
  };
  hooks.MakeBlobManager = [](TKRVDiskTableData& table) -> std::unique_ptr<TKRVDiskBlobStore> {
    return std::make_unique<TKRVDiskTableBlobManager>(table);
  };
  return hooks;
}
