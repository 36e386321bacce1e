#include "engine/disk/KRVPageReadBatch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include <pthread.h>
#include <unistd.h>

#if defined(__linux__) && __has_include(<linux/io_uring.h>)
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#define KRV_READ_RING 1
#endif

namespace {
bool gPageReadForceSeparate = false;

// Forks of this process so far, counted in each child: a ring's owner
// notes the count when it makes the ring and asks again at each use, which
// costs no call to the system (getpid does, at every read).
std::atomic<uint64_t> gPageReadForks{0};
void CountFork() { gPageReadForks.fetch_add(1, std::memory_order_relaxed); }
bool ForksCounted() {
  static const bool counted = pthread_atfork(nullptr, nullptr, CountFork) == 0;
  return counted;
}

// Runs one ring submission takes at most; more are read in turns.
constexpr unsigned kPageReadRingEntries = 32;
}  // namespace

void TKRVPageReadBatch::ForceSeparateReads(bool on) { gPageReadForceSeparate = on; }

#if KRV_READ_RING

struct TKRVPageReadBatch::TRing {
  int Fd = -1;
  void* SqMap = nullptr;
  size_t SqMapSize = 0;
  void* CqMap = nullptr;
  size_t CqMapSize = 0;
  io_uring_sqe* Sqes = nullptr;
  size_t SqesSize = 0;
  unsigned* SqHead = nullptr;
  unsigned* SqTail = nullptr;
  unsigned SqMask = 0;
  unsigned* SqArray = nullptr;
  unsigned* CqHead = nullptr;
  unsigned* CqTail = nullptr;
  unsigned CqMask = 0;
  io_uring_cqe* Cqes = nullptr;

  ~TRing() {
    if (Sqes) munmap(Sqes, SqesSize);
    if (CqMap && CqMap != SqMap) munmap(CqMap, CqMapSize);
    if (SqMap) munmap(SqMap, SqMapSize);
    if (Fd >= 0) close(Fd);
  }

  bool Setup() {
    io_uring_params p;
    std::memset(&p, 0, sizeof p);
    // The ring's descriptor is closed on exec by the system.
    Fd = static_cast<int>(syscall(__NR_io_uring_setup, kPageReadRingEntries, &p));
    if (Fd < 0) return false;
    // A system without one mapping for both rings, or without preadv
    // through the ring, is not used.
    if (!(p.features & IORING_FEAT_SINGLE_MMAP) || p.sq_entries < kPageReadRingEntries) return false;
    SqMapSize = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    CqMapSize = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    if (CqMapSize > SqMapSize) SqMapSize = CqMapSize;
    CqMapSize = SqMapSize;
    void* rings = mmap(nullptr, SqMapSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, Fd, IORING_OFF_SQ_RING);
    if (rings == MAP_FAILED) return false;
    SqMap = CqMap = rings;
    SqesSize = p.sq_entries * sizeof(io_uring_sqe);
    void* sqes = mmap(nullptr, SqesSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, Fd, IORING_OFF_SQES);
    if (sqes == MAP_FAILED) return false;
    Sqes = static_cast<io_uring_sqe*>(sqes);
    auto* sq = static_cast<uint8_t*>(SqMap);
    SqHead = reinterpret_cast<unsigned*>(sq + p.sq_off.head);
    SqTail = reinterpret_cast<unsigned*>(sq + p.sq_off.tail);
    SqMask = *reinterpret_cast<unsigned*>(sq + p.sq_off.ring_mask);
    SqArray = reinterpret_cast<unsigned*>(sq + p.sq_off.array);
    auto* cq = static_cast<uint8_t*>(CqMap);
    CqHead = reinterpret_cast<unsigned*>(cq + p.cq_off.head);
    CqTail = reinterpret_cast<unsigned*>(cq + p.cq_off.tail);
    CqMask = *reinterpret_cast<unsigned*>(cq + p.cq_off.ring_mask);
    Cqes = reinterpret_cast<io_uring_cqe*>(cq + p.cq_off.cqes);
    return true;
  }

  int Enter(unsigned submit, unsigned wait) {
    return static_cast<int>(
        syscall(__NR_io_uring_enter, Fd, submit, wait, wait ? IORING_ENTER_GETEVENTS : 0u, nullptr, 0));
  }
};

TKRVPageReadBatch::~TKRVPageReadBatch() { delete FRing; }

TKRVPageReadBatch::TRing* TKRVPageReadBatch::Ring() {
  if (gPageReadForceSeparate || FRingRefused) return nullptr;
  if (FRing) {
    if (FRingForks == gPageReadForks.load(std::memory_order_relaxed) && (FForksCounted || FRingPid == getpid()))
      return FRing;
    // A forked child: the ring's memory is the parent's too.
    FRingRefused = true;
    return nullptr;
  }
  auto* ring = new (std::nothrow) TRing;
  if (!ring || !ring->Setup()) {
    delete ring;
    FRingRefused = true;
    return nullptr;
  }
  FRing = ring;
  FForksCounted = ForksCounted();
  FRingForks = gPageReadForks.load(std::memory_order_relaxed);
  FRingPid = getpid();
  return FRing;
}

