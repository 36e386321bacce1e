// The program as started from its file: what the process runs under once
// it is up. A write beyond the file-size limit must fail with an error the
// writer reports (and cleans up after), so the program ignores SIGXFSZ,
// which would otherwise end it half-way through a file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <signal.h>

#include <optional>

#include "AppTestEnvironment.h"

namespace {

// The signals the process `pid` ignores (the SigIgn mask of its status);
// nullopt when it cannot be read (the process ended).
std::optional<unsigned long long> IgnoredSignals(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("SigIgn:")) continue;
    bool ok = false;
    const unsigned long long mask = line.mid(7).trimmed().toULongLong(&ok, 16);
    if (ok) return mask;
  }
  return std::nullopt;
}

}  // namespace

TEST(ProgramStart, TheProgramIgnoresTheFileSizeSignal) {
  TScratchEnvironment env;  // the child finds its XDG folders in the scratch folder
  QProcess program;
  QProcessEnvironment childEnv = QProcessEnvironment::systemEnvironment();
  childEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  program.setProcessEnvironment(childEnv);
  // The program starts as a shell would start it: the signal at its default.
  program.setChildProcessModifier([] { ::signal(SIGXFSZ, SIG_DFL); });
  program.start(QStringLiteral(KRV_PROGRAM_FILE), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  // Up once it has made its database (it set its process up before that).
  const QString database = env.Path("data") + "/Dalquintor/UB04/ub04.krv";
  for (int i = 0; i < 1800 && !QFile::exists(database) && program.state() == QProcess::Running; ++i)
    QThread::msleep(100);
  const std::optional<unsigned long long> ignored = IgnoredSignals(program.processId());
  program.kill();
  program.waitForFinished(10000);
  ASSERT_TRUE(QFile::exists(database)) << program.readAll().toStdString();
  ASSERT_TRUE(ignored.has_value());
  EXPECT_TRUE(*ignored & (1ull << (SIGXFSZ - 1))) << std::hex << *ignored;
}
