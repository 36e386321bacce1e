#include "app/output/OutputModules.h"

#include <QIODevice>

#include <algorithm>

#include <stdexcept>

#include "app/claims/ClaimSession.h"
#include "app/output/ECHWriter.h"
#include "app/output/HCFAPrint.h"
#include "app/shell/AppText.h"
#include "app/shell/ShellHooks.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVSession.h"

namespace {

// The program's database, by the name every screen uses.
TKRVDatabase& ProgramDatabase() {
  TKRVSession* session = KRVSessionList().DefaultSession();
  TKRVDatabase* db = session ? session->FindDatabase("UB04") : nullptr;
  if (!db) throw std::runtime_error("The database 'UB04' is not open.");
  return *db;
}

}  // namespace

void RegisterOutputModules() {
  // The ECH batch file's page: built whole here, so the main window writes
  // it whole or not at all; a claim that cannot be read raises, so nothing
  // of it is written.
  ClaimServices().WriteClaimPrintImage = [](QIODevice& page, int claimId) {
    const TClaimSession& session = ClaimSession();
    QByteArray image;
    QString error;
    if (!ClaimPageImage(ProgramDatabase(), claimId, std::max(1, session.PrintPage), std::max(1, session.PrintMaxPage),
                        image, error))
      throw EClaimNotStored(claimId);
    if (page.write(image) != image.size()) throw std::runtime_error("The ECH page could not be built in memory.");
  };
  ClaimServices().ShowPrintDialog = [](QWidget* owner) {
    TdlgHCFAPrint dialog(owner);
    dialog.exec();
  };
}
