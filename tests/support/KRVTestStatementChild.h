// Another user of a database file in a forked child process that runs one
// statement each time the test asks, in a statement of its own, and says
// whether it ran.
#pragma once

#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

#include "KRVTestChild.h"
#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "engine/client/KRVLocalSession.h"

namespace krvtest {

class TStatementChild {
 public:
  // Session `key` of `database` in multi-user mode; the n-th Next (n
  // counting from 1) runs `sqlFor(n)`.
  TStatementChild(const TTestDatabase& database, const std::string& key, std::function<std::string(int)> sqlFor) {
    if (pipe(FToChild) != 0 || pipe(FToParent) != 0) return;
    FPid = ForkChild([&] {
      TKRVLocalSession s;
      database.Point(s, key, true);
      s.SetConnected(true);
      char c = 0;
      for (int n = 1; ReadByteWithin(FToChild[0], c, 30000) && c == 'S'; ++n) {
        const char answer = ExecCode({database.Name, s}, sqlFor(n)) == 0 ? 'Y' : 'N';
        if (write(FToParent[1], &answer, 1) != 1) return 2;
      }
      s.SetConnected(false);
      return 0;
    });
  }
  ~TStatementChild() { Finish(); }
  TStatementChild(const TStatementChild&) = delete;
  TStatementChild& operator=(const TStatementChild&) = delete;

  bool Started() const { return FPid >= 0; }
  // Whether the child's next statement ran without an error (false too
  // when it gave no answer within 30 s).
  bool Next() {
    char answer = 0;
    return Started() && write(FToChild[1], "S", 1) == 1 && ReadByteWithin(FToParent[0], answer, 30000) &&
           answer == 'Y';
  }
  // Ends the child and answers its exit code (0: it ended as asked).
  int Finish() {
    int code = -1;
    if (FPid >= 0) {
      if (write(FToChild[1], "E", 1) == 1) code = FinishChild(FPid);
      FPid = -1;
    }
    for (int* fds : {FToChild, FToParent})
      for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) close(std::exchange(fds[i], -1));
    return code;
  }

 private:
  int FToChild[2] = {-1, -1};
  int FToParent[2] = {-1, -1};
  pid_t FPid = -1;
};

}  // namespace krvtest
