// Pages, the page cache and the per-session change lists.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/foundation/KRVContainers.h"
#include "engine/storage/KRVPageNumberMap.h"
#include "engine/storage/KRVPageFormat.h"
#include "engine/storage/KRVStorageMessages.h"

class TKRVPageCache;
class TKRVPageManager;
class TKRVSortedPageList;

// Writes a fresh page header at `buffer`: magic "KRVP", counter 0, type 0,
// next page -1, CRC 0, bytes 18..21 zero, -1 at 22 and 26, 0 at 30.
void KRVInitPageHeader(uint8_t* buffer);

// One page: its number, its buffer (page size bytes from the engine memory
// manager, header first) and its place in the cache. Owned by the list that
// holds it (a session's dirty list or the shared cache) and freed by the page
// manager; callers borrow it between GetPage/AddPage and PutPage.
class TKRVPage {
 public:
  explicit TKRVPage(TKRVPageManager* pageManager);
  TKRVPage(const TKRVPage&) = delete;
  TKRVPage& operator=(const TKRVPage&) = delete;
  ~TKRVPage();

  uint8_t* GetBuffer() const { return FBuffer; }
  // Sizes from the page manager (inline, below it).
  uint8_t* GetData() const;
  int32_t GetDataSize() const;
  int32_t GetPageSize() const;
  int32_t GetHeaderSize() const;

  // A zero-filled buffer of page size bytes, then InitHeader. Frees a buffer
  // the page owned before.
  void AllocBuffer();
  // A buffer of page size bytes left as the heap gives it, for a caller
  // that fills all of it at once (a page read from storage). Frees a buffer
  // the page owned before.
  void AllocBufferUnfilled();
  // The bytes from `from` on as AllocBuffer leaves them (zeros under the
  // fresh header): what a read that stopped short there leaves unwritten.
  void FillAsNewFrom(int32_t from);
  void FreeBuffer();
  // Magic "KRVP", counter 0, type 0, next page -1, CRC 0, bytes 18..21 zero,
  // -1 at 22 and 26, 0 at 30.
  void InitHeader();
  // 20038 without a buffer, 20039 below the page size. An owned buffer keeps
  // its content (growth not cleared); a borrowed one is replaced by an owned
  // zero-filled copy.
  void GrowBuffer(int32_t newSize);
  // An owned buffer grown past a page (GrowBuffer) goes back to a page's
  // frame, its first page of bytes kept: the caller's content fits a page
  // again. A page kept in memory (a transaction's B-tree pages, changed
  // again and again) would otherwise hold a grown buffer of the C heap
  // beside the frames the other pages use, the frame it left unused.
  void FitBuffer();
  // Multi-user disk pages only: compares the stored change counter with the
  // cached one and reads the page again when they differ. False when that
  // read failed (the content is then not to be trusted).
  bool Revalidate();

  // False when the page holds no stamp entry for the session. A stamp is
  // a table's change counter, so it means something only beside the key of
  // the table it was read for: a page freed by one table and taken by
  // another may meet an equal counter there.
  bool GetSessionStamp(int32_t sessionId, int32_t& tableKey, int32_t& stamp, bool& present) const;
  void SetSessionStamp(int32_t sessionId, int32_t tableKey, int32_t stamp);

  // Header fields (little-endian at their offsets).
  int32_t GetChangeCounter() const;
  void SetChangeCounter(int32_t value);
  uint16_t GetPageType() const;
  void SetPageType(uint16_t value);
  int32_t GetNextPage() const;
  void SetNextPage(int32_t value);

  TKRVPageManager* PageManager() const { return FPageManager; }
  int32_t PageNo() const { return FPageNo; }
  void SetPageNo(int32_t value) { FPageNo = value; }
  bool OwnsBuffer() const { return FOwnsBuffer; }
  // Lends the page a buffer it must not free (in-memory databases).
  void BorrowBuffer(uint8_t* buffer) {
    FreeBuffer();
    FBuffer = buffer;
    FOwnsBuffer = false;
  }
  bool Dirty() const { return FDirty; }
  // Set before changing the content: a raise midway then leaves the page in
  // the session's dirty list, where CancelChanges drops it. Setting it moves
  // the manager's content stamp on.
  void SetDirty(bool value);
  int32_t PinCount() const { return FPinCount; }
  int32_t SessionId() const { return FSessionId; }
  void SetSessionId(int32_t value) { FSessionId = value; }
  bool ReadFromStorage() const { return FReadFromStorage; }
  void SetReadFromStorage(bool value) { FReadFromStorage = value; }
  bool MayEncrypt() const { return FMayEncrypt; }
  void SetMayEncrypt(bool value) { FMayEncrypt = value; }
  // A manager's own mark of when the page was last read or checked against
  // storage (0: never marked); the base manager does not use it.
  uint64_t FileCheck() const { return FFileCheck; }
  void SetFileCheck(uint64_t value) { FFileCheck = value; }
  // The session's dirty list that holds the page; nullptr when it is cached
  // or in no list.
  TKRVSortedPageList* CurrentList() const { return FCurrentList; }
  bool Cached() const { return FCached; }

 private:
  friend class TKRVPageCache;
  friend class TKRVPageManager;

