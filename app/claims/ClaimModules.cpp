#include "app/claims/ClaimModules.h"

#include <algorithm>

#include "app/claims/ClaimHelp.h"
#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimList.h"
#include "app/claims/ClaimSession.h"
#include "app/claims/ClaimTab.h"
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
  services.FillCodeTables = [](TKRVDatabase& db, const std::vector<std::string>& tables) {
    FillCodeTables(db, tables);
    // A new database (its revenue codes are filled) also gets the help texts of the claim boxes.
    if (std::find(tables.begin(), tables.end(), "tblRevCodes") != tables.end()) FillHelpTable(db);
  };
  // The claim the next claim screen shows lives in the claim session, and
  // only there.
  RegisterClaimOpener([](const TClaimToOpen& claim) {
    TClaimSession& session = ClaimSession();
    session.ClaimClosed();
    if (claim.ClaimId > 0) {
      session.EditClaim = true;
      session.CopyClaim = claim.Copy;
      session.EditClaimID = claim.ClaimId;
    }
  });
  TfrmClaimOriginal::Register();
  TfrmClaimTab::Register();

  TModuleEntry list;
  list.Index = 1;
  list.ClassName = QStringLiteral("TfrmClaimList");
  list.CreateDocked = [](TfrmBaseMain* main) -> TfrmBaseSDI* {
    return TfrmBaseSDI::CreateDocked<TfrmClaimList>(main, QString());
  };
  RegisterModule(list);
}
