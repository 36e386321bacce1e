// Keys of the engine's B-trees; the key path (a position in a tree) is in
// engine/foundation/KRVKeyPath.h.
//
// Every tree works on keys of one fixed size. A record index keys a record
// by its index columns, each laid out as
//   1 byte   NULL marker (1 = NULL, 0 = a value follows)
//   n bytes  the field's value as held in the memory record
//   tail     stored keys only: 2 zero bytes after a column cut to a prefix
// in index-column order, with no gaps. A full key holds every column whole
// (n = the field's memory data size); a stored key, the form kept in the
// tree's pages, holds a string or byte column longer than its IndexedSize as
// its first IndexedSize bytes plus the two tail bytes. The value bytes of a
// NULL column are left as the buffer had them (zero in fresh buffers) and
// are never compared.
//
// A page-number tree keys a bare int32 page number (no marker).
//
// The order of an index is the order CompareValues gives the full values,
// column by column (a descending column reversed, NULL first), then the
// record id: ORDER BY and range searches through an index agree with a full
// scan. One exception: a TIMESTAMP column of an index a database file keeps
// (TKRVTableData::KeepsStoredTimeStampOrder, not a temporary index) orders
// its keys as files always have (KRVCompareStoredTimeStamps), which differs
// from the moments within each day before 1899-12-30; the SQL engine takes
// no order and no exact range from such a column (TKRVIndexDefs::FindIndex,
// the scan conditions). Stored keys carry only a prefix of a cut column, so a comparison of
// stored keys either decides as the full values would or, for keys whose
// prefixes agree in their letters, reads the full values (with `fetchFull`
// and a record id) or answers 0 for that whole run. Partial lengths compare
// only the first n characters of a text column; the entries that match so
// lie inside the run of entries that agree with the key in the letters of
// those characters, though not next to each other. No lock of its own: a
// key builder belongs to one index object, used under the database lock.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVKeyPath.h"

class TKRVIndexDef;
class TKRVTableData;

// Where one index column sits in the two key layouts and in the record.
struct TKRVKeyColumn {
  int32_t StoredOffset = 0;  // of the column inside a stored key
  int32_t FullOffset = 0;    // inside a full key
  int32_t RecordOffset = 0;  // memory offset of the field in a record buffer
  int32_t FieldNo = 0;       // the field's position: its bit in the null bitmap
  int32_t StoredSize = 0;    // marker + value (+ tail) in a stored key
  int32_t FullSize = 0;      // marker + value in a full key
  int32_t TailSize = 0;      // 0, or 2 when the stored column is a prefix
  uint8_t DataType = 0;      // base type of the field
  uint8_t Descending = 0;
  uint8_t CaseInsensitive = 0;
  // A TIMESTAMP column of an index a database file keeps: its keys in the
  // stored order (KRVCompareStoredTimeStamps), not by moment.
  uint8_t StoredTimeStampOrder = 0;
};

// The size of a stored prefix's zero tail.
inline constexpr int32_t kKRVKeyTailSize = 2;

class TKRVBTreeKeyRef;

// A comparison of two stored keys that reads the keys alone (no record, no
// session, no record id): -1, 0 or 1, or kKRVKeyCompareUndecided for a pair
// the stored keys alone cannot settle (text cut in the key), which the
// caller then hands to CompareKeys.
using TKRVDirectKeyCompare = int (*)(const TKRVBTreeKeyRef& keyRef, const uint8_t* keyA, const uint8_t* keyB);
inline constexpr int kKRVKeyCompareUndecided = 2;

// The steps of a binary search over a page's entries that one direct
// comparison settles, with that comparison built into the loop: from the
// range lo..hi of entries (`entrySize` bytes apart from `entries`) it halves
// as a search calling the comparison entry by entry does, on the same middle
// entries in the same order, while the comparison answers -1 or 1. It stops
// at the first middle entry it answers 0 or undecided for: that entry comes
// back, its answer in `c`, lo and hi as they stood then. -1 when the range
// ran empty (lo is then the insertion point).
using TKRVDirectKeySearch = int32_t (*)(const TKRVBTreeKeyRef& keyRef, const uint8_t* key, const uint8_t* entries,
                                        int64_t entrySize, int32_t& lo, int32_t& hi, int& c);
// Whether searches run the steps the keys' direct comparison has built in
// (true) or call the comparison per entry (false, for comparison).
extern bool gKRVDirectKeySearch;

