// What the clerk types into the service-line grid lands in the cell the
// clerk clicked or left highlighted, never in another line: after a
// question of the grid asked in a real message box (which takes the
// activation and the focus from the main window, as the scripted one does
// not), after the window lost the activation and got it back with a click
// coming before or after, and when a click on the highlighted cell is
// followed at once by the typing, before the double-click interval is over.
// A click below the rows that hold text (dated or not) lands on the first
// row after them, never on one of them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <deque>
#include <string>
#include <vector>

#include "ScenarioHarness.h"
#include "app/claims/ClaimCodeCheck.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimTab.h"

// Its own namespace: the scenario files are compiled together.
namespace typing_lands {
namespace {

// Message boxes shown as a desktop shows them: the real box, modal, takes
// the activation and the focus from the main window; once it is active it
// is answered by a click on the next button of `Answers` (No when none is
// left). The window manager then gives the activation back to the main
// window, as it does on a desktop.
class TRealQuestions : public TQtDialogs {
 public:
  explicit TRealQuestions(QWidget* main) : FMain(main) { FBefore = SetDialogs(this); }
  ~TRealQuestions() override { SetDialogs(FBefore); }
  TRealQuestions(const TRealQuestions&) = delete;
  TRealQuestions& operator=(const TRealQuestions&) = delete;

  std::deque<QMessageBox::StandardButton> Answers;
  QStringList Asked;
  // Whether each box had the activation and the focus when it was answered.
  int AnsweredActive = 0;

  TMsgResult MessageBox(QWidget* parent, const QString& text, const QString& title, TMsgKind kind,
                        TMsgButtons buttons) override {
    Asked << text;
    // Up to 10 s: the box takes the activation in a few turns of the event
    // loop, however busy the machine; the bound only ends a box that never
    // takes it.
    AnswerOnceActive(2000);
    const TMsgResult result = TQtDialogs::MessageBox(parent, text, title, kind, buttons);
    QApplication::setActiveWindow(FMain);
    return result;
  }

 private:
  // Waits for the box to take the activation, at most `tries` times 5 ms.
  void AnswerOnceActive(int tries) {
    QTimer::singleShot(5, [this, tries] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      const bool active = box->isActiveWindow() && box->isAncestorOf(QApplication::focusWidget());
      if (!active && tries > 0) {
        AnswerOnceActive(tries - 1);
        return;
      }
      if (active) ++AnsweredActive;
      const QMessageBox::StandardButton answer = Answers.empty() ? QMessageBox::No : Answers.front();
      if (!Answers.empty()) Answers.pop_front();
      if (QAbstractButton* button = box->button(answer)) QTest::mouseClick(button, Qt::LeftButton);
      else box->reject();
    });
  }

