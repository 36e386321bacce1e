#include <gtest/gtest.h>

#include "KRVTestUtil.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVRandom.h"
#include "engine/storage/KRVPage.h"
#include "engine/storage/KRVPageNumberMap.h"
#include "engine/storage/KRVStorageMessages.h"

namespace {

using krvtest::RaisedCode;

// Storage of whole pages in a map, with a free pool and counters.
class FakePageManager : public TKRVPageManager {
 public:
  explicit FakePageManager(uint16_t headerSize = 40) : TKRVPageManager(512, headerSize) {}

  void AllocatePageNo(TKRVPage* page) override {
    if (NoMoreNumbers) return;
    int32_t n;
    if (!FreePool.empty()) {
      n = *FreePool.begin();
      FreePool.erase(FreePool.begin());
    } else {
      n = NextPageNo++;
    }
    page->SetPageNo(n);
    page->AllocBuffer();
  }
  void FreePageNo(int32_t pageNo) override { FreePool.insert(pageNo); }
  bool ReadPage(TKRVPage* page) override {
    ++Reads;
    if (!page->GetBuffer()) page->AllocBuffer();
    page->SetReadFromStorage(true);
    if (FailReads) return false;
    auto it = Stored.find(page->PageNo());
    if (it != Stored.end()) std::memcpy(page->GetBuffer(), it->second.data(), PageSize());
    return true;
  }
  void WritePage(TKRVPage* page) override {
    if (FailWriteOf == page->PageNo()) KRVRaise(gStorageMessages, 20085);
    ++Writes;
    Stored[page->PageNo()].assign(page->GetBuffer(), page->GetBuffer() + PageSize());
  }
  bool ReadStoredChangeCounter(int32_t pageNo, int32_t& counter) override {
    if (!Revalidating) return false;
    counter = KRVGetI32LE(Stored[pageNo].data() + 4);
    return true;
  }

  // A page with `kind` and first data byte `mark` in storage.
  void Store(int32_t pageNo, uint16_t kind, uint8_t mark) {
    std::vector<uint8_t>& bytes = Stored[pageNo];
    bytes.assign(PageSize(), 0);
    KRVPutU16LE(bytes.data() + 8, kind);
    bytes[PageHeaderSize()] = mark;
    if (pageNo >= NextPageNo) NextPageNo = pageNo + 1;
  }
  uint8_t StoredMark(int32_t pageNo) { return Stored[pageNo][PageHeaderSize()]; }

  std::map<int32_t, std::vector<uint8_t>> Stored;
  std::set<int32_t> FreePool;
  int32_t NextPageNo = 0;
  int Reads = 0, Writes = 0;
  int32_t FailWriteOf = -1;
  bool FailReads = false, NoMoreNumbers = false, Revalidating = false;
};

uint8_t MarkOf(TKRVPage* p) { return p->GetData()[0]; }

TEST(PageCache, SessionsSeeOnlyCommittedContent) {
  FakePageManager m;
  m.Store(7, 10, 0x11);
  {
    TKRVPageRef p = TKRVPageRef::Get(m, 1, 7, 10, false);
    p->SetDirty(true);
    p->GetData()[0] = 0x22;
  }
  EXPECT_EQ(m.DirtyCount(1), 1);
  {
    TKRVPageRef q = TKRVPageRef::Get(m, 2, 7, 10, false);
    EXPECT_EQ(MarkOf(q.Page()), 0x11);  // read again into the cache
  }
  EXPECT_EQ(m.StoredMark(7), 0x11);
  m.ApplyChanges(1);
  EXPECT_EQ(m.StoredMark(7), 0x22);
  EXPECT_EQ(m.DirtyCount(1), 0);
  // One copy of page 7 in the cache, the committed one.
  EXPECT_EQ(m.SharedCache().Count(), 1);
  TKRVPageRef q = TKRVPageRef::Get(m, 2, 7, 10, false);
  EXPECT_EQ(MarkOf(q.Page()), 0x22);
}

TEST(PageCache, PinsAndSessions) {
  FakePageManager m;
  m.Store(3, 10, 1);
  EXPECT_EQ(RaisedCode([&] { m.GetPage(-1, 3, 10, false); }), 20186);
  TKRVPage* a = m.GetPage(1, 3, 10, false);
  TKRVPage* b = m.GetPage(1, 3, 10, false);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->PinCount(), 2);
  EXPECT_EQ(RaisedCode([&] { m.GetPage(2, 3, 10, false); }), 20090);
  m.PutPage(a);
  EXPECT_EQ(RaisedCode([&] { m.GetPage(2, 3, 10, false); }), 20090);
  m.PutPage(b);
  TKRVPageRef c = TKRVPageRef::Get(m, 2, 3, 10, false);
  EXPECT_EQ(c->SessionId(), 2);
  EXPECT_EQ(m.Reads, 1);
}

