// The list-screen base over a real table of the database 'UB04': the find
// bar's filter, the export's statement, the grid layouts in their ini files,
// the change stamp, the button states and the popup mode.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include "ListTestUtil.h"
#include "app/reference/FormBaseSDIGridDetail.h"
#include "ScriptedDialogs.h"
#include "app/shell/ShellHooks.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/KRVDateTime.h"
#include "platform/grid/KRVDBGrid.h"

using listtest::Settle;

namespace {

// A list screen of people, the way the reference lists are built.
class TfrmPeople : public TfrmBaseSDIGridDetail {
 public:
  // The order of the columns fixes the numbers the tests use: 0 is Name, 1 is City, 2 is Id. The
  // captions fill the find bar's column box and become the aliases of the export statement, so
  // changing one here changes what several tests expect.
  TfrmPeople() : TfrmBaseSDIGridDetail(nullptr, QStringLiteral("TfrmPeople")) {
    KRVtblData->SetTableName("tblPeople");
    grdData->AddColumn("NAME", QStringLiteral("Name"), 120);
    grdData->AddColumn("CITY", QStringLiteral("City"), 90);
    grdData->AddColumn("ID", QStringLiteral("Id"), 40);
  }
  void SetupToolbar() override { SetToolbarButtons(kListToolbarMask); }
  // The name must be copied before close(), while the grid still has its current row. The popup
  // test gets here by pressing Enter in the grid.
  void grdDataViewMainDblClick() override {
    if (Picked) *Picked = grdData->Model()->CellText(grdData->Model()->CurrentRow(), 0);
    close();
  }
  // Not owned, and null unless a test sets it; a pick then just closes the form. The string it
  // points to must still exist when the pick is made.
  QString* Picked = nullptr;
};

// The form is a local of the test body, so one that is still open there is destroyed before
// TearDown runs, and the database and the scripted dialogs outlive it.
class ListBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rows are picked for the find tests: "smith" occurs in two names in different case, one
    // name holds an apostrophe, and two people share a city. The inserts leave both change columns
    // null.
    Db.Exec("CREATE TABLE tblPeople (ID INTEGER, NAME VARCHAR(30), CITY VARCHAR(30), "
            "CHANGEUSER VARCHAR(50), CHANGEDATE DATE, PRIMARY KEY (ID))");
    Db.Exec("INSERT INTO tblPeople (ID, NAME, CITY) VALUES (1, 'Ann Smith', 'Boston')");
    Db.Exec("INSERT INTO tblPeople (ID, NAME, CITY) VALUES (2, 'Bob Jones', 'Austin')");
    Db.Exec("INSERT INTO tblPeople (ID, NAME, CITY) VALUES (3, 'Dan O''Neil', 'Denver')");
    Db.Exec("INSERT INTO tblPeople (ID, NAME, CITY) VALUES (4, 'Cy smithers', 'Boston')");
    ListExportRunner() = nullptr;
  }
  void TearDown() override {
    // Both hooks are program-wide and may hold lambdas that captured locals of the test by
    // reference. Those locals are gone by now, so a hook left set would write through dangling
    // references in a later test.
    ListExportRunner() = nullptr;
    MainFormHooks().RemoveChildForm = nullptr;
  }
  std::unique_ptr<TfrmPeople> Open() {
    std::unique_ptr<TfrmPeople> form(TfrmBase::Create<TfrmPeople>());
    Settle();
    return form;
  }
  // Closes the form the way the program does (FormDestroy stores the layout).
  void CloseForm(std::unique_ptr<TfrmPeople>& form) {
    // Release() leaves the deletion to the event queue, so the unique_ptr has to give the pointer
    // up without deleting it, or the form would be destroyed twice. The caller's pointer is null
    // afterwards.
    form->Release();
    form.release();
    Settle();
    // Qt may hold deferred deletions back during ordinary event processing, so they are sent
    // explicitly. The layout file is then written by the time this returns, and the tests look for
    // it right away.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Reads through the grid's model, so the names come filtered and in the grid's sort order, not
  // as the table stores them.
  static QStringList Names(TfrmPeople& form) {
    QStringList names;
    for (int row = 0; row < form.grdData->Model()->rowCount(); ++row)
      names << form.grdData->Model()->CellText(row, 0);
    return names;
  }
  static void ClickLabel(QLabel* label) {
    // A QLabel has no click of its own; the release of the left button stands for one. sendEvent
    // delivers it before returning.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), label->mapToGlobal(QPointF(2, 2)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(label, &release);
  }

  listtest::TListDatabase Db;
  TScriptedDialogs Dialogs;
};

