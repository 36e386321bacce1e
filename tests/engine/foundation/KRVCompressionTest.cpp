#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "KRVStreamTestUtil.h"
#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVPpm.h"
#include "engine/foundation/KRVStreams.h"

namespace {

using krvtest::RaisedCode;
using krvtest::SampleData;

// Bit-at-a-time reference of the stored checksum, independent of the tables.
uint32_t ReferenceCrc(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

TEST(CalcCRC32, HandCheckedValues) {
  // Start 0 over "abc", no inversions.
  EXPECT_EQ(CalcCRC32(0, "abc", 3), 0xCA6598D0u);
  // One byte 0x80: seven shifts bring the bit to the bottom, the eighth
  // folds in the polynomial itself. One byte 0x01: table entry 1.
  const uint8_t b80 = 0x80, b01 = 0x01;
  EXPECT_EQ(CalcCRC32(0, &b80, 1), 0xEDB88320u);
  EXPECT_EQ(CalcCRC32(0, &b01, 1), 0x77073096u);
  // No data: the start value comes back.
  EXPECT_EQ(CalcCRC32(0x12345678, nullptr, 10), 0x12345678u);
  EXPECT_EQ(CalcCRC32(0x12345678, "abc", 0), 0x12345678u);
  EXPECT_EQ(CalcCRC32(0x12345678, "abc", -1), 0x12345678u);
}

TEST(CalcCRC32, MatchesReferenceAndZlibAtEveryLengthAndStart) {
  auto data = SampleData(300, 7);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t n = 0; n + offset <= data.size(); n += 13) {
      const uint8_t* p = data.data() + offset;
      for (uint32_t start : {0u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
        uint32_t ours = CalcCRC32(start, p, static_cast<int32_t>(n));
        ASSERT_EQ(ours, ReferenceCrc(start, p, n)) << offset << " " << n;
        // zlib inverts before and after; ours does neither.
        ASSERT_EQ(ours, ~static_cast<uint32_t>(crc32(~start, p, static_cast<uInt>(n))));
      }
    }
  }
}

// On the widest carry-less multiply the CPU has, and on the 256-bit one.
TEST(CalcCRC32, LongInputsMatchZlib) {
  auto data = SampleData(200000, 8);
  struct TRestore {
    ~TRestore() { KRVCrcForceNo512(false); }
  } restore;
  for (bool no512 : {false, true}) {
    for (size_t n : {64u, 79u, 128u, 255u, 256u, 257u, 271u, 383u, 384u, 511u, 512u, 513u, 527u, 767u, 768u, 4096u,
                     4097u, 16384u, 16387u, 65536u + 48u, 200000u}) {
      KRVCrcForceNo512(no512);
      for (size_t offset : {0u, 3u}) {
        if (offset + n > data.size()) continue;
        const uint8_t* p = data.data() + offset;
        uint32_t ours = CalcCRC32(0x0F0F0F0F, p, static_cast<int32_t>(n));
        EXPECT_EQ(ours, ~static_cast<uint32_t>(crc32(~0x0F0F0F0Fu, p, static_cast<uInt>(n)))) << n;
        if (n < 5000) {
          EXPECT_EQ(ours, ReferenceCrc(0x0F0F0F0F, p, n)) << n;
        }
      }
    }
  }
}

TEST(CompressionAlgorithmFromName, Table) {
  const std::pair<const char*, uint8_t> cases[] = {{"NONE", 0}, {"zlib", 1}, {"ZLIB", 1}, {"Bzip", 2},
                                                   {"Ppm", 3},  {"", 0},     {"LZMA", 0}, {"ZLIB ", 0}};
  for (const auto& [name, code] : cases) EXPECT_EQ(CompressionAlgorithmFromName(name), code) << name;
}

TEST(CompressBuffer, RefusesNoneEmptyUnknownAndBzipLevel0) {
  const char data[] = "some data";
  struct Case {
    uint8_t alg, level;
    int32_t size;
  } cases[] = {{0, 5, 9}, {1, 5, 0}, {2, 5, 0}, {4, 5, 9}, {255, 1, 9}, {2, 0, 9}, {1, 10, 9}, {3, 0, 9}};
  for (const Case& c : cases) {
    void* out = reinterpret_cast<void*>(1);
    int32_t outSize = 77;
    EXPECT_FALSE(CompressBuffer(c.alg, c.level, data, c.size, out, outSize)) << int(c.alg) << " " << int(c.level);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outSize, 0);
  }
}

