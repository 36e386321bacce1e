// The payer, provider and code lists on the program's own tables: each one
// opens, finds (quotes, %, _, letters outside ASCII), adds, edits, deletes
// after its question, exports what it shows, and hands its picks to a
// stand-in claim screen; the module registry knows every one.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <map>
#include <memory>

#include "ReferenceTestUtil.h"
#include "app/shell/ClaimState.h"
#include "app/reference/CodeCodes.h"
#include "app/reference/CodeList.h"
#include "app/reference/Codes.h"
#include "app/reference/Diagnosis.h"
#include "app/reference/Insurance.h"
#include "app/reference/Occurrence.h"
#include "app/reference/Patient.h"
#include "app/reference/Provider.h"
#include "app/reference/Provider2.h"
#include "app/reference/ReferenceModules.h"
#include "app/shell/Globals.h"
#include "app/shell/ModuleRegistry.h"
#include "ScriptedDialogs.h"
#include "app/shell/ShellHooks.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"

using listtest::Settle;
using listtest::TStandInClaim;

namespace {

using TMaker = std::function<TfrmBaseSDIGridDetail*()>;

// Wraps the creation of one list class in a callable, so that lists of different classes can stand
// in one table of cases. Nothing is built until the callable is invoked, and the form then comes
// back as its common base.
template <class T>
TMaker Maker() {
  return [] { return static_cast<TfrmBaseSDIGridDetail*>(TfrmBase::Create<T>()); };
}

class ReferenceListsTest : public ::testing::Test {
 protected:
  // The tables must exist before a form opens on them. The hook captures this fixture, so it may
  // not outlive the test.
  void SetUp() override {
    listtest::MakeListTables(Db);
    ClaimServices().ClaimOriginal = [this] { return static_cast<QWidget*>(&Claim); };
  }
  // These hooks are reached through global accessors and hold lambdas that capture the fixture or
  // locals of a test body. Left set, they would point into destroyed objects when the next test
  // runs.
  void TearDown() override {
    ClaimServices().ClaimOriginal = nullptr;
    ClaimServices().RevenueCodes = nullptr;
    ListExportRunner() = nullptr;
  }
  // The form comes back in a QPointer because a list may close and delete itself, after a pick for
  // instance, and the pointer then reads null instead of dangling. Settle runs first so that the
  // caller can look at the rows at once.
  QPointer<TfrmBaseSDIGridDetail> Open(const TMaker& make) {
    QPointer<TfrmBaseSDIGridDetail> form = make();
    Settle();
    return form;
  }
  // Accepts a form that has already gone and then only settles. Qt holds deferred deletes back
  // until control returns to an event loop, which a test body does not do, so they are sent by
  // hand; the caller's QPointer turns null once the form is destroyed.
  static void Dispose(QPointer<TfrmBaseSDIGridDetail>& form) {
    if (form) form->close();
    Settle();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Reads the text of one column from top to bottom, in the order the model holds the rows, so
  // comparisons against the result also check the row order. The column is a model column, not a
  // position on screen.
  static QStringList Column(TfrmBaseSDIGridDetail& form, int column) {
    QStringList values;
    for (int row = 0; row < form.grdData->Model()->rowCount(); ++row)
      values << form.grdData->Model()->CellText(row, column);
    return values;
  }
  // Setting the text from code does not count as user input, so the data link is told separately
  // that the field is being edited and has changed. A box that is not a TKRVDBEdit is passed over
  // in silence, and the failure would then show only in later checks.
  static void Type(QWidget* box, const QString& text) {
    if (auto* edit = dynamic_cast<TKRVDBEdit*>(box)) {
      edit->setText(text);
      edit->DataLink().EditField();
      edit->DataLink().SetModified();
    }
  }

  // Declared first and therefore destroyed last, after the dialogs and the claim screen.
  listtest::TListDatabase Db;
  // Answers holds the replies to coming questions and must be filled before the action that asks;
  // Shown collects each dialog that came up, refusals included.
  TScriptedDialogs Dialogs;
  // Records what a list hands over: Picks holds one entry per pick, Boxes the box names with their
  // texts.
  TStandInClaim Claim;
};

// One row per list for the shared life-cycle test. A new list joins that test by getting a row
// here.
struct TListCase {
  const char* name;
  TMaker make;
  // Pasted into SQL as it stands, like firstField, so both must be plain identifiers.
  const char* table;
  // Must be the field behind the form's first edit box and also a column of the grid, since the
  // test types into the one and reads the other.
  const char* firstField;
  const char* text;         // typed into the first box; the find looks for part of it
  const char* find;         // typed into the find box (other case, with quotes, % or _)
  const char* exportTitle;
};

// Built before main runs, when no QApplication exists yet. That works because Maker only creates a
// callable here and no widget. Each find text is a piece of its typed text in another letter case
// or with special characters: q_1 has to find Q_100.
const TListCase kLists[] = {
    {"payers", Maker<TfrmInsurance>(), "tblInsurance", "FL38_A", "O'Hara 100% Z\u00fcrich", "'HARA 100% z\u00dc",
     "UB04 Insurance"},
    {"providers", Maker<TfrmProvider>(), "tblProvider", "FL01_1", "St. Zo\u00eb_Clinic", "zo\u00cb_c",
     "UB04 Provider/Facility"},
    {"other providers", Maker<TfrmProvider2>(), "tblProvider2", "FL01_1", "\u00c5ngstr\u00f6m", "\u00e5NGSTR\u00d6M",
     "UB04 Provider"},
    {"diagnoses", Maker<TfrmDiagnosis>(), "tblDiagnosis", "CODEREF", "A01.0'%", "01.0'%", "UB04 Diagnosis"},
    {"procedures", Maker<TfrmProcedures>(), "tblProcedure", "CODEREF", "Q_100", "q_1", "UB04 Procedure"},
    {"ECI", Maker<TfrmECI>(), "tblECICode", "CODE_ID", "E%81_x", "e%8", "UB04 ECI"},
    {"PPS", Maker<TfrmPPS>(), "tblPPSCodes", "CODE_ID", "P_1%", "_1%", "UB04 PPS"},
    {"diagnosis/procedure", Maker<TfrmDiagProc>(), "tblDiagnosisProcedures", "CODE_ID", "D'P_\u00e9", "'p_\u00c9",
     "UB04 Diagnosis/Procedure"},
    {"code/code", Maker<TfrmCodeCodes>(), "tblCodeCodes", "LEFT_CODE", "B%", "b%", "UB04 Codes"},
    {"occurrence", Maker<TfrmOccurrence>(), "FL31", "VACODE", "_%", "_%", "UB04 Occurence"},
};

// Two plain rows each list finds past: neither holds the find text, and a
// find that took % or _ as wildcards would show them.
void AddPlainRows(listtest::TListDatabase& db, const TListCase& c) {
  // In the occurrence case the find text is _%. Read as wildcards it would match AA and ZZ as well
  // and show three rows; read literally it matches only the row typed by the test.
  for (const char* value : {"AA", "ZZ"})
    db.Exec(std::string("INSERT INTO ") + c.table + " (" + c.firstField + ") VALUES ('" + value + "')");
}

// Takes every list through one life cycle, and each step builds on the one before: 2 plain rows, 3
// after the add, 1 while the find is on, 3 again once it is cleared, 3 after a refused delete and
// 2 after the confirmed one.
TEST_F(ReferenceListsTest, EachListAddsFindsEditsExportsAndDeletesAfterItsQuestion) {
  for (const TListCase& c : kLists) {
    SCOPED_TRACE(c.name);
    AddPlainRows(Db, c);
    auto form = Open(c.make);
    ASSERT_TRUE(form);
    ASSERT_EQ(form->grdData->Model()->rowCount(), 2);
    // Used as it is to read cells, and turned into a grid position further down, because the
    // entries of the find combo box are numbered by the positions of the columns.
    const int column = form->grdData->Model()->ColumnOfField(c.firstField);
    ASSERT_GE(column, 0);

    // New, type, Save: the row is stored with its change stamp.
    form->actFileNew->trigger();
    ASSERT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsInsert);
    Type(form->FirstEditControl(), QString::fromUtf8(c.text));
    form->actEditCommit->trigger();
    // The number of dialogs shown is printed on failure: anything above 0 hints that the save was
    // refused with a message.
    ASSERT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsBrowse) << Dialogs.Shown.size();
    Settle();
    EXPECT_EQ(form->grdData->Model()->rowCount(), 3);
    // The plain rows were inserted by SQL without a stamp, so exactly one row, the one saved
    // through the form, may carry a change date.
    EXPECT_EQ(Db.Column(std::string("SELECT CHANGEUSER FROM ") + c.table + " WHERE CHANGEDATE IS NOT NULL", "CHANGEUSER").size(), 1u);

