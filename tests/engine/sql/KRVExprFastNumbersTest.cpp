// The fast number paths of the arithmetic and comparison nodes give exactly
// what the engine value's own operations give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "KRVExprTestUtil.h"
#include "KRVTestUtil.h"
#include "engine/sql/KRVExprFastNumbers.h"

namespace {

using krvtest::P;
using krvtest::ValueText;

std::vector<TKRVVariant> Samples() {
  std::vector<TKRVVariant> v;
  // 46341 is the smallest positive integer whose square leaves the 32-bit range: 46341 * 46341 =
  // 2147488281, above INT32_MAX at 2147483647.
  for (int32_t i : {0, 1, -1, 7, -7, INT32_MAX, INT32_MIN, 46341}) v.emplace_back().SetAsInteger(i);
  // The shift binds before the bitwise or, so the fifth value is 2^53 + 1 = 9007199254740993. A
  // double cannot hold it: the same literal in the double list rounds to 9007199254740992, so that
  // pair shows whether a comparison went through double.
  for (int64_t i : {int64_t{0}, int64_t{-3}, INT64_MAX, INT64_MIN, int64_t{1} << 53 | 1, int64_t{3000000000}})
    v.emplace_back().SetAsLargeInt(i);
  for (double d : {0.0, -0.0, 2.5, -1e308, 1e308, 9007199254740993.0, std::nan(""), 3.0})
    v.emplace_back().SetAsDouble(d);
  v.emplace_back(bftInteger);  // NULL
  v.emplace_back().SetAsSmallInt(5);
  return v;
}

// Bytes and type of a value, or "error" / "NULL".
std::string Outcome(const std::function<void(TKRVVariant&)>& op, const TKRVVariant& start) {
  TKRVVariant v;
  v.Assign(start, true);
  try {
    op(v);
  } catch (const std::exception&) {
    return "error";
  }
  // NULL is handled before the bytes are read, and its text keeps the data type, so two NULLs of
  // different types count as different outcomes.
  if (v.IsNull()) return "NULL " + std::to_string(v.DataType());
  // Comparing raw bytes tells 0.0 from -0.0 and lets a NaN match a NaN with the same bits, neither
  // of which == on doubles would do.
  std::string bytes(static_cast<const char*>(v.Data()), static_cast<size_t>(v.DataSize()));
  return std::to_string(v.DataType()) + ":" + bytes;
}

// The fast step on `v`, false when it declines.
bool FastStep(uint8_t op, TKRVVariant& v, const TKRVVariant& other) {
  TKRVFastNumber a, b;
  if (!KRVLoadFastNumber(v, a)) return false;
  if (op == opNegate) {
    if (!KRVFastNegate(a)) return false;
  } else if (!KRVLoadFastNumber(other, b) || !KRVFastArithmetic(op, a, b)) {
    return false;
  }
  // The store comes only after every step has succeeded, so a declined operation never reaches it.
  KRVStoreFastNumber(v, a);
  return true;
}

TEST(ExprFastNumbers, SameAsTheEngineValue) {
  const auto samples = Samples();
  int fast = 0;
  for (const TKRVVariant& a : samples) {
    for (const TKRVVariant& b : samples) {
      for (uint8_t op : {opAdd, opMultiply, opDivide}) {
        // The lambda overwrites this flag when FastStep returns. If FastStep throws, it stays true
        // and the "error" outcome is still compared with the general one.
        bool taken = true;
        std::string quick = Outcome([&](TKRVVariant& v) { taken = FastStep(op, v, b); }, a);
        if (!taken) continue;
        ++fast;
        std::string general = Outcome(
            [&](TKRVVariant& v) {
              if (op == opAdd) v.Add(b);
              else if (op == opMultiply) v.Multiply(b);
              else v.Divide(b);
            },
            a);
        EXPECT_EQ(quick, general) << ValueText(a) << " " << OperatorName(op) << " " << ValueText(b);
      }
      TKRVFastNumber x, y;
      uint8_t code = 9;
      if (KRVLoadFastNumber(a, x) && KRVLoadFastNumber(b, y) && KRVFastCompare(x, y, code)) {
        EXPECT_EQ(code, a.Compare(b, true, false, false)) << ValueText(a) << " vs " << ValueText(b);
      }
    }
    bool taken = true;
    // Passing v as its own second operand is fine here, since the negate branch never reads it.
    std::string quick = Outcome([&](TKRVVariant& v) { taken = FastStep(opNegate, v, v); }, a);
    if (taken) {
      EXPECT_EQ(quick, Outcome([](TKRVVariant& v) { v.Negate(); }, a)) << "-" << ValueText(a);
    }
  }
  // Declined pairs are skipped, so a fast path that always declined would pass unnoticed without
  // this floor. The 24 samples give 24 * 24 * 3 = 1728 attempts; negations are not counted.
  EXPECT_GT(fast, 300);
}

// A chain that leaves the plain numbers half-way goes on by the general rules.
TEST(ExprFastNumbers, ChainsFallBackWhereNeeded) {
  EXPECT_EQ(ValueText(krvtest::Arith(opAdd, krvtest::Int(1), krvtest::Int(2), krvtest::Null(), krvtest::Int(3))->GetValue()),
            "NULL");
  auto mixed = krvtest::Arith(opAdd, krvtest::Int(1), krvtest::Dbl(0.5), P(std::make_unique<TKRVExprNodeConst>()));
  // The third operand gets its currency value after the node is built, so the sum runs 1 + 0.5 =
  // 1.5, then + 2 = 3.5.
  static_cast<TKRVExprNodeConst*>(mixed->Child(2))->Value.SetAsCurrency(2);
  TKRVVariant& v = mixed->GetValue();
  EXPECT_EQ(v.DataType(), ResultTypeOf(bftFloat, bftCurrency, false));
  EXPECT_DOUBLE_EQ(v.GetAsDouble(), 3.5);
  auto small = krvtest::Arith(opMultiply, P(std::make_unique<TKRVExprNodeConst>()), krvtest::Int(3), krvtest::Int(2));
  static_cast<TKRVExprNodeConst*>(small->Child(0))->Value.SetAsSmallInt(7);
  EXPECT_EQ(ValueText(small->GetValue()), "42");
  EXPECT_EQ(krvtest::RaisedCode([] { krvtest::Arith(opDivide, krvtest::Int(1), krvtest::Int(0))->GetValue(); }), 30128);
}

}  // namespace
