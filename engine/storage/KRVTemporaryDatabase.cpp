#include "engine/storage/KRVTemporaryDatabase.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/storage/KRVConstraintManager.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVTableBLOBStream.h"

int64_t TKRVTemporaryRecordManager::MemoryBytesBound = int64_t{16} << 20;

namespace {

// The blocks every memory part holds, in bytes (SharedMemoryBytes).
std::atomic<int64_t> gSharedMemoryBytes{0};

// A tenth of the free memory, in units of `unit` bytes.
int64_t MemoryBudget(int64_t unit) { return EngineMemoryManager->GetFreeMemory() / 10 / unit; }

std::unique_ptr<TKRVFileStream> NewTemporaryFile() {
  return TKRVFileStream::CreateTemporary();
}

}  // namespace

// ---------------------------------------------------------------- records

namespace {

uint64_t Word(const uint8_t* at) {
  uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

}  // namespace

int32_t TKRVTemporaryRecordManager::SqueezeRecord(const uint8_t* record, int32_t size, uint8_t* stored) {
  uint8_t* out = stored;
  const auto piece = [&](int32_t from, int32_t to, int32_t zeros) {
    KRVPutU16LE(out, static_cast<uint16_t>(to - from));
    std::memcpy(out + 2, record + from, static_cast<size_t>(to - from));
    out += 2 + (to - from);
    KRVPutU16LE(out, static_cast<uint16_t>(zeros));
    out += 2;
  };
  int32_t literal = 0;  // where the bytes not yet in a piece start
  int32_t at = 0;
  while (at + 16 <= size) {
    if (Word(record + at) != 0 || Word(record + at + 8) != 0) {
      at += 8;
      continue;
    }
    int32_t end = at + 16;
    while (end + 8 <= size && Word(record + end) == 0) end += 8;
    if (size - end < 8) {
      int32_t tail = end;
      while (tail < size && record[tail] == 0) ++tail;
      if (tail == size) end = size;
    }
    piece(literal, at, end - at);
    literal = at = end;
  }
  if (literal < size || out == stored) piece(literal, size, 0);
  return static_cast<int32_t>(out - stored);
}

bool TKRVTemporaryRecordManager::UnsqueezeRecord(const uint8_t* stored, int32_t size, uint8_t* record) {
  // The zeros all at once, then the literal bytes over them: one call for
  // the zeros instead of one a piece.
  if (size <= 0) return false;
  int32_t done = 0;
  for (const uint8_t* at = stored; done < size;) {
    const int32_t literal = KRVGetU16LE(at);
    const int32_t zeros = KRVGetU16LE(at + 2 + literal);
    if (literal > size - done || zeros > size - done - literal || (literal == 0 && zeros == 0)) return false;
    done += literal + zeros;
    at += 4 + literal;
  }
  std::memset(record, 0, static_cast<size_t>(size));
  done = 0;
  for (const uint8_t* at = stored; done < size;) {
    const int32_t literal = KRVGetU16LE(at);
    std::memcpy(record + done, at + 2, static_cast<size_t>(literal));
    done += literal + KRVGetU16LE(at + 2 + literal);
    at += 4 + literal;
  }
  return true;
}

TKRVTemporaryRecordManager::TKRVTemporaryRecordManager(int32_t recordSize, int32_t recordsPerWriteBuffer,
                                                       int32_t growStep, bool disableTempFiles)
    : FRecordSize(recordSize),
      FSqueeze(recordSize >= kSqueezeFromBytes && recordSize <= 0xFFFF),
      FMaxStored(FSqueeze ? recordSize + 4 : recordSize),
      FFirstBlockBytes(0),
      FNextBlockBytes(0),
      FBufferBytes(0),
      FDisableTempFiles(disableTempFiles) {
  if (recordSize <= 0) KRVRaise(gStorageMessages, 10124, {recordSize});
  MemoryRecordSize = recordSize;
  FMemoryLimit = std::max<int64_t>(0, std::min(MemoryBudget(1), MemoryBytesBound));
  FNextBlockBytes = std::clamp<int64_t>(int64_t{std::max(growStep, 1)} * FMaxStored, 4096, kMaxBlockBytes);
  FNextBlockBytes = FFirstBlockBytes = std::max<int64_t>(FNextBlockBytes, FMaxStored);
  FBufferBytes = static_cast<int32_t>(std::min<int64_t>(
      std::max<int64_t>({int64_t{std::max(recordsPerWriteBuffer, 1)} * FMaxStored, int64_t{kFileRunBytes},
                         int64_t{FMaxStored}}),
      TKRVMemoryManager::kMaxBlockSize));
}

TKRVTemporaryRecordManager::~TKRVTemporaryRecordManager() {
  FreeBlocks();
  if (FWriteBuffer) EngineMemoryManager->FreeAndNillMem(FWriteBuffer);
  if (FReadBuffer) EngineMemoryManager->FreeAndNillMem(FReadBuffer);
}

int32_t TKRVTemporaryRecordManager::Store(const uint8_t* record, uint8_t* to) const {
  if (FSqueeze) return SqueezeRecord(record, FRecordSize, to);
  std::memcpy(to, record, static_cast<size_t>(FRecordSize));
  return FRecordSize;
}

void TKRVTemporaryRecordManager::Load(const uint8_t* from, uint8_t* record) const {
  if (!FSqueeze) {
    std::memcpy(record, from, static_cast<size_t>(FRecordSize));
    return;
  }
  if (!UnsqueezeRecord(from, FRecordSize, record)) KRVRaise(gStorageMessages, 10130);
}

uint8_t* TKRVTemporaryRecordManager::NewBlock(int64_t bytes) {
  // Small blocks, and the first block of every result, from the heap: most
  // results are small, and the heap's memory serves one after the other
  // without new faults. A result of a few wide rows (a claim's part or its
  // lines) asks for a first block of 256 KB or more, and a fresh chunk of
  // large pages for it cost the kernel's clearing of 2 MB for every such
  // statement run. The later blocks of a large result come from chunks of
  // large pages, a fault per 2 MB: taken from the heap they would be fresh
  // memory, a fault per 4 KB, at least in the first large result of a
  // process, which the heap then grows for.
  if (bytes < kMinChunkBlockBytes || FBlockBytes == 0) {
    auto* block = static_cast<uint8_t*>(EngineMemoryManager->GetMem(bytes));
    FOwnedBlocks.push_back(block);
    return block;
  }
  if (FChunkLeft < bytes) {
    // A chunk of large pages for the next blocks: a few blocks at a time.
    // Whole large pages with the engine block's header and guard.
    constexpr int64_t kAround = TKRVMemoryManager::kHeaderSize + TKRVMemoryManager::kGuardSize;
    const int64_t chunkBytes =
        (bytes * kBlocksPerChunk + kAround + kMinChunkBytes - 1) / kMinChunkBytes * kMinChunkBytes - kAround;
    FChunks.push_back(static_cast<uint8_t*>(EngineMemoryManager->GetLargeMem(chunkBytes)));
    FChunkUsed = FChunks.back();
    FChunkLeft = chunkBytes;
  }
  uint8_t* block = FChunkUsed;
  FChunkUsed += bytes;
  FChunkLeft -= bytes;
  return block;
}

int64_t TKRVTemporaryRecordManager::SharedMemoryBytes() { return gSharedMemoryBytes.load(std::memory_order_relaxed); }

uint8_t* TKRVTemporaryRecordManager::MemoryRoom(int64_t bytes) {
  if (FMemoryClosed) return nullptr;
  if (!FDisableTempFiles && FMemoryBytes + bytes > FMemoryLimit) return nullptr;
  if (FBlockLeft < bytes) {
    // Blocks grow with the memory part (a few of the first ones suit a
    // small result), up to kMaxBlockBytes; the end of the last one stays
    // unused.
    const int64_t size = std::max(FNextBlockBytes, bytes);
    // Past its own first bytes a table takes a block only while what the
    // other memory parts hold and its own records stay within the bound
    // (see MemoryBytesBound).
    const int64_t others = gSharedMemoryBytes.fetch_add(size, std::memory_order_relaxed) - FBlockBytes;
    if (!FDisableTempFiles && FBlockBytes + size > kOwnMemoryBytes &&
        others + FMemoryBytes + bytes > MemoryBytesBound) {
      gSharedMemoryBytes.fetch_sub(size, std::memory_order_relaxed);
      return nullptr;
    }
    try {
      FBlockUsed = NewBlock(size);
    } catch (...) {
      gSharedMemoryBytes.fetch_sub(size, std::memory_order_relaxed);
      throw;
    }
    FBlockLeft = size;
    FBlockBytes += size;
    FNextBlockBytes = std::min(kMaxBlockBytes, std::max(FNextBlockBytes, FBlockBytes));
  }
  return FBlockUsed;
}

void TKRVTemporaryRecordManager::FreeBlocks() {
  for (uint8_t*& block : FOwnedBlocks) EngineMemoryManager->FreeAndNillMem(block);
  FOwnedBlocks.clear();
  for (uint8_t*& chunk : FChunks) EngineMemoryManager->FreeAndNillMem(chunk);
  FChunks.clear();
  FChunkUsed = nullptr;
  FChunkLeft = 0;
  FBlockUsed = nullptr;
  FBlockLeft = 0;
  std::vector<uint8_t*>().swap(FMemoryRecords);
  // A large result gone: the heap it and the work around it took (a
  // join's hashed rows, a DISTINCT's kept rows) goes back to the system
  // instead of staying with the process while the next result is shown.
  if (FBlockBytes >= kGiveBackBytes) KRVGiveBackFreeMemory();
  gSharedMemoryBytes.fetch_sub(FBlockBytes, std::memory_order_relaxed);
  FBlockBytes = 0;
  FMemoryBytes = 0;
  FNextBlockBytes = FFirstBlockBytes;
}

int64_t TKRVTemporaryRecordManager::RecordNumber(const TKRVRecordID& recordId) {
  return static_cast<int64_t>(static_cast<uint32_t>(recordId.PageNo)) |
         (static_cast<int64_t>(recordId.SlotNo) << 32);
}

TKRVRecordID TKRVTemporaryRecordManager::RecordIDOf(int64_t number) {
  return {static_cast<int32_t>(static_cast<uint32_t>(number & 0xFFFFFFFF)),
          static_cast<uint16_t>((number >> 32) & 0xFFFF)};
}

int64_t TKRVTemporaryRecordManager::RecordFileSize() const { return FRecordFile ? FRecordFile->Size() : 0; }

void TKRVTemporaryRecordManager::EmptyTable(int32_t) {
  RecordCount = 0;
  ChangeCount = 0;
  FRecordsInWriteBuffer = 0;
  FreeBlocks();
  FMemoryClosed = false;
  std::vector<int64_t>().swap(FFileOffsets);
  FFileBytes = FFileWritten = 0;
  FReadFirst = FReadCount = FReadFrom = 0;
  FRecordFile.reset();
}

void TKRVTemporaryRecordManager::FlushWriteBuffer() {
  if (FRecordsInWriteBuffer == 0) return;
  SeekStreamChecked(*FRecordFile, 10128, FFileWritten);
  const auto bytes = static_cast<int32_t>(FFileBytes - FFileWritten);
  if (FRecordFile->Write(FWriteBuffer, bytes) != bytes) KRVRaise(gStorageMessages, 10125);
  FFileWritten = FFileBytes;
  FRecordsInWriteBuffer = 0;
}

bool TKRVTemporaryRecordManager::InsertRecord(int32_t, const uint8_t* record, TKRVRecordID& recordId) {
  const int64_t n = RecordCount;
  if (n >= (int64_t{1} << 48) - 1) return false;
  try {
    if (uint8_t* to = MemoryRoom(FMaxStored)) {
      const int32_t length = Store(record, to);
      FMemoryRecords.push_back(to);
      FBlockUsed += length;
      FBlockLeft -= length;
      FMemoryBytes += length;
    } else {
      FMemoryClosed = true;
      if (!FRecordFile) FRecordFile = NewTemporaryFile();
      if (!FWriteBuffer) FWriteBuffer = static_cast<uint8_t*>(EngineMemoryManager->GetMem(FBufferBytes));
      if (FFileBytes - FFileWritten + FMaxStored > FBufferBytes) FlushWriteBuffer();
      FFileOffsets.push_back(FFileBytes);
      try {
        FFileBytes += Store(record, FWriteBuffer + (FFileBytes - FFileWritten));
      } catch (...) {
        FFileOffsets.pop_back();
        throw;
      }
      ++FRecordsInWriteBuffer;
    }
  } catch (const EKRVException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  recordId = RecordIDOf(n);
  ++RecordCount;
  ++ChangeCount;
  return true;
}

bool TKRVTemporaryRecordManager::UpdateRecord(int32_t, const uint8_t*, const TKRVRecordID&) { return false; }

bool TKRVTemporaryRecordManager::DeleteRecord(int32_t, const TKRVRecordID&) { return false; }

void TKRVTemporaryRecordManager::ReadRecord(int64_t n, uint8_t* record) {
  const auto inMemory = static_cast<int64_t>(FMemoryRecords.size());
  if (n >= 0 && n < inMemory) {
    Load(FMemoryRecords[static_cast<size_t>(n)], record);
    return;
  }
  if (n < 0 || n >= RecordCount || !FRecordFile) KRVRaise(gStorageMessages, 10127);
  const int64_t at = n - inMemory;
  if (at < FReadFirst || at >= FReadFirst + FReadCount) {
    FlushWriteBuffer();
    const auto& offsets = FFileOffsets;
    const auto inFile = static_cast<int64_t>(offsets.size());
    const auto endOf = [&](int64_t i) { return i + 1 < inFile ? offsets[static_cast<size_t>(i + 1)] : FFileBytes; };
    // A run ahead of the record, or behind it when the walk goes back: as
    // many whole records as the buffer holds.
    int64_t first = at, last = at;  // the run's first and last record
    if (at < FReadFirst && FReadCount > 0) {
      const int64_t end = endOf(at);
      first = std::lower_bound(offsets.begin(), offsets.begin() + at, end - FBufferBytes) - offsets.begin();
    } else {
      const int64_t from = offsets[static_cast<size_t>(at)];
      last = (std::upper_bound(offsets.begin() + at, offsets.end(), from + FBufferBytes) - offsets.begin()) - 1;
      while (last > at && endOf(last) - from > FBufferBytes) --last;
    }
    if (!FReadBuffer) FReadBuffer = static_cast<uint8_t*>(EngineMemoryManager->GetMem(FBufferBytes));
    FReadCount = 0;
    const int64_t from = offsets[static_cast<size_t>(first)];
    SeekStreamChecked(*FRecordFile, 10129, from);
    ReadStreamChecked(FReadBuffer, static_cast<int32_t>(endOf(last) - from), *FRecordFile, 10130);
    FReadFirst = first;
    FReadCount = last - first + 1;
    FReadFrom = from;
  }
  Load(FReadBuffer + (FFileOffsets[static_cast<size_t>(at)] - FReadFrom), record);
}

void TKRVTemporaryRecordManager::GetRecord(int32_t, TKRVGetRecordRequest& request) {
  if (RecordCount == 0) {
    request.Result = kKRVGetRecordEOF;
    return;
  }
  int64_t n = RecordNumber(request.RecordID);
  if (request.BeforeFirst) {
    if (request.Mode != grmNext) {
      request.Result = request.Mode == grmPrior ? kKRVGetRecordBOF : kKRVGetRecordNotFound;
      return;
    }
    n = 0;
  } else if (request.AfterLast) {
    if (request.Mode != grmPrior) {
      request.Result = request.Mode == grmNext ? kKRVGetRecordEOF : kKRVGetRecordNotFound;
      return;
    }
    n = RecordCount - 1;
  } else if (request.Mode == grmCurrent) {
    if (n >= RecordCount) {
      request.Result = kKRVGetRecordNotFound;
      return;
    }
  } else if (request.Mode == grmNext) {
    if (n >= RecordCount - 1) {
      request.Result = kKRVGetRecordEOF;
      return;
    }
    ++n;
  } else {
    if (n < 1) {
      request.Result = kKRVGetRecordBOF;
      return;
    }
    --n;
  }
  if (request.RecordBuffer) ReadRecord(n, request.RecordBuffer);
  request.RecordID = RecordIDOf(n);
  request.BeforeFirst = false;
  request.AfterLast = false;
  request.Result = kKRVGetRecordFound;
}

int32_t TKRVTemporaryRecordManager::CompareRecordIDs(const TKRVRecordID& first, const TKRVRecordID& second) {
  const int64_t a = RecordNumber(first);
  const int64_t b = RecordNumber(second);
  return a < b ? -1 : a > b ? 1 : 0;
}

int64_t TKRVTemporaryRecordManager::EstimateRecNo(int32_t, const TKRVRecordID& recordId) {
  const int64_t n = RecordNumber(recordId);
  return n < RecordCount ? n + 1 : -1;
}

// ---------------------------------------------------------------- pages

TKRVTemporaryPageManager::TKRVTemporaryPageManager(bool disableTempFiles)
    : TKRVPageManager(kPageSize, 0),
      FMemoryPageLimit(std::max<int64_t>(0, MemoryBudget(kPageSize))),
      FMemoryPages(std::make_unique<TKRVMemoryPageManager>()),
      FDisableTempFiles(disableTempFiles) {}

TKRVTemporaryPageManager::~TKRVTemporaryPageManager() {
  // Cached pages below the limit borrow the memory pages' buffers.
  FreeAll();
}

int64_t TKRVTemporaryPageManager::PageFileSize() const { return FPageFile ? FPageFile->Size() : 0; }

void TKRVTemporaryPageManager::EnsurePageFile() {
  if (!FPageFile) FPageFile = NewTemporaryFile();
}

void TKRVTemporaryPageManager::SetCapacity(int32_t capacity) {
  if (capacity <= FCapacity) return;
  FAllocated.SetSize(capacity);
  FCapacity = capacity;
}

void TKRVTemporaryPageManager::AllocatePageNo(TKRVPage* page) {
  if (!FDisableTempFiles && FCapacity >= FMemoryPageLimit) {
    if (FCapacity == INT32_MAX) {
      page->SetPageNo(-1);
      return;
    }
    EnsurePageFile();
    const int32_t a = FCapacity;
    SetCapacity(FCapacity + 1);
    ++FTotalPageCount;
    FAllocated.SetBit(a, true);
    const int64_t needed = int64_t{kPageSize} * FCapacity;
    if (FPageFile->Size() < needed) FPageFile->SetSize(needed * 3 / 2);
    page->SetPageNo(a);
    if (!page->GetBuffer() || !page->OwnsBuffer()) page->AllocBuffer();
    return;
  }
  FMemoryPages->AllocatePageNo(page);
  const int32_t n = page->PageNo();
  SetCapacity(n + 1);
  FAllocated.SetBit(n, true);
  ++FTotalPageCount;
}

void TKRVTemporaryPageManager::FreePageNo(int32_t pageNo) {
  if (pageNo < 0 || pageNo >= FCapacity || !FAllocated.GetBit(pageNo)) return;
  --FTotalPageCount;
  FAllocated.SetBit(pageNo, false);
  if (InMemory(pageNo)) FMemoryPages->FreePageNo(pageNo);
}

bool TKRVTemporaryPageManager::ReadPage(TKRVPage* page) {
  const int32_t n = page->PageNo();
  if (n < 0 || n >= FCapacity || !FAllocated.GetBit(n)) KRVRaise(gStorageMessages, 10396);
  if (InMemory(n)) return FMemoryPages->ReadPage(page);
  if (!page->GetBuffer() || !page->OwnsBuffer()) page->AllocBuffer();
  if (!FPageFile) KRVRaise(gStorageMessages, 30482);
  if (FPageFile->Seek(int64_t{kPageSize} * n, TSeekOrigin::soBeginning) != int64_t{kPageSize} * n) return false;
  return FPageFile->Read(page->GetBuffer(), kPageSize) == kPageSize;
}

void TKRVTemporaryPageManager::WritePage(TKRVPage* page) {
  const int32_t n = page->PageNo();
  if (n < 0 || n >= FCapacity || !FAllocated.GetBit(n)) KRVRaise(gStorageMessages, 10397);
  if (InMemory(n)) {
    FMemoryPages->WritePage(page);
    return;
  }
  EnsurePageFile();
  if (FPageFile->Seek(int64_t{kPageSize} * n, TSeekOrigin::soBeginning) != int64_t{kPageSize} * n ||
      FPageFile->Write(page->GetBuffer(), kPageSize) != kPageSize)
    KRVRaise(gStorageMessages, 10437);
}

// ---------------------------------------------------------------- table

TKRVTemporaryTableData::TKRVTemporaryTableData(TKRVDatabaseData* databaseData, int32_t recordsPerWriteBuffer,
                                               int32_t recordGrowStep)
    : TKRVTableData(databaseData), FRecordsPerWriteBuffer(recordsPerWriteBuffer), FRecordGrowStep(recordGrowStep) {}

TKRVTemporaryTableData::~TKRVTemporaryTableData() {
  try {
    EmptyTable(nullptr);
    DeleteAllIndexes(nullptr);
    if (FPageManager) FPageManager->ApplyChanges(kKRVSystemSessionID);
  } catch (...) {
    // The table goes anyway; its files go with their streams.
  }
  FBlobStore.reset();
  IndexManager.reset();
  RecordManager.reset();
  PageManager = nullptr;
  FPageManager.reset();
}

void TKRVTemporaryTableData::Commit(TKRVCursor& cursor) {
  if (!FPageManager || (cursor.Session && cursor.Session->InTransaction)) return;
  // A table that never took a page (no index: a statement's result) has no
  // change of its pages to apply, after any number of records.
  if (FPageManager->PageNumberCapacity() == 0) return;
  FPageManager->ApplyChanges(cursor.Session ? cursor.Session->SessionID : kKRVSystemSessionID);
}

void TKRVTemporaryTableData::NewBlobStore() {
  if (DisableTempFiles)
    FBlobStore = std::make_unique<TKRVMemoryStream>(nullptr, 1048576);
  else
    FBlobStore = std::make_unique<TKRVTemporaryStream>(false);
}

void TKRVTemporaryTableData::CreateRecordManager() {
  RecordManager.reset();
  RecordManager = std::make_unique<TKRVTemporaryRecordManager>(GetRecordBufferSize(), FRecordsPerWriteBuffer,
                                                               FRecordGrowStep, DisableTempFiles != 0);
}

void TKRVTemporaryTableData::SetFieldDefs(TKRVFieldDefs& defs) {
  FieldManager = std::make_unique<TKRVBaseFieldManager>(this);
  TKRVTableData::SetFieldDefs(defs);
}

void TKRVTemporaryTableData::SetIndexDefs(TKRVIndexDefs& defs) {
  IndexManager = std::make_unique<TKRVBaseIndexManager>(this, FPageManager.get());
  TKRVTableData::SetIndexDefs(defs);
}

void TKRVTemporaryTableData::SetConstraintDefs(TKRVConstraintDefs& defs) {
  ConstraintManager = std::make_unique<TKRVBaseConstraintManager>(this);
  TKRVTableData::SetConstraintDefs(defs);
}

void TKRVTemporaryTableData::CreateTable(TKRVCursor* cursor, TKRVFieldDefs& fieldDefs, TKRVIndexDefs& indexDefs,
                                         TKRVConstraintDefs& constraintDefs) {
  if (fieldDefs.GetCount() == 0) KRVRaise(gStorageMessages, 10132);
  if (cursor) {
    TableName = cursor->TableName;
    DisableTempFiles = cursor->DisableTempFiles;
  }
  // The old index manager refers to the old page manager: it goes first.
  IndexManager.reset();
  PageManager = nullptr;
  FPageManager = std::make_unique<TKRVTemporaryPageManager>(DisableTempFiles != 0);
  PageManager = FPageManager.get();
  SetFieldDefs(fieldDefs);
  SetIndexDefs(indexDefs);
  SetConstraintDefs(constraintDefs);
  CreateRecordManager();
  if (cursor) PrepareCursor(*cursor);
  if (FieldManager->HasBlobFields()) NewBlobStore();
  IndexManager->BuildAllIndexes(cursor);
  if (cursor)
    Commit(*cursor);
  else
    FPageManager->ApplyChanges(kKRVSystemSessionID);
}

void TKRVTemporaryTableData::DeleteTable(TKRVCursor* cursor, bool ignoreOpenCursors) {
  TKRVTableData::DeleteTable(cursor, ignoreOpenCursors);
  if (!ignoreOpenCursors || Cursors.empty()) delete this;
}

void TKRVTemporaryTableData::EmptyTable(TKRVCursor*) {
  // A table that stays in use after being emptied keeps a store to write
  // to; the old entries go with the old one.
  const bool hadStore = FBlobStore != nullptr;
  FBlobStore.reset();
  TKRVTableData::EmptyTable(nullptr);
  if (RecordManager) RecordManager->EmptyTable(kKRVSystemSessionID);
  if (FPageManager) FPageManager->ApplyChanges(kKRVSystemSessionID);
  if (hadStore) NewBlobStore();
}

void TKRVTemporaryTableData::OpenTable(TKRVCursor* cursor) {
  if (cursor) TableName = cursor->TableName;
  TKRVTableData::OpenTable(cursor);
}

void TKRVTemporaryTableData::AddIndex(TKRVIndexDef& indexDef, TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  TKRVTableData::AddIndex(indexDef, cursor);
  Commit(cursor);
}

void TKRVTemporaryTableData::DeleteIndex(int32_t indexId, TKRVCursor* cursor) {
  TKRVTableDataLock lock(*this);
  TKRVTableData::DeleteIndex(indexId, cursor);
  if (cursor)
    Commit(*cursor);
  else if (FPageManager)
    FPageManager->ApplyChanges(kKRVSystemSessionID);
}

int64_t TKRVTemporaryTableData::GetRowNumberLimit(int32_t) { return RecordManager ? RecordManager->RecordCount : 0; }

int64_t TKRVTemporaryTableData::RecordIDToRowNumber(const TKRVRecordID& recordId) {
  return TKRVTemporaryRecordManager::RecordNumber(recordId);
}

void TKRVTemporaryTableData::RowNumberToRecordID(TKRVRecordID& recordId, int64_t rowNumber) {
  recordId = TKRVTemporaryRecordManager::RecordIDOf(rowNumber);
}

// ---- BLOBs ----

int64_t TKRVTemporaryTableData::EntryOf(const uint8_t* record, int32_t fieldNo) const {
  return static_cast<int64_t>(KRVGetU64LE(record + FieldManager->FieldDefs.GetFieldDef(fieldNo)->Offset));
}

void TKRVTemporaryTableData::SetEntry(uint8_t* record, int32_t fieldNo, int64_t position) {
  KRVPutU64LE(record + FieldManager->FieldDefs.GetFieldDef(fieldNo)->Offset, static_cast<uint64_t>(position));
  SetBitValue(position < 0, fieldNo, record);
}

int64_t TKRVTemporaryTableData::AppendEntry(int32_t blockCount, int64_t uncompressedSize, int64_t storedSize,
                                            TStream* stored, const uint8_t* data, int32_t seekCode,
                                            int32_t writeCode) {
  TStream& store = *FBlobStore;
  const int64_t position = store.Size();
  SeekStreamChecked(store, seekCode, position);
  uint8_t header[kKRVTemporaryBlobHeaderSize];
  KRVPutI32LE(header, blockCount);
  KRVPutU64LE(header + 4, static_cast<uint64_t>(uncompressedSize));
  KRVPutU64LE(header + 12, static_cast<uint64_t>(storedSize));
  WriteStreamChecked(header, kKRVTemporaryBlobHeaderSize, store, writeCode);
  std::vector<uint8_t> piece;
  if (stored) {
    stored->SetPosition(0);
    piece.resize(static_cast<size_t>(std::min<int64_t>(storedSize, 1 << 20)));
  }
  for (int64_t done = 0; done < storedSize;) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(storedSize - done, 1 << 20));
    const uint8_t* from = data + done;
    if (stored) {
      ReadStreamChecked(piece.data(), n, *stored, writeCode);
      from = piece.data();
    }
    WriteStreamChecked(from, n, store, writeCode);
    done += n;
  }
  return position;
}

