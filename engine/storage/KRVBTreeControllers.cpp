#include "engine/storage/KRVBTreeControllers.h"

#include <cstring>

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/storage/KRVBTreeKeys.h"
#include "engine/storage/KRVBTreePage.h"
#include "engine/storage/KRVStorageMessages.h"

namespace {

using TPageHold = TKRVBTreePageHold;

// A zero-filled stored key of the tree, freed on every path.
class TKeyHold {
 public:
  explicit TKeyHold(const TKRVBTreeKeyRef& keyRef) : FKey(keyRef.AllocStoredKey()) {}
  TKeyHold(const TKeyHold&) = delete;
  TKeyHold& operator=(const TKeyHold&) = delete;
  ~TKeyHold() { TKRVBTreeKeyRef::FreeKey(FKey); }
  uint8_t* Data() const { return FKey; }

 private:
  uint8_t* FKey;
};

// Walks that follow child links without a path (the subtree's ends,
// freeing) stop on a damaged tree whose links loop, instead of recursing
// without end: no sound tree is deeper than a path can record.
thread_local int32_t gDescentDepth = 0;

class TDescentGuard {
 public:
  explicit TDescentGuard(int32_t pageNo) {
    if (gDescentDepth >= TKRVKeyPath::kMaxLevels) KRVRaise(gStorageMessages, 20026, {pageNo});
    ++gDescentDepth;
  }
  TDescentGuard(const TDescentGuard&) = delete;
  TDescentGuard& operator=(const TDescentGuard&) = delete;
  ~TDescentGuard() { --gDescentDepth; }
};

// The record id a leaf value stands for, when the tree's values are record
// ids; nullptr otherwise.
const TKRVRecordID* AsRecordId(const TKRVBTreeKeyRef& keyRef, const uint8_t* value, TKRVRecordID& holder) {
  if (!value || keyRef.ValueSize != TKRVRecordID::kSize) return nullptr;
  holder.PageNo = KRVGetI32LE(value);
  holder.SlotNo = KRVGetU16LE(value + 4);
  return &holder;
}

void RaiseIntegrity(int32_t code, int32_t pageNo, int32_t entryNo) {
  KRVRaise(gStorageMessages, code, {pageNo, entryNo});
}

}  // namespace

// ---- helpers of both kinds ----

uint8_t* TKRVBTreePageController::EntryKey(int32_t index) const { return Page->EntryAddress(index); }
uint8_t* TKRVBTreePageController::EntryValue(int32_t index) const { return Page->ValueAddress(index); }

int TKRVBTreePageController::CompareWithEntry(bool fetchFull, int32_t sessionId, const uint8_t* key,
                                              int32_t index) const {
  // The entry's record id only serves a comparison that may read the full
  // values.
  TKRVRecordID holder;
  const TKRVRecordID* recordIdB =
      fetchFull && Page->GetIsLeaf() == 1 ? AsRecordId(*Page->KeyRef, EntryValue(index), holder) : nullptr;
  return Page->KeyRef->CompareKeys(key, EntryKey(index), fetchFull, sessionId, nullptr, recordIdB);
}

int TKRVBTreePageController::CompareRecordIdWithEntry(const uint8_t* recordId, int32_t index) const {
  return CompareEntryValues(recordId, EntryValue(index), Page->GetValueSize());
}

uint16_t TKRVBTreePageController::BinarySearch(bool fetchFull, int32_t sessionId, const uint8_t* key,
                                               const uint8_t* recordId, int32_t from, int32_t& outcome,
                                               int32_t mode) {
  int32_t count = Page->GetEntryCount();
  if (count == 0) {
    outcome = kKRVSearchEmpty;
    return 0;
  }
  // Keys the tree can compare by themselves are compared in place, without
  // a call through the key builder per entry.
  const TKRVBTreeKeyRef& keys = *Page->KeyRef;
  const TKRVDirectKeyCompare direct = keys.SearchCompare();
  const uint8_t* entries = Page->EntryAddress(0);
  const int64_t entrySize = Page->GetEntrySize();
  auto compare = [&](int32_t index) {
    const int c = direct ? direct(keys, key, entries + index * entrySize) : kKRVKeyCompareUndecided;
    return c != kKRVKeyCompareUndecided ? c : CompareWithEntry(fetchFull, sessionId, key, index);
  };
  // The steps the direct comparison settles run in its own loop, which
  // hands back the middle entries it answers 0 or undecided for.
  const TKRVDirectKeySearch steps = direct && gKRVDirectKeySearch ? keys.SearchSteps() : nullptr;
  int32_t lo = from;
  int32_t hi = count - 1;
  while (lo <= hi) {
    int32_t mid;
    int c;
    if (steps) {
      mid = steps(keys, key, entries, entrySize, lo, hi, c);
      if (mid < 0) break;
      if (c == kKRVKeyCompareUndecided) c = CompareWithEntry(fetchFull, sessionId, key, mid);
    } else {
      mid = (lo + hi) / 2;
      c = compare(mid);
    }
    if (c == 0 && recordId) c = CompareEntryRecordId(fetchFull, sessionId, key, recordId, mid);
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      outcome = kKRVSearchFound;
      if (mode == kKRVSearchFirstEqual) {
        while (mid - 1 >= from && compare(mid - 1) == 0) --mid;
      } else if (mode == kKRVSearchLastEqual) {
        while (mid + 1 < count && compare(mid + 1) == 0) ++mid;
      }
      return static_cast<uint16_t>(mid);
    }
  }
  outcome = kKRVSearchNotFound;
  return static_cast<uint16_t>(lo);
}

