// A start whose record of piece folders ("Pieces.lst") lists a folder on a
// share that does not answer (an NFS, CIFS or sshfs share whose server
// went away): the real main window opens, the program ends, and the folder
// stays in the record for a later start. The start runs in another copy of
// the program (TOtherCopy), whose wait for the window and for its end has a
// limit that only ends a hang; once on a FUSE share whose server is
// stopped, once on this program's own open that waits
// (KRVUnansweringOpen.h).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <thread>

#include "KRVTestChild.h"
#include "KRVUnansweringFolder.h"
#include "OtherCopy.h"
#include "ScenarioHarness.h"
#include "platform/KRVLeftovers.h"

namespace {

using krvtest::TUnansweringFolder;
using krvtest::TUnansweringKind;

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The other copy: its record lists the folders of UB04_START_FOLDERS (one a
// line). It makes the file UB04_START_SHOWN once its main window shows,
// waits (bounded) until the piece UB04_START_PIECE the sweep removes is
// gone, ends its main window, and copies its record to UB04_START_RECORD.
TEST(StartShareOtherCopy, Starts) {
  const QByteArray folders = qgetenv("UB04_START_FOLDERS");
  if (folders.isEmpty()) GTEST_SKIP() << "run by the StartWithAFolderThatDoesNotAnswer tests";
  TScenario s([&](TScratchEnvironment&) {
    QFile record(QDir(UserConfigFolder()).filePath("Pieces.lst"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(folders);
    record.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  });
  ASSERT_NE(s.Main, nullptr);
  ASSERT_TRUE(s.Main->isVisible());
  QFile(qEnvironmentVariable("UB04_START_SHOWN")).open(QIODevice::WriteOnly);
  // The sweep goes on beside the window.
  const QString piece = qEnvironmentVariable("UB04_START_PIECE");
  for (int i = 0; i < 10000 && QFileInfo::exists(piece); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(QFileInfo::exists(piece));
  s.Main->Release();
  delete s.Main;
  s.Main = nullptr;
  QFile copy(qEnvironmentVariable("UB04_START_RECORD"));
  ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
  copy.write(ReadAll(QDir(UserConfigFolder()).filePath("Pieces.lst")));
}

class StartWithAFolderThatDoesNotAnswer : public testing::TestWithParam<TUnansweringKind> {};

// The record lists a folder of backups holding a piece a killed run left,
// then the folder that does not answer. The window shows, the piece goes
// while it shows, and the program ends; its record still lists the folder
// that did not answer.
TEST_P(StartWithAFolderThatDoesNotAnswer, TheWindowOpensTheProgramEndsAndTheFolderStaysListed) {
  QTemporaryDir dir;
  const QString base = QFileInfo(dir.path()).canonicalFilePath(), backups = base + "/backups";
  ASSERT_TRUE(QDir().mkpath(backups));
  TKRVMaker earlierBoot = KRVThisMaker();
  earlierBoot.Boot ^= 1;
  const QString piece =
      QString::fromStdString(KRVPieceName((backups + "/Backup_12172026.ubf").toStdString(), earlierBoot, "Ab12Cd"));
  {
    QFile file(piece);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Smith,John,1960-01-02,123-45-6789\n");
  }
  TUnansweringFolder share(GetParam(), (base + "/ub04-unanswering-share").toStdString());
  if (!share.Ready()) GTEST_SKIP() << share.Why();
  const QString folder = QString::fromStdString(share.Path());
  const QString shown = base + "/shown", record = base + "/record";
  QMap<QString, QString> vars{{"UB04_START_FOLDERS", backups + "\n" + folder + "\n"},
                              {"UB04_START_SHOWN", shown},
                              {"UB04_START_PIECE", piece},
                              {"UB04_START_RECORD", record},
                              {krvtest::kUnansweringVariable, QString::fromStdString(share.ChildName())}};
  // The sanitizer build's leak check at a process's end first stops every
  // thread of it, and a thread waiting on a stopped share can be killed but
  // never stopped: that check would wait for the share. The copy's end is
  // checked without it there (the end itself kills such a thread).
  if (GetParam() == TUnansweringKind::StoppedShare)
    vars.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":detect_leaks=0");
  TOtherCopy copy("StartShareOtherCopy.Starts", vars);
  ASSERT_TRUE(copy.WaitForFile(shown, krvtest::kChildHangLimit)) << "the main window did not show";
  EXPECT_EQ(copy.Finish(), 0) << "the program did not end";
  EXPECT_FALSE(QFileInfo::exists(piece));
  EXPECT_TRUE(ReadAll(record).split('\n').contains(folder.toUtf8())) << ReadAll(record).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Kinds, StartWithAFolderThatDoesNotAnswer,
                         testing::Values(TUnansweringKind::StoppedShare, TUnansweringKind::WaitingOpen),
                         [](const testing::TestParamInfo<TUnansweringKind>& info) {
                           return std::string(krvtest::KindName(info.param));
                         });

}  // namespace
