// The main window's start: data and database folders by program folder,
// the database made on a fresh data folder, "DBPath.cfg" sending the
// program to another file, and a database that cannot be opened ending the
// program after one message.
#include "app/shell/Main.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QMouseEvent>
#include <QTimer>
#include <QFile>
#include <QStandardPaths>
#include <QLabel>
#include <QPushButton>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AppTestEnvironment.h"
#include "KRVPipeRescue.h"
#include "KRVTestSql.h"
#include "KRVTestChild.h"
#include "OtherWorkstation.h"
#include "ScriptedDialogs.h"
#include "app/shell/BackupDialogs.h"
#include "app/shell/FileModes.h"
#include "app/shell/BackupRestore.h"
#include "app/shell/About.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/ShellHooks.h"
#include "app/shell/osReg.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/disk/KRVDatabaseFile.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/KRVLeftovers.h"
#include "platform/dataset/KRVField.h"

namespace {

struct TMainDeleter {
  void operator()(TfrmMain* main) const {
    main->Release();
    delete main;
  }
};
using TMainPtr = std::unique_ptr<TfrmMain, TMainDeleter>;

TMainPtr StartMain() { return TMainPtr(TfrmBase::Create<TfrmMain>()); }

QString ReadBuild(TfrmMain&) {
  return QString::fromStdString(krvtest::FirstValue("UB04", "SELECT BuildVersion FROM tblVersion"));
}

void WriteFile(const QString& name, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(name).absolutePath());
  QFile file(name);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QByteArray ReadAll(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(TfrmMain, FreshDataFolderGetsItsDatabase) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  SetExecutableFolder(env.Path("opt/ub04"));
  int loads = 0, frees = 0;
  ClaimServices().LoadCodeLists = [&] { ++loads; };
  ClaimServices().FreeCodeLists = [&] { ++frees; };
  {
    TMainPtr main = StartMain();
    const QString data = env.Path("data") + "/Dalquintor/UB04/";
    EXPECT_EQ(gDataFolder, data);
    EXPECT_EQ(gDatabaseFolder, data);
    EXPECT_FALSE(gPortable);
    EXPECT_TRUE(QFile::exists(data + "ub04.krv"));
    EXPECT_TRUE(dialogs.Shown.empty());
    EXPECT_FALSE(main->TerminateRequested());
    EXPECT_TRUE(main->KRVdbMain->Connected());
    EXPECT_TRUE(main->KRVtblSettings->Active());
    EXPECT_EQ(main->KRVtblSettings->FieldByName("SettingsType")->GetAsInteger(), 1);
    EXPECT_EQ(ReadBuild(*main), "65");
    EXPECT_FALSE(gUserName.isEmpty());
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(frees, 0);
  }
  EXPECT_EQ(frees, 1);
  // The second start opens the same file.
  TMainPtr again = StartMain();
  EXPECT_TRUE(again->KRVdbMain->Connected());
  EXPECT_TRUE(dialogs.Shown.empty());
  ClaimServices().LoadCodeLists = nullptr;
  ClaimServices().FreeCodeLists = nullptr;
}

struct TEditionCase {
  const char* programFolder;
  bool portable;
};

TEST(TfrmMain, EditionFoldersKeepTheDataWithTheProgram) {
  const TEditionCase cases[] = {
      {"apps/Piken UB04/bin", false},
      {"apps/morva ub04", true},
      {"apps/PIKEN UB04/Morva UB04", false},  // the first marker wins
  };
  for (const TEditionCase& c : cases) {
    SCOPED_TRACE(c.programFolder);
    TScratchEnvironment env;
    TScriptedDialogs dialogs;
    SetExecutableFolder(env.Path(c.programFolder));
    TMainPtr main = StartMain();
    const QString program = QDir(env.Path(c.programFolder)).absolutePath() + "/";
    EXPECT_EQ(gDataFolder, program);
    EXPECT_EQ(gDatabaseFolder, program + "Database/");
    EXPECT_TRUE(QFile::exists(program + "Database/ub04.krv"));
    EXPECT_FALSE(QFile::exists(env.Path("data") + "/Dalquintor/UB04/ub04.krv"));
    EXPECT_EQ(gPortable, c.portable);
    EXPECT_EQ(main->CheckforUpdate1->isVisible(), !c.portable);
    EXPECT_EQ(main->BuyClaim1->isVisible(), !c.portable);
    EXPECT_EQ(main->dlgOpenBatchFolder,
              c.portable ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : QString());
    EXPECT_TRUE(main->KRVdbMain->Connected());
  }
}

TEST(TfrmMain, DBPathFileSendsTheProgramToTheSharedFile) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  SetExecutableFolder(env.Path("opt/ub04"));
  const QString shared = env.Path("server/share/ub04.krv");
  QDir().mkpath(env.Path("server/share"));
  CreateDefaultDatabase(shared.toStdString(), DatabasePassword());
  const QString data = env.Path("data") + "/Dalquintor/UB04/";
  // Only the first line counts.
  WriteFile(data + "DBPath.cfg", QByteArray::fromStdString(EncodeText(shared.toStdString())) + "\r\nnonsense\r\n");

  TMainPtr main = StartMain();
  EXPECT_TRUE(dialogs.Shown.empty());
  EXPECT_TRUE(main->KRVdbMain->Connected());
  EXPECT_EQ(main->KRVdbMain->DatabaseFileName(), shared.toStdString());
  EXPECT_FALSE(QFile::exists(data + "ub04.krv"));  // the local file is not touched
  EXPECT_TRUE(main->KRVtblSettings->Active());
}

TEST(TfrmMain, StartUpgradesAnOlderFile) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  SetExecutableFolder(env.Path("opt/ub04"));
  const QString data = env.Path("data") + "/Dalquintor/UB04/";
  QDir().mkpath(data);
  CreateDefaultDatabase((data + "ub04.krv").toStdString(), DatabasePassword(), 28);
  TMainPtr main = StartMain();
  EXPECT_TRUE(dialogs.Shown.empty());
  EXPECT_EQ(ReadBuild(*main), "65");
  EXPECT_EQ(main->KRVtblSettings->FieldByName("PrintChargesTotals")->GetAsInteger(), 1);
}