bool TKRVPageReadBatch::ReadThroughRing(TRing& ring, int fd, TRun* runs, size_t count, int32_t pageSize) {
  // Every iovec of the runs first, so none moves once the ring points at it.
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += static_cast<size_t>(runs[i].Count);
  FIov.resize(total);
  size_t at = 0;
  const unsigned tail = *ring.SqTail;
  for (size_t i = 0; i < count; ++i) {
    iovec* iov = FIov.data() + at;
    for (int32_t k = 0; k < runs[i].Count; ++k) iov[k] = iovec{runs[i].Buffers[k], static_cast<size_t>(pageSize)};
    at += static_cast<size_t>(runs[i].Count);
    const unsigned index = (tail + static_cast<unsigned>(i)) & ring.SqMask;
    io_uring_sqe& sqe = ring.Sqes[index];
    std::memset(&sqe, 0, sizeof sqe);
    sqe.opcode = IORING_OP_READV;
    sqe.fd = fd;
    sqe.off = static_cast<uint64_t>(runs[i].Position);
    sqe.addr = reinterpret_cast<uint64_t>(iov);
    sqe.len = static_cast<uint32_t>(runs[i].Count);
    sqe.user_data = i;
    ring.SqArray[index] = index;
    runs[i].Got = 0;
  }
  __atomic_store_n(ring.SqTail, tail + static_cast<unsigned>(count), __ATOMIC_RELEASE);
  int submitted = -1;
  do {
    submitted = ring.Enter(static_cast<unsigned>(count), static_cast<unsigned>(count));
  } while (submitted < 0 && errno == EINTR);
  if (submitted < 0) submitted = 0;
  if (static_cast<size_t>(submitted) < count) {
    // The system takes the entries only inside the call: the ones it left
    // are taken back, and the ring is not used again.
    __atomic_store_n(ring.SqTail, tail + static_cast<unsigned>(submitted), __ATOMIC_RELEASE);
    FRingRefused = true;
  }
  // Every read handed over is waited for: the buffers are the caller's.
  unsigned head = *ring.CqHead;
  for (int done = 0; done < submitted;) {
    const unsigned end = __atomic_load_n(ring.CqTail, __ATOMIC_ACQUIRE);
    for (; head != end; ++head, ++done) {
      const io_uring_cqe& cqe = ring.Cqes[head & ring.CqMask];
      if (cqe.user_data < count && cqe.res > 0) runs[cqe.user_data].Got = cqe.res / pageSize;
    }
    __atomic_store_n(ring.CqHead, head, __ATOMIC_RELEASE);
    if (done < submitted) ring.Enter(0, static_cast<unsigned>(submitted - done));
  }
  return static_cast<size_t>(submitted) == count;
}

#else

struct TKRVPageReadBatch::TRing {};
TKRVPageReadBatch::~TKRVPageReadBatch() = default;
TKRVPageReadBatch::TRing* TKRVPageReadBatch::Ring() { return nullptr; }
bool TKRVPageReadBatch::ReadThroughRing(TRing&, int, TRun*, size_t, int32_t) { return false; }

#endif

void TKRVPageReadBatch::ReadSeparately(int fd, TRun& run, int32_t pageSize, std::vector<iovec>& iov) {
  iov.resize(static_cast<size_t>(run.Count));
  for (int32_t k = 0; k < run.Count; ++k) iov[static_cast<size_t>(k)] = iovec{run.Buffers[k], static_cast<size_t>(pageSize)};
  ssize_t n = -1;
  do {
    n = ::preadv(fd, iov.data(), run.Count, static_cast<off_t>(run.Position));
  } while (n < 0 && errno == EINTR);
  run.Got = n > 0 ? static_cast<int32_t>(n / pageSize) : 0;
}

void TKRVPageReadBatch::Read(int fd, TRun* runs, size_t count, int32_t pageSize) {
  FUsedRing = false;
  for (size_t i = 0; i < count; ++i) runs[i].Got = 0;
  if (fd < 0 || pageSize <= 0) return;
  size_t from = 0;
  while (from < count) {
    // One run alone gains nothing from the ring.
    TRing* ring = count - from > 1 ? Ring() : nullptr;
    if (!ring) break;
    const size_t n = std::min<size_t>(count - from, kPageReadRingEntries);
    const bool all = ReadThroughRing(*ring, fd, runs + from, n, pageSize);
    FUsedRing = true;
    if (!all) break;
    from += n;
  }
  // What the ring did not take (or read none of: tried once more).
  for (size_t i = from; i < count; ++i)
    if (runs[i].Got == 0) ReadSeparately(fd, runs[i], pageSize, FIov);
}
