/*
 * Converts variants to plain values and compares two of them. Each conversion sorts the variant
 * into integer, float or text kinds, takes the direct route for its own kind and parses text for
 * the others; what fits nowhere ends in an EKRVConvertError. Empty and NULL become empty text or
 * bytes, but the number, boolean and date conversions refuse them, so callers that want a default
 * must test first. KRVVarCompare builds on the same conversions and falls back to comparing text.
 */
#include "platform/dataset/KRVVariantConvert.h"

#include <cmath>

#include "platform/KRVCodePage.h"
#include "platform/KRVCollation.h"
#include "platform/KRVConvertError.h"
#include "platform/KRVNumberFormat.h"

namespace {

// Booleans count as integers here, so they are numeric in conversions and comparisons too.
bool IsIntegerKind(TKRVVarType t) {
  switch (t) {
    case varSmallint: case varInteger: case varShortInt: case varByte:
    case varWord: case varLongWord: case varInt64: case varBoolean:
      return true;
    default:
      return false;
  }
}

// Currency and dates are handled as doubles, which lets a date convert to a number or compare with
// one.
bool IsFloatKind(TKRVVarType t) { return t == varSingle || t == varDouble || t == varCurrency || t == varDate; }
bool IsAnsiKind(TKRVVarType t) { return t >= varString && t < varString + 32; }

// Never returns, so the conversions can end with it in place of a return value.
[[noreturn]] void CannotConvert(const TKRVPlatformVariant& v, const char* to) {
  throw EKRVConvertError("Could not convert variant of type (" + KRVVarTypeName(v.VarType()) + ") into type (" + to +
                         ")");
}

}  // namespace

std::string KRVVarTypeName(TKRVVarType type) {
  if (type == varByteArray) return "Array of Byte";
  if (type == varVariantArray) return "Array of Variant";
  switch (type) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    // ANSI text covers a range of type codes rather than one, so it is recognised here instead of
    // by a case.
    default: return IsAnsiKind(type) ? "String" : "Unknown";
  }
}

bool KRVVarIsNumeric(const TKRVPlatformVariant& v) { return IsIntegerKind(v.VarType()) || IsFloatKind(v.VarType()); }
bool KRVVarIsText(const TKRVPlatformVariant& v) { return v.VarType() == varOleStr || IsAnsiKind(v.VarType()); }

std::string KRVVarToStr(const TKRVPlatformVariant& v) {
  TKRVVarType t = v.VarType();
  if (v.IsClear()) return "";
  // Must precede the integer test, which also accepts booleans and would print a number instead of
  // "True" or "False".
  if (t == varBoolean) return v.AsBoolean() ? "True" : "False";
  if (IsIntegerKind(t)) return std::to_string(v.AsInt64());
  if (t == varCurrency) return KRVCurrToStr(v.AsDouble());
  if (t == varDate) return KRVDateTimeToStr(v.AsDouble());
  // A Single is exact to about seven digits; widened to a double, 0.1 becomes 0.10000000149, and
  // the limit hides that tail.
  if (t == varSingle) return KRVFloatToStr(v.AsDouble(), 7);
  if (t == varDouble) return KRVFloatToStr(v.AsDouble());
  if (t == varOleStr) return KRVWideToAnsi(v.AsWide());
  if (IsAnsiKind(t)) return v.AsAnsi();
  // The bytes become characters one for one, without any code page conversion.
  if (t == varByteArray) return std::string(v.AsByteArray().begin(), v.AsByteArray().end());
  CannotConvert(v, "String");
}

std::u16string KRVVarToWideStr(const TKRVPlatformVariant& v) {
  // Wide text is returned directly, since a detour through KRVVarToStr could lose characters that
  // the ANSI code page lacks.
  if (v.VarType() == varOleStr) return v.AsWide();
  return KRVAnsiToWide(KRVVarToStr(v));
}

int64_t KRVVarToInt64(const TKRVPlatformVariant& v) {
  TKRVVarType t = v.VarType();
  if (IsIntegerKind(t)) return v.AsInt64();
  if (IsFloatKind(t)) {
    int64_t r;
    // A double that KRVRound cannot turn into an Int64 is reported as a failed conversion.
    if (!KRVRound(v.AsDouble(), r)) CannotConvert(v, "Int64");
    return r;
  }
  if (KRVVarIsText(v)) return KRVStrToInt64(KRVVarToStr(v));
  CannotConvert(v, "Int64");
}