TEST(TfrmMain, DatabasePasswordComesFromTheSettings) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  SetExecutableFolder(env.Path("opt/ub04"));
  EXPECT_EQ(DatabasePassword(), kDefaultDatabasePassword);
  osRegistry().WriteValue("Database", "Password", "9xyz88uvw");
  {
    TMainPtr main = StartMain();
    EXPECT_TRUE(main->KRVdbMain->Connected());
    EXPECT_EQ(main->KRVdbMain->Password, "9xyz88uvw");
  }
  // The file made with that password does not open with the built-in one:
  // the clerk is told so and asked for the right one; wrong answers are
  // said and asked again, Cancel ends the program with one support line.
  osRegistry().WriteValue("Database", "Password", "");
  dialogs.Passwords = {"guess"};
  {
    TMainPtr main = StartMain();
    EXPECT_TRUE(main->TerminateRequested());
    ASSERT_EQ(dialogs.Prompts.size(), 2u);
    EXPECT_TRUE(dialogs.Prompts[0].startsWith("Database Password: The database password in this program's settings"));
    EXPECT_TRUE(dialogs.Prompts[0].contains("ub04.krv"));
    EXPECT_TRUE(dialogs.Prompts[1].contains("That password does not open"));
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    EXPECT_EQ(dialogs.Shown[0].text.count("support"), 1) << dialogs.Shown[0].text.toStdString();
  }
  dialogs.Prompts.clear();
  dialogs.Shown.clear();
  dialogs.Passwords = {"guess", "9xyz88uvw"};
  TMainPtr main = StartMain();
  EXPECT_FALSE(main->TerminateRequested());
  EXPECT_TRUE(main->KRVdbMain->Connected());
  EXPECT_EQ(dialogs.Prompts.size(), 2u);
  EXPECT_TRUE(dialogs.Shown.empty());
}

struct TFailureCase {
  const char* name;
  QByteArray dbPathFile;  // empty: no "DBPath.cfg"
  QByteArray localFile;   // empty: none made by the test
};

TEST(TfrmMain, ADatabaseThatCannotBeOpenedEndsTheProgram) {
  const TFailureCase cases[] = {
      {"shared file missing", QByteArray::fromStdString(EncodeText("/nowhere/ub04.krv")) + "\r\n", {}},
      {"DBPath.cfg damaged", "not letters\r\n", {}},
      {"DBPath.cfg empty", "\r\n", {}},
      {"local file is no database", {}, QByteArray(8192, 'x')},
      // Read no further than the longest line it can hold.
      {"DBPath.cfg of one endless line", QByteArray(4 << 20, 'a'), {}},
  };
  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchEnvironment env;
    TScriptedDialogs dialogs;
    SetExecutableFolder(env.Path("opt/ub04"));
    const QString data = env.Path("data") + "/Dalquintor/UB04/";
    if (!c.dbPathFile.isEmpty()) WriteFile(data + "DBPath.cfg", c.dbPathFile);
    if (!c.localFile.isEmpty()) WriteFile(data + "ub04.krv", c.localFile);

    TMainPtr main = StartMain();
    EXPECT_TRUE(main->TerminateRequested());
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    EXPECT_TRUE(dialogs.Shown[0].text.endsWith(
        "\nConnection To Database Failed.\nProgram will now close." + SupportLine()))
        << dialogs.Shown[0].text.toStdString();
    EXPECT_FALSE(dialogs.Shown[0].text.startsWith("\n"));  // the error's own text comes first
    if (std::string(c.name) == "DBPath.cfg of one endless line") {
      EXPECT_TRUE(dialogs.Shown[0].text.contains("is damaged: its line is longer than any path it can hold"));
    }
    EXPECT_EQ(dialogs.Shown[0].kind, TMsgKind::Error);
    EXPECT_FALSE(main->KRVdbMain->Connected());
    EXPECT_FALSE(main->KRVtblSettings->Active());
    EXPECT_TRUE(gUserName.isEmpty());  // the rest of the start was skipped
    // Nothing was written: no file made, the unreadable one left as it was.
    if (c.localFile.isEmpty()) EXPECT_FALSE(QFile::exists(data + "ub04.krv"));
    else EXPECT_EQ(ReadAll(data + "ub04.krv"), c.localFile);
  }
}

