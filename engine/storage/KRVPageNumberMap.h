// A map from page numbers to small values in one array.
#pragma once

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Page numbers (0 and up) to values, by open addressing: linear probing
// from a slot the number's hash gives, in an array a power of two long and
// at most kMaxFill/4 full. A lookup, found or not, reads a slot or a few
// next to each other, and the map costs its slots alone: no node of its own
// per number, so thousands of entries take a few bytes each and go back to
// the system with the array. A removal moves the later members of its probe
// run up into the hole (no tombstones), so every number stays reachable from
// its home slot.
template <typename TValue, int kMaxFill = 2>
class TKRVPageNumberMap {
  static_assert(kMaxFill >= 1 && kMaxFill <= 3);

 public:
  size_t Count() const { return FCount; }
  bool Empty() const { return FCount == 0; }

  TValue* Find(int32_t pageNo) {
    if (FSlots.empty()) return nullptr;
    for (size_t i = Home(pageNo);; i = (i + 1) & FMask) {
      TSlot& slot = FSlots[i];
      if (slot.PageNo == kEmpty) return nullptr;
      if (slot.PageNo == pageNo) return &slot.Value;
    }
  }
  const TValue* Find(int32_t pageNo) const { return const_cast<TKRVPageNumberMap*>(this)->Find(pageNo); }
  bool Contains(int32_t pageNo) const { return Find(pageNo) != nullptr; }

  // Adds the number with `value`; false (and nothing changed) when it is
  // there already.
  bool Add(int32_t pageNo, TValue value) {
    if ((FCount + 1) * 4 > FSlots.size() * kMaxFill) Grow();
    const size_t at = SlotOf(pageNo);
    if (FSlots[at].PageNo != kEmpty) return false;
    FSlots[at].PageNo = pageNo;
    FSlots[at].Value = std::move(value);
    ++FCount;
    return true;
  }

  // False when the number is not there.
  bool Remove(int32_t pageNo) {
    if (FSlots.empty()) return false;
    size_t hole = SlotOf(pageNo);
    if (FSlots[hole].PageNo == kEmpty) return false;
    for (size_t i = (hole + 1) & FMask; FSlots[i].PageNo != kEmpty; i = (i + 1) & FMask) {
      const size_t home = Home(FSlots[i].PageNo);
      // Moves when its home does not lie cyclically in (hole, i].
      if (((i - home) & FMask) >= ((i - hole) & FMask)) {
        FSlots[hole] = std::move(FSlots[i]);
        hole = i;
      }
    }
    FSlots[hole] = TSlot{};
    --FCount;
    return true;
  }

  // Every entry goes, and the array with them.
  void Clear() {
    std::vector<TSlot>().swap(FSlots);
    FMask = 0;
    FShift = 32;
    FCount = 0;
  }
  // Every entry goes; the array stays for as many again.
  void ClearKeepingRoom() {
    for (TSlot& slot : FSlots) slot = TSlot{};
    FCount = 0;
  }

  // `visit(pageNo, value)` for every entry, in no particular order; the map
  // must not change meanwhile.
  template <typename TVisit>
  void ForEach(TVisit&& visit) const {
    for (const TSlot& slot : FSlots)
      if (slot.PageNo != kEmpty) visit(slot.PageNo, slot.Value);
  }

 private:
  static constexpr int32_t kEmpty = INT32_MIN;
  struct TSlot {
    int32_t PageNo = kEmpty;
    TValue Value{};
  };
  size_t Home(int32_t pageNo) const {
    return static_cast<size_t>((static_cast<uint32_t>(pageNo) * 0x9E3779B1u) >> FShift) & FMask;
  }
  // The slot of the number; the empty slot where it would go when absent.
  size_t SlotOf(int32_t pageNo) const {
    size_t i = Home(pageNo);
    while (FSlots[i].PageNo != kEmpty && FSlots[i].PageNo != pageNo) i = (i + 1) & FMask;
    return i;
  }
  void Grow() {
    std::vector<TSlot> old = std::move(FSlots);
    const size_t size = old.empty() ? 64 : old.size() * 2;
    FSlots.assign(size, TSlot{});
    FMask = size - 1;
    FShift = 32 - std::countr_zero(size);
    for (TSlot& slot : old)
      if (slot.PageNo != kEmpty) FSlots[SlotOf(slot.PageNo)] = std::move(slot);
  }

  std::vector<TSlot> FSlots;
  size_t FMask = 0;
  int FShift = 32;
  size_t FCount = 0;
};
