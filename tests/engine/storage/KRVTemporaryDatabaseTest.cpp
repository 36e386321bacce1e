// The temporary database: records and index pages spill to their files
// under a small memory budget and come back in order; with the switch set
// nothing leaves memory; no file outlives its stream; BLOB values go to an
// append-only store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "KRVEngineTables.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/storage/KRVTemporaryDatabase.h"

using krvtest::RaisedCode;

namespace {

// The free memory the budgets are taken from, and the temporary folder,
// for one test.
class TBudget {
 public:
  explicit TBudget(int64_t freeMemory) : FSaved(gKRVAvailableMemoryProvider) {
    gKRVAvailableMemoryProvider = [freeMemory] { return freeMemory; };
    const char* tmp = std::getenv("TMPDIR");
    if (tmp) FSavedTmp = tmp;
    FHadTmp = tmp != nullptr;
    setenv("TMPDIR", FDir.Dir().c_str(), 1);
  }
  ~TBudget() {
    gKRVAvailableMemoryProvider = FSaved;
    if (FHadTmp)
      setenv("TMPDIR", FSavedTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  // Directory entries left in the temporary folder.
  int Entries() const {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(FDir.Dir())) ++n;
    return n;
  }

 private:
  krvtest::TScratchDir FDir;
  std::function<int64_t()> FSaved;
  std::string FSavedTmp;
  bool FHadTmp = false;
};

std::vector<uint8_t> Record(int32_t size, int32_t n) {
  std::vector<uint8_t> r(static_cast<size_t>(size));
  for (int32_t i = 0; i < size; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(n * 31 + i);
  return r;
}

TEST(TemporaryRecordManager, SpillsPastTheBudgetAndReadsBackInOrder) {
  TBudget budget(10 * 16 * 5);  // a tenth is 5 records of 16 bytes
  TKRVTemporaryRecordManager m(16, 10, 2, false);
  ASSERT_FALSE(m.Squeezes());  // small records are stored as they are
  ASSERT_EQ(m.MemoryLimitBytes(), 80);
  TKRVRecordID id;
  for (int32_t n = 0; n < 5; ++n) {
    ASSERT_TRUE(m.InsertRecord(0, Record(16, n).data(), id));
    EXPECT_EQ(TKRVTemporaryRecordManager::RecordNumber(id), n);
  }
  EXPECT_EQ(m.RecordsInMemory(), 5);
  EXPECT_EQ(m.MemoryBytes(), 80);
  EXPECT_FALSE(m.HasRecordFile());
  // Record 5 waits in the write buffer: the file exists but is empty.
  ASSERT_TRUE(m.InsertRecord(0, Record(16, 5).data(), id));
  EXPECT_TRUE(m.HasRecordFile());
  EXPECT_EQ(m.RecordsInWriteBuffer(), 1);
  EXPECT_EQ(m.RecordFileSize(), 0);
  // Record 6 waits with it (the buffer holds a run of records); reading 6
  // writes both out.
  ASSERT_TRUE(m.InsertRecord(0, Record(16, 6).data(), id));
  EXPECT_EQ(m.RecordsInWriteBuffer(), 2);
  EXPECT_EQ(m.RecordFileSize(), 0);
  std::vector<uint8_t> got(16);
  m.ReadRecord(6, got.data());
  EXPECT_EQ(got, Record(16, 6));
  EXPECT_EQ(m.RecordFileSize(), 32);
  EXPECT_EQ(m.RecordsInWriteBuffer(), 0);
  EXPECT_EQ(budget.Entries(), 0) << "the record file is unlinked at once";
  for (int32_t n = 7; n < 40; ++n) ASSERT_TRUE(m.InsertRecord(0, Record(16, n).data(), id));

  // Walks both ways read everything back in order.
  TKRVGetRecordRequest r;
  r.Mode = grmNext;
  r.BeforeFirst = true;
  r.RecordBuffer = got.data();
  int32_t n = 0;
  for (m.GetRecord(0, r); r.Result == kKRVGetRecordFound; m.GetRecord(0, r), ++n) {
    ASSERT_EQ(TKRVTemporaryRecordManager::RecordNumber(r.RecordID), n);
    ASSERT_EQ(got, Record(16, n)) << n;
  }
  EXPECT_EQ(n, 40);
  EXPECT_EQ(r.Result, kKRVGetRecordEOF);
  r = {};
  r.Mode = grmPrior;
  r.AfterLast = true;
  r.RecordBuffer = got.data();
  for (m.GetRecord(0, r); r.Result == kKRVGetRecordFound; m.GetRecord(0, r)) --n;
  EXPECT_EQ(n, 0);
  EXPECT_EQ(r.Result, kKRVGetRecordBOF);

  EXPECT_FALSE(m.UpdateRecord(0, got.data(), {0, 0}));
  EXPECT_FALSE(m.DeleteRecord(0, {0, 0}));
  EXPECT_EQ(m.EstimateRecNo(0, {39, 0}), 40);
  EXPECT_EQ(m.EstimateRecNo(0, {40, 0}), -1);
  m.EmptyTable(0);
  EXPECT_FALSE(m.HasRecordFile());
  EXPECT_EQ(m.RecordCount, 0);
}

// Past the byte bound the records go to the file a run at a time and come
// back through the read buffer: every record reads back as written however
// the walk goes (forward, back, jumping, and between inserts), across many
// runs and with records of a size the run does not divide.
TEST(TemporaryRecordManager, RecordsPastTheByteBoundReadBackThroughRuns) {
  TBudget budget(int64_t{1} << 30);
  constexpr int32_t kSize = 1000;
  // Records with no run of zeros: each stored as one piece of 4 + kSize
  // bytes.
  constexpr int32_t kStored = kSize + 4;
  krvtest::TSetForScope<int64_t> bound(TKRVTemporaryRecordManager::MemoryBytesBound, int64_t{kStored} * 7 + 5);
  TKRVTemporaryRecordManager m(kSize, 10, 4, false);
  ASSERT_TRUE(m.Squeezes());
  ASSERT_EQ(m.MemoryLimitBytes(), int64_t{kStored} * 7 + 5);
  const int32_t perRun = TKRVTemporaryRecordManager::kFileRunBytes / kStored;
  const int32_t total = 7 + perRun * 3 + 17;
  // Record n carries n itself in its first bytes: no two look alike; no
  // byte is zero.
  const auto Record = [](int32_t size, int32_t n) {
    std::vector<uint8_t> r = ::Record(size, n);
    for (uint8_t& b : r) b = static_cast<uint8_t>(b | 1);
    std::memcpy(r.data(), &n, sizeof n);
    return r;
  };
  TKRVRecordID id;
  std::vector<uint8_t> got(kSize);
  for (int32_t n = 0; n < total; ++n) {
    ASSERT_TRUE(m.InsertRecord(0, Record(kSize, n).data(), id));
    if (n % 97 == 0) {  // reads between inserts see the records so far
      m.ReadRecord(n, got.data());
      ASSERT_EQ(got, Record(kSize, n)) << n;
      m.ReadRecord(n / 2, got.data());
      ASSERT_EQ(got, Record(kSize, n / 2)) << n;
    }
  }
  EXPECT_EQ(m.RecordsInMemory(), 7);
  EXPECT_EQ(m.RecordFileSize() + int64_t{m.RecordsInWriteBuffer()} * kStored, int64_t{total - 7} * kStored);
  for (int32_t n = 0; n < total; ++n) {
    m.ReadRecord(n, got.data());
    ASSERT_EQ(got, Record(kSize, n)) << n;
  }
  for (int32_t n = total - 1; n >= 0; --n) {
    m.ReadRecord(n, got.data());
    ASSERT_EQ(got, Record(kSize, n)) << n;
  }
  std::mt19937 random(7);
  for (int i = 0; i < 500; ++i) {
    const auto n = static_cast<int32_t>(random() % static_cast<uint32_t>(total));
    m.ReadRecord(n, got.data());
    ASSERT_EQ(got, Record(kSize, n)) << n;
  }
  EXPECT_EQ(RaisedCode([&] { m.ReadRecord(total, got.data()); }), 10127);
  m.EmptyTable(0);
  ASSERT_TRUE(m.InsertRecord(0, Record(kSize, 5).data(), id));
  m.ReadRecord(0, got.data());
  EXPECT_EQ(got, Record(kSize, 5));
}

// A memory part grows from small heap blocks into blocks carved out of
// large-page chunks: every record, on either side of that change and past
// the memory part, reads back as written, and emptying frees both kinds.
TEST(TemporaryRecordManager, LargeMemoryPartsLieInHeapAndLargePageBlocks) {
  TBudget budget(int64_t{1} << 34);
  constexpr int32_t kSize = 1000;
  const int64_t before = EngineMemoryManager->AllocatedSize();
  auto owned = std::make_unique<TKRVTemporaryRecordManager>(kSize, 10, 1024, false);  // blocks of 1 MB
  TKRVTemporaryRecordManager& m = *owned;
  // Records with no zero byte are stored in kSize + 4 bytes.
  constexpr int32_t kStored = kSize + 4;
  const auto total = static_cast<int32_t>(TKRVTemporaryRecordManager::MemoryBytesBound / kStored + 300);
  TKRVRecordID id;
  std::vector<uint8_t> record(kSize, 0x5A), got(kSize);
  for (int32_t n = 0; n < total; ++n) {
    const int32_t mark = n | 0x01010101;
    std::memcpy(record.data(), &mark, sizeof mark);
    record[kSize - 1] = static_cast<uint8_t>(n | 1);
    ASSERT_TRUE(m.InsertRecord(0, record.data(), id));
  }
  EXPECT_EQ(m.RecordsInMemory(), TKRVTemporaryRecordManager::MemoryBytesBound / kStored);
  for (int32_t n = 0; n < total; ++n) {
    m.ReadRecord(n, got.data());
    int32_t stored = -1;
    std::memcpy(&stored, got.data(), sizeof stored);
    ASSERT_EQ(stored, n | 0x01010101);
    ASSERT_EQ(got[kSize - 1], static_cast<uint8_t>(n | 1));
    ASSERT_EQ(got[kSize / 2], 0x5A);
  }
  m.EmptyTable(0);
  EXPECT_EQ(m.RecordsInMemory(), 0);
  owned.reset();
  EXPECT_EQ(EngineMemoryManager->AllocatedSize() - before, 0);
}

// A result of a few wide rows asks for a large first block: it comes from
// the heap, which serves one such result after another, and not from fresh
// large pages the system clears (2 MB) for every statement run. A result
// past its first block goes on in large pages. Every row reads back.
TEST(TemporaryRecordManager, AFewWideRowsTakeNoLargePages) {
  TBudget budget(int64_t{1} << 34);
  const TKRVLargePagesReuse reuse;  // large pages given back stay countable
  ASSERT_EQ(TKRVLargePagesReuse::KeptBytes(), size_t{0});
  constexpr int32_t kSize = 6000;
  for (const int32_t rows : {45, 400}) {
    SCOPED_TRACE(rows);
    // A first block for 100 rows: about 600 KB.
    auto m = std::make_unique<TKRVTemporaryRecordManager>(kSize, 10, 100, false);
    TKRVRecordID id;
    for (int32_t n = 0; n < rows; ++n) ASSERT_TRUE(m->InsertRecord(0, Record(kSize, n).data(), id));
    std::vector<uint8_t> got(kSize);
    for (int32_t n = 0; n < rows; ++n) {
      m->ReadRecord(n, got.data());
      ASSERT_EQ(got, Record(kSize, n)) << n;
    }
    m.reset();
    if (rows < 100)
      EXPECT_EQ(TKRVLargePagesReuse::KeptBytes(), size_t{0});
    else
      EXPECT_GT(TKRVLargePagesReuse::KeptBytes(), size_t{0});
  }
}

// The memory parts of tables that live at once (a statement's input beside
// its own result) share the byte bound: past its first megabyte a table
// keeps its records in memory only while the others leave room, and its
// records read back as written wherever they went; a small table keeps
// every record in memory whatever the others hold; a table freed gives its
// room back; the switch keeps every record in memory.
TEST(TemporaryRecordManager, TablesThatLiveAtOnceShareTheByteBound) {
  TBudget budget(int64_t{1} << 34);
  constexpr int32_t kSize = 1000;
  constexpr int32_t kStored = kSize + 4;  // no zero byte: one piece
  constexpr int64_t kOwn = int64_t{1} << 20;
  krvtest::TSetForScope<int64_t> bound(TKRVTemporaryRecordManager::MemoryBytesBound, int64_t{6} << 20);
  const int32_t total = static_cast<int32_t>((int64_t{6} << 20) / kStored + 500);
  const auto record = [](int32_t n) {
    std::vector<uint8_t> r(kSize, 0x3C);
    const int32_t mark = n | 0x01010101;
    std::memcpy(r.data(), &mark, sizeof mark);
    return r;
  };
  TKRVRecordID id;
  const auto fill = [&](TKRVTemporaryRecordManager& m, int32_t count) {
    for (int32_t n = 0; n < count; ++n) ASSERT_TRUE(m.InsertRecord(0, record(n).data(), id));
  };
  const auto readsBack = [&](TKRVTemporaryRecordManager& m, int32_t count) {
    std::vector<uint8_t> got(kSize);
    for (int32_t n = 0; n < count; ++n) {
      m.ReadRecord(n, got.data());
      ASSERT_EQ(got, record(n)) << n;
    }
  };
  auto first = std::make_unique<TKRVTemporaryRecordManager>(kSize, 10, 1024, false);
  fill(*first, total);
  EXPECT_EQ(first->RecordsInMemory(), (int64_t{6} << 20) / kStored);
  TKRVTemporaryRecordManager second(kSize, 10, 1024, false);
  fill(second, total);
  EXPECT_GT(second.RecordsInMemory(), 0);
  EXPECT_LE(second.MemoryBytes(), kOwn);
  EXPECT_TRUE(second.HasRecordFile());
  readsBack(second, total);
  TKRVTemporaryRecordManager small(kSize, 10, 1024, false);
  fill(small, 100);
  EXPECT_EQ(small.RecordsInMemory(), 100);
  EXPECT_FALSE(small.HasRecordFile());
  TKRVTemporaryRecordManager kept(kSize, 10, 1024, true);
  fill(kept, total);
  EXPECT_EQ(kept.RecordsInMemory(), total);
  readsBack(kept, total);
  kept.EmptyTable(0);
  // The first table's room goes to the next table made.
  readsBack(*first, total);
  first.reset();
  TKRVTemporaryRecordManager next(kSize, 10, 1024, false);
  fill(next, total);
  EXPECT_GT(next.MemoryBytes(), (int64_t{6} << 20) - 2 * kOwn - (int64_t{1} << 20));
  readsBack(next, total);
}

TEST(TemporaryRecordManager, MovesAtTheEdgesAndRecordIds) {
  TBudget budget(int64_t{1} << 30);
  TKRVTemporaryRecordManager m(4, 10, 1000, false);
  TKRVRecordID id;
  for (int32_t n = 0; n < 3; ++n) ASSERT_TRUE(m.InsertRecord(0, Record(4, n).data(), id));
  struct TCase {
    TKRVGetRecordMode Mode;
    int64_t From;  // -1 before first, -2 after last
    uint8_t Result;
    int64_t Found;
  };
  const TCase cases[] = {
      {grmNext, 2, kKRVGetRecordEOF, -1},     {grmNext, 0, kKRVGetRecordFound, 1},
      {grmPrior, 0, kKRVGetRecordBOF, -1},    {grmPrior, 2, kKRVGetRecordFound, 1},
      {grmCurrent, 3, kKRVGetRecordNotFound, -1}, {grmCurrent, 1, kKRVGetRecordFound, 1},
      {grmNext, -1, kKRVGetRecordFound, 0},   {grmPrior, -1, kKRVGetRecordBOF, -1},
      {grmPrior, -2, kKRVGetRecordFound, 2},  {grmNext, -2, kKRVGetRecordEOF, -1},
      {grmCurrent, -1, kKRVGetRecordNotFound, -1},
  };
  for (const TCase& c : cases) {
    TKRVGetRecordRequest r;
    r.Mode = c.Mode;
    r.BeforeFirst = c.From == -1;
    r.AfterLast = c.From == -2;
    if (c.From >= 0) r.RecordID = TKRVTemporaryRecordManager::RecordIDOf(c.From);
    m.GetRecord(0, r);
    EXPECT_EQ(r.Result, c.Result) << int(c.Mode) << " " << c.From;
    if (c.Found >= 0) {
      EXPECT_EQ(TKRVTemporaryRecordManager::RecordNumber(r.RecordID), c.Found);
    }
  }
  // 48-bit record numbers: the high 16 bits live in the slot.
  const int64_t big = (int64_t{0x1234} << 32) | 0x89ABCDEF;
  const TKRVRecordID bigId = TKRVTemporaryRecordManager::RecordIDOf(big);
  EXPECT_EQ(bigId.SlotNo, 0x1234);
  EXPECT_EQ(static_cast<uint32_t>(bigId.PageNo), 0x89ABCDEFu);
  EXPECT_EQ(TKRVTemporaryRecordManager::RecordNumber(bigId), big);
  EXPECT_EQ(RaisedCode([] { TKRVTemporaryRecordManager bad(0, 10, 1000, false); }), 10124);
}

TEST(TemporaryRecordManager, BudgetsAreSixtyFourBitAndTheSwitchKeepsEverythingInMemory) {
  {
    TBudget budget(int64_t{50} << 30);  // a tenth is 5 GB
    {
      krvtest::TSetForScope<int64_t> unbound(TKRVTemporaryRecordManager::MemoryBytesBound, INT64_MAX);
      TKRVTemporaryRecordManager m(4, 10, 1000, false);
      // The tenth of the free memory, never wrapped to a negative or small
      // number.
      EXPECT_EQ(m.MemoryLimitBytes(), int64_t{5} << 30);
    }
    // A table's memory part stays within its byte bound, however much is
    // free.
    TKRVTemporaryRecordManager m(4, 10, 1000, false);
    EXPECT_EQ(m.MemoryLimitBytes(), TKRVTemporaryRecordManager::MemoryBytesBound);
    TKRVTemporaryPageManager pm(false);
    EXPECT_EQ(pm.MemoryPageLimit(), (int64_t{5} << 30) / 4096);
  }
  TBudget budget(10 * 8 * 2);
  TKRVTemporaryRecordManager m(8, 10, 3, true);
  TKRVRecordID id;
  for (int32_t n = 0; n < 50; ++n) ASSERT_TRUE(m.InsertRecord(0, Record(8, n).data(), id));
  EXPECT_FALSE(m.HasRecordFile());
  EXPECT_EQ(m.RecordsInMemory(), 50);
  // Grown a step at a time, every record reads back as written.
  std::vector<uint8_t> got(8);
  for (int32_t n = 0; n < 50; ++n) {
    m.ReadRecord(n, got.data());
    ASSERT_EQ(got, Record(8, n)) << n;
  }
  TKRVTemporaryPageManager pm(true);
  for (int i = 0; i < 5; ++i) TKRVPageRef::Add(pm, 0, 0);
  pm.ApplyChanges(0);
  EXPECT_FALSE(pm.HasPageFile());
  EXPECT_EQ(budget.Entries(), 0);
}

// The stored form of a squeezed record: hand-checked bytes for a record of
// 72 bytes, and every record, whatever its runs of zeros, comes back as it
// was, within size + 4 stored bytes; a stored form that stands for more
// than the record is refused.
TEST(TemporaryRecordManager, SqueezedRecordsRoundTrip) {
  // Bytes 0-2 set, 3-39 zero, 40 set, 41-71 zero.
  std::vector<uint8_t> record(72, 0);
  record[0] = 0xA1;
  record[1] = 0xA2;
  record[2] = 0xA3;
  record[40] = 0xB4;
  std::vector<uint8_t> stored(76, 0xEE);
  const int32_t length = TKRVTemporaryRecordManager::SqueezeRecord(record.data(), 72, stored.data());
  // Words 1-4 (bytes 8-39) are zero: word 0 stays as it is. Word 5 holds
  // 0xB4; words 6-8 (bytes 48-71) are zero and reach the end.
  const std::vector<uint8_t> expected = {
      8,    0,    0xA1, 0xA2, 0xA3, 0, 0, 0, 0, 0, 32, 0,  // 8 bytes, 32 zeros
      8,    0,    0xB4, 0,    0,    0, 0, 0, 0, 0, 24, 0,  // 8 bytes, 24 zeros
  };
  ASSERT_EQ(length, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + length), expected);
  std::vector<uint8_t> back(72, 0xEE);
  ASSERT_TRUE(TKRVTemporaryRecordManager::UnsqueezeRecord(stored.data(), 72, back.data()));
  EXPECT_EQ(back, record);
  // A form standing for more bytes than the record has is refused.
  EXPECT_FALSE(TKRVTemporaryRecordManager::UnsqueezeRecord(stored.data(), 60, back.data()));
  const uint8_t empty[4] = {0, 0, 0, 0};
  EXPECT_FALSE(TKRVTemporaryRecordManager::UnsqueezeRecord(empty, 72, back.data()));

  std::mt19937 random(11);
  for (int32_t size : {64, 65, 71, 72, 79, 511, 779, 4096, 65535}) {
    for (int round = 0; round < 40; ++round) {
      std::vector<uint8_t> r(static_cast<size_t>(size), 0);
      // Runs of zeros and of bytes of every length, at any offset; the
      // first rounds all zero or none zero.
      for (int32_t at = 0; at < size;) {
        const int32_t run = 1 + static_cast<int32_t>(random() % 40);
        const bool zeros = round == 0 || (round != 1 && random() % 2 == 0);
        for (int32_t i = at; i < std::min(size, at + run); ++i)
          r[static_cast<size_t>(i)] = zeros ? 0 : static_cast<uint8_t>(1 + random() % 255);
        at += run;
      }
      std::vector<uint8_t> out(static_cast<size_t>(size) + 4 + 16, 0xEE);
      const int32_t n = TKRVTemporaryRecordManager::SqueezeRecord(r.data(), size, out.data());
      ASSERT_LE(n, size + 4) << size << " " << round;
      EXPECT_EQ(out[static_cast<size_t>(n)], 0xEE) << "nothing written past the stored form";
      std::vector<uint8_t> got(static_cast<size_t>(size), 0xEE);
      ASSERT_TRUE(TKRVTemporaryRecordManager::UnsqueezeRecord(out.data(), size, got.data())) << size << " " << round;
      ASSERT_EQ(got, r) << size << " " << round;
    }
  }
}

// Squeezed records of a result's kind (mostly zero padding) go through
// the memory part and the record file and read back as written, walked
// forward, back and at random; far more of them stay in memory than
// their full size would allow.
TEST(TemporaryRecordManager, SqueezedRecordsSpillAndReadBack) {
  TBudget budget(int64_t{1} << 30);
  constexpr int32_t kSize = 511;
  krvtest::TSetForScope<int64_t> bound(TKRVTemporaryRecordManager::MemoryBytesBound, int64_t{64} << 10);
  TKRVTemporaryRecordManager m(kSize, 10, 100, false);
  // Record n: its number, a text of n % 50 bytes, zeros, a flag at the end.
  const auto Record = [](int32_t n) {
    std::vector<uint8_t> r(kSize, 0);
    std::memcpy(r.data(), &n, sizeof n);
    for (int32_t i = 0; i < n % 50; ++i) r[static_cast<size_t>(16 + i)] = static_cast<uint8_t>('a' + (n + i) % 26);
    r[kSize - 1] = static_cast<uint8_t>(n % 2);
    return r;
  };
  constexpr int32_t kTotal = 6000;
  TKRVRecordID id;
  std::vector<uint8_t> got(kSize);
  for (int32_t n = 0; n < kTotal; ++n) ASSERT_TRUE(m.InsertRecord(0, Record(n).data(), id));
  EXPECT_GT(m.RecordsInMemory(), 4 * ((int64_t{64} << 10) / kSize));
  EXPECT_LE(m.MemoryBytes(), int64_t{64} << 10);
  EXPECT_TRUE(m.HasRecordFile());
  EXPECT_LT(m.RecordFileSize(), int64_t{kTotal} * kSize / 4);
  for (int32_t n = 0; n < kTotal; ++n) {
    m.ReadRecord(n, got.data());
    ASSERT_EQ(got, Record(n)) << n;
  }
  for (int32_t n = kTotal - 1; n >= 0; --n) {
    m.ReadRecord(n, got.data());
    ASSERT_EQ(got, Record(n)) << n;
  }
  std::mt19937 random(5);
  for (int i = 0; i < 500; ++i) {
    const auto n = static_cast<int32_t>(random() % kTotal);
    m.ReadRecord(n, got.data());
    ASSERT_EQ(got, Record(n)) << n;
  }
}

TEST(TemporaryPageManager, PagesPastTheLimitGoToThePageFile) {
  TBudget budget(10 * 4096 * 2);  // two pages in memory
  TKRVTemporaryPageManager pm(false);
  ASSERT_EQ(pm.MemoryPageLimit(), 2);
  std::vector<int32_t> numbers;
  for (int i = 0; i < 4; ++i) {
    TKRVPageRef page = TKRVPageRef::Add(pm, 0, 0);
    page->GetData()[100] = static_cast<uint8_t>(0x40 + i);
    numbers.push_back(page->PageNo());
    if (i == 2) {
      EXPECT_TRUE(pm.HasPageFile());
      EXPECT_EQ(pm.PageFileSize(), 4096 * 3 * 3 / 2);  // sized to one and a half times
      EXPECT_TRUE(page->OwnsBuffer());
    }
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2, 3}));
  pm.ApplyChanges(0);
  EXPECT_EQ(budget.Entries(), 0);
  pm.SetCacheCapacity(0);  // every read goes to storage
  for (int i = 0; i < 4; ++i) {
    TKRVPageRef page = TKRVPageRef::Get(pm, 0, i, kKRVAnyPageType, false);
    EXPECT_EQ(page->GetData()[100], 0x40 + i) << i;
  }
  // A file page number is never reused; a memory one is.
  pm.FreePageNo(3);
  pm.FreePageNo(0);
  {
    TKRVPageRef page = TKRVPageRef::Add(pm, 0, 0);
    EXPECT_EQ(page->PageNo(), 4);
  }
  pm.ApplyChanges(0);
  TKRVPage loose(&pm);
  loose.SetPageNo(3);
  EXPECT_EQ(RaisedCode([&] { pm.ReadPage(&loose); }), 10396);
  EXPECT_EQ(RaisedCode([&] { pm.WritePage(&loose); }), 10397);
}