TEST_F(ListBaseTest, FindNowFiltersTheChosenColumnAndClearShowsAllAgain) {
  auto form = Open();
  EXPECT_EQ(Names(*form).size(), 4);
  ASSERT_EQ(form->cmbFind->count(), 3);
  EXPECT_EQ(form->cmbFind->currentText(), "Name");
  EXPECT_FALSE(form->lblFindClear->isEnabled());

  // The blanks around the word must be trimmed: with them kept, "  smith " would match no name.
  form->txtFind->setText("  smith ");
  ClickLabel(form->lblFindNow);
  Settle();
  EXPECT_EQ(form->FindField(), "NAME");
  EXPECT_EQ(form->FindText(), "smith");
  EXPECT_EQ(form->KRVtblData->Filter(), "");  // the text is never filter text
  EXPECT_TRUE(form->KRVtblData->Filtered());
  EXPECT_TRUE(Names(*form).contains("Ann Smith"));  // without regard to case
  EXPECT_TRUE(form->lblFindClear->isEnabled());
  EXPECT_TRUE(Names(*form).contains("Cy smithers"));
  EXPECT_FALSE(Names(*form).contains("Bob Jones"));

  // The second find must replace the first, not add to it: Bob Jones lives in Austin but has no
  // "smith" in his name, so both conditions together would show nobody.
  form->cmbFind->setCurrentIndex(1);
  form->txtFind->setText("Aus");
  ClickLabel(form->lblFindNow);
  Settle();
  EXPECT_EQ(Names(*form), QStringList({"Bob Jones"}));

  ClickLabel(form->lblFindClear);
  Settle();
  EXPECT_FALSE(form->KRVtblData->Filtered());
  EXPECT_EQ(form->KRVtblData->Filter(), "");
  EXPECT_EQ(Names(*form).size(), 4);
  EXPECT_TRUE(form->txtFind->text().isEmpty());
  EXPECT_FALSE(form->lblFindClear->isEnabled());
}

TEST_F(ListBaseTest, TheFindTextIsFoundLiterallyWithoutRegardToCase) {
  // The rows are written in a one-byte character set, where fc, eb, c5 and f6 are accented
  // letters, while the find texts below start as UTF-8. A match therefore needs the text converted
  // as well as its case ignored.
  Db.Exec("INSERT INTO tblPeople (ID, NAME, CITY) VALUES (5, '100% Cotton_Co', 'Z\xfcrich')");
  Db.Exec("INSERT INTO tblPeople (ID, NAME, CITY) VALUES (6, 'Zo\xeb \xc5ngstr\xf6m', 'Oslo')");
  auto form = Open();
  struct TCase {
    const char* text;
    QStringList names;
  };
  // As wildcards, "%" and "_" would match all six rows; taken literally they occur in the Cotton
  // row alone. The case with no names is a letter that the one-byte set of the rows cannot hold,
  // and it must find nothing rather than match a substitute.
  const TCase cases[] = {
      {"O'Neil", {"Dan O'Neil"}},
      {"%", {"100% Cotton_Co"}},
      {"_", {"100% Cotton_Co"}},
      {"0% c", {"100% Cotton_Co"}},
      {"ZO\u00cb", {QString::fromUtf8("Zo\u00eb \u00c5ngstr\u00f6m")}},
      {"\u00e5ngstr\u00d6m", {QString::fromUtf8("Zo\u00eb \u00c5ngstr\u00f6m")}},
      {"\u674e", {}},
      {"SMITH", {"Ann Smith", "Cy smithers"}},
  };
  for (const TCase& c : cases) {
    form->txtFind->setText(QString::fromUtf8(c.text));
    form->lblFindNowClick();
    Settle();
    EXPECT_EQ(Names(*form), c.names) << c.text;
  }
  // A text that would close the literal and add a condition finds nothing.
  form->txtFind->setText("x' OR NAME LIKE '%");
  // If the text became part of the statement, its second condition would be true for every name
  // and all six rows would show. The empty dialog list also proves that the quote caused no SQL
  // error message.
  form->lblFindNowClick();
  Settle();
  EXPECT_TRUE(Names(*form).isEmpty());
  EXPECT_TRUE(Dialogs.Shown.empty());
}

