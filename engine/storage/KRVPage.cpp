#include "engine/storage/KRVPage.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVRandom.h"
#include "engine/storage/KRVStorageMessages.h"

namespace {

uint64_t NextPageManagerSerial() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// ---------------------------------------------------------------- TKRVPage

TKRVPage::TKRVPage(TKRVPageManager* pageManager) : FPageManager(pageManager) {}

TKRVPage::~TKRVPage() {
  try {
    FreeBuffer();
  } catch (...) {
  }
}

void TKRVPage::AllocBuffer() {
  FreeBuffer();
  FBuffer = static_cast<uint8_t*>(EngineMemoryManager->GetFrameMem(FPageManager->PageSize()));
  FOwnsBuffer = true;
  std::memset(FBuffer, 0, static_cast<size_t>(FPageManager->PageSize()));
  InitHeader();
}

void TKRVPage::AllocBufferUnfilled() {
  FreeBuffer();
  FBuffer = FPageManager->TakeSpareBuffer();
  if (!FBuffer) FBuffer = static_cast<uint8_t*>(EngineMemoryManager->GetFrameMem(FPageManager->PageSize()));
  FOwnsBuffer = true;
}

void TKRVPage::FillAsNewFrom(int32_t from) {
  const int32_t size = GetPageSize();
  if (from < 0) from = 0;
  if (from >= size) return;
  std::memset(FBuffer + from, 0, static_cast<size_t>(size - from));
  if (from < KRVPageHeader::kInitSize) {
    uint8_t header[KRVPageHeader::kInitSize] = {};
    KRVInitPageHeader(header);
    const int32_t end = std::min<int32_t>(KRVPageHeader::kInitSize, size);
    if (from < end) std::memcpy(FBuffer + from, header + from, static_cast<size_t>(end - from));
  }
}

void TKRVPage::FreeBuffer() {
  if (FBuffer && FOwnsBuffer) EngineMemoryManager->FreeAndNillMem(FBuffer);
  FBuffer = nullptr;
  FOwnsBuffer = true;
}

void KRVInitPageHeader(uint8_t* buffer) {
  using namespace KRVPageHeader;
  std::memcpy(buffer + kMagic, kKRVPageMagic, kMagicSize);
  KRVPutI32LE(buffer + kChangeCounter, 0);
  KRVPutU16LE(buffer + kPageType, 0);
  KRVPutI32LE(buffer + kNextPage, -1);
  KRVPutU32LE(buffer + kCRC, 0);
  std::memset(buffer + 18, 0, 4);
  KRVPutI32LE(buffer + kTableId, -1);
  KRVPutI32LE(buffer + kReserved26, -1);
  KRVPutI16LE(buffer + kReserved30, 0);
}

void TKRVPage::InitHeader() { KRVInitPageHeader(FBuffer); }

void TKRVPage::GrowBuffer(int32_t newSize) {
  if (!FBuffer) KRVRaise(gStorageMessages, 20038);
  if (newSize < GetPageSize()) KRVRaise(gStorageMessages, 20039);
  if (FOwnsBuffer) {
    EngineMemoryManager->ReallocMem(FBuffer, false, newSize);
  } else {
    auto* grown = static_cast<uint8_t*>(EngineMemoryManager->AllocMem(newSize));
    std::memcpy(grown, FBuffer, static_cast<size_t>(GetPageSize()));
    FBuffer = grown;
    FOwnsBuffer = true;
  }
}

void TKRVPage::FitBuffer() {
  const int32_t size = GetPageSize();
  if (!FBuffer || !FOwnsBuffer || EngineMemoryManager->GetMemSize(FBuffer) <= size) return;
  auto* frame = static_cast<uint8_t*>(EngineMemoryManager->GetFrameMem(size));
  std::memcpy(frame, FBuffer, static_cast<size_t>(size));
  EngineMemoryManager->FreeAndNillMem(FBuffer);
  FBuffer = frame;
}

bool TKRVPage::Revalidate() {
  int32_t stored = 0;
  if (!FPageManager->ReadStoredChangeCounter(FPageNo, stored)) return true;
  if (stored == kKRVFreedPageCounter || stored == GetChangeCounter()) {
    SetChangeCounter(stored);
    return true;
  }
  FPageManager->ContentMayChange();
  return FPageManager->ReadPage(this);
}

bool TKRVPage::GetSessionStamp(int32_t sessionId, int32_t& tableKey, int32_t& stamp, bool& present) const {
  const int64_t index = static_cast<int64_t>(sessionId) + 2;
  if (index < 0 || index >= static_cast<int64_t>(FSessionStamps.size())) return false;
  tableKey = FSessionStamps[static_cast<size_t>(index)].TableKey;
  stamp = FSessionStamps[static_cast<size_t>(index)].Stamp;
  present = FSessionStamps[static_cast<size_t>(index)].Present;
  return true;
}

void TKRVPage::SetSessionStamp(int32_t sessionId, int32_t tableKey, int32_t stamp) {
  const int64_t index = static_cast<int64_t>(sessionId) + 2;
  if (index < 0) return;
  if (index >= static_cast<int64_t>(FSessionStamps.size()))
    FSessionStamps.resize(static_cast<size_t>(index) + 1, TStamp{-1, 0, false});
  FSessionStamps[static_cast<size_t>(index)] = TStamp{tableKey, stamp, true};
}

int32_t TKRVPage::GetChangeCounter() const { return KRVGetI32LE(FBuffer + KRVPageHeader::kChangeCounter); }
void TKRVPage::SetChangeCounter(int32_t value) { KRVPutI32LE(FBuffer + KRVPageHeader::kChangeCounter, value); }
uint16_t TKRVPage::GetPageType() const { return KRVGetU16LE(FBuffer + KRVPageHeader::kPageType); }
void TKRVPage::SetPageType(uint16_t value) { KRVPutU16LE(FBuffer + KRVPageHeader::kPageType, value); }
int32_t TKRVPage::GetNextPage() const { return KRVGetI32LE(FBuffer + KRVPageHeader::kNextPage); }
void TKRVPage::SetNextPage(int32_t value) { KRVPutI32LE(FBuffer + KRVPageHeader::kNextPage, value); }

// ------------------------------------------------------- TKRVSortedPageList

TKRVSortedPageList::TKRVSortedPageList(int32_t initialCount) { SetCount(initialCount); }

void TKRVSortedPageList::BuildTable() const {
  size_t size = 64;
  while (size < static_cast<size_t>(FCount) * 4) size *= 2;
  FTable.assign(size, TTableSlot{-1, nullptr});
  FTableMask = size - 1;
  FTableShift = 32 - std::countr_zero(size);
  for (int32_t i = 0; i < FCount; ++i) TableAdd(FKeys[static_cast<size_t>(i)], FEntries[static_cast<size_t>(i)].Page);
}

void TKRVSortedPageList::TableAdd(int32_t pageNo, TKRVPage* page) const {
  size_t i = TableHome(pageNo);
  while (FTable[i].Page && FTable[i].PageNo != pageNo) i = (i + 1) & FTableMask;
  if (!FTable[i].Page) FTable[i] = TTableSlot{pageNo, page};
}

void TKRVSortedPageList::SetCount(int32_t count) {
  if (count < FCount) DropTable();
  if (count == 0 && FCapacity <= FStepLimit) {
    // A session's dirty list empties at every commit: up to a step's worth
    // of room stays for the next one instead of going back to the heap
    // (and coming back, a larger step each time) on every change.
    FKeys.clear();
    FEntries.clear();
  } else if (count == 0) {
    FKeys.clear();
    FKeys.shrink_to_fit();
    FEntries.clear();
    FEntries.shrink_to_fit();
    FCapacity = 0;
  } else if (count > FCapacity) {
    FGrowStep = std::min(FGrowStep * 2, FStepLimit);
    FCapacity = std::max(count, FCapacity + FGrowStep);
    FKeys.reserve(static_cast<size_t>(FCapacity));
    FEntries.reserve(static_cast<size_t>(FCapacity));
  } else if (FCount - count > FShrinkStep) {
    FShrinkStep = std::min(FShrinkStep * 2, FStepLimit);
    FCapacity = count;
    FKeys.resize(static_cast<size_t>(count));
    FEntries.resize(static_cast<size_t>(count));
    FKeys.shrink_to_fit();
    FEntries.shrink_to_fit();
  }
  FKeys.resize(static_cast<size_t>(count), -1);
  FEntries.resize(static_cast<size_t>(count), TEntry{nullptr, 0});
  FCount = count;
  FSortedCount = std::min(FSortedCount, count);
}

void TKRVSortedPageList::SettleAppended() const {
  struct TKeyed {
    int32_t Key;
    TEntry Entry;
  };
  std::vector<TKeyed> all(static_cast<size_t>(FCount));
  for (size_t i = 0; i < all.size(); ++i) all[i] = TKeyed{FKeys[i], FEntries[i]};
  const auto byKey = [](const TKeyed& a, const TKeyed& b) { return a.Key < b.Key; };
  const auto middle = all.begin() + FSortedCount;
  std::stable_sort(middle, all.end(), byKey);
  std::inplace_merge(all.begin(), middle, all.end(), byKey);
  for (size_t i = 0; i < all.size(); ++i) {
    FKeys[i] = all[i].Key;
    FEntries[i] = all[i].Entry;
  }
  FSortedCount = FCount;
}

int32_t TKRVSortedPageList::IndexOf(int32_t pageNo) const {
  Settle();
  auto it = std::lower_bound(FKeys.begin(), FKeys.end(), pageNo);
  if (it == FKeys.end() || *it != pageNo) return -1;
  return static_cast<int32_t>(it - FKeys.begin());
}

TKRVPage* TKRVSortedPageList::FindSearched(int32_t pageNo) const {
  if (FCount >= kTableFrom) {
    BuildTable();
    return Find(pageNo);
  }
  const int32_t i = IndexOf(pageNo);
  return i < 0 ? nullptr : FEntries[static_cast<size_t>(i)].Page;
}

void TKRVSortedPageList::Add(TKRVPage* page) {
  ++FUseClock;
  if (!FTable.empty()) {
    // A long list with its table: Find needs no order, so the entry goes
    // at the end, to be put in place when the order is read.
    const bool inOrder =
        FSortedCount == FCount && (FCount == 0 || FKeys[static_cast<size_t>(FCount) - 1] <= page->PageNo());
    SetCount(FCount + 1);
    FKeys[static_cast<size_t>(FCount) - 1] = page->PageNo();
    FEntries[static_cast<size_t>(FCount) - 1] = TEntry{page, FUseClock};
    if (inOrder) FSortedCount = FCount;
    if (static_cast<size_t>(FCount) * 2 > FTable.size())
      BuildTable();
    else
      TableAdd(page->PageNo(), page);
    return;
  }
  Settle();
  const auto at = static_cast<size_t>(std::upper_bound(FKeys.begin(), FKeys.end(), page->PageNo()) - FKeys.begin());
  SetCount(FCount + 1);
  // SetCount appended a slot at the end; move the tail up by one.
  std::move_backward(FKeys.begin() + static_cast<ptrdiff_t>(at), FKeys.end() - 1, FKeys.end());
  std::move_backward(FEntries.begin() + static_cast<ptrdiff_t>(at), FEntries.end() - 1, FEntries.end());
  FKeys[at] = page->PageNo();
  FEntries[at] = TEntry{page, FUseClock};
  FSortedCount = FCount;
}

void TKRVSortedPageList::DeleteAt(int32_t index) {
  Settle();
  DropTable();
  FKeys.erase(FKeys.begin() + index);
  FEntries.erase(FEntries.begin() + index);
  --FCount;
  SetCount(FCount);
}

void TKRVSortedPageList::DeleteFirst(int32_t count) {
  Settle();
  if (count > 0) DropTable();
  FKeys.erase(FKeys.begin(), FKeys.begin() + count);
  FEntries.erase(FEntries.begin(), FEntries.begin() + count);
  FCount -= count;
  FSortedCount = FCount;
}

void TKRVSortedPageList::Delete(int32_t pageNo) {
  if (FCount == 0) KRVRaise(gStorageMessages, 20165);
  if (FCount == 1) {
    DeleteAt(0);
    return;
  }
  const int32_t i = IndexOf(pageNo);
  if (i < 0) KRVRaise(gStorageMessages, 20166, {pageNo, FCount});
  DeleteAt(i);
}

void TKRVSortedPageList::Touch(TKRVPage* page) {
  const int32_t i = IndexOf(page->PageNo());
  if (i < 0 || FEntries[static_cast<size_t>(i)].Page != page) KRVRaise(gStorageMessages, 20167);
  FEntries[static_cast<size_t>(i)].Stamp = ++FUseClock;
}

TKRVPage* TKRVSortedPageList::FindLeastRecentlyUsed() {
  Settle();
  TKRVPage* found = nullptr;
  for (const TEntry& e : FEntries) {
    if (!found || e.Stamp < FLowestStamp) {
      found = e.Page;
      FLowestStamp = e.Stamp;
    }
  }
  return found;
}

TKRVPage* TKRVSortedPageList::FindOlder() {
  Settle();
  for (const TEntry& e : FEntries) {
    if (e.Stamp < FLowestStamp) {
      FLowestStamp = e.Stamp;
      return e.Page;
    }
  }
  return nullptr;
}

TKRVPage* TKRVSortedPageList::FindLeastRecentlyUsedUnpinned() const {
  Settle();
  const TEntry* found = nullptr;
  for (const TEntry& e : FEntries)
    if (e.Page->PinCount() == 0 && (!found || e.Stamp < found->Stamp)) found = &e;
  return found ? found->Page : nullptr;
}

// ------------------------------------------------------------ TKRVPageCache

bool TKRVPageCache::Add(TKRVPage* page) {
  if (!FPages.Add(page->FPageNo, page)) return false;
  page->FCached = true;
  page->FDropWhenPut = false;
  page->FOlder = FNewest;
  page->FNewer = nullptr;
  if (FNewest)
    FNewest->FNewer = page;
  else
    FOldest = page;
  FNewest = page;
  return true;
}

void TKRVPageCache::Unlink(TKRVPage* page) {
  if (page->FOlder)
    page->FOlder->FNewer = page->FNewer;
  else
    FOldest = page->FNewer;
  if (page->FNewer)
    page->FNewer->FOlder = page->FOlder;
  else
    FNewest = page->FOlder;
  page->FOlder = nullptr;
  page->FNewer = nullptr;
}

bool TKRVPageCache::Remove(TKRVPage* page) {
  if (Find(page->FPageNo) != page) return false;
  FPages.Remove(page->FPageNo);
  Unlink(page);
  page->FCached = false;
  return true;
}

void TKRVPageCache::Touch(TKRVPage* page) {
  // A page is flagged cached exactly while this cache holds it.
  if (!page->FCached) KRVRaise(gStorageMessages, 20167);
  if (page == FNewest) return;
  Unlink(page);
  page->FOlder = FNewest;
  FNewest->FNewer = page;
  FNewest = page;
}

TKRVPage* TKRVPageCache::FindLeastRecentlyUsedUnpinned() const {
  for (TKRVPage* p = FOldest; p; p = p->FNewer)
    if (p->FPinCount == 0) return p;
  return nullptr;
}

std::vector<TKRVPage*> TKRVPageCache::Pages() const {
  std::vector<TKRVPage*> pages;
  pages.reserve(FPages.Count());
  for (TKRVPage* p = FOldest; p; p = p->FNewer) pages.push_back(p);
  return pages;
}

void TKRVPageCache::Clear() {
  for (TKRVPage* p = FOldest; p;) {
    TKRVPage* next = p->FNewer;
    p->FCached = false;
    p->FOlder = nullptr;
    p->FNewer = nullptr;
    p = next;
  }
  FPages.ClearKeepingRoom();
  FOldest = nullptr;
  FNewest = nullptr;
}

// ----------------------------------------------------------- TKRVSpillFile

TKRVSpillFile::~TKRVSpillFile() {
  if (FHandle >= 0) ::close(FHandle);
}

void TKRVSpillFile::Fail(const char* what, int error) {
  KRVRaise(gStorageMessages, 20296, {what, error, std::string(std::strerror(error))});
}

void TKRVSpillFile::Open() {
  const char* dir = std::getenv("TMPDIR");
  std::string name = (dir && *dir) ? dir : "/tmp";
  if (name.back() != '/') name += '/';
  name += "krv-pages-XXXXXX";
  // mkstemp makes the file with mode 0600; it is unlinked before anything
  // is written to it.
  const int handle = ::mkstemp(name.data());
  if (handle < 0) Fail("create", errno);
  ::unlink(name.c_str());
  ::fcntl(handle, F_SETFD, FD_CLOEXEC);
  FHandle = handle;
}

int64_t TKRVSpillFile::Take() {
  if (FHandle < 0) Open();
  if (!FFree.empty()) {
    const int64_t slot = FFree.back();
    FFree.pop_back();
    return slot;
  }
  return FSlots++;
}

void TKRVSpillFile::Give(int64_t slot) {
  FFree.push_back(slot);
  if (static_cast<int64_t>(FFree.size()) < FSlots) return;
  // Nothing in use: the file gives its room back, and the list its memory.
  std::vector<int64_t>().swap(FFree);
  FSlots = 0;
  // A failed cut only leaves room taken until the file is closed.
  if (FHandle >= 0 && ::ftruncate(FHandle, 0) != 0) {
  }
}

void TKRVSpillFile::Write(int64_t slot, const uint8_t* bytes) {
  const off_t at = static_cast<off_t>(slot) * FSlotSize;
  for (int32_t done = 0; done < FSlotSize;) {
    const ssize_t n = ::pwrite(FHandle, bytes + done, static_cast<size_t>(FSlotSize - done), at + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("write", n < 0 ? errno : ENOSPC);
    done += static_cast<int32_t>(n);
  }
}

void TKRVSpillFile::WriteMany(const int64_t* slots, size_t count, const uint8_t* bytes) {
  for (size_t from = 0; from < count;) {
    size_t to = from + 1;
    while (to < count && slots[to] == slots[to - 1] + 1) ++to;
    const off_t at = static_cast<off_t>(slots[from]) * FSlotSize;
    const size_t size = (to - from) * static_cast<size_t>(FSlotSize);
    const uint8_t* run = bytes + from * static_cast<size_t>(FSlotSize);
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::pwrite(FHandle, run + done, size - done, at + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail("write", n < 0 ? errno : ENOSPC);
      done += static_cast<size_t>(n);
    }
    from = to;
  }
}

void TKRVSpillFile::Read(int64_t slot, uint8_t* bytes) {
  const off_t at = static_cast<off_t>(slot) * FSlotSize;
  for (int32_t done = 0; done < FSlotSize;) {
    const ssize_t n = ::pread(FHandle, bytes + done, static_cast<size_t>(FSlotSize - done), at + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("read", n < 0 ? errno : EIO);
    done += static_cast<int32_t>(n);
  }
}

void TKRVSpillFile::ReadMany(const int64_t* slots, uint8_t* const* into, size_t count) {
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return slots[a] < slots[b]; });
  constexpr size_t kPieces = 1024;  // the system's limit per call
  iovec pieces[kPieces];
  for (size_t from = 0; from < count;) {
    size_t to = from + 1;
    while (to < count && to - from < kPieces && slots[order[to]] == slots[order[to - 1]] + 1) ++to;
    for (size_t i = from; i < to; ++i) pieces[i - from] = {into[order[i]], static_cast<size_t>(FSlotSize)};
    const size_t size = (to - from) * static_cast<size_t>(FSlotSize);
    ssize_t n;
    do {
      n = ::preadv(FHandle, pieces, static_cast<int>(to - from), static_cast<off_t>(slots[order[from]]) * FSlotSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) Fail("read", errno);
    // A short read: the rest slot by slot.
    if (static_cast<size_t>(n) < size)
      for (size_t i = from + static_cast<size_t>(n) / static_cast<size_t>(FSlotSize); i < to; ++i)
        Read(slots[order[i]], into[order[i]]);
    from = to;
  }
}

// --------------------------------------------------------- TKRVPageManager

int64_t TKRVPageManager::SpillThreshold = int64_t{32} << 20;

namespace {

// Drops the first `count` numbers of a list.
void DeleteFirstValues(TKRVIntegerArray& list, int32_t count) {
  if (count <= 0) return;
  std::memmove(list.Items(), list.Items() + count, static_cast<size_t>(list.Count() - count) * sizeof(int32_t));
  list.SetCount(list.Count() - count);
}

}  // namespace

void TKRVAddedPages::Append(int32_t pageNo) {
  FOrder.push_back(pageNo);
  try {
    if (int32_t* count = FCounts.Find(pageNo))
      ++*count;
    else
      FCounts.Add(pageNo, 1);
  } catch (...) {
    FOrder.pop_back();
    throw;
  }
}

void TKRVAddedPages::Forget(int32_t pageNo) {
  int32_t* count = FCounts.Find(pageNo);
  if (count && --*count == 0) FCounts.Remove(pageNo);
}

void TKRVAddedPages::SetCount(int32_t count) {
  const size_t keep = static_cast<size_t>(std::clamp<int32_t>(count, 0, Count()));
  if (keep == 0) {
    FOrder.clear();
    FCounts.Clear();
    return;
  }
  for (size_t i = keep; i < FOrder.size(); ++i) Forget(FOrder[i]);
  FOrder.resize(keep);
}

void TKRVAddedPages::Delete(int32_t from, int32_t to) {
  const size_t a = static_cast<size_t>(std::clamp<int32_t>(from, 0, Count()));
  const size_t b = static_cast<size_t>(std::clamp<int32_t>(to, 0, Count()));
  if (a >= b) return;
  for (size_t i = a; i < b; ++i) Forget(FOrder[i]);
  FOrder.erase(FOrder.begin() + static_cast<ptrdiff_t>(a), FOrder.begin() + static_cast<ptrdiff_t>(b));
}

TKRVPageManager::TKRVPageManager(uint16_t pageSize, uint16_t pageHeaderSize)
    : FCacheCapacity(static_cast<int32_t>(std::min<int64_t>(EngineMemoryManager->GetFreeMemory() / 65536, 1000))),
      FPageSize(0),
      FPageHeaderSize(0),
      FPageDataSize(0),
      FSerial(NextPageManagerSerial()) {
  SetPageSizes(pageSize, pageHeaderSize);
}

TKRVPageManager::~TKRVPageManager() {
  FreeAll();
  FreeSpareBuffers();
}

void TKRVPageManager::SetPageSizes(uint16_t pageSize, uint16_t pageHeaderSize) {
  FreeSpareBuffers();
  FPageSize = pageSize;
  FPageHeaderSize = pageHeaderSize;
  FPageDataSize = static_cast<uint16_t>(pageSize - pageHeaderSize);
}

void TKRVPageManager::FreeAll() {
  ContentMayChange();
  // Pages taken out of every list while pinned live on until their last
  // PutPage; the others go now.
  std::erase_if(FPinnedPages, [](const TKRVPage* p) { return p->FCached || p->FCurrentList != nullptr; });
  for (size_t i = 0; i < FPinnedPages.size(); ++i) FPinnedPages[i]->FPinnedAt = static_cast<int32_t>(i);
  for (auto& s : FSessions) {
    for (int32_t i = 0; i < s->DirtyPages.Count(); ++i) delete s->DirtyPages.Items(i);
    s->DirtyPages.Clear();
  }
  FSessions.clear();
  FMarks = 0;
  FSpill.reset();
  FLastSession = nullptr;
  const std::vector<TKRVPage*> cached = FSharedCache.Pages();
  FSharedCache.Clear();
  for (TKRVPage* p : cached) delete p;
}

void TKRVPageManager::Destroy() {
  for (auto& s : FSessions)
    if (s->DirtyPages.Count() > 0 || !s->Spilled.Empty()) KRVRaise(gStorageMessages, 20097);
  FreeAll();
}

int32_t TKRVPageManager::GetTotalPageCount() { return FTotalPageCount; }
bool TKRVPageManager::IsPageValidForSession(int32_t, TKRVPage*) { return false; }
void TKRVPageManager::MarkPageValidForSession(int32_t, TKRVPage*) {}
void TKRVPageManager::LoadFromStream(TStream&) {}
void TKRVPageManager::SaveToStream(TStream&) {}
bool TKRVPageManager::ReadStoredChangeCounter(int32_t, int32_t&) { return false; }
void TKRVPageManager::CheckPageNoToRead(int32_t) {}

TKRVPageManager::TSessionEntry* TKRVPageManager::FindOtherSession(int32_t sessionId) const {
  for (const auto& s : FSessions)
    if (s->SessionId == sessionId) return FLastSession = s.get();
  return nullptr;
}

TKRVPageManager::TSessionEntry* TKRVPageManager::FindOrAddOtherSession(int32_t sessionId) {
  if (TSessionEntry* s = FindOtherSession(sessionId)) return s;
  FSessions.push_back(std::make_unique<TSessionEntry>(sessionId));
  return FSessions.back().get();
}

int32_t TKRVPageManager::DirtyCount(int32_t sessionId) const {
  const TSessionEntry* s = FindSession(sessionId);
  return s ? s->DirtyPages.Count() + static_cast<int32_t>(s->Spilled.Count()) : 0;
}
int32_t TKRVPageManager::SpilledCount(int32_t sessionId) const {
  const TSessionEntry* s = FindSession(sessionId);
  return s ? static_cast<int32_t>(s->Spilled.Count()) : 0;
}
int32_t TKRVPageManager::AddedCount(int32_t sessionId) const {
  const TSessionEntry* s = FindSession(sessionId);
  return s ? s->AddedPages.Count() : 0;
}
int32_t TKRVPageManager::RemovedCount(int32_t sessionId) const {
  const TSessionEntry* s = FindSession(sessionId);
  return s ? s->RemovedPages.Count() : 0;
}
bool TKRVPageManager::HoldsChanges(int32_t sessionId) const {
  return DirtyCount(sessionId) > 0 || AddedCount(sessionId) > 0 || RemovedCount(sessionId) > 0;
}
bool TKRVPageManager::HoldsOwnCopy(int32_t sessionId, int32_t pageNo) const {
  const TSessionEntry* s = FindSession(sessionId);
  return s && (s->DirtyPages.Find(pageNo) || s->Spilled.Contains(pageNo) || s->AddedPages.Contains(pageNo));
}

void TKRVPageManager::DropPage(TKRVPage* page) {
  page->FCurrentList = nullptr;
  if (page->FPinCount == 0) delete page;
}

TKRVPage* TKRVPageManager::GetSharedPage(int32_t sessionId, int32_t pageNo, uint16_t pageType, bool revalidate) {
  TKRVPage* page = FSharedCache.Find(pageNo);
  if (page) {
    // Checked before revalidation, so a page another session is using is
    // never reloaded under it.
    if (page->FPinCount > 0 && page->FSessionId != sessionId) KRVRaise(gStorageMessages, 20090);
    if (revalidate && !IsPageValidForSession(sessionId, page)) {
      bool current = false;
      try {
        current = page->Revalidate();
      } catch (...) {
        // A reload that raised (a failed page check) leaves the content
        // unknown too.
        FSharedCache.Remove(page);
        DropPage(page);
        throw;
      }
      if (!current) {
        // The content is now unknown: keep it out of the cache.
        FSharedCache.Remove(page);
        DropPage(page);
        KRVRaise(gStorageMessages, 20299, {pageNo, static_cast<int32_t>(pageType)});
      }
      MarkPageValidForSession(sessionId, page);
    }
  } else {
    CheckPageNoToRead(pageNo);
    std::unique_ptr<TKRVPage> fresh(new TKRVPage(this));
    fresh->FPageNo = pageNo;
    fresh->FSessionId = sessionId;
    // Read before the page joins the cache: a page whose read failed or
    // whose kind is wrong is never found there.
    if (!ReadPage(fresh.get())) KRVRaise(gStorageMessages, 20299, {pageNo, static_cast<int32_t>(pageType)});
    if (!FPageChecksSuspended && FPageHeaderSize > 0 && pageType != kKRVAnyPageType &&
        pageType != fresh->GetPageType())
      KRVRaise(gStorageMessages, 20153, {static_cast<int32_t>(pageType), static_cast<int32_t>(fresh->GetPageType())});
    MarkPageValidForSession(sessionId, fresh.get());
    page = fresh.release();
    FSharedCache.Add(page);
  }
  return page;
}

void TKRVPageManager::ReadPagesAhead(TKRVPage* const*, size_t count, bool* read) {
  for (size_t i = 0; i < count; ++i) read[i] = false;
}

void TKRVPageManager::ReadAhead(int32_t sessionId, const int32_t* pageNos, size_t count, uint16_t pageType) {
  if (sessionId == -1 || FPageChecksSuspended || count == 0) return;
  // A quarter of the cache at most, so what was read ahead is still there
  // when the walk comes to it.
  count = std::min(count, static_cast<size_t>(std::max(FCacheCapacity / 4, 0)));
  std::vector<TKRVPage*>& pages = FAheadPages;
  pages.clear();
  // Pages not (yet) in the cache are freed on every path.
  auto dropAll = [&] {
    for (TKRVPage* page : pages) {
      KeepSpareBuffer(page);
      delete page;
    }
    pages.clear();
  };
  try {
    std::vector<int32_t>& numbers = FAheadNumbers;
    numbers.clear();
    int32_t last = -1;
    for (size_t i = 0; i < count; ++i) {
      const int32_t pageNo = pageNos[i];
      // Each number once: a second copy in the cache would be lost there.
      if (pageNo <= last) continue;
      last = pageNo;
      if (FSharedCache.Find(pageNo) || !MayReadAhead(pageNo)) continue;
      bool own = false;
      for (const auto& s : FSessions) own = own || HoldsOwnCopy(s->SessionId, pageNo);
      if (own) continue;
      numbers.push_back(pageNo);
    }
    if (numbers.empty()) return;
    // Room first: the pages the cache lets go for these hand their buffers
    // straight on, and the cache never holds more than its capacity.
    const auto room = static_cast<int32_t>(numbers.size());
    if (FSharedCache.Count() + room > FCacheCapacity) EvictOverCapacity(room, numbers.size());
    for (const int32_t pageNo : numbers) {
      std::unique_ptr<TKRVPage> fresh(new TKRVPage(this));
      fresh->FPageNo = pageNo;
      fresh->FSessionId = sessionId;
      fresh->AllocBufferUnfilled();
      pages.push_back(fresh.release());
    }
    if (pages.empty()) return;
    if (FAheadReadSize < pages.size()) {
      FAheadRead = std::make_unique<bool[]>(pages.size());
      FAheadReadSize = pages.size();
    }
    bool* read = FAheadRead.get();
    ReadPagesAhead(pages.data(), pages.size(), read);
    for (size_t i = 0; i < pages.size(); ++i) {
      TKRVPage* page = pages[i];
      const bool kind = FPageHeaderSize == 0 || pageType == kKRVAnyPageType || pageType == page->GetPageType();
      if (!read[i] || !kind) {
        KeepSpareBuffer(page);
        delete page;
        pages[i] = nullptr;
        continue;
      }
      MarkPageValidForSession(sessionId, page);
      pages[i] = nullptr;
      FSharedCache.Add(page);
    }
    pages.clear();
    TrimCache();
    FreeSpareBuffers(kSpareBuffers);
  } catch (...) {
    // Only an optimisation: GetPage reads what is not in the cache.
    std::erase(pages, nullptr);
    dropAll();
    FreeSpareBuffers(kSpareBuffers);
  }
}

TKRVPage* TKRVPageManager::ReuseRemovedPage(TSessionEntry& session, int32_t& counter) {
  if (!ReusesRemovedPages() || session.RemovedPages.Count() == 0) return nullptr;
  const int32_t pageNo = session.RemovedPages[session.RemovedPages.Count() - 1];
  if (session.Mark.Set && !session.Mark.Pages.contains(pageNo)) {
    // Its content at the mark is kept before it is written over; a copy in
    // the temporary file is brought back for that.
    TKRVPage* own = session.DirtyPages.Find(pageNo);
    if (!own) own = LoadSpilled(session, pageNo);
    if (own)
      KeepAtMarkNow(session, own);
    else
      session.Mark.Pages.emplace(pageNo, TSessionEntry::TMarkedPage{});
  }
  // A copy somebody still holds keeps its number given up until the commit.
  // The session's own copy is looked for in its dirty list and in the
  // temporary file of changed pages, so the commit never writes two copies
  // of the page.
  const TKRVPage* cached = FSharedCache.Find(pageNo);
  TKRVPage* own = session.DirtyPages.Find(pageNo);
  if ((cached && cached->FPinCount > 0) || (own && own->FPinCount > 0)) return nullptr;
  // The stored counter, so the commit's write moves it on from what other
  // readers may hold: from the session's copy (its content is not needed,
  // so a copy in the temporary file is not read back) or a clean one (both
  // as read), else from storage where this manager keeps it.
  const TSpilledPage* spilled = own ? nullptr : session.Spilled.Find(pageNo);
  if (own) {
    counter = own->GetChangeCounter();
  } else if (spilled) {
    counter = spilled->ChangeCounter;
    DropSpilled(session, pageNo);
  } else if (cached) {
    counter = cached->GetChangeCounter();
  } else {
    ReadStoredChangeCounter(pageNo, counter);
  }
  session.RemovedPages.SetCount(session.RemovedPages.Count() - 1);
  if (session.Mark.Set && session.RemovedPages.Count() < session.Mark.Removed) {
    // Removed before the mark: a rollback to it lists the page again.
    session.Mark.Removed = session.RemovedPages.Count();
    session.Mark.Taken.push_back(pageNo);
  }
  if (own) {
    own->AllocBuffer();
    return own;
  }
  std::unique_ptr<TKRVPage> fresh(new TKRVPage(this));
  fresh->FPageNo = pageNo;
  fresh->AllocBuffer();
  JoinDirty(session, fresh.get());
  return fresh.release();
}

TKRVPage* TKRVPageManager::AddPage(int32_t sessionId, uint16_t pageType) {
  TSessionEntry* session = FindOrAddSession(sessionId);
  SpillIfOver(*session);
  int32_t counter = KRVRandom(kKRVNewPageCounterRange);
  TKRVPage* page = ReuseRemovedPage(*session, counter);
  const bool added = !page;
  if (added) {
    std::unique_ptr<TKRVPage> fresh(new TKRVPage(this));
    AllocatePageNo(fresh.get());
    if (fresh->FPageNo == -1) KRVRaise(gStorageMessages, 20064);
    if (!fresh->FBuffer) fresh->AllocBuffer();
    page = fresh.release();
  }
  Pin(page);
  page->FDirty = true;
  ContentMayChange();
  page->FReadFromStorage = false;
  page->FMayEncrypt = true;
  if (FPageHeaderSize > 0) {
    page->SetPageType(pageType);
    page->SetChangeCounter(counter);
  }
  page->FSessionId = sessionId;
  // A stale copy of a page freed earlier, or the clean copy of the page
  // reused: out of the cache; freed now, or by its last PutPage when
  // somebody still pins it.
  if (TKRVPage* old = FSharedCache.Find(page->FPageNo)) {
    FSharedCache.Remove(old);
    DropPage(old);
  }
  if (added) {
    JoinDirty(*session, page);
    session->AddedPages.Append(page->FPageNo);
  }
  return page;
}

void TKRVPageManager::PutUnpinnedPage(TKRVPage* page) {
  if (!page->FCached) {
    delete page;  // taken out of every list while pinned
    return;
  }
  if (page->FDirty) {
    TSessionEntry* session = FindOrAddSession(page->FSessionId);
    FSharedCache.Remove(page);
    JoinDirty(*session, page);
    SpillIfOver(*session, page);
    return;
  }
  if (page->FDropWhenPut) {
    FSharedCache.Remove(page);
    KeepSpareBuffer(page);
    delete page;
    return;
  }
  FSharedCache.Touch(page);
  TrimCache();
}

void TKRVPageManager::EvictOverCapacity(int32_t room, size_t spares) {
  // Evicts least recently used unpinned pages until the cache is within its
  // capacity less `room` or every page left is pinned.
  while (FSharedCache.Count() + room > FCacheCapacity) {
    TKRVPage* victim = FSharedCache.FindLeastRecentlyUsedUnpinned();
    if (!victim) break;
    FSharedCache.Remove(victim);
    KeepSpareBuffer(victim, spares);
    delete victim;
  }
}

void TKRVPageManager::KeepSpareBuffer(TKRVPage* page, size_t limit) {
  if (!page->FBuffer || !page->FOwnsBuffer || FSpareBuffers.size() >= std::max(limit, kSpareBuffers)) return;
  if (FSpareBuffers.empty()) FSpareBufferSize = FPageSize;
  if (FSpareBufferSize != FPageSize) return;
  FSpareBuffers.push_back(page->FBuffer);
  page->FBuffer = nullptr;
}

uint8_t* TKRVPageManager::TakeSpareBuffer() {
  if (FSpareBuffers.empty() || FSpareBufferSize != FPageSize) return nullptr;
  uint8_t* buffer = FSpareBuffers.back();
  FSpareBuffers.pop_back();
  return buffer;
}

void TKRVPageManager::FreeSpareBuffers(size_t keep) {
  while (FSpareBuffers.size() > keep) {
    uint8_t* buffer = FSpareBuffers.back();
    FSpareBuffers.pop_back();
    try {
      EngineMemoryManager->FreeAndNillMem(buffer);
    } catch (...) {
    }
  }
}

void TKRVPageManager::RegisterRemovedPage(int32_t sessionId, int32_t pageNo) {
  ++FLayoutStamp;
  FindOrAddSession(sessionId)->RemovedPages.Append(pageNo);
  // The clean copy in the cache leaves it (now, or when put back unpinned
  // and still clean): a table given up whole reads its index pages only to
  // free them, and they would crowd out the pages worth keeping. Anyone
  // who needs the page still reads it from storage.
  if (TKRVPage* cached = FSharedCache.Find(pageNo); cached && !cached->FDirty) {
    if (cached->FPinCount > 0) {
      cached->FDropWhenPut = true;
    } else {
      FSharedCache.Remove(cached);
      KeepSpareBuffer(cached);
      delete cached;
    }
  }
}

void TKRVPageManager::CheckSessionCanApply(int32_t sessionId) const {
  // A cached page the session pins: the pinned pages are few, the cache
  // may hold thousands.
  for (const TKRVPage* p : FPinnedPages)
    if (p->FSessionId == sessionId && FSharedCache.Find(p->FPageNo) == p) KRVRaise(gStorageMessages, 20152);
  const TSessionEntry* session = FindSession(sessionId);
  if (!session) return;
  for (int32_t i = 0; i < session->DirtyPages.Count(); ++i) {
    const TKRVPage* p = session->DirtyPages.Items(i);
    if (!p->FDirty) KRVRaise(gStorageMessages, 20085);
    if (p->FPinCount > 0) KRVRaise(gStorageMessages, 20086);
  }
}

void TKRVPageManager::ForgetRemovedCopies(TSessionEntry& session, int32_t count) {
  // The session's copies go in one pass over its dirty list, however many
  // pages it removed.
  std::vector<int32_t> numbers(session.RemovedPages.Items(), session.RemovedPages.Items() + count);
  std::sort(numbers.begin(), numbers.end());
  session.DirtyPages.DeleteNumbers(numbers, [this](TKRVPage* p) { DropPage(p); });
  for (int32_t pageNo : numbers) {
    DropSpilled(session, pageNo);
    if (TKRVPage* p = FSharedCache.Find(pageNo)) {
      FSharedCache.Remove(p);
      DropPage(p);
    }
  }
}

void TKRVPageManager::ApplyChanges(int32_t sessionId) {
  CheckSessionCanApply(sessionId);
  ContentMayChange();
  TSessionEntry* session = FindSession(sessionId);
  if (!session) return;
  EndMark(*session);
  // On a raise, what was handled leaves the lists, so they describe exactly
  // what is still to do.
  int32_t freed = 0;
  try {
    for (; freed < session->RemovedPages.Count(); ++freed) FreePageNo(session->RemovedPages[freed]);
  } catch (...) {
    ForgetRemovedCopies(*session, freed);
    DeleteFirstValues(session->RemovedPages, freed);
    throw;
  }
  ForgetRemovedCopies(*session, freed);
  session->RemovedPages.SetCount(0);
  session->AddedPages.SetCount(0);
  int32_t written = 0;
  try {
    for (; written < session->DirtyPages.Count(); ++written) {
      TKRVPage* page = session->DirtyPages.Items(written);
      WritePage(page);
      page->FDirty = false;
      // The written page is the newest: an older clean copy that another
      // session of this process loaded meanwhile leaves the cache.
      if (TKRVPage* old = FSharedCache.Find(page->FPageNo)) {
        FSharedCache.Remove(old);
        DropPage(old);
      }
      if (FSharedCache.Count() < FCacheCapacity) {
        FSharedCache.Add(page);
        page->FCurrentList = nullptr;
      } else {
        delete page;
      }
    }
  } catch (...) {
    session->DirtyPages.DeleteFirst(written);
    throw;
  }
  session->DirtyPages.Clear();
  // The pages in the temporary file were written by the derived manager's
  // commit (CanSpill); an older clean copy leaves the cache.
  session->Spilled.ForEach([this](int32_t pageNo, const TSpilledPage&) {
    if (TKRVPage* old = FSharedCache.Find(pageNo)) {
      FSharedCache.Remove(old);
      DropPage(old);
    }
  });
  ForgetSpilled(*session);
}

void TKRVPageManager::KeepAtMarkNow(TSessionEntry& session, TKRVPage* page) {
  TSessionEntry::TMarkedPage marked;
  marked.Own = page->FCurrentList == &session.DirtyPages;
  if (marked.Own) {
    marked.MayEncrypt = page->FMayEncrypt;
    if (!session.MarkBuffers.empty()) {
      marked.Bytes = std::move(session.MarkBuffers.back());
      session.MarkBuffers.pop_back();
    }
    marked.Bytes.assign(page->FBuffer, page->FBuffer + FPageSize);
  }
  session.Mark.Pages.emplace(page->FPageNo, std::move(marked));
}

void TKRVPageManager::NoteWriteAtMark(TKRVPage* page) {
  if (TSessionEntry* session = FindSession(page->FSessionId)) KeepAtMark(*session, page);
}

void TKRVPageManager::EndMark(TSessionEntry& session) {
  TSessionEntry::TMark& mark = session.Mark;
  if (mark.Set) --FMarks;
  for (auto& [pageNo, marked] : mark.Pages)
    if (marked.Bytes.capacity() != 0 && session.MarkBuffers.size() < kKeptMarkBuffers)
      session.MarkBuffers.push_back(std::move(marked.Bytes));
  mark.Pages.clear();
  mark.Taken.clear();
  mark.Set = false;
  mark.Added = 0;
  mark.Removed = 0;
}

bool TKRVPageManager::SetSavePoint(int32_t sessionId) {
  TSessionEntry* session = FindOrAddSession(sessionId);
  if (session->Mark.Set) return false;
  // A page kept between calls is fetched again.
  ContentMayChange();
  session->Mark.Set = true;
  ++FMarks;
  session->Mark.Added = session->AddedPages.Count();
  session->Mark.Removed = session->RemovedPages.Count();
  session->Mark.Pages.clear();
  return true;
}

void TKRVPageManager::ReleaseSavePoint(int32_t sessionId) {
  TSessionEntry* session = FindSession(sessionId);
  if (!session) return;
  EndMark(*session);
}

void TKRVPageManager::RollbackToSavePoint(int32_t sessionId) {
  TSessionEntry* session = FindSession(sessionId);
  if (!session || !session->Mark.Set) return;
  for (const TKRVPage* p : FPinnedPages)
    if (p->FSessionId == sessionId) KRVRaise(gStorageMessages, 20088);
  ContentMayChange();
  TSessionEntry::TMark& mark = session->Mark;
  std::vector<int32_t> added(session->AddedPages.Items() + mark.Added,
                             session->AddedPages.Items() + session->AddedPages.Count());
  std::sort(added.begin(), added.end());
  // The session's copies of the pages added since and of those it took on
  // since go; the others get their content at the mark back.
  std::vector<int32_t> dropped = added;
  for (auto& [pageNo, marked] : mark.Pages) {
    if (std::binary_search(added.begin(), added.end(), pageNo)) continue;
    if (!marked.Own) {
      dropped.push_back(pageNo);
      continue;
    }
    TKRVPage* page = session->DirtyPages.Find(pageNo);
    if (!page) {
      DropSpilled(*session, pageNo);
      std::unique_ptr<TKRVPage> fresh(new TKRVPage(this));
      fresh->FPageNo = pageNo;
      fresh->FSessionId = sessionId;
      fresh->AllocBufferUnfilled();
      page = fresh.release();
      JoinDirty(*session, page);
    }
    std::memcpy(page->FBuffer, marked.Bytes.data(), FPageSize);
    page->FMayEncrypt = marked.MayEncrypt;
    page->FDirty = true;
  }
  std::sort(dropped.begin(), dropped.end());
  dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
  session->DirtyPages.DeleteNumbers(dropped, [this](TKRVPage* p) { DropPage(p); });
  for (int32_t pageNo : dropped) DropSpilled(*session, pageNo);
  session->RemovedPages.SetCount(mark.Removed);
  for (auto it = mark.Taken.rbegin(); it != mark.Taken.rend(); ++it) session->RemovedPages.Append(*it);
  const int32_t keep = mark.Added;
  EndMark(*session);
  // Last, as CancelChanges does: what could not be given back stays listed
  // for the transaction's own end.
  int32_t returned = keep;
  try {
    for (; returned < session->AddedPages.Count(); ++returned) FreePageNo(session->AddedPages[returned]);
  } catch (...) {
    session->AddedPages.Delete(keep, returned);
    throw;
  }
  session->AddedPages.SetCount(keep);
}

void TKRVPageManager::CancelChanges(int32_t sessionId) {
  ContentMayChange();
  TSessionEntry* session = FindSession(sessionId);
  if (!session) return;
  EndMark(*session);
  for (int32_t i = 0; i < session->DirtyPages.Count(); ++i) {
    const TKRVPage* p = session->DirtyPages.Items(i);
    if (!p->FDirty) KRVRaise(gStorageMessages, 20087);
    if (p->FPinCount > 0) KRVRaise(gStorageMessages, 20088);
  }
  for (int32_t i = 0; i < session->DirtyPages.Count(); ++i) delete session->DirtyPages.Items(i);
  session->DirtyPages.Clear();
  ForgetSpilled(*session);
  session->RemovedPages.SetCount(0);
  int32_t returned = 0;
  try {
    for (; returned < session->AddedPages.Count(); ++returned) FreePageNo(session->AddedPages[returned]);
  } catch (...) {
    session->AddedPages.Delete(0, returned);
    // What the manager keeps for later leaves the list; the rest stays
    // listed, and the failure is raised.
    session->AddedPages.KeepIf([this](int32_t pageNo) { return !KeepNumberForLater(pageNo); });
    if (session->AddedPages.Count() > 0) throw;
    return;
  }
  session->AddedPages.SetCount(0);
}

void TKRVPageManager::JoinChanges(int32_t from, int32_t into) {
  TSessionEntry* source = FindSession(from);
  if (!source || from == into) return;
  TSessionEntry* target = FindOrAddSession(into);
  if (source->Mark.Set || target->Mark.Set) KRVRaise(gStorageMessages, 20088);
  for (const TKRVPage* p : FPinnedPages)
    if (p->FSessionId == from) KRVRaise(gStorageMessages, 20088);
  for (int32_t i = 0; i < source->DirtyPages.Count(); ++i) {
    const int32_t pageNo = source->DirtyPages.Items(i)->FPageNo;
    if (target->DirtyPages.Find(pageNo) || target->Spilled.Contains(pageNo)) KRVRaise(gStorageMessages, 20090);
  }
  source->Spilled.ForEach([&](int32_t pageNo, const TSpilledPage&) {
    if (target->DirtyPages.Find(pageNo) || target->Spilled.Contains(pageNo)) KRVRaise(gStorageMessages, 20090);
  });
  ContentMayChange();
  for (int32_t i = 0; i < source->DirtyPages.Count(); ++i) {
    TKRVPage* page = source->DirtyPages.Items(i);
    page->FSessionId = into;
    page->FCurrentList = &target->DirtyPages;
    target->DirtyPages.Add(page);
  }
  source->DirtyPages.Clear();
  source->Spilled.ForEach([&](int32_t pageNo, const TSpilledPage& spilled) { target->Spilled.Add(pageNo, spilled); });
  for (auto& [pageNo, head] : source->SpilledHeads) target->SpilledHeads.emplace(pageNo, std::move(head));
  source->Spilled.Clear();
  source->SpilledHeads.clear();
  for (int32_t i = 0; i < source->AddedPages.Count(); ++i) target->AddedPages.Append(source->AddedPages[i]);
  for (int32_t i = 0; i < source->RemovedPages.Count(); ++i) target->RemovedPages.Append(source->RemovedPages[i]);
  source->AddedPages.SetCount(0);
  source->RemovedPages.SetCount(0);
}

// ------------------------------------- changed pages in the temporary file

void TKRVPageManager::EncodeSpilled(const TKRVPage* page, uint8_t* out) {
  std::memcpy(out, page->FBuffer, FPageSize);
}

void TKRVPageManager::EncodeSpilledPages(const TKRVPage* const* pages, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) EncodeSpilled(pages[i], out + i * FPageSize);
}

void TKRVPageManager::DecodeSpilled(TKRVPage*) {}

TKRVSpillFile& TKRVPageManager::SpillFile() {
  if (FSpill && FSpill->SlotSize() != FPageSize && FSpill->SlotsInUse() == 0) FSpill.reset();
  if (!FSpill) FSpill = std::make_unique<TKRVSpillFile>(FPageSize);
  return *FSpill;
}

void TKRVPageManager::GiveSpilled(const TSpilledPage& spilled) {
  if (spilled.Slot >= 0) SpillFile().Give(spilled.Slot);
}

void TKRVPageManager::DropSpilled(TSessionEntry& session, int32_t pageNo) {
  const TSpilledPage* spilled = session.Spilled.Find(pageNo);
  if (!spilled) return;
  if (spilled->Slot < 0) session.SpilledHeads.erase(pageNo);
  const TSpilledPage kept = *spilled;
  session.Spilled.Remove(pageNo);
  GiveSpilled(kept);
}

bool TKRVPageManager::ZeroAfterHeader(const TKRVPage& page) const {
  const uint8_t* at = page.FBuffer + FPageHeaderSize;
  const uint8_t* end = page.FBuffer + FPageSize;
  return at < end && KRVAllZero(at, static_cast<size_t>(end - at));
}

void TKRVPageManager::SpillIfOver(TSessionEntry& session, const TKRVPage* stays) {
  if (FSpillFailed || !CanSpill() || FPageSize == 0) return;
  const int64_t limit = std::max<int64_t>(SpillThreshold / FPageSize, 1);
  if (session.DirtyPages.Count() <= limit) return;
  // Pages in use, and pages whose buffer is not their own, stay.
  std::vector<TKRVPage*> candidates;
  candidates.reserve(static_cast<size_t>(session.DirtyPages.Count()));
  for (int32_t i = 0; i < session.DirtyPages.Count(); ++i) {
    TKRVPage* p = session.DirtyPages.Items(i);
    if (p->FPinCount == 0 && p->FDirty && p->FOwnsBuffer && p->FBuffer && p != stays) candidates.push_back(p);
  }
  // An eighth of the threshold goes out at a time: the pages that stay are
  // the ones the next changes are likely to touch again (a bulk insert's
  // index pages, which it changes all over), and a larger cut would send
  // many of them out only to bring them back at once.
  const size_t over = static_cast<size_t>(session.DirtyPages.Count() - (limit - limit / 8));
  size_t count = std::min(over, candidates.size());
  if (count == 0) return;
  // A table's record and BLOB pages go first, those put back longest ago
  // first: a run of inserts fills each of them once and leaves it, while
  // the pages of its indexes and counters are changed again and again.
  // Then the other pages, by the same age.
  auto rank = [](const TKRVPage* p) {
    const uint16_t type = p->GetPageType();
    const bool filledOnce = type == kKRVPageTableRecord || type == kKRVPageTableBlob;
    return std::pair<bool, uint64_t>(!filledOnce, p->FDirtySince);
  };
  std::nth_element(candidates.begin(), candidates.begin() + static_cast<ptrdiff_t>(count - 1), candidates.end(),
                   [&](const TKRVPage* a, const TKRVPage* b) { return rank(a) < rank(b); });
  candidates.resize(count);
  std::vector<int32_t> moved;
  moved.reserve(count);
  // A page the session removed, nothing but zeros after its header (the
  // emptied pages of a table's rows), keeps its header only: it is freed at
  // the commit, never written, and read back meanwhile as it was.
  if (session.RemovedPages.Count() > 0) {
    std::vector<int32_t> removed(session.RemovedPages.Items(),
                                 session.RemovedPages.Items() + session.RemovedPages.Count());
    std::sort(removed.begin(), removed.end());
    size_t kept = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
      TKRVPage* p = candidates[i];
      if (!std::binary_search(removed.begin(), removed.end(), p->FPageNo) || !ZeroAfterHeader(*p)) {
        candidates[kept++] = p;
        continue;
      }
      try {
        session.SpilledHeads.emplace(p->FPageNo, std::vector<uint8_t>(p->FBuffer, p->FBuffer + FPageHeaderSize));
        session.Spilled.Add(p->FPageNo,
                            TSpilledPage{-1, FPageHeaderSize > 0 ? p->GetChangeCounter() : 0, p->FMayEncrypt});
      } catch (const std::bad_alloc&) {
        session.SpilledHeads.erase(p->FPageNo);
        // Out of memory: this page and the rest go the temporary file's way.
        candidates[kept++] = p;
        continue;
      }
      moved.push_back(p->FPageNo);
    }
    candidates.resize(kept);
    count = kept;
  }
  // A batch at a time: coded together, written with a call per run of
  // neighbouring slots.
  constexpr size_t kBatch = 32;
  std::vector<uint8_t> bytes(std::min(kBatch, count) * FPageSize);
  try {
    TKRVSpillFile& spill = SpillFile();
    for (size_t from = 0; from < count; from += kBatch) {
      const size_t n = std::min(kBatch, count - from);
      EncodeSpilledPages(candidates.data() + from, n, bytes.data());
      int64_t slots[kBatch];
      size_t taken = 0;
      try {
        for (; taken < n; ++taken) slots[taken] = spill.Take();
        std::sort(slots, slots + n);
        spill.WriteMany(slots, n, bytes.data());
      } catch (...) {
        for (size_t i = 0; i < taken; ++i) spill.Give(slots[i]);
        throw;
      }
      for (size_t i = 0; i < n; ++i) {
        const TKRVPage* p = candidates[from + i];
        const uint8_t* header = bytes.data() + i * FPageSize;
        session.Spilled.Add(p->FPageNo, TSpilledPage{static_cast<int32_t>(slots[i]),
                                                     KRVGetI32LE(header + KRVPageHeader::kChangeCounter), p->FMayEncrypt});
        moved.push_back(p->FPageNo);
      }
    }
  } catch (const EKRVException&) {
    // No room for the temporary file: what is not moved yet stays in memory.
    FSpillFailed = true;
  }
  if (moved.empty()) return;
  std::sort(moved.begin(), moved.end());
  session.DirtyPages.DeleteNumbers(moved, [this](TKRVPage* p) { DropPage(p); });
  // Page objects went away: nothing kept between calls may trust them.
  ContentMayChange();
}

