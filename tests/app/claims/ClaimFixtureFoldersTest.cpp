// The fixture cases every fixture test runs: a copy of a built-in case in
// the extra folder is run once, unless one of its expected files differs.
#include "app/claims/ClaimFixtureFolders.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

TEST(ClaimFixtureFiles, ACopyIsFoldedOnlyWhenItsJsonAndEveryExpectedFileAreTheSame) {
  QTemporaryDir extra;
  const QDir builtIn(ClaimFixtureFolder());
  const QDir copy(extra.path());
  for (const char* name : {"minimal.json", "minimal.ech"})
    ASSERT_TRUE(QFile::copy(builtIn.filePath(name), copy.filePath(name)));
  const QByteArray before = qgetenv("UB04_CLAIM_FIXTURES");
  qputenv("UB04_CLAIM_FIXTURES", extra.path().toLocal8Bit());
  EXPECT_FALSE(ClaimFixtureFiles().contains(copy.filePath("minimal.json")));
  // The same claim with another expected batch file is a case of its own.
  QFile ech(copy.filePath("minimal.ech"));
  ASSERT_TRUE(ech.open(QIODevice::Append));
  ech.write("\r\n");
  ech.close();
  EXPECT_TRUE(ClaimFixtureFiles().contains(copy.filePath("minimal.json")));
  // So is one with an expected file the built-in case has not.
  ASSERT_TRUE(QFile::remove(copy.filePath("minimal.ech")));
  ASSERT_TRUE(QFile::copy(builtIn.filePath("minimal.ech"), copy.filePath("minimal.ech")));
  QFile extraFile(copy.filePath("minimal.pdf"));
  ASSERT_TRUE(extraFile.open(QIODevice::WriteOnly));
  extraFile.close();
  EXPECT_TRUE(ClaimFixtureFiles().contains(copy.filePath("minimal.json")));
  if (before.isEmpty()) qunsetenv("UB04_CLAIM_FIXTURES");
  else qputenv("UB04_CLAIM_FIXTURES", before);
}

}  // namespace
