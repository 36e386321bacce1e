// Rounding of a floating-point value to a number of decimal places (or to
// tens, hundreds ...) by one of nine modes. A small relative tolerance makes
// a value within a few units in the last place of a tie count as the tie, so
// 2.675, stored slightly below the tie, still rounds half-up to 2.68.
#pragma once

#include <cstdint>

// Modes; the SQL keywords HALFEVEN .. RNDUP name 1 .. 9. 0 returns the value
// unchanged; 10 and above round to nearest, ties to even, without tolerance.
enum : uint8_t {
  rmNone = 0,
  rmHalfEven = 1,  // nearest, tie to the even neighbour
  rmHalfPos = 2,   // nearest, tie towards +infinity
  rmHalfNeg = 3,   // nearest, tie towards -infinity
  rmHalfDown = 4,  // nearest, tie towards zero
  rmHalfUp = 5,    // nearest, tie away from zero
  rmRndNeg = 6,    // towards -infinity
  rmRndPos = 7,    // towards +infinity
  rmRndDown = 8,   // towards zero
  rmRndUp = 9,     // away from zero
};

// The relative tolerance, the double with the bits 0x3CC3C0000001E5ED.
double DecimalRoundFuzz();

// `value` rounded to `digits` places (negative: to 10^-digits) by `mode`.
// NaN and infinities come back unchanged. A scaled value outside the signed
// 64-bit range raises 30521.
long double DecimalRound(double value, int32_t digits, uint8_t mode);
// The same on an extended value with a given tolerance; all arithmetic in
// extended precision.
long double RoundToDigits(long double x, int32_t digits, uint8_t mode, double fuzz);
