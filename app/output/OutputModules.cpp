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
  // The ECH batch file's pages of a claim: all built here from one reading
  // of the claim, so the main window writes them whole or not at all; a
  // claim that cannot be read raises, so nothing of it is written.
  ClaimServices().WriteClaimPrintImage = [](QIODevice& page, int claimId) {
    QByteArray image;
    QString error;
    int pages = 1;
    if (!ClaimImage(ProgramDatabase(), claimId, image, pages, error)) throw EClaimNotStored(claimId);
    if (page.write(image) != image.size()) throw std::runtime_error("The ECH pages could not be built in memory.");
    ClaimSession().PrintMaxPage = pages;
  };
  ClaimServices().ShowPrintDialog = [](QWidget* owner) {
    TdlgHCFAPrint dialog(owner);
    dialog.exec();
  };
}
