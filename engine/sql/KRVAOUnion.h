// TKRVAOUnion: UNION, INTERSECT and EXCEPT (also written MINUS) of two query
// results, with or without ALL, pairing columns by position or by name
// (CORRESPONDING [BY (columns)]). The result columns carry the left names.
//
// Rows compare column by column as the set operations of SQL compare them:
// two NULLs are the same value. Both inputs are read in the order of all
// their paired columns (an index on each input's result), so each operation
// is one merge pass that keeps only the current row of each side:
// - UNION ALL: every left row, then every right row.
// - UNION: the merge of both sides, each distinct row once (the merge
//   delivers rows in order, so a repeat is always next to the row it
//   repeats; no unique index is needed on the result).
// - INTERSECT ALL: a row that is m times on the left and n times on the
//   right comes out min(m, n) times; EXCEPT ALL: max(m - n, 0) times.
// - INTERSECT, EXCEPT: each distinct row at most once.
// When rows are compared (all but UNION ALL), a column pair of a type that
// does not compare (BLOB, BYTES, GUID ...) is left out of the result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/KRVAO.h"

enum : uint8_t { kKRVSetUnion = 0, kKRVSetIntersect = 1, kKRVSetExcept = 2 };

class TKRVAdvFieldDef;

class TKRVAOUnion : public TKRVAO {
 public:
  // Opens both inputs at once (not top-level, with the outer query's
  // context). `columnList`: the CORRESPONDING BY columns or nullptr;
  // `distinct`: ALL was not written; `corresponding`: pair by name.
  // 10336 for an unknown `unionType`; 10337 for an empty BY list; 10338
  // when the inputs have different numbers of columns (pairing by
  // position); 10339 when no column pair is left.
  TKRVAOUnion(std::unique_ptr<TKRVAO> left, std::unique_ptr<TKRVAO> right, const TKRVFields* columnList,
              bool distinct, bool corresponding, TKRVAO* outerAO, TKRVCursor* outerCursor, uint8_t unionType);

  void First() override;
  void Next() override;
  bool Eof() override { return FUnionEof; }
  int64_t GetRecordCount() override;
  // The inputs are open already: binds the condition and materialises.
  void Open(bool isTopLevel, TKRVAO* outerAO, TKRVCursor* outerCursor) override;

  uint8_t UnionType() const { return FUnionType; }
  // The paired field numbers in the inputs' result tables.
  const std::vector<int32_t>& LeftFields() const { return FLeftFields; }
  const std::vector<int32_t>& RightFields() const { return FRightFields; }

 private:
  struct TColumn {
    std::string Name;       // as the input shows it
    std::string FieldName;  // the field of its result table
    int32_t FieldNo = -1;
    const TKRVAdvFieldDef* Def = nullptr;
  };
  static std::vector<TColumn> OutputColumns(TKRVAO& input);
  void PairColumns(const TKRVFields* columnList, bool corresponding);
  void AddUnionField(const TColumn& left, const TColumn& right);
  // Puts an input in the order of its paired columns.
  void OrderInput(TKRVAO& input, const std::vector<std::string>& fieldNames);
  bool ComparesRows() const { return FUnionType != kKRVSetUnion || FMergeDistinct; }
  // The current left row against the current right row: 0 equal, 1 left
  // less, 2 left greater (NULL lowest, two NULLs equal). 10335 on error.
  uint8_t CompareRows();
  void PointLinks(bool left);
  // Moves to the next output row from where both inputs stand.
  void Seek();
  // Moves the inputs on past the current output row.
  void Advance();
  // Without ALL: passes over rows equal to the last one delivered.
  void SkipRepeats();

  bool FUnionEof = false;
  // ALL was not written: each distinct row comes out once.
  bool FMergeDistinct = false;
  std::vector<TKRVVariant> FPrevious;
  bool FHasPrevious = false;
  uint8_t FUnionType = kKRVSetUnion;
  std::vector<int32_t> FLeftFields;
  std::vector<int32_t> FRightFields;
  std::vector<std::string> FLeftNames;
  std::vector<std::string> FRightNames;
  bool FCurrentIsLeft = true;
  // After an output row: which inputs move before the next one is sought.
  bool FAdvanceLeft = false;
  bool FAdvanceRight = false;
  TKRVVariant FLeftValue;
  TKRVVariant FRightValue;
};
