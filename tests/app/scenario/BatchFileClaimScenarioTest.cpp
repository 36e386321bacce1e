// A claim is one unit in the ECH batch file. The clerk sends claims of
// three pages each from the claim list while a second copy of the program
// (a process of its own, a fresh run of this test program) appends to the
// same file, or overwrites it, or while the
// file system refuses the file beyond a size: every claim's pages stand
// together in the file, a failed write leaves whole claims only, and the
// run's closing message tells what the file holds.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QScopeGuard>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "BatchFileBytes.h"
#include "KRVTestChild.h"
#include "OtherCopy.h"
#include "ScenarioHarness.h"
#include "app/claims/ClaimList.h"
#include "app/shell/About.h"
#include "app/shell/ShellHooks.h"

namespace batchclaims {

using batchbytes::FileBytes;
using batchbytes::kFormFeedLine;
using batchbytes::PutFileBytes;

// `count` claims of patients "Claim 001", ... with one service line on
// each of pages 1 to 3 ("PCN-001", ... as their patient control numbers);
// the claim list docked, every row selected.
TfrmClaimList* ListedThreePageClaims(TScenario& s, int count) {
  for (int n = 1; n <= count; ++n) {
    const QString number = QString::number(n).rightJustified(3, '0');
    TClaimRecord r;
    r.SetBox("edt_01A", "General Hospital");
    r.SetBox("edt_08B", "Claim " + number);
    r.SetBox("edt_03A", "PCN-" + number);
    for (int page = 1; page <= 3; ++page) {
      TClaimLine line;
      line.SetCell(lcFL42, "0450");
      line.SetCell(lcFL45, "010121");
      line.SetCell(lcFL47, "150.00");
      line.Page = page;
      r.Lines().push_back(line);
    }
    const TClaimSaveResult saved = SaveClaimRecord(*s.Main->KRVdbMain, r);
    EXPECT_TRUE(saved.Ok()) << saved.Message.toStdString();
  }
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  if (!list) return nullptr;
  TScenario::ClickRow(list->grdData, 0, 1);
  TScenario::ClickRow(list->grdData, list->grdData->Model()->rowCount() - 1, 1, Qt::ShiftModifier);
  return list;
}

// The clerk sends the selected claims to `batch`; an existing file is
// appended to. The file is asked for once, unless `asked` says what the
// clerk answers each time it is asked for (an empty name cancels). The
// last message shown.
QString SendToEch(TScenario& s, const QString& batch, const std::deque<QString>& asked = {}) {
  TScenario::WhenModal<TfrmOverwrite>([](TfrmOverwrite& question) { question.btnAppend->click(); });
  s.Dialogs.Answers = {TMsgResult::Yes};
  s.Dialogs.FileNames = asked.empty() ? std::deque<QString>{batch} : asked;
  EXPECT_TRUE(s.Button("btnMTBECH"));
  return s.LastMessage();
}

// A page of the other copy's claim `n`, page `page` of 3.
QByteArray OtherPage(int n, int page) {
  return "OTHER CLAIM " + QByteArray::number(n).rightJustified(3, '0') + " PAGE " + QByteArray::number(page) +
         "\r\n" + QByteArray(3000, 'B') + "\r\n" + kFormFeedLine;
}

// Runs a second copy of the program (TOtherCopy: the child test below)
// with `work`: claims of three pages of its own (OtherPage), a little
// apart. Its Finish() answers 0 when every claim was written.
std::unique_ptr<TOtherCopy> RunOtherCopy(const TOtherBatchWork& work) {
  return work.Run(QStringLiteral("BatchFileClaimsOtherCopy.Writes"));
}

TEST(BatchFileClaimsOtherCopy, Writes) {
  const TOtherBatchWork work = TOtherBatchWork::Given();
  if (work.Batch.isEmpty()) GTEST_SKIP() << "run by the BatchFileClaims tests";
  TScenario s;
  int n = 0;
  ClaimServices().WriteClaimPrintImage = [&n](QIODevice& out, int) {
    ++n;
    for (int page = 1; page <= 3; ++page) out.write(OtherPage(n, page));
  };
  work.Write(s, std::chrono::milliseconds(2));
}

// The pages of a batch file after its leading form-feed line, each with
// its form-feed line.
QList<QByteArray> PagesOf(const QByteArray& file) {
  QList<QByteArray> pages;
  qsizetype at = file.startsWith(kFormFeedLine) ? kFormFeedLine.size() : 0;
  while (at < file.size()) {
    const qsizetype end = file.indexOf(kFormFeedLine, at);
    const qsizetype stop = end < 0 ? file.size() : end + kFormFeedLine.size();
    pages << file.mid(at, stop - at);
    at = stop;
  }
  return pages;
}

// Whose page `page` is ("PCN-007" for the clerk's claim 7, "OTHER CLAIM
// 007" for the other copy's) and its "page of count" ("2 of 3").
struct TPageOf {
  QByteArray Claim;
  int Page = 0;
};
TPageOf WhosePage(const QByteArray& page) {
  if (page.startsWith("OTHER CLAIM ")) return {page.mid(0, 15), page.mid(21, 1).toInt()};
  const qsizetype pcn = page.indexOf("PCN-");
  // The page line: the page number at column 10 of the text line after
  // the service lines (line 40 of 63).
  const QList<QByteArray> lines = page.split('\n');
  if (pcn < 0 || lines.size() < 40) return {};
  return {page.mid(pcn, 7), lines[39].mid(9, 5).trimmed().toInt()};
}

// The claims of the file, each a run of its pages; false (and a test
// failure) where a page stands between the pages of another claim or a
// claim's pages are not 1, 2, 3 in a row.
bool EachClaimWhole(const QByteArray& file, std::map<QByteArray, int>& claims) {
  TPageOf last;
  for (const QByteArray& page : PagesOf(file)) {
    const TPageOf of = WhosePage(page);
    if (of.Claim.isEmpty() || of.Page != (last.Page % 3) + 1 || (of.Page > 1 && of.Claim != last.Claim)) {
      ADD_FAILURE() << "page " << of.Page << " of " << of.Claim.toStdString() << " after page " << last.Page << " of "
                    << last.Claim.toStdString();
      return false;
    }
    if (of.Page == 3) ++claims[of.Claim];
    last = of;
  }
  return last.Page == 3 || last.Page == 0;
}


// The clerk sends 40 claims of three pages while the second copy appends
// 40 claims of three pages of its own to the same file at once. Every claim
// of both stands whole in the file, its pages in a row, each once.
TEST(BatchFileClaims, TwoCopiesAppendingAtOnceNeverPutAPageBetweenAClaimsPages) {
  TScenario s;
  constexpr int kClaims = 40;
  ASSERT_NE(ListedThreePageClaims(s, kClaims), nullptr);
  const QString batch = s.Env.Path("batch.txt");
  PutFileBytes(batch, kFormFeedLine);
  const QString started = s.Env.Path("started");
  const auto other = RunOtherCopy({batch, 1, kClaims, started});
  EXPECT_TRUE(other->WaitForFile(started, std::chrono::seconds(120)));
  EXPECT_EQ(SendToEch(s, batch), "Successfully appended to ECH File '" + batch + "'\n\n40 claims written (120 pages).");
  ASSERT_EQ(other->Finish(), 0);

  std::map<QByteArray, int> claims;
  EXPECT_TRUE(EachClaimWhole(FileBytes(batch), claims));
  EXPECT_EQ(claims.size(), size_t(2 * kClaims));
  for (const auto& [claim, times] : claims) EXPECT_EQ(times, 1) << claim.toStdString();
}

// The file system refuses the batch file beyond a size (the process's
// file-size limit) in the middle of the fourth claim. The file keeps what
// it held and the first three claims whole, nothing of the fourth; one
// message names the claim not written and why, counts the claims and pages
// the file holds, and says that the file stays chosen.
TEST(BatchFileClaims, AWriteFailingMidRunLeavesWholeClaimsAndTellsWhatTheFileHolds) {
  TScenario s;
  ASSERT_NE(ListedThreePageClaims(s, 6), nullptr);
  const QString batch = s.Env.Path("batch.txt");
  const QByteArray earlier = kFormFeedLine + "EARLIER PAGE\r\n" + kFormFeedLine;
  PutFileBytes(batch, earlier);
  // One claim's size: sent alone to a file of its own.
  s.Main->CloseBatchFile();
  const qsizetype claimSize = [&] {
    const QString alone = s.Env.Path("alone.txt");
    TScenario::ClickRow(s.ModuleAs<TfrmClaimList>()->grdData, 0, 1);
    s.Dialogs.Answers = {TMsgResult::Yes};
    s.Dialogs.FileNames = {alone};
    EXPECT_TRUE(s.Button("btnMTBECH"));
    s.Main->CloseBatchFile();
    return FileBytes(alone).size() - kFormFeedLine.size();
  }();
  ASSERT_GT(claimSize, 3 * 2000);  // three pages
  auto* list = s.ModuleAs<TfrmClaimList>();
  TScenario::ClickRow(list->grdData, list->grdData->Model()->rowCount() - 1, 1, Qt::ShiftModifier);

  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const rlim_t limit = rlim_t(earlier.size() + 3 * claimSize + claimSize / 2);
  ASSERT_TRUE(before.rlim_max == RLIM_INFINITY || before.rlim_max >= limit);
  const auto restore = qScopeGuard([before] {
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, SIG_DFL);
  });
  ::signal(SIGXFSZ, SIG_IGN);
  const rlimit limited{limit, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  s.Dialogs.Shown.clear();
  const QString told = SendToEch(s, batch);
  ::setrlimit(RLIMIT_FSIZE, &before);

  const QByteArray bytes = FileBytes(batch);
  EXPECT_EQ(bytes.size(), earlier.size() + 3 * claimSize);
  ASSERT_TRUE(bytes.startsWith(earlier));
  std::map<QByteArray, int> claims;
  EXPECT_TRUE(EachClaimWhole(bytes.mid(earlier.size()), claims));
  EXPECT_EQ(claims.size(), 3u);
  EXPECT_EQ(s.Dialogs.Shown.size(), 2);  // the question, and one message
  // The claims not in the file, in the order the run took them: the
  // fourth stopped the run, the others were not written.
  QStringList missing;
  for (int n = 1; n <= 6; ++n) {
    const QByteArray pcn = "PCN-" + QByteArray::number(n).rightJustified(3, '0');
    if (!claims.count(pcn)) missing << "Claim " + QString::number(n).rightJustified(3, '0');
  }
  ASSERT_EQ(missing.size(), 3);
  const QString fourth = missing.takeFirst();
  EXPECT_EQ(told, "ECH stopped at the claim " + fourth + ", which was not written:\nCannot write " + batch + ": " +
                      QString::fromUtf8(std::strerror(EFBIG)) +
                      "\nThe claim was not written to the batch file.\n\nThe batch file holds 3 claims (9 pages) of "
                      "this run, each with all its pages.\nThe file stays chosen: the next ECH appends to it.\n\nNot written "
                      "to the ECH file:\n" +
                      missing.join('\n'));
  EXPECT_FALSE(WithoutOutsidePaths(told).contains("Success"));
  EXPECT_EQ(s.Main->BatchFileName(), batch);
}

// The second copy overwrites the batch file (Overwrite answered) after the
// clerk's run has written three of its six claims. The file then holds the
// other copy's claim and the clerk's last three claims, whole; the run's
// message says that another workstation emptied or cut the file and that
// it holds 3 of the 6 claims this run wrote, and names the 3 to send again.
TEST(BatchFileClaims, AnOverwriteByAnotherCopyMidRunIsToldAndTheHeldClaimsCounted) {
  TScenario s;
  ASSERT_NE(ListedThreePageClaims(s, 6), nullptr);
  const QString batch = s.Env.Path("batch.txt");
  PutFileBytes(batch, kFormFeedLine);
  auto pages = ClaimServices().WriteClaimPrintImage;
  int built = 0;
  ClaimServices().WriteClaimPrintImage = [&](QIODevice& out, int claim) {
    // Before the clerk's fourth claim is written, the other copy
    // overwrites the file.
    if (++built == 4) {
      EXPECT_EQ(RunOtherCopy({batch, 5, 1, {}})->Finish(), 0);
    }
    pages(out, claim);
  };
  const auto restore = qScopeGuard([&] { ClaimServices().WriteClaimPrintImage = pages; });
  const QString told = SendToEch(s, batch);
  const QByteArray bytes = FileBytes(batch);
  std::map<QByteArray, int> claims;
  EXPECT_TRUE(EachClaimWhole(bytes, claims));
  EXPECT_EQ(claims.size(), 4u);
  EXPECT_TRUE(bytes.startsWith(kFormFeedLine + OtherPage(1, 1)));
  EXPECT_EQ(told, "Another workstation emptied or cut the ECH File '" + batch +
                      "' while this run wrote to it.\n\nIt holds 3 claims (9 pages) of the 6 claims (18 pages) this "
                      "run wrote; send the others again.\n\nCut from the ECH File '" +
                      batch + "':\nClaim 001\nClaim 002\nClaim 003");
}

// The claims of the file by their patient control numbers ("PCN-001"),
// each whole and once; "<not whole>" where a claim is not, "<no file>"
// where there is none.
QStringList ClaimsIn(const QString& path) {
  if (!QFile::exists(path)) return {"<no file>"};
  std::map<QByteArray, int> claims;
  if (!EachClaimWhole(FileBytes(path), claims)) return {"<not whole>"};
  QStringList held;
  for (const auto& [claim, times] : claims) held << QString::fromLatin1(claim) + (times == 1 ? "" : " twice or more");
  return held;
}

QStringList Pcns(int from, int to) {
  QStringList pcns;
  for (int n = from; n <= to; ++n) pcns << "PCN-" + QString::number(n).rightJustified(3, '0');
  return pcns;
}

// What becomes of the batch file just before the clerk's fourth claim of
// six (three pages each) is written, and what the clerk answers when the
// file is asked for again: the run tells where each claim went, and the
// files hold just that.
struct TBatchFateCase {
  const char* name;
  // Acts on the file `batch`; `away` is a path beside it.
  std::function<void(const QString& batch, const QString& away)> act;
  bool askedAgain;  // the file is asked for again mid-run
  bool cancel;      // and the clerk cancels that question (else gives the name the message names last)
  // The message, given the batch file's name and the path it went to.
  std::function<QString(const QString& batch, const QString& away)> told;
  QStringList atName, atAway;  // the claims the file at the name and the one at `away` hold
  TMsgKind kind;
};

void MoveFile(const QString& from, const QString& to) {
  ASSERT_EQ(std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
}

const QString kMovedText =
    "The ECH File '%1' was moved or renamed while this run wrote to it (it is now '%2'). The 3 claims (9 pages) this "
    "run wrote into it before that went with it.";

const TBatchFateCase kBatchFateCases[] = {
    {"moved away (a sending program picked it up), the same name given again",
     [](const QString& batch, const QString& away) { MoveFile(batch, away); }, true, false,
     [](const QString& batch, const QString& away) {
       return kMovedText.arg(batch, away) + "\n\nThe ECH File now at '" + batch +
              "' holds 3 claims (9 pages) of this run, each with all its pages.";
     },
     Pcns(4, 6), Pcns(1, 3), TMsgKind::Warning},
    {"moved away, and chosen again at its new path",
     [](const QString& batch, const QString& away) {
       MoveFile(batch, away);
       TScenario::WhenModal<TfrmOverwrite>([](TfrmOverwrite& question) { question.btnAppend->click(); });
     },
     true, false,
     [](const QString& batch, const QString& away) {
       return kMovedText.arg(batch, away) + "\n\nThe ECH File now at '" + away +
              "' holds 3 claims (9 pages) of this run, each with all its pages.";
     },
     {"<no file>"}, Pcns(1, 6), TMsgKind::Warning},
    {"moved away, the question asked again cancelled",
     [](const QString& batch, const QString& away) { MoveFile(batch, away); }, true, true,
     [](const QString& batch, const QString& away) {
       return "ECH stopped: no batch file was chosen when it was asked for again.\n\n" + kMovedText.arg(batch, away) +
              "\nThe next ECH asks for the batch file again.\n\nNot written to the ECH file:\nClaim 004\nClaim "
              "005\nClaim 006";
     },
     {"<no file>"}, Pcns(1, 3), TMsgKind::Warning},
    {"removed, the same name given again",
     [](const QString& batch, const QString&) { ASSERT_TRUE(QFile::remove(batch)); }, true, false,
     [](const QString& batch, const QString&) {
       return "The ECH File '" + batch +
              "' was removed while this run wrote to it, with the 3 claims (9 pages) this run wrote into it before "
              "that. No file at that name holds them; send them again.\n\nThe ECH File now at '" +
              batch + "' holds 3 claims (9 pages) of this run, each with all its pages.\n\nLost with the ECH File '" +
              batch + "':\nClaim 001\nClaim 002\nClaim 003";
     },
     Pcns(4, 6), {"<no file>"}, TMsgKind::Warning},
    {"a copy renamed over it, as an editor saves a file",
     [](const QString& batch, const QString& away) {
       ASSERT_TRUE(QFile::copy(batch, away));
       MoveFile(away, batch);
     },
     false, false,
     [](const QString& batch, const QString&) {
       return "Successfully appended to ECH File '" + batch + "'\n\n6 claims written (18 pages).";
     },
     Pcns(1, 6), {"<no file>"}, TMsgKind::Information},
    {"removed and written again with the same bytes",
     [](const QString& batch, const QString&) {
       const QByteArray bytes = FileBytes(batch);
       ASSERT_TRUE(QFile::remove(batch));
       PutFileBytes(batch, bytes);
     },
     false, false,
     [](const QString& batch, const QString&) {
       return "Successfully appended to ECH File '" + batch + "'\n\n6 claims written (18 pages).";
     },
     Pcns(1, 6), {"<no file>"}, TMsgKind::Information},
};

TEST(BatchFileClaims, ARunTellsWhereEachClaimWentWhenItsFileIsMovedRemovedOrReplaced) {
  for (const TBatchFateCase& c : kBatchFateCases) {
    SCOPED_TRACE(c.name);
    TScenario s;
    ASSERT_NE(ListedThreePageClaims(s, 6), nullptr);
    const QString batch = s.Env.Path("batch.txt"), away = s.Env.Path("sent-batch.txt");
    PutFileBytes(batch, kFormFeedLine);
    auto pages = ClaimServices().WriteClaimPrintImage;
    int built = 0;
    ClaimServices().WriteClaimPrintImage = [&](QIODevice& out, int claim) {
      if (++built == 4) c.act(batch, away);
      pages(out, claim);
    };
    const auto restore = qScopeGuard([&] { ClaimServices().WriteClaimPrintImage = pages; });
    const QString again = c.cancel ? QString() : c.atName == QStringList{"<no file>"} ? away : batch;
    const std::deque<QString> asked = c.askedAgain ? std::deque<QString>{batch, again} : std::deque<QString>{batch};
    s.Dialogs.Shown.clear();
    const QString told = SendToEch(s, batch, asked);
    EXPECT_EQ(s.Dialogs.FilesAsked, c.askedAgain ? 2 : 1);
    EXPECT_EQ(told, c.told(batch, away));
    ASSERT_FALSE(s.Dialogs.Shown.empty());
    EXPECT_EQ(int(s.Dialogs.Shown.back().kind), int(c.kind));
    EXPECT_EQ(ClaimsIn(batch), c.atName);
    EXPECT_EQ(ClaimsIn(away), c.atAway);
  }
}

// A run of 40 claims whose batch file is removed before the fourth is
// written: the file is asked for again in words that say why, at the
// file's own name; cancelled, the run's message names the 3 claims lost
// with the file, then the first claims not written and how many there
// are, and lists those all in the part of the box that scrolls, so the
// box fits the screen.
TEST(BatchFileClaims, ARunStoppedEarlyListsTheClaimsNotWrittenInAPartThatScrolls) {
  TScenario s;
  ASSERT_NE(ListedThreePageClaims(s, 40), nullptr);
  const QString batch = s.Env.Path("batch.txt");
  PutFileBytes(batch, kFormFeedLine);
  auto pages = ClaimServices().WriteClaimPrintImage;
  int built = 0;
  ClaimServices().WriteClaimPrintImage = [&](QIODevice& out, int claim) {
    if (++built == 4) {
      ASSERT_TRUE(QFile::remove(batch));
    }
    pages(out, claim);
  };
  const auto restore = qScopeGuard([&] { ClaimServices().WriteClaimPrintImage = pages; });
  s.Dialogs.Shown.clear();
  const QString told = SendToEch(s, batch, {batch, QString()});
  EXPECT_EQ(s.Dialogs.SaveStarts.size(), 2);
  EXPECT_EQ(s.Dialogs.SaveStarts.value(1), batch);
  EXPECT_EQ(s.Dialogs.SaveNotes,
            QStringList{"The ECH File '" + batch +
                        "' was moved or removed since the last claim went into it. Choose the batch file for the 37 "
                        "claims of this run still to be written."});
  QStringList notWritten;
  for (int n = 4; n <= 40; ++n) notWritten << "Claim " + QString::number(n).rightJustified(3, '0');
  EXPECT_EQ(told, "ECH stopped: no batch file was chosen when it was asked for again.\n\nThe ECH File '" + batch +
                      "' was removed while this run wrote to it, with the 3 claims (9 pages) this run wrote into it "
                      "before that. No file at that name holds them; send them again.\nThe next ECH asks for the "
                      "batch file again.\n\nLost with the ECH File '" +
                      batch + "':\nClaim 001\nClaim 002\nClaim 003\n\nNot written to the ECH file:\n" +
                      notWritten.mid(0, 10).join('\n') + "\nand 27 more: Show Details lists all 37.");
  ASSERT_FALSE(s.Dialogs.Shown.empty());
  EXPECT_EQ(s.Dialogs.Shown.back().details, "Not written to the ECH file:\n" + notWritten.join('\n'));
}

// The batch file is removed after the run wrote `lost` claims into it, and
// the clerk gives the same name again for the last claim: the message
// names the claims lost with the removed file, as it names claims not
// written: up to ten in its text, of a longer list the first ten and how
// many, every one under Show Details.
TEST(BatchFileClaims, ARemovedFilesMessageNamesTheClaimsLostWithIt) {
  for (const int lost : {5, 15}) {
    SCOPED_TRACE(lost);
    TScenario s;
    ASSERT_NE(ListedThreePageClaims(s, lost + 1), nullptr);
    const QString batch = s.Env.Path("batch.txt");
    PutFileBytes(batch, kFormFeedLine);
    auto pages = ClaimServices().WriteClaimPrintImage;
    int built = 0;
    ClaimServices().WriteClaimPrintImage = [&](QIODevice& out, int claim) {
      if (++built == lost + 1) {
        ASSERT_TRUE(QFile::remove(batch));
      }
      pages(out, claim);
    };
    const auto restore = qScopeGuard([&] { ClaimServices().WriteClaimPrintImage = pages; });
    s.Dialogs.Shown.clear();
    const QString told = SendToEch(s, batch, {batch, batch});
    EXPECT_EQ(ClaimsIn(batch), Pcns(lost + 1, lost + 1));
    QStringList names;
    for (int n = 1; n <= lost; ++n) names << "Claim " + QString::number(n).rightJustified(3, '0');
    const QString heading = "Lost with the ECH File '" + batch + "':\n";
    const QString counted = QString("%1 claims (%2 pages)").arg(lost).arg(3 * lost);
    EXPECT_EQ(told, "The ECH File '" + batch + "' was removed while this run wrote to it, with the " + counted +
                        " this run wrote into it before that. No file at that name holds them; send them again.\n\n"
                        "The ECH File now at '" + batch + "' holds 1 claim (3 pages) of this run, each with all its "
                        "pages.\n\n" + heading + names.mid(0, 10).join('\n') +
                        (lost > 10 ? QString("\nand %1 more: Show Details lists all %2.").arg(lost - 10).arg(lost)
                                   : QString()));
    ASSERT_FALSE(s.Dialogs.Shown.empty());
    EXPECT_EQ(int(s.Dialogs.Shown.back().kind), int(TMsgKind::Warning));
    EXPECT_EQ(s.Dialogs.Shown.back().details, lost > 10 ? heading + names.join('\n') : QString());
  }
}

// An Append to an empty batch file: the file starts with its form-feed
// line, as a file the program makes does.
TEST(BatchFileClaims, AnAppendToAnEmptyFileStartsItWithItsFormFeedLine) {
  TScenario s;
  ASSERT_NE(ListedThreePageClaims(s, 1), nullptr);
  const QString batch = s.Env.Path("batch.txt");
  PutFileBytes(batch, "");
  EXPECT_EQ(SendToEch(s, batch), "Successfully appended to ECH File '" + batch + "'\n\n1 claim written (3 pages).");
  const QByteArray bytes = FileBytes(batch);
  EXPECT_TRUE(bytes.startsWith(kFormFeedLine + "General Hospital")) << bytes.left(40).toStdString();
  std::map<QByteArray, int> claims;
  EXPECT_TRUE(EachClaimWhole(bytes, claims));
  EXPECT_EQ(claims.size(), 1u);
}

}  // namespace batchclaims