TEST(DecompressBuffer, RefusesNoneEmptyUnknownLeavingTheSize) {
  const char data[] = "xyz";
  for (uint8_t alg : {0, 4, 200}) {
    void* out = nullptr;
    int32_t outSize = 123;
    EXPECT_FALSE(DecompressBuffer(alg, data, 3, out, outSize));
    EXPECT_EQ(outSize, 123);
    EXPECT_EQ(out, nullptr);
  }
  void* out = nullptr;
  int32_t outSize = 5;
  EXPECT_FALSE(DecompressBuffer(1, data, 0, out, outSize));
  EXPECT_EQ(out, nullptr);
}

void ExpectRoundTrip(uint8_t alg, uint8_t level, const std::vector<uint8_t>& data, bool passExpected) {
  void* packed = nullptr;
  int32_t packedSize = 0;
  ASSERT_TRUE(CompressBuffer(alg, level, data.data(), static_cast<int32_t>(data.size()), packed, packedSize))
      << int(alg) << "/" << int(level) << " " << data.size();
  TKRVHeapBuffer holdPacked(static_cast<uint8_t*>(packed));
  void* out = nullptr;
  int32_t outSize = passExpected ? static_cast<int32_t>(data.size()) : 0;
  ASSERT_TRUE(DecompressBuffer(alg, packed, packedSize, out, outSize)) << int(alg) << "/" << int(level);
  TKRVHeapBuffer holdOut(static_cast<uint8_t*>(out));
  ASSERT_EQ(outSize, static_cast<int32_t>(data.size()));
  EXPECT_EQ(std::memcmp(out, data.data(), data.size()), 0);
}

TEST(CompressBuffer, EveryAlgorithmRoundTripsAtEveryLevel) {
  std::vector<std::vector<uint8_t>> inputs = {SampleData(1), SampleData(9000, 2), SampleData(150000, 3)};
  std::vector<uint8_t> random(70000);
  std::mt19937 rng(5);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  inputs.push_back(random);  // incompressible: output larger than the input
  for (uint8_t level = 0; level <= 9; ++level) {
    for (const auto& in : inputs) {
      ExpectRoundTrip(kCompressionZlib, level, in, true);
      ExpectRoundTrip(kCompressionZlib, level, in, false);
      if (level > 0) ExpectRoundTrip(kCompressionBZip, level, in, level % 2 == 0);
      if (level > 0 && &in != &inputs.back()) ExpectRoundTrip(kCompressionPPM, level, in, true);
    }
  }
}

TEST(CompressBuffer, RoundTripsOfSeveralMegabytes) {
  auto big = SampleData(3 * 1024 * 1024 + 17, 11);
  for (uint8_t level : {1, 9}) {
    ExpectRoundTrip(kCompressionZlib, level, big, true);
    ExpectRoundTrip(kCompressionBZip, level, big, false);
    ExpectRoundTrip(kCompressionPPM, level, big, true);
  }
  std::vector<uint8_t> zeros(4 * 1024 * 1024);
  ExpectRoundTrip(kCompressionZlib, 6, zeros, false);  // tiny input, big output: many growth rounds
  ExpectRoundTrip(kCompressionBZip, 6, zeros, false);
}

