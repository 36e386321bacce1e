// The dialogs-and-shell service: every message box, file dialog, "open this
// with the desktop" and program start of the application goes through the
// one installed IDialogs, so screens run headless in tests, which install a
// scripted one that answers from a list and records what was shown.
// Programs are started with an argument list, never through a shell string.
// User-interface thread only.
#pragma once

#include <QString>
#include <QUrl>
#include <QStringList>

#include <exception>
#include <optional>
#include <vector>

class QWidget;

enum class TMsgKind { Information, Warning, Error, Question };
// YesNoDefaultNo: Yes and No with No the default button (questions whose
// Yes cannot be undone).
enum class TMsgButtons { Ok, OkCancel, YesNo, YesNoCancel, YesNoDefaultNo };
enum class TMsgResult { Ok, Cancel, Yes, No };

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // A modal message box; Cancel when it is closed without a button. A
  // carriage return in `text` breaks its line, as a line feed does.
  virtual TMsgResult MessageBox(QWidget* parent, const QString& text, const QString& title, TMsgKind kind,
                                TMsgButtons buttons) = 0;
  // A message box as MessageBox whose `details` (a long list: every claim
  // a run did not write) stand in a part of the box that scrolls, shown by
  // a button of the box; the box, its text and its buttons stay within the
  // screen.
  virtual TMsgResult MessageBoxWithDetails(QWidget* parent, const QString& text, const QString& details,
                                           const QString& title, TMsgKind kind, TMsgButtons buttons) = 0;
  // The chosen file, or empty when the user cancels.
  virtual QString OpenFileName(QWidget* parent, const QString& title, const QString& folder,
                               const QString& filter) = 0;
  virtual QString SaveFileName(QWidget* parent, const QString& title, const QString& fileName,
                               const QString& filter) = 0;
  // A save dialog that asks nothing of its own about a file that exists
  // (no "already exists. Do you want to replace it?"): the caller asks its
  // own question, as the batch file's Append / Overwrite / Cancel. It shows
  // `note` (why it asks) under its fields, unless `note` is empty.
  virtual QString SaveFileNameNoOverwriteQuestion(QWidget* parent, const QString& title, const QString& fileName,
                                                  const QString& filter, const QString& note) = 0;
  // A save dialog that shows `note` under its fields (what the file will
  // hold and how to keep it); the plain one when `note` is empty.
  virtual QString SaveFileNameWithNote(QWidget* parent, const QString& title, const QString& fileName,
                                       const QString& filter, const QString& note) {
    (void)note;
    return SaveFileName(parent, title, fileName, filter);
  }
  // Opens a file or an address (http:, mailto:, file) with the desktop's
  // program for it; false when nothing could open it.
  virtual bool OpenWithShell(const QString& target) = 0;
  // Starts `program` with `arguments`, detached; false when it did not start.
  virtual bool StartProgram(const QString& program, const QStringList& arguments) = 0;
  // A one-line text asked for in a modal input box that starts with
  // `text`; nullopt when the box is cancelled.
  virtual std::optional<QString> InputText(QWidget* parent, const QString& title, const QString& prompt,
                                           const QString& text) = 0;
  // A password asked for in a modal box that shows "*" for each typed
  // character; empty when the box is cancelled.
  virtual QString InputPassword(QWidget* parent, const QString& title, const QString& prompt) = 0;
};

// The installed service (the Qt one unless another was installed).
IDialogs& Dialogs();
// Installs `dialogs` (not owned; null goes back to the Qt one) and answers
// the one installed before.
IDialogs* SetDialogs(IDialogs* dialogs);

// What OpenWithShell hands the desktop for `target`: an address of the
// schemes http, https, mailto or file, or a local path (made absolute) as a
// file address; an empty address for any other scheme (a link in a
// settings file must not start a program through the desktop).
QUrl ShellTarget(const QString& target);

// The service on Qt's dialogs, QDesktopServices and QProcess.
class TQtDialogs : public IDialogs {
 public:
  TMsgResult MessageBox(QWidget* parent, const QString& text, const QString& title, TMsgKind kind,
                        TMsgButtons buttons) override;
  TMsgResult MessageBoxWithDetails(QWidget* parent, const QString& text, const QString& details, const QString& title,
                                   TMsgKind kind, TMsgButtons buttons) override;
  QString OpenFileName(QWidget* parent, const QString& title, const QString& folder, const QString& filter) override;
  QString SaveFileName(QWidget* parent, const QString& title, const QString& fileName, const QString& filter) override;
  QString SaveFileNameNoOverwriteQuestion(QWidget* parent, const QString& title, const QString& fileName,
                                          const QString& filter, const QString& note) override;
  QString SaveFileNameWithNote(QWidget* parent, const QString& title, const QString& fileName, const QString& filter,
                               const QString& note) override;
  bool OpenWithShell(const QString& target) override;
  bool StartProgram(const QString& program, const QStringList& arguments) override;
  std::optional<QString> InputText(QWidget* parent, const QString& title, const QString& prompt,
                                   const QString& text) override;
  QString InputPassword(QWidget* parent, const QString& title, const QString& prompt) override;
};

// Claims a message names, one a line after `Heading` ("Not written to the
// ECH file:"; may be empty).
struct TNamedClaims {
  QString Heading;
  QStringList Claims;
};
// A message that ends with lists of claims, each a paragraph of its own in
// the order given (an empty list is left out; `text` may be empty), fits
// the screen whatever the lists' length: up to kClaimsInMessageText claims
// of a list stand in its text; of a longer list the text names the first
// kClaimsInMessageText and says how many there are ("and 960 more: Show
// Details lists all 970."), and the box's details hold its heading and
// every claim (each such list in turn).
inline constexpr int kClaimsInMessageText = 10;
TMsgResult ClaimListMessageBox(QWidget* parent, const QString& text, const std::vector<TNamedClaims>& lists,
                               const QString& title, TMsgKind kind, TMsgButtons buttons);
// The same with one list.
TMsgResult ClaimListMessageBox(QWidget* parent, const QString& text, const QString& heading, const QStringList& claims,
                               const QString& title, TMsgKind kind, TMsgButtons buttons);

// The error's text in an error box; a record another user holds, changed or
// deleted gets the clerk's words instead (RecordConflict.h), and the silent
// EAbort shows nothing.
void ShowErrorBox(QWidget* parent, const std::exception& error);

// Says that `what` (a help file, a program) is not installed, naming the
// file looked for at `path`.
void ShowFileMissing(QWidget* parent, const QString& what, const QString& path);

// Runs `work`; an exception out of it is shown in the error box (the text of
// the error, the application title as title) and goes no further, the way
// an event handler's failure stops only that handler.
template <class Work>
void RunGuarded(QWidget* parent, Work work) {
  try {
    work();
  } catch (const std::exception& e) {
    ShowErrorBox(parent, e);
  }
}