TEST(PageCache, PageTypeCheck) {
  FakePageManager m;
  m.Store(4, 12, 1);
  EXPECT_EQ(RaisedCode([&] { TKRVPageRef::Get(m, 0, 4, 10, false); }), 20153);
  EXPECT_EQ(m.SharedCache().Count(), 0);  // the wrong page was not cached
  EXPECT_EQ(RaisedCode([&] { TKRVPageRef::Get(m, 0, 4, kKRVAnyPageType, false); }), 0);
  m.SetPageChecksSuspended(true);
  EXPECT_EQ(RaisedCode([&] { TKRVPageRef::Get(m, 0, 4, 10, false); }), 0);
  // Without a page header there is no kind to check.
  FakePageManager plain(0);
  plain.Store(1, 0, 5);
  EXPECT_EQ(RaisedCode([&] { TKRVPageRef::Get(plain, 0, 1, 10, false); }), 0);
}

TEST(PageCache, FailedReadLeavesNothingInTheCache) {
  FakePageManager m;
  m.Store(5, 10, 9);
  m.FailReads = true;
  EXPECT_EQ(RaisedCode([&] { TKRVPageRef::Get(m, 0, 5, 10, false); }), 20299);
  EXPECT_EQ(m.SharedCache().Count(), 0);
  m.FailReads = false;
  TKRVPageRef p = TKRVPageRef::Get(m, 0, 5, 10, false);
  EXPECT_EQ(MarkOf(p.Page()), 9);
  EXPECT_EQ(m.Reads, 2);
}

TEST(PageCache, RaiseMidwayIsCancelledWithTheSession) {
  FakePageManager m;
  m.Store(6, 10, 1);
  m.Store(8, 10, 1);
  try {
    TKRVPageRef a = TKRVPageRef::Get(m, 1, 6, 10, false);
    a->SetDirty(true);  // before the change
    a->GetData()[0] = 2;
    TKRVPageRef b = TKRVPageRef::Get(m, 1, 8, 10, false);
    b->SetDirty(true);
    b->GetData()[0] = 2;
    KRVRaise(gStorageMessages, 20085);  // fails midway
  } catch (const EKRVException&) {
  }
  EXPECT_EQ(m.DirtyCount(1), 2);
  m.CancelChanges(1);
  EXPECT_EQ(m.DirtyCount(1), 0);
  TKRVPageRef a = TKRVPageRef::Get(m, 2, 6, 10, false);
  TKRVPageRef b = TKRVPageRef::Get(m, 2, 8, 10, false);
  EXPECT_EQ(MarkOf(a.Page()), 1);
  EXPECT_EQ(MarkOf(b.Page()), 1);
  EXPECT_EQ(m.Writes, 0);
}

TEST(PageCache, AddPageAndCancelReturnNumbers) {
  KRVRandomize(42);
  FakePageManager m;
  m.NextPageNo = 10;
  std::vector<int32_t> added;
  for (int i = 0; i < 50; ++i) {
    TKRVPageRef p = TKRVPageRef::Add(m, 1, 11);
    EXPECT_TRUE(p->Dirty());
    EXPECT_EQ(p->GetPageType(), 11);
    EXPECT_GE(p->GetChangeCounter(), 0);
    EXPECT_LE(p->GetChangeCounter(), 0x3FFFFFFE);
    added.push_back(p->PageNo());
  }
  m.RegisterRemovedPage(1, 3);
  EXPECT_EQ(m.AddedCount(1), 50);
  m.CancelChanges(1);
  EXPECT_EQ(m.FreePool.size(), 50u);  // added numbers back, removed page 3 kept
  EXPECT_EQ(m.FreePool.count(3), 0u);
  EXPECT_EQ(m.RemovedCount(1), 0);
  EXPECT_EQ(m.Writes, 0);
  m.NoMoreNumbers = true;
  EXPECT_EQ(RaisedCode([&] { m.AddPage(1, 11); }), 20064);
}

TEST(PageCache, AddPageDropsAStaleCachedCopy) {
  FakePageManager m;
  m.Store(2, 10, 1);
  { TKRVPageRef p = TKRVPageRef::Get(m, 0, 2, 10, false); }
  m.FreePool.insert(2);  // page 2 was freed by a commit
  TKRVPageRef n = TKRVPageRef::Add(m, 0, 10);
  EXPECT_EQ(n->PageNo(), 2);
  EXPECT_EQ(m.SharedCache().Count(), 0);
}

