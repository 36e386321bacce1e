// Algorithm 2 (bzip2) decompression of stored bytes. Input: uint16
// expected size (0: unknown), then the stored block. With the size unknown
// or right, whatever libbz2 itself reads to the stream's end must come out
// byte for byte the same.
#include <bzlib.h>

#include "KRVFuzz.h"
#include "engine/foundation/KRVCompression.h"

KRV_FUZZ_INITIALIZE

namespace {

bool PeerDecompress(std::string_view in, std::vector<uint8_t>& out, size_t limit) {
  bz_stream bs{};
  if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return false;
  bs.next_in = const_cast<char*>(in.data());
  bs.avail_in = static_cast<unsigned>(in.size());
  int r = BZ_OK;
  while (r == BZ_OK && out.size() < limit) {
    char chunk[4096];
    bs.next_out = chunk;
    bs.avail_out = sizeof chunk;
    r = BZ2_bzDecompress(&bs);
    size_t got = sizeof chunk - bs.avail_out;
    out.insert(out.end(), chunk, chunk + got);
    if (r == BZ_OK && got == 0 && bs.avail_in == 0) break;
  }
  BZ2_bzDecompressEnd(&bs);
  return r == BZ_STREAM_END;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::TInput in(data, size);
  int32_t expected = in.U16();
  std::string_view block = in.Rest();
  krvfuzz::Run([&] {
    void* out = nullptr;
    int32_t outSize = expected;
    bool ok = DecompressBuffer(kCompressionBZip, block.data(), static_cast<int32_t>(block.size()), out, outSize);
    TKRVHeapBuffer owner(static_cast<uint8_t*>(out));
    std::vector<uint8_t> peer;
    if (!PeerDecompress(block, peer, 64u << 20) || peer.empty()) return;
    if (expected != 0 && static_cast<size_t>(expected) != peer.size()) return;
    krvfuzz::Check(ok, "libbz2 decodes a stream that ours refuses");
    krvfuzz::Check(static_cast<size_t>(outSize) == peer.size() && std::memcmp(out, peer.data(), peer.size()) == 0,
                   "libbz2 decodes other bytes than ours");
  });
  return 0;
}
