// The tabbed claim editor, driven by scripted keys on the offscreen
// platform: its boxes against the form-entry screen's, the same claim saved
// from both screens, the save question after edits and picks, cancel and
// required boxes, the value-code lists, and the page moves and section keys.
#include "app/claims/ClaimTab.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QTableWidget>
#include <QHeaderView>
#include <QFontMetrics>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QAction>
#include <QGroupBox>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <map>
#include <set>

#include "AppTestEnvironment.h"
#include "ClaimTestDatabase.h"
#include "app/claims/ClaimBoxBinder.h"
#include "app/claims/ClaimFixture.h"
#include "app/claims/ClaimHelp.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimSession.h"
#include "app/claims/ClaimStore.h"
#include "app/claims/CodesLoad.h"
#include "app/shell/ModuleRegistry.h"
#include "ScriptedDialogs.h"
#include "app/shell/ShellHooks.h"

namespace {

// Gives each test its own database, claim session and scripted dialogs with the editor already
// open on them. The session and database name are process-wide, so SetUp installs them and
// TearDown puts them back. A test that needs another starting state deletes Screen, changes
// Session or the tables, and calls Open again.
class ClaimTabScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadCodeLists();
    // The session and the database name must be in place before Open, because the screen is
    // created and shown there. SetClaimSession hands back the session it replaces, which TearDown
    // needs to undo the change.
    FBefore = SetClaimSession(&Session);
    TfrmClaimTab::DatabaseName = Db.Db.DatabaseName();
    Open();
  }
  void TearDown() override {
    // The screen goes first, while the session it works on is still installed and the members it
    // uses are still alive. A null Screen is harmless here, as delete on a null pointer does
    // nothing.
    delete Screen;
    SetClaimSession(FBefore);
    TfrmClaimTab::DatabaseName = "UB04";
  }
  // Creates and shows a new editor in the state that Session and the database have at this moment.
  // It overwrites Screen without deleting the old one, so a caller that reopens must delete that
  // first. A failed ASSERT leaves only this helper: out of SetUp, googletest then skips the test
  // body, but a test that calls Open itself runs on.
  void Open() {
    Screen = TfrmBase::Create<TfrmClaimTab>();
    Screen->resize(1100, 800);
    Screen->show();
    QApplication::setActiveWindow(Screen);
    // Qt gives keyboard focus only inside the active window, so the focus and key helpers depend
    // on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Screen));
    Screen->FormShow();
  }
  QWidget* W(const QString& name) { return Screen->Boxes().Widget(name); }
  // Puts the focus into a box by name, on whatever page it stands. Leaving the box that had the
  // focus runs its exit rules, so tests also use this to finish an entry.
  void Focus(const QString& name) {
    if (!Screen->isActiveWindow()) {
      QApplication::setActiveWindow(Screen);
      QApplication::processEvents();
    }
    // The page has to show before setFocus, since a widget on a hidden page cannot take the focus
    // at once.
    Screen->ShowPage(TfrmClaimTab::PageOf(name));
    W(name)->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
  }
  QString FocusName() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }
  // Sends the key to whatever holds the focus now, not to a named box, so a key sent after a page
  // move lands where a user's would.
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), mods);
    // Two rounds of events, so that work put off by handlers in the first round, such as a late
    // focus change, also gets its turn before the test looks at the result.
    QApplication::processEvents();
    QApplication::processEvents();
  }
  int Page() { return Screen->PageControl()->currentIndex(); }
  // Collects every highlighted tab instead of stopping at the first. Comparing the result with a
  // list of one page therefore also proves that no other tab stayed highlighted.
  std::vector<int> Highlighted() {
    std::vector<int> pages;
    for (int i = 0; i < TfrmClaimTab::kPageCount; ++i)
      if (Screen->TabHighlighted(i)) pages.push_back(i);
    return pages;
  }

  TClaimTestDatabase Db;
  TClaimSession Session;
  // Stands in for the message boxes and text prompts: Answers and Inputs hold the scripted
  // replies, while Shown and Prompts record what was asked. Messages are recorded even when no
  // answer was scripted, and the record grows until a test clears it, so tests that count messages
  // per step clear Shown in between.
  TScriptedDialogs Dialogs;
  // Owned by the fixture through TearDown's delete. A test that deletes it must set it to null or
  // call Open before returning, or it would be deleted twice.
  TfrmClaimTab* Screen = nullptr;
  TClaimSession* FBefore = nullptr;
};

// Types every box of `fixture` into the screen whose binder is `boxes`.
template <class TScreen>
void TypeClaim(TScreen* screen, const TClaimRecord& fixture, const std::function<void(const QString&)>& show) {
  // Boxes are typed in the order of ClaimBoxes with real key events, so the same entry and exit
  // rules run as for a user. Boxes marked Disabled are passed over and keep what the screen gave
  // them.
  for (const TClaimBox& box : ClaimBoxes()) {
    if (box.Disabled) continue;
    const QString name = box.NameText();
    // Lets the caller bring the box's page forward before the focus is set. The tabbed editor
    // needs that, while the form-entry screen passes a function that does nothing.
    show(name);
    QWidget* w = screen->Boxes().Widget(name);
    // A disabled widget takes neither focus nor keys, so the box is switched on in case a rule of
    // the screen has it off.
    w->setEnabled(true);
    w->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    // Selecting the old content makes the typed text replace it. Without this a box with a
    // starting value, such as edt_49A with 0001, would end up with both texts run together.
    if (auto* c = qobject_cast<QComboBox*>(w)) c->lineEdit()->selectAll();
    else static_cast<QLineEdit*>(w)->selectAll();
    const QString value = fixture.Box(name);
    // Typing an empty text would send no key at all and leave the starting value standing. Delete
    // removes the selected content, so an empty fixture value really empties the box.
    if (value.isEmpty()) QTest::keyClick(w, Qt::Key_Delete);
    else QTest::keyClicks(w, value);
  }
}

TEST_F(ClaimTabScreen, RevenueCodeCheckAsksAndAddsWithTheTypedDescription) {
  QTableWidget* grid = Screen->LineGrid().Grid();
  // Two lines, so the cursor may stand on either.
  grid->item(0, lcFL45)->setText("010524");
  grid->item(1, lcFL45)->setText("010524");
  // The code is written while its cell is the current one, because the check runs when the cursor
  // leaves the FL42 column. The move to FL43 further down is what raises the question.
  grid->setCurrentCell(0, lcFL42);
  grid->item(0, lcFL42)->setText("9981");
  Dialogs.Answers = {TMsgResult::Cancel};
  grid->setCurrentCell(0, lcFL43);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "This Code doesn't exist in the Database, Would you like to add it ?");
  EXPECT_TRUE(Db.Rows("SELECT * FROM tblRevCodes WHERE VACODE = '9981'").empty());
  // The second move would ask again about the unknown 9981 if the checks were still running. The
  // count staying at 1 shows that Cancel silenced them.
  grid->setCurrentCell(0, lcFL44);  // Cancel stopped the checks
  EXPECT_EQ(Dialogs.Shown.size(), 1u);

  // A new code on the next line starts the check again after the Cancel. This time Ok leads on to
  // the prompt for a description, which must reach both the FL43 cell and the table.
  grid->setCurrentCell(1, lcFL42);
  grid->item(1, lcFL42)->setText("9982");
  Dialogs.Answers = {TMsgResult::Ok};
  // The apostrophe is deliberate: put unescaped into an SQL text literal it would end the literal
  // early, and the insert would fail or store something else.
  Dialogs.Inputs = {"O'NEIL SUITE"};
  grid->setCurrentCell(1, lcFL43);
  ASSERT_EQ(Dialogs.Prompts.size(), 1);
  EXPECT_EQ(Dialogs.Prompts[0], "Please enter a Description for Code 9982");
  EXPECT_EQ(grid->item(1, lcFL43)->text(), "O'NEIL SUITE");
  const auto rows = Db.Rows("SELECT VADESC FROM tblRevCodes WHERE VACODE = '9982'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("VADESC"), "O'NEIL SUITE");
}

// A description typed after the code check filled the stored one replaces
// it instead of running on behind it.
TEST_F(ClaimTabScreen, DescriptionTypedAfterTheCodeCheckReplacesTheFilledOne) {
  // With the code already in the table, the check has nothing to ask and fills FL43 from the
  // stored description.
  Db.Exec("INSERT INTO tblRevCodes (VACODE, VADESC) VALUES ('0450', 'GENERAL CLASSIFICATION')");
  QTableWidget* grid = Screen->LineGrid().Grid();
  QApplication::setActiveWindow(Screen);
  Screen->ShowPage(2);
  grid->setFocus(Qt::OtherFocusReason);
  grid->setCurrentCell(0, lcFL42);
  QApplication::processEvents();
  // Each key goes where the focus is, as a user's would (the first opens the editor).
  auto type = [](const QString& text) {
    for (const QChar c : text) QTest::keyClicks(QApplication::focusWidget(), QString(c));
  };
  type("0450");
  // Read before Tab, so the typed characters must already have reached the cell's item while its
  // editor is still open, not only once the editor closes.
  EXPECT_EQ(grid->item(0, lcFL42)->text(), "0450");
  Key(Qt::Key_Tab);
  EXPECT_EQ(grid->currentColumn(), int(lcFL43));
  EXPECT_EQ(grid->item(0, lcFL43)->text(), "GENERAL CLASSIFICATION");
  // The cell holds the filled description at this point. If the opening editor put the cursor
  // behind it, the result would read GENERAL CLASSIFICATIONEMERGENCY ROOM.
  type("EMERGENCY ROOM");
  Key(Qt::Key_Tab);
  EXPECT_EQ(grid->item(0, lcFL43)->text(), "EMERGENCY ROOM");
}

TEST_F(ClaimTabScreen, ServiceDateCalendarWritesWithSlashes) {
  QTableWidget* grid = Screen->LineGrid().Grid();
  // Four digits are no complete date, so the double click answers with the format message. Only
  // after the cell is emptied does the same double click bring up the calendar.
  grid->item(0, lcFL45)->setText("0315");
  Screen->sgRevCodeDblClick(0, lcFL45);
  ASSERT_FALSE(Dialogs.Shown.empty());
  EXPECT_EQ(Dialogs.Shown.back().text, "Date Must be in the format of MM/DD/YY.");
  grid->item(0, lcFL45)->setText("");
  Screen->sgRevCodeDblClick(0, lcFL45);
  ASSERT_NE(Screen->ServiceDatePicker(), nullptr);
  // The signal is sent directly in place of a mouse click on a day. March 15, 2007 must come out
  // as 03/15/07, with slashes and a two-digit year.
  emit Screen->ServiceDatePicker()->clicked(QDate(2007, 3, 15));
  EXPECT_EQ(grid->item(0, lcFL45)->text(), "03/15/07");
}

}  // namespace

TEST_F(ClaimTabScreen, HasExactlyTheFormEntryScreensBoxes) {
  std::set<QString> names;
  for (const TClaimBox& box : ClaimBoxes()) {
    QWidget* w = W(box.NameText());
    ASSERT_NE(w, nullptr) << box.Name;
    EXPECT_EQ(w->objectName(), box.NameText());
    EXPECT_TRUE(Screen->isAncestorOf(w)) << box.Name;
    names.insert(box.NameText());
  }
  // The form-entry screen's boxes: the same names, no more, no fewer.
  TClaimSession other;
  // The second screen gets a session of its own, so building it cannot touch the claim of the open
  // editor. The inner block destroys the form before the first session is put back.
  TClaimSession* was = SetClaimSession(&other);
  std::set<QString> formNames;
  {
    TfrmClaimOriginal form;
    // findChildren returns every descendant, including labels and the line edits inside combo
    // boxes. BoxOf keeps just the widgets the binder knows as claim boxes.
    for (QWidget* w : form.findChildren<QWidget*>())
      if (form.Boxes().BoxOf(w)) formNames.insert(w->objectName());
  }
  SetClaimSession(was);
  std::set<QString> tabNames;
  for (QWidget* w : Screen->findChildren<QWidget*>())
    if (Screen->Boxes().BoxOf(w)) tabNames.insert(w->objectName());
  EXPECT_EQ(tabNames, formNames);
  EXPECT_EQ(tabNames, names);
  // Every box stands on exactly one page, once in the focus order.
  const auto& order = TfrmClaimTab::FocusOrder();
  // The set comparison shows that no box is left out of the focus order and none is unknown. The
  // size comparison then rules out repeats: a box listed twice would vanish in the set but make
  // the order longer than names.
  EXPECT_EQ(std::set<QString>(order.begin(), order.end()), names);
  EXPECT_EQ(order.size(), names.size());
  EXPECT_EQ(Screen->PageControl()->count(), 5);
  EXPECT_EQ(Screen->PageControl()->tabPosition(), QTabWidget::West);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(Screen->PageControl()->tabIcon(i).isNull());
}