TEST(PageCache, ApplyRefusesPinnedPagesAndWritesNothing) {
  FakePageManager m;
  m.Store(1, 10, 1);
  TKRVPage* cached = m.GetPage(1, 1, 10, false);
  TKRVPage* added = m.AddPage(1, 10);
  EXPECT_EQ(RaisedCode([&] { m.ApplyChanges(1); }), 20152);
  m.PutPage(cached);
  EXPECT_EQ(RaisedCode([&] { m.ApplyChanges(1); }), 20086);
  EXPECT_EQ(RaisedCode([&] { m.CancelChanges(1); }), 20088);
  EXPECT_EQ(m.Writes, 0);
  m.PutPage(added);
  m.ApplyChanges(1);
  EXPECT_EQ(m.Writes, 1);
}

// Only the committing session's own pins on cached pages refuse the commit,
// for as long as any of them is held, whatever else the cache holds.
TEST(PageCache, ApplyRefusesOnlyWhileTheSessionPinsACachedPage) {
  FakePageManager m;
  for (int32_t n = 0; n < 50; ++n) m.Store(n, 10, 1);
  for (int32_t n = 0; n < 50; ++n) TKRVPageRef::Get(m, 1, n, 10, false);  // a full cache, all put back
  TKRVPage* twice = m.GetPage(1, 7, 10, false);
  EXPECT_EQ(m.GetPage(1, 7, 10, false), twice);
  TKRVPage* other = m.GetPage(2, 8, 10, false);
  EXPECT_EQ(RaisedCode([&] { m.ApplyChanges(1); }), 20152);
  m.PutPage(twice);
  EXPECT_EQ(RaisedCode([&] { m.ApplyChanges(1); }), 20152);
  m.PutPage(twice);
  m.ApplyChanges(1);  // session 2's pin does not hold session 1 back
  EXPECT_EQ(RaisedCode([&] { m.ApplyChanges(2); }), 20152);
  m.PutPage(other);
  m.ApplyChanges(2);

  // A pinned page that a newer copy pushed out of the cache blocks nothing.
  TKRVPage* stale = m.GetPage(1, 9, 10, false);
  m.FreePool.insert(9);
  TKRVPageRef fresh = TKRVPageRef::Add(m, 3, 10);
  ASSERT_EQ(fresh->PageNo(), 9);
  EXPECT_NE(m.SharedCache().Find(9), stale);
  fresh.Reset();
  m.ApplyChanges(1);
  m.PutPage(stale);  // freed by its last PutPage
  m.ApplyChanges(3);
  EXPECT_EQ(m.SharedCache().Find(9)->PinCount(), 0);
}

TEST(PageCache, FailedWriteLeavesTheRestToDo) {
  FakePageManager m;
  for (int i = 0; i < 3; ++i) TKRVPageRef::Add(m, 1, 10);  // pages 0, 1, 2
  m.FailWriteOf = 1;
  EXPECT_NE(RaisedCode([&] { m.ApplyChanges(1); }), 0);
  EXPECT_EQ(m.Writes, 1);
  EXPECT_EQ(m.DirtyCount(1), 2);  // pages 1 and 2 still to write
  EXPECT_NE(m.SharedCache().Find(0), nullptr);
  m.FailWriteOf = -1;
  m.ApplyChanges(1);
  EXPECT_EQ(m.Writes, 3);
  EXPECT_EQ(m.DirtyCount(1), 0);
  EXPECT_EQ(m.SharedCache().Count(), 3);
}

TEST(PageCache, RemovedPagesAreFreedAtCommit) {
  FakePageManager m;
  m.Store(4, 10, 1);
  { TKRVPageRef p = TKRVPageRef::Get(m, 1, 4, 10, false); }
  m.RegisterRemovedPage(1, 4);
  EXPECT_TRUE(m.FreePool.empty());
  m.ApplyChanges(1);
  EXPECT_EQ(m.FreePool.count(4), 1u);
  EXPECT_EQ(m.SharedCache().Count(), 0);
}

