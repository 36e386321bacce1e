// INSERT, UPDATE and DELETE run through the query component on the
// in-memory database and on a database file, checked through the rows the
// table then holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLDataCommon.h"
#include "engine/client/KRVTable.h"

using krvtest::RaisedCode;

namespace {

std::string Plain(const std::string& message) { return message.substr(0, message.find(" - Native error")); }
using Rows = std::vector<std::string>;

// The pauses between the runs of a failed UPDATE (no other session waits
// here), counted instead of slept.
int gRetryPauses = 0;
void CountRetryPause(int32_t) { ++gRetryPauses; }

class SQLDataTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    gRetryPauses = 0;
    FPreviousSleep = KRVRegisterLocalCursorSleep(&CountRetryPause);
    FDb.Point(Session);
    Session.SetConnected(true);
    Query = std::make_unique<TKRVQuery>();
    Query->EngineSession = &Session;
    Query->SetDatabaseName(FDb.Name);
    ASSERT_EQ(ExecCode(Sql(), "CREATE TABLE T (A INTEGER, B VARCHAR(10), C INTEGER NOT NULL DEFAULT 7)"), 0);
  }
  void TearDown() override {
    if (Session.InTransaction) Session.Rollback();
    auto t = FDb.Table(Session, "T");
    if (t->Exists()) t->DeleteTable();  // the memory database outlives the test
    Query.reset();
    Session.SetConnected(false);
    KRVRegisterLocalCursorSleep(FPreviousSleep);
  }
  TKRVSleepFunction FPreviousSleep = nullptr;
  // Statements run on the fixture's query.
  krvtest::TSqlTarget Sql() { return *Query; }
  // "A|B|C" per row, in A order (NULL as "NULL").
  Rows Contents() {
    auto t = FDb.Table(Session, "T");
    t->Open();
    Rows out = krvtest::RowTexts(*t);
    std::sort(out.begin(), out.end(), [](const std::string& x, const std::string& y) {
      return std::stoi(x) != std::stoi(y) ? std::stoi(x) < std::stoi(y) : x < y;
    });
    return out;
  }

  krvtest::TTestDatabase FDb{GetParam()};
  TKRVLocalSession Session;
  std::unique_ptr<TKRVQuery> Query;
};

TEST_P(SQLDataTest, InsertValuesFillsColumnsByNameOrPosition) {
  ASSERT_EQ(ExecCode(Sql(), "INSERT INTO T VALUES (1, 'one', 10), (2, NULL, 20)"), 0);
  EXPECT_EQ(Query->RowsAffected(), 2);
  ASSERT_EQ(ExecCode(Sql(), "INSERT INTO T (B, A) VALUES ('three', 1 + 2)"), 0);
  EXPECT_EQ(Query->RowsAffected(), 1);
  // Fewer values than fields and no column list: the first fields by position.
  ASSERT_EQ(ExecCode(Sql(), "INSERT INTO T VALUES (4)"), 0);
  EXPECT_EQ(Contents(), (Rows{"1|one|10", "2|NULL|20", "3|three|7", "4|NULL|7"}));
}

TEST_P(SQLDataTest, AFailingRowLeavesNoRowOfTheStatement) {
  ASSERT_EQ(ExecCode(Sql(), "INSERT INTO T VALUES (1, 'keep', 1)"), 0);
  // The third row breaks NOT NULL: the first two must not stay either.
  EXPECT_NE(ExecError(Sql(), "INSERT INTO T (A, C) VALUES (2, 2), (3, 3), (4, NULL)"), "");
  EXPECT_EQ(Contents(), (Rows{"1|keep|1"}));
  // Every row's count is checked, not only the first one's.
  std::string message;
  EXPECT_EQ(ExecCode(Sql(), "INSERT INTO T (A, B) VALUES (5, 'x'), (6)", &message), 20259);
  EXPECT_EQ(Plain(message),
            "Number of field names does not equal the number of field values: 2 <> 1. Found at line 1, column 39");
  EXPECT_EQ(Contents(), (Rows{"1|keep|1"}));
}

