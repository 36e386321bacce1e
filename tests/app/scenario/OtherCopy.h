// Another copy of the program for a scenario, started fresh: this test
// program run again with only one child test, which skips unless its
// environment names its work. A fork of a process that has drawn windows
// may hang on what its other threads held at the fork, so a scenario
// never forks its window's process.
#pragma once

#include <signal.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <chrono>
#include <memory>
#include <thread>

#include "KRVTestChild.h"
#include "ScenarioHarness.h"

class TOtherCopy {
 public:
  // Starts `childTest` ("Suite.Name") with `vars` added to this process's
  // environment.
  TOtherCopy(const QString& childTest, const QMap<QString, QString>& vars) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = vars.begin(); it != vars.end(); ++it) env.insert(it.key(), it.value());
    FProcess.setProcessEnvironment(env);
    FProcess.setStandardOutputFile(QProcess::nullDevice());
    FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProcess.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + childTest});
    FProcess.waitForStarted(30000);
  }
  ~TOtherCopy() { Kill(); }
  TOtherCopy(const TOtherCopy&) = delete;
  TOtherCopy& operator=(const TOtherCopy&) = delete;

  bool Running() const { return FProcess.state() != QProcess::NotRunning; }
  // Its exit code once it ended (0: its child test passed); -1 when it was
  // ended by a signal, or killed after `limit` (which only ends a hang).
  int Finish(std::chrono::seconds limit = krvtest::kChildHangLimit) {
    // An end already seen (by an event loop run meanwhile) is not waited
    // for again.
    if (Running() && !FProcess.waitForFinished(int(std::chrono::milliseconds(limit).count())) && Running()) {
      Kill();
      return -1;
    }
    return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
  }
  // Whether the file `path` came while the copy runs, within `limit`.
  bool WaitForFile(const QString& path, std::chrono::seconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!QFileInfo::exists(path) && std::chrono::steady_clock::now() < until) {
      if (!Running()) return QFileInfo::exists(path);
      QThread::msleep(2);
    }
    return QFileInfo::exists(path);
  }

  // Kills it, when it runs (by its own id: never 0, which names this
  // process's group).
  void Kill() {
    const qint64 pid = FProcess.processId();
    if (!Running() || pid <= 0) return;
    ::kill(pid_t(pid), SIGKILL);
    FProcess.waitForFinished(30000);
  }

 private:
  QProcess FProcess;
};

// The work a batch-file scenario gives another copy of the program, which
// touches no database of the clerk's: it chooses `Batch`, answers `Answer`
// to the program's Append / Overwrite question and writes `Claims` claims
// of its own, `Pause` apart; once its first claim is in, it makes the file
// `Started` when one is named.
struct TOtherBatchWork {
  QString Batch;
  int Answer = 0;
  int Claims = 0;
  QString Started;

  // Starts the child test `childTest` with this work.
  std::unique_ptr<TOtherCopy> Run(const QString& childTest) const {
    return std::make_unique<TOtherCopy>(childTest, QMap<QString, QString>{{"UB04_OTHER_BATCH", Batch},
                                                                          {"UB04_OTHER_ANSWER", QString::number(Answer)},
                                                                          {"UB04_OTHER_CLAIMS", QString::number(Claims)},
                                                                          {"UB04_OTHER_STARTED", Started}});
  }
  // The work this process was started with; `Batch` is empty where none.
  static TOtherBatchWork Given() {
    return {QString::fromLocal8Bit(qgetenv("UB04_OTHER_BATCH")), qgetenv("UB04_OTHER_ANSWER").toInt(),
            qgetenv("UB04_OTHER_CLAIMS").toInt(), QString::fromLocal8Bit(qgetenv("UB04_OTHER_STARTED"))};
  }
  // Does the work through the main window of `s`, whose claim print image
  // the child test has set.
  void Write(TScenario& s, std::chrono::microseconds pause) const {
    s.Dialogs.FileNames = {Batch};
    s.Main->AskAppendOverwrite = [answer = Answer](const QString&) { return answer; };
    for (int i = 0; i < Claims; ++i) {
      ASSERT_TRUE(s.Main->OpenBatchFile("1")) << i;
      if (i == 0 && !Started.isEmpty()) {
        QFile mark(Started);
        ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
      }
      if (Claims > 1) std::this_thread::sleep_for(pause);
    }
  }
};
