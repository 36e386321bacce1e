#include "platform/grid/KRVDBGrid.h"

#include <QFile>
#include <QHeaderView>
#include <QPainter>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <exception>

#include "platform/KRVCodePage.h"
#include "platform/KRVRegularFile.h"
#include "platform/dataset/KRVDBError.h"

namespace {

// Qt's settings class opens a layout file by itself, and its lock file to
// write: nothing but regular files may be there (a named pipe would hold
// the open).
bool LayoutFileUsable(const QString& fileName) {
  return KRVSettingsFileUsable(QFile::encodeName(fileName).toStdString());
}

QString FieldText(const std::string& name) { return QString::fromStdU16String(KRVAnsiToWide(name)); }
std::string FieldName(const QString& text) { return KRVWideToAnsi(text.toStdU16String()); }

QString ColumnGroup(const QString& viewName, int position) {
  return viewName + QStringLiteral(".Column") + QString::number(position);
}

}  // namespace

TKRVDBGrid::TKRVDBGrid(QWidget* parent) : QTableView(parent), FModel(new TKRVGridModel(this)) {
  setModel(FModel);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);
  verticalHeader()->hide();
  QHeaderView* header = horizontalHeader();
  header->setSectionsMovable(true);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(false);
  header->setStretchLastSection(false);  // widths stay what the layout says
  FModel->OnCurrentRowChanged = [this](int row) { ModelRowChanged(row); };
  FModel->OnError = [this](const std::string& message) { ShowError(message); };
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { ViewRowChanged(current); });
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            SelectionChanged(selected, deselected);
          });
  connect(FModel, &QAbstractItemModel::modelReset, this, [this] { FSelectionOrder.clear(); });
  connect(header, &QHeaderView::sectionClicked, this, [this](int section) { HeaderClicked(section); });
  // A hidden section answers 0 for its size: the grid remembers the width
  // it had while shown.
  connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
    if (size > 0 && section >= 0 && section < ColumnCount()) FWidths[static_cast<size_t>(section)] = size;
  });
}

TKRVDBGrid::~TKRVDBGrid() {
  FModel->OnCurrentRowChanged = nullptr;
  FModel->OnError = nullptr;
}

int TKRVDBGrid::AddColumn(const std::string& fieldName, const QString& caption, int width, bool visible) {
  const int column = FModel->AddColumn({fieldName, caption, width, visible});
  // A designed width narrower than its caption would cut the caption at
  // both ends: the column opens wide enough to show it whole.
  width = std::max(width, horizontalHeader()->sectionSizeHint(column));
  FWidths.push_back(width);
  setColumnWidth(column, width);
  setColumnHidden(column, !visible);
  return column;
}

int TKRVDBGrid::ColumnAtPosition(int position) const {
  if (position < 0 || position >= ColumnCount()) return -1;
  return horizontalHeader()->logicalIndex(position);
}

int TKRVDBGrid::PositionOfColumn(int column) const {
  if (column < 0 || column >= ColumnCount()) return -1;
  return horizontalHeader()->visualIndex(column);
}

bool TKRVDBGrid::ColumnVisible(int column) const { return !isColumnHidden(column); }

void TKRVDBGrid::SetColumnVisible(int column, bool visible) { setColumnHidden(column, !visible); }

int TKRVDBGrid::ColumnWidth(int column) const {
  if (column < 0 || column >= ColumnCount()) return 0;
  return isColumnHidden(column) ? FWidths[static_cast<size_t>(column)] : horizontalHeader()->sectionSize(column);
}

void TKRVDBGrid::SetColumnWidth(int column, int width) {
  if (column < 0 || column >= ColumnCount() || width <= 0) return;
  FWidths[static_cast<size_t>(column)] = width;
  horizontalHeader()->resizeSection(column, width);
}

void TKRVDBGrid::MoveColumn(int column, int position) {
  const int from = PositionOfColumn(column);
  if (from < 0 || position < 0 || position >= ColumnCount()) return;
  horizontalHeader()->moveSection(from, position);
}

void TKRVDBGrid::SortBy(int column, Qt::SortOrder order) {
  QHeaderView* header = horizontalHeader();
  if (column < 0 || column >= ColumnCount()) {
    header->setSortIndicatorShown(false);
    FModel->sort(-1);
    return;
  }
  header->setSortIndicator(column, order);
  header->setSortIndicatorShown(true);
  FModel->sort(column, order);
}

