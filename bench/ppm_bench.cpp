// PPM coder against zlib level 9 and bzip2 level 9 on the same few
// megabytes of text: speed per benchmark, and the size ratios printed once.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/KRVBenchMain.h"
#include "engine/foundation/KRVPpm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 4 MB of text: words of a made-up vocabulary with a skewed frequency,
// numbers, punctuation and lines of about 70 characters.
const Bytes& Text() {
  static const Bytes text = [] {
    std::mt19937 rng(2024);
    const int vocabulary = 20000;
    std::vector<std::string> words;
    for (int i = 0; i < vocabulary; i++) {
      std::string w;
      int len = 2 + static_cast<int>(rng() % 9);
      for (int j = 0; j < len; j++) w += static_cast<char>('a' + rng() % 26);
      words.push_back(w);
    }
    Bytes out;
    const size_t size = 4u << 20;
    int column = 0;
    while (out.size() < size) {
      double u = static_cast<double>(rng()) / 4294967296.0;
      std::string w = words[static_cast<size_t>(u * u * u * vocabulary)];
      if (rng() % 11 == 0) w = std::to_string(rng() % 100000);
      if (rng() % 9 == 0) w += ",";
      if (rng() % 17 == 0) w += ".";
      out.insert(out.end(), w.begin(), w.end());
      column += static_cast<int>(w.size()) + 1;
      out.push_back(column > 70 ? '\n' : ' ');
      if (column > 70) column = 0;
    }
    out.resize(size);
    return out;
  }();
  return text;
}

constexpr int32_t kPpmLevels[10][2] = {{0, 0},   {2, 2},   {3, 3},   {4, 7},    {5, 16},
                                       {7, 22},  {8, 25},  {10, 40}, {13, 100}, {16, 100}};

size_t PpmCompressed(int level, Bytes& out) {
  const Bytes& text = Text();
  out.resize(text.size() + text.size() / 20 + 50);
  return static_cast<size_t>(PpmCompress(text.data(), static_cast<int32_t>(text.size()), out.data(),
                                         static_cast<int32_t>(out.size()), kPpmLevels[level][0],
                                         kPpmLevels[level][1]));
}

size_t ZlibCompressed(Bytes& out) {
  const Bytes& text = Text();
  uLongf size = compressBound(text.size());
  out.resize(size);
  compress2(out.data(), &size, text.data(), text.size(), 9);
  return size;
}

size_t Bzip2Compressed(Bytes& out) {
  const Bytes& text = Text();
  unsigned int size = static_cast<unsigned int>(text.size() + text.size() / 100 + 600);
  out.resize(size);
  BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                           const_cast<char*>(reinterpret_cast<const char*>(text.data())),
                           static_cast<unsigned int>(text.size()), 9, 0, 0);
  return size;
}

void Report(benchmark::State& state, size_t compressed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(Text().size());
}

void BM_PpmCompress(benchmark::State& state) {
  Bytes out;
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = PpmCompressed(static_cast<int>(state.range(0)), out));
  Report(state, n);
}
BENCHMARK(BM_PpmCompress)->Arg(1)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_PpmDecompress(benchmark::State& state) {
  Bytes block;
  size_t n = PpmCompressed(static_cast<int>(state.range(0)), block);
  Bytes out(Text().size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        PpmDecompress(block.data(), static_cast<int32_t>(n), out.data(), static_cast<int32_t>(out.size())));
  }
  Report(state, n);
}
BENCHMARK(BM_PpmDecompress)->Arg(5)->Unit(benchmark::kMillisecond);

// Repeated calls on 100 KB blocks at order 16 with 100 MB, as BLOB blocks
// of the highest level are coded: the time of one call is mostly what it
// costs to get a clean model heap, not the coding.
constexpr size_t kSmallBlock = 100 * 1024;

void BM_PpmSmallBlocksCompress(benchmark::State& state) {
  Bytes out(kSmallBlock + kSmallBlock / 20 + 50);
  size_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PpmCompress(Text().data() + offset, kSmallBlock, out.data(),
                                         static_cast<int32_t>(out.size()), 16, 100));
    offset = (offset + kSmallBlock) % (Text().size() - kSmallBlock);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSmallBlock));
}
BENCHMARK(BM_PpmSmallBlocksCompress)->Unit(benchmark::kMillisecond);

void BM_PpmSmallBlocksDecompress(benchmark::State& state) {
  Bytes block(kSmallBlock + kSmallBlock / 20 + 50);
  const int32_t n = PpmCompress(Text().data(), kSmallBlock, block.data(), static_cast<int32_t>(block.size()), 16, 100);
  Bytes out(kSmallBlock);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PpmDecompress(block.data(), n, out.data(), static_cast<int32_t>(out.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSmallBlock));
}
BENCHMARK(BM_PpmSmallBlocksDecompress)->Unit(benchmark::kMillisecond);

void BM_Zlib9Compress(benchmark::State& state) {
  Bytes out;
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = ZlibCompressed(out));
  Report(state, n);
}
BENCHMARK(BM_Zlib9Compress)->Unit(benchmark::kMillisecond);

void BM_Bzip2Compress9(benchmark::State& state) {
  Bytes out;
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = Bzip2Compressed(out));
  Report(state, n);
}
BENCHMARK(BM_Bzip2Compress9)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  KRVInitializeBenchmarks(argc, argv);
  Bytes out;
  const double zlib = static_cast<double>(ZlibCompressed(out));
  const double bzip2 = static_cast<double>(Bzip2Compressed(out));
  std::printf("text %zu bytes: zlib -9 %.0f, bzip2 -9 %.0f\n", Text().size(), zlib, bzip2);
  for (int level : {1, 5, 9}) {
    const double ppm = static_cast<double>(PpmCompressed(level, out));
    std::printf("PPM level %d: %.0f bytes; size vs zlib -9 %.3f, vs bzip2 -9 %.3f\n", level, ppm, ppm / zlib,
                ppm / bzip2);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
