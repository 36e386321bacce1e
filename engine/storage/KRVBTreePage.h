// One page of a B-tree (record index or page-number tree) seen through its
// layout. Behind the page header the page data holds an 18-byte B-tree
// header, ReservedSize spare bytes, then EntryCount fixed-size entries in
// key order (docs/file-format.md, "B-tree pages"):
//   0 IsRoot u8, 1 IsLeaf u8, 2 PriorPageNo i32, 6 NextPageNo i32,
//   10 RootMark u8, 11 HasRecordIdTail u8, 12 EntryKeySize u16,
//   14 EntryCount u16, 16 ReservedSize u16
// An entry is its key (EntryKeySize bytes), then the value (the key
// builder's ValueSize on a leaf, an int32 child page number on a node), then
// 6 bytes more when HasRecordIdTail is set. Writers always set
// HasRecordIdTail and ReservedSize to 0; readers honour both.
//
// A page object borrows one pinned page of the page manager: NewPage and
// LoadPage make one, ReleasePage returns the page and frees the object. A
// change to the page sets its dirty flag first. Entry positions passed to
// the entry operations must lie within the entries (or one past the last,
// for an insert); the tree algorithms guarantee it. No lock of its own: the
// database lock is held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVBTreeControllers.h"
#include "engine/storage/KRVBTreeKeys.h"
#include "engine/storage/KRVPage.h"

class TKRVKeyPath;

