// A condition an index range answers on its own is no longer tested again
// on each row the range hands out; one it does not answer exactly still is.
// Each condition runs on a table with indexes (ascending, descending,
// case-insensitive, the primary key) and on the same rows in a table
// without any, where every row is tested: both must choose the same rows
// for SELECT and UPDATE, and for the plain numeric conditions SQLite must
// too. The rows come with NULLs in the indexed columns and without any
// (only then may a range bounded on the NULL side answer alone).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KRVSQLitePeer.h"
#include "KRVTestSql.h"

namespace {

struct TCondition {
  const char* Where;
  bool SQLiteAgrees;  // plain numbers against non-NULL constants
};

const TCondition kConditions[] = {
    {"ID < 12", true},
    {"ID <= 12", true},
    {"ID < 0", true},
    {"ID > 30", true},
    {"ID >= 10 AND ID < 20", true},
    {"ID < 10 AND ID > 20", true},
    {"ID < 5 OR ID > 38", true},
    {"12 > ID", true},
    {"K < 4", true},
    {"K <= 4", true},
    {"K < -1", true},
    {"K <= 0", true},
    {"K > 7", true},
    {"K >= 3 AND K < 6", true},
    {"K < 3 AND K > 6", true},
    {"K < 6 AND K >= 6", true},
    {"K < 5 AND V > 1", true},
    {"K < 5 AND V IS NULL", true},
    {"K < 5 AND ID > 20", true},
    {"K < 2.5", true},
    {"K <= 2.5", true},
    {"K < 6 AND K < 4", true},
    {"K IS NOT NULL AND K < 3", true},
    {"K IS NULL", true},
    {"D < 4", true},
    {"D <= 4", true},
    {"D > 6", true},
    {"D >= 2 AND D < 5", true},
    {"D < 2 AND D > 5", true},
    {"S < 'c'", false},
    {"S <= 'B'", false},
    {"S > 'b'", false},
    {"UPPER(S) < 'C'", false},
    {"S < 'B' AND K < 6", false},
    {"S LIKE 'b%'", false},
    // Numbers against text compare as text ('9' > '12').
    {"ID = '12'", false},
    {"'12' = ID", false},
    {"ID = '012'", false},
    {"ID = '+12'", false},
    {"ID = ' 12'", false},
    {"ID = 'x'", false},
    {"ID < '5'", false},
    {"ID >= '35'", false},
    {"K = '4'", false},
    {"K < '10'", false},
    {"K > '4' AND K < '7'", false},
    {"D <= '4'", false},
    {"D = '04'", false},
    {"K = ''", false},
    {"K = NULL", false},
};

// Forty rows; with `nulls` every column but ID is NULL now and then.
std::vector<std::string> RowValues(bool nulls) {
  static const char* const kTexts[] = {"a", "B", "b", "C", "ab", "Ba", "c", "A"};
  std::vector<std::string> rows;
  for (int i = 1; i <= 40; ++i) {
    auto number = [&](int value, int nullEvery) {
      return nulls && i % nullEvery == 0 ? std::string("NULL") : std::to_string(value);
    };
    const std::string text = nulls && i % 7 == 3 ? std::string("NULL") : "'" + std::string(kTexts[i % 8]) + "'";
    rows.push_back(std::to_string(i) + ", " + number((i * 7) % 11, 5) + ", " + number((i * 3) % 9, 6) + ", " +
                   text + ", " + number(i % 4, 4));
  }
  return rows;
}

class IndexRangeFilterTest : public ::testing::TestWithParam<bool> {
 protected:
  krvtest::TScratchDatabase Db;
  krvtest::TSQLitePeer Peer;

  void SetUp() override {
    for (const char* table : {"T", "U"}) {
      const std::string columns =
          std::string("(ID INTEGER NOT NULL, K INTEGER, D INTEGER, S VARCHAR(10), V INTEGER") +
          (table[0] == 'T' ? ", PRIMARY KEY (ID))" : ")");
      Db.Exec(std::string("CREATE TABLE ") + table + " " + columns);
    }
    Db.Exec("CREATE INDEX T_K ON T (K)");
    Db.Exec("CREATE INDEX T_D ON T (D DESC)");
    Db.Exec("CREATE INDEX T_S ON T (S NOCASE)");
    Peer.Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, K INTEGER, D INTEGER, S TEXT, V INTEGER)");
    for (const std::string& values : RowValues(GetParam())) {
      for (const char* table : {"T", "U"}) Db.Exec(std::string("INSERT INTO ") + table + " VALUES (" + values + ")");
      Peer.Exec("INSERT INTO T VALUES (" + values + ")");
    }
  }