  struct TStamp {
    int32_t TableKey;
    int32_t Stamp;
    bool Present;
  };

  TKRVPageManager* FPageManager;
  int32_t FPageNo = -1;
  uint8_t* FBuffer = nullptr;
  bool FOwnsBuffer = true;
  bool FDirty = false;
  int32_t FPinCount = 0;
  TKRVSortedPageList* FCurrentList = nullptr;
  // Its place in the manager's set of pinned pages while pinned.
  int32_t FPinnedAt = -1;
  int32_t FSessionId = 0;
  bool FReadFromStorage = false;
  bool FMayEncrypt = true;
  // A page a session gave up (RegisterRemovedPage) while it was pinned:
  // let go when it is put back clean, not kept in the cache.
  bool FDropWhenPut = false;
  uint64_t FDirtySince = 0;  // when the page was last put back into a session's dirty list
  uint64_t FFileCheck = 0;
  std::vector<TStamp> FSessionStamps;  // index = session id + 2
  // The shared cache's use order, oldest first.
  bool FCached = false;
  TKRVPage* FOlder = nullptr;
  TKRVPage* FNewer = nullptr;
};

// A typed view over one page (B-tree pages and the like). Does not own it.
class TKRVPageController {
 public:
  explicit TKRVPageController(TKRVPage* page) : FPage(page) {}

  TKRVPage* Page() const { return FPage; }
  void SetPageNo(int32_t value) { FPage->SetPageNo(value); }
  int32_t GetPageNo() const { return FPage->PageNo(); }
  int32_t GetPageSize() const { return FPage->GetPageSize(); }
  void SetDirty(bool value) { FPage->SetDirty(value); }
  uint8_t* GetData() const { return FPage->GetData(); }
  int32_t GetDataSize() const { return FPage->GetDataSize(); }
  void GrowBuffer(int32_t newSize) { FPage->GrowBuffer(newSize); }

 protected:
  TKRVPage* FPage;
};

// Pages ordered by page number, each with a use stamp for least-recently-
// used eviction. Holds references only; the page manager frees the pages.
class TKRVSortedPageList {
 public:
  explicit TKRVSortedPageList(int32_t initialCount = 0);

  int32_t Count() const { return FCount; }
  TKRVPage* Items(int32_t index) const {
    Settle();
    return FEntries[static_cast<size_t>(index)].Page;
  }
  // Inserts in page-number order (after the entries of an equal number)
  // with a fresh stamp; does not look for an entry of the same number. A
  // long list takes it at its end, out of order, and puts it in place when
  // its order is next read.
  void Add(TKRVPage* page);
  // The first page of the number; nil when absent.
  TKRVPage* Find(int32_t pageNo) const {
    if (!FTable.empty()) {
      for (size_t i = TableHome(pageNo);; i = (i + 1) & FTableMask) {
        const TTableSlot& slot = FTable[i];
        if (!slot.Page) return nullptr;
        if (slot.PageNo == pageNo) return slot.Page;
      }
    }
    return FindSearched(pageNo);
  }
  int32_t IndexOf(int32_t pageNo) const;
  // 20165 on an empty list, 20166 when the number is absent.
  void Delete(int32_t pageNo);
  // Removes the entry at `index` (no checks).
  void DeleteAt(int32_t index);
  // Removes the first `count` entries (no checks).
  void DeleteFirst(int32_t count);
  // Removes every entry whose page number `numbers` (ascending) holds and
  // hands its page to `removed`, in one pass over the list.
  template <typename TRemoved>
  void DeleteNumbers(const std::vector<int32_t>& numbers, TRemoved&& removed);
  // 20167 when absent; gives the page a fresh stamp.
  void Touch(TKRVPage* page);
  void Clear() { SetCount(0); }
  TKRVPage* FindLeastRecentlyUsed();
  // The first page (by number) older than the last one found; nil when none.
  TKRVPage* FindOlder();
  // The least recently used page that nobody pins; nil when all are pinned.
  TKRVPage* FindLeastRecentlyUsedUnpinned() const;

 private:
  struct TEntry {
    TKRVPage* Page;
    int64_t Stamp;
  };
  void SetCount(int32_t count);
  // Puts the entries Add appended out of order in place: sorted among
  // themselves and merged with the rest, equal numbers in the order they
  // were added, as inserting each in turn would have left them. Every
  // reader of the order calls it first.
  void Settle() const {
    if (FSortedCount < FCount) SettleAppended();
  }
  void SettleAppended() const;
  // Find without the table: the binary search; a long list gets its table.
  TKRVPage* FindSearched(int32_t pageNo) const;
  // The page table: every number of a long list (a transaction's dirty list
  // holds thousands of pages, and every page fetch asks it first) with its
  // first page, by open addressing (linear probing, at most half full, a
  // power of two long), so a lookup, found or not, reads a slot or two
  // instead of searching the keys. An Add joins it; a removal drops it
  // whole, and the next Find of a long list builds it again.
  struct TTableSlot {
    int32_t PageNo;
    TKRVPage* Page;  // nullptr: empty
  };
  static constexpr int32_t kTableFrom = 64;
  size_t TableHome(int32_t pageNo) const {
    return static_cast<size_t>((static_cast<uint32_t>(pageNo) * 0x9E3779B1u) >> FTableShift) & FTableMask;
  }
  void BuildTable() const;
  // Enters the number unless the table holds it (its first page stays).
  void TableAdd(int32_t pageNo, TKRVPage* page) const;
  void DropTable() { FTable.clear(); }
  mutable std::vector<TTableSlot> FTable;
  mutable size_t FTableMask = 0;
  mutable int FTableShift = 32;

