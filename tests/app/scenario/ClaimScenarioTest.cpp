// A claim as a clerk enters and finds it again: typed on the form-entry
// screen, saved with the toolbar, found on the claim list and opened again
// by double-click, Edit, Ctrl+O and Edit (Tab), with every typed value in
// its box and line.
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "ScenarioHarness.h"
#include "app/claims/ClaimBoxBinder.h"
#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimFixture.h"
#include "app/claims/ClaimFixtureFolders.h"
#include "app/claims/ClaimStore.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimList.h"
#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimTab.h"
#include "app/reference/FormBaseSDIGridDetail.h"
#include "engine/sql/KRVQuery.h"
#include "platform/grid/KRVDBGrid.h"

namespace {

// The boxes typed, with what each shows afterwards.
const std::pair<const char*, const char*> kBoxes[] = {
    {"edt_01A", "General Hospital"}, {"edt_01B", "1 Main St"},  {"edt_03A", "PCN-77"},
    {"edt_08B", "Doe, Jane"},        {"edt_09A", "5 Elm St"},   {"edt_80A", "Seen twice"},
};

// The service line typed on line 1, by column.
const std::pair<int, const char*> kLine[] = {
    {lcFL42, "0450"}, {lcFL43, "EMERGENCY ROOM"}, {lcFL45, "010121"}, {lcFL46, "2"}, {lcFL47, "150.00"},
};

void EnterClaim(TScenario& s) {
  s.Nav("iClaim_FormEntry");
  ASSERT_EQ(s.ModuleClass(), "TfrmClaimOriginal");
  for (const auto& [box, text] : kBoxes) s.Type(box, text);
  auto* screen = s.ModuleAs<TfrmClaimOriginal>();
  for (const auto& [column, text] : kLine) TScenario::TypeCell(screen->LineGrid().Grid(), 0, column, text);
  s.Find<QWidget>("edt_80A")->setFocus();
  TScenario::Settle();
}

// Every typed value is on the open claim screen (`in`: its widget).
void ExpectClaimShown(TScenario& s, QWidget* in, QTableWidget* lines) {
  for (const auto& [box, text] : kBoxes) EXPECT_EQ(s.Text(box, in), text) << box;
  ASSERT_NE(lines, nullptr);
  for (const auto& [column, text] : kLine) {
    ASSERT_NE(lines->item(0, column), nullptr);
    EXPECT_EQ(lines->item(0, column)->text(), text) << "line 1 column " << column;
  }
}

}  // namespace

// Saved by the toolbar's Save and by File > Save, after the home screen
// and the claim list were replaced on the way.
TEST(ClaimScenario, ToolbarSaveAndFileMenuSaveStoreTheClaim) {
  TScenario s;
  s.Nav("iClaim_ClaimList");
  EnterClaim(s);
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
  EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 1);
  EXPECT_EQ(TScenario::Value("SELECT FL42 FROM tbl_PARTC_Main"), "0450");
  // The screen holds a new claim: a second one, saved from the File menu.
  s.Type("edt_01A", "General Hospital");
  s.Type("edt_08B", "Roe, Rick");
  ASSERT_TRUE(s.MenuItem("&File", "Save"));
  EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
  EXPECT_EQ(TScenario::Value("SELECT COUNT(*) FROM tbl_PARTA_Main WHERE FL08_B = 'Roe, Rick'"), "1");
}

