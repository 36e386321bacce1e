// Bounds a column or a counter is given are kept in every pass: a counter
// hands out no id outside its MINVALUE and MAXVALUE, counting up or down
// (a start before them enters at the near bound), and one not given is its
// type's own, as a table keeps it as 0; a column check whose
// MINVALUE lies above its MAXVALUE is refused where it is given; a whole
// number beyond 64 bits and the opposite of the lowest LARGEINT give coded
// errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "KRVTestSql.h"
#include "KRVTestUtil.h"

namespace bounds_test {

// Ids handed out by successive inserts, "refused <code>" for an insert
// that was refused.
std::vector<std::string> Ids(krvtest::TScratchDatabase& db, const std::string& counter, int inserts) {
  db.Exec("CREATE TABLE C (K INTEGER, V " + counter + ")");
  std::vector<std::string> ids;
  for (int k = 0; k < inserts; ++k) {
    const std::string error = krvtest::ExecError(db.Name(), "INSERT INTO C (K) VALUES (" + std::to_string(k) + ")");
    if (!error.empty()) {
      const size_t at = error.rfind("Native error: ");
      ids.push_back("refused " + (at == std::string::npos ? error : error.substr(at + 14)));
      continue;
    }
    ids.push_back(db.Value("SELECT V FROM C WHERE K = " + std::to_string(k)));
  }
  db.Exec("DROP TABLE C");
  return ids;
}

TEST(CounterBounds, NoIdOutsideMinValueAndMaxValueInAnyPass) {
  struct TCase {
    const char* counter;
    std::vector<std::string> ids;
  };
  const TCase cases[] = {
      {"AUTOINC(INTEGER, STARTVALUE 5, MINVALUE 10, MAXVALUE 12, CYCLED)", {"10", "11", "12", "10", "11"}},
      {"AUTOINC(INTEGER, STARTVALUE 5, MINVALUE 10, MAXVALUE 12)",
       {"10", "11", "12", "refused 20160", "refused 20160"}},
      {"AUTOINC(INTEGER, INCREMENT -1, STARTVALUE 12, MINVALUE 10)",
       {"11", "10", "refused 30613", "refused 30613"}},
      {"AUTOINC(INTEGER, INCREMENT -1, STARTVALUE 12, MINVALUE 10, CYCLED)", {"11", "10", "2147483647"}},
      {"AUTOINC(INTEGER, INCREMENT -2, STARTVALUE 20, MINVALUE 10, MAXVALUE 14, CYCLED)",
       {"14", "12", "10", "14"}},
      {"AUTOINCSHORTINT(INCREMENT -100, STARTVALUE 50, MINVALUE -1000)", {"-50", "refused 30613"}},
      // No bound given is the type's own in that direction, as a table
      // keeps "none" as 0: a counter counting down goes below 0, a start
      // below 0 counts on from there.
      {"AUTOINC(INTEGER, INCREMENT -1)", {"-1", "-2", "-3"}},
      {"AUTOINC(INTEGER, INCREMENT -1, NOMINVALUE)", {"-1", "-2"}},
      {"AUTOINC(INTEGER, STARTVALUE 3, INCREMENT -1)", {"2", "1", "0", "-1", "-2"}},
      {"AUTOINC(INTEGER, STARTVALUE -10)", {"-9", "-8"}},
      {"AUTOINCSHORTINT(STARTVALUE -126, INCREMENT -1)", {"-127", "-128", "refused 30613"}},
      {"AUTOINCSHORTINT(STARTVALUE -126, INCREMENT -1, CYCLED)", {"-127", "-128", "127", "126"}},
      {"AUTOINC(SHORTINT, STARTVALUE -8, MAXVALUE -6, CYCLED)", {"-7", "-6", "-128", "-127"}},
      {"AUTOINC(SHORTINT, STARTVALUE 125, CYCLED)", {"126", "127", "0", "1"}},
      // MINVALUE 0 counting up from 0 hands out what no minimum does.
      {"AUTOINC(INTEGER, MINVALUE 0, MAXVALUE 2, CYCLED)", {"1", "2", "0", "1"}},
  };
  krvtest::TScratchDatabase db;
  for (const TCase& c : cases)
    EXPECT_EQ(Ids(db, c.counter, static_cast<int>(c.ids.size())), c.ids) << c.counter;
}

// A table keeps a counter's bound of 0 as none, so an explicit 0 that
// would read otherwise is refused where it is given (30630), and bounds
// that leave no id with 30594; the table keeps its counter as it was.
TEST(CounterBounds, AZeroBoundATableCannotTellFromNoneIsRefusedWhereGiven) {
  struct TCase {
    const char* counter;
    int32_t code;  // 0: taken
  };
  const TCase cases[] = {
      {"AUTOINC(SHORTINT, MINVALUE -5, MAXVALUE 0)", 30630},
      {"AUTOINC(SHORTINT, MAXVALUE 0)", 30630},
      {"AUTOINC(SHORTINT, MINVALUE 5, MAXVALUE 0)", 30594},
      {"AUTOINC(INTEGER, INCREMENT -1, MINVALUE 0)", 30630},
      {"AUTOINC(INTEGER, STARTVALUE -10, MINVALUE 0)", 30630},
      {"AUTOINC(SHORTINT, STARTVALUE -10, MINVALUE 0, MAXVALUE -5)", 30594},
      {"AUTOINC(INTEGER, MINVALUE 0, CYCLED)", 0},
      {"AUTOINC(INTEGER, INCREMENT -1, NOMINVALUE, NOMAXVALUE)", 0},
      {"AUTOINC(SHORTINT, MAXVALUE -5)", 0},
  };
  krvtest::TScratchDatabase db;
  db.Exec("CREATE TABLE F (K INTEGER, V AUTOINC(SHORTINT, MINVALUE 5, MAXVALUE 9))");
  db.Exec("INSERT INTO F (K) VALUES (1)");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.counter);
    std::string message;
    EXPECT_EQ(krvtest::ExecCode(db.Name(), std::string("CREATE TABLE C (K INTEGER, V ") + c.counter + ")", &message),
              c.code)
        << message;
    if (c.code == 30630) {
      EXPECT_NE(message.find("Autoinc field 'V': "), std::string::npos) << message;
      EXPECT_NE(message.find(" 0 cannot be kept, as a table keeps 0 as no "), std::string::npos) << message;
    }
    db.Exec("DROP TABLE IF EXISTS C");
  }
  // MODIFY counts the bounds the column keeps: MINVALUE 5 stays.
  const std::string modify[] = {
      "ALTER TABLE F MODIFY (V AUTOINC(SHORTINT, MAXVALUE 0))",
      "ALTER TABLE F MODIFY (V AUTOINC(SHORTINT, MINVALUE -5, MAXVALUE 0))",
      "ALTER TABLE F MODIFY (V AUTOINC(SHORTINT, INCREMENT -1, MINVALUE 0))",
  };
  const int32_t modifyCodes[] = {30594, 30630, 30630};
  for (size_t i = 0; i < std::size(modify); ++i)
    EXPECT_EQ(krvtest::ExecCode(db.Name(), modify[i]), modifyCodes[i]) << modify[i];
  db.Exec("INSERT INTO F (K) VALUES (2)");
  EXPECT_EQ(db.RowTexts("SELECT K, V FROM F"), (std::vector<std::string>{"1|5", "2|6"}));
}

