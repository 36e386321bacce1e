#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "KRVStreamTestUtil.h"
#include "engine/foundation/KRVCompressedBLOBStream.h"
#include "engine/foundation/KRVCompression.h"

namespace {

using krvtest::RaisedCode;
using krvtest::SampleData;

struct TStoredBlock {
  int64_t position;
  int32_t compressedSize, uncompressedSize;
  uint32_t crc;
  int64_t next;
};

int64_t LE(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return static_cast<int64_t>(v);
}

// Walks the stored form by hand, from the raw bytes.
std::vector<TStoredBlock> Blocks(TKRVMemoryStream& base, int64_t start, int64_t count) {
  std::vector<TStoredBlock> out;
  int64_t p = start;
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* h = base.Memory() + p;
    TStoredBlock b{p, static_cast<int32_t>(LE(h, 4)), static_cast<int32_t>(LE(h + 4, 4)),
                   static_cast<uint32_t>(LE(h + 8, 4)), LE(h + 12, 8)};
    out.push_back(b);
    p += b.next;
  }
  return out;
}

TKRVBLOBDescriptor Zlib(int32_t blockSize) {
  TKRVBLOBDescriptor d;
  d.BlockSize = blockSize;
  d.CompressionAlgorithm = kCompressionZlib;
  d.CompressionLevel = 6;
  return d;
}

