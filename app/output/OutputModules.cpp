#include "app/output/OutputModules.h"

#include "app/output/HCFAPrint.h"
#include "app/shell/ShellHooks.h"

void RegisterOutputModules() {
  ClaimServices().ShowPrintDialog = [](QWidget* owner) {
    TdlgHCFAPrint dialog(owner);
    dialog.exec();
  };
}
