// A statement text run again with new parameter values: the query keeps the
// parsed statement from one run to the next (and inside a transaction its
// table too); every run gives what a fresh parse of the text gives, also
// after a failed run, a definition change between runs, or values of
// another type or NULL-ness. Where the text is plain SQL, SQLite on the same
// rows with the same values finds the same rows.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "KRVSQLitePeer.h"
#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVAOTable.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLCursorCommand.h"
#include "engine/sql/KRVSQLDataCommon.h"
#include "engine/sql/KRVSQLOpenTable.h"
#include "engine/sql/KRVSQLProcessor.h"
#include "engine/sql/KRVSQLStatements.h"
#include "platform/dataset/KRVField.h"

namespace {

// A parameter value: NULL (of the type given), an integer or a text.
struct TNull {
  TKRVFieldType Type = ftInteger;
};
using TValue = std::variant<TNull, int64_t, std::string>;
using TArgs = std::vector<std::pair<std::string, TValue>>;
using TRows = std::vector<std::vector<std::string>>;

TNull NullText() { return TNull{ftString}; }

// The engine's code of what `f` raises, -1 for another failure (a key
// violation reported by the dataset), 0 when it raises nothing.
int32_t FailureCode(const std::function<void()>& f) {
  try {
    return krvtest::RaisedCode(f);
  } catch (const std::exception&) {
    return -1;
  }
}

void Bind(TKRVQuery& query, const TArgs& args) {
  for (const auto& [name, value] : args) {
    TKRVParam& param = query.ParamByName(name);
    if (const auto* n = std::get_if<TNull>(&value)) param.Clear(n->Type);
    else if (const auto* i = std::get_if<int64_t>(&value)) param.SetAsLargeInt(*i);
    else param.SetAsString(std::get<std::string>(value));
  }
}

// What one run shows: its column names, whether it can be edited, its rows
// (numbers in one form), or the code it raised.
struct TShown {
  int32_t Code = 0;
  std::string Columns;
  bool Editable = false;
  TRows Rows;
  bool operator==(const TShown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TShown& shown) {
  out << "code " << shown.Code << " columns " << shown.Columns << (shown.Editable ? " editable" : "") << " rows";
  for (const auto& row : shown.Rows) {
    out << " (";
    for (const auto& cell : row) out << cell << ";";
    out << ")";
  }
  return out;
}

TRows ReadRows(TKRVQuery& query) {
  TRows rows;
  for (; !query.Eof(); query.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < query.FieldCount(); ++i)
      row.push_back(query.Field(i)->IsNull() ? "NULL" : krvtest::NormalNumber(query.Field(i)->GetAsString()));
    rows.push_back(std::move(row));
  }
  return rows;
}

TShown OpenAndRead(TKRVQuery& query, const TArgs& args) {
  TShown shown;
  Bind(query, args);
  shown.Code = FailureCode([&] {
    query.Open();
    for (int i = 0; i < query.FieldCount(); ++i) shown.Columns += query.Field(i)->FieldName() + ";";
    shown.Editable = query.CanModify();
    shown.Rows = ReadRows(query);
    query.Close();
  });
  return shown;
}

// SQLite on an in-memory database, its statements run with named values.
class TBoundPeer {
 public:
  // The rows of `sql` (or none for a statement without rows). A failure
  // fails the test, or only clears `ok` when it is given.
  TRows Run(const std::string& sql, const TArgs& args = {}, bool* ok = nullptr) {
    return FDb.QueryBound(
        sql,
        [&](sqlite3_stmt* stmt) {
          for (const auto& [name, value] : args) {
            const int at = sqlite3_bind_parameter_index(stmt, (":" + name).c_str());
            if (const auto* i = std::get_if<int64_t>(&value)) sqlite3_bind_int64(stmt, at, *i);
            else if (const auto* text = std::get_if<std::string>(&value))
              sqlite3_bind_text(stmt, at, text->c_str(), -1, SQLITE_TRANSIENT);
            else sqlite3_bind_null(stmt, at);
          }
        },
        ok);
  }
  int Changes() const { return FDb.Changes(); }

 private:
  krvtest::TSQLitePeer FDb;
};

class StatementReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    FDb.Point(Session);
    Session.SetConnected(true);
    for (const char* sql : {"CREATE TABLE A (ID INTEGER, G INTEGER)", "CREATE TABLE B (ID INTEGER, LABEL VARCHAR(5))",
                            "CREATE TABLE D (ID INTEGER, LABEL VARCHAR(5))",
                            "INSERT INTO A VALUES (1, 1), (2, 1), (3, 2)", "INSERT INTO B VALUES (1, 'x'), (3, 'z')"})
      Exec(Sql(), sql);
  }
  void TearDown() override { Session.SetConnected(false); }
  krvtest::TSqlTarget Sql() { return {FDb.Name, Session}; }

  krvtest::TTestDatabase FDb{true};
  TKRVLocalSession Session;
};

// INSERT ... SELECT with a join, a filter and an order, run twice by one
// query inside a transaction: the second run copies the same rows again.
TEST_F(StatementReuse, InsertSelectRunAgainCopiesTheSameRows) {
  TKRVQuery query;
  query.EngineSession = &Session;
  query.SetDatabaseName(FDb.Name);
  Session.StartTransaction();
  query.SetSQL("INSERT INTO D SELECT A.ID, B.LABEL FROM A JOIN B ON A.ID = B.ID WHERE A.G = 1 ORDER BY A.ID");
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 1);
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 1);
  Session.Commit(true);
  EXPECT_EQ(FirstValue(Sql(), "SELECT COUNT(*) FROM D"), "2");
  EXPECT_EQ(FirstValue(Sql(), "SELECT COUNT(*) FROM D WHERE ID = 1 AND LABEL = 'x'"), "2");
}

// Autocommit runs of one INSERT text, against the same rows written by a
// fresh query each time.
TEST_F(StatementReuse, RepeatedInsertAgreesWithFreshParses) {
  Exec(Sql(), "CREATE TABLE K (ID INTEGER NOT NULL, LABEL VARCHAR(5), PRIMARY KEY (ID))");
  Exec(Sql(), "CREATE TABLE E (ID INTEGER NOT NULL, LABEL VARCHAR(5), PRIMARY KEY (ID))");
  TKRVQuery kept;
  kept.EngineSession = &Session;
  kept.SetDatabaseName(FDb.Name);
  kept.SetSQL("INSERT INTO K (ID, LABEL) VALUES (:ID, :L)");
  auto runKept = [&](int id, const char* label) {
    kept.ParamByName("ID").SetAsInteger(id);
    kept.ParamByName("L").SetAsString(label);
    kept.ExecSQL();
    EXPECT_EQ(kept.RowsAffected(), 1);
  };
  auto runFresh = [&](int id, const char* label) {
    TKRVQuery fresh;
    fresh.EngineSession = &Session;
    fresh.SetDatabaseName(FDb.Name);
    fresh.SetSQL("INSERT INTO E (ID, LABEL) VALUES (:ID, :L)");
    fresh.ParamByName("ID").SetAsInteger(id);
    fresh.ParamByName("L").SetAsString(label);
    fresh.ExecSQL();
  };
  for (int id = 1; id <= 3; ++id) {
    runKept(id, "r");
    runFresh(id, "r");
  }
  // A key taken already fails the run and writes nothing; the next run
  // works.
  kept.ParamByName("ID").SetAsInteger(2);
  kept.ParamByName("L").SetAsString("dup");
  EXPECT_ANY_THROW(kept.ExecSQL());
  runKept(4, "s");
  runFresh(4, "s");
  // A column added between runs gets its default.
  Exec(Sql(), "ALTER TABLE K ADD (N INTEGER DEFAULT 5)");
  Exec(Sql(), "ALTER TABLE E ADD (N INTEGER DEFAULT 5)");
  runKept(5, "t");
  runFresh(5, "t");
  // A value of another type: parsed anew.
  kept.ParamByName("ID").SetAsString("6");
  kept.ParamByName("L").SetAsInteger(66);
  kept.ExecSQL();
  runFresh(6, "66");
  EXPECT_EQ(FirstValue(Sql(), "SELECT COUNT(*) FROM K"), "6");
  EXPECT_EQ(FirstValue(Sql(), "SELECT COUNT(*) FROM K JOIN E ON K.ID = E.ID AND K.LABEL = E.LABEL"), "6");
  EXPECT_EQ(FirstValue(Sql(), "SELECT SUM(N) FROM K"), FirstValue(Sql(), "SELECT SUM(N) FROM E"));
  EXPECT_EQ(FirstValue(Sql(), "SELECT COUNT(*) FROM K WHERE N = 5"),
            FirstValue(Sql(), "SELECT COUNT(*) FROM E WHERE N = 5"));
}

