#include "engine/foundation/KRVMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "engine/foundation/KRVExcept.h"

TKRVMemoryManager* EngineMemoryManager = nullptr;

namespace {

struct TMethodRow {
  int32_t LargestSize;
  uint8_t Method;
};
constexpr TMethodRow kMethodTable[] = {{0x7FFFFFFF, 0}};

// MemAvailable from /proc/meminfo, else free + buffer RAM from sysinfo.
int64_t ReadAvailableMemoryNow() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  int64_t kb = 0;
  std::string unit;
  while (meminfo >> key >> kb >> unit)
    if (key == "MemAvailable:") return kb * 1024;
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<int64_t>(info.freeram + info.bufferram) * info.mem_unit;
}

// The reading above, taken again once it is older than a quarter second:
// every table a statement opens sizes its page caches by it, and reading
// the file each time cost more than the statement.
int64_t ReadAvailableMemory() {
  using TClock = std::chrono::steady_clock;
  constexpr auto kMaxAge = std::chrono::milliseconds(250);
  static std::mutex lock;
  static int64_t value = 0;
  static TClock::time_point taken{};
  static bool valid = false;
  std::lock_guard<std::mutex> guard(lock);
  const TClock::time_point now = TClock::now();
  if (!valid || now - taken > kMaxAge) {
    value = ReadAvailableMemoryNow();
    taken = now;
    valid = true;
  }
  return value;
}

uint8_t* HeaderOf(const void* p) { return static_cast<uint8_t*>(const_cast<void*>(p)) - TKRVMemoryManager::kHeaderSize; }

uint32_t ReadU32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

bool SignatureOk(const void* p) { return ReadU32(HeaderOf(p) + 5) == TKRVMemoryManager::kSignature; }

int32_t RecordedSize(const void* p) {
  int32_t size;
  std::memcpy(&size, HeaderOf(p), 4);
  return size;
}

// The system's large page, and a size rounded up to whole ones.
constexpr size_t kLargePage = size_t{2} << 20;
size_t LargePagesFor(size_t size) { return (size + kLargePage - 1) & ~(kLargePage - 1); }

}  // namespace

namespace {

// Large pages given back while a TKRVLargePagesReuse lives: kept, up to
// TKRVLargePagesReuse::kKeptBytes, for the next mappings instead of going
// back to the system. Each entry is a stretch of whole large pages at a
// large page's boundary.
struct TKeptLargePages {
  std::mutex Lock;
  int Scopes = 0;
  size_t Bytes = 0;
  std::vector<std::pair<uint8_t*, size_t>> Stretches;
};

// Never destroyed: pages may be given back while the program ends.
TKeptLargePages& KeptLargePages() {
  static auto* kept = new TKeptLargePages;
  return *kept;
}

// A kept stretch of `whole` bytes, cut from a larger one where none is of
// that size (the rest stays kept); nullptr when none is large enough.
void* TakeKeptLargePages(size_t whole) {
  TKeptLargePages& kept = KeptLargePages();
  std::lock_guard<std::mutex> guard(kept.Lock);
  auto best = kept.Stretches.end();
  for (auto it = kept.Stretches.begin(); it != kept.Stretches.end(); ++it)
    if (it->second >= whole && (best == kept.Stretches.end() || it->second < best->second)) best = it;
  if (best == kept.Stretches.end()) return nullptr;
  uint8_t* p = best->first;
  if (best->second == whole) {
    *best = kept.Stretches.back();
    kept.Stretches.pop_back();
  } else {
    best->first += whole;
    best->second -= whole;
  }
  kept.Bytes -= whole;
  return p;
}

}  // namespace

TKRVLargePagesReuse::TKRVLargePagesReuse() {
  TKeptLargePages& kept = KeptLargePages();
  std::lock_guard<std::mutex> guard(kept.Lock);
  ++kept.Scopes;
}

TKRVLargePagesReuse::~TKRVLargePagesReuse() {
  TKeptLargePages& kept = KeptLargePages();
  std::vector<std::pair<uint8_t*, size_t>> stretches;
  {
    std::lock_guard<std::mutex> guard(kept.Lock);
    if (--kept.Scopes > 0) return;
    stretches.swap(kept.Stretches);
    kept.Bytes = 0;
  }
  for (const auto& [p, bytes] : stretches) munmap(p, bytes);
}

size_t TKRVLargePagesReuse::KeptBytes() {
  TKeptLargePages& kept = KeptLargePages();
  std::lock_guard<std::mutex> guard(kept.Lock);
  return kept.Bytes;
}