bool gKRVPlainPlaceSearch = true;

uint16_t TKRVBTreePageController::PlaceSearch(bool fetchFull, int32_t sessionId, const uint8_t* key,
                                              const uint8_t* recordId, int32_t from, int32_t& outcome) {
  const TKRVBTreeKeyRef& keys = *Page->KeyRef;
  const TKRVDirectKeyPlace place = gKRVPlainPlaceSearch && gKRVDirectKeySearch ? keys.SearchPlace() : nullptr;
  if (!place) return BinarySearch(fetchFull, sessionId, key, recordId, from, outcome, kKRVSearchAnyEqual);
  // A leaf's record ids lie beside its keys and are compared in the loop;
  // a node's are those of the first leaf entries below its children.
  const bool leaf = Page->GetIsLeaf() == 1;
  TKRVKeyPlaceSearch search{key,
                            leaf ? recordId : nullptr,
                            Page->EntryAddress(0),
                            Page->GetEntrySize(),
                            Page->GetEntryKeySize(),
                            keys.ValueSize,
                            from,
                            Page->GetEntryCount() - 1,
                            0};
  return PlaceSearchIn(place, search, fetchFull, sessionId, recordId, outcome);
}

uint16_t TKRVBTreePageController::PlaceSearchIn(TKRVDirectKeyPlace place, TKRVKeyPlaceSearch& search, bool fetchFull,
                                                int32_t sessionId, const uint8_t* recordId, int32_t& outcome) {
  if (search.Hi < 0) {
    outcome = kKRVSearchEmpty;
    return 0;
  }
  const TKRVBTreeKeyRef& keys = *Page->KeyRef;
  while (search.Lo <= search.Hi) {
    const int32_t mid = place(keys, search);
    if (mid < 0) break;
    int c = search.C;
    if (c == kKRVKeyCompareUndecided) {
      c = CompareWithEntry(fetchFull, sessionId, search.Key, mid);
      if (c == 0 && recordId) c = CompareEntryRecordId(fetchFull, sessionId, search.Key, recordId, mid);
    } else if (c == 0 && recordId && !search.RecordId) {
      c = CompareEntryRecordId(fetchFull, sessionId, search.Key, recordId, mid);
    }
    if (c < 0) {
      search.Hi = mid - 1;
    } else if (c > 0) {
      search.Lo = mid + 1;
    } else {
      outcome = kKRVSearchFound;
      return static_cast<uint16_t>(mid);
    }
  }
  outcome = kKRVSearchNotFound;
  return static_cast<uint16_t>(search.Lo);
}

bool TKRVBTreePageController::FindExactEntry(int32_t sessionId, const uint8_t* key, int32_t& index,
                                             const uint8_t* recordId) {
  int32_t count = Page->GetEntryCount();
  if (key && !recordId) {
    // The first entry whose key compares equal.
    int32_t low = 0;
    int32_t high = 0;
    bool runEqual = true;
    KeyRun(sessionId, key, low, high, runEqual);
    for (int32_t i = low; i < high; ++i) {
      if (runEqual || CompareWithEntry(true, sessionId, key, i) == 0) {
        index = i;
        return true;
      }
    }
    return false;
  }
  if (key) {
    // Entries of equal keys lie in record id order, so the search on key
    // and record id together lands on the entry itself.
    int32_t outcome = 0;
    int32_t i = PlaceSearch(true, sessionId, key, recordId, 0, outcome);
    if (outcome != kKRVSearchFound || CompareRecordIdWithEntry(recordId, i) != 0) return false;
    index = i;
    return true;
  }
  if (!recordId) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (CompareRecordIdWithEntry(recordId, i) == 0) {
      index = i;
      return true;
    }
  }
  return false;
}

namespace {

// Whether an entry that compares `c` with the search key (the key against
// the entry: above 0 when the entry lies below the key) meets `condition`.
bool MeetsCondition(int32_t condition, int c) {
  switch (condition) {
    case kKRVSearchEqual: return c == 0;
    case kKRVSearchLess: return c > 0;
    case kKRVSearchGreater: return c < 0;
    case kKRVSearchLessOrEqual: return c >= 0;
    case kKRVSearchGreaterOrEqual: return c <= 0;
    default: return true;
  }
}

}  // namespace

void TKRVBTreePageController::KeyRun(int32_t sessionId, const uint8_t* key, int32_t& low, int32_t& high,
                                     bool& runEqual) {
  runEqual = Page->KeyRef->SearchOrderFollowsEntries();
  low = RunStart(sessionId, key, runEqual, high);
  if (high < 0) high = RunEnd(sessionId, key, runEqual);
}

// Where the search order follows the entries, the exact comparison finds
// the run of equal entries. Otherwise the stored keys find the run they
// cannot order, whose entries the caller compares one by one. `high` is -1
// while the run's end is not known yet.
int32_t TKRVBTreePageController::RunStart(int32_t sessionId, const uint8_t* key, bool runEqual, int32_t& high) {
  int32_t outcome = 0;
  int32_t low = BinarySearch(runEqual, sessionId, key, nullptr, 0, outcome, kKRVSearchFirstEqual);
  high = outcome == kKRVSearchFound ? -1 : low;
  return low;
}

