// Subqueries in WHERE and in the select list against SQLite: small random
// tables T and U with NULLs and repeated values, and random statements with
// IN, NOT IN, EXISTS, NOT EXISTS, scalar comparisons and quantified
// comparisons, correlated and not, and IN lists holding NULLs. Results
// compare as multisets.
//
// SQLite has no ANY / SOME / ALL: those run there as the EXISTS form that
// means the same under SQL's three-valued logic (only a TRUE condition
// keeps a row, so unknown and FALSE need not be told apart, except under
// NOT, where each form gets its own rewrite).
//
// Dialect differences the statements stay clear of: a comparison with NULL
// is false here, not unknown, so NOT stands only directly before a subquery
// predicate; strings meet only in equality; no empty strings.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "engine/sql/KRVSQLSelectTestUtil.h"
#include "KRVSQLitePeer.h"

using krvtest::TSelRows;

namespace {

TSelRows Normalised(TSelRows rows) {
  for (auto& row : rows)
    for (auto& cell : row) cell = krvtest::NormalNumber(cell);
  std::sort(rows.begin(), rows.end());
  return rows;
}

class SubqueryDifferentialTest : public krvtest::SelectTestBase {
 protected:
  std::mt19937 Random{20261213};

  int Pick(int n) { return static_cast<int>(Random() % static_cast<unsigned>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
  template <class T, size_t N>
  const T& Of(const T (&items)[N]) {
    return items[Pick(static_cast<int>(N))];
  }

  // T(A, B, S) and U(A, B, S): integers 0..4, strings differing in case,
  // each NULL now and then; U is empty now and then.
  void MakeTables(krvtest::TSQLitePeer& peer) {
    static const char* const kStrings[] = {"a", "b", "A"};
    for (const char* name : {"T", "U"}) {
      krvtest::TSelTable spec{name, {"A:I", "B:I", "S:S"}, {}};
      peer.Exec(std::string("DROP TABLE IF EXISTS ") + name);
      peer.Exec(std::string("CREATE TABLE ") + name + " (A INTEGER, B INTEGER, S TEXT)");
      const int rows = Pick(8);
      for (int r = 0; r < rows; ++r) {
        std::vector<krvtest::TSelCell> row;
        std::string values;
        for (int c = 0; c < 3; ++c) {
          krvtest::TSelCell cell;
          if (!Chance(20)) cell = c == 2 ? std::string(Of(kStrings)) : std::to_string(Pick(5));
          row.push_back(cell);
          values += std::string(c ? ", " : "") + (!cell ? "NULL" : c == 2 ? "'" + *cell + "'" : *cell);
        }
        spec.Rows.push_back(row);
        peer.Exec(std::string("INSERT INTO ") + name + " VALUES (" + values + ")");
      }
      MakeTable(spec);
    }
  }

  // A condition of the subquery over U: none, uncorrelated, or naming T.
  std::string Inner() {
    static const char* const kOps[] = {"=", "<>", "<", ">"};
    switch (Pick(5)) {
      case 0: return "";
      case 1: return std::string(" WHERE U.B ") + Of(kOps) + " " + std::to_string(Pick(5));
      case 2: return std::string(" WHERE U.B ") + Of(kOps) + " T.B";
      case 3: return " WHERE U.S = T.S";
      default: return std::string(" WHERE U.A ") + Of(kOps) + " T.B AND U.B IS NOT NULL";
    }
  }

  // One predicate, as written here and as SQLite runs it.
  struct TPredicate {
    std::string Ours, Peer;
  };

  TPredicate Predicate() {
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    static const char* const kAggregates[] = {"MAX(U.A)", "MIN(U.B)", "COUNT(*)", "COUNT(U.A)", "SUM(U.B)"};
    const std::string where = Inner();
    const bool negated = Chance(35);
    const std::string no = negated ? "NOT " : "";
    switch (Pick(6)) {
      case 4: {  // a list holding a NULL now and then
        std::string list;
        for (int n = 1 + Pick(3); n > 0; --n)
          list += (list.empty() ? "" : ", ") + (Chance(30) ? std::string("NULL") : std::to_string(Pick(5)));
        const std::string text = "T.A " + no + "IN (" + list + ")";
        return {text, text};
      }
      case 0: {  // IN / NOT IN
        const bool strings = Chance(30);
        const std::string text = (strings ? "T.S " : "T.A ") + no + "IN (SELECT " + (strings ? "U.S" : "U.A") +
                                 " FROM U" + where + ")";
        return {text, text};
      }
      case 1: {  // EXISTS / NOT EXISTS
        const std::string text = no + "EXISTS (SELECT * FROM U" + where + ")";
        return {text, text};
      }
      case 2: {  // a scalar aggregate: always one row
        const std::string text = std::string("T.A ") + Of(kOps) + " (SELECT " + Of(kAggregates) + " FROM U" + where + ")";
        return {text, text};
      }
      default: {  // ANY / SOME / ALL
        const std::string op = Of(kOps);
        const int quantifier = Pick(3);
        const std::string word = quantifier == 0 ? "ALL" : quantifier == 1 ? "ANY" : "SOME";
        const std::string ours = no + "(T.A " + op + " " + word + " (SELECT U.A FROM U" + where + "))";
        const std::string and_ = where.empty() ? " WHERE " : " AND ";
        const std::string from = "SELECT 1 FROM U" + where + and_;
        const std::string holds = "T.A " + op + " U.A";
        const std::string open = "T.A IS NULL OR U.A IS NULL";
        std::string peer;
        if (quantifier == 0 && !negated) peer = "NOT EXISTS (" + from + "(NOT (" + holds + ") OR " + open + "))";
        if (quantifier == 0 && negated) peer = "EXISTS (" + from + "NOT (" + holds + "))";
        if (quantifier != 0 && !negated) peer = "EXISTS (" + from + holds + ")";
        if (quantifier != 0 && negated) peer = "NOT EXISTS (" + from + "(" + holds + " OR " + open + "))";
        return {ours, peer};
      }
    }
  }

  // A whole statement, as written here and as SQLite runs it.
  TPredicate Statement() {
    if (Chance(20)) {
      static const char* const kAggregates[] = {"MAX(U.A)", "COUNT(*)", "MIN(U.B)", "SUM(U.A)"};
      const std::string text =
          std::string("SELECT T.A, (SELECT ") + Of(kAggregates) + " FROM U" + Inner() + ") FROM T";
      return {text, text};
    }
    TPredicate p = Predicate();
    if (Chance(30)) {
      TPredicate q = Predicate();
      const std::string link = Chance(50) ? " AND " : " OR ";
      p.Ours += link + q.Ours;
      p.Peer += link + q.Peer;
    } else if (Chance(20)) {
      const std::string extra = " AND T.B IS NOT NULL";
      p.Ours += extra;
      p.Peer += extra;
    }
    return {"SELECT T.A, T.B, T.S FROM T WHERE " + p.Ours, "SELECT T.A, T.B, T.S FROM T WHERE " + p.Peer};
  }
};

TEST_F(SubqueryDifferentialTest, WhereAndSelectListSubqueriesMatchSQLite) {
  krvtest::TSQLitePeer peer;
  for (int round = 0; round < 150; ++round) {
    MakeTables(peer);
    for (int i = 0; i < 12; ++i) {
      const TPredicate s = Statement();
      std::string message;
      TSelRows ours;
      const int32_t code = krvtest::RaisedCode([&] { ours = Rows(s.Ours); }, &message);
      ASSERT_EQ(code, 0) << s.Ours << "\n" << message;
      ASSERT_EQ(Normalised(ours), Normalised(peer.Query(s.Peer))) << s.Ours << "\nSQLite: " << s.Peer;
    }
  }
}

}  // namespace
