#include "app/claims/ClaimValueCheck.h"

#include <QDate>
#include <QRegularExpression>

#include <cmath>
#include <map>

#include "app/claims/ClaimAmount.h"
#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimDateEdit.h"
#include "app/claims/ClaimRecord.h"
#include "app/shell/AppText.h"

namespace {

// Amounts the form and the batch file can carry: below ten million.
constexpr double kCheckAmountLimit = 10000000.0;
// FL46 prints in seven places.
constexpr int kCheckUnitsWidth = 7;

bool CheckAllDigits(const QString& text) {
  for (const QChar c : text)
    if (c < '0' || c > '9') return false;
  return !text.isEmpty();
}

// The box as the message names it: "06 - Statement Covers Period From".
QString CheckedBoxTitle(const TClaimBox& box) {
  const QString name = box.NameText();
  const QString line = name.size() > 7 ? name.mid(7, 1).toLower() : QString();
  struct TTitle {
    const char* Prefix;
    const char* Title;
  };
  static const TTitle titles[] = {
      {"edtD_06A", "06 - Statement Covers Period From"},
      {"edtD_06B", "06 - Statement Covers Period Through"},
      {"edtD_10", "10 - Patient's Birth Date"},
      {"edtD_12", "12 - Admission Date"},
      {"edtD_CreationDate", "45 - Creation Date"},
  };
  for (const TTitle& t : titles)
    if (name.compare(QLatin1String(t.Prefix), Qt::CaseInsensitive) == 0) return QString::fromLatin1(t.Title);
  const QString fl = QString::fromLatin1(box.Locator);
  const int number = fl.toInt();
  if (number >= 31 && number <= 34) return fl + line + " - Occurrence Date";
  if (number == 35 || number == 36)
    return fl + line + (name.endsWith('2') ? " - Occurrence Span Through" : " - Occurrence Span From");
  if (number >= 39 && number <= 41) return fl + line + " - Value Code Amount";
  if (number == 54) return "54" + name.right(1).toLower() + " - Prior Payments";
  if (number == 55) return "55" + name.right(1).toLower() + " - Estimated Amount Due";
  if (number == 74) return name.size() == 7 ? QStringLiteral("74 - Principal Procedure Date")
                                            : "74" + name.right(1).toLower() + " - Other Procedure Date";
  // Any other box by its hint, without the instruction's first words.
  QString hint = QString::fromLatin1(box.Hint);
  for (const char* lead : {"Enter the ", "Enter ", "Select "})
    if (hint.startsWith(QLatin1String(lead))) {
      hint.remove(0, static_cast<int>(qstrlen(lead)));
      break;
    }
  return hint.isEmpty() ? fl : fl + " - " + hint;
}

// A money amount: digits with at most one point ("12", "12.5", ".50",
// "12."), blanks around it; `grouped` lets "," group the thousands (the
// FL54/FL55 form "1,234.50"), `negative` a leading "-".
std::optional<double> CheckedAmount(const QString& text, bool grouped, bool negative) {
  QString t = text.trimmed();
  if (negative && t.startsWith('-')) t.remove(0, 1);
  static const QRegularExpression plain(QStringLiteral("^(\\d+\\.?\\d*|\\.\\d+)$"));
  static const QRegularExpression withGroups(QStringLiteral("^\\d{1,3}(,\\d{3})+(\\.\\d*)?$"));
  if (!plain.match(t).hasMatch()) {
    if (!grouped || !withGroups.match(t).hasMatch()) return std::nullopt;
    t.remove(',');
  }
  bool ok = false;
  const double value = t.toDouble(&ok);
  if (!ok || !std::isfinite(value) || value >= kCheckAmountLimit) return std::nullopt;
  return value;
}

// Whether an amount text carries more than two decimals ("1.234"): the
// form, the printout and the batch file show such an amount as it is, so a
// claim never takes one.
bool HasMoreThanCents(const QString& text) {
  const QString t = text.trimmed();
  const qsizetype point = t.indexOf('.');
  return point >= 0 && t.size() - point - 1 > 2;
}

const QString kCentsMessage = QStringLiteral(", which has more than two decimals. Enter the amount in dollars and cents.");

// An amount text as the ECH file writes it in its columns: trailing blanks
// (a value amount without cents keeps three in their place) take no place.
QString WrittenAmount(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text[end - 1] == u' ') --end;
  return text.left(end);
}

