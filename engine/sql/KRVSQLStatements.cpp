/*
 * Ties kinds of SQL statement to factories for the classes that carry them out, so that code
 * holding only a kind, such as TKRVTableReference::MakeDerivedTable, can get a command without
 * naming its class.
 */
#include "engine/sql/KRVSQLStatements.h"

#include <mutex>

#include "engine/sql/KRVDDLIndex.h"
#include "engine/sql/KRVDDLTable.h"
#include "engine/sql/KRVSQLDelete.h"
#include "engine/sql/KRVSQLInsert.h"
#include "engine/sql/KRVSQLTransaction.h"
#include "engine/sql/KRVSQLUpdate.h"
#include "engine/sql/KRVExprNodeSubquery.h"
#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLProcessor.h"
#include "engine/sql/KRVSQLUnion.h"

void KRVRegisterClientSQLCommands() {
  static std::once_flag once;
  // Threads that arrive during the first call wait until the whole list is in. If a registration
  // throws, the flag stays unset and the next call runs the list again from the top.
  std::call_once(once, [] {
    using K = TKRVSQLCommandKind;
    // The union class is used even for a single block, which becomes a tree of one leaf; the same
    // factory serves derived tables.
    KRVRegisterSQLCommand(K::Select, &KRVMakeSQLCommand<TKRVSQLUnion>);
    KRVRegisterSQLCommand(K::CreateTable, &KRVMakeSQLCommand<TKRVDDLCreateTable>);
    KRVRegisterSQLCommand(K::CreateIndex, &KRVMakeSQLCommand<TKRVDDLCreateIndex>);
    KRVRegisterSQLCommand(K::DropTable, &KRVMakeSQLCommand<TKRVDDLDropTable>);
    KRVRegisterSQLCommand(K::DropIndex, &KRVMakeSQLCommand<TKRVDDLDropIndex>);
    KRVRegisterSQLCommand(K::AlterTable, &KRVMakeSQLCommand<TKRVDDLAlterTable>);
    KRVRegisterSQLCommand(K::RenameTable, &KRVMakeSQLCommand<TKRVDDLRenameTable>);
    KRVRegisterSQLCommand(K::TruncateTable, &KRVMakeSQLCommand<TKRVDDLTruncateTable>);
    KRVRegisterSQLCommand(K::Insert, &KRVMakeSQLCommand<TKRVSQLInsert>);
    KRVRegisterSQLCommand(K::Update, &KRVMakeSQLCommand<TKRVSQLUpdate>);
    KRVRegisterSQLCommand(K::Delete, &KRVMakeSQLCommand<TKRVSQLDelete>);
    KRVRegisterSQLCommand(K::StartTransaction, &KRVMakeSQLCommand<TKRVSQLStartTransaction>);
    KRVRegisterSQLCommand(K::Commit, &KRVMakeSQLCommand<TKRVSQLCommit>);
    KRVRegisterSQLCommand(K::Rollback, &KRVMakeSQLCommand<TKRVSQLRollback>);
    KRVRegisterSubqueryNode();
    TKRVQuery::RegisterStatementRunner();
  });
}
