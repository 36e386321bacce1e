#include "engine/sql/KRVLexer.h"

#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string_view>
#include <unordered_map>

#include "engine/sql/KRVSQLMessages.h"
#include "engine/sql/KRVSQLParams.h"

namespace {

const char* const kKeywords[kKRVKeywordCount] = {
    "", "ACTION", "ADD", "ALL", "ALLOCATE", "ALTER", "AND", "ANY",
    "ARE", "AS", "ASC", "ASSERTION", "AT", "AUTHORIZATION", "AVG", "BEGIN",
    "BETWEEN", "BIT", "BIT_LENGTH", "BOTH", "BY", "CASCADE", "CASCADED", "CASE",
    "CAST", "CATALOG", "CHAR", "CHARACTER", "CHAR_LENGTH", "CHARACTER_LENGTH", "CHECK", "CLOSE",
    "COALESCE", "COLLATE", "COLLATION", "COLUMN", "COMMIT", "CONNECT", "CONNECTION", "CONSTRAINT",
    "CONSTRAINTS", "CONTINUE", "CONVERT", "CORRESPONDING", "COUNT", "CREATE", "CROSS", "CURRENT",
    "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "CURSOR", "DATE", "DAY", "DEALLOCATE",
    "DEC", "DECIMAL", "DECLARE", "DEFAULT", "DEFERRABLE", "DEFERRED", "DELETE", "DESC",
    "DESCRIBE", "DESCRIPTOR", "DIAGNOSTICS", "DISCONNECT", "DISTINCT", "DOMAIN", "DOUBLE", "DROP",
    "ELSE", "END", "END-EXEC", "ESCAPE", "EXCEPT", "EXCEPTION", "EXEC", "EXECUTE",
    "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH", "FIRST", "FLOAT", "FOR",
    "FOREIGN", "FOUND", "FROM", "FULL", "GET", "GLOBAL", "GO", "GOTO",
    "GRANT", "GROUP", "HAVING", "HOUR", "IDENTITY", "IMMEDIATE", "IN", "INDICATOR",
    "INITIALLY", "INNER", "INPUT", "INSENSITIVE", "INSERT", "INT", "INTEGER", "INTERSECT",
    "INTERVAL", "INTO", "IS", "ISOLATION", "JOIN", "KEY", "LANGUAGE", "LAST",
    "LEADING", "LEFT", "LEVEL", "LIKE", "LOCAL", "LOWER", "MATCH", "MAX",
    "MEMORY", "MIN", "MINUS", "MINUTE", "MODULE", "MONTH", "NAMES", "NATIONAL",
    "NATURAL", "NCHAR", "NEXT", "NO", "NOT", "NULL", "NULLIF", "NUMERIC",
    "OCTET_LENGTH", "OF", "ON", "ONLY", "OPEN", "OPTION", "OR", "ORDER",
    "OUTER", "OUTPUT", "OVERLAPS", "PAD", "PARTIAL", "POSITION", "PRECISION", "PREPARE",
    "PRESERVE", "PRIMARY", "PRIOR", "PRIVILEGES", "PROCEDURE", "PUBLIC", "READ", "REAL",
    "REFERENCES", "RELATIVE", "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK", "ROWS", "SCHEMA",
    "SCROLL", "SECOND", "SECTION", "SELECT", "SESSION", "SESSION_USER", "SET", "SIZE",
    "SMALLINT", "SOME", "SPACE", "SQL", "SQLCODE", "SQLERROR", "SQLSTATE", "SUBSTRING",
    "SUM", "SYSTEM_USER", "TABLE", "TEMPORARY", "THEN", "TIME", "TIMESTAMP", "TIMEZONE_HOUR",
    "TIMEZONE_MINUTE", "TO", "TOP", "TRAILING", "TRANSACTION", "TRANSLATE", "TRANSLATION", "TRIM",
    "TRUE", "UNION", "UNIQUE", "UNKNOWN", "UPDATE", "UPPER", "USAGE", "USER",
    "USING", "VALUE", "VALUES", "VARCHAR", "VARYING", "VIEW", "WHEN", "WHENEVER",
    "WHERE", "WITH", "WORK", "WRITE", "YEAR", "ZONE", "PASSWORD", "BLOBBLOCKSIZE",
    "BLOBCOMPRESSIONMODE", "BLOBCOMPRESSIONALGORITHM", "LASTAUTOINC", "MODIFY", "NEW", "INDEX", "NOCASE", "LTRIM",
    "RTRIM", "POS", "LENGTH", "SYSDATE", "NOW", "TODATE", "TOSTRING", "AUTOINDEXES",
    "NOAUTOINDEXES", "INCREMENT", "LASTVALUE", "MAXVALUE", "MINVALUE", "CYCLED", "NOMAXVALUE", "NOMINVALUE",
    "NOCYCLED", "INITIALVALUE", "STARTVALUE", "RENAME", "START", "FLUSH", "AUTOINC", "MIMETOBIN",
    "ROWNUM", "IF", "TRUNCATE", "ABS", "ACOS", "ASIN", "ATAN", "CEIL",
    "COS", "EXP", "FLOOR", "LOG", "POWER", "RAND", "ROUND", "SIGN",
    "SIN", "SQR", "SQRT", "HALFEVEN", "HALFPOS", "HALFNEG", "HALFDOWN", "HALFUP",
    "RNDNEG", "RNDPOS", "RNDDOWN", "RNDUP",
};

const char* const kTokenKindNames[] = {
    "tktNone", "tktString", "tktQuotedString", "tktBracketedString", "tktInt", "tktFloat",
    "tktReservedWord", "tktParameter", "tktLeftParenthesis", "tktRightParenthesis", "tktComma", "tktDot",
};

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
constexpr bool IsExponent(char c) { return c == 'E' || c == 'e'; }

constexpr bool IsTokenEnd(char c) {
  switch (c) {
    case '>': case '<': case '=': case '(': case ')': case ',':
    case '/': case '*': case ':': case '?': case '|':
      return true;
    default:
      return false;
  }
}

// Whether `c`, met in an open word, is only appended to it: no blank, no
// ';', nothing that ends a token or starts a comment, no '.', '+' or '-'.
constexpr std::array<bool, 256> kContinuesWord = [] {
  std::array<bool, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    table[static_cast<size_t>(i)] =
        !IsBlank(c) && !IsTokenEnd(c) && c != ';' && c != '.' && c != '+' && c != '-';
  }
  return table;
}();
bool ContinuesWord(char c) { return kContinuesWord[static_cast<unsigned char>(c)]; }

