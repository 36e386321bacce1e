#include "app/claims/ClaimSession.h"

namespace {

TClaimSession* gInstalledSession = nullptr;

}  // namespace

void TClaimSession::ClaimClosed() {
  EditClaim = false;
  ClaimReady = false;
  CopyClaim = false;
  ClaimEdited = false;
  EditClaimID = -1;
}

void TClaimSession::NewClaim() {
  Claim.Clear();
  EditClaimID = -1;
}

TClaimSession& ClaimSession() {
  static TClaimSession fallback;
  return gInstalledSession != nullptr ? *gInstalledSession : fallback;
}

TClaimSession* SetClaimSession(TClaimSession* session) {
  TClaimSession* before = gInstalledSession;
  gInstalledSession = session;
  return before;
}
