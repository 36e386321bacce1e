#include "app/claims/ClaimAmount.h"

#include <QLocale>

#include <cmath>

std::optional<double> ParseClaimAmount(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  bool ok = false;
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::RejectGroupSeparator);
  const double v = c.toDouble(t, &ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

QString FormatClaimAmount(double value) {
  // std::round takes halves away from zero; the small nudge keeps a half
  // cent that binary floating point holds as 0.00499... from going down.
  const double cents = std::round(value * 100.0 + std::copysign(1e-7, value));
  return QLocale::c().toString(cents == 0 ? 0.0 : cents / 100.0, 'f', 2);
}

QString LineAmountText(double value) {
  return LineAmountText(QLocale::c().toString(value, 'f', QLocale::FloatingPointShortest));
}

QString StoredLineAmountText(double value) {
  const QString text = QLocale::c().toString(value, 'f', QLocale::FloatingPointShortest);
  return text.contains('.') ? text : text + ".00";
}

QString LineAmountText(const QString& text) {
  if (text.isEmpty()) return text;
  const int point = text.indexOf('.');
  if (point < 0) return text + ".00";
  if (text.size() - point - 1 == 1) return text + "0";
  return text;
}
