// The program's own browser window, behind a seam: the shell reaches the
// window through IWebBrowser, which the program registers at start-up. The
// window itself is a library of its own on the web engine, loaded only
// when a page is first shown (TWebBrowserLibrary): nothing of the program
// links the web engine, so its libraries cost no start.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QLibrary;
class QWidget;

class IWebBrowser {
 public:
  virtual ~IWebBrowser() = default;
  // Shows `url` in the browser window, modally; false, having shown
  // nothing, when the web engine cannot work here.
  virtual bool BrowseTo(const QString& url) = 0;
};

// The browser window's library: "ub04-browser.so", looked for beside the
// program and in "../lib/ub04" from it (an install's library folder).
inline constexpr char kWebBrowserLibraryName[] = "ub04-browser.so";

// The argument that makes the program run the web engine's start check
// (in the browser window's library) instead of itself.
inline constexpr char kWebEngineCheckArgument[] = "--web-engine-check";

// What the program does before it makes its QApplication, so that the web
// engine may start later in the run: lets it share the graphics contexts
// it needs and, when the program runs as the superuser (where the engine's
// sandbox cannot work), starts the engine without its sandbox. Nothing else
// changes the sandbox.
void PrepareWebEngine();

// The browser window as the program registers it: loads the window's
// library at the first page, makes the window there and hands it every
// page. When the library cannot be found or loaded, BrowseTo answers false
// (the page then goes through the desktop) and the cause goes to stderr
// once. The library stays loaded to the end of the process (the web
// engine cannot be unloaded).
class TWebBrowserLibrary : public IWebBrowser {
 public:
  TWebBrowserLibrary();
  // Deletes the window (before the QApplication goes).
  ~TWebBrowserLibrary() override;

  bool BrowseTo(const QString& url) override;

  // The web engine's start check from the library (0: it starts here);
  // 1 when the library cannot be loaded.
  int RunWebEngineCheck(int timeoutMs = 30000);

  // Loads the library (once; later calls answer the first's result);
  // false when it cannot be found or loaded.
  bool Load();
  bool Loaded() const;

  // Folders looked in, in order: the program's folder and its
  // "../lib/ub04" unless set otherwise (tests).
  QStringList Folders;

 private:
  // The named entry point of the loaded library, or nullptr.
  QFunctionPointer Entry(const char* name);

  std::unique_ptr<QLibrary> FLibrary;
  bool FTried = false;
  IWebBrowser* FWindow = nullptr;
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
