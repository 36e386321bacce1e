#include "engine/storage/KRVBTreeRecordIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVScanConditions.h"
#include "engine/storage/KRVBTreeControllers.h"
#include "engine/storage/KRVBTreeKeys.h"
#include "engine/storage/KRVBTreePage.h"
#include "engine/storage/KRVClientServices.h"
#include "engine/storage/KRVKeyInsertScope.h"
#include "engine/storage/KRVRecordBitmap.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVTableData.h"

namespace {

using TPageHold = TKRVBTreePageHold;

// A zero-filled stored or full key, freed on every path.
class TKeyHold {
 public:
  TKeyHold(const TKRVBTreeKeyRef& keyRef, bool full)
      : FKey(full ? keyRef.AllocFullKey() : keyRef.AllocStoredKey()) {}
  TKeyHold(const TKeyHold&) = delete;
  TKeyHold& operator=(const TKeyHold&) = delete;
  ~TKeyHold() { TKRVBTreeKeyRef::FreeKey(FKey); }
  uint8_t* Data() const { return FKey; }

 private:
  uint8_t* FKey;
};

// Sets the key builder's column count and partial lengths for one search
// and puts them back on every path. The lengths of a key of a few columns
// are kept on the stack, a longer list on the heap.
class TKeyColumnsScope {
 public:
  explicit TKeyColumnsScope(TKRVRecordKeyRef& keyRef)
      : FKeyRef(keyRef), FColumnCount(keyRef.ColumnCount), FCount(keyRef.PartialLengths.size()) {
    if (FCount <= std::size(FLocal))
      std::copy_n(keyRef.PartialLengths.begin(), FCount, FLocal);
    else
      FHeld = keyRef.PartialLengths;
  }
  ~TKeyColumnsScope() {
    FKeyRef.ColumnCount = FColumnCount;
    if (FCount <= std::size(FLocal))
      FKeyRef.RestorePartialLengths(FLocal, FCount);
    else
      FKeyRef.RestorePartialLengths(FHeld);
  }
  TKeyColumnsScope(const TKeyColumnsScope&) = delete;
  TKeyColumnsScope& operator=(const TKeyColumnsScope&) = delete;

 private:
  TKRVRecordKeyRef& FKeyRef;
  int32_t FColumnCount;
  size_t FCount;
  int32_t FLocal[8] = {};
  std::vector<int32_t> FHeld;
};

int32_t SessionIDOf(const TKRVCursor* cursor) {
  return cursor && cursor->Session ? cursor->Session->SessionID : kKRVSystemSessionID;
}

void StoreRecordId(const TKRVRecordID& id, uint8_t* bytes) { id.Store(bytes); }

// The stored key of one record for one change or check: a short key is
// built on the stack (zero-filled like an allocated one), a long one on the
// heap.
class TStoredKey {
 public:
  TStoredKey(TKRVRecordKeyRef& keyRef, const uint8_t* record) {
    if (keyRef.StoredKeySize > 0 && keyRef.StoredKeySize <= static_cast<int32_t>(sizeof FLocal)) {
      std::memset(FLocal, 0, static_cast<size_t>(keyRef.StoredKeySize));
    } else {
      FHeld = keyRef.AllocStoredKey();
      FKey = FHeld;
    }
    keyRef.BuildStoredKey(record, FKey);
  }
  ~TStoredKey() {
    if (FHeld) TKRVBTreeKeyRef::FreeKey(FHeld);
  }
  TStoredKey(const TStoredKey&) = delete;
  TStoredKey& operator=(const TStoredKey&) = delete;
  uint8_t* Data() const { return FKey; }

 private:
  alignas(8) uint8_t FLocal[256];
  uint8_t* FHeld = nullptr;
  uint8_t* FKey = FLocal;
};

std::unique_ptr<TKRVIndex> MakeBTreeRecordIndex(TKRVBaseIndexManager* indexManager) {
  return std::make_unique<TKRVBTreeRecordIndex>(indexManager);
}

// An entry of a sorted build and a number that orders it first; where its
// first column has a sort key, where the key lies in the keys' arena.
struct TSortItem {
  uint64_t Number;
  const uint8_t* Entry;
  size_t KeyAt = 0;
  size_t KeySize = 0;
};

// What the first key column's sort number is made of.
enum class TNumbering { None, Int32, AnsiText };

TNumbering NumberingOf(const TKRVRecordKeyRef& keys) {
  if (keys.ColumnCount < 1 || keys.Columns.empty()) return TNumbering::None;
  switch (keys.Columns[0].DataType) {
    case bftInteger:
    case bftDate:
    case bftTime: return TNumbering::Int32;
    case bftChar:
    case bftString: return TNumbering::AnsiText;
    default: return TNumbering::None;
  }
}

// A number whose order is the order of a key's 32-bit integer column (from
// the stored key): NULL below every value, a descending column reversed.
uint64_t Int32Order(const TKRVKeyColumn& column, const uint8_t* key) {
  const uint8_t* at = key + column.StoredOffset;
  const uint64_t number = KRVInt32SortNumber(at[0] == 1, KRVGetI32LE(at + 1));
  return column.Descending ? ~number : number;
}

// A number that orders a key's byte-text column (from the full key) by the
// first-level ranks of its first seven characters: below it a NULL (0),
// then 9 bits a character, rank + 1, and 0 where the text has ended. Two
// texts whose numbers differ compare as their numbers do; equal numbers
// say nothing.
uint64_t AnsiTextOrder(const TKRVKeyColumn& column, const uint8_t* fullKey) {
  const uint8_t* at = fullKey + column.FullOffset;
  if (at[0] == 1) return column.Descending ? ~uint64_t{0} : 0;
  const uint16_t* rank = KRVAnsiPrimaryRanks(column.CaseInsensitive != 0);
  const int32_t area = column.FullSize - 1;
  uint64_t number = uint64_t{1} << 63;
  for (int32_t i = 0; i < 7 && i < area && at[1 + i] != 0; ++i)
    number |= (uint64_t{rank[at[1 + i]]} + 1) << (54 - 9 * i);
  return column.Descending ? ~number : number;
}

// Appends the sort key of a key's byte-text column (from the full key):
// 0 for NULL, else 1 and the text's sort key (KRVAppendAnsiSortKey), so
// that keys compared bytewise, the shorter first where one begins the other,
// order the column's values as the comparison does, ascending. False where
// the collation gives no such key.
bool AppendAnsiSortKey(const TKRVKeyColumn& column, const uint8_t* fullKey, std::vector<uint8_t>& keys) {
  const uint8_t* at = fullKey + column.FullOffset;
  const char* text = at[0] == 1 ? nullptr : reinterpret_cast<const char*>(at + 1);
  return KRVAppendNullableAnsiSortKey(text, static_cast<size_t>(column.FullSize - 1), column.CaseInsensitive != 0,
                                      keys);
}

// The record buffer and the local cursor of an index build, freed on every
// path.
class TBuildCursor {
 public:
  explicit TBuildCursor(std::unique_ptr<TKRVCursor> cursor) : FCursor(std::move(cursor)) {}
  ~TBuildCursor() {
    if (FCursor && FCursor->RecordBuffer) FCursor->FreeRecordBuffer(FCursor->RecordBuffer);
  }
  TBuildCursor(const TBuildCursor&) = delete;
  TBuildCursor& operator=(const TBuildCursor&) = delete;
  TKRVCursor& operator*() const { return *FCursor; }

 private:
  std::unique_ptr<TKRVCursor> FCursor;
};

}  // namespace

bool gKRVBulkIndexBuild = true;
int64_t gKRVBulkIndexBuildLimit = int64_t{256} << 20;
bool gKRVKeyPlaceFromCheck = true;
bool gKRVKeepRemoveNodes = true;
bool gKRVRangeIdsByLeaf = true;
bool gKRVIndexStepInPlace = true;
bool gKRVIndexWalkPrefetch = true;
bool gKRVIndexStepInOneFrame = true;
bool gKRVLeafCopyUnderSeveralUsers = true;

TKRVIndexClassFactory KRVRegisterBTreeRecordIndex() { return KRVRegisterIndexClass(&MakeBTreeRecordIndex); }

void KRVStartStorageModule() {
  if (TKRVIndexClassFactory previous = KRVRegisterBTreeRecordIndex()) KRVRegisterIndexClass(previous);
}

void KRVStopStorageModule() {
  TKRVIndexClassFactory current = KRVRegisterIndexClass(nullptr);
  if (current != &MakeBTreeRecordIndex) KRVRegisterIndexClass(current);
}

TKRVBTreeRecordIndex::TKRVBTreeRecordIndex(TKRVBaseIndexManager* indexManager) : TKRVIndex(indexManager) {}

TKRVBTreeRecordIndex::~TKRVBTreeRecordIndex() = default;

// ---- helpers ----

TKRVBTreePage* TKRVBTreeRecordIndex::LoadIndexPage(int32_t sessionId, int32_t pageNo) {
  TKRVBTreePage factory(IndexPageManager(), FKeyRef.get());
  return factory.LoadPage(sessionId, pageNo);
}

