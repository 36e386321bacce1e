// The arithmetic and comparison of the numbers expressions meet most
// (INTEGER, LARGEINT, FLOAT), worked in registers without the engine value's
// conversions or allocations. Each step answers false when the engine
// value's general rules must decide (NULL, other types, a division by zero,
// an overflowing negation or quotient, a NaN in a comparison); otherwise its
// result is exactly what the engine value's own operation gives.
#pragma once

#include <cstdint>

#include "engine/foundation/KRVVariant.h"

struct TKRVFastNumber {
  TKRVBaseFieldType Type = 0;  // bftInteger, bftLargeInt or bftFloat
  int64_t I = 0;               // the whole-number types
  double D = 0;                // FLOAT
};

// False for NULL and for other types.
bool KRVLoadFastNumber(const TKRVVariant& value, TKRVFastNumber& number);
// Stores `number` in its type, reusing the value's block when it fits.
void KRVStoreFastNumber(TKRVVariant& value, const TKRVFastNumber& number);
// acc := acc op other for 21 add, 23 multiply, 24 divide.
bool KRVFastArithmetic(uint8_t op, TKRVFastNumber& acc, const TKRVFastNumber& other);
bool KRVFastNegate(TKRVFastNumber& number);
// The comparison code (0 equal, 1 less, 2 greater).
bool KRVFastCompare(const TKRVFastNumber& left, const TKRVFastNumber& right, uint8_t& code);
