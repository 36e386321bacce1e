// The data grid over the tests' in-memory dataset: rows and current row
// follow the dataset and the dataset follows the grid, pending inserts and
// edits show, sorting orders by value, and layouts round-trip through ini
// files.
#include <gtest/gtest.h>

#include <QTest>

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>

#include "../dataset/KRVDataSetFixture.h"
#include "platform/dataset/KRVDataSource.h"
#include "platform/dataset/KRVField.h"
#include "platform/grid/KRVDBGrid.h"

using namespace krvtest;

namespace {

void Settle() { QCoreApplication::processEvents(); }

class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    People = MakePeople();
    Source.SetDataSet(People.get());
    Grid.AddColumn("NAME", "Name", 80);
    Grid.AddColumn("CITY", "City", 90);
    Grid.AddColumn("ID", "Id", 40);
    Grid.SetDataSource(&Source);
    Settle();
  }
  QStringList Column(int column) {
    QStringList texts;
    for (int row = 0; row < Grid.Model()->rowCount(); ++row) texts << Grid.Model()->CellText(row, column);
    return texts;
  }
  int ViewRow() const { return Grid.currentIndex().isValid() ? Grid.currentIndex().row() : -1; }

  std::unique_ptr<TMemDataSet> People;
  TKRVDataSource Source;
  TKRVDBGrid Grid;
};

TEST_F(GridTest, ShowsTheRecordsAndFollowsTheDatasetCursor) {
  EXPECT_EQ(Column(0), QStringList({"Ann", "bob", "Cid", "Dee", "Eve"}));
  EXPECT_EQ(Grid.Model()->headerData(1, Qt::Horizontal).toString(), "City");
  EXPECT_EQ(ViewRow(), 0);
  People->MoveBy(3);
  EXPECT_EQ(Grid.Model()->CurrentRow(), 3);
  EXPECT_EQ(ViewRow(), 3);
  People->Last();
  Settle();
  EXPECT_EQ(ViewRow(), 4);
  EXPECT_EQ(Grid.Model()->rowCount(), 5);
}

// A caption wider than the designed width is shown whole; wider designs stay.
TEST(GridColumns, OpenWideEnoughForTheirCaptions) {
  TKRVDBGrid grid;
  const int narrow = grid.AddColumn("FL45", "Date of Service", 20);
  const int wide = grid.AddColumn("ID", "Id", 300);
  const QFontMetrics metrics(grid.horizontalHeader()->font());
  EXPECT_GT(grid.ColumnWidth(narrow), metrics.horizontalAdvance("Date of Service"));
  EXPECT_EQ(grid.ColumnWidth(wide), 300);
}

TEST_F(GridTest, SelectingARowMovesTheDataset) {
  Grid.setCurrentIndex(Grid.Model()->index(2, 0));
  EXPECT_EQ(CurrentId(*People), 3);
  Grid.setCurrentIndex(Grid.Model()->index(4, 1));
  EXPECT_EQ(CurrentId(*People), 5);
  // The move was the grid's own: the rows are not read again.
  EXPECT_FALSE(Grid.Model()->ReloadPending());
}

TEST_F(GridTest, FilterAndDeleteAreShownOnceTheLoopRuns) {
  People->SetFilter("CITY = 'Boston'");
  People->SetFiltered(true);
  Settle();
  EXPECT_EQ(Column(0), QStringList({"Ann", "Cid"}));
  People->SetFiltered(false);
  Settle();
  People->Locate("ID", Int(2), 0);
  People->Delete();
  Settle();
  EXPECT_EQ(Column(0), QStringList({"Ann", "Cid", "Dee", "Eve"}));
  EXPECT_EQ(Grid.Model()->CellText(Grid.Model()->CurrentRow(), 2).toInt(), CurrentId(*People));
}

TEST_F(GridTest, APendingInsertHasItsOwnRowUntilPostedOrCancelled) {
  People->Locate("ID", Int(3), 0);
  Settle();
  People->Insert();
  EXPECT_EQ(Grid.Model()->rowCount(), 6);
  EXPECT_EQ(Grid.Model()->CurrentRow(), 2);
  People->FieldByName("NAME")->SetAsString("Zed");
  EXPECT_EQ(Grid.Model()->CellText(2, 0), "Zed");
  People->Cancel();
  Settle();
  EXPECT_EQ(Column(0), QStringList({"Ann", "bob", "Cid", "Dee", "Eve"}));

  People->Append();
  People->FieldByName("ID")->SetAsInteger(9);
  People->FieldByName("NAME")->SetAsString("Kit");
  People->Post();
  Settle();
  EXPECT_EQ(Grid.Model()->rowCount(), 6);
  EXPECT_EQ(Grid.Model()->CellText(Grid.Model()->CurrentRow(), 0), "Kit");
}