  QWidget* FMain;
  IDialogs* FBefore = nullptr;
};

// The line grid of the docked claim screen, its page in view.
TClaimLineGrid* LinesOf(TScenario& s) {
  if (auto* o = s.ModuleAs<TfrmClaimOriginal>()) return &o->LineGrid();
  auto* t = s.ModuleAs<TfrmClaimTab>();
  if (!t) return nullptr;
  s.Find<QTabWidget>("pcMain")->setCurrentIndex(TfrmClaimTab::PageOf("edt_49A"));
  TScenario::Settle();
  return &t->LineGrid();
}

// A new claim in the form-entry screen or the tabbed editor whose page 1
// holds 22 lines, each of 1 unit and a charge of 1, but line 22 without
// its units.
QTableWidget* NewClaimOfFullPage(TScenario& s, bool tab) {
  s.Nav(tab ? "iClaim_TabEntry" : "iClaim_FormEntry");
  TClaimLineGrid* lines = LinesOf(s);
  EXPECT_NE(lines, nullptr) << s.ModuleClass().toStdString();
  if (!lines) return nullptr;
  QTableWidget* grid = lines->Grid();
  for (int row = 0; row < kClaimPageLines; ++row) {
    grid->item(row, lcFL45)->setText(QStringLiteral("010124"));
    grid->item(row, lcFL46)->setText(row == kClaimPageLines - 1 ? QString() : QStringLiteral("1"));
    grid->item(row, lcFL47)->setText(QStringLiteral("1"));
  }
  TScenario::Settle();
  return grid;
}

// The point of `window` at the centre of cell (row, column) of `grid`,
// scrolled into sight as the clerk scrolls it.
QPoint CellCentre(QWidget* window, QTableWidget* grid, int row, int column) {
  grid->scrollTo(grid->model()->index(row, column));
  const QPoint centre = grid->visualRect(grid->model()->index(row, column)).center();
  for (QWidget* w = grid->parentWidget(); w; w = w->parentWidget())
    if (auto* scroll = qobject_cast<QScrollArea*>(w); scroll && scroll->widget()) {
      const QPoint at = scroll->widget()->mapFromGlobal(grid->viewport()->mapToGlobal(centre));
      scroll->ensureVisible(at.x(), at.y(), 60, 40);
    }
  return window->mapFromGlobal(grid->viewport()->mapToGlobal(centre));
}

// A click of the mouse at that point, on whatever stands there (the grid,
// or the editor open over the cell), as the desktop delivers it; nothing
// that waits in the event loop runs.
void ClickAt(QWidget* window, QPoint at) {
  QWidget* target = window->childAt(at);
  ASSERT_NE(target, nullptr) << at.x() << "," << at.y() << " of " << window->width() << "x" << window->height();
  QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFromGlobal(window->mapToGlobal(at)));
}
void ClickCell(QWidget* window, QTableWidget* grid, int row, int column) {
  ClickAt(window, CellCentre(window, grid, row, column));
}

// Keys typed in one go, each to the widget that has the focus when it
// comes ("\t" is Tab), without running the event loop between them.
void TypeAtOnce(const QString& keys) {
  for (const QChar key : keys) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no focus for " << QString(key).toStdString();
    if (key == QLatin1Char('\t')) QTest::keyClick(focus, Qt::Key_Tab);
    else QTest::keyClick(focus, key.toLatin1());
  }
  TScenario::Settle();
}

// The units and charge of page-grid row `row`.
std::string UnitsAndCharge(QTableWidget* grid, int row) {
  return (grid->item(row, lcFL46)->text() + QLatin1Char('/') + grid->item(row, lcFL47)->text()).toStdString();
}

// The open editor of the grid's current cell has the focus.
bool EditingCurrentCell(QTableWidget* grid) {
  QWidget* editor = grid->indexWidget(grid->currentIndex());
  return editor && QApplication::focusWidget() == editor;
}

// That claim, the clerk in row 22's units cell after a click on it.
QTableWidget* InRow22Units(TScenario& s, bool tab) {
  QTableWidget* grid = NewClaimOfFullPage(s, tab);
  if (!grid) return nullptr;
  ClickCell(s.Main, grid, 21, lcFL46);
  TScenario::Settle();
  EXPECT_TRUE(EditingCurrentCell(grid));
  return grid;
}

// Page-grid rows `first` to `last` (from 0) as "code/description/date" texts.
QStringList Rows(QTableWidget* grid, int first, int last) {
  QStringList rows;
  for (int row = first; row <= last; ++row)
    rows << grid->item(row, lcFL42)->text() + QLatin1Char('/') + grid->item(row, lcFL43)->text() + QLatin1Char('/') +
                grid->item(row, lcFL45)->text();
  return rows;
}

// The grid's current cell and its highlighted cells, as "row.column" from 1
// ("5.4 [5.4]": the cursor on row 5's date, the only cell highlighted).
std::string Cursor(QTableWidget* grid) {
  const auto cell = [](const QModelIndex& i) { return std::to_string(i.row() + 1) + "." + std::to_string(i.column() + 1); };
  std::string text = cell(grid->currentIndex()) + " [";
  for (const QModelIndex& i : grid->selectionModel()->selectedIndexes()) text += cell(i);
  return text + "]";
}

// A new claim in the form-entry screen or the tabbed editor, its line grid in view.
QTableWidget* NewClaimGrid(TScenario& s, bool tab) {
  s.Nav(tab ? "iClaim_TabEntry" : "iClaim_FormEntry");
  TClaimLineGrid* lines = LinesOf(s);
  EXPECT_NE(lines, nullptr) << s.ModuleClass().toStdString();
  return lines ? lines->Grid() : nullptr;
}

}  // namespace

