// TKRVDBGrid: a read-only, row-selecting data grid over one data source.
// Its columns are bound to fields by name (TKRVGridModel); selecting a row
// moves the dataset to that record, and moving the dataset selects its row.
// A click on a column header sorts the grid by that column (again: the other
// way round); the user may move, resize and hide columns.
//
// Layouts. StoreToIniFile writes the columns' order, widths, visibility and
// the sort under a view name into an ini file; RestoreFromIniFile applies
// such a layout to the columns the grid has, matched by field name: it
// neither creates nor deletes columns, and columns the file does not name
// keep their place after the named ones and their own width. A missing file
// or view changes nothing.
//
// ini layout, one group per view and one per position:
//   [frmPatient]               Columns=8, SortField=FL08_B (empty: none),
//                              SortOrder=Ascending or Descending
//   [frmPatient.Column0]       FieldName=FL08_B, Width=120, Visible=true
//
// Double-click and Enter reach the owner through OnDblClick and OnKeyPress;
// errors of the dataset while the user moves go to OnError (the grid never
// lets them into the event loop).
#pragma once

#include <QPersistentModelIndex>
#include <QString>
#include <QTableView>
#include <QVariant>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/grid/KRVGridModel.h"

class TKRVDataSource;

class TKRVDBGrid : public QTableView {
 public:
  explicit TKRVDBGrid(QWidget* parent = nullptr);
  ~TKRVDBGrid() override;

  TKRVGridModel* Model() const { return FModel; }
  TKRVDataSource* DataSource() const { return FModel->DataSource(); }
  void SetDataSource(TKRVDataSource* source) { FModel->SetDataSource(source); }

  // Adds a column at the end of the designed order; answers its index.
  int AddColumn(const std::string& fieldName, const QString& caption, int width = 100, bool visible = true);
  int ColumnCount() const { return FModel->ColumnCount(); }
  // The column shown at `position` (0 = leftmost, hidden ones counted), -1.
  int ColumnAtPosition(int position) const;
  int PositionOfColumn(int column) const;
  bool ColumnVisible(int column) const;
  void SetColumnVisible(int column, bool visible);
  int ColumnWidth(int column) const;
  void SetColumnWidth(int column, int width);
  void MoveColumn(int column, int position);
  // Sorts by `column` (-1: record order) and shows the indicator.
  void SortBy(int column, Qt::SortOrder order = Qt::AscendingOrder);

  // Several rows at once (Ctrl and Shift extend the selection), or one.
  void SetMultiSelect(bool on);
  bool MultiSelect() const { return selectionMode() == QAbstractItemView::ExtendedSelection; }
  // The selected rows (model rows) in the order the user selected them:
  // rows picked one by one (a click, Ctrl+click) in the order they were
  // picked; a range (Shift+click, Shift+arrow, a drag) in row order, standing
  // where the row it was extended from stood (the range replaces that row's
  // place), whichever way it was extended. Reading or sorting the rows again
  // leaves the current row alone selected.
  std::vector<int> SelectedRowsInOrder() const;
  // Selects `row` in addition to (or, `add` false, in place of) the
  // selection, as a click with Ctrl (or a plain click) would.
  void SelectRow(int row, bool add);
  // Selects every row of the dataset: the rows not read yet are read first.
  void selectAll() override;

  // False when the file could not be written, or something other than a
  // regular file is at its name or its lock file's (KRVSettingsFileUsable:
  // not touched then). `recreate`: the file is emptied first, so it holds
  // this view alone.
  bool StoreToIniFile(const QString& fileName, const QString& viewName, bool recreate) const;
  // False when the file or the view is missing, the file is larger than
  // kLayoutFileMaxBytes or is no regular file (nothing changed then). At most kLayoutMaxColumns
  // positions are read, whatever "Columns" says.
  bool RestoreFromIniFile(const QString& fileName, const QString& viewName);
  static constexpr qint64 kLayoutFileMaxBytes = 1 << 20;
  static constexpr int kLayoutMaxColumns = 1024;

  // Double-click on a row.
  std::function<void()> OnDblClick;
  // A character typed in the grid (13 for Enter); setting it to 0 swallows
  // the key.
  std::function<void(char& key)> OnKeyPress;
  std::function<void(const std::string& message)> OnError;
  // The row the user moved to names a record that is no longer stored
  // (another user deleted it); given that row. Unset: OnError. A
  // double-click whose press met such a row picks nothing.
  std::function<void(int row)> OnRowGone;

  // The text the grid shows in place of rows while it has none ("" shows nothing).
  QString EmptyText;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event = nullptr) const override;
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ModelRowChanged(int row);
  void ViewRowChanged(const QModelIndex& current);
  void HeaderClicked(int section);
  void ShowError(const std::string& message);
  void SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  // After a user's range extension: the range's selected rows in row order
  // at the place of the row it was extended from.
  void PlaceRange();
  // The layout's ini keys ("view/Columns", "view.Column0/Width", ...) and values.
  std::vector<std::pair<QString, QVariant>> LayoutEntries(const QString& viewName) const;
  bool IniFileHolds(const QString& fileName, const QString& viewName,
                    const std::vector<std::pair<QString, QVariant>>& entries, bool recreate) const;

  TKRVGridModel* FModel;
  std::vector<int> FWidths;  // per column, also while hidden
  bool FSyncing = false;
  bool FScrollOnShow = false;  // the current row moved while hidden
  std::vector<QPersistentModelIndex> FSelectionOrder;
  bool FViewMoving = false;  // the dataset follows a row the view made current
  bool FMoveFailed = false;  // the row the last press went to could not be read
  // The row a range extends from and the row it was extended to, as the
  // view's selection command for the user's last input set them.
  mutable QPersistentModelIndex FRangeAnchor, FRangeEnd;
  mutable bool FRangeExtended = false;
};
