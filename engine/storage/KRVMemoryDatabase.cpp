#include "engine/storage/KRVMemoryDatabase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVModules.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/storage/KRVConstraintManager.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVRecordBitmap.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVStoredRecordOffer.h"
#include "engine/storage/KRVTableBLOBStream.h"

namespace {

int32_t PopCount8(uint32_t b) {
  int32_t n = 0;
  for (; b; b &= b - 1) ++n;
  return n;
}

}  // namespace

// ---------------------------------------------------------------- records

TKRVMemoryRecordManager::TKRVMemoryRecordManager(int32_t recordSize, int32_t growStep)
    : FRecordSize(recordSize), FGrowStep(growStep > 0 ? growStep : 1) {
  if (recordSize == 0 && !DesignTimeMode) KRVRaise(gStorageMessages, 10011, {recordSize});
  MemoryRecordSize = recordSize;
  // About 64 KB a chunk (one row at least), a power of two rows.
  while (FChunkShift < 16 && (int64_t{2} << FChunkShift) * std::max(recordSize, 1) <= 65536) ++FChunkShift;
  for (int32_t b = 0; b < 256; ++b) FClearBitCounts[b] = static_cast<uint8_t>(8 - PopCount8(static_cast<uint32_t>(b)));
}

TKRVMemoryRecordManager::~TKRVMemoryRecordManager() { FreeBlocks(); }

void TKRVMemoryRecordManager::FreeRowChunks(size_t keep) {
  while (FRowChunks.size() > keep) {
    EngineMemoryManager->FreeAndNillMem(FRowChunks.back());
    FRowChunks.pop_back();
  }
}

void TKRVMemoryRecordManager::FreeBlocks() {
  FreeRowChunks(0);
  if (FDeletedBits) EngineMemoryManager->FreeAndNillMem(FDeletedBits);
}

void TKRVMemoryRecordManager::EmptyTable(int32_t) {
  FreeBlocks();
  RecordCount = 0;
  ChangeCount = 0;
  FCapacity = 0;
  FLowestRow = 0;
  FHighestRow = 0;
}

bool TKRVMemoryRecordManager::IsRowDeleted(int32_t row) const {
  if (row < 0 || row >= FCapacity) return true;
  return (FDeletedBits[row >> 3] >> (row & 7)) & 1;
}

void TKRVMemoryRecordManager::SetDeleted(int32_t row, bool deleted) {
  uint8_t mask = static_cast<uint8_t>(1u << (row & 7));
  if (deleted)
    FDeletedBits[row >> 3] |= mask;
  else
    FDeletedBits[row >> 3] &= static_cast<uint8_t>(~mask);
}

const uint8_t* TKRVMemoryRecordManager::RowData(int32_t row) const {
  if (RecordCount == 0 || IsRowDeleted(row)) return nullptr;
  return RowAt(row);
}

bool TKRVMemoryRecordManager::Grow() {
  // At least the grow step, and half the rows held so far: a fixed step
  // would copy the whole array again every step rows.
  const int64_t step = std::max<int64_t>(FGrowStep, FCapacity / 2);
  if (FCapacity + step > INT32_MAX) return false;
  const int32_t capacity = static_cast<int32_t>(FCapacity + step);
  const int64_t chunkBytes = (int64_t{1} << FChunkShift) * FRecordSize;
  const int64_t oldBitBytes = (static_cast<int64_t>(FCapacity) + 7) / 8;
  const int64_t bitBytes = (static_cast<int64_t>(capacity) + 7) / 8;
  if (chunkBytes > TKRVMemoryManager::kMaxBlockSize || bitBytes > TKRVMemoryManager::kMaxBlockSize) return false;
  const size_t chunksBefore = FRowChunks.size();
  const size_t chunksNeeded = (static_cast<size_t>(capacity) + (size_t{1} << FChunkShift) - 1) >> FChunkShift;
  try {
    while (FRowChunks.size() < chunksNeeded) {
      FRowChunks.push_back(nullptr);
      FRowChunks.back() = static_cast<uint8_t*>(EngineMemoryManager->GetMem(chunkBytes));
    }
    if (FDeletedBits)
      EngineMemoryManager->ReallocMem(FDeletedBits, false, bitBytes);
    else
      FDeletedBits = static_cast<uint8_t*>(EngineMemoryManager->GetMem(bitBytes));
  } catch (...) {
    if (!FRowChunks.empty() && FRowChunks.back() == nullptr) FRowChunks.pop_back();
    FreeRowChunks(chunksBefore);
    return false;
  }
  // New rows read as deleted until written: the bits then say exactly which
  // rows hold records, whatever lies above the highest row.
  if (FCapacity % 8) FDeletedBits[FCapacity >> 3] |= static_cast<uint8_t>(0xFFu << (FCapacity & 7));
  std::memset(FDeletedBits + oldBitBytes, 0xFF, static_cast<size_t>(bitBytes - oldBitBytes));
  FCapacity = capacity;
  return true;
}

