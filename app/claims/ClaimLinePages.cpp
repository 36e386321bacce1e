#include "app/claims/ClaimLinePages.h"

#include <QStringList>

#include <algorithm>
#include <utility>

#include "app/claims/ClaimAmount.h"
#include "app/claims/ClaimValueCheck.h"

namespace {

bool IsBlankLine(const TClaimLine& line) {
  if (line.IsServiceLine() || line.Cell(lcFL42) != QLatin1String(" ")) return false;
  for (int c = lcFL43; c < kClaimLineColumns; ++c)
    if (!line.Cell(c).isEmpty()) return false;
  return true;
}

// A row of a page that the line operations move: a service line or the blank line.
bool IsEntry(const TClaimLine& line) { return line.IsServiceLine() || IsBlankLine(line); }

// Whether two page grids show the same cells.
template <class TGrid>
bool SameCells(const TGrid& a, const TGrid& b) {
  for (size_t r = 0; r < a.size(); ++r)
    if (a[r].Cells != b[r].Cells) return false;
  return true;
}

}  // namespace

std::vector<TOverfullPage> FitStoredPages(std::vector<TClaimLine>& lines) {
  std::stable_sort(lines.begin(), lines.end(),
                   [](const TClaimLine& a, const TClaimLine& b) { return a.Page < b.Page; });
  // Rows stored on page 0 or below stand first: they go to page 1, before its own rows.
  for (TClaimLine& line : lines) {
    if (line.Page >= 1) break;
    line.Page = 1;
  }
  // The store is in page order: each page is one run of rows.
  auto runEnd = [&lines](size_t start) {
    size_t end = start;
    while (end < lines.size() && lines[end].Page == lines[start].Page) ++end;
    return end;
  };
  constexpr size_t kPageRows = kClaimPageLines;
  std::vector<TOverfullPage> overfull;
  for (size_t start = 0, end = 0; start < lines.size(); start = end) {
    end = runEnd(start);
    if (end - start > kPageRows) overfull.push_back({lines[start].Page, static_cast<int>(end - start)});
  }
  // A run over 22 keeps its first 22 and hands the rest to the next page,
  // where they stand before that page's own rows.
  for (size_t start = 0; start < lines.size();) {
    const size_t end = runEnd(start);
    if (end - start <= kPageRows) {
      start = end;
      continue;
    }
    for (size_t i = start + kPageRows; i < end; ++i) ++lines[i].Page;
    start += kPageRows;
  }
  return overfull;
}

TClaimLinePages::TClaimLinePages(TClaimRecord& record) : FRecord(record) { Reset(); }

void TClaimLinePages::Reset() {
  FOverfullPages = FitStoredPages(FRecord.Lines());
  FPageCount = std::max<int32_t>(1, HighestPage());
  FUntoldChange = false;
  ShowPage(1);
}

QString TClaimLinePages::OverfullPagesMessage() const {
  if (FOverfullPages.empty()) return QString();
  QStringList pages;
  for (const TOverfullPage& p : FOverfullPages) pages << QStringLiteral("page %1 (%2 lines)").arg(p.Page).arg(p.Rows);
  return QStringLiteral(
             "This claim was stored with more than 22 lines on %1. The lines after the 22nd of a page are shown "
             "on the following pages, in their order; Save stores them there, and closing without saving leaves "
             "the claim as stored.")
      .arg(pages.join(QStringLiteral(", ")));
}

const QString& TClaimLinePages::Cell(int row, int column) const { return Row(row).Cell(column); }

void TClaimLinePages::SetCell(int row, int column, const QString& text) {
  FGrid.at(static_cast<size_t>(row)).SetCell(column, text);
}

int TClaimLinePages::GridLineCount() const {
  return static_cast<int>(std::count_if(FGrid.begin(), FGrid.end(), [](const TClaimLine& l) { return l.IsServiceLine(); }));
}

int TClaimLinePages::FirstFreeRow() const {
  for (int row = kClaimPageLines; row > 0; --row)
    if (Row(row - 1).IsServiceLine() || Row(row - 1).IsUndated()) return row;
  return 0;
}

int TClaimLinePages::UndatedRow() const {
  for (int row = 0; row < kClaimPageLines; ++row)
    if (Row(row).IsUndated()) return row;
  return -1;
}

