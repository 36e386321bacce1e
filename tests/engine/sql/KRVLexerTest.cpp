/*
 * Runs the SQL lexer on chosen and generated texts and checks what comes out: keyword codes,
 * tokens and their places, errors, the values bound to parameter markers, and the cursor that
 * walks the tokens. Building a lexer does all the scanning, so a faulty text raises from the
 * constructor, and the tests then read the finished statements. Shape flattens them into one
 * string, which keeps expected results readable in a table. MarkerNames, which collects marker
 * names without building a lexer, is held against a full lexing of the same text. Generated texts
 * come from fixed seeds, so a failing text returns on every run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "KRVTestUtil.h"
#include "engine/sql/KRVLexer.h"
#include "engine/sql/KRVSQLMessages.h"
#include "engine/sql/KRVSQLParams.h"

namespace {

// "kind:text" of every token of every statement, statements split by " | ".
std::string Shape(const TKRVLexer& lexer) {
  std::string out;
  for (int32_t s = 0; s < lexer.StatementCount(); ++s) {
    // Statements without tokens never get here, so "SELECT 1; ; SELECT 2;" prints one separator
    // and not two.
    if (s) out += " | ";
    bool first = true;
    for (const TToken& t : lexer.Statement(s).Tokens) {
      if (!first) out += ' ';
      first = false;
      // The text goes in unescaped: a word ":missing" of kind 1 prints as "1::missing".
      out += std::to_string(t.Kind) + ":" + t.Text;
    }
  }
  return out;
}

// With no parameter list and markers not kept as words, any marker in the text would raise, so the
// cases lexed through here hold none.
std::string Lex(const std::string& sql) { return Shape(TKRVLexer(sql, nullptr, false)); }

TEST(SQLKeywords, TableMatchesTheKeywordListCodeByCode) {
  // Without the variable the path is relative, so the test must then run from the directory that
  // holds tests/data.
  const char* dir = std::getenv("KRV_TEST_DATA");
  std::ifstream in(std::string(dir ? dir : "tests/data") + "/sql-keywords.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int expected = 1;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int code = 0;
    std::string word;
    fields >> code >> word;
    // Codes must run 1, 2, 3 without a gap or a repeat; stopping at the first break keeps every
    // later line from failing too.
    ASSERT_EQ(code, expected);
    EXPECT_STREQ(KeywordText(static_cast<int16_t>(code)), word.c_str()) << code;
    // Words the lexer can scan whole find their own code in any case.
    if (word.find('-') == std::string::npos) {
      std::string lower = word;
      // tolower is undefined for negative values, which a plain char can hold, hence the cast
      // first.
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(FindKeyword(lower), code) << word;
    }
    ++expected;
  }
  // The counter ends one past the last code, so 292 means 291 keywords.
  EXPECT_EQ(expected, 292);
  EXPECT_STREQ(KeywordText(0), "");
  // An unknown word gives -1, which keeps it apart from code 0, the empty entry.
  EXPECT_EQ(FindKeyword("FOO"), -1);
  EXPECT_EQ(FindKeyword(""), 0);  // the placeholder, which no token can be
}

TEST(SQLKeywords, KeywordTest) {
  TKRVLexer lexer("select x", nullptr, false);
  const TToken& select = lexer.Statement(0).Tokens[0];
  const TToken& x = lexer.Statement(0).Tokens[1];
  EXPECT_TRUE(IsKeywordToken(select, 179));
  // Passing kKRVNoKeyword asks whether the token is any keyword at all. A bare comparison of codes
  // would not do: x carries that same value as its code, yet must answer false.
  EXPECT_TRUE(IsKeywordToken(select, kKRVNoKeyword));
  EXPECT_FALSE(IsKeywordToken(select, 90));
  EXPECT_FALSE(IsKeywordToken(x, kKRVNoKeyword));
  EXPECT_EQ(x.KeywordCode, kKRVNoKeyword);
}

struct TLexCase {
  const char* sql;
  const char* shape;
};

// Kinds: 1 word, 2 quoted, 3 bracketed, 4 int, 5 float, 6 keyword,
// 8 '(', 9 ')', 10 ',', 11 '.'.
const TLexCase kLexCases[] = {
    {"SELECT 1; ; SELECT 2;", "6:SELECT 4:1 | 6:SELECT 4:2"},
    {"", ""},
    {";;", ""},
    {"a<>b", "1:a 1:<> 1:b"},
    {"a!=b", "1:a! 1:= 1:b"},
    {"a<=b>=c<d>e", "1:a 1:<= 1:b 1:>= 1:c 1:< 1:d 1:> 1:e"},
    {"a||b|c", "1:a 1:|| 1:b 1:| 1:c"},
    {"1E-5 1.5 123 .5 1e+3", "5:1E-5 5:1.5 4:123 5:.5 5:1e+3"},
    {"1-2 a-b a+1", "4:1 1:- 4:2 1:a 1:- 1:b 1:a 1:+ 4:1"},
    {"t.a t.*", "1:t 11:. 1:a 1:t 11:. 1:*"},
    {"f(a,b)", "1:f 8:( 1:a 10:, 1:b 9:)"},
    {"'It''s' \"x;y\"", "2:It's 2:x;y"},
    {"[a]]b] [select]", "3:a]b 3:select"},
    {"`select` `a\\`b` `c\\\\d`", "1:select 1:a 1:b` 1:c\\d"},
    {"select -- note; here\nfrom /* ; */ t", "6:select 6:from 1:t"},
    {"a/* x */b", "1:a 1:b"},
    {"a--x\nb", "1:a 1:b"},
    {"a /* never ends ; ", "1:a"},
    {"'a\nb' c", "2:a\nb 1:c"},
    {"x*2/y=3", "1:x 1:* 4:2 1:/ 1:y 1:= 4:3"},
};