int32_t TKRVBTreePageController::RunEnd(int32_t sessionId, const uint8_t* key, bool runEqual) {
  int32_t outcome = 0;
  int32_t last = BinarySearch(runEqual, sessionId, key, nullptr, 0, outcome, kKRVSearchLastEqual);
  return outcome == kKRVSearchFound ? last + 1 : last;
}

// The entries of a leaf fall into three runs around the key: those below it
// (before `low`), those the key cannot be placed against without comparing
// them one by one (`low` up to `high`; all equal to the key when
// `runEqual`), and those above it. The first match is the first entry of
// the first run that holds one; the last match likewise from the end. The
// run's far end is looked for only when it is needed.
bool TKRVBTreePageController::FindFirst(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, int32_t condition) {
  int32_t count = Page->GetEntryCount();
  if (count == 0) return false;
  int32_t at = -1;
  if (condition == kKRVSearchNone || !key) {
    at = 0;
  } else {
    bool runEqual = Page->KeyRef->SearchOrderFollowsEntries();
    int32_t high = -1;
    int32_t low = RunStart(sessionId, key, runEqual, high);
    if (low > 0 && MeetsCondition(condition, 1)) {
      at = 0;
    } else if (runEqual && high < 0 && MeetsCondition(condition, 0)) {
      at = low;
    } else {
      if (high < 0) high = RunEnd(sessionId, key, runEqual);
      for (int32_t i = low; at < 0 && i < high; ++i)
        if (MeetsCondition(condition, runEqual ? 0 : CompareWithEntry(true, sessionId, key, i))) at = i;
      if (at < 0 && high < count && MeetsCondition(condition, -1)) at = high;
    }
  }
  if (at < 0) return false;
  path.Push(Page->GetPageNo(), at, count);
  return true;
}

bool TKRVBTreePageController::FindLast(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, int32_t condition) {
  int32_t count = Page->GetEntryCount();
  if (count == 0) return false;
  int32_t at = -1;
  if (condition == kKRVSearchNone || !key) {
    at = count - 1;
  } else {
    int32_t low = 0;
    int32_t high = 0;
    bool runEqual = true;
    KeyRun(sessionId, key, low, high, runEqual);
    if (high < count && MeetsCondition(condition, -1)) at = count - 1;
    for (int32_t i = high - 1; at < 0 && i >= low; --i)
      if (MeetsCondition(condition, runEqual ? 0 : CompareWithEntry(true, sessionId, key, i))) at = i;
    if (at < 0 && low > 0 && MeetsCondition(condition, 1)) at = low - 1;
  }
  if (at < 0) return false;
  path.Push(Page->GetPageNo(), at, count);
  return true;
}

void TKRVBTreePageController::Split(int32_t sessionId, TKRVKeyPath& path) {
  // A page that fewer than two entries overfill (a stored key size the page
  // cannot hold) cannot be split into pages that fit: refused, or the root
  // split and the separator insert would call each other without end.
  //
  // Nor can a page whose stored sizes leave room for fewer entries than a
  // split needs: each half must fit, and a root, which keeps two separators
  // for its halves, must hold two node entries. Otherwise a half or the
  // root is overfull again and the splits never end.
  const int32_t count = Page->GetEntryCount();
  if (count < 2) KRVRaise(gStorageMessages, 20026, {Page->GetPageNo()});
  const int64_t room = int64_t{Page->GetDataSize()} - Page->GetHeaderSize();
  const int64_t nodeEntry = int64_t{Page->GetEntrySize()} - Page->GetValueSize() + kKRVBTreeChildValueSize;
  if (int64_t{count - count / 2} * Page->GetEntrySize() > room || (Page->GetIsRoot() && 2 * nodeEntry > room))
    KRVRaise(gStorageMessages, 20026, {Page->GetPageNo()});
  if (Page->GetIsRoot())
    SplitRoot(sessionId, path);
  else
    SplitNonRoot(sessionId, path);
  Page->FitBuffer();
}

void TKRVBTreePageController::SplitRoot(int32_t sessionId, TKRVKeyPath& path) {
  TKRVBTreePage* root = Page;
  int32_t count = root->GetEntryCount();
  int32_t half = count / 2;
  TPageHold left(root->NewPage(sessionId));
  TPageHold right(root->NewPage(sessionId));
  left->CopyEntriesFrom(*root, 0, half);
  right->CopyEntriesFrom(*root, half, count - half);
  left->SetIsRoot(0);
  right->SetIsRoot(0);
  left->SetNextPageNo(right->GetPageNo());
  right->SetPriorPageNo(left->GetPageNo());
  TKeyHold rightKey(*root->KeyRef);
  std::memcpy(rightKey.Data(), right->EntryAddress(0), right->GetEntryKeySize());
  root->SetIsLeaf(0);
  root->SetEntryCount(0);
  root->InsertSeparator(sessionId, nullptr, path, left->GetPageNo());
  root->InsertSeparator(sessionId, rightKey.Data(), path, right->GetPageNo());
  root->SetDirty(true);
}

