// The SQL date and time functions and date arithmetic, case by case on a
// database file. The answers were worked out by hand, with Python's datetime
// as the model where it has one (day differences, the 12-hour clock), and
// the C++ calendar's for days moved around 1899-12-30; a value that no date
// of years 1 to 9999 can hold is a coded error.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "KRVTestSql.h"
#include "KRVTestUtil.h"

namespace {

// One row of T: D 2000-01-01, TM 12:30:00, TS 2000-01-01 12:30:00, C and V 'ab'.
void MakeTable(krvtest::TScratchDatabase& db) {
  db.Exec("CREATE TABLE T (D DATE, TM TIME, TS TIMESTAMP, C CHAR(8), V VARCHAR(8))");
  db.Exec("INSERT INTO T (D, TM, TS, C, V) VALUES (DATE '2000-01-01', TIME '12:30:00', "
          "TIMESTAMP '2000-01-01 12:30:00', 'ab', 'ab')");
}

struct TDateCase {
  const char* Expression;  // selected from T
  const char* Expected;    // the row's text when Code is 0
  int32_t Code;            // the engine error expected, 0 for none
};

const TDateCase kCases[] = {
    // A date's text keeps its four-digit year and reads back as that date.
    {"CAST(DATE '0001-01-01' AS VARCHAR(20))", "1/1/0001", 0},
    {"EXTRACT(YEAR FROM CAST(CAST(DATE '0001-01-01' AS VARCHAR(20)) AS DATE))", "1", 0},
    {"EXTRACT(YEAR FROM CAST(CAST(DATE '0064-09-05' AS VARCHAR(20)) AS DATE))", "64", 0},
    {"CAST(TIMESTAMP '0999-12-31 06:00:00' AS VARCHAR(30))", "12/31/0999 6:00:00 AM", 0},
    // text - date, date - date: days between (Python: (date(2000,1,2) - date(2000,1,1)).days).
    {"'2000-01-02' - D", "1", 0},
    {"'1/2/2000' - D", "1", 0},
    {"'2024-03-01' - DATE '2024-02-28'", "2", 0},
    {"DATE '2000-01-01' - DATE '1900-01-01'", "36524", 0},
    {"D - DATE '2000-01-03'", "-2", 0},
    {"DATE '0001-01-01' - DATE '9999-12-31'", "-3652058", 0},
    {"D - 1", "12/31/1999", 0},
    {"'2000-01-02' - CAST(NULL AS DATE)", "NULL", 0},
    {"'2000-01-02' - NULL", "NULL", 0},
    {"V - NULL", "NULL", 0},
    {"'not a date' - D", "", 30051},
    {"TS - TS", "", 30123},
    {"'2000-01-02' - TS", "", 30123},
    // A TIMESTAMP less a DATE has no whole number of days; its date has.
    {"TS - D", "", 30631},
    {"TIMESTAMP '2000-01-01 10:00:00' - DATE '1999-12-31'", "", 30631},
    {"TIMESTAMP '2000-01-01 10:00:00' - DATE '2000-01-01'", "", 30631},
    {"CAST(TIMESTAMP '2000-01-01 10:00:00' AS DATE) - DATE '1999-12-31'", "1", 0},
    // n days on at the same time of day, across 1899-12-30 too (before it a
    // time is stored negative); DATE + TIME is that moment.
    {"TIMESTAMP '1899-12-29 06:00:00' + 2", "12/31/1899 6:00:00 AM", 0},
    {"TIMESTAMP '1899-12-30 06:00:00' - 1", "12/29/1899 6:00:00 AM", 0},
    {"TIMESTAMP '1900-01-01 18:30:00' - 3", "12/29/1899 6:30:00 PM", 0},
    {"DATE '1899-12-29' + TIME '06:00:00'", "12/29/1899 6:00:00 AM", 0},
    {"TIMESTAMP '1899-12-29 06:00:00' + 1.5", "12/30/1899 6:00:00 PM", 0},
    {"TIMESTAMP '1899-12-29 06:00:00' - 0.5", "12/28/1899 6:00:00 PM", 0},
    {"TIMESTAMP '2000-01-01 06:00:00' - 0.5", "12/31/1999 6:00:00 PM", 0},
    {"TS + TM", "1/2/2000 1:00:00 AM", 0},
    // Midnight is a time of its own, not an empty text.
    {"CAST(TIME '00:00:00' AS VARCHAR(20))", "12:00:00 AM", 0},
    {"CAST(TIME '12:00:00' AS VARCHAR(20))", "12:00:00 PM", 0},
    // TOSTRING of a TIME formats that time of day.
    {"TOSTRING(TIME '12:30:00', 'HH24:NN')", "12:30", 0},
    {"TOSTRING(TM, 'HH24:NN:SS')", "12:30:00", 0},
    {"TOSTRING(TS, 'YYYY-MM-DD HH24:NN')", "2000-01-01 12:30", 0},
    // The 12-hour words (Python: time(12, 30).strftime('%I:%M %p') is 12:30 PM).
    {"TOSTRING(TIME '12:30:00', 'HH12:NN AMPM')", "12:30 PM", 0},
    {"TOSTRING(TIME '00:05:00', 'HH:NN AMPM')", "12:05 AM", 0},
    {"TOSTRING(TIME '13:05:00', 'H:NN AMPM')", "1:05 PM", 0},
    {"TOSTRING(TIME '00:05:00', 'H12')", "12", 0},
    {"TODATE('12:30 PM', 'HH12:NN AMPM')", "12:30:00 PM", 0},
    {"TODATE('12:05 AM', 'HH12:NN AMPM')", "12:05:00 AM", 0},
    {"TODATE('01:05 PM', 'HH12:NN AMPM')", "1:05:00 PM", 0},
    {"TOSTRING(TODATE(TOSTRING(TIME '12:30:00', 'HH:NN AMPM'), 'HH:NN AMPM'), 'HH24:NN')", "12:30", 0},
    // A two-digit year is 1950..2049, in TODATE as in CAST.
    {"TODATE('01/01/30', 'MM/DD/YY')", "1/1/2030", 0},
    {"CAST('01/01/30' AS DATE)", "1/1/2030", 0},
    {"TODATE('12/31/49', 'MM/DD/YY')", "12/31/2049", 0},
    {"TODATE('01/01/50', 'MM/DD/YY')", "1/1/1950", 0},
    {"CAST('01/01/50' AS DATE)", "1/1/1950", 0},
    // Past the last or before the first day: a coded error, never a value.
    {"DATE '9999-12-30' + 1", "12/31/9999", 0},
    {"DATE '9999-12-31' + 1", "", 30610},
    {"DATE '0001-01-01' - 1", "", 30610},
    {"TIMESTAMP '9999-12-31 23:00:00' + 1", "", 30610},
    {"D + 3000000", "", 30610},
    // TODATE answers what its pattern reads: 1899-12-30 is a day like any other.
    {"TODATE('1899-12-30 00:00:01', 'YYYY-MM-DD HH24:NN:SS')", "12/30/1899 12:00:01 AM", 0},
    {"TODATE('1899-12-30', 'YYYY-MM-DD')", "12/30/1899", 0},
    {"TODATE('10:30', 'HH24:NN')", "10:30:00 AM", 0},
    // LENGTH counts the text's characters, not the column's size.
    {"LENGTH(C)", "2", 0},
    {"LENGTH(V)", "2", 0},
    {"LENGTH(V || 'cd')", "4", 0},
};

}  // namespace