  mutable std::vector<int32_t> FKeys;
  mutable std::vector<TEntry> FEntries;
  int32_t FCount = 0;
  // The entries below it are in order; those from it on were appended.
  mutable int32_t FSortedCount = 0;
  int32_t FCapacity = 0;
  int32_t FGrowStep = 1000;
  int32_t FShrinkStep = 1000;
  int32_t FStepLimit = 10000;
  int64_t FUseClock = 0;
  int64_t FLowestStamp = 0;
};

// The pages of the shared cache by number, in their use order for least-
// recently-used eviction: finding, adding, taking out and touching a page
// cost the same however many pages are cached. Holds references only; the
// page manager frees the pages.
class TKRVPageCache {
 public:
  TKRVPageCache() = default;
  TKRVPageCache(const TKRVPageCache&) = delete;
  TKRVPageCache& operator=(const TKRVPageCache&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FPages.Count()); }
  TKRVPage* Find(int32_t pageNo) const {
    TKRVPage* const* page = FPages.Find(pageNo);
    return page ? *page : nullptr;
  }
  // Adds the page as the most recently used; false (and nothing changed)
  // when a page of its number is cached already.
  bool Add(TKRVPage* page);
  // Takes the page out of the cache; false when it is not the cached page
  // of its number.
  bool Remove(TKRVPage* page);
  // The page becomes the most recently used; 20167 when it is not cached.
  void Touch(TKRVPage* page);
  // The least recently used page that nobody pins; nil when all are pinned.
  TKRVPage* FindLeastRecentlyUsedUnpinned() const;
  // Every cached page, least recently used first.
  std::vector<TKRVPage*> Pages() const;
  // Takes every page out (the pages are not freed).
  void Clear();

 private:
  void Unlink(TKRVPage* page);

  // The pages by number: a lookup reads one or two slots of one small
  // array instead of a hash node of its own.
  TKRVPageNumberMap<TKRVPage*> FPages;
  TKRVPage* FOldest = nullptr;
  TKRVPage* FNewest = nullptr;
};

// A private temporary file of page images in slots of one size: made with
// mkstemp in $TMPDIR (or /tmp), mode 0600, and unlinked at once, so no
// other process can open it and it goes with the last handle. Slots given
// back are reused; when none is in use the file is cut to nothing. 20296
// when the file cannot be made, written or read.
class TKRVSpillFile {
 public:
  explicit TKRVSpillFile(int32_t slotSize) : FSlotSize(slotSize) {}
  TKRVSpillFile(const TKRVSpillFile&) = delete;
  TKRVSpillFile& operator=(const TKRVSpillFile&) = delete;
  ~TKRVSpillFile();

  int32_t SlotSize() const { return FSlotSize; }
  int64_t SlotsInUse() const { return FSlots - static_cast<int64_t>(FFree.size()); }
  int64_t Take();
  void Give(int64_t slot);
  void Write(int64_t slot, const uint8_t* bytes);
  // `count` slots from the slot images laid one after the other in `bytes`:
  // neighbouring slots with one call.
  void WriteMany(const int64_t* slots, size_t count, const uint8_t* bytes);
  void Read(int64_t slot, uint8_t* bytes);
  // Slot slots[i] into into[i] for every i < count, the slots in any order:
  // neighbouring slots with one call.
  void ReadMany(const int64_t* slots, uint8_t* const* into, size_t count);

 private:
  void Open();
  [[noreturn]] void Fail(const char* what, int error);
  int FHandle = -1;
  int32_t FSlotSize;
  int64_t FSlots = 0;
  std::vector<int64_t> FFree;
};

// The pages a session added, in the order it added them and by number: a
// transaction that adds tens of thousands of pages (a table rebuilt) finds
// out whether it added one as cheaply as with a few, where every page a
// walk reads ahead asks it.
class TKRVAddedPages {
 public:
  int32_t Count() const { return static_cast<int32_t>(FOrder.size()); }
  int32_t operator[](int32_t index) const { return FOrder[static_cast<size_t>(index)]; }
  const int32_t* Items() const { return FOrder.data(); }
  bool Contains(int32_t pageNo) const { return FCounts.Contains(pageNo); }
  // std::bad_alloc with nothing changed.
  void Append(int32_t pageNo);
  // The first `count` stay (count at most Count()).
  void SetCount(int32_t count);
  // Those at [from, to) go; the later ones move down.
  void Delete(int32_t from, int32_t to);
  // Those for which `keep` answers false go; the others keep their order.
  template <typename TKeep>
  void KeepIf(TKeep&& keep) {
    size_t left = 0;
    for (size_t i = 0; i < FOrder.size(); ++i) {
      const int32_t pageNo = FOrder[i];
      if (keep(pageNo))
        FOrder[left++] = pageNo;
      else
        Forget(pageNo);
    }
    FOrder.resize(left);
  }

