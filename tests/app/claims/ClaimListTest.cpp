// The claim list on a database made here: what it lists, the buttons by the
// selection, opening a claim in each way, find and its export condition,
// Delete across the six claim tables, Print's buffer in selection order,
// and find, open, copy and export on a list of 10,000 claims.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/claims/ClaimList.h"
#include "app/reference/Search.h"
#include "app/claims/ClaimSession.h"
#include "app/claims/ClaimTestDatabase.h"
#include "app/shell/Globals.h"
#include "app/shell/ShellHooks.h"
#include "platform/dataset/KRVDataSet.h"
#include "platform/grid/KRVDBGrid.h"
#include "tests/app/claims/ClaimListData.h"
#include "tests/engine/sql/KRVSQLitePeer.h"
#include "AppTestEnvironment.h"
#include "ScriptedDialogs.h"

namespace {

constexpr TClaimScreen kForm = TClaimScreen::FormEntry, kTab = TClaimScreen::TabEntry;

class ClaimListTest : public ::testing::Test {
 protected:
  void TearDown() override {
    delete List.data();
    ListExportRunner() = nullptr;
    ClaimServices().ShowPrintDialog = nullptr;
  }
  TfrmClaimList* Open() {
    List = TfrmBase::Create<TfrmClaimList>();
    List->OpenClaim = [this](const TClaimToOpen& c) { Opened.push_back(c); };
    List->ClaimBehaveCopy = [this] { return BehaveCopy; };
    List->grdData->Model()->Reload();
    List->SetBtnState();
    return List;
  }
  // Every row of the list, as the user sees them scrolling to its end.
  int Rows() {
    List->grdData->Model()->Reload();
    List->grdData->Model()->FetchAll();
    return List->grdData->Model()->rowCount();
  }
  int RowOf(int id) {
    List->grdData->Model()->FetchAll();
    const int column = List->grdData->Model()->ColumnOfField("IDPART_A");
    for (int r = 0; r < List->grdData->Model()->rowCount(); ++r)
      if (List->grdData->Model()->CellText(r, column).toInt() == id) return r;
    return -1;
  }
  void Select(const std::vector<int>& ids) {
    List->grdData->clearSelection();
    bool first = true;
    for (int id : ids) {
      List->grdData->SelectRow(RowOf(id), !first);
      first = false;
    }
  }
  void Find(const QString& column, const QString& text) {
    List->cmbFind->setCurrentText(column);
    List->txtFind->setText(text);
    List->lblFindNowClick();
  }
  // The rows an export takes, by claim id.
  std::vector<int> Exported() {
    std::vector<int> ids;
    ListExportRunner() = [&](QWidget*, TKRVCustomDataSet& rows, const QString& title) {
      EXPECT_EQ(title, "UB04 Claim List");
      for (rows.First(); !rows.Eof(); rows.Next()) ids.push_back(static_cast<int>(rows.FieldByName("ID")->GetAsInteger()));
    };
    List->actEditEdit->trigger();
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  size_t ClaimRows(int id) {
    const std::string n = std::to_string(id);
    size_t count = 0;
    for (const std::string& sql :
         {"SELECT * FROM tbl_PARTA_Main WHERE IDPART_A = " + n, "SELECT * FROM tbl_PARTB_Main WHERE IDPART_B = " + n,
          "SELECT * FROM tbl_PARTC_Main WHERE CLAIM_ID = " + n, "SELECT * FROM tbl_PARTD_Main WHERE IDPART_D = " + n,
          "SELECT * FROM tbl_PARTE_Main WHERE IDPART_E = " + n, "SELECT * FROM UB04_Main WHERE UB04FK_PARTA = " + n})
      count += Db.Rows(sql).size();
    return count;
  }

  TScratchEnvironment Env;
  TScriptedDialogs Dialogs;
  TClaimTestDatabase Db{false, "UB04"};
  QPointer<TfrmClaimList> List;
  std::vector<TClaimToOpen> Opened;
  bool BehaveCopy = false;
};

TEST_F(ClaimListTest, AnEmptyListOffersOnlyECHAndOpensNothing) {
  Open();
  EXPECT_EQ(List->windowTitle(), "Claim List");
  EXPECT_EQ(List->cmbFind->itemText(0), "Select a Column");
  for (QAction* a : {List->actFileNew, List->actFileNewCopy, List->actFileOpen, List->actEditDelete,
                     List->actFilePrint, List->mnuPopCustOpenTab, List->mnuPopCustCopyTab})
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
  EXPECT_TRUE(List->actFileECH->isEnabled());
  EXPECT_FALSE(List->actFileClose->isEnabled());
  // Claim 0 is never opened, whatever runs the handlers.
  List->mnuPopCustOpenTabClick();
  List->mnuPopCustCopyTabClick();
  List->actFileOpenExecute();
  List->grdDataViewMainDblClick();
  EXPECT_TRUE(Opened.empty());
  List->actFileECH->trigger();  // no selection: nothing asked, nothing written, the clerk told why
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(Dialogs.Shown[0].text, "There is no claim in the list to send to the ECH file.");
}

// The grid's menu names the screen each Edit opens: "Edit (Form)" beside
// "Edit (Tab)"; the toolbar's Edit keeps its name. The menu's Edit (Form)
// follows Edit's state and opens the form-entry screen.
TEST_F(ClaimListTest, PopupMenuNamesTheFormEditBesideTheTabbedOne) {
  FillListClaims(Db.Db, 1, 3);
  Open();
  QStringList captions;
  for (QAction* a : List->popContextCustom->actions()) captions << a->text();
  const int form = static_cast<int>(captions.indexOf("Edit (Form)"));
  ASSERT_GE(form, 0) << captions.join('|').toStdString();
  EXPECT_EQ(captions.value(form + 1), "Edit (Tab)");
  EXPECT_FALSE(captions.contains("Edit"));
  QAction* edit = List->popContextCustom->actions()[form];
  EXPECT_EQ(edit->toolTip(), "Open Edit");
  EXPECT_EQ(edit->shortcut(), QKeySequence("Ctrl+O"));
  EXPECT_EQ(List->mnuPopCustOpenTab->toolTip(), "Edit");
  EXPECT_EQ(List->actFileOpen->text(), "Edit");
  EXPECT_EQ(edit->isEnabled(), List->actFileOpen->isEnabled());
  Select({2});
  ASSERT_TRUE(List->actFileOpen->isEnabled());
  EXPECT_TRUE(edit->isEnabled());
  edit->trigger();
  ASSERT_EQ(Opened.size(), 1u);
  EXPECT_EQ(Opened[0], (TClaimToOpen{2, false, kForm}));
}

TEST_F(ClaimListTest, ListsEveryClaimOnceAndOpensItInEachWay) {
  FillListClaims(Db.Db, 1, 6);  // claim 5 has no service line
  Db.Exec("INSERT INTO tbl_PARTA_Main (IDPART_A, FL08_B) VALUES (50, 'NO LINK')");  // not listed
  Open();
  ASSERT_EQ(Rows(), 6);
  EXPECT_GE(RowOf(5), 0);
  Select({3});
  EXPECT_TRUE(List->actFileOpen->isEnabled());
  EXPECT_TRUE(List->mnuPopCustCopyTab->isEnabled());
  const struct {
    std::function<void()> run;
    TClaimToOpen opened;
  } cases[] = {
      {[&] { List->actFileOpen->trigger(); }, {3, false, kForm}},
      {[&] { List->mnuPopCustOpenTab->trigger(); }, {3, false, kTab}},
      {[&] { List->actFileNewCopy->trigger(); }, {3, true, kForm}},
      {[&] { List->mnuPopCustCopyTab->trigger(); }, {3, true, kTab}},
      {[&] { List->actFileNew->trigger(); }, {-1, false, kForm}},
      {[&] { BehaveCopy = false; List->grdDataViewMainDblClick(); }, {3, false, kForm}},
      {[&] { BehaveCopy = true; List->grdDataViewMainDblClick(); }, {3, true, kForm}},
  };
  for (const auto& c : cases) {
    Opened.clear();
    c.run();
    ASSERT_EQ(Opened.size(), 1u);
    EXPECT_EQ(Opened[0], c.opened) << Opened[0].ClaimId << " " << Opened[0].Copy;
  }
}

// The list statement itself, on claims shaped to reach each of its rules,
// beside SQLite running the same text over the same rows: a claim is listed
// by its line 1 (and by any line without a number), a claim without lines
// once with empty line columns, a claim whose lines lack line 1 not at all,
// nor one without its linking row or part D; equal rows once, also when
// another row of the claim lies between them.
TEST_F(ClaimListTest, TheListStatementFindsTheRowsSQLiteFinds) {
  const char* peerTables[] = {
      "CREATE TABLE tbl_PARTA_Main (IDPART_A INTEGER, DATEOFSERVICE TEXT, FL01_1 TEXT, FL08_A TEXT, FL08_B TEXT, "
      "FL09_A TEXT, FL09_B TEXT, FL09_C TEXT, FL09_D TEXT, FL09_E TEXT)",
      "CREATE TABLE tbl_PARTC_Main (IDPart_C INTEGER PRIMARY KEY, Claim_ID INTEGER, Line INTEGER, Page INTEGER, "
      "Creation_Date TEXT, FL42 TEXT, FL45 TEXT)",
      "CREATE INDEX CLAIM_ID ON tbl_PARTC_Main (Claim_ID)",
      "CREATE TABLE UB04_Main (UB04FK_PARTA INTEGER, UB04FK_PARTB INTEGER, UB04FK_PARTD INTEGER, UB04FK_PARTE INTEGER)",
      "CREATE TABLE tbl_PARTD_Main (IDPART_D INTEGER, FL50_A TEXT, FL54_A TEXT, FL55_A TEXT, FL58_A TEXT, "
      "FL60_A TEXT)"};
  krvtest::TSQLitePeer peer;
  for (const char* sql : peerTables) peer.Exec(sql);
  std::vector<std::string> rows;
  // Claims 1-9: 7 lacks its linking row, 8 its part D.
  for (int id = 1; id <= 9; ++id) {
    const std::string n = std::to_string(id);
    rows.push_back("INSERT INTO tbl_PARTA_Main (IDPART_A, FL01_1, FL08_A, FL08_B, FL09_A, FL09_B, FL09_C, FL09_D) "
                   "VALUES (" + n + ", 'HOSPITAL " + n + "', 'INS" + n + "', 'PATIENT " + std::string(id, 'X') +
                   "', '" + n + " ELM ST', 'SPRINGFIELD', 'IL', '6270" + n + "')");
    if (id != 7)
      rows.push_back("INSERT INTO UB04_Main (UB04FK_PARTA, UB04FK_PARTB, UB04FK_PARTD, UB04FK_PARTE) VALUES (" + n +
                     ", " + n + ", " + n + ", " + n + ")");
    if (id != 8)
      rows.push_back("INSERT INTO tbl_PARTD_Main (IDPART_D, FL50_A, FL54_A, FL55_A, FL58_A, FL60_A) VALUES (" + n +
                     ", 'PAYER " + n + "', '" + n + "0', '1" + n + "', 'INSURED " + n + "', 'ID" + n + "')");
  }
  // Lines: (claim, line or NULL, FL42, FL45). Claim 2 has none.
  const struct {
    int Claim;
    const char* Line;
    const char* Code;
    const char* Date;
  } lines[] = {
      {1, "1", "0450", "01/02/2026"}, {1, "2", "0300", "01/03/2026"}, {1, "3", "0250", "01/04/2026"},
      {3, "2", "0450", "02/02/2026"}, {3, "3", "0450", "02/03/2026"},  // no line 1: not listed
      {4, "NULL", "0001", "03/01/2026"}, {4, "1", "0450", "03/02/2026"}, {4, "2", "0450", "03/03/2026"},
      {5, "1", "0120", "04/01/2026"}, {5, "1", "0120", "04/01/2026"},   // equal rows side by side
      {6, "1", "0120", "05/01/2026"}, {6, "1", "0121", "05/01/2026"},   // differing rows
      {6, "1", "0120", "05/01/2026"},                                  // equal to the first, one row between
      {7, "1", "0450", "06/01/2026"}, {8, "1", "0450", "07/01/2026"}, {9, "1", "04", "08/01/2026"},
      {9, "2", "0450 LONGER", "08/02/2026"}};
  for (const auto& l : lines)
    rows.push_back("INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, Creation_Date, FL42, FL45) VALUES (" +
                   std::to_string(l.Claim) + ", " + l.Line + ", 1, '01/01/2026', '" + l.Code + "', '" + l.Date +
                   "')");
  for (const std::string& sql : rows) {
    Db.Exec(sql);
    peer.Exec(sql);
  }
  auto ours = krvtest::NormalRows(krvtest::RowCells(std::string("UB04"), TfrmClaimList::kListSQL));
  auto theirs = krvtest::NormalRows(peer.Query(TfrmClaimList::kListSQL));
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs);
  // What the rules above come to: claims 1, 2, 4 (two rows), 5, 6 (two rows), 9.
  EXPECT_EQ(ours.size(), 8u);
  // The screen lists the same rows.
  Open();
  EXPECT_EQ(Rows(), 8);
}

TEST_F(ClaimListTest, FindFiltersTheListAndTheExportTakesTheSameClaims) {
  FillListClaims(Db.Db, 1, 30);
  Db.Exec("UPDATE tbl_PARTA_Main SET FL08_B = 'O''BRIEN, PAT' WHERE IDPART_A = 2");
  Db.Exec("UPDATE tbl_PARTC_Main SET FL45 = '02/02/2026' WHERE CLAIM_ID = 3");
  Open();
  ASSERT_EQ(Rows(), 30);
  EXPECT_EQ(Exported().size(), 30u);  // claims without lines too

  Find("Patient Name", "smith");  // SMITH, Smith, Smithers: claims 7, 14, 21, 28
  EXPECT_EQ(Rows(), 4);
  EXPECT_EQ(List->FindCondition(), " and UPPER(tbl_PARTA_Main.FL08_B) LIKE :FIND ESCAPE '!'");
  EXPECT_EQ(List->FindValue(), "%SMITH%");
  EXPECT_EQ(Exported(), (std::vector<int>{7, 14, 21, 28}));
  EXPECT_EQ(List->grdData->SelectedRowsInOrder(), std::vector<int>{0});  // the grid is refocused

  Find("Patient Name", "o'brien");  // a quote is text, not SQL
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Exported(), std::vector<int>{2});

