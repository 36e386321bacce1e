#include "engine/client/KRVClientWindows.h"

#include <gtest/gtest.h>

#include "engine/client/KRVClientMessages.h"
#include "KRVScriptedWindows.h"

namespace {

using Calls = std::vector<std::string>;

// A copy of four steps as the table copy and the repair run it: a step per
// quarter, stopping when the user aborts.
int RunSteps(TKRVWaitOperation& operation) {
  int done = 0;
  for (int step = 1; step <= 4; ++step) {
    ++done;
    if (!operation.Step(step * 25)) break;
  }
  return done;
}

TEST(TKRVWaitOperation, DrivesTheWindowThroughStartStepsAndFinish) {
  TKRVScriptedWindows windows;
  TKRVWindowsRegistration registration(&windows);
  {
    TKRVWaitOperation operation("Copying table...", false);
    EXPECT_TRUE(TKRVWaitOperation::Running());
    EXPECT_EQ(RunSteps(operation), 4);
  }
  EXPECT_FALSE(TKRVWaitOperation::Running());
  EXPECT_EQ(windows.Wait.Calls,
            (Calls{"Progress:0", "Start:Copying table...", "Process", "Progress:25", "Process", "Progress:50",
                   "Process", "Progress:75", "Process", "Progress:100", "Process", "Finish"}));
}

TEST(TKRVWaitOperation, ShownAtOnceItShowsAgainAtEveryStep) {
  TKRVScriptedWindows windows;
  TKRVWindowsRegistration registration(&windows);
  TKRVWaitOperation operation("Repairing Database...", true);
  operation.Step(40);
  operation.Finish();
  operation.Finish();  // once only
  EXPECT_EQ(windows.Wait.Calls, (Calls{"Progress:0", "Start:Repairing Database...", "Show", "Process", "Progress:40",
                                       "Show", "Process", "Finish"}));
}

TEST(TKRVWaitOperation, AbortStopsAtTheNextStep) {
  TKRVScriptedWindows windows;
  windows.Wait.AbortAtProcess = 2;  // during the second step's messages
  TKRVWindowsRegistration registration(&windows);
  TKRVWaitOperation operation("Copying table...", false);
  EXPECT_EQ(RunSteps(operation), 2);
  EXPECT_TRUE(operation.Aborted());
}

TEST(TKRVWaitOperation, WithoutWindowsItRunsUnabortable) {
  TKRVWindowsRegistration registration(nullptr);
  TKRVWaitOperation operation("Copying table...", true);
  EXPECT_EQ(RunSteps(operation), 4);
  EXPECT_FALSE(operation.Aborted());
}

// A message handled between the steps of one operation starts another one
// (a queued click on "Repair", a timer): it is refused, and the first one
// goes on and finishes normally.
std::string gNestedError;
void StartSecondOperation() {
  if (!gNestedError.empty()) return;
  try {
    TKRVWaitOperation second("Importing table...", false);
    gNestedError = "started";
  } catch (const EKRVException& e) {
    gNestedError = e.Message();
  }
}

TEST(TKRVWaitOperation, ASecondOperationFromInsideTheFirstIsRefused) {
  TKRVScriptedWindows windows;
  windows.OnProcess = StartSecondOperation;
  TKRVWindowsRegistration registration(&windows);
  gNestedError.clear();
  {
    TKRVWaitOperation first("Copying table...", false);
    EXPECT_EQ(RunSteps(first), 4);
  }
  EXPECT_EQ(gNestedError, "Another long operation is already running: 'Importing table...' - Native error: 20410");
  EXPECT_FALSE(TKRVWaitOperation::Running());
  // Once the first has finished, the next one runs.
  TKRVWaitOperation next("Importing table...", false);
  EXPECT_TRUE(TKRVWaitOperation::Running());
}

}  // namespace
