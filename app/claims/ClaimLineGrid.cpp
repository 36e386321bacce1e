#include "app/claims/ClaimLineGrid.h"

#include <algorithm>
#include <utility>

#include <QCalendarWidget>
#include <QDate>

#include <QApplication>
#include <QFontDatabase>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QStyle>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/claims/ClaimValueCheck.h"
#include "app/shell/Dialogs.h"

namespace {

// The shade of every other row and of the form's shaded boxes.
const QColor kShade(253, 231, 221);

// Cell editors: plain one-line edits without a frame. Every keystroke is
// written into its cell at once, so the page grid is current whenever it is
// read, editor open or not; an editor that closes writes nothing more, and
// one left open over a refilled page shows the new cell's text.
class TLineCellDelegate : public QStyledItemDelegate {
 public:
  // `keys` watches the editors' key presses (the grid's own keys).
  TLineCellDelegate(QTableWidget* grid, QObject* keys) : QStyledItemDelegate(grid), FGrid(grid), FKeys(keys) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
    auto* edit = new QLineEdit(parent);
    edit->setFrame(false);
    edit->installEventFilter(FKeys);
    const QPersistentModelIndex cell(index);
    QTableWidget* grid = FGrid;
    connect(edit, &QLineEdit::textEdited, edit, [grid, cell](const QString& text) {
      if (QTableWidgetItem* item = cell.isValid() ? grid->item(cell.row(), cell.column()) : nullptr) item->setText(text);
    });
    return edit;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    auto* edit = static_cast<QLineEdit*>(editor);
    const QString text = index.data(Qt::EditRole).toString();
    if (edit->text() == text) return;
    // Filled from elsewhere (a code check, a pick) while open: the text is
    // selected, as on entering a cell, so what is typed next replaces it
    // instead of running on behind it.
    edit->setText(text);
    edit->selectAll();
  }
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

 protected:
  // The delegate takes Tab from its editor whatever the modifiers; Ctrl+Tab
  // goes to the grid's own key handling instead (it leaves the grid).
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The editor stays open while another window has the activation (a
    // question of the grid, another program), where the delegate would
    // close it: it takes the focus back with the window, so the cell the
    // clerk left is open again, and a click on it lands in its editor.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason)
      return false;
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
      auto* key = static_cast<QKeyEvent*>(event);
      if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && (key->modifiers() & Qt::ControlModifier))
        return FKeys->eventFilter(watched, event);
    }
    return QStyledItemDelegate::eventFilter(watched, event);
  }

 private:
  QTableWidget* FGrid;
  QObject* FKeys;
};

// The page grid's view. What is typed in it goes into the current cell:
// a key the view gets while no editor is open there (the grid took the
// focus back, or a click on the current cell is waiting out the
// double-click interval before it opens the editor) opens the editor at
// once and is typed into it. The view never searches a column for a cell
// that starts with the key typed, which would move the cursor to another
// line, or swallow the key when no cell matches.
class TLinePageView : public QTableWidget {
 public:
  using QTableWidget::QTableWidget;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const QModelIndex current = currentIndex();
    if (current.isValid() && TypesText(*event)) {
      // As on a move of the cursor: the editor opens now, ending a click's wait.
      if (!indexWidget(current)) edit(current, CurrentChanged, nullptr);
      if (QWidget* editor = indexWidget(current)) {
        editor->setFocus(Qt::OtherFocusReason);
        QCoreApplication::sendEvent(editor, event);
        return;
      }
    }
    QTableWidget::keyPressEvent(event);
  }
  void keyboardSearch(const QString&) override {}

 private:
  static bool TypesText(const QKeyEvent& event) {
    const QString text = event.text();
    return !text.isEmpty() && text.at(0).isPrint() &&
           !(event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  }
};

QString TwoDigits(int n) { return QString("%1").arg(n, 2, 10, QChar('0')); }

// The gap between the grid's right edge and the row buttons when the grid
// places them itself.
constexpr int kRowButtonGap = 4;

}  // namespace

const char* TClaimLineGrid::ColumnHeading(int column) {
  static const char* const kHeadings[kClaimLineColumns] = {
      "42 Code", "43 Description", "44 HCPCS / Rate / HIPPS Code", "45 Serv. Date", "46 Serv Units",
      "47 Total Charges", "48 Non-Covered Chrg", "49"};
  return kHeadings[column];
}

