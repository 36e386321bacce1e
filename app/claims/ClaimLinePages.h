// The service lines of a claim as the claim screens page through them: a
// page grid of 22 rows showing the current page, over the line store of a
// TClaimRecord (its Lines(), every line of every page in page order), with
// the current page and the number of pages. No widgets: the line-grid widget
// (ClaimLineGrid.h) shows it, asks the user's questions and calls these
// operations; tests drive it directly.
//
// Between two store-backs the page grid is the truth for the current page
// and the store may hold an older copy of it; the store is the truth for
// every other page. Every operation ends with the page grid showing the
// current page (unless said otherwise), the store in page order and
// 1 <= CurrentPage() <= PageCount().
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

#include "app/claims/ClaimRecord.h"

// A page found stored with more than 22 rows, and the rows it held.
struct TOverfullPage {
  int32_t Page;
  int Rows;
};

// Puts a claim's rows as stored (in page and line order) on the pages the
// claim screens show and print them on: a row stored on page 0 or below
// stands on page 1, before the rows stored there, as one stored without a
// page does; a page holding more than 22 rows (other software writes such
// pages) keeps its first 22 and hands the rest, in their order, to the top
// of the next page, and so on while a page holds more than 22. The rows
// keep their order; only their pages change. Returns the pages that held
// more than 22 rows. The one fitting of both claim screens and of the
// claim list's print.
std::vector<TOverfullPage> FitStoredPages(std::vector<TClaimLine>& lines);

class TClaimLinePages {
 public:
  // Binds to `record`, which must outlive this object, and shows page 1 of
  // its lines (the state right after a load).
  explicit TClaimLinePages(TClaimRecord& record);

  // Shows page 1 of the record's lines again (after the record was loaded
  // or replaced), fitted onto pages by FitStoredPages: every stored row is
  // shown and counted, and the save writes each on the page that shows it.
  // The number of pages is the highest page then. The record changes in
  // memory only: the claim stays as stored until saved.
  void Reset();
  // What the clerk is told of the pages the last Reset found stored with
  // more than 22 rows: each page and the rows it held ("" when none).
  QString OverfullPagesMessage() const;

  int32_t CurrentPage() const { return FCurrentPage; }
  int32_t PageCount() const { return FPageCount; }
  // The captions of the page labels (lblCurPage, lblTotPage).
  QString CurPageText() const { return QString::number(FCurrentPage); }
  QString TotPageText() const { return QString::number(FPageCount); }
  bool OnLastPage() const { return FCurrentPage == FPageCount; }

  // The page grid: rows 0..21, columns lcFL42..lcFL49.
  const QString& Cell(int row, int column) const;
  void SetCell(int row, int column, const QString& text);
  const TClaimLine& Row(int row) const { return FGrid.at(static_cast<size_t>(row)); }
  // The number of page-grid rows that are service lines.
  int GridLineCount() const;
  // The first page-grid row below every row that holds text, dated or not
  // (0 on an empty page, 22 on a page whose last row holds text): the
  // lowest row the cursor may stand on, so that no row the clerk typed
  // into is ever taken for a free one, and no gap of empty rows opens
  // below the page's rows. Cells of blanks only (the blank line) hold no text.
  int FirstFreeRow() const;
  // The first page-grid row with a cell typed but no service date (a row
  // the store-back would drop), or -1; empty rows and the blank line are none.
  int UndatedRow() const;
  // The first such row of the claim: on the page grid first, then on the
  // other pages in the store (rows another program stored without their
  // date), as the page and the grid row it shows on. False when there is none.
  bool FindUndatedRow(int32_t& page, int& row) const;
  // What the clerk is told of row `row` of page `page`: its line and page, and the date due.
  QString UndatedRowMessage(int32_t page, int row) const;

