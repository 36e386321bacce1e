// Service lines the claim screens must keep and print as they show them: a
// page that other software stored with more than 22 lines, and Print from a
// claim screen whose save is refused for a line without its service date.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <string>
#include <vector>

#include "OtherWorkstation.h"
#include "ScenarioHarness.h"
#include "ScreenLines.h"

namespace {

const char kDealtMessage[] =
    "This claim was stored with more than 22 lines on page 1 (23 lines). The lines after the 22nd of a page are "
    "shown on the following pages, in their order; Save stores them there, and closing without saving leaves the "
    "claim as stored.";

}  // namespace

// Another program stored all 23 lines of the "lines23" claim on page 1. In
// either claim screen the claim opens on page 1 of 2 with the clerk told
// why, line 23 on page 2 and the stored total there; left unchanged it stays
// as stored; Print saves every line (page 1 keeps 22, line 23 on page 2)
// and prints each one with the stored total.
TEST(KeptLinesScenario, APageStoredWithMoreThan22LinesKeepsAndPrintsEveryLine) {
  for (const bool tab : {false, true}) {
    SCOPED_TRACE(tab ? "tabbed editor" : "form entry");
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::No;
    const int32_t claim = screenlines::StoreLines23OnPage1(s);
    ASSERT_GT(claim, 0);
    const std::vector<std::string> asStored = screenlines::StoredLines(claim);
    ASSERT_EQ(std::stod(TScenario::Value("SELECT SUM(FL47) FROM tbl_PARTC_Main")), 3381.0);

    s.Dialogs.Shown.clear();
    s.OpenListedClaim(tab);
    TClaimLineGrid* lines = screenlines::LinesOf(s);
    ASSERT_NE(lines, nullptr) << s.ModuleClass().toStdString();
    EXPECT_EQ(s.Dialogs.Shown.size(), 1u);
    EXPECT_EQ(s.LastMessage(), kDealtMessage);
    EXPECT_EQ(lines->CurPageLabel()->text(), "1");
    EXPECT_EQ(lines->TotPageLabel()->text(), "2");
    EXPECT_EQ(lines->Grid()->item(21, lcFL45)->text(), "022324");
    s.Click("btnNextPage");
    EXPECT_EQ(lines->Grid()->item(0, lcFL45)->text(), "022424");
    EXPECT_EQ(lines->Grid()->item(0, lcFL47)->text(), "281.75");
    const QString shownTotal = s.Text("edt_TotalCharges");
    EXPECT_EQ(shownTotal, "3381.00");

    // Left without a save, the claim stays exactly as stored.
    s.Nav("iClaim_ClaimList");
    ASSERT_EQ(s.ModuleClass(), "TfrmClaimList");
    EXPECT_EQ(screenlines::StoredLines(claim), asStored);

    s.OpenListedClaim(tab);
    ASSERT_NE(screenlines::LinesOf(s), nullptr);
    const QString pdf = s.Env.Path("claim.pdf");
    bool printed = false;
    s.Dialogs.Shown.clear();
    ASSERT_NO_FATAL_FAILURE(screenlines::PrintFromScreen(s, pdf, printed));
    EXPECT_EQ(s.Dialogs.Shown.at(0).text, "Claim Successfully Saved.");
    ASSERT_TRUE(printed);
    // Every line stored in its order, unchanged but for line 23's page.
    std::vector<std::string> expected = asStored;
    expected.back() = "23|2|0636|022424|281.75";
    EXPECT_EQ(screenlines::StoredLines(claim), expected);

    ASSERT_EQ(PdfPageCount(pdf), 2);
    const std::vector<TPdfWord> words = PdfWords(pdf);
    const QStringList page1 = screenlines::WordsOnPage(words, 0), page2 = screenlines::WordsOnPage(words, 1);
    for (const std::string& row : asStored) {
      const QStringList cells = QString::fromStdString(row).split('|');
      const bool onPage2 = cells[0] == "23";
      EXPECT_TRUE((onPage2 ? page2 : page1).contains(cells[3])) << row;
    }
    EXPECT_TRUE(screenlines::PrintsAmount(page2, shownTotal)) << page2.join(' ').toStdString();
    EXPECT_FALSE(screenlines::PrintsAmount(page1, shownTotal));
  }
}

