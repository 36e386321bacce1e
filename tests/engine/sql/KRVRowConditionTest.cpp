// A join's WHERE tested on the record bytes of its columns (IS NULL, IS NOT
// NULL and integer columns against integer constants, under AND, OR and
// NOT) against the same WHERE evaluated as an expression, and against
// SQLite. The tables have the claim list's shape: claims, their lines (an
// index on the claim), a linking table and a fourth part; some claims have
// no lines, some only lines other than 1, some a line whose number is NULL,
// and one claim has no link, so the inner joins drop it.
//
// Dialect difference: a comparison with NULL is false here, not unknown,
// so NOT over a comparison differs from SQLite; such conditions are
// compared between the two evaluations only.
#include <gtest/gtest.h>

#include <random>

#include "KRVSQLitePeer.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVAOJoin.h"
#include "engine/sql/KRVSQLSelectTestUtil.h"

using krvtest::TSelRows;

namespace {

// Sets the switches for one answer and restores the defaults.
struct TConditionPaths {
  TConditionPaths(bool fastConditions, bool indexesAndHashes) {
    gKRVFastRowConditions = fastConditions;
    gKRVUseStoredIndexes = gKRVUseHashJoins = indexesAndHashes;
  }
  ~TConditionPaths() { gKRVFastRowConditions = gKRVUseStoredIndexes = gKRVUseHashJoins = true; }
};

// Conditions SQLite reads as we do.
const char* const kWhereTexts[] = {
    "Line = 1 OR Line is NULL",
    "1 = Line OR Line IS NULL",
    "Line IS NULL",
    "Line IS NOT NULL AND Line <> 1",
    "Line >= 2 AND Big < 100",
    "(Line IS NOT NULL AND Line <= 2) OR FL42 IS NULL",
    "Big > 5 OR Line = 3",
    "Big = 4294967296 OR Line < 0",
    "NOT (Line IS NULL) AND NOT (Big IS NOT NULL)",
    "2 > Line AND 0 <= Big",
    "C.CLAIM_ID = 2 OR A.IDPART_A >= 5",
    // Not every test is one the byte form serves: the whole condition is
    // the expression's.
    "Line = 1 OR FL42 = 'b'",
    "Line = C.IDPART_C OR Line IS NULL",
};
// NOT over comparisons: compared between our two evaluations only.
const char* const kNotOverComparisons[] = {
    "NOT (Line = 1)",
    "NOT (Line <> 1 OR Big > 2)",
    "NOT (Big = 4294967296) AND Line IS NOT NULL",
};

class RowConditionTest : public krvtest::SelectTestBase {
 protected:
  std::mt19937 Random{20261215};
  int Pick(int n) { return static_cast<int>(Random() % static_cast<unsigned>(n)); }

  void Both(krvtest::TSQLitePeer& peer, const std::string& ours, const std::string& theirs) {
    krvtest::Exec(NextQuery(), ours);
    peer.Exec(theirs);
  }

