// UPDATE and DELETE choose their rows through the table's indexes where the
// WHERE condition allows; an index must never change which rows a statement
// touches. Each condition runs on a table with indexes on the compared
// columns and on a twin without any, holding the same rows (NULLs and
// duplicates among them); both must end with the same rows and counts, also
// when a statement fails on a row in the middle of its range or on a row
// another session holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KRVRecordStoresForScope.h"
#include "KRVSQLitePeer.h"
#include "KRVShortLockWaits.h"
#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/disk/KRVDiskRecordManager.h"
#include "engine/disk/KRVDiskTable.h"
#include "engine/disk/KRVDiskTableStores.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLDataCommon.h"
#include "engine/storage/KRVBTreeKeys.h"
#include "engine/storage/KRVBTreePage.h"
#include "engine/storage/KRVBTreeRecordIndex.h"
#include "engine/storage/KRVPageNumberBTree.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

namespace {

using Rows = std::vector<std::string>;

class SQLRowChoiceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    FDatabase.Point(Session);
    Session.SetConnected(true);
    Query = std::make_unique<TKRVQuery>();
    Query->EngineSession = &Session;
    Query->SetDatabaseName(FDatabase.Name);
  }
  void TearDown() override {
    for (const char* t : {"X", "Y"}) Exec(Sql(), std::string("DROP TABLE IF EXISTS ") + t);
    Query.reset();
    Session.SetConnected(false);
  }
  // Statements run on the fixture's query.
  krvtest::TSqlTarget Sql() { return *Query; }
  // X with an index on A and one on B, Y without; the same rows in both.
  // With `memo` each table also has a MEMO column M (left NULL).
  void Fill(bool memo = false) {
    for (const char* t : {"X", "Y"}) {
      Exec(Sql(), std::string("DROP TABLE IF EXISTS ") + t);
      Exec(Sql(), std::string("CREATE TABLE ") + t + " (ID INTEGER, A INTEGER, B VARCHAR(10), C INTEGER" +
                      (memo ? ", M MEMO)" : ")"));
      Exec(Sql(), std::string("INSERT INTO ") + t +
                      " VALUES (1, 3, 'bb', 0), (2, NULL, 'a', 0), (3, 1, NULL, 0), (4, 5, 'b', 0), (5, 3, 'cc', 0),"
                      " (6, 8, 'Bb', 0), (7, NULL, NULL, 0), (8, 2, 'bb', 0), (9, 6, 'c', 0), (10, 4, 'ab', 0)");
    }
    Exec(Sql(), "CREATE INDEX X_A ON X (A)");
    Exec(Sql(), "CREATE INDEX X_B ON X (B)");
  }
  // "ID|A|B|C" per row, in ID order.
  Rows Contents(const std::string& table) {
    return RowTexts(Sql(), "SELECT ID, A, B, C FROM " + table + " ORDER BY ID");
  }
  // The ids of the rows of `table` that meet `condition`, in ID order.
  Rows IdsWhere(const std::string& table, const std::string& condition) {
    return RowTexts(Sql(), "SELECT ID FROM " + table + " WHERE " + condition + " ORDER BY ID");
  }
  // `other` made a second session of this process on the database.
  void ConnectOther(TKRVLocalSession& other) {
    FDatabase.Point(other);
    other.SetConnected(true);
  }

  krvtest::TTestDatabase FDatabase{GetParam()};
  TKRVLocalSession Session;
  std::unique_ptr<TKRVQuery> Query;
};

const char* const kConditions[] = {
    "A < 3",        "A <= 3",           "A > 3",          "A >= 3 AND A < 6", "A = 3",
    "A <> 3",       "A IS NULL",        "A IS NOT NULL",  "A BETWEEN 2 AND 5", "A IN (1, 5, 7)",
    "B LIKE 'b%'",  "B < 'c'",          "B = 'bb'",       "B >= 'b'",          "A = 3 OR B = 'c'",
    "A < 4 AND B > 'a'", "A = 99",      "ID > 0",
};

TEST_P(SQLRowChoiceTest, AnIndexDoesNotChangeTheRowsDeleted) {
  for (const char* condition : kConditions) {
    SCOPED_TRACE(condition);
    Fill();
    const int32_t indexed = ExecCount(Sql(), std::string("DELETE FROM X WHERE ") + condition);
    const int32_t plain = ExecCount(Sql(), std::string("DELETE FROM Y WHERE ") + condition);
    EXPECT_EQ(indexed, plain);
    EXPECT_EQ(Contents("X"), Contents("Y"));
  }
}

// The indexes lose exactly the deleted rows' keys: every condition, served
// by X's indexes, finds in X the rows it finds in the unindexed Y, also on
// tables with a BLOB column (whose records are read differently).
TEST_P(SQLRowChoiceTest, AfterADeleteEveryIndexFindsExactlyTheRowsLeft) {
  auto ids = [&](const char* table, const char* condition) {
    Query->SetSQL(std::string("SELECT ID FROM ") + table + " WHERE " + condition + " ORDER BY ID");
    Query->Open();
    std::vector<int64_t> out;
    for (; !Query->Eof(); Query->Next()) out.push_back(Query->Field(0)->GetAsLargeInt());
    Query->Close();
    return out;
  };
  for (bool memo : {false, true})
    for (const char* condition : kConditions) {
      SCOPED_TRACE(std::string(condition) + (memo ? " (with a MEMO column)" : ""));
      Fill(memo);
      if (memo) Exec(Sql(), "UPDATE X SET M = 'note ' || B WHERE B IS NOT NULL");
      if (memo) Exec(Sql(), "UPDATE Y SET M = 'note ' || B WHERE B IS NOT NULL");
      EXPECT_EQ(ExecCount(Sql(), std::string("DELETE FROM X WHERE ") + condition),
                ExecCount(Sql(), std::string("DELETE FROM Y WHERE ") + condition));
      for (const char* probe : kConditions) EXPECT_EQ(ids("X", probe), ids("Y", probe)) << probe;
    }
}