TClaimLineGrid::TClaimLineGrid(TClaimRecord& record, bool headings, QWidget* parent)
    : QWidget(parent), FRecord(record), FPages(std::make_unique<TClaimLinePages>(record)) {
  BuildGrid(headings);
  BuildButtons();
  FFocusWatch = connect(qApp, &QApplication::focusChanged, this, &TClaimLineGrid::OnFocusChanged);
  ShowPages();
}

TClaimLineGrid::~TClaimLineGrid() {
  // The children go after this object's own members: a focus move while
  // they go must not reach the pages any more.
  disconnect(FFocusWatch);
  FGrid->removeEventFilter(this);
  FGrid->viewport()->removeEventFilter(this);
  for (QObject* placer : {static_cast<QObject*>(FGrid->horizontalHeader()), static_cast<QObject*>(FGrid->verticalHeader()),
                          static_cast<QObject*>(FGrid->verticalScrollBar())})
    disconnect(placer, nullptr, this, nullptr);
}

void TClaimLineGrid::BuildGrid(bool headings) {
  FGrid = new TLinePageView(kClaimPageLines, kClaimLineColumns, this);
  FGrid->setObjectName("sgRevCode");
  FGrid->verticalHeader()->hide();
  FGrid->verticalHeader()->setDefaultSectionSize(17);
  FGrid->verticalHeader()->setMinimumSectionSize(17);
  for (int c = 0; c < kClaimLineColumns; ++c) FGrid->setColumnWidth(c, kColumnWidths[c]);
  if (headings) {
    // A heading wider than its column breaks between words onto more lines,
    // so no heading is cut ("45 Serv. Date" over its narrow column).
    const QFontMetrics metrics(FGrid->horizontalHeader()->font());
    QStringList labels;
    int lines = 1;
    for (int c = 0; c < kClaimLineColumns; ++c) {
      const int width = kColumnWidths[c] - 8;  // the section's margins
      QStringList rows;
      for (const QString& word : QString::fromLatin1(ColumnHeading(c)).split(' ', Qt::SkipEmptyParts)) {
        if (!rows.isEmpty() && metrics.horizontalAdvance(rows.last() + ' ' + word) <= width)
          rows.last() += ' ' + word;
        else
          rows << word;
      }
      lines = std::max<int>(lines, static_cast<int>(rows.size()));
      labels << rows.join('\n');
    }
    FGrid->setHorizontalHeaderLabels(labels);
    FGrid->horizontalHeader()->setMinimumHeight(lines * metrics.lineSpacing() + 6);
  } else {
    FGrid->horizontalHeader()->hide();
  }
  FGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  FGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QFont font("Liberation Mono");
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(11);
  FGrid->setFont(font);
  // The font change sets the rows' height anew from the font: rows stay 17
  // pixels, as the grid's height below counts them.
  FGrid->verticalHeader()->setMinimumSectionSize(17);
  FGrid->verticalHeader()->setDefaultSectionSize(17);
  FGrid->setAlternatingRowColors(true);
  QPalette palette = FGrid->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::AlternateBase, kShade);
  FGrid->setPalette(palette);
  FGrid->setItemDelegate(new TLineCellDelegate(FGrid, this));
  FGrid->setEditTriggers(QAbstractItemView::AllEditTriggers);
  FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  FGrid->setTabKeyNavigation(true);
  FGrid->installEventFilter(this);
  for (int r = 0; r < kClaimPageLines; ++r)
    for (int c = 0; c < kClaimLineColumns; ++c) FGrid->setItem(r, c, new QTableWidgetItem());
  connect(FGrid, &QTableWidget::cellChanged, this, &TClaimLineGrid::OnCellChanged);
  connect(FGrid, &QTableWidget::currentCellChanged, this,
          [this](int row, int column, int, int) { OnCurrentCellChanged(row, column); });
  connect(FGrid, &QTableWidget::cellDoubleClicked, this,
          [this](int row, int column) { if (OnCellPick) OnCellPick(row, column); });
  int width = 2;
  for (int w : kColumnWidths) width += w;
  const QHeaderView* header = FGrid->horizontalHeader();
  const int height =
      17 * kClaimPageLines + 2 + (headings ? std::max(header->sizeHint().height(), header->minimumHeight()) : 0);
  if (!headings) {
    FGrid->setFixedSize(width, height);
    return;
  }
  // On the tabbed editor's page the grid gives way to a narrow window and
  // scrolls its columns sideways instead of pushing the page past the edge.
  FGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  FGrid->setFixedHeight(height + FGrid->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  FGrid->setMinimumWidth(std::min(width, 320));
  FGrid->setMaximumWidth(width);
}

