// Leaving a screen that holds unsaved work, through the main window: every
// way out asks "Save Changes ?", and a save the check refuses keeps the
// screen, what was typed and the focus on the refused box. A service line
// typed without its date is refused, not dropped; the patient list's
// Cancel discards a birth date that is no date.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTabWidget>

#include "ScenarioHarness.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimTab.h"

namespace {

// The claim screens by navigation item.
struct TLeaveScreen {
  const char* item;
  const char* className;
};
const TLeaveScreen kLeaveScreens[] = {{"iClaim_FormEntry", "TfrmClaimOriginal"},
                                      {"iClaim_TabEntry", "TfrmClaimTab"}};

TClaimLineGrid* LeaveLineGrid(TScenario& s) {
  if (auto* o = s.ModuleAs<TfrmClaimOriginal>()) return &o->LineGrid();
  if (auto* t = s.ModuleAs<TfrmClaimTab>()) return &t->LineGrid();
  return nullptr;
}

// The ways a clerk leaves the docked screen. Each runs with the answers
// already given to the scripted dialogs.
struct TLeaveWay {
  const char* name;
  std::function<void(TScenario&)> leave;
};

const TLeaveWay kLeaveWays[] = {
    {"navigation bar: Claim List", [](TScenario& s) { s.Nav("iClaim_ClaimList"); }},
    {"menu: Help > Home Screen", [](TScenario& s) { s.MenuItem("&Help", "Home Screen"); }},
    // What the claim list's Edit and double-click run (the claim screens
    // show no New or Edit of their own).
    {"opening a claim", [](TScenario& s) {
       s.Main->OpenClaim({});
       TScenario::Settle();
     }},
    {"File > Exit", [](TScenario& s) { s.MenuItem("&File", "E&xit"); }},
    {"closing the window", [](TScenario& s) {
       s.Main->close();
       TScenario::Settle();
     }},
    {"idle lock: Cancel", [](TScenario& s) {
       s.Exec("UPDATE tblSettings SET ProgPassword = 'Secret'");
       QStringList passwords = {"", "Secret"};  // Cancel, then the password
       s.Main->AskProgramPassword = [passwords]() mutable {
         return passwords.isEmpty() ? QString() : passwords.takeFirst();
       };
       s.Main->SetLastActivity(QDateTime::currentDateTime().addSecs(-6 * 60));
       s.Main->tmrInactivityTimer();
       TScenario::Settle();
     }},
};

// One way out of one claim screen, with Yes to "Save Changes ?" and a
// statement date the check refuses: the screen stays with what was typed,
// the focus is on the refused box, nothing is stored and the program runs
// on. Mended, the same way out saves the claim and leaves.
void LeaveWithARefusedSave(const TLeaveScreen& screen, const TLeaveWay& way) {
  TScenario s;
  s.Nav(screen.item);
  ASSERT_EQ(s.ModuleClass(), screen.className);
  QPointer<TfrmBaseToolbar> claim = s.Module();
  if (auto* pages = s.Find<QTabWidget>("pcMain")) pages->setCurrentIndex(0);
  s.Type("edt_01A", "General Hospital");
  s.Type("edt_08B", "Doe, Jane");
  s.Type("edtD_06A", "023021");
  s.Type("edt_03A", "PCN-7");
  ASSERT_EQ(s.Text("edtD_06A"), "02/30/21");
  const QString name = s.Text("edt_08B");

  QPointer<TfrmMain> main = s.Main;
  s.Dialogs.Shown.clear();
  s.Dialogs.Answers = {TMsgResult::Yes};  // Save Changes ? -> Yes; then OK
  way.leave(s);
  if (!main) {
    s.Main = nullptr;
    FAIL() << "the program ended";
  }
  bool asked = false, refused = false;
  for (const auto& shown : s.Dialogs.Shown) {
    asked = asked || shown.text == "Save Changes ?";
    refused = refused || shown.text.contains("06 - Statement Covers Period From");
  }
  EXPECT_TRUE(asked) << s.LastMessage().toStdString();
  EXPECT_TRUE(refused) << s.LastMessage().toStdString();
  EXPECT_FALSE(s.Main->TerminateRequested());
  ASSERT_TRUE(claim && s.Module() == claim.data()) << s.ModuleClass().toStdString();
  EXPECT_TRUE(claim->isVisible());
  EXPECT_EQ(s.Text("edt_08B"), name);
  EXPECT_EQ(s.Text("edt_03A"), "PCN-7");
  EXPECT_EQ(s.Text("edtD_06A"), "02/30/21");
  QWidget* focus = QApplication::focusWidget();
  EXPECT_EQ(focus ? focus->objectName() : QString(), "edtD_06A");
  EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 0);

