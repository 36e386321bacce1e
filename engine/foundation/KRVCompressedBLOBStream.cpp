#include "engine/foundation/KRVCompressedBLOBStream.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVMemory.h"

namespace {

void PutLE(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

int32_t DefaultBlobBlockSize(uint8_t level) {
  if (level == 0) return kKRVBlobBlockSizeLevel0;
  if (level <= 3) return kKRVBlobBlockSizeLevel1To3;
  if (level <= 6) return kKRVBlobBlockSizeLevel4To6;
  return kKRVBlobBlockSizeLevel7To9;
}

void TKRVCompressedStreamBlockHeader::Encode(uint8_t* out) const {
  PutLE(out, static_cast<uint32_t>(CompressedSize), 4);
  PutLE(out + 4, static_cast<uint32_t>(UncompressedSize), 4);
  PutLE(out + 8, Crc32, 4);
  PutLE(out + 12, static_cast<uint64_t>(NextBlockOffset), 8);
}

TKRVCompressedStreamBlockHeader TKRVCompressedStreamBlockHeader::Decode(const uint8_t* in) {
  TKRVCompressedStreamBlockHeader h;
  h.CompressedSize = static_cast<int32_t>(static_cast<uint32_t>(GetLE(in, 4)));
  h.UncompressedSize = static_cast<int32_t>(static_cast<uint32_t>(GetLE(in + 4, 4)));
  h.Crc32 = static_cast<uint32_t>(GetLE(in + 8, 4));
  h.NextBlockOffset = static_cast<int64_t>(GetLE(in + 12, 8));
  return h;
}

// ---- TKRVCompressedStreamBlockHeadersArray ----

void TKRVCompressedStreamBlockHeadersArray::Reallocate(int64_t capacity) {
  FHeaders.resize(static_cast<size_t>(capacity));
  FPositions.resize(static_cast<size_t>(capacity));
  FHeaders.shrink_to_fit();
  FPositions.shrink_to_fit();
  FCapacity = capacity;
}

void TKRVCompressedStreamBlockHeadersArray::SetCount(int64_t n) {
  if (n <= 0) {
    FCount = 0;
    FCapacity = 0;
    FHeaders = {};
    FPositions = {};
    return;
  }
  if (n > FCapacity) {
    GrowStep = std::min(GrowStep * 2, StepLimit);
    Reallocate(std::max(FCapacity + GrowStep, n));
  } else if (n < FCount && FCapacity - n > ShrinkStep) {
    ShrinkStep = std::min(ShrinkStep * 2, StepLimit);
    Reallocate(n);
  }
  for (int64_t i = FCount; i < n; ++i) {
    FHeaders[static_cast<size_t>(i)] = {};
    FPositions[static_cast<size_t>(i)] = 0;
  }
  FCount = n;
}

void TKRVCompressedStreamBlockHeadersArray::Add(const TKRVCompressedStreamBlockHeader& header, int64_t position) {
  SetCount(FCount + 1);
  Headers(FCount - 1) = header;
  Positions(FCount - 1) = position;
}

// ---- TKRVCompressedBLOBStream ----

TKRVCompressedBLOBStream::TKRVCompressedBLOBStream(TStream& baseStream, bool skipSizeCheck, bool newBlob,
                                                   const TKRVBLOBDescriptor& descriptor)
    : FSkipSizeCheck(skipSizeCheck),
      FCompressionLevel(descriptor.CompressionLevel),
      FCompressionAlgorithm(descriptor.CompressionAlgorithm),
      FBaseStream(baseStream),
      FDescriptor(descriptor) {
  SeekStreamChecked(FBaseStream, 10103, FDescriptor.StartPosition);
  BlockSize = FDescriptor.BlockSize;
  FStartOffset = FDescriptor.StartPosition;
  if (Compressed()) {
    if (newBlob) {
      if (FDescriptor.BlockSize == 0) FDescriptor.BlockSize = DefaultBlobBlockSize(FCompressionLevel);
      FDescriptor.BlockCount = 0;
    }
    BlockSize = FDescriptor.BlockSize;
    // Every offset computation divides by the block size.
    if (BlockSize <= 0) KRVRaise(gFoundationMessages, 10088, {0, BlockSize});
    FSize = FCompressedSize = 0;
    LoadBlockHeaders();
    FCurrentBlock = 0;
    FPosition = 0;
  } else if (newBlob) {
    FSize = FCompressedSize = 0;
  } else {
    FSize = FCompressedSize = FDescriptor.UncompressedSize;
    int64_t baseSize = FBaseStream.Size();
    // A negative stored size is damage that no repair can read around.
    if (FSize < 0 || (!FSkipSizeCheck && baseSize - FDescriptor.StartPosition < FSize)) {
      // Stored values may be any: the end wraps rather than overflows.
      int64_t end = static_cast<int64_t>(static_cast<uint64_t>(FDescriptor.StartPosition) + static_cast<uint64_t>(FSize));
      KRVRaise(gFoundationMessages, 10081, {baseSize, end});
    }
  }
}

void TKRVCompressedBLOBStream::LoadBlockHeaders() {
  FSize = FCompressedSize = 0;
  SeekStreamChecked(FBaseStream, 10080, FDescriptor.StartPosition);
  FHeaders.SetCount(0);
  int64_t baseSize = FBaseStream.Size();
  for (int64_t i = 0; i < FDescriptor.BlockCount; ++i) {
    int64_t p = FBaseStream.Position();
    // A damaged chain ends a repair load at the last sound block.
    auto stopOrRaise = [&](int32_t code, std::initializer_list<TKRVFormatArg> args) {
      if (!FSkipSizeCheck) KRVRaise(gFoundationMessages, code, args);
      FDescriptor.BlockCount = i;
    };
    if (baseSize - p < kKRVBlockHeaderSize) {
      stopOrRaise(10082, {baseSize, p + kKRVBlockHeaderSize});
      break;
    }
    uint8_t raw[kKRVBlockHeaderSize];
    FBaseStream.ReadBuffer(raw, kKRVBlockHeaderSize);
    TKRVCompressedStreamBlockHeader h = TKRVCompressedStreamBlockHeader::Decode(raw);
    // The header is checked before it is used: its links must agree, its
    // data must lie inside the base stream, and its size must fit the chain.
    if (h.CompressedSize < 1 || h.NextBlockOffset != int64_t{h.CompressedSize} + kKRVBlockHeaderSize) {
      // The stored offset may be any value: the target wraps rather than overflows.
      int64_t target = static_cast<int64_t>(static_cast<uint64_t>(p) + static_cast<uint64_t>(h.NextBlockOffset));
      stopOrRaise(10083, {target, p, baseSize});
      break;
    }
    if (baseSize - p < h.NextBlockOffset) {
      stopOrRaise(10082, {baseSize, p + h.NextBlockOffset});
      break;
    }
    bool last = i == FDescriptor.BlockCount - 1;
    if (h.UncompressedSize < 1 || h.UncompressedSize > BlockSize || (!last && h.UncompressedSize != BlockSize)) {
      stopOrRaise(10088, {BlockSize, h.UncompressedSize});
      break;
    }
    FSize += h.UncompressedSize;
    FCompressedSize += h.CompressedSize;
    FHeaders.Add(h, p);
    FBaseStream.SetPosition(p + h.NextBlockOffset);
    int64_t reached = FBaseStream.Position();
    if (reached != p + h.NextBlockOffset)
      KRVRaise(gFoundationMessages, 10083, {p + h.NextBlockOffset, reached, FBaseStream.Size()});
  }
}

void TKRVCompressedBLOBStream::DecompressBlock(TKRVHeapBuffer& buffer, int32_t& size, int64_t index) {
  TKRVCompressedStreamBlockHeader& h = FHeaders.Headers(index);
  int64_t position = FHeaders.Positions(index) + kKRVBlockHeaderSize;
  TKRVMemBlock data(h.CompressedSize);
  FBaseStream.SetPosition(position);
  int32_t got = FBaseStream.Read(data.Data(), h.CompressedSize);
  if (got != h.CompressedSize)
    KRVRaise(gFoundationMessages, 10086, {position, FBaseStream.Size(), h.CompressedSize, got});
  void* out = nullptr;
  int32_t outSize = h.UncompressedSize;
  if (!DecompressBuffer(FCompressionAlgorithm, data.Data(), h.CompressedSize, out, outSize))
    KRVRaise(gFoundationMessages, 10087, {static_cast<int>(FCompressionAlgorithm), h.CompressedSize, outSize});
  buffer.reset(static_cast<uint8_t*>(out));
  if (outSize != h.UncompressedSize) {
    buffer.reset();
    KRVRaise(gFoundationMessages, 10088, {outSize, h.UncompressedSize});
  }
  uint32_t crc = CalcCRC32(0, buffer.get(), outSize);
  if (crc != h.Crc32) {
    buffer.reset();
    KRVRaise(gFoundationMessages, 10089, {static_cast<int32_t>(crc), static_cast<int32_t>(h.Crc32)});
  }
  data.Release();
  size = outSize;
}

void TKRVCompressedBLOBStream::CompressBlock(const void* data, int32_t size, TKRVHeapBuffer& buffer,
                                             TKRVCompressedStreamBlockHeader& header) {
  TKRVCompressedStreamBlockHeader h;
  h.UncompressedSize = size;
  h.Crc32 = CalcCRC32(0, data, size);
  void* out = nullptr;
  if (!CompressBuffer(FCompressionAlgorithm, FCompressionLevel, data, size, out, h.CompressedSize))
    KRVRaise(gFoundationMessages, 10085, {static_cast<int>(FCompressionAlgorithm),
                                          static_cast<int>(FCompressionLevel), size, h.CompressedSize});
  buffer.reset(static_cast<uint8_t*>(out));
  h.NextBlockOffset = int64_t{h.CompressedSize} + kKRVBlockHeaderSize;
  header = h;
}

void TKRVCompressedBLOBStream::CompressAndWriteBlock(const void* data, int32_t size) {
  TKRVHeapBuffer compressed;
  // The list takes the new header only once the block is stored.
  TKRVCompressedStreamBlockHeader h;
  CompressBlock(data, size, compressed, h);
  SeekStreamChecked(FBaseStream, 10099, FHeaders.Positions(FCurrentBlock));
  uint8_t raw[kKRVBlockHeaderSize];
  h.Encode(raw);
  int64_t position = FBaseStream.Position();
  int32_t put = FBaseStream.Write(raw, kKRVBlockHeaderSize);
  if (put != kKRVBlockHeaderSize)
    KRVRaise(gFoundationMessages, 10100, {position, FBaseStream.Size(), kKRVBlockHeaderSize, put});
  position = FBaseStream.Position();
  put = FBaseStream.Write(compressed.get(), h.CompressedSize);
  if (put != h.CompressedSize)
    KRVRaise(gFoundationMessages, 10101, {position, FBaseStream.Size(), h.CompressedSize, put});
  FHeaders.Headers(FCurrentBlock) = h;
}

int32_t TKRVCompressedBLOBStream::Read(void* buffer, int32_t count) {
  if (!Compressed()) {
    // Never past the value's size, whatever the base stream holds behind it.
    if (count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
    int64_t at = 0;
    if (__builtin_add_overflow(FPosition, FStartOffset, &at)) return 0;
    if (FBaseStream.Position() != at) FBaseStream.Seek(at, TSeekOrigin::soBeginning);
    count = static_cast<int32_t>(std::min<int64_t>(count, FSize - FPosition));
    int32_t got = FBaseStream.Read(buffer, count);
    FPosition = FBaseStream.Position() - FStartOffset;
    return got;
  }
  if (count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  int32_t result = 0;
  FCurrentBlock = FPosition / BlockSize;
  while (FPosition < FSize && result < count) {
    TKRVHeapBuffer block;
    int32_t blockSize = 0;
    DecompressBlock(block, blockSize, FCurrentBlock);
    int64_t offset = FPosition % BlockSize;
    int64_t n = std::min<int64_t>(BlockSize - offset, count - result);
    if (FPosition + n > FSize) n = FSize - FPosition;
    // Never past the bytes the block really holds.
    n = std::min<int64_t>(n, blockSize - offset);
    if (n <= 0) KRVRaise(gFoundationMessages, 10090, {n});
    std::memcpy(static_cast<uint8_t*>(buffer) + result, block.get() + offset, static_cast<size_t>(n));
    result += static_cast<int32_t>(n);
    FPosition += n;
    if (result < count) ++FCurrentBlock;
  }
  return result;
}

int32_t TKRVCompressedBLOBStream::Write(const void* buffer, int32_t count) {
  int32_t result = 0;
  if (!Compressed()) {
    result = FBaseStream.Write(buffer, count);
    FSize = FBaseStream.Size() - FStartOffset;
    FPosition = FBaseStream.Position() - FStartOffset;
  } else if (count > 0 && FPosition >= FSize) {
    if (FPosition > FSize) FillGapBeforeWrite();
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    FCurrentBlock = FHeaders.Count() > 0 ? FHeaders.Count() - 1 : 0;
    int64_t f = FPosition % BlockSize;
    int64_t keepCount = FHeaders.Count();
    int64_t appendFrom = -1;  // first new block once appending has begun
    try {
      bool rewroteLast = false;
      if (f > 0) {
        TKRVHeapBuffer last;
        int32_t lastSize = 0;
        DecompressBlock(last, lastSize, FCurrentBlock);
        if (lastSize != f) KRVRaise(gFoundationMessages, 10088, {lastSize, static_cast<int64_t>(f)});
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count, BlockSize - f));
        TKRVMemBlock block(BlockSize);
        std::memcpy(block.Data(), last.get(), static_cast<size_t>(f));
        std::memcpy(block.Data() + f, data, static_cast<size_t>(n));
        last.reset();
        CompressAndWriteBlock(block.Data(), static_cast<int32_t>(f + n));
        block.Release();
        result = n;
        ++FCurrentBlock;
        rewroteLast = true;
      }
      if (result < count) {
        if (rewroteLast && FCurrentBlock > 0) --FCurrentBlock;
        PrepareAppend(count, result);
        appendFrom = FCurrentBlock;
        while (result < count) {
          int32_t n = std::min(count - result, BlockSize);
          FHeaders.Positions(FCurrentBlock) = FBaseStream.Position();
          CompressAndWriteBlock(data + result, n);
          result += n;
          ++FCurrentBlock;
        }
      }
    } catch (...) {
      // Keep only the blocks that were completely written, so the list of
      // headers and the size still describe the stored form.
      if (FHeaders.Count() > keepCount) FHeaders.SetCount(appendFrom >= 0 ? FCurrentBlock : keepCount);
      FSize += result;
      FPosition += result;
      FDescriptor.BlockCount = FHeaders.Count();
      FDescriptor.UncompressedSize = FSize;
      UpdateCompressedSize();
      throw;
    }
    FSize += result;
    FPosition += result;
    FDescriptor.BlockCount = FHeaders.Count();
  }
  FDescriptor.UncompressedSize = FSize;
  UpdateCompressedSize();
  return result;
}

void TKRVCompressedBLOBStream::PrepareAppend(int32_t count, int32_t written) {
  int64_t appendPosition;
  if (FHeaders.Count() > 0) {
    appendPosition = FHeaders.Positions(FCurrentBlock) + FHeaders.Headers(FCurrentBlock).NextBlockOffset;
    FCurrentBlock = FHeaders.Count();
  } else {
    appendPosition = FDescriptor.StartPosition;
    FCurrentBlock = 0;
  }
  int64_t remaining = int64_t{count} - written;
  int64_t newBlocks = remaining / BlockSize + (remaining % BlockSize != 0 ? 1 : 0);
  FHeaders.SetCount(FHeaders.Count() + newBlocks);
  SeekStreamChecked(FBaseStream, 10102, appendPosition);
}

void TKRVCompressedBLOBStream::FillGapBeforeWrite() {
  int64_t p = FPosition;
  Seek(int64_t{0}, TSeekOrigin::soBeginning);
  SetSize(p);
  int64_t reached = Seek(p, TSeekOrigin::soBeginning);
  if (reached != p) KRVRaise(gFoundationMessages, 10091, {p, reached, FSize});
  if (FSize != p) KRVRaise(gFoundationMessages, 10092, {FSize, p});
}

void TKRVCompressedBLOBStream::SetSize(int32_t newSize) { SetSize(static_cast<int64_t>(newSize)); }

void TKRVCompressedBLOBStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  if (Compressed()) {
    if (newSize > FSize)
      ExtendWithZeros(newSize);
    else if (newSize < FSize)
      Truncate(newSize);
  } else {
    FBaseStream.SetSize(newSize + FStartOffset);
  }
  FSize = newSize;
  FDescriptor.UncompressedSize = newSize;
  UpdateCompressedSize();
  if (FPosition > FSize) FPosition = FSize;
}

void TKRVCompressedBLOBStream::ExtendWithZeros(int64_t newSize) {
  Seek(FSize, TSeekOrigin::soBeginning);
  int64_t e = newSize - FSize;
  if (e <= 0) KRVRaise(gFoundationMessages, 10098, {newSize, FSize, e});
  int32_t piece = static_cast<int32_t>(std::min<int64_t>(BlockSize, e));
  TKRVMemBlock zeros(piece, true);
  while (e > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(piece, e));
    int64_t position = FPosition;
    int32_t put = Write(zeros.Data(), n);
    if (put != n) KRVRaise(gFoundationMessages, 10097, {position, FSize, n, put});
    e -= n;
  }
  zeros.Release();
}

