// Joins that keep their inner rows in memory under their integer key: each
// statement runs with hashed inner rows, with the merge only (hashing and
// stored-index lookups off), and in SQLite, and the three answers must
// agree (as sorted rows; row by row where ORDER BY fixes the order).
//
// The tables hold NULL keys and keys repeated on both sides; A is small and
// B larger, so an INNER join keeps either side depending on how the
// statement names them. S (SMALLINT), U (WORD) and L and M (LARGEINT) join
// keys of other integer types: -1 must not meet 65535, and large keys that
// agree in their low 32 bits must not meet. D, indexed on its key, holds a
// MEMO column. W's records are wide (two long texts): the walk that hashes
// them reads only the fields its copies keep, and every other field must
// still read as the table holds it.
#include <gtest/gtest.h>

#include <random>

#include "KRVSQLitePeer.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVAOJoin.h"
#include "engine/sql/KRVSQLSelectTestUtil.h"

using krvtest::TSelRows;

namespace {

// Sets both switches for a scope and restores the defaults.
struct TJoinPaths {
  explicit TJoinPaths(bool hash) {
    gKRVUseHashJoins = hash;
    gKRVUseStoredIndexes = hash;
  }
  ~TJoinPaths() {
    gKRVUseHashJoins = true;
    gKRVUseStoredIndexes = true;
  }
};

struct THashJoinCase {
  const char* Sql;
  // Select-list positions ORDER BY fixes, row by row.
  std::vector<size_t> OrderedBy;
};

const THashJoinCase kHashJoinCases[] = {
    // Every kind both ways round; the smaller input is kept for INNER.
    {"SELECT A.K, A.V, B.K, B.W FROM A JOIN B ON A.K = B.K", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM B JOIN A ON B.K = A.K", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM A LEFT JOIN B ON A.K = B.K", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM B LEFT JOIN A ON A.K = B.K", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM A RIGHT JOIN B ON A.K = B.K", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM B RIGHT JOIN A ON A.K = B.K", {}},
    // The rest of ON, on the inner side and across both.
    {"SELECT A.K, A.V, B.K, B.W FROM A LEFT JOIN B ON A.K = B.K AND B.W > 10", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM A LEFT JOIN B ON A.K = B.K AND A.V < B.W", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM B RIGHT JOIN A ON A.K = B.K AND B.S = 'x'", {}},
    {"SELECT A.K, B.W, B.S FROM A JOIN B ON A.K = B.K AND A.V <> B.W", {}},
    // WHERE on either side, comma joins, USING, a key not selected.
    {"SELECT A.K, A.V, B.W FROM A JOIN B ON A.K = B.K WHERE B.W < 15", {}},
    {"SELECT A.K, A.V, B.W FROM A LEFT JOIN B ON A.K = B.K WHERE B.W IS NULL OR B.W > 5", {}},
    {"SELECT A.K, B.W FROM B RIGHT JOIN A ON A.K = B.K AND B.W > 5 WHERE B.K IS NULL", {}},
    {"SELECT A.K, B.W FROM A, B WHERE A.K = B.K AND A.V IS NOT NULL", {}},
    {"SELECT A.V, B.W FROM A LEFT JOIN B USING (K)", {}},
    {"SELECT A.V, B.S FROM A JOIN B ON A.K = B.K", {}},
    // Inner columns read only by WHERE or DISTINCT, not selected, between
    // selected ones: the inner rows kept keep what these read.
    {"SELECT A.K, B.S FROM A LEFT JOIN B ON A.K = B.K WHERE B.V2 = 1 OR B.V2 IS NULL", {}},
    {"SELECT DISTINCT A.V, B.K, B.S FROM A JOIN B ON A.K = B.K WHERE B.W > 3", {}},
    {"SELECT B.S, A.V FROM B RIGHT JOIN A ON A.K = B.K WHERE B.W < 20 OR B.V2 IS NULL", {}},
    // Joins over joins and derived tables; a self-join.
    {"SELECT A.K, B.W, C.L FROM A JOIN B ON A.K = B.K LEFT JOIN C ON B.W = C.K", {}},
    {"SELECT A.K, B.W, C.L FROM C RIGHT JOIN B ON C.K = B.W JOIN A ON A.K = B.K", {}},
    {"SELECT X.K, X.V, B.W FROM (SELECT K, V FROM A WHERE V IS NOT NULL) X JOIN B ON X.K = B.K", {}},
    {"SELECT B1.K, B1.W, B2.W FROM B B1 JOIN B B2 ON B1.K = B2.V2", {}},
    // What reads the join: grouping, DISTINCT, counting, ordering.
    {"SELECT B.K, COUNT(*), SUM(A.V) FROM A JOIN B ON A.K = B.K GROUP BY B.K", {}},
    {"SELECT DISTINCT A.K, B.V2 FROM A JOIN B ON A.K = B.K", {}},
    {"SELECT COUNT(*) FROM A LEFT JOIN B ON A.K = B.K", {}},
    {"SELECT A.K, A.V, B.W FROM A JOIN B ON A.K = B.K ORDER BY 3, 1, 2", {0, 1, 2}},
    {"SELECT A.K, B.W FROM A LEFT JOIN B ON A.K = B.K ORDER BY B.W DESC, A.K", {0, 1}},
    // Other integer types on either side.
    {"SELECT S.K, S.T, B.W FROM S JOIN B ON S.K = B.K", {}},
    {"SELECT S.K, S.T, B.W FROM B RIGHT JOIN S ON S.K = B.K", {}},
    {"SELECT S.K, U.K, U.T FROM S LEFT JOIN U ON S.K = U.K", {}},
    {"SELECT L.K, L.T, M.T FROM L JOIN M ON L.K = M.K", {}},
    {"SELECT L.K, L.T, M.T FROM L LEFT JOIN M ON L.K = M.K", {}},
    {"SELECT A.K, L.T FROM A JOIN L ON A.K = L.K", {}},
    // D holds a MEMO column, so its rows are not hashed: an index lookup or
    // the merge serves instead, with the inputs as the lookup plan set them.
    {"SELECT A.K, A.V, D.K, D.N FROM A JOIN D ON A.K = D.K", {}},
    {"SELECT A.K, A.V, D.K, D.N FROM D JOIN A ON D.K = A.K", {}},
    {"SELECT A.K, A.V, D.N FROM A LEFT JOIN D ON A.K = D.K", {}},
    {"SELECT A.K, D.N FROM D RIGHT JOIN A ON A.K = D.K AND D.N = 'y'", {}},
    // Wide inner rows: fields kept and left out, read by the select list,
    // ON, WHERE and DISTINCT only, a key that is not the first field, and
    // a result whose columns come from three tables.
    {"SELECT A.K, A.V, W.Q, W.T FROM A LEFT JOIN W ON A.K = W.K", {}},
    {"SELECT A.K, W.P, W.T FROM A LEFT JOIN W ON A.K = W.K WHERE W.Q > 3 OR W.Q IS NULL", {}},
    {"SELECT W.T, A.V FROM W RIGHT JOIN A ON A.K = W.K AND W.R = 'r12'", {}},
    {"SELECT DISTINCT A.V, W.R FROM A LEFT JOIN W ON A.K = W.K", {}},
    {"SELECT A.K, W.K, W.P, W.R FROM A LEFT JOIN W ON A.K = W.T", {}},
    {"SELECT A.K, B.W, B.S, W.P, W.T FROM A JOIN B ON A.K = B.K LEFT JOIN W ON B.V2 = W.K", {}},
    {"SELECT DISTINCT B.S, W.Q, A.V FROM A JOIN B ON A.K = B.K JOIN W ON W.K = B.W", {}},
};

class HashJoinTest : public krvtest::SelectTestBase {
 protected:
  std::mt19937 Random{20261213};

  int Pick(int n) { return static_cast<int>(Random() % static_cast<unsigned>(n)); }
  std::optional<std::string> Maybe(const std::string& value) {
    if (Pick(6) == 0) return std::nullopt;
    return value;
  }

  // The same CREATE TABLE and rows in both engines.
  void Fill(krvtest::TSQLitePeer& peer, const std::string& name, const std::string& create,
            const std::vector<std::vector<std::optional<std::string>>>& rows) {
    DropTable(name);
    Exec(NextQuery(), create);
    Forget(name);
    peer.Exec(create);
    for (const auto& row : rows) {
      std::string values;
      for (size_t c = 0; c < row.size(); ++c) values += std::string(c ? ", " : "") + (row[c] ? *row[c] : "NULL");
      const std::string insert = "INSERT INTO " + name + " VALUES (" + values + ")";
      Exec(NextQuery(), insert);
      peer.Exec(insert);
    }
  }

  void MakeTables(krvtest::TSQLitePeer& peer) {
    auto number = [&](int n) { return Maybe(std::to_string(Pick(n))); };
    auto text = [&] { return Maybe(Pick(2) ? "'x'" : "'y'"); };
    std::vector<std::vector<std::optional<std::string>>> a, b, c, d, s, u, l, m, w;
    for (int i = 0, n = 1 + Pick(9); i < n; ++i) a.push_back({number(7), number(20)});
    for (int i = 0, n = 15 + Pick(25); i < n; ++i) b.push_back({number(7), number(25), number(7), text()});
    for (int k = 0; k < 25; k += 1 + Pick(3)) c.push_back({std::to_string(k), text()});
    for (int i = 0, n = 8 + Pick(12); i < n; ++i) d.push_back({number(7), text()});
    // Over several pages of the table.
    auto wide = [&](const char* letter) { return Maybe("'" + std::string(letter) + std::to_string(Pick(20)) + "'"); };
    for (int i = 0, n = 60 + Pick(80); i < n; ++i) w.push_back({number(7), wide("p"), number(9), wide("r"), number(25)});
    for (const char* k : {"-1", "1", "2", "NULL", "2", "300"}) s.push_back({std::string(k), number(9)});
    for (const char* k : {"65535", "1", "300", "NULL", "2"}) u.push_back({std::string(k), number(9)});
    // 4294967297 and 1 agree in their low 32 bits, as do 8589934594 and 2.
    for (const char* k : {"4294967297", "8589934594", "3", "NULL", "4294967297"}) l.push_back({std::string(k), number(9)});
    for (const char* k : {"1", "2", "4294967297", "3", "NULL"}) m.push_back({std::string(k), number(9)});
    Fill(peer, "A", "CREATE TABLE A (K INTEGER, V INTEGER)", a);
    Fill(peer, "B", "CREATE TABLE B (K INTEGER, W INTEGER, V2 INTEGER, S VARCHAR(5))", b);
    Fill(peer, "C", "CREATE TABLE C (K INTEGER, L VARCHAR(5))", c);
    Fill(peer, "D", "CREATE TABLE D (K INTEGER, N MEMO)", d);
    Exec(NextQuery(), "CREATE INDEX D_K ON D (K)");
    Fill(peer, "W", "CREATE TABLE W (K INTEGER, P VARCHAR(200), Q INTEGER, R VARCHAR(200), T INTEGER)", w);
    Fill(peer, "S", "CREATE TABLE S (K SMALLINT, T INTEGER)", s);
    Fill(peer, "U", "CREATE TABLE U (K WORD, T INTEGER)", u);
    Fill(peer, "L", "CREATE TABLE L (K LARGEINT, T INTEGER)", l);
    Fill(peer, "M", "CREATE TABLE M (K LARGEINT, T INTEGER)", m);
  }

  // Every case of kHashJoinCases on fresh random tables, `rounds` times.
  void AnswerEveryCaseAsTheMergeAndSQLite(int rounds);

  TSelRows Answer(const std::string& sql, bool hash) {
    TJoinPaths paths(hash);
    TSelRows rows;
    std::string message;
    EXPECT_EQ(krvtest::RaisedCode([&] { rows = Rows(sql); }, &message), 0) << message;
    for (auto& row : rows)
      for (auto& cell : row) cell = krvtest::NormalNumber(cell);
    return rows;
  }
};

void HashJoinTest::AnswerEveryCaseAsTheMergeAndSQLite(int rounds) {
  for (int round = 0; round < rounds; ++round) {
    krvtest::TSQLitePeer peer;
    MakeTables(peer);
    for (const THashJoinCase& c : kHashJoinCases) {
      SCOPED_TRACE(std::string(c.Sql) + " round " + std::to_string(round));
      TSelRows expected = peer.Query(c.Sql);
      for (auto& row : expected)
        for (auto& cell : row) cell = krvtest::NormalNumber(cell);
      const TSelRows hashed = Answer(c.Sql, true);
      const TSelRows merged = Answer(c.Sql, false);
      EXPECT_EQ(Sorted(hashed), Sorted(merged));
      EXPECT_EQ(Sorted(hashed), Sorted(expected));
      for (const TSelRows* ours : {&hashed, &merged}) {
        if (ours->size() != expected.size()) continue;
        for (size_t r = 0; r < ours->size(); ++r)
          for (size_t col : c.OrderedBy) EXPECT_EQ((*ours)[r][col], expected[r][col]) << "row " << r;
      }
    }
  }
}

TEST_F(HashJoinTest, HashedInnerRowsAnswerWhatTheMergeAndSQLiteAnswer) { AnswerEveryCaseAsTheMergeAndSQLite(10); }

// Tables on a database file: the walk that hashes wide rows reads their
// records from pages, only the fields it keeps.
class HashJoinOnFileTest : public HashJoinTest {
 protected:
  HashJoinOnFileTest() { UseDatabase(true); }
};

TEST_F(HashJoinOnFileTest, HashedRowsReadFromPagesAnswerWhatTheMergeAndSQLiteAnswer) {
  AnswerEveryCaseAsTheMergeAndSQLite(3);
}

// More wide inner rows than one block of kept copies holds, their texts of
// every length and their other fields NULL in turn: each match takes back
// its own row whole, as the merge reads it.
TEST_F(HashJoinTest, ManyWideInnerRowsComeBackWholeForEachMatch) {
  Exec(NextQuery(), "CREATE TABLE G (K INTEGER, P VARCHAR(250), Q INTEGER, R VARCHAR(40))");
  Exec(NextQuery(), "CREATE TABLE H (K INTEGER)");
  Forget("G");
  Forget("H");
  for (int i = 0; i < 30000; ++i) {
    const std::string text = std::string(static_cast<size_t>(i % 240) + 1, static_cast<char>('a' + i % 26)) +
                             std::to_string(i);
    Exec(NextQuery(), "INSERT INTO G VALUES (" + std::to_string(i % 3001) + ", '" + text.substr(0, 250) + "', " +
                          (i % 7 ? std::to_string(i) : std::string("NULL")) + ", " +
                          (i % 5 ? "'r" + std::to_string(i) + "'" : std::string("NULL")) + ")");
  }
  for (int k = 0; k < 3100; k += 1 + k % 3) Exec(NextQuery(), "INSERT INTO H VALUES (" + std::to_string(k) + ")");
  const std::string join = "SELECT H.K, G.P, G.Q, G.R FROM H LEFT JOIN G ON H.K = G.K";
  const TSelRows hashed = Sorted(Answer(join, true));
  EXPECT_GT(hashed.size(), 15000u);
  EXPECT_EQ(hashed, Sorted(Answer(join, false)));
}

// The key groups of hashed rows: keys that share low or high bits, negative
// and extreme keys, each meets its own group however the table grew
// (reserved too small, not at all, or exactly), and an absent key meets
// none.
TEST(JoinKeyGroups, EveryKeyFindsItsOwnGroupAsTheTableGrows) {
  std::vector<int64_t> keys;
  for (int64_t i = 0; i < 3000; ++i) {
    keys.push_back(i);
    keys.push_back(-i - 1);
    keys.push_back((i + 1) << 32);            // the same low 32 bits (0)
    keys.push_back(((i + 1) << 40) | 74565);  // the same low bits
  }
  keys.push_back(INT64_MIN);
  keys.push_back(INT64_MAX);
  for (size_t reserved : {size_t{0}, size_t{10}, keys.size()}) {
    SCOPED_TRACE(reserved);
    TKRVJoinKeyGroups groups;
    groups.Reserve(reserved);
    for (size_t k = 0; k < keys.size(); ++k) {
      TKRVJoinKeyGroups::TSlot& slot = groups.Place(keys[k]);
      ASSERT_EQ(slot.First, -1) << keys[k];
      slot.First = static_cast<int32_t>(k);
      slot.Last = static_cast<int32_t>(k);
    }
    EXPECT_EQ(groups.Count(), keys.size());
    EXPECT_GE(groups.SlotCount(), keys.size() * 2);
    // A key placed again finds its group, not a new slot.
    for (size_t k = 0; k < keys.size(); k += 7) {
      TKRVJoinKeyGroups::TSlot& slot = groups.Place(keys[k]);
      EXPECT_EQ(slot.First, static_cast<int32_t>(k));
      slot.Last = static_cast<int32_t>(k + 1);
    }
    EXPECT_EQ(groups.Count(), keys.size());
    for (size_t k = 0; k < keys.size(); ++k) ASSERT_EQ(groups.FirstOf(keys[k]), static_cast<int32_t>(k)) << keys[k];
    for (int64_t absent : {int64_t{3000}, int64_t{-3001}, int64_t{3002} << 32, (int64_t{1} << 40) | 74564})
      EXPECT_EQ(groups.FirstOf(absent), -1) << absent;
    groups.Clear();
    EXPECT_EQ(groups.FirstOf(0), -1);
  }
}

// The hashed rows stand in for the inner table's record only while the join
// fills its result: the statement's table is the same afterwards, and a
// statement run again answers the same.
TEST_F(HashJoinTest, TheInnerTableIsUnchangedAndARunAgainAnswersTheSame) {
  krvtest::TSQLitePeer peer;
  MakeTables(peer);
  const std::string join = "SELECT A.K, A.V, B.K, B.W, B.S FROM A LEFT JOIN B ON A.K = B.K";
  const TSelRows before = Sorted(Rows("SELECT K, W, V2, S FROM B"));
  const TSelRows first = Sorted(Rows(join));
  EXPECT_EQ(Sorted(Rows(join)), first);
  EXPECT_EQ(Sorted(Rows("SELECT K, W, V2, S FROM B")), before);
  // An UPDATE through a join's inner table afterwards sees its own rows.
  Exec(NextQuery(), "UPDATE B SET W = W + 1 WHERE K IN (SELECT K FROM A)");
  peer.Exec("UPDATE B SET W = W + 1 WHERE K IN (SELECT K FROM A)");
  EXPECT_EQ(Sorted(Rows("SELECT K, W, V2, S FROM B")), Sorted(peer.Query("SELECT K, W, V2, S FROM B")));
}

}  // namespace
