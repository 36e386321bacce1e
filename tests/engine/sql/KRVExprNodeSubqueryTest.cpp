// Subqueries inside expressions, run through the query component on the
// memory database and on a database file: scalar, IN, EXISTS, ANY and ALL,
// correlated and not, in every statement that takes an expression. The
// expected rows follow SQL's meaning of NULL (three-valued logic).
#include <gtest/gtest.h>

#include "engine/sql/KRVSQLSelectTestUtil.h"
#include "KRVTestDatabases.h"
#include "engine/sql/KRVExprNodeSubquery.h"

using krvtest::TSelRows;

namespace {

class SubqueryTest : public krvtest::SelectTestBase, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    UseDatabase(GetParam());
    SelectTestBase::SetUp();
    MakeTable({"T", {"A:I", "B:S"}, {{"1", "x"}, {"2", "y"}, {"3", "x"}, {std::nullopt, "z"}, {"5", std::nullopt}}});
    MakeTable({"U", {"A:I", "B:S"}, {{"1", "x"}, {"3", "q"}, {"3", "y"}, {std::nullopt, "y"}}});
    MakeTable({"E", {"A:I", "B:S"}, {}});
  }
  // The rows of `sql` joined "a|b", sorted.
  std::vector<std::string> Lines(const std::string& sql) {
    std::vector<std::string> lines = krvtest::RowTexts(NextQuery(), sql);
    std::sort(lines.begin(), lines.end());
    return lines;
  }
};

using TLines = std::vector<std::string>;