void* KRVMapLargePages(size_t bytes) {
  // Whole large pages at a large page's boundary: a page more is mapped
  // and the ends around the aligned stretch are given back.
  const size_t whole = LargePagesFor(bytes);
  if (whole > 0)
    if (void* kept = TakeKeptLargePages(whole)) return kept;
  void* p = mmap(nullptr, whole + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kLargePage - 1) & ~(uintptr_t{kLargePage} - 1);
  if (aligned > start) munmap(p, aligned - start);
  if (const size_t tail = kLargePage - (aligned - start)) munmap(reinterpret_cast<void*>(aligned + whole), tail);
#if defined(MADV_HUGEPAGE)
  madvise(reinterpret_cast<void*>(aligned), whole, MADV_HUGEPAGE);  // a hint: refused, small pages serve
#endif
  return reinterpret_cast<void*>(aligned);
}

void KRVUnmapLargePages(void* p, size_t bytes) {
  if (!p) return;
  const size_t whole = LargePagesFor(bytes);
  if (whole > 0) {
    TKeptLargePages& kept = KeptLargePages();
    std::lock_guard<std::mutex> guard(kept.Lock);
    if (kept.Scopes > 0 && kept.Bytes + whole <= TKRVLargePagesReuse::kKeptBytes) {
      kept.Stretches.emplace_back(static_cast<uint8_t*>(p), whole);
      kept.Bytes += whole;
      return;
    }
  }
  munmap(p, whole);
}