// Print runs the save first. A save refused for a line without its service
// date (typed on the screen, or stored so by another program) prints
// nothing and says why; once the clerk gives the date, Print saves and
// prints the lines and the total the screen shows.
TEST(KeptLinesScenario, PrintAfterARefusedSavePrintsNothingThenWhatTheScreenShows) {
  struct TCase {
    const char* name;
    // Puts a line without its date on page 2 of the open claim (row 1), or
    // stores one there before the claim is opened (`stored`).
    bool stored;
  };
  const TCase cases[] = {{"a line typed without its date", false}, {"a line stored without its date", true}};
  const char kRefused[] = "Line 2 of page 2, Box 45 - Service Date is empty. Enter the date as MM/DD/YY.";
  for (const TCase& c : cases) {
    for (const bool tab : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (tab ? ", tabbed editor" : ", form entry"));
      TScenario s;
      s.Dialogs.WhenEmpty = TMsgResult::No;
      TClaimRecord fixture;
      ASSERT_TRUE(s.StoreFixtureClaim("lines23.json", fixture));
      if (c.stored) {
        TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
        other.Exec(
            "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, Creation_Date, FL42, FL43, FL46, FL47) "
            "VALUES (:ID, 24, 2, '020224', '0300', 'LAB UNDATED', '1', 40)",
            {fixture.IDPART_A});
      }
      const std::vector<std::string> before = screenlines::StoredLines(fixture.IDPART_A);
      s.OpenListedClaim(tab);
      TClaimLineGrid* lines = screenlines::LinesOf(s);
      ASSERT_NE(lines, nullptr) << s.ModuleClass().toStdString();
      s.Click("btnNextPage");
      ASSERT_EQ(lines->CurPageLabel()->text(), "2");
      QTableWidget* grid = lines->Grid();
      if (!c.stored) {
        TScenario::TypeCell(grid, 1, lcFL42, "0300");
        TScenario::TypeCell(grid, 1, lcFL43, "LAB UNDATED");
        TScenario::TypeCell(grid, 1, lcFL47, "40.00");
        screenlines::LeaveGrid(s);
      }
      const QString shownTotal = s.Text("edt_TotalCharges");
      EXPECT_EQ(shownTotal, "3421.00");

      const QString pdf = s.Env.Path("claim.pdf");
      bool printed = false;
      s.Dialogs.Shown.clear();
      ASSERT_NO_FATAL_FAILURE(screenlines::PrintFromScreen(s, pdf, printed));
      EXPECT_FALSE(printed);
      EXPECT_FALSE(QFile::exists(pdf));
      ASSERT_EQ(s.Dialogs.Shown.size(), 1u);
      EXPECT_EQ(s.LastMessage(), kRefused);
      EXPECT_EQ(screenlines::StoredLines(fixture.IDPART_A), before);

      // The focus waits in the line's date cell; the date given, Print saves
      // and prints what the screen shows.
      ASSERT_TRUE(grid->isAncestorOf(QApplication::focusWidget()));
      EXPECT_EQ(grid->currentRow(), 1);
      EXPECT_EQ(grid->currentColumn(), int(lcFL45));
      QTest::keyClicks(QApplication::focusWidget(), "022524");
      screenlines::LeaveGrid(s);
      EXPECT_EQ(s.Text("edt_TotalCharges"), shownTotal);
      s.Dialogs.Shown.clear();
      ASSERT_NO_FATAL_FAILURE(screenlines::PrintFromScreen(s, pdf, printed));
      EXPECT_EQ(s.Dialogs.Shown.at(0).text, "Claim Successfully Saved.");
      ASSERT_TRUE(printed);
      EXPECT_EQ(TScenario::Value("SELECT FL45 FROM tbl_PARTC_Main WHERE FL43 = 'LAB UNDATED'"), "022524");
      ASSERT_EQ(PdfPageCount(pdf), 2);
      const QStringList page2 = screenlines::WordsOnPage(PdfWords(pdf), 1);
      EXPECT_TRUE(page2.contains("UNDATED")) << page2.join(' ').toStdString();
      EXPECT_TRUE(screenlines::PrintsAmount(page2, shownTotal)) << page2.join(' ').toStdString();
    }
  }
}
