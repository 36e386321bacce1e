// Auto-increment numbers stay unique across inserts, sessions, restarts and
// processes, in single-user and in multi-user mode: two processes inserting
// into one table of one file at once never hand out one number twice, and a
// number given before a restart is not given again after it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

namespace {

// Inserts `count` rows named `tag` through SQL and as many through the table
// component; returns how many failed.
int InsertRows(const krvtest::TTestDatabase& db, bool multiUser, const std::string& tag, int count) {
  int failed = 0;
  TKRVLocalSession s;
  db.Point(s, "", multiUser);
  s.SetConnected(true);
  {
    TKRVQuery q;
    q.EngineSession = &s;
    q.SetDatabaseName(db.Name);
    q.SetSQL("INSERT INTO PATIENT (NAME) VALUES (:N)");
    TKRVTable t;
    t.EngineSession = &s;
    t.SetDatabaseName(db.Name);
    t.SetTableName("PATIENT");
    t.Open();
    for (int i = 0; i < count; ++i) {
      try {
        q.ParamByName("N").SetAsString(tag);
        q.ExecSQL();
      } catch (const std::exception&) {
        ++failed;
      }
      try {
        t.Append();
        t.FieldByName("NAME")->SetAsString(tag);
        t.Post();
      } catch (const std::exception&) {
        ++failed;
        if (t.State() != TKRVDataSetState::dsBrowse) t.Cancel();
      }
    }
    t.Close();
  }
  s.SetConnected(false);
  return failed;
}

std::multiset<int64_t> StoredIds(const krvtest::TTestDatabase& db) {
  std::multiset<int64_t> ids;
  TKRVLocalSession s;
  db.Point(s);
  s.SetConnected(true);
  {
    TKRVTable t;
    t.EngineSession = &s;
    t.SetDatabaseName(db.Name);
    t.SetTableName("PATIENT");
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) ids.insert(t.FieldByName("PATIENTID")->GetAsLargeInt());
    t.Close();
  }
  s.SetConnected(false);
  return ids;
}

class AutoincSessions : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    KRVRegisterClientSQLCommands();
    TKRVLocalSession s;
    FDb.Point(s);
    s.SetConnected(true);
    krvtest::Exec({FDb.Name, s},
                  "CREATE TABLE PATIENT (PATIENTID AUTOINC, NAME VARCHAR(20), "
                  "PRIMARY KEY (PATIENTID))");
    s.SetConnected(false);
  }
  krvtest::TTestDatabase FDb{true};
};

TEST_P(AutoincSessions, EveryInsertGetsANewNumberAlsoAfterARestart) {
  const bool multiUser = GetParam();
  EXPECT_EQ(InsertRows(FDb, multiUser, "first", 3), 0);
  EXPECT_EQ(InsertRows(FDb, multiUser, "again", 3), 0);  // a restart between
  const std::multiset<int64_t> ids = StoredIds(FDb);
  EXPECT_EQ(ids, (std::multiset<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_P(AutoincSessions, TwoProcessesInsertingAtOnceGetDistinctNumbers) {
  const bool multiUser = GetParam();
  if (!multiUser) GTEST_SKIP() << "a single-user file is open in one process at a time";
  constexpr int kRows = 60;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 1;
    try {
      code = InsertRows(FDb, true, "child", kRows) == 0 ? 0 : 2;
    } catch (...) {
    }
    _exit(code);
  }
  const int failed = InsertRows(FDb, true, "parent", kRows);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(failed, 0);
  const std::multiset<int64_t> ids = StoredIds(FDb);
  EXPECT_EQ(ids.size(), static_cast<size_t>(4 * kRows));
  EXPECT_EQ(std::set<int64_t>(ids.begin(), ids.end()).size(), ids.size());
  // And after both are gone the next number is above every one given.
  EXPECT_EQ(InsertRows(FDb, true, "later", 1), 0);
  const std::multiset<int64_t> after = StoredIds(FDb);
  EXPECT_EQ(*after.rbegin(), *ids.rbegin() + 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, AutoincSessions, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "MultiUser" : "SingleUser";
                         });

}  // namespace