void TClaimLineGrid::BuildButtons() {
  auto make = [this](const QString& name, const QString& caption, const QString& hint, int n, int column) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setProperty("Tag", n);
    b->setFixedSize(kRowButtonWidth, kRowButtonHeight);
    FRowButtons.push_back({b, n - 1, column});
    return b;
  };
  for (int n = 1; n <= kClaimPageLines; ++n) {
    QPushButton* dup = make(n == 1 ? QString("cxButton1") : "btnDupRev" + QString::number(n), "D",
                            "Duplicate Line (F4)", n, 0);
    if (n == 1) {
      dup->hide();
    } else {
      connect(dup, &QPushButton::clicked, this, [this, n] { DuplicateLine(n); });
    }
    QPushButton* ins = make("btnInsertLine" + TwoDigits(n), "I", "Insert Blank Line", n, 1);
    connect(ins, &QPushButton::clicked, this, [this, n] { InserBlankLine(n - 1); });
    QPushButton* del = make("btnDelRev" + TwoDigits(n), "X", "Delete Line", n, 2);
    connect(del, &QPushButton::clicked, this, [this, n] { DelRevLine(n - 1); });
  }
  // The buttons follow the grid's rows wherever they stand.
  FGrid->viewport()->installEventFilter(this);
  connect(FGrid->horizontalHeader(), &QHeaderView::geometriesChanged, this, &TClaimLineGrid::PlaceRowButtons);
  connect(FGrid->verticalHeader(), &QHeaderView::sectionResized, this, &TClaimLineGrid::PlaceRowButtons);
  connect(FGrid->verticalScrollBar(), &QScrollBar::valueChanged, this, &TClaimLineGrid::PlaceRowButtons);
  FCurPage = new QLabel("1", this);
  FCurPage->setObjectName("lblCurPage");
  FTotPage = new QLabel("1", this);
  FTotPage->setObjectName("lblTotPage");
  auto* add = new QPushButton("ADD PAGE", this);
  add->setObjectName("btnAddPage");
  auto* prior = new QPushButton("<", this);
  prior->setObjectName("btnPriorPage");
  auto* next = new QPushButton(">", this);
  next->setObjectName("btnNextPage");
  connect(add, &QPushButton::clicked, this, &TClaimLineGrid::btnAddPageClick);
  connect(prior, &QPushButton::clicked, this, &TClaimLineGrid::btnPriorPageClick);
  connect(next, &QPushButton::clicked, this, &TClaimLineGrid::btnNextPageClick);

  auto* body = new QHBoxLayout();
  body->setContentsMargins(0, 0, 0, 0);
  body->addWidget(FGrid, 1);
  // The room of the row buttons, right of the grid; what is left over
  // once the grid is as wide as it gets stays right of them.
  body->addSpacing(kRowButtonGap + 2 * kRowButtonStep + kRowButtonWidth);
  body->addStretch(0);
  auto* pager = new QHBoxLayout();
  pager->addWidget(add);
  pager->addWidget(prior);
  pager->addWidget(new QLabel("Page", this));
  pager->addWidget(FCurPage);
  pager->addWidget(new QLabel("of", this));
  pager->addWidget(FTotPage);
  pager->addWidget(next);
  pager->addStretch();
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->addLayout(body);
  main->addLayout(pager);
}

void TClaimLineGrid::SetRowButtonsLeft(int left) {
  FRowButtonsLeft = left;
  PlaceRowButtons();
}

