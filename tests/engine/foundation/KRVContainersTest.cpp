#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <set>
#include <vector>

#include "KRVStreamTestUtil.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVStreams.h"

namespace {

using krvtest::RaisedCode;

TEST(TKRVIntegerArray, GrowsByADoublingStepAndShrinks) {
  TKRVIntegerArray a(0, 10, 100);
  a.Append(5);
  EXPECT_EQ(a.Capacity(), 20);  // the step doubles before it is used
  for (int i = 1; i < 21; ++i) a.Append(i);
  EXPECT_EQ(a.Capacity(), 60);  // 20 + 40
  EXPECT_EQ(a.Count(), 21);
  a.SetCount(500);
  EXPECT_EQ(a.Capacity(), 500);  // more than capacity + step: exactly the count
  EXPECT_EQ(a[499], 0);
  a.SetCount(3);
  EXPECT_EQ(a.Capacity(), 3);  // spare room above the shrink step
  a.Delete(0);
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 2);
  EXPECT_TRUE(a.ValueExists(2));
  EXPECT_FALSE(a.ValueExists(5));
  a.Delete(7);  // outside: nothing
  EXPECT_EQ(a.Count(), 2);
  a.SetCount(0);
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_EQ(a.Items(), nullptr);
}

TEST(TKRVIntegerArray, RefusesACountItsStorageCannotHold) {
  TKRVIntegerArray a(0, 10, 100);
  a.Append(7);
  const int32_t tooMany = static_cast<int32_t>(INT32_MAX / sizeof(int32_t)) + 1;
  EXPECT_THROW(a.SetCount(tooMany), std::bad_alloc);
  EXPECT_EQ(a.Count(), 1);
  EXPECT_EQ(a[0], 7);
}

TEST(TKRVSortedStringPtrArray, KeepsInsertionOrder) {
  int x = 0, y = 0, z = 0;
  TKRVSortedStringPtrArray list;
  list.Add(&z);
  list.Add(&x);
  list.Insert(1, &y);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(1), &y);
  EXPECT_EQ(list.IndexOf(&x), 2);
  list.Delete(0);
  EXPECT_EQ(list.IndexOf(&z), -1);
  EXPECT_THROW(list.Delete(5), std::out_of_range);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(BitRoutines, NullBitmapBits) {
  uint8_t buf[2] = {0, 0x02};
  EXPECT_TRUE(IsBitSet(9, buf));  // mask 0x02 of byte 1
  EXPECT_FALSE(IsBitSet(8, buf));
  SetBitValue(true, 3, buf);
  SetBitValue(false, 9, buf);
  EXPECT_EQ(buf[0], 0x08);
  EXPECT_EQ(buf[1], 0x00);
}

TKRVBitsArray* WithBits(TKRVBitsArray& a, int32_t size, std::initializer_list<int32_t> bits) {
  a.SetSize(size);
  for (int32_t b : bits) a.SetBit(b, true);
  return &a;
}

// The search skips clear bytes and words; every start in both directions
// must still meet the same bit as a walk bit by bit, across word edges and
// up to the last, partly used byte.
TEST(TKRVBitsArray, FindSetBitAgreesWithABitByBitWalk) {
  const std::vector<std::vector<int32_t>> layouts = {{}, {0}, {130}, {7, 8, 63, 64, 65}, {3, 70, 71, 129}};
  for (const auto& layout : layouts) {
    TKRVBitsArray a;
    a.SetSize(131);
    std::set<int32_t> set(layout.begin(), layout.end());
    for (int32_t b : layout) a.SetBit(b, true);
    for (int32_t from = -1; from <= 131; ++from) {
      for (bool forward : {true, false}) {
        const bool fromStart = from == -1;
        int32_t expected = -1;
        if (forward) {
          auto it = set.upper_bound(fromStart ? -1 : from);
          if (it != set.end()) expected = *it;
        } else {
          auto it = set.lower_bound(fromStart ? 131 : from);
          if (it != set.begin()) expected = *std::prev(it);
        }
        int32_t bit = -1;
        const bool found = a.FindSetBit(fromStart, forward, fromStart ? 0 : from, bit);
        EXPECT_EQ(found, expected >= 0) << from << " " << forward;
        if (found) {
          EXPECT_EQ(bit, expected) << from << " " << forward;
        }
      }
    }
  }
}