double KRVVarToDouble(const TKRVPlatformVariant& v) {
  TKRVVarType t = v.VarType();
  // Integers beyond 2^53 may lose their last digits here: 9007199254740993 becomes
  // 9007199254740992.
  if (IsIntegerKind(t)) return static_cast<double>(v.AsInt64());
  if (IsFloatKind(t)) return v.AsDouble();
  if (KRVVarIsText(v)) {
    std::string text = KRVVarToStr(v);
    double d;
    if (!KRVTryStrToFloat(text, d)) throw EKRVConvertError("'" + text + "' is not a valid floating point value");
    return d;
  }
  CannotConvert(v, "Double");
}

bool KRVVarToBoolean(const TKRVPlatformVariant& v) {
  if (KRVVarIsNumeric(v)) return KRVVarToDouble(v) != 0;
  if (KRVVarIsText(v)) {
    // Upper case makes the two words match in any case. Other text must read as a number: "0" is
    // false, "2.5" true. The error quotes the text as it was given.
    std::string up = KRVAnsiUpperCase(KRVVarToStr(v));
    if (up == "TRUE") return true;
    if (up == "FALSE") return false;
    double d;
    if (KRVTryStrToFloat(up, d)) return d != 0;
    throw EKRVConvertError("'" + KRVVarToStr(v) + "' is not a valid boolean value");
  }
  CannotConvert(v, "Boolean");
}

TKRVDateTime KRVVarToDateTime(const TKRVPlatformVariant& v) {
  // A number is taken as the date value itself, without a range check.
  if (KRVVarIsNumeric(v)) return KRVVarToDouble(v);
  if (KRVVarIsText(v)) {
    std::string text = KRVVarToStr(v);
    TKRVDateTime d;
    // Time alone is tried only after the date and time form has failed.
    if (KRVTryStrToDateTime(text, d) || KRVTryStrToTime(text, d)) return d;
    throw EKRVConvertError("'" + text + "' is not a valid date and time");
  }
  CannotConvert(v, "Date");
}

std::vector<uint8_t> KRVVarToBytes(const TKRVPlatformVariant& v) {
  if (v.VarType() == varByteArray) return v.AsByteArray();
  if (v.IsClear()) return {};
  // Other kinds give the bytes of their text, not of their binary form: the integer 42 yields the
  // two characters "4" and "2".
  std::string s = KRVVarToStr(v);
  return std::vector<uint8_t>(s.begin(), s.end());
}

int KRVVarCompare(const TKRVPlatformVariant& a, const TKRVPlatformVariant& b, bool caseInsensitive, bool partial) {
  // Empty and NULL sort before any value and equal each other: a clear `a` against a set `b` gives
  // 0 - 1 = -1.
  if (a.IsClear() || b.IsClear()) return (a.IsClear() ? 0 : 1) - (b.IsClear() ? 0 : 1);
  if (a.IsArray() || b.IsArray()) CannotConvert(a.IsArray() ? a : b, "scalar");
  if (KRVVarIsNumeric(a) && KRVVarIsNumeric(b)) {
    // Two integers are compared as Int64, because as doubles 9007199254740992 and 9007199254740993
    // would look equal.
    if (IsIntegerKind(a.VarType()) && IsIntegerKind(b.VarType()))
      return a.AsInt64() < b.AsInt64() ? -1 : a.AsInt64() > b.AsInt64();
    double x = KRVVarToDouble(a), y = KRVVarToDouble(b);
    return x < y ? -1 : x > y;
  }
  // Reached when at least one side is not numeric, so the number 10 against the text "9" is
  // compared as text, not by value.
  std::u16string x = KRVVarToWideStr(a), y = KRVVarToWideStr(b);
  // Only `a` is shortened, so `b` is the prefix sought: "Smith" matches "Sm", but "Sm" does not
  // match "Smith". Two numbers never get here and are compared whole even with `partial`.
  if (partial && x.size() > y.size()) x.resize(y.size());
  return KRVCollation().CompareWide(x, y, caseInsensitive);
}
