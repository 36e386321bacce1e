// A compressed BLOB value's stored chain read through the BLOB stream.
// Input: algorithm byte (0 none, 1 zlib, 2 bzip2; the PPM coder has its own
// target), level byte, int32 block size, int32 block count, int64 value
// size, start position byte, flags byte (bit 0: repair's skipped size
// check), then the base stream's bytes. The stream must never report a
// negative size nor read past it; the base bytes, written as a new value
// with the same settings, must read back unchanged.
#include <algorithm>

#include "KRVFuzz.h"
#include "engine/foundation/KRVCompressedBLOBStream.h"

KRV_FUZZ_INITIALIZE

namespace {

constexpr int64_t kReadLimit = 4 << 20;

void ReadAll(TKRVCompressedBLOBStream& blob) {
  int64_t size = blob.Size();
  krvfuzz::Check(size >= 0, "the stream reports a negative size");
  std::vector<uint8_t> chunk(65536);
  int64_t total = 0;
  blob.Seek(int64_t{0}, TSeekOrigin::soBeginning);
  while (total < std::min(size, kReadLimit)) {
    int32_t n = blob.Read(chunk.data(), static_cast<int32_t>(chunk.size()));
    if (n <= 0) break;
    krvfuzz::Check(n <= static_cast<int32_t>(chunk.size()), "a read returns more than asked");
    total += n;
  }
  krvfuzz::Check(total <= size, "the stream reads past its size");
  // A read in the middle of the value, as a client's seek does.
  if (size > 1) {
    blob.Seek(size / 2 - 1, TSeekOrigin::soBeginning);
    (void)blob.Read(chunk.data(), 3);
  }
}

void RoundTrip(std::string_view content, uint8_t algorithm, uint8_t level, int32_t blockSize) {
  TKRVMemoryStream base;
  TKRVBLOBDescriptor d;
  d.CompressionAlgorithm = algorithm;
  d.CompressionLevel = level;
  d.BlockSize = blockSize;
  std::vector<uint8_t> back(content.size());
  {
    TKRVCompressedBLOBStream blob(base, false, true, d);
    blob.Write(content.data(), static_cast<int32_t>(content.size()));
    d = blob.Descriptor();
  }
  TKRVCompressedBLOBStream blob(base, false, false, d);
  krvfuzz::Check(blob.Size() == static_cast<int64_t>(content.size()), "a written value has another size");
  int32_t n = back.empty() ? 0 : blob.Read(back.data(), static_cast<int32_t>(back.size()));
  krvfuzz::Check(n == static_cast<int32_t>(back.size()) &&
                     (back.empty() || std::memcmp(back.data(), content.data(), back.size()) == 0),
                 "a written value reads back other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::TInput in(data, size);
  TKRVBLOBDescriptor d;
  d.CompressionAlgorithm = in.Byte() % 3;
  d.CompressionLevel = in.Byte();
  d.BlockSize = static_cast<int32_t>(in.U32());
  d.BlockCount = static_cast<int32_t>(in.U32());
  uint64_t lo = in.U32();
  d.UncompressedSize = static_cast<int64_t>(lo | (static_cast<uint64_t>(in.U32()) << 32));
  d.StartPosition = in.Byte();
  bool skipSizeCheck = in.Byte() & 1;
  std::string_view stored = in.Rest();
  krvfuzz::Run([&] {
    TKRVMemoryStream base;
    krvfuzz::FillStream(base, stored);
    TKRVCompressedBLOBStream blob(base, skipSizeCheck, false, d);
    ReadAll(blob);
  });
  // Block sizes of 256..4351 bytes make chains of several blocks from small
  // input without a compressor set up for every few bytes.
  uint8_t level = static_cast<uint8_t>(std::max<int>(1, d.CompressionLevel % 10));
  int32_t blockSize = static_cast<int32_t>(static_cast<uint32_t>(d.BlockSize) % 4096) + 256;
  krvfuzz::Run([&] { RoundTrip(stored, d.CompressionAlgorithm, level, blockSize); });
  return 0;
}