// Saved with Ctrl+S (the key that reached the screen all along), then
// opened from the claim list in each way a clerk has.
TEST(ClaimScenario, SavedClaimReopensWithEveryValueInBothEditors) {
  TScenario s;
  EnterClaim(s);
  s.Keys("Ctrl+S");
  EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
  EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 1);
  EXPECT_EQ(TScenario::Value("SELECT FL08_B FROM tbl_PARTA_Main"), "Doe, Jane");

  // The ways a clerk opens a listed claim: each shows the stored claim.
  struct TWay {
    const char* name;
    std::function<void(TScenario&, TfrmClaimList&)> open;
    bool tab;
  };
  const TWay ways[] = {
      {"double-click", [](TScenario&, TfrmClaimList& l) { TScenario::DoubleClickRow(l.grdData, 0, 1); }, false},
      {"toolbar Edit", [](TScenario& s, TfrmClaimList&) { s.Button("btnMTBOpen"); }, false},
      {"Ctrl+O", [](TScenario& s, TfrmClaimList&) { s.Keys("Ctrl+O"); }, false},
      {"File > Edit", [](TScenario& s, TfrmClaimList&) { s.MenuItem("&File", "Edit"); }, false},
      {"Edit (Tab)", [](TScenario&, TfrmClaimList& l) { l.mnuPopCustOpenTab->trigger(); }, true},
      {"Ctrl+T", [](TScenario& s, TfrmClaimList&) { s.Keys("Ctrl+T"); }, true},
  };
  for (const TWay& way : ways) {
    SCOPED_TRACE(way.name);
    s.Nav("iClaim_ClaimList");
    auto* list = s.ModuleAs<TfrmClaimList>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->grdData->model()->rowCount(), 1);
    TScenario::ClickRow(list->grdData, 0, 1);
    way.open(s, *list);
    if (way.tab) {
      auto* tab = s.ModuleAs<TfrmClaimTab>();
      ASSERT_NE(tab, nullptr) << s.ModuleClass().toStdString();
      ExpectClaimShown(s, tab, tab->findChild<QTableWidget*>("sgRevCode"));
    } else {
      auto* screen = s.ModuleAs<TfrmClaimOriginal>();
      ASSERT_NE(screen, nullptr) << s.ModuleClass().toStdString();
      ExpectClaimShown(s, screen, screen->LineGrid().Grid());
    }
    // Left unchanged: nothing asked, nothing added.
    s.Dialogs.Shown.clear();
    s.Nav("iTables_Patient");
    EXPECT_TRUE(s.Dialogs.Shown.empty()) << s.LastMessage().toStdString();
    EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 1);
  }
}

// A stored claim opened again from the list, the patient's name changed
// and saved with the toolbar: the payer and remarks parts keep their rows
// as they were; then a new payer typed is saved too. Each time the claim
// reopens as typed.
TEST(ClaimScenario, ASecondSaveStoresTheChangedBoxesAndKeepsTheRest) {
  TScenario s;
  EnterClaim(s);
  s.Type("edt_50A", "Medicare");
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
  const std::string partD = TScenario::Value("SELECT IDPart_D FROM tbl_PARTD_Main");
  const std::string partE = TScenario::Value("SELECT IDPart_E FROM tbl_PARTE_Main");

  const auto reopen = [&s] {
    s.Nav("iClaim_ClaimList");
    auto* list = s.ModuleAs<TfrmClaimList>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->grdData->model()->rowCount(), 1);
    TScenario::ClickRow(list->grdData, 0, 1);
    TScenario::DoubleClickRow(list->grdData, 0, 1);
    ASSERT_NE(s.ModuleAs<TfrmClaimOriginal>(), nullptr) << s.ModuleClass().toStdString();
  };
  reopen();
  s.Type("edt_08B", "Doe, John");
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
  EXPECT_EQ(TScenario::Value("SELECT FL08_B FROM tbl_PARTA_Main"), "Doe, John");
  EXPECT_EQ(TScenario::Value("SELECT FL50_A FROM tbl_PARTD_Main"), "Medicare");
  EXPECT_EQ(TScenario::Value("SELECT FL80_1 FROM tbl_PARTE_Main"), "Seen twice");
  EXPECT_EQ(TScenario::Value("SELECT IDPart_D FROM tbl_PARTD_Main"), partD);
  EXPECT_EQ(TScenario::Value("SELECT IDPart_E FROM tbl_PARTE_Main"), partE);
  for (const char* table : {"tbl_PARTA_Main", "tbl_PARTB_Main", "tbl_PARTD_Main", "tbl_PARTE_Main", "UB04_Main"})
    EXPECT_EQ(TScenario::Count(table), 1) << table;

  reopen();
  EXPECT_EQ(s.Text("edt_08B"), "Doe, John");
  EXPECT_EQ(s.Text("edt_50A"), "Medicare");
  s.Type("edt_50A", "Medicaid");
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  EXPECT_EQ(TScenario::Value("SELECT FL50_A FROM tbl_PARTD_Main"), "Medicaid");
  EXPECT_EQ(TScenario::Value("SELECT IDPart_D FROM tbl_PARTD_Main"), partD);
  reopen();
  EXPECT_EQ(s.Text("edt_50A"), "Medicaid");
  EXPECT_EQ(s.Text("edt_80A"), "Seen twice");
}

