/*
 * Turns the events of a dataset into row updates for a Qt view. A link event moves the current
 * row, refreshes the active row's cells, clears the rows, or marks them stale, which queues one
 * Reload on the event loop. Reload and AppendRows both read through ReadRows, which holds FReading
 * up so that the link events of its own walk are ignored. The cells stay in one list, FCells, and
 * are reached through the First of their row, so sorting moves only the rows. Row numbers may
 * change on a reset, so Reload and sort end with a forced SyncCurrentRow.
 */
#include "platform/grid/KRVGridModel.h"

#include <QTimer>

#include <algorithm>
#include <exception>

#include "platform/KRVCodePage.h"
#include "platform/grid/KRVQtText.h"
#include "platform/KRVCollation.h"
#include "platform/dataset/KRVDataSource.h"
#include "platform/dataset/KRVField.h"

using S = TKRVDataSetState;

// Passes the link's events on to the model. The field and the distance they carry are dropped,
// since the model reads a whole row again or looks the active record up by bookmark. A layout
// change counts as a change of the records, because fields are found by name on each read.
class TKRVGridModel::TLink : public TKRVDataLink {
 public:
  explicit TLink(TKRVGridModel* model) : FModel(model) {}

 protected:
  void ActiveChanged() override { FModel->LinkActiveChanged(Active()); }
  void EditingChanged() override { FModel->LinkEditingChanged(); }
  void RecordChanged(TKRVField*) override { FModel->LinkRecordChanged(); }
  void DataSetChanged() override { FModel->LinkDataSetChanged(); }
  void DataSetScrolled(int) override { FModel->LinkScrolled(); }
  void LayoutChanged() override { FModel->LinkDataSetChanged(); }

 private:
  TKRVGridModel* FModel;
};

namespace {

// These types sort by GetAsFloat, the others by text: as numbers 9 comes before 10, as text "10"
// would come before "9".
bool SortsByValue(TKRVFieldType type) {
  switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftFloat: case ftCurrency: case ftBCD:
    case ftDate: case ftTime: case ftDateTime: case ftAutoInc: case ftLargeint: case ftFMTBcd:
      return true;
    default:
      return false;
  }
}

bool Browsing(TKRVCustomDataSet* ds) { return ds && ds->State() == S::dsBrowse; }
// Not the opposite of Browsing: a null dataset or one in some other state fails both tests.
bool Editing(TKRVCustomDataSet* ds) { return ds && (ds->State() == S::dsEdit || ds->State() == S::dsInsert); }

}  // namespace

TKRVGridModel::TKRVGridModel(QObject* parent) : QAbstractTableModel(parent), FLink(std::make_unique<TLink>(this)) {}

TKRVGridModel::~TKRVGridModel() = default;

TKRVDataSource* TKRVGridModel::DataSource() const { return FLink->DataSource(); }

void TKRVGridModel::SetDataSource(TKRVDataSource* source) {
  FLink->SetDataSource(source);
  // Drops the rows of the former source when the new one has no open dataset.
  if (!FLink->Active()) Clear();
}

TKRVCustomDataSet* TKRVGridModel::DataSet() const { return FLink->DataSet(); }

// A row's cells must lie side by side, so one more column means laying out the whole list anew.
// With two columns and two rows, First goes from 0 and 2 to 0 and 3. The new cells stay NULL and
// empty until the queued read fills them.
int TKRVGridModel::AddColumn(TKRVGridColumn column) {
  const int at = ColumnCount();
  beginInsertColumns({}, at, at);
  FColumns.push_back(std::move(column));
  // Each row gets an empty cell for it.
  std::vector<TCell> cells;
  cells.reserve(FRows.size() * FColumns.size());
  for (TRow& row : FRows) {
    const size_t first = cells.size();
    // Stops one short of the column count, because FColumns already holds the new column while the
    // old cells do not.
    for (size_t c = 0; c + 1 < FColumns.size(); ++c) cells.push_back(std::move(FCells[row.First + c]));
    cells.emplace_back();
    row.First = first;
  }
  FCells = std::move(cells);
  endInsertColumns();
  if (FLink->Active()) MarkStale();
  return at;
}

