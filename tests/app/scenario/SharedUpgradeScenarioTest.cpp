// Workstations that start together on a shared database of an older build,
// each another copy of the program (TOtherCopy: this test program run again
// with the child test below) on a workstation folder of its own whose
// "DBPath.cfg" names the one shared file. One of them upgrades the
// database; the others wait for it, their progress window saying that
// another workstation is bringing the database up to date, and then open
// it; every one reaches its main window with no message, and the database
// is what a start alone makes of it. A start whose upgrader dies while it
// waits finishes the upgrade itself.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DatabaseContents.h"
#include "KRVTestUtil.h"
#include "OlderDatabase.h"
#include "OtherCopy.h"
#include "ScenarioHarness.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/SchemaUpgrade.h"

namespace sharedupgrade {

// Whether the upgrade's progress window shows, saying that another
// workstation upgrades the database.
bool ShowsWaitForOther() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() != QLatin1String("frmUpgradeProgress") || !window->isVisible()) continue;
    if (auto* text = window->findChild<QLabel*>("pnlOperation"); text && text->text() == UpgradeElsewhereText())
      return true;
  }
  return false;
}

// The line under the upgrade window's bar, while it shows.
QString WindowLine() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->objectName() != QLatin1String("frmUpgradeProgress") || !window->isVisible()) continue;
    if (auto* line = window->findChild<QLabel*>("lblUpgradeTime")) return line->text();
  }
  return {};
}

void WriteFile(const QString& path, const QString& text = {}) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(text.toUtf8());
}

// Waits for the file `path`, at most `limit` (which only ends a hang).
bool AwaitFile(const QString& path, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!QFileInfo::exists(path) && std::chrono::steady_clock::now() < until) QThread::msleep(5);
  return QFileInfo::exists(path);
}

// The other copy: one workstation's start on the shared database the test
// names, once the test's "go" file is there. It makes "<report>.waiting"
// when its window says it waits for another workstation, "<report>.waited"
// when the window's line says it has waited 2 seconds, and
// "<report>.upgrading" as it begins the upgrade's first statement, which
// then waits for the test's "release" file when one is named; with a
// "hold" statement it makes "<report>.held" there and stays until the test
// kills it; with a wait bound in milliseconds it waits that long at most.
// Its report: whether it reached its main window, whether it
// waited, how many statements of the upgrade it ran, every message shown.
TEST(SharedUpgradeOtherCopy, Starts) {
  const QString file = qEnvironmentVariable("UB04_SHARED_DATABASE");
  if (file.isEmpty()) GTEST_SKIP() << "run by the SharedUpgrade tests";
  const QString report = qEnvironmentVariable("UB04_SHARED_REPORT");
  const QString release = qEnvironmentVariable("UB04_SHARED_RELEASE");
  const int holdAt = qEnvironmentVariableIntValue("UB04_SHARED_HOLD_AT");
  if (const int bound = qEnvironmentVariableIntValue("UB04_SHARED_WAIT_MS")) gUpgradeWaitMs = bound;
  WriteFile(report + ".ready");
  ASSERT_TRUE(AwaitFile(qEnvironmentVariable("UB04_SHARED_GO")));
  bool waited = false;
  int statements = 0;
  QTimer watch;
  bool waitedTwoSeconds = false;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!waitedTwoSeconds && WindowLine().startsWith("Waited so far: 2 seconds")) {
      waitedTwoSeconds = true;
      WriteFile(report + ".waited");
    }
    if (waited || !ShowsWaitForOther()) return;
    waited = true;
    WriteFile(report + ".waiting");
  });
  watch.start(5);
  gUpgradeStatementHook = [&](const std::string& text) {
    if (text.empty()) return;
    if (++statements == 1) {
      WriteFile(report + ".upgrading");
      if (!release.isEmpty()) AwaitFile(release);
    }
    if (statements == holdAt) {
      WriteFile(report + ".held");
      QThread::sleep(120);
    }
  };
  TScenario s([&](TScratchEnvironment& env) { PointAt(env, file); });
  gUpgradeStatementHook = nullptr;
  watch.stop();
  QString out = QStringLiteral("main %1\nwaited %2\nstatements %3\n")
                    .arg(int(!s.Main->TerminateRequested()))
                    .arg(int(waited))
                    .arg(statements);
  for (const auto& shown : s.Dialogs.Shown) out += QStringLiteral("message ") + shown.text + QLatin1Char('\n');
  WriteFile(report, out);
}