// ---- whole tables ----

class TemporaryTable : public ::testing::Test {
 protected:
  void Create(uint8_t disableTempFiles, bool withBlob = true) {
    Cursor.Session = &FSession;
    Cursor.TableName = "R";
    Cursor.DisableTempFiles = disableTempFiles;
    FDatabase.ConnectSession(&FSession);
    TKRVFieldDefs fields;
    krvtest::AddStandardFields(fields, withBlob);
    TKRVIndexDefs indexes;
    krvtest::AddIndex(indexes, "BY_NAME", "NAME", false, false);
    TKRVConstraintDefs constraints;
    Table = static_cast<TKRVTemporaryTableData*>(FDatabase.CreateTableData(&Cursor));
    Table->CreateTable(&Cursor, fields, indexes, constraints);
    Table->OpenTable(&Cursor);
    Cursor.Attach(Table);
    NameIndex = Table->IndexManager->IndexDefs().GetIndexDef(0)->ObjectID;
  }
  void TearDown() override {
    if (Table) Table->CloseTable(&Cursor);
  }
  std::vector<std::string> WalkNames() {
    Cursor.CurrentIndexID = NameIndex;
    Cursor.ResetRecordBitmap();
    Cursor.BeforeFirst = true;
    Cursor.AfterLast = false;
    std::vector<std::string> names;
    while (Table->GetRecord(Cursor, grmNext) == kKRVGetRecordFound)
      names.push_back(*krvtest::RecordName(Cursor, Cursor.RecordBuffer));
    return names;
  }

