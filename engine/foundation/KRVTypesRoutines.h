// Routines on type codes and typed values: table lookups, type predicates,
// value sizes, copies of values into engine memory, the engine's date-time
// conversions and the readers of date and time literals. All thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/KRVTypes.h"
#include "platform/KRVDateTime.h"

// Lookups in SQLFieldTypes (first matching row). The base and advanced
// lookups answer 0 when nothing matches, the names "Unknown".
TKRVBaseFieldType AdvancedTypeToBaseType(TKRVAdvancedFieldType advancedType);
TKRVAdvancedFieldType BaseTypeToAdvancedType(TKRVBaseFieldType baseType);
// Raises 30289 (the field type's number in decimal) for a field type that
// has no engine type.
TKRVAdvancedFieldType FieldTypeToAdvancedType(TKRVFieldType fieldType);
TKRVFieldType AdvancedTypeToFieldType(TKRVAdvancedFieldType advancedType);
std::string AdvancedTypeName(TKRVAdvancedFieldType advancedType);
std::string BaseTypeName(TKRVBaseFieldType baseType);
// The advanced type of a declared SQL type name (any case); 0 when unknown.
TKRVAdvancedFieldType TypeNameToAdvancedType(std::string_view typeName);

// Predicates on base codes.
bool IsStringBaseType(uint8_t baseType);   // 1..4 (also right for advanced codes)
bool IsWideBaseType(uint8_t baseType);     // 2, 4
bool IsNumericBaseType(uint8_t baseType);  // 5..14, 22 (not LOGICAL)
bool IsDateTimeBaseType(uint8_t baseType); // 15..17
bool IsBLOBBaseType(uint8_t baseType);     // 18..20
// The values an integer base type holds (SHORTINT -128..127, BYTE 0..255,
// SMALLINT, WORD, INTEGER, CARDINAL, LARGEINT the whole 64 bits) in `low`
// and `high`; false, both left alone, for a type that is not an integer.
bool IntegerBaseTypeRange(uint8_t baseType, int64_t& low, int64_t& high);
// Predicates on advanced codes.
bool IsStringAdvancedType(uint8_t advancedType);      // 1..4, 36 (GUID)
bool IsWideAdvancedType(uint8_t advancedType);        // 3, 4
bool IsBytesAdvancedType(uint8_t advancedType);       // 29, 30
bool IsAutoincAdvancedType(uint8_t advancedType);     // 12..19
bool IsBLOBAdvancedType(uint8_t advancedType);        // 31..35
bool IsSizedAdvancedType(uint8_t advancedType);       // 1..4, 29, 30: declared with a length
bool IsComparableAdvancedType(uint8_t advancedType);  // 1..28, 33..35

// The byte size of one value of `baseType` declared with length `size`.
// Raises 30050 with BaseTypeName of the code for any other code.
int32_t GetDataTypeSize(TKRVBaseFieldType baseType, int32_t size);

// Copies one value into a new EngineMemoryManager block that the caller owns.
// For the string types 1..4 `value` points at a zero-terminated string (byte
// or UTF-16 units, any alignment) and the copy takes it with its terminator;
// for every other type `value` points at the value and GetDataTypeSize(type,
// 0) bytes are copied (1 for BYTES and VARBYTES). `data` is set to nullptr
// first. An unknown type leaves `data` nullptr without an error; a failed
// allocation raises the memory manager's error; a nullptr `value` raises
// 30054 with the block left in `data`.
void CopyValueToNewMemory(TKRVBaseFieldType baseType, const void* value, void*& data, int32_t& dataSize);

// Conversions between engine values and the platform date-time value.
inline constexpr int32_t kKRVDateDeltaDays = kKRVDateDelta;  // 693594, the day number of 1899-12-30
TKRVDateTime EngineDateToDateTime(int32_t dayNumber);
// Truncation toward zero + 693594; EKRVConvertError when out of range.
int32_t DateTimeToEngineDate(TKRVDateTime value);
// The fraction of milliseconds / 86400000 (86400000 gives 0).
TKRVDateTime EngineTimeToDateTime(int32_t milliseconds);
// Fraction of `value` * 86400000, halves to even, keeping the sign. A time
// that rounds to a whole day gives 0 (the day is dropped).
int32_t DateTimeToEngineTime(TKRVDateTime value);
TKRVDateTime EngineTimeStampToDateTime(const TKRVTimeStamp& timeStamp);
// As DateTimeToEngineDate and DateTimeToEngineTime, except that a time that
// rounds to a whole day carries into Date.
void DateTimeToEngineTimeStamp(TKRVTimeStamp& timeStamp, TKRVDateTime value);
// A stored timestamp as milliseconds from the start of day number 0
// (KRVTimeStampMoment), and back. On a day from 0001-01-01 to before
// 1899-12-30 a negative time is the time of day as the date-time value
// carries it, so a day number and a time cannot be moved apart: a moment is
// moved as these milliseconds. Back, a day from 0001-01-01 to before
// 1899-12-30 gets its time of day negative, as DateTimeToEngineTimeStamp
// stores it, any other its time of day; the day number is kept in 32 bits
// (wrapping as day numbers do).
int64_t EngineTimeStampToMilliseconds(const TKRVTimeStamp& timeStamp);
TKRVTimeStamp MillisecondsToEngineTimeStamp(int64_t milliseconds);

// Literal readers: groups of exactly the given digit counts, each followed by
// one separator of any kind (one trailing character is tolerated). False for
// text of another shape; EKRVConvertError for an impossible date or time.
// Date yyyy mm dd; time hh nn ss; date-time yyyy mm dd hh nn ss.
bool StrToDateLiteral(std::string_view text, TKRVDateTime& value);
bool StrToTimeLiteral(std::string_view text, TKRVDateTime& value);
bool StrToDateTimeLiteral(std::string_view text, TKRVDateTime& value);
// One group: decimal digits from `position` (1-based) up to the first
// non-digit or the end; then `position` moves one past that character. True
// when exactly `digits` digits were read.
bool ExtractDigitGroup(std::string_view text, int digits, int& value, size_t& position);