void TKRVBTreePageController::SplitNonRoot(int32_t sessionId, TKRVKeyPath& path) {
  int32_t count = Page->GetEntryCount();
  int32_t half = count / 2;
  TKeyHold separator(*Page->KeyRef);
  int32_t newPageNo = -1;
  {
    TPageHold created(Page->NewPage(sessionId));
    newPageNo = created->GetPageNo();
    created->CopyEntriesFrom(*Page, half, count - half);
    created->SetNextPageNo(Page->GetNextPageNo());
    created->SetPriorPageNo(Page->GetPageNo());
    if (created->GetNextPageNo() != -1) {
      TPageHold next(Page->LoadPage(sessionId, created->GetNextPageNo()));
      next->SetPriorPageNo(newPageNo);
    }
    std::memcpy(separator.Data(), created->EntryAddress(0), created->GetEntryKeySize());
  }
  Page->SetNextPageNo(newPageNo);
  Page->SetEntryCount(static_cast<uint16_t>(half));
  path.LevelUp();
  {
    TPageHold parent(Page->LoadPage(sessionId, path.CurrentPageNo()));
    parent->InsertSeparator(sessionId, separator.Data(), path, newPageNo);
    parent->SetDirty(true);
  }
  path.LevelDown();
}

bool TKRVBTreePageController::Rebalance(int32_t sessionId, TKRVKeyPath& path) {
  if (Page->GetIsRoot()) return false;
  bool merged = false;
  if (Page->GetPriorPageNo() != -1) merged = TryMerge(sessionId, Page->GetPriorPageNo(), path);
  if (!merged && Page->GetNextPageNo() != -1) merged = TryMerge(sessionId, Page->GetNextPageNo(), path);
  return merged;
}

bool TKRVBTreePageController::TryMerge(int32_t sessionId, int32_t siblingPageNo, TKRVKeyPath& path) {
  TPageHold sibling(Page->LoadPage(sessionId, siblingPageNo));
  // A page left without entries always goes: an empty page would break
  // every walk through its parent, and it needs no room in its sibling.
  if (!Page->CanMergeWith(*sibling) && Page->GetEntryCount() != 0) return false;
  if (siblingPageNo == Page->GetPriorPageNo())
    MergeIntoPrior(sessionId, *sibling, path);
  else
    MergeIntoNext(sessionId, *sibling, path);
  Page->FreePage(sessionId, Page->GetPageNo());
  return true;
}

void TKRVBTreePageController::MergeIntoPrior(int32_t sessionId, TKRVBTreePage& prior, TKRVKeyPath& path) {
  if (Page->GetNextPageNo() != -1) {
    TPageHold next(Page->LoadPage(sessionId, Page->GetNextPageNo()));
    next->SetPriorPageNo(Page->GetPriorPageNo());
  }
  path.LevelUp();
  {
    TPageHold parent(Page->LoadPage(sessionId, path.CurrentPageNo()));
    int32_t count = Page->GetEntryCount();
    if (Page->GetIsLeaf() != 1 && count > 0) {
      // Entry 0 becomes a separator inside the prior page.
      TKeyHold first(*Page->KeyRef);
      Page->GetFirstKey(sessionId, first.Data());
      Page->SetEntryKey(0, first.Data());
    }
    prior.AppendEntriesFrom(*Page, 0, count);
    prior.SetNextPageNo(Page->GetNextPageNo());
    prior.SetDirty(true);
    parent->RemoveChild(sessionId, path, true);
  }
  path.LevelDown();
}

void TKRVBTreePageController::MergeIntoNext(int32_t sessionId, TKRVBTreePage& next, TKRVKeyPath& path) {
  if (Page->GetPriorPageNo() != -1) {
    TPageHold prior(Page->LoadPage(sessionId, Page->GetPriorPageNo()));
    prior->SetNextPageNo(Page->GetNextPageNo());
  }
  path.LevelUp();
  {
    TPageHold parent(Page->LoadPage(sessionId, path.CurrentPageNo()));
    if (next.GetIsLeaf() != 1 && next.GetEntryCount() > 0) {
      TKeyHold first(*Page->KeyRef);
      next.GetFirstKey(sessionId, first.Data());
      next.SetEntryKey(0, first.Data());
    }
    next.PrependEntriesFrom(*Page, 0, Page->GetEntryCount());
    next.SetPriorPageNo(Page->GetPriorPageNo());
    next.SetDirty(true);
    parent->RemoveChild(sessionId, path, false);
  }
  path.LevelDown();
}

// ---- leaf ----

int TKRVBTreeLeafController::CompareEntryRecordId(bool, int32_t, const uint8_t*, const uint8_t* recordId,
                                                  int32_t index) {
  return CompareRecordIdWithEntry(recordId, index);
}

void TKRVBTreeLeafController::InsertKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path,
                                        const uint8_t* value) {
  int32_t outcome = 0;
  int32_t i = BinarySearch(true, sessionId, key, value, 0, outcome, kKRVSearchAnyEqual);
  Page->InsertEntryAt(key, value, i);
  if (Page->IsOverfull()) {
    Split(sessionId, path);
  } else {
    Page->SetDirty(true);
    path.Push(Page->GetPageNo(), i, Page->GetEntryCount());
  }
}