  krvtest::TEngineServices FServices;
  TKRVTemporaryDatabaseData FDatabase;
  krvtest::TFakeSession FSession;
  krvtest::TEngineCursor Cursor;
  TKRVTemporaryTableData* Table = nullptr;
  int32_t NameIndex = -1;
};

// Under a small budget records and index pages spill, and the index and
// the natural order still read back everything in order.
TEST_F(TemporaryTable, SpillsRecordsAndIndexPagesAndReadsBackInOrder) {
  TBudget budget(10 * 4096 * 3);  // 3 pages; a few hundred records
  Create(0, false);
  std::mt19937 random(3);
  std::vector<std::string> names;
  for (int32_t i = 0; i < 3000; ++i) {
    std::string name = std::to_string(random() % 100000);
    names.push_back(name);
    krvtest::FillRecord(Cursor, i, name);
    ASSERT_TRUE(Table->InsertRecord(Cursor));
  }
  EXPECT_TRUE(Table->TemporaryRecordManager()->HasRecordFile());
  EXPECT_TRUE(Table->TemporaryPageManager()->HasPageFile());
  EXPECT_EQ(budget.Entries(), 0);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(WalkNames(), sorted);
  Cursor.CurrentIndexID = -1;
  Cursor.ResetRecordBitmap();
  Cursor.BeforeFirst = true;
  Cursor.AfterLast = false;
  int32_t n = 0;
  while (Table->GetRecord(Cursor, grmNext) == kKRVGetRecordFound) {
    ASSERT_EQ(krvtest::RecordId(Cursor, Cursor.RecordBuffer), n);
    ++n;
  }
  EXPECT_EQ(n, 3000);
  // Natural record numbers.
  Table->SetRecNoNatural(Cursor, 0);
  EXPECT_EQ(Table->GetRecNoNatural(Cursor), 1);
  Table->SetRecNoNatural(Cursor, 1);
  EXPECT_EQ(Table->GetRecNoNatural(Cursor), 1);
  Table->SetRecNoNatural(Cursor, 2500);
  EXPECT_EQ(Table->GetRecNoNatural(Cursor), 2500);
  EXPECT_FALSE(Table->UpdateRecord(Cursor));
  EXPECT_FALSE(Table->DeleteRecord(Cursor));
}