// What a character, met where no token, literal or comment is open, means
// to the names scan. kMayOpen: it may start a marker (':'), a literal or
// quoted name (a quote, '[' or '`') or a comment ('-', '/'). kCloses: with
// whatever was open before it, it leaves nothing open (a blank, ';', and
// the signs that end a token and stand alone or with a second sign that
// also closes).
enum : uint8_t { kPlain = 0, kMayOpen = 1, kCloses = 2 };
constexpr char kMayOpenChars[] = {':', '\'', '"', '[', '`', '-', '/'};
constexpr std::array<uint8_t, 256> kNamesScanRole = [] {
  std::array<uint8_t, 256> table{};
  for (const char c : kMayOpenChars) table[static_cast<unsigned char>(c)] = kMayOpen;
  for (const char c : {' ', '\t', '\r', '\n', ';', ',', '(', ')', '=', '*', '<', '>', '|'})
    table[static_cast<unsigned char>(c)] = kCloses;
  return table;
}();

// The first character from `from` on that may open something (kMayOpen),
// or the text's size: sixteen characters at a time where the machine can.
size_t NextMayOpen(std::string_view text, size_t from) {
#if defined(__SSE2__)
  static_assert(sizeof(kMayOpenChars) == 7);
  const __m128i c0 = _mm_set1_epi8(kMayOpenChars[0]), c1 = _mm_set1_epi8(kMayOpenChars[1]),
                c2 = _mm_set1_epi8(kMayOpenChars[2]), c3 = _mm_set1_epi8(kMayOpenChars[3]),
                c4 = _mm_set1_epi8(kMayOpenChars[4]), c5 = _mm_set1_epi8(kMayOpenChars[5]),
                c6 = _mm_set1_epi8(kMayOpenChars[6]);
  while (from + 16 <= text.size()) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    const __m128i found = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, c0), _mm_cmpeq_epi8(chunk, c1)),
                     _mm_or_si128(_mm_cmpeq_epi8(chunk, c2), _mm_cmpeq_epi8(chunk, c3))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, c4), _mm_cmpeq_epi8(chunk, c5)), _mm_cmpeq_epi8(chunk, c6)));
    const int mask = _mm_movemask_epi8(found);
    if (mask) return from + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    from += 16;
  }