void TKRVTemporaryTableData::ReadBlob(uint8_t* record, int32_t fieldNo, TKRVStream& blobStream) {
  if (!FBlobStore) KRVRaise(gStorageMessages, 10144);
  if (!blobStream.Modified) return;
  TKRVTableBLOBStream* blob = AsTableBLOBStream(blobStream);
  if (!blob) KRVRaise(gStorageMessages, 10436);
  if (blob->Size() == 0) {
    SetEntry(record, fieldNo, -1);
    return;
  }
  TKRVStream& base = blob->BaseStream();
  const int64_t position =
      AppendEntry(static_cast<int32_t>(blob->Descriptor().BlockCount), blob->Descriptor().UncompressedSize,
                  base.Size(), &base, nullptr, 10422, 10145);
  SetEntry(record, fieldNo, position);
}

TKRVStream* TKRVTemporaryTableData::OpenBlobStream(TKRVCursor& cursor, bool isInsert, uint8_t openMode,
                                                   int32_t fieldNo) {
  if (!FBlobStore) KRVRaise(gStorageMessages, 10140);
  const TKRVFieldDef* def = FieldManager->FieldDefs.GetFieldDef(fieldNo);
  auto base = std::make_unique<TKRVTemporaryStream>(DisableTempFiles != 0);
  TKRVBLOBDescriptor descriptor;
  descriptor.BlockSize = def->BlobBlockSize;
  descriptor.CompressionAlgorithm = def->BlobCompressionAlgorithm;
  descriptor.CompressionLevel = def->BlobCompressionMode;
  const uint8_t* record = cursor.RecordBuffer;
  const bool newBlob = isInsert || openMode == 0 || !record || IsBitSet(fieldNo, record);
  if (!newBlob) {
    const int64_t position = EntryOf(record, fieldNo);
    SeekStreamChecked(*FBlobStore, 10141, position);
    uint8_t header[kKRVTemporaryBlobHeaderSize];
    ReadStreamChecked(header, kKRVTemporaryBlobHeaderSize, *FBlobStore, 10142);
    const int64_t stored = static_cast<int64_t>(KRVGetU64LE(header + 12));
    if (stored < 0 || stored > FBlobStore->Size() - position - kKRVTemporaryBlobHeaderSize)
      KRVRaise(gStorageMessages, 10142, {position, FBlobStore->Size(), kKRVTemporaryBlobHeaderSize, 0});
    base->LoadFromStreamPart(*FBlobStore, stored, position + kKRVTemporaryBlobHeaderSize);
    descriptor.BlockCount = KRVGetI32LE(header);
    descriptor.UncompressedSize = static_cast<int64_t>(KRVGetU64LE(header + 4));
  }
  return new TKRVTableBLOBStream(std::move(base), newBlob, descriptor, fieldNo, openMode, &cursor);
}