// Row 22's units cell of a full page, in either claim screen: Ctrl+A asks
// to add a page, F4 to duplicate line 21 (and, onto a line with its
// description, to overwrite it); each is answered No in the real message
// box. Afterwards the cell stays current with its editor open and the
// focus in it, as the clerk left it, and a click on it followed at once by
// 1, Tab, 22, Tab puts 1 unit and a charge of 22 on line 22; line 1 keeps
// its 1 unit and charge of 1.
TEST(TypingLandsScenario, AfterAQuestionAnsweredNoTheTypingGoesWhereTheClerkLeftIt) {
  struct TQuestion {
    const char* Name;
    Qt::Key Key;
    bool Description;  // line 22 has a description (duplicating asks to overwrite it)
    std::deque<QMessageBox::StandardButton> Answers;
    QStringList Asked;
  };
  const TQuestion questions[] = {
      {"add page", Qt::Key_A, false, {QMessageBox::No}, {"Would You like to Add a New page ?"}},
      {"duplicate", Qt::Key_F4, false, {QMessageBox::No}, {"Do you want to duplicate Line 21 on the Line 22"}},
      {"overwrite",
       Qt::Key_F4,
       true,
       {QMessageBox::Yes, QMessageBox::No},
       {"Do you want to duplicate Line 21 on the Line 22", "Would you like to overwrite the existing Items ?"}},
  };
  for (const bool tab : {false, true}) {
    for (const TQuestion& q : questions) {
      SCOPED_TRACE(std::string(tab ? "tabbed editor, " : "form entry, ") + q.Name);
      TScenario s;
      QTableWidget* grid = InRow22Units(s, tab);
      ASSERT_NE(grid, nullptr);
      if (q.Description) grid->item(21, lcFL43)->setText(QStringLiteral("ROOM"));
      TRealQuestions real(s.Main);
      real.Answers = q.Answers;
      QTest::keyClick(QApplication::focusWidget(), q.Key, q.Key == Qt::Key_A ? Qt::ControlModifier : Qt::NoModifier);
      TScenario::Settle();
      EXPECT_EQ(real.Asked, q.Asked);
      EXPECT_EQ(real.AnsweredActive, q.Asked.size()) << "the question did not take the focus";
      EXPECT_EQ(grid->currentIndex(), grid->model()->index(21, lcFL46));
      EXPECT_TRUE(EditingCurrentCell(grid)) << "focus on "
                                            << (QApplication::focusWidget()
                                                    ? QApplication::focusWidget()->metaObject()->className()
                                                    : "nothing");
      ClickCell(s.Main, grid, 21, lcFL46);
      TypeAtOnce(QStringLiteral("1\t22\t"));
      EXPECT_EQ(UnitsAndCharge(grid, 21), "1/22");
      EXPECT_EQ(UnitsAndCharge(grid, 0), "1/1");
      EXPECT_EQ(LinesOf(s)->CurPageLabel()->text(), "1");
      EXPECT_EQ(LinesOf(s)->TotPageLabel()->text(), "1");
    }
  }
}

// Row 22's units cell of a full page, in either claim screen: Ctrl+A
// answered Yes in the real message box shows the new, empty page 2 with
// the cursor on its first row, in the same column, its editor open and the
// focus in it; 1, Tab, 22, Tab typed at once go on that row together, and
// page 1 keeps its 22 lines as they were.
TEST(TypingLandsScenario, AfterAPageAddedTheTypingGoesIntoItsFirstRow) {
  for (const bool tab : {false, true}) {
    SCOPED_TRACE(tab ? "tabbed editor" : "form entry");
    TScenario s;
    QTableWidget* grid = InRow22Units(s, tab);
    ASSERT_NE(grid, nullptr);
    TRealQuestions real(s.Main);
    real.Answers = {QMessageBox::Yes};
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    TScenario::Settle();
    TClaimLineGrid* lines = LinesOf(s);
    EXPECT_EQ(lines->CurPageLabel()->text(), "2");
    EXPECT_EQ(lines->TotPageLabel()->text(), "2");
    EXPECT_EQ(grid->currentIndex(), grid->model()->index(0, lcFL46));
    EXPECT_TRUE(EditingCurrentCell(grid));
    TypeAtOnce(QStringLiteral("1\t22\t"));
    EXPECT_EQ(UnitsAndCharge(grid, 0), "1/22");
    EXPECT_EQ(UnitsAndCharge(grid, 21), "/");
    // Page 1 as stored when the page was added.
    std::string page1;
    for (const TClaimLine& line : ClaimSession().Claim.ServiceLines())
      if (line.Page == 1) page1 += (line.Cell(lcFL46) + QLatin1Char('/') + line.Cell(lcFL47) + QLatin1Char(' ')).toStdString();
    std::string full;
    for (int row = 0; row < kClaimPageLines; ++row) full += row == kClaimPageLines - 1 ? "/1 " : "1/1 ";
    EXPECT_EQ(page1, full);
  }
}

