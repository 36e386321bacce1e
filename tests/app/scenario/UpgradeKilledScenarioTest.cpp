// A start upgrading a database of an older build, holding claims, killed
// (SIGKILL) at each point of the upgrade: before each of its statements,
// and at each change it makes to the database file or its journal while a
// statement runs. The next start must finish the upgrade: the tables,
// columns, claims, lines, settings, code tables and build number are those
// of a start that was never killed. The killed start is another copy of
// the program (TOtherCopy: this test program run again with the child test
// below) that opens the database through "DBPath.cfg".
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DatabaseContents.h"
#include "KRVTestSql.h"
#include "OlderDatabase.h"
#include "OtherCopy.h"
#include "ScenarioHarness.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/SchemaUpgrade.h"
#include "app/shell/TextCipher.h"
#include "engine/client/KRVDatabase.h"
#include "engine/disk/KRVDatabaseFile.h"

namespace upgradekill {

// Calls `at(statement, 0)` before each statement of the upgrade (counting
// from 1) and `at(statement, n)` at the n-th change of a file (a write, a
// sync or a truncation of the database or its journal) while it runs,
// until the upgrade has run its last statement. `texts`, when given,
// receives the statements.
void WatchUpgrade(std::function<void(int statement, int call)> at, std::vector<std::string>* texts = nullptr) {
  auto statement = std::make_shared<int>(0);
  auto calls = std::make_shared<int>(0);
  gUpgradeStatementHook = [=](const std::string& text) {
    if (text.empty()) {
      TKRVDatabaseFile::FaultHook = nullptr;
      return;
    }
    ++*statement;
    *calls = 0;
    if (texts) texts->push_back(text);
    at(*statement, 0);
    TKRVDatabaseFile::FaultHook = [=](const char* call) {
      for (const char* name : {"write", "flush", "truncate"})
        if (std::strcmp(call, name) == 0) at(*statement, ++*calls);
      return 0;
    };
  };
}

void StopWatching() {
  gUpgradeStatementHook = nullptr;
  TKRVDatabaseFile::FaultHook = nullptr;
}

// The other copy: starts on the database the test names and is killed at
// the point it names, after making the mark file.
TEST(UpgradeKilledOtherCopy, Starts) {
  const QString file = qEnvironmentVariable("UB04_UPGRADE_DATABASE");
  if (file.isEmpty()) GTEST_SKIP() << "run by the UpgradeKilled tests";
  const int statement = qEnvironmentVariableIntValue("UB04_UPGRADE_STATEMENT");
  const int call = qEnvironmentVariableIntValue("UB04_UPGRADE_CALL");
  const QByteArray mark = QFile::encodeName(qEnvironmentVariable("UB04_UPGRADE_MARK"));
  WatchUpgrade([=](int s, int c) {
    if (s != statement || c != call) return;
    QFile(QFile::decodeName(mark)).open(QIODevice::WriteOnly);
    ::kill(::getpid(), SIGKILL);
  });
  TScenario s([&](TScratchEnvironment& env) { PointAt(env, file); });
  StopWatching();
}

struct TKillPoint {
  int Statement;
  int Call;  // 0: before the statement
  std::string Text;
};

// The older database, what a start that is never killed makes of it, and
// the kill points of its upgrade.
class TUpgradeKills {
 public:
  TUpgradeKills() {
    Fixture = FWork.filePath("fixture/ub04.krv");
    QDir().mkpath(FWork.filePath("fixture"));
    QDir().mkpath(FWork.filePath("tmp"));
    MakeOlderDatabase(Fixture.toStdString());
    {
      TKRVDatabase db;
      db.SetDatabaseName("BEFORE");
      db.SetDatabaseFileName(Fixture.toStdString());
      db.Password = DatabasePassword();
      db.SilentMode = true;
      db.Open();
      Before = Contents(db);
    }
    QFile fixture(Fixture);
    if (fixture.open(QIODevice::ReadOnly)) Bytes = fixture.readAll();
    const QString file = FreshCopy();
    std::vector<int> calls;
    std::vector<std::string> texts;
    WatchUpgrade(
        [&calls](int s, int c) {
          calls.resize(size_t(s));
          calls[size_t(s) - 1] = c;
        },
        &texts);
    TScenario s([&](TScratchEnvironment& env) { PointAt(env, file); });
    StopWatching();
    EXPECT_FALSE(s.Main->TerminateRequested()) << s.LastMessage().toStdString();
    if (s.Main->TerminateRequested()) return;
    Upgraded = Contents(*s.Main->KRVdbMain);
    Kept = ColumnsOf(*s.Main->KRVdbMain, Before);
    for (size_t i = 0; i < texts.size(); ++i) {
      Points.push_back({int(i) + 1, 0, texts[i]});
      for (int c = 1; c <= calls[i]; ++c) Points.push_back({int(i) + 1, c, texts[i]});
    }
  }

  // The fixture's bytes at a name of their own, with nothing beside them.
  QString FreshCopy() {
    QDir(FWork.filePath("case")).removeRecursively();
    QDir().mkpath(FWork.filePath("case"));
    const QString file = FWork.filePath("case/ub04.krv");
    QFile copy(file);
    EXPECT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write(Bytes);
    return file;
  }

