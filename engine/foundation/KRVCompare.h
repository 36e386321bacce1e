// The engine's one raw comparison of two typed values. Value comparison,
// index keys, constraint checks and the SQL comparison operators all use it,
// so its order is the order of every stored B-tree: it must stay a strict
// weak order for every type. Thread-safe; keeps no state.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/KRVLittleEndian.h"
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
//     NaN equal to any NaN and greater than every number; DATETIME by the
//     moment it stands for (KRVTimeStampMoment; before 1899-12-30 too),
//     two stored forms of one moment by date, then time (so only the same
//     bytes are equal); LOGICAL false < true. Any other type (BLOB,
//     VARBYTES, 0) raises 30047 "Unknown DataType: '%s'".
// An index a database file keeps orders its DATETIME keys otherwise
// (KRVCompareStoredTimeStamps), as files have always held them.
// Two values of one integer, float, date or time type take a direct inline
// path (every B-tree search compares them); everything else goes to
// CompareValuesGeneral. Both give the same answer for every input.
inline uint8_t CompareValues(const void* leftData, const void* rightData, TKRVBaseFieldType leftType,
                             TKRVBaseFieldType rightType, bool leftIsNull, bool rightIsNull, int32_t length,
                             bool caseInsensitive, int32_t locale = kKRVUserDefaultLocale);

// CompareValues as -1, 0, 1, NULL sorting below every value and two NULLs
// equal.
inline int CompareValuesInt(const void* leftData, const void* rightData, TKRVBaseFieldType leftType,
                            TKRVBaseFieldType rightType, bool leftIsNull, bool rightIsNull, int32_t length,
                            bool caseInsensitive, int32_t locale = kKRVUserDefaultLocale);

// The first level of the text order alone (KRVCollation.h): -1, 0 or 1 on
// two non-NULL text values of one type (CHAR, STRING, BYTES, WIDECHAR,
// WIDESTRING; zero-terminated, `length` as in CompareValues). Where it is
// not 0, CompareValues on the same arguments answers the same. Any other
// type raises 30047.
int CompareTextPrimary(const void* leftData, const void* rightData, TKRVBaseFieldType type, int32_t length,
                       bool caseInsensitive);

// Two present byte texts (CHAR, STRING, BYTES) of `na` and `nb` bytes, their
// terminators not counted: -1, 0 or 1, as CompareValuesInt answers for the
// same values. For callers that know the lengths already (index keys).
int CompareAnsiTextInt(const char* a, size_t na, const char* b, size_t nb, bool caseInsensitive);

// Two present byte texts (CHAR, STRING, BYTES) each zero-terminated within
// an area of `area` bytes (a text that fills its area has no terminator):
// CompareAnsiTextInt on their lengths, measured on the way. Reads no byte
// past the first difference, terminator or the area's end, and settles most
// pairs from their first differing characters alone.
int CompareAnsiTerminated(const char* a, const char* b, size_t area, bool caseInsensitive);

// The rank of every byte's character at the first level of the byte-text
// order (KRVCollation.h): 256 ranks, each below 256, equal for characters
// that level holds equal, in the order it puts them. Where two texts'
// sequences of ranks differ (a text that ends first lying below), the
// comparisons above answer as those sequences do.
const uint16_t* KRVAnsiPrimaryRanks(bool caseInsensitive);

// The sort key of a present byte text (CHAR, STRING, BYTES) of `n` bytes,
// its terminator not counted, appended to `key`: two texts' keys compared
// bytewise (memcmp over the shorter, then the shorter first) order them as
// CompareAnsiTextInt does, equal keys for texts it holds equal. The key is
// the text's first-level ranks (each above 0), a 0, then its accent, case
// and character ranks, one byte a character each: 4n + 1 bytes. Where the
// collation has more first-level ranks than a byte holds, no key can keep
// its order: false, and `key` is left as it was.
bool KRVAppendAnsiSortKey(const char* text, size_t n, bool caseInsensitive, std::vector<uint8_t>& key);

// The sort key of a byte-text value that may be NULL, appended to `key`: 0
// for NULL (`text` nullptr), else 1 and KRVAppendAnsiSortKey of the text,
// which ends at its terminator or after `area` bytes. Keys so made, compared
// as KRVCompareSortKeys does, order the values ascending, NULL first. False,
// with `key` as it was, where the collation gives no key.
bool KRVAppendNullableAnsiSortKey(const char* text, size_t area, bool caseInsensitive, std::vector<uint8_t>& key);