// One workstation's copy of the program, started on the shared file.
struct TWorkstation {
  QString Report;
  std::unique_ptr<TOtherCopy> Copy;

  TWorkstation(const QString& report, const QMap<QString, QString>& vars) : Report(report) {
    QMap<QString, QString> all = vars;
    all.insert("UB04_SHARED_REPORT", report);
    Copy = std::make_unique<TOtherCopy>(QStringLiteral("SharedUpgradeOtherCopy.Starts"), all);
  }
  bool Has(const char* mark) const { return QFileInfo::exists(Report + QLatin1String(mark)); }
  // The report's lines, once the copy ended.
  QStringList Lines() const {
    QFile file(Report);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  // Reached its main window with no message.
  void ExpectInWithoutAMessage() const {
    const QStringList lines = Lines();
    ASSERT_GE(lines.size(), 3) << "no report";
    EXPECT_EQ(lines[0], "main 1");
    EXPECT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
  }
};

// The older database, what a start alone makes of it, and a copy of it
// the workstations share.
class TSharedDatabase {
 public:
  TSharedDatabase() {
    QDir().mkpath(FWork.filePath("shared"));
    QDir().mkpath(FWork.filePath("tmp"));
    const QString fixture = FWork.filePath("fixture.krv");
    MakeOlderDatabase(fixture.toStdString());
    EXPECT_TRUE(QFile::copy(fixture, FWork.filePath("alone.krv")));
    EXPECT_TRUE(QFile::copy(fixture, Shared()));
    TScenario alone([&](TScratchEnvironment& env) { PointAt(env, FWork.filePath("alone.krv")); });
    EXPECT_FALSE(alone.Main->TerminateRequested()) << alone.LastMessage().toStdString();
    if (!alone.Main->TerminateRequested()) Upgraded = Contents(*alone.Main->KRVdbMain);
  }

  QString Shared() const { return FWork.filePath("shared/ub04.krv"); }
  QString Path(const QString& name) const { return FWork.filePath(name); }
  // A workstation on the shared file, its report at `name`.
  // The file is the shared one unless `vars` names another way to it.
  std::unique_ptr<TWorkstation> Start(const QString& name, QMap<QString, QString> vars) const {
    if (!vars.contains("UB04_SHARED_DATABASE")) vars.insert("UB04_SHARED_DATABASE", Shared());
    vars.insert("TMPDIR", FWork.filePath("tmp"));
    return std::make_unique<TWorkstation>(FWork.filePath(name), vars);
  }
  // The shared file is what the start alone made of its copy.
  void ExpectUpgraded() const {
    ASSERT_FALSE(Upgraded.empty());
    EXPECT_EQ(Upgraded.at("TBLVERSION"), (std::vector<std::string>{"CodesVersion;BuildVersion;", "1.01;65;"}));
    TKRVDatabase db;
    db.SetDatabaseName("SHARED_AFTER");
    db.SetDatabaseFileName(Shared().toStdString());
    db.Password = DatabasePassword();
    db.SilentMode = true;
    db.Open();
    EXPECT_EQ(Differences(Upgraded, Contents(db)), "") << "alone / shared";
    db.Close();
  }

  TContents Upgraded;

