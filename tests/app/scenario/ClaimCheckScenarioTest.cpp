// What a clerk meets through the main window around a claim's values: a
// new claim left untouched, the default provider set in Settings, values
// that are no dates or numbers, a four-digit year, and Edit > Cancel after
// a character the program cannot store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTableWidget>

#include "ScenarioHarness.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimOriginal.h"
#include "app/reference/FormBaseSDIGridDetail.h"
#include "platform/grid/KRVDBGrid.h"
#include "platform/grid/KRVGridModel.h"

namespace {

// An untouched new claim is left without a question; the default provider
// saved in Settings fills box 1 of the next new claim, with no other Save.
TEST(ClaimCheckScenario, DefaultProviderFillsANewClaimThatLeavesWithoutAQuestion) {
  TScenario s;
  s.Nav("iSettings_System");
  ASSERT_EQ(s.ModuleClass(), "TfrmSettings");
  s.Type("txtDefault_Name", "Home Hospital");
  s.Type("txtDefault_EIN", "12-3456789");
  s.Click("btnSaveProvider");
  EXPECT_EQ(s.LastMessage(), "Default Provider successfully saved !");

  s.Nav("iClaim_FormEntry");
  ASSERT_EQ(s.ModuleClass(), "TfrmClaimOriginal");
  EXPECT_EQ(s.Text("edt_01A"), "Home Hospital");
  EXPECT_EQ(s.Text("edt_05"), "12-3456789");
  const size_t shown = s.Dialogs.Shown.size();
  s.Nav("iClaim_ClaimList");
  EXPECT_EQ(s.ModuleClass(), "TfrmClaimList");
  EXPECT_EQ(s.Dialogs.Shown.size(), shown) << s.LastMessage().toStdString();
  EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 0);
}

// Service units "abc" and a service date 02/30/21 are refused by the
// toolbar's Save, naming the box, with nothing stored; FL06 typed with a
// four-digit year is stored as that date.
TEST(ClaimCheckScenario, ImpossibleValuesAreRefusedAndFourDigitYearsKept) {
  TScenario s;
  s.Nav("iClaim_FormEntry");
  ASSERT_EQ(s.ModuleClass(), "TfrmClaimOriginal");
  s.Type("edt_01A", "General Hospital");
  s.Type("edt_08B", "Doe, Jane");
  s.Type("edtD_06A", "01012025");
  auto* screen = s.ModuleAs<TfrmClaimOriginal>();
  QTableWidget* grid = screen->LineGrid().Grid();
  TScenario::TypeCell(grid, 0, lcFL42, "0450");
  TScenario::TypeCell(grid, 0, lcFL45, "02/30/21");
  TScenario::TypeCell(grid, 0, lcFL46, "abc");
  TScenario::TypeCell(grid, 0, lcFL47, "150.00");
  s.Find<QWidget>("edt_80A")->setFocus();
  TScenario::Settle();
  EXPECT_EQ(s.Text("edtD_06A"), "01/01/25");

  ASSERT_TRUE(s.Button("btnMTBCommit"));
  EXPECT_TRUE(s.LastMessage().startsWith("Line 1 of page 1, Box 45 - Service Date")) << s.LastMessage().toStdString();
  EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 0);
  // The refused cell's editor has the focus: the clerk types the date again.
  ASSERT_TRUE(grid->isAncestorOf(QApplication::focusWidget()));
  EXPECT_EQ(grid->currentColumn(), int(lcFL45));
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "02/28/21");
  TScenario::Settle();
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  EXPECT_TRUE(s.LastMessage().startsWith("Line 1 of page 1, Box 46 - Service Units")) << s.LastMessage().toStdString();
  EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 0);

  TScenario::TypeCell(grid, 0, lcFL46, "2");
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
  EXPECT_EQ(TScenario::Value("SELECT FL06_A FROM tbl_PARTA_Main"), "010125");
  EXPECT_EQ(TScenario::Value("SELECT FL46 FROM tbl_PARTC_Main"), "2");
}

