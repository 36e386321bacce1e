#include "app/claims/ClaimModules.h"

#include "app/claims/ClaimList.h"
#include "app/claims/CodeTables.h"
#include "app/claims/CodesLoad.h"
#include "app/shell/FormBaseMain.h"
#include "app/shell/ModuleRegistry.h"
#include "app/shell/ShellHooks.h"

void RegisterClaimModules() {
  TClaimServices& services = ClaimServices();
  services.LoadCodeLists = LoadCodeLists;
  services.FreeCodeLists = FreeCodeLists;
  services.RevenueCodes = [] {
    std::vector<std::pair<QString, QString>> rows;
    for (const TRevenueCode& row : BuiltInRevenueCodes()) rows.emplace_back(row.VACODE, row.VADESC);
    return rows;
  };
  services.FillCodeTables = FillCodeTables;

  TModuleEntry list;
  list.Index = 1;
  list.ClassName = QStringLiteral("TfrmClaimList");
  list.CreateDocked = [](TfrmBaseMain* main) -> TfrmBaseSDI* {
    return TfrmBaseSDI::CreateDocked<TfrmClaimList>(main, QString());
  };
  RegisterModule(list);
}
