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
#include "engine/sql/KRVQuery.h"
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

// A batch file read as a reader of the printed form reads it: pages ended
// by form-feed lines after the file's first line, each of 63 text lines;
// the service lines in lines 18 to 39, their charges in columns 61 to 70,
// and the page line (line 40) with the claim's total charges at 61 on its
// last page.
struct TReadBatch {
  std::vector<int> LinesPerPage;  // text lines of each page
  int ServiceLines = 0;           // service lines over every page
  double Charges = 0;             // their charges summed
  QString Total;                  // the total on the last page's page line
  QStringList PageNumbers;        // "page of count" of each page line
};

TReadBatch ReadBatch(const QByteArray& file) {
  TReadBatch read;
  const QStringList lines = QString::fromLatin1(file.mid(kStart.size())).split(QStringLiteral("\r\n"));
  QStringList page;
  for (const QString& line : lines) {
    if (line != QStringLiteral("\f")) {
      page << line;
      continue;
    }
    read.LinesPerPage.push_back(static_cast<int>(page.size()));
    if (page.size() >= 40) {
      for (int i = 17; i < 39; ++i)
        if (!page[i].trimmed().isEmpty()) {
          ++read.ServiceLines;
          read.Charges += page[i].mid(60, 10).trimmed().toDouble();
        }
      read.PageNumbers << page[39].mid(9, 6).trimmed() + QStringLiteral(" of ") + page[39].mid(15, 5).trimmed();
      read.Total = page[39].mid(60, 10).trimmed();
    }
    page.clear();
  }
  return read;
}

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
  // Runs `sql` with the claim id `id` as :ID on the program's database.
  void ExecWithId(const char* sql, int32_t id) {
    TKRVQuery q;
    q.SetDatabaseName(Main->KRVdbMain->DatabaseName());
    q.SetSQL(sql);
    q.ParamByName("ID").SetAsInteger(id);
    q.ExecSQL();
  }
  // The pages of the claim's rows as stored, in line order.
  std::vector<int> StoredPages(int32_t id) {
    TKRVQuery q;
    q.SetDatabaseName(Main->KRVdbMain->DatabaseName());
    q.SetSQL("SELECT Page FROM tbl_PARTC_Main WHERE Claim_ID = :ID ORDER BY Line");
    q.ParamByName("ID").SetAsInteger(id);
    q.Open();
    std::vector<int> pages;
    for (; !q.Eof(); q.Next()) pages.push_back(static_cast<int>(q.Field(0)->GetAsInteger()));
    q.Close();
    return pages;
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

// Other software stored a claim's rows on page 0 and -1, or all 23 on page
// 1. The ECH file deals them as the claim screens and the list's print
// do: the rows of page 0 and below on page 1, the 23rd row of a page onto
// page 2. So both give the file of the claim stored as 22 rows on page 1
// and one on page 2, byte for byte: every row in the file, every page of
// the form's 63 lines, "1 of 2" and "2 of 2", the total the sum of the
// rows. The stored claim stays as it was.
TEST_F(ClaimListECH, RowsOnPageZeroOrBelowAndPagesOfMoreThan22RowsAreDealtAsTheScreensDealThem) {
  QString lines23;
  for (const QString& name : Cases)
    if (name.endsWith(QStringLiteral("/lines23"))) lines23 = name;
  ASSERT_FALSE(lines23.isEmpty());
  const int32_t id = Ids.at(lines23);
  const std::vector<int> asFixture = StoredPages(id);
  ASSERT_EQ(asFixture.size(), 23u);
  const struct {
    const char* What;
    std::vector<const char*> Statements;
  } cases[] = {
      {"23 rows on page 1", {"UPDATE tbl_PARTC_Main SET Page = 1 WHERE Claim_ID = :ID"}},
      {"rows on page -1 and 0",
       {"UPDATE tbl_PARTC_Main SET Page = -1 WHERE Claim_ID = :ID AND Line = 1",
        "UPDATE tbl_PARTC_Main SET Page = 0 WHERE Claim_ID = :ID AND Line = 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    for (const char* sql : c.Statements) ExecWithId(sql, id);
    const std::vector<int> stored = StoredPages(id);
    const QString file = Env.Path(QStringLiteral("dealt.txt"));
    QFile::remove(file);
    Select({lines23});
    const auto shown = RunECH(file);
    const QByteArray bytes = ReadAll(file);
    EXPECT_EQ(bytes, kStart + Pages.at(lines23));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, "ECH File '" + file + "' Successfully created\n\n1 claim written (2 pages).");
    const TReadBatch read = ReadBatch(bytes);
    EXPECT_EQ(read.LinesPerPage, std::vector<int>({63, 63}));
    EXPECT_EQ(read.PageNumbers, QStringList({"1 of 2", "2 of 2"}));
    EXPECT_EQ(read.ServiceLines, 23);
    EXPECT_EQ(read.Total, QString::number(read.Charges, 'f', 2));
    EXPECT_EQ(StoredPages(id), stored);
    List->actFileClose->trigger();
    // Back as the fixture stores it.
    ExecWithId("UPDATE tbl_PARTC_Main SET Page = 1 WHERE Claim_ID = :ID AND Line < 23", id);
    ExecWithId("UPDATE tbl_PARTC_Main SET Page = 2 WHERE Claim_ID = :ID AND Line = 23", id);
    ASSERT_EQ(StoredPages(id), asFixture);
  }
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
