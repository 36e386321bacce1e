// The service-line grid's row buttons and clicks as a clerk meets them:
// each D / I / X button stands level with the grid row it acts on, at
// several window and font sizes, and the X found level with line k deletes
// line k; a click on an empty row below the first free one puts the
// highlight where the typing goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>

#include <string>
#include <vector>

#include "ScenarioHarness.h"
#include "app/claims/ClaimLineGrid.h"

namespace {

// The open claim screen's page grid; its row buttons stand on the grid's parent.
QTableWidget* PageGrid(TScenario& s) { return s.Find<QTableWidget>(QStringLiteral("sgRevCode")); }

// The tabbed editor shows its service-line page; the form-entry screen
// shows its whole form.
void ShowLinePage(TScenario& s) {
  if (auto* pages = s.Find<QTabWidget>("pcMain")) pages->setCurrentIndex(2);
  TScenario::Settle();
}

// The application font while a case runs, as the desktop's settings give it.
class TAppFont {
 public:
  explicit TAppFont(int pointSize) : FBefore(QApplication::font()) {
    QFont font = FBefore;
    font.setPointSize(pointSize);
    QApplication::setFont(font);
  }
  ~TAppFont() { QApplication::setFont(FBefore); }
  TAppFont(const TAppFont&) = delete;
  TAppFont& operator=(const TAppFont&) = delete;

 private:
  QFont FBefore;
};

// Grid row `row` as it stands in the main window.
QRect RowInWindow(TScenario& s, QTableWidget* grid, int row) {
  const QRect cell = grid->visualRect(grid->model()->index(row, 0));
  return QRect(grid->viewport()->mapTo(s.Main, cell.topLeft()), QSize(grid->viewport()->width(), cell.height()));
}

// The shown row button of `grid` named `prefix`.. whose vertical centre
// lies in grid row `row`, found by where it stands in the main window, not
// by its name's number; null (and a test failure) unless exactly one does.
QPushButton* ButtonLevelWith(TScenario& s, QTableWidget* grid, const QString& prefix, int row) {
  const QRect rowRect = RowInWindow(s, grid, row);
  QPushButton* found = nullptr;
  int count = 0;
  for (QPushButton* b : grid->parentWidget()->findChildren<QPushButton*>()) {
    if (!b->objectName().startsWith(prefix) || !b->isVisible()) continue;
    const int centre = b->mapTo(s.Main, QPoint(0, b->height() / 2)).y();
    if (centre >= rowRect.top() && centre <= rowRect.bottom()) {
      found = b;
      ++count;
    }
  }
  EXPECT_EQ(count, 1) << prefix.toStdString() << " buttons level with row " << row + 1;
  return count == 1 ? found : nullptr;
}

// The service dates the page grid shows, row by row.
std::vector<QString> Dates(QTableWidget* grid) {
  std::vector<QString> dates;
  for (int row = 0; row < grid->rowCount(); ++row) dates.push_back(grid->item(row, lcFL45)->text());
  return dates;
}

struct TLook {
  const char* Name;
  int Width, Height;
  int FontPoints;
};
const TLook kLooks[] = {{"wide window", 1400, 1000, 9}, {"small window", 820, 560, 9}, {"large font", 1400, 900, 16}};

}  // namespace

