// The ECH batch file written through the claim list, as a user makes it:
// claims selected in the list, the ECH action, the file chosen in the file
// dialog and the append/overwrite question answered. Every fixture claim
// gives its fixture file byte for byte, appended or new, several claims in
// selection order, under a German locale too; a cancel or a failed write
// leaves the file as it was and reports no success.
#include <gtest/gtest.h>

#include "app/claims/ClaimFixtureFolders.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLocale>

#include <sys/resource.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <map>
#include <vector>

#include "app/claims/ClaimFixture.h"
#include "app/claims/ClaimList.h"
#include "app/claims/ClaimModules.h"
#include "app/claims/ClaimSession.h"
#include "app/claims/ClaimStore.h"
#include "app/output/OutputModules.h"
#include "app/shell/Main.h"
#include "app/shell/ModuleRegistry.h"
#include "app/shell/ShellHooks.h"
#include "app/shell/ShellModules.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"
#include "platform/grid/KRVDBGrid.h"
#include "AppTestEnvironment.h"
#include "ScriptedDialogs.h"

namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

const QByteArray kStart("\x0c\r\n");

// The program with its main window, the claim list docked, and every
// fixture claim stored.
class ClaimListECH : public ::testing::Test {
 protected:
  void SetUp() override {
    SetExecutableFolder(Env.Path("opt/ub04"));
    QDir().mkpath(Env.Path("opt/ub04"));
    ClearModuleRegistry();
    RegisterShellModules();
    RegisterClaimModules();
    RegisterOutputModules();
    Main = TfrmBase::Create<TfrmMain>();
    TKRVTable& s = *Main->KRVtblSettings;
    s.Edit();
    s.FieldByName("FirstRun")->SetAsInteger(1);
    s.Post();
    Main->show();
    for (const QString& name : ClaimFixtureFiles()) {
      TClaimRecord record;
      QString error;
      ASSERT_TRUE(LoadClaimJsonFile(name, record, &error)) << error.toStdString();
      TClaimSaveOptions options;
      options.Mode = TClaimSaveMode::AsStored;
      const TClaimSaveResult saved = SaveClaimRecord(*Main->KRVdbMain, record, options);
      ASSERT_TRUE(saved.Ok()) << name.toStdString() << ": " << saved.Message.toStdString();
      const QString base = name.chopped(5);  // a case is known by its path
      Cases.push_back(base);
      Ids[base] = record.IDPART_A;
      const QByteArray expected = ReadAll(base + QStringLiteral(".ech"));
      ASSERT_TRUE(expected.startsWith(kStart)) << base.toStdString();
      Pages[base] = expected.mid(kStart.size());
    }
    ASSERT_FALSE(Cases.empty());
    Main->ShowModule(1);
    List = dynamic_cast<TfrmClaimList*>(Main->CurrentModule());
    ASSERT_NE(List, nullptr);
    List->grdData->Model()->Reload();
  }
  void TearDown() override {
    Main->CloseBatchFile();
    Main->Release();
    delete Main;
    ClearModuleRegistry();
    ClaimServices().WriteClaimPrintImage = nullptr;
  }

  // Selects the claims in the order given, as Ctrl+clicks would.
  void Select(const QStringList& names) {
    TKRVDBGrid* grid = List->grdData;
    grid->clearSelection();
    const int idColumn = grid->Model()->ColumnOfField("IDPART_A");
    bool first = true;
    for (const QString& name : names) {
      int row = -1;
      for (int r = 0; r < grid->Model()->rowCount(); ++r)
        if (grid->Model()->CellText(r, idColumn).toInt() == Ids.at(name)) row = r;
      ASSERT_GE(row, 0) << name.toStdString();
      grid->SelectRow(row, !first);
      first = false;
    }
  }
  // Runs ECH with the confirmation answered Yes; the messages it showed.
  std::vector<TScriptedDialogs::TShown> RunECH(const QString& file, int answer = 5) {
    Dialogs.Shown.clear();
    Dialogs.Answers = {TMsgResult::Yes};
    if (!file.isEmpty()) Dialogs.FileNames = {file};
    Main->AskAppendOverwrite = [answer](const QString&) { return answer; };
    List->actFileECH->trigger();
    return Dialogs.Shown;
  }
  static bool Succeeded(const std::vector<TScriptedDialogs::TShown>& shown) {
    for (const auto& s : shown)
      if (s.text.contains(QLatin1String("Successfully created")) || s.text.contains(QLatin1String("Successfully appended")))
        return true;
    return false;
  }
  // The error shown, or empty.
  static QString ErrorShown(const std::vector<TScriptedDialogs::TShown>& shown) {
    for (const auto& s : shown)
      if (s.kind == TMsgKind::Error) return s.text;
    return QString();
  }
  QByteArray PagesOf(const QStringList& names) const {
    QByteArray bytes;
    for (const QString& n : names) bytes += Pages.at(n);
    return bytes;
  }

  TScratchEnvironment Env;
  TScriptedDialogs Dialogs;
  TfrmMain* Main = nullptr;
  TfrmClaimList* List = nullptr;
  QStringList Cases;
  std::map<QString, int32_t> Ids;
  std::map<QString, QByteArray> Pages;
};

