// The table definitions a database object keeps between opens of a table:
// a statement run again finds them there, and still sees every change of
// the definitions, whether this session, another session of this process
// or another database object on the file (as another process would) made
// it; results are the same with the cache and without it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVDiskDatabase.h"
#include "engine/disk/KRVDiskTable.h"
#include "engine/disk/KRVTableDefinitionCache.h"
#include "platform/dataset/KRVField.h"

namespace {

// Statements run on the session's database.
krvtest::TSqlTarget Sql(TKRVLocalSession& s) { return {s.DatabaseName, s}; }

TKRVTableDefinitionCache& CacheOf(TKRVLocalSession& s) {
  auto* database = dynamic_cast<TKRVDiskDatabaseData*>(s.DatabaseData);
  EXPECT_NE(database, nullptr);
  return *database->DefinitionCache();
}

class TCacheSwitch {
 public:
  explicit TCacheSwitch(bool on) { TKRVTableDefinitionCache::Enabled = on; }
  ~TCacheSwitch() { TKRVTableDefinitionCache::Enabled = FWas; }

 private:
  bool FWas = TKRVTableDefinitionCache::Enabled;
};

class DefinitionCache : public ::testing::Test {
 protected:
  void SetUp() override { KRVRegisterClientSQLCommands(); }
  void Connect(TKRVLocalSession& s, const std::string& key, bool multiUser) {
    FDb.Point(s, key, multiUser);
    s.SetConnected(true);
  }

