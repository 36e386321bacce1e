#include "engine/disk/KRVDiskRecordManager.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/disk/KRVDiskMessages.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVFileFormat.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/disk/KRVSmallRecordPage.h"
#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVKeyPath.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVPage.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVStoredRecordOffer.h"

namespace {

// The code under which a short read or write of the index root is raised
// (the stream's own message).
constexpr int32_t kRootStreamError = 20184;

int32_t PageTableId(const TKRVPage& page) { return KRVGetI32LE(page.GetBuffer() + KRVPageHeader::kTableId); }

// Runs `f`, dropping what it raises: the undo steps of a failed change,
// which must not hide the failure being reported.
template <class F>
void Quietly(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

// Copies a record page's bytes into a page copy in pieces of 4 KB. The
// library copies longer runs with a string instruction that some processors
// (and instruction counters) take byte by byte; pieces this long take its
// vector loop, about one instruction for 10 bytes.
void CopyPageBytes(uint8_t* to, const uint8_t* from, size_t size) {
  constexpr size_t kPiece = 4096;
  for (; size > kPiece; size -= kPiece, to += kPiece, from += kPiece) std::memcpy(to, from, kPiece);
  std::memcpy(to, from, size);
}

}  // namespace

bool gKRVWalkFromPageCopy = true;
bool gKRVWalkCopiesReadFieldsOnly = true;
bool gKRVKeepChangePage = true;
bool gKRVReadByIdFromPageCopies = true;
bool gKRVIdCopiesOnLargePages = true;
bool gKRVReadBeforeDeleteUnnoted = true;

TKRVDiskRecordManager::TKRVDiskRecordManager(TKRVPageManager* pageManager, TKRVBaseFieldManager* fieldManager,
                                             int32_t tableId)
    : TableId(tableId),
      FPageIndex(std::make_unique<TKRVBTreeRecordPageIndex>(pageManager)),
      FPageManager(pageManager),
      FDiskPageManager(dynamic_cast<TKRVDiskPageManager*>(pageManager)),
      FFieldManager(fieldManager) {}

TKRVDiskRecordManager::~TKRVDiskRecordManager() = default;

int32_t TKRVDiskRecordManager::ComputeRecordsPerPage(int32_t pageDataSize, int32_t diskRecordSize) {
  return KRVRecordPageFormat::RecordsPerPage(pageDataSize, diskRecordSize);
}

int32_t TKRVDiskRecordManager::NextChangeCount(int32_t changeCount) {
  if (changeCount == std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::min();
  const int32_t next = changeCount + 1;
  return next == -1 ? 0 : next;
}

void TKRVDiskRecordManager::Init(int32_t memoryRecordSize, int32_t diskRecordSize) {
  const int32_t perPage = ComputeRecordsPerPage(FPageManager->PageDataSize(), diskRecordSize);
  if (perPage < 1) KRVRaise(gDiskMessages, 20174);
  if (FDiskRecordBuffer.Data() && FDiskRecordSize == diskRecordSize) {
    // Opened again with the same layout (kept managers): the buffer stays,
    // cleared as a new one would come.
    std::memset(FDiskRecordBuffer.Data(), 0, static_cast<size_t>(diskRecordSize));
  } else {
    TKRVMemBlock buffer(diskRecordSize, true);
    FDiskRecordBuffer = std::move(buffer);
  }
  MemoryRecordSize = memoryRecordSize;
  FDiskRecordSize = diskRecordSize;
  FRecordsPerPage = perPage;
  FPageIndex->RecordsPerPage = perPage;
  RecordCount = 0;
  ChangeCount = 0;
}

void TKRVDiskRecordManager::CreateTable() { FPageIndex->CreateIndex(kKRVSystemSessionID); }

void TKRVDiskRecordManager::DeleteTable(int32_t sessionId) {
  EmptyTable(sessionId);
  FPageIndex->DropIndex(sessionId);
}

// ---- stored state ----

void TKRVDiskRecordManager::LoadCounters(const uint8_t* buffer, int32_t& offset, int32_t bufferSize) {
  using namespace KRVRecordPageFormat;
  if (offset < 0 || static_cast<int64_t>(offset) + kCountersSize > bufferSize) KRVRaise(gStorageMessages, 20164);
  ChangeCount = KRVGetI32LE(buffer + offset + kCountersChangeCount);
  RecordCount = KRVGetI32LE(buffer + offset + kCountersRecordCount);
  offset += kCountersSize;
}

void TKRVDiskRecordManager::SaveCounters(uint8_t* buffer, int32_t& offset, int32_t bufferSize) const {
  using namespace KRVRecordPageFormat;
  if (offset < 0 || static_cast<int64_t>(offset) + kCountersSize > bufferSize) KRVRaise(gStorageMessages, 20164);
  KRVPutI32LE(buffer + offset + kCountersChangeCount, ChangeCount);
  // The low 32 bits, as the block holds them.
  KRVPutI32LE(buffer + offset + kCountersRecordCount, static_cast<int32_t>(static_cast<uint32_t>(RecordCount)));
  offset += kCountersSize;
}

void TKRVDiskRecordManager::LoadFromStream(TStream& stream) {
  FPageIndex->SetRootPageNo(ReadInt32Checked(stream, kRootStreamError));
}

void TKRVDiskRecordManager::SaveToStream(TStream& stream) const {
  WriteInt32Checked(FPageIndex->RootPageNo, stream, kRootStreamError);
}

// ---- pages ----

TKRVSmallRecordPage TKRVDiskRecordManager::View(TKRVPage* page) const {
  return TKRVSmallRecordPage(page, FRecordsPerPage, FDiskRecordSize);
}

bool TKRVDiskRecordManager::RepairMode() const {
  return FDiskPageManager && FDiskPageManager->FreeSpaceManager() && FDiskPageManager->FreeSpaceManager()->RepairMode;
}

bool TKRVDiskRecordManager::OldFormat() const {
  return FDiskPageManager && FDiskPageManager->Opened() &&
         FDiskPageManager->GetFileHeader().FormatVersion < KRVFileHeaderField::kRepairBelowVersion;
}

inline uint64_t TKRVDiskRecordManager::Trust(int32_t sessionId) const {
  return FDiskPageManager ? FDiskPageManager->CopyTrust(sessionId, TableId) : FPageManager->CopyTrust(sessionId, TableId);
}

uint64_t TKRVDiskRecordManager::PageCopyTrust(int32_t sessionId) const { return Trust(sessionId); }

bool TKRVDiskRecordManager::IsRecordPageAcceptable(const TKRVPage& page) const {
  // A sound page of this table passes whatever the modes: its own header
  // is asked first, the modes only for a page it does not pass.
  if (page.GetChangeCounter() <= kKRVChangeCounterWrap && page.GetPageType() == kKRVPageTableRecord &&
      PageTableId(page) == TableId)
    return true;
  return RepairMode() || OldFormat();
}

TKRVPageRef TKRVDiskRecordManager::FetchForNavigation(int32_t sessionId, int32_t pageNo) {
  if (pageNo < 1) return {};
  try {
    return TKRVPageRef::Get(*FPageManager, sessionId, pageNo, kKRVAnyPageType, true);
  } catch (const EKRVException& e) {
    // A map page, or a page past the end of the file (freed and cut off),
    // is no record page of the table; other failures are real.
    if (e.NativeErrorCode() == 30434) return {};
    if (e.NativeErrorCode() == 20299 && pageNo >= FPageManager->GetTotalPageCount()) return {};
    throw;
  }
}

TKRVPageRef TKRVDiskRecordManager::FetchForChange(int32_t sessionId, int32_t pageNo) {
  if (pageNo < 1) return {};
  TKRVPageRef page = TKRVPageRef::Get(*FPageManager, sessionId, pageNo, kKRVPageTableRecord, true);
  // A page found in the cache is not checked for its kind by the page
  // manager: a stale record id must never write into another kind of page.
  const bool recordKind = page->GetPageType() == kKRVPageTableRecord || OldFormat();
  if (!recordKind || !IsRecordPageAcceptable(*page.Page())) return {};
  return page;
}

// ---- changes ----

void TKRVDiskRecordManager::EmptyTable(int32_t sessionId) {
  std::vector<int32_t> pages;
  int32_t pageNo = -1;
  for (bool more = FPageIndex->GetFirstPage(sessionId, pageNo); more;
       more = FPageIndex->GetNextPage(sessionId, pageNo, pageNo))
    pages.push_back(pageNo);
  FPageIndex->EmptyIndex(sessionId);
  for (int32_t p : pages) FPageManager->RegisterRemovedPage(sessionId, p);
  ChangeCount = NextChangeCount(ChangeCount);
  RecordCount = 0;
}

bool TKRVDiskRecordManager::InsertRecord(int32_t sessionId, const uint8_t* record, TKRVRecordID& recordId) {
  LastInsertFailure.clear();
  try {
    return InsertInto(sessionId, record, recordId);
  } catch (...) {
    // False, as for any failure; the reason goes with it.
    LastInsertFailure = KRVExceptionText(std::current_exception());
    return false;
  }
}

bool TKRVDiskRecordManager::InsertInto(int32_t sessionId, const uint8_t* record, TKRVRecordID& recordId) {
  if (FRecordsPerPage < 1 || !FFieldManager) return false;
  TKRVPageRef page;
  bool fresh = false;
  int32_t pageNo = -1;
  if (FPageIndex->FindPageWithFreeSlot(sessionId, pageNo)) {
    page = FetchForChange(sessionId, pageNo);
    if (!page) return false;  // the index names a page that is not ours
  } else {
    page = TKRVPageRef::Add(*FPageManager, sessionId, kKRVPageTableRecord);
    fresh = true;
    pageNo = page->PageNo();
    std::memset(page->GetData(), 0, static_cast<size_t>(page->GetDataSize()));
    KRVPutI32LE(page->GetBuffer() + KRVPageHeader::kTableId, TableId);
  }
  try {
    TKRVSmallRecordPage view = View(page.Page());
    uint16_t slot = 0;
    if (!view.FindFreeSlot(slot)) KRVRaise(gDiskMessages, 20141);
    FFieldManager->MemoryRecordToDisk(record, FDiskRecordBuffer.Data());
    // The index first: what fails after it is nothing but memory copies.
    FPageIndex->AddRecordsToPage(sessionId, pageNo, 1);
    view.AddRecordAt(slot, FDiskRecordBuffer.Data(), recordId);
  } catch (...) {
    // A page added for the record goes back at the session's end.
    if (fresh) Quietly([&] { FPageManager->RegisterRemovedPage(sessionId, pageNo); });
    throw;
  }
  ++RecordCount;
  ChangeCount = NextChangeCount(ChangeCount);
  return true;
}

bool TKRVDiskRecordManager::UpdateRecord(int32_t sessionId, const uint8_t* record, const TKRVRecordID& recordId) {
  TKRVPageRef fetched;
  TKRVPage* page = PageForChange(sessionId, recordId.PageNo, fetched);
  if (!page) return false;
  TKRVSmallRecordPage view = View(page);
  if (!view.IsSlotUsed(recordId.SlotNo)) return false;
  FFieldManager->MemoryRecordToDisk(record, FDiskRecordBuffer.Data());
  // Marked with the page loaded for the write: loading it may itself move
  // the stamp.
  const TPageMark before = MarkNow(sessionId, recordId.PageNo);
  view.UpdateRecord(FDiskRecordBuffer.Data(), recordId);
  ChangeCount = NextChangeCount(ChangeCount);
  FollowOwnWrite(before, MarkNow(sessionId, recordId.PageNo), view, recordId.SlotNo);
  PutBackChangePage(sessionId, page, fetched, true);
  return true;
}

TKRVPage* TKRVDiskRecordManager::KeptChangePage(int32_t sessionId, int32_t pageNo) const {
  const TChangePage& kept = FChangePage;
  if (!kept.Page || kept.PageNo != pageNo || !gKRVKeepChangePage ||
      !(kept.Mark == TKRVLayoutMark::Now(*FPageManager, sessionId)) || FPageManager->MultiUser())
    return nullptr;
  // The checks of FetchForChange: the modes they depend on may have changed.
  TKRVPage* page = kept.Page;
  const bool recordKind = page->GetPageType() == kKRVPageTableRecord || OldFormat();
  if (!recordKind || !IsRecordPageAcceptable(*page)) return nullptr;
  return page;
}

TKRVPage* TKRVDiskRecordManager::PageForChange(int32_t sessionId, int32_t pageNo, TKRVPageRef& fetched) {
  TKRVPage* page = KeptChangePage(sessionId, pageNo);
  FChangePage = TChangePage{};
  if (page) {
    // Pinned for the change: what the change does meanwhile (an index that
    // adds pages) may move unpinned changed pages out of memory.
    FPageManager->Hold(page);
    fetched = TKRVPageRef(page);
    return page;
  }
  fetched = FetchForChange(sessionId, pageNo);
  return fetched ? fetched.Page() : nullptr;
}

void TKRVDiskRecordManager::PutBackChangePage(int32_t sessionId, TKRVPage* page, TKRVPageRef& fetched,
                                              bool mayKeep) {
  // A changed page goes into the session's change list when it is put back
  // (from the shared cache, where nobody else pins it), or lies there
  // already.
  const bool staysListed = mayKeep && page->Dirty() && page->SessionId() == sessionId &&
                           (page->CurrentList() || (fetched && page->Cached() && page->PinCount() == 1));
  // The page is put back as the reference's end would put it back, its
  // list errors kept from the caller.
  bool putBack = true;
  try {
    fetched.Reset();
  } catch (...) {
    putBack = false;
  }
  if (putBack && staysListed) KeepChangePage(sessionId, page);
}

void TKRVDiskRecordManager::KeepChangePage(int32_t sessionId, TKRVPage* page) {
  if (!gKRVKeepChangePage || FPageManager->MultiUser() || !page->CurrentList()) return;
  FChangePage = TChangePage{page, page->PageNo(), TKRVLayoutMark::Now(*FPageManager, sessionId)};
}

bool TKRVDiskRecordManager::DeleteRecord(int32_t sessionId, const TKRVRecordID& recordId) {
  // The page written last, as an update takes it (the rows a statement
  // deletes one after another lie mostly on the page of the one before).
  TKRVPageRef fetched;
  TKRVPage* page = PageForChange(sessionId, recordId.PageNo, fetched);
  if (!page) return false;
  TKRVSmallRecordPage view = View(page);
  if (!view.IsSlotUsed(recordId.SlotNo)) return false;
  const int32_t pageNo = page->PageNo();
  const int64_t newCount = view.GetRecordCount() - 1;
  // The index first (it may refuse); the page's bit last, when nothing can
  // fail any more.
  FPageIndex->RemoveRecordFromPage(sessionId, pageNo, static_cast<int32_t>(newCount));
  if (newCount == 0) {
    try {
      FPageManager->RegisterRemovedPage(sessionId, pageNo);
    } catch (...) {
      Quietly([&] { FPageIndex->AddRecordsToPage(sessionId, pageNo, 1); });
      throw;
    }
  }
  view.DeleteRecord(recordId);
  // A page left empty is given up: its deleted rows' bytes go too (it is
  // never written again as it is, and zeros keep it small while it waits
  // for the commit among the session's changed pages).
  if (newCount == 0) std::memset(page->GetData(), 0, static_cast<size_t>(page->GetDataSize()));
  --RecordCount;
  ChangeCount = NextChangeCount(ChangeCount);
  // Kept as an update keeps it; a page left empty is given up, not kept.
  PutBackChangePage(sessionId, page, fetched, newCount != 0);
  return true;
}

// ---- reading ----

void TKRVDiskRecordManager::ReadInto(const TKRVSmallRecordPage& view, const TKRVRecordID& recordId,
                                     const TKRVGetRecordRequest& request, int32_t notFoundCode) {
  uint8_t* memoryRecord = request.RecordBuffer;
  if (!memoryRecord) return;
  if (!view.IsSlotUsed(recordId.SlotNo)) KRVRaise(gDiskMessages, notFoundCode);
  // The slot holds the disk record whole: it is converted where it lies,
  // unless the definitions now ask for more bytes than a slot has.
  if (FFieldManager->FieldDefs.GetStoredRecordSize() <= FDiskRecordSize) {
    if (request.Fields)
      FFieldManager->DiskFieldsToMemory(view.SlotAddress(recordId.SlotNo), memoryRecord, *request.Fields);
    else
      FFieldManager->DiskRecordToMemory(view.SlotAddress(recordId.SlotNo), memoryRecord);
    return;
  }
  view.ReadRecord(recordId, FDiskRecordBuffer.Data());
  FFieldManager->DiskRecordToMemory(FDiskRecordBuffer.Data(), memoryRecord);
}

void TKRVDiskRecordManager::PrefetchAfter(const TKRVSmallRecordPage& view, const TKRVRecordID& recordId) const {
  // The step after this one most likely reads the next slot: its first
  // bytes are asked of memory now, while the caller handles this record.
  // (Up to four cache lines of it, within the slot.)
  const int32_t next = recordId.SlotNo + 1;
  if (next >= view.RecordsPerPage()) return;
  const uint8_t* at = view.SlotAddress(static_cast<uint16_t>(next));
  __builtin_prefetch(at);
  if (FDiskRecordSize > 64) __builtin_prefetch(at + 64);
  if (FDiskRecordSize > 128) __builtin_prefetch(at + 128);
  if (FDiskRecordSize > 192) __builtin_prefetch(at + 192);
}

void TKRVDiskRecordManager::ReadAheadFrom(int32_t sessionId, int32_t pageNo) {
  if (pageNo < 1 || !FPageManager->ReadsAhead() || !FPageManager->WouldRead(sessionId, pageNo)) return;
  int32_t ahead[kReadAheadPages];
  size_t count = 0;
  ahead[count++] = pageNo;
  try {
    TKRVKeyPath path;
    if (FPageIndex->FindPage(sessionId, pageNo, path)) {
      int32_t p = pageNo;
      while (count < kReadAheadPages && FPageIndex->StepToPage(sessionId, path, p, true, p)) ahead[count++] = p;
    }
  } catch (...) {
    // The walk itself meets what its own steps meet, in their turn.
  }
  FPageManager->ReadAhead(sessionId, ahead, count, kKRVPageTableRecord);
}

void TKRVDiskRecordManager::ReadAheadRecords(int32_t sessionId, const uint8_t* ids, int32_t count) {
  if (count <= 0 || !FPageManager->ReadsAhead()) return;
  // Only pages the walk will load: not one whose records its id copy
  // answers (a walk in index order reads most pages from there), nor one
  // the cache or the session holds already. The batch is of those alone,
  // so each page is read from storage once, for the read that needs it.
  const bool copies = FIdCopies.Count > 0 && !IdCopiesStale(sessionId);
  auto loads = [&](int32_t pageNo) {
    return pageNo >= 1 && !(copies && IdCopyOf(pageNo)) && FPageManager->WouldRead(sessionId, pageNo);
  };
  if (!loads(TKRVRecordID::Load(ids).PageNo)) return;
  int32_t ahead[kReadAheadPages];
  size_t pages = 0;
  int32_t last = -1;
  for (int32_t i = 0; i < count && pages < kReadAheadPages; ++i, ids += TKRVRecordID::kSize) {
    const int32_t pageNo = TKRVRecordID::Load(ids).PageNo;
    // Ids that follow one another mostly share a page: the page of the id
    // before needs no look among those gathered.
    if (pageNo == last) continue;
    last = pageNo;
    if (loads(pageNo) && std::find(ahead, ahead + pages, pageNo) == ahead + pages) ahead[pages++] = pageNo;
  }
  std::sort(ahead, ahead + pages);
  FPageManager->ReadAhead(sessionId, ahead, pages, kKRVPageTableRecord);
}

void TKRVDiskRecordManager::Answer(TKRVGetRecordRequest& request, const TKRVRecordID& recordId, uint8_t result) {
  request.RecordID = recordId;
  request.Result = result;
  request.BeforeFirst = false;
  request.AfterLast = false;
}

void TKRVDiskRecordManager::GetRecord(int32_t sessionId, TKRVGetRecordRequest& request) {
  // Most reads are of a record by id: asked first (the answer the steps
  // below give it).
  if (request.Mode == grmCurrent && RecordCount != 0 && !request.BeforeFirst && !request.AfterLast)
    return GetCurrent(sessionId, request);
  if (RecordCount == 0) {
    request.Result = kKRVGetRecordEOF;
    return;
  }
  if (request.BeforeFirst) {
    if (request.Mode == grmNext) return GetFromStart(sessionId, request);
    request.Result = request.Mode == grmPrior ? kKRVGetRecordBOF : kKRVGetRecordNotFound;
    return;
  }
  if (request.AfterLast) {
    if (request.Mode == grmPrior) return GetFromEnd(sessionId, request);
    request.Result = request.Mode == grmNext ? kKRVGetRecordEOF : kKRVGetRecordNotFound;
    return;
  }
  if (request.Mode == grmNext) return GetNext(sessionId, request);
  if (request.Mode == grmPrior) return GetPrior(sessionId, request);
  GetCurrent(sessionId, request);
}

void TKRVDiskRecordManager::GetFromStart(int32_t sessionId, TKRVGetRecordRequest& request) {
  request.Result = kKRVGetRecordNotFound;
  int32_t pageNo = -1;
  if (!FPageIndex->GetFirstPage(sessionId, pageNo)) return;
  ReadAheadFrom(sessionId, pageNo);
  TKRVPageRef page = FetchForNavigation(sessionId, pageNo);
  if (!page || !IsRecordPageAcceptable(*page.Page())) return;
  TKRVSmallRecordPage view = View(page.Page());
  TKRVRecordID id;
  view.GetFirstRecordID(id);
  if (request.RecordBuffer && WalkCopies()) NotePageRead(sessionId, view, id.SlotNo, request.Fields);
  ReadInto(view, id, request, 20145);
  Answer(request, id, kKRVGetRecordFound);
}

void TKRVDiskRecordManager::GetFromEnd(int32_t sessionId, TKRVGetRecordRequest& request) {
  request.Result = kKRVGetRecordNotFound;
  int32_t pageNo = -1;
  if (!FPageIndex->GetLastPage(sessionId, pageNo)) return;
  TKRVPageRef page = FetchForNavigation(sessionId, pageNo);
  if (!page || !IsRecordPageAcceptable(*page.Page())) return;
  TKRVSmallRecordPage view = View(page.Page());
  TKRVRecordID id;
  view.GetLastRecordID(id);
  ReadInto(view, id, request, 20147);
  Answer(request, id, kKRVGetRecordFound);
}

namespace {

// The index page after (forward) or before `pageNo`. A page that has left
// the index (its last record was deleted while a cursor stood on it) is
// placed by its number among the pages that remain.
bool NeighbourPage(TKRVBTreeRecordPageIndex& index, int32_t sessionId, int32_t pageNo, bool forward,
                   int32_t& other) {
  TKRVKeyPath path;
  if (index.FindPage(sessionId, pageNo, path)) return index.StepToPage(sessionId, path, pageNo, forward, other);
  int32_t p = -1;
  bool found = false;
  for (bool more = index.GetFirstPage(sessionId, p); more; more = index.GetNextPage(sessionId, p, p)) {
    if (forward && p > pageNo) {
      other = p;
      return true;
    }
    if (!forward && p < pageNo) {
      other = p;
      found = true;
    }
    if (p > pageNo) break;
  }
  return found;
}

}  // namespace

void TKRVDiskRecordManager::GetNext(int32_t sessionId, TKRVGetRecordRequest& request) {
  const int32_t pageNo = request.RecordID.PageNo;
  const bool noted = request.RecordBuffer && WalkCopies();
  if (noted && GetNextFromCopy(sessionId, request)) return;
  {
    TKRVPageRef page = FetchForNavigation(sessionId, pageNo);
    if (!page || !IsRecordPageAcceptable(*page.Page())) {
      request.Result = kKRVGetRecordEOF;
      return;
    }
    TKRVSmallRecordPage view = View(page.Page());
    TKRVRecordID id = request.RecordID;
    if (view.GetNextRecordID(id)) {
      if (noted) NotePageRead(sessionId, view, id.SlotNo, request.Fields);
      ReadInto(view, id, request, 20145);
      PrefetchAfter(view, id);
      return Answer(request, id, kKRVGetRecordFound);
    }
  }
  int32_t nextPageNo = -1;
  if (!NeighbourPage(*FPageIndex, sessionId, pageNo, true, nextPageNo)) {
    request.Result = kKRVGetRecordEOF;
    return;
  }
  ReadAheadFrom(sessionId, nextPageNo);
  TKRVPageRef page = TKRVPageRef::Get(*FPageManager, sessionId, nextPageNo, kKRVPageTableRecord, true);
  TKRVSmallRecordPage view = View(page.Page());
  TKRVRecordID id;
  view.GetFirstRecordID(id);
  // Only pages every check accepts are copied.
  if (noted && IsRecordPageAcceptable(*page.Page())) NotePageRead(sessionId, view, id.SlotNo, request.Fields);
  ReadInto(view, id, request, 20146);
  PrefetchAfter(view, id);
  Answer(request, id, kKRVGetRecordFound);
}

void TKRVDiskRecordManager::GetPrior(int32_t sessionId, TKRVGetRecordRequest& request) {
  const int32_t pageNo = request.RecordID.PageNo;
  {
    TKRVPageRef page = FetchForNavigation(sessionId, pageNo);
    if (!page || !IsRecordPageAcceptable(*page.Page())) {
      page.Reset();
      return GetFromEnd(sessionId, request);
    }
    TKRVSmallRecordPage view = View(page.Page());
    TKRVRecordID id = request.RecordID;
    if (view.GetPriorRecordID(id)) {
      ReadInto(view, id, request, 20147);
      return Answer(request, id, kKRVGetRecordFound);
    }
  }
  int32_t priorPageNo = -1;
  if (!NeighbourPage(*FPageIndex, sessionId, pageNo, false, priorPageNo)) {
    request.Result = kKRVGetRecordBOF;
    return;
  }
  TKRVPageRef page = TKRVPageRef::Get(*FPageManager, sessionId, priorPageNo, kKRVPageTableRecord, true);
  TKRVSmallRecordPage view = View(page.Page());
  TKRVRecordID id;
  view.GetLastRecordID(id);
  ReadInto(view, id, request, 20148);
  Answer(request, id, kKRVGetRecordFound);
}

// Inline in GetRecord, with the read from the id copies: a walk in index
// order reads every record through here.
[[gnu::always_inline]] inline void TKRVDiskRecordManager::GetCurrent(int32_t sessionId,
                                                                     TKRVGetRecordRequest& request) {
  request.Result = kKRVGetRecordNotFound;
  if (GetCurrentFromIdCopy(sessionId, request) || GetCurrentFromCopy(sessionId, request)) return;
  GetCurrentFromPage(sessionId, request);
}

void TKRVDiskRecordManager::GetCurrentFromPage(int32_t sessionId, TKRVGetRecordRequest& request) {
  // The page written last is the one the page manager hands the session
  // (a row read right before its change, on the page of the row changed
  // before it): read there without fetching it.
  TKRVPage* kept = KeptChangePage(sessionId, request.RecordID.PageNo);
  TKRVPageRef page;
  if (!kept) {
    page = FetchForNavigation(sessionId, request.RecordID.PageNo);
    if (!page || !IsRecordPageAcceptable(*page.Page())) return;
  }
  TKRVSmallRecordPage view = View(kept ? kept : page.Page());
  // A question of whether the record is still there (no buffer: an index
  // step asks it of the record it stands on before it moves) says nothing
  // of the order the records are read in.
  const TKRVReadBeforeDelete& deleteNext = KRVReadBeforeDeleteByCaller();
  const bool unnoted = gKRVReadBeforeDeleteUnnoted &&
                       deleteNext.Records == static_cast<const TKRVBaseRecordManager*>(this) &&
                       deleteNext.RecordID == request.RecordID;
  if (request.RecordBuffer && !unnoted) {
    NotePageRead(sessionId, view, request.RecordID.SlotNo, request.Fields);
    NoteIdRead(sessionId, view);
  }
  if (!view.IsSlotUsed(request.RecordID.SlotNo)) return;
  ReadInto(view, request.RecordID, request, 20145);
  Answer(request, request.RecordID, kKRVGetRecordFound);
}

namespace {

// Whether `slot` is in use by a page's slot bitmap of `count` slots.
bool SlotInUse(const uint8_t* bitmap, int32_t count, uint16_t slot) {
  return slot < count && ((bitmap[slot >> 3] >> (slot & 7)) & 1);
}

}  // namespace

TKRVDiskRecordManager::TPageMark TKRVDiskRecordManager::MarkNow(int32_t sessionId, int32_t pageNo) const {
  return TPageMark{pageNo, sessionId, FPageManager->ContentStamp(), FPageManager->Serial(),
                   Trust(sessionId)};
}

bool TKRVDiskRecordManager::GetCurrentFromCopy(int32_t sessionId, TKRVGetRecordRequest& request) {
  const TPageCopy& copy = FPageCopy;
  const int32_t pageNo = request.RecordID.PageNo;
  const TPageShape shape{FRecordsPerPage, FDiskRecordSize};
  const uint16_t slot = request.RecordID.SlotNo;
  // Whether a record is still there, asked of the page read last (an index
  // step asks it of the record it read the step before): its bitmap says.
  // (The page number first: most reads are of another page.)
  if (!request.RecordBuffer && copy.SeenBitmapKept && copy.Seen.PageNo == pageNo && copy.SeenShape == shape &&
      copy.Seen == MarkNow(sessionId, pageNo) && copy.Seen.Trust != 0) {
    if (SlotInUse(copy.SeenBitmap.data(), FRecordsPerPage, slot)) Answer(request, request.RecordID, kKRVGetRecordFound);
    return true;
  }
  if (copy.Mark.PageNo < 1 || copy.Mark.PageNo != pageNo || !(copy.Shape == shape) ||
      !(copy.Mark == MarkNow(sessionId, pageNo)) || copy.Mark.Trust == 0)
    return false;
  // Definitions asking for more bytes than a slot has take the page's way.
  if (request.RecordBuffer && FFieldManager->FieldDefs.GetStoredRecordSize() > FDiskRecordSize) return false;
  if (request.RecordBuffer && !CopyServesFields(request.Fields)) return false;
  const uint8_t* bitmap = copy.Slots.data();
  if (!SlotInUse(bitmap, FRecordsPerPage, slot)) return true;  // not found
  // A copy of one record answers a read of another one by loading the page.
  if (copy.OnlySlot >= 0 && slot != copy.OnlySlot && request.RecordBuffer) return false;
  if (uint8_t* memoryRecord = request.RecordBuffer) {
    const size_t at = copy.OnlySlot >= 0 ? 0 : static_cast<size_t>(slot) * static_cast<size_t>(FDiskRecordSize);
    const uint8_t* diskRecord = bitmap + KRVRecordPageFormat::BitmapSize(FRecordsPerPage) + at;
    if (request.Fields)
      FFieldManager->DiskFieldsToMemory(diskRecord, memoryRecord, *request.Fields);
    else
      FFieldManager->DiskRecordToMemory(diskRecord, memoryRecord);
  }
  // Only a record read counts: an existence check answered here would make
  // every page look like part of a walk.
  if (request.RecordBuffer) {
    FPageCopy.Served = true;
    ++FPageCopy.SeenReads;
  }
  Answer(request, request.RecordID, kKRVGetRecordFound);
  return true;
}

bool TKRVDiskRecordManager::IdCopiesCurrent(int32_t sessionId) {
  TIdCopies& copies = FIdCopies;
  const TPageShape shape{FRecordsPerPage, FDiskRecordSize};
  const uint64_t trust = Trust(sessionId);
  if (copies.SessionID == sessionId && copies.Stamp == FPageManager->ContentStamp() &&
      copies.Source == FPageManager->Serial() && copies.Shape == shape && copies.Trust == trust && trust != 0)
    return true;
  if (++copies.Generation == 0) {
    // After 2^32 moves an old entry could carry the new generation.
    copies.Pages.Reset();
    copies.Generation = 1;
  }
  copies.SessionID = sessionId;
  copies.Stamp = FPageManager->ContentStamp();
  copies.Source = FPageManager->Serial();
  copies.Trust = trust;
  copies.Shape = shape;
  copies.Count = 0;
  const size_t pageBytes = static_cast<size_t>(KRVRecordPageFormat::BitmapSize(FRecordsPerPage)) +
                           static_cast<size_t>(FRecordsPerPage) * static_cast<size_t>(FDiskRecordSize);
  if (pageBytes != copies.PageBytes) {
    copies.Chunks.clear();
  }
  copies.PageBytes = pageBytes;
  return false;
}

inline bool TKRVDiskRecordManager::IdCopiesStale(int32_t sessionId) const {
  const TIdCopies& copies = FIdCopies;
  return copies.Stamp != FPageManager->ContentStamp() || copies.SessionID != sessionId ||
         copies.Source != FPageManager->Serial() || copies.Shape.RecordsPerPage != FRecordsPerPage ||
         copies.Shape.RecordSize != FDiskRecordSize || copies.Trust == 0 ||
         (FPageManager->MultiUser() && copies.Trust != Trust(sessionId));
}

inline const uint8_t* TKRVDiskRecordManager::CurrentIdCopy(int32_t sessionId, int32_t pageNo) {
  const uint8_t* block = IdCopyOf(pageNo);
  if (!block) return nullptr;
  if (IdCopiesStale(sessionId)) {
    IdCopiesCurrent(sessionId);
    return nullptr;
  }
  return block;
}

bool TKRVDiskRecordManager::KnownWhetherRecordExists(int32_t sessionId, const TKRVRecordID& recordId, bool& found) {
  // An empty table answers end of file, not "not found": GetRecord says so.
  if (RecordCount == 0) return false;
  const uint8_t* bitmap = CurrentIdCopy(sessionId, recordId.PageNo);
  if (!bitmap) return false;
  found = SlotInUse(bitmap, FRecordsPerPage, recordId.SlotNo);
  return true;
}

[[gnu::always_inline]] inline bool TKRVDiskRecordManager::GetCurrentFromIdCopy(int32_t sessionId,
                                                                               TKRVGetRecordRequest& request) {
  const uint8_t* bitmap = CurrentIdCopy(sessionId, request.RecordID.PageNo);
  if (!bitmap) return false;
  // Definitions asking for more bytes than a slot has take the page's way.
  if (request.RecordBuffer && FFieldManager->FieldDefs.GetStoredRecordSize() > FDiskRecordSize) return false;
  const uint16_t slot = request.RecordID.SlotNo;
  if (!SlotInUse(bitmap, FRecordsPerPage, slot)) return true;  // not found
  if (uint8_t* memoryRecord = request.RecordBuffer) {
    const uint8_t* diskRecord = bitmap + KRVRecordPageFormat::BitmapSize(FRecordsPerPage) +
                                static_cast<size_t>(slot) * static_cast<size_t>(FDiskRecordSize);
    if (request.Fields)
      FFieldManager->DiskFieldsToMemory(diskRecord, memoryRecord, *request.Fields);
    else
      FFieldManager->DiskRecordToMemory(diskRecord, memoryRecord);
  }
  Answer(request, request.RecordID, kKRVGetRecordFound);
  return true;
}

void TKRVDiskRecordManager::PrefetchRecords(const uint8_t* ids, int32_t count) const {
  const TIdCopies& copies = FIdCopies;
  if (copies.Count == 0) return;
  const size_t bitmapBytes = static_cast<size_t>(KRVRecordPageFormat::BitmapSize(FRecordsPerPage));
  const auto recordBytes = static_cast<size_t>(FDiskRecordSize);
  for (int32_t i = 0; i < count; ++i, ids += TKRVRecordID::kSize) {
    const TKRVRecordID id = TKRVRecordID::Load(ids);
    if (id.SlotNo >= FRecordsPerPage) continue;
    // Only the addresses are worked out here, nothing is read there: a
    // read checks the copies' stamp and shape before it trusts any of it.
    const uint8_t* bitmap = IdCopyOf(id.PageNo);
    if (!bitmap) continue;
    const uint8_t* record = bitmap + bitmapBytes + id.SlotNo * recordBytes;
    __builtin_prefetch(bitmap + (id.SlotNo >> 3));
    __builtin_prefetch(record);
    __builtin_prefetch(record + recordBytes - 1);
  }
}

void TKRVDiskRecordManager::NoteIdRead(int32_t sessionId, const TKRVSmallRecordPage& view) {
  if (!gKRVReadByIdFromPageCopies || FDiskRecordSize > 256) return;
  if (RepairMode() || OldFormat()) return;
  if (Trust(sessionId) == 0) return;
  if (view.RecordsPerPage() != FRecordsPerPage || view.RecordSize() != FDiskRecordSize) return;
  const int32_t pageNo = view.Page()->PageNo();
  if (pageNo < 1) return;
  // Read with the page loaded: loading it may itself move the stamp.
  IdCopiesCurrent(sessionId);
  TIdCopies& copies = FIdCopies;
  TIdCopies::TEntry& entry = copies.Pages.At(static_cast<uint32_t>(pageNo));
  if (entry.Generation != copies.Generation) entry = TIdCopies::TEntry{copies.Generation, 0, nullptr};
  if (entry.State > 0) return;
  --entry.State;
  if (-entry.State < CopyReads()) return;
  // A page the page copy holds whole is read from there.
  if (FPageCopy.OnlySlot < 0 && !FPageCopy.FieldsOnly && FPageCopy.Mark == MarkNow(sessionId, pageNo)) return;
  const int32_t capacity = FPageManager->CacheCapacity();
  if ((capacity > 0 && copies.Count >= capacity) ||
      (static_cast<size_t>(copies.Count) + 1) * copies.PageBytes > kIdCopyBytes)
    return;
  uint8_t* block = IdCopyBlock(copies, copies.Count);
  if (!block) return;
  CopyPageBytes(block, view.SlotAddress(0) - view.BitmapSize(), copies.PageBytes);
  entry.State = ++copies.Count;
  entry.Block = block;
}

TKRVDiskRecordManager::TIdCopies::TEntry& TKRVDiskRecordManager::TIdCopies::TEntries::At(uint32_t pageNo) {
  const uint32_t leaf = pageNo >> kLeafBits;
  if (leaf >= FLeaves.size()) FLeaves.resize(leaf + 1);
  if (!FLeaves[leaf]) FLeaves[leaf] = std::make_unique<TEntry[]>(kLeafEntries);
  return FLeaves[leaf][pageNo & (kLeafEntries - 1)];
}

void TKRVDiskRecordManager::TIdCopies::TEntries::Reset() {
  for (auto& leaf : FLeaves)
    if (leaf) std::fill(leaf.get(), leaf.get() + kLeafEntries, TEntry{});
}

void TKRVDiskRecordManager::TIdCopies::TChunkRelease::operator()(uint8_t* chunk) const {
  munmap(chunk, kIdCopyChunkBytes);
}

namespace {

// A chunk of fresh memory of kIdCopyChunkBytes, aligned to its size so that
// the system can place it on one large page (the memory is untouched until
// it is first written, so the page is given then); where it gives none,
// small pages work as before. nullptr when no memory is given.
uint8_t* MapIdCopyChunk(size_t bytes, bool largePages) {
  void* area = mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = (start + bytes - 1) & ~(uintptr_t{bytes} - 1);
  // The unaligned head and the tail beyond the chunk are given back.
  if (aligned > start) munmap(area, aligned - start);
  if (aligned + bytes < start + 2 * bytes)
    munmap(reinterpret_cast<void*>(aligned + bytes), start + 2 * bytes - (aligned + bytes));
  auto* chunk = reinterpret_cast<uint8_t*>(aligned);
  if (largePages) madvise(chunk, bytes, MADV_HUGEPAGE);
  return chunk;
}

}  // namespace

uint8_t* TKRVDiskRecordManager::IdCopyBlock(TIdCopies& copies, int32_t block) {
  const size_t perChunk = kIdCopyChunkBytes / copies.PageBytes;
  if (perChunk == 0) return nullptr;
  const size_t chunkNo = static_cast<size_t>(block) / perChunk;
  if (chunkNo >= copies.Chunks.size()) {
    uint8_t* chunk = MapIdCopyChunk(kIdCopyChunkBytes, gKRVIdCopiesOnLargePages);
    if (!chunk) return nullptr;
    copies.Chunks.emplace_back(chunk);
  }
  return copies.Chunks[chunkNo].get() + (static_cast<size_t>(block) % perChunk) * copies.PageBytes;
}

bool TKRVDiskRecordManager::GetNextFromCopy(int32_t sessionId, TKRVGetRecordRequest& request) {
  const TPageCopy& copy = FPageCopy;
  const int32_t pageNo = request.RecordID.PageNo;
  if (copy.Mark.PageNo < 1 || copy.Mark.PageNo != pageNo || copy.OnlySlot >= 0 ||
      !(copy.Shape == TPageShape{FRecordsPerPage, FDiskRecordSize}) || !(copy.Mark == MarkNow(sessionId, pageNo)) ||
      copy.Mark.Trust == 0)
    return false;
  // Definitions asking for more bytes than a slot has take the page's way.
  if (FFieldManager->FieldDefs.GetStoredRecordSize() > FDiskRecordSize || !CopyServesFields(request.Fields))
    return false;
  const uint8_t* bitmap = copy.Slots.data();
  int32_t slot = static_cast<int32_t>(request.RecordID.SlotNo) + 1;
  while (slot < FRecordsPerPage && !SlotInUse(bitmap, FRecordsPerPage, static_cast<uint16_t>(slot))) ++slot;
  if (slot >= FRecordsPerPage) return false;
  const uint8_t* diskRecord = bitmap + KRVRecordPageFormat::BitmapSize(FRecordsPerPage) +
                              static_cast<size_t>(slot) * static_cast<size_t>(FDiskRecordSize);
  if (request.Fields)
    FFieldManager->DiskFieldsToMemory(diskRecord, request.RecordBuffer, *request.Fields);
  else
    FFieldManager->DiskRecordToMemory(diskRecord, request.RecordBuffer);
  FPageCopy.Served = true;
  ++FPageCopy.SeenReads;
  TKRVRecordID id = request.RecordID;
  id.SlotNo = static_cast<uint16_t>(slot);
  Answer(request, id, kKRVGetRecordFound);
  return true;
}

bool TKRVDiskRecordManager::WalkCopies() const {
  // A page copy costs about one instruction for 5 bytes (CopyPageBytes,
  // with its checks); each record read from it instead of the loaded page
  // saves a page load, about 330. A walk copies the pages whose other
  // records pay for the copy.
  const int64_t copyCost = static_cast<int64_t>(FRecordsPerPage) * FDiskRecordSize / 5;
  return gKRVWalkFromPageCopy && copyCost < int64_t{330} * (FRecordsPerPage - 1);
}

int32_t TKRVDiskRecordManager::CopyReads() const {
  const int64_t slotBytes = static_cast<int64_t>(FRecordsPerPage) * FDiskRecordSize;
  return static_cast<int32_t>(std::clamp<int64_t>(1 + slotBytes / 4096, 2, 8));
}

bool TKRVDiskRecordManager::CopyServesFields(const std::vector<int32_t>* fields) const {
  const TPageCopy& copy = FPageCopy;
  if (!copy.FieldsOnly) return true;
  return fields && copy.FieldsStamp == FFieldManager->FieldDefs.ChangeStamp() && *fields == copy.Fields;
}

bool TKRVDiskRecordManager::PlanFieldRuns(const std::vector<int32_t>& fields) {
  TPageCopy& copy = FPageCopy;
  const TKRVFieldDefs& defs = FFieldManager->FieldDefs;
  if (copy.FieldsStamp == defs.ChangeStamp() && copy.FieldsRecordSize == FDiskRecordSize && copy.Fields == fields)
    return !copy.FieldRuns.empty();
  copy.Fields = fields;
  copy.FieldsStamp = defs.ChangeStamp();
  copy.FieldsRecordSize = FDiskRecordSize;
  std::vector<std::pair<int32_t, int32_t>>& runs = copy.FieldRuns;
  runs.clear();
  if (defs.GetStoredRecordSize() > FDiskRecordSize) return false;
  const int32_t count = defs.GetCount();
  if (FFieldManager->NullBitmapSize() > 0) runs.emplace_back(0, FFieldManager->NullBitmapSize());
  for (int32_t fieldNo : fields) {
    const TKRVFieldDef* def = fieldNo >= 0 && fieldNo < count ? defs.GetFieldDef(fieldNo) : nullptr;
    if (!def || def->StoredOffset < 0 || def->StoredSize < 0 || def->StoredOffset + def->StoredSize > FDiskRecordSize) {
      runs.clear();
      return false;
    }
    if (def->StoredSize > 0) runs.emplace_back(def->StoredOffset, def->StoredSize);
  }
  std::sort(runs.begin(), runs.end());
  // Runs less than a cache line apart are copied as one.
  constexpr int32_t kJoinGap = 64;
  size_t kept = 0;
  int32_t bytes = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (kept > 0 && runs[i].first <= runs[kept - 1].first + runs[kept - 1].second + kJoinGap) {
      auto& last = runs[kept - 1];
      last.second = std::max(last.second, runs[i].first + runs[i].second - last.first);
    } else {
      runs[kept++] = runs[i];
    }
  }
  runs.resize(kept);
  for (const auto& run : runs) bytes += run.second;
  // Worth it only where most of each slot is left out.
  if (runs.empty() || bytes * 2 > FDiskRecordSize) runs.clear();
  return !runs.empty();
}

void TKRVDiskRecordManager::NotePageRead(int32_t sessionId, const TKRVSmallRecordPage& view, uint16_t slot,
                                         const std::vector<int32_t>* fields) {
  TPageCopy& copy = FPageCopy;
  // Read with the page loaded: loading it may itself move the stamp.
  const TPageMark mark = MarkNow(sessionId, view.Page()->PageNo());
  const TPageShape shape{view.RecordsPerPage(), view.RecordSize()};
  const bool again = copy.Seen == mark;
  const bool sameRecord = again && copy.SeenSlot == slot;
  if (!again) {
    copy.LastPageReads = copy.SeenReads;
    copy.SeenReads = 0;
  }
  ++copy.SeenReads;
  const int32_t copyReads = CopyReads();
  // A copy of the whole page that served reads, of a page read often
  // enough, says the reads walk from page to page: the next page is copied
  // on its first load.
  const bool walking = copy.Mark.PageNo > 0 && copy.Served && copy.Mark.SessionID == sessionId &&
                       copy.OnlySlot < 0 && copy.LastPageReads >= copyReads;
  copy.Seen = mark;
  copy.SeenSlot = slot;
  copy.Mark.PageNo = -1;
  copy.SeenBitmapKept = false;
  // Only pages every mode accepts are copied; under several users only
  // while the table's pages are trusted (TKRVPageManager::CopyTrust).
  if (mark.Trust == 0 || RepairMode() || OldFormat()) return;
  // The bitmap alone (a few bytes) is kept for every page read.
  const uint8_t* bitmap = view.SlotAddress(0) - view.BitmapSize();
  const auto bitmapSize = static_cast<size_t>(view.BitmapSize());
  if (copy.SeenBitmap.size() != bitmapSize) copy.SeenBitmap.resize(bitmapSize);
  std::memcpy(copy.SeenBitmap.data(), bitmap, bitmapSize);
  copy.SeenShape = shape;
  copy.SeenBitmapKept = true;
  if (!(again || walking)) return;
  if (!walking && !sameRecord && copy.SeenReads < copyReads) return;
  if (sameRecord && !walking) {
    // The same record read again (a row read several times while one
    // statement handles it): the bitmap and that record are enough.
    if (slot >= view.RecordsPerPage()) return;
    const auto recordSize = static_cast<size_t>(view.RecordSize());
    copy.Slots.resize(bitmapSize + recordSize);
    std::memcpy(copy.Slots.data(), bitmap, bitmapSize);
    std::memcpy(copy.Slots.data() + bitmapSize, view.SlotAddress(slot), recordSize);
    copy.OnlySlot = slot;
    copy.FieldsOnly = false;
  } else {
    const size_t size = bitmapSize + static_cast<size_t>(view.RecordsPerPage()) * static_cast<size_t>(view.RecordSize());
    copy.Slots.resize(size);
    copy.FieldsOnly = fields && gKRVWalkCopiesReadFieldsOnly && view.RecordSize() == FDiskRecordSize &&
                      PlanFieldRuns(*fields);
    if (copy.FieldsOnly) {
      // The bitmap whole, then only the read fields' runs of each slot.
      std::memcpy(copy.Slots.data(), bitmap, bitmapSize);
      const auto recordSize = static_cast<size_t>(view.RecordSize());
      const uint8_t* from = view.SlotAddress(0);
      uint8_t* to = copy.Slots.data() + bitmapSize;
      for (int32_t s = 0; s < view.RecordsPerPage(); ++s, from += recordSize, to += recordSize)
        for (const auto& [at, n] : copy.FieldRuns) std::memcpy(to + at, from + at, static_cast<size_t>(n));
    } else {
      CopyPageBytes(copy.Slots.data(), bitmap, size);
    }
    copy.OnlySlot = -1;
  }
  copy.Mark = mark;
  copy.Shape = shape;
  copy.Served = false;
}

void TKRVDiskRecordManager::FollowOwnWrite(const TPageMark& before, const TPageMark& after,
                                           const TKRVSmallRecordPage& view, uint16_t slot) {
  TPageCopy& copy = FPageCopy;
  if (FPageManager->MultiUser() || slot >= view.RecordsPerPage()) return;
  // The write left the bitmap as it was.
  if (copy.Seen == before) copy.Seen = after;
  const TPageShape shape{view.RecordsPerPage(), view.RecordSize()};
  if (copy.Mark.PageNo < 1 || !(copy.Mark == before) || !(copy.Shape == shape)) return;
  const auto recordSize = static_cast<size_t>(view.RecordSize());
  const auto bitmapSize = static_cast<size_t>(view.BitmapSize());
  if (copy.OnlySlot < 0)
    std::memcpy(copy.Slots.data() + bitmapSize + static_cast<size_t>(slot) * recordSize, view.SlotAddress(slot), recordSize);
  else if (copy.OnlySlot == slot)
    std::memcpy(copy.Slots.data() + bitmapSize, view.SlotAddress(slot), recordSize);
  copy.Mark = after;
}

int32_t TKRVDiskRecordManager::CompareRecordIDs(const TKRVRecordID& first, const TKRVRecordID& second) {
  if (first.PageNo != second.PageNo) return first.PageNo > second.PageNo ? 1 : -1;
  if (first.SlotNo != second.SlotNo) return first.SlotNo > second.SlotNo ? 1 : -1;
  return 0;
}

int64_t TKRVDiskRecordManager::EstimateRecNo(int32_t, const TKRVRecordID&) { return RecordCount / 2; }

bool TKRVDiskRecordManager::ContentStamp(TKRVRecordContentStamp& stamp) const {
  if (FPageManager->MultiUser()) return false;
  stamp.Source = FPageManager->Serial();
  stamp.Stamp = FPageManager->ContentStamp();
  stamp.ChangeCount = ChangeCount;
  return true;
}

// ---- record numbers ----

void TKRVDiskRecordManager::RecNoToRecordID(int32_t sessionId, TKRVRecordID& recordId, int64_t recNo) {
  if (recNo < 1) KRVRaise(gStorageMessages, 20113);
  int32_t pageNo = -1;
  int32_t indexInPage = 0;
  FPageIndex->RecNoToPage(sessionId, pageNo, recNo - 1, indexInPage);
  TKRVPageRef page = TKRVPageRef::Get(*FPageManager, sessionId, pageNo, kKRVPageTableRecord, true);
  View(page.Page()).GetRecordIDByIndex(indexInPage, recordId);
}

int64_t TKRVDiskRecordManager::RecordIDToRecNo(int32_t sessionId, const TKRVRecordID& recordId) {
  int64_t before = 0;
  {
    TKRVPageRef page = TKRVPageRef::Get(*FPageManager, sessionId, recordId.PageNo, kKRVPageTableRecord, true);
    View(page.Page()).CountRecordsBefore(recordId, before);
  }
  int64_t recNo = 0;
  FPageIndex->PageToRecNo(sessionId, recordId.PageNo, static_cast<int32_t>(before), recNo);
  return recNo + 1;
}

// ---- repair ----

int32_t TKRVDiskRecordManager::RebuildPageIndex(int32_t sessionId) {
  const int32_t oldRoot = FPageIndex->RootPageNo;
  FPageIndex->CreateIndex(sessionId);
  RecordCount = 0;
  TKRVDatabaseFreeSpaceManager* freeSpace = FDiskPageManager ? FDiskPageManager->FreeSpaceManager() : nullptr;
  const int32_t total = FPageManager->GetTotalPageCount();
  for (int32_t pageNo = 1; pageNo < total; ++pageNo) {
    try {
      if (freeSpace && freeSpace->IsServicePage(pageNo)) continue;
      TKRVPageRef page = TKRVPageRef::Get(*FPageManager, sessionId, pageNo, kKRVPageTableRecord, true);
      // Checked here too: a page served from the cache (the new tree's own
      // pages among them) was not checked for its kind.
      if (page->GetPageType() != kKRVPageTableRecord || PageTableId(*page.Page()) != TableId) continue;
      if (!IsRecordPageAcceptable(*page.Page())) continue;
      if (freeSpace && !freeSpace->IsPageUsed(pageNo)) continue;
      const int64_t count = View(page.Page()).GetRecordCount();
      if (count == 0) continue;
      FPageIndex->AddRecordsToPage(sessionId, pageNo, static_cast<int32_t>(count));
      RecordCount += count;
    } catch (const EKRVException&) {
      // An unreadable or foreign page: skipped.
    }
  }
  // What cursors cached about the old index is stale.
  ChangeCount = NextChangeCount(ChangeCount);
  return oldRoot;
}

void TKRVDiskRecordManager::ForEachRecord(int32_t sessionId, const TRecordVisitor& visitor) {
  TKRVMemBlock memoryRecord(MemoryRecordSize > 0 ? MemoryRecordSize : 1, true);
  int32_t pageNo = -1;
  for (bool more = FPageIndex->GetFirstPage(sessionId, pageNo); more;
       more = FPageIndex->GetNextPage(sessionId, pageNo, pageNo)) {
    TKRVPageRef page = FetchForNavigation(sessionId, pageNo);
    if (!page || !IsRecordPageAcceptable(*page.Page())) continue;
    TKRVSmallRecordPage view = View(page.Page());
    TKRVRecordID id;
    id.PageNo = pageNo;
    id.SlotNo = 0;
    if (!view.IsSlotUsed(0) && !view.GetNextRecordID(id)) continue;
    do {
      view.ReadRecord(id, FDiskRecordBuffer.Data());
      FFieldManager->DiskRecordToMemory(FDiskRecordBuffer.Data(), memoryRecord.Data());
      if (!visitor(id, memoryRecord.Data())) return;
    } while (view.GetNextRecordID(id));
  }
}

void TKRVDiskRecordManager::CheckRecordCount(int32_t sessionId) {
  TKRVKeyPath path;
  int64_t sum = 0;
  for (bool more = FPageIndex->First(sessionId, path); more; more = FPageIndex->Next(sessionId, path))
    sum += FPageIndex->GetValueAtPath(sessionId, path);
  if (sum != RecordCount)
    KRVRaise(gStorageMessages, 20292, {static_cast<long long>(sum), static_cast<long long>(RecordCount)});
}
