// The temporary database: append-only tables for intermediate and result
// data that may outgrow what the process should keep in memory. One object
// per process, named "TEMP"; every session works as session id 0.
//
// A table keeps its first records in memory and the rest in a record file,
// its index pages in memory up to a budget and the rest in a page file, and
// its BLOB values in one append-only store. The two budgets are a tenth of
// the free memory each (TKRVMemoryManager::GetFreeMemory, whose provider
// tests replace), taken when the record or page manager is made. With the
// table's disable-temporary-files switch (from the creating cursor) nothing
// ever leaves memory. Record and page files are made by TKRVFileStream::CreateTemporary
// in the platform's temporary folder and unlinked as soon as they are open,
// so none outlives its table or the process.
//
// BLOB store entry, little-endian: int32 block count, int64 uncompressed
// size, int64 stored size s, then the s bytes of the stored form. A
// non-NULL BLOB field holds the entry's int64 position in its first 8
// bytes. Entries are only appended; a replaced value's entry stays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVStreams.h"
#include "engine/storage/KRVDatabaseData.h"
#include "engine/storage/KRVMemoryDatabase.h"
#include "engine/storage/KRVPage.h"
#include "engine/storage/KRVTableData.h"

// Bytes before the stored form in a BLOB store entry.
constexpr int32_t kKRVTemporaryBlobHeaderSize = 20;

// Records numbered 0, 1, 2, ... in insert order; the record id holds the
// number as a 48-bit integer (page number the low 32 bits, slot the high
// 16). Update and delete always answer false.
//
// Records are kept in their stored form (SqueezeRecord): a record of
// kSqueezeFromBytes or more with its runs of zero bytes left out, a smaller
// one as it is. Stored records go into the memory part, one after the
// other in blocks that never move, until it holds the memory limit's bytes;
// from the first record that does not fit there on, every record goes to
// the record file, one after the other. The file part is written a write
// buffer at a time (at least kFileRunBytes; a read first writes out what
// waits there) and read back a run of records at a time into a read buffer
// of the same size, so that a walk over it costs a file read per run, not
// per record.
class TKRVTemporaryRecordManager : public TKRVBaseRecordManager {
 public:
  // The memory part of one table holds at most this many bytes of stored
  // records (besides the budget below): a large result, such as a list's
  // whole joined result, lives in its record file and not in the process's
  // memory. Tests lower it.
  static int64_t MemoryBytesBound;
  // The memory parts of all tables together take blocks of at most
  // MemoryBytesBound bytes, but that each table may take its first
  // kOwnMemoryBytes whatever the others hold: a statement's results that
  // live at once (an operator's input beside its own result, a list shown
  // beside the next statement's) share the bound, and a small result still
  // never goes to a file.
  static constexpr int64_t kOwnMemoryBytes = int64_t{1} << 20;
  // The bytes of the blocks all memory parts hold now.
  static int64_t SharedMemoryBytes();
  // The least size of the write and read buffers.
  static constexpr int32_t kFileRunBytes = 256 << 10;
  // A memory part at least this large, freed, gives the heap's free memory
  // back to the system (KRVGiveBackFreeMemory).
  static constexpr int64_t kGiveBackBytes = int64_t{8} << 20;
  // Records of at least this size (and at most 65535 bytes) are stored
  // squeezed; smaller ones as they are.
  static constexpr int32_t kSqueezeFromBytes = 64;

  // The stored form of a squeezed record of `size` bytes: pieces of
  // {uint16 LE literal count L, the L bytes, uint16 LE zero count Z}, each
  // standing for L bytes as they are followed by Z zero bytes, until the
  // pieces stand for `size` bytes. A run of zeros is left out when it
  // covers two or more whole 8-byte words from the record's start (the
  // bytes after the last whole word go with it when they are zero too).
  // At most size + 4 bytes. Answers the stored form's length.
  static int32_t SqueezeRecord(const uint8_t* record, int32_t size, uint8_t* stored);
  // The record of `size` bytes back from its stored form. False (nothing
  // more written) when the form stands for more than `size` bytes.
  static bool UnsqueezeRecord(const uint8_t* stored, int32_t size, uint8_t* record);

