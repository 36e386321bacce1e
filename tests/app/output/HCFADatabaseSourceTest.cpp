#include "app/shell/ClaimState.h"
#include "app/output/HCFAPrintSource.h"

#include <gtest/gtest.h>

#include <map>

#include "OutputTestUtil.h"
#include "app/claims/ClaimStore.h"

namespace {

struct DatabaseSourceFixture : ::testing::Test {
  TOutputScratch scratch;
  TClaimTestDatabase db{true, "UB04OUT"};  // multi-user, as the program opens its file

  int32_t nextId = 100;
  int32_t Save(TClaimRecord record) {
    StoreClaim(db.Db, record, ++nextId);
    return record.IDPART_A;
  }
  static TClaimRecord Claim(const QString& name, int lines) {
    TClaimRecord record;
    record.SetBox("edt_01A", name);
    record.SetBox("edt_08B", "PATIENT " + name);
    record.SetCreationDate("010524");
    for (int i = 1; i <= lines; ++i) {
      TClaimLine line;
      line.SetCell(lcFL42, "0300");
      line.SetCell(lcFL43, QString("LINE%1").arg(i));
      line.SetCell(lcFL45, "010124");
      line.SetCell(lcFL47, "10.25");
      line.SetCell(lcFL48, "1");
      record.AppendLine(line);
    }
    return record;
  }
  // Prints the claims from the tables; answers the PDF's words.
  // `names`, `deleted`: the claims as the list named them, and those the
  // print found deleted.
  std::vector<TPdfWord> PrintClaims(const std::vector<int32_t>& ids, bool totalsPerClaim, QStringList* problems,
                                    int* pages, const std::map<int32_t, QString>& names = {},
                                    QStringList* deleted = nullptr) {
    scratch.TotalsPerClaim = totalsPerClaim;
    THCFADatabaseSource source(db.Db.DatabaseName(), ids, names);
    TqrHCFAForm report;
    report.ShowPunctuation = true;
    const QString pdf = scratch.Path("db.pdf");
    QFile::remove(pdf);
    PrintToPdf(report, &source, pdf);
    if (problems) *problems = report.Problems;
    if (deleted) *deleted = source.Deleted();
    *pages = QFile::exists(pdf) ? PdfPageCount(pdf) : 0;
    return QFile::exists(pdf) ? PdfWords(pdf) : std::vector<TPdfWord>();
  }
  static bool Has(const std::vector<TPdfWord>& words, int page, const QString& text) {
    return std::any_of(words.begin(), words.end(), [&](const TPdfWord& w) { return w.Page == page && w.Text == text; });
  }
};

TEST_F(DatabaseSourceFixture, FortyFiveLinesPrintThreePagesWithTotalsAsTheSettingSays) {
  const int32_t id = Save(Claim("LONG", 45));
  int pages = 0;
  auto words = PrintClaims({id}, true, nullptr, &pages);
  ASSERT_EQ(pages, 3);
  // Totals of the whole claim on the last page only: 45 x 10.25 and 45 x 1.
  EXPECT_FALSE(Has(words, 0, "461.25"));
  EXPECT_FALSE(Has(words, 1, "461.25"));
  EXPECT_TRUE(Has(words, 2, "461.25"));
  EXPECT_TRUE(Has(words, 2, "45.00"));
  EXPECT_TRUE(Has(words, 0, "LINE22"));
  EXPECT_TRUE(Has(words, 1, "LINE23"));
  EXPECT_TRUE(Has(words, 2, "LINE45"));
  // Totals of each page on every page: 22 x 10.25, 22 x 10.25, 1 x 10.25.
  words = PrintClaims({id}, false, nullptr, &pages);
  ASSERT_EQ(pages, 3);
  EXPECT_TRUE(Has(words, 0, "225.50"));
  EXPECT_TRUE(Has(words, 0, "22.00"));
  EXPECT_TRUE(Has(words, 1, "225.50"));
  EXPECT_TRUE(Has(words, 2, "10.25"));
  EXPECT_FALSE(Has(words, 2, "461.25"));
}

TEST_F(DatabaseSourceFixture, BrokenClaimsAreSkippedWithAMessageAndTheRestPrint) {
  const int32_t first = Save(Claim("FIRST", 2));
  const int32_t noLines = Save(Claim("NOLINES", 0));
  const int32_t noLink = Save(Claim("NOLINK", 1));
  const int32_t noPartD = Save(Claim("NOPARTD", 1));
  const int32_t last = Save(Claim("LAST", 1));
  db.Exec("DELETE FROM UB04_Main WHERE UB04FK_PARTA = " + std::to_string(noLink));
  db.Exec("UPDATE UB04_Main SET UB04FK_PARTD = NULL WHERE UB04FK_PARTA = " + std::to_string(noPartD));
  QStringList problems, deleted;
  int pages = 0;
  // Claim 999 is gone: the list named it for the print; the others are
  // named by their stored patient.
  auto words = PrintClaims({first, noLines, noLink, noPartD, 999, last}, true, &problems, &pages,
                           {{999, "DOE, JANE (Date of Service 01/02/21)"}}, &deleted);
  EXPECT_EQ(pages, 3);
  EXPECT_TRUE(Has(words, 0, "FIRST"));
  EXPECT_TRUE(Has(words, 1, "NOLINES"));  // a claim without lines prints its page
  EXPECT_TRUE(Has(words, 2, "LAST"));
  // A claim without its linking row is not listed: it is being deleted.
  EXPECT_EQ(deleted, (QStringList{"PATIENT NOLINK", "DOE, JANE (Date of Service 01/02/21)"}));
  EXPECT_EQ(problems,
            QStringList{"PATIENT NOPARTD was not printed: a part of the claim is missing from the database."});
}

TEST_F(DatabaseSourceFixture, PagesAsStoredBirthDateWithoutSlashesAndCutAmounts) {
  TClaimRecord record = Claim("PAGES", 0);
  record.SetBox("edtD_10", "09/21/1960");
  for (int page : {1, 3}) {
    TClaimLine line;
    line.SetCell(lcFL43, "DESCRIPTION OF THIRTY CHARS..");
    line.SetCell(lcFL45, "010124");
    line.SetCell(lcFL47, "12345678901234567890123.5");
    line.Page = page;
    record.Lines().push_back(line);
  }
  const int32_t id = Save(record);
  TqrHCFAForm report;
  report.ShowPunctuation = true;
  THCFADatabaseSource source(db.Db.DatabaseName(), {id});
  QStringList problems;
  std::vector<QString> curPages;
  while (source.NextPage(problems)) {
    report.WritePage(source.ReadPage(true));
    curPages.push_back(report.Label("lblCurPage")->Caption);
    EXPECT_EQ(report.Label("lblTotPage")->Caption, "3");
    EXPECT_EQ(report.Label("FL10")->Caption, "09211960");
    EXPECT_EQ(report.Label("FL43A1")->Caption, "DESCRIPTION OF THIRTY CH");
    EXPECT_LE(report.Label("FL47A")->Caption.size(), 25);
    EXPECT_EQ(report.Label("FL42B1")->Caption, "");
    EXPECT_EQ(ClaimState().PrintClaimID, id);
    EXPECT_EQ(ClaimState().PrintMaxPage, 3);
  }
  EXPECT_EQ(curPages, std::vector<QString>({"1", "3"}));
  EXPECT_EQ(ClaimState().PrintPage, 3);
}

// The printed totals are the exact sums in cents (as doubles the seven
// amounts add to 8411634.39999999...); a total wider than its box on the
// form is not printed over the next box: the page is left out and named.
TEST_F(DatabaseSourceFixture, TotalsAreExactAndOneWiderThanItsBoxIsNotPrinted) {
  const auto withNonCovered = [](const QString& name, std::vector<const char*> amounts) {
    TClaimRecord record = Claim(name, 0);
    for (const char* amount : amounts) {
      TClaimLine line;
      line.SetCell(lcFL45, "010124");
      line.SetCell(lcFL47, "0.1");
      line.SetCell(lcFL48, amount);
      record.AppendLine(line);
    }
    return record;
  };
  const int32_t seven = Save(withNonCovered("SEVEN", {"8411593.36", "9.79", "8.62", "5.44", "7.70", "4.45", "5.04"}));
  const int32_t wide = Save(withNonCovered("WIDE", {"99999999.99", "0.01"}));
  QStringList problems;
  int pages = 0;
  auto words = PrintClaims({seven}, true, &problems, &pages);
  EXPECT_TRUE(Has(words, 0, "8411634.40"));
  EXPECT_TRUE(Has(words, 0, "0.70"));
  EXPECT_TRUE(problems.isEmpty());
  words = PrintClaims({seven, wide}, true, &problems, &pages);
  EXPECT_EQ(pages, 1);
  ASSERT_EQ(problems.size(), 1);
  EXPECT_TRUE(problems[0].startsWith("PATIENT WIDE: Page 1 was not printed: The totals line's 48 - Non-Covered "
                                     "Charges holds \"100000000.00\", which does not fit its box"))
      << problems[0].toStdString();
}

// Amounts other software stored as floating-point numbers print as
// decimals with two places, each line as its total adds it: three lines
// of 1.005 print 1.01 each under a total of 3.03, 0.00001 prints 0.00;
// 1E15 is no exponent on the form but a number too wide for its box, so
// its page is left out by name.
TEST_F(DatabaseSourceFixture, StoredFloatingAmountsPrintAsTheirTotalAddsThem) {
  const auto withCharges = [](const QString& name, std::vector<const char*> amounts) {
    TClaimRecord record = Claim(name, 0);
    for (const char* amount : amounts) {
      TClaimLine line;
      line.SetCell(lcFL45, "010124");
      line.SetCell(lcFL47, amount);
      record.AppendLine(line);
    }
    return record;
  };
  scratch.ZeroDollar = true;
  const int32_t thirds = Save(withCharges("THIRDS", {"1.005", "1.005", "1.005", "1E-5"}));
  const int32_t huge = Save(withCharges("HUGE", {"1E15", "1"}));
  QStringList problems;
  int pages = 0;
  const std::vector<TPdfWord> words = PrintClaims({thirds, huge}, true, &problems, &pages);
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(std::count_if(words.begin(), words.end(), [](const TPdfWord& w) { return w.Text == "1.01"; }), 3);
  EXPECT_TRUE(Has(words, 0, "3.03"));
  EXPECT_EQ(std::count_if(words.begin(), words.end(), [](const TPdfWord& w) { return w.Text == "0.00"; }), 2)
      << "the 0.00001 line and the non-covered total";
  for (const TPdfWord& w : words) EXPECT_EQ(w.Text.indexOf(QLatin1Char('E'), 0, Qt::CaseSensitive) > 0 &&
                                                w.Text.front().isDigit(), false) << w.Text.toStdString();
  ASSERT_EQ(problems.size(), 1);
  EXPECT_TRUE(problems[0].startsWith("PATIENT HUGE: Page 1 was not printed: Line 1, Box 47 - Total Charges holds "
                                     "\"1000000000000000.00\", which does not fit its box"))
      << problems[0].toStdString();
}

}  // namespace
