// TKRVGridModel: the rows of one dataset as a Qt table model, for the
// data-aware grid (KRVDBGrid.h). It follows the dataset through a data
// source the way any data-aware control does, and the grid's current row
// follows the dataset's active record and back.
//
// What it holds. The model keeps one row per record the dataset shows (its
// filters apply), each with the record's bookmark and, per column, the text
// the field shows and a sort key. It reads them by walking the dataset from
// the first record with its controls disabled and puts the dataset back on
// the record it was on; so it reads only in browse state. A dataset being
// edited or inserted keeps its rows as they were; the active row shows the
// pending values (an inserted record gets a row of its own at its place
// until it is posted or cancelled), and the rows are read again once the
// dataset browses.
//
// When it reads. A change of the dataset as a whole (open, refresh, filter,
// post, delete, a move to a record the rows do not know) marks the rows
// stale and reads them once control returns to the event loop, never inside
// the dataset's own operation; Reload reads them at once. A move by a
// number of records, or a move the grid made itself, only moves the current
// row.
//
// How much it reads. Reload reads the first FirstBatch() records (a first
// screen: as many rows as a tall window shows, or as the grid shows when
// it is taller), and on through the dataset's active record when that lies
// further; the view asks
// for the rest as the user scrolls towards the end (canFetchMore and
// fetchMore, a batch at a time), so a long list shows its first screen
// without waiting for its last row. Sorting by a column reads every row
// first, and FetchAll reads them for a caller that needs them all.
//
// Sorting is the grid's own: it orders the rows it holds by one column (NULL
// first, numbers and dates by value, texts by the engine's collation without
// regard to case, then by record order) and never touches the dataset's
// order or index.
//
// Errors of the dataset while reading go to OnError (when set) and leave the
// rows empty; they never escape into the event loop. User-interface thread
// only.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <algorithm>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/KRVDataSet.h"

class TKRVDataSource;

// One column of the grid: the field it shows and its designed look.
struct TKRVGridColumn {
  std::string FieldName;
  QString Caption;
  int Width = 100;
  bool Visible = true;
};

class TKRVGridModel : public QAbstractTableModel {
 public:
  explicit TKRVGridModel(QObject* parent = nullptr);
  ~TKRVGridModel() override;

  TKRVDataSource* DataSource() const;
  void SetDataSource(TKRVDataSource* source);
  TKRVCustomDataSet* DataSet() const;

  // ---- columns (fixed once the grid is shown; no removal)
  int AddColumn(TKRVGridColumn column);
  int ColumnCount() const { return static_cast<int>(FColumns.size()); }
  const TKRVGridColumn& Column(int index) const { return FColumns.at(static_cast<size_t>(index)); }
  // The column showing `fieldName` (case-insensitive), or -1.
  int ColumnOfField(const std::string& fieldName) const;

  // ---- rows
  // The row of the dataset's active record, -1 when none.
  int CurrentRow() const { return FCurrentRow; }
  // Moves the dataset to the record of `row` (posting a pending edit first,
  // as any move does). Nothing for a row out of range or the current one.
  void MoveToRow(int row);
  // Reads the rows now, from the first: the first batch (and on through the
  // active record), or all of them when sorted by a column (browse state;
  // otherwise the rows are read when the dataset browses again).
  void Reload();
  bool ReloadPending() const { return FStale; }
  // Reads the rows not read yet (browse state only).
  void FetchAll();
  // Whether the rows hold every record of the dataset.
  bool AllRowsRead() const { return FAllRead; }
  // The records each fetchMore reads (at least 1).
  int FetchBatch() const { return FFetchBatch; }
  void SetFetchBatch(int rows) { FFetchBatch = std::max(1, rows); }
  // The records Reload reads: a first screen, never more than a batch.
  static constexpr int kFirstScreenRows = 50;
  int FirstBatch() const { return std::min(FFetchBatch, FFirstScreen); }
  // The rows the grid's view shows at its present height (at least 1).
  void SetFirstScreenRows(int rows) { FFirstScreen = std::max(1, rows); }
  // The cell's text as shown, by model column.
  QString CellText(int row, int column) const;

