// Buffer-to-buffer deflate and inflate through zlib's stream interface.
#pragma once

#include <cstdint>
#include <stdexcept>

// Every failure of the zlib wrapper; the message is "error".
class EZlibError : public std::runtime_error {
 public:
  EZlibError() : std::runtime_error("error") {}
};

// Deflates `inSize` bytes at `level` (0..9) into a new buffer from the
// process heap (std::malloc family), which the caller frees with std::free.
// The buffer starts at input + 10 % + 12 bytes rounded up to 256 and grows by
// 256 bytes per round. Raises EZlibError (leaving `outBuf` null and
// `outSize` 0) on any negative zlib result or when memory cannot be had.
void ZlibCompressBuf(const void* inBuf, int32_t inSize, int level, void*& outBuf, int32_t& outSize);

// Inflates `inSize` bytes into a new process-heap buffer. The buffer starts
// at `outEstimate` when that lies in 1..10000, else at the input size rounded
// down to 256 bytes (at least 256), and grows to twice its size per round
// (see KRVNextOutputSize).
// Raises EZlibError (no buffer left, `outSize` 0) for a damaged, truncated or
// dictionary-bound stream.
void ZlibDecompressBuf(const void* inBuf, int32_t inSize, int32_t outEstimate, void*& outBuf, int32_t& outSize);
