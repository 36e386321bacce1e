// The two sources of a UB-04 print job's pages.
//
// THCFARecordSource: the claim of the open claim screen, as the record the
// screen hands over (ClaimPrintScreen below). It prints the pages the
// screen would show: the page's grid rows in slot order, its page number
// and page count, the creation date, and on the last page only the claim's
// totals and the totals-line revenue code (the screen empties that box on
// other pages).
//
// THCFADatabaseSource: a selection of stored claims read from the claim
// tables, every page of each in selection order. Every value reaches the
// engine as a parameter. Each claim is read whole when its first page
// prints: one without its part-A row or its linking row was deleted by
// another user and is skipped (Deleted() names it); one whose linking row
// lacks the key of part B, D or E is skipped with a message naming it; the
// other claims print; a claim without service lines prints one page with
// empty line slots. Its rows print on the pages the claim screens show them
// on (FitStoredPages: a page stored with more than 22 rows goes on over the
// following pages, a row stored on page 0 or below stands on page 1), so
// every stored row prints; the claim's rows are not changed. Values print
// as stored; the birth date loses its slashes; line amounts are cut to 25
// characters after formatting; totals follow the report's totals rule and
// are the sums of the rows printed (the page's, or the whole claim's), made
// exactly in cents from the stored amounts.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/claims/ClaimLinePages.h"
#include "app/claims/ClaimRecord.h"
#include "app/output/HCFAReport.h"

// What the open claim screen hands the print dialog: the claim as the
// screen shows it (when not set: the claim session's record, which the
// screens edit), and (optional) a way to show a page, so the screen is left
// on the last page printed. Nothing else of the screens is read.
struct TClaimPrintScreen {
  std::function<const TClaimRecord*()> Record;
  std::function<void(int32_t page)> ShowPage;
};
TClaimPrintScreen& ClaimPrintScreen();
// The record of the open claim screen, or null when no claim screen is open
// (the claim state's ClaimFormOpen / ClaimTabOpen).
const TClaimRecord* OpenClaimRecord();

class THCFARecordSource : public IHCFAPrintSource {
 public:
  // Prints page `page` only, or every page when `page` is 0.
  explicit THCFARecordSource(const TClaimRecord& record, int32_t page = 0);
  bool NextPage(QStringList& problems) override;
  THCFAPage ReadPage(bool totalsPerClaim) override;

 private:
  const TClaimRecord& FRecord;
  int32_t FFirst, FLast, FPage;
};

class THCFADatabaseSource : public IHCFAPrintSource {
 public:
  // `claimIds` in print order; `databaseName` names the open database
  // component the queries use.
  // `names`: the claims as the clerk saw them listed, to name those not
  // printed (else the patient name stored, else "A selected claim").
  THCFADatabaseSource(const std::string& databaseName, std::vector<int32_t> claimIds,
                      std::map<int32_t, QString> names = {});
  // The claims found deleted, named, in print order.
  const QStringList& Deleted() const { return FDeleted; }
  bool NextPage(QStringList& problems) override;
  THCFAPage ReadPage(bool totalsPerClaim) override;

  // Of the page last read (the program globals of the same names are set too).
  int32_t PrintClaimID() const { return FClaimId; }
  int32_t PrintPage() const { return FPage; }

 private:
  // Reads the claim's parts and pages; false with a message when it cannot print.
  bool LoadClaim(int32_t claimId, QString& message);
  // Reads the claim's rows of tbl_PARTC_Main in page and line order onto
  // the pages the claim screens show them on (FitStoredPages).
  void ReadLines(int32_t claimId);
  QString NameOf(int32_t claimId) const;

  std::string FDatabaseName;
  std::vector<int32_t> FClaimIds;
  std::map<int32_t, QString> FNames;
  QStringList FDeleted;
  size_t FNextClaim = 0;
  int32_t FClaimId = 0;
  std::map<QString, QString> FBoxes;  // upper-cased column -> text, parts A, B, D, E
  // The claim's rows as read, text as stored (the amounts as written:
  // WrittenAmountText), on their printed pages in page order; beside each,
  // its creation date.
  struct TPrintedAmounts {
    QString CreationDate;
  };
  std::vector<TClaimLine> FLines;
  std::vector<TPrintedAmounts> FPrinted;
  std::vector<int32_t> FPages;  // the claim's pages with lines, ascending
  size_t FPageIndex = 0;
  int32_t FPage = 0;
  int32_t FMaxPage = 0;
};