void TKRVCompressedBLOBStream::Truncate(int64_t newSize) {
  int64_t k = newSize / BlockSize;
  int32_t t = static_cast<int32_t>(newSize % BlockSize);
  if (t == 0) {
    FDescriptor.BlockCount = k;
    FHeaders.SetCount(k);
    return;
  }
  TKRVHeapBuffer compressed;
  TKRVCompressedStreamBlockHeader h;
  {
    TKRVHeapBuffer block;
    int32_t blockSize = 0;
    DecompressBlock(block, blockSize, k);
    if (blockSize < t) KRVRaise(gFoundationMessages, 10088, {blockSize, t});
    CompressBlock(block.get(), t, compressed, h);
  }
  // Block k is rewritten at the end of the base stream once it is cut there.
  // The list and the size change only once it is stored; should that fail,
  // the base stream no longer holds block k, and the stream keeps the whole
  // blocks before it, so the list never names a block that is not stored.
  int64_t cut = FHeaders.Positions(k);
  try {
    FBaseStream.SetSize(cut);
    int64_t baseSize = FBaseStream.Size();
    if (baseSize != cut) KRVRaise(gFoundationMessages, 10093, {baseSize, cut});
    SeekStreamChecked(FBaseStream, 10094, baseSize);
    h.NextBlockOffset = int64_t{h.CompressedSize} + kKRVBlockHeaderSize;
    cut = FBaseStream.Position();
    uint8_t raw[kKRVBlockHeaderSize];
    h.Encode(raw);
    if (FBaseStream.Write(raw, kKRVBlockHeaderSize) != kKRVBlockHeaderSize) KRVRaise(gFoundationMessages, 10095);
    if (FBaseStream.Write(compressed.get(), h.CompressedSize) != h.CompressedSize)
      KRVRaise(gFoundationMessages, 10096);
  } catch (...) {
    FHeaders.SetCount(k);
    FDescriptor.BlockCount = k;
    FSize = k * BlockSize;
    FDescriptor.UncompressedSize = FSize;
    UpdateCompressedSize();
    if (FPosition > FSize) FPosition = FSize;
    throw;
  }
  FHeaders.SetCount(k + 1);
  FHeaders.Headers(k) = h;
  FHeaders.Positions(k) = cut;
  FDescriptor.BlockCount = k + 1;
}