// A page a session gives up leaves the shared cache as soon as nobody
// pins it, while it is clean: a table given up whole reads its index pages
// only to free them. One pinned then is let go when put back; one changed
// meanwhile joins the session's own pages as ever. Anyone reading a page
// given up reads it from storage again, as it stood.
TEST(PageCache, APageGivenUpLeavesTheCacheOnceNobodyPinsIt) {
  FakePageManager m;
  for (int32_t n = 1; n <= 3; ++n) m.Store(n, 10, static_cast<uint8_t>(n));
  for (int32_t n = 1; n <= 3; ++n) TKRVPageRef::Get(m, 1, n, 10, false);
  ASSERT_EQ(m.SharedCache().Count(), 3);
  m.RegisterRemovedPage(1, 1);
  EXPECT_EQ(m.SharedCache().Find(1), nullptr);
  {
    TKRVPageRef held = TKRVPageRef::Get(m, 1, 2, 10, false);
    m.RegisterRemovedPage(1, 2);
    EXPECT_EQ(m.SharedCache().Find(2), held.Page());
  }
  EXPECT_EQ(m.SharedCache().Find(2), nullptr);
  {
    TKRVPageRef changed = TKRVPageRef::Get(m, 1, 3, 10, false);
    m.RegisterRemovedPage(1, 3);
    changed->SetDirty(true);
    changed->GetData()[0] = 0x33;
  }
  EXPECT_TRUE(m.HoldsOwnCopy(1, 3));
  EXPECT_EQ(MarkOf(TKRVPageRef::Get(m, 1, 3, 10, false).Page()), 0x33);
  const int reads = m.Reads;
  EXPECT_EQ(MarkOf(TKRVPageRef::Get(m, 2, 1, 10, false).Page()), 1);
  EXPECT_EQ(m.Reads, reads + 1);
  m.CancelChanges(1);
  EXPECT_EQ(MarkOf(TKRVPageRef::Get(m, 1, 3, 10, false).Page()), 3);
  EXPECT_TRUE(m.FreePool.empty());
}

TEST(PageCache, EvictsLeastRecentlyUsedUnpinned) {
  FakePageManager m;
  m.SetCacheCapacity(3);
  for (int32_t n = 0; n < 6; ++n) m.Store(n, 10, static_cast<uint8_t>(n));
  TKRVPage* pinned = m.GetPage(0, 0, 10, false);  // the oldest, held
  for (int32_t n = 1; n <= 3; ++n) TKRVPageRef::Get(m, 0, n, 10, false);
  // Page 0 is pinned, so page 1 (the least recently used free one) goes.
  EXPECT_EQ(m.SharedCache().Count(), 3);
  EXPECT_EQ(m.SharedCache().Find(1), nullptr);
  EXPECT_NE(m.SharedCache().Find(0), nullptr);
  { TKRVPageRef p = TKRVPageRef::Get(m, 0, 2, 10, false); }  // 2 used again
  TKRVPageRef::Get(m, 0, 4, 10, false);
  EXPECT_EQ(m.SharedCache().Find(3), nullptr);
  EXPECT_NE(m.SharedCache().Find(2), nullptr);
  m.PutPage(pinned);
  TKRVPageRef::Get(m, 0, 5, 10, false);
  // Releasing page 0 gave it a fresh stamp, so page 2 is now the oldest.
  EXPECT_EQ(m.SharedCache().Count(), 3);
  EXPECT_EQ(m.SharedCache().Find(2), nullptr);
  EXPECT_NE(m.SharedCache().Find(0), nullptr);
}