  krvtest::TTestDatabase FDb{true};
};

TEST_F(DefinitionCache, RepeatedStatementSeesThisSessionsDefinitionChanges) {
  TCacheSwitch on(true);
  TKRVLocalSession s;
  Connect(s, "", false);
  Exec(Sql(s), "CREATE TABLE T (ID INTEGER, N INTEGER)");
  Exec(Sql(s), "INSERT INTO T VALUES (1, 10), (2, 20)");
  TKRVQuery query;
  query.EngineSession = &s;
  query.SetDatabaseName(s.DatabaseName);
  query.SetSQL("SELECT * FROM T WHERE ID >= :ID");
  query.ParamByName("ID").SetAsInteger(2);
  EXPECT_EQ(krvtest::ResultText(query), "ID;N;\n2;20;");
  EXPECT_EQ(CacheOf(s).Count(), 1);

  Exec(Sql(s), "ALTER TABLE T ADD (C VARCHAR(5))");
  EXPECT_EQ(krvtest::ResultText(query), "ID;N;C;\n2;20;;");
  Exec(Sql(s), "ALTER TABLE T DROP N");
  query.ParamByName("ID").SetAsInteger(1);
  EXPECT_EQ(krvtest::ResultText(query), "ID;C;\n1;;\n2;;");

  // An index made and dropped: the next definition statement finds the
  // table as it is now, not as first read.
  Exec(Sql(s), "CREATE INDEX IX ON T (ID)");
  EXPECT_EQ(krvtest::RaisedCode([&] { Exec(Sql(s), "CREATE INDEX IX ON T (ID)"); }) != 0, true);
  Exec(Sql(s), "DROP INDEX T.IX");
  EXPECT_EQ(krvtest::RaisedCode([&] { Exec(Sql(s), "CREATE INDEX IX ON T (C)"); }), 0);

  // A table dropped and made again under the same name.
  Exec(Sql(s), "DROP TABLE T");
  Exec(Sql(s), "CREATE TABLE T (K VARCHAR(3))");
  Exec(Sql(s), "INSERT INTO T VALUES ('a')");
  EXPECT_EQ(ResultText(Sql(s), "SELECT * FROM T"), "K;\na;");
  s.SetConnected(false);
}

// Two database objects on one file in multi-user mode, as two processes:
// each sees what the other commits to the definitions.
TEST_F(DefinitionCache, SeesDefinitionsChangedByAnotherDatabaseObject) {
  TCacheSwitch on(true);
  TKRVLocalSession reader, writer;
  Connect(reader, "READER", true);
  Connect(writer, "WRITER", true);
  ASSERT_NE(reader.DatabaseData, writer.DatabaseData);
  Exec(Sql(writer), "CREATE TABLE T (ID INTEGER, N INTEGER)");
  Exec(Sql(writer), "CREATE INDEX IX ON T (N)");
  Exec(Sql(writer), "INSERT INTO T VALUES (1, 10)");
  EXPECT_EQ(ResultText(Sql(reader), "SELECT * FROM T"), "ID;N;\n1;10;");
  EXPECT_EQ(ResultText(Sql(reader), "SELECT * FROM T"), "ID;N;\n1;10;");
  EXPECT_EQ(CacheOf(reader).Count(), 1);

  Exec(Sql(writer), "ALTER TABLE T ADD (C INTEGER)");
  EXPECT_EQ(ResultText(Sql(reader), "SELECT * FROM T"), "ID;N;C;\n1;10;;");

  // The index the writer dropped is gone for the reader too: it may make
  // one of that name.
  Exec(Sql(writer), "DROP INDEX T.IX");
  EXPECT_EQ(krvtest::RaisedCode([&] { Exec(Sql(reader), "CREATE INDEX IX ON T (ID)"); }), 0);
  // And the reader's own definition change reaches the writer.
  EXPECT_NE(krvtest::RaisedCode([&] { Exec(Sql(writer), "CREATE INDEX IX ON T (C)"); }), 0);
  Exec(Sql(writer), "DROP INDEX T.IX");
  EXPECT_EQ(krvtest::RaisedCode([&] { Exec(Sql(reader), "DROP INDEX T.IX"); }) != 0, true);

  writer.SetConnected(false);
  reader.SetConnected(false);
}

// In multi-user mode the entries outlive this process's own commits, and go
// at a commit of another writer.
TEST_F(DefinitionCache, OwnCommitsKeepEntriesAnotherWritersCommitEmptiesThem) {
  TCacheSwitch on(true);
  TKRVLocalSession own, other;
  Connect(own, "OWN", true);
  Connect(other, "OTHER", true);
  Exec(Sql(own), "CREATE TABLE T (ID INTEGER)");
  Exec(Sql(own), "CREATE TABLE U (ID INTEGER)");
  ResultText(Sql(own), "SELECT * FROM T");
  ResultText(Sql(own), "SELECT * FROM U");
  EXPECT_EQ(CacheOf(own).Count(), 2);
  Exec(Sql(own), "INSERT INTO T VALUES (1)");
  Exec(Sql(own), "INSERT INTO U VALUES (2)");
  EXPECT_EQ(ResultText(Sql(own), "SELECT * FROM T"), "ID;\n1;");
  EXPECT_EQ(CacheOf(own).Count(), 2);

  Exec(Sql(other), "INSERT INTO U VALUES (3)");
  EXPECT_EQ(ResultText(Sql(own), "SELECT * FROM U"), "ID;\n2;\n3;");
  EXPECT_EQ(CacheOf(own).Count(), 1);
  other.SetConnected(false);
  own.SetConnected(false);
}

// A table opened again takes the columns decoded at its last open: its
// counters still come from the file (another writer's rows included), its
// defaults still apply, and a column renamed meanwhile is seen.
TEST_F(DefinitionCache, ColumnsKeptBetweenOpensGiveTheCountersAndDefaultsOfTheFile) {
  TCacheSwitch on(true);
  TKRVLocalSession own, other;
  Connect(own, "OWN", true);
  Connect(other, "OTHER", true);
  Exec(Sql(own), "CREATE TABLE A (ID AUTOINC, N INTEGER, D VARCHAR(5) DEFAULT 'dd', PRIMARY KEY (ID))");
  for (int n : {1, 2, 3}) Exec(Sql(own), "INSERT INTO A (N) VALUES (" + std::to_string(n) + ")");
  for (int n : {4, 5}) Exec(Sql(other), "INSERT INTO A (N) VALUES (" + std::to_string(n) + ")");
  for (int n : {6, 7}) Exec(Sql(own), "INSERT INTO A (N) VALUES (" + std::to_string(n) + ")");
  const std::string rows = "\n1;1;dd;\n2;2;dd;\n3;3;dd;\n4;4;dd;\n5;5;dd;\n6;6;dd;\n7;7;dd;";
  EXPECT_EQ(ResultText(Sql(own), "SELECT ID, N, D FROM A"), "ID;N;D;" + rows);
  EXPECT_EQ(ResultText(Sql(own), "SELECT ID, N, D FROM A"), "ID;N;D;" + rows);
  Exec(Sql(own), "ALTER TABLE A RENAME N TO M");
  EXPECT_EQ(ResultText(Sql(own), "SELECT * FROM A WHERE ID = 7"), "ID;M;D;\n7;7;dd;");
  EXPECT_EQ(ResultText(Sql(other), "SELECT * FROM A WHERE ID = 7"), "ID;M;D;\n7;7;dd;");
  other.SetConnected(false);
  own.SetConnected(false);
}

// Rows, record pages and index pages another writer adds and removes
// between two runs of the reader's statements are all seen: enough rows
// that every tree of the table grows new levels.
TEST_F(DefinitionCache, ATableOpenedAgainSeesTheRowsAndIndexPagesAnotherWriterChanged) {
  TCacheSwitch on(true);
  TKRVLocalSession reader, writer;
  Connect(reader, "READER", true);
  Connect(writer, "WRITER", true);
  Exec(Sql(writer), "CREATE TABLE T (ID INTEGER NOT NULL, N INTEGER, NAME VARCHAR(30), PRIMARY KEY (ID))");
  Exec(Sql(writer), "CREATE INDEX T_N ON T (N)");
  Exec(Sql(writer), "INSERT INTO T VALUES (0, 0, 'first')");
  const auto seen = [&](const std::string& where) {
    return ResultText(Sql(reader), "SELECT COUNT(*) AS C FROM T WHERE " + where);
  };
  EXPECT_EQ(seen("N = 0"), "C;\n1;");
  EXPECT_EQ(seen("ID = 0"), "C;\n1;");

  constexpr int kRows = 3000;
  Exec(Sql(writer), "START TRANSACTION");
  for (int i = 1; i <= kRows; ++i)
    Exec(Sql(writer), "INSERT INTO T VALUES (" + std::to_string(i) + ", " + std::to_string(i % 97) +
                          ", 'name number " + std::to_string(i) + "')");
  Exec(Sql(writer), "COMMIT");
  EXPECT_EQ(seen("ID >= 0"), "C;\n" + std::to_string(kRows + 1) + ";");
  EXPECT_EQ(seen("N = 5"), "C;\n31;");  // 5, 102, ..., 2915
  EXPECT_EQ(ResultText(Sql(reader), "SELECT NAME FROM T WHERE ID = 2999"), "NAME;\nname number 2999;");

  Exec(Sql(writer), "DELETE FROM T WHERE ID > 100");
  EXPECT_EQ(seen("ID >= 0"), "C;\n101;");
  EXPECT_EQ(seen("N = 5"), "C;\n1;");
  EXPECT_EQ(ResultText(Sql(reader), "SELECT NAME FROM T WHERE ID = 2999"), "NAME;");
  writer.SetConnected(false);
  reader.SetConnected(false);
}

// Two sessions of one database object: what one session's transaction did
// to the table, indexes included, goes with its rollback, for both, and its
// commit reaches the other session's next statement.
TEST_F(DefinitionCache, ATableOpenedAgainAfterARollbackHoldsOnlyCommittedRows) {
  TCacheSwitch on(true);
  TKRVLocalSession one, two;
  Connect(one, "", true);
  Connect(two, "", true);
  ASSERT_EQ(one.DatabaseData, two.DatabaseData);
  Exec(Sql(one), "CREATE TABLE T (ID INTEGER NOT NULL, N INTEGER, PRIMARY KEY (ID))");
  Exec(Sql(one), "CREATE INDEX T_N ON T (N)");
  Exec(Sql(one), "INSERT INTO T VALUES (1, 7)");
  const auto count = [&](TKRVLocalSession& s, const std::string& where) {
    return ResultText(Sql(s), "SELECT COUNT(*) AS C FROM T WHERE " + where);
  };
  EXPECT_EQ(count(two, "N = 7"), "C;\n1;");

  Exec(Sql(one), "START TRANSACTION");
  for (int i = 2; i <= 2000; ++i)
    Exec(Sql(one), "INSERT INTO T VALUES (" + std::to_string(i) + ", " + std::to_string(i % 10) + ")");
  EXPECT_EQ(count(one, "N = 7"), "C;\n201;");
  Exec(Sql(one), "ROLLBACK");
  for (TKRVLocalSession* s : {&one, &two}) {
    EXPECT_EQ(count(*s, "N = 7"), "C;\n1;");
    EXPECT_EQ(count(*s, "ID >= 0"), "C;\n1;");
    EXPECT_EQ(count(*s, "ID = 1500"), "C;\n0;");
  }

  Exec(Sql(one), "START TRANSACTION");
  for (int i = 2; i <= 2000; ++i)
    Exec(Sql(one), "INSERT INTO T VALUES (" + std::to_string(i) + ", " + std::to_string(i % 10) + ")");
  Exec(Sql(one), "COMMIT");
  for (TKRVLocalSession* s : {&two, &one}) {
    EXPECT_EQ(count(*s, "N = 7"), "C;\n201;");
    EXPECT_EQ(count(*s, "ID = 1500"), "C;\n1;");
  }
  two.SetConnected(false);
  one.SetConnected(false);
}

// A table component's columns are required exactly while a not-null
// constraint stands on them, opened again after each change.
TEST_F(DefinitionCache, ATableOpenedAgainShowsTheNotNullColumnsAsTheyAreNow) {
  TCacheSwitch on(true);
  TKRVLocalSession s;
  Connect(s, "", false);
  Exec(Sql(s), "CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(20), PRIMARY KEY (ID))");
  const auto required = [&] {
    auto table = FDb.Table(s, "T");
    table->Open();
    const TKRVDataFieldDefs& defs = table->FieldDefs();
    const std::string flags = std::string(defs.Find("ID").Required ? "Y" : "N") + (defs.Find("NAME").Required ? "Y" : "N");
    table->Close();
    return flags;
  };
  EXPECT_EQ(required(), "YN");
  EXPECT_EQ(required(), "YN");
  Exec(Sql(s), "ALTER TABLE T MODIFY (NAME VARCHAR(20) NOT NULL)");
  EXPECT_EQ(required(), "YY");
  EXPECT_EQ(required(), "YY");
  Exec(Sql(s), "ALTER TABLE T MODIFY (NAME VARCHAR(20) NULL)");
  EXPECT_EQ(required(), "YN");
  s.SetConnected(false);
}

// The same statements give the same rows and columns with the cache and
// without it, each run twice (the second run of a cached table reads its
// definitions from the cache).
TEST_F(DefinitionCache, ResultsAgreeWithAndWithoutTheCache) {
  const std::vector<std::string> setup = {
      "CREATE TABLE P (ID INTEGER NOT NULL, NAME VARCHAR(20), BORN DATE, PRIMARY KEY (ID))",
      "CREATE INDEX P_NAME ON P (NAME)",
      "CREATE TABLE C (ID INTEGER NOT NULL, PID INTEGER, AMOUNT MONEY DEFAULT 0, NOTE MEMO, PRIMARY KEY (ID))",
      "INSERT INTO P VALUES (1, 'Ames', '1970-01-02'), (2, 'Baker', NULL), (3, 'cole', '1999-12-31')",
      "INSERT INTO C (ID, PID, AMOUNT, NOTE) VALUES (10, 1, 12.5, 'x'), (11, 1, 3, NULL), (12, 3, 7.25, 'long')",
      "INSERT INTO C (ID, PID) VALUES (13, 2)",
  };
  const std::vector<std::string> queries = {
      "SELECT * FROM P ORDER BY NAME",
      "SELECT * FROM C WHERE ID = 12",
      "SELECT P.NAME, SUM(C.AMOUNT) AS TOTAL FROM P JOIN C ON C.PID = P.ID GROUP BY P.NAME",
      "SELECT NAME FROM P WHERE NAME LIKE 'B%'",
      "SELECT COUNT(*) AS N FROM C WHERE NOTE IS NULL",
  };
  std::vector<std::string> results[2];
  for (bool on : {false, true}) {
    TCacheSwitch cache(on);
    krvtest::TTestDatabase db(true);
    TKRVLocalSession s;
    db.Point(s);
    s.SetConnected(true);
    for (const std::string& sql : setup) Exec(Sql(s), sql);
    for (int pass = 0; pass < 2; ++pass)
      for (const std::string& sql : queries) results[on].push_back(ResultText(Sql(s), sql));
    EXPECT_EQ(CacheOf(s).Count(), on ? 2 : 0);
    s.SetConnected(false);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[1].front(), "ID;NAME;BORN;\n1;Ames;1/2/1970;\n2;Baker;;\n3;cole;12/31/1999;");
}

}  // namespace

