#include "app/output/ECHWriter.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "app/claims/ClaimAmount.h"
#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimLinePages.h"
#include "app/claims/ClaimRecord.h"
#include "app/claims/ClaimStore.h"
#include "app/claims/ClaimValueCheck.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "platform/KRVCodePage.h"
#include "platform/dataset/KRVField.h"

namespace {

constexpr int kLinesPerPage = 22;

// One field of a line: column text, width (0: placed whole), 1-based column.
struct TField {
  const char* Column;
  int Width;
  int At;
};

QString Cut(const QString& text, int width) { return width > 0 ? text.left(width) : text; }

QString Build(const std::function<QString(const QString&)>& value, std::initializer_list<TField> fields,
              QString line = QString()) {
  for (const TField& f : fields) line = PlaceAtColumn(line, f.At, Cut(value(QString::fromLatin1(f.Column)), f.Width));
  return line;
}

// Lines 10 and 11 (occurrence codes and spans), `row` "A" or "B".
QString OccurrenceLine(const std::function<QString(const QString&)>& v, const QString& row) {
  QString line;
  int at = 1;
  for (int fl = 31; fl <= 34; ++fl, at += 10) {
    const QString code = QStringLiteral("FL%1_%2").arg(fl).arg(row);
    line = PlaceAtColumn(line, at, Cut(v(code), 2));
    line = PlaceAtColumn(line, at + 3, Cut(v(code + QLatin1Char('1')), 6));
  }
  at = 41;
  for (int fl = 35; fl <= 36; ++fl, at += 17) {
    const QString code = QStringLiteral("FL%1_%2").arg(fl).arg(row);
    line = PlaceAtColumn(line, at, Cut(v(code), 2));
    line = PlaceAtColumn(line, at + 3, Cut(v(code + QLatin1Char('1')), 6));
    line = PlaceAtColumn(line, at + 10, Cut(v(code + QLatin1Char('2')), 6));
  }
  return PlaceAtColumn(line, 75, Cut(v(QStringLiteral("FL37_") + row), 8));
}

// The text of the amount box of `column` (FL39_A1 ... FL55_C), which must
// fit its columns: one that does not is refused (std::invalid_argument,
// naming the box) rather than cut. Its trailing blanks take no place.
QString BoxAmount(const std::function<QString(const QString&)>& v, const char* table, const QString& column,
                  int width) {
  const QString text = v(column);
  if (const TClaimBox* box = FindClaimBoxByColumn(QString::fromLatin1(table), column))
    if (const std::optional<QString> fault = AmountBoxFitFault(*box, text)) throw std::invalid_argument(fault->toStdString());
  return Cut(text, width);
}

// Lines 13 to 16: value codes and amounts of row `row` after `line`.
QString ValueCodes(const std::function<QString(const QString&)>& v, const QString& row, QString line) {
  int at = 44;
  for (int fl = 39; fl <= 41; ++fl, at += 13) {
    const QString code = QStringLiteral("FL%1_%2").arg(fl).arg(row);
    line = PlaceAtColumn(line, at, Cut(v(code), 2));
    line = PlaceAtColumn(line, at + 3, BoxAmount(v, kTablePartB, code + QLatin1Char('1'), kValueAmountColumns));
  }
  return line;
}

QString PayerLine(const std::function<QString(const QString&)>& v, const QString& r) {
  QString line;
  const TField fields[] = {{"FL50_", 23, 1}, {"FL51_", 15, 24}, {"FL52_", 1, 39}, {"FL53_", 1, 42},
                           {"FL54_", kPayerAmountColumns, 44}, {"FL55_", kPayerAmountColumns, 54},
                           {"FL57_", 15, 68}};
  for (const TField& f : fields) {
    const QString column = QString::fromLatin1(f.Column) + r;
    const bool amount = column.startsWith(QLatin1String("FL54")) || column.startsWith(QLatin1String("FL55"));
    line = PlaceAtColumn(line, f.At, amount ? BoxAmount(v, kTablePartD, column, f.Width) : Cut(v(column), f.Width));
  }
  return line;
}

QString InsuredLine(const std::function<QString(const QString&)>& v, const QString& r) {
  QString line;
  const TField fields[] = {{"FL58_", 25, 1}, {"FL59_", 2, 27}, {"FL60_", 20, 30}, {"FL61_", 14, 50}, {"FL62_", 17, 65}};
  for (const TField& f : fields) line = PlaceAtColumn(line, f.At, Cut(v(QString::fromLatin1(f.Column) + r), f.Width));
  return line;
}

QString AuthorizationLine(const std::function<QString(const QString&)>& v, const QString& r) {
  QString line;
  const TField fields[] = {{"FL63_", 30, 1}, {"FL64_", 26, 32}, {"FL65_", 25, 58}};
  for (const TField& f : fields) line = PlaceAtColumn(line, f.At, Cut(v(QString::fromLatin1(f.Column) + r), f.Width));
  return line;
}

// Line 53 or 54: nine diagnosis codes, each followed by its indicator.
QString DiagnosisLine(const std::function<QString(const QString&)>& v, QString line, const char* letters) {
  for (int k = 0; k < 9; ++k) {
    const QString suffix = letters[k] == ' ' ? QString() : QStringLiteral("_") + QLatin1Char(letters[k]);
    line = PlaceAtColumn(line, 2 + 8 * k, Cut(v(QStringLiteral("FL67") + suffix), 7));
    line = PlaceAtColumn(line, 9 + 8 * k, Cut(v(QStringLiteral("iFL67") + suffix), 1));
  }
  return line;
}

// FL76_C and its comma at 53 (lines 57, 59, 61, 63).
QString WithComma(const QString& text) { return text.isEmpty() ? text : text + QLatin1Char(','); }

// An amount cell as its total adds it: rounded to cents once, with two
// decimals, never an exponent (WrittenAmountText); a text that holds no
// amount completed to two decimals; empty stays empty.
QString LineAmount(const QString& text) { return text.isEmpty() ? text : PadMoneyText(WrittenAmountText(text)); }

// A line amount that must fit its `width` columns, or the line is refused
// (std::invalid_argument, naming the line and the box).
QString FittedLineAmount(const TECHServiceLine& s, int column, int width) {
  const QString text = LineAmount(column == lcFL47 ? s.FL47 : s.FL48);
  if (text.size() > width)
    throw std::invalid_argument(
        AmountPlacesMessage(LineCellPlace(s.Page, s.PageLine) + ChargeBoxTitle(column), text, width).toStdString());
  return text;
}

QString ServiceLine(const TECHServiceLine& s) {
  QString line;
  line = PlaceAtColumn(line, 1, Cut(s.FL42, 4));
  line = PlaceAtColumn(line, 6, Cut(s.FL43, 24));
  line = PlaceAtColumn(line, 31, Cut(s.FL44, 14));
  line = PlaceAtColumn(line, 46, Cut(s.FL45, 9));
  line = PlaceAtColumn(line, 55, Cut(s.FL46, 7));
  const QString charge = FittedLineAmount(s, lcFL47, kLineChargeColumns);
  const QString nonCovered = FittedLineAmount(s, lcFL48, kLineNonCoveredColumns);
  line = PlaceAtColumn(line, 71 - static_cast<int>(charge.size()), charge);
  line = PlaceAtColumn(line, 81 - static_cast<int>(nonCovered.size()), nonCovered);
  return PlaceAtColumn(line, 81, Cut(s.FL49, 2));
}

// The claim's total of one amount column as the printed form shows it: the
// lines' amounts summed exactly in cents (an amount of more decimals taken
// to the cent, "1.235" as 1.24), with two decimals; text that is no amount
// counts as nothing, no line as "0.00". A total that does not fit its
// columns is refused (std::invalid_argument, naming the box).
QString Total(const std::vector<TECHServiceLine>& lines, QString TECHServiceLine::*cell) {
  TClaimAmountSum sum;
  for (const TECHServiceLine& s : lines) sum.Add(s.*cell);
  const QString text = sum.Text();
  if (text.size() > kTotalColumns)
    throw std::invalid_argument(AmountPlacesMessage(QStringLiteral("The totals line's ") +
                                                        ChargeBoxTitle(cell == &TECHServiceLine::FL47 ? lcFL47 : lcFL48),
                                                    text, kTotalColumns)
                                    .toStdString());
  return text;
}

QString PageLine(const TECHPageSource& src) {
  const bool last = src.Page == src.PageCount;
  QString line;
  if (last) line = PlaceAtColumn(line, 1, QStringLiteral("0001"));
  line = PlaceAtColumn(line, 10, QString::number(src.Page));
  line = PlaceAtColumn(line, 16, QString::number(src.PageCount));
  line = PlaceAtColumn(line, 46, src.Lines.empty() ? QString() : src.Lines.back().CreationDate);
  line = PlaceAtColumn(line, 61, last ? Total(src.AllLines, &TECHServiceLine::FL47) : QString());
  return PlaceAtColumn(line, 71, last ? Total(src.AllLines, &TECHServiceLine::FL48) : QString());
}

QString CityLine(const std::function<QString(const QString&)>& v) {
  const QString city = v(QStringLiteral("FL38_C1")).left(40) + QStringLiteral(", ") + v(QStringLiteral("FL38_C2")).left(40) +
                       QLatin1Char(' ') + v(QStringLiteral("FL38_C3")).left(40);
  return city.left(40);
}

void PartALines(const std::function<QString(const QString&)>& v, QStringList& out) {
  out << Build(v, {{"FL01_1", 25, 1}, {"FL02_1", 25, 26}, {"FL03_A", 24, 54}})
      << Build(v, {{"FL01_2", 25, 1}, {"FL02_2", 25, 26}, {"FL03_B", 24, 54}, {"FL04_1", 4, 78}})
      << Build(v, {{"FL01_3", 25, 1}, {"FL02_3", 25, 26}, {"FL05_2", 4, 56}, {"FL07_1", 7, 76}})
      << Build(v, {{"FL01_4", 25, 1}, {"FL02_4", 25, 26}, {"FL05_1", 10, 51}, {"FL06_A", 12, 61}, {"FL06_B", 12, 68}})
      << Build(v, {{"FL08_A", 19, 12}, {"FL09_A", 40, 42}})
      << Build(v, {{"FL08_B", 29, 2}, {"FL09_B", 30, 32}, {"FL09_C", 2, 65}, {"FL09_D", 9, 69}, {"FL09_E", 2, 80}})
      << Build(v, {{"FL30_A", 9, 71}});
  // Line 8: the birth date prints without its slashes, so a stored
  // "09/21/1960" keeps its year.
  QString line = PlaceAtColumn(QString(), 1, QString(v(QStringLiteral("FL10"))).remove(QLatin1Char('/')).left(8));
  line = Build(v, {{"FL11", 1, 10}, {"FL12", 6, 13}, {"FL13", 2, 20}, {"FL14", 1, 23}, {"FL15", 1, 26}}, line);
  for (int n = 16; n <= 29; ++n) line = PlaceAtColumn(line, 35 + 3 * (n - 18), Cut(v(QStringLiteral("FL%1").arg(n)), 2));
  out << PlaceAtColumn(line, 70, Cut(v(QStringLiteral("FL30_B")), 9)) << QString();
}

void PartBLines(const std::function<QString(const QString&)>& v, QStringList& out) {
  out << OccurrenceLine(v, QStringLiteral("A")) << OccurrenceLine(v, QStringLiteral("B")) << QString()
      << ValueCodes(v, QStringLiteral("A"), Cut(v(QStringLiteral("FL38_A")), 40))
      << ValueCodes(v, QStringLiteral("B"), Cut(v(QStringLiteral("FL38_B")), 40))
      << ValueCodes(v, QStringLiteral("C"), CityLine(v)) << ValueCodes(v, QStringLiteral("D"), QString()) << QString();
}

void PartDLines(const std::function<QString(const QString&)>& v, QStringList& out) {
  out << PlaceAtColumn(QString(), 68, v(QStringLiteral("FL56")));
  for (const char* r : {"A", "B", "C"}) out << PayerLine(v, QString::fromLatin1(r));
  out << QString();
  for (const char* r : {"A", "B", "C"}) out << InsuredLine(v, QString::fromLatin1(r));
  out << QString();
  for (const char* r : {"A", "B", "C"}) out << AuthorizationLine(v, QString::fromLatin1(r));
}

// Line of FL76-FL79 (`fl`) number, qualifier and id, after `line`.
QString ProviderIds(const std::function<QString(const QString&)>& v, int fl, QString line) {
  const QString base = QStringLiteral("FL%1").arg(fl);
  line = PlaceAtColumn(line, 59, v(base));
  line = PlaceAtColumn(line, 72, v(base + QStringLiteral("_A")));
  return PlaceAtColumn(line, 74, v(base + QStringLiteral("_B")));
}

QString ProviderNames(const std::function<QString(const QString&)>& v, int fl, QString line) {
  const QString base = QStringLiteral("FL%1").arg(fl);
  line = PlaceAtColumn(line, 53, WithComma(v(base + QStringLiteral("_C"))));
  return PlaceAtColumn(line, 71, v(base + QStringLiteral("_D")));
}

QString ProcedureLine(const std::function<QString(const QString&)>& v, const char* a, const char* b, const char* c) {
  QString line;
  int at = 1;
  for (const char* s : {a, b, c}) {
    const QString suffix = QString::fromLatin1(s);
    line = PlaceAtColumn(line, at, v(QStringLiteral("FL74_C") + suffix));
    line = PlaceAtColumn(line, at + 8, v(QStringLiteral("FL74_D") + suffix));
    at += 15;
  }
  return line;
}

QString RemarksLine(const std::function<QString(const QString&)>& v, int n, char row) {
  QString line = PlaceAtColumn(QString(), n == 1 ? 6 : 1, Cut(v(QStringLiteral("FL80_%1").arg(n)), n == 1 ? 19 : 24));
  const QString code = QStringLiteral("FL81_") + QLatin1Char(row);
  line = PlaceAtColumn(line, 27, Cut(v(code + QLatin1Char('1')), 2));
  line = PlaceAtColumn(line, 29, Cut(v(code + QLatin1Char('2')), 10));
  return PlaceAtColumn(line, 39, Cut(v(code + QLatin1Char('3')), 12));
}

void PartELines(const std::function<QString(const QString&)>& v, QStringList& out) {
  out << PlaceAtColumn(DiagnosisLine(v, QString(), " ABCDEFGH"), 74, Cut(v(QStringLiteral("FL68_A")), 8))
      << PlaceAtColumn(DiagnosisLine(v, Cut(v(QStringLiteral("FL66")), 1), "IJKLMNOPQ"), 74, Cut(v(QStringLiteral("FL68_B")), 9))
      << Build(v, {{"FL69", 7, 5}, {"FL70_A", 7, 17}, {"FL70_B", 7, 24}, {"FL70_C", 7, 31}, {"FL71", 4, 42},
                   {"FL72_A", 7, 49}, {"iFL72_A", 1, 56}, {"FL72_B", 7, 57}, {"iFL72_B", 1, 64},
                   {"FL72_C", 7, 65}, {"iFL72_C", 1, 72}, {"FL73", 9, 73}})
      << ProviderIds(v, 76, QString()) << ProviderNames(v, 76, ProcedureLine(v, "", "A", "B"))
      << ProviderIds(v, 77, QString()) << ProviderNames(v, 77, ProcedureLine(v, "C", "D", "E"))
      << ProviderIds(v, 78, PlaceAtColumn(RemarksLine(v, 1, 'A'), 56, v(QStringLiteral("FL78_E"))))
      << ProviderNames(v, 78, RemarksLine(v, 2, 'B'))
      << ProviderIds(v, 79, PlaceAtColumn(RemarksLine(v, 3, 'C'), 56, v(QStringLiteral("FL79_E"))))
      << ProviderNames(v, 79, RemarksLine(v, 4, 'D'));
}

}  // namespace

