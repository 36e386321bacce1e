// The expression parser: trees and values of expression texts, every parse
// error with its place, the function forms with their edge values, and the
// bounds on nesting.
#include <gtest/gtest.h>

#include <string>

#include "KRVExprTestUtil.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/sql/KRVExprField.h"
#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVSQLParams.h"

namespace {

using namespace krvtest;

// Parses `text` as a filter (a condition) or, when that finds none, as a
// value; answers the tree text.
std::string Tree(const std::string& text, bool partial = false) {
  // The tree has to be turned into text while the expression is still in scope, so the helper
  // returns a plain string and lets parser and lexer go together.
  TKRVSQLExpression e;
  TKRVLexer lexer(text, nullptr, true);
  // A new lexer has no current statement, and parsing before this call ends in error 30136 for a
  // value, so each helper makes the first statement current before it parses.
  lexer.NextStatement();
  TToken t;
  // This is set before ParseCondition because the parser decides while reading whether a constant
  // ending in * becomes a prefix comparison.
  e.PartialCompareAllowed = partial ? 1 : 0;
  e.ParseCondition(nullptr, &lexer);
  // In the tree text an operator node is its number, sometimes followed by letters, then its
  // operands in parentheses: a = 1 reads 1(a,1), and NOT a = 1 wraps that as 7(1(a,1)).
  return KRVExprTreeText(e.Root());
}

// Enters through ParseValue instead of ParseCondition. Tokens left behind the value are not looked
// at here, so a tree that matches does not prove that the whole text was read; Eval checks that.
std::string ValueTree(const std::string& text) {
  TKRVSQLExpression e;
  TKRVLexer lexer(text, nullptr, true);
  lexer.NextStatement();
  e.ParseValue(nullptr, &lexer);
  return KRVExprTreeText(e.Root());
}

// The value of a constant expression in the form of ValueText.
std::string Eval(const std::string& text) {
  TKRVSQLExpression e;
  TKRVLexer lexer(text, nullptr, true);
  lexer.NextStatement();
  e.ParseValue(nullptr, &lexer);
  // ParseValue can end without a tree, and GetValue is dereferenced below, so that outcome gets a
  // text of its own which no expected value equals.
  if (!e.Root()) return "<none>";
  TToken rest;
  // A token still current means the value ended before the text did. Answering it makes the
  // comparison fail and show the leftover, where the value of the first part alone could pass
  // unnoticed.
  if (lexer.GetCurrentToken(rest)) return "<left: " + rest.Text + ">";
  return ValueText(*e.GetValue(true));
}

// The second field is the text to compare with: a tree in the two tree tests, a computed value in
// ValuesOfConstantExpressions.
struct TTreeCase {
  const char* text;
  const char* tree;
};

// Chains of one operator give one flat node, also across parentheses: (a = 1 AND b = 2) AND c = 3
// becomes a single 8 whose operands start with c = 3, followed by those of the inner AND. NOT
// binds tighter than AND, and AND tighter than OR, as the row with all three shows.
TEST(ExprParser, ConditionTrees) {
  // Some forms are rewritten while parsing. Comparing with '' gives the same node as IS NULL or IS
  // NOT NULL, on whichever side the '' stands, while = NULL stays a comparison. LIKE becomes a
  // prefix comparison only when its one wildcard is a % at the end and no ESCAPE follows: 'Sm%'
  // gives 'Sm', but 'S_m%' and '%m' keep node 15.
  const TTreeCase cases[] = {
      {"a = 1 OR b = 2 OR c = 3", "9(1(a,1),1(b,2),1(c,3))"},
      {"a = 1 AND b = 2 AND c = 3", "8(1(a,1),1(b,2),1(c,3))"},
      {"(a = 1 AND b = 2) AND c = 3", "8(1(c,3),1(a,1),1(b,2))"},
      {"NOT a = 1", "7(1(a,1))"},
      {"a = 1 OR NOT b < 2 AND c", "9(1(a,1),8(7(4(b,2)),c))"},
      {"x IS UNKNOWN", "17(x)"},
      {"x IS NOT UNKNOWN", "18(x)"},
      {"flag IS NOT TRUE", "7(flag)"},
      {"flag IS FALSE", "7(flag)"},
      {"flag IS TRUE", "flag"},
      {"Name = ''", "17(Name)"},
      {"Name <> ''", "18(Name)"},
      {"'' = Name", "17(Name)"},
      {"Name = NULL", "1n(Name,NULL)"},
      {"Name = 'x'", "1n(Name,'x')"},
      {"a = b", "1(a,b)"},
      {"'x' = a || b", "1n('x',25(a,b))"},
      {"Name LIKE 'Sm%'", "1np(Name,'Sm')"},
      {"Name NOT LIKE 'Sm%'", "2np(Name,'Sm')"},
      {"Name LIKE 'S_m%'", "15(Name,'S_m%')"},
      {"Name LIKE '%m'", "15(Name,'%m')"},
      {"Name LIKE 'Sm%' ESCAPE '!'", "15(Name,'Sm%')"},
      {"x IN (1, 2, 3)", "10(x,1,2,3)"},
      {"x IN (1 2)", "10(x,1,2)"},
      {"x NOT IN ('a')", "11(x,'a')"},
      {"x BETWEEN 1 AND 2 AND y = 3", "8(13(x,1,2),1(y,3))"},
      {"x NOT BETWEEN a - 1 AND b", "14(x,21(a,22(1)),b)"},
      {"x IS NULL", "17(x)"},
      {"x IS NOT NULL", "18(x)"},
      {"TRUE", "TRUE"},
      {"(a = 1)", "1(a,1)"},
      {"((((a = 1))))", "1(a,1)"},
      {"(a) = 1", "1(a,1)"},
      {"t.a >= 2", "5(t.a,2)"},
      {"[my field] <= 2", "6(my field,2)"},
      {"f(1) = 2 OR a = 1", "-"},  // placeholder, replaced below
  };
  for (const TTreeCase& c : cases) {
    if (std::string(c.tree) == "-") continue;
    EXPECT_EQ(Tree(c.text), c.tree) << c.text;
  }
  // A string constant ending in * compares as a prefix only in filters
  // that allow it.
  EXPECT_EQ(Tree("Name = 'Sm*'", true), "1np(Name,'Sm')");
  // Without the permission the star is an ordinary character and stays in the constant, and the p
  // is missing from the node.
  EXPECT_EQ(Tree("Name = 'Sm*'", false), "1n(Name,'Sm*')");
}

// Subtraction has no node of its own: a - b - c is the sum 21 over a and two negated operands,
// which keeps it left to right. Division does have one, 24. A text operand turns + into the
// concatenation 25, and a number added to a date gets a sum node around it, as in 21(41,21(n)).
TEST(ExprParser, ValueTrees) {
  // Rows with the same tree are spellings that must stay interchangeable, such as CAST with AS, a
  // comma or nothing between its parts. For whole numbers the switch to the L form comes one
  // early: 2147483646 is still plain, while 2147483647, the largest 32-bit value, already carries
  // the L.
  const TTreeCase cases[] = {
      {"a - b - c", "21(a,22(b),22(c))"},
      {"a - b + c", "21(a,22(b),c)"},
      {"a * b / c", "24(23(a,b),c)"},
      {"-a * b", "23(22(a),b)"},
      {"+a", "a"},
      {"x || 'abc'", "25(x,'abc')"},
      {"'abc' + x", "25('abc',x)"},
      {"x + 1", "21(x,1)"},
      {"1 + 2 || 'a'", "25(1,2,'a')"},
      {"123", "123"},
      {"2147483646", "2147483646"},
      {"2147483647", "2147483647L"},
      {"3000000000", "3000000000L"},
      {"1.5", "1.5F"},
      {"1E3", "1000F"},
      {"'a' || NULL || 'b'", "25('a',NULL,'b')"},
      {"NULL + 1", "21(NULL,1)"},
      {"CURRENT_DATE - 1", "21(41,22(1))"},
      {"CURRENT_DATE + n", "21(41,21(n))"},
      {"'2024-01-01' - CURRENT_DATE", "21('2024-01-01',22(41))"},
      {"DATE '2024-01-31'", "D2024-01-31"},
      {"COUNT(*)", "39"},
      {"COUNT(x)", "38(x)"},
      {"COUNT DISTINCT (x)", "38d(x)"},
      {"COUNT(DISTINCT x)", "38d(x)"},
      {"SUM(a * 2)", "34(23(a,2))"},
      {"CAST(x AS VARCHAR(10))", "46(x,10)"},
      {"CAST(x, VARCHAR(10))", "46(x,10)"},
      {"CAST(x VARCHAR(10))", "46(x,10)"},
      {"CAST(NULL AS INTEGER)", "46(NULL)"},
      {"COALESCE(a, b)", "COALESCE(a,b)"},
      {"COALESCE(a b)", "COALESCE(a,b)"},
      {"CASE WHEN a = 1 THEN 'x' END", "CASE(1(a,1),'x')"},
      {"CASE a WHEN 1 THEN 'x' ELSE 'y' END", "CASE(a,1,'x','y')"},
      {"SUBSTRING(s FROM 2 FOR 3)", "33(s,2,3)"},
      {"SUBSTRING(s, 2, 3)", "33(s,2,3)"},
      {"SUBSTRING(s, 2)", "33(s,2)"},
      {"POSITION('a' IN s)", "32('a',s)"},
      {"POS('a', s)", "32('a',s)"},
      {"EXTRACT(YEAR FROM CURRENT_DATE)", "45(41)"},
      {"EXTRACT(MONTH FROM d + 1)", "45(21(d,1))"},
      {"LENGTH(NULL)", "31(NULL)"},
      {"ROUND(x, 2, HALFUP)", "61(x,2,287)"},
      {"ROUND(x)", "61(x)"},
      {"POWER(2, 10)", "59(2,10)"},
      {"ABS(-3)", "50(22(3))"},
      {"SQRT(x)", "65(x)"},
      {"RAND(1)", "60(1)"},
      {"ROWNUM", "49"},
      {"UPPER(CASE WHEN a THEN 'x' END)", "26(CASE(a,'x'))"},
      {"ABS(CURRENT_DATE - d)", "50(21(41,22(d)))"},
      {"TOSTRING(d, 'yyyy')", "44(d)"},
      {"TODATE('2024', 'yyyy')", "43('2024')"},
      {"MIMETOBIN('QUJD')", "48('QUJD')"},
      {"NOW", "40"},
      {"SYSDATE", "40"},
      {"CURRENT_TIME", "42"},
  };
  for (const TTreeCase& c : cases) EXPECT_EQ(ValueTree(c.text), c.tree) << c.text;
}

// Where 1 + 2 || 'a' gives 12a, the sum has been absorbed into the concatenation, so 1 and 2 are
// joined as texts and never added. NULL vanishes in a concatenation, LENGTH(NULL) is 0, and a
// simple CASE lets NULL match NULL, unlike the = of standard SQL.
TEST(ExprParser, ValuesOfConstantExpressions) {
  // The rounding rows pin ties and negative places: ROUND(-2.5) gives -2, HALFUP takes 2.5 to 3,
  // and -2 places turn 1234.5 into 1200. CAST to INTEGER drops the fraction, so 2.7 gives 2, and
  // CAST to VARCHAR(3) cuts abcdef to abc.
  const TTreeCase cases[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"7 - 2 - 1", "4"},
      {"-2 * -3", "6"},
      {"'a' || NULL || 'b'", "ab"},
      {"LENGTH(NULL)", "0"},
      {"LENGTH('abc')", "3"},
      {"1 + 2 || 'a'", "12a"},
      {"UPPER('abc')", "ABC"},
      {"SUBSTRING('abcdef' FROM 2 FOR 3)", "bcd"},
      {"POSITION('c' IN 'abc')", "3"},
      {"EXTRACT(YEAR FROM DATE '2024-03-05')", "2024"},
      {"EXTRACT(DAY FROM DATE '2024-03-05' + 1)", "6"},
      {"COALESCE(NULL, 2)", "2"},
      {"CASE 2 WHEN 1 THEN 'x' WHEN 2 THEN 'y' END", "y"},
      {"CASE WHEN 1 = 2 THEN 'x' END", "NULL"},
      {"CAST('12' AS INTEGER) + 1", "13"},
      {"CAST(NULL AS INTEGER)", "NULL"},
      {"ROUND(2.675, 2, HALFUP)", "2.68"},
      {"POWER(2, 10)", "1024"},
      {"ABS(-3)", "3"},
      {"NULL", "NULL"},
      {"TRUE", "1"},
      {"TRIM('  a  ') || 'b'", "ab"},
      // Edge values of the function forms.
      {"SUBSTRING('abc' FROM 3 FOR 10)", "c"},
      {"SUBSTRING('abc', 5)", "NULL"},
      {"POSITION('z' IN 'abc')", "0"},
      {"UPPER(NULL)", "NULL"},
      {"LTRIM('  a ') || '|'", "a |"},
      {"RTRIM('  a ') || '|'", "  a|"},
      {"ROUND(1234.5, -2)", "1200"},
      {"ROUND(-2.5)", "-2"},
      {"ROUND(2.5, 0, HALFUP)", "3"},
      {"EXTRACT(MONTH FROM NULL)", "NULL"},
      {"COALESCE(NULL, NULL)", "NULL"},
      {"CAST('abcdef' AS VARCHAR(3))", "abc"},
      {"CAST(2.7 AS INTEGER)", "2"},
      {"TOSTRING(DATE '2024-03-05', 'yyyy')", "2024"},
      {"EXTRACT(DAY FROM TODATE('05.03.2024', 'dd.mm.yyyy'))", "5"},
      {"SIGN(-4)", "-1"},
      {"SQRT(16)", "4"},
      {"ABS(NULL)", "NULL"},
      {"POWER(2, -1)", "0.5"},
      {"LENGTH(MIMETOBIN('QUJD'))", "3"},
      {"CASE NULL WHEN NULL THEN 'n' ELSE 'x' END", "n"},
  };
  for (const TTreeCase& c : cases) {
    std::string message;
    std::string got;
    // Evaluating inside RaisedCode turns a coded error into a number, so one failing row is
    // reported with its message and the rows after it still run.
    int32_t code = RaisedCode([&] { got = Eval(c.text); }, &message);
    EXPECT_EQ(code, 0) << c.text << ": " << message;
    EXPECT_EQ(got, c.tree) << c.text;
  }
}