// The clerk is in row 22's units cell when another window takes the
// activation (a question, another program) and gives it back; the clerk's
// click on the cell comes just before the window is active again, or just
// after. Either way 1, Tab, 22, Tab typed at once go into line 22.
TEST(TypingLandsScenario, AClickWhileTheWindowIsActivatedAgainTypesIntoTheCellClicked) {
  for (const bool tab : {false, true}) {
    for (const bool clickFirst : {true, false}) {
      SCOPED_TRACE(std::string(tab ? "tabbed editor, " : "form entry, ") +
                   (clickFirst ? "click before the activation" : "click after the activation"));
      TScenario s;
      QTableWidget* grid = InRow22Units(s, tab);
      ASSERT_NE(grid, nullptr);
      {
        QWidget other;
        other.setWindowTitle(QStringLiteral("another window"));
        other.show();
        QApplication::setActiveWindow(&other);
        TScenario::Settle();
        ASSERT_FALSE(s.Main->isActiveWindow());
      }
      if (clickFirst) ClickCell(s.Main, grid, 21, lcFL46);
      QApplication::setActiveWindow(s.Main);
      if (!clickFirst) ClickCell(s.Main, grid, 21, lcFL46);
      TypeAtOnce(QStringLiteral("1\t22\t"));
      EXPECT_EQ(UnitsAndCharge(grid, 21), "1/22");
      EXPECT_EQ(UnitsAndCharge(grid, 0), "1/1");
    }
  }
}

// The focus left the grid for a button or a box of the screen, closing
// the cell's editor; the clerk clicks the highlighted cell again and types
// at once, before the double-click interval is over. Every key goes into
// that cell: none moves the cursor to a line whose cell starts with it
// (line 1), and none is lost when no cell starts with it (a stored claim).
TEST(TypingLandsScenario, TypingAtOnceAfterAClickBackOnTheHighlightedCellGoesIntoIt) {
  for (const bool tab : {false, true}) {
    {
      SCOPED_TRACE(std::string(tab ? "tabbed editor" : "form entry") + ", insert answered No");
      TScenario s;
      QTableWidget* grid = InRow22Units(s, tab);
      ASSERT_NE(grid, nullptr);
      TRealQuestions real(s.Main);
      s.Click(QStringLiteral("btnInsertLine22"));
      EXPECT_EQ(real.Asked, QStringList{"Would you like to insert a blank line ?"});
      EXPECT_EQ(grid->currentIndex(), grid->model()->index(21, lcFL46));
      ClickCell(s.Main, grid, 21, lcFL46);
      TypeAtOnce(QStringLiteral("1\t22\t"));
      EXPECT_EQ(UnitsAndCharge(grid, 21), "1/22");
      EXPECT_EQ(UnitsAndCharge(grid, 0), "1/1");
    }
    {
      SCOPED_TRACE(std::string(tab ? "tabbed editor" : "form entry") + ", stored claim, a box clicked");
      TScenario s;
      TClaimRecord fixture;
      ASSERT_TRUE(s.StoreFixtureClaim("lines23.json", fixture));
      s.OpenListedClaim(tab);
      TClaimLineGrid* lines = LinesOf(s);
      ASSERT_NE(lines, nullptr) << s.ModuleClass().toStdString();
      QTableWidget* grid = lines->Grid();
      QStringList charges;  // as stored
      for (int row = 0; row < kClaimPageLines; ++row) charges << grid->item(row, lcFL47)->text();
      ClickCell(s.Main, grid, 4, lcFL47);
      TScenario::Settle();
      QWidget* box = s.Find(QStringLiteral("edt_49A"));
      ASSERT_NE(box, nullptr);
      QTest::mouseClick(box, Qt::LeftButton);
      TScenario::Settle();
      ASSERT_FALSE(grid->isAncestorOf(QApplication::focusWidget()));
      ClickCell(s.Main, grid, 4, lcFL47);
      TypeAtOnce(QStringLiteral("99.00"));
      charges[4] = QStringLiteral("99.00");
      for (int row = 0; row < kClaimPageLines; ++row)
        EXPECT_EQ(grid->item(row, lcFL47)->text(), charges[row]) << "row " << row + 1;
      EXPECT_EQ(grid->currentIndex(), grid->model()->index(4, lcFL47));
    }
  }
}