bool TClaimLinePages::FindUndatedRow(int32_t& page, int& row) const {
  row = UndatedRow();
  page = FCurrentPage;
  if (row >= 0) return true;
  // The store holds the other pages in page order; a page shows its rows in
  // store order, so a row's place among its page's rows is its grid row.
  int32_t at = 0;
  int n = 0;
  for (const TClaimLine& line : FRecord.Lines()) {
    if (line.Page == FCurrentPage) continue;
    if (line.Page != at) {
      at = line.Page;
      n = 0;
    }
    if (line.IsUndated() && n < kClaimPageLines) {
      page = at;
      row = n;
      return true;
    }
    ++n;
  }
  return false;
}

QString TClaimLinePages::UndatedRowMessage(int32_t page, int row) const {
  return QStringLiteral("Line %1 of page %2, Box 45 - Service Date is empty. Enter the date as MM/DD/YY.")
      .arg(row + 1)
      .arg(page);
}

size_t TClaimLinePages::PageStart(int32_t page) const {
  const auto& lines = FRecord.Lines();
  size_t i = 0;
  while (i < lines.size() && lines[i].Page < page) ++i;
  return i;
}

int32_t TClaimLinePages::HighestPage() const {
  int32_t page = 0;
  for (const TClaimLine& line : FRecord.Lines())
    if (IsEntry(line) || line.IsUndated()) page = std::max(page, line.Page);
  return page;
}

void TClaimLinePages::ShowPage(int32_t page) {
  FCurrentPage = page;
  FGrid = TGrid();
  size_t row = 0;
  for (const TClaimLine& line : FRecord.Lines()) {
    if (line.Page != page || row >= FGrid.size()) continue;
    FGrid[row] = line;
    FGrid[row].IDPart_C = 0;
    ++row;
  }
  FShown = FGrid;
}

void TClaimLinePages::StoreBackPage(bool keepUndated) {
  if (!SameCells(FGrid, FShown)) FUntoldChange = true;
  FShown = FGrid;
  auto& lines = FRecord.Lines();
  lines.erase(std::remove_if(lines.begin(), lines.end(), [this](const TClaimLine& l) { return l.Page == FCurrentPage; }),
              lines.end());
  std::vector<TClaimLine> page;
  for (const TClaimLine& row : FGrid) {
    if (!row.IsServiceLine() && !(keepUndated && row.IsUndated())) continue;
    page.push_back(row);
    page.back().Page = FCurrentPage;
  }
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(PageStart(FCurrentPage)), page.begin(), page.end());
  FRecord.CompactLines();
}

bool TClaimLinePages::StoreBack() {
  StoreBackPage();
  const bool changed = std::exchange(FUntoldChange, false);
  if (changed) Edited = true;
  return changed;
}

void TClaimLinePages::SortByPage() {
  auto& lines = FRecord.Lines();
  std::stable_sort(lines.begin(), lines.end(), [](const TClaimLine& a, const TClaimLine& b) { return a.Page < b.Page; });
}

bool TClaimLinePages::NextPage() {
  const bool moves = FCurrentPage < FPageCount;
  if (moves) {
    StoreBackPage();
    ShowPage(FCurrentPage + 1);
  }
  SortByPage();
  FRecord.CompactLines();
  return moves;
}

bool TClaimLinePages::PriorPage() {
  const bool moves = FCurrentPage <= FPageCount && FCurrentPage > 1;
  if (moves) {
    StoreBackPage();
    ShowPage(FCurrentPage - 1);
  }
  SortByPage();
  FRecord.CompactLines();
  return moves;
}

void TClaimLinePages::GoToPage(int32_t page) {
  StoreBackPage();
  ShowPage(std::clamp<int32_t>(page, 1, FPageCount));
}

bool TClaimLinePages::AddPage() {
  if (!CanAddPage()) return false;
  StoreBack();
  Edited = true;
  ++FPageCount;
  FGrid = TGrid();
  FShown = FGrid;
  FCurrentPage = FPageCount;
  return true;
}

bool TClaimLinePages::NeedsOverwrite(int targetRow) const {
  return !Cell(DuplicateTarget(targetRow), lcFL43).isEmpty();
}

void TClaimLinePages::DuplicateLine(int targetRow) {
  const TClaimLine source = FGrid.at(static_cast<size_t>(DuplicateSource(targetRow)));
  TClaimLine& target = FGrid.at(static_cast<size_t>(DuplicateTarget(targetRow)));
  target.Cells = source.Cells;
}

