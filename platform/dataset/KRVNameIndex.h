// Positions of a list's names, hashed under the comparison KRVSameName makes
// (ASCII case ignored), so a wide list answers a name without walking it.
// The index does not see the names change: the list that keeps one rebuilds
// it (or clears it) whenever a name or a position changes other than by an
// append. `nameAt(position)` answers the name now at a position.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/dataset/KRVComponent.h"

class TKRVNameIndex {
 public:
  // Lists up to this length are cheaper to walk than to index.
  static constexpr int32_t kFrom = 8;

  bool Built() const { return !FSlots.empty(); }
  void Clear() {
    FSlots.clear();
    FCount = 0;
  }

  template <class NameAt>
  void Rebuild(int32_t count, const NameAt& nameAt) {
    size_t size = 16;
    while (size < static_cast<size_t>(count) * 4) size *= 2;
    FSlots.assign(size, -1);
    FCount = 0;
    for (int32_t i = 0; i < count; ++i) Add(i, nameAt);
  }

  // Indexes `position`, which the list holds already.
  template <class NameAt>
  void Add(int32_t position, const NameAt& nameAt) {
    if ((static_cast<size_t>(FCount) + 1) * 2 > FSlots.size()) {
      Rebuild(position + 1, nameAt);
      return;
    }
    const size_t mask = FSlots.size() - 1;
    size_t slot = Hash(nameAt(position)) & mask;
    while (FSlots[slot] >= 0) slot = (slot + 1) & mask;
    FSlots[slot] = position;
    ++FCount;
  }

  // The first position holding `name`, or -1.
  template <class NameAt>
  int32_t Find(std::string_view name, const NameAt& nameAt) const {
    const size_t mask = FSlots.size() - 1;
    int32_t found = -1;
    for (size_t slot = Hash(name) & mask; FSlots[slot] >= 0; slot = (slot + 1) & mask) {
      const int32_t position = FSlots[slot];
      if ((found < 0 || position < found) && KRVSameName(nameAt(position), name)) found = position;
    }
    return found;
  }

 private:
  static uint32_t Hash(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (char c : name) {
      const char up = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      hash ^= static_cast<uint8_t>(up);
      hash *= 16777619u;
    }
    return hash;
  }

  std::vector<int32_t> FSlots;  // -1 where no position is
  int32_t FCount = 0;
};