// A database file reached through a symbolic link is not opened (the
// program opens a database only at its own name): the clerk is told so in
// words of the file and what to do, the engine's text after them; a loop
// of links on the path likewise.
TEST(TfrmMain, ADatabaseBehindALinkIsRefusedInTheClerksWords) {
  const struct {
    const char* name;
    const char* path;   // DBPath.cfg names it, under the scratch folder
    const char* words;  // what the clerk is told of it
  } cases[] = {
      {"a link to the database", "server/link.krv", "is a symbolic link (a shortcut to another file)."},
      {"a loop of folder links", "server/loop/ub04.krv", "cannot be reached: a folder on its path is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchEnvironment env;
    TScriptedDialogs dialogs;
    SetExecutableFolder(env.Path("opt/ub04"));
    QDir().mkpath(env.Path("server/share"));
    CreateDefaultDatabase(env.Path("server/share/ub04.krv").toStdString(), DatabasePassword());
    ASSERT_TRUE(QFile::link(env.Path("server/share/ub04.krv"), env.Path("server/link.krv")));
    ASSERT_TRUE(QFile::link(env.Path("server/loop2"), env.Path("server/loop")));
    ASSERT_TRUE(QFile::link(env.Path("server/loop"), env.Path("server/loop2")));
    const QString path = env.Path(c.path);
    WriteFile(env.Path("data") + "/Dalquintor/UB04/DBPath.cfg",
              QByteArray::fromStdString(EncodeText(path.toStdString())) + "\r\n");

    TMainPtr main = StartMain();
    EXPECT_TRUE(main->TerminateRequested());
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    const QString told = dialogs.Shown[0].text;
    EXPECT_TRUE(told.startsWith("The database file\n" + path + "\n" + c.words)) << told.toStdString();
    // The engine's own text after the clerk's words.
    EXPECT_TRUE(told.contains(")\nConnection To Database Failed.")) << told.toStdString();
    EXPECT_TRUE(told.contains("\n(")) << told.toStdString();
    EXPECT_TRUE(told.endsWith("\nProgram will now close." + SupportLine())) << told.toStdString();
    EXPECT_FALSE(main->KRVdbMain->Connected());
  }
}

// A database the program may not write opens read-only, and the clerk is
// told so once, with the reason, before typing anything (every save would
// fail). A write the disk could not take at open (full) is no reason to
// work read-only: the program says the system's reason and ends.
TEST(TfrmMain, ADatabaseOpenedReadOnlyIsSaidOnceAtStart) {
  struct TCase {
    const char* name;
    int writeError;  // what the open's trial write meets; 0: the file's mode is 0444
    const char* says;
    bool ends;
  };
  const TCase cases[] = {
      {"read-only file system", EROFS, "is open read-only: the system does not let it be written (Read-only file system).",
       false},
      {"owner may not write", 0, "is open read-only: its permissions do not let it be written.", false},
      {"full disk", ENOSPC, "No space left on device", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScratchEnvironment env;
    TScriptedDialogs dialogs;
    SetExecutableFolder(env.Path("opt/ub04"));
    const QString file = env.Path("data") + "/Dalquintor/UB04/ub04.krv";
    QDir().mkpath(QFileInfo(file).absolutePath());
    CreateDefaultDatabase(file.toStdString(), DatabasePassword());
    if (c.writeError != 0) {
      TKRVDatabaseFile::FaultHook = [&c](const char* call) { return std::strcmp(call, "write") == 0 ? c.writeError : 0; };
    } else {
      ASSERT_EQ(::chmod(file.toLocal8Bit().constData(), 0444), 0);
    }
    TMainPtr main = StartMain();
    TKRVDatabaseFile::FaultHook = nullptr;
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    EXPECT_TRUE(dialogs.Shown[0].text.contains(c.says)) << dialogs.Shown[0].text.toStdString();
    EXPECT_EQ(main->TerminateRequested(), c.ends);
    if (c.ends) {
      EXPECT_TRUE(dialogs.Shown[0].text.contains("\nConnection To Database Failed."));
      EXPECT_FALSE(main->KRVdbMain->Connected());
    } else {
      EXPECT_EQ(dialogs.Shown[0].kind, TMsgKind::Warning);
      EXPECT_TRUE(dialogs.Shown[0].text.startsWith("The database file\n" + QDir::toNativeSeparators(file) + "\n"))
          << dialogs.Shown[0].text.toStdString();
      EXPECT_TRUE(dialogs.Shown[0].text.endsWith("nothing can be saved."));
      EXPECT_TRUE(main->KRVdbMain->ReadOnly());
      EXPECT_TRUE(main->KRVtblSettings->Active());
    }
    ::chmod(file.toLocal8Bit().constData(), 0644);
  }
}

TEST(TfrmMain, AFileThatCannotBeUpgradedEndsTheProgram) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  SetExecutableFolder(env.Path("opt/ub04"));
  const QString file = env.Path("data") + "/Dalquintor/UB04/ub04.krv";
  QDir().mkpath(QFileInfo(file).absolutePath());
  CreateDefaultDatabase(file.toStdString(), DatabasePassword(), 28);
  {
    TKRVDatabase db;
    db.SetDatabaseName("PREP");
    db.SetDatabaseFileName(file.toStdString());
    db.Password = DatabasePassword();
    db.Open();
    krvtest::Exec("PREP", "UPDATE tblVersion SET BuildVersion = 'x28'");
  }
  TMainPtr main = StartMain();
  EXPECT_TRUE(main->TerminateRequested());
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_TRUE(dialogs.Shown[0].text.endsWith("\nProgram will now close." + SupportLine()));
  EXPECT_TRUE(dialogs.Shown[0].text.contains("x28"));
  EXPECT_FALSE(main->KRVtblSettings->Active());
}

// The pages the free-space maps of the program's file mark used.
std::set<int32_t> UsedPages(const std::string& file) {
  TKRVDiskPageManager pages;
  bool readOnly = true, repair = false, multiUser = true;
  pages.OpenDatabase(file, TKRVPassword{DatabasePassword(), 0}, readOnly, repair, false, multiUser);
  std::set<int32_t> used;
  for (int32_t p = 0; p < pages.GetTotalPageCount(); ++p)
    if (pages.FreeSpaceManager()->IsPageUsed(p)) used.insert(p);
  pages.CloseDatabase();
  return used;
}

// Run as a child: the program started on the scratch folders the
// environment names, rows written in a transaction that never commits; the
// marker file says when, then it waits to be killed.
TEST(TfrmMainChild, HoldPagesUntilKilled) {
  const QByteArray program = qgetenv("UB04_KILLED_CHILD_PROGRAM");
  if (program.isEmpty()) GTEST_SKIP() << "run by TfrmMain.AStartAfterAKilledProgramGivesBackThePagesItHeld";
  TScriptedDialogs dialogs;
  SetExecutableFolder(QString::fromLocal8Bit(program));
  TMainPtr main = StartMain();
  ASSERT_TRUE(main->KRVdbMain->Connected());
  main->KRVdbMain->StartTransaction();
  for (int i = 0; i < 400; ++i)
    krvtest::Exec("UB04", "INSERT INTO tblPatient (FL08_A, FL09_A) VALUES (:n, :a)",
                  {"PATIENT " + std::to_string(i), std::string(40, 'A')});
  QFile marker(QString::fromLocal8Bit(qgetenv("UB04_KILLED_CHILD_MARK")));
  ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
  marker.close();
  QThread::sleep(60);
}

// The program started once in `env` from "opt/ub04": it makes its
// database and closes it cleanly. Answers the database file.
std::string FirstStart(const TScratchEnvironment& env) {
  SetExecutableFolder(env.Path("opt/ub04"));
  StartMain();
  return (env.Path("data") + "/Dalquintor/UB04/ub04.krv").toStdString();
}

// A program killed while its transaction held pages of the file: the next
// start, alone with the file, gives them back.
TEST(TfrmMain, AStartAfterAKilledProgramGivesBackThePagesItHeld) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  const std::string file = FirstStart(env);
  const std::set<int32_t> before = UsedPages(file);

  const QString marker = env.Path("holding");
  QProcess child;
  QProcessEnvironment childEnv = QProcessEnvironment::systemEnvironment();
  childEnv.insert("UB04_KILLED_CHILD_PROGRAM", env.Path("opt/ub04"));
  childEnv.insert("UB04_KILLED_CHILD_MARK", marker);
  child.setProcessEnvironment(childEnv);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=TfrmMainChild.HoldPagesUntilKilled"});
  ASSERT_TRUE(child.waitForStarted(10000));
  for (int i = 0; i < 1800 && !QFile::exists(marker) && child.state() == QProcess::Running; ++i) QThread::msleep(100);
  ASSERT_TRUE(QFile::exists(marker)) << child.readAllStandardOutput().toStdString();
  ::kill(pid_t(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(10000));

  std::vector<int32_t> held;
  for (int32_t p : UsedPages(file))
    if (!before.count(p)) held.push_back(p);
  ASSERT_FALSE(held.empty());  // the killed program's pages, still marked used
  {
    TMainPtr main = StartMain();
    EXPECT_TRUE(main->KRVdbMain->Connected());
    EXPECT_TRUE(dialogs.Shown.empty());
    EXPECT_EQ(krvtest::FirstValue("UB04", "SELECT COUNT(*) FROM tblPatient"), "0");
  }
  const std::set<int32_t> after = UsedPages(file);
  for (int32_t p : held) EXPECT_FALSE(after.count(p)) << "page " << p;
}

// Two runs that each show a list in another program: one is killed
// (SIGKILL), the other still runs. The next start removes the killed run's
// folder of list views, rows and all, from the temporary folder (the
// test's own) and leaves the live run's. It also removes the piece of a
// backup a run of this host killed before the machine restarted left in a
// folder the record names, and keeps a clerk's hidden copy beside it.
TEST(TfrmMain, AStartRemovesTheListViewsAKilledRunLeftAndKeepsALiveRunsViews) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  const QString temp = env.Path("tmp");
  ASSERT_TRUE(QDir().mkpath(temp));
  const QByteArray savedTemp = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(temp));
  struct TRestore {
    QByteArray Saved;
    ~TRestore() { Saved.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", Saved); }
  } restore{savedTemp};
  struct TRun {
    pid_t Pid = -1;
    std::string Folder;
    ~TRun() {
      if (Pid <= 0) return;
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
  } killed, live;
  for (TRun* run : {&killed, &live}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    run->Pid = krvtest::ForkChild([&] {
      ::close(fds[0]);
      std::string folder = temp.toStdString() + "/" + kViewFolderPrefix + "XXXXXX";
      if (!::mkdtemp(folder.data()) || KRVMarkLiveFolder(folder) < 0) return 2;
      const std::string rows = "NAME,SSN\nSmith John,123-45-6789\n", line = folder + "\n";
      const int view = ::open((folder + "/QOV1.CSV").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (view < 0 || ::write(view, rows.data(), rows.size()) != ssize_t(rows.size())) return 3;
      if (::write(fds[1], line.data(), line.size()) != ssize_t(line.size())) return 4;
      while (true) ::pause();
    });
    ::close(fds[1]);
    char c = 0;
    while (krvtest::ReadByteWithin(fds[0], c, 30000) && c != '\n') run->Folder += c;
    ::close(fds[0]);
    ASSERT_TRUE(QFile::exists(QString::fromStdString(run->Folder + "/QOV1.CSV"))) << run->Folder;
  }
  ::kill(killed.Pid, SIGKILL);
  ASSERT_GT(::waitpid(std::exchange(killed.Pid, -1), nullptr, 0), 0);
  const QString backups = env.Path("backups");
  ASSERT_TRUE(QDir().mkpath(backups) && QDir().mkpath(UserConfigFolder()));
  TKRVMaker earlierBoot = KRVThisMaker();
  earlierBoot.Boot ^= 1;
  const QString piece =
      QString::fromStdString(KRVPieceName((backups + "/Backup_12172026.ubf").toStdString(), earlierBoot, "Ab12Cd"));
  for (const QString& name : {piece, backups + "/.Backup_12172026.ubf.backup"}) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("piece");
  }
  QFile record(UserConfigFolder() + "/Pieces.lst");
  ASSERT_TRUE(record.open(QIODevice::WriteOnly));
  record.write(QFile::encodeName(QFileInfo(backups).canonicalFilePath()) + "\n");
  record.close();
  FirstStart(env);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(killed.Folder)));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(live.Folder + "/QOV1.CSV")));
  // The recorded folders are swept beside the start, not before it ends.
  for (int i = 0; i < 10000 && QFile::exists(piece); ++i) QThread::msleep(1);
  EXPECT_FALSE(QFile::exists(piece));
  EXPECT_TRUE(QFile::exists(backups + "/.Backup_12172026.ubf.backup"));
}

