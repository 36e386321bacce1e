// UPDATE of an indexed column never meets a row twice, however far the
// change moves the row in the index it was found through: ahead of the scan,
// behind it, or across it both ways. The table spans many index pages; the
// index is ascending or descending; the database is the memory database or a
// file. Every statement's row count and the table afterwards are checked
// against a model that applies the statement to each matching row once, and
// the index must read every row once, in its order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/disk/KRVDiskRecordManager.h"
#include "engine/disk/KRVDiskTable.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/sql/KRVSQLUpdate.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVTableData.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

namespace {

constexpr int64_t kRows = 1200;

// K of row ID before any statement: a scattered order with some keys twice.
int64_t FirstKey(int64_t id) { return (id * 37) % 1000; }

// The statement's row count, or -1 and its error's message.
std::pair<int32_t, std::string> UpdateOutcome(const krvtest::TSqlTarget& target, const std::string& sql) {
  try {
    return {ExecCount(target, sql), std::string()};
  } catch (const std::exception& e) {
    return {-1, e.what()};
  }
}

struct TUpdateCase {
  const char* Set;
  const char* Where;  // empty: every row
  std::function<bool(int64_t)> Matches;
  std::function<int64_t(int64_t)> NewKey;
};

// `sql` with its "{}" replaced by `table`.
std::string ForTwin(std::string sql, const char* table) { return sql.replace(sql.find("{}"), 2, table); }

const TUpdateCase kCases[] = {
    {"K = K + 1000", "K >= 300", [](int64_t k) { return k >= 300; }, [](int64_t k) { return k + 1000; }},
    {"K = K - 1000", "K < 700", [](int64_t k) { return k < 700; }, [](int64_t k) { return k - 1000; }},
    {"K = K + 1000", "", [](int64_t) { return true; }, [](int64_t k) { return k + 1000; }},
    {"K = K - 1000", "", [](int64_t) { return true; }, [](int64_t k) { return k - 1000; }},
    // A short step lands among the rows still to come.
    {"K = K + 5", "K > 100", [](int64_t k) { return k > 100; }, [](int64_t k) { return k + 5; }},
    {"K = K - 5", "K < 900", [](int64_t k) { return k < 900; }, [](int64_t k) { return k - 5; }},
    // Mirrored: the low half moves past the scan one way, the high half the
    // other way.
    {"K = 1000 - K", "K BETWEEN 200 AND 800", [](int64_t k) { return k >= 200 && k <= 800; },
     [](int64_t k) { return 1000 - k; }},
    {"K = K + 400", "K >= 100 AND K < 900", [](int64_t k) { return k >= 100 && k < 900; },
     [](int64_t k) { return k + 400; }},
};

class SQLUpdateIndexScan : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    FDb.Point(Session);
    Session.SetConnected(true);
  }
  void TearDown() override {
    Exec(Sql(), "DROP TABLE IF EXISTS T");
    Session.SetConnected(false);
  }
  krvtest::TSqlTarget Sql() { return {FDb.Name, Session}; }
  bool Descending() const { return std::get<1>(GetParam()); }
  void Fill() {
    Exec(Sql(), "DROP TABLE IF EXISTS T");
    // The padding spreads the rows over many record pages as well.
    Exec(Sql(), "CREATE TABLE T (ID INTEGER, K INTEGER, PAD VARCHAR(40))");
    Exec(Sql(), std::string("CREATE INDEX T_K ON T (K") + (Descending() ? " DESC" : "") + ")");
    for (int64_t first = 1; first <= kRows; first += 100) {
      std::string sql = "INSERT INTO T VALUES ";
      for (int64_t id = first; id < first + 100 && id <= kRows; ++id)
        sql += (id == first ? "" : ", ") + ("(" + std::to_string(id) + ", " + std::to_string(FirstKey(id)) +
                                           ", 'row " + std::to_string(id) + " of the scan')");
      Exec(Sql(), sql);
    }
  }
  // ID -> K through the index, which must give each row once, in order.
  std::map<int64_t, int64_t> ReadThroughIndex() {
    TKRVTable t;
    t.EngineSession = &Session;
    t.SetDatabaseName(FDb.Name);
    t.SetTableName("T");
    t.SetIndexName("T_K");
    t.Open();
    std::map<int64_t, int64_t> rows;
    std::vector<int64_t> keys;
    for (t.First(); !t.Eof(); t.Next()) {
      const int64_t id = t.FieldByName("ID")->GetAsLargeInt();
      const int64_t k = t.FieldByName("K")->GetAsLargeInt();
      EXPECT_TRUE(rows.emplace(id, k).second) << "row " << id << " read twice";
      keys.push_back(k);
    }
    EXPECT_EQ(t.RecordCount(), static_cast<int>(rows.size()));
    t.Close();
    if (Descending())
      EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend()));
    else
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    return rows;
  }

  krvtest::TTestDatabase FDb{std::get<0>(GetParam())};
  TKRVLocalSession Session;
};