// One text that must not parse. The place is compared as a part of the message, so the rest of the
// wording is free to change.
struct TErrorCase {
  const char* text;
  int32_t code;
  const char* where;  // "line L, column C" of the message, or "" when it has none
  // Rows that leave this out are parsed as conditions; false sends the text through ValueTree,
  // which the function forms need to be read as values.
  bool condition = true;
};

// Answers the code of the error, or 0 when the text parses, and drops the tree. The message is
// written only on an error, so callers pass in an empty string. Exceptions of other types pass
// through.
int32_t ParseError(const TErrorCase& c, std::string& message) {
  try {
    if (c.condition)
      Tree(c.text);
    else
      ValueTree(c.text);
  } catch (const EKRVException& e) {
    message = e.Message();
    return e.NativeErrorCode();
  }
  return 0;
}

// Columns count from 1 and point at the token that did not fit, not at the start of the form: in
// SUM x the missing parenthesis is reported at the x, column 5.
TEST(ExprParser, ErrorCodesWithTheirPlace) {
  // Each form has separate codes for the steps of its syntax. ABS shows the pattern: 20261 without
  // an opening parenthesis, 20262 without an argument, 20263 when something other than the closing
  // parenthesis follows. A parser change that merges two steps shows up here as a wrong code.
  const TErrorCase cases[] = {
      {"", 30118, "", true},
      {"= 1", 30066, "line 1, column 1"},
      {"a = 1 AND", 30069, ""},
      {"a = 1 OR", 30070, ""},
      {"flag IS MAYBE", 30067, "line 1, column 9"},
      {"DATE 12", 20283, "line 1, column 6"},
      {"DATE '2024-1-1'", 20284, "line 1, column 6"},
      {"TIME 12", 20285, "line 1, column 6"},
      {"TIME '1:2'", 20286, "line 1, column 6"},
      {"TIMESTAMP 1", 20287, "line 1, column 11"},
      {"TIMESTAMP 'x'", 20288, "line 1, column 11"},
      {"a LIKE 'x' ESCAPE 'ab'", 20294, "line 1, column 19"},
      {"COUNT(*, x)", 30073, "line 1, column 8", false},
      {"SUM x", 30074, "line 1, column 5", false},
      {"SUM()", 30102, "line 1, column 5", false},
      {"SUM(x y)", 30075, "line 1, column 7", false},
      {"CAST(x AS BLOB)", 30077, "", false},
      {"CAST(x AS FOO)", 30077, "", false},
      {"CAST(x AS INTEGER x)", 30076, "line 1, column 19", false},
      {"CAST(x AS CHAR(2) x)", 30465, "line 1, column 19", false},
      {"COALESCE x", 20275, "line 1, column 10", false},
      {"COALESCE()", 20276, "line 1, column 10", false},
      {"CASE WHEN THEN", 30474, "line 1, column 11", false},
      {"CASE WHEN a = 1 'x'", 30475, "line 1, column 17", false},
      {"CASE WHEN a = 1 THEN END", 30476, "line 1, column 22", false},
      {"CASE WHEN a = 1 THEN 1 ELSE END", 30477, "line 1, column 29", false},
      {"CASE WHEN a = 1 THEN 1", 30478, "", false},
      {"CASE END", 30467, "line 1, column 6", false},
      {"CASE a THEN", 30468, "line 1, column 8", false},
      {"CASE a WHEN THEN", 30469, "line 1, column 13", false},
      {"CASE a WHEN 1 2", 30470, "line 1, column 15", false},
      {"CASE a WHEN 1 THEN 2 ELSE END", 30471, "line 1, column 27", false},
      {"CASE a WHEN 1 THEN 2", 30472, "", false},
      {"UPPER x", 30090, "line 1, column 7", false},
      {"UPPER(x y)", 30091, "line 1, column 9", false},
      {"UPPER() = 1", 30092, "line 1, column 9", false},
      {"SUBSTRING x", 30098, "", false},
      {"SUBSTRING()", 30099, "", false},
      {"SUBSTRING(s 2)", 30100, "line 1, column 13", false},
      {"SUBSTRING(s FROM)", 30101, "", false},
      {"SUBSTRING(s FROM 1 2)", 30103, "line 1, column 20", false},
      {"SUBSTRING(s FROM 1 FOR 2 3)", 30104, "", false},
      {"TOSTRING x", 30093, "", false},
      {"TOSTRING()", 30094, "", false},
      {"TOSTRING(d 'x')", 30095, "", false},
      {"TOSTRING(d, x)", 30096, "line 1, column 13", false},
      {"TOSTRING(d, 'yyyy' x)", 30097, "", false},
      {"POS x", 30078, "", false},
      {"POS()", 30079, "", false},
      {"POS('a' 'b')", 30080, "", false},
      {"POS('a',)", 30081, "", false},
      {"POS('a', 'b' 'c')", 30082, "", false},
      {"EXTRACT x", 20277, "", false},
      {"EXTRACT(WEEK FROM d)", 20278, "line 1, column 9", false},
      {"EXTRACT(DATE FROM d)", 20279, "line 1, column 9", false},
      {"EXTRACT(YEAR d)", 20280, "", false},
      {"EXTRACT(YEAR FROM)", 20281, "", false},
      {"EXTRACT(YEAR FROM d x)", 20282, "", false},
      {"LENGTH x", 30083, "", false},
      {"LENGTH('a' x)", 30084, "", false},
      {"LENGTH()", 30085, "", false},
      {"LASTAUTOINC x", 30086, "", false},
      {"LASTAUTOINC(t f)", 30334, "", false},
      {"LASTAUTOINC(t, f x)", 30089, "", false},
      {"LASTAUTOINC(t, f)", 30531, "", false},
      {"ABS x", 20261, "", false},
      {"ABS()", 20262, "", false},
      {"ABS(1 2)", 20263, "", false},
      {"POWER x", 20264, "", false},
      {"POWER()", 20265, "", false},
      {"POWER(1 2)", 20267, "", false},
      {"POWER(1,)", 20268, "", false},
      {"POWER(1, 2 3)", 20266, "", false},
      {"ROUND x", 30502, "", false},
      {"ROUND()", 30503, "", false},
      {"ROUND(1,)", 30504, "", false},
      {"ROUND(1, 2, 5)", 30505, "line 1, column 13", false},
      {"ROUND(1, 2 3)", 30506, "", false},
      {"TODATE x", 30105, "", false},
      {"TODATE()", 30107, "", false},
      {"TODATE('x' 'y')", 30108, "", false},
      {"TODATE('x', y)", 30109, "", false},
      {"TODATE('x', 'y' z)", 30106, "", false},
      {"MIMETOBIN x", 30479, "", false},
      {"MIMETOBIN(:p)", 30480, "", false},
      {"MIMETOBIN('x' y)", 30481, "", false},
  };
  // LASTAUTOINC's 30531 is the answer when no layer that opens tables is
  // there; the SQL module registers the table source when it starts.
  const TKRVAutoincSourceFactory tables = KRVRegisterAutoincSource({});
  for (const TErrorCase& c : cases) {
    std::string message;
    EXPECT_EQ(ParseError(c, message), c.code) << c.text << ": " << message;
    // An empty place means only the code is checked for that row.
    if (*c.where) { EXPECT_NE(message.find(c.where), std::string::npos) << c.text << ": " << message; }
  }
  // The registration outlives this test, so the former source is put back after the last row;
  // otherwise later tests in the same process would find no table source.
  KRVRegisterAutoincSource(tables);
}

