#include "app/shell/Dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

#include "app/shell/RecordConflict.h"
#include "platform/dataset/KRVDBError.h"

namespace {

IDialogs*& Installed() {
  static IDialogs* dialogs = nullptr;
  return dialogs;
}

QMessageBox::StandardButtons ButtonsOf(TMsgButtons buttons) {
  switch (buttons) {
    case TMsgButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case TMsgButtons::YesNo:
    case TMsgButtons::YesNoDefaultNo: return QMessageBox::Yes | QMessageBox::No;
    case TMsgButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case TMsgButtons::Ok: break;
  }
  return QMessageBox::Ok;
}

// The button Return answers: Ok, Yes, or No where No is the default.
QMessageBox::StandardButton DefaultOf(TMsgButtons buttons) {
  switch (buttons) {
    case TMsgButtons::YesNo:
    case TMsgButtons::YesNoCancel: return QMessageBox::Yes;
    case TMsgButtons::YesNoDefaultNo: return QMessageBox::No;
    case TMsgButtons::Ok:
    case TMsgButtons::OkCancel: break;
  }
  return QMessageBox::Ok;
}

QMessageBox::Icon IconOf(TMsgKind kind) {
  switch (kind) {
    case TMsgKind::Warning: return QMessageBox::Warning;
    case TMsgKind::Error: return QMessageBox::Critical;
    case TMsgKind::Question: return QMessageBox::Question;
    case TMsgKind::Information: break;
  }
  return QMessageBox::Information;
}

// A message's lines as a label shows them: the program's messages break
// their lines with carriage returns as well as line feeds, and a label
// breaks only at a line feed.
QString ShownLines(QString text) {
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

}  // namespace

IDialogs& Dialogs() {
  static TQtDialogs qtDialogs;
  return Installed() ? *Installed() : qtDialogs;
}

IDialogs* SetDialogs(IDialogs* dialogs) {
  IDialogs* before = Installed();
  Installed() = dialogs;
  return before;
}

std::optional<QString> TQtDialogs::InputText(QWidget* parent, const QString& title, const QString& prompt,
                                             const QString& text) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, text, &ok);
  if (!ok) return std::nullopt;
  return answer;
}

QString TQtDialogs::InputPassword(QWidget* parent, const QString& title, const QString& prompt) {
  bool ok = false;
  const QString answer = QInputDialog::getText(parent, title, prompt, QLineEdit::Password, QString(), &ok);
  return ok ? answer : QString();
}

TMsgResult TQtDialogs::MessageBox(QWidget* parent, const QString& text, const QString& title, TMsgKind kind,
                                  TMsgButtons buttons) {
  return MessageBoxWithDetails(parent, text, QString(), title, kind, buttons);
}

TMsgResult TQtDialogs::MessageBoxWithDetails(QWidget* parent, const QString& text, const QString& details,
                                             const QString& title, TMsgKind kind, TMsgButtons buttons) {
  QMessageBox box(IconOf(kind), title, ShownLines(text), ButtonsOf(buttons), parent);
  box.setDefaultButton(DefaultOf(buttons));
  if (!details.isEmpty()) {
    // Qt shows the details in a text box of a few lines' height that
    // scrolls. Show Details and Hide Details hand the focus back to the
    // default button, so Return answers the box as it did before.
    box.setDetailedText(details);
    for (QAbstractButton* button : box.buttons())
      if (box.buttonRole(button) == QMessageBox::ActionRole)
        QObject::connect(button, &QAbstractButton::clicked, &box, [&box] {
          if (QPushButton* answer = box.defaultButton()) answer->setFocus(Qt::OtherFocusReason);
        });
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return TMsgResult::Ok;
    case QMessageBox::Yes: return TMsgResult::Yes;
    case QMessageBox::No: return TMsgResult::No;
    default: return TMsgResult::Cancel;
  }
}