  // ---- sorting
  // Orders the rows by `column` (-1: record order).
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  int SortColumn() const { return FSortColumn; }
  Qt::SortOrder SortOrder() const { return FSortOrder; }

  // Called after the current row changed (the row, -1 for none).
  std::function<void(int row)> OnCurrentRowChanged;
  // Called with the text of an error the dataset raised while being read.
  std::function<void(const std::string& message)> OnError;

  // ---- QAbstractTableModel
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  class TLink;
  friend class TLink;
  // A cell keeps the field's text as the engine gave it and makes the
  // QString the view shows the first time it is asked for (most rows read
  // are never shown). A text's sort key is that same text unless the field
  // shows a text of its own making.
  struct TCell {
    std::string Shown;
    mutable QString Text;
    mutable bool TextMade = false;
    bool Null = true;
    bool Numeric = false;
    bool KeyIsShown = false;
    double Number = 0;
    std::string Ansi;
    const std::string& Key() const { return KeyIsShown ? Shown : Ansi; }
  };
  // The cells of all rows lie in one list, a row's columns side by side
  // from its First: no allocation per row read.
  struct TRow {
    TKRVBookmark Bookmark;  // empty for a record being inserted
    int Order = 0;          // position in record order
    size_t First = 0;       // its first cell in FCells
  };

  // From the data link.
  void LinkActiveChanged(bool active);
  void LinkDataSetChanged();
  void LinkScrolled();
  void LinkRecordChanged();
  void LinkEditingChanged();

  void MarkStale();
  // Reads records into `rows` from the first (`more` false) or from the one
  // after the last read: at least `limit` of them (-1: all), and on through
  // `until` when not empty and not read yet. Puts the dataset back on its
  // record; sets FAllRead and FLastRead.
  // Their cells go to the end of `cells`.
  void ReadRows(std::vector<TRow>& rows, std::vector<TCell>& cells, bool more, int limit, const TKRVBookmark& until);
  // Appends the records after the last read: `limit` of them (-1: all).
  void AppendRows(int limit);
  // Appends the active record's cells to `cells`.
  void ReadActiveRecord(std::vector<TCell>& cells, const std::vector<TKRVField*>& fields) const;
  // Reads the active record into the cells of `row`.
  void ReadRowAgain(int row);
  const TCell& Cell(const TRow& row, int column) const { return FCells[row.First + static_cast<size_t>(column)]; }
  std::vector<TKRVField*> ColumnFields() const;
  void ApplySort();
  // `force`: tell OnCurrentRowChanged even when the row number stayed
  // (the rows were read or sorted again).
  void SyncCurrentRow(bool force = false);
  void SetCurrentRow(int row, bool force = false);
  int FindRow(const TKRVBookmark& bookmark) const;
  void ShowPendingRecord();
  void DropPendingRow();
  void Clear();

  std::unique_ptr<TLink> FLink;
  std::vector<TKRVGridColumn> FColumns;
  std::vector<TRow> FRows;
  std::vector<TCell> FCells;
  int FCurrentRow = -1;
  int FPendingRow = -1;   // row of the record being inserted
  bool FStale = false;
  bool FAllRead = true;       // no record after the rows
  TKRVBookmark FLastRead;     // the last record read
  int FReadCount = 0;         // records read (the next one's order)
  int FFetchBatch = 100;
  int FFirstScreen = kFirstScreenRows;
  bool FReloadQueued = false;
  bool FReading = false;  // events of our own walk are ignored
  bool FMoving = false;   // a move the grid asked for
  int FSortColumn = -1;
  Qt::SortOrder FSortOrder = Qt::AscendingOrder;
};