// Random gets and releases, some pages held across many steps, against a
// plain model of the rule: a release that leaves a page free makes it the
// most recently used, and then, while the cache holds more than its
// capacity, the free page used longest ago leaves it; a held page never
// does. The pages kept, the reads from storage and the content every get
// sees must be the model's, for capacities down to one page.
TEST(PageCache, EvictionsFollowAPlainModelOfTheUseOrder) {
  struct TCase {
    int32_t Capacity;
    int32_t Pages;
    uint32_t Seed;
  };
  for (const TCase& c : {TCase{1, 6, 7}, TCase{3, 10, 11}, TCase{8, 24, 13}, TCase{8, 12, 17}, TCase{32, 90, 19}}) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.Capacity << ", pages " << c.Pages);
    FakePageManager m;
    m.SetCacheCapacity(c.Capacity);
    for (int32_t n = 0; n < c.Pages; ++n) m.Store(n, 10, static_cast<uint8_t>(n + 1));
    // The model: cached numbers with the step they were last used at
    // (entered or released free), and how often each is held.
    std::map<int32_t, int64_t> lastUse;
    std::map<int32_t, int> holds;
    std::vector<TKRVPage*> held;
    int modelReads = 0;
    int64_t clock = 0;
    std::mt19937 random(c.Seed);
    for (int step = 0; step < 4000; ++step) {
      const bool release = !held.empty() && (held.size() > 6 || random() % 2 == 0);
      if (!release) {
        const int32_t n = static_cast<int32_t>(random() % static_cast<uint32_t>(c.Pages));
        TKRVPage* p = m.GetPage(0, n, 10, false);
        ASSERT_EQ(MarkOf(p), n + 1) << step;
        if (!lastUse.count(n)) {
          ++modelReads;
          lastUse[n] = ++clock;
        }
        ++holds[n];
        held.push_back(p);
      } else {
        const size_t at = random() % held.size();
        TKRVPage* p = held[at];
        const int32_t n = p->PageNo();
        held.erase(held.begin() + static_cast<ptrdiff_t>(at));
        m.PutPage(p);
        if (--holds[n] == 0) {
          holds.erase(n);
          lastUse[n] = ++clock;
          while (static_cast<int32_t>(lastUse.size()) > c.Capacity) {
            auto oldest = lastUse.end();
            for (auto it = lastUse.begin(); it != lastUse.end(); ++it)
              if (!holds.count(it->first) && (oldest == lastUse.end() || it->second < oldest->second)) oldest = it;
            if (oldest == lastUse.end()) break;
            lastUse.erase(oldest);
          }
        }
      }
      ASSERT_EQ(m.Reads, modelReads) << step;
      ASSERT_EQ(m.SharedCache().Count(), static_cast<int32_t>(lastUse.size())) << step;
      for (int32_t n = 0; n < c.Pages; ++n) ASSERT_EQ(m.SharedCache().Find(n) != nullptr, lastUse.count(n) == 1) << step << " page " << n;
    }
    for (TKRVPage* p : held) m.PutPage(p);
  }
}

TEST(PageCache, RevalidateReloadsAChangedPage) {
  FakePageManager m;
  m.Store(3, 10, 1);
  { TKRVPageRef p = TKRVPageRef::Get(m, 0, 3, 10, true); }
  m.Revalidating = true;
  { TKRVPageRef p = TKRVPageRef::Get(m, 0, 3, 10, true); }  // same counter: no read
  EXPECT_EQ(m.Reads, 1);
  m.Stored[3][40] = 2;
  KRVPutI32LE(m.Stored[3].data() + 4, 5);  // another process wrote it
  {
    TKRVPageRef p = TKRVPageRef::Get(m, 0, 3, 10, true);
    EXPECT_EQ(m.Reads, 2);
    EXPECT_EQ(MarkOf(p.Page()), 2);
    EXPECT_TRUE(p->ReadFromStorage());
  }
  // A reload that fails leaves no half-read copy in the cache.
  KRVPutI32LE(m.Stored[3].data() + 4, 6);
  m.FailReads = true;
  EXPECT_EQ(RaisedCode([&] { TKRVPageRef::Get(m, 0, 3, 10, true); }), 20299);
  EXPECT_EQ(m.SharedCache().Find(3), nullptr);
}

TEST(PageCache, DestroyWithUncommittedPages) {
  FakePageManager m;
  { TKRVPageRef p = TKRVPageRef::Add(m, 0, 10); }
  EXPECT_EQ(RaisedCode([&] { m.Destroy(); }), 20097);
  m.ApplyChanges(0);
  EXPECT_EQ(RaisedCode([&] { m.Destroy(); }), 0);
}

