// The lists a claim box opens (double-click) are the main window's popup
// lists: one window per list kind, brought to the front for the box that
// asks again, closed when the claim screen is left, and picking only into
// the screen and box that asked for it. A code list opened from a box
// holding a code shows the rows of that code (the form-entry screen; the
// tabbed editor opens its code lists unfiltered).
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTabWidget>

#include <utility>
#include <vector>

#include "ScenarioHarness.h"
#include "app/claims/ClaimOriginal.h"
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
    s.Dialogs.WhenEmpty = TMsgResult::No;
    StoreCodes();
    ASSERT_TRUE(OpenNewClaim(s, c.tab));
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
    s.Dialogs.WhenEmpty = TMsgResult::No;
    StoreCodes();
    ASSERT_TRUE(OpenNewClaim(s, tab));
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
  s.Dialogs.WhenEmpty = TMsgResult::No;
  StoreCodes();
  ASSERT_TRUE(OpenNewClaim(s, true));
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

}  // namespace box_lists