 private:
  QTemporaryDir FWork;
};

// Starts `count` workstations together on the shared file of `db`: one
// upgrades (held at its first statement until every other one says it
// waits), the others wait with their window saying why, and all reach
// their main windows with no message; the database is what a start alone
// makes of it.
void StartTogether(const TSharedDatabase& db, int count) {
  const QString go = db.Path("go"), release = db.Path("release");
  std::vector<std::unique_ptr<TWorkstation>> stations;
  for (int i = 0; i < count; ++i)
    stations.push_back(db.Start(QStringLiteral("station%1").arg(i), {{"UB04_SHARED_GO", go},
                                                                     {"UB04_SHARED_RELEASE", release}}));
  for (const auto& station : stations) ASSERT_TRUE(station->Copy->WaitForFile(station->Report + ".ready", std::chrono::seconds(120)));
  WriteFile(go);
  // Until one upgrades and every other waits, or a second one upgrades
  // too (or one ended); the bound only ends a hang.
  int upgrading = 0, waiting = 0, running = count;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    upgrading = waiting = running = 0;
    for (const auto& station : stations) {
      upgrading += station->Has(".upgrading");
      waiting += station->Has(".waiting");
      running += station->Copy->Running();
    }
    if (upgrading > 1 || running < count || (upgrading == 1 && waiting == count - 1)) break;
    QThread::msleep(5);
  }
  WriteFile(release);
  EXPECT_EQ(upgrading, 1);
  EXPECT_EQ(waiting, count - 1);
  for (const auto& station : stations) {
    EXPECT_EQ(station->Copy->Finish(), 0);
    station->ExpectInWithoutAMessage();
  }
  db.ExpectUpgraded();
}

TEST(SharedUpgrade, TwoOrThreeStartsTogetherOnAnOlderSharedDatabaseAllReachTheirMainWindows) {
  for (const int count : {2, 3}) {
    SCOPED_TRACE(std::to_string(count) + " workstations");
    TSharedDatabase db;
    StartTogether(db, count);
  }
}

// Whatever lies at the name "<database>.upgrade-lock" beside the shared
// file (a link to another file, a link to nothing, a folder, a named pipe)
// takes no part in the workstations' turns: two started together still
// upgrade one at a time, and the thing is left as it was, a link's target
// untouched.
TEST(SharedUpgrade, AnythingAtTheOldLockNameLeavesTheTurnsAsTheyAre) {
  const char* kinds[] = {"a link to another file", "a link to nothing", "a folder", "a named pipe"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    TSharedDatabase db;
    const QString lock = db.Shared() + ".upgrade-lock", target = db.Path("target.txt");
    WriteFile(target, "the clerk's own file");
    const std::string name = lock.toStdString();
    bool planted = false;
    if (kind == kinds[0]) planted = ::symlink(target.toStdString().c_str(), name.c_str()) == 0;
    if (kind == kinds[1]) planted = ::symlink(db.Path("nothing").toStdString().c_str(), name.c_str()) == 0;
    if (kind == kinds[2]) planted = QDir().mkdir(lock);
    if (kind == kinds[3]) planted = ::mkfifo(name.c_str(), 0600) == 0;
    ASSERT_TRUE(planted);
    StartTogether(db, 2);
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), kind == kinds[0] || kind == kinds[1]);
    EXPECT_EQ(S_ISDIR(st.st_mode), kind == kinds[2]);
    EXPECT_EQ(S_ISFIFO(st.st_mode), kind == kinds[3]);
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the clerk's own file");
    EXPECT_FALSE(QFileInfo::exists(db.Path("nothing")));
  }
}