 private:
  void Forget(int32_t pageNo);
  std::vector<int32_t> FOrder;
  // How many times each number is listed (once, but for a number given
  // out again).
  TKRVPageNumberMap<int32_t> FCounts;
};

// Page cache shared by every session of one database, and each session's
// uncommitted changes (dirty, added and removed pages), applied or cancelled
// as a whole. A page taken with GetPage or AddPage must be returned with
// PutPage on every path (use TKRVPageRef); a caller that changes a page sets
// its dirty flag before changing it. Not thread-safe: callers hold the
// database object's lock. Derived managers supply page numbers and storage.
class TKRVPageManager {
 public:
  // A session whose changed pages in memory pass this many bytes moves
  // some (not in use now) out to a private temporary file until seven
  // eighths of it are left, keeping only their numbers and slots: table
  // record and BLOB pages first, then the others, each kind by the time it
  // was used last, longest ago first. A later GetPage brings such a page
  // back. Only managers whose commit can take pages from there (CanSpill)
  // do so. Tests lower it.
  static int64_t SpillThreshold;

  TKRVPageManager(uint16_t pageSize, uint16_t pageHeaderSize);
  TKRVPageManager(const TKRVPageManager&) = delete;
  TKRVPageManager& operator=(const TKRVPageManager&) = delete;
  // Frees every list and page quietly (uncommitted changes are lost); call
  // Destroy first to have them reported.
  virtual ~TKRVPageManager();
  // 20097 when a session still has uncommitted pages (nothing is freed then);
  // otherwise frees every page.
  void Destroy();

  // A buffer of PageSize bytes an evicted page gave up (an engine memory
  // block the taker owns), or nullptr when none is kept.
  uint8_t* TakeSpareBuffer();

