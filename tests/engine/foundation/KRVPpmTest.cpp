#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "engine/foundation/KRVPpm.h"
#include "engine/foundation/KRVPpmModel.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Level {
  int32_t order;
  int32_t memoryMB;
};
// Model order and memory of the compression levels 1 to 9.
const Level kLevels[] = {{2, 2}, {3, 3}, {4, 7}, {5, 16}, {7, 22}, {8, 25}, {10, 40}, {13, 100}, {16, 100}};

// Text of words from a made-up vocabulary, with numbers, punctuation and
// line breaks.
Bytes MakeText(size_t size, uint32_t seed, int vocabulary = 3000) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < vocabulary; i++) {
    std::string w;
    int len = 2 + static_cast<int>(rng() % 9);
    for (int j = 0; j < len; j++) w += static_cast<char>('a' + rng() % 26);
    words.push_back(w);
  }
  Bytes out;
  out.reserve(size);
  int column = 0;
  while (out.size() < size) {
    // Frequent words more often: square of a uniform pick.
    double u = static_cast<double>(rng()) / 4294967296.0;
    std::string w = words[static_cast<size_t>(u * u * vocabulary)];
    if (rng() % 11 == 0) w = std::to_string(rng() % 100000);
    if (rng() % 13 == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
    if (rng() % 9 == 0) w += ",";
    if (rng() % 17 == 0) w += ".";
    for (char c : w) out.push_back(static_cast<uint8_t>(c));
    column += static_cast<int>(w.size()) + 1;
    out.push_back(column > 70 ? '\n' : ' ');
    if (column > 70) column = 0;
  }
  out.resize(size);
  return out;
}

// Records of little-endian counters and small fields, runs of one byte and
// stretches of noise.
Bytes MakeBinary(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  uint32_t counter = 1000;
  while (out.size() < size) {
    switch (rng() % 3) {
      case 0:
        for (int i = 0; i < 50; i++) {
          counter += 1 + rng() % 7;
          for (int b = 0; b < 4; b++) out.push_back(static_cast<uint8_t>(counter >> (8 * b)));
          out.push_back(static_cast<uint8_t>(rng() % 4));
          out.push_back(0);
        }
        break;
      case 1:
        out.insert(out.end(), 1 + rng() % 300, static_cast<uint8_t>(rng()));
        break;
      default:
        for (int i = 0, n = static_cast<int>(rng() % 500); i < n; i++) out.push_back(static_cast<uint8_t>(rng()));
    }
  }
  out.resize(size);
  return out;
}

Bytes Noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// The capacity the compression dispatch gives a PPM call.
int32_t DispatchCapacity(size_t size) {
  int32_t n = static_cast<int32_t>(size);
  return n + n / 20 + 50;
}