bool TKRVBTreeLeafController::DeleteKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path,
                                        const uint8_t* recordId) {
  int32_t index = 0;
  if (!FindExactEntry(sessionId, key, index, recordId)) return false;
  Page->RemoveEntryAt(index);
  Page->SetDirty(true);
  if (Page->IsUnderfull()) Rebalance(sessionId, path);
  return true;
}

void TKRVBTreeLeafController::FreePages(int32_t sessionId, bool keepRoot) {
  if (Page->GetIsRoot() && keepRoot) return;
  Page->FreePage(sessionId, Page->GetPageNo());
}

void TKRVBTreeLeafController::CheckIntegrity(int32_t, TKRVKeyPath&) {
  TKRVBTreeKeyRef& keys = *Page->KeyRef;
  bool wholeKeys = keys.StoredKeySize == keys.FullKeySize;
  int32_t valueSize = Page->GetValueSize();
  for (int32_t i = 0; i + 1 < Page->GetEntryCount(); ++i) {
    TKRVRecordID a;
    TKRVRecordID b;
    int k = keys.CompareKeys(EntryKey(i), EntryKey(i + 1), false, -1, AsRecordId(keys, EntryValue(i), a),
                             AsRecordId(keys, EntryValue(i + 1), b));
    bool bad = k > 0;
    if (wholeKeys && k == 0 && CompareEntryValues(EntryValue(i), EntryValue(i + 1), valueSize) >= 0) bad = true;
    if (bad) RaiseIntegrity(20028, Page->GetPageNo(), i);
  }
}

bool TKRVBTreeLeafController::FindKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path,
                                      const uint8_t* recordId) {
  int32_t index = 0;
  if (!FindExactEntry(sessionId, key, index, recordId)) return false;
  path.Push(Page->GetPageNo(), index, Page->GetEntryCount());
  return true;
}

bool TKRVBTreeLeafController::First(int32_t, TKRVKeyPath& path) {
  int32_t count = Page->GetEntryCount();
  if (count > 0) path.Push(Page->GetPageNo(), 0, count);
  return count > 0;
}

bool TKRVBTreeLeafController::Last(int32_t, TKRVKeyPath& path) {
  int32_t count = Page->GetEntryCount();
  if (count > 0) path.Push(Page->GetPageNo(), count - 1, count);
  return count > 0;
}

bool TKRVBTreeLeafController::Search(int32_t sessionId, bool firstMatch, TKRVKeyPath& path, int32_t condition,
                                     const uint8_t* key, uint8_t* foundValue) {
  if (!(firstMatch ? FindFirst(sessionId, key, path, condition) : FindLast(sessionId, key, path, condition)))
    return false;
  if (foundValue) {
    const int32_t entry = path.Items[static_cast<size_t>(path.LevelCount - 1)].EntryNo;
    std::memcpy(foundValue, EntryValue(entry), static_cast<size_t>(Page->KeyRef->ValueSize));
  }
  return true;
}

void TKRVBTreeLeafController::CopyEntry(int32_t index, uint8_t* key, uint8_t* value) const {
  int32_t keySize = Page->KeyRef->StoredKeySize;
  int32_t valueSize = Page->KeyRef->ValueSize;
  // An empty leaf (the root of an empty tree) has no entry to copy.
  if (Page->GetEntryCount() == 0) {
    if (key) std::memset(key, 0, static_cast<size_t>(keySize));
    if (value) std::memset(value, 0, static_cast<size_t>(valueSize));
    return;
  }
  if (key) std::memcpy(key, EntryKey(index), Page->GetEntryKeySize());
  if (value) std::memcpy(value, EntryValue(index), static_cast<size_t>(valueSize));
}

void TKRVBTreeLeafController::GetFirstKey(int32_t, uint8_t* key) { CopyEntry(0, key, nullptr); }
void TKRVBTreeLeafController::GetLastKey(int32_t, uint8_t* key) {
  CopyEntry(Page->GetEntryCount() - 1, key, nullptr);
}
void TKRVBTreeLeafController::GetFirstEntry(int32_t, uint8_t* key, uint8_t* value) { CopyEntry(0, key, value); }
void TKRVBTreeLeafController::GetLastEntry(int32_t, uint8_t* key, uint8_t* value) {
  CopyEntry(Page->GetEntryCount() - 1, key, value);
}

bool TKRVBTreeLeafController::HoldsEqualKey(int32_t sessionId, const uint8_t* key) {
  int32_t outcome = 0;
  BinarySearch(true, sessionId, key, nullptr, 0, outcome, kKRVSearchFirstEqual);
  return outcome == kKRVSearchFound;
}

bool TKRVBTreeLeafController::InsertInPlace(int32_t sessionId, const uint8_t* key, const uint8_t* value) {
  const int32_t count = Page->GetEntryCount();
  if (count == 0 || !Page->HasRoomForOneMore()) return false;
  int32_t outcome = 0;
  const int32_t i = BinarySearch(true, sessionId, key, value, 0, outcome, kKRVSearchAnyEqual);
  const bool inside = i > 0 && i < count;
  const bool pastLast = i == count && Page->GetNextPageNo() == -1;
  const bool beforeFirst = i == 0 && Page->GetPriorPageNo() == -1;
  if (outcome != kKRVSearchNotFound || !(inside || pastLast || beforeFirst)) return false;
  Page->InsertEntryAt(key, value, i);
  Page->SetDirty(true);
  return true;
}