// The places an amount box takes: its columns in the ECH file; 0 for a box
// that is no amount box.
int AmountBoxPlaces(const TClaimBox& box) {
  if (!box.Amount) return 0;
  const int locator = QString::fromLatin1(box.Locator).toInt();
  if (locator >= 39 && locator <= 41) return kValueAmountColumns;
  if (locator == 54 || locator == 55) return kPayerAmountColumns;
  return 0;
}

bool IsCheckedServiceDate(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^\\d\\d/?\\d\\d/?\\d\\d$"));
  if (!form.match(text).hasMatch()) return false;
  const QString digits = QString(text).remove('/');
  // Either both slashes or none.
  if (text.size() != 6 && text.size() != 8) return false;
  return IsClaimDate(digits, 6);
}

// The characters of `text` the claim tables cannot keep (they would be
// stored as "?"), each once; "" when every one can be kept.
QString UnstorableCharacters(const QString& text) {
  if (AnsiToQString(QStringToAnsi(text)) == text) return {};
  QString bad;
  for (const QChar c : text)
    if (AnsiToQString(QStringToAnsi(QString(c))) != QString(c) && !bad.contains(c)) bad += c;
  return bad;
}

QString UnstorableMessage(const QString& where, const QString& bad) {
  return where + " holds characters that cannot be stored (" + bad + "). Please type them differently.";
}

}  // namespace

QString CheckQuoted(const QString& text) { return QStringLiteral("\"") + text + QStringLiteral("\""); }

bool IsClaimDate(const QString& digits, int digitCount) {
  if (digits.size() != digitCount || !CheckAllDigits(digits)) return false;
  const int month = digits.left(2).toInt(), day = digits.mid(2, 2).toInt();
  int year = digits.mid(4).toInt();
  if (digitCount == 6) year += year <= QDate::currentDate().year() % 100 ? 2000 : 1900;
  return QDate(year, month, day).isValid() && year >= 1800;
}

std::optional<QString> CheckClaimBoxValue(const TClaimBox& box, const QString& value) {
  if (value.trimmed().isEmpty()) return std::nullopt;
  if (const QString bad = UnstorableCharacters(value); !bad.isEmpty())
    return UnstorableMessage("The Box : " + CheckedBoxTitle(box), bad);
  const int locator = QString::fromLatin1(box.Locator).toInt();
  if (box.Kind == bkDate) {
    const int digits = box.DateDigits();
    if (IsClaimDate(value, digits)) return std::nullopt;
    const QString format = digits == 8 ? QStringLiteral("MM/DD/YYYY") : QStringLiteral("MM/DD/YY");
    return "The Box : " + CheckedBoxTitle(box) + " holds " +
           CheckQuoted(ClaimDateShown(QString::fromLatin1(box.Mask), value)) +
           ", which is not a calendar date. Enter the date as " + format + ".";
  }
  const bool money = box.Amount && ((locator >= 39 && locator <= 41) || locator == 54 || locator == 55);
  if (money && !CheckedAmount(value, locator >= 54, locator == 41)) {
    return "The Box : " + CheckedBoxTitle(box) + " holds " + CheckQuoted(value.trimmed()) +
           ", which is not an amount. Enter a number below 10,000,000 with a \".\" before the cents.";
  }
  if (money && HasMoreThanCents(value))
    return "The Box : " + CheckedBoxTitle(box) + " holds " + CheckQuoted(value.trimmed()) + kCentsMessage;
  if (money) return AmountBoxFitFault(box, value);
  return std::nullopt;
}

std::optional<QString> AmountBoxFitFault(const TClaimBox& box, const QString& value) {
  const int places = AmountBoxPlaces(box);
  const QString written = WrittenAmount(value);
  if (places == 0 || written.size() <= places) return std::nullopt;
  return AmountPlacesMessage("The Box : " + CheckedBoxTitle(box), written, places);
}

QString AmountPlacesMessage(const QString& where, const QString& amount, int places, bool formOnly) {
  return where + " holds " + CheckQuoted(WrittenAmountText(amount).trimmed()) + ", which does not fit its box: " +
         (formOnly ? QStringLiteral("the form gives it %1 places.") : QStringLiteral("the form and the ECH file give it %1 places."))
             .arg(places);
}

