// The lists a claim box opens (double-click) are the main window's popup
// lists: one window per list kind, brought to the front for the box that
// asks again, closed when the claim screen is left, and picking only into
// the screen and box that asked for it. A code list opened from a box
// holding a code shows the rows of that code (the form-entry screen; the
// tabbed editor opens its code lists unfiltered).
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include <utility>
#include <vector>

#include "ScenarioHarness.h"
#include "app/claims/ClaimOriginal.h"
#include "app/claims/ClaimStore.h"
#include "app/claims/ClaimTab.h"
#include "app/reference/FormBaseSDIGridDetail.h"
#include "platform/grid/KRVDBGrid.h"

namespace box_lists {

// Opens a new claim on `tab` (the tabbed editor) or the form-entry screen.
bool OpenNewClaim(TScenario& s, bool tab) {
  s.Main->OpenClaim({-1, false, tab ? TClaimScreen::TabEntry : TClaimScreen::FormEntry});
  TScenario::Settle();
  const bool open = tab ? s.ModuleAs<TfrmClaimTab>() != nullptr : s.ModuleAs<TfrmClaimOriginal>() != nullptr;
  EXPECT_TRUE(open) << s.ModuleClass().toStdString();
  return open;
}

// Types `code` into box `box` of the docked claim screen (its page shown on
// the tabbed editor) and double-clicks the box.
void AskForList(TScenario& s, const QString& box, const QString& code) {
  if (auto* pages = s.Find<QTabWidget>("pcMain")) pages->setCurrentIndex(TfrmClaimTab::PageOf(box));
  TScenario::Settle();
  s.Type(box, code);
  QWidget* widget = s.Find(box);
  ASSERT_NE(widget, nullptr) << box.toStdString();
  QTest::mouseDClick(widget, Qt::LeftButton);
  TScenario::Settle();
}

// The window of the list of class `cls` that shows, null when none does; a
// test failure when more than one shows or the main window does not keep
// it among its popup lists.
TfrmBaseSDIGridDetail* ShownList(TScenario& s, const QString& cls) {
  QList<TfrmBaseSDIGridDetail*> shown;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* list = dynamic_cast<TfrmBaseSDIGridDetail*>(top); list && list->isVisible() && list->ClassName() == cls)
      shown << list;
  EXPECT_LE(shown.size(), 1) << cls.toStdString() << " windows shown";
  if (shown.isEmpty()) return nullptr;
  EXPECT_EQ(s.Main->PopupLists().count(shown[0]), 1) << cls.toStdString() << " is no popup list of the main window";
  return shown[0];
}

// Closes the lists left open, so that none outlives its scenario.
void CloseLists() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* list = dynamic_cast<TfrmBaseSDIGridDetail*>(top); list && list->isVisible()) list->close();
  TScenario::Settle();
}

QStringList Codes(TfrmBaseSDIGridDetail& list) {
  QStringList codes;
  for (int row = 0; row < list.grdData->Model()->rowCount(); ++row) codes << list.grdData->Model()->CellText(row, 0);
  return codes;
}

// Every code list holds A01 and B02.
void StoreCodes() {
  for (const char* insert : {"INSERT INTO tblDiagnosis (CODEREF, CODEDESIGNATION) VALUES ('%1', 'Code %1')",
                             "INSERT INTO tblECICode (CODE_ID, DESCRIPTION) VALUES ('%1', 'Code %1')",
                             "INSERT INTO tblPPSCodes (CODE_ID, DESCRIPTION) VALUES ('%1', 'Code %1')",
                             "INSERT INTO tblDiagnosisProcedures (CODE_ID, DESCRIPTION) VALUES ('%1', 'Code %1')"})
    for (const char* code : {"A01", "B02"}) TScenario::Exec(QString::fromLatin1(insert).arg(code).toStdString());
}

// Every code list holds A01 and B02, questions answer No, and a new claim
// is open on `tab` (the tabbed editor) or the form-entry screen.
bool OpenNewClaimWithCodes(TScenario& s, bool tab) {
  s.Dialogs.WhenEmpty = TMsgResult::No;
  StoreCodes();
  return OpenNewClaim(s, tab);
}

