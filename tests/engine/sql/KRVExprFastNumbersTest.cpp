// The fast number paths of the arithmetic and comparison nodes give exactly
// what the engine value's own operations give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "KRVExprTestUtil.h"
#include "engine/sql/KRVExprFastNumbers.h"

namespace {

using krvtest::ValueText;

std::vector<TKRVVariant> Samples() {
  std::vector<TKRVVariant> v;
  for (int32_t i : {0, 1, -1, 7, -7, INT32_MAX, INT32_MIN, 46341}) v.emplace_back().SetAsInteger(i);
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
  if (v.IsNull()) return "NULL " + std::to_string(v.DataType());
  std::string bytes(static_cast<const char*>(v.Data()), static_cast<size_t>(v.DataSize()));
  return std::to_string(v.DataType()) + ":" + bytes;
}

TEST(ExprFastNumbers, SameAsTheEngineValue) {
  const auto samples = Samples();
  int fast = 0;
  for (const TKRVVariant& a : samples) {
    for (const TKRVVariant& b : samples) {
      for (uint8_t op : {opAdd, opMultiply, opDivide}) {
        bool taken = true;
        std::string quick = Outcome([&](TKRVVariant& v) { taken = KRVFastArithmetic(op, v, b); }, a);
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
      uint8_t code = 9;
      if (KRVFastCompare(a, b, code)) {
        EXPECT_EQ(code, a.Compare(b, true, false, false)) << ValueText(a) << " vs " << ValueText(b);
      }
    }
    bool taken = true;
    std::string quick = Outcome([&](TKRVVariant& v) { taken = KRVFastNegate(v); }, a);
    if (taken) {
      EXPECT_EQ(quick, Outcome([](TKRVVariant& v) { v.Negate(); }, a)) << "-" << ValueText(a);
    }
  }
  EXPECT_GT(fast, 300);
}

}  // namespace
