/*
 * Compresses and decompresses whole memory blocks with bzip2, using one library stream per call
 * and keeping no state between calls. Both routines start from an estimated output size, then
 * enlarge the block and run the library again until the stream ends. An error inside the loop is
 * only noted, so the library's own state is released before EBZip2Error is raised. The caller's
 * outputs stay null and 0 until the result is complete.
 */
#include "engine/foundation/KRVBZip2.h"

#include <bzlib.h>

#include <cstdlib>

#include "engine/foundation/KRVHeapBuf.h"

void BZip2CompressBuf(const void* inBuf, int32_t inSize, int level, void*& outBuf, int32_t& outSize) {
  outBuf = nullptr;
  outSize = 0;
  if (inSize < 0) throw EBZip2Error(BZ_PARAM_ERROR);
  int64_t size = KRVCompressEstimate(inSize);
  TKRVGrowingHeapBuf out;
  if (!out.Resize(size)) throw EBZip2Error(BZ_MEM_ERROR);

  bz_stream bs{};
  int r = BZ2_bzCompressInit(&bs, level, 0, 0);
  if (r < 0) throw EBZip2Error(r);
  bs.next_in = static_cast<char*>(const_cast<void*>(inBuf));
  bs.avail_in = static_cast<unsigned>(inSize);
  bs.next_out = static_cast<char*>(out.P);
  bs.avail_out = static_cast<unsigned>(size);
  int64_t total = 0;
  int failure = 0;
  for (;;) {
    r = BZ2_bzCompress(&bs, BZ_FINISH);
    total = size - bs.avail_out;
    if (r < 0) {
      failure = r;
      break;
    }
    if (r == BZ_STREAM_END) break;
    if (!out.Resize(size + 256)) {
      failure = BZ_MEM_ERROR;
      break;
    }
    size += 256;
    // The resized block may lie elsewhere, so the output pointer is rebuilt from its start. With
    // 1000 bytes filled and the size raised to 1256, writing goes on at byte 1000 with 256 bytes
    // free.
    bs.next_out = static_cast<char*>(out.P) + total;
    bs.avail_out = static_cast<unsigned>(size - total);
  }
  r = BZ2_bzCompressEnd(&bs);
  if (failure == 0 && r < 0) failure = r;
  if (failure != 0) throw EBZip2Error(failure);
  if (total <= 0 || !out.Resize(total)) throw EBZip2Error(BZ_MEM_ERROR);
  outSize = static_cast<int32_t>(total);
  outBuf = out.Release();
}

void BZip2DecompressBuf(const void* inBuf, int32_t inSize, int32_t expectedSize, void*& outBuf, int32_t& outSize) {
  outBuf = nullptr;
  outSize = 0;
  if (inSize <= 0) throw EBZip2Error(BZ_PARAM_ERROR);
  // Rounded up to a multiple of 256: an input of 300 bytes gives 512, one of 256 stays 256.
  int64_t step = (static_cast<int64_t>(inSize) + 255) & ~int64_t{255};
  int64_t size = expectedSize > 0 ? expectedSize : step;
  TKRVGrowingHeapBuf out;
  if (!out.Resize(size)) throw EBZip2Error(BZ_MEM_ERROR);

  bz_stream bs{};
  int r = BZ2_bzDecompressInit(&bs, 0, 0);
  if (r < 0) throw EBZip2Error(r);
  bs.next_in = static_cast<char*>(const_cast<void*>(inBuf));
  bs.avail_in = static_cast<unsigned>(inSize);
  bs.next_out = static_cast<char*>(out.P);
  bs.avail_out = static_cast<unsigned>(size);
  int64_t total = 0;
  int failure = 0;
  for (;;) {
    r = BZ2_bzDecompress(&bs);
    total = size - bs.avail_out;
    if (r < 0) {
      failure = r;
      break;
    }
    // A non-zero expectedSize is a limit as well as the first size. A buffer filled before the end
    // mark was reached gets another round with more room, and output past the limit then shows
    // here.
    if (expectedSize > 0 && total > expectedSize) {
      failure = BZ_DATA_ERROR;
      break;
    }
    if (r == BZ_STREAM_END) break;
    if (total == 0) break;
    // The decompressor returns with room left only when it has used up its
    // input: the stream was cut before its end mark. Growing the buffer would
    // never change that.
    if (bs.avail_out > 0) {
      failure = BZ_UNEXPECTED_EOF;
      break;
    }
    int64_t next = KRVNextOutputSize(size, step, expectedSize);
    if (next == 0 || !out.Resize(next)) {
      failure = BZ_MEM_ERROR;
      break;
    }
    size = next;
    bs.next_out = static_cast<char*>(out.P) + total;
    bs.avail_out = static_cast<unsigned>(size - total);
  }
  BZ2_bzDecompressEnd(&bs);
  if (failure != 0) throw EBZip2Error(failure);
  if (total > 0) {
    if (!out.Resize(total)) throw EBZip2Error(BZ_MEM_ERROR);
    outBuf = out.Release();
  }
  outSize = static_cast<int32_t>(total);
}
