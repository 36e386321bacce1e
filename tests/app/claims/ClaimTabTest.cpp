// The tabbed claim editor, driven by scripted keys on the offscreen
// platform: its boxes against the form-entry screen's, the same claim saved
// from both screens, the save question after edits and picks, cancel and
// required boxes, the value-code lists, and the page moves and section keys.
#include "app/claims/ClaimTab.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QTableWidget>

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

class ClaimTabScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadCodeLists();
    FBefore = SetClaimSession(&Session);
    TfrmClaimTab::DatabaseName = Db.Db.DatabaseName();
    Open();
  }
  void TearDown() override {
    delete Screen;
    SetClaimSession(FBefore);
    TfrmClaimTab::DatabaseName = "UB04";
  }
  void Open() {
    Screen = TfrmBase::Create<TfrmClaimTab>();
    Screen->resize(1100, 800);
    Screen->show();
    QApplication::setActiveWindow(Screen);
    ASSERT_TRUE(QTest::qWaitForWindowActive(Screen));
    Screen->FormShow();
  }
  QWidget* W(const QString& name) { return Screen->Boxes().Widget(name); }
  void Focus(const QString& name) {
    if (!Screen->isActiveWindow()) {
      QApplication::setActiveWindow(Screen);
      QApplication::processEvents();
    }
    Screen->ShowPage(TfrmClaimTab::PageOf(name));
    W(name)->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
  }
  QString FocusName() { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), mods);
    QApplication::processEvents();
    QApplication::processEvents();
  }
  int Page() { return Screen->PageControl()->currentIndex(); }
  std::vector<int> Highlighted() {
    std::vector<int> pages;
    for (int i = 0; i < TfrmClaimTab::kPageCount; ++i)
      if (Screen->TabHighlighted(i)) pages.push_back(i);
    return pages;
  }

  TClaimTestDatabase Db;
  TClaimSession Session;
  TScriptedDialogs Dialogs;
  TfrmClaimTab* Screen = nullptr;
  TClaimSession* FBefore = nullptr;
};

// Types every box of `fixture` into the screen whose binder is `boxes`.
template <class TScreen>
void TypeClaim(TScreen* screen, const TClaimRecord& fixture, const std::function<void(const QString&)>& show) {
  for (const TClaimBox& box : ClaimBoxes()) {
    if (box.Disabled) continue;
    const QString name = box.NameText();
    show(name);
    QWidget* w = screen->Boxes().Widget(name);
    w->setEnabled(true);
    w->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    if (auto* c = qobject_cast<QComboBox*>(w)) c->lineEdit()->selectAll();
    else static_cast<QLineEdit*>(w)->selectAll();
    const QString value = fixture.Box(name);
    if (value.isEmpty()) QTest::keyClick(w, Qt::Key_Delete);
    else QTest::keyClicks(w, value);
  }
}

TEST_F(ClaimTabScreen, RevenueCodeCheckAsksAndAddsWithTheTypedDescription) {
  QTableWidget* grid = Screen->LineGrid().Grid();
  // Two lines, so the cursor may stand on either.
  grid->item(0, lcFL45)->setText("010524");
  grid->item(1, lcFL45)->setText("010524");
  grid->setCurrentCell(0, lcFL42);
  grid->item(0, lcFL42)->setText("9981");
  Dialogs.Answers = {TMsgResult::Cancel};
  grid->setCurrentCell(0, lcFL43);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "This Code doesn't exist in the Database, Would you like to add it ?");
  EXPECT_TRUE(Db.Rows("SELECT * FROM tblRevCodes WHERE VACODE = '9981'").empty());
  grid->setCurrentCell(0, lcFL44);  // Cancel stopped the checks
  EXPECT_EQ(Dialogs.Shown.size(), 1u);

  grid->setCurrentCell(1, lcFL42);
  grid->item(1, lcFL42)->setText("9982");
  Dialogs.Answers = {TMsgResult::Ok};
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
  EXPECT_EQ(grid->item(0, lcFL42)->text(), "0450");
  Key(Qt::Key_Tab);
  EXPECT_EQ(grid->currentColumn(), int(lcFL43));
  EXPECT_EQ(grid->item(0, lcFL43)->text(), "GENERAL CLASSIFICATION");
  type("EMERGENCY ROOM");
  Key(Qt::Key_Tab);
  EXPECT_EQ(grid->item(0, lcFL43)->text(), "EMERGENCY ROOM");
}

