// Small shared containers of the storage engine: an int32 array, a pointer
// list, a bit array with a set-bit count, the null-bitmap bit routines and
// unique names. None of them locks anything: each belongs to one owner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/KRVStream.h"

// A growable array of int32. Growing doubles the grow step (up to the step
// limit) before using it; shrinking by more than the shrink step doubles
// that step and trims the storage to the count. New items read as 0.
class TKRVIntegerArray {
 public:
  // The engine makes its lists with (0, 10, 100).
  TKRVIntegerArray(int32_t initialCount, int32_t delta, int32_t deltaLimit);
  ~TKRVIntegerArray();
  TKRVIntegerArray(const TKRVIntegerArray&) = delete;
  TKRVIntegerArray& operator=(const TKRVIntegerArray&) = delete;

  // A negative count counts as 0. std::bad_alloc, with nothing changed, for
  // no memory or a count above INT32_MAX / 4.
  void SetCount(int32_t count);
  void Append(int32_t value);
  // Later items move down one place; an index outside 0..Count-1 does nothing.
  void Delete(int32_t index);
  bool ValueExists(int32_t value) const;

  int32_t* Items() const { return FItems; }
  int32_t Count() const { return FCount; }
  int32_t Capacity() const { return FCapacity; }
  int32_t& operator[](int32_t index) const { return FItems[index]; }

 private:
  void Reallocate(int32_t capacity);

  int32_t* FItems = nullptr;
  int32_t FCount = 0;
  int32_t FGrowStep;
  int32_t FShrinkStep;
  int32_t FStepLimit;
  int32_t FCapacity = 0;
};

// An ordered list of pointers that it does not own (the name is historical:
// it does not sort). Insert, Delete and Items raise std::out_of_range for a
// bad index.
class TKRVSortedStringPtrArray {
 public:
  int32_t Add(void* item);
  void Insert(int32_t index, void* item);
  void Delete(int32_t index);
  // -1 when absent.
  int32_t IndexOf(const void* item) const;
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  void Clear() { FItems.clear(); }
  void* Items(int32_t index) const { return FItems.at(static_cast<size_t>(index)); }
  void SetItems(int32_t index, void* item) { FItems.at(static_cast<size_t>(index)) = item; }

 private:
  std::vector<void*> FItems;
};

// A bit array with its set-bit count kept current by every change. Bit n
// lives in byte n div 8 under mask 1 << (n mod 8). The spare bits of the
// last byte are always clear, so growing never brings uncounted set bits.
// Growing keeps room ahead (the block at least doubles), so an array grown
// a bit at a time is not copied on every step.
class TKRVBitsArray {
 public:
  TKRVBitsArray() = default;
  ~TKRVBitsArray();
  TKRVBitsArray(const TKRVBitsArray&) = delete;
  TKRVBitsArray& operator=(const TKRVBitsArray&) = delete;

  // New bits are clear; shrinking recounts the set bits that remain.
  void SetSize(int32_t bitCount);
  // Puts 8 * byteCount clear bits in front: bit n becomes bit
  // n + 8 * byteCount. 10395 when the array could not hold the result.
  void PrependClearBytes(int32_t byteCount);
  // 10394 when bitNo is outside 0..BitCount-1.
  bool GetBit(int32_t bitNo) const;
  // 10395 when bitNo is outside 0..BitCount-1. Inline: a search sets one
  // bit for every record it passes.
  inline void SetBit(int32_t bitNo, bool value);
  void SetAll();
  int32_t CountSetBits() const;
  // The bit number of the set bit with 0-based ordinal n; 10428 when n is not
  // below the set-bit count.
  int32_t FindNthSetBit(int32_t n) const;
  // The number of set bits at 0..bitNo, minus 1: a set bit's ordinal, or for
  // a clear bit the ordinal of the last set bit before it. 10429 when bitNo
  // is outside 0..BitCount-1.
  int32_t GetSetBitOrdinal(int32_t bitNo) const;
  bool FindFirstBit(bool value, int32_t& bitNo) const;
  // From bit 0 (fromStart, forward), the last bit (fromStart, backward) or
  // the bit after / before fromBitNo, the first set bit met.
  bool FindSetBit(bool fromStart, bool forward, int32_t fromBitNo, int32_t& bitNo) const;

  // Stored form: int32 bit count, int32 set-bit count, then the ceil(bits/8)
  // bytes, little-endian. Write errors 10398, 10427, 10400 (10399 for a
  // non-empty array without storage); read errors 10401, 10426, 10402, and
  // 10402 too when the stored counts do not match the stored bits.
  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);

  int32_t BitCount() const { return FBitCount; }
  int32_t SetBitCount() const { return FSetBitCount; }
  const uint8_t* Buffer() const { return FBuffer; }

 private:
  int32_t ByteCount() const { return static_cast<int32_t>((static_cast<int64_t>(FBitCount) + 7) / 8); }
  void ClearSpareBits();
  [[noreturn]] void RaiseOutside(int32_t code, int32_t bitNo) const;
  int32_t CountBits() const;

  uint8_t* FBuffer = nullptr;  // engine memory-manager block, or none
  int64_t FCapacity = 0;       // bytes in FBuffer; those past ByteCount are clear
  int32_t FBitCount = 0;
  int32_t FSetBitCount = 0;
};

// Bit `bitNo mod 8` of byte `bitNo div 8` of a caller's buffer (null
// bitmaps of records, slot bitmaps of record pages). bitNo must be >= 0 and
// inside the buffer. Inline: record copies and compares ask per column.
inline bool IsBitSet(int32_t bitNo, const void* buffer) {
  return (static_cast<const uint8_t*>(buffer)[bitNo / 8] >> (bitNo % 8)) & 1;
}
inline void SetBitValue(bool value, int32_t bitNo, void* buffer) {
  uint8_t& b = static_cast<uint8_t*>(buffer)[bitNo / 8];
  const auto mask = static_cast<uint8_t>(1u << (bitNo % 8));
  b = value ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

inline void TKRVBitsArray::SetBit(int32_t bitNo, bool value) {
  if (bitNo < 0 || bitNo >= FBitCount) RaiseOutside(10395, bitNo);
  if (IsBitSet(bitNo, FBuffer) == value) return;
  SetBitValue(value, bitNo, FBuffer);
  FSetBitCount += value ? 1 : -1;
}

// `prefix` followed by a new random GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-
// XXXXXXXXXXXX}" (38 characters, upper-case hex).
std::string GetUniqueName(std::string_view prefix);
