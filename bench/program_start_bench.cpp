// Program start to the main window, on an empty database the program made
// itself (its password, its data folder in the scratch folder): the
// program as it is built (the browser window's library loaded only at the
// first page) against the same program with no browser window at all, the
// peer, and against the program linked with the web engine and making its
// browser window at start, as it was before the window became a library.
// Each start is a process of its own: the time runs from the fork to the
// moment the main window has shown and the message loop turned once,
// stamped by the child on the system's monotonic clock.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "bench/KRVBenchMain.h"
#include "bench/KRVBenchScratch.h"

namespace {

constexpr char kChildArgument[] = "--start-child";

// Runs `program` with `args` in the scratch folders; the time from the fork
// to the child's stamp in seconds, or -1 when it failed.
double TimeStart(const std::string& program, const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) return -1;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int64_t begun = MonotonicNs();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execv(program.c_str(), argv.data());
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

void Start(benchmark::State& state, const std::string& program, const std::vector<std::string>& args) {
  for (auto _ : state) {
    const double seconds = TimeStart(program, args);
    if (seconds < 0) {
      state.SkipWithError("the program did not start");
      return;
    }
    state.SetIterationTime(seconds);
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
  return KRVRunBenchmarks(argc, argv);
}

#endif
