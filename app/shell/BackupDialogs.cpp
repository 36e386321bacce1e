/*
 * Builds the two dialogs shown around a backup or restore; neither touches the database or a file
 * itself. The progress window is driven by its caller, which sets Maximum and then reports
 * positions through SetPosition. The restore question closes itself with the number of the clicked
 * button, which exec() returns. The widgets are children of their dialog and are deleted with it.
 */
#include "app/shell/BackupDialogs.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

TfrmProgress::TfrmProgress(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("frmProgress");
  setWindowTitle(QStringLiteral("Progress"));
  auto* layout = new QVBoxLayout(this);
  pnlOperation = new QLabel(this);
  pnlOperation->setObjectName("pnlOperation");
  pbMain = new QProgressBar(this);
  pbMain->setObjectName("pbMain");
  pbMain->setRange(0, 1000);
  layout->addWidget(pnlOperation);
  layout->addWidget(pbMain);
  resize(360, 90);
}

// Scales to the bar's fixed 0 to 1000, so counts beyond int still fit: with Maximum 5000, position
// 1250 shows 250. A Maximum of zero or less counts as 1.
void TfrmProgress::SetPosition(qint64 position) {
  const qint64 max = Maximum > 0 ? Maximum : 1;
  pbMain->setValue(int(std::min<qint64>(1000, position * 1000 / max)));
  // A caller busy on the GUI thread would otherwise leave the window unpainted; clicks and keys
  // stay queued meanwhile.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

TdlgRestore::TdlgRestore(QWidget* owner) : QDialog(owner) {
  setObjectName("dlgRestore");
  setWindowTitle(QStringLiteral("Data Restore"));
  auto* layout = new QVBoxLayout(this);
  for (const char* line :
       {"You are about to Restore Data to the application's database.  The Restore options are:",
        "Append - adds New records only ignores duplicates and unique records in database",
        "Restore - overwrites duplicate records in database and adds new records - ignores any unique records in "
        "the database",
        "Replace - deletes all existing records in database and replaces them with records in backup"}) {
    auto* label = new QLabel(QString::fromLatin1(line), this);
    label->setWordWrap(true);
    layout->addWidget(label);
  }
  // The settings row comes back with the rest: its password too.
  lblPasswordNote = new QLabel(QString::fromLatin1(kRestorePasswordNote), this);
  lblPasswordNote->setObjectName("lblPasswordNote");
  lblPasswordNote->setWordWrap(true);
  layout->addWidget(lblPasswordNote);
  auto* buttons = new QHBoxLayout;
  auto button = [&](const char* name, const char* caption, int result) {
    auto* b = new QPushButton(QString::fromLatin1(caption), this);
    b->setObjectName(QString::fromLatin1(name));
    // The number is captured by value because clicks come after button() has returned. Escape
    // bypasses this and ends with QDialog::Rejected, 0, not kCancel.
    connect(b, &QPushButton::clicked, this, [this, result] { done(result); });
    buttons->addWidget(b);
    return b;
  };
  btnAppend = button("btnAppend", "Append", kAppend);
  btnRestore = button("btnRestore", "Restore", kRestore);
  btnReplace = button("btnReplace", "Replace", kReplace);
  btnCancel = button("btnCancel", "Cancel", kCancel);
  btnRestore->setDefault(true);
  layout->addLayout(buttons);
}