TEST_F(ClaimTabScreen, ServiceDateCalendarWritesWithSlashes) {
  QTableWidget* grid = Screen->LineGrid().Grid();
  grid->item(0, lcFL45)->setText("0315");
  Screen->sgRevCodeDblClick(0, lcFL45);
  ASSERT_FALSE(Dialogs.Shown.empty());
  EXPECT_EQ(Dialogs.Shown.back().text, "Date Must be in the format of MM/DD/YY.");
  grid->item(0, lcFL45)->setText("");
  Screen->sgRevCodeDblClick(0, lcFL45);
  ASSERT_NE(Screen->ServiceDatePicker(), nullptr);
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
  TClaimSession* was = SetClaimSession(&other);
  std::set<QString> formNames;
  {
    TfrmClaimOriginal form;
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
  for (TClaimLine& line : lines.Lines()) line.IDPart_C = 0;

  // The form-entry screen, saving into a database of its own.
  TClaimTestDatabase formDb(false, "FORMDB");
  delete Screen;
  Screen = nullptr;
  Session = TClaimSession();
  TfrmClaimOriginal::DatabaseName = formDb.Db.DatabaseName();
  {
    auto* form = TfrmBase::Create<TfrmClaimOriginal>();
    form->show();
    TypeClaim(form, fixture, [](const QString&) {});
    form->LineGrid().Grid()->setFocus();
    QApplication::processEvents();
    Session.Claim.Lines() = lines.Lines();
    form->LineGrid().Reset();
    form->btnMTBCommitClick();
    delete form;
  }
  TfrmClaimOriginal::DatabaseName = "UB04";
  ASSERT_FALSE(Dialogs.Shown.empty());
  EXPECT_EQ(Dialogs.Shown.back().text, "Claim Successfully Saved.");

  // The tabbed editor.
  Session = TClaimSession();
  Dialogs.Shown.clear();
  Open();
  TypeClaim(Screen, fixture, [this](const QString& name) { Screen->ShowPage(TfrmClaimTab::PageOf(name)); });
  Screen->ShowPage(2);
  Screen->LineGrid().Grid()->setFocus();
  QApplication::processEvents();
  Session.Claim.Lines() = lines.Lines();
  Screen->LineGrid().Reset();
  for (const TClaimBox& box : ClaimBoxes()) {
    if (!box.Disabled) {
      EXPECT_EQ(Session.Claim.Box(box.NameText()), fixture.Box(box.NameText())) << box.Name;
    }
  }
  Screen->btnMTBCommitClick();
  ASSERT_FALSE(Dialogs.Shown.empty());
  EXPECT_EQ(Dialogs.Shown.back().text, "Claim Successfully Saved.");

  auto strip = [](std::vector<std::vector<TStoredRow>> all) {
    for (auto& table : all)
      for (auto& row : table) row.erase("DATEOFSERVICE");
    return all;
  };
  const auto tabRows = strip(Db.Snapshot());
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
  TClaimSaveOptions asStored;
  asStored.Mode = TClaimSaveMode::AsStored;
  ASSERT_TRUE(SaveClaimRecord(Db.Db, fixture, asStored).Ok());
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
  EXPECT_TRUE(Screen->FormCloseQuery());
  EXPECT_TRUE(Dialogs.Shown.empty());
  bool freeForm = false;
  Screen->FormClose(freeForm);
  EXPECT_FALSE(Session.ClaimTabOpen);
  EXPECT_FALSE(Session.EditClaim);
  EXPECT_EQ(Session.EditClaimID, -1);
}

TEST_F(ClaimTabScreen, NewClaimWithTheDefaultProviderIsNotEdited) {
  Db.Exec("UPDATE TblSettings SET DEFAULTP_SETTINGS = 1, DEFAULTP_NAME = 'HOME HOSPITAL'");
  delete Screen;
  Session = TClaimSession();
  Open();
  EXPECT_EQ(Screen->Boxes().Text("edt_01A"), "HOME HOSPITAL");
  EXPECT_EQ(Screen->Boxes().Text("edt_49A"), "0001");
  EXPECT_EQ(Screen->TitleLabel()->text(), "Mode : New Claim");
  EXPECT_FALSE(Session.ClaimEdited);
  EXPECT_TRUE(Screen->FormCloseQuery());
  EXPECT_TRUE(Dialogs.Shown.empty());
}

// Every box marks the claim edited, those the older editor left out included.
TEST_F(ClaimTabScreen, EveryBoxMarksTheClaimEdited) {
  for (const char* name : {"edt_02A", "edt_02D", "edt_04", "edt_49A", "edt_50A", "edt_50B", "edt_50C", "edt_56",
                           "edt_08B", "edtD_39A"}) {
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
  Dialogs.Answers = {TMsgResult::Cancel};
  EXPECT_FALSE(Screen->FormCloseQuery());
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "Save Changes ?");

  // A pick made through the patient list, then back in the editor.
  Dialogs.Shown.clear();
  Screen->CancelEdits();
  EXPECT_FALSE(Session.ClaimEdited);
  TPickResult pick;
  pick.ListClass = "TfrmPatient";
  pick.Values["FL08_B"] = "DOE, JANE";
  pick.Values["FL09_A"] = "1 MAIN ST";
  Screen->ApplyPick(pick);
  Screen->FormActivate();
  EXPECT_EQ(Screen->Boxes().Text("edt_08B"), "DOE, JANE");
  EXPECT_EQ(Session.Claim.Box("edt_09A"), "1 MAIN ST");
  EXPECT_EQ(Session.Claim.Box("edt_38B"), "");  // FL38 only for the responsible party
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
  Screen->Boxes().SetText("edtD_35A2", "023121");
  Focus("edtD_06A");
  QTest::keyClicks(W("edtD_06A"), "01012025");
  Focus("edt_01A");
  EXPECT_EQ(static_cast<QLineEdit*>(W("edtD_06A"))->displayText(), "01/01/25");
  const auto before = Db.Snapshot();
  Screen->btnMTBCommitClick();
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_NE(Dialogs.Shown[0].text.indexOf("35a - Occurrence Span Through"), -1) << Dialogs.Shown[0].text.toStdString();
  EXPECT_EQ(Page(), TfrmClaimTab::PageOf("edtD_35A2"));
  EXPECT_EQ(FocusName(), "edtD_35A2");
  EXPECT_EQ(Db.Snapshot(), before);
  Screen->Boxes().SetText("edtD_35A2", "033121");
  Screen->btnMTBCommitClick();
  EXPECT_EQ(Dialogs.Shown.back().text, "Claim Successfully Saved.");
  const auto rows = Db.Rows("SELECT FL06_A FROM tbl_PARTA_Main");
  ASSERT_EQ(rows.size(), 1u);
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
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << scroll->widget()->minimumSizeHint().width();
  for (const char* name : {"edt_04", "edtD_06A", "edt_13", "edt_14", "edt_15", "edt_16", "edt_17"}) {
    QWidget* w = W(name);
    const QRect at(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
    EXPECT_LE(at.right(), scroll->viewport()->width()) << name;
  }
}

TEST_F(ClaimTabScreen, RequiredBoxKeepsTheClaimAndCancelDiscardsOnYes) {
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

  // Cancel answered No keeps everything; Yes goes back to the claim as started.
  Dialogs.Shown.clear();
  Dialogs.Answers = {TMsgResult::No};
  Screen->actEditCancelExecute();
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "Discard changes ?");
  EXPECT_EQ(Screen->Boxes().Text("edt_80A"), "REMARK");
  Dialogs.Answers = {TMsgResult::Yes};
  Screen->actEditCancelExecute();
  EXPECT_EQ(Screen->Boxes().Text("edt_80A"), "");
  EXPECT_EQ(Screen->Boxes().Text("edt_01A"), "");
  EXPECT_EQ(Screen->Boxes().Text("edt_49A"), "0001");
  EXPECT_FALSE(Session.ClaimEdited);
}

TEST_F(ClaimTabScreen, ValueCodeListsKeepTheCode) {
  for (const char* name : {"edt_39B", "edt_40D", "edt_41B"}) {
    Focus(name);
    auto* c = qobject_cast<QComboBox*>(W(name));
    ASSERT_NE(c, nullptr);
    Screen->Boxes().OpenDropList(name);
    ASSERT_GT(c->count(), 1);
    const QString item = c->itemText(1);
    ASSERT_TRUE(item.contains(" - ")) << item.toStdString();
    c->setCurrentIndex(1);
    c->hidePopup();
    Focus("edt_37A");
    EXPECT_EQ(Session.Claim.Box(name), item.left(item.indexOf(" - "))) << name;
  }
}

TEST_F(ClaimTabScreen, RegisteredAsModuleZero) {
  TfrmClaimTab::Register();
  const TModuleEntry* entry = FindModule(0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->ClassName, "TfrmClaimTab");
  EXPECT_EQ(ClaimServices().ClaimTab(), Screen);
  EXPECT_EQ(Screen->windowTitle(), "UB04 Claim - Tab Entry");
}

// ------------------------------------------------------------- navigation

TEST_F(ClaimTabScreen, LeavingTheLastBoxOfAPageShowsTheNext) {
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
  Screen->PageControl()->setCurrentIndex(3);
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(Page(), 3);
  EXPECT_EQ(Highlighted(), std::vector<int>{3});
  Screen->PageControl()->setCurrentIndex(2);
  EXPECT_TRUE(Screen->RevCodeChanged());
}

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
    EXPECT_TRUE(Dialogs.Shown.empty());
  }
}