QString PadMoneyText(const QString& text) {
  if (text.isEmpty()) return QStringLiteral("0.00");
  const qsizetype p = text.indexOf(QLatin1Char('.')) + 1, n = text.size();
  if (p == 0) return text + QStringLiteral(".00");
  if (p == n) return text + QStringLiteral("00");
  if (n - p == 1) return text + QLatin1Char('0');
  return text;
}

QString PlaceAtColumn(const QString& line, int column, const QString& text) {
  if (column <= 0) return line;
  if (column > line.size()) return line + QString(column - 1 - line.size(), QLatin1Char(' ')) + text;
  return line.left(column - 1) + text;
}

QStringList BuildClaimPageLines(const TECHPageSource& source) {
  // A page of more lines would move the page line and the boxes below it.
  if (source.Lines.size() > size_t(kLinesPerPage))
    throw std::invalid_argument("An ECH page holds at most 22 service lines; this one was given " +
                                std::to_string(source.Lines.size()) + ".");
  const auto& v = source.Column;
  QStringList out;
  PartALines(v, out);
  PartBLines(v, out);
  for (const TECHServiceLine& s : source.Lines) out << ServiceLine(s);
  for (size_t i = source.Lines.size(); i < kLinesPerPage; ++i) out << QString();
  out << PageLine(source);
  PartDLines(v, out);
  PartELines(v, out);
  out << QStringLiteral("\f");
  return out;
}

