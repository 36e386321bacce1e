// The settings screen: the settings row shown and edited (group changes
// wait for Save, the default provider and the password go at once), the
// password kept as a digest, and the choice between the local database and
// a shared one named in "DBPath.cfg".
#include "app/shell/Settings.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <sys/stat.h>

#include <memory>

#include "AppTestEnvironment.h"
#include "KRVPipeRescue.h"
#include "KRVTestSql.h"
#include "OtherWorkstation.h"
#include "ScriptedDialogs.h"
#include "app/shell/BackupRestore.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/Main.h"
#include "app/shell/ProgramPassword.h"
#include "app/shell/SetPassword.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

namespace {

// The main window on a fresh data folder and a settings screen over it.
class TSettingsScreen {
 public:
  TSettingsScreen() {
    SetExecutableFolder(Env.Path("opt/ub04"));
    Main = TfrmBase::Create<TfrmMain>();
    Form = TfrmBase::Create<TfrmSettings>();
  }
  ~TSettingsScreen() {
    Form->Release();
    delete Form;
    Main->Release();
    delete Main;
  }
  // A column of the stored settings row, as the file holds it.
  std::string Stored(const char* column) {
    return krvtest::FirstValue("UB04", std::string("SELECT ") + column + " FROM tblSettings");
  }
  QString DBPathFile() const { return gDataFolder + "DBPath.cfg"; }

