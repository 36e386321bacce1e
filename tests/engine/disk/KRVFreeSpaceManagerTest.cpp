// The free-space maps alone, against a file kept in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "KRVTestUtil.h"
#include "engine/disk/KRVFileFormat.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVPage.h"

namespace {

using krvtest::RaisedCode;

// A database file's narrow side in memory: the header's counts, the
// service pages by number, the lock count, and a log of the calls that
// touch the file outside the lock.
class TFakeFreeSpaceFile : public TKRVFreeSpaceFile {
 public:
  TFakeFreeSpaceFile(uint16_t pageSize, uint16_t perExtent) : FPageSize(pageSize), FPerExtent(perExtent) {}

  uint16_t FileHeaderPageSize() const override { return FPageSize; }
  uint16_t FileHeaderPagesPerExtent() const override { return FPerExtent; }
  void ReadPageCounts(int32_t& total, int32_t& highest, bool reread) override {
    if (reread) Touch();
    total = Total;
    highest = Highest;
  }
  void WritePageCounts(int32_t total, int32_t highest) override {
    Touch();
    Total = total;
    Highest = highest;
  }
  bool LockDatabase() override {
    if (Busy) return false;
    ++Locks;
    return true;
  }
  bool UnlockDatabase() override {
    if (Locks == 0) return false;
    --Locks;
    return true;
  }
  int32_t DatabaseLockWaitTries() const override { return 3; }
  int32_t DatabaseLockWaitSleepMs() const override { return 1; }
  void ReadServicePage(int32_t pageNo, uint8_t* buffer) override {
    Touch();
    auto it = Pages.find(pageNo);
    if (it == Pages.end() || pageNo >= Total) {
      std::memset(buffer, 0, FPageSize);
      KRVInitPageHeader(buffer);
      return;
    }
    std::memcpy(buffer, it->second.data(), FPageSize);
  }
  void WriteServicePage(int32_t pageNo, uint8_t* buffer) override {
    Touch();
    ASSERT_LT(pageNo, Total);
    KRVPutI32LE(buffer + KRVPageHeader::kChangeCounter, KRVGetI32LE(buffer + KRVPageHeader::kChangeCounter) + 1);
    Pages[pageNo].assign(buffer, buffer + FPageSize);
  }
  int32_t ExtendFile(int32_t n) override {
    Touch();
    Total += n;
    return Total;
  }
  int32_t TruncateFile(int32_t n) override {
    Touch();
    Total -= n;
    for (auto it = Pages.lower_bound(Total); it != Pages.end();) it = Pages.erase(it);
    return Total;
  }

  // Bit of page n in the PFS maps, worked out from the layout alone.
  bool PFSBit(int32_t n) const {
    const int32_t perPFS = 8 * (FPageSize - 40);
    const auto& page = Pages.at(n / perPFS * perPFS);
    const int32_t within = n % perPFS;
    return (page[40 + within / 8] >> (within % 8)) & 1;
  }
  // Pair of extent x in the EAM maps.
  int EAMPair(int32_t x) const {
    const int32_t perEAM = 4 * (FPageSize - 40);
    int32_t at = x / perEAM * perEAM * FPerExtent;
    if (at % (8 * (FPageSize - 40)) == 0) ++at;
    const int32_t within = x % perEAM;
    return (Pages.at(at)[40 + within / 4] >> (2 * (within % 4))) & 3;
  }

  std::map<int32_t, std::vector<uint8_t>> Pages;
  int32_t Total = 0;
  int32_t Highest = -1;
  int Locks = 0;
  bool Busy = false;
  int Unlocked = 0;  // file calls made without the database lock