// Both names are upper-cased as wide text. When two columns show the same field, the first one is
// found.
int TKRVGridModel::ColumnOfField(const std::string& fieldName) const {
  const std::u16string wanted = KRVWideUpperCase(KRVAnsiToWide(fieldName));
  for (int i = 0; i < ColumnCount(); ++i) {
    if (KRVWideUpperCase(KRVAnsiToWide(FColumns[static_cast<size_t>(i)].FieldName)) == wanted) return i;
  }
  return -1;
}

// ------------------------------------------------------------ data link

void TKRVGridModel::LinkActiveChanged(bool active) {
  if (FReading) return;
  if (active) {
    MarkStale();
  } else {
    Clear();
  }
}

void TKRVGridModel::LinkDataSetChanged() {
  if (FReading) return;
  TKRVCustomDataSet* ds = DataSet();
  if (Editing(ds)) {
    ShowPendingRecord();
    return;
  }
  // MoveToRow caused this event, so the records are the same. Without this exit each move made in
  // the grid would read all the rows again.
  if (FMoving) {
    SyncCurrentRow();
    return;
  }
  // The records may have changed: follow the active one now, read them later.
  SyncCurrentRow();
  MarkStale();
}

void TKRVGridModel::LinkScrolled() {
  if (FReading) return;
  SyncCurrentRow();
}

void TKRVGridModel::LinkRecordChanged() {
  if (FReading) return;
  TKRVCustomDataSet* ds = DataSet();
  if (Editing(ds)) {
    ShowPendingRecord();
  } else if (Browsing(ds) && FCurrentRow >= 0 && FCurrentRow < rowCount()) {
    // The record was read again as a whole (an edit was cancelled).
    ReadRowAgain(FCurrentRow);
    emit dataChanged(index(FCurrentRow, 0), index(FCurrentRow, std::max(0, ColumnCount() - 1)));
  }
}

void TKRVGridModel::LinkEditingChanged() {
  if (FReading) return;
  if (Editing(DataSet())) {
    ShowPendingRecord();
  } else {
    // Posted or cancelled: the rows are read again.
    MarkStale();
  }
}

// ------------------------------------------------------------ reading

void TKRVGridModel::MarkStale() {
  // Many changes in a row share one timer. If Reload is called directly before it fires, FStale is
  // already false and nothing is read twice. The timer is bound to `this`, so it does not fire
  // once the model is destroyed.
  FStale = true;
  if (FReloadQueued) return;
  FReloadQueued = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before Reload, so that a MarkStale made during the read can queue another one.
    FReloadQueued = false;
    if (FStale) Reload();
  });
}

// Reads into local lists first and swaps them in between beginResetModel and endResetModel, so the
// view never sees half-read rows.
void TKRVGridModel::Reload() {
  TKRVCustomDataSet* ds = DataSet();
  if (!ds || !FLink->Active()) {
    FStale = false;
    Clear();
    return;
  }
  if (!Browsing(ds)) {
    FStale = true;  // read once the dataset browses again
    return;
  }
  std::vector<TRow> rows;
  std::vector<TCell> cells;
  try {
    // A sort needs every row, hence -1. Otherwise the active bookmark makes the read go on until
    // the current record has a row.
    ReadRows(rows, cells, false, FSortColumn >= 0 ? -1 : FirstBatch(), ds->GetBookmark());
  } catch (const std::exception& e) {
    rows.clear();
    cells.clear();
    // Keeps canFetchMore false, so the view does not ask again for records that just failed.
    FAllRead = true;
    FReadCount = 0;
    if (OnError) OnError(e.what());
  }
  // Must come before SyncCurrentRow, which may mark the rows stale again.
  FStale = false;
  beginResetModel();
  FRows = std::move(rows);
  FCells = std::move(cells);
  FPendingRow = -1;
  FCurrentRow = -1;
  ApplySort();
  endResetModel();
  SyncCurrentRow(true);
}

void TKRVGridModel::FetchAll() { AppendRows(-1); }

