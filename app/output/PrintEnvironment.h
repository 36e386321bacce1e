// What the UB-04 print jobs read of the rest of the program: the print
// settings of the settings row (through the main window's readers) and the
// paper source kept for every job. Each reader asks the main window when it
// exists and answers false otherwise; tests replace the readers.
// User-interface thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

struct TPrintEnvironment {
  std::function<bool()> CheckPrintMode;      // true: blank paper
  std::function<bool()> CheckOutputMode;     // true: red form image
  std::function<bool()> CheckChargesTotals;  // true: totals of the whole claim, last page only
  // Sets gPrintZeroDollar from the settings row (the main window's
  // ZeroDollar) and answers it; without a main window it answers the global.
  std::function<bool()> ZeroDollar;
  // The default paper source of the printer the job prints on (the device
  // mode's number, DMBIN_*), -1 when that printer tells none. The print
  // dialog passes the chosen printer's name; empty = the system's default.
  std::function<int(const QString& printerName)> GetPrinterPaperSource;
  // The paper source every job feeds its sheets from (the low 16 bits
  // reach the printer), set by the print dialog from "HCFAPos.ini".
  int32_t PaperSource = 0;
};

// The print flags of the claim state (ClaimState.h): the test-print and
// list-print requests and whether a claim screen is open.
bool TestPrintRequested();
void ClearTestPrint();
void ClearPrintFromList();
bool ClaimScreenOpen();
// The page a stored-claim job prints.
void SetPrintPage(int32_t claimId, int32_t page, int32_t maxPage);

// The program's one environment, with the main window's readers installed.
TPrintEnvironment& PrintEnvironment();
// Back to the main window's readers and a paper source of 0 (tests).
void ResetPrintEnvironment();
