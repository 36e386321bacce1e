// What the claim screens and the claim list do with service lines at their
// seams: the X beside a line whose service date was emptied, the save
// question after a Print that saved the claim, Cancel on a new revenue
// code's description, lines another program stored on page 0 or below, and
// the list's Print of a page stored with more than 22 lines.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <string>
#include <vector>

#include "ListedClaims.h"
#include "OtherWorkstation.h"
#include "ScenarioHarness.h"
#include "ScreenLines.h"

namespace lineseam {

const char* ScreenName(bool tab) { return tab ? "tabbed editor" : "form entry"; }

// The service dates the page grid shows, row by row.
std::vector<QString> GridDates(QTableWidget* grid) {
  std::vector<QString> dates;
  for (int row = 0; row < grid->rowCount(); ++row) dates.push_back(grid->item(row, lcFL45)->text());
  return dates;
}

// `dates` as the 22 rows of a page grid show them (empty rows below).
std::vector<QString> AsPage(std::vector<QString> dates) {
  dates.resize(kClaimPageLines);
  return dates;
}

// The claim's stored service dates in line order.
std::vector<std::string> StoredDates(int32_t claim) {
  return krvtest::RowTexts("UB04", "SELECT FL45 FROM tbl_PARTC_Main WHERE Claim_ID = " + std::to_string(claim) +
                                       " ORDER BY Line");
}

// Empties cell (row, column) as a clerk does: into the cell, select its
// text, Delete.
void EmptyCell(QTableWidget* grid, int row, int column) {
  grid->setFocus();
  grid->setCurrentCell(row, column);
  TScenario::Settle();
  auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(edit, nullptr);
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  TScenario::Settle();
}

// Clicks the X beside line `line` (1..22) of the page shown (that each X
// stands level with its line is LineButtonScenario's to show).
void ClickX(TScenario& s, int line) {
  auto* x = s.Find<QPushButton>(QStringLiteral("btnDelRev%1").arg(line, 2, 10, QLatin1Char('0')));
  ASSERT_NE(x, nullptr);
  ASSERT_TRUE(x->isVisible());
  QTest::mouseClick(x, Qt::LeftButton);
  TScenario::Settle();
}

// Presses Print on the docked claim screen and closes the print dialog
// without printing; the main window is active again, as the desktop makes it.
void PrintThenClose(TScenario& s) {
  TScenario::WhenModal<TdlgHCFAPrint>([](TdlgHCFAPrint& dialog) { dialog.reject(); });
  ASSERT_TRUE(s.Button("btnMTBPrint"));
  QApplication::setActiveWindow(s.Main);
  TScenario::Settle();
}

}  // namespace lineseam

// The "lines23" claim in either claim screen: Box 45 of line 5 emptied,
// the X level with line 5 deletes that line at once and silently (line 23
// moving up from page 2); with line 3's date emptied, the X of line 7
// deletes line 7 and leaves line 3 where it is; Save then names line 3
// and writes nothing; its X deletes it, and Save stores the 20 lines left.
TEST(LineSeamScenario, XDeletesTheLineItStandsLevelWithDatedOrNot) {
  for (const bool tab : {false, true}) {
    SCOPED_TRACE(lineseam::ScreenName(tab));
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::No;
    TClaimRecord fixture;
    ASSERT_TRUE(s.StoreFixtureClaim("lines23.json", fixture));
    const int32_t claim = fixture.IDPART_A;
    std::vector<QString> left;
    for (const TClaimLine& line : fixture.Lines()) left.push_back(line.Cell(lcFL45));
    ASSERT_EQ(left.size(), 23u);

    s.OpenListedClaim(tab);
    TClaimLineGrid* lines = screenlines::LinesOf(s);
    ASSERT_NE(lines, nullptr) << s.ModuleClass().toStdString();
    QTableWidget* grid = lines->Grid();
    s.Dialogs.Shown.clear();

    ASSERT_NO_FATAL_FAILURE(lineseam::EmptyCell(grid, 4, lcFL45));
    ASSERT_NO_FATAL_FAILURE(lineseam::ClickX(s, 5));
    left.erase(left.begin() + 4);
    EXPECT_EQ(lineseam::GridDates(grid), lineseam::AsPage(left));
    EXPECT_EQ(lines->TotPageLabel()->text(), "1");
    EXPECT_TRUE(s.Dialogs.Shown.empty()) << s.LastMessage().toStdString();

    const QString line3 = grid->item(2, lcFL43)->text();
    ASSERT_NO_FATAL_FAILURE(lineseam::EmptyCell(grid, 2, lcFL45));
    ASSERT_NO_FATAL_FAILURE(lineseam::ClickX(s, 7));
    left.erase(left.begin() + 6);
    std::vector<QString> shown = left;
    shown[2].clear();
    EXPECT_EQ(lineseam::GridDates(grid), lineseam::AsPage(shown));
    EXPECT_EQ(grid->item(2, lcFL43)->text(), line3);
    EXPECT_TRUE(s.Dialogs.Shown.empty()) << s.LastMessage().toStdString();

    const std::vector<std::string> before = lineseam::StoredDates(claim);
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    EXPECT_EQ(s.LastMessage(), "Line 3 of page 1, Box 45 - Service Date is empty. Enter the date as MM/DD/YY.");
    EXPECT_EQ(lineseam::StoredDates(claim), before);

    ASSERT_NO_FATAL_FAILURE(lineseam::ClickX(s, 3));
    left.erase(left.begin() + 2);
    EXPECT_EQ(lineseam::GridDates(grid), lineseam::AsPage(left));
    s.Dialogs.Shown.clear();
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
    std::vector<std::string> expected;
    for (const QString& date : left) expected.push_back(date.toStdString());
    EXPECT_EQ(lineseam::StoredDates(claim), expected);
  }
}

