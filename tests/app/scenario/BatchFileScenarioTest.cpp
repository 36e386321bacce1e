// The ECH batch file in a folder two workstations share: a second copy of
// the program (a process of its own, a fresh run of this test program) overwrites the file the clerk's workstation is
// writing, or appends to it at the same time; every page the clerk was told
// was written is in the file at the name, whole. Overwrite keeps the file
// itself (its mode with it), and ECH to a file that exists asks one
// question: the program's Append / Overwrite / Cancel.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "BatchFileBytes.h"
#include "OtherCopy.h"
#include "ScenarioHarness.h"
#include "app/claims/ClaimList.h"
#include "app/shell/About.h"
#include "app/shell/ShellHooks.h"

namespace batchshare {

const QByteArray kPageEnd("\x0c\r\n");

using batchbytes::FileBytes;

// A page as the other workstation writes it: its number, long enough that
// two pages written at once would mix if nothing kept them apart.
QByteArray OtherPage(int n) {
  return "OTHER PAGE " + QByteArray::number(n).rightJustified(3, '0') + "\r\n" + QByteArray(6000, 'B') + "\r\n" +
         kPageEnd;
}

// The pages of a batch file after its leading form-feed line, each with its
// form-feed line; empty when the file does not start with that line.
QList<QByteArray> PagesOf(const QByteArray& file) {
  QList<QByteArray> pages;
  if (!file.startsWith(kPageEnd)) return pages;
  qsizetype at = kPageEnd.size();
  while (at < file.size()) {
    const qsizetype end = file.indexOf(kPageEnd, at);
    const qsizetype stop = end < 0 ? file.size() : end + kPageEnd.size();
    pages << file.mid(at, stop - at);
    at = stop;
  }
  return pages;
}

// Runs a second copy of the program (TOtherCopy: the child test below)
// with `work`: claims of one page of its own, OtherPage(0), OtherPage(1)
// ..., at about the pace of the clerk's copy, whose pages are read from
// the database. Its Finish() answers 0 when every page was written.
std::unique_ptr<TOtherCopy> RunOtherCopy(const TOtherBatchWork& work) {
  return work.Run(QStringLiteral("BatchFileShareOtherCopy.Writes"));
}

TEST(BatchFileShareOtherCopy, Writes) {
  const TOtherBatchWork work = TOtherBatchWork::Given();
  if (work.Batch.isEmpty()) GTEST_SKIP() << "run by the BatchFileShare tests";
  TScenario s;
  int n = 0;
  ClaimServices().WriteClaimPrintImage = [&n](QIODevice& page, int) { page.write(OtherPage(n++)); };
  work.Write(s, std::chrono::microseconds(1500));
}

// A claim typed on the form-entry screen and saved; the list docked with
// its row selected.
TfrmClaimList* ListedClaim(TScenario& s) {
  s.Nav("iClaim_FormEntry");
  s.Type("edt_01A", "General Hospital");
  s.Type("edt_03A", "PCN-77");
  s.Type("edt_08B", "Doe, Jane");
  EXPECT_TRUE(s.Button("btnMTBCommit"));
  EXPECT_EQ(s.LastMessage(), "Claim Successfully Saved.");
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  EXPECT_NE(list, nullptr);
  if (list) TScenario::ClickRow(list->grdData, 0, 1);
  return list;
}

// The clerk sends the selected claim to ECH; `file`: the name chosen when
// the program asks for one.
void SendToEch(TScenario& s, const QString& file = QString()) {
  s.Dialogs.Answers = {TMsgResult::Yes};
  if (!file.isEmpty()) s.Dialogs.FileNames = {file};
  s.Button("btnMTBECH");
}

// A batch file holding one earlier page; false when it cannot be written.
bool PutEarlierBatch(const QString& batch) {
  QFile file(batch);
  return file.open(QIODevice::WriteOnly) && file.write(kPageEnd + "EARLIER\r\n" + kPageEnd) > 0;
}

// SendToEch to `file`, which exists: the program's Append / Overwrite /
// Cancel question is answered with `answer`. Answers how often it was
// asked.
int SendToEchAnswering(TScenario& s, const QString& file, QPushButton* TfrmOverwrite::*answer) {
  // Counted where the question outlives this call, should it come later.
  const auto asked = std::make_shared<int>(0);
  TScenario::WhenModal<TfrmOverwrite>([asked, answer](TfrmOverwrite& question) {
    ++*asked;
    (question.*answer)->click();
  });
  SendToEch(s, file);
  return *asked;
}

}  // namespace batchshare

using namespace batchshare;

// A writes a page to a new batch file; the other workstation chooses the
// same name, answers Overwrite and writes its page (the file emptied and
// written anew); A writes another page. A's second page is in the file at
// the name, after the other workstation's page.
TEST(BatchFileShare, APageWrittenAfterAnotherWorkstationReplacedTheFileIsInIt) {
  TScenario s;
  ASSERT_NE(ListedClaim(s), nullptr);
  const QString batch = s.Env.Path("shared/batch.txt");
  QDir().mkpath(s.Env.Path("shared"));
  SendToEch(s, batch);
  ASSERT_EQ(s.LastMessage(), "ECH File '" + batch + "' Successfully created\n\n1 claim written (1 page).");
  const QList<QByteArray> first = PagesOf(FileBytes(batch));
  ASSERT_EQ(first.size(), 1);
  const QByteArray pageA = first.front();
  ASSERT_TRUE(pageA.contains("PCN-77"));

  ASSERT_EQ(RunOtherCopy({batch, 5, 1, {}})->Finish(), 0);
  ASSERT_EQ(FileBytes(batch), kPageEnd + OtherPage(0));

  s.Dialogs.Shown.clear();
  SendToEch(s);
  EXPECT_EQ(s.LastMessage(), "Successfully appended to ECH File '" + batch + "'\n\n1 claim written (1 page).");
  EXPECT_EQ(s.Dialogs.FilesAsked, 1);  // the file stayed chosen
  EXPECT_EQ(FileBytes(batch), kPageEnd + OtherPage(0) + pageA);
}