void TClaimLineGrid::PlaceRowButtons() {
  QWidget* viewport = FGrid->viewport();
  const int left = FRowButtonsLeft >= 0 ? FRowButtonsLeft : FGrid->geometry().right() + 1 + kRowButtonGap;
  for (const TRowButton& b : FRowButtons) {
    const int top = FGrid->rowViewportPosition(b.Row);
    const int height = FGrid->rowHeight(b.Row);
    const QPoint at = viewport->mapTo(this, QPoint(0, top + (height - b.Button->height()) / 2));
    b.Button->move(left + b.Column * kRowButtonStep, at.y());
    // A row out of the grid's sight has no button beside it.
    const bool inSight = top >= 0 && top + height <= viewport->height();
    const bool shown = inSight && b.Button->objectName() != QLatin1String("cxButton1");
    if (b.Button->isVisibleTo(this) != shown) b.Button->setVisible(shown);
  }
}

void TClaimLineGrid::Reset() {
  FPages->Reset();
  ShowPages();
}

void TClaimLineGrid::UpdateTemp() {
  // A page stored back as it was shown is no change of the claim's.
  if (FPages->StoreBack() && OnLinesEdited) OnLinesEdited();
  RefreshTotals();
}

void TClaimLineGrid::ShowPages() {
  FFilling = true;
  for (int r = 0; r < kClaimPageLines; ++r)
    for (int c = 0; c < kClaimLineColumns; ++c) FGrid->item(r, c)->setText(FPages->Cell(r, c));
  FFilling = false;
  FCurPage->setText(FPages->CurPageText());
  FTotPage->setText(FPages->TotPageText());
  RefreshTotals();
  // A page shown anew (added, stepped to, shortened) takes the cursor up to
  // its first free row when it stood lower, so the highlight, the open cell
  // and what is typed next stay on one row the cursor may stand on.
  const int free = FPages->FirstFreeRow();
  if (FGrid->currentRow() > free) FGrid->setCurrentCell(free, FGrid->currentColumn());
}

void TClaimLineGrid::RefreshTotals() {
  MarkRefusedCharges();
  if (OnTotalsChanged) OnTotalsChanged(FPages->TotalChargesText(), FPages->TotalNonCovChargesText());
}

void TClaimLineGrid::MarkRefusedCharges() {
  // Only the look changes: no cell text, so no edit.
  const bool filling = std::exchange(FFilling, true);
  for (int r = 0; r < kClaimPageLines; ++r)
    for (const int c : {int(lcFL47), int(lcFL48)}) {
      QTableWidgetItem* item = FGrid->item(r, c);
      const QString refusal = ReadLineCharge(c, FPages->Cell(r, c)).Refusal;
      if (item->toolTip() == refusal) continue;
      item->setToolTip(refusal);
      if (refusal.isEmpty())
        item->setData(Qt::ForegroundRole, QVariant());
      else
        item->setForeground(QColor(kRefusedCharge));
    }
  FFilling = filling;
}

void TClaimLineGrid::OnCellChanged(int row, int column) {
  if (FFilling) return;
  FPages->SetCell(row, column, FGrid->item(row, column)->text());
  if (column == lcFL42 && OnRevenueCodeEdited) OnRevenueCodeEdited(row);
}

void TClaimLineGrid::OnCurrentCellChanged(int row, int column) {
  if (row < 0 || column < 0) return;
  if (OnCellMoved) OnCellMoved(row, column);
  RefreshTotals();
  // The cursor stands on a row that holds text, dated or not, on an empty
  // row between such rows, or on the first row below them all.
  const int free = FPages->FirstFreeRow();
  if (row > free) FGrid->setCurrentCell(free, column);
}

bool TClaimLineGrid::RedirectBelowFreeRow(QMouseEvent* event) {
  const QModelIndex at = FGrid->indexAt(event->position().toPoint());
  const int free = FPages->FirstFreeRow();
  if (!at.isValid() || at.row() <= free) return false;
  // The cursor cannot stand below the first free row: a click there is a
  // click on that row's cell of the same column, so the highlight, the
  // open cell and what is typed next are all on the row that takes it.
  const QRect target = FGrid->visualRect(FGrid->model()->index(free, at.column()));
  const QPointF shift(0, target.center().y() - event->position().y());
  QMouseEvent moved(event->type(), event->position() + shift, event->scenePosition() + shift,
                    event->globalPosition() + shift, event->button(), event->buttons(), event->modifiers(),
                    event->pointingDevice());
  QCoreApplication::sendEvent(FGrid->viewport(), &moved);
  event->setAccepted(moved.isAccepted());
  return true;
}

