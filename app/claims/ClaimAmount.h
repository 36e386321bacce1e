// Amount texts of a claim. Every conversion between an amount and its text
// goes through here and uses the C locale: "." as the decimal point, no
// grouping, whatever the user's locale.
#pragma once

#include <QString>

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
