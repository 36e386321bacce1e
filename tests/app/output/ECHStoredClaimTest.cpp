// The batch file's pages of claims stored in a real database file: each
// fixture claim is saved through the claim model and its pages, read back
// from the tables, give the fixture's batch file byte for byte.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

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

}  // namespace
