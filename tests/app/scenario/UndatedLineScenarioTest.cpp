// A claim whose stored lines include one without its service date, as an
// older file or another program leaves it (this program's save never writes
// one): the claim screens show the line, Save names it whichever page is on
// screen and keeps it, and the batch file shows and sums it as the printout
// does.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

#include "ListedClaims.h"
#include "OtherWorkstation.h"
#include "ScenarioHarness.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimList.h"
#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimTab.h"
#include "app/output/HCFAPrint.h"
#include "platform/report/PdfTestUtil.h"

namespace {

const char kUndatedMessage[] = "Line 2 of page 2, Box 45 - Service Date is empty. Enter the date as MM/DD/YY.";

// The "lines23" claim (22 lines on page 1, one on page 2), and a second
// line on page 2 that another program stored without its service date.
int32_t StoreClaimWithAnUndatedLine(TScenario& s) {
  TClaimRecord fixture;
  if (!s.StoreFixtureClaim("lines23.json", fixture)) return 0;
  TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
  other.Exec(
      "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, Creation_Date, FL42, FL43, FL46, FL47) "
      "VALUES (:ID, 24, 2, '020224', '0300', 'LAB UNDATED', '1', 40)",
      {fixture.IDPART_A});
  return fixture.IDPART_A;
}

TClaimLineGrid* LinesOf(TScenario& s) {
  if (auto* o = s.ModuleAs<TfrmClaimOriginal>()) return &o->LineGrid();
  if (auto* t = s.ModuleAs<TfrmClaimTab>()) return &t->LineGrid();
  return nullptr;
}

}  // namespace

// Opened on page 1 of either claim screen, Save refuses the claim naming
// the undated line of page 2, shows that page with the focus in the line's
// date cell, and writes nothing; dated there, the claim saves every line.
TEST(UndatedLineScenario, SaveNamesAStoredLineWithoutItsDateOnAnotherPage) {
  for (const bool tab : {false, true}) {
    SCOPED_TRACE(tab ? "tabbed editor" : "form entry");
    TScenario s;
    const int32_t claim = StoreClaimWithAnUndatedLine(s);
    ASSERT_GT(claim, 0);
    const std::string stored = "SELECT COUNT(*) FROM tbl_PARTC_Main WHERE Claim_ID = " + std::to_string(claim);
    s.OpenListedClaim(tab);
    TClaimLineGrid* lines = LinesOf(s);
    ASSERT_NE(lines, nullptr) << s.ModuleClass().toStdString();
    ASSERT_EQ(lines->CurPageLabel()->text(), "1");
    ASSERT_EQ(lines->TotPageLabel()->text(), "2");

    s.Dialogs.Shown.clear();
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    ASSERT_EQ(s.Dialogs.Shown.size(), 1u) << s.LastMessage().toStdString();
    EXPECT_EQ(s.LastMessage(), kUndatedMessage);
    EXPECT_EQ(TScenario::Value(stored), "24");
    EXPECT_EQ(TScenario::Value("SELECT FL43 FROM tbl_PARTC_Main WHERE FL45 IS NULL"), "LAB UNDATED");
    // The line is shown where the message says, its date cell in edit.
    QTableWidget* grid = lines->Grid();
    EXPECT_EQ(lines->CurPageLabel()->text(), "2");
    EXPECT_EQ(grid->item(1, lcFL43)->text(), "LAB UNDATED");
    EXPECT_EQ(grid->item(1, lcFL47)->text(), "40.00");
    ASSERT_TRUE(grid->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->currentColumn(), int(lcFL45));

    // Stepping back to page 1 and saving from there names it again.
    s.Click("btnPriorPage");
    ASSERT_EQ(s.LastMessage(), kUndatedMessage);
    EXPECT_EQ(lines->CurPageLabel()->text(), "2");

    QTest::keyClicks(QApplication::focusWidget(), "022524");
    TScenario::Settle();
    s.Click("btnPriorPage");
    ASSERT_EQ(lines->CurPageLabel()->text(), "1");
    s.Dialogs.Shown.clear();
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
    EXPECT_EQ(TScenario::Value(stored), "24");
    EXPECT_EQ(TScenario::Value("SELECT FL45 FROM tbl_PARTC_Main WHERE FL43 = 'LAB UNDATED'"), "022524");
  }
}

// The claim list's ECH writes page 2 with the undated line among its rows
// and the totals over every stored line, as the list's Print prints them.
TEST(UndatedLineScenario, TheBatchFileShowsAndSumsEveryStoredLineAsThePrintoutDoes) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  ASSERT_GT(StoreClaimWithAnUndatedLine(s), 0);
  const double sum = std::stod(TScenario::Value("SELECT SUM(FL47) FROM tbl_PARTC_Main"));
  ASSERT_EQ(sum, 3421.0);

  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  ASSERT_NE(list, nullptr);
  TScenario::ClickRow(list->grdData, 0, 1);
  const QString pdf = s.Env.Path("claim.pdf");
  TScenario::WhenModal<TdlgHCFAPrint>([&](TdlgHCFAPrint& dialog) {
    s.Dialogs.FileNames = {pdf};
    dialog.btnOK->click();
  });
  s.Dialogs.Answers = {TMsgResult::Yes};
  ASSERT_TRUE(s.Button("btnMTBPrint"));
  ASSERT_EQ(PdfPageCount(pdf), 2);
  const std::vector<TPdfWord> printed = PdfWords(pdf);
  auto printedOnPage2 = [&printed](const QString& text) {
    return std::any_of(printed.begin(), printed.end(),
                       [&text](const TPdfWord& w) { return w.Page == 1 && w.Text == text; });
  };
  ASSERT_TRUE(printedOnPage2("UNDATED"));
  ASSERT_TRUE(printedOnPage2("3421"));

  const QList<QByteArray> pages = listed::WriteBatchFile(s, s.Env.Path("batch.txt"));
  ASSERT_EQ(pages.size(), 4);  // before the first page, two pages, after the last
  const QByteArray& page2 = pages[2];
  EXPECT_TRUE(page2.contains("0300 LAB UNDATED")) << page2.toStdString();
  // The page line: page 2 of 2, the totals of every stored line.
  const QList<QByteArray> rows = page2.split('\n');
  const auto pageLine = std::find_if(rows.begin(), rows.end(), [](const QByteArray& r) { return r.startsWith("0001"); });
  ASSERT_NE(pageLine, rows.end());
  EXPECT_EQ(pageLine->mid(60, 7), "3421.00") << pageLine->toStdString();
}
