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

#include "KRVTestChild.h"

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

 private:
  // Kills it, when it runs (by its own id: never 0, which names this
  // process's group).
  void Kill() {
    const qint64 pid = FProcess.processId();
    if (!Running() || pid <= 0) return;
    ::kill(pid_t(pid), SIGKILL);
    FProcess.waitForFinished(30000);
  }

  QProcess FProcess;
};