std::vector<uint8_t> ReadAll(TKRVCompressedBLOBStream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
  s.SetPosition(0);
  EXPECT_EQ(s.Read(out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
  return out;
}

// A stream of 250000 bytes in blocks of 102400, stored in `base`.
std::vector<uint8_t> Write250000(TKRVMemoryStream& base, TKRVBLOBDescriptor& d) {
  auto data = SampleData(250000, 21);
  TKRVCompressedBLOBStream s(base, false, true, d);
  EXPECT_EQ(s.Write(data.data(), 250000), 250000);
  d = s.Descriptor();
  return data;
}

TEST(TKRVCompressedBLOBStream, BlocksOfTheStoredForm) {
  TKRVMemoryStream base;
  TKRVBLOBDescriptor d = Zlib(102400);
  auto data = Write250000(base, d);
  EXPECT_EQ(d.BlockCount, 3);
  EXPECT_EQ(d.UncompressedSize, 250000);
  auto blocks = Blocks(base, 0, 3);
  const int32_t sizes[] = {102400, 102400, 45200};
  int64_t total = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(blocks[i].uncompressedSize, sizes[i]);
    EXPECT_EQ(blocks[i].next, blocks[i].compressedSize + 20);
    EXPECT_EQ(blocks[i].crc, CalcCRC32(0, data.data() + i * 102400, sizes[i]));
    // The block data is a plain zlib stream of its bytes.
    void* out = nullptr;
    int32_t outSize = sizes[i];
    ASSERT_TRUE(DecompressBuffer(kCompressionZlib, base.Memory() + blocks[i].position + 20,
                                 blocks[i].compressedSize, out, outSize));
    EXPECT_EQ(std::memcmp(out, data.data() + i * 102400, sizes[i]), 0);
    std::free(out);
    total += blocks[i].next;
  }
  EXPECT_EQ(base.Size(), total);

  TKRVCompressedBLOBStream r(base, false, false, d);
  EXPECT_EQ(r.Size(), 250000);
  EXPECT_EQ(ReadAll(r), data);
  // A read across a block boundary.
  r.SetPosition(102390);
  uint8_t buf[30];
  EXPECT_EQ(r.Read(buf, 30), 30);
  EXPECT_EQ(std::memcmp(buf, data.data() + 102390, 30), 0);
  r.SetPosition(249990);
  EXPECT_EQ(r.Read(buf, 30), 10);
  EXPECT_EQ(r.Read(buf, 30), 0);
}

TEST(TKRVCompressedBLOBStream, HandCheckedStoredBlock) {
  // One block of "aaaa" at level 0 (stored deflate): the header's fields
  // and the zlib stream around the four bytes, worked out by hand.
  TKRVMemoryStream base;
  TKRVBLOBDescriptor d = Zlib(100);
  d.CompressionLevel = 0;
  TKRVCompressedBLOBStream s(base, false, true, d);
  s.Write("aaaa", 4);
  const uint8_t expected[] = {
      15, 0, 0, 0,                                  // CompressedSize: 2 + 5 + 4 + 4
      4, 0, 0, 0,                                   // UncompressedSize
      0x59, 0x3A, 0xDC, 0x8C,                       // Crc32 of "aaaa", start 0, no inversion
      35, 0, 0, 0, 0, 0, 0, 0,                      // NextBlockOffset = 15 + 20
      0x78, 0x01,                                   // zlib header, level 0
      0x01, 0x04, 0x00, 0xFB, 0xFF,                 // final stored block of 4 bytes
      'a', 'a', 'a', 'a', 0x03, 0xCE, 0x01, 0x85};  // Adler-32: b = 974, a = 389
  ASSERT_EQ(base.Size(), static_cast<int64_t>(sizeof expected));
  EXPECT_EQ(std::memcmp(base.Memory(), expected, sizeof expected), 0);
}

TEST(TKRVCompressedBLOBStream, AppendingRewritesThePartialLastBlockInPlace) {
  TKRVMemoryStream base;
  TKRVBLOBDescriptor d = Zlib(102400);
  auto data = Write250000(base, d);
  auto before = Blocks(base, 0, 3);
  TKRVCompressedBLOBStream s(base, false, false, d);
  s.Seek(int64_t{0}, TSeekOrigin::soEnd);
  EXPECT_EQ(s.Write("Q", 1), 1);
  data.push_back('Q');
  EXPECT_EQ(s.Descriptor().BlockCount, 3);
  auto after = Blocks(base, 0, 3);
  EXPECT_EQ(after[2].position, before[2].position);
  EXPECT_EQ(after[2].uncompressedSize, 45201);
  EXPECT_EQ(ReadAll(s), data);
  // Filling the last block and going on adds blocks behind it.
  auto more = SampleData(200000, 22);
  s.Seek(int64_t{0}, TSeekOrigin::soEnd);
  EXPECT_EQ(s.Write(more.data(), 200000), 200000);
  data.insert(data.end(), more.begin(), more.end());
  EXPECT_EQ(s.Descriptor().BlockCount, 5);
  auto all = Blocks(base, 0, 5);
  EXPECT_EQ(all[2].uncompressedSize, 102400);
  EXPECT_EQ(all[4].uncompressedSize, 450001 - 4 * 102400);
  TKRVCompressedBLOBStream r(base, false, false, s.Descriptor());
  EXPECT_EQ(ReadAll(r), data);
}

TEST(TKRVCompressedBLOBStream, TruncateToAPartialBlockRewritesIt) {
  TKRVMemoryStream base;
  TKRVBLOBDescriptor d = Zlib(102400);
  auto data = Write250000(base, d);
  auto before = Blocks(base, 0, 3);
  TKRVCompressedBLOBStream s(base, false, false, d);
  s.SetPosition(200000);
  s.SetSize(int64_t{150000});
  EXPECT_EQ(s.Position(), 150000);
  EXPECT_EQ(s.Descriptor().BlockCount, 2);
  EXPECT_EQ(s.Descriptor().UncompressedSize, 150000);
  auto blocks = Blocks(base, 0, 2);
  EXPECT_EQ(blocks[1].uncompressedSize, 47600);
  EXPECT_EQ(blocks[1].position, before[1].position);
  EXPECT_EQ(base.Size(), blocks[1].position + blocks[1].next);  // cut behind it
  data.resize(150000);
  EXPECT_EQ(ReadAll(s), data);
  s.Seek(int64_t{0}, TSeekOrigin::soEnd);
  EXPECT_EQ(s.Write("tail", 4), 4);
  data.insert(data.end(), {'t', 'a', 'i', 'l'});
  TKRVCompressedBLOBStream r(base, false, false, s.Descriptor());
  EXPECT_EQ(ReadAll(r), data);
}

TEST(TKRVCompressedBLOBStream, TruncateToWholeBlocksLeavesStaleBytesThatReadingIgnores) {
  TKRVMemoryStream base;
  TKRVBLOBDescriptor d = Zlib(102400);
  auto data = Write250000(base, d);
  int64_t storedSize = base.Size();
  TKRVCompressedBLOBStream s(base, false, false, d);
  s.SetSize(int64_t{204800});
  EXPECT_EQ(s.Descriptor().BlockCount, 2);
  EXPECT_EQ(base.Size(), storedSize);  // the third block's bytes stay
  data.resize(204800);
  TKRVCompressedBLOBStream r(base, false, false, s.Descriptor());
  EXPECT_EQ(ReadAll(r), data);
  // The next append overwrites them from the end of the second block.
  auto more = SampleData(1000, 23);
  s.Seek(int64_t{0}, TSeekOrigin::soEnd);
  s.Write(more.data(), 1000);
  data.insert(data.end(), more.begin(), more.end());
  auto blocks = Blocks(base, 0, 3);
  EXPECT_EQ(blocks[2].position, blocks[1].position + blocks[1].next);
  TKRVCompressedBLOBStream r2(base, false, false, s.Descriptor());
  EXPECT_EQ(ReadAll(r2), data);
}

// A base stream whose writes stop after `writesLeft` calls (-1: never) and
// whose end of file does not move while `keepEnd` is set.
struct TFailingBase : TKRVMemoryStream {
  int writesLeft = -1;
  bool keepEnd = false;
  int32_t Write(const void* buffer, int32_t count) override {
    if (writesLeft == 0) return 0;
    if (writesLeft > 0) --writesLeft;
    return TKRVMemoryStream::Write(buffer, count);
  }
  void SetSize(int64_t newSize) override {
    if (!keepEnd) TKRVMemoryStream::SetSize(newSize);
  }
  using TKRVMemoryStream::SetSize;
  using TKRVMemoryStream::Write;
};

TEST(TKRVCompressedBLOBStream, FailedTruncateKeepsOnlyTheStoredBlocks) {
  struct Case {
    const char* what;
    int writesLeft;
    bool keepEnd;
    int32_t code;
  } cases[] = {
      {"end of file not moved", -1, true, 10093},
      {"header not written", 0, false, 10095},
      {"data not written", 1, false, 10096},
  };
  for (const Case& c : cases) {
    TFailingBase base;
    TKRVBLOBDescriptor d = Zlib(102400);
    auto data = Write250000(base, d);
    TKRVCompressedBLOBStream s(base, false, false, d);
    base.writesLeft = c.writesLeft;
    base.keepEnd = c.keepEnd;
    EXPECT_EQ(RaisedCode([&] { s.SetSize(int64_t{150000}); }), c.code) << c.what;
    base.writesLeft = -1;
    base.keepEnd = false;
    // Block 1 is gone from the base stream; block 0 is all that is left, and
    // nothing reads past it.
    EXPECT_EQ(s.Size(), 102400) << c.what;
    EXPECT_EQ(s.Descriptor().BlockCount, 1) << c.what;
    EXPECT_EQ(s.Descriptor().UncompressedSize, 102400) << c.what;
    EXPECT_EQ(s.Headers().Count(), 1) << c.what;
    std::vector<uint8_t> buf(10);
    s.SetPosition(220000);
    EXPECT_EQ(s.Read(buf.data(), 10), 0) << c.what;
    data.resize(102400);
    EXPECT_EQ(ReadAll(s), data) << c.what;
    // Appending goes on behind block 0.
    s.Seek(int64_t{0}, TSeekOrigin::soEnd);
    EXPECT_EQ(s.Write("more", 4), 4) << c.what;
    data.insert(data.end(), {'m', 'o', 'r', 'e'});
    TKRVCompressedBLOBStream r(base, false, false, s.Descriptor());
    EXPECT_EQ(ReadAll(r), data) << c.what;
  }
}

TEST(TKRVCompressedBLOBStream, WritesOnlyAppendAndFillGapsWithZeros) {
  TKRVMemoryStream base;
  TKRVBLOBDescriptor d = Zlib(1000);
  TKRVCompressedBLOBStream s(base, false, true, d);
  s.Write("abcdef", 6);
  s.SetPosition(2);
  EXPECT_EQ(s.Write("XY", 2), 0);  // in the middle: nothing
  EXPECT_EQ(s.Size(), 6);
  s.SetPosition(2500);
  EXPECT_EQ(s.Write("end", 3), 3);
  EXPECT_EQ(s.Size(), 2503);
  EXPECT_EQ(s.Descriptor().BlockCount, 3);
  auto all = ReadAll(s);
  EXPECT_EQ(std::memcmp(all.data(), "abcdef", 6), 0);
  for (int i = 6; i < 2500; ++i) ASSERT_EQ(all[i], 0) << i;
  EXPECT_EQ(std::memcmp(all.data() + 2500, "end", 3), 0);
  // Set size past the end extends with zeros too; a seek below 0 lands on 0.
  s.SetSize(int64_t{4000});
  EXPECT_EQ(s.Descriptor().UncompressedSize, 4000);
  EXPECT_EQ(s.Seek(int64_t{-10}, TSeekOrigin::soBeginning), 0);
  EXPECT_EQ(ReadAll(s).back(), 0);
  EXPECT_GT(s.CompressionRate(), 50);
}

TEST(TKRVCompressedBLOBStream, PositionsBeyondTheIntegerRangeAreRefused) {
  TKRVMemoryStream base;
  TKRVCompressedBLOBStream s(base, false, true, Zlib(1000));
  s.Write("abcdef", 6);
  EXPECT_EQ(s.Seek(INT64_MAX, TSeekOrigin::soBeginning), INT64_MAX);
  EXPECT_EQ(s.Seek(int64_t{1}, TSeekOrigin::soCurrent), -1);
  EXPECT_EQ(s.Seek(int64_t{0}, TSeekOrigin::soCurrent), INT64_MAX);  // unchanged
  EXPECT_EQ(s.Seek(INT64_MAX, TSeekOrigin::soEnd), -1);
  EXPECT_EQ(s.Size(), 6);
}

TEST(TKRVCompressedBLOBStream, EveryAlgorithmRoundTrips) {
  auto data = SampleData(300000, 24);
  for (uint8_t alg : {kCompressionZlib, kCompressionBZip, kCompressionPPM}) {
    for (uint8_t level : {1, 9}) {
      TKRVTemporaryStream base(true);
      TKRVBLOBDescriptor d;
      d.CompressionAlgorithm = alg;
      d.CompressionLevel = level;
      d.StartPosition = 0;
      TKRVCompressedBLOBStream s(base, false, true, d);
      EXPECT_EQ(s.Descriptor().BlockSize, DefaultBlobBlockSize(level));
      // Written in uneven pieces.
      for (size_t at = 0; at < data.size();) {
        int32_t n = static_cast<int32_t>(std::min<size_t>(77777, data.size() - at));
        ASSERT_EQ(s.Write(data.data() + at, n), n);
        at += static_cast<size_t>(n);
      }
      TKRVCompressedBLOBStream r(base, false, false, s.Descriptor());
      EXPECT_EQ(ReadAll(r), data) << int(alg) << "/" << int(level);
    }
  }
}

TEST(TKRVCompressedBLOBStream, CompressionFailureRaises10085) {
  TKRVMemoryStream base;
  TKRVBLOBDescriptor d = Zlib(1000);
  d.CompressionAlgorithm = kCompressionBZip;
  d.CompressionLevel = 0;  // bzip2 refuses block size 0
  TKRVCompressedBLOBStream s(base, false, true, d);
  std::string message;
  EXPECT_EQ(RaisedCode([&] { s.Write("abc", 3); }, &message), 10085);
  EXPECT_NE(message.find("CompAlg = 2, CompMode = 0, InSize = 3"), std::string::npos) << message;
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Descriptor().BlockCount, 0);
}

