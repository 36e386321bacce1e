// TKRVAOJoin: CROSS, INNER, LEFT, RIGHT and FULL joins of two inputs, with
// join columns from USING, NATURAL or the equality pairs of ON, and the rest
// of ON as a condition each output pair must meet (outer joins).
//
// Both inputs are materialised in join-column order (ascending; NULL below
// every value), so joins on join columns run as a merge: the inner input is
// rewound through a bookmark to the start of the current key group for each
// further outer row of that key, and otherwise only moves forward. NULL keys
// never match. Joins without join columns are nested loops.
//
// Index lookups: an INNER, LEFT or RIGHT join whose inner input is a stored
// table with a stored index that starts with the join columns (same base
// types on both sides; a string column of the index compares case as the
// join does) may read neither input in order: the outer input is read as it
// comes, and for each outer row the inner table seeks that key through the
// index. It does so when the outer input has at most half as many rows as
// the inner table (a seek costs a few row reads, a merge reads the whole
// inner input), or at most a fifth where hashed inner rows (below) serve
// (a seek costs about five inner rows hashed); otherwise the inner rows are
// hashed, or both inputs are ordered and merged as above. The
// output then follows the outer input's order instead of the key order;
// gKRVUseStoredIndexes (KRVAO.h) turns lookups off.
//
// Hashed inner rows: an INNER, LEFT or RIGHT join on one pair of integer
// columns whose inner input fits in memory (kHashJoinBytes of row copies)
// and is not served by lookups reads neither input in order either: the
// inner input is read once, each row with a key kept as a copy of its data
// set's record under that key (rows with a NULL key never match and are not
// kept), and each outer row, read as it comes, takes the copies of its key
// one after another into the inner data set's current record, from where
// every column, the ON condition and the result read them. An INNER join
// keeps the input with fewer rows. The output follows the outer input's
// order, the rows of one outer row in the inner input's order.
// gKRVUseHashJoins turns this off (both inputs are then merged).
//
// Rows SQL requires, also with an extra ON condition and duplicate keys:
// every pair of the key group is tested, a preserved row without a passing
// partner comes out once with the other side NULL, and a FULL join reports
// the right rows of a group that met no left row (tracked per group; without
// join columns the whole right input is one group).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/KRVMemory.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVExpression.h"
#include "platform/dataset/KRVDataSet.h"

// True (the default): joins may hash their inner rows (see above). Tests
// clear it to compare with the merge.
extern bool gKRVUseHashJoins;
// gKRVReadHashedFieldsOnly: the hash build's walk over a wide inner table
// reads only the fields its copies keep (tests turn it off to compare).
extern bool gKRVReadHashedFieldsOnly;

// True (the default): an index lookup steps through a key group by moving
// the inner table's cursor straight into its data set's current record
// (StepLookupInner). Tests clear it to compare with the data set's steps.
extern bool gKRVLookupStepsCursor;
// True (the default): while the join fills its result under a WHERE that
// reads only the inner table's columns, an index lookup's steps pass by
// the rows of the key group that WHERE refuses without stopping on each
// (StepLookupInner). Tests clear it to compare with every row stopped on.
extern bool gKRVLookupSkipsRefusedRows;

enum : uint8_t { kKRVJoinCross = 0, kKRVJoinInner = 1, kKRVJoinLeft = 2, kKRVJoinRight = 3, kKRVJoinFull = 4 };

// A hash join's key groups: the first and last copy of each key, by
// open addressing over a power of two slots, at least twice the keys,
// probed one slot after the other.
class TKRVJoinKeyGroups {
 public:
  struct TSlot {
    int64_t Key;
    int32_t First;  // -1: a free slot
    int32_t Last;
  };
  // Room for `keys` keys without growing.
  void Reserve(size_t keys);
  // The slot of `key`, made with First -1 when it has none (the caller
  // sets First before the next Place).
  TSlot& Place(int64_t key);
  // The first copy of `key`; -1 when it has none.
  int32_t FirstOf(int64_t key) const;
  size_t Count() const { return FCount; }
  size_t SlotCount() const { return FSlots.size(); }
  void Clear() {
    TSlots().swap(FSlots);
    FCount = 0;
  }

