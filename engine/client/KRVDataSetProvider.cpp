// The provider seam of the engine's datasets (KRVDataSetCore.h).
#include "engine/client/KRVDataSetCore.h"

#include "engine/client/KRVDatabase.h"
#include "engine/foundation/KRVBase.h"

namespace {

// Usage flag held while a provider's transaction runs.
constexpr int kProviderTransactionFlag = 10;

// The one process-wide slot, returned by reference so that registering writes what
// PSExecuteStatement reads. As a function-local static it is ready even when another unit
// registers during static initialization.
TKRVDataSet::TStatementRunner& Runner() {
  static TKRVDataSet::TStatementRunner runner = nullptr;
  return runner;
}

}  // namespace

// Handing back the previous runner lets a caller put it back later; registering null returns
// statements to the inherited path.
TKRVDataSet::TStatementRunner TKRVDataSet::RegisterStatementRunner(TStatementRunner runner) {
  const TStatementRunner before = Runner();
  Runner() = runner;
  return before;
}

bool TKRVDataSet::PSInTransaction() {
  TKRVCursor* cursor = Cursor();
  return cursor && cursor->Session && cursor->Session->InTransaction;
}

// The flag goes up before the transaction starts and comes down again if the start throws, so a
// failed start needs no PSEndTransaction. The database is preferred; the session serves when there
// is none.
void TKRVDataSet::PSStartTransaction() {
  SetDBFlag(kProviderTransactionFlag, true);
  try {
    if (TKRVDatabase* database = Database()) {
      database->StartTransaction();
    } else if (TKRVBaseSession* session = DBSession()) {
      session->StartTransaction();
    }
  } catch (...) {
    SetDBFlag(kProviderTransactionFlag, false);
    throw;
  }
}

void TKRVDataSet::PSEndTransaction(bool commit) {
  // The destructor drops the flag even when the commit or rollback throws.
  struct TLetGo {
    TKRVDataSet& Self;
    ~TLetGo() { Self.SetDBFlag(kProviderTransactionFlag, false); }
  } letGo{*this};
  if (TKRVDatabase* database = Database()) {
    if (commit)
      database->Commit(true);
    else
      database->Rollback();
  } else if (TKRVBaseSession* session = DBSession()) {
    if (commit)
      session->Commit(true);
    else
      session->Rollback();
  }
}

int32_t TKRVDataSet::PSExecuteStatement(const std::string& sql, const TKRVParams* params, TKRVCustomDataSet**) {
  if (!Runner()) return IKRVProviderSupport::PSExecuteStatement(sql, params);
  return Runner()(*this, sql, params);
}

void TKRVDataSet::PSReset() {
  IKRVProviderSupport::PSReset();
  if (!Active()) return;
  Close();
  Open();
}

bool TKRVDataSet::PSUpdateRecord(TKRVUpdateKind kind, TKRVCustomDataSet& delta) {
  if (!OnUpdateRecord) return false;
  // A handler that leaves the action alone counts as not having applied the record.
  TKRVUpdateAction action = TKRVUpdateAction::uaFail;
  OnUpdateRecord(delta, kind, action);
  return action == TKRVUpdateAction::uaApplied;
}
