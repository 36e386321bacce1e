// Program start to the main window, on an empty database the program made
// itself (its password, its data folder in the scratch folder): the
// program as it is built (the browser window's library loaded only at the
// first page) against the same program with no browser window at all, the
// peer, and against the program linked with the web engine and making its
// browser window at start, as it was before the window became a library.
// Each start is a process of its own: the time runs from the fork to the
// moment the main window has shown and the message loop turned once,
// stamped by the child on the system's monotonic clock.
//
// claims_start_<1k|10k|100k>/ours starts the same program on a claims file
// of that many claims (KRVBenchClaims.h: made as the program makes its
// database, with its password), named by the data folder's DBPath.cfg as a
// shared file is, after a clean close; one start first, untimed, so every
// size starts with its file in the system's cache. /ours_cold drops the
// file's pages from the system's cache before each start (the file read
// from the disk, as at the first start of the day). The peer,
// claims_start_<size>/sqlite, opens SQLite's file of the same claims and
// reads its schema. The file's size should add nothing to a start: the
// starts at 10k and 100k against the one at 1k (medians) are printed last.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "app/program/ProgramMain.h"
#include "app/shell/WebBrowser.h"

#ifdef KRV_START_WITH_WEB_ENGINE
#include "app/browser/Browser.h"
#endif

namespace {

int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The child: the program's main block; prints the moment the main window
// showed.
int RunChild(int argc, char** argv, bool browser, bool eager) {
  TProgramStart start;
  if (!browser) start.MakeBrowser = [] { return std::unique_ptr<IWebBrowser>(); };
#ifdef KRV_START_WITH_WEB_ENGINE
  if (eager) start.MakeBrowser = [] { return std::unique_ptr<IWebBrowser>(std::make_unique<TfrmBrowser>()); };
#else
  (void)eager;
#endif
  start.WhenShown = [] {
    std::printf("shown %lld\n", static_cast<long long>(MonotonicNs()));
    std::fflush(stdout);
  };
  // The program reads no argument of the benchmark's.
  int programArgc = 1;
  (void)argc;
  return RunProgram(programArgc, argv, start);
}

}  // namespace

#ifdef KRV_START_WITH_WEB_ENGINE

int main(int argc, char** argv) { return RunChild(argc, argv, true, true); }

#else

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "app/shell/TextCipher.h"
#include "bench/KRVBenchClaims.h"
#include "bench/KRVBenchMain.h"
#include "bench/KRVBenchScratch.h"

extern char** environ;

namespace {

constexpr char kChildArgument[] = "--start-child";
constexpr int32_t kClaimsStartSizes[] = {1000, 10000, 100000};

// This process's environment with `changes` ("NAME=value") put in.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const bool changed = std::any_of(changes.begin(), changes.end(), [&](const std::string& c) {
      return entry.compare(0, c.find('=') + 1, c, 0, c.find('=') + 1) == 0;
    });
    if (!changed) env.push_back(entry);
  }
  env.insert(env.end(), changes.begin(), changes.end());
  return env;
}

// Runs `program` with `args` in the scratch folders, the environment
// changed by `envChanges`; the time from the fork to the child's stamp in
// seconds, or -1 when it failed.
double TimeStart(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& envChanges = {}) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Made before the fork: the child only calls what is safe there.
  const std::vector<std::string> env = ChildEnvironment(envChanges);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return -1;
  const int64_t begun = MonotonicNs();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const auto at = text.find("shown ");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
    std::fprintf(stderr, "start of %s failed: %s\n", program.c_str(), text.c_str());
    return -1;
  }
  return double(std::atoll(text.c_str() + at + 6) - begun) / 1e9;
}

std::string Self() { return QCoreApplication::applicationFilePath().toStdString(); }

std::string WebEngineChild() {
  return QFileInfo(QCoreApplication::applicationFilePath()).dir().filePath("program_start_web_engine_child").toStdString();
}

// Every timed start or peer open of each claims file size, in seconds, for
// the ratios between the sizes printed at the end.
struct TSizeTimes {
  std::map<int32_t, std::vector<double>> Ours, Cold, Peer;
};
TSizeTimes& SizeTimes() {
  static TSizeTimes times;
  return times;
}

// Times starts of `program`; `times` (when given) gets each, and `before`
// (when given) runs before each, outside the time.
void Start(benchmark::State& state, const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::string>& envChanges = {}, std::vector<double>* times = nullptr,
           const std::function<void()>& before = {}) {
  for (auto _ : state) {
    if (before) {
      state.PauseTiming();
      before();
      state.ResumeTiming();
    }
    const double seconds = TimeStart(program, args, envChanges);
    if (seconds < 0) {
      state.SkipWithError("the program did not start");
      return;
    }
    state.SetIterationTime(seconds);
    if (times) times->push_back(seconds);
  }
}

void BM_StartOurs(benchmark::State& state) { Start(state, Self(), {kChildArgument, "library"}); }
void BM_StartWithoutWebEngine(benchmark::State& state) { Start(state, Self(), {kChildArgument, "none"}); }
void BM_StartLinkedWithWebEngine(benchmark::State& state) { Start(state, WebEngineChild(), {}); }

