#include "engine/foundation/KRVTypesRoutines.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVMemory.h"
#include "platform/KRVCodePage.h"
#include "platform/KRVConvertError.h"
#include "platform/KRVNumberFormat.h"

namespace {

template <class Pred>
const TSQLFieldType* FindRow(Pred pred) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (pred(row)) return &row;
  return nullptr;
}

// The first row of each advanced type and of each field type (both one
// byte), found once: the two lookups every value conversion makes.
struct TFirstRows {
  const TSQLFieldType* ByAdvancedType[256] = {};
  const TSQLFieldType* ByFieldType[256] = {};
  TFirstRows() {
    for (const TSQLFieldType& row : SQLFieldTypes) {
      if (!ByAdvancedType[row.AdvancedType]) ByAdvancedType[row.AdvancedType] = &row;
      if (!ByFieldType[row.FieldType]) ByFieldType[row.FieldType] = &row;
    }
  }
};

const TFirstRows& FirstRows() {
  static const TFirstRows rows;
  return rows;
}

}  // namespace

TKRVBaseFieldType AdvancedTypeToBaseType(TKRVAdvancedFieldType advancedType) {
  const TSQLFieldType* row = FirstRows().ByAdvancedType[advancedType];
  return row ? row->BaseType : 0;
}

TKRVAdvancedFieldType BaseTypeToAdvancedType(TKRVBaseFieldType baseType) {
  const auto* row = FindRow([&](const TSQLFieldType& r) { return r.BaseType == baseType; });
  return row ? row->AdvancedType : 0;
}

TKRVAdvancedFieldType FieldTypeToAdvancedType(TKRVFieldType fieldType) {
  const TSQLFieldType* row = FirstRows().ByFieldType[fieldType];
  if (!row) KRVRaise(gFoundationMessages, 30289, {std::to_string(static_cast<int>(fieldType))});
  return row->AdvancedType;
}

TKRVFieldType AdvancedTypeToFieldType(TKRVAdvancedFieldType advancedType) {
  const auto* row = FindRow([&](const TSQLFieldType& r) { return r.AdvancedType == advancedType; });
  return row ? row->FieldType : ftUnknown;
}

std::string AdvancedTypeName(TKRVAdvancedFieldType advancedType) {
  const auto* row = FindRow([&](const TSQLFieldType& r) { return r.AdvancedType == advancedType; });
  return row ? row->TypeName : "Unknown";
}

std::string BaseTypeName(TKRVBaseFieldType baseType) {
  const auto* row = FindRow([&](const TSQLFieldType& r) { return r.BaseType == baseType; });
  return row ? row->TypeName : "Unknown";
}

TKRVAdvancedFieldType TypeNameToAdvancedType(std::string_view typeName) {
  std::string upper = KRVAnsiUpperCase(typeName);
  const auto* row = FindRow([&](const TSQLFieldType& r) { return upper == r.TypeName; });
  return row ? row->AdvancedType : 0;
}

bool IsStringBaseType(uint8_t t) { return t >= 1 && t <= 4; }
bool IsWideBaseType(uint8_t t) { return t == 2 || t == 4; }
bool IsNumericBaseType(uint8_t t) { return (t >= 5 && t <= 14) || t == 22; }
bool IsDateTimeBaseType(uint8_t t) { return t >= 15 && t <= 17; }
bool IsBLOBBaseType(uint8_t t) { return t >= 18 && t <= 20; }