    // Find: literal, without letter case.
    form->cmbFind->setCurrentIndex(form->grdData->PositionOfColumn(column));
    form->txtFind->setText(QString::fromUtf8(c.find));
    form->lblFindNowClick();
    Settle();
    // One row proves both halves of the rule: the typed row is found despite its letter case, and
    // the plain rows stay out.
    EXPECT_EQ(Column(*form, column), QStringList{QString::fromUtf8(c.text)});

    // Export writes the rows shown, under the list's title.
    int exported = -1;
    QString title;
    // Stands in for the real export and walks the rows it is given. The count begins at -1, so an
    // export that never ran differs from one that ran over no rows. The lambda refers to locals of
    // this loop pass and is replaced in the next one.
    ListExportRunner() = [&](QWidget*, TKRVCustomDataSet& rows, const QString& name) {
      title = name;
      exported = 0;
      for (rows.First(); !rows.Eof(); rows.Next()) ++exported;
    };
    // Despite its name, this action starts the export.
    form->actEditEdit->trigger();
    EXPECT_EQ(title, c.exportTitle);
    // The find is still on, so only 1 of the 3 rows may be exported.
    EXPECT_EQ(exported, 1);

    // Edit the found row.
    Type(form->FirstEditControl(), QStringLiteral("AB"));
    form->actEditCommit->trigger();
    EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsBrowse);
    // The row now reads AB and no longer holds the find text, so the filter has to go before the
    // rows are counted.
    form->lblFindClearClick();
    Settle();
    EXPECT_EQ(form->grdData->Model()->rowCount(), 3);
    EXPECT_EQ(Db.Column(std::string("SELECT ") + c.firstField + " FROM " + c.table + " WHERE " + c.firstField + " = 'AB'",
                        c.firstField)
                  .size(),
              1u);

    // Delete asks; No keeps the row, Yes deletes it.
    Dialogs.Shown.clear();
    // One answer for one question; the next delete gets its own.
    Dialogs.Answers = {TMsgResult::No};
    form->actEditDelete->trigger();
    Settle();
    EXPECT_EQ(form->grdData->Model()->rowCount(), 3);
    Dialogs.Answers = {TMsgResult::Yes};
    form->actEditDelete->trigger();
    Settle();
    EXPECT_EQ(form->grdData->Model()->rowCount(), 2);
    // One question for each of the two deletes, and no other dialog in between.
    ASSERT_EQ(Dialogs.Shown.size(), 2u);
    EXPECT_EQ(Dialogs.Shown[0].buttons, TMsgButtons::YesNoDefaultNo);
    Dispose(form);
  }
}

