#include "app/shell/WebBrowser.h"

#include <QUrl>

#include "app/shell/CommonProcs.h"
#include "app/shell/Dialogs.h"
#include "app/shell/Globals.h"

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
