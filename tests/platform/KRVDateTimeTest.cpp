#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/KRVConvertError.h"
#include "platform/KRVDateTime.h"

namespace {

TEST(KRVDateTime, DayNumbersAreTheProlepticGregorianOrdinal) {
  struct Case {
    int y, m, d;
    int32_t day;
  };
  const Case cases[] = {{1, 1, 1, 1},           {1899, 12, 30, 693594}, {2000, 1, 1, 730120},
                        {2024, 3, 5, 738950},   {1600, 2, 29, 584082},  {9999, 12, 31, 3652059}};
  for (const Case& c : cases) {
    EXPECT_EQ(KRVDayNumber(c.y, c.m, c.d), c.day);
    int y, m, d;
    KRVDayNumberToDate(c.day, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
  // Every day of the calendar round-trips and follows its predecessor.
  int py = 1, pm = 1, pd = 1;
  for (int32_t n = 2; n <= 3652059; ++n) {
    int y, m, d;
    KRVDayNumberToDate(n, y, m, d);
    bool next = (y == py && m == pm && d == pd + 1) || (y == py && m == pm + 1 && d == 1 && pd == KRVDaysInMonth(py, pm)) ||
                (y == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31);
    ASSERT_TRUE(next) << n;
    ASSERT_EQ(KRVDayNumber(y, m, d), n);
    py = y, pm = m, pd = d;
  }
  EXPECT_EQ(KRVDayOfWeekISO(738950), 2);  // 2024-03-05 was a Tuesday
  EXPECT_EQ(KRVDayOfWeekISO(1), 1);
}

TEST(KRVDateTime, EncodeRefusesImpossibleValues) {
  TKRVDateTime v;
  EXPECT_TRUE(KRVTryEncodeDate(2024, 2, 29, v));
  EXPECT_FALSE(KRVTryEncodeDate(2023, 2, 29, v));
  EXPECT_FALSE(KRVTryEncodeDate(1900, 2, 29, v));
  EXPECT_FALSE(KRVTryEncodeDate(2024, 13, 1, v));
  EXPECT_FALSE(KRVTryEncodeDate(0, 1, 1, v));
  EXPECT_FALSE(KRVTryEncodeTime(24, 0, 0, 0, v));
  EXPECT_FALSE(KRVTryEncodeTime(0, 60, 0, 0, v));
  EXPECT_THROW(KRVEncodeDate(2024, 4, 31), EKRVConvertError);
  EXPECT_EQ(KRVEncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(KRVEncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_EQ(KRVComposeDateTime(KRVEncodeDate(1899, 12, 29), 0.25), -1.25);
}

TEST(KRVDateTime, DecodeCarriesATimeThatRoundsToMidnight) {
  TKRVDateTimeParts p;
  ASSERT_TRUE(KRVDecodeDateTime(-1.25, p));
  EXPECT_EQ((std::vector<int>{p.Year, p.Month, p.Day, p.Hour}), (std::vector<int>{1899, 12, 29, 6}));
  ASSERT_TRUE(KRVDecodeDateTime(0.99999999999, p));
  EXPECT_EQ((std::vector<int>{p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, p.MSec}),
            (std::vector<int>{1899, 12, 31, 0, 0, 0, 0}));
  EXPECT_FALSE(KRVDecodeDateTime(1e10, p));
  EXPECT_FALSE(KRVDecodeDateTime(std::nan(""), p));
}

TEST(KRVDateTime, EnglishTextForms) {
  TKRVDateTime d = KRVEncodeDate(2024, 3, 5);
  TKRVDateTime t = KRVEncodeTime(14, 7, 9, 0);
  EXPECT_EQ(KRVDateToStr(d), "3/5/2024");
  EXPECT_EQ(KRVTimeToStr(t), "2:07:09 PM");
  EXPECT_EQ(KRVTimeToStr(KRVEncodeTime(0, 5, 0, 0)), "12:05:00 AM");
  EXPECT_EQ(KRVDateTimeToStr(d + t), "3/5/2024 2:07:09 PM");
  EXPECT_EQ(KRVDateTimeToStr(d), "3/5/2024");  // midnight: no time
  // yyyy is four digits in every year, so that the text reads back as the
  // same date (a year of two digits would read as 1950..2049).
  struct Early {
    int year, month, day;
    const char* text;
  };
  for (const Early& e : {Early{1, 1, 1, "1/1/0001"}, Early{64, 9, 5, "9/5/0064"}, Early{999, 12, 31, "12/31/0999"}}) {
    const TKRVDateTime date = KRVEncodeDate(e.year, e.month, e.day);
    EXPECT_EQ(KRVDateToStr(date), e.text);
    EXPECT_EQ(KRVDateTimeToStr(KRVComposeDateTime(date, KRVEncodeTime(6, 0, 0, 0))), std::string(e.text) + " 6:00:00 AM");
    TKRVDateTime back = 0;
    EXPECT_TRUE(KRVTryStrToDate(KRVDateToStr(date), back) && back == date) << e.text;
  }
  EXPECT_STREQ(KRVLongMonthName(9), "September");
  EXPECT_STREQ(KRVShortDayName(7), "Sun");
}

TEST(KRVDateTime, EnglishTextReaders) {
  struct Case {
    int kind;  // 0 date, 1 time, 2 date-time
    const char* text;
    bool ok;
    double value;
  };
  const double d = KRVEncodeDate(2024, 3, 5);
  const Case cases[] = {
      {0, "3/5/2024", true, d},
      {0, " 03/05/2024 ", true, d},
      {0, "3-5-24", true, d},
      {0, "3/5/75", true, KRVEncodeDate(1975, 3, 5)},
      {0, "13/5/2024", false, 0},
      {0, "3/5", false, 0},
      {0, "3/5/2024x", false, 0},
      {1, "2:07 PM", true, KRVEncodeTime(14, 7, 0, 0)},
      {1, "12:00 am", true, 0},
      {1, "14:07:09.5", true, KRVEncodeTime(14, 7, 9, 500)},
      {1, "25:00", false, 0},
      {1, "13:00 PM", false, 0},
      {2, "3/5/2024 2:07:09 PM", true, d + KRVEncodeTime(14, 7, 9, 0)},
      {2, "3/5/2024", true, d},
      {2, "3/5/2024 x", false, 0},
  };
  for (const Case& c : cases) {
    TKRVDateTime v = -99;
    bool ok = c.kind == 0 ? KRVTryStrToDate(c.text, v) : c.kind == 1 ? KRVTryStrToTime(c.text, v)
                                                                     : KRVTryStrToDateTime(c.text, v);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
