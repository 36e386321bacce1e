// The position of one entry in a B-tree, kept by the tree walks of the
// storage engine and remembered per cursor (TKRVIndexPositionCache). It is
// plain data, so it lives beneath the storage engine. No lock of its own.
#pragma once

#include <array>
#include <cstdint>

// The position of one entry in a tree: the page and entry number on every
// level from the root (level 0) down. Push writes at CurrentLevel; LevelUp
// and LevelDown move CurrentLevel without changing LevelCount.
class TKRVKeyPath {
 public:
  static constexpr int32_t kMaxLevels = 32;

  // Only the items below LevelCount hold values; a path starts with none
  // (a walk records every level it passes before anything reads it).
  struct TItem {
    int32_t PageNo;
    int32_t EntryNo;     // from 0
    int32_t EntryCount;  // entries on the page when recorded
  };

  TKRVKeyPath() = default;
  TKRVKeyPath(const TKRVKeyPath&) = delete;
  TKRVKeyPath& operator=(const TKRVKeyPath&) = delete;
  virtual ~TKRVKeyPath() = default;

  void Clear() { LevelCount = CurrentLevel = 0; }
  // Copies `source` (itself: nothing changes).
  void Assign(const TKRVKeyPath& source);
  // Writes Items[CurrentLevel] and moves both counts on. A path holds at
  // most 32 levels: a push at level 32 (or below 0) raises 20051 "Invalid
  // index key path" and changes nothing.
  void Push(int32_t pageNo, int32_t entryNo, int32_t entryCount);
  // Both counts back by one; 20051 on an empty path.
  void Pop();
  void LevelUp() { --CurrentLevel; }
  void LevelDown() { ++CurrentLevel; }
  // Items[CurrentLevel].PageNo; 20051 when CurrentLevel is outside 0..31.
  int32_t CurrentPageNo() const;
  bool ContainsPage(int32_t pageNo) const;

  // -1, 0 or 1 by entry numbers, level by level from the root. 20051 when
  // the depths differ, 20052 when the pages of a level differ.
  static int Compare(const TKRVKeyPath& a, const TKRVKeyPath& b);
  // The estimated fraction of leaf entries before the position, from the
  // recorded entry counts; 0 when a level has no recorded count.
  double GetRelativePosition() const;
  // The position as a number in base EntriesPerPage + 1 with one digit
  // EntryNo + 1 per level, root first: at least 1 for any path of one level
  // or more. 20051 when entriesPerPage < 1 or the number does not fit in 64
  // bits.
  int64_t ToNumber(int32_t entriesPerPage) const;
  // The inverse: levels with PageNo -1, EntryCount 0, CurrentLevel 0. A
  // number below 1 gives an empty path; 20051 when entriesPerPage < 1 or the
  // number has more digits than a path has levels.
  void FromNumber(int64_t number, int32_t entriesPerPage);

  std::array<TItem, kMaxLevels> Items;
  int32_t LevelCount = 0;
  int32_t CurrentLevel = 0;
};
