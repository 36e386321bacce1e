// The B-tree algorithms: searching, inserting with page splits, deleting
// with page merges, walking to the ends, positioning by a condition,
// freeing a tree and checking its integrity. A page object hands every tree
// operation to its leaf or its node controller by the page's IsLeaf byte; a
// node controller loads its children through the page object, so an
// operation on the root page runs down the tree.
//
// Keys are stored keys of the tree; a value (and a record id) is the leaf
// value bytes of the tree's key builder (ValueSize bytes: a record id in a
// record index, a uint16 in a page-number tree). Equal keys are kept in
// value order. A path gets one level per page an operation passes.
//
// Every page loaded is released, and every temporary buffer freed, on every
// path; changes already made stay in the session's dirty pages. No lock of
// its own: callers serialise the work on one tree.
#pragma once

#include <cstdint>

#include "engine/storage/KRVBTreeKeys.h"

class TKRVBTreePage;
class TKRVKeyPath;

// Search conditions.
enum : int32_t {
  kKRVSearchNone = 0,
  kKRVSearchEqual = 1,
  kKRVSearchLess = 2,
  kKRVSearchGreater = 3,
  kKRVSearchLessOrEqual = 4,
  kKRVSearchGreaterOrEqual = 5,
};

// Outcomes of BinarySearch.
enum : int32_t { kKRVSearchFound = 1, kKRVSearchNotFound = 2, kKRVSearchEmpty = 5 };
// Modes of BinarySearch: walk to the first or the last equal entry, or
// keep the one found.
enum : int32_t { kKRVSearchFirstEqual = 0, kKRVSearchLastEqual = 1, kKRVSearchAnyEqual = 2 };
// Whether PlaceSearch runs its own loop over the keys' search steps (true)
// or hands every search to BinarySearch (false, for comparison).
extern bool gKRVPlainPlaceSearch;

class TKRVBTreePageController {
 public:
  explicit TKRVBTreePageController(TKRVBTreePage* page) : Page(page) {}
  TKRVBTreePageController(const TKRVBTreePageController&) = delete;
  TKRVBTreePageController& operator=(const TKRVBTreePageController&) = delete;
  virtual ~TKRVBTreePageController() = default;