TEST(CompressBuffer, PpmGoesThroughTheDispatchAndLeavesItsLock) {
  auto data = SampleData(5000, 4);
  for (uint8_t level = 1; level <= 9; ++level) {
    void* out = nullptr;
    int32_t outSize = 0;
    if (CompressBuffer(kCompressionPPM, level, data.data(), 5000, out, outSize)) {
      std::free(out);
      ExpectRoundTrip(kCompressionPPM, level, data, true);
    } else {
      // A failed compression leaves nothing behind.
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(outSize, 0);
    }
  }
  // Another thread can take the lock: every call left it.
  auto other = std::async(std::launch::async, [] {
    EnterPpmLock();
    LeavePpmLock();
  });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

std::vector<uint8_t> Pack(uint8_t alg, uint8_t level, const std::vector<uint8_t>& data) {
  void* packed = nullptr;
  int32_t packedSize = 0;
  EXPECT_TRUE(CompressBuffer(alg, level, data.data(), static_cast<int32_t>(data.size()), packed, packedSize));
  std::vector<uint8_t> out(static_cast<uint8_t*>(packed), static_cast<uint8_t*>(packed) + packedSize);
  std::free(packed);
  return out;
}

// The expected size only sizes the buffer: whatever it says, zlib gives the
// stream's bytes, bzip2 too unless the output passes it. The output grows
// from a first buffer of about the input size, through rounds that may stop
// at the expected size.
TEST(DecompressBuffer, AnyExpectedSizeGivesTheStreamsBytes) {
  const auto data = SampleData(300000, 12);
  const int32_t n = static_cast<int32_t>(data.size());
  for (uint8_t alg : {kCompressionZlib, kCompressionBZip}) {
    const auto packed = Pack(alg, 6, data);
    const int32_t p = static_cast<int32_t>(packed.size());
    for (int32_t expected : {0, 1, 9999, p, p * 2 + 1, n / 3, n - 1, n, n + 1, n * 3, INT32_MAX}) {
      const bool fits = alg == kCompressionZlib || expected == 0 || expected >= n;
      if (alg == kCompressionBZip && expected > n * 4) continue;  // bzip2 takes the expected size at once
      void* out = nullptr;
      int32_t outSize = expected;
      const bool ok = DecompressBuffer(alg, packed.data(), p, out, outSize);
      TKRVHeapBuffer hold(static_cast<uint8_t*>(out));
      ASSERT_EQ(ok, fits) << int(alg) << " expected " << expected;
      if (!ok) continue;
      ASSERT_EQ(outSize, n) << int(alg) << " expected " << expected;
      EXPECT_EQ(std::memcmp(out, data.data(), data.size()), 0) << int(alg) << " expected " << expected;
    }
  }
}

TEST(DecompressBuffer, TruncatedOrDamagedStreamsFail) {
  auto data = SampleData(400000, 8);
  for (uint8_t alg : {kCompressionZlib, kCompressionBZip}) {
    auto packed = Pack(alg, 9, data);
    std::vector<size_t> cuts = {1, 4, 11, packed.size() / 3, packed.size() / 2, packed.size() - 1};
    for (size_t cut : cuts) {
      for (int32_t expected : {0, 5000, static_cast<int32_t>(data.size())}) {
        void* out = reinterpret_cast<void*>(1);
        int32_t outSize = expected;
        EXPECT_FALSE(DecompressBuffer(alg, packed.data(), static_cast<int32_t>(cut), out, outSize))
            << int(alg) << " cut " << cut << " expected " << expected;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(outSize, 0);
      }
    }
    auto damaged = packed;
    for (size_t i = damaged.size() / 4; i < damaged.size() / 4 + 16; ++i) damaged[i] ^= 0x5A;
    void* out = nullptr;
    int32_t outSize = static_cast<int32_t>(data.size());
    EXPECT_FALSE(DecompressBuffer(alg, damaged.data(), static_cast<int32_t>(damaged.size()), out, outSize));
    EXPECT_EQ(out, nullptr);
  }
}

TEST(DecompressBuffer, BzipOutputBeyondTheExpectedSizeFails) {
  auto data = SampleData(50000, 9);
  auto packed = Pack(kCompressionBZip, 1, data);
  void* out = nullptr;
  int32_t outSize = 49999;
  EXPECT_FALSE(DecompressBuffer(kCompressionBZip, packed.data(), static_cast<int32_t>(packed.size()), out, outSize));
  EXPECT_EQ(out, nullptr);
}

TEST(DecompressBuffer, ZlibStreamThatNeedsADictionaryFails) {
  const char dict[] = "claim payer";
  auto data = SampleData(3000, 10);
  std::vector<uint8_t> packed(4096);
  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 6), Z_OK);
  ASSERT_EQ(deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dict), sizeof dict - 1), Z_OK);
  zs.next_in = data.data();
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = packed.data();
  zs.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  void* out = nullptr;
  int32_t outSize = 3000;
  EXPECT_FALSE(DecompressBuffer(kCompressionZlib, packed.data(), static_cast<int32_t>(packed.size()), out, outSize));
}

TEST(CompressBuffer, ZlibOutputIsStockZlibAndBack) {
  auto data = SampleData(200000, 12);
  auto ours = Pack(kCompressionZlib, 6, data);
  std::vector<uint8_t> back(data.size());
  uLongf backSize = back.size();
  ASSERT_EQ(uncompress(back.data(), &backSize, ours.data(), ours.size()), Z_OK);
  ASSERT_EQ(backSize, data.size());
  EXPECT_EQ(back, data);

  std::vector<uint8_t> theirs(compressBound(data.size()));
  uLongf theirSize = theirs.size();
  ASSERT_EQ(compress2(theirs.data(), &theirSize, data.data(), data.size(), 9), Z_OK);
  void* out = nullptr;
  int32_t outSize = static_cast<int32_t>(data.size());
  ASSERT_TRUE(DecompressBuffer(kCompressionZlib, theirs.data(), static_cast<int32_t>(theirSize), out, outSize));
  TKRVHeapBuffer hold(static_cast<uint8_t*>(out));
  ASSERT_EQ(outSize, static_cast<int32_t>(data.size()));
  EXPECT_EQ(std::memcmp(out, data.data(), data.size()), 0);
}

