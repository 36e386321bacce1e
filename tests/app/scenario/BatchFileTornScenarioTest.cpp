// The ECH batch file of a shared folder ends with bytes that are not a
// whole page. The program on another workstation was killed half-way
// through a page it was appending: the clerk sends a claim and answers
// Append, the piece is taken back before the clerk's page is written, and
// the program says so. Bytes that no writer of this program can tell as
// its own piece (another program's, or a piece of unknown origin) are
// kept: the clerk's page starts on a line of its own after a form-feed
// line, and the program says that they were kept.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "BatchFileBytes.h"
#include "OtherCopy.h"
#include "ListedClaims.h"
#include "ScenarioHarness.h"
#include "app/claims/ClaimList.h"
#include "app/shell/About.h"
#include "app/shell/ShellHooks.h"
#include "platform/KRVSharedFile.h"

namespace batchtorn {

using batchbytes::FileBytes;
using batchbytes::PutFileBytes;

// The claim stored and listed, its row selected.
TfrmClaimList* SelectedListedClaim(TScenario& s) {
  listed::StoreListedClaim(s, "Doe, Jane", "010121");
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  if (list) TScenario::ClickRow(list->grdData, 0, 1);
  return list;
}

// The clerk sends the selected claim to `batch`, which exists, and
// answers Append. The messages shown.
QStringList AppendTo(TScenario& s, const QString& batch) {
  s.Dialogs.Shown.clear();
  TScenario::WhenModal<TfrmOverwrite>([](TfrmOverwrite& question) { question.btnAppend->click(); });
  s.Dialogs.Answers = {TMsgResult::Yes};
  s.Dialogs.FileNames = {batch};
  EXPECT_TRUE(s.Button("btnMTBECH"));
  QStringList shown;
  for (const auto& message : s.Dialogs.Shown) shown << message.text;
  return shown;
}

// A batch file that holds one earlier page.
const QByteArray kEarlier = "\x0c\r\nEARLIER PAGE\r\n" + QByteArray(400, 'E') + "\r\n\x0c\r\n";

// The long page the other workstation appends.
QByteArray LongPage() {
  QByteArray page;
  for (int line = 0; line < 250; ++line) page += QByteArray(78, 'K') + "\r\n";
  return page + "\x0c\r\n";
}

}  // namespace batchtorn

using namespace batchtorn;