TEST_F(GridTest, AnEditShowsInTheRowAndACancelPutsItBack) {
  People->Edit();
  People->FieldByName("CITY")->SetAsString("Rome");
  EXPECT_EQ(Grid.Model()->CellText(0, 1), "Rome");
  People->Cancel();
  Settle();
  EXPECT_EQ(Grid.Model()->CellText(0, 1), "Boston");
}

TEST_F(GridTest, SortsByValueWithoutRegardToCaseAndKeepsTheCurrentRecord) {
  People->Edit();
  People->FieldByName("ID")->SetAsInteger(10);  // 10 sorts after 5 as a number, before it as text
  People->Post();
  People->Locate("ID", Int(2), 0);
  Settle();
  Grid.SortBy(1);  // City, then record order
  EXPECT_EQ(Column(0), QStringList({"bob", "Eve", "Ann", "Cid", "Dee"}));
  EXPECT_EQ(Grid.Model()->CellText(Grid.Model()->CurrentRow(), 0), "bob");
  Grid.SortBy(2, Qt::DescendingOrder);
  EXPECT_EQ(Column(2), QStringList({"10", "5", "4", "3", "2"}));
  Grid.SortBy(0);
  EXPECT_EQ(Column(0), QStringList({"Ann", "bob", "Cid", "Dee", "Eve"}));
  // The dataset keeps its own order, and the grid takes it back unsorted.
  EXPECT_EQ(AllIds(*People), std::vector<int>({10, 2, 3, 4, 5}));
  const std::string current = People->FieldByName("NAME")->GetAsString();
  Grid.SortBy(2, Qt::DescendingOrder);
  Grid.SortBy(-1);
  EXPECT_EQ(Column(2), QStringList({"10", "2", "3", "4", "5"}));
  EXPECT_EQ(Grid.Model()->CellText(Grid.Model()->CurrentRow(), 0).toStdString(), current);
}

// A field shown through a text event sorts by its value, not by what it shows.
TEST_F(GridTest, ATextShownByAnEventSortsByItsValue) {
  People->FieldByName("CITY")->OnGetText = [](TKRVField& field, std::string& text, bool) {
    text = field.GetAsString() == "Austin" ? "Zion" : field.GetAsString();
  };
  Grid.Model()->Reload();
  Grid.SortBy(1);
  EXPECT_EQ(Column(1), QStringList({"Zion", "Zion", "Boston", "Boston", "Denver"}));
  Grid.SortBy(1, Qt::DescendingOrder);
  EXPECT_EQ(Column(0), QStringList({"Dee", "Ann", "Cid", "bob", "Eve"}));
}

// A grid of one ID column over `count` people with the IDs 1 to `count`.
struct TLongGrid {
  explicit TLongGrid(int count) {
    std::vector<std::tuple<int, const char*, const char*>> rows;
    for (int i = 1; i <= count; ++i) rows.emplace_back(i, "N", "C");
    People = MakePeople(rows);
    Source.SetDataSet(People.get());
    Grid.AddColumn("ID", "Id", 40);
    Grid.SetDataSource(&Source);
  }
  std::unique_ptr<TMemDataSet> People;
  TKRVDataSource Source;
  TKRVDBGrid Grid;
};

// A grid whose current row moves while hidden scrolls to it once shown.
TEST(GridScroll, AHiddenGridShowsItsCurrentRowOnceShown) {
  TLongGrid list(60);
  std::unique_ptr<TMemDataSet>& people = list.People;
  TKRVDBGrid& grid = list.Grid;
  grid.resize(200, 150);
  people->Locate("ID", Int(55), 0);
  Settle();
  ASSERT_EQ(grid.currentIndex().row(), 54);
  grid.show();
  Settle();
  EXPECT_TRUE(grid.viewport()->rect().intersects(grid.visualRect(grid.currentIndex())));
  // Shown, it follows at once.
  people->First();
  Settle();
  EXPECT_TRUE(grid.viewport()->rect().intersects(grid.visualRect(grid.currentIndex())));
  EXPECT_EQ(grid.currentIndex().row(), 0);
}

