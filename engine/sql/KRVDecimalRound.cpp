#include "engine/sql/KRVDecimalRound.h"

#include <bit>
#include <cmath>
#include <cstdio>

#include "engine/foundation/KRVFormat.h"
#include "engine/sql/KRVSQLMessages.h"

namespace {

// The scaled value to a 64-bit integer, nearest with ties to even; a value
// that does not fit raises 30521 instead of wrapping.
int64_t RoundToInt64(long double y) {
  long double r = std::nearbyintl(y);
  // 2^63 is exact in extended precision; the valid range is [-2^63, 2^63).
  const long double limit = 9223372036854775808.0L;
  if (!(r >= -limit && r < limit)) {
    char text[64];
    std::snprintf(text, sizeof text, "%Lg", y);
    KRVRaise(gSQLMessages, 30521, {text});
  }
  return static_cast<int64_t>(r);
}

}  // namespace

double DecimalRoundFuzz() { return std::bit_cast<double>(uint64_t{0x3CC3C0000001E5EDull}); }

long double DecimalRound(double value, int32_t digits, uint8_t mode) {
  return RoundToDigits(static_cast<long double>(value), digits, mode, DecimalRoundFuzz());
}

long double RoundToDigits(long double x, int32_t digits, uint8_t mode, double fuzz) {
  if (!std::isfinite(x) || mode == rmNone) return x;
  long double p = 1;
  for (int64_t i = 0, n = digits < 0 ? -static_cast<int64_t>(digits) : digits; i < n && std::isfinite(p); ++i)
    p *= 10;
  if (!std::isfinite(p)) {
    char text[32];
    std::snprintf(text, sizeof text, "1E%d", digits);
    KRVRaise(gSQLMessages, 30521, {text});
  }
  long double e = std::fabs(x * static_cast<long double>(fuzz));
  long double f;
  if (digits >= 0) {
    e = p * e;
    f = x * p;
  } else {
    e = e / p;
    f = x / p;
  }
  // From about 1e15 on the tolerance would reach half a unit and move
  // whole numbers (1e17 would round to 1e17 + 55); a quarter keeps every
  // value that is a whole number where it is.
  if (e > 0.25L) e = 0.25L;
  long double g = std::fabs(f);
  long double h = e - 0.5L;
  int64_t n;
  switch (mode) {
    case rmHalfEven: {
      int64_t a = RoundToInt64(f - e);
      n = (a % 2 != 0) ? RoundToInt64(f + e) : a;
      break;
    }
    case rmHalfPos: n = RoundToInt64(f + e); break;
    case rmHalfNeg: n = RoundToInt64(f - e); break;
    case rmHalfDown: n = RoundToInt64(g - e); break;
    case rmHalfUp: n = RoundToInt64(g + e); break;
    case rmRndNeg: n = RoundToInt64(f + h); break;
    case rmRndPos: n = RoundToInt64(f - h); break;
    case rmRndDown: n = RoundToInt64(g + h); break;
    case rmRndUp: n = RoundToInt64(g - h); break;
    default: n = RoundToInt64(f); break;
  }
  long double result = digits >= 0 ? static_cast<long double>(n) / p : static_cast<long double>(n) * p;
  if ((mode == rmHalfDown || mode == rmHalfUp || mode == rmRndDown || mode == rmRndUp) && x < 0) result = -result;
  return result;
}
