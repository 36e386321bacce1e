#include "app/claims/ClaimAmount.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

// An amount as a clerk types it: digits with an optional "-" in front and
// at most one "." among them (at least one digit), blanks around. The
// number it reads is the nearest double, as the C locale reads it, made
// without a locale object (a save parses every line's two amounts).
// Anything else (a "+", an exponent, a wide digit, a long text) answers
// nullopt here and goes the locale's way.
std::optional<double> PlainAmount(const QString& text) {
  char ascii[64];
  qsizetype from = 0, to = text.size();
  while (from < to && text[from].isSpace()) ++from;
  while (to > from && text[to - 1].isSpace()) --to;
  if (to - from > static_cast<qsizetype>(sizeof ascii)) return std::nullopt;
  int digits = 0, points = 0;
  for (qsizetype i = from; i < to; ++i) {
    const char16_t c = text[i].unicode();
    if (c >= u'0' && c <= u'9') {
      ++digits;
    } else if (c == u'.') {
      ++points;
    } else if (!(c == u'-' && i == from)) {
      return std::nullopt;
    }
    ascii[i - from] = static_cast<char>(c);
  }
  if (digits == 0 || points > 1) return std::nullopt;
  double value = 0;
  const char* end = ascii + (to - from);
  const auto [at, error] = std::from_chars(ascii, end, value, std::chars_format::fixed);
  if (error != std::errc() || at != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> ParseClaimAmount(const QString& text) {
  if (const std::optional<double> plain = PlainAmount(text)) return plain;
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

namespace {

// The shortest text that reads back as `value`, without an exponent: what
// the C locale's shortest fixed form gives, made without a locale object
// (a claim's load turns every line amount into text). Beyond 15 integer
// digits the two differ (the locale fills with zeros), so those go the slow way.
QString ShortestFixedText(double value) {
  if (value == 0 && !std::signbit(value)) return QStringLiteral("0");
  char buffer[400];
  if (std::abs(value) < 1e15 && value != 0) {
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error == std::errc()) return QString::fromLatin1(buffer, end - buffer);
  }
  return QLocale::c().toString(value, 'f', QLocale::FloatingPointShortest);
}

}  // namespace

QString LineAmountText(double value) {
  // As LineAmountText(ShortestFixedText(value)), the cents made up in the
  // digits' own buffer: one string made, none grown.
  if (value == 0 && !std::signbit(value)) return QStringLiteral("0.00");
  char buffer[400];
  if (std::abs(value) < 1e15 && value != 0) {
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer - 3, value, std::chars_format::fixed);
    if (error == std::errc()) {
      char* last = end;
      const char* point = std::find(buffer, end, '.');
      if (point == end) {
        *last++ = '.';
        *last++ = '0';
        *last++ = '0';
      } else if (end - point - 1 == 1) {
        *last++ = '0';
      }
      return QString::fromLatin1(buffer, last - buffer);
    }
  }
  return LineAmountText(ShortestFixedText(value));
}

QString StoredLineAmountText(double value) {
  const QString text = ShortestFixedText(value);
  return text.contains('.') ? text : text + ".00";
}

QString LineAmountText(const QString& text) {
  if (text.isEmpty()) return text;
  const int point = text.indexOf('.');
  if (point < 0) return text + ".00";
  if (text.size() - point - 1 == 1) return text + "0";
  return text;
}

std::optional<int64_t> ClaimAmountCents(const QString& text) {
  qsizetype from = 0, to = text.size();
  while (from < to && text[from].isSpace()) ++from;
  while (to > from && text[to - 1].isSpace()) --to;
  const bool negative = from < to && text[from] == u'-';
  if (negative) ++from;
  int64_t whole = 0;
  int wholeDigits = 0, decimals = 0, cents = 0;  // wholeDigits: leading zeros left out
  bool point = false, roundUp = false, digits = false;
  for (qsizetype i = from; i < to; ++i) {
    const char16_t c = text[i].unicode();
    if (c == u'.' && !point) {
      point = true;
    } else if (c < u'0' || c > u'9') {
      return std::nullopt;
    } else if (!point) {
      digits = true;
      if (whole != 0 || c != u'0') ++wholeDigits;
      if (wholeDigits > 15) return std::nullopt;
      whole = whole * 10 + (c - u'0');
    } else {
      digits = true;
      if (decimals < 2) cents = cents * 10 + (c - u'0');
      if (decimals == 2) roundUp = c >= u'5';
      ++decimals;
    }
  }
  if (!digits) return std::nullopt;
  for (int d = decimals; d < 2; ++d) cents *= 10;
  const int64_t value = whole * 100 + cents + (roundUp ? 1 : 0);
  return negative ? -value : value;
}

QString CentsText(int64_t cents) {
  // The magnitude as unsigned, so the lowest 64-bit value has one too.
  const bool negative = cents < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  const uint64_t fraction = magnitude % 100;
  QString text = QString::number(magnitude / 100) + QLatin1Char('.') + QLatin1Char(char('0' + fraction / 10)) +
                 QLatin1Char(char('0' + fraction % 10));
  return negative ? QLatin1Char('-') + text : text;
}

bool TClaimAmountSum::Add(const QString& text) {
  const std::optional<int64_t> cents = ClaimAmountCents(text);
  if (cents) AddCents(*cents);
  return cents.has_value();
}

void TClaimAmountSum::AddCents(int64_t cents) {
  if (__builtin_add_overflow(FCents, cents, &FCents))
    FCents = cents > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
