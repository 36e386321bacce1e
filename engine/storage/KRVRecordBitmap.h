// A cursor's record bitmap: which records of its table pass the cursor's
// restrictions (filter, range, key field count). Built once by a search over
// the whole table, it answers next, prior, how many and which record number
// without reading records again, as long as the record manager's change
// count has not moved from the bitmap's stamp.
//
// Bits are numbered either by the table's row numbers (the cursor follows
// physical order) or by key-position numbers of the cursor's index (the
// number of an entry's key path), so that the order of set bits is the
// cursor's order and the ordinal of a set bit is a record number (1-based).
//
// Row and key-position numbers are 64-bit; the bits themselves are held in
// a bit array of at most 2^31 - 1 bits. A number the array cannot hold
// raises 10433 instead of wrapping onto another record's bit.
//
// The bitmap's size is kept apart from its bits: the array holds only the
// stretch from near the lowest set bit to the highest one, every other
// number below the size reading as clear. Sizing the bitmap over a large
// table, or a search that passes a few records at its end, neither
// allocates nor clears bits for the rows that never pass.
//
// No lock of its own: a bitmap belongs to one cursor and is used under the
// table lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/storage/KRVTableData.h"

class TKRVTableData;
class TKRVKeyPath;

class TKRVRecordBitmap final : public TKRVRecordBitmapBase {
 public:
  // 10425 "Nil pointer occured" without table data. Empty, not built, rows,
  // stamp -1.
  explicit TKRVRecordBitmap(TKRVTableData* tableData);
  TKRVRecordBitmap(const TKRVRecordBitmap&) = delete;
  TKRVRecordBitmap& operator=(const TKRVRecordBitmap&) = delete;

  // New bits clear. 10433 for a size beyond what the bit array holds.
  void SetSize(int64_t bitCount);
  int64_t GetSize() const { return FSize; }
  // The record manager's change count differs from the stamp.
  bool IsOutdated() const;
  // Records that pass (set bits).
  int64_t GetCount() const { return FBits.SetBitCount(); }
  // Not built, no bits.
  void Reset() override;
  void SetAll();

  // By row number; on a bitmap numbered by key positions both only Reset
  // (a record id cannot be placed without its key path). The array grows to
  // hold the row.
  void Include(const TKRVRecordID& recordId);
  void Exclude(const TKRVRecordID& recordId);
  // Include of the `count` records whose row numbers are given (as the
  // table data's RecordIDToRowNumber answers them), the array grown once to
  // hold them all: a search passing a few records scattered over a large
  // table would otherwise grow it, and move its bits, record after record.
  // A number the array cannot hold raises 10433 before any bit is set.
  void IncludeRows(const int64_t* rowNumbers, size_t count);
  // By the path's key-position number in index `indexId`, growing likewise.
  void IncludeByPath(int32_t indexId, const TKRVKeyPath& path);
  void ExcludeByPath(int32_t indexId, const TKRVKeyPath& path);
  // False when the number lies beyond the array.
  bool IsIncludedByPath(int32_t indexId, const TKRVKeyPath& path) const;
  // The 1-based record number of the record (of the passing record before
  // it when its own bit is clear; 0 when there is none); -1 when its number
  // lies beyond the array.
  int64_t RecordIDToRecNo(const TKRVRecordID& recordId) const;
  int64_t PathToRecNo(int32_t indexId, const TKRVKeyPath& path) const;
  // The record / key path of record number recNo; 10428 when there are
  // fewer passing records.
  void RecNoToRecordID(TKRVRecordID& recordId, int64_t recNo) const;
  void RecNoToPath(int32_t indexId, TKRVKeyPath& path, int64_t recNo) const;
  // The next set bit after (or before) the current record's, or from the
  // first (last) bit when fromStart.
  bool FindNext(bool fromStart, bool forward, TKRVRecordID& recordId, const TKRVRecordID& currentRecordId) const;
  bool FindNextByPath(bool fromStart, bool forward, int32_t indexId, TKRVKeyPath& path,
                      const TKRVKeyPath* currentPath) const;
  // Appends the record of every set bit to `ids`, first to last: what
  // FindNext walks forward from the start, without turning each record found
  // back into its number. A bitmap numbered by row numbers only.
  void AppendRecordIDs(std::vector<TKRVRecordID>& ids) const;