// One search for the place of a key with a record id (an insert's or a
// removal's), worked on by TKRVDirectKeyPlace: the key, the record id to
// order equal keys by (nullptr: none), the entries as for the steps, where
// the value lies in an entry (`ValueAt`, `ValueSize` bytes), the range lo..hi
// still open and the answer at the entry the search stopped at.
struct TKRVKeyPlaceSearch {
  const uint8_t* Key;
  const uint8_t* RecordId;
  const uint8_t* Entries;
  int64_t EntrySize;
  int32_t ValueAt;
  int32_t ValueSize;
  int32_t Lo;
  int32_t Hi;
  int C;
};
// The search steps (TKRVDirectKeySearch) with the record id's tie-break
// built in: an entry whose key the comparison answers 0 for is, with a
// record id given, compared by the value beside it (CompareEntryValues),
// and the halving goes on while that differs. Stops at the entry found
// (C 0), at an entry the comparison leaves undecided (C undecided, the
// record id not compared yet), or when the range ran empty (-1; Lo is then
// the insertion point). Same middle entries in the same order as the steps.
using TKRVDirectKeyPlace = int32_t (*)(const TKRVBTreeKeyRef& keyRef, TKRVKeyPlaceSearch& search);

// What a tree needs to know about its keys: their sizes, the size of the
// value a leaf entry keeps with a key, and their order.
class TKRVBTreeKeyRef {
 public:
  TKRVBTreeKeyRef() = default;
  TKRVBTreeKeyRef(const TKRVBTreeKeyRef&) = delete;
  TKRVBTreeKeyRef& operator=(const TKRVBTreeKeyRef&) = delete;
  virtual ~TKRVBTreeKeyRef() = default;

  // Resizes Columns (new ones zero). ColumnCount is not touched.
  virtual void SetColumnCount(int32_t count);
  int32_t GetColumnCount() const { return static_cast<int32_t>(Columns.size()); }

  // -1, 0 or 1 on two stored keys. `recordIdA` nullptr means keyA was built
  // from the record buffer last given to BuildStoredKey; `recordIdB` is the
  // record id kept with keyB in a leaf (nullptr for a node key). With
  // `fetchFull` and `recordIdB`, the answer is exact: the full values are
  // read under `sessionId` where the stored ones cannot tell. Otherwise 0
  // may also stand for "in one run the stored keys cannot order".
  virtual int CompareKeys(const uint8_t* keyA, const uint8_t* keyB, bool fetchFull, int32_t sessionId,
                          const TKRVRecordID* recordIdA, const TKRVRecordID* recordIdB) = 0;
  // -1, 0 or 1 on two full keys.
  virtual int CompareFullKeys(const uint8_t* keyA, const uint8_t* keyB) = 0;

  // A comparison chosen once for a whole search: for the current columns it
  // answers as CompareKeys does for every pair of stored keys and every
  // `fetchFull`, session and record ids, or answers undecided. nullptr when
  // there is none (a wide-text column, or a text column compared partially,
  // whose order may need the full values).
  virtual TKRVDirectKeyCompare DirectCompare() const { return nullptr; }
  // DirectCompare() as every search reads it: the one kept for the current
  // column count where the key builder keeps one, else worked out anew.
  TKRVDirectKeyCompare SearchCompare() const {
    return FKeptCompareFor == ColumnCount ? FKeptCompare : DirectCompare();
  }
  // The search steps built on SearchCompare(); nullptr where there are none.
  TKRVDirectKeySearch SearchSteps() const {
    return FKeptCompareFor == ColumnCount ? FKeptSearch : StepsOf(DirectCompare());
  }
  // The search steps built on `compare`, one of the direct comparisons of
  // the key builders; nullptr for nullptr or a comparison they do not build
  // (a search then calls the comparison per entry).
  static TKRVDirectKeySearch StepsOf(TKRVDirectKeyCompare compare);
  // The place search built on SearchCompare() and on `compare`, as the
  // steps are; nullptr where there are none.
  TKRVDirectKeyPlace SearchPlace() const {
    return FKeptCompareFor == ColumnCount ? FKeptPlace : PlaceOf(DirectCompare());
  }
  static TKRVDirectKeyPlace PlaceOf(TKRVDirectKeyCompare compare);

  // Whether CompareKeys without `fetchFull` decides every pair of keys that
  // differ (it answers 0 for a run of keys it cannot tell apart when a
  // column is cut or compared partially).
  virtual bool NodeOrderExact() const { return true; }
  // Whether the comparison of a search key with the entries follows the
  // entries' order (it does not for partial lengths: the entries that match
  // then lie scattered inside the run that CompareKeys without `fetchFull`
  // answers 0 for).
  virtual bool SearchOrderFollowsEntries() const { return true; }

  // Zero-filled engine buffers of StoredKeySize / FullKeySize bytes, owned by
  // the caller and returned with FreeKey (which sets the pointer to nullptr).
  uint8_t* AllocStoredKey() const;
  uint8_t* AllocFullKey() const;
  static void FreeKey(uint8_t*& key);

  int32_t StoredKeySize = 0;
  int32_t FullKeySize = 0;
  uint16_t ValueSize = 0;   // bytes of the value after a key in a leaf entry
  int32_t ColumnCount = 0;  // leading columns that comparisons use
  std::vector<TKRVKeyColumn> Columns;