void TKRVDBGrid::HeaderClicked(int section) {
  const bool again = FModel->SortColumn() == section && FModel->SortOrder() == Qt::AscendingOrder;
  SortBy(section, again ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// ------------------------------------------------------------ current row

void TKRVDBGrid::ModelRowChanged(int row) {
  // The dataset followed the row the view made current: the view selects
  // (a Ctrl+click adds or removes that row alone, a Shift+click extends).
  if (FViewMoving && MultiSelect() && row >= 0 && currentIndex().isValid() && currentIndex().row() == row) return;
  // A move the user made in a multi-row selection keeps the selection.
  if (MultiSelect() && row >= 0 && currentIndex().isValid() && currentIndex().row() == row &&
      selectionModel()->isRowSelected(row, QModelIndex()))
    return;
  FSyncing = true;
  if (row < 0) {
    selectionModel()->clearSelection();
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  } else {
    int column = currentIndex().isValid() ? currentIndex().column() : ColumnAtPosition(0);
    const QModelIndex at = FModel->index(row, column < 0 ? 0 : column);
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // A hidden grid scrolls once shown: scrolling now would lay out its rows
    // at once, and again after every read before it shows.
    if (isVisible()) scrollTo(at);
    else FScrollOnShow = true;
  }
  FSyncing = false;
}

void TKRVDBGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // The first read fills a first screen; a grid taller than a tall window's
  // takes its own height's rows and a few more, so that its view need not
  // ask for more at once.
  const int rowHeight = std::max(1, verticalHeader()->defaultSectionSize());
  const int shown = (viewport()->height() + rowHeight - 1) / rowHeight;
  FModel->SetFirstScreenRows(std::max(TKRVGridModel::kFirstScreenRows, shown + 10));
}

void TKRVDBGrid::showEvent(QShowEvent* event) {
  QTableView::showEvent(event);
  if (!FScrollOnShow) return;
  FScrollOnShow = false;
  if (currentIndex().isValid()) scrollTo(currentIndex());
}

void TKRVDBGrid::ViewRowChanged(const QModelIndex& current) {
  if (FSyncing || !current.isValid()) return;
  FViewMoving = true;
  try {
    FModel->MoveToRow(current.row());
  } catch (const std::exception& e) {
    FViewMoving = false;
    FMoveFailed = true;
    const bool isGone = dynamic_cast<const ERecordNotFound*>(&e) != nullptr;
    if (isGone && OnRowGone) OnRowGone(current.row());
    else ShowError(e.what());
  }
  FViewMoving = false;
}

void TKRVDBGrid::SetMultiSelect(bool on) {
  setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void TKRVDBGrid::SelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  auto rows = [](const QItemSelection& selection) {
    std::vector<int> out;
    for (const QItemSelectionRange& range : selection)
      for (int r = range.top(); r <= range.bottom(); ++r)
        if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
    std::sort(out.begin(), out.end());
    return out;
  };
  for (int r : rows(deselected)) {
    if (selectionModel()->isRowSelected(r, QModelIndex())) continue;
    std::erase_if(FSelectionOrder, [r](const QPersistentModelIndex& i) { return !i.isValid() || i.row() == r; });
  }
  for (int r : rows(selected)) {
    const bool known = std::any_of(FSelectionOrder.begin(), FSelectionOrder.end(),
                                   [r](const QPersistentModelIndex& i) { return i.isValid() && i.row() == r; });
    if (!known) FSelectionOrder.emplace_back(FModel->index(r, 0));
  }
}

QItemSelectionModel::SelectionFlags TKRVDBGrid::selectionCommand(const QModelIndex& index, const QEvent* event) const {
  const QItemSelectionModel::SelectionFlags command = QTableView::selectionCommand(index, event);
  if (!MultiSelect() || !index.isValid()) return command;
  if (command & QItemSelectionModel::Current) {
    // Extends the range from its anchor (the current row when none is set).
    if (command & QItemSelectionModel::Select) {
      if (!FRangeAnchor.isValid()) FRangeAnchor = currentIndex();
      FRangeEnd = index;
      FRangeExtended = true;
    }
  } else {
    FRangeAnchor = index;  // a row picked by itself starts the next range
  }
  return command;
}

void TKRVDBGrid::PlaceRange() {
  if (!FRangeExtended) return;
  FRangeExtended = false;
  if (!FRangeAnchor.isValid() || !FRangeEnd.isValid()) return;
  const int anchor = FRangeAnchor.row();
  const int low = std::min(anchor, FRangeEnd.row()), high = std::max(anchor, FRangeEnd.row());
  std::vector<int> range;
  // Whether each row from low to high is in the range, looked up at once.
  std::vector<bool> selected(size_t(high - low) + 1);
  for (int r = low; r <= high; ++r)
    if (selectionModel()->isRowSelected(r, QModelIndex())) {
      range.push_back(r);
      selected[size_t(r - low)] = true;
    }
  if (range.size() < 2) return;
  auto inRange = [&](const QPersistentModelIndex& i) {
    return i.isValid() && i.row() >= low && i.row() <= high && selected[size_t(i.row() - low)];
  };
  // The range stands where its anchor stood, else where its first-picked row did.
  std::ptrdiff_t at = -1;
  for (size_t k = 0; k < FSelectionOrder.size() && at < 0; ++k)
    if (FSelectionOrder[k].isValid() && FSelectionOrder[k].row() == anchor) at = std::ptrdiff_t(k);
  for (size_t k = 0; k < FSelectionOrder.size() && at < 0; ++k)
    if (inRange(FSelectionOrder[k])) at = std::ptrdiff_t(k);
  if (at < 0) return;
  const auto before = std::count_if(FSelectionOrder.begin(), FSelectionOrder.begin() + at, inRange);
  std::erase_if(FSelectionOrder, inRange);
  at -= before;
  std::vector<QPersistentModelIndex> placed;
  for (int r : range) placed.emplace_back(FModel->index(r, 0));
  FSelectionOrder.insert(FSelectionOrder.begin() + at, placed.begin(), placed.end());
}

void TKRVDBGrid::mousePressEvent(QMouseEvent* event) {
  FRangeExtended = false;
  FMoveFailed = false;
  QTableView::mousePressEvent(event);
  PlaceRange();
}

void TKRVDBGrid::mouseMoveEvent(QMouseEvent* event) {
  FRangeExtended = false;
  QTableView::mouseMoveEvent(event);
  PlaceRange();
}

void TKRVDBGrid::mouseReleaseEvent(QMouseEvent* event) {
  FRangeExtended = false;
  QTableView::mouseReleaseEvent(event);
  PlaceRange();
}

void TKRVDBGrid::selectAll() {
  FModel->FetchAll();
  QTableView::selectAll();
}

std::vector<int> TKRVDBGrid::SelectedRowsInOrder() const {
  std::vector<int> rows;
  for (const QPersistentModelIndex& i : FSelectionOrder)
    if (i.isValid() && selectionModel()->isRowSelected(i.row(), QModelIndex()) &&
        std::find(rows.begin(), rows.end(), i.row()) == rows.end())
      rows.push_back(i.row());
  return rows;
}

void TKRVDBGrid::SelectRow(int row, bool add) {
  if (row < 0 || row >= FModel->rowCount()) return;
  const QModelIndex at = FModel->index(row, std::max(0, ColumnAtPosition(0)));
  const auto flags = (add ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) | QItemSelectionModel::Rows;
  selectionModel()->setCurrentIndex(at, flags);
}

void TKRVDBGrid::ShowError(const std::string& message) {
  if (OnError) OnError(message);
}

void TKRVDBGrid::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && OnKeyPress) {
    char key = 13;
    OnKeyPress(key);
    if (key == 0) {
      event->accept();
      return;
    }
  }
  // Ctrl+End goes to the dataset's last record, not the last row read.
  if (event->key() == Qt::Key_End && (event->modifiers() & Qt::ControlModifier)) FModel->FetchAll();
  FRangeExtended = false;
  QTableView::keyPressEvent(event);
  PlaceRange();
}

void TKRVDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
  // A press that went to a record no longer stored picks nothing: the
  // dataset still stands on another record.
  const bool failed = FMoveFailed;
  QTableView::mouseDoubleClickEvent(event);
  if (failed || FMoveFailed) return;
  if (indexAt(event->position().toPoint()).isValid() && OnDblClick) OnDblClick();
}

// ------------------------------------------------------------ layouts

std::vector<std::pair<QString, QVariant>> TKRVDBGrid::LayoutEntries(const QString& viewName) const {
  std::vector<std::pair<QString, QVariant>> entries;
  const int sortColumn = FModel->SortColumn();
  entries.emplace_back(viewName + QStringLiteral("/Columns"), ColumnCount());
  entries.emplace_back(viewName + QStringLiteral("/SortField"),
                       sortColumn >= 0 ? FieldText(FModel->Column(sortColumn).FieldName) : QString());
  entries.emplace_back(viewName + QStringLiteral("/SortOrder"), FModel->SortOrder() == Qt::DescendingOrder
                                                                    ? QStringLiteral("Descending")
                                                                    : QStringLiteral("Ascending"));
  for (int position = 0; position < ColumnCount(); ++position) {
    const int column = ColumnAtPosition(position);
    const QString group = ColumnGroup(viewName, position) + QLatin1Char('/');
    entries.emplace_back(group + QStringLiteral("FieldName"), FieldText(FModel->Column(column).FieldName));
    entries.emplace_back(group + QStringLiteral("Width"), ColumnWidth(column));
    entries.emplace_back(group + QStringLiteral("Visible"), ColumnVisible(column));
  }
  return entries;
}

