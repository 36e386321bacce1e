// The two small B-trees a disk table keeps about its own data pages: the
// record page index (every record page with the number of records on it)
// and the BLOB page index (every shared BLOB page with the bytes its
// entries use). A tree holds one leaf entry {int32 page number, uint16
// value} per page that holds data, in page-number order; a page whose value
// drops to 0 leaves the tree.
//
// The trees use the B-tree pages and algorithms of the record indexes with
// the page-number key builder. Every change goes through the session's
// page lists, so it is written or dropped with the session's transaction.
// No lock of its own: the record and BLOB managers call it under the
// table's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/KRVBTreeKeys.h"
#include "engine/storage/KRVPage.h"

class TKRVBTreePage;
class TKRVKeyPath;
class TKRVPageManager;

class TKRVBTreePageIndex {
 public:
  // `pageManager` (the table's) is not owned. No tree until CreateIndex or
  // SetRootPageNo.
  explicit TKRVBTreePageIndex(TKRVPageManager* pageManager);
  virtual ~TKRVBTreePageIndex();
  TKRVBTreePageIndex(const TKRVBTreePageIndex&) = delete;
  TKRVBTreePageIndex& operator=(const TKRVBTreePageIndex&) = delete;

  // Whether `amount` more fits on a page whose entry holds `currentValue`.
  virtual bool CanAddToPage(uint16_t currentValue, int32_t amount) = 0;
  // The value below which `amount` more fits on a page: CanAddToPage
  // (value, amount) exactly when value < RoomBelow(amount).
  virtual int64_t RoomBelow(int32_t amount) = 0;

  // A new empty tree (a leaf root page added in the session).
  void CreateIndex(int32_t sessionId);
  // Frees every page of the tree; RootPageNo -1.
  void DropIndex(int32_t sessionId);
  // Frees every page but the root, which becomes an empty leaf root.
  void EmptyIndex(int32_t sessionId);
  void SetRootPageNo(int32_t pageNo) { RootPageNo = pageNo; }

  // ---- positions ----
  // The path is cleared first. Without a tree: 20115 / 20116.
  bool First(int32_t sessionId, TKRVKeyPath& path);
  bool Last(int32_t sessionId, TKRVKeyPath& path);
  // One leaf entry on; false at the end (the path is then unchanged).
  // Empty path: 20099 / 20101; a leaf link missing: 20100 / 20102.
  bool Next(int32_t sessionId, TKRVKeyPath& path);
  bool Prior(int32_t sessionId, TKRVKeyPath& path);
  // The path of `pageNo`'s entry. Without a tree: 20117.
  bool FindPage(int32_t sessionId, int32_t pageNo, TKRVKeyPath& path);
  // The entry the path ends on. Empty path: 20107 / 20108 / 20103.
  uint16_t GetValueAtPath(int32_t sessionId, const TKRVKeyPath& path);
  void SetValueAtPath(int32_t sessionId, const TKRVKeyPath& path, uint16_t value);
  int32_t GetPageNoAtPath(int32_t sessionId, const TKRVKeyPath& path);

  // ---- counts ----
  // A page with room for `amount`, looking at the last leaf (newest pages)
  // and then the first leaf only. False when neither has one (the caller
  // adds a page).
  bool FindPageWithRoom(int32_t sessionId, int32_t amount, int32_t& pageNo);
  // Adds `amount` to the page's value, or enters the page with `amount`.
  // Without a tree: 20118; no room (or a value outside 1..65535): 20106.
  void AddToPage(int32_t sessionId, int32_t amount, int32_t pageNo);
  // `newValue` >= 0 sets the page's value, a negative one lowers it by
  // `amount`; at 0 the page leaves the tree. Without a tree: 20110; page not
  // in the tree: 20111; lowering a value that is 0, or below 0: 20112.
  void RemoveFromPage(int32_t sessionId, int32_t amount, int32_t newValue, int32_t pageNo);

  int32_t RootPageNo = -1;
  std::unique_ptr<TKRVPageKeyRef> KeyRef;
  TKRVPageManager* PageManager;  // not owned

 protected:
  // A page object over the root (released by the caller).
  TKRVBTreePage* LoadRoot(int32_t sessionId);
  TKRVBTreePage* LoadIndexPage(int32_t sessionId, int32_t pageNo);
  // The leaf holding `pageNo`'s entry, loaded (released by the caller), and
  // the entry's number, found by one walk down the separators; nullptr when
  // the walk finds no entry (or a tree no sound one looks like).
  TKRVBTreePage* LoadLeafOf(int32_t sessionId, int32_t pageNo, int32_t& entryNo);

 private:
  // Steps the path one leaf entry on (forward) or back.
  bool Step(int32_t sessionId, TKRVKeyPath& path, bool forward);
  // Examines up to `count` entries from the path's one, stepping forward or
  // back; true with the first that has room.
  bool ExamineLeaf(int32_t sessionId, TKRVKeyPath& path, int32_t amount, int32_t count, bool forward,
                   int32_t& pageNo);
  // Adds `amount` to the value of the entry at `entryNo` of the loaded leaf
  // `leaf` (20106 when it has no room for it).
  void AddToEntry(TKRVBTreePage& leaf, int32_t entryNo, int32_t amount);