  // Kills a start on a fresh copy at `point`, starts again on that copy
  // and checks the database is the upgraded one.
  void KillAndStartAgain(const TKillPoint& point) {
    SCOPED_TRACE("killed at change " + std::to_string(point.Call) + " of statement " +
                 std::to_string(point.Statement) + ": " + point.Text.substr(0, 60));
    const QString file = FreshCopy();
    const QString mark = FWork.filePath("case/killed");
    TOtherCopy other(QStringLiteral("UpgradeKilledOtherCopy.Starts"),
                     {{"UB04_UPGRADE_DATABASE", file},
                      {"UB04_UPGRADE_STATEMENT", QString::number(point.Statement)},
                      {"UB04_UPGRADE_CALL", QString::number(point.Call)},
                      {"UB04_UPGRADE_MARK", mark},
                      {"TMPDIR", FWork.filePath("tmp")}});
    EXPECT_EQ(other.Finish(), -1);
    ASSERT_TRUE(QFile::exists(mark)) << "the other copy was not killed where asked";
    TScenario s([&](TScratchEnvironment& env) { PointAt(env, file); });
    ASSERT_FALSE(s.Main->TerminateRequested()) << s.LastMessage().toStdString();
    EXPECT_TRUE(s.Dialogs.Shown.empty()) << s.LastMessage().toStdString();
    const std::string differ = Differences(Upgraded, Contents(*s.Main->KRVdbMain));
    EXPECT_TRUE(differ.empty()) << "upgraded / after the kill: " << differ;
  }

  QString Fixture;
  QByteArray Bytes;
  TContents Before;    // the older database
  TContents Upgraded;  // what a start never killed makes of it
  TContents Kept;      // its tables with the columns of Before
  std::vector<TKillPoint> Points;

 private:
  QTemporaryDir FWork;
};

bool IsAlter(const TKillPoint& point) { return point.Text.rfind("ALTER", 0) == 0; }

// Whether `point` is among `count` kills spread evenly over the changes of
// its statement, its first and last among them (every change of a statement
// that makes no more).
bool AmongSpreadKills(const TUpgradeKills& kills, const TKillPoint& point, int count) {
  int n = 0;
  for (const TKillPoint& other : kills.Points)
    if (other.Statement == point.Statement) n = std::max(n, other.Call);
  if (n <= count) return true;
  for (int i = 0; i < count; ++i)
    if (point.Call == 1 + i * (n - 1) / (count - 1)) return true;
  return false;
}

// What the start that is never killed makes of the older database: every
// row as it was, the new columns, the code tables filled, the build of
// this program.
void ExpectUpgradedWhole(const TUpgradeKills& kills) {
  // Every table but the version row's keeps what it held.
  TContents before = kills.Before, kept = kills.Kept;
  before.erase("TBLVERSION");
  kept.erase("TBLVERSION");
  EXPECT_EQ(Differences(before, kept), "");
  EXPECT_EQ(kills.Upgraded.size(), kills.Before.size() + 2);
  EXPECT_EQ(kills.Upgraded.at("TBL_PARTC_MAIN").size(), 10u);
  EXPECT_NE(kills.Upgraded.at("TBL_PARTB_MAIN"), kills.Before.at("TBL_PARTB_MAIN"));
  EXPECT_GT(kills.Upgraded.at("FL59").size(), 5u);
  EXPECT_GT(kills.Upgraded.at("FL76").size(), 3u);
  EXPECT_EQ(kills.Upgraded.at("TBLVERSION"), (std::vector<std::string>{"CodesVersion;BuildVersion;", "1.01;65;"}));
}

// Killed before any statement of the upgrade, or inside one that is not an
// ALTER (each of those is one commit, whose every file call the engine's
// own crash tests kill: here its first, middle and last change), the next
// start finishes the upgrade.
TEST(UpgradeKilled, BeforeEachStatementAndInsideEachCommitTheNextStartFinishesIt) {
  TUpgradeKills kills;
  ASSERT_FALSE(kills.Points.empty());
  ExpectUpgradedWhole(kills);
  for (const TKillPoint& point : kills.Points)
    if (point.Call == 0 || (!IsAlter(point) && AmongSpreadKills(kills, point, 3))) kills.KillAndStartAgain(point);
}

// Killed inside an ALTER of a claim, settings or code table, the next start
// finishes the upgrade: the ALTER was done whole or not at all. The kills
// are spread evenly over each ALTER's changes, its first and last among
// them, and so are the last changes, where the new table takes the name.
TEST(UpgradeKilled, InsideAnAlterTheNextStartFinishesIt) {
  constexpr int kSpread = 8, kLast = 4;
  TUpgradeKills kills;
  ASSERT_FALSE(kills.Points.empty());
  std::map<int, int> changes;
  for (const TKillPoint& point : kills.Points) changes[point.Statement] = point.Call;
  for (const TKillPoint& point : kills.Points) {
    if (point.Call == 0 || !IsAlter(point)) continue;
    if (AmongSpreadKills(kills, point, kSpread) || point.Call > changes[point.Statement] - kLast)
      kills.KillAndStartAgain(point);
  }
}

}  // namespace upgradekill
