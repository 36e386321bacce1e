// Page encryption speed per cipher id, on the data area of 4096-byte pages
// (4056 bytes), through the page manager's own routine: the database's cache
// of keyed ciphers (TKRVPageCipherCache), with the CRC-32 of the clear data
// that every encrypted page write computes.
//
//   PageData_<id>/ours       cached keyed cipher, chain restarted per page
//   PageData_0/nettle        nettle's AES-128 in the same chaining mode with
//                            the same key on the same pages (same bytes out)
//   PageDataFreshKey_<id>    EncryptPageData: a new cipher per page, the
//                            password hashed and the key expanded every time
//
//   DecipherPage/ours        the program's own page: 16 KB, cipher id 0,
//                            deciphered through the cache
//   DecipherPage/nettle      nettle's AES-128 on the same pages: the blocks
//                            in one call, then the chain XORed in
//   DecipherPageAfterAvx/... the same, each page after a 256-bit AVX
//                            instruction that leaves the upper halves of the
//                            vector registers dirty (as glibc's AVX memcpy
//                            can); legacy SSE code then pays on every
//                            instruction
//
// Afterwards a table of MB/s per cipher id and the ratios are printed.
#include <nettle/aes.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/KRVBenchMain.h"
#include "engine/disk/crypto/KRVPageEncryption.h"
#include "engine/storage/KRVPageFormat.h"
#include "engine/foundation/KRVCompression.h"

namespace {

constexpr int kPageData = 4096 - KRVPageHeader::kSize;
constexpr int kPages = 64;
const std::string kPassword = "bench password";

std::vector<uint8_t>& Pages() {
  static std::vector<uint8_t> pages = [] {
    std::vector<uint8_t> p(static_cast<size_t>(kPageData) * kPages);
    std::mt19937 rng(1);
    for (auto& b : p) b = static_cast<uint8_t>(rng());
    return p;
  }();
  return pages;
}

void SetResult(benchmark::State& state, uint8_t id) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageData);
  state.SetLabel(KRVCipherIdInfo(id)->Name);
}

void PageDataOurs(benchmark::State& state, uint8_t id) {
  TKRVPageCipherCache cache;
  cache.SetPassword(kPassword);
  auto& pages = Pages();
  size_t page = 0;
  for (auto _ : state) {
    uint8_t* p = pages.data() + page * kPageData;
    benchmark::DoNotOptimize(CalcCRC32(0, p, kPageData));
    cache.Encrypt(id, p, kPageData);
    benchmark::DoNotOptimize(p);
    page = (page + 1) % kPages;
  }
  SetResult(state, id);
}

void PageDataFreshKey(benchmark::State& state, uint8_t id) {
  auto& pages = Pages();
  size_t page = 0;
  for (auto _ : state) {
    uint8_t* p = pages.data() + page * kPageData;
    benchmark::DoNotOptimize(CalcCRC32(0, p, kPageData));
    EncryptPageData(id, p, kPageData, kPassword);
    benchmark::DoNotOptimize(p);
    page = (page + 1) % kPages;
  }
  SetResult(state, id);
}

// Cipher id 0's mode with nettle's AES-128: key = RIPEMD-128 of the password,
// F = the constant block; C = E(P xor F), F = C xor F; the tail is XORed
// with E(F).
struct TNettlePageCipher {
  aes128_ctx Ctx;
  TNettlePageCipher() {
    THash_RipeMD128 h;
    h.Update(kPassword.data(), static_cast<int32_t>(kPassword.size()));
    h.Finish();
    aes128_set_encrypt_key(&Ctx, h.DigestBytes());
  }
  void Encrypt(uint8_t* p, size_t n) {
    uint8_t f[16];
    std::memset(f, kCipherInitVectorFill, sizeof f);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      for (int j = 0; j < 16; ++j) p[i + j] ^= f[j];
      aes128_encrypt(&Ctx, 16, p + i, p + i);
      for (int j = 0; j < 16; ++j) f[j] ^= p[i + j];
    }
    uint8_t w[16];
    aes128_encrypt(&Ctx, 16, w, f);
    for (size_t j = 0; i + j < n; ++j) p[i + j] ^= w[j];
  }
};

