// Record and BLOB page indexes over small pages, checked against a map.
#include "engine/storage/KRVPageNumberBTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "KRVBTreeFaultPages.h"
#include "KRVStorageFakes.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVKeyPath.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVBTreePage.h"

using krvtest::RaisedCode;

namespace {

// 128-byte pages hold 11 leaf entries, so a few dozen pages make a tree of
// several leaves.
struct RecordTree {
  explicit RecordTree(uint16_t pageSize = 128, int32_t perPage = 5) : Pages(pageSize), Index(&Pages) {
    Index.RecordsPerPage = perPage;
    Index.CreateIndex(0);
  }
  ~RecordTree() { Pages.CancelChanges(0); }

  // Every page with its count as `session` sees them, walking forward; the
  // backward walk must agree.
  std::map<int32_t, uint16_t> Walk(int32_t session = 0) {
    std::map<int32_t, uint16_t> result;
    std::vector<int32_t> forward, backward;
    int32_t pageNo = 0;
    for (bool more = Index.GetFirstPage(session, pageNo); more; more = Index.GetNextPage(session, pageNo, pageNo)) {
      forward.push_back(pageNo);
      TKRVKeyPath path;
      EXPECT_TRUE(Index.FindPage(session, pageNo, path));
      result[pageNo] = Index.GetValueAtPath(session, path);
    }
    for (bool more = Index.GetLastPage(session, pageNo); more;
         more = Index.GetPriorPage(session, pageNo, pageNo))
      backward.insert(backward.begin(), pageNo);
    EXPECT_EQ(forward, backward);
    return result;
  }