bool TClaimLineGrid::Within(const QWidget* w) const {
  for (; w != nullptr; w = w->parentWidget())
    if (w == FGrid) return true;
  return false;
}

void TClaimLineGrid::OnFocusChanged(QWidget* old, QWidget* now) {
  if (Within(old) && !Within(now)) UpdateTemp();  // grid exit
}

bool TClaimLineGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FGrid || watched == FGrid->viewport()) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::FontChange:
      case QEvent::StyleChange:
      case QEvent::LayoutRequest:
        PlaceRowButtons();
        break;
      case QEvent::MouseMove:
        if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) break;
        [[fallthrough]];
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease:
        if (watched == FGrid->viewport() && RedirectBelowFreeRow(static_cast<QMouseEvent*>(event))) return true;
        break;
      default:
        break;
    }
  }
  if (event->type() == QEvent::ShortcutOverride) {
    // Ctrl+Tab and Alt+D are the grid's own keys (they leave the grid), no shortcut's.
    auto* key = static_cast<QKeyEvent*>(event);
    const bool altD = key->key() == Qt::Key_D && (key->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier;
    if (altD || ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && (key->modifiers() & Qt::ControlModifier))) {
      event->accept();
      return true;
    }
  }
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (HandleKey(key->key(), key->modifiers())) return true;
  }
  return QWidget::eventFilter(watched, event);
}

bool TClaimLineGrid::HandleKey(int key, Qt::KeyboardModifiers modifiers) {
  const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
  if (key == Qt::Key_D && mods == Qt::ControlModifier) {
    if (OnCellPick) OnCellPick(FGrid->currentRow(), FGrid->currentColumn());
    return true;
  }
  // Alt+D jumps to the next section as it does from a box; it never types.
  if (key == Qt::Key_D && mods == Qt::AltModifier) {
    if (OnNextSection) OnNextSection();
    return true;
  }
  // Ctrl+A adds a page once the page is full; before that it selects the
  // cell's text, as in any box.
  if (key == Qt::Key_A && mods == Qt::ControlModifier && FPages->CanAddPage()) {
    btnAddPageClick();
    return true;
  }
  if (key == Qt::Key_F4) {
    DuplicateLine(std::max(FGrid->currentRow(), 0) + 1);
    return true;
  }
  // Tab moves from cell to cell and wraps inside the grid; Ctrl+Tab
  // (Ctrl+Shift+Tab back) leaves it for the next control of the screen.
  if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && (mods & Qt::ControlModifier)) {
    LeaveGrid(key == Qt::Key_Tab && !(mods & Qt::ShiftModifier));
    return true;
  }
  return false;
}

void TClaimLineGrid::LeaveGrid(bool forward) {
  QWidget* next = FGrid;
  do {
    next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
  } while (next && next != FGrid &&
           (FGrid->isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus) || !next->isEnabled() ||
            !next->isVisible()));
  if (next && next != FGrid) next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool TClaimLineGrid::Ask(const QString& text, bool warning) {
  return Dialogs().MessageBox(this, text, window()->windowTitle(), warning ? TMsgKind::Warning : TMsgKind::Information,
                              warning ? TMsgButtons::YesNoDefaultNo : TMsgButtons::YesNo) == TMsgResult::Yes;
}

void TClaimLineGrid::btnAddPageClick() {
  if (!FPages->CanAddPage()) {
    Dialogs().MessageBox(this, "You need to fill up to 22 Lines in order to add a page.", window()->windowTitle(),
                         TMsgKind::Information, TMsgButtons::Ok);
    return;
  }
  if (!Ask("Would You like to Add a New page ?", false)) return;
  FPages->AddPage();
  if (OnLinesEdited) OnLinesEdited();
  ShowPages();
}

void TClaimLineGrid::GoToPage(int32_t page) {
  if (page != FPages->CurrentPage() && page >= 1 && page <= FPages->PageCount()) {
    FPages->GoToPage(page);
    ShowPages();
  }
}

