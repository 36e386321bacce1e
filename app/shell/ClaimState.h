// The claim state that the claim screens, the claim list, the pick lists,
// the print dialog and the main window share: which claim is open and how,
// the pick in progress and the print request. It has one home: the claim
// module's session (TClaimSession, which adds the claim record itself) is
// this object, and every layer reads and writes it through ClaimState().
// The program touches it from its user-interface thread only.
#pragma once

#include <QString>

#include <cstdint>

class TClaimState {
 public:
  // The claim screen to open and its state.
  bool EditClaim = false;        // open an existing claim (edit or copy)
  bool CopyClaim = false;        // ... as a copy, saved as a new claim
  int32_t EditClaimID = -1;      // IDPART_A of the claim; -1 for a new claim
  bool ClaimReady = false;       // a claim screen was filled by its new-claim or load step
  bool ClaimEdited = false;      // the open claim has unsaved changes
  bool ClaimFormOpen = false;    // the form-entry claim screen is the open one
  bool ClaimTabOpen = false;     // the tabbed claim editor is the open one

  // What a claim screen's box asked of the list it opened last, as the
  // lists read it while they open and pick. The claim screen keeps each
  // list kind's own ask and fills the boxes of that ask, whatever another
  // box asked of another list since.
  bool ProviderForFL01 = false;  // the provider list was opened from FL01 (else FL02)
  QString PickTarget;            // box name, "" when none
  int32_t PickLine = 0;          // 1..4: line of FL76-FL79 or FL81 A-D
  QString CodeListFilter;        // the code typed in the box whose list opens
  QString PickedCode;            // the value picked last
  QString PayerSource;           // "Patient", "Insurance", "Provider" or ""

  // The print request.
  bool PrintFromList = false;
  int32_t PrintClaimID = 0;
  int32_t ECHClaimID = 0;
  int32_t PrintPage = 0;
  int32_t PrintMaxPage = 0;
  bool TestPrint = false;

  // A claim screen closed: the claim-mode state goes back to "no claim"
  // (the next screen opened without a claim id starts a new claim); the
  // screen's own open flag is cleared by the screen.
  void ClaimClosed();
};

// The state the program runs with: the claim module's session when that
// module is part of the program, else one that lives for the program.
TClaimState& ClaimState();
// Installs `state` (not owned; null goes back to the built-in one) and
// returns the one installed before. The claim module installs its session.
TClaimState* SetClaimState(TClaimState* state);
