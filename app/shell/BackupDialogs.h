// The windows around backup and restore: the progress window and the
// question which restore mode to use.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

// TfrmProgress: "Progress", an operation text over a progress bar; stays
// in front of its owner.
class TfrmProgress : public QDialog {
 public:
  explicit TfrmProgress(QWidget* owner);
  // Sets the bar and lets the window repaint (user input waits).
  void SetPosition(qint64 position);
  QLabel* pnlOperation;
  QProgressBar* pbMain;
  qint64 Maximum = 100;
};

// What Restore and Replace do to the program password: the settings row
// of the backup replaces the one in the database.
constexpr char kRestorePasswordNote[] =
    "Restore and Replace also bring back the program password kept in the backup: a password set since "
    "then is replaced, or removed when the backup holds none.";

// TdlgRestore: "Data Restore" with Append (4), Restore (1, the default),
// Replace (6) and Cancel (2); exec() answers the chosen number. Below the
// modes it says what Restore and Replace do to the program password.
class TdlgRestore : public QDialog {
 public:
  static constexpr int kAppend = 4, kRestore = 1, kReplace = 6, kCancel = 2;
  explicit TdlgRestore(QWidget* owner);
  QLabel* lblPasswordNote;
  QPushButton *btnAppend, *btnRestore, *btnReplace, *btnCancel;
};