// ---- node ----

int32_t TKRVBTreeNodeController::ChildPageNo(int32_t index) const { return KRVGetI32LE(EntryValue(index)); }

TKRVBTreePage* TKRVBTreeNodeController::LoadChild(int32_t sessionId, int32_t index) const {
  if (Page->GetEntryCount() == 0) KRVRaise(gStorageMessages, 20026, {Page->GetPageNo()});
  return Page->LoadPage(sessionId, ChildPageNo(index));
}

int TKRVBTreeNodeController::CompareEntryRecordId(bool, int32_t sessionId, const uint8_t* key,
                                                  const uint8_t* recordId, int32_t index) {
  TKRVBTreeKeyRef& keys = *Page->KeyRef;
  TKeyHold firstKey(keys);
  TKRVMemBlock firstValue(keys.ValueSize, true);
  {
    TPageHold child(LoadChild(sessionId, index));
    child->GetFirstEntry(sessionId, firstKey.Data(), firstValue.Data());
  }
  TKRVRecordID a;
  TKRVRecordID b;
  int r = keys.CompareKeys(key, firstKey.Data(), true, sessionId, AsRecordId(keys, recordId, a),
                           AsRecordId(keys, firstValue.Data(), b));
  if (r == 0) r = CompareEntryValues(recordId, firstValue.Data(), keys.ValueSize);
  return r;
}

int32_t TKRVBTreeNodeController::ChildFor(int32_t sessionId, const uint8_t* key, const uint8_t* value) {
  int32_t outcome = 0;
  int32_t i = PlaceSearch(false, sessionId, key, value, 1, outcome);
  if (outcome == kKRVSearchNotFound) --i;
  return i;
}

void TKRVBTreeNodeController::InsertKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path,
                                        const uint8_t* value) {
  const int32_t i = ChildFor(sessionId, key, value);
  path.Push(Page->GetPageNo(), i, Page->GetEntryCount());
  TPageHold child(LoadChild(sessionId, i));
  child->InsertKey(sessionId, key, path, value);
}

bool TKRVBTreeNodeController::DeleteKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path,
                                        const uint8_t* recordId) {
  const int32_t i = ChildFor(sessionId, key, recordId);
  path.Push(Page->GetPageNo(), i, Page->GetEntryCount());
  TPageHold child(LoadChild(sessionId, i));
  return child->DeleteKey(sessionId, key, path, recordId);
}

bool TKRVBTreeNodeController::FindInsertLeaf(int32_t sessionId, const uint8_t* key, int32_t depth,
                                             int32_t& leafPageNo, bool& found) {
  if (depth >= TKRVKeyPath::kMaxLevels || Page->GetEntryCount() == 0) return false;
  int32_t outcome = 0;
  const int32_t first = BinarySearch(false, sessionId, key, nullptr, 1, outcome, kKRVSearchFirstEqual);
  if (outcome != kKRVSearchNotFound) return false;
  TPageHold child(LoadChild(sessionId, first - 1));
  if (child->GetEntryCount() == 0) return false;
  if (child->GetIsLeaf() != 1) return child->NodeFindInsertLeaf(sessionId, key, depth + 1, leafPageNo, found);
  leafPageNo = child->GetPageNo();
  found = child->LeafHoldsEqualKey(sessionId, key);
  return true;
}

void TKRVBTreeNodeController::FreePages(int32_t sessionId, bool keepRoot) {
  if (Page->GetPageNo() == -1) return;
  TDescentGuard guard(Page->GetPageNo());
  for (int32_t i = 0; i < Page->GetEntryCount(); ++i) {
    TPageHold child(LoadChild(sessionId, i));
    child->FreePages(sessionId, keepRoot);
  }
  if (Page->GetIsRoot() && keepRoot) return;
  Page->FreePage(sessionId, Page->GetPageNo());
}