// Whether the file already reads as what StoreToIniFile would leave in it:
// the same keys with the same values in every group the store rewrites,
// and (`recreate`) nothing else.
bool TKRVDBGrid::IniFileHolds(const QString& fileName, const QString& viewName,
                              const std::vector<std::pair<QString, QVariant>>& entries, bool recreate) const {
  const QFileInfo info(fileName);
  if (!info.isFile() || info.size() > kLayoutFileMaxBytes || !LayoutFileUsable(fileName)) return false;
  const QSettings ini(fileName, QSettings::IniFormat);
  if (ini.status() != QSettings::NoError) return false;
  QStringList groups = {viewName};
  for (int position = 0; position < ColumnCount(); ++position) groups << ColumnGroup(viewName, position);
  qsizetype inGroups = 0;
  const QStringList keys = ini.allKeys();
  for (const QString& key : keys) {
    const bool rewritten = std::any_of(groups.cbegin(), groups.cend(), [&key](const QString& group) {
      return key.size() > group.size() && key.startsWith(group) && key[group.size()] == QLatin1Char('/');
    });
    if (rewritten) {
      ++inGroups;
    } else if (recreate) {
      return false;
    }
  }
  if (inGroups != static_cast<qsizetype>(entries.size())) return false;
  for (const auto& [key, value] : entries) {
    const QVariant stored = ini.value(key);
    if (!stored.isValid() || stored.toString() != value.toString()) return false;
  }
  return true;
}

bool TKRVDBGrid::StoreToIniFile(const QString& fileName, const QString& viewName, bool recreate) const {
  // Each list writes its designed layout as it opens and its layout as it
  // closes, mostly the same as the file holds: writing an ini file locks
  // and flushes it to the disk, so a file that already holds the layout is
  // left as it is.
  if (!LayoutFileUsable(fileName)) return false;
  const std::vector<std::pair<QString, QVariant>> entries = LayoutEntries(viewName);
  if (IniFileHolds(fileName, viewName, entries, recreate)) return true;
  if (recreate && QFile::exists(fileName) && !QFile::remove(fileName)) return false;
  QSettings ini(fileName, QSettings::IniFormat);
  ini.remove(viewName);
  for (int position = 0; position < ColumnCount(); ++position) ini.remove(ColumnGroup(viewName, position));
  for (const auto& [key, value] : entries) ini.setValue(key, value);
  ini.sync();
  return ini.status() == QSettings::NoError;
}

bool TKRVDBGrid::RestoreFromIniFile(const QString& fileName, const QString& viewName) {
  // A layout file is a few kilobytes; a larger one is no layout of ours.
  const QFileInfo info(fileName);
  if (!info.exists() || info.size() > kLayoutFileMaxBytes || !LayoutFileUsable(fileName)) return false;
  QSettings ini(fileName, QSettings::IniFormat);
  if (ini.status() != QSettings::NoError || !ini.childGroups().contains(viewName)) return false;
  // The count is the file's word: no more positions than a layout can
  // have are looked at, and none once every column is placed.
  const int count = std::clamp(ini.value(viewName + QStringLiteral("/Columns")).toInt(), 0, kLayoutMaxColumns);
  int placed = 0;
  for (int position = 0; position < count && placed < ColumnCount(); ++position) {
    ini.beginGroup(ColumnGroup(viewName, position));
    const int column = FModel->ColumnOfField(FieldName(ini.value(QStringLiteral("FieldName")).toString()));
    if (column >= 0 && PositionOfColumn(column) >= placed) {
      MoveColumn(column, placed++);
      bool ok = false;
      const int width = ini.value(QStringLiteral("Width")).toInt(&ok);
      if (ok) SetColumnWidth(column, width);
      SetColumnVisible(column, ini.value(QStringLiteral("Visible"), true).toBool());
    }
    ini.endGroup();
  }
  const int sortColumn = FModel->ColumnOfField(FieldName(ini.value(viewName + QStringLiteral("/SortField")).toString()));
  const bool descending = ini.value(viewName + QStringLiteral("/SortOrder")).toString() == QLatin1String("Descending");
  SortBy(sortColumn, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
  return true;
}

void TKRVDBGrid::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  if (EmptyText.isEmpty() || (model() && model()->rowCount() > 0)) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.drawText(viewport()->rect().adjusted(0, 8, 0, 0), Qt::AlignHCenter | Qt::AlignTop, EmptyText);
}
