// The room a crash leaves taken: a process killed inside a transaction has
// pages marked used in the file that nothing holds. The next process that
// connects alone gives them back, so crashes do not grow the file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/sql/KRVSQLStatements.h"

namespace {

// The pages marked used in the file's maps (service pages left out).
int32_t UsedPages(const std::string& path) {
  TKRVDiskPageManager m;
  bool readOnly = true, repair = false, multiUser = false;
  m.OpenDatabase(path, TKRVPassword{}, readOnly, repair, false, multiUser);
  int32_t used = 0;
  TKRVDatabaseFreeSpaceManager& maps = *m.FreeSpaceManager();
  for (int32_t pageNo = 0; pageNo < m.GetTotalPageCount(); ++pageNo)
    if (!maps.IsServicePage(pageNo) && maps.IsPageUsed(pageNo)) ++used;
  return used;
}

// Twenty children, each connected in multi-user mode as the program is,
// insert rows in a transaction and are killed before they commit. Nothing
// was committed, so once a connection alone has come and gone the file
// uses exactly the pages it used before the first child.
TEST(CrashSpace, PagesOfTransactionsKilledMidwayAreGivenBackByTheNextConnection) {
  KRVRegisterClientSQLCommands();
  krvtest::TTestDatabase db(true);
  {
    TKRVLocalSession s;
    db.Point(s, {}, true);
    s.SetConnected(true);
    const krvtest::TSqlTarget sql{db.Name, s};
    Exec(sql, "CREATE TABLE CLAIMS (ID INTEGER, NAME VARCHAR(200), PRIMARY KEY (ID))");
    Exec(sql, "INSERT INTO CLAIMS VALUES (0, 'first')");
    s.SetConnected(false);
  }
  const int32_t before = UsedPages(db.FileName);
  for (int round = 0; round < 20; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      try {
        TKRVLocalSession s;
        db.Point(s, {}, true);
        s.SetConnected(true);
        const krvtest::TSqlTarget sql{db.Name, s};
        Exec(sql, "START TRANSACTION");
        for (int i = 1; i <= 300; ++i)
          Exec(sql, "INSERT INTO CLAIMS VALUES (:I, 'a claim of some length to fill the pages ' || CAST(:I AS VARCHAR(10)))",
               {i});
        const char done = 1;
        if (write(ready[1], &done, 1) != 1) _exit(3);
        pause();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
      }
      _exit(1);
    }
    close(ready[1]);
    char done = 0;
    const bool made = read(ready[0], &done, 1) == 1;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(ready[0]);
    ASSERT_TRUE(made) << "round " << round;
  }
  {
    TKRVLocalSession s;
    db.Point(s, {}, true);
    s.SetConnected(true);
    s.SetConnected(false);
  }
  EXPECT_EQ(UsedPages(db.FileName), before);
}

}  // namespace