// Boxes double-clicked in turn, each after its code was typed, on one
// screen (after the first ask, the clerk's own find `typed` run in the
// list when there is one): the list (of the one kind) then shows `rows`, its
// find box `find` and its Clear `clear`; the first row picked goes into the
// last box asked, the boxes asked before keep what was typed.
struct TAskCase {
  const char* name;
  bool tab;
  const char* list;
  std::vector<std::pair<const char*, const char*>> asks;  // box, typed code
  QStringList rows;
  const char* find;
  bool clear;
  const char* typed = nullptr;
};
const TAskCase kAskCases[] = {
    {"form entry, FL67A holding A01", false, "TfrmDiagnosis", {{"edt_67A", "A01"}}, {"A01"}, "A01", true},
    {"form entry, FL67A empty", false, "TfrmDiagnosis", {{"edt_67A", ""}}, {"A01", "B02"}, "", false},
    {"form entry, FL69 holding B02", false, "TfrmDiagnosis", {{"edt_69", "B02"}}, {"B02"}, "B02", true},
    {"form entry, FL71 holding A01", false, "TfrmPPS", {{"edt_71", "A01"}}, {"A01"}, "A01", true},
    {"form entry, FL72B holding B02", false, "TfrmECI", {{"edt_72B", "B02"}}, {"B02"}, "B02", true},
    {"form entry, FL74A holding A01", false, "TfrmDiagProc", {{"edt_74A", "A01"}}, {"A01"}, "A01", true},
    {"form entry, the open list asked again by FL67B holding B02", false, "TfrmDiagnosis",
     {{"edt_67A", "A01"}, {"edt_67B", "B02"}}, {"B02"}, "B02", true},
    {"form entry, the open list asked again by an empty FL67B", false, "TfrmDiagnosis",
     {{"edt_67A", "A01"}, {"edt_67B", ""}}, {"A01", "B02"}, "", false},
    {"form entry, FL71 holding A01, then emptied", false, "TfrmPPS", {{"edt_71", "A01"}, {"edt_71", ""}},
     {"A01", "B02"}, "", false},
    {"form entry, FL72A holding A01, then an empty FL72B", false, "TfrmECI", {{"edt_72A", "A01"}, {"edt_72B", ""}},
     {"A01", "B02"}, "", false},
    {"form entry, FL74A holding A01, then an empty FL74B", false, "TfrmDiagProc",
     {{"edt_74A", "A01"}, {"edt_74B", ""}}, {"A01", "B02"}, "", false},
    {"form entry, the clerk's find after FL67A, then an empty FL67B", false, "TfrmDiagnosis",
     {{"edt_67A", "A01"}, {"edt_67B", ""}}, {"B02"}, "B0", true, "B0"},
    {"form entry, the clerk's find after FL67A, then FL67B holding A01", false, "TfrmDiagnosis",
     {{"edt_67A", "A01"}, {"edt_67B", "A01"}}, {"A01"}, "A01", true, "B0"},
    {"tabbed editor, FL67A holding A01", true, "TfrmDiagnosis", {{"edt_67A", "A01"}}, {"A01", "B02"}, "", false},
    {"tabbed editor, the open list asked again by FL67B", true, "TfrmDiagnosis",
     {{"edt_67A", "A01"}, {"edt_67B", ""}}, {"A01", "B02"}, "", false},
};