TEST_F(ClaimTabScreen, EnterMovesOnAndDropListsKeepTheirCode) {
  Focus("edt_08B");
  Key(Qt::Key_Return);
  EXPECT_EQ(FocusName(), "edt_09A");
  Key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(FocusName(), "edt_08B");
  EXPECT_EQ(Screen->Boxes().Text("edt_08B"), "");
  Focus("edt_14");
  Screen->Boxes().SetText("edt_14", "1 - EMERGENCY");
  Key(Qt::Key_Return);
  EXPECT_EQ(Screen->Boxes().Text("edt_14"), "1");
  EXPECT_EQ(FocusName(), "edt_15");
}

TEST_F(ClaimTabScreen, CtrlDOpensTheListsOfItsSections) {
  // The payer list from every payer box, the patient list only from FL08 a;
  // the procedure codes open nothing.
  EXPECT_TRUE(TfrmClaimTab::CtrlDRunsDoubleClick("edt_50C"));
  EXPECT_TRUE(TfrmClaimTab::CtrlDRunsDoubleClick("edt_08A"));
  EXPECT_FALSE(TfrmClaimTab::CtrlDRunsDoubleClick("edt_08B"));
  EXPECT_FALSE(TfrmClaimTab::CtrlDRunsDoubleClick("edt_74"));
  EXPECT_EQ(TfrmClaimTab::ListOpenedBy("edt_50C"), "TfrmInsurance");
  EXPECT_EQ(TfrmClaimTab::ListOpenedBy("edt_03B"), "TfrmPatient");
  EXPECT_EQ(TfrmClaimTab::ListOpenedBy("edt_09A"), "");
  EXPECT_EQ(TfrmClaimTab::ListOpenedBy("edt_38C2"), "TdlgSelectPayer");
  Focus("edt_74");
  Screen->Boxes().SetText("edt_74", "0FT");
  Key(Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(Screen->Boxes().Text("edt_74"), "0FT");
  EXPECT_EQ(FocusName(), "edt_74");
}

TEST_F(ClaimTabScreen, AmountRulesOfThisScreen) {
  Focus("edt_54A");
  QTest::keyClicks(W("edt_54A"), "1000");
  Focus("edt_55B");
  QTest::keyClicks(W("edt_55B"), "A1");
  Focus("edt_56");
  EXPECT_EQ(Screen->Boxes().Text("edt_54A"), "1000");
  EXPECT_EQ(Screen->Boxes().Text("edt_55B"), "A1");
  // The value-code amounts keep their rule.
  Focus("edtD_39A");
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
    Focus(from);
    const QString before = Screen->StatusText();
    Screen->Boxes().HelpNumber = "xx";
    const QColor rest = BaseColour(W(c.Box));
    Focus(c.Box);
    ASSERT_EQ(FocusName(), c.Box);
    const QString hint = QString::fromLatin1(FindClaimBox(c.Box)->Hint);
    ASSERT_NE(hint, before);
    EXPECT_EQ(Screen->StatusText(), c.Rules ? hint : before);
    EXPECT_EQ(Screen->Boxes().HelpNumber != "xx", c.Rules);
    if (!c.Rules) {
      EXPECT_EQ(BaseColour(W(c.Box)), rest);
    } else if (!qobject_cast<QComboBox*>(W(c.Box))) {
      EXPECT_EQ(BaseColour(W(c.Box)), kClaimShadeColour);
    }
  }
  // FL02 has no exit rule: it keeps the focus colour when left; FL01 rests white.
  Focus("edt_02A");
  Focus("edt_01A");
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
    const QString code = item.contains(" - ") ? item.left(item.indexOf(" - ")) : item;
    EXPECT_EQ(Session.Claim.Box(name), code);
    EXPECT_EQ(Screen->Boxes().OpenStyled(name), stays);
    // An open-styled list takes no typing; a list at rest does.
    Focus(name);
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
  Db.Exec("INSERT INTO FL76 (VACODE, VADESC) VALUES ('0B', '0B - STATE LICENSE NUMBER')");
  Db.Exec("INSERT INTO FL76 (VACODE, VADESC) VALUES ('1G', '1G - PROVIDER UPIN NUMBER')");
  Focus("edt_762");
  auto* c = qobject_cast<QComboBox*>(W("edt_762"));
  Screen->Boxes().OpenDropList("edt_762");
  ASSERT_EQ(c->count(), 2);
  c->setCurrentIndex(1);
  emit c->activated(1);
  QApplication::processEvents();
  EXPECT_EQ(c->currentText(), "1G");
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
    if (auto* c = qobject_cast<QComboBox*>(w)) w = c->lineEdit();
    EXPECT_EQ(w->contextMenuPolicy() == Qt::CustomContextMenu, menu) << name;
  }
  int printed = 0;
  const auto before = ClaimServices().ShowPrintDialog;
  ClaimServices().ShowPrintDialog = [&](QWidget*) { ++printed; };
  Focus("edt_09B");
  QTest::keyClicks(W("edt_09B"), "DAYTON");
  help->trigger();
  EXPECT_EQ(Screen->StatusText(), LookUpClaimHelp(&Db.Db, "09").Title);
  ASSERT_NE(cut, nullptr);
  cut->trigger();
  for (QAction* a : Screen->popHelp->actions())
    if (a->text().startsWith("Print")) a->trigger();
  EXPECT_EQ(Screen->Boxes().Text("edt_09B"), "DAYTON");
  EXPECT_EQ(printed, 0);
  // Ctrl+H in a drop list: its help in a message box.
  Focus("edt_14");
  QTest::keyClick(W("edt_14"), Qt::Key_H, Qt::ControlModifier);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, LookUpClaimHelp(&Db.Db, "14").Text);
  ClaimServices().ShowPrintDialog = before;
}