  Find("Date of Service", "02/02/2026");
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(List->FindCondition(),
            " and (UPPER(tbl_PARTC_Main.FL45) = :FIND or UPPER(tbl_PARTC_Main.FL45) = :FIND2)");
  EXPECT_EQ(Exported(), std::vector<int>{3});

  Find("Select a Column", "12");  // the hidden claim-id column
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Exported(), std::vector<int>{12});

  // A typed column that names none is answered, and the list stays.
  Dialogs.Shown.clear();
  Find("No Such Column", "x");
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_TRUE(Dialogs.Shown[0].text.contains("No Such Column"));
  EXPECT_EQ(Rows(), 1);

  List->lblFindClearClick();
  EXPECT_EQ(Rows(), 30);
  EXPECT_TRUE(List->FindCondition().isEmpty());
  EXPECT_EQ(List->cmbFind->currentIndex(), 0);
  EXPECT_EQ(Exported().size(), 30u);
}

// The list shows a claim's dates as dates, whichever form the screens
// stored ("010121" from the form-entry screen, "01/01/21" from the tabbed
// editor), with its payments, and a date typed either way finds both.
TEST_F(ClaimListTest, DatesShowWithSlashesAndAreFoundInEitherStoredForm) {
  FillListClaims(Db.Db, 1, 3);
  Db.Exec("UPDATE tbl_PARTC_Main SET FL45 = '010121', Creation_Date = '010221' WHERE CLAIM_ID = 1");
  Db.Exec("UPDATE tbl_PARTC_Main SET FL45 = '01/01/21' WHERE CLAIM_ID = 2");
  Db.Exec("UPDATE tbl_PARTD_Main SET FL54_A = '1,234.50', FL55_A = '99.00' WHERE IDPART_D = 1");
  Open();
  TKRVGridModel* model = List->grdData->Model();
  auto cell = [&](int id, const char* field) { return model->CellText(RowOf(id), model->ColumnOfField(field)); };
  EXPECT_EQ(cell(1, "FL45"), "01/01/21");
  EXPECT_EQ(cell(1, "Creation_Date"), "01/02/21");
  EXPECT_EQ(cell(2, "FL45"), "01/01/21");
  EXPECT_EQ(cell(3, "FL45"), "01/02/2026");  // another form shows as stored
  EXPECT_EQ(cell(1, "FL54_A"), "1,234.50");
  EXPECT_EQ(cell(1, "FL55_A"), "99.00");
  for (const char* typed : {"01/01/21", "010121"}) {
    SCOPED_TRACE(typed);
    Find("Date of Service", typed);
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(Exported(), (std::vector<int>{1, 2}));
  }
}