TEST(BoxListScenario, ABoxsCodeListOpensOnceFilteredByTheCodeTypedAndPicksIntoThatBox) {
  for (const TAskCase& c : kAskCases) {
    SCOPED_TRACE(c.name);
    TScenario s;
    ASSERT_TRUE(OpenNewClaimWithCodes(s, c.tab));
    QPointer<TfrmBaseSDIGridDetail> first;
    for (const auto& [box, code] : c.asks) {
      AskForList(s, box, code);
      TfrmBaseSDIGridDetail* list = ShownList(s, c.list);
      ASSERT_NE(list, nullptr) << box;
      if (!first) {
        first = list;
        if (c.typed) {
          list->txtFind->clear();
          QTest::keyClicks(list->txtFind, QString::fromLatin1(c.typed));
          QTest::keyClick(list->txtFind, Qt::Key_Return);
          TScenario::Settle();
        }
      }
      EXPECT_EQ(list, first.data()) << "a second window of the list";
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(Codes(*first), c.rows);
    EXPECT_EQ(first->txtFind->text(), QString::fromLatin1(c.find));
    EXPECT_EQ(first->lblFindClear->isEnabled(), c.clear);
    TScenario::DoubleClickRow(first->grdData, 0);
    const auto& last = c.asks.back();
    EXPECT_EQ(s.Text(last.first), c.rows.value(0));
    for (const auto& [box, code] : c.asks) {
      if (box != last.first) {
        EXPECT_EQ(s.Text(box), code) << box;
      }
    }
    EXPECT_EQ(ShownList(s, c.list), nullptr) << "the pick closes the list";
    CloseLists();
  }
}

// Two lists open from one screen: a pick in the first fills the box that
// asked for it, not the box that asked for the other list since.
TEST(BoxListScenario, APickFillsTheBoxThatAskedForItsListWhateverWasAskedSince) {
  for (const bool tab : {false, true}) {
    SCOPED_TRACE(tab ? "tabbed editor" : "form entry");
    TScenario s;
    ASSERT_TRUE(OpenNewClaimWithCodes(s, tab));
    AskForList(s, "edt_67A", "");
    AskForList(s, "edt_72A", "");
    TfrmBaseSDIGridDetail* diagnoses = ShownList(s, "TfrmDiagnosis");
    ASSERT_NE(diagnoses, nullptr);
    ASSERT_NE(ShownList(s, "TfrmECI"), nullptr);
    TScenario::DoubleClickRow(diagnoses->grdData, 1);
    EXPECT_EQ(s.Text("edt_67A"), "B02");
    EXPECT_EQ(s.Text("edt_72A"), "");
    CloseLists();
  }
}

// A list a box opened is the main window's, once for its kind however
// often the box asks, and it closes when its claim screen is left.
struct TLeaveCase {
  const char* name;
  bool tab;
  const char* box;
  const char* list;
  const char* leaveTo;  // the navigation item that leaves the screen
};
const TLeaveCase kLeaveCases[] = {
    {"form entry, FL08A for the claim list", false, "edt_08A", "TfrmPatient", "iClaim_ClaimList"},
    {"form entry, FL67A for the tabbed editor", false, "edt_67A", "TfrmDiagnosis", "iClaim_TabEntry"},
    {"form entry, FL50A for the payer list", false, "edt_50A", "TfrmInsurance", "iTables_Insurance"},
    {"tabbed editor, FL08A for the claim list", true, "edt_08A", "TfrmPatient", "iClaim_ClaimList"},
    {"tabbed editor, FL67A for the form-entry screen", true, "edt_67A", "TfrmDiagnosis", "iClaim_FormEntry"},
    {"tabbed editor, FL81B1 for the home screen", true, "edt_81B1", "TfrmCodeCodes", nullptr},
};

TEST(BoxListScenario, ABoxsListIsTheMainWindowsOnceAndClosesWithItsScreen) {
  for (const TLeaveCase& c : kLeaveCases) {
    SCOPED_TRACE(c.name);
    TScenario s;
    s.Dialogs.WhenEmpty = TMsgResult::No;
    ASSERT_TRUE(OpenNewClaim(s, c.tab));
    AskForList(s, c.box, "");
    const QPointer<TfrmBaseSDIGridDetail> list = ShownList(s, c.list);
    ASSERT_TRUE(list);
    AskForList(s, c.box, "");
    EXPECT_EQ(ShownList(s, c.list), list.data());
    EXPECT_EQ(s.Main->PopupLists().size(), 1);
    if (c.leaveTo) s.Nav(c.leaveTo);
    else s.Main->mbtHomeScreen->trigger();
    TScenario::Settle();
    EXPECT_TRUE(s.Main->PopupLists().isEmpty());
    EXPECT_FALSE(list && list->isVisible()) << "the list is still shown";
  }
}

// The diagnosis list FL67A of the tabbed editor opened, the clerk goes to
// the claim list and starts a new claim on the form-entry screen: the old
// list (if any of it is left) writes nothing into the new claim.
TEST(BoxListScenario, AListOfAScreenLeftPicksNothingIntoALaterClaim) {
  TScenario s;
  ASSERT_TRUE(OpenNewClaimWithCodes(s, true));
  AskForList(s, "edt_67A", "");
  const QPointer<TfrmBaseSDIGridDetail> old = ShownList(s, "TfrmDiagnosis");
  ASSERT_TRUE(old);
  s.Nav("iClaim_ClaimList");
  ASSERT_EQ(s.ModuleClass(), "TfrmClaimList");
  s.Main->actFileNewExecute();
  TScenario::Settle();
  ASSERT_NE(s.ModuleAs<TfrmClaimOriginal>(), nullptr);
  if (old) {
    if (old->isHidden()) old->show();
    TScenario::DoubleClickRow(old->grdData, 0);
  }
  EXPECT_EQ(s.Text("edt_67A"), "");
  if (old) old->close();
  TScenario::Settle();
}

// One payer, one provider and one other provider to pick.
void StoreParties() {
  TScenario::Exec(
      "INSERT INTO tblInsurance (FL38_A, FL38_B, FL38_B2, FL38_C, FL38_D, FL38_E) "
      "VALUES ('ACME HEALTH', '1 MAIN ST', 'SUITE 5', 'SPRINGFIELD', 'IL', '62701')");
  TScenario::Exec(
      "INSERT INTO tblProvider (FL01_1, FL01_2, FL01_3, FL01_4, PROVIDERNPI, PROVIDEREIN) "
      "VALUES ('CITY CLINIC', '2 ELM ST', 'SPRINGFIELD IL 62701', '5550100', '1234567893', '12-3456789')");
  TScenario::Exec(
      "INSERT INTO tblProvider2 (FL01_1, FL01_1B, PROVIDERNPI, PROVIDEREIN, PROVIDERQUALIFIER) "
      "VALUES ('ROE', 'RICHARD', '1999999984', 'E1', '0B')");
}

// Double-clicks FL38 and answers the payer-source picker with `button`
// ("btnInsuranceList", "btnProvider", "btnPatient").
void AskForFL38(TScenario& s, const char* button) {
  if (auto* pages = s.Find<QTabWidget>("pcMain")) pages->setCurrentIndex(TfrmClaimTab::PageOf("edt_38A"));
  TScenario::Settle();
  QWidget* fl38 = s.Find("edt_38A");
  ASSERT_NE(fl38, nullptr);
  bool answered = false;
  TScenario::WhenModal<QDialog>([button, &answered](QDialog& picker) {
    auto* b = picker.findChild<QPushButton*>(QLatin1String(button));
    ASSERT_NE(b, nullptr) << button;
    b->click();
    answered = true;
  });
  QTest::mouseDClick(fl38, Qt::LeftButton);
  TScenario::Settle();
  EXPECT_TRUE(answered) << "no payer-source picker";
}

// The boxes a payer, provider or other-provider pick may fill.
const char* const kPartyBoxes[] = {"edt_01A", "edt_01B", "edt_01C", "edt_01D", "edt_02A",  "edt_02B",  "edt_02C",
                                   "edt_02D", "edt_05",  "edt_56",  "edt_38A", "edt_38B",  "edt_38C1", "edt_38C2",
                                   "edt_38C3", "edt_50A", "edt_67A", "edt_761", "edt_763", "edt_764",  "edt_765"};

// Boxes asking in turn for their lists (FL38 through the payer-source
// picker's button), then a row picked in the list `pickIn`: the pick fills
// `fills` (the boxes of the last ask of that list) and no other party box.
struct TPartyCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> asks;  // box, the picker's button for FL38 (else null)
  const char* pickIn;
  std::vector<std::pair<const char*, const char*>> fills;
};
const TPartyCase kPartyCases[] = {
    {"FL38 asks for the payer list, then FL50A; the payer goes into FL50A",
     {{"edt_38A", "btnInsuranceList"}, {"edt_50A", nullptr}},
     "TfrmInsurance",
     {{"edt_50A", "ACME HEALTH"}}},
    {"FL38 asks for the provider list, FL50A for the payer list; the provider goes into FL38",
     {{"edt_38A", "btnProvider"}, {"edt_50A", nullptr}},
     "TfrmProvider",
     {{"edt_38A", "CITY CLINIC"}, {"edt_38B", "2 ELM ST"}, {"edt_38C1", "SPRINGFIELD IL 62701"}, {"edt_38C2", "5550100"}}},
    {"FL38 asks for the provider list, FL50A for the payer list; the payer goes into FL50A",
     {{"edt_38A", "btnProvider"}, {"edt_50A", nullptr}},
     "TfrmInsurance",
     {{"edt_50A", "ACME HEALTH"}}},
    {"FL38 asks for the payer list, FL01A for the provider list; the payer fills FL38",
     {{"edt_38A", "btnInsuranceList"}, {"edt_01A", nullptr}},
     "TfrmInsurance",
     {{"edt_38A", "ACME HEALTH"},
      {"edt_38B", "1 MAIN ST"},
      {"edt_38C1", "SUITE 5"},
      {"edt_38C2", "SPRINGFIELD"},
      {"edt_38C3", "IL 62701"}}},
    {"FL38 asks for the provider list, then FL01A; the provider fills FL01",
     {{"edt_38A", "btnProvider"}, {"edt_01A", nullptr}},
     "TfrmProvider",
     {{"edt_01A", "CITY CLINIC"},
      {"edt_01B", "2 ELM ST"},
      {"edt_01C", "SPRINGFIELD IL 62701"},
      {"edt_01D", "5550100"},
      {"edt_56", "1234567893"},
      {"edt_05", "12-3456789"}}},
    {"FL76 asks for the other providers, FL67A for the diagnoses; the other provider fills FL76",
     {{"edt_761", nullptr}, {"edt_67A", nullptr}},
     "TfrmProvider2",
     {{"edt_761", "1999999984"}, {"edt_763", "E1"}, {"edt_764", "ROE"}, {"edt_765", "RICHARD"}}},
};

