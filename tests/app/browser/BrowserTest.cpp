// The browser window on the web engine, offscreen: a local page whose
// scripts raise an alert and a confirmation shows with no dialog; where the
// engine cannot start, web links go through the desktop and the user is
// told once.
#include "app/browser/Browser.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineView>

#include "AppTestEnvironment.h"
#include "ScriptedDialogs.h"
#include "app/shell/Globals.h"
#include "app/shell/WebBrowser.h"

// The web engine's own library deletes some of its objects with the size
// of a base class; the address checker of the sanitizer build (which this
// program and its check child inherit) would end the run there, in code
// that is not ours.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "new_delete_type_mismatch=0";
}
// What the web engine and the font library keep until the process ends is
// theirs; every other leak still fails the run.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}

namespace {

// Before the tests' QApplication is made.
const bool kPrepared = (PrepareWebEngine(), true);

constexpr char kChildVariable[] = "KRV_WEB_ENGINE_CHECK_CHILD";

// The check, run by the browser in this program as a process of its own.
void PointCheckAtThisProgram(TfrmBrowser& browser) {
  qputenv(kChildVariable, "1");
  browser.CheckProgram = QCoreApplication::applicationFilePath();
  browser.CheckArguments = {QStringLiteral("--gtest_filter=WebEngineCheckChild.Run")};
}

// A browser stand-in that counts pages.
struct TCountingBrowser : IWebBrowser {
  bool BrowseTo(const QString& url) override {
    Pages << url;
    return Works;
  }
  QStringList Pages;
  bool Works = true;
};

}  // namespace

// The check itself, when the browser runs this program as its checker.
TEST(WebEngineCheckChild, Run) {
  if (qgetenv(kChildVariable) != "1") GTEST_SKIP() << "run by the browser's check only";
  std::fflush(stdout);
  std::_Exit(RunWebEngineCheck());
}

TEST(TfrmBrowser, ALocalPageShowsWithoutItsScriptsDialogs) {
  ASSERT_TRUE(kPrepared);
  // Without its sandbox only where the sandbox cannot work.
  EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox"), ::geteuid() == 0);
  QTemporaryDir dir;
  const QString page = dir.filePath("page.html");
  {
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html><head><title>Local Page</title></head><body>"
               "<script>alert('An alert'); if (confirm('Sure?')) document.title = 'Confirmed';"
               "undefinedFunction();</script>Claims</body></html>");
  }
  TfrmBrowser browser;
  EXPECT_EQ(browser.windowTitle(), "Vexmor Browser");
  PointCheckAtThisProgram(browser);
  ASSERT_TRUE(browser.EngineAvailable());
  ASSERT_NE(browser.wbMain, nullptr);
  QString title;
  QStringList otherWindows;
  bool loaded = false;
  // Any other window that shows is noted and closed, then the browser.
  auto finish = [&] {
    title = browser.wbMain->title();
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible() || w == &browser) continue;
      otherWindows << w->metaObject()->className();
      w->close();
    }
    browser.reject();
  };
  QObject::connect(browser.wbMain, &QWebEngineView::loadFinished, &browser, [&](bool ok) {
    loaded = ok;
    QTimer::singleShot(500, &browser, finish);  // the page's scripts finish first
  });
  // A bound on the wait (a dialog would stop the page), far above the web
  // engine's start on a busy machine.
  QTimer::singleShot(120000, &browser, finish);
  EXPECT_TRUE(browser.BrowseTo(QUrl::fromLocalFile(page).toString()));
  EXPECT_TRUE(loaded);
  EXPECT_EQ(title, "Local Page");  // the confirmation was declined without asking
  EXPECT_TRUE(otherWindows.isEmpty()) << otherWindows.join(',').toStdString();
  EXPECT_EQ(browser.wbMain->geometry(), browser.rect());
  qunsetenv(kChildVariable);
}

TEST(TfrmBrowser, WhereTheEngineCannotStartLinksGoThroughTheDesktopAndTheUserIsToldOnce) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  TfrmBrowser browser;
  browser.CheckProgram = QStringLiteral("/bin/false");
  browser.CheckArguments = {};
  EXPECT_FALSE(browser.BrowseTo(QStringLiteral("https://example.com/")));
  EXPECT_EQ(browser.wbMain, nullptr);
  IWebBrowser* before = RegisterWebBrowser(&browser);
  ResetWebBrowserNotice();
  gPortable = true;
  OpenWebPage(nullptr, QStringLiteral("https://example.com/a"));
  OpenWebPage(nullptr, QStringLiteral("https://example.com/b"));
  EXPECT_EQ(dialogs.Opened, (QStringList{"https://example.com/a", "https://example.com/b"}));
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_TRUE(dialogs.Shown[0].text.contains("desktop"));
  gPortable = false;
  RegisterWebBrowser(before);
}

// Which links the browser window gets: the portable edition's web pages;
// files, mail and every link of the other editions go to the desktop.
TEST(OpenWebPage, ThePortableEditionsWebPagesGoToTheBrowser) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  TCountingBrowser browser;
  IWebBrowser* before = RegisterWebBrowser(&browser);
  const struct {
    bool portable;
    const char* url;
    bool browsed;
  } cases[] = {
      {true, "https://vendor.example/", true}, {true, "http://vendor.example/x", true},
      {true, "mailto:help@vendor.example", false}, {true, "file:///tmp/a.pdf", false},
      {false, "https://vendor.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    gPortable = c.portable;
    browser.Pages.clear();
    dialogs.Opened.clear();
    OpenWebPage(nullptr, QString::fromLatin1(c.url));
    EXPECT_EQ(browser.Pages.size(), c.browsed ? 1 : 0);
    EXPECT_EQ(dialogs.Opened.size(), c.browsed ? 0 : 1);
  }
  gPortable = false;
  RegisterWebBrowser(before);
}