TEST(TKRVCompressedBLOBStream, DamagedBlocksFailTheReadThatNeedsThem) {
  TKRVMemoryStream base;
  TKRVBLOBDescriptor d = Zlib(102400);
  auto data = Write250000(base, d);
  auto blocks = Blocks(base, 0, 3);
  {
    // A wrong checksum in block 1: 10089; blocks 0 and 2 still read.
    TKRVMemoryStream copy;
    copy.Write(base.Memory(), static_cast<int32_t>(base.Size()));
    copy.Memory()[blocks[1].position + 8] ^= 1;
    TKRVCompressedBLOBStream s(copy, false, false, d);
    std::vector<uint8_t> buf(1000);
    s.SetPosition(110000);
    EXPECT_EQ(RaisedCode([&] { s.Read(buf.data(), 1000); }), 10089);
    s.SetPosition(5000);
    EXPECT_EQ(s.Read(buf.data(), 1000), 1000);
    s.SetPosition(210000);
    EXPECT_EQ(s.Read(buf.data(), 1000), 1000);
    EXPECT_EQ(std::memcmp(buf.data(), data.data() + 210000, 1000), 0);
  }
  {
    // The last block's header claims fewer bytes than its data holds: 10088.
    TKRVMemoryStream copy;
    copy.Write(base.Memory(), static_cast<int32_t>(base.Size()));
    copy.Memory()[blocks[2].position + 4] ^= 0x10;  // 45200 (0xB090) becomes 45184
    TKRVCompressedBLOBStream s(copy, false, false, d);
    std::vector<uint8_t> buf(10);
    s.SetPosition(210000);
    EXPECT_EQ(RaisedCode([&] { s.Read(buf.data(), 10); }), 10088);
  }
  {
    // Damaged compressed bytes: the library fails, 10087.
    TKRVMemoryStream copy;
    copy.Write(base.Memory(), static_cast<int32_t>(base.Size()));
    for (int i = 0; i < 8; ++i) copy.Memory()[blocks[0].position + 20 + 2 + i] ^= 0xA5;
    TKRVCompressedBLOBStream s(copy, false, false, d);
    std::vector<uint8_t> buf(10);
    EXPECT_EQ(RaisedCode([&] { s.Read(buf.data(), 10); }), 10087);
  }
}

