// Page reads and writes through the page cache of a database file against
// raw pread/pwrite of the same pages of a file made the same way. Every case
// works on a file of its own, so no case reads what another wrote (the raw
// writes fill whole pages with a byte no page header has) and the cases
// measure the same in any order.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/KRVBenchMain.h"
#include "bench/KRVBenchScratch.h"
#include "engine/disk/KRVDiskPageManager.h"

namespace {

constexpr int32_t kPages = 256;
constexpr int32_t kPageSize = 4096;

// A database file of kPages record pages and the numbers of those pages.
struct TBenchFile {
  std::string Path;
  std::vector<int32_t> PageNos;
};

// The file of the case named `name`, made at the case's first run.
const TBenchFile& Database(const std::string& name) {
  static std::map<std::string, TBenchFile> files;
  TBenchFile& file = files[name];
  if (!file.Path.empty()) return file;
  file.Path = krvbench::ScratchDir() + "/" + name + ".krv";
  TKRVDiskPageManager m;
  m.CreateDatabase(file.Path, TKRVPassword{}, kPageSize, 8);
  for (int32_t i = 0; i < kPages; ++i) {
    TKRVPageRef p = TKRVPageRef::Add(m, 0, kKRVPageTableRecord);
    p->GetData()[0] = static_cast<uint8_t>(i);
    file.PageNos.push_back(p->PageNo());
  }
  m.ApplyChanges(0);
  return file;
}

const TBenchFile& Open(TKRVDiskPageManager& m, const std::string& name) {
  const TBenchFile& file = Database(name);
  bool readOnly = false, repair = false, multiUser = false;
  m.OpenDatabase(file.Path, TKRVPassword{}, readOnly, repair, false, multiUser);
  return file;
}

int64_t PageOffset(int32_t pageNo) { return kKRVFirstPagePosition + static_cast<int64_t>(pageNo) * kPageSize; }

void BM_CacheReadHit(benchmark::State& state, const char* file) {
  TKRVDiskPageManager m;
  const std::vector<int32_t>& pageNos = Open(m, file).PageNos;
  for (int32_t n : pageNos) TKRVPageRef::Get(m, 0, n, kKRVPageTableRecord, false);  // warm
  for (auto _ : state) {
    for (int32_t n : pageNos) {
      TKRVPageRef p = TKRVPageRef::Get(m, 0, n, kKRVPageTableRecord, false);
      benchmark::DoNotOptimize(p->GetData()[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

void BM_CacheReadMiss(benchmark::State& state, const char* file) {
  TKRVDiskPageManager m;
  const std::vector<int32_t>& pageNos = Open(m, file).PageNos;
  m.SetCacheCapacity(0);  // every release evicts: every fetch reads the file
  for (auto _ : state) {
    for (int32_t n : pageNos) {
      TKRVPageRef p = TKRVPageRef::Get(m, 0, n, kKRVPageTableRecord, false);
      benchmark::DoNotOptimize(p->GetData()[0]);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

void BM_RawPread(benchmark::State& state, const char* name) {
  const TBenchFile& file = Database(name);
  const int fd = ::open(file.Path.c_str(), O_RDONLY);
  std::vector<uint8_t> buffer(kPageSize);
  for (auto _ : state) {
    for (int32_t n : file.PageNos) {
      if (::pread(fd, buffer.data(), kPageSize, PageOffset(n)) != kPageSize) state.SkipWithError("pread");
      benchmark::DoNotOptimize(buffer[KRVPageHeader::kSize]);
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kPages);
}

// Changes every page and commits: state 1, flush, the pages, flush, state 2.
void BM_CacheWriteCommit(benchmark::State& state, const char* file) {
  TKRVDiskPageManager m;
  const std::vector<int32_t>& pageNos = Open(m, file).PageNos;
  uint8_t v = 0;
  for (auto _ : state) {
    ++v;
    for (int32_t n : pageNos) {
      TKRVPageRef p = TKRVPageRef::Get(m, 0, n, kKRVPageTableRecord, false);
      p->SetDirty(true);
      p->GetData()[1] = v;
    }
    m.ApplyChanges(0);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

// The same pages and the same two flushes, without the engine: the pages of
// a file of its own are overwritten with 0x5A bytes.
void BM_RawPwrite(benchmark::State& state, const char* name) {
  const TBenchFile& file = Database(name);
  const int fd = ::open(file.Path.c_str(), O_RDWR);
  std::vector<uint8_t> buffer(kPageSize, 0x5A);
  std::vector<uint8_t> header(KRVFileHeaderField::kSize);
  if (::pread(fd, header.data(), header.size(), 0) != KRVFileHeaderField::kSize) state.SkipWithError("pread");
  for (auto _ : state) {
    bool ok = ::pwrite(fd, header.data(), header.size(), 0) == KRVFileHeaderField::kSize && ::fdatasync(fd) == 0;
    for (int32_t n : file.PageNos) ok = ok && ::pwrite(fd, buffer.data(), kPageSize, PageOffset(n)) == kPageSize;
    ok = ok && ::fdatasync(fd) == 0 && ::pwrite(fd, header.data(), header.size(), 0) == KRVFileHeaderField::kSize;
    if (!ok) state.SkipWithError("pwrite");
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kPages);
}

BENCHMARK_CAPTURE(BM_CacheReadHit, ours, "read_hit_ours")->Name("page_read_hit/ours");
BENCHMARK_CAPTURE(BM_RawPread, pread, "read_hit_pread")->Name("page_read_hit/pread");
BENCHMARK_CAPTURE(BM_CacheReadMiss, ours, "read_miss_ours")->Name("page_read_miss/ours");
BENCHMARK_CAPTURE(BM_RawPread, pread, "read_miss_pread")->Name("page_read_miss/pread");
BENCHMARK_CAPTURE(BM_CacheWriteCommit, ours, "write_commit_ours")->Name("page_write_commit/ours");
BENCHMARK_CAPTURE(BM_RawPwrite, pwrite, "write_commit_pwrite")->Name("page_write_commit/pwrite");

}  // namespace

int main(int argc, char** argv) { return KRVRunBenchmarks(argc, argv); }