void TKRVGridModel::AppendRows(int limit) {
  TKRVCustomDataSet* ds = DataSet();
  if (FAllRead || FStale || FPendingRow >= 0 || !Browsing(ds) || !FLink->Active()) return;
  // Reading on needs the last record read as its starting point; without it the position of the
  // next batch is unknown.
  if (FLastRead.empty() || !ds->BookmarkValid(FLastRead)) {
    // The records changed under the rows: read them again from the first.
    Reload();
    // Reload may stop after the first batch, so a caller that wants all rows goes on from there. A
    // request for one batch is content with what Reload read.
    if (limit < 0) AppendRows(-1);
    return;
  }
  std::vector<TRow> rows;
  try {
    // The new cells go straight to the end of FCells, which leaves the First of the rows already
    // held valid.
    ReadRows(rows, FCells, true, limit, {});
  } catch (const std::exception& e) {
    FAllRead = true;
    if (OnError) OnError(e.what());
    return;
  }
  // An empty range must not reach beginInsertRows. With 50 rows held and 100 read, the range is 50
  // to 149.
  if (rows.empty()) return;
  const int at = rowCount();
  beginInsertRows({}, at, at + static_cast<int>(rows.size()) - 1);
  for (TRow& row : rows) FRows.push_back(std::move(row));
  endInsertRows();
}

// Looked up afresh for each read, so no field pointer is kept while the dataset's fields may
// change. A name the dataset lacks gives null, and its cells stay empty.
std::vector<TKRVField*> TKRVGridModel::ColumnFields() const {
  TKRVCustomDataSet* ds = DataSet();
  std::vector<TKRVField*> fields(FColumns.size());
  for (size_t i = 0; i < FColumns.size(); ++i) fields[i] = ds ? ds->FindField(FColumns[i].FieldName) : nullptr;
  return fields;
}

void TKRVGridModel::ReadRows(std::vector<TRow>& rows, std::vector<TCell>& cells, bool more, int limit,
                             const TKRVBookmark& until) {
  TKRVCustomDataSet* ds = DataSet();
  // Runs on an exception too. Controls are enabled while FReading is still true, so what they
  // report to this model then is ignored. `run` is declared later and is therefore destroyed
  // first.
  struct TGuard {
    TKRVGridModel* model;
    TKRVCustomDataSet* ds;
    ~TGuard() {
      ds->EnableControls();
      model->FReading = false;
    }
  };
  FReading = true;
  const TKRVBookmark here = ds->GetBookmark();
  ds->DisableControls();
  TGuard guard{this, ds};
  // The rows are read in one run under the table's read lock, given back
  // before the controls hear of the walk.
  TKRVCustomDataSet::TReadRun run(*ds);
  // The fields of the columns, found once for the walk.
  const std::vector<TKRVField*> fields = ColumnFields();
  int order = 0;
  if (more) {
    // Goes back to the last record read and steps past it. After 50 records with orders 0 to 49,
    // the next one gets order 50.
    ds->GotoBookmark(FLastRead);
    ds->Next();
    order = FReadCount;
  } else {
    ds->First();
    FLastRead.clear();
  }
  bool untilRead = until.empty();
  if (limit > 0) {
    rows.reserve(rows.size() + static_cast<size_t>(limit));
    cells.reserve(cells.size() + static_cast<size_t>(limit) * FColumns.size());
  }
  // A dataset without bookmarks cannot be read on from a later batch: it is
  // read whole at once.
  for (int n = 0; !ds->Eof() && (limit < 0 || n < limit || !untilRead || FLastRead.empty()); ++n, ++order) {
    TRow row;
    row.Order = order;
    row.First = cells.size();
    ReadActiveRecord(cells, fields);
    row.Bookmark = ds->GetBookmark();
    if (!untilRead && row.Bookmark == until) untilRead = true;
    FLastRead = row.Bookmark;
    rows.push_back(std::move(row));
    ds->Next();
  }
  // The loop has already stepped past the last row it read, so a batch that ends exactly on the
  // last record is seen as complete here.
  FAllRead = ds->Eof();
  const bool none = !more && order == 0;
  FReadCount = order;
  if (!here.empty() && ds->BookmarkValid(here)) {
    ds->GotoBookmark(here);
  } else if (!none) {
    // A dataset found empty from its first record stays where First left
    // it: going there again would only walk a filter over every record once
    // more.
    ds->First();
  }
}

// `row` must be in range and belong to the active record. Whole cells are replaced, which also
// resets TextMade, so CellText makes the new text instead of showing the old one.
void TKRVGridModel::ReadRowAgain(int row) {
  std::vector<TCell> fresh;
  ReadActiveRecord(fresh, ColumnFields());
  const size_t first = FRows[static_cast<size_t>(row)].First;
  std::move(fresh.begin(), fresh.end(), FCells.begin() + static_cast<std::ptrdiff_t>(first));
}