TEST(TKRVCompressedBLOBStream, HeadersAreCheckedWhenLoaded) {
  TKRVMemoryStream base;
  TKRVBLOBDescriptor d = Zlib(102400);
  Write250000(base, d);
  auto blocks = Blocks(base, 0, 3);
  auto put32 = [](uint8_t* p, int32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  };
  struct Case {
    const char* what;
    int block;
    int offset;  // 0 CompressedSize, 4 UncompressedSize, 12 NextBlockOffset (low 4 bytes)
    int32_t value;
    int32_t code;
  } cases[] = {
      {"compressed size past the end", 2, 0, 0x7FFFFFF0, 10083},
      {"negative compressed size", 1, 0, -5, 10083},
      {"next offset off the chain", 0, 12, 7, 10083},
      {"uncompressed size above the block size", 2, 4, 102401, 10088},
      {"short middle block", 1, 4, 100, 10088},
      {"empty block", 2, 4, 0, 10088},
  };
  for (const Case& c : cases) {
    TKRVMemoryStream copy;
    copy.Write(base.Memory(), static_cast<int32_t>(base.Size()));
    put32(copy.Memory() + blocks[c.block].position + c.offset, c.value);
    EXPECT_EQ(RaisedCode([&] { TKRVCompressedBLOBStream s(copy, false, false, d); }), c.code) << c.what;
    // A repair load keeps the blocks before the damaged one.
    TKRVCompressedBLOBStream repair(copy, true, false, d);
    EXPECT_EQ(repair.Descriptor().BlockCount, c.block) << c.what;
    EXPECT_EQ(repair.Size(), c.block * 102400) << c.what;
  }
  {
    // A next offset that no position can be added to: 10083, and nothing
    // overflows while it is reported.
    TKRVMemoryStream copy;
    copy.Write(base.Memory(), static_cast<int32_t>(base.Size()));
    for (int i = 0; i < 8; ++i) copy.Memory()[blocks[1].position + 12 + i] = i == 7 ? 0x7F : 0xFF;
    EXPECT_EQ(RaisedCode([&] { TKRVCompressedBLOBStream s(copy, false, false, d); }), 10083);
  }
  {
    // Compressed size and next offset agree but run past the end: 10082.
    TKRVMemoryStream copy;
    copy.Write(base.Memory(), static_cast<int32_t>(base.Size()));
    put32(copy.Memory() + blocks[2].position, blocks[2].compressedSize + 1);
    put32(copy.Memory() + blocks[2].position + 12, blocks[2].compressedSize + 21);
    EXPECT_EQ(RaisedCode([&] { TKRVCompressedBLOBStream s(copy, false, false, d); }), 10082);
  }
}

