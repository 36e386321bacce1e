#include "engine/sql/KRVExprFastNumbers.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/KRVTypeAlgebra.h"

namespace {

struct TNum {
  TKRVBaseFieldType Type = 0;
  int64_t I = 0;
  double D = 0;
};

bool Load(const TKRVVariant& v, TNum& n) {
  if (v.IsNull()) return false;
  n.Type = v.DataType();
  switch (n.Type) {
    case bftInteger: {
      int32_t x;
      std::memcpy(&x, v.Data(), sizeof x);
      n.I = x;
      return true;
    }
    case bftLargeInt:
      std::memcpy(&n.I, v.Data(), sizeof n.I);
      return true;
    case bftFloat:
      std::memcpy(&n.D, v.Data(), sizeof n.D);
      return true;
    default:
      return false;
  }
}

double AsDouble(const TNum& n) { return n.Type == bftFloat ? n.D : static_cast<double>(n.I); }

void Store(TKRVVariant& v, TKRVBaseFieldType type, int64_t i, double d) {
  if (type == bftInteger) {
    int32_t x = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(i)));
    v.SetData(&x, sizeof x, bftInteger, true);
  } else if (type == bftLargeInt) {
    v.SetData(&i, sizeof i, bftLargeInt, true);
  } else {
    v.SetData(&d, sizeof d, bftFloat, true);
  }
}

bool IsFastType(TKRVBaseFieldType t) { return t == bftInteger || t == bftLargeInt || t == bftFloat; }

}  // namespace

bool KRVFastCopy(TKRVVariant& self, const TKRVVariant& source) {
  TNum n;
  if (!Load(source, n)) return false;
  Store(self, n.Type, n.I, n.D);
  return true;
}

bool KRVFastArithmetic(uint8_t op, TKRVVariant& self, const TKRVVariant& other) {
  TNum a, b;
  if (!Load(self, a) || !Load(other, b)) return false;
  TKRVBaseFieldType t = ResultTypeOf(a.Type, b.Type, false);
  if (!IsFastType(t)) return false;
  if (t == bftFloat) {
    double x = AsDouble(a), y = AsDouble(b);
    switch (op) {
      case 21: Store(self, t, 0, x + y); return true;
      case 23: Store(self, t, 0, x * y); return true;
      case 24:
        if (y == 0) return false;
        Store(self, t, 0, x / y);
        return true;
      default: return false;
    }
  }
  // Whole numbers wrap around in their type, as the engine value's do.
  uint64_t x = static_cast<uint64_t>(a.I), y = static_cast<uint64_t>(b.I);
  switch (op) {
    case 21: Store(self, t, static_cast<int64_t>(x + y), 0); return true;
    case 23: Store(self, t, static_cast<int64_t>(x * y), 0); return true;
    case 24: {
      if (b.I == 0 || b.I == -1) return false;
      int64_t p = t == bftInteger ? static_cast<int32_t>(a.I) : a.I;
      int64_t q = t == bftInteger ? static_cast<int32_t>(b.I) : b.I;
      Store(self, t, p / q, 0);
      return true;
    }
    default: return false;
  }
}

bool KRVFastNegate(TKRVVariant& self) {
  TNum a;
  if (!Load(self, a)) return false;
  if (a.Type == bftFloat) {
    Store(self, a.Type, 0, -a.D);
    return true;
  }
  if (a.I == std::numeric_limits<int64_t>::min() || (a.Type == bftInteger && a.I == INT32_MIN)) return false;
  Store(self, a.Type, -a.I, 0);
  return true;
}

bool KRVFastCompare(const TKRVVariant& left, const TKRVVariant& right, uint8_t& code) {
  TNum a, b;
  if (!Load(left, a) || !Load(right, b)) return false;
  if (a.Type == bftFloat || b.Type == bftFloat) {
    if (ResultTypeOf(a.Type, b.Type, true) != bftFloat) return false;
    double x = AsDouble(a), y = AsDouble(b);
    if (std::isnan(x) || std::isnan(y)) return false;
    code = x < y ? 1 : x > y ? 2 : 0;
    return true;
  }
  code = a.I < b.I ? 1 : a.I > b.I ? 2 : 0;
  return true;
}