TKRVBTreePage* TKRVBTreeRecordIndex::NewRootPage(int32_t sessionId) {
  TKRVBTreePage factory(IndexPageManager(), FKeyRef.get());
  return factory.NewPage(sessionId);
}

void TKRVBTreeRecordIndex::CreateKeyRef() {
  auto keyRef = std::make_unique<TKRVRecordKeyRef>();
  keyRef->Init(*FIndexDef, FIndexManager->TableData());
  keyRef->ValueSize = TKRVRecordID::kSize;
  FKeyRef = std::move(keyRef);
}

// ---- life ----

void TKRVBTreeRecordIndex::Build(TKRVCursor* cursor, TKRVIndexDef& indexDef) {
  TreeChanging();
  ForgetKeptNodes();
  TKRVIndex::Build(cursor, indexDef);
  CreateKeyRef();
  const int32_t sessionId = SessionIDOf(cursor);
  {
    TPageHold root(NewRootPage(sessionId));
    root->InitRoot();
    root->SetDirty(true);
    FIndexDef->RootPageNo = root->GetPageNo();
    indexDef.RootPageNo = root->GetPageNo();
  }
  if (!cursor) return;
  auto reader = [&] {
    auto local = std::make_unique<TBuildCursor>(KRVCreateLocalCursor());
    TKRVCursor& c = **local;
    c.Session = cursor->Session;
    c.TableName = cursor->TableName;
    KRVAttachLocalCursor(c, FIndexManager->TableData());
    c.RecordBuffer = c.AllocRecordBuffer();
    return local;
  };
  if (gKRVBulkIndexBuild && FillSorted(sessionId, **reader())) return;
  FillByInserts(sessionId, **reader());
}

void TKRVBTreeRecordIndex::FillByInserts(int32_t sessionId, TKRVCursor& local) {
  // One key buffer serves every record, cleared as a new one would be.
  TKeyHold key(*FKeyRef, false);
  uint8_t id[TKRVRecordID::kSize];
  while (local.GetRecord(grmNext) == kKRVGetRecordFound) {
    std::memset(key.Data(), 0, static_cast<size_t>(FKeyRef->StoredKeySize));
    FKeyRef->BuildStoredKey(local.RecordBuffer, key.Data());
    StoreRecordId(local.RecordID, id);
    TKRVKeyPath path;
    TPageHold root(LoadIndexPage(sessionId, RootPageNo()));
    root->InsertKey(sessionId, key.Data(), path, id);
  }
}

bool TKRVBTreeRecordIndex::FillSorted(int32_t sessionId, TKRVCursor& local) {
  TKRVRecordKeyRef& keys = *FKeyRef;
  // An entry: the stored key, the record id, then the full key where a
  // text column is cut in the stored one (else the stored key is the full
  // key: same layout, same bytes).
  const size_t storedSize = static_cast<size_t>(keys.StoredKeySize);
  const bool cut = keys.FullKeySize != keys.StoredKeySize;
  const size_t fullAt = cut ? storedSize + TKRVRecordID::kSize : 0;
  const size_t entrySize = storedSize + TKRVRecordID::kSize + (cut ? static_cast<size_t>(keys.FullKeySize) : 0);
  std::vector<uint8_t> arena;
  while (local.GetRecord(grmNext) == kKRVGetRecordFound) {
    const size_t at = arena.size();
    if (static_cast<int64_t>(at + entrySize) > gKRVBulkIndexBuildLimit) return false;
    arena.resize(at + entrySize);  // zero-filled, as a fresh key buffer
    uint8_t* entry = arena.data() + at;
    keys.BuildStoredKey(local.RecordBuffer, entry);
    StoreRecordId(local.RecordID, entry + storedSize);
    if (cut) keys.BuildFullKey(local.RecordBuffer, entry + fullAt);
  }
  keys.RecordBuffer = nullptr;
  const size_t count = arena.size() / entrySize;
  // The tree's own order: the full values column by column, then the
  // record id. A first column of 32-bit integers (dates, times) or of byte
  // text is first compared as one number made from its key; the comparison on
  // stored keys alone settles every pair it can; a stable sort stays within
  // bounds whatever a comparison answers.
  //
  // A first column of byte text compared whole gets a sort key per value
  // (AppendAnsiSortKey), compared bytewise: its number is the key's first
  // eight bytes. Where the keys are equal the values are equal, and a single
  // column is settled; further columns go to the comparison. Where the
  // collation gives no key, or the keys would pass the build's memory limit,
  // the first seven characters' ranks make the number instead and the
  // comparison settles what they leave.
  const TNumbering numbering = NumberingOf(keys);
  const bool numberDecides = numbering == TNumbering::Int32 && keys.ColumnCount == 1;
  const TKRVKeyColumn first = keys.Columns.empty() ? TKRVKeyColumn{} : keys.Columns[0];
  std::vector<uint8_t> sortKeys;
  bool keyed = numbering == TNumbering::AnsiText && !keys.PartialLengths.empty() && keys.PartialLengths[0] < 0;
  if (keyed) {
    // Room for every key at once where it fits the limit: a key is at most
    // 4 bytes a character and 2 more.
    const size_t most = count * (4 * static_cast<size_t>(first.FullSize - 1) + 2);
    if (static_cast<int64_t>(arena.size() + most) <= gKRVBulkIndexBuildLimit) sortKeys.reserve(most);
  }
  std::vector<TSortItem> items(count);
  for (size_t i = 0; i < count && keyed; ++i) {
    const uint8_t* entry = arena.data() + i * entrySize;
    const size_t at = sortKeys.size();
    keyed = AppendAnsiSortKey(first, entry + fullAt, sortKeys) &&
            static_cast<int64_t>(arena.size() + sortKeys.size()) <= gKRVBulkIndexBuildLimit;
    const uint64_t number = KRVSortKeyNumber(sortKeys.data() + at, sortKeys.size() - at);
    items[i] = {first.Descending ? ~number : number, entry, at, sortKeys.size() - at};
  }
  if (!keyed) std::vector<uint8_t>().swap(sortKeys);
  const bool keyDecides = keyed && keys.ColumnCount == 1;
  for (size_t i = 0; i < count && !keyed; ++i) {
    const uint8_t* entry = arena.data() + i * entrySize;
    uint64_t number = 0;
    if (numbering == TNumbering::Int32) number = Int32Order(keys.Columns[0], entry);
    if (numbering == TNumbering::AnsiText) number = AnsiTextOrder(keys.Columns[0], entry + fullAt);
    items[i] = {number, entry};
  }
  const TKRVDirectKeyCompare direct = keys.DirectCompare();
  std::stable_sort(items.begin(), items.end(), [&](const TSortItem& x, const TSortItem& y) {
    if (x.Number != y.Number) return x.Number < y.Number;
    const uint8_t* a = x.Entry;
    const uint8_t* b = y.Entry;
    int r = 0;
    if (keyed) {
      r = KRVCompareSortKeys(sortKeys.data() + x.KeyAt, x.KeySize, sortKeys.data() + y.KeyAt, y.KeySize);
      if (first.Descending) r = -r;
    }
    if (r == 0 && !numberDecides && !keyDecides) {
      r = direct ? direct(keys, a, b) : kKRVKeyCompareUndecided;
      if (r == kKRVKeyCompareUndecided) r = keys.CompareFullKeys(a + fullAt, b + fullAt);
    }
    if (r == 0) r = CompareEntryValues(a + storedSize, b + storedSize, TKRVRecordID::kSize);
    return r < 0;
  });
  std::vector<const uint8_t*> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = items[i].Entry;
  LayEntries(sessionId, order.data(), count);
  return true;
}

namespace {

// One page of a level laid by a sorted build, with the first leaf key
// below it (its separator in the level above).
struct TLaidPage {
  int32_t PageNo;
  const uint8_t* FirstKey;
};

// Spreads `count` items over the fewest pages that hold `capacity` each,
// as evenly as they go (so none is underfull), linked as one level; `fill`
// writes items [first, first + n) into a page it is given, already set up
// as a leaf or node page of the tree.
template <class Fill>
std::vector<TLaidPage> LayLevel(const TKRVBTreePage& factory, int32_t sessionId, size_t count, size_t capacity,
                                bool leaf, Fill fill) {
  const size_t pages = (count + capacity - 1) / capacity;
  std::vector<TLaidPage> laid;
  laid.reserve(pages);
  size_t first = 0;
  for (size_t p = 0; p < pages; ++p) {
    const size_t n = count / pages + (p < count % pages ? 1 : 0);
    TKRVBTreePageHold page(factory.NewPage(sessionId));
    page->SetIsLeaf(leaf ? 1 : 0);
    page->SetEntryKeySize(static_cast<uint16_t>(factory.KeyRef->StoredKeySize));
    page->SetEntryCount(static_cast<uint16_t>(n));
    const uint8_t* firstKey = fill(*page, first, n);
    if (!laid.empty()) {
      TKRVBTreePageHold prior(factory.LoadPage(sessionId, laid.back().PageNo));
      prior->SetNextPageNo(page->GetPageNo());
      page->SetPriorPageNo(prior->GetPageNo());
    }
    laid.push_back({page->GetPageNo(), firstKey});
    first += n;
  }
  return laid;
}

}  // namespace