bool TKRVMemoryRecordManager::InsertRecord(int32_t, const uint8_t* record, TKRVRecordID& recordId) {
  if (RecordCount > 0 && FHighestRow == INT32_MAX) return false;
  const int32_t row = RecordCount > 0 ? FHighestRow + 1 : 0;
  if (row >= FCapacity && !Grow()) return false;
  std::memcpy(RowAt(row), record, static_cast<size_t>(FRecordSize));
  SetDeleted(row, false);
  if (RecordCount == 0) {
    // The lowest row only ever falls: after the table was emptied by deletes
    // it stays where it was (0 for a table refilled from row 0).
    if (row < FLowestRow) FLowestRow = row;
    FHighestRow = row;
  } else {
    if (row < FLowestRow) FLowestRow = row;
    if (row > FHighestRow) FHighestRow = row;
  }
  ++RecordCount;
  ++ChangeCount;
  recordId = {row, 0};
  return true;
}

bool TKRVMemoryRecordManager::UpdateRecord(int32_t, const uint8_t* record, const TKRVRecordID& recordId) {
  const int32_t row = recordId.PageNo;
  if (RecordCount == 0 || row < FLowestRow || row > FHighestRow) return false;
  // A deleted row is refused: writing it would answer success for a record
  // that no longer exists.
  if (IsRowDeleted(row)) return false;
  std::memcpy(RowAt(row), record, static_cast<size_t>(FRecordSize));
  ++ChangeCount;
  return true;
}

int32_t TKRVMemoryRecordManager::NextLiveRow(int32_t row) const {
  if (row < FLowestRow) row = FLowestRow;
  while (row <= FHighestRow) {
    const uint8_t bits = FDeletedBits[row >> 3];
    if (bits == 0xFF && (row & 7) == 0) {
      row += 8;
      continue;
    }
    if (!((bits >> (row & 7)) & 1)) return row;
    ++row;
  }
  return -1;
}

int32_t TKRVMemoryRecordManager::PriorLiveRow(int32_t row) const {
  if (row > FHighestRow) row = FHighestRow;
  while (row >= FLowestRow && row >= 0) {
    const uint8_t bits = FDeletedBits[row >> 3];
    if (bits == 0xFF && (row & 7) == 7) {
      row -= 8;
      continue;
    }
    if (!((bits >> (row & 7)) & 1)) return row;
    --row;
  }
  return -1;
}

bool TKRVMemoryRecordManager::DeleteRecord(int32_t, const TKRVRecordID& recordId) {
  const int32_t row = recordId.PageNo;
  if (RecordCount == 0 || row < FLowestRow || row > FHighestRow || IsRowDeleted(row)) return false;
  SetDeleted(row, true);
  --RecordCount;
  if (RecordCount > 0) {
    if (row == FLowestRow) FLowestRow = NextLiveRow(row + 1);
    if (row == FHighestRow) FHighestRow = PriorLiveRow(row - 1);
  } else {
    FLowestRow = 0;
    FHighestRow = 0;
  }
  FNoDeletions = false;
  ++ChangeCount;
  return true;
}

void TKRVMemoryRecordManager::GetRecord(int32_t, TKRVGetRecordRequest& request) {
  if (RecordCount == 0) {
    request.Result = kKRVGetRecordEOF;
    return;
  }
  int32_t row = -1;
  const int32_t r = request.RecordID.PageNo;
  if (request.BeforeFirst) {
    if (request.Mode == grmPrior) {
      request.Result = kKRVGetRecordBOF;
      return;
    }
    if (request.Mode == grmCurrent) {
      request.Result = kKRVGetRecordNotFound;
      return;
    }
    row = FLowestRow;
  } else if (request.AfterLast) {
    if (request.Mode == grmNext) {
      request.Result = kKRVGetRecordEOF;
      return;
    }
    if (request.Mode == grmCurrent) {
      request.Result = kKRVGetRecordNotFound;
      return;
    }
    row = FHighestRow;
  } else if (request.Mode == grmCurrent) {
    if (r < FLowestRow || r > FHighestRow || IsRowDeleted(r)) {
      request.Result = kKRVGetRecordNotFound;
      return;
    }
    row = r;
  } else if (request.Mode == grmNext) {
    row = r >= FHighestRow ? -1 : NextLiveRow(r + 1);
    if (row < 0) {
      request.Result = kKRVGetRecordEOF;
      return;
    }
  } else {
    row = r < 1 ? -1 : PriorLiveRow(r - 1);
    if (row < 0) {
      request.Result = kKRVGetRecordBOF;
      return;
    }
  }
  if (request.RecordBuffer) {
    if (FRowChunks.empty() || row >= FCapacity) KRVRaise(gStorageMessages, 10019);
    std::memcpy(request.RecordBuffer, RowAt(row), static_cast<size_t>(FRecordSize));
  }
  request.RecordID = {row, 0};
  request.BeforeFirst = false;
  request.AfterLast = false;
  request.Result = kKRVGetRecordFound;
}

int32_t TKRVMemoryRecordManager::CompareRecordIDs(const TKRVRecordID& first, const TKRVRecordID& second) {
  return first.PageNo < second.PageNo ? -1 : first.PageNo > second.PageNo ? 1 : 0;
}

int64_t TKRVMemoryRecordManager::EstimateRecNo(int32_t, const TKRVRecordID& recordId) {
  const int32_t row = recordId.PageNo;
  if (RecordCount == 0 || row < FLowestRow || row > FHighestRow) return -1;
  if (RecordCount == 1) return 1;
  if (FNoDeletions) return static_cast<int64_t>(row) + 1;
  // The rows between the lowest and the highest are taken as evenly filled.
  const double span = static_cast<double>(FHighestRow) - FLowestRow;
  const double at = static_cast<double>(row - FLowestRow) / span;
  int64_t n = std::llround(1.0 + at * static_cast<double>(RecordCount - 1));
  if (n < 1) n = 1;
  if (n > RecordCount) n = RecordCount;
  return n;
}

