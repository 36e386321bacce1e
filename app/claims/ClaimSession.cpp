#include "app/claims/ClaimSession.h"

namespace {

TClaimSession* gInstalledSession = nullptr;

TClaimSession& DefaultSession() {
  static TClaimSession session;
  return session;
}

// The default session is the program's claim state from the start, before
// any screen reads it.
[[maybe_unused]] const bool gDefaultInstalled = (SetClaimState(&DefaultSession()), true);

}  // namespace

void TClaimSession::NewClaim() {
  Claim.Clear();
  EditClaimID = -1;
}

TClaimSession& ClaimSession() { return gInstalledSession != nullptr ? *gInstalledSession : DefaultSession(); }

TClaimSession* SetClaimSession(TClaimSession* session) {
  TClaimSession* before = gInstalledSession;
  gInstalledSession = session;
  SetClaimState(session != nullptr ? session : &DefaultSession());
  return before;
}
