#include "engine/foundation/KRVZlib.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "engine/foundation/KRVHeapBuf.h"

namespace {

// A stream's state and window come from one zero-filled block that each
// thread keeps from call to call, one block for each direction: a call then
// takes only its output buffer from the process heap, which lies last there
// and grows in place, and the heap's peak stays near the output size. A
// stream of its own from the heap each time (deflate's is some 260 KB, in
// blocks of 64 KB) makes the heap give that memory back to the system at
// the end of the call and fault it in again on the next one, which costs
// far more than the work on a small buffer. A request that does not fit
// goes to the heap on its own.
template <size_t Size>
struct TStreamArena {
  static constexpr size_t kSize = Size;
  uint8_t* Block = nullptr;
  size_t Used = 0;
  TStreamArena() = default;
  ~TStreamArena() { std::free(Block); }
  TStreamArena(const TStreamArena&) = delete;
  TStreamArena& operator=(const TStreamArena&) = delete;
  // Zero-filled again for the next call.
  void Start() {
    if (!Block) Block = static_cast<uint8_t*>(std::calloc(1, kSize));
    if (Block) std::memset(Block, 0, Used);
    Used = 0;
  }
  bool Holds(voidpf p) const {
    auto* q = static_cast<uint8_t*>(p);
    return Block && q >= Block && q < Block + kSize;
  }

  static voidpf Alloc(voidpf opaque, uInt items, uInt size) {
    auto* arena = static_cast<TStreamArena*>(opaque);
    const size_t bytes = (static_cast<size_t>(items) * size + 15) & ~size_t{15};
    if (arena->Block && bytes <= kSize - arena->Used) {
      void* p = arena->Block + arena->Used;
      arena->Used += bytes;
      return p;
    }
    return std::calloc(items, size);
  }
  static void Free(voidpf opaque, voidpf address) {
    if (!static_cast<TStreamArena*>(opaque)->Holds(address)) std::free(address);
  }
};

// Inflate: its state (some 7 KB) and a 32 KB window.
using TInflateArena = TStreamArena<44 * 1024>;
// Deflate at the default window and memory level: its state (some 6 KB),
// then window, hash chains, hash heads and pending buffer of 64 KB each.
using TDeflateArena = TStreamArena<272 * 1024>;

thread_local TInflateArena tInflateArena;
thread_local TDeflateArena tDeflateArena;

// The first output size of both directions: input + 10 % + 12, rounded up
// to 256 bytes; 0 when that does not fit an int32.
int64_t CompressEstimate(int32_t inSize) {
  int64_t n = KRVCompressEstimate(inSize);
  return n > INT32_MAX ? 0 : n;
}

}  // namespace

void ZlibCompressBuf(const void* inBuf, int32_t inSize, int level, void*& outBuf, int32_t& outSize) {
  outBuf = nullptr;
  outSize = 0;
  int64_t size = CompressEstimate(inSize);
  if (inSize < 0 || size == 0) throw EZlibError();
  TKRVGrowingHeapBuf out;
  out.P = std::calloc(1, static_cast<size_t>(size));
  if (!out.P) throw EZlibError();

  TDeflateArena& arena = tDeflateArena;
  arena.Start();
  z_stream zs{};
  zs.zalloc = TDeflateArena::Alloc;
  zs.zfree = TDeflateArena::Free;
  zs.opaque = &arena;
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(inBuf));
  zs.avail_in = static_cast<uInt>(inSize);
  zs.next_out = static_cast<Bytef*>(out.P);
  zs.avail_out = static_cast<uInt>(size);
  if (deflateInit(&zs, level) < 0) throw EZlibError();
  int64_t total = 0;
  bool failed = false;
  for (;;) {
    int r = deflate(&zs, Z_FINISH);
    total = size - zs.avail_out;
    if (r < 0) {
      failed = true;
      break;
    }
    if (r == Z_STREAM_END) break;
    if (!out.Resize(size + 256)) {
      failed = true;
      break;
    }
    size += 256;
    zs.next_out = static_cast<Bytef*>(out.P) + total;
    zs.avail_out = static_cast<uInt>(size - total);
  }
  if (deflateEnd(&zs) < 0) failed = true;
  if (failed || total <= 0 || !out.Resize(total)) throw EZlibError();
  outSize = static_cast<int32_t>(total);
  outBuf = out.Release();
}

void ZlibDecompressBuf(const void* inBuf, int32_t inSize, int32_t outEstimate, void*& outBuf, int32_t& outSize) {
  outBuf = nullptr;
  outSize = 0;
  if (inSize <= 0) throw EZlibError();
  int64_t step = (static_cast<int64_t>(inSize) + 255) & ~int64_t{255};
  int64_t size = (outEstimate > 0 && outEstimate <= 10000) ? outEstimate : step;
  TInflateArena& arena = tInflateArena;
  arena.Start();
  TKRVGrowingHeapBuf out;
  if (!out.Resize(size)) throw EZlibError();

  z_stream zs{};
  zs.zalloc = TInflateArena::Alloc;
  zs.zfree = TInflateArena::Free;
  zs.opaque = &arena;
  zs.next_in = static_cast<Bytef*>(const_cast<void*>(inBuf));
  zs.avail_in = static_cast<uInt>(inSize);
  zs.next_out = static_cast<Bytef*>(out.P);
  zs.avail_out = static_cast<uInt>(size);
  if (inflateInit(&zs) < 0) throw EZlibError();
  int64_t total = 0;
  for (;;) {
    int r = inflate(&zs, Z_NO_FLUSH);
    total = size - zs.avail_out;
    // A stream that asks for a preset dictionary can never finish here: a
    // fault like any other, not a reason to keep growing.
    if (r < 0 || r == Z_NEED_DICT) {
      inflateEnd(&zs);
      throw EZlibError();
    }
    if (r == Z_STREAM_END) {
      if (inflateEnd(&zs) < 0) throw EZlibError();
      break;
    }
    int64_t next = KRVNextOutputSize(size, step, outEstimate);
    if (next == 0 || !out.Resize(next)) {
      inflateEnd(&zs);
      throw EZlibError();
    }
    size = next;
    zs.next_out = static_cast<Bytef*>(out.P) + total;
    zs.avail_out = static_cast<uInt>(size - total);
  }
  if (total > 0) {
    if (!out.Resize(total)) throw EZlibError();
    outBuf = out.Release();
  }
  outSize = static_cast<int32_t>(total);
}