  // Store-back of the current page (on leaving the grid, before a save):
  // the store's rows of the current page are replaced, in place, by the
  // page grid's service lines; rows without a service date are dropped
  // from the store (the page grid keeps showing them), those of the other
  // pages stay. True, marking the claim edited, when a row of the page
  // grid changed since the page was shown or last stored back (also when
  // a page step took that change in meanwhile); a store-back of a page as
  // it was shown is no change.
  bool StoreBack();

  // Page steps: the current page is stored back, the next (previous) page
  // shown. On the last (first) page nothing moves. Both end with the store
  // in page order. Return whether the page changed.
  bool NextPage();
  bool PriorPage();
  // Shows `page` (1..PageCount()) after storing back the current one.
  void GoToPage(int32_t page);

  // Add page: refused (false) unless the page grid holds exactly 22 lines;
  // otherwise stores back and shows a new, empty last page.
  bool CanAddPage() const { return GridLineCount() == kClaimPageLines; }
  bool AddPage();

  // Duplicate onto grid row `targetRow` (0..21) the row above it. On the
  // first row, where there is no row above, the first row is copied onto
  // the second instead, so nothing is lost. Only the page grid changes.
  // DuplicateSource gives the row copied from, DuplicateTarget the row
  // written (the question names them as lines source + 1 and target + 1);
  // NeedsOverwrite says whether the target row's description is filled.
  static int DuplicateSource(int targetRow) { return targetRow == 0 ? 0 : targetRow - 1; }
  static int DuplicateTarget(int targetRow) { return targetRow == 0 ? 1 : targetRow; }
  bool NeedsOverwrite(int targetRow) const;
  void DuplicateLine(int targetRow);

  // Insert a blank line (FL42 a single blank, no service date) at grid row
  // `row`, or after the page's last entry when `row` lies below it; the
  // page's entries re-flow 22 a page from the current page on. False, with
  // nothing changed, while an earlier blank line still stands in the store
  // before its last line (one blank line at a time).
  bool InsertBlankLine(int row);
  // Delete the line in grid row `row`, dated or not; nothing (false) when
  // the row holds no text (an empty row, the blank line). The following
  // entries move up and re-flow from the current page; a row without its
  // date elsewhere on the page keeps its place among them. An emptied last
  // page goes, and the last page is shown when the current one went.
  bool DeleteLine(int row);

  // The totals the screen shows: the sums of FL47 and FL48 over every row of
  // the page grid and of the other pages in the store (a row without a
  // service date too), with two decimals and "."; empty on every page but
  // the last. A charge counts exactly when the save takes it (ReadLineCharge).
  QString TotalChargesText() const;
  QString TotalNonCovChargesText() const;
  // What the clerk is told of the first charge of `column` (lcFL47, lcFL48)
  // that the totals leave out, in page order: the save's own refusal of it,
  // naming line, page and box, and that the total leaves it out; "" when
  // every charge counts.
  QString UncountedChargeMessage(int column) const;

  // Set by every store-back that takes in a change (not by a page step's),
  // insertion and deletion; the screen clears it after a save.
  bool Edited = false;

 private:
  using TGrid = std::array<TClaimLine, kClaimPageLines>;
  void ShowPage(int32_t page);
  // Replaces the store's rows of the current page by the page grid's
  // service lines (and, with `keepUndated`, its rows without their date,
  // in their places).
  void StoreBackPage(bool keepUndated = false);
  void SortByPage();
  void Reflow(int32_t fromPage);
  int32_t HighestPage() const;
  size_t PageStart(int32_t page) const;
  size_t PageEnd(int32_t page) const;
  int EntriesBefore(int row) const;
  // The total of `column` over every page, exact in cents, with two decimals.
  QString SumText(int column) const;

  TClaimRecord& FRecord;
  TGrid FGrid;
  // The page grid as it was last shown or stored back, and whether a
  // change of it was taken into the store without a store-back telling it.
  TGrid FShown;
  bool FUntoldChange = false;
  int32_t FCurrentPage = 1;
  int32_t FPageCount = 1;
  std::vector<TOverfullPage> FOverfullPages;
};