void TClaimLinePages::Reflow(int32_t fromPage) {
  auto& lines = FRecord.Lines();
  int32_t n = 0;
  for (size_t i = PageStart(fromPage); i < lines.size(); ++i) lines[i].Page = fromPage + n++ / kClaimPageLines;
}

int TClaimLinePages::EntriesBefore(int row) const {
  int n = 0;
  for (int r = 0; r < row; ++r)
    if (Row(r).IsServiceLine()) ++n;
  return n;
}

size_t TClaimLinePages::PageEnd(int32_t page) const {
  const auto& lines = FRecord.Lines();
  size_t end = PageStart(page);
  while (end < lines.size() && lines[end].Page == page) ++end;
  return end;
}

bool TClaimLinePages::InsertBlankLine(int row) {
  auto& lines = FRecord.Lines();
  size_t lastLine = 0;
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].IsServiceLine()) lastLine = i;
  for (size_t i = 0; i < lastLine; ++i)
    if (IsBlankLine(lines[i])) return false;
  const int entry = EntriesBefore(row);
  StoreBackPage();
  const size_t start = PageStart(FCurrentPage);
  const size_t at = std::min(start + static_cast<size_t>(entry), PageEnd(FCurrentPage));
  TClaimLine blank;
  blank.SetCell(lcFL42, QStringLiteral(" "));
  blank.Page = FCurrentPage;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), blank);
  Reflow(FCurrentPage);
  FPageCount = std::max<int32_t>(1, HighestPage());
  ShowPage(FCurrentPage);
  Edited = true;
  FUntoldChange = false;  // told by this edit
  return true;
}

bool TClaimLinePages::DeleteLine(int row) {
  if (!Row(row).IsServiceLine() && !Row(row).IsUndated()) return false;
  // The row goes from the page grid; the store's page is then the grid's
  // rows that hold text, undated ones too, in grid order.
  FGrid.at(static_cast<size_t>(row)) = TClaimLine();
  StoreBackPage(true);
  Reflow(FCurrentPage);
  FPageCount = std::max<int32_t>(1, HighestPage());
  if (FCurrentPage > FPageCount) SortByPage();
  ShowPage(std::min(FCurrentPage, FPageCount));
  Edited = true;
  FUntoldChange = false;  // told by this edit
  return true;
}

QString TClaimLinePages::SumText(int column) const {
  TClaimAmountSum sum;
  // Every row counts, with a service date or not: an amount the clerk sees
  // on a page (typed, or stored without its date) is in the total. A
  // charge the save refuses is not (UncountedChargeMessage names it).
  const auto add = [&sum, column](const TClaimLine& row) {
    if (ReadLineCharge(column, row.Cell(column)).Amount) sum.Add(row.Cell(column));
  };
  for (const TClaimLine& row : FGrid) add(row);
  for (const TClaimLine& line : FRecord.Lines())
    if (line.Page != FCurrentPage) add(line);
  return sum.Text();
}

QString TClaimLinePages::UncountedChargeMessage(int column) const {
  // A page's rows in their order: a line is named as the save names it
  // (the n-th line of its page), a row without its date by its row.
  int32_t page = 0;
  int lines = 0, rows = 0;
  const auto refused = [&](const TClaimLine& row, int32_t onPage) {
    if (onPage != page) {
      page = onPage;
      lines = rows = 0;
    }
    const int place = row.IsServiceLine() ? lines++ : rows;
    ++rows;
    const QString refusal = ReadLineCharge(column, row.Cell(column)).Refusal;
    return refusal.isEmpty() ? refusal
                             : LineCellPlace(onPage, place) + refusal + QStringLiteral(" The total leaves it out.");
  };
  const auto& store = FRecord.Lines();
  size_t i = 0;
  for (; i < store.size() && store[i].Page < FCurrentPage; ++i)
    if (const QString m = refused(store[i], store[i].Page); !m.isEmpty()) return m;
  for (const TClaimLine& row : FGrid)
    if (const QString m = refused(row, FCurrentPage); !m.isEmpty()) return m;
  for (; i < store.size(); ++i)
    if (store[i].Page != FCurrentPage)
      if (const QString m = refused(store[i], store[i].Page); !m.isEmpty()) return m;
  return QString();
}

QString TClaimLinePages::TotalChargesText() const { return OnLastPage() ? SumText(lcFL47) : QString(); }

QString TClaimLinePages::TotalNonCovChargesText() const {
  return OnLastPage() ? SumText(lcFL48) : QString();
}