TEST_F(ClaimListTest, DeleteRemovesEveryRowOfTheSelectedClaimsInOneTransaction) {
  FillListClaims(Db.Db, 1, 5);
  Open();
  Select({4, 2});
  Dialogs.Answers = {TMsgResult::No};
  List->actEditDelete->trigger();
  EXPECT_EQ(Dialogs.Shown.back().text, "Are you sure that you want to delete these 2 records?");
  // A delete cannot be undone: Return answers No.
  EXPECT_EQ(Dialogs.Shown.back().buttons, TMsgButtons::YesNoDefaultNo);
  EXPECT_EQ(ClaimRows(4), 7u);  // parts A, B, D, E, the link and two lines
  Dialogs.Answers = {TMsgResult::Yes};
  List->actEditDelete->trigger();
  EXPECT_EQ(ClaimRows(4), 0u);
  EXPECT_EQ(ClaimRows(2), 0u);
  for (int kept : {1, 3, 5}) EXPECT_GT(ClaimRows(kept), 0u) << kept;
  EXPECT_EQ(Rows(), 3);

  // A delete that cannot run removes nothing and says why.
  Select({1});
  Db.Db.StartTransaction();
  Dialogs.Answers = {TMsgResult::Yes};
  List->actEditDelete->trigger();
  Db.Db.Rollback();
  ASSERT_GE(Dialogs.Shown.size(), 2u);
  EXPECT_EQ(Dialogs.Shown.end()[-2].text, "Are you sure that you want to delete this record?");
  EXPECT_EQ(Dialogs.Shown.end()[-2].buttons, TMsgButtons::YesNoDefaultNo);
  EXPECT_EQ(Dialogs.Shown.back().kind, TMsgKind::Error);
  EXPECT_EQ(ClaimRows(1), 7u);

  // The last claims gone: the buttons follow at once.
  Select({1, 3, 5});
  Dialogs.Answers = {TMsgResult::Yes};
  List->actEditDelete->trigger();
  EXPECT_EQ(Rows(), 0);
  for (int id : {1, 3, 5}) EXPECT_EQ(ClaimRows(id), 0u);
  EXPECT_FALSE(List->actFileOpen->isEnabled());
  EXPECT_FALSE(List->mnuPopCustOpenTab->isEnabled());
}