// The same rows in our file database and in SQLite: T (ID key, NAME
// indexed, V), U (ID key, LABEL).
class RunAgain : public ::testing::Test {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    FDb.Point(Session);
    Session.SetConnected(true);
    Exec("CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(10), V INTEGER, PRIMARY KEY (ID))");
    Peer.Run("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10), V INTEGER)");
    Both("CREATE INDEX T_NAME ON T (NAME)");
    Exec("CREATE TABLE U (ID INTEGER NOT NULL, LABEL VARCHAR(10), PRIMARY KEY (ID))");
    Peer.Run("CREATE TABLE U (ID INTEGER NOT NULL PRIMARY KEY, LABEL VARCHAR(10))");
    Both("INSERT INTO T VALUES (1, 'ab', 10), (2, 'b', 20), (3, NULL, 30), (4, 'abc', 40), (5, 'b_x', 50), "
         "(6, 'ba', NULL)");
    Both("INSERT INTO U VALUES (1, 'x'), (2, 'y'), (4, 'z'), (6, 'x')");
  }
  void TearDown() override { Session.SetConnected(false); }

  // Two sessions of their own on the file in place of the fixture's, as two
  // processes would hold it.
  void ConnectReaderAndWriter(TKRVLocalSession& reader, TKRVLocalSession& writer) {
    Session.SetConnected(false);
    FDb.Point(reader, "READER", true);
    FDb.Point(writer, "WRITER", true);
    reader.SetConnected(true);
    writer.SetConnected(true);
  }

  // Runs `sql` in `session`; gives what it raised, as FailureCode does.
  int32_t RunAs(TKRVLocalSession& session, const std::string& sql) {
    std::unique_ptr<TKRVQuery> query = NewQuery(sql, &session);
    return FailureCode([&] { query->ExecSQL(); });
  }
  // A kept query for each statement, in `session`.
  std::vector<std::unique_ptr<TKRVQuery>> KeptQueries(const std::vector<std::string>& sqls, TKRVLocalSession& session) {
    std::vector<std::unique_ptr<TKRVQuery>> kept;
    for (const std::string& sql : sqls) kept.push_back(NewQuery(sql, &session));
    return kept;
  }
  std::unique_ptr<TKRVQuery> NewQuery(const std::string& sql, TKRVLocalSession* session = nullptr) {
    auto query = std::make_unique<TKRVQuery>();
    query->EngineSession = session ? session : &Session;
    query->SetDatabaseName(FDb.Name);
    query->SetSQL(sql);
    return query;
  }
  void Exec(const std::string& sql, const TArgs& args = {}) {
    std::unique_ptr<TKRVQuery> query = NewQuery(sql);
    Bind(*query, args);
    query->ExecSQL();
  }
  void Both(const std::string& sql, const TArgs& args = {}) {
    Exec(sql, args);
    Peer.Run(sql, args);
  }
  // A fresh query's run of `sql`.
  TShown Fresh(const std::string& sql, const TArgs& args, bool live, TKRVLocalSession* session = nullptr) {
    std::unique_ptr<TKRVQuery> query = NewQuery(sql, session);
    query->RequestLive = live;
    return OpenAndRead(*query, args);
  }

  krvtest::TTestDatabase FDb{true};
  TKRVLocalSession Session;
  TBoundPeer Peer;
};

struct TSelectCase {
  const char* Sql;
  std::vector<TArgs> Runs;
  // Runs (by position) whose meaning is the engine's own rather than plain
  // SQL (a NULL text compared with `=` tests for NULL): no SQLite check.
  std::vector<size_t> OwnMeaning;
};

// One query object runs each text again and again with new values, while
// rows change between runs: each run shows what a fresh query shows, and
// the rows SQLite finds. The kept parse must neither keep old values nor
// choices the parser made from them (a LIKE prefix, a NULL test, a type).
TEST_F(RunAgain, RepeatedSelectsAgreeWithFreshQueriesAndSQLite) {
  const std::vector<TSelectCase> cases = {
      {"SELECT NAME, V FROM T WHERE ID = :A",
       {{{"A", int64_t{1}}}, {{"A", int64_t{4}}}, {{"A", int64_t{99}}}, {{"A", std::string("2")}}, {{"A", TNull{}}},
        {{"A", int64_t{2}}}},
       {}},
      {"SELECT * FROM T WHERE ID >= :A AND ID < :B ORDER BY ID",
       {{{"A", int64_t{2}}, {"B", int64_t{5}}}, {{"A", int64_t{0}}, {"B", int64_t{100}}},
        {{"A", int64_t{5}}, {"B", int64_t{2}}}},
       {}},
      {"SELECT ID, NAME FROM T WHERE NAME LIKE :P ORDER BY ID",
       {{{"P", std::string("a%")}}, {{"P", std::string("%b%")}}, {{"P", std::string("b_%")}}, {{"P", std::string("b")}},
        {{"P", NullText()}}, {{"P", std::string("b%")}}},
       {}},
      {"SELECT ID FROM T WHERE NAME = :P ORDER BY ID",
       {{{"P", std::string("b")}}, {{"P", NullText()}}, {{"P", std::string("ab")}}},
       {1}},
      {"SELECT T.ID, U.LABEL FROM T JOIN U ON U.ID = T.ID AND U.LABEL <> :L WHERE T.V >= :A ORDER BY T.ID",
       {{{"L", std::string("x")}, {"A", int64_t{0}}}, {{"L", std::string("z")}, {"A", int64_t{20}}},
        {{"L", NullText()}, {"A", int64_t{0}}}, {{"L", std::string("y")}, {"A", int64_t{0}}}},
       {2}},
      {"SELECT T.ID, U.LABEL FROM T LEFT JOIN U ON U.ID = T.ID AND U.LABEL = :L ORDER BY T.ID",
       {{{"L", std::string("x")}}, {{"L", std::string("y")}}},
       {}},
      // Shapes parsed whole again each run: a computed column, a subquery.
      {"SELECT ID, V + :D AS W FROM T WHERE ID <= :A ORDER BY ID",
       {{{"D", int64_t{1}}, {"A", int64_t{3}}}, {{"D", int64_t{100}}, {"A", int64_t{6}}}},
       {}},
      {"SELECT ID FROM T WHERE V > (SELECT MIN(V) FROM T WHERE ID >= :A) ORDER BY ID",
       {{{"A", int64_t{1}}}, {{"A", int64_t{4}}}, {{"A", int64_t{1}}}},
       {}},
  };
  int32_t added = 100;
  for (bool live : {false, true})
    for (const TSelectCase& c : cases) {
      SCOPED_TRACE(std::string(c.Sql) + (live ? " (live)" : ""));
      std::unique_ptr<TKRVQuery> kept = NewQuery(c.Sql);
      kept->RequestLive = live;
      for (size_t run = 0; run < c.Runs.size(); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const TArgs& args = c.Runs[run];
        const TShown shown = OpenAndRead(*kept, args);
        EXPECT_EQ(shown.Code, 0);
        EXPECT_EQ(shown, Fresh(c.Sql, args, live));
        bool own = false;
        for (size_t r : c.OwnMeaning) own = own || r == run;
        if (!own) {
          EXPECT_EQ(shown.Rows, Peer.Run(c.Sql, args));
        }
        // A row that each case's next run could find.
        ++added;
        Both("INSERT INTO T VALUES (:ID, :N, :V)",
             {{"ID", int64_t{added}}, {"N", std::string(added % 2 ? "b" : "abx")}, {"V", int64_t{added % 7}}});
        Both("INSERT INTO U VALUES (:ID, :L)", {{"ID", int64_t{added}}, {"L", std::string(added % 3 ? "x" : "y")}});
      }
    }
}

