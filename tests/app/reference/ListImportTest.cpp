// Import as a clerk reaches it through the main window: the docked patient
// and payer lists offer it in the Edit menu, in the grid's context menu and
// on Ctrl+I, the patient picker in its own Edit menu, and each imports into
// its own table; a list that takes no import has the command disabled.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>

#include "app/reference/FormBaseSDIGridDetail.h"
#include "app/reference/Import.h"
#include "app/reference/Search.h"
#include "app/shell/Globals.h"
#include "KRVTestSql.h"
#include "ListMainWindow.h"
#include "platform/grid/KRVDBGrid.h"

namespace {

QString gFolder;      // where the test's import file lies
int gSearches = 0;    // import searches run
int gScreenTypeSeen = 0;

// The search as a clerk runs it: search the folder for CSV files, pick the
// one found, Import; then Append in the import dialog.
void RunSearch(TfrmSearch& search) {
  ++gSearches;
  gScreenTypeSeen = gScreenType;
  search.edtPath->setText(gFolder);
  search.cbFileMask->setCurrentText("*.csv");
  search.btnSearchFileClick();
  search.lbResultSearch->setCurrentRow(0);
  search.lbResultSearchClick();
  search.btnImportClick();
}

class ListImport : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(W.Env.Path("import"));
    gFolder = W.Env.Path("import");
    gSearches = 0;
    ImportSearchRunner() = &RunSearch;
    ImportDialogRunner() = [](TfrmImport& dialog) { dialog.btnAppendClick(); };
  }
  void TearDown() override {
    ImportSearchRunner() = nullptr;
    ImportDialogRunner() = nullptr;
  }
  void WriteCsv(const QByteArray& bytes) {
    for (const QString& old : QDir(gFolder).entryList({"*.csv"})) QFile::remove(QDir(gFolder).filePath(old));
    QFile file(QDir(gFolder).filePath("rows.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  std::string Count(const char* table) {
    return krvtest::FirstValue("UB04", std::string("SELECT COUNT(*) FROM ") + table);
  }

  TListMainWindow W;
  TfrmMain* Main = W.Main;
};

TEST_F(ListImport, PatientsAndPayersImportFromTheMenuTheContextMenuAndCtrlI) {
  const struct {
    int module;
    int screenType;
    const char* table;
    QByteArray csv;
  } cases[] = {
      {5, 1, "tblPatient", "FL08_B,FL09_B,FL10\nDOE JANE,DALLAS,07/04/1976\nROE RICHARD,AUSTIN,01/02/1980\n"},
      {4, 3, "tblInsurance", "FL38_A,FL38_C,FL38_D\nACME HEALTH,DALLAS,TX\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    TfrmBaseSDIGridDetail* list = W.Dock(c.module);
    ASSERT_NE(list, nullptr);
    const int rows = QByteArray(c.csv).count('\n') - 1;
    WriteCsv(c.csv);

    // Edit > Import of the main window.
    QAction* item = TListMainWindow::MenuItem(Main->menuBar(), "Edit", "Import");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    gSearches = 0;
    item->trigger();
    EXPECT_EQ(gSearches, 1);
    EXPECT_EQ(gScreenTypeSeen, c.screenType);
    EXPECT_EQ(Count(c.table), std::to_string(rows));
    QApplication::processEvents();
    EXPECT_EQ(list->grdData->Model()->rowCount(), rows);  // the list shows them

    // The grid's context menu.
    QMenu* menu = list->GridContextMenu();
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    QAction* contextItem = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == "Import" && a->isVisible()) contextItem = a;
    ASSERT_NE(contextItem, nullptr);
    contextItem->trigger();
    EXPECT_EQ(gSearches, 2);

    // Ctrl+I with the focus in the list.
    QApplication::setActiveWindow(Main);
    list->grdData->setFocus();
    QApplication::processEvents();
    QTest::keyClick(list->grdData, Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(gSearches, 3);
    EXPECT_EQ(Count(c.table), std::to_string(3 * rows));
  }

  // A list that takes no import has the command disabled, in the main
  // window's menu too.
  ASSERT_NE(W.Dock(7), nullptr);  // diagnoses
  QAction* item = TListMainWindow::MenuItem(Main->menuBar(), "Edit", "Import");
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->isEnabled());
}

// A refused row names its column as the list shows it, the file's column
// name after it.
TEST_F(ListImport, RefusedRowsNameTheColumnsByTheScreensCaptions) {
  const struct {
    int module;
    QByteArray csv;
    const char* reason;
  } cases[] = {
      {4, "FL38_A,FL38_C\nACME,DALLAS\n\xce\xa9MEGA,AUSTIN\n", "Line 3: Name (FL38_A): characters that cannot be stored"},
      {5, "FL08_B,IFL08_B\nDOE JANE,\xce\xa9\n", "Line 2: Insured Name (IFL08_B): characters that cannot be stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ASSERT_NE(W.Dock(c.module), nullptr);
    WriteCsv(c.csv);
    W.Dialogs.Shown.clear();
    W.Dialogs.Answers = {TMsgResult::No};
    TListMainWindow::MenuItem(Main->menuBar(), "Edit", "Import")->trigger();
    ASSERT_FALSE(W.Dialogs.Shown.empty());
    const QString text = W.Dialogs.Shown[0].text;
    EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
    EXPECT_FALSE(text.contains("\nLine 2: IFL08_B") || text.contains(": FL38_A:")) << text.toStdString();
  }
}

// The patient picker a claim screen opens: its Edit > Import imports
// patients.
TEST_F(ListImport, ThePatientPickerImportsPatients) {
  WriteCsv("FL08_B\nDOE JANE\n");
  Main->ShowPopupList(5, Main);
  ASSERT_EQ(Main->PopupLists().size(), 1);
  auto* picker = dynamic_cast<TfrmBaseSDIGridDetail*>(Main->PopupLists()[0]);
  ASSERT_NE(picker, nullptr);
  QAction* item = TListMainWindow::MenuItem(picker->menuBar(), "Edit", "Import");
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->isEnabled());
  item->trigger();
  EXPECT_EQ(gScreenTypeSeen, 1);
  EXPECT_EQ(Count("tblPatient"), "1");
  picker->close();
}

}  // namespace