// The six-digit picker stands right of its box at the height of the box's
// group, counted in the coordinates of the group the picker stands in, and
// leaves the focus in the box; FL12's stands at its group's corner.
TEST_F(ClaimTabScreen, DatePickersStandWhereThisScreenPutsThem) {
  QGroupBox* home = nullptr;
  for (QGroupBox* g : Screen->findChildren<QGroupBox*>())
    if (g->title() == "Patient's Personal Information") home = g;
  ASSERT_NE(home, nullptr);
  // The place this screen gives, before the picker is kept on the screen.
  const auto place = Screen->Boxes().PlacePicker;
  ASSERT_TRUE(place);
  QPoint placed;
  bool focus = false;
  Screen->Boxes().PlacePicker = [&](const QString& name, QPoint& at, bool& takeFocus) {
    place(name, at, takeFocus);
    placed = at;
    focus = takeFocus;
  };
  QCalendarWidget* picker = nullptr;
  auto open = [&](const char* name) {
    Focus(name);
    ASSERT_TRUE(Screen->Boxes().OpenDatePicker(name));
    picker = Screen->Boxes().DatePicker();
    ASSERT_TRUE(picker->isVisible());
  };
  open("edtD_31A");
  QWidget* box = W("edtD_31A");
  EXPECT_EQ(placed, home->mapToGlobal(QPoint(box->x() + box->width(), box->parentWidget()->y())));
  EXPECT_FALSE(focus);
  emit picker->clicked(QDate(2024, 5, 1));
  EXPECT_EQ(Screen->Boxes().Text("edtD_31A"), "050124");
  open("edtD_12");
  EXPECT_EQ(placed, home->mapToGlobal(W("edtD_12")->parentWidget()->pos()));
  EXPECT_TRUE(focus);
  picker->hide();
  // FL10's eight-digit picker stands at its box's right edge.
  open("edtD_10");
  EXPECT_EQ(placed, W("edtD_10")->mapToGlobal(QPoint(W("edtD_10")->width(), 0)));
  EXPECT_TRUE(focus);
  picker->hide();
  Screen->Boxes().PlacePicker = place;
}