bool IntegerBaseTypeRange(uint8_t t, int64_t& low, int64_t& high) {
  switch (t) {
    case bftShortInt: low = INT8_MIN, high = INT8_MAX; return true;
    case bftSmallInt: low = INT16_MIN, high = INT16_MAX; return true;
    case bftInteger: low = INT32_MIN, high = INT32_MAX; return true;
    case bftLargeInt: low = INT64_MIN, high = INT64_MAX; return true;
    case bftByte: low = 0, high = UINT8_MAX; return true;
    case bftWord: low = 0, high = UINT16_MAX; return true;
    case bftCardinal: low = 0, high = UINT32_MAX; return true;
    default: return false;
  }
}
bool IsStringAdvancedType(uint8_t t) { return (t >= 1 && t <= 4) || t == 36; }
bool IsWideAdvancedType(uint8_t t) { return t == 3 || t == 4; }
bool IsBytesAdvancedType(uint8_t t) { return t == 29 || t == 30; }
bool IsAutoincAdvancedType(uint8_t t) { return t >= 12 && t <= 19; }
bool IsBLOBAdvancedType(uint8_t t) { return t >= 31 && t <= 35; }
bool IsSizedAdvancedType(uint8_t t) { return (t >= 1 && t <= 4) || t == 29 || t == 30; }
bool IsComparableAdvancedType(uint8_t t) { return (t >= 1 && t <= 28) || (t >= 33 && t <= 35); }

int32_t GetDataTypeSize(TKRVBaseFieldType baseType, int32_t size) {
  switch (baseType) {
    case bftChar:
    case bftString:
    case bftBytes:
    case bftVarBytes: return KRVWrapAdd(size, 1);  // 32-bit arithmetic that wraps, never undefined
    case bftWideChar:
    case bftWideString: return KRVWrapMul(KRVWrapAdd(size, 1), 2);
    case bftShortInt:
    case bftByte: return 1;
    case bftSmallInt:
    case bftWord:
    case bftLogical: return 2;
    case bftInteger:
    case bftCardinal:
    case bftSingle:
    case bftDate:
    case bftTime: return 4;
    case bftLargeInt:
    case bftFloat:
    case bftDateTime:
    case bftCurrency: return 8;
    case bftExtended:
    case bftBlob:
    case bftMemo:
    case bftWideMemo: return 10;
    default: KRVRaise(gFoundationMessages, 30050, {BaseTypeName(baseType)});
  }
}

void CopyValueToNewMemory(TKRVBaseFieldType baseType, const void* value, void*& data, int32_t& dataSize) {
  data = nullptr;
  int32_t size;
  if (IsStringBaseType(baseType)) {
    int32_t length = 0;
    if (value) {
      const auto* p = static_cast<const uint8_t*>(value);
      if (IsWideBaseType(baseType)) {
        for (;; ++length) {
          char16_t c;
          std::memcpy(&c, p + static_cast<size_t>(length) * 2, 2);
          if (c == 0) break;
        }
      } else {
        length = static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(p)));
      }
    }
    size = GetDataTypeSize(baseType, length);
  } else {
    try {
      size = GetDataTypeSize(baseType, 0);
    } catch (const EKRVException&) {
      return;  // an unknown type gives no value
    }
  }
  dataSize = size;
  data = EngineMemoryManager->GetMem(size);  // a failed allocation raises
  if (!value) KRVRaise(gFoundationMessages, 30054);
  std::memcpy(data, value, static_cast<size_t>(size));
}

TKRVDateTime EngineDateToDateTime(int32_t dayNumber) {
  return static_cast<double>(static_cast<int64_t>(dayNumber) - kKRVDateDeltaDays);
}

int32_t DateTimeToEngineDate(TKRVDateTime value) {
  int64_t days;
  if (!KRVTrunc(value, days) || days + kKRVDateDeltaDays > INT32_MAX || days + kKRVDateDeltaDays < INT32_MIN)
    throw EKRVConvertError("Date-time value out of range");
  return static_cast<int32_t>(days + kKRVDateDeltaDays);
}

TKRVDateTime EngineTimeToDateTime(int32_t milliseconds) {
  return static_cast<double>(milliseconds % kKRVMSecsPerDay) / kKRVMSecsPerDay;
}