TEST(SQLLexer, TokensAndStatements) {
  // Some rows fix rules that are easy to break: a sign belongs to a number only after an exponent
  // (1E-5 is one token, 1-2 is three), `!` stays with the word before it, and a comment left open
  // runs to the end of the text without an error, unlike a string left open.
  for (const auto& c : kLexCases) EXPECT_EQ(Lex(c.sql), c.shape) << c.sql;
}

TEST(SQLLexer, LinesAndColumns) {
  TKRVLexer lexer("SELECT a,\n  'x'\r\n  -- c\n [b] ; \n c", nullptr, false);
  ASSERT_EQ(lexer.StatementCount(), 2);
  const auto& t = lexer.Statement(0).Tokens;
  // The loop below indexes five expected places by the token count, so a wrong count has to stop
  // the test here.
  ASSERT_EQ(t.size(), 5u);
  int expected[][2] = {{1, 1}, {1, 8}, {1, 9}, {2, 3}, {4, 2}};
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].Line, expected[i][0]) << i;
    EXPECT_EQ(t[i].Column, expected[i][1]) << i;
  }
  EXPECT_EQ(lexer.Statement(1).Tokens[0].Line, 5);
  EXPECT_EQ(lexer.Statement(1).Tokens[0].Column, 2);
}

struct TErrorCase {
  const char* sql;
  int32_t code;
  const char* message;
};