int32_t TKRVMemoryRecordManager::RecNoToRow(int64_t n) const {
  if (n < 0 || n > RecordCount) return -1;
  if (n == RecordCount) return RecordCount == 0 ? 0 : FHighestRow + 1;
  if (FNoDeletions) return static_cast<int32_t>(n);
  // Whole bytes first by their clear-bit counts, then bit by bit.
  int64_t seen = 0;
  const int32_t lastByte = FHighestRow >> 3;
  int32_t byte = 0;
  for (; byte <= lastByte; ++byte) {
    const int32_t clear = FClearBitCounts[FDeletedBits[byte]];
    if (seen + clear > n) break;
    seen += clear;
  }
  for (int32_t bit = 0; bit < 8; ++bit) {
    if ((FDeletedBits[byte] >> bit) & 1) continue;
    if (seen == n) return byte * 8 + bit;
    ++seen;
  }
  return -1;
}

int64_t TKRVMemoryRecordManager::RowToRecNo(int32_t row) const {
  if (row < 0 || row >= FCapacity) return -1;
  if (FNoDeletions) return static_cast<int64_t>(row) + 1;
  int64_t n = 0;
  for (int32_t byte = 0; byte < (row >> 3); ++byte) n += FClearBitCounts[FDeletedBits[byte]];
  for (int32_t bit = 0; bit <= (row & 7); ++bit)
    if (!((FDeletedBits[row >> 3] >> bit) & 1)) ++n;
  return n;
}

// ---------------------------------------------------------------- pages

TKRVMemoryPageManager::TKRVMemoryPageManager() : TKRVPageManager(kPageSize, 0) {}

TKRVMemoryPageManager::~TKRVMemoryPageManager() {
  // Page objects still cached borrow these buffers: drop them first.
  FreeAll();
  FreeBuffers(FChunks, FBuffers);
}

void TKRVMemoryPageManager::FreeBuffers(std::vector<uint8_t*>& chunks, std::vector<uint8_t*>& buffers) {
  for (uint8_t*& chunk : chunks)
    if (chunk) EngineMemoryManager->FreeAndNillMem(chunk);
  chunks.clear();
  buffers.clear();
}

bool TKRVMemoryPageManager::IsAllocated(int32_t pageNo) const {
  return pageNo >= 0 && pageNo < FAllocated.BitCount() && FAllocated.GetBit(pageNo);
}

const uint8_t* TKRVMemoryPageManager::StoredPage(int32_t pageNo) const {
  return IsAllocated(pageNo) && pageNo < BufferCount() ? FBuffers[static_cast<size_t>(pageNo)] : nullptr;
}

void TKRVMemoryPageManager::GrowBuffers(int32_t pageNo) {
  if (pageNo < BufferCount()) return;
  const int32_t wanted = std::max<int32_t>(pageNo + 1, BufferCount() + FGrowStep);
  const int32_t added = wanted - BufferCount();
  FBuffers.reserve(static_cast<size_t>(wanted));
  FChunks.reserve(FChunks.size() + 1);
  // One block for the step's buffers: a page each would cost an allocation
  // for every page a result table fills.
  auto* chunk = static_cast<uint8_t*>(EngineMemoryManager->AllocMem(static_cast<int64_t>(added) * PageSize()));
  FChunks.push_back(chunk);
  for (int32_t i = 0; i < added; ++i) FBuffers.push_back(chunk + static_cast<size_t>(i) * PageSize());
}

void TKRVMemoryPageManager::AllocatePageNo(TKRVPage* page) {
  int32_t n = 0;
  if (!FAllocated.FindFirstBit(false, n)) {
    n = FSlotCapacity != 0 ? FHighestPageNo + 1 : 0;
    if (n >= FSlotCapacity) {
      FAllocated.SetSize(FSlotCapacity + FGrowStep);
      FSlotCapacity += FGrowStep;
    }
  }
  GrowBuffers(n);
  ++FTotalPageCount;
  if (n < FTotalPageCount - 1 && FAllocated.GetBit(n)) {
    --FTotalPageCount;
    KRVRaise(gStorageMessages, 20037);
  }
  FAllocated.SetBit(n, true);
  if (n > FHighestPageNo) FHighestPageNo = n;
  uint8_t* buffer = FBuffers[static_cast<size_t>(n)];
  // A reused number's buffer still holds the freed page.
  std::memset(buffer, 0, PageSize());
  page->SetPageNo(n);
  page->BorrowBuffer(buffer);
}

void TKRVMemoryPageManager::FreePageNo(int32_t pageNo) {
  if (!IsAllocated(pageNo)) return;
  --FTotalPageCount;
  FAllocated.SetBit(pageNo, false);
}

bool TKRVMemoryPageManager::ReadPage(TKRVPage* page) {
  const int32_t n = page->PageNo();
  if (!IsAllocated(n)) KRVRaise(gStorageMessages, 10392);
  page->BorrowBuffer(FBuffers[static_cast<size_t>(n)]);
  return true;
}

