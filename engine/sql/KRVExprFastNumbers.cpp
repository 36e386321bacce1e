/*
 * Fills, on first use, the result-type tables that the inline arithmetic and comparison look up.
 */
#include "engine/sql/KRVExprFastNumbers.h"

#include "engine/foundation/KRVTypeAlgebra.h"

const TKRVFastTypes& KRVFastTypes() {
  static const TKRVFastTypes types = [] {
    TKRVFastTypes t{};
    // This order must match KRVFastIndex: 0 INTEGER, 1 LARGEINT, 2 FLOAT.
    const TKRVBaseFieldType kinds[3] = {bftInteger, bftLargeInt, bftFloat};
    for (int l = 0; l < 3; ++l)
      for (int r = 0; r < 3; ++r) {
        t.Result[l][r] = ResultTypeOf(kinds[l], kinds[r], false);
        t.Compare[l][r] = ResultTypeOf(kinds[l], kinds[r], true);
      }
    return t;
  }();
  return types;
}
