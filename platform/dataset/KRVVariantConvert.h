// Conversions of the platform variant (platform/KRVPlatformVariant.h) that
// fields, parameters and searches use. Text forms are the fixed en-US ones of
// KRVNumberFormat.h and KRVDateTime.h. A value that does not convert raises
// EKRVConvertError naming the text or the kind; an array never converts to a
// scalar.
#pragma once

#include <cstdint>
#include <string>

#include "platform/KRVDateTime.h"
#include "platform/KRVPlatformVariant.h"

// Empty and NULL give "" (and u"" for the wide form). Booleans give "True" or
// "False"; dates the short date-time text; floats 15 significant digits;
// currency at most four decimals; a byte array its bytes.
std::string KRVVarToStr(const TKRVPlatformVariant& v);
std::u16string KRVVarToWideStr(const TKRVPlatformVariant& v);
// Floats round to the nearest integer (halves to even); text must be an
// integer; true is 1. Empty and NULL raise.
int64_t KRVVarToInt64(const TKRVPlatformVariant& v);
double KRVVarToDouble(const TKRVPlatformVariant& v);
// Text "True"/"False" in any case, or a number (non-zero is true).
bool KRVVarToBoolean(const TKRVPlatformVariant& v);
// Numbers are taken as date values; text is read as a date-time.
TKRVDateTime KRVVarToDateTime(const TKRVPlatformVariant& v);
std::vector<uint8_t> KRVVarToBytes(const TKRVPlatformVariant& v);

// The name of a kind, for messages ("Integer", "OleStr", "Array of Byte" ...).
std::string KRVVarTypeName(TKRVVarType type);
bool KRVVarIsNumeric(const TKRVPlatformVariant& v);  // integers, floats, currency, date, boolean
bool KRVVarIsText(const TKRVPlatformVariant& v);     // byte or wide text

// Orders two values: -1, 0 or 1. Empty and NULL are equal to each other and
// sort below every value. Two numeric values compare as numbers; otherwise
// both are compared as text by the engine's collation, ignoring case when
// `caseInsensitive`. With `partial`, text `a` matches when it begins with
// `b` (only as many characters as `b` has are compared).
int KRVVarCompare(const TKRVPlatformVariant& a, const TKRVPlatformVariant& b, bool caseInsensitive = false,
                  bool partial = false);
