#include "app/output/PrintEnvironment.h"

#include <QPrinter>
#include <QPrinterInfo>

#include "app/claims/ClaimSession.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/Globals.h"
#include "app/shell/Main.h"

namespace {

// The default paper source of the named printer (the system's default when
// the name is empty), -1 when there is no such printer to ask.
int PaperSourceOf(const QString& printerName) {
  const QPrinterInfo info =
      printerName.isEmpty() ? QPrinterInfo::defaultPrinter() : QPrinterInfo::printerInfo(printerName);
  if (info.isNull()) return -1;
  QPrinter printer(info);
  if (!printer.isValid()) return -1;
  return int(int16_t(uint16_t(PaperSourceToBin(printer.paperSource()))));
}

TPrintEnvironment MainWindowEnvironment() {
  TPrintEnvironment env;
  env.CheckPrintMode = [] { return frmMain() && frmMain()->CheckPrintMode(); };
  env.CheckOutputMode = [] { return frmMain() && frmMain()->CheckOutputMode(); };
  env.CheckChargesTotals = [] { return frmMain() && frmMain()->CheckChargesTotals(); };
  env.ZeroDollar = [] {
    if (frmMain()) frmMain()->ZeroDollar();
    return gPrintZeroDollar;
  };
  env.GetPrinterPaperSource = PaperSourceOf;
  return env;
}

}  // namespace

TPrintEnvironment& PrintEnvironment() {
  static TPrintEnvironment env = MainWindowEnvironment();
  return env;
}

void ResetPrintEnvironment() { PrintEnvironment() = MainWindowEnvironment(); }

bool TestPrintRequested() { return ClaimSession().TestPrint; }

void ClearTestPrint() { ClaimSession().TestPrint = false; }

void ClearPrintFromList() { ClaimSession().PrintFromList = false; }

bool ClaimScreenOpen() {
  return ClaimSession().ClaimFormOpen || ClaimSession().ClaimTabOpen;
}

void SetPrintPage(int32_t claimId, int32_t page, int32_t maxPage) {
  ClaimSession().PrintClaimID = claimId;
  ClaimSession().PrintPage = page;
  ClaimSession().PrintMaxPage = maxPage;
}
