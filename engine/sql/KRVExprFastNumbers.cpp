#include "engine/sql/KRVExprFastNumbers.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/KRVTypeAlgebra.h"

namespace {

int FastIndex(TKRVBaseFieldType t) { return t == bftInteger ? 0 : t == bftLargeInt ? 1 : 2; }

// ResultTypeOf over the three types, looked up once.
struct TFastTypes {
  TKRVBaseFieldType Result[3][3];
  TKRVBaseFieldType Compare[3][3];
  TFastTypes() {
    const TKRVBaseFieldType types[3] = {bftInteger, bftLargeInt, bftFloat};
    for (int l = 0; l < 3; ++l)
      for (int r = 0; r < 3; ++r) {
        Result[l][r] = ResultTypeOf(types[l], types[r], false);
        Compare[l][r] = ResultTypeOf(types[l], types[r], true);
      }
  }
};

const TFastTypes& FastTypes() {
  static const TFastTypes types;
  return types;
}

bool IsFastType(TKRVBaseFieldType t) { return t == bftInteger || t == bftLargeInt || t == bftFloat; }

double AsDouble(const TKRVFastNumber& n) { return n.Type == bftFloat ? n.D : static_cast<double>(n.I); }

// A whole number as its type holds it: INTEGER wraps around in 32 bits.
int64_t InType(TKRVBaseFieldType t, uint64_t bits) {
  return t == bftInteger ? static_cast<int32_t>(static_cast<uint32_t>(bits)) : static_cast<int64_t>(bits);
}

}  // namespace

bool KRVLoadFastNumber(const TKRVVariant& value, TKRVFastNumber& number) {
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

void KRVStoreFastNumber(TKRVVariant& value, const TKRVFastNumber& number) {
  if (number.Type == bftInteger) {
    int32_t x = static_cast<int32_t>(number.I);
    value.SetData(&x, sizeof x, bftInteger, true);
  } else if (number.Type == bftLargeInt) {
    value.SetData(&number.I, sizeof number.I, bftLargeInt, true);
  } else {
    value.SetData(&number.D, sizeof number.D, bftFloat, true);
  }
}

bool KRVFastArithmetic(uint8_t op, TKRVFastNumber& acc, const TKRVFastNumber& other) {
  TKRVBaseFieldType t = FastTypes().Result[FastIndex(acc.Type)][FastIndex(other.Type)];
  if (!IsFastType(t)) return false;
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

bool KRVFastNegate(TKRVFastNumber& number) {
  if (number.Type == bftFloat) {
    number.D = -number.D;
    return true;
  }
  if (number.I == std::numeric_limits<int64_t>::min() || (number.Type == bftInteger && number.I == INT32_MIN))
    return false;
  number.I = -number.I;
  return true;
}

bool KRVFastCompare(const TKRVFastNumber& left, const TKRVFastNumber& right, uint8_t& code) {
  if (left.Type == bftFloat || right.Type == bftFloat) {
    if (FastTypes().Compare[FastIndex(left.Type)][FastIndex(right.Type)] != bftFloat) return false;
    double x = AsDouble(left), y = AsDouble(right);
    if (std::isnan(x) || std::isnan(y)) return false;
    code = x < y ? 1 : x > y ? 2 : 0;
    return true;
  }
  code = left.I < right.I ? 1 : left.I > right.I ? 2 : 0;
  return true;
}
