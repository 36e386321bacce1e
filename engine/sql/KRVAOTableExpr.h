// TKRVAOTableExpr: a derived table. It wraps one input so that the input's
// select list becomes the column set of a new operator: a subquery in FROM,
// and the places where a SELECT needs a fresh operator over a resolved
// select list (computed columns or DISTINCT over a single table, a grouped
// query). Each input column passes through under the name the input shows
// for it; the rows are the input's rows, one for one.
//
// A row window (TOP) set on it is applied once, in this operator's own
// fill. What the input is told is only an upper bound: stop after m - 1 + n
// rows, counted from the first; so rows are never skipped twice, and an
// input with DISTINCT or ORDER BY, or with a window of its own, is told
// nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/KRVAO.h"

class TKRVAOTableExpr : public TKRVAO {
 public:
  // One pass-through link per projected column of `input` (every link when
  // its select list is not resolved), named by the input's display name;
  // repeated names are made unique (A, A_1, ...) and keep the display name.
  explicit TKRVAOTableExpr(std::unique_ptr<TKRVAO> input);

  // A filtered table read whole finds its matching rows in one planned
  // search first (as its record count does); each step then follows them
  // instead of planning a search of its own.
  void First() override;
  void Next() override { FLeft->ResultNext(); }
  bool Eof() override { return FLeft->ResultEof(); }
  int64_t GetRecordCount() override;
  // Hands a row window on to the input as an upper bound (see above), then
  // opens as every operator does. An ORDER BY over plain columns of a
  // stored table that a stored index of the table gives (columns,
  // directions and case as asked; gKRVUseStoredIndexes) is read in that
  // index's order instead: the rows are stored in order and the result
  // gets no index of its own.
  void Open(bool isTopLevel, TKRVAO* outerAO, TKRVCursor* outerCursor) override;

 private:
  void TakeStoredOrder();
};

// Tells `input` to stop after the last row the window [firstRow, firstRow +
// rowCount) can use, when that is safe: `input` is filled by an operator
// (not a table leaf, not materialised yet), has no window of its own, and
// accepts one (no DISTINCT, no ORDER BY). `rowCount` < 0: nothing.
void KRVPassRowLimitDown(TKRVAO& input, int64_t firstRow, int64_t rowCount);

// `name`, or name_1, name_12 ... : the first form no link of `ao` before
// `before` has as its FieldName (ignoring case).
std::string KRVUniqueLinkName(const TKRVAO& ao, int32_t before, const std::string& name);
