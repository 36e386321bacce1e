// The totals line of either claim screen and the toolbar's Save read a
// charge alike: what Save refuses ("1,234.50", "$7.00", "1e3", "-5.00") is
// not in the total, and once the clerk leaves its cell the cell, the total
// and the status line say so in Save's own words; a plain amount is in the
// total, and the total shown is the sum Save stores.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>

#include "ScenarioHarness.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimTab.h"
#include "app/shell/FormBaseMain.h"

namespace charge_total {

// Types `text` over box `box` of the docked claim screen, showing its page
// on the tabbed editor first.
void TypeClaimBox(TScenario& s, const QString& box, const QString& text) {
  if (auto* pages = s.Find<QTabWidget>("pcMain")) pages->setCurrentIndex(TfrmClaimTab::PageOf(box));
  TScenario::Settle();
  s.Type(box, text);
}

// The page grid of the docked claim screen, shown.
QTableWidget* ShownPageGrid(TScenario& s) {
  if (auto* pages = s.Find<QTabWidget>("pcMain")) pages->setCurrentIndex(TfrmClaimTab::PageOf("edt_49A"));
  TScenario::Settle();
  if (auto* form = s.ModuleAs<TfrmClaimOriginal>()) return form->LineGrid().Grid();
  if (auto* tab = s.ModuleAs<TfrmClaimTab>()) return tab->LineGrid().Grid();
  return nullptr;
}

// Types `text` over what cell (row, column) holds, as a clerk does: the
// cell is clicked unless it is the current one (after a refused save its
// editor has the focus), its text selected and typed over (an empty `text`
// deletes it).
void RetypeCell(QTableWidget* grid, int row, int column, const QString& text) {
  if (grid->currentRow() != row || grid->currentColumn() != column) TScenario::TypeCell(grid, row, column, QString());
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  if (!editor || !grid->viewport()->isAncestorOf(editor)) {
    grid->edit(grid->currentIndex());
    TScenario::Settle();
    editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  }
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  if (!editor->selectedText().isEmpty()) QTest::keyClick(editor, Qt::Key_Delete);
  QTest::keyClicks(editor, text);
  TScenario::Settle();
}

// The same, then the cell left with Tab, as a clerk goes on to the next.
void TypeAndTabOn(QTableWidget* grid, int row, int column, const QString& text) {
  RetypeCell(grid, row, column, text);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  TScenario::Settle();
}

QLineEdit* Box(TScenario& s, const char* name) { return s.Find<QLineEdit>(QString::fromLatin1(name)); }

struct TChargeCase {
  const char* typed;
  int column;           // lcFL47 or lcFL48
  const char* refusal;  // what Save says of it ("" when it takes it), after "Line 2 of page 1, Box "
};

const TChargeCase kRefused[] = {
    {"1,234.50", lcFL47,
     "47 - Total Charges holds \"1,234.50\", which is not an amount. Enter a number below 1,000,000 with a \".\" "
     "before the cents."},
    {"$7.00", lcFL47,
     "47 - Total Charges holds \"$7.00\", which is not an amount. Enter a number below 1,000,000 with a \".\" "
     "before the cents."},
    {"1e3", lcFL47,
     "47 - Total Charges holds \"1e3\", which is not an amount. Enter a number below 1,000,000 with a \".\" before "
     "the cents."},
    {"-5.00", lcFL47,
     "47 - Total Charges holds \"-5.00\", which is not an amount. Enter a number below 1,000,000 with a \".\" "
     "before the cents."},
    {"-5.00", lcFL48,
     "48 - Non-Covered Charges holds \"-5.00\", which is not an amount. Enter a number below 10,000,000 with a "
     "\".\" before the cents."},
};

}  // namespace charge_total