// The other workstation's program (a process of its own, a fresh run of
// this test program: the child test below) appends a long page and is
// killed (SIGKILL) half-way through writing it: the file system refuses bytes
// beyond a size, and the program is killed when it meets that limit. The
// file held whole pages, or ended with a line that is no page (kept, with
// the clerk's page on a line of its own after it).
TEST(BatchFileTorn, APieceAnotherCopyWasWritingWhenItWasKilledIsTakenBackAndTheClerkIsTold) {
  TScenario s;
  TfrmClaimList* list = SelectedListedClaim(s);
  ASSERT_NE(list, nullptr);
  const QByteArray longPage = LongPage();
  const struct {
    const char* What;
    QByteArray Before;
    QByteArray Joint;
    QString Kept;
  } cases[] = {
      {"whole pages", kEarlier, "", ""},
      {"a line that is no page", kEarlier + "NOTES", "\r\n\x0c\r\n",
       " Before it, the file ended with 5 bytes that are not a whole page. They were kept as they were, and this "
       "page was written after them, on a line of its own after a form-feed line."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const QString batch = s.Env.Path("batch.txt");
    PutFileBytes(batch, c.Before);
    // Room for the writer's note of the page, not for the page in the file.
    const rlim_t limit = rlim_t(longPage.size() + 150);
    ASSERT_LT(limit, rlim_t(c.Before.size() + longPage.size()));
    TOtherCopy other(QStringLiteral("BatchFileTornOtherCopy.AppendsUntilKilled"),
                     {{"UB04_OTHER_BATCH", batch}, {"UB04_OTHER_LIMIT", QString::number(limit)}});
    EXPECT_EQ(other.Finish(), -1);  // ended by a signal
    const QByteArray torn = FileBytes(batch);
    ASSERT_EQ(torn, (c.Before + c.Joint + longPage).left(qsizetype(limit)));

    const QStringList shown = AppendTo(s, batch);
    EXPECT_TRUE(shown.contains("The batch file " + batch + " ended with a piece of a page (" +
                               QString::number(torn.size() - c.Before.size()) +
                               " bytes) that this program was writing when it stopped. That piece was taken back." +
                               c.Kept))
        << shown.join("\n|").toStdString();
    EXPECT_EQ(s.LastMessage(), "Successfully appended to ECH File '" + batch + "'\n\n1 claim written (1 page).");
    const QByteArray bytes = FileBytes(batch);
    ASSERT_TRUE(bytes.startsWith(c.Before + c.Joint));
    const QByteArray page = bytes.mid(c.Before.size() + c.Joint.size());
    EXPECT_TRUE(page.contains("PCN-010121")) << page.left(200).toStdString();
    EXPECT_FALSE(page.contains("KKKK"));
    EXPECT_TRUE(page.endsWith("\r\n\x0c\r\n"));
    EXPECT_EQ(page.count("\r\n"), 64);
    EXPECT_FALSE(std::filesystem::exists(TKRVSharedFile::NoteName(QFile::encodeName(batch).toStdString())));
    list->actFileClose->trigger();
  }
}

// Run as a child by the test above: appends the long page to the batch
// file named in the environment, the process's file-size limit set as it
// tells, and is killed when it meets that limit.
TEST(BatchFileTornOtherCopy, AppendsUntilKilled) {
  const QString batch = QString::fromLocal8Bit(qgetenv("UB04_OTHER_BATCH"));
  if (batch.isEmpty())
    GTEST_SKIP() << "run by BatchFileTorn.APieceAnotherCopyWasWritingWhenItWasKilledIsTakenBackAndTheClerkIsTold";
  const rlim_t limit = rlim_t(qgetenv("UB04_OTHER_LIMIT").toULongLong());
  TScenario s;
  const QByteArray longPage = LongPage();
  ClaimServices().WriteClaimPrintImage = [&](QIODevice& page, int) { page.write(longPage); };
  s.Dialogs.FileNames = {batch};
  s.Main->AskAppendOverwrite = [](const QString&) { return 1; };
  ::signal(SIGXFSZ, [](int) { ::kill(::getpid(), SIGKILL); });
  const rlimit limited{limit, limit};
  ::setrlimit(RLIMIT_FSIZE, &limited);
  s.Main->OpenBatchFile("1");
}

// The file ends with bytes no writer of this program tells as its own:
// a piece of a page without a note, notes after the last form-feed line,
// a page whose last line end is missing, a file that holds no form-feed
// line. Every byte is kept; the clerk's page starts whole on a line of its
// own after a form-feed line, and the clerk is told what was kept.
TEST(BatchFileTorn, BytesThatAreNoWholePageAreKeptAndTheClerksPageStartsOnALineOfItsOwn) {
  TScenario s;
  TfrmClaimList* list = SelectedListedClaim(s);
  ASSERT_NE(list, nullptr);
  const struct {
    const char* What;
    QByteArray Before;
    QByteArray Joint;
    int Unended;
  } cases[] = {
      {"a piece of a page", kEarlier + "HALF A PAGE\r\nGENERAL HOSP", "\r\n\x0c\r\n", 25},
      {"notes after a form-feed line", kEarlier + "NOTES\r\n", "\x0c\r\n", 7},
      {"a page without its last line end", kEarlier + "LAST PAGE\r\n\x0c", "\r\n", 12},
      {"no form-feed line", "A NOTES FILE\r\n", "\x0c\r\n", 14},
      {"a form feed alone", "\x0c", "\r\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const QString batch = s.Env.Path("batch.txt");
    PutFileBytes(batch, c.Before);
    const QStringList shown = AppendTo(s, batch);
    const QString kept = c.Unended == 1 ? QStringLiteral("1 byte that is not a whole page. It was kept as it was, and "
                                                         "this page was written after it")
                                        : QString::number(c.Unended) +
                                              " bytes that are not a whole page. They were kept as they were, and "
                                              "this page was written after them";
    EXPECT_TRUE(shown.contains("The batch file " + batch + " ended with " + kept +
                               ", on a line of its own after a form-feed line."))
        << shown.join("\n|").toStdString();
    EXPECT_FALSE(WithoutOutsidePaths(shown.join("\n")).contains("taken back"));
    EXPECT_EQ(s.LastMessage(), "Successfully appended to ECH File '" + batch + "'\n\n1 claim written (1 page).");
    const QByteArray bytes = FileBytes(batch);
    ASSERT_TRUE(bytes.startsWith(c.Before + c.Joint)) << bytes.left(200).toStdString();
    const QByteArray page = bytes.mid(c.Before.size() + c.Joint.size());
    EXPECT_TRUE(page.contains("PCN-010121")) << page.left(200).toStdString();
    EXPECT_EQ(page.count("\r\n"), 64);
    EXPECT_TRUE(page.endsWith("\r\n\x0c\r\n"));
    list->actFileClose->trigger();
  }
}