void PageDataNettle(benchmark::State& state) {
  TNettlePageCipher nettle;
  auto& pages = Pages();
  size_t page = 0;
  for (auto _ : state) {
    uint8_t* p = pages.data() + page * kPageData;
    benchmark::DoNotOptimize(CalcCRC32(0, p, kPageData));
    nettle.Encrypt(p, kPageData);
    benchmark::DoNotOptimize(p);
    page = (page + 1) % kPages;
  }
  SetResult(state, 0);
}

// ------------------------------------------------ deciphering program pages

constexpr int kProgramPageData = 16384 - KRVPageHeader::kSize;
constexpr int kProgramPages = 32;

// Enciphered pages of the program's size, each enciphered from a restarted
// chain as the page manager writes them.
std::vector<uint8_t>& ProgramPages() {
  static std::vector<uint8_t> pages = [] {
    std::vector<uint8_t> p(static_cast<size_t>(kProgramPageData) * kProgramPages);
    std::mt19937 rng(2);
    for (auto& b : p) b = static_cast<uint8_t>(rng());
    TKRVPageCipherCache cache;
    cache.SetPassword(kPassword);
    for (int i = 0; i < kProgramPages; ++i) cache.Encrypt(0, p.data() + static_cast<size_t>(i) * kProgramPageData, kProgramPageData);
    return p;
  }();
  return pages;
}

