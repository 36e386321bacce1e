// The Qt dialogs themselves: the save dialog with a note shows the note
// under its fields, and the name typed there comes back; a message that
// lists many claims fits the screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTest>
#include <QTimer>

#include <vector>

#include "app/shell/Dialogs.h"

TEST(TQtDialogs, SaveDialogShowsItsNoteAndAnswersTheName) {
  QTemporaryDir dir;
  const QString proposed = QDir(dir.path()).filePath("Backup_01022025.ubf");
  QString shownNote, shownTitle;
  bool noteVisible = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    shownTitle = dialog->windowTitle();
    if (auto* note = dialog->findChild<QLabel*>("lblNote")) {
      shownNote = note->text();
      noteVisible = note->isVisible();
    }
    dialog->selectFile(QDir(dir.path()).filePath("mine.ubf"));
    QMetaObject::invokeMethod(dialog, "accept");
  });
  // A bound on the wait: the dialog goes whatever happens.
  QTimer::singleShot(20000, [] {
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  TQtDialogs dialogs;
  const QString name =
      dialogs.SaveFileNameWithNote(nullptr, "Backup Data", proposed, "Dalquintor Data (*.ubf)", "Keep it safe.");
  EXPECT_EQ(shownTitle, "Backup Data");
  EXPECT_EQ(shownNote, "Keep it safe.");
  EXPECT_TRUE(noteVisible);
  EXPECT_EQ(name, QDir(dir.path()).filePath("mine.ubf"));
}

// A message that lists 970 claims, as an ECH run stopped at claim 33 of
// 1,003 tells them, stays within the screen with its buttons in reach,
// also with its details shown; the details hold every claim.
TEST(TQtDialogs, AMessageListingManyClaimsStaysWithinTheScreen) {
  QStringList claims;
  for (int n = 34; n <= 1003; ++n) claims << QStringLiteral("DOE, JANE %1 (Date of Service 01/02/21)").arg(n);
  struct TSeen {
    QRect screen, box, ok;
    QString details;
  };
  std::vector<TSeen> seen;
  const auto look = [&seen](QMessageBox& box) {
    QApplication::processEvents();
    QAbstractButton* ok = box.button(QMessageBox::Ok);
    auto* details = box.findChild<QTextEdit*>();
    seen.push_back({box.screen()->availableGeometry(), box.frameGeometry(),
                    ok ? QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size()) : QRect(),
                    details ? details->toPlainText() : QString()});
  };
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    look(*box);
    for (QAbstractButton* b : box->buttons())
      if (box->buttonRole(b) == QMessageBox::ActionRole) b->click();  // Show Details...
    look(*box);
    box->button(QMessageBox::Ok)->click();
  });
  QTimer::singleShot(20000, [] {
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  TQtDialogs dialogs;
  IDialogs* before = SetDialogs(&dialogs);
  const TMsgResult answer = ClaimListMessageBox(nullptr, "ECH stopped.", "Not written to the ECH file:", claims,
                                                "UB-04", TMsgKind::Warning, TMsgButtons::Ok);
  SetDialogs(before);
  EXPECT_EQ(int(answer), int(TMsgResult::Ok));
  ASSERT_EQ(seen.size(), 2u);
  for (const TSeen& s : seen) {
    EXPECT_LE(s.box.height(), s.screen.height());
    EXPECT_TRUE(s.screen.contains(s.ok)) << s.ok.y() << " of " << s.screen.height();
  }
  EXPECT_EQ(seen[1].details, "Not written to the ECH file:\n" + claims.join('\n'));
}

// Return after Show Details (and after Hide Details) answers the box's
// default button, as it does before the details are opened: the clerk
// clicks the details button with the mouse, then presses Return on the
// keyboard, and the box closes with its default answer.
TEST(TQtDialogs, ReturnAfterShowOrHideDetailsAnswersTheDefaultButton) {
  QStringList claims;
  for (int n = 1; n <= 15; ++n) claims << QStringLiteral("DOE, JANE %1 (Date of Service 01/02/21)").arg(n);
  const struct {
    const char* name;
    TMsgButtons buttons;
    int detailClicks;  // 1: Show Details; 2: Show, then Hide Details
    TMsgResult answer;
  } cases[] = {
      {"Ok, the details not opened", TMsgButtons::Ok, 0, TMsgResult::Ok},
      {"Ok, Show Details", TMsgButtons::Ok, 1, TMsgResult::Ok},
      {"Ok, Show and Hide Details", TMsgButtons::Ok, 2, TMsgResult::Ok},
      {"Ok and Cancel, Show Details", TMsgButtons::OkCancel, 1, TMsgResult::Ok},
      {"Yes and No (No the default), Show Details", TMsgButtons::YesNoDefaultNo, 1, TMsgResult::No},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool closedByReturn = false, detailsShown = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      box->activateWindow();
      QApplication::processEvents();
      QAbstractButton* details = nullptr;
      for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::ActionRole) details = b;
      if (!details) return;
      for (int k = 0; k < c.detailClicks; ++k) {
        QTest::mouseClick(details, Qt::LeftButton);
        QApplication::processEvents();
      }
      if (auto* text = box->findChild<QTextEdit*>()) detailsShown = text->isVisible();
      QWidget* focus = QApplication::focusWidget();
      QTest::keyClick(focus ? focus : box, Qt::Key_Return);
      QApplication::processEvents();
      closedByReturn = !box->isVisible();
      // A bound: the box goes whatever Return did.
      if (!closedByReturn) box->done(QMessageBox::Close);
    });
    QTimer::singleShot(20000, [] {
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    TQtDialogs dialogs;
    IDialogs* before = SetDialogs(&dialogs);
    const TMsgResult answer = ClaimListMessageBox(nullptr, "ECH stopped.", "Not written to the ECH file:", claims,
                                                  "UB-04", TMsgKind::Warning, c.buttons);
    SetDialogs(before);
    EXPECT_EQ(detailsShown, c.detailClicks == 1);
    EXPECT_TRUE(closedByReturn);
    EXPECT_EQ(int(answer), int(c.answer));
  }
}
