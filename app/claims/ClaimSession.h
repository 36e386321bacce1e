// The claim state that travels between the claim screens, the claim list,
// the pick lists and the print dialog: which claim is being edited and how,
// the record being edited, the pick in progress and the print request. One
// object, owned by the main window (which installs it with SetClaimSession);
// the members keep the names of the program globals they stand for
// (gEditClaim -> EditClaim, gPickTarget -> PickTarget, ...).
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "app/claims/ClaimRecord.h"

class TClaimSession {
 public:
  // The claim screen to open and its state.
  bool EditClaim = false;        // open an existing claim (edit or copy)
  bool CopyClaim = false;        // ... as a copy, saved as a new claim
  int32_t EditClaimID = -1;      // IDPART_A of the claim; -1 for a new claim
  bool ClaimReady = false;       // a claim screen was filled by its new-claim or load step
  bool ClaimEdited = false;      // the open claim has unsaved changes
  bool ClaimFormOpen = false;    // the form-entry claim screen is the open one
  bool ClaimTabOpen = false;     // the tabbed claim editor is the open one
  // The claim on the open claim screen; screens bind their boxes to it.
  TClaimRecord Claim;

  // A pick in progress: the box (by name) and line a code or payer list fills.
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
  // The claims the list's Print or ECH took (ids as decimal texts), in
  // selection order; the print dialog prints these when no claim screen is
  // open.
  QStringList lbBufferClaimPrint;

  // A claim screen closed: the claim-mode state goes back to "no claim"
  // (the next screen opened without a claim id starts a new claim); the
  // screen's own open flag is cleared by the screen.
  void ClaimClosed();
  // Starts a new, empty claim on the record.
  void NewClaim();
};

// The session the program runs with: the one the main window installed,
// else a default one that lives for the program.
TClaimSession& ClaimSession();
// Installs `session` (not owned; null goes back to the default one) and
// returns the one installed before.
TClaimSession* SetClaimSession(TClaimSession* session);