// Each thread keeps its deflate state from call to call: the bytes stay
// exactly stock zlib's for the same level, call after call, on every
// thread, whatever was compressed before.
TEST(CompressBuffer, ZlibStreamsOneAfterAnotherAreStockZlibBytes) {
  auto run = [](uint32_t seed) {
    int mismatches = 0;
    for (int round = 0; round < 2; ++round) {
      for (size_t size : {size_t{1}, size_t{200}, size_t{5000}, size_t{70000}}) {
        for (int level : {1, 6, 9}) {
          auto data = SampleData(size, seed + static_cast<uint32_t>(size));
          std::vector<uint8_t> theirs(compressBound(size));
          uLongf theirSize = theirs.size();
          if (compress2(theirs.data(), &theirSize, data.data(), size, level) != Z_OK) return -1;
          theirs.resize(theirSize);
          if (Pack(kCompressionZlib, static_cast<uint8_t>(level), data) != theirs) ++mismatches;
        }
      }
    }
    return mismatches;
  };
  EXPECT_EQ(run(1), 0);
  auto a = std::async(std::launch::async, run, 2);
  auto b = std::async(std::launch::async, run, 3);
  EXPECT_EQ(a.get(), 0);
  EXPECT_EQ(b.get(), 0);
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(CompressBuffer, BzipOutputIsReadByTheBzip2ToolAndBack) {
  if (std::system("bzip2 --help >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bzip2 tool";
  auto dir = std::filesystem::temp_directory_path() / ("krv-bz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto data = SampleData(300000, 13);
  WriteFile(dir / "ours.bz2", Pack(kCompressionBZip, 9, data));
  std::string cmd = "bzip2 -dc '" + (dir / "ours.bz2").string() + "' > '" + (dir / "ours.out").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(ReadFile(dir / "ours.out"), data);

  WriteFile(dir / "plain", data);
  cmd = "bzip2 -c -3 '" + (dir / "plain").string() + "' > '" + (dir / "theirs.bz2").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto theirs = ReadFile(dir / "theirs.bz2");
  void* out = nullptr;
  int32_t outSize = 0;
  ASSERT_TRUE(DecompressBuffer(kCompressionBZip, theirs.data(), static_cast<int32_t>(theirs.size()), out, outSize));
  TKRVHeapBuffer hold(static_cast<uint8_t*>(out));
  ASSERT_EQ(outSize, static_cast<int32_t>(data.size()));
  EXPECT_EQ(std::memcmp(out, data.data(), data.size()), 0);
  std::filesystem::remove_all(dir);
}

TEST(GetTemporaryFileName, CreatesAnEmptyKRVFileInTMPDIR) {
  auto dir = std::filesystem::temp_directory_path() / ("krv-tmpname-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", dir.c_str(), 1);
  std::string a = GetTemporaryFileName();
  std::string b = GetTemporaryFileName();
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  EXPECT_NE(a, b);
  std::filesystem::path pa(a);
  EXPECT_EQ(pa.parent_path(), dir);
  EXPECT_EQ(pa.filename().string().rfind("KRV", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(pa));
  EXPECT_EQ(std::filesystem::file_size(pa), 0u);
  std::filesystem::remove_all(dir);
}

TEST(CheckedStreamHelpers, RaiseTheCallersCodeWithTheirText) {
  TKRVMemoryStream s;
  WriteStreamChecked("ab", 2, s, 10398);
  s.SetPosition(0);
  char buf[8];
  std::string message;
  EXPECT_EQ(RaisedCode([&] { ReadStreamChecked(buf, 4, s, 10401); }, &message), 10401);
  EXPECT_EQ(message,
            "Cannot read from stream. Position = 0, Stream size = 2, Block size = 4, Bytes Read = 2 - Native "
            "error: 10401");
  EXPECT_EQ(RaisedCode([&] { SeekStreamChecked(s, 20105, 1); }), 0);
  EXPECT_EQ(s.Position(), 1);

  // A stream that cannot move or take bytes.
  struct TStuck : TStream {
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override { return count > 1 ? 1 : 0; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 3; }
  } stuck;
  EXPECT_EQ(RaisedCode([&] { WriteStreamChecked("abcd", 4, stuck, 10400); }, &message), 10400);
  EXPECT_EQ(message,
            "Cannot write to stream. Position = 3, Stream size = 3, Block size = 4, Bytes Write = 1 - Native "
            "error: 10400");
  EXPECT_EQ(RaisedCode([&] { SeekStreamChecked(stuck, 20999, 7); }, &message), 20999);
  EXPECT_EQ(message, "Cannot set stream position to 7. Position = 3, Size = 3 - Native error: 20999");
}

}  // namespace