TEST(Page, HeaderBuffersAndStamps) {
  FakePageManager m;
  TKRVPage p(&m);
  EXPECT_EQ(p.PageNo(), -1);
  EXPECT_EQ(RaisedCode([&] { p.GrowBuffer(1024); }), 20038);
  p.AllocBuffer();
  const uint8_t header[32] = {'K', 'R', 'V', 'P', 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
                              0,   0,   0,   0,   0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(std::memcmp(p.GetBuffer(), header, sizeof header), 0);
  EXPECT_EQ(p.GetDataSize(), 512 - 40);
  EXPECT_EQ(RaisedCode([&] { p.GrowBuffer(511); }), 20039);
  p.GetData()[0] = 0x5A;
  p.GrowBuffer(1024);
  EXPECT_EQ(p.GetData()[0], 0x5A);

  uint8_t borrowed[512] = {};
  borrowed[100] = 7;
  TKRVPage q(&m);
  q.BorrowBuffer(borrowed);
  q.GrowBuffer(600);
  EXPECT_TRUE(q.OwnsBuffer());
  EXPECT_EQ(q.GetBuffer()[100], 7);
  EXPECT_EQ(q.GetBuffer()[599], 0);

  int32_t table = 0;
  int32_t stamp = 0;
  bool present = true;
  EXPECT_FALSE(p.GetSessionStamp(3, table, stamp, present));
  p.SetSessionStamp(3, 9, 17);
  ASSERT_TRUE(p.GetSessionStamp(3, table, stamp, present));
  EXPECT_EQ(table, 9);
  EXPECT_EQ(stamp, 17);
  EXPECT_TRUE(present);
  ASSERT_TRUE(p.GetSessionStamp(-2, table, stamp, present));
  EXPECT_FALSE(present);
}

TEST(SortedPageList, OrderDeleteAndTouch) {
  FakePageManager m;
  std::vector<std::unique_ptr<TKRVPage>> pages;
  TKRVSortedPageList list;
  EXPECT_EQ(RaisedCode([&] { list.Delete(1); }), 20165);
  for (int32_t n : {50, 10, 30, 20, 40}) {
    pages.emplace_back(new TKRVPage(&m));
    pages.back()->SetPageNo(n);
    list.Add(pages.back().get());
  }
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(list.Items(i)->PageNo(), 10 * (i + 1));
  EXPECT_EQ(list.FindLeastRecentlyUsed()->PageNo(), 50);
  EXPECT_EQ(list.FindOlder(), nullptr);
  list.Touch(pages[0].get());
  EXPECT_EQ(list.FindLeastRecentlyUsed()->PageNo(), 10);
  EXPECT_EQ(RaisedCode([&] { list.Delete(35); }), 20166);
  list.Delete(30);
  EXPECT_EQ(list.IndexOf(30), -1);
  EXPECT_EQ(list.Find(40), pages[4].get());
  TKRVPage stranger(&m);
  stranger.SetPageNo(99);
  EXPECT_EQ(RaisedCode([&] { list.Touch(&stranger); }), 20167);
}

// A list long enough for its page table and its entries appended out of
// order, against a vector kept in order by inserting each page after the
// pages of its number: lookups of present and absent numbers (the first page
// of a number), the order read between adds, removals by position, by number,
// of the first entries and of a set of numbers, and stamps after touches.
TEST(SortedPageList, LongListsMatchAnOrderedModel) {
  FakePageManager m;
  std::vector<std::unique_ptr<TKRVPage>> pages;
  std::vector<TKRVPage*> model;
  TKRVSortedPageList list;
  std::mt19937 rng(1214);
  const auto add = [&](int32_t n) {
    pages.emplace_back(new TKRVPage(&m));
    pages.back()->SetPageNo(n);
    list.Add(pages.back().get());
    const auto after = [](int32_t k, const TKRVPage* p) { return k < p->PageNo(); };
    model.insert(std::upper_bound(model.begin(), model.end(), n, after), pages.back().get());
  };
  const auto firstOf = [&](int32_t n) -> TKRVPage* {
    for (TKRVPage* p : model)
      if (p->PageNo() == n) return p;
    return nullptr;
  };
  for (int round = 0; round < 40; ++round) {
    const int adds = static_cast<int>(rng() % 300);
    for (int i = 0; i < adds; ++i) {
      add(static_cast<int32_t>(rng() % 2000));  // numbers repeat
      const auto probe = static_cast<int32_t>(rng() % 2100);
      ASSERT_EQ(list.Find(probe), firstOf(probe)) << probe;
    }
    ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size()));
    for (int32_t i = 0; i < list.Count(); ++i) ASSERT_EQ(list.Items(i), model[static_cast<size_t>(i)]) << i;
    switch (round % 4) {
      case 0: {
        const auto at = static_cast<int32_t>(rng() % model.size());
        list.DeleteAt(at);
        model.erase(model.begin() + at);
        break;
      }
      case 1: {
        const int32_t n = model[rng() % model.size()]->PageNo();
        list.Delete(n);
        model.erase(std::find(model.begin(), model.end(), firstOf(n)));
        break;
      }
      case 2: {
        std::vector<int32_t> numbers;
        for (int i = 0; i < 50; ++i) numbers.push_back(static_cast<int32_t>(rng() % 2000));
        std::sort(numbers.begin(), numbers.end());
        std::set<TKRVPage*> removed;
        list.DeleteNumbers(numbers, [&](TKRVPage* p) { EXPECT_TRUE(removed.insert(p).second); });
        std::set<TKRVPage*> expected;
        for (TKRVPage* p : model)
          if (std::binary_search(numbers.begin(), numbers.end(), p->PageNo())) expected.insert(p);
        EXPECT_EQ(removed, expected);
        std::erase_if(model, [&](TKRVPage* p) { return expected.count(p) > 0; });
        break;
      }
      default: {
        const int32_t count = static_cast<int32_t>(std::min<size_t>(model.size(), 30));
        list.DeleteFirst(count);
        model.erase(model.begin(), model.begin() + count);
      }
    }
    for (int i = 0; i < 200; ++i) {
      const auto probe = static_cast<int32_t>(rng() % 2100);
      ASSERT_EQ(list.Find(probe), firstOf(probe)) << probe;
    }
    ASSERT_EQ(list.Count(), static_cast<int32_t>(model.size()));
    for (int32_t i = 0; i < list.Count(); ++i) ASSERT_EQ(list.Items(i), model[static_cast<size_t>(i)]) << i;
  }
  // Stamps: the page touched last is the newest, the one added first and
  // never touched the oldest.
  TKRVPage* touched = model.front();
  list.Touch(touched);
  TKRVPage* oldest = nullptr;
  for (const auto& p : pages)
    if (std::find(model.begin(), model.end(), p.get()) != model.end() && p.get() != touched) {
      oldest = p.get();
      break;
    }
  EXPECT_EQ(list.FindLeastRecentlyUsed(), oldest);
  EXPECT_EQ(list.FindLeastRecentlyUsedUnpinned(), oldest);
}