void TKRVTemporaryTableData::GetBlobData(TKRVCursor&, int32_t fieldNo, uint8_t*& data, TKRVBlobDataInfo& info,
                                         uint8_t* record) {
  data = nullptr;
  info = {};
  if (IsBitSet(fieldNo, record)) return;
  if (!FBlobStore) KRVRaise(gStorageMessages, 10144);
  const int64_t saved = FBlobStore->Position();
  const int64_t position = EntryOf(record, fieldNo);
  SeekStreamChecked(*FBlobStore, 10509, position);
  uint8_t header[kKRVTemporaryBlobHeaderSize];
  ReadStreamChecked(header, kKRVTemporaryBlobHeaderSize, *FBlobStore, 10510);
  TKRVBlobDataInfo read;
  read.BlockCount = KRVGetI32LE(header);
  read.UncompressedSize = static_cast<int64_t>(KRVGetU64LE(header + 4));
  read.StoredSize = static_cast<int64_t>(KRVGetU64LE(header + 12));
  if (read.StoredSize < 0 || read.StoredSize > FBlobStore->Size() - position - kKRVTemporaryBlobHeaderSize ||
      read.StoredSize > INT32_MAX)
    KRVRaise(gStorageMessages, 10510, {position, FBlobStore->Size(), kKRVTemporaryBlobHeaderSize, 0});
  if (read.StoredSize > 0) {
    TKRVMemBlock block(read.StoredSize);
    ReadStreamChecked(block.Data(), static_cast<int32_t>(read.StoredSize), *FBlobStore, 10510);
    data = block.Detach();
  }
  info = read;
  FBlobStore->SetPosition(saved);
}