TEST_P(SQLUpdateIndexScan, EachMatchingRowIsChangedOnce) {
  for (const TUpdateCase& c : kCases) {
    const std::string sql =
        std::string("UPDATE T SET ") + c.Set + (*c.Where ? std::string(" WHERE ") + c.Where : std::string());
    SCOPED_TRACE(sql);
    Fill();
    std::map<int64_t, int64_t> expected;
    int32_t changed = 0;
    for (int64_t id = 1; id <= kRows; ++id) {
      const int64_t k = FirstKey(id);
      const bool hit = c.Matches(k);
      expected[id] = hit ? c.NewKey(k) : k;
      changed += hit;
    }
    EXPECT_EQ(ExecCount(Sql(), sql), changed);
    EXPECT_EQ(ReadThroughIndex(), expected);
  }
}

TEST_P(SQLUpdateIndexScan, StatementsInARowEachSeeTheOneBefore) {
  Fill();
  std::map<int64_t, int64_t> model;
  for (int64_t id = 1; id <= kRows; ++id) model[id] = FirstKey(id);
  for (const TUpdateCase& c : kCases) {
    const std::string sql =
        std::string("UPDATE T SET ") + c.Set + (*c.Where ? std::string(" WHERE ") + c.Where : std::string());
    SCOPED_TRACE(sql);
    int32_t changed = 0;
    for (auto& [id, k] : model)
      if (c.Matches(k)) {
        k = c.NewKey(k);
        ++changed;
      }
    EXPECT_EQ(ExecCount(Sql(), sql), changed);
  }
  EXPECT_EQ(ReadThroughIndex(), model);
}

// The benchmark's shape: a SET of columns no index holds, rows found by the
// primary key, many rows to a record page, each row read, written and the
// next one read from the same page. X (keyed and indexed) and its twin Y
// (no index at all) must end alike after every statement, after statements
// that read back rows the one before wrote, and after a rollback.
TEST_P(SQLUpdateIndexScan, UnindexedSetsOverManyPagesMatchAnUnindexedTwin) {
  if (Descending()) GTEST_SKIP() << "no index of K here";
  for (const char* t : {"X", "Y"}) {
    Exec(Sql(), std::string("DROP TABLE IF EXISTS ") + t);
    Exec(Sql(), std::string("CREATE TABLE ") + t + " (ID INTEGER NOT NULL, V INTEGER, NOTE VARCHAR(20)" +
                    (t[0] == 'X' ? ", PRIMARY KEY (ID))" : ")"));
    for (int64_t first = 1; first <= kRows; first += 200) {
      std::string sql = std::string("INSERT INTO ") + t + " VALUES ";
      for (int64_t id = first; id < first + 200 && id <= kRows; ++id)
        sql += (id == first ? "" : ", ") + ("(" + std::to_string(id) + ", " + std::to_string(id % 7) + ", 'p')");
      Exec(Sql(), sql);
    }
  }
  Exec(Sql(), "CREATE INDEX X_NOTE ON X (NOTE)");
  auto contents = [&](const char* t) { return RowTexts(Sql(), std::string("SELECT ID, V, NOTE FROM ") + t + " ORDER BY ID"); };
  // The twin's rows are written with a page fetch for every row, X's into
  // the page kept from the row before.
  auto both = [&](const std::string& sql) {
    SCOPED_TRACE(sql);
    const int32_t keyed = ExecCount(Sql(), ForTwin(sql, "X"));
    krvtest::TSetForScope<bool> fetching(gKRVKeepChangePage, false);
    EXPECT_EQ(keyed, ExecCount(Sql(), ForTwin(sql, "Y")));
    EXPECT_EQ(contents("X"), contents("Y"));
  };
  both("UPDATE {} SET V = V + 1 WHERE ID < 700");
  both("UPDATE {} SET V = V * 2 + ID WHERE ID >= 300 AND ID < 900");
  both("UPDATE {} SET V = V - 1");
  const std::vector<std::string> committed = contents("Y");
  if (!std::get<0>(GetParam())) return;  // the memory database takes no transaction
  Exec(Sql(), "START TRANSACTION");
  both("UPDATE {} SET V = V + 100 WHERE ID < 1000");
  both("UPDATE {} SET V = V + ID WHERE ID > 500");
  Exec(Sql(), "ROLLBACK");
  EXPECT_EQ(contents("X"), committed);
  EXPECT_EQ(contents("Y"), committed);
  both("UPDATE {} SET V = 0 WHERE ID < 50");
  for (const char* t : {"X", "Y"}) Exec(Sql(), std::string("DROP TABLE ") + t);
}