void TKRVBTreeRecordIndex::LayEntries(int32_t sessionId, const uint8_t* const* entries, size_t count) {
  const int32_t keySize = FKeyRef->StoredKeySize;
  TPageHold root(LoadIndexPage(sessionId, RootPageNo()));
  const int64_t room = int64_t{root->GetDataSize()} - root->GetHeaderSize();
  const size_t leafCapacity = static_cast<size_t>(std::max<int64_t>(1, room / (keySize + FKeyRef->ValueSize)));
  const size_t nodeCapacity = static_cast<size_t>(std::max<int64_t>(2, room / (keySize + kKRVBTreeChildValueSize)));
  auto fillLeaf = [&](TKRVBTreePage& page, size_t first, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* entry = entries[first + i];
      page.SetEntryKey(static_cast<int32_t>(i), entry);
      page.SetEntryValue(static_cast<int32_t>(i), entry + keySize);
    }
    return n > 0 ? entries[first] : nullptr;
  };
  if (count <= leafCapacity) {
    root->SetEntryCount(static_cast<uint16_t>(count));
    fillLeaf(*root, 0, count);
    return;
  }
  TKRVBTreePage factory(IndexPageManager(), FKeyRef.get());
  std::vector<TLaidPage> level = LayLevel(factory, sessionId, count, leafCapacity, true, fillLeaf);
  // A node entry keys its child by the first leaf key below it; the first
  // entry of a level's first page keeps an all-zero key.
  const std::vector<uint8_t> zero(static_cast<size_t>(keySize), 0);
  auto fillNode = [&](const std::vector<TLaidPage>& children) {
    return [&children, &zero](TKRVBTreePage& page, size_t first, size_t n) {
      uint8_t value[kKRVBTreeChildValueSize];
      for (size_t i = 0; i < n; ++i) {
        const TLaidPage& child = children[first + i];
        page.SetEntryKey(static_cast<int32_t>(i), first + i == 0 ? zero.data() : child.FirstKey);
        KRVPutI32LE(value, child.PageNo);
        page.SetEntryValue(static_cast<int32_t>(i), value);
      }
      return children[first].FirstKey;
    };
  };
  while (level.size() > nodeCapacity) {
    std::vector<TLaidPage> above = LayLevel(factory, sessionId, level.size(), nodeCapacity, false, fillNode(level));
    level = std::move(above);
  }
  root->SetIsLeaf(0);
  root->SetEntryCount(static_cast<uint16_t>(level.size()));
  fillNode(level)(*root, 0, level.size());
}

void TKRVBTreeRecordIndex::Drop(int32_t sessionId) {
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20119);
  TreeChanging();
  ForgetKeptNodes();
  TPageHold root(LoadIndexPage(sessionId, RootPageNo()));
  root->FreePages(sessionId, false);
}

void TKRVBTreeRecordIndex::Empty(int32_t sessionId) {
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20120);
  TreeChanging();
  ForgetKeptNodes();
  TPageHold root(LoadIndexPage(sessionId, RootPageNo()));
  root->FreePages(sessionId, true);
  root->InitRoot();
  root->SetDirty(true);
}

void TKRVBTreeRecordIndex::Open(const TKRVIndexDef& indexDef) {
  TreeChanging();
  ForgetKeptNodes();
  TKRVIndex::Open(indexDef);
  CreateKeyRef();
}

void TKRVBTreeRecordIndex::Rebuild(TKRVCursor& cursor) {
  Drop(SessionIDOf(&cursor));
  Build(&cursor, *FIndexDef);
}

void TKRVBTreeRecordIndex::CheckIntegrity(int32_t sessionId) {
  if (RootPageNo() == -1) return;
  TKRVKeyPath path;
  TPageHold root(LoadIndexPage(sessionId, RootPageNo()));
  root->CheckIntegrity(sessionId, path);
}

// ---- walking ----

bool TKRVBTreeRecordIndex::GotoFirst(int32_t sessionId, TKRVKeyPath& path) {
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20121);
  path.Clear();
  TPageHold root(LoadIndexPage(sessionId, RootPageNo()));
  return root->First(sessionId, path);
}

bool TKRVBTreeRecordIndex::GotoLast(int32_t sessionId, TKRVKeyPath& path) {
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20122);
  path.Clear();
  TPageHold root(LoadIndexPage(sessionId, RootPageNo()));
  return root->Last(sessionId, path);
}

bool TKRVBTreeRecordIndex::GotoNext(int32_t sessionId, TKRVKeyPath& path) {
  if (path.LevelCount == 0) KRVRaise(gStorageMessages, 20069);
  int32_t level = path.LevelCount - 1;
  while (level >= 0 && path.Items[static_cast<size_t>(level)].EntryNo >=
                           path.Items[static_cast<size_t>(level)].EntryCount - 1)
    --level;
  if (level < 0) return false;
  ++path.Items[static_cast<size_t>(level)].EntryNo;
  for (int32_t j = level + 1; j < path.LevelCount; ++j) {
    TKRVKeyPath::TItem& item = path.Items[static_cast<size_t>(j)];
    int32_t next = -1;
    {
      TPageHold page(LoadIndexPage(sessionId, item.PageNo));
      next = page->GetNextPageNo();
    }
    if (next == -1) KRVRaise(gStorageMessages, 20070);
    TPageHold page(LoadIndexPage(sessionId, next));
    item = {next, 0, page->GetEntryCount()};
  }
  return true;
}

bool TKRVBTreeRecordIndex::GotoPrior(int32_t sessionId, TKRVKeyPath& path) {
  if (path.LevelCount == 0) KRVRaise(gStorageMessages, 20069);
  int32_t level = path.LevelCount - 1;
  while (level >= 0 && path.Items[static_cast<size_t>(level)].EntryNo < 1) --level;
  if (level < 0) return false;
  --path.Items[static_cast<size_t>(level)].EntryNo;
  for (int32_t j = level + 1; j < path.LevelCount; ++j) {
    TKRVKeyPath::TItem& item = path.Items[static_cast<size_t>(j)];
    int32_t prior = -1;
    {
      TPageHold page(LoadIndexPage(sessionId, item.PageNo));
      prior = page->GetPriorPageNo();
    }
    if (prior == -1) KRVRaise(gStorageMessages, 20071);
    TPageHold page(LoadIndexPage(sessionId, prior));
    int32_t count = page->GetEntryCount();
    item = {prior, count - 1, count};
  }
  return true;
}

bool TKRVBTreeRecordIndex::Move(int32_t sessionId, bool fromEnd, bool forward, TKRVKeyPath& path) {
  if (fromEnd) return forward ? GotoFirst(sessionId, path) : GotoLast(sessionId, path);
  return forward ? GotoNext(sessionId, path) : GotoPrior(sessionId, path);
}

void TKRVBTreeRecordIndex::GetRecordIdAtPath(int32_t sessionId, const TKRVKeyPath& path, TKRVRecordID& recordId) {
  if (path.LevelCount == 0) KRVRaise(gStorageMessages, 20068);
  const TKRVKeyPath::TItem& leaf = path.Items[static_cast<size_t>(path.LevelCount - 1)];
  TPageHold page(LoadIndexPage(sessionId, leaf.PageNo));
  if (leaf.EntryNo < 0 || leaf.EntryNo >= page->GetEntryCount()) KRVRaise(gStorageMessages, 20068);
  recordId = TKRVRecordID::Load(page->ValueAddress(leaf.EntryNo));
}

TKRVKeyPath* TKRVBTreeRecordIndex::CreateKeyPath() { return new TKRVKeyPath(); }

void TKRVBTreeRecordIndex::FreeKeyPath(TKRVKeyPath*& path) {
  delete path;
  path = nullptr;
}

int32_t TKRVBTreeRecordIndex::ComparePaths(const TKRVKeyPath* pathA, const TKRVKeyPath* pathB) {
  if (!pathA) KRVRaise(gStorageMessages, 10384);
  if (!pathB) KRVRaise(gStorageMessages, 10385);
  return TKRVKeyPath::Compare(*pathA, *pathB);
}

bool TKRVBTreeRecordIndex::FindRecordKey(int32_t sessionId, const TKRVRecordID& recordId, const uint8_t* record,
                                         TKRVKeyPath* path) {
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20124);
  path->Clear();
  TKeyHold key(*FKeyRef, false);
  FKeyRef->BuildStoredKey(record, key.Data());
  uint8_t id[TKRVRecordID::kSize];
  StoreRecordId(recordId, id);
  TPageHold root(LoadIndexPage(sessionId, RootPageNo()));
  return root->FindKey(sessionId, key.Data(), *path, id);
}

// ---- reading records in key order ----

namespace {

// Steps in a row without the content stamp moving before a walk copies its
// leaf. Beside writes to the same pages (rows inserted into another table
// of the file on every step) the stamp moves each time and a copy would
// serve no second step: such a walk loads its leaf as it always did.
constexpr int32_t kQuietStepsBeforeCopy = 2;

}  // namespace