// Two refusals in a row, first for characters and then for length. Both leave the new row in
// insert state, so the user can correct the text, and neither may let anything reach the table.
TEST_F(ReferenceListsTest, TextThatCannotBeStoredAsTypedIsRefusedWithAMessageOnItsBox) {
  auto form = Open(Maker<TfrmInsurance>());
  auto* insurance = static_cast<TfrmInsurance*>(form.data());
  form->actFileNew->trigger();
  Type(insurance->edt_Name, QString::fromUtf8("Ω Health \u674e"));
  form->actEditCommit->trigger();
  EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsInsert);  // what was typed stays
  // Must stop the test here if no dialog came up, because back() on an empty list is undefined.
  ASSERT_FALSE(Dialogs.Shown.empty());
  EXPECT_TRUE(Dialogs.Shown.back().text.startsWith("Name: "));
  EXPECT_TRUE(Dialogs.Shown.back().text.contains(QString::fromUtf8("Ω")));
  // The text has 27 characters, two more than the box can store, and no unusual ones, so only the
  // length can be refused.
  Type(insurance->edt_Name, QStringLiteral("A payer name longer than 25"));
  form->actEditCommit->trigger();
  EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsInsert);
  EXPECT_TRUE(Dialogs.Shown.back().text.contains("at most 25 characters"));
  EXPECT_TRUE(Db.Column("SELECT FL38_A FROM tblInsurance", "FL38_A").empty());
  // Drops the pending row, so that the form closes with no unsaved change.
  form->KRVtblData->Cancel();
  Dispose(form);
}

// The test types no ID, so the list itself has to supply one on each save: three saves into an
// empty table give 1, 2 and 3.
TEST_F(ReferenceListsTest, TheCodeCodeListNumbersEachNewRow) {
  auto form = Open(Maker<TfrmCodeCodes>());
  auto* codes = static_cast<TfrmCodeCodes*>(form.data());
  for (const char* left : {"B3", "A1", "ZZ"}) {
    form->actFileNew->trigger();
    Type(codes->edt_LeftCode, QString::fromLatin1(left));
    form->actEditCommit->trigger();
    ASSERT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsBrowse);
  }
  const auto ids = Db.Column("SELECT ID FROM tblCodeCodes ORDER BY ID", "ID");
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
  Dispose(form);
}

// The list shows one of two tables, chosen by a button. A find made on the first must carry over
// to the second, together with its text, its Clear button and the export.
TEST_F(ReferenceListsTest, TheOccurrenceListSwitchesTablesAndKeepsTheFindFilter) {
  Db.Exec("INSERT INTO FL31 (VACODE, VADESC) VALUES ('01', 'Accident')");
  Db.Exec("INSERT INTO FL31 (VACODE, VADESC) VALUES ('02', 'No fault insurance')");
  Db.Exec("INSERT INTO FL34 (VACODE, VADESC) VALUES ('A1', 'Birthdate insured A')");
  Db.Exec("INSERT INTO FL34 (VACODE, VADESC) VALUES ('05', 'Accident, no medical coverage')");
  Db.Exec("INSERT INTO FL34 (VACODE, VADESC) VALUES ('11', 'Onset of symptoms')");
  auto form = Open(Maker<TfrmOccurrence>());
  auto* occurrence = static_cast<TfrmOccurrence*>(form.data());
  // Entry 1 is the description. The text acc then matches Accident in row 01 but nothing in "No
  // fault insurance".
  form->cmbFind->setCurrentIndex(1);
  form->txtFind->setText("acc");
  form->lblFindNowClick();
  Settle();
  EXPECT_EQ(Column(*form, 0), QStringList{"01"});
  occurrence->btn_FL34->click();
  Settle();
  EXPECT_EQ(form->KRVtblData->TableName(), "FL34");
  // The same find, run on the other table: of its three descriptions only that of 05 contains acc.
  EXPECT_EQ(Column(*form, 0), QStringList{"05"});
  EXPECT_EQ(form->txtFind->text(), "acc");
  EXPECT_TRUE(form->lblFindClear->isEnabled());
  // The button of the table in use carries the colour, and the other one goes back to no style of
  // its own.
  EXPECT_TRUE(occurrence->btn_FL34->styleSheet().contains("C0DCC0"));
  EXPECT_TRUE(occurrence->btn_FL31->styleSheet().isEmpty());
  std::string sql;
  int exported = -1;
  ListExportRunner() = [&](QWidget*, TKRVCustomDataSet& rows, const QString&) {
    // The cast is unchecked and holds only while this list hands the export a TKRVQuery; with
    // another data set type it would be undefined behaviour.
    sql = static_cast<TKRVQuery&>(rows).SQLText();
    exported = 0;
    for (rows.First(); !rows.Eof(); rows.Next()) ++exported;
  };
  form->actEditEdit->trigger();
  // Compares the exact spelling, capital F and spaces included, so a change in how the statement
  // is put together can fail this check although the table is right.
  EXPECT_NE(sql.find(" From FL34"), std::string::npos) << sql;
  EXPECT_EQ(exported, 1) << sql;  // the row shown
  // Clear shows the whole of the table switched to.
  form->lblFindClearClick();
  Settle();
  // The rows come in the order they were inserted. Sorted by code they would begin with 05, and
  // sorted by description they would begin with 05 as well.
  EXPECT_EQ(Column(*form, 0), (QStringList{"A1", "05", "11"}));
  Dispose(form);
}