// A kept SELECT run by one session while another (as another process
// would) adds a column, drops an index, drops the table and makes it anew:
// each run shows what a fresh query shows, the failed run included, and the
// kept query holds the table in none of the gaps.
TEST_F(RunAgain, KeptSelectSeesAnotherSessionsDefinitionChanges) {
  TKRVLocalSession reader, writer;
  ConnectReaderAndWriter(reader, writer);
  auto write = [&](const std::string& sql) { return RunAs(writer, sql); };
  const std::string byId = "SELECT * FROM T WHERE ID >= :A ORDER BY ID";
  const std::string byName = "SELECT ID, NAME FROM T WHERE NAME = :P ORDER BY ID";
  // Without ORDER BY as well: the run takes no index of its own.
  const std::string oneRow = "SELECT * FROM T WHERE ID = :A";
  std::unique_ptr<TKRVQuery> keptById = NewQuery(byId, &reader);
  std::unique_ptr<TKRVQuery> keptByName = NewQuery(byName, &reader);
  std::unique_ptr<TKRVQuery> keptOneRow = NewQuery(oneRow, &reader);
  auto run = [&](TKRVQuery& kept, const std::string& sql, const TArgs& args) {
    const TShown shown = OpenAndRead(kept, args);
    EXPECT_EQ(shown, Fresh(sql, args, false, &reader));
    return shown;
  };
  const TArgs from4 = {{"A", int64_t{4}}};
  EXPECT_EQ(run(*keptById, byId, from4).Columns, "ID;NAME;V;");
  EXPECT_EQ(run(*keptByName, byName, {{"P", std::string("b")}}).Rows, (TRows{{"2", "b"}}));
  EXPECT_EQ(run(*keptOneRow, oneRow, {{"A", int64_t{5}}}).Rows, (TRows{{"5", "b_x", "50"}}));

  ASSERT_EQ(write("ALTER TABLE T ADD (C INTEGER DEFAULT 7)"), 0);
  ASSERT_EQ(write("UPDATE T SET C = ID * 2 WHERE ID > 4"), 0);
  const TShown added = run(*keptById, byId, from4);
  EXPECT_EQ(added.Columns, "ID;NAME;V;C;");
  EXPECT_EQ(added.Rows, (TRows{{"4", "abc", "40", "7"}, {"5", "b_x", "50", "10"}, {"6", "ba", "NULL", "12"}}));
  const TShown addedOne = run(*keptOneRow, oneRow, {{"A", int64_t{5}}});
  EXPECT_EQ(addedOne.Columns, "ID;NAME;V;C;");
  EXPECT_EQ(addedOne.Rows, (TRows{{"5", "b_x", "50", "10"}}));

  ASSERT_EQ(write("DROP INDEX T.T_NAME"), 0);
  EXPECT_EQ(run(*keptByName, byName, {{"P", std::string("ab")}}).Rows, (TRows{{"1", "ab"}}));
  EXPECT_EQ(run(*keptOneRow, oneRow, {{"A", int64_t{1}}}).Rows, (TRows{{"1", "ab", "10", "7"}}));

  // The table goes: the kept query fails as a fresh one does, and works
  // again once the table is back.
  ASSERT_EQ(write("DROP TABLE T"), 0);
  EXPECT_NE(run(*keptById, byId, from4).Code, 0);
  EXPECT_NE(run(*keptByName, byName, {{"P", std::string("b")}}).Code, 0);
  EXPECT_NE(run(*keptOneRow, oneRow, from4).Code, 0);
  ASSERT_EQ(write("CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(10), PRIMARY KEY (ID))"), 0);
  ASSERT_EQ(write("INSERT INTO T VALUES (7, 'b')"), 0);
  EXPECT_EQ(run(*keptById, byId, {{"A", int64_t{0}}}).Rows, (TRows{{"7", "b"}}));
  EXPECT_EQ(run(*keptByName, byName, {{"P", std::string("b")}}).Rows, (TRows{{"7", "b"}}));
  const TShown anew = run(*keptOneRow, oneRow, {{"A", int64_t{7}}});
  EXPECT_EQ(anew.Columns, "ID;NAME;");
  EXPECT_EQ(anew.Rows, (TRows{{"7", "b"}}));
  // Still no table held between runs.
  EXPECT_EQ(write("DROP TABLE T"), 0);

  keptById.reset();
  keptByName.reset();
  keptOneRow.reset();
  writer.SetConnected(false);
  reader.SetConnected(false);
}