// Both workstations append to one batch file at the same time, many pages
// each: the other one chose the file A had started and answered Append.
// Every page of both is in the file once and whole, each workstation's in
// the order it wrote them.
TEST(BatchFileShare, TwoWorkstationsAppendingAtOnceLoseNoPageAndMixNone) {
  TScenario s;
  ASSERT_NE(ListedClaim(s), nullptr);
  const QString batch = s.Env.Path("batch.txt");
  SendToEch(s, batch);
  const QList<QByteArray> first = PagesOf(FileBytes(batch));
  ASSERT_EQ(first.size(), 1);
  const QByteArray pageA = first.front();
  const QString claim = QString::number(s.ModuleAs<TfrmClaimList>()->CurrentClaim());

  constexpr int kPages = 150;
  // The other workstation says when its first page is in; A then writes
  // while it writes the rest.
  const QString started = s.Env.Path("started");
  const auto other = RunOtherCopy({batch, 1, kPages, started});
  EXPECT_TRUE(other->WaitForFile(started, std::chrono::seconds(120)));
  int written = 0;
  for (int i = 0; i < kPages; ++i) {
    try {
      if (s.Main->OpenBatchFile(claim)) ++written;
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
  ASSERT_EQ(other->Finish(), 0);
  EXPECT_EQ(written, kPages);

  int ours = 0, theirs = 0;
  for (const QByteArray& page : PagesOf(FileBytes(batch))) {
    if (page == pageA) {
      ++ours;
    } else if (page == OtherPage(theirs)) {
      ++theirs;
    } else {
      ADD_FAILURE() << "a page that is neither workstation's whole page: " << page.left(40).toStdString();
      break;
    }
  }
  EXPECT_EQ(ours, kPages + 1);
  EXPECT_EQ(theirs, kPages);
}

// ECH to a file that exists: the file dialog asks nothing of its own, the
// program asks Append / Overwrite / Cancel once, and Append keeps what the
// file held.
TEST(BatchFileShare, EchToAnExistingFileAsksOneQuestion) {
  TScenario s;
  ASSERT_NE(ListedClaim(s), nullptr);
  const QString batch = s.Env.Path("earlier.txt");
  ASSERT_TRUE(PutEarlierBatch(batch));
  EXPECT_EQ(SendToEchAnswering(s, batch, &TfrmOverwrite::btnAppend), 1);
  EXPECT_EQ(s.LastMessage(), "Successfully appended to ECH File '" + batch + "'\n\n1 claim written (1 page).");
  EXPECT_EQ(s.Dialogs.ReplaceAsked, QStringList());
  EXPECT_EQ(s.Dialogs.SavedWithoutReplaceQuestion, QStringList{batch});
  const QList<QByteArray> pages = PagesOf(FileBytes(batch));
  ASSERT_EQ(pages.size(), 2);
  EXPECT_EQ(pages[0], "EARLIER\r\n" + kPageEnd);
  EXPECT_TRUE(pages[1].contains("PCN-77"));
}

// The batch file lies in a folder the workstations' users share as a
// group, its mode 0664 so every one of them appends to it. The clerk sends
// a claim to ECH and answers Overwrite: the file is emptied where it is
// (the same file, its mode kept) and holds the form-feed line and the
// page. A batch file the program makes gets what the user's umask leaves
// of 0666 (0664 under the group's umask 002), so the others can append.
TEST(BatchFileShare, OverwriteKeepsTheSharedFileAndANewOneIsWritableByTheGroup) {
  TScenario s;
  ASSERT_NE(ListedClaim(s), nullptr);
  QDir().mkpath(s.Env.Path("shared"));
  const QString batch = s.Env.Path("shared/batch.txt");
  ASSERT_TRUE(PutEarlierBatch(batch));
  const QByteArray path = QFile::encodeName(batch);
  ASSERT_EQ(::chmod(path.constData(), 0664), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.constData(), &before), 0);
  const mode_t mask = ::umask(002);
  const auto restoreMask = qScopeGuard([mask] { ::umask(mask); });

  EXPECT_EQ(SendToEchAnswering(s, batch, &TfrmOverwrite::btnOverwrite), 1);
  EXPECT_EQ(s.LastMessage(), "ECH File '" + batch + "' Successfully created\n\n1 claim written (1 page).");
  const QByteArray bytes = FileBytes(batch);
  const QList<QByteArray> pages = PagesOf(bytes);
  ASSERT_EQ(pages.size(), 1) << bytes.toStdString();
  EXPECT_TRUE(pages[0].contains("PCN-77"));
  EXPECT_EQ(bytes, kPageEnd + pages[0]);
  struct stat after {};
  ASSERT_EQ(::stat(path.constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0664u);

  s.Main->CloseBatchFile();
  const QString fresh = s.Env.Path("shared/new.txt");
  SendToEch(s, fresh);
  EXPECT_EQ(s.LastMessage(), "ECH File '" + fresh + "' Successfully created\n\n1 claim written (1 page).");
  EXPECT_EQ(FileBytes(fresh), bytes);
  struct stat made {};
  ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0664u);
}