TEST_F(ReferenceListsTest, TheRevenueCodeListShowsFindsAndExportsTheBuiltInList) {
  // This list takes its rows from the hook and not from a table, so the hook has to be set before
  // the form opens.
  ClaimServices().RevenueCodes = [] {
    return std::vector<std::pair<QString, QString>>{
        {"0100", "ALL INCLUSIVE ROOM AND BOARD PLUS ANCILLARY"}, {"0110", "ROOM & BOARD - PRIVATE"},
        {"0250", "PHARMACY"}, {"0300", "LABORATORY"}};
  };
  int exported = -1;
  ListExportRunner() = [&](QWidget*, TKRVCustomDataSet& rows, const QString& title) {
    EXPECT_EQ(title, "UB04 Revenue Codes");
    exported = 0;
    for (rows.First(); !rows.Eof(); rows.Next()) ++exported;
  };
  auto form = Open(Maker<TfrmCodes>());
  // Asks whether the panel would show if the form did, so the answer does not depend on the form
  // being on screen.
  EXPECT_FALSE(form->pnlDetail->isVisibleTo(form));
  EXPECT_FALSE(form->actFileNew->isVisible());
  EXPECT_EQ(form->grdData->Model()->rowCount(), 4);
  form->actEditEdit->trigger();
  EXPECT_EQ(exported, 4);  // the list shown, not the table of the database

  form->cmbFind->setCurrentIndex(0);  // Code: the whole code
  // 011 is the beginning of 0110, yet nothing may be found, since a code has to match in full.
  form->txtFind->setText("011");
  form->lblFindNowClick();
  Settle();
  EXPECT_TRUE(Column(*form, 0).isEmpty());
  form->txtFind->setText("0110");
  form->lblFindNowClick();
  Settle();
  EXPECT_EQ(Column(*form, 0), QStringList{"0110"});
  form->cmbFind->setCurrentIndex(1);  // Description: any part, upper-cased
  form->txtFind->setText("room");
  form->lblFindNowClick();
  Settle();
  // The find rewrites the text in the box itself, not just the value it compares.
  EXPECT_EQ(form->txtFind->text(), "ROOM");
  // ROOM stands in the descriptions of 0100 and 0110 but not in PHARMACY or LABORATORY.
  EXPECT_EQ(Column(*form, 0), (QStringList{"0100", "0110"}));
  form->actEditEdit->trigger();
  EXPECT_EQ(exported, 2);

  ClaimState().ClaimFormOpen = true;
  // Rows count from 0, so this is 0110, the second of the two rows found.
  form->grdData->setCurrentIndex(form->grdData->Model()->index(1, 0));
  form->grdDataViewMainDblClick();
  ASSERT_EQ(Claim.Picks.size(), 1u);
  // The number after the dot tells the grid column: 0 takes the code and 1 the description. The
  // comparison covers the order too and allows no further boxes.
  EXPECT_EQ(Claim.Boxes, (std::vector<std::pair<QString, QString>>{{"sgRevCode.0", "0110"},
                                                                   {"sgRevCode.1", "ROOM & BOARD - PRIVATE"}}));
  Dispose(form);
}

TEST_F(ReferenceListsTest, TheClaimScreensCodeFilterShowsTheRowsWithThatCode) {
  // A doubled quote inside an SQL literal stands for one, so the stored code is E81'0.
  Db.Exec("INSERT INTO tblECICode (CODE_ID, DESCRIPTION) VALUES ('E81''0', 'Motor')");
  Db.Exec("INSERT INTO tblECICode (CODE_ID, DESCRIPTION) VALUES ('E81', 'Other')");
  Db.Exec("INSERT INTO tblDiagnosis (CODEREF, CODEDESIGNATION) VALUES ('A01', 'Typhoid')");
  Db.Exec("INSERT INTO tblDiagnosis (CODEREF, CODEDESIGNATION) VALUES ('A011', 'Paratyphoid')");
  // The claim box asking for the list has the code set only while it asks.
  auto askedFor = [this](TfrmBaseSDIGridDetail& list, const QString& code) {
    ClaimState().CodeListFilter = code;
    // The code is cleared again before Settle runs, so the list has to take it during this call; a
    // load that read it later would find it empty.
    list.PopupCalled(&Claim);
    ClaimState().CodeListFilter.clear();
    Settle();
  };
  auto eci = Open(Maker<TfrmECI>());
  askedFor(*eci, "E81'0");
  EXPECT_EQ(Column(*eci, 0), QStringList{"E81'0"});
  EXPECT_EQ(eci->txtFind->text(), "E81'0");
  EXPECT_TRUE(eci->lblFindClear->isEnabled());
  Dispose(eci);
  auto diagnosis = Open(Maker<TfrmDiagnosis>());
  askedFor(*diagnosis, "A01");
  // Its activation afterwards leaves the filter as it is.
  diagnosis->FormActivate();
  Settle();
  // The code is matched in full: A011 also begins with A01 but stays out.
  EXPECT_EQ(Column(*diagnosis, 0), QStringList{"A01"});
  EXPECT_TRUE(diagnosis->lblFindClear->isEnabled());
  diagnosis->lblFindClearClick();
  Settle();
  EXPECT_EQ(Column(*diagnosis, 0).size(), 2);
  // Asked for again by a box holding no code, the list keeps the user's own find.
  diagnosis->txtFind->setText("para");
  diagnosis->cmbFind->setCurrentIndex(1);
  diagnosis->lblFindNowClick();
  askedFor(*diagnosis, "");
  // para occurs only in Paratyphoid. An empty code therefore neither clears nor replaces the find
  // made before.
  EXPECT_EQ(Column(*diagnosis, 0), QStringList{"A011"});
  Dispose(diagnosis);
}