  // -1, 0 or 1: `recordId` against entry `index` (its value on a leaf, the
  // first leaf entry below it on a node).
  virtual int CompareEntryRecordId(bool fetchFull, int32_t sessionId, const uint8_t* key, const uint8_t* recordId,
                                   int32_t index) = 0;
  virtual void InsertKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* value) = 0;
  // True when an entry was removed.
  virtual bool DeleteKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* recordId) = 0;
  virtual void FreePages(int32_t sessionId, bool keepRoot) = 0;
  // Raises 20028-20034 or 20194 on the first fault found.
  virtual void CheckIntegrity(int32_t sessionId, TKRVKeyPath& path) = 0;
  // With a nullptr key the leaves are scanned for `recordId`; with a
  // nullptr record id the first entry with an equal key matches.
  virtual bool FindKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* recordId) = 0;
  virtual bool First(int32_t sessionId, TKRVKeyPath& path) = 0;
  virtual bool Last(int32_t sessionId, TKRVKeyPath& path) = 0;
  // `foundValue` (or nullptr): takes the value of the leaf entry found,
  // read while the leaf is at hand.
  virtual bool Search(int32_t sessionId, bool firstMatch, TKRVKeyPath& path, int32_t condition, const uint8_t* key,
                      uint8_t* foundValue) = 0;
  // The key (and value) of the subtree's first or last leaf entry; all zero
  // on an empty leaf.
  virtual void GetFirstKey(int32_t sessionId, uint8_t* key) = 0;
  virtual void GetLastKey(int32_t sessionId, uint8_t* key) = 0;
  virtual void GetFirstEntry(int32_t sessionId, uint8_t* key, uint8_t* value) = 0;
  virtual void GetLastEntry(int32_t sessionId, uint8_t* key, uint8_t* value) = 0;

  // ---- helpers of both kinds ----
  uint8_t* EntryKey(int32_t index) const;
  uint8_t* EntryValue(int32_t index) const;
  int CompareWithEntry(bool fetchFull, int32_t sessionId, const uint8_t* key, int32_t index) const;
  int CompareRecordIdWithEntry(const uint8_t* recordId, int32_t index) const;
  // Entries from..EntryCount-1; see the outcomes and modes above. Not found:
  // the insertion point.
  uint16_t BinarySearch(bool fetchFull, int32_t sessionId, const uint8_t* key, const uint8_t* recordId, int32_t from,
                        int32_t& outcome, int32_t mode);
  // BinarySearch in mode 2 (any equal entry), as the descent of an insert
  // or a removal and the exact-entry search ask it: where the keys have
  // search steps, one loop over them that takes the same middle entries
  // and makes the same comparisons, without the modes' frame; BinarySearch
  // itself otherwise.
  uint16_t PlaceSearch(bool fetchFull, int32_t sessionId, const uint8_t* key, const uint8_t* recordId, int32_t from,
                       int32_t& outcome);
  // PlaceSearch's loop with the keys' place search `place`, over this
  // page's entries as `search` lays them out (its record id set on a leaf
  // only, its range from..EntryCount-1), for a caller that read the layout
  // once; the comparisons `place` leaves open are made as BinarySearch
  // makes them. `recordId` is the search's record id on either kind.
  uint16_t PlaceSearchIn(TKRVDirectKeyPlace place, TKRVKeyPlaceSearch& search, bool fetchFull, int32_t sessionId,
                         const uint8_t* recordId, int32_t& outcome);
  bool FindExactEntry(int32_t sessionId, const uint8_t* key, int32_t& index, const uint8_t* recordId);
  // The run of this page's entries that the key cannot be placed against by
  // order alone: entries low..high-1, all equal to the key when `runEqual`,
  // else to be compared one by one (partial lengths); entries before it lie
  // below the key, entries after it above.
  void KeyRun(int32_t sessionId, const uint8_t* key, int32_t& low, int32_t& high, bool& runEqual);
  // KeyRun in two steps: the run's start (and its end when it is empty,
  // else -1 in `high`), then its end.
  int32_t RunStart(int32_t sessionId, const uint8_t* key, bool runEqual, int32_t& high);
  int32_t RunEnd(int32_t sessionId, const uint8_t* key, bool runEqual);
  bool FindFirst(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, int32_t condition);
  bool FindLast(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, int32_t condition);
  void Split(int32_t sessionId, TKRVKeyPath& path);
  void SplitRoot(int32_t sessionId, TKRVKeyPath& path);
  void SplitNonRoot(int32_t sessionId, TKRVKeyPath& path);
  bool Rebalance(int32_t sessionId, TKRVKeyPath& path);
  bool TryMerge(int32_t sessionId, int32_t siblingPageNo, TKRVKeyPath& path);
  void MergeIntoPrior(int32_t sessionId, TKRVBTreePage& prior, TKRVKeyPath& path);
  void MergeIntoNext(int32_t sessionId, TKRVBTreePage& next, TKRVKeyPath& path);

  TKRVBTreePage* Page;  // not owned
};

class TKRVBTreeLeafController : public TKRVBTreePageController {
 public:
  using TKRVBTreePageController::TKRVBTreePageController;

