#include <gtest/gtest.h>

#include "KRVTestUtil.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVMemory.h"

namespace {

using krvtest::RaisedCode;

TEST(TKRVMemoryManager, BlockLayoutIsHeaderDataGuard) {
  TKRVMemoryManager mm;
  auto* p = static_cast<uint8_t*>(mm.GetMem(10));
  const uint8_t* raw = p - 9;
  // size 10, method 0, signature AC CC CA AC, then data, then guard CE AC CE AC
  const uint8_t header[] = {10, 0, 0, 0, 0, 0xAC, 0xCC, 0xCA, 0xAC};
  EXPECT_EQ(std::memcmp(raw, header, 9), 0);
  const uint8_t guard[] = {0xCE, 0xAC, 0xCE, 0xAC};
  EXPECT_EQ(std::memcmp(p + 10, guard, 4), 0);
  EXPECT_EQ(mm.GetMemSize(p), 10);
  EXPECT_EQ(mm.GetMemSize(nullptr), 0);
  EXPECT_EQ(mm.AllocatedSize(), 10);
  mm.FreeAndNillMem(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.AllocatedSize(), 0);
}

TEST(TKRVMemoryManager, ZeroSizeAndLimit) {
  TKRVMemoryManager mm;
  std::string msg;
  EXPECT_EQ(RaisedCode([&] { mm.GetMem(0); }, &msg), 30286);
  EXPECT_EQ(msg, "Cannot allocate 0 bytes - Native error: 30286");
  mm.MemoryLimit = 100;
  void* p = mm.GetMem(60);
  EXPECT_EQ(RaisedCode([&] { mm.GetMem(41); }, &msg), 30004);
  EXPECT_EQ(msg, "Memory limit exceeded (Limit = 100 bytes) - Native error: 30004");
  EXPECT_EQ(mm.AllocatedSize(), 60);
  mm.FreeAndNillMem(p);
}

TEST(TKRVMemoryManager, FailedAllocationIsWrappedIn30015) {
  TKRVMemoryManager mm;
  std::string msg;
  EXPECT_EQ(RaisedCode([&] { mm.GetMem(int64_t{1} << 40); }, &msg), 30015);
  EXPECT_EQ(msg.rfind("GetMem error: ", 0), 0u) << msg;
  EXPECT_EQ(RaisedCode([&] { mm.GetMem(-5); }), 30015);
  EXPECT_EQ(mm.AllocatedSize(), 0);
}

TEST(TKRVMemoryManager, OverrunIsFoundAfterTheRelease) {
  TKRVMemoryManager mm;
  auto* p = static_cast<uint8_t*>(mm.GetMem(16));
  p[16] = 0;  // one byte past the end
  EXPECT_EQ(RaisedCode([&] { mm.FreeAndNillMem(p); }), 30137);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.AllocatedSize(), 0);
}

// Large-page blocks are blocks as any other (header, guard, size, limit,
// overrun found) whose memory is a fresh mapping; sizes around the large
// page's edge all hold their bytes. The allocator on the same mappings
// serves a vector through its growth, aligned for its type.
TEST(TKRVMemoryManager, LargePageBlocksAndAllocator) {
  TKRVMemoryManager mm;
  for (int64_t size : {int64_t{1}, (int64_t{2} << 20) - 13, (int64_t{2} << 20) - 12, int64_t{5} << 20}) {
    auto* p = static_cast<uint8_t*>(mm.GetLargeMem(size));
    std::memset(p, 0x5A, static_cast<size_t>(size));
    EXPECT_EQ(mm.GetMemSize(p), size);
    EXPECT_EQ(mm.AllocatedSize(), size);
    EXPECT_EQ(p[size - 1], 0x5A);
    mm.FreeAndNillMem(p);
    EXPECT_EQ(mm.AllocatedSize(), 0);
  }
  auto* p = static_cast<uint8_t*>(mm.GetLargeMem(100));
  p[100] = 0;
  EXPECT_EQ(RaisedCode([&] { mm.FreeAndNillMem(p); }), 30137);
  mm.MemoryLimit = 1000;
  EXPECT_EQ(RaisedCode([&] { mm.GetLargeMem(1001); }), 30004);

  std::vector<uint64_t, TKRVLargePagesAllocator<uint64_t>> v;
  for (uint64_t i = 0; i < 600000; ++i) v.push_back(i * 7);  // past kFrom, grown through copies
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % alignof(uint64_t), 0u);
  for (uint64_t i = 0; i < v.size(); i += 997) ASSERT_EQ(v[i], i * 7);
  decltype(v)().swap(v);
}