TEST_P(SQLRowChoiceTest, AnIndexDoesNotChangeTheRowsUpdated) {
  for (const char* condition : kConditions) {
    SCOPED_TRACE(condition);
    Fill();
    // The SET changes the indexed column the rows were found by.
    for (const char* t : {"X", "Y"}) {
      const int32_t n = ExecCount(Sql(), std::string("UPDATE ") + t + " SET A = A + 10, C = ID WHERE " + condition);
      const Rows rows = Contents(t);
      EXPECT_EQ(n, std::count_if(rows.begin(), rows.end(),
                                 [](const std::string& r) { return r.substr(r.rfind('|') + 1) != "0"; }));
    }
    EXPECT_EQ(Contents("X"), Contents("Y"));
  }
  // A row the statement moves ahead in the index is not taken twice.
  Fill();
  EXPECT_EQ(ExecCount(Sql(), "UPDATE X SET A = A + 1 WHERE A >= 3"), 6);
  EXPECT_EQ(ExecCount(Sql(), "UPDATE Y SET A = A + 1 WHERE A >= 3"), 6);
  EXPECT_EQ(Contents("X"), Contents("Y"));
}

// An UPDATE moves the keys of the indexes its SET columns are in, however
// the columns are spelled, and of no other: after each statement every
// condition finds in the indexed X the rows it finds in the unindexed Y. A
// unique key the statement sets is still checked; one it leaves alone does
// not refuse rows that keep their own key.
TEST_P(SQLRowChoiceTest, AnUpdateMovesTheKeysOfTheIndexesItsSetColumnsAreIn) {
  Fill();
  Exec(Sql(), "CREATE INDEX X_CA ON X (C, A)");
  Exec(Sql(), "CREATE UNIQUE INDEX X_ID ON X (ID)");
  auto both = [](std::string sql, const char* table) {
    for (size_t at; (at = sql.find("{}")) != std::string::npos;) sql.replace(at, 2, table);
    return sql;
  };
  const char* const statements[] = {
      "UPDATE {} SET a = a + 10 WHERE ID < 5",     "UPDATE {} SET {}.b = 'q' || ID WHERE ID > 6",
      "UPDATE {} SET c = ID WHERE A IS NOT NULL",  "UPDATE {} SET Id = ID + 100, C = 3 WHERE ID = 2",
      "UPDATE {} SET C = C + 1 WHERE ID >= 5",     "UPDATE {} SET (a, c) = (SELECT 7, 8 FROM {} WHERE ID = 1) WHERE B < 'c'",
  };
  std::vector<std::string> probes(std::begin(kConditions), std::end(kConditions));
  for (const char* more : {"C = 3", "C < 5", "C >= 8", "ID > 100", "C = 8 AND A = 7"}) probes.emplace_back(more);
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(ExecCount(Sql(), both(statement, "X")), ExecCount(Sql(), both(statement, "Y")));
    EXPECT_EQ(Contents("X"), Contents("Y"));
    for (const std::string& probe : probes)
      EXPECT_EQ(RowTexts(Sql(), "SELECT ID FROM X WHERE " + probe + " ORDER BY ID"),
                RowTexts(Sql(), "SELECT ID FROM Y WHERE " + probe + " ORDER BY ID"))
          << probe;
  }
  const Rows before = Contents("X");
  EXPECT_NE(ExecError(Sql(), "UPDATE X SET id = 1, C = 0 WHERE ID = 3"), "");
  EXPECT_EQ(Contents("X"), before);
}

// Over a table of many index pages with a text index and a two-column
// index, a run of DELETEs and UPDATEs (stretches of the key order, rows
// scattered over it, keys moved) leaves every index finding, for each
// probe, the rows SQLite finds in the same table.
TEST_P(SQLRowChoiceTest, AfterDeletesAndUpdatesTextAndMultiColumnIndexesFindWhatSQLiteFinds) {
  krvtest::TSQLitePeer peer;
  const std::string create = "CREATE TABLE X (ID INTEGER, N VARCHAR(10), G INTEGER)";
  Exec(Sql(), "DROP TABLE IF EXISTS X");
  Exec(Sql(), create);
  peer.Exec(create);
  // Names of one to four letters, many shared, some a prefix of others;
  // the row order is not the order of either index.
  auto name = [](int id) {
    std::string text;
    for (int v = (id * 7919) % 4000, n = 1 + id % 4; n > 0; --n, v /= 9) text += static_cast<char>('a' + v % 9);
    return text;
  };
  constexpr int kRows = 3000;
  for (int first = 1; first <= kRows; first += 500) {
    std::string sql = "INSERT INTO X VALUES ";
    for (int id = first; id < first + 500; ++id)
      sql += (id > first ? ", (" : "(") + std::to_string(id) + ", '" + name(id) + "', " +
             (id % 11 == 0 ? std::string("NULL") : std::to_string((id * 31) % 7)) + ")";
    Exec(Sql(), sql);
    peer.Exec(sql);
  }
  for (const char* index : {"CREATE INDEX X_N ON X (N)", "CREATE INDEX X_GN ON X (G, N)"}) {
    Exec(Sql(), index);
    peer.Exec(index);
  }
  const char* const statements[] = {
      "DELETE FROM X WHERE N >= 'c' AND N < 'e'",
      "DELETE FROM X WHERE G = 3 AND N > 'f'",
      "UPDATE X SET N = N || 'z' WHERE N LIKE 'b%'",
      "DELETE FROM X WHERE ID > 1000 AND ID < 1800",
      "UPDATE X SET G = G + 1, N = 'h' WHERE G = 5 AND N < 'i'",
      "DELETE FROM X WHERE G IS NULL OR N = 'h'",
      "DELETE FROM X WHERE N < 'zz'",
  };
  const char* const probes[] = {
      "N = 'a'",       "N = 'bz'",       "N LIKE 'ab%'",       "N >= 'e' AND N < 'g'", "N > 'h'",
      "N IS NULL",     "G = 2",          "G = 4 AND N = 'fa'", "G = 6 AND N >= 'g'",   "G >= 1 AND G < 3",
      "G IS NULL",     "N < 'c'",
  };
  auto ours = [&](const std::string& where) { return RowTexts(Sql(), "SELECT ID FROM X WHERE " + where + " ORDER BY ID"); };
  auto theirs = [&](const std::string& where) {
    Rows out;
    for (const auto& row : peer.Query("SELECT ID FROM X WHERE " + where + " ORDER BY ID")) out.push_back(row.at(0));
    return out;
  };
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    const int32_t changed = ExecCount(Sql(), statement);
    peer.Exec(statement);
    EXPECT_EQ(changed, peer.Changes());
    for (const char* probe : probes) EXPECT_EQ(ours(probe), theirs(probe)) << probe;
    EXPECT_EQ(ours("ID > 0"), theirs("ID > 0"));
  }
  EXPECT_TRUE(ours("ID > 0").empty());
}

