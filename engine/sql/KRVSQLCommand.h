// The abstract SQL statement and the parsing helpers every statement shares.
// A statement object is made by its class's factory (KRVMakeSQLCommand),
// which constructs it on the processor's lexer and parses it at once, so an
// object that exists is fully parsed; a parse error frees the partly built
// object. A statement runs once, unless it takes new parameter values for
// another run of its text (TKRVSQLRunAgain in KRVSQLProcessor.h).
//
// Token cursor: all helpers read from and advance the lexer's cursor and
// keep a copy of the token under it in Token. Convention for Parse: it
// leaves the cursor on the last token the statement used, so a token after
// it (PeekNextToken) is left over.
//
// Errors are EKRVException with the SQL engine's codes; a message that names
// a token carries its text, line and column (1-based); at the end of the
// statement the text is empty and the place is that of the last token.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "engine/foundation/KRVMetaData.h"
#include "engine/sql/KRVLexer.h"

class TKRVAO;
class TKRVCursor;
class TKRVDataSet;
class TKRVFields;
class TKRVQuery;

// A set of token kinds (bit n = kind n).
using TKRVTokenKinds = uint32_t;
constexpr TKRVTokenKinds KRVTokenKinds(std::initializer_list<uint8_t> kinds) {
  TKRVTokenKinds set = 0;
  for (uint8_t k : kinds) set |= TKRVTokenKinds{1} << k;
  return set;
}
// Names: a word, a quoted string, a bracketed name.
inline constexpr TKRVTokenKinds kKRVNameKinds = KRVTokenKinds({tktString, tktQuotedString, tktBracketedString});
// Table names: names, keywords and parameters.
inline constexpr TKRVTokenKinds kKRVTableNameKinds =
    KRVTokenKinds({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter});
inline bool KRVKindIn(TKRVTokenKinds set, uint8_t kind) { return kind < 32 && ((set >> kind) & 1u); }

// One level of nesting of a statement's query parts (a SELECT, a
// parenthesised query or table reference) counted in the lexer's parse
// budget for the guard's lifetime; past the limits 30530 at the current
// token.
class TKRVParseNesting {
 public:
  TKRVParseNesting(TKRVLexer* lexer, bool select);
  ~TKRVParseNesting();
  TKRVParseNesting(const TKRVParseNesting&) = delete;
  TKRVParseNesting& operator=(const TKRVParseNesting&) = delete;

 private:
  TKRVLexer::TParseBudget& FBudget;
  bool FSelect;
};

class TKRVSQLRunAgain;

class TKRVSQLCommand {
 public:
  // Stores both (not owned); RowsAffected and Flag 0. Parse is not called
  // here: use KRVMakeSQLCommand.
  TKRVSQLCommand(TKRVLexer* lexer, TKRVQuery* query);
  virtual ~TKRVSQLCommand();
  TKRVSQLCommand(const TKRVSQLCommand&) = delete;
  TKRVSQLCommand& operator=(const TKRVSQLCommand&) = delete;

  // Reads the statement's tokens from the current one and fills the
  // statement's fields.
  virtual void Parse() = 0;
  // Runs the statement. `getResult` is always true from the processor;
  // `outer1` and `outer2` are the enclosing query's operator and cursor when
  // the statement runs as a subquery, nullptr otherwise. Statements without
  // a result use only `query` (and `readOnly` when they run a select).
  virtual void Execute(TKRVQuery* query, bool getResult, bool requestLive, bool& readOnly, TKRVAO* outer1,
                       TKRVCursor* outer2) = 0;
  // The cursor and the dataset of the statement's result; nullptr here.
  virtual TKRVCursor* GetResultCursor() { return nullptr; }
  virtual TKRVDataSet* GetResultDataSet() { return nullptr; }
  // Frees what the last run keeps for its result (none here), so that a
  // statement kept between runs holds no table open.
  virtual void ReleaseResult() {}
  // The statement as one that can run again with new values; nullptr when
  // it cannot (a statement that knows it can answers itself, without a
  // cast).
  virtual TKRVSQLRunAgain* RunAgain();

  TKRVLexer* Lexer;
  TToken Token;
  TKRVQuery* Query;
  int32_t RowsAffected = 0;  // rows changed by this statement
  uint8_t Flag = 0;          // for the subclasses (INTO MEMORY, MEMORY)

 protected:
  // Token := the lexer's current token; false past the end.
  bool GetCurrentToken();
  // Moves on one token; false past the end (Token is then tktNone, empty,
  // at the last token's place).
  bool GetNextToken();
  // Peeks at the token after the current one without moving.
  bool PeekNextToken(TToken& token) const;
  // GetNextToken; at the end raises 30161 "Unexpected end of SQL command"
  // unless `code` is -1; when `kinds` is not empty and the token's kind is
  // not in it, raises `code` with the token's text and place.
  void NextTokenExpect(TKRVTokenKinds kinds, int32_t code);
  // One or more names separated by commas, appended to `list`; starts at the
  // current token and leaves the cursor on the last name. 10408 when the
  // list does not start with a name, 10406 for a comma not followed by one.
  void ParseNameList(TKRVStringList& list);
  // One or more column references (a, t.b, [c d]) separated by commas,
  // each read by the expression parser, appended to `fields` with its table
  // and field name; starts at the current token and leaves the cursor on
  // the last reference. 10409 for an item that is no column reference,
  // 10410 for a comma not followed by a name, string, bracketed name or
  // keyword.
  void ParseFieldList(TKRVFields& fields);
  // [MEMORY] name [. name] [alias] [PASSWORD 'text'], from the current
  // token; leaves the cursor on the last token used. 30230 / 30231 without
  // a table name, 30238 for PASSWORD without a quoted string or parameter.
  // A parameter gives its value as text; it may name a table (of the
  // statement's own database) but never a database file: a parameter
  // before the dot raises 30590.
  void ParseTableName(std::string& databaseName, std::string& tableName, bool& inMemory, std::string& password,
                      std::string& alias);
  // AS name, or a bare word, bracketed name or parameter after the current
  // token; false (nothing consumed) when neither follows. 30177 after AS
  // without a name. Leaves the cursor on the alias.
  bool ParseAlias(std::string& alias);

  // Raise `code` with the current token's text, line and column.
  [[noreturn]] void RaiseFound(int32_t code) const;
  // Raise `code` with `expected`, the current token's text, line, column.
  [[noreturn]] void RaiseExpected(int32_t code, const std::string& expected) const;
  // Raise `code` with the current token's line and column only.
  [[noreturn]] void RaiseAt(int32_t code) const;
  // Raise `code` without arguments ("Blank SQL command").
  [[noreturn]] static void RaisePlain(int32_t code);

  // True when the current token is the keyword `word` (upper case).
  bool IsKeyword(const char* word) const;
  // The text of a name or parameter token: a parameter's value as text.
  std::string NameText() const;
};

// Constructs a statement of class T on `lexer` and parses it; a parse error
// frees it and passes on.
template <class T>
std::unique_ptr<TKRVSQLCommand> KRVMakeSQLCommand(TKRVLexer* lexer, TKRVQuery* query) {
  auto command = std::make_unique<T>(lexer, query);
  command->Parse();
  return command;
}

// The code of keyword `word` (upper case), looked up once.
int16_t KRVKeywordCode(const char* word);
