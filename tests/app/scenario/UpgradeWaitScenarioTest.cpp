// A start that upgrades an older database shows the program's progress
// window once the upgrade has run a second: from the first step it begins
// after that, with the step it is at of how many, until the upgrade ends
// or fails; a quick upgrade shows none. The upgrade is made slow, where a
// case says so, by its statement hook waiting in its first statement, so
// the second has passed when the second statement begins.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "OlderDatabase.h"
#include "ScenarioHarness.h"
#include "app/shell/SchemaUpgrade.h"
#include "engine/client/KRVClientWindows.h"
#include "engine/disk/KRVDatabaseFile.h"

namespace {

// The upgrade's progress window while it shows, or null.
QWidget* UpgradeWindow() {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->objectName() == QLatin1String("frmUpgradeProgress") && window->isVisible()) return window;
  return nullptr;
}

// What the clerk sees as a statement of the upgrade begins.
struct TSeen {
  qint64 SinceStart = 0;  // milliseconds since just before the start
  bool Shown = false;
  QString Title, Text;
  int Bar = -1;
};

struct TUpgradeWaitCase {
  const char* name;
  std::chrono::milliseconds pause;  // the first statement's wait
  int failAt;                       // the statement whose hook fails (0: none)
};

TEST(UpgradeWait, AnUpgradeOfMoreThanASecondShowsItsStepUntilItEndsOrFails) {
  const TUpgradeWaitCase cases[] = {
      {"quick", std::chrono::milliseconds(0), 0},
      {"slow", std::chrono::milliseconds(kUpgradeWindowDelayMs + 100), 0},
      {"slow, failing at its sixth statement", std::chrono::milliseconds(kUpgradeWindowDelayMs + 100), 6},
  };
  for (const TUpgradeWaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir work;
    const QString file = work.filePath("ub04.krv");
    MakeOlderDatabase(file.toStdString());
    std::vector<TSeen> seen;
    QElapsedTimer clock;
    gUpgradeStatementHook = [&](const std::string& text) {
      if (text.empty()) return;
      TSeen now;
      now.SinceStart = clock.elapsed();
      if (QWidget* window = UpgradeWindow()) {
        now.Shown = true;
        now.Title = window->windowTitle();
        now.Text = window->findChild<QLabel*>("pnlOperation")->text();
        now.Bar = window->findChild<QProgressBar*>("pbMain")->value();
      }
      seen.push_back(now);
      if (seen.size() == 1) std::this_thread::sleep_for(c.pause);
      if (int(seen.size()) == c.failAt) throw std::runtime_error("The share went away.");
    };
    clock.start();
    TScenario s([&](TScratchEnvironment& env) { PointAt(env, file); });
    gUpgradeStatementHook = nullptr;
    EXPECT_EQ(UpgradeWindow(), nullptr) << "the window stayed after the upgrade";
    EXPECT_EQ(s.Main->TerminateRequested(), c.failAt != 0);
    if (c.failAt) {
      EXPECT_TRUE(s.LastMessage().contains("The share went away.")) << s.LastMessage().toStdString();
      EXPECT_EQ(int(seen.size()), c.failAt);
    }
    // The whole upgrade: its statements, the filling of the code tables.
    constexpr int kSteps = 19;
    ASSERT_EQ(int(seen.size()), c.failAt ? c.failAt : kSteps);
    for (size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE("statement " + std::to_string(i + 1));
      const int step = int(i) + 1;
      // Within the first second no window shows, whatever the case.
      if (seen[i].SinceStart < kUpgradeWindowDelayMs) {
        EXPECT_FALSE(seen[i].Shown);
      }
      if (c.pause.count() == 0 || step == 1) continue;
      EXPECT_TRUE(seen[i].Shown);
      EXPECT_EQ(seen[i].Title, "Progress");
      EXPECT_EQ(seen[i].Text, QStringLiteral("Upgrading the database: step %1 of %2").arg(step).arg(kSteps));
      EXPECT_EQ(seen[i].Bar, (step - 1) * 1000 / kSteps);
    }
  }
}

// The client windows of a test: they count the engine's wait windows made
// and show none.
class TCountingWindows : public TKRVClientWindows {
 public:
  std::unique_ptr<TKRVWaitWindow> CreateWaitWindow() override {
    ++Made;
    return nullptr;
  }
  bool AskPassword(std::string&) override { return false; }
  int Made = 0;
};

// The upgrade window as the user-interface thread sees it, sampled by a
// timer of that thread every millisecond it handles its events: its bar,
// how often the bar or the line under it changed, and whether the line
// has said that a step's rows were copied and its changes are being
// saved. Read from a statement's thread too.
class TWindowSampler {
 public:
  TWindowSampler() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      QWidget* window = UpgradeWindow();
      if (!window) return;
      const int bar = window->findChild<QProgressBar*>("pbMain")->value();
      const auto* line = window->findChild<QLabel*>("lblUpgradeTime");
      const QString text = line ? line->text() : QString();
      if (bar != FBar || text != FLine) ++Changes;
      if (text.startsWith("Rows copied; saving the changes")) Saving = true;
      FBar = bar;
      FLine = text;
      Bar = bar;
      Frameless = window->windowFlags().testFlag(Qt::FramelessWindowHint);
    });
    FTimer.start(1);
  }
  // Waits, at most `limit` (which only ends a hang), until `done` holds.
  static bool Await(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  }

  std::atomic<int> Bar{-1}, Changes{0};
  std::atomic<bool> Saving{false}, Frameless{false};

 private:
  QTimer FTimer;
  int FBar = -1;
  QString FLine;
};