  krvtest::TMapPageManager Pages;
  TKRVBTreeRecordPageIndex Index;
};

TEST(PageNumberBTree, EmptyTree) {
  RecordTree t;
  int32_t pageNo = -5, inPage = 0;
  EXPECT_FALSE(t.Index.FindPageWithFreeSlot(0, pageNo));
  EXPECT_FALSE(t.Index.GetFirstPage(0, pageNo));
  EXPECT_FALSE(t.Index.GetLastPage(0, pageNo));
  EXPECT_EQ(RaisedCode([&] { t.Index.RecNoToPage(0, pageNo, 0, inPage); }), 20113);
  t.Index.CheckRecordCount(0, 0);
  std::string message;
  EXPECT_EQ(RaisedCode([&] { t.Index.CheckRecordCount(0, 3); }, &message), 20292);
  EXPECT_EQ(message,
            "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=0, MostUpdated.RecordCount=3 - Native error: 20292");
}

TEST(PageNumberBTree, ErrorsWithoutTreeOrPosition) {
  krvtest::TMapPageManager pages(128);
  TKRVBTreeRecordPageIndex index(&pages);
  TKRVKeyPath path;
  int32_t pageNo = 0;
  struct Case {
    const char* what;
    std::function<void()> f;
    int32_t code;
  };
  const Case cases[] = {
      {"First", [&] { index.First(0, path); }, 20115},
      {"Last", [&] { index.Last(0, path); }, 20116},
      {"FindPage", [&] { index.FindPage(0, 1, path); }, 20117},
      {"AddToPage", [&] { index.AddToPage(0, 1, 1); }, 20118},
      {"RemoveFromPage", [&] { index.RemoveFromPage(0, 1, -1, 1); }, 20110},
      {"FindPageWithFreeSlot", [&] { index.FindPageWithFreeSlot(0, pageNo); }, 20116},
      {"Next", [&] { index.Next(0, path); }, 20099},
      {"Prior", [&] { index.Prior(0, path); }, 20101},
      {"GetPageNoAtPath", [&] { index.GetPageNoAtPath(0, path); }, 20103},
      {"GetValueAtPath", [&] { index.GetValueAtPath(0, path); }, 20107},
      {"SetValueAtPath", [&] { index.SetValueAtPath(0, path, 1); }, 20108},
  };
  for (const Case& c : cases) EXPECT_EQ(RaisedCode(c.f), c.code) << c.what;
}

TEST(PageNumberBTree, RecordCounts) {
  RecordTree t(128, 4);
  t.Index.AddRecordsToPage(0, 7, 2);  // enters the page
  t.Index.AddRecordsToPage(0, 7, 1);  // adds to it
  t.Index.AddRecordsToPage(0, 3, 4);
  EXPECT_EQ(t.Walk(), (std::map<int32_t, uint16_t>{{3, 4}, {7, 3}}));
  // Page 3 holds RecordsPerPage records.
  EXPECT_EQ(RaisedCode([&] { t.Index.AddRecordsToPage(0, 3, 1); }), 20106);
  int32_t pageNo = 0;
  ASSERT_TRUE(t.Index.FindPageWithFreeSlot(0, pageNo));
  EXPECT_EQ(pageNo, 7);

  t.Index.RemoveRecordFromPage(0, 7, -1);  // lowers by one
  t.Index.RemoveRecordFromPage(0, 3, 1);   // sets the count
  EXPECT_EQ(t.Walk(), (std::map<int32_t, uint16_t>{{3, 1}, {7, 2}}));
  t.Index.RemoveRecordFromPage(0, 7, 0);  // leaves the tree
  EXPECT_EQ(t.Walk(), (std::map<int32_t, uint16_t>{{3, 1}}));
  t.Index.RemoveRecordFromPage(0, 3, -1);
  EXPECT_TRUE(t.Walk().empty());

  EXPECT_EQ(RaisedCode([&] { t.Index.RemoveRecordFromPage(0, 3, -1); }), 20111);
  EXPECT_EQ(RaisedCode([&] { t.Index.GetNextPage(0, 3, pageNo); }), 20104);
  EXPECT_EQ(RaisedCode([&] { t.Index.GetPriorPage(0, 3, pageNo); }), 20105);
}

// Values are 16 bits: a count that would wrap, or drop below 0, is refused
// and the stored one kept.
TEST(PageNumberBTree, ValuesStayInSixteenBits) {
  RecordTree t(128, 70000);
  t.Index.AddRecordsToPage(0, 1, 65535);
  EXPECT_EQ(RaisedCode([&] { t.Index.AddRecordsToPage(0, 1, 1); }), 20106);
  EXPECT_EQ(RaisedCode([&] { t.Index.AddRecordsToPage(0, 2, 65536); }), 20106);
  EXPECT_EQ(RaisedCode([&] { t.Index.AddRecordsToPage(0, 2, 0); }), 20106);
  EXPECT_EQ(RaisedCode([&] { t.Index.RemoveFromPage(0, 70000, -1, 1); }), 20112);
  EXPECT_EQ(t.Walk(), (std::map<int32_t, uint16_t>{{1, 65535}}));
}

TEST(PageNumberBTree, RecordNumbers) {
  RecordTree t;
  t.Index.AddRecordsToPage(0, 12, 4);
  t.Index.AddRecordsToPage(0, 5, 3);
  t.Index.AddRecordsToPage(0, 9, 2);
  struct Case {
    int64_t index;
    int32_t pageNo, inPage;
  };
  const Case cases[] = {{0, 5, 0}, {2, 5, 2}, {3, 9, 0}, {4, 9, 1}, {5, 12, 0}, {8, 12, 3}};
  for (const Case& c : cases) {
    int32_t pageNo = 0, inPage = -1;
    t.Index.RecNoToPage(0, pageNo, c.index, inPage);
    EXPECT_EQ(pageNo, c.pageNo) << c.index;
    EXPECT_EQ(inPage, c.inPage) << c.index;
    int64_t recNo = -1;
    t.Index.PageToRecNo(0, c.pageNo, c.inPage, recNo);
    EXPECT_EQ(recNo, c.index);
  }
  int32_t pageNo = 0, inPage = 0;
  EXPECT_EQ(RaisedCode([&] { t.Index.RecNoToPage(0, pageNo, 9, inPage); }), 20113);
  int64_t recNo = 0;
  EXPECT_EQ(RaisedCode([&] { t.Index.PageToRecNo(0, 7, 0, recNo); }), 20114);
  t.Index.CheckRecordCount(0, 9);
  EXPECT_EQ(RaisedCode([&] { t.Index.CheckRecordCount(0, 8); }), 20292);
}

TEST(PageNumberBTree, BlobPageSpace) {
  krvtest::TMapPageManager pages(4096);
  TKRVBTreeBlobPageIndex index(&pages);
  index.CreateIndex(0);
  // u + n < 4096 - 40 - 2.
  EXPECT_TRUE(index.CanAddToPage(4000, 53));
  EXPECT_FALSE(index.CanAddToPage(4000, 54));
  EXPECT_FALSE(index.CanAddToPage(0, 2147483647));
  index.AddUsedSpace(0, 4000, 8);
  EXPECT_EQ(RaisedCode([&] { index.AddUsedSpace(0, 54, 8); }), 20106);
  int32_t pageNo = 0;
  EXPECT_FALSE(index.FindPageWithFreeSpace(0, 54, pageNo));
  ASSERT_TRUE(index.FindPageWithFreeSpace(0, 53, pageNo));
  EXPECT_EQ(pageNo, 8);
  index.AddUsedSpace(0, 53, 8);
  EXPECT_EQ(index.GetUsedSpace(0, 8), 4053);
  index.RemoveUsedSpace(0, 53, 8);
  EXPECT_EQ(index.GetUsedSpace(0, 8), 4000);
  EXPECT_EQ(RaisedCode([&] { index.RemoveUsedSpace(0, 4001, 8); }), 20112);
  index.RemoveUsedSpace(0, 4000, 8);
  EXPECT_EQ(index.GetUsedSpace(0, 8), -1);
  EXPECT_EQ(index.GetUsedSpace(0, 9), -1);
  pages.CancelChanges(0);
}

// The search for room looks at the last leaf from its last entry down to
// entry 1 and at the first leaf from entry 0 up to the one before its last;
// any other page with room is passed over.
// The limit the room search compares each entry's value with says what
// the entry-by-entry test says, for both kinds of page index.
TEST(PageNumberBTree, RoomBelowAnswersAsTheRoomTest) {
  krvtest::TMapPageManager pages(4096);
  TKRVBTreeBlobPageIndex blobs(&pages);
  RecordTree records(128, 5);
  TKRVBTreePageIndex* indexes[] = {&blobs, &records.Index};
  for (TKRVBTreePageIndex* index : indexes)
    for (int32_t amount : {0, 1, 5, 53, 54, 4054, 2147483647})
      for (uint16_t value : {0, 1, 4, 5, 6, 3999, 4000, 4001, 4053, 65535})
        EXPECT_EQ(index->CanAddToPage(value, amount), value < index->RoomBelow(amount)) << value << " " << amount;
}

TEST(PageNumberBTree, RoomSearchLooksAtTwoLeaves) {
  for (int32_t pageCount : {1, 2, 5, 13, 14, 40}) {
    RecordTree t(128, 5);
    for (int32_t p = 1; p <= pageCount; ++p) t.Index.AddRecordsToPage(0, p * 10, 5);
    std::set<int32_t> examined;
    TKRVKeyPath path;
    ASSERT_TRUE(t.Index.Last(0, path));
    int32_t n = path.Items[static_cast<size_t>(path.LevelCount - 1)].EntryCount;
    for (int32_t i = 0; i < (n > 1 ? n - 1 : 1); ++i) {
      examined.insert(t.Index.GetPageNoAtPath(0, path));
      t.Index.Prior(0, path);
    }
    ASSERT_TRUE(t.Index.First(0, path));
    n = path.Items[static_cast<size_t>(path.LevelCount - 1)].EntryCount;
    for (int32_t i = 0; i < (n > 1 ? n - 1 : 1); ++i) {
      examined.insert(t.Index.GetPageNoAtPath(0, path));
      t.Index.Next(0, path);
    }
    // One leaf: every page; several: some are passed over.
    if (pageCount <= 11) {
      EXPECT_EQ(static_cast<int32_t>(examined.size()), pageCount);
    } else {
      EXPECT_LE(static_cast<int32_t>(examined.size()), pageCount - 2);
    }
    for (int32_t p = 1; p <= pageCount; ++p) {
      int32_t pageNo = p * 10, found = -1;
      t.Index.RemoveRecordFromPage(0, pageNo, -1);
      EXPECT_EQ(t.Index.FindPageWithFreeSlot(0, found), examined.count(pageNo) == 1) << pageCount << " " << pageNo;
      if (examined.count(pageNo)) {
        EXPECT_EQ(found, pageNo);
      }
      t.Index.AddRecordsToPage(0, pageNo, 1);
    }
  }
}

// A few hundred random changes against a map; the tree grows to several
// levels and shrinks again.
TEST(PageNumberBTree, RandomChangesMatchModel) {
  RecordTree t(128, 6);
  std::map<int32_t, uint16_t> model;
  std::mt19937 rng(1234);
  auto pick = [&](int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
  for (int32_t step = 0; step < 600; ++step) {
    int32_t pageNo = pick(150) - 20;  // a few negative page numbers too
    int32_t op = pick(4);
    auto it = model.find(pageNo);
    if (op <= 1) {
      int32_t count = 1 + pick(3);
      if (it != model.end() && it->second >= 6) {
        EXPECT_EQ(RaisedCode([&] { t.Index.AddRecordsToPage(0, pageNo, count); }), 20106);
      } else {
        t.Index.AddRecordsToPage(0, pageNo, count);
        model[pageNo] = static_cast<uint16_t>(model[pageNo] + count);
      }
    } else if (it == model.end()) {
      EXPECT_EQ(RaisedCode([&] { t.Index.RemoveRecordFromPage(0, pageNo, -1); }), 20111);
    } else {
      int32_t newCount = op == 2 ? -1 : pick(3);
      t.Index.RemoveRecordFromPage(0, pageNo, newCount);
      it->second = static_cast<uint16_t>(newCount < 0 ? it->second - 1 : newCount);
      if (it->second == 0) model.erase(it);
    }
    if (step % 50 == 49) {
      ASSERT_EQ(t.Walk(), model) << step;
      int64_t total = 0;
      for (const auto& [p, v] : model) {
        int32_t found = 0, inPage = -1;
        int64_t recNo = -1;
        t.Index.RecNoToPage(0, found, total + v - 1, inPage);
        EXPECT_EQ(found, p);
        EXPECT_EQ(inPage, v - 1);
        t.Index.PageToRecNo(0, p, 0, recNo);
        EXPECT_EQ(recNo, total);
        total += v;
      }
      t.Index.CheckRecordCount(0, static_cast<int32_t>(total));
      int32_t found = 0;
      if (t.Index.FindPageWithFreeSlot(0, found)) {
        EXPECT_LT(model.at(found), 6);
      }
    }
  }
  // Emptying keeps a usable root and frees the rest; dropping frees it too.
  int32_t removedBefore = t.Pages.RemovedCount(0);
  t.Index.EmptyIndex(0);
  EXPECT_GT(t.Pages.RemovedCount(0), removedBefore);
  EXPECT_TRUE(t.Walk().empty());
  t.Index.AddRecordsToPage(0, 4, 1);
  EXPECT_EQ(t.Walk(), (std::map<int32_t, uint16_t>{{4, 1}}));
  removedBefore = t.Pages.RemovedCount(0);
  t.Index.DropIndex(0);
  EXPECT_EQ(t.Index.RootPageNo, -1);
  EXPECT_EQ(t.Pages.RemovedCount(0), removedBefore + 1);
}

// A count's change finds its leaf by one walk down the separators, falling
// back to the tree's search when that walk finds nothing; the fallback would
// hide a walk that strays, so the walk is checked on its own: over a tree of
// several levels, and after removals have left separators of pages no longer
// in it, it ends on the leaf entry of every page in the tree, and on none
// for a page not in it.
class TWalkedRecordPageIndex : public TKRVBTreeRecordPageIndex {
 public:
  using TKRVBTreeRecordPageIndex::TKRVBTreeRecordPageIndex;
  using TKRVBTreePageIndex::LoadLeafOf;
};

TEST(PageNumberBTree, TheWalkDownEndsOnTheEntryOfEveryPage) {
  krvtest::TMapPageManager pages(128);
  TWalkedRecordPageIndex index(&pages);
  index.RecordsPerPage = 5;
  index.CreateIndex(0);
  std::map<int32_t, uint16_t> model;
  for (int32_t pageNo = -30; pageNo < 400; pageNo += 3) {
    index.AddRecordsToPage(0, pageNo, 1 + (pageNo & 3));
    model[pageNo] = static_cast<uint16_t>(1 + (pageNo & 3));
  }
  for (int32_t pageNo = 0; pageNo < 400; pageNo += 9) {
    index.RemoveRecordFromPage(0, pageNo, 0);
    model.erase(pageNo);
  }
  for (int32_t pageNo = -40; pageNo < 410; ++pageNo) {
    SCOPED_TRACE(pageNo);
    int32_t entryNo = -1;
    TKRVBTreePageHold leaf(index.LoadLeafOf(0, pageNo, entryNo));
    const auto it = model.find(pageNo);
    if (it == model.end()) {
      EXPECT_EQ(leaf.Get(), nullptr);
      continue;
    }
    ASSERT_NE(leaf.Get(), nullptr);
    EXPECT_EQ(leaf->GetIsLeaf(), 1);
    EXPECT_EQ(KRVGetI32LE(leaf->EntryAddress(entryNo)), pageNo);
    EXPECT_EQ(KRVGetU16LE(leaf->ValueAddress(entryNo)), it->second);
  }
  pages.CancelChanges(0);
}

// Counts lowered page after page start at the leaf the last remove kept.
// The leaf must be given up whenever the tree may have changed shape under
// it: pages leaving the tree (merges, a shrinking root), pages entering it
// (splits), a rollback dropping the leaves added since the commit. The same
// steps run with and without the kept leaf (and its page object changed in
// place) and must leave the model's counts at every check; at the end two
// sessions lower the counts of the same committed pages in turn, each in
// its own copies.
TEST(PageNumberBTree, RemovesStartingAtTheKeptLeafMatchTheModelThroughShapeChanges) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    const krvtest::TSetForScope<bool> keepLeaf(gKRVKeepRemoveLeaf, keep);
    const krvtest::TSetForScope<bool> inPlace(gKRVRemoveLeafInPlace, keep);
    const krvtest::TSetForScope<bool> onStack(gKRVBTreeLoadsOnStack, keep);
    const krvtest::TSetForScope<bool> placeSearch(gKRVPlainPlaceSearch, keep);
    RecordTree t(128, 5);
    std::map<int32_t, uint16_t> model;
    auto add = [&](int32_t pageNo, int32_t count) {
      t.Index.AddRecordsToPage(0, pageNo, count);
      model[pageNo] = static_cast<uint16_t>(model[pageNo] + count);
    };
    auto lower = [&](int32_t pageNo, int32_t newCount) {
      t.Index.RemoveRecordFromPage(0, pageNo, newCount);
      auto it = model.find(pageNo);
      it->second = static_cast<uint16_t>(newCount < 0 ? it->second - 1 : newCount);
      if (it->second == 0) model.erase(it);
    };
    for (int32_t p = 1; p <= 300; ++p) add(p, 3);
    t.Pages.ApplyChanges(0);
    const std::map<int32_t, uint16_t> committed = model;
    // One record less on every page, in page order.
    for (int32_t p = 1; p <= 300; ++p) lower(p, -1);
    ASSERT_EQ(t.Walk(), model);
    // Pages leave in order: leaves empty and merge, the root shrinks.
    for (int32_t p = 1; p <= 290; ++p) {
      lower(p, p % 3 == 0 ? 0 : -1);
      if (p % 3 != 0) lower(p, 0);
      if (p % 25 == 0) {
        ASSERT_EQ(t.Walk(), model) << p;
      }
    }
    ASSERT_EQ(t.Walk(), model);
    t.Pages.CancelChanges(0);
    model = committed;
    ASSERT_EQ(t.Walk(), model);
    // Leaves added after the commit, a remove kept on one of them, then a
    // rollback that drops them: the next removes start from the root.
    for (int32_t p = 301; p <= 420; ++p) add(p, 2);
    for (int32_t p = 380; p <= 420; ++p) lower(p, -1);
    t.Pages.CancelChanges(0);
    model = committed;
    ASSERT_EQ(t.Walk(), model);
    // Removes in page order with pages entering between them (splits of
    // the leaf kept), and leaving (merges).
    for (int32_t p = 1; p <= 300; ++p) {
      lower(p, -1);
      if (p % 7 == 0) add(1000 - p, 1);
      if (p % 11 == 0) lower(p, 0);
      if (p % 30 == 0) {
        ASSERT_EQ(t.Walk(), model) << p;
      }
    }
    ASSERT_EQ(t.Walk(), model);
    int64_t total = 0;
    for (const auto& entry : model) total += entry.second;
    t.Index.CheckRecordCount(0, static_cast<int32_t>(total));
    t.Pages.ApplyChanges(0);
    std::map<int32_t, uint16_t> other = model;
    for (const auto& [pageNo, count] : std::map<int32_t, uint16_t>(model)) {
      if (count < 2) continue;
      lower(pageNo, -1);
      t.Index.RemoveRecordFromPage(1, pageNo, -1);
      --other[pageNo];
    }
    ASSERT_EQ(t.Walk(0), model);
    ASSERT_EQ(t.Walk(1), other);
    t.Pages.CancelChanges(1);
    ASSERT_EQ(t.Walk(0), model);
  }
}