void TKRVTemporaryTableData::SetBlobData(TKRVCursor&, int32_t fieldNo, const uint8_t* data,
                                         const TKRVBlobDataInfo& info, uint8_t* record) {
  if (!FBlobStore) KRVRaise(gStorageMessages, 10506);
  if (info.UncompressedSize == 0) {
    SetEntry(record, fieldNo, -1);
    return;
  }
  const int64_t position =
      AppendEntry(info.BlockCount, info.UncompressedSize, info.StoredSize, nullptr, data, 10507, 10508);
  SetEntry(record, fieldNo, position);
}

void TKRVTemporaryTableData::ClearBlob(int32_t fieldNo, uint8_t* record) { SetBitValue(true, fieldNo, record); }

// ---- records ----

bool TKRVTemporaryTableData::InsertRecord(TKRVCursor& cursor) {
  if (!InsertUncommitted(cursor)) return false;
  Commit(cursor);
  return true;
}

size_t TKRVTemporaryTableData::InsertRecords(TKRVCursor& cursor, uint8_t* const* records, size_t count) {
  uint8_t* const own = cursor.RecordBuffer;
  const int32_t ahead = RecordManager ? std::min(RecordManager->MemoryRecordSize, 512) : 0;
  size_t stored = 0;
  try {
    for (; stored < count; ++stored) {
      // The records may lie anywhere: the one a few inserts ahead is asked
      // of memory while this one is copied.
      if (stored + 4 < count)
        for (int32_t b = 0; b < ahead; b += 64) __builtin_prefetch(records[stored + 4] + b);
      cursor.RecordBuffer = records[stored];
      if (!InsertUncommitted(cursor)) break;
    }
  } catch (...) {
    cursor.RecordBuffer = own;
    Commit(cursor);
    throw;
  }
  cursor.RecordBuffer = own;
  Commit(cursor);
  return stored;
}

