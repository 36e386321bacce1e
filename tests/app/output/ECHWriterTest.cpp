// The ECH page image against the batch files of the claim fixtures, byte for
// byte, and the two text helpers against their rules.
#include "app/output/ECHWriter.h"

#include <gtest/gtest.h>

#include "app/claims/ClaimFixtureFolders.h"
#include "app/claims/ClaimRecord.h"
#include "app/output/HCFAReport.h"

#include <QDir>
#include <QLocale>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>
#include <stdexcept>

namespace {

QString JsonText(const QJsonValue& v) {
  if (v.isDouble()) return QString::number(v.toDouble(), 'f', 2);
  return v.toString();
}

// A fixture claim as the page source sees it: part values by column name
// (any letter case), lines by page.
struct TFixtureClaim {
  std::map<QString, QString> Columns;  // upper-case column -> text
  std::vector<TECHServiceLine> Lines;
  std::vector<int> LinePages;
};

TFixtureClaim ReadFixture(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  TFixtureClaim claim;
  for (const char* part : {"tbl_PARTA_Main", "tbl_PARTB_Main", "tbl_PARTD_Main", "tbl_PARTE_Main"}) {
    const QJsonObject row = root.value(QString::fromLatin1(part)).toObject();
    for (auto it = row.begin(); it != row.end(); ++it) claim.Columns[it.key().toUpper()] = JsonText(it.value());
  }
  for (const QJsonValue& v : root.value(QStringLiteral("tbl_PARTC_Main")).toArray()) {
    QJsonObject row;
    const QJsonObject raw = v.toObject();
    for (auto it = raw.begin(); it != raw.end(); ++it) row.insert(it.key().toUpper(), it.value());
    TECHServiceLine line{JsonText(row.value("FL42")), JsonText(row.value("FL43")), JsonText(row.value("FL44")),
                         JsonText(row.value("FL45")), JsonText(row.value("FL46")), JsonText(row.value("FL47")),
                         JsonText(row.value("FL48")), JsonText(row.value("FL49")), JsonText(row.value("CREATION_DATE"))};
    claim.Lines.push_back(line);
    claim.LinePages.push_back(row.value("PAGE").toInt());
  }
  return claim;
}

QByteArray WriteClaim(const TFixtureClaim& claim) {
  int pages = 1;
  for (int p : claim.LinePages) pages = std::max(pages, p);
  QByteArray bytes = BatchFileStart();
  for (int page = 1; page <= pages; ++page) {
    TECHPageSource source;
    source.Column = [&claim](const QString& column) {
      auto it = claim.Columns.find(column.toUpper());
      return it == claim.Columns.end() ? QString() : it->second;
    };
    for (size_t i = 0; i < claim.Lines.size(); ++i)
      if (claim.LinePages[i] == page) source.Lines.push_back(claim.Lines[i]);
    source.AllLines = claim.Lines;
    source.Page = page;
    source.PageCount = pages;
    bytes += BuildClaimPageImage(source);
  }
  return bytes;
}

TEST(ECHWriter, EveryFixtureClaimGivesItsBatchFileByteForByte) {
  const QStringList cases = ClaimFixtureFiles();
  ASSERT_FALSE(cases.isEmpty()) << ClaimFixtureFolder().toStdString();
  for (const QString& name : cases) {
    QFile expected(name.chopped(5) + QStringLiteral(".ech"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly)) << name.toStdString();
    const QByteArray want = expected.readAll();
    const QByteArray got = WriteClaim(ReadFixture(name));
    if (got != want) {
      const QList<QByteArray> a = got.split('\n'), b = want.split('\n');
      for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
        ASSERT_EQ(a[i].toStdString(), b[i].toStdString()) << name.toStdString() << " line " << i + 1;
      ASSERT_EQ(a.size(), b.size()) << name.toStdString();
    }
  }
}

struct MoneyCase {
  const char* text;
  const char* padded;
};
// Two or more decimals stay as they are: the printed form shows a stored
// amount as stored, and so does the batch file.
const MoneyCase kMoneyCases[] = {
    {"", "0.00"},        {"12", "12.00"},        {"12.", "12.00"},     {"12.5", "12.50"},
    {"12.50", "12.50"},  {"1.234", "1.234"},     {"1.235", "1.235"},   {"0.005", "0.005"},
    {"-5.5", "-5.50"},   {"-1.005", "-1.005"},   {".5", ".50"},        {"1234567.89", "1234567.89"},
    {"abc", "abc.00"},   {"1,234.5", "1,234.50"}, {"1.2x", "1.2x"},
};

TEST(ECHWriter, PadMoneyTextCompletesTwoDecimalsAndRoundsNothing) {
  for (const auto& c : kMoneyCases)
    EXPECT_EQ(PadMoneyText(QString::fromUtf8(c.text)).toStdString(), c.padded) << c.text;
}

struct PlaceCase {
  const char* line;
  int column;
  const char* text;
  const char* result;
};
const PlaceCase kPlaceCases[] = {
    {"", 1, "AB", "AB"},      {"", 4, "AB", "   AB"},   {"XYZ", 5, "AB", "XYZ AB"},
    {"XYZ", 4, "AB", "XYZAB"}, {"XYZ", 2, "AB", "XAB"},  {"XYZ", 0, "AB", "XYZ"},
    {"XYZ", -3, "AB", "XYZ"},  {"XY", 6, "", "XY   "},
};

TEST(ECHWriter, PlaceAtColumnPadsOrCuts) {
  for (const auto& c : kPlaceCases)
    EXPECT_EQ(PlaceAtColumn(QString::fromUtf8(c.line), c.column, QString::fromUtf8(c.text)).toStdString(), c.result)
        << c.line << " @" << c.column;
}

TECHPageSource OneLineSource(const QString& fl47, const QString& fl48) {
  TECHPageSource source;
  source.Column = [](const QString&) { return QString(); };
  TECHServiceLine line;
  line.FL42 = QStringLiteral("0100");
  line.FL45 = QStringLiteral("010124");
  line.FL46 = QStringLiteral("ABCDEFG");
  line.FL47 = fl47;
  line.FL48 = fl48;
  line.CreationDate = QStringLiteral("010524");
  source.Lines = {line};
  source.AllLines = source.Lines;
  return source;
}

TEST(ECHWriter, ServiceLineAmountsEndAtTheirColumnsAndTotalsAreThePrintedFormsText) {
  TECHPageSource source = OneLineSource(QStringLiteral("1.235"), QString());
  TECHServiceLine second = source.Lines.front();
  second.FL47 = QStringLiteral("2");
  second.FL48 = QStringLiteral("0.1");
  source.Lines.push_back(second);
  source.AllLines = source.Lines;
  const QStringList lines = BuildClaimPageLines(source);
  const QString service = lines.at(17);
  EXPECT_EQ(service.size(), 80);  // an empty FL48 pads to 80
  // Each line as its total adds it: "1.235" is written 1.24.
  EXPECT_EQ(service.mid(64, 6).toStdString(), "  1.24");
  EXPECT_EQ(lines.at(18).mid(64, 16).toStdString(), "  2.00      0.10");
  const QString page = lines.at(39);
  EXPECT_EQ(page.left(4).toStdString(), "0001");
  // Totals are exact sums in cents: "1.235" counts as 1.24.
  EXPECT_EQ(page.mid(60).toStdString(), "3.24      0.10");
  // The printed form's totals box shows the same texts.
  EXPECT_EQ(FormatPrintAmount(QStringLiteral("3.24"), true, false), QStringLiteral("3.24"));
  // A ten-character amount would start at column 61, over FL46's seventh
  // character: it is refused, naming the line and the box.
  try {
    BuildClaimPageLines(OneLineSource(QStringLiteral("1234567.89"), QString()));
    ADD_FAILURE() << "a ten-character FL47 was written";
  } catch (const std::invalid_argument& refused) {
    EXPECT_TRUE(QString::fromUtf8(refused.what()).startsWith("Line 1 of page 1, Box 47 - Total Charges holds")) << refused.what();
  }
}

TEST(ECHWriter, NonLastPageLineHasNoTotalsAndNoLeadingCode) {
  TECHPageSource source = OneLineSource(QStringLiteral("5"), QStringLiteral("6"));
  source.Page = 1;
  source.PageCount = 3;
  const QString page = BuildClaimPageLines(source).at(39);
  EXPECT_EQ(page.left(9).toStdString(), std::string(9, ' '));
  EXPECT_EQ(page.mid(9, 1).toStdString(), "1");
  EXPECT_EQ(page.mid(15, 1).toStdString(), "3");
  EXPECT_EQ(page.size(), 70);
}

TEST(ECHWriter, BytesAreWindows1252WithCrLfAndAFormFeedLine) {
  TECHPageSource source = OneLineSource(QString(), QString());
  source.Column = [](const QString& column) {
    return column == QStringLiteral("FL01_1") ? QStringLiteral("Zoë €李") : QString();
  };
  const QByteArray bytes = BuildClaimPageImage(source);
  EXPECT_EQ(bytes.left(6).toHex().toStdString(), "5a6feb20803f");  // "李" is no 1252 character
  EXPECT_EQ(bytes.indexOf("\r\n"), 53);                          // padded up to FL03_A at 54
  EXPECT_TRUE(bytes.endsWith(QByteArray("\f\r\n")));
  EXPECT_EQ(bytes.count("\r\n"), 64);
  EXPECT_EQ(bytes.count('\n'), 64);
}

// A claim's rows as other software stores them: two on pages -1 and 0,
// 23 on page 1. The batch file deals them as the claim screens do: the
// first two and 20 of page 1 on page 1, the last 3 on page 2, in their
// order; every page has the form's 63 lines; the record stays as stored.
// A page source of more than 22 rows is refused, not written long.
TEST(ECHWriter, AClaimsRowsAreDealtOntoPagesOf22AtMost) {
  TClaimRecord claim;
  const int pages[] = {-1, 0};
  for (int n = 1; n <= 25; ++n) {
    TClaimLine line;
    line.SetCell(lcFL42, QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0')));
    line.SetCell(lcFL45, QStringLiteral("010124"));
    line.SetCell(lcFL47, QString::number(n));
    line.Page = n <= 2 ? pages[n - 1] : 1;
    claim.Lines().push_back(line);
  }
  const std::vector<TClaimLine> stored = claim.Lines();
  const TECHPageSource first = PageSourceFromRecord(claim, 1, 2), second = PageSourceFromRecord(claim, 2, 2);
  ASSERT_EQ(first.Lines.size(), 22u);
  ASSERT_EQ(second.Lines.size(), 3u);
  EXPECT_EQ(first.Lines.front().FL42, QStringLiteral("0001"));
  EXPECT_EQ(first.Lines.back().FL42, QStringLiteral("0022"));
  EXPECT_EQ(second.Lines.front().FL42, QStringLiteral("0023"));
  EXPECT_EQ(second.AllLines.size(), 25u);
  for (const TECHPageSource* source : {&first, &second}) EXPECT_EQ(BuildClaimPageLines(*source).size(), 64);
  // 1 + 2 + ... + 25
  EXPECT_EQ(BuildClaimPageLines(second).at(39).mid(60, 6), QStringLiteral("325.00"));
  ASSERT_EQ(claim.Lines().size(), stored.size());
  for (size_t i = 0; i < stored.size(); ++i) EXPECT_TRUE(claim.Lines()[i].SameContent(stored[i])) << i;

  TECHPageSource overfull = OneLineSource(QStringLiteral("1"), QString());
  overfull.Lines.resize(23, overfull.Lines.front());
  EXPECT_THROW(BuildClaimPageLines(overfull), std::invalid_argument);
}

TEST(ECHWriter, AGermanDefaultLocaleChangesNoByte) {
  const QLocale before;
  const QByteArray c = BuildClaimPageImage(OneLineSource(QStringLiteral("1234.5"), QStringLiteral("7")));
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const QByteArray german = BuildClaimPageImage(OneLineSource(QStringLiteral("1234.5"), QStringLiteral("7")));
  QLocale::setDefault(before);
  EXPECT_EQ(c, german);
  EXPECT_TRUE(c.contains("1234.50")) << c.toStdString();
}

}  // namespace
