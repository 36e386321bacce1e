// The engine's one raw comparison of two typed values. Value comparison,
// index keys, constraint checks and the SQL comparison operators all use it,
// so its order is the order of every stored B-tree: it must stay a strict
// weak order for every type. Thread-safe; keeps no state.
#pragma once

#include <cstdint>

#include "engine/foundation/KRVTypes.h"

// Result codes of CompareValues.
enum : uint8_t {
  kKRVCompareEqual = 0,
  kKRVCompareLess = 1,       // left < right
  kKRVCompareGreater = 2,    // left > right
  kKRVCompareLeftNull = 3,   // left NULL, right not
  kKRVCompareRightNull = 4,  // right NULL, left not
  kKRVCompareBothNull = 5,
};

// The locale every caller passes: the user's default. The engine has one
// collation (platform/KRVCollation.h), so the value only documents the call.
inline constexpr int32_t kKRVUserDefaultLocale = 0x0400;

// Compares two values in their raw layouts (KRVTypes.h; any alignment).
//  1. A NULL side answers 3, 4 or 5 and nothing else is read.
//  2. Values of one type (but MEMO, WIDEMEMO) compare as they are, without
//     conversion or allocation. Two integer types (SHORTINT..CARDINAL)
//     compare as the numbers they hold, signed or unsigned (SMALLINT -1 is
//     less than WORD 1). Any other pair is brought to
//     ResultTypeOf(leftType, rightType, true): 30044 "Cannot compare
//     Incompatible DataTypes: '%s' and '%s'" when there is none; cast errors
//     (30051, 30052) pass through unchanged.
//  3. A non-NULL side without data raises 30140 "Value is Null".
//  4. By the common type: CHAR, STRING and BYTES as zero-terminated byte
//     text, WIDECHAR and WIDESTRING as zero-terminated UTF-16, both by the
//     engine's collation (ignoring case when `caseInsensitive`), with
//     `length` >= 0 only the first `length` characters of each; integers,
//     DATE and TIME by value; floats and CURRENCY in their own precision, a
//     NaN equal to any NaN and greater than every number; DATETIME by date,
//     then time; LOGICAL false < true. Any other type (BLOB, VARBYTES, 0)
//     raises 30047 "Unknown DataType: '%s'".
uint8_t CompareValues(const void* leftData, const void* rightData, TKRVBaseFieldType leftType,
                      TKRVBaseFieldType rightType, bool leftIsNull, bool rightIsNull, int32_t length,
                      bool caseInsensitive, int32_t locale = kKRVUserDefaultLocale);

// CompareValues as -1, 0, 1, NULL sorting below every value and two NULLs
// equal.
int CompareValuesInt(const void* leftData, const void* rightData, TKRVBaseFieldType leftType,
                     TKRVBaseFieldType rightType, bool leftIsNull, bool rightIsNull, int32_t length,
                     bool caseInsensitive, int32_t locale = kKRVUserDefaultLocale);

// The first level of the text order alone (KRVCollation.h): -1, 0 or 1 on
// two non-NULL text values of one type (CHAR, STRING, BYTES, WIDECHAR,
// WIDESTRING; zero-terminated, `length` as in CompareValues). Where it is
// not 0, CompareValues on the same arguments answers the same. Any other
// type raises 30047.
int CompareTextPrimary(const void* leftData, const void* rightData, TKRVBaseFieldType type, int32_t length,
                       bool caseInsensitive);
