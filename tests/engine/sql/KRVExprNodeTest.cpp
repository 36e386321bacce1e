// The node base, constants, date functions, CAST, CASE, COALESCE and
// MIMETOBIN.
#include <gtest/gtest.h>

#include "KRVExprTestUtil.h"
#include "KRVTestUtil.h"
#include "engine/sql/KRVAO.h"

namespace {

using namespace krvtest;

TEST(ExprNodeBase, AggregatedWhenAnyChildIs) {
  auto sumPlusOne = Arith(opAdd, P(std::make_unique<TKRVExprNodeAggregated>(opSum, Int(1), false)), Int(1));
  EXPECT_TRUE(sumPlusOne->IsAggregated());
  auto plain = Arith(opAdd, std::make_unique<TTestField>("x", aftInteger), Int(1));
  EXPECT_FALSE(plain->IsAggregated());
}

TEST(ExprNodeBase, TypesAndSizesFromTheChildren) {
  auto mixed = Arith(opAdd, std::make_unique<TTestField>("a", aftInteger), std::make_unique<TTestField>("b", aftFloat));
  EXPECT_EQ(mixed->GetDataType(), ResultAdvancedTypeOf(aftInteger, aftFloat, false));
  EXPECT_EQ(mixed->GetDataSize(), 0);
  auto strings =
      Arith(opAdd, std::make_unique<TTestField>("a", aftString, 10), std::make_unique<TTestField>("b", aftString, 20));
  EXPECT_EQ(strings->GetDataSize(), 30);
  // A comparison has no type rule of its own: its operands' combined type.
  auto cmp = Cmp(opEqual, std::make_unique<TTestField>("a", aftSmallInt), Int(1));
  EXPECT_EQ(cmp->GetDataType(), ResultAdvancedTypeOf(aftSmallInt, aftInteger, false));
  auto bad = Arith(opAdd, std::make_unique<TTestField>("d", aftDate), std::make_unique<TTestField>("b", aftBlob));
  EXPECT_EQ(RaisedCode([&] { bad->GetDataType(); }), 30283);
  EXPECT_EQ(RaisedCode([&] { bad->GetDataSize(); }), 30283);
}

TEST(ExprNodeBase, EvaluationPlacesAndFieldLists) {
  TKRVAO plainAO;
  EXPECT_TRUE(Int(1)->CanEvaluateIn(&plainAO, nullptr, nullptr, 0));
  auto count = std::make_unique<TKRVExprNodeAggregated>(opCount, std::make_unique<TTestField>("x", aftInteger), false);
  EXPECT_TRUE(count->UsesOnlyFields({"Y"}));
  EXPECT_FALSE(count->CanEvaluateIn(&plainAO, nullptr, nullptr, 0));
  EXPECT_FALSE(count->CanEvaluateIn(nullptr, nullptr, nullptr, 0));
  struct TGroupAO : TKRVAO {
    bool IsGroupBy() const override { return true; }
  } group;
  EXPECT_TRUE(std::make_unique<TKRVExprNodeAggregated>(opCountAll)->CanEvaluateIn(&group, nullptr, nullptr, 0));
}

TEST(ExprNodeBase, OperatorNamesAndComparisonMaps) {
  EXPECT_STREQ(OperatorName(opNotLike), "NOT LIKE");
  EXPECT_STREQ(OperatorName(opCountAll), "COUNT(*)");
  EXPECT_STREQ(OperatorName(opIn), "unknown");
  const uint8_t mirror[] = {0, 1, 2, 4, 3, 6, 5, 0};
  const uint8_t negate[] = {0, 2, 1, 6, 5, 4, 3, 0};
  for (uint8_t code = 0; code < 8; ++code) {
    EXPECT_EQ(MirrorComparison(code), mirror[code]) << int(code);
    EXPECT_EQ(NegateComparison(code), negate[code]) << int(code);
  }
}

TEST(ExprConst, TypesSizesAndStringTests) {
  EXPECT_EQ(Dbl(1.5)->GetDataType(), aftFloat);
  EXPECT_EQ(Dbl(1.5)->GetDataSize(), 0);
  EXPECT_EQ(Int(1)->GetDataType(), aftInteger);
  EXPECT_EQ(Big(1)->GetDataType(), aftLargeInt);
  EXPECT_EQ(Str("abc")->GetDataType(), aftString);
  EXPECT_EQ(Str("abc")->GetDataSize(), 3);
  EXPECT_EQ(WStr(u"abc")->GetDataType(), aftWideString);
  EXPECT_EQ(WStr(u"abc")->GetDataSize(), 6);
  EXPECT_EQ(Null(bftString)->GetDataSize(), 0);
  EXPECT_EQ(Bool(true)->GetDataType(), aftLogical);
  EXPECT_EQ(Date(2024, 5, 1)->GetDataType(), aftDate);

  struct {
    const char* text;
    bool prefix, upper, lower;
  } cases[] = {
      {"ab%", true, false, true}, {"a%b", false, false, true}, {"%", false, true, true},
      {"ABC", false, true, false}, {"AbC", false, false, false}, {"12", false, true, true},
  };
  for (const auto& c : cases) {
    auto node = Str(c.text);
    EXPECT_EQ(IsLikePrefixPattern(node.get()), c.prefix) << c.text;
    EXPECT_EQ(IsUpperCaseText(node.get()), c.upper) << c.text;
    EXPECT_EQ(IsLowerCaseText(node.get()), c.lower) << c.text;
  }
  EXPECT_FALSE(IsUpperCaseText(Int(1).get()));
  EXPECT_TRUE(IsUpperCaseText(WStr(u"ÄB").get()));

  auto star = Str("ab*");
  EXPECT_EQ(DropPartialStar(star.get()), 1);
  EXPECT_EQ(star->GetValue().GetAsString(), "ab");
  EXPECT_EQ(DropPartialStar(star.get()), 0);
  auto wide = WStr(u"xy%");
  DropLastChar(wide.get());
  EXPECT_EQ(wide->GetValue().GetAsWideString(), u"xy");
}

P DateFn(uint8_t op, const std::string& format, P argument) {
  return std::make_unique<TKRVExprNodeDateFunction>(op, format, std::move(argument));
}
P Extract(uint8_t part, P argument) {
  return std::make_unique<TKRVExprNodeDateFunction>(opExtract, std::move(argument), part);
}

TEST(ExprDateFunction, ToDateTypesByPatternAndValue) {
  auto time = DateFn(opToDate, "hh:nn", Str("10:30"));
  EXPECT_EQ(time->GetDataType(), aftTime);
  EXPECT_EQ(time->GetValue().DataType(), bftTime);
  EXPECT_EQ(time->GetValue().GetAsTimeNumber(), (10 * 60 + 30) * 60000);

  auto date = DateFn(opToDate, "yyyy-mm-dd", Str("2024-05-01"));
  EXPECT_EQ(date->GetDataType(), aftDate);
  EXPECT_EQ(date->GetValue().DataType(), bftDate);
  EXPECT_EQ(date->GetValue().GetAsDate(), KRVEncodeDate(2024, 5, 1));

  auto both = DateFn(opToDate, "yyyy-mm-dd hh:nn", Str("2024-05-01 08:15"));
  EXPECT_EQ(both->GetDataType(), aftDateTime);
  EXPECT_EQ(both->GetValue().DataType(), bftDateTime);
  auto midnight = DateFn(opToDate, "yyyy-mm-dd hh:nn", Str("2024-05-01 00:00"));
  EXPECT_EQ(midnight->GetValue().DataType(), bftDate);

  EXPECT_TRUE(DateFn(opToDate, "yyyy", Null(bftString))->GetValue().IsNull());
}

TEST(ExprDateFunction, ToStringExtractAndClock) {
  auto text = DateFn(opToString, "dd.mm.yyyy", Date(2024, 5, 1));
  EXPECT_EQ(text->GetValue().GetAsString(), "01.05.2024");
  EXPECT_EQ(text->GetDataType(), aftString);
  EXPECT_EQ(text->GetDataSize(), 10);
  EXPECT_TRUE(DateFn(opToString, "dd", Null(bftDate))->GetValue().IsNull());

  auto month = Extract(1, Date(2024, 5, 1));
  EXPECT_EQ(month->GetValue().GetAsInteger(), 5);
  EXPECT_EQ(month->GetValue().DataType(), bftWord);
  EXPECT_EQ(month->GetDataType(), aftWord);
  auto stamp = std::make_unique<TKRVExprNodeConst>();
  stamp->Value.SetAsDateTime(KRVComposeDateTime(KRVEncodeDate(2020, 2, 29), KRVEncodeTime(13, 45, 7, 0)));
  TKRVVariant moment;
  moment.Assign(stamp->Value, true);
  const int expected[] = {2020, 2, 29, 13, 45, 7};
  for (uint8_t part = 0; part < 6; ++part)
    EXPECT_EQ(Extract(part, std::make_unique<TKRVExprNodeConst>(moment))->GetValue().GetAsInteger(), expected[part]);
  EXPECT_TRUE(Extract(0, Null(bftDate))->GetValue().IsNull());

  TKRVExprNodeDateFunction now(opNow), today(opCurrentDate), clock(opCurrentTime);
  EXPECT_EQ(now.GetDataType(), aftDateTime);
  EXPECT_EQ(today.GetValue().DataType(), bftDate);
  EXPECT_EQ(clock.GetValue().DataType(), bftTime);
  double n = now.GetValue().GetAsDateTime();
  EXPECT_NEAR(n, today.GetValue().GetAsDate() + clock.GetValue().GetAsTime(), 1.0 / 1440);

  TKRVExprNodeDateFunction bogus(opCast);
  EXPECT_EQ(RaisedCode([&] { bogus.GetValue(); }), 30130);
  EXPECT_EQ(RaisedCode([&] { bogus.GetDataType(); }), 30287);
}

P Cast(P argument, TKRVAdvancedFieldType type, P length = nullptr) {
  return std::make_unique<TKRVExprNodeCast>(std::move(argument), std::move(length), type);
}

TEST(ExprCast, ValuesAndLimits) {
  EXPECT_EQ(Cast(Int(1234567), aftString, Int(3))->GetValue().GetAsString(), "123");
  auto number = Cast(Str("12"), aftInteger);
  EXPECT_EQ(number->GetValue().DataType(), bftInteger);
  EXPECT_EQ(number->GetValue().GetAsInteger(), 12);
  EXPECT_EQ(Cast(Str(std::string(5000, 'x')), aftString)->GetValue().GetStringLength(), 4096);
  EXPECT_EQ(Cast(WStr(u"abcdef"), aftWideString, Int(2))->GetValue().GetAsWideString(), u"ab");
  EXPECT_TRUE(Cast(Null(bftInteger), aftString)->GetValue().IsNull());
  EXPECT_EQ(RaisedCode([] { Cast(Str("x1"), aftInteger)->GetValue(); }), 30051);
}

TEST(ExprCast, SizesByArgumentType) {
  struct {
    TKRVAdvancedFieldType arg;
    int32_t size;
  } cases[] = {{aftShortInt, 4}, {aftSmallInt, 6}, {aftInteger, 11}, {aftAutoInc, 11}, {aftLargeInt, 20},
               {aftByte, 3},     {aftWord, 5},     {aftCardinal, 10}, {aftFloat, 26},   {aftLogical, 5},
               {aftCurrency, 21}, {aftDateTime, 26}, {aftMemo, 4096}, {aftGuid, 38},    {aftString, 17}};
  for (const auto& c : cases)
    EXPECT_EQ(Cast(std::make_unique<TTestField>("x", c.arg, 17), aftString)->GetDataSize(), c.size) << int(c.arg);
  EXPECT_EQ(Cast(std::make_unique<TTestField>("x", aftInteger), aftString, Int(7))->GetDataSize(), 7);
  EXPECT_EQ(Cast(Int(1), aftFloat)->GetDataSize(), 0);
  EXPECT_EQ(Cast(Int(1), aftChar)->GetDataType(), aftChar);
  EXPECT_EQ(RaisedCode([] { Cast(std::make_unique<TTestField>("x", 40), aftString)->GetDataSize(); }), 30466);
}

std::unique_ptr<TKRVExprNodeCase> Coalesce(std::vector<P> arguments) {
  return std::make_unique<TKRVExprNodeCase>(std::move(arguments));
}

// A node that counts its evaluations.
class TCounting : public TKRVExprNodeConst {
 public:
  explicit TCounting(int32_t v, int* count) : FCount(count) { Value.SetAsInteger(v); }
  TKRVVariant& GetValue() override {
    ++*FCount;
    return Value;
  }
  int* FCount;
};

TEST(ExprCase, Coalesce) {
  int evaluated = 0;
  auto c = Coalesce(List(Null(), Int(2), P(std::make_unique<TCounting>(3, &evaluated))));
  EXPECT_EQ(c->GetValue().GetAsInteger(), 2);
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(Coalesce(List(Null(), Null()))->GetValue().IsNull());
  EXPECT_EQ(Coalesce(List(Int(1), Dbl(2.5)))->GetDataType(), ResultAdvancedTypeOf(aftInteger, aftFloat, false));
}

TEST(ExprCase, SimpleAndSearchedForms) {
  auto simple = std::make_unique<TKRVExprNodeCase>(Str("a"));
  simple->AddWhen(Str("A"));
  simple->AddThen(Int(1));
  simple->SetElse(Int(2));
  EXPECT_EQ(simple->GetValue().GetAsInteger(), 1);

  auto nulls = std::make_unique<TKRVExprNodeCase>(Null());
  nulls->AddWhen(Null());
  nulls->AddThen(Int(1));
  EXPECT_EQ(nulls->GetValue().GetAsInteger(), 1);

  auto x = std::make_unique<TTestField>("x", aftInteger);
  TTestField* xp = x.get();
  auto searched = std::make_unique<TKRVExprNodeCase>();
  searched->AddWhen(Cmp(opGreater, std::move(x), Int(0)));
  searched->AddThen(Str("pos"));
  xp->Current.SetAsInteger(0);
  EXPECT_TRUE(searched->GetValue().IsNull());
  xp->Current.SetAsInteger(5);
  EXPECT_EQ(searched->GetValue().GetAsString(), "pos");
}

TEST(ExprCase, UnknownConditionTakesTheNextBranch) {
  auto c = std::make_unique<TKRVExprNodeCase>();
  c->AddWhen(Null(bftLogical));
  c->AddThen(Int(1));
  c->AddWhen(Bool2(opAnd, Bool(true), Null(bftLogical)));
  c->AddThen(Int(2));
  c->AddWhen(Bool(true));
  c->AddThen(Int(3));
  EXPECT_EQ(c->GetValue().GetAsInteger(), 3);
  auto e = std::make_unique<TKRVExprNodeCase>();
  e->AddWhen(Null(bftLogical));
  e->AddThen(Int(1));
  e->SetElse(Int(9));
  EXPECT_EQ(e->GetValue().GetAsInteger(), 9);
}

TEST(ExprCase, SizeConvertsEveryBranchToTheCommonType) {
  auto c = std::make_unique<TKRVExprNodeCase>();
  auto flag = std::make_unique<TTestField>("c", aftLogical);
  TTestField* fp = flag.get();
  c->AddWhen(std::move(flag));
  c->AddThen(Int(1));
  c->SetElse(Str("x"));
  TKRVAdvancedFieldType type = c->GetDataType();
  ASSERT_EQ(type, ResultAdvancedTypeOf(aftInteger, aftString, false));
  c->GetDataSize();
  EXPECT_NE(dynamic_cast<TKRVExprNodeCast*>(c->ThenList[0]), nullptr);
  EXPECT_EQ(c->ElseNode->GetDataType(), type);
  EXPECT_EQ(c->Child(1), c->ThenList[0]);
  size_t children = c->ChildCount();
  c->GetDataSize();  // casts are made once
  EXPECT_EQ(c->ChildCount(), children);
  EXPECT_EQ(dynamic_cast<TKRVExprNodeCast*>(c->ThenList[0])->Child(0)->GetDataType(), aftInteger);
  fp->Current.SetAsBoolean(true);
  EXPECT_EQ(c->GetValue().DataType(), AdvancedTypeToBaseType(type));
  EXPECT_EQ(c->GetValue().GetAsString(), "1");
}

TEST(ExprBlob, DecodesBase64) {
  TKRVExprNodeBlob blob(Str("SGVsbG8="));
  EXPECT_EQ(blob.GetValue().GetAsString(), "Hello");
  EXPECT_EQ(blob.GetValue().DataType(), bftString);
  EXPECT_EQ(blob.GetDataType(), aftString);
  EXPECT_EQ(blob.GetDataSize(), 0);
  TKRVExprNodeBlob junk(Str("!!"));
  EXPECT_NO_THROW(junk.GetValue());
}

}  // namespace
