#include "app/shell/ShellModules.h"

#include "app/shell/FormBaseMain.h"
#include "app/shell/ModuleRegistry.h"
#include "app/shell/Settings.h"

void RegisterShellModules() {
  TModuleEntry settings;
  settings.Index = TfrmSettings::kModuleIndex;
  settings.ClassName = QStringLiteral("TfrmSettings");
  settings.CreateDocked = [](TfrmBaseMain* main) -> TfrmBaseSDI* {
    return TfrmBaseSDI::CreateDocked<TfrmSettings>(main, QString());
  };
  RegisterModule(settings);
}