void TKRVMemoryPageManager::WritePage(TKRVPage* page) {
  const int32_t n = page->PageNo();
  if (!IsAllocated(n)) KRVRaise(gStorageMessages, 10393);
  uint8_t* stored = FBuffers[static_cast<size_t>(n)];
  if (page->OwnsBuffer() && page->GetBuffer() != stored) {
    std::memcpy(stored, page->GetBuffer(), PageSize());
    // The page reads the stored buffer in place again: its own copy would
    // otherwise be copied back at every later commit while it stays cached.
    page->BorrowBuffer(stored);
  }
}

void TKRVMemoryPageManager::SaveToStream(TStream& stream) {
  WriteInt32Checked(FSlotCapacity, stream, 10362);
  WriteInt32Checked(FHighestPageNo, stream, 10363);
  WriteInt32Checked(FGrowStep, stream, 10364);
  uint8_t word[2];
  KRVPutU16LE(word, PageSize());
  WriteStreamChecked(word, 2, stream, 10365);
  KRVPutU16LE(word, PageHeaderSize());
  WriteStreamChecked(word, 2, stream, 10366);
  WriteInt32Checked(FTotalPageCount, stream, 10367);
  FAllocated.SaveToStream(stream);
  // Pages never allocated have no buffer yet: they are stored as zeros.
  std::vector<uint8_t> zeros(PageSize(), 0);
  for (int32_t i = 0; i < FSlotCapacity; ++i)
    WriteStreamChecked(i < BufferCount() ? FBuffers[static_cast<size_t>(i)] : zeros.data(), PageSize(), stream,
                       10368);
}

void TKRVMemoryPageManager::LoadFromStream(TStream& stream) {
  const int32_t capacity = ReadInt32Checked(stream, 10369);
  const int32_t highest = ReadInt32Checked(stream, 10370);
  const int32_t growStep = ReadInt32Checked(stream, 10371);
  uint8_t word[2];
  ReadStreamChecked(word, 2, stream, 10372);
  const uint16_t pageSize = KRVGetU16LE(word);
  ReadStreamChecked(word, 2, stream, 10373);
  const uint16_t headerSize = KRVGetU16LE(word);
  const int32_t total = ReadInt32Checked(stream, 10374);
  const int64_t rest = stream.Size() - stream.Position();
  if (capacity < 0 || growStep < 1 || pageSize != kPageSize || headerSize != 0 || highest < 0 ||
      (capacity > 0 && highest >= capacity) || static_cast<int64_t>(capacity) * pageSize > rest)
    KRVRaise(gStorageMessages, 10435);
  TKRVBitsArray bits;
  bits.LoadFromStream(stream);
  if (bits.BitCount() != capacity || bits.SetBitCount() != total) KRVRaise(gStorageMessages, 10435);
  std::vector<uint8_t*> buffers;
  std::vector<uint8_t*> chunks;
  try {
    buffers.reserve(static_cast<size_t>(capacity));
    if (capacity > 0) {
      chunks.reserve(1);
      chunks.push_back(static_cast<uint8_t*>(EngineMemoryManager->AllocMem(static_cast<int64_t>(capacity) * pageSize)));
    }
    for (int32_t i = 0; i < capacity; ++i) {
      buffers.push_back(chunks.front() + static_cast<size_t>(i) * pageSize);
      ReadStreamChecked(buffers.back(), pageSize, stream, 10375);
    }
  } catch (...) {
    FreeBuffers(chunks, buffers);
    throw;
  }
  // Cached page objects borrow the old buffers.
  FreeAll();
  FreeBuffers(FChunks, FBuffers);
  FBuffers.swap(buffers);
  FChunks.swap(chunks);
  FAllocated.SetSize(0);
  FAllocated.SetSize(capacity);
  for (int32_t i = 0; i < capacity; ++i)
    if (bits.GetBit(i)) FAllocated.SetBit(i, true);
  FSlotCapacity = capacity;
  FHighestPageNo = highest;
  FGrowStep = growStep;
  FTotalPageCount = total;
}

// ---------------------------------------------------------------- table

void KRVUpdateBitmapForRecord(TKRVTableData& table, TKRVCursor& cursor) {
  // Most writing cursors keep no bitmap: no type test for them.
  // Asked on every write: the exact type is checked, which costs less than a
  // cast searching the class tree (the table's bitmap has no subclasses).
  TKRVRecordBitmapBase* base = cursor.RecordBitmap.get();
  if (!base || typeid(*base) != typeid(TKRVRecordBitmap)) return;
  auto* bitmap = static_cast<TKRVRecordBitmap*>(base);
  if (!bitmap->Built) return;
  if (table.RecordPassesFilter(cursor))
    bitmap->Include(cursor.RecordID);
  else
    bitmap->Exclude(cursor.RecordID);
}

TKRVMemoryTableData::TKRVMemoryTableData(TKRVDatabaseData* databaseData, int32_t recordGrowStep)
    : TKRVTableData(databaseData),
      FPageManager(std::make_unique<TKRVMemoryPageManager>()),
      FRecordGrowStep(recordGrowStep) {
  PageManager = FPageManager.get();
  DisableTempFiles = 1;
}

