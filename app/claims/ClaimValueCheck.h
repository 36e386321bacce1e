// The value check a claim passes before it is saved: every date box holds a
// calendar date in its stored form (MMDDYY, the birth date MMDDYYYY), every
// amount box and the units and charges of every service line a number in
// range (amounts and charges with at most two decimals, each within the
// places the form and the ECH file give its box, and the claim's two totals
// within theirs), and every service date a calendar date MM/DD/YY. Empty boxes pass
// (the required boxes are the save's own check). Both claim screens run it
// through their save; a claim read from the tables is never checked, so a
// stored value that fails opens and prints as it was stored (except an
// amount too wide for its box, which neither the print nor the ECH file
// writes).
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

class TClaimRecord;
struct TClaimBox;

// The first value that fails, in form order (boxes, then the lines).
struct TClaimValueFault {
  QString Box;           // the box name; "" for a line cell
  int32_t Page = 0;      // a line cell: its claim page (1..)
  int PageLine = -1;     // a line cell: the n-th service line of that page (0..)
  int Column = -1;       // a line cell: its column (lcFL45 ...)
  QString Message;       // names the box (or line and column) and what it must hold
};

std::optional<TClaimValueFault> CheckClaimValues(const TClaimRecord& record);
// The check of one box: the save's message for `value` in `box`, none when
// the save takes it. Whatever takes a box's value for a record of its own
// (a patient added from the claim's boxes) takes only what passes here.
std::optional<QString> CheckClaimBoxValue(const TClaimBox& box, const QString& value);

// A service line's charge (`column` lcFL47 or lcFL48) as the save takes it:
// an empty cell is no charge; a plain amount (digits with at most one "."
// and two decimals, no sign, grouping or currency mark) that fits its
// places (FL47 nine, so below 1,000,000; FL48 ten, below 10,000,000) is
// taken; anything else ("$7.00", "1,234.50", "1e3", "-5.00", "1.234")
// is refused, and Refusal says why in the save's words, naming the box:
// "47 - Total Charges holds "$7.00", which is not an amount. ...". The
// save's check and the claim screens' totals read charges only through
// here, so a total never counts what the save refuses.
struct TLineCharge {
  std::optional<double> Amount;  // the charge taken (none when empty or refused)
  QString Refusal;               // "" when taken or empty
};
TLineCharge ReadLineCharge(int column, const QString& text);
// The words that name a box in the save's messages: "39a - Value Code
// Amount", "54b - Prior Payments", "06 - Statement Covers Period From".
QString ClaimBoxTitle(const TClaimBox& box);
// The words that name a line's charge column in the save's messages:
// "47 - Total Charges" (lcFL47) or "48 - Non-Covered Charges".
QString ChargeBoxTitle(int column);
// An amount that takes more places than the form and the ECH file give its
// box: `where` (the box named), then `amount` and the places (of the
// printed form only, with `formOnly`). The save refuses such an amount and
// no writer writes one. Every such message quotes the amount alike, with
// its point and two decimals (WrittenAmountText: "1E15" and
// "1000000000000000" as "1000000000000000.00"), whether the print (which
// may print a blank for the point), the ECH file or the save met it.
QString AmountPlacesMessage(const QString& where, const QString& amount, int places, bool formOnly = false);
// The check of an amount box's places (FL39 to FL41 amounts, FL54, FL55;
// kValueAmountColumns, kPayerAmountColumns): its text as the ECH file
// writes it (trailing blanks take no place) fits, or the message naming
// the box. None for any other box.
std::optional<QString> AmountBoxFitFault(const TClaimBox& box, const QString& value);
// A value as the messages quote it: between double quotes, as it is.
QString CheckQuoted(const QString& text);
// Where the save's messages place a line cell: "Line 3 of page 1, Box "
// (`pageLine` 0.. among the page's lines); the box's words follow.
QString LineCellPlace(int32_t page, int pageLine);

// Whether `digits` (a date box's stored text) is a calendar date: six digits
// MMDDYY (two-digit years read as the program reads them everywhere: up to
// this year's of this century, later ones of the last) or, with
// `digitCount` 8, MMDDYYYY.
bool IsClaimDate(const QString& digits, int digitCount);