// A column check that no value but NULL could pass is refused by CREATE
// TABLE and ALTER TABLE ADD and MODIFY, the table left as it was.
TEST(ColumnBounds, AMinValueAboveTheMaxValueIsRefusedWhereGiven) {
  const std::string message =
      "Field 'V': MINVALUE 10 lies above MAXVALUE 7, so no value but NULL can be stored; give the field a "
      "MINVALUE not above its MAXVALUE with ALTER TABLE ... MODIFY - Native error: 30614";
  krvtest::TScratchDatabase db;
  db.Exec("CREATE TABLE F (K INTEGER, V INTEGER MINVALUE 10)");
  db.Exec("INSERT INTO F (K, V) VALUES (1, 12)");
  const std::string statements[] = {
      "CREATE TABLE C (K INTEGER, V INTEGER MINVALUE 10 MAXVALUE 7)",
      "CREATE TABLE C (K INTEGER, V BYTE MAXVALUE 7 MINVALUE 10)",
      "ALTER TABLE F ADD (W INTEGER, V2 INTEGER)",  // a control: taken
      "ALTER TABLE F DROP W, V2",
      "ALTER TABLE F MODIFY (V INTEGER MAXVALUE 7)",
      "ALTER TABLE F MODIFY (V INTEGER MINVALUE 10 MAXVALUE 7)",
  };
  for (const std::string& sql : statements) {
    const std::string error = krvtest::ExecError(db.Name(), sql);
    if (sql.find("MAXVALUE 7") == std::string::npos) {
      EXPECT_EQ(error, "") << sql;
      continue;
    }
    EXPECT_NE(error.find(message), std::string::npos) << sql << "\n" << error;
  }
  EXPECT_NE(krvtest::ExecError(db.Name(), "ALTER TABLE F ADD (U INTEGER MINVALUE 10 MAXVALUE 7)")
                .find("Field 'U': MINVALUE 10 lies above MAXVALUE 7"),
            std::string::npos);
  EXPECT_EQ(krvtest::ExecCode(db.Name(), "CREATE TABLE C (K INTEGER)"), 0);  // none was made
  EXPECT_EQ(db.RowTexts("SELECT * FROM F"), std::vector<std::string>{"1|12"});
  // Equal bounds are one value a column can take.
  db.Exec("CREATE TABLE E (V INTEGER MINVALUE 7 MAXVALUE 7)");
  db.Exec("INSERT INTO E (V) VALUES (7)");
}

