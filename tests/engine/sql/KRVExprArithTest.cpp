// Arithmetic, mathematical and string functions.
#include <gtest/gtest.h>

#include "KRVExprTestUtil.h"
#include "KRVTestUtil.h"
#include "engine/sql/KRVLexer.h"

namespace {

using namespace krvtest;

struct TPeerCase {
  const char* sql;  // the same expression for SQLite
  std::function<P()> build;
};

TEST(ExprArithmetic, AgreesWithSQLite) {
  const TPeerCase cases[] = {
      {"1 + 2 + 3", [] { return Arith(opAdd, Int(1), Int(2), Int(3)); }},
      {"10 - 4 + 1", [] { return Arith(opAdd, Int(10), Arith(opNegate, Int(4)), Int(1)); }},
      {"-(5)", [] { return Arith(opNegate, Int(5)); }},
      {"6 * 7", [] { return Arith(opMultiply, Int(6), Int(7)); }},
      {"7 / 2", [] { return Arith(opDivide, Int(7), Int(2)); }},
      {"-7 / 2", [] { return Arith(opDivide, Int(-7), Int(2)); }},
      {"7.0 / 2", [] { return Arith(opDivide, Dbl(7.0), Int(2)); }},
      {"1.5 + 2", [] { return Arith(opAdd, Dbl(1.5), Int(2)); }},
      {"3000000000 * 3", [] { return Arith(opMultiply, Big(3000000000LL), Int(3)); }},
      {"NULL + 1", [] { return Arith(opAdd, Null(), Int(1)); }},
      {"2 * NULL", [] { return Arith(opMultiply, Int(2), Null()); }},
      {"NULL / 2", [] { return Arith(opDivide, Null(), Int(2)); }},
      {"-(NULL)", [] { return Arith(opNegate, Null(bftInteger)); }},
      {"abs(-5)", [] { return Arith(opAbs, Int(-5)); }},
      {"abs(-2.5)", [] { return Arith(opAbs, Dbl(-2.5)); }},
      {"abs(3)", [] { return Arith(opAbs, Int(3)); }},
      {"ceil(1.2)", [] { return Arith(opCeil, Dbl(1.2)); }},
      {"ceil(-1.2)", [] { return Arith(opCeil, Dbl(-1.2)); }},
      {"floor(-1.2)", [] { return Arith(opFloor, Dbl(-1.2)); }},
      {"floor(7)", [] { return Arith(opFloor, Int(7)); }},
      {"power(2, 10)", [] { return Arith(opPower, Int(2), Int(10)); }},
      {"sqrt(2)", [] { return Arith(opSqrt, Int(2)); }},
      {"exp(1)", [] { return Arith(opExp, Int(1)); }},
      {"ln(10)", [] { return Arith(opLog, Int(10)); }},
      {"sin(0.5)", [] { return Arith(opSin, Dbl(0.5)); }},
      {"cos(0.5)", [] { return Arith(opCos, Dbl(0.5)); }},
      {"atan(1)", [] { return Arith(opAtan, Int(1)); }},
      {"asin(0.5)", [] { return Arith(opAsin, Dbl(0.5)); }},
      {"acos(0.5)", [] { return Arith(opAcos, Dbl(0.5)); }},
      {"sign(-7.5)", [] { return Arith(opSign, Dbl(-7.5)); }},
      {"sign(0)", [] { return Arith(opSign, Int(0)); }},
      {"3 * 3", [] { return Arith(opSqr, Int(3)); }},
      {"1.5 * 1.5", [] { return Arith(opSqr, Dbl(1.5)); }},
      {"round(2.675, 2)", [] { return Arith(opRound, Dbl(2.675), Int(2), Int(287)); }},
      {"round(-2.5)", [] { return Arith(opRound, Dbl(-2.5), Int(0), Int(287)); }},
      // A mathematical function of NULL is NULL, as the operators are.
      {"abs(NULL)", [] { return Arith(opAbs, Null()); }},
      {"ceil(NULL)", [] { return Arith(opCeil, Null()); }},
      {"sqrt(NULL)", [] { return Arith(opSqrt, Null()); }},
      {"power(NULL, 2)", [] { return Arith(opPower, Null(), Int(2)); }},
      {"power(2, NULL)", [] { return Arith(opPower, Int(2), Null()); }},
      {"round(NULL, 2)", [] { return Arith(opRound, Null(), Int(2)); }},
  };
  TSQLite peer;
  for (const auto& c : cases) {
    std::string expected = peer.Scalar(std::string("SELECT ") + c.sql);
    ASSERT_NE(expected, "ERROR") << c.sql;
    EXPECT_EQ(ValueText(c.build()->GetValue()), expected) << c.sql;
  }
}

TEST(ExprArithmetic, DialectRulesAndTypes) {
  struct {
    const char* what;
    std::function<P()> build;
    const char* expected;
    TKRVAdvancedFieldType type;
  } cases[] = {
      {"ROUND(2.5)", [] { return Arith(opRound, Dbl(2.5)); }, "2", aftInteger},
      {"ROUND(3.5)", [] { return Arith(opRound, Dbl(3.5)); }, "4", aftInteger},
      {"ROUND(2.345, 2)", [] { return Arith(opRound, Dbl(2.345), Int(2)); }, "2.34", aftFloat},
      {"ROUND(2.345, 2, HALFUP)", [] { return Arith(opRound, Dbl(2.345), Int(2), Int(287)); }, "2.35", aftFloat},
      {"ROUND(1250, -2, HALFEVEN)", [] { return Arith(opRound, Int(1250), Int(-2), Int(283)); }, "1200", aftFloat},
      {"ROUND(2.71, 1, RNDDOWN)", [] { return Arith(opRound, Dbl(2.71), Int(1), Int(290)); }, "2.7", aftFloat},
      {"ROUND(2.5, 0, <other keyword>)", [] { return Arith(opRound, Dbl(2.5), Int(0), Int(179)); }, "2", aftFloat},
      {"CEIL(1.2)", [] { return Arith(opCeil, Dbl(1.2)); }, "2", aftInteger},
      {"SQR(3)", [] { return Arith(opSqr, Int(3)); }, "9", aftInteger},
      {"ABS(x SMALLINT)", [] { return Arith(opAbs, std::make_unique<TTestField>("x", aftSmallInt)); }, "NULL", aftSmallInt},
      {"POWER(2, 10)", [] { return Arith(opPower, Int(2), Int(10)); }, "1024", aftFloat},
      {"SIGN(-7.5)", [] { return Arith(opSign, Dbl(-7.5)); }, "-1", aftInteger},
  };
  for (const auto& c : cases) {
    auto node = c.build();
    EXPECT_EQ(ValueText(node->GetValue()), c.expected) << c.what;
    EXPECT_EQ(node->GetDataType(), c.type) << c.what;
  }
  auto ceil = Arith(opCeil, Dbl(1.2));
  EXPECT_EQ(ceil->GetValue().DataType(), bftInteger);
  EXPECT_EQ(Arith(opSqr, Dbl(1.5))->GetValue().DataType(), bftFloat);
  auto rand = Arith(opRand, Int(3));
  for (int i = 0; i < 20; ++i) {
    int32_t r = rand->GetValue().GetAsInteger();
    EXPECT_TRUE(r >= 0 && r < 3) << r;
  }
  EXPECT_EQ(rand->GetDataType(), aftInteger);
}

TEST(ExprArithmetic, Errors) {
  EXPECT_EQ(RaisedCode([] { Arith(opDivide, Int(1), Int(0))->GetValue(); }), 30128);
  EXPECT_EQ(RaisedCode([] { Arith(opMultiply, Str("a"), Int(2))->GetValue(); }), 30126);
  EXPECT_EQ(RaisedCode([] { Arith(opNegate, Str("a"))->GetValue(); }), 30123);
  EXPECT_EQ(RaisedCode([] { Arith(opConcat, Int(1))->GetValue(); }), 30121);
  // Results outside INTEGER are refused rather than cut.
  EXPECT_EQ(RaisedCode([] { Arith(opCeil, Dbl(3e9))->GetValue(); }), 30522);
  EXPECT_EQ(RaisedCode([] { Arith(opFloor, Dbl(-3e9))->GetValue(); }), 30522);
  EXPECT_EQ(RaisedCode([] { Arith(opRound, Dbl(2147483647.5))->GetValue(); }), 30522);
  EXPECT_EQ(ValueText(Arith(opRound, Dbl(-2147483648.4))->GetValue()), "-2147483648");
  EXPECT_EQ(RaisedCode([] { Arith(opRound, Dbl(1e300), Int(0), Int(287))->GetValue(); }), 30521);
}

TEST(ExprStringFunction, AgreesWithSQLite) {
  const TPeerCase cases[] = {
      {"upper('abc')", [] { return StrFn(opUpper, Str("abc")); }},
      {"lower('AbC')", [] { return StrFn(opLower, Str("AbC")); }},
      {"upper(NULL)", [] { return StrFn(opUpper, Null()); }},
      {"trim('  x y  ')", [] { return StrFn(opTrim, Str("  x y  ")); }},
      {"ltrim('  x ')", [] { return StrFn(opLTrim, Str("  x ")); }},
      {"rtrim('  x ')", [] { return StrFn(opRTrim, Str("  x ")); }},
      {"length('hello')", [] { return StrFn(opLength, Str("hello")); }},
      {"length(12345)", [] { return StrFn(opLength, Int(12345)); }},
      {"instr('abc', 'b')", [] { return StrFn(opPosition, Str("b"), Str("abc")); }},
      {"instr('abc', 'x')", [] { return StrFn(opPosition, Str("x"), Str("abc")); }},
      {"instr('abcabc', 'ca')", [] { return StrFn(opPosition, Str("ca"), Str("abcabc")); }},
      {"substr('abcdef', 3)", [] { return StrFn(opSubstring, Str("abcdef"), Int(3)); }},
      {"substr('abcdef', 3, 2)", [] { return StrFn(opSubstring, Str("abcdef"), Int(3), Int(2)); }},
      {"substr('abcdef', 5, 10)", [] { return StrFn(opSubstring, Str("abcdef"), Int(5), Int(10)); }},
      {"substr(NULL, 1, 2)", [] { return StrFn(opSubstring, Null(), Int(1), Int(2)); }},
      {"'a' || 'b' || 'c'", [] { return StrFn(opConcat, Str("a"), Str("b"), Str("c")); }},
      {"'n' || 12", [] { return StrFn(opConcat, Str("n"), Int(12)); }},
  };
  TSQLite peer;
  for (const auto& c : cases) {
    std::string expected = peer.Scalar(std::string("SELECT ") + c.sql);
    EXPECT_EQ(ValueText(c.build()->GetValue()), expected) << c.sql;
  }
}

TEST(ExprStringFunction, DialectRules) {
  struct {
    const char* what;
    std::function<P()> build;
    const char* expected;
  } cases[] = {
      {"'a' || NULL || 'b'", [] { return StrFn(opConcat, Str("a"), Null(), Str("b")); }, "ab"},
      {"NULL || 'b'", [] { return StrFn(opConcat, Null(), Str("b")); }, "b"},
      {"LENGTH(NULL)", [] { return StrFn(opLength, Null()); }, "0"},
      {"SUBSTRING('abc' FROM 5 FOR 2)", [] { return StrFn(opSubstring, Str("abc"), Int(5), Int(2)); }, "NULL"},
      {"SUBSTRING('abc' FROM 0 FOR 2)", [] { return StrFn(opSubstring, Str("abc"), Int(0), Int(2)); }, "ab"},
      {"SUBSTRING('abc' FROM 2 FOR -1)", [] { return StrFn(opSubstring, Str("abc"), Int(2), Int(-1)); }, "NULL"},
      {"POSITION('' IN 'abc')", [] { return StrFn(opPosition, Str(""), Str("abc")); }, "0"},
      {"POSITION('é' IN wide 'café')", [] { return StrFn(opPosition, Str("\xE9"), WStr(u"café")); }, "4"},
      {"UPPER(wide 'straße ä')", [] { return StrFn(opUpper, WStr(u"straße ä")); }, "STRA\xDF" "E \xC4"},
      {"TRIM(tab, line feed)", [] { return StrFn(opTrim, Str("\t x\n")); }, "x"},
  };
  for (const auto& c : cases) {
    auto node = c.build();
    TKRVVariant& v = node->GetValue();
    std::string text = v.IsWideString() ? KRVWideToAnsi(v.GetAsWideString()) : ValueText(v);
    if (v.IsWideString() && v.IsNull()) text = "NULL";
    EXPECT_EQ(text, c.expected) << c.what;
  }
  EXPECT_TRUE(StrFn(opUpper, WStr(u"ä"))->GetValue().IsWideString());
  EXPECT_EQ(RaisedCode([] { StrFn(opAdd, Str("a"))->GetValue(); }), 30131);
}

TEST(ExprStringFunction, TypesAndSizes) {
  auto memo = [] { return std::make_unique<TTestField>("m", aftMemo); };
  EXPECT_EQ(StrFn(opUpper, memo())->GetDataType(), aftString);
  EXPECT_EQ(StrFn(opLower, std::make_unique<TTestField>("w", aftWideMemo))->GetDataType(), aftWideString);
  EXPECT_EQ(StrFn(opTrim, std::make_unique<TTestField>("c", aftChar, 8))->GetDataType(), aftChar);
  EXPECT_EQ(StrFn(opTrim, std::make_unique<TTestField>("c", aftChar, 8))->GetDataSize(), 8);
  EXPECT_EQ(StrFn(opLength, Str("x"))->GetDataType(), aftInteger);
  EXPECT_EQ(StrFn(opPosition, Str("x"), Str("y"))->GetDataSize(), 0);
  EXPECT_EQ(StrFn(opSubstring, Str("abc"), Int(1))->GetDataSize(), 3);
  EXPECT_EQ(StrFn(opSubstring, memo(), Int(1), Int(5))->GetDataSize(), 5);
  EXPECT_EQ(StrFn(opSubstring, memo(), Int(1))->GetDataSize(), 4096);

  auto concat = StrFn(opConcat, std::make_unique<TTestField>("a", aftString, 10),
                      std::make_unique<TTestField>("b", aftWideString, 20));
  TKRVAdvancedFieldType type = concat->GetDataType();
  EXPECT_EQ(type, ResultAdvancedTypeOf(aftString, aftWideString, false));
  concat->GetDataSize();
  for (int32_t i = 0; i < concat->ChildCount(); ++i) EXPECT_EQ(concat->Child(i)->GetDataType(), type) << i;
  EXPECT_NE(dynamic_cast<TKRVExprNodeCast*>(concat->Child(0)), nullptr);
  EXPECT_EQ(dynamic_cast<TKRVExprNodeCast*>(concat->Child(1)), nullptr);
}

}  // namespace