// Text keys longer than an index keeps (a key holds a text's first 20
// characters; where two keys agree that far the rows decide): DELETEs of a
// stretch of the key order, of rows scattered over it, of part of a run of
// one key spread over many pages, and of every row, each first run in a
// transaction that is rolled back (on a file), leave every index finding
// what SQLite finds in the same table.
TEST_P(SQLRowChoiceTest, DeletesOverKeysLongerThanAnIndexHoldsLeaveEveryIndexFindingWhatSQLiteFinds) {
  krvtest::TSQLitePeer peer;
  const std::string create = "CREATE TABLE X (ID INTEGER NOT NULL, N VARCHAR(30), G INTEGER, PRIMARY KEY (ID))";
  Exec(Sql(), "DROP TABLE IF EXISTS X");
  Exec(Sql(), create);
  peer.Exec(create);
  // 18 letters shared by every name, then one to five more: names of 19 to
  // 23 characters, on both sides of the 20 a key holds. Every fourth row
  // has one long name; now and then a name is NULL.
  const std::string stem(18, 'k');
  const std::string shared = stem + "zzzzz";
  auto name = [&](int id) {
    if (id % 13 == 0) return std::string("NULL");
    if (id % 4 == 0) return "'" + shared + "'";
    std::string text = stem;
    for (int v = (id * 7919) % 4000, n = 1 + id % 5; n > 0; --n, v /= 9) text += static_cast<char>('a' + v % 9);
    return "'" + text + "'";
  };
  constexpr int kRows = 3000;
  for (int first = 1; first <= kRows; first += 500) {
    std::string sql = "INSERT INTO X VALUES ";
    for (int id = first; id < first + 500; ++id)
      sql += (id > first ? ", (" : "(") + std::to_string(id) + ", " + name(id) + ", " + std::to_string(id % 7) + ")";
    Exec(Sql(), sql);
    peer.Exec(sql);
  }
  for (const char* index : {"CREATE INDEX X_N ON X (N)", "CREATE INDEX X_GN ON X (G, N)"}) {
    Exec(Sql(), index);
    peer.Exec(index);
  }
  const std::string statements[] = {
      "DELETE FROM X WHERE N >= '" + stem + "c' AND N < '" + stem + "fb'",
      "DELETE FROM X WHERE ID > 700 AND ID < 1500",
      "DELETE FROM X WHERE N = '" + shared + "' AND G < 4",
      "DELETE FROM X WHERE G = 5 OR N IS NULL",
      "DELETE FROM X WHERE ID > 0",
  };
  const std::string probes[] = {
      "N = '" + shared + "'",
      "N = '" + stem + "ab'",
      "N >= '" + stem + "b' AND N < '" + stem + "hha'",
      "N > '" + stem + "h'",
      "N IS NOT NULL AND N < '" + stem + "bb'",
      "N LIKE '" + stem + "da%'",
      "N IS NULL",
      "G = 2",
      "G = 1 AND N = '" + shared + "'",
      "G >= 4 AND N > '" + stem + "e'",
      "ID < 200",
      "ID > 0",
  };
  auto ours = [&](const std::string& where) { return RowTexts(Sql(), "SELECT ID FROM X WHERE " + where + " ORDER BY ID"); };
  auto theirs = [&](const std::string& where) {
    Rows out;
    for (const auto& row : peer.Query("SELECT ID FROM X WHERE " + where + " ORDER BY ID")) out.push_back(row.at(0));
    return out;
  };
  auto sameAsPeer = [&] {
    for (const std::string& probe : probes) EXPECT_EQ(ours(probe), theirs(probe)) << probe;
  };
  for (const std::string& statement : statements) {
    SCOPED_TRACE(statement);
    // A memory database keeps no transaction log.
    if (GetParam()) {
      ASSERT_EQ(ExecError(Sql(), "START TRANSACTION"), "");
      EXPECT_GT(ExecCount(Sql(), statement), 0);
      ASSERT_EQ(ExecError(Sql(), "ROLLBACK"), "");
      sameAsPeer();
    }
    const int32_t changed = ExecCount(Sql(), statement);
    peer.Exec(statement);
    EXPECT_EQ(changed, peer.Changes());
    sameAsPeer();
  }
  EXPECT_TRUE(ours("ID > 0").empty());
}

// Runs UPDATE once, without the pauses between tries, for a test's length.
class TOneAttempt {
 public:
  TOneAttempt() : FSleep(KRVRegisterLocalCursorSleep([](int32_t) {})) {
    TKRVStatementLockWaits::UpdateAttempts = 1;
  }
  ~TOneAttempt() {
    KRVRegisterLocalCursorSleep(FSleep);
    TKRVStatementLockWaits::UpdateAttempts = FAttempts;
  }