// ------------------------------------------------------- load and print

TEST_F(ClaimTabScreen, StoredLineAmountsShowAsStoredAndActivationChecksTheTotals) {
  TClaimRecord fixture;
  ASSERT_TRUE(LoadClaimJsonFile(QDir(ClaimFixtureFolder()).filePath("full.json"), fixture));
  ASSERT_GE(fixture.Lines().size(), 3u);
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
  EXPECT_EQ(grid->item(0, lcFL47)->text(), "12.5");
  EXPECT_EQ(grid->item(1, lcFL47)->text(), "12.00");
  EXPECT_EQ(grid->item(2, lcFL47)->text(), "12.25");
  // The form-entry screen's load shows two decimals.
  TClaimRecord formLoad;
  ASSERT_TRUE(LoadClaimRecord(Db.Db, fixture.IDPART_A, formLoad));
  EXPECT_EQ(formLoad.Lines()[0].Cell(lcFL47), "12.50");

  // Activation recomputes the totals over whatever the box showed.
  auto* total = qobject_cast<QLineEdit*>(W("edt_TotalCharges"));
  {
    const QSignalBlocker block(total);
    total->setText("999.99");
  }
  Screen->FormActivate();
  EXPECT_EQ(total->text(), QLocale().toString(36.75, 'f', 2));
  EXPECT_FALSE(Session.ClaimEdited);
}

