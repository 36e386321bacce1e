// The arithmetic and comparison of the numbers expressions meet most
// (INTEGER, LARGEINT, FLOAT) without the engine value's conversions or
// allocations. Each answers false when the value's general rules must decide
// (NULL, other types, a division by zero, an overflowing negation or
// quotient, a NaN in a comparison); otherwise its result is exactly what the
// engine value's own operation gives.
#pragma once

#include <cstdint>

#include "engine/foundation/KRVVariant.h"

// The operations of the arithmetic node: 21 add, 23 multiply, 24 divide.
bool KRVFastArithmetic(uint8_t op, TKRVVariant& self, const TKRVVariant& other);
bool KRVFastNegate(TKRVVariant& self);
// Sets `self` to a copy of `source` when both are such numbers.
bool KRVFastCopy(TKRVVariant& self, const TKRVVariant& source);
// The comparison code (0 equal, 1 less, 2 greater) of two such numbers.
bool KRVFastCompare(const TKRVVariant& left, const TKRVVariant& right, uint8_t& code);