// Damaged stored trees end in a coded error, never in a read past a page or
// a walk without end.
struct DamagedTree {
  explicit DamagedTree(const std::vector<krvtest::TFaultPage>& tree) : Pages(128), Index(&Pages) {
    krvtest::StoreFaultPages(Pages, tree);
    Index.RecordsPerPage = 5;
    Index.SetRootPageNo(1);
  }
  ~DamagedTree() { Pages.CancelChanges(0); }
  krvtest::TMapPageManager Pages;
  TKRVBTreeRecordPageIndex Index;
};

// A walk that keeps the path of the page it stands on steps from it to the
// next page without searching again: it must meet every page in order
// across leaves, both ways, and stop at the ends with the path unchanged.
TEST(PageNumberBTree, StepsFromAKeptPathMeetEveryPageAcrossLeaves) {
  RecordTree t;
  std::vector<int32_t> model;
  for (int32_t pageNo = 2; pageNo < 300; pageNo += 2) t.Index.AddRecordsToPage(0, pageNo, 1);
  for (int32_t pageNo = 2; pageNo < 300; pageNo += 2) {
    if (pageNo % 14 == 0) t.Index.RemoveRecordFromPage(0, pageNo, 0);
    else model.push_back(pageNo);
  }
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward);
    std::vector<int32_t> walked;
    int32_t pageNo = forward ? model.front() : model.back();
    TKRVKeyPath path;
    ASSERT_TRUE(t.Index.FindPage(0, pageNo, path));
    walked.push_back(pageNo);
    int32_t other = -1;
    while (t.Index.StepToPage(0, path, pageNo, forward, other)) {
      ASSERT_EQ(t.Index.GetPageNoAtPath(0, path), other);
      walked.push_back(pageNo = other);
    }
    EXPECT_EQ(t.Index.GetPageNoAtPath(0, path), pageNo);
    if (!forward) std::reverse(walked.begin(), walked.end());
    EXPECT_EQ(walked, model);
  }
  // From every page found anew, the same neighbour the plain calls give.
  for (int32_t pageNo : model) {
    int32_t viaPath = -1;
    int32_t plain = -1;
    for (bool forward : {true, false}) {
      TKRVKeyPath path;
      ASSERT_TRUE(t.Index.FindPage(0, pageNo, path));
      const bool found = t.Index.StepToPage(0, path, pageNo, forward, viaPath);
      EXPECT_EQ(found, forward ? t.Index.GetNextPage(0, pageNo, plain) : t.Index.GetPriorPage(0, pageNo, plain));
      if (found) {
        EXPECT_EQ(viaPath, plain) << pageNo;
      }
    }
  }
}

