// Whole data-changing statements against SQLite: two small random tables
// (NULLs, repeated values, on some rounds a unique or plain index, a primary
// key or a value limit) and a random sequence of INSERT ... VALUES with
// several rows, INSERT ... SELECT from the same and the other table (WHERE,
// DISTINCT, ORDER BY), UPDATE with SET values computed from the row, DELETE
// with and without WHERE, and, on a database file, START TRANSACTION with
// COMMIT or ROLLBACK around groups of them. Each statement runs here through
// the query component and in SQLite; after each one both must have failed or
// both succeeded with the same row count, and both tables must hold the same
// rows (as multisets, numbers in one form). A table with an index is also
// read through the index, which must give the same rows in key order.
// Statements that fail in both engines are part of the test: neither may
// leave a partial change behind. Each round has its own seed; a failure
// names it with the sequence that led there, and KRV_STATEMENT_SEED=<seed>
// runs that round alone.
//
// Dialect differences the statements stay clear of or translate:
//  - an empty string reads as NULL here: no empty strings are generated;
//  - comparisons are not strict about NULL in filters (a comparison with
//    NULL is false, not unknown, so NOT of it is true): no NOT, constants
//    are never NULL and NULL is tested with IS [NOT] NULL only;
//  - string order follows the code page's case rules here, SQLite's is
//    binary: strings meet only in equality;
//  - a string longer than its column is cut here and kept whole by SQLite:
//    strings are short and only change by UPPER and LOWER;
//  - a unique index here takes one NULL key (NULLs count as equal), SQLite
//    takes any number: a uniquely indexed column is NOT NULL in both;
//  - a primary-key column refuses NULL here; SQLite is told NOT NULL;
//  - a value limit is MAXVALUE here and a CHECK constraint in SQLite;
//  - integer arithmetic wraps at 64 bits here and turns to floating point in
//    SQLite, and a float stored into an integer column is cut here: values
//    stay small whole numbers, with no division;
//  - UPDATE meets its rows in another order in each engine, so a uniquely
//    indexed column set from the row itself could collide in one and not in
//    the other: that column is only set to constants;
//  - DELETE * FROM is this dialect's; SQLite is given DELETE FROM, and
//    START TRANSACTION is BEGIN there;
//  - inside a transaction a statement that fails keeps the rows it changed
//    before the failure here (the transaction's rollback takes them back),
//    while SQLite undoes the statement: a failure inside a transaction is
//    followed by ROLLBACK in both;
//  - the in-memory database keeps no transaction log: transactions run on
//    the database file only;
//  - a table here may still be named by its own name where it has an alias
//    (SELECT T.K FROM T X), so in a subquery over the statement's own table,
//    T.K names the subquery's row, not the outer one as in SQLite: there the
//    outer table takes the alias O and the subquery's table is X;
//  - a SET value from a subquery over the statement's own table that refers
//    to the row being changed sees the rows changed before it, in both
//    engines, so it depends on the order the rows are met, which differs:
//    such a subquery reads the other table, or its own without a reference
//    to the row (then both compute it once, from the table as it was);
//  - SQLite's UPDATE also checks its WHERE row by row as it changes them,
//    so a condition with a subquery over its own table that refers to the
//    row sees rows already changed; here (as in standard SQL) the rows are
//    all chosen first: UPDATE's subqueries over its own table do not refer
//    to the row (DELETE's may: SQLite chooses its rows first).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KRVSQLitePeer.h"
#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