bool TKRVTemporaryTableData::InsertUncommitted(TKRVCursor& cursor) {
  if (!RecordManager) KRVRaise(gStorageMessages, 10134);
  if (!cursor.RecordBuffer) KRVRaise(gStorageMessages, 10135);
  TKRVRecordID id;
  bool stored = false;
  try {
    stored = RecordManager->InsertRecord(0, cursor.RecordBuffer, id);
  } catch (...) {
    stored = false;
  }
  if (!stored) return false;
  cursor.RecordID = id;
  cursor.SetBufferRecordID(cursor.RecordBuffer, id);
  KRVUpdateBitmapForRecord(*this, cursor);
  IndexManager->InsertRecordKeys(cursor);
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
  return true;
}

bool TKRVTemporaryTableData::DeleteRecord(TKRVCursor&) { return false; }

bool TKRVTemporaryTableData::UpdateRecord(TKRVCursor&) { return false; }

void TKRVTemporaryTableData::SetRecNoNatural(TKRVCursor& cursor, int64_t recNo) {
  if (!RecordManager) KRVRaise(gStorageMessages, 10136);
  cursor.RecordID = TKRVTemporaryRecordManager::RecordIDOf(recNo < 2 ? 0 : recNo - 1);
}

int64_t TKRVTemporaryTableData::GetRecNoNatural(TKRVCursor& cursor) {
  if (!RecordManager) KRVRaise(gStorageMessages, 10137);
  return TKRVTemporaryRecordManager::RecordNumber(cursor.RecordID) + 1;
}

int64_t TKRVTemporaryTableData::GetRecordCountNatural(TKRVCursor&) {
  if (!RecordManager) KRVRaise(gStorageMessages, 10133);
  return RecordManager->RecordCount;
}

// ---------------------------------------------------------------- database

TKRVTemporaryDatabaseData::TKRVTemporaryDatabaseData() { DatabaseName = "TEMP"; }

TKRVTemporaryDatabaseData::~TKRVTemporaryDatabaseData() {
  while (TableDataCount() > 0) {
    TKRVTableData* table = TableData(0);
    if (!table) break;  // cannot happen: the list holds only tables
    // The database goes: cursors still attached do not keep a table.
    table->Cursors.clear();
    table->DeleteTable(nullptr, false);
  }
}

TKRVTableData* TKRVTemporaryDatabaseData::CreateTableData(TKRVCursor* cursor) {
  auto* table = new TKRVTemporaryTableData(this, 10, 1000);
  if (cursor) table->TableName = cursor->TableName;
  AddTableData(table);
  return table;
}

int32_t TKRVTemporaryDatabaseData::GetNextObjectID() {
  Lock();
  const int32_t id = ++FObjectIdCounter;
  Unlock();
  return id;
}
