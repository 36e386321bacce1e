// The program's own browser window, behind a seam: only the program (and
// the browser's tests) link the web engine; the shell reaches the window
// through IWebBrowser, which the program registers at start-up.
#pragma once

#include <QString>

class QWidget;

class IWebBrowser {
 public:
  virtual ~IWebBrowser() = default;
  // Shows `url` in the browser window, modally; false, having shown
  // nothing, when the web engine cannot work here.
  virtual bool BrowseTo(const QString& url) = 0;
};

// Installs `browser` (not owned; nullptr: none) and answers the one before.
IWebBrowser* RegisterWebBrowser(IWebBrowser* browser);

// Opens a web page. In the portable edition an http or https address goes
// to the registered browser window; anything else, and every address of the
// other editions, goes through the desktop. When the browser window cannot
// work, the page goes through the desktop and the user is told so once per
// run.
void OpenWebPage(QWidget* parent, const QString& url);

// Forgets that the user was told (tests).
void ResetWebBrowserNotice();