// On the tabbed editor, FL38 filled from the payer list that the payer
// source picker opened: the picker's choice reaches the list through the
// one claim state.
TEST(ClaimScenario, TabbedEditorTakesFL38FromThePayerListItsPickerOpened) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  TScenario::Exec("INSERT INTO tblInsurance (FL38_A, FL38_B, FL38_C) VALUES ('Blue Shield', '9 Oak Rd', 'Springfield')");
  s.Nav("iClaim_TabEntry");
  auto* tab = s.ModuleAs<TfrmClaimTab>();
  ASSERT_NE(tab, nullptr);
  tab->findChild<QTabWidget*>("pcMain")->setCurrentIndex(1);
  TScenario::Settle();
  QWidget* fl38 = s.Find<QWidget>("edt_38A");
  ASSERT_TRUE(fl38 && fl38->isVisible());
  TScenario::WhenModal<QDialog>([](QDialog& picker) {
    auto* payers = picker.findChild<QPushButton*>("btnInsuranceList");
    ASSERT_NE(payers, nullptr);
    payers->click();
  });
  QTest::mouseDClick(fl38, Qt::LeftButton);
  TScenario::Settle();
  TfrmBaseSDIGridDetail* payerList = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* l = dynamic_cast<TfrmBaseSDIGridDetail*>(top); l && l->isVisible() && l->ClassName() == "TfrmInsurance")
      payerList = l;
  ASSERT_NE(payerList, nullptr) << "the payer list did not open";
  TScenario::DoubleClickRow(payerList->grdData, 0, 0);
  EXPECT_EQ(s.Text("edt_38A", tab), "Blue Shield");
  EXPECT_EQ(s.Text("edt_38B", tab), "9 Oak Rd");
}

// A stored claim of 23 lines on two pages (the "lines23" fixture, stored as it stands)
// opens from the claim list in both editors with each box and line as
// stored.
TEST(ClaimScenario, StoredClaimShowsEveryBoxAndLineInBothEditors) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  TClaimRecord fixture;
  ASSERT_TRUE(s.StoreFixtureClaim("lines23.json", fixture));
  for (const bool tab : {false, true}) {
    SCOPED_TRACE(tab ? "Edit (Tab)" : "Edit");
    s.OpenListedClaim(tab);
    TClaimBoxBinder* boxes = nullptr;
    TClaimLineGrid* lines = nullptr;
    if (auto* t = s.ModuleAs<TfrmClaimTab>()) boxes = &t->Boxes(), lines = &t->LineGrid();
    if (auto* o = s.ModuleAs<TfrmClaimOriginal>()) boxes = &o->Boxes(), lines = &o->LineGrid();
    ASSERT_TRUE(boxes && lines) << s.ModuleClass().toStdString();
    EXPECT_EQ(s.ModuleClass(), tab ? "TfrmClaimTab" : "TfrmClaimOriginal");
    for (const TClaimBox& box : ClaimBoxes())
      if (!box.Disabled) {
        EXPECT_EQ(boxes->Text(box.NameText()), fixture.Box(box.NameText())) << box.Name;
      }
    const std::vector<TClaimLine> stored = fixture.Lines();
    for (int row = 0; row < std::min<int>(kClaimPageLines, static_cast<int>(stored.size())); ++row)
      for (int column : {lcFL42, lcFL43, lcFL44, lcFL45, lcFL46})
        EXPECT_EQ(lines->Grid()->item(row, column)->text(), stored[static_cast<size_t>(row)].Cell(column))
            << "line " << row + 1 << " column " << column;
  }
}

