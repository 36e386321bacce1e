// Claim totals and amount texts: the sums of the stored lines with "." as
// the decimal point, the same under a German locale (comma as the point),
// set in-process for this test.
#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstring>
#include <limits>
#include <random>
#include <vector>
#include <string>

#include "app/claims/ClaimAmount.h"
#include "app/claims/ClaimLinePages.h"
#include "app/claims/ClaimValueCheck.h"

namespace {

// Switches the process to de_DE.UTF-8 (made with localedef into a scratch
// folder when the system lacks it) and Qt's default locale to German;
// restores both when it goes.
class TGermanLocale {
 public:
  TGermanLocale() {
    FOldQt = QLocale();
    FOldC = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && FDir.isValid()) {
      const QString target = QDir(FDir.path()).filePath("de_DE.UTF-8");
      QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", target});
      qputenv("LOCPATH", FDir.path().toLocal8Bit());
      std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  }
  ~TGermanLocale() {
    std::setlocale(LC_ALL, FOldC.c_str());
    qunsetenv("LOCPATH");
    QLocale::setDefault(FOldQt);
  }
  // Whether the C library itself now uses a comma as the decimal point.
  static bool CommaInC() { return std::localeconv()->decimal_point[0] == ','; }

 private:
  QTemporaryDir FDir;
  QLocale FOldQt;
  std::string FOldC;
};

struct TotalsCase {
  const char* name;
  std::vector<std::vector<const char*>> pages;  // per page, lines as "FL45|FL47|FL48"
  int showPage;
  const char* charges;
  const char* nonCovered;
  // The record's own totals on the last page, when they differ from the screen's.
  const char* storedCharges = nullptr;
  const char* storedNonCovered = nullptr;
};

const TotalsCase kTotals[] = {
    {"sums with two decimals", {{"010524|100.00|", "010524|25.5|10"}}, 1, "125.50", "10.00"},
    // What the save refuses (a sign, an exponent, grouping, a currency mark,
    // more than cents, ten million) is not in a total.
    {"a charge the save refuses is left out",
     {{"010524|-5.00|-10", "010524|1e3|1,234.50", "010524|$7.00|1.234", "010524|10000000|", "010524|2|0.5"}}, 1,
     "2.00", "0.50"},
    // The screen adds what is typed on the page; the record (what a save
    // stores) has only the service lines.
    {"a row without a service date is added on the screen", {{"010524|100|", "|999|5"}}, 1, "1099.00", "5.00",
     "100.00", "0.00"},
    {"page 1 of 2 shows no totals", {std::vector<const char*>(22, "010524|1|"), {"010524|2.25|"}}, 1, "", ""},
    {"the last page adds every page", {std::vector<const char*>(22, "010524|1|"), {"010524|2.25|"}}, 2, "24.25",
     "0.00"},
    {"cents held inexactly add to whole cents", {{"010524|0.1|", "010524|0.2|"}}, 1, "0.30", "0.00"},
    {"an amount with a comma is not a number", {{"010524|1,5|", "010524|2|"}}, 1, "2.00", "0.00"},
    {"no lines", {{}}, 1, "0.00", "0.00"},
    // As a sum of doubles this is 8411634.39999999...
    {"seven lines add to the exact cent",
     {{"010524|1|8411593.36", "010524|1|9.79", "010524|1|8.62", "010524|1|5.44", "010524|1|7.70", "010524|1|4.45",
       "010524|1|5.04"}},
     1, "7.00", "8411634.40"},
};

void CheckTotals() {
  for (const TotalsCase& c : kTotals) {
    SCOPED_TRACE(c.name);
    TClaimRecord r;
    for (size_t p = 0; p < c.pages.size(); ++p) {
      for (const char* spec : c.pages[p]) {
        const QStringList f = QString(spec).split('|');
        TClaimLine line;
        line.SetCell(lcFL45, f[0]);
        line.SetCell(lcFL47, f[1]);
        line.SetCell(lcFL48, f[2]);
        line.Page = static_cast<int32_t>(p + 1);
        r.Lines().push_back(line);
      }
    }
    // The record's own totals count what a save would store.
    const int32_t pagesTotal = static_cast<int32_t>(c.pages.size());
    TClaimLinePages pages(r);
    while (pages.CurrentPage() < c.showPage) pages.NextPage();
    EXPECT_EQ(pages.TotalChargesText().toStdString(), c.charges);
    EXPECT_EQ(pages.TotalNonCovChargesText().toStdString(), c.nonCovered);
    if (c.showPage == pagesTotal) {
      EXPECT_EQ(r.TotalChargesText().toStdString(), c.storedCharges ? c.storedCharges : c.charges);
      EXPECT_EQ(r.TotalNonCovChargesText().toStdString(), c.storedNonCovered ? c.storedNonCovered : c.nonCovered);
    }
  }
}

TEST(ClaimTotals, SumTheStoredLines) { CheckTotals(); }

TEST(ClaimTotals, SumTheStoredLinesUnderAGermanLocale) {
  TGermanLocale german;
  EXPECT_EQ(QLocale().decimalPoint(), QString(","));
  if (!TGermanLocale::CommaInC()) std::printf("note: de_DE.UTF-8 not available to the C library; Qt's default set\n");
  CheckTotals();
  EXPECT_EQ(FormatClaimAmount(1234.5).toStdString(), "1234.50");
  EXPECT_EQ(ParseClaimAmount("12.5").value_or(-1), 12.5);
  EXPECT_FALSE(ParseClaimAmount("12,5").has_value());
}

TEST(ClaimAmount, LineAmountTexts) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{100, "100.00"}, {99.9, "99.90"}, {0.75, "0.75"}, {123456.78, "123456.78"},
                        {1234567.89, "1234567.89"}, {-10, "-10.00"}};
  for (const Case& c : cases) EXPECT_EQ(LineAmountText(c.value).toStdString(), c.text) << c.value;
  EXPECT_EQ(LineAmountText(QString()), QString());
  EXPECT_EQ(LineAmountText(QString("12.5")), QString("12.50"));
  // As stored: only a whole amount is given its decimals.
  const Case stored[] = {{12, "12.00"}, {12.5, "12.5"}, {12.25, "12.25"}, {-0.5, "-0.5"}, {1234567.8, "1234567.8"}};
  for (const Case& c : stored) EXPECT_EQ(StoredLineAmountText(c.value).toStdString(), c.text) << c.value;
  // The texts are the C locale's shortest fixed form of the stored value,
  // also for values far from money and for those it writes specially.
  std::mt19937_64 random(5);
  std::vector<double> values = {0.0, -0.0, 0.1, 0.3, 1e-7, 5e-324, 1e21, 123456789012345678.0, -1e-5,
                                std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 2000; ++i) values.push_back(static_cast<double>(static_cast<int64_t>(random() % 20000001) - 10000000) / 100.0);
  for (int i = 0; i < 500; ++i) {
    uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(any);
  }
  for (double v : values) {
    const QString shortest = QLocale::c().toString(v, 'f', QLocale::FloatingPointShortest);
    EXPECT_EQ(LineAmountText(v), LineAmountText(shortest)) << v;
    EXPECT_EQ(StoredLineAmountText(v), shortest.contains('.') ? shortest : shortest + ".00") << v;
  }
  EXPECT_FALSE(ParseClaimAmount("$12").has_value());
  EXPECT_FALSE(ParseClaimAmount("1,000.00").has_value());
  EXPECT_FALSE(ParseClaimAmount("").has_value());
}