 private:
  // The key's low bits with its high bits folded in: keys that follow
  // one another (a table's counter) take slots that follow one another, so
  // filling and probing in key order walk the table instead of jumping
  // about it; keys that differ only in high bits still spread.
  size_t SlotOf(int64_t key) const {
    uint64_t h = static_cast<uint64_t>(key);
    h ^= h >> 32;
    h ^= h >> 16;
    return static_cast<size_t>(h) & (FSlots.size() - 1);
  }
  // In large pages when large: filled at once, a fault per 2 MB.
  using TSlots = std::vector<TSlot, TKRVLargePagesAllocator<TSlot>>;
  TSlots FSlots;
  size_t FCount = 0;
};

class TKRVAOJoin : public TKRVAO {
 public:
  // `rightFields` and `leftFields` (either may be nullptr) name the join
  // columns pairwise; `natural` pairs every same-named column instead. A
  // plain JOIN without ON and without columns is a CROSS join. Takes
  // `onCondition` (what ON leaves beyond the column pairs; outer joins).
  // 10330 lists of different length, 10331 / 10332 a join column that is
  // missing or ambiguous, 10334 both columns of a pair from one input.
  TKRVAOJoin(std::unique_ptr<TKRVAO> left, std::unique_ptr<TKRVSQLExpression> onCondition,
             const TKRVFields* rightFields, const TKRVFields* leftFields, bool natural, uint8_t joinKind,
             std::unique_ptr<TKRVAO> right);
  ~TKRVAOJoin() override;

  void First() override;
  void Next() override;
  bool Eof() override { return FJoinEof; }
  // 0 but for CROSS (the product of the inputs' counts).
  int64_t GetRecordCount() override;
  // Binds the ON condition to the join, then opens as every operator does.
  void Open(bool isTopLevel, TKRVAO* outerAO, TKRVCursor* outerCursor) override;
  bool IsOuterJoin() const override { return FIsOuter; }

  uint8_t JoinKind() const { return FJoinKind; }
  // The join columns were named by USING: an unqualified reference to one
  // of them answers one column (the preserved side's: Right's for RIGHT
  // joins, else Left's) instead of being ambiguous. NATURAL joins do this
  // always.
  void SetUsingColumns(bool value) { FUsingColumns = value; }
  const std::vector<int32_t>& LeftJoinFields() const { return FLeftJoinFields; }
  const std::vector<int32_t>& RightJoinFields() const { return FRightJoinFields; }

 protected:
  // INNER and FULL joins take the input with fewer rows as Left.
  void InputsOpened() override;
  // Lets the hashed inner rows go.
  void FinishedFilling() override;
  void FilterMatches(std::vector<int32_t>& matches, const std::string& tableName) override;

 private:
  enum class TStep : uint8_t { NewOuter, Scan, OuterDone, AdvanceOuter, Pick, GroupScan, LeftDone, LeftAdvance,
                               UnmatchedRight };
  enum class TGroup : uint8_t { None, Bookmark, AtEnd };