// T: (1,x) (2,y) (3,x) (NULL,z) (5,NULL); U: (1,x) (3,q) (3,y) (NULL,y); E empty.
TEST_P(SubqueryTest, QueriesAnswerAsSQLMeansThem) {
  struct TCase {
    const char* Sql;
    TLines Expected;
  };
  const TCase cases[] = {
      // scalar
      {"SELECT A FROM T WHERE A = (SELECT MIN(A) FROM U)", {"1"}},
      {"SELECT A FROM T WHERE (SELECT COUNT(*) FROM U WHERE U.B = T.B) = 1", {"1", "3"}},
      {"SELECT A, (SELECT COUNT(*) FROM U WHERE U.A = T.A) FROM T", {"1|1", "2|0", "3|2", "5|0", "NULL|0"}},
      // in the select list a subquery without a row is NULL
      {"SELECT A, (SELECT B FROM U WHERE U.A = T.A + 1) FROM T", {"1|NULL", "2|q", "3|NULL", "5|NULL", "NULL|NULL"}},
      {"SELECT B, COUNT(*) FROM T GROUP BY B HAVING COUNT(*) > (SELECT COUNT(*) FROM U WHERE A = 1)", {"x|2"}},
      // IN and NOT IN; a NULL in the set leaves NOT IN unknown, an empty set
      // makes it TRUE even for a NULL value
      {"SELECT A FROM T WHERE A IN (SELECT A FROM U)", {"1", "3"}},
      {"SELECT A FROM T WHERE A NOT IN (SELECT A FROM U)", {}},
      {"SELECT A FROM T WHERE A NOT IN (SELECT A FROM U WHERE A IS NOT NULL)", {"2", "5"}},
      {"SELECT A FROM T WHERE A NOT IN (SELECT A FROM E)", {"1", "2", "3", "5", "NULL"}},
      {"SELECT A FROM T WHERE B IN (SELECT B FROM U WHERE U.A = T.A)", {"1"}},
      {"SELECT A FROM T WHERE A IN (SELECT A FROM U WHERE A = 1 UNION SELECT A FROM T WHERE A = 5)", {"1", "5"}},
      {"SELECT A FROM T WHERE A IN (SELECT A FROM U WHERE B IN (SELECT B FROM T WHERE A = 1))", {"1"}},
      // EXISTS
      {"SELECT A FROM T WHERE EXISTS (SELECT A, B FROM U)", {"1", "2", "3", "5", "NULL"}},
      {"SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.A = T.A)", {"1", "3"}},
      {"SELECT A FROM T WHERE NOT EXISTS (SELECT * FROM U WHERE U.A = T.A)", {"2", "5", "NULL"}},
      {"SELECT A FROM T WHERE NOT EXISTS (SELECT * FROM E)", {"1", "2", "3", "5", "NULL"}},
      // ANY, SOME and ALL
      {"SELECT A FROM T WHERE A > ALL (SELECT A FROM E)", {"1", "2", "3", "5", "NULL"}},
      {"SELECT A FROM T WHERE A > ANY (SELECT A FROM E)", {}},
      {"SELECT A FROM T WHERE A > ALL (SELECT A FROM U WHERE A IS NOT NULL)", {"5"}},
      {"SELECT A FROM T WHERE A >= ALL (SELECT A FROM U WHERE A IS NOT NULL)", {"3", "5"}},
      {"SELECT A FROM T WHERE A > ALL (SELECT A FROM U)", {}},
      {"SELECT A FROM T WHERE NOT (A > ALL (SELECT A FROM U))", {"1", "2", "3"}},
      {"SELECT A FROM T WHERE A < ANY (SELECT A FROM U)", {"1", "2"}},
      {"SELECT A FROM T WHERE A = SOME (SELECT A FROM U)", {"1", "3"}},
      {"SELECT A FROM T WHERE NOT (A = ANY (SELECT A FROM U))", {}},
      {"SELECT A FROM T WHERE A < ALL (SELECT U.A FROM U WHERE U.B = T.B)", {"5", "NULL"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Lines(c.Sql), c.Expected) << c.Sql;
}

TEST_P(SubqueryTest, ShapeErrorsAreCoded) {
  struct TCase {
    const char* Sql;
    int32_t Code;
  };
  const TCase cases[] = {
      {"SELECT A FROM T WHERE A = (SELECT A FROM U)", 20247},
      {"SELECT A FROM T WHERE A = (SELECT A FROM U WHERE A > 100)", 20249},
      {"SELECT A FROM T WHERE A IN (SELECT A, B FROM U)", 20246},
      {"SELECT A FROM T WHERE A > ALL (SELECT * FROM U)", 20246},
      {"SELECT A, (SELECT A, B FROM U) FROM T", 20246},
  };
  for (const TCase& c : cases) {
    std::string message;
    EXPECT_EQ(OpenCode(c.Sql, &message), c.Code) << c.Sql;
  }
  std::string message;
  OpenCode("SELECT A FROM T WHERE A IN (SELECT A, B FROM U)", &message);
  EXPECT_NE(message.find("Subquery must have only one result field, but subquery's FieldCount=2"), std::string::npos);
  // A column that is nowhere, inside or outside, is an error, not a
  // condition dropped from the subquery.
  EXPECT_NE(OpenCode("SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.ZZ = 1)"), 0);
  EXPECT_NE(OpenCode("SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE ZZ = T.A)"), 0);
  EXPECT_NE(OpenCode("SELECT A FROM T WHERE A IN (SELECT A FROM NOPE)"), 0);
  EXPECT_NE(OpenCode("SELECT A FROM T WHERE A IN (SELECT A FROM U"), 0);
}

TEST_P(SubqueryTest, DataStatementsTakeSubqueries) {
  // The subquery over the table being changed runs once, before any change:
  // every chosen row gets the old maximum.
  ASSERT_EQ(ExecCode(NextQuery(), "UPDATE T SET A = (SELECT MAX(A) FROM T) + 1 WHERE B = 'x'"), 0);
  EXPECT_EQ(Lines("SELECT A, B FROM T"), (TLines{"2|y", "5|NULL", "6|x", "6|x", "NULL|z"}));
  ASSERT_EQ(
      ExecCode(NextQuery(), "UPDATE T SET B = 'w' WHERE EXISTS (SELECT * FROM U WHERE U.B = T.B AND U.A IS NULL)"), 0);
  EXPECT_EQ(Lines("SELECT A, B FROM T"), (TLines{"2|w", "5|NULL", "6|x", "6|x", "NULL|z"}));
  ASSERT_EQ(ExecCode(NextQuery(), "DELETE FROM T WHERE NOT EXISTS (SELECT * FROM U WHERE U.B = T.B)"), 0);
  EXPECT_EQ(Lines("SELECT A, B FROM T"), (TLines{"6|x", "6|x"}));
  ASSERT_EQ(ExecCode(NextQuery(), "INSERT INTO T (A, B) VALUES ((SELECT MAX(A) FROM U), 'n')"), 0);
  ASSERT_EQ(ExecCode(NextQuery(), "DELETE FROM T WHERE A IN (SELECT A FROM U)"), 0);
  EXPECT_EQ(Lines("SELECT A, B FROM T"), (TLines{"6|x", "6|x"}));
  // A failing subquery fails the statement and changes nothing.
  EXPECT_EQ(ExecCode(NextQuery(), "UPDATE T SET A = (SELECT A, B FROM U) WHERE A = 6"), 20246);
  EXPECT_EQ(ExecCode(NextQuery(), "DELETE FROM T WHERE A = (SELECT A FROM U WHERE A > 100)"), 20249);
  EXPECT_EQ(Lines("SELECT A, B FROM T"), (TLines{"6|x", "6|x"}));
}

TEST_P(SubqueryTest, UncorrelatedRunsOnceCorrelatedPerRow) {
  struct TCase {
    const char* Sql;
    int64_t Runs;
  };
  const TCase cases[] = {
      {"SELECT A FROM T WHERE A = (SELECT MIN(A) FROM U)", 1},
      {"SELECT A FROM T WHERE A IN (SELECT A FROM U)", 1},
      {"SELECT A FROM T WHERE A > ALL (SELECT A FROM U)", 1},
      {"SELECT A FROM T WHERE EXISTS (SELECT * FROM U)", 1},
      {"SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.A = T.A)", 5},
      {"SELECT A, (SELECT COUNT(*) FROM U WHERE U.A = T.A) FROM T", 5},
  };
  for (const TCase& c : cases) {
    const int64_t before = TKRVExprNodeSubquery::RunCount();
    Rows(c.Sql);
    EXPECT_EQ(TKRVExprNodeSubquery::RunCount() - before, c.Runs) << c.Sql;
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, SubqueryTest, ::testing::Values(false, true), krvtest::DatabaseKindName);

}  // namespace