  virtual int32_t GetTotalPageCount();
  virtual bool IsPageValidForSession(int32_t sessionId, TKRVPage* page);
  // Whether copies of a table's pages made now may be read in place of the
  // pages later: 0 says never; any other answer holds while this call gives
  // it again (beside the content stamp and serial, which this process's own
  // changes move). Without several users only this process changes pages:
  // always 1.
  virtual uint64_t CopyTrust(int32_t /*sessionId*/, int32_t /*tableKey*/) { return 1; }
  virtual void MarkPageValidForSession(int32_t sessionId, TKRVPage* page);
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);
  // Gives the page a fresh number and a buffer; leaves -1 when none is left.
  virtual void AllocatePageNo(TKRVPage* page) = 0;
  virtual void FreePageNo(int32_t pageNo) = 0;
  // A number CancelChanges could not free now (storage refusing): true
  // when the manager keeps it to hand out again or free later, so the
  // session lets it go; false (the default) keeps it in the session's list.
  virtual bool KeepNumberForLater(int32_t /*pageNo*/) { return false; }
  // Reads the content from storage; false when the read failed.
  virtual bool ReadPage(TKRVPage* page) = 0;
  virtual void WritePage(TKRVPage* page) = 0;
  virtual void RegisterRemovedPage(int32_t sessionId, int32_t pageNo);
  // A pinned page. 20186 for session -1 (after CheckPageNoToRead); 20299
  // when the read failed (the page is not kept); 20153 when the stored kind
  // differs from `pageType` (255 = any); 20090 when another session pins it.
  virtual TKRVPage* GetPage(int32_t sessionId, int32_t pageNo, uint16_t pageType, bool revalidate);
  // Reads those of `pageNos` (ascending: the pages a walk of one table
  // reaches next) that neither the cache nor any session's own copies hold
  // into the cache now, each as GetPage would read it now, so that a
  // manager that reads several pages in one call (ReadPagesAhead) does.
  // A page whose read fails, whose check fails or whose kind is not
  // `pageType` is left out, for GetPage to read and report. Never raises.
  void ReadAhead(int32_t sessionId, const int32_t* pageNos, size_t count, uint16_t pageType);
  // Whether ReadAhead reads anything (ReadPagesAhead does, in a derived
  // manager): a walk asks before it gathers the numbers.
  virtual bool ReadsAhead() const { return false; }
  // Whether GetPage of the page by the session would read it from storage
  // now (neither the session's own copies nor the cache hold it).
  bool WouldRead(int32_t sessionId, int32_t pageNo) const {
    return !FSharedCache.Find(pageNo) && !HoldsOwnCopy(sessionId, pageNo);
  }
  // Commits the session: frees its removed pages, writes its dirty pages.
  // 20152 while it pins a cached page, 20085/20086 for a bad dirty list.
  virtual void ApplyChanges(int32_t sessionId);

  // A new pinned, dirty page in the session's dirty list. 20064 when no
  // number could be assigned.
  TKRVPage* AddPage(int32_t sessionId, uint16_t pageType);
  void PutPage(TKRVPage* page);
  // Pins a page the caller holds already (one kept between calls while the
  // layout stamp stays), for a PutPage later: a pinned page stays in memory.
  void Hold(TKRVPage* page) { Pin(page); }
  // Drops the session's changes; pages it added go back to the free pool.
  void CancelChanges(int32_t sessionId);
  // The changes `from` holds (its changed pages, in memory or the temporary
  // file, and the pages it added and removed) become `into`'s, so that one
  // commit of `into` writes both; `from` holds none afterwards. 20088 while
  // `from` pins a page or either has a save point, 20090 for a page both
  // hold a copy of (nothing moved then).
  virtual void JoinChanges(int32_t from, int32_t into);

  // A statement's save point inside the session's changes. SetSavePoint
  // marks them as they stand (false, and nothing done, when the session has
  // a mark already); from then on every page of the session's own that it
  // changes keeps its content at the mark beside it, taken when it is first
  // made dirty (every change sets the dirty flag first). ReleaseSavePoint
  // drops the mark and those copies, the changes staying. RollbackToSavePoint
  // puts the changes back where the mark found them: the pages the session
  // had of its own get their content then, the ones it took on since are
  // dropped (read again from the cache or storage), the pages it added since
  // go back to the free pool, and its list of removed pages is as the mark
  // found it (removed since: its own again; removed before and taken again
  // since: removed again); the mark is then gone. 20088 while the session pins a page. Only for a
  // manager whose pages reach storage at the commit alone (the disk files).
  bool SetSavePoint(int32_t sessionId);
  void ReleaseSavePoint(int32_t sessionId);
  void RollbackToSavePoint(int32_t sessionId);
  bool HasSavePoint(int32_t sessionId) const {
    const TSessionEntry* session = FindSession(sessionId);
    return session && session->Mark.Set;
  }

  // Reads the page's change counter as stored, for Revalidate. False when
  // this manager does not revalidate (the base; single-user disk files).
  virtual bool ReadStoredChangeCounter(int32_t pageNo, int32_t& counter);
  // Whether AddPage gives a session back the last page it removed before
  // the page manager hands out another number. The number then stays
  // marked used and the page is written over at the commit, its
  // before-image journaled like any page a commit changes; a cancel drops
  // the new content and the old tree still finds the old page in storage.
  // Only for a manager that writes a session's pages nowhere but at its
  // commit (the base: none).
  virtual bool ReusesRemovedPages() const { return false; }

  uint16_t PageSize() const { return FPageSize; }
  uint16_t PageHeaderSize() const { return FPageHeaderSize; }
  uint16_t PageDataSize() const { return FPageDataSize; }
  bool MultiUser() const { return FMultiUser; }
  void SetMultiUser(bool value) { FMultiUser = value; }
  bool PageChecksSuspended() const { return FPageChecksSuspended; }
  void SetPageChecksSuspended(bool value) { FPageChecksSuspended = value; }
  int32_t CacheCapacity() const { return FCacheCapacity; }
  void SetCacheCapacity(int32_t value) { FCacheCapacity = value; }
  const TKRVPageCache& SharedCache() const { return FSharedCache; }

  // A count that moves on whenever the content of one of this manager's
  // pages, as some session sees it, may have changed: a page made dirty or
  // added, a session's changes applied or dropped, a page read again over
  // older content, every page let go at once. With Serial (no two managers
  // of the process share one) it lets a copy of page content kept between
  // calls (the leaf an index walk stands on) be trusted while the count
  // stays where it was. It says nothing of another process's commits: in
  // multi-user mode only revalidation on GetPage shows those.
  uint64_t ContentStamp() const { return FContentStamp; }
  uint64_t Serial() const { return FSerial; }
  void ContentMayChange() {
    ++FContentStamp;
    ++FLayoutStamp;
  }
  // A count that moves on with the content stamp except for a page merely
  // written (made dirty), and also when a session gives a page up. While it
  // stays, every page a session reached is still the page it was, changed
  // only by that session's own writes to it: no page was added, given up,
  // dropped, read again, or replaced by another session's commit or a
  // rollback. So a tree that adds or gives up a page whenever it splits or
  // merges keeps its shape, as any one session sees it, while the count
  // stays (with Serial, and in single-user mode only, as above).
  uint64_t LayoutStamp() const { return FLayoutStamp; }
  // The content stamp's move for a page made dirty.
  // Under a session's save point the page's content before the change is
  // noted then (SetSavePoint).
  void PageWritten(TKRVPage* page) {
    ++FContentStamp;
    if (FMarks > 0) NoteWriteAtMark(page);
  }

  // Counts of a session's lists (0 for an unknown session); the dirty count
  // takes in the pages moved out to the temporary file.
  int32_t DirtyCount(int32_t sessionId) const;
  // How many of the session's changed pages are in the temporary file now.
  int32_t SpilledCount(int32_t sessionId) const;
  int32_t AddedCount(int32_t sessionId) const;
  int32_t RemovedCount(int32_t sessionId) const;
  // Whether the session holds any change not yet applied or cancelled: a
  // changed page (in memory or the temporary file), an added or a removed
  // one.
  bool HoldsChanges(int32_t sessionId) const;
  // Whether the session holds a copy of the page of its own, changed or
  // added by it and not yet applied or cancelled.
  bool HoldsOwnCopy(int32_t sessionId, int32_t pageNo) const;

 protected:
  struct TSpilledPage {
    // -1: not in the temporary file; the page is its header (kept in the
    // session's SpilledHeads) and zeros after it. Only a page the session
    // removed is kept so: it leaves the removed list only when taken again
    // (which drops this entry) or at the commit (which frees it, never
    // writes it) or the cancel.
    int32_t Slot = -1;
    // The change counter in the slot's page header (never enciphered).
    int32_t ChangeCounter = 0;
    bool MayEncrypt = true;
  };
  using TSpilledPages = TKRVPageNumberMap<TSpilledPage, 3>;
  struct TSessionEntry {
    explicit TSessionEntry(int32_t sessionId) : SessionId(sessionId) {}
    int32_t SessionId;
    TKRVSortedPageList DirtyPages;
    TKRVAddedPages AddedPages;
    TKRVIntegerArray RemovedPages{0, 10, 100};
    // Changed pages moved out to the temporary file, by page number: a
    // few bytes each, however many a long transaction moves out.
    TSpilledPages Spilled;
    // The headers of those kept as their header alone (Slot -1).
    std::unordered_map<int32_t, std::vector<uint8_t>> SpilledHeads;
    // The save point (SetSavePoint): the counts of the added and removed
    // lists at the mark, and for each page changed since (made dirty, or
    // taken again after its removal), whether the session had a copy of
    // its own then (Own) and that copy's content. A page the statement only
    // reads is not noted: it is as the mark found it.
    // Pages removed before the mark and taken again since (AddPage) leave
    // the removed list: Removed counts what is left of it from the mark,
    // Taken holds the others in the order they were taken.
    struct TMarkedPage {
      bool Own = false;
      bool MayEncrypt = true;
      std::vector<uint8_t> Bytes;
    };
    struct TMark {
      bool Set = false;
      int32_t Added = 0;
      int32_t Removed = 0;
      std::vector<int32_t> Taken;
      std::unordered_map<int32_t, TMarkedPage> Pages;
    } Mark;
    // Buffers of marked pages' content, kept from one statement's mark to
    // the next (at most kKeptMarkBuffers).
    std::vector<std::vector<uint8_t>> MarkBuffers;
  };
  static constexpr size_t kKeptMarkBuffers = 64;
  // Drops the session's mark (its buffers kept for the next one).
  void EndMark(TSessionEntry& session);
  // SetDirty's note of a page made dirty while its session has a mark.
  void NoteWriteAtMark(TKRVPage* page);
  // How many sessions have a mark set.
  int32_t FMarks = 0;
  // Notes the page's content at the session's mark, when it has none noted.
  void KeepAtMark(TSessionEntry& session, TKRVPage* page) {
    if (session.Mark.Set && !session.Mark.Pages.contains(page->FPageNo)) KeepAtMarkNow(session, page);
  }
  void KeepAtMarkNow(TSessionEntry& session, TKRVPage* page);
  // For AddPage: the session's last removed page, taken off the list, with
  // a fresh buffer and in the session's dirty list (not among its added
  // pages: a cancel must not free it), `counter` set to its stored change
  // counter where known; nullptr when there is none to reuse or a copy of
  // it is still pinned.
  TKRVPage* ReuseRemovedPage(TSessionEntry& session, int32_t& counter);
  TSessionEntry* FindSession(int32_t sessionId) const {
    if (FLastSession && FLastSession->SessionId == sessionId) return FLastSession;
    return FindOtherSession(sessionId);
  }
  TSessionEntry* FindOrAddSession(int32_t sessionId) {
    if (FLastSession && FLastSession->SessionId == sessionId) return FLastSession;
    return FindOrAddOtherSession(sessionId);
  }
  void SetPageSizes(uint16_t pageSize, uint16_t pageHeaderSize);
  // Whether this manager's commit writes pages moved out to the temporary
  // file (the base and the in-memory managers keep every page in memory).
  virtual bool CanSpill() const { return false; }
  // The page's bytes as the temporary file keeps them (a page of PageSize
  // bytes into `out`), and back: the buffer holds the stored bytes and
  // MayEncrypt is set as it was. Raise when the page cannot be stored safely.
  virtual void EncodeSpilled(const TKRVPage* page, uint8_t* out);
  // EncodeSpilled of `count` pages into `out`, one after the other (the
  // derived manager may code them side by side).
  virtual void EncodeSpilledPages(const TKRVPage* const* pages, size_t count, uint8_t* out);
  virtual void DecodeSpilled(TKRVPage* page);
  TKRVSpillFile& SpillFile();
  // The storage side of ReadAhead: fills the pages' buffers (page size,
  // unfilled) as ReadPage would, several pages at a call, and sets
  // `read[i]` for each page read whole that passed its checks. The base
  // reads none. Never raises.
  virtual void ReadPagesAhead(TKRVPage* const* pages, size_t count, bool* read);
  // Whether ReadAhead may take the page number (CheckPageNoToRead would
  // not refuse it).
  virtual bool MayReadAhead(int32_t /*pageNo*/) const { return true; }
  // Refuses a page number that never passes through the cache, before
  // GetPage asks storage for it (raises); the base refuses none. A number it
  // refuses is never in a dirty list or the cache, so GetPage asks only for
  // a page it holds in neither, and for session -1 before anything else.
  virtual void CheckPageNoToRead(int32_t pageNo);
  // The refusals of ApplyChanges, checked before anything is written: 20152
  // when the session pins a cached page, 20085 for a clean page in its dirty
  // list, 20086 for a pinned one.
  void CheckSessionCanApply(int32_t sessionId) const;
  // Frees a page object that no list holds any more; a pinned one is left
  // to its last PutPage.
  void DropPage(TKRVPage* page);
  // Frees every page object of every list (uncommitted changes are lost):
  // for a manager whose storage is replaced under the cache.
  void FreeAll();
  // A page's pin count goes up or down by one, and the set of pinned pages
  // follows.
  void Pin(TKRVPage* page) {
    if (page->FPinCount++ > 0) return;
    page->FPinnedAt = static_cast<int32_t>(FPinnedPages.size());
    FPinnedPages.push_back(page);
  }
  void Unpin(TKRVPage* page) {
    if (page->FPinCount == 0) return;
    if (--page->FPinCount > 0) return;
    TKRVPage* last = FPinnedPages.back();
    FPinnedPages[static_cast<size_t>(page->FPinnedAt)] = last;
    last->FPinnedAt = page->FPinnedAt;
    FPinnedPages.pop_back();
    page->FPinnedAt = -1;
  }

  int32_t FCacheCapacity;
  TKRVPageCache FSharedCache;
  std::vector<std::unique_ptr<TSessionEntry>> FSessions;
  // The entry FindSession found last (every page access asks for it).
  mutable TSessionEntry* FLastSession = nullptr;
  uint16_t FPageSize;
  uint16_t FPageHeaderSize;
  uint16_t FPageDataSize;
  int32_t FTotalPageCount = 0;
  bool FMultiUser = false;
  bool FPageChecksSuspended = false;
  // Every page with a pin count above 0 (a handful: the pages of the
  // operations under way), so a commit's check of its session's pins does
  // not walk the whole cache.
  std::vector<TKRVPage*> FPinnedPages;

 private:
  std::unique_ptr<TKRVSpillFile> FSpill;
  uint64_t FDirtyClock = 0;
  // Buffers of pages the cache let go, kept for the next pages read (a
  // walk over more pages than the cache holds reads one for each it lets
  // go), at most kSpareBuffers between reads, each of FSpareBufferSize
  // bytes. ReadAhead lets go of as many pages as it reads first, so for a
  // moment the list holds a buffer for each of them.
  static constexpr size_t kSpareBuffers = 4;
  std::vector<uint8_t*> FSpareBuffers;
  int32_t FSpareBufferSize = 0;
  // ReadAhead's pages and their answers, kept between calls.
  std::vector<int32_t> FAheadNumbers;
  std::vector<TKRVPage*> FAheadPages;
  std::unique_ptr<bool[]> FAheadRead;
  size_t FAheadReadSize = 0;
  // Keeps the page's buffer while the list holds fewer than `limit` (at
  // least kSpareBuffers).
  void KeepSpareBuffer(TKRVPage* page, size_t limit = kSpareBuffers);
  // Frees the spare buffers past the first `keep` (all by default).
  void FreeSpareBuffers(size_t keep = 0);
  // A temporary file that failed once is not tried again: the pages stay in
  // memory instead.
  bool FSpillFailed = false;
  void JoinDirty(TSessionEntry& session, TKRVPage* page) {
    page->FCurrentList = &session.DirtyPages;
    page->FDropWhenPut = false;
    page->FDirtySince = ++FDirtyClock;
    session.DirtyPages.Add(page);
  }
  // Moves unpinned pages out (in the order SpillThreshold tells) when the
  // session is over the threshold. `stays` (the page being put back, which
  // its caller may still look at, as a page kept between changes) is never
  // one of them.
  void SpillIfOver(TSessionEntry& session, const TKRVPage* stays = nullptr);
  // The session's page brought back from the temporary file into its dirty
  // list; nullptr when it has none there.
  TKRVPage* LoadSpilled(TSessionEntry& session, int32_t pageNo);
  void ForgetSpilled(TSessionEntry& session);
  // Gives back the temporary file's slot of a moved-out page (one kept as
  // its header has none).
  void GiveSpilled(const TSpilledPage& spilled);
  // The session's copy of the page in the temporary file goes, its slot
  // given back; nothing when it has none there.
  void DropSpilled(TSessionEntry& session, int32_t pageNo);
  // Whether every byte after the page's header is zero.
  bool ZeroAfterHeader(const TKRVPage& page) const;
  uint64_t FContentStamp = 0;
  uint64_t FLayoutStamp = 0;
  const uint64_t FSerial;

  TSessionEntry* FindOtherSession(int32_t sessionId) const;
  TSessionEntry* FindOrAddOtherSession(int32_t sessionId);
  // GetPage of a page the session's dirty list does not hold: from the
  // shared cache (revalidated when asked) or read into it.
  TKRVPage* GetSharedPage(int32_t sessionId, int32_t pageNo, uint16_t pageType, bool revalidate);
  // PutPage of a page no longer pinned that is not in a dirty list.
  void PutUnpinnedPage(TKRVPage* page);
  void TrimCache() {
    if (FSharedCache.Count() > FCacheCapacity) EvictOverCapacity();
  }
  // Lets the least recently used unpinned pages go until the cache holds
  // `room` pages fewer than its capacity (or only pinned pages), keeping up
  // to `spares` of their buffers for the pages read next.
  void EvictOverCapacity(int32_t room = 0, size_t spares = kSpareBuffers);
  // The commit's removal of the session's first `count` removed pages from
  // its dirty list and from the shared cache (their page objects freed).
  void ForgetRemovedCopies(TSessionEntry& session, int32_t count);
};

