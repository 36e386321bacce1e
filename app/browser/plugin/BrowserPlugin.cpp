// The browser window's library (ub04-browser.so): the two entry points the
// program finds in it by name when it loads it (TWebBrowserLibrary,
// app/shell/WebBrowser.h). Nothing else of the library is called from
// outside.
#include "app/browser/Browser.h"

// A new browser window; the caller deletes it (through IWebBrowser).
extern "C" __attribute__((visibility("default"))) IWebBrowser* KRVCreateWebBrowser(QWidget* parent) {
  return new TfrmBrowser(parent);
}

// The web engine's start check (RunWebEngineCheck), for the program's
// check process.
extern "C" __attribute__((visibility("default"))) int KRVRunWebEngineCheck(int timeoutMs) {
  return RunWebEngineCheck(timeoutMs);
}