// ------------------------------------------------------------ picks

struct TPickCase {
  const char* name;
  TMaker make;
  const char* insert;                                 // the one row of the list
  std::function<void()> set;                          // the globals the claim screen set
  // The box the pick must name as its target, usually the first of those filled.
  const char* targetBox;
  std::vector<std::pair<QString, QString>> boxes;     // what the claim screen fills
};

// A function-local static is made on first use, when the QApplication that a QWidget needs already
// exists. The cases use only its object name, which makes edt_67A the pick target.
QWidget* PickTargetBox() {
  static QWidget box;
  box.setObjectName("edt_67A");
  return &box;
}

// The provider list shows the choice best: with ProviderForFL01 set its row goes to the edt_01
// boxes, with PayerSource set to Provider it goes to edt_38, and with neither it goes to edt_02.
// For the other lists PickLine chooses the line, where 2 leads to the edt_81B boxes.
const std::vector<TPickCase>& PickCases() {
  // Some values are put together on the way: in the first case TX and 73301 become "TX 73301" in
  // one box. A case whose set function is empty expects the list's default target, such as edt_71
  // for PPS.
  static const std::vector<TPickCase> cases = {
      {"payer for FL38", Maker<TfrmInsurance>(),
       "INSERT INTO tblInsurance (FL38_A, FL38_B, FL38_B2, FL38_C, FL38_D, FL38_E) VALUES ('Big Payer', '1 Main', "
       "'Suite 2', 'Austin', 'TX', '73301')",
       [] { ClaimState().PayerSource = "Insurance"; }, "edt_38A",
       {{"edt_38A", "Big Payer"}, {"edt_38B", "1 Main"}, {"edt_38C1", "Suite 2"}, {"edt_38C2", "Austin"},
        {"edt_38C3", "TX 73301"}}},
      {"payer for a payer-name box", Maker<TfrmInsurance>(),
       "INSERT INTO tblInsurance (FL38_A) VALUES ('Big Payer')", [] { ClaimState().PickTarget = PickTargetBox()->objectName(); }, "edt_67A",
       {{"edt_67A", "Big Payer"}}},
      {"provider for FL01", Maker<TfrmProvider>(),
       "INSERT INTO tblProvider (FL01_1, FL01_2, FL01_3, FL01_4, PROVIDERNPI, PROVIDEREIN) VALUES ('Clinic', "
       "'2 Oak', 'Dallas TX 75001', '(214)555-0100', '1234567893', '12-3456789')",
       [] { ClaimState().ProviderForFL01 = true; }, "edt_01A",
       {{"edt_01A", "Clinic"}, {"edt_01B", "2 Oak"}, {"edt_01C", "Dallas TX 75001"}, {"edt_01D", "(214)555-0100"},
        {"edt_56", "1234567893"}, {"edt_05", "12-3456789"}}},
      {"provider for FL38", Maker<TfrmProvider>(),
       "INSERT INTO tblProvider (FL01_1, FL01_2, FL01_3, FL01_4) VALUES ('Clinic', '2 Oak', 'Dallas', '555')",
       [] { ClaimState().PayerSource = "Provider"; }, "edt_38A",
       {{"edt_38A", "Clinic"}, {"edt_38B", "2 Oak"}, {"edt_38C1", "Dallas"}, {"edt_38C2", "555"}}},
      {"provider for FL02", Maker<TfrmProvider>(),
       "INSERT INTO tblProvider (FL01_1, FL01_2, FL01_3, FL01_4) VALUES ('Clinic', '2 Oak', 'Dallas', '555')", [] {},
       "edt_02A", {{"edt_02A", "Clinic"}, {"edt_02B", "2 Oak"}, {"edt_02C", "Dallas"}, {"edt_02D", "555"}}},
      {"other provider for FL78", Maker<TfrmProvider2>(),
       "INSERT INTO tblProvider2 (FL01_1, FL01_1B, PROVIDERNPI, PROVIDEREIN, PROVIDERQUALIFIER) VALUES ('Roe', "
       "'Ann', '1234567893', 'X-1', '0B')",
       [] { ClaimState().PickLine = 3; }, "edt_781",
       {{"edt_781", "1234567893"}, {"edt_782", "0B"}, {"edt_783", "X-1"}, {"edt_784", "Roe"}, {"edt_785", "Ann"}}},
      {"diagnosis", Maker<TfrmDiagnosis>(), "INSERT INTO tblDiagnosis (CODEREF) VALUES ('A01.1')",
       [] { ClaimState().PickTarget = PickTargetBox()->objectName(); }, "edt_67A", {{"edt_67A", "A01.1"}}},
      {"procedure", Maker<TfrmProcedures>(),
       "INSERT INTO tblProcedure (CODEREF, CODEFEE) VALUES ('99213', '75.00')", [] {}, "sgRevCode",
       {{"sgRevCode.2", "99213 / 75.00"}}},
      {"ECI", Maker<TfrmECI>(), "INSERT INTO tblECICode (CODE_ID) VALUES ('E812')",
       [] { ClaimState().PickTarget = PickTargetBox()->objectName(); }, "edt_67A", {{"edt_67A", "E812"}}},
      {"PPS", Maker<TfrmPPS>(), "INSERT INTO tblPPSCodes (CODE_ID) VALUES ('470')", [] {}, "edt_71",
       {{"edt_71", "470"}}},
      {"diagnosis/procedure", Maker<TfrmDiagProc>(), "INSERT INTO tblDiagnosisProcedures (CODE_ID) VALUES ('0DB')",
       [] { ClaimState().PickTarget = PickTargetBox()->objectName(); }, "edt_67A", {{"edt_67A", "0DB"}}},
      {"code/code for FL81 B", Maker<TfrmCodeCodes>(),
       "INSERT INTO tblCodeCodes (LEFT_CODE, MIDDLE_CODE, RIGHT_CODE) VALUES ('B3', '207Q00000X', 'R1')",
       [] { ClaimState().PickLine = 2; }, "edt_81B1", {{"edt_81B1", "B3"}, {"edt_81B2", "207Q00000X"}, {"edt_81B3", "R1"}}},
  };
  return cases;
}

