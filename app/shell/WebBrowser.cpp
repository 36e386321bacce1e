#include "app/shell/WebBrowser.h"

#include <unistd.h>

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QUrl>

#include "app/shell/CommonProcs.h"
#include "app/shell/Dialogs.h"
#include "app/shell/Globals.h"
#include "platform/KRVRegularFile.h"

namespace {

IWebBrowser*& Registered() {
  static IWebBrowser* browser = nullptr;
  return browser;
}

bool& Told() {
  static bool told = false;
  return told;
}

bool IsWebAddress(const QString& url) {
  const QString scheme = QUrl(url).scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace

IWebBrowser* RegisterWebBrowser(IWebBrowser* browser) {
  IWebBrowser* before = Registered();
  Registered() = browser;
  return before;
}

void ResetWebBrowserNotice() { Told() = false; }

void OpenWebPage(QWidget* parent, const QString& url) {
  if (gPortable && Registered() && IsWebAddress(url)) {
    if (Registered()->BrowseTo(url)) return;
    if (!Told()) {
      Told() = true;
      Dialogs().MessageBox(parent,
                           QStringLiteral("The program's own browser cannot run on this computer. "
                                          "Web pages open in the desktop's browser instead."),
                           QString::fromLatin1(kApplicationTitle), TMsgKind::Information, TMsgButtons::Ok);
    }
  }
  Dialogs().OpenWithShell(url);
}

void PrepareWebEngine() {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  if (::geteuid() != 0) return;
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags.contains("--no-sandbox")) return;
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags.isEmpty() ? flags : flags + ' ') + "--no-sandbox");
}

TWebBrowserLibrary::TWebBrowserLibrary() {
  const QString home = QCoreApplication::applicationDirPath();
  Folders = {home, QDir(home).filePath(QStringLiteral("../lib/ub04"))};
}

TWebBrowserLibrary::~TWebBrowserLibrary() { delete FWindow; }

bool TWebBrowserLibrary::Loaded() const { return FLibrary && FLibrary->isLoaded(); }

bool TWebBrowserLibrary::Load() {
  if (FTried) return Loaded();
  FTried = true;
  QString why = QStringLiteral("not found in ") + Folders.join(QStringLiteral(", "));
  for (const QString& folder : Folders) {
    const QString path = QDir(folder).filePath(QString::fromLatin1(kWebBrowserLibraryName));
    // Loading opens the file by itself: only a regular file is handed on.
    if (KRVFileKindAt(QFile::encodeName(path).toStdString()) != TKRVFileKind::Regular) continue;
    auto library = std::make_unique<QLibrary>(path);
    if (library->load()) {
      FLibrary = std::move(library);
      return true;
    }
    why = library->errorString();
    break;
  }
  std::fprintf(stderr, "The browser window's library %s cannot be loaded: %s\n", kWebBrowserLibraryName,
               why.toLocal8Bit().constData());
  return false;
}

QFunctionPointer TWebBrowserLibrary::Entry(const char* name) {
  return Load() ? FLibrary->resolve(name) : nullptr;
}

bool TWebBrowserLibrary::BrowseTo(const QString& url) {
  if (!FWindow) {
    using TCreate = IWebBrowser* (*)(QWidget*);
    auto create = reinterpret_cast<TCreate>(Entry("KRVCreateWebBrowser"));
    if (!create) return false;
    FWindow = create(nullptr);
  }
  return FWindow->BrowseTo(url);
}

int TWebBrowserLibrary::RunWebEngineCheck(int timeoutMs) {
  using TCheck = int (*)(int);
  auto check = reinterpret_cast<TCheck>(Entry("KRVRunWebEngineCheck"));
  return check ? check(timeoutMs) : 1;
}