  TScratchEnvironment Env;
  TScriptedDialogs Dialogs;
  TfrmMain* Main;
  TfrmSettings* Form;
};

// Fills the password dialog when it shows and presses OK.
void WhenPasswordDialogShows(TfrmSetPassword* dialog, const QString& current, const QString& fresh) {
  QTimer::singleShot(0, dialog, [=] {
    dialog->txtPassword->setText(current);
    dialog->txtNewPassword->setText(fresh);
    dialog->txtVerifyPassword->setText(fresh);
    dialog->OKBtn->click();
  });
  // A bound on the wait that ends with this dialog's answer, so it never
  // answers a later one.
  auto* bound = new QTimer(dialog);
  bound->setSingleShot(true);
  QObject::connect(bound, &QTimer::timeout, dialog, [dialog] { dialog->reject(); });
  QObject::connect(dialog, &QDialog::finished, bound, &QObject::deleteLater);
  bound->start(30000);
}

TEST(TfrmSettings, GroupChangesWaitForSave) {
  TSettingsScreen s;
  krvtest::Exec("UB04", "UPDATE tblSettings SET PrintMode = 2, BackupType = 1");
  s.Main->KRVtblSettings->Refresh();
  s.Form->FormActivate();
  EXPECT_EQ(s.Form->rgPrintMode->ItemIndex(), 1);  // anything but 1 is the second choice
  EXPECT_EQ(s.Form->rgBackupOpt->ItemIndex(), 0);
  EXPECT_EQ(s.Form->rgChargesTotals->ItemIndex(), 0);
  EXPECT_EQ(s.Form->rgUpdateOpt->ItemIndex(), 1);
  EXPECT_FALSE(s.Form->rgOutputMode->isEnabled());
  EXPECT_FALSE(s.Form->actEditCommit->isEnabled());  // loading is no change
  EXPECT_EQ(s.Form->lblDBPath->text(), "Local");

  s.Form->rgPrintMode->Click(0);
  EXPECT_TRUE(s.Form->rgOutputMode->isEnabled());
  EXPECT_TRUE(s.Form->actEditCommit->isEnabled());
  EXPECT_TRUE(s.Main->CheckPrintMode());  // the program reads the pending change at once
  EXPECT_EQ(s.Stored("PrintMode"), "2");  // the file has it only after Save
  s.Form->rgBackupOpt->Click(1);

  s.Form->actEditCommit->trigger();
  ASSERT_EQ(s.Dialogs.Shown.size(), 1u);
  EXPECT_EQ(s.Dialogs.Shown[0].text, "Settings Successfully Saved !");
  EXPECT_FALSE(s.Form->actEditCommit->isEnabled());
  EXPECT_EQ(s.Stored("PrintMode"), "1");
  EXPECT_EQ(s.Stored("BackupType"), "0");
}

// What "Default Provider successfully saved !" reports is stored, the
// pre-fill flag of new claims with it, without a further Save; leaving the
// screen then loses nothing of it.
TEST(TfrmSettings, DefaultProviderIsStoredAtOnceWithItsFlag) {
  TSettingsScreen s;
  s.Form->FormActivate();
  s.Form->txtDefault_Name->setText("General Hospital");
  s.Form->txtDefault_NPI->setText("1234567893");
  s.Form->btnSaveProvider->click();
  EXPECT_EQ(s.Dialogs.Shown.back().text, "Default Provider successfully saved !");
  EXPECT_EQ(s.Stored("DefaultP_Name"), "General Hospital");
  EXPECT_EQ(s.Stored("DefaultP_NPI"), "1234567893");
  EXPECT_EQ(s.Stored("DefaultP_Settings"), "1");
  // The next activation shows what is stored.
  s.Form->txtDefault_Name->clear();
  s.Form->FormActivate();
  EXPECT_EQ(s.Form->txtDefault_Name->text(), "General Hospital");
}

// The boxes take no more than a backup line holds: the fullest settings
// row they can make (every box full of double quotes, which a line
// doubles) still backs up and restores.
TEST(TfrmSettings, TheFullestDefaultProviderStillBacksUp) {
  TSettingsScreen s;
  s.Form->FormActivate();
  const QString quotes(TfrmSettings::kProviderTextMaxLength + 500, u'"');
  for (QLineEdit* edit : {s.Form->txtDefault_Name, s.Form->txtDefault_Address, s.Form->txtDefault_City,
                          s.Form->txtDefault_NPI, s.Form->txtDefault_EIN, s.Form->txtDefault_Phone}) {
    edit->setText(quotes);
    EXPECT_EQ(edit->text().size(), TfrmSettings::kProviderTextMaxLength) << edit->objectName().toStdString();
  }
  s.Form->btnSaveProvider->click();
  s.Form->btnMTBCommitClick();
  krvtest::Exec("UB04", "UPDATE tblSettings SET CHANGEUSER = :p0, ProgPassword = :p1",
                {std::string(50, '"'), std::string(50, '"')});
  const std::string backup = s.Env.Path("full.ubf").toStdString();
  EXPECT_NO_THROW(WriteBackupFile(*s.Main->KRVdbMain, backup));
  EXPECT_NO_THROW(CheckBackupFile(*s.Main->KRVdbMain, backup));
}

TEST(TfrmSettings, PasswordIsKeptAsADigest) {
  TSettingsScreen s;
  s.Form->FormActivate();
  EXPECT_EQ(s.Form->lblSet->text(), "Not Set");
  EXPECT_FALSE(s.Form->btnClear->isEnabled());

  WhenPasswordDialogShows(s.Form->frmSetPassword.get(), {}, "Open Sesame");
  s.Form->btnSet->click();
  const QString stored = QString::fromStdString(s.Stored("ProgPassword"));
  EXPECT_FALSE(stored.contains("Sesame"));
  EXPECT_TRUE(ProgramPasswordMatches(stored, "Open Sesame"));
  EXPECT_EQ(s.Form->lblSet->text(), "Set");
  EXPECT_TRUE(s.Form->btnUpdate->isEnabled());

  // Changing and disabling check the current password against the digest.
  WhenPasswordDialogShows(s.Form->frmSetPassword.get(), "Open Sesame", "Closed");
  s.Form->btnUpdate->click();
  EXPECT_TRUE(ProgramPasswordMatches(QString::fromStdString(s.Stored("ProgPassword")), "Closed"));
  WhenPasswordDialogShows(s.Form->frmSetPassword.get(), "Closed", {});
  s.Form->btnClear->click();
  EXPECT_EQ(s.Stored("ProgPassword"), "NULL");
  EXPECT_EQ(s.Form->lblSet->text(), "Not Set");
}

// The password goes through one view of the settings row and the provider
// and the groups through another: neither may find the row "modified by
// another process", in either order, with or without changes pending, and
// a save that failed is never reported as saved.
TEST(TfrmSettings, PasswordAndProviderSavesDoNotConflict) {
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    TSettingsScreen s;
    s.Form->FormActivate();
    if (order == 2) s.Form->rgBackupOpt->Click(0);  // a pending group change
    auto setPassword = [&] {
      WhenPasswordDialogShows(s.Form->frmSetPassword.get(), {}, "Open Sesame");
      s.Form->btnSet->click();
    };
    auto saveProvider = [&] {
      s.Form->txtDefault_Name->setText("General Hospital");
      s.Form->btnSaveProvider->click();
    };
    if (order == 1) {
      saveProvider();
      setPassword();
    } else {
      setPassword();
      saveProvider();
    }
    saveProvider();  // and again
    s.Form->actEditCommit->setEnabled(true);
    s.Form->actEditCommit->trigger();
    for (const auto& shown : s.Dialogs.Shown) EXPECT_NE(shown.kind, TMsgKind::Error) << shown.text.toStdString();
    EXPECT_EQ(s.Stored("DefaultP_Name"), "General Hospital");
    EXPECT_EQ(s.Stored("DefaultP_Settings"), "1");
    EXPECT_TRUE(ProgramPasswordMatches(QString::fromStdString(s.Stored("ProgPassword")), "Open Sesame"));
    if (order == 2) {
      EXPECT_EQ(s.Stored("BackupType"), "1");
    }
    EXPECT_EQ(s.Dialogs.Shown.back().text, "Settings Successfully Saved !");
  }
}

