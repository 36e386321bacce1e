// The ECH batch file of a shared folder ends with a piece of a page: the
// program on another workstation died half-way through writing it. The
// clerk sends a claim and answers Append: the piece is taken back before
// the clerk's page is written, and the program says so.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>

#include "ListedClaims.h"
#include "ScenarioHarness.h"
#include "app/claims/ClaimList.h"
#include "app/shell/About.h"

TEST(BatchFileTorn, APieceOfAPageAnotherWriterLeftIsTakenBackAndTheClerkIsTold) {
  TScenario s;
  listed::StoreListedClaim(s, "Doe, Jane", "010121");
  s.Nav("iClaim_ClaimList");
  auto* list = s.ModuleAs<TfrmClaimList>();
  ASSERT_NE(list, nullptr);
  TScenario::ClickRow(list->grdData, 0, 1);

  const QString batch = s.Env.Path("batch.txt");
  const QByteArray earlier("\x0c\r\nEARLIER PAGE\r\n\x0c\r\n"), piece("HALF A PAGE\r\nGENERAL HOSP");
  {
    QFile file(batch);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(earlier + piece), earlier.size() + piece.size());
  }
  TScenario::WhenModal<TfrmOverwrite>([](TfrmOverwrite& question) { question.btnAppend->click(); });
  s.Dialogs.Answers = {TMsgResult::Yes};
  s.Dialogs.FileNames = {batch};
  ASSERT_TRUE(s.Button("btnMTBECH"));

  QStringList shown;
  for (const auto& message : s.Dialogs.Shown) shown << message.text;
  EXPECT_TRUE(shown.contains("The batch file " + batch +
                             " ended with a piece of a page whose writer stopped half-way (" +
                             QString::number(piece.size()) +
                             " bytes). That piece was taken back before this page was written, so the file holds "
                             "whole pages only."))
      << shown.join("\n|").toStdString();
  EXPECT_EQ(s.LastMessage(), "Successfully appended to ECH File '" + batch + "'\n\n1 claim written (1 page).");
  QFile file(batch);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  ASSERT_TRUE(bytes.startsWith(earlier));
  const QByteArray page = bytes.mid(earlier.size());
  EXPECT_TRUE(page.contains("PCN-010121")) << page.left(200).toStdString();
  EXPECT_FALSE(page.contains("HALF A PAGE"));
  EXPECT_TRUE(page.endsWith("\r\n\x0c\r\n"));
}