// A hard link at "Pieces.lst" (the record of folders) to another file of
// the user: the start leaves that file as it is, its 27 bytes and both its
// names, and the window opens.
TEST(TfrmMain, AStartLeavesAnotherFileLinkedAtItsRecordOfFoldersAsItIs) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  ASSERT_TRUE(QDir().mkpath(UserConfigFolder()));
  const QByteArray text = "Call the payer on Monday.\r\n";
  ASSERT_EQ(text.size(), 27);
  const QString notes = env.Path("notes.txt"), record = UserConfigFolder() + "/Pieces.lst";
  {
    QFile file(notes);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  ASSERT_EQ(::link(QFile::encodeName(notes).constData(), QFile::encodeName(record).constData()), 0);
  SetExecutableFolder(env.Path("opt/ub04"));
  TMainPtr main = StartMain();
  ASSERT_NE(main, nullptr);
  QFile file(notes);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), text);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(record).constData(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
}

// The program stopped in the middle of a save, and the journal that would
// undo that save is damaged (cut short, as a full disk or a network share
// can leave it): the next start offers the repair in words that say part
// of the interrupted save may stay and which claim to check. No leaves
// file and journal as they are and the program closes; Yes repairs and
// opens the file. A file that needs repair for another reason is asked
// the plain question.
TEST(TfrmMain, TheRepairAfterASaveCutShortSaysWhatMayBeKeptAndWhatToCheck) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  const std::string file = FirstStart(env);
  const std::string journal = file + "-journal";
  // Another copy of the program saves patients; its process ends at the
  // second write after the journal was put on disk (the file then holds
  // part of the save).
  const pid_t saver = krvtest::ForkChild([&] {
    TKRVDatabase db;
    db.SetDatabaseName("Cut");
    db.SetDatabaseFileName(file);
    db.Password = DatabasePassword();
    db.Open();
    db.StartTransaction();
    for (int i = 0; i < 40; ++i)
      krvtest::Exec("Cut", "INSERT INTO tblPatient (FL08_A) VALUES (:n)", {"PATIENT " + std::to_string(i)});
    TKRVDatabaseFile::FaultHook = [flushed = false, writes = 0](const char* call) mutable {
      if (std::strcmp(call, "flush") == 0) flushed = true;
      if (flushed && std::strcmp(call, "write") == 0 && ++writes == 2) _exit(9);
      return 0;
    };
    db.Commit();
    return 1;
  });
  ASSERT_EQ(krvtest::FinishChild(saver), 9);
  std::vector<uint8_t> damaged = krvtest::FileBytes(journal);
  ASSERT_GT(damaged.size(), 512u);
  damaged.pop_back();
  krvtest::PutFileBytes(journal, damaged);
  const std::vector<uint8_t> cut = krvtest::FileBytes(file);

  const QString question =
      "Database file was not correctly closed last time: the program stopped in the middle of saving, and that "
      "save cannot be undone.\nIf you repair it, part of the interrupted save may be kept. After the repair, check "
      "the last claim that was saved before the program stopped.\n\nDo you want to repair it?";
  dialogs.Answers = {TMsgResult::No};
  {
    TMainPtr main = StartMain();
    EXPECT_FALSE(main->KRVdbMain->Connected());
    EXPECT_TRUE(main->TerminateRequested());
  }
  ASSERT_EQ(dialogs.Shown.size(), 2u);
  EXPECT_EQ(dialogs.Shown[0].text, question);
  EXPECT_EQ(dialogs.Shown[0].buttons, TMsgButtons::YesNoDefaultNo);
  EXPECT_TRUE(dialogs.Shown[1].text.contains("Connection To Database Failed")) << dialogs.Shown[1].text.toStdString();
  EXPECT_EQ(krvtest::FileBytes(file), cut);
  EXPECT_EQ(krvtest::FileBytes(journal), damaged);

  dialogs.Shown.clear();
  dialogs.Answers = {TMsgResult::Yes};
  {
    TMainPtr main = StartMain();
    EXPECT_TRUE(main->KRVdbMain->Connected());
    EXPECT_FALSE(main->TerminateRequested());
  }
  ASSERT_FALSE(dialogs.Shown.empty());
  EXPECT_EQ(dialogs.Shown[0].text, question);

  // Another cause: the plain question.
  TKRVDiskDatabaseHooks hooks = KRVDiskDatabaseHooks();
  hooks.NeedsRepair = [](TKRVDatabaseData*) { return true; };
  const TKRVDiskDatabaseHooks before = KRVRegisterDiskDatabaseHooks(hooks);
  dialogs.Shown.clear();
  dialogs.Answers = {TMsgResult::No};
  {
    TMainPtr main = StartMain();
    EXPECT_TRUE(main->KRVdbMain->Connected());
  }
  KRVRegisterDiskDatabaseHooks(before);
  ASSERT_FALSE(dialogs.Shown.empty());
  EXPECT_EQ(dialogs.Shown[0].text, "Database file was not correctly closed last time. Do you want to repair it?");
}