TEST(TKRVCompressedBLOBStream, CutHeaderFailsOrOpensForRepair) {
  TKRVMemoryStream base;
  TKRVBLOBDescriptor d = Zlib(102400);
  auto data = Write250000(base, d);
  auto blocks = Blocks(base, 0, 3);
  base.SetSize(blocks[2].position + 10);
  std::string message;
  EXPECT_EQ(RaisedCode([&] { TKRVCompressedBLOBStream s(base, false, false, d); }, &message), 10082);
  EXPECT_NE(message.find("Should be at least = " + std::to_string(blocks[2].position + 20)), std::string::npos);
  TKRVCompressedBLOBStream s(base, true, false, d);
  EXPECT_EQ(s.Descriptor().BlockCount, 2);
  data.resize(204800);
  EXPECT_EQ(ReadAll(s), data);
}

TEST(TKRVCompressedBLOBStream, RandomDamageNeverReadsOutOfBounds) {
  TKRVMemoryStream base;
  TKRVBLOBDescriptor d = Zlib(4096);
  auto data = SampleData(20000, 25);
  {
    TKRVCompressedBLOBStream s(base, false, true, d);
    s.Write(data.data(), 20000);
    d = s.Descriptor();
  }
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    TKRVMemoryStream copy;
    copy.Write(base.Memory(), static_cast<int32_t>(base.Size()));
    for (int k = 0; k < 3; ++k) copy.Memory()[rng() % base.Size()] = static_cast<uint8_t>(rng());
    try {
      TKRVCompressedBLOBStream s(copy, round % 2 == 1, false, d);
      std::vector<uint8_t> buf(20000);
      s.Read(buf.data(), 20000);
    } catch (const EKRVException&) {
    }
  }
}

