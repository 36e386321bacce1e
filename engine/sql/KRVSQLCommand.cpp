/*
 * Gives SQL statement parsers their cursor moves, error raising and readers for names, column
 * lists and table references. The helpers share the lexer's one cursor and mirror its token in
 * Token, so a move has to refresh that copy before a check or a message uses it. Lists and
 * optional clauses are found by peeking, and the cursor moves only once the following token is
 * known to belong. The field list differs: the expression parser runs one token further and the
 * list steps back. A separate guard charges nested query parts to a budget in the lexer and
 * returns the charge when it goes out of scope.
 */
#include "engine/sql/KRVSQLCommand.h"

#include <cctype>

#include "engine/foundation/KRVExcept.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVSQLMessages.h"
#include "engine/sql/KRVSQLProcessor.h"

int16_t KRVKeywordCode(const char* word) { return FindKeyword(word); }

TKRVParseNesting::TKRVParseNesting(TKRVLexer* lexer, bool select) : FBudget(lexer->Budget()), FSelect(select) {
  // A SELECT weighs as much as the expression rules it takes to reach the
  // next one, so both limits stop a chain of subqueries alike.
  const int32_t weight = select ? 4 : 1;
  // The charge comes before the test, so the level being entered counts too. Three nested SELECTs
  // add 12 to Depth and 3 to Selects, while three parentheses add only 3 to Depth.
  FBudget.Depth += weight;
  if (select) ++FBudget.Selects;
  if (FBudget.Depth > kKRVMaxExpressionDepth || (select && FBudget.Selects > kKRVMaxSelectDepth)) {
    // A constructor that throws gets no destructor call, so the charge is taken back here;
    // otherwise the lexer's budget would stay raised after the error.
    FBudget.Depth -= weight;
    if (select) --FBudget.Selects;
    TToken token;
    lexer->GetCurrentToken(token);
    // Past the end there is no token to point at, so the previous one is read for its line and
    // column and the cursor is put back.
    if (token.Kind == tktNone && lexer->GetPosition() > 0) {
      TToken last;
      const int32_t at = lexer->GetPosition();
      if (lexer->SetPosition(at - 1, last)) token = last;
      lexer->MoveTo(at);
    }
    KRVRaise(gSQLMessages, 30530, {token.Line, token.Column});
  }
}

TKRVParseNesting::~TKRVParseNesting() {
  // Has to take off exactly the weight the constructor added, or the shared budget drifts.
  FBudget.Depth -= FSelect ? 4 : 1;
  if (FSelect) --FBudget.Selects;
}

TKRVSQLCommand::TKRVSQLCommand(TKRVLexer* lexer, TKRVQuery* query) : Lexer(lexer), Query(query) {
  GetCurrentToken();
}

TKRVSQLCommand::~TKRVSQLCommand() = default;

TKRVSQLRunAgain* TKRVSQLCommand::RunAgain() { return dynamic_cast<TKRVSQLRunAgain*>(this); }

bool TKRVSQLCommand::GetCurrentToken() { return Lexer->GetCurrentToken(Token); }

bool TKRVSQLCommand::GetNextToken() { return Lexer->GetNextToken(Token); }

bool TKRVSQLCommand::PeekNextToken(TToken& token) const { return Lexer->PeekNextToken(token); }

void TKRVSQLCommand::RaiseFound(int32_t code) const {
  KRVRaise(gSQLMessages, code, {Token.Text, Token.Line, Token.Column});
}

void TKRVSQLCommand::RaiseExpected(int32_t code, const std::string& expected) const {
  KRVRaise(gSQLMessages, code, {expected, Token.Text, Token.Line, Token.Column});
}

void TKRVSQLCommand::RaiseAt(int32_t code) const { KRVRaise(gSQLMessages, code, {Token.Line, Token.Column}); }

void TKRVSQLCommand::RaisePlain(int32_t code) { KRVRaise(gSQLMessages, code); }

bool TKRVSQLCommand::IsKeyword(const char* word) const {
  return Token.Kind == tktReservedWord && Token.KeywordCode == KRVKeywordCode(word);
}

std::string TKRVSQLCommand::NameText() const {
  if (Token.Kind == tktParameter) {
    if (!Token.ParamValue || Token.ParamValue->IsNull()) return {};
    return Token.ParamValue->GetAsString();
  }
  return Token.Text;
}

void TKRVSQLCommand::NextTokenExpect(TKRVTokenKinds kinds, int32_t code) {
  if (!GetNextToken()) {
    // With -1 the caller gets control back at the end of the text and has to test for the empty
    // Token itself.
    if (code == -1) return;
    RaiseAt(30161);
  }
  if (kinds != 0 && !KRVKindIn(kinds, Token.Kind)) RaiseFound(code);
}