TEST(TfrmMain, HelpLineSitsInTheMiddleOfTheHeader) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  SetExecutableFolder(env.Path("opt/ub04"));
  TMainPtr main = StartMain();
  main->resize(1000, 700);
  main->show();
  main->pnlBase->resize(800, main->pnlBase->height());
  main->pnlBaseResize();
  EXPECT_EQ(main->pnlHelpInfo->x(), (800 - main->pnlHelpInfo->width() + 1) / 2);
  auto* phone = main->pnlHelpInfo->findChild<QLabel*>("lblHelpPhone");
  ASSERT_NE(phone, nullptr);
  EXPECT_EQ(phone->text(), SupportPhone());
}

}  // namespace

// ---- start-up checks, settings readers, inactivity lock and shut-down

// A started main window on a fresh data folder with "Brand.ini" beside the
// program; `settings` are set in the settings row before the checks run.
class TStartedMain {
 public:
  explicit TStartedMain(const QString& programFolder = "opt/ub04", bool brandFile = true) {
    SetExecutableFolder(Env.Path(programFolder));
    QDir().mkpath(Env.Path(programFolder));
    if (!brandFile) Env.RemoveBrandFile();
    if (brandFile) {
      WriteFile(Env.Path(programFolder) + "/Brand.ini",
                "[Brand]\nURL=https://shop.example/forms\nUPDATE_URL=https://update.example/ub04\n");
    }
    Main = StartMain();
    Main->AskProgramPassword = [this] {
      ++Asked;
      if (OnAsk) OnAsk();
      if (Answers.isEmpty()) return Answer;
      return Answers.takeFirst();
    };
  }
  // Shown with the program password "Secret" (answered at the start) and
  // the settings page docked: what the idle lock hides.
  void ShowLockable() {
    Set("FirstRun", "1");
    Set("ProgPassword", "Secret");
    Answer = "Secret";
    Main->show();
    Main->ShowModule(9);
  }
  void Set(const char* column, const char* value) {
    TKRVTable& s = *Main->KRVtblSettings;
    s.Edit();
    if (value) s.FieldByName(column)->SetAsString(value);
    else s.FieldByName(column)->Clear();
    s.Post();
  }
  TScratchEnvironment Env;
  TScriptedDialogs Dialogs;
  TMainPtr Main;
  QString Answer;
  QStringList Answers;  // taken one by one before Answer
  std::function<void()> OnAsk;
  int Asked = 0;
};

TEST(TfrmMainStartupChecks, PassingChecksFillTheGlobalsAndAskNothing) {
  TStartedMain m;
  m.Set("FirstRun", "1");
  m.Main->show();
  EXPECT_TRUE(m.Dialogs.Shown.empty());
  EXPECT_FALSE(m.Main->TerminateRequested());
  EXPECT_EQ(m.Main->windowTitle(), "Vexmor Claim UB04");
  EXPECT_EQ(gBrandURL, "https://shop.example/forms");
  EXPECT_EQ(gUpdateURL, "https://update.example/ub04");
  EXPECT_EQ(gUpdateURLManual, gUpdateURL);  // empty: the automatic one
  EXPECT_EQ(gCurrentYear2, QDate::currentDate().toString("yy"));
  EXPECT_EQ(m.Asked, 0);
  EXPECT_TRUE(m.Dialogs.Started.empty());  // no automatic update in the new database
}

TEST(TfrmMainStartupChecks, WelcomeQuestionOnlyUntilAccepted) {
  TStartedMain m;
  m.Dialogs.Answers = {TMsgResult::No};
  m.Main->StartupChecks();  // the checks alone never ask it
  EXPECT_TRUE(m.Dialogs.Shown.empty());
  m.Main->show();
  ASSERT_EQ(m.Dialogs.Shown.size(), 1u);
  EXPECT_EQ(m.Dialogs.Shown[0].buttons, TMsgButtons::YesNo);
  EXPECT_TRUE(m.Main->CheckFirstRun());  // No stores nothing
  m.Main->hide();
  m.Dialogs.Answers = {TMsgResult::Yes};
  m.Main->show();
  EXPECT_EQ(m.Dialogs.Shown.size(), 2u);
  EXPECT_FALSE(m.Main->CheckFirstRun());
  EXPECT_EQ(m.Main->KRVtblSettings->FieldByName("FirstRun")->GetAsInteger(), 1);
  EXPECT_EQ(m.Main->HeaderIndex(), 9);  // the settings page is docked
  EXPECT_NE(m.Main->CurrentModule(), nullptr);
}

