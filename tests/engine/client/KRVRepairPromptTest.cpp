#include "engine/client/KRVRepairPrompt.h"

#include <gtest/gtest.h>

namespace {

TEST(KRVRepairPromptFor, WhoDecidesAboutARepair) {
  using P = TKRVRepairPrompt;
  const struct {
    double version;
    bool silent, design, inRepair, handler;
    P prompt;
  } cases[] = {
      {6.09, false, false, false, false, P::Confirm},
      {6.09, false, false, false, true, P::AskHandler},
      {2.99, false, false, false, false, P::Confirm},
      {2.98, false, false, false, true, P::AnnounceAndRepair},
      {1.0, false, false, false, false, P::AnnounceAndRepair},
      {6.09, true, false, false, true, P::OpenAsIs},
      {1.0, true, false, false, false, P::OpenAsIs},
      {6.09, false, true, false, true, P::OpenAsIs},
      {1.0, false, false, true, false, P::OpenAsIs},
      {6.09, false, false, true, false, P::OpenAsIs},
      // A handler that always says yes is not asked by the repair's own
      // open of the file, or the repair would restart inside itself.
      {6.09, false, false, true, true, P::OpenAsIs},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KRVRepairPromptFor(c.version, c.silent, c.design, c.inRepair, c.handler), c.prompt)
        << c.version << " silent " << c.silent << " design " << c.design << " inRepair " << c.inRepair
        << " handler " << c.handler;
  }
}

}  // namespace