uint64_t TKRVBTreeRecordIndex::TableTrust(int32_t sessionId) const {
  TKRVTableData* table = FIndexManager ? FIndexManager->TableData() : nullptr;
  return table && table->RecordManager ? table->RecordManager->PageCopyTrust(sessionId) : 0;
}

void TKRVBTreeRecordIndex::RecordIdFromLeaf(int32_t sessionId, const TKRVKeyPath& path, TKRVIndexLeafCopy& leafCopy,
                                            bool walking, TKRVRecordID& recordId) {
  if (path.LevelCount == 0) KRVRaise(gStorageMessages, 20068);
  const TKRVKeyPath::TItem& leaf = path.Items[static_cast<size_t>(path.LevelCount - 1)];
  TKRVPageManager& pages = *IndexPageManager();
  const int32_t indexId = IndexID();
  const bool sameSource =
      leafCopy.Source == pages.Serial() && leafCopy.IndexID == indexId && leafCopy.SessionID == sessionId;
  TPageHold page(LoadIndexPage(sessionId, leaf.PageNo));
  const int32_t count = page->GetEntryCount();
  if (leaf.EntryNo < 0 || leaf.EntryNo >= count) KRVRaise(gStorageMessages, 20068);
  recordId = TKRVRecordID::Load(page->ValueAddress(leaf.EntryNo));
  // The stamp is read with the page loaded: loading it may itself move the
  // stamp (a stale page read again), and a copy is of what was loaded.
  const uint64_t stamp = pages.ContentStamp();
  const bool quiet = walking && sameSource && leafCopy.SeenStamp == stamp;
  leafCopy.QuietSteps = quiet ? std::min(leafCopy.QuietSteps + 1, kQuietStepsBeforeCopy) : 0;
  leafCopy.PageNo = -1;
  leafCopy.Source = pages.Serial();
  leafCopy.IndexID = indexId;
  leafCopy.SessionID = sessionId;
  leafCopy.SeenStamp = stamp;
  if (leafCopy.QuietSteps < kQuietStepsBeforeCopy) return;
  // Under several users only while the table's pages are trusted: the leaf
  // was loaded (and checked against the file) under that trust.
  const uint64_t trust = pages.MultiUser() ? TableTrust(sessionId) : 0;
  if (pages.MultiUser() && (trust == 0 || !gKRVLeafCopyUnderSeveralUsers)) return;
  leafCopy.Values.resize(static_cast<size_t>(count) * TKRVRecordID::kSize);
  // Every entry of a page has the page's entry size: the values lie one
  // entry size apart.
  uint8_t* to = leafCopy.Values.data();
  const uint8_t* value = count > 0 ? page->ValueAddress(0) : nullptr;
  const size_t stride = static_cast<size_t>(page->GetEntrySize());
  for (int32_t i = 0; i < count; ++i, to += TKRVRecordID::kSize, value += stride)
    std::memcpy(to, value, TKRVRecordID::kSize);
  leafCopy.PageNo = leaf.PageNo;
  leafCopy.EntryCount = count;
  leafCopy.Stamp = stamp;
  leafCopy.Trust = trust;
}

void TKRVBTreeRecordIndex::PrefetchAhead(int32_t entryNo, const TKRVIndexLeafCopy& leaf, bool forward) {
  int32_t from = forward ? entryNo + kPrefetchDistance : entryNo - kPrefetchDistance - (kPrefetchBatch - 1);
  int32_t to = from + kPrefetchBatch;
  from = std::max(from, 0);
  to = std::min(to, leaf.EntryCount);
  if (from >= to) return;
  FIndexManager->TableData()->RecordManager->PrefetchRecords(
      leaf.Values.data() + static_cast<size_t>(from) * TKRVRecordID::kSize, to - from);
}

void TKRVBTreeRecordIndex::ReadAheadFrom(int32_t sessionId, int32_t entryNo, const TKRVIndexLeafCopy& leaf,
                                         bool forward) {
  // Backward, the entries are handed over from the last the walk reads on.
  const int32_t from = forward ? entryNo : std::max(entryNo - kReadAheadIds + 1, 0);
  const int32_t to = forward ? std::min(entryNo + kReadAheadIds, leaf.EntryCount) : entryNo + 1;
  if (from >= to) return;
  if (forward) {
    FIndexManager->TableData()->RecordManager->ReadAheadRecords(
        sessionId, leaf.Values.data() + static_cast<size_t>(from) * TKRVRecordID::kSize, to - from);
    return;
  }
  std::vector<uint8_t>& ids = FReadAheadIds;
  ids.resize(static_cast<size_t>(to - from) * TKRVRecordID::kSize);
  for (int32_t e = to - 1, k = 0; e >= from; --e, ++k)
    std::memcpy(ids.data() + static_cast<size_t>(k) * TKRVRecordID::kSize,
                leaf.Values.data() + static_cast<size_t>(e) * TKRVRecordID::kSize, TKRVRecordID::kSize);
  FIndexManager->TableData()->RecordManager->ReadAheadRecords(sessionId, ids.data(), to - from);
}

// Inline in both callers: every step of a walk runs it.
[[gnu::always_inline]] inline void TKRVBTreeRecordIndex::ReadRecordAt(int32_t sessionId, TKRVGetRecordRequest& request,
                                                                      const TKRVKeyPath& path,
                                                                      TKRVIndexPositionCache* positionCache,
                                                                      int32_t changeCount) {
  request.Result = kKRVGetRecordFound;
  request.BeforeFirst = false;
  request.AfterLast = false;
  TKRVGetRecordMode mode = request.Mode;
  int32_t indexId = request.IndexID;
  request.Mode = grmCurrent;
  try {
    FIndexManager->TableData()->RecordManager->GetRecord(sessionId, request);
  } catch (...) {
    request.Mode = mode;
    request.IndexID = indexId;
    throw;
  }
  request.Mode = mode;
  request.IndexID = indexId;
  if (!positionCache) return;
  if (gKRVIndexStepInPlace && &path == &positionCache->Path) {
    // A walk's own place, moved on where it is kept: only the stamp is new.
    positionCache->IndexID = IndexID();
    positionCache->RecordPageNo = request.RecordID.PageNo;
    positionCache->RecordSlotNo = request.RecordID.SlotNo;
    positionCache->ChangeCount = changeCount;
  } else {
    positionCache->Store(path, IndexID(), request.RecordID.PageNo, request.RecordID.SlotNo, changeCount);
  }
}

void TKRVBTreeRecordIndex::TakeRecordAt(int32_t sessionId, TKRVGetRecordRequest& request, const TKRVKeyPath& path,
                                        TKRVIndexPositionCache* positionCache, int32_t changeCount, bool walking) {
  if (!positionCache) {
    GetRecordIdAtPath(sessionId, path, request.RecordID);
  } else if (RecordIdFromCopy(sessionId, path, positionCache->Leaf, request.RecordID)) {
    // Every kPrefetchBatch-th entry of the leaf hints at the next batch.
    const int32_t entryNo = path.Items[static_cast<size_t>(path.LevelCount - 1)].EntryNo;
    if (walking && entryNo % kPrefetchBatch == 0 && gKRVIndexWalkPrefetch)
      PrefetchAhead(entryNo, positionCache->Leaf, request.Mode != grmPrior);
    if (walking) ReadAheadAt(sessionId, entryNo, positionCache->Leaf, request.Mode != grmPrior);
  } else {
    RecordIdFromLeaf(sessionId, path, positionCache->Leaf, walking, request.RecordID);
  }
  ReadRecordAt(sessionId, request, path, positionCache, changeCount);
}

// A step that found no entry beyond the place: the request stands after the
// last record (forward) or before the first.
void TKRVBTreeRecordIndex::PassEnd(TKRVGetRecordRequest& request, bool forward) {
  request.Result = forward ? kKRVGetRecordEOF : kKRVGetRecordBOF;
  request.AfterLast = forward;
  request.BeforeFirst = !forward;
}

void TKRVBTreeRecordIndex::StepFromKeptPlace(int32_t sessionId, TKRVGetRecordRequest& request,
                                             TKRVIndexPositionCache& positionCache, int32_t changeCount,
                                             bool forward) {
  // The kept place moves on where it is kept; it counts as kept again only
  // once the step has read its record (TakeRecordAt stores it), so a step
  // that ends or fails half-way leaves no place behind.
  TKRVKeyPath& path = positionCache.Path;
  positionCache.Invalidate();
  bool stepped = false;
  TKRVKeyPath::TItem* leaf = path.LevelCount > 0 ? &path.Items[static_cast<size_t>(path.LevelCount - 1)] : nullptr;
  if (gKRVIndexStepInPlace && leaf && (forward ? leaf->EntryNo < leaf->EntryCount - 1 : leaf->EntryNo >= 1)) {
    leaf->EntryNo += forward ? 1 : -1;
    stepped = true;
  } else {
    stepped = forward ? GotoNext(sessionId, path) : GotoPrior(sessionId, path);
  }
  if (stepped) {
    TakeRecordAt(sessionId, request, path, &positionCache, changeCount, true);
  } else {
    PassEnd(request, forward);
  }
}