TEST_F(ClaimTabScreen, SameClaimSavedFromEitherScreenGivesTheSameRows) {
  TClaimRecord fixture;
  QString error;
  ASSERT_TRUE(LoadClaimJsonFile(QDir(ClaimFixtureFolder()).filePath("lines23.json"), fixture, &error))
      << error.toStdString();
  TClaimRecord lines = fixture;
  // The service lines lose the ids they carry in the fixture file, and both screens are given
  // these same lines, so the ids in the file cannot influence either save.
  for (TClaimLine& line : lines.Lines()) line.IDPart_C = 0;

  // The form-entry screen, saving into a database of its own.
  TClaimTestDatabase formDb(false, "FORMDB");
  // The open editor has to go before Session is reset underneath it. Screen is set to null because
  // an ASSERT further down can return before Open assigns a new one, and TearDown deletes whatever
  // Screen holds.
  delete Screen;
  Screen = nullptr;
  Session = TClaimSession();
  TfrmClaimOriginal::DatabaseName = formDb.Db.DatabaseName();
  {
    auto* form = TfrmBase::Create<TfrmClaimOriginal>();
    form->show();
    TypeClaim(form, fixture, [](const QString&) {});
    // Moving the focus to the grid makes the last typed box lose it, so that box's exit rules have
    // run before the claim is saved.
    form->LineGrid().Grid()->setFocus();
    QApplication::processEvents();
    // The lines are not typed. They are put straight into the session's claim, and Reset then
    // makes the grid follow, which keeps this comparison to the boxes and the save itself.
    Session.Claim.Lines() = lines.Lines();
    form->LineGrid().Reset();
    form->btnMTBCommitClick();
    delete form;
  }
  // The name is static and would otherwise go on pointing at formDb in later tests, after that
  // database is gone.
  TfrmClaimOriginal::DatabaseName = "UB04";
  ASSERT_FALSE(Dialogs.Shown.empty());
  EXPECT_EQ(Dialogs.Shown.back().text, "Claim Successfully Saved.");

  // The tabbed editor.
  Session = TClaimSession();
  // Without clearing, the success message of the form-entry screen would still be the last one and
  // could pass for the editor's.
  Dialogs.Shown.clear();
  Open();
  TypeClaim(Screen, fixture, [this](const QString& name) { Screen->ShowPage(TfrmClaimTab::PageOf(name)); });
  Screen->ShowPage(2);
  Screen->LineGrid().Grid()->setFocus();
  QApplication::processEvents();
  Session.Claim.Lines() = lines.Lines();
  Screen->LineGrid().Reset();
  // Checked before saving, so that a value the editor changed during typing is reported here by
  // box name and not as a difference between two whole snapshots.
  for (const TClaimBox& box : ClaimBoxes()) {
    if (!box.Disabled) {
      EXPECT_EQ(Session.Claim.Box(box.NameText()), fixture.Box(box.NameText())) << box.Name;
    }
  }
  Screen->btnMTBCommitClick();
  ASSERT_FALSE(Dialogs.Shown.empty());
  EXPECT_EQ(Dialogs.Shown.back().text, "Claim Successfully Saved.");

  // Takes the DATEOFSERVICE column out of every row of every table, on both sides of the
  // comparison, so a difference in that column does not count. The snapshot is passed by value, so
  // the caller's copy is left alone.
  auto strip = [](std::vector<std::vector<TStoredRow>> all) {
    for (auto& table : all)
      for (auto& row : table) row.erase("DATEOFSERVICE");
    return all;
  };
  const auto tabRows = strip(Db.Snapshot());
  // Two empty snapshots would compare equal and prove nothing.
  ASSERT_FALSE(tabRows.empty());
  EXPECT_EQ(tabRows, strip(formDb.Snapshot()));
  // A fresh new claim follows the save.
  EXPECT_EQ(Screen->Boxes().Text("edt_08B"), "");
  EXPECT_EQ(Screen->Boxes().Text("edt_49A"), "0001");
  EXPECT_EQ(Screen->TitleLabel()->text(), "Mode : New Claim");
  EXPECT_FALSE(Session.ClaimEdited);
}

TEST_F(ClaimTabScreen, LoadsAClaimInEditMode) {
  TClaimRecord fixture;
  ASSERT_TRUE(LoadClaimJsonFile(QDir(ClaimFixtureFolder()).filePath("full.json"), fixture));
  // The fixture is written directly through the store, without a screen, so that the editor has a
  // claim to load. Its IDPART_A is the key given to the session below.
  TClaimSaveOptions asStored;
  asStored.Mode = TClaimSaveMode::AsStored;
  ASSERT_TRUE(SaveClaimRecord(Db.Db, fixture, asStored).Ok());
  // The editor from SetUp was opened for a new claim. Edit mode is taken from the session while
  // the screen opens, so the flags are set between the delete and Open.
  delete Screen;
  Session.EditClaim = true;
  Session.EditClaimID = fixture.IDPART_A;
  Open();
  EXPECT_TRUE(Session.ClaimTabOpen);
  EXPECT_FALSE(Session.ClaimFormOpen);
  EXPECT_FALSE(Session.ClaimEdited);
  EXPECT_EQ(Screen->TitleLabel()->text(), "Mode : Edit Claim");
  EXPECT_EQ(Screen->Boxes().Text("edt_08B"), fixture.Box("edt_08B"));
  EXPECT_EQ(Screen->LineGrid().Grid()->item(0, 0)->text(), fixture.Lines()[0].Cell(lcFL42));
  // Filling the boxes from the database must not count as an edit: closing is allowed at once and
  // the save question does not appear.
  EXPECT_TRUE(Screen->FormCloseQuery());
  EXPECT_TRUE(Dialogs.Shown.empty());
  bool freeForm = false;
  // Closing ends the edit in the session as well, with the id back at -1. Otherwise the next claim
  // opened would still be taken for this stored one.
  Screen->FormClose(freeForm);
  EXPECT_FALSE(Session.ClaimTabOpen);
  EXPECT_FALSE(Session.EditClaim);
  EXPECT_EQ(Session.EditClaimID, -1);
}

TEST_F(ClaimTabScreen, NewClaimWithTheDefaultProviderIsNotEdited) {
  // The default provider is picked up while the screen opens, so the setting is changed first and
  // the editor is then built again with a fresh session.
  Db.Exec("UPDATE TblSettings SET DEFAULTP_SETTINGS = 1, DEFAULTP_NAME = 'HOME HOSPITAL'");
  delete Screen;
  Session = TClaimSession();
  Open();
  EXPECT_EQ(Screen->Boxes().Text("edt_01A"), "HOME HOSPITAL");
  EXPECT_EQ(Screen->Boxes().Text("edt_49A"), "0001");
  EXPECT_EQ(Screen->TitleLabel()->text(), "Mode : New Claim");
  // The name filled in by the screen itself is no user edit, so this new claim can be closed
  // without the save question.
  EXPECT_FALSE(Session.ClaimEdited);
  EXPECT_TRUE(Screen->FormCloseQuery());
  EXPECT_TRUE(Dialogs.Shown.empty());
}

// Every box marks the claim edited, those the older editor left out included.
TEST_F(ClaimTabScreen, EveryBoxMarksTheClaimEdited) {
  for (const char* name : {"edt_02A", "edt_02D", "edt_04", "edt_49A", "edt_50A", "edt_50B", "edt_50C", "edt_56",
                           "edt_08B", "edtD_39A"}) {
    // Cleared for each box in turn, since the flag set by one box would otherwise hide another
    // that fails to set it.
    Session.ClaimEdited = false;
    Focus(name);
    QTest::keyClicks(W(name), "1");
    EXPECT_TRUE(Session.ClaimEdited) << name;
  }
}

TEST_F(ClaimTabScreen, EditsAndPicksAskBeforeClosing) {
  Focus("edt_02A");
  QTest::keyClicks(W("edt_02A"), "PAY TO");
  EXPECT_TRUE(Session.ClaimEdited);
  // Cancel on the save question must refuse the close, which FormCloseQuery reports by returning
  // false.
  Dialogs.Answers = {TMsgResult::Cancel};
  EXPECT_FALSE(Screen->FormCloseQuery());
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "Save Changes ?");

  // A pick made through the patient list, then back in the editor.
  Dialogs.Shown.clear();
  // The earlier typing had set the flag. It is cleared so that only the pick can account for the
  // question asked at the end.
  Session.ClaimEdited = false;
  TPickResult pick;
  // A pick carries the class of the list it came from and values keyed by field name: FL08_B ends
  // up in box edt_08B and FL09_A in edt_09A.
  pick.ListClass = "TfrmPatient";
  pick.Values["FL08_B"] = "DOE, JANE";
  pick.Values["FL09_A"] = "1 MAIN ST";
  Screen->ApplyPick(pick);
  // Plays the return to the editor after the list has closed. The picked name must then show in
  // the box, not just sit in the session's claim.
  Screen->FormActivate();
  EXPECT_EQ(Screen->Boxes().Text("edt_08B"), "DOE, JANE");
  EXPECT_EQ(Session.Claim.Box("edt_09A"), "1 MAIN ST");
  EXPECT_EQ(Session.Claim.Box("edt_38B"), "");  // FL38 only for the responsible party
  // The same values again, now with a payer source of Patient. The address 1 MAIN ST is this time
  // copied to edt_38B too, which the first pick had left empty.
  pick.PayerSource = "Patient";
  Screen->ApplyPick(pick);
  EXPECT_EQ(Session.Claim.Box("edt_38B"), "1 MAIN ST");
  EXPECT_TRUE(Session.ClaimEdited);
  Dialogs.Answers = {TMsgResult::Cancel};
  EXPECT_FALSE(Screen->FormCloseQuery());
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "Save Changes ?");
}

// A refused value on another page: that page is shown with the focus on
// the box, and a four-digit year typed into FL06 is saved as that date.
TEST_F(ClaimTabScreen, SaveShowsThePageOfARefusedValueAndKeepsFourDigitYears) {
  Screen->Boxes().SetText("edt_01A", "HOME HOSPITAL");
  Screen->Boxes().SetText("edt_08B", "DOE, JOHN");
  // February 31 does not exist, so this date has the right number of digits but must be refused by
  // the save. The two required boxes are filled above so that their message does not come first.
  Screen->Boxes().SetText("edtD_35A2", "023121");
  Focus("edtD_06A");
  // The date is typed as keys and not set by SetText, because the year handling under test belongs
  // to the typing and leaving of the box. The digits 01012025 show as 01/01/25 once the focus has
  // moved on.
  QTest::keyClicks(W("edtD_06A"), "01012025");
  Focus("edt_01A");
  EXPECT_EQ(static_cast<QLineEdit*>(W("edtD_06A"))->displayText(), "01/01/25");
  const auto before = Db.Snapshot();
  Screen->btnMTBCommitClick();
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_NE(Dialogs.Shown[0].text.indexOf("35a - Occurrence Span Through"), -1) << Dialogs.Shown[0].text.toStdString();
  // The focus was on page 0 when the save was started. The refusal itself must bring up the page
  // of the refused box and put the focus into it.
  EXPECT_EQ(Page(), TfrmClaimTab::PageOf("edtD_35A2"));
  EXPECT_EQ(FocusName(), "edtD_35A2");
  // A refused save writes to no table, not even the parts of the claim that were valid.
  EXPECT_EQ(Db.Snapshot(), before);
  // March 31 is a real date, so the same claim now goes through. The row holds FL06 as six digits,
  // 010125, without slashes.
  Screen->Boxes().SetText("edtD_35A2", "033121");
  Screen->btnMTBCommitClick();
  EXPECT_EQ(Dialogs.Shown.back().text, "Claim Successfully Saved.");
  const auto rows = Db.Rows("SELECT FL06_A FROM tbl_PARTA_Main");
  ASSERT_EQ(rows.size(), 1u);
  // The query selects one column, so the first entry of the row is FL06_A.
  EXPECT_EQ(rows[0].begin()->second, "010125");
}

