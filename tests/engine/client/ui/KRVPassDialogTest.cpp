#include "engine/client/ui/KRVPassDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "engine/client/ui/KRVQtClientWindows.h"

namespace {

// Types `text` into `widget` key by key, as the keyboard does, any letter.
void TypeText(QWidget* widget, const QString& text) {
  for (QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
  }
}

TEST(TKRVPassDialog, TextsAndButtons) {
  TKRVPassDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Database authentication");
  auto* label = dialog.findChild<QLabel*>("Label1");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Password:");
  EXPECT_EQ(dialog.lbName->text(), "");
  EXPECT_EQ(dialog.lbName->alignment(), Qt::AlignCenter);
  EXPECT_EQ(dialog.Pass->text(), "");
  EXPECT_EQ(dialog.cbOk->text(), "OK");
  EXPECT_TRUE(dialog.cbOk->isDefault());
  EXPECT_EQ(dialog.cbCancel->text(), "Cancel");
  EXPECT_FALSE(dialog.cbCancel->isDefault());
}

// What the user sees in the edit: one '*' per character, never the text.
TEST(TKRVPassDialog, PasswordEditIsMasked) {
  TKRVPassDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QTest::keyClicks(dialog.Pass, "s3cret!");
  EXPECT_EQ(dialog.Pass->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.Pass->text(), "s3cret!");
  EXPECT_EQ(dialog.Pass->displayText(), "*******");
}

// The dialog as the database component asks it: modal, driven by a
// script that runs once the dialog is up. A watchdog closes any dialog
// still open after a minute, so the test ends either way.
struct AskCase {
  const char* typed;
  enum { ClickOk, PressEnter, ClickCancel, PressEscape } how;
  bool answer;
  std::string password;  // afterwards; "old" when unchanged
};

TEST(TKRVPassDialog, AskPasswordAnswersByTheButtonPressed) {
  const AskCase cases[] = {
      {"Right-1", AskCase::ClickOk, true, "Right-1"},
      {"Right-2", AskCase::PressEnter, true, "Right-2"},
      {"", AskCase::ClickOk, true, ""},
      {"caf\xC3\xA9", AskCase::ClickOk, true, "caf\xE9"},  // typed as UTF-8, kept as 1252
      {"ignored", AskCase::ClickCancel, false, "old"},
      {"ignored", AskCase::PressEscape, false, "old"},
  };
  TKRVQtClientWindows windows;
  for (const AskCase& c : cases) {
    bool scripted = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = dynamic_cast<TKRVPassDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      scripted = true;
      EXPECT_EQ(dialog->Pass->text(), "");
      TypeText(dialog->Pass, QString::fromUtf8(c.typed));
      switch (c.how) {
        case AskCase::ClickOk: QTest::mouseClick(dialog->cbOk, Qt::LeftButton); break;
        case AskCase::PressEnter: QTest::keyClick(dialog->Pass, Qt::Key_Return); break;
        case AskCase::ClickCancel: QTest::mouseClick(dialog->cbCancel, Qt::LeftButton); break;
        case AskCase::PressEscape: QTest::keyClick(dialog->Pass, Qt::Key_Escape); break;
      }
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    watchdog.start(60000);
    std::string password = "old";
    EXPECT_EQ(windows.AskPassword(password), c.answer) << c.typed;
    EXPECT_TRUE(scripted) << c.typed;
    EXPECT_EQ(password, c.password) << c.typed;
  }
}

// The repair question and the message boxes the database component shows:
// their texts and buttons; Escape answers No.
TEST(TKRVQtClientWindows, QuestionAndMessageBoxes) {
  TKRVQtClientWindows windows;
  struct BoxCase {
    bool question;
    TKRVMessageKind kind;
    QMessageBox::StandardButton press;  // NoButton: Escape
    bool answer;
    QMessageBox::Icon icon;
  };
  const BoxCase cases[] = {
      {true, TKRVMessageKind::Information, QMessageBox::Yes, true, QMessageBox::Question},
      {true, TKRVMessageKind::Information, QMessageBox::No, false, QMessageBox::Question},
      {true, TKRVMessageKind::Information, QMessageBox::NoButton, false, QMessageBox::Question},
      {false, TKRVMessageKind::Information, QMessageBox::Ok, false, QMessageBox::Information},
      {false, TKRVMessageKind::Warning, QMessageBox::Ok, false, QMessageBox::Warning},
      {false, TKRVMessageKind::Error, QMessageBox::Ok, false, QMessageBox::Critical},
  };
  for (const BoxCase& c : cases) {
    bool scripted = false;
    QTimer::singleShot(0, [&] {
      auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      scripted = true;
      EXPECT_EQ(box->text(), QString::fromUtf8("Repair caf\xC3\xA9?"));
      EXPECT_EQ(box->icon(), c.icon);
      if (c.question) {
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
      } else {
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
      }
      if (c.press == QMessageBox::NoButton) QTest::keyClick(box, Qt::Key_Escape);
      else QTest::mouseClick(box->button(c.press), Qt::LeftButton);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    watchdog.start(60000);
    if (c.question) EXPECT_EQ(windows.AskYesNo("Repair caf\xE9?"), c.answer);
    else windows.ShowMessage("Repair caf\xE9?", c.kind);
    EXPECT_TRUE(scripted);
  }
}

}  // namespace