namespace {

// Page frames (method 4): 2 MB chunks at a large page's boundary, each
// carved into frames of one stride behind a small header, so the chunk of
// any frame is its address with the low bits cleared. Each size has a list
// of its chunks with a free frame; a chunk's freed frames are chained
// through a link past the freed block's header, which keeps its cleared
// signature. Guarded by one lock.
struct TFrameChunk {
  uint32_t Stride = 0;
  uint32_t Capacity = 0;
  uint32_t Carved = 0;
  uint32_t Live = 0;
  uint8_t* Free = nullptr;
  TFrameChunk* Prev = nullptr;
  TFrameChunk* Next = nullptr;
  bool HasRoom = false;
};
constexpr size_t kFrameChunkHeader = 64;
// Empty chunks each frame size keeps (each 2 MB, as resident as when it
// was last used).
constexpr int kKeptEmptyChunks = 4;
constexpr size_t kFrameLink = 16;  // where a free frame keeps the next
static_assert(sizeof(TFrameChunk) <= kFrameChunkHeader);

struct TFrameSize {
  uint32_t Stride = 0;
  TFrameChunk* WithRoom = nullptr;
  int EmptyChunks = 0;
};

struct TFramePool {
  std::mutex Lock;
  std::vector<TFrameSize> Sizes;  // one per frame size in use: a few
};

// Never destroyed: frames may be freed while the program ends.
TFramePool& FramePool() {
  static auto* pool = new TFramePool;
  return *pool;
}

void LinkWithRoom(TFrameSize& size, TFrameChunk* chunk) {
  chunk->Prev = nullptr;
  chunk->Next = size.WithRoom;
  if (size.WithRoom) size.WithRoom->Prev = chunk;
  size.WithRoom = chunk;
  chunk->HasRoom = true;
}

void UnlinkWithRoom(TFrameSize& size, TFrameChunk* chunk) {
  if (chunk->Prev)
    chunk->Prev->Next = chunk->Next;
  else
    size.WithRoom = chunk->Next;
  if (chunk->Next) chunk->Next->Prev = chunk->Prev;
  chunk->Prev = chunk->Next = nullptr;
  chunk->HasRoom = false;
}

TFrameSize& FrameSizeFor(TFramePool& pool, uint32_t stride) {
  for (TFrameSize& s : pool.Sizes)
    if (s.Stride == stride) return s;
  pool.Sizes.push_back(TFrameSize{stride});
  return pool.Sizes.back();
}

// A frame of `bytes` (header, data and guard); nullptr when no chunk is to
// be had.
void* TakeFrame(size_t bytes) {
  const auto stride = static_cast<uint32_t>((bytes + 63) & ~size_t{63});
  TFramePool& pool = FramePool();
  std::lock_guard<std::mutex> guard(pool.Lock);
  TFrameSize& size = FrameSizeFor(pool, stride);
  TFrameChunk* chunk = size.WithRoom;
  if (!chunk) {
    void* mapped = KRVMapLargePages(kLargePage);
    if (!mapped) return nullptr;
    chunk = new (mapped) TFrameChunk;
    chunk->Stride = stride;
    chunk->Capacity = static_cast<uint32_t>((kLargePage - kFrameChunkHeader) / stride);
    LinkWithRoom(size, chunk);
    ++size.EmptyChunks;
  }
  uint8_t* frame;
  if (chunk->Free) {
    frame = chunk->Free;
    std::memcpy(&chunk->Free, frame + kFrameLink, sizeof(uint8_t*));
  } else {
    frame = reinterpret_cast<uint8_t*>(chunk) + kFrameChunkHeader + size_t{chunk->Carved} * stride;
    ++chunk->Carved;
  }
  if (chunk->Live++ == 0) --size.EmptyChunks;
  if (!chunk->Free && chunk->Carved == chunk->Capacity) UnlinkWithRoom(size, chunk);
  return frame;
}

void GiveBackFrame(void* frame) {
  auto* chunk = reinterpret_cast<TFrameChunk*>(reinterpret_cast<uintptr_t>(frame) & ~(uintptr_t{kLargePage} - 1));
  TFramePool& pool = FramePool();
  std::lock_guard<std::mutex> guard(pool.Lock);
  TFrameSize& size = FrameSizeFor(pool, chunk->Stride);
  std::memcpy(static_cast<uint8_t*>(frame) + kFrameLink, &chunk->Free, sizeof(uint8_t*));
  chunk->Free = static_cast<uint8_t*>(frame);
  if (!chunk->HasRoom) LinkWithRoom(size, chunk);
  if (--chunk->Live > 0) return;
  // All its frames free: kept while its size has fewer than
  // kKeptEmptyChunks empty chunks, so a cache that takes and gives back one
  // page, or a transaction that moves a batch of its pages out to make room
  // and takes as many new ones next, does not map and unmap (each chunk
  // mapped anew is cleared by the system at its first touch).
  if (size.EmptyChunks < kKeptEmptyChunks) {
    ++size.EmptyChunks;
    return;
  }
  UnlinkWithRoom(size, chunk);
  KRVUnmapLargePages(chunk, kLargePage);
}

// Allocation and release by method. Method 2 ("global memory") is the C heap
// here as well; the method byte is still recorded as given.
void* RawAllocate(uint8_t method, size_t size) {
  switch (method) {
    case 0:
    case 2:
      return std::malloc(size);
    case 1: {
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      return p == MAP_FAILED ? nullptr : p;
    }
    case 3:
      return KRVMapLargePages(size);
    case 4:
      return TakeFrame(size);
    default:
      KRVRaise(gFoundationMessages, 30340, {static_cast<int>(method)});
  }
}

void RawRelease(uint8_t method, void* block, size_t size) {
  switch (method) {
    case 0:
    case 2:
      std::free(block);
      break;
    case 1:
      munmap(block, size);
      break;
    case 3:
      KRVUnmapLargePages(block, size);
      break;
    case 4:
      GiveBackFrame(block);
      break;
    default:
      break;
  }
}

}  // namespace

std::function<int64_t()> gKRVAvailableMemoryProvider = ReadAvailableMemory;

void KRVGiveBackFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

uint8_t GetMemMethodForSize(int32_t allocationSize) {
  constexpr int rows = static_cast<int>(std::size(kMethodTable));
  for (int i = rows - 1; i >= 0; --i)
    if (kMethodTable[i].LargestSize >= allocationSize) return kMethodTable[i].Method;
  return kMethodTable[rows - 1].Method;
}

void* TKRVMemoryManager::GetLargeMem(int64_t size) { return GetMemBy(size, 3); }

void* TKRVMemoryManager::GetFrameMem(int64_t size) { return GetMemBy(size, size > 0 && size <= kMaxFrameSize ? 4 : -1); }

