#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KRVStreamTestUtil.h"
#include "KRVValueTestUtil.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVTypeAlgebra.h"
#include "engine/foundation/KRVTypesRoutines.h"

namespace {

using krvtest::Float;
using krvtest::Int;
using krvtest::Logical;
using krvtest::RaisedCode;
using krvtest::Raw;
using krvtest::Stamp;
using krvtest::Text;
using krvtest::TRawValue;
using krvtest::Wide;

// ---- result types ----

// The printed table from tests/data/result-types.txt: rows[left][right].
struct TPrintedTable {
  std::vector<int> Columns;
  std::vector<std::pair<int, std::vector<int>>> Rows;
};

TPrintedTable ReadPrintedTable() {
  const char* dir = std::getenv("KRV_TEST_DATA");
  std::string path = std::string(dir ? dir : "tests/data") + "/result-types.txt";
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  TPrintedTable t;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream cells(line);
    std::string first, cell;
    cells >> first;
    std::vector<int> values;
    while (cells >> cell) values.push_back(cell == "-" ? 0 : std::stoi(cell));
    if (first == "left")
      t.Columns = values;
    else
      t.Rows.push_back({std::stoi(first), values});
  }
  return t;
}

TEST(ResultTypeOf, EveryCellOfThePrintedTable) {
  TPrintedTable t = ReadPrintedTable();
  ASSERT_EQ(t.Columns.size(), 21u);
  ASSERT_EQ(t.Rows.size(), 21u);
  for (const auto& [left, cells] : t.Rows) {
    ASSERT_EQ(cells.size(), 21u) << "row " << left;
    for (size_t c = 0; c < cells.size(); ++c) {
      int right = t.Columns[c];
      auto l = static_cast<uint8_t>(left), r = static_cast<uint8_t>(right);
      EXPECT_EQ(ResultTypeOf(l, r, false), cells[c]) << left << " with " << right;
      // For comparison a string against a date or time takes the date or time type.
      int forComparison = cells[c];
      if (IsStringBaseType(l) && IsDateTimeBaseType(r)) forComparison = right;
      if (IsDateTimeBaseType(l) && IsStringBaseType(r)) forComparison = left;
      EXPECT_EQ(ResultTypeOf(l, r, true), forComparison) << left << " with " << right << " for comparison";
    }
  }
  // The types without row or column combine with nothing, on either side.
  for (int other = 0; other < 256; ++other)
    for (int none : {0, 18, 23, 24, 25, 255})
      for (bool cmp : {false, true}) {
        EXPECT_EQ(ResultTypeOf(static_cast<uint8_t>(none), static_cast<uint8_t>(other), cmp), 0);
        EXPECT_EQ(ResultTypeOf(static_cast<uint8_t>(other), static_cast<uint8_t>(none), cmp), 0);
      }
}

TEST(ResultTypeOf, NamedCells) {
  EXPECT_EQ(ResultTypeOf(7, 13, false), 13);
  EXPECT_EQ(ResultTypeOf(3, 15, false), 3);
  EXPECT_EQ(ResultTypeOf(3, 15, true), 15);
  EXPECT_EQ(ResultTypeOf(15, 16, false), 17);
  EXPECT_EQ(ResultTypeOf(21, 22, false), 0);
  EXPECT_EQ(ResultTypeOf(5, 10, false), 10);
  EXPECT_EQ(ResultTypeOf(10, 5, false), 7);
  EXPECT_EQ(ResultTypeOf(12, 22, false), 22);
  EXPECT_EQ(ResultTypeOf(22, 12, false), 12);
  EXPECT_EQ(ResultTypeOf(19, 19, false), 1);  // two memos combine as CHAR
  EXPECT_EQ(ResultTypeOf(19, 15, true), 0);   // only the string types 1..4 read as dates
}

