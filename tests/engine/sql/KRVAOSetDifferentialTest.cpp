// The set, grouping and row-limit operators against SQLite: random small
// tables with NULLs and repeats, loaded into both engines; unions,
// intersections and differences (with and without ALL, with WHERE on each
// side), groupings with aggregates and HAVING, and TOP over a sorted derived
// table. Each query is built here as an operator tree by hand and given to
// SQLite as SQL text; results are compared as multisets, TOP in order.
//
// Differences of the dialect this test keeps out of its queries:
//  - an empty string reads as NULL here: no empty strings are generated;
//  - a comparison with a NULL operand is FALSE here, unknown in SQLite: the
//    conditions compare columns with constants, where both refuse the row,
//    and test NULL only through IS [NOT] NULL;
//  - case-insensitive rules (NO_CASE ordering, case-insensitive LIKE) are
//    not used; string columns are compared as multisets only, never in an
//    order that SQLite's collation would decide;
//  - SQLite has no INTERSECT ALL / EXCEPT ALL: those are asked as the
//    distinct operation over rows numbered within their repeats
//    (ROW_NUMBER() OVER (PARTITION BY every column)), which is the same
//    multiset arithmetic: min(m, n) and max(m - n, 0).
#include <gtest/gtest.h>

#include <random>

#include "KRVAOSetTestUtil.h"
#include "KRVSQLitePeer.h"

using namespace krvtest;

namespace {

// A float as the engine prints it.
constexpr char kEngineFloat[] = "%.15g";

std::string Join(const std::vector<std::string>& items, const char* separator = ", ") {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) text += (i ? separator : "") + items[i];
  return text;
}

class AOSetDifferentialTest : public AOTest {
 protected:
  // A table of 0..11 rows: A in 0..3, B in 0..5, S one of a, b, B; each
  // NULL now and then.
  void RandomTable(const std::string& name) {
    std::uniform_int_distribution<int> rows(0, 11), pick(0, 9);
    TTableSpec spec{name, {"A:I", "B:I", "S:S"}, {}};
    const int count = pick(FRandom) == 0 ? 0 : rows(FRandom);
    const char* texts[] = {"a", "b", "B"};
    std::string sql = "CREATE TABLE " + name + "(A INTEGER, B INTEGER, S TEXT);";
    for (int i = 0; i < count; ++i) {
      TRow row;
      row.push_back(pick(FRandom) < 2 ? TCell() : TCell(std::to_string(pick(FRandom) % 4)));
      row.push_back(pick(FRandom) < 2 ? TCell() : TCell(std::to_string(pick(FRandom) % 6)));
      row.push_back(pick(FRandom) < 2 ? TCell() : TCell(texts[pick(FRandom) % 3]));
      std::vector<std::string> values;
      for (size_t c = 0; c < row.size(); ++c)
        values.push_back(!row[c] ? "NULL" : c == 2 ? "'" + *row[c] + "'" : *row[c]);
      sql += "INSERT INTO " + name + " VALUES (" + Join(values) + ");";
      spec.Rows.push_back(row);
    }
    MakeTable(spec);
    Peer.Exec(sql);
  }

  std::string RandomWhere() {
    const char* conditions[] = {"", "", "A > 1", "B <= 3", "A IS NULL", "S IS NOT NULL", "S = 'a'", "B <> 2"};
    return conditions[std::uniform_int_distribution<int>(0, 7)(FRandom)];
  }

  // 1 to 3 distinct columns of A, B, S in random order.
  std::vector<std::string> RandomColumns() {
    std::vector<std::string> all = {"A", "B", "S"};
    std::shuffle(all.begin(), all.end(), FRandom);
    all.resize(static_cast<size_t>(std::uniform_int_distribution<int>(1, 3)(FRandom)));
    return all;
  }

  static std::string PeerSelect(const std::string& table, const std::vector<std::string>& columns,
                                const std::string& where, bool numbered) {
    std::string sql = "SELECT " + Join(columns);
    if (numbered) sql += ", ROW_NUMBER() OVER (PARTITION BY " + Join(columns) + ") AS RN";
    sql += " FROM " + table;
    if (!where.empty()) sql += " WHERE " + where;
    return sql;
  }

  TSQLitePeer Peer;
  std::mt19937 FRandom{20261212};
};