// A workstation waits for another one's upgrade, its window saying how
// long it has waited, whose copy is killed half way (two statements run):
// the waiting one finishes the upgrade, reaches
// its main window with no message, and the database is what a start alone
// makes of it. Before that, a start whose wait ran past its bound said why
// and ended.
TEST(SharedUpgrade, AStartWhoseUpgraderDiesFinishesTheUpgrade) {
  TSharedDatabase db;
  const QString go = db.Path("go");
  WriteFile(go);
  const auto upgrader = db.Start("upgrader", {{"UB04_SHARED_GO", go}, {"UB04_SHARED_HOLD_AT", "3"}});
  ASSERT_TRUE(upgrader->Copy->WaitForFile(upgrader->Report + ".held", std::chrono::seconds(120)));
  {
    const auto impatient = db.Start("impatient", {{"UB04_SHARED_GO", go}, {"UB04_SHARED_WAIT_MS", "300"}});
    EXPECT_EQ(impatient->Copy->Finish(), 0);
    const QString report = impatient->Lines().join(QLatin1Char('\n'));
    EXPECT_TRUE(report.startsWith("main 0\nwaited 1\nstatements 0\nmessage Another workstation has been bringing "
                                  "the database '" + db.Shared() + "' up to date for more than"))
        << report.toStdString();
    EXPECT_TRUE(report.contains("Program will now close.")) << report.toStdString();
  }
  const auto waiter = db.Start("waiter", {{"UB04_SHARED_GO", go}});
  ASSERT_TRUE(waiter->Copy->WaitForFile(waiter->Report + ".waiting", std::chrono::seconds(120)))
      << "the second start did not wait for the first one's upgrade";
  EXPECT_TRUE(waiter->Copy->WaitForFile(waiter->Report + ".waited", std::chrono::seconds(30)))
      << "the waiting start's window did not say how long it had waited";
  upgrader->Copy->Kill();
  EXPECT_EQ(upgrader->Copy->Finish(), -1);
  EXPECT_EQ(waiter->Copy->Finish(), 0);
  waiter->ExpectInWithoutAMessage();
  const QStringList lines = waiter->Lines();
  ASSERT_GE(lines.size(), 3);
  EXPECT_NE(lines[2], "statements 0") << "the waiting start did not finish the upgrade";
  db.ExpectUpgraded();
}

