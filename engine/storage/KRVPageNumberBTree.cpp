#include "engine/storage/KRVPageNumberBTree.h"

#include "engine/foundation/KRVKeyPath.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVBTreeControllers.h"
#include "engine/storage/KRVBTreePage.h"
#include "engine/storage/KRVStorageMessages.h"

namespace {

using TPageHold = TKRVBTreePageHold;

// Entry values are uint16.
constexpr int32_t kMaxPageValue = 0xFFFF;

const TKRVKeyPath::TItem& LeafItem(const TKRVKeyPath& path) {
  return path.Items[static_cast<size_t>(path.LevelCount - 1)];
}

// The entry number of the path's leaf level, checked against the page as it
// is now: `code` when the path holds no level or points past the entries.
int32_t CheckedEntryNo(const TKRVBTreePage& page, const TKRVKeyPath& path, int32_t code) {
  int32_t entryNo = LeafItem(path).EntryNo;
  if (entryNo < 0 || entryNo >= page.GetEntryCount()) KRVRaise(gStorageMessages, code);
  return entryNo;
}

// The entry of `pageNo` on a loaded leaf by a binary search of its keys;
// -1 when it has none.
int32_t LeafEntryOf(const TKRVBTreePage& leaf, int32_t pageNo) {
  int32_t lo = 0;
  int32_t hi = leaf.GetEntryCount() - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int32_t key = KRVGetI32LE(leaf.EntryAddress(mid));
    if (key == pageNo) return mid;
    if (key < pageNo)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

}  // namespace

bool gKRVKeepRemoveLeaf = true;
bool gKRVRemoveLeafInPlace = true;

TKRVBTreePage* TKRVBTreePageIndex::LoadLeafOf(int32_t sessionId, int32_t pageNo, int32_t& entryNo) {
  TPageHold page(LoadRoot(sessionId));
  for (int32_t level = 0; page->GetIsLeaf() != 1; ++level) {
    const int32_t count = page->GetEntryCount();
    // No sound tree is deeper than a path records, nor has a node without
    // children: such a tree is left to the search, which reports it.
    if (level >= TKRVKeyPath::kMaxLevels || count == 0) return nullptr;
    // The child under the last separator at or below the page number;
    // entry 0 stands for everything below entry 1.
    int32_t lo = 1;
    int32_t hi = count - 1;
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (KRVGetI32LE(page->EntryAddress(mid)) <= pageNo)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    TPageHold child(page->LoadPage(sessionId, KRVGetI32LE(page->ValueAddress(lo - 1))));
    page.Reset(child.Release());
  }
  entryNo = LeafEntryOf(*page, pageNo);
  return entryNo < 0 ? nullptr : page.Release();
}

bool TKRVBTreePageIndex::KeptLeafStands(int32_t sessionId) const {
  const TRemoveLeaf& kept = FRemoveLeaf;
  return kept.Mark == TKRVLayoutMark::Now(*PageManager, sessionId) && kept.RootPageNo == RootPageNo &&
         !PageManager->MultiUser();
}

int32_t TKRVBTreePageIndex::KeptLeafEntryOf(const TKRVBTreePage& leaf, int32_t pageNo) {
  if (leaf.GetIsLeaf() != 1) return -1;
  const int32_t count = leaf.GetEntryCount();
  const int32_t last = FRemoveLeaf.EntryNo;
  int32_t entryNo = -1;
  if (last >= 0 && last < count && KRVGetI32LE(leaf.EntryAddress(last)) == pageNo)
    entryNo = last;
  else if (last >= 0 && last + 1 < count && KRVGetI32LE(leaf.EntryAddress(last + 1)) == pageNo)
    entryNo = last + 1;
  else
    entryNo = LeafEntryOf(leaf, pageNo);
  if (entryNo >= 0) FRemoveLeaf.EntryNo = entryNo;
  return entryNo;
}

void TKRVBTreePageIndex::KeepRemoveLeaf(int32_t sessionId, int32_t leafPageNo) {
  FRemoveLeaf = TRemoveLeaf{TKRVLayoutMark::Now(*PageManager, sessionId), RootPageNo, leafPageNo, -1};
}

TKRVBTreePageIndex::TKRVBTreePageIndex(TKRVPageManager* pageManager)
    : KeyRef(std::make_unique<TKRVPageKeyRef>()), PageManager(pageManager) {}

TKRVBTreePageIndex::~TKRVBTreePageIndex() = default;

TKRVBTreePage* TKRVBTreePageIndex::LoadIndexPage(int32_t sessionId, int32_t pageNo) {
  TKRVBTreePage factory(PageManager, KeyRef.get());
  return factory.LoadPage(sessionId, pageNo);
}

TKRVBTreePage* TKRVBTreePageIndex::LoadRoot(int32_t sessionId) { return LoadIndexPage(sessionId, RootPageNo); }

void TKRVBTreePageIndex::CreateIndex(int32_t sessionId) {
  ForgetFound();
  TKRVBTreePage factory(PageManager, KeyRef.get());
  TPageHold root(factory.NewPage(sessionId));
  root->InitRoot();
  root->SetDirty(true);
  RootPageNo = root->GetPageNo();
}

void TKRVBTreePageIndex::DropIndex(int32_t sessionId) {
  ForgetFound();
  {
    TPageHold root(LoadRoot(sessionId));
    root->FreePages(sessionId, false);
  }
  RootPageNo = -1;
}

void TKRVBTreePageIndex::EmptyIndex(int32_t sessionId) {
  ForgetFound();
  TPageHold root(LoadRoot(sessionId));
  root->FreePages(sessionId, true);
  root->InitRoot();
  root->SetDirty(true);
}

bool TKRVBTreePageIndex::First(int32_t sessionId, TKRVKeyPath& path) {
  if (RootPageNo == -1) KRVRaise(gStorageMessages, 20115);
  path.Clear();
  TPageHold root(LoadRoot(sessionId));
  return root->First(sessionId, path);
}

bool TKRVBTreePageIndex::Last(int32_t sessionId, TKRVKeyPath& path) {
  if (RootPageNo == -1) KRVRaise(gStorageMessages, 20116);
  path.Clear();
  TPageHold root(LoadRoot(sessionId));
  return root->Last(sessionId, path);
}

bool TKRVBTreePageIndex::Step(int32_t sessionId, TKRVKeyPath& path, bool forward) {
  if (path.LevelCount <= 0) KRVRaise(gStorageMessages, forward ? 20099 : 20101);
  int32_t level = path.LevelCount - 1;
  for (; level >= 0; --level) {
    const TKRVKeyPath::TItem& item = path.Items[static_cast<size_t>(level)];
    if (forward ? item.EntryNo < item.EntryCount - 1 : item.EntryNo >= 1) break;
  }
  if (level < 0) return false;
  path.Items[static_cast<size_t>(level)].EntryNo += forward ? 1 : -1;
  for (int32_t j = level + 1; j < path.LevelCount; ++j) {
    TKRVKeyPath::TItem& item = path.Items[static_cast<size_t>(j)];
    int32_t linked;
    {
      TPageHold page(LoadIndexPage(sessionId, item.PageNo));
      linked = forward ? page->GetNextPageNo() : page->GetPriorPageNo();
    }
    if (linked == -1) KRVRaise(gStorageMessages, forward ? 20100 : 20102);
    TPageHold page(LoadIndexPage(sessionId, linked));
    int32_t count = page->GetEntryCount();
    // Only a damaged tree links to a page without entries.
    if (count == 0) KRVRaise(gStorageMessages, 20026, {linked});
    item = {linked, forward ? 0 : count - 1, count};
  }
  return true;
}

bool TKRVBTreePageIndex::Next(int32_t sessionId, TKRVKeyPath& path) { return Step(sessionId, path, true); }
bool TKRVBTreePageIndex::Prior(int32_t sessionId, TKRVKeyPath& path) { return Step(sessionId, path, false); }

bool TKRVBTreePageIndex::FindPage(int32_t sessionId, int32_t pageNo, TKRVKeyPath& path) {
  if (RootPageNo == -1) KRVRaise(gStorageMessages, 20117);
  path.Clear();
  uint8_t key[4];
  KRVPutI32LE(key, pageNo);
  TPageHold root(LoadRoot(sessionId));
  return root->Search(sessionId, true, path, kKRVSearchEqual, key);
}

uint16_t TKRVBTreePageIndex::GetValueAtPath(int32_t sessionId, const TKRVKeyPath& path) {
  if (path.LevelCount <= 0) KRVRaise(gStorageMessages, 20107);
  const TKRVKeyPath::TItem& leaf = LeafItem(path);
  TPageHold page(LoadIndexPage(sessionId, leaf.PageNo));
  return KRVGetU16LE(page->ValueAddress(CheckedEntryNo(*page, path, 20107)));
}

void TKRVBTreePageIndex::SetValueAtPath(int32_t sessionId, const TKRVKeyPath& path, uint16_t value) {
  if (path.LevelCount <= 0) KRVRaise(gStorageMessages, 20108);
  const TKRVKeyPath::TItem& leaf = LeafItem(path);
  TPageHold page(LoadIndexPage(sessionId, leaf.PageNo));
  uint8_t bytes[2];
  KRVPutU16LE(bytes, value);
  page->SetEntryValue(CheckedEntryNo(*page, path, 20108), bytes);
  page->SetDirty(true);
}

int32_t TKRVBTreePageIndex::GetPageNoAtPath(int32_t sessionId, const TKRVKeyPath& path) {
  if (path.LevelCount <= 0) KRVRaise(gStorageMessages, 20103);
  const TKRVKeyPath::TItem& leaf = LeafItem(path);
  TPageHold page(LoadIndexPage(sessionId, leaf.PageNo));
  return KRVGetI32LE(page->EntryAddress(CheckedEntryNo(*page, path, 20103)));
}

bool TKRVBTreePageIndex::ExamineLeaf(int32_t sessionId, TKRVKeyPath& path, int32_t amount, int32_t count,
                                     bool forward, int32_t& pageNo) {
  const TKRVKeyPath::TItem& leaf = LeafItem(path);
  TPageHold page(LoadIndexPage(sessionId, leaf.PageNo));
  int32_t entries = page->GetEntryCount();
  int32_t entryNo = leaf.EntryNo;
  // CanAddToPage's test made once for the leaf, and the values reached by
  // stepping over the entries: a full last leaf is read entry by entry.
  const int64_t below = RoomBelow(amount);
  const uint8_t* values = page->ValueAddress(0);
  const int64_t entrySize = page->GetEntrySize();
  for (int32_t i = 0; i < count; ++i, entryNo += forward ? 1 : -1) {
    if (entryNo < 0 || entryNo >= entries) break;
    if (KRVGetU16LE(values + entryNo * entrySize) < below) {
      pageNo = KRVGetI32LE(page->EntryAddress(entryNo));
      if (page->GetIsLeaf() == 1) FFound = TFoundEntry{sessionId, RootPageNo, pageNo, leaf.PageNo, entryNo};
      return true;
    }
  }
  return false;
}

bool TKRVBTreePageIndex::FindPageWithRoom(int32_t sessionId, int32_t amount, int32_t& pageNo) {
  ForgetFound();
  TKRVKeyPath path;
  if (!Last(sessionId, path)) return false;
  // The last leaf from its last entry down to entry 1 (entry 0 alone when it
  // is the only one), then the first leaf from entry 0 up to the one before
  // its last: in a tree of one leaf together every entry.
  int32_t n = LeafItem(path).EntryCount;
  if (ExamineLeaf(sessionId, path, amount, n > 1 ? n - 1 : 1, false, pageNo)) return true;
  if (!First(sessionId, path)) return false;
  n = LeafItem(path).EntryCount;
  return ExamineLeaf(sessionId, path, amount, n > 1 ? n - 1 : 1, true, pageNo);
}

void TKRVBTreePageIndex::AddToEntry(TKRVBTreePage& leaf, int32_t entryNo, int32_t amount) {
  const uint16_t value = KRVGetU16LE(leaf.ValueAddress(entryNo));
  const int64_t sum = static_cast<int64_t>(value) + amount;
  // A value that does not fit its 16 bits would wrap to a wrong count.
  if (!CanAddToPage(value, amount) || sum < 1 || sum > kMaxPageValue) KRVRaise(gStorageMessages, 20106);
  uint8_t bytes[2];
  KRVPutU16LE(bytes, static_cast<uint16_t>(sum));
  leaf.SetEntryValue(entryNo, bytes);
  leaf.SetDirty(true);
}

void TKRVBTreePageIndex::AddToPage(int32_t sessionId, int32_t amount, int32_t pageNo) {
  if (RootPageNo == -1) KRVRaise(gStorageMessages, 20118);
  const TFoundEntry found = FFound;
  ForgetFound();
  if (found.PageNo == pageNo && found.SessionId == sessionId && found.RootPageNo == RootPageNo) {
    TPageHold leaf(LoadIndexPage(sessionId, found.LeafPageNo));
    if (leaf->GetIsLeaf() == 1 && found.EntryNo < leaf->GetEntryCount() &&
        KRVGetI32LE(leaf->EntryAddress(found.EntryNo)) == pageNo) {
      AddToEntry(*leaf, found.EntryNo, amount);
      return;
    }
  }
  TKRVKeyPath path;
  if (FindPage(sessionId, pageNo, path)) {
    TPageHold leaf(LoadIndexPage(sessionId, LeafItem(path).PageNo));
    AddToEntry(*leaf, CheckedEntryNo(*leaf, path, 20107), amount);
    return;
  }
  if (amount < 1 || amount > kMaxPageValue) KRVRaise(gStorageMessages, 20106);
  uint8_t key[4];
  uint8_t value[2];
  KRVPutI32LE(key, pageNo);
  KRVPutU16LE(value, static_cast<uint16_t>(amount));
  path.Clear();
  TPageHold root(LoadRoot(sessionId));
  root->InsertKey(sessionId, key, path, value);
}

void TKRVBTreePageIndex::RemoveFromPage(int32_t sessionId, int32_t amount, int32_t newValue, int32_t pageNo) {
  ForgetFound();
  if (RootPageNo == -1) KRVRaise(gStorageMessages, 20110);
  uint16_t stored = 0;
  // The page's entry lowered (or set) in place; true when it stays, false
  // when its count reaches 0 (`stored` holds the count it had).
  auto lower = [&](TKRVBTreePage& page, int32_t entry) {
    stored = KRVGetU16LE(page.ValueAddress(entry));
    int64_t value = newValue;
    if (newValue < 0) {
      value = static_cast<int64_t>(stored) - amount;
      // Lowering past 0 would wrap to a large count.
      if (stored == 0 || value < 0) KRVRaise(gStorageMessages, 20112);
    }
    if (value == 0) return false;
    uint8_t bytes[2];
    KRVPutU16LE(bytes, static_cast<uint16_t>(value));
    page.SetEntryValue(entry, bytes);
    page.SetDirty(true);
    return true;
  };
  // The leaf is loaded once to read the value and to write the new one:
  // the one the last remove kept, the one the walk down ends on, or, where
  // that walk finds no entry, the one the tree's search finds.
  bool found = false;
  if (gKRVKeepRemoveLeaf && KeptLeafStands(sessionId)) {
    // The page object kept in the session's change list, where GetPage
    // would find it; it is not pinned for the change, as nothing between
    // here and the return lets pages go.
    TKRVPage* kept = FRemoveLeaf.Page;
    if (kept && gKRVRemoveLeafInPlace && kept->CurrentList() && kept->SessionId() == sessionId &&
        kept->PageNo() == FRemoveLeaf.LeafPageNo) {
      TKRVBTreePage leaf(PageManager, KeyRef.get(), kept);
      const int32_t entry = KeptLeafEntryOf(leaf, pageNo);
      if (entry >= 0) {
        found = true;
        if (lower(leaf, entry)) return;
      }
    } else {
      bool lowered = false;
      TKRVPage* listed = nullptr;
      {
        TKRVBTreeStackPage leaf(PageManager, KeyRef.get(), sessionId, FRemoveLeaf.LeafPageNo);
        const int32_t entry = KeptLeafEntryOf(*leaf, pageNo);
        if (entry >= 0) {
          found = true;
          lowered = lower(*leaf, entry);
          // The changed page lies in the session's change list once put
          // back: there already, or taken there from the shared cache,
          // where nobody else pins it.
          TKRVPage* page = leaf->Page();
          if (lowered && gKRVRemoveLeafInPlace && page->Dirty() && page->SessionId() == sessionId &&
              (page->CurrentList() || (page->Cached() && page->PinCount() == 1)))
            listed = page;
        }
      }
      if (listed && listed->CurrentList()) FRemoveLeaf.Page = listed;
      if (lowered) return;
    }
  }
  if (!found) {
    int32_t entry = -1;
    TPageHold page(LoadLeafOf(sessionId, pageNo, entry));
    if (page.Get()) {
      KeepRemoveLeaf(sessionId, page->GetPageNo());
      FRemoveLeaf.EntryNo = entry;
    } else {
      TKRVKeyPath path;
      if (!FindPage(sessionId, pageNo, path)) KRVRaise(gStorageMessages, 20111);
      if (path.LevelCount <= 0) KRVRaise(gStorageMessages, 20107);
      page.Reset(LoadIndexPage(sessionId, LeafItem(path).PageNo));
      entry = CheckedEntryNo(*page, path, 20107);
    }
    if (lower(*page, entry)) return;
  }
  uint8_t key[4];
  uint8_t storedBytes[2];
  KRVPutI32LE(key, pageNo);
  KRVPutU16LE(storedBytes, stored);
  TKRVKeyPath path;
  TPageHold root(LoadRoot(sessionId));
  root->DeleteKey(sessionId, key, path, storedBytes);
}

// ---- record pages ----

bool TKRVBTreeRecordPageIndex::CanAddToPage(uint16_t currentValue, int32_t) { return currentValue < RecordsPerPage; }
int64_t TKRVBTreeRecordPageIndex::RoomBelow(int32_t) { return RecordsPerPage; }

bool TKRVBTreeRecordPageIndex::FindPageWithFreeSlot(int32_t sessionId, int32_t& pageNo) {
  return FindPageWithRoom(sessionId, 1, pageNo);
}

void TKRVBTreeRecordPageIndex::AddRecordsToPage(int32_t sessionId, int32_t pageNo, int32_t count) {
  AddToPage(sessionId, count, pageNo);
}

void TKRVBTreeRecordPageIndex::RemoveRecordFromPage(int32_t sessionId, int32_t pageNo, int32_t newCount) {
  RemoveFromPage(sessionId, 1, newCount, pageNo);
}

bool TKRVBTreeRecordPageIndex::GetFirstPage(int32_t sessionId, int32_t& pageNo) {
  TKRVKeyPath path;
  if (!First(sessionId, path)) return false;
  pageNo = GetPageNoAtPath(sessionId, path);
  return true;
}

bool TKRVBTreeRecordPageIndex::GetLastPage(int32_t sessionId, int32_t& pageNo) {
  TKRVKeyPath path;
  if (!Last(sessionId, path)) return false;
  pageNo = GetPageNoAtPath(sessionId, path);
  return true;
}

bool TKRVBTreeRecordPageIndex::GetNextPage(int32_t sessionId, int32_t pageNo, int32_t& otherPageNo) {
  TKRVKeyPath path;
  if (!FindPage(sessionId, pageNo, path)) KRVRaise(gStorageMessages, 20104);
  return StepToPage(sessionId, path, pageNo, true, otherPageNo);
}

bool TKRVBTreeRecordPageIndex::GetPriorPage(int32_t sessionId, int32_t pageNo, int32_t& otherPageNo) {
  TKRVKeyPath path;
  if (!FindPage(sessionId, pageNo, path)) KRVRaise(gStorageMessages, 20105);
  return StepToPage(sessionId, path, pageNo, false, otherPageNo);
}

bool TKRVBTreeRecordPageIndex::StepToPage(int32_t sessionId, TKRVKeyPath& path, int32_t pageNo, bool forward,
                                          int32_t& otherPageNo) {
  if (!(forward ? Next(sessionId, path) : Prior(sessionId, path))) return false;
  otherPageNo = GetPageNoAtPath(sessionId, path);
  // Page numbers only grow along the tree; a repeated or smaller one would
  // make a walk from page to page run for ever.
  if (forward ? otherPageNo <= pageNo : otherPageNo >= pageNo)
    KRVRaise(gStorageMessages, 20026, {LeafItem(path).PageNo});
  return true;
}

void TKRVBTreeRecordPageIndex::RecNoToPage(int32_t sessionId, int32_t& pageNo, int64_t index,
                                           int32_t& indexInPage) {
  TKRVKeyPath path;
  int64_t total = 0;
  for (bool more = First(sessionId, path); more; more = Next(sessionId, path)) {
    int64_t before = total;
    total += GetValueAtPath(sessionId, path);
    if (total > index) {
      pageNo = GetPageNoAtPath(sessionId, path);
      indexInPage = static_cast<int32_t>(index - before);
      return;
    }
  }
  KRVRaise(gStorageMessages, 20113);
}

void TKRVBTreeRecordPageIndex::PageToRecNo(int32_t sessionId, int32_t pageNo, int32_t indexInPage,
                                           int64_t& recNo) {
  recNo = 0;
  TKRVKeyPath path;
  if (!FindPage(sessionId, pageNo, path)) KRVRaise(gStorageMessages, 20114);
  while (Prior(sessionId, path)) recNo += GetValueAtPath(sessionId, path);
  recNo += indexInPage;
}

void TKRVBTreeRecordPageIndex::CheckRecordCount(int32_t sessionId, int32_t expected) {
  TKRVKeyPath path;
  int64_t sum = 0;
  for (bool more = First(sessionId, path); more; more = Next(sessionId, path)) sum += GetValueAtPath(sessionId, path);
  if (sum != expected) KRVRaise(gStorageMessages, 20292, {static_cast<long long>(sum), expected});
}

// ---- BLOB pages ----

bool TKRVBTreeBlobPageIndex::CanAddToPage(uint16_t currentValue, int32_t amount) {
  int64_t dataSize = static_cast<int64_t>(PageManager->PageSize()) - KRVPageHeader::kSize;
  return static_cast<int64_t>(currentValue) + amount < dataSize - 2;
}

int64_t TKRVBTreeBlobPageIndex::RoomBelow(int32_t amount) {
  const int64_t dataSize = static_cast<int64_t>(PageManager->PageSize()) - KRVPageHeader::kSize;
  return dataSize - 2 - amount;
}

bool TKRVBTreeBlobPageIndex::FindPageWithFreeSpace(int32_t sessionId, int32_t size, int32_t& pageNo) {
  return FindPageWithRoom(sessionId, size, pageNo);
}

void TKRVBTreeBlobPageIndex::AddUsedSpace(int32_t sessionId, int32_t bytes, int32_t pageNo) {
  AddToPage(sessionId, bytes, pageNo);
}

void TKRVBTreeBlobPageIndex::RemoveUsedSpace(int32_t sessionId, int32_t bytes, int32_t pageNo) {
  RemoveFromPage(sessionId, bytes, -1, pageNo);
}

int32_t TKRVBTreeBlobPageIndex::GetUsedSpace(int32_t sessionId, int32_t pageNo) {
  TKRVKeyPath path;
  if (!FindPage(sessionId, pageNo, path)) return -1;
  return GetValueAtPath(sessionId, path);
}
