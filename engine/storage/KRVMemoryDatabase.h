// The in-memory database: tables that live only in the process's memory.
// One object per process, named "MEMORY", shared by every session that
// names it; every session works as session id 0, and transactions do not
// reach its tables (records and index pages change in place at once).
//
// A table keeps its records in a growable array of fixed-size rows (the
// memory record layout), its index pages in a private page manager of page
// buffers, and each BLOB value as one engine block holding its stored form:
//   int32 block count, int64 uncompressed size, then the stored form
//   (compressed blocks with their 20-byte headers, or plain bytes),
// little-endian. The block's address sits in the first 8 bytes of the BLOB
// field of the record, valid while the field's NULL bit is clear.
//
// Ownership: a block held by a stored row belongs to that row; a record
// buffer read from it only borrows the address. A value written into a
// record buffer (ReadBlob, SetBlobData) gets a block of its own that stays
// pending until the record is inserted or its update applied, when the row
// takes it over (and an update frees the block the row held before).
// Freeing a buffer's BLOB (FreeBlobCache, FreeAllBlobCaches, ClearBlob, or
// writing over it) frees only a pending block and otherwise just makes the
// buffer's field NULL: a dropped edit gives its buffer to FreeAllBlobCaches
// and the stored row keeps its value. Pending blocks left over go with the
// table.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "engine/foundation/KRVContainers.h"
#include "engine/storage/KRVDatabaseData.h"
#include "engine/storage/KRVPage.h"
#include "engine/storage/KRVTableData.h"

// Bytes before the stored form in a BLOB block.
constexpr int32_t kKRVMemoryBlobHeaderSize = 12;

// Rows of one memory table. Row r lives at byte r × record size; a record id
// is {row, 0}. New records always go after the highest row (row 0 in an
// empty table): rows of deleted records are never reused. Record numbers
// (1-based) count the rows that hold records, in row order; until the first
// delete, record number = row + 1.
//
// The deleted-row bits cover the whole capacity: a bit is clear exactly
// when its row holds a record (rows never written and rows above the
// highest row read as deleted). Insert, update and delete answer false
// instead of raising.
class TKRVMemoryRecordManager : public TKRVBaseRecordManager {
 public:
  // 10011 "Invalid record size = 0" for record size 0 (unless
  // DesignTimeMode is set).
  TKRVMemoryRecordManager(int32_t recordSize, int32_t growStep);
  ~TKRVMemoryRecordManager() override;

  // No rows, count 0, lowest and highest row 0; the no-deletions flag stays.
  void EmptyTable(int32_t sessionId) override;
  bool InsertRecord(int32_t sessionId, const uint8_t* record, TKRVRecordID& recordId) override;
  // False for a row outside [lowest, highest] or a deleted row.
  bool UpdateRecord(int32_t sessionId, const uint8_t* record, const TKRVRecordID& recordId) override;
  // False for an empty table, a row outside [lowest, highest] or a row
  // already deleted.
  bool DeleteRecord(int32_t sessionId, const TKRVRecordID& recordId) override;
  // 10019 "Error retrieving record" when the row cannot be copied.
  void GetRecord(int32_t sessionId, TKRVGetRecordRequest& request) override;
  int32_t CompareRecordIDs(const TKRVRecordID& first, const TKRVRecordID& second) override;
  // -1 for an empty table or a row outside [lowest, highest]; otherwise a
  // number in 1..RecordCount (exact until the first delete) interpolated
  // from the row's place between the lowest and the highest row.
  int64_t EstimateRecNo(int32_t sessionId, const TKRVRecordID& recordId) override;

  // The row of the record with 0-based number n; for n = RecordCount the
  // row after the last record; -1 when n < 0 or n > RecordCount.
  int32_t RecNoToRow(int64_t n) const;
  // The 1-based record number of the row (of the last record before it
  // when the row is deleted); -1 when row >= capacity or row < 0.
  int64_t RowToRecNo(int32_t row) const;

  // The arrays grow by the grow step, or by half their capacity when that
  // is more.
  bool IsRowDeleted(int32_t row) const;
  int32_t Capacity() const { return FCapacity; }
  int32_t LowestRow() const { return FLowestRow; }
  int32_t HighestRow() const { return FHighestRow; }
  bool NoDeletions() const { return FNoDeletions; }
  int32_t GrowStep() const { return FGrowStep; }
  // The stored bytes of a row that holds a record (nullptr otherwise).
  const uint8_t* RowData(int32_t row) const;

 private:
  void FreeBlocks();
  // Capacity += grow step; false when the arrays cannot grow.
  bool Grow();
  void SetDeleted(int32_t row, bool deleted);
  // The next / previous row at or after / before `row` holding a record, -1
  // when none within [lowest, highest].
  int32_t NextLiveRow(int32_t row) const;
  int32_t PriorLiveRow(int32_t row) const;