  // A bit's state by number (false beyond the array).
  bool IsIncluded(int64_t bitNo) const;
  // The table data's RecordIDToRowNumber and RowNumberToRecordID, worked
  // out in place where the table numbers its rows by pages
  // (RowNumbersPerPage, asked once while the bitmap lives): a search and a
  // walk turn every record they pass into its row or back.
  inline int64_t RowNumberOf(const TKRVRecordID& recordId) const;
  void RecordIDOfRow(TKRVRecordID& recordId, int64_t rowNumber) const;

  TKRVTableData* TableData;  // not owned
  bool Built = false;
  bool KeyPositions = false;  // numbered by key positions, not row numbers
  int32_t Stamp = -1;         // change count when last reset for building
  int32_t IndexID = -1;       // the index whose key positions number the bits

 private:
  void SetNumber(int64_t number, bool value);
  // Grows the array to hold numbers low..high (valid, low <= high).
  void Reach(int64_t low, int64_t high);
  int64_t NumberToRecNo(int64_t number) const;
  int64_t NthSetBit(int64_t recNo) const;
  bool FindFrom(bool fromStart, bool forward, int64_t from, int64_t& found) const;
  // The first set bit after number `from` among the array's bits of the
  // 64 from there; false when none of them is set (or `from` + 1 lies
  // outside the array).
  bool NextInWord(int64_t from, int64_t& found) const;

  // One past the last bit of the array.
  int64_t ArrayEnd() const { return FBase + FBits.BitCount(); }

  // Bit i of FBits is number FBase + i; FBase is 0 while the array is
  // empty, else a multiple of 8. ArrayEnd() <= FSize.
  int64_t FBase = 0;
  int64_t FSize = 0;
  // RowNumbersPerPage of the table data, -1 until asked; Reset forgets it.
  inline int64_t PerPage() const;
  mutable int64_t FPerPage = -1;
  // The record FindNext gave last and its number (-1: none): the move after
  // it starts from that number without working it out of the record id
  // again. The table numbers a record id the same way for as long as the
  // bitmap lives; Reset forgets them all the same.
  mutable int64_t FLastNumber = -1;
  mutable TKRVRecordID FLastRecordID;
  TKRVBitsArray FBits;
};

// Whether a cursor's move over a complete and current bitmap of rows asks
// the bitmap directly (true, the default) instead of going through the
// planned search, which answers it from the bitmap all the same. The flag
// is for comparing the two.
extern bool gKRVMoveByRowBitmap;
// Whether a cursor on a record of its range, with no filter or key fields,
// steps along its index and stops at the range's end (true, the default)
// instead of searching the range anew from the record. Both find the same
// record; the flag is for comparing the two.
extern bool gKRVStepWithinRange;
// Whether a forward move first looks for its bit among the 64 that follow
// the current one, read as one word (true, the default), before the bit
// array's own search. Both find the same bit; the flag is for comparing the
// two.
extern bool gKRVBitmapWordWalk;
// Whether the bitmap works out row numbers and record ids itself where the
// table numbers its rows by pages (true, the default) instead of asking
// the table data for each one. Both give the same numbers; the flag is for
// comparing the two.
extern bool gKRVRowsWorkedOutInPlace;

inline int64_t TKRVRecordBitmap::PerPage() const {
  if (FPerPage < 0) {
    const int64_t perPage = gKRVRowsWorkedOutInPlace ? TableData->RowNumbersPerPage() : 0;
    FPerPage = perPage > 0 ? perPage : 0;
  }
  return FPerPage;
}

inline int64_t TKRVRecordBitmap::RowNumberOf(const TKRVRecordID& recordId) const {
  const int64_t perPage = PerPage();
  return perPage > 0 ? int64_t{recordId.PageNo} * perPage + recordId.SlotNo : TableData->RecordIDToRowNumber(recordId);
}
