// ORDER BY, GROUP BY and joins over a few thousand rows, whose temporary
// indexes span many pages: the rows come in SQLite's order where both
// engines order alike (numbers, NULLs first, descending columns), and in the
// order the index built by one insert per row gave, ties and text included.
// The result cursor moves, numbers and locates its rows as before.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "KRVSQLitePeer.h"
#include "engine/sql/KRVSQLSelectTestUtil.h"
#include "engine/storage/KRVBTreeRecordIndex.h"
#include "platform/KRVCodePage.h"

using krvtest::TSelRows;

namespace {

// The index build by inserts for a scope.
struct TInsertBuild : krvtest::TSetForScope<bool> {
  TInsertBuild() : TSetForScope(gKRVBulkIndexBuild, false) {}
};

class OrderBuildTest : public krvtest::SelectTestBase {
 protected:
  // T(ID, K, F, S): K and F small integers with repeats, S short text that
  // differs in case and accent (SQLite orders text by bytes: its copy of S
  // stays NULL); each but ID NULL now and then. U(K, L): one row per K
  // value, some K twice.
  void SetUp() override {
    SelectTestBase::SetUp();
    std::mt19937 random(4);
    static const char* const kTexts[] = {"b", "B", "Ba", "bb", "e", "E", "\xE9", "\xE9" "a", "eb", "zz", "a"};
    krvtest::TSelTable t{"T", {"ID:I", "K:I", "F:I", "S:S"}, {}};
    FTextCounts.clear();
    Peer.Exec("CREATE TABLE T (ID INTEGER, K INTEGER, F INTEGER, S TEXT)");
    Peer.Exec("BEGIN");
    for (int id = 1; id <= 3000; ++id) {
      auto maybe = [&](const std::string& value) -> krvtest::TSelCell {
        if (random() % 9 == 0) return std::nullopt;
        return value;
      };
      const std::vector<krvtest::TSelCell> row = {std::to_string(id), maybe(std::to_string(random() % 40)),
                                                  maybe(std::to_string(static_cast<int>(random() % 5) - 2)),
                                                  maybe(kTexts[random() % std::size(kTexts)])};
      t.Rows.push_back(row);
      ++FTextCounts[row[3] ? *row[3] : "NULL"];
      Peer.Exec("INSERT INTO T VALUES (" + row[0].value() + ", " + (row[1] ? *row[1] : "NULL") + ", " +
                (row[2] ? *row[2] : "NULL") + ", NULL)");
    }
    Peer.Exec("COMMIT");
    MakeTable(t);
    krvtest::TSelTable u{"U", {"K:I", "L:I"}, {}};
    Peer.Exec("CREATE TABLE U (K INTEGER, L INTEGER)");
    for (int k = 0; k < 40; ++k) {
      u.Rows.push_back({std::to_string(k), std::to_string(k * 10)});
      Peer.Exec("INSERT INTO U VALUES (" + std::to_string(k) + ", " + std::to_string(k * 10) + ")");
      if (k % 7 == 0) {
        u.Rows.push_back({std::to_string(k), std::to_string(k * 10 + 1)});
        Peer.Exec("INSERT INTO U VALUES (" + std::to_string(k) + ", " + std::to_string(k * 10 + 1) + ")");
      }
    }
    MakeTable(u);
  }