// A character the program cannot store, refused at the save, then Edit >
// Cancel answered Yes: the box shows the stored text again and the next
// save raises nothing.
TEST(ClaimCheckScenario, EditCancelAfterARefusedCharacterBringsBackTheStoredText) {
  TScenario s;
  TScenario::Exec("INSERT INTO tblPatient (FL08_B) VALUES ('Doe, Jane')");
  s.Nav("iTables_Patient");
  ASSERT_EQ(s.ModuleClass(), "TfrmPatient");
  QWidget* name = s.Find<QWidget>("edt_Name");
  ASSERT_NE(name, nullptr);
  ASSERT_EQ(s.Text("edt_Name"), "Doe, Jane");
  s.Type("edt_Name", "Do");
  QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x0141)));
  QApplication::sendEvent(name, &press);
  QTest::keyClicks(name, ", Jane");
  TScenario::Settle();
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  ASSERT_TRUE(s.LastMessage().contains("cannot be stored")) << s.LastMessage().toStdString();

  s.Dialogs.Answers = {TMsgResult::Yes};
  ASSERT_TRUE(s.MenuItem("&Edit", "Cancel"));
  EXPECT_EQ(s.LastMessage(), "Discard changes ?");
  EXPECT_EQ(s.Text("edt_Name"), "Doe, Jane");
  const size_t shown = s.Dialogs.Shown.size();
  s.Keys("Ctrl+S");
  EXPECT_EQ(s.Dialogs.Shown.size(), shown) << s.LastMessage().toStdString();
  EXPECT_EQ(TScenario::Value("SELECT FL08_B FROM tblPatient"), "Doe, Jane");
}

// Leaving the birth date half typed, with the patient's name in box 8,
// adds no patient: the box is marked as the claim's save marks it (its
// message, the focus back in it). Typing the whole date then adds the
// patient once.
TEST(ClaimCheckScenario, AHalfTypedBirthDateAddsNoPatientAndIsMarkedAsTheSaveMarksIt) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  s.Nav("iClaim_FormEntry");
  ASSERT_EQ(s.ModuleClass(), "TfrmClaimOriginal");
  s.Type("edt_08B", "HALFDATE, ANN");
  auto* birth = s.Find<QLineEdit>("edtD_10");
  ASSERT_NE(birth, nullptr);
  for (const char* typed : {"25", "13451980"}) {
    SCOPED_TRACE(typed);
    s.Type("edtD_10", typed);
    const QString shown = birth->displayText();
    s.Dialogs.Shown.clear();
    s.Keys("Tab");  // on to the next box
    EXPECT_EQ(TScenario::Count("tblPatient"), 0);
    EXPECT_EQ(s.LastMessage(), "The Box : 10 - Patient's Birth Date holds \"" + shown +
                                   "\", which is not a calendar date. Enter the date as MM/DD/YYYY.");
    EXPECT_EQ(QApplication::focusWidget(), birth);
  }
  s.Type("edtD_10", "02251980");
  s.Keys("Tab");
  EXPECT_EQ(s.LastMessage(), "New Patient Successfully added.");
  EXPECT_EQ(TScenario::Value("SELECT FL08_B || '|' || FL10 FROM tblPatient"), "HALFDATE, ANN|02/25/1980");
  s.Type("edtD_10", "02251980");
  s.Keys("Tab");
  EXPECT_EQ(TScenario::Count("tblPatient"), 1);
}