namespace {

// Two sessions of one database object ("one", "two") and a session of
// another database object on the same file ("other", as another process
// would), connected in multi-user mode for a scope; the answers asked of
// them in order.
struct TThreeSessions {
  explicit TThreeSessions(krvtest::TTestDatabase& db) {
    db.Point(one, "", true);
    db.Point(two, "", true);
    db.Point(other, "OTHER", true);
    for (TKRVLocalSession* s : {&one, &two, &other}) s->SetConnected(true);
  }
  ~TThreeSessions() {
    for (TKRVLocalSession* s : {&other, &two, &one}) s->SetConnected(false);
  }
  TThreeSessions(const TThreeSessions&) = delete;
  TThreeSessions& operator=(const TThreeSessions&) = delete;
  void Ask(TKRVLocalSession& s, const std::string& sql) { answers.push_back(ResultText(Sql(s), sql)); }

  TKRVLocalSession one, two, other;
  std::vector<std::string> answers;
};

// The answers of a session whose transaction holds pages of its own, to
// statements on tables it has not changed, changed, or changed the
// definitions of, while a second session of the same database object and
// another database object (as another process) change definitions and rows
// between them; then a rollback and a commit.
std::vector<std::string> OwnPagesTransactionAnswers(krvtest::TTestDatabase& db, bool cachedBesideOwnPages) {
  const krvtest::TSetForScope<bool> beside(gKRVCachedDefinitionsBesideOwnPages, cachedBesideOwnPages);
  TCacheSwitch on(true);
  TThreeSessions sessions(db);
  auto& [one, two, other, answers] = sessions;
  const auto ask = [&](TKRVLocalSession& s, const std::string& sql) { sessions.Ask(s, sql); };
  const auto code = [&](TKRVLocalSession& s, const std::string& sql) {
    answers.push_back(std::to_string(krvtest::RaisedCode([&] { Exec(Sql(s), sql); })));
  };
  Exec(Sql(one), "CREATE TABLE A (ID INTEGER NOT NULL, N INTEGER, PRIMARY KEY (ID))");
  Exec(Sql(one), "CREATE TABLE B (ID AUTOINC, V VARCHAR(10) DEFAULT 'b', K INTEGER, PRIMARY KEY (ID))");
  Exec(Sql(one), "CREATE TABLE C (ID INTEGER NOT NULL, W VARCHAR(10), PRIMARY KEY (ID))");
  Exec(Sql(one), "INSERT INTO A VALUES (1, 10), (2, 20)");
  Exec(Sql(one), "INSERT INTO B (V) VALUES ('x'), ('y')");
  Exec(Sql(one), "INSERT INTO C VALUES (1, 'c1')");
  // Opened and closed with no pages of the session's own: kept whole.
  ask(one, "SELECT * FROM B");
  ask(one, "SELECT * FROM C");
  Exec(Sql(other), "INSERT INTO B (V) VALUES ('z')");

  for (const char* end : {"ROLLBACK", "COMMIT"}) {
    Exec(Sql(one), "START TRANSACTION");
    Exec(Sql(one), "UPDATE A SET N = N + 1 WHERE ID = 1");
    // B's kept columns taken beside the session's own pages: the counter
    // and the default still come from the file.
    Exec(Sql(one), "INSERT INTO B (K) VALUES (1)");
    ask(one, "SELECT * FROM B");
    ask(one, "SELECT * FROM C WHERE ID = 1");
    // Definitions changed by the other session and by the other database
    // object while the transaction holds its pages.
    Exec(Sql(two), "ALTER TABLE C ADD (X INTEGER)");
    ask(one, "SELECT * FROM C");
    Exec(Sql(other), "ALTER TABLE C ADD (Y INTEGER)");
    ask(one, "SELECT * FROM C");
    Exec(Sql(two), "ALTER TABLE C RENAME X TO XX");
    ask(one, "SELECT * FROM C");
    Exec(Sql(two), "ALTER TABLE C RENAME XX TO X");
    ask(one, "SELECT * FROM C");
    ask(one, "SELECT * FROM B WHERE ID > 2");
    // The session's own definition change inside the transaction.
    code(one, "CREATE INDEX C_W ON C (W)");
    ask(one, "SELECT ID, W FROM C WHERE W = 'c1'");
    Exec(Sql(one), "INSERT INTO C (ID, W) VALUES (2, 'c2')");
    ask(one, "SELECT * FROM C");
    Exec(Sql(one), end);
    for (TKRVLocalSession* s : {&one, &two, &other}) {
      ask(*s, "SELECT * FROM A");
      ask(*s, "SELECT * FROM B");
      ask(*s, "SELECT * FROM C");
    }
    code(one, "DROP INDEX C.C_W");
    Exec(Sql(two), "ALTER TABLE C DROP X");
    Exec(Sql(two), "ALTER TABLE C DROP Y");
  }
  return answers;
}

}  // namespace