class TKRVBTreePage : public TKRVPageController {
 public:
  // Neither `pageManager` nor `keyRef` is owned; `page` is borrowed.
  TKRVBTreePage(TKRVPageManager* pageManager, TKRVBTreeKeyRef* keyRef, TKRVPage* page = nullptr);
  ~TKRVBTreePage();
  TKRVBTreePage(const TKRVBTreePage&) = delete;
  TKRVBTreePage& operator=(const TKRVBTreePage&) = delete;
  // Every step of every tree walk makes one page object and frees it: each
  // thread keeps a small stock of freed objects for the next ones.
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size) noexcept;

  // ---- header ----
  // The getters sit on every step of every search: inline.
  uint8_t GetIsRoot() const { return Header()[KRVBTreeHeader::kIsRoot]; }
  void SetIsRoot(uint8_t value);
  uint8_t GetIsLeaf() const { return Header()[KRVBTreeHeader::kIsLeaf]; }
  void SetIsLeaf(uint8_t value);
  int32_t GetPriorPageNo() const { return KRVGetI32LE(Header() + KRVBTreeHeader::kPriorPageNo); }
  void SetPriorPageNo(int32_t value);
  int32_t GetNextPageNo() const { return KRVGetI32LE(Header() + KRVBTreeHeader::kNextPageNo); }
  void SetNextPageNo(int32_t value);
  void SetRootMark(uint8_t value);
  uint8_t GetHasRecordIdTail() const { return Header()[KRVBTreeHeader::kHasRecordIdTail]; }
  void SetHasRecordIdTail(uint8_t value);
  uint16_t GetEntryKeySize() const { return KRVGetU16LE(Header() + KRVBTreeHeader::kEntryKeySize); }
  void SetEntryKeySize(uint16_t value);
  uint16_t GetEntryCount() const { return KRVGetU16LE(Header() + KRVBTreeHeader::kEntryCount); }
  void SetEntryCount(uint16_t value);
  uint16_t GetReservedSize() const { return KRVGetU16LE(Header() + KRVBTreeHeader::kReservedSize); }
  void SetReservedSize(uint16_t value);
  // Key + value (+ tail) bytes; the key builder's ValueSize on a leaf, 4 on
  // a node; 18 + ReservedSize.
  int32_t GetEntrySize() const {
    return GetEntryKeySize() + GetValueSize() + (GetHasRecordIdTail() ? kKRVBTreeRecordIdTailSize : 0);
  }
  int32_t GetValueSize() const { return GetIsLeaf() ? KeyRef->ValueSize : kKRVBTreeChildValueSize; }
  int32_t GetHeaderSize() const { return KRVBTreeHeader::kSize + GetReservedSize(); }

  // ---- entries ----
  uint8_t* EntryAddress(int32_t index) const {
    return Header() + GetHeaderSize() + static_cast<int64_t>(index) * GetEntrySize();
  }
  uint8_t* ValueAddress(int32_t index) const { return EntryAddress(index) + GetEntryKeySize(); }
  void SetEntryKey(int32_t index, const uint8_t* key);
  void SetEntryValue(int32_t index, const uint8_t* value);
  // Source's header (with its reserved bytes) over this one, then `count`
  // entries of `source` from `first` as this page's entries; EntryCount =
  // count.
  void CopyEntriesFrom(const TKRVBTreePage& source, int32_t first, int32_t count);
  // Behind the last entry / in front of the first; EntryCount + count. The
  // buffer grows when the entries would not fit in it.
  void AppendEntriesFrom(const TKRVBTreePage& source, int32_t first, int32_t count);
  void PrependEntriesFrom(const TKRVBTreePage& source, int32_t first, int32_t count);
  // Places an entry at `index`, moving the later ones right; a nullptr key
  // leaves the key all zero. A page without room has its buffer grown
  // first, so it may end overfull (split by the caller).
  void InsertEntryAt(const uint8_t* key, const uint8_t* value, int32_t index);
  // 20025 "Index error: page is empty" on a page without entries.
  void RemoveEntryAt(int32_t index);

  // ---- capacity (entry size E, header H, data size D, n entries) ----
  bool HasRoomForOneMore() const;               // (n + 1) * E + H <= D
  bool IsOverfull() const;                      // n * E + H > D
  bool IsUnderfull() const;                     // n * E < (D - H) div 2
  bool CanMergeWith(const TKRVBTreePage& sibling) const;  // (n + n') * E + H < D'
  // Makes the buffer hold one entry more than a page (page size + E), or
  // all the entries and one more when the page is already overfull. The
  // content is kept; the data size of the tests stays page size - header.
  void GrowBuffer();
  // A page split or emptied back under a page gives a grown buffer back
  // (TKRVPage::FitBuffer).
  void FitBuffer() { FPage->FitBuffer(); }

  // ---- life ----
  // Every header field 0, PriorPageNo and NextPageNo -1.
  void Init();
  // Init, then a leaf root page for the tree's stored keys.
  void InitRoot();
  // A page object over a new page of `sessionId` (AddPage, kind 12),
  // initialised; over an existing page (GetPage, kind 12, revalidated). A
  // loaded page whose header does not fit its buffer (entries past it, or a
  // key size other than the tree's on a page with entries) is put back and
  // 20026 "Invalid index page. Page No: %d" raised. The caller releases the
  // object with ReleasePage.
  TKRVBTreePage* NewPage(int32_t sessionId) const;
  TKRVBTreePage* LoadPage(int32_t sessionId, int32_t pageNo) const;
  // PutPage, then frees the object; `page` becomes nullptr. Nothing for
  // nullptr.
  static void ReleasePage(TKRVBTreePage*& page);
  // LoadPage into this object, which holds no page, for an object on the
  // caller's stack (no allocation): the page and the same checks and
  // errors. PutBack returns it (PutPage); nothing when none is held.
  void Borrow(int32_t sessionId, int32_t pageNo);
  void PutBack();
  // The page number goes back to the free pool when the session's changes
  // are applied.
  void FreePage(int32_t sessionId, int32_t pageNo) const;

  // ---- tree operations, done by the leaf or the node controller ----
  void InsertKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* value);
  bool DeleteKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* recordId);
  bool FindKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* recordId);
  bool First(int32_t sessionId, TKRVKeyPath& path);
  bool Last(int32_t sessionId, TKRVKeyPath& path);
  // False at once on a page without entries. `foundValue`: see the
  // controllers' Search.
  bool Search(int32_t sessionId, bool firstMatch, TKRVKeyPath& path, int32_t condition, const uint8_t* key,
              uint8_t* foundValue = nullptr);
  void FreePages(int32_t sessionId, bool keepRoot);
  void CheckIntegrity(int32_t sessionId, TKRVKeyPath& path);
  void GetFirstKey(int32_t sessionId, uint8_t* key);
  void GetLastKey(int32_t sessionId, uint8_t* key);
  void GetFirstEntry(int32_t sessionId, uint8_t* key, uint8_t* value);
  void GetLastEntry(int32_t sessionId, uint8_t* key, uint8_t* value);
  // The leaf where an insert of `key` (whole keys) goes, walked from this
  // page as a search for an equal key walks, and whether that leaf holds
  // the key; false where the walk cannot tell (see the node controller's
  // FindInsertLeaf). Node and leaf halves of the walk below.
  bool FindInsertLeaf(int32_t sessionId, const uint8_t* key, int32_t& leafPageNo, bool& found);
  bool NodeFindInsertLeaf(int32_t sessionId, const uint8_t* key, int32_t depth, int32_t& leafPageNo, bool& found) {
    return NodeController.FindInsertLeaf(sessionId, key, depth, leafPageNo, found);
  }
  // A node page: the entry whose child an insert or a removal of `key`
  // with `value` walks into, as InsertKey and DeleteKey walk.
  int32_t NodeChildFor(int32_t sessionId, const uint8_t* key, const uint8_t* value) {
    return NodeController.ChildFor(sessionId, key, value);
  }
  bool LeafHoldsEqualKey(int32_t sessionId, const uint8_t* key) { return LeafController.HoldsEqualKey(sessionId, key); }
  // A leaf page: the entry put in its place when the leaf's own entries
  // show it is the right leaf and it has room (the leaf controller's
  // InsertInPlace); false, with nothing changed, otherwise.
  bool InsertIntoLeaf(int32_t sessionId, const uint8_t* key, const uint8_t* value);
  // Node pages only: 20020 / 20024 "Internal index error" on a leaf.
  void InsertSeparator(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, int32_t childPageNo);
  void RemoveChild(int32_t sessionId, TKRVKeyPath& path, bool mergedIntoPrior);

  TKRVBTreeKeyRef* KeyRef;       // not owned
  TKRVPageManager* PageManager;  // not owned

 private:
  TKRVBTreePageController* Controller() {
    if (GetIsLeaf() == 1) return &LeafController;
    return &NodeController;
  }

  // Part of the page object, so that loading a page allocates one object.
  TKRVBTreeLeafController LeafController;
  TKRVBTreeNodeController NodeController;

  uint8_t* Header() const { return GetData(); }
  // 20026 for a page just got whose header does not fit its buffer.
  void CheckLoaded(int32_t pageNo) const;
  // Bytes of page data the buffer holds.
  int64_t BufferDataCapacity() const;
  // Grows the buffer, keeping the content, so that the data holds `bytes`.
  void EnsureDataCapacity(int64_t bytes);
  void Touch() { SetDirty(true); }
};

