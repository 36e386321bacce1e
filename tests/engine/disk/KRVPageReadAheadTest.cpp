// Reading pages ahead: the batch reads give the file's bytes through the
// system's ring and through separate reads alike, and a page read ahead
// into the cache is the page GetPage reads, or is left for GetPage.
#include <gtest/gtest.h>

#include "KRVTestUtil.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVPageReadBatch.h"
#include "engine/foundation/KRVMemory.h"

namespace {

using krvtest::RaisedCode;

using krvtest::FileBytes;
using krvtest::PutFileBytes;

// A file of `size` random bytes from `seed` (into `bytes`) made at `path`
// and opened for reading.
int OpenRandomFile(const std::string& path, size_t size, uint32_t seed, std::vector<uint8_t>& bytes) {
  bytes.resize(size);
  std::mt19937 random(seed);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  PutFileBytes(path, bytes);
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

class PageReadBatchTest : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { TKRVPageReadBatch::ForceSeparateReads(false); }
  krvtest::TScratchDir FScratch;
};

// Ten whole pages of 4096 random bytes and half a page: runs inside, at
// the end (stops after the whole pages) and past it (none).
TEST_P(PageReadBatchTest, RunsGetTheFileBytesAndOnlyWholePages) {
  TKRVPageReadBatch::ForceSeparateReads(GetParam());
  constexpr int32_t kPage = 4096;
  std::vector<uint8_t> file;
  const int fd = OpenRandomFile(FScratch.Dir() + "/pages.bin", 10 * kPage + kPage / 2, 75, file);
  ASSERT_GE(fd, 0);

  std::vector<std::vector<uint8_t>> buffers(12, std::vector<uint8_t>(kPage, 0xEE));
  std::vector<uint8_t*> at;
  for (auto& b : buffers) at.push_back(b.data());
  struct TCase {
    int32_t FirstPage, Count, Got;
  };
  const TCase cases[] = {{0, 3, 3}, {5, 1, 1}, {8, 4, 2}, {12, 2, 0}, {4, 1, 1}};
  std::vector<TKRVPageReadBatch::TRun> runs;
  size_t used = 0;
  for (const TCase& c : cases) {
    TKRVPageReadBatch::TRun run;
    run.Position = int64_t{c.FirstPage} * kPage;
    run.Buffers = at.data() + used;
    run.Count = c.Count;
    run.Got = -1;
    runs.push_back(run);
    used += static_cast<size_t>(c.Count);
  }
  TKRVPageReadBatch batch;
  batch.Read(fd, runs.data(), runs.size(), kPage);
  if (GetParam()) {
    EXPECT_FALSE(batch.UsedRing());
  }
  used = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(runs[r].Got, cases[r].Got);
    for (int32_t k = 0; k < runs[r].Got; ++k) {
      const uint8_t* want = file.data() + (cases[r].FirstPage + k) * kPage;
      EXPECT_EQ(std::memcmp(at[used + static_cast<size_t>(k)], want, kPage), 0);
    }
    used += static_cast<size_t>(cases[r].Count);
  }
  ::close(fd);

  // A descriptor that reads nothing: nothing got, nothing raised.
  for (auto& run : runs) run.Got = -1;
  batch.Read(-1, runs.data(), runs.size(), kPage);
  for (const auto& run : runs) EXPECT_EQ(run.Got, 0);
}

// A child forked after the parent's batch made its ring shares the ring's
// memory with the parent: its reads through the same batch go around the
// ring, get the same bytes, and leave the parent's ring working.
TEST(PageReadBatchFork, AForkedChildReadsWithoutTheParentsRing) {
  krvtest::TScratchDir scratch;
  constexpr int32_t kPage = 4096;
  std::vector<uint8_t> file;
  const int fd = OpenRandomFile(scratch.Dir() + "/pages.bin", 6 * kPage, 78, file);
  ASSERT_GE(fd, 0);
  std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(kPage, 0));
  std::vector<uint8_t*> at;
  for (auto& b : buffers) at.push_back(b.data());
  // Pages 0-1 and 4-5: two runs, so the ring is asked.
  TKRVPageReadBatch::TRun runs[2];
  runs[0].Position = 0;
  runs[0].Buffers = at.data();
  runs[0].Count = 2;
  runs[1].Position = int64_t{4} * kPage;
  runs[1].Buffers = at.data() + 2;
  runs[1].Count = 2;
  TKRVPageReadBatch batch;
  auto readRight = [&] {
    for (auto& b : buffers) std::fill(b.begin(), b.end(), uint8_t{0});
    batch.Read(fd, runs, 2, kPage);
    const int32_t firstPages[4] = {0, 1, 4, 5};
    if (runs[0].Got != 2 || runs[1].Got != 2) return false;
    for (size_t k = 0; k < 4; ++k)
      if (std::memcmp(at[k], file.data() + firstPages[k] * kPage, kPage) != 0) return false;
    return true;
  };
  ASSERT_TRUE(readRight());
  if (!batch.UsedRing()) GTEST_SKIP() << "the system offers no ring here";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 0: read right without the ring; 1: wrong bytes; 2: the ring used.
    const bool right = readRight();
    ::_exit(!right ? 1 : batch.UsedRing() ? 2 : 0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(readRight());
  EXPECT_TRUE(batch.UsedRing());
  ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(RingAndSeparate, PageReadBatchTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Separate") : std::string("Ring");
                         });

class PageReadAheadTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { TKRVPageReadBatch::ForceSeparateReads(GetParam()); }
  void TearDown() override { TKRVPageReadBatch::ForceSeparateReads(false); }
  std::string Path() const { return FScratch.Dir() + "/db.krv"; }
  static TKRVPassword Password() { return TKRVPassword{"ahead", 0}; }
  void Open(TKRVDiskPageManager& m) {
    bool readOnly = false, repair = false, multiUser = true;
    m.OpenDatabase(Path(), Password(), readOnly, repair, false, multiUser);
  }
  // A file of `count` record pages, each with its number's bytes in its
  // data; `otherKind` of them are system directory pages instead. Answers
  // the page numbers, ascending.
  std::vector<int32_t> Made(int32_t count, int32_t otherKind = -1) {
    TKRVDiskPageManager m;
    m.CreateDatabase(Path(), Password(), 4096, 8);
    std::vector<int32_t> pages;
    for (int32_t i = 0; i < count; ++i) {
      TKRVPageRef p = TKRVPageRef::Add(m, 0, i == otherKind ? kKRVPageFileSystemDirectory : kKRVPageTableRecord);
      for (int32_t k = 0; k < p->GetDataSize(); ++k) p->GetData()[k] = static_cast<uint8_t>(p->PageNo() * 7 + k);
      pages.push_back(p->PageNo());
    }
    m.ApplyChanges(0);
    std::sort(pages.begin(), pages.end());
    return pages;
  }
  static bool HoldsItsBytes(const TKRVPage& page) {
    for (int32_t k = 0; k < page.GetDataSize(); ++k)
      if (page.GetData()[k] != static_cast<uint8_t>(page.PageNo() * 7 + k)) return false;
    return true;
  }
  krvtest::TScratchDir FScratch;
};

// Every page of the walk is read ahead into the cache, deciphered and
// checked as GetPage reads it; then GetPage serves it from there.
TEST_P(PageReadAheadTest, PagesReadAheadAreThePagesGetPageReads) {
  const std::vector<int32_t> pages = Made(20);
  TKRVDiskPageManager m;
  Open(m);
  ASSERT_TRUE(m.ReadsAhead());
  // The service pages among the numbers are never taken.
  std::vector<int32_t> asked = pages;
  asked.insert(asked.begin(), 1);
  m.ReadAhead(0, asked.data(), asked.size(), kKRVPageTableRecord);
  EXPECT_EQ(m.SharedCache().Find(1), nullptr);
  for (int32_t p : pages) {
    SCOPED_TRACE(p);
    const TKRVPage* cached = m.SharedCache().Find(p);
    ASSERT_NE(cached, nullptr);
    EXPECT_TRUE(HoldsItsBytes(*cached));
    EXPECT_FALSE(m.WouldRead(0, p));
    TKRVPageRef got = TKRVPageRef::Get(m, 0, p, kKRVPageTableRecord, true);
    EXPECT_EQ(got.Page(), cached);
  }
}

