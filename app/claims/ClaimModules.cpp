#include "app/claims/ClaimModules.h"

#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimTab.h"
#include "app/claims/CodeTables.h"
#include "app/claims/CodesLoad.h"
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
  TfrmClaimOriginal::Register();
  TfrmClaimTab::Register();
}