// Every session of "TEMP" works as session id 0 and transactions do not
// reach its tables: a record inserted inside one session's transaction is
// read at once through the other session, and stays after the rollback's
// work on the database (CancelChanges).
TEST_F(TemporaryTable, SessionsAreSessionZeroAndTransactionsDoNotReachTheTables) {
  Create(1, false);
  krvtest::TFakeSession second;
  second.SessionID = 7;
  FDatabase.ConnectSession(&second);
  EXPECT_EQ(second.SessionID, 0);
  krvtest::TEngineCursor other;
  other.Session = &second;
  other.TableName = "R";
  ASSERT_EQ(FDatabase.FindTableData(&other), Table);
  Table->OpenTable(&other);
  other.Attach(Table);
  FSession.StartTransaction();
  krvtest::FillRecord(Cursor, 1, "A");
  ASSERT_TRUE(Table->InsertRecord(Cursor));
  FDatabase.CancelChanges(FSession.SessionID);
  FSession.Rollback();
  other.CurrentIndexID = NameIndex;
  other.BeforeFirst = true;
  ASSERT_EQ(Table->GetRecord(other, grmNext), kKRVGetRecordFound);
  EXPECT_EQ(krvtest::RecordName(other, other.RecordBuffer), "A");
  Table->CloseTable(&other);
  FDatabase.DisconnectSession(&second);
}