  void LookUpJoinFields(const TKRVFields* fields, std::vector<int32_t>& links, int32_t code);
  // Before the inputs open: when an inner input serves index lookups (see
  // above), the join column pairs follow the index's columns and the inputs
  // are left unordered until ChooseIndexLookup has counted the rows.
  void PlanIndexLookup();
  // After the inputs opened: lookups (the inner table takes the index), or
  // both inputs ordered by the join columns for the merge.
  void ChooseIndexLookup();
  // The stored index of `input` (a table leaf) that starts with the columns
  // `keys` (own links from `input`, paired with `others`): its name, and the
  // pair positions in the index's column order. False when none serves.
  bool FindLookupIndex(TKRVAO* input, const std::vector<int32_t>& keys, const std::vector<int32_t>& others,
                       std::string& indexName, std::vector<size_t>& order, bool& unique);
  // Gives an input's data set an index in the order of its join columns.
  void OrderInputForMerge(TKRVAO* input, const std::vector<int32_t>& keys);
  // Before the inputs open: whether the join columns allow hashed inner
  // rows; the inputs are then left unordered (unless lookups order the
  // outer one).
  void PlanHashJoin();
  // After the inputs opened: hashed inner rows when the inner input fits
  // (an INNER join takes the input with fewer rows as inner). False when
  // they do not serve.
  bool ChooseHashJoin();
  // The byte runs of the inner record a hashed copy keeps (offset, size):
  // the null bitmap, the fields read while the join fills, the record id.
  // False when a column's field cannot be placed.
  bool PlanHashRowRuns(TKRVAO* inner, bool swapped, const TKRVCursor& cursor,
                       std::vector<std::pair<size_t, size_t>>& runs);
  // Reads the inner input once into FHashRows and FHashKeys.
  void BuildHashTable(TKRVAO* inner);
  // The inner table's cursor the build may walk reading FHashFields only;
  // nullptr: it reads whole records.
  TKRVCursor* HashWalkCursor(TKRVAO* inner) const;
  // A join column's value as a 64-bit integer; false for NULL.
  bool HashKeyOf(int32_t linkNo, int64_t& value);
  // The outer key's value for hashed inner rows: straight from its record
  // when it is a stored INTEGER field (found once as the rows start), else
  // through HashKeyOf.
  void FindOuterKeyField();
  bool OuterHashKey(int64_t& value);
  // The join column of the outer input.
  int32_t OuterKeyLink() const { return (FJoinKind == kKRVJoinRight ? FRightJoinFields : FLeftJoinFields)[0]; }
  // The join column of the inner input.
  int32_t InnerKeyLink() const { return (FJoinKind == kKRVJoinRight ? FLeftJoinFields : FRightJoinFields)[0]; }
  // Limits the inner table to the current outer row's key (none when the
  // key holds a NULL).
  void LookUpInnerRows(TKRVAO* inner, const std::vector<int32_t>& outerKeys);
  void PairNaturalColumns();
  void OrderInputs();
  // The raw comparison of the current rows' join columns (the first pair
  // that differs): 0 equal, 1 left less, 2 left greater, 3 left NULL,
  // 4 right NULL, 5 both NULL. 10328 when values do not compare.
  uint8_t CompareJoinFields();
  // A present INTEGER join column's value straight from its data set's
  // current record; false for any other column, a NULL or no row.
  bool IntegerOf(int32_t linkNo, int32_t& value);
  // Where a join column that is a stored INTEGER field lies: its data set,
  // field number and offset in the record; false for any other column.
  bool StoredIntegerField(int32_t linkNo, TKRVDataSet*& dataSet, int32_t& fieldNo, int32_t& offset);
  bool KeyHasNull(const std::vector<int32_t>& links);
  bool OnConditionTrue();
  void StepCross();
  void StepOuterInner();
  void StepFull();
  // Where the inner input stands against the outer row: -1 behind, 0 equal,
  // 1 ahead.
  int InnerPosition();
  void SeekInnerGroup();
  // With lookups: moves the inner table's cursor to its next record in the
  // data set's current record buffer, as the data set's own step would
  // read it there but without its window's turns. False (nothing moved,
  // or a move that found no record) leaves the step to the data set.
  bool StepLookupInner(TKRVAO* inner);
  // Whether StepLookupInner's steps may pass by the rows the operator's
  // WHERE refuses: it fills its result under that condition, which reads
  // only `table` (the inner table), there is no ON beyond the key, and the
  // key is one stored INTEGER. Planned once a fill.
  bool InnerSkipServes(TKRVTable* table);
  // The test the table's steps ask of each row (the cursor's record buffer,
  // the inner data set's current record): a row of the current key group
  // the WHERE refuses, told from its bytes alone.
  static bool SkipRefusedInnerRow(void* data, uint8_t* record);
  // Whether the inner row has the outer row's key (InnerPosition 0); with
  // lookups on one INTEGER key, compared with the outer key read once per
  // outer row (FLookupInteger).
  bool InnerRowInGroup();
  // True when the outer row's key is above the key of the last inner group
  // sought: the inner rows behind the inner input's current row are then
  // all below it.
  bool OuterKeyAboveLast(const std::vector<int32_t>& outerKeys);