TEST(PageNumberBTree, StepIntoAnEmptyLinkedLeafIsRefused) {
  // The empty leaf's key size the tree's own (a count read from no entry)
  // or far too large (a read past the page).
  for (uint8_t high : {0, 0x40}) {
    DamagedTree t(krvtest::EmptyLinkedLeafTree(4, high));
    int32_t pageNo = 0;
    int32_t inPage = 0;
    EXPECT_EQ(RaisedCode([&] { t.Index.CheckRecordCount(0, 3); }), 20026) << int{high};
    EXPECT_EQ(RaisedCode([&] { t.Index.RecNoToPage(0, pageNo, 3, inPage); }), 20026);
    EXPECT_EQ(RaisedCode([&] { t.Index.GetNextPage(0, 5, pageNo); }), 20026);
    // Before the damaged leaf the tree still answers.
    t.Index.RecNoToPage(0, pageNo, 2, inPage);
    EXPECT_EQ(pageNo, 5);
    EXPECT_EQ(inPage, 2);
  }
  // A path whose entry is not on its page (any more).
  DamagedTree t(krvtest::EmptyLinkedLeafTree(4, 0));
  TKRVKeyPath path;
  path.Push(1, 1, 2);
  path.Push(3, 0, 1);
  EXPECT_EQ(RaisedCode([&] { t.Index.GetValueAtPath(0, path); }), 20107);
  EXPECT_EQ(RaisedCode([&] { t.Index.SetValueAtPath(0, path, 1); }), 20108);
  EXPECT_EQ(RaisedCode([&] { t.Index.GetPageNoAtPath(0, path); }), 20103);
}