TKRVMemoryTableData::~TKRVMemoryTableData() {
  try {
    EmptyTable(nullptr);
    DeleteAllIndexes(nullptr);
    FPageManager->ApplyChanges(kKRVSystemSessionID);
  } catch (...) {
    // The table goes anyway; its blocks and pages go with its managers.
  }
  // Blocks of edits never posted nor dropped.
  for (const uint8_t* block : FPendingBlocks) {
    auto* owned = const_cast<uint8_t*>(block);
    EngineMemoryManager->FreeAndNillMem(owned);
  }
  FPendingBlocks.clear();
  IndexManager.reset();
  RecordManager.reset();
  PageManager = nullptr;
  FPageManager.reset();
}

void TKRVMemoryTableData::Commit(TKRVCursor& cursor) {
  if (cursor.Session && cursor.Session->InTransaction) return;
  FPageManager->ApplyChanges(cursor.Session ? cursor.Session->SessionID : kKRVSystemSessionID);
}

void TKRVMemoryTableData::CreateRecordManager() {
  RecordManager.reset();
  RecordManager = std::make_unique<TKRVMemoryRecordManager>(GetRecordBufferSize(), FRecordGrowStep);
}

void TKRVMemoryTableData::SetFieldDefs(TKRVFieldDefs& defs) {
  FieldManager = std::make_unique<TKRVBaseFieldManager>(this);
  TKRVTableData::SetFieldDefs(defs);
}

void TKRVMemoryTableData::SetIndexDefs(TKRVIndexDefs& defs) {
  IndexManager = std::make_unique<TKRVBaseIndexManager>(this, FPageManager.get());
  TKRVTableData::SetIndexDefs(defs);
}

void TKRVMemoryTableData::SetConstraintDefs(TKRVConstraintDefs& defs) {
  ConstraintManager.reset();
  InstallConstraintDefs(defs, 30040, true);
}

void TKRVMemoryTableData::CreateTable(TKRVCursor* cursor, TKRVFieldDefs& fieldDefs, TKRVIndexDefs& indexDefs,
                                      TKRVConstraintDefs& constraintDefs) {
  if (fieldDefs.GetCount() == 0 && !DesignTimeMode) KRVRaise(gStorageMessages, 10025);
  if (cursor) TableName = cursor->TableName;
  SetFieldDefs(fieldDefs);
  SetIndexDefs(indexDefs);
  SetConstraintDefs(constraintDefs);
  CreateRecordManager();
  if (cursor) PrepareCursor(*cursor);
  IndexManager->BuildAllIndexes(cursor);
  if (cursor)
    Commit(*cursor);
  else
    FPageManager->ApplyChanges(kKRVSystemSessionID);
}

void TKRVMemoryTableData::DeleteTable(TKRVCursor* cursor, bool ignoreOpenCursors) {
  TKRVTableData::DeleteTable(cursor, ignoreOpenCursors);
  if (!ignoreOpenCursors || Cursors.empty()) delete this;
}

void TKRVMemoryTableData::EmptyTable(TKRVCursor*) {
  TKRVTableData::EmptyTable(nullptr);
  TKRVMemoryRecordManager* records = MemoryRecordManager();
  if (records && FieldManager && FieldManager->HasBlobFields() && records->RecordCount > 0) {
    TKRVMemBlock scratch(records->MemoryRecordSize);
    TKRVGetRecordRequest request;
    request.Mode = grmNext;
    request.BeforeFirst = true;
    request.RecordBuffer = scratch.Data();
    for (;;) {
      records->GetRecord(kKRVSystemSessionID, request);
      if (request.Result != kKRVGetRecordFound) break;
      FreeRowBlocks(scratch.Data());
    }
  }
  if (records) records->EmptyTable(kKRVSystemSessionID);
  FPageManager->ApplyChanges(kKRVSystemSessionID);
}

void TKRVMemoryTableData::OpenTable(TKRVCursor* cursor) {
  if (cursor) TableName = cursor->TableName;
  TKRVTableData::OpenTable(cursor);
}

void TKRVMemoryTableData::AddIndex(TKRVIndexDef& indexDef, TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  TKRVTableData::AddIndex(indexDef, cursor);
  Commit(cursor);
}

void TKRVMemoryTableData::DeleteIndex(int32_t indexId, TKRVCursor* cursor) {
  TKRVTableDataLock lock(*this);
  TKRVTableData::DeleteIndex(indexId, cursor);
  if (cursor)
    Commit(*cursor);
  else
    FPageManager->ApplyChanges(kKRVSystemSessionID);
}

int64_t TKRVMemoryTableData::GetRowNumberLimit(int32_t) { return RecordManager ? RecordManager->RecordCount : 0; }

int64_t TKRVMemoryTableData::RecordIDToRowNumber(const TKRVRecordID& recordId) { return recordId.PageNo; }

void TKRVMemoryTableData::RowNumberToRecordID(TKRVRecordID& recordId, int64_t rowNumber) {
  recordId = {static_cast<int32_t>(rowNumber), 0};
}

// ---- BLOBs ----

uint8_t* TKRVMemoryTableData::BlobBlockOf(const uint8_t* record, int32_t fieldNo) const {
  const TKRVFieldDef* def = FieldManager->FieldDefs.GetFieldDef(fieldNo);
  uintptr_t address = 0;
  std::memcpy(&address, record + def->Offset, sizeof address);
  return reinterpret_cast<uint8_t*>(address);
}

