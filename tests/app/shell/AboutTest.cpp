/*
 * Drives the three small shell dialogs, about box, overwrite question and backup prompt, through
 * their real widgets and checks what the user would see or what ends up stored. Modal forms block
 * in exec(), so their clicks are queued as zero timers beforehand and run once the dialog's event
 * loop starts. Each also gets a 60 second timer that ends the dialog, so an unanswered one cannot
 * hang the run. The backup prompt tests share a fixture with a real database file, and read the
 * result back by SQL rather than from the form.
 */
#include "app/shell/About.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "AppTestEnvironment.h"
#include "KRVTestSql.h"
#include "ScriptedDialogs.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

namespace {

TEST(TfrmAbout, TextsAndLinks) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  QPointer<TfrmAbout> about = new TfrmAbout;
  about->show();
  EXPECT_EQ(about->lblVersion->text(), "Version 1.01");
  EXPECT_EQ(about->lblBuild->text(), "Build Number: " + GetExeVersionText());
  EXPECT_TRUE(about->lblMDAC->isHidden());  // no empty "MDAC Version:" line
  EXPECT_EQ(about->lblCodes->text(), "Codes Version: 2025 Q3");
  EXPECT_EQ(about->windowTitle(), "About Vexmor Claim UB04");
  about->LinkClick(about->lblWebSite);
  about->LinkClick(about->lblSupport);
  ASSERT_EQ(dialogs.Opened.size(), 2);
  EXPECT_EQ(dialogs.Opened[0], about->lblWebSite->text());
  EXPECT_EQ(dialogs.Opened[1], "mailto:" + about->lblSupport->text());
  EXPECT_TRUE(about->lblSupport->styleSheet().contains("#800080"));
  about->cxbtnOk->click();
  // No event loop runs in this test, so the deferred deletion has to be delivered by hand before
  // the QPointer can turn null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(about.isNull());  // closing frees it
}

TEST(TfrmOverwrite, NamesTheFileAndAnswersByButton) {
  TfrmOverwrite form("/home/billing/claims.txt");
  EXPECT_EQ(form.lblLine1->text(),
            "/home/billing/claims.txt already exists.  Would you like to Append claims to this file or would you "
            "like to Overwrite this file?");
  struct {
    QPushButton* button;
    int result;
  } const cases[] = {{form.btnAppend, QDialog::Accepted},
                     {form.btnOverwrite, TfrmOverwrite::kIgnore},
                     {form.CancelBtn, QDialog::Rejected}};
  for (const auto& c : cases) {
    QTimer::singleShot(0, &form, [&] { c.button->click(); });
    // A click that does not close the form ends in result -1 after a minute, instead of blocking
    // in exec().
    QTimer::singleShot(60000, &form, [&] { form.done(-1); });
    EXPECT_EQ(form.exec(), c.result) << c.button->text().toStdString();
  }
}

// The backup prompt stores BackupType in the settings row of a real file.
class BackUpPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    FDatabase.SetDatabaseName("UB04");
    FDatabase.SetDatabaseFileName(QDir(FDir.path()).filePath("ub04.krv").toStdString());
    FDatabase.CreateDatabase();
    FDatabase.Open();
    krvtest::Exec("UB04", "CREATE TABLE tblSettings (SettingsType INTEGER, BackupType INTEGER)");
    krvtest::Exec("UB04", "INSERT INTO tblSettings VALUES (1, 1)");
    FSettings.SetDatabaseName("UB04");
    FSettings.SetTableName("tblSettings");
  }
  int StoredBackupType() { return std::stoi(krvtest::FirstValue("UB04", "SELECT BackupType FROM tblSettings")); }
  // Both timers must be set before exec(), which returns only when the prompt closes. The result
  // is dropped, so callers judge an answer by the stored row and the backup steps.
  void Answer(TfrmBackUp& prompt, QPushButton* button) {
    QTimer::singleShot(0, &prompt, [button] { button->click(); });
    QTimer::singleShot(60000, &prompt, [&prompt] { prompt.reject(); });
    prompt.exec();
  }

  // Members are destroyed in reverse order: the table, then the database, and only then the folder
  // holding its file.
  TScratchEnvironment FEnv;
  QTemporaryDir FDir;
  TKRVDatabase FDatabase;
  TKRVTable FSettings;
};

TEST_F(BackUpPrompt, TheTickDecidesWhetherItComesAgain) {
  TScriptedDialogs dialogs;
  std::vector<std::string> steps;
  TfrmBackUp prompt;
  prompt.SettingsTable = &FSettings;
  prompt.BackupData = [&] {
    steps.push_back("backup");
    EXPECT_EQ(StoredBackupType(), 1);  // the backup runs before the row is written
  };
  struct {
    bool tick;
    bool yes;
    int stored;
  } const cases[] = {{true, false, 0}, {false, false, 1}, {true, true, 0}, {false, true, 1}};
  for (const auto& c : cases) {
    steps.clear();
    prompt.cxchkShowBckUpWarn->setChecked(c.tick);
    Answer(prompt, c.yes ? prompt.cxbtnBckUpYES : prompt.cxbtnBckUpNo);
    EXPECT_EQ(StoredBackupType(), c.stored) << c.tick << c.yes;
    EXPECT_EQ(steps.size(), c.yes ? 1u : 0u);
    FSettings.Close();
    // BackupData expects to find 1. The third case stores 0, so without this reset the fourth
    // would fail inside its backup.
    krvtest::Exec("UB04", "UPDATE tblSettings SET BackupType = 1");
  }
  // A backup that fails says so; the choice is stored all the same.
  prompt.BackupData = [] { throw std::runtime_error("The backup file cannot be written."); };
  prompt.cxchkShowBckUpWarn->setChecked(true);
  Answer(prompt, prompt.cxbtnBckUpYES);
  // The loop's last reset left 1 here, so 0 shows the row was written although BackupData threw.
  EXPECT_EQ(StoredBackupType(), 0);
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_EQ(dialogs.Shown[0].text, "The backup file cannot be written.");
  FSettings.Close();
}

TEST_F(BackUpPrompt, ClosingTheWindowStoresNothing) {
  TfrmBackUp prompt;
  prompt.SettingsTable = &FSettings;
  // Ticked on purpose: taken as an answer, this would store 0, so the 1 read below shows that
  // closing wrote nothing.
  prompt.cxchkShowBckUpWarn->setChecked(true);
  QTimer::singleShot(0, &prompt, [&] { prompt.close(); });
  QTimer::singleShot(60000, &prompt, [&] { prompt.reject(); });
  EXPECT_EQ(prompt.exec(), QDialog::Rejected);
  EXPECT_EQ(StoredBackupType(), 1);
}

}  // namespace
