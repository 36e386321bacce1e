/*
 * Parses START TRANSACTION, COMMIT and ROLLBACK and passes them on to the query's database. Parse
 * checks the keywords and, for COMMIT, records in Flush what Execute later hands over. Execute
 * goes through the query's database component when there is one and otherwise straight to the
 * engine session; the commands keep no transaction state of their own.
 */
#include "engine/sql/KRVSQLTransaction.h"

#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/foundation/KRVBase.h"
#include "engine/sql/KRVSQLMessages.h"
#include "platform/dataset/KRVDBError.h"

void TKRVSQLStartTransaction::Parse() {
  if (!GetCurrentToken()) RaisePlain(30457);
  if (!IsKeyword("START")) RaiseExpected(30458, "START");
  if (!GetNextToken()) RaiseAt(30459);
  if (!IsKeyword("TRANSACTION")) RaiseExpected(30460, "TRANSACTION");
}

void TKRVSQLStartTransaction::Execute(TKRVQuery* query, bool, bool, bool&, TKRVAO*, TKRVCursor*) {
  // The in-memory databases write every change at once: a transaction
  // there would answer ROLLBACK with success and undo nothing.
  const std::string name = query->DatabaseName();
  if (name == "MEMORY" || name == "TEMP") {
    TToken token;
    // Parsing ended on TRANSACTION, so the lexer goes back to the first token and the error points
    // at the start of the statement.
    Lexer->MoveTo(0);
    Lexer->GetCurrentToken(token);
    KRVRaise(gSQLMessages, 30539, {name, token.Line, token.Column});
  }
  if (TKRVDatabase* database = query->Database()) return database->StartTransaction();
  // An engine session given directly: the same check as the component's.
  TKRVBaseSession* session = query->DatabaseSession();
  if (session->InTransaction) KRVDatabaseError("Database is already within a transaction", query);
  session->StartTransaction();
}

void TKRVSQLCommit::Parse() {
  if (!GetCurrentToken()) RaisePlain(30461);
  if (!IsKeyword("COMMIT")) RaiseExpected(30462, "COMMIT");
  // Runs until the tokens give out, so FLUSH counts wherever it stands: COMMIT WORK FLUSH sets
  // Flush just as COMMIT FLUSH does.
  while (GetNextToken())
    if (IsKeyword("FLUSH")) Flush = 1;
  // Stay on the last token.
  Lexer->MoveTo(Lexer->GetPosition() - 1);
  GetCurrentToken();
}

void TKRVSQLCommit::Execute(TKRVQuery* query, bool, bool, bool&, TKRVAO*, TKRVCursor*) {
  // Returning at once keeps the session call below from committing a second time.
  if (TKRVDatabase* database = query->Database()) return database->Commit(Flush != 0);
  query->DatabaseSession()->Commit(Flush != 0);
}

void TKRVSQLRollback::Parse() {
  if (!GetCurrentToken()) RaisePlain(30463);
  if (!IsKeyword("ROLLBACK")) RaiseExpected(30464, "ROLLBACK");
}

void TKRVSQLRollback::Execute(TKRVQuery* query, bool, bool, bool&, TKRVAO*, TKRVCursor*) {
  if (TKRVDatabase* database = query->Database()) return database->Rollback();
  query->DatabaseSession()->Rollback();
}