TEST_P(SQLDataTest, ParseErrorsCarryTheirCodeAndPlace) {
  struct Case {
    const char* sql;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"INSERT", 30205, "Unexpected end of SQL command found at line 1, column 1"},
      {"INSERT T VALUES (1)", 30206, "Token 'INTO' expected, but 'T' found at line 1, column 8"},
      {"INSERT INTO , VALUES (1)", 30207, "Table name expected, but ',' found at line 1, column 13"},
      {"INSERT INTO T", 30209, "Unexpected end of SQL command found at line 1, column 13"},
      {"INSERT INTO T (A B) VALUES (1)", 30212, "')' or ',' symbol expected, but 'B' found at line 1, column 18"},
      {"INSERT INTO T (A, B) VALUES (1)", 20259,
       "Number of field names does not equal the number of field values: 2 <> 1. Found at line 1, column 29"},
      {"INSERT INTO T VALUES 1", 30214, "'(' symbol expected, but '1' found at line 1, column 22"},
      {"INSERT INTO T VALUES (1,)", 30357, "Error parsing parameter ')' at line 1, column 25"},
      {"INSERT INTO T WHERE", 30213, "Unexpected end of SQL command found at line 1, column 15"},
      {"UPDATE T A = 1", 30220, "Token 'SET' expected, but '=' found at line 1, column 12"},
      {"UPDATE T SET A 1", 30221, "Token '=' expected, but '1' found at line 1, column 16"},
      {"UPDATE T X SET X.A = 1", 30221, "Token '=' expected, but '.' found at line 1, column 17"},
      {"UPDATE T SET A = 1 B = 2", 30222, "Token ',' expected, but 'B' found at line 1, column 20"},
      {"UPDATE T SET A = 1,", 30223, "Unexpected end of SQL command found at line 1, column 19"},
      {"DELETE T", 30184, "Token 'FROM' expected, but 'T' found at line 1, column 8"},
      {"DELETE", 30224, "Unexpected end of SQL command found at line 1, column 1"},
  };
  for (const auto& c : cases) {
    std::string message;
    EXPECT_EQ(ExecCode(Sql(), c.sql, &message), c.code) << c.sql;
    EXPECT_EQ(Plain(message), c.message) << c.sql;
  }
  EXPECT_TRUE(Contents().empty());
}

TEST_P(SQLDataTest, InsertSelectCopiesTheQueryRowsWholeOrNotAtAll) {
  ASSERT_EQ(ExecCode(Sql(), "INSERT INTO T (A, B, C) VALUES (1, 'a', 10), (2, 'b', 20)"), 0);
  // A query over the target itself sees the table as it was: two rows, not a loop.
  ASSERT_EQ(ExecCode(Sql(), "INSERT INTO T (A, C) SELECT A + 10, C + 1 FROM T"), 0);
  EXPECT_EQ(Query->RowsAffected(), 2);
  ASSERT_EQ(ExecCode(Sql(), "INSERT INTO T (SELECT A + 20, B, C FROM T WHERE A = 1)"), 0);
  EXPECT_EQ(Query->RowsAffected(), 1);
  EXPECT_EQ(Contents(), (Rows{"1|a|10", "2|b|20", "11|NULL|11", "12|NULL|21", "21|a|10"}));
  // The second selected row breaks NOT NULL: neither row stays.
  EXPECT_NE(ExecError(Sql(), "INSERT INTO T (A, C) SELECT A + 100, CASE WHEN A = 2 THEN NULL ELSE 1 END FROM T"), "");
  EXPECT_EQ(Contents().size(), 5u);
  // A query with more columns than the list names is refused.
  EXPECT_EQ(ExecCode(Sql(), "INSERT INTO T (A) SELECT A, B FROM T"), 20259);
  EXPECT_EQ(Contents().size(), 5u);
}

TEST_P(SQLDataTest, ParametersCarryValuesButNeverChooseADatabaseFile) {
  Query->SetSQL("INSERT INTO T (A, B) VALUES (:A, :B), (:A + 1, 'it''s')");
  Query->ParamByName("A").SetAsInteger(5);
  Query->ParamByName("B").SetAsString("x';DROP--");
  Query->ExecSQL();
  Query->SetSQL("UPDATE T SET C = :C WHERE A = :A");
  Query->ParamByName("C").SetAsInteger(9);
  Query->ParamByName("A").SetAsInteger(6);
  Query->ExecSQL();
  EXPECT_EQ(Contents(), (Rows{"5|x';DROP--|7", "6|it's|9"}));
  Query->SetSQL("INSERT INTO :D.T VALUES (1)");
  Query->ParamByName("D").SetAsString("other.krv");
  EXPECT_EQ(RaisedCode([&] { Query->ExecSQL(); }), 30590);
  EXPECT_EQ(Contents().size(), 2u);
}