// Each case runs on its own row and its own globals; the steps in the loop undo what the case
// before left behind.
TEST_F(ReferenceListsTest, EachPickHandsTheClaimScreenTheBoxesItsTargetNames) {
  for (const TPickCase& c : PickCases()) {
    SCOPED_TRACE(c.name);
    // Inserted before the list opens, so the list shows this one row and the double click has
    // nothing else to pick.
    Db.Exec(c.insert);
    const QString dataFolder = gDataFolder;
    // Must come before ClaimFormOpen and c.set(), so that each case starts from the same globals
    // plus its own settings.
    ResetProgramGlobals();
    gDataFolder = dataFolder;  // list layouts stay in the scratch folder
    ClaimState().ClaimFormOpen = true;
    c.set();
    // The claim screen is shared by all cases of this test, and its records would otherwise add
    // up.
    Claim.Picks.clear();
    Claim.Boxes.clear();
    QPointer<TfrmBaseSDIGridDetail> list = c.make();
    Settle();
    list->grdDataViewMainDblClick();
    Settle();
    ASSERT_EQ(Claim.Picks.size(), 1u);
    EXPECT_EQ(Claim.Picks[0].TargetBox, c.targetBox);
    // Equality of the whole list means the same boxes in the same order, with none left over.
    EXPECT_EQ(Claim.Boxes, c.boxes);
    // The payer source serves for one pick only; left set, it would steer the next pick to the
    // same place.
    EXPECT_TRUE(ClaimState().PayerSource.isEmpty());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(list.isNull());  // a list that is not docked closes after its pick
    // Does little when the check above held, but closes the list if it stayed open, so that it
    // cannot disturb the next case.
    Dispose(list);
    // Both payer cases use tblInsurance, for example; without this the second would open on two
    // rows.
    for (const char* table : {"tblInsurance", "tblProvider", "tblProvider2", "tblDiagnosis", "tblProcedure",
                              "tblECICode", "tblPPSCodes", "tblDiagnosisProcedures", "tblCodeCodes"})
      Db.Exec(std::string("DELETE FROM ") + table);
  }
}

// The fixture's claim screen is registered as well, so the test can tell that a popup list prefers
// its caller to the registered screen.
TEST_F(ReferenceListsTest, APopupListHandsItsPickToTheScreenThatOpenedIt) {
  Db.Exec("INSERT INTO tblPPSCodes (CODE_ID) VALUES ('470')");
  TStandInClaim caller;
  QPointer<TfrmPPS> list = TfrmBaseSDIGridDetail::CreatePopup<TfrmPPS>(&caller);
  Settle();
  EXPECT_TRUE(list->IsPopupList());
  list->grdDataViewMainDblClick();
  ASSERT_EQ(caller.Picks.size(), 1u);
  EXPECT_EQ(caller.Picks[0].ListClass, "TfrmPPS");
  EXPECT_EQ(caller.Picks[0].Code, "470");
  EXPECT_TRUE(Claim.Picks.empty());
  Settle();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(list.isNull());
}

// Covers two ways for a pick to go nowhere: first no claim screen is registered, then there is one
// but PickLine is 7, a line this list does not serve. In both the list stays open, unlike after a
// pick that was delivered.
TEST_F(ReferenceListsTest, WithoutAClaimScreenAPickHandsNothingAndTheCodeCodeListNeedsALine) {
  Db.Exec("INSERT INTO tblCodeCodes (LEFT_CODE) VALUES ('B3')");
  ClaimServices().ClaimOriginal = nullptr;
  ClaimState().PickLine = 2;
  auto form = Open(Maker<TfrmCodeCodes>());
  form->grdDataViewMainDblClick();
  Settle();
  EXPECT_FALSE(form.isNull());
  ClaimServices().ClaimOriginal = [this] { return static_cast<QWidget*>(&Claim); };
  ClaimState().ClaimFormOpen = true;
  ClaimState().PickLine = 7;
  form->grdDataViewMainDblClick();
  Settle();
  EXPECT_TRUE(Claim.Picks.empty());
  EXPECT_FALSE(form.isNull());  // another line leaves the list open
  Dispose(form);
}