// A program password an older version kept as typed is replaced by its
// salted digest at the start, before it is asked: the same password opens
// the program, a wrong one does not, and the settings table's kept record
// never writes the old text back.
TEST(TfrmMainStartupChecks, APasswordKeptAsTypedIsStoredAsItsDigestAndStillOpens) {
  for (const char* answer : {"wrong", "Secret"}) {
    SCOPED_TRACE(answer);
    TStartedMain m;
    m.Set("ProgPassword", "Secret");
    m.Answer = answer;
    m.Main->show();
    EXPECT_EQ(m.Asked, 1);
    EXPECT_EQ(m.Main->TerminateRequested(), std::string(answer) == "wrong");
    const QString stored = QString::fromStdString(krvtest::FirstValue("UB04", "SELECT ProgPassword FROM tblSettings"));
    EXPECT_TRUE(stored.startsWith("$1$")) << stored.toStdString();
    EXPECT_EQ(stored.size(), 48);
    EXPECT_FALSE(stored.contains("Secret"));
    if (m.Main->TerminateRequested()) continue;
    m.Set("FirstRun", "1");
    EXPECT_EQ(QString::fromStdString(krvtest::FirstValue("UB04", "SELECT ProgPassword FROM tblSettings")), stored);
  }
}

// The welcome question waits for the program password: a wrong one ends
// the program before it is asked, and nothing is stored.
TEST(TfrmMainStartupChecks, WelcomeQuestionComesAfterThePassword) {
  for (const char* answer : {"wrong", "Secret"}) {
    SCOPED_TRACE(answer);
    TStartedMain m;
    m.Set("ProgPassword", "Secret");
    m.Answer = answer;
    m.Dialogs.Answers = {TMsgResult::Yes};
    size_t shownAtAsk = 99;
    m.OnAsk = [&] { shownAtAsk = m.Dialogs.Shown.size(); };
    m.Main->show();
    EXPECT_EQ(m.Asked, 1);
    EXPECT_EQ(shownAtAsk, 0u);  // nothing asked before the password
    bool welcomed = false;
    for (const auto& shown : m.Dialogs.Shown) welcomed = welcomed || shown.text.startsWith("Welcome");
    EXPECT_EQ(welcomed, std::string(answer) == "Secret");
    EXPECT_EQ(m.Main->CheckFirstRun(), std::string(answer) == "wrong");  // a wrong password stores nothing
    EXPECT_EQ(m.Main->TerminateRequested(), std::string(answer) == "wrong");
  }
}

struct TCheckFailure {
  const char* name;
  const char* cause;  // the text before "\nProgram will now close."
};

TEST(TfrmMainStartupChecks, AFailedCheckEndsTheProgramWithoutUpdating) {
  const QString support = SupportLine();
  for (const char* which : {"cancel", "wrong", "codes"}) {
    SCOPED_TRACE(which);
    TStartedMain m("opt/ub04", std::string(which) != "brand");
    m.Set("FirstRun", "1");
    m.Set("UpdateType", "1");
    QString cause;
    if (std::string(which) == "cancel" || std::string(which) == "wrong") {
      m.Set("ProgPassword", "Secret");
      m.Answer = std::string(which) == "wrong" ? "secret" : "";  // letter case counts
      cause = std::string(which) == "wrong" ? "Incorrect Password." : "Password Canceled.";
    } else if (std::string(which) == "codes") {
      krvtest::Exec("UB04", "UPDATE tblVersion SET CodesVersion = '1.00'");
      cause = "Application Version does not match the Database Version.  Application will now close." + support;
    } else {
      cause = "Missing Configuration File.  Application will now close." + support;
    }
    m.Main->StartupChecks();
    ASSERT_EQ(m.Dialogs.Shown.size(), 1u);
    EXPECT_EQ(m.Dialogs.Shown[0].text, cause + "\nProgram will now close." + support);
    EXPECT_TRUE(m.Main->TerminateRequested());
    EXPECT_TRUE(m.Dialogs.Started.empty());
  }
}

// Without "Brand.ini" the program ends before it makes or opens a database,
// with one message that names where the file was looked for.
TEST(TfrmMainStartupChecks, MissingBrandFileEndsBeforeAnyDatabase) {
  TStartedMain m("opt/ub04", false);
  ASSERT_EQ(m.Dialogs.Shown.size(), 1u);
  const QString text = m.Dialogs.Shown[0].text;
  EXPECT_EQ(text, "Missing Configuration File.  Application will now close.\nThe file \"Brand.ini\" is neither in " +
                      m.Env.Path("opt/ub04") + " nor in " + UserConfigFolder() + "." + SupportLine());
  EXPECT_EQ(text.count("Contact our support department"), 1);
  EXPECT_EQ(text.count("will now close"), 1);
  EXPECT_TRUE(m.Main->TerminateRequested());
  EXPECT_FALSE(m.Main->KRVdbMain->Connected());
  EXPECT_FALSE(QFile::exists(m.Env.Path("data") + "/Dalquintor/UB04/ub04.krv"));
  EXPECT_EQ(m.Main->ShowAndRun(), 1);
  EXPECT_FALSE(m.Main->isVisible());
}

// A wrong or cancelled program password ends the program with a non-zero
// code before its message loop runs, its window hidden again.
TEST(TfrmMainStartupChecks, FailedPasswordEndsTheProgramBeforeItsLoop) {
  for (const char* answer : {"", "wrong"}) {
    SCOPED_TRACE(answer);
    TStartedMain m;
    m.Set("FirstRun", "1");
    m.Set("ProgPassword", "Secret");
    m.Answer = answer;
    // Were the loop started, this would end it with 99.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(3000);
    EXPECT_EQ(m.Main->ShowAndRun(), 1);
    EXPECT_FALSE(m.Main->isVisible());
    ASSERT_EQ(m.Dialogs.Shown.size(), 1u);
    EXPECT_TRUE(m.Dialogs.Shown[0].text.contains("Program will now close."));
  }
  QCoreApplication::processEvents();
}

// Help > About > Ok: the box frees itself and the program goes on.
TEST(TfrmMainStartupChecks, AboutBoxClosesWithOk) {
  TStartedMain m;
  for (int round = 0; round < 2; ++round) {
    bool clicked = false;
    QTimer::singleShot(0, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* about = dynamic_cast<TfrmAbout*>(w); about && about->isVisible()) {
          about->cxbtnOk->click();
          clicked = true;
        }
      }
    });
    m.Main->About1->trigger();
    EXPECT_TRUE(clicked);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(dynamic_cast<TfrmAbout*>(w), nullptr);
  }
}