TEST_P(SQLDataTest, DeleteRemovesTheMatchingRows) {
  ASSERT_EQ(ExecCode(Sql(), "INSERT INTO T (A, B) VALUES (1, 'a'), (2, 'b'), (3, 'a'), (4, 'c')"), 0);
  ASSERT_EQ(ExecCode(Sql(), "DELETE FROM T WHERE B = 'a'"), 0);
  EXPECT_EQ(Query->RowsAffected(), 2);
  EXPECT_EQ(Contents(), (Rows{"2|b|7", "4|c|7"}));
  // DELETE * FROM is DELETE FROM.
  ASSERT_EQ(ExecCode(Sql(), "DELETE * FROM T WHERE A > 3"), 0);
  EXPECT_EQ(Query->RowsAffected(), 1);
  ASSERT_EQ(ExecCode(Sql(), "DELETE FROM T"), 0);
  EXPECT_EQ(Query->RowsAffected(), 1);
  EXPECT_TRUE(Contents().empty());
}

TEST_P(SQLDataTest, UpdateComputesFromTheOldRowAndChangesOnlyMatches) {
  ASSERT_EQ(ExecCode(Sql(), "INSERT INTO T (A, B, C) VALUES (1, 'x', 2), (2, 'y', 2), (3, 'x', 3)"), 0);
  ASSERT_EQ(ExecCode(Sql(), "UPDATE T SET C = C + 1 WHERE C = 2"), 0);  // rows start to not match, and not the third
  EXPECT_EQ(Query->RowsAffected(), 2);
  EXPECT_EQ(Contents(), (Rows{"1|x|3", "2|y|3", "3|x|3"}));
  // Both new values come from the row before the change (a swap).
  ASSERT_EQ(ExecCode(Sql(), "UPDATE T SET T.C = A, A = C WHERE B = 'y'"), 0);
  EXPECT_EQ(Contents(), (Rows{"1|x|3", "3|x|3", "3|y|2"}));
}

TEST_P(SQLDataTest, UpdateSetsAColumnListFromOneSubqueryRow) {
  ASSERT_EQ(ExecCode(Sql(), "INSERT INTO T (A, B, C) VALUES (1, 'x', 1), (2, 'y', 2)"), 0);
  ASSERT_EQ(ExecCode(Sql(), "UPDATE T SET (B, C) = (SELECT B, C + 10 FROM T WHERE A = 2) WHERE A = 1"), 0);
  EXPECT_EQ(Query->RowsAffected(), 1);
  EXPECT_EQ(Contents(), (Rows{"1|y|12", "2|y|2"}));
  // Correlated: each row takes the values of its own partner row.
  ASSERT_EQ(ExecCode(Sql(), "UPDATE T X SET (B, C) = (SELECT B, C * 2 FROM T U WHERE U.A = X.A + 1) WHERE A = 1"), 0);
  EXPECT_EQ(Contents(), (Rows{"1|y|4", "2|y|2"}));
  // A row subquery without a row sets NULL; one with fewer columns than the
  // list is refused and nothing changes.
  ASSERT_EQ(ExecCode(Sql(), "UPDATE T SET (B) = (SELECT B FROM T WHERE A = 9) WHERE A = 2"), 0);
  EXPECT_EQ(Contents(), (Rows{"1|y|4", "2|NULL|2"}));
  EXPECT_EQ(ExecCode(Sql(), "UPDATE T SET (B, C) = (SELECT B FROM T WHERE A = 1)"), 30359);
  EXPECT_EQ(Contents(), (Rows{"1|y|4", "2|NULL|2"}));
  std::string message;
  EXPECT_EQ(ExecCode(Sql(), "UPDATE T SET (B C) = (SELECT B, C FROM T)", &message), 30494);
  EXPECT_EQ(Plain(message), "Token ')' expected, but 'C' found at line 1, column 17");
  EXPECT_EQ(ExecCode(Sql(), "UPDATE T SET (B, C) (SELECT B, C FROM T)", &message), 30495);
  EXPECT_EQ(Plain(message), "Token '=' expected, but '(' found at line 1, column 21");
}

