// Workstations that start together on a shared database of an older build,
// each another copy of the program (TOtherCopy: this test program run again
// with the child test below) on a workstation folder of its own whose
// "DBPath.cfg" names the one shared file. One of them upgrades the
// database; the others wait for it, their progress window saying that
// another workstation is bringing the database up to date, and then open
// it; every one reaches its main window with no message, and the database
// is what a start alone makes of it. A start whose upgrader dies while it
// waits finishes the upgrade itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DatabaseContents.h"
#include "OlderDatabase.h"
#include "OtherCopy.h"
#include "ScenarioHarness.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/SchemaUpgrade.h"

namespace sharedupgrade {

// Whether the upgrade's progress window shows, saying that another
// workstation upgrades the database.
bool ShowsWaitForOther() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() != QLatin1String("frmUpgradeProgress") || !window->isVisible()) continue;
    if (auto* text = window->findChild<QLabel*>("pnlOperation"); text && text->text() == UpgradeElsewhereText())
      return true;
  }
  return false;
}

void WriteFile(const QString& path, const QString& text = {}) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(text.toUtf8());
}

// Waits for the file `path`, at most `limit` (which only ends a hang).
bool AwaitFile(const QString& path, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!QFileInfo::exists(path) && std::chrono::steady_clock::now() < until) QThread::msleep(5);
  return QFileInfo::exists(path);
}

// The other copy: one workstation's start on the shared database the test
// names, once the test's "go" file is there. It makes "<report>.waiting"
// when its window says it waits for another workstation, and
// "<report>.upgrading" as it begins the upgrade's first statement, which
// then waits for the test's "release" file when one is named; with a
// "hold" statement it makes "<report>.held" there and stays until the test
// kills it; with a wait bound in milliseconds it waits that long at most.
// Its report: whether it reached its main window, whether it
// waited, how many statements of the upgrade it ran, every message shown.
TEST(SharedUpgradeOtherCopy, Starts) {
  const QString file = qEnvironmentVariable("UB04_SHARED_DATABASE");
  if (file.isEmpty()) GTEST_SKIP() << "run by the SharedUpgrade tests";
  const QString report = qEnvironmentVariable("UB04_SHARED_REPORT");
  const QString release = qEnvironmentVariable("UB04_SHARED_RELEASE");
  const int holdAt = qEnvironmentVariableIntValue("UB04_SHARED_HOLD_AT");
  if (const int bound = qEnvironmentVariableIntValue("UB04_SHARED_WAIT_MS")) gUpgradeWaitMs = bound;
  WriteFile(report + ".ready");
  ASSERT_TRUE(AwaitFile(qEnvironmentVariable("UB04_SHARED_GO")));
  bool waited = false;
  int statements = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (waited || !ShowsWaitForOther()) return;
    waited = true;
    WriteFile(report + ".waiting");
  });
  watch.start(5);
  gUpgradeStatementHook = [&](const std::string& text) {
    if (text.empty()) return;
    if (++statements == 1) {
      WriteFile(report + ".upgrading");
      if (!release.isEmpty()) AwaitFile(release);
    }
    if (statements == holdAt) {
      WriteFile(report + ".held");
      QThread::sleep(120);
    }
  };
  TScenario s([&](TScratchEnvironment& env) { PointAt(env, file); });
  gUpgradeStatementHook = nullptr;
  watch.stop();
  QString out = QStringLiteral("main %1\nwaited %2\nstatements %3\n")
                    .arg(int(!s.Main->TerminateRequested()))
                    .arg(int(waited))
                    .arg(statements);
  for (const auto& shown : s.Dialogs.Shown) out += QStringLiteral("message ") + shown.text + QLatin1Char('\n');
  WriteFile(report, out);
}

// One workstation's copy of the program, started on the shared file.
struct TWorkstation {
  QString Report;
  std::unique_ptr<TOtherCopy> Copy;

  TWorkstation(const QString& report, const QMap<QString, QString>& vars) : Report(report) {
    QMap<QString, QString> all = vars;
    all.insert("UB04_SHARED_REPORT", report);
    Copy = std::make_unique<TOtherCopy>(QStringLiteral("SharedUpgradeOtherCopy.Starts"), all);
  }
  bool Has(const char* mark) const { return QFileInfo::exists(Report + QLatin1String(mark)); }
  // The report's lines, once the copy ended.
  QStringList Lines() const {
    QFile file(Report);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  // Reached its main window with no message.
  void ExpectInWithoutAMessage() const {
    const QStringList lines = Lines();
    ASSERT_GE(lines.size(), 3) << "no report";
    EXPECT_EQ(lines[0], "main 1");
    EXPECT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
  }
};

// The older database, what a start alone makes of it, and a copy of it
// the workstations share.
class TSharedDatabase {
 public:
  TSharedDatabase() {
    QDir().mkpath(FWork.filePath("shared"));
    QDir().mkpath(FWork.filePath("tmp"));
    const QString fixture = FWork.filePath("fixture.krv");
    MakeOlderDatabase(fixture.toStdString());
    EXPECT_TRUE(QFile::copy(fixture, FWork.filePath("alone.krv")));
    EXPECT_TRUE(QFile::copy(fixture, Shared()));
    TScenario alone([&](TScratchEnvironment& env) { PointAt(env, FWork.filePath("alone.krv")); });
    EXPECT_FALSE(alone.Main->TerminateRequested()) << alone.LastMessage().toStdString();
    if (!alone.Main->TerminateRequested()) Upgraded = Contents(*alone.Main->KRVdbMain);
  }