// At the room a 1600-pixel window leaves its docked screen, part A needs
// no sideways scrolling to reach Type of Bill, Statement From and FL13-FL17.
TEST_F(ClaimTabScreen, PartAFitsTheWidthOfAWideWindow) {
  Screen->resize(1400, 900);
  Screen->ShowPage(0);
  QApplication::processEvents();
  QScrollArea* scroll = Screen->findChild<QScrollArea*>("ScrollBox1");
  ASSERT_NE(scroll, nullptr);
  // A scroll bar with a maximum of 0 has nowhere to go, which means the content is no wider than
  // the view. On failure the content's smallest width is printed to show how much is missing.
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << scroll->widget()->minimumSizeHint().width();
  for (const char* name : {"edt_04", "edtD_06A", "edt_13", "edt_14", "edt_15", "edt_16", "edt_17"}) {
    QWidget* w = W(name);
    // Positions are mapped into the viewport, since each box's own coordinates count from the
    // group it stands in and could not be compared with the view's width.
    const QRect at(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
    EXPECT_LE(at.right(), scroll->viewport()->width()) << name;
  }
}

TEST_F(ClaimTabScreen, RequiredBoxKeepsTheClaimAndCancelKeepsTheBoxes) {
  // FL01 is filled so that FL08 is the only required box missing, which gives the message in its
  // singular form. The print test below leaves both empty and gets the plural one.
  Screen->Boxes().SetText("edt_01A", "HOME HOSPITAL");
  Screen->Boxes().SetText("edt_80A", "REMARK");
  const auto before = Db.Snapshot();
  Screen->btnMTBCommitClick();
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "The Box : 08 - Patient's Name is required in order to Save the Claim.");
  EXPECT_EQ(Db.Snapshot(), before);
  // The claim stays, still unsaved.
  EXPECT_EQ(Screen->Boxes().Text("edt_80A"), "REMARK");
  EXPECT_TRUE(Session.ClaimEdited);

  // Cancel asks "Discard changes ?" and leaves every box as typed, whatever the answer.
  for (TMsgResult answer : {TMsgResult::No, TMsgResult::Yes}) {
    Dialogs.Shown.clear();
    Dialogs.Answers = {answer};
    Screen->actEditCancelExecute();
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_EQ(Dialogs.Shown[0].text, "Discard changes ?");
    EXPECT_EQ(Screen->Boxes().Text("edt_80A"), "REMARK");
    EXPECT_EQ(Screen->Boxes().Text("edt_01A"), "HOME HOSPITAL");
    EXPECT_TRUE(Session.ClaimEdited);
  }
}

TEST_F(ClaimTabScreen, ValueCodeListsKeepTheCode) {
  for (const char* name : {"edt_39B", "edt_40D", "edt_41B"}) {
    Focus(name);
    auto* c = qobject_cast<QComboBox*>(W(name));
    ASSERT_NE(c, nullptr);
    // The list is filled when it is opened, so the items can be counted and read only after this
    // call.
    Screen->Boxes().OpenDropList(name);
    ASSERT_GT(c->count(), 1);
    // Items read as a code, then a blank, a dash and a blank, then the description. The part
    // before the first such separator is what the claim must hold once the box has been left.
    const QString item = c->itemText(1);
    ASSERT_TRUE(item.contains(" - ")) << item.toStdString();
    c->setCurrentIndex(1);
    c->hidePopup();
    // Moves to another box of the same page, so the list's exit rule runs without a page change
    // mixed into it.
    Focus("edt_37A");
    EXPECT_EQ(Session.Claim.Box(name), item.left(item.indexOf(" - "))) << name;
  }
}

TEST_F(ClaimTabScreen, RegisteredAsModuleZero) {
  // Registers the class under its module number, after which the lookup of module 0 must find it.
  // The claim services separately have to return the very editor that is open now.
  TfrmClaimTab::Register();
  const TModuleEntry* entry = FindModule(0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->ClassName, "TfrmClaimTab");
  EXPECT_EQ(ClaimServices().ClaimTab(), Screen);
  EXPECT_EQ(Screen->windowTitle(), "UB04 Claim - Tab Entry");
}

// ------------------------------------------------------------- navigation

TEST_F(ClaimTabScreen, LeavingTheLastBoxOfAPageShowsTheNext) {
  // From is the last box of each page, Page the index that must then show, and To the place the
  // focus must land. The last row wraps from the end of page 4 back to the first box of page 0.
  const struct {
    const char* From;
    int Page;
    const char* To;
  } moves[] = {
      {"edtD_34B", 1, "edt_35A"}, {"edtD_41D", 2, "sgRevCode"}, {"edtD_CreationDate", 3, "edt_50A"},
      {"edt_65C", 4, "edt_66"},   {"edt_81D3", 0, "edt_01A"},
  };
  for (const auto& m : moves) {
    SCOPED_TRACE(m.From);
    Focus(m.From);
    Key(Qt::Key_Tab);
    EXPECT_EQ(Page(), m.Page);
    if (QLatin1String(m.To) == "sgRevCode") {
      QWidget* grid = Screen->LineGrid().Grid();
      // The focus may sit on the grid itself or on an editor opened inside it, and both count as
      // having reached the lines.
      EXPECT_TRUE(QApplication::focusWidget() == grid || grid->isAncestorOf(QApplication::focusWidget()));
    } else {
      EXPECT_EQ(FocusName(), m.To);
    }
    EXPECT_EQ(Highlighted(), std::vector<int>{m.Page});
  }
  // Reaching the lines by leaving FL41 d asks no revenue-code check.
  EXPECT_FALSE(Screen->RevCodeChanged());
  // The user's tab choice stands against the last box's move.
  Focus("edtD_34B");
  // Choosing a tab by hand also takes the focus out of edtD_34B, whose exit normally leads to page
  // 1. The chosen page 3 must win, even after the deferred work has run in both rounds of events.
  Screen->PageControl()->setCurrentIndex(3);
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(Page(), 3);
  EXPECT_EQ(Highlighted(), std::vector<int>{3});
  Screen->PageControl()->setCurrentIndex(2);
  // Picking the lines page by its tab does arm the revenue-code check, unlike arriving there with
  // Tab from FL41 d, which was tested above.
  EXPECT_TRUE(Screen->RevCodeChanged());
}

// Showing a page hands the focus back to the box last focused there; a
// page move must land on the page's first box all the same, also when that
// box was the page's own last box, whose exit moves on to the next page.
TEST_F(ClaimTabScreen, APageMoveLandsOnTheFirstBoxWhateverWasVisitedBefore) {
  const char* const lastBoxes[] = {"edtD_34B", "edtD_41D", "edtD_CreationDate", "edt_65C", "edt_81D3"};
  const struct {
    const char* From;
    bool EnterMoves;  // the box's Enter key moves on as well
    int Page;
    const char* To;
  } moves[] = {
      {"edtD_34B", false, 1, "edt_35A"}, {"edtD_41D", true, 2, "sgRevCode"}, {"edtD_CreationDate", false, 3, "edt_50A"},
      {"edt_65C", true, 4, "edt_66"},    {"edt_81D3", false, 0, "edt_01A"},
  };
  for (const auto& m : moves) {
    for (int key : {Qt::Key_Tab, Qt::Key_Return}) {
      // Enter is tried only for the boxes marked as moving on with it; for the others just the Tab
      // round runs.
      if (key == Qt::Key_Return && !m.EnterMoves) continue;
      SCOPED_TRACE(std::string(m.From) + (key == Qt::Key_Tab ? " Tab" : " Enter"));
      // Visits the last box of every page first, so that each page remembers its last box as the
      // one to hand the focus back to. This is the hardest starting point for the move that
      // follows.
      for (const char* last : lastBoxes) Focus(last);
      Focus(m.From);
      Key(key);
      QApplication::processEvents();
      EXPECT_EQ(Page(), m.Page);
      if (QLatin1String(m.To) == "sgRevCode") {
        QWidget* grid = Screen->LineGrid().Grid();
        EXPECT_TRUE(QApplication::focusWidget() == grid || grid->isAncestorOf(QApplication::focusWidget()))
            << FocusName().toStdString();
      } else {
        EXPECT_EQ(FocusName().toStdString(), m.To);
      }
      EXPECT_EQ(Highlighted(), std::vector<int>{m.Page});
    }
  }
}

// Page C's focus order: the grid, FL49, the three page buttons, then the
// creation date; no page's scroll box nor the tab strip's buttons take the focus.
TEST_F(ClaimTabScreen, PageCFocusOrderAndNoFocusOnScrollBoxesOrTabButtons) {
  QWidget* grid = Screen->LineGrid().Grid();
  std::vector<QString> order;
  QWidget* w = grid;
  // Follows the focus chain from the grid and records six stops. The bound ends the walk even if
  // the order is wrong, so a mistake shows as a differing list and not as an endless loop.
  for (int i = 0; i < 6 && w; ++i) {
    order.push_back(w->objectName());
    // The chain is a ring through all widgets of the window, including ones that Tab passes over,
    // so those without tab focus are skipped. Coming back to the grid ends the search when nothing
    // else qualifies.
    do {
      w = w->nextInFocusChain();
    } while (w && w != grid && !(w->focusPolicy() & Qt::TabFocus));
  }
  EXPECT_EQ(order, (std::vector<QString>{"sgRevCode", "edt_49A", "btnAddPage", "btnPriorPage", "btnNextPage",
                                         "edtD_CreationDate"}));
  // The scroll boxes are numbered from 1, while the page indexes used elsewhere count from 0.
  for (int page = 1; page <= TfrmClaimTab::kPageCount; ++page) {
    auto* scroll = Screen->findChild<QWidget*>(QStringLiteral("ScrollBox%1").arg(page));
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->focusPolicy(), Qt::NoFocus) << page;
  }
  for (QWidget* b : Screen->PageControl()->tabBar()->findChildren<QWidget*>()) EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
}

// ------------------------------------------------- captions, hints, colours