// The program password as another workstation sets it (empty: none).
void SetPasswordAt(TOtherWorkstation& other, const QString& typed) {
  krvtest::TSqlParam value = nullptr;
  if (!typed.isEmpty()) value = HashProgramPassword(typed).toStdString();
  other.Exec("UPDATE tblSettings SET ProgPassword = :p", {value});
}

// The password state is read anew before it is shown or changed, and a
// change made against a state another workstation has changed since is
// refused with a word to the user: the first password is never replaced
// unseen.
TEST(TfrmSettings, PasswordSetAtAnotherWorkstationIsSeenAndNotReplaced) {
  TSettingsScreen s;
  s.Form->FormActivate();
  ASSERT_EQ(s.Form->lblSet->text(), "Not Set");
  TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
  SetPasswordAt(other, "First");

  // Set pressed on the stale screen: refused before the dialog shows.
  s.Form->btnSet->click();
  ASSERT_EQ(s.Dialogs.Shown.size(), 1u);
  EXPECT_TRUE(s.Dialogs.Shown[0].text.contains("another workstation"));
  EXPECT_EQ(s.Form->lblSet->text(), "Set");
  EXPECT_FALSE(s.Form->btnSet->isEnabled());
  EXPECT_TRUE(ProgramPasswordMatches(QString::fromStdString(s.Stored("ProgPassword")), "First"));
  // The next activation shows the current state too.
  SetPasswordAt(other, {});
  s.Form->FormActivate();
  EXPECT_EQ(s.Form->lblSet->text(), "Not Set");

  // Changed at the other workstation while the dialog was open: refused at
  // the store, the other workstation's password stays.
  s.Dialogs.Shown.clear();
  QTimer::singleShot(0, [&] { SetPasswordAt(other, "Theirs"); });
  WhenPasswordDialogShows(s.Form->frmSetPassword.get(), {}, "Mine");
  s.Form->btnSet->click();
  ASSERT_EQ(s.Dialogs.Shown.size(), 1u);
  EXPECT_TRUE(s.Dialogs.Shown[0].text.contains("nothing was changed"));
  EXPECT_TRUE(ProgramPasswordMatches(QString::fromStdString(s.Stored("ProgPassword")), "Theirs"));
  EXPECT_EQ(s.Form->lblSet->text(), "Set");
}

