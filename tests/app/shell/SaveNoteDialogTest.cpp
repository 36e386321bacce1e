// The Qt save dialog with a note: the note shows in the dialog under its
// fields, and the name typed there comes back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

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