BENCHMARK(BM_StartOurs)->Name("empty_database_start/ours")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StartWithoutWebEngine)
    ->Name("empty_database_start/no_web_engine")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_StartLinkedWithWebEngine)
    ->Name("empty_database_start/ours_linked_web_engine")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The data folder (XDG_DATA_HOME) whose DBPath.cfg names our claims file of
// `claims` claims, the file built at the first call and closed cleanly.
std::string ClaimsDataHome(int32_t claims) {
  static std::map<int32_t, std::string> homes;
  std::string& home = homes[claims];
  if (!home.empty()) return home;
  krvbench::TOurClaimsFile& file = krvbench::OurClaimsFile(claims);
  file.Statements.clear();
  file.Db.Close();
  const std::string made = krvbench::ScratchDir() + "/data-" + krvbench::SizeName(claims);
  const QString folder = QString::fromStdString(made) + "/Dalquintor/UB04";
  QDir().mkpath(folder);
  QFile pathFile(folder + "/DBPath.cfg");
  if (!pathFile.open(QIODevice::WriteOnly)) return {};
  pathFile.write(QByteArray::fromStdString(EncodeText(file.Path) + "\n"));
  pathFile.close();
  home = made;
  return home;
}

// Drops the pages of the file at `path` from the system's cache.
void DropFromCache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

void ClaimsStart(benchmark::State& state, bool cold) {
  const auto claims = static_cast<int32_t>(state.range(0));
  const std::string home = ClaimsDataHome(claims);
  const std::vector<std::string> env{"XDG_DATA_HOME=" + home};
  if (home.empty() || TimeStart(Self(), {kChildArgument, "library"}, env) < 0) {
    state.SkipWithError("the program did not start on the claims file");
    return;
  }
  const std::string path = krvbench::OurClaimsFile(claims).Path;
  TSizeTimes& times = SizeTimes();
  Start(state, Self(), {kChildArgument, "library"}, env, cold ? &times.Cold[claims] : &times.Ours[claims],
        cold ? std::function<void()>([path] { DropFromCache(path); }) : std::function<void()>());
}
void BM_ClaimsStartOurs(benchmark::State& state) { ClaimsStart(state, false); }
void BM_ClaimsStartCold(benchmark::State& state) { ClaimsStart(state, true); }

void BM_ClaimsStartPeer(benchmark::State& state) {
  const auto claims = static_cast<int32_t>(state.range(0));
  const std::string path = krvbench::PeerClaimsFile(claims).Path;
  std::vector<double>& times = SizeTimes().Peer[claims];
  for (auto _ : state) {
    const auto begun = std::chrono::steady_clock::now();
    krvbench::OpenAndClosePeer(path);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    state.SetIterationTime(seconds);
    times.push_back(seconds);
  }
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The start at each size against the start at the smallest, ours and the
// peer's, from the medians of every timed start.
void PrintSizeRatios() {
  const TSizeTimes& t = SizeTimes();
  const int32_t base = kClaimsStartSizes[0];
  std::printf("\nclaims file size against %s claims (medians of every start; ours, ours_cold, SQLite's open)\n",
              krvbench::SizeName(base).c_str());
  const auto median = [](const std::map<int32_t, std::vector<double>>& m, int32_t claims) {
    const auto found = m.find(claims);
    return found == m.end() ? 0.0 : Median(found->second);
  };
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  for (int32_t claims : kClaimsStartSizes) {
    const double o = median(t.Ours, claims), c = median(t.Cold, claims), p = median(t.Peer, claims);
    std::printf("  %-5s ours %8.2f ms %6.3fx   cold %8.2f ms %6.3fx   sqlite %7.4f ms %6.3fx\n",
                krvbench::SizeName(claims).c_str(), o * 1e3, ratio(o, median(t.Ours, base)), c * 1e3,
                ratio(c, median(t.Cold, base)), p * 1e3, ratio(p, median(t.Peer, base)));
  }
}

// The scratch folders every child inherits, with the branding file the
// program needs, and the database the program makes at its first start.
void PrepareScratch(const char* self) {
  krvbench::KeepQtFoldersInScratch();
  const QString config = QString::fromStdString(krvbench::ScratchDir()) + "/config/Dalquintor/UB04";
  QDir().mkpath(config);
  QFile brand(config + "/Brand.ini");
  if (brand.open(QIODevice::WriteOnly)) brand.write("[Brand]\nURL=https://shop.example/forms\n");
  brand.close();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (TimeStart(self, {kChildArgument, "none"}) < 0) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kChildArgument) == 0)
    return RunChild(argc, argv, std::strcmp(argv[2], "none") != 0, false);
  QCoreApplication app(argc, argv);
  PrepareScratch(argv[0]);
  for (int32_t claims : kClaimsStartSizes) {
    const std::string name = "claims_start_" + krvbench::SizeName(claims);
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_ClaimsStartOurs)
        ->Arg(claims)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark((name + "/ours_cold").c_str(), BM_ClaimsStartCold)
        ->Arg(claims)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    benchmark::RegisterBenchmark((name + "/sqlite").c_str(), BM_ClaimsStartPeer)
        ->Arg(claims)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return KRVRunBenchmarks(argc, argv, PrintSizeRatios);
}

#endif