// KRVAppendNullableAnsiSortKey's key cut after the first level's ranks and
// the 0 that ends them (2 + n bytes for a present text, 1 for NULL). Where
// two values' such keys differ they compare as their whole keys do; equal
// ones leave the values to the comparison (equal at the first level, they
// may still differ in accents, case or character). False, with `key` as it
// was, where the collation gives no key.
bool KRVAppendNullableAnsiFirstLevelKey(const char* text, size_t area, bool caseInsensitive, std::vector<uint8_t>& key);
// The first-level rank of each byte those keys hold; nullptr where the
// collation gives no key. Asked once for many keys.
const uint8_t* KRVAnsiFirstLevelRanks(bool caseInsensitive);
// The key KRVAppendNullableAnsiFirstLevelKey appends, written at `out`
// (room for area + 2 bytes) from `ranks` (KRVAnsiFirstLevelRanks'); answers
// its size.
size_t KRVWriteNullableFirstLevelKey(const char* text, size_t area, const uint8_t* ranks, uint8_t* out);

// The first eight bytes of a sort key as one number (zero-padded): where two
// keys' numbers differ, the keys compare as the numbers do.
inline uint64_t KRVSortKeyNumber(const uint8_t* key, size_t size) {
  // The bytes as a big-endian number: one load where the key has eight.
  uint8_t bytes[8] = {};
  std::memcpy(bytes, key, size < 8 ? size : 8);
  uint64_t number = 0;
  std::memcpy(&number, bytes, 8);
  if constexpr (std::endian::native == std::endian::little) number = __builtin_bswap64(number);
  return number;
}

// A number whose order is the order of a 32-bit integer value (INTEGER,
// DATE, TIME), NULL below every value.
inline uint64_t KRVInt32SortNumber(bool isNull, int32_t value) {
  return isNull ? 0 : (uint64_t{1} << 32) | (static_cast<uint32_t>(value) ^ uint32_t{0x80000000});
}