  std::vector<std::string> Ours(const std::string& table, const std::string& where) {
    return Db.RowTexts("SELECT ID FROM " + table + " WHERE " + where + " ORDER BY ID");
  }
  std::vector<std::string> Theirs(const std::string& where) {
    std::vector<std::string> ids;
    for (const auto& row : Peer.Query("SELECT ID FROM T WHERE " + where + " ORDER BY ID")) ids.push_back(row[0]);
    return ids;
  }
};

TEST_P(IndexRangeFilterTest, SelectChoosesTheRowsEveryRowTestWouldChoose) {
  for (const TCondition& condition : kConditions) {
    SCOPED_TRACE(condition.Where);
    const std::vector<std::string> indexed = Ours("T", condition.Where);
    EXPECT_EQ(indexed, Ours("U", condition.Where));
    if (condition.SQLiteAgrees) {
      const std::vector<std::string> peer = Theirs(condition.Where);
      // Our row texts are whole rows of one column: compare the numbers.
      std::vector<std::string> ids;
      for (const std::string& text : indexed) ids.push_back(krvtest::NormalNumber(text));
      EXPECT_EQ(ids, peer);
    }
  }
}

TEST_P(IndexRangeFilterTest, UpdateAndDeleteChangeTheRowsEveryRowTestWouldChange) {
  for (const TCondition& condition : kConditions) {
    SCOPED_TRACE(condition.Where);
    const std::string set = std::string("SET V = ") + "ID + 100 WHERE " + condition.Where;
    const int32_t changed = krvtest::ExecCount(Db.Name(), "UPDATE T " + set);
    EXPECT_EQ(changed, krvtest::ExecCount(Db.Name(), "UPDATE U " + set));
    if (condition.SQLiteAgrees) {
      Peer.Exec("UPDATE T " + set);
      EXPECT_EQ(changed, Peer.Changes());
    }
  }
  EXPECT_EQ(Db.RowTexts("SELECT * FROM T ORDER BY ID"), Db.RowTexts("SELECT * FROM U ORDER BY ID"));
  for (const char* where : {"K < 4", "D > 6", "ID < 8", "S < 'c'"}) {
    SCOPED_TRACE(where);
    const int32_t deleted = krvtest::ExecCount(Db.Name(), std::string("DELETE FROM T WHERE ") + where);
    EXPECT_EQ(deleted, krvtest::ExecCount(Db.Name(), std::string("DELETE FROM U WHERE ") + where));
  }
  EXPECT_EQ(Db.RowTexts("SELECT * FROM T ORDER BY ID"), Db.RowTexts("SELECT * FROM U ORDER BY ID"));
}

// Text compared with a date is compared as a date, in date order, while
// the text column's index is in text order: the same rows either way.
TEST(IndexRangeFilterDates, TextComparedAsADateChoosesByDate) {
  krvtest::TScratchDatabase db;
  for (const char* table : {"TD", "UD"}) {
    db.Exec(std::string("CREATE TABLE ") + table + " (ID INTEGER NOT NULL, DS VARCHAR(12))");
    int id = 0;
    for (const char* text : {"1/2/2024", "01/02/2024", "1/10/2024", "12/31/2023", "2/1/2024", "1/5/2024"})
      db.Exec(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(++id) + ", '" + text + "')");
  }
  db.Exec("CREATE INDEX TD_DS ON TD (DS)");
  for (const char* where : {"DS = DATE '2024-01-02'", "DS < DATE '2024-01-05'", "DS >= DATE '2024-01-05'",
                            "DATE '2024-01-02' = DS"}) {
    SCOPED_TRACE(where);
    const std::string tail = std::string(" WHERE ") + where + " ORDER BY ID";
    const std::vector<std::string> indexed = db.RowTexts("SELECT ID FROM TD" + tail);
    EXPECT_EQ(indexed, db.RowTexts("SELECT ID FROM UD" + tail));
    EXPECT_FALSE(indexed.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, IndexRangeFilterTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("WithNulls") : std::string("WithoutNulls");
                         });

}  // namespace
