/*
 * Parses and runs DELETE statements. Parsing keeps the table name, the condition tree and the
 * token positions where the condition lies and the parse ended. Execution binds the condition to
 * the table's cursor, then chooses and deletes the rows inside one statement bracket. A run with
 * new parameter values rebuilds just the condition from the kept positions, so it needs a finished
 * parse.
 */
#include "engine/sql/KRVSQLDelete.h"

#include <vector>

#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLDataCommon.h"
#include "engine/sql/KRVSQLOpenTable.h"
#include "engine/client/KRVTable.h"
#include "engine/sql/KRVSelectMessages.h"

void TKRVSQLDelete::Parse() {
  FStatementIndex = Lexer->CurrentStatement();
  GetCurrentToken();  // DELETE
  if (!GetNextToken()) KRVRaise(gDataMessages, 30224, {Token.Line, Token.Column});
  // DELETE * FROM t means DELETE FROM t.
  if (Token.Kind == tktString && Token.Text == "*" && !GetNextToken())
    KRVRaise(gDataMessages, 30224, {Token.Line, Token.Column});
  if (!IsKeyword("FROM"))
    KRVRaise(gSelectMessages, 30184, {std::string("FROM"), Token.Text, Token.Line, Token.Column});
  if (!GetNextToken()) KRVRaise(gDataMessages, 30224, {Token.Line, Token.Column});
  bool inMemory = false;
  ParseTableName(DatabaseName, TableName, inMemory, Password, Alias);
  Flag = inMemory ? 1 : 0;
  TToken next;
  if (!PeekNextToken(next) || !IsKeywordToken(next, KRVKeywordCode("WHERE"))) {
    FParseEnd = Lexer->GetPosition();
    return;
  }
  GetNextToken();
  if (!GetNextToken()) KRVRaise(gDataMessages, 30224, {Token.Line, Token.Column});
  // Half-open token range: in DELETE FROM t WHERE a = :p it is [4, 7), which holds the marker at
  // token 6.
  FWhereSpan.Start = Lexer->GetPosition();
  Where.ParseCondition(Query, Lexer);
  FWhereSpan.End = Lexer->GetPosition();
  // Back on the condition's last token; anything after it is left over.
  Lexer->MoveTo(Lexer->GetPosition() - 1);
  GetCurrentToken();
  FParseEnd = Lexer->GetPosition();
}

bool TKRVSQLDelete::KeepsParse() {
  // Negative means not worked out yet. Without a WHERE the span stays [-1, -1) and holds no token,
  // so a parameter marker anywhere gives false.
  if (FKeepsParse < 0) {
    const bool keeps = FStatementIndex >= 0 && FParseEnd >= 0 &&
                       KRVMarkersOnlyIn(Lexer->Statement(FStatementIndex), {FWhereSpan});
    FKeepsParse = keeps ? 1 : 0;
  }
  return FKeepsParse != 0;
}

bool TKRVSQLDelete::TakeParamsForRunAgain(const TKRVSQLParams& params) {
  // The new values are taken last, so a refusal by the earlier checks leaves the lexer's values
  // alone.
  if (!KeepsParse() || Lexer->CurrentStatement() != FStatementIndex || !Lexer->TakeParamValues(params)) return false;
  if (FWhereSpan.Start >= 0) {
    TKRVExprNodePtr where = KRVParseConditionAgain(Query, *Lexer, FWhereSpan);
    // The old tree stays in Where, though the lexer already carries the new values.
    if (!where) return false;
    Where.SetRoot(std::move(where));
  }
  Lexer->MoveTo(FParseEnd);
  GetCurrentToken();
  return true;
}

void TKRVSQLDelete::Execute(TKRVQuery* query, bool, bool, bool&, TKRVAO*, TKRVCursor*) {
  RowsAffected = 0;
  TKRVSQLTableHandle handle;
  TKRVTable& table = KRVSQLStatementTable(*query, DatabaseName, Flag != 0, Password, TableName, handle);
  bool filtered = !Where.IsEmpty();
  if (filtered) Where.BindCursor(table.Cursor(), nullptr, nullptr);
  int32_t deleted = 0;
  KRVRunInStatement(table, 20223, TKRVStatementWait::kSteady, [&] {
    deleted = 0;
    if (!filtered && KRVDeleteAllRows(table, deleted)) return;
    // The rows are chosen first and deleted afterwards.
    const std::vector<TKRVRecordID> rows = KRVChooseRows(table, filtered ? &Where : nullptr);
    // Inside a transaction this lock lasts until commit or rollback, so a DELETE that chose no
    // rows does not try for it.
    if (!rows.empty()) KRVTakeTransactionLockForRows(table);
    deleted = 0;
    KRVDeleteChosenRows(table, rows, deleted);
  });
  // Reached only when the bracket succeeded; after an error RowsAffected stays 0.
  RowsAffected = deleted;
}