// No wait window of the engine's (with its Abort, which the upgrade would
// not honour) is made while the upgrade runs, also for its ALTERs, which
// make one elsewhere: the upgrade's own window takes its place, its bar
// moving on within an ALTER's step while the ALTER runs. The upgrade is
// made slow by its first statement waiting, so that its window shows for
// the ALTERs after it; each of their writes waits until the window has
// moved into the step.
TEST(UpgradeWait, TheEnginesWaitWindowGivesWayToTheUpgradesOwn) {
  QTemporaryDir work;
  const QString file = work.filePath("ub04.krv");
  MakeOlderDatabase(file.toStdString());
  TCountingWindows counting;
  TKRVClientWindows* before = nullptr;
  TWindowSampler window;
  int statements = 0;
  std::atomic<int> alterStep{0};
  std::map<int, int> barInAlter;  // step -> the highest bar seen while it ran
  std::mutex seen;
  gUpgradeStatementHook = [&](const std::string& text) {
    if (text.empty()) {
      TKRVDatabaseFile::FaultHook = nullptr;
      return;
    }
    ++statements;
    if (statements == 1) std::this_thread::sleep_for(std::chrono::milliseconds(kUpgradeWindowDelayMs + 100));
    alterStep = text.rfind("ALTER", 0) == 0 && statements > 1 ? statements : 0;
  };
  constexpr int kSteps = 19;
  TKRVDatabaseFile::FaultHook = [&](const char* call) {
    const int step = alterStep;
    if (step == 0 || std::strcmp(call, "write") != 0) return 0;
    const int start = (step - 1) * 1000 / kSteps;
    TWindowSampler::Await([&] { return window.Bar > start; });
    const std::lock_guard<std::mutex> lock(seen);
    barInAlter[step] = std::max(barInAlter[step], int(window.Bar));
    return 0;
  };
  {
    TScenario s([&](TScratchEnvironment& env) {
      before = KRVRegisterClientWindows(&counting);
      PointAt(env, file);
    });
    gUpgradeStatementHook = nullptr;
    TKRVDatabaseFile::FaultHook = nullptr;
    KRVRegisterClientWindows(before);
    ASSERT_FALSE(s.Main->TerminateRequested()) << s.LastMessage().toStdString();
  }
  EXPECT_EQ(counting.Made, 0);
  ASSERT_FALSE(barInAlter.empty());
  for (const auto& [step, bar] : barInAlter) EXPECT_GT(bar, (step - 1) * 1000 / kSteps) << "step " << step;
}

// A statement that runs long (on a slow disk: the test holds each sync of
// the ALTER of the claims' part E until the window has changed three times
// and the step has run past a second) does not hold the window still: it
// keeps moving, its line saying at the end that the step's rows are copied
// and its changes are being saved. The window has no title bar, so no
// close button that does nothing.
TEST(UpgradeWait, TheWindowMovesWhileALongStepSavesItsChanges) {
  QTemporaryDir work;
  const QString file = work.filePath("ub04.krv");
  MakeOlderDatabase(file.toStdString());
  TWindowSampler window;
  int statements = 0;
  std::atomic<bool> holding{false}, moved{true};
  std::atomic<int> held{0};
  std::chrono::steady_clock::time_point begun;
  gUpgradeStatementHook = [&](const std::string& text) {
    ++statements;
    if (statements == 1) std::this_thread::sleep_for(std::chrono::milliseconds(kUpgradeWindowDelayMs + 100));
    holding = text.find("tbl_PARTE_Main") != std::string::npos;
    begun = std::chrono::steady_clock::now();
  };
  TKRVDatabaseFile::FaultHook = [&](const char* call) {
    if (!holding || !moved || std::strcmp(call, "flush") != 0) return 0;
    ++held;
    const int before = window.Changes;
    moved = TWindowSampler::Await([&] {
      return window.Changes >= before + 3 && std::chrono::steady_clock::now() - begun > std::chrono::milliseconds(1200);
    });
    return 0;
  };
  {
    TScenario s([&](TScratchEnvironment& env) { PointAt(env, file); });
    gUpgradeStatementHook = nullptr;
    TKRVDatabaseFile::FaultHook = nullptr;
    ASSERT_FALSE(s.Main->TerminateRequested()) << s.LastMessage().toStdString();
  }
  ASSERT_GT(held, 0) << "the ALTER's commit was not met";
  EXPECT_TRUE(moved) << "the window stood still while the step ran";
  EXPECT_TRUE(window.Saving);
  EXPECT_TRUE(window.Frameless);
}

}  // namespace