TEST(DateFunctions, AnswerAsTheDialectDescribes) {
  krvtest::TScratchDatabase db;
  MakeTable(db);
  for (const TDateCase& c : kCases) {
    const std::string sql = std::string("SELECT ") + c.Expression + " FROM T";
    SCOPED_TRACE(sql);
    std::vector<std::string> rows;
    std::string message;
    const int32_t code = krvtest::RaisedCode([&] { rows = db.RowTexts(sql); }, &message);
    EXPECT_EQ(code, c.Code) << message;
    if (c.Code == 0 && code == 0) {
      EXPECT_EQ(rows, std::vector<std::string>{c.Expected});
    }
  }
}

// A date written back by UPDATE stays in range or the row keeps its value.
TEST(DateFunctions, AnUpdatePastTheLastDayIsRefusedAndChangesNothing) {
  krvtest::TScratchDatabase db;
  MakeTable(db);
  db.Exec("UPDATE T SET D = DATE '9999-12-31'");
  EXPECT_EQ(krvtest::RaisedCode([&] { db.Exec("UPDATE T SET D = D + 1"); }), 30610);
  EXPECT_EQ(db.RowTexts("SELECT D FROM T"), std::vector<std::string>{"12/31/9999"});
}

// A text less NULL is NULL, the NULL a parameter's value too.
TEST(DateFunctions, ATextLessANullParameterIsNull) {
  krvtest::TScratchDatabase db;
  db.Exec("CREATE TABLE N (K INTEGER, I INTEGER)");
  db.Exec("INSERT INTO N (K, I) VALUES (1, '2000-01-02' - :p)", {nullptr});
  db.Exec("INSERT INTO N (K, I) VALUES (2, 5)");
  db.Exec("UPDATE N SET I = '2000-01-02' - :p WHERE K = 2", {nullptr});
  EXPECT_EQ(db.RowTexts("SELECT K, I FROM N ORDER BY K"), (std::vector<std::string>{"1|NULL", "2|NULL"}));
}