Bytes Compress(const Bytes& data, int32_t order, int32_t memoryMB, int32_t capacity = -1) {
  Bytes out(static_cast<size_t>(capacity >= 0 ? capacity : DispatchCapacity(data.size())));
  int32_t n = PpmCompress(data.data(), static_cast<int32_t>(data.size()), out.data(), static_cast<int32_t>(out.size()),
                          order, memoryMB);
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes Decompress(const Bytes& block, size_t capacity) {
  Bytes out(capacity);
  int32_t n = PpmDecompress(block.data(), static_cast<int32_t>(block.size()), out.data(), static_cast<int32_t>(capacity));
  out.resize(static_cast<size_t>(n));
  return out;
}

uint32_t HeaderOf(const Bytes& block) {
  return static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
         static_cast<uint32_t>(block[2]) << 16 | static_cast<uint32_t>(block[3]) << 24;
}

TEST(PpmCoder, RoundTripsAtEveryLevel) {
  struct Sample {
    const char* name;
    Bytes data;
  };
  const Sample samples[] = {
      {"one byte", {'x'}},
      {"short text", {'a', 'b', 'r', 'a', 'c', 'a', 'd', 'a', 'b', 'r', 'a'}},
      {"zeros", Bytes(70000, 0)},
      {"all byte values", [] {
         Bytes b;
         for (int r = 0; r < 40; r++)
           for (int i = 0; i < 256; i++) b.push_back(static_cast<uint8_t>(i * 7 + r));
         return b;
       }()},
      {"text", MakeText(200000, 1)},
      {"binary", MakeBinary(120000, 2)},
      {"noise", Noise(30000, 3)},
  };
  for (int level = 1; level <= 9; level++) {
    const Level& l = kLevels[level - 1];
    for (const Sample& s : samples) {
      Bytes block = Compress(s.data, l.order, l.memoryMB);
      ASSERT_GT(block.size(), 4u) << "level " << level << " " << s.name;
      EXPECT_EQ(Decompress(block, s.data.size()), s.data) << "level " << level << " " << s.name;
    }
  }
}

// A statistical model that round-trips but predicts badly would still pass
// the round trips; on text it must beat deflate clearly.
TEST(PpmCoder, CompressesTextBetterThanDeflate) {
  const Bytes text = MakeText(300000, 4);
  uLongf deflated = compressBound(text.size());
  Bytes zipped(deflated);
  ASSERT_EQ(compress2(zipped.data(), &deflated, text.data(), text.size(), 9), Z_OK);
  for (int level : {3, 5, 9}) {
    Bytes block = Compress(text, kLevels[level - 1].order, kLevels[level - 1].memoryMB);
    EXPECT_LT(block.size(), deflated * 9 / 10) << "level " << level;
  }
}

// Several megabytes of text and binary data fill the 2 MB model of level 1
// more than once; coding goes on with a fresh model each time.
TEST(PpmCoder, RoundTripsAcrossModelRestarts) {
  Bytes data = MakeText(1500000, 5, 20000);
  Bytes binary = MakeBinary(1500000, 6);
  data.insert(data.end(), binary.begin(), binary.end());
  const int64_t before = TKRVPpmModel::RestartsOnExhaustion();
  Bytes block = Compress(data, 2, 2);
  const int64_t restarts = TKRVPpmModel::RestartsOnExhaustion() - before;
  EXPECT_GE(restarts, 2);
  ASSERT_GT(block.size(), 4u);
  EXPECT_EQ(Decompress(block, data.size()), data);
  EXPECT_EQ(TKRVPpmModel::RestartsOnExhaustion() - before, 2 * restarts);
}

// The heap is kept from call to call: a call after one that filled it (and
// restarted the model in it), or one that used a heap of another size, codes
// exactly as on a fresh heap.
TEST(PpmCoder, KeptHeapCodesAsAFreshOne) {
  const Bytes filler = MakeBinary(1500000, 17);
  const Bytes small = MakeText(60000, 18);
  PpmReleaseHeap();
  const Bytes fresh = Compress(small, 3, 1);
  ASSERT_GT(fresh.size(), 4u);

  const int64_t before = TKRVPpmModel::RestartsOnExhaustion();
  const Bytes filled = Compress(filler, 3, 1);
  ASSERT_GT(TKRVPpmModel::RestartsOnExhaustion(), before);
  EXPECT_EQ(Compress(small, 3, 1), fresh);
  EXPECT_EQ(Decompress(filled, filler.size()), filler);
  EXPECT_EQ(Decompress(fresh, small.size()), small);
  Compress(small, 5, 16);
  EXPECT_EQ(Compress(small, 3, 1), fresh);
}

TEST(PpmCoder, HeaderCarriesOrderMemoryAndVariant) {
  struct HeaderCase {
    int level;
    uint8_t bytes[4];
  };
  // bits 0-3 order - 1, bits 4-11 megabytes - 1, bits 12-31 = 6
  const HeaderCase cases[] = {
      {1, {0x11, 0x60, 0x00, 0x00}},  // order 2, 2 MB
      {5, {0x56, 0x61, 0x00, 0x00}},  // order 7, 22 MB
      {9, {0x3F, 0x66, 0x00, 0x00}},  // order 16, 100 MB
  };
  const Bytes text = MakeText(1000, 7);
  for (const HeaderCase& c : cases) {
    Bytes block = Compress(text, kLevels[c.level - 1].order, kLevels[c.level - 1].memoryMB);
    ASSERT_GE(block.size(), 4u);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), Bytes(c.bytes, c.bytes + 4)) << "level " << c.level;
  }
  Bytes block = Compress(text, 16, 100);
  EXPECT_EQ(HeaderOf(block) & 0xF, 15u);
  EXPECT_EQ((HeaderOf(block) >> 4) & 0xFF, 99u);
  EXPECT_EQ(HeaderOf(block) >> 12, 6u);
}