  int CompareEntryRecordId(bool fetchFull, int32_t sessionId, const uint8_t* key, const uint8_t* recordId,
                           int32_t index) override;
  void InsertKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* value) override;
  bool DeleteKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* recordId) override;
  void FreePages(int32_t sessionId, bool keepRoot) override;
  void CheckIntegrity(int32_t sessionId, TKRVKeyPath& path) override;
  bool FindKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* recordId) override;
  bool First(int32_t sessionId, TKRVKeyPath& path) override;
  bool Last(int32_t sessionId, TKRVKeyPath& path) override;
  bool Search(int32_t sessionId, bool firstMatch, TKRVKeyPath& path, int32_t condition, const uint8_t* key,
              uint8_t* foundValue) override;
  void GetFirstKey(int32_t sessionId, uint8_t* key) override;
  void GetLastKey(int32_t sessionId, uint8_t* key) override;
  void GetFirstEntry(int32_t sessionId, uint8_t* key, uint8_t* value) override;
  void GetLastEntry(int32_t sessionId, uint8_t* key, uint8_t* value) override;

  // Whether the leaf holds an entry whose key equals `key`, found as a
  // search for an equal key finds it (whole keys only).
  bool HoldsEqualKey(int32_t sessionId, const uint8_t* key);
  // Puts the entry in its place on this leaf when the leaf has room for it
  // and the place shows the leaf is the one the tree's insert reaches: an
  // entry between two of its own, or past either end of the whole tree.
  // False, with nothing changed, otherwise.
  bool InsertInPlace(int32_t sessionId, const uint8_t* key, const uint8_t* value);

 private:
  void CopyEntry(int32_t index, uint8_t* key, uint8_t* value) const;
};

class TKRVBTreeNodeController : public TKRVBTreePageController {
 public:
  using TKRVBTreePageController::TKRVBTreePageController;

  int CompareEntryRecordId(bool fetchFull, int32_t sessionId, const uint8_t* key, const uint8_t* recordId,
                           int32_t index) override;
  void InsertKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* value) override;
  bool DeleteKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* recordId) override;
  void FreePages(int32_t sessionId, bool keepRoot) override;
  void CheckIntegrity(int32_t sessionId, TKRVKeyPath& path) override;
  bool FindKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* recordId) override;
  bool First(int32_t sessionId, TKRVKeyPath& path) override;
  bool Last(int32_t sessionId, TKRVKeyPath& path) override;
  bool Search(int32_t sessionId, bool firstMatch, TKRVKeyPath& path, int32_t condition, const uint8_t* key,
              uint8_t* foundValue) override;
  void GetFirstKey(int32_t sessionId, uint8_t* key) override;
  void GetLastKey(int32_t sessionId, uint8_t* key) override;
  void GetFirstEntry(int32_t sessionId, uint8_t* key, uint8_t* value) override;
  void GetLastEntry(int32_t sessionId, uint8_t* key, uint8_t* value) override;

  // `key` nullptr: an all-zero key. Placed after the entry the path went
  // through on this level; the node is split when it overflows.
  void InsertSeparator(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, int32_t childPageNo);
  // Removes the child of the path's entry on this level after it merged
  // into its prior (or next) sibling, keeping the separators above right.
  void RemoveChild(int32_t sessionId, TKRVKeyPath& path, bool mergedIntoPrior);
  void ShrinkRoot(int32_t sessionId);
  // The entry whose child an insert or a removal of `key` with `value`
  // walks into: the last separator at or below the key (and value).
  int32_t ChildFor(int32_t sessionId, const uint8_t* key, const uint8_t* value);
  void ChildRange(int32_t sessionId, const uint8_t* key, int32_t condition, int32_t& low, int32_t& high);
  bool SearchChildren(int32_t sessionId, bool firstMatch, TKRVKeyPath& path, int32_t condition, const uint8_t* key,
                      int32_t start, int32_t stop, uint8_t* foundValue);
  bool FindInChildren(int32_t sessionId, int32_t start, TKRVKeyPath& path, const uint8_t* recordId,
                      const uint8_t* key, int32_t stop);
  // The leaf below this node where the insert of `key` goes, when the key
  // lies strictly between two separators on every level (else false: the
  // place depends on the record id, or the key may stand in two children):
  // then it is the one child a search for an equal key visits on each level
  // and the one the insert of any value under that key passes through.
  // `found`: the leaf holds an entry with that key.
  bool FindInsertLeaf(int32_t sessionId, const uint8_t* key, int32_t depth, int32_t& leafPageNo, bool& found);

 private:
  int32_t ChildPageNo(int32_t index) const;
  // The child of entry `index`; 20026 for an empty node.
  TKRVBTreePage* LoadChild(int32_t sessionId, int32_t index) const;
};