// Large pages given back while a reuse scope lives serve the next mappings,
// whole or cut from a larger stretch, never twice at once; past the bound
// and outside any scope they go back to the system, and the last scope's
// end gives back all it kept.
TEST(TKRVLargePagesReuse, GivenBackPagesServeTheNextMappingsOnce) {
  constexpr size_t kMB = size_t{1} << 20;
  const auto overlaps = [](const uint8_t* a, size_t an, const uint8_t* b, size_t bn) { return a < b + bn && b < a + an; };
  {
    TKRVLargePagesReuse outer;
    auto* six = static_cast<uint8_t*>(KRVMapLargePages(6 * kMB - 100));
    ASSERT_NE(six, nullptr);
    std::memset(six, 0x11, 6 * kMB);
    KRVUnmapLargePages(six, 6 * kMB - 100);
    EXPECT_EQ(TKRVLargePagesReuse::KeptBytes(), 6 * kMB);
    {
      TKRVLargePagesReuse inner;
      // Cut from the kept stretch: two large pages, then the four left.
      auto* two = static_cast<uint8_t*>(KRVMapLargePages(2 * kMB));
      EXPECT_EQ(TKRVLargePagesReuse::KeptBytes(), 4 * kMB);
      auto* four = static_cast<uint8_t*>(KRVMapLargePages(3 * kMB + 1));
      EXPECT_EQ(TKRVLargePagesReuse::KeptBytes(), 0u);
      // None kept: fresh pages.
      auto* fresh = static_cast<uint8_t*>(KRVMapLargePages(kMB));
      for (const uint8_t* p : {two, four, fresh}) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (2 * kMB), 0u);
        EXPECT_TRUE(overlaps(p, 2 * kMB, six, 6 * kMB) || p == fresh);
      }
      EXPECT_FALSE(overlaps(two, 2 * kMB, four, 4 * kMB));
      EXPECT_FALSE(overlaps(fresh, 2 * kMB, six, 6 * kMB));
      std::memset(two, 0x22, 2 * kMB);
      std::memset(four, 0x44, 4 * kMB);
      std::memset(fresh, 0x66, 2 * kMB);
      EXPECT_EQ(two[2 * kMB - 1], 0x22);
      EXPECT_EQ(four[0], 0x44);
      EXPECT_EQ(four[4 * kMB - 1], 0x44);
      KRVUnmapLargePages(two, 2 * kMB);
      KRVUnmapLargePages(four, 3 * kMB + 1);
      KRVUnmapLargePages(fresh, kMB);
      EXPECT_EQ(TKRVLargePagesReuse::KeptBytes(), 8 * kMB);
    }
    // The inner scope's end keeps them: the outer one still lives.
    EXPECT_EQ(TKRVLargePagesReuse::KeptBytes(), 8 * kMB);
    // Past the bound a stretch goes back to the system.
    const size_t over = TKRVLargePagesReuse::kKeptBytes - 8 * kMB + 2 * kMB;
    void* big = KRVMapLargePages(over);
    ASSERT_NE(big, nullptr);
    KRVUnmapLargePages(big, over);
    EXPECT_EQ(TKRVLargePagesReuse::KeptBytes(), 8 * kMB);
  }
  EXPECT_EQ(TKRVLargePagesReuse::KeptBytes(), 0u);
  // No scope: given back at once.
  void* alone = KRVMapLargePages(2 * kMB);
  ASSERT_NE(alone, nullptr);
  KRVUnmapLargePages(alone, 2 * kMB);
  EXPECT_EQ(TKRVLargePagesReuse::KeptBytes(), 0u);
}

