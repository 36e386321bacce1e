// The arithmetic and comparison of the numbers expressions meet most
// (INTEGER, LARGEINT, FLOAT), worked in registers without the engine value's
// conversions or allocations. Each step answers false when the engine
// value's general rules must decide (NULL, other types, a division by zero,
// an overflowing negation or quotient, a NaN in a comparison); otherwise its
// result is exactly what the engine value's own operation gives. Inline:
// they sit on the evaluation path of every row.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/foundation/KRVVariant.h"

struct TKRVFastNumber {
  TKRVBaseFieldType Type = 0;  // bftInteger, bftLargeInt or bftFloat
  int64_t I = 0;               // the whole-number types
  double D = 0;                // FLOAT
};

// ResultTypeOf over the three types (0 INTEGER, 1 LARGEINT, 2 FLOAT), for
// arithmetic and for comparison.
struct TKRVFastTypes {
  TKRVBaseFieldType Result[3][3];
  TKRVBaseFieldType Compare[3][3];
};
const TKRVFastTypes& KRVFastTypes();

inline int KRVFastIndex(TKRVBaseFieldType t) { return t == bftInteger ? 0 : t == bftLargeInt ? 1 : 2; }

// False for NULL and for other types.
inline bool KRVLoadFastNumber(const TKRVVariant& value, TKRVFastNumber& number) {
  if (value.IsNull()) return false;
  switch (value.DataType()) {
    case bftInteger: {
      int32_t x;
      std::memcpy(&x, value.Data(), sizeof x);
      number.Type = bftInteger;
      number.I = x;
      return true;
    }
    case bftLargeInt:
      number.Type = bftLargeInt;
      std::memcpy(&number.I, value.Data(), sizeof number.I);
      return true;
    case bftFloat:
      number.Type = bftFloat;
      std::memcpy(&number.D, value.Data(), sizeof number.D);
      return true;
    default:
      return false;
  }
}

// Stores `number` in its type, reusing the value's block when it fits.
inline void KRVStoreFastNumber(TKRVVariant& value, const TKRVFastNumber& number) {
  if (number.Type == bftInteger) {
    int32_t x = static_cast<int32_t>(number.I);
    value.SetData(&x, sizeof x, bftInteger, true);
  } else if (number.Type == bftLargeInt) {
    value.SetData(&number.I, sizeof number.I, bftLargeInt, true);
  } else {
    value.SetData(&number.D, sizeof number.D, bftFloat, true);
  }
}

namespace krv_fast_detail {
inline double AsDouble(const TKRVFastNumber& n) { return n.Type == bftFloat ? n.D : static_cast<double>(n.I); }
// A whole number as its type holds it: INTEGER wraps around in 32 bits.
inline int64_t InType(TKRVBaseFieldType t, uint64_t bits) {
  return t == bftInteger ? static_cast<int32_t>(static_cast<uint32_t>(bits)) : static_cast<int64_t>(bits);
}
}  // namespace krv_fast_detail

// acc := acc op other for 21 add, 23 multiply, 24 divide.
inline bool KRVFastArithmetic(uint8_t op, TKRVFastNumber& acc, const TKRVFastNumber& other) {
  using namespace krv_fast_detail;
  TKRVBaseFieldType t = KRVFastTypes().Result[KRVFastIndex(acc.Type)][KRVFastIndex(other.Type)];
  if (t == bftFloat) {
    double x = AsDouble(acc), y = AsDouble(other);
    switch (op) {
      case 21: acc.D = x + y; break;
      case 23: acc.D = x * y; break;
      case 24:
        if (y == 0) return false;
        acc.D = x / y;
        break;
      default: return false;
    }
    acc.Type = t;
    return true;
  }
  if (t != bftInteger && t != bftLargeInt) return false;
  // Both operands are first brought into t, as the engine value converts.
  int64_t p = InType(t, static_cast<uint64_t>(acc.I)), q = InType(t, static_cast<uint64_t>(other.I));
  uint64_t x = static_cast<uint64_t>(p), y = static_cast<uint64_t>(q);
  switch (op) {
    case 21: acc.I = InType(t, x + y); break;
    case 23: acc.I = InType(t, x * y); break;
    case 24:
      if (q == 0 || q == -1) return false;
      acc.I = p / q;
      break;
    default: return false;
  }
  acc.Type = t;
  return true;
}

inline bool KRVFastNegate(TKRVFastNumber& number) {
  if (number.Type == bftFloat) {
    number.D = -number.D;
    return true;
  }
  if (number.I == std::numeric_limits<int64_t>::min() || (number.Type == bftInteger && number.I == INT32_MIN))
    return false;
  number.I = -number.I;
  return true;
}

// The comparison code (0 equal, 1 less, 2 greater).
inline bool KRVFastCompare(const TKRVFastNumber& left, const TKRVFastNumber& right, uint8_t& code) {
  if (left.Type == bftFloat || right.Type == bftFloat) {
    if (KRVFastTypes().Compare[KRVFastIndex(left.Type)][KRVFastIndex(right.Type)] != bftFloat) return false;
    double x = krv_fast_detail::AsDouble(left), y = krv_fast_detail::AsDouble(right);
    if (std::isnan(x) || std::isnan(y)) return false;
    code = x < y ? 1 : x > y ? 2 : 0;
    return true;
  }
  code = left.I < right.I ? 1 : left.I > right.I ? 2 : 0;
  return true;
}