 private:
  void Touch() {
    if (Locks == 0) ++Unlocked;
  }
  uint16_t FPageSize;
  uint16_t FPerExtent;
};

// 50-byte pages, 2 per extent: 10 data bytes, so P = 80 pages per PFS
// page, X = 40 extents per EAM page, A = 80 pages per EAM page; the service
// pages are 0, 1, 80, 81, 160, 161, ...
TEST(FreeSpaceMaps, AllocationFollowsTheMapsAndKeepsThemTrue) {
  TFakeFreeSpaceFile file(50, 2);
  TKRVDatabaseFreeSpaceManager maps(file);
  EXPECT_EQ(maps.PagesPerPFSPage(), 80);
  EXPECT_EQ(maps.PagesPerEAMPage(), 80);
  // The first allocation makes six pages and hands out page 2.
  EXPECT_EQ(maps.AllocatePage(), 2);
  EXPECT_EQ(file.Total, 6);
  EXPECT_EQ(file.Highest, 2);
  std::set<int32_t> used{2};
  for (int i = 0; i < 200; ++i) {
    const int32_t n = maps.AllocatePage();
    EXPECT_FALSE(maps.IsServicePage(n)) << n;
    EXPECT_TRUE(used.insert(n).second) << n;
    EXPECT_LT(n, file.Total);
  }
  EXPECT_EQ(file.Locks, 0);
  EXPECT_EQ(file.Unlocked, 0);
  // Every page's bit says whether it is in use or a map page; the pair of
  // every extent of data pages up to the highest one in use says full (3)
  // or has a free page (1).
  for (int32_t n = 0; n < file.Total; ++n)
    EXPECT_EQ(file.PFSBit(n), used.count(n) == 1 || maps.IsServicePage(n)) << n;
  for (int32_t x = 0; 2 * x + 1 <= file.Highest; ++x) {
    if (maps.IsServicePage(2 * x) || maps.IsServicePage(2 * x + 1)) continue;
    const bool full = file.PFSBit(2 * x) && file.PFSBit(2 * x + 1);
    EXPECT_EQ(file.EAMPair(x), full ? 3 : 1) << x;
  }
  // A freed page is handed out again before the file grows.
  const int32_t total = file.Total;
  maps.FreePage(100);
  EXPECT_FALSE(file.PFSBit(100));
  EXPECT_EQ(file.EAMPair(50), 1);
  std::set<int32_t> again;
  while (file.Total == total) again.insert(maps.AllocatePage());
  EXPECT_EQ(again.count(100), 1u);
}

TEST(FreeSpaceMaps, ReleaseCutsWholeStepsAndNeverEndsOnAMapPage) {
  TFakeFreeSpaceFile file(50, 1);
  TKRVDatabaseFreeSpaceManager maps(file);
  std::vector<int32_t> pages;
  for (int i = 0; i < 90; ++i) pages.push_back(maps.AllocatePage());
  while (!pages.empty()) {
    const int32_t before = file.Total;
    maps.FreePage(pages.back());
    pages.pop_back();
    EXPECT_EQ(file.Highest, pages.empty() ? -1 : pages.back());
    EXPECT_FALSE(maps.IsServicePage(file.Total - 1)) << file.Total;
    EXPECT_LE(file.Total, before);
    EXPECT_GT(file.Total, file.Highest);
  }
  EXPECT_EQ(file.Locks, 0);
  EXPECT_EQ(file.Unlocked, 0);
  EXPECT_EQ(maps.AllocatePage(), 2);  // the maps still lead to the first page
}

// The header's highest page in use after any mix of allocations and
// releases, and after a rollback puts the file back as it was: always the
// highest data page the model holds in use, over files of several map pages
// whose size grows and shrinks; and the file's size is the one the release
// rule gives for that page.
TEST(FreeSpaceMaps, TheHighestPageInUseStaysExactThroughFreesAndRollbacks) {
  // Map pages of 80 and of 720 pages (10 and 90 bytes of bits).
  for (const uint16_t pageSize : {uint16_t{50}, uint16_t{130}}) {
  SCOPED_TRACE(pageSize);
  TFakeFreeSpaceFile file(pageSize, 2);
  TKRVDatabaseFreeSpaceManager maps(file);
  std::mt19937 random(5);
  std::set<int32_t> used;
  struct TSaved {
    std::map<int32_t, std::vector<uint8_t>> Pages;
    int32_t Total, Highest;
    std::set<int32_t> Used;
  };
  std::vector<TSaved> saved;
  // Rounds of growth to a few hundred pages, then of shrinking.
  for (int round = 0; round < 3000; ++round) {
    const unsigned pick = random() % 100;
    if (pick < 2) {
      saved.push_back({file.Pages, file.Total, file.Highest, used});
    } else if (pick < 3 && !saved.empty()) {
      const TSaved& back = saved[saved.size() - 1 - random() % std::min<size_t>(saved.size(), 3)];
      file.Pages = back.Pages;
      file.Total = back.Total;
      file.Highest = back.Highest;
      used = back.Used;
    } else if (pick < (round / 600 % 2 == 0 ? 80u : 35u) || used.empty()) {
      ASSERT_TRUE(used.insert(maps.AllocatePage()).second);
    } else {
      // Mostly the highest pages, so the file also shrinks.
      auto it = used.end();
      for (unsigned back = 1 + random() % (random() % 2 ? 3 : used.size()); back > 0 && it != used.begin(); --back) --it;
      const int32_t total = file.Total;
      maps.FreePage(*it);
      used.erase(it);
      const int32_t highest = used.empty() ? -1 : *used.rbegin();
      ASSERT_EQ(file.Highest, highest) << round;
      // A release cuts the free tail in whole growth steps, never past a
      // page in use and never onto a map page.
      ASSERT_LE(file.Total, total);
      ASSERT_GT(file.Total, highest);
      ASSERT_FALSE(maps.IsServicePage(file.Total - 1));
    }
    ASSERT_EQ(file.Highest, used.empty() ? -1 : *used.rbegin()) << round;
  }
  for (int32_t n = 0; n < file.Total; ++n)
    EXPECT_EQ(file.PFSBit(n), used.count(n) == 1 || maps.IsServicePage(n)) << n;
  EXPECT_EQ(file.Locks, 0);
  }
}

// 50-byte pages, 3 per extent: an EAM page covers 120 pages, so the second
// one, page 120, lies inside the PFS page at 80. When the file is cut back
// below 120, that PFS page keeps page 120's used bit; growing over 120
// again makes the map page anew and must take the bit as it finds it.
TEST(FreeSpaceMaps, GrowingAgainOverACutOffMapPageSucceeds) {
  TFakeFreeSpaceFile file(50, 3);
  TKRVDatabaseFreeSpaceManager maps(file);
  std::vector<int32_t> pages;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    while (file.Total <= 130) pages.push_back(maps.AllocatePage());
    ASSERT_TRUE(file.PFSBit(120));
    while (file.Total > 100) {
      maps.FreePage(pages.back());
      pages.pop_back();
    }
    ASSERT_GT(file.Total, 81);  // the PFS page at 80 is still there
  }
  while (file.Total <= 130) pages.push_back(maps.AllocatePage());
  const std::set<int32_t> used(pages.begin(), pages.end());
  for (int32_t n = 0; n < file.Total; ++n)
    EXPECT_EQ(file.PFSBit(n), used.count(n) == 1 || maps.IsServicePage(n)) << n;
  EXPECT_EQ(file.Locks, 0);
}