QByteArray BuildClaimPageImage(const TECHPageSource& source) {
  QByteArray bytes;
  for (const QString& line : BuildClaimPageLines(source)) {
    const std::string ansi = KRVWideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(line.utf16()), line.size()));
    bytes.append(ansi.data(), static_cast<qsizetype>(ansi.size()));
    bytes.append("\r\n", 2);
  }
  return bytes;
}

QByteArray BatchFileStart() { return QByteArrayLiteral("\f\r\n"); }

namespace {

TECHServiceLine FromClaimLine(const TClaimLine& line, const QString& creationDate, int pageLine) {
  return {line.Cell(lcFL42), line.Cell(lcFL43), line.Cell(lcFL44), line.Cell(lcFL45), line.Cell(lcFL46),
          line.Cell(lcFL47), line.Cell(lcFL48), line.Cell(lcFL49), creationDate, line.Page, pageLine};
}

bool HasLinkRow(TKRVDatabase& db, int32_t claimId) {
  TKRVQuery q;
  q.SetDatabaseName(db.DatabaseName());
  q.SetSQL("SELECT COUNT(*) AS N FROM UB04_Main WHERE UB04FK_PARTA = :ID");
  q.ParamByName("ID").SetAsInteger(claimId);
  q.Open();
  const bool found = q.Field(0)->GetAsInteger() > 0;
  q.Close();
  return found;
}

}  // namespace