#endif
  while (from < text.size() && kNamesScanRole[static_cast<unsigned char>(text[from])] != kMayOpen) ++from;
  return from;
}

}  // namespace

const char* TokenKindName(uint8_t kind) { return kind <= tktDot ? kTokenKindNames[kind] : ""; }

const char* KeywordText(int16_t code) {
  return code >= 0 && code < kKRVKeywordCount ? kKeywords[code] : "";
}

int16_t FindKeyword(std::string_view word) {
  // Every word of every statement is looked up: a hash table built once,
  // holding the first code of each text.
  static const std::unordered_map<std::string_view, int16_t> table = [] {
    std::unordered_map<std::string_view, int16_t> codes;
    for (int16_t i = 0; i < kKRVKeywordCount; ++i) codes.emplace(kKeywords[i], i);
    return codes;
  }();
  constexpr size_t kLongest = 32;
  if (word.size() > kLongest) return -1;
  char upper[kLongest];
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    upper[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const auto found = table.find(std::string_view(upper, word.size()));
  return found == table.end() ? -1 : found->second;
}

bool IsKeywordToken(const TToken& token, int16_t code) {
  return token.Kind == tktReservedWord && (token.KeywordCode == code || code == kKRVNoKeyword);
}

// One pass over the text. The full scan (kNames false) fills the lexer's
// statements. The names scan keeps only the token being read, raises
// nothing, counts no lines, looks up no keywords and hands each marker name
// to `take`: the rules are the same code, so the names are the ones the full
// scan reads. It also steps over the text that can hold no name and takes
// the plain markers' names itself (SkipToMarker). Both take a run of characters that only continue what is open
// (a word's letters, a number's digits, a string's text, blanks, a comment)
// at once, as stepping through them one by one would.
template <bool kNames>
class TKRVLexer::TScanner {
 public:
  TScanner(TKRVLexer& lexer, std::string_view text) requires(!kNames) : L(&lexer), T(text) {}
  TScanner(std::string_view text, const TTakeName& take) requires kNames : T(text), FTake(&take), FTok(&FOnly) {}

  void Run() {
    while (FPos < T.size()) {
      if constexpr (kNames)
        if (!FQuoted && !FTokenOpen && SkipToMarker()) continue;
      Step();
    }
    EndStatement();
  }

 private:
  char At(size_t pos) const { return pos < T.size() ? T[pos] : ' '; }
  char Next() const { return At(FPos + 1); }

  // Counts character `c` that has just been handled.
  void Count(char c) {
    if constexpr (kNames) return;
    if (c == '\n') {
      ++FLine;
      FColumn = 1;
    } else if (c != '\r') {
      ++FColumn;
    }
  }
  void Advance() {
    Count(T[FPos]);
    FPrev = T[FPos];
    ++FPos;
  }
  // Steps over the characters up to `end`.
  void Skip(size_t end) {
    if constexpr (!kNames)
      for (size_t i = FPos; i < end; ++i) Count(T[i]);
    if (end > FPos) FPrev = T[end - 1];
    FPos = end;
  }
  // Appends the characters up to `end` to the open token and steps over them.
  void Take(size_t end) {
    FTok->Text.append(T.data() + FPos, end - FPos);
    Skip(end);
  }

  TToken& Tok() { return *FTok; }

  // The names scan, with nothing open: the text up to the next character
  // that may open something holds no name (no token there starts with ':',
  // and nothing there opens a literal or a comment), so it is stepped over
  // to just past the last character there that leaves nothing open; Step
  // goes on from there, as it would have arrived there. A ':' ends whatever
  // is open and starts a marker: not followed by a quote or '[', its name
  // is the word after it, up to the first character that ends a word; with
  // one, whose closing character comes once and alone, what lies between.
  // Such a name is handed on here, and the marker leaves nothing open.
  // Every other marker is Step's. False when nothing was stepped over.
  bool SkipToMarker() {
    const size_t from = FPos;
    const size_t at = NextMayOpen(T, from);
    if (at == T.size()) {
      FPos = at;
      return at > from;
    }
    if (T[at] == ':') {
      const char n = At(at + 1);
      if (n != '"' && n != '\'' && n != '[') {
        size_t end = at + 1;
        while (end < T.size() && ContinuesWord(T[end])) ++end;
        if (end > at + 1) (*FTake)(T.substr(at + 1, end - at - 1));
        FPos = end;
        return true;
      }
      // A quoted marker whose closing character comes once and alone: its
      // name is what lies between, and it closes all it opened.
      const char closing = n == '[' ? ']' : n;
      const size_t close = T.find(closing, at + 2);
      if (close != std::string_view::npos && At(close + 1) != closing) {
        if (close > at + 2) (*FTake)(T.substr(at + 2, close - at - 2));
        FPos = close + 1;
        return true;
      }
      FPos = at;
      return at > from;
    }
    size_t resume = at;
    while (resume > from && kNamesScanRole[static_cast<unsigned char>(T[resume - 1])] != kCloses) --resume;
    FPos = resume;
    return resume > from;
  }

  void Step() {
    char c = T[FPos];
    if (FQuoted) return QuotedStep(c);
    if (c == ';') {
      EndStatement();
      Count(c);
      ++FPos;
      return;
    }
    if (c == '-' && Next() == '-') return LineComment();
    if (c == '/' && Next() == '*') return BlockComment();
    bool blank = IsBlank(c);
    if (FTokenOpen && blank) {
      Classify();
    } else if (FTokenOpen && EndsToken(c)) {
      Classify();
      StartToken(c);
    } else if (!FTokenOpen && !blank) {
      StartToken(c);
    } else if (FTokenOpen) {
      AppendToOpen(c);
    }
    Advance();
    if (blank) {
      // Further blanks, with no token open, are only stepped over.
      size_t end = FPos;
      while (end < T.size() && IsBlank(T[end])) ++end;
      Skip(end);
    } else if (FTokenOpen && !FQuoted) {
      // The characters that would each be appended to the open word or
      // number, as AppendToOpen takes them without a fault.
      size_t end = FPos;
      if (Tok().Kind == tktString)
        while (end < T.size() && ContinuesWord(T[end])) ++end;
      else if (Tok().Kind == tktInt)
        while (end < T.size() && IsDigit(T[end])) ++end;
      Take(end);
    }
  }

  // A comment closes the open token, so text after it starts a new one.
  void LineComment() {
    if (FTokenOpen) Classify();
    const size_t end = T.find('\n', FPos);
    FPos = end == std::string_view::npos ? T.size() : end + 1;
    if constexpr (!kNames) {
      ++FLine;
      FColumn = 1;
    }
    FPrev = ' ';
  }

  void BlockComment() {
    if (FTokenOpen) Classify();
    Advance();
    Advance();
    const size_t end = T.find("*/", FPos);
    if (end == std::string_view::npos) {
      Skip(T.size());
    } else {
      Skip(end);
      Advance();
      Advance();
    }
    FPrev = ' ';
  }

  bool EndsToken(char c) const {
    const TToken& t = *FTok;
    if (IsTokenEnd(c)) return true;
    if (c == '.' && t.Kind != tktInt) return true;
    if (t.Kind == tktDot && !IsDigit(c)) return true;
    if (c == '+' || c == '-') {
      if (t.Kind == tktString) return true;
      if (t.Kind == tktInt && !IsExponent(FPrev)) return true;
    }
    return false;
  }

  void AppendToOpen(char c) {
    TToken& t = Tok();
    if (t.Kind == tktInt || t.Kind == tktFloat) {
      if constexpr (!kNames)
        if (!IsDigit(c) && c != '.' && !IsExponent(c) && c != '+' && c != '-')
          KRVRaise(gSQLMessages, 30062, {c, FLine, FColumn});
    } else if (t.Kind == tktDot && IsDigit(c)) {
      t.Kind = tktInt;
    }
    t.Text.push_back(c);
  }

  void OpenStatementIfNeeded() {
    if (FStatementOpen) return;
    if constexpr (!kNames) L->FStatements.emplace_back();
    FStatementOpen = true;
    FDepth = 0;
  }

  void StartToken(char c) {
    OpenStatementIfNeeded();
    if constexpr (kNames) {
      // The one token, used again for each: nothing is allocated per token.
      FOnly.Kind = tktNone;
      FOnly.Text.assign(1, c);
    } else {
      std::vector<TToken>& tokens = L->FStatements.back().Tokens;
      TToken token;
      token.Text.assign(1, c);
      token.Line = FLine;
      token.Column = FColumn;
      tokens.push_back(std::move(token));
      FTok = &tokens.back();
    }
    FTokenOpen = true;
    TToken& t = Tok();
    char n = Next();
    switch (c) {
      case '\'': case '"':
        return OpenQuoted(tktQuotedString, c, false);
      case '[':
        return OpenQuoted(tktBracketedString, ']', false);
      case '`':
        return OpenQuoted(tktString, '`', true);
      case ':':
        if (n == '"' || n == '\'' || n == '[') {
          t.Kind = tktString;
          OpenQuoted(tktString, n == '[' ? ']' : n, false);
          t.Text = ":";
          Advance();  // the colon; the caller steps over the opening character
        }
        break;
      case '(':
        t.Kind = tktLeftParenthesis;
        ++FDepth;
        FOpenLine = FLine;
        FOpenColumn = FColumn;
        return Classify();
      case ')':
        --FDepth;
        t.Kind = tktRightParenthesis;
        FCloseLine = FLine;
        FCloseColumn = FColumn;
        return Classify();
      case '.':
        t.Kind = tktDot;
        return;
      case ',':
        t.Kind = tktComma;
        return Classify();
      default:
        break;
    }
    if (FQuoted) return;
    t.Kind = IsDigit(c) ? tktInt : tktString;
    switch (c) {
      case '-': case '+': case '*': case '/': case '=':
        return Classify();
      case '|':
        if (n == '|') return TakeSecond(n);
        return Classify();
      case '<':
        if (n == '=' || n == '>') return TakeSecond(n);
        return Classify();
      case '>':
        if (n == '=') return TakeSecond(n);
        return Classify();
      default:
        return;
    }
  }

  void TakeSecond(char n) {
    Tok().Text.push_back(n);
    Advance();
    Classify();
  }

  void OpenQuoted(uint8_t kind, char closing, bool backQuote) {
    TToken& t = Tok();
    t.Kind = kind;
    t.Text.clear();
    FQuoted = true;
    FClosing = closing;
    FBackQuote = backQuote;
    FNoKeyword = closing == ']' || backQuote;
    FQuoteLine = FLine;
    FQuoteColumn = FColumn;
  }

  // Where the run of characters that stand for themselves ends: at the
  // closing character, or a back-slash in a back-quoted name.
  size_t QuotedRunEnd() const {
    const char* from = T.data() + FPos;
    const size_t left = T.size() - FPos;
    if (!FBackQuote) {
      const void* found = std::memchr(from, FClosing, left);
      return found ? static_cast<size_t>(static_cast<const char*>(found) - T.data()) : T.size();
    }
    size_t end = FPos;
    while (end < T.size() && T[end] != FClosing && T[end] != '\\') ++end;
    return end;
  }

  void QuotedStep(char c) {
    if (c != FClosing && !(FBackQuote && c == '\\')) return Take(QuotedRunEnd());
    if (FBackQuote && c == '\\') {
      if (FPos + 1 >= T.size()) {  // nothing to take: the name stays open
        Advance();
        return;
      }
      Advance();
      c = T[FPos];
      if (c != FClosing) {
        Tok().Text.push_back(c);
        Advance();
        return;
      }
    }
    if (c == FClosing) {
      if (Next() == FClosing && FPos + 1 < T.size()) {
        Tok().Text.push_back(c);
        Advance();
        Advance();
        return;
      }
      FQuoted = false;
      Classify();
      Advance();
      return;
    }
    Tok().Text.push_back(c);
    Advance();
  }

  void Classify() {
    if (!FTokenOpen) return;
    TToken& t = Tok();
    if constexpr (!kNames)
      if (t.Kind == tktInt && t.Text.find_first_of(".eE") != std::string::npos) t.Kind = tktFloat;
    if (t.Kind == tktString && !t.Text.empty() && (t.Text[0] == ':' || t.Text[0] == '?') && !ParamsAsWords()) {
      ClassifyParameter(t);
    } else if (t.Kind == tktString && !FNoKeyword) {
      if constexpr (!kNames) {
        int16_t code = FindKeyword(t.Text);
        if (code > 0) {
          t.Kind = tktReservedWord;
          t.KeywordCode = code;
        }
      }
    }
    FTokenOpen = false;
    FNoKeyword = false;
  }

  bool ParamsAsWords() const {
    if constexpr (kNames)
      return false;
    else
      return L->FParamsAsWords;
  }

  void ClassifyParameter(TToken& t) {
    t.Kind = tktParameter;
    if constexpr (kNames) {
      if (t.Text.size() > 1 && t.Text[0] == ':') (*FTake)(std::string_view(t.Text).substr(1));
    } else {
      const TKRVVariant* value = nullptr;
      int32_t index = -1;
      if (t.Text[0] == ':') {
        t.Text.erase(0, 1);
        value = L->FParams ? L->FParams->FindParam(t.Text) : nullptr;
        if (!value) KRVRaise(gSQLMessages, 30358, {t.Text});
        for (index = 0; L->FParams->Items(index) != value; ++index) {
        }
      } else {
        index = FQuestionMarks++;
        t.Text = "Param" + std::to_string(FQuestionMarks);
        if (!L->FParams || index >= L->FParams->Count()) KRVRaise(gSQLMessages, 30520, {t.Text});
        value = L->FParams->Items(index);
      }
      auto copy = std::make_shared<TKRVVariant>();
      copy->Assign(*value, true);
      t.ParamValue = std::move(copy);
      if (L->FMarkers.empty())
        for (int32_t i = 0; i < L->FParams->Count(); ++i) L->FParamNames.push_back(L->FParams->Items(i)->Name);
      L->FMarkers.push_back({static_cast<int32_t>(L->FStatements.size()) - 1,
                             static_cast<int32_t>(L->FStatements.back().Tokens.size()) - 1, index});
    }
  }

  void EndStatement() {
    if (FTokenOpen && !FQuoted) Classify();
    bool wasOpen = FStatementOpen;
    FStatementOpen = false;
    FPrev = ' ';
    if constexpr (kNames) return;
    if (!wasOpen) return;
    if (FDepth > 0) KRVRaise(gSQLMessages, 30059, {FOpenLine, FOpenColumn});
    if (FDepth < 0) KRVRaise(gSQLMessages, 30060, {FCloseLine, FCloseColumn});
    if (FQuoted) KRVRaise(gSQLMessages, 30061, {FQuoteLine, FQuoteColumn});
  }

  TKRVLexer* L = nullptr;  // the full scan's
  const std::string_view T;
  const TTakeName* FTake = nullptr;  // the names scan's
  TToken FOnly;                      // the names scan's one token
  TToken* FTok = nullptr;            // the token being read
  size_t FPos = 0;
  int32_t FLine = 1, FColumn = 1;
  bool FTokenOpen = false, FStatementOpen = false;
  int32_t FDepth = 0;
  int32_t FOpenLine = 0, FOpenColumn = 0, FCloseLine = 0, FCloseColumn = 0;
  bool FQuoted = false, FBackQuote = false, FNoKeyword = false;
  char FClosing = 0;
  int32_t FQuoteLine = 0, FQuoteColumn = 0;
  char FPrev = ' ';
  int32_t FQuestionMarks = 0;
};

TKRVLexer::TKRVLexer(std::string_view sqlText, const TKRVSQLParams* params, bool paramsAsWords)
    : FSQLText(sqlText), FParams(params), FParamsAsWords(paramsAsWords) {
  TScanner<false>(*this, FSQLText).Run();
  for (auto& statement : FStatements) statement.CurrentToken = 0;
}

void TKRVLexer::MarkerNames(std::string_view sqlText, const TTakeName& take) {
  TScanner<true>(sqlText, take).Run();
}

TSQLCommand* TKRVLexer::Current() {
  if (FCurrentStatement < 0 || FCurrentStatement >= StatementCount()) return nullptr;
  return &FStatements[static_cast<size_t>(FCurrentStatement)];
}

const TSQLCommand* TKRVLexer::Current() const { return const_cast<TKRVLexer*>(this)->Current(); }

bool TKRVLexer::NextStatement() {
  if (FCurrentStatement + 1 >= StatementCount()) return false;
  ++FCurrentStatement;
  FBudget = TParseBudget();
  return true;
}

bool TKRVLexer::TakeParamValues(const TKRVSQLParams& params) {
  if (FMarkers.empty()) return true;
  if (params.Count() != static_cast<int32_t>(FParamNames.size())) return false;
  for (int32_t i = 0; i < params.Count(); ++i)
    if (params.Items(i)->Name != FParamNames[static_cast<size_t>(i)]) return false;
  for (const TMarker& m : FMarkers) {
    auto copy = std::make_shared<TKRVVariant>();
    copy->Assign(*params.Items(m.Param), true);
    FStatements[static_cast<size_t>(m.Statement)].Tokens[static_cast<size_t>(m.Token)].ParamValue = std::move(copy);
  }
  return true;
}

void TKRVLexer::Rewind() {
  for (auto& statement : FStatements) statement.CurrentToken = 0;
  FCurrentStatement = -1;
  FBudget = TParseBudget();
  FSubqueryFacts.clear();
}

TKRVLexer::TSubqueryFacts* TKRVLexer::FindSubqueryFacts(int32_t statement, int32_t position) {
  auto it = FSubqueryFacts.find({statement, position});
  return it == FSubqueryFacts.end() ? nullptr : &it->second;
}

TKRVLexer::TSubqueryFacts& TKRVLexer::KeepSubqueryFacts(int32_t statement, int32_t position) {
  return FSubqueryFacts[{statement, position}];
}

bool TKRVLexer::GetCurrentToken(TToken& token) const {
  const TSQLCommand* s = Current();
  if (!s || s->CurrentToken < 0 || s->CurrentToken >= static_cast<int32_t>(s->Tokens.size())) {
    token.Kind = tktNone;
    return false;
  }
  token = s->Tokens[static_cast<size_t>(s->CurrentToken)];
  return true;
}

bool TKRVLexer::NextOf(int32_t index, TToken& token) const {
  const TSQLCommand* s = Current();
  int32_t count = s ? static_cast<int32_t>(s->Tokens.size()) : 0;
  if (index + 1 >= 0 && index + 1 < count) {
    token = s->Tokens[static_cast<size_t>(index + 1)];
    return true;
  }
  token.Kind = tktNone;
  token.KeywordCode = kKRVNoKeyword;
  token.Text.clear();
  token.ParamValue.reset();
  if (count > 0) {
    token.Line = s->Tokens.back().Line;
    token.Column = s->Tokens.back().Column;
  }
  return false;
}

bool TKRVLexer::GetNextToken(TToken& token) {
  TSQLCommand* s = Current();
  if (!s) return NextOf(0, token);
  bool found = NextOf(s->CurrentToken, token);
  if (s->CurrentToken < static_cast<int32_t>(s->Tokens.size())) ++s->CurrentToken;
  return found;
}

bool TKRVLexer::PeekNextToken(TToken& token) const {
  const TSQLCommand* s = Current();
  return NextOf(s ? s->CurrentToken : 0, token);
}

int32_t TKRVLexer::GetPosition() const {
  const TSQLCommand* s = Current();
  return s ? s->CurrentToken : 0;
}

bool TKRVLexer::SetPosition(int32_t index, TToken& token) {
  MoveTo(index);
  return GetCurrentToken(token);
}

bool TKRVLexer::MoveTo(int32_t index) {
  TSQLCommand* s = Current();
  if (!s) return false;
  s->CurrentToken = index;
  return index < static_cast<int32_t>(s->Tokens.size());
}

void TKRVLexer::AddStatement() {
  FSubqueryFacts.clear();
  FStatements.emplace_back();
  FCurrentStatement = StatementCount() - 1;
}

void TKRVLexer::AddToken(const TToken& token) {
  FSubqueryFacts.clear();
  TSQLCommand* s = Current();
  if (!s) {
    AddStatement();
    s = Current();
  }
  s->Tokens.push_back(token);
  s->CurrentToken = static_cast<int32_t>(s->Tokens.size()) - 1;
}