// Keys the SET changes: X (primary key, a unique index on CODE) and its
// unindexed twin Y end alike after key changes that collide with nothing;
// a change onto another row's key or code is refused with the key's error
// text and leaves X whole, also when the collision comes in the middle of a
// statement's rows. A second session changes rows of both tables between
// two statements, once by SQL and once through a table component on the
// keyed one, and the next statement works on its changes.
TEST_P(SQLUpdateIndexScan, KeyChangesAndAnotherSessionsRowsMatchAnUnindexedTwin) {
  if (Descending()) GTEST_SKIP() << "no index of K here";
  for (const char* t : {"X", "Y"}) {
    Exec(Sql(), std::string("DROP TABLE IF EXISTS ") + t);
    Exec(Sql(), std::string("CREATE TABLE ") + t + " (ID INTEGER NOT NULL, V INTEGER, CODE VARCHAR(10)" +
                    (t[0] == 'X' ? ", PRIMARY KEY (ID))" : ")"));
    std::string sql = std::string("INSERT INTO ") + t + " VALUES ";
    for (int64_t id = 1; id <= 300; ++id)
      sql += (id == 1 ? "" : ", ") + ("(" + std::to_string(id) + ", " + std::to_string(id % 5) + ", 'C" +
                                       std::to_string(id) + "')");
    Exec(Sql(), sql);
  }
  Exec(Sql(), "CREATE UNIQUE INDEX X_CODE ON X (CODE)");
  auto contents = [&](const char* t) {
    return RowTexts(Sql(), std::string("SELECT ID, V, CODE FROM ") + t + " ORDER BY ID");
  };
  auto both = [&](const std::string& sql) {
    SCOPED_TRACE(sql);
    const int32_t keyed = ExecCount(Sql(), ForTwin(sql, "X"));
    krvtest::TSetForScope<bool> fetching(gKRVKeepChangePage, false);
    EXPECT_EQ(keyed, ExecCount(Sql(), ForTwin(sql, "Y")));
    EXPECT_EQ(contents("X"), contents("Y"));
  };
  both("UPDATE {} SET V = V + 1 WHERE ID < 200");
  both("UPDATE {} SET ID = ID + 1000, V = V - 1 WHERE ID >= 250");
  both("UPDATE {} SET CODE = 'D' || CODE WHERE ID BETWEEN 10 AND 20");
  both("UPDATE {} SET ID = ID + 5000, CODE = 'E' || CODE WHERE ID > 1290");

  const char* const kPrimaryRefused =
      "Korvanta Engine Error # -8 Primary Key constraint 'C_PK$ID' violated. Duplicate found. - Native error: 30319";
  const char* const kUniqueRefused =
      "Korvanta Engine Error # -8 Constraint unique 'C_Unique$CODE' violated. Duplicate found. - Native error: 30320";
  struct TRefused {
    const char* Sql;
    const char* Error;
  };
  const TRefused refused[] = {
      {"UPDATE X SET ID = 5 WHERE ID = 6", kPrimaryRefused},
      {"UPDATE X SET CODE = 'C7' WHERE ID = 8", kUniqueRefused},
      // The first rows move onto keys still held by rows to come.
      {"UPDATE X SET ID = ID + 1 WHERE ID < 100", kPrimaryRefused},
      {"UPDATE X SET CODE = 'C150' WHERE ID > 100 AND ID < 200", kUniqueRefused},
  };
  for (const TRefused& r : refused) {
    SCOPED_TRACE(r.Sql);
    EXPECT_EQ(ExecError(Sql(), r.Sql), r.Error);
    EXPECT_EQ(contents("X"), contents("Y"));
  }

  // Another session between two statements.
  TKRVLocalSession other;
  FDb.Point(other);
  other.SetConnected(true);
  const krvtest::TSqlTarget otherSql{FDb.Name, other};
  for (const char* t : {"X", "Y"})
    EXPECT_EQ(ExecCount(otherSql, std::string("UPDATE ") + t + " SET V = V + 10 WHERE ID < 50"), 49);
  both("UPDATE {} SET V = V * 2 WHERE ID < 100");
  {
    std::unique_ptr<TKRVTable> x = FDb.Table(other, "X");
    x->Open();
    for (x->First(); !x->Eof(); x->Next()) {
      const int64_t id = x->FieldByName("ID")->GetAsLargeInt();
      if (id < 20 || id >= 30) continue;
      x->Edit();
      x->FieldByName("V")->SetAsLargeInt(x->FieldByName("V")->GetAsLargeInt() + 1000);
      x->Post();
    }
    x->Close();
  }
  Exec(otherSql, "UPDATE Y SET V = V + 1000 WHERE ID >= 20 AND ID < 30");
  EXPECT_EQ(contents("X"), contents("Y"));
  both("UPDATE {} SET V = V - ID WHERE ID < 150");
  other.SetConnected(false);
  for (const char* t : {"X", "Y"}) Exec(Sql(), std::string("DROP TABLE ") + t);
}