TEST_F(GridTest, EnterReachesTheOwner) {
  int clicks = 0;
  Grid.OnKeyPress = [&](char& key) {
    if (key == 13) ++clicks, key = 0;
  };
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QApplication::sendEvent(&Grid, &enter);
  EXPECT_EQ(clicks, 1);
}

TEST_F(GridTest, ClosingTheDatasetEmptiesTheGrid) {
  People->Close();
  EXPECT_EQ(Grid.Model()->rowCount(), 0);
  EXPECT_EQ(Grid.Model()->CurrentRow(), -1);
  People->Open();
  Settle();
  EXPECT_EQ(Grid.Model()->rowCount(), 5);
}

TEST_F(GridTest, LayoutRoundTripsThroughAnIniFile) {
  QTemporaryDir dir;
  const QString file = dir.filePath("gridfrmPeople.ini");
  Grid.MoveColumn(2, 0);  // Id, Name, City
  Grid.SetColumnWidth(1, 133);
  Grid.SetColumnVisible(1, false);
  Grid.SortBy(0, Qt::DescendingOrder);
  ASSERT_TRUE(Grid.StoreToIniFile(file, "frmPeople", true));

  TKRVDBGrid other;
  other.AddColumn("NAME", "Name", 80);
  other.AddColumn("CITY", "City", 90);
  other.AddColumn("ID", "Id", 40);
  other.SetDataSource(&Source);
  Settle();
  ASSERT_TRUE(other.RestoreFromIniFile(file, "frmPeople"));
  EXPECT_EQ(other.ColumnAtPosition(0), 2);
  EXPECT_EQ(other.ColumnAtPosition(1), 0);
  EXPECT_EQ(other.ColumnAtPosition(2), 1);
  EXPECT_EQ(other.ColumnWidth(0), 80);
  EXPECT_EQ(other.ColumnWidth(1), 133);
  EXPECT_FALSE(other.ColumnVisible(1));
  EXPECT_TRUE(other.ColumnVisible(0));
  EXPECT_EQ(other.Model()->SortColumn(), 0);
  EXPECT_EQ(other.Model()->SortOrder(), Qt::DescendingOrder);

  // Another view in the same file is its own; a missing one changes nothing.
  EXPECT_FALSE(other.RestoreFromIniFile(file, "frmOther"));
  EXPECT_FALSE(other.RestoreFromIniFile(dir.filePath("none.ini"), "frmPeople"));
  EXPECT_EQ(other.ColumnAtPosition(0), 2);
}

// A store that would leave the file as it reads is not written (a list
// stores its layouts at every open and close, and each write flushes the
// file to the disk); any difference in the view's groups, or a group the
// file must lose, writes it. A line the ini reader skips (";") shows
// whether the file was written again.
TEST_F(GridTest, ALayoutIsWrittenOnlyWhereTheFileDiffers) {
  QTemporaryDir dir;
  const QString file = dir.filePath("layout.ini");
  auto mark = [&] {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::Append));
    out.write(";mark\n");
  };
  auto marked = [&] {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) && in.readAll().contains(";mark");
  };
  auto append = [&](const QByteArray& bytes) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::Append));
    out.write(bytes);
  };
  ASSERT_TRUE(Grid.StoreToIniFile(file, "v", true));
  mark();
  ASSERT_TRUE(Grid.StoreToIniFile(file, "v", true));
  EXPECT_TRUE(marked());
  ASSERT_TRUE(Grid.StoreToIniFile(file, "v", false));
  EXPECT_TRUE(marked());

  struct TCase {
    const char* what;
    std::function<void()> change;
    bool recreate;
  };
  const TCase cases[] = {
      {"width", [&] { Grid.SetColumnWidth(1, 123); }, true},
      {"order", [&] { Grid.MoveColumn(2, 0); }, false},
      {"hidden", [&] { Grid.SetColumnVisible(0, false); }, true},
      {"sort", [&] { Grid.SortBy(1, Qt::DescendingOrder); }, false},
      {"a key too many in the view", [&] { append("[v.Column1]\nExtra=1\n"); }, false},
      {"a key edited in the file", [&] { append("[v]\nColumns=2\n"); }, true},
      {"another view, emptied out", [&] { append("[w]\nColumns=1\n"); }, true},
  };
  for (const TCase& c : cases) {
    c.change();
    mark();
    ASSERT_TRUE(Grid.StoreToIniFile(file, "v", c.recreate)) << c.what;
    EXPECT_FALSE(marked()) << c.what;
    TKRVDBGrid other;
    other.AddColumn("NAME", "Name", 80);
    other.AddColumn("CITY", "City", 90);
    other.AddColumn("ID", "Id", 40);
    ASSERT_TRUE(other.RestoreFromIniFile(file, "v")) << c.what;
    for (int position = 0; position < 3; ++position) {
      const int column = Grid.ColumnAtPosition(position);
      EXPECT_EQ(other.ColumnAtPosition(position), column) << c.what;
      EXPECT_EQ(other.ColumnVisible(column), Grid.ColumnVisible(column)) << c.what;
      if (Grid.ColumnVisible(column)) {
        EXPECT_EQ(other.ColumnWidth(column), Grid.ColumnWidth(column)) << c.what;
      }
    }
    EXPECT_EQ(other.Model()->SortColumn(), Grid.Model()->SortColumn()) << c.what;
    EXPECT_EQ(other.Model()->SortOrder(), Grid.Model()->SortOrder()) << c.what;
    const QSettings ini(file, QSettings::IniFormat);
    EXPECT_FALSE(ini.contains("v.Column1/Extra")) << c.what;
    EXPECT_EQ(ini.value("v/Columns").toInt(), 3) << c.what;
    EXPECT_FALSE(ini.childGroups().contains("w")) << c.what;
  }

  // Another view is kept by a store that does not recreate, and does not
  // make it write.
  append("[w]\nColumns=1\n");
  mark();
  ASSERT_TRUE(Grid.StoreToIniFile(file, "v", false));
  EXPECT_TRUE(marked());
  EXPECT_TRUE(QSettings(file, QSettings::IniFormat).childGroups().contains("w"));
}

