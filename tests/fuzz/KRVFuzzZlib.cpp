// Algorithm 1 (zlib) decompression of stored bytes. Input: uint16 expected
// size (0: unknown), then the stored block. Whatever zlib's own inflate
// reads to the stream's end must come out byte for byte the same.
#include <zlib.h>

#include "KRVFuzz.h"
#include "engine/foundation/KRVCompression.h"

KRV_FUZZ_INITIALIZE

namespace {

// zlib's inflate over the whole block; false when it does not reach the
// stream's end within `limit` bytes.
bool PeerInflate(std::string_view in, std::vector<uint8_t>& out, size_t limit) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int r = Z_OK;
  while (r == Z_OK && out.size() < limit) {
    uint8_t chunk[4096];
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    r = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    if (r == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  return r == Z_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::TInput in(data, size);
  int32_t expected = in.U16();
  std::string_view block = in.Rest();
  krvfuzz::Run([&] {
    void* out = nullptr;
    int32_t outSize = expected;
    bool ok = DecompressBuffer(kCompressionZlib, block.data(), static_cast<int32_t>(block.size()), out, outSize);
    TKRVHeapBuffer owner(static_cast<uint8_t*>(out));
    std::vector<uint8_t> peer;
    if (!PeerInflate(block, peer, 64u << 20) || peer.empty()) return;
    krvfuzz::Check(ok, "zlib decodes a stream that ours refuses");
    krvfuzz::Check(static_cast<size_t>(outSize) == peer.size() && std::memcmp(out, peer.data(), peer.size()) == 0,
                   "zlib decodes other bytes than ours");
  });
  return 0;
}
