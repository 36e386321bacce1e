// The engine's type codes, its date-time value and the SQL type table.
//
// Two one-byte code sets, 0 = no type in both:
//  - TKRVAdvancedFieldType (1..36): the type a column is declared with in SQL
//    (CHAR, VARCHAR, AUTOINC, MONEY ...);
//  - TKRVBaseFieldType (1..24): the storage type that values, records, keys
//    and conversions work with. Every advanced type has exactly one base type.
// Codes 1..4 are string types in both sets, but not the same ones (advanced 2
// is STRING, base 2 is WIDECHAR).
#pragma once

#include <cstdint>

#include "platform/dataset/KRVFieldType.h"

using TKRVAdvancedFieldType = uint8_t;
using TKRVBaseFieldType = uint8_t;

// Advanced type codes.
enum : TKRVAdvancedFieldType {
  aftUnknown = 0,
  aftChar = 1,
  aftString = 2,
  aftWideChar = 3,
  aftWideString = 4,
  aftShortInt = 5,
  aftSmallInt = 6,
  aftInteger = 7,
  aftLargeInt = 8,
  aftByte = 9,
  aftWord = 10,
  aftCardinal = 11,
  aftAutoInc = 12,
  aftAutoIncShortInt = 13,
  aftAutoIncSmallInt = 14,
  aftAutoIncInteger = 15,
  aftAutoIncLargeInt = 16,
  aftAutoIncByte = 17,
  aftAutoIncWord = 18,
  aftAutoIncCardinal = 19,
  aftSingle = 20,
  aftFloat = 21,
  aftExtended = 22,
  aftLogical = 23,
  aftCurrency = 24,
  aftDate = 25,
  aftTime = 26,
  aftDateTime = 27,
  aftTimeStamp = 28,
  aftBytes = 29,
  aftVarBytes = 30,
  aftBlob = 31,
  aftGraphic = 32,
  aftMemo = 33,
  aftFormattedMemo = 34,
  aftWideMemo = 35,
  aftGuid = 36,
};

// Base type codes and the value each holds (Size = the declared length):
//   1 CHAR       fixed-length byte string, zero-terminated      Size + 1 bytes
//   2 WIDECHAR   fixed-length UTF-16 string, zero-terminated     (Size + 1) * 2
//   3 STRING     variable-length byte string, zero-terminated   Size + 1
//   4 WIDESTRING variable-length UTF-16 string, zero-terminated (Size + 1) * 2
//   5..11        int8, int16, int32, int64, uint8, uint16, uint32
//  12..14        float, double, 80-bit extended (10 bytes)
//  15 DATE       int32 day number; 16 TIME int32 ms of the day; 17 DATETIME TKRVTimeStamp
//  18..20        BLOB, MEMO, WIDEMEMO: 10-byte BLOB reference in a memory record
//  21 LOGICAL    int16, 0 false, anything else true
//  22 CURRENCY   double holding the amount (not scaled)
//  23, 24        BYTES, VARBYTES                                 Size + 1
enum : TKRVBaseFieldType {
  bftUnknown = 0,
  bftChar = 1,
  bftWideChar = 2,
  bftString = 3,
  bftWideString = 4,
  bftShortInt = 5,
  bftSmallInt = 6,
  bftInteger = 7,
  bftLargeInt = 8,
  bftByte = 9,
  bftWord = 10,
  bftCardinal = 11,
  bftSingle = 12,
  bftFloat = 13,
  bftExtended = 14,
  bftDate = 15,
  bftTime = 16,
  bftDateTime = 17,
  bftBlob = 18,
  bftMemo = 19,
  bftWideMemo = 20,
  bftLogical = 21,
  bftCurrency = 22,
  bftBytes = 23,
  bftVarBytes = 24,
};

// The engine's date-time value, 8 bytes, date first.
//  - Date: day number in the proleptic Gregorian calendar, 0001-01-01 = 1
//    (1899-12-30 = 693594); kKRVNullDate means no date.
//  - Time: milliseconds since midnight, 0..86399999. A moment before
//    1899-12-30 that has a time of day carries a negative Time (the platform
//    value -1.25 is {693593, -21600000}), so on such a day a later time has
//    the lower Time: Date then Time is not the order of the moments there
//    (KRVTimeStampMoment is).
// In records and values it is two little-endian int32s: use Load and Store.
struct TKRVTimeStamp {
  int32_t Date;
  int32_t Time;

  static TKRVTimeStamp Load(const void* p);
  void Store(void* p) const;
  bool operator==(const TKRVTimeStamp&) const = default;
};

// The moment a timestamp {date, time} stands for, in milliseconds from the
// start of day number 0. On a day from 0001-01-01 to before 1899-12-30 a
// negative time is the time of day ({693593, -21600000} is 1899-12-29
// 06:00); any other time counts with its sign, as a number of days read as
// a timestamp has it ({2, 43200000} is 2.5 days, {0, -43200000} -0.5).
inline constexpr int64_t KRVTimeStampMoment(int32_t date, int32_t time) {
  constexpr int64_t kMillisecondsPerDay = 86400000;
  constexpr int32_t kDayNumberOf18991230 = 693594;
  const bool timeOfDayNegated = time < 0 && date >= 1 && date < kDayNumberOf18991230;
  return int64_t{date} * kMillisecondsPerDay + (timeOfDayNegated ? -int64_t{time} : int64_t{time});
}

inline constexpr int32_t kKRVNullDate = INT32_MIN;

// One row of the SQL type table.
struct TSQLFieldType {
  const char* TypeName;
  TKRVAdvancedFieldType AdvancedType;
  TKRVBaseFieldType BaseType;
  TKRVFieldType FieldType;
};

// The 62 rows of the SQL type table. Every lookup scans from the first row
// and takes the first match, so the order matters (ftWideString finds
// WIDECHAR before WIDESTRING; FLOAT and BLOB stand in several rows).
inline constexpr int kSQLFieldTypeCount = 62;
extern const TSQLFieldType SQLFieldTypes[kSQLFieldTypeCount];