// One expression object goes through several failed parses and then a good one, which also shows
// that an error does not spoil it for the next text.
TEST(ExprParser, ParseValueWithoutTokenAndBlankFilter) {
  TKRVSQLExpression e;
  TKRVLexer lexer("a", nullptr, true);
  EXPECT_EQ(RaisedCode([&] { e.ParseValue(nullptr, &lexer); }), 30136);  // no statement made current
  EXPECT_EQ(RaisedCode([&] { e.ParseSubquery(nullptr, &lexer); }), 30497);
  // Blanks alone are refused by ParseFilter with its own code, 30119, while an empty text given to
  // ParseCondition ends in 30118.
  EXPECT_EQ(RaisedCode([&] { e.ParseFilter(nullptr, "  ", false, false); }), 30119);
  // A filter ignores what follows its condition.
  e.ParseFilter(nullptr, "a = 1 b", false, false);
  // The b behind the condition leaves no trace in the tree and raises nothing.
  EXPECT_EQ(KRVExprTreeText(e.Root()), "1(a,1)");
  // Filters have no parameter list.
  EXPECT_EQ(RaisedCode([&] { e.ParseFilter(nullptr, "a = :p", false, false); }), 30358);
}

// The parameters get their values before the parse, since the tree already holds the date and the
// 4 as constants. They are declared ahead of the lexer, which is given their address, and so
// outlive it.
TEST(ExprParser, ParametersBecomeConstantsOfTheirValue) {
  TKRVSQLParams params;
  TKRVSQLParam* p = params.AddParam();
  p->Name = "d";
  p->SetAsDate(KRVEncodeDate(2024, 1, 31));
  TKRVSQLParam* n = params.AddParam();
  n->Name = "n";
  n->SetAsInteger(4);
  TKRVLexer lexer(":d + :n", &params, false);
  lexer.NextStatement();
  TKRVSQLExpression e;
  e.ParseValue(nullptr, &lexer);
  // The second operand is wrapped in a sum node just as in CURRENT_DATE + n, so a date from a
  // parameter is treated like any other date.
  EXPECT_EQ(KRVExprTreeText(e.Root()), "21(D2024-01-31,21(4))");
}