TEST(TfrmMainStartupChecks, PasswordAndAutomaticUpdate) {
  {
    TStartedMain m;
    m.Set("ProgPassword", "Secret");
    m.Set("UpdateType", "1");
    m.Answer = "Secret";
    m.Main->tmrInactivity->stop();
    m.Main->StartupChecks();
    EXPECT_EQ(m.Asked, 1);
    EXPECT_TRUE(m.Dialogs.Shown.empty());
    EXPECT_TRUE(m.Main->tmrInactivity->isActive());
    ASSERT_EQ(m.Dialogs.Started.size(), 1u);
    EXPECT_EQ(QFileInfo(m.Dialogs.Started[0].first).fileName(), "wuwstub.exe");
    EXPECT_EQ(m.Dialogs.Started[0].second, QStringList{"https://update.example/ub04"});
  }

  // The portable edition never starts the updater.
  TStartedMain portable("apps/Morva UB04");
  portable.Set("UpdateType", "1");
  portable.Main->StartupChecks();
  EXPECT_TRUE(portable.Dialogs.Shown.empty());
  EXPECT_TRUE(portable.Dialogs.Started.empty());
}

TEST(TfrmMainStartupChecks, IdleProgramAsksThePasswordAgain) {
  TStartedMain m;
  const QDateTime now = QDateTime::currentDateTime();
  // Without a password an idle tick asks nothing and the timer goes on...
  m.Main->SetLastActivity(now.addSecs(-6 * 60));
  m.Main->tmrInactivityTimer();
  EXPECT_TRUE(m.Main->tmrInactivity->isActive());
  EXPECT_EQ(m.Asked, 0);

  // ...so a password set later (here through the database, as another
  // workstation would) locks at the next idle tick.
  krvtest::Exec("UB04", "UPDATE tblSettings SET ProgPassword = 'Secret'");
  m.Answer = "Secret";
  m.Main->SetLastActivity(now.addSecs(-4 * 60));  // not idle long enough
  m.Main->tmrInactivityTimer();
  EXPECT_EQ(m.Asked, 0);
  m.Main->SetLastActivity(now.addSecs(-6 * 60));
  m.Main->tmrInactivityTimer();
  EXPECT_EQ(m.Asked, 1);
  EXPECT_TRUE(m.Main->tmrInactivity->isActive());
  EXPECT_TRUE(m.Dialogs.Shown.empty());

  // Input anywhere in the program counts as activity.
  m.Main->SetLastActivity({});
  m.Main->show();
  QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(m.Main->pnlMain, &move);
  EXPECT_GE(m.Main->LastActivity(), now);
}

// A wrong password at the idle lock is said and asked again; the docked
// screen is out of sight until the right one is typed. Cancel ends the
// program once the docked screen lets go: "Save Changes ?" when it holds
// unsaved changes.
TEST(TfrmMainStartupChecks, IdleLockAsksUntilRightAndWarnsBeforeUnsavedWorkIsLost) {
  TStartedMain m;
  m.ShowLockable();
  TfrmBaseToolbar* module = m.Main->CurrentModule();
  ASSERT_NE(module, nullptr);
  std::vector<bool> visibleWhileAsked;
  m.OnAsk = [&] { visibleWhileAsked.push_back(module->isVisible()); };
  const QDateTime idle = QDateTime::currentDateTime().addSecs(-6 * 60);

  m.Asked = 0;
  m.Answers = {"secret", "wrong"};  // letter case counts
  m.Main->SetLastActivity(idle);
  m.Main->tmrInactivityTimer();
  EXPECT_EQ(m.Asked, 3);
  EXPECT_EQ(visibleWhileAsked, std::vector<bool>(3, false));
  EXPECT_TRUE(module->isVisible());
  EXPECT_FALSE(m.Main->Locked());
  EXPECT_FALSE(m.Main->TerminateRequested());
  EXPECT_TRUE(m.Main->tmrInactivity->isActive());
  ASSERT_EQ(m.Dialogs.Shown.size(), 2u);
  EXPECT_TRUE(m.Dialogs.Shown[0].text.startsWith("Incorrect Password."));

  // Cancel with unsaved changes, then Cancel to saving them: the password
  // is asked again, so nothing is lost.
  module->SetSaveEnabled(true);
  m.Dialogs.Shown.clear();
  m.Asked = 0;
  m.Answers = {"", "Secret"};
  m.Dialogs.Answers = {TMsgResult::Cancel};
  m.Main->SetLastActivity(idle);
  m.Main->tmrInactivityTimer();
  EXPECT_EQ(m.Asked, 2);
  ASSERT_EQ(m.Dialogs.Shown.size(), 1u);
  EXPECT_EQ(m.Dialogs.Shown[0].text, "Save Changes ?");
  EXPECT_EQ(m.Dialogs.Shown[0].buttons, TMsgButtons::YesNoCancel);
  EXPECT_FALSE(m.Main->TerminateRequested());
  EXPECT_TRUE(module->isVisible());
}

// Yes (the changes saved) or No (given up) to that question ends the
// program, as Cancel does without changes.
TEST(TfrmMainStartupChecks, IdleLockCancelledEndsTheProgram) {
  const QDateTime idle = QDateTime::currentDateTime().addSecs(-6 * 60);
  const struct {
    bool unsaved;
    TMsgResult answer;
    QStringList shown;
  } cases[] = {
      {true, TMsgResult::Yes, {"Save Changes ?", "Settings Successfully Saved !"}},
      {true, TMsgResult::No, {"Save Changes ?"}},
      {false, TMsgResult::Yes, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.shown.join(", ").toStdString());
    TStartedMain c;
    c.ShowLockable();
    c.Main->CurrentModule()->SetSaveEnabled(k.unsaved);
    c.Answers = {""};
    c.Dialogs.Answers = {k.answer};
    c.Main->SetLastActivity(idle);
    c.Main->tmrInactivityTimer();
    ASSERT_EQ(c.Dialogs.Shown.size(), size_t(k.shown.size()) + 1);
    for (qsizetype i = 0; i < k.shown.size(); ++i) EXPECT_EQ(c.Dialogs.Shown[size_t(i)].text, k.shown[i]);
    EXPECT_TRUE(c.Dialogs.Shown.back().text.startsWith("Password Canceled.\nProgram will now close."));
    EXPECT_TRUE(c.Main->TerminateRequested());
  }
}

TEST(TfrmMainStartupChecks, SettingsReadersTakeOnlyOneAsTheFirstChoice) {
  TStartedMain m;
  const struct {
    const char* value;
    bool first;
  } cases[] = {{"1", true}, {"0", false}, {"2", false}, {nullptr, false}};
  for (const auto& c : cases) {
    m.Set("PrintMode", c.value);
    EXPECT_EQ(m.Main->CheckPrintMode(), c.first) << (c.value ? c.value : "NULL");
    m.Set("ZeroDollar", c.value);
    m.Main->ZeroDollar();
    EXPECT_EQ(gPrintZeroDollar, c.first);
  }
  m.Main->KRVtblSettings->Close();  // a reader opens the table itself
  EXPECT_TRUE(m.Main->CheckChargesTotals());
  EXPECT_EQ(gSettingValue, 1);
}