TEST(TKRVBitsArray, OrdinalsAndSearches) {
  TKRVBitsArray a;
  WithBits(a, 12, {1, 4, 9});
  EXPECT_EQ(a.SetBitCount(), 3);
  EXPECT_EQ(a.FindNthSetBit(0), 1);
  EXPECT_EQ(a.FindNthSetBit(2), 9);
  EXPECT_EQ(a.GetSetBitOrdinal(9), 2);
  EXPECT_EQ(a.GetSetBitOrdinal(5), 1);
  EXPECT_EQ(a.GetSetBitOrdinal(0), -1);
  int32_t bit = -1;
  EXPECT_TRUE(a.FindSetBit(false, false, 4, bit));
  EXPECT_EQ(bit, 1);
  EXPECT_TRUE(a.FindSetBit(true, false, 0, bit));
  EXPECT_EQ(bit, 9);
  EXPECT_TRUE(a.FindSetBit(false, true, 4, bit));
  EXPECT_EQ(bit, 9);
  EXPECT_FALSE(a.FindSetBit(false, true, 9, bit));
  EXPECT_TRUE(a.FindFirstBit(false, bit));
  EXPECT_EQ(bit, 0);
  EXPECT_TRUE(a.FindFirstBit(true, bit));
  EXPECT_EQ(bit, 1);
  a.SetBit(4, true);  // unchanged bit: count unchanged
  a.SetBit(4, false);
  EXPECT_EQ(a.SetBitCount(), 2);
  EXPECT_EQ(a.CountSetBits(), 2);
}

TEST(TKRVBitsArray, PositionErrors) {
  TKRVBitsArray a;
  WithBits(a, 10, {3});
  EXPECT_EQ(RaisedCode([&] { a.GetBit(10); }), 10394);
  EXPECT_EQ(RaisedCode([&] { a.GetBit(-1); }), 10394);
  EXPECT_EQ(RaisedCode([&] { a.SetBit(10, true); }), 10395);
  EXPECT_EQ(RaisedCode([&] { a.FindNthSetBit(1); }), 10428);
  std::string message;
  EXPECT_EQ(RaisedCode([&] { a.GetSetBitOrdinal(12); }, &message), 10429);
  EXPECT_EQ(message, "Invalid bit no = 12, number of bits = 10 - Native error: 10429");
}

TEST(TKRVBitsArray, SetAllThenGrowAddsNoUncountedBits) {
  TKRVBitsArray a;
  a.SetSize(10);
  EXPECT_EQ(EngineMemoryManager->GetMemSize(a.Buffer()), 2);
  a.SetAll();
  EXPECT_EQ(a.SetBitCount(), 10);
  EXPECT_EQ(a.FindNthSetBit(9), 9);
  a.SetSize(16);
  EXPECT_EQ(a.SetBitCount(), 10);
  EXPECT_EQ(a.CountSetBits(), 10);
  EXPECT_FALSE(a.GetBit(10));
  a.SetSize(5);  // shrink, then grow again within the same byte
  EXPECT_EQ(a.SetBitCount(), 5);
  a.SetSize(8);
  EXPECT_EQ(a.CountSetBits(), 5);
  EXPECT_EQ(a.GetSetBitOrdinal(7), 4);
  int32_t bit = -1;
  EXPECT_TRUE(a.FindFirstBit(false, bit));
  EXPECT_EQ(bit, 5);
  a.SetSize(0);
  EXPECT_EQ(a.Buffer(), nullptr);
  EXPECT_EQ(a.SetBitCount(), 0);
}

// Growing a bit at a time keeps room ahead instead of copying the block on
// every step; shrinking and growing back, and bits put in front, never
// bring back a set bit that was given up.
TEST(TKRVBitsArray, GrowthKeepsRoomAndBitsPutInFrontShiftTheRest) {
  TKRVBitsArray a;
  std::set<const uint8_t*> blocks;
  for (int32_t n = 1; n <= 80000; ++n) {
    a.SetSize(n);
    blocks.insert(a.Buffer());
  }
  EXPECT_LT(blocks.size(), 40u);
  a.SetAll();
  a.SetSize(3);  // shrink inside the room
  EXPECT_EQ(a.SetBitCount(), 3);
  a.SetSize(80000);
  EXPECT_EQ(a.SetBitCount(), 3);
  EXPECT_EQ(a.CountSetBits(), 3);
  a.SetBit(79999, true);
  a.PrependClearBytes(2);
  EXPECT_EQ(a.BitCount(), 80016);
  EXPECT_EQ(a.SetBitCount(), 4);
  EXPECT_EQ(a.CountSetBits(), 4);
  EXPECT_EQ(a.FindNthSetBit(0), 16);
  EXPECT_EQ(a.FindNthSetBit(3), 80015);
  for (int32_t b = 0; b < 16; ++b) EXPECT_FALSE(a.GetBit(b)) << b;
  TKRVBitsArray empty;
  empty.PrependClearBytes(1);
  EXPECT_EQ(empty.BitCount(), 8);
  EXPECT_EQ(empty.CountSetBits(), 0);
}