// A new claim in either claim screen: the clerk clicks row 1's code cell
// and types a revenue code the code table lacks and a description, no date
// yet (the tabbed editor's question whether to add the code is answered
// Cancel); a click on row 2's code cell puts the cursor there, and what is
// typed next is row 2's: row 1 keeps its code and description. A click on
// row 10 then lands on row 3, the first row below the two, and the date
// typed there leaves both as typed.
TEST(TypingLandsScenario, AClickBelowARowTypedWithoutItsDateNeverTypesOverIt) {
  for (const bool tab : {false, true}) {
    SCOPED_TRACE(tab ? "tabbed editor" : "form entry");
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::Cancel;
    ASSERT_EQ(TScenario::Value("SELECT COUNT(*) FROM tblRevCodes WHERE VACODE IN ('9001', '9002')"), "0");
    QTableWidget* grid = NewClaimGrid(s, tab);
    ASSERT_NE(grid, nullptr);
    ClickCell(s.Main, grid, 0, lcFL42);
    TypeAtOnce(QStringLiteral("9001\tROOM"));
    ASSERT_EQ(Rows(grid, 0, 0), QStringList{"9001/ROOM/"});
    ClickCell(s.Main, grid, 1, lcFL42);
    TScenario::Settle();
    EXPECT_EQ(Cursor(grid), "2.1 [2.1]");
    TypeAtOnce(QStringLiteral("9002\tLAB"));
    EXPECT_EQ(Rows(grid, 0, 2), (QStringList{"9001/ROOM/", "9002/LAB/", "//"}));
    ClickCell(s.Main, grid, 9, lcFL45);
    TScenario::Settle();
    EXPECT_EQ(Cursor(grid), "3.4 [3.4]");
    TypeAtOnce(QStringLiteral("010124"));
    EXPECT_EQ(Rows(grid, 0, 3), (QStringList{"9001/ROOM/", "9002/LAB/", "//010124", "//"}));
  }
}

// Four rows on a page of a new claim, in either claim screen: a click on
// row 10 puts the cursor on row 5, the first free row, whether all four are
// dated, the fourth is not dated yet, or the third is not; the date typed
// there is row 5's and rows 1 to 4 stay as typed. Row 5 dated, a click on
// row 12 lands on row 6.
TEST(TypingLandsScenario, AClickFarBelowFourRowsLandsOnTheFifth) {
  const struct {
    const char* Name;
    int Undated;  // the row (from 0) typed without its date, -1 for none
  } pages[] = {{"four lines", -1}, {"the fourth undated", 3}, {"the third undated", 2}};
  for (const bool tab : {false, true}) {
    for (const auto& page : pages) {
      SCOPED_TRACE(std::string(tab ? "tabbed editor, " : "form entry, ") + page.Name);
      TScenario s;
      s.Dialogs.WhenEmpty = TMsgResult::Cancel;
      QTableWidget* grid = NewClaimGrid(s, tab);
      ASSERT_NE(grid, nullptr);
      QStringList typed;
      for (int row = 0; row < 4; ++row) {
        const QString date = row == page.Undated ? QString() : QStringLiteral("01%1").arg(10 + row) + "24";
        grid->item(row, lcFL42)->setText(QStringLiteral("0300"));
        grid->item(row, lcFL43)->setText(QStringLiteral("LAB %1").arg(row + 1));
        grid->item(row, lcFL45)->setText(date);
        typed << QStringLiteral("0300/LAB %1/").arg(row + 1) + date;
      }
      TScenario::Settle();
      ClickCell(s.Main, grid, 9, lcFL45);
      TScenario::Settle();
      EXPECT_EQ(Cursor(grid), "5.4 [5.4]");
      TypeAtOnce(QStringLiteral("020124"));
      EXPECT_EQ(Rows(grid, 0, 5), typed + QStringList({"//020124", "//"}));
      ClickCell(s.Main, grid, 11, lcFL42);
      TScenario::Settle();
      EXPECT_EQ(Cursor(grid), "6.1 [6.1]");
    }
  }
}

