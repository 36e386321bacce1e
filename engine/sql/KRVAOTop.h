// TKRVAOSQLTopRowCount: TOP n[, m]. Its rows are those of its input from the
// m-th on (m < 1: from the first), at most n of them: the statement makes it
// over the query's root and calls SetTopRowCount (m, n), m < 0 when only n
// was written. The columns are the input's visible output, passed through;
// the window is applied once, in this operator's fill, and its input is at
// most told where it may stop (as for a derived table).
#pragma once

#include <memory>

#include "engine/sql/KRVAOTableExpr.h"

class TKRVAOSQLTopRowCount : public TKRVAOTableExpr {
 public:
  explicit TKRVAOSQLTopRowCount(std::unique_ptr<TKRVAO> input) : TKRVAOTableExpr(std::move(input)) {}
};