  QString Shared() const { return FWork.filePath("shared/ub04.krv"); }
  QString Path(const QString& name) const { return FWork.filePath(name); }
  // A workstation on the shared file, its report at `name`.
  std::unique_ptr<TWorkstation> Start(const QString& name, QMap<QString, QString> vars) const {
    vars.insert("UB04_SHARED_DATABASE", Shared());
    vars.insert("TMPDIR", FWork.filePath("tmp"));
    return std::make_unique<TWorkstation>(FWork.filePath(name), vars);
  }
  // The shared file is what the start alone made of its copy.
  void ExpectUpgraded() const {
    ASSERT_FALSE(Upgraded.empty());
    EXPECT_EQ(Upgraded.at("TBLVERSION"), (std::vector<std::string>{"CodesVersion;BuildVersion;", "1.01;65;"}));
    TKRVDatabase db;
    db.SetDatabaseName("SHARED_AFTER");
    db.SetDatabaseFileName(Shared().toStdString());
    db.Password = DatabasePassword();
    db.SilentMode = true;
    db.Open();
    EXPECT_EQ(Differences(Upgraded, Contents(db)), "") << "alone / shared";
    db.Close();
  }

  TContents Upgraded;

 private:
  QTemporaryDir FWork;
};

// Two and three workstations started together: one upgrades (held at its
// first statement until every other one says it waits), the others wait
// with their window saying why, and all reach their main windows with no
// message; the database is what a start alone makes of it.
TEST(SharedUpgrade, TwoOrThreeStartsTogetherOnAnOlderSharedDatabaseAllReachTheirMainWindows) {
  for (const int count : {2, 3}) {
    SCOPED_TRACE(std::to_string(count) + " workstations");
    TSharedDatabase db;
    const QString go = db.Path("go"), release = db.Path("release");
    std::vector<std::unique_ptr<TWorkstation>> stations;
    for (int i = 0; i < count; ++i)
      stations.push_back(db.Start(QStringLiteral("station%1").arg(i), {{"UB04_SHARED_GO", go},
                                                                       {"UB04_SHARED_RELEASE", release}}));
    for (const auto& station : stations) ASSERT_TRUE(station->Copy->WaitForFile(station->Report + ".ready", std::chrono::seconds(120)));
    WriteFile(go);
    // Until one upgrades and every other waits, or a second one upgrades
    // too (or one ended); the bound only ends a hang.
    int upgrading = 0, waiting = 0, running = count;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
      upgrading = waiting = running = 0;
      for (const auto& station : stations) {
        upgrading += station->Has(".upgrading");
        waiting += station->Has(".waiting");
        running += station->Copy->Running();
      }
      if (upgrading > 1 || running < count || (upgrading == 1 && waiting == count - 1)) break;
      QThread::msleep(5);
    }
    WriteFile(release);
    EXPECT_EQ(upgrading, 1);
    EXPECT_EQ(waiting, count - 1);
    for (const auto& station : stations) {
      EXPECT_EQ(station->Copy->Finish(), 0);
      station->ExpectInWithoutAMessage();
    }
    db.ExpectUpgraded();
  }
}

// A workstation waits for another one's upgrade, whose copy is killed half
// way (two statements run): the waiting one finishes the upgrade, reaches
// its main window with no message, and the database is what a start alone
// makes of it. Before that, a start whose wait ran past its bound said why
// and ended.
TEST(SharedUpgrade, AStartWhoseUpgraderDiesFinishesTheUpgrade) {
  TSharedDatabase db;
  const QString go = db.Path("go");
  WriteFile(go);
  const auto upgrader = db.Start("upgrader", {{"UB04_SHARED_GO", go}, {"UB04_SHARED_HOLD_AT", "3"}});
  ASSERT_TRUE(upgrader->Copy->WaitForFile(upgrader->Report + ".held", std::chrono::seconds(120)));
  {
    const auto impatient = db.Start("impatient", {{"UB04_SHARED_GO", go}, {"UB04_SHARED_WAIT_MS", "300"}});
    EXPECT_EQ(impatient->Copy->Finish(), 0);
    const QString report = impatient->Lines().join(QLatin1Char('\n'));
    EXPECT_TRUE(report.startsWith("main 0\nwaited 1\nstatements 0\nmessage Another workstation has been bringing "
                                  "the database '" + db.Shared() + "' up to date for more than"))
        << report.toStdString();
    EXPECT_TRUE(report.contains("Program will now close.")) << report.toStdString();
  }
  const auto waiter = db.Start("waiter", {{"UB04_SHARED_GO", go}});
  ASSERT_TRUE(waiter->Copy->WaitForFile(waiter->Report + ".waiting", std::chrono::seconds(120)))
      << "the second start did not wait for the first one's upgrade";
  upgrader->Copy->Kill();
  EXPECT_EQ(upgrader->Copy->Finish(), -1);
  EXPECT_EQ(waiter->Copy->Finish(), 0);
  waiter->ExpectInWithoutAMessage();
  const QStringList lines = waiter->Lines();
  ASSERT_GE(lines.size(), 3);
  EXPECT_NE(lines[2], "statements 0") << "the waiting start did not finish the upgrade";
  db.ExpectUpgraded();
}

}  // namespace sharedupgrade