// UPDATE and DELETE texts run again and again, outside and inside a
// transaction, a column added between runs and a run that fails on a taken
// key among them: the rows changed and the table after each run are
// SQLite's.
TEST_F(RunAgain, RepeatedUpdatesAndDeletesAgreeWithSQLite) {
  // A failed UPDATE is tried again a few times: without the pauses here.
  struct TNoRetryPause {
    int32_t Was = TKRVStatementLockWaits::UpdateRetrySleepMs;
    TNoRetryPause() { TKRVStatementLockWaits::UpdateRetrySleepMs = 0; }
    ~TNoRetryPause() { TKRVStatementLockWaits::UpdateRetrySleepMs = Was; }
  } noPause;
  const std::string all = "SELECT * FROM T ORDER BY ID";
  auto table = [&] {
    std::unique_ptr<TKRVQuery> query = NewQuery(all);
    return OpenAndRead(*query, {}).Rows;
  };
  for (bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "autocommit");
    const std::string update = "UPDATE T SET V = V + :D WHERE NAME LIKE :P";
    const std::string move = "UPDATE T SET ID = :I WHERE ID = :A";
    const std::string remove = "DELETE FROM T WHERE ID >= :A AND ID < :B";
    std::unique_ptr<TKRVQuery> keptUpdate = NewQuery(update);
    std::unique_ptr<TKRVQuery> keptMove = NewQuery(move);
    std::unique_ptr<TKRVQuery> keptRemove = NewQuery(remove);
    if (transaction) {
      Session.StartTransaction();
      Peer.Run("BEGIN");
    }
    struct TStep {
      TKRVQuery* Query;
      const std::string* Sql;
      TArgs Args;
    };
    const std::vector<TStep> steps = {
        {keptUpdate.get(), &update, {{"D", int64_t{1}}, {"P", std::string("b%")}}},
        {keptRemove.get(), &remove, {{"A", int64_t{5}}, {"B", int64_t{6}}}},
        {keptUpdate.get(), &update, {{"D", int64_t{10}}, {"P", std::string("a%")}}},
        {keptMove.get(), &move, {{"I", int64_t{2}}, {"A", int64_t{1}}}},  // 2 is taken
        {keptMove.get(), &move, {{"I", int64_t{11}}, {"A", int64_t{1}}}},
        {keptUpdate.get(), &update, {{"D", TNull{}}, {"P", std::string("%a%")}}},
        {keptUpdate.get(), &update, {{"D", int64_t{3}}, {"P", std::string("%b")}}},
        {keptRemove.get(), &remove, {{"A", int64_t{100}}, {"B", int64_t{0}}}},
        {keptMove.get(), &move, {{"I", int64_t{1}}, {"A", int64_t{11}}}},
        {keptUpdate.get(), &update, {{"D", int64_t{2}}, {"P", std::string("_%")}}},
        {keptRemove.get(), &remove, {{"A", int64_t{0}}, {"B", int64_t{3}}}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
      const TStep& step = steps[i];
      SCOPED_TRACE(*step.Sql + " step " + std::to_string(i));
      if (i == 5 && !transaction) {
        Exec("ALTER TABLE T ADD (C INTEGER DEFAULT 7)");
        Peer.Run("ALTER TABLE T ADD COLUMN C INTEGER DEFAULT 7");
      }
      Bind(*step.Query, step.Args);
      const int32_t code = FailureCode([&] { step.Query->ExecSQL(); });
      bool peerOk = true;
      Peer.Run(*step.Sql, step.Args, &peerOk);
      EXPECT_EQ(code == 0, peerOk);
      if (code == 0) {
        EXPECT_EQ(step.Query->RowsAffected(), Peer.Changes());
      }
      EXPECT_EQ(table(), Peer.Run(all));
    }
    if (transaction) {
      Session.Commit(true);
      Peer.Run("COMMIT");
    }
    EXPECT_EQ(table(), Peer.Run(all));
    Both("INSERT INTO T (ID, NAME, V) VALUES (1, 'ab', 10), (2, 'b', 20), (5, 'b_x', 50)");
  }
}

// A kept UPDATE whose values are markers alone, a marker inside an
// expression and a literal, run while the parameters change type and
// NULL-ness: each run changes what a fresh query changes on a twin table
// and what SQLite changes, outside and inside a transaction; a run with the
// types of the run before keeps the parsed statement.
TEST_F(RunAgain, KeptUpdateTakesEachRunsValuesAsAFreshParseDoes) {
  for (const char* table : {"K", "E"}) {
    Exec(std::string("CREATE TABLE ") + table +
         " (ID INTEGER NOT NULL, N VARCHAR(10), V INTEGER, W INTEGER, X INTEGER, PRIMARY KEY (ID))");
    Exec(std::string("INSERT INTO ") + table + " VALUES (1, 'ab', 1, 2, 0), (2, 'b', NULL, 3, 0), (3, NULL, 4, NULL, 0)");
  }
  Peer.Run("CREATE TABLE K (ID INTEGER NOT NULL PRIMARY KEY, N VARCHAR(10), V INTEGER, W INTEGER, X INTEGER)");
  Peer.Run("INSERT INTO K VALUES (1, 'ab', 1, 2, 0), (2, 'b', NULL, 3, 0), (3, NULL, 4, NULL, 0)");
  auto text = [](const char* table) {
    return std::string("UPDATE ") + table +
           " SET N = :N, V = :V, W = W * :M + 1, X = 7 WHERE N LIKE :P OR ID = :I";
  };
  auto rowsOf = [&](const char* table) {
    std::unique_ptr<TKRVQuery> query = NewQuery(std::string("SELECT * FROM ") + table + " ORDER BY ID");
    return OpenAndRead(*query, {}).Rows;
  };
  // Runs 0-1, 3-4 and 6-7 have the types of the run before them.
  const std::vector<TArgs> runs = {
      {{"N", std::string("n1")}, {"V", int64_t{5}}, {"M", int64_t{2}}, {"P", std::string("a%")}, {"I", int64_t{3}}},
      {{"N", std::string("n2")}, {"V", int64_t{6}}, {"M", int64_t{3}}, {"P", std::string("%b%")}, {"I", TNull{}}},
      {{"N", int64_t{42}}, {"V", std::string("12")}, {"M", int64_t{3}}, {"P", std::string("n%")}, {"I", TNull{}}},
      {{"N", int64_t{43}}, {"V", std::string("13")}, {"M", TNull{}}, {"P", std::string("4_")}, {"I", int64_t{1}}},
      {{"N", int64_t{44}}, {"V", std::string("-2")}, {"M", int64_t{1}}, {"P", std::string("b%")}, {"I", int64_t{2}}},
      {{"N", NullText()}, {"V", TNull{}}, {"M", int64_t{2}}, {"P", NullText()}, {"I", int64_t{4}}},
      {{"N", std::string("zz")}, {"V", int64_t{8}}, {"M", int64_t{2}}, {"P", std::string("%")}, {"I", TNull{}}},
      {{"N", std::string("y")}, {"V", int64_t{9}}, {"M", int64_t{-1}}, {"P", std::string("z_")}, {"I", int64_t{5}}},
  };
  const std::vector<bool> sameTypes = {false, true, false, false, true, false, false, true};
  int32_t added = 10;
  for (bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "autocommit");
    std::unique_ptr<TKRVQuery> kept = NewQuery(text("K"));
    if (transaction) {
      Session.StartTransaction();
      Peer.Run("BEGIN");
    }
    const void* command = nullptr;
    for (size_t run = 0; run < runs.size(); ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      Bind(*kept, runs[run]);
      ASSERT_EQ(FailureCode([&] { kept->ExecSQL(); }), 0);
      std::unique_ptr<TKRVQuery> fresh = NewQuery(text("E"));
      Bind(*fresh, runs[run]);
      fresh->ExecSQL();
      Peer.Run(text("K"), runs[run]);
      EXPECT_EQ(kept->RowsAffected(), fresh->RowsAffected());
      EXPECT_EQ(kept->RowsAffected(), Peer.Changes());
      const TRows rows = rowsOf("K");
      EXPECT_EQ(rows, rowsOf("E"));
      EXPECT_EQ(rows, Peer.Run("SELECT * FROM K ORDER BY ID"));
      if (transaction) {
        ASSERT_TRUE(kept->KeptTable() && kept->KeptTable()->Processor);
        const void* now = kept->KeptTable()->Processor->CurrentCommand();
        if (sameTypes[run]) {
          EXPECT_EQ(now, command);
        }
        command = now;
      }
      // A row the next run could change.
      ++added;
      const std::string row = "INSERT INTO %T (ID, N, V, W, X) VALUES (:ID, :N, :ID, :ID, 0)";
      const TArgs args = {{"ID", int64_t{added}}, {"N", std::string(added % 2 ? "b4" : "zx")}};
      for (const char* table : {"K", "E"}) {
        std::string sql = row;
        sql.replace(sql.find("%T"), 2, table);
        Exec(sql, args);
        if (*table == 'K') Peer.Run(sql, args);
      }
    }
    if (transaction) {
      Session.Commit(true);
      Peer.Run("COMMIT");
    }
  }
  EXPECT_EQ(rowsOf("K"), Peer.Run("SELECT * FROM K ORDER BY ID"));
}

