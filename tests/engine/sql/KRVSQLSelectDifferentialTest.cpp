// Whole SELECT statements against SQLite: small random tables with NULLs
// and repeated values, and random statements over them (one table with
// WHERE, DISTINCT and ORDER BY; joins of every kind by ON and by WHERE;
// GROUP BY with aggregates and HAVING; UNION, INTERSECT and EXCEPT with and
// without ALL; derived tables). The same text runs here through the query
// component and in SQLite; results compare as multisets, and where ORDER BY
// fixes an order, the ordering columns compare row by row in order.
//
// Dialect differences the statements stay clear of:
//  - an empty string reads as NULL here: no empty strings are generated;
//  - comparisons are not strict about NULL in filters (a comparison with
//    NULL is false, not unknown, so NOT of it is true): no NOT, constants
//    are never NULL and NULL is tested with IS [NOT] NULL only;
//  - INTERSECT binds tighter than UNION and EXCEPT here, SQLite reads a
//    chain left to right: a chain of three starts with INTERSECT or has
//    none;
//  - string order and grouping follow the code page's case rules, SQLite's
//    are binary: no ORDER BY, GROUP BY, MIN or MAX on string columns, and
//    strings meet only in equality;
//  - numbers print in each engine's own form: cells that read as numbers
//    compare as numbers; no AVG (its precision differs).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <random>

#include "engine/sql/KRVSQLSelectTestUtil.h"
#include "KRVSQLitePeer.h"

using krvtest::TSelRows;

namespace {

using TPeer = krvtest::TSQLitePeer;

TSelRows Normalised(TSelRows rows) {
  for (auto& row : rows)
    for (auto& cell : row) cell = krvtest::NormalNumber(cell);
  return rows;
}

class SelectDifferentialTest : public krvtest::SelectTestBase {
 protected:
  std::mt19937 Random{20261212};