// Whether TKRVBTreeStackPage loads into its own page object (true) or
// through LoadPage into one allocated (false, for comparison).
extern bool gKRVBTreeLoadsOnStack;

// A B-tree page loaded for one scope into a page object of the scope's
// own (Borrow), put back on every path.
class TKRVBTreeStackPage {
 public:
  TKRVBTreeStackPage(TKRVPageManager* pageManager, TKRVBTreeKeyRef* keyRef, int32_t sessionId, int32_t pageNo)
      : FOwn(pageManager, keyRef) {
    if (gKRVBTreeLoadsOnStack) {
      FOwn.Borrow(sessionId, pageNo);
      FPage = &FOwn;
    } else {
      FPage = FOwn.LoadPage(sessionId, pageNo);
    }
  }
  TKRVBTreeStackPage(const TKRVBTreeStackPage&) = delete;
  TKRVBTreeStackPage& operator=(const TKRVBTreeStackPage&) = delete;
  ~TKRVBTreeStackPage() {
    if (FPage == &FOwn)
      FOwn.PutBack();
    else
      TKRVBTreePage::ReleasePage(FPage);
  }
  TKRVBTreePage* operator->() const { return FPage; }
  TKRVBTreePage& operator*() const { return *FPage; }

 private:
  TKRVBTreePage FOwn;
  TKRVBTreePage* FPage = nullptr;
};

// A loaded or new B-tree page object for one scope, released (and its page
// given back to the page manager) on every path.
class TKRVBTreePageHold {
 public:
  explicit TKRVBTreePageHold(TKRVBTreePage* page) : FPage(page) {}
  TKRVBTreePageHold(const TKRVBTreePageHold&) = delete;
  TKRVBTreePageHold& operator=(const TKRVBTreePageHold&) = delete;
  ~TKRVBTreePageHold() { TKRVBTreePage::ReleasePage(FPage); }
  TKRVBTreePage* operator->() const { return FPage; }
  TKRVBTreePage& operator*() const { return *FPage; }
  TKRVBTreePage* Get() const { return FPage; }
  // Releases the page held and holds `page` instead.
  void Reset(TKRVBTreePage* page) {
    TKRVBTreePage* old = FPage;
    FPage = page;
    TKRVBTreePage::ReleasePage(old);
  }
  // The page goes to the caller, who releases it.
  TKRVBTreePage* Release() {
    TKRVBTreePage* page = FPage;
    FPage = nullptr;
    return page;
  }

 private:
  TKRVBTreePage* FPage;
};