// Each group of the editor with its labels in reading order; the pages
// without groups (C and D) as one list each, under an empty caption.
struct TGroupLabels {
  int Page;
  const char* Caption;
  std::vector<const char*> Labels;
};
// Texts are compared exactly, including leading, inner and trailing blanks. The groups of a page
// must stand in the order in which the page holds them, and the labels row by row as they appear,
// which is why headings such as Code and Date come between or before the others.
const TGroupLabels kGroupLabels[] = {
    {0, "1. Provider's Information", {"Provider Name :", "Street Address", "City - State - Zip", "Phone Number"}},
    {0, "2. Provider's Pay To Address", {"Provider Name :", "Street Address", "City - State - Zip", "Phone Number"}},
    {0, "Patient's Information",
     {"3a. Patient Control", "3b. Medical Record", "4. Type of Bill", "5. Federal Tax ID", "6. Statement Cover Period",
      "From", "Through"}},
    {0, "Patient's Personal Information",
     {"8a. Insurance ID", "8b. Patient Name", "9a. Patient Address", "9b. Patient City", "9c. Patient State",
      "9d. Patient ZIP", "9e. Country code", "10. Date of Birth", "11. Sex"}},
    {0, "Patient's Admission Information",
     {"12. Admission Date", "13. Admission Hour", "14. Type", "15. Source", "16. Discharge Hour", "17. Status"}},
    {0, "Patient's Admission Condition Codes",
     {"18. Insurance", "19. Special Conditions", "20. Student Status", "21. Accommodations", "22. SNF Information",
      "23. Re Admission", "24. Prospective Pay", "25. Renal Dialysis", "26. Others Codes", "27. Special Program",
      "28. Claim Changes", "29. Accident State", "30. N/A", "7. N/A"}},
    {0, "Occurrence Codes and Dates",
     {"31a. Accident Related", "Date", "31b. Accident Related", "Date", "32a. Medical Condition", "Date",
      "32b. Medical Condition", "Date", "33a. Insurance Related", "Date", "33b. Insurance Related", "Date",
      "34a. Service Related", "Date", "34b. Service Related", "Date"}},
    {1, "Occurrence Span Codes and Dates",
     {"35. OCCURRENCE SPAN", "36. OCCURRENCE SPAN", "Code", "From", "Through", "Code", "From", "Through", "37. N/A"}},
    {1, "38. Responsible Party's Information", {"Party's Name", "Street Address", "City", "State", "ZipCode"}},
    {1, "39. Values Code And Amount",
     {"Code A", "Value and Amount", "Code B", "Value and Amount", "Code C", "Value and Amount", "Code D",
      "Value and Amount"}},
    {1, "40. Values Code And Amount",
     {"Code A", "Value and Amount", "Code B", "Value and Amount", "Code C", "Value and Amount", "Code D",
      "Value and Amount"}},
    {1, "41. Values Code And Amount",
     {"Code A", "Value and Amount", "Code B", "Value and Amount", "Code C", "Value and Amount", "Code D",
      "Value and Amount"}},
    {2, "", {"PAGE           OF", "Totals", "Creation Date"}},
    {3, "",
     {"50. Payer Name", "51. Health Plan ID", "52.", "53.", "54. Prior Payments", "55. Estimated Amount Due",
      "56 NPI Number", "57. Other Provider ID", "58. Insured Name", "59.", "60. Insured's Unique ID", "61. Group Name",
      "62. Insurance Group Number.", "63. Treatment Authorization Codes", "64. Document Control Number.",
      "65. Employer Name"}},
    {4, "Diagnosis and Procedure Code Qualifier ( ICD Version Indicator )",
     {"66. Diagnosis Version Qualifier", "67. Principal Dignosis Code", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J",
      "K", "L", "M", "N", "O", "P", "Q"}},
    {4,
     "Admitting Diagnosis Code / Patient Reason for Visit / Prospective Payment System ( PPS ) / External Cause of "
     "Injury ( ECI )",
     {"68. N/A", "69. Admit Diagnosis", "70. Patient's Reasons Codes", "71. PPS Code",
      "72. External Cause of Injury Codes", "73. N/A "}},
    {4, "Principal Procedure Code and Date",
     {"Code", "Date", "74. Principal Procedure", "       a.  Other Procedure", "       b.  Other Procedure",
      "       c.  Other Procedure", "       d.  Other Procedure", "       e.  Other Procedure", "75. N/A "}},
    {4, "Other Provider",
     {"76. Attending", "NPI", "QUAL", "ID", "Last Name", "First Name", "77. Operating", "NPI", "QUAL", "ID", "Last Name",
      "First Name", "78. Other", "NPI", "QUAL", "ID", "Last Name", "First Name", "79. Other", "NPI", "QUAL", "ID", "Last",
      "First"}},
    {4, "Remarks Field", {"80. Remarks"}},
    {4, "81. Code Field", {"Code", "A", "B", "C", "D"}},
};

// The labels of `parent` that show, in reading order (top to bottom, left to right).
std::vector<std::string> LabelsInReadingOrder(QWidget* parent, QWidget* page, bool directOnly) {
  std::vector<std::pair<QPoint, std::string>> found;
  // Within a group only its direct labels count, so text inside nested widgets is left out. A page
  // without groups is searched to any depth, as its labels may sit in inner containers.
  const auto option = directOnly ? Qt::FindDirectChildrenOnly : Qt::FindChildrenRecursively;
  for (QLabel* l : parent->findChildren<QLabel*>(option)) {
    // Leaves out labels that would not show with the page, the two page counters, and the wrapping
    // caption line, which the test compares separately as the group's title.
    if (!l->isVisibleTo(page) || l->objectName() == "lblCurPage" || l->objectName() == "lblTotPage" ||
        l->objectName() == "lblGroupCaption")
      continue;
    // Labels can have different parents, so their positions become comparable only after being
    // mapped to the page.
    const QPoint at = l->mapTo(page, QPoint(0, 0));
    found.emplace_back(at, l->text().toStdString());
  }
  // Rows are told apart by the exact top pixel: a label at x 200, y 10 comes before one at x 5, y
  // 11. Labels meant to read as one row must therefore share the same top.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
  });
  std::vector<std::string> texts;
  for (const auto& f : found) texts.push_back(f.second);
  return texts;
}

TEST_F(ClaimTabScreen, GroupCaptionsAndLabelsReadAsTheEditorsDesign) {
  for (int page = 0; page < TfrmClaimTab::kPageCount; ++page) {
    // The page is shown and its events are run first, so that the layout has given the labels the
    // positions they are sorted by.
    Screen->ShowPage(page);
    QApplication::processEvents();
    QWidget* sheet = Screen->PageControl()->widget(page);
    std::vector<std::string> captions;
    // A caption too long for the group's title shows in a wrapping line of
    // the group; the group keeps it as its accessible name.
    for (QGroupBox* g : sheet->findChildren<QGroupBox*>()) captions.push_back(g->accessibleName().toStdString());
    std::vector<std::string> wantCaptions;
    for (const TGroupLabels& g : kGroupLabels) {
      if (g.Page != page) continue;
      SCOPED_TRACE(g.Caption);
      std::vector<std::string> want(g.Labels.begin(), g.Labels.end());
      // An empty caption stands for a page without groups: the whole sheet is compared as one
      // list, and no caption is expected for it.
      if (!*g.Caption) {
        EXPECT_EQ(LabelsInReadingOrder(sheet, sheet, false), want);
        continue;
      }
      wantCaptions.push_back(g.Caption);
      QGroupBox* group = nullptr;
      for (QGroupBox* candidate : sheet->findChildren<QGroupBox*>())
        if (candidate->accessibleName() == QLatin1String(g.Caption)) group = candidate;
      ASSERT_NE(group, nullptr);
      const auto* title = group->findChild<QLabel*>(QStringLiteral("lblGroupCaption"), Qt::FindDirectChildrenOnly);
      // A short caption is the group's own title. A long one stands in the lblGroupCaption label,
      // so that label is compared when the group has one.
      EXPECT_EQ(title ? title->text() : group->title(), QLatin1String(g.Caption));
      EXPECT_EQ(LabelsInReadingOrder(group, sheet, true), want);
    }
    // Finds what the loop above cannot: a group on the page that the table does not know, a group
    // out of order, or any group at all on pages C and D.
    EXPECT_EQ(captions, wantCaptions) << page;
  }
}