// Two sort keys bytewise, the shorter first where one begins the other:
// -1, 0 or 1.
inline int KRVCompareSortKeys(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
  const int r = std::memcmp(a, b, na < nb ? na : nb);
  if (r != 0) return r < 0 ? -1 : 1;
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

// The same comparisons without the direct path: every pair of values through
// the one out-of-line comparison. Tests hold the direct path against it.
uint8_t CompareValuesGeneral(const void* leftData, const void* rightData, TKRVBaseFieldType leftType,
                             TKRVBaseFieldType rightType, bool leftIsNull, bool rightIsNull, int32_t length,
                             bool caseInsensitive, int32_t locale = kKRVUserDefaultLocale);
int CompareValuesIntGeneral(const void* leftData, const void* rightData, TKRVBaseFieldType leftType,
                            TKRVBaseFieldType rightType, bool leftIsNull, bool rightIsNull, int32_t length,
                            bool caseInsensitive, int32_t locale = kKRVUserDefaultLocale);

// Two present DATETIME values (8 bytes each, any alignment) in the order of
// the keys of an index a database file keeps: by date, then by time, each
// a signed int32. On a day before 1899-12-30, whose time of day is stored
// negative, that puts a later time first. -1, 0 or 1.
inline int KRVCompareStoredTimeStamps(const void* left, const void* right) {
  const auto* a = static_cast<const uint8_t*>(left);
  const auto* b = static_cast<const uint8_t*>(right);
  const int32_t dateA = KRVGetI32LE(a), dateB = KRVGetI32LE(b);
  if (dateA != dateB) return dateA < dateB ? -1 : 1;
  const int32_t timeA = KRVGetI32LE(a + 4), timeB = KRVGetI32LE(b + 4);
  return (timeB < timeA) - (timeA < timeB);
}

// Two present DATETIME values by the moments they stand for, then as
// KRVCompareStoredTimeStamps: the value order of CompareValues. -1, 0 or 1.
inline int KRVCompareTimeStampMoments(const void* left, const void* right) {
  const auto* a = static_cast<const uint8_t*>(left);
  const auto* b = static_cast<const uint8_t*>(right);
  const int64_t momentA = KRVTimeStampMoment(KRVGetI32LE(a), KRVGetI32LE(a + 4));
  const int64_t momentB = KRVTimeStampMoment(KRVGetI32LE(b), KRVGetI32LE(b + 4));
  if (momentA != momentB) return momentA < momentB ? -1 : 1;
  return KRVCompareStoredTimeStamps(left, right);
}

// ---- the direct path ----

// A caller that passes one small type at run time makes the compiler see the
// wider types' loads from that object too, though they never run.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
namespace krv_compare_direct {

// Answer of Order when the type has no direct path.
inline constexpr int kNotDirect = 2;

template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
int Sign(T a, T b) {
  return static_cast<int>(b < a) - static_cast<int>(a < b);
}

// NaN equal to NaN and above every number; -0 equal to +0.
template <class T>
int FloatSign(T a, T b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return static_cast<int>(na) - static_cast<int>(nb);
  return Sign(a, b);
}

// -1, 0, 1 for two present values of `type`, or kNotDirect. Always inlined:
// with the type known at the call the switch folds to one comparison.
[[gnu::always_inline]] inline int Order(const void* l, const void* r, TKRVBaseFieldType type) {
  switch (type) {
    case bftShortInt: return Sign(Load<int8_t>(l), Load<int8_t>(r));
    case bftSmallInt: return Sign(Load<int16_t>(l), Load<int16_t>(r));
    case bftInteger:
    case bftDate:
    case bftTime: return Sign(Load<int32_t>(l), Load<int32_t>(r));
    case bftLargeInt: return Sign(Load<int64_t>(l), Load<int64_t>(r));
    case bftByte: return Sign(Load<uint8_t>(l), Load<uint8_t>(r));
    case bftWord: return Sign(Load<uint16_t>(l), Load<uint16_t>(r));
    case bftCardinal: return Sign(Load<uint32_t>(l), Load<uint32_t>(r));
    case bftSingle: return FloatSign(Load<float>(l), Load<float>(r));
    case bftFloat:
    case bftCurrency: return FloatSign(Load<double>(l), Load<double>(r));
    case bftDateTime: return KRVCompareTimeStampMoments(l, r);
    case bftLogical: return Sign(Load<uint16_t>(l) != 0, Load<uint16_t>(r) != 0);
    default: return kNotDirect;
  }
}

// Whether `type` has a direct order: every type but text, bytes, BLOBs and
// EXTENDED. Its values' bytes are then compared as the values they hold.
inline bool HasOrder(TKRVBaseFieldType type) {
  switch (type) {
    case bftShortInt:
    case bftSmallInt:
    case bftInteger:
    case bftLargeInt:
    case bftByte:
    case bftWord:
    case bftCardinal:
    case bftSingle:
    case bftFloat:
    case bftCurrency:
    case bftDate:
    case bftTime:
    case bftDateTime:
    case bftLogical: return true;
    default: return false;
  }
}

// Whether a pair may take the direct path: both present, one type.
inline bool Applies(const void* l, const void* r, TKRVBaseFieldType lt, TKRVBaseFieldType rt, bool ln, bool rn) {
  return !ln && !rn && lt == rt && l != nullptr && r != nullptr;
}

}  // namespace krv_compare_direct
#pragma GCC diagnostic pop

inline uint8_t CompareValues(const void* leftData, const void* rightData, TKRVBaseFieldType leftType,
                             TKRVBaseFieldType rightType, bool leftIsNull, bool rightIsNull, int32_t length,
                             bool caseInsensitive, int32_t locale) {
  if (krv_compare_direct::Applies(leftData, rightData, leftType, rightType, leftIsNull, rightIsNull)) {
    const int r = krv_compare_direct::Order(leftData, rightData, leftType);
    if (r != krv_compare_direct::kNotDirect)
      return r < 0 ? kKRVCompareLess : (r > 0 ? kKRVCompareGreater : kKRVCompareEqual);
  }
  return CompareValuesGeneral(leftData, rightData, leftType, rightType, leftIsNull, rightIsNull, length,
                              caseInsensitive, locale);
}

inline int CompareValuesInt(const void* leftData, const void* rightData, TKRVBaseFieldType leftType,
                            TKRVBaseFieldType rightType, bool leftIsNull, bool rightIsNull, int32_t length,
                            bool caseInsensitive, int32_t locale) {
  if (krv_compare_direct::Applies(leftData, rightData, leftType, rightType, leftIsNull, rightIsNull)) {
    const int r = krv_compare_direct::Order(leftData, rightData, leftType);
    if (r != krv_compare_direct::kNotDirect) return r;
  }
  return CompareValuesIntGeneral(leftData, rightData, leftType, rightType, leftIsNull, rightIsNull, length,
                                 caseInsensitive, locale);
}