std::string KindName(const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
  return std::string(std::get<0>(info.param) ? "File" : "Memory") + (std::get<1>(info.param) ? "Descending" : "Ascending");
}

INSTANTIATE_TEST_SUITE_P(Databases, SQLUpdateIndexScan, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         KindName);

// A session on a memory (false) or file (true) database, for the twin
// tables' statements.
class SQLUpdateTwins : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    FDb.Point(Session);
    Session.SetConnected(true);
  }
  void TearDown() override { Session.SetConnected(false); }
  krvtest::TSqlTarget Sql() { return {FDb.Name, Session}; }

  krvtest::TTestDatabase FDb{GetParam()};
  TKRVLocalSession Session;
};

// SET values over number columns and constants, worked from the row's
// buffer, against the same statements worked by the expression (the
// switch off) on a twin table: the same row counts, the same errors, the
// same rows, with NULL columns, 32- and 64-bit overflow, a division by
// zero and by -1, values of another type stored into a column, columns
// no plan reads (SMALLINT), key refusals, a rollback and a second session
// changing rows between statements.
class SQLUpdateNumbers : public SQLUpdateTwins {
 protected:
  void FillNumberTwins() {
    for (const char* t : {"X", "Y"}) {
      Exec(Sql(), std::string("DROP TABLE IF EXISTS ") + t);
      Exec(Sql(), std::string("CREATE TABLE ") + t +
                      " (ID INTEGER NOT NULL, V INTEGER, L LARGEINT, F FLOAT, S SMALLINT, N INTEGER NOT NULL,"
                      " PRIMARY KEY (ID))");
      std::string sql = std::string("INSERT INTO ") + t + " VALUES ";
      for (int64_t id = 1; id <= 400; ++id) {
        const bool nulls = id % 9 == 0;
        const std::string v = id == 7 ? "2147483647" : id == 8 ? "-2147483648" : std::to_string(id * 3 - 500);
        const std::string l = id == 7 ? "9223372036854775807" : std::to_string(id * 1000003);
        sql += (id == 1 ? "" : ", ") +
               ("(" + std::to_string(id) + ", " + (nulls ? "NULL" : v) + ", " + (nulls ? "NULL" : l) + ", " +
                (id % 11 == 0 ? "NULL" : std::to_string(id) + ".25") + ", " + std::to_string(id % 100) + ", " +
                std::to_string(id % 13) + ")");
      }
      Exec(Sql(), sql);
    }
  }
  std::vector<std::string> NumberRows(const char* t) {
    return RowTexts(Sql(), std::string("SELECT ID, V, L, F, S, N FROM ") + t + " ORDER BY ID");
  }
  // The statement on X from the row's buffer and on Y by the expression.
  void NumbersBothWays(const std::string& sql) {
    SCOPED_TRACE(sql);
    // A refused statement is not tried again here: its error is the point.
    krvtest::TSetForScope<int32_t> once(TKRVStatementLockWaits::UpdateAttempts, 1);
    const auto direct = UpdateOutcome(Sql(), ForTwin(sql, "X"));
    krvtest::TSetForScope<bool> tree(gKRVUpdateNumbersDirect, false);
    const auto general = UpdateOutcome(Sql(), ForTwin(sql, "Y"));
    EXPECT_EQ(direct, general);
    EXPECT_EQ(NumberRows("X"), NumberRows("Y"));
  }

};