namespace {

using TTextRows = std::vector<std::vector<std::string>>;

TTextRows Sorted(TTextRows rows) {
  for (auto& row : rows)
    for (auto& cell : row) cell = krvtest::NormalNumber(cell);
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::string Show(const TTextRows& rows) {
  std::string text;
  for (const auto& row : rows) {
    text += "  (";
    for (size_t i = 0; i < row.size(); ++i) text += (i ? ", " : "") + row[i];
    text += ")\n";
  }
  return text.empty() ? "  (none)\n" : text;
}

// One statement in each dialect.
struct TStep {
  std::string Ours, Peer;
};
TStep Same(const std::string& sql) { return {sql, sql}; }

struct TOutcome {
  bool Failed = false;
  std::string Message;
  int64_t Rows = 0;
};

// The shape of one round's tables. T (K, V, S) carries the keys and limits;
// U (K, W, S) is a plain source table, with a plain index on some rounds.
struct TSchema {
  enum TKey { kNone, kPlainIndex, kUnique, kPrimary } Key = kNone;
  bool Limited = false;  // T.V at most kLimit
  bool IndexedU = false;
  bool IndexedS = false;  // a plain index on T.S
};
constexpr int kLimit = 12;

class TStatementGenerator {
 public:
  explicit TStatementGenerator(uint32_t seed) : FRandom(seed) {}

  int Pick(int n) { return static_cast<int>(FRandom() % static_cast<unsigned>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }
  template <class T, size_t N>
  const T& Of(const T (&items)[N]) {
    return items[Pick(static_cast<int>(N))];
  }

  TSchema Schema() {
    TSchema s;
    s.Key = static_cast<TSchema::TKey>(Pick(4));
    s.Limited = Chance(30);
    s.IndexedU = Chance(30);
    s.IndexedS = Chance(25);
    FSchema = s;
    return s;
  }
  // Whether UPDATE and DELETE may carry subqueries (the engine has them).
  bool Subqueries = false;

  bool KeyedT() const { return FSchema.Key == TSchema::kUnique || FSchema.Key == TSchema::kPrimary; }

  std::vector<TStep> CreateTables() {
    const std::string limitOurs = FSchema.Limited ? " MAXVALUE " + std::to_string(kLimit) : "";
    const std::string limitPeer = FSchema.Limited ? " CHECK (V <= " + std::to_string(kLimit) + ")" : "";
    const std::string keyNull = KeyedT() ? " NOT NULL" : "";
    std::vector<TStep> steps;
    TStep t{"CREATE TABLE T (K INTEGER" + keyNull + ", V INTEGER" + limitOurs + ", S VARCHAR(10)",
            "CREATE TABLE T (K INTEGER" + keyNull + ", V INTEGER" + limitPeer + ", S VARCHAR(10)"};
    // A primary key over INTEGER would make K SQLite's row id: INT keeps it a key.
    if (FSchema.Key == TSchema::kPrimary) {
      t.Ours += ", PRIMARY KEY (K)";
      t.Peer = "CREATE TABLE T (K INT NOT NULL, V INTEGER" + limitPeer + ", S VARCHAR(10), PRIMARY KEY (K)";
    }
    t.Ours += ")";
    t.Peer += ")";
    steps.push_back(t);
    if (FSchema.Key == TSchema::kUnique) steps.push_back(Same("CREATE UNIQUE INDEX TK ON T (K)"));
    if (FSchema.Key == TSchema::kPlainIndex) steps.push_back(Same("CREATE INDEX TV ON T (V)"));
    steps.push_back(Same("CREATE TABLE U (K INTEGER, W INTEGER, S VARCHAR(10))"));
    if (FSchema.IndexedS) steps.push_back(Same("CREATE INDEX TS ON T (S)"));
    if (FSchema.IndexedU) steps.push_back(Same("CREATE INDEX UK ON U (K)"));
    return steps;
  }

  // The first rows of both tables; T's keys are distinct when they must be.
  std::vector<TStep> Fill() {
    std::vector<TStep> steps;
    for (const char* table : {"T", "U"}) {
      // Now and then enough rows to fill more than one index page.
      const bool keyed = std::string(table) == "T" && KeyedT();
      const int rows = Chance(15) ? 40 + Pick(80) : Pick(7);
      if (rows == 0) continue;
      std::vector<int> keys;
      for (int k = 0; k < std::max(rows, 10); ++k) keys.push_back(k);
      std::shuffle(keys.begin(), keys.end(), FRandom);
      std::string sql = std::string("INSERT INTO ") + table + " VALUES ";
      for (int r = 0; r < rows; ++r) {
        const std::string key = keyed ? std::to_string(keys[static_cast<size_t>(r)]) : Int(10);
        sql += (r ? ", (" : "(") + key + ", " + SmallInt() + ", " + Str() + ")";
      }
      steps.push_back(Same(sql));
    }
    return steps;
  }

  // One statement, or now and then a script of two.
  TStep Statement() {
    TStep first = Single();
    if (!Chance(10)) return first;
    const TStep second = Single();
    return {first.Ours + "; " + second.Ours, first.Peer + "; " + second.Peer};
  }

 private:
  TStep Single() {
    if (Subqueries && Chance(25)) return WithSubquery();
    switch (Pick(10)) {
      case 0:
      case 1:
      case 2: return InsertValues();
      case 3:
      case 4: return InsertSelect();
      case 5:
      case 6:
      case 7: return Update();
      default: return Delete();
    }
  }

  // An integer 0..n-1, NULL now and then.
  std::string Int(int n) { return Chance(12) ? "NULL" : std::to_string(Pick(n)); }
  std::string SmallInt() {
    const int top = FSchema.Limited ? kLimit + 3 : 10;
    return Int(top);
  }
  std::string Str() {
    static const char* const kStrings[] = {"'a'", "'b'", "'C'", "'dd'", "'Ab'"};
    return Chance(12) ? "NULL" : Of(kStrings);
  }

  std::string Condition(const char* table) {
    const std::string second = std::string(table) == "T" ? "V" : "W";
    const std::string ints[] = {"K", second};
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    switch (Pick(7)) {
      case 0: return Of(ints) + " " + Of(kOps) + " " + std::to_string(Pick(10));
      case 1: return Of(ints) + " " + Of(kOps) + " " + Of(ints);
      case 2: return Of(ints) + (Chance(50) ? " IS NULL" : " IS NOT NULL");
      case 3: return std::string("S = ") + (Chance(50) ? "'a'" : "'C'");
      case 4: return Of(ints) + " IN (" + std::to_string(Pick(5)) + ", " + std::to_string(3 + Pick(6)) + ")";
      case 5: return Of(ints) + " BETWEEN " + std::to_string(Pick(4)) + " AND " + std::to_string(3 + Pick(6));
      default:
        return "(" + Condition(table) + (Chance(50) ? " AND " : " OR ") + Condition(table) + ")";
    }
  }
  std::string Where(const char* table, int percent) {
    return Chance(percent) ? " WHERE " + Condition(table) : "";
  }

  TStep InsertValues() {
    const char* table = Chance(70) ? "T" : "U";
    const std::string second = std::string(table) == "T" ? "V" : "W";
    const int rows = 1 + Pick(4);
    const int shape = Pick(3);  // all columns by position, (K, V), (S, K)
    std::string sql = std::string("INSERT INTO ") + table;
    if (shape == 1) sql += " (K, " + second + ")";
    if (shape == 2) sql += " (S, K)";
    sql += " VALUES ";
    for (int r = 0; r < rows; ++r) {
      const std::string key = Int(KeyedT() ? 14 : 10);
      std::string row = shape == 0 ? key + ", " + SmallInt() + ", " + Str()
                        : shape == 1 ? key + ", " + SmallInt()
                                     : Str() + ", " + key;
      sql += (r ? ", (" : "(") + row + ")";
    }
    return Same(sql);
  }

  TStep InsertSelect() {
    const bool intoT = Chance(70);
    const char* target = intoT ? "T" : "U";
    const char* source = Chance(50) ? "T" : "U";
    const std::string second = std::string(source) == "T" ? "V" : "W";
    static const char* const kKeys[] = {"K", "K + 10", "K + 3", "20 - K"};
    const std::string key = Of(kKeys);
    const std::string value = Chance(50) ? second : "COALESCE(" + second + ", 0) + 1";
    std::string list, columns;
    switch (Pick(3)) {
      case 0: list = key + ", " + value + ", S"; break;
      case 1:
        columns = intoT ? " (V, K)" : " (W, K)";
        list = value + ", " + key;
        break;
      default:
        columns = " (S, K)";
        list = "S, " + key;
        break;
    }
    std::string sql = std::string("INSERT INTO ") + target + columns + " SELECT " + (Chance(30) ? "DISTINCT " : "") +
                      list + " FROM " + source + Where(source, 70);
    if (Chance(30)) sql += " ORDER BY 1";
    return Same(sql);
  }

  TStep Update() {
    const bool onT = Chance(70);
    const char* table = onT ? "T" : "U";
    const std::string second = onT ? "V" : "W";
    const std::string values[] = {second + " + 1",
                                  "K",
                                  "NULL",
                                  std::to_string(Pick(10)),
                                  "K + " + second,
                                  "COALESCE(" + second + ", K, 0) + 2",
                                  "CASE WHEN " + second + " > 3 THEN 0 ELSE " + second + " + 1 END"};
    std::vector<std::string> sets;
    if (Chance(70)) sets.push_back(second + " = " + Of(values));
    if (Chance(40)) sets.push_back(std::string("S = ") + (Chance(30) ? Str() : Chance(50) ? "UPPER(S)" : "LOWER(S)"));
    // T's key only ever takes constants (see the top of the file).
    if (Chance(onT && KeyedT() ? 8 : 25)) sets.push_back("K = " + (onT && KeyedT() ? std::to_string(Pick(14)) : Int(10)));
    if (sets.empty()) sets.push_back(second + " = " + second + " + 1");
    std::shuffle(sets.begin(), sets.end(), FRandom);
    std::string sql = std::string("UPDATE ") + table + " SET ";
    for (size_t i = 0; i < sets.size(); ++i) sql += (i ? ", " : "") + sets[i];
    return Same(sql + Where(table, 75));
  }

  TStep Delete() {
    const char* table = Chance(60) ? "T" : "U";
    const std::string where = Where(table, 90);
    const std::string peer = std::string("DELETE FROM ") + table + where;
    return {Chance(30) ? std::string("DELETE * FROM ") + table + where : peer, peer};
  }

  // UPDATE and DELETE with IN, EXISTS and scalar subqueries over the other
  // table or their own, with and without a reference to the outer row. A
  // scalar subquery has an aggregate, so it gives one row at most.
  TStep WithSubquery() {
    const bool onT = Chance(60);
    const std::string table = onT ? "T" : "U", other = onT ? "U" : "T";
    const std::string second = onT ? "V" : "W", otherSecond = onT ? "W" : "V";
    const std::string source = Chance(70) ? other : table;
    const std::string sourceSecond = source == table ? second : otherSecond;
    // The subquery's table is X. Over the statement's own table the outer
    // row is named by the alias O (see the top of the file).
    const std::string outer = source == table ? "O" : table;
    const std::string inner = " FROM " + source + " X";
    const bool isDelete = Chance(45);
    // SQLite's UPDATE meets a condition over its own table that refers to
    // the row as it goes (see the top of the file): none there.
    const bool mayRefer = isDelete || source != table;
    const std::string correlated = mayRefer && Chance(50) ? " WHERE X.K = " + outer + ".K" : "";
    static const char* const kAggregates[] = {"MAX", "MIN", "SUM", "COUNT"};
    const std::string scalar =
        "(SELECT " + std::string(Of(kAggregates)) + "(X." + sourceSecond + ")" + inner + correlated + ")";
    const std::string conditions[] = {
        "K IN (SELECT X.K" + inner + (Chance(50) ? " WHERE X." + sourceSecond + " > " + std::to_string(Pick(8)) : "") +
            ")",
        second + " IN (SELECT X." + sourceSecond + inner + correlated + ")",
        "EXISTS (SELECT *" + inner + " WHERE X." + sourceSecond + " = " +
            (mayRefer ? outer + "." + second : std::to_string(Pick(8))) + ")",
        "EXISTS (SELECT X.K" + inner + correlated + ")",
        second + " >= " + scalar,
        "K < " + scalar,
    };
    const std::string where = " WHERE " + Of(conditions);
    const std::string target = table + (source == table ? " AS O" : "");
    if (isDelete) return Same("DELETE FROM " + target + where);
    // A new value from a subquery over the other table, or over the
    // statement's own table without a reference to the row (see the top of
    // the file): all rows take it as it was before the statement.
    std::string set = second + " = " + second + " + 1";
    if (Chance(60)) {
      const bool own = Chance(30);
      const std::string from = " FROM " + (own ? table : other) + " X";
      const std::string rowRef = !own && Chance(60) ? " WHERE X.K = " + outer + ".K" : "";
      set = second + " = (SELECT " + std::string(Of(kAggregates)) + "(X." + (own ? second : otherSecond) + ")" +
            from + rowRef + ")";
    }
    if (onT && FSchema.Limited) set = second + " = " + second + " - 1";
    return Same("UPDATE " + target + " SET " + set + (Chance(80) ? where : ""));
  }

  std::mt19937 FRandom;
  TSchema FSchema;
};

class StatementDifferentialTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    FDb.Point(FSession);
    FSession.SetConnected(true);
  }
  void TearDown() override {
    DropTables();
    FSession.SetConnected(false);
  }

  void DropTables() {
    if (FSession.InTransaction) FSession.Rollback();
    for (const char* name : {"T", "U"}) {
      auto t = FDb.Table(FSession, name);
      if (t->Exists()) t->DeleteTable();
    }
  }

  TOutcome RunOurs(const std::string& sql) {
    TOutcome out;
    TKRVQuery query;
    query.EngineSession = &FSession;
    query.SetDatabaseName(FDb.Name);
    query.SetSQL(sql);
    try {
      query.ExecSQL();
      out.Rows = query.RowsAffected();
    } catch (const std::exception& e) {
      out.Failed = true;
      out.Message = e.what();
    }
    return out;
  }
  static TOutcome RunPeer(krvtest::TSQLitePeer& peer, const std::string& sql) {
    TOutcome out;
    const int64_t before = peer.TotalChanges();
    out.Failed = !peer.TryExec(sql, &out.Message);
    out.Rows = peer.TotalChanges() - before;
    return out;
  }

  // Every row of `name`, read through `index` when one is named.
  TTextRows OurRows(const std::string& name, const std::string& index = {}) {
    auto t = FDb.Table(FSession, name);
    if (!index.empty()) t->SetIndexName(index);
    t->Open();
    return krvtest::RowCells(*t);
  }

  // Compares both tables with the peer's; the differences, or empty.
  std::string Differences(krvtest::TSQLitePeer& peer, const TSchema& schema) {
    std::string text;
    for (const char* name : {"T", "U"}) {
      const TTextRows ours = Sorted(OurRows(name));
      const TTextRows theirs = Sorted(peer.Query(std::string("SELECT * FROM ") + name));
      if (ours != theirs)
        text += std::string("table ") + name + " here:\n" + Show(ours) + "SQLite:\n" + Show(theirs);
    }
    // Every index holds the same rows as its table, integer keys in order.
    struct TIndex {
      const char* Name;
      const char* Table;
      size_t Column;
      bool Ordered;
    };
    std::vector<TIndex> indexes;
    if (schema.Key == TSchema::kPlainIndex) indexes.push_back({"TV", "T", 1, true});
    if (schema.Key == TSchema::kUnique) indexes.push_back({"TK", "T", 0, true});
    if (schema.Key == TSchema::kPrimary) indexes.push_back({"C_PK$K", "T", 0, true});
    if (schema.IndexedS) indexes.push_back({"TS", "T", 2, false});  // text order is the code page's
    if (schema.IndexedU) indexes.push_back({"UK", "U", 0, true});
    for (const TIndex& index : indexes) {
      const TTextRows through = OurRows(index.Table, index.Name);
      const std::string name = std::string("index ") + index.Name;
      if (Sorted(through) != Sorted(OurRows(index.Table))) text += name + " holds other rows:\n" + Show(through);
      for (size_t r = 1; index.Ordered && r < through.size(); ++r) {
        const std::string& a = through[r - 1][index.Column];
        const std::string& b = through[r][index.Column];
        if (b == "NULL" ? a != "NULL" : a != "NULL" && std::stoll(a) > std::stoll(b)) {
          text += name + " out of order:\n" + Show(through);
          break;
        }
      }
    }
    return text;
  }

  // Runs `rounds` random sequences; on the first disagreement of a round the
  // whole sequence so far is reported and the round ends.
  void RunRounds(uint32_t firstSeed, int rounds, int statements) {
    const bool transactions = GetParam();
    for (int round = 0; round < rounds; ++round) {
      const uint32_t seed = firstSeed + static_cast<uint32_t>(round);
      TStatementGenerator gen(seed);
      krvtest::TSQLitePeer peer;
      DropTables();
      const TSchema schema = gen.Schema();
      std::vector<std::string> sequence;
      auto fail = [&](const std::string& why) {
        std::string text;
        for (const auto& s : sequence) text += "  " + s + ";\n";
        ADD_FAILURE() << (GetParam() ? "file" : "memory") << " round, KRV_STATEMENT_SEED=" << seed << ": " << why
                      << "\nsequence:\n" << text;
      };
      // Runs one step in both; false when the round must end.
      auto step = [&](const TStep& s, bool mayFail, bool* failed = nullptr) {
        sequence.push_back(s.Ours);
        const TOutcome ours = RunOurs(s.Ours);
        const TOutcome theirs = RunPeer(peer, s.Peer);
        if (failed) *failed = ours.Failed;
        if (ours.Failed != theirs.Failed || (ours.Failed && !mayFail)) {
          fail("here " + (ours.Failed ? "failed: " + ours.Message : std::string("succeeded")) + "; SQLite " +
               (theirs.Failed ? "failed: " + theirs.Message : std::string("succeeded")));
          return false;
        }
        if (!ours.Failed && ours.Rows != theirs.Rows) {
          fail("rows affected " + std::to_string(ours.Rows) + " here, " + std::to_string(theirs.Rows) + " in SQLite");
          return false;
        }
        // A failure inside a transaction may leave rows here until the
        // rollback that follows it (see the top of the file).
        if ((ours.Failed && FSession.InTransaction) || FCreating) return true;
        const std::string diff = Differences(peer, schema);
        if (!diff.empty()) {
          fail(diff);
          return false;
        }
        return true;
      };
      bool alive = true;
      FCreating = true;
      for (const TStep& s : gen.CreateTables()) alive = alive && step(s, false);
      FCreating = false;
      // Subqueries join the statements once the engine has them.
      // (Without them, the row-value form of UPDATE is refused by name.)
      gen.Subqueries = alive && !RunOurs("UPDATE U SET (K, W) = (SELECT X.K, X.V FROM T X) WHERE 1 = 0").Failed;
      for (const TStep& s : gen.Fill()) alive = alive && step(s, true);
      for (int i = 0; alive && i < statements;) {
        if (!transactions || !gen.Chance(20)) {
          alive = step(gen.Statement(), true);
          ++i;
          continue;
        }
        // A group inside a transaction, committed or rolled back.
        alive = step({"START TRANSACTION", "BEGIN"}, false);
        bool failed = false;
        const int group = 1 + gen.Pick(4);
        for (int g = 0; alive && !failed && g < group; ++g, ++i) alive = step(gen.Statement(), true, &failed);
        if (alive) alive = step(failed || gen.Chance(40) ? Same("ROLLBACK") : Same("COMMIT"), false);
      }
    }
  }

  krvtest::TTestDatabase FDb{GetParam()};
  TKRVLocalSession FSession;
  bool FCreating = false;  // the tables are not all there yet
};

TEST_P(StatementDifferentialTest, RandomStatementSequencesLeaveWhatSQLiteLeaves) {
  // KRV_STATEMENT_SEED=<seed> runs the one round a failure names.
  if (const char* seed = std::getenv("KRV_STATEMENT_SEED"))
    return RunRounds(static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)), 1, 24);
  RunRounds(20261213, 30, 24);
}

INSTANTIATE_TEST_SUITE_P(Databases, StatementDifferentialTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

}  // namespace