// Worked by hand: the order-15 binary context of the start chain escapes
// (probability 0x3CDD / 2 of 2^14, so low = 8594 * 0x3FFFF), the contexts
// of orders 14 to 1 hold only the masked symbol 0 and are skipped, the
// order-0 context escapes at 1 of 256, which settles the byte FF; the flush
// writes low.
TEST(PpmCoder, EmptyInputIsHeaderEndMarkerAndFlush) {
  Bytes block = Compress({}, 16, 100, 64);
  const Bytes expected = {0x3F, 0x66, 0x00, 0x00, 0xFF, 0x86, 0x07, 0x8D, 0x00};
  EXPECT_EQ(block, expected);
  Bytes out(16, 0xAA);
  EXPECT_EQ(PpmDecompress(block.data(), static_cast<int32_t>(block.size()), out.data(), 16), 0);
  EXPECT_EQ(out, Bytes(16, 0xAA));
}

TEST(PpmCoder, OtherVariantOrBadParametersGiveZero) {
  Bytes block = Compress(MakeText(5000, 8), 4, 7);
  ASSERT_GT(block.size(), 4u);
  Bytes other = block;
  other[1] ^= 0x10;  // variant 7
  Bytes out(5000);
  EXPECT_EQ(PpmDecompress(other.data(), static_cast<int32_t>(other.size()), out.data(), 5000), 0);
  other = block;
  other[3] = 0x01;  // a bit above the variant letter
  EXPECT_EQ(PpmDecompress(other.data(), static_cast<int32_t>(other.size()), out.data(), 5000), 0);
  EXPECT_EQ(PpmDecompress(block.data(), 3, out.data(), 5000), 0);

  // Order 1 would leave the model without a context above order 0.
  struct ParamCase {
    int32_t order;
    int32_t memoryMB;
  };
  const ParamCase bad[] = {{1, 2}, {0, 2}, {17, 2}, {4, 0}, {4, 257}};
  const Bytes text = MakeText(100, 9);
  Bytes dest(200);
  for (const ParamCase& c : bad) {
    EXPECT_EQ(PpmCompress(text.data(), 100, dest.data(), 200, c.order, c.memoryMB), 0) << c.order << " " << c.memoryMB;
  }
  other = block;
  other[0] &= 0xF0;  // order 1 in the header
  EXPECT_EQ(PpmDecompress(other.data(), static_cast<int32_t>(other.size()), out.data(), 5000), 0);
}

// Neither call writes past the capacity it is given: incompressible data
// that outgrows the dispatch's buffer, or a destination smaller than the
// data, gives 0.
TEST(PpmCoder, StopsAtTheDestinationCapacity) {
  const Bytes noise = Noise(200000, 10);
  const size_t dispatch = static_cast<size_t>(DispatchCapacity(noise.size()));
  Bytes full = Compress(noise, 16, 100, static_cast<int32_t>(noise.size() * 2));
  ASSERT_GT(full.size(), 4u);
  EXPECT_EQ(Decompress(full, noise.size()), noise);

  const size_t capacities[] = {3, 4, 5, 100, full.size() - 1};
  for (size_t capacity : capacities) {
    Bytes dest(capacity + 64, 0xAA);
    EXPECT_EQ(PpmCompress(noise.data(), static_cast<int32_t>(noise.size()), dest.data(),
                          static_cast<int32_t>(capacity), 16, 100),
              0)
        << capacity;
    EXPECT_EQ(Bytes(dest.begin() + static_cast<ptrdiff_t>(capacity), dest.end()), Bytes(64, 0xAA)) << capacity;
  }
  EXPECT_EQ(Compress(noise, 16, 100).size(), full.size() <= dispatch ? full.size() : 0u);

  const Bytes text = MakeText(50000, 11);
  Bytes block = Compress(text, 5, 16);
  for (size_t capacity : {size_t{0}, size_t{1}, text.size() - 1}) {
    Bytes dest(capacity + 64, 0xAA);
    EXPECT_EQ(PpmDecompress(block.data(), static_cast<int32_t>(block.size()), dest.data(),
                            static_cast<int32_t>(capacity)),
              0)
        << capacity;
    EXPECT_EQ(Bytes(dest.begin() + static_cast<ptrdiff_t>(capacity), dest.end()), Bytes(64, 0xAA)) << capacity;
  }
}

