// What a clerk sees on the claim screens' totals line and meets when a
// command has nothing to act on: every command either acts or says why not,
// the totals line is empty on every page but the last (FL49 included, its
// value kept), and Alt+D leaves the service lines for the next section as
// it leaves a box.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTabWidget>

#include "ScenarioHarness.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimList.h"
#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimTab.h"
#include "platform/grid/KRVDBGrid.h"

namespace {

// Types a service date and a charge on `row` of the page grid.
void TypeLine(QTableWidget* grid, int row, const QString& date, const QString& charge) {
  if (!date.isEmpty()) TScenario::TypeCell(grid, row, lcFL45, date);
  TScenario::TypeCell(grid, row, lcFL47, charge);
}

}  // namespace

// Page 1 of 2 shows an empty totals line, FL49 too, while the saved claim
// and the last page keep the FL49 typed; an amount in a row without a
// service date is in the totals.
TEST(ScreenCommandScenario, TotalsLineIsEmptyBeforeTheLastPageAndCountsEveryAmount) {
  TScenario s;
  s.Nav("iClaim_FormEntry");
  auto* screen = s.ModuleAs<TfrmClaimOriginal>();
  ASSERT_NE(screen, nullptr);
  QTableWidget* grid = screen->LineGrid().Grid();
  s.Type("edt_01A", "General Hospital");
  s.Type("edt_08B", "Doe, Jane");
  s.Type("edt_49A", "0099");
  for (int row = 0; row < kClaimPageLines; ++row) TypeLine(grid, row, "010524", "1");
  s.Dialogs.Answers = {TMsgResult::Yes};  // "Would You like to Add a New page ?"
  s.Click("btnAddPage");
  ASSERT_EQ(screen->LineGrid().TotPageLabel()->text(), "2");
  TypeLine(grid, 0, "010524", "2.25");
  s.Find<QWidget>("edt_01A")->setFocus();
  TScenario::Settle();
  EXPECT_EQ(s.Text("edt_TotalCharges"), "24.25");
  EXPECT_EQ(s.Text("edt_49A"), "0099");

  s.Click("btnPriorPage");
  ASSERT_EQ(screen->LineGrid().CurPageLabel()->text(), "1");
  for (const char* box : {"edt_TotalCharges", "edt_TotalNonCovCharges", "edt_49A"}) EXPECT_EQ(s.Text(box), "") << box;
  // Nothing can be typed into the emptied FL49 there.
  s.Find<QWidget>("edt_49A")->setFocus();
  QTest::keyClicks(QApplication::focusWidget(), "7");
  EXPECT_EQ(s.Text("edt_49A"), "");

  s.Keys("Ctrl+S");
  ASSERT_EQ(s.LastMessage(), "Claim Successfully Saved.");
  EXPECT_EQ(TScenario::Value("SELECT FL49_A FROM tbl_PARTB_Main"), "0099");
  // The new claim after the save shows its FL49 again.
  EXPECT_EQ(s.Text("edt_49A"), "0001");

  // 5 in a row without a service date, 10 in a service line.
  TypeLine(grid, 0, "", "5");
  TypeLine(grid, 1, "010524", "10");
  s.Find<QWidget>("edt_01A")->setFocus();
  TScenario::Settle();
  EXPECT_EQ(s.Text("edt_TotalCharges"), "15.00");
}