// Page frames share chunks: frames of two sizes, past a chunk's worth,
// each keep their own bytes while their neighbours are written, freed in
// a scattered order and taken again; an overrun is still found, a resize
// keeps the bytes, and sizes past the frame limit are served as blocks.
TEST(TKRVMemoryManager, FramesKeepTheirBytesBesideTheirNeighbours) {
  TKRVMemoryManager mm;
  constexpr int kFrames = 300;  // more than one 2 MB chunk of 16 KB frames
  for (int64_t size : {int64_t{16384}, int64_t{4096}}) {
    std::vector<uint8_t*> frames(kFrames);
    const auto fill = [&](int i) { std::memset(frames[i], i % 251, static_cast<size_t>(size)); };
    const auto intact = [&](int i) {
      for (int64_t b = 0; b < size; b += 509)
        if (frames[i][b] != i % 251 || frames[i][size - 1] != i % 251) return false;
      return mm.GetMemSize(frames[i]) == size;
    };
    for (int i = 0; i < kFrames; ++i) {
      frames[i] = static_cast<uint8_t*>(mm.GetFrameMem(size));
      fill(i);
    }
    for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(intact(i)) << size << " frame " << i;
    for (int i = 0; i < kFrames; i += 3) mm.FreeAndNillMem(frames[i]);
    for (int i = 0; i < kFrames; i += 3) {
      frames[i] = static_cast<uint8_t*>(mm.GetFrameMem(size));
      fill(i);
    }
    for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(intact(i)) << size << " frame " << i << " after reuse";
    mm.ReallocMem(frames[7], false, size + 100);
    EXPECT_EQ(frames[7][size - 1], 7);
    for (uint8_t*& f : frames) mm.FreeAndNillMem(f);
    EXPECT_EQ(mm.AllocatedSize(), 0);
  }
  auto* p = static_cast<uint8_t*>(mm.GetFrameMem(100));
  p[100] = 0;
  EXPECT_EQ(RaisedCode([&] { mm.FreeAndNillMem(p); }), 30137);
  p = static_cast<uint8_t*>(mm.GetFrameMem(TKRVMemoryManager::kMaxFrameSize + 1));
  p[TKRVMemoryManager::kMaxFrameSize] = 1;
  mm.FreeAndNillMem(p);
  mm.MemoryLimit = 1000;
  EXPECT_EQ(RaisedCode([&] { mm.GetFrameMem(1001); }), 30004);
  EXPECT_EQ(mm.AllocatedSize(), 0);
}

TEST(TKRVMemoryManager, FramesAreTakenAndFreedAcrossThreads) {
  TKRVMemoryManager mm;
  std::vector<std::thread> threads;
  std::atomic<int> damaged{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&mm, &damaged, t] {
      std::vector<uint8_t*> held;
      for (int i = 0; i < 3000; ++i) {
        auto* f = static_cast<uint8_t*>(mm.GetFrameMem(8192));
        std::memset(f, t + 1, 8192);
        held.push_back(f);
        if (i % 3 == 2) {
          // Free two of the held frames, checking they kept this thread's bytes.
          for (int k = 0; k < 2; ++k) {
            uint8_t* g = held[static_cast<size_t>(i * 7 % static_cast<int>(held.size()))];
            std::erase(held, g);
            if (g[0] != t + 1 || g[8191] != t + 1) ++damaged;
            mm.FreeAndNillMem(g);
          }
        }
      }
      for (uint8_t* f : held) mm.FreeAndNillMem(f);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(mm.AllocatedSize(), 0);
}

TEST(TKRVMemoryManager, ForeignPointerIsRefused) {
  TKRVMemoryManager mm;
  void* live = mm.GetMem(4);
  uint8_t foreign[32] = {};
  void* p = foreign + 9;
  std::string msg;
  EXPECT_EQ(RaisedCode([&] { mm.FreeAndNillMem(p); }), 30001);
  EXPECT_EQ(p, foreign + 9);
  EXPECT_EQ(mm.AllocatedSize(), 4);
  EXPECT_EQ(RaisedCode([&] { mm.GetMemSize(p); }), 30005);
  EXPECT_EQ(RaisedCode([&] { mm.ReallocMem(p, true, 8); }, &msg), 30014);
  EXPECT_EQ(msg, "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014");
  EXPECT_EQ(p, foreign + 9);
  mm.FreeAndNillMem(live);
}

TEST(TKRVMemoryManager, ReallocMovesAndZeroFills) {
  TKRVMemoryManager mm;
  auto* p = static_cast<uint8_t*>(mm.GetMem(4));
  std::memcpy(p, "\x01\x02\x03\x04", 4);
  uint8_t* before = p;
  mm.ReallocMemZeroed(p, 10);
  EXPECT_NE(p, before);
  const uint8_t grown[] = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(p, grown, 10), 0);
  before = p;
  mm.ReallocMem(p, false, 2);
  EXPECT_NE(p, before);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[1], 2);
  EXPECT_EQ(mm.GetMemSize(p), 2);
  EXPECT_EQ(mm.AllocatedSize(), 2);
  // Resizing to 0 fails inside GetMem; the old block stays.
  before = p;
  EXPECT_EQ(RaisedCode([&] { mm.ReallocMem(p, true, 0); }), 30014);
  EXPECT_EQ(p, before);
  EXPECT_EQ(mm.GetMemSize(p), 2);
  mm.FreeAndNillMem(p);
  EXPECT_EQ(mm.AllocatedSize(), 0);
}