void TKRVGridModel::ReadActiveRecord(std::vector<TCell>& cells, const std::vector<TKRVField*>& fields) const {
  const size_t first = cells.size();
  cells.resize(first + FColumns.size());
  for (size_t i = 0; i < FColumns.size(); ++i) {
    TKRVField* field = fields[i];
    if (!field) continue;
    TCell& cell = cells[first + i];
    cell.Shown = field->DisplayText();
    // A text field shows its value unless a text event makes the text, and
    // NULL as "": a text shown is a value there.
    const bool byValue = SortsByValue(field->DataType());
    // IsNull is asked only where the shown text cannot tell: a plain text field showing "Ann"
    // skips it, one showing "" does not.
    cell.Null = cell.Shown.empty() || byValue || field->OnGetText || field->IsBlob() ? field->IsNull() : false;
    if (cell.Null) continue;
    if (byValue) {
      cell.Numeric = true;
      cell.Number = field->GetAsFloat();
    } else if (!field->IsBlob()) {
      // Only a text event makes a text field show other than its value.
      cell.KeyIsShown = !field->OnGetText;
      if (!cell.KeyIsShown) cell.Ansi = field->GetAsString();
    }
  }
}

void TKRVGridModel::ShowPendingRecord() {
  TKRVCustomDataSet* ds = DataSet();
  if (!ds) return;
  // Only the first event of an insertion adds a row; later ones find FPendingRow set and just
  // refresh it.
  if (ds->State() == S::dsInsert && FPendingRow < 0) {
    // The new row takes the place of the current one: with row 3 current it becomes row 3 and the
    // old one row 4. Without a current row it goes to the end.
    const int at = FCurrentRow >= 0 ? FCurrentRow : rowCount();
    beginInsertRows({}, at, at);
    TRow row;
    row.Order = at < rowCount() ? FRows[static_cast<size_t>(at)].Order : rowCount();
    // Its cells go to the end of FCells although the row may stand in the middle, so a cell's
    // place cannot be worked out from the row number.
    row.First = FCells.size();
    FCells.resize(FCells.size() + FColumns.size());
    FRows.insert(FRows.begin() + at, std::move(row));
    endInsertRows();
    FPendingRow = at;
  }
  const int row = ds->State() == S::dsInsert ? FPendingRow : FCurrentRow;
  if (row < 0 || row >= rowCount()) return;
  ReadRowAgain(row);
  emit dataChanged(index(row, 0), index(row, std::max(0, ColumnCount() - 1)));
  SetCurrentRow(row);
}

void TKRVGridModel::Clear() {
  beginResetModel();
  FRows.clear();
  FCells.clear();
  FAllRead = true;
  FLastRead.clear();
  FReadCount = 0;
  FPendingRow = -1;
  FCurrentRow = -1;
  endResetModel();
  // FCurrentRow is already -1, so without force the callback would not hear of the reset.
  SetCurrentRow(-1, true);
}

// ------------------------------------------------------------ current row

int TKRVGridModel::FindRow(const TKRVBookmark& bookmark) const {
  // A row being inserted has an empty bookmark too and must not be taken for a match.
  if (bookmark.empty()) return -1;
  for (size_t i = 0; i < FRows.size(); ++i) {
    if (FRows[i].Bookmark == bookmark) return static_cast<int>(i);
  }
  return -1;
}

void TKRVGridModel::SyncCurrentRow(bool force) {
  TKRVCustomDataSet* ds = DataSet();
  if (!ds || !FLink->Active()) {
    SetCurrentRow(-1, force);
    return;
  }
  // The inserted record has no bookmark in the rows, so its row is known only through FPendingRow.
  if (ds->State() == S::dsInsert) {
    SetCurrentRow(FPendingRow, force);
    return;
  }
  const TKRVBookmark active = ds->GetBookmark();
  const int row = FindRow(active);
  // Until that read is done the current row is -1. Reload then reads on through the active record,
  // which gives it a row.
  if (row < 0 && !active.empty()) MarkStale();  // a record the rows do not know yet
  SetCurrentRow(row, force);
}

void TKRVGridModel::SetCurrentRow(int row, bool force) {
  if (row == FCurrentRow && !force) return;
  FCurrentRow = row;
  if (OnCurrentRowChanged) OnCurrentRowChanged(row);
}