// A page whose check fails, a page of another kind and a page a session
// holds its own copy of are not read ahead: GetPage reads and reports them
// as before.
TEST_P(PageReadAheadTest, WhatGetPageWouldRefuseOrNotReadIsLeftToIt) {
  const std::vector<int32_t> pages = Made(6, 2);
  // One data byte of the fourth page changed in the file: its CRC fails.
  // (The header of 380 bytes at the file's start, then the pages.)
  {
    std::vector<uint8_t> bytes = FileBytes(Path());
    bytes.at(static_cast<size_t>(380 + int64_t{pages[3]} * 4096 + 100)) ^= 0x5A;
    PutFileBytes(Path(), bytes);
  }
  TKRVDiskPageManager m;
  Open(m);
  {
    TKRVPageRef own = TKRVPageRef::Get(m, 1, pages[5], kKRVPageTableRecord, true);
    own->SetDirty(true);
    own->GetData()[0] = 0xAA;
  }
  m.ReadAhead(0, pages.data(), pages.size(), kKRVPageTableRecord);
  EXPECT_NE(m.SharedCache().Find(pages[0]), nullptr);
  EXPECT_NE(m.SharedCache().Find(pages[1]), nullptr);
  EXPECT_EQ(m.SharedCache().Find(pages[2]), nullptr);  // another kind
  EXPECT_EQ(m.SharedCache().Find(pages[3]), nullptr);  // its check fails
  EXPECT_NE(m.SharedCache().Find(pages[4]), nullptr);
  EXPECT_EQ(m.SharedCache().Find(pages[5]), nullptr);  // session 1's own
  EXPECT_EQ(RaisedCode([&] { TKRVPageRef::Get(m, 0, pages[2], kKRVPageTableRecord, true); }), 20153);
  EXPECT_EQ(RaisedCode([&] { TKRVPageRef::Get(m, 0, pages[3], kKRVPageTableRecord, true); }), 30446);
  EXPECT_EQ(TKRVPageRef::Get(m, 1, pages[5], kKRVPageTableRecord, true)->GetData()[0], 0xAA);
  EXPECT_TRUE(HoldsItsBytes(*TKRVPageRef::Get(m, 0, pages[5], kKRVPageTableRecord, true).Page()));
  m.CancelChanges(1);
}

// A page read ahead is trusted no longer than one read by GetPage at that
// moment: another opener's commit after it shows on the next revalidating
// GetPage.
TEST_P(PageReadAheadTest, AnotherOpenersCommitAfterTheReadShows) {
  const std::vector<int32_t> pages = Made(4);
  TKRVDiskPageManager reader, writer;
  Open(reader);
  Open(writer);
  reader.ReadAhead(0, pages.data(), pages.size(), kKRVPageTableRecord);
  ASSERT_NE(reader.SharedCache().Find(pages[2]), nullptr);
  {
    TKRVPageRef p = TKRVPageRef::Get(writer, 0, pages[2], kKRVPageTableRecord, true);
    p->SetDirty(true);
    p->GetData()[0] = 0x42;
  }
  writer.ApplyChanges(0);
  EXPECT_EQ(TKRVPageRef::Get(reader, 0, pages[2], kKRVPageTableRecord, true)->GetData()[0], 0x42);
  EXPECT_TRUE(HoldsItsBytes(*TKRVPageRef::Get(reader, 0, pages[1], kKRVPageTableRecord, true).Page()));
}

// A walk past a full cache: the pages the cache lets go for the ones read
// ahead hand their buffers on, so reading ahead takes no memory a full
// cache does not hold already, and works where none more is to be had.
TEST_P(PageReadAheadTest, AFullCacheReadsAheadIntoTheBuffersItLetsGo) {
  const std::vector<int32_t> pages = Made(60);
  TKRVDiskPageManager m;
  Open(m);
  m.SetCacheCapacity(40);
  for (size_t i = 0; i < 40; ++i) TKRVPageRef::Get(m, 0, pages[i], kKRVPageTableRecord, true);
  ASSERT_EQ(m.SharedCache().Count(), 40);
  struct TNoMoreMemory {
    int64_t Before = EngineMemoryManager->MemoryLimit;
    TNoMoreMemory() { EngineMemoryManager->MemoryLimit = EngineMemoryManager->AllocatedSize() + 1; }
    ~TNoMoreMemory() { EngineMemoryManager->MemoryLimit = Before; }
  };
  {
    const TNoMoreMemory noMore;
    for (size_t from = 40; from < 60; from += 10) {
      m.ReadAhead(0, pages.data() + from, 10, kKRVPageTableRecord);
      EXPECT_LE(m.SharedCache().Count(), 40);
      for (size_t i = from; i < from + 10; ++i) {
        SCOPED_TRACE(pages[i]);
        const TKRVPage* cached = m.SharedCache().Find(pages[i]);
        ASSERT_NE(cached, nullptr);
        EXPECT_TRUE(HoldsItsBytes(*cached));
      }
    }
  }
  // The pages let go are read again as they were stored.
  EXPECT_TRUE(HoldsItsBytes(*TKRVPageRef::Get(m, 0, pages[0], kKRVPageTableRecord, true).Page()));
}

INSTANTIATE_TEST_SUITE_P(RingAndSeparate, PageReadAheadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Separate") : std::string("Ring");
                         });

}  // namespace
