#include "app/claims/ClaimAmount.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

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

namespace {

// An exponent past this many places holds no amount any box could take
// (nor any double): read no further.
constexpr int kMaxExponent = 400;

// Adds one cent to the decimal digits `digits` (whole part and two
// decimals, no point), carrying.
void AddOneCent(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

}  // namespace

std::optional<QString> AmountDecimalText(const QString& text) {
  qsizetype from = 0, to = text.size();
  while (from < to && text[from].isSpace()) ++from;
  while (to > from && text[to - 1].isSpace()) --to;
  const bool negative = from < to && text[from] == u'-';
  if (negative) ++from;
  // The digits of the number, and how many of them stand before the point.
  std::string digits;
  long long point = -1;
  qsizetype i = from;
  for (; i < to; ++i) {
    const char16_t c = text[i].unicode();
    if (c == u'.' && point < 0) point = static_cast<long long>(digits.size());
    else if (c >= u'0' && c <= u'9') digits += char(c);
    else break;
  }
  if (digits.empty()) return std::nullopt;
  if (point < 0) point = static_cast<long long>(digits.size());
  if (i < to) {
    // An exponent: "e" or "E", a sign, at least one digit.
    if (text[i] != u'e' && text[i] != u'E') return std::nullopt;
    ++i;
    const bool down = i < to && text[i] == u'-';
    if (i < to && (text[i] == u'-' || text[i] == u'+')) ++i;
    if (i == to) return std::nullopt;
    long long exponent = 0;
    for (; i < to; ++i) {
      const char16_t c = text[i].unicode();
      if (c < u'0' || c > u'9') return std::nullopt;
      if (exponent <= 10 * kMaxExponent) exponent = exponent * 10 + (c - u'0');
    }
    point += down ? -exponent : exponent;
  }
  // The whole part and the decimals, the digits shifted to the point;
  // leading zeros take no place.
  const size_t leading = std::min<size_t>(digits.find_first_not_of('0'), digits.size());
  digits.erase(0, leading);
  point -= static_cast<long long>(leading);
  const bool zero = std::all_of(digits.begin(), digits.end(), [](char c) { return c == '0'; });
  if (!zero && point > kMaxExponent) return std::nullopt;
  if (zero || point < -2) return QStringLiteral("0.00");
  if (point < 0) digits.insert(0, size_t(-point), '0'), point = 0;
  if (static_cast<long long>(digits.size()) < point + 3) digits.append(size_t(point + 3) - digits.size(), '0');
  const bool roundUp = digits[size_t(point) + 2] >= '5';
  std::string cents = digits.substr(0, size_t(point) + 2);
  if (roundUp) AddOneCent(cents);
  if (cents.size() < 3) cents.insert(0, 3 - cents.size(), '0');
  const size_t firstDigit = std::min(cents.find_first_not_of('0'), cents.size() - 3);
  cents.erase(0, firstDigit);
  const bool nothing = cents.find_first_not_of('0') == std::string::npos;
  cents.insert(cents.size() - 2, 1, '.');
  return QString::fromLatin1((negative && !nothing ? "-" : "") + cents);
}

std::optional<int64_t> ClaimAmountCents(const QString& text) {
  const std::optional<QString> decimal = AmountDecimalText(text);
  if (!decimal) return std::nullopt;
  const bool negative = decimal->startsWith(u'-');
  const qsizetype point = decimal->indexOf(u'.');
  if (point - (negative ? 1 : 0) > 15) return std::nullopt;
  int64_t value = 0;
  for (const QChar c : *decimal)
    if (c.isDigit()) value = value * 10 + (c.unicode() - u'0');
  return negative ? -value : value;
}

QString WrittenAmountText(const QString& text) {
  if (const std::optional<QString> decimal = AmountDecimalText(text)) return *decimal;
  return text;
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