// What a page or page copy kept between calls was taken under: the page
// manager (with its serial) and its layout stamp, and the session. While the
// mark taken now equals it, that session's pages keep the shape they had
// (see TKRVPageManager::LayoutStamp); single-user mode only.
struct TKRVLayoutMark {
  const TKRVPageManager* Pages = nullptr;
  uint64_t Serial = 0;
  uint64_t Layout = 0;
  int32_t SessionId = -1;

  static TKRVLayoutMark Now(const TKRVPageManager& pages, int32_t sessionId) {
    return TKRVLayoutMark{&pages, pages.Serial(), pages.LayoutStamp(), sessionId};
  }
  bool operator==(const TKRVLayoutMark&) const = default;
};

inline uint8_t* TKRVPage::GetData() const { return FBuffer + FPageManager->PageHeaderSize(); }
inline int32_t TKRVPage::GetDataSize() const { return FPageManager->PageDataSize(); }
inline int32_t TKRVPage::GetPageSize() const { return FPageManager->PageSize(); }
inline int32_t TKRVPage::GetHeaderSize() const { return FPageManager->PageHeaderSize(); }
inline void TKRVPage::SetDirty(bool value) {
  FDirty = value;
  if (value) FPageManager->PageWritten(this);
}

inline TKRVPage* TKRVPageManager::GetPage(int32_t sessionId, int32_t pageNo, uint16_t pageType, bool revalidate) {
  if (sessionId == -1) {
    CheckPageNoToRead(pageNo);
    KRVRaise(gStorageMessages, 20186);
  }
  TSessionEntry* session = FindOrAddSession(sessionId);
  TKRVPage* page = session->DirtyPages.Find(pageNo);
  if (!page && !session->Spilled.Empty()) page = LoadSpilled(*session, pageNo);
  if (!page) page = GetSharedPage(sessionId, pageNo, pageType, revalidate);
  if (page->FPinCount > 0 && page->FSessionId != sessionId) KRVRaise(gStorageMessages, 20090);
  page->FSessionId = sessionId;
  Pin(page);
  return page;
}

