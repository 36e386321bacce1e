// A statement that changes many rows keeps the table's counters (record
// count, change count, auto-increment counters) for the file once, at its
// end: what another session, a restart or a failed statement sees of them
// is what it saw when they were written after every row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVSQLStatements.h"
#include "platform/dataset/KRVField.h"

namespace {

using krvtest::Exec;
using krvtest::FirstValue;

class StatementCounters : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    Connect(FFirst);
    Exec(Target(FFirst), "CREATE TABLE PATIENT (ID AUTOINC, NAME VARCHAR(20), PRIMARY KEY (ID))");
    Exec(Target(FFirst), "CREATE UNIQUE INDEX PATIENT_NAME ON PATIENT (NAME)");
    Exec(Target(FFirst), "CREATE TABLE SOURCE (NAME VARCHAR(20), N INTEGER)");
    for (const char* row : {"('Ann', 1)", "('Bob', 2)", "('Cid', 3)", "('Dee', 4)", "('Eve', 5)"})
      Exec(Target(FFirst), std::string("INSERT INTO SOURCE (NAME, N) VALUES ") + row);
  }
  void TearDown() override {
    FSecond.SetConnected(false);
    FFirst.SetConnected(false);
  }

  bool MultiUser() const { return GetParam(); }
  void Connect(TKRVLocalSession& session) {
    FDb.Point(session, &session == &FFirst ? "" : "second", MultiUser());
    session.SetConnected(true);
  }
  krvtest::TSqlTarget Target(TKRVLocalSession& session) { return {FDb.Name, session}; }

  // The reader: a second session in multi-user mode, or the first one
  // again after a restart (a single-user file is open in one session).
  TKRVLocalSession& Reader() {
    if (!MultiUser()) {
      FFirst.SetConnected(false);
      Connect(FFirst);
      return FFirst;
    }
    if (!FSecond.GetConnected()) Connect(FSecond);
    return FSecond;
  }

  // The table's record count as its counters give it.
  int StoredRecordCount(TKRVLocalSession& session) {
    TKRVTable t;
    t.EngineSession = &session;
    t.SetDatabaseName(FDb.Name);
    t.SetTableName("PATIENT");
    t.Open();
    const int count = t.RecordCount();
    t.Close();
    return count;
  }

  krvtest::TTestDatabase FDb{true};
  TKRVLocalSession FFirst;
  TKRVLocalSession FSecond;
};

// Rows added, changed and removed by statements of many rows: the record
// count a reader gets from the counters is the rows' count, and its next
// auto-increment number follows every number the statements gave.
TEST_P(StatementCounters, ReadersSeeTheCountersOfWholeStatements) {
  Exec(Target(FFirst), "INSERT INTO PATIENT (NAME) SELECT NAME FROM SOURCE");
  Exec(Target(FFirst), "UPDATE PATIENT SET NAME = NAME + 'x' WHERE ID > 2");
  Exec(Target(FFirst), "DELETE FROM PATIENT WHERE ID < 3");
  TKRVLocalSession& reader = Reader();
  EXPECT_EQ(StoredRecordCount(reader), 3);
  EXPECT_EQ(FirstValue(Target(reader), "SELECT COUNT(*) FROM PATIENT"), "3");
  Exec(Target(reader), "INSERT INTO PATIENT (NAME) VALUES ('Fay')");
  EXPECT_EQ(FirstValue(Target(reader), "SELECT ID FROM PATIENT WHERE NAME = 'Fay'"), "6");
  EXPECT_EQ(StoredRecordCount(reader), 4);
}

// A statement refused part way (a duplicate name at its fourth row) takes
// back its rows: readers, and the session itself, find the counters as they
// were before it, so the numbers it gave out are given again.
TEST_P(StatementCounters, AFailedStatementLeavesTheCountersAsTheyWere) {
  Exec(Target(FFirst), "INSERT INTO PATIENT (NAME) VALUES ('Dee')");
  Exec(Target(FFirst), "INSERT INTO PATIENT (NAME) VALUES ('Zed')");
  EXPECT_ANY_THROW(Exec(Target(FFirst), "INSERT INTO PATIENT (NAME) SELECT NAME FROM SOURCE ORDER BY N"));
  EXPECT_ANY_THROW(Exec(Target(FFirst), "UPDATE PATIENT SET NAME = 'Dee' WHERE ID > 0"));
  EXPECT_EQ(StoredRecordCount(FFirst), 2);
  Exec(Target(FFirst), "INSERT INTO PATIENT (NAME) VALUES ('Gus')");
  EXPECT_EQ(FirstValue(Target(FFirst), "SELECT ID FROM PATIENT WHERE NAME = 'Gus'"), "3");
  TKRVLocalSession& reader = Reader();
  EXPECT_EQ(StoredRecordCount(reader), 3);
  Exec(Target(reader), "INSERT INTO PATIENT (NAME) VALUES ('Hal')");
  EXPECT_EQ(FirstValue(Target(reader), "SELECT ID FROM PATIENT WHERE NAME = 'Hal'"), "4");
  EXPECT_EQ(krvtest::RowTexts(Target(reader), "SELECT ID, NAME FROM PATIENT ORDER BY ID"),
            (std::vector<std::string>{"1|Dee", "2|Zed", "3|Gus", "4|Hal"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, StatementCounters, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "MultiUser" : "SingleUser";
                         });

}  // namespace