TEST(LiteralBounds, BeyondSixtyFourBitsAndTheLowestLargeIntNegatedGiveCodedErrors) {
  struct TCase {
    const char* sql;
    int32_t code;
  };
  const TCase cases[] = {
      {"INSERT INTO T (K, L) VALUES (2, 9223372036854775808)", 30051},
      {"INSERT INTO T (K, L) VALUES (2, -9223372036854775809)", 30051},
      {"CREATE TABLE U (L LARGEINT DEFAULT 9223372036854775808)", 30051},
      {"CREATE TABLE U (L LARGEINT DEFAULT -9223372036854775809)", 30051},
      {"SELECT -L FROM T", 30615},
      {"SELECT ABS(L) FROM T", 30615},
      {"SELECT 0 - L FROM T", 30615},
      {"UPDATE T SET L = -(-9223372036854775808)", 30615},
      {"CREATE TABLE U (L AUTOINC(LARGEINT, STARTVALUE 9223372036854775808))", 30291},
      {"CREATE TABLE U (L LARGEINT MINVALUE -9223372036854775809)", 30592},
  };
  krvtest::TScratchDatabase db;
  db.Exec("CREATE TABLE T (K INTEGER, L LARGEINT)");
  db.Exec("INSERT INTO T (K, L) VALUES (1, -9223372036854775808)");
  for (const TCase& c : cases) {
    std::string message;
    int32_t code = 0;
    try {
      code = krvtest::ExecCode(db.Name(), c.sql, &message);
      if (code == 0 && std::string(c.sql).rfind("SELECT", 0) == 0) db.RowTexts(c.sql);
    } catch (const std::exception& e) {
      message = e.what();  // an error without an engine code
      code = -1;
    }
    EXPECT_EQ(code, c.code) << c.sql << "\n" << message;
  }
  EXPECT_EQ(db.RowTexts("SELECT K, L FROM T"), std::vector<std::string>{"1|-9223372036854775808"});
}

}  // namespace bounds_test