// A typed amount reads as the C locale reads it (the nearest double, the
// same texts refused), whatever way the text takes.
TEST(ClaimAmount, ParsedAsTheCLocaleReadsIt) {
  const auto byLocale = [](const QString& text) -> std::optional<double> {
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double v = c.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
  };
  std::vector<QString> texts = {"0", "-0", "12", " 12.50 ", "\t7.25\n", "0.1", "0.30000000000000004", ".5", "-.5",
                                "5.", "-5.", ".", "-", "--1", "1-", "1.2.3", "+3", "1e3", "1E-2", "inf", "nan",
                                "12 5", "1,5", "$1", "\u0661\u0662", "123456789012345678901234567890.5",
                                "0.000000000000000000000000000001", "9007199254740993", QString(70, '9'),
                                "12.345678901234567890123"};
  std::mt19937_64 random(11);
  const char alphabet[] = "0123456789.-+ e";
  for (int i = 0; i < 3000; ++i) {
    QString t;
    const int n = 1 + static_cast<int>(random() % 12);
    for (int k = 0; k < n; ++k) t += QChar(alphabet[random() % (sizeof alphabet - 1)]);
    texts.push_back(t);
  }
  for (int i = 0; i < 2000; ++i)
    texts.push_back(QString::number(static_cast<double>(static_cast<int64_t>(random() % 2000000001) - 1000000000) / 1000.0, 'f', static_cast<int>(random() % 5)));
  for (const QString& t : texts) {
    const std::optional<double> got = ParseClaimAmount(t), want = byLocale(t);
    ASSERT_EQ(got.has_value(), want.has_value()) << t.toStdString();
    if (got) {
      EXPECT_EQ(std::memcmp(&*got, &*want, sizeof(double)), 0) << t.toStdString();
    }
  }
}