// The claim list's keys, pressed with the focus in its grid: Ctrl+E
// exports, Ctrl+S asks to send the claim to the ECH file, Ctrl+T opens it
// in the tabbed editor; there Ctrl+A in a service-line cell selects the
// cell's text (the page is not full, so no page is added).
TEST(ClaimScenario, ClaimListKeysAndCtrlAInAServiceLineCell) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  EnterClaim(s);
  s.Keys("Ctrl+S");
  ASSERT_EQ(TScenario::Count("tbl_PARTA_Main"), 1);
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  ASSERT_NE(list, nullptr);
  TScenario::ClickRow(list->grdData, 0, 1);
  int exported = -1;
  ListExportRunner() = [&](QWidget*, TKRVCustomDataSet& rows, const QString&) {
    exported = 0;
    for (rows.First(); !rows.Eof(); rows.Next()) ++exported;
  };
  s.Keys("Ctrl+E");
  ListExportRunner() = nullptr;
  EXPECT_EQ(exported, 1);
  s.Dialogs.Shown.clear();
  s.Keys("Ctrl+S");
  EXPECT_EQ(s.LastMessage(), "Send this claim to ECH file.");
  list->grdData->setFocus();
  s.Keys("Ctrl+T");
  auto* tab = s.ModuleAs<TfrmClaimTab>();
  ASSERT_NE(tab, nullptr) << s.ModuleClass().toStdString();

  tab->findChild<QTabWidget*>("pcMain")->setCurrentIndex(2);
  TScenario::Settle();
  QTableWidget* grid = tab->LineGrid().Grid();
  grid->setFocus();
  grid->setCurrentCell(0, lcFL43);
  TScenario::Settle();
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  editor->deselect();
  s.Dialogs.Shown.clear();
  s.Keys("Ctrl+A");
  EXPECT_TRUE(s.Dialogs.Shown.empty()) << s.LastMessage().toStdString();
  EXPECT_EQ(editor->selectedText(), "EMERGENCY ROOM");
  EXPECT_EQ(tab->LineGrid().TotPageLabel()->text(), "1");
}

// A clerk on the keyboard alone: Tab from FL41 d reaches the service lines,
// Tab walks the cells of the line, Ctrl+Tab leaves the lines for FL49 and
// Ctrl+S saves the claim with its line.
TEST(ClaimScenario, AClerkOnTheKeyboardReachesTheLinesAndSavesThem) {
  TScenario s;
  s.Nav("iClaim_FormEntry");
  ASSERT_EQ(s.ModuleClass(), "TfrmClaimOriginal");
  s.Type("edt_01A", "General Hospital");
  s.Type("edt_08B", "Doe, Jane");
  s.Type("edtD_41D", "");
  s.Keys("Tab");
  QTableWidget* grid = s.ModuleAs<TfrmClaimOriginal>()->LineGrid().Grid();
  ASSERT_TRUE(grid->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == grid);
  for (const char* cell : {"0450", "EMERGENCY ROOM", "", "010121", "2", "150.00"}) {
    QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(cell));
    s.Keys("Tab");
  }
  s.Keys("Ctrl+Tab");
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "edt_49A");
  s.Keys("Ctrl+S");
  EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
  EXPECT_EQ(TScenario::Value("SELECT FL42 FROM tbl_PARTC_Main"), "0450");
  EXPECT_EQ(TScenario::Value("SELECT FL45 FROM tbl_PARTC_Main"), "010121");
  EXPECT_EQ(TScenario::Value("SELECT FL43 FROM tbl_PARTC_Main"), "EMERGENCY ROOM");
}