TEST(BoxListScenario, APickFillsTheBoxesOfTheLastAskOfItsOwnListWhateverAnotherListWasAskedSince) {
  for (const bool tab : {false, true}) {
    for (const TPartyCase& c : kPartyCases) {
      SCOPED_TRACE(std::string(tab ? "tabbed editor, " : "form entry, ") + c.name);
      TScenario s;
      StoreParties();
      ASSERT_TRUE(OpenNewClaimWithCodes(s, tab));
      for (const auto& [box, button] : c.asks) {
        if (button) AskForFL38(s, button);
        else AskForList(s, box, "");
      }
      TfrmBaseSDIGridDetail* list = ShownList(s, c.pickIn);
      ASSERT_NE(list, nullptr) << c.pickIn;
      QMap<QString, QString> before;
      for (const char* box : kPartyBoxes) before[box] = s.Text(box);
      TScenario::DoubleClickRow(list->grdData, 0);
      QMap<QString, QString> expected = before;
      for (const auto& [box, value] : c.fills) expected[box] = value;
      for (const char* box : kPartyBoxes) EXPECT_EQ(s.Text(box), expected[box]) << box;
      CloseLists();
    }
  }
}

// Types the provider's name (FL01) and, with `patient`, the patient's
// name (FL08), the boxes a Save requires.
void TypeRequiredBoxes(TScenario& s, bool patient) {
  for (const auto& [box, text] : {std::pair{"edt_01A", "GENERAL HOSPITAL"}, std::pair{"edt_08B", "ROE, ANN"}}) {
    if (!patient && QLatin1String(box) == QLatin1String("edt_08B")) continue;
    if (auto* pages = s.Find<QTabWidget>("pcMain")) pages->setCurrentIndex(TfrmClaimTab::PageOf(box));
    s.Type(box, text);
  }
}

