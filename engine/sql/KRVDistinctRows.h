// The rows a DISTINCT result has taken so far, kept in memory to tell
// whether a new row repeats one of them: what a unique index over the
// DISTINCT columns answers, without the index's pages and searches.
//
// Two rows are the same row when every DISTINCT column compares equal as a
// key of such an index compares it (CompareValuesInt over the column's whole
// value area, case-sensitive, two NULLs equal, NULL unequal to any value).
// Each row is found by a hash that equal rows share: the null flags, the
// bytes of integer, date and time columns, logical values as true or
// false, floating values with -0 as 0 and every NaN alike, and text as the
// characters the collation reads (case-sensitive text compares equal only
// when those characters are the same). Rows with the same hash are compared
// column by column.
//
// Only columns of the types above are served (Serves): no BLOB, EXTENDED
// or VARBYTES.
//
// The rows are kept either as copies of their DISTINCT columns, or, where
// the caller stores every new row anyway (the result itself), as their
// hash and number alone, read back through the caller when a new row's
// hash meets one of theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVTypes.h"

class TKRVFieldDefs;

class TKRVDistinctRows {
 public:
  struct TColumn {
    int32_t FieldNo = 0;  // its null flag in the record's bitmap
    int32_t Offset = 0;   // of its value area in the record
    int32_t Size = 0;     // of its value area
    TKRVBaseFieldType Type = bftUnknown;
  };

  // Whether a column of the type can be kept here.
  static bool Serves(TKRVBaseFieldType type);
  // The columns of `fieldNos` in records laid out by `defs`; false (and
  // `columns` cleared) when one is missing or of a type not served.
  static bool ColumnsOf(const TKRVFieldDefs& defs, const std::vector<int32_t>& fieldNos,
                        std::vector<TColumn>& columns);

  // Reads the n-th row Add kept (from 0, in the order Add kept them) into a
  // record laid out as the added ones and answers where it lies (valid
  // until the next call).
  using TKeptRowReader = std::function<const uint8_t*(size_t n)>;

  // Each kept row's DISTINCT columns are copied and kept here.
  explicit TKRVDistinctRows(std::vector<TColumn> columns);
  // The caller stores every row Add keeps, in order, where `reader` reads
  // it back: nothing of a kept row is copied here, only its hash and its
  // number, and a new row whose hash meets a kept one's reads that one
  // back to compare (a repeat, or a rare collision).
  TKRVDistinctRows(std::vector<TColumn> columns, TKeptRowReader reader);
  TKRVDistinctRows(const TKRVDistinctRows&) = delete;
  TKRVDistinctRows& operator=(const TKRVDistinctRows&) = delete;

  // True when the record's row is new (it is then kept), false when it
  // repeats a row kept before.
  bool Add(const uint8_t* record);
  size_t Count() const { return FCount; }

 private:
  struct TSlot {
    uint64_t Hash = 0;
    // The kept copy's address, or with a reader the kept row's number + 1;
    // 0: free.
    uintptr_t Kept = 0;
  };
  uint64_t HashOf(const uint8_t* record) const;
  bool Same(const uint8_t* kept, const uint8_t* record) const;
  // Whether two records laid out as the added ones hold the same row.
  bool SameRecords(const uint8_t* kept, const uint8_t* record) const;
  bool SameAsKept(uintptr_t kept, const uint8_t* record) const;
  const uint8_t* Keep(const uint8_t* record);
  void Grow();

  std::vector<TColumn> FColumns;
  TKeptRowReader FReader;
  // The bytes a kept copy takes: the null flags, then each present
  // column's value area (byte text up to and with its terminator).
  size_t FNullBytes = 0;
  std::vector<TSlot, TKRVLargePagesAllocator<TSlot>> FSlots;
  size_t FCount = 0;
  // Kept copies lie in blocks that never move: 64 KB ones, then, once
  // many rows are kept, blocks of large pages.
  struct TBlockFree {
    size_t Bytes = 0;
    void operator()(uint8_t* p) const { TKRVLargePagesAllocator<uint8_t>().deallocate(p, Bytes); }
  };
  std::vector<std::unique_ptr<uint8_t, TBlockFree>> FBlocks;
  size_t FBlockUsed = 0;
  size_t FBlockSize = 0;
};