  // 10124 "Invalid record size = 0" for record size 0. The memory limit is
  // a tenth of the free memory, capped at MemoryBytesBound. The write
  // buffer holds at least `recordsPerWriteBuffer` records; the memory
  // part's first block about `growStep` records.
  TKRVTemporaryRecordManager(int32_t recordSize, int32_t recordsPerWriteBuffer, int32_t growStep,
                             bool disableTempFiles);
  ~TKRVTemporaryRecordManager() override;

  // Count 0, buffers emptied, the record file closed (and so deleted).
  void EmptyTable(int32_t sessionId) override;
  // False when the record cannot be stored (no memory, a failed write).
  bool InsertRecord(int32_t sessionId, const uint8_t* record, TKRVRecordID& recordId) override;
  bool UpdateRecord(int32_t sessionId, const uint8_t* record, const TKRVRecordID& recordId) override;
  bool DeleteRecord(int32_t sessionId, const TKRVRecordID& recordId) override;
  // 10129 / 10130 for a failed seek / read of the record file (10130 also
  // for a stored form that does not stand for one record).
  void GetRecord(int32_t sessionId, TKRVGetRecordRequest& request) override;
  int32_t CompareRecordIDs(const TKRVRecordID& first, const TKRVRecordID& second) override;
  int64_t EstimateRecNo(int32_t sessionId, const TKRVRecordID& recordId) override;

  // Reads record n (0-based, below RecordCount) into `record`.
  void ReadRecord(int64_t n, uint8_t* record);

  int64_t MemoryLimitBytes() const { return FMemoryLimit; }
  int64_t RecordsInMemory() const { return static_cast<int64_t>(FMemoryRecords.size()); }
  // The bytes the memory part's stored records take.
  int64_t MemoryBytes() const { return FMemoryBytes; }
  int32_t RecordsInWriteBuffer() const { return FRecordsInWriteBuffer; }
  bool HasRecordFile() const { return FRecordFile != nullptr; }
  // The record file's size in bytes (0 without one).
  int64_t RecordFileSize() const;
  bool Squeezes() const { return FSqueeze; }

  static int64_t RecordNumber(const TKRVRecordID& recordId);
  static TKRVRecordID RecordIDOf(int64_t number);

 private:
  // 10128 for a failed seek, 10125 for a short write.
  void FlushWriteBuffer();
  // The stored form of `record` at `to` (room for FMaxStored bytes); its
  // length.
  int32_t Store(const uint8_t* record, uint8_t* to) const;
  // 10130 for a stored form that does not stand for a record.
  void Load(const uint8_t* from, uint8_t* record) const;
  // Room for `bytes` more in the memory part's last block, a new block
  // when it has none; nullptr when the memory part is closed or full.
  uint8_t* MemoryRoom(int64_t bytes);
  // A block of `bytes` for the memory part: the first one and blocks below
  // kMinChunkBlockBytes from the heap; larger ones carved out of chunks of
  // large pages (GetLargeMem), kBlocksPerChunk or more at a time.
  uint8_t* NewBlock(int64_t bytes);
  void FreeBlocks();
  static constexpr int64_t kBlocksPerChunk = 4;
  static constexpr int64_t kMinChunkBytes = int64_t{2} << 20;
  static constexpr int64_t kMinChunkBlockBytes = int64_t{256} << 10;
  static constexpr int64_t kMaxBlockBytes = int64_t{1} << 20;

