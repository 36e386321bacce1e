// CRC-32 and compression dispatch against calling zlib and bzip2 directly.
// Each pair "<work>/ours" and "<work>/zlib" (or "/bzip2") runs the same work;
// after the run the ratio ours / peer of the real time is printed (below 1:
// ours is faster).
#include "bench/KRVBenchMain.h"
#include <bzlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVModules.h"

namespace {

// Three draws in four append a word from the table and the fourth a single random byte, so the
// data compresses well but not trivially. The fixed seed gives the same bytes on every call, so
// both sides of a pair work on identical input.
std::vector<uint8_t> Sample(size_t size) {
  static const char* const kWords[] = {"claim ", "payer ", "UB-04 ", "revenue ", "0450 ", "provider ", "\r\n"};
  std::mt19937 rng(42);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    if (rng() % 4 == 0) {
      out.push_back(static_cast<uint8_t>(rng()));
    } else {
      for (const char* w = kWords[rng() % 7]; *w; ++w) out.push_back(static_cast<uint8_t>(*w));
    }
  }
  // The last word can run past the size asked for: with 198 of 200 bytes held, "claim " makes 204,
  // and this cuts it back to 200.
  out.resize(size);
  return out;
}

constexpr size_t kPage = 4096;
constexpr size_t kBlob = 102400;

void Crc32Ours(benchmark::State& state) {
  auto page = Sample(kPage);
  // The checksum is otherwise unused, so DoNotOptimize keeps the compiler from dropping the call.
  for (auto _ : state) benchmark::DoNotOptimize(CalcCRC32(0, page.data(), kPage));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}
void Crc32Zlib(benchmark::State& state) {
  auto page = Sample(kPage);
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, page.data(), kPage));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPage));
}
BENCHMARK(Crc32Ours)->Name("crc32_4k_page/ours");
BENCHMARK(Crc32Zlib)->Name("crc32_4k_page/zlib");

void DeflateOurs(benchmark::State& state) {
  auto data = Sample(kBlob);
  for (auto _ : state) {
    void* out = nullptr;
    int32_t outSize = 0;
    // The call hands its result back through `out`, and the caller releases it with std::free.
    // Allocation and release are therefore part of the timed work here, as they are in the peer's
    // loop.
    CompressBuffer(kCompressionZlib, 6, data.data(), kBlob, out, outSize);
    std::free(out);
  }
}
void DeflateZlib(benchmark::State& state) {
  auto data = Sample(kBlob);
  for (auto _ : state) {
    // compressBound gives the worst-case packed size, so compress2 cannot run out of room. `size`
    // is capacity on entry and packed length on return, so it must be set anew in each iteration.
    uLongf size = compressBound(kBlob);
    auto* out = static_cast<Bytef*>(std::malloc(size));
    compress2(out, &size, data.data(), kBlob, 6);
    std::free(out);
  }
}
BENCHMARK(DeflateOurs)->Name("deflate_100k/ours");
BENCHMARK(DeflateZlib)->Name("deflate_100k/zlib");

// Many small BLOBs: each one a stream of its own, so the stream's set-up
// (deflate's state of some 260 KB) weighs more than the data. The peer keeps
// one stream and resets it for each buffer, the cheapest set-up zlib has
// (compress2 takes its state from the heap each time, and its time then
// swings with the heap's state by a factor of several hundred).
constexpr size_t kSmallBlob = 200;

void DeflateSmallOurs(benchmark::State& state) {
  auto data = Sample(kSmallBlob);
  for (auto _ : state) {
    void* out = nullptr;
    int32_t outSize = 0;
    CompressBuffer(kCompressionZlib, 6, data.data(), kSmallBlob, out, outSize);
    std::free(out);
  }
}
void DeflateSmallZlib(benchmark::State& state) {
  auto data = Sample(kSmallBlob);
  z_stream zs{};
  if (deflateInit(&zs, 6) != Z_OK) std::abort();
  for (auto _ : state) {
    uLongf size = compressBound(kSmallBlob);
    auto* out = static_cast<Bytef*>(std::malloc(size));
    // A stream finished with Z_FINISH takes no more input until it is reset. The reset keeps the
    // allocated state and the level.
    deflateReset(&zs);
    zs.next_in = data.data();
    zs.avail_in = kSmallBlob;
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(size);
    // With compressBound bytes of room, one Z_FINISH call must complete the stream, so any other
    // result aborts the run.
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
    std::free(out);
  }
  deflateEnd(&zs);
}
BENCHMARK(DeflateSmallOurs)->Name("deflate_200b/ours");
BENCHMARK(DeflateSmallZlib)->Name("deflate_200b/zlib");