std::optional<TClaimValueFault> CheckClaimValues(const TClaimRecord& record) {
  const std::span<const TClaimBox> boxes = ClaimBoxes();
  for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
    const TClaimBox& box = boxes[static_cast<size_t>(i)];
    if (std::optional<QString> message = CheckClaimBoxValue(box, record.BoxAt(i)))
      return TClaimValueFault{box.NameText(), 0, -1, -1, std::move(*message)};
  }
  std::map<int32_t, int> seen;  // service lines met so far on each page, whatever its number
  TClaimAmountSum totals[2];    // FL47 and FL48 so far (every charge taken is at least 0)
  for (const TClaimLine& line : record.Lines()) {
    if (!line.IsServiceLine()) continue;
    const int32_t page = line.Page;
    const int pageLine = seen[page]++;
    auto fault = [&](int column, const QString& what) {
      return TClaimValueFault{QString(), page, pageLine, column, LineCellPlace(page, pageLine) + what};
    };
    for (int column = 0; column < kClaimLineColumns; ++column)
      if (const QString bad = UnstorableCharacters(line.Cell(column)); !bad.isEmpty())
        return TClaimValueFault{QString(), page, pageLine, column,
                                UnstorableMessage(LineCellPlace(page, pageLine) +
                                                      QString::fromLatin1(ClaimLineColumnName(column)).mid(2),
                                                  bad)};
    const auto quoted = [&line](int column) { return CheckQuoted(line.Cell(column).trimmed()); };
    if (!IsCheckedServiceDate(line.Cell(lcFL45).trimmed()))
      return fault(lcFL45, QStringLiteral("45 - Service Date holds %1, which is not a calendar date. "
                                          "Enter the date as MM/DD/YY.")
                               .arg(quoted(lcFL45)));
    const QString units = line.Cell(lcFL46).trimmed();
    if (!units.isEmpty() && (units.size() > kCheckUnitsWidth || !CheckedAmount(units, false, false)))
      return fault(lcFL46, QStringLiteral("46 - Service Units holds %1, which is not a number of units. "
                                          "Enter at most 7 digits.")
                               .arg(quoted(lcFL46)));
    for (const int column : {int(lcFL47), int(lcFL48)})
      if (const TLineCharge charge = ReadLineCharge(column, line.Cell(column)); !charge.Refusal.isEmpty())
        return fault(column, charge.Refusal);
    // The totals line: the line whose charge takes a total past its places
    // is named, and its cell takes the focus (the total's box takes none).
    for (const int column : {int(lcFL47), int(lcFL48)}) {
      TClaimAmountSum& total = totals[column == lcFL47 ? 0 : 1];
      total.Add(line.Cell(column));
      if (total.Text().size() > kTotalColumns)
        return fault(column, ChargeBoxTitle(column) + " holds " + CheckQuoted(line.Cell(column).trimmed()) +
                                 ", which takes the claim's total of " + ChargeBoxTitle(column) + " to " +
                                 total.Text() +
                                 QStringLiteral(", which does not fit the totals line: the form and the ECH file "
                                                "give the total %1 places.")
                                     .arg(kTotalColumns));
    }
  }
  return std::nullopt;
}

TLineCharge ReadLineCharge(int column, const QString& text) {
  TLineCharge charge;
  if (text.trimmed().isEmpty()) return charge;
  const std::optional<double> amount = CheckedAmount(text, false, false);
  const bool cents = amount && HasMoreThanCents(text);
  if (amount && !cents) {
    // Written as the stored number is: whole cents, two decimals.
    const QString written = CentsText(ClaimAmountCents(text).value_or(0));
    const int places = column == lcFL47 ? kLineChargeColumns : kLineNonCoveredColumns;
    if (written.size() > places) {
      charge.Refusal = AmountPlacesMessage(ChargeBoxTitle(column), written, places);
      return charge;
    }
    charge.Amount = amount;
    return charge;
  }
  // The limit named is the box's: FL47 has nine places, FL48 ten.
  charge.Refusal = ChargeBoxTitle(column) + " holds " + CheckQuoted(text.trimmed()) +
                   (cents ? kCentsMessage
                          : QStringLiteral(", which is not an amount. Enter a number below %1 with a \".\" "
                                           "before the cents.")
                                .arg(column == lcFL47 ? QStringLiteral("1,000,000") : QStringLiteral("10,000,000")));
  return charge;
}

QString ClaimBoxTitle(const TClaimBox& box) { return CheckedBoxTitle(box); }

QString ChargeBoxTitle(int column) {
  return column == lcFL47 ? QStringLiteral("47 - Total Charges") : QStringLiteral("48 - Non-Covered Charges");
}

QString LineCellPlace(int32_t page, int pageLine) {
  return QStringLiteral("Line %1 of page %2, Box ").arg(pageLine + 1).arg(page);
}
