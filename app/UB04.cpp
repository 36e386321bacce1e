// The main block: starts the engine, makes the browser window and the main
// window (whose create handler opens the database) and runs the message
// loop. The command line is read for one thing only: the browser window's
// check whether the web engine starts here, run in a process of its own.
#include <QApplication>

#include <cstring>

#include "app/browser/Browser.h"
#include "app/program/ProgramModules.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/Main.h"
#include "engine/foundation/KRVModules.h"
#include "engine/sql/KRVExpression.h"

int main(int argc, char** argv) {
  PrepareWebEngine();
  QApplication app(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], kWebEngineCheckArgument) == 0) return RunWebEngineCheck();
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

  // Made once; the portable edition's web links go to it.
  TfrmBrowser browser;
  RegisterWebBrowser(&browser);
  TfrmMain* main = TfrmBase::Create<TfrmMain>();
  const int result = main->ShowAndRun();
  main->Release();
  delete main;
  RegisterWebBrowser(nullptr);
  KRVStopEngineModules();
  return result;
}