void TKRVMemoryTableData::SetBlobBlock(uint8_t* record, int32_t fieldNo, uint8_t* block) {
  const TKRVFieldDef* def = FieldManager->FieldDefs.GetFieldDef(fieldNo);
  const uintptr_t address = reinterpret_cast<uintptr_t>(block);
  std::memcpy(record + def->Offset, &address, sizeof address);
  SetBitValue(block == nullptr, fieldNo, record);
}

std::vector<int32_t> TKRVMemoryTableData::BlobFields() {
  std::vector<int32_t> fields;
  if (!FieldManager || !FieldManager->HasBlobFields()) return fields;
  const TKRVFieldDefs& defs = FieldManager->FieldDefs;
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (IsBLOBBaseType(defs.GetFieldDef(i)->BaseType)) fields.push_back(i);
  return fields;
}

void TKRVMemoryTableData::FreeRowBlocks(const uint8_t* row) {
  for (int32_t fieldNo : BlobFields()) {
    if (IsBitSet(fieldNo, row)) continue;
    uint8_t* block = BlobBlockOf(row, fieldNo);
    if (!block) continue;
    FPendingBlocks.erase(block);
    EngineMemoryManager->FreeAndNillMem(block);
  }
}

void TKRVMemoryTableData::AdoptPendingBlocks(const uint8_t* record) {
  for (int32_t fieldNo : BlobFields())
    if (!IsBitSet(fieldNo, record)) FPendingBlocks.erase(BlobBlockOf(record, fieldNo));
}

void TKRVMemoryTableData::ReadBlob(uint8_t* record, int32_t fieldNo, TKRVStream& blobStream) {
  TKRVTableDataLock lock(*this);
  if (!blobStream.Modified) return;
  TKRVTableBLOBStream* blob = AsTableBLOBStream(blobStream);
  if (!blob) KRVRaise(gStorageMessages, 10436);
  if (blob->Size() == 0) {
    FreeBlobCache(record, fieldNo);
    SetBlobBlock(record, fieldNo, nullptr);
    return;
  }
  FreeBlobCache(record, fieldNo);
  TKRVStream& base = blob->BaseStream();
  const int64_t storedSize = base.Size();
  TKRVMemBlock block(kKRVMemoryBlobHeaderSize + storedSize);
  KRVPutI32LE(block.Data(), static_cast<int32_t>(blob->Descriptor().BlockCount));
  KRVPutU64LE(block.Data() + 4, static_cast<uint64_t>(blob->Descriptor().UncompressedSize));
  base.SetPosition(0);
  int64_t done = 0;
  while (done < storedSize) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(storedSize - done, 1 << 30));
    ReadStreamChecked(block.Data() + kKRVMemoryBlobHeaderSize + done, piece, base, 10117);
    done += piece;
  }
  FPendingBlocks.insert(block.Data());
  SetBlobBlock(record, fieldNo, block.Detach());
}

void TKRVMemoryTableData::FreeBlobCache(uint8_t* record, int32_t fieldNo) {
  TKRVTableDataLock lock(*this);
  if (!FieldManager || !FieldManager->HasBlobFields() || IsBitSet(fieldNo, record)) return;
  uint8_t* block = BlobBlockOf(record, fieldNo);
  if (!block) KRVRaise(gStorageMessages, 10118);
  // A block a stored row holds stays with the row.
  if (FPendingBlocks.erase(block) > 0) EngineMemoryManager->FreeAndNillMem(block);
  SetBlobBlock(record, fieldNo, nullptr);
}

TKRVStream* TKRVMemoryTableData::OpenBlobStream(TKRVCursor& cursor, bool, uint8_t openMode, int32_t fieldNo) {
  TKRVTableDataLock lock(*this);
  const TKRVFieldDef* def = FieldManager->FieldDefs.GetFieldDef(fieldNo);
  if (def->BlobBlockSize == 0) KRVRaise(gStorageMessages, 10420);
  auto base = std::make_unique<TKRVTemporaryStream>(true);
  TKRVBLOBDescriptor descriptor;
  descriptor.BlockSize = def->BlobBlockSize;
  descriptor.CompressionAlgorithm = def->BlobCompressionAlgorithm;
  descriptor.CompressionLevel = def->BlobCompressionMode;
  const uint8_t* record = cursor.RecordBuffer;
  const bool newBlob = openMode == 0 || !record || IsBitSet(fieldNo, record);
  if (!newBlob) {
    const uint8_t* block = BlobBlockOf(record, fieldNo);
    if (!block) KRVRaise(gStorageMessages, 10112);
    const int64_t stored = EngineMemoryManager->GetMemSize(block) - kKRVMemoryBlobHeaderSize;
    int64_t done = 0;
    while (done < stored) {
      const int32_t piece = static_cast<int32_t>(std::min<int64_t>(stored - done, 1 << 30));
      WriteStreamChecked(block + kKRVMemoryBlobHeaderSize + done, piece, *base, 10112);
      done += piece;
    }
    base->SetPosition(0);
    descriptor.BlockCount = KRVGetI32LE(block);
    descriptor.UncompressedSize = static_cast<int64_t>(KRVGetU64LE(block + 4));
  }
  return new TKRVTableBLOBStream(std::move(base), newBlob, descriptor, fieldNo, openMode, &cursor);
}