TEST(PageCacheList, UseOrderAndOneCopyPerNumber) {
  FakePageManager m;
  std::vector<std::unique_ptr<TKRVPage>> pages;
  TKRVPageCache cache;
  for (int32_t n : {50, 10, 30, 20}) {
    pages.emplace_back(new TKRVPage(&m));
    pages.back()->SetPageNo(n);
    EXPECT_TRUE(cache.Add(pages.back().get()));
  }
  TKRVPage twin(&m);
  twin.SetPageNo(30);
  EXPECT_FALSE(cache.Add(&twin));  // a second copy of page 30 is refused
  EXPECT_FALSE(cache.Remove(&twin));
  EXPECT_FALSE(twin.Cached());
  EXPECT_EQ(cache.Find(30), pages[2].get());
  EXPECT_EQ(RaisedCode([&] { cache.Touch(&twin); }), 20167);

  auto numbers = [&] {
    std::vector<int32_t> order;
    for (TKRVPage* p : cache.Pages()) order.push_back(p->PageNo());
    return order;
  };
  EXPECT_EQ(numbers(), (std::vector<int32_t>{50, 10, 30, 20}));
  cache.Touch(pages[0].get());  // 50 newest
  cache.Touch(pages[2].get());  // then 30
  EXPECT_EQ(numbers(), (std::vector<int32_t>{10, 20, 50, 30}));
  EXPECT_EQ(cache.FindLeastRecentlyUsedUnpinned()->PageNo(), 10);
  EXPECT_TRUE(cache.Remove(pages[1].get()));  // 10 out
  EXPECT_FALSE(pages[1]->Cached());
  EXPECT_EQ(cache.Find(10), nullptr);
  EXPECT_EQ(numbers(), (std::vector<int32_t>{20, 50, 30}));
  EXPECT_EQ(cache.Count(), 3);
  cache.Clear();
  EXPECT_EQ(cache.Count(), 0);
  EXPECT_EQ(cache.FindLeastRecentlyUsedUnpinned(), nullptr);
  EXPECT_FALSE(pages[0]->Cached());
  EXPECT_TRUE(cache.Add(pages[0].get()));  // usable again after Clear
  EXPECT_EQ(numbers(), (std::vector<int32_t>{50}));
}

TEST(StorageMessages, CodesAreUniqueAndInOrder) {
  int32_t last = 0;
  for (const TKRVMessage& row : gStorageMessages.Rows()) {
    EXPECT_GT(row.Code, last);
    last = row.Code;
  }
}

}  // namespace

// The map of page numbers the session keeps its pages moved out in, at
// three quarters full, against a plain model: numbers in and out in a
// random order (many sharing their home slot), every one found with its
// value while it is in and gone once out, through growth, removals from
// the middle of probe runs, and a clear.
TEST(PageNumberMap, EveryNumberStaysFoundAtThreeQuartersFull) {
  TKRVPageNumberMap<int64_t, 3> map;
  std::map<int32_t, int64_t> model;
  std::mt19937 rng(99);
  for (int step = 0; step < 30000; ++step) {
    const int32_t n = rng() % 2 ? static_cast<int32_t>(rng() % 4000) : static_cast<int32_t>(rng() % 300) * 1024;
    if (rng() % 3 != 0) {
      EXPECT_EQ(map.Add(n, step), model.emplace(n, step).second) << n;
    } else {
      EXPECT_EQ(map.Remove(n), model.erase(n) == 1) << n;
    }
    ASSERT_EQ(map.Count(), model.size());
    if (step % 1000 == 0)
      for (int32_t probe = 0; probe < 4000; ++probe) {
        const int64_t* value = map.Find(probe);
        const auto it = model.find(probe);
        ASSERT_EQ(value != nullptr, it != model.end()) << probe;
        if (value) {
          ASSERT_EQ(*value, it->second) << probe;
        }
      }
  }
  std::map<int32_t, int64_t> seen;
  map.ForEach([&](int32_t n, int64_t value) { seen.emplace(n, value); });
  EXPECT_EQ(seen, model);
  map.Clear();
  EXPECT_TRUE(map.Empty());
  for (const auto& [n, value] : model) EXPECT_FALSE(map.Contains(n)) << n;
  EXPECT_TRUE(map.Add(5, 1));
  EXPECT_EQ(*map.Find(5), 1);
}