// The list a box of a claim opened, with the claim saved by the toolbar's
// Save: the screen starts a new claim and the list closes with the saved
// claim, so none of its picks reaches the new one.
struct TSaveCase {
  const char* box;
  const char* list;
  std::vector<const char*> filledByAPick;
};
const TSaveCase kSaveCases[] = {
    {"edt_67A", "TfrmDiagnosis", {"edt_67A"}},
    {"edt_08A", "TfrmPatient", {"edt_08A", "edt_08B", "edt_09A", "edt_09B"}},
};

TEST(BoxListScenario, ASaveThatStartsANewClaimClosesTheListsOfTheSavedClaim) {
  for (const bool tab : {false, true}) {
    for (const TSaveCase& c : kSaveCases) {
      SCOPED_TRACE(std::string(tab ? "tabbed editor, " : "form entry, ") + c.box);
      TScenario s;
      TScenario::Exec(
          "INSERT INTO tblPatient (FL08_A, FL08_B, FL09_A, FL09_B) VALUES ('INS-1', 'DOE, JANE', '1 MAIN ST', "
          "'SPRINGFIELD')");
      ASSERT_TRUE(OpenNewClaimWithCodes(s, tab));
      TypeRequiredBoxes(s, true);
      AskForList(s, c.box, "");
      const QPointer<TfrmBaseSDIGridDetail> list = ShownList(s, c.list);
      ASSERT_TRUE(list);
      ASSERT_TRUE(s.Button("btnMTBCommit"));
      EXPECT_EQ(s.LastMessage(), QString::fromLatin1(kClaimSavedMessage));
      EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 1);
      EXPECT_EQ(ShownList(s, c.list), nullptr) << "the saved claim's list is still shown";
      EXPECT_TRUE(s.Main->PopupLists().isEmpty());
      if (list) {
        // Whatever is left of it picks nothing into the new claim.
        if (list->isHidden()) list->show();
        TScenario::DoubleClickRow(list->grdData, 0);
      }
      for (const char* box : c.filledByAPick) EXPECT_EQ(s.Text(box), "") << box;
      CloseLists();
    }
  }
}