void TKRVBTreeRecordIndex::GetRecord(int32_t sessionId, TKRVGetRecordRequest& request,
                                     TKRVIndexPositionCache* positionCache, int32_t changeCount) {
  if (request.Mode == grmCurrent) KRVRaise(gStorageMessages, 20053);
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20123);
  const bool forward = request.Mode == grmNext;
  // A step on from the place the last one left: a walk under way.
  if (positionCache && !request.BeforeFirst && !request.AfterLast &&
      positionCache->IsValidFor(IndexID(), request.RecordID.PageNo, request.RecordID.SlotNo, changeCount)) {
    StepFromKeptPlace(sessionId, request, *positionCache, changeCount, forward);
    return;
  }
  TKRVKeyPath path;
  bool found = false;
  bool stepped = false;
  if (request.BeforeFirst || request.AfterLast) {
    // From before the first record only a step forward finds one, from
    // after the last only a step back.
    if (request.BeforeFirst && !forward) {
      request.Result = kKRVGetRecordBOF;
      return;
    }
    if (request.AfterLast && forward) {
      request.Result = kKRVGetRecordEOF;
      return;
    }
    found = stepped = request.BeforeFirst ? GotoFirst(sessionId, path) : GotoLast(sessionId, path);
  } else {
    found = FindRecordKey(sessionId, request.RecordID, request.RecordBuffer, &path);
    if (found) stepped = forward ? GotoNext(sessionId, path) : GotoPrior(sessionId, path);
  }
  if (!found) {
    request.Result = kKRVGetRecordNotFound;
    return;
  }
  if (stepped) {
    TakeRecordAt(sessionId, request, path, positionCache, changeCount, false);
    return;
  }
  PassEnd(request, forward);
}

void TKRVBTreeRecordIndex::GetRecordFromKeptPlace(int32_t sessionId, TKRVGetRecordRequest& request,
                                                  TKRVIndexPositionCache& positionCache, int32_t changeCount) {
  if (request.Mode == grmCurrent) KRVRaise(gStorageMessages, 20053);
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20123);
  const bool forward = request.Mode == grmNext;
  // Nearly every step of a walk goes to the next entry of the leaf whose
  // ids it holds a copy of: taken here, in this one frame, as
  // StepFromKeptPlace and TakeRecordAt would take it. Any other step (to
  // another leaf, the copy not current) is theirs, the place as it was.
  TKRVKeyPath& path = positionCache.Path;
  if (gKRVIndexStepInOneFrame && gKRVIndexStepInPlace && path.LevelCount > 0) {
    TKRVKeyPath::TItem& leaf = path.Items[static_cast<size_t>(path.LevelCount - 1)];
    const int32_t from = leaf.EntryNo;
    if (forward ? from < leaf.EntryCount - 1 : from >= 1) {
      leaf.EntryNo = forward ? from + 1 : from - 1;
      if (RecordIdFromCopy(sessionId, path, positionCache.Leaf, request.RecordID)) {
        // Kept again only once the record is read (ReadRecordAt).
        positionCache.Invalidate();
        if (leaf.EntryNo % kPrefetchBatch == 0 && gKRVIndexWalkPrefetch)
          PrefetchAhead(leaf.EntryNo, positionCache.Leaf, forward);
        ReadAheadAt(sessionId, leaf.EntryNo, positionCache.Leaf, forward);
        ReadRecordAt(sessionId, request, path, &positionCache, changeCount);
        return;
      }
      leaf.EntryNo = from;
    }
  }
  StepFromKeptPlace(sessionId, request, positionCache, changeCount, forward);
}

void TKRVBTreeRecordIndex::GotoKey(int32_t sessionId, TKRVGetRecordRequest& request,
                                   TKRVIndexPositionCache* positionCache, int32_t changeCount) {
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20293);
  const bool forward = request.Mode == grmNext;
  TKRVKeyPath path;
  bool found = EntryBesidePlace(sessionId, forward, request.From, request.RecordBuffer, request.RecordID, path);
  if (found) {
    TakeRecordAt(sessionId, request, path, positionCache, changeCount, false);
  } else {
    PassEnd(request, forward);
  }
}

bool TKRVBTreeRecordIndex::EntryBesidePlace(int32_t sessionId, bool forward, const TKRVStand& from,
                                            const uint8_t* record, const TKRVRecordID& recordId, TKRVKeyPath& path) {
  TKeyHold key(*FKeyRef, false);
  FKeyRef->BuildStoredKey(record, key.Data());
  bool found = false;
  {
    // The gone record's place among the entries of its own key: entries
    // with an equal key sit in record-id order, so the neighbour is the
    // first one beyond its record id, not the first beyond its key (which
    // would pass over the other records of that key).
    path.Clear();
    TPageHold root(LoadIndexPage(sessionId, RootPageNo()));
    found = root->Search(sessionId, forward, path, forward ? kKRVSearchGreaterOrEqual : kKRVSearchLessOrEqual,
                         key.Data());
  }
  uint8_t gone[TKRVRecordID::kSize];
  StoreRecordId(recordId, gone);
  while (found) {
    const TKRVKeyPath::TItem& leaf = path.Items[static_cast<size_t>(path.LevelCount - 1)];
    bool beyond = true;
    {
      TPageHold page(LoadIndexPage(sessionId, leaf.PageNo));
      TKRVRecordID entryId = TKRVRecordID::Load(page->ValueAddress(leaf.EntryNo));
      if (FKeyRef->CompareKeys(key.Data(), page->EntryAddress(leaf.EntryNo), true, sessionId, nullptr, &entryId) ==
          0) {
        int c = CompareEntryValues(page->ValueAddress(leaf.EntryNo), gone, TKRVRecordID::kSize);
        // Equal: the record that took the gone one's place, key and all,
        // when it was taken.
        beyond = forward ? c > 0 : c < 0;
        if (c == 0 && from.PlaceTaken()) beyond = true;
      }
    }
    if (beyond) break;
    found = forward ? GotoNext(sessionId, path) : GotoPrior(sessionId, path);
  }
  return found;
}

// ---- record numbers ----

int64_t TKRVBTreeRecordIndex::GetRecNo(int32_t sessionId, const TKRVRecordID& recordId, const uint8_t* record) {
  TKRVKeyPath path;
  if (!FindRecordKey(sessionId, recordId, record, &path)) return -1;
  const TKRVKeyPath::TItem& leaf = path.Items[static_cast<size_t>(path.LevelCount - 1)];
  int64_t recNo = int64_t{leaf.EntryNo} + 1;
  int32_t pageNo = -1;
  {
    TPageHold page(LoadIndexPage(sessionId, leaf.PageNo));
    pageNo = page->GetPriorPageNo();
  }
  // A damaged chain that loops is refused, not walked for ever.
  std::unordered_set<int32_t> seen{leaf.PageNo};
  while (pageNo != -1) {
    if (!seen.insert(pageNo).second) KRVRaise(gStorageMessages, 20032, {pageNo, -1});
    TPageHold page(LoadIndexPage(sessionId, pageNo));
    recNo += page->GetEntryCount();
    pageNo = page->GetPriorPageNo();
  }
  return recNo;
}

void TKRVBTreeRecordIndex::GetRecordByRecNo(int32_t sessionId, TKRVRecordID& recordId, int64_t recNo) {
  TKRVKeyPath path;
  if (!GotoFirst(sessionId, path)) KRVRaise(gStorageMessages, 20074);
  int64_t before = 0;
  int32_t pageNo = path.Items[static_cast<size_t>(path.LevelCount - 1)].PageNo;
  std::unordered_set<int32_t> seen;
  while (pageNo != -1) {
    if (!seen.insert(pageNo).second) KRVRaise(gStorageMessages, 20032, {pageNo, -1});
    TPageHold page(LoadIndexPage(sessionId, pageNo));
    int32_t count = page->GetEntryCount();
    if (recNo >= 1 && before + count >= recNo) {
      recordId = TKRVRecordID::Load(page->ValueAddress(static_cast<int32_t>(recNo - before - 1)));
      return;
    }
    before += count;
    pageNo = page->GetNextPageNo();
  }
  KRVRaise(gStorageMessages, 20075);
}

void TKRVBTreeRecordIndex::GetRecordIdByPath(int32_t sessionId, const TKRVKeyPath* path, TKRVRecordID& recordId) {
  if (!path || path->LevelCount == 0 || RootPageNo() == -1) KRVRaise(gStorageMessages, 20068);
  int32_t pageNo = RootPageNo();
  for (int32_t level = 0; level < path->LevelCount; ++level) {
    int32_t entryNo = path->Items[static_cast<size_t>(level)].EntryNo;
    TPageHold page(LoadIndexPage(sessionId, pageNo));
    bool last = level == path->LevelCount - 1;
    // A path from a number that does not match the tree's shape names no
    // entry: refused rather than read from a wrong place.
    if (entryNo < 0 || entryNo >= page->GetEntryCount() || (page->GetIsLeaf() == 1) != last)
      KRVRaise(gStorageMessages, 20068);
    if (last)
      recordId = TKRVRecordID::Load(page->ValueAddress(entryNo));
    else
      pageNo = KRVGetI32LE(page->ValueAddress(entryNo));
  }
}