// The hints of the form's boxes, as the form gives them; the editor gives
// some boxes hints of its own (below).
const std::pair<const char*, const char*> kFormHints[] = {
    {"edt_01A", "Enter the Provider's name"},
    {"edt_01B", "Enter the Provider's  address"},
    {"edt_01C", "Enter the Provider's City, State and Zip"},
    {"edt_01D", "Enter the Provider's phone number"},
    {"edt_02A", "Enter the Provider's to Pay name (IF FIELD 01 IS DIFFERENT)"},
    {"edt_02B", "Enter the Provider's to Pay address (IF FIELD 01 IS DIFFERENT)"},
    {"edt_02C", "Enter the Provider's to Pay City, State and Zip (IF FIELD 01 IS DIFFERENT)"},
    {"edt_02D", "Enter the Provider's to Pay phone number (IF FIELD 01 IS DIFFERENT)"},
    {"edt_03A", "Enter the Patient Control Number"},
    {"edt_03B", "Enter the Medical Record Number"},
    {"edt_04", "Type of Bill"},
    {"edt_05sub", "Enter the Federal Tax ID Number"},
    {"edt_05", "Enter the Federal Tax ID Number"},
    {"edtD_06A", "Enter the Statement Cover Period FROM"},
    {"edtD_06B", "Enter the Statement Cover Period THROUGH"},
    {"edt_07", "N/A - Unlabeled Field"},
    {"edt_08A", "Enter the Patient's Insurance ID"},
    {"edt_08B", "Enter the Patient's Name"},
    {"edt_09A", "Enter the Patient's Address"},
    {"edt_09B", "Enter the Patient's City"},
    {"edt_09C", "Enter the Patient's State"},
    {"edt_09D", "Enter the Patient's Zip Code"},
    {"edt_09E", "Enter the Patient's CountryCode"},
    {"edtD_10", "Enter the Patient's Date of Birth"},
    {"edt_11", "Select Patient's Gender"},
    {"edtD_12", "Enter the Patient's Date of Birth"},
    {"edt_13", "Code indicating the point of patient origin for this admission or visit"},
    {"edt_14", "Enter the Patient's Admission type"},
    {"edt_15", "Enter the Patient's Source of Admission"},
    {"edt_16", "Discharge Hour (from inpatient care)"},
    {"edt_17", "Patient's Status"},
    {"edt_18", "Conditions Codes FL18"},
    {"edt_19", "Conditions Codes FL19"},
    {"edt_20", "Conditions Codes FL20"},
    {"edt_21", "Conditions Codes FL21"},
    {"edt_22", "Conditions Codes FL22"},
    {"edt_23", "Conditions Codes FL23"},
    {"edt_24", "Conditions Codes FL24"},
    {"edt_25", "Conditions Codes FL25"},
    {"edt_26", "Conditions Codes FL26"},
    {"edt_27", "Conditions Codes FL27"},
    {"edt_28", "Conditions Codes FL28"},
    {"edt_29", "Enter the Patient's Condition Codes - Accident State"},
    {"edt_30a", "N/A - Unlabeled Field"},
    {"edt_30b", "N/A - Unlabeled Field"},
    {"edt_31A", "Occurrence Code"},
    {"edtD_31A", "Occurrence Date"},
    {"edt_31B", "Occurrence Code"},
    {"edtD_31B", "Occurrence Date"},
    {"edt_32A", "Occurrence Code"},
    {"edtD_32A", "Occurrence Date"},
    {"edt_32B", "Occurrence Code"},
    {"edtD_32B", "Occurrence Date"},
    {"edt_33A", "Occurrence Code"},
    {"edtD_33A", "Occurrence Date"},
    {"edt_33B", "Occurrence Code"},
    {"edtD_33B", "Occurrence Date"},
    {"edt_34A", "Occurrence Code"},
    {"edtD_34A", "Enter Service Related Date"},
    {"edt_34B", "Occurrence Code"},
    {"edtD_34B", "Enter Service Related Date"},
    {"edt_35A", "Occurrence Code"},
    {"edtD_35A", "Occurrence Span Date"},
    {"edtD_35A2", "Occurrence Span Date"},
    {"edt_35B", "Occurrence Code"},
    {"edtD_35B", "Occurrence Span Date"},
    {"edtD_35B2", "Occurrence Span Date"},
    {"edt_36A", "Occurrence Code"},
    {"edtD_36A", "Occurrence Span Date"},
    {"edtD_36A2", "Occurrence Span Date"},
    {"edt_36B", "Occurrence Code"},
    {"edtD_36B", "Occurrence Span Date"},
    {"edtD_36B2", "Occurrence Span Date"},
    {"edt_37A", "N/A - Unlabeled Field"},
    {"edt_37B", "N/A - Unlabeled Field"},
    {"edt_38A", "Enter the Responsible's address"},
    {"edt_38B", "Enter the Responsible's address"},
    {"edt_38C1", "Enter the Responsible's city"},
    {"edt_38C2", "Enter the Responsible's state"},
    {"edt_38C3", "Enter the Responsible's zipcode"},
    {"edt_39A", "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_39A", "Value Code Amount"},
    {"edt_39B", "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_39B", "Value Code Amount"},
    {"edt_39C", "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_39C", "Value Code Amount"},
    {"edt_39D", "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_39D", "Value Code Amount"},
    {"edt_40A", "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_40A", "Value Code Amount"},
    {"edt_40B", "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_40B", "Value Code Amount"},
    {"edt_40C", "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_40C", "Value Code Amount"},
    {"edt_40D", "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_40D", "Value Code Amount"},
    {"edt_41A", "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_41A", "Value Code Amount"},
    {"edt_41B", "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_41B", "Value Code Amount"},
    {"edt_41C", "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_41C", "Value Code Amount"},
    {"edt_41D", "Value Code (if there is a Value Code Applicable to the Service being Billed, Use it)"},
    {"edtD_41D", "Value Code Amount"},
    {"edtD_CreationDate", "Enter Medical Condition Date"},
    {"edt_TotalCharges", ""},
    {"edt_TotalNonCovCharges", ""},
    {"edt_49A", "N/A - Unlabeled Field"},
    {"edt_50A", "Primary Payer Name"},
    {"edt_50B", "Secondary Payer Name"},
    {"edt_50C", "Tertiary Payer Name"},
    {"edt_51A", "Indicate the Insured's unique ID"},
    {"edt_51B", "Indicate the Insured's unique ID"},
    {"edt_51C", "Indicate the Insured's unique ID"},
    {"edt_52A", "Release of Information"},
    {"edt_52B", "Release of Information"},
    {"edt_52C", "Release of Information"},
    {"edt_53A", "Release of Information"},
    {"edt_53B", "Release of Information"},
    {"edt_53C", "Release of Information"},
    {"edt_54A", "Value Code Amount"},
    {"edt_54B", "Value Code Amount"},
    {"edt_54C", "Value Code Amount"},
    {"edt_55A", "Value Code Amount"},
    {"edt_55B", "Value Code Amount"},
    {"edt_55C", "Value Code Amount"},
    {"edt_56", "NPI Number"},
    {"edt_57A", "Other Provider ID"},
    {"edt_57B", "Other Provider ID"},
    {"edt_57C", "Other Provider ID"},
    {"edt_58A", "Insured's Name (Policy Holder)"},
    {"edt_58B", "Insured's Name (Policy Holder)"},
    {"edt_58C", "Insured's Name (Policy Holder)"},
    {"edt_59A", "Indicate the Patient's Relationship to the insured (policeholder)"},
    {"edt_59B", "Indicate the Patient's Relationship to the insured (policeholder)"},
    {"edt_59C", "Indicate the Patient's Relationship to the insured (policeholder)"},
    {"edt_60A", "Indicate the Insured's unique ID"},
    {"edt_60B", "Indicate the Insured's unique ID"},
    {"edt_60C", "Indicate the Insured's unique ID"},
    {"edt_61A", "Indicate the Insured Group Name"},
    {"edt_61B", "Indicate the Insured Group Name"},
    {"edt_61C", "Indicate the Insured Group Name"},
    {"edt_62A", "Indicate the Insured Group Number"},
    {"edt_62B", "Indicate the Insured Group Number"},
    {"edt_62C", "Indicate the Insured Group Number"},
    {"edt_63A", "Indicate the treatment  authorization codes"},
    {"edt_63B", "Indicate the treatment  authorization codes"},
    {"edt_63C", "Indicate the treatment  authorization codes"},
    {"edt_64A", "Indicate the Document Control Number"},
    {"edt_64B", "Indicate the Document Control Number"},
    {"edt_64C", "Indicate the Document Control Number"},
    {"edt_65A", "Indicate the Employer name of the Insured"},
    {"edt_65B", "Indicate the Employer name of the Insured"},
    {"edt_65C", "Indicate the Employer name of the Insured"},
    {"edt_66", "Diagnosis version Qualifier"},
    {"edt_67", "Principal Diagnosis Code"},
    {"iedt_67", "Patient on Admission Indicator"},
    {"edt_67A", "Principal Diagnosis Code A"},
    {"iedt_67A", "Patient on Admission Indicator"},
    {"edt_67B", "Principal Diagnosis Code B"},
    {"iedt_67B", "Patient on Admission Indicator"},
    {"edt_67C", "Principal Diagnosis Code C"},
    {"iedt_67C", "Patient on Admission Indicator"},
    {"edt_67D", "Principal Diagnosis Code D"},
    {"iedt_67D", "Patient on Admission Indicator"},
    {"edt_67E", "Principal Diagnosis Code E"},
    {"iedt_67E", "Patient on Admission Indicator"},
    {"edt_67F", "Principal Diagnosis Code F"},
    {"iedt_67F", "Patient on Admission Indicator"},
    {"edt_67G", "Principal Diagnosis Code G"},
    {"iedt_67G", "Patient on Admission Indicator"},
    {"edt_67H", "Principal Diagnosis Code H"},
    {"iedt_67H", "Patient on Admission Indicator"},
    {"edt_67I", "Principal Diagnosis Code I"},
    {"iedt_67I", "Patient on Admission Indicator"},
    {"edt_67J", "Principal Diagnosis Code J"},
    {"iedt_67J", "Patient on Admission Indicator"},
    {"edt_67K", "Principal Diagnosis Code K"},
    {"iedt_67K", "Patient on Admission Indicator"},
    {"edt_67L", "Principal Diagnosis Code L"},
    {"iedt_67L", "Patient on Admission Indicator"},
    {"edt_67M", "Principal Diagnosis Code M"},
    {"iedt_67M", "Patient on Admission Indicator"},
    {"edt_67N", "Principal Diagnosis Code N"},
    {"iedt_67N", "Patient on Admission Indicator"},
    {"edt_67O", "Principal Diagnosis Code O"},
    {"iedt_67O", "Patient on Admission Indicator"},
    {"edt_67P", "Principal Diagnosis Code P"},
    {"iedt_67P", "Patient on Admission Indicator"},
    {"edt_67Q", "Principal Diagnosis Code Q"},
    {"iedt_67Q", "Patient on Admission Indicator"},
    {"edt_68a", ""},
    {"edt_68b", ""},
    {"edt_69", "Indicate the admitting Diagnosis"},
    {"edt_70A", "Report the Patient's reason diagnosis Code"},
    {"edt_70B", "Report the Patient's reason diagnosis Code"},
    {"edt_70C", "Report the Patient's reason diagnosis Code"},
    {"edt_71", "Report the prospective payment system code or PPS"},
    {"edt_72A", "Indicate the External cause of Injury codes"},
    {"iedt_72A", "Present on Admission Indicator"},
    {"edt_72B", "Indicate the External cause of Injury codes"},
    {"iedt_72B", "Present on Admission Indicator"},
    {"edt_72C", "Indicate the External cause of Injury codes"},
    {"iedt_72C", "Present on Admission Indicator"},
    {"edt_73", "N/A"},
    {"edt_74", "Indicate the Principal Code and Date"},
    {"edtD_74", "Enter Medical Condition Date"},
    {"edt_74A", "Indicate the Principal Code and Date"},
    {"edtD_74A", "Indicate other procedure Codes and Dates"},
    {"edt_74B", "Indicate the Principal Code and Date"},
    {"edtD_74B", "Indicate other procedure Codes and Dates"},
    {"edt_74C", "Indicate other procedure Codes and Dates"},
    {"edtD_74C", "Indicate other procedure Codes and Dates"},
    {"edt_74D", "Indicate the Principal Code and Date"},
    {"edtD_74D", "Indicate other procedure Codes and Dates"},
    {"edt_74E", "Indicate the Principal Code and Date"},
    {"edtD_74E", "Indicate other procedure Codes and Dates"},
    {"edt_75", "N/A Unlabeled field"},
    {"edt_761", "Indicate Attending provider and Identifiers - Provider's NPI Number"},
    {"edt_762", "Indicate Attending provider and Identifiers - Provider's Qualifier"},
    {"edt_763", "Indicate Attending provider and Identifiers - Provider's NPI Number"},
    {"edt_764", "Indicate Attending provider and Identifiers - Provider's Name"},
    {"edt_765", "Indicate Operating provider and Identifiers - Provider's Frst Name"},
    {"edt_771", "Indicate Operating provider and Identifiers - Provider's NPI Number"},
    {"edt_772", "Indicate Operating provider and Identifiers - Provider's Qualifier"},
    {"edt_773", "Indicate Attending provider and Identifiers - Provider's NPI Number"},
    {"edt_774", "Indicate Operating provider and Identifiers - Provider's Name"},
    {"edt_775", "Indicate Operating provider and Identifiers - Provider's Frst Name"},
    {"edt_786", "Other Provider (Individual) Names and Identifiers"},
    {"edt_781", "Indicate Other provider and Identifiers - Provider's NPI Number"},
    {"edt_782", "Indicate Other provider and Identifiers - Provider's Qualifier"},
    {"edt_783", "Indicate Attending provider and Identifiers - Provider's NPI Number"},
    {"edt_784", "Indicate Other provider and Identifiers - Provider's Name"},
    {"edt_785", "Indicate Other provider and Identifiers - Provider's Frst Name"},
    {"edt_796", "Other Provider (Individual) Names and Identifiers"},
    {"edt_791", "Indicate Other provider and Identifiers - Provider's NPI Number"},
    {"edt_792", "Indicate Other provider and Identifiers - Provider's Qualifier"},
    {"edt_793", "Indicate Attending provider and Identifiers - Provider's NPI Number"},
    {"edt_794", "Indicate Other provider and Identifiers - Provider's Name"},
    {"edt_795", "Indicate Other provider and Identifiers - Provider's Frst Name"},
    {"edt_80A", "Remarks FL80"},
    {"edt_80B", "Remarks FL80"},
    {"edt_80C", "Remarks FL80"},
    {"edt_80D", "Remarks FL80"},
    {"edt_81A1", ""},
    {"edt_81A2", ""},
    {"edt_81A3", ""},
    {"edt_81B1", ""},
    {"edt_81B2", ""},
    {"edt_81B3", ""},
    {"edt_81C1", ""},
    {"edt_81C2", ""},
    {"edt_81C3", ""},
    {"edt_81D1", ""},
    {"edt_81D2", ""},
    {"edt_81D3", ""}
};

