// Compression by algorithm code and level, the engine's CRC-32, temporary
// file names and the checked stream helpers that every stored format of the
// engine reads and writes through.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/KRVStream.h"

// Compression algorithm codes, stored as one byte in table metadata and BLOB
// descriptors. The level (0..9) is stored beside them.
constexpr uint8_t kCompressionNone = 0;
constexpr uint8_t kCompressionZlib = 1;
constexpr uint8_t kCompressionBZip = 2;
constexpr uint8_t kCompressionPPM = 3;

// Compresses `inSize` bytes with `algorithm` at `level` into a new buffer of
// `outSize` bytes from the process heap (free it with std::free or hold it in
// a TKRVHeapBuffer). Returns false, with `outBuf` null and `outSize` 0, for
// algorithm 0, an empty input, an unknown algorithm or any failure of the
// coder (bzip2 refuses level 0; PPM takes levels 1..9). Never raises.
// PPM calls are serialised on the process-wide PPM lock.
bool CompressBuffer(uint8_t algorithm, uint8_t level, const void* inBuf, int32_t inSize, void*& outBuf,
                    int32_t& outSize);

// Decompresses `inSize` bytes. On entry `outSize` is the expected size of
// the result (the output buffer is sized from it; PPM writes no more than
// it); on true it is the real size and `outBuf` a process-heap buffer the
// caller frees. Returns false, with no buffer left, for algorithm 0, an empty
// input or an unknown algorithm (`outSize` unchanged), and for a damaged or
// truncated stream or an empty result (`outSize` 0). Never raises.
bool DecompressBuffer(uint8_t algorithm, const void* inBuf, int32_t inSize, void*& outBuf, int32_t& outSize);

// Owner of a process-heap buffer from CompressBuffer / DecompressBuffer.
struct TKRVHeapFree {
  void operator()(void* p) const { std::free(p); }
};
using TKRVHeapBuffer = std::unique_ptr<uint8_t, TKRVHeapFree>;

// The stored checksum of pages and BLOB blocks: the reflected CRC-32 of
// polynomial $EDB88320, run from `start` over `size` bytes with no inversion
// before or after (so it differs from zlib's crc32; callers pass start 0).
// Returns `start` for no data or size <= 0. Reentrant.
uint32_t CalcCRC32(uint32_t start, const void* data, int32_t size);
// Tests only: CalcCRC32 on the 256-bit carry-less multiply even on a CPU
// with the 512-bit one, so both are checked on one machine.
void KRVCrcForceNo512(bool on);

// Creates a new empty file "KRV" + a unique suffix in the temporary folder
// ($TMPDIR, else /tmp) and returns its full name; the caller owns the file.
// Raises 10104 when no file can be made.
std::string GetTemporaryFileName();
// The same file kept open: answers mkstemp's descriptor (mode 0600, closed
// on exec) and sets `fileName`; the caller owns both.
int CreateTemporaryFile(std::string& fileName);

// Writes `count` bytes at the stream's position; fewer written raises
// EKRVException `errorCode` "Cannot write to stream. ..." (position before
// the write, size after it, count, bytes written).
void WriteStreamChecked(const void* buffer, int32_t count, TStream& stream, int32_t errorCode);
// Reads `count` bytes; fewer read raises `errorCode` "Cannot read from
// stream. ..." with the same four numbers.
void ReadStreamChecked(void* buffer, int32_t count, TStream& stream, int32_t errorCode);
// Sets the position and reads it back; a difference raises `errorCode`
// "Cannot set stream position to %d. ..." (requested, reached, size).
void SeekStreamChecked(TStream& stream, int32_t errorCode, int64_t position);

// Stored integers through the checked helpers, little-endian, each call with
// its own error code as above.
void WriteByteChecked(uint8_t value, TStream& stream, int32_t errorCode);
void WriteInt32Checked(int32_t value, TStream& stream, int32_t errorCode);
void WriteInt64Checked(int64_t value, TStream& stream, int32_t errorCode);
uint8_t ReadByteChecked(TStream& stream, int32_t errorCode);
int32_t ReadInt32Checked(TStream& stream, int32_t errorCode);
int64_t ReadInt64Checked(TStream& stream, int32_t errorCode);

// For a stored item that cannot be written as it is (a name longer than its
// count can hold): raises `errorCode` with the short-write text, block size
// `count` and nothing written. Nothing is written to the stream.
[[noreturn]] void RaiseStreamWriteRefused(TStream& stream, int32_t errorCode, int64_t count);
// For a stored item that was read whole but holds an impossible value (a
// count outside its limits, a name whose length byte disagrees with its
// count): raises `errorCode` with the short-read text, block size `count`
// (the offending value) and 0 bytes read.
[[noreturn]] void RaiseStreamReadRefused(TStream& stream, int32_t errorCode, int64_t count);

// The code of "NONE", "ZLIB", "BZIP" or "PPM", in any letter case; any other
// name gives 0.
uint8_t CompressionAlgorithmFromName(std::string_view name);
