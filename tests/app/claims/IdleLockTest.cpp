// The idle lock over a claim being typed: a mistyped password is asked
// again and the claim stays on the screen as typed, out of sight while
// the program is locked.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include "AppTestEnvironment.h"
#include "ScriptedDialogs.h"
#include "app/claims/ClaimModules.h"
#include "app/claims/ClaimOriginal.h"
#include "app/shell/Main.h"
#include "app/shell/ModuleRegistry.h"
#include "app/shell/ShellModules.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

namespace {

TEST(IdleLock, AMistypedPasswordKeepsTheClaimBeingTyped) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  SetExecutableFolder(env.Path("opt/ub04"));
  QDir().mkpath(env.Path("opt/ub04"));
  ClearModuleRegistry();
  RegisterShellModules();
  RegisterClaimModules();
  TfrmMain* main = TfrmBase::Create<TfrmMain>();
  TKRVTable& settings = *main->KRVtblSettings;
  settings.Edit();
  settings.FieldByName("FirstRun")->SetAsInteger(1);
  settings.FieldByName("ProgPassword")->SetAsString("Secret");
  settings.Post();
  QStringList answers = {"Secret"};  // the start-up check
  bool claimSeenWhileLocked = true;
  main->AskProgramPassword = [&] {
    if (main->CurrentModule()) claimSeenWhileLocked = claimSeenWhileLocked && main->CurrentModule()->isVisible();
    return answers.isEmpty() ? QString() : answers.takeFirst();
  };
  main->show();
  ASSERT_FALSE(main->TerminateRequested());
  main->actFileNew->trigger();  // a new claim on the form-entry screen
  auto* claim = dynamic_cast<TfrmClaimOriginal*>(main->CurrentModule());
  ASSERT_NE(claim, nullptr);
  auto* name = claim->findChild<QLineEdit*>("edt_08B");
  ASSERT_NE(name, nullptr);
  name->setFocus();
  QTest::keyClicks(name, "DOE, JANE");
  EXPECT_TRUE(claim->actEditCommit->isEnabled());

  claimSeenWhileLocked = false;
  answers = {"secret", "Secret"};
  main->SetLastActivity(QDateTime::currentDateTime().addSecs(-6 * 60));
  main->tmrInactivityTimer();
  EXPECT_TRUE(answers.isEmpty());
  EXPECT_FALSE(claimSeenWhileLocked);
  EXPECT_FALSE(main->TerminateRequested());
  ASSERT_EQ(main->CurrentModule(), claim);
  EXPECT_TRUE(claim->isVisible());
  EXPECT_EQ(name->text(), "DOE, JANE");
  EXPECT_TRUE(claim->actEditCommit->isEnabled());

  // Cancel, then No to losing the claim: it is still there.
  answers = {"", "Secret"};
  dialogs.Shown.clear();
  dialogs.Answers = {TMsgResult::No};
  main->SetLastActivity(QDateTime::currentDateTime().addSecs(-6 * 60));
  main->tmrInactivityTimer();
  EXPECT_FALSE(main->TerminateRequested());
  EXPECT_EQ(name->text(), "DOE, JANE");

  claim->actEditCommit->setEnabled(false);  // nothing to ask at the close
  main->Release();
  delete main;
  ClearModuleRegistry();
}

}  // namespace
