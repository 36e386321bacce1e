// The service lines of the docked claim screen as a scenario reaches them:
// the line grid brought into view, the claim's stored lines read back, Print
// pressed on the screen, and the words a printed PDF page carries.
#pragma once

#include <QApplication>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>

#include <string>
#include <vector>

#include "OtherWorkstation.h"
#include "ScenarioHarness.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimTab.h"
#include "app/output/HCFAPrint.h"
#include "platform/report/PdfTestUtil.h"

namespace screenlines {

// The line grid of the docked claim screen, brought into view (the
// tabbed editor shows its service-line page); null when no claim screen is docked.
inline TClaimLineGrid* LinesOf(TScenario& s) {
  if (auto* o = s.ModuleAs<TfrmClaimOriginal>()) return &o->LineGrid();
  auto* t = s.ModuleAs<TfrmClaimTab>();
  if (!t) return nullptr;
  if (auto* pages = s.Find<QTabWidget>("pcMain")) pages->setCurrentIndex(TfrmClaimTab::PageOf("edt_49A"));
  TScenario::Settle();
  return &t->LineGrid();
}

// The claim's stored lines in line order: line, page, revenue code, date, charge.
inline std::vector<std::string> StoredLines(int32_t claim) {
  return krvtest::RowTexts("UB04", "SELECT Line, Page, FL42, FL45, FL47 FROM tbl_PARTC_Main WHERE Claim_ID = " +
                                       std::to_string(claim) + " ORDER BY Line");
}

// The "lines23" claim (22 lines on page 1, one on page 2) with all 23
// lines moved onto page 1 by another workstation, as other software stores
// a page of more than 22 lines; its id (0, and a test failure, when it
// could not be stored so).
inline int32_t StoreLines23OnPage1(TScenario& s) {
  TClaimRecord fixture;
  if (!s.StoreFixtureClaim("lines23.json", fixture)) return 0;
  {
    TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
    other.Exec("UPDATE tbl_PARTC_Main SET Page = 1 WHERE Claim_ID = :ID", {fixture.IDPART_A});
  }
  const std::vector<std::string> stored = StoredLines(fixture.IDPART_A);
  const bool asMeant = stored.size() == 23u && stored.back() == "23|1|0636|022424|281.75";
  EXPECT_TRUE(asMeant) << stored.size();
  return asMeant ? fixture.IDPART_A : 0;
}

// Presses Print on the docked claim screen. When the print dialog opens it
// prints to `pdf` and `printed` says so; when it does not open nothing is
// printed.
inline void PrintFromScreen(TScenario& s, const QString& pdf, bool& printed) {
  printed = false;
  QTimer::singleShot(0, [&s, &pdf, &printed] {
    if (auto* dialog = dynamic_cast<TdlgHCFAPrint*>(QApplication::activeModalWidget())) {
      printed = true;
      s.Dialogs.FileNames = {pdf};
      dialog->btnOK->click();
    }
  });
  ASSERT_TRUE(s.Button("btnMTBPrint"));
}

// The focus from the line grid to the totals line's FL49 box beside it:
// the page is stored back and the totals are shown anew.
inline void LeaveGrid(TScenario& s) {
  QWidget* box = s.Find("edt_49A");
  ASSERT_NE(box, nullptr);
  box->setFocus(Qt::OtherFocusReason);
  TScenario::Settle();
}

// The words printed on PDF page `page` (from 0).
inline QStringList WordsOnPage(const std::vector<TPdfWord>& words, int page) {
  QStringList onPage;
  for (const TPdfWord& w : words)
    if (w.Page == page) onPage << w.Text;
  return onPage;
}

// Whether `words` hold the amount `shown` ("3381.00") as the form prints it
// without punctuation: the point a blank ("3381 00").
inline bool PrintsAmount(const QStringList& words, const QString& shown) {
  return (QLatin1Char(' ') + words.join(QLatin1Char(' ')) + QLatin1Char(' '))
      .contains(QLatin1Char(' ') + QString(shown).replace(QLatin1Char('.'), QLatin1Char(' ')) + QLatin1Char(' '));
}

}  // namespace screenlines
