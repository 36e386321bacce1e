#include "engine/foundation/KRVContainers.h"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <random>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVMemory.h"

namespace {

// Entry b: the number of set bits in the byte value b.
constexpr std::array<uint8_t, 256> MakeCountTable() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(b)));
  return t;
}
constexpr auto kCountTable = MakeCountTable();

void PutInt32LE(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt32LE(const uint8_t* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

}  // namespace

// ---- TKRVIntegerArray ----

TKRVIntegerArray::TKRVIntegerArray(int32_t initialCount, int32_t delta, int32_t deltaLimit)
    : FGrowStep(delta), FShrinkStep(delta), FStepLimit(deltaLimit) {
  SetCount(initialCount);
}

TKRVIntegerArray::~TKRVIntegerArray() { std::free(FItems); }

void TKRVIntegerArray::Reallocate(int32_t capacity) {
  void* p = std::realloc(FItems, static_cast<size_t>(capacity) * sizeof(int32_t));
  if (!p) throw std::bad_alloc();
  FItems = static_cast<int32_t*>(p);
  FCapacity = capacity;
}

void TKRVIntegerArray::SetCount(int32_t count) {
  if (count <= 0) {
    std::free(FItems);
    FItems = nullptr;
    FCount = 0;
    FCapacity = 0;
    return;
  }
  if (count > FCapacity) {
    // The items' storage is kept below 2 GB; a larger count is refused
    // before anything changes rather than given less room than it needs.
    constexpr int64_t kMaxItems = INT32_MAX / sizeof(int32_t);
    if (count > kMaxItems) throw std::bad_alloc();
    int32_t grow = std::min(std::max(FGrowStep, 1) * int64_t{2}, static_cast<int64_t>(std::max(FStepLimit, 1)));
    int64_t capacity = count < int64_t{FCapacity} + grow ? int64_t{FCapacity} + grow : count;
    Reallocate(static_cast<int32_t>(std::min<int64_t>(capacity, kMaxItems)));
    FGrowStep = grow;
  } else if (count < FCount && FCapacity - count > FShrinkStep) {
    FShrinkStep = static_cast<int32_t>(std::min(FShrinkStep * int64_t{2}, static_cast<int64_t>(FStepLimit)));
    Reallocate(count);
  }
  if (count > FCount) std::memset(FItems + FCount, 0, static_cast<size_t>(count - FCount) * sizeof(int32_t));
  FCount = count;
}

void TKRVIntegerArray::Append(int32_t value) {
  SetCount(FCount + 1);
  FItems[FCount - 1] = value;
}

void TKRVIntegerArray::Delete(int32_t index) {
  if (index < 0 || index >= FCount) return;
  std::memmove(FItems + index, FItems + index + 1, static_cast<size_t>(FCount - index - 1) * sizeof(int32_t));
  SetCount(FCount - 1);
}

bool TKRVIntegerArray::ValueExists(int32_t value) const {
  return std::find(FItems, FItems + FCount, value) != FItems + FCount;
}

// ---- TKRVSortedStringPtrArray ----

int32_t TKRVSortedStringPtrArray::Add(void* item) {
  FItems.push_back(item);
  return Count() - 1;
}

void TKRVSortedStringPtrArray::Insert(int32_t index, void* item) {
  if (index < 0 || index > Count()) throw std::out_of_range("List index out of bounds");
  FItems.insert(FItems.begin() + index, item);
}

void TKRVSortedStringPtrArray::Delete(int32_t index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("List index out of bounds");
  FItems.erase(FItems.begin() + index);
}

int32_t TKRVSortedStringPtrArray::IndexOf(const void* item) const {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

// ---- TKRVBitsArray ----

TKRVBitsArray::~TKRVBitsArray() {
  if (FBuffer) {
    try {
      EngineMemoryManager->FreeAndNillMem(FBuffer);
    } catch (...) {
    }
  }
}

void TKRVBitsArray::ClearSpareBits() {
  if (FBitCount % 8 != 0) FBuffer[FBitCount / 8] &= static_cast<uint8_t>((1u << (FBitCount % 8)) - 1);
}

int32_t TKRVBitsArray::CountBits() const {
  int32_t n = 0;
  int32_t whole = FBitCount / 8;
  for (int32_t i = 0; i < whole; ++i) n += kCountTable[FBuffer[i]];
  if (FBitCount % 8 != 0) n += kCountTable[FBuffer[whole] & ((1u << (FBitCount % 8)) - 1)];
  return n;
}

void TKRVBitsArray::SetSize(int32_t bitCount) {
  if (bitCount < 0) bitCount = 0;
  const int64_t bytes = (static_cast<int64_t>(bitCount) + 7) / 8;
  const int64_t oldBytes = ByteCount();
  if (bytes == 0) {
    if (FBuffer) EngineMemoryManager->FreeAndNillMem(FBuffer);
    FCapacity = 0;
  } else if (!FBuffer) {
    FBuffer = static_cast<uint8_t*>(EngineMemoryManager->AllocMem(bytes));
    FCapacity = bytes;
  } else if (bytes > FCapacity) {
    // At least double, so growing a bit at a time copies the bits a bounded
    // number of times; never beyond what 2^31 - 1 bits take.
    constexpr int64_t kMostBytes = (int64_t{INT32_MAX} + 7) / 8;
    const int64_t room = std::max(bytes, std::min(FCapacity * 2, kMostBytes));
    EngineMemoryManager->ReallocMem(FBuffer, true, room);
    FCapacity = room;
  } else if (bytes > oldBytes) {
    // The room past the old bytes is kept clear; cleared again all the same.
    std::memset(FBuffer + oldBytes, 0, static_cast<size_t>(bytes - oldBytes));
  } else if (bytes < oldBytes) {
    // Bytes given up read as clear when the array grows into them again.
    std::memset(FBuffer + bytes, 0, static_cast<size_t>(oldBytes - bytes));
  }
  bool shrunk = bitCount < FBitCount;
  FBitCount = bitCount;
  if (shrunk) {
    if (FBuffer) ClearSpareBits();
    FSetBitCount = FBuffer ? CountBits() : 0;
  }
}

void TKRVBitsArray::PrependClearBytes(int32_t byteCount) {
  if (byteCount <= 0) return;
  const int64_t bits = int64_t{FBitCount} + int64_t{byteCount} * 8;
  if (bits > INT32_MAX) KRVRaise(gFoundationMessages, 10395, {INT32_MAX, FBitCount});
  const int64_t oldBytes = ByteCount();
  SetSize(static_cast<int32_t>(bits));
  if (oldBytes > 0) std::memmove(FBuffer + byteCount, FBuffer, static_cast<size_t>(oldBytes));
  std::memset(FBuffer, 0, static_cast<size_t>(byteCount));
}

bool TKRVBitsArray::GetBit(int32_t bitNo) const {
  if (bitNo < 0 || bitNo >= FBitCount) KRVRaise(gFoundationMessages, 10394, {bitNo, FBitCount});
  return IsBitSet(bitNo, FBuffer);
}

void TKRVBitsArray::RaiseOutside(int32_t code, int32_t bitNo) const {
  KRVRaise(gFoundationMessages, code, {bitNo, FBitCount});
}

void TKRVBitsArray::SetAll() {
  if (!FBuffer) return;
  std::memset(FBuffer, 0xFF, static_cast<size_t>(ByteCount()));
  ClearSpareBits();
  FSetBitCount = FBitCount;
}

int32_t TKRVBitsArray::CountSetBits() const { return FBuffer ? CountBits() : 0; }

int32_t TKRVBitsArray::FindNthSetBit(int32_t n) const {
  if (n < 0 || n >= FSetBitCount) KRVRaise(gFoundationMessages, 10428, {n, FSetBitCount});
  if (FSetBitCount == FBitCount) return n;
  int32_t seen = 0;
  int32_t bytes = ByteCount();
  int32_t i = 0;
  while (i < bytes && seen + kCountTable[FBuffer[i]] <= n) seen += kCountTable[FBuffer[i++]];
  for (int32_t bit = i * 8; i < bytes && bit < FBitCount; ++bit) {
    if (IsBitSet(bit, FBuffer) && ++seen > n) return bit;
  }
  // Only reached when the set-bit count disagrees with the bits.
  KRVRaise(gFoundationMessages, 10428, {n, FSetBitCount});
}

int32_t TKRVBitsArray::GetSetBitOrdinal(int32_t bitNo) const {
  if (bitNo < 0 || bitNo >= FBitCount) KRVRaise(gFoundationMessages, 10429, {bitNo, FBitCount});
  if (FSetBitCount == FBitCount) return bitNo;
  int32_t result = -1;
  int32_t byte = bitNo / 8;
  for (int32_t i = 0; i < byte; ++i) result += kCountTable[FBuffer[i]];
  unsigned mask = (2u << (bitNo % 8)) - 1;
  return result + kCountTable[FBuffer[byte] & mask];
}

bool TKRVBitsArray::FindFirstBit(bool value, int32_t& bitNo) const {
  uint8_t skip = value ? 0x00 : 0xFF;
  int32_t bytes = ByteCount();
  for (int32_t i = 0; i < bytes; ++i) {
    if (FBuffer[i] == skip) continue;
    for (int32_t bit = i * 8; bit < std::min(i * 8 + 8, FBitCount); ++bit) {
      if (IsBitSet(bit, FBuffer) == value) {
        bitNo = bit;
        return true;
      }
    }
  }
  return false;
}

bool TKRVBitsArray::FindSetBit(bool fromStart, bool forward, int32_t fromBitNo, int32_t& bitNo) const {
  int64_t bit = fromStart ? (forward ? 0 : int64_t{FBitCount} - 1) : int64_t{fromBitNo} + (forward ? 1 : -1);
  if (bit < 0 || bit >= FBitCount) return false;
  // The masked first byte, then clear bytes skipped (forward eight at a
  // time: sparse bitmaps of large tables are the common case).
  int64_t byte = bit / 8;
  const int shift = static_cast<int>(bit % 8);
  unsigned bits = forward ? (FBuffer[byte] & (0xFFu << shift)) : (FBuffer[byte] & (0xFFu >> (7 - shift)));
  if (forward) {
    const int64_t bytes = ByteCount();
    while (bits == 0) {
      if (++byte >= bytes) return false;
      uint64_t word = 0;
      while (byte + 8 <= bytes && (std::memcpy(&word, FBuffer + byte, 8), word == 0)) byte += 8;
      if (byte >= bytes) return false;
      bits = FBuffer[byte];
    }
    bitNo = static_cast<int32_t>(byte * 8 + std::countr_zero(bits));
  } else {
    while (bits == 0) {
      if (--byte < 0) return false;
      bits = FBuffer[byte];
    }
    bitNo = static_cast<int32_t>(byte * 8 + 31 - std::countl_zero(bits));
  }
  // The spare bits of the last byte are kept clear, so bitNo < FBitCount.
  return true;
}

void TKRVBitsArray::SaveToStream(TStream& stream) const {
  uint8_t word[4];
  PutInt32LE(word, FBitCount);
  WriteStreamChecked(word, 4, stream, 10398);
  PutInt32LE(word, FSetBitCount);
  WriteStreamChecked(word, 4, stream, 10427);
  if (FBitCount > 0) {
    if (!FBuffer) KRVRaise(gFoundationMessages, 10399);
    WriteStreamChecked(FBuffer, ByteCount(), stream, 10400);
  }
}

void TKRVBitsArray::LoadFromStream(TStream& stream) {
  uint8_t word[4];
  ReadStreamChecked(word, 4, stream, 10401);
  int32_t bitCount = GetInt32LE(word);
  ReadStreamChecked(word, 4, stream, 10426);
  int32_t setBitCount = GetInt32LE(word);
  if (bitCount < 0) KRVRaise(gFoundationMessages, 10402, {setBitCount, 0});
  // The bits must be in the stream before the array is sized for them: a
  // damaged count must not take memory, nor lose what the array holds.
  const int64_t bytes = (static_cast<int64_t>(bitCount) + 7) / 8;
  if (stream.Size() - stream.Position() < bytes) RaiseStreamReadRefused(stream, 10402, bytes);
  SetSize(0);
  SetSize(bitCount);
  if (bitCount > 0) ReadStreamChecked(FBuffer, ByteCount(), stream, 10402);
  // Arrays stored before the spare bits were kept clear may carry them set.
  if (FBuffer) ClearSpareBits();
  int32_t counted = CountSetBits();
  FSetBitCount = counted;
  if (counted != setBitCount) KRVRaise(gFoundationMessages, 10402, {setBitCount, counted});
}

// ---- names ----

namespace {

// 16 bytes from the system's random source.
void SystemRandomBytes(uint8_t* bytes, size_t count) {
  size_t got = 0;
  while (got < count) {
    ssize_t r = getrandom(bytes + got, count - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (errno != EINTR) {
      std::random_device device;
      for (; got < count; ++got) bytes[got] = static_cast<uint8_t>(device());
    }
  }
}

uint64_t Mix64(uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Bumped in a forked child, so that parent and child never go on from the
// same names.
std::atomic<uint64_t> gNameForks{0};
void NameForkChild() { gNameForks.fetch_add(1, std::memory_order_relaxed); }

// Names come many times per statement (every result table, index and
// computed column): the system's random source is read once per thread
// (and again after a fork), and each name is that seed run on by a counter
// through a one-to-one mix, so a thread never repeats a name and threads
// and processes differ by their seeds.
struct TNameSource {
  uint64_t Seed[2] = {0, 0};
  uint64_t Counter = 0;
  uint64_t Forks = ~0ull;

  void Next(uint8_t* g) {
    const uint64_t forks = gNameForks.load(std::memory_order_relaxed);
    if (forks != Forks) {
      static const bool registered = pthread_atfork(nullptr, nullptr, &NameForkChild) == 0;
      (void)registered;
      uint8_t bytes[16];
      SystemRandomBytes(bytes, sizeof bytes);
      std::memcpy(Seed, bytes, sizeof bytes);
      Counter = 0;
      Forks = forks;
    }
    ++Counter;
    const uint64_t words[2] = {Seed[0] ^ Mix64(Seed[1] + Counter), Mix64(Seed[1] + Counter)};
    for (int i = 0; i < 8; ++i) {
      g[i] = static_cast<uint8_t>(words[0] >> (8 * i));
      g[8 + i] = static_cast<uint8_t>(words[1] >> (8 * i));
    }
  }
};

}  // namespace

std::string GetUniqueName(std::string_view prefix) {
  thread_local TNameSource source;
  uint8_t g[16];
  source.Next(g);
  g[6] = static_cast<uint8_t>((g[6] & 0x0F) | 0x40);  // version 4: random
  g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name(prefix);
  name += '{';
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) name += '-';
    name += kHex[g[i] >> 4];
    name += kHex[g[i] & 0x0F];
  }
  name += '}';
  return name;
}