// Page 1 of a claim of 44 lines (the "lines23" claim, its page 2 filled
// up to 22 lines) in either claim screen, in a wide and a small window and
// with a large desktop font: the D, I and X beside each grid row stand level
// with it (row 1 has no D), and the X found level with row k of the full
// page deletes the line shown in row k and no other, the first line of
// page 2 moving up. Rows 1 to 22 are taken in turn, each on a full page.
TEST(LineButtonScenario, EachRowButtonStandsLevelWithTheLineItDeletes) {
  TScenario s;
  TClaimRecord fixture;
  ASSERT_TRUE(s.StoreFixtureClaim("lines23.json", fixture));
  // The claim's service dates, line by line.
  std::vector<QString> dates;
  for (const TClaimLine& line : fixture.Lines()) dates.push_back(line.Cell(lcFL45));
  for (int line = 24; line <= 2 * kClaimPageLines; ++line) {
    const QString date = QStringLiteral("03%1").arg(line - 23, 2, 10, QLatin1Char('0')) + QStringLiteral("24");
    TScenario::Exec("INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, Creation_Date, FL42, FL43, FL45, FL46, FL47) "
                    "VALUES (" + std::to_string(fixture.IDPART_A) + ", " + std::to_string(line) +
                    ", 2, '020224', '0300', 'LABORATORY', '" + date.toStdString() + "', '1', 10)");
    dates.push_back(date);
  }
  for (const bool tab : {true, false}) {
    for (const TLook& look : kLooks) {
      SCOPED_TRACE(std::string(tab ? "tabbed editor, " : "form entry, ") + look.Name);
      const TAppFont font(look.FontPoints);
      s.Main->resize(look.Width, look.Height);
      s.Dialogs.Answers.assign(3, TMsgResult::No);  // the claim left unsaved before
      s.OpenListedClaim(tab);
      s.Dialogs.Answers.clear();
      ShowLinePage(s);
      QTableWidget* grid = PageGrid(s);
      ASSERT_NE(grid, nullptr) << s.ModuleClass().toStdString();
      for (int row = 0; row < kClaimPageLines; ++row) {
        SCOPED_TRACE("row " + std::to_string(row + 1));
        if (row > 0) {
          EXPECT_NE(ButtonLevelWith(s, grid, "btnDupRev", row), nullptr);
        }
        EXPECT_NE(ButtonLevelWith(s, grid, "btnInsertLine", row), nullptr);
        EXPECT_NE(ButtonLevelWith(s, grid, "btnDelRev", row), nullptr);
      }
      std::vector<QString> left = dates;  // as they stand after each deletion
      for (int k = 1; k <= kClaimPageLines; ++k) {
        SCOPED_TRACE("row " + std::to_string(k));
        QPushButton* x = ButtonLevelWith(s, grid, "btnDelRev", k - 1);
        ASSERT_NE(x, nullptr);
        // The clerk scrolls the button into sight first; it stays level with its row.
        for (QWidget* w = x->parentWidget(); w; w = w->parentWidget())
          if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            scroll->ensureWidgetVisible(x);
            break;
          }
        TScenario::Settle();
        ASSERT_EQ(ButtonLevelWith(s, grid, "btnDelRev", k - 1), x);
        s.Dialogs.Shown.clear();
        QTest::mouseClick(x, Qt::LeftButton);
        TScenario::Settle();
        left.erase(left.begin() + (k - 1));
        ASSERT_EQ(Dates(grid), std::vector<QString>(left.begin(), left.begin() + kClaimPageLines));
        EXPECT_TRUE(s.Dialogs.Shown.empty()) << s.LastMessage().toStdString();
      }
    }
  }
}

// A new claim in either claim screen: a click on row 17's charge cell, with
// no row typed on the page yet, puts the highlight on row 1, where the
// typing goes; a second click lower down on another column puts it on row
// 2, below the charge typed in row 1 (a row with text but no date yet),
// which stays as typed; nothing is typed into row 17 or 20.
TEST(LineButtonScenario, AClickBelowTheFirstFreeRowHighlightsTheRowTheTypingGoesTo) {
  for (const bool tab : {false, true}) {
    SCOPED_TRACE(tab ? "tabbed editor" : "form entry");
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::No;
    s.Nav(tab ? "iClaim_TabEntry" : "iClaim_FormEntry");
    ShowLinePage(s);
    QTableWidget* grid = PageGrid(s);
    ASSERT_NE(grid, nullptr) << s.ModuleClass().toStdString();
    const struct {
      int Row, Column;
      const char* Typed;
      int Free;  // the row the click lands on
    } clicks[] = {{16, lcFL47, "125.00", 0}, {19, lcFL43, "ROOM", 1}};
    for (const auto& c : clicks) {
      SCOPED_TRACE("row " + std::to_string(c.Row + 1));
      const QModelIndex clicked = grid->model()->index(c.Row, c.Column);
      QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(clicked).center());
      TScenario::Settle();
      const QModelIndex free = grid->model()->index(c.Free, c.Column);
      EXPECT_EQ(grid->currentIndex(), free);
      EXPECT_EQ(grid->selectionModel()->selectedIndexes(), QModelIndexList{free});
      QWidget* editor = QApplication::focusWidget();
      ASSERT_NE(editor, nullptr);
      QTest::keyClicks(editor, QString::fromLatin1(c.Typed));
      TScenario::Settle();
      EXPECT_EQ(grid->item(c.Free, c.Column)->text(), c.Typed);
      EXPECT_EQ(grid->item(c.Row, c.Column)->text(), "");
    }
    EXPECT_EQ(grid->item(0, lcFL47)->text(), "125.00");
    EXPECT_EQ(grid->item(0, lcFL43)->text(), "");
  }
}
