// GROUP BY over one stored table groups a copy of the columns it reads,
// sorted in memory, instead of reading the table through an index built on
// it. Every query runs that way, with the memory limit lowered below the
// copy (the table read through the index again, as a join's or derived
// table's rows get their order index), and with the switch cleared;
// the rows, their order and every value must agree exactly (a FLOAT sum
// whose value depends on the order of its rows included). Where SQLite
// computes the same, its answer is checked too, text ordered with the
// engine's own comparison. On the memory database and on a database file,
// where rows deleted and added again reuse room, so the table's row order
// is not the order the rows came in.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "KRVSQLitePeer.h"
#include "KRVTestDatabases.h"
#include "engine/foundation/KRVCompare.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVAOGroupBy.h"
#include "engine/sql/KRVSQLSelectTestUtil.h"

using krvtest::TSelRows;

namespace {

// The engine's own text order, for SQLite's ORDER BY ... COLLATE KRVTEXT.
int KRVGroupedResultTextOrder(void*, int na, const void* a, int nb, const void* b) {
  return CompareAnsiTextInt(static_cast<const char*>(a), static_cast<size_t>(na), static_cast<const char*>(b),
                            static_cast<size_t>(nb), false);
}

class GroupedResultTest : public krvtest::SelectTestBase, public ::testing::WithParamInterface<bool> {
 protected:
  // P: NAME with case, accents, punctuation, repeats and NULLs; K a small
  // key with NULLs; V whole numbers with NULLs; F halves (exact in any
  // order); G large and small FLOATs whose sum depends on the order. Q: a
  // second table keyed by K for joins and subqueries.
  void SetUp() override {
    UseDatabase(GetParam());
    SelectTestBase::SetUp();
    Peer.AddCollation("KRVTEXT", &KRVGroupedResultTextOrder);
    Both("CREATE TABLE P (ID INTEGER NOT NULL, NAME VARCHAR(12), K INTEGER, V INTEGER, F FLOAT, G FLOAT, "
         "PRIMARY KEY (ID))");
    Forget("P");
    Both("CREATE TABLE Q (K INTEGER NOT NULL, W INTEGER, PRIMARY KEY (K))");
    Forget("Q");
    InTransaction([&] {
      for (int k = -5; k < 7; k += 2)
        Both("INSERT INTO Q VALUES (" + std::to_string(k) + ", " + std::to_string(k * 3) + ")");
      for (int id = 1; id <= 900; ++id) AddRow(id);
    });
    // Room freed in the middle of the table and taken again by new rows.
    InTransaction([&] {
      Both("DELETE FROM P WHERE ID >= 200 AND ID < 400");
      for (int id = 901; id <= 1100; ++id) AddRow(id);
    });
  }

