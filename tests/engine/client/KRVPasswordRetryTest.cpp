#include "engine/client/KRVPasswordRetry.h"

#include <gtest/gtest.h>

#include "engine/foundation/KRVExcept.h"

namespace {

// A file enciphered with "right": another password is refused as the disk
// engine refuses it.
struct FakeOpener {
  std::vector<std::string> Tried;
  int OtherErrorAt = -1;  // this attempt fails otherwise (a locked file)
  void Connect(const std::string& password) {
    Tried.push_back(password);
    if (static_cast<int>(Tried.size()) - 1 == OtherErrorAt) throw EKRVException(10087, "Cannot open file");
    if (password != "right") throw EKRVException(kKRVIncorrectPasswordCode, "Cannot open database - incorrect password");
  }
};

struct RetryCase {
  const char* name;
  std::vector<const char*> answers;  // "<no>" answers no; an exhausted list answers no
  bool connects;
  size_t connectAttempts;
  size_t asked;
};

const RetryCase kRetryCases[] = {
    {"right at once", {}, true, 1, 0},
    {"wrong then right", {"wrong2", "right"}, true, 3, 2},
    {"cancelled", {"<no>"}, false, 1, 1},
    // A handler that says "try again" without changing the password is
    // asked again, never connected again, and refused after the bound.
    {"unchanged forever", std::vector<const char*>(50, "wrong"), false, 1, kKRVMaxPasswordPrompts},
    // Different wrong passwords each time: one connect per answer, bounded.
    {"wrong forever", {"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11", "w12"}, false,
     1 + kKRVMaxPasswordPrompts, kKRVMaxPasswordPrompts},
    {"right at the last prompt", {"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "right"}, true, 11, 10},
};

TEST(KRVConnectWithPasswordRetries, AsksWithinTheBoundThenRefuses) {
  for (const RetryCase& c : kRetryCases) {
    FakeOpener opener;
    size_t asked = 0;
    std::string password = c.name == std::string("right at once") ? "right" : "wrong";
    auto connect = [&](const std::string& p) { opener.Connect(p); };
    auto ask = [&](std::string& p) {
      if (asked >= c.answers.size()) return ++asked, false;
      std::string answer = c.answers[asked++];
      if (answer == "<no>") return false;
      p = answer;
      return true;
    };
    try {
      KRVConnectWithPasswordRetries(password, connect, ask);
      EXPECT_TRUE(c.connects) << c.name;
      EXPECT_EQ(password, "right") << c.name;
    } catch (const EKRVException& e) {
      EXPECT_FALSE(c.connects) << c.name;
      EXPECT_EQ(e.NativeErrorCode(), kKRVIncorrectPasswordCode) << c.name;
    }
    EXPECT_EQ(opener.Tried.size(), c.connectAttempts) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

TEST(KRVConnectWithPasswordRetries, OtherErrorsPassOnWithoutAsking) {
  FakeOpener opener;
  opener.OtherErrorAt = 1;  // the second attempt, after a new password
  std::string password = "wrong";
  int asked = 0;
  auto connect = [&](const std::string& p) { opener.Connect(p); };
  auto ask = [&](std::string& p) { return ++asked, p = "right", true; };
  try {
    KRVConnectWithPasswordRetries(password, connect, ask);
    FAIL();
  } catch (const EKRVException& e) {
    EXPECT_EQ(e.NativeErrorCode(), 10087);
  }
  EXPECT_EQ(asked, 1);
}

}  // namespace