// A kept UPDATE and a kept DELETE run by one session while another adds a
// column, drops an index, drops a column the UPDATE sets, and drops the
// table and makes it anew: each run changes what SQLite changes, fails
// where a fresh query fails (with its code), and the kept statements hold
// the table in none of the gaps.
TEST_F(RunAgain, KeptUpdateAndDeleteSeeAnotherSessionsDefinitionChanges) {
  TKRVLocalSession reader, writer;
  ConnectReaderAndWriter(reader, writer);
  auto write = [&](const std::string& sql, const char* peerSql) {
    std::unique_ptr<TKRVQuery> query = NewQuery(sql, &writer);
    const int32_t code = FailureCode([&] { query->ExecSQL(); });
    if (peerSql) Peer.Run(peerSql);
    return code;
  };
  const std::string update = "UPDATE T SET V = :V WHERE NAME = :P";
  const std::string remove = "DELETE FROM T WHERE ID = :A";
  std::unique_ptr<TKRVQuery> keptUpdate = NewQuery(update, &reader);
  std::unique_ptr<TKRVQuery> keptRemove = NewQuery(remove, &reader);
  auto table = [&] {
    std::unique_ptr<TKRVQuery> query = NewQuery("SELECT * FROM T ORDER BY ID", &reader);
    return OpenAndRead(*query, {}).Rows;
  };
  // A run that works: SQLite changes the same rows.
  auto run = [&](TKRVQuery& kept, const std::string& sql, const TArgs& args) {
    Bind(kept, args);
    ASSERT_EQ(FailureCode([&] { kept.ExecSQL(); }), 0);
    Peer.Run(sql, args);
    EXPECT_EQ(kept.RowsAffected(), Peer.Changes());
    EXPECT_EQ(table(), Peer.Run("SELECT * FROM T ORDER BY ID"));
  };
  run(*keptUpdate, update, {{"V", int64_t{100}}, {"P", std::string("b")}});
  run(*keptRemove, remove, {{"A", int64_t{3}}});

  ASSERT_EQ(write("ALTER TABLE T ADD (C INTEGER DEFAULT 7)", "ALTER TABLE T ADD COLUMN C INTEGER DEFAULT 7"), 0);
  run(*keptUpdate, update, {{"V", int64_t{101}}, {"P", std::string("ab")}});
  run(*keptRemove, remove, {{"A", int64_t{4}}});

  ASSERT_EQ(write("DROP INDEX T.T_NAME", "DROP INDEX T_NAME"), 0);
  run(*keptUpdate, update, {{"V", int64_t{102}}, {"P", std::string("b")}});
  run(*keptRemove, remove, {{"A", int64_t{5}}});

  // The column the UPDATE sets goes: it fails as a fresh query does.
  ASSERT_EQ(write("ALTER TABLE T DROP V", "ALTER TABLE T DROP COLUMN V"), 0);
  const TArgs lost = {{"V", int64_t{103}}, {"P", std::string("b")}};
  Bind(*keptUpdate, lost);
  const int32_t code = FailureCode([&] { keptUpdate->ExecSQL(); });
  std::unique_ptr<TKRVQuery> fresh = NewQuery(update, &reader);
  Bind(*fresh, lost);
  EXPECT_EQ(code, FailureCode([&] { fresh->ExecSQL(); }));
  EXPECT_EQ(code, 30537);
  EXPECT_EQ(table(), Peer.Run("SELECT * FROM T ORDER BY ID"));
  run(*keptRemove, remove, {{"A", int64_t{6}}});

  // The table goes and comes back with other rows.
  ASSERT_EQ(write("DROP TABLE T", "DROP TABLE T"), 0);
  Bind(*keptRemove, {{"A", int64_t{1}}});
  EXPECT_NE(FailureCode([&] { keptRemove->ExecSQL(); }), 0);
  ASSERT_EQ(write("CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(10), V INTEGER, PRIMARY KEY (ID))",
                  "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(10), V INTEGER)"),
            0);
  ASSERT_EQ(write("INSERT INTO T VALUES (7, 'b', 1), (8, 'c', 2), (9, 'b', 3)",
                  "INSERT INTO T VALUES (7, 'b', 1), (8, 'c', 2), (9, 'b', 3)"),
            0);
  run(*keptUpdate, update, {{"V", int64_t{104}}, {"P", std::string("b")}});
  run(*keptRemove, remove, {{"A", int64_t{8}}});
  // Still no table held between runs.
  EXPECT_EQ(write("DROP TABLE T", nullptr), 0);

  keptUpdate.reset();
  keptRemove.reset();
  writer.SetConnected(false);
  reader.SetConnected(false);
}

}  // namespace