TEST(TKRVMemoryManager, ReallocOfAnOverrunBlockLeaksNothing) {
  TKRVMemoryManager mm;
  auto* p = static_cast<uint8_t*>(mm.GetMem(4));
  p[4] = 0;
  EXPECT_EQ(RaisedCode([&] { mm.ReallocMem(p, true, 8); }), 30014);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.AllocatedSize(), 0);
}

TEST(TKRVMemoryManager, SizeIsBalancedAcrossThreads) {
  TKRVMemoryManager mm;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&mm] {
      for (int i = 1; i < 2000; ++i) {
        void* p = mm.AllocMem(i % 300 + 1);
        mm.FreeAndNillMem(p);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mm.AllocatedSize(), 0);
}

TEST(TKRVMemoryManager, FreeMemoryHonoursTheLimit) {
  TKRVMemoryManager mm;
  auto saved = gKRVAvailableMemoryProvider;
  gKRVAvailableMemoryProvider = [] { return int64_t{8} << 30; };
  EXPECT_EQ(mm.GetFreeMemory(), int64_t{8} << 30);
  EXPECT_EQ(mm.AvailablePhysicalMemory, int64_t{8} << 30);
  mm.MemoryLimit = 1000;
  EXPECT_EQ(mm.GetFreeMemory(), 1000);
  gKRVAvailableMemoryProvider = saved;
  EXPECT_GT(TKRVMemoryManager().GetFreeMemory(), 0);
}

TEST(GetMemMethodForSize, OneRowTable) {
  EXPECT_EQ(GetMemMethodForSize(13), 0);
  EXPECT_EQ(GetMemMethodForSize(0x7FFFFFFF), 0);
  EXPECT_EQ(GetMemMethodForSize(-1), 0);
}

TEST(MoveBytes, OverlapsInBothDirections) {
  for (int distance : {-5, -3, -2, -1, 1, 2, 3, 4, 7}) {
    uint8_t buf[64], expected[64];
    for (int i = 0; i < 64; ++i) buf[i] = expected[i] = static_cast<uint8_t>(i * 7);
    const int src = 20, count = 30;
    std::memmove(expected + src + distance, expected + src, count);
    MoveBytes(buf + src, buf + src + distance, count);
    EXPECT_EQ(std::memcmp(buf, expected, 64), 0) << distance;
  }
  uint8_t one = 5;
  MoveBytes(&one, &one, 0);
  MoveBytes(&one, &one, -3);
  EXPECT_EQ(one, 5);
}

TEST(TKRVMemBlock, ReleasesOnEveryPath) {
  int64_t before = EngineMemoryManager->AllocatedSize();
  {
    TKRVMemBlock block(100, true);
    EXPECT_EQ(block.Data()[99], 0);
    EXPECT_EQ(block.Size(), 100);
  }
  EXPECT_EQ(EngineMemoryManager->AllocatedSize(), before);
}

}  // namespace