TEST_P(SQLDataTest, UpdateOfAnIndexedColumnChangesEachRowOnce) {
  ASSERT_EQ(ExecCode(Sql(), "CREATE INDEX IA ON T (A)"), 0);
  std::string values;
  for (int i = 1; i <= 20; ++i) values += (i > 1 ? ", (" : "(") + std::to_string(i) + ")";
  ASSERT_EQ(ExecCode(Sql(), "INSERT INTO T (A) VALUES " + values), 0);
  ASSERT_EQ(ExecCode(Sql(), "UPDATE T SET A = A + 10"), 0);
  EXPECT_EQ(Query->RowsAffected(), 20);
  Rows expected;
  for (int i = 11; i <= 30; ++i) expected.push_back(std::to_string(i) + "|NULL|7");
  EXPECT_EQ(Contents(), expected);
}

// A value or row the statement itself refuses would be refused again: the
// UPDATE answers at once, without a pause to run again (only another
// session's lock or change is waited out), and leaves every row as it was.
TEST_P(SQLDataTest, ARefusedUpdateAnswersAtOnceAndLeavesEveryRowAsItWas) {
  ASSERT_EQ(ExecCode(Sql(), "INSERT INTO T (A, C) VALUES (1, 1), (2, 2), (3, 3)"), 0);
  const char* refused[] = {
      // The third row's new C is NULL, which NOT NULL refuses.
      "UPDATE T SET C = CASE WHEN A = 3 THEN NULL ELSE 100 END",
      "UPDATE T SET C = NULL WHERE A >= 2",
      "UPDATE T SET B = DATE '9999-12-31' + 1",                 // 30610
      "UPDATE T SET C = 100 / (A - 3)",                         // 30128 on the third row
      "UPDATE T SET A = CASE WHEN A = 3 THEN 3000000000 ELSE 0 END",  // 30051
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    gRetryPauses = 0;
    EXPECT_NE(ExecError(Sql(), sql), "");
    EXPECT_EQ(gRetryPauses, 0);
    EXPECT_EQ(Contents(), (Rows{"1|NULL|1", "2|NULL|2", "3|NULL|3"}));
  }
}

TEST_P(SQLDataTest, InsideATransactionTheRollbackUndoesEveryStatement) {
  if (!GetParam()) GTEST_SKIP() << "the in-memory database keeps no transaction log";
  ASSERT_EQ(ExecCode(Sql(), "INSERT INTO T (A) VALUES (1), (2)"), 0);
  ASSERT_EQ(ExecCode(Sql(), "START TRANSACTION"), 0);
  ASSERT_EQ(ExecCode(Sql(), "INSERT INTO T (A) VALUES (3)"), 0);
  ASSERT_EQ(ExecCode(Sql(), "UPDATE T SET B = 'u' WHERE A = 1"), 0);
  ASSERT_EQ(ExecCode(Sql(), "DELETE FROM T WHERE A = 2"), 0);
  EXPECT_EQ(Contents(), (Rows{"1|u|7", "3|NULL|7"}));
  ASSERT_EQ(ExecCode(Sql(), "ROLLBACK"), 0);
  EXPECT_EQ(Contents(), (Rows{"1|NULL|7", "2|NULL|7"}));
}

// A text run again and again inside a transaction keeps its table open
// between runs; the end of the transaction, by whichever query, lets it go.
TEST_P(SQLDataTest, AStatementRunAgainInATransactionLetsItsTableGoWhenTheTransactionEnds) {
  // The in-memory database refuses transactions (30539; transactions.sql).
  if (!GetParam()) GTEST_SKIP();
  TKRVQuery insert;
  insert.EngineSession = &Session;
  insert.SetDatabaseName(FDb.Name);
  insert.SetSQL("INSERT INTO T (A, C) VALUES (:A, :C)");
  // True when the row goes in.
  auto run = [&](int a, bool nullC) {
    insert.ParamByName("A").SetAsInteger(a);
    if (nullC) insert.ParamByName("C").Clear();
    else insert.ParamByName("C").SetAsInteger(a * 10);
    try {
      insert.ExecSQL();
    } catch (const std::exception&) {
      return false;
    }
    return true;
  };
  for (const char* end : {"COMMIT", "ROLLBACK"}) {
    ASSERT_EQ(ExecCode(Sql(), "DELETE FROM T"), 0);
    ASSERT_EQ(ExecCode(Sql(), "START TRANSACTION"), 0);
    EXPECT_TRUE(run(1, false));
    EXPECT_FALSE(run(2, true));  // NOT NULL refuses the row; the next runs go on
    EXPECT_TRUE(run(3, false));
    EXPECT_EQ(insert.RowsAffected(), 1);
    EXPECT_EQ(Contents(), (Rows{"1|NULL|10", "3|NULL|30"}));
    ASSERT_EQ(ExecCode(Sql(), end), 0);
    // Nothing holds the table now: it can be emptied and taken away.
    auto t = FDb.Table(Session, "T");
    EXPECT_EQ(RaisedCode([&] { t->EmptyTable(); }), 0) << end;
  }
  // Outside a transaction the same text opens the table for each run only.
  EXPECT_TRUE(run(4, false));
  EXPECT_EQ(Contents(), (Rows{"4|NULL|40"}));
  EXPECT_EQ(RaisedCode([&] { FDb.Table(Session, "T")->EmptyTable(); }), 0);
}

