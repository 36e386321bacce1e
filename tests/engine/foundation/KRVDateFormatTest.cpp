#include <gtest/gtest.h>

#include "engine/foundation/KRVDateFormat.h"
#include "engine/foundation/KRVExcept.h"
#include "platform/KRVConvertError.h"

namespace {

std::string Describe(const TDateFormater& f) {
  std::string s;
  for (const auto& t : f.Tokens()) s += std::to_string(t.Kind) + ":" + t.Text + "|";
  return s;
}

TEST(TDateFormater, CompilesPatterns) {
  struct Case {
    const char* pattern;
    const char* tokens;
  };
  const Case cases[] = {
      {"DD.MM.YYYY", "10:DD|26:.|6:MM|26:.|0:YYYY|"},
      {"dd.mm.yyyy", "10:dd|26:.|6:mm|26:.|0:yyyy|"},
      {"YYYY-MM-DD\"T\"HH24:NN", "0:YYYY|26:-|6:MM|26:-|10:DD|26:T|16:HH24|26::|21:NN|"},
      {"YYYY-MM-DDTHH24:NN", "0:YYYY|26:-|6:MM|26:-|10:DD|26:T|16:HH24|26::|21:NN|"},
      {"MONTH MON M", "4:MONTH|26: |5:MON|26: |7:M|"},
      {"DDD DAY DY DW D", "9:DDD|26: |11:DAY|26: |12:DY|26: |13:DW|26: |14:D|"},
      {"HH12 HH H12 H24 H AMPM", "15:HH12|26: |17:HH|26: |18:H12|26: |19:H24|26: |20:H|26: |25:AMPM|"},
      {"YEAR YY Q RM SS S N", "2:YEAR|26: |1:YY|26: |3:Q|26: |8:RM|26: |23:SS|26: |24:S|26: |22:N|"},
      {"'it''s'x", "26:it|26:s|26:x|"},
      {"D''D", "14:D|26:|14:D|"},
      {"\"a'b\"", "26:a'b|"},
      {"D 'open", "14:D|26: |26:open|"},
      {"xyz", "26:xyz|"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(TDateFormater(c.pattern)), c.tokens) << c.pattern;
  EXPECT_EQ(LongestTokenLength(), 5);
  EXPECT_EQ(FindTokenKind("hh24"), 16);
  EXPECT_EQ(FindTokenKind("X"), -1);
}

TEST(TDateFormater, FormatsEveryToken) {
  const TKRVDateTime v = KRVEncodeDate(2024, 3, 5) + KRVEncodeTime(14, 7, 9, 0);
  struct Case {
    const char* pattern;
    const char* text;
  };
  const Case cases[] = {
      {"DD.MM.YYYY HH24:NN:SS", "05.03.2024 14:07:09"},
      {"D.M.YY H24:N", "5.3.24 14:7"},
      {"HH:NN AMPM", "02:07 PM"},
      {"HH12 H12 H S", "02 2 2 9"},
      {"Q", "1"},
      {"RM", "III"},
      {"DY", "65"},
      {"DW", "2"},
      {"YEAR", "2024"},
      {"MONTH/MON", "March/Mar"},
      {"DAY/DDD", "Tuesday/Tue"},
      {"'Q'Q", "Q1"},
  };
  for (const Case& c : cases) EXPECT_EQ(TDateFormater(c.pattern).DateTimeToStr(v), c.text) << c.pattern;
  TDateFormater f("HH12:NN AMPM");
  // The 12-hour clock says 12 at noon and at midnight (Python's %I does too).
  EXPECT_EQ(f.DateTimeToStr(KRVEncodeTime(12, 30, 0, 0)), "12:30 PM");
  EXPECT_EQ(f.DateTimeToStr(KRVEncodeTime(0, 30, 0, 0)), "12:30 AM");
  EXPECT_EQ(TDateFormater("H12 H HH").DateTimeToStr(KRVEncodeTime(0, 0, 0, 0)), "12 12 12");
  EXPECT_EQ(TDateFormater("RM DY").DateTimeToStr(KRVEncodeDate(2023, 12, 31)), "XII 365");
  EXPECT_EQ(TDateFormater("YYYY").DateTimeToStr(KRVEncodeDate(987, 1, 1)), "0987");
}

TEST(TDateFormater, ReadsText) {
  struct Case {
    const char* pattern;
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"D.M.YYYY", "5.3.2024", KRVEncodeDate(2024, 3, 5)},
      {"DD.MM.YY", "05.03.24", KRVEncodeDate(2024, 3, 5)},
      // 1950..2049, as the short date reader takes a two-digit year.
      {"DD.MM.YY", "05.03.30", KRVEncodeDate(2030, 3, 5)},
      {"DD.MM.YY", "05.03.49", KRVEncodeDate(2049, 3, 5)},
      {"DD.MM.YY", "05.03.50", KRVEncodeDate(1950, 3, 5)},
      {"HH24:NN", "14:07", KRVEncodeTime(14, 7, 0, 0)},
      {"HH12:NN AMPM", "12:30 PM", KRVEncodeTime(12, 30, 0, 0)},
      {"HH12:NN AMPM", "12:30 AM", KRVEncodeTime(0, 30, 0, 0)},
      {"AMPM HH12:NN", "PM 01:30", KRVEncodeTime(13, 30, 0, 0)},
      {"H:N:S AMPM", "9:5:7 pm", KRVEncodeTime(21, 5, 7, 0)},
      {"Q YYYY DD", "2 2024 01", KRVEncodeDate(2024, 4, 1)},
      {"Q YYYY", "2 2024", 0},
      // Names are skipped by their width and give no value: no month, so the date takes its default.
      {"DAY, DD MONTH YYYY", "Tue, 05 March 2024", 0},
      {"DAY, DD.MM.YYYY", "Tue, 05.03.2024", KRVEncodeDate(2024, 3, 5)},
      {"YYYY-MM-DD\"T\"HH24:NN:SS", "2024-03-05T14:07:09", KRVEncodeDate(2024, 3, 5) + KRVEncodeTime(14, 7, 9, 0)},
      {"DD/MM/YYYY", "05/03/1850", KRVComposeDateTime(KRVEncodeDate(1850, 3, 5), 0)},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(TDateFormater(c.pattern).StrToDateTime(c.text), c.value) << c.pattern;
}

TEST(TDateFormater, ReadErrors) {
  try {
    TDateFormater("HH24:NN AMPM").StrToDateTime("07:30 XX");
    ADD_FAILURE();
  } catch (const EKRVException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 30129);
    EXPECT_EQ(e.Message(), "AM/PM word expected, but 'XX' found - Native error: 30129");
  }
  struct Case {
    const char* pattern;
    const char* text;
  };
  const Case conversionErrors[] = {
      {"DD.MM.YYYY", "xx.03.2024"},  {"DD.MM.YYYY", "05.13.2024"}, {"DD.MM.YYYY", "31.04.2024"},
      {"HH24:NN", "24:00"},          {"HH12 AMPM", "13 PM"},        {"DD.MM.YYYY", "05.03"},
  };
  for (const Case& c : conversionErrors)
    EXPECT_THROW(TDateFormater(c.pattern).StrToDateTime(c.text), EKRVConvertError) << c.text;
}

TEST(TDateFormater, LongestTextAndDataType) {
  EXPECT_EQ(TDateFormater("DD.MM.YYYY").GetLongestTextLength(), 10);
  EXPECT_EQ(TDateFormater("DAY, DD MONTH YYYY").GetLongestTextLength(), 31);
  EXPECT_EQ(TDateFormater("Q RM MON DDD DY").GetLongestTextLength(), 1 + 1 + 4 + 1 + 3 + 1 + 3 + 1 + 3);
  EXPECT_EQ(TDateFormater("HH24:NN").GetDataType(), 26);
  EXPECT_EQ(TDateFormater("DD.MM.YYYY").GetDataType(), 25);
  EXPECT_EQ(TDateFormater("DD.MM.YYYY HH24:NN").GetDataType(), 27);
  EXPECT_EQ(TDateFormater("'text'").GetDataType(), 27);
  EXPECT_EQ(TDateFormater("AMPM").GetDataType(), 26);
}

// Callers size TOSTRING's text by the longest length: no token may format
// longer, on the values that give each token its widest text (31 December
// of a leap year is day 366; a Wednesday in September; 23 hours).
TEST(TDateFormater, NoTokenFormatsLongerThanItsLongest) {
  const TKRVDateTime values[] = {KRVEncodeDate(2024, 12, 31) + KRVEncodeTime(23, 59, 59, 0),
                                 KRVEncodeDate(2025, 9, 17) + KRVEncodeTime(12, 0, 0, 0),
                                 KRVEncodeDate(1, 1, 1)};
  const char* const words[] = {"YYYY", "YY",  "YEAR", "Q",  "MONTH", "MON", "MM", "M",  "RM",
                               "DDD",  "DD",  "DAY",  "DY", "DW",    "D",   "HH12", "HH24", "HH",
                               "H12",  "H24", "H",    "NN", "N",     "SS",  "S",  "AMPM"};
  for (int kind = 0; kind < kDateTokenLiteral; ++kind) {
    ASSERT_EQ(FindTokenKind(words[kind]), kind);
    const TDateFormater format(words[kind]);
    for (TKRVDateTime v : values)
      EXPECT_LE(static_cast<int32_t>(format.DateTimeToStr(v).size()), format.GetLongestTextLength())
          << words[kind] << " " << format.DateTimeToStr(v);
  }
}

TEST(DateHelpers, PartsOfAValue) {
  const TKRVDateTime v = KRVEncodeDate(2024, 3, 5) + KRVEncodeTime(14, 7, 9, 0);
  EXPECT_EQ(DateYear(v), 2024);
  EXPECT_EQ(DateStartOfYear(v), KRVEncodeDate(2024, 1, 1));
  EXPECT_EQ(DateDayOfYear(v), 65);
  EXPECT_EQ(DateMonth(v), 3);
  EXPECT_EQ(DateDayOfWeek(v), 2);
  EXPECT_EQ(DateHour(v), 14);
}

}  // namespace