 private:
  TKRVSleepFunction FSleep;
  int32_t FAttempts = TKRVStatementLockWaits::UpdateAttempts;
};

// Each statement changes some rows of its range and fails on a later one
// (in the table's order), not on its first.
const char* const kFailingInTheMiddle[] = {
    "UPDATE {} SET C = 10 / (A - 5) WHERE A >= 3",
    "UPDATE {} SET A = A + 10, C = CASE WHEN ID = 6 THEN 1 / (ID - 6) ELSE ID END WHERE A > 2",
    "UPDATE {} SET B = 'z', C = CAST(B AS INTEGER) WHERE B IS NULL OR ID = 8",
    "UPDATE {} SET C = ID, A = CASE WHEN ID = 6 THEN 5000000000 ELSE A END WHERE A IS NOT NULL",
};

std::string ForTable(std::string sql, const char* table) { return sql.replace(sql.find("{}"), 2, table); }

TEST_P(SQLRowChoiceTest, AStatementFailingInTheMiddleOfItsRangeChangesNothing) {
  TOneAttempt once;
  Fill();
  const Rows before = Contents("Y");
  ASSERT_EQ(Contents("X"), before);
  for (const char* sql : kFailingInTheMiddle) {
    SCOPED_TRACE(sql);
    const std::string indexed = ExecError(Sql(), ForTable(sql, "X"));
    EXPECT_NE(indexed, "");
    EXPECT_EQ(indexed, ExecError(Sql(), ForTable(sql, "Y")));
    EXPECT_EQ(Contents("X"), before);
    EXPECT_EQ(Contents("Y"), before);
  }
  // Both tables still take the statement once it can succeed.
  EXPECT_EQ(ExecCount(Sql(), "UPDATE X SET C = 10 / (A - 50) WHERE A >= 3"), 6);
  EXPECT_EQ(ExecCount(Sql(), "UPDATE Y SET C = 10 / (A - 50) WHERE A >= 3"), 6);
  EXPECT_EQ(Contents("X"), Contents("Y"));
}

// Deletes in steps over a table of many pages (rows as wide as a page): on
// a file one rolled back first, then ones that empty pages in page order
// (the table's list of its pages loses entries and shrinks), another
// session adding rows between two of them, and inserts afterwards that fill
// the space freed.
// The indexed table and its unindexed twin end with the same rows, every
// index of the first finds them, and the counts of rows agree.
TEST_P(SQLRowChoiceTest, DeletesInStepsOverManyPagesLeaveTheTwinsAlike) {
  TKRVLocalSession other;
  ConnectOther(other);
  const krvtest::TSqlTarget onOther{FDatabase.Name, other};
  auto rowsOf = [](int32_t from, int32_t to) {
    std::string values;
    for (int32_t id = from; id < to; ++id) {
      if (!values.empty()) values += ", ";
      values += "(" + std::to_string(id) + ", " + std::to_string(id * 7 % 50) + ", 'b" + std::to_string(id % 37) +
                "', " + std::to_string(id % 5) + ", 'w')";
    }
    return values;
  };
  for (const char* t : {"X", "Y"}) {
    Exec(Sql(), std::string("DROP TABLE IF EXISTS ") + t);
    Exec(Sql(), std::string("CREATE TABLE ") + t +
                    " (ID INTEGER, A INTEGER, B VARCHAR(10), C INTEGER, W VARCHAR(2500))");
    for (int32_t from = 0; from < 1600; from += 100)
      Exec(Sql(), std::string("INSERT INTO ") + t + " VALUES " + rowsOf(from, from + 100));
  }
  Exec(Sql(), "CREATE INDEX X_A ON X (A)");
  Exec(Sql(), "CREATE INDEX X_B ON X (B)");
  auto expectAlike = [&](const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(Contents("X"), Contents("Y"));
    EXPECT_EQ(RowTexts(Sql(), "SELECT COUNT(*) FROM X"), RowTexts(Sql(), "SELECT COUNT(*) FROM Y"));
    for (const char* probe : {"A < 10", "A >= 25", "A = 14", "B LIKE 'b1%'", "B >= 'b3'", "B = 'b0'"})
      EXPECT_EQ(IdsWhere("X", probe), IdsWhere("Y", probe)) << probe;
    // Record numbers count the rows of each page as the table's list of
    // its pages holds them: the last row's is the number of rows.
    for (const char* t : {"X", "Y"}) {
      TKRVTable table;
      table.EngineSession = &Session;
      table.SetDatabaseName(FDatabase.Name);
      table.SetTableName(t);
      table.Open();
      table.Last();
      EXPECT_EQ(table.RecNo(), table.RecordCount()) << t;
      EXPECT_EQ(RowTexts(Sql(), std::string("SELECT COUNT(*) FROM ") + t), Rows{std::to_string(table.RecordCount())});
      table.Close();
    }
  };
  if (GetParam()) {
    Exec(Sql(), "START TRANSACTION");
    for (const char* t : {"X", "Y"})
      EXPECT_EQ(ExecCount(Sql(), std::string("DELETE FROM ") + t + " WHERE ID < 1300"), 1300);
    Exec(Sql(), "ROLLBACK");
    expectAlike("rolled back");
  }
  const char* const steps[] = {"DELETE FROM {} WHERE ID < 700", "DELETE FROM {} WHERE A >= 30",
                               "DELETE FROM {} WHERE B LIKE 'b2%' OR ID >= 1500"};
  int32_t added = 5000;
  for (const char* step : steps) {
    EXPECT_EQ(ExecCount(Sql(), ForTable(step, "X")), ExecCount(Sql(), ForTable(step, "Y")));
    expectAlike(step);
    for (const char* t : {"X", "Y"})
      Exec(onOther, std::string("INSERT INTO ") + t + " VALUES " + rowsOf(added, added + 30));
    added += 30;
    expectAlike(std::string(step) + ", then the other session's rows");
  }
  for (const char* t : {"X", "Y"}) Exec(Sql(), std::string("INSERT INTO ") + t + " VALUES " + rowsOf(2000, 2400));
  expectAlike("refilled");
  other.SetConnected(false);
}