// Pages in use far apart, below long runs of free ones: each release of the
// highest finds the next one down, wherever it lies in its byte of bits.
TEST(FreeSpaceMaps, TheHighestPageInUseIsFoundBelowLongFreeRuns) {
  TFakeFreeSpaceFile file(130, 1);
  TKRVDatabaseFreeSpaceManager maps(file);
  std::set<int32_t> used;
  for (int i = 0; i < 700; ++i) used.insert(maps.AllocatePage());
  for (auto it = used.begin(); it != used.end();) {
    if (*it > 20 && *it % 89 != 0 && *it % 131 != 0) {
      maps.FreePage(*it);
      it = used.erase(it);
    } else {
      ++it;
    }
    ASSERT_EQ(file.Highest, *used.rbegin());
  }
  while (!used.empty()) {
    maps.FreePage(*used.rbegin());
    used.erase(std::prev(used.end()));
    ASSERT_EQ(file.Highest, used.empty() ? -1 : *used.rbegin());
  }
}

TEST(FreeSpaceMaps, ErrorsLeaveTheLockFree) {
  TFakeFreeSpaceFile file(50, 2);
  TKRVDatabaseFreeSpaceManager maps(file);
  const int32_t a = maps.AllocatePage();
  EXPECT_EQ(RaisedCode([&] { maps.FreePage(a + 1); }), 30427);  // free already
  EXPECT_EQ(file.Locks, 0);
  file.Busy = true;
  EXPECT_EQ(RaisedCode([&] { maps.AllocatePage(); }), 20231);
  EXPECT_EQ(RaisedCode([&] { maps.FreePage(a); }), 20232);
  file.Busy = false;
  // A damaged EAM page (wrong kind) stops the search and the release.
  KRVPutU16LE(file.Pages.at(1).data() + KRVPageHeader::kPageType, kKRVPageTableRecord);
  EXPECT_EQ(RaisedCode([&] { maps.AllocatePage(); }), 30423);
  EXPECT_EQ(file.Locks, 0);
  EXPECT_EQ(RaisedCode([&] { maps.FreePage(a); }), 30428);
  EXPECT_EQ(file.Locks, 0);
  EXPECT_EQ(RaisedCode([&] { maps.CheckNotServicePage(80); }), 30434);
}

// Maps of a kilobyte of bits (8192 pages a PFS page): a page freed in a
// nearly full file is found wherever its bit lies among the map's bytes,
// before, on and after eight-byte boundaries, and two freed pages are
// handed out lowest first.
TEST(FreeSpaceMaps, AFreedPageIsFoundWhereverItsBitLies) {
  TFakeFreeSpaceFile file(1064, 8);
  TKRVDatabaseFreeSpaceManager maps(file);
  ASSERT_EQ(maps.PagesPerPFSPage(), 8192);
  while (file.Highest < 8100) maps.AllocatePage();
  const int32_t highest = file.Highest;
  const int32_t total = file.Total;
  const int32_t targets[] = {2, 7, 59, 63, 64, 65, 127, 128, 517, 4000, 8095};
  for (int32_t page : targets) {
    maps.FreePage(page);
    EXPECT_EQ(maps.AllocatePage(), page);
  }
  for (size_t i = 0; i + 1 < std::size(targets); ++i) {
    maps.FreePage(targets[i + 1]);
    maps.FreePage(targets[i]);
    EXPECT_EQ(maps.AllocatePage(), targets[i]);
    EXPECT_EQ(maps.AllocatePage(), targets[i + 1]);
  }
  EXPECT_EQ(file.Highest, highest);
  EXPECT_EQ(file.Total, total);
}

TEST(FreeSpaceMaps, SizesThatCannotHoldADatabaseAreRefused) {
  for (auto [pageSize, perExtent] : {std::pair<uint16_t, uint16_t>{49, 8}, {4096, 0}}) {
    TFakeFreeSpaceFile file(pageSize, perExtent);
    EXPECT_EQ(RaisedCode([&] { TKRVDatabaseFreeSpaceManager maps(file); }), 20237) << pageSize;
  }
}

}  // namespace