TEST_F(ListBaseTest, EnterOnTheFocusedFindPanelsClicksTheirLabels) {
  auto form = Open();
  form->txtFind->setText("Bob");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  // The key goes straight to the panel, so the test does not depend on which window has the focus.
  QApplication::sendEvent(form->pnlFindNow, &enter);
  EXPECT_EQ(form->FindText(), "Bob");
  EXPECT_TRUE(form->KRVtblData->Filtered());
  // The Clear panel is a tab stop only while a filter is set: it takes the focus by Tab here and
  // refuses it once the filter is gone.
  EXPECT_EQ(form->pnlFindClear->focusPolicy(), Qt::TabFocus);
  QApplication::sendEvent(form->pnlFindClear, &enter);
  EXPECT_FALSE(form->KRVtblData->Filtered());
  EXPECT_EQ(form->pnlFindClear->focusPolicy(), Qt::NoFocus);
}

// The find bar shows money green behind its labels; its text box keeps the
// white of a text box.
TEST_F(ListBaseTest, TheFindBarIsMoneyGreen) {
  auto form = Open();
  form->resize(800, 600);
  form->show();
  Settle();
  // Child geometry is relative to the parent, so it can serve as pixel coordinates in the panel's
  // picture as long as the children sit directly on the panel and the screen is not scaled.
  const QImage bar = form->pnlFind->grab().toImage();
  const QColor green(0xC0, 0xDC, 0xC0);
  EXPECT_EQ(bar.pixelColor(1, 1), green);
  EXPECT_EQ(bar.pixelColor(form->lblLookFor->geometry().center()), green);
  EXPECT_EQ(bar.pixelColor(form->pnlFindNow->geometry().topLeft() + QPoint(1, 1)), green);
  const QPoint inTextBox = form->txtFind->geometry().center() + QPoint(form->txtFind->width() / 4, 0);
  EXPECT_NE(bar.pixelColor(inTextBox), green);
  form->close();
}

TEST_F(ListBaseTest, FindNowWithOnlyBlanksDoesNothing) {
  auto form = Open();
  form->txtFind->setText("   ");
  form->lblFindNowClick();
  EXPECT_FALSE(form->KRVtblData->Filtered());
  EXPECT_FALSE(form->lblFindClear->isEnabled());
}

TEST_F(ListBaseTest, ExportSelectsTheGridColumnsWithTheFindFilter) {
  std::string sql;
  QString title;
  int rows = -1;
  // Stands in for the export window. The cast holds only because the list hands over its query,
  // and the rows must be counted inside the call, since the query is closed again once the export
  // returns.
  ListExportRunner() = [&](QWidget*, TKRVCustomDataSet& data, const QString& name) {
    sql = static_cast<TKRVQuery&>(data).SQLText();
    title = name;
    rows = 0;
    for (data.First(); !data.Eof(); data.Next()) ++rows;
  };
  auto form = Open();
  form->txtFind->setText("smith");
  form->lblFindNowClick();
  Settle();
  form->actEditEdit->trigger();
  // The find text travels as the parameter FINDTEXT and never appears in the statement. Because
  // the column is put in upper case, the bound text must be too.
  EXPECT_EQ(sql,
            "Select NAME as [Name]\r\n,CITY as [City]\r\n,ID as [Id]\r\nFrom tblPeople\r\n"
            "Where UPPER(NAME) LIKE :FINDTEXT ESCAPE '!'\r\n");
  EXPECT_EQ(title, "UB04 People");
  EXPECT_EQ(rows, form->grdData->Model()->rowCount());
  EXPECT_FALSE(form->KRVqryData->Active());

  form->lblFindClearClick();
  // The runner overwrites its results on each call, so the checks below see this second export: no
  // condition, and four rows instead of two.
  form->actEditEdit->trigger();
  EXPECT_EQ(sql.find("Where"), std::string::npos);
  EXPECT_EQ(rows, 4);
}

