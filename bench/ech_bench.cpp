// The ECH batch file's writes of one run, as the program's ECH makes them:
// 1,000 and 5,000 claims of 3 pages each (63 lines and a form-feed line a
// page, about 9 KB), appended to a batch file that holds earlier pages
// (ECHAppend_<claims>) or overwriting it with the run's first claim and
// appending the others (ECHOverwrite_<claims>). The program writes each
// claim as one piece and follows the run (the last claim read back before
// the next one, and once at the end). /ours is the program's writer;
// /plain_append is the floor every writer of the file pays: the file's
// lock taken and a claim written by one write(), with no note, no look at
// the file's end and no following of the run.
//
// Each row prints its time per claim (us_per_claim) and the file-system
// calls it makes per claim (calls_per_claim): open, close, read, write,
// stat, lock, truncate, allocate, sync, link, rename and unlink calls,
// counted by this program's own definitions of them, which pass every
// call on to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "KRVBenchMain.h"
#include "bench/KRVBenchScratch.h"
#include "platform/KRVSharedFile.h"

namespace {

uint64_t gCalls = 0;

template <class TFunction>
TFunction Real(const char* name) {
  return reinterpret_cast<TFunction>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// Every file-system call, counted and passed on.
extern "C" {

#define KRV_COUNTED(ret, name, params, args)                           \
  ret name params {                                                    \
    static const auto real = Real<ret(*) params>(#name);               \
    ++gCalls;                                                          \
    return real args;                                                  \
  }

KRV_COUNTED(int, close, (int fd), (fd))
KRV_COUNTED(ssize_t, read, (int fd, void* b, size_t n), (fd, b, n))
KRV_COUNTED(ssize_t, write, (int fd, const void* b, size_t n), (fd, b, n))
KRV_COUNTED(ssize_t, pread, (int fd, void* b, size_t n, off_t at), (fd, b, n, at))
KRV_COUNTED(ssize_t, pread64, (int fd, void* b, size_t n, off_t at), (fd, b, n, at))
KRV_COUNTED(ssize_t, pwrite, (int fd, const void* b, size_t n, off_t at), (fd, b, n, at))
KRV_COUNTED(ssize_t, pwrite64, (int fd, const void* b, size_t n, off_t at), (fd, b, n, at))
KRV_COUNTED(int, ftruncate, (int fd, off_t size), (fd, size))
KRV_COUNTED(int, fallocate, (int fd, int mode, off_t at, off_t size), (fd, mode, at, size))
KRV_COUNTED(int, fsync, (int fd), (fd))
KRV_COUNTED(int, fdatasync, (int fd), (fd))
KRV_COUNTED(int, fstat, (int fd, struct stat* st), (fd, st))
KRV_COUNTED(int, lstat, (const char* path, struct stat* st), (path, st))
KRV_COUNTED(int, stat, (const char* path, struct stat* st), (path, st))
KRV_COUNTED(int, fstatvfs, (int fd, struct statvfs* st), (fd, st))
KRV_COUNTED(int, flock, (int fd, int how), (fd, how))
KRV_COUNTED(int, fchmod, (int fd, mode_t mode), (fd, mode))
KRV_COUNTED(int, fchown, (int fd, uid_t uid, gid_t gid), (fd, uid, gid))
KRV_COUNTED(int, unlink, (const char* path), (path))
KRV_COUNTED(int, link, (const char* from, const char* to), (from, to))
KRV_COUNTED(int, rename, (const char* from, const char* to), (from, to))
KRV_COUNTED(int, renameat2, (int fromDir, const char* from, int toDir, const char* to, unsigned flags),
            (fromDir, from, toDir, to, flags))
KRV_COUNTED(int, mkostemp, (char* pattern, int flags), (pattern, flags))

#undef KRV_COUNTED

int open(const char* path, int flags, ...) {
  static const auto real = Real<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) ? mode_t(va_arg(args, int)) : 0;
  va_end(args);
  ++gCalls;
  return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & O_CREAT) ? mode_t(va_arg(args, int)) : 0;
  va_end(args);
  ++gCalls;
  return real(dir, path, flags, mode);
}

}  // extern "C"

namespace {

constexpr int kPagesPerClaim = 3;
const std::string kFormFeedLine("\x0c\r\n", 3);

// Claim `n`'s pages: 63 lines of 78 characters and a form-feed line each.
std::string ClaimPages(int n) {
  std::string pages;
  for (int page = 1; page <= kPagesPerClaim; ++page) {
    for (int line = 1; line <= 63; ++line) {
      char text[96];
      std::snprintf(text, sizeof text, "CLAIM %06d PAGE %d LINE %02d %-51s\r\n", n, page, line, "GENERAL HOSPITAL");
      pages += text;
    }
    pages += kFormFeedLine;
  }
  return pages;
}

std::string BatchName() { return krvbench::ScratchDir() + "/batch.txt"; }

// A batch file holding its form-feed line and 20 earlier claims.
void PutEarlierBatch() {
  std::string bytes = kFormFeedLine;
  for (int n = 0; n < 20; ++n) bytes += ClaimPages(900000 + n);
  std::FILE* file = std::fopen(BatchName().c_str(), "wb");
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
  std::fclose(file);
}

// The claims of a run, made once.
const std::vector<std::string>& Claims(int count) {
  static std::vector<std::string> claims;
  while (int(claims.size()) < count) claims.push_back(ClaimPages(int(claims.size())));
  return claims;
}

// Writes `claims` as the program's ECH run calls the batch file's writer:
// a claim as one piece, its run followed (a writer that can), or a page
// at a time (one that cannot).
template <class TFile>
bool WriteRun(TFile& file, const std::vector<std::string>& claims, int count, bool overwrite) {
  const auto write = [&](const char* data, size_t size, bool first) {
    return (first && overwrite ? file.Overwrite(kFormFeedLine, data, size) : file.Append(data, size)) ==
           TKRVSharedFile::TWrite::Written;
  };
  if constexpr (requires(TFile& f) { f.Track(nullptr); }) {
    typename TFile::TRun run;
    file.Track(&run);
    for (int n = 0; n < count; ++n)
      if (!write(claims[size_t(n)].data(), claims[size_t(n)].size(), n == 0)) return false;
    return file.CheckRun() && run.Held() == size_t(count);
  } else {
    const size_t page = claims[0].size() / kPagesPerClaim;
    for (int n = 0; n < count; ++n)
      for (int p = 0; p < kPagesPerClaim; ++p)
        if (!write(claims[size_t(n)].data() + size_t(p) * page, page, n == 0 && p == 0)) return false;
    return true;
  }
}

// The floor: the lock and one write() a claim.
bool PlainRun(const std::vector<std::string>& claims, int count) {
  const int handle = ::open(BatchName().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (handle < 0) return false;
  bool written = true;
  for (int n = 0; n < count && written; ++n) {
    written = ::flock(handle, LOCK_EX) == 0 &&
              ::write(handle, claims[size_t(n)].data(), claims[size_t(n)].size()) == ssize_t(claims[size_t(n)].size());
    ::flock(handle, LOCK_UN);
  }
  ::close(handle);
  return written;
}

// The calls and the time (in s) of `runs` runs of `count` claims, per claim.
void Report(benchmark::State& state, uint64_t calls, double seconds, int64_t runs, int count) {
  const double claims = double(runs) * count;
  state.counters["calls_per_claim"] = double(calls) / claims;
  state.counters["us_per_claim"] = seconds * 1e6 / claims;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times `run` (true when the run was written; else it sets `error`) over
// the benchmark's iterations, each on a file holding the earlier batch.
template <typename TRunOnce>
void TimeRuns(benchmark::State& state, TRunOnce run) {
  const int count = int(state.range(0));
  const std::vector<std::string>& claims = Claims(count);
  uint64_t calls = 0;
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    PutEarlierBatch();
    state.ResumeTiming();
    const uint64_t before = gCalls;
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    if (!run(claims, count, error)) state.SkipWithError(error.c_str());
    seconds += Since(start);
    calls += gCalls - before;
  }
  Report(state, calls, seconds, state.iterations(), count);
}

void Ours(benchmark::State& state, bool overwrite) {
  TimeRuns(state, [overwrite](const std::vector<std::string>& claims, int count, std::string& error) {
    TKRVSharedFile file(BatchName());
    const bool written = WriteRun(file, claims, count, overwrite);
    if (!written) error = file.Error();
    file.Close();
    return written;
  });
}

void Plain(benchmark::State& state) {
  TimeRuns(state, [](const std::vector<std::string>& claims, int count, std::string& error) {
    const bool written = PlainRun(claims, count);
    if (!written) error = "plain append failed";
    return written;
  });
}

void RegisterAll() {
  for (const int count : {1000, 5000}) {
    const std::string size = std::to_string(count);
    benchmark::RegisterBenchmark(("ECHAppend_" + size + "/ours").c_str(), [](benchmark::State& s) { Ours(s, false); })
        ->Arg(count)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ECHAppend_" + size + "/plain_append").c_str(), Plain)
        ->Arg(count)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ECHOverwrite_" + size + "/ours").c_str(),
                                 [](benchmark::State& s) { Ours(s, true); })
        ->Arg(count)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ECHOverwrite_" + size + "/plain_append").c_str(), Plain)
        ->Arg(count)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  return KRVRunBenchmarks(argc, argv);
}
