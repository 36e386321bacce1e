// The first start on a new data folder makes the database. Two copies of
// the program started at the same moment there (two processes, each the
// program's own start) both start: one makes the file, the other waits for
// it and opens it, and neither shows an engine error. A copy that waits
// longer than the bound says why and ends; what a start cut short left
// behind keeps no later start from making the file.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <string>

#include "AppTestEnvironment.h"
#include "KRVTestChild.h"
#include "ScriptedDialogs.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/Main.h"
#include "engine/client/KRVDatabase.h"
#include "platform/KRVLockFile.h"

namespace simultaneous {

struct TMainDeleter {
  void operator()(TfrmMain* main) const {
    main->Release();
    delete main;
  }
};
using TMainPtr = std::unique_ptr<TfrmMain, TMainDeleter>;

// A start in a process of its own that waits for the byte on `go` and
// then runs the program's start; it writes every message it was shown to
// `report` and answers 0 when its window came up on a connected database.
pid_t StartWhenTold(int go, int report) {
  return krvtest::ForkChild([go, report] {
    char c = 0;
    if (!krvtest::ReadByteWithin(go, c, 20000)) return 2;
    TScriptedDialogs dialogs;
    TMainPtr main(TfrmBase::Create<TfrmMain>());
    const bool up = main->KRVdbMain->Connected() && !main->TerminateRequested();
    for (const auto& shown : dialogs.Shown) {
      const QByteArray text = shown.text.toUtf8() + '\n';
      if (::write(report, text.constData(), size_t(text.size())) < 0) return 3;
    }
    return up ? 0 : 1;
  });
}

// What is readable on `fd` now (the children have ended).
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  struct pollfd p {fd, POLLIN, 0};
  while (::poll(&p, 1, 0) == 1) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  return text;
}

QString DataFolder(const TScratchEnvironment& env) { return env.Path("data") + "/Dalquintor/UB04/"; }

// A start in this process on a new data folder, its messages scripted.
struct TNewDataFolder {
  TScratchEnvironment Env;
  TScriptedDialogs Dialogs;
  QString Data = DataFolder(Env);
  TNewDataFolder() {
    SetExecutableFolder(Env.Path("opt/ub04"));
    QDir().mkpath(Data);
  }
};


TEST(SimultaneousStart, TwoFirstStartsAtOnceBothStartOnTheOneDatabase) {
  // Each round on a new, empty data folder; starting together, the two
  // used to make the file at once and refuse each other.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TScratchEnvironment env;
    SetExecutableFolder(env.Path("opt/ub04"));
    int go[2], report[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(report), 0);
    const pid_t first = StartWhenTold(go[0], report[1]);
    const pid_t second = StartWhenTold(go[0], report[1]);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    const int firstEnd = krvtest::FinishChild(first);
    const int secondEnd = krvtest::FinishChild(second);
    const std::string shown = Drain(report[0]);
    for (int fd : {go[0], go[1], report[0], report[1]}) ::close(fd);
    EXPECT_EQ(firstEnd, 0) << shown;
    EXPECT_EQ(secondEnd, 0) << shown;
    EXPECT_EQ(krvtest::WithoutOutsidePaths(shown).find("Native error"), std::string::npos) << shown;
    const QString data = DataFolder(env);
    EXPECT_TRUE(QFileInfo(data + "ub04.krv").isFile());
    EXPECT_FALSE(QFileInfo::exists(data + "ub04.krv.new"));
    EXPECT_FALSE(QFileInfo::exists(data + "ub04.krv.new-lock"));
  }
}

TEST(SimultaneousStart, AStartThatWaitsBeyondTheBoundSaysWhyAndEnds) {
  TNewDataFolder folder;
  const QString& data = folder.Data;
  // Another copy is making the file and does not finish.
  TKRVLockFile maker((data + "ub04.krv.new-lock").toStdString());
  ASSERT_TRUE(maker.Lock(0)) << maker.Error();
  const int kept = gDatabaseMakeWaitMs;
  gDatabaseMakeWaitMs = 300;
  {
    TMainPtr main(TfrmBase::Create<TfrmMain>());
    EXPECT_TRUE(main->TerminateRequested());
    EXPECT_FALSE(main->KRVdbMain->Connected());
  }
  gDatabaseMakeWaitMs = kept;
  ASSERT_EQ(folder.Dialogs.Shown.size(), 1u);
  const QString text = folder.Dialogs.Shown[0].text;
  EXPECT_TRUE(text.startsWith("Another copy of the program is making the database '" + data + "ub04.krv'"))
      << text.toStdString();
  EXPECT_FALSE(WithoutOutsidePaths(text).contains("Native error")) << text.toStdString();
  EXPECT_FALSE(QFileInfo::exists(data + "ub04.krv"));
}

TEST(SimultaneousStart, WhatAStartCutShortLeftDoesNotHoldTheNext) {
  TNewDataFolder folder;
  const QString& data = folder.Data;
  // The lock file, a half-made file and its journal of a start that was
  // killed while it made the database (its lock went with it).
  for (const char* name : {"ub04.krv.new-lock", "ub04.krv.new", "ub04.krv.new-journal"}) {
    QFile file(data + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, '\x5a'));
  }
  {
    TMainPtr main(TfrmBase::Create<TfrmMain>());
    EXPECT_TRUE(main->KRVdbMain->Connected());
    EXPECT_FALSE(main->TerminateRequested());
  }
  EXPECT_TRUE(folder.Dialogs.Shown.empty()) << folder.Dialogs.Shown[0].text.toStdString();
  EXPECT_TRUE(QFileInfo(data + "ub04.krv").isFile());
  for (const char* name : {"ub04.krv.new-lock", "ub04.krv.new", "ub04.krv.new-journal"})
    EXPECT_FALSE(QFileInfo::exists(data + name)) << name;
}

}  // namespace simultaneous