TEST_F(TemporaryTable, WithTheSwitchNoFileIsEverMade) {
  TBudget budget(10 * 4096);
  Create(1);
  for (int32_t i = 0; i < 1500; ++i) {
    krvtest::FillRecord(Cursor, i, "N" + std::to_string(i));
    if (i % 5) {
      ASSERT_TRUE(Table->InsertRecord(Cursor));
      continue;
    }
    krvtest::WriteBlob(*Table, Cursor, krvtest::kColData, std::vector<uint8_t>(3000, static_cast<uint8_t>(i)));
    ASSERT_TRUE(Table->InsertRecord(Cursor));
  }
  EXPECT_FALSE(Table->TemporaryRecordManager()->HasRecordFile());
  EXPECT_FALSE(Table->TemporaryPageManager()->HasPageFile());
  EXPECT_NE(dynamic_cast<TKRVMemoryStream*>(Table->BlobStore()), nullptr);
  EXPECT_EQ(WalkNames().size(), 1500u);
}

TEST_F(TemporaryTable, BlobsAppendToTheStoreAndSurviveEmptying) {
  TBudget budget(int64_t{1} << 30);
  Create(0);
  krvtest::FillRecord(Cursor, 1, "A");
  const std::vector<uint8_t> first(5000, 1), second(70000, 2);
  krvtest::WriteBlob(*Table, Cursor, krvtest::kColData, first);
  const int64_t afterFirst = Table->BlobStore()->Size();
  krvtest::WriteBlob(*Table, Cursor, krvtest::kColData, second);
  // Two entries; the field points at the second.
  EXPECT_EQ(KRVGetU64LE(Cursor.RecordBuffer + Cursor.TableFieldDefs->GetFieldDef(krvtest::kColData)->Offset),
            static_cast<uint64_t>(afterFirst));
  ASSERT_TRUE(Table->InsertRecord(Cursor));
  EXPECT_EQ(*krvtest::ReadBlobValue(*Table, Cursor, krvtest::kColData), second);
  // A BLOB opened while its record is inserted starts empty.
  {
    std::unique_ptr<TKRVStream> s(Table->OpenBlobStream(Cursor, true, 2, krvtest::kColData));
    EXPECT_EQ(s->Size(), 0);
  }
  // As a buffer, appended again.
  uint8_t* data = nullptr;
  TKRVBlobDataInfo info;
  Table->GetBlobData(Cursor, krvtest::kColData, data, info, Cursor.RecordBuffer);
  EXPECT_EQ(info.UncompressedSize, 70000);
  EXPECT_LT(info.StoredSize, 70000);  // compressed
  krvtest::FillRecord(Cursor, 2, "B");
  Table->SetBlobData(Cursor, krvtest::kColData, data, info, Cursor.RecordBuffer);
  EngineMemoryManager->FreeAndNillMem(data);
  EXPECT_EQ(*krvtest::ReadBlobValue(*Table, Cursor, krvtest::kColData), second);
  // An empty value is NULL.
  krvtest::WriteBlob(*Table, Cursor, krvtest::kColData, {});
  EXPECT_TRUE(IsBitSet(krvtest::kColData, Cursor.RecordBuffer));

  // Emptied, the table keeps a store, empty, and takes new values.
  Table->EmptyTable(&Cursor);
  ASSERT_NE(Table->BlobStore(), nullptr);
  EXPECT_EQ(Table->BlobStore()->Size(), 0);
  krvtest::FillRecord(Cursor, 3, "C");
  krvtest::WriteBlob(*Table, Cursor, krvtest::kColData, first);
  ASSERT_TRUE(Table->InsertRecord(Cursor));
  EXPECT_EQ(*krvtest::ReadBlobValue(*Table, Cursor, krvtest::kColData), first);
}