TEST(ResultAdvancedTypeOf, KeepsTheDeclaredTypeOfTheSideThatWins) {
  EXPECT_EQ(ResultAdvancedTypeOf(aftAutoInc, aftInteger, false), aftAutoInc);
  EXPECT_EQ(ResultAdvancedTypeOf(aftInteger, aftAutoInc, false), aftInteger);
  EXPECT_EQ(ResultAdvancedTypeOf(aftDate, aftTime, false), aftDateTime);
  EXPECT_EQ(ResultAdvancedTypeOf(aftInteger, aftCurrency, false), aftCurrency);
  EXPECT_EQ(ResultAdvancedTypeOf(aftWord, aftShortInt, false), aftInteger);  // neither side's type
  EXPECT_EQ(ResultAdvancedTypeOf(aftGuid, aftInteger, false), aftGuid);  // GUID is stored as CHAR
  EXPECT_EQ(ResultAdvancedTypeOf(aftLogical, aftDate, false), 0);
  EXPECT_EQ(ResultAdvancedTypeOf(aftBlob, aftBlob, false), 0);
}

// ---- casts ----

// The supported conversions, per source, as the conversion rules list them.
std::set<int> SupportedTargets(int from) {
  std::set<int> ints = {5, 6, 7, 8, 9, 10, 11}, s = {1, 2, 3, 4};
  auto with = [](std::set<int> a, std::initializer_list<int> b) {
    a.insert(b);
    return a;
  };
  s.insert(ints.begin(), ints.end());
  switch (from) {
    case 1: case 2: case 3: case 4: case 19: case 20:
      return with(s, {12, 13, 14, 15, 16, 17, 18, 21, 22});
    case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17:
      return with(s, {12, 13, 14, 15, 16, 17, 21, 22});
    case 22: return with(s, {12, 13, 14, 21, 22});
    case 21: return with(s, {12, 13, 14, 21});
    default: return {};  // 0, BLOB, BYTES, VARBYTES
  }
}

// A small value of every type, read wherever it can be.
TRawValue Sample(int type) {
  auto t = static_cast<TKRVBaseFieldType>(type);
  if (t == bftChar || t == bftString || t == bftMemo) return Text("1", t);
  if (t == bftWideChar || t == bftWideString || t == bftWideMemo) return Wide(u"1", t);
  if (t >= bftSingle && t <= bftExtended) return Float(t, 1);
  if (t == bftCurrency) return Float(t, 1);
  if (t == bftDateTime) return Stamp(1, 0);
  if (t == 0 || t == bftBlob || t == bftBytes || t == bftVarBytes) return TRawValue{t, std::vector<uint8_t>(16, '1')};
  return Int(t, 1);
}

TEST(CastValueBuffer, SupportsExactlyTheListedPairs) {
  for (int from = 0; from <= 24; ++from) {
    std::set<int> targets = SupportedTargets(from);
    TRawValue v = Sample(from);
    for (int to = 0; to <= 24; ++to) {
      bool supported = targets.count(to) > 0;
      auto f = static_cast<uint8_t>(from), t = static_cast<uint8_t>(to);
      EXPECT_EQ(IsCastSupported(f, t), supported) << from << " to " << to;
      int32_t code = RaisedCode([&] {
        int32_t size = 0;
        void* p = CastValueBuffer(v.Bytes.data(), v.Size(), f, t, size);
        EngineMemoryManager->FreeAndNillMem(p);
      });
      if (supported)
        EXPECT_NE(code, 30052) << from << " to " << to;
      else
        EXPECT_EQ(code, 30052) << from << " to " << to;
    }
  }
}

struct TCastCase {
  const char* name;
  TRawValue from;
  TKRVBaseFieldType to;
  TRawValue expected;  // its Bytes; ignored when code != 0
  int32_t code;
};