void TKRVBTreeRecordIndex::ScanIntoBitmap(int32_t sessionId, TKRVRecordBitmap* bitmap, int32_t keyFieldCount) {
  if (!bitmap) KRVRaise(gStorageMessages, 20076);
  TKeyColumnsScope scope(*FKeyRef);
  FKeyRef->ColumnCount = keyFieldCount;
  TKRVKeyPath path;
  if (!GotoFirst(sessionId, path)) return;
  const int32_t indexId = IndexID();
  TKeyHold kept(*FKeyRef, false);
  TKeyHold current(*FKeyRef, false);
  TKRVRecordID keptId;
  bool haveKept = false;
  do {
    if (!bitmap->IsIncludedByPath(indexId, path)) continue;
    const TKRVKeyPath::TItem& leaf = path.Items[static_cast<size_t>(path.LevelCount - 1)];
    TKRVRecordID currentId;
    {
      TPageHold page(LoadIndexPage(sessionId, leaf.PageNo));
      std::memcpy(current.Data(), page->EntryAddress(leaf.EntryNo), page->GetEntryKeySize());
      currentId = TKRVRecordID::Load(page->ValueAddress(leaf.EntryNo));
    }
    if (haveKept &&
        FKeyRef->CompareKeys(current.Data(), kept.Data(), true, sessionId, &currentId, &keptId) == 0) {
      bitmap->ExcludeByPath(indexId, path);
      continue;
    }
    std::memcpy(kept.Data(), current.Data(), static_cast<size_t>(FKeyRef->StoredKeySize));
    keptId = currentId;
    haveKept = true;
  } while (GotoNext(sessionId, path));
}

// ---- key-range scans ----

TKRVIndexScanPosition* TKRVBTreeRecordIndex::CreatePosition() { return new TKRVIndexScanPosition(); }

void TKRVBTreeRecordIndex::FreePosition(TKRVIndexScanPosition* position) { delete position; }

bool TKRVBTreeRecordIndex::SearchCondition(int32_t sessionId, const uint8_t* record, int32_t keyFieldCount,
                                           bool partial, int32_t condition, bool firstMatch, TKRVKeyPath& path,
                                           TKRVRecordID* foundId) {
  TStoredKey key(*FKeyRef, record);
  TKeyColumnsScope scope(*FKeyRef);
  FKeyRef->ColumnCount = keyFieldCount;
  FKeyRef->SetPartialLengths(record, partial);
  path.Clear();
  TPageHold root(LoadIndexPage(sessionId, RootPageNo()));
  if (!foundId) return root->Search(sessionId, firstMatch, path, condition, key.Data());
  uint8_t value[TKRVRecordID::kSize];
  if (!root->Search(sessionId, firstMatch, path, condition, key.Data(), value)) return false;
  *foundId = TKRVRecordID::Load(value);
  return true;
}

bool TKRVBTreeRecordIndex::EntryMeets(int32_t sessionId, const TKRVScanSearchCondition& condition,
                                      const TKRVKeyPath& path) {
  TKeyHold key(*FKeyRef, false);
  TKeyHold entry(*FKeyRef, false);
  FKeyRef->BuildStoredKey(condition.KeyRecord, key.Data());
  TKeyColumnsScope scope(*FKeyRef);
  FKeyRef->ColumnCount = condition.KeyFieldCount;
  FKeyRef->SetPartialLengths(condition.KeyRecord, true);
  const TKRVKeyPath::TItem& leaf = path.Items[static_cast<size_t>(path.LevelCount - 1)];
  TKRVRecordID id;
  {
    TPageHold page(LoadIndexPage(sessionId, leaf.PageNo));
    if (leaf.EntryNo < 0 || leaf.EntryNo >= page->GetEntryCount()) KRVRaise(gStorageMessages, 20068);
    std::memcpy(entry.Data(), page->EntryAddress(leaf.EntryNo), page->GetEntryKeySize());
    id = TKRVRecordID::Load(page->ValueAddress(leaf.EntryNo));
  }
  int c = FKeyRef->CompareKeys(key.Data(), entry.Data(), true, sessionId, nullptr, &id);
  switch (condition.Operator) {
    case kKRVSearchEqual: return c == 0;
    case kKRVSearchLess: return c > 0;
    case kKRVSearchGreater: return c < 0;
    case kKRVSearchLessOrEqual: return c >= 0;
    case kKRVSearchGreaterOrEqual: return c <= 0;
    default: return true;
  }
}

bool TKRVBTreeRecordIndex::StartScan(int32_t sessionId, bool restart, bool forward,
                                     const TKRVScanSearchCondition* startCondition, const uint8_t* record,
                                     const TKRVRecordID& recordId, TKRVIndexScanPosition& position) {
  TKRVKeyPath& current = position.CurrentPath;
  position.HoldStep = false;
  if (!startCondition) {
    if (restart) return Move(sessionId, true, forward, current);
    if (!position.From.PlacedByLastRead() && FindRecordKey(sessionId, recordId, record, &current)) return true;
    // The record is gone: the scan goes on from the entry that follows its
    // place, which the next step must not pass.
    position.HoldStep = EntryBesidePlace(sessionId, forward, position.From, record, recordId, current);
    return position.HoldStep;
  }
  if (!SearchCondition(sessionId, startCondition->KeyRecord, startCondition->KeyFieldCount,
                       startCondition->PartialKey, startCondition->Operator, forward, current))
    return false;
  if (restart) return true;
  // Resuming after a known record: from the record itself, or from just
  // before the bound when the record lies before it.
  TKRVKeyPath own;
  bool gone = false;
  if (position.From.PlacedByLastRead() || !FindRecordKey(sessionId, recordId, record, &own)) {
    // A record gone meanwhile: from the entry that follows its place.
    if (!EntryBesidePlace(sessionId, forward, position.From, record, recordId, own)) return false;
    gone = true;
  }
  int c = TKRVKeyPath::Compare(own, current);
  if ((forward && c < 0) || (!forward && c > 0)) {
    bool stepped = forward ? GotoPrior(sessionId, current) : GotoNext(sessionId, current);
    // The bound is the first entry in the scan direction: nothing to step
    // back to, so the next step stays on it instead of passing it by.
    if (!stepped) position.HoldStep = true;
  } else {
    current.Assign(own);
    position.HoldStep = gone;
  }
  return true;
}

bool TKRVBTreeRecordIndex::SetEndBound(int32_t sessionId, bool forward, const TKRVScanSearchCondition* startCondition,
                                       const TKRVScanSearchCondition* endCondition,
                                       TKRVIndexScanPosition& position) {
  if (!startCondition) return true;
  position.EndPath = std::make_unique<TKRVKeyPath>();
  const TKRVScanSearchCondition& bound = endCondition ? *endCondition : *startCondition;
  return SearchCondition(sessionId, bound.KeyRecord, bound.KeyFieldCount, startCondition->PartialKey, bound.Operator,
                         !forward, *position.EndPath);
}

bool TKRVBTreeRecordIndex::SearchKey(int32_t sessionId, bool restart, bool forward,
                                     const TKRVScanSearchCondition* startCondition,
                                     const TKRVScanSearchCondition* endCondition, const uint8_t* record,
                                     TKRVRecordID& recordId, TKRVIndexScanPosition* position) {
  if (!position) KRVRaise(gStorageMessages, 20077);
  if (restart && position->Started) KRVRaise(gStorageMessages, 20078);
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20123);
  if (restart || !position->Started) {
    if (!StartScan(sessionId, restart, forward, startCondition, record, recordId, *position)) return false;
  }
  if (!position->Started) {
    // A whole key sought in a unique index has at most one entry: the one
    // just found is also the last, and no second descent is needed.
    const bool oneEntry = restart && startCondition && !endCondition &&
                          startCondition->Operator == kKRVScanOpEqual && !startCondition->PartialKey &&
                          (FIndexDef->Unique || FIndexDef->Primary) &&
                          startCondition->KeyFieldCount >= FKeyRef->GetColumnCount();
    if (oneEntry) {
      position->EndPath = std::make_unique<TKRVKeyPath>();
      position->EndPath->Assign(position->CurrentPath);
    } else if (!SetEndBound(sessionId, forward, startCondition, endCondition, *position)) {
      return false;
    }
  }
  if (!restart) {
    if (position->HoldStep) {
      position->HoldStep = false;
    } else if (!Move(sessionId, false, forward, position->CurrentPath)) {
      return false;
    }
  }
  for (;;) {
    if (position->EndPath) {
      int c = TKRVKeyPath::Compare(position->CurrentPath, *position->EndPath);
      if (forward ? c > 0 : c < 0) return false;
    }
    // The entries between the first and the last match of a partial key
    // need not all match ('Ba' lies between 'b' and 'bb', which share their
    // first character): each is checked against both bounds.
    if (!startCondition || !startCondition->PartialKey ||
        (EntryMeets(sessionId, *startCondition, position->CurrentPath) &&
         (!endCondition || EntryMeets(sessionId, *endCondition, position->CurrentPath))))
      break;
    if (!Move(sessionId, false, forward, position->CurrentPath)) return false;
  }
  RecordIdAt(sessionId, position->CurrentPath, position->Leaf, position->Started, recordId);
  if (!position->Started) {
    position->Forward = forward;
    position->Started = true;
  }
  return true;
}