  void AddRow(int id) {
    static const char* const kNames[] = {"Smith", "smith", "SMITH", "Smith-Jo", "O'Brien", "OBrien", "\xC9mile",
                                         "Emile", "emile", "\xE9mile", "Zo\xEB", "Zoe", "Mac Donald", "macdonald",
                                         "10 Main", "9 Main", "a", "A", "Ann, Mary", "\xC6sir", "Aesir"};
    static const char* const kFloats[] = {"1e16", "-1e16", "1", "0.1", "0.3", "-3.5e15", "7"};
    auto maybe = [&](const std::string& value) { return FRandom() % 9 == 0 ? std::string("NULL") : value; };
    std::string name = kNames[FRandom() % std::size(kNames)];
    std::string quoted;
    for (char c : name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    Both("INSERT INTO P VALUES (" + std::to_string(id) + ", " + maybe("'" + quoted + "'") + ", " +
         maybe(std::to_string(static_cast<int>(FRandom() % 12) - 5)) + ", " + maybe(std::to_string(FRandom() % 1000)) + ", " +
         maybe(std::to_string(FRandom() % 40) + ".5") + ", " + maybe(kFloats[FRandom() % std::size(kFloats)]) + ")");
  }

  template <typename F>
  void InTransaction(F&& body) {
    if (GetParam()) Exec(NextQuery(), "START TRANSACTION");
    Peer.Exec("BEGIN");
    body();
    Peer.Exec("COMMIT");
    if (GetParam()) Exec(NextQuery(), "COMMIT");
  }

  void Both(const std::string& sql) {
    Exec(NextQuery(), sql);
    Peer.Exec(sql);
  }

  // The rows of `sql` the three ways; the sorted copy's rows.
  TSelRows AllWays(const std::string& sql) {
    const TSelRows sorted = Rows(sql);
    {
      krvtest::TSetForScope<size_t> limit(gKRVSortedFillBytes, 2048);
      EXPECT_EQ(Rows(sql), sorted) << "past the limit: " << sql;
    }
    krvtest::TSetForScope<bool> off(gKRVSortGroupInput, false);
    EXPECT_EQ(Rows(sql), sorted) << "the stored table's index: " << sql;
    return sorted;
  }

  krvtest::TSQLitePeer Peer;
  std::mt19937 FRandom{23};
};

struct TGroupedCase {
  const char* Ours;
  // SQLite's text for the same rows in the same order; nullptr: the rows
  // are compared in any order with Ours run there; "": not compared.
  const char* Peer;
};

TEST_P(GroupedResultTest, GroupsMatchTheStoredTablesIndexAndSQLite) {
  const TGroupedCase cases[] = {
      // A NULL group; every aggregate.
      {"SELECT K, COUNT(*), COUNT(V), SUM(V), MIN(V), MAX(V), AVG(V), SUM(F), MIN(F), MAX(F) FROM P GROUP BY K",
       "SELECT K, COUNT(*), COUNT(V), SUM(V), MIN(V), MAX(V), AVG(V), SUM(F), MIN(F), MAX(F) FROM P GROUP BY K "
       "ORDER BY K"},
      // Text groups: case, accents, punctuation, in the engine's order.
      {"SELECT NAME, COUNT(*), MIN(ID), MAX(ID), SUM(V) FROM P GROUP BY NAME",
       "SELECT NAME, COUNT(*), MIN(ID), MAX(ID), SUM(V) FROM P GROUP BY NAME ORDER BY NAME COLLATE KRVTEXT"},
      {"SELECT NAME, K, COUNT(*), SUM(V) FROM P GROUP BY NAME, K",
       "SELECT NAME, K, COUNT(*), SUM(V) FROM P GROUP BY NAME, K ORDER BY NAME COLLATE KRVTEXT, K"},
      {"SELECT K, NAME, COUNT(*), MAX(F) FROM P WHERE ID > 50 GROUP BY K, NAME",
       "SELECT K, NAME, COUNT(*), MAX(F) FROM P WHERE ID > 50 GROUP BY K, NAME ORDER BY K, NAME COLLATE KRVTEXT"},
      // Text as an aggregate; the order of a FLOAT sum's rows shows.
      {"SELECT K, MIN(NAME), MAX(NAME), SUM(G), AVG(G) FROM P GROUP BY K", ""},
      {"SELECT NAME, SUM(G), COUNT(G) FROM P WHERE K < 6 GROUP BY NAME", ""},
      // DISTINCT aggregates, expressions over aggregates.
      {"SELECT K, COUNT(DISTINCT V), SUM(DISTINCT V), COUNT(DISTINCT NAME) FROM P GROUP BY K", nullptr},
      {"SELECT K, SUM(V) * 2 + COUNT(*), MAX(V) - MIN(V) FROM P GROUP BY K", nullptr},
      // HAVING, with aggregates the select list does not show.
      {"SELECT K, SUM(V) FROM P GROUP BY K HAVING COUNT(*) > 80 AND MIN(ID) < 40", nullptr},
      {"SELECT NAME FROM P GROUP BY NAME HAVING SUM(V) > 16000",
       "SELECT NAME FROM P GROUP BY NAME HAVING SUM(V) > 16000 ORDER BY NAME COLLATE KRVTEXT"},
      // ORDER BY on top, a condition on the table.
      {"SELECT K, SUM(V) AS S, COUNT(*) FROM P WHERE V > 100 GROUP BY K ORDER BY S DESC, K",
       "SELECT K, SUM(V) AS S, COUNT(*) FROM P WHERE V > 100 GROUP BY K ORDER BY S DESC, K"},
      {"SELECT K, COUNT(*) FROM P WHERE ID < 30 GROUP BY K", nullptr},
      {"SELECT V, COUNT(*), MIN(K) FROM P GROUP BY V ORDER BY 1 DESC",
       "SELECT V, COUNT(*), MIN(K) FROM P GROUP BY V ORDER BY 1 DESC"},
      {"SELECT K, COUNT(*) FROM P WHERE ID < 0 GROUP BY K", nullptr},
      // A join and a derived table as input.
      {"SELECT P.K, COUNT(*), SUM(Q.W), SUM(P.V) FROM P JOIN Q ON P.K = Q.K GROUP BY P.K", nullptr},
      {"SELECT X.K, SUM(X.V), COUNT(*) FROM (SELECT K, V FROM P WHERE V > 10) X GROUP BY X.K", nullptr},
      // Subqueries that read the group's columns, and a grouped subquery.
      {"SELECT K, COUNT(*), (SELECT W FROM Q WHERE Q.K = P.K) FROM P GROUP BY K", nullptr},
      {"SELECT K, COUNT(*) FROM P GROUP BY K HAVING COUNT(*) > (SELECT COUNT(*) FROM Q WHERE Q.K < 7) * 15",
       nullptr},
      {"SELECT ID FROM P WHERE K IN (SELECT K FROM P GROUP BY K HAVING SUM(V) > 30000)", nullptr},
      // A grouping run again for every outer row, its table's condition
      // naming the outer row.
      {"SELECT Q.K, (SELECT SUM(P.V) FROM P WHERE P.K = Q.K GROUP BY P.K) FROM Q", nullptr},
      {"SELECT Q.K, Q.W FROM Q WHERE EXISTS (SELECT P.NAME FROM P WHERE P.K = Q.K GROUP BY P.NAME "
       "HAVING COUNT(*) > 5)",
       nullptr},
  };
  for (const TGroupedCase& c : cases) {
    SCOPED_TRACE(c.Ours);
    const TSelRows rows = AllWays(c.Ours);
    if (c.Peer && !*c.Peer) continue;
    const TSelRows peer = Peer.Query(c.Peer ? c.Peer : c.Ours);
    ASSERT_EQ(rows.size(), peer.size());
    TSelRows ours = krvtest::NormalRows(rows);
    TSelRows theirs = krvtest::NormalRows(peer);
    if (!c.Peer) {
      std::sort(ours.begin(), ours.end());
      std::sort(theirs.begin(), theirs.end());
    }
    EXPECT_EQ(ours, theirs);
  }
}

// Inside a transaction the groups see the transaction's changes, and after
// its rollback the rows as they were, whichever way they are grouped; the
// errors a grouping raises are the same too.
TEST_P(GroupedResultTest, ChangesRollbackAndErrorsGroupAlike) {
  const std::string sql = "SELECT K, NAME, COUNT(*), SUM(V), SUM(G) FROM P GROUP BY K, NAME";
  const TSelRows before = AllWays(sql);
  if (GetParam()) {
    Exec(NextQuery(), "START TRANSACTION");
    Exec(NextQuery(), "UPDATE P SET K = K + 1, V = V * 2 WHERE ID < 500");
    Exec(NextQuery(), "DELETE FROM P WHERE ID > 1000");
    const TSelRows changed = AllWays(sql);
    EXPECT_NE(changed, before);
    Exec(NextQuery(), "ROLLBACK");
    EXPECT_EQ(AllWays(sql), before);
  }
  for (const char* bad : {"SELECT K, SUM(NAME) FROM P GROUP BY K", "SELECT K, V FROM P GROUP BY K",
                          "SELECT K FROM P GROUP BY NOPE"}) {
    SCOPED_TRACE(bad);
    std::string message;
    const int32_t code = OpenCode(bad, &message);
    EXPECT_NE(code, 0);
    krvtest::TSetForScope<bool> off(gKRVSortGroupInput, false);
    std::string offMessage;
    EXPECT_EQ(OpenCode(bad, &offMessage), code);
    EXPECT_EQ(offMessage, message);
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, GroupedResultTest, ::testing::Values(false, true), krvtest::DatabaseKindName);

}  // namespace
