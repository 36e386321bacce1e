/*
 * Checks the client session list and its sessions: lookup by name, the rules for naming,
 * activation with the current token, automatic names, and freeing the list. The list is
 * process-wide state that the tests reach through KRVSessionList(), which makes a new one after
 * KRVFreeSessionList(). The fixture therefore frees it around each test, so automatic numbers and
 * the current token start afresh. Refusals are compared by their full message, which begins with
 * the component's name where one was set.
 */
#include "engine/client/KRVSession.h"

#include <gtest/gtest.h>

#include "KRVTestUtil.h"
#include "engine/foundation/KRVExcept.h"
#include "platform/dataset/KRVDBError.h"

namespace {

// Each test starts from a fresh session list and leaves none behind.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { KRVFreeSessionList(); }
  void TearDown() override { KRVFreeSessionList(); }

  // The fallback text equals none of the expected messages, so an action that raises nothing
  // cannot pass for a refusal.
  static std::string DatabaseErrorOf(const std::function<void()>& action) {
    return krvtest::RaisedMessage<EDatabaseError>(action, "(nothing raised)");
  }
};

TEST_F(SessionTest, TheDefaultSessionAndLookupByName) {
  TKRVSessionList& list = KRVSessionList();
  TKRVSession* defaultSession = list.DefaultSession();
  ASSERT_NE(defaultSession, nullptr);
  EXPECT_TRUE(defaultSession->IsDefault());
  EXPECT_EQ(defaultSession->SessionName(), "Default");
  EXPECT_TRUE(defaultSession->KeepConnections);

  TKRVComponent form;
  auto* billing = new TKRVSession(&form);
  billing->SetSessionName("Billing");
  EXPECT_FALSE(billing->IsDefault());
  // An empty name means the default session, and case is ignored. "Billing2" and "Bill" lie either
  // side of "Billing", so a prefix match in either direction would show.
  const struct {
    const char* name;
    TKRVSession* found;
  } cases[] = {{"", defaultSession}, {"default", defaultSession}, {"DEFAULT", defaultSession},
               {"billing", billing},  {"Billing2", nullptr},       {"Bill", nullptr}};
  for (const auto& c : cases) EXPECT_EQ(list.FindSession(c.name), c.found) << c.name;

  // Stays empty if GetSession raises nothing, which fails the comparison below. Unlike
  // FindSession, which answers null, GetSession raises for an unknown name.
  std::string message;
  try {
    list.GetSession("Claims");
  } catch (const EKRVException& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, "Invalid session name 'Claims' - Native error: 20002");
}

TEST_F(SessionTest, NamesAreUniqueAndFixedWhileActive) {
  TKRVSession first;
  first.SetName("Session1");
  first.SetSessionName("Reports");
  TKRVSession second;
  second.SetName("Session2");
  EXPECT_EQ(DatabaseErrorOf([&] { second.SetSessionName("REPORTS"); }), "Session2: Duplicate session name 'REPORTS'");
  // The refused name was not kept, which is why activating this session next fails for want of a
  // name.
  EXPECT_EQ(second.SessionName(), "");
  EXPECT_EQ(DatabaseErrorOf([&] { second.SetActive(true); }), "Session2: Session name missing");
  EXPECT_FALSE(second.Active());
  first.SetSessionName("Reports");  // its own name again
  first.SetActive(true);
  EXPECT_EQ(DatabaseErrorOf([&] { first.SetSessionName("Other"); }),
            "Session1: Cannot perform this operation on an active session");
}