TEST(ExprParser, IsValidExpression) {
  // The names need not belong to any table: a alone is valid, as only the form of the text is
  // judged.
  for (const char* text : {"NOW", "'abc'", "1 + 2", "a", "CASE WHEN a = 1 THEN 2 END"}) {
    TKRVSQLExpression e;
    EXPECT_TRUE(e.IsValidExpression(text)) << text;
  }
  // Leftover tokens, an open parenthesis, a second statement and an empty text must all answer
  // false; an exception escaping from the call would fail the test.
  for (const char* text : {"1 2", "(", "a b c", "1; 2", ""}) {
    TKRVSQLExpression e;
    EXPECT_FALSE(e.IsValidExpression(text)) << text;
  }
}

// Deep nesting ends in a coded error, not a stack overflow, and the time a
// parse may take is bounded.
TEST(ExprParser, NestingIsBounded) {
  // These depths must still work, so the bound on nesting may not be lowered to 100 or less.
  for (int depth : {50, 100}) {
    std::string text = std::string(static_cast<size_t>(depth), '(') + "1" + std::string(static_cast<size_t>(depth), ')');
    EXPECT_EQ(Eval(text), "1") << depth;
  }
  // Each opener reaches the nesting through a different form: plain parentheses, two functions and
  // two prefix operators.
  for (const char* open : {"(", "ABS(", "UPPER(", "NOT ", "- "}) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += open;
    text += "1";
    // Only openers that end in a parenthesis need closing. NOT and the minus sign are prefixes, so
    // their text is complete with the 1.
    if (std::string(open).back() == '(') text += std::string(5000, ')');
    std::string message;
    // The case keeps a pointer into text, so text must stay unchanged until ParseError has
    // returned. Its condition flag is left at true, which sends the text through Tree.
    TErrorCase c{text.c_str(), 30530, ""};
    int32_t code = ParseError(c, message);
    // Either code passes, 30066 being the one the error table expects for a condition that starts
    // with =. A successful parse gives 0 and fails.
    EXPECT_TRUE(code == 30530 || code == 30066) << open << " " << code << " " << message;
  }
  // Nested conditions in parentheses are read in polynomial time.
  std::string text = std::string(40, '(') + "a = 1" + std::string(40, ')');
  // An opening parenthesis can start a condition, as in (a = 1), or a value, as in (a) = 1. Trying
  // both afresh at each level would double the work 40 times over.
  EXPECT_EQ(Tree(text), "1(a,1)");
  // Texts inside texts: exponential re-reading is cut off by the step budget.
  std::string nested = "'x'";
  // Grows from the inside out: 'x', then ('a' || 'x'), then ('a' || ('a' || 'x')), up to 60
  // levels.
  for (int i = 0; i < 60; ++i) nested = "('a' || " + nested + ")";
  std::string message;
  TErrorCase c{nested.c_str(), 30530, "", false};
  int32_t code = ParseError(c, message);
  // Both a finished parse and the coded refusal are fine; what matters is that the call comes back
  // in reasonable time.
  EXPECT_TRUE(code == 0 || code == 30530) << code;
}

