// The engine's guarded memory manager.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

// Allocator of every engine buffer. Each block carries a 9-byte header
// {int32 size, byte method, uint32 0xACCACCAC} before the data and the guard
// 0xACCEACCE right after it, so a foreign pointer or a write past the end is
// found when the block is freed or resized. Data is therefore not aligned:
// read typed values out of engine buffers with memcpy.
// Thread-safe: only the allocated total is shared, kept in one atomic.
class TKRVMemoryManager {
 public:
  static constexpr uint32_t kSignature = 0xACCACCAC;
  static constexpr uint32_t kGuard = 0xACCEACCE;
  static constexpr int kHeaderSize = 9;
  static constexpr int kGuardSize = 4;
  // The largest data size a block can record in its int32 size field.
  static constexpr int64_t kMaxBlockSize = 0x7FFFFFFF - kHeaderSize - kGuardSize;

  TKRVMemoryManager() = default;
  TKRVMemoryManager(const TKRVMemoryManager&) = delete;
  TKRVMemoryManager& operator=(const TKRVMemoryManager&) = delete;

  // `size` uninitialised bytes. 30286 for 0, 30004 over MemoryLimit, 30015
  // (wrapping the cause) when the allocation fails or the size cannot be
  // recorded.
  void* GetMem(int64_t size) { return GetMemBy(size, -1); }
  // GetMem for a large buffer filled soon after (a result table's records,
  // a join's hashed rows): fresh memory in whole 2 MB pages of the system
  // where it offers them, each taken with one fault instead of 512 (method
  // 3). Freed as any block; its memory goes straight back to the system.
  void* GetLargeMem(int64_t size);
  // GetMem for a page cache's frame (a page read from storage or made
  // fresh): carved with others of its size from shared 2 MB chunks of
  // large pages where the system offers them, so a cache filling up takes
  // a fault per chunk instead of one per 4 KB (method 4). Freed as any
  // block: the frame goes back to its chunk, and a chunk whose frames are
  // all free goes back to the system (one empty chunk a size is kept).
  // Sizes past kMaxFrameSize, or a chunk refused, take GetMem's block.
  void* GetFrameMem(int64_t size);
  static constexpr int64_t kMaxFrameSize = int64_t{256} << 10;
  // GetMem with the data zeroed.
  void* AllocMem(int64_t size);
  // Checks and releases the block and sets `p` to nullptr. 30001 on a foreign
  // pointer (nothing changes); 30137 when the guard was overwritten (raised
  // after the release). Engine errors pass through unchanged.
  void FreeAndNillMem(void*& p);
  template <class T>
  void FreeAndNillMem(T*& p) {
    void* v = const_cast<void*>(static_cast<const void*>(p));
    try {
      FreeAndNillMem(v);
    } catch (...) {
      p = static_cast<T*>(v);
      throw;
    }
    p = nullptr;
  }
  // Moves the block to a new one of `newSize` bytes (never in place). Every
  // failure is raised as 30014 carrying the cause's whole message; after a
  // failure before the release the old block is intact and `p` unchanged.
  void ReallocMem(void*& p, bool zeroFillGrowth, int64_t newSize);
  template <class T>
  void ReallocMem(T*& p, bool zeroFillGrowth, int64_t newSize) {
    void* v = static_cast<void*>(p);
    try {
      ReallocMem(v, zeroFillGrowth, newSize);
    } catch (...) {
      p = static_cast<T*>(v);
      throw;
    }
    p = static_cast<T*>(v);
  }
  template <class T>
  void ReallocMemZeroed(T*& p, int64_t newSize) {
    ReallocMem(p, true, newSize);
  }
  // The recorded data size; 0 for nullptr; 30005 on a foreign pointer.
  int64_t GetMemSize(const void* p) const;
  // The available physical memory, capped by MemoryLimit when one is set.
  int64_t GetFreeMemory();

  int64_t MemoryLimit = 0;  // 0: no limit; nothing in the engine sets it
  int64_t AllocatedSize() const { return FAllocatedSize.load(std::memory_order_relaxed); }
  int64_t AvailablePhysicalMemory = 0;

 private:
  // GetMem by `method` (-1: the method table's for the size).
  void* GetMemBy(int64_t size, int method);
  // The lock of the allocated total is the atomic itself: each change is one
  // atomic add, and the limit test reads it without further locking.
  std::atomic<int64_t> FAllocatedSize{0};
};

// The allocation method for an allocation size (data + 13): 0 general heap,
// 1 fresh virtual memory, 2 global memory. The method table has one row
// {0x7FFFFFFF, 0}.
uint8_t GetMemMethodForSize(int32_t allocationSize);

