// The engine's type algebra: the result type of combining two typed values
// and the conversion of a value from one base type into another. Every
// expression, comparison, index key and stored default goes through these
// two rules. Both are pure functions of their arguments: thread-safe.
//
// Values are in the raw layouts of KRVTypes.h (strings zero-terminated,
// numbers in host order at any alignment, DATETIME as TKRVTimeStamp).
// Text conversions use the platform layer's fixed en-US forms: '.' decimals,
// short date M/d/yyyy, long time h:mm:ss AM/PM.
#pragma once

#include <cstdint>

#include "engine/foundation/KRVTypes.h"

// The base type of a binary operation's result (ForComparison false) or of
// the common type two values are compared in (ForComparison true); 0 when the
// two types do not combine. The left operand's row decides, so the rule is not
// symmetric (SHORTINT with WORD gives WORD, WORD with SHORTINT INTEGER).
// With ForComparison, a string type (1..4) against a date or time type
// (15..17) gives the date or time type instead of the string type.
// Never fails; BLOB, BYTES, VARBYTES and 0 combine with nothing.
TKRVBaseFieldType ResultTypeOf(TKRVBaseFieldType leftType, TKRVBaseFieldType rightType, bool forComparison);

// ResultTypeOf over declared types: the left advanced type when the result is
// the left operand's base type, else the right one when it is the right
// operand's, else the advanced type of the result (0 stays 0).
TKRVAdvancedFieldType ResultAdvancedTypeOf(TKRVAdvancedFieldType leftType, TKRVAdvancedFieldType rightType,
                                           bool forComparison);

// True when CastValueBuffer supports the pair (else it raises 30052).
// Nothing converts to MEMO, WIDEMEMO, BYTES, VARBYTES or 0, nor from BLOB,
// BYTES, VARBYTES or 0 (not even to the same type); only text converts to
// BLOB; CURRENCY and LOGICAL convert to no date or time, LOGICAL not to
// CURRENCY.
bool IsCastSupported(TKRVBaseFieldType fromType, TKRVBaseFieldType toType);

// Converts one value from `fromType` into a new EngineMemoryManager block in
// `toType`'s layout, which the caller owns; `newSize` is its byte size
// (strings count their terminator). `data` is not changed. `size` is the
// source's byte count, used only for MEMO and WIDEMEMO sources (-1 or 0: up
// to the first zero byte or character). Errors, with BaseTypeName of both
// types:
//  - 30052 "Cannot cast from '%s' to '%s'": the pair is not supported;
//  - 30051 "Cannot cast from '%s' to '%s'": a supported conversion failed
//    (text that does not parse, a number outside the target integer type, a
//    float outside the target's range, an impossible date, memory).
// No block survives an error.
// Text to SHORTINT, SMALLINT, BYTE, WORD and CARDINAL refuses numbers outside
// the target's range (30051) instead of cutting them; numbers of other types
// are cut or extended by two's complement.
void* CastValueBuffer(const void* data, int32_t size, TKRVBaseFieldType fromType, TKRVBaseFieldType toType,
                      int32_t& newSize);
// False when CastValueBuffer would cut the value rather than refuse it: a
// number (integer, float, CURRENCY, a date's or time's number, LOGICAL)
// whose whole part lies outside the range of the integer type `toType`.
// True for every other value, so a value that is to be stored in a column
// is checked with this before the cast (text into a narrow integer type is
// refused by the cast itself; a float that has no 64-bit whole part too).
bool CastKeepsNumber(const void* data, int32_t size, TKRVBaseFieldType fromType, TKRVBaseFieldType toType);
// CastValueBuffer without the size of the result.
void* CastValue(const void* data, int32_t size, TKRVBaseFieldType fromType, TKRVBaseFieldType toType);
