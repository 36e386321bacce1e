// Positions of a list's names, hashed under a case fold, so a wide list
// answers a name without walking it. The index does not see the names
// change: the list that keeps one adds a position it appends, takes out the
// position of a name about to change, and rebuilds (or clears) the index
// whenever positions move. `nameAt(position)` answers the name now at a
// position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/KRVCodePage.h"

// The folds: ASCII letters only (the dataset's names), or the 1252
// upper-case mapping (the engine's definitions). One is made per name or
// comparison, so the mapping is looked up once, not once a character.
struct TKRVAsciiNameFold {
  char Up(char c) const { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
};
struct TKRVAnsiNameFold {
  const char* Upper = KRVAnsiUpperTable();
  char Up(char c) const { return Upper[static_cast<uint8_t>(c)]; }
};

template <class Fold>
class TKRVNameIndexOf {
 public:
  // Lists up to this length are cheaper to walk than to index.
  static constexpr int32_t kFrom = 8;

  // Equal after both are folded, without copying either.
  static bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const Fold fold;
    for (size_t i = 0; i < a.size(); ++i)
      if (fold.Up(a[i]) != fold.Up(b[i])) return false;
    return true;
  }

  bool Built() const { return !FSlots.empty(); }
  void Clear() {
    FSlots.clear();
    FUsed = 0;
  }

  template <class NameAt>
  void Rebuild(int32_t count, const NameAt& nameAt) {
    FSlots.assign(SlotsFor(count), kFree);
    FUsed = 0;
    for (int32_t i = 0; i < count; ++i) Add(i, count, nameAt);
  }

  // An empty index with room for `count` names, made before a list of
  // `count` names is filled name by name, so that no addition rebuilds it.
  void Reserve(int32_t count) {
    FSlots.assign(SlotsFor(count), kFree);
    FUsed = 0;
  }

  // Indexes `position`, which the list of `count` names holds already.
  template <class NameAt>
  void Add(int32_t position, int32_t count, const NameAt& nameAt) {
    if ((static_cast<size_t>(FUsed) + 1) * 2 > FSlots.size()) {
      Rebuild(count, nameAt);  // indexes `position` too
      return;
    }
    const size_t mask = FSlots.size() - 1;
    size_t slot = Hash(nameAt(position)) & mask;
    while (FSlots[slot] >= 0) slot = (slot + 1) & mask;
    if (FSlots[slot] == kFree) ++FUsed;
    FSlots[slot] = position;
  }

  // The first position holding `name`, or -1. Every slot of the chain up to
  // a free one is looked at: the first position wins when two share a name.
  template <class NameAt>
  int32_t Find(std::string_view name, const NameAt& nameAt) const {
    const size_t mask = FSlots.size() - 1;
    int32_t found = -1;
    for (size_t slot = Hash(name) & mask; FSlots[slot] != kFree; slot = (slot + 1) & mask) {
      const int32_t position = FSlots[slot];
      if (position >= 0 && (found < 0 || position < found) && Same(nameAt(position), name)) found = position;
    }
    return found;
  }

  // Takes out the position filed under `name` that `isIt(position)` accepts;
  // answers it, or -1 when there is none.
  template <class IsIt>
  int32_t Remove(std::string_view name, const IsIt& isIt) {
    const size_t mask = FSlots.size() - 1;
    for (size_t slot = Hash(name) & mask; FSlots[slot] != kFree; slot = (slot + 1) & mask) {
      const int32_t position = FSlots[slot];
      if (position >= 0 && isIt(position)) {
        FSlots[slot] = kGone;
        return position;
      }
    }
    return -1;
  }

 private:
  static size_t SlotsFor(int32_t count) {
    size_t size = 16;
    while (size < static_cast<size_t>(count) * 4) size *= 2;
    return size;
  }

  static constexpr int32_t kFree = -1;
  static constexpr int32_t kGone = -2;

  // FNV-1a over the folded bytes, so names that differ only in case meet in
  // one chain.
  static uint32_t Hash(std::string_view name) {
    const Fold fold;
    uint32_t hash = 2166136261u;
    for (char c : name) {
      hash ^= static_cast<uint8_t>(fold.Up(c));
      hash *= 16777619u;
    }
    return hash;
  }

  std::vector<int32_t> FSlots;  // positions; kFree or kGone where none is
  int32_t FUsed = 0;            // slots not free (positions and gone ones)
};

// The dataset's names (fields, field definitions): ASCII case ignored, as
// KRVSameName compares them.
using TKRVNameIndex = TKRVNameIndexOf<TKRVAsciiNameFold>;