// A workstation that may only read the shared file (here the file
// mounted read-only at another name, where this process may mount) waits
// for another one's upgrade as well, and then opens the database brought
// up to date, read-only, with nothing left for it to change.
TEST(SharedUpgrade, AWorkstationThatMayOnlyReadWaitsForTheUpgrade) {
  TSharedDatabase db;
  const QString readOnly = db.Path("readonly.krv");
  WriteFile(readOnly);
  const std::string name = readOnly.toStdString();
  if (::mount(db.Shared().toStdString().c_str(), name.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no file can be mounted here";
  struct TUnmount {
    std::string Name;
    ~TUnmount() { ::umount2(Name.c_str(), MNT_DETACH); }
  } unmount{name};
  ASSERT_EQ(::mount(nullptr, name.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  const QString go = db.Path("go"), release = db.Path("release");
  WriteFile(go);
  const auto upgrader = db.Start("upgrader", {{"UB04_SHARED_GO", go}, {"UB04_SHARED_RELEASE", release}});
  ASSERT_TRUE(upgrader->Copy->WaitForFile(upgrader->Report + ".upgrading", std::chrono::seconds(120)));
  const auto reader = db.Start("reader", {{"UB04_SHARED_GO", go}, {"UB04_SHARED_DATABASE", readOnly}});
  EXPECT_TRUE(reader->Copy->WaitForFile(reader->Report + ".waiting", std::chrono::seconds(120)))
      << "the workstation that may only read did not wait for the upgrade";
  WriteFile(release);
  EXPECT_EQ(upgrader->Copy->Finish(), 0);
  upgrader->ExpectInWithoutAMessage();
  EXPECT_EQ(reader->Copy->Finish(), 0);
  // Its one message is the note that the file opened read-only.
  const QString report = reader->Lines().join(QLatin1Char('\n'));
  EXPECT_TRUE(report.startsWith("main 1\nwaited 1\nstatements 0\nmessage The database file\n" + readOnly +
                                "\nis open read-only"))
      << report.toStdString();
  EXPECT_EQ(report.count("message "), 1) << report.toStdString();
  db.ExpectUpgraded();
}

// A folder this process may not make files in, holding a database file it
// may write: the folder bind-mounted read-only over itself, the file
// mounted over its name from elsewhere (a process that may mount: root,
// whom permissions do not stop), or else the folder's write permission
// taken away. Works() is false where neither denies a file there.
class TFolderWithoutNewFiles {
 public:
  TFolderWithoutNewFiles(const QString& folder, const QString& file, const QString& source)
      : FFolder(folder.toStdString()), FFile(file.toStdString()) {
    QDir().mkpath(folder);
    if (::geteuid() == 0) {
      WriteFile(file);
      FFolderMounted = ::mount(FFolder.c_str(), FFolder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                       ::mount(nullptr, FFolder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
      FFileMounted =
          FFolderMounted && ::mount(source.toStdString().c_str(), FFile.c_str(), nullptr, MS_BIND, nullptr) == 0;
    } else {
      QFile::copy(source, file);
      ::chmod(FFolder.c_str(), 0555);
    }
  }
  ~TFolderWithoutNewFiles() {
    if (FFileMounted) ::umount2(FFile.c_str(), MNT_DETACH);
    if (FFolderMounted) ::umount2(FFolder.c_str(), MNT_DETACH);
    ::chmod(FFolder.c_str(), 0755);
  }
  TFolderWithoutNewFiles(const TFolderWithoutNewFiles&) = delete;
  TFolderWithoutNewFiles& operator=(const TFolderWithoutNewFiles&) = delete;

  bool Works() const {
    const std::string probe = FFolder + "/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(probe.c_str());
      return false;
    }
    return ::access(FFile.c_str(), W_OK) == 0;
  }

 private:
  std::string FFolder, FFile;
  bool FFolderMounted = false, FFileMounted = false;
};

// An older database in a folder where this workstation may make no file
// (so no journal for the upgrade's changes): the start says so in the
// clerk's words, naming the folder that needs write access and nothing of
// the engine's numbers, leaves the file as it was, and the program closes.
TEST(SharedUpgrade, AnOlderDatabaseInAFolderThatTakesNoFilesIsToldInTheClerksWordsAndLeftAsItWas) {
  QTemporaryDir work;
  const QString source = work.filePath("older.krv"), folder = work.filePath("shared");
  MakeOlderDatabase(source.toStdString());
  const QString file = folder + "/ub04.krv";
  TFolderWithoutNewFiles readOnly(folder, file, source);
  if (!readOnly.Works()) GTEST_SKIP() << "no folder without new files can be made here";
  const QString pristine = work.filePath("pristine.krv");
  ASSERT_TRUE(QFile::copy(source, pristine));
  {
    TScenario s([&](TScratchEnvironment& env) { PointAt(env, file); });
    EXPECT_TRUE(s.Main->TerminateRequested());
    ASSERT_EQ(s.Dialogs.Shown.size(), 1u) << s.LastMessage().toStdString();
    const QString shown = s.LastMessage();
    EXPECT_TRUE(shown.contains("may not make files in the database's folder\n" + folder + "\n")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("needs write access to that folder")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("Program will now close.")) << shown.toStdString();
    for (const char* engine : {"Native error", "ErrorCode", "journal", "Error altering"})
      EXPECT_FALSE(shown.contains(engine)) << engine << ": " << shown.toStdString();
  }
  // Every table, column and row as it was (the file counts no connection
  // left open either: it opens without a repair).
  const auto contents = [](const QString& name) {
    TKRVDatabase db;
    db.SetDatabaseName("CONTENTS");
    db.SetDatabaseFileName(name.toStdString());
    db.Password = DatabasePassword();
    db.SilentMode = true;
    db.SetReadOnly(true);
    db.Open();
    TContents all = Contents(db);
    db.Close();
    return all;
  };
  const TContents before = contents(pristine), after = contents(file);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(Differences(before, after), "");
}

}  // namespace sharedupgrade