  bool FIsCross = false;
  bool FIsOuter = false;
  bool FIsInner = false;
  uint8_t FJoinKind = kKRVJoinInner;
  std::vector<int32_t> FLeftJoinFields;
  std::vector<int32_t> FRightJoinFields;
  std::unique_ptr<TKRVSQLExpression> FOnCondition;
  bool FJoinEof = false;
  bool FAtStart = true;
  bool FHasJoinFields = false;
  bool FNatural = false;
  bool FUsingColumns = false;
  int32_t FMatchCount = 0;
  TStep FStep = TStep::NewOuter;
  // INNER, LEFT, RIGHT: the first inner row not below the last outer key.
  TGroup FGroup = TGroup::None;
  TKRVBookmark FGroupStart;
  // The outer key FGroupStart was sought for.
  std::vector<TKRVVariant> FLastOuterKey;
  bool FAdvanceInner = false;
  // Index lookups are planned / in force; the index and whether it is
  // unique over the join columns (one match at most); the outer row's key.
  bool FLookupPlanned = false;
  bool FLookup = false;
  bool FLookupUnique = false;
  std::string FLookupIndex;
  std::vector<TKRVVariant> FLookupKey;
  // The outer row's key when it is one present stored INTEGER.
  bool FLookupIntegerKey = false;
  int32_t FLookupInteger = 0;
  // InnerSkipServes' plan: made, serves; the inner key's field and offset;
  // the record buffer the steps read into.
  bool FSkipPlanned = false;
  bool FSkipServes = false;
  int32_t FSkipKeyField = -1;
  int32_t FSkipKeyOffset = 0;
  const uint8_t* FSkipRecord = nullptr;
  // The inner input stands on the first row after the last key group its
  // scan read (the scan stopped there on a different key).
  bool FInnerPastGroup = false;
  // Hashed inner rows are possible / in force; the copies of the inner
  // data set's records (FHashRowSize bytes each: the runs FHashRuns of the
  // record, put back in place for each match), the first and last copy
  // of each key, the next copy of the same key (-1: none), and the next
  // copy the current outer row meets (-1: none left).
  bool FHashPlanned = false;
  bool FHash = false;
  bool FHashBuilt = false;
  size_t FHashRowSize = 0;
  std::vector<std::pair<size_t, size_t>> FHashRuns;
  // The inner table's fields the copies keep (field numbers), in order.
  std::vector<int32_t> FHashFields;
  // Filled at once: in large pages when large (TKRVLargePagesAllocator).
  std::vector<uint8_t, TKRVLargePagesAllocator<uint8_t>> FHashRows;
  // Copies of kHashSqueezeFromBytes or more are kept squeezed instead
  // (TKRVTemporaryRecordManager::SqueezeRecord: a wide row's runs of zero
  // bytes, its texts' unused ends, left out): their stored forms lie one
  // after the other in blocks that never move, each found by its start,
  // and the copy of a match is made whole again in FHashCopy.
  static constexpr size_t kHashSqueezeFromBytes = 64;
  static constexpr size_t kHashBlockBytes = size_t{2} << 20;
  bool FHashSqueezed = false;
  std::vector<std::vector<uint8_t, TKRVLargePagesAllocator<uint8_t>>> FHashBlocks;
  std::vector<const uint8_t*> FHashRowAt;
  std::vector<uint8_t> FHashCopy;
  std::vector<uint8_t> FHashStored;
  TKRVJoinKeyGroups FHashKeys;
  std::vector<int32_t, TKRVLargePagesAllocator<int32_t>> FHashNext;
  int32_t FHashAt = -1;
  // Where each join column that is a stored INTEGER field lies, by own
  // link number, found on first use after First (no data set: not known).
  struct TIntegerKey {
    TKRVDataSet* DataSet = nullptr;
    int32_t FieldNo = -1;
    int32_t Offset = 0;
  };
  std::vector<TIntegerKey> FIntegerKeys;
  TKRVDataSet* FOuterKeySet = nullptr;
  int32_t FOuterKeyField = -1;
  int32_t FOuterKeyOffset = 0;
  // FULL: the right rows of the current key group and which found a left
  // partner; pending single steps after a row that came out alone.
  std::vector<bool> FMatched;
  int32_t FGroupIndex = 0;
  int32_t FGroupSize = -1;
  bool FLeftMatched = false;
  bool FAdvanceRight = false;
  bool FPendingLeft = false;
  bool FPendingRight = false;
  TKRVVariant FLeftValue;
  TKRVVariant FRightValue;
};
