#include "app/browser/Browser.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// A page whose scripts show nothing: alerts vanish, confirmations and
// prompts are declined, console messages (script errors) are dropped.
class TSilentPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  void javaScriptAlert(const QUrl&, const QString&) override {}
  bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
  bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

}  // namespace

int RunWebEngineCheck(int timeoutMs) {
  QWebEngineView view;
  QEventLoop loop;
  bool loaded = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, &loop, [&](bool ok) {
    loaded = ok;
    loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  view.setHtml(QStringLiteral("<html><head><title>check</title></head><body></body></html>"));
  loop.exec();
  return loaded ? 0 : 1;
}

TfrmBrowser::TfrmBrowser(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmBrowser"));
  setWindowTitle(QStringLiteral("Vexmor Browser"));
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  resize(1000, 720);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  CheckProgram = QCoreApplication::applicationFilePath();
  CheckArguments = {QString::fromLatin1(kWebEngineCheckArgument)};
}

TfrmBrowser::~TfrmBrowser() = default;

bool TfrmBrowser::EngineAvailable() {
  if (FAvailable >= 0) return FAvailable == 1;
  QProcess check;
  check.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  check.start(CheckProgram, CheckArguments);
  const bool ok = check.waitForStarted(CheckTimeoutMs) && check.waitForFinished(CheckTimeoutMs) &&
                  check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
  if (check.state() != QProcess::NotRunning) {
    check.kill();
    check.waitForFinished(5000);
  }
  FAvailable = ok ? 1 : 0;
  if (ok) MakeView();
  return ok;
}

void TfrmBrowser::MakeView() {
  wbMain = new QWebEngineView(this);
  wbMain->setObjectName(QStringLiteral("wbMain"));
  wbMain->setPage(new TSilentPage(wbMain));
  layout()->addWidget(wbMain);
}

bool TfrmBrowser::BrowseTo(const QString& url) {
  if (!EngineAvailable()) return false;
  wbMain->load(QUrl::fromUserInput(url));
  exec();
  return true;
}