// Here the screen that opened the payer list is another list. The pick changes the patient's
// current row but does not save it: the row goes into edit state, and the name reaches the table
// only with the commit.
TEST_F(ReferenceListsTest, APayerPickGivesTheDockedPatientListThePayersName) {
  Db.Exec("INSERT INTO tblPatient (FL08_B, HEALTH_PLAN_ID) VALUES ('Doe, Jane', 'HP-1')");
  Db.Exec("INSERT INTO tblInsurance (FL38_A) VALUES ('Blue Payer')");
  std::unique_ptr<TfrmBaseMain> main(TfrmBase::Create<TfrmBaseMain>());
  main->show();
  QPointer<TfrmPatient> patient = TfrmBaseSDI::CreateDocked<TfrmPatient>(main.get(), "Patient List");
  Settle();
  QPointer<TfrmInsurance> payers = TfrmBaseSDIGridDetail::CreatePopup<TfrmInsurance>(patient.data());
  Settle();
  payers->grdDataViewMainDblClick();
  Settle();
  EXPECT_EQ(patient->KRVtblData->State(), TKRVDataSetState::dsEdit);
  patient->actEditCommit->trigger();
  EXPECT_EQ(Db.Column("SELECT PAYER_NAME FROM tblPatient", "PAYER_NAME"), std::vector<std::string>{"Blue Payer"});
  // The pick brings only the payer's name; the plan ID stored before has to survive.
  EXPECT_EQ(Db.Column("SELECT HEALTH_PLAN_ID FROM tblPatient", "HEALTH_PLAN_ID"), std::vector<std::string>{"HP-1"});
  patient->close();
  Settle();
  // Destroys the closed lists before the main window goes out of scope.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs without the fixture because it looks only at what is registered and opens no form. The
// registry is global, so it is emptied before and after.
TEST(ReferenceModules, EveryListIsRegisteredDockedAndAsAPopupList) {
  ClearModuleRegistry();
  RegisterReferenceModules();
  const std::vector<std::pair<int, const char*>> expected = {
      {3, "TfrmProvider"}, {4, "TfrmInsurance"}, {6, "TfrmCodes"},    {7, "TfrmDiagnosis"},
      {8, "TfrmProcedures"}, {10, "TfrmECI"},  {11, "TfrmPPS"},      {12, "TfrmDiagProc"},
      {13, "TfrmCodeCodes"}, {14, "TfrmProvider2"}, {15, "TfrmOccurrence"}};
  for (const auto& [index, name] : expected) {
    const TModuleEntry* entry = FindModule(index);
    ASSERT_NE(entry, nullptr) << index;
    EXPECT_EQ(entry->ClassName, name);
    EXPECT_TRUE(static_cast<bool>(entry->CreateDocked));
    // The occurrence list, 15, is the one entry here that must have no popup maker.
    EXPECT_EQ(static_cast<bool>(entry->CreatePopup), index != 15) << name;
  }
  ASSERT_NE(FindModule(5), nullptr);
  EXPECT_EQ(FindModule(5)->ClassName, QStringLiteral("TfrmPatient"));
  EXPECT_TRUE(static_cast<bool>(FindModule(5)->CreatePopup));
  ClearModuleRegistry();
}

}  // namespace

namespace {

// Gives the patient tests a suite of their own on the same setup. Deriving does not run the
// inherited suite's tests again.
class PatientRecordTest : public ReferenceListsTest {};

// One new row is kept in insert state through a series of refusals, and each step mends just the
// fault before it, so the next message can have only one cause.
TEST_F(PatientRecordTest, APatientNeedsANameAndRealBirthDatesAndRelationsStoreTheirCode) {
  auto form = Open(Maker<TfrmPatient>());
  auto* patient = static_cast<TfrmPatient*>(form.data());
  form->actFileNew->trigger();
  form->actEditCommit->trigger();  // nothing typed: refused
  EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsInsert);
  ASSERT_FALSE(Dialogs.Shown.empty());
  EXPECT_TRUE(Dialogs.Shown.back().text.startsWith("Name: a patient needs a name"));
  Type(patient->edt_Name, QStringLiteral("Doe-Worthington, Jane Elizabeth"));  // 31 characters
  form->actEditCommit->trigger();
  EXPECT_TRUE(Dialogs.Shown.back().text.startsWith("Name: at most 29 characters can be stored; the text has 31."));
  // At 7 characters the text is well under the limit of 29, so only its characters can be refused.
  Type(patient->edt_Name, QString::fromUtf8("Li \u674e, \u03a9"));
  form->actEditCommit->trigger();
  EXPECT_TRUE(Dialogs.Shown.back().text.startsWith("Name: the text holds characters that cannot be stored"));
  EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsInsert);
  Type(patient->edt_Name, QStringLiteral("Doe, Jane"));
  // All three are written in the right form but name no day: month 13, 30 February and month 0.
  for (const char* date : {"13/45/2020", "02/30/2021", "00/10/1999"}) {
    Type(patient->edt_DOB, QString::fromLatin1(date));
    form->actEditCommit->trigger();
    EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsInsert) << date;
    EXPECT_TRUE(Dialogs.Shown.back().text.startsWith(QStringLiteral("Birth Date: %1 is not a real date.").arg(date)));
  }
  // 2024 is a leap year, so this 29 February is accepted.
  Type(patient->edt_DOB, QStringLiteral("02/29/2024"));
  // The number at the front of the item is the code, and only that 43 is stored, not the whole
  // text.
  const int child = TfrmPatient::RelationTexts().indexOf("43 - Child where insured has no financial responsibility");
  patient->edt_RelationIns->setCurrentIndex(child);
  // Qt emits activated only when a user chooses an item, not for setCurrentIndex, so the choice is
  // announced by hand.
  emit patient->edt_RelationIns->activated(child);
  form->actEditCommit->trigger();
  ASSERT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsBrowse);
  EXPECT_EQ(Db.Column("SELECT RELATION_INSURED FROM tblPatient", "RELATION_INSURED"), std::vector<std::string>{"43"});
  Settle();
  EXPECT_EQ(patient->edt_RelationIns->currentIndex(), child);  // the code shows its item
  Dispose(form);
}