  s.Type("edtD_06A", "022821");
  s.Dialogs.Answers = {TMsgResult::Yes};
  s.Dialogs.Shown.clear();
  way.leave(s);
  EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 1) << s.LastMessage().toStdString();
  if (!main) {
    s.Main = nullptr;  // the window closed and was freed: the program ended
    return;
  }
  EXPECT_TRUE(s.Main->TerminateRequested() || !s.Main->isVisible() || s.Module() != claim.data());
}

TEST(LeaveScenario, ARefusedSaveKeepsTheClaimOnEveryWayOut) {
  for (const TLeaveScreen& screen : kLeaveScreens)
    for (const TLeaveWay& way : kLeaveWays) {
      SCOPED_TRACE(std::string(screen.className) + ", " + way.name);
      LeaveWithARefusedSave(screen, way);
    }
}

// A row with a revenue code, description, units and charge but no service
// date is refused at the save, naming its line, with the focus in its date
// cell; once dated, it is saved. An empty row between lines is no line.
TEST(LeaveScenario, AServiceLineWithoutItsDateIsRefusedNotDropped) {
  for (const TLeaveScreen& screen : kLeaveScreens) {
    SCOPED_TRACE(screen.className);
    TScenario s;
    s.Nav(screen.item);
    ASSERT_EQ(s.ModuleClass(), screen.className);
    if (auto* pages = s.Find<QTabWidget>("pcMain")) pages->setCurrentIndex(0);
    s.Type("edt_01A", "General Hospital");
    s.Type("edt_08B", "Doe, Jane");
    if (auto* pages = s.Find<QTabWidget>("pcMain")) pages->setCurrentIndex(2);
    TScenario::Settle();
    QTableWidget* grid = LeaveLineGrid(s)->Grid();
    for (int row : {0, 1}) {
      TScenario::TypeCell(grid, row, lcFL42, "0450");
      TScenario::TypeCell(grid, row, lcFL45, "010121");
      TScenario::TypeCell(grid, row, lcFL47, "100.00");
    }
    TScenario::TypeCell(grid, 2, lcFL42, "0300");
    TScenario::TypeCell(grid, 2, lcFL43, "LABORATORY");
    TScenario::TypeCell(grid, 2, lcFL46, "1");
    TScenario::TypeCell(grid, 2, lcFL47, "40.00");
    TScenario::TypeCell(grid, 0, lcFL43, "ER");

    s.Dialogs.Shown.clear();
    s.Keys("Ctrl+S");
    EXPECT_EQ(s.LastMessage(), "Line 3 of page 1, Box 45 - Service Date is empty. Enter the date as MM/DD/YY.");
    EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 0);
    EXPECT_EQ(TScenario::Count("tbl_PARTC_Main"), 0);
    ASSERT_TRUE(grid->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(grid->currentRow(), 2);
    EXPECT_EQ(grid->currentColumn(), int(lcFL45));
    EXPECT_EQ(grid->item(2, lcFL43)->text(), "LABORATORY");
    EXPECT_EQ(grid->item(2, lcFL47)->text(), "40.00");

    QTest::keyClicks(QApplication::focusWidget(), "010221");
    TScenario::Settle();
    s.Keys("Ctrl+S");
    EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
    EXPECT_EQ(TScenario::Count("tbl_PARTC_Main"), 3);
    EXPECT_EQ(TScenario::Value("SELECT FL43 FROM tbl_PARTC_Main WHERE FL42 = '0300'"), "LABORATORY");
  }
}