QString TQtDialogs::OpenFileName(QWidget* parent, const QString& title, const QString& folder,
                                 const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString TQtDialogs::SaveFileName(QWidget* parent, const QString& title, const QString& fileName,
                                 const QString& filter) {
  return QFileDialog::getSaveFileName(parent, title, fileName, filter);
}

namespace {

// A save dialog showing `note` under its fields: Qt's own dialog, whose
// layout takes the note (the desktop's has no room).
QString SaveDialogWithNote(QWidget* parent, const QString& title, const QString& fileName, const QString& filter,
                           const QString& note, QFileDialog::Options options) {
  QFileDialog dialog(parent, title, fileName, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOptions(options | QFileDialog::DontUseNativeDialog);
  dialog.selectFile(fileName);
  auto* label = new QLabel(note, &dialog);
  label->setObjectName(QStringLiteral("lblNote"));
  label->setWordWrap(true);
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
    grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles().value(0);
}

}  // namespace

QString TQtDialogs::SaveFileNameNoOverwriteQuestion(QWidget* parent, const QString& title, const QString& fileName,
                                                    const QString& filter, const QString& note) {
  if (!note.isEmpty()) return SaveDialogWithNote(parent, title, fileName, filter, note, QFileDialog::DontConfirmOverwrite);
  return QFileDialog::getSaveFileName(parent, title, fileName, filter, nullptr, QFileDialog::DontConfirmOverwrite);
}

QString TQtDialogs::SaveFileNameWithNote(QWidget* parent, const QString& title, const QString& fileName,
                                         const QString& filter, const QString& note) {
  if (note.isEmpty()) return SaveFileName(parent, title, fileName, filter);
  return SaveDialogWithNote(parent, title, fileName, filter, note, {});
}

QUrl ShellTarget(const QString& target) {
  QUrl url(target);
  // No scheme, or a drive letter: a path.
  if (url.scheme().size() <= 1) return QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath());
  const QString scheme = url.scheme().toLower();
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file") return url;
  return {};
}

bool TQtDialogs::OpenWithShell(const QString& target) {
  const QUrl url = ShellTarget(target);
  return !url.isEmpty() && QDesktopServices::openUrl(url);
}

bool TQtDialogs::StartProgram(const QString& program, const QStringList& arguments) {
  return QProcess::startDetached(program, arguments);
}

void ShowFileMissing(QWidget* parent, const QString& what, const QString& path) {
  Dialogs().MessageBox(parent, what + QStringLiteral(" is not installed: \"") + QDir::toNativeSeparators(path) +
                                   QStringLiteral("\" was not found."),
                       QApplication::applicationDisplayName(), TMsgKind::Warning, TMsgButtons::Ok);
}

TMsgResult ClaimListMessageBox(QWidget* parent, const QString& text, const std::vector<TNamedClaims>& lists,
                               const QString& title, TMsgKind kind, TMsgButtons buttons) {
  QStringList shown, details;
  if (!text.isEmpty()) shown << text;
  for (const TNamedClaims& list : lists) {
    const QStringList& claims = list.Claims;
    if (claims.isEmpty()) continue;
    const QString head = list.Heading.isEmpty() ? QString() : list.Heading + QLatin1Char('\n');
    if (claims.size() <= kClaimsInMessageText) {
      shown << head + claims.join(QLatin1Char('\n'));
      continue;
    }
    shown << head + claims.mid(0, kClaimsInMessageText).join(QLatin1Char('\n')) +
                 QStringLiteral("\nand %1 more: Show Details lists all %2.")
                     .arg(claims.size() - kClaimsInMessageText)
                     .arg(claims.size());
    details << head + claims.join(QLatin1Char('\n'));
  }
  const QString message = shown.join(QStringLiteral("\n\n"));
  if (details.isEmpty()) return Dialogs().MessageBox(parent, message, title, kind, buttons);
  return Dialogs().MessageBoxWithDetails(parent, message, details.join(QStringLiteral("\n\n")), title, kind, buttons);
}

TMsgResult ClaimListMessageBox(QWidget* parent, const QString& text, const QString& heading, const QStringList& claims,
                               const QString& title, TMsgKind kind, TMsgButtons buttons) {
  return ClaimListMessageBox(parent, text, {TNamedClaims{heading, claims}}, title, kind, buttons);
}

void ShowErrorBox(QWidget* parent, const std::exception& error) {
  if (dynamic_cast<const EAbort*>(&error)) return;  // silent: whoever aborted has told the user
  if (const int32_t conflict = RecordConflictCode(error)) {
    Dialogs().MessageBox(parent, RecordConflictText(conflict), QApplication::applicationDisplayName(),
                         TMsgKind::Warning, TMsgButtons::Ok);
    return;
  }
  Dialogs().MessageBox(parent, QString::fromUtf8(error.what()), QApplication::applicationDisplayName(),
                       TMsgKind::Error, TMsgButtons::Ok);
}