  krvtest::TSQLitePeer Peer;
  std::map<std::string, int> FTextCounts;  // rows of T by their S
};

struct TOrderCase {
  const char* Sql;
  std::vector<size_t> PeerColumns;  // ordered alike in SQLite; empty: text order
};

TEST_F(OrderBuildTest, OrderedRowsMatchSQLiteAndTheInsertBuild) {
  const TOrderCase cases[] = {
      {"SELECT ID, K FROM T ORDER BY K", {1}},
      {"SELECT ID, K, F FROM T ORDER BY K DESC, F", {1, 2}},
      {"SELECT ID, F, K FROM T ORDER BY F, K DESC, ID", {0, 1, 2}},
      {"SELECT ID, S FROM T ORDER BY S", {}},
      {"SELECT ID, S, K FROM T ORDER BY S DESC, K", {}},
      {"SELECT ID, K FROM T WHERE K > 30 ORDER BY K DESC", {1}},
  };
  for (const TOrderCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    const TSelRows rows = Rows(c.Sql);
    ASSERT_EQ(rows.size(), Peer.Query(c.Sql).size());
    if (!c.PeerColumns.empty()) {
      EXPECT_EQ(krvtest::NormalColumns(rows, c.PeerColumns), krvtest::NormalColumns(Peer.Query(c.Sql), c.PeerColumns));
    }
    TInsertBuild old;
    EXPECT_EQ(rows, Rows(c.Sql));
  }
}

TEST_F(OrderBuildTest, GroupsAndJoinsMatchSQLiteAndTheInsertBuild) {
  const char* const statements[] = {
      "SELECT K, COUNT(*), SUM(F) FROM T GROUP BY K",
      "SELECT F, K, COUNT(*) FROM T GROUP BY F, K",
      "SELECT T.ID, U.L FROM T JOIN U ON T.K = U.K",
      "SELECT T.ID, U.L FROM T LEFT JOIN U ON T.K = U.K",
      // Result rows filled down a chain of operators, and beside a side
      // that reads as NULL on some rows only.
      "SELECT X.ID, X.K, X.F FROM (SELECT ID, K, F FROM T WHERE ID > 100) X ORDER BY X.F",
      "SELECT T.ID, T.F, U.L FROM T LEFT JOIN U ON T.K = U.K ORDER BY T.F",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    const TSelRows rows = Rows(sql);
    EXPECT_EQ(Sorted(krvtest::NormalRows(rows)), Sorted(krvtest::NormalRows(Peer.Query(sql))));
    TInsertBuild old;
    EXPECT_EQ(rows, Rows(sql));
  }
}

// Text groups: one group a distinct value (case and accents apart, NULL its
// own), every row counted once, the groups in the order of their values.
TEST_F(OrderBuildTest, TextGroupsCountEveryDistinctValue) {
  const TSelRows rows = Rows("SELECT S, COUNT(*) FROM T GROUP BY S");
  std::map<std::string, int> counts;
  for (const auto& row : rows) {
    EXPECT_EQ(counts.count(row[0]), 0u) << row[0];
    counts[row[0]] = std::stoi(row[1]);
  }
  EXPECT_EQ(counts, FTextCounts);
  TInsertBuild old;
  EXPECT_EQ(rows, Rows("SELECT S, COUNT(*) FROM T GROUP BY S"));
}

// Upper-cased text the statement keeps from row to row (a group's key, the
// last DISTINCT row): each the fold of stored texts, every row counted once.
TEST_F(OrderBuildTest, UpperCasedTextGroupsFoldTheStoredTexts) {
  std::map<std::string, int> expected;
  for (const auto& [text, n] : FTextCounts) expected[text == "NULL" ? text : KRVAnsiUpperCase(text)] += n;
  std::map<std::string, int> counts;
  for (const auto& row : Rows("SELECT UPPER(S) AS U, COUNT(*) FROM T GROUP BY U")) {
    EXPECT_EQ(counts.count(row[0]), 0u) << row[0];
    counts[row[0]] = std::stoi(row[1]);
  }
  EXPECT_EQ(counts, expected);
  std::set<std::string> distinct, keys;
  for (const auto& row : Rows("SELECT DISTINCT UPPER(S) FROM T")) EXPECT_TRUE(distinct.insert(row[0]).second) << row[0];
  for (const auto& [key, n] : expected) keys.insert(key);
  EXPECT_EQ(distinct, keys);
}

TEST_F(OrderBuildTest, TheOrderedResultMovesNumbersAndLocatesAsBefore) {
  struct TWalk {
    std::vector<std::string> Backwards;
    std::vector<int> RecNos;
    std::string AtRecNo;
    bool Found = false;
    int FoundAt = 0;
  };
  auto walk = [&] {
    TWalk w;
    TKRVQuery& q = NewQuery("SELECT ID, S, K FROM T ORDER BY S, K DESC");
    q.Open();
    for (q.Last(); !q.Bof(); q.Prior()) w.Backwards.push_back(q.Field(0)->GetAsString());
    for (q.First(); !q.Eof(); q.Next())
      if (q.RecNo() % 97 == 0) w.RecNos.push_back(q.RecNo());
    q.SetRecNo(1234);
    w.AtRecNo = q.Field(0)->GetAsString();
    w.Found = q.Locate("K", TKRVPlatformVariant::Integer(varInteger, 17), {});
    w.FoundAt = q.RecNo();
    q.Close();
    return w;
  };
  const TWalk sorted = walk();
  TInsertBuild old;
  const TWalk inserted = walk();
  ASSERT_EQ(sorted.Backwards.size(), 3000u);
  EXPECT_EQ(sorted.Backwards, inserted.Backwards);
  EXPECT_EQ(sorted.RecNos, inserted.RecNos);
  EXPECT_EQ(sorted.AtRecNo, inserted.AtRecNo);
  EXPECT_TRUE(sorted.Found);
  EXPECT_EQ(sorted.FoundAt, inserted.FoundAt);
}

}  // namespace