// On a claim of two pages (the "lines23" fixture), a row typed without its
// date on page 2 keeps the page: Prior page names it and its date cell
// takes the focus, as the save does; nothing of the claim changes.
TEST(LeaveScenario, APageWithAnUndatedRowIsNotLeft) {
  TScenario s;
  TClaimRecord fixture;
  ASSERT_TRUE(s.StoreFixtureClaim("lines23.json", fixture));
  for (const bool tab : {false, true}) {
    SCOPED_TRACE(tab ? "Edit (Tab)" : "Edit");
    s.Dialogs.Answers.assign(3, TMsgResult::No);  // leaving the claim before: no save
    s.OpenListedClaim(tab);
    s.Dialogs.Answers.clear();
    if (auto* pages = s.Find<QTabWidget>("pcMain")) pages->setCurrentIndex(2);
    TClaimLineGrid* lines = LeaveLineGrid(s);
    ASSERT_NE(lines, nullptr);
    s.Click("btnNextPage");
    ASSERT_EQ(lines->CurPageLabel()->text(), "2");
    QTableWidget* grid = lines->Grid();
    TScenario::TypeCell(grid, 1, lcFL42, "0300");
    TScenario::TypeCell(grid, 1, lcFL47, "40.00");

    s.Dialogs.Shown.clear();
    s.Click("btnPriorPage");
    EXPECT_EQ(s.LastMessage(), "Line 2 of page 2, Box 45 - Service Date is empty. Enter the date as MM/DD/YY.");
    EXPECT_EQ(lines->CurPageLabel()->text(), "2");
    EXPECT_EQ(grid->item(1, lcFL42)->text(), "0300");
    EXPECT_TRUE(grid->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(grid->currentColumn(), int(lcFL45));
    s.Keys("Ctrl+S");
    EXPECT_EQ(s.LastMessage(), "Line 2 of page 2, Box 45 - Service Date is empty. Enter the date as MM/DD/YY.");
    EXPECT_EQ(TScenario::Count("tbl_PARTC_Main"), 23);
    EXPECT_EQ(grid->item(1, lcFL47)->text(), "40.00");
  }
}

// Patient list: a birth date that is no date, then Edit > Cancel,
// "Discard changes ?" Yes: the record leaves the edit with the stored date
// and nothing else is said. Typed again, Save refuses it naming the format
// the box takes.
TEST(LeaveScenario, PatientCancelDiscardsABirthDateThatIsNoDate) {
  TScenario s;
  TScenario::Exec("INSERT INTO tblPatient (FL08_B, FL10) VALUES ('Doe, Jane', '01/02/1990')");
  s.Nav("iTables_Patient");
  ASSERT_EQ(s.ModuleClass(), "TfrmPatient");
  ASSERT_EQ(s.Text("edt_DOB"), "01/02/1990");
  for (const bool savedFirst : {false, true}) {
    SCOPED_TRACE(savedFirst ? "after a refused Save" : "straight after typing");
    s.Type("edt_DOB", "02301990");
    if (savedFirst) {
      s.Dialogs.Shown.clear();
      ASSERT_TRUE(s.Button("btnMTBCommit"));
      EXPECT_EQ(s.Dialogs.Shown.size(), 1u);
      EXPECT_EQ(s.LastMessage(),
                "Birth Date: 02/30/1990 is not a real date. Date Must be in the format of MM/DD/YYYY.");
    }
    EXPECT_TRUE(s.Module()->actEditCommit->isEnabled());
    s.Dialogs.Shown.clear();
    s.Dialogs.Answers = {TMsgResult::Yes};
    ASSERT_TRUE(s.MenuItem("&Edit", "Cancel"));
    ASSERT_EQ(s.Dialogs.Shown.size(), 1u) << s.LastMessage().toStdString();
    EXPECT_EQ(s.LastMessage(), "Discard changes ?");
    EXPECT_FALSE(s.Module()->actEditCommit->isEnabled());
    EXPECT_EQ(s.Text("edt_DOB"), "01/02/1990");
  }
  // Nothing is left to save: the list is left without a question.
  s.Dialogs.Shown.clear();
  s.Nav("iTables_Insurance");
  EXPECT_TRUE(s.Dialogs.Shown.empty()) << s.LastMessage().toStdString();
  EXPECT_EQ(s.ModuleClass(), "TfrmInsurance");
  EXPECT_EQ(TScenario::Value("SELECT FL10 FROM tblPatient"), "01/02/1990");
}

// A list record whose save is refused is not left by any way out either.
TEST(LeaveScenario, ARefusedListSaveKeepsTheListScreen) {
  TScenario s;
  TScenario::Exec("INSERT INTO tblPatient (FL08_B) VALUES ('Doe, Jane')");
  s.Nav("iTables_Patient");
  ASSERT_EQ(s.ModuleClass(), "TfrmPatient");
  s.Type("edt_DOB", "02301990");
  for (const char* way : {"navigation", "close"}) {
    SCOPED_TRACE(way);
    s.Dialogs.Shown.clear();
    s.Dialogs.Answers = {TMsgResult::Yes};
    if (QString(way) == "close") s.Main->close();
    else s.Nav("iTables_Insurance");
    TScenario::Settle();
    ASSERT_EQ(s.ModuleClass(), "TfrmPatient");
    // The question and the refusal, once.
    ASSERT_EQ(s.Dialogs.Shown.size(), 2u) << s.LastMessage().toStdString();
    EXPECT_EQ(s.Dialogs.Shown.front().text, "Save Changes ?");
    EXPECT_TRUE(s.LastMessage().contains("02/30/1990")) << s.LastMessage().toStdString();
    EXPECT_EQ(s.Text("edt_DOB"), "02/30/1990");
    QWidget* focus = QApplication::focusWidget();
    EXPECT_EQ(focus ? focus->objectName() : QString(), "edt_DOB");
  }
}

}  // namespace