// A stored claim opened in either claim screen, Print pressed with nothing
// changed (the focus in a box, or in a line's cell): the claim is saved,
// and leaving the screen after the print dialog closes asks nothing. A
// change made after the Print (in a box, or in a line) is asked about.
TEST(LineSeamScenario, LeavingAfterPrintAsksOnlyAboutAChangeMadeSince) {
  enum TWhere { InABox, InALine };
  for (const bool tab : {false, true}) {
    for (const TWhere where : {InABox, InALine}) {
      SCOPED_TRACE(std::string(lineseam::ScreenName(tab)) + (where == InABox ? ", a box" : ", a line"));
      TScenario s;
      s.Dialogs.WhenEmpty = TMsgResult::No;
      ASSERT_GT(listed::StoreListedClaim(s, "DOE, JANE", "010224"), 0);
      s.OpenListedClaim(tab);
      TClaimLineGrid* lines = screenlines::LinesOf(s);
      ASSERT_NE(lines, nullptr) << s.ModuleClass().toStdString();
      QTableWidget* grid = lines->Grid();
      auto focusWhere = [&] {
        if (where == InALine) {
          grid->setFocus();
          grid->setCurrentCell(0, lcFL46);
        } else {
          s.Find("edt_49A")->setFocus();
        }
        TScenario::Settle();
      };

      focusWhere();
      s.Dialogs.Shown.clear();
      ASSERT_NO_FATAL_FAILURE(lineseam::PrintThenClose(s));
      ASSERT_EQ(s.Dialogs.Shown.size(), 1u);
      EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
      s.Nav("iClaim_ClaimList");
      EXPECT_EQ(s.ModuleClass(), "TfrmClaimList");
      EXPECT_EQ(s.Dialogs.Shown.size(), 1u) << s.LastMessage().toStdString();

      s.OpenListedClaim(tab);
      lines = screenlines::LinesOf(s);
      ASSERT_NE(lines, nullptr);
      grid = lines->Grid();
      focusWhere();
      ASSERT_NO_FATAL_FAILURE(lineseam::PrintThenClose(s));
      s.Dialogs.Shown.clear();
      if (where == InALine) {
        TScenario::TypeCell(grid, 0, lcFL46, "3");
      } else {
        s.Type("edt_49A", "0002");
      }
      s.Dialogs.Answers = {TMsgResult::Cancel};
      s.Nav("iClaim_ClaimList");
      ASSERT_EQ(s.Dialogs.Shown.size(), 1u);
      EXPECT_EQ(s.LastMessage(), "Save Changes ?");
      EXPECT_NE(s.ModuleClass(), "TfrmClaimList");
    }
  }
}