  // Where FindPageWithRoom found its page, for the AddToPage that follows it
  // (an insert finds a page with room, then counts its record there): the
  // leaf is looked at again and used only when its entry there still names
  // the page. Any other change of the tree forgets it.
  struct TFoundEntry {
    int32_t SessionId = -1;
    int32_t RootPageNo = -1;
    int32_t PageNo = -1;
    int32_t LeafPageNo = -1;
    int32_t EntryNo = -1;
  };
  TFoundEntry FFound;
  void ForgetFound() { FFound = TFoundEntry{}; }

  // The leaf the last RemoveFromPage found its page's entry on by the walk
  // down, for the next one: rows go in page order, so their pages mostly
  // share a leaf. Trusted only in single-user mode, for the same session
  // and tree, while the page manager's layout stamp says no page of the
  // tree can have come or gone (no split, merge or rollback); even then the
  // leaf must hold the page's entry, else the walk finds it.
  struct TRemoveLeaf {
    TKRVLayoutMark Mark;
    int32_t RootPageNo = -1;
    int32_t LeafPageNo = -1;
    // The entry the last remove changed on the leaf: the next page's entry
    // is mostly that one or the one after it, looked at before the search
    // (each taken only when its key is the page sought).
    int32_t EntryNo = -1;
    // The kept leaf's page object once a remove changed it and it lies in
    // the session's change list: while the mark stands it is the object
    // the page manager would hand the session (nullptr: fetch it).
    TKRVPage* Page = nullptr;
  };
  TRemoveLeaf FRemoveLeaf;
  // Whether the kept leaf can be trusted: same layout mark and root,
  // single-user.
  bool KeptLeafStands(int32_t sessionId) const;
  // `pageNo`'s entry number on the kept leaf `leaf`, kept for the next
  // remove; -1 when it is no leaf or does not hold the entry.
  int32_t KeptLeafEntryOf(const TKRVBTreePage& leaf, int32_t pageNo);
  void KeepRemoveLeaf(int32_t sessionId, int32_t leafPageNo);
};

// Record pages: value = records on the page.
class TKRVBTreeRecordPageIndex : public TKRVBTreePageIndex {
 public:
  using TKRVBTreePageIndex::TKRVBTreePageIndex;

  // CurrentValue < RecordsPerPage; the amount is not looked at.
  bool CanAddToPage(uint16_t currentValue, int32_t amount) override;
  int64_t RoomBelow(int32_t amount) override;

  bool FindPageWithFreeSlot(int32_t sessionId, int32_t& pageNo);
  void AddRecordsToPage(int32_t sessionId, int32_t pageNo, int32_t count);
  // `newCount` >= 0 sets the page's count; a negative one lowers it by one.
  void RemoveRecordFromPage(int32_t sessionId, int32_t pageNo, int32_t newCount);
  // False when the table has no record page.
  bool GetFirstPage(int32_t sessionId, int32_t& pageNo);
  bool GetLastPage(int32_t sessionId, int32_t& pageNo);
  // False at the end; `pageNo` not in the tree: 20104 / 20105.
  bool GetNextPage(int32_t sessionId, int32_t pageNo, int32_t& otherPageNo);
  bool GetPriorPage(int32_t sessionId, int32_t pageNo, int32_t& otherPageNo);
  // The same from `path`, which FindPage gave for `pageNo`: the path moves
  // to the page found (unchanged at the end).
  bool StepToPage(int32_t sessionId, TKRVKeyPath& path, int32_t pageNo, bool forward, int32_t& otherPageNo);
  // The page and slot of 0-based record `index` in page-number order; past
  // the last record: 20113.
  void RecNoToPage(int32_t sessionId, int32_t& pageNo, int64_t index, int32_t& indexInPage);
  // Records on all pages before `pageNo` plus `indexInPage` (0-based); page
  // not in the tree: 20114.
  void PageToRecNo(int32_t sessionId, int32_t pageNo, int32_t indexInPage, int64_t& recNo);
  // 20292 when the counts in the tree do not add up to `expected`.
  void CheckRecordCount(int32_t sessionId, int32_t expected);

  int32_t RecordsPerPage = 0;
};

// Shared BLOB pages: value = bytes used on the page.
class TKRVBTreeBlobPageIndex : public TKRVBTreePageIndex {
 public:
  using TKRVBTreePageIndex::TKRVBTreePageIndex;

  // CurrentValue + Amount < page data size (page size - 40) - 2.
  bool CanAddToPage(uint16_t currentValue, int32_t amount) override;
  int64_t RoomBelow(int32_t amount) override;

  bool FindPageWithFreeSpace(int32_t sessionId, int32_t size, int32_t& pageNo);
  void AddUsedSpace(int32_t sessionId, int32_t bytes, int32_t pageNo);
  void RemoveUsedSpace(int32_t sessionId, int32_t bytes, int32_t pageNo);
  // The page's value; -1 when the page is not in the tree.
  int32_t GetUsedSpace(int32_t sessionId, int32_t pageNo);
};

// Whether RemoveFromPage starts at the leaf the last one kept (true, the
// default) instead of walking down from the root every time. Both change
// the same entry; the flag is for comparing the two.
extern bool gKRVKeepRemoveLeaf;

// Whether RemoveFromPage changes the kept leaf through its page object in
// the session's change list (true, the default) instead of fetching the
// page from the page manager each time. Both change the same bytes of the
// same page; the flag is for comparing the two.
extern bool gKRVRemoveLeafInPlace;