TEST_F(ClaimTabScreen, HintsAreTheFormsButWhereTheEditorGivesItsOwn) {
  std::map<std::string, std::string> want;
  // The expected hints start as the form's, and the loops after this replace those the editor
  // words differently. For example iedt_67 changes from Patient on Admission Indicator to Present
  // on Admission Indicator.
  for (const auto& [name, hint] : kFormHints) want[name] = hint;
  for (const char* n : {"edt_54A", "edt_54B", "edt_54C"}) want[n] = "Prior Payments";
  for (const char* n : {"edt_55A", "edt_55B", "edt_55C"}) want[n] = "Estimated Amount Due";
  for (const char* n : {"iedt_67", "iedt_67A", "iedt_67B", "iedt_67C", "iedt_67D", "iedt_67E", "iedt_67F", "iedt_67G",
                        "iedt_67H", "iedt_67I", "iedt_67J", "iedt_67K", "iedt_67L", "iedt_67M", "iedt_67N", "iedt_67O",
                        "iedt_67P", "iedt_67Q"})
    want[n] = "Present on Admission Indicator";
  // Keys of the map are unique, so a mistyped name in an override would add an entry and a
  // repeated row in the table would lose one. Either way the count would no longer match the
  // number of claim boxes.
  ASSERT_EQ(want.size(), static_cast<size_t>(ClaimBoxCount()));
  // Boxes whose entry leaves the status line alone.
  const std::set<std::string> noEnterRules = {
      "edt_39B",  "edt_39D",  "edt_40B",  "edt_40D",  "edt_41B",  "edt_41D",  "edt_04",   "edtD_CreationDate",
      "edtD_39B", "edtD_39D", "edtD_40B", "edtD_40D", "edtD_41B", "edtD_41D", "edt_50B",  "edt_51B",
      "edt_52B",  "edt_53B",  "edt_54B",  "edt_55B",  "edt_57B",  "edt_58B",  "edt_59B",  "edt_60B",
      "edt_61B",  "edt_62B",  "edt_63B",  "edt_64B",  "edt_65B",  "edt_81A2", "edt_81A3", "edt_81B1",
      "edt_81B2", "edt_81B3", "edt_81C1", "edt_81C2", "edt_81C3", "edt_81D1", "edt_81D2", "edt_81D3"};
  std::set<std::string> seen;  // boxes whose hint showed in the status line or a tooltip
  for (const auto& [name, hint] : want) {
    SCOPED_TRACE(name);
    QWidget* w = W(QString::fromStdString(name));
    ASSERT_NE(w, nullptr);
    // A tooltip is compared only where the box has one. The status line below is the second place
    // a hint can show, and a box may be checked in both.
    if (!w->toolTip().isEmpty()) {
      EXPECT_EQ(w->toolTip().toStdString(), hint);
      seen.insert(name);
    }
    // Disabled boxes cannot be entered, and those listed above leave the status line as it was, so
    // neither kind is tried by focus.
    if (!w->isEnabled() || noEnterRules.count(name)) continue;
    // Entered from another box of its page (the first or the second, never a page's last).
    const QString n = QString::fromStdString(name);
    const int page = TfrmClaimTab::PageOf(n);
    // On the lines page the grid serves as the starting point. Its row in the table below is
    // therefore left blank and is never read.
    if (page == 2) {
      Screen->ShowPage(2);
      Screen->LineGrid().Grid()->setFocus();
    } else {
      const char* const firsts[][2] = {{"edt_01A", "edt_01B"}, {"edt_35A", "edtD_35A"}, {}, {"edt_50A", "edt_51A"},
                                       {"edt_66", "edt_67"}};
      const auto& pair = firsts[page];
      // Each page has two starting boxes, so that the box under test is always entered from a
      // different one: edt_35A itself is reached from edtD_35A, every other box of that page from
      // edt_35A.
      Focus(QLatin1String(n == QLatin1String(pair[0]) ? pair[1] : pair[0]));
    }
    Focus(n);
    EXPECT_EQ(Screen->StatusText().toStdString(), hint);
    seen.insert(name);
  }
  // The loop can pass over a box without comparing anything. These samples of the overridden hints
  // must have been compared at least once.
  for (const char* n : {"edt_54A", "edt_55C", "iedt_67", "iedt_67Q"}) EXPECT_TRUE(seen.count(n)) << n;
}

// Resting colours: the editor's own shaded rows; every other box rests white.
const char* const kShadedAtRest[] = {
    "edt_02A", "edt_02B", "edt_02C", "edt_02D", "edt_50B", "edt_51B", "edt_52B", "edt_53B", "edt_54B",
    "edt_55B", "edt_57B", "edt_58B", "edt_59B", "edt_60B", "edt_61B", "edt_62B", "edt_63B", "edt_64B",
    "edt_65B", "edt_81B1", "edt_81B2", "edt_81B3", "edt_81D1", "edt_81D2", "edt_81D3",
};
// Colours once left: the B and D value amounts go back to the shade; the
// boxes without an exit rule (FL02, the value-code lists, FL81 but d3) keep
// what they had (the shaded rest, or the focus colour their entry gave);
// every other box is white, the shaded B rows of FL50 to FL65 included.
const char* const kShadedWhenLeft[] = {
    "edtD_39B", "edtD_39D", "edtD_40B", "edtD_40D", "edtD_41B", "edtD_41D", "edt_02A",  "edt_02B",
    "edt_02C",  "edt_02D",  "edt_81A1", "edt_81B1", "edt_81B2", "edt_81B3", "edt_81D1", "edt_81D2",
};

TEST_F(ClaimTabScreen, BoxesRestAndAreLeftInTheEditorsColours) {
  const std::set<std::string> restShaded(std::begin(kShadedAtRest), std::end(kShadedAtRest));
  const std::set<std::string> leftShaded(std::begin(kShadedWhenLeft), std::end(kShadedWhenLeft));
  const QColor shade(253, 231, 221);
  // Reads the palette's Base role, the colour of a text box's background, which is what the binder
  // changes for shading and focus.
  auto colour = [this](const QString& n) { return W(n)->palette().color(QPalette::Base); };
  for (const TClaimBox& box : ClaimBoxes()) {
    const std::string n = box.Name;
    // The focused box may already carry the focus colour, so its resting colour cannot be judged
    // here.
    if (W(box.NameText())->hasFocus()) continue;  // the box the editor starts in
    EXPECT_EQ(colour(box.NameText()), restShaded.count(n) ? shade : QColor(Qt::white)) << n << " at rest";
  }
  // The colour shows as painted, inside a group box too.
  for (const char* n : {"edt_02B", "edt_81B2", "edt_51B"}) {
    Screen->ShowPage(TfrmClaimTab::PageOf(n));
    QApplication::processEvents();
    // A correct palette does not prove what reaches the screen, since a style can paint over it.
    // One pixel of the drawn box is read near its right edge at half height, inside the frame.
    const QImage painted = W(n)->grab().toImage();
    EXPECT_EQ(painted.pixelColor(painted.width() - 4, painted.height() / 2), shade) << n << " painted";
  }
  const std::vector<QString>& order = TfrmClaimTab::FocusOrder();
  for (size_t i = 0; i < order.size(); ++i) {
    const QString& n = order[i];
    if (!W(n)->isEnabled()) continue;
    // Away to a neighbour on the same page.
    QString other = i > 0 ? order[i - 1] : order[i + 1];
    // The neighbour is the box before, or the one after for the very first. The first box of a
    // later page has its predecessor on another page, so it too falls back to the one after.
    // Staying on one page keeps page moves out of this check.
    if (TfrmClaimTab::PageOf(other) != TfrmClaimTab::PageOf(n) || !W(other)->isEnabled()) other = order[i + 1];
    Focus(n);
    Focus(other);
    EXPECT_EQ(colour(n), leftShaded.count(n.toStdString()) ? shade : QColor(Qt::white)) << n.toStdString() << " left";
  }
}

// The jumps follow the editor's sections and not the focus order. Some lead back: edt_49A on the
// lines page goes to edt_31A on the first page, and edtD_41D goes to edt_40A. After each jump the
// target's page must show with its tab as the only highlighted one.
TEST_F(ClaimTabScreen, AltDGoesToTheSectionsNextBoxShowingItsPage) {
  const std::pair<const char*, const char*> cases[] = {
      {"edt_01B", "edt_02A"},   {"edt_02D", "edt_03A"},   {"edt_07", "edt_08B"},     {"edt_08A", "edtD_12"},
      {"edt_11", "edtD_12"},    {"edt_17", "edt_18"},     {"edt_30b", "edt_31A"},    {"edt_49A", "edt_31A"},
      {"edtD_34B", "edt_35A"},  {"edt_37B", "edt_38A"},   {"edt_38C3", "edt_39A"},   {"edt_39C", "edt_40A"},
      {"edtD_40A", "edt_40A"},  {"edtD_41D", "edt_40A"},  {"edt_56", "edt_57A"},     {"edt_61C", "edt_62A"},
      {"edt_65B", "edt_66"},    {"iedt_72C", "edt_69"},   {"iedt_67Q", "edt_69"},    {"edt_73", "edt_74"},
      {"edt_75", "edt_761"},    {"edt_796", "edt_80A"},   {"edt_80D", "edt_81A1"},   {"edt_81C2", "edt_81A1"},
  };
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(from);
    Focus(from);
    Key(Qt::Key_D, Qt::AltModifier);
    EXPECT_EQ(FocusName().toStdString(), to);
    EXPECT_EQ(Page(), TfrmClaimTab::PageOf(to));
    EXPECT_EQ(Highlighted(), std::vector<int>{TfrmClaimTab::PageOf(to)});
    // No message may appear along the way, although each jump leaves a box and may change the
    // page.
    EXPECT_TRUE(Dialogs.Shown.empty());
  }
}

TEST_F(ClaimTabScreen, EnterMovesOnAndDropListsKeepTheirCode) {
  Focus("edt_08B");
  // Enter must move on like Tab and Shift with Enter must move back, with neither putting anything
  // into the box.
  Key(Qt::Key_Return);
  EXPECT_EQ(FocusName(), "edt_09A");
  Key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(FocusName(), "edt_08B");
  EXPECT_EQ(Screen->Boxes().Text("edt_08B"), "");
  Focus("edt_14");
  // Sets the whole item text as a choice from the list would. Enter then leaves the box, which
  // cuts 1 - EMERGENCY down to the code 1 before the focus reaches edt_15.
  Screen->Boxes().SetText("edt_14", "1 - EMERGENCY");
  Key(Qt::Key_Return);
  EXPECT_EQ(Screen->Boxes().Text("edt_14"), "1");
  EXPECT_EQ(FocusName(), "edt_15");
}

