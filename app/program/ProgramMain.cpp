#include "app/program/ProgramMain.h"

#include <QApplication>
#include <QTimer>

#include <utility>

#include <cstring>

#include "app/program/ProgramModules.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/Main.h"
#include "app/shell/WebBrowser.h"
#include "engine/foundation/KRVModules.h"
#include "engine/sql/KRVExpression.h"

int RunProgram(int argc, char** argv, TProgramStart start) {
  PrepareProgramProcess();
  PrepareWebEngine();
  QApplication app(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], kWebEngineCheckArgument) == 0) return TWebBrowserLibrary().RunWebEngineCheck();
  // Organisation and program name place the settings file and the data
  // folder; the title is what windows show.
  QApplication::setOrganizationName(QStringLiteral("Dalquintor"));
  QApplication::setApplicationName(QStringLiteral("UB04"));
  QApplication::setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));
  // The SQL module gives the client its filters and searches and installs
  // the statements when the modules start.
  KRVRegisterSQLModule();
  KRVStartEngineModules();
  RegisterProgramModules();

  // The portable edition's web links go to it.
  std::unique_ptr<IWebBrowser> browser =
      start.MakeBrowser ? start.MakeBrowser() : std::make_unique<TWebBrowserLibrary>();
  RegisterWebBrowser(browser.get());
  TfrmMain* main = TfrmBase::Create<TfrmMain>();
  // Once the window is up; its show may run loops of its own before the
  // main loop, so every loop that runs after that is ended until the main
  // loop has been.
  QTimer ending;
  QObject::connect(&ending, &QTimer::timeout, &app, [&] {
    if (!main->isVisible()) return;
    if (start.WhenShown) std::exchange(start.WhenShown, nullptr)();
    QCoreApplication::exit(0);
  });
  if (start.WhenShown) ending.start(0);
  const int result = main->ShowAndRun();
  main->Release();
  delete main;
  RegisterWebBrowser(nullptr);
  browser.reset();
  KRVStopEngineModules();
  return result;
}