int32_t TKRVBTreeRecordIndex::NextRecordIdsOnLeaf(int32_t sessionId, const TKRVScanSearchCondition* startCondition,
                                                  TKRVIndexScanPosition* position, TKRVRecordID* ids,
                                                  int32_t room) {
  // A partial key's entries are each tested against the bounds, and a
  // held step does not move: both are SearchKey's.
  if (!gKRVRangeIdsByLeaf || !position || !position->Started || position->HoldStep || room <= 0) return 0;
  if (startCondition && startCondition->PartialKey) return 0;
  TKRVPageManager& pages = *IndexPageManager();
  if (pages.MultiUser()) return 0;
  TKRVKeyPath& path = position->CurrentPath;
  const int32_t levels = path.LevelCount;
  if (levels < 1 || levels > TKRVKeyPath::kMaxLevels) return 0;
  TKRVKeyPath::TItem& leaf = path.Items[static_cast<size_t>(levels - 1)];
  const bool forward = position->Forward;
  // The last entry of the leaf the scan may reach: the leaf's end, or the
  // range's last entry when it lies on this leaf. Anything the paths do not
  // answer plainly (an end on another branch before this one, a path of
  // another shape) is left to SearchKey.
  int32_t last = forward ? leaf.EntryCount - 1 : 0;
  if (const TKRVKeyPath* end = position->EndPath.get()) {
    if (end->LevelCount != levels) return 0;
    int32_t c = 0;
    for (int32_t i = 0; i < levels - 1 && c == 0; ++i) {
      const TKRVKeyPath::TItem& x = path.Items[static_cast<size_t>(i)];
      const TKRVKeyPath::TItem& y = end->Items[static_cast<size_t>(i)];
      if (x.PageNo != y.PageNo) return 0;
      if (x.EntryNo != y.EntryNo) c = x.EntryNo < y.EntryNo ? -1 : 1;
    }
    if (forward ? c > 0 : c < 0) return 0;
    if (c == 0) {
      const TKRVKeyPath::TItem& endLeaf = end->Items[static_cast<size_t>(levels - 1)];
      if (endLeaf.PageNo != leaf.PageNo) return 0;
      last = endLeaf.EntryNo;
    }
  }
  const int32_t first = forward ? leaf.EntryNo + 1 : leaf.EntryNo - 1;
  if (forward ? first > last : first < last) return 0;
  int32_t n = std::min(room, (forward ? last - first : first - last) + 1);
  const int32_t step = forward ? 1 : -1;
  TKRVIndexLeafCopy& copy = position->Leaf;
  if (copy.PageNo == leaf.PageNo && copy.Source == pages.Serial() && copy.IndexID == IndexID() &&
      copy.SessionID == sessionId && copy.Stamp == pages.ContentStamp()) {
    // The copy holds the leaf as it is: its entries beyond it are left to
    // SearchKey.
    const int32_t beyond = forward ? copy.EntryCount - first : first + 1;
    n = std::min(n, std::max(beyond, 0));
    const uint8_t* from = copy.Values.data();
    for (int32_t i = 0, at = first; i < n; ++i, at += step)
      ids[i] = TKRVRecordID::Load(from + static_cast<size_t>(at) * TKRVRecordID::kSize);
  } else {
    TPageHold page(LoadIndexPage(sessionId, leaf.PageNo));
    const int32_t count = page->GetEntryCount();
    const int32_t beyond = forward ? count - first : first + 1;
    n = std::min(n, std::max(beyond, 0));
    for (int32_t i = 0, at = first; i < n; ++i, at += step) ids[i] = TKRVRecordID::Load(page->ValueAddress(at));
  }
  if (n > 0) leaf.EntryNo = first + step * (n - 1);
  return n;
}

bool TKRVBTreeRecordIndex::FirstInRange(int32_t sessionId, bool forward, const TKRVScanSearchCondition& condition,
                                        TKRVRecordID& recordId) {
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20123);
  // As SearchKey's first step over the one entry of a whole unique key.
  const bool oneEntry = condition.Operator == kKRVScanOpEqual && !condition.PartialKey &&
                        (FIndexDef->Unique || FIndexDef->Primary) &&
                        condition.KeyFieldCount >= FKeyRef->GetColumnCount();
  if (!oneEntry) return TKRVIndex::FirstInRange(sessionId, forward, condition, recordId);
  // The record id is read from the leaf as the descent finds the entry,
  // not from the leaf loaded again by the path.
  TKRVKeyPath path;
  return SearchCondition(sessionId, condition.KeyRecord, condition.KeyFieldCount, false, condition.Operator, forward,
                         path, &recordId);
}

// ---- comparing and estimating ----

int32_t TKRVBTreeRecordIndex::CompareRecordKeys(const uint8_t* recordA, const uint8_t* recordB,
                                                int32_t keyFieldCount) {
  // An unchanged key (the common case of a row update) needs no key built.
  if (FKeyRef->SameKeyBytes(recordA, recordB, keyFieldCount)) return 0;
  TKeyColumnsScope scope(*FKeyRef);
  FKeyRef->ColumnCount = keyFieldCount;
  FKeyRef->SetPartialLengths(recordA, false);
  TKeyHold a(*FKeyRef, true);
  TKeyHold b(*FKeyRef, true);
  FKeyRef->BuildFullKey(recordA, a.Data());
  FKeyRef->BuildFullKey(recordB, b.Data());
  return FKeyRef->CompareFullKeys(a.Data(), b.Data());
}

int32_t TKRVBTreeRecordIndex::CompareConditionBounds(const TKRVScanSearchCondition& conditionA,
                                                     const TKRVScanSearchCondition&) {
  switch (conditionA.Operator) {
    case kKRVScanOpGreater:
    case kKRVScanOpGreaterOrEqual: return -1;
    case kKRVScanOpLess:
    case kKRVScanOpLessOrEqual: return 1;
    default: return 0;
  }
}

int64_t TKRVBTreeRecordIndex::CountRange(int32_t sessionId, const TKRVScanSearchCondition* conditionA,
                                         const TKRVScanSearchCondition* conditionB, int64_t recordCount) {
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20125);
  if (!conditionA || !conditionB) return 0;
  const TKRVScanSearchCondition& low = CompareConditionBounds(*conditionA, *conditionB) < 0 ? *conditionA : *conditionB;
  const TKRVScanSearchCondition& high = &low == conditionA ? *conditionB : *conditionA;
  TKRVKeyPath path;
  if (!SearchCondition(sessionId, low.KeyRecord, low.KeyFieldCount, false, low.Operator, true, path)) return 0;
  double p1 = path.GetRelativePosition();
  if (!SearchCondition(sessionId, high.KeyRecord, low.KeyFieldCount, false, high.Operator, false, path)) return 0;
  double p2 = path.GetRelativePosition();
  double estimate = std::round((p2 - p1) * static_cast<double>(recordCount));
  if (estimate < 0) return 0;
  if (estimate > static_cast<double>(recordCount)) return recordCount;
  return static_cast<int64_t>(estimate);
}

bool TKRVBTreeRecordIndex::CanInsertKey(int32_t sessionId, const uint8_t* record) {
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20126);
  if (!FIndexDef->Unique && !FIndexDef->Primary) return true;
  bool duplicate = false;
  if (CheckUniqueInPlace(sessionId, record, duplicate)) return !duplicate;
  TKRVKeyPath path;
  return !SearchCondition(sessionId, record, FKeyRef->GetColumnCount(), false, kKRVSearchEqual, true, path);
}

bool TKRVBTreeRecordIndex::CheckUniqueInPlace(int32_t sessionId, const uint8_t* record, bool& duplicate) {
  FHint.Scope = 0;
  const uint64_t scope = TKRVKeyInsertScope::Current();
  // Whole keys over every column, as the search for an equal key sets them,
  // and one process on the file: the place found stays the place.
  if (!gKRVKeyPlaceFromCheck || scope == 0 || FKeyRef->ColumnCount != FKeyRef->GetColumnCount() ||
      !FKeyRef->SearchOrderFollowsEntries() || IndexPageManager()->MultiUser())
    return false;
  TStoredKey key(*FKeyRef, record);
  int32_t leafPageNo = -1;
  {
    TPageHold root(LoadIndexPage(sessionId, RootPageNo()));
    if (!root->FindInsertLeaf(sessionId, key.Data(), leafPageNo, duplicate)) return false;
  }
  if (duplicate) return true;
  const auto size = static_cast<size_t>(FKeyRef->StoredKeySize);
  FHint.Key.assign(key.Data(), key.Data() + size);
  FHint.SessionId = sessionId;
  FHint.LeafPageNo = leafPageNo;
  FHint.TreeChanges = FTreeChanges;
  FHint.Scope = scope;
  return true;
}