TEST_P(SQLUpdateNumbers, RowBufferValuesMatchTheExpression) {
  FillNumberTwins();
  const char* const statements[] = {
      "UPDATE {} SET V = V + 1 WHERE ID < 300",  // NULLs, and 2147483647 + 1
      "UPDATE {} SET V = 1 + V",
      "UPDATE {} SET V = V + 1 + V WHERE ID > 50",
      "UPDATE {} SET V = V * 3 WHERE ID < 100",
      "UPDATE {} SET V = V * 100000 WHERE ID BETWEEN 5 AND 12",
      "UPDATE {} SET V = V / 2 WHERE ID > 200",
      "UPDATE {} SET V = V / -1 WHERE ID BETWEEN 6 AND 10",
      "UPDATE {} SET V = V / 0 WHERE ID = 3",
      "UPDATE {} SET V = V + NULL WHERE ID < 20",
      "UPDATE {} SET L = L + 1 WHERE ID < 30",
      "UPDATE {} SET L = L * 7, V = V - 3 WHERE ID > 350",
      "UPDATE {} SET F = F * 1.5 + F",
      "UPDATE {} SET F = F + V WHERE ID < 150",
      "UPDATE {} SET V = V + F WHERE ID < 40",
      "UPDATE {} SET V = L + 1 WHERE ID > 390",
      "UPDATE {} SET V = L WHERE ID < 10",
      "UPDATE {} SET S = S + 1, N = N * 2",
      "UPDATE {} SET N = V + 1 WHERE ID < 20",
      "UPDATE {} SET N = V + 1 WHERE ID BETWEEN 10 AND 17",
      "UPDATE {} SET ID = ID + 1 WHERE ID > 395",
      "UPDATE {} SET ID = ID + 1000 WHERE ID > 395",
      "UPDATE {} SET ID = ID * 2 WHERE ID < 100",
  };
  for (const char* sql : statements) NumbersBothWays(sql);
  if (!GetParam()) return;  // the memory database takes no transaction
  const std::vector<std::string> committed = NumberRows("Y");
  Exec(Sql(), "START TRANSACTION");
  NumbersBothWays("UPDATE {} SET V = V + 100 WHERE ID < 300");
  NumbersBothWays("UPDATE {} SET L = L * 2");
  Exec(Sql(), "ROLLBACK");
  EXPECT_EQ(NumberRows("X"), committed);
  EXPECT_EQ(NumberRows("Y"), committed);
  // Another session changes rows of both between two statements.
  TKRVLocalSession other;
  FDb.Point(other);
  other.SetConnected(true);
  const krvtest::TSqlTarget otherSql{FDb.Name, other};
  for (const char* t : {"X", "Y"})
    Exec(otherSql, std::string("UPDATE ") + t + " SET V = NULL, L = 5 WHERE ID BETWEEN 20 AND 40");
  NumbersBothWays("UPDATE {} SET V = V + 2, L = L + V WHERE ID < 60");
  other.SetConnected(false);
}