TEST_F(DefinitionCache, ATransactionWithPagesOfItsOwnSeesWhatReadingTheDefinitionsShows) {
  krvtest::TTestDatabase fileA(true), fileB(true);
  const std::vector<std::string> cached = OwnPagesTransactionAnswers(fileA, true);
  const std::vector<std::string> read = OwnPagesTransactionAnswers(fileB, false);
  EXPECT_EQ(cached, read);
  ASSERT_GT(cached.size(), 6u);
  EXPECT_EQ(cached[2], "ID;V;K;\n1;x;;\n2;y;;\n3;z;;\n4;b;1;");
  EXPECT_EQ(cached[4], "ID;W;X;\n1;c1;;");
}

namespace {

// A session's transaction opens tables it has not changed beside pages of
// its own (another table's rows): it takes back the managers the tables'
// last closes kept. Then it changes one of them, enough rows to move its
// index pages, while a second session of the same database object opens
// and closes that table (keeping the managers of what the file holds) and
// another database object (as another process) commits to a third table;
// the transaction's session must go on seeing its own rows. Then a rollback
// and a commit.
std::vector<std::string> KeptBesideOwnPagesAnswers(krvtest::TTestDatabase& db, bool besideOwnPages) {
  const krvtest::TSetForScope<bool> beside(gKRVKeptManagersBesideOwnPages, besideOwnPages);
  TCacheSwitch on(true);
  TThreeSessions sessions(db);
  auto& [one, two, other, answers] = sessions;
  const auto ask = [&](TKRVLocalSession& s, const std::string& sql) { sessions.Ask(s, sql); };
  Exec(Sql(one), "CREATE TABLE A (ID INTEGER NOT NULL, N INTEGER, PRIMARY KEY (ID))");
  Exec(Sql(one), "CREATE TABLE B (ID AUTOINC, K INTEGER, V VARCHAR(12), PRIMARY KEY (ID))");
  Exec(Sql(one), "CREATE INDEX B_K ON B (K)");
  Exec(Sql(one), "CREATE TABLE C (ID INTEGER NOT NULL, W VARCHAR(10), PRIMARY KEY (ID))");
  Exec(Sql(one), "INSERT INTO A VALUES (1, 10), (2, 20)");
  Exec(Sql(one), "INSERT INTO B (K, V) VALUES (1, 'b1'), (2, 'b2')");
  Exec(Sql(one), "INSERT INTO C VALUES (1, 'c1')");
  const auto readAll = [&](TKRVLocalSession& s) {
    ask(s, "SELECT COUNT(*) AS N, MAX(ID) AS M FROM B");
    ask(s, "SELECT ID, V FROM B WHERE K = 7 ORDER BY ID");
    ask(s, "SELECT * FROM B WHERE ID = 2");
    ask(s, "SELECT * FROM C ORDER BY ID");
  };
  for (const char* end : {"ROLLBACK", "COMMIT"}) {
    // Closed with no pages of the session's own: kept whole.
    readAll(one);
    Exec(Sql(one), "START TRANSACTION");
    Exec(Sql(one), "UPDATE A SET N = N + 1 WHERE ID = 1");
    // B and C not changed by the transaction: their kept managers.
    readAll(one);
    Exec(Sql(other), "INSERT INTO C VALUES (" + std::string(end[0] == 'R' ? "2" : "3") + ", 'other')");
    readAll(one);
    for (int i = 0; i < 600; ++i)
      Exec(Sql(one), "INSERT INTO B (K, V) VALUES (" + std::to_string(i % 9) + ", 'own" + std::to_string(i) + "')");
    readAll(one);
    // Managers kept for what the file holds, beside the transaction's own
    // pages of the same table.
    readAll(two);
    readAll(one);
    Exec(Sql(one), "UPDATE B SET V = 'changed' WHERE ID = 2");
    readAll(two);
    readAll(one);
    Exec(Sql(one), end);
    for (TKRVLocalSession* s : {&one, &two, &other}) readAll(*s);
  }
  return answers;
}

}  // namespace

TEST_F(DefinitionCache, ATransactionTakesKeptManagersOnlyForTablesItHasNotChanged) {
  krvtest::TTestDatabase fileA(true), fileB(true);
  const std::vector<std::string> kept = KeptBesideOwnPagesAnswers(fileA, true);
  const std::vector<std::string> made = KeptBesideOwnPagesAnswers(fileB, false);
  EXPECT_EQ(kept, made);
  ASSERT_EQ(kept.size(), 2u * 4u * 11u);
  // The transaction's own rows and change, before and after the other
  // session kept B's managers as the file holds it.
  EXPECT_EQ(kept[4 * 3], "N;M;\n602;602;");
  EXPECT_EQ(kept[4 * 4], "N;M;\n2;2;");
  EXPECT_EQ(kept[4 * 5], "N;M;\n602;602;");
  EXPECT_EQ(kept[4 * 6 + 2], "ID;K;V;\n2;2;b2;");
  EXPECT_EQ(kept[4 * 7 + 2], "ID;K;V;\n2;2;changed;");
  // Rolled back for everyone; committed for everyone.
  EXPECT_EQ(kept[4 * 8], "N;M;\n2;2;");
  EXPECT_EQ(kept[44 + 4 * 9], "N;M;\n602;602;");
}
