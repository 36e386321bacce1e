// Algorithm 3 (the PPM coder) decompression of stored bytes. Input: uint32
// expected size (its low 18 bits), then the stored block. The model memory
// in the block's header is cut to 1..4 MB so that runs stay fast while the
// model still fills up and restarts. Whatever decodes must survive the
// coder's own round trip at the header's order and memory.
#include <algorithm>

#include "KRVFuzz.h"
#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVPpm.h"

KRV_FUZZ_INITIALIZE

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::TInput in(data, size);
  int32_t expected = static_cast<int32_t>(in.U32() & 0x3FFFF);
  std::string_view stored = in.Rest();
  std::vector<uint8_t> block(stored.begin(), stored.end());
  if (block.size() >= 4) {
    uint32_t header = KRVGetU32LE(block.data());
    header = (header & ~0xFF0u) | ((((header >> 4) & 0xFF) % 4) << 4);
    KRVPutU32LE(block.data(), header);
  }
  krvfuzz::Run([&] {
    void* out = nullptr;
    int32_t outSize = expected;
    bool ok = DecompressBuffer(kCompressionPPM, block.data(), static_cast<int32_t>(block.size()), out, outSize);
    TKRVHeapBuffer owner(static_cast<uint8_t*>(out));
    if (!ok) return;
    krvfuzz::Check(outSize > 0 && outSize <= expected, "decoded size outside the expected size");
    uint32_t header = KRVGetU32LE(block.data());
    int32_t order = static_cast<int32_t>(header & 0xF) + 1;
    int32_t memoryMB = static_cast<int32_t>((header >> 4) & 0xFF) + 1;
    std::vector<uint8_t> again(static_cast<size_t>(outSize) * 2 + 64);
    int32_t packed = PpmCompress(out, outSize, again.data(), static_cast<int32_t>(again.size()), order, memoryMB);
    krvfuzz::Check(packed > 0, "the coder cannot compress what it decoded");
    std::vector<uint8_t> back(static_cast<size_t>(outSize));
    int32_t unpacked = PpmDecompress(again.data(), packed, back.data(), outSize);
    krvfuzz::Check(unpacked == outSize && std::equal(back.begin(), back.end(), static_cast<uint8_t*>(out)),
                   "the coder's round trip changes the bytes");
  });
  return 0;
}
