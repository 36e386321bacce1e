/*
 * Checks field values, definition lists and variant conversions against tables of inputs and
 * expected results. The field tests mostly share a dataset with one unposted record, so a value is
 * assigned, converted into the record's buffer and read back from there. Raw bytes, error messages
 * and display formats are compared exactly. The definition tests cover lookup by name, the choice
 * of an index for given fields, and lists that share their contents until one is changed. The last
 * test calls the variant functions directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>

#include "KRVDataSetFixture.h"
#include "platform/KRVCodePage.h"
#include "platform/KRVConvertError.h"
#include "platform/dataset/KRVDataDefs.h"
#include "platform/dataset/KRVVariantConvert.h"

namespace krvtest {
namespace {

// One record with a column of every kind, in insert state.
struct TAllTypes {
  // The number after a type is its size. The tests for cutting, padding and overlong values depend
  // on S holding 5 characters, W 4, BY 3 bytes and VB up to 4.
  TMemDataSet Ds{{{"S", ftString, 5},     {"W", ftWideString, 4}, {"SI", ftSmallint}, {"I", ftInteger},
                  {"WD", ftWord},         {"L", ftLargeint},      {"B", ftBoolean},   {"F", ftFloat},
                  {"C", ftCurrency},      {"D", ftDate},          {"T", ftTime},      {"DT", ftDateTime},
                  {"TS", ftTimeStamp},    {"BY", ftBytes, 3},     {"VB", ftVarBytes, 4}, {"G", ftGuid}}};
  // Append needs an open dataset. The record is never posted, so the tests work on the buffer of
  // the new record.
  TAllTypes() {
    Ds.Open();
    Ds.Append();
  }
  TKRVField* operator[](const char* name) { return Ds.FieldByName(name); }
  // Returns the field's stored bytes, as many as DataSize gives. The field must hold a value,
  // because GetData is expected to succeed.
  std::vector<uint8_t> Raw(const char* name) {
    TKRVField* f = Ds.FieldByName(name);
    std::vector<uint8_t> b(static_cast<size_t>(f->DataSize()));
    EXPECT_TRUE(f->GetData(b.data()));
    return b;
  }
};

TEST(KRVField, TextRoundTripsThroughEveryKind) {
  TAllTypes t;
  struct Case {
    const char* field;
    const char* in;
    std::string out;
  };
  // Text that is too long is cut without an error: "abcdefgh" becomes "abcde" in S, and W keeps
  // four characters, counting \xe9 as one. BY fills up to its fixed size with zeros, so "ab" comes
  // back as three bytes, while VB remembers its length. The expected value for BY passes a length
  // of 3, since a plain literal would end at the zero.
  const Case cases[] = {
      {"S", "abc", "abc"},         {"S", "abcdefgh", "abcde"},  {"W", "h\xe9llo", "h\xe9ll"},
      {"SI", "-32768", "-32768"},  {"I", " 42", "42"},          {"WD", "65535", "65535"},
      {"L", "-9223372036854775808", "-9223372036854775808"},  {"B", "true", "True"},
      {"B", "FALSE", "False"},     {"F", "1.5e3", "1500"},      {"C", "12.3456", "12.3456"},
      {"D", "2/29/2024", "2/29/2024"}, {"T", "1:02:03 PM", "1:02:03 PM"},
      {"DT", "7/4/1999 6:30:00 AM", "7/4/1999 6:30:00 AM"}, {"TS", "12/31/2000 11:59:59 PM", "12/31/2000 11:59:59 PM"},
      {"BY", "ab", std::string("ab\0", 3)}, {"VB", "xyz", "xyz"},
  };
  for (const Case& c : cases) {
    t[c.field]->SetAsString(c.in);
    EXPECT_EQ(t[c.field]->GetAsString(), c.out) << c.field << " " << c.in;
  }
  // Empty text is NULL for every kind.
  for (const Case& c : cases) {
    t[c.field]->SetAsString("");
    EXPECT_TRUE(t[c.field]->IsNull()) << c.field;
    EXPECT_TRUE(t[c.field]->GetValue().IsNull()) << c.field;
  }
}

TEST(KRVField, BufferFormsAreTheDocumentedBytes) {
  TAllTypes t;
  t["D"]->SetAsDateTime(KRVEncodeDate(2001, 1, 1));
  t["T"]->SetAsDateTime(KRVEncodeTime(12, 0, 0, 0));
  // Day 0 is 30 December 1899, so this is 1.5: one day and twelve hours.
  t["DT"]->SetAsDateTime(KRVEncodeDate(1899, 12, 31) + 0.5);
  t["TS"]->SetAsDateTime(KRVComposeDateTime(KRVEncodeDate(2024, 3, 5), KRVEncodeTime(7, 8, 9, 10)));
  t["VB"]->SetAsBytes({0xAA, 0xBB});
  t["B"]->SetAsBoolean(true);
  int32_t day, ms;
  // The vector returned by Raw lives until the end of this statement, long enough for the copy.
  std::memcpy(&day, t.Raw("D").data(), 4);
  std::memcpy(&ms, t.Raw("T").data(), 4);
  EXPECT_EQ(day, 730486);  // 36892 + 693594
  // Noon is 12 * 3600000 milliseconds after midnight.
  EXPECT_EQ(ms, 43200000);
  double dtms;
  std::memcpy(&dtms, t.Raw("DT").data(), 8);
  // A date with a time is stored as one count of milliseconds in a double, with the same shift of
  // 693594 days as the plain date.
  EXPECT_DOUBLE_EQ(dtms, (1.5 + 693594) * 86400000.0);
  // SQL timestamp: year, month, day, hour, minute, second (int16), ms (uint32).
  const uint8_t ts[16] = {0xE8, 0x07, 3, 0, 5, 0, 7, 0, 8, 0, 9, 0, 10, 0, 0, 0};
  EXPECT_EQ(t.Raw("TS"), std::vector<uint8_t>(ts, ts + 16));
  // The length, 2, comes first in two bytes, then the data, then zeros up to the column's size of
  // 4.
  EXPECT_EQ(t.Raw("VB"), (std::vector<uint8_t>{2, 0, 0xAA, 0xBB, 0, 0}));
  EXPECT_EQ(t.Raw("B"), (std::vector<uint8_t>{1, 0}));
  // And back.
  EXPECT_EQ(t["D"]->GetAsString(), "1/1/2001");
  EXPECT_EQ(t["DT"]->GetAsString(), "12/31/1899 12:00:00 PM");
  EXPECT_EQ(t["TS"]->GetValue().VarType(), varDate);
  EXPECT_EQ(t["TS"]->GetAsString(), "3/5/2024 7:08:09 AM");
}

TEST(KRVField, ConversionsAndRangesRaiseWithTheFieldName) {
  TAllTypes t;
  struct Case {
    std::function<void()> op;
    const char* message;
  };
  // Limits apply when reading as well as when writing. L accepts INT64_MAX, but reading it as a
  // 32-bit integer raises, with the range of the requested type in the message.
  const Case cases[] = {
      {[&] { t["SI"]->SetAsInteger(40000); }, "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767"},
      {[&] { t["WD"]->SetAsInteger(-1); }, "-1 is not a valid value for field 'WD'. The allowed range is 0 to 65535"},
      {[&] { t["I"]->SetAsString("12x"); }, "'12x' is not a valid integer value for field 'I'"},
      {[&] { t["F"]->SetAsString("1,5"); }, "'1,5' is not a valid floating point value for field 'F'"},
      {[&] { t["D"]->SetAsString("2/30/2024"); }, "'2/30/2024' is not a valid date and time for field 'D'"},
      {[&] { t["B"]->SetAsString("maybe"); }, "'maybe' is not a valid boolean value for field 'B'"},
      {[&] { t["VB"]->SetAsBytes({1, 2, 3, 4, 5}); }, "Value is too long for field 'VB'"},
      {[&] { t["D"]->SetAsBoolean(true); }, "Cannot access field 'D' as type Boolean"},
      {[&] { t["L"]->SetAsLargeInt(INT64_MAX); (void)t["L"]->GetAsInteger(); },
       "9223372036854775807 is not a valid value for field 'L'. The allowed range is -2147483648 to 2147483647"},
  };
  for (const Case& c : cases) {
    try {
      c.op();
      // Reached only when nothing was raised. The failure is recorded and the loop goes on to the
      // next case.
      ADD_FAILURE() << c.message;
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  auto* i = static_cast<TKRVIntegerField*>(t["I"]);
  // The field's own limits narrow those of its type: 10 would fit an integer but is refused here.
  i->MinValue = 1;
  i->MaxValue = 9;
  EXPECT_THROW(i->SetAsInteger(10), EDatabaseError);
  // Both 8 and 9 lie within the limits, so the result shows the rounding rule and not the range
  // check.
  i->SetAsFloat(8.5);  // halves round to even
  EXPECT_EQ(i->GetAsInteger(), 8);
  t["S"]->SetAsString("17");
  EXPECT_EQ(t["S"]->GetAsInteger(), 17);
}

TEST(KRVField, ValuesKeepTheirKinds) {
  TAllTypes t;
  struct Case {
    const char* field;
    TKRVPlatformVariant in;
    TKRVVarType kind;
    const char* text;
  };
  const Case cases[] = {
      {"S", TKRVPlatformVariant::Integer(varInteger, 12), varString, "12"},
      {"W", TKRVPlatformVariant::WideText(u"\u0416"), varOleStr, "?"},
      {"SI", Str("7"), varSmallint, "7"},
      {"I", TKRVPlatformVariant::Float(varDouble, 2.5), varInteger, "2"},
      {"L", TKRVPlatformVariant::Integer(varInt64, 1LL << 40), varInt64, "1099511627776"},
      {"B", TKRVPlatformVariant::Integer(varInteger, 1), varBoolean, "True"},
      {"C", TKRVPlatformVariant::Float(varCurrency, 3.25), varCurrency, "3.25"},
      {"D", TKRVPlatformVariant::Float(varDate, 36892.75), varDate, "1/1/2001"},
      {"BY", TKRVPlatformVariant::ByteArray({1, 2, 3}), varByteArray, "\x01\x02\x03"},
  };
  for (const Case& c : cases) {
    t[c.field]->SetValue(c.in);
    EXPECT_EQ(t[c.field]->GetValue().VarType(), c.kind) << c.field;
    EXPECT_EQ(t[c.field]->GetAsString(), c.text) << c.field;
  }
  t["I"]->SetValue(TKRVPlatformVariant::Null());
  EXPECT_TRUE(t["I"]->IsNull());
  // NULL reads as 0, so only IsNull tells it from a stored zero.
  EXPECT_EQ(t["I"]->GetAsInteger(), 0);
}

TEST(KRVField, DisplayAndEditFormats) {
  struct NumCase {
    const char* format;
    double value;
    const char* text;
  };
  // Sections split by semicolons serve positive, negative and zero values, and a negative section
  // brings its own sign or brackets. Halves round away from zero here, so 2.5 gives "3", unlike
  // the assignment to an integer field. The double nearest to 1.005 lies just below it, yet "1.01"
  // is expected, so rounding has to follow the decimal digits. A carry can lengthen the number, as
  // 999999.995 shows, and -0.001 loses its sign once it rounds to zero.
  const NumCase nums[] = {
      {"0.00", 1234.5, "1234.50"},       {"#,##0.00", 1234567.891, "1,234,567.89"}, {"#.##", 0.5, ".5"},
      {"0", 2.5, "3"},                   {"0", -2.5, "-3"},                        {"$#,##0.00;($#,##0.00)", -1234.5, "($1,234.50)"},
      {"0.00;-0.00;\"zero\"", 0, "zero"}, {"000", 7, "007"},                         {"0.0#", 1.005, "1.01"},
      {"#,##0", 999, "999"},             {"0.00", -0.001, "0.00"},
      {"#,##0.00", 999999.995, "1,000,000.00"}, {"0.##", 0.000123, "0"},   {"0.000", 1e-5, "0.000"},
  };
  for (const NumCase& c : nums) EXPECT_EQ(KRVFormatFloat(c.format, c.value), c.text) << c.format << " " << c.value;

  TKRVDateTime moment = KRVComposeDateTime(KRVEncodeDate(2024, 3, 5), KRVEncodeTime(14, 7, 9, 45));
  struct DateCase {
    const char* format;
    const char* text;
  };
  // "m" means the month unless it follows an hour, where it means minutes: "h:mm AMPM M/d/yyyy"
  // uses both. "nn" gives minutes by itself. An AM/PM mark anywhere in the format switches "h" to
  // the 12-hour clock, so 14:07 becomes 2:07, and quoted text is copied as it stands.
  const DateCase dates[] = {
      {"M/d/yyyy", "3/5/2024"},         {"mm/dd/yy", "03/05/24"},        {"dddd, mmmm d", "Tuesday, March 5"},
      {"h:mm AM/PM", "2:07 PM"},        {"hh:nn:ss.zzz", "14:07:09.045"}, {"h:mm AMPM M/d/yyyy", "2:07 PM 3/5/2024"},
      {"yyyymmdd", "20240305"},         {"'at' h:mm", "at 14:07"},
  };
  for (const DateCase& c : dates) EXPECT_EQ(KRVFormatDateTime(c.format, moment), c.text) << c.format;

  TAllTypes t;
  t["C"]->SetAsFloat(1234.5);
  EXPECT_EQ(t["C"]->DisplayText(), "1234.50");
  // DisplayText pads currency to two decimals, while Text, the form for editing, gives the bare
  // value.
  EXPECT_EQ(t["C"]->Text(), "1234.5");
  auto* f = static_cast<TKRVFloatField*>(t["F"]);
  f->DisplayFormat = "#,##0.0";
  f->EditFormat = "0.000";
  f->SetAsFloat(9876.54);
  EXPECT_EQ(f->DisplayText(), "9,876.5");
  EXPECT_EQ(f->Text(), "9876.540");
  t["D"]->DisplayFormat = "mmm d, yyyy";
  t["D"]->SetAsString("3/5/2024");
  EXPECT_EQ(t["D"]->DisplayText(), "Mar 5, 2024");
  EXPECT_EQ(t["D"]->Text(), "3/5/2024");
  // The flag is true when called for DisplayText and false for Text, so the brackets show which
  // path was taken.
  t["S"]->OnGetText = [](TKRVField& fld, std::string& text, bool display) {
    text = (display ? "<" : "[") + fld.GetAsString() + (display ? ">" : "]");
  };
  // The handler stores through SetAsString. Calling SetText from here would enter the handler
  // again.
  t["S"]->OnSetText = [](TKRVField& fld, const std::string& text) { fld.SetAsString(KRVAnsiUpperCase(text)); };
  t["S"]->SetText("ab");
  EXPECT_EQ(t["S"]->DisplayText(), "<AB>");
  EXPECT_EQ(t["S"]->Text(), "[AB]");
  t["I"]->Clear();
  EXPECT_EQ(t["I"]->DisplayText(), "");
}

TEST(KRVField, ReadOnlyFieldsRefuseEditsButNotCalculation) {
  TAllTypes t;
  t["I"]->SetReadOnly(true);
  try {
    t["I"]->SetAsInteger(1);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'I' cannot be modified");
  }
  t["I"]->SetDisplayLabel("Number");
  EXPECT_EQ(t["I"]->DisplayName(), "Number");
  // Lookup goes by field name in any case, and the new label does not affect it. An unknown name
  // gives nullptr.
  EXPECT_EQ(t.Ds.FindField("i"), t["I"]);
  EXPECT_EQ(t.Ds.FindField("nope"), nullptr);
  TKRVIntegerField loose;
  EXPECT_THROW(loose.GetAsInteger(), EDatabaseError);  // no dataset
}

// A dataset as wide as a claim table finds every field by name in any case
// and follows a rename.
TEST(KRVField, WideDatasetFindsFieldsByNameAfterRenames) {
  // Being static, the strings outlive the columns, so the pointers taken from c_str() below stay
  // valid whether or not they are copied.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int i = 0; i < 190; ++i) n.push_back("Fl" + std::to_string(i));
    return n;
  }();
  std::vector<TMemDataSet::TColumn> columns;
  for (const std::string& n : names) columns.push_back({n.c_str(), ftInteger});
  TMemDataSet ds(columns);
  ds.Open();
  for (int i = 0; i < 190; ++i) {
    ASSERT_NE(ds.FindField("FL" + std::to_string(i)), nullptr) << i;
    EXPECT_EQ(ds.FindField("fl" + std::to_string(i))->Index(), i);
  }
  EXPECT_EQ(ds.FindField("Fl190"), nullptr);
  // The lookup must drop the old name as well as learn the new one, even after 190 fields have
  // been searched.
  ds.Field(5)->SetFieldName("Renamed");
  EXPECT_EQ(ds.FindField("RENAMED"), ds.Field(5));
  EXPECT_EQ(ds.FindField("Fl5"), nullptr);
}

// ---------------------------------------------------------------- definitions

TEST(KRVDataDefs, FieldAndIndexDefinitions) {
  TKRVDataFieldDefs fields;
  fields.Add("ID", ftInteger, 0, true);
  fields.Add("Name", ftString, 30);
  EXPECT_THROW(fields.Add("name", ftString, 5), EDatabaseError);
  // FieldNo counts from 1 and IndexOf from 0, so the second field has number 2 and index 1.
  EXPECT_EQ(fields.Find("NAME").FieldNo, 2);
  EXPECT_EQ(fields.IndexOf("x"), -1);
  EXPECT_THROW(fields.Find("x"), EDatabaseError);
  // Wide enough to be looked up by hash: duplicates are still refused, and a
  // name changed in place is found under its new name only.
  for (int i = 0; i < 40; ++i) fields.Add("C" + std::to_string(i), ftInteger);
  EXPECT_THROW(fields.Add("c17", ftInteger), EDatabaseError);
  EXPECT_EQ(fields.IndexOf("id"), 0);
  // Two fields come before C0, so C39 stands at 2 + 39 = 41.
  EXPECT_EQ(fields.IndexOf("c39"), 41);
  // Entry 20 was C18. The name is written straight into the definition, with no call that reports
  // the change, so the next lookup must notice it by itself. The old name is then free, and adding
  // it again places it at 42.
  fields[20].Name = "Moved";
  EXPECT_EQ(fields.IndexOf("MOVED"), 20);
  EXPECT_EQ(fields.IndexOf("C18"), -1);
  fields.Add("c18", ftInteger);
  EXPECT_EQ(fields.IndexOf("C18"), 42);

  TKRVDataIndexDefs indexes;
  indexes.Add("PK", "ID", ixPrimary | ixUnique);
  indexes.Add("ByNameCity", "NAME;CITY");
  indexes.Add("ByName", "Name");
  TKRVDataIndexDef& ci = indexes.Add("ByNameCI", "NAME;ID", ixCaseInsensitive);
  indexes.Add("ByCityName", "CITY;NAME");
  indexes[4].CaseInsFields = "NAME";  // case ignored on NAME only
  (void)ci;
  struct Case {
    const char* fields;
    bool caseInsensitive;
    const char* index;  // nullptr: none
  };
  // An exact match beats an earlier index that only starts with the fields: NAME gives ByName,
  // though ByNameCity comes first. Without an exact match a leading part is enough, as CITY finds
  // ByCityName. A case-insensitive request needs an index that ignores case on the fields asked
  // for. ByCityName does so on NAME only, so CITY and CITY;NAME find nothing.
  const Case cases[] = {
      {"id", false, "PK"},       {"NAME", false, "ByName"},         {" name ; city", false, "ByNameCity"},
      {"NAME", true, "ByNameCI"}, {"CITY", false, "ByCityName"},     {"CITY", true, nullptr},
      {"CITY;NAME", true, nullptr}, {"NAME;ID", true, "ByNameCI"},   {"ZIP", false, nullptr},
      {"", false, nullptr},
  };
  for (const Case& c : cases) {
    const TKRVDataIndexDef* def = indexes.GetIndexForFields(c.fields, c.caseInsensitive);
    EXPECT_EQ(def ? def->Name : std::string("-"), c.index ? c.index : "-") << c.fields;
  }
  // GetIndexForFields answers nullptr when nothing fits, whereas this call raises.
  EXPECT_THROW(indexes.FindIndexForFields("ZIP"), EDatabaseError);
  EXPECT_EQ(indexes.Find("byname").Fields, "Name");
  // Both separators count, blanks around a name are trimmed and empty parts are skipped.
  EXPECT_EQ(KRVSplitFieldNames(" A ;B,,C;"), (std::vector<std::string>{"A", "B", "C"}));
}

// A list that shares another's definitions reads them as its own, and every
// change to it (an added definition, one changed in place, a Clear) leaves
// the source as it was; a missing name is an error of the list's own.
TEST(KRVDataDefs, SharedDefinitionsReadAsOwnAndChangeOnlyTheSharer) {
  // Runs once with a short list and once with one wide enough for lookup by hash, since both must
  // behave alike.
  for (int width : {3, 40}) {
    SCOPED_TRACE(width);
    auto source = std::make_shared<TKRVDataFieldDefs>();
    for (int i = 0; i < width; ++i) source->Add("C" + std::to_string(i), ftInteger, 0, i == 1);
    // Done before sharing, so that the sharers start with names already checked.
    source->NameIndex();
    // Reading through a const reference matters: the other operator[] hands out a definition that
    // can be changed, and the copy[0] step below shows that this ends the checked state.
    const TKRVDataFieldDefs& kept = *source;
    const auto unchanged = [&] {
      // A failed ASSERT leaves only this lambda, and the calling test goes on.
      ASSERT_EQ(source->Count(), width);
      EXPECT_TRUE(source->NamesChecked());
      for (int i = 0; i < width; ++i) {
        EXPECT_EQ(kept[i].Name, "C" + std::to_string(i));
        EXPECT_EQ(source->IndexOf("c" + std::to_string(i)), i);
      }
      EXPECT_EQ(source->IndexOf("EXTRA"), -1);
    };
    TKRVDataFieldDefs sharer, copy;
    sharer.Share(source);
    copy.Share(source);
    ASSERT_TRUE(sharer.Shares(source.get()));
    EXPECT_EQ(sharer.Count(), width);
    EXPECT_TRUE(sharer.NamesChecked());
    EXPECT_EQ(sharer.Find("c1").FieldNo, 2);
    EXPECT_TRUE(sharer.Find("C1").Required);
    EXPECT_EQ(sharer.IndexOf("c" + std::to_string(width - 1)), width - 1);
    EXPECT_THROW(sharer.Find("EXTRA"), EDatabaseError);
    EXPECT_THROW(sharer.Add("c0", ftInteger), EDatabaseError);
    // The refused Add changed nothing, so the list must not have split from its source.
    EXPECT_TRUE(sharer.Shares(source.get()));

    // The first real change gives the list definitions of its own, and the new entry goes after
    // the shared ones, at index width.
    sharer.Add("Extra", ftString, 10);
    EXPECT_FALSE(sharer.Shares(source.get()));
    EXPECT_EQ(sharer.Count(), width + 1);
    EXPECT_EQ(sharer.IndexOf("EXTRA"), width);
    EXPECT_EQ(sharer.IndexOf("C0"), 0);
    unchanged();

    copy[0].Name = "Renamed";
    EXPECT_FALSE(copy.NamesChecked());
    EXPECT_EQ(copy.IndexOf("RENAMED"), 0);
    EXPECT_EQ(copy.IndexOf("C0"), -1);
    unchanged();

    TKRVDataFieldDefs assigned;
    copy.Share(source);
    assigned.AssignIndexed(copy);
    // Clearing the list that was assigned from must not empty the one that received its
    // definitions.
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0);
    EXPECT_EQ(assigned.Count(), width);
    EXPECT_EQ(assigned.IndexOf("c0"), 0);
    // A list shared from a sharer reads the first source.
    TKRVDataFieldDefs second;
    auto middle = std::make_shared<TKRVDataFieldDefs>();
    middle->Share(source);
    second.Share(middle);
    EXPECT_TRUE(second.Shares(source.get()));
    unchanged();
  }
}

// ---------------------------------------------------------------- variants

TEST(KRVVariantConvert, TextAndOrder) {
  struct TextCase {
    TKRVPlatformVariant v;
    const char* text;
  };
  // Empty and NULL both give empty text. An unsigned word keeps the low 16 bits, so -1 reads as
  // 65535. A single holds 0.1 less exactly than a double does, yet must print as "0.1" and not
  // show the extra digits.
  const TextCase texts[] = {
      {TKRVPlatformVariant(), ""},
      {TKRVPlatformVariant::Null(), ""},
      {TKRVPlatformVariant::Boolean(true), "True"},
      {TKRVPlatformVariant::Integer(varWord, -1), "65535"},
      {TKRVPlatformVariant::Float(varDouble, 0.1), "0.1"},
      {TKRVPlatformVariant::Float(varSingle, 0.1), "0.1"},
      {TKRVPlatformVariant::Float(varCurrency, 2.5), "2.5"},
      {TKRVPlatformVariant::Float(varDate, 36892.5), "1/1/2001 12:00:00 PM"},
      {TKRVPlatformVariant::WideText(u"\u00fc"), "\xfc"},
  };
  for (const TextCase& c : texts) EXPECT_EQ(KRVVarToStr(c.v), c.text) << c.text;
  EXPECT_THROW(KRVVarToStr(Keys({Int(1)})), EKRVConvertError);
  EXPECT_THROW(KRVVarToInt64(Str("x")), EKRVConvertError);
  // Rounds to the nearest whole number and does not cut off the fraction, which would give 3.
  EXPECT_EQ(KRVVarToInt64(TKRVPlatformVariant::Float(varDouble, 3.5)), 4);
  EXPECT_TRUE(KRVVarToBoolean(Str("TRUE")));
  EXPECT_DOUBLE_EQ(KRVVarToDateTime(Str("1/1/2001")), 36892);

  struct OrderCase {
    TKRVPlatformVariant a, b;
    bool ci, partial;
    int order;
  };
  // Numbers compare by value across kinds, and NULL sorts before any number. Text does not follow
  // byte order: "abc" comes before "ABC", and "Zeta" after "apple", so letters decide first and
  // case only breaks ties. A partial match compares up to the length of the second value. "abcdef"
  // therefore equals "abc", but "ab" is too short and sorts before it.
  const OrderCase orders[] = {
      {Int(2), Int(10), false, false, -1},
      {Str("2"), Str("10"), false, false, 1},  // text compares as text
      {Int(2), TKRVPlatformVariant::Float(varDouble, 2.0), false, false, 0},
      {TKRVPlatformVariant::Null(), Int(-5), false, false, -1},
      {TKRVPlatformVariant(), TKRVPlatformVariant::Null(), false, false, 0},
      {Str("abc"), Str("ABC"), false, false, -1},
      {Str("abc"), Str("ABC"), true, false, 0},
      {Str("abcdef"), Str("abc"), false, true, 0},
      {Str("ab"), Str("abc"), false, true, -1},
      {Str("Zeta"), Str("apple"), false, false, 1},
      {Str("caf\xe9"), TKRVPlatformVariant::WideText(u"caf\u00e9"), false, false, 0},
  };
  for (const OrderCase& c : orders)
    EXPECT_EQ(KRVVarCompare(c.a, c.b, c.ci, c.partial), c.order) << KRVVarToStr(c.a) << " " << KRVVarToStr(c.b);
}

}  // namespace
}  // namespace krvtest