TEST(TfrmMainStartupChecks, CloseOffersTheBackupWhenChosen) {
  TStartedMain m;
  int prompts = 0;
  m.Main->ShowBackupPrompt = [&] { ++prompts; };
  EXPECT_TRUE(m.Main->FormCloseQuery());
  EXPECT_EQ(prompts, 0);
  m.Set("BackupType", "1");
  EXPECT_TRUE(m.Main->FormCloseQuery());
  EXPECT_EQ(prompts, 1);
}

// A backup holding one patient, DOE JANE, renamed DOE JOHN since: a
// restore that changed nothing leaves DOE JOHN. Answers the backup's path.
QString BackUpThenRename(TStartedMain& m) {
  krvtest::Exec("UB04", "INSERT INTO tblPatient (FL08_B) VALUES ('DOE JANE')");
  const QString backup = m.Env.Path("backup.ubf");
  m.Dialogs.FileNames = {backup};
  m.Main->BackupDataClick();
  krvtest::Exec("UB04", "UPDATE tblPatient SET FL08_B = 'DOE JOHN'");
  return backup;
}

// A restore that meets a record another workstation is editing changes
// nothing and says so in the clerk's words, not the engine's.
TEST(TfrmMainRestore, ARecordInUseElsewhereStopsTheRestoreWithAPlainMessage) {
  TStartedMain m;
  const QString backup = BackUpThenRename(m);
  ASSERT_TRUE(QFile::exists(backup));

  TOtherWorkstation other(m.Main->KRVdbMain->DatabaseFileName());
  TKRVTable& theirs = other.Table("tblPatient");
  theirs.First();
  theirs.Edit();  // another clerk has the patient open
  m.Dialogs.Shown.clear();
  m.Dialogs.FileNames = {backup};
  m.Main->AskRestoreMode = [] { return int(TdlgRestore::kReplace); };
  RunGuarded(m.Main.get(), [&] { m.Main->RestoreDataClick(); });
  QString shown;
  for (const auto& s : m.Dialogs.Shown) shown += s.text + "\n";
  EXPECT_FALSE(WithoutOutsidePaths(shown).contains("Engine Error")) << shown.toStdString();
  EXPECT_EQ(shown, QString::fromStdString(RestoreLockedText("tblPatient")) + "\n");
  EXPECT_TRUE(shown.contains("another workstation is working in the Patient list")) << shown.toStdString();
  theirs.Cancel();
  EXPECT_EQ(krvtest::FirstValue("UB04", "SELECT FL08_B FROM tblPatient"), "DOE JOHN");
}

// "Restore Data" given a named pipe, a folder or a device: the check of
// the chosen file, and the restore itself when the file was swapped for
// one after the check, refuse it at once by name, never wait on it, and
// nothing is restored. (A pipe nobody writes would hold either for ever.)
TEST(TfrmMainRestore, APathThatIsNotARegularFileIsRefusedAtOnceByName) {
  TStartedMain m;
  const QString backup = BackUpThenRename(m);
  const QString fifo = m.Env.Path("pipe.ubf"), folder = m.Env.Path("folder.ubf");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString swapped = m.Env.Path("swapped.ubf");
  // What stands at `swapped` once the check is done: `kind`.
  auto swapIn = [&](const QString& kind) {
    QFile::remove(swapped);
    QDir().rmdir(swapped);
    const QByteArray at = QFile::encodeName(swapped);
    if (kind == "pipe") {
      ASSERT_EQ(::mkfifo(at.constData(), 0600), 0);
    } else if (kind == "folder") {
      ASSERT_TRUE(QDir().mkpath(swapped));
    } else if (kind == "device") {
      ASSERT_EQ(::symlink("/dev/null", at.constData()), 0);
    }
  };
  const struct {
    const char* Kind;
    bool AtRestore;  // swapped in after the check
  } cases[] = {{"pipe", false}, {"folder", false}, {"device", false},
               {"pipe", true},  {"folder", true},  {"device", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + (c.AtRestore ? " at the restore" : " at the check"));
    QString chosen = QString(c.Kind) == "pipe" ? fifo : QString(c.Kind) == "folder" ? folder : "/dev/null";
    int asked = 0;
    if (c.AtRestore) {
      swapIn("none");
      ASSERT_TRUE(QFile::copy(backup, swapped));
      chosen = swapped;
    }
    m.Main->AskRestoreMode = [&] {
      ++asked;
      if (c.AtRestore) swapIn(c.Kind);
      return int(TdlgRestore::kReplace);
    };
    m.Dialogs.Shown.clear();
    m.Dialogs.FileNames = {chosen};
    krvtest::TPipeRescue rescue(QFile::encodeName(c.AtRestore ? swapped : fifo).toStdString());
    RunGuarded(m.Main.get(), [&] { m.Main->RestoreDataClick(); });
    EXPECT_FALSE(rescue.Done()) << "Restore Data waited on the pipe";
    EXPECT_EQ(asked, c.AtRestore ? 1 : 0);
    ASSERT_EQ(m.Dialogs.Shown.size(), 1u);
    EXPECT_EQ(m.Dialogs.Shown[0].text,
              chosen + " is not a regular file (a named pipe, a device or a folder); nothing is restored from it, "
                       "and the data is as it was.");
    EXPECT_EQ(krvtest::FirstValue("UB04", "SELECT FL08_B FROM tblPatient"), "DOE JOHN");
  }
}

// A full disk during "Restore Data" reaches the clerk in the system's words
// (the disk is full), not as a generic failure, and nothing changes.
TEST(TfrmMainRestore, AFullDiskIsShownAsSuch) {
  TStartedMain m;
  const QString backup = BackUpThenRename(m);
  m.Dialogs.Shown.clear();
  m.Dialogs.FileNames = {backup};
  m.Main->AskRestoreMode = [] { return int(TdlgRestore::kReplace); };
  TKRVDatabaseFile::FaultHook = [](const char* call) { return std::string(call) == "write" ? ENOSPC : 0; };
  RunGuarded(m.Main.get(), [&] { m.Main->RestoreDataClick(); });
  TKRVDatabaseFile::FaultHook = nullptr;
  QString shown;
  for (const auto& s : m.Dialogs.Shown) shown += s.text + "\n";
  EXPECT_TRUE(shown.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << shown.toStdString();
  EXPECT_FALSE(WithoutOutsidePaths(shown).contains("Records Restored")) << shown.toStdString();
  EXPECT_EQ(krvtest::FirstValue("UB04", "SELECT FL08_B FROM tblPatient"), "DOE JOHN");
}
