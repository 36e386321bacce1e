#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "KRVStreamTestUtil.h"
#include "KRVValueTestUtil.h"
#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "platform/KRVCollation.h"

namespace {

using krvtest::Float;
using krvtest::Int;
using krvtest::Logical;
using krvtest::RaisedCode;
using krvtest::Stamp;
using krvtest::Text;
using krvtest::TRawValue;
using krvtest::Wide;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct TCompareCase {
  const char* name;
  TRawValue left, right;
  bool leftNull, rightNull;
  int32_t length;
  bool caseInsensitive;
  int expected;  // result code, or the raised native code when above 5
};

uint8_t Compare(const TCompareCase& c) {
  return CompareValues(c.left.Bytes.data(), c.right.Bytes.data(), c.left.Type, c.right.Type, c.leftNull, c.rightNull,
                       c.length, c.caseInsensitive);
}

std::vector<TCompareCase> Cases() {
  TRawValue five = Int(bftInteger, 5);
  return {
      // NULLs answer before anything is read
      {"left NULL", five, five, true, false, -1, false, 3},
      {"right NULL", five, five, false, true, -1, false, 4},
      {"both NULL", five, five, true, true, -1, false, 5},
      {"NULL beats incompatible types", Logical(1), Int(bftDate, 1), true, false, -1, false, 3},
      // numbers
      {"INTEGER 5 = FLOAT 5.0", five, Float(bftFloat, 5), false, false, -1, false, 0},
      {"SMALLINT -1 < WORD 1", Int(bftSmallInt, -1), Int(bftWord, 1), false, false, -1, false, 1},
      {"WORD 1 > SMALLINT -1", Int(bftWord, 1), Int(bftSmallInt, -1), false, false, -1, false, 2},
      {"SHORTINT -1 < CARDINAL 0", Int(bftShortInt, -1), Int(bftCardinal, 0), false, false, -1, false, 1},
      {"CARDINAL max > INTEGER -1", Int(bftCardinal, 4294967295), Int(bftInteger, -1), false, false, -1, false, 2},
      {"LARGEINT min < BYTE 0", Int(bftLargeInt, INT64_MIN), Int(bftByte, 0), false, false, -1, false, 1},
      {"CARDINAL max vs CARDINAL 1", Int(bftCardinal, 4294967295), Int(bftCardinal, 1), false, false, -1, false, 2},
      {"LARGEINT by sign", Int(bftLargeInt, -2), Int(bftLargeInt, 1), false, false, -1, false, 1},
      {"SINGLE in its precision", Float(bftSingle, 0.1), Float(bftSingle, 0.1), false, false, -1, false, 0},
      {"EXTENDED", Float(bftExtended, 1.0L + 1e-18L), Float(bftExtended, 1.0L), false, false, -1, false, 2},
      {"CURRENCY with INTEGER", Float(bftCurrency, 2.5), Int(bftInteger, 3), false, false, -1, false, 1},
      {"LOGICAL false < true", Logical(0), Logical(1), false, false, -1, false, 1},
      {"LOGICAL trues are equal", Logical(1), Logical(0xFFFF), false, false, -1, false, 0},
      {"LOGICAL with INTEGER", Logical(0xFFFF), Int(bftInteger, 1), false, false, -1, false, 0},
      // NaN: equal to NaN, above every number
      {"NaN = NaN", Float(bftFloat, kNaN), Float(bftFloat, kNaN), false, false, -1, false, 0},
      {"NaN > 1", Float(bftFloat, kNaN), Float(bftFloat, 1), false, false, -1, false, 2},
      {"inf < NaN", Float(bftFloat, kInf), Float(bftFloat, kNaN), false, false, -1, false, 1},
      {"SINGLE NaN > -1", Float(bftSingle, kNaN), Float(bftSingle, -1), false, false, -1, false, 2},
      // dates and times
      {"DATETIME by time", Stamp(10, 5), Stamp(10, 4), false, false, -1, false, 2},
      {"DATETIME by date first", Stamp(9, 5), Stamp(10, 4), false, false, -1, false, 1},
      {"DATE = text read as date", Int(bftDate, 738900), Text("2024-01-15"), false, false, -1, false, 0},
      {"text read as date < DATE", Text("2024-01-15"), Int(bftDate, 738901), false, false, -1, false, 1},
      {"DATE with TIME as DATETIME", Int(bftDate, 2), Int(bftTime, 0), false, false, -1, false, 2},
      {"TIME signed", Int(bftTime, -1), Int(bftTime, 0), false, false, -1, false, 1},
      // text
      {"abc < ABD ignoring case", Text("abc"), Text("ABD"), false, false, -1, true, 1},
      {"abc = ABC ignoring case", Text("abc"), Text("ABC"), false, false, -1, true, 0},
      {"abc < ABC, lower case first", Text("abc"), Text("ABC"), false, false, -1, false, 1},
      {"abcdef = abc over 3", Text("abcdef"), Text("abc"), false, false, 3, false, 0},
      {"abcdef > abc whole", Text("abcdef"), Text("abc"), false, false, -1, false, 2},
      {"ab < abc over 3", Text("ab"), Text("abc"), false, false, 3, false, 1},
      {"CHAR with STRING", Text("b", bftChar), Text("a"), false, false, -1, false, 2},
      {"wide abc < abd", Wide(u"abc"), Wide(u"abd"), false, false, -1, false, 1},
      {"wide over 2", Wide(u"abX"), Wide(u"abY"), false, false, 2, false, 0},
      {"wide with STRING", Wide(u"\u20AC"), Text("\x80"), false, false, -1, false, 0},
      // memos are read up to their terminator here (no size is passed)
      {"two MEMOs compare as CHAR", {bftMemo, {'b', 0}}, {bftMemo, {'a', 0}}, false, false, -1, false, 2},
      {"MEMO with STRING", {bftMemo, {'a', 0}}, Text("a"), false, false, -1, false, 0},
      {"WIDEMEMO with WIDEMEMO", {bftWideMemo, {'a', 0, 0, 0}}, {bftWideMemo, {'b', 0, 0, 0}}, false, false, -1,
       false, 1},
      {"BYTES as byte text", Text("ab", bftBytes), Text("ac", bftBytes), false, false, -1, false, 1},
      // errors
      {"BLOB with BLOB", Text("a", bftBlob), Text("a", bftBlob), false, false, -1, false, 30047},
      {"VARBYTES with VARBYTES", Text("a", bftVarBytes), Text("a", bftVarBytes), false, false, -1, false, 30047},
      {"LOGICAL with DATE", Logical(1), Int(bftDate, 1), false, false, -1, false, 30044},
      {"STRING with BLOB", Text("a"), Text("a", bftBlob), false, false, -1, false, 30044},
      {"text that is no date", Int(bftDate, 1), Text("abc"), false, false, -1, false, 30051},
  };
}

TEST(CompareValues, CasesByTable) {
  for (const TCompareCase& c : Cases()) {
    int64_t before = EngineMemoryManager->AllocatedSize();
    int got = -1;
    int32_t code = RaisedCode([&] { got = Compare(c); });
    if (c.expected > 5)
      EXPECT_EQ(code, c.expected) << c.name;
    else
      EXPECT_EQ(got, c.expected) << c.name << " (raised " << code << ")";
    EXPECT_EQ(EngineMemoryManager->AllocatedSize(), before) << c.name << ": temporary blocks released";
  }
}

TEST(CompareValues, IntFormSortsNullFirst) {
  int32_t five = 5;
  EXPECT_EQ(CompareValuesInt(nullptr, &five, bftInteger, bftInteger, true, false, -1, false), -1);
  EXPECT_EQ(CompareValuesInt(&five, nullptr, bftInteger, bftInteger, false, true, -1, false), 1);
  EXPECT_EQ(CompareValuesInt(nullptr, nullptr, bftInteger, bftInteger, true, true, -1, false), 0);
  int32_t six = 6;
  EXPECT_EQ(CompareValuesInt(&five, &six, bftInteger, bftInteger, false, false, -1, false), -1);
}

TEST(CompareValues, NonNullSideWithoutDataRaises30140) {
  int32_t five = 5;
  EXPECT_EQ(RaisedCode([&] { CompareValues(nullptr, &five, bftInteger, bftInteger, false, false, -1, false); }),
            30140);
  EXPECT_EQ(RaisedCode([&] { CompareValues(&five, nullptr, bftInteger, bftFloat, false, false, -1, false); }), 30140);
}

TEST(CompareValues, WideTextAtAnyAlignment) {
  // Engine blocks leave data unaligned; the comparison must read it as bytes.
  std::vector<uint8_t> buf(32, 0);
  TRawValue a = Wide(u"abc");
  std::copy(a.Bytes.begin(), a.Bytes.end(), buf.begin() + 1);
  TRawValue b = Wide(u"abd");
  EXPECT_EQ(CompareValues(buf.data() + 1, b.Bytes.data(), bftWideString, bftWideString, false, false, -1, false), 1);
  EXPECT_EQ(CompareValues(buf.data() + 1, b.Bytes.data(), bftWideString, bftWideString, false, false, 2, false), 0);
}

// Index keys are ordered by this comparison: it must be a strict weak order,
// NaNs and mixed signed and unsigned types included.
TEST(CompareValues, OrderIsTransitive) {
  std::vector<TRawValue> values = {
      Float(bftFloat, kNaN), Float(bftFloat, 1), Float(bftFloat, -kInf), Float(bftFloat, kNaN),
      Float(bftFloat, 0),    Float(bftFloat, -0.0), Float(bftFloat, kInf), Float(bftFloat, -3),
      Int(bftSmallInt, -1),  Int(bftWord, 1),   Int(bftWord, 65535),  Int(bftShortInt, -128),
      Int(bftCardinal, 7),   Int(bftLargeInt, -7), Int(bftByte, 200),  Int(bftInteger, 65535),
  };
  auto cmp = [](const TRawValue& a, const TRawValue& b) {
    return CompareValuesInt(a.Bytes.data(), b.Bytes.data(), a.Type, b.Type, false, false, -1, false);
  };
  for (const auto& a : values)
    for (const auto& b : values) {
      EXPECT_EQ(cmp(a, b), -cmp(b, a));
      for (const auto& c : values) {
        if (cmp(a, b) <= 0 && cmp(b, c) <= 0) {
          EXPECT_LE(cmp(a, c), 0);
        }
        if (cmp(a, b) == 0 && cmp(b, c) == 0) {
          EXPECT_EQ(cmp(a, c), 0);
        }
      }
    }
}

// ---- the direct path of one-type numbers, dates and times ----

// A key value with what it means to a user: a number (integers exactly),
// NaN, or a moment as (date, time).
struct TKeyValue {
  TRawValue Raw;
  char Kind;  // 'i' integer, 'f' float, 'd' date, 't' time, 's' date-time, 'l' logical, 'x' other
  long double Number = 0;
  int64_t Minor = 0;  // two forms of one date-time moment: by date, then time
};

// The moment a date-time stands for, in days: a day before 1899-12-30 (day
// number 693594) holds its time of day negative, and a later time there is
// later all the same.
long double StampMoment(int32_t date, int32_t time) {
  const bool negatedTimeOfDay = date >= 1 && date < 693594 && time < 0;
  return static_cast<long double>(date) + static_cast<long double>(negatedTimeOfDay ? -time : time) / 86400000.0L;
}

TKeyValue IntKey(TKRVBaseFieldType type, int64_t v) { return {Int(type, v), 'i', static_cast<long double>(v)}; }
TKeyValue FloatKey(TKRVBaseFieldType type, long double v) { return {Float(type, v), 'f', v}; }

std::vector<TKeyValue> KeyValues() {
  std::vector<TKeyValue> v;
  const int64_t kInts[] = {INT64_MIN, -2147483649LL, INT32_MIN, -32769, -32768, -129, -128, -1, 0, 1, 127, 128, 255,
                           256, 32767, 32768, 65535, 65536, INT32_MAX, 2147483648LL, 4294967295LL, INT64_MAX};
  const struct {
    TKRVBaseFieldType Type;
    int64_t Min, Max;
  } kIntTypes[] = {{bftShortInt, -128, 127},       {bftSmallInt, -32768, 32767},    {bftInteger, INT32_MIN, INT32_MAX},
                   {bftLargeInt, INT64_MIN, INT64_MAX}, {bftByte, 0, 255},           {bftWord, 0, 65535},
                   {bftCardinal, 0, 4294967295LL}};
  for (const auto& t : kIntTypes)
    for (int64_t n : kInts)
      if (n >= t.Min && n <= t.Max) v.push_back(IntKey(t.Type, n));
  const long double kFloats[] = {-kInf, -1e300L, -1.5, -0.0, 0.0, 1e-310L, 0.1L, 1, 16777217, 1e300L, kInf, kNaN, -kNaN};
  for (TKRVBaseFieldType t : {bftSingle, bftFloat, bftCurrency, bftExtended})
    for (long double f : kFloats) {
      TKeyValue k = FloatKey(t, f);
      if (t == bftSingle) k.Number = static_cast<float>(f);  // what the stored value holds
      if (t == bftFloat || t == bftCurrency) k.Number = static_cast<double>(f);
      v.push_back(k);
    }
  for (int32_t d : {kKRVNullDate, -1, 0, 1, 693594, INT32_MAX}) {
    v.push_back({Int(bftDate, d), 'd', static_cast<long double>(d)});
    v.push_back({Int(bftTime, d), 't', static_cast<long double>(d)});
  }
  for (int32_t d : {kKRVNullDate, 693593, 693594})
    for (int32_t t : {-21600000, -43200000, 0, 1, 86399999}) v.push_back({Stamp(d, t), 's', StampMoment(d, t), int64_t{d} * 4294967296 + (int64_t{t} + 2147483648)});
  for (uint16_t b : {0, 1, 0x8000, 0xFFFF}) v.push_back({Logical(b), 'l', b != 0 ? 1.0L : 0.0L});
  v.push_back({Text("12"), 'x'});
  return v;
}

// The order a user expects of two values of one kind, or 9 when the pair is
// left to the agreement check alone.
int ExpectedSign(const TKeyValue& a, const TKeyValue& b) {
  if (a.Kind != b.Kind || a.Kind == 'x') return 9;
  if (a.Kind == 'f') {
    if (a.Raw.Type != b.Raw.Type) return 9;
    bool na = std::isnan(a.Number), nb = std::isnan(b.Number);
    if (na || nb) return na - nb;
  }
  if (a.Number != b.Number) return a.Number < b.Number ? -1 : 1;
  return (a.Minor > b.Minor) - (a.Minor < b.Minor);
}

// Both entry points against the general path for every pair, NULL flags and
// unaligned data included, and against the expected order where there is one.
TEST(CompareValues, DirectPathAgreesWithGeneralPath) {
  std::vector<TKeyValue> values = KeyValues();
  std::vector<uint8_t> left(24), right(24);
  for (const TKeyValue& a : values)
    for (const TKeyValue& b : values) {
      std::copy(a.Raw.Bytes.begin(), a.Raw.Bytes.end(), left.begin() + 1);
      std::copy(b.Raw.Bytes.begin(), b.Raw.Bytes.end(), right.begin() + 3);
      const void* l = left.data() + 1;
      const void* r = right.data() + 3;
      for (int nulls = 0; nulls < 4; ++nulls) {
        bool ln = nulls & 1, rn = nulls & 2;
        uint8_t direct = 0xFF, general = 0xFF;
        int directInt = 9, generalInt = 9;
        int32_t directCode = RaisedCode([&] {
          direct = CompareValues(l, r, a.Raw.Type, b.Raw.Type, ln, rn, -1, false);
          directInt = CompareValuesInt(l, r, a.Raw.Type, b.Raw.Type, ln, rn, -1, false);
        });
        int32_t generalCode = RaisedCode([&] {
          general = CompareValuesGeneral(l, r, a.Raw.Type, b.Raw.Type, ln, rn, -1, false);
          generalInt = CompareValuesIntGeneral(l, r, a.Raw.Type, b.Raw.Type, ln, rn, -1, false);
        });
        std::string what = BaseTypeName(a.Raw.Type) + " " + std::to_string(static_cast<double>(a.Number)) + " vs " +
                           BaseTypeName(b.Raw.Type) + " " + std::to_string(static_cast<double>(b.Number)) +
                           " nulls " + std::to_string(nulls);
        ASSERT_EQ(directCode, generalCode) << what;
        ASSERT_EQ(direct, general) << what;
        ASSERT_EQ(directInt, generalInt) << what;
        int expected = ExpectedSign(a, b);
        if (nulls == 0 && expected != 9) {
          ASSERT_EQ(directInt, expected) << what;
        }
      }
    }
}

TEST(CompareValues, DirectPathKeepsMissingDataError) {
  double one = 1;
  for (TKRVBaseFieldType t : {bftInteger, bftFloat, bftDateTime}) {
    EXPECT_EQ(RaisedCode([&] { CompareValuesInt(nullptr, &one, t, t, false, false, -1, false); }), 30140);
    EXPECT_EQ(RaisedCode([&] { CompareValues(&one, nullptr, t, t, false, false, -1, false); }), 30140);
    EXPECT_EQ(CompareValuesInt(nullptr, &one, t, t, true, false, -1, false), -1);
  }
}

// Text keys: the comparison answers what the collation answers for the whole
// (or cut) texts, whatever they share at their start, at any alignment.
TEST(CompareValues, TextAgreesWithCollation) {
  const char* const kTexts[] = {"", "a", "A", "ab", "aB", "abc", "abC", "ab\xE1", "abcdefghij", "abcdefghiJ",
                                "abcdefghijk", "abcdefgh", "ABCDEFGHIJ", "SMITH, PATIENT 1", "SMITH, PATIENT 12"};
  std::vector<uint8_t> left(40), right(40);
  for (const char* a : kTexts)
    for (const char* b : kTexts)
      for (int32_t length : {-1, 0, 2, 9})
        for (bool ci : {false, true}) {
          std::string_view av(a), bv(b);
          if (length >= 0) av = av.substr(0, std::min<size_t>(av.size(), length));
          if (length >= 0) bv = bv.substr(0, std::min<size_t>(bv.size(), length));
          int expected = KRVCollation().CompareAnsi(av, bv, ci);
          EXPECT_EQ(CompareValuesInt(a, b, bftString, bftString, false, false, length, ci), expected)
              << a << " " << b << " " << length << ci;
          std::u16string wa(av.begin(), av.end()), wb(bv.begin(), bv.end());
          for (char16_t& ch : wa) ch = static_cast<uint8_t>(ch);
          for (char16_t& ch : wb) ch = static_cast<uint8_t>(ch);
          TRawValue ra = Wide(wa), rb = Wide(wb);
          std::fill(left.begin(), left.end(), 0xEE);
          std::copy(ra.Bytes.begin(), ra.Bytes.end(), left.begin() + 1);
          std::copy(rb.Bytes.begin(), rb.Bytes.end(), right.begin());
          EXPECT_EQ(CompareValuesInt(left.data() + 1, right.data(), bftWideString, bftWideString, false, false, -1, ci),
                    KRVCollation().CompareWide(wa, wb, ci))
              << a << " " << b << " " << length << ci;
        }
}

// Every pair of one-byte texts, and of two-byte texts that share or differ
// in their first byte, in both forms: the terminated-text comparison orders
// them as the collation does. The area holds the text exactly (no
// terminator) or with room to spare (terminator, then bytes not read).
TEST(CompareValues, TerminatedTextAgreesWithCollation) {
  for (bool ci : {false, true}) {
    for (int x = 1; x < 256; ++x)
      for (int y = 1; y < 256; ++y) {
        const char a[2] = {static_cast<char>(x), 0};
        const char b[2] = {static_cast<char>(y), 0};
        const int expected = KRVCollation().CompareAnsi(std::string_view(a, 1), std::string_view(b, 1), ci);
        ASSERT_EQ(CompareAnsiTerminated(a, b, 1, ci), expected) << x << " " << y << " " << ci;
        ASSERT_EQ(CompareAnsiTerminated(a, b, 2, ci), expected) << x << " " << y << " " << ci;
      }
    const char kFirst[] = {'a', 'A', '\xE1', 'z', '1', ' '};
    for (char first : kFirst)
      for (int x = 1; x < 256; x += 3)
        for (int y = 1; y < 256; y += 5) {
          const std::string a = {first, static_cast<char>(x)};
          for (const std::string& b : {std::string{first, static_cast<char>(y)}, std::string{static_cast<char>(y)},
                                       std::string{static_cast<char>(y), first}, std::string{first}}) {
            std::string areaA = a + std::string(4, '\0'), areaB = b + std::string(6 - b.size(), '\0');
            areaA[3] = 'Q';  // behind the terminator: never read
            ASSERT_EQ(CompareAnsiTerminated(areaA.data(), areaB.data(), 6, ci), KRVCollation().CompareAnsi(a, b, ci))
                << a << " " << b << " " << ci;
          }
        }
  }
  EXPECT_EQ(CompareAnsiTerminated("abc", "abc", 3, false), 0);
  EXPECT_EQ(CompareAnsiTerminated("", "", 0, false), 0);
  EXPECT_EQ(CompareAnsiTerminated("ab\0x", "abc", 3, false), -1);
}

// Sort keys compared bytewise order byte texts as the comparison does:
// every pair of texts of up to one byte, and every pair of a random set
// mixing case, accents, punctuation, spaces, shared starts and all bytes, in
// both forms.
TEST(CompareValues, AnsiSortKeysOrderAsTheComparison) {
  auto keyOf = [](const std::string& text, bool ci) {
    std::vector<uint8_t> key;
    EXPECT_TRUE(KRVAppendAnsiSortKey(text.data(), text.size(), ci, key));
    return key;
  };
  auto keyOrder = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const int r = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (r != 0) return r < 0 ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  };
  std::vector<std::string> texts = {""};
  for (int c = 1; c < 256; ++c) texts.emplace_back(1, static_cast<char>(c));
  const char* const kPieces[] = {"a", "A", "b", "B", "e", "E", "\xE9", "\xC9", "\xE8", "\xC6", "\xE6", "ae",
                                 "AE", "ss", "\xDF", "o", "\xD8", "\xF8", " ", "  ", ",", "-", "'", ".", "0",
                                 "9", "z", "Z", "\xFE", "\xDE", "\x80", "\x9F", "\x01", "\x7F", "\xA0", "\xFF"};
  std::mt19937 random(7);
  for (int i = 0; i < 900; ++i) {
    std::string text = i % 3 == 0 ? "SMITH" : "";
    const int pieces = static_cast<int>(random() % 6);
    for (int p = 0; p < pieces; ++p)
      text += i % 4 == 1 ? std::string(1, static_cast<char>(1 + random() % 255))
                         : std::string(kPieces[random() % std::size(kPieces)]);
    texts.push_back(text);
  }
  for (bool ci : {false, true}) {
    std::vector<std::vector<uint8_t>> keys;
    for (const std::string& t : texts) keys.push_back(keyOf(t, ci));
    for (size_t i = 0; i < texts.size(); ++i)
      for (size_t j = 0; j < texts.size(); ++j) {
        const int expected =
            CompareAnsiTextInt(texts[i].data(), texts[i].size(), texts[j].data(), texts[j].size(), ci);
        ASSERT_EQ(keyOrder(keys[i], keys[j]), expected) << '"' << texts[i] << "\" \"" << texts[j] << "\" " << ci;
      }
  }
  // The layout: first-level ranks, a 0, then accent, case and character
  // ranks. "a" and "A" share the first levels and differ in case (lower
  // first); without case they are one key.
  const std::vector<uint8_t> lower = keyOf("a", false), upper = keyOf("A", false);
  ASSERT_EQ(lower.size(), 5u);
  EXPECT_GT(lower[0], 0);
  EXPECT_EQ(lower[1], 0);
  EXPECT_EQ(std::vector<uint8_t>(lower.begin(), lower.begin() + 3), std::vector<uint8_t>(upper.begin(), upper.begin() + 3));
  EXPECT_LT(lower[3], upper[3]);
  EXPECT_EQ(keyOf("a", true), keyOf("A", true));
  EXPECT_EQ(keyOf("", false), std::vector<uint8_t>{0});
  // The first-level key of a value: 0 for NULL, else 1 and the whole key up
  // to the 0 that ends its first level, so that where two differ they order
  // as the comparison does; the text ends at its terminator or its area.
  for (bool ci : {false, true}) {
    for (const std::string& t : texts) {
      std::vector<uint8_t> expected{1};
      const std::vector<uint8_t> whole = keyOf(t.substr(0, t.find('\0')), ci);
      expected.insert(expected.end(), whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 4 + 1));
      std::vector<uint8_t> first{7};
      ASSERT_TRUE(KRVAppendNullableAnsiFirstLevelKey(t.c_str(), t.size() + 1, ci, first));
      EXPECT_EQ(std::vector<uint8_t>(first.begin() + 1, first.end()), expected) << '"' << t << '"';
    }
    std::vector<uint8_t> cut;
    ASSERT_TRUE(KRVAppendNullableAnsiFirstLevelKey("SMITHSON", 5, ci, cut));
    std::vector<uint8_t> smith{1};
    const std::vector<uint8_t> whole = keyOf("SMITH", ci);
    smith.insert(smith.end(), whole.begin(), whole.begin() + 6);
    EXPECT_EQ(cut, smith);
    std::vector<uint8_t> null;
    ASSERT_TRUE(KRVAppendNullableAnsiFirstLevelKey(nullptr, 5, ci, null));
    EXPECT_EQ(null, std::vector<uint8_t>{0});
    // Written in place from the ranks asked once: every length a text cut
    // at its area or its terminator may take, the bytes after the key
    // untouched.
    const uint8_t* ranks = KRVAnsiFirstLevelRanks(ci);
    ASSERT_NE(ranks, nullptr);
    const std::string letters = "Anderson-Williams, Mary\xC9";
    for (size_t area = 0; area <= letters.size() + 1; ++area) {
      std::vector<uint8_t> expected{1};
      const std::vector<uint8_t> whole = keyOf(letters.substr(0, area), ci);
      expected.insert(expected.end(), whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 4 + 1));
      std::vector<uint8_t> out(letters.size() + 4, 0xAB);
      ASSERT_EQ(KRVWriteNullableFirstLevelKey(letters.c_str(), area, ranks, out.data()), expected.size()) << area;
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected)
          << area;
      EXPECT_EQ(out[expected.size()], 0xAB) << area;
    }
    uint8_t nullKey[2] = {0xAB, 0xAB};
    EXPECT_EQ(KRVWriteNullableFirstLevelKey(nullptr, 5, ranks, nullKey), 1u);
    EXPECT_EQ(nullKey[0], 0);
    EXPECT_EQ(nullKey[1], 0xAB);
  }
}