TEST_F(ClaimTabScreen, PrintSavesThenOpensThePrintDialogAndKeepsTheClaim) {
  std::vector<QWidget*> owners;
  const auto before = ClaimServices().ShowPrintDialog;
  ClaimServices().ShowPrintDialog = [&](QWidget* owner) { owners.push_back(owner); };
  const auto tables = Db.Snapshot();
  // A required box empty: the message, nothing written, the dialog all the same.
  Screen->actFilePrint->trigger();
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners[0], Screen);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text,
            "The Box : 01 - Provider's Name, 08 - Patient's Name are required in order to Save the Claim.");
  EXPECT_EQ(Db.Snapshot(), tables);

  Dialogs.Shown.clear();
  Session.CopyClaim = true;
  Screen->Boxes().SetText("edt_01A", "HOSPITAL");
  Screen->Boxes().SetText("edt_08B", "DOE, JOHN");
  Screen->actFilePrint->trigger();
  ASSERT_EQ(owners.size(), 2u);
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "Claim Successfully Saved.");
  EXPECT_FALSE(Session.CopyClaim);
  const auto rows = Db.Rows("SELECT * FROM tbl_PARTA_Main");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("FL08_B"), "DOE, JOHN");
  // The editor stays open on the claim; a second print edits the same row.
  EXPECT_EQ(Screen->Boxes().Text("edt_08B"), "DOE, JOHN");
  EXPECT_EQ(Screen->TitleLabel()->text(), "Mode : New Claim");
  Screen->actFilePrint->trigger();
  EXPECT_EQ(Db.Rows("SELECT * FROM tbl_PARTA_Main").size(), 1u);
  ClaimServices().ShowPrintDialog = before;
}

}  // namespace