TECHPageSource PageSourceFromRecord(const TClaimRecord& claim, int page, int pageCount) {
  TECHPageSource source;
  source.Column = [&claim](const QString& column) {
    for (const char* table : {kTablePartA, kTablePartB, kTablePartD, kTablePartE})
      if (const TClaimBox* box = FindClaimBoxByColumn(QString::fromLatin1(table), column))
        return claim.Box(box->NameText());
    return QString();
  };
  const QString created = claim.CreationDate();
  // Every stored row, a row stored without its service date too, as the
  // printout shows and sums them, on the page the claim screens and the
  // print deal it on: a row stored with page 0 or below on page 1, a
  // page's rows after the 22nd on the following pages.
  std::vector<TClaimLine> rows = claim.Lines();
  FitStoredPages(rows);
  std::map<int32_t, int> onPage;  // rows dealt so far on each page
  for (const TClaimLine& line : rows) {
    source.AllLines.push_back(FromClaimLine(line, created, onPage[line.Page]++));
    if (line.Page == page) source.Lines.push_back(source.AllLines.back());
  }
  source.Page = page;
  source.PageCount = pageCount;
  return source;
}

namespace {

bool LoadStoredClaim(TKRVDatabase& db, int32_t claimId, TClaimRecord& claim, QString& error) {
  if (LoadClaimRecord(db, claimId, claim) && HasLinkRow(db, claimId)) return true;
  // The claim list shows only claims with both rows: one without is gone.
  error = QStringLiteral("The claim was deleted by another user; it was not written to the ECH file.");
  return false;
}

}  // namespace

bool ClaimPageImage(TKRVDatabase& db, int32_t claimId, int page, int pageCount, QByteArray& image, QString& error) {
  TClaimRecord claim;
  if (!LoadStoredClaim(db, claimId, claim, error)) return false;
  image = BuildClaimPageImage(PageSourceFromRecord(claim, page, pageCount));
  return true;
}

bool ClaimImage(TKRVDatabase& db, int32_t claimId, QByteArray& image, int& pages, QString& error) {
  TClaimRecord claim;
  if (!LoadStoredClaim(db, claimId, claim, error)) return false;
  std::vector<TClaimLine> rows = claim.Lines();
  FitStoredPages(rows);
  pages = 1;
  for (const TClaimLine& row : rows) pages = std::max(pages, int(row.Page));
  image.clear();
  for (int page = 1; page <= pages; ++page) image += BuildClaimPageImage(PageSourceFromRecord(claim, page, pages));
  return true;
}