// Slots written one by one and in runs, then read back in a shuffled
// order of their own, runs of neighbours and gaps among them: each buffer
// gets its slot's bytes.
TEST(SpillFile, SlotsReadBackInAnyOrder) {
  TKRVSpillFile file(512);
  std::vector<int64_t> slots;
  for (int i = 0; i < 300; ++i) slots.push_back(file.Take());
  for (int64_t slot : slots) file.Give(slot);  // all free: the file is cut
  for (int i = 0; i < 300; ++i) slots[static_cast<size_t>(i)] = file.Take();
  std::vector<uint8_t> bytes(512);
  for (int64_t slot : slots) {
    std::fill(bytes.begin(), bytes.end(), static_cast<uint8_t>(slot * 7 + 1));
    KRVPutI32LE(bytes.data(), static_cast<int32_t>(slot));
    file.Write(slot, bytes.data());
  }
  std::mt19937 rng(3);
  std::vector<int64_t> wanted;
  for (int64_t slot : slots)
    if (rng() % 4 != 0) wanted.push_back(slot);
  std::shuffle(wanted.begin(), wanted.end(), rng);
  std::vector<std::vector<uint8_t>> read(wanted.size(), std::vector<uint8_t>(512));
  std::vector<uint8_t*> into;
  for (auto& r : read) into.push_back(r.data());
  file.ReadMany(wanted.data(), into.data(), wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) {
    ASSERT_EQ(KRVGetI32LE(read[i].data()), wanted[i]) << i;
    ASSERT_EQ(read[i][511], static_cast<uint8_t>(wanted[i] * 7 + 1)) << i;
  }
}

// Many numbers in and out of the cache in a random order, numbers that
// share their home slot among them: every number stays found while it is
// cached and is gone once removed, through growth and removals from the
// middle of probe runs.
TEST(PageCacheList, FindsEveryCachedNumberThroughAddsAndRemovals) {
  FakePageManager m;
  std::map<int32_t, std::unique_ptr<TKRVPage>> model;
  std::vector<std::unique_ptr<TKRVPage>> spare;
  TKRVPageCache cache;
  uint32_t seed = 4242;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int step = 0; step < 20000; ++step) {
    // Numbers from a few ranges: small, multiples of 64 (same low bits),
    // large and negative.
    const int32_t kinds[] = {static_cast<int32_t>(next(300)), static_cast<int32_t>(next(200)) * 64,
                             2000000000 - static_cast<int32_t>(next(100)), -static_cast<int32_t>(next(50)) - 2};
    const int32_t n = kinds[next(4)];
    auto it = model.find(n);
    if (it == model.end() && next(3) != 0) {
      auto page = std::make_unique<TKRVPage>(&m);
      page->SetPageNo(n);
      ASSERT_TRUE(cache.Add(page.get())) << n;
      model.emplace(n, std::move(page));
    } else if (it != model.end()) {
      ASSERT_TRUE(cache.Remove(it->second.get())) << n;
      ASSERT_FALSE(it->second->Cached());
      model.erase(it);
    }
    ASSERT_EQ(cache.Count(), static_cast<int32_t>(model.size()));
    if (step % 500 == 0) {
      for (const auto& [number, page] : model) ASSERT_EQ(cache.Find(number), page.get()) << number;
      for (int32_t probe = -60; probe < 400; ++probe) {
        if (!model.count(probe)) {
          ASSERT_EQ(cache.Find(probe), nullptr) << probe;
        }
      }
    }
  }
  for (const auto& [number, page] : model) EXPECT_EQ(cache.Find(number), page.get()) << number;
  EXPECT_EQ(cache.Pages().size(), model.size());
  cache.Clear();
  for (const auto& [number, page] : model) EXPECT_EQ(cache.Find(number), nullptr);
}