  void MakeTables(krvtest::TSQLitePeer& peer) {
    Both(peer, "CREATE TABLE A (IDPART_A INTEGER, FL08 VARCHAR(10))", "CREATE TABLE A (IDPART_A INTEGER, FL08 TEXT)");
    Both(peer, "CREATE TABLE C (IDPART_C INTEGER, CLAIM_ID INTEGER, Line INTEGER, Big LARGEINT, FL42 VARCHAR(10))",
         "CREATE TABLE C (IDPART_C INTEGER, CLAIM_ID INTEGER, Line INTEGER, Big INTEGER, FL42 TEXT)");
    Both(peer, "CREATE TABLE U (UB04FK_PARTA INTEGER, UB04FK_PARTD INTEGER)",
         "CREATE TABLE U (UB04FK_PARTA INTEGER, UB04FK_PARTD INTEGER)");
    Both(peer, "CREATE TABLE D (IDPART_D INTEGER, FL50 VARCHAR(10))", "CREATE TABLE D (IDPART_D INTEGER, FL50 TEXT)");
    krvtest::Exec(NextQuery(), "CREATE INDEX C_CLAIM ON C (CLAIM_ID)");
    for (const char* t : {"A", "C", "U", "D"}) Forget(t);
    static const char* const kTexts[] = {"NULL", "'a'", "'b'", "'C'"};
    static const char* const kBig[] = {"NULL", "0", "3", "99", "4294967296", "-7"};
    const int claims = 6 + Pick(8);
    int lineId = 0;
    for (int claim = 1; claim <= claims; ++claim) {
      const std::string id = std::to_string(claim);
      const std::string a = "INSERT INTO A VALUES (" + id + ", " + kTexts[Pick(4)] + ")";
      Both(peer, a, a);
      // Claim 3 has no link: the inner joins leave it out.
      if (claim != 3) {
        const std::string u = "INSERT INTO U VALUES (" + id + ", " + std::to_string(100 + claim) + ")";
        Both(peer, u, u);
        const std::string d = "INSERT INTO D VALUES (" + std::to_string(100 + claim) + ", " + kTexts[Pick(4)] + ")";
        Both(peer, d, d);
      }
      // Claim 1 has no lines, claim 2 only lines other than 1, claim 4 a
      // line with no number; the others lines of every kind.
      const int lines = claim == 1 ? 0 : claim == 2 || claim == 4 ? 2 : Pick(5);
      for (int l = 0; l < lines; ++l) {
        std::string number = Pick(5) == 0 ? "NULL" : std::to_string(Pick(4));
        if (claim == 2) number = std::to_string(2 + l);
        if (claim == 4 && l == 0) number = "NULL";
        const std::string c = "INSERT INTO C VALUES (" + std::to_string(++lineId) + ", " + id + ", " + number +
                              ", " + kBig[Pick(6)] + ", " + kTexts[Pick(4)] + ")";
        Both(peer, c, c);
      }
    }
  }

  TSelRows Answer(const std::string& sql, bool fastConditions, bool indexesAndHashes) {
    TConditionPaths paths(fastConditions, indexesAndHashes);
    TSelRows rows;
    std::string message;
    EXPECT_EQ(krvtest::RaisedCode([&] { rows = krvtest::NormalRows(Rows(sql)); }, &message), 0) << message;
    return Sorted(rows);
  }

  // The claim list's statement and a plain LEFT JOIN, with `condition`.
  static std::vector<std::string> Statements(const std::string& condition) {
    return {"SELECT DISTINCT A.IDPART_A, A.FL08, C.Line, C.FL42, D.FL50 FROM A LEFT JOIN C ON (A.IDPART_A = "
            "C.CLAIM_ID) INNER JOIN U ON A.IDPART_A = UB04FK_PARTA INNER JOIN D ON D.IDPART_D = U.UB04FK_PARTD "
            "WHERE " +
                condition,
            "SELECT A.IDPART_A, C.IDPART_C, C.Line, C.Big FROM A LEFT JOIN C ON A.IDPART_A = C.CLAIM_ID WHERE " +
                condition};
  }
};

TEST_F(RowConditionTest, AJoinsWhereOnItsRecordBytesAnswersAsTheExpressionAndSQLite) {
  for (int round = 0; round < 8; ++round) {
    krvtest::TSQLitePeer peer;
    MakeTables(peer);
    for (const char* condition : kWhereTexts) {
      for (const std::string& sql : Statements(condition)) {
        SCOPED_TRACE(sql + " round " + std::to_string(round));
        const TSelRows expected = Sorted(krvtest::NormalRows(peer.Query(sql)));
        EXPECT_EQ(Answer(sql, true, true), expected);
        EXPECT_EQ(Answer(sql, false, true), expected);
        EXPECT_EQ(Answer(sql, true, false), expected);
      }
    }
    for (const char* condition : kNotOverComparisons) {
      for (const std::string& sql : Statements(condition)) {
        SCOPED_TRACE(sql + " round " + std::to_string(round));
        const TSelRows expression = Answer(sql, false, true);
        EXPECT_EQ(Answer(sql, true, true), expression);
        EXPECT_EQ(Answer(sql, true, false), Answer(sql, false, false));
      }
    }
    for (const char* t : {"A", "C", "U", "D"}) DropTable(t);
    if (HasFailure()) break;
  }
}

}  // namespace
