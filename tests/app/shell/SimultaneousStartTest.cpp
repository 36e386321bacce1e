// The first start on a new data folder makes the database. Two copies of
// the program started at the same moment there (two processes, each the
// program's own start) both start: one makes the file, the other waits for
// it and opens it, and neither shows an engine error. A copy that waits
// longer than the bound says why and ends; what a start cut short left
// behind keeps no later start from making the file.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <memory>
#include <string>

#include "AppTestEnvironment.h"
#include "KRVTestChild.h"
#include "ScriptedDialogs.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/Main.h"
#include "engine/client/KRVDatabase.h"
#include "platform/KRVLockFile.h"

namespace simultaneous {

struct TMainDeleter {
  void operator()(TfrmMain* main) const {
    main->Release();
    delete main;
  }
};
using TMainPtr = std::unique_ptr<TfrmMain, TMainDeleter>;

// A start in a process of its own, a fresh run of this test program (the
// child test below; a fork of a process that has drawn windows may hang on
// what its other threads held), on the scratch folders of `env`: it makes
// the file `ready`, waits for the file `go` and then runs the program's
// start, writing every message it was shown to `report`; it ends with 0
// when its window came up on a connected database.
struct TStart {
  QProcess Process;
  QString Ready, Report;
  TStart(const TScratchEnvironment& env, const QString& name, const QString& go)
      : Ready(env.Path(name + ".ready")), Report(env.Path(name + ".report")) {
    QProcessEnvironment vars = QProcessEnvironment::systemEnvironment();
    vars.insert("UB04_START_CHILD_FOLDER", env.Path("opt/ub04"));
    vars.insert("UB04_START_CHILD_READY", Ready);
    vars.insert("UB04_START_CHILD_GO", go);
    vars.insert("UB04_START_CHILD_REPORT", Report);
    Process.setProcessEnvironment(vars);
    Process.setStandardOutputFile(QProcess::nullDevice());
    Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Process.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SimultaneousStartChild.StartsWhenTold"});
  }
  ~TStart() { Kill(); }
  // Kills it when it runs (by its own id: never 0, which names this
  // process's group).
  void Kill() {
    const qint64 pid = Process.processId();
    if (Process.state() == QProcess::NotRunning || pid <= 0) return;
    ::kill(pid_t(pid), SIGKILL);
    Process.waitForFinished(30000);
  }
  // Its exit code, once ended; -1 when it had to be killed (the bound only
  // ends a hang) or ended by a signal.
  int Finish() {
    const int limit = int(std::chrono::milliseconds(krvtest::kChildHangLimit).count());
    if (Process.state() != QProcess::NotRunning && !Process.waitForFinished(limit) &&
        Process.state() != QProcess::NotRunning) {
      Kill();
      return -1;
    }
    return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
  }
  std::string Shown() const {
    QFile file(Report);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
  }
};

// Run as a child by TStart.
TEST(SimultaneousStartChild, StartsWhenTold) {
  const QString ready = QString::fromLocal8Bit(qgetenv("UB04_START_CHILD_READY"));
  if (ready.isEmpty()) GTEST_SKIP() << "run by SimultaneousStart.TwoFirstStartsAtOnceBothStartOnTheOneDatabase";
  const QString go = QString::fromLocal8Bit(qgetenv("UB04_START_CHILD_GO"));
  SetExecutableFolder(QString::fromLocal8Bit(qgetenv("UB04_START_CHILD_FOLDER")));
  QFile mark(ready);
  ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
  mark.close();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!QFileInfo::exists(go) && std::chrono::steady_clock::now() < until) QThread::usleep(500);
  ASSERT_TRUE(QFileInfo::exists(go));
  TScriptedDialogs dialogs;
  bool up = false;
  {
    TMainPtr main(TfrmBase::Create<TfrmMain>());
    up = main->KRVdbMain->Connected() && !main->TerminateRequested();
  }
  QFile report(QString::fromLocal8Bit(qgetenv("UB04_START_CHILD_REPORT")));
  ASSERT_TRUE(report.open(QIODevice::WriteOnly));
  for (const auto& shown : dialogs.Shown) report.write(shown.text.toUtf8() + '\n');
  EXPECT_TRUE(up);
}

QString DataFolder(const TScratchEnvironment& env) { return env.Path("data") + "/Dalquintor/UB04/"; }