// A Save whose post fails says so and never "Settings Successfully Saved !".
TEST(TfrmSettings, FailedSaveIsNotReportedAsSaved) {
  TSettingsScreen s;
  s.Form->show();  // activates it
  s.Form->rgBackupOpt->Click(0);
  // The store refuses the post (a full disk, a lost connection).
  s.Main->KRVtblSettings->BeforePost = [](TKRVCustomDataSet&) { throw std::runtime_error("disk full"); };
  s.Form->actEditCommit->trigger();
  ASSERT_FALSE(s.Dialogs.Shown.empty());
  for (const auto& shown : s.Dialogs.Shown) EXPECT_NE(shown.text, "Settings Successfully Saved !");
  EXPECT_EQ(s.Dialogs.Shown.back().kind, TMsgKind::Error);
  EXPECT_TRUE(s.Form->actEditCommit->isEnabled());
  // Closing then asks to save; Yes fails again and the screen stays.
  s.Dialogs.Answers = {TMsgResult::Yes};
  EXPECT_FALSE(s.Form->FormCloseQuery());
  s.Main->KRVtblSettings->BeforePost = nullptr;
  s.Form->actEditCommit->trigger();
  EXPECT_EQ(s.Dialogs.Shown.back().text, "Settings Successfully Saved !");
  EXPECT_EQ(s.Stored("BackupType"), "1");
}

// A chosen file that cannot be opened leaves the program on its database
// and writes no "DBPath.cfg", so the next start is a normal one.
TEST(TfrmSettings, BrowsingToAFileThatDoesNotOpenChangesNothing) {
  TSettingsScreen s;
  const QString foreign = s.Env.Path("server/ub04.krv");
  QDir().mkpath(s.Env.Path("server"));
  QFile file(foreign);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(5000, 'x'));
  file.close();
  const std::string local = s.Main->KRVdbMain->DatabaseFileName();
  s.Form->FormActivate();
  s.Form->rgDBLocation->Click(1);
  s.Dialogs.Answers = {TMsgResult::Yes};
  s.Dialogs.FileNames = {foreign};
  s.Form->btnBrowseDB->click();
  EXPECT_EQ(s.Dialogs.Shown.back().kind, TMsgKind::Error);
  EXPECT_FALSE(QFile::exists(s.DBPathFile()));
  EXPECT_EQ(s.Main->KRVdbMain->DatabaseFileName(), local);
  EXPECT_TRUE(s.Main->KRVdbMain->Connected());
  EXPECT_EQ(s.Stored("SettingsType"), "1");
}

// A named pipe, a folder or a device chosen as the remote database is
// refused at once by name, never waited on; the program stays on its
// database and writes no "DBPath.cfg".
TEST(TfrmSettings, BrowsingToAPathThatIsNotARegularFileIsRefusedAtOnceByName) {
  TSettingsScreen s;
  const QString fifo = s.Env.Path("pipe.krv"), folder = s.Env.Path("folder.krv");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(folder));
  const std::string local = s.Main->KRVdbMain->DatabaseFileName();
  s.Form->FormActivate();
  for (const QString& chosen : {fifo, folder, QStringLiteral("/dev/null")}) {
    SCOPED_TRACE(chosen.toStdString());
    s.Form->rgDBLocation->Click(1);
    s.Dialogs.Shown.clear();
    s.Dialogs.Answers = {TMsgResult::Yes};
    s.Dialogs.FileNames = {chosen};
    krvtest::TPipeRescue rescue(QFile::encodeName(fifo).toStdString());
    s.Form->btnBrowseDB->click();
    EXPECT_FALSE(rescue.Done()) << "the database was waited on";
    ASSERT_FALSE(s.Dialogs.Shown.empty());
    EXPECT_EQ(s.Dialogs.Shown.back().text,
              chosen + " is not a regular file (a named pipe, a device or a folder); it is not used as the database, "
                       "and the program stays on the database it has.");
    EXPECT_FALSE(QFile::exists(s.DBPathFile()));
    EXPECT_EQ(s.Main->KRVdbMain->DatabaseFileName(), local);
    EXPECT_TRUE(s.Main->KRVdbMain->Connected());
  }
}