// The tabbed editor, a new claim: 22 lines typed with revenue codes the
// code table lacks, each question whether to add the code answered Cancel;
// the clerk types each line whole before the next, or the codes and
// descriptions of all 22 first (each in the code cell of its row, clicked)
// and then each line's date, units and charge. Saved, the claim holds the
// 22 lines in the order typed, each with its own code, and the code table
// still lacks the codes.
TEST(TypingLandsScenario, TwentyTwoLinesWithNewCodesAnsweredCancelAreAllStored) {
  for (const bool wholeLines : {true, false}) {
    SCOPED_TRACE(wholeLines ? "each line whole" : "codes first, then dates");
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::Cancel;
    s.Nav("iClaim_TabEntry");
    ASSERT_EQ(s.ModuleClass(), "TfrmClaimTab");
    s.Find<QTabWidget>("pcMain")->setCurrentIndex(TfrmClaimTab::PageOf("edt_01A"));
    TScenario::Settle();
    s.Type("edt_01A", "General Hospital");
    s.Type("edt_08B", "Doe, Jane");
    TClaimLineGrid* lines = LinesOf(s);
    ASSERT_NE(lines, nullptr);
    QTableWidget* grid = lines->Grid();
    const auto code = [](int row) { return QString::number(9001 + row); };
    const auto codeAndDescription = [&](int row) {
      ClickCell(s.Main, grid, row, lcFL42);
      TypeAtOnce(code(row) + QStringLiteral("\tITEM %1").arg(row + 1));
    };
    const auto dateUnitsAndCharge = [&](int row) {
      ClickCell(s.Main, grid, row, lcFL45);
      TypeAtOnce(QStringLiteral("010124\t1\t%1.00").arg(row + 1));
    };
    s.Dialogs.Shown.clear();
    for (int row = 0; row < kClaimPageLines; ++row) {
      codeAndDescription(row);
      if (wholeLines) dateUnitsAndCharge(row);
    }
    if (!wholeLines)
      for (int row = 0; row < kClaimPageLines; ++row) dateUnitsAndCharge(row);
    int asked = 0;
    for (const auto& shown : s.Dialogs.Shown) asked += shown.text == QString::fromLatin1(kAddCodeQuestion);
    EXPECT_EQ(asked, kClaimPageLines);

    s.Dialogs.Shown.clear();
    s.Dialogs.WhenEmpty = TMsgResult::Ok;
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    ASSERT_EQ(s.LastMessage(), "Claim Successfully Saved.");
    std::vector<std::string> typed;
    for (int row = 0; row < kClaimPageLines; ++row)
      typed.push_back(std::to_string(row + 1) + "|" + code(row).toStdString() + "|ITEM " + std::to_string(row + 1) +
                      "|010124");
    EXPECT_EQ(krvtest::RowTexts("UB04", "SELECT Line, FL42, FL43, FL45 FROM tbl_PARTC_Main ORDER BY Line"), typed);
    EXPECT_EQ(TScenario::Value("SELECT SUM(FL47) FROM tbl_PARTC_Main"), "253");
    EXPECT_EQ(TScenario::Value("SELECT COUNT(*) FROM tblRevCodes WHERE VACODE >= '9001' AND VACODE <= '9022'"), "0");
  }
}

}  // namespace typing_lands
