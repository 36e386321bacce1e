// Page reads and writes through the page cache of a database file against
// raw pread/pwrite of the same pages of the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/KRVBenchMain.h"
#include "bench/KRVBenchScratch.h"
#include "engine/disk/KRVDiskPageManager.h"

namespace {

constexpr int32_t kPages = 256;
constexpr int32_t kPageSize = 4096;

std::string gPath;
std::vector<int32_t> gPageNos;

// A database of kPages record pages, made at the first use in a run.
void MakeDatabase() {
  if (!gPath.empty()) return;
  gPath = krvbench::ScratchDir() + "/bench.krv";
  TKRVDiskPageManager m;
  m.CreateDatabase(gPath, TKRVPassword{}, kPageSize, 8);
  for (int32_t i = 0; i < kPages; ++i) {
    TKRVPageRef p = TKRVPageRef::Add(m, 0, kKRVPageTableRecord);
    p->GetData()[0] = static_cast<uint8_t>(i);
    gPageNos.push_back(p->PageNo());
  }
  m.ApplyChanges(0);
}

void Open(TKRVDiskPageManager& m) {
  MakeDatabase();
  bool readOnly = false, repair = false, multiUser = false;
  m.OpenDatabase(gPath, TKRVPassword{}, readOnly, repair, false, multiUser);
}

int64_t PageOffset(int32_t pageNo) { return kKRVFirstPagePosition + static_cast<int64_t>(pageNo) * kPageSize; }

void BM_CacheReadHit(benchmark::State& state) {
  TKRVDiskPageManager m;
  Open(m);
  for (int32_t n : gPageNos) TKRVPageRef::Get(m, 0, n, kKRVPageTableRecord, false);  // warm
  for (auto _ : state) {
    for (int32_t n : gPageNos) {
      TKRVPageRef p = TKRVPageRef::Get(m, 0, n, kKRVPageTableRecord, false);
      benchmark::DoNotOptimize(p->GetData()[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

void BM_CacheReadMiss(benchmark::State& state) {
  TKRVDiskPageManager m;
  Open(m);
  m.SetCacheCapacity(0);  // every release evicts: every fetch reads the file
  for (auto _ : state) {
    for (int32_t n : gPageNos) {
      TKRVPageRef p = TKRVPageRef::Get(m, 0, n, kKRVPageTableRecord, false);
      benchmark::DoNotOptimize(p->GetData()[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

void BM_RawPread(benchmark::State& state) {
  MakeDatabase();
  const int fd = ::open(gPath.c_str(), O_RDONLY);
  std::vector<uint8_t> buffer(kPageSize);
  for (auto _ : state) {
    for (int32_t n : gPageNos) {
      if (::pread(fd, buffer.data(), kPageSize, PageOffset(n)) != kPageSize) state.SkipWithError("pread");
      benchmark::DoNotOptimize(buffer[KRVPageHeader::kSize]);
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kPages);
}

// Changes every page and commits: state 1, flush, the pages, flush, state 2.
void BM_CacheWriteCommit(benchmark::State& state) {
  TKRVDiskPageManager m;
  Open(m);
  uint8_t v = 0;
  for (auto _ : state) {
    ++v;
    for (int32_t n : gPageNos) {
      TKRVPageRef p = TKRVPageRef::Get(m, 0, n, kKRVPageTableRecord, false);
      p->SetDirty(true);
      p->GetData()[1] = v;
    }
    m.ApplyChanges(0);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

// The same pages and the same two flushes, without the engine.
void BM_RawPwrite(benchmark::State& state) {
  MakeDatabase();
  const int fd = ::open(gPath.c_str(), O_RDWR);
  std::vector<uint8_t> buffer(kPageSize, 0x5A);
  std::vector<uint8_t> header(KRVFileHeaderField::kSize);
  if (::pread(fd, header.data(), header.size(), 0) != KRVFileHeaderField::kSize) state.SkipWithError("pread");
  for (auto _ : state) {
    bool ok = ::pwrite(fd, header.data(), header.size(), 0) == KRVFileHeaderField::kSize && ::fdatasync(fd) == 0;
    for (int32_t n : gPageNos) ok = ok && ::pwrite(fd, buffer.data(), kPageSize, PageOffset(n)) == kPageSize;
    ok = ok && ::fdatasync(fd) == 0 && ::pwrite(fd, header.data(), header.size(), 0) == KRVFileHeaderField::kSize;
    if (!ok) state.SkipWithError("pwrite");
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kPages);
}

BENCHMARK(BM_CacheReadHit)->Name("page_read_hit/ours");
BENCHMARK(BM_RawPread)->Name("page_read_hit/pread");
BENCHMARK(BM_CacheReadMiss)->Name("page_read_miss/ours");
BENCHMARK(BM_RawPread)->Name("page_read_miss/pread");
BENCHMARK(BM_CacheWriteCommit)->Name("page_write_commit/ours");
BENCHMARK(BM_RawPwrite)->Name("page_write_commit/pwrite");

}  // namespace

int main(int argc, char** argv) { return KRVRunBenchmarks(argc, argv); }
