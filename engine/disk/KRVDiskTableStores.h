// The disk table's record and BLOB managers: the disk record manager and
// the disk BLOB manager with the side the disk table calls them through.
// They are the disk table's managers unless a caller registers others
// (KRVRegisterDiskTableStores).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/disk/KRVDiskBlobManager.h"
#include "engine/disk/KRVDiskRecordManager.h"
#include "engine/disk/KRVDiskTable.h"

class TKRVDiskTableRecordManager : public TKRVDiskRecordManager, public TKRVDiskRecordStore {
 public:
  explicit TKRVDiskTableRecordManager(TKRVDiskTableData& table);

  void Init(int32_t memoryRecordSize, int32_t diskRecordSize) override;
  void CreateTable() override;
  void DeleteTable(int32_t sessionId) override;
  void LoadCounters(const uint8_t* buffer, int32_t& offset, int32_t bufferSize) override;
  void SaveCounters(uint8_t* buffer, int32_t& offset, int32_t bufferSize) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  int32_t RecordsPerPage() const override;
  int32_t LastRecordPageNo(int32_t sessionId) override;
  void RecNoToRecordID(int32_t sessionId, TKRVRecordID& recordId, int64_t recNo) override;
  int64_t RecordIDToRecNo(int32_t sessionId, const TKRVRecordID& recordId) override;
  // A fresh record page index from the table's record pages; the old tree's
  // pages are freed when it passes the integrity walk (a damaged tree may
  // link to pages that are not its own: they are left alone).
  void RebuildPageIndex(int32_t sessionId) override;
  void CheckRecordCount(int32_t sessionId) override;
};

class TKRVDiskTableBlobManager : public TKRVDiskBlobStore {
 public:
  explicit TKRVDiskTableBlobManager(TKRVDiskTableData& table);

  void CreateTable() override;
  void DeleteTable(int32_t sessionId) override;
  void EmptyTable(int32_t sessionId) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  std::vector<int32_t> WriteModifiedBlobs(int32_t sessionId, uint8_t* record) override;
  void DeleteFieldBlob(int32_t sessionId, const uint8_t* record, int32_t fieldNo) override;
  void DeleteReplacedBlobs(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord) override;
  void ReadBlobIntoStream(int32_t sessionId, uint8_t* record, TStream& stream, TKRVBLOBDescriptor& descriptor,
                          int32_t fieldNo) override;
  void CacheFromBlobStream(uint8_t* record, int32_t fieldNo, TKRVStream& blobStream) override;
  void FreeFieldCache(uint8_t* record, int32_t fieldNo, bool force) override;
  void GetBlobData(int32_t sessionId, uint8_t* record, uint8_t*& data, TKRVBlobDataInfo& info,
                   int32_t fieldNo) override;
  void SetBlobData(uint8_t* record, const uint8_t* data, const TKRVBlobDataInfo& info, int32_t fieldNo) override;
  // The BLOB page index built again from the live records' locators; every
  // page a live value uses is marked in use in the free-space maps.
  void RebuildPageIndex(int32_t sessionId) override;

  TKRVDiskBlobManager Manager;
};

// The hooks that make the two above.
TKRVDiskTableStoreHooks KRVDiskTableDefaultStores();