// Makes the input of the decompression benchmarks before their timed loops start. Both sides of a
// pair unpack a stream made by this same compressor, and a failure aborts instead of timing bad
// input.
std::vector<uint8_t> Packed(uint8_t alg, uint8_t level, const std::vector<uint8_t>& data) {
  void* out = nullptr;
  int32_t outSize = 0;
  if (!CompressBuffer(alg, level, data.data(), static_cast<int32_t>(data.size()), out, outSize)) std::abort();
  std::vector<uint8_t> v(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + outSize);
  std::free(out);
  return v;
}

void InflateOurs(benchmark::State& state) {
  auto packed = Packed(kCompressionZlib, 6, Sample(kBlob));
  for (auto _ : state) {
    void* out = nullptr;
    // Unlike the compress calls, which start at 0, this passes in the known unpacked length of
    // 102400.
    int32_t outSize = kBlob;
    DecompressBuffer(kCompressionZlib, packed.data(), static_cast<int32_t>(packed.size()), out, outSize);
    std::free(out);
  }
}
void InflateZlib(benchmark::State& state) {
  auto packed = Packed(kCompressionZlib, 6, Sample(kBlob));
  for (auto _ : state) {
    uLongf size = kBlob;
    auto* out = static_cast<Bytef*>(std::malloc(size));
    uncompress(out, &size, packed.data(), packed.size());
    std::free(out);
  }
}
BENCHMARK(InflateOurs)->Name("inflate_100k/ours");
BENCHMARK(InflateZlib)->Name("inflate_100k/zlib");

void BzipOurs(benchmark::State& state) {
  auto data = Sample(kBlob);
  for (auto _ : state) {
    void* out = nullptr;
    int32_t outSize = 0;
    CompressBuffer(kCompressionBZip, 9, data.data(), kBlob, out, outSize);
    std::free(out);
  }
}
void BzipDirect(benchmark::State& state) {
  auto data = Sample(kBlob);
  for (auto _ : state) {
    // bzip2 guarantees success when the output buffer is 1% larger than the input plus 600 bytes:
    // 102400 + 1024 + 600 = 104024.
    unsigned size = kBlob + kBlob / 100 + 600;
    auto* out = static_cast<char*>(std::malloc(size));
    // 9 is the block size in units of 100k, matching the level given to the other side. The zeros
    // mean no diagnostic output and the default work factor.
    BZ2_bzBuffToBuffCompress(out, &size, reinterpret_cast<char*>(data.data()), kBlob, 9, 0, 0);
    std::free(out);
  }
}
BENCHMARK(BzipOurs)->Name("bzip2_compress_100k/ours");
BENCHMARK(BzipDirect)->Name("bzip2_compress_100k/bzip2");

void BunzipOurs(benchmark::State& state) {
  auto packed = Packed(kCompressionBZip, 9, Sample(kBlob));
  for (auto _ : state) {
    void* out = nullptr;
    int32_t outSize = kBlob;
    DecompressBuffer(kCompressionBZip, packed.data(), static_cast<int32_t>(packed.size()), out, outSize);
    std::free(out);
  }
}
void BunzipDirect(benchmark::State& state) {
  auto packed = Packed(kCompressionBZip, 9, Sample(kBlob));
  for (auto _ : state) {
    unsigned size = kBlob;
    auto* out = static_cast<char*>(std::malloc(size));
    // The first 0 picks the faster decompressor over the one that saves memory, the second turns
    // diagnostic output off.
    BZ2_bzBuffToBuffDecompress(out, &size, reinterpret_cast<char*>(packed.data()),
                               static_cast<unsigned>(packed.size()), 0, 0);
    std::free(out);
  }
}
BENCHMARK(BunzipOurs)->Name("bzip2_decompress_100k/ours");
BENCHMARK(BunzipDirect)->Name("bzip2_decompress_100k/bzip2");


}  // namespace

int main(int argc, char** argv) { return KRVRunBenchmarks(argc, argv); }