// Runs of one text inside a transaction with new parameter values each
// time: every run stores what a fresh parse of the text would, whether the
// markers are values alone, parts of expressions or the table's name, and
// whatever the values' types.
TEST_P(SQLDataTest, ATextRunAgainInATransactionTakesEachRunsParameterValues) {
  // The in-memory database refuses transactions (30539; transactions.sql).
  if (!GetParam()) GTEST_SKIP();
  ASSERT_EQ(ExecCode(Sql(), "CREATE TABLE U (A INTEGER, B VARCHAR(10), C INTEGER NOT NULL DEFAULT 7)"), 0);
  struct Run {
    const char* table;  // the :T value
    int a;
    const char* b;      // nullptr: the parameter is cleared
    int c;
  };
  const Run runs[] = {{"T", 1, "one", 10}, {"T", 2, nullptr, 20}, {"T", 3, "three", 30},
                      {"U", 4, "four", 40}, {"T", 5, "five", 50}};
  const char* texts[] = {
      "INSERT INTO T (A, B, C) VALUES (:A, :B, :C)",
      "INSERT INTO T VALUES (:A, :B, :C), (:A + 100, 'x', 1)",
      "INSERT INTO :T (A, B, C) VALUES (:A, :B, :C)",
  };
  auto u = FDb.Table(Session, "U");
  for (const char* text : texts) {
    ASSERT_EQ(ExecCode(Sql(), "START TRANSACTION"), 0);
    TKRVQuery insert;
    insert.EngineSession = &Session;
    insert.SetDatabaseName(FDb.Name);
    insert.SetSQL(text);
    const bool namedTable = insert.Params().FindParam("T") != nullptr;
    for (const Run& r : runs) {
      if (namedTable) insert.ParamByName("T").SetAsString(r.table);
      else if (std::string(r.table) != "T") continue;
      insert.ParamByName("A").SetAsInteger(r.a);
      if (r.b) insert.ParamByName("B").SetAsString(r.b);
      else insert.ParamByName("B").Clear();
      // The type of C changes from run to run: an integer, a text, none.
      if (r.a == 3) insert.ParamByName("C").SetAsString(std::to_string(r.c));
      else insert.ParamByName("C").SetAsInteger(r.c);
      ASSERT_NO_THROW(insert.ExecSQL()) << text << " " << r.a;
    }
    ASSERT_EQ(ExecCode(Sql(), "COMMIT"), 0);
    Rows expected{"1|one|10", "2|NULL|20", "3|three|30", "5|five|50"};
    if (std::string(text).find("100") != std::string::npos)
      expected = {"1|one|10", "2|NULL|20", "3|three|30", "5|five|50", "101|x|1", "102|x|1", "103|x|1", "105|x|1"};
    EXPECT_EQ(Contents(), expected) << text;
    u->Open();
    EXPECT_EQ(u->RecordCount(), namedTable ? 1 : 0) << text;
    u->Close();
    ASSERT_EQ(ExecCode(Sql(), "DELETE FROM T"), 0);
    ASSERT_EQ(ExecCode(Sql(), "DELETE FROM U"), 0);
  }
  u->DeleteTable();
}

INSTANTIATE_TEST_SUITE_P(Databases, SQLDataTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

}  // namespace