TEST_F(ClaimListTest, PrintHandsTheSelectionToThePrintDialogInSelectionOrder) {
  FillListClaims(Db.Db, 1, 5);
  Open();
  QWidget* owner = nullptr;
  QStringList buffered;
  ClaimServices().ShowPrintDialog = [&](QWidget* o) {
    owner = o;
    buffered = ClaimSession().lbBufferClaimPrint;
  };
  Select({5, 1, 3});
  Dialogs.Answers = {TMsgResult::Yes};
  List->actFilePrint->trigger();
  EXPECT_EQ(Dialogs.Shown.back().text, "Are you sure that you want to print these 3 claims?");
  EXPECT_EQ(owner, List.data());
  EXPECT_EQ(buffered, QStringList({"5", "1", "3"}));
  EXPECT_EQ(ClaimSession().PrintClaimID, 3);
  EXPECT_TRUE(ClaimSession().PrintFromList);
  // Declined: the buffer is emptied and nothing is printed.
  owner = nullptr;
  Dialogs.Answers = {TMsgResult::No};
  List->actFilePrint->trigger();
  EXPECT_EQ(owner, nullptr);
  EXPECT_TRUE(ClaimSession().lbBufferClaimPrint.isEmpty());
}

TEST_F(ClaimListTest, TenThousandClaimsAreFoundOpenedCopiedAndExported) {
  FillListClaims(Db.Db, 1, 10000);
  Open();
  // The first screen shows before the last row is read.
  EXPECT_GE(List->grdData->Model()->rowCount(), 50);
  EXPECT_FALSE(List->grdData->Model()->AllRowsRead());
  ASSERT_EQ(Rows(), 10000);
  Find("Patient Name", "smithers");
  const int smithers = Rows();
  EXPECT_EQ(smithers, 476);  // i = 7 k with k % 3 == 2, k up to 1428
  EXPECT_EQ(Exported().size(), static_cast<size_t>(smithers));
  List->lblFindClearClick();
  Select({9999});
  List->actFileOpen->trigger();
  List->actFileNewCopy->trigger();
  ASSERT_EQ(Opened.size(), 2u);
  EXPECT_EQ(Opened[0], (TClaimToOpen{9999, false, kForm}));
  EXPECT_EQ(Opened[1], (TClaimToOpen{9999, true, kForm}));
  EXPECT_EQ(Exported().size(), 10000u);
}

TEST_F(ClaimListTest, AnEmptyListSaysSo) {
  Open();
  EXPECT_EQ(List->grdData->EmptyText, "<No Claim to display>");
  EXPECT_EQ(List->grdData->Model()->rowCount(), 0);
  List->grdData->resize(400, 200);
  List->grdData->grab();  // paints the text without a row
}

TEST_F(ClaimListTest, ImportOpensTheSearchAsAClaimScreen) {
  Open();
  static int searches = 0;
  static int screenType = 0;
  searches = 0;
  gScreenType = 1;
  ImportSearchRunner() = [](TfrmSearch&) {
    ++searches;
    screenType = gScreenType;
  };
  List->btnMTBImportClick();
  ImportSearchRunner() = nullptr;
  EXPECT_EQ(searches, 1);
  EXPECT_EQ(screenType, 7);
}

}  // namespace
