// Amount texts of a claim. Every conversion between an amount and its text
// goes through here and uses the C locale: "." as the decimal point, no
// grouping, whatever the user's locale.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The number an amount text holds: blanks around it are ignored; an empty
// text, or one that is not a plain decimal number (a currency sign, a
// thousands separator, a comma as the decimal point), gives nullopt.
std::optional<double> ParseClaimAmount(const QString& text);
// `value` rounded half up (away from zero) to cents, with two decimals:
// 125.5 -> "125.50", -10 -> "-10.00", 0.005 -> "0.01".
QString FormatClaimAmount(double value);
// The text a stored line amount shows in the line grid: `value` in its
// shortest form, then ".00" when it has no point, or one "0" more when one
// digit follows the point (100 -> "100.00", 99.9 -> "99.90", 0.75 -> "0.75").
QString LineAmountText(double value);
// The text a stored line amount shows in the tabbed editor: `value` in its
// shortest form, with ".00" only when it has no point (12 -> "12.00",
// 12.5 -> "12.5", 12.25 -> "12.25").
QString StoredLineAmountText(double value);
// The same rule applied to a text that is already an amount ("12" ->
// "12.00", "12.5" -> "12.50"); an empty text stays empty.
QString LineAmountText(const QString& text);

// Sums of money are made exactly, in cents, from the amounts' texts, never
// in floating point: the claim screens' totals, the printed form's and the
// ECH file's all add their amounts through TClaimAmountSum.
//
// The decimal an amount text holds, rounded half away from zero to cents
// once, on its digits, with two decimals: blanks around it, an optional
// "-", digits with at most one "." (at least one digit), then optionally
// an exponent as other software stores a floating-point number ("e" or
// "E", a sign, digits). "1.005" -> "1.01", "-0.005" -> "-0.01", "1E15" ->
// "1000000000000000.00", "1E-5" -> "0.00", "0012.5" -> "12.50". Anything
// else (a "+" in front, grouping, a currency mark) gives nullopt, and so
// does a number past 400 digits.
std::optional<QString> AmountDecimalText(const QString& text);
// The cents an amount text holds: AmountDecimalText's, when it has at most
// 15 digits before the point ("1.235" -> 124, "1e3" -> 100000); nullopt
// otherwise.
std::optional<int64_t> ClaimAmountCents(const QString& text);
// The text an amount is written with in print and in the ECH file, so
// that each line shows what its total adds: AmountDecimalText's, or
// `text` as it is when it holds no amount.
QString WrittenAmountText(const QString& text);
// `cents` with two decimals and "." (C locale, no grouping):
// 841163440 -> "8411634.40", -1000 -> "-10.00", 5 -> "0.05".
QString CentsText(int64_t cents);

// A total of amounts, exact in cents. A sum past the 64-bit range stays at
// its end (no claim's amount is near it; such a total fits no box).
class TClaimAmountSum {
 public:
  // Adds the amount `text` holds (ClaimAmountCents); false, adding
  // nothing, when it holds none.
  bool Add(const QString& text);
  void AddCents(int64_t cents);
  int64_t Cents() const { return FCents; }
  // The total with two decimals ("125.50").
  QString Text() const { return CentsText(FCents); }

 private:
  int64_t FCents = 0;
};

// How many characters an amount may take where the ECH file writes it (its
// columns in the page image); the save refuses an amount whose text as
// written would take more, so none is ever cut or written over the next box.
// A service line's FL47 ends at column 70 after FL46's seven places (62-70).
constexpr int kLineChargeColumns = 9;
// A service line's FL48: columns 71 to 80.
constexpr int kLineNonCoveredColumns = 10;
// The totals line's FL47 (from column 61) and FL48 (from 71).
constexpr int kTotalColumns = 10;
// The value-code amounts of FL39 to FL41.
constexpr int kValueAmountColumns = 9;
// FL54 (prior payments) and FL55 (estimated amount due).
constexpr int kPayerAmountColumns = 10;