TEST_P(SQLUpdateNumbers, KnownValuesFromTheRowBuffer) {
  Exec(Sql(), "DROP TABLE IF EXISTS X");
  Exec(Sql(), "CREATE TABLE X (ID INTEGER NOT NULL, V INTEGER, L LARGEINT, F FLOAT, PRIMARY KEY (ID))");
  Exec(Sql(), "INSERT INTO X VALUES (1, 41, 9000000000, 0.5), (2, NULL, NULL, NULL), (3, -7, -1, 2)");
  EXPECT_EQ(ExecCount(Sql(), "UPDATE X SET V = V + 1, L = L * 2, F = F + V"), 3);
  EXPECT_EQ(RowTexts(Sql(), "SELECT ID, V, L FROM X ORDER BY ID"),
            (std::vector<std::string>{"1|42|18000000000", "2|NULL|NULL", "3|-6|-2"}));
  EXPECT_EQ(RowTexts(Sql(), "SELECT ID FROM X WHERE F = 41.5 OR F = -5"), (std::vector<std::string>{"1", "3"}));
  Exec(Sql(), "DROP TABLE X");
}

INSTANTIATE_TEST_SUITE_P(Databases, SQLUpdateNumbers, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "File" : "Memory");
                         });

// The key passes and the old record of each row taken the quick way on X
// (every index keeps its keys, told once for the statement; the old record
// where the cursor offers it) and the index-by-index way with a copied old
// record on its twin Z, which has the same keys: the same row counts and
// errors, the same rows read in ID order and through each secondary index,
// across statements that set no key column, set an indexed column, move
// the primary key, collide with a unique key, set a column indexed between
// two statements and again after that index is dropped, a rollback, and a
// second session changing rows between statements.
class SQLUpdateKeptKeys : public SQLUpdateTwins {
 protected:
  // Both tables' statement, `{}` naming the table (twice where it is).
  static std::string Named(std::string sql, const std::string& t) {
    for (size_t at; (at = sql.find("{}")) != std::string::npos;) sql.replace(at, 2, t);
    return sql;
  }
  // The rows in the order of index `index` of `t` (empty: ID order by SQL).
  std::vector<std::string> Rows(const std::string& t, const std::string& index) {
    if (index.empty()) return RowTexts(Sql(), "SELECT ID, V, NOTE, CODE FROM " + t + " ORDER BY ID");
    std::unique_ptr<TKRVTable> table = FDb.Table(Session, t);
    table->SetIndexName(t + "_" + index);
    table->Open();
    std::vector<std::string> rows;
    for (table->First(); !table->Eof(); table->Next()) {
      std::string row;
      for (const char* f : {"ID", "V", "NOTE", "CODE"}) row += table->FieldByName(f)->GetAsString() + "|";
      rows.push_back(row);
    }
    table->Close();
    return rows;
  }
  // Each index's count of the changes it has seen, in index order.
  std::vector<int32_t> IndexChangeCounts(const std::string& t) {
    std::unique_ptr<TKRVTable> table = FDb.Table(Session, t);
    table->Open();
    const TKRVIndexDefs& defs = static_cast<TKRVLocalCursor*>(table->Cursor())->TableData->IndexManager->IndexDefs();
    std::vector<int32_t> counts;
    for (int32_t i = 0; i < defs.GetCount(); ++i) counts.push_back(defs.GetIndexDef(i)->ChangeCount);
    table->Close();
    return counts;
  }
  void ExpectAlike() {
    for (const std::string& index : FIndexes) {
      SCOPED_TRACE("index " + index);
      EXPECT_EQ(Rows("X", index), Rows("Z", index));
    }
    EXPECT_EQ(IndexChangeCounts("X"), IndexChangeCounts("Z"));
  }
  void BothWays(const std::string& sql) {
    SCOPED_TRACE(sql);
    krvtest::TSetForScope<int32_t> once(TKRVStatementLockWaits::UpdateAttempts, 1);
    const auto quick = UpdateOutcome(Sql(), Named(sql, "X"));
    krvtest::TSetForScope<bool> atOnce(gKRVEveryKeyKeptAtOnce, false);
    krvtest::TSetForScope<bool> fromOffer(gKRVUpdateKeysFromOffer, false);
    EXPECT_EQ(quick, UpdateOutcome(Sql(), Named(sql, "Z")));
    ExpectAlike();
  }