// A birth year typed whole is kept whole: the patient the form-entry
// screen adds holds 06/15/1915, and picking that patient into a new claim
// fills box 10 with 06/15/1915, not a century later. A row stored with a
// two-digit year reads as before (06/15/15 is 2015), and typing that date
// whole for that patient adds no second row.
TEST(ClaimCheckScenario, ABirthYearTypedWholeIsKeptByThePatientAndThePick) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  TScenario::Exec("INSERT INTO tblPatient (FL08_B, FL10) VALUES ('YOUNG, YVES', '06/15/15')");
  s.Nav("iClaim_FormEntry");
  ASSERT_EQ(s.ModuleClass(), "TfrmClaimOriginal");
  struct {
    const char* name;
    const char* typed;
    const char* added;  // the birth date stored for the patient ("": none added)
  } typedCases[] = {{"ELDER, OLIVE", "06151915", "06/15/1915"}, {"YOUNG, YVES", "06152015", ""}};
  for (const auto& c : typedCases) {
    SCOPED_TRACE(c.name);
    s.Type("edt_08B", c.name);
    s.Type("edtD_10", c.typed);
    s.Dialogs.Shown.clear();
    s.Keys("Tab");
    const std::string stored = std::string("SELECT FL10 FROM tblPatient WHERE FL08_B = '") + c.name + "'";
    if (*c.added) {
      EXPECT_EQ(s.LastMessage(), "New Patient Successfully added.");
      EXPECT_EQ(TScenario::Value(stored), c.added);
    } else {
      EXPECT_TRUE(s.Dialogs.Shown.empty()) << s.LastMessage().toStdString();
      EXPECT_EQ(TScenario::Value("SELECT COUNT(*) FROM tblPatient WHERE FL08_B = '" + std::string(c.name) + "'"), "1");
    }
  }
  struct {
    const char* name;
    const char* box10;
  } pickCases[] = {{"ELDER, OLIVE", "06/15/1915"}, {"YOUNG, YVES", "06/15/2015"}};
  for (const auto& c : pickCases) {
    SCOPED_TRACE(c.name);
    s.Main->actFileNewExecute();
    TScenario::Settle();
    ASSERT_NE(s.ModuleAs<TfrmClaimOriginal>(), nullptr);
    TfrmBaseSDIGridDetail* picker = s.OpenBoxPickList("edt_08A");
    ASSERT_NE(picker, nullptr);
    const TKRVGridModel& model = *picker->grdData->Model();
    const int nameColumn = model.ColumnOfField("FL08_B");
    int row = -1;
    for (int r = 0; r < model.rowCount(); ++r)
      if (model.CellText(r, nameColumn) == c.name) row = r;
    ASSERT_GE(row, 0);
    const QPointer<TfrmBaseSDIGridDetail> open(picker);  // a pick closes and deletes the list
    TScenario::DoubleClickRow(picker->grdData, row, nameColumn);
    EXPECT_EQ(s.Text("edt_08B"), c.name);
    EXPECT_EQ(s.Text("edtD_10"), c.box10);
    if (open && open->isVisible()) open->close();
    TScenario::Settle();
  }
}

// A charge that would start in FL46's last place, and non-covered charges
// adding to ten million, are refused by Save, naming the box, with the
// cell that does not fit focused and nothing stored.
TEST(ClaimCheckScenario, AmountsWiderThanTheirBoxesAreRefusedAtTheSave) {
  TScenario s;
  s.Nav("iClaim_FormEntry");
  ASSERT_EQ(s.ModuleClass(), "TfrmClaimOriginal");
  s.Type("edt_01A", "General Hospital");
  s.Type("edt_08B", "Doe, Jane");
  QTableWidget* grid = s.ModuleAs<TfrmClaimOriginal>()->LineGrid().Grid();
  for (int row : {0, 1}) {
    TScenario::TypeCell(grid, row, lcFL42, "0450");
    TScenario::TypeCell(grid, row, lcFL45, "01/05/24");
  }
  TScenario::TypeCell(grid, 0, lcFL46, "1234567");
  TScenario::TypeCell(grid, 0, lcFL47, "1000000.00");
  struct Step {
    int row, column;
    const char* message;
  };
  const Step refused[] = {
      {0, lcFL47,
       "Line 1 of page 1, Box 47 - Total Charges holds \"1000000.00\", which does not fit its box: the form and the "
       "ECH file give it 9 places."},
      {1, lcFL48,
       "Line 2 of page 1, Box 48 - Non-Covered Charges holds \"0.01\", which takes the claim's total of 48 - "
       "Non-Covered Charges to 10000000.00, which does not fit the totals line: the form and the ECH file give the "
       "total 10 places."},
  };
  for (const Step& step : refused) {
    SCOPED_TRACE(step.message);
    s.Find<QWidget>("edt_80A")->setFocus();
    TScenario::Settle();
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    EXPECT_EQ(s.LastMessage(), step.message);
    EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 0);
    ASSERT_TRUE(grid->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(grid->currentRow(), step.row);
    EXPECT_EQ(grid->currentColumn(), step.column);
    // The clerk mends it; the next amounts go past the totals line.
    TScenario::TypeCell(grid, 0, lcFL47, "999999.99");
    TScenario::TypeCell(grid, 0, lcFL48, "9999999.99");
    TScenario::TypeCell(grid, 1, lcFL48, "0.01");
  }
  TScenario::TypeCell(grid, 1, lcFL48, "0");
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
  EXPECT_EQ(TScenario::Value("SELECT SUM(FL48) FROM tbl_PARTC_Main"), "9999999.99");
}

}  // namespace
