// Waits of processes inserting into one table at once, each insert its own
// commit, as clerks on one database file do: the longest single insert of
// any process (the wait a clerk sees) and the whole run's time, for two and
// four processes, on our engine in multi-user mode and on SQLite with a
// rollback journal and with WAL (busy timeout 60 s). The longest waits are
// printed as counters ("longest_ms") and their ratios at the end.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/KRVBenchMain.h"
#include "bench/KRVBenchScratch.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLStatements.h"

namespace {

constexpr int32_t kInserts = 600;  // per process

std::map<std::string, double>& LongestByName() {
  static std::map<std::string, double> longest;
  return longest;
}

// Runs `work(process)` in `processes` children at once; answers the longest
// single wait any of them reports, in milliseconds.
template <typename TWork>
double InProcesses(int processes, TWork work) {
  std::vector<std::pair<pid_t, int>> children;
  for (int p = 0; p < processes; ++p) {
    int fd[2];
    if (pipe(fd) != 0) std::abort();
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
      close(fd[0]);
      double longest = -1;
      try {
        longest = work(p);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "process %d: %s\n", p, e.what());
      }
      const bool sent = write(fd[1], &longest, sizeof longest) == static_cast<ssize_t>(sizeof longest);
      _exit(sent && longest >= 0 ? 0 : 1);
    }
    close(fd[1]);
    children.emplace_back(pid, fd[0]);
  }
  double longest = 0;
  for (auto [pid, fd] : children) {
    double one = -1;
    if (read(fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one) || one < 0) std::abort();
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    longest = std::max(longest, one);
  }
  return longest;
}

template <typename TInsert>
double TimedInserts(int process, TInsert insert) {
  double longest = 0;
  for (int32_t i = 0; i < kInserts; ++i) {
    const auto start = std::chrono::steady_clock::now();
    insert(process * 1000000 + i);
    longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return longest;
}

void Report(benchmark::State& state, const std::string& who, double longest) {
  state.counters["longest_ms"] = longest;
  state.counters["inserts"] = static_cast<double>(kInserts * state.range(0));
  double& kept = LongestByName()[std::to_string(state.range(0)) + " processes/" + who];
  kept = std::max(kept, longest);
}

void BM_Ours(benchmark::State& state) {
  KRVRegisterClientSQLCommands();
  const std::string path = krvbench::ScratchDir() + "/waits.krv";
  const int processes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(path.c_str());
    std::remove((path + "-journal").c_str());
    {
      TKRVLocalSession s;
      s.DatabaseName = "Waits";
      s.DatabaseFileName = path;
      s.CreateDatabase();
      s.SetConnected(true);
      TKRVQuery q;
      q.EngineSession = &s;
      q.SetDatabaseName("Waits");
      q.SetSQL("CREATE TABLE T (ID INTEGER NOT NULL, NAME VARCHAR(40), PRIMARY KEY (ID))");
      q.ExecSQL();
      s.SetConnected(false);
    }
    state.ResumeTiming();
    const double longest = InProcesses(processes, [&](int process) {
      TKRVLocalSession s;
      s.DatabaseName = "Waits";
      s.DatabaseFileName = path;
      s.MultiUser = true;
      s.SetConnected(true);
      auto q = std::make_unique<TKRVQuery>();
      q->EngineSession = &s;
      q->SetDatabaseName("Waits");
      q->SetSQL("INSERT INTO T VALUES (:I, :N)");
      const double result = TimedInserts(process, [&](int32_t id) {
        q->ParamByName("I").SetAsInteger(id);
        q->ParamByName("N").SetAsString("patient " + std::to_string(id));
        q->ExecSQL();
      });
      q.reset();
      s.SetConnected(false);
      return result;
    });
    Report(state, "ours", longest);
  }
}

void SqliteRun(benchmark::State& state, const char* journalMode) {
  const std::string path = krvbench::ScratchDir() + "/waits.sqlite";
  const int processes = static_cast<int>(state.range(0));
  auto open = [&](sqlite3** db) {
    if (sqlite3_open(path.c_str(), db) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(*db, 60000);
  };
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    {
      sqlite3* db = nullptr;
      open(&db);
      sqlite3_exec(db, (std::string("PRAGMA journal_mode=") + journalMode).c_str(), nullptr, nullptr, nullptr);
      sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    state.ResumeTiming();
    const double longest = InProcesses(processes, [&](int process) {
      sqlite3* db = nullptr;
      open(&db);
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
      const double result = TimedInserts(process, [&](int32_t id) {
        const std::string name = "patient " + std::to_string(id);
        sqlite3_bind_int(insert, 1, id);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(insert);
      });
      sqlite3_finalize(insert);
      sqlite3_close(db);
      return result;
    });
    Report(state, std::string("sqlite ") + journalMode, longest);
  }
}

void BM_SqliteRollback(benchmark::State& state) { SqliteRun(state, "DELETE"); }
void BM_SqliteWal(benchmark::State& state) { SqliteRun(state, "WAL"); }


// Named by the number of processes, so that each peer is compared with ours
// on the same work.
const bool kRegistered = [] {
  for (int processes : {2, 4}) {
    const std::string work = "inserts_" + std::to_string(processes) + "_processes/";
    for (auto [who, run] : {std::pair{"ours", &BM_Ours}, std::pair{"sqlite_rollback", &BM_SqliteRollback},
                            std::pair{"sqlite_wal", &BM_SqliteWal}})
      benchmark::RegisterBenchmark((work + who).c_str(), run)
          ->Arg(processes)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  const int result = KRVRunBenchmarks(argc, argv);
  std::printf("\nlongest single insert (ms) and ratio ours / peer\n");
  const auto& longest = LongestByName();
  for (const auto& [name, ms] : longest) {
    std::printf("  %-32s %9.1f", name.c_str(), ms);
    const std::string processes = name.substr(0, name.find('/'));
    const auto ours = longest.find(processes + "/ours");
    if (ours != longest.end() && ours->first != name && ms > 0) std::printf("   ours / this %6.2f", ours->second / ms);
    std::printf("\n");
  }
  return result;
}