// A missing ')' is reported at an opening bracket, the inner one at column 4 in the second row,
// and a bad number at the offending character: in "SELECT 12ab" the 'a' is column 10. Parameter
// errors carry no place, and an unnamed marker is called Param1 by its position.
const TErrorCase kErrorCases[] = {
    {"SELECT (a", 30059, "Missing symbol ')' at line 1, column 8"},
    {"SELECT\n  ((a)", 30059, "Missing symbol ')' at line 2, column 4"},
    {"SELECT a)", 30060, "Unexpected symbol ')' found at line 1, column 9"},
    {"SELECT 'abc", 30061, "Unterminated string at line 1, column 8"},
    {"SELECT [abc", 30061, "Unterminated string at line 1, column 8"},
    {"SELECT `abc\\", 30061, "Unterminated string at line 1, column 8"},
    {"SELECT 12ab", 30062, "Invalid numeric symbol 'a' at line 1, column 10"},
    {"x = :nope", 30358, "Value for parameter 'nope' not found"},
    {"x = ?", 30520, "Value for parameter 'Param1' not found"},
    // The fault is reported when its statement ends, before later ones.
    {"SELECT (a; SELECT b)", 30059, "Missing symbol ')' at line 1, column 8"},
};

TEST(SQLLexer, ErrorsWithTheirPlace) {
  for (const auto& c : kErrorCases) {
    std::string message;
    EXPECT_EQ(krvtest::RaisedCode([&] { TKRVLexer(c.sql, nullptr, false); }, &message), c.code) << c.sql;
    // Only the part before the native error suffix is compared; a message without that suffix is
    // compared whole.
    EXPECT_EQ(message.substr(0, message.find(" - Native")), c.message) << c.sql;
  }
}

class SQLLexerParams : public ::testing::Test {
 protected:
  // The order matters: `?` markers take parameters by position, so the first gets 7, the second
  // "seven" and the third 99.
  void SetUp() override {
    Add("id")->SetAsInteger(7);
    Add("my id")->SetAsString("seven");
    Add("ID")->SetAsInteger(99);  // same name again: the first one is found
  }
  // The list keeps the parameter; callers set its value through the returned pointer and do not
  // free it.
  TKRVSQLParam* Add(const std::string& name) {
    TKRVSQLParam* p = FParams.AddParam();
    p->Name = name;
    return p;
  }
  TKRVSQLParams FParams;
};

TEST_F(SQLLexerParams, ByNameQuotedBracketedAndPosition) {
  TKRVLexer lexer("SELECT :Id, :[my id], :\"my id\", :'ID', ?, ?, ?", &FParams, false);
  const auto& t = lexer.Statement(0).Tokens;
  const char* names[] = {"Id", "my id", "my id", "ID", "Param1", "Param2", "Param3"};
  // A lookup by name ignores case and stops at the first match, so :'ID' gives 7. The value 99 is
  // reached only by the third `?`.
  const char* values[] = {"7", "seven", "seven", "7", "7", "seven", "99"};
  int n = 0;
  for (const TToken& token : t) {
    if (token.Kind != tktParameter) continue;
    // Guards the two arrays above, should the lexer produce more markers than they have entries.
    ASSERT_LT(n, 7);
    // The token keeps the name as the SQL writes it, "Id", not the parameter's own "id".
    EXPECT_EQ(token.Text, names[n]);
    ASSERT_TRUE(token.ParamValue);
    EXPECT_EQ(token.ParamValue->GetAsString(), values[n]) << n;
    ++n;
  }
  EXPECT_EQ(n, 7);
}

TEST_F(SQLLexerParams, ValuesAreCopiedWhenLexing) {
  TKRVLexer lexer("x = :id", &FParams, false);
  // Changing the parameter and then emptying the list shows that the token holds its own value:
  // one still tied to the list could not give 7.
  FParams.Items(0)->SetAsInteger(8);
  FParams.Clear();
  EXPECT_EQ(lexer.Statement(0).Tokens[2].ParamValue->GetAsInteger(), 7);
}

TEST_F(SQLLexerParams, QuestionMarksCountOverTheWholeText) {
  TKRVLexer lexer("SELECT ?; SELECT ?", &FParams, false);
  EXPECT_EQ(lexer.Statement(1).Tokens[1].Text, "Param2");
  EXPECT_EQ(lexer.Statement(1).Tokens[1].ParamValue->GetAsString(), "seven");
  // Three parameters serve three markers; the fourth raises the same code as a `?` with no list at
  // all.
  EXPECT_EQ(krvtest::RaisedCode([&] { TKRVLexer("?,?,?,?", &FParams, false); }), 30520);
}

