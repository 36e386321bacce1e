// The batch file's pages of claims stored in a real database file: each
// fixture claim is saved through the claim model and its pages, read back
// from the tables, give the fixture's batch file byte for byte.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <stdexcept>
#include <utility>
#include <vector>

#include "app/claims/ClaimFixture.h"
#include "app/claims/ClaimStore.h"
#include "app/claims/ClaimTestDatabase.h"
#include "app/output/ECHWriter.h"

namespace {

QByteArray StoredClaimBytes(TKRVDatabase& db, int32_t claimId) {
  QByteArray bytes = BatchFileStart();
  const int pages = StoredClaimPageCount(db, claimId);
  for (int page = 1; page <= pages; ++page) {
    QByteArray image;
    QString error;
    EXPECT_TRUE(ClaimPageImage(db, claimId, page, pages, image, error)) << error.toStdString();
    bytes += image;
  }
  return bytes;
}

TEST(ECHStoredClaim, FixtureClaimsReadFromTheTablesGiveTheirBatchFiles) {
  const QStringList cases = ClaimFixtureFiles();
  ASSERT_FALSE(cases.isEmpty()) << ClaimFixtureFolder().toStdString();
  for (const QString& name : cases) {
    TClaimTestDatabase db;
    TClaimRecord record;
    QString error;
    ASSERT_TRUE(LoadClaimJsonFile(name, record, &error)) << error.toStdString();
    TClaimSaveOptions options;
    options.Mode = TClaimSaveMode::AsStored;
    const TClaimSaveResult saved = SaveClaimRecord(db.Db, record, options);
    ASSERT_TRUE(saved.Ok()) << name.toStdString() << ": " << saved.Message.toStdString();
    QFile expected(name.chopped(5) + QStringLiteral(".ech"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    EXPECT_EQ(StoredClaimBytes(db.Db, record.IDPART_A), expected.readAll()) << name.toStdString();
  }
}

TEST(ECHStoredClaim, AClaimWithoutItsLinkingRowIsSkippedWithAMessage) {
  TClaimTestDatabase db;
  TClaimRecord record;
  record.SetBox("edt_01A", "GENERAL HOSPITAL");
  record.SetBox("edt_08B", "DOE, JANE");
  ASSERT_TRUE(SaveClaimRecord(db.Db, record).Ok());
  db.Exec("DELETE FROM UB04_Main");
  QByteArray image;
  QString error;
  EXPECT_FALSE(ClaimPageImage(db.Db, record.IDPART_A, 1, 1, image, error));
  EXPECT_TRUE(image.isEmpty());
  // The text names no internal number: the claim list names the claim.
  EXPECT_EQ(error, "The claim was deleted by another user; it was not written to the ECH file.");
  EXPECT_EQ(StoredClaimPageCount(db.Db, record.IDPART_A), 1);
  EXPECT_FALSE(ClaimPageImage(db.Db, 999999, 1, 1, image, error));
}

// A claim stored with amounts whose sum as doubles is a hair short of the
// cent: the page line carries the exact totals (from Python's decimal).
TEST(ECHStoredClaim, TotalsAreTheExactSumsInCents) {
  TClaimTestDatabase db;
  TClaimRecord record;
  record.SetBox("edt_01A", "GENERAL HOSPITAL");
  record.SetBox("edt_08B", "DOE, JANE");
  for (const char* amount : {"8411593.36", "9.79", "8.62", "5.44", "7.70", "4.45", "5.04"}) {
    TClaimLine line;
    line.SetCell(lcFL45, "010524");
    line.SetCell(lcFL47, "0.1");
    line.SetCell(lcFL48, amount);
    record.AppendLine(line);
  }
  ASSERT_TRUE(SaveClaimRecord(db.Db, record).Ok());
  QByteArray image;
  QString error;
  int pages = 0;
  ASSERT_TRUE(ClaimImage(db.Db, record.IDPART_A, image, pages, error)) << error.toStdString();
  const QList<QByteArray> lines = image.split('\n');
  ASSERT_GT(lines.size(), 40);
  // Line 40: the totals from columns 61 and 71.
  EXPECT_EQ(lines[39].mid(60), QByteArray("0.70      8411634.40\r"));
}

// Amounts other software stored as floating-point numbers go to the payer
// as decimals with two places, each line as the total adds it: the lines
// add to the total; 1E15 is a number too wide for its columns, refused by
// name, never written as an exponent.
TEST(ECHStoredClaim, StoredFloatingAmountsAreWrittenAsTheTotalAddsThem) {
  struct Case {
    const char* name;
    std::vector<const char*> charges;
    std::vector<const char*> written;  // FL47 of each line, columns 62-70
    const char* total;                 // the totals line's FL47
    const char* refused;               // or the claim is refused, naming this
  };
  const Case cases[] = {
      {"thirds", {"1.005", "1.005", "1.005"}, {"1.01", "1.01", "1.01"}, "3.03", ""},
      {"a tiny amount", {"0.00001", "2"}, {"0.00", "2.00"}, "2.00", ""},
      {"a half cent below", {"-0.005", "0.015"}, {"-0.01", "0.02"}, "0.01", ""},
      {"an exponent too wide", {"1E15"}, {}, "", "Line 1 of page 1, Box 47 - Total Charges holds \"1000000000000000.00\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TClaimTestDatabase db;
    TClaimRecord record;
    record.SetBox("edt_01A", "GENERAL HOSPITAL");
    record.SetBox("edt_08B", "DOE, JANE");
    for (const char* charge : c.charges) {
      TClaimLine line;
      line.SetCell(lcFL45, "010524");
      line.SetCell(lcFL47, charge);
      record.AppendLine(line);
    }
    TClaimSaveOptions options;
    options.Mode = TClaimSaveMode::AsStored;
    ASSERT_TRUE(SaveClaimRecord(db.Db, record, options).Ok());
    QByteArray image;
    QString error;
    int pages = 0;
    if (*c.refused) {
      try {
        ClaimImage(db.Db, record.IDPART_A, image, pages, error);
        ADD_FAILURE() << "written: " << image.toStdString();
      } catch (const std::invalid_argument& refused) {
        EXPECT_NE(QString::fromUtf8(refused.what()).indexOf(QLatin1String(c.refused)), -1) << refused.what();
      }
      continue;
    }
    ASSERT_TRUE(ClaimImage(db.Db, record.IDPART_A, image, pages, error)) << error.toStdString();
    const QList<QByteArray> lines = image.split('\n');
    ASSERT_GT(lines.size(), 40);
    // The service lines from the 18th line of the page, FL47 right-aligned at column 70.
    for (size_t i = 0; i < c.written.size(); ++i)
      EXPECT_EQ(lines[qsizetype(17 + i)].mid(61, 9).trimmed(), QByteArray(c.written[i])) << i;
    EXPECT_EQ(lines[39].mid(60, 10).trimmed(), QByteArray(c.total));
  }
}

// Amounts stored (by other software) wider than their columns: the claim
// is refused, naming the box, and no page of it is made.
TEST(ECHStoredClaim, AmountsWiderThanTheirColumnsAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> lines;  // FL47, FL48
    const char* box;
    const char* value;
    const char* named;
  };
  const Case cases[] = {
      {"a charge over the units", {{"1000000.00", ""}}, "", "", "Line 1 of page 1, Box 47 - Total Charges holds \"1000000.00\""},
      {"the total charges", {{"999999.99", ""}, {"999999.99", ""}, {"999999.99", ""}, {"999999.99", ""},
                             {"999999.99", ""}, {"999999.99", ""}, {"999999.99", ""}, {"999999.99", ""},
                             {"999999.99", ""}, {"999999.99", ""}, {"0.10", ""}},
       "", "", "The totals line's 47 - Total Charges holds \"10000000.00\""},
      {"the total non-covered", {{"1", "9999999.99"}, {"1", "0.01"}}, "", "",
       "The totals line's 48 - Non-Covered Charges holds \"10000000.00\""},
      {"a value-code amount", {}, "edtD_39A", "9999999.99", "39a - Value Code Amount holds \"9999999.99\""},
      {"a prior payment", {}, "edt_54A", "1,234,567.89", "54a - Prior Payments holds \"1,234,567.89\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TClaimTestDatabase db;
    TClaimRecord record;
    record.SetBox("edt_01A", "GENERAL HOSPITAL");
    record.SetBox("edt_08B", "DOE, JANE");
    if (*c.box) record.SetBox(c.box, c.value);
    for (const auto& [charge, nonCovered] : c.lines) {
      TClaimLine line;
      line.SetCell(lcFL45, "010524");
      line.SetCell(lcFL46, "1234567");
      line.SetCell(lcFL47, charge);
      line.SetCell(lcFL48, nonCovered);
      record.AppendLine(line);
    }
    ASSERT_TRUE(SaveClaimRecord(db.Db, record).Ok());
    QByteArray image;
    QString error;
    int pages = 0;
    try {
      ClaimImage(db.Db, record.IDPART_A, image, pages, error);
      ADD_FAILURE() << "written: " << image.toStdString();
    } catch (const std::invalid_argument& refused) {
      EXPECT_NE(QString::fromUtf8(refused.what()).indexOf(QLatin1String(c.named)), -1) << refused.what();
    }
    EXPECT_TRUE(image.isEmpty());
  }
}

}  // namespace