namespace {

// "YYYY-MM-DD HH:NN:SS" of the day `days` after y-m-d (before it when
// negative) at `seconds` past midnight, by the C++ calendar: the model of
// TIMESTAMP + n.
std::string CalendarText(int y, unsigned m, unsigned d, int days, int seconds) {
  using namespace std::chrono;
  const year_month_day day{sys_days{year{y} / month{m} / d} + std::chrono::days{days}};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  return text;
}

}  // namespace

// TIMESTAMP + n and - n on every day around 1899-12-30 at times through
// the day, selected and stored by UPDATE, against the calendar.
TEST(DateFunctions, ATimestampMovesByWholeDaysAtItsTimeOfDayAcrossDecember301899) {
  const int kSeconds[] = {0, 1, 6 * 3600, 12 * 3600, 18 * 3600 + 30 * 60, 86399};
  const int kSteps[] = {-4, -3, -2, -1, 1, 2, 3, 4};
  struct TBase {
    int Day;  // days after 1899-12-26
    int Seconds;
  };
  std::vector<TBase> bases;
  std::string values;
  for (int day = 0; day < 9; ++day)
    for (int seconds : kSeconds) {
      bases.push_back({day, seconds});
      values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(bases.size() - 1) + ", TIMESTAMP '" +
                CalendarText(1899, 12, 26, day, seconds) + "')";
    }
  krvtest::TScratchDatabase db;
  db.Exec("CREATE TABLE M (K INTEGER, TS TIMESTAMP)");
  db.Exec("INSERT INTO M (K, TS) VALUES " + values);
  const std::string format = ", 'YYYY-MM-DD HH24:NN:SS')";
  std::string select = "SELECT K";
  for (int n : kSteps) select += ", TOSTRING(TS " + std::string(n < 0 ? "- " : "+ ") + std::to_string(std::abs(n)) + format;
  const std::vector<std::vector<std::string>> rows = krvtest::RowCells(db.Name(), select + " FROM M ORDER BY K");
  ASSERT_EQ(rows.size(), bases.size());
  for (const std::vector<std::string>& row : rows) {
    const TBase& base = bases.at(std::stoul(row.at(0)));
    for (size_t i = 0; i < std::size(kSteps); ++i)
      EXPECT_EQ(row.at(i + 1), CalendarText(1899, 12, 26, base.Day + kSteps[i], base.Seconds))
          << CalendarText(1899, 12, 26, base.Day, base.Seconds) << " " << kSteps[i];
  }
  // Stored as moved.
  db.Exec("UPDATE M SET TS = TS - 3");
  for (const std::vector<std::string>& row :
       krvtest::RowCells(db.Name(), "SELECT K, TOSTRING(TS" + format + " FROM M ORDER BY K")) {
    const TBase& base = bases.at(std::stoul(row.at(0)));
    EXPECT_EQ(row.at(1), CalendarText(1899, 12, 26, base.Day - 3, base.Seconds));
  }
}

// What the dialect keeps as it is: the query's text is held as lines, so a
// line feed inside a literal is stored as CR LF (a parameter's text is
// stored as given); a text ends at its first NUL character.
TEST(DateFunctions, LineBreaksInLiteralsAndNulInParameters) {
  krvtest::TScratchDatabase db;
  db.Exec("CREATE TABLE S (K INTEGER, V VARCHAR(20))");
  db.Exec("INSERT INTO S (K, V) VALUES (1, 'a\nb')");
  db.Exec("INSERT INTO S (K, V) VALUES (2, :v)", {std::string("a\nb")});
  db.Exec("INSERT INTO S (K, V) VALUES (3, :v)", {std::string("a\0b", 3)});
  EXPECT_EQ(db.RowTexts("SELECT K, LENGTH(V) FROM S ORDER BY K"),
            (std::vector<std::string>{"1|4", "2|3", "3|1"}));
  EXPECT_EQ(db.Value("SELECT V FROM S WHERE K = 1"), "a\r\nb");
  EXPECT_EQ(db.Value("SELECT V FROM S WHERE K = 3"), "a");
}
