// Buffer-to-buffer compression and decompression through bzip2's stream
// interface.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Every failure of the bzip2 wrapper: "error %d" with the library's result
// code (0 when the failure was not the library's, e.g. no memory).
class EBZip2Error : public std::runtime_error {
 public:
  explicit EBZip2Error(int code) : std::runtime_error("error " + std::to_string(code)), FCode(code) {}
  int Code() const { return FCode; }

 private:
  int FCode;
};

// Compresses with block size `level` x 100 kB (the library accepts 1..9),
// verbosity 0 and the default work factor into a new process-heap buffer
// (free with std::free). Buffer sizing as the zlib wrapper's. Raises
// EBZip2Error, leaving no buffer, on any negative library result.
void BZip2CompressBuf(const void* inBuf, int32_t inSize, int level, void*& outBuf, int32_t& outSize);

// Decompresses `inSize` bytes into a new process-heap buffer that starts at
// `expectedSize` (when not 0, else at the input size rounded down to 256)
// and grows to twice its size per round (see KRVNextOutputSize). A stream
// that ends before its end-of-stream mark,
// or whose output passes a non-zero `expectedSize`, fails: EBZip2Error with
// no buffer left. An empty result is returned with `outBuf` null.
void BZip2DecompressBuf(const void* inBuf, int32_t inSize, int32_t expectedSize, void*& outBuf, int32_t& outSize);
