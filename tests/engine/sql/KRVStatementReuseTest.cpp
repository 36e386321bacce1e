// A statement text run again with new parameter values: the query keeps the
// parsed statement from one run to the next (and inside a transaction its
// table too); every run gives what a fresh parse of the text gives, also
// after a failed run, a definition change between runs, or values of
// another type.
#include <gtest/gtest.h>

#include <string>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "platform/dataset/KRVField.h"

namespace {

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

}  // namespace