// The rows a statement picks on a table in physical order are listed by its
// search: they are the rows SQLite picks, each once, in row order, the ids
// the record bitmap gives. On an empty table; on the first and the last
// page of many, with deleted rows between; through an index and without.
TEST_P(SQLRowChoiceTest, ChosenRowsAreSQLitesInTheBitmapsRowOrder) {
  krvtest::TSQLitePeer peer;
  const char* const create = "CREATE TABLE X (ID INTEGER, A INTEGER, C INTEGER, G INTEGER, W VARCHAR(2500))";
  Exec(Sql(), "DROP TABLE IF EXISTS X");
  Exec(Sql(), create);
  Exec(Sql(), "CREATE INDEX X_A ON X (A)");
  peer.Exec(create);
  const char* const conditions[] = {"ID < 4",         "ID >= 1196",  "A = 14",       "A = 99",
                                    "ID > 0",         "C = 2",       "A < 3 AND C = 1", "A = 7 OR ID = 1199",
                                    "A >= 40 AND A < 43"};
  // The ids chosen under the filter, with each row's ID.
  struct TChosen {
    std::vector<TKRVRecordID> Ids;
    std::vector<std::string> Rows;
  };
  auto choose = [&](const char* condition, bool byList) {
    const krvtest::TSetForScope<bool> flag(gKRVChooseRowsByList, byList);
    TKRVTable table;
    table.EngineSession = &Session;
    table.SetDatabaseName(FDatabase.Name);
    table.SetTableName("X");
    table.Open();
    table.SetFilter(condition);
    table.SetFiltered(true);
    TChosen chosen;
    chosen.Ids = KRVChooseRows(table, nullptr);
    table.SetFiltered(false);
    for (const TKRVRecordID& id : chosen.Ids) {
      KRVGotoChosenRow(table, id);
      chosen.Rows.push_back(table.FieldByName("ID")->GetAsString());
    }
    table.Close();
    return chosen;
  };
  for (const char* condition : conditions) EXPECT_TRUE(choose(condition, true).Ids.empty()) << condition;
  auto rowsOf = [](int32_t from, int32_t to) {
    std::string values;
    for (int32_t id = from; id < to; ++id)
      values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(id) + ", " +
                std::to_string(id * 7 % 50) + ", " + std::to_string(id % 5) + ", " + std::to_string(id % 3) + ", 'w')";
    return values;
  };
  for (int32_t from = 0; from < 1200; from += 100) {
    Exec(Sql(), "INSERT INTO X VALUES " + rowsOf(from, from + 100));
    peer.Exec("INSERT INTO X VALUES " + rowsOf(from, from + 100));
  }
  // Gaps: every third row goes, and a stretch in the middle.
  for (const char* gone : {"G = 1", "ID >= 500 AND ID < 700"}) {
    ExecCount(Sql(), std::string("DELETE FROM X WHERE ") + gone);
    peer.Exec(std::string("DELETE FROM X WHERE ") + gone);
  }
  for (const char* condition : conditions) {
    SCOPED_TRACE(condition);
    const TChosen listed = choose(condition, true);
    const TChosen fromBitmap = choose(condition, false);
    ASSERT_EQ(listed.Ids.size(), fromBitmap.Ids.size());
    for (size_t i = 0; i < listed.Ids.size(); ++i) {
      EXPECT_TRUE(listed.Ids[i] == fromBitmap.Ids[i]) << i;
      if (i == 0) continue;
      const TKRVRecordID& a = listed.Ids[i - 1];
      const TKRVRecordID& b = listed.Ids[i];
      EXPECT_TRUE(a.PageNo < b.PageNo || (a.PageNo == b.PageNo && a.SlotNo < b.SlotNo)) << i;
    }
    std::vector<std::string> ours = listed.Rows;
    std::sort(ours.begin(), ours.end(), [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    std::vector<std::string> theirs;
    for (const auto& row : peer.Query(std::string("SELECT ID FROM X WHERE ") + condition + " ORDER BY ID"))
      theirs.push_back(row[0]);
    EXPECT_EQ(ours, theirs);
    // The statements themselves pick those rows.
    const std::string update = std::string("UPDATE X SET C = C + 10 WHERE ") + condition;
    EXPECT_EQ(ExecCount(Sql(), update), static_cast<int32_t>(theirs.size()));
    peer.Exec(update);
  }
  const std::string contents = "SELECT ID, A, C FROM X ORDER BY ID";
  auto peerContents = [&] {
    std::vector<std::string> rows;
    for (const auto& row : peer.Query(contents)) rows.push_back(row[0] + "|" + row[1] + "|" + row[2]);
    return rows;
  };
  EXPECT_EQ(RowTexts(Sql(), contents), peerContents());
  for (const char* condition : {"ID < 4", "ID >= 1196", "A = 14", "C = 2", "ID > 0"}) {
    const std::string remove = std::string("DELETE FROM X WHERE ") + condition;
    EXPECT_EQ(ExecCount(Sql(), remove), static_cast<int32_t>(peer.Query(std::string("SELECT ID FROM X WHERE ") +
                                                                         condition).size()))
        << condition;
    peer.Exec(remove);
    EXPECT_EQ(RowTexts(Sql(), contents), peerContents()) << condition;
  }
  Exec(Sql(), "DROP TABLE X");
}

// Words left after an UPDATE's or DELETE's condition are refused, as after a
// query's (20260), before any row changes: never dropped, which would
// change the rows by the condition's beginning alone ("ID % 3 = 1" read as
// "ID", every row with a non-zero ID).
TEST_P(SQLRowChoiceTest, WordsLeftAfterTheConditionStopTheStatementBeforeAnyRowChanges) {
  const char* const statements[] = {
      "DELETE FROM Y WHERE ID % 3 = 1",          "DELETE FROM X WHERE ID = 1 garbage here",
      "DELETE FROM X WHERE A = 3 3",             "UPDATE Y SET C = 7 WHERE ID % 3 = 1",
      "UPDATE X SET C = 7 WHERE A = 3 B = 'bb'", "UPDATE X SET C = C + 1 WHERE A IN (1, 5) 6"};
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    Fill();
    const Rows x = Contents("X");
    const Rows y = Contents("Y");
    EXPECT_EQ(krvtest::RaisedCode([&] { Exec(Sql(), statement); }), 20260);
    EXPECT_EQ(Contents("X"), x);
    EXPECT_EQ(Contents("Y"), y);
  }
  Fill();
  EXPECT_EQ(ExecCount(Sql(), "DELETE FROM Y WHERE ID = 1"), 1);
  EXPECT_EQ(ExecCount(Sql(), "UPDATE X SET C = 7 WHERE A = 3"), 2);
}

// Deletes over indexes three levels deep (long NAME keys, few to a page):
// each row's keys leave through copies of the trees' inner pages kept from
// the rows before, loading only the leaves. Steps whose deletes empty and
// merge leaves and shrink the trees, another session's inserts splitting
// them between two deletes, a rolled-back delete (file), deletes and
// inserts in turn (in one transaction on a file). At every step the
// indexed table and its unindexed twin hold the same rows, and every index
// of the first finds them; the same with the copies, the searches' built-in
// steps, the deletes' keys taken from the offered record, the record page
// kept from one delete to the next, the unnoted reads before the deletes
// the single user's deletes under one take of the table's lock and the
// page list's kept leaf changed in place switched off.
TEST_P(SQLRowChoiceTest, DeletesThroughKeptIndexNodesLeaveTheTwinsAlike) {
  TKRVLocalSession other;
  ConnectOther(other);
  const krvtest::TSqlTarget onOther{FDatabase.Name, other};
  auto rowsOf = [](int32_t from, int32_t to) {
    std::string values;
    for (int32_t i = from; i < to; ++i) {
      // The ids in a scattered order, so each index loses keys all over.
      const int32_t id = i < 3000 ? i * 1237 % 3000 : i;
      if (!values.empty()) values += ", ";
      values += "(" + std::to_string(id) + ", '" + std::string(70, 'n') + std::to_string(id * 7919 % 3001) +
                "', " + std::to_string(id % 40) + ")";
    }
    return values;
  };
  const std::string names = std::string(70, 'n');
  // Every row of X read in the order of one of its indexes (by name, or by
  // its field for the primary key): that index's keys must not fall, and it
  // must hold exactly the twin's rows.
  auto walkIndex = [&](const char* index, const char* field, size_t column, bool text) {
    SCOPED_TRACE(index ? index : field);
    TKRVTable table;
    table.EngineSession = &Session;
    table.SetDatabaseName(FDatabase.Name);
    table.SetTableName("X");
    if (index)
      table.SetIndexName(index);
    else
      table.SetIndexFieldNames(field);
    table.Open();
    std::vector<std::vector<std::string>> walked = krvtest::RowCells(table);
    table.Close();
    for (size_t i = 1; i < walked.size(); ++i) {
      const std::string& a = walked[i - 1][column];
      const std::string& b = walked[i][column];
      ASSERT_TRUE(text ? a <= b : std::stoll(a) <= std::stoll(b)) << i;
    }
    std::sort(walked.begin(), walked.end());
    std::vector<std::vector<std::string>> twin = krvtest::RowCells(Sql(), "SELECT ID, NAME, K FROM Y");
    std::sort(twin.begin(), twin.end());
    EXPECT_EQ(walked, twin);
  };
  auto expectAlike = [&](const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(RowTexts(Sql(), "SELECT ID, NAME, K FROM X ORDER BY ID"),
              RowTexts(Sql(), "SELECT ID, NAME, K FROM Y ORDER BY ID"));
    walkIndex(nullptr, "ID", 0, false);
    walkIndex("X_NAME", nullptr, 1, true);
    walkIndex("X_K", nullptr, 2, false);
    EXPECT_EQ(RowTexts(Sql(), "SELECT COUNT(*) FROM X"), RowTexts(Sql(), "SELECT COUNT(*) FROM Y"));
    for (const std::string& probe : {std::string("ID >= 0"), std::string("ID BETWEEN 900 AND 1900"),
                                     "NAME >= '" + names + "'", "NAME < '" + names + "2'",
                                     "NAME = '" + names + "1404'", std::string("K >= 0"), std::string("K = 7")})
      EXPECT_EQ(IdsWhere("X", probe), IdsWhere("Y", probe)) << probe;
  };
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    const krvtest::TSetForScope<bool> keepNodes(gKRVKeepRemoveNodes, keep);
    const krvtest::TSetForScope<bool> searchSteps(gKRVDirectKeySearch, keep);
    const krvtest::TSetForScope<bool> keysFromOffer(gKRVDeleteKeysFromOffer, keep);
    const krvtest::TSetForScope<bool> changePage(gKRVKeepChangePage, keep);
    const krvtest::TSetForScope<bool> unnoted(gKRVReadBeforeDeleteUnnoted, keep);
    const krvtest::TSetForScope<bool> onStack(gKRVBTreeLoadsOnStack, keep);
    const krvtest::TSetForScope<bool> atOnce(gKRVDeleteChosenAtOnce, keep);
    const krvtest::TSetForScope<bool> leafInPlace(gKRVRemoveLeafInPlace, keep);
    const krvtest::TSetForScope<bool> placeSearch(gKRVPlainPlaceSearch, keep);
    for (const char* t : {"X", "Y"}) {
      Exec(Sql(), std::string("DROP TABLE IF EXISTS ") + t);
      Exec(Sql(), std::string("CREATE TABLE ") + t + " (ID INTEGER NOT NULL, NAME VARCHAR(80), K INTEGER" +
                      (t[0] == 'X' ? ", PRIMARY KEY (ID))" : ")"));
      for (int32_t from = 0; from < 3000; from += 250)
        Exec(Sql(), std::string("INSERT INTO ") + t + " VALUES " + rowsOf(from, from + 250));
    }
    Exec(Sql(), "CREATE INDEX X_NAME ON X (NAME)");
    Exec(Sql(), "CREATE INDEX X_K ON X (K)");
    expectAlike("filled");
    if (GetParam()) {
      Exec(Sql(), "START TRANSACTION");
      for (const char* t : {"X", "Y"})
        EXPECT_EQ(ExecCount(Sql(), std::string("DELETE FROM ") + t + " WHERE ID < 2000"), 2000);
      Exec(Sql(), "ROLLBACK");
      expectAlike("rolled back");
    }
    const char* const steps[] = {"DELETE FROM {} WHERE ID < 600", "DELETE FROM {} WHERE K = 7 OR K = 11",
                                 "DELETE FROM {} WHERE ID < 2900", "DELETE FROM {} WHERE K < 30"};
    int32_t added = 5000;
    for (const char* step : steps) {
      EXPECT_EQ(ExecCount(Sql(), ForTable(step, "X")), ExecCount(Sql(), ForTable(step, "Y")));
      expectAlike(step);
      for (const char* t : {"X", "Y"})
        Exec(onOther, std::string("INSERT INTO ") + t + " VALUES " + rowsOf(added, added + 200));
      added += 200;
      expectAlike(std::string(step) + ", then the other session's rows");
    }
    // In one transaction on a file; the memory database keeps none.
    if (GetParam()) Exec(Sql(), "START TRANSACTION");
    for (const char* t : {"X", "Y"}) {
      const std::string table = t;
      Exec(Sql(), "DELETE FROM " + table + " WHERE ID >= 5000 AND ID < 5300");
      Exec(Sql(), "INSERT INTO " + table + " VALUES " + rowsOf(7000, 7400));
      Exec(Sql(), "DELETE FROM " + table + " WHERE K >= 20 OR ID > 7300");
    }
    if (GetParam()) Exec(Sql(), "COMMIT");
    expectAlike("deleted, inserted and deleted again");
  }
  other.SetConnected(false);
}