  std::vector<std::string> FIndexes{"", "NOTE", "CODE"};
};

TEST_P(SQLUpdateKeptKeys, QuickKeyPassesMatchTheIndexByIndexWay) {
  for (const char* t : {"X", "Z"}) {
    Exec(Sql(), Named("DROP TABLE IF EXISTS {}", t));
    Exec(Sql(), Named("CREATE TABLE {} (ID INTEGER NOT NULL, V INTEGER, NOTE VARCHAR(20), CODE VARCHAR(10),"
                      " PRIMARY KEY (ID))", t));
    std::string sql = Named("INSERT INTO {} VALUES ", t);
    for (int64_t id = 1; id <= 600; ++id)
      sql += (id == 1 ? "" : ", ") + ("(" + std::to_string(id) + ", " + std::to_string(id % 17) + ", 'n" +
                                       std::to_string(id % 23) + "', 'C" + std::to_string(id) + "')");
    Exec(Sql(), sql);
    Exec(Sql(), Named("CREATE INDEX {}_NOTE ON {} (NOTE)", t));
    Exec(Sql(), Named("CREATE UNIQUE INDEX {}_CODE ON {} (CODE)", t));
  }
  BothWays("UPDATE {} SET V = V + 1 WHERE ID < 400");
  BothWays("UPDATE {} SET NOTE = 'm' || CODE WHERE ID BETWEEN 50 AND 120");
  BothWays("UPDATE {} SET ID = ID + 1000, V = V - 1 WHERE ID > 450");
  BothWays("UPDATE {} SET CODE = 'C7' WHERE ID = 8");
  BothWays("UPDATE {} SET CODE = 'C300' WHERE ID > 200 AND ID < 260");
  BothWays("UPDATE {} SET V = V * 2");
  // V indexed between two statements, then no more.
  for (const char* t : {"X", "Z"}) Exec(Sql(), Named("CREATE INDEX {}_V ON {} (V)", t));
  FIndexes.push_back("V");
  BothWays("UPDATE {} SET V = V + 7 WHERE ID < 300");
  BothWays("UPDATE {} SET NOTE = NULL WHERE ID < 30");
  for (const char* t : {"X", "Z"}) Exec(Sql(), Named("DROP INDEX {}.{}_V", t));
  FIndexes.pop_back();
  BothWays("UPDATE {} SET V = V - 3 WHERE ID >= 300");
  if (!GetParam()) return;  // the memory database takes no transaction
  const std::vector<std::string> committed = Rows("Z", "");
  Exec(Sql(), "START TRANSACTION");
  BothWays("UPDATE {} SET V = V + 100 WHERE ID < 500");
  BothWays("UPDATE {} SET ID = ID + 5000 WHERE ID < 20");
  Exec(Sql(), "ROLLBACK");
  EXPECT_EQ(Rows("X", ""), committed);
  ExpectAlike();
  // Another session changes rows of both between two statements.
  TKRVLocalSession other;
  FDb.Point(other);
  other.SetConnected(true);
  const krvtest::TSqlTarget otherSql{FDb.Name, other};
  for (const char* t : {"X", "Z"})
    Exec(otherSql, Named("UPDATE {} SET V = V + 50, NOTE = 'o' WHERE ID BETWEEN 100 AND 140", t));
  BothWays("UPDATE {} SET V = V + 1 WHERE ID < 200");
  other.SetConnected(false);
  ExpectAlike();
}

INSTANTIATE_TEST_SUITE_P(Databases, SQLUpdateKeptKeys, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "File" : "Memory");
                         });

}  // namespace