TEST(TKRVCompressedBLOBStream, AlgorithmZeroIsAWindowOnTheBase) {
  TKRVMemoryStream base;
  base.Write("HEADER", 6);
  TKRVBLOBDescriptor d;
  d.StartPosition = 6;
  {
    TKRVCompressedBLOBStream s(base, false, true, d);
    EXPECT_EQ(s.Write("plain bytes", 11), 11);
    EXPECT_EQ(s.Size(), 11);
    EXPECT_EQ(s.Position(), 11);
    d = s.Descriptor();
    EXPECT_EQ(d.UncompressedSize, 11);
  }
  EXPECT_EQ(base.Size(), 17);
  TKRVCompressedBLOBStream r(base, false, false, d);
  r.SetPosition(6);
  char buf[8] = {};
  EXPECT_EQ(r.Read(buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "bytes");
  r.SetSize(int64_t{5});
  EXPECT_EQ(base.Size(), 11);
  EXPECT_EQ(r.CompressedSize(), 5);
  d.UncompressedSize = 20;
  EXPECT_EQ(RaisedCode([&] { TKRVCompressedBLOBStream s(base, false, false, d); }), 10081);
  TKRVCompressedBLOBStream repair(base, true, false, d);
  EXPECT_EQ(repair.Size(), 20);
}

// A stored size below zero would pass the size check and be reported as the
// stream's size; it is refused, also by a repair open.
TEST(TKRVCompressedBLOBStream, NegativeStoredSizeRaises10081) {
  TKRVMemoryStream base;
  base.Write("plain", 5);
  TKRVBLOBDescriptor d;
  for (int64_t size : {int64_t{-1}, INT64_MIN}) {
    d.UncompressedSize = size;
    for (bool repair : {false, true}) {
      EXPECT_EQ(RaisedCode([&] { TKRVCompressedBLOBStream s(base, repair, false, d); }), 10081)
          << size << " " << repair;
    }
  }
  d.StartPosition = 2;  // the size the message names would overflow
  d.UncompressedSize = INT64_MAX;
  EXPECT_EQ(RaisedCode([&] { TKRVCompressedBLOBStream s(base, false, false, d); }), 10081);
}

TEST(TKRVCompressedBLOBStream, StartPositionOutsideTheBaseRaises10103) {
  struct TShort : TKRVMemoryStream {
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
      return TKRVMemoryStream::Seek(std::min<int64_t>(offset, 3), origin);
    }
    using TKRVMemoryStream::Seek;
  } base;
  TKRVBLOBDescriptor d = Zlib(100);
  d.StartPosition = 10;
  EXPECT_EQ(RaisedCode([&] { TKRVCompressedBLOBStream s(base, false, true, d); }), 10103);
}