TEST_F(SQLLexerParams, ParamsAsWordsKeepsMarkersAsWords) {
  // No list is needed here because nothing is looked up. The colon stays in the word's text, which
  // LexedNames relies on to recognise markers.
  TKRVLexer lexer("a = :missing + ?", nullptr, true);
  EXPECT_EQ(Shape(lexer), "1:a 1:= 1::missing 1:+ 1:?");
}

// The names MarkerNames hands on are the names lexing the text to run it
// reads, marker by marker over every statement, a name as often as it is
// written; a fault in one statement (an open bracket or string, a bad
// number) stops none of the names, and `?` has none.
TEST(SQLLexer, MarkerNamesAreTheNamesLexingReads) {
  const char* const texts[] = {
      "SELECT :a, :[b c], :\"d\"\"e\", :'f''g' FROM t WHERE x = :A; UPDATE t SET y = :[h]]i] -- :no\n;"
      " DELETE FROM t /* :no */ WHERE w = :j",
      "INSERT INTO t VALUES (:a, 'x:y', \":q\", [r:s], `:u`, 1.5e+3, :b);INSERT INTO t VALUES (:a)",
      "x=:a:b:c; y = :a.b; z = :a+:b-:c*(:d)",
  };
  auto marked = [](const std::string& text) {
    std::vector<std::string> names;
    TKRVLexer::MarkerNames(text, [&names](std::string_view name) { names.emplace_back(name); });
    return names;
  };
  for (const std::string text : texts) {
    SCOPED_TRACE(text);
    const std::vector<std::string> names = marked(text);
    TKRVSQLParams params;
    // Lexing raises on a name that has no parameter, so a marker missed by MarkerNames surfaces as
    // an exception below. Repeated names add repeated parameters, which does no harm as the first
    // is found.
    for (const std::string& name : names) params.AddParam()->Name = name;
    std::vector<std::string> read;
    const TKRVLexer lexer(text, &params, false);
    for (int32_t s = 0; s < lexer.StatementCount(); ++s)
      for (const TToken& t : lexer.Statement(s).Tokens)
        if (t.Kind == tktParameter) read.push_back(t.Text);
    EXPECT_EQ(names, read);
  }
  EXPECT_EQ(marked(texts[0]), (std::vector<std::string>{"a", "b c", "d\"e", "f'g", "A", "h]i", "j"}));
  // The bracket left open and the bad number 12x hide nothing after them, but the string left open
  // at the end swallows :d.
  EXPECT_EQ(marked("SELECT (:a; SELECT 12x, :b, ?; SELECT ')' + :c; SELECT ':d"),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(marked("SELECT ?, ? FROM t"), std::vector<std::string>{});
}

// The names of `text`'s markers as MarkerNames hands them on.
std::vector<std::string> MarkedNames(std::string_view text) {
  std::vector<std::string> names;
  TKRVLexer::MarkerNames(text, [&names](std::string_view name) { names.emplace_back(name); });
  return names;
}

// The names lexing `text` reads from its markers: with markers kept as
// words, every word that starts with ':' and has more after it.
std::vector<std::string> LexedNames(const std::string& text) {
  std::vector<std::string> names;
  const TKRVLexer lexer(text, nullptr, true);
  for (int32_t s = 0; s < lexer.StatementCount(); ++s)
    for (const TToken& t : lexer.Statement(s).Tokens)
      if (t.Kind == tktString && t.Text.size() > 1 && t.Text[0] == ':') names.push_back(t.Text.substr(1));
  return names;
}

// MarkerNames steps over text that can hold no name and reads the rest with
// the lexer's scanner: over texts made of the pieces where the two could
// part (long runs of plain text, a marker, literal, quoted name or comment opened mid-word or after
// a sign, a doubled or escaped closing character, a sign that takes the
// next one, an exponent's sign, text left open at the end), its names are
// the lexer's wherever the lexer reads the text, and hand-checked where a
// fault stops the lexer.
TEST(SQLLexer, MarkerNamesMatchLexingOverMixedTexts) {
  const struct {
    const char* text;
    std::vector<std::string> names;
  } faulty[] = {
      {"SELECT 12x'a:b' , :c", {"b'", "c"}},
      {"x = (:a; y = :b)) ; 'open :c", {"a", "b"}},
      {"a :b'c d' [e :f] `:g` :[h", {"b'c", "g"}},
      {"1e+'x:y' 1+'z:w' :v", {"y'", "v"}},
      {"1.'x:y' .'z:w' :v", {"y'", "v"}},
      {"abc[x :y] .[p:q] ,[r:s] :\"t", {"y]"}},
  };
  // In the fourth row the quote after `1e+` opens no literal, so :y' is a marker whose name
  // includes the quote, while the quote after `1+` opens one and hides :w.
  for (const auto& c : faulty) EXPECT_EQ(MarkedNames(c.text), c.names) << c.text;

  const char* const pieces[] = {
      "SELECT", "a", "x1", "COLUMN_NAME_OF_THIS_TABLE", "0123456789012345", "12", "1.", "1.5e+3", "1e", "1E-", "12x", ".", "a.b", ".5", "+", "-", "*", "/", "=",
      "<", ">", "<>", "<=", ">=", "|", "||", ",", "(", ")", ";", " ", " ", " ", "\n", "\r\n", "\t", ":",
      "::", ":a", ":B1", ":\"q\"", ":\"q\"\"r\"", ":'s'", ":'s''t'", ":[b c]", ":[b]]c]", ":\"", ":'", ":[",
      "?", "?x", "'", "''", "'x:y'", "\"", "\"d:e\"", "[", "]", "[r:s]", "`", "`:u`", "`a\\`b`", "\\", "--",
      "-- :c\n", "/*", "*/", "/* :d */", "e", "x'", "?'", "\xc3\xa9", "\x01", ":\xc3\xa9",
  };
  constexpr size_t kPieces = sizeof(pieces) / sizeof(pieces[0]);
  uint32_t seed = 132;
  auto next = [&seed](uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat after very few steps, so they are dropped before
    // the remainder is taken.
    return (seed >> 8) % below;
  };
  int compared = 0;
  constexpr int kTexts = 10000;
  for (int i = 0; i < kTexts; ++i) {
    std::string text;
    for (uint32_t n = 1 + next(40); n > 0; --n) text += pieces[next(kPieces)];
    std::vector<std::string> lexed;
    try {
      // Only the lexer's call is inside the try: an exception from MarkedNames below fails the
      // test instead of skipping the text.
      lexed = LexedNames(text);
    } catch (const EKRVException&) {
      continue;  // a fault stops the lexer
    }
    ++compared;
    ASSERT_EQ(MarkedNames(text), lexed) << text;
  }
  // Skipped texts prove nothing, so at least 3334 of the 10000 must have been compared.
  EXPECT_GT(compared, kTexts / 3);
}

TEST(SQLParams, FindByNameIgnoringCase) {
  TKRVSQLParams params;
  EXPECT_EQ(params.FindParam("x"), nullptr);
  TKRVSQLParam* first = params.AddParam();
  first->Name = "Amount";
  params.AddParam()->Name = "AMOUNT";
  EXPECT_EQ(params.FindParam("aMoUnT"), first);
  EXPECT_TRUE(params.Items(1)->IsNull());
  EXPECT_THROW(params.Items(2), std::out_of_range);
  params.Clear();
  EXPECT_EQ(params.Count(), 0);
}

TEST(SQLLexer, CursorMovesPeeksAndJumps) {
  TKRVLexer lexer("a b c; d", nullptr, false);
  TToken t;
  EXPECT_EQ(lexer.CurrentStatement(), -1);
  EXPECT_FALSE(lexer.GetCurrentToken(t));
  ASSERT_TRUE(lexer.NextStatement());
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Text, "a");
  ASSERT_TRUE(lexer.PeekNextToken(t));
  EXPECT_EQ(t.Text, "b");
  // Peeking at "b" has left the cursor on "a".
  EXPECT_EQ(lexer.GetPosition(), 0);
  ASSERT_TRUE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Text, "b");
  EXPECT_EQ(lexer.GetPosition(), 1);
  ASSERT_TRUE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Text, "c");
  // Stepping past the end fails but still moves the cursor off the last token, so there is no
  // current token until SetPosition brings it back.
  EXPECT_FALSE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Kind, tktNone);
  EXPECT_EQ(t.Text, "");
  EXPECT_EQ(t.Column, 5);  // the last token's place
  EXPECT_FALSE(lexer.GetCurrentToken(t));
  ASSERT_TRUE(lexer.SetPosition(0, t));
  EXPECT_EQ(t.Text, "a");
  EXPECT_TRUE(lexer.MoveTo(2));
  EXPECT_FALSE(lexer.MoveTo(3));
  // Moving to the next statement also puts the cursor on its first token, wherever it stood
  // before.
  ASSERT_TRUE(lexer.NextStatement());
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Text, "d");
  EXPECT_FALSE(lexer.NextStatement());
}