TKRVPage* TKRVPageManager::LoadSpilled(TSessionEntry& session, int32_t pageNo) {
  const TSpilledPage* spilled = session.Spilled.Find(pageNo);
  if (!spilled) return nullptr;
  std::unique_ptr<TKRVPage> fresh(new TKRVPage(this));
  fresh->FPageNo = pageNo;
  fresh->FSessionId = session.SessionId;
  fresh->AllocBufferUnfilled();
  fresh->FMayEncrypt = spilled->MayEncrypt;
  if (spilled->Slot < 0) {
    const std::vector<uint8_t>& head = session.SpilledHeads.at(pageNo);
    std::memcpy(fresh->FBuffer, head.data(), head.size());
    std::memset(fresh->FBuffer + head.size(), 0, static_cast<size_t>(FPageSize) - head.size());
  } else {
    SpillFile().Read(spilled->Slot, fresh->FBuffer);
    DecodeSpilled(fresh.get());
  }
  fresh->FDirty = true;
  TKRVPage* page = fresh.release();
  DropSpilled(session, pageNo);
  JoinDirty(session, page);
  return page;
}

void TKRVPageManager::ForgetSpilled(TSessionEntry& session) {
  if (session.Spilled.Empty()) return;
  session.Spilled.ForEach([this](int32_t, const TSpilledPage& spilled) { GiveSpilled(spilled); });
  session.Spilled.Clear();
  session.SpilledHeads.clear();
}