void TKRVCompressedBLOBStream::UpdateCompressedSize() {
  if (Compressed() && FSize > 0) {
    FCompressedSize = 0;
    for (int64_t i = 0; i < FHeaders.Count(); ++i) FCompressedSize += FHeaders.Headers(i).CompressedSize;
    FCompressionRate = (1 - static_cast<double>(FCompressedSize) / static_cast<double>(FSize)) * 100;
  } else {
    FCompressedSize = FSize;
    FCompressionRate = 0;
  }
}

int32_t TKRVCompressedBLOBStream::Seek(int32_t offset, uint16_t origin) {
  if (origin > 2) return static_cast<int32_t>(FPosition);
  return static_cast<int32_t>(Seek(static_cast<int64_t>(offset), static_cast<TSeekOrigin>(origin)));
}

int64_t TKRVCompressedBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t position;
  bool outside = false;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      position = offset;
      break;
    case TSeekOrigin::soCurrent:
      outside = __builtin_add_overflow(FPosition, offset, &position);
      break;
    case TSeekOrigin::soEnd:
      outside = __builtin_add_overflow(FSize, offset, &position);
      break;
    default:
      return FPosition;
  }
  // A target outside the 64-bit range: no move, as a failed seek.
  if (outside) return -1;
  int64_t basePosition = 0;
  if (!Compressed() && __builtin_add_overflow(position, FStartOffset, &basePosition)) {
    // Beyond anything the base stream can hold: the position is kept, and
    // a read there finds nothing.
    FPosition = position;
  } else if (!Compressed()) {
    FBaseStream.Seek(basePosition, TSeekOrigin::soBeginning);
    FPosition = FBaseStream.Position() - FStartOffset;
  } else if (position <= 0) {
    FPosition = 0;
    FCurrentBlock = 0;
  } else {
    FPosition = position;
  }
  return FPosition;
}