namespace {

// The statements of a save, each a query of its own, run in one
// transaction after another: committed, rolled back (once after a failed
// run), committed again while another session changed rows and added a
// column between two of them. With the parse kept from one transaction to
// the next and with every transaction parsing anew, each run changes what
// SQLite changes and fails where it fails, and the tables end as SQLite's.
class RunAgainAcrossTransactions : public RunAgain {
 protected:
  void Saves(bool keep) {
    krvtest::TSetForScope<bool> keepSwitch(gKRVKeepProcessorsPastTransactions, keep);
    TKRVLocalSession reader, writer;
    ConnectReaderAndWriter(reader, writer);
    const std::string update = "UPDATE T SET NAME = :N, V = :V WHERE ID = :A";
    const std::string remove = "DELETE FROM U WHERE ID >= :A";
    const std::string insert = "INSERT INTO U (ID, LABEL) VALUES (:A, :L)";
    std::unique_ptr<TKRVQuery> keptUpdate = NewQuery(update, &reader);
    std::unique_ptr<TKRVQuery> keptRemove = NewQuery(remove, &reader);
    std::unique_ptr<TKRVQuery> keptInsert = NewQuery(insert, &reader);
    auto run = [&](TKRVQuery& kept, const std::string& sql, const TArgs& args) {
      Bind(kept, args);
      const int32_t code = FailureCode([&] { kept.ExecSQL(); });
      bool ok = true;
      Peer.Run(sql, args, &ok);
      EXPECT_EQ(code == 0, ok) << sql << " code " << code;
      if (ok && code == 0) {
        EXPECT_EQ(kept.RowsAffected(), Peer.Changes()) << sql;
      }
    };
    auto begin = [&] {
      reader.StartTransaction();
      Peer.Run("BEGIN");
    };
    auto end = [&](bool commit) {
      if (commit) {
        reader.Commit(true);
      } else {
        reader.Rollback();
      }
      Peer.Run(commit ? "COMMIT" : "ROLLBACK");
    };
    auto save = [&](int64_t id, const char* name, int64_t firstLine, int lines, bool commit) {
      begin();
      run(*keptUpdate, update, {{"N", std::string(name)}, {"V", id * 10}, {"A", id}});
      run(*keptRemove, remove, {{"A", firstLine}});
      for (int line = 0; line < lines; ++line)
        run(*keptInsert, insert, {{"A", firstLine + line}, {"L", std::string(name)}});
      end(commit);
    };
    auto write = [&](const std::string& sql, const std::string& peerSql) {
      std::unique_ptr<TKRVQuery> query = NewQuery(sql, &writer);
      query->ExecSQL();
      Peer.Run(peerSql);
    };
    save(1, "s1", 10, 3, true);
    save(2, "s2", 10, 2, true);
    save(3, "s3", 10, 2, false);
    // A line key taken twice fails its run; the transaction is rolled back.
    begin();
    run(*keptInsert, insert, {{"A", int64_t{20}}, {"L", std::string("dup")}});
    run(*keptInsert, insert, {{"A", int64_t{20}}, {"L", std::string("dup")}});
    end(false);
    write("UPDATE T SET V = 0 WHERE ID = 2", "UPDATE T SET V = 0 WHERE ID = 2");
    write("DELETE FROM U WHERE ID = 11", "DELETE FROM U WHERE ID = 11");
    write("ALTER TABLE U ADD (C INTEGER DEFAULT 7)", "ALTER TABLE U ADD COLUMN C INTEGER DEFAULT 7");
    save(4, "s4", 10, 4, true);
    save(2, "s5", 12, 1, true);
    for (const char* sql : {"SELECT * FROM T ORDER BY ID", "SELECT ID, LABEL FROM U ORDER BY ID",
                            "SELECT ID, LABEL, C FROM U WHERE ID >= 10 ORDER BY ID"}) {
      std::unique_ptr<TKRVQuery> query = NewQuery(sql, &reader);
      EXPECT_EQ(OpenAndRead(*query, {}).Rows, Peer.Run(sql)) << sql;
    }
    keptUpdate.reset();
    keptRemove.reset();
    keptInsert.reset();
    writer.SetConnected(false);
    reader.SetConnected(false);
  }
};

// Table leaves and result tables opened without field objects (made only
// when something asks) against ones that make them at every open: kept and
// fresh queries of streamed, ordered, joined, DISTINCT, subquery and live
// shapes, a memo column copied through a join, and INSERT ... SELECT, run
// while another session adds a column and drops an index between runs, show
// and copy the same; the plain shapes find SQLite's rows before the
// definitions change.
TEST_F(RunAgain, LeavesWithoutFieldObjectsShowWhatLeavesWithThemShow) {
  Exec("CREATE TABLE M (ID INTEGER NOT NULL, NOTE MEMO, PRIMARY KEY (ID))");
  Exec("CREATE TABLE C (ID INTEGER, NAME VARCHAR(10))");
  for (int64_t id : {1, 2, 4})
    Exec("INSERT INTO M VALUES (:ID, :N)", {{"ID", id}, {"N", std::string(static_cast<size_t>(300 * id), 'm')}});
  TKRVLocalSession reader, writer;
  ConnectReaderAndWriter(reader, writer);
  auto write = [&](const std::string& sql) { return RunAs(writer, sql); };
  const std::vector<std::string> sqls = {
      "SELECT NAME, V FROM T WHERE ID = :A",
      "SELECT * FROM T WHERE ID >= :A ORDER BY V",
      "SELECT ID, NAME FROM T WHERE NAME >= :P ORDER BY NAME",
      "SELECT T.ID, U.LABEL FROM T JOIN U ON U.ID = T.ID WHERE T.ID >= :A ORDER BY T.ID",
      "SELECT M.NOTE, T.NAME FROM M JOIN T ON T.ID = M.ID WHERE M.ID >= :A ORDER BY T.NAME",
      "SELECT ID, NOTE FROM M WHERE ID >= :A",
      "SELECT T.ID, T.V, U.LABEL FROM T LEFT JOIN U ON T.ID = U.ID WHERE T.ID >= :A",
      "SELECT U.ID, T.NAME FROM U JOIN T ON T.ID = U.ID AND T.V <> U.ID WHERE U.ID >= :A",
      // Results of their own: DISTINCT, a subquery's, an IN list's.
      "SELECT DISTINCT NAME FROM T WHERE ID >= :A",
      "SELECT ID FROM T WHERE V > (SELECT MIN(V) FROM T WHERE ID >= :A) ORDER BY ID",
      "SELECT NAME FROM T WHERE ID IN (SELECT ID FROM U WHERE ID >= :A) ORDER BY NAME",
  };
  std::vector<std::unique_ptr<TKRVQuery>> kept = KeptQueries(sqls, reader);
  const std::string copy = "INSERT INTO C SELECT ID, NAME FROM T WHERE ID >= :A";
  std::unique_ptr<TKRVQuery> keptCopy = NewQuery(copy, &reader);
  auto args = [](const std::string& sql, int64_t from) {
    return sql.find(":P") != std::string::npos ? TArgs{{"P", std::string("b")}} : TArgs{{"A", from}};
  };
  for (int round = 0; round < 3; ++round) {
    if (round == 1) {
      ASSERT_EQ(write("ALTER TABLE T ADD (X INTEGER DEFAULT 5)"), 0);
    }
    if (round == 2) {
      ASSERT_EQ(write("DROP INDEX T.T_NAME"), 0);
    }
    for (size_t i = 0; i < sqls.size(); ++i)
      for (bool live : {false, true}) {
        SCOPED_TRACE(sqls[i] + (live ? " (live)" : "") + " round " + std::to_string(round));
        const TArgs a = args(sqls[i], 2);
        kept[i]->RequestLive = live;
        TShown deferred, madeAtOpen;
        {
          krvtest::TSetForScope<bool> defer(gKRVDeferLeafFields, true);
          deferred = OpenAndRead(*kept[i], a);
          EXPECT_EQ(deferred, Fresh(sqls[i], a, live, &reader));
        }
        {
          krvtest::TSetForScope<bool> defer(gKRVDeferLeafFields, false);
          madeAtOpen = Fresh(sqls[i], a, live, &reader);
          EXPECT_EQ(OpenAndRead(*kept[i], a), madeAtOpen);
        }
        EXPECT_EQ(deferred.Code, 0);
        EXPECT_EQ(deferred, madeAtOpen);
        if (round == 0 && i < 4) {
          EXPECT_EQ(deferred.Rows, Peer.Run(sqls[i], a));
        }
      }
    TRows copied[2];
    for (bool defer : {true, false}) {
      krvtest::TSetForScope<bool> deferSwitch(gKRVDeferLeafFields, defer);
      Bind(*keptCopy, {{"A", int64_t{3}}});
      EXPECT_EQ(FailureCode([&] { keptCopy->ExecSQL(); }), 0);
      std::unique_ptr<TKRVQuery> read = NewQuery("SELECT ID, NAME FROM C ORDER BY ID", &reader);
      copied[defer ? 0 : 1] = OpenAndRead(*read, {}).Rows;
      ASSERT_EQ(write("DELETE FROM C"), 0);
    }
    EXPECT_EQ(copied[0], (TRows{{"3", "NULL"}, {"4", "abc"}, {"5", "b_x"}, {"6", "ba"}}));
    EXPECT_EQ(copied[0], copied[1]);
  }
  kept.clear();
  keptCopy.reset();
  writer.SetConnected(false);
  reader.SetConnected(false);
}

// Table leaves of a single-user session take their read lock through their
// own cursor, not through the shared list of leaf locks: kept and fresh
// queries over one table read twice in a statement (a self-join, a scalar
// and an IN subquery) show the same with the switch on and off, and SQLite's
// rows, for new values, a missing key and NULL; inside a transaction and
// after its rollback; while rows, a column and the loss of an index change
// the table between runs. Afterwards the table opens exclusively: no leaf
// kept it open.
TEST_F(RunAgain, SingleUserLeavesLockThroughTheirOwnCursors) {
  const std::vector<TSelectCase> cases = {
      {"SELECT NAME, V FROM T WHERE ID = :A",
       {{{"A", int64_t{1}}}, {{"A", int64_t{99}}}, {{"A", TNull{}}}, {{"A", std::string("4")}}},
       {}},
      {"SELECT A.ID, B.NAME FROM T A JOIN T B ON B.ID = A.ID + 1 WHERE A.ID >= :A ORDER BY A.ID",
       {{{"A", int64_t{2}}}, {{"A", int64_t{50}}}, {{"A", int64_t{0}}}},
       {}},
      {"SELECT ID FROM T WHERE V > (SELECT MIN(V) FROM T WHERE ID >= :A) ORDER BY ID",
       {{{"A", int64_t{3}}}, {{"A", int64_t{1}}}},
       {}},
      {"SELECT NAME FROM T WHERE ID IN (SELECT ID FROM T WHERE V >= :A) ORDER BY NAME",
       {{{"A", int64_t{25}}}, {{"A", int64_t{1000}}}},
       {}},
  };
  int64_t added = 6;
  for (int round = 0; round < 3; ++round) {
    if (round == 1) {
      Exec("ALTER TABLE T ADD (X INTEGER DEFAULT 5)");
    }
    if (round == 2) {
      Exec("DROP INDEX T.T_NAME");
      Peer.Run("DROP INDEX T_NAME");
    }
    for (const TSelectCase& c : cases) {
      SCOPED_TRACE(std::string(c.Sql) + " round " + std::to_string(round));
      std::unique_ptr<TKRVQuery> kept = NewQuery(c.Sql);
      for (const TArgs& args : c.Runs) {
        TShown own, shared;
        {
          krvtest::TSetForScope<bool> path(gKRVOwnLeafLocksSingleUser, true);
          own = OpenAndRead(*kept, args);
          EXPECT_EQ(own, Fresh(c.Sql, args, false));
        }
        {
          krvtest::TSetForScope<bool> path(gKRVOwnLeafLocksSingleUser, false);
          shared = OpenAndRead(*kept, args);
        }
        EXPECT_EQ(own.Code, 0);
        EXPECT_EQ(own, shared);
        EXPECT_EQ(own.Rows, Peer.Run(c.Sql, args));
      }
      // This session's changes inside a transaction are seen, and gone
      // after the rollback, as in SQLite.
      const TArgs first = c.Runs.front();
      Exec("START TRANSACTION");
      Peer.Run("BEGIN");
      Both("UPDATE T SET V = V + 1000 WHERE ID <= 3");
      Both("DELETE FROM T WHERE ID = 4");
      EXPECT_EQ(OpenAndRead(*kept, first).Rows, Peer.Run(c.Sql, first));
      Exec("ROLLBACK");
      Peer.Run("ROLLBACK");
      EXPECT_EQ(OpenAndRead(*kept, first).Rows, Peer.Run(c.Sql, first));
      // A row added between runs, one that the self-join pairs.
      ++added;
      Both("INSERT INTO T (ID, NAME, V) VALUES (:ID, 'n', 7)", {{"ID", added}});
      EXPECT_EQ(OpenAndRead(*kept, first).Rows, Peer.Run(c.Sql, first));
    }
  }
  std::unique_ptr<TKRVTable> alone = FDb.Table(Session, "T");
  alone->Exclusive = true;
  EXPECT_EQ(FailureCode([&] { alone->Open(); }), 0);
  alone->Close();
}

// A run's columns as the query shows them: name, type, size and whether
// required, and its rows.
std::string ResultColumnsShown(TKRVQuery& query, const TArgs& args) {
  Bind(query, args);
  std::string shown;
  const int32_t code = FailureCode([&] {
    query.Open();
    for (int i = 0; i < query.FieldCount(); ++i) {
      TKRVField* f = query.Field(i);
      shown += f->FieldName() + ":" + std::to_string(static_cast<int>(f->DataType())) + ":" +
               std::to_string(f->Size()) + (f->Required() ? "!" : "") + ";";
    }
    for (const auto& row : ReadRows(query)) {
      shown += "|";
      for (const auto& cell : row) shown += cell + ",";
    }
    query.Close();
  });
  return std::to_string(code) + " " + shown;
}

// A kept statement's result cursor takes the projection its last run made
// while the table's definitions stay: its columns (names, aliases that
// collide, types, sizes, auto-increment shown as a plain integer) and rows
// equal a fresh query's with the projection made anew, before and after
// another session adds columns, drops an index, renames a column away and
// back and widens a projected column; a live result edited through
// the kept statement changes the row, not the next run's columns.
TEST_F(RunAgain, KeptProjectionShowsWhatAFreshProjectionShows) {
  Both("CREATE TABLE P (PID AUTOINC, NAME VARCHAR(12), V INTEGER, PRIMARY KEY (PID))");
  Exec("INSERT INTO P (NAME, V) VALUES ('p1', 1), ('p2', 2), ('p3', 3)");
  TKRVLocalSession reader, writer;
  ConnectReaderAndWriter(reader, writer);
  auto write = [&](const std::string& sql) { return RunAs(writer, sql); };
  const std::vector<std::string> sqls = {
      "SELECT NAME, V FROM T WHERE ID = :A",
      "SELECT V AS NAME, NAME, ID AS NAME FROM T WHERE ID >= :A",
      "SELECT * FROM T WHERE ID = :A",
      "SELECT PID, NAME FROM P WHERE PID >= :A",
      "SELECT NAME, PID FROM P WHERE PID = :A",
      "SELECT T.NAME, U.LABEL FROM T JOIN U ON U.ID = T.ID WHERE T.ID >= :A ORDER BY T.ID",
  };
  std::vector<std::unique_ptr<TKRVQuery>> kept = KeptQueries(sqls, reader);
  for (int round = 0; round < 5; ++round) {
    if (round == 1) {
      ASSERT_EQ(write("ALTER TABLE T ADD (X INTEGER DEFAULT 5, Y VARCHAR(3))"), 0);
    }
    if (round == 2) {
      ASSERT_EQ(write("DROP INDEX T.T_NAME"), 0);
      ASSERT_EQ(write("ALTER TABLE P ADD (W INTEGER)"), 0);
    }
    if (round == 3) {
      ASSERT_EQ(write("ALTER TABLE T RENAME NAME TO NM"), 0);
      ASSERT_EQ(write("ALTER TABLE T RENAME NM TO NAME"), 0);
    }
    if (round == 4) {
      ASSERT_EQ(write("ALTER TABLE T MODIFY (NAME VARCHAR(20))"), 0);
    }
    for (size_t i = 0; i < sqls.size(); ++i)
      for (int64_t from : {1, 2, 99, 2}) {
        SCOPED_TRACE(sqls[i] + " from " + std::to_string(from) + " round " + std::to_string(round));
        const TArgs a = {{"A", from}};
        std::string keptShown, freshShown;
        {
          krvtest::TSetForScope<bool> keep(gKRVKeepStatementProjection, true);
          keptShown = ResultColumnsShown(*kept[i], a);
        }
        {
          krvtest::TSetForScope<bool> keep(gKRVKeepStatementProjection, false);
          std::unique_ptr<TKRVQuery> fresh = NewQuery(sqls[i], &reader);
          freshShown = ResultColumnsShown(*fresh, a);
        }
        EXPECT_EQ(keptShown, freshShown);
        EXPECT_EQ(keptShown.rfind("0 ", 0), 0u) << keptShown;
      }
    // A live edit through the kept statement, then its next run.
    TKRVQuery& live = *kept[0];
    live.RequestLive = true;
    Bind(live, {{"A", int64_t{2}}});
    live.Open();
    live.Edit();
    live.FieldByName("V")->SetAsInteger(200 + round);
    live.Post();
    live.Close();
    live.RequestLive = false;
    std::unique_ptr<TKRVQuery> fresh = NewQuery(sqls[0], &reader);
    EXPECT_EQ(ResultColumnsShown(live, {{"A", int64_t{2}}}), ResultColumnsShown(*fresh, {{"A", int64_t{2}}}));
  }
  kept.clear();
  writer.SetConnected(false);
  reader.SetConnected(false);
}

// A stored table's leaf answers column names with its one matching link
// instead of a gathered list: kept and fresh queries show the same columns,
// rows and errors with the switch on and off (qualified names, aliases,
// a name in any case, an unknown name or table, a name two joined leaves
// share, ORDER BY and GROUP BY names, new values, NULL and a missing key),
// and SQLite's rows, while another session adds a column, drops an index
// and renames a column away and back, and inside a transaction and after
// its rollback.
TEST_F(RunAgain, LeafNamesFoundDirectlyMatchTheGatheredList) {
  TKRVLocalSession reader, writer;
  ConnectReaderAndWriter(reader, writer);
  auto write = [&](const std::string& sql) { return RunAs(writer, sql); };
  struct TNameCase {
    std::string Sql;
    bool Peer;  // plain SQL that SQLite answers with the same rows
  };
  const std::vector<TNameCase> cases = {
      {"SELECT NAME, V FROM T WHERE ID = :A", true},
      {"SELECT x.name AS N, X.V FROM T X WHERE x.Id >= :A ORDER BY N", true},
      {"SELECT T.ID, V FROM T WHERE T.ID <= :A ORDER BY V DESC, ID", true},
      {"SELECT V, COUNT(*) AS C FROM T WHERE ID >= :A GROUP BY V ORDER BY V", true},
      {"SELECT A.NAME, B.V FROM T A JOIN T B ON B.ID = A.ID WHERE A.ID >= :A ORDER BY A.ID", true},
      {"SELECT NAME FROM T A JOIN T B ON B.ID = A.ID WHERE A.ID = :A", false},
      {"SELECT NAME FROM T WHERE ID >= :A ORDER BY V DESC, ID", true},
      {"SELECT B.NAME FROM T A JOIN T B ON B.ID = A.ID WHERE A.ID <= :A ORDER BY A.V, B.ID", true},
      {"SELECT NOPE FROM T WHERE ID = :A", false},
      {"SELECT Q.NAME FROM T X WHERE X.ID = :A", false},
  };
  std::vector<std::string> sqls;
  for (const TNameCase& c : cases) sqls.push_back(c.Sql);
  std::vector<std::unique_ptr<TKRVQuery>> kept = KeptQueries(sqls, reader);
  const std::vector<TArgs> runs = {{{"A", int64_t{1}}}, {{"A", int64_t{3}}}, {{"A", int64_t{99}}}, {{"A", TNull{}}}};
  auto compare = [&](size_t i, const TArgs& a, bool peer) {
    std::string direct, gathered;
    {
      krvtest::TSetForScope<bool> path(gKRVLeafNamesDirect, true);
      direct = ResultColumnsShown(*kept[i], a);
      std::unique_ptr<TKRVQuery> fresh = NewQuery(sqls[i], &reader);
      EXPECT_EQ(ResultColumnsShown(*fresh, a), direct);
    }
    {
      krvtest::TSetForScope<bool> path(gKRVLeafNamesDirect, false);
      std::unique_ptr<TKRVQuery> fresh = NewQuery(sqls[i], &reader);
      gathered = ResultColumnsShown(*fresh, a);
      EXPECT_EQ(ResultColumnsShown(*kept[i], a), gathered);
    }
    EXPECT_EQ(direct, gathered);
    EXPECT_EQ(direct.rfind("0 ", 0) == 0, cases[i].Peer) << direct;
    if (peer && cases[i].Peer) {
      krvtest::TSetForScope<bool> path(gKRVLeafNamesDirect, true);
      EXPECT_EQ(OpenAndRead(*kept[i], a).Rows, Peer.Run(sqls[i], a));
    }
  };
  for (int round = 0; round < 4; ++round) {
    if (round == 1) {
      ASSERT_EQ(write("ALTER TABLE T ADD (X INTEGER DEFAULT 5)"), 0);
    }
    if (round == 2) {
      ASSERT_EQ(write("DROP INDEX T.T_NAME"), 0);
    }
    if (round == 3) {
      ASSERT_EQ(write("ALTER TABLE T RENAME NAME TO NM"), 0);
      ASSERT_EQ(write("ALTER TABLE T RENAME NM TO NAME"), 0);
    }
    for (size_t i = 0; i < cases.size(); ++i)
      for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(sqls[i] + " round " + std::to_string(round) + " run " + std::to_string(r));
        // A range from NULL is the engine's own meaning (NULL sorts below
        // every value): no SQLite check for the NULL run.
        compare(i, runs[r], r != 3);
      }
  }
  // The reader's own changes inside a transaction, and after its rollback.
  ASSERT_EQ(RunAs(reader, "START TRANSACTION"), 0);
  Peer.Run("BEGIN");
  ASSERT_EQ(RunAs(reader, "UPDATE T SET V = V + 1000 WHERE ID <= 3"), 0);
  Peer.Run("UPDATE T SET V = V + 1000 WHERE ID <= 3");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(sqls[i] + " in a transaction");
    compare(i, runs[0], true);
  }
  ASSERT_EQ(RunAs(reader, "ROLLBACK"), 0);
  Peer.Run("ROLLBACK");
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(sqls[i] + " after the rollback");
    compare(i, runs[1], true);
  }
  kept.clear();
  writer.SetConnected(false);
  reader.SetConnected(false);
}

TEST_F(RunAgainAcrossTransactions, KeptParsesChangeWhatSQLiteChanges) { Saves(true); }
TEST_F(RunAgainAcrossTransactions, FreshParsesChangeWhatSQLiteChanges) { Saves(false); }

}  // namespace
