// TfrmBrowser: "Vexmor Browser", the portable edition's own web browser
// window: wbMain, a web view filling the window. Made at the first page and
// shown modally for every page (BrowseTo). It lives in a library of its own
// (ub04-browser.so) that the program loads only when a page is first shown
// (TWebBrowserLibrary, app/shell/WebBrowser.h), so the web engine's large
// libraries cost no start of the program.
//
// The web engine may be unable to run on a computer (no graphics it can
// use, a sandbox it cannot set up), and when it fails at its start it can
// end the whole process. So before the first page the window asks a
// process of its own (CheckProgram, run with CheckArguments) whether the
// engine starts there, and makes its web view only when it does; BrowseTo
// answers false, having shown nothing, when it does not.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "app/shell/WebBrowser.h"

class QWebEngineView;

// The check run in a process of its own: loads a small page in a web view
// and answers 0 when it loaded within `timeoutMs`, else 1. Needs a
// QApplication.
int RunWebEngineCheck(int timeoutMs = 30000);

class TfrmBrowser : public QDialog, public IWebBrowser {
 public:
  explicit TfrmBrowser(QWidget* parent = nullptr);
  ~TfrmBrowser() override;

  // Switches script dialogs off (alerts, confirmations and prompts are
  // answered without showing anything, script errors are not shown),
  // navigates to `url` and shows the window modally until the user closes
  // it. False without showing anything when the web engine cannot run.
  bool BrowseTo(const QString& url) override;

  // Whether the web engine starts here (asked once, then remembered).
  bool EngineAvailable();

  // The check's program and arguments: this program with
  // kWebEngineCheckArgument unless set otherwise (tests). The check may
  // take CheckTimeoutMs.
  QString CheckProgram;
  QStringList CheckArguments;
  int CheckTimeoutMs = 60000;

  // The web view, nullptr until the engine was found to work.
  QWebEngineView* wbMain = nullptr;

 private:
  void MakeView();
  int FAvailable = -1;  // -1 not asked yet
};
