// The service-line grid widget on the offscreen platform: typing into the
// always-open editor reaches the record when the grid is left, Tab moves
// inside the grid, F4 on the first row duplicates without losing the line,
// Ctrl+A and the row buttons run the page operations with their questions.
#include "app/claims/ClaimLineGrid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include "ScriptedDialogs.h"

namespace {

TClaimRecord MakeClaim(int lines) {
  TClaimRecord r;
  for (int k = 1; k <= lines; ++k) {
    TClaimLine line;
    line.SetCell(lcFL42, "0450");
    line.SetCell(lcFL43, QString("L%1").arg(k));
    line.SetCell(lcFL45, "010524");
    line.SetCell(lcFL47, "10.00");
    line.Page = 1 + (k - 1) / kClaimPageLines;
    r.Lines().push_back(line);
  }
  return r;
}

// A window holding the grid and one more box to move the focus to.
struct TGridWindow {
  explicit TGridWindow(TClaimRecord& record) {
    auto* layout = new QVBoxLayout(&Window);
    Grid = new TClaimLineGrid(record, true, &Window);
    Other = new QLineEdit(&Window);
    layout->addWidget(Grid);
    layout->addWidget(Other);
    Grid->OnTotalsChanged = [this](const QString& c, const QString&) { Charges = c; };
    Window.show();
    Window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
  }
  // The open cell editor: the grid's widget that has the focus.
  QWidget* Editor() {
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && focus->parentWidget() != nullptr && focus->parentWidget()->parentWidget() == Grid->Grid()
               ? focus
               : nullptr;
  }
  void Focus(int row, int column) {
    Grid->Grid()->setFocus();
    Grid->Grid()->setCurrentCell(row, column);
    QApplication::processEvents();
  }
  QString Charges;  // declared first: the window's teardown still reports totals
  QWidget Window;
  TClaimLineGrid* Grid = nullptr;
  QLineEdit* Other = nullptr;
};

TEST(ClaimLineGrid, TypedCellsReachTheRecordWhenTheGridIsLeft) {
  TClaimRecord r = MakeClaim(1);
  TGridWindow w(r);
  w.Focus(1, lcFL45);
  ASSERT_NE(w.Editor(), nullptr);  // the editor is open in the current cell
  QTest::keyClicks(w.Editor(), "020224");
  QTest::keyClick(w.Editor(), Qt::Key_Tab);
  QApplication::processEvents();
  EXPECT_EQ(w.Grid->Grid()->currentRow(), 1);
  EXPECT_EQ(w.Grid->Grid()->currentColumn(), lcFL46);  // Tab stays inside the grid
  QTest::keyClicks(w.Editor(), "2");
  QTest::keyClick(w.Editor(), Qt::Key_Tab);
  QTest::keyClicks(w.Editor(), "5.5");
  EXPECT_EQ(r.Lines().size(), 1u);  // not yet stored back
  w.Other->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(r.Lines().size(), 2u);
  EXPECT_EQ(r.Lines()[1].Cell(lcFL45), "020224");
  EXPECT_EQ(r.Lines()[1].Cell(lcFL47), "5.5");
  EXPECT_EQ(w.Charges, "15.50");
}

TEST(ClaimLineGrid, F4OnTheFirstRowDuplicatesTheLineAndLosesNothing) {
  TClaimRecord r = MakeClaim(1);
  TGridWindow w(r);
  TScriptedDialogs dialogs;
  dialogs.Answers = {TMsgResult::Yes};
  w.Focus(0, lcFL42);
  QTest::keyClick(w.Editor(), Qt::Key_F4);
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_EQ(dialogs.Shown[0].text, "Do you want to duplicate Line 1 on the Line 2");
  EXPECT_EQ(w.Grid->Grid()->item(0, lcFL43)->text(), "L1");
  EXPECT_EQ(w.Grid->Grid()->item(1, lcFL43)->text(), "L1");
  w.Other->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(r.Lines().size(), 2u);
  EXPECT_EQ(r.Lines()[0].Cell(lcFL43), "L1");
  EXPECT_EQ(r.Lines()[1].Cell(lcFL43), "L1");
}

// The overwrite cannot be undone: its question answers No to Return (No is
// its default button); Yes overwrites.
TEST(ClaimLineGrid, DuplicateOntoAFilledRowAsksBeforeOverwriting) {
  for (const TMsgResult answer : {TMsgResult::No, TMsgResult::Yes}) {
    SCOPED_TRACE(answer == TMsgResult::Yes ? "Yes" : "No");
    TClaimRecord r = MakeClaim(3);
    TGridWindow w(r);
    TScriptedDialogs dialogs;
    dialogs.Answers = {TMsgResult::Yes, answer};
    w.Grid->findChild<QPushButton*>("btnDupRev3")->click();
    ASSERT_EQ(dialogs.Shown.size(), 2u);
    EXPECT_EQ(dialogs.Shown[0].text, "Do you want to duplicate Line 2 on the Line 3");
    EXPECT_EQ(dialogs.Shown[0].buttons, TMsgButtons::YesNo);
    EXPECT_EQ(dialogs.Shown[1].text, "Would you like to overwrite the existing Items ?");
    EXPECT_EQ(dialogs.Shown[1].buttons, TMsgButtons::YesNoDefaultNo);
    EXPECT_EQ(w.Grid->Grid()->item(2, lcFL43)->text(), answer == TMsgResult::Yes ? "L2" : "L3");
  }
}

TEST(ClaimLineGrid, CtrlAAddsAPageOnAFullPage) {
  TClaimRecord r = MakeClaim(22);
  TGridWindow w(r);
  TScriptedDialogs dialogs;
  dialogs.Answers = {TMsgResult::Yes};
  w.Focus(3, lcFL43);
  QTest::keyClick(w.Editor(), Qt::Key_A, Qt::ControlModifier);
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_EQ(dialogs.Shown[0].text, "Would You like to Add a New page ?");
  EXPECT_EQ(w.Grid->CurPageLabel()->text(), "2");
  EXPECT_EQ(w.Grid->TotPageLabel()->text(), "2");
  EXPECT_EQ(r.Lines().size(), 22u);
  w.Grid->findChild<QPushButton*>("btnPriorPage")->click();
  EXPECT_EQ(w.Grid->CurPageLabel()->text(), "1");
  EXPECT_EQ(w.Grid->Grid()->item(21, lcFL43)->text(), "L22");
  EXPECT_EQ(w.Charges, "");  // totals show on the last page only
}

TEST(ClaimLineGrid, CtrlABeforeThePageIsFullSelectsTheCellsText) {
  TClaimRecord r = MakeClaim(3);
  TGridWindow w(r);
  TScriptedDialogs dialogs;
  w.Focus(1, lcFL43);
  auto* editor = qobject_cast<QLineEdit*>(w.Editor());
  ASSERT_NE(editor, nullptr);
  editor->deselect();
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(dialogs.Shown.empty());
  EXPECT_EQ(editor->selectedText(), "L2");
  EXPECT_EQ(w.Grid->TotPageLabel()->text(), "1");
}

TEST(ClaimLineGrid, RowButtonsInsertAndDelete) {
  TClaimRecord r = MakeClaim(3);
  TGridWindow w(r);
  TScriptedDialogs dialogs;
  dialogs.Answers = {TMsgResult::Yes};
  w.Grid->findChild<QPushButton*>("btnInsertLine02")->click();
  EXPECT_EQ(dialogs.Shown.at(0).text, "Would you like to insert a blank line ?");
  EXPECT_EQ(w.Grid->Grid()->item(1, lcFL42)->text(), " ");
  EXPECT_EQ(w.Grid->Grid()->item(2, lcFL43)->text(), "L2");
  w.Grid->findChild<QPushButton*>("btnDelRev01")->click();
  EXPECT_EQ(w.Grid->Grid()->item(0, lcFL43)->text(), "L2");
  ASSERT_EQ(r.Lines().size(), 2u);
  EXPECT_EQ(w.Charges, "20.00");
  EXPECT_EQ(w.Grid->findChild<QPushButton*>("cxButton1")->isVisible(), false);
}

}  // namespace
