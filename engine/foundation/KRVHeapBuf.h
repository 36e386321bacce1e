// The growing output buffer of the zlib and bzip2 wrappers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// Owns a process-heap buffer while a wrapper call fills it; frees it unless
// Release hands it to the caller (who frees it with std::free).
struct TKRVGrowingHeapBuf {
  void* P = nullptr;
  TKRVGrowingHeapBuf() = default;
  TKRVGrowingHeapBuf(const TKRVGrowingHeapBuf&) = delete;
  TKRVGrowingHeapBuf& operator=(const TKRVGrowingHeapBuf&) = delete;
  ~TKRVGrowingHeapBuf() { std::free(P); }

  // False (buffer unchanged) for a size outside 1..INT32_MAX or no memory.
  bool Resize(int64_t size) {
    if (size <= 0 || size > INT32_MAX) return false;
    void* q = std::realloc(P, static_cast<size_t>(size));
    if (!q) return false;
    P = q;
    return true;
  }
  void* Release() {
    void* q = P;
    P = nullptr;
    return q;
  }
};

// The next size of a decompression's output buffer that is full at `size`
// bytes: twice as large (at least `step` more), so that the rounds stay few
// whatever the ratio; the expected size instead when that is below four times
// `size`, so that a true one is met in fewer rounds and exactly (each round
// costs the decompressor a copy into its window). Never more than four times
// what has been produced, so a bogus expected size cannot make it allocate
// far ahead of the data. 0 when it cannot grow within INT32_MAX.
inline int64_t KRVNextOutputSize(int64_t size, int64_t step, int64_t expected) {
  int64_t next = std::max(size * 2, size + step);
  if (expected > size && expected < 4 * size) next = expected;
  next = std::min<int64_t>(next, INT32_MAX);
  return next > size ? next : 0;
}

// The first output size of a compression: input + 10 % + 12, rounded up to
// 256 bytes.
inline int64_t KRVCompressEstimate(int32_t inSize) {
  return ((static_cast<int64_t>(inSize) + inSize / 10 + 12) + 255) & ~int64_t{255};
}