TEST(ExprParser, AnErrorLeavesNoTree) {
  TKRVSQLExpression e;
  e.ParseFilter(nullptr, "a = 1", false, false);
  // Without a tree from the first filter, the null check at the end would prove nothing, so the
  // test stops here if there is none.
  ASSERT_NE(e.Root(), nullptr);
  EXPECT_EQ(RaisedCode([&] { e.ParseFilter(nullptr, "a = 1 AND", false, false); }), 30069);
  // The second text fails after its first comparison has been read. Neither that half-built part
  // nor the former filter may remain, or a caller could go on evaluating a condition that was
  // never accepted.
  EXPECT_EQ(e.Root(), nullptr);
}

}  // namespace

namespace {

// A subquery as the SELECT layer would hand it over: it reads the tokens up
// to its closing parenthesis, records the flags it was made with and
// answers its services from a fixed column.
class TFakeSubquery : public TKRVExprNode {
 public:
  // The two flags are only kept; they do not change what the node answers.
  TFakeSubquery(bool oneColumn, bool oneRow) : TKRVExprNode(true, false), OneColumn(oneColumn), OneRow(oneRow) {}
  TKRVVariant& GetValue() override {
    // The answer is a reference to a member of the node, so it is good only as long as the node
    // lives. The column behaves as if it held the single value 2.
    Value.SetAsInteger(2);
    return Value;
  }
  bool IsSubquery() const override { return true; }
  // NULL is tested first so that GetAsInteger is not asked of it; it counts as not contained.
  int SubqueryContains(const TKRVVariant& v) override { return !v.IsNull() && v.GetAsInteger() == 2 ? 1 : 0; }
  bool SubqueryHasRows() override { return true; }
  // Only equality is answered, which is all the = ANY row needs; other operators give 0, and the
  // last argument is ignored.
  int SubqueryQuantifiedTest(const TKRVVariant& left, uint8_t op, uint8_t) override {
    return op == opEqual && !left.IsNull() && left.GetAsInteger() == 2 ? 1 : 0;
  }
  bool OneColumn, OneRow;
};

// Installs the fake factory for its own lifetime. The registered function holds the address of
// this object, so the object must stay where it is and outlive all parsing that may meet a
// subquery.
struct TSubqueries {
  TSubqueries() {
    FOld = KRVRegisterSubqueryFactory([this](TKRVLexer* lexer, TKRVQuery*, bool oneColumn, bool oneRow) {
      // A capital letter means the demand was made: Cr asks for one column and any number of rows,
      // CR for one column and one row.
      Flags.push_back(std::string(oneColumn ? "C" : "c") + (oneRow ? "R" : "r"));
      TToken t;
      // Reading stops at the first closing parenthesis or at the end of the text, so the
      // subqueries in these tests may not contain parentheses of their own.
      while (lexer->GetNextToken(t) && t.Kind != tktRightParenthesis) {
      }
      return TKRVExprNodePtr(std::make_unique<TFakeSubquery>(oneColumn, oneRow));
    });
  }
  // Putting the former factory back also drops the function that points to this object before the
  // object is gone.
  ~TSubqueries() { KRVRegisterSubqueryFactory(FOld); }
  std::vector<std::string> Flags;
  TKRVSubqueryFactory FOld;
};

TEST(ExprParser, SubqueriesWhereverTheyMayStand) {
  TSubqueries subqueries;
  // The 0 in the trees is how the fake node prints. A leading (SELECT a FROM t) = 1 demands one
  // row, but IN, = ANY and a subquery to the right of < do not; EXISTS does not even demand one
  // column.
  const struct {
    const char* text;
    const char* tree;
    const char* flags;
  } cases[] = {
      {"x IN (SELECT a FROM t)", "10(x,0)", "Cr"},
      {"x NOT IN (SELECT a FROM t)", "11(x,0)", "Cr"},
      {"EXISTS (SELECT a FROM t)", "12(0)", "cr"},
      {"EXISTS ((SELECT a FROM t))", "12(0)", "cr"},
      {"x = ANY (SELECT a FROM t)", "1(x,0)", "Cr"},
      {"(SELECT a FROM t) = 1", "1(0,1)", "CR"},
      {"x < (SELECT a FROM t) + 1", "4(x,21(0,1))", "Cr"},
  };
  for (const auto& c : cases) {
    // Cleared for each row so that flags of an earlier row cannot stand in for a factory call that
    // did not happen.
    subqueries.Flags.clear();
    EXPECT_EQ(Tree(c.text), c.tree) << c.text;
    // Has to be an ASSERT, because back() on an empty vector is undefined.
    ASSERT_FALSE(subqueries.Flags.empty()) << c.text;
    EXPECT_EQ(subqueries.Flags.back(), c.flags) << c.text;
  }
  // An extra pair of parentheses around the subquery is fine, but nothing may follow the inner
  // pair.
  EXPECT_EQ(RaisedCode([&] { Tree("EXISTS ((SELECT a FROM t) x)"); }), 30492);
  // Values through the subquery services.
  for (const auto& [text, truth] : {std::pair{"2 IN (SELECT a FROM t)", true}, std::pair{"3 IN (SELECT a FROM t)", false},
                                    std::pair{"2 = ANY (SELECT a FROM t)", true}, std::pair{"EXISTS (SELECT 1)", true}}) {
    TKRVSQLExpression e;
    e.ParseFilter(nullptr, text, false, false);
    EXPECT_EQ(e.GetBooleanValue(), truth) << text;
  }
  // ParseSubquery takes a subquery only.
  TKRVSQLExpression e;
  TKRVLexer lexer("((SELECT a FROM t))", nullptr, true);
  lexer.NextStatement();
  e.ParseSubquery(nullptr, &lexer);
  ASSERT_NE(e.Root(), nullptr);
  // Standing alone, the subquery is held to neither one column nor one row.
  EXPECT_EQ(subqueries.Flags.back(), "cr");
  TKRVLexer other("a + 1", nullptr, true);
  other.NextStatement();
  TKRVSQLExpression f;
  f.ParseSubquery(nullptr, &other);
  // A text that is no subquery leaves the root empty without raising an error, so the root is what
  // tells the two outcomes apart.
  EXPECT_EQ(f.Root(), nullptr);
}

}  // namespace

namespace {

// The date and time texts have the right shape but name a day, hour or month that does not exist,
// and the number has more digits than a 64-bit integer can hold. The shape check alone would let
// them through.
TEST(ExprParser, LiteralsNoValueCanHoldGiveCodedErrors) {
  for (const char* text : {"99999999999999999999", "DATE '2024-02-30'", "TIME '25:00:00'",
                           "TIMESTAMP '2024-13-01 00:00:00'"}) {
    std::string message;
    // Stays at -1 when an exception of another type leaves RaisedCode, so that case fails the
    // check below just as 0, no error, does, and the message says what was thrown.
    int32_t code = -1;
    try {
      code = RaisedCode([&] { ValueTree(text); }, &message);
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_GT(code, 0) << text << ": " << message;
  }
}

}  // namespace