// A new claim with line 1 charging 10.00 and 2.50 not covered; line 2's
// charge typed as each refused text in turn, left with Tab, then Save;
// last a plain 15.00, which counts and is stored.
TEST(ChargeTotalScenario, TheTotalCountsWhatSaveTakesAndSaysWhatItLeavesOut) {
  using namespace charge_total;
  for (const char* screen : {"iClaim_FormEntry", "iClaim_TabEntry"}) {
    SCOPED_TRACE(screen);
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::No;
    s.Nav(screen);
    TypeClaimBox(s, "edt_01A", "General Hospital");
    TypeClaimBox(s, "edt_08B", "Doe, Jane");
    QTableWidget* grid = ShownPageGrid(s);
    ASSERT_NE(grid, nullptr) << s.ModuleClass().toStdString();
    TScenario::TypeCell(grid, 0, lcFL45, "010524");
    TScenario::TypeCell(grid, 0, lcFL47, "10.00");
    TypeAndTabOn(grid, 0, lcFL48, "2.50");
    TScenario::TypeCell(grid, 1, lcFL45, "010524");
    QLabel* status = s.Main->sbMainPanels.value(0);
    ASSERT_NE(status, nullptr);

    for (const TChargeCase& c : kRefused) {
      SCOPED_TRACE(c.typed + std::string(c.column == lcFL47 ? " in box 47" : " in box 48"));
      RetypeCell(grid, 1, lcFL47, c.column == lcFL47 ? c.typed : "");
      TypeAndTabOn(grid, 1, lcFL48, c.column == lcFL48 ? c.typed : "");
      const QString saveSays = QStringLiteral("Line 2 of page 1, Box ") + c.refusal;
      const QString totalSays = saveSays + " The total leaves it out.";
      EXPECT_EQ(s.Text("edt_TotalCharges"), "10.00");
      EXPECT_EQ(s.Text("edt_TotalNonCovCharges"), "2.50");
      QLineEdit* total = Box(s, c.column == lcFL47 ? "edt_TotalCharges" : "edt_TotalNonCovCharges");
      QLineEdit* other = Box(s, c.column == lcFL47 ? "edt_TotalNonCovCharges" : "edt_TotalCharges");
      ASSERT_TRUE(total && other);
      EXPECT_EQ(total->toolTip(), totalSays);
      EXPECT_EQ(total->palette().color(QPalette::Disabled, QPalette::Text), QColor(TClaimLineGrid::kRefusedCharge));
      EXPECT_FALSE(other->toolTip().contains("leaves it out")) << other->toolTip().toStdString();
      EXPECT_NE(other->palette().color(QPalette::Disabled, QPalette::Text), QColor(TClaimLineGrid::kRefusedCharge));
      EXPECT_EQ(status->text(), totalSays);
      QTableWidgetItem* cell = grid->item(1, c.column);
      EXPECT_EQ(cell->toolTip(), QString::fromLatin1(c.refusal));
      EXPECT_EQ(cell->foreground().color(), QColor(TClaimLineGrid::kRefusedCharge));

      s.Dialogs.Shown.clear();
      ASSERT_TRUE(s.Button("btnMTBCommit"));
      EXPECT_EQ(s.LastMessage(), saveSays);
      EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 0);
    }

    RetypeCell(grid, 1, lcFL47, "15.00");
    TypeAndTabOn(grid, 1, lcFL48, "");
    EXPECT_EQ(s.Text("edt_TotalCharges"), "25.00");
    EXPECT_EQ(s.Text("edt_TotalNonCovCharges"), "2.50");
    for (const char* name : {"edt_TotalCharges", "edt_TotalNonCovCharges"}) {
      QLineEdit* total = Box(s, name);
      ASSERT_NE(total, nullptr);
      EXPECT_FALSE(total->toolTip().contains("leaves it out")) << name;
      EXPECT_NE(total->palette().color(QPalette::Disabled, QPalette::Text), QColor(TClaimLineGrid::kRefusedCharge));
    }
    EXPECT_FALSE(status->text().contains("leaves it out")) << status->text().toStdString();
    EXPECT_EQ(grid->item(1, lcFL47)->toolTip(), "");
    EXPECT_NE(grid->item(1, lcFL47)->foreground().color(), QColor(TClaimLineGrid::kRefusedCharge));
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
    EXPECT_EQ(std::stod(TScenario::Value("SELECT SUM(FL47) FROM tbl_PARTC_Main")), 25.0);
    EXPECT_EQ(std::stod(TScenario::Value("SELECT SUM(FL48) FROM tbl_PARTC_Main")), 2.5);
  }
}