TEST_F(GridTest, RestoreNeitherCreatesNorDeletesColumns) {
  QTemporaryDir dir;
  const QString file = dir.filePath("layout.ini");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("[v]\nColumns=3\nSortField=GONE\n"
              "[v.Column0]\nFieldName=GONE\nWidth=10\nVisible=true\n"
              "[v.Column1]\nFieldName=city\nWidth=55\nVisible=true\n"
              "[v.Column2]\nFieldName=NAME\nWidth=abc\nVisible=false\n");
  }
  ASSERT_TRUE(Grid.RestoreFromIniFile(file, "v"));
  EXPECT_EQ(Grid.ColumnCount(), 3);
  EXPECT_EQ(Grid.ColumnAtPosition(0), 1);  // CITY, matched without regard to case
  EXPECT_EQ(Grid.ColumnAtPosition(1), 0);  // NAME
  EXPECT_EQ(Grid.ColumnAtPosition(2), 2);  // ID, not named: after the named ones
  EXPECT_EQ(Grid.ColumnWidth(1), 55);
  EXPECT_EQ(Grid.ColumnWidth(0), 80);  // an unreadable width keeps the designed one
  EXPECT_FALSE(Grid.ColumnVisible(0));
  EXPECT_EQ(Grid.Model()->SortColumn(), -1);
}

// The counts a layout file gives are bounded: a column count of 2^31 - 1
// (which once froze a list screen for half an hour) reads the positions a
// grid can have, and a file far larger than any layout is not read.
TEST_F(GridTest, ALayoutFilesCountsAreBounded) {
  QTemporaryDir dir;
  const QString file = dir.filePath("layout.ini");
  auto write = [&](const QByteArray& bytes) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes);
  };
  write("[v]\nColumns=2147483647\n[v.Column0]\nFieldName=ID\nWidth=33\n[v.Column5000]\nFieldName=CITY\n");
  ASSERT_TRUE(Grid.RestoreFromIniFile(file, "v"));
  EXPECT_EQ(Grid.ColumnAtPosition(0), 2);
  EXPECT_EQ(Grid.ColumnWidth(2), 33);
  EXPECT_EQ(Grid.ColumnAtPosition(1), 0);  // position 5000 is past any layout

  write("[w]\nColumns=1\n[w.Column0]\nFieldName=CITY\n;" + QByteArray(TKRVDBGrid::kLayoutFileMaxBytes, 'x') + "\n");
  EXPECT_FALSE(Grid.RestoreFromIniFile(file, "w"));
  EXPECT_EQ(Grid.ColumnAtPosition(0), 2);
}

}  // namespace

