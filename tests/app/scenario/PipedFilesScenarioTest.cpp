// A named pipe where the program keeps one of its own files ("DBPath.cfg",
// "Registry.ini" and the lock file its writer takes, "Brand.ini", a list's
// layout, "HCFAPos.ini", the quick start guide) is refused at once: the
// clerk is told which file is not a regular file, and the program goes on
// as it does without that file; nothing waits on the pipe, neither the
// start, nor the screen that reads the file, nor the writes at the close.
// Each case runs the program's start in a process of its own, a fresh run
// of this test program (a fork of a process that has drawn windows may
// hang on what its other threads held), so a start held by a pipe ends
// the case (killed after the bound) instead of the test program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QPushButton>

#include <functional>
#include <string>

#include "KRVTestUtil.h"
#include "OtherCopy.h"
#include "ScenarioHarness.h"
#include "app/output/HCFAPrint.h"
#include "app/shell/CommonProcs.h"
#include "engine/client/KRVDatabase.h"

namespace pipedfiles {

// A named pipe at `path` in place of whatever was there.
bool PutPipe(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile::remove(path);
  return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

QString DataFolder(const TScratchEnvironment& env) { return env.Path("data") + "/Dalquintor/UB04/"; }

struct TPipeCase {
  const char* name;
  // The pipe's place, put there before the start (empty: none).
  std::function<QString(const TScratchEnvironment&)> before;
  // What the clerk does once the window is up (pipes put there first).
  std::function<void(TScenario&)> then;
  // The file the message must name, as the clerk sees it.
  std::function<QString(const TScratchEnvironment&)> named;
  bool staysUp;
};

// The lists' layout files in the data folder, each replaced by a pipe.
void PipeTheLayouts() {
  for (const QString& name : QDir(gDataFolder).entryList({"grid*.ini"}, QDir::Files)) PutPipe(gDataFolder + name);
}

const TPipeCase kCases[] = {
    {"DBPath.cfg", [](const TScratchEnvironment& env) { return DataFolder(env) + "DBPath.cfg"; }, {},
     [](const TScratchEnvironment& env) { return DataFolder(env) + "DBPath.cfg"; }, true},
    {"Registry.ini", [](const TScratchEnvironment&) { return UserConfigFolder() + "/Registry.ini"; }, {},
     [](const TScratchEnvironment&) { return UserConfigFolder() + "/Registry.ini"; }, true},
    {"Registry.ini.lock", [](const TScratchEnvironment&) { return UserConfigFolder() + "/Registry.ini.lock"; }, {},
     [](const TScratchEnvironment&) { return UserConfigFolder() + "/Registry.ini.lock"; }, true},
    {"Brand.ini", [](const TScratchEnvironment&) { return UserConfigFolder() + "/Brand.ini"; }, {},
     [](const TScratchEnvironment&) { return UserConfigFolder() + "/Brand.ini"; }, false},
    {"a list's layout", {},
     [](TScenario& s) {
       // Each list writes its layout files as it opens and closes; then
       // they are pipes, and the lists open and close again.
       s.Nav("iTables_Patient");
       s.Nav("iTables_Insurance");
       PipeTheLayouts();
       s.Nav("iTables_Patient");
       s.Nav("iTables_Insurance");
     },
     [](const TScratchEnvironment& env) { return DataFolder(env) + "gridfrmPatient.ini"; }, true},
    {"HCFAPos.ini", [](const TScratchEnvironment& env) { return env.Path("opt/ub04") + "/HCFAPos.ini"; },
     [](TScenario& s) {
       TScenario::WhenModal<TdlgHCFAPrint>([](TdlgHCFAPrint& dialog) { dialog.btnCancel->click(); });
       s.MenuItem("&File", "Print Test");
     },
     [](const TScratchEnvironment& env) { return env.Path("opt/ub04") + "/HCFAPos.ini"; }, true},
    {"the quick start guide",
     [](const TScratchEnvironment& env) { return env.Path("opt/ub04") + "/Quick Start Guide.pdf"; },
     [](TScenario& s) { s.MenuItem("&Help", "Quick Start Guide"); },
     [](const TScratchEnvironment& env) { return env.Path("opt/ub04") + "/Quick Start Guide.pdf"; }, true},
};

struct TOutcome {
  int exit = -1;         // the child's exit code; -1 when it had to be killed
  bool up = false;       // the program was running on its database at the end
  QString named;         // the file the message must name
  QString shown;         // every message shown, one a line
  QString databaseFile;  // the database it was connected to
};

// The case named `name`, or null.
const TPipeCase* CaseNamed(const QString& name) {
  for (const TPipeCase& c : kCases)
    if (name == c.name) return &c;
  return nullptr;
}

// Runs the case in this process: the program starts on the scratch folders
// with the pipe in place, the clerk does what the case does, and the window
// is closed (the settings are written then). Answers the report: "up" or
// "down", the database file, the file to name, then every message shown.
QString RunHere(const TPipeCase& c) {
  QString text;
  try {
    TScenario s([&c, &text](TScratchEnvironment& env) {
      if (c.before && !PutPipe(c.before(env))) text += "no pipe made\n";
    });
    if (c.then) c.then(s);
    const bool up = s.Main->KRVdbMain->Connected() && !s.Main->TerminateRequested();
    text = QString(up ? "up\n" : "down\n") + QString::fromStdString(s.Main->KRVdbMain->DatabaseFileName()) + "\n" +
           c.named(s.Env) + "\n" + text;
    for (const auto& shown : s.Dialogs.Shown) text += shown.text + "\n";
    // The clerk closes the window of a program that is up.
    if (up) s.Main->close();
    TScenario::Settle();
  } catch (const std::exception& e) {
    text = QString("failed\n\n\n") + e.what();
  }
  return text;
}

// Runs the case in a fresh run of this test program (TOtherCopy: the child
// test below), which writes its report to a file; the outcome is read from
// that file.
TOutcome RunCase(const TPipeCase& c) {
  TOutcome outcome;
  krvtest::TScratchDir scratch;
  const QString report = QString::fromStdString(scratch.Dir()) + "/report";
  TOtherCopy child(QStringLiteral("PipedFilesScenarioChild.RunsOneCase"),
                   {{"UB04_PIPED_CASE", QString::fromUtf8(c.name)}, {"UB04_PIPED_REPORT", report}});
  // A start the pipe held never ends: the bound is the case's failure,
  // far above a start on a busy machine.
  outcome.exit = child.Finish(std::chrono::seconds(120));
  if (outcome.exit != 0) return outcome;
  QFile file(report);
  if (!file.open(QIODevice::ReadOnly)) return outcome;
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
  if (lines.size() < 3) return outcome;
  outcome.up = lines[0] == "up";
  outcome.databaseFile = lines[1];
  outcome.named = lines[2];
  outcome.shown = lines.mid(3).join('\n');
  return outcome;
}

// Run as a child by RunCase: runs the case named in the environment and
// writes its report.
TEST(PipedFilesScenarioChild, RunsOneCase) {
  const QString name = QString::fromUtf8(qgetenv("UB04_PIPED_CASE"));
  if (name.isEmpty())
    GTEST_SKIP() << "run by PipedFilesScenario.APipeInPlaceOfTheProgramsOwnFileIsRefusedAndTheProgramGoesOn";
  const TPipeCase* c = CaseNamed(name);
  ASSERT_NE(c, nullptr) << name.toStdString();
  const QByteArray bytes = RunHere(*c).toUtf8();
  QFile report(QString::fromLocal8Bit(qgetenv("UB04_PIPED_REPORT")));
  ASSERT_TRUE(report.open(QIODevice::WriteOnly));
  ASSERT_EQ(report.write(bytes), bytes.size());
}

TEST(PipedFilesScenario, APipeInPlaceOfTheProgramsOwnFileIsRefusedAndTheProgramGoesOn) {
  for (const TPipeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const TOutcome outcome = RunCase(c);
    EXPECT_EQ(outcome.exit, 0) << "held by the pipe";
    if (outcome.exit != 0) continue;
    EXPECT_EQ(outcome.up, c.staysUp) << outcome.shown.toStdString();
    EXPECT_TRUE(outcome.shown.contains(QDir::toNativeSeparators(outcome.named) + " is not a regular file"))
        << outcome.shown.toStdString();
    EXPECT_FALSE(WithoutOutsidePaths(outcome.shown).contains("no pipe made"));
    if (std::string(c.name) == "DBPath.cfg") {
      // Without the file the program opens its own database, and says so.
      EXPECT_TRUE(outcome.databaseFile.endsWith("/Dalquintor/UB04/ub04.krv")) << outcome.databaseFile.toStdString();
      EXPECT_TRUE(outcome.shown.contains("the program opens its own database")) << outcome.shown.toStdString();
    }
    if (std::string(c.name) == "Brand.ini") {
      // As without the file: the start ends with its message.
      EXPECT_TRUE(outcome.shown.contains("Missing Configuration File")) << outcome.shown.toStdString();
    }
  }
}

}  // namespace pipedfiles