// Discarding an edit refused for a character that cannot be stored brings
// back the stored text, and the refusal does not come again.
TEST_F(PatientRecordTest, CancelAfterARefusedCharacterShowsTheStoredTextAgain) {
  Db.Exec("INSERT INTO tblPatient (FL08_B) VALUES ('Doe, Jane')");
  auto form = Open(Maker<TfrmPatient>());
  auto* patient = static_cast<TfrmPatient*>(form.data());
  form->show();
  // Key presses and focus changes work as they do for a user only in an active window, so the test
  // waits for that before it types.
  QApplication::setActiveWindow(form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  Settle();
  ASSERT_EQ(patient->edt_Name->text(), "Doe, Jane");
  // Typed as a user does, in the box that has the focus.
  patient->edt_Name->setFocus();
  // With everything selected, the first key replaces the stored name instead of adding to it.
  patient->edt_Name->selectAll();
  QTest::keyClicks(patient->edt_Name, "Do");
  // The letter is carried as the text of the event, which is what the box inserts; the key code
  // itself does not matter.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(0x0141)));
  QApplication::sendEvent(patient->edt_Name, &press);
  QTest::keyClicks(patient->edt_Name, ", Jane");
  ASSERT_EQ(patient->edt_Name->text(), QString::fromUtf8("Do\u0141, Jane"));
  form->actEditCommit->trigger();
  Settle();
  ASSERT_TRUE(Dialogs.Shown.back().text.startsWith("Name: the text holds characters that cannot be stored"));
  // Taken after the refusal, so that whatever comes later can be counted: the discard question
  // must be the only addition.
  const size_t shown = Dialogs.Shown.size();
  // Has to be in place before Cancel is triggered, since the question comes up during that call.
  Dialogs.Answers = {TMsgResult::Yes};
  form->actEditCancel->trigger();
  Settle();
  EXPECT_EQ(Dialogs.Shown.back().text, "Discard changes ?");
  EXPECT_EQ(patient->edt_Name->text(), "Doe, Jane");
  EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsBrowse);
  // Leaving the box and saving raise nothing more.
  form->grdData->setFocus();
  Settle();
  form->actEditCommit->trigger();
  EXPECT_EQ(Dialogs.Shown.size(), shown + 1);
  EXPECT_EQ(Db.Column("SELECT FL08_B FROM tblPatient", "FL08_B"), std::vector<std::string>{"Doe, Jane"});
  Dispose(form);
}

TEST_F(PatientRecordTest, TheDetailsAreReachableAtTheDefaultWindowSize) {
  std::unique_ptr<TfrmBaseMain> main(TfrmBase::Create<TfrmBaseMain>());
  main->show();
  QPointer<TfrmPatient> form = TfrmBaseSDI::CreateDocked<TfrmPatient>(main.get(), "Patient List");
  Settle();
  // Every detail row gets at least a usable height, inside a scroll area
  // when the panel is smaller than the form.
  EXPECT_GE(form->pnlDetail->height(), 200);
  // A panel too small for its rows would squeeze the boxes flat; these lower bounds are in pixels.
  EXPECT_GE(form->edt_Name->height(), 18);
  EXPECT_GE(form->edt_iEmployerName->height(), 18);
  // The docked list is closed and destroyed while its main window still exists.
  form->close();
  Settle();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

namespace {

// One patient row fills boxes in several parts of the claim, with values reshaped on the way: the
// date 07/04/1976 loses its slashes, city, state and ZIP join into one line, and TRUE becomes Y.
TEST_F(PatientRecordTest, APatientPickHandsAPickReceiverThePatientsBoxes) {
  Db.Exec("INSERT INTO tblPatient (FL08_A, FL08_B, FL09_A, FL09_B, FL09_C, FL09_D, FL10, RELATION_INSURED, "
          "IFL08_B, PAYER_NAME, ASSIGNMENT) VALUES ('A-1', 'Doe, Jane', '1 Elm', 'Springfield', 'IL', '62701', "
          "'07/04/1976', '18', 'Doe, Jane', 'Big Payer', TRUE)");
  ClaimState().ClaimFormOpen = true;
  ClaimState().PayerSource = "Patient";
  auto form = Open(Maker<TfrmPatient>());
  form->grdDataViewMainDblClick();
  ASSERT_EQ(Claim.Picks.size(), 1u);
  EXPECT_EQ(Claim.Picks[0].TargetBox, "edt_08A");
  EXPECT_EQ(Claim.Picks[0].PayerSource, "Patient");
  // The pick's code is the same patient number that the list leaves in gPatientID.
  EXPECT_EQ(Claim.Picks[0].Code.toInt(), gPatientID);
  // A map lets boxes be looked up by name whatever their order. Repeated names would fall
  // together, so the 24 below counts different boxes, and at() throws if one is missing.
  const std::map<QString, QString> boxes(Claim.Boxes.begin(), Claim.Boxes.end());
  EXPECT_EQ(boxes.size(), 24u);
  EXPECT_EQ(boxes.at("edtD_10"), "07041976");
  EXPECT_EQ(boxes.at("edt_38C1"), "Springfield, IL 62701");
  EXPECT_EQ(boxes.at("edt_59A"), "18");
  EXPECT_EQ(boxes.at("edt_50A"), "Big Payer");
  EXPECT_EQ(boxes.at("edt_53A"), "Y");
  EXPECT_TRUE(ClaimState().PayerSource.isEmpty());
  Dispose(form);
}

}  // namespace