void TKRVMemoryTableData::GetBlobData(TKRVCursor&, int32_t fieldNo, uint8_t*& data, TKRVBlobDataInfo& info,
                                      uint8_t* record) {
  TKRVTableDataLock lock(*this);
  data = nullptr;
  info = {};
  if (IsBitSet(fieldNo, record)) return;
  const uint8_t* block = BlobBlockOf(record, fieldNo);
  if (!block) KRVRaise(gStorageMessages, 10511);
  info.BlockCount = KRVGetI32LE(block);
  info.UncompressedSize = static_cast<int64_t>(KRVGetU64LE(block + 4));
  info.StoredSize = EngineMemoryManager->GetMemSize(block) - kKRVMemoryBlobHeaderSize;
  if (info.StoredSize <= 0) return;
  data = static_cast<uint8_t*>(EngineMemoryManager->GetMem(info.StoredSize));
  std::memcpy(data, block + kKRVMemoryBlobHeaderSize, static_cast<size_t>(info.StoredSize));
}

void TKRVMemoryTableData::SetBlobData(TKRVCursor&, int32_t fieldNo, const uint8_t* data,
                                      const TKRVBlobDataInfo& info, uint8_t* record) {
  TKRVTableDataLock lock(*this);
  FreeBlobCache(record, fieldNo);
  if (info.StoredSize <= 0) {
    SetBlobBlock(record, fieldNo, nullptr);
    return;
  }
  TKRVMemBlock block(kKRVMemoryBlobHeaderSize + info.StoredSize);
  KRVPutI32LE(block.Data(), info.BlockCount);
  KRVPutU64LE(block.Data() + 4, static_cast<uint64_t>(info.UncompressedSize));
  std::memcpy(block.Data() + kKRVMemoryBlobHeaderSize, data, static_cast<size_t>(info.StoredSize));
  FPendingBlocks.insert(block.Data());
  SetBlobBlock(record, fieldNo, block.Detach());
}

void TKRVMemoryTableData::ClearBlob(int32_t fieldNo, uint8_t* record) { FreeBlobCache(record, fieldNo); }

// ---- records ----

bool TKRVMemoryTableData::InsertRecord(TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  if (!RecordManager) KRVRaise(gStorageMessages, 10010);
  if (!cursor.RecordBuffer) KRVRaise(gStorageMessages, 10018);
  const int32_t session = cursor.Session ? cursor.Session->SessionID : 0;
  TKRVRecordID id;
  if (!RecordManager->InsertRecord(session, cursor.RecordBuffer, id)) return false;
  cursor.RecordID = id;
  cursor.SetBufferRecordID(cursor.RecordBuffer, id);
  KRVUpdateBitmapForRecord(*this, cursor);
  try {
    IndexManager->InsertRecordKeys(cursor);
  } catch (...) {
    // A record whose keys were refused does not stay behind the indexes.
    RecordManager->DeleteRecord(session, id);
    if (auto* bitmap = dynamic_cast<TKRVRecordBitmap*>(cursor.RecordBitmap.get()); bitmap && bitmap->Built)
      bitmap->Exclude(id);
    Commit(cursor);
    throw;
  }
  AdoptPendingBlocks(cursor.RecordBuffer);
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
  Commit(cursor);
  return true;
}

bool TKRVMemoryTableData::DeleteRecord(TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  if (!RecordManager) KRVRaise(gStorageMessages, 10013);
  const int32_t session = cursor.Session ? cursor.Session->SessionID : 0;
  const TKRVRecordID id = cursor.RecordID;
  // The row as stored: its blocks go with it.
  TKRVMemBlock stored(RecordManager->MemoryRecordSize);
  TKRVGetRecordRequest current;
  current.RecordID = id;
  current.RecordBuffer = stored.Data();
  RecordManager->GetRecord(session, current);
  const bool haveStored = current.Result == kKRVGetRecordFound;
  // Where the cursor goes afterwards, in its own order: the next record it
  // shows, else the prior one (not looked for when the caller places the
  // cursor itself).
  TKRVRecordID neighbour;
  const bool hasNeighbour =
      haveStored && KRVDeletePlacedByCaller() != &cursor && FindDeleteNeighbour(cursor, stored.Data(), neighbour);
  auto* bitmap = dynamic_cast<TKRVRecordBitmap*>(cursor.RecordBitmap.get());
  const bool bitmapWasCurrent = bitmap && bitmap->Built && !bitmap->IsOutdated();
  IndexManager->DeleteRecordKeys(cursor);
  if (!RecordManager->DeleteRecord(session, id)) {
    Commit(cursor);
    return false;
  }
  // The blocks go once the record is gone for good; the cursor's buffer
  // keeps no address of them (and gives up blocks written for it).
  if (haveStored) FreeRowBlocks(stored.Data());
  if (cursor.RecordBuffer) {
    for (int32_t fieldNo : BlobFields()) {
      if (IsBitSet(fieldNo, cursor.RecordBuffer)) continue;
      uint8_t* block = BlobBlockOf(cursor.RecordBuffer, fieldNo);
      if (FPendingBlocks.erase(block) > 0) EngineMemoryManager->FreeAndNillMem(block);
      SetBlobBlock(cursor.RecordBuffer, fieldNo, nullptr);
    }
  }
  if (bitmap && bitmap->Built) {
    bitmap->Exclude(id);
    if (bitmapWasCurrent && bitmap->Built && cursor.KeyFieldCount == 0) bitmap->Stamp = RecordManager->ChangeCount;
  }
  if (hasNeighbour) {
    cursor.RecordID = neighbour;
    cursor.BeforeFirst = false;
    cursor.AfterLast = false;
  } else {
    cursor.BeforeFirst = true;
    cursor.AfterLast = false;
  }
  Commit(cursor);
  return true;
}

