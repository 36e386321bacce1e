// The claim module's session: the shared claim state (ClaimState.h) and the
// claim record being edited. It is the object ClaimState() answers in a
// program with the claim module, so the shell and the lists read what the
// claim screens write.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>

#include "app/claims/ClaimRecord.h"
#include "app/shell/ClaimState.h"

class TClaimSession : public TClaimState {
 public:
  // The claim on the open claim screen; screens bind their boxes to it.
  TClaimRecord Claim;
  // The claims the list's Print or ECH took (ids as decimal texts), in
  // selection order; the print dialog prints these when no claim screen is
  // open.
  QStringList lbBufferClaimPrint;
  // The claims of lbBufferClaimPrint as the list showed them (the patient
  // and what tells the claim apart), by id: what the print calls a claim
  // it could not print.
  std::map<int32_t, QString> ClaimNames;

  // Starts a new, empty claim on the record.
  void NewClaim();
};

// The session the program runs with: the one installed, else a default one
// that lives for the program. Either is the program's ClaimState().
TClaimSession& ClaimSession();
// Installs `session` (not owned; null goes back to the default one), also
// as the program's ClaimState(), and returns the one installed before.
TClaimSession* SetClaimSession(TClaimSession* session);