const int32_t kNoDate = kKRVNullDate;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<TCastCase> CastCases() {
  const TRawValue none;
  return {
      // text to integers; a number outside the target is refused, not cut
      {"42 to INTEGER", Text("42"), bftInteger, Int(bftInteger, 42), 0},
      {"abc to INTEGER", Text("abc"), bftInteger, none, 30051},
      {"300 to BYTE", Text("300"), bftByte, none, 30051},
      {"255 to BYTE", Text("255"), bftByte, Int(bftByte, 255), 0},
      {"-1 to BYTE", Text("-1"), bftByte, none, 30051},
      {"$FF to BYTE", Text("$FF"), bftByte, Int(bftByte, 255), 0},
      {"$FF to SHORTINT", Text("$FF"), bftShortInt, none, 30051},
      {"-128 to SHORTINT", Text("-128"), bftShortInt, Int(bftShortInt, -128), 0},
      {"128 to SHORTINT", Text("128"), bftShortInt, none, 30051},
      {"-32769 to SMALLINT", Text("-32769"), bftSmallInt, none, 30051},
      {"65535 to WORD", Text("65535"), bftWord, Int(bftWord, 65535), 0},
      {"65536 to WORD", Text("65536"), bftWord, none, 30051},
      {"4294967295 to CARDINAL", Text("4294967295"), bftCardinal, Int(bftCardinal, 4294967295), 0},
      {"-1 to CARDINAL", Text("-1"), bftCardinal, none, 30051},
      {"2147483648 to INTEGER", Text("2147483648"), bftInteger, none, 30051},
      {"int64 max to LARGEINT", Text("9223372036854775807"), bftLargeInt, Int(bftLargeInt, INT64_MAX), 0},
      {"memo 5000000000 to LARGEINT", Text("5000000000", bftMemo), bftLargeInt, none, 30051},
      {"wide 5000000000 to LARGEINT", Wide(u"5000000000"), bftLargeInt, Int(bftLargeInt, 5000000000), 0},
      {"widememo 42 to INTEGER", Wide(u"42", bftWideMemo), bftInteger, Int(bftInteger, 42), 0},
      // text to floats, currency, logical
      {"1.5 to FLOAT", Text("1.5"), bftFloat, Float(bftFloat, 1.5), 0},
      {"1.5 to EXTENDED", Text("1.5"), bftExtended, Float(bftExtended, 1.5L), 0},
      {"1e39 to SINGLE", Text("1e39"), bftSingle, none, 30051},
      {"1,5 to FLOAT", Text("1,5"), bftFloat, none, 30051},
      {"12.34567 to CURRENCY", Text("12.34567"), bftCurrency, Float(bftCurrency, 12.3457), 0},
      {"true to LOGICAL", Text("true"), bftLogical, Logical(0xFFFF), 0},
      {"TRUE to LOGICAL", Text("TRUE"), bftLogical, Logical(0xFFFF), 0},
      {"1 to LOGICAL", Text("1"), bftLogical, Logical(0xFFFF), 0},
      {"yes to LOGICAL", Text("yes"), bftLogical, Logical(0), 0},
      // text to dates: literals for byte strings, the date forms for all
      {"literal to DATE", Text("2024-01-15"), bftDate, Int(bftDate, 738900), 0},
      {"M/d/yyyy to DATE", Text("1/15/2024"), bftDate, Int(bftDate, 738900), 0},
      {"impossible literal", Text("2024-02-30"), bftDate, none, 30051},
      {"wide literal", Wide(u"2024-01-15"), bftDate, none, 30051},
      {"wide M/d/yyyy", Wide(u"1/15/2024"), bftDate, Int(bftDate, 738900), 0},
      {"memo literal", Text("2024-01-15", bftMemo), bftDate, none, 30051},
      {"literal to TIME", Text("13:45:30"), bftTime, Int(bftTime, 49530000), 0},
      {"1:45 PM to TIME", Text("1:45 PM"), bftTime, Int(bftTime, 49500000), 0},
      {"literal to DATETIME", Text("2024-01-15 13:45:30"), bftDateTime, Stamp(738900, 49530000), 0},
      {"date literal to DATETIME", Text("2024-01-15"), bftDateTime, Stamp(738900, 0), 0},
      // text to text and BLOB
      {"STRING to WIDESTRING", Text("\x80 x"), bftWideString, Wide(u"\u20AC x"), 0},
      {"WIDESTRING to CHAR", Wide(u"\u20AC\u4E00"), bftChar, Text("\x80?"), 0},
      {"STRING to BLOB", Text("abc"), bftBlob, Text("abc"), 0},
      {"WIDESTRING to BLOB", Wide(u"ab"), bftBlob, Wide(u"ab"), 0},
      {"MEMO to STRING keeps its bytes", {bftMemo, {'a', 0, 'b'}}, bftString, {bftString, {'a', 0, 'b', 0}}, 0},
      {"MEMO to WIDESTRING", Text("abc", bftMemo), bftWideString, Wide(u"abc"), 0},
      {"WIDEMEMO to STRING", Wide(u"abc", bftWideMemo), bftString, Text("abc"), 0},
      // integers
      {"SHORTINT -5 to STRING", Int(bftShortInt, -5), bftString, Text("-5"), 0},
      {"CARDINAL max to WIDESTRING", Int(bftCardinal, 4294967295), bftWideString, Wide(u"4294967295"), 0},
      {"INTEGER -1 to WORD", Int(bftInteger, -1), bftWord, Int(bftWord, 65535), 0},
      {"WORD 65535 to SMALLINT", Int(bftWord, 65535), bftSmallInt, Int(bftSmallInt, -1), 0},
      {"CARDINAL max to LARGEINT", Int(bftCardinal, 4294967295), bftLargeInt, Int(bftLargeInt, 4294967295), 0},
      {"LARGEINT cut to INTEGER", Int(bftLargeInt, (int64_t{1} << 40) + 5), bftInteger, Int(bftInteger, 5), 0},
      {"INTEGER to FLOAT", Int(bftInteger, -7), bftFloat, Float(bftFloat, -7), 0},
      {"INTEGER 5 to DATETIME", Int(bftInteger, 5), bftDateTime, Stamp(5, 0), 0},
      {"INTEGER to TIME", Int(bftInteger, 1000), bftTime, Int(bftTime, 1000), 0},
      {"INTEGER 0 to LOGICAL", Int(bftInteger, 0), bftLogical, Logical(0), 0},
      {"BYTE to LOGICAL", Int(bftByte, 2), bftLogical, Logical(0xFFFF), 0},
      // floats
      {"FLOAT 1.5 to STRING", Float(bftFloat, 1.5), bftString, Text("1.5"), 0},
      {"FLOAT 2.75 to DATETIME", Float(bftFloat, 2.75), bftDateTime, Stamp(2, 64800000), 0},
      {"FLOAT -2.5 to INTEGER", Float(bftFloat, -2.5), bftInteger, Int(bftInteger, -2), 0},
      {"FLOAT 3e9 to INTEGER wraps", Float(bftFloat, 3e9), bftInteger, Int(bftInteger, 3000000000LL - 4294967296LL), 0},
      {"FLOAT 1e20 to INTEGER", Float(bftFloat, 1e20), bftInteger, none, 30051},
      {"FLOAT NaN to INTEGER", Float(bftFloat, kNaN), bftInteger, none, 30051},
      {"FLOAT NaN to LOGICAL", Float(bftFloat, kNaN), bftLogical, Logical(0xFFFF), 0},
      {"FLOAT 1e300 to SINGLE", Float(bftFloat, 1e300), bftSingle, none, 30051},
      {"EXTENDED 1e400 to FLOAT", Float(bftExtended, 1e400L), bftFloat, none, 30051},
      {"FLOAT to TIME keeps the sign", Float(bftFloat, -86400001.0), bftTime, Int(bftTime, -1), 0},
      {"SINGLE to CURRENCY", Float(bftSingle, 0.5), bftCurrency, Float(bftCurrency, 0.5), 0},
      // currency
      {"CURRENCY to STRING", Float(bftCurrency, 1.23456), bftString, Text("1.2346"), 0},
      {"CURRENCY to INTEGER", Float(bftCurrency, -9.99), bftInteger, Int(bftInteger, -9), 0},
      {"CURRENCY to DATE", Float(bftCurrency, 1), bftDate, none, 30052},
      // dates and times
      {"DATE to STRING", Int(bftDate, 738900), bftString, Text("1/15/2024"), 0},
      {"no date to STRING", Int(bftDate, kNoDate), bftString, Text(""), 0},
      {"no date to LOGICAL", Int(bftDate, kNoDate), bftLogical, Logical(0), 0},
      {"DATE to DATETIME", Int(bftDate, 738900), bftDateTime, Stamp(738900, 0), 0},
      {"DATE to FLOAT", Int(bftDate, 738900), bftFloat, Float(bftFloat, 738900), 0},
      {"TIME 3600000 to DATETIME", Int(bftTime, 3600000), bftDateTime, Stamp(kNoDate, 3600000), 0},
      {"TIME 0 (midnight) to STRING", Int(bftTime, 0), bftString, Text("12:00:00 AM"), 0},
      {"TIME to STRING", Int(bftTime, 49530000), bftString, Text("1:45:30 PM"), 0},
      {"DATETIME to FLOAT", Stamp(2, 64800000), bftFloat, Float(bftFloat, 2.75), 0},
      {"no DATETIME to FLOAT", Stamp(kNoDate, 43200000), bftFloat, Float(bftFloat, 0.5), 0},
      {"DATETIME to CURRENCY", Stamp(1, 1000), bftCurrency, Float(bftCurrency, 1.0), 0},
      {"DATETIME to STRING", Stamp(738900, 49530000), bftString, Text("1/15/2024 1:45:30 PM"), 0},
      {"DATETIME midnight to STRING", Stamp(738900, 0), bftString, Text("1/15/2024"), 0},
      {"empty DATETIME to STRING", Stamp(kNoDate, 0), bftString, Text(""), 0},
      {"empty DATETIME to LOGICAL", Stamp(kNoDate, 0), bftLogical, Logical(0), 0},
      {"DATETIME to INTEGER", Stamp(738900, 5), bftInteger, Int(bftInteger, 738900), 0},
      // logical
      {"true to STRING", Logical(1), bftString, Text("True"), 0},
      {"false to WIDESTRING", Logical(0), bftWideString, Wide(u"False"), 0},
      {"true to INTEGER", Logical(0xFFFF), bftInteger, Int(bftInteger, 1), 0},
      {"LOGICAL to LOGICAL keeps the bits", Logical(0x0100), bftLogical, Logical(0x0100), 0},
      {"LOGICAL to DATE", Logical(1), bftDate, none, 30052},
      {"LOGICAL to CURRENCY", Logical(1), bftCurrency, none, 30052},
      // unsupported
      {"BLOB to BLOB", {bftBlob, std::vector<uint8_t>(10)}, bftBlob, none, 30052},
      {"INTEGER to MEMO", Int(bftInteger, 1), bftMemo, none, 30052},
      {"STRING to VARBYTES", Text("a"), bftVarBytes, none, 30052},
  };
}

