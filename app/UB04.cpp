// The main block: starts the engine, makes the main window (whose create
// handler opens the database) and runs the message loop. The command line
// is not read.
#include <QApplication>

#include "app/program/ProgramModules.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/Main.h"
#include "engine/foundation/KRVModules.h"
#include "engine/sql/KRVExpression.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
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

  TfrmMain* main = TfrmBase::Create<TfrmMain>();
  const int result = main->ShowAndRun();
  main->Release();
  delete main;
  KRVStopEngineModules();
  return result;
}