void TClaimLineGrid::FocusLineCell(int32_t page, int pageLine, int column) {
  GoToPage(page);
  int row = 0;
  for (int r = 0, n = 0; r < kClaimPageLines; ++r) {
    if (!FPages->Row(r).IsServiceLine()) continue;
    if (n++ == pageLine) {
      row = r;
      break;
    }
  }
  FocusCell(row, column);
}

void TClaimLineGrid::FocusPageCell(int32_t page, int row, int column) {
  GoToPage(page);
  FocusCell(row, column);
}

void TClaimLineGrid::FocusCell(int row, int column) {
  FGrid->setFocus(Qt::OtherFocusReason);
  FGrid->setCurrentCell(row, column);
  // The cell's editor takes the focus, so what is typed next mends the cell.
  QWidget* focus = QApplication::focusWidget();
  if (!focus || !FGrid->viewport()->isAncestorOf(focus)) FGrid->edit(FGrid->currentIndex());
}

bool TClaimLineGrid::RefuseUndatedRow() {
  const int row = FPages->UndatedRow();
  if (row < 0) return false;
  Dialogs().MessageBox(this, FPages->UndatedRowMessage(FPages->CurrentPage(), row), window()->windowTitle(),
                       TMsgKind::Information, TMsgButtons::Ok);
  FocusCell(row, lcFL45);
  return true;
}

void TClaimLineGrid::btnNextPageClick() {
  if (!FPages->OnLastPage() && RefuseUndatedRow()) return;
  FPages->NextPage();
  ShowPages();
}

void TClaimLineGrid::btnPriorPageClick() {
  if (FPages->CurrentPage() > 1 && RefuseUndatedRow()) return;
  FPages->PriorPage();
  ShowPages();
}

void TClaimLineGrid::DuplicateLine(int lineNumber) {
  const int target = lineNumber - 1;
  const int source = TClaimLinePages::DuplicateSource(target);
  const int to = TClaimLinePages::DuplicateTarget(target);
  if (!Ask(QString("Do you want to duplicate Line %1 on the Line %2").arg(source + 1).arg(to + 1), false)) return;
  if (FPages->NeedsOverwrite(target) && !Ask("Would you like to overwrite the existing Items ?", true)) return;
  FPages->DuplicateLine(target);
  FFilling = true;
  for (int c = 0; c < kClaimLineColumns; ++c) FGrid->item(to, c)->setText(FPages->Cell(to, c));
  FFilling = false;
}

void TClaimLineGrid::InserBlankLine(int row) {
  if (RefuseUndatedRow()) return;
  if (!Ask("Would you like to insert a blank line ?", false)) return;
  if (!FPages->InsertBlankLine(row)) {
    Dialogs().MessageBox(this, "Sorry, You can only insert one blank line at the time.", window()->windowTitle(),
                         TMsgKind::Information, TMsgButtons::Ok);
    return;
  }
  if (OnLinesEdited) OnLinesEdited();
  ShowPages();
}

void TClaimLineGrid::DelRevLine(int row) {
  // The line goes at once, dated or not; a row without its date elsewhere
  // on the page stays where it is (the save still names it).
  if (!FPages->DeleteLine(row)) return;
  if (OnLinesEdited) OnLinesEdited();
  ShowPages();
}

QCalendarWidget* TClaimLineGrid::OpenServiceDateCalendar(QWidget* owner, const QPoint& at, const QDate& start,
                                                         std::function<void(const QDate&)> chosen) {
  auto* calendar = new QCalendarWidget(owner);
  calendar->setObjectName(QStringLiteral("dtpMain"));
  calendar->setWindowFlags(Qt::Popup);
  calendar->setAttribute(Qt::WA_DeleteOnClose);
  calendar->setSelectedDate(start);
  // A click on a day, or Enter on the selected one, chooses it.
  for (auto signal : {&QCalendarWidget::clicked, &QCalendarWidget::activated})
    QObject::connect(calendar, signal, calendar, [calendar, chosen](const QDate& date) {
      if (!calendar->isVisible()) return;
      chosen(date);
      calendar->close();
    });
  calendar->move(at);
  calendar->show();
  calendar->setFocus(Qt::PopupFocusReason);
  return calendar;
}
