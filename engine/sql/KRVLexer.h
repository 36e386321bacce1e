// The SQL lexer: one SQL text cut into statements of typed tokens, scanned
// once when the lexer is made. Parsers walk the current statement's tokens
// with a cursor that moves forward, peeks and jumps back.
//
// Lexical rules in short: statements end at `;` outside quotes and comments;
// `-- ...` runs to the end of the line and `/* ... */` to its end; '...' and
// "..." are string literals, [...] and `...` names (never keywords), the
// closing character written twice stands for itself; `:name`, `:"name"`,
// `:[name]` and `?` are parameter markers whose value is copied into the
// token; words found in the keyword table are reserved words with their code.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KRVVariant.h"

class TKRVSQLParams;

enum TKRVTokenKind : uint8_t {
  tktNone = 0,             // past the end of the statement
  tktString = 1,           // word, operator sign or back-quoted name
  tktQuotedString = 2,     // '...' or "..."
  tktBracketedString = 3,  // [...]
  tktInt = 4,
  tktFloat = 5,  // a number with '.' or E
  tktReservedWord = 6,
  tktParameter = 7,
  tktLeftParenthesis = 8,
  tktRightParenthesis = 9,
  tktComma = 10,
  tktDot = 11,
};

// The kind's name, "tktNone" .. "tktDot"; "" for another value.
const char* TokenKindName(uint8_t kind);

// Keyword codes are positions in the keyword table; 292 is "no keyword" in a
// token and "any keyword" in IsKeywordToken.
inline constexpr int16_t kKRVKeywordCount = 292;
inline constexpr int16_t kKRVNoKeyword = 292;

// A few codes the engine names in its own code.
enum : int16_t {
  kwHALFEVEN = 283,
  kwRNDUP = 291,
};

// The table entry for `code` (0..291); entry 0 is an empty placeholder.
const char* KeywordText(int16_t code);
// The code of `word` (letters a to z compared without case), the first
// matching entry 0..291, or -1. Only results above 0 are keywords.
int16_t FindKeyword(std::string_view word);

struct TToken {
  uint8_t Kind = tktNone;
  int16_t KeywordCode = kKRVNoKeyword;
  // As written for words and numbers; without the quotes for strings and
  // names; the name of a parameter ("Param1".. for `?`).
  std::string Text;
  // A copy of the parameter's value, shared by the copies of the token.
  std::shared_ptr<TKRVVariant> ParamValue;
  int32_t Line = 0;    // 1-based, of the first character
  int32_t Column = 0;  // 1-based, of the first character
};

// True for a reserved word with `code`, or any reserved word when `code` is
// kKRVNoKeyword.
bool IsKeywordToken(const TToken& token, int16_t code);

struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t CurrentToken = 0;
};

class TKRVLexer {
 public:
  // Lexes the whole text. `params` (not owned, may be nullptr) supplies the
  // marker values; with `paramsAsWords` `:` and `?` words stay words.
  // Raises EKRVException: 30059 missing ')', 30060 unexpected ')', 30061
  // unterminated string or name, 30062 a bad character in a number (each
  // with line and column), 30358 no parameter of a marker's name, 30520 a
  // `?` beyond the parameter list. The bracket and string checks run when
  // the statement holding the fault ends.
  TKRVLexer(std::string_view sqlText, const TKRVSQLParams* params, bool paramsAsWords);

  // Hands `take` the name of every `:name`, `:"name"`, `:'name'` and
  // `:[name]` marker of `sqlText`, read as lexing it reads them (a closing
  // character written twice stands for itself; none inside a literal or a
  // comment), in the text's order, a name as often as it is written; `?`
  // markers have none. The name lives until `take` returns. Reads the whole
  // text, whatever faults it holds, and raises nothing: lexing the text to
  // run it raises those. Keeps neither the text nor its tokens, so its time
  // follows the text's length and it needs no memory that grows with it.
  using TTakeName = std::function<void(std::string_view)>;
  static void MarkerNames(std::string_view sqlText, const TTakeName& take);