// The tabbed editor: a revenue code that is not in the code table, OK to
// adding it, then Cancel on its description adds nothing, leaves the line
// as it was and asks no more; the claim left unsaved, the table still
// lacks the code.
TEST(LineSeamScenario, CancelOnANewCodesDescriptionAddsNoCode) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  const std::string count = "SELECT COUNT(*) FROM tblRevCodes WHERE VACODE = '0466'";
  ASSERT_EQ(TScenario::Value(count), "0");
  s.Nav("iClaim_TabEntry");
  TClaimLineGrid* lines = screenlines::LinesOf(s);
  ASSERT_NE(lines, nullptr) << s.ModuleClass().toStdString();
  QTableWidget* grid = lines->Grid();
  TScenario::TypeCell(grid, 0, lcFL42, "0466");
  s.Dialogs.Shown.clear();
  s.Dialogs.Answers = {TMsgResult::Ok};  // add it; the description box is cancelled
  grid->setCurrentCell(0, lcFL44);
  TScenario::Settle();
  ASSERT_EQ(s.Dialogs.Prompts, QStringList{"Please enter a Description for Code 0466"});
  EXPECT_EQ(TScenario::Value(count), "0");
  EXPECT_EQ(grid->item(0, lcFL42)->text(), "0466");
  EXPECT_EQ(grid->item(0, lcFL43)->text(), "");
  grid->setCurrentCell(0, lcFL46);
  TScenario::Settle();
  EXPECT_EQ(s.Dialogs.Shown.size(), 1u);
  EXPECT_EQ(s.Dialogs.Prompts.size(), 1);

  s.Dialogs.Answers = {TMsgResult::No};
  s.Nav("iClaim_ClaimList");
  ASSERT_EQ(s.ModuleClass(), "TfrmClaimList");
  EXPECT_EQ(TScenario::Value(count), "0");
}

// Another program stored a claim's lines on page 0 and page -1 beside its
// line on page 1. Either claim screen shows all three on page 1 of 1 (those
// stored below page 1 first) and counts them in the total; left unchanged
// it asks nothing and the claim stays as stored; saved, every line is kept
// on page 1.
TEST(LineSeamScenario, LinesStoredOnPageZeroOrBelowAreShownCountedAndKept) {
  for (const bool tab : {false, true}) {
    SCOPED_TRACE(lineseam::ScreenName(tab));
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::No;
    const int32_t claim = listed::StoreListedClaim(s, "DOE, JANE", "010224");
    ASSERT_GT(claim, 0);
    {
      TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
      other.Exec(
          "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, FL42, FL43, FL45, FL46, FL47) "
          "VALUES (:ID, 2, 0, '0300', 'LAB PAGE ZERO', '010324', '1', 40)",
          {claim});
      other.Exec(
          "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, FL42, FL43, FL45, FL46, FL47) "
          "VALUES (:ID, 3, -1, '0250', 'PHARMACY BELOW', '010424', '1', 25)",
          {claim});
    }
    const std::vector<std::string> asStored = screenlines::StoredLines(claim);
    ASSERT_EQ(asStored.size(), 3u);

    s.Dialogs.Shown.clear();
    s.OpenListedClaim(tab);
    TClaimLineGrid* lines = screenlines::LinesOf(s);
    ASSERT_NE(lines, nullptr) << s.ModuleClass().toStdString();
    EXPECT_TRUE(s.Dialogs.Shown.empty()) << s.LastMessage().toStdString();
    EXPECT_EQ(lines->TotPageLabel()->text(), "1");
    EXPECT_EQ(lineseam::GridDates(lines->Grid()), lineseam::AsPage({"010424", "010324", "010224"}));
    EXPECT_EQ(s.Text("edt_TotalCharges"), "215.00");

    s.Nav("iClaim_ClaimList");
    ASSERT_EQ(s.ModuleClass(), "TfrmClaimList");
    EXPECT_TRUE(s.Dialogs.Shown.empty()) << s.LastMessage().toStdString();
    EXPECT_EQ(screenlines::StoredLines(claim), asStored);
    if (!tab) {
      // The list's ECH writes the three lines on the claim's one page, with
      // their sum as its total, and leaves the claim as stored.
      auto* list = s.ModuleAs<TfrmClaimList>();
      ASSERT_NE(list, nullptr);
      TScenario::ClickRow(list->grdData, listed::RowOf(*list, claim), 1);
      const QList<QByteArray> pages = listed::WriteBatchFile(s, s.Env.Path("batch.txt"));
      ASSERT_EQ(pages.size(), 3);  // before the one page, the page, after it
      const QList<QByteArray> page = pages[1].split('\n');
      ASSERT_EQ(page.size(), 65);  // the form-feed line's LF, 63 lines, the LF after the form feed
      EXPECT_EQ(page[18].mid(45, 6), "010424");
      EXPECT_EQ(page[19].mid(45, 6), "010324");
      EXPECT_EQ(page[20].mid(45, 6), "010224");
      EXPECT_EQ(page[40].mid(60, 6), "215.00") << page[40].toStdString();
      EXPECT_EQ(screenlines::StoredLines(claim), asStored);
      list->actFileClose->trigger();
    }

    s.OpenListedClaim(tab);
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
    EXPECT_EQ(screenlines::StoredLines(claim),
              (std::vector<std::string>{"1|1|0250|010424|25", "2|1|0300|010324|40", "3|1|0450|010224|150"}));
  }
}