 protected:
  // The comparison SearchCompare answers while ColumnCount is
  // FKeptCompareFor (-1: none kept). Only a key builder that sees every
  // change of what DirectCompare reads keeps one.
  mutable int32_t FKeptCompareFor = -1;
  mutable TKRVDirectKeyCompare FKeptCompare = nullptr;
  mutable TKRVDirectKeySearch FKeptSearch = nullptr;  // StepsOf(FKeptCompare)
  mutable TKRVDirectKeyPlace FKeptPlace = nullptr;    // PlaceOf(FKeptCompare)
};

// Keys of a record index, built from memory records of one table.
class TKRVRecordKeyRef : public TKRVBTreeKeyRef {
 public:
  // No columns, all sizes 0, no table, no record buffer.
  TKRVRecordKeyRef() = default;

  // Also resizes PartialLengths, every entry -1.
  void SetColumnCount(int32_t count) override;

  // Lays the keys out for `indexDef` over the fields of `tableData` (not
  // owned; it must outlive this object). 20044 "Pointer is nil" without a
  // field manager; 20043 "Cannot find index field '%s'" for a column naming
  // no field (names compared upper-cased); 20295 for a BLOB column. A string
  // or byte column (base types 1-4, 23, 24) whose memory size exceeds a
  // non-negative IndexedSize is stored as a prefix; other types are always
  // stored whole. A TIMESTAMP column of a kept index of a table that keeps
  // the stored order is marked StoredTimeStampOrder.
  void Init(const TKRVIndexDef& indexDef, TKRVTableData* tableData);

  // Fill a zero-filled key buffer from a memory record (every column, not
  // only ColumnCount). BuildStoredKey remembers `record` as the current
  // record for CompareKeys; the record must stay valid while it is used.
  void BuildStoredKey(const uint8_t* record, uint8_t* key);
  void BuildFullKey(const uint8_t* record, uint8_t* key) const;
  // Whether the first `columnCount` key columns of two memory records hold
  // the same bytes (null flags and value areas): such keys compare equal
  // whatever the columns' order rules. False says nothing.
  bool SameKeyBytes(const uint8_t* recordA, const uint8_t* recordB, int32_t columnCount) const;
  // Reads the record through the table's record manager and builds its full
  // key; 20170 "Cannot retrieve record for index" when there is none.
  void BuildFullKeyFromRecordId(const TKRVRecordID& recordId, uint8_t* fullKey, int32_t sessionId);

  // With `partial`, every non-NULL string column (base types 1-4) of the
  // record compares only as many characters as the record's value has;
  // every other column (and all of them without `partial`) compares whole.
  void SetPartialLengths(const uint8_t* record, bool partial);
  // Puts back lengths taken from PartialLengths earlier. After Init,
  // PartialLengths changes only through these and SetColumnCount.
  void RestorePartialLengths(const std::vector<int32_t>& lengths);
  void RestorePartialLengths(const int32_t* lengths, size_t count);

  int CompareKeys(const uint8_t* keyA, const uint8_t* keyB, bool fetchFull, int32_t sessionId,
                  const TKRVRecordID* recordIdA, const TKRVRecordID* recordIdB) override;
  int CompareFullKeys(const uint8_t* keyA, const uint8_t* keyB) override;
  // One for keys whose compared columns are all numbers, dates, times or
  // logicals, or byte text compared whole (one ascending or descending
  // INTEGER, DATE or TIME column has its own, as has one ascending byte-text
  // column).
  TKRVDirectKeyCompare DirectCompare() const override;
  bool NodeOrderExact() const override;
  bool SearchOrderFollowsEntries() const override;

  const uint8_t* RecordBuffer = nullptr;  // not owned
  TKRVTableData* TableData = nullptr;     // not owned
  std::vector<int32_t> PartialLengths;    // per column: -1 whole, n characters

 private:
  // CompareFullKeys on the full keys of A (its record id, or the current
  // record) and of the record `recordIdB`.
  int CompareFetchedKeys(int32_t sessionId, const TKRVRecordID* recordIdA, const TKRVRecordID& recordIdB);
  // Keeps DirectCompare's answers from Init on while every column compares
  // whole: until then the columns may be changed in place.
  void PartialLengthsChanged();
  TKRVDirectKeyCompare WorkOutDirectCompare() const;
  bool FKeepsCompare = false;
  bool FAllWhole = true;
};

// Keys of a page-number tree: a bare int32 page number, compared signed; the
// leaf value is a uint16.
class TKRVPageKeyRef : public TKRVBTreeKeyRef {
 public:
  TKRVPageKeyRef();

  int CompareKeys(const uint8_t* keyA, const uint8_t* keyB, bool fetchFull, int32_t sessionId,
                  const TKRVRecordID* recordIdA, const TKRVRecordID* recordIdB) override;
  int CompareFullKeys(const uint8_t* keyA, const uint8_t* keyB) override;
  TKRVDirectKeyCompare DirectCompare() const override;
};

// The order of two leaf values of `size` bytes: a 6-byte value is a record
// id (int32 page signed, then uint16 slot); any other size compares its
// bytes unsigned. -1, 0 or 1.
int CompareEntryValues(const uint8_t* a, const uint8_t* b, int32_t size);