// The decoder has no check of its own: damaged input decodes to something
// or nothing, within the capacity, and never faults.
TEST(PpmCoder, DamagedInputStaysWithinTheBuffer) {
  const Bytes text = MakeText(40000, 12);
  const Bytes block = Compress(text, 5, 16);
  ASSERT_GT(block.size(), 100u);
  const size_t capacity = text.size();
  std::mt19937 rng(13);

  for (size_t cut : {size_t{4}, size_t{5}, size_t{9}, block.size() / 2, block.size() - 1}) {
    Bytes truncated(block.begin(), block.begin() + static_cast<ptrdiff_t>(cut));
    Bytes out = Decompress(truncated, capacity);
    EXPECT_LE(out.size(), capacity);
    if (cut > block.size() / 2 && !out.empty()) {
      // What was decoded before the cut is the original.
      EXPECT_EQ(0, std::memcmp(out.data(), text.data(), std::min(out.size(), capacity) / 4));
    }
  }
  for (int round = 0; round < 12; round++) {
    Bytes damaged = block;
    size_t at = 4 + rng() % (damaged.size() - 4);
    damaged[at] ^= static_cast<uint8_t>(1 + rng() % 255);
    EXPECT_LE(Decompress(damaged, capacity).size(), capacity);
  }
  for (int round = 0; round < 4; round++) {
    Bytes garbage = Noise(3000, 100 + static_cast<uint32_t>(round));
    std::memcpy(garbage.data(), block.data(), 4);
    EXPECT_LE(Decompress(garbage, capacity).size(), capacity);
  }
  // A header alone: the code register is all ones.
  Bytes headerOnly(block.begin(), block.begin() + 4);
  EXPECT_LE(Decompress(headerOnly, capacity).size(), capacity);
}

// One model serves the process: calls from two threads are serialised and
// give the bytes of the same calls made one after the other.
TEST(PpmCoder, TwoThreadsGiveTheSameBytesAsOneAfterTheOther) {
  const Bytes a = MakeText(150000, 14);
  const Bytes b = MakeBinary(150000, 15);
  const Bytes expectA = Compress(a, 5, 16);
  const Bytes expectB = Compress(b, 4, 7);
  Bytes gotA, gotB, backA, backB;
  std::thread ta([&] {
    for (int i = 0; i < 2; i++) gotA = Compress(a, 5, 16);
    backA = Decompress(gotA, a.size());
  });
  std::thread tb([&] {
    for (int i = 0; i < 2; i++) gotB = Compress(b, 4, 7);
    backB = Decompress(gotB, b.size());
  });
  ta.join();
  tb.join();
  EXPECT_EQ(gotA, expectA);
  EXPECT_EQ(gotB, expectB);
  EXPECT_EQ(backA, a);
  EXPECT_EQ(backB, b);
}

TEST(PpmCoder, LockIsReentrant) {
  EnterPpmLock();
  EnterPpmLock();
  const Bytes text = MakeText(2000, 16);
  EXPECT_EQ(Decompress(Compress(text, 3, 3), text.size()), text);
  LeavePpmLock();
  LeavePpmLock();
}

}  // namespace