void* TKRVMemoryManager::GetMemBy(int64_t size, int method) {
  if (size == 0) KRVRaise(gFoundationMessages, 30286);
  if (MemoryLimit != 0 && FAllocatedSize + size > MemoryLimit)
    KRVRaise(gFoundationMessages, 30004, {static_cast<long long>(MemoryLimit)});
  try {
    // A size the int32 header cannot record (or a negative one) is refused
    // like a failed allocation instead of producing a block that lies.
    if (size < 0 || size > kMaxBlockSize) throw std::bad_alloc();
    const int64_t allocationSize = size + kHeaderSize + kGuardSize;
    if (method < 0) method = GetMemMethodForSize(static_cast<int32_t>(allocationSize));
    auto* block = static_cast<uint8_t*>(RawAllocate(static_cast<uint8_t>(method), static_cast<size_t>(allocationSize)));
    if (!block && method == 4) {
      method = 0;  // no chunk to be had: a block of the heap serves
      block = static_cast<uint8_t*>(RawAllocate(0, static_cast<size_t>(allocationSize)));
    }
    if (!block) throw std::bad_alloc();
    const int32_t size32 = static_cast<int32_t>(size);
    std::memcpy(block, &size32, 4);
    block[4] = static_cast<uint8_t>(method);
    std::memcpy(block + 5, &kSignature, 4);
    std::memcpy(block + kHeaderSize + size, &kGuard, 4);
    FAllocatedSize.fetch_add(size, std::memory_order_relaxed);
    return block + kHeaderSize;
  } catch (const EKRVException& e) {
    KRVRaise(gFoundationMessages, 30015, {e.Message()});
  } catch (const std::bad_alloc&) {
    KRVRaise(gFoundationMessages, 30015, {"Out of memory"});
  }
}

void* TKRVMemoryManager::AllocMem(int64_t size) {
  void* p = GetMem(size);
  std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

void TKRVMemoryManager::FreeAndNillMem(void*& p) {
  if (!p || !SignatureOk(p)) KRVRaise(gFoundationMessages, 30001);
  uint8_t* header = HeaderOf(p);
  const int32_t size = RecordedSize(p);
  const bool guardIntact = ReadU32(static_cast<uint8_t*>(p) + size) == kGuard;
  FAllocatedSize.fetch_sub(size, std::memory_order_relaxed);
  // Clear the signature so a second free of the same pointer is refused
  // while the memory has not been reused.
  const uint32_t dead = 0;
  std::memcpy(header + 5, &dead, 4);
  RawRelease(header[4], header, static_cast<size_t>(size) + kHeaderSize + kGuardSize);
  p = nullptr;
  if (!guardIntact) KRVRaise(gFoundationMessages, 30137);
}

void TKRVMemoryManager::ReallocMem(void*& p, bool zeroFillGrowth, int64_t newSize) {
  void* fresh = nullptr;
  try {
    if (!p || !SignatureOk(p)) KRVRaise(gFoundationMessages, 30002);
    fresh = GetMem(newSize);
    const int64_t oldSize = RecordedSize(p);
    std::memcpy(fresh, p, static_cast<size_t>(std::min(oldSize, newSize)));
    if (zeroFillGrowth && oldSize < newSize)
      std::memset(static_cast<uint8_t*>(fresh) + oldSize, 0, static_cast<size_t>(newSize - oldSize));
    FreeAndNillMem(p);
    p = fresh;
  } catch (const EKRVException& e) {
    // The old block is gone only when its release reported an overrun; the
    // new block is then released too rather than leaked.
    if (fresh && !p) {
      try {
        FreeAndNillMem(fresh);
      } catch (...) {
      }
    }
    KRVRaise(gFoundationMessages, 30014, {e.Message()});
  }
}

int64_t TKRVMemoryManager::GetMemSize(const void* p) const {
  if (!p) return 0;
  if (!SignatureOk(p)) KRVRaise(gFoundationMessages, 30005);
  return RecordedSize(p);
}

int64_t TKRVMemoryManager::GetFreeMemory() {
  AvailablePhysicalMemory = gKRVAvailableMemoryProvider ? gKRVAvailableMemoryProvider() : 0;
  if (MemoryLimit != 0 && MemoryLimit < AvailablePhysicalMemory) return MemoryLimit;
  return AvailablePhysicalMemory;
}

void MoveBytes(const void* source, void* dest, int32_t count) {
  if (count <= 0) return;
  auto* s = static_cast<const uint8_t*>(source);
  auto* d = static_cast<uint8_t*>(dest);
  const std::ptrdiff_t distance = d - s;
  if (distance >= 1 && distance <= 3) {
    for (int32_t i = count - 1; i >= 0; --i) d[i] = s[i];
  } else if (distance >= -3 && distance <= -1) {
    for (int32_t i = 0; i < count; ++i) d[i] = s[i];
  } else {
    std::memmove(d, s, static_cast<size_t>(count));
  }
}