TEST_F(ClaimTabScreen, CtrlDOpensTheListsOfItsSections) {
  // The payer list from every payer box, the patient list only from FL08 a;
  // the procedure codes open nothing.
  EXPECT_TRUE(TfrmClaimTab::CtrlDRunsDoubleClick("edt_50C"));
  // The two static functions answer by box name alone, one saying whether Ctrl+D acts like a
  // double click there, the other naming the list class. An empty name, as for edt_09A, means that
  // the box opens no list.
  EXPECT_TRUE(TfrmClaimTab::CtrlDRunsDoubleClick("edt_08A"));
  EXPECT_FALSE(TfrmClaimTab::CtrlDRunsDoubleClick("edt_08B"));
  EXPECT_FALSE(TfrmClaimTab::CtrlDRunsDoubleClick("edt_74"));
  EXPECT_EQ(TfrmClaimTab::ListOpenedBy("edt_50C"), "TfrmInsurance");
  EXPECT_EQ(TfrmClaimTab::ListOpenedBy("edt_03B"), "TfrmPatient");
  EXPECT_EQ(TfrmClaimTab::ListOpenedBy("edt_09A"), "");
  EXPECT_EQ(TfrmClaimTab::ListOpenedBy("edt_38C2"), "TdlgSelectPayer");
  Focus("edt_74");
  // A partly typed code shows that Ctrl+D here neither opens a list nor completes or clears the
  // entry, and that the focus stays put.
  Screen->Boxes().SetText("edt_74", "0FT");
  Key(Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(Screen->Boxes().Text("edt_74"), "0FT");
  EXPECT_EQ(FocusName(), "edt_74");
}

TEST_F(ClaimTabScreen, AmountRulesOfThisScreen) {
  Focus("edt_54A");
  // On this screen FL54 and FL55 take what is typed without formatting: 1000 gains no decimals and
  // A1 is kept although it is no number.
  QTest::keyClicks(W("edt_54A"), "1000");
  Focus("edt_55B");
  QTest::keyClicks(W("edt_55B"), "A1");
  Focus("edt_56");
  EXPECT_EQ(Screen->Boxes().Text("edt_54A"), "1000");
  EXPECT_EQ(Screen->Boxes().Text("edt_55B"), "A1");
  // The value-code amounts keep their rule.
  Focus("edtD_39A");
  // Leaving the box fills the amount up to two decimals, so 12.5 becomes 12.50. FL75 does the same
  // further down, while FL07 leaves 12.5 as it is.
  QTest::keyClicks(W("edtD_39A"), "12.5");
  Focus("edt_39B");
  EXPECT_EQ(Screen->Boxes().Text("edtD_39A"), "12.50");
  // FL07 keeps 12.5; FL75 takes the amount rule.
  Focus("edt_07");
  QTest::keyClicks(W("edt_07"), "12.5");
  Focus("edt_75");
  QTest::keyClicks(W("edt_75"), "12.5");
  Focus("edt_74");
  EXPECT_EQ(Screen->Boxes().Text("edt_07"), "12.5");
  EXPECT_EQ(Screen->Boxes().Text("edt_75"), "12.50");
}

// A character an FL39 to FL41 amount refuses is named before it is dropped;
// the minus sign passes in FL41 only.
TEST_F(ClaimTabScreen, AnAmountBoxNamesTheKeyItRefuses) {
  // For each box: the keys typed, the text that must remain, and the messages in order. Typing 1x2
  // keeps 12 and names x; -5. loses its minus sign in FL40 but -5a keeps it in FL41 and loses only
  // the letter.
  const struct {
    const char* box;
    const char* typed;
    const char* kept;
    std::vector<QString> messages;
  } cases[] = {
      {"edtD_39A", "1x2", "12", {"Invalid key: x"}},
      {"edtD_40C", "-5.", "5.", {"Invalid key: -"}},
      {"edtD_41B", "-5a", "-5", {"Invalid key: a"}},
      {"edtD_41D", "7.25", "7.25", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    Dialogs.Shown.clear();
    Focus(c.box);
    QTest::keyClicks(W(c.box), c.typed);
    // Read while the box still has the focus, before its exit rule could reformat the amount.
    // Blanks around the number are trimmed and do not count.
    EXPECT_EQ(static_cast<QLineEdit*>(W(c.box))->text().trimmed(), c.kept);
    std::vector<QString> shown;
    for (const auto& m : Dialogs.Shown) shown.push_back(m.text);
    EXPECT_EQ(shown, c.messages);
  }
}

// ------------------------------------------------------- box bindings

namespace {

QColor BaseColour(QWidget* w) { return w->palette().color(QPalette::Base); }

// Entering a box with an enter rule paints it, shows its hint and takes its
// help number; the others (row B of the payer block, most of FL81, the
// value-code B and D boxes) change nothing when entered.
TEST_F(ClaimTabScreen, OnlyBoxesWithEnterRulesTakeColourStatusAndHelp) {
  const struct {
    const char* Box;
    bool Rules;
  } cases[] = {
      {"edt_50A", true},  {"edt_50B", false},  {"edt_57B", false}, {"edt_65C", true},  {"edt_02B", true},
      {"edt_81A1", true}, {"edt_81A2", false}, {"edt_81C1", false}, {"edtD_39B", false}, {"edtD_39A", true},
      {"edt_39B", false}, {"edt_04", false},   {"edt_38B", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Box);
    // From a box on the same page whose hint differs.
    const QString from = TfrmClaimTab::PageOf(c.Box) == 0 ? "edt_09C" : TfrmClaimTab::PageOf(c.Box) == 1 ? "edt_37A"
                         : TfrmClaimTab::PageOf(c.Box) == 3                                         ? "edt_56"
                                                                                                    : "edt_80A";
    // The starting box depends on the page, so that entering the tested box involves no page move.
    // The ASSERT below makes sure the two hints differ; otherwise an unchanged status line would
    // prove nothing.
    Focus(from);
    const QString before = Screen->StatusText();
    // A marker that no help number matches. If it is still there after the box was entered, the
    // entry did not set the number.
    Screen->Boxes().HelpNumber = "xx";
    const QColor rest = BaseColour(W(c.Box));
    Focus(c.Box);
    ASSERT_EQ(FocusName(), c.Box);
    const QString hint = QString::fromLatin1(FindClaimBox(c.Box)->Hint);
    ASSERT_NE(hint, before);
    EXPECT_EQ(Screen->StatusText(), c.Rules ? hint : before);
    EXPECT_EQ(Screen->Boxes().HelpNumber != "xx", c.Rules);
    // A box without enter rules must keep its resting colour, whatever that is. For boxes with
    // rules the focus colour is checked on line edits only.
    if (!c.Rules) {
      EXPECT_EQ(BaseColour(W(c.Box)), rest);
    } else if (!qobject_cast<QComboBox*>(W(c.Box))) {
      EXPECT_EQ(BaseColour(W(c.Box)), kClaimShadeColour);
    }
  }
  // FL02 has no exit rule: it keeps the focus colour when left; FL01 rests white.
  Focus("edt_02A");
  Focus("edt_01A");
  // Once left, edt_02A still has the shade it took on entry, whereas edt_01A goes back to white
  // when the focus moves the other way.
  EXPECT_EQ(BaseColour(W("edt_02A")), kClaimShadeColour);
  Focus("edt_02A");
  EXPECT_EQ(BaseColour(W("edt_01A")), QColor(Qt::white));
}

// The B and D value-code lists and the FL52/FL53 lists keep their open
// style after their first opening (the value code kept as its code); the
// other lists come back to rest.
TEST_F(ClaimTabScreen, SomeDropListsStayOpenStyled) {
  for (const char* name : {"edt_39B", "edt_41D", "edt_52A", "edt_53C", "edt_39A", "edt_14"}) {
    SCOPED_TRACE(name);
    // Of the boxes tried here, edt_39A and edt_14 are the ones that return to rest on leaving; the
    // other four keep the open style.
    const bool stays = QString(name) != "edt_39A" && QString(name) != "edt_14";
    Focus(name);
    auto* c = qobject_cast<QComboBox*>(W(name));
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(Screen->Boxes().OpenStyled(name));
    Screen->Boxes().OpenDropList(name);
    ASSERT_GT(c->count(), 1);
    c->setCurrentIndex(1);
    const QString item = c->itemText(1);
    c->hidePopup();
    Focus("edt_56");
    // An item without the separator has no description to cut off and is expected whole. With one,
    // the text before it is the code that the claim must hold, open style or not.
    const QString code = item.contains(" - ") ? item.left(item.indexOf(" - ")) : item;
    EXPECT_EQ(Session.Claim.Box(name), code);
    EXPECT_EQ(Screen->Boxes().OpenStyled(name), stays);
    // An open-styled list takes no typing; a list at rest does.
    Focus(name);
    // End puts the cursor behind the text, so an accepted 7 is added at the end: a code of 1 would
    // read 17. An open-styled list ignores the key and the code stays as it was.
    QTest::keyClick(c->lineEdit(), Qt::Key_End);
    QTest::keyClicks(c->lineEdit(), "7");
    EXPECT_EQ(Screen->Boxes().Text(name), stays ? code : code + "7");
  }
  // The new claim that follows a save starts with every list at rest.
  Screen->Boxes().SetText("edt_01A", "HOSPITAL");
  Screen->Boxes().SetText("edt_08B", "DOE, JOHN");
  Screen->btnMTBCommitClick();
  ASSERT_EQ(Screen->TitleLabel()->text(), "Mode : New Claim");
  EXPECT_FALSE(Screen->Boxes().OpenStyled("edt_39B"));
  EXPECT_FALSE(static_cast<QComboBox*>(W("edt_52A"))->lineEdit()->isReadOnly());
}

TEST_F(ClaimTabScreen, QualifierListRestsAsSoonAsAnItemIsChosen) {
  // The rows are added before the list is opened, because opening fills it from this table. That
  // gives exactly the two items counted below.
  Db.Exec("INSERT INTO FL76 (VACODE, VADESC) VALUES ('0B', '0B - STATE LICENSE NUMBER')");
  Db.Exec("INSERT INTO FL76 (VACODE, VADESC) VALUES ('1G', '1G - PROVIDER UPIN NUMBER')");
  Focus("edt_762");
  auto* c = qobject_cast<QComboBox*>(W("edt_762"));
  Screen->Boxes().OpenDropList("edt_762");
  ASSERT_EQ(c->count(), 2);
  c->setCurrentIndex(1);
  // Setting the index in code does not make Qt send activated, which it keeps for a user's choice.
  // The test sends it itself, since that is the moment this list returns to rest.
  emit c->activated(1);
  QApplication::processEvents();
  EXPECT_EQ(c->currentText(), "1G");
  // Back at rest the list holds just the chosen code, without waiting for the focus to leave the
  // box.
  EXPECT_EQ(c->count(), 1);
  EXPECT_EQ(Session.Claim.Box("edt_762"), "1G");
  EXPECT_FALSE(Screen->Boxes().OpenStyled("edt_762"));
  // Another list keeps the whole item until it is left.
  Focus("edt_14");
  auto* other = qobject_cast<QComboBox*>(W("edt_14"));
  Screen->Boxes().OpenDropList("edt_14");
  ASSERT_GT(other->count(), 1);
  other->setCurrentIndex(1);
  emit other->activated(1);
  QApplication::processEvents();
  EXPECT_EQ(other->currentText(), other->itemText(1));
  EXPECT_TRUE(other->currentText().contains(" - "));
  other->hidePopup();
}

TEST_F(ClaimTabScreen, PayerNameSetsReleaseAndAssignmentOnlyOnTheFirstLine) {
  Db.Exec("UPDATE TblSettings SET FL52TYPE = 1, FL53TYPE = 1");
  // Lines B and C are typed first with both settings on, so that values appearing in their FL52 or
  // FL53 boxes would show at once. Only a payer name in edt_50A may set them, and only on its own
  // line.
  Focus("edt_50B");
  QTest::keyClicks(W("edt_50B"), "SECOND PAYER");
  EXPECT_EQ(Screen->Boxes().Text("edt_52B"), "");
  EXPECT_EQ(Screen->Boxes().Text("edt_53B"), "");
  Focus("edt_50C");
  QTest::keyClicks(W("edt_50C"), "THIRD PAYER");
  EXPECT_EQ(Screen->Boxes().Text("edt_52C"), "");
  Focus("edt_50A");
  QTest::keyClicks(W("edt_50A"), "MEDICARE");
  EXPECT_EQ(Screen->Boxes().Text("edt_52A"), "Y");
  EXPECT_EQ(Screen->Boxes().Text("edt_53A"), "Y");
  // The settings change while the editor is open, and the next keys in edt_50A must already follow
  // them, so they are read again on each change of the name. The value 1 gives Y, while both 0 and
  // 2 give N.
  Db.Exec("UPDATE TblSettings SET FL52TYPE = 0, FL53TYPE = 2");
  QTest::keyClicks(W("edt_50A"), " B");
  EXPECT_EQ(Screen->Boxes().Text("edt_52A"), "N");
  EXPECT_EQ(Screen->Boxes().Text("edt_53A"), "N");
}

// The box menu: on every box but part B, FL81, the creation date and the
// totals; only its Help does anything here.
TEST_F(ClaimTabScreen, BoxMenuWithHelpOnly) {
  ASSERT_NE(Screen->popHelp, nullptr);
  QStringList items;
  QAction* help = nullptr;
  QAction* cut = nullptr;
  for (QAction* a : Screen->popHelp->actions()) {
    if (a->isSeparator()) continue;
    // An action's text may carry its shortcut after a tab character, so just the part before the
    // tab is compared.
    items << a->text().section('\t', 0, 0);
    if (items.back() == "Help") help = a;
    if (items.back() == "Cut") cut = a;
  }
  EXPECT_EQ(items, QStringList({"Help", "Cut", "Copy", "Paste", "Print"}));
  const std::pair<const char*, bool> cases[] = {
      {"edt_01A", true},  {"edt_04", true},     {"edt_34B", true},  {"edtD_34B", true},
      {"edt_35A", false}, {"edt_38C1", false},  {"edt_39B", false}, {"edtD_41D", false},
      {"edt_49A", true},  {"edtD_CreationDate", false},             {"edt_TotalCharges", false},
      {"edt_50A", true},  {"edt_80D", true},    {"edt_81A1", false}, {"edt_81D3", false},
  };
  for (const auto& [name, menu] : cases) {
    QWidget* w = W(name);
    // In a drop list the menu belongs to the inner line edit, so the policy is read there and not
    // on the combo box.
    if (auto* c = qobject_cast<QComboBox*>(w)) w = c->lineEdit();
    EXPECT_EQ(w->contextMenuPolicy() == Qt::CustomContextMenu, menu) << name;
  }
  int printed = 0;
  const auto before = ClaimServices().ShowPrintDialog;
  // The hook is process-wide. It is replaced by a counter, so that a print started from the menu
  // would be noticed, and put back at the end for later tests.
  ClaimServices().ShowPrintDialog = [&](QWidget*) { ++printed; };
  Focus("edt_09B");
  QTest::keyClicks(W("edt_09B"), "DAYTON");
  // Help takes its subject from the focused box: edt_09B leads to number 09, whose title appears
  // in the status line.
  help->trigger();
  EXPECT_EQ(Screen->StatusText(), LookUpClaimHelp(&Db.Db, "09").Title);
  ASSERT_NE(cut, nullptr);
  cut->trigger();
  for (QAction* a : Screen->popHelp->actions())
    if (a->text().startsWith("Print")) a->trigger();
  // Cut and Print were triggered with text in the box. The text is still there and the print
  // counter still stands at 0, so both did nothing.
  EXPECT_EQ(Screen->Boxes().Text("edt_09B"), "DAYTON");
  EXPECT_EQ(printed, 0);
  // Ctrl+H in a drop list: its help in a message box.
  Focus("edt_14");
  // Ctrl+H in a list shows the help text itself in a message, unlike the menu's Help, which put
  // the title into the status line.
  QTest::keyClick(W("edt_14"), Qt::Key_H, Qt::ControlModifier);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, LookUpClaimHelp(&Db.Db, "14").Text);
  ClaimServices().ShowPrintDialog = before;
}

// The six-digit picker stands right of its box at the height of the box's
// group, counted in the coordinates of the group the picker stands in, and
// leaves the focus in the box; FL12's stands at its group's corner.
// The line grid's headings show whole: a heading wider than its column
// breaks between words, and every line of it fits the column; all rows of
// the page still show under the taller heading.
TEST_F(ClaimTabScreen, LineHeadingsShowWholeAndEveryRowStillShows) {
  Screen->ShowPage(TfrmClaimTab::PageOf("edt_49A"));
  QApplication::processEvents();
  auto* grid = Screen->findChild<QTableWidget*>("sgRevCode");
  ASSERT_NE(grid, nullptr);
  const QFontMetrics metrics(grid->horizontalHeader()->font());
  for (int c = 0; c < grid->columnCount(); ++c) {
    const QString text = grid->horizontalHeaderItem(c)->text();
    // Turning the line breaks back into blanks must give the original heading, which shows that a
    // heading is broken only where a blank stood and that no letter is lost.
    EXPECT_EQ(QString(text).replace('\n', ' '), QLatin1String(TClaimLineGrid::ColumnHeading(c)));
    for (const QString& line : text.split('\n'))
      EXPECT_LE(metrics.horizontalAdvance(line), grid->columnWidth(c)) << line.toStdString();
    const int lines = static_cast<int>(text.count('\n')) + 1;
    // The header has to be tall enough for the heading with the most lines, so every column is
    // held against the one shared height.
    EXPECT_GE(grid->horizontalHeader()->height(), lines * metrics.lineSpacing()) << c;
  }
  // The bottom of the last row is its top plus a row height, and it must not lie below the visible
  // area. Row 0 lends the height, which relies on all rows being equally tall.
  EXPECT_GE(grid->viewport()->height(), grid->rowViewportPosition(grid->rowCount() - 1) + grid->rowHeight(0));
}

// Each FL39 amount shows its dollars/cents line: one grey pixel column 19
// pixels in from the box's right edge, where a whole amount's three blanks
// end, whatever width the page gives the box.
TEST_F(ClaimTabScreen, FL39AmountsShowTheirDollarsCentsLine) {
  Screen->ShowPage(TfrmClaimTab::PageOf("edtD_39A"));
  QApplication::processEvents();
  for (const char* n : {"edtD_39A", "edtD_39B", "edtD_39C", "edtD_39D"}) {
    QWidget* box = W(n);
    const QImage painted = box->grab().toImage();
    const int x = box->width() - 19;
    EXPECT_EQ(painted.pixelColor(x, box->height() / 2), QColor(128, 128, 128)) << n;
    // Three pixels further left the colour must differ, which tells a thin line from a grey area.
    EXPECT_NE(painted.pixelColor(x - 3, box->height() / 2), QColor(128, 128, 128)) << n;
    // Widening the box by 30 pixels must carry the line along, still 19 pixels from the right
    // edge. A line drawn at a fixed distance from the left would fail here.
    box->resize(box->width() + 30, box->height());
    const QImage wider = box->grab().toImage();
    EXPECT_EQ(wider.pixelColor(box->width() - 19, box->height() / 2), QColor(128, 128, 128)) << n << " wider";
  }
  // Typing still reaches the box under the line.
  Focus("edtD_39A");
  // Whatever draws the line must not take the keys or the focus away from the box.
  QTest::keyClicks(W("edtD_39A"), "12.50");
  EXPECT_EQ(static_cast<QLineEdit*>(W("edtD_39A"))->text(), "12.50");
}

TEST_F(ClaimTabScreen, DatePickersStandWhereThisScreenPutsThem) {
  QGroupBox* home = nullptr;
  for (QGroupBox* g : Screen->findChildren<QGroupBox*>())
    if (g->title() == "Patient's Personal Information") home = g;
  ASSERT_NE(home, nullptr);
  // The place this screen gives, before the picker is kept on the screen.
  const auto place = Screen->Boxes().PlacePicker;
  // The screen's own placing function is kept and wrapped, so the test sees the position and focus
  // choice it gives before anything moves the picker to keep it on the screen.
  ASSERT_TRUE(place);
  QPoint placed;
  bool focus = false;
  Screen->Boxes().PlacePicker = [&](const QString& name, QPoint& at, bool& takeFocus) {
    place(name, at, takeFocus);
    placed = at;
    focus = takeFocus;
  };
  QCalendarWidget* picker = nullptr;
  // Opens the picker from inside its box, as a user would, and leaves it in picker for the checks.
  // An ASSERT that fails here ends only the lambda.
  auto open = [&](const char* name) {
    Focus(name);
    ASSERT_TRUE(Screen->Boxes().OpenDatePicker(name));
    picker = Screen->Boxes().DatePicker();
    ASSERT_TRUE(picker->isVisible());
  };
  open("edtD_31A");
  QWidget* box = W("edtD_31A");
  // The box's right edge within its own group gives x and that group's top gives y, but both are
  // then counted from the Personal Information group. With a box at x 80 and 60 wide in a group at
  // y 300, the picker stands at 140, 300 inside that group.
  EXPECT_EQ(placed, home->mapToGlobal(QPoint(box->x() + box->width(), box->parentWidget()->y())));
  EXPECT_FALSE(focus);
  emit picker->clicked(QDate(2024, 5, 1));
  // The chosen day, May 1, 2024, arrives as the six digits 050124, while the box shows its dates
  // with slashes.
  EXPECT_EQ(Screen->Boxes().Text("edtD_31A"), "050124");
  open("edtD_12");
  // For FL12 the position depends on its group's corner alone and not on the box, and this picker
  // does take the focus.
  EXPECT_EQ(placed, home->mapToGlobal(W("edtD_12")->parentWidget()->pos()));
  EXPECT_TRUE(focus);
  picker->hide();
  // FL10's eight-digit picker stands at its box's right edge.
  open("edtD_10");
  EXPECT_EQ(placed, W("edtD_10")->mapToGlobal(QPoint(W("edtD_10")->width(), 0)));
  EXPECT_TRUE(focus);
  picker->hide();
  // The wrapper refers to local variables of this test by reference, so it has to be removed from
  // the binder before they go out of scope.
  Screen->Boxes().PlacePicker = place;
}

// ------------------------------------------------------- load and print

TEST_F(ClaimTabScreen, StoredLineAmountsShowAsStoredAndActivationChecksTheTotals) {
  TClaimRecord fixture;
  ASSERT_TRUE(LoadClaimJsonFile(QDir(ClaimFixtureFolder()).filePath("full.json"), fixture));
  ASSERT_GE(fixture.Lines().size(), 3u);
  // Three lines with known amounts keep the expected total easy to follow. FL48 is emptied so that
  // it holds no amounts from the fixture.
  fixture.Lines().resize(3);
  const char* amounts[] = {"12.5", "12", "12.25"};
  for (size_t i = 0; i < 3; ++i) {
    fixture.Lines()[i].SetCell(lcFL47, amounts[i]);
    fixture.Lines()[i].SetCell(lcFL48, "");
  }
  TClaimSaveOptions asStored;
  asStored.Mode = TClaimSaveMode::AsStored;
  ASSERT_TRUE(SaveClaimRecord(Db.Db, fixture, asStored).Ok());
  delete Screen;
  Session.EditClaim = true;
  Session.EditClaimID = fixture.IDPART_A;
  Open();
  QTableWidget* grid = Screen->LineGrid().Grid();
  // A stored amount that has decimals shows as it is, so 12.5 stays 12.5, while a whole amount
  // such as 12 is shown as 12.00.
  EXPECT_EQ(grid->item(0, lcFL47)->text(), "12.5");
  EXPECT_EQ(grid->item(1, lcFL47)->text(), "12.00");
  EXPECT_EQ(grid->item(2, lcFL47)->text(), "12.25");
  // The form-entry screen's load shows two decimals.
  TClaimRecord formLoad;
  // Loading the same row through the store's default way gives 12.50, so the difference lies in
  // how the editor loads the lines and not in what was saved.
  ASSERT_TRUE(LoadClaimRecord(Db.Db, fixture.IDPART_A, formLoad));
  EXPECT_EQ(formLoad.Lines()[0].Cell(lcFL47), "12.50");

  // Activation recomputes the totals over whatever the box showed.
  auto* total = qobject_cast<QLineEdit*>(W("edt_TotalCharges"));
  {
    // Signals are blocked so that planting the wrong total does not itself count as an edit, which
    // would spoil the last check of this test.
    const QSignalBlocker block(total);
    total->setText("999.99");
  }
  Screen->FormActivate();
  // The three amounts 12.5, 12 and 12.25 add up to 36.75. The expected text is built with the
  // locale, because the decimal sign depends on it.
  EXPECT_EQ(total->text(), QLocale().toString(36.75, 'f', 2));
  EXPECT_FALSE(Session.ClaimEdited);
}

TEST_F(ClaimTabScreen, PrintSavesThenOpensThePrintDialogAndKeepsTheClaim) {
  std::vector<QWidget*> owners;
  const auto before = ClaimServices().ShowPrintDialog;
  // The print dialog is replaced by a function that records its owner, so the test can tell both
  // how often it was asked for and for which window. The hook is shared and is put back at the
  // end.
  ClaimServices().ShowPrintDialog = [&](QWidget* owner) { owners.push_back(owner); };
  const auto tables = Db.Snapshot();
  // A required box empty: the message, nothing written, nothing printed.
  Screen->actFilePrint->trigger();
  EXPECT_TRUE(owners.empty());
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text,
            "The Box : 01 - Provider's Name, 08 - Patient's Name are required in order to Save the Claim.");
  EXPECT_EQ(Db.Snapshot(), tables);

  Dialogs.Shown.clear();
  // The claim is marked as a copy beforehand, and the successful save has to clear that mark.
  Session.CopyClaim = true;
  Screen->Boxes().SetText("edt_01A", "HOSPITAL");
  Screen->Boxes().SetText("edt_08B", "DOE, JOHN");
  Screen->actFilePrint->trigger();
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners[0], Screen);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "Claim Successfully Saved.");
  EXPECT_FALSE(Session.CopyClaim);
  const auto rows = Db.Rows("SELECT * FROM tbl_PARTA_Main");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("FL08_B"), "DOE, JOHN");
  // The editor stays open on the claim; a second print edits the same row.
  EXPECT_EQ(Screen->Boxes().Text("edt_08B"), "DOE, JOHN");
  EXPECT_EQ(Screen->TitleLabel()->text(), "Mode : New Claim");
  // The title still reads New Claim after the first print, yet the claim now has a row. The second
  // print must update that row, so the table still holds one.
  Screen->actFilePrint->trigger();
  EXPECT_EQ(Db.Rows("SELECT * FROM tbl_PARTA_Main").size(), 1u);
  ClaimServices().ShowPrintDialog = before;
}

}  // namespace