  // The row's bytes: rows live in chunks of 2^FChunkShift rows, so growth
  // adds chunks and never copies the rows held so far.
  uint8_t* RowAt(int32_t row) const {
    return FRowChunks[static_cast<size_t>(row) >> FChunkShift] +
           static_cast<int64_t>(row & ((int32_t{1} << FChunkShift) - 1)) * FRecordSize;
  }
  void FreeRowChunks(size_t keep);

  int32_t FRecordSize;
  int32_t FChunkShift = 0;
  std::vector<uint8_t*> FRowChunks;  // engine blocks of 2^FChunkShift rows each
  uint8_t* FDeletedBits = nullptr;  // engine block, ceil(capacity / 8) bytes
  int32_t FCapacity = 0;
  int32_t FGrowStep;
  int32_t FLowestRow = 0;
  int32_t FHighestRow = 0;
  uint8_t FClearBitCounts[256];
  bool FNoDeletions = true;
};

// Index pages of one memory table: one zero-filled page buffer per page
// number, owned here and kept until the manager goes (a freed number's
// buffer is reused). Pages read through the cache borrow the stored buffer,
// so index pages are read and changed in place without copying; a page
// whose buffer grew owns a copy, which WritePage copies back, the page then
// borrowing the stored buffer again. Page size
// 4096, no page header.
//
// State format (SaveToStream / LoadFromStream), little-endian:
//   int32 slot capacity c, int32 highest page number, int32 grow step,
//   uint16 page size, uint16 page header size, int32 total page count,
//   the allocation bits (bit-array format), then c page buffers in order.
class TKRVMemoryPageManager : public TKRVPageManager {
 public:
  static constexpr uint16_t kPageSize = 4096;
  static constexpr int32_t kGrowStep = 50;

  TKRVMemoryPageManager();
  ~TKRVMemoryPageManager() override;

  // Write codes 10362..10368, read codes 10369..10375 (bits 10398, 10427,
  // 10400 / 10401, 10426, 10402). A stored state that does not describe a
  // manager of this kind (sizes, counts, bits) raises 10435 and leaves the
  // manager as it was.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  // The first free page number (20037 "Page allocation not released" when
  // the bits disagree with the count); the page borrows the number's
  // buffer, zero-filled.
  void AllocatePageNo(TKRVPage* page) override;
  void FreePageNo(int32_t pageNo) override;
  // 10392 "Page allocation not released" for a number not allocated.
  bool ReadPage(TKRVPage* page) override;
  // 10393 likewise; only a page owning its buffer is copied back.
  void WritePage(TKRVPage* page) override;

  int32_t SlotCapacity() const { return FSlotCapacity; }
  int32_t HighestPageNo() const { return FHighestPageNo; }
  int32_t BufferCount() const { return static_cast<int32_t>(FBuffers.size()); }
  bool IsAllocated(int32_t pageNo) const;
  // The stored bytes of an allocated page number.
  const uint8_t* StoredPage(int32_t pageNo) const;

 private:
  // Frees the blocks and forgets their pages' buffers.
  static void FreeBuffers(std::vector<uint8_t*>& chunks, std::vector<uint8_t*>& buffers);
  // Buffers up to `pageNo`, in one block for all that are added.
  void GrowBuffers(int32_t pageNo);

  std::vector<uint8_t*> FBuffers;  // page size bytes each, within FChunks
  std::vector<uint8_t*> FChunks;   // engine blocks of whole buffers, owned
  TKRVBitsArray FAllocated;
  int32_t FSlotCapacity = 0;
  int32_t FHighestPageNo = 0;
  int32_t FGrowStep = kGrowStep;
};

// A memory table. Every operation that takes the table lock takes it
// itself. Outside a transaction every change applies the session's index
// pages at once.
class TKRVMemoryTableData : public TKRVTableData {
 public:
  TKRVMemoryTableData(TKRVDatabaseData* databaseData, int32_t recordGrowStep);
  // Empties the table, drops its indexes and frees its page manager.
  ~TKRVMemoryTableData() override;