  int Pick(int n) { return static_cast<int>(Random() % static_cast<unsigned>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
  template <class T, size_t N>
  const T& Of(const T (&items)[N]) {
    return items[Pick(static_cast<int>(N))];
  }

  // A(K, V, S) and B(K, W, S): integers 0..4 and strings of four letters
  // differing in case, each NULL now and then.
  void MakeTables(TPeer& peer) {
    static const char* const kStrings[] = {"A", "b", "C", "a"};
    for (const char* name : {"A", "B"}) {
      krvtest::TSelTable spec{name, {"K:I", std::string(name) == "A" ? "V:I" : "W:I", "S:S"}, {}};
      peer.Exec(std::string("CREATE TABLE ") + name + " (K INTEGER, " + (spec.Columns[1][0] == 'V' ? "V" : "W") +
                " INTEGER, S TEXT)");
      const int rows = Pick(9);
      for (int r = 0; r < rows; ++r) {
        std::vector<krvtest::TSelCell> row;
        std::string values;
        for (int c = 0; c < 3; ++c) {
          krvtest::TSelCell cell;
          if (!Chance(15)) cell = c == 2 ? std::string(Of(kStrings)) : std::to_string(Pick(5));
          row.push_back(cell);
          values += std::string(c ? ", " : "") + (!cell ? "NULL" : c == 2 ? "'" + *cell + "'" : *cell);
        }
        spec.Rows.push_back(row);
        peer.Exec(std::string("INSERT INTO ") + name + " VALUES (" + values + ")");
      }
      MakeTable(spec);
    }
  }

  std::string Condition(const std::vector<std::string>& ints, const std::vector<std::string>& strings) {
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    switch (Pick(5)) {
      case 0:
        return ints[static_cast<size_t>(Pick(static_cast<int>(ints.size())))] + " " + Of(kOps) + " " +
               std::to_string(Pick(5));
      case 1:
        return ints[static_cast<size_t>(Pick(static_cast<int>(ints.size())))] + " " + Of(kOps) + " " +
               ints[static_cast<size_t>(Pick(static_cast<int>(ints.size())))];
      case 2:
        return ints[static_cast<size_t>(Pick(static_cast<int>(ints.size())))] + (Chance(50) ? " IS NULL" : " IS NOT NULL");
      case 3:
        return strings[static_cast<size_t>(Pick(static_cast<int>(strings.size())))] + " = '" +
               (Chance(50) ? "b" : "a") + "'";
      case 4:
        return "(" + Condition(ints, strings) + (Chance(50) ? " AND " : " OR ") + Condition(ints, strings) + ")";
      default:
        return "(" + Condition(ints, strings) + (Chance(50) ? " AND " : " OR ") + Condition(ints, strings) + ")";
    }
  }

  // One statement and, when ORDER BY fixes an order, the select-list
  // positions (0-based) it orders by.
  struct TStatement {
    std::string Sql;
    std::vector<size_t> OrderedBy;
  };

  TStatement SingleTable() {
    TStatement s;
    static const char* const kCols[] = {"K", "V", "S", "V + K", "K * 2"};
    std::vector<std::string> cols;
    const int n = 1 + Pick(3);
    for (int i = 0; i < n; ++i) cols.push_back(Of(kCols));
    s.Sql = std::string("SELECT ") + (Chance(30) ? "DISTINCT " : "");
    for (size_t i = 0; i < cols.size(); ++i) s.Sql += (i ? ", " : "") + cols[i] + " AS C" + std::to_string(i);
    s.Sql += " FROM A";
    if (Chance(70)) s.Sql += " WHERE " + Condition({"K", "V"}, {"S"});
    std::vector<size_t> ints;
    for (size_t i = 0; i < cols.size(); ++i)
      if (cols[i] != "S") ints.push_back(i);
    if (!ints.empty() && Chance(50)) {
      s.Sql += " ORDER BY ";
      for (size_t k = 0; k < ints.size(); ++k) {
        s.Sql += (k ? ", " : "") + std::to_string(ints[k] + 1) + (Chance(30) ? " DESC" : "");
        s.OrderedBy.push_back(ints[k]);
      }
    }
    return s;
  }

  TStatement Join() {
    TStatement s;
    static const char* const kKinds[] = {"JOIN", "INNER JOIN", "LEFT JOIN", "LEFT OUTER JOIN", "RIGHT JOIN",
                                         "FULL JOIN", "CROSS JOIN"};
    const std::string kind = Of(kKinds);
    const std::string distinct = Chance(20) ? "DISTINCT " : "";
    if (kind == "CROSS JOIN") {
      s.Sql = "SELECT " + distinct + "A.K, A.V, A.S, B.K, B.W, B.S FROM A CROSS JOIN B";
    } else if (Chance(25)) {
      // The USING column itself is left out: a FULL join does not merge it.
      s.Sql = "SELECT " + distinct + "A.V, A.S, B.W, B.S FROM A " + kind + " B USING (K)";
    } else {
      s.Sql = "SELECT " + distinct + "A.K, A.V, A.S, B.K, B.W, B.S FROM A " + kind + " B ON A.K = B.K";
      if (Chance(40)) s.Sql += " AND " + Condition({"A.V", "B.W"}, {"A.S", "B.S"});
    }
    if (Chance(50)) s.Sql += " WHERE " + Condition({"A.K", "A.V", "B.W"}, {"A.S", "B.S"});
    return s;
  }

  TStatement CommaJoin() {
    TStatement s;
    s.Sql = "SELECT A.K, A.V, B.W FROM A, B WHERE A.K = B.K";
    if (Chance(50)) s.Sql += " AND " + Condition({"A.V", "B.W"}, {"A.S", "B.S"});
    if (Chance(40)) {
      s.Sql += " ORDER BY 1, 2, 3";
      s.OrderedBy = {0, 1, 2};
    }
    return s;
  }

  TStatement Grouped() {
    TStatement s;
    static const char* const kAggregates[] = {"COUNT(*)", "COUNT(V)", "SUM(V)", "MIN(V)", "MAX(V)", "COUNT(S)"};
    const bool keyed = Chance(75);
    s.Sql = "SELECT ";
    if (keyed) s.Sql += "K, ";
    s.Sql += std::string(Of(kAggregates)) + ", " + Of(kAggregates) + " FROM A";
    if (Chance(40)) s.Sql += " WHERE " + Condition({"K", "V"}, {"S"});
    if (keyed) {
      s.Sql += " GROUP BY K";
      if (Chance(40)) s.Sql += std::string(" HAVING ") + (Chance(50) ? "COUNT(*) > 1" : "SUM(V) >= 2");
      if (Chance(40)) {
        s.Sql += " ORDER BY 1 DESC";
        s.OrderedBy = {0};
      }
    }
    return s;
  }

  TStatement SetOperation() {
    TStatement s;
    static const char* const kOps[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
    auto block = [&](const char* table, const char* second) {
      std::string text = std::string("SELECT K, ") + second + " FROM " + table;
      if (Chance(40)) text += " WHERE " + Condition({"K", second}, {"S"});
      return text;
    };
    const std::string first = Of(kOps);
    s.Sql = block("A", "V") + " " + first + " " + block("B", "W");
    if (Chance(30)) {
      const std::string second = first == "INTERSECT" ? Of(kOps) : (Chance(50) ? "UNION" : "EXCEPT");
      s.Sql += " " + second + " " + block("A", "K");
    }
    if (Chance(40)) {
      s.Sql += " ORDER BY 1, 2";
      s.OrderedBy = {0, 1};
    }
    return s;
  }

  TStatement Derived() {
    TStatement s;
    s.Sql = "SELECT D.C0, COUNT(*) FROM (SELECT K AS C0, V FROM A WHERE " + Condition({"K", "V"}, {"S"}) +
            ") D GROUP BY D.C0";
    return s;
  }
};

TEST_F(SelectDifferentialTest, RandomStatementsAnswerWhatSQLiteAnswers) {
  int compared = 0;
  for (int round = 0; round < 40; ++round) {
    TPeer peer;
    MakeTables(peer);
    for (int i = 0; i < 12; ++i) {
      TStatement s;
      switch (Pick(5)) {
        case 0: s = SingleTable(); break;
        case 1: s = Join(); break;
        case 2: s = CommaJoin(); break;
        case 3: s = Grouped(); break;
        case 4: s = SetOperation(); break;
        default: s = Derived(); break;
      }
      SCOPED_TRACE(s.Sql);
      const TSelRows expected = Normalised(peer.Query(s.Sql));
      TSelRows ours;
      std::string message;
      ASSERT_EQ(krvtest::RaisedCode([&] { ours = Normalised(Rows(s.Sql)); }, &message), 0) << message;
      EXPECT_EQ(Sorted(ours), Sorted(expected));
      if (!s.OrderedBy.empty() && ours.size() == expected.size()) {
        for (size_t r = 0; r < ours.size(); ++r)
          for (size_t c : s.OrderedBy) EXPECT_EQ(ours[r][c], expected[r][c]) << "row " << r << " column " << c;
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