  int32_t StatementCount() const { return static_cast<int32_t>(FStatements.size()); }
  const TSQLCommand& Statement(int32_t index) const { return FStatements.at(static_cast<size_t>(index)); }
  int32_t CurrentStatement() const { return FCurrentStatement; }
  const std::string& SQLText() const { return FSQLText; }

  // Makes the next statement current; false when none is left.
  bool NextStatement();
  // The token under the cursor; at or past the end only Kind becomes tktNone
  // and the answer is false.
  bool GetCurrentToken(TToken& token) const;
  // Moves the cursor one on and copies the token there; at the end the token
  // is tktNone with empty text and the last token's line and column.
  bool GetNextToken(TToken& token);
  // GetNextToken without moving.
  bool PeekNextToken(TToken& token) const;
  int32_t GetPosition() const;
  // Moves the cursor to `index` and answers as GetCurrentToken.
  bool SetPosition(int32_t index, TToken& token);
  // Moves the cursor to `index`; true when it is below the token count.
  bool MoveTo(int32_t index);
  // Appends an empty statement and makes it current.
  void AddStatement();
  // Appends a copy of `token` to the current statement and puts the cursor
  // on it.
  void AddToken(const TToken& token);

  // What the parsers of one statement share so that no text, however
  // nested or long, runs the stack out or the clock down: the nesting depth
  // (expression rules and parenthesised or nested query parts alike, 30530
  // past kKRVMaxExpressionDepth), the SELECTs open inside each other (30530
  // past kKRVMaxSelectDepth) and the steps taken (30530 past the budget).
  // The steps restart with each statement, and when a subquery's text is
  // parsed again while nothing else is being parsed (a correlated subquery
  // runs once per row).
  struct TParseBudget {
    int32_t Depth = 0;
    int32_t Selects = 0;
    int64_t Steps = 0;
    int32_t Parsers = 0;  // expression parsers at work
  };
  TParseBudget& Budget() { return FBudget; }

  // What a subquery's text gives whatever node holds it, kept per
  // statement and token position so that a subquery parsed again (the
  // parser tries one text in several roles; a subquery re-reads its
  // statement to bind and run) does not parse and build its own nested
  // subqueries again each time: where its text ends, whether it needs the
  // enclosing query, and its first column's type and size once known.
  struct TSubqueryFacts {
    int32_t End = 0;
    bool Correlated = false;
    bool Typed = false;
    int32_t Type = 0;
    int32_t Size = 0;
  };
  TSubqueryFacts* FindSubqueryFacts(int32_t statement, int32_t position);
  TSubqueryFacts& KeepSubqueryFacts(int32_t statement, int32_t position);

  // ---- the same text run again with new parameter values
  // Copies the values of `params` into the marker tokens as lexing would
  // have, when `params` holds the names the text was lexed with, in the same
  // order (every marker then finds the parameter it found before); false,
  // changing nothing, when they differ. A text without markers takes any
  // list.
  bool TakeParamValues(const TKRVSQLParams& params);
  // Back to the state after lexing: no current statement, every cursor at
  // its statement's start, a fresh parse budget, no subquery facts.
  void Rewind();

 private:
  template <bool kNames>
  class TScanner;
  TSQLCommand* Current();
  const TSQLCommand* Current() const;
  bool NextOf(int32_t index, TToken& token) const;

  std::string FSQLText;
  const TKRVSQLParams* FParams;
  bool FParamsAsWords;
  std::vector<TSQLCommand> FStatements;
  int32_t FCurrentStatement = -1;
  TParseBudget FBudget;
  std::map<std::pair<int32_t, int32_t>, TSubqueryFacts> FSubqueryFacts;
  // Each marker token and the parameter it took its value from.
  struct TMarker {
    int32_t Statement;
    int32_t Token;
    int32_t Param;
  };
  std::vector<TMarker> FMarkers;
  std::vector<std::string> FParamNames;  // the list's names when lexed (with markers only)
};