void TKRVBTreeNodeController::CheckIntegrity(int32_t sessionId, TKRVKeyPath& path) {
  int32_t pageNo = Page->GetPageNo();
  int32_t count = Page->GetEntryCount();
  for (int32_t i = 0; i < count; ++i) {
    if (path.ContainsPage(pageNo)) RaiseIntegrity(20032, pageNo, i);
    path.Push(pageNo, i, count);
    {
      TPageHold child(LoadChild(sessionId, i));
      if (i > 0 && child->GetPriorPageNo() != ChildPageNo(i - 1)) RaiseIntegrity(20033, pageNo, i);
      if (i < count - 1 && child->GetNextPageNo() != ChildPageNo(i + 1)) RaiseIntegrity(20034, pageNo, i);
      child->CheckIntegrity(sessionId, path);
    }
    path.Pop();
  }
  // Every separator against its neighbours: the keys before it, the last
  // entry of the child before it and the first entry of its own child.
  TKRVBTreeKeyRef& keys = *Page->KeyRef;
  bool wholeKeys = keys.StoredKeySize == keys.FullKeySize;
  TKeyHold lastKey(keys);
  TKeyHold firstKey(keys);
  TKRVMemBlock lastValue(keys.ValueSize, true);
  TKRVMemBlock firstValue(keys.ValueSize, true);
  for (int32_t i = 1; i < count; ++i) {
    if (i >= 2 && keys.CompareKeys(EntryKey(i - 1), EntryKey(i), false, -1, nullptr, nullptr) > 0)
      RaiseIntegrity(20029, pageNo, i);
    {
      TPageHold before(LoadChild(sessionId, i - 1));
      before->GetLastEntry(sessionId, lastKey.Data(), lastValue.Data());
    }
    {
      TPageHold own(LoadChild(sessionId, i));
      own->GetFirstEntry(sessionId, firstKey.Data(), firstValue.Data());
    }
    TKRVRecordID a;
    TKRVRecordID b;
    if (keys.CompareKeys(lastKey.Data(), EntryKey(i), false, -1, AsRecordId(keys, lastValue.Data(), a), nullptr) > 0)
      RaiseIntegrity(20030, pageNo, i);
    if (keys.CompareKeys(firstKey.Data(), EntryKey(i), false, -1, AsRecordId(keys, firstValue.Data(), b), nullptr) <
        0)
      RaiseIntegrity(20031, pageNo, i);
    if (wholeKeys &&
        keys.CompareKeys(lastKey.Data(), firstKey.Data(), false, -1, AsRecordId(keys, lastValue.Data(), a),
                         AsRecordId(keys, firstValue.Data(), b)) == 0 &&
        CompareEntryValues(lastValue.Data(), firstValue.Data(), keys.ValueSize) >= 0)
      RaiseIntegrity(20194, pageNo, i);
  }
}

bool TKRVBTreeNodeController::FindKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path,
                                      const uint8_t* recordId) {
  int32_t low = 0;
  int32_t high = -1;
  ChildRange(sessionId, key, kKRVSearchEqual, low, high);
  return FindInChildren(sessionId, low, path, recordId, key, high);
}

bool TKRVBTreeNodeController::First(int32_t sessionId, TKRVKeyPath& path) {
  TPageHold child(LoadChild(sessionId, 0));
  path.Push(Page->GetPageNo(), 0, Page->GetEntryCount());
  return child->First(sessionId, path);
}

bool TKRVBTreeNodeController::Last(int32_t sessionId, TKRVKeyPath& path) {
  int32_t count = Page->GetEntryCount();
  TPageHold child(LoadChild(sessionId, count - 1));
  path.Push(Page->GetPageNo(), count - 1, count);
  return child->Last(sessionId, path);
}

bool TKRVBTreeNodeController::Search(int32_t sessionId, bool firstMatch, TKRVKeyPath& path, int32_t condition,
                                     const uint8_t* key, uint8_t* foundValue) {
  int32_t low = 0;
  int32_t high = -1;
  ChildRange(sessionId, key, condition, low, high);
  return SearchChildren(sessionId, firstMatch, path, condition, key, low, high, foundValue);
}

void TKRVBTreeNodeController::GetFirstKey(int32_t sessionId, uint8_t* key) {
  TDescentGuard guard(Page->GetPageNo());
  TPageHold child(LoadChild(sessionId, 0));
  child->GetFirstKey(sessionId, key);
}

void TKRVBTreeNodeController::GetLastKey(int32_t sessionId, uint8_t* key) {
  TDescentGuard guard(Page->GetPageNo());
  TPageHold child(LoadChild(sessionId, Page->GetEntryCount() - 1));
  child->GetLastKey(sessionId, key);
}

void TKRVBTreeNodeController::GetFirstEntry(int32_t sessionId, uint8_t* key, uint8_t* value) {
  TDescentGuard guard(Page->GetPageNo());
  TPageHold child(LoadChild(sessionId, 0));
  child->GetFirstEntry(sessionId, key, value);
}

void TKRVBTreeNodeController::GetLastEntry(int32_t sessionId, uint8_t* key, uint8_t* value) {
  TDescentGuard guard(Page->GetPageNo());
  TPageHold child(LoadChild(sessionId, Page->GetEntryCount() - 1));
  child->GetLastEntry(sessionId, key, value);
}

void TKRVBTreeNodeController::InsertSeparator(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path,
                                              int32_t childPageNo) {
  int32_t count = Page->GetEntryCount();
  int32_t position = count;
  if (count > 1) {
    path.CurrentPageNo();  // 20051 when the path has no current level
    position = path.Items[static_cast<size_t>(path.CurrentLevel)].EntryNo + 1;
    if (position < 1 || position > count) KRVRaise(gStorageMessages, 20051);
  }
  uint8_t value[kKRVBTreeChildValueSize];
  KRVPutI32LE(value, childPageNo);
  Page->InsertEntryAt(key, value, position);
  if (Page->IsOverfull())
    Split(sessionId, path);
  else
    Page->SetDirty(true);
}