// The screen's totals and the save's check read a charge by one rule: a
// charge the check refuses is not in the total and is named as the check
// names it; one it takes is in the total at its value. Checked over typed
// texts of every kind, in both charge boxes, on the page shown and on
// another page.
TEST(ClaimTotals, CountExactlyTheChargesTheSaveTakes) {
  std::vector<QString> texts = {"12", "12.5", ".50", "12.", " 7.25 ", "0", "9999999.99", "10000000", "1,234.50",
                                "$7.00", "1e3", "-5.00", "1.234", "+3", "1 000", "12,5", "-0", "inf", "."};
  std::mt19937_64 random(3);
  const char alphabet[] = "0123456789.-,$e ";
  for (int i = 0; i < 400; ++i) {
    QString t;
    const int n = 1 + static_cast<int>(random() % 9);
    for (int k = 0; k < n; ++k) t += QChar(alphabet[random() % (sizeof alphabet - 1)]);
    texts.push_back(t);
  }
  for (const QString& text : texts) {
    if (text.trimmed().isEmpty()) continue;
    for (const int column : {int(lcFL47), int(lcFL48)}) {
      for (const bool otherPage : {false, true}) {
        SCOPED_TRACE(text.toStdString() + (column == lcFL47 ? " in 47" : " in 48") + (otherPage ? " on page 1 of 2" : ""));
        TClaimRecord r;
        TClaimLine line;
        line.SetCell(lcFL45, "010524");
        line.SetCell(lcFL47, "1.00");
        r.Lines().push_back(line);
        line.SetCell(column, text);
        r.Lines().push_back(line);
        if (otherPage) {
          for (TClaimLine& l : r.Lines()) l.Page = 1;
          TClaimLine second;
          second.SetCell(lcFL45, "010524");
          second.Page = 2;
          r.Lines().push_back(second);
        }
        TClaimLinePages pages(r);
        if (otherPage) pages.NextPage();
        const std::optional<TClaimValueFault> fault = CheckClaimValues(r);
        const QString total = column == lcFL47 ? pages.TotalChargesText() : pages.TotalNonCovChargesText();
        const double base = column == lcFL47 ? 1.0 : 0.0;
        if (fault) {
          EXPECT_EQ(fault->PageLine, 1);
          EXPECT_EQ(fault->Column, column);
          EXPECT_EQ(total, FormatClaimAmount(base));
          EXPECT_EQ(pages.UncountedChargeMessage(column), fault->Message + " The total leaves it out.");
        } else {
          EXPECT_EQ(total, FormatClaimAmount(base + ParseClaimAmount(text).value_or(-1e9)));
          EXPECT_EQ(pages.UncountedChargeMessage(column), "");
        }
      }
    }
  }
}

// Amount texts in exact cents and the one sum every total is made with,
// against hand-checked answers (what a decimal type gives).
TEST(ClaimAmount, CentsAreExactAndSumsAddThem) {
  struct Case {
    const char* text;
    std::optional<int64_t> cents;
  };
  const Case cases[] = {
      {" 12.5 ", 1250}, {"12.", 1200}, {".5", 50}, {"0", 0}, {"-10", -1000}, {"8411593.36", 841159336},
      {"1.235", 124},   {"1.2349", 123}, {"-0.005", -1}, {"0.004", 0},
      {"0000000000000000001.00", 100},  // leading zeros take no place
      {"999999999999999.99", 99999999999999999}, {"1000000000000000", std::nullopt},
      // Exponents, as other software stores a floating-point number.
      {"1e3", 100000}, {"1E-5", 0}, {"1.005E0", 101}, {"-5e-3", -1}, {"15E-3", 2}, {"1.23456E+2", 12346},
      {"1E14", 10000000000000000}, {"1E15", std::nullopt}, {"1E999999999999", std::nullopt},
      {"1E-999999999999", 0}, {"1e", std::nullopt}, {"e5", std::nullopt}, {"1e+", std::nullopt},
      {"1e3.5", std::nullopt}, {"1E 3", std::nullopt},
      {"+3", std::nullopt}, {"1,000", std::nullopt}, {"$7", std::nullopt},
      {".", std::nullopt},  {"-", std::nullopt},  {"", std::nullopt},      {"1.2.3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ClaimAmountCents(QString::fromLatin1(c.text)), c.cents) << c.text;
  const std::pair<int64_t, const char*> texts[] = {{0, "0.00"}, {5, "0.05"}, {-1000, "-10.00"}, {841163440, "8411634.40"},
                                                   {std::numeric_limits<int64_t>::min(), "-92233720368547758.08"}};
  for (const auto& [cents, text] : texts) EXPECT_EQ(CentsText(cents).toStdString(), text);
  // The text written in print and the ECH file: two decimals, no exponent,
  // also past the cents' range; a text that holds no amount as it is.
  const std::pair<const char*, const char*> written[] = {
      {"1E15", "1000000000000000.00"}, {"1E-5", "0.00"}, {"1.005", "1.01"}, {"-0.004", "0.00"},
      {"9.995", "10.00"},              {"0.5E1", "5.00"}, {"abc", "abc"},   {"1E", "1E"}};
  for (const auto& [text, shown] : written) EXPECT_EQ(WrittenAmountText(text).toStdString(), shown) << text;

  TClaimAmountSum sum;
  for (const char* amount : {"8411593.36", "9.79", "8.62", "5.44", "7.70", "4.45", "5.04"}) EXPECT_TRUE(sum.Add(amount));
  EXPECT_FALSE(sum.Add("abc"));
  EXPECT_EQ(sum.Text(), "8411634.40");
  TClaimAmountSum tenths;
  for (int i = 0; i < 10; ++i) tenths.Add("0.1");
  EXPECT_EQ(tenths.Text(), "1.00");
  TClaimAmountSum huge;  // held at the end of the range, never wrapped
  for (int i = 0; i < 200; ++i) huge.Add("999999999999999.99");
  EXPECT_EQ(huge.Cents(), std::numeric_limits<int64_t>::max());
}

}  // namespace
