// Joins that look their inner rows up through a stored index, and ORDER BY
// that takes a stored index's order: every statement of a table runs with
// the stored-index paths and with them switched off (sorting and merging
// only), and the two answers must agree with each other and with SQLite.
//
// A (outer, few rows) and B (inner, many rows) have NULL keys, repeated
// keys and strings differing in case; B carries an index on K, a unique
// index on (W, K), a case-insensitive index on S and a descending one on
// (V2, K). C has a primary key. F holds a floating-point key, so a join of
// F.X with B.K mixes types.
//
// Dialect differences the statements stay clear of: no empty strings (they
// read as NULL here), no ORDER BY on strings (case order differs), numbers
// compared in one printed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "KRVSQLitePeer.h"
#include "KRVTestDatabases.h"
#include "engine/sql/KRVSQLSelectTestUtil.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVAOJoin.h"

using krvtest::TSelRows;

namespace {

TSelRows Normalised(TSelRows rows) {
  for (auto& row : rows)
    for (auto& cell : row) cell = krvtest::NormalNumber(cell);
  return rows;
}

// Restores the switches whatever a test does. Off, joins are merged: no
// lookups and no hashed inner rows either.
struct TStoredIndexes {
  explicit TStoredIndexes(bool on) { gKRVUseStoredIndexes = gKRVUseHashJoins = on; }
  ~TStoredIndexes() { gKRVUseStoredIndexes = gKRVUseHashJoins = true; }
};

struct TCase {
  const char* Sql;
  // Select-list positions ORDER BY fixes, row by row.
  std::vector<size_t> OrderedBy;
};

const TCase kCases[] = {
    // Lookups on one column: every kind, extra ON conditions, WHERE on
    // either side, USING and comma joins.
    {"SELECT A.K, A.V, B.K, B.W FROM A JOIN B ON A.K = B.K", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM A JOIN B ON B.K = A.K", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM B JOIN A ON A.K = B.K", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM A LEFT JOIN B ON A.K = B.K", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM B RIGHT JOIN A ON A.K = B.K", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM A LEFT JOIN B ON A.K = B.K AND B.W > 2", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM A LEFT JOIN B ON A.K = B.K AND A.V < B.W", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM B RIGHT JOIN A ON A.K = B.K AND B.W = A.V", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM A JOIN B ON A.K = B.K WHERE B.W >= 2", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM A JOIN B ON A.K = B.K WHERE A.V IS NOT NULL", {}},
    {"SELECT A.K, B.W FROM A, B WHERE A.K = B.K AND B.W < 4", {}},
    {"SELECT A.V, B.W FROM A LEFT JOIN B USING (K)", {}},
    {"SELECT A.K, A.V, B.W FROM A JOIN B ON A.K = B.K ORDER BY 1, 2, 3", {0, 1, 2}},
    // Two columns, written in the other order than the unique index's.
    {"SELECT A.K, A.V, B.K, B.W FROM A JOIN B ON A.K = B.K AND A.V = B.W", {}},
    {"SELECT A.K, A.V, B.K, B.W FROM A LEFT JOIN B ON A.V = B.W AND A.K = B.K", {}},
    // The leading column of a unique two-column index finds many rows.
    {"SELECT A.V, B.W, B.K FROM A JOIN B ON A.V = B.W", {}},
    // An outer input no index orders, larger than the inner one (merged).
    {"SELECT B.W, C.L FROM B JOIN C ON B.V2 = C.K", {}},
    {"SELECT B.W, C.L FROM B LEFT JOIN C ON B.V2 = C.K AND C.L IS NOT NULL", {}},
    // A descending index serves the lookup; its merge order is not the
    // join's, so a merge must not take it.
    {"SELECT A.K, A.V, B.K, B.V2 FROM A JOIN B ON A.V = B.V2 AND A.K = B.K", {}},
    {"SELECT A.K, B.K, B.V2 FROM A LEFT JOIN B ON A.V = B.V2", {}},
    // Strings: the case-insensitive index must not find 'a' for 'A'.
    {"SELECT A.S, B.S, B.W FROM A JOIN B ON A.S = B.S", {}},
    {"SELECT A.S, B.S, B.W FROM A LEFT JOIN B ON A.S = B.S", {}},
    // A primary key (one row per key), and a chain of two lookups.
    {"SELECT A.K, C.L FROM A LEFT JOIN C ON A.K = C.K", {}},
    {"SELECT A.K, B.W, C.L FROM A JOIN B ON A.K = B.K LEFT JOIN C ON B.W = C.K", {}},
    // Both inputs indexed: the larger is looked up, the smaller read in its
    // own index's order under its filter; a filtered outer input counts
    // only the rows it passes.
    {"SELECT C.K, C.L, B.W FROM C JOIN B ON C.K = B.K WHERE C.K < 5", {}},
    {"SELECT B.W, C.L FROM B JOIN C ON B.K = C.K WHERE B.W < 5", {}},
    {"SELECT B.W, C.L FROM B LEFT JOIN C ON B.K = C.K WHERE B.W < 5", {}},
    // Outer rows read in key order (through their own index, with repeated
    // and NULL keys, keys the inner side lacks) meet their inner groups one
    // after the other; a WHERE on an inner column tests the joined rows.
    {"SELECT C.K, C.L, B.W FROM C LEFT JOIN B ON C.K = B.K WHERE B.V2 = 1 OR B.V2 IS NULL", {}},
    {"SELECT B1.K, B1.W, B2.W FROM B B1 JOIN B B2 ON B1.K = B2.K", {}},
    {"SELECT B1.K, B1.W, B2.W FROM B B1 LEFT JOIN B B2 ON B1.K = B2.K AND B2.W > B1.W", {}},
    // Mixed types: a floating-point key against an integer index.
    {"SELECT F.X, B.K, B.W FROM F JOIN B ON F.X = B.K", {}},
    {"SELECT F.X, B.K FROM F LEFT JOIN B ON F.X = B.K", {}},
    // Grouping and ordering over the joins and over B's indexes.
    {"SELECT B.K, COUNT(*) FROM A JOIN B ON A.K = B.K GROUP BY B.K", {}},
    {"SELECT K, COUNT(*), SUM(W) FROM B GROUP BY K", {}},
    {"SELECT W, K, V2 FROM B ORDER BY W, K", {0, 1}},
    {"SELECT K, W FROM B ORDER BY K", {0}},
    {"SELECT K, W FROM B ORDER BY K DESC", {0}},
    {"SELECT V2, K FROM B ORDER BY V2 DESC, K DESC", {0, 1}},
    {"SELECT V2, K FROM B ORDER BY V2, K", {0, 1}},
    {"SELECT K AS KEY1, W FROM B WHERE W > 1 ORDER BY KEY1", {0}},
    {"SELECT K, W + 1 AS W1 FROM B ORDER BY K", {0}},
    {"SELECT DISTINCT K FROM B ORDER BY K", {0}},
    {"SELECT K FROM C ORDER BY K DESC", {0}},
};

class JoinLookupTest : public krvtest::SelectTestBase {
 protected:
  std::mt19937 Random{20261213};

  int Pick(int n) { return static_cast<int>(Random() % static_cast<unsigned>(n)); }
  std::optional<std::string> Maybe(const std::string& value) {
    if (Pick(7) == 0) return std::nullopt;
    return value;
  }

  // Same rows in both engines; `sql` the CREATE TABLE text both read.
  void Fill(krvtest::TSQLitePeer& peer, const krvtest::TSelTable& spec, const std::string& sql) {
    MakeTable(spec);
    peer.Exec(sql);
    for (const auto& row : spec.Rows) {
      std::string values;
      for (size_t c = 0; c < row.size(); ++c) {
        const bool text = spec.Columns[c].back() == 'S';
        values += std::string(c ? ", " : "") + (!row[c] ? "NULL" : text ? "'" + *row[c] + "'" : *row[c]);
      }
      peer.Exec("INSERT INTO " + spec.Name + " VALUES (" + values + ")");
    }
  }

  void MakeTables(krvtest::TSQLitePeer& peer) {
    static const char* const kStrings[] = {"A", "b", "C", "a", "B"};
    krvtest::TSelTable a{"A", {"K:I", "V:I", "S:S"}, {}};
    for (int i = 0, n = 1 + Pick(8); i < n; ++i)
      a.Rows.push_back({Maybe(std::to_string(Pick(6))), Maybe(std::to_string(Pick(5))), Maybe(kStrings[Pick(5)])});
    krvtest::TSelTable b{"B", {"K:I", "W:I", "V2:I", "S:S"}, {}};
    // (W, K) is unique: W counts up within each key.
    for (int i = 0, n = 20 + Pick(20); i < n; ++i) {
      const std::optional<std::string> k = Maybe(std::to_string(Pick(6)));
      b.Rows.push_back({k, std::to_string(i), Maybe(std::to_string(Pick(5))), Maybe(kStrings[Pick(5)])});
    }
    // A few rows share a W so the unique index on (W, K) meets equal W.
    for (size_t i = 1; i < b.Rows.size(); i += 5)
      if (b.Rows[i][0] != b.Rows[i - 1][0]) b.Rows[i][1] = b.Rows[i - 1][1];
    krvtest::TSelTable c{"C", {"K:I", "L:S"}, {}};
    for (int k = 0; k < 40; k += 1 + Pick(3)) c.Rows.push_back({std::to_string(k), Maybe(kStrings[Pick(5)])});
    Fill(peer, a, "CREATE TABLE A (K INTEGER, V INTEGER, S TEXT)");
    Fill(peer, b, "CREATE TABLE B (K INTEGER, W INTEGER, V2 INTEGER, S TEXT)");
    Fill(peer, c, "CREATE TABLE C (K INTEGER NOT NULL, L TEXT)");
    Exec(NextQuery(), "CREATE INDEX B_K ON B (K)");
    Exec(NextQuery(), "CREATE UNIQUE INDEX B_WK ON B (W, K)");
    Exec(NextQuery(), "CREATE INDEX B_S ON B (S NOCASE)");
    Exec(NextQuery(), "CREATE INDEX B_V2 ON B (V2 DESC, K DESC)");
    Exec(NextQuery(), "CREATE UNIQUE INDEX C_K ON C (K)");
    Exec(NextQuery(), "CREATE TABLE F (X FLOAT)");
    peer.Exec("CREATE TABLE F (X REAL)");
    Forget("F");
    for (const char* x : {"1", "2.5", "3", "NULL", "3"}) {
      Exec(NextQuery(), std::string("INSERT INTO F VALUES (") + x + ")");
      peer.Exec(std::string("INSERT INTO F VALUES (") + x + ")");
    }
  }

  TSelRows Answer(const std::string& sql, bool storedIndexes) {
    TStoredIndexes paths(storedIndexes);
    TSelRows rows;
    std::string message;
    EXPECT_EQ(krvtest::RaisedCode([&] { rows = Normalised(Rows(sql)); }, &message), 0) << message;
    return rows;
  }
};

TEST_F(JoinLookupTest, StoredIndexPathsAnswerWhatTheSortingPathsAndSQLiteAnswer) {
  for (int round = 0; round < 12; ++round) {
    krvtest::TSQLitePeer peer;
    MakeTables(peer);
    for (const TCase& c : kCases) {
      SCOPED_TRACE(std::string(c.Sql) + " round " + std::to_string(round));
      const TSelRows expected = Normalised(peer.Query(c.Sql));
      const TSelRows fast = Answer(c.Sql, true);
      const TSelRows sorting = Answer(c.Sql, false);
      EXPECT_EQ(Sorted(fast), Sorted(sorting));
      EXPECT_EQ(Sorted(fast), Sorted(expected));
      for (const TSelRows* ours : {&fast, &sorting}) {
        if (ours->size() != expected.size()) continue;
        for (size_t r = 0; r < ours->size(); ++r)
          for (size_t col : c.OrderedBy) EXPECT_EQ((*ours)[r][col], expected[r][col]) << "row " << r;
      }
    }
    for (const char* table : {"A", "B", "C", "F"}) DropTable(table);
  }
}


// Where the runs go: the memory database with a second session; a database
// file with a second session, both sessions in multi-user mode; a database
// file of one single-user session, whose changes between runs come from a
// second query of the same session.
enum class TJoinRunsPlace { Memory, SharedFile, OwnFile };

class JoinLookupRunsTest : public JoinLookupTest, public ::testing::WithParamInterface<TJoinRunsPlace> {
 protected:
  void SetUp() override {
    UseDatabase(GetParam() != TJoinRunsPlace::Memory);
    if (GetParam() == TJoinRunsPlace::SharedFile) FDatabase->Point(Session, "RUNS", true);
    JoinLookupTest::SetUp();
  }
};

INSTANTIATE_TEST_SUITE_P(Places, JoinLookupRunsTest,
                         ::testing::Values(TJoinRunsPlace::Memory, TJoinRunsPlace::SharedFile, TJoinRunsPlace::OwnFile),
                         [](const ::testing::TestParamInfo<TJoinRunsPlace>& info) -> std::string {
                           switch (info.param) {
                             case TJoinRunsPlace::Memory: return "Memory";
                             case TJoinRunsPlace::SharedFile: return "SharedFile";
                             default: return "OwnFile";
                           }
                         });

// One query run again after another session changed the inner table: each
// run's lookups see the inner rows as they are then. Every run must answer
// what SQLite answers, what the merge (lookups off) answers and what the
// same join over an unindexed twin of the inner table answers, on integer
// keys and on text keys differing in case and accents, with repeated keys
// on both sides, NULL keys, outer rows without a partner, LEFT and RIGHT
// joins; on a database file also inside a transaction of the query's own
// session that changes the inner table, and after its rollback.
TEST_P(JoinLookupRunsTest, LookupsSeeAnotherSessionsChangesBetweenRuns) {
  krvtest::TSQLitePeer peer;
  static const char* const kTexts[] = {"e", "E", "\xC3\xA9", "\xC3\x89", "ee"};
  krvtest::TSelTable outer{"LO", {"K:I", "S:S"}, {}};
  for (int i = 0; i < 6; ++i) outer.Rows.push_back({Maybe(std::to_string(Pick(9))), Maybe(kTexts[Pick(5)])});
  krvtest::TSelTable inner{"LI", {"K:I", "S:S", "W:I"}, {}};
  for (int i = 0; i < 40; ++i)
    inner.Rows.push_back({Maybe(std::to_string(Pick(12))), Maybe(kTexts[Pick(5)]), std::to_string(i)});
  krvtest::TSelTable twin = inner;
  twin.Name = "LT";
  Fill(peer, outer, "CREATE TABLE LO (K INTEGER, S TEXT)");
  Fill(peer, inner, "CREATE TABLE LI (K INTEGER, S TEXT, W INTEGER)");
  Fill(peer, twin, "CREATE TABLE LT (K INTEGER, S TEXT, W INTEGER)");
  Exec(NextQuery(), "CREATE INDEX LI_K ON LI (K)");
  Exec(NextQuery(), "CREATE INDEX LI_S ON LI (S)");
  TKRVLocalSession other;
  if (GetParam() == TJoinRunsPlace::SharedFile)
    FDatabase->Point(other, "OTHER", true);
  else
    other.DatabaseName = Database;
  const bool ownSession = GetParam() == TJoinRunsPlace::OwnFile;
  if (!ownSession) other.SetConnected(true);
  TKRVQuery change;
  change.EngineSession = ownSession ? &Session : &other;
  change.SetDatabaseName(Database);
  const char* const kJoins[] = {
      "SELECT LO.K, LO.S, X.K, X.W FROM LO JOIN X ON LO.K = X.K",
      "SELECT LO.K, LO.S, X.W FROM LO LEFT JOIN X ON LO.K = X.K",
      "SELECT LO.S, X.S, X.W FROM LO JOIN X ON LO.S = X.S",
      "SELECT LO.S, X.S, X.W FROM LO LEFT JOIN X ON LO.S = X.S",
      "SELECT LO.K, X.K, X.S FROM X RIGHT JOIN LO ON X.K = LO.K AND X.W > 20",
  };
  auto withTable = [](std::string sql, const std::string& table) {
    for (size_t at = sql.find('X'); at != std::string::npos; at = sql.find('X', at + table.size()))
      sql.replace(at, 1, table);
    return sql;
  };
  // One query object per join, opened again for each run.
  std::vector<std::unique_ptr<TKRVQuery>> queries;
  for (const char* join : kJoins) {
    queries.push_back(std::make_unique<TKRVQuery>());
    queries.back()->EngineSession = &Session;
    queries.back()->SetDatabaseName(Database);
    queries.back()->SetSQL(withTable(join, "LI"));
  }
  const char* const kChanges[] = {
      "DELETE FROM # WHERE W < 8",
      "INSERT INTO # (K, S, W) VALUES (3, '\xC3\xA9', 100)",
      "INSERT INTO # (K, S, W) VALUES (3, 'E', 101)",
      "INSERT INTO # (K, S, W) VALUES (NULL, NULL, 102)",
      "UPDATE # SET K = K + 1, S = 'e' WHERE W >= 30",
      "DELETE FROM # WHERE K = 5",
  };
  auto runAll = [&](const std::string& when) {
    for (size_t j = 0; j < std::size(kJoins); ++j) {
      SCOPED_TRACE(std::string(kJoins[j]) + " " + when);
      TKRVQuery& q = *queries[j];
      TSelRows fast;
      std::string message;
      EXPECT_EQ(krvtest::RaisedCode(
                    [&] {
                      q.Open();
                      fast = Normalised(ReadAll(q));
                      q.Close();
                    },
                    &message),
                0)
          << message;
      EXPECT_EQ(Sorted(fast), Sorted(Normalised(peer.Query(withTable(kJoins[j], "LI")))));
      EXPECT_EQ(Sorted(fast), Sorted(Answer(withTable(kJoins[j], "LI"), false)));
      EXPECT_EQ(Sorted(fast), Sorted(Answer(withTable(kJoins[j], "LT"), true)));
    }
  };
  // A change to the inner table and its twin, in both engines.
  auto applyToBoth = [&](const char* text, TKRVQuery& by) {
    for (const char* table : {"LI", "LT"}) {
      std::string sql = text;
      sql.replace(sql.find('#'), 1, table);
      by.SetSQL(sql);
      by.ExecSQL();
      peer.Exec(sql);
    }
  };
  for (size_t run = 0; run <= std::size(kChanges); ++run) {
    runAll("run " + std::to_string(run));
    if (run == std::size(kChanges)) break;
    applyToBoth(kChanges[run], change);
  }
  if (GetParam() != TJoinRunsPlace::Memory) {
    // The query's own session changes the inner table in a transaction:
    // the lookups see those rows, and after the rollback the rows before.
    TKRVQuery own;
    own.EngineSession = &Session;
    own.SetDatabaseName(Database);
    Session.StartTransaction();
    peer.Exec("BEGIN");
    for (const char* c : {"DELETE FROM # WHERE K = 3", "INSERT INTO # (K, S, W) VALUES (4, 'ee', 200)",
                          "UPDATE # SET K = NULL WHERE W > 100 AND W < 200",
                          "INSERT INTO # (K, S, W) VALUES (6, 'E', 201)"})
      applyToBoth(c, own);
    runAll("inside a transaction");
    Session.Rollback();
    peer.Exec("ROLLBACK");
    own.Close();
    runAll("after its rollback");
  }
  change.Close();
  queries.clear();
  if (!ownSession) other.SetConnected(false);
}

// Claims and their lines, as the claim list joins them: a LEFT JOIN looked
// up through the lines' CLAIM_ID index, with a WHERE on the lines' side.
// The key groups reach every edge of the walk through them: a claim
// without lines, lines without a LINE 1, a NULL LINE, lines without a
// claim, a claim whose lines fill several index pages and record pages,
// the last key of the index; lines were written in random order, so a
// group's records lie on many pages. The answer with the lookup stepping
// the inner table's cursor itself, passing by the rows the WHERE refuses or
// stopping on each, must be the data set's steps' answer and SQLite's, for
// LEFT, RIGHT and INNER joins, ON conditions beyond the key, and WHEREs
// that read the inner table alone (NULLs compared, NOT, AND) or more.
TEST_P(JoinLookupRunsTest, LookupsThroughLongKeyGroupsAnswerAsTheDataSetStepsAndSQLite) {
  krvtest::TSQLitePeer peer;
  krvtest::TSelTable claims{"CL", {"ID:I", "N:I"}, {}};
  constexpr int kClaims = 40;
  constexpr int kLongClaim = 13;
  for (int id = 0; id < kClaims; ++id) claims.Rows.push_back({std::to_string(id), Maybe(std::to_string(Pick(4)))});
  krvtest::TSelTable lines{"LN", {"CLAIM_ID:I", "LINE:I", "W:I", "T:S"}, {}};
  const std::string padding(8, 'x');
  for (int id = 0; id < kClaims; ++id) {
    if (id % 7 == 3) continue;  // no lines
    const int count = id == kLongClaim ? 2500 : 1 + Pick(6);
    const int first = id % 5 == 2 ? 2 : 1;  // no LINE 1
    for (int line = first; line < first + count; ++line) {
      std::optional<std::string> number = std::to_string(line);
      if (id % 4 == 1 && line == first) number = std::nullopt;
      lines.Rows.push_back({std::to_string(id), number, std::to_string(Pick(9)), padding + std::to_string(line % 3)});
    }
  }
  // The last claim's group ends the index; lines of no claim.
  for (int i = 0; i < 3; ++i) lines.Rows.push_back({std::to_string(kClaims - 1), std::to_string(50 + i), "1", "y"});
  for (int i = 0; i < 4; ++i) lines.Rows.push_back({std::nullopt, "1", std::to_string(i), "z"});
  std::shuffle(lines.Rows.begin(), lines.Rows.end(), Random);
  Fill(peer, claims, "CREATE TABLE CL (ID INTEGER, N INTEGER)");
  Fill(peer, lines, "CREATE TABLE LN (CLAIM_ID INTEGER, LINE INTEGER, W INTEGER, T TEXT)");
  Exec(NextQuery(), "CREATE INDEX LN_CLAIM ON LN (CLAIM_ID)");
  const char* const kJoins[] = {
      "SELECT CL.ID, CL.N, LN.LINE, LN.W FROM CL LEFT JOIN LN ON CL.ID = LN.CLAIM_ID "
      "WHERE LN.LINE = 1 OR LN.LINE IS NULL",
      "SELECT CL.ID, LN.LINE, LN.W, LN.T FROM CL LEFT JOIN LN ON CL.ID = LN.CLAIM_ID AND LN.W > 3 "
      "WHERE LN.LINE = 1 OR LN.LINE IS NULL",
      "SELECT CL.ID, LN.LINE, LN.W FROM CL LEFT JOIN LN ON CL.ID = LN.CLAIM_ID AND LN.W < CL.N",
      "SELECT CL.ID, CL.N, LN.LINE FROM LN RIGHT JOIN CL ON LN.CLAIM_ID = CL.ID WHERE LN.LINE > 1000 OR LN.W = 0",
      "SELECT CL.ID, LN.LINE, LN.T FROM CL JOIN LN ON CL.ID = LN.CLAIM_ID WHERE LN.LINE <> 2",
      "SELECT DISTINCT CL.ID, LN.T FROM CL LEFT JOIN LN ON LN.CLAIM_ID = CL.ID WHERE LN.LINE <= 2 OR LN.LINE IS NULL",
      "SELECT CL.ID, LN.LINE, LN.W FROM CL LEFT JOIN LN ON CL.ID = LN.CLAIM_ID WHERE NOT (LN.LINE > 1 OR LN.LINE IS NULL)",
      "SELECT CL.ID, LN.LINE, LN.W FROM CL LEFT JOIN LN ON CL.ID = LN.CLAIM_ID WHERE LN.LINE >= 3 AND LN.W < 5",
      "SELECT CL.ID, LN.LINE FROM CL LEFT JOIN LN ON CL.ID = LN.CLAIM_ID WHERE LN.LINE = 1 OR CL.N = 2",
      "SELECT CL.ID, LN.LINE, LN.T FROM CL LEFT JOIN LN ON CL.ID = LN.CLAIM_ID WHERE LN.T = 'xxxxxxxx1' OR LN.LINE = 4",
      "SELECT CL.ID, LN.LINE FROM CL LEFT JOIN LN ON CL.ID = LN.CLAIM_ID WHERE LN.LINE > 2000",
  };
  for (const char* join : kJoins) {
    SCOPED_TRACE(join);
    const TSelRows expected = Sorted(Normalised(peer.Query(join)));
    const TSelRows fast = Sorted(Answer(join, true));
    gKRVLookupSkipsRefusedRows = false;
    const TSelRows stopped = Sorted(Answer(join, true));
    gKRVLookupStepsCursor = false;
    const TSelRows stepped = Sorted(Answer(join, true));
    gKRVLookupStepsCursor = true;
    gKRVLookupSkipsRefusedRows = true;
    EXPECT_EQ(fast, expected);
    EXPECT_EQ(stopped, expected);
    EXPECT_EQ(stepped, expected);
  }
}

}  // namespace