// An uncompressed value stored over more base bytes than its size: reads
// stop at the size; a stored size near the 64-bit limit makes a seek fail
// instead of overflowing the base position.
TEST(TKRVCompressedBLOBStream, UncompressedValuesStayInsideTheirSize) {
  TKRVMemoryStream base;
  const uint8_t bytes[] = {7, 'A', 'B', 'C'};
  base.Write(bytes, sizeof bytes);
  TKRVBLOBDescriptor d;
  d.StartPosition = 1;
  d.UncompressedSize = 1;
  TKRVCompressedBLOBStream s(base, false, false, d);
  EXPECT_EQ(s.Size(), 1);
  uint8_t out[8] = {};
  s.SetPosition(0);
  EXPECT_EQ(s.Read(out, 8), 1);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(s.Read(out, 8), 0);
  s.Seek(int64_t{3}, TSeekOrigin::soBeginning);
  EXPECT_EQ(s.Read(out, 8), 0);

  d.UncompressedSize = INT64_MAX - 2;
  TKRVCompressedBLOBStream huge(base, true, false, d);
  EXPECT_EQ(huge.Size(), INT64_MAX - 2);
  EXPECT_EQ(huge.Seek(INT64_MAX, TSeekOrigin::soBeginning), INT64_MAX);
  EXPECT_EQ(huge.Read(out, 8), 0);
  EXPECT_EQ(huge.Seek(int64_t{2}, TSeekOrigin::soEnd), INT64_MAX);
  EXPECT_EQ(huge.Seek(int64_t{3}, TSeekOrigin::soEnd), -1);
  huge.SetPosition(0);
  EXPECT_EQ(huge.Read(out, 8), 3);
}

TEST(TKRVCompressedStreamBlockHeadersArray, GrowsAndShrinksByDoublingSteps) {
  TKRVCompressedStreamBlockHeadersArray a;
  a.Add({1, 2, 3, 21}, 100);
  EXPECT_EQ(a.Capacity(), 20);
  EXPECT_EQ(a.Positions(0), 100);
  a.SetCount(25);
  EXPECT_EQ(a.Capacity(), 60);
  EXPECT_EQ(a.Headers(24).CompressedSize, 0);
  a.SetCount(2);
  EXPECT_EQ(a.Capacity(), 2);
  EXPECT_EQ(a.Headers(0).UncompressedSize, 2);
  a.SetCount(0);
  EXPECT_EQ(a.Capacity(), 0);
}

}  // namespace