// A link chosen as the remote database is not used: the clerk is told in
// words of the file and what to do, the engine's text after; the program
// stays on its database and writes no "DBPath.cfg".
TEST(TfrmSettings, ALinkChosenAsTheRemoteDatabaseIsRefusedInTheClerksWords) {
  TSettingsScreen s;
  QDir().mkpath(s.Env.Path("server"));
  CreateDefaultDatabase(s.Env.Path("server/ub04.krv").toStdString(), DatabasePassword());
  const QString link = s.Env.Path("link.krv");
  ASSERT_TRUE(QFile::link(s.Env.Path("server/ub04.krv"), link));
  const std::string local = s.Main->KRVdbMain->DatabaseFileName();
  s.Form->FormActivate();
  s.Form->rgDBLocation->Click(1);
  s.Dialogs.Answers = {TMsgResult::Yes};
  s.Dialogs.FileNames = {link};
  s.Form->btnBrowseDB->click();
  ASSERT_FALSE(s.Dialogs.Shown.empty());
  const QString told = s.Dialogs.Shown.back().text;
  EXPECT_TRUE(told.startsWith("The database file\n" + link + "\nis a symbolic link (a shortcut to another file)."))
      << told.toStdString();
  EXPECT_TRUE(told.endsWith("Native error: 30364)")) << told.toStdString();
  EXPECT_FALSE(QFile::exists(s.DBPathFile()));
  EXPECT_EQ(s.Main->KRVdbMain->DatabaseFileName(), local);
  EXPECT_TRUE(s.Main->KRVdbMain->Connected());
}

TEST(TfrmSettings, SharedDatabaseIsChosenAndGivenUp) {
  TSettingsScreen s;
  const QString shared = s.Env.Path("server/ub04.krv");
  QDir().mkpath(s.Env.Path("server"));
  CreateDefaultDatabase(shared.toStdString(), DatabasePassword());
  s.Form->FormActivate();

  s.Form->rgDBLocation->Click(1);
  EXPECT_TRUE(s.Form->btnBrowseDB->isEnabled());
  EXPECT_FALSE(QFile::exists(s.DBPathFile()));  // nothing yet
  s.Dialogs.Answers = {TMsgResult::Yes};
  s.Dialogs.FileNames = {shared};
  s.Form->btnBrowseDB->click();
  EXPECT_EQ(s.Dialogs.Shown.back().text, "You are now connected to " + shared + ".");
  EXPECT_EQ(s.Main->KRVdbMain->DatabaseFileName(), shared.toStdString());
  EXPECT_TRUE(s.Main->KRVdbMain->Connected());
  QFile file(s.DBPathFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray::fromStdString(EncodeText(shared.toStdString())) + "\r\n");
  file.close();
  // The next activation reconnects to the file named there.
  s.Form->FormActivate();
  EXPECT_EQ(s.Form->rgDBLocation->ItemIndex(), 1);
  EXPECT_EQ(s.Form->lblDBPath->text(), shared);
  EXPECT_TRUE(s.Main->KRVdbMain->Connected());

  // "No" to the question goes back to the local file.
  s.Dialogs.Answers = {TMsgResult::No};
  s.Form->btnBrowseDB->click();
  EXPECT_FALSE(QFile::exists(s.DBPathFile()));
  EXPECT_EQ(s.Form->rgDBLocation->ItemIndex(), 0);
  EXPECT_EQ(s.Form->lblDBPath->text(), "Local");
  EXPECT_EQ(QString::fromStdString(s.Main->KRVdbMain->DatabaseFileName()), gDatabaseFolder + "ub04.krv");
  EXPECT_TRUE(s.Main->KRVdbMain->Connected());
}

}  // namespace