bool TKRVBTreeRecordIndex::CanUpdateKey(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord) {
  if (CompareRecordKeys(oldRecord, newRecord, FKeyRef->GetColumnCount()) == 0) return true;
  return CanInsertKey(sessionId, newRecord);
}

// ---- changes ----

void TKRVBTreeRecordIndex::ChangeKey(int32_t sessionId, const uint8_t* record, const TKRVRecordID& recordId,
                                     bool insert, int32_t notFoundCode) {
  TStoredKey stored(*FKeyRef, record);
  uint8_t* key = stored.Data();
  uint8_t id[TKRVRecordID::kSize];
  StoreRecordId(recordId, id);
  // The insert of the key the unique check just placed, nothing having
  // changed the tree since: straight into the leaf the check found.
  const bool placed = insert && FHint.Scope != 0 && FHint.Scope == TKRVKeyInsertScope::Current() &&
                      FHint.SessionId == sessionId && FHint.TreeChanges == FTreeChanges &&
                      FHint.Key.size() == static_cast<size_t>(FKeyRef->StoredKeySize) &&
                      std::memcmp(FHint.Key.data(), key, FHint.Key.size()) == 0;
  const int32_t leafPageNo = FHint.LeafPageNo;
  TreeChanging();
  if (placed) {
    TPageHold leaf(LoadIndexPage(sessionId, leafPageNo));
    if (leaf->InsertIntoLeaf(sessionId, key, id)) return;
  }
  TKRVPageManager& pages = *IndexPageManager();
  if (!insert && gKRVKeepRemoveNodes && !pages.MultiUser()) {
    if (!RemoveThroughKeptNodes(pages, sessionId, key, id)) KRVRaise(gStorageMessages, notFoundCode);
    return;
  }
  TKRVKeyPath path;
  TPageHold root(LoadIndexPage(sessionId, RootPageNo()));
  if (insert)
    root->InsertKey(sessionId, key, path, id);
  else if (!root->DeleteKey(sessionId, key, path, id))
    KRVRaise(gStorageMessages, notFoundCode);
}

TKRVBTreeRecordIndex::TKeptNode* TKRVBTreeRecordIndex::FindKeptNode(int32_t pageNo) {
  TKeptNodes& kept = FKeptNodes;
  const uint8_t home = kept.Home[static_cast<uint32_t>(pageNo) % kKeptNodeHomes];
  // No node of this remainder kept: none of this page (a leaf, mostly).
  if (home == 0) return nullptr;
  if (kept.Nodes[home - 1u].PageNo == pageNo) return &kept.Nodes[home - 1u];
  for (int32_t n = 0; n < kept.Count; ++n)
    if (kept.Nodes[static_cast<size_t>(n)].PageNo == pageNo) return &kept.Nodes[static_cast<size_t>(n)];
  return nullptr;
}

namespace {

// The leaf's part of a key removal (the leaf controller's DeleteKey), its
// entry found with the keys' place search `place`. True when removed.
bool RemoveFromLeaf(TKRVBTreePage& leaf, TKRVDirectKeyPlace place, int32_t sessionId, const uint8_t* key,
                    const uint8_t* id, TKRVKeyPath& path) {
  TKRVBTreeLeafController controller(&leaf);
  TKRVKeyPlaceSearch search{key,
                            id,
                            leaf.EntryAddress(0),
                            leaf.GetEntrySize(),
                            leaf.GetEntryKeySize(),
                            leaf.KeyRef->ValueSize,
                            0,
                            leaf.GetEntryCount() - 1,
                            0};
  int32_t outcome = 0;
  const int32_t i = controller.PlaceSearchIn(place, search, true, sessionId, id, outcome);
  if (outcome != kKRVSearchFound) return false;
  leaf.RemoveEntryAt(i);
  leaf.SetDirty(true);
  if (leaf.IsUnderfull()) controller.Rebalance(sessionId, path);
  return true;
}

}  // namespace

bool TKRVBTreeRecordIndex::RemoveThroughKeptNodes(TKRVPageManager& pages, int32_t sessionId, const uint8_t* key,
                                                  const uint8_t* id) {
  TKeptNodes& kept = FKeptNodes;
  const TKRVLayoutMark now = TKRVLayoutMark::Now(pages, sessionId);
  if (!(kept.Mark == now) || kept.RootPageNo != RootPageNo()) {
    ForgetKeptNodes();
    kept.Mark = now;
    kept.RootPageNo = RootPageNo();
  }
  // Keys the tree compares by themselves are searched for on every level
  // in one loop of the keys' place search over the entries as they lie.
  const TKRVDirectKeyPlace place = gKRVPlainPlaceSearch && gKRVDirectKeySearch ? FKeyRef->SearchPlace() : nullptr;
  TKRVKeyPath path;
  int32_t pageNo = RootPageNo();
  for (;;) {
    TKeptNode* node = FindKeptNode(pageNo);
    if (!node) {
      // Loaded as the walk from the root loads it. A leaf ends the walk; a
      // node is copied while there is room for it, else the walk goes on
      // from it by loading, as from the root.
      TKRVBTreeStackPage page(&pages, FKeyRef.get(), sessionId, pageNo);
      if (page->GetIsLeaf() == 1 && place) return RemoveFromLeaf(*page, place, sessionId, key, id, path);
      if (page->GetIsLeaf() == 1 || page->GetEntryCount() == 0 || kept.Count >= kMaxKeptNodes)
        return page->DeleteKey(sessionId, key, path, id);
      if (kept.Nodes.size() <= static_cast<size_t>(kept.Count)) kept.Nodes.emplace_back();
      node = &kept.Nodes[static_cast<size_t>(kept.Count)];
      const uint8_t* from = page->Page()->GetBuffer();
      const int64_t entriesAt = page->EntryAddress(0) - from;
      const int64_t used = entriesAt + int64_t{page->GetEntryCount()} * page->GetEntrySize();
      node->Bytes.assign(from, from + used);
      if (!node->Copy || node->Copy->PageManager() != &pages) node->Copy = std::make_unique<TKRVPage>(&pages);
      node->Copy->BorrowBuffer(node->Bytes.data());
      node->Copy->SetPageNo(pageNo);
      node->PageNo = pageNo;
      node->Entries = node->Bytes.data() + entriesAt;
      node->EntryCount = page->GetEntryCount();
      node->EntrySize = page->GetEntrySize();
      node->KeySize = page->GetEntryKeySize();
      ++kept.Count;
      kept.Home[static_cast<uint32_t>(pageNo) % kKeptNodeHomes] = static_cast<uint8_t>(kept.Count);
    }
    // Only read: the node's child for the key, as DeleteKey picks it.
    TKRVBTreePage view(&pages, FKeyRef.get(), node->Copy.get());
    int32_t i;
    if (place) {
      TKRVKeyPlaceSearch search{key,           nullptr, node->Entries, node->EntrySize, node->KeySize, FKeyRef->ValueSize,
                                1,             node->EntryCount - 1, 0};
      TKRVBTreeNodeController controller(&view);
      int32_t outcome = 0;
      i = controller.PlaceSearchIn(place, search, false, sessionId, id, outcome);
      if (outcome == kKRVSearchNotFound) --i;
    } else {
      i = view.NodeChildFor(sessionId, key, id);
    }
    path.Push(pageNo, i, node->EntryCount);
    pageNo = KRVGetI32LE(node->Entries + int64_t{i} * node->EntrySize + node->KeySize);
  }
}

void TKRVBTreeRecordIndex::InsertKey(TKRVCursor& cursor) {
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20127);
  ChangeKey(SessionIDOf(&cursor), cursor.RecordBuffer, cursor.RecordID, true, 0);
}

void TKRVBTreeRecordIndex::DeleteKey(TKRVCursor& cursor) {
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20127);
  ChangeKey(SessionIDOf(&cursor), cursor.RecordBuffer, cursor.RecordID, false, 20027);
}

void TKRVBTreeRecordIndex::UpdateKey(TKRVCursor& cursor, bool removeOld) {
  if (RootPageNo() == -1) KRVRaise(gStorageMessages, 20127);
  if (CompareRecordKeys(cursor.OldRecordBuffer, cursor.RecordBuffer, FKeyRef->GetColumnCount()) == 0) return;
  if (removeOld)
    ChangeKey(SessionIDOf(&cursor), cursor.OldRecordBuffer, cursor.RecordID, false, 20250);
  else
    ChangeKey(SessionIDOf(&cursor), cursor.RecordBuffer, cursor.RecordID, true, 0);
}

int32_t TKRVBTreeRecordIndex::GetEntriesPerPage() {
  // The page manager's own data size: pages without a header hold more
  // entries than page size - 40, and a digit must never reach the base.
  int32_t dataSize = IndexPageManager()->PageDataSize();
  int32_t perPage = dataSize / (FKeyRef->StoredKeySize + kKRVBTreeChildValueSize);
  return perPage < 1 ? 1 : perPage;
}

int32_t TKRVBTreeRecordIndex::GetEntrySize() { return FKeyRef->StoredKeySize + FKeyRef->ValueSize; }