TEST_F(ClaimListECH, EachClaimGivesItsFixtureFileNewAndAppended) {
  for (const QString& name : Cases) {
    SCOPED_TRACE(name.toStdString());
    const QString file = Env.Path(QString::number(Ids.at(name)) + QStringLiteral(".txt"));
    Select({name});
    const auto shown = RunECH(file);
    EXPECT_EQ(ReadAll(file), kStart + Pages.at(name));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().text, "Send this claim to ECH file.");
    EXPECT_TRUE(shown.back().text.startsWith("ECH File '" + file + "' Successfully created\n\n1 claim written (")) << shown.back().text.toStdString();
    EXPECT_TRUE(List->actFileClose->isEnabled());
    List->actFileClose->trigger();
    EXPECT_FALSE(List->actFileClose->isEnabled());

    // Appended to a file that holds something: no leading form-feed line.
    const QByteArray old("EARLIER RUN\r\n\x0c\r\n");
    WriteAll(file, old);
    const auto appended = RunECH(file, 1);
    EXPECT_EQ(ReadAll(file), old + Pages.at(name));
    ASSERT_FALSE(appended.empty());
    EXPECT_TRUE(appended.back().text.startsWith("Successfully appended to ECH File '" + file + "'\n\n1 claim written ("))
        << appended.back().text.toStdString();
    List->actFileClose->trigger();
  }
}

TEST_F(ClaimListECH, SeveralClaimsInSelectionOrderAlsoUnderAGermanLocale) {
  QStringList order = Cases;
  std::reverse(order.begin(), order.end());
  if (order.size() > 2) order.move(0, 1);  // neither row order nor its reverse
  const QByteArray expected = kStart + PagesOf(order);
  Select(order);
  const QString file = Env.Path("batch.txt");
  auto shown = RunECH(file);
  EXPECT_EQ(ReadAll(file), expected);
  if (order.size() > 1) {
    EXPECT_EQ(shown.front().text, QStringLiteral("Send these %1 claims to ECH file.").arg(order.size()));
  }
  QStringList ids;
  for (const QString& n : order) ids << QString::number(Ids.at(n));
  EXPECT_EQ(ClaimSession().lbBufferClaimPrint, ids);
  // A second run appends to the open file without asking.
  Select(order);
  RunECH(QString());
  EXPECT_EQ(ReadAll(file), expected + PagesOf(order));
  List->actFileClose->trigger();

  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const std::string cBefore = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // where the system has it
  Select(order);
  const QString german = Env.Path("german.txt");
  shown = RunECH(german);
  QLocale::setDefault(before);
  std::setlocale(LC_ALL, cBefore.c_str());
  EXPECT_EQ(ReadAll(german), expected);
  EXPECT_TRUE(Succeeded(shown));
}

TEST_F(ClaimListECH, ACancelEndsTheRunAndLeavesTheFileAlone) {
  Select(Cases);
  // Cancel at the file choice: nothing written, no success, no second ask.
  Dialogs.Shown.clear();
  Dialogs.Answers = {TMsgResult::Yes};
  Dialogs.FileNames.clear();
  List->actFileECH->trigger();
  EXPECT_FALSE(Succeeded(Dialogs.Shown));
  EXPECT_TRUE(Main->BatchFileName().isEmpty());
  // Cancel at the append/overwrite question.
  const QString file = Env.Path("kept.txt");
  const QByteArray old("KEEP ME\r\n");
  WriteAll(file, old);
  int asked = 0;
  Dialogs.Shown.clear();
  Dialogs.Answers = {TMsgResult::Yes};
  Dialogs.FileNames = {file, file, file};
  Main->AskAppendOverwrite = [&](const QString&) {
    ++asked;
    return 2;
  };
  List->actFileECH->trigger();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(Succeeded(Dialogs.Shown));
  EXPECT_EQ(ReadAll(file), old);
  // Answering No to the question writes nothing either.
  Dialogs.Shown.clear();
  Dialogs.Answers = {TMsgResult::No};
  Dialogs.FileNames = {file};
  List->actFileECH->trigger();
  EXPECT_EQ(Dialogs.Shown.size(), 1u);
  EXPECT_EQ(ReadAll(file), old);
}

// The file system refuses bytes beyond a size: a page that does not fit is
// taken back whole, the run stops with an error that says why and no
// success message.
TEST_F(ClaimListECH, AWriteErrorHalfWayLeavesWholePagesOnly) {
  std::signal(SIGXFSZ, SIG_IGN);
  const QString first = Cases.front();
  const QString second = Cases.back();
  const QByteArray old("OLD\r\n");
  const struct {
    const char* what;
    qint64 limit;  // bytes the file may hold
    QByteArray after;
  } cases[] = {
      {"first page", old.size() + Pages.at(first).size() / 2, old},
      // The file's line is no page: the first page follows it after a form-feed line.
      {"second claim", old.size() + kStart.size() + Pages.at(first).size() + 100, old + kStart + Pages.at(first)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString file = Env.Path(QStringLiteral("full.txt"));
    WriteAll(file, old);
    Select(first == second ? QStringList{first} : QStringList{first, second});
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(c.limit);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto shown = RunECH(file, 1);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(Succeeded(shown));
    // The system's reason, for the file it names.
    const QString error = ErrorShown(shown);
    EXPECT_TRUE(error.contains(file) && error.contains("File too large")) << error.toStdString();
    EXPECT_EQ(ReadAll(file), c.after);
    List->actFileClose->trigger();
  }
  std::signal(SIGXFSZ, SIG_DFL);
}

}  // namespace