INSTANTIATE_TEST_SUITE_P(Databases, SQLRowChoiceTest, ::testing::Bool(), krvtest::DatabaseKindName);

// The disk record manager refusing one delete (or failing on it), counted
// from the first after `RefuseAt` is set, as a damaged record page would.
class TRowChoiceRefusingRecords : public TKRVDiskTableRecordManager {
 public:
  static inline int32_t RefuseAt = 0;  // 0: none refused
  static inline bool Raises = false;
  static inline int32_t Seen = 0;
  using TKRVDiskTableRecordManager::TKRVDiskTableRecordManager;
  bool DeleteRecord(int32_t sessionId, const TKRVRecordID& recordId) override {
    if (RefuseAt > 0 && ++Seen == RefuseAt) {
      if (Raises) throw EKRVException(20145, "Record not found");
      return false;
    }
    return TKRVDiskTableRecordManager::DeleteRecord(sessionId, recordId);
  }
};

// A DELETE whose record manager refuses or fails on one of its rows (the
// first, one in the middle, the last of those deleted under one take of
// the table's lock, the very last) raises the same error whether a single
// user's rows go under one take of the lock or each through the cursor,
// tries no row after it, and leaves every row and every index key in place
// once its statement is rolled back. Inside a transaction its save point
// gives the rows before it back, both ways, and the transaction goes on.
TEST(SQLRowChoiceDelete, ARowTheStoreRefusesStopsTheStatementThereEitherWay) {
  const krvtest::TRecordStoresForScope<TRowChoiceRefusingRecords> stores(
      [] { TRowChoiceRefusingRecords::RefuseAt = 0; });
  krvtest::TTestDatabase db(true);
  TKRVLocalSession session;
  db.Point(session);
  session.SetConnected(true);
  const krvtest::TSqlTarget sql{db.Name, session};
  Exec(sql, "CREATE TABLE X (ID INTEGER NOT NULL, NAME VARCHAR(40), K INTEGER, PRIMARY KEY (ID))");
  std::string values;
  for (int32_t i = 0; i < 400; ++i) {
    const int32_t id = i * 137 % 400;  // scattered over the pages
    values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(id) + ", 'n" +
              std::to_string(id * 31 % 401) + "', " + std::to_string(id % 9) + ")";
  }
  Exec(sql, "INSERT INTO X VALUES " + values);
  Exec(sql, "CREATE INDEX X_NAME ON X (NAME)");
  Exec(sql, "CREATE INDEX X_K ON X (K)");
  // The rows, and the ids every index finds for a range of its keys.
  auto state = [&] {
    Rows all = RowTexts(sql, "SELECT ID, NAME, K FROM X ORDER BY ID");
    for (const char* probe : {"ID < 250", "NAME >= 'n2'", "K = 4"}) {
      const Rows ids = RowTexts(sql, std::string("SELECT ID FROM X WHERE ") + probe + " ORDER BY ID");
      all.push_back(probe + (" -> " + std::to_string(ids.size())));
      all.insert(all.end(), ids.begin(), ids.end());
    }
    return all;
  };
  const Rows before = state();
  const std::string statement = "DELETE FROM X WHERE ID < 200";
  for (const bool raises : {false, true})
    for (const int32_t at : {1, 2, 77, 199, 200}) {
      SCOPED_TRACE(std::to_string(at) + (raises ? " raises" : " refused"));
      std::string errors[2];
      for (const bool atOnce : {false, true}) {
        const krvtest::TSetForScope<bool> flag(gKRVDeleteChosenAtOnce, atOnce);
        TRowChoiceRefusingRecords::Raises = raises;
        TRowChoiceRefusingRecords::Seen = 0;
        TRowChoiceRefusingRecords::RefuseAt = at;
        errors[atOnce] = ExecError(sql, statement);
        TRowChoiceRefusingRecords::RefuseAt = 0;
        EXPECT_NE(errors[atOnce], "") << atOnce;
        EXPECT_EQ(TRowChoiceRefusingRecords::Seen, at) << atOnce;
        EXPECT_EQ(state(), before) << atOnce;
      }
      EXPECT_EQ(errors[0], errors[1]);
    }
  Rows inTransaction[2];
  for (const bool atOnce : {false, true}) {
    const krvtest::TSetForScope<bool> flag(gKRVDeleteChosenAtOnce, atOnce);
    Exec(sql, "START TRANSACTION");
    TRowChoiceRefusingRecords::Raises = false;
    TRowChoiceRefusingRecords::Seen = 0;
    TRowChoiceRefusingRecords::RefuseAt = 77;
    EXPECT_NE(ExecError(sql, statement), "");
    TRowChoiceRefusingRecords::RefuseAt = 0;
    inTransaction[atOnce] = state();
    EXPECT_EQ(inTransaction[atOnce], before) << atOnce;
    EXPECT_TRUE(session.InTransaction);
    Exec(sql, "ROLLBACK");
    EXPECT_EQ(state(), before) << atOnce;
  }
  EXPECT_EQ(inTransaction[0], inTransaction[1]);
  EXPECT_EQ(ExecCount(sql, statement), 200);
  EXPECT_EQ(RowTexts(sql, "SELECT COUNT(*) FROM X WHERE ID < 200"), Rows{"0"});
  EXPECT_EQ(RowTexts(sql, "SELECT COUNT(*) FROM X WHERE NAME >= 'n'"), Rows{"200"});
  // The counters the statement wrote are the rows left: the file opened
  // again counts them so.
  session.SetConnected(false);
  session.SetConnected(true);
  TKRVTable table;
  table.EngineSession = &session;
  table.SetDatabaseName(db.Name);
  table.SetTableName("X");
  table.Open();
  EXPECT_EQ(table.RecordCount(), 200);
  table.Last();
  EXPECT_EQ(table.RecNo(), 200);
  table.Close();
  Exec(sql, "DROP TABLE X");
  session.SetConnected(false);
}