inline void TKRVPageManager::PutPage(TKRVPage* page) {
  Unpin(page);
  if (page->FPinCount > 0) return;
  page->FReadFromStorage = false;
  if (!page->FCached && page->FCurrentList) {  // in a session's dirty list
    page->FDirtySince = ++FDirtyClock;
    return;
  }
  PutUnpinnedPage(page);
}

template <typename TRemoved>
void TKRVSortedPageList::DeleteNumbers(const std::vector<int32_t>& numbers, TRemoved&& removed) {
  Settle();
  size_t kept = 0;
  size_t n = 0;
  for (size_t i = 0; i < static_cast<size_t>(FCount); ++i) {
    const int32_t key = FKeys[i];
    while (n < numbers.size() && numbers[n] < key) ++n;
    if (n < numbers.size() && numbers[n] == key) {
      removed(FEntries[i].Page);
      continue;
    }
    FKeys[kept] = key;
    FEntries[kept] = FEntries[i];
    ++kept;
  }
  if (kept < static_cast<size_t>(FCount)) DropTable();
  FKeys.resize(kept);
  FEntries.resize(kept);
  FCount = static_cast<int32_t>(kept);
  FSortedCount = FCount;
}

// Returns a page with PutPage when it goes out of scope, on every path.
class TKRVPageRef {
 public:
  TKRVPageRef() = default;
  explicit TKRVPageRef(TKRVPage* page) : FPage(page) {}
  TKRVPageRef(const TKRVPageRef&) = delete;
  TKRVPageRef& operator=(const TKRVPageRef&) = delete;
  TKRVPageRef(TKRVPageRef&& o) noexcept : FPage(o.FPage) { o.FPage = nullptr; }
  TKRVPageRef& operator=(TKRVPageRef&& o) noexcept {
    if (this != &o) {
      Reset();
      FPage = o.FPage;
      o.FPage = nullptr;
    }
    return *this;
  }
  // Internal list errors of PutPage cannot leave a destructor; Reset()
  // reports them.
  ~TKRVPageRef() {
    try {
      Reset();
    } catch (...) {
    }
  }

  static TKRVPageRef Get(TKRVPageManager& manager, int32_t sessionId, int32_t pageNo, uint16_t pageType,
                         bool revalidate) {
    return TKRVPageRef(manager.GetPage(sessionId, pageNo, pageType, revalidate));
  }
  static TKRVPageRef Add(TKRVPageManager& manager, int32_t sessionId, uint16_t pageType) {
    return TKRVPageRef(manager.AddPage(sessionId, pageType));
  }

  TKRVPage* operator->() const { return FPage; }
  TKRVPage* Page() const { return FPage; }
  explicit operator bool() const { return FPage != nullptr; }
  // Returns the page now (PutPage).
  void Reset() {
    if (!FPage) return;
    TKRVPage* p = FPage;
    FPage = nullptr;
    p->PageManager()->PutPage(p);
  }

 private:
  TKRVPage* FPage = nullptr;
};