// Activating a session activates the default one first; the default
// session shares one token, the others have their own; the token of the
// session that took the lock last is current.
TEST_F(SessionTest, ActivationAndTokens) {
  TKRVSession* defaultSession = KRVSessionList().DefaultSession();
  TKRVSession reports;
  reports.SetSessionName("Reports");
  int startups = 0;
  reports.OnStartup = [&](TKRVSession& s) {
    EXPECT_EQ(&s, &reports);
    ++startups;
  };
  EXPECT_EQ(KRVCurrentSessionToken(), nullptr);
  reports.SetActive(true);
  reports.SetActive(true);
  // The second SetActive(true) found the session already active and did not run the handler again.
  EXPECT_EQ(startups, 1);
  EXPECT_TRUE(defaultSession->Active());
  ASSERT_NE(KRVCurrentSessionToken(), nullptr);
  EXPECT_EQ(KRVCurrentSessionToken()->Session, &reports);

  { auto lock = defaultSession->LockSession(); }
  // The guard is already gone here: releasing the lock leaves the token current until another
  // session takes its own.
  EXPECT_EQ(KRVCurrentSessionToken()->Session, defaultSession);
  { auto lock = reports.LockSession(); }
  EXPECT_EQ(KRVCurrentSessionToken()->Session, &reports);

  reports.SetActive(false);
  EXPECT_EQ(KRVCurrentSessionToken()->Session, defaultSession);  // the default session's token is current again
  defaultSession->SetActive(false);
  EXPECT_EQ(KRVCurrentSessionToken(), nullptr);

  // Taking the lock of an inactive session activates it.
  { auto lock = reports.LockSession(); }
  EXPECT_TRUE(reports.Active());
  // The handler runs once per activation, so reactivation through the lock raises the count from 1
  // to 2.
  EXPECT_EQ(startups, 2);
}

TEST_F(SessionTest, AutoSessionNames) {
  TKRVComponent form;
  auto* session = new TKRVSession(&form);
  session->SetName("Session1");
  session->SetAutoSessionName(true);
  EXPECT_EQ(session->SessionName(), "Session1_1");
  EXPECT_EQ(DatabaseErrorOf([&] { session->SetSessionName("Mine"); }),
            "Session1: Cannot modify SessionName while AutoSessionName is enabled");
  EXPECT_EQ(DatabaseErrorOf([&] { new TKRVSession(&form); }),
            "Cannot add a session to the form or data-module while session 'Session1' has AutoSessionName enabled");
  // The constructor that raised left nothing behind in its owner.
  EXPECT_EQ(form.ComponentCount(), 1);

  // Numbers are the lowest free ones, given back when turned off.
  TKRVComponent form2, form3;
  auto* second = new TKRVSession(&form2);
  second->SetName("Audit");
  second->SetAutoSessionName(true);
  // Numbers are shared by all sessions, whatever their name or owner: Session1 holds 1, so Audit
  // gets 2.
  EXPECT_EQ(second->SessionName(), "Audit_2");
  session->SetAutoSessionName(false);
  EXPECT_EQ(session->SessionName(), "Session1_1");  // the name stays
  auto* third = new TKRVSession(&form3);
  third->SetName("Batch");
  third->SetAutoSessionName(true);
  // Number 1 is free again although "Session1_1" keeps its text; the differing component names
  // keep the two session names apart.
  EXPECT_EQ(third->SessionName(), "Batch_1");

  // Not with another session on the same owner.
  TKRVComponent form4;
  new TKRVSession(&form4);
  auto* other = new TKRVSession(&form4);
  other->SetName("Other");
  EXPECT_EQ(DatabaseErrorOf([&] { other->SetAutoSessionName(true); }),
            "Other: Cannot enable AutoSessionName property with more than one session on a form or data-module");
}

TEST_F(SessionTest, FreeingTheListFreesTheSessionsOwnedOrNot) {
  TKRVComponent form;
  auto* owned = new TKRVSession(&form);
  owned->SetSessionName("Owned");
  owned->SetActive(true);
  // The two are "Owned" and the default session, which activating "Owned" also activated.
  EXPECT_EQ(KRVSessionList().Count(), 2);
  // TearDown frees the list again after this, so the call has to work when no list exists.
  KRVFreeSessionList();
  EXPECT_FALSE(KRVSessionListExists());
  // The form outlives the session, so a session still listed here would be a dangling pointer when
  // the form is destroyed.
  EXPECT_EQ(form.ComponentCount(), 0);  // it left its owner
  EXPECT_EQ(KRVCurrentSessionToken(), nullptr);
}

}  // namespace