TEST_F(ListBaseTest, ExportOfAnEmptyTableDoesNothing) {
  // The table is emptied before the form opens, so the list has no rows from the start. The export
  // must then neither call the runner nor show a message.
  Db.Exec("DELETE FROM tblPeople");
  bool ran = false;
  ListExportRunner() = [&](QWidget*, TKRVCustomDataSet&, const QString&) { ran = true; };
  auto form = Open();
  form->actEditEdit->trigger();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(Dialogs.Shown.empty());
}

TEST_F(ListBaseTest, TheLayoutIsKeptAcrossOpeningsAndResetGridBringsBackTheDesign) {
  auto form = Open();
  // The designed layout is saved on the first opening, before the user can change anything; the
  // last layout goes to a file of its own on closing.
  EXPECT_TRUE(QFile::exists(gDataFolder + "gridfrmPeople_clean.ini"));
  form->grdData->MoveColumn(1, 0);
  form->grdData->SetColumnWidth(0, 200);
  form->grdData->SortBy(2, Qt::DescendingOrder);
  CloseForm(form);
  ASSERT_TRUE(QFile::exists(gDataFolder + "gridfrmPeople.ini"));

  form = Open();
  EXPECT_EQ(form->grdData->ColumnAtPosition(0), 1);
  EXPECT_EQ(form->grdData->ColumnWidth(0), 200);
  // Id 4 is the highest, so Cy smithers comes first if the stored sort was applied.
  EXPECT_EQ(Names(*form).first(), "Cy smithers");  // sorted by Id, descending
  form->btnRestore->click();
  EXPECT_EQ(form->grdData->ColumnAtPosition(0), 0);
  EXPECT_EQ(form->grdData->ColumnWidth(0), 120);
  EXPECT_EQ(form->grdData->Model()->SortColumn(), -1);
  // Leaves a last layout with Id in front. After that file is removed, finding Name in front again
  // shows that the design does not depend on it.
  form->grdData->MoveColumn(2, 0);
  CloseForm(form);

  // Without the last-layout file the designed layout shows.
  ASSERT_TRUE(QFile::remove(gDataFolder + "gridfrmPeople.ini"));
  form = Open();
  EXPECT_EQ(form->grdData->ColumnAtPosition(0), 0);
  CloseForm(form);
}

TEST_F(ListBaseTest, NewAndEditedRecordsCarryTheChangeStamp) {
  gUserName = "jdoe";
  // Every row gets an old stamp first, so that row 1, which is never edited, can show that a
  // commit stamps just the record it posts.
  Db.Exec("UPDATE tblPeople SET CHANGEUSER = 'old', CHANGEDATE = DATE '2001-02-03'");
  auto form = Open();
  EXPECT_TRUE(form->actFileNew->isEnabled());
  form->actFileNew->trigger();
  EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsInsert);
  EXPECT_TRUE(form->actEditCommit->isEnabled());
  EXPECT_FALSE(form->actFileNew->isEnabled());
  form->KRVtblData->FieldByName("ID")->SetAsInteger(9);
  form->KRVtblData->FieldByName("NAME")->SetAsString("Eve New");
  form->actEditCommit->trigger();
  EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsBrowse);
  EXPECT_FALSE(form->actEditCommit->isEnabled());

  form->KRVtblData->Locate("ID", TKRVPlatformVariant::Integer(varInteger, 2), 0);
  form->KRVtblData->Edit();
  form->KRVtblData->FieldByName("CITY")->SetAsString("Dallas");
  form->actEditCommit->trigger();

  const QDate today = QDate::currentDate();
  const std::string date = KRVDateToStr(KRVEncodeDate(today.year(), today.month(), today.day()));
  EXPECT_EQ(Db.Column("SELECT CHANGEUSER FROM tblPeople WHERE ID IN (2, 9) ORDER BY ID", "CHANGEUSER"),
            std::vector<std::string>({"jdoe", "jdoe"}));
  EXPECT_EQ(Db.Column("SELECT CHANGEDATE FROM tblPeople WHERE ID IN (2, 9) ORDER BY ID", "CHANGEDATE"),
            std::vector<std::string>({date, date}));
  EXPECT_EQ(Db.Column("SELECT CHANGEUSER FROM tblPeople WHERE ID = 1", "CHANGEUSER"),
            std::vector<std::string>({"old"}));
}

