// The SQL date and time functions and date arithmetic, case by case on a
// database file. The answers were worked out by hand, with Python's datetime
// as the model where it has one (day differences, the 12-hour clock); a
// value that no date of years 1 to 9999 can hold is a coded error.
#include <gtest/gtest.h>

#include <string>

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
    {"'not a date' - D", "", 30051},
    {"TS - TS", "", 30123},
    {"'2000-01-02' - TS", "", 30123},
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
