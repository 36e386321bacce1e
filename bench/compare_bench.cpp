// CompareValues on index-key-like work (sorting integer keys and text keys of
// one type, as a B-tree compares them) against the plain baselines a key
// comparison cannot beat: `<` on the integers and memcmp on the text. Prints
// the ratio of the times for each.
#include "bench/KRVBenchMain.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVModules.h"

namespace {

constexpr int kKeys = 4096;

const std::vector<int32_t>& IntKeys() {
  static const std::vector<int32_t> keys = [] {
    std::mt19937 rng(7);
    std::vector<int32_t> k(kKeys);
    for (auto& v : k) v = static_cast<int32_t>(rng());
    return k;
  }();
  return keys;
}

// Zero-terminated text keys of the kind a claim table indexes.
const std::vector<std::string>& TextKeys() {
  static const std::vector<std::string> keys = [] {
    std::mt19937 rng(11);
    static const char* const kNames[] = {"SMITH", "JOHNSON", "WILLIAMS", "BROWN", "JONES", "GARCIA", "MILLER"};
    std::vector<std::string> k;
    for (int i = 0; i < kKeys; ++i)
      k.push_back(std::string(kNames[rng() % 7]) + ", PATIENT " + std::to_string(rng() % 100000));
    return k;
  }();
  return keys;
}

void BM_EngineIntKeys(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<int32_t> k = IntKeys();
    std::sort(k.begin(), k.end(), [](const int32_t& a, const int32_t& b) {
      return CompareValues(&a, &b, bftInteger, bftInteger, false, false, -1, false) == kKRVCompareLess;
    });
    benchmark::DoNotOptimize(k.data());
  }
}

// As a B-tree compares a key column: the type is known only at run time and
// the answer is the -1/0/1 form with its NULL flags.
void BM_EngineIntKeysColumnType(benchmark::State& state) {
  TKRVBaseFieldType type = bftInteger;
  benchmark::DoNotOptimize(type);
  for (auto _ : state) {
    std::vector<int32_t> k = IntKeys();
    std::sort(k.begin(), k.end(), [type](const int32_t& a, const int32_t& b) {
      return CompareValuesInt(&a, &b, type, type, false, false, -1, false) < 0;
    });
    benchmark::DoNotOptimize(k.data());
  }
}

void BM_BaselineIntKeys(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<int32_t> k = IntKeys();
    std::sort(k.begin(), k.end(), [](const int32_t& a, const int32_t& b) { return a < b; });
    benchmark::DoNotOptimize(k.data());
  }
}

void BM_EngineTextKeys(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<const char*> k;
    for (const auto& s : TextKeys()) k.push_back(s.c_str());
    std::sort(k.begin(), k.end(), [](const char* a, const char* b) {
      return CompareValues(a, b, bftString, bftString, false, false, -1, false) == kKRVCompareLess;
    });
    benchmark::DoNotOptimize(k.data());
  }
}

void BM_BaselineTextKeys(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<const char*> k;
    for (const auto& s : TextKeys()) k.push_back(s.c_str());
    std::sort(k.begin(), k.end(), [](const char* a, const char* b) {
      size_t la = std::strlen(a), lb = std::strlen(b);
      int r = std::memcmp(a, b, std::min(la, lb));
      return r < 0 || (r == 0 && la < lb);
    });
    benchmark::DoNotOptimize(k.data());
  }
}

BENCHMARK(BM_EngineIntKeys)->Name("sort_integer_keys/ours");
BENCHMARK(BM_BaselineIntKeys)->Name("sort_integer_keys/less_than");
BENCHMARK(BM_EngineIntKeysColumnType)->Name("sort_integer_keys_column_type/ours");
BENCHMARK(BM_BaselineIntKeys)->Name("sort_integer_keys_column_type/less_than");
BENCHMARK(BM_EngineTextKeys)->Name("sort_text_keys/ours");
BENCHMARK(BM_BaselineTextKeys)->Name("sort_text_keys/memcmp");


}  // namespace

int main(int argc, char** argv) { return KRVRunBenchmarks(argc, argv); }
