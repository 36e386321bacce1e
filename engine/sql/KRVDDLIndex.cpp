/*
 * Parses and runs the statements that create and drop an index. Parse walks the tokens, raises a
 * numbered error at the first one that does not fit, and leaves its findings in the statement's
 * fields. Execute works from those fields alone: it opens the table through a handle, changes the
 * index and closes the table.
 */
#include "engine/sql/KRVDDLIndex.h"

#include "engine/sql/KRVQuery.h"
#include "engine/sql/KRVSQLOpenTable.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/sql/KRVSQLMessages.h"

namespace {

// Reserved words are let in as well, so an index or column may bear a name that is also a keyword.
constexpr TKRVTokenKinds kItemKinds = kKRVNameKinds | KRVTokenKinds({tktReservedWord});

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  // The separator goes only between names: A and B give "A;B", and an empty list gives an empty
  // text.
  for (const auto& n : names) text += (text.empty() ? "" : ";") + n;
  return text;
}

}  // namespace

void TKRVDDLCreateIndex::Parse() {
  if (!GetCurrentToken()) RaisePlain(30266);
  if (IsKeyword("UNIQUE")) {
    Unique = 1;
    if (!GetNextToken() || Token.Kind != tktReservedWord) RaiseFound(30267);
  }
  if (!IsKeyword("INDEX")) RaiseFound(30268);
  if (!GetNextToken() || !KRVKindIn(kItemKinds, Token.Kind)) RaiseFound(30269);
  IndexName = Token.Text;
  if (!GetNextToken() || Token.Kind != tktReservedWord) RaiseFound(30270);
  if (!IsKeyword("ON")) RaiseFound(30271);
  GetNextToken();
  bool inMemory = false;
  ParseTableName(DatabaseName, TableName, inMemory, Password, Alias);
  InMemory = inMemory ? 1 : 0;
  if (!GetNextToken() || Token.Kind != tktLeftParenthesis) RaiseFound(30273);
  for (;;) {
    if (!GetNextToken()) RaiseAt(30277);
    // Tested before the name kinds, because kItemKinds accepts reserved words and would take
    // PASSWORD for a column.
    if (IsKeyword("PASSWORD")) {
      if (!GetNextToken() || (Token.Kind != tktQuotedString && Token.Kind != tktParameter)) RaiseFound(30275);
      Password = NameText();
      if (!GetNextToken() || (Token.Kind != tktComma && Token.Kind != tktRightParenthesis)) RaiseFound(30276);
    } else {
      if (!KRVKindIn(kItemKinds, Token.Kind)) RaiseFound(30274);
      TKRVIndexField column;
      column.Name = Token.Text;
      // Options may come in either order, and the last of a contradicting pair wins: A DESC ASC is
      // ascending.
      for (;;) {
        if (!GetNextToken()) RaiseAt(30277);
        if (Token.Kind == tktComma || Token.Kind == tktRightParenthesis) break;
        if (IsKeyword("DESC")) column.Descending = 1;
        if (IsKeyword("ASC")) column.Descending = 0;
        if (IsKeyword("NOCASE")) column.CaseInsensitive = 1;
        if (IsKeyword("CASE")) column.CaseInsensitive = 0;
      }
      Columns.push_back(column);
    }
    // Both branches above finish on a comma or a right parenthesis, so this one test serves
    // columns and the password alike.
    if (Token.Kind == tktRightParenthesis) break;
  }
  TToken next;
  if (PeekNextToken(next)) {
    // Steps onto the surplus token so that the error reports that token and not the parenthesis
    // before it.
    GetNextToken();
    RaiseFound(30246);
  }
}

void TKRVDDLCreateIndex::Execute(TKRVQuery* query, bool, bool, bool&, TKRVAO*, TKRVCursor*) {
  // The options become separate name lists: (A DESC, B NOCASE) gives fields "A;B", descending "A"
  // and case-insensitive "B".
  std::vector<std::string> fields, desc, caseIns;
  for (const auto& c : Columns) {
    fields.push_back(c.Name);
    if (c.Descending) desc.push_back(c.Name);
    if (c.CaseInsensitive) caseIns.push_back(c.Name);
  }
  TKRVSQLTableHandle handle;
  KRVSQLOpenTable(*query, DatabaseName, InMemory != 0, Password, TableName, handle);
  TKRVTable& table = *handle.Table;
  table.Open();
  table.AddIndex(IndexName, Join(fields), Unique ? ixUnique : 0, Join(desc), Join(caseIns));
  table.Close();
}

void TKRVDDLDropIndex::Parse() {
  if (!GetNextToken()) RaiseAt(30278);
  std::string first, second;
  bool inMemory = false;
  ParseTableName(first, second, inMemory, Password, Alias);
  InMemory = inMemory ? 1 : 0;
  TToken next;
  // ParseTableName yields two names, and a dot after them means a third. D.T.X is read as database
  // D, table T and index X, while T.X is table T and index X.
  if (PeekNextToken(next) && next.Kind == tktDot) {
    GetNextToken();
    if (!GetNextToken()) RaiseAt(30281);
    DatabaseName = first;
    TableName = second;
    IndexName = Token.Text;
    if (PeekNextToken(next) && next.Kind == tktReservedWord && next.KeywordCode == KRVKeywordCode("PASSWORD")) {
      GetNextToken();
      if (!GetNextToken() || (Token.Kind != tktQuotedString && Token.Kind != tktParameter)) RaiseFound(30282);
      Password = NameText();
    }
  } else {
    TableName = first;
    IndexName = second;
  }
  // An index name without a table in front leaves the first name empty, and the table cannot be
  // determined.
  if (TableName.empty()) KRVRaise(gSQLMessages, 30498, {IndexName, Token.Line, Token.Column});
  if (PeekNextToken(next)) {
    GetNextToken();
    RaiseFound(30246);
  }
}

void TKRVDDLDropIndex::Execute(TKRVQuery* query, bool, bool, bool&, TKRVAO*, TKRVCursor*) {
  TKRVSQLTableHandle handle;
  KRVSQLOpenTable(*query, DatabaseName, InMemory != 0, Password, TableName, handle);
  TKRVTable& table = *handle.Table;
  table.Open();
  table.DeleteIndex(IndexName);
  table.Close();
}
