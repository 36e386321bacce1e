// The free-space maps alone, against a file kept in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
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

TEST(FreeSpaceMaps, SizesThatCannotHoldADatabaseAreRefused) {
  for (auto [pageSize, perExtent] : {std::pair<uint16_t, uint16_t>{49, 8}, {4096, 0}}) {
    TFakeFreeSpaceFile file(pageSize, perExtent);
    EXPECT_EQ(RaisedCode([&] { TKRVDatabaseFreeSpaceManager maps(file); }), 20237) << pageSize;
  }
}

}  // namespace