TEST_F(TemporaryTable, BlobWorkWithoutAStoreGivesItsCodes) {
  TBudget budget(int64_t{1} << 30);
  Create(0, false);  // no BLOB field: no store
  krvtest::TEngineCursor c;
  c.Session = &FSession;
  c.RecordBuffer = Cursor.AllocRecordBuffer();
  TKRVBlobDataInfo info;
  info.UncompressedSize = 1;
  uint8_t byte = 0;
  TKRVMemoryStream stream;
  stream.Modified = true;
  EXPECT_EQ(RaisedCode([&] { Table->OpenBlobStream(c, false, 1, 0); }), 10140);
  EXPECT_EQ(RaisedCode([&] { Table->ReadBlob(c.RecordBuffer, 0, stream); }), 10144);
  EXPECT_EQ(RaisedCode([&] { Table->SetBlobData(c, 0, &byte, info, c.RecordBuffer); }), 10506);
  TKRVFieldDefs none;
  TKRVIndexDefs noIndexes;
  TKRVConstraintDefs constraints;
  c.TableName = "E";
  auto* empty = FDatabase.CreateTableData(&c);
  EXPECT_EQ(RaisedCode([&] { empty->CreateTable(&c, none, noIndexes, constraints); }), 10132);
  empty->DeleteTable(nullptr, false);
}

}  // namespace