namespace {

TEST_F(GridTest, SeveralRowsAreSelectedAndKeptInTheOrderChosen) {
  Grid.SetMultiSelect(true);
  Grid.SelectRow(3, false);
  Grid.SelectRow(0, true);
  Grid.SelectRow(4, true);
  EXPECT_EQ(Grid.SelectedRowsInOrder(), (std::vector<int>{3, 0, 4}));
  EXPECT_EQ(CurrentId(*People), 5);  // the dataset follows the last row chosen
  // Ctrl+click on a selected row takes it out; chosen again, it goes last.
  Grid.selectionModel()->select(Grid.Model()->index(0, 0),
                                QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  EXPECT_EQ(Grid.SelectedRowsInOrder(), (std::vector<int>{3, 4}));
  Grid.SelectRow(0, true);
  EXPECT_EQ(Grid.SelectedRowsInOrder(), (std::vector<int>{3, 4, 0}));
  // A Shift range picked in one step comes in row order after the rest.
  Grid.selectionModel()->select(QItemSelection(Grid.Model()->index(1, 0), Grid.Model()->index(2, 2)),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(Grid.SelectedRowsInOrder(), (std::vector<int>{3, 4, 0, 1, 2}));
  // A plain click starts again; reading the rows anew keeps the current
  // row alone.
  Grid.SelectRow(0, true);
  Grid.SelectRow(2, false);
  EXPECT_EQ(Grid.SelectedRowsInOrder(), std::vector<int>{2});
  Grid.SelectRow(4, true);
  Grid.Model()->Reload();
  EXPECT_EQ(Grid.SelectedRowsInOrder(), std::vector<int>{4});
  // Single selection keeps one row.
  Grid.SetMultiSelect(false);
  Grid.SelectRow(1, false);
  Grid.SelectRow(3, true);
  EXPECT_EQ(Grid.SelectedRowsInOrder().size(), 1u);
}

// The keyboard selects as the mouse does: Shift+Up extends a range, which
// comes in row order; Ctrl+Space adds the row it stands on and keeps the
// range; the dataset follows the row moved to.
TEST_F(GridTest, ShiftAndCtrlKeysExtendAndKeepTheSelection) {
  Grid.SetMultiSelect(true);
  Grid.resize(400, 300);
  Grid.show();
  Settle();
  Grid.setFocus();
  Grid.SelectRow(3, false);
  QTest::keyClick(&Grid, Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(&Grid, Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(Grid.SelectedRowsInOrder(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(CurrentId(*People), 2);
  QTest::keyClick(&Grid, Qt::Key_Down, Qt::ControlModifier);
  QTest::keyClick(&Grid, Qt::Key_Down, Qt::ControlModifier);
  QTest::keyClick(&Grid, Qt::Key_Down, Qt::ControlModifier);
  QTest::keyClick(&Grid, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_EQ(Grid.SelectedRowsInOrder(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(CurrentId(*People), 5);
}

}  // namespace

namespace {

// A long list shows its first rows without reading the last: the rows come a
// batch at a time as the view asks, a move further on reads through the
// record moved to, sorting reads them all, and the rows read so far match
// the dataset's records in order.
TEST_F(GridTest, ReadsTheRowsABatchAtATimeAsTheViewAsks) {
  // A model of its own, the grid's let go: no view asks for rows or moves
  // the dataset behind the test's back.
  Grid.SetDataSource(nullptr);
  TKRVGridModel model;
  model.AddColumn({"NAME", "Name"});
  model.SetFetchBatch(2);
  model.SetDataSource(&Source);
  model.Reload();
  const auto names = [&] {
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row) texts << model.CellText(row, 0);
    return texts;
  };
  EXPECT_EQ(names(), QStringList({"Ann", "bob"}));
  EXPECT_FALSE(model.AllRowsRead());
  EXPECT_TRUE(model.canFetchMore({}));
  model.fetchMore({});
  EXPECT_EQ(names(), QStringList({"Ann", "bob", "Cid", "Dee"}));
  EXPECT_EQ(CurrentId(*People), 1);  // the reading put the dataset back
  model.fetchMore({});
  EXPECT_EQ(names(), QStringList({"Ann", "bob", "Cid", "Dee", "Eve"}));
  EXPECT_FALSE(model.canFetchMore({}));

  // The dataset moved past the rows read: they are read through its record.
  model.Reload();
  EXPECT_EQ(model.rowCount(), 2);
  People->Locate("ID", Int(4), 0);
  Settle();
  EXPECT_EQ(names(), QStringList({"Ann", "bob", "Cid", "Dee"}));
  EXPECT_EQ(model.CurrentRow(), 3);
  EXPECT_EQ(CurrentId(*People), 4);

  // A record deleted behind the rows read: the next batch starts again.
  People->First();
  Settle();
  model.Reload();
  People->Locate("ID", Int(2), 0);
  People->Delete();
  model.fetchMore({});
  Settle();
  model.FetchAll();
  EXPECT_EQ(names(), QStringList({"Ann", "Cid", "Dee", "Eve"}));

  // Sorting by a column orders every row, not just those read.
  model.Reload();
  EXPECT_EQ(model.rowCount(), 2);
  model.sort(0, Qt::DescendingOrder);
  EXPECT_EQ(names(), QStringList({"Eve", "Dee", "Cid", "Ann"}));
  EXPECT_TRUE(model.AllRowsRead());
}

// A column added to rows already read keeps every row's other cells and
// fills once the rows are read again; a pending insert keeps its own cells.
TEST_F(GridTest, AColumnAddedToReadRowsFillsOnTheNextRead) {
  People->Last();
  People->Insert();
  People->FieldByName("NAME")->SetAsString("Fay");
  Settle();
  ASSERT_EQ(Column(0), QStringList({"Ann", "bob", "Cid", "Dee", "Fay", "Eve"}));
  Grid.AddColumn("AMOUNT", "Amount", 50);
  EXPECT_EQ(Column(0), QStringList({"Ann", "bob", "Cid", "Dee", "Fay", "Eve"}));
  EXPECT_EQ(Column(1), QStringList({"Boston", "Austin", "Boston", "Denver", "", "Austin"}));
  EXPECT_EQ(Column(3), QStringList({"", "", "", "", "", ""}));
  People->FieldByName("AMOUNT")->SetAsFloat(7);
  People->Post();
  Settle();
  EXPECT_EQ(Column(0), QStringList({"Ann", "bob", "Cid", "Dee", "Fay", "Eve"}));
  EXPECT_EQ(Column(3), QStringList({"", "", "", "", "7.00", ""}));
}

// A grid reads a first screen of a long list, or its own height's rows when
// taller; the rest come as the user scrolls or sorts, each row the record of
// its place.
TEST(GridFirstScreen, ReadsAScreenThenTheRestAsTheUserScrollsOrSorts) {
  TLongGrid list(300);
  std::unique_ptr<TMemDataSet>& people = list.People;
  TKRVDBGrid& grid = list.Grid;
  TKRVGridModel* model = grid.Model();
  const auto ids = [&] {
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->CellText(row, 0) != QString::number(row + 1)) return false;
    return true;
  };
  Settle();
  EXPECT_EQ(model->rowCount(), TKRVGridModel::kFirstScreenRows);
  EXPECT_FALSE(model->AllRowsRead());

  const int tall = TKRVGridModel::kFirstScreenRows + 40;
  grid.resize(200, tall * grid.verticalHeader()->defaultSectionSize());
  grid.show();
  model->Reload();
  Settle();
  EXPECT_GE(model->rowCount(), tall);
  EXPECT_LT(model->rowCount(), 300);
  for (int i = 0; i < 20 && !model->AllRowsRead(); ++i) {
    grid.scrollToBottom();
    Settle();
  }
  EXPECT_EQ(model->rowCount(), 300);
  EXPECT_TRUE(ids());
  EXPECT_EQ(CurrentId(*people), 1);

  model->Reload();
  ASSERT_LT(model->rowCount(), 300);
  grid.SortBy(0, Qt::DescendingOrder);
  EXPECT_EQ(model->rowCount(), 300);
  EXPECT_EQ(model->CellText(0, 0), "300");
  grid.SortBy(-1);
  EXPECT_TRUE(ids());
}

// Select all and Ctrl+End take the rows not read yet too (a print or delete
// of "all" must not stop at the first screen, nor a jump to the end).
TEST_F(GridTest, SelectAllAndCtrlEndTakeTheRowsNotReadYet) {
  Grid.SetMultiSelect(true);
  Grid.Model()->SetFetchBatch(2);
  Grid.Model()->Reload();
  ASSERT_FALSE(Grid.Model()->AllRowsRead());
  Grid.selectAll();
  EXPECT_EQ(Grid.SelectedRowsInOrder().size(), 5u);

  Grid.Model()->Reload();
  ASSERT_FALSE(Grid.Model()->AllRowsRead());
  QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
  QApplication::sendEvent(&Grid, &end);
  EXPECT_EQ(ViewRow(), 4);
  EXPECT_EQ(CurrentId(*People), 5);
}

}  // namespace