// Overlap-safe copy of `count` bytes; nothing for count <= 0.
void MoveBytes(const void* source, void* dest, int32_t count);

// Whether the `count` bytes at `bytes` are all zero (true for none): its
// first byte is, and every byte equals the one before it.
inline bool KRVAllZero(const void* bytes, size_t count) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  return count == 0 || (at[0] == 0 && std::memcmp(at, at + 1, count - 1) == 0);
}

// Gives the heap's free memory back to the operating system (what the C
// heap keeps for reuse after large work, such as a query's result tables,
// is freed). Costs a walk over the heap's free blocks: for after large
// frees only.
void KRVGiveBackFreeMemory();

// Memory of at least `bytes`, in whole 2 MB pages of the system at a large
// page's boundary where it offers them (each taken with one fault instead
// of 512); nullptr when the system refuses. Fresh (zeros) unless a
// TKRVLargePagesReuse kept it from an earlier use. Give it back with
// KRVUnmapLargePages and the same `bytes`.
void* KRVMapLargePages(size_t bytes);
void KRVUnmapLargePages(void* p, size_t bytes);

// While one lives (in any thread), large pages given back are kept, up to
// kKeptBytes, and the next KRVMapLargePages takes them before asking the
// system: a statement whose results follow one another (an operator's
// input freed once it has read it, the next operator's result made) fills
// pages it already has instead of fresh ones, each cleared by the system
// at its first touch. The last one's end gives every kept page back.
class TKRVLargePagesReuse {
 public:
  static constexpr size_t kKeptBytes = size_t{64} << 20;
  TKRVLargePagesReuse();
  ~TKRVLargePagesReuse();
  TKRVLargePagesReuse(const TKRVLargePagesReuse&) = delete;
  TKRVLargePagesReuse& operator=(const TKRVLargePagesReuse&) = delete;
  // The bytes kept now, for tests.
  static size_t KeptBytes();
};

// A standard allocator for the large buffers a query fills at once (a
// join's hashed rows, a DISTINCT's kept rows): from KRVMapLargePages from
// kFrom bytes on, from the C++ heap below; std::bad_alloc when refused.
template <class T>
struct TKRVLargePagesAllocator {
  using value_type = T;
  static constexpr size_t kFrom = size_t{1} << 20;
  TKRVLargePagesAllocator() = default;
  template <class U>
  TKRVLargePagesAllocator(const TKRVLargePagesAllocator<U>&) {}  // NOLINT: converting, as allocators are
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kFrom) return static_cast<T*>(::operator new(bytes));
    void* p = KRVMapLargePages(bytes);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kFrom)
      ::operator delete(p);
    else
      KRVUnmapLargePages(p, bytes);
  }
  template <class U>
  bool operator==(const TKRVLargePagesAllocator<U>&) const {
    return true;
  }
};

// Where GetFreeMemory reads the available physical memory; tests replace it.
extern std::function<int64_t()> gKRVAvailableMemoryProvider;

// The process's one manager: created when the memory module starts, freed
// (and set to nullptr) when it stops.
extern TKRVMemoryManager* EngineMemoryManager;

// An engine buffer released on every path. Release() frees it and lets an
// overrun (30137) be raised; the destructor frees it quietly.
class TKRVMemBlock {
 public:
  TKRVMemBlock() = default;
  explicit TKRVMemBlock(int64_t size, bool zeroed = false)
      : FData(static_cast<uint8_t*>(zeroed ? EngineMemoryManager->AllocMem(size) : EngineMemoryManager->GetMem(size))) {}
  TKRVMemBlock(const TKRVMemBlock&) = delete;
  TKRVMemBlock& operator=(const TKRVMemBlock&) = delete;
  TKRVMemBlock(TKRVMemBlock&& o) noexcept : FData(o.FData) { o.FData = nullptr; }
  TKRVMemBlock& operator=(TKRVMemBlock&& o) noexcept {
    if (this != &o) {
      Reset();
      FData = o.FData;
      o.FData = nullptr;
    }
    return *this;
  }
  ~TKRVMemBlock() { Reset(); }

  uint8_t* Data() const { return FData; }
  int64_t Size() const { return EngineMemoryManager->GetMemSize(FData); }
  uint8_t* Detach() {
    uint8_t* p = FData;
    FData = nullptr;
    return p;
  }
  void Release() {
    if (FData) EngineMemoryManager->FreeAndNillMem(FData);
  }

 private:
  void Reset() noexcept {
    if (!FData) return;
    try {
      EngineMemoryManager->FreeAndNillMem(FData);
    } catch (...) {
    }
    FData = nullptr;
  }
  uint8_t* FData = nullptr;
};