  int32_t FRecordSize;
  bool FSqueeze;
  int32_t FMaxStored;  // the longest stored form
  // Where each record of the memory part starts; the blocks they lie in
  // (each an engine block of its own, FOwnedBlocks, or in one of FChunks).
  std::vector<uint8_t*> FMemoryRecords;
  std::vector<uint8_t*> FOwnedBlocks;
  std::vector<uint8_t*> FChunks;
  uint8_t* FChunkUsed = nullptr;  // where the last chunk's free part starts
  int64_t FChunkLeft = 0;
  uint8_t* FBlockUsed = nullptr;  // where the last block's free part starts
  int64_t FBlockLeft = 0;
  int64_t FFirstBlockBytes;
  int64_t FNextBlockBytes;
  int64_t FMemoryBytes = 0;  // stored bytes in the memory part
  int64_t FBlockBytes = 0;   // bytes of the blocks taken
  int64_t FMemoryLimit = 0;
  // Set at the first record that goes to the file: no later one goes to
  // memory.
  bool FMemoryClosed = false;
  // Where each record of the file part starts in the file, and the file
  // part's length (written or waiting in the write buffer).
  std::vector<int64_t> FFileOffsets;
  int64_t FFileBytes = 0;
  int64_t FFileWritten = 0;
  int32_t FBufferBytes;  // the write and read buffers' size
  uint8_t* FWriteBuffer = nullptr;
  int32_t FRecordsInWriteBuffer = 0;
  // The run of file records last read (numbered from the file's first
  // record), made at the first read of the file part.
  uint8_t* FReadBuffer = nullptr;
  int64_t FReadFirst = 0;
  int64_t FReadCount = 0;
  int64_t FReadFrom = 0;  // the file offset of the read buffer's first byte
  std::unique_ptr<TKRVFileStream> FRecordFile;
  bool FDisableTempFiles;
};

// Index pages in memory (a memory page manager) below the memory page
// limit, (free memory div 10) div 4096, and in a page file at byte
// n × 4096 from there on. Numbers at or above the limit are never reused.
// Page size 4096, no page header.
class TKRVTemporaryPageManager : public TKRVPageManager {
 public:
  static constexpr uint16_t kPageSize = 4096;

  explicit TKRVTemporaryPageManager(bool disableTempFiles);
  ~TKRVTemporaryPageManager() override;

  void AllocatePageNo(TKRVPage* page) override;
  void FreePageNo(int32_t pageNo) override;
  // 10396 for a number not allocated; 30482 "Invalid pointer" for a file
  // page without a page file.
  bool ReadPage(TKRVPage* page) override;
  // 10397 for a number not allocated; 10437 when the page file refuses it.
  void WritePage(TKRVPage* page) override;

  int64_t MemoryPageLimit() const { return FMemoryPageLimit; }
  int32_t PageNumberCapacity() const { return FCapacity; }
  bool HasPageFile() const { return FPageFile != nullptr; }
  int64_t PageFileSize() const;
  TKRVMemoryPageManager& MemoryPages() const { return *FMemoryPages; }

 private:
  bool InMemory(int32_t pageNo) const { return FDisableTempFiles || pageNo < FMemoryPageLimit; }
  void EnsurePageFile();
  void SetCapacity(int32_t capacity);

  TKRVBitsArray FAllocated;
  int32_t FCapacity = 0;
  int64_t FMemoryPageLimit;
  std::unique_ptr<TKRVMemoryPageManager> FMemoryPages;
  std::unique_ptr<TKRVFileStream> FPageFile;
  bool FDisableTempFiles;
};

// An append-only table. Its overrides take no lock except AddIndex and
// DeleteIndex: the cursor holds the table lock around record and BLOB work.
// After EmptyTable a table with BLOB fields gets a new empty BLOB store, so
// it stays usable; without a store (a table never created) the BLOB
// operations raise their codes.
class TKRVTemporaryTableData : public TKRVTableData {
 public:
  TKRVTemporaryTableData(TKRVDatabaseData* databaseData, int32_t recordsPerWriteBuffer, int32_t recordGrowStep);
  ~TKRVTemporaryTableData() override;

  bool IsTemporary() const override { return true; }