TEST_F(AOSetDifferentialTest, SetOperationsAgreeWithSQLite) {
  const char* names[] = {"UNION", "INTERSECT", "EXCEPT"};
  for (int round = 0; round < 60; ++round) {
    const std::string p = "P" + std::to_string(round), q = "Q" + std::to_string(round);
    RandomTable(p);
    RandomTable(q);
    for (int query = 0; query < 4; ++query) {
      const auto op = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 2)(FRandom));
      const bool all = std::uniform_int_distribution<int>(0, 1)(FRandom) == 1;
      const std::vector<std::string> columns = RandomColumns();
      const std::string leftWhere = RandomWhere(), rightWhere = RandomWhere();
      std::string sql;
      if (all && op != kKRVSetUnion) {
        sql = "SELECT " + Join(columns) + " FROM (" + PeerSelect(p, columns, leftWhere, true) + " " + names[op] +
              " " + PeerSelect(q, columns, rightWhere, true) + ")";
      } else {
        sql = PeerSelect(p, columns, leftWhere, false) + " " + names[op] + (all ? " ALL " : " ") +
              PeerSelect(q, columns, rightWhere, false);
      }
      TKRVAOUnion u(SelectFrom(Leaf(p), columns, leftWhere), SelectFrom(Leaf(q), columns, rightWhere), nullptr,
                    !all, false, nullptr, nullptr, op);
      u.Open(true, nullptr, nullptr);
      EXPECT_EQ(Multiset(Read(u)), Multiset(Peer.Query(sql, kEngineFloat))) << sql;
    }
  }
}

TEST_F(AOSetDifferentialTest, GroupingsAgreeWithSQLite) {
  const std::vector<std::vector<std::string>> groupings = {{}, {"A"}, {"S"}, {"A", "S"}, {"S", "A"}, {"B"}};
  const std::vector<std::string> aggregates = {"COUNT(*)", "COUNT(B)", "SUM(B)", "MIN(B)", "MAX(B)", "AVG(B)",
                                               "COUNT(S)", "SUM(A)"};
  const char* havings[] = {"", "", "COUNT(*) > 1", "SUM(B) > 4", "MIN(B) = 0", "MAX(A) < 3", "COUNT(B) = 0"};
  for (int round = 0; round < 60; ++round) {
    const std::string g = "G" + std::to_string(round);
    RandomTable(g);
    for (int query = 0; query < 4; ++query) {
      const auto& group = groupings[std::uniform_int_distribution<size_t>(0, groupings.size() - 1)(FRandom)];
      std::vector<std::string> select = group;
      std::vector<std::string> chosen = aggregates;
      std::shuffle(chosen.begin(), chosen.end(), FRandom);
      chosen.resize(static_cast<size_t>(std::uniform_int_distribution<int>(1, 3)(FRandom)));
      const std::string where = RandomWhere();
      const std::string having = havings[std::uniform_int_distribution<int>(0, 6)(FRandom)];
      std::string sql = "SELECT " + Join(select) + (select.empty() ? "" : ", ") + Join(chosen) + " FROM " + g;
      if (!where.empty()) sql += " WHERE " + where;
      if (!group.empty()) sql += " GROUP BY " + Join(group);
      if (!having.empty()) sql += " HAVING " + having;
      for (const std::string& a : chosen) select.push_back("=" + a);
      auto leaf = Leaf(g);
      if (!where.empty()) leaf->AddCondition(Condition(where));
      auto grouped = GroupBy(std::move(leaf), select, group, having);
      grouped->Open(true, nullptr, nullptr);
      EXPECT_EQ(Multiset(Read(*grouped)), Multiset(Peer.Query(sql, kEngineFloat))) << sql;
    }
  }
}

TEST_F(AOSetDifferentialTest, TopOverASortedQueryAgreesWithSQLite) {
  for (int round = 0; round < 30; ++round) {
    const std::string t = "T" + std::to_string(round);
    RandomTable(t);
    for (int query = 0; query < 4; ++query) {
      const int64_t count = std::uniform_int_distribution<int>(0, 6)(FRandom);
      const int64_t first = std::uniform_int_distribution<int>(-1, 8)(FRandom);
      const std::string where = RandomWhere();
      const bool descending = std::uniform_int_distribution<int>(0, 1)(FRandom) == 1;
      // Every selected column is in the order, so the order is fixed.
      std::string sql = "SELECT A, B FROM " + t + (where.empty() ? "" : " WHERE " + where) + " ORDER BY A" +
                        (descending ? " DESC" : "") + ", B LIMIT " + std::to_string(count) + " OFFSET " +
                        std::to_string(first > 1 ? first - 1 : 0);
      auto sorted = SelectFrom(Leaf(t), {"A", "B"}, where);
      sorted->SetOrderBy("A;B", descending ? "A" : "", "");
      TKRVAOSQLTopRowCount top(std::move(sorted));
      top.SetTopRowCount(first, count);
      top.Open(true, nullptr, nullptr);
      EXPECT_EQ(Read(top), Peer.Query(sql, kEngineFloat)) << sql << " (TOP " << count << ", " << first << ")";
    }
  }
}

}  // namespace