TEST(SQLLexer, BuiltTokenStream) {
  TKRVLexer lexer("a", nullptr, false);
  lexer.AddStatement();
  // The added statement follows the lexed one and becomes current, so the tokens added next go
  // into it.
  EXPECT_EQ(lexer.CurrentStatement(), 1);
  TToken token;
  token.Kind = tktInt;
  token.Text = "5";
  lexer.AddToken(token);
  // Reusing the same token is fine because the stream holds copies: the first still reads "5" at
  // the end. Each added token also becomes the current one.
  token.Text = "6";
  lexer.AddToken(token);
  TToken t;
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Text, "6");
  ASSERT_TRUE(lexer.SetPosition(0, t));
  EXPECT_EQ(t.Text, "5");
}

TEST(SQLMessages, EveryCodeOnce) {
  int32_t last = 0;
  for (const auto& row : gSQLMessages.Rows()) {
    // Strictly rising codes cannot repeat, and starting from 0 requires the first to be positive.
    EXPECT_GT(row.Code, last);
    last = row.Code;
  }
}

}  // namespace

namespace {

// Any text either lexes or fails with an engine error; tokens always carry
// a place inside the text.
TEST(SQLLexer, ArbitraryTextLexesOrFailsCleanly) {
  const std::string alphabet = "ab1E.+-*/=<>|()[]`'\"\\:?;,!_ \t\r\n%";
  TKRVSQLParams params;
  params.AddParam()->Name = "a";
  params.AddParam()->Name = "b";
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  int lexed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (size_t n = next() % 40; n > 0; --n) text.push_back(alphabet[next() % alphabet.size()]);
    try {
      // About one round in four keeps markers as words; in the others any name but a or b raises,
      // as does a third `?`.
      TKRVLexer lexer(text, &params, next() % 4 == 0);
      ++lexed;
      for (int32_t s = 0; s < lexer.StatementCount(); ++s)
        for (const TToken& t : lexer.Statement(s).Tokens) {
          EXPECT_GE(t.Line, 1) << text;
          EXPECT_GE(t.Column, 1) << text;
          // Only '\n' may add a line, so a lone '\r', which the alphabet also holds, must not push
          // a token past this bound.
          EXPECT_LE(t.Line, 1 + static_cast<int32_t>(std::count(text.begin(), text.end(), '\n'))) << text;
        }
    } catch (const EKRVException&) {
    }
  }
  // Keeps the test from passing on errors alone: more than 300 of the 3000 texts must lex.
  EXPECT_GT(lexed, 300);
}

}  // namespace