// Two sessions on one database file: while one edits a row of the range,
// the other's UPDATE or DELETE fails on it after the record lock's bounded
// wait and changes nothing, through an index or without one alike; once
// the edit ends the statement runs.
TEST(SQLRowChoiceLock, ARowLockedByAnotherSessionStopsTheStatementWhicheverWayItsRowsAreFound) {
  TOneAttempt once;
  krvtest::TShortLockWaits shortWaits;
  krvtest::TTestDatabase db(true);
  TKRVLocalSession holder, runner;
  db.Point(holder, "HOLDER", true);
  db.Point(runner, "RUNNER", true);
  holder.SetConnected(true);
  runner.SetConnected(true);
  const krvtest::TSqlTarget onHolder{db.Name, holder}, onRunner{db.Name, runner};
  auto contents = [&](const char* table) {
    return RowTexts(onHolder, std::string("SELECT ID, A, C FROM ") + table + " ORDER BY ID");
  };
  for (const char* t : {"X", "Y"}) {
    Exec(onHolder, std::string("CREATE TABLE ") + t + " (ID INTEGER, A INTEGER, C INTEGER)");
    Exec(onHolder, std::string("INSERT INTO ") + t +
                       " VALUES (1, 3, 0), (2, NULL, 0), (3, 1, 0), (4, 5, 0), (5, 3, 0), (6, 8, 0)");
  }
  Exec(onHolder, "CREATE INDEX X_A ON X (A)");
  const Rows before = contents("Y");
  const char* const statements[] = {"UPDATE {} SET A = A + 1, C = 1 WHERE A >= 3", "DELETE FROM {} WHERE A >= 3"};
  for (const char* sql : statements) {
    std::string failures[2];
    for (int i = 0; i < 2; ++i) {
      const char* table = i == 0 ? "X" : "Y";
      SCOPED_TRACE(ForTable(sql, table));
      // The holder edits row 5, the range's third row.
      TKRVTable edited;
      edited.EngineSession = &holder;
      edited.SetDatabaseName(db.Name);
      edited.SetTableName(table);
      edited.Open();
      ASSERT_TRUE(edited.Locate("ID", TKRVPlatformVariant::Integer(varInteger, 5), {}));
      edited.Edit();
      const auto start = std::chrono::steady_clock::now();
      failures[i] = ExecError(onRunner, ForTable(sql, table));
      EXPECT_NE(failures[i].find("Record is locked"), std::string::npos) << failures[i];
      // The record lock's wait is 15 tries (5 ms apart here); the bound
      // leaves room for a busy machine.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10000));
      EXPECT_EQ(contents(table), before);
      edited.Cancel();
      edited.Close();
    }
    EXPECT_EQ(failures[0], failures[1]);
    EXPECT_EQ(ExecCount(onRunner, ForTable(sql, "X")), 4);
    EXPECT_EQ(ExecCount(onRunner, ForTable(sql, "Y")), 4);
    EXPECT_EQ(contents("X"), contents("Y"));
    for (const char* t : {"X", "Y"}) {
      Exec(onHolder, std::string("DELETE FROM ") + t);
      Exec(onHolder, std::string("INSERT INTO ") + t +
                         " VALUES (1, 3, 0), (2, NULL, 0), (3, 1, 0), (4, 5, 0), (5, 3, 0), (6, 8, 0)");
    }
  }
  runner.SetConnected(false);
  holder.SetConnected(false);
}

}  // namespace