namespace {

// Milliseconds of the fraction of `value`, halves to even, keeping the sign;
// may be +-86400000 when the fraction rounds to a whole day.
int32_t RoundedTimeOfDay(TKRVDateTime value) {
  int64_t ms = 0;
  if (!std::isfinite(value) || !KRVRound(KRVFrac(value) * static_cast<long double>(kKRVMSecsPerDay), ms)) return 0;
  return static_cast<int32_t>(ms);
}

}  // namespace

int32_t DateTimeToEngineTime(TKRVDateTime value) { return RoundedTimeOfDay(value) % kKRVMSecsPerDay; }

TKRVDateTime EngineTimeStampToDateTime(const TKRVTimeStamp& timeStamp) {
  return EngineDateToDateTime(timeStamp.Date) + EngineTimeToDateTime(timeStamp.Time);
}

void DateTimeToEngineTimeStamp(TKRVTimeStamp& timeStamp, TKRVDateTime value) {
  int32_t date = DateTimeToEngineDate(value);
  int32_t time = RoundedTimeOfDay(value);
  if (time == kKRVMSecsPerDay || time == -kKRVMSecsPerDay) {
    date += time > 0 ? 1 : -1;
    time = 0;
  }
  timeStamp.Date = date;
  timeStamp.Time = time;
}

namespace {

// A day whose time of day is stored negative.
bool BeforeDayZero(int64_t dayNumber) { return dayNumber >= 1 && dayNumber < kKRVDateDeltaDays; }

static_assert(KRVTimeStampMoment(kKRVDateDeltaDays, 1) == int64_t{kKRVDateDeltaDays} * kKRVMSecsPerDay + 1);
static_assert(KRVTimeStampMoment(kKRVDateDeltaDays - 1, -1) == int64_t{kKRVDateDeltaDays - 1} * kKRVMSecsPerDay + 1);

}  // namespace

int64_t EngineTimeStampToMilliseconds(const TKRVTimeStamp& timeStamp) {
  return KRVTimeStampMoment(timeStamp.Date, timeStamp.Time);
}

TKRVTimeStamp MillisecondsToEngineTimeStamp(int64_t milliseconds) {
  int64_t day = milliseconds / kKRVMSecsPerDay, time = milliseconds % kKRVMSecsPerDay;
  if (time < 0) {
    time += kKRVMSecsPerDay;
    --day;
  }
  const auto date = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(day)));
  return {date, static_cast<int32_t>(BeforeDayZero(day) ? -time : time)};
}

bool ExtractDigitGroup(std::string_view text, int digits, int& value, size_t& position) {
  int count = 0;
  value = 0;
  while (position <= text.size() && text[position - 1] >= '0' && text[position - 1] <= '9') {
    if (count < 9) value = value * 10 + (text[position - 1] - '0');
    ++count;
    ++position;
  }
  ++position;  // the separator, whatever it is, or past the end
  return count == digits;
}

namespace {

bool ReadGroups(std::string_view text, std::initializer_list<int> digits, int* values) {
  size_t position = 1;
  for (int d : digits)
    if (!ExtractDigitGroup(text, d, *values++, position)) return false;
  return position > text.size();
}

}  // namespace

bool StrToDateLiteral(std::string_view text, TKRVDateTime& value) {
  int v[3];
  if (!ReadGroups(text, {4, 2, 2}, v)) return false;
  value = KRVEncodeDate(v[0], v[1], v[2]);
  return true;
}

bool StrToTimeLiteral(std::string_view text, TKRVDateTime& value) {
  int v[3];
  if (!ReadGroups(text, {2, 2, 2}, v)) return false;
  value = KRVEncodeTime(v[0], v[1], v[2], 0);
  return true;
}

bool StrToDateTimeLiteral(std::string_view text, TKRVDateTime& value) {
  int v[6];
  if (!ReadGroups(text, {4, 2, 2, 2, 2, 2}, v)) return false;
  value = KRVComposeDateTime(KRVEncodeDate(v[0], v[1], v[2]), KRVEncodeTime(v[3], v[4], v[5], 0));
  return true;
}
