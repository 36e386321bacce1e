// The ECH batch file's page image: one page of a claim as the fixed-column
// print image of the UB-04 form, 63 text lines and a form-feed line, each
// line ended by CR LF, in Windows-1252 (a character outside it becomes "?").
//
// The image is built whole in memory from a claim's stored values, so a
// caller writes a page completely or not at all. The values are the claim
// tables' columns as text, by column name (letter case does not matter);
// service lines carry their own cells.
#pragma once

#include <QByteArray>
#include <QString>

class TClaimRecord;
class TKRVDatabase;

#include <cstdint>
#include <functional>
#include <vector>

// One stored service line of a page, its cells as the table holds them.
struct TECHServiceLine {
  QString FL42, FL43, FL44, FL45, FL46, FL47, FL48, FL49;
  QString CreationDate;
  // Where the row stands (its claim page, its place there from 0): an
  // amount that does not fit its columns is named by them.
  int32_t Page = 1;
  int PageLine = 0;
};

// What one page image needs of its claim.
struct TECHPageSource {
  // The claim's part-A, B, D and E value of a column ("FL01_1", "iFL67_A",
  // ...); the empty text where the claim has none.
  std::function<QString(const QString& column)> Column;
  std::vector<TECHServiceLine> Lines;  // the lines of this page, in line order: 22 at most
  std::vector<TECHServiceLine> AllLines;  // every stored line of the claim (totals)
  int Page = 1;                        // 1-based
  int PageCount = 1;
};

// Completes an amount text to two decimals, as the printed form shows it:
// empty gives "0.00"; no point: ".00" appended ("12" -> "12.00"); the
// point last: "00" ("12." -> "12.00"); one decimal: "0" ("12.5" ->
// "12.50", ".5" -> ".50"). Two or more decimals stay as they are ("1.234"
// stays "1.234"): a stored amount prints as stored. Nothing is rounded.
QString PadMoneyText(const QString& text);

// `line` with `text` placed at the 1-based `column`: a column of 0 or less
// leaves the line unchanged; past the end the line is padded with blanks;
// inside the line, the line is cut at the column first.
QString PlaceAtColumn(const QString& line, int column, const QString& text);

// The page's 63 lines and its form-feed line, without the file's leading
// form-feed line. A source of more than 22 service lines is refused
// (std::invalid_argument): every page has the form's line count, and
// PageSourceFromRecord deals a claim's rows 22 at most to a page. So is an
// amount that does not fit its columns (a line's FL47 or FL48, a total, a
// value-code amount, FL54 or FL55: ClaimAmount.h), with the save's message
// naming the box: no amount is written cut or over the next box. Totals
// are summed exactly in cents and written with two decimals.
QStringList BuildClaimPageLines(const TECHPageSource& source);

// The same as bytes: CR LF line ends, Windows-1252.
QByteArray BuildClaimPageImage(const TECHPageSource& source);

// The line that starts a created or overwritten batch file: a form feed.
QByteArray BatchFileStart();

// Page `page` of `claim` as the batch file shows it: the record's boxes by
// their stored columns, the rows the claim screens and the print deal onto
// that page (FitStoredPages: a row stored with page 0 or below stands on
// page 1, a page's rows after the 22nd go on over the following pages),
// totals over every row (rows without a service date included, as the
// printout shows and sums them). The record is not changed.
TECHPageSource PageSourceFromRecord(const TClaimRecord& claim, int page, int pageCount);

// Every page of the stored claim `claimId`, page 1 to the last page its
// rows are dealt on (FitStoredPages), one after another, from one reading
// of the claim through `db`; `pages` their count. False, with `error`, as
// ClaimPageImage; an amount too wide for its columns raises as
// BuildClaimPageLines, before any page is made.
bool ClaimImage(TKRVDatabase& db, int32_t claimId, QByteArray& image, int& pages, QString& error);

// The image of page `page` of the stored claim `claimId`, read with
// parameters through `db`. False, with `error` saying so, when the claim has
// no part-A row or no linking row (another workstation deleted it).
bool ClaimPageImage(TKRVDatabase& db, int32_t claimId, int page, int pageCount, QByteArray& image, QString& error);