void TKRVSQLCommand::ParseNameList(TKRVStringList& list) {
  if (!KRVKindIn(kKRVNameKinds, Token.Kind)) RaiseFound(10408);
  list.push_back(Token.Text);
  TToken next;
  // In "a, b c" the comma and b are consumed; the next peek shows c, so the loop ends with the
  // cursor still on b.
  while (PeekNextToken(next) && next.Kind == tktComma) {
    GetNextToken();
    if (!GetNextToken() || !KRVKindIn(kKRVNameKinds, Token.Kind)) RaiseFound(10406);
    list.push_back(Token.Text);
  }
}

void TKRVSQLCommand::ParseFieldList(TKRVFields& fields) {
  constexpr TKRVTokenKinds kAfterComma = kKRVNameKinds | KRVTokenKinds({tktReservedWord});
  for (;;) {
    // The message for a bad item names its first token, not the place where the expression parser
    // stopped.
    const TToken start = Token;
    TKRVSQLExpression expression;
    expression.ParseValue(Query, Lexer);
    if (expression.IsEmpty() || !expression.IsField()) {
      Token = start;
      RaiseFound(10409);
    }
    std::string tableName, fieldName;
    expression.GetFieldName(tableName, fieldName);
    fields.Add(tableName, fieldName);
    // The parser stops on the token after the reference.
    if (!GetCurrentToken() || Token.Kind != tktComma) break;
    if (!GetNextToken() || !KRVKindIn(kAfterComma, Token.Kind)) RaiseFound(10410);
  }
  // The loop ends one token past the last reference, so one step back puts the cursor on the last
  // token used.
  Lexer->MoveTo(Lexer->GetPosition() - 1);
  GetCurrentToken();
}

void TKRVSQLCommand::ParseTableName(std::string& databaseName, std::string& tableName, bool& inMemory,
                                    std::string& password, std::string& alias) {
  databaseName.clear();
  tableName.clear();
  password.clear();
  alias.clear();
  inMemory = false;
  if (!KRVKindIn(kKRVTableNameKinds, Token.Kind)) RaiseFound(30230);
  // Only the reserved word counts: a quoted or bracketed MEMORY has another token kind and is read
  // as a table name.
  if (IsKeyword("MEMORY")) {
    inMemory = true;
    if (!GetNextToken() || !KRVKindIn(kKRVTableNameKinds, Token.Kind)) RaiseFound(30231);
  }
  tableName = NameText();
  TToken next;
  // The first name is taken for the table until a dot proves otherwise. For db.t, tableName is
  // first db, which then moves to databaseName while t takes its place.
  if (PeekNextToken(next) && next.Kind == tktDot) {
    // A database file is named by the text only, never by a value.
    if (Token.Kind == tktParameter) RaiseFound(30590);
    GetNextToken();
    if (!GetNextToken() || !KRVKindIn(kKRVTableNameKinds, Token.Kind)) RaiseFound(30230);
    databaseName = tableName;
    tableName = NameText();
  }
  ParseAlias(alias);
  if (PeekNextToken(next) && next.Kind == tktReservedWord && next.KeywordCode == KRVKeywordCode("PASSWORD")) {
    GetNextToken();
    if (!GetNextToken() || (Token.Kind != tktQuotedString && Token.Kind != tktParameter)) RaiseFound(30238);
    password = NameText();
  }
}

namespace {

// A word made only of operator signs ("=", "<>", "*") is no name.
bool IsOperatorWord(const std::string& text) {
  // One letter, digit, underscore or byte from 0x80 up makes the text a name; an empty text counts
  // as operator signs.
  for (unsigned char c : text)
    if (std::isalnum(c) || c == '_' || c >= 0x80) return false;
  return true;
}

}  // namespace

bool TKRVSQLCommand::ParseAlias(std::string& alias) {
  TToken next;
  if (!PeekNextToken(next)) return false;
  if (next.Kind == tktReservedWord && next.KeywordCode == KRVKeywordCode("AS")) {
    GetNextToken();
    NextTokenExpect(kKRVNameKinds | KRVTokenKinds({tktParameter}), 30177);
    alias = NameText();
    return true;
  }
  // Without AS a reserved word is not taken as an alias, so PASSWORD after a table name is left
  // for ParseTableName. A quoted string needs AS as well.
  bool word = next.Kind == tktString && !IsOperatorWord(next.Text);
  if (word || next.Kind == tktBracketedString || next.Kind == tktParameter) {
    GetNextToken();
    alias = NameText();
    return true;
  }
  return false;
}