// A sort key's first eight bytes as one number: hand-checked values, then
// random keys of 0 to 12 bytes (zero bytes among them) against the bytes
// read one by one, zero-padded, and where two numbers differ they order the
// keys as a byte-by-byte comparison does (a shorter key first on a tie).
TEST(CompareValues, SortKeyNumberIsTheKeysFirstEightBytes) {
  const uint8_t key[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(KRVSortKeyNumber(key, 9), 0x0102030405060708u);
  EXPECT_EQ(KRVSortKeyNumber(key, 8), 0x0102030405060708u);
  EXPECT_EQ(KRVSortKeyNumber(key, 3), 0x0102030000000000u);
  EXPECT_EQ(KRVSortKeyNumber(key, 0), 0u);
  std::mt19937 random(41);
  auto randomKey = [&] {
    std::vector<uint8_t> k(random() % 13);
    for (uint8_t& b : k) b = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random() % 256);
    return k;
  };
  for (int i = 0; i < 2000; ++i) {
    const std::vector<uint8_t> a = randomKey(), b = randomKey();
    uint64_t model = 0;
    for (size_t j = 0; j < 8; ++j) model = model << 8 | (j < a.size() ? a[j] : 0);
    ASSERT_EQ(KRVSortKeyNumber(a.data(), a.size()), model);
    const uint64_t na = KRVSortKeyNumber(a.data(), a.size()), nb = KRVSortKeyNumber(b.data(), b.size());
    if (na != nb) {
      const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
      EXPECT_EQ(na < nb, less);
    }
  }
}

}  // namespace