TEST_F(ListBaseTest, AFailingPostIsShownAndLeavesTheRecordInInsertState) {
  auto form = Open();
  form->actFileNew->trigger();
  // The duplicate key makes the post fail. The record stays in insert state, so the user can
  // correct the key and commit again.
  form->KRVtblData->FieldByName("ID")->SetAsInteger(1);  // the key of Ann Smith
  form->KRVtblData->FieldByName("NAME")->SetAsString("Twin");
  form->actEditCommit->trigger();
  ASSERT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsInsert);
  EXPECT_TRUE(form->actEditCommit->isEnabled());
  // Cancel asks, and on No the insert stays.
  Dialogs.Answers = {TMsgResult::No, TMsgResult::Yes};
  // The scripted answers are used in order: this first cancel gets No and keeps the insert, the
  // next gets Yes and discards it.
  form->actEditCancel->trigger();
  EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsInsert);
  form->actEditCancel->trigger();
  EXPECT_EQ(form->KRVtblData->State(), TKRVDataSetState::dsBrowse);
  EXPECT_EQ(Dialogs.Shown.back().text, "Discard changes ?");
}

TEST_F(ListBaseTest, DeleteAsksFirstAndOnlyYesDeletes) {
  auto form = Open();
  EXPECT_TRUE(form->actEditDelete->isEnabled());
  form->grdData->setCurrentIndex(form->grdData->Model()->index(1, 0));
  // The name is read before the deletion, because afterwards row 1 shows another person.
  const QString gone = Names(*form)[1];
  for (TMsgResult answer : {TMsgResult::No, TMsgResult::Cancel}) {
    Dialogs.Answers = {answer};
    form->actEditDelete->trigger();
    Settle();
    EXPECT_EQ(Names(*form).size(), 4);
  }
  ASSERT_EQ(Dialogs.Shown.size(), 2u);
  EXPECT_EQ(Dialogs.Shown[0].text, "Delete this record ?");
  EXPECT_EQ(Dialogs.Shown[0].buttons, TMsgButtons::YesNoDefaultNo);
  Dialogs.Answers = {TMsgResult::Yes};
  form->actEditDelete->trigger();
  Settle();
  EXPECT_EQ(Names(*form).size(), 3);
  EXPECT_FALSE(Names(*form).contains(gone));
  Db.Exec("DELETE FROM tblPeople");
  // The rows were deleted past the form, so the table must be read again before the button states
  // are worked out from it.
  form->KRVtblData->Refresh();
  form->SetBtnState();
  EXPECT_FALSE(form->actEditDelete->isEnabled());
}

TEST_F(ListBaseTest, APopupListOpensWithoutToolbarAndDetailsAndClosesAfterAPick) {
  QString removed;
  MainFormHooks().RemoveChildForm = [&](const QString& className) { removed = className; };
  QWidget caller;
  // The popup deletes itself after closing, so it is watched through a QPointer, which turns null
  // at that moment; an owning pointer would delete it a second time.
  QPointer<TfrmPeople> popup = TfrmBaseSDIGridDetail::CreatePopup<TfrmPeople>(&caller);
  Settle();
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->FFormKind, TfrmBaseToolbar::kPopupList);
  EXPECT_EQ(popup->CallerForm(), &caller);
  EXPECT_TRUE(popup->isVisible());
  EXPECT_FALSE(popup->pnlToolBar->isVisible());
  EXPECT_FALSE(popup->pnlDetail->isVisible());
  EXPECT_EQ(popup->centralWidget()->size(), QSize(600, 400));
  EXPECT_EQ(popup->frameGeometry().center(), popup->screen()->availableGeometry().center());

  popup->grdData->setCurrentIndex(popup->grdData->Model()->index(2, 0));
  const QString third = Names(*popup)[2];
  QString picked;
  popup->Picked = &picked;
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  // Enter acts as a double click on the current row: the name is copied and the form closes, and
  // the main form's hook is told, all before sendEvent returns. The deletion itself comes later,
  // from the event queue.
  QApplication::sendEvent(popup->grdData, &enter);
  EXPECT_EQ(picked, third);
  EXPECT_EQ(removed, "TfrmPeople");
  Settle();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(popup.isNull());
}

}  // namespace