TEST(TKRVBitsArray, StoredFormFixtureAndRoundTrip) {
  TKRVBitsArray a;
  WithBits(a, 10, {1, 4, 9});
  TKRVMemoryStream s;
  a.SaveToStream(s);
  // bit count 10, set-bit count 3, bytes 0b00010010 and 0b00000010
  const uint8_t expected[] = {10, 0, 0, 0, 3, 0, 0, 0, 0x12, 0x02};
  ASSERT_EQ(s.Size(), 10);
  EXPECT_EQ(std::memcmp(s.Memory(), expected, 10), 0);
  TKRVBitsArray b;
  s.SetPosition(0);
  b.LoadFromStream(s);
  EXPECT_EQ(b.BitCount(), 10);
  EXPECT_EQ(b.SetBitCount(), 3);
  EXPECT_TRUE(b.GetBit(9));

  TKRVBitsArray empty;
  TKRVMemoryStream e;
  empty.SaveToStream(e);
  EXPECT_EQ(e.Size(), 8);
}

TEST(TKRVBitsArray, LoadChecksTheStoredCounts) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t code;  // 0: loads
  } cases[] = {
      {{10, 0, 0, 0, 10, 0, 0, 0, 0xFF, 0xFF}, 0},     // spare bits set by an old SetAll: cleared, count holds
      {{10, 0, 0, 0, 4, 0, 0, 0, 0x12, 0x02}, 10402},  // count disagrees with the bits
      {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 10402},   // negative bit count
      {{10, 0, 0, 0, 3, 0, 0, 0, 0x12}, 10402},        // bits cut short
      {{10, 0, 0, 0, 3, 0}, 10426},
      {{10, 0}, 10401},
  };
  for (const Case& c : cases) {
    TKRVMemoryStream s;
    s.Write(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    s.SetPosition(0);
    TKRVBitsArray a;
    EXPECT_EQ(RaisedCode([&] { a.LoadFromStream(s); }), c.code) << c.bytes.size();
    if (c.code == 0) {
      EXPECT_EQ(a.SetBitCount(), 10);
      a.SetSize(16);
      EXPECT_EQ(a.CountSetBits(), 10);
    }
  }
}

// 16 bytes that claim 2^31 - 1 bits: refused before any memory is taken
// for them (a memory limit makes an early allocation fail with its own
// code), and the array keeps what it held.
TEST(TKRVBitsArray, LoadRefusesACountTheStreamCannotHold) {
  const std::vector<uint8_t> bytes = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  TKRVMemoryStream s;
  s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
  TKRVBitsArray a;
  a.SetSize(20);
  a.SetBit(17, true);
  const int64_t savedLimit = EngineMemoryManager->MemoryLimit;
  EngineMemoryManager->MemoryLimit = EngineMemoryManager->AllocatedSize() + (1 << 20);
  const int32_t code = RaisedCode([&] { a.LoadFromStream(s); });
  EngineMemoryManager->MemoryLimit = savedLimit;
  EXPECT_EQ(code, 10402);
  EXPECT_EQ(a.BitCount(), 20);
  EXPECT_EQ(a.SetBitCount(), 1);
  EXPECT_TRUE(a.GetBit(17));
}

TEST(GetUniqueName, PrefixAndGuidText) {
  std::string name = GetUniqueName("TEMPORARY_INDEX_");
  EXPECT_EQ(name.size(), 16u + 38u);
  ASSERT_EQ(name.rfind("TEMPORARY_INDEX_{", 0), 0u);
  EXPECT_EQ(name.back(), '}');
  for (size_t i = 17; i < name.size() - 1; ++i) {
    size_t g = i - 17;  // dashes after groups of 8, 4, 4 and 4 digits
    if (g == 8 || g == 13 || g == 18 || g == 23)
      EXPECT_EQ(name[i], '-') << name;
    else
      EXPECT_TRUE((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F')) << name;
  }
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(seen.insert(GetUniqueName("")).second);
}

// Names of two threads, and of a forked child and its parent, never meet:
// each draws its own seed.
TEST(GetUniqueName, ThreadsAndForkedChildDiffer) {
  std::set<std::string> seen;
  std::vector<std::string> other;
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) other.push_back(GetUniqueName(""));
  });
  worker.join();
  for (int i = 0; i < 200; ++i) seen.insert(GetUniqueName(""));
  for (const std::string& name : other) EXPECT_TRUE(seen.insert(name).second);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string name = GetUniqueName("");
    const ssize_t written = write(fds[1], name.data(), name.size());
    _exit(written == static_cast<ssize_t>(name.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string childName(38, '\0');
  size_t got = 0;
  while (got < childName.size()) {
    const ssize_t r = read(fds[0], childName.data() + got, childName.size() - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, childName.size());
  EXPECT_NE(childName, GetUniqueName(""));
  EXPECT_EQ(seen.count(childName), 0u);
}

}  // namespace