bool TKRVMemoryTableData::UpdateRecord(TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  if (!RecordManager) KRVRaise(gStorageMessages, 10014);
  if (!cursor.RecordBuffer) KRVRaise(gStorageMessages, 10017);
  const int32_t session = cursor.Session ? cursor.Session->SessionID : 0;
  // The row as stored, to put back when the keys are refused and to free
  // the blocks the new record no longer holds.
  TKRVMemBlock stored(RecordManager->MemoryRecordSize);
  TKRVGetRecordRequest current;
  current.RecordID = cursor.RecordID;
  current.RecordBuffer = stored.Data();
  RecordManager->GetRecord(session, current);
  if (current.Result != kKRVGetRecordFound) return false;
  IndexManager->UpdateRecordKeys(cursor, true);
  // The row exists (checked above), so the record manager takes it.
  RecordManager->UpdateRecord(session, cursor.RecordBuffer, cursor.RecordID);
  try {
    IndexManager->UpdateRecordKeys(cursor, false);
  } catch (...) {
    // The indexes hold the old keys again: so does the row.
    RecordManager->UpdateRecord(session, stored.Data(), cursor.RecordID);
    Commit(cursor);
    throw;
  }
  for (int32_t fieldNo : BlobFields()) {
    if (IsBitSet(fieldNo, stored.Data())) continue;
    uint8_t* old = BlobBlockOf(stored.Data(), fieldNo);
    const bool kept = !IsBitSet(fieldNo, cursor.RecordBuffer) && BlobBlockOf(cursor.RecordBuffer, fieldNo) == old;
    if (old && !kept) EngineMemoryManager->FreeAndNillMem(old);
  }
  AdoptPendingBlocks(cursor.RecordBuffer);
  KRVUpdateBitmapForRecord(*this, cursor);
  Commit(cursor);
  return true;
}

void TKRVMemoryTableData::SetRecNoNatural(TKRVCursor& cursor, int64_t recNo) {
  TKRVTableDataLock lock(*this);
  if (!RecordManager) KRVRaise(gStorageMessages, 10074);
  const int32_t row = MemoryRecordManager()->RecNoToRow(recNo - 1);
  if (row >= 0) cursor.RecordID = {row, 0};
}

int64_t TKRVMemoryTableData::GetRecNoNatural(TKRVCursor& cursor) {
  TKRVTableDataLock lock(*this);
  if (!RecordManager) KRVRaise(gStorageMessages, 10033);
  return MemoryRecordManager()->RowToRecNo(cursor.RecordID.PageNo);
}

int64_t TKRVMemoryTableData::GetRecordCountNatural(TKRVCursor&) {
  TKRVTableDataLock lock(*this);
  if (!RecordManager) KRVRaise(gStorageMessages, 10009);
  return RecordManager->RecordCount;
}

int64_t TKRVMemoryTableData::GetLastAutoincValue(int32_t sessionId, int32_t fieldNo) {
  // Every session here has id 0: the first connected one answers; without
  // any, the field's counter does.
  TKRVBaseSession* session = nullptr;
  for (int32_t i = 0; i < DatabaseData->SessionCount() && !session; ++i)
    if (DatabaseData->Session(i)->SessionID == sessionId) session = DatabaseData->Session(i);
  if (session) return FieldManager->GetLastAutoincValue(session, fieldNo);
  if (fieldNo < 0 || fieldNo >= FieldManager->AutoincCounterCount()) KRVRaise(gStorageMessages, 30402, {fieldNo});
  return FieldManager->AutoincCounter(fieldNo);
}

// ---------------------------------------------------------------- database

TKRVMemoryDatabaseData::TKRVMemoryDatabaseData() { DatabaseName = "MEMORY"; }

TKRVMemoryDatabaseData::~TKRVMemoryDatabaseData() {
  while (TableDataCount() > 0) {
    TKRVTableData* table = TableData(0);
    if (!table) break;  // cannot happen: the list holds only tables
    // The database goes: cursors still attached do not keep a table.
    table->Cursors.clear();
    table->DeleteTable(nullptr, false);
  }
}

void TKRVMemoryDatabaseData::ConnectSession(TKRVBaseSession* session) {
  session->SessionID = 0;
  TKRVDatabaseData::ConnectSession(session);
}

TKRVTableData* TKRVMemoryDatabaseData::CreateTableData(TKRVCursor* cursor) {
  auto* table = new TKRVMemoryTableData(this, 1000);
  if (cursor) table->TableName = cursor->TableName;
  AddTableData(table);
  return table;
}

int32_t TKRVMemoryDatabaseData::GetNextObjectID() {
  Lock();
  const int32_t id = ++FObjectIdCounter;
  Unlock();
  return id;
}
