#include "engine/client/KRVSQLStatements.h"

#include <mutex>

#include "engine/client/KRVSQLTransaction.h"
#include "engine/sql/KRVSQLProcessor.h"

void KRVRegisterClientSQLCommands() {
  static std::once_flag once;
  std::call_once(once, [] {
    using K = TKRVSQLCommandKind;
    KRVRegisterSQLCommand(K::StartTransaction, &KRVMakeSQLCommand<TKRVSQLStartTransaction>);
    KRVRegisterSQLCommand(K::Commit, &KRVMakeSQLCommand<TKRVSQLCommit>);
    KRVRegisterSQLCommand(K::Rollback, &KRVMakeSQLCommand<TKRVSQLRollback>);
  });
}