void TKRVGridModel::MoveToRow(int row) {
  TKRVCustomDataSet* ds = DataSet();
  if (!ds || row < 0 || row >= rowCount() || row == FCurrentRow) return;
  // A copy, so it does not depend on FRows while the move sends its events.
  const TKRVBookmark bookmark = FRows[static_cast<size_t>(row)].Bookmark;
  if (bookmark.empty()) return;
  FMoving = true;
  try {
    ds->GotoBookmark(bookmark);
  } catch (...) {
    // The flag must drop on this path as well, or later changes of the records would be taken for
    // the grid's own move. The current row goes back to where the dataset really stands, and the
    // caller gets the error.
    FMoving = false;
    MarkStale();
    SyncCurrentRow();
    throw;
  }
  FMoving = false;
  SyncCurrentRow();
}

QString TKRVGridModel::CellText(int row, int column) const {
  if (row < 0 || row >= rowCount() || column < 0 || column >= ColumnCount()) return {};
  const TCell& cell = Cell(FRows[static_cast<size_t>(row)], column);
  if (!cell.TextMade) {
    KRVAnsiToQString(cell.Shown, cell.Text);
    cell.TextMade = true;
  }
  return cell.Text;
}

// ------------------------------------------------------------ sorting

void TKRVGridModel::sort(int column, Qt::SortOrder order) {
  FSortColumn = column >= 0 && column < ColumnCount() ? column : -1;
  FSortOrder = order;
  // The choice is already stored, and Reload applies it through ApplySort.
  if (FPendingRow >= 0) return;  // sorted when the rows are read again
  // Has to run before beginResetModel, because it sends insert or reset signals of its own.
  if (FSortColumn >= 0) FetchAll();  // a column orders every row
  beginResetModel();
  FCurrentRow = -1;
  ApplySort();
  endResetModel();
  SyncCurrentRow(true);
}

// Reorders FRows in place, so callers wrap it in a model reset.
void TKRVGridModel::ApplySort() {
  const int column = FSortColumn;
  const bool descending = FSortOrder == Qt::DescendingOrder;
  const auto byOrder = [](const TRow& a, const TRow& b) { return a.Order < b.Order; };
  // Unsorted rows come in their reading order: nothing to do unless an
  // earlier sort moved them.
  if (column < 0 && std::is_sorted(FRows.begin(), FRows.end(), byOrder)) return;
  auto compareCells = [](const TCell& a, const TCell& b) {
    // NULL counts as 0 and a value as 1, so NULL against a value gives -1 and comes first; two
    // NULLs are equal.
    if (a.Null || b.Null) return (a.Null ? 0 : 1) - (b.Null ? 0 : 1);
    if (a.Numeric && b.Numeric) return a.Number < b.Number ? -1 : a.Number > b.Number ? 1 : 0;
    return KRVCollation().CompareAnsi(a.Key(), b.Key(), true);
  };
  std::stable_sort(FRows.begin(), FRows.end(), [&](const TRow& a, const TRow& b) {
    if (column >= 0) {
      int c = compareCells(Cell(a, column), Cell(b, column));
      // Only the cell comparison is turned round, not the tie-break. For 5, NULL, 5 at orders 0,
      // 1, 2, ascending gives 1, 0, 2 and descending 0, 2, 1.
      if (descending) c = -c;
      if (c != 0) return c < 0;
    }
    return byOrder(a, b);
  });
}

// ------------------------------------------------------------ Qt model

int TKRVGridModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent is a cell, and cells have no child rows.
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TKRVGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount(); }

QVariant TKRVGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount()) return {};
  if (role == Qt::DisplayRole) return CellText(index.row(), index.column());
  return {};
}

bool TKRVGridModel::canFetchMore(const QModelIndex& parent) const {
  // Stale rows are about to be replaced, and a pending row must not have others appended around
  // it, so both hold back further batches.
  return !parent.isValid() && !FAllRead && !FStale && FPendingRow < 0;
}

void TKRVGridModel::fetchMore(const QModelIndex& parent) {
  if (!parent.isValid()) AppendRows(FFetchBatch);
}

QVariant TKRVGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount()) return {};
  return FColumns[static_cast<size_t>(section)].Caption;
}
