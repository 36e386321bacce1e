// Who may read what the program writes: under the usual umask (022) the
// folders it makes are the user's alone, and so are the database, its
// journal, a backup, "DBPath.cfg" and "Registry.ini"; a batch file the
// user names follows the umask but never opens for others' writing.
#include "app/shell/FileModes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QPushButton>

#include "AppTestEnvironment.h"
#include "ScriptedDialogs.h"
#include "app/shell/BackupRestore.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/Main.h"
#include "app/shell/Settings.h"
#include "app/shell/ShellHooks.h"
#include "app/shell/osReg.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

namespace {

// The mode bits of `path`, or -1 when it is not there.
int ModeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

class TUmask {
 public:
  explicit TUmask(mode_t mask) : FOld(::umask(mask)) {}
  ~TUmask() { ::umask(FOld); }

 private:
  mode_t FOld;
};

}  // namespace

TEST(FileModes, WhatHoldsPatientsOrSecretsIsTheUsersAlone) {
  TUmask umask(022);
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  // The branding beside the program, so that the program makes the config
  // folder itself.
  SetExecutableFolder(env.Path("opt/ub04"));
  QDir().mkpath(env.Path("opt/ub04"));
  QFile::copy(QDir(UserConfigFolder()).filePath("Brand.ini"), env.Path("opt/ub04/Brand.ini"));
  QDir(env.Path("config")).removeRecursively();
  TfrmMain* main = TfrmBase::Create<TfrmMain>();
  TfrmSettings* settings = TfrmBase::Create<TfrmSettings>();

  const QString data = env.Path("data") + "/Dalquintor/UB04/";
  ASSERT_EQ(gDataFolder, data);
  EXPECT_EQ(ModeOf(env.Path("data/Dalquintor")), 0700);
  EXPECT_EQ(ModeOf(data), 0700);
  EXPECT_EQ(ModeOf(data + "ub04.krv"), 0600);
  // A commit leaves its journal beside the file.
  main->KRVtblSettings->Edit();
  main->KRVtblSettings->FieldByName("FirstRun")->SetAsInteger(1);
  main->KRVtblSettings->Post();
  EXPECT_EQ(ModeOf(data + "ub04.krv-journal"), 0600);

  ASSERT_TRUE(TosRegistry().WriteValue("Test", "Value", "1"));
  EXPECT_EQ(ModeOf(UserConfigFolder()), 0700);
  EXPECT_EQ(ModeOf(TosRegistry::FileName()), 0600);

  const QString backup = env.Path("backup.txt");
  WriteBackupFile(*main->KRVdbMain, backup.toStdString());
  EXPECT_EQ(ModeOf(backup), 0600);
  // Replacing a backup that was open to everyone makes it private too.
  QFile::setPermissions(backup, QFileDevice::Permissions(0x6666));
  WriteBackupFile(*main->KRVdbMain, backup.toStdString());
  EXPECT_EQ(ModeOf(backup), 0600);

  const QString shared = env.Path("server/ub04.krv");
  QDir().mkpath(env.Path("server"));
  CreateDefaultDatabase(shared.toStdString(), DatabasePassword());
  EXPECT_EQ(ModeOf(shared), 0600);
  settings->FormActivate();
  settings->rgDBLocation->Click(1);
  dialogs.Answers = {TMsgResult::Yes};
  dialogs.FileNames = {shared};
  settings->btnBrowseDB->click();
  EXPECT_EQ(ModeOf(data + "DBPath.cfg"), 0600);

  // The batch file the user names, made for every workstation to append
  // to: what the umask leaves of 0666.
  ClaimServices().WriteClaimPrintImage = [](QIODevice& page, int) { page.write("PAGE\r\n"); };
  const struct {
    mode_t mask;
    int mode;
  } batches[] = {{022, 0644}, {002, 0664}, {000, 0666}, {077, 0600}, {027, 0640}};
  for (const auto& b : batches) {
    const TUmask batchMask(b.mask);
    const QString batch = env.Path(QStringLiteral("batch%1.txt").arg(b.mask, 3, 8, QLatin1Char('0')));
    dialogs.FileNames = {batch};
    ASSERT_TRUE(main->OpenBatchFile("1"));
    main->CloseBatchFile();
    EXPECT_EQ(ModeOf(batch), b.mode) << batch.toStdString();
  }
  ClaimServices().WriteClaimPrintImage = nullptr;
  settings->Release();
  delete settings;
  main->Release();
  delete main;
}