void TKRVBTreeNodeController::RemoveChild(int32_t sessionId, TKRVKeyPath& path, bool mergedIntoPrior) {
  path.CurrentPageNo();  // 20051 when the path has no current level
  int32_t level = path.CurrentLevel;
  int32_t removed = path.Items[static_cast<size_t>(level)].EntryNo;
  int32_t count = Page->GetEntryCount();
  if (removed < 0 || removed >= count) KRVRaise(gStorageMessages, 20051);
  TKRVBTreeKeyRef& keys = *Page->KeyRef;
  if (mergedIntoPrior) {
    // The node loses its first child: its subtree now starts at entry 1,
    // so the separator above that leads here takes entry 1's key.
    if (removed == 0 && count >= 2) {
      int32_t c = level;
      while (c > 0 && path.Items[static_cast<size_t>(c)].EntryNo == 0) --c;
      const TKRVKeyPath::TItem& item = path.Items[static_cast<size_t>(c)];
      if (item.EntryNo > 0) {
        TKeyHold key(keys);
        std::memcpy(key.Data(), EntryKey(1), Page->GetEntryKeySize());
        TPageHold above(Page->LoadPage(sessionId, item.PageNo));
        if (item.EntryNo >= above->GetEntryCount()) KRVRaise(gStorageMessages, 20051);
        above->SetEntryKey(item.EntryNo, key.Data());
      }
    }
  } else {
    // The entries went to the next page: its separator takes this child's.
    for (int32_t c = level; c >= 0; --c) {
      const TKRVKeyPath::TItem& item = path.Items[static_cast<size_t>(c)];
      if (item.EntryNo < item.EntryCount - 1) {
        TKeyHold key(keys);
        std::memcpy(key.Data(), EntryKey(removed), Page->GetEntryKeySize());
        TPageHold above(Page->LoadPage(sessionId, item.PageNo));
        if (item.EntryNo + 1 >= above->GetEntryCount()) KRVRaise(gStorageMessages, 20051);
        above->SetEntryKey(item.EntryNo + 1, key.Data());
        break;
      }
    }
  }
  Page->RemoveEntryAt(removed);
  Page->SetDirty(true);
  if (Page->IsUnderfull()) {
    bool merged = Rebalance(sessionId, path);
    if (!merged && Page->GetIsRoot() && Page->GetEntryCount() == 1) ShrinkRoot(sessionId);
  }
}

void TKRVBTreeNodeController::ShrinkRoot(int32_t sessionId) {
  TPageHold child(LoadChild(sessionId, 0));
  int32_t childPageNo = child->GetPageNo();
  Page->CopyEntriesFrom(*child, 0, child->GetEntryCount());
  Page->SetIsRoot(1);
  Page->SetDirty(true);
  Page->FreePage(sessionId, childPageNo);
}

void TKRVBTreeNodeController::ChildRange(int32_t sessionId, const uint8_t* key, int32_t condition, int32_t& low,
                                         int32_t& high) {
  int32_t count = Page->GetEntryCount();
  low = 0;
  high = count - 1;
  // Without a key (and for "no condition") every child can hold a match.
  if (!key || condition == kKRVSearchNone) return;
  int32_t outcome = 0;
  int32_t first = BinarySearch(false, sessionId, key, nullptr, 1, outcome, kKRVSearchFirstEqual);
  bool found = outcome == kKRVSearchFound;
  int32_t last = found ? BinarySearch(false, sessionId, key, nullptr, 1, outcome, kKRVSearchLastEqual) : first;
  bool exact = Page->KeyRef->NodeOrderExact();
  switch (condition) {
    case kKRVSearchEqual:
      low = first - 1;
      high = found ? last : first - 1;
      break;
    // Children before `first` end at or below their separators, so with
    // exact node keys the ones from `first` on hold nothing below the key,
    // and those before `last` nothing above it. A separator that only
    // cannot be told from the key (a cut column, a partial length) says
    // neither: the children it bounds are searched as for "or equal".
    case kKRVSearchLess:
      high = exact ? first - 1 : (found ? last : first - 1);
      break;
    case kKRVSearchGreater:
      low = exact ? (found ? last : first - 1) : first - 1;
      break;
    case kKRVSearchLessOrEqual:
      high = found ? last : first - 1;
      break;
    case kKRVSearchGreaterOrEqual:
      low = first - 1;
      break;
    default:
      break;
  }
  if (low < 0) low = 0;
}

bool TKRVBTreeNodeController::SearchChildren(int32_t sessionId, bool firstMatch, TKRVKeyPath& path,
                                             int32_t condition, const uint8_t* key, int32_t start, int32_t stop,
                                             uint8_t* foundValue) {
  int32_t count = Page->GetEntryCount();
  int32_t step = firstMatch ? 1 : -1;
  int32_t from = firstMatch ? start : stop;
  int32_t to = firstMatch ? stop : start;
  for (int32_t i = from; firstMatch ? i <= to : i >= to; i += step) {
    TPageHold child(LoadChild(sessionId, i));
    path.Push(Page->GetPageNo(), i, count);
    if (child->Search(sessionId, firstMatch, path, condition, key, foundValue)) return true;
    path.Pop();
  }
  return false;
}

bool TKRVBTreeNodeController::FindInChildren(int32_t sessionId, int32_t start, TKRVKeyPath& path,
                                             const uint8_t* recordId, const uint8_t* key, int32_t stop) {
  int32_t count = Page->GetEntryCount();
  for (int32_t i = start; i <= stop; ++i) {
    TPageHold child(LoadChild(sessionId, i));
    path.Push(Page->GetPageNo(), i, count);
    if (child->FindKey(sessionId, key, path, recordId)) return true;
    path.Pop();
  }
  return false;
}
