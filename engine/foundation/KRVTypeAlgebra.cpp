#include "engine/foundation/KRVTypeAlgebra.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "platform/KRVCodePage.h"
#include "platform/KRVDateTime.h"
#include "platform/KRVExtended.h"
#include "platform/KRVNumberFormat.h"

namespace {

// The result-type table as printed: rows and columns are the base types
// 1..17, 19..22 in this order; 0 = no common type.
constexpr uint8_t kTableTypes[21] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 22};
constexpr uint8_t kResultTable[21][21] = {
    //        1   2   3   4   5   6   7   8   9  10  11  12  13  14  15  16  17  19  20  21  22
    /*  1 */ {1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1},
    /*  2 */ {2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
    /*  3 */ {3, 2, 3, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3},
    /*  4 */ {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    /*  5 */ {1, 2, 3, 4, 5, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 5, 22},
    /*  6 */ {1, 2, 3, 4, 6, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 6, 22},
    /*  7 */ {1, 2, 3, 4, 7, 7, 7, 8, 7, 7, 8, 12, 13, 14, 15, 16, 17, 0, 0, 7, 22},
    /*  8 */ {1, 2, 3, 4, 8, 8, 8, 8, 8, 8, 8, 12, 13, 14, 15, 16, 17, 0, 0, 8, 22},
    /*  9 */ {1, 2, 3, 4, 6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 9, 22},
    /* 10 */ {1, 2, 3, 4, 7, 7, 7, 8, 10, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 10, 22},
    /* 11 */ {1, 2, 3, 4, 8, 8, 8, 8, 11, 11, 11, 12, 13, 14, 15, 16, 17, 0, 0, 11, 22},
    /* 12 */ {1, 2, 3, 4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17, 0, 0, 12, 22},
    /* 13 */ {1, 2, 3, 4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17, 0, 0, 13, 22},
    /* 14 */ {1, 2, 3, 4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17, 0, 0, 14, 22},
    /* 15 */ {1, 2, 3, 4, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 17, 0, 0, 0, 0},
    /* 16 */ {1, 2, 3, 4, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17, 0, 0, 0, 0},
    /* 17 */ {1, 2, 3, 4, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 0, 0, 0, 0},
    /* 19 */ {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0},
    /* 20 */ {2, 2, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0},
    /* 21 */ {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 21, 0},
    /* 22 */ {1, 2, 3, 4, 22, 22, 22, 22, 22, 22, 22, 12, 13, 14, 0, 0, 0, 0, 0, 0, 22},
};

// Base type -> row/column of kResultTable, -1 for the types without one.
struct TTableIndex {
  int8_t Index[256];
  constexpr TTableIndex() : Index() {
    for (int i = 0; i < 256; ++i) Index[i] = -1;
    for (int i = 0; i < 21; ++i) Index[kTableTypes[i]] = static_cast<int8_t>(i);
  }
};
constexpr TTableIndex kTableIndex;

bool IsIntegerType(TKRVBaseFieldType t) { return t >= bftShortInt && t <= bftCardinal; }
bool IsByteTextType(TKRVBaseFieldType t) { return t == bftChar || t == bftString; }
bool IsWideTextType(TKRVBaseFieldType t) { return t == bftWideChar || t == bftWideString; }

template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A supported conversion that cannot be done; turned into 30051.
struct ECastFailed {};

// Integer values of the integer types, sign- or zero-extended.
int64_t LoadInteger(TKRVBaseFieldType type, const void* p) {
  switch (type) {
    case bftShortInt: return Load<int8_t>(p);
    case bftSmallInt: return Load<int16_t>(p);
    case bftInteger: return Load<int32_t>(p);
    case bftLargeInt: return Load<int64_t>(p);
    case bftByte: return Load<uint8_t>(p);
    case bftWord: return Load<uint16_t>(p);
    default: return Load<uint32_t>(p);  // bftCardinal
  }
}

long double LoadFloat(TKRVBaseFieldType type, const void* p) {
  switch (type) {
    case bftSingle: return Load<float>(p);
    case bftExtended: return KRVLoadExtended(p);
    default: return Load<double>(p);  // FLOAT, CURRENCY
  }
}

// The decoded source value.
enum class TKind { Ansi, Wide, Int, Float, Curr, Date, Time, DateTime, Logical };
struct TSource {
  TKind Kind;
  bool Memo = false;          // text of a MEMO or WIDEMEMO: LARGEINT by the 32-bit parser
  bool DateLiterals = false;  // CHAR and STRING also read date and time literals
  std::string Ansi;
  std::u16string Wide;
  int64_t Int = 0;
  long double Float = 0;
  int32_t Date = 0, Time = 0;
  uint16_t Logical = 0;
};

std::string ZeroTerminated(const void* p) { return std::string(static_cast<const char*>(p)); }

std::u16string ZeroTerminatedWide(const uint8_t* p, int64_t maxUnits) {
  std::u16string s;
  for (int64_t i = 0; i < maxUnits; ++i) {
    char16_t c;
    std::memcpy(&c, p + i * 2, 2);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

TSource Decode(const void* data, int32_t size, TKRVBaseFieldType from) {
  TSource s;
  const auto* p = static_cast<const uint8_t*>(data);
  switch (from) {
    case bftChar:
    case bftString:
      s.Kind = TKind::Ansi;
      s.DateLiterals = true;
      s.Ansi = ZeroTerminated(p);
      break;
    case bftWideChar:
    case bftWideString:
      s.Kind = TKind::Wide;
      s.Wide = ZeroTerminatedWide(p, std::numeric_limits<int64_t>::max() / 2);
      break;
    case bftMemo:
      s.Kind = TKind::Ansi;
      s.Memo = true;
      s.Ansi = size < 1 ? ZeroTerminated(p) : std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(size));
      break;
    case bftWideMemo:
      s.Kind = TKind::Wide;
      s.Memo = true;
      if (size < 1) {
        s.Wide = ZeroTerminatedWide(p, std::numeric_limits<int64_t>::max() / 2);
      } else {
        s.Wide.resize(static_cast<size_t>(size / 2));
        if (!s.Wide.empty()) std::memcpy(s.Wide.data(), p, s.Wide.size() * 2);
      }
      break;
    case bftDate:
      s.Kind = TKind::Date;
      s.Date = Load<int32_t>(p);
      break;
    case bftTime:
      s.Kind = TKind::Time;
      s.Time = Load<int32_t>(p);
      break;
    case bftDateTime: {
      s.Kind = TKind::DateTime;
      TKRVTimeStamp ts = TKRVTimeStamp::Load(p);
      s.Date = ts.Date;
      s.Time = ts.Time;
      break;
    }
    case bftLogical:
      s.Kind = TKind::Logical;
      s.Logical = Load<uint16_t>(p);
      break;
    case bftCurrency:
      s.Kind = TKind::Curr;
      s.Float = Load<double>(p);
      break;
    default:
      if (IsIntegerType(from)) {
        s.Kind = TKind::Int;
        s.Int = LoadInteger(from, p);
      } else {
        s.Kind = TKind::Float;
        s.Float = LoadFloat(from, p);
      }
  }
  return s;
}

// ---- results ----

void* NewBlock(TKRVBaseFieldType type, const void* value, int32_t& newSize) {
  void* block = nullptr;
  try {
    CopyValueToNewMemory(type, value, block, newSize);
  } catch (...) {
    if (block) EngineMemoryManager->FreeAndNillMem(block);
    throw;
  }
  if (!block) throw ECastFailed{};
  return block;
}

void* NewAnsi(const std::string& text, int32_t& newSize) { return NewBlock(bftString, text.c_str(), newSize); }
void* NewWide(const std::u16string& text, int32_t& newSize) { return NewBlock(bftWideString, text.c_str(), newSize); }

// Two's complement cut of `v` to the integer type `to`.
void* NewInteger(int64_t v, TKRVBaseFieldType to, int32_t& newSize) {
  uint8_t buf[8];
  auto u = static_cast<uint64_t>(v);
  switch (to) {
    case bftShortInt:
    case bftByte: buf[0] = static_cast<uint8_t>(u); break;
    case bftSmallInt:
    case bftWord: {
      auto w = static_cast<uint16_t>(u);
      std::memcpy(buf, &w, 2);
      break;
    }
    case bftInteger:
    case bftCardinal: {
      auto w = static_cast<uint32_t>(u);
      std::memcpy(buf, &w, 4);
      break;
    }
    default: std::memcpy(buf, &u, 8);
  }
  return NewBlock(to, buf, newSize);
}

// `x` rounded to the float type `to` (or CURRENCY); a finite value beyond the
// target's range fails.
void* NewFloat(long double x, TKRVBaseFieldType to, int32_t& newSize) {
  uint8_t buf[kKRVExtendedSize];
  if (to == bftSingle) {
    auto f = static_cast<float>(x);
    if (std::isinf(f) && std::isfinite(x)) throw ECastFailed{};
    std::memcpy(buf, &f, 4);
  } else if (to == bftExtended) {
    KRVStoreExtended(buf, x);
  } else {
    auto d = static_cast<double>(x);
    if (std::isinf(d) && std::isfinite(x)) throw ECastFailed{};
    std::memcpy(buf, &d, 8);
  }
  return NewBlock(to, buf, newSize);
}

void* NewInt32(int32_t v, TKRVBaseFieldType to, int32_t& newSize) { return NewBlock(to, &v, newSize); }

void* NewTimeStamp(int32_t date, int32_t time, int32_t& newSize) {
  uint8_t buf[8];
  TKRVTimeStamp{date, time}.Store(buf);
  return NewBlock(bftDateTime, buf, newSize);
}

void* NewLogical(bool value, int32_t& newSize) {
  uint16_t v = value ? 0xFFFF : 0;
  return NewBlock(bftLogical, &v, newSize);
}

int64_t TruncOrFail(long double x) {
  int64_t v;
  if (!KRVTrunc(x, v)) throw ECastFailed{};
  return v;
}

// ---- text sources ----

// Text to an integer type. The value must fit the target: a number that does
// not is refused rather than cut. INTEGER reads 32-bit text, LARGEINT 64-bit
// text (32-bit from a memo), CARDINAL 64-bit text.
int64_t TextToInteger(const std::string& text, TKRVBaseFieldType to, bool memo) {
  int64_t v;
  if ((to == bftLargeInt && !memo) || to == bftCardinal) {
    if (!KRVTryStrToInt64(text, v)) throw ECastFailed{};
  } else {
    int32_t v32;
    if (!KRVTryStrToInt(text, v32)) throw ECastFailed{};
    v = v32;
  }
  int64_t lo = 0, hi = 0;
  if (IntegerBaseTypeRange(to, lo, hi) && (v < lo || v > hi)) throw ECastFailed{};
  return v;
}

void* FromText(const TSource& s, TKRVBaseFieldType to, int32_t& newSize) {
  // Wide text reaches every target but the strings and BLOB as bytes.
  const std::string& text = s.Ansi;
  if (IsIntegerType(to)) return NewInteger(TextToInteger(text, to, s.Memo), to, newSize);
  switch (to) {
    case bftSingle:
    case bftFloat: {
      double d;
      if (!KRVTryStrToFloat(text, d)) throw ECastFailed{};
      return NewFloat(d, to, newSize);
    }
    case bftExtended: {
      long double x;
      if (!KRVTryStrToExtended(text, x)) throw ECastFailed{};
      return NewFloat(x, to, newSize);
    }
    case bftCurrency: {
      double d;
      if (!KRVTryStrToCurr(text, d)) throw ECastFailed{};
      return NewFloat(d, to, newSize);
    }
    case bftLogical: {
      std::string upper = KRVAnsiUpperCase(text);
      return NewLogical(upper == "1" || upper == "TRUE", newSize);
    }
    case bftDate: {
      TKRVDateTime v;
      if (!(s.DateLiterals && (StrToDateTimeLiteral(text, v) || StrToDateLiteral(text, v))) &&
          !KRVTryStrToDate(text, v))
        throw ECastFailed{};
      return NewInt32(DateTimeToEngineDate(v), bftDate, newSize);
    }
    case bftTime: {
      TKRVDateTime v;
      if (!(s.DateLiterals && StrToTimeLiteral(text, v)) && !KRVTryStrToTime(text, v)) throw ECastFailed{};
      return NewInt32(DateTimeToEngineTime(v), bftTime, newSize);
    }
    case bftDateTime: {
      TKRVDateTime v;
      if (!(s.DateLiterals && (StrToDateTimeLiteral(text, v) || StrToDateLiteral(text, v))) &&
          !KRVTryStrToDateTime(text, v))
        throw ECastFailed{};
      TKRVTimeStamp ts;
      DateTimeToEngineTimeStamp(ts, v);
      return NewTimeStamp(ts.Date, ts.Time, newSize);
    }
    default: throw ECastFailed{};
  }
}

// ---- other sources ----

std::string SourceText(const TSource& s) {
  switch (s.Kind) {
    case TKind::Int: return std::to_string(s.Int);
    case TKind::Float: return KRVFloatToStr(s.Float, 15);
    case TKind::Curr: return KRVCurrToStr(static_cast<double>(s.Float));
    case TKind::Date: return s.Date == kKRVNullDate ? std::string() : KRVDateToStr(EngineDateToDateTime(s.Date));
    // Midnight is a time like any other: "12:00:00 AM", never the empty (NULL) text.
    case TKind::Time: return KRVTimeToStr(EngineTimeToDateTime(s.Time));
    case TKind::DateTime:
      if (s.Date == kKRVNullDate && s.Time == 0) return std::string();
      return KRVDateTimeToStr(EngineTimeStampToDateTime(TKRVTimeStamp{s.Date, s.Time}));
    case TKind::Logical: return s.Logical ? "True" : "False";
    default: return s.Ansi;
  }
}

void* FromNumber(const TSource& s, TKRVBaseFieldType to, int32_t& newSize) {
  // An integer view of the source for the integer, date and time targets.
  auto whole = [&]() -> int64_t {
    switch (s.Kind) {
      case TKind::Int: return s.Int;
      case TKind::Float:
      case TKind::Curr: return TruncOrFail(s.Float);
      case TKind::Date: return s.Date;
      case TKind::Time: return s.Time;
      case TKind::DateTime: return s.Date;
      default: return s.Logical ? 1 : 0;
    }
  };
  // A float view for the float targets and CURRENCY.
  auto real = [&]() -> long double {
    switch (s.Kind) {
      case TKind::Float:
      case TKind::Curr: return s.Float;
      case TKind::DateTime:
        return static_cast<long double>(s.Date == kKRVNullDate ? 0 : s.Date) +
               static_cast<long double>(s.Time) / kKRVMSecsPerDay;
      default: return static_cast<long double>(whole());
    }
  };
  if (IsIntegerType(to)) return NewInteger(whole(), to, newSize);
  switch (to) {
    case bftSingle:
    case bftFloat:
    case bftExtended: return NewFloat(real(), to, newSize);
    case bftCurrency: {
      if (s.Kind == TKind::Curr) {
        double same = static_cast<double>(s.Float);
        return NewBlock(bftCurrency, &same, newSize);
      }
      long double x = real();
      if (s.Kind == TKind::DateTime) x = KRVRoundTo4(static_cast<double>(x));
      return NewFloat(x, to, newSize);
    }
    case bftLogical:
      switch (s.Kind) {
        case TKind::Float:
        case TKind::Curr: return NewLogical(s.Float != 0, newSize);  // NaN is true
        case TKind::Date: return NewLogical(s.Date != kKRVNullDate, newSize);
        case TKind::DateTime: return NewLogical(!(s.Date == kKRVNullDate && s.Time == 0), newSize);
        case TKind::Logical: return NewBlock(bftLogical, &s.Logical, newSize);
        default: return NewLogical(whole() != 0, newSize);
      }
    case bftDate: return NewInt32(static_cast<int32_t>(whole()), bftDate, newSize);
    case bftTime:
      switch (s.Kind) {
        case TKind::Float: return NewInt32(static_cast<int32_t>(TruncOrFail(s.Float) % kKRVMSecsPerDay), to, newSize);
        case TKind::Date: return NewInt32(s.Date % kKRVMSecsPerDay, to, newSize);
        case TKind::DateTime: return NewInt32(s.Time, to, newSize);
        default: return NewInt32(static_cast<int32_t>(whole()), to, newSize);
      }
    case bftDateTime:
      switch (s.Kind) {
        case TKind::Float: {
          int64_t ms = TruncOrFail(KRVFrac(s.Float) * kKRVMSecsPerDay);
          return NewTimeStamp(static_cast<int32_t>(TruncOrFail(s.Float)), static_cast<int32_t>(ms), newSize);
        }
        case TKind::Time: return NewTimeStamp(kKRVNullDate, s.Time, newSize);
        case TKind::DateTime: return NewTimeStamp(s.Date, s.Time, newSize);
        default: return NewTimeStamp(static_cast<int32_t>(whole()), 0, newSize);
      }
    default: throw ECastFailed{};
  }
}

void* Convert(const void* data, int32_t size, TKRVBaseFieldType from, TKRVBaseFieldType to, int32_t& newSize) {
  if (!data) throw ECastFailed{};
  // A memo to a byte string keeps its bytes exactly and adds the terminator.
  if (from == bftMemo && IsByteTextType(to)) {
    const auto* p = static_cast<const char*>(data);
    int64_t n = size < 1 ? static_cast<int64_t>(std::strlen(p)) : size;
    if (n + 1 > TKRVMemoryManager::kMaxBlockSize) throw ECastFailed{};
    auto* block = static_cast<char*>(EngineMemoryManager->GetMem(n + 1));
    std::memcpy(block, p, static_cast<size_t>(n));
    block[n] = 0;
    newSize = static_cast<int32_t>(n + 1);
    return block;
  }
  TSource s = Decode(data, size, from);
  if (s.Kind == TKind::Wide) {
    if (IsWideTextType(to) || to == bftBlob) return NewWide(s.Wide, newSize);
    s.Ansi = KRVWideToAnsi(s.Wide);
    s.Kind = TKind::Ansi;
    if (IsByteTextType(to)) return NewAnsi(s.Ansi, newSize);
    return FromText(s, to, newSize);  // dates by the locale parsers only
  }
  if (IsByteTextType(to) || to == bftBlob) return NewAnsi(SourceText(s), newSize);
  if (IsWideTextType(to)) return NewWide(KRVAnsiToWide(SourceText(s)), newSize);
  if (s.Kind == TKind::Ansi) return FromText(s, to, newSize);
  return FromNumber(s, to, newSize);
}

[[noreturn]] void RaiseCast(int32_t code, TKRVBaseFieldType from, TKRVBaseFieldType to) {
  KRVRaise(gFoundationMessages, code, {BaseTypeName(from), BaseTypeName(to)});
}

}  // namespace

TKRVBaseFieldType ResultTypeOf(TKRVBaseFieldType leftType, TKRVBaseFieldType rightType, bool forComparison) {
  int l = kTableIndex.Index[leftType], r = kTableIndex.Index[rightType];
  if (l < 0 || r < 0) return 0;
  if (forComparison) {
    if (IsStringBaseType(leftType) && IsDateTimeBaseType(rightType)) return rightType;
    if (IsDateTimeBaseType(leftType) && IsStringBaseType(rightType)) return leftType;
  }
  return kResultTable[l][r];
}

TKRVAdvancedFieldType ResultAdvancedTypeOf(TKRVAdvancedFieldType leftType, TKRVAdvancedFieldType rightType,
                                           bool forComparison) {
  TKRVBaseFieldType leftBase = AdvancedTypeToBaseType(leftType);
  TKRVBaseFieldType rightBase = AdvancedTypeToBaseType(rightType);
  TKRVBaseFieldType result = ResultTypeOf(leftBase, rightBase, forComparison);
  if (result == 0) return 0;
  if (result == leftBase) return leftType;
  if (result == rightBase) return rightType;
  return BaseTypeToAdvancedType(result);
}

bool IsCastSupported(TKRVBaseFieldType fromType, TKRVBaseFieldType toType) {
  if (fromType == 0 || fromType == bftBlob || fromType > bftCurrency) return false;
  if (toType == 0 || toType == bftMemo || toType == bftWideMemo || toType > bftCurrency) return false;
  bool text = IsStringBaseType(fromType) || fromType == bftMemo || fromType == bftWideMemo;
  if (toType == bftBlob) return text;
  if (text) return true;
  if (fromType == bftCurrency) return !IsDateTimeBaseType(toType);
  if (fromType == bftLogical) return !IsDateTimeBaseType(toType) && toType != bftCurrency;
  return true;  // integers, floats, dates and times
}

void* CastValueBuffer(const void* data, int32_t size, TKRVBaseFieldType fromType, TKRVBaseFieldType toType,
                      int32_t& newSize) {
  if (!IsCastSupported(fromType, toType)) RaiseCast(30052, fromType, toType);
  try {
    return Convert(data, size, fromType, toType, newSize);
  } catch (...) {
    // The cause's text is not kept: every failure reads the same.
  }
  RaiseCast(30051, fromType, toType);
}

bool CastKeepsNumber(const void* data, int32_t size, TKRVBaseFieldType fromType, TKRVBaseFieldType toType) {
  int64_t low = 0, high = 0;
  if (!data || !IntegerBaseTypeRange(toType, low, high) || !IsCastSupported(fromType, toType)) return true;
  // Text is checked by the cast.
  if (IsStringBaseType(fromType) || fromType == bftMemo || fromType == bftWideMemo) return true;
  const TSource s = Decode(data, size, fromType);
  int64_t whole = 0;
  switch (s.Kind) {
    case TKind::Int: whole = s.Int; break;
    case TKind::Float:
    case TKind::Curr:
      if (!KRVTrunc(s.Float, whole)) return true;  // the cast refuses it
      break;
    case TKind::Date:
    case TKind::DateTime: whole = s.Date; break;
    case TKind::Time: whole = s.Time; break;
    default: return true;  // LOGICAL: 0 or 1
  }
  return whole >= low && whole <= high;
}

void* CastValue(const void* data, int32_t size, TKRVBaseFieldType fromType, TKRVBaseFieldType toType) {
  int32_t newSize;
  return CastValueBuffer(data, size, fromType, toType, newSize);
}