  void CreateRecordManager() override;
  void SetFieldDefs(TKRVFieldDefs& defs) override;
  void SetIndexDefs(TKRVIndexDefs& defs) override;
  void SetConstraintDefs(TKRVConstraintDefs& defs) override;
  // 10132 without fields.
  void CreateTable(TKRVCursor* cursor, TKRVFieldDefs& fieldDefs, TKRVIndexDefs& indexDefs,
                   TKRVConstraintDefs& constraintDefs) override;
  void DeleteTable(TKRVCursor* cursor, bool ignoreOpenCursors) override;
  void EmptyTable(TKRVCursor* cursor) override;
  void OpenTable(TKRVCursor* cursor) override;
  void AddIndex(TKRVIndexDef& indexDef, TKRVCursor& cursor) override;
  void DeleteIndex(int32_t indexId, TKRVCursor* cursor) override;
  int64_t GetRowNumberLimit(int32_t sessionId) override;
  int64_t RecordIDToRowNumber(const TKRVRecordID& recordId) override;
  void RowNumberToRecordID(TKRVRecordID& recordId, int64_t rowNumber) override;
  // 10144 without a store; 10422 / 10145 for a failed seek / write.
  void ReadBlob(uint8_t* record, int32_t fieldNo, TKRVStream& blobStream) override;
  // 10140 without a store; 10141 / 10142 for a failed seek / read.
  TKRVStream* OpenBlobStream(TKRVCursor& cursor, bool isInsert, uint8_t openMode, int32_t fieldNo) override;
  // 10509 / 10510 for a failed seek / read (and 10144 without a store).
  void GetBlobData(TKRVCursor& cursor, int32_t fieldNo, uint8_t*& data, TKRVBlobDataInfo& info,
                   uint8_t* record) override;
  // 10506 without a store; 10507 / 10508 for a failed seek / write.
  void SetBlobData(TKRVCursor& cursor, int32_t fieldNo, const uint8_t* data, const TKRVBlobDataInfo& info,
                   uint8_t* record) override;
  // Makes the field NULL (the store keeps the entry).
  void ClearBlob(int32_t fieldNo, uint8_t* record) override;
  // 10134 / 10135 without record manager / record buffer.
  bool InsertRecord(TKRVCursor& cursor) override;
  // Inserts `records` in their order as InsertRecord does each (the
  // cursor's RecordBuffer pointing at each in turn, then back at its own),
  // with the page manager's changes applied once after the last; stops at
  // the first one that cannot be stored. Answers how many were stored.
  size_t InsertRecords(TKRVCursor& cursor, uint8_t* const* records, size_t count);
  bool DeleteRecord(TKRVCursor& cursor) override;
  bool UpdateRecord(TKRVCursor& cursor) override;
  // 10136 / 10137 / 10133 without record manager.
  void SetRecNoNatural(TKRVCursor& cursor, int64_t recNo) override;
  int64_t GetRecNoNatural(TKRVCursor& cursor) override;
  int64_t GetRecordCountNatural(TKRVCursor& cursor) override;

  TKRVTemporaryRecordManager* TemporaryRecordManager() const {
    return static_cast<TKRVTemporaryRecordManager*>(RecordManager.get());
  }
  TKRVTemporaryPageManager* TemporaryPageManager() const { return FPageManager.get(); }
  TKRVStream* BlobStore() const { return FBlobStore.get(); }

 private:
  void Commit(TKRVCursor& cursor);
  // InsertRecord without the commit.
  bool InsertUncommitted(TKRVCursor& cursor);
  void NewBlobStore();
  int64_t EntryOf(const uint8_t* record, int32_t fieldNo) const;
  void SetEntry(uint8_t* record, int32_t fieldNo, int64_t position);
  // Appends an entry; returns its position.
  int64_t AppendEntry(int32_t blockCount, int64_t uncompressedSize, int64_t storedSize, TStream* stored,
                      const uint8_t* data, int32_t seekCode, int32_t writeCode);

  std::unique_ptr<TKRVTemporaryPageManager> FPageManager;
  std::unique_ptr<TKRVStream> FBlobStore;
  int32_t FRecordsPerWriteBuffer;
  int32_t FRecordGrowStep;
};

// The process's temporary database "TEMP".
class TKRVTemporaryDatabaseData : public TKRVDatabaseData {
 public:
  TKRVTemporaryDatabaseData();
  // Deletes every table, whatever cursors are attached.
  ~TKRVTemporaryDatabaseData() override;

  TKRVTableData* CreateTableData(TKRVCursor* cursor) override;
  int32_t GetNextObjectID() override;

 private:
  int32_t FObjectIdCounter = 0;
};
