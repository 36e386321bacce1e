// What the benchmarks that measure a child process share: running this
// program again with other arguments and reading the child's peak memory,
// and, in the child, the program's database opened around one piece of
// work.
#pragma once

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/shell/DatabaseSchema.h"
#include "engine/client/KRVDatabase.h"
#include "engine/foundation/KRVModules.h"

// Runs this program as a child with `args`; answers the child's peak
// resident set in MB, or -1 when it did not end with exit code 0.
inline double KRVRunChildPeakMB(const std::vector<std::string>& args) {
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  std::vector<char*> argv{const_cast<char*>(self.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return double(usage.ru_maxrss) / 1024.0;
}

// Opens the database component `name` on `file` with the program's
// password (and with `programConnection` as the program connects: several
// users), runs `work` on it and closes it; answers `work`'s answer, 1 when
// it raised (its text goes to stderr).
inline int KRVWithProgramDatabase(const std::string& name, const std::string& file,
                                  const std::function<int(TKRVDatabase&)>& work, bool programConnection = false) {
  TKRVDatabase db;
  db.SetDatabaseName(name);
  db.SetDatabaseFileName(file);
  db.Password = DatabasePassword();
  if (programConnection) SetProgramConnection(db);
  db.SilentMode = true;
  db.Open();
  int rc = 0;
  try {
    rc = work(db);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    rc = 1;
  }
  db.Close();
  return rc;
}

// The body of a child's main: the engine's modules around `work`.
inline int KRVRunChild(const std::function<int()>& work) {
  KRVStartEngineModules();
  const int rc = work();
  KRVStopEngineModules();
  return rc;
}
