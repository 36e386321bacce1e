#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "KRVTestUtil.h"
#include "engine/sql/KRVDecimalRound.h"

namespace {

struct TRoundCase {
  double value;
  int32_t digits;
  uint8_t mode;
  double expected;
};

// Expected values worked out by hand from the decimal meaning of the input.
const TRoundCase kRoundCases[] = {
    // Exact ties at 0 places, every mode.
    {2.5, 0, rmHalfEven, 2}, {3.5, 0, rmHalfEven, 4}, {-2.5, 0, rmHalfEven, -2},
    {2.5, 0, rmHalfPos, 3}, {-2.5, 0, rmHalfPos, -2},
    {2.5, 0, rmHalfNeg, 2}, {-2.5, 0, rmHalfNeg, -3},
    {2.5, 0, rmHalfDown, 2}, {-2.5, 0, rmHalfDown, -2},
    {2.5, 0, rmHalfUp, 3}, {-2.5, 0, rmHalfUp, -3},
    {2.5, 0, rmRndNeg, 2}, {2.5, 0, rmRndPos, 3}, {-2.5, 0, rmRndDown, -2}, {-2.5, 0, rmRndUp, -3},
    // Directed modes off the tie.
    {2.7, 0, rmRndNeg, 2}, {-2.2, 0, rmRndNeg, -3}, {3.0, 0, rmRndNeg, 3},
    {2.2, 0, rmRndPos, 3}, {-2.7, 0, rmRndPos, -2}, {3.0, 0, rmRndPos, 3},
    {-2.7, 0, rmRndDown, -2}, {2.7, 0, rmRndDown, 2},
    {-2.2, 0, rmRndUp, -3}, {2.2, 0, rmRndUp, 3},
    // Nearest modes off the tie go to the nearest whatever the tie rule.
    {2.4, 0, rmHalfUp, 2}, {2.6, 0, rmHalfDown, 3}, {-2.6, 0, rmHalfPos, -3}, {-2.4, 0, rmHalfNeg, -2},
    // Decimal places: the double nearest 2.675 lies below the tie, within the
    // tolerance, and so do 1.005 and 0.285.
    {2.675, 2, rmHalfUp, 2.68}, {1.005, 2, rmHalfUp, 1.01}, {0.285, 2, rmHalfUp, 0.29},
    {0.125, 2, rmHalfEven, 0.12}, {0.375, 2, rmHalfEven, 0.38}, {-0.125, 2, rmHalfUp, -0.13},
    {2.345, 2, rmHalfEven, 2.34}, {2.345, 2, rmHalfUp, 2.35},
    // A hair below a whole hundredth counts as it for the directed modes.
    {0.29, 2, rmRndNeg, 0.29}, {0.29, 2, rmRndDown, 0.29}, {0.57, 2, rmRndPos, 0.57},
    // Clearly off the tie, beyond the tolerance.
    {2.6749, 2, rmHalfUp, 2.67}, {2.6751, 2, rmHalfDown, 2.68},
    // Places below zero.
    {1250, -2, rmHalfUp, 1300}, {1250, -2, rmHalfEven, 1200}, {1350, -2, rmHalfEven, 1400},
    {1299, -2, rmRndDown, 1200}, {-1250, -2, rmHalfUp, -1300}, {-1201, -2, rmRndUp, -1300},
    {49999, -5, rmHalfUp, 0}, {50000, -5, rmHalfUp, 100000},
    // Large values.
    {1e17, 0, rmHalfUp, 1e17}, {123456789012.5, 0, rmHalfEven, 123456789012},
    {4503599627370497.0, 0, rmHalfUp, 4503599627370497.0}, {9.2e18, 0, rmRndDown, 9.2e18},
    {1e15, 0, rmHalfUp, 1e15}, {1e15, 0, rmRndPos, 1e15}, {1000000000000000.5, 0, rmHalfUp, 1000000000000001.0},
    {1000000000000000.5, 0, rmHalfEven, 1e15}, {-1e16, 0, rmRndNeg, -1e16}, {1e15 + 0.5, 0, rmRndPos, 1e15 + 1}, {1e15 + 0.125, 0, rmRndPos, 1e15},  // one unit in the last place
    // Modes above 9: nearest, ties to even, without tolerance.
    {2.5, 0, 10, 2}, {2.675, 2, 10, 2.67},
};

TEST(DecimalRound, ModesOnOneTable) {
  for (const auto& c : kRoundCases) {
    long double r = DecimalRound(c.value, c.digits, c.mode);
    EXPECT_EQ(static_cast<double>(r), c.expected)
        << c.value << " digits " << c.digits << " mode " << int(c.mode) << " gave " << static_cast<double>(r);
  }
}

TEST(DecimalRound, UnchangedValues) {
  EXPECT_EQ(static_cast<double>(DecimalRound(2.5, 0, rmNone)), 2.5);
  EXPECT_EQ(static_cast<double>(DecimalRound(2.345, 2, rmNone)), 2.345);
  const double inf = std::numeric_limits<double>::infinity();
  for (uint8_t mode = 0; mode <= 10; ++mode) {
    EXPECT_TRUE(std::isnan(DecimalRound(std::nan(""), 2, mode)));
    EXPECT_EQ(DecimalRound(inf, 2, mode), inf);
    EXPECT_EQ(DecimalRound(-inf, -2, mode), -inf);
  }
}

TEST(DecimalRound, FuzzIsTheStatedDouble) {
  EXPECT_EQ(std::bit_cast<uint64_t>(DecimalRoundFuzz()), 0x3CC3C0000001E5EDull);
  EXPECT_DOUBLE_EQ(DecimalRoundFuzz(), 5.481726184209375e-16);
}

TEST(DecimalRound, ScaledValueOutside64BitsIsAnError) {
  EXPECT_EQ(krvtest::RaisedCode([] { DecimalRound(1e300, 0, rmHalfUp); }), 30521);
  EXPECT_EQ(krvtest::RaisedCode([] { DecimalRound(1e17, 4, rmHalfEven); }), 30521);
  EXPECT_EQ(krvtest::RaisedCode([] { DecimalRound(-9.3e18, 0, rmRndNeg); }), 30521);
  EXPECT_EQ(krvtest::RaisedCode([] { DecimalRound(1, 5000, rmHalfUp); }), 30521);
  EXPECT_EQ(static_cast<double>(DecimalRound(5, -400, rmHalfUp)), 0.0);
}

}  // namespace