TEST(CastValueBuffer, CasesByTable) {
  for (const TCastCase& c : CastCases()) {
    int64_t before = EngineMemoryManager->AllocatedSize();
    int32_t size = -7;
    void* p = nullptr;
    std::string message;
    int32_t code = RaisedCode([&] { p = CastValueBuffer(c.from.Bytes.data(), c.from.Size(), c.from.Type, c.to, size); },
                              &message);
    EXPECT_EQ(code, c.code) << c.name << ": " << message;
    if (code != 0) {
      EXPECT_EQ(EngineMemoryManager->AllocatedSize(), before) << c.name << ": no block survives";
      std::string expected = "Cannot cast from '" + BaseTypeName(c.from.Type) + "' to '" + BaseTypeName(c.to) + "'";
      EXPECT_EQ(message.rfind(expected, 0), 0u) << c.name << ": " << message;
      continue;
    }
    ASSERT_NE(p, nullptr) << c.name;
    std::vector<uint8_t> got(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + size);
    EXPECT_EQ(size, EngineMemoryManager->GetMemSize(p)) << c.name;
    EXPECT_EQ(got, c.expected.Bytes) << c.name;
    EngineMemoryManager->FreeAndNillMem(p);
  }
}

// Which values a cast into an integer type would cut: numbers (and the
// numbers of dates, times and LOGICAL) whose whole part lies outside the
// target's range. Text is left to the cast, which refuses it itself.
TEST(CastKeepsNumber, OnlyNumbersBeyondAnIntegerTargetAreCut) {
  struct Case {
    const char* name;
    TRawValue from;
    TKRVBaseFieldType to;
    bool keeps;
  } cases[] = {
      {"300 to BYTE", Int(bftLargeInt, 300), bftByte, false},
      {"255 to BYTE", Int(bftInteger, 255), bftByte, true},
      {"-1 to BYTE", Int(bftShortInt, -1), bftByte, false},
      {"200 to SHORTINT", Int(bftByte, 200), bftShortInt, false},
      {"-128 to SHORTINT", Int(bftLargeInt, -128), bftShortInt, true},
      {"70000 to SMALLINT", Int(bftInteger, 70000), bftSmallInt, false},
      {"65535 to WORD", Int(bftCardinal, 65535), bftWord, true},
      {"70000 to WORD", Int(bftCardinal, 70000), bftWord, false},
      {"3e9 to INTEGER", Float(bftFloat, 3e9), bftInteger, false},
      {"2147483647.9 to INTEGER", Float(bftFloat, 2147483647.9), bftInteger, true},
      {"5e9 to CARDINAL", Float(bftFloat, 5e9), bftCardinal, false},
      {"4294967295 to CARDINAL", Int(bftLargeInt, 4294967295), bftCardinal, true},
      {"currency 300 to BYTE", Float(bftCurrency, 300), bftByte, false},
      {"a date's day number to SHORTINT", Raw(bftDate, int32_t{739000}), bftShortInt, false},
      {"a date's day number to INTEGER", Raw(bftDate, int32_t{739000}), bftInteger, true},
      {"TRUE to BYTE", Logical(0xFFFF), bftByte, true},
      {"text is the cast's", Text("300"), bftByte, true},
      {"not to an integer", Int(bftLargeInt, 300), bftSingle, true},
      {"int64 max to LARGEINT", Int(bftLargeInt, INT64_MAX), bftLargeInt, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CastKeepsNumber(c.from.Bytes.data(), c.from.Size(), c.from.Type, c.to), c.keeps) << c.name;
}

TEST(CastValueBuffer, MemoUsesItsSizeOrItsFirstZero) {
  const char text[] = "12345";
  int32_t size = 0;
  void* p = CastValueBuffer(text, 3, bftMemo, bftString, size);
  EXPECT_EQ(size, 4);
  EXPECT_STREQ(static_cast<const char*>(p), "123");
  EngineMemoryManager->FreeAndNillMem(p);
  p = CastValueBuffer(text, -1, bftMemo, bftChar, size);
  EXPECT_EQ(size, 6);
  EngineMemoryManager->FreeAndNillMem(p);
  p = CastValue(text, 2, bftMemo, bftInteger);
  int32_t v;
  std::memcpy(&v, p, 4);
  EngineMemoryManager->FreeAndNillMem(p);
  EXPECT_EQ(v, 12);
}

TEST(CastValueBuffer, NilSourceOfASupportedPairIsACastFailure) {
  int32_t size = 0;
  EXPECT_EQ(RaisedCode([&] { CastValueBuffer(nullptr, -1, bftInteger, bftString, size); }), 30051);
}

}  // namespace
