/*
 * Keeps the registered window factory and a process-wide flag that admits one long operation at a
 * time. A TKRVWaitOperation takes the flag when constructed, drives its window through Step, and
 * gives the flag back in Finish, which the destructor calls as well.
 */
#include "engine/client/KRVClientWindows.h"

#include "engine/client/KRVClientMessages.h"

namespace {

TKRVClientWindows* gClientWindows = nullptr;
bool gWaitOperationRunning = false;

}  // namespace

TKRVClientWindows* KRVRegisterClientWindows(TKRVClientWindows* windows) {
  TKRVClientWindows* previous = gClientWindows;
  gClientWindows = windows;
  return previous;
}

TKRVClientWindows* KRVClientWindows() { return gClientWindows; }

TKRVWaitOperation::TKRVWaitOperation(const std::string& message, bool showAtOnce) : FShowAtOnce(showAtOnce) {
  if (gWaitOperationRunning) KRVRaise(gClientMessages, 20410, {message});
  gWaitOperationRunning = true;
  FActive = true;
  try {
    if (gClientWindows) FWindow = gClientWindows->CreateWaitWindow();
    if (!FWindow) return;
    FWindow->SetProgress(0);
    FWindow->Start(message);
    if (FShowAtOnce) FWindow->ShowNow();
    FWindow->ProcessMessages();
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the running slot has
    // to be given back here.
    Finish();
    throw;
  }
}

TKRVWaitOperation::~TKRVWaitOperation() { Finish(); }

bool TKRVWaitOperation::Step(int percent) {
  if (!FWindow) return true;
  FWindow->SetProgress(percent);
  if (FShowAtOnce) FWindow->ShowNow();
  FWindow->ProcessMessages();
  return !FWindow->Aborted();
}

bool TKRVWaitOperation::Aborted() const { return FWindow && FWindow->Aborted(); }

void TKRVWaitOperation::Finish() {
  if (!FActive) return;
  // Cleared first, so a second Finish does nothing and cannot free a slot another operation has
  // taken since.
  FActive = false;
  std::unique_ptr<TKRVWaitWindow> window = std::move(FWindow);
  gWaitOperationRunning = false;
  if (window) window->Finish();
}

bool TKRVWaitOperation::Running() { return gWaitOperationRunning; }