// A 256-bit instruction with no vzeroupper after it: the upper halves of the
// vector registers stay dirty until some code clears them.
bool DirtyUpperHalves() {
#if defined(__x86_64__)
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  if (!avx2) return false;
  asm volatile("vpcmpeqd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
  return true;
#else
  return false;
#endif
}

// nettle's AES-128 deciphering cipher id 0's mode: all whole blocks in one
// call (its fastest form), then P = D(C) xor F, F = F xor C; the tail is
// XORed with E(F).
struct TNettlePageDecipher {
  aes128_ctx Enc, Dec;
  std::vector<uint8_t> Clear = std::vector<uint8_t>(kProgramPageData);
  TNettlePageDecipher() {
    THash_RipeMD128 h;
    h.Update(kPassword.data(), static_cast<int32_t>(kPassword.size()));
    h.Finish();
    aes128_set_encrypt_key(&Enc, h.DigestBytes());
    aes128_invert_key(&Dec, &Enc);
  }
  void Decrypt(uint8_t* p, size_t n) {
    const size_t whole = n - n % 16;
    aes128_decrypt(&Dec, whole, Clear.data(), p);
    uint8_t f[16];
    std::memset(f, kCipherInitVectorFill, sizeof f);
    for (size_t i = 0; i < whole; i += 16)
      for (int j = 0; j < 16; ++j) {
        const uint8_t c = p[i + j];
        p[i + j] = Clear[i + j] ^ f[j];
        f[j] ^= c;
      }
    uint8_t w[16];
    aes128_encrypt(&Enc, 16, w, f);
    for (size_t j = 0; whole + j < n; ++j) p[whole + j] ^= w[j];
  }
};

// Deciphers the pages in turn, in place: from the second round on the bytes
// are no longer the enciphered pages, but the work is the same.
template <typename Decipher>
void DecipherPages(benchmark::State& state, bool afterAvx, Decipher decipher) {
  if (afterAvx && !DirtyUpperHalves()) {
    state.SkipWithError("no AVX2 on this CPU");
    return;
  }
  std::vector<uint8_t> pages = ProgramPages();
  size_t i = 0;
  for (auto _ : state) {
    uint8_t* p = pages.data() + i * kProgramPageData;
    i = (i + 1) % kProgramPages;
    if (afterAvx) DirtyUpperHalves();
    decipher(p);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kProgramPageData);
}

void DecipherOurs(benchmark::State& state, bool afterAvx) {
  TKRVPageCipherCache cache;
  cache.SetPassword(kPassword);
  DecipherPages(state, afterAvx, [&](uint8_t* p) { cache.Decrypt(0, p, kProgramPageData); });
}

void DecipherNettle(benchmark::State& state, bool afterAvx) {
  TNettlePageDecipher nettle;
  DecipherPages(state, afterAvx, [&](uint8_t* p) { nettle.Decrypt(p, kProgramPageData); });
}

// The peer must do the same work: both give the same bytes on one page.
void CheckSameBytes() {
  std::vector<uint8_t> a(Pages().begin(), Pages().begin() + kPageData), b = a;
  TKRVPageCipherCache cache;
  cache.SetPassword(kPassword);
  cache.Encrypt(0, a.data(), kPageData);
  TNettlePageCipher().Encrypt(b.data(), kPageData);
  if (a != b) {
    std::fprintf(stderr, "cipher id 0 and nettle disagree\n");
    std::exit(1);
  }
  std::vector<uint8_t> c(ProgramPages().begin(), ProgramPages().begin() + kProgramPageData), d = c;
  cache.Decrypt(0, c.data(), kProgramPageData);
  TNettlePageDecipher().Decrypt(d.data(), kProgramPageData);
  if (c != d) {
    std::fprintf(stderr, "deciphering cipher id 0 and nettle disagree\n");
    std::exit(1);
  }
}

// The ratio report of the shared main, and the MB/s of every run.
class TCipherReporter : public TKRVRatioReporter {
 public:
  std::map<std::string, double> BytesPerSecond;
  void ReportRuns(const std::vector<Run>& runs) override {
    TKRVRatioReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (r.run_type == Run::RT_Iteration && it != r.counters.end())
        BytesPerSecond[r.benchmark_name()] = it->second.value;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  KRVStartEngineModules();
  CheckSameBytes();
  for (uint8_t id = 0; id < kKRVCipherIdCount; ++id) {
    const std::string n = std::to_string(id);
    benchmark::RegisterBenchmark(("PageData_" + n + "/ours").c_str(), PageDataOurs, id);
    if (id == 0) benchmark::RegisterBenchmark("PageData_0/nettle", PageDataNettle);
  }
  benchmark::RegisterBenchmark("DecipherPage/ours", DecipherOurs, false);
  benchmark::RegisterBenchmark("DecipherPage/nettle", DecipherNettle, false);
  benchmark::RegisterBenchmark("DecipherPageAfterAvx/ours", DecipherOurs, true);
  benchmark::RegisterBenchmark("DecipherPageAfterAvx/nettle", DecipherNettle, true);
  for (uint8_t id = 0; id < kKRVCipherIdCount; ++id)
    benchmark::RegisterBenchmark(("PageDataFreshKey_" + std::to_string(id)).c_str(), PageDataFreshKey, id);

  KRVInitializeBenchmarks(argc, argv);
  TCipherReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.BytesPerSecond;
  std::printf("\nPage encryption (CRC-32 + encipher), MB/s per cipher id: cached key / new key per page\n");
  for (uint8_t id = 0; id < kKRVCipherIdCount; ++id) {
    auto k = m.find("PageData_" + std::to_string(id) + "/ours");
    auto f = m.find("PageDataFreshKey_" + std::to_string(id));
    if (k == m.end() || f == m.end()) continue;
    std::printf("  %d %-13s %9.1f %9.1f\n", id, KRVCipherIdInfo(id)->Name, k->second / 1e6, f->second / 1e6);
  }
  auto nettle = m.find("PageData_0/nettle");
  if (nettle != m.end()) std::printf("  nettle AES-128  %9.1f\n", nettle->second / 1e6);
  auto clean = m.find("DecipherPage/ours"), dirty = m.find("DecipherPageAfterAvx/ours");
  if (clean != m.end() && dirty != m.end() && dirty->second > 0)
    std::printf("\nDeciphering a 16 KB page after an AVX instruction / clean (time): %.3f\n",
                clean->second / dirty->second);
  reporter.PrintRatios();
  benchmark::Shutdown();
  KRVStopEngineModules();
  return 0;
}