TEST(PageNumberBTree, EmptyPageWithForeignKeySizeIsRefused) {
  DamagedTree t(krvtest::EmptyRootWithForeignKeySize());
  int32_t pageNo = 0;
  EXPECT_EQ(RaisedCode([&] { t.Index.AddRecordsToPage(0, 7, 1); }), 20026);
  EXPECT_EQ(RaisedCode([&] { t.Index.GetFirstPage(0, pageNo); }), 20026);
}

// A root page whose reserved bytes leave room for one entry only (a
// fuzzer's find: 128-byte pages, the root's 88 data bytes as below). Adding
// to it must be refused with a coded error: the root split makes a root of
// two separators that overfills again, and splitting that root again never
// ended until the stack ran out.
TEST(PageNumberBTree, ARootThatCannotHoldTwoSeparatorsIsNotSplitForEver) {
  const uint8_t root[] = {0x01, 0x01, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xff, 0x00, 0x01, 0x04, 0x00, 0x01,
                          0x00, 0x30, 0x00, 0x4d, 0x6d, 0x41, 0x76, 0x61, 0x69, 0x02, 0x0b, 0x00, 0x00, 0x00, 0x30,
                          0x00, 0x00, 0x17, 0x00, 0xb9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x75,
                          0xb9, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x4e, 0x61, 0x74, 0x69, 0x76, 0x65, 0x20, 0x65,
                          0x72, 0x72, 0x6f, 0x72, 0x3a, 0x20, 0x33, 0x30, 0x30, 0x30, 0x31};
  krvtest::TMapPageManager pages(128);
  std::vector<uint8_t>& page = pages.Stored[1];
  page.assign(128, 0);
  std::memcpy(page.data(), "KRVP", 4);
  KRVPutU16LE(page.data() + KRVPageHeader::kPageType, kKRVBTreePageType);
  std::memcpy(page.data() + 40, root, sizeof root);
  pages.NextPageNo = 2;
  TKRVBTreeRecordPageIndex records(&pages);
  records.RecordsPerPage = 5;
  records.SetRootPageNo(1);
  TKRVBTreeBlobPageIndex blobs(&pages);
  blobs.SetRootPageNo(1);
  // Each change either works or is refused with a code; none may crash.
  auto coded = [](const std::function<void()>& change) {
    try {
      change();
    } catch (const EKRVException& e) {
      EXPECT_NE(e.NativeErrorCode(), 0);
    }
  };
  // The reads first (they find nothing wrong enough to refuse), then the
  // changes.
  int32_t pageNo = 0;
  coded([&] { (void)records.GetFirstPage(0, pageNo); });
  coded([&] { (void)records.GetLastPage(0, pageNo); });
  coded([&] { records.CheckRecordCount(0, 180); });
  for (int64_t recNo : {0, 90, 179}) {
    coded([&] {
      int32_t inPage = 0;
      records.RecNoToPage(0, pageNo, recNo, inPage);
      int64_t back = -1;
      records.PageToRecNo(0, pageNo, inPage, back);
    });
  }
  coded([&] {
    if (!records.FindPageWithFreeSlot(0, pageNo)) pageNo = 101;
    records.AddRecordsToPage(0, pageNo, 1);
    records.RemoveRecordFromPage(0, pageNo, -1);
  });
  coded([&] {
    if (records.GetFirstPage(0, pageNo)) records.RemoveRecordFromPage(0, pageNo, -1);
  });
  coded([&] {
    if (!blobs.FindPageWithFreeSpace(0, 10, pageNo)) pageNo = 201;
    blobs.AddUsedSpace(0, 10, pageNo);
    blobs.RemoveUsedSpace(0, 10, pageNo);
  });
  pages.CancelChanges(0);
}

TEST(PageNumberBTree, RepeatedPageNumberEndsTheWalk) {
  DamagedTree t(krvtest::RepeatedPageNumberTree());
  int32_t pageNo = 0;
  ASSERT_TRUE(t.Index.GetFirstPage(0, pageNo));
  EXPECT_EQ(pageNo, 3);
  ASSERT_TRUE(t.Index.GetNextPage(0, pageNo, pageNo));
  EXPECT_EQ(pageNo, 5);
  // Bounded, so that a walk that never ends fails instead of hanging.
  int32_t code = 0;
  for (int32_t step = 0; step < 10 && code == 0; ++step)
    code = RaisedCode([&] {
      if (!t.Index.GetNextPage(0, pageNo, pageNo)) pageNo = -1;
    });
  EXPECT_EQ(code, 20026);
}

}  // namespace
