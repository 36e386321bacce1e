/*
 * Keeps the pointer that decides whether callers share an installed claim state or the built-in
 * one, and puts the claim-mode fields back together.
 */
#include "app/shell/ClaimState.h"

namespace {

TClaimState* gInstalledState = nullptr;

}  // namespace

void TClaimState::ClaimClosed() {
  EditClaim = false;
  ClaimReady = false;
  CopyClaim = false;
  ClaimEdited = false;
  EditClaimID = -1;
}

TClaimState& ClaimState() {
  static TClaimState builtIn;
  return gInstalledState != nullptr ? *gInstalledState : builtIn;
}

TClaimState* SetClaimState(TClaimState* state) {
  TClaimState* before = gInstalledState;
  gInstalledState = state;
  return before;
}
