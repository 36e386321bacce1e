/*
 * Drives the password dialogs by filling their edits and clicking their buttons while
 * TScriptedDialogs records the messages they raise. Each script is queued with WhenShown before
 * the call that blocks in the dialog, runs inside that call, and must end by closing the dialog.
 * The return value and the recorded messages are checked afterwards. Most tests replace
 * ReadStoredPassword with a lambda; the last one keeps the form's own reader and gives it a real
 * database.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "AppTestEnvironment.h"
#include "KRVTestSql.h"
#include "ScriptedDialogs.h"
#include "app/shell/Password.h"
#include "app/shell/SetPassword.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"

namespace {

// Runs `script` once the modal dialog is up; a dialog still open after
// a minute is cancelled, so a broken script cannot hang the test.
template <class Script>
void WhenShown(QDialog* dialog, Script script) {
  // A zero timer fires only when an event loop runs, here the one the modal dialog starts, so
  // WhenShown has to come before the blocking call.
  QTimer::singleShot(0, dialog, script);
  // Closing the dialog does not stop this timer. It stays pending on a form that is used again and
  // goes away only with the form.
  QTimer::singleShot(60000, dialog, [dialog] { dialog->reject(); });
}

void Type(QLineEdit* edit, const QString& text) { edit->setText(text); }

TEST(TfrmPassword, AsksUntilSomethingIsTyped) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  TfrmPassword form;
  WhenShown(&form, [&] {
    EXPECT_TRUE(form.txtPassword->text().isEmpty());
    Type(form.txtPassword, "   ");
    form.cxOKbtn->click();  // refused, stays open
    Type(form.txtPassword, " Pass ");
    form.cxOKbtn->click();
  });
  // Blanks alone count as nothing typed, yet an accepted password keeps its outer blanks.
  EXPECT_EQ(form.AskPassword(), " Pass ");
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_EQ(dialogs.Shown[0].text, "Password Required.");
  EXPECT_EQ(form.txtPassword->maxLength(), 50);

  WhenShown(&form, [&] {
    EXPECT_TRUE(form.txtPassword->text().isEmpty());  // cleared for every question
    Type(form.txtPassword, "typed");
    form.cxCancelBtn->click();
  });
  // Cancel discards "typed" and returns an empty string, a result OK cannot give because it
  // refuses blank input.
  EXPECT_EQ(form.AskPassword(), "");
}

struct SetCase {
  const char* current;
  const char* fresh;
  const char* verify;
  const char* refusal;  // nullptr: accepted
};

// Change mode against the stored "Se cret": exact comparisons, blanks kept.
const SetCase kChangeCases[] = {
    {"", "new", "new", "Current Password Required."},
    {"   ", "new", "new", "Current Password Required."},
    {"se cret", "new", "new", "Incorrect Current Password."},
    {"Se cret ", "new", "new", "Incorrect Current Password."},
    {"Se cret", "  ", "  ", "New Password Required."},
    {"Se cret", "new", " ", "Verify Password Required."},
    {"Se cret", "New", "new", "Verify Password must equal New Password."},
    {"Se cret", " new", " new", nullptr},
};

// One form serves all rows, so each call must set up the dialog afresh. Rows also fix the order of
// checks: a blank verify field is reported as missing, not as different from "new".
TEST(TfrmSetPassword, ChangeChecksEveryRowInOrder) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  TfrmSetPassword form;
  form.ReadStoredPassword = [] { return QStringLiteral("Se cret"); };
  for (const auto& c : kChangeCases) {
    dialogs.Shown.clear();
    QString result;
    WhenShown(&form, [&] {
      EXPECT_EQ(form.windowTitle(), "Change Program Password");
      EXPECT_EQ(form.focusWidget(), form.txtPassword);
      Type(form.txtPassword, c.current);
      Type(form.txtNewPassword, c.fresh);
      Type(form.txtVerifyPassword, c.verify);
      form.OKBtn->click();
      // A refused OK leaves the dialog open; without this click the call below would block until
      // the one-minute timer.
      if (c.refusal) form.CancelBtn->click();
    });
    result = form.GetChangedPassword();
    if (c.refusal) {
      EXPECT_EQ(result, "") << c.current << "|" << c.fresh;
      ASSERT_EQ(dialogs.Shown.size(), 1u);
      EXPECT_EQ(dialogs.Shown[0].text, c.refusal);
      EXPECT_EQ(dialogs.Shown[0].kind, TMsgKind::Error);
    } else {
      EXPECT_EQ(result, c.fresh);
      EXPECT_TRUE(dialogs.Shown.empty());
    }
  }
}

TEST(TfrmSetPassword, SetAndDisableModes) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  TfrmSetPassword form;
  int reads = 0;
  form.ReadStoredPassword = [&] {
    ++reads;
    return QStringLiteral("abc");
  };
  WhenShown(&form, [&] {
    EXPECT_TRUE(form.txtPassword->isHidden());
    EXPECT_FALSE(form.txtNewPassword->isHidden());
    EXPECT_EQ(form.focusWidget(), form.txtNewPassword);
    Type(form.txtNewPassword, "first");
    Type(form.txtVerifyPassword, "first");
    form.OKBtn->click();
  });
  EXPECT_EQ(form.GetNewPassword(), "first");
  EXPECT_EQ(form.windowTitle(), "Set Program Password");
  // Setting a first password has nothing to compare with, so the stored one is never read.
  EXPECT_EQ(reads, 0);

  WhenShown(&form, [&] {
    EXPECT_TRUE(form.txtNewPassword->isHidden());
    EXPECT_TRUE(form.txtVerifyPassword->isHidden());
    EXPECT_TRUE(form.txtPassword->text().isEmpty());
    // Differs from the stored "abc" only in case and is refused; the second try succeeds in the
    // same dialog.
    Type(form.txtPassword, "ABC");
    form.OKBtn->click();  // wrong
    Type(form.txtPassword, "abc");
    form.OKBtn->click();
  });
  EXPECT_TRUE(form.ConfirmPasswordDisable());
  EXPECT_EQ(form.windowTitle(), "Disable Program Password");
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_EQ(dialogs.Shown[0].text, "Incorrect Current Password.");

  WhenShown(&form, [&] { form.CancelBtn->click(); });
  EXPECT_FALSE(form.ConfirmPasswordDisable());
}

// The stored password comes from the settings table of the database 'UB04'.
TEST(TfrmSetPassword, ReadsTheStoredPasswordFromTheDatabase) {
  TScratchEnvironment env;
  // Declared before the database so that it is destroyed after it, when the file is no longer in
  // use.
  QTemporaryDir dir;
  TKRVDatabase database;
  database.SetDatabaseName("UB04");
  database.SetDatabaseFileName(QDir(dir.path()).filePath("ub04.krv").toStdString());
  database.CreateDatabase();
  database.Open();
  krvtest::Exec("UB04", "CREATE TABLE tblSettings (SettingsType INTEGER, ProgPassword VARCHAR(50))");
  // The é is stored as the single byte E9; the reader must convert it, since the expected text is
  // built from the UTF-8 pair C3 A9.
  krvtest::Exec("UB04", "INSERT INTO tblSettings VALUES (1, 'Caf\xE9 1')");

  TScriptedDialogs dialogs;
  TfrmSetPassword form;
  EXPECT_EQ(form.ReadStoredPassword(), QString::fromUtf8("Caf\xC3\xA9 1"));
  form.qryPassword.reset();  // before the database goes
}

}  // namespace