  void CreateRecordManager() override;
  void SetFieldDefs(TKRVFieldDefs& defs) override;
  void SetIndexDefs(TKRVIndexDefs& defs) override;
  // 30040 "Not implemented yet" for a constraint of type 1 or above 4.
  void SetConstraintDefs(TKRVConstraintDefs& defs) override;
  // 10025 "Error creating table - no fields were specified" without fields.
  void CreateTable(TKRVCursor* cursor, TKRVFieldDefs& fieldDefs, TKRVIndexDefs& indexDefs,
                   TKRVConstraintDefs& constraintDefs) override;
  // Frees the table (it must come from new) unless cursors stay attached
  // and `ignoreOpenCursors` let them.
  void DeleteTable(TKRVCursor* cursor, bool ignoreOpenCursors) override;
  // Frees every record's BLOB blocks, then the rows and index keys.
  void EmptyTable(TKRVCursor* cursor) override;
  void OpenTable(TKRVCursor* cursor) override;
  void AddIndex(TKRVIndexDef& indexDef, TKRVCursor& cursor) override;
  void DeleteIndex(int32_t indexId, TKRVCursor* cursor) override;
  int64_t GetRowNumberLimit(int32_t sessionId) override;
  int64_t RecordIDToRowNumber(const TKRVRecordID& recordId) override;
  void RowNumberToRecordID(TKRVRecordID& recordId, int64_t rowNumber) override;
  // A written stream becomes the field's new BLOB block (10117 on a short
  // read of its stored form); a written empty value makes the field NULL.
  // Raises 10436 "Nil pointer occured" for a stream this engine did not
  // open.
  void ReadBlob(uint8_t* record, int32_t fieldNo, TKRVStream& blobStream) override;
  // Makes the field NULL, freeing its block when the block is pending (10118
  // for a non-NULL field without a block).
  void FreeBlobCache(uint8_t* record, int32_t fieldNo) override;
  // 10420 for a field whose block size is 0, 10112 for a non-NULL field
  // without a block.
  TKRVStream* OpenBlobStream(TKRVCursor& cursor, bool isInsert, uint8_t openMode, int32_t fieldNo) override;
  // 10511 for a non-NULL field without a block.
  void GetBlobData(TKRVCursor& cursor, int32_t fieldNo, uint8_t*& data, TKRVBlobDataInfo& info,
                   uint8_t* record) override;
  void SetBlobData(TKRVCursor& cursor, int32_t fieldNo, const uint8_t* data, const TKRVBlobDataInfo& info,
                   uint8_t* record) override;
  // FreeBlobCache.
  void ClearBlob(int32_t fieldNo, uint8_t* record) override;
  // 10010 / 10018 without record manager / record buffer.
  bool InsertRecord(TKRVCursor& cursor) override;
  // 10013 without record manager.
  bool DeleteRecord(TKRVCursor& cursor) override;
  // 10014 / 10017 without record manager / record buffer. The cursor's
  // OldRecordBuffer holds the record as stored (its keys leave the indexes).
  // Once applied, the row's blocks that the new record no longer holds are
  // freed; a refused update frees nothing.
  bool UpdateRecord(TKRVCursor& cursor) override;
  // 10074 / 10033 / 10009 without record manager.
  void SetRecNoNatural(TKRVCursor& cursor, int64_t recNo) override;
  int64_t GetRecNoNatural(TKRVCursor& cursor) override;
  int64_t GetRecordCountNatural(TKRVCursor& cursor) override;
  int64_t GetLastAutoincValue(int32_t sessionId, int32_t fieldNo) override;

  TKRVMemoryRecordManager* MemoryRecordManager() const {
    return static_cast<TKRVMemoryRecordManager*>(RecordManager.get());
  }
  TKRVMemoryPageManager* MemoryPageManager() const { return FPageManager.get(); }
  int32_t RecordGrowStep() const { return FRecordGrowStep; }
  // Blocks written into record buffers and not yet taken over by a row.
  int32_t PendingBlobCount() const { return static_cast<int32_t>(FPendingBlocks.size()); }

 private:
  // Applies the cursor's session's pages when it is not in a transaction.
  void Commit(TKRVCursor& cursor);
  uint8_t* BlobBlockOf(const uint8_t* record, int32_t fieldNo) const;
  void SetBlobBlock(uint8_t* record, int32_t fieldNo, uint8_t* block);
  // Every BLOB field number of the table (none without BLOB fields).
  std::vector<int32_t> BlobFields();
  // Frees the blocks of a stored row (a copy of its bytes).
  void FreeRowBlocks(const uint8_t* row);
  // The row takes over the pending blocks of `record`.
  void AdoptPendingBlocks(const uint8_t* record);

  std::unique_ptr<TKRVMemoryPageManager> FPageManager;
  std::unordered_set<const uint8_t*> FPendingBlocks;
  int32_t FRecordGrowStep;
};

// The process's in-memory database "MEMORY".
class TKRVMemoryDatabaseData : public TKRVDatabaseData {
 public:
  TKRVMemoryDatabaseData();
  // Deletes every table, whatever cursors are attached.
  ~TKRVMemoryDatabaseData() override;

  // Session id 0, then the base code.
  void ConnectSession(TKRVBaseSession* session) override;
  TKRVTableData* CreateTableData(TKRVCursor* cursor) override;
  int32_t GetNextObjectID() override;

 private:
  int32_t FObjectIdCounter = 0;
};

// Shared by the memory and temporary tables: a built record bitmap of the
// cursor takes the cursor's record in or out by the cursor's restrictions.
void KRVUpdateBitmapForRecord(TKRVTableData& table, TKRVCursor& cursor);