// Another program stored all 23 lines of the "lines23" claim on page 1.
// The claim list's Print prints it as the claim screens show it, on two
// pages with line 23 at the top of page 2, every stored line printed and no
// warning; the totals are the sums of the lines printed (the whole claim
// on the last page, or each page's own, as the settings say). The stored
// claim is not changed, and the list's ECH deals the lines as the print
// does: two pages of the form's line count, line 23 on page 2.
TEST(LineSeamScenario, TheListsPrintOfAPageStoredWith23LinesPrintsEveryLine) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  const int32_t claim = screenlines::StoreLines23OnPage1(s);
  ASSERT_GT(claim, 0);
  const std::vector<std::string> asStored = screenlines::StoredLines(claim);

  const struct {
    const char* name;
    int printChargesTotals;
    const char* page1Total;  // "" when page 1 prints none
    const char* page2Total;
  } cases[] = {{"the claim's totals on its last page", 1, "", "3381.00"},
               {"each page's totals", 0, "3099.25", "281.75"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKRVTable& settings = *s.Main->KRVtblSettings;  // as the settings page writes it
    settings.Edit();
    settings.FieldByName("PrintChargesTotals")->SetAsInteger(c.printChargesTotals);
    settings.Post();
    s.Nav("iClaim_ClaimList");
    auto* list = s.ModuleAs<TfrmClaimList>();
    ASSERT_NE(list, nullptr);
    TScenario::ClickRow(list->grdData, listed::RowOf(*list, claim), 1);
    const QString pdf = s.Env.Path(QStringLiteral("list%1.pdf").arg(c.printChargesTotals));
    TScenario::WhenModal<TdlgHCFAPrint>([&](TdlgHCFAPrint& dialog) {
      s.Dialogs.FileNames = {pdf};
      dialog.btnOK->click();
    });
    s.Dialogs.Shown.clear();
    s.Dialogs.Answers = {TMsgResult::Yes};
    ASSERT_TRUE(s.Button("btnMTBPrint"));
    ASSERT_EQ(s.Dialogs.Shown.size(), 1u) << s.LastMessage().toStdString();  // "Are you sure ...?" only
    ASSERT_EQ(PdfPageCount(pdf), 2);
    const std::vector<TPdfWord> words = PdfWords(pdf);
    const QStringList page1 = screenlines::WordsOnPage(words, 0), page2 = screenlines::WordsOnPage(words, 1);
    for (const std::string& row : asStored) {
      const QStringList cells = QString::fromStdString(row).split('|');
      EXPECT_TRUE((cells[0] == "23" ? page2 : page1).contains(cells[3])) << row;
    }
    EXPECT_FALSE(page1.contains("022424"));
    EXPECT_FALSE(screenlines::PrintsAmount(page1, "3381.00"));
    if (*c.page1Total) {
      EXPECT_TRUE(screenlines::PrintsAmount(page1, c.page1Total)) << page1.join(' ').toStdString();
    }
    EXPECT_TRUE(screenlines::PrintsAmount(page2, c.page2Total)) << page2.join(' ').toStdString();
    if (c.printChargesTotals == 0) {
      EXPECT_FALSE(screenlines::PrintsAmount(page2, "3381.00"));
    }
    EXPECT_EQ(screenlines::StoredLines(claim), asStored);
  }

  const QList<QByteArray> pages = listed::WriteBatchFile(s, s.Env.Path("batch.txt"));
  ASSERT_EQ(pages.size(), 4);  // before the first page, the two pages, after them
  EXPECT_TRUE(pages[1].contains("022324")) << pages[1].toStdString();
  EXPECT_FALSE(pages[1].contains("022424")) << pages[1].toStdString();
  EXPECT_TRUE(pages[2].contains("022424")) << pages[2].toStdString();
  // The line end of the form-feed line before a page, then its 63 lines.
  for (const int page : {1, 2}) EXPECT_EQ(pages[page].count("\r\n"), 64) << page;
  EXPECT_EQ(s.LastMessage(),
            "ECH File '" + s.Env.Path("batch.txt") + "' Successfully created\n\n1 claim written (2 pages).");
  EXPECT_EQ(screenlines::StoredLines(claim), asStored);
}