// A start in this process on a new data folder, its messages scripted.
struct TNewDataFolder {
  TScratchEnvironment Env;
  TScriptedDialogs Dialogs;
  QString Data = DataFolder(Env);
  TNewDataFolder() {
    SetExecutableFolder(Env.Path("opt/ub04"));
    QDir().mkpath(Data);
  }
};


TEST(SimultaneousStart, TwoFirstStartsAtOnceBothStartOnTheOneDatabase) {
  // Each round on a new, empty data folder; starting together, the two
  // used to make the file at once and refuse each other.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TScratchEnvironment env;
    const QString go = env.Path("go");
    TStart first(env, "first", go), second(env, "second", go);
    ASSERT_TRUE(first.Process.waitForStarted(30000));
    ASSERT_TRUE(second.Process.waitForStarted(30000));
    // Both told at once, once both wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!(QFileInfo::exists(first.Ready) && QFileInfo::exists(second.Ready)) &&
           first.Process.state() == QProcess::Running && second.Process.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < until)
      QThread::msleep(5);
    QFile goFile(go);
    ASSERT_TRUE(goFile.open(QIODevice::WriteOnly));
    goFile.close();
    const int firstEnd = first.Finish();
    const int secondEnd = second.Finish();
    const std::string shown = first.Shown() + second.Shown();
    EXPECT_EQ(firstEnd, 0) << shown;
    EXPECT_EQ(secondEnd, 0) << shown;
    EXPECT_EQ(krvtest::WithoutOutsidePaths(shown).find("Native error"), std::string::npos) << shown;
    const QString data = DataFolder(env);
    EXPECT_TRUE(QFileInfo(data + "ub04.krv").isFile());
    EXPECT_FALSE(QFileInfo::exists(data + "ub04.krv.new"));
    EXPECT_FALSE(QFileInfo::exists(data + "ub04.krv.new-lock"));
  }
}

TEST(SimultaneousStart, AStartThatWaitsBeyondTheBoundSaysWhyAndEnds) {
  TNewDataFolder folder;
  const QString& data = folder.Data;
  // Another copy is making the file and does not finish.
  TKRVLockFile maker((data + "ub04.krv.new-lock").toStdString());
  ASSERT_TRUE(maker.Lock(0)) << maker.Error();
  const int kept = gDatabaseMakeWaitMs;
  gDatabaseMakeWaitMs = 300;
  {
    TMainPtr main(TfrmBase::Create<TfrmMain>());
    EXPECT_TRUE(main->TerminateRequested());
    EXPECT_FALSE(main->KRVdbMain->Connected());
  }
  gDatabaseMakeWaitMs = kept;
  ASSERT_EQ(folder.Dialogs.Shown.size(), 1u);
  const QString text = folder.Dialogs.Shown[0].text;
  EXPECT_TRUE(text.startsWith("Another copy of the program is making the database '" + data + "ub04.krv'"))
      << text.toStdString();
  EXPECT_FALSE(WithoutOutsidePaths(text).contains("Native error")) << text.toStdString();
  EXPECT_FALSE(QFileInfo::exists(data + "ub04.krv"));
}

TEST(SimultaneousStart, WhatAStartCutShortLeftDoesNotHoldTheNext) {
  TNewDataFolder folder;
  const QString& data = folder.Data;
  // The lock file, a half-made file and its journal of a start that was
  // killed while it made the database (its lock went with it).
  for (const char* name : {"ub04.krv.new-lock", "ub04.krv.new", "ub04.krv.new-journal"}) {
    QFile file(data + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, '\x5a'));
  }
  {
    TMainPtr main(TfrmBase::Create<TfrmMain>());
    EXPECT_TRUE(main->KRVdbMain->Connected());
    EXPECT_FALSE(main->TerminateRequested());
  }
  EXPECT_TRUE(folder.Dialogs.Shown.empty()) << folder.Dialogs.Shown[0].text.toStdString();
  EXPECT_TRUE(QFileInfo(data + "ub04.krv").isFile());
  for (const char* name : {"ub04.krv.new-lock", "ub04.krv.new", "ub04.krv.new-journal"})
    EXPECT_FALSE(QFileInfo::exists(data + name)) << name;
}

}  // namespace simultaneous