// A Save refused (the patient's name missing) keeps the claim on the
// screen and its lists open: a pick still fills the box that asked, on the
// same claim, which the mended Save then stores.
TEST(BoxListScenario, ARefusedSaveKeepsTheListsAndTheirPickFillsTheSameClaim) {
  for (const bool tab : {false, true}) {
    SCOPED_TRACE(tab ? "tabbed editor" : "form entry");
    TScenario s;
    ASSERT_TRUE(OpenNewClaimWithCodes(s, tab));
    TypeRequiredBoxes(s, false);
    AskForList(s, "edt_67A", "");
    const QPointer<TfrmBaseSDIGridDetail> list = ShownList(s, "TfrmDiagnosis");
    ASSERT_TRUE(list);
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    EXPECT_TRUE(s.LastMessage().contains("08 - Patient's Name")) << s.LastMessage().toStdString();
    EXPECT_EQ(TScenario::Count("tbl_PARTA_Main"), 0);
    EXPECT_EQ(ShownList(s, "TfrmDiagnosis"), list.data());
    ASSERT_TRUE(list);
    TScenario::DoubleClickRow(list->grdData, 1);
    EXPECT_EQ(s.Text("edt_67A"), "B02");
    EXPECT_EQ(s.Text("edt_01A"), "GENERAL HOSPITAL");
    TypeRequiredBoxes(s, true);
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    EXPECT_EQ(s.LastMessage(), QString::fromLatin1(kClaimSavedMessage));
    EXPECT_EQ(TScenario::Value("SELECT FL67_A FROM tbl_PARTE_Main"), "B02");
    CloseLists();
  }
}

}  // namespace box_lists
