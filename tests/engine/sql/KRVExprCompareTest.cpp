// Comparisons, three-valued logic, IN, BETWEEN, LIKE, NULL tests and the
// index search they offer.
#include <gtest/gtest.h>

#include "KRVBaseFakes.h"
#include "KRVExprTestUtil.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVScanConditions.h"
#include "engine/sql/KRVAO.h"

namespace {

using namespace krvtest;

// TRUE, FALSE and UNKNOWN as constants and as SQL text.
P Truth(int t) { return t < 0 ? Null(bftLogical) : Bool(t == 1); }
const char* TruthSQL(int t) { return t < 0 ? "NULL" : t ? "1" : "0"; }

TEST(ExprBoolean, TruthTablesAgreeWithSQLite) {
  TSQLite peer;
  for (int a = -1; a <= 1; ++a) {
    std::string notSQL = std::string("SELECT NOT ") + TruthSQL(a);
    EXPECT_EQ(ValueText(Bool2(opNot, Truth(a))->GetValue()), peer.Scalar(notSQL)) << notSQL;
    for (int b = -1; b <= 1; ++b) {
      for (uint8_t op : {opAnd, opOr}) {
        std::string sql = std::string("SELECT ") + TruthSQL(a) + (op == opAnd ? " AND " : " OR ") + TruthSQL(b);
        EXPECT_EQ(ValueText(Bool2(op, Truth(a), Truth(b))->GetValue()), peer.Scalar(sql)) << sql;
      }
      // AND takes any number of children.
      for (int c = -1; c <= 1; ++c) {
        std::string sql = std::string("SELECT ") + TruthSQL(a) + " AND " + TruthSQL(b) + " AND " + TruthSQL(c);
        EXPECT_EQ(ValueText(Bool2(opAnd, Truth(a), Truth(b), Truth(c))->GetValue()), peer.Scalar(sql)) << sql;
      }
    }
  }
}

// A condition that must not be evaluated.
class TNeverEvaluated : public TKRVExprNodeConst {
 public:
  TKRVVariant& GetValue() override {
    ADD_FAILURE() << "evaluated";
    return Value;
  }
};

TEST(ExprBoolean, AndOrStopAtTheDecidingChild) {
  EXPECT_EQ(ValueText(Bool2(opAnd, Null(bftLogical), Bool(false), P(std::make_unique<TNeverEvaluated>()))->GetValue()),
            "0");
  EXPECT_EQ(ValueText(Bool2(opOr, Null(bftLogical), Bool(true), P(std::make_unique<TNeverEvaluated>()))->GetValue()),
            "1");
}

struct TLogicCase {
  const char* what;
  std::function<P()> build;
  const char* expected;
};

TEST(ExprBoolean, InBetweenAndNullTests) {
  const TLogicCase cases[] = {
      {"2 IN (1, NULL)", [] { return Bool2(opIn, Int(2), Int(1), Null()); }, "NULL"},
      {"2 NOT IN (1, NULL)", [] { return Bool2(opNotIn, Int(2), Int(1), Null()); }, "NULL"},
      {"1 IN (NULL, 1)", [] { return Bool2(opIn, Int(1), Null(), Int(1)); }, "1"},
      {"1 IN (2, 1)", [] { return Bool2(opIn, Int(1), Int(2), Int(1)); }, "1"},
      {"NULL IN (1, 2)", [] { return Bool2(opIn, Null(), Int(1), Int(2)); }, "NULL"},
      {"NULL NOT IN (1, 2)", [] { return Bool2(opNotIn, Null(), Int(1), Int(2)); }, "NULL"},
      {"3 NOT IN (1, 2)", [] { return Bool2(opNotIn, Int(3), Int(1), Int(2)); }, "1"},
      {"'abc' IN ('ABC')", [] { return Bool2(opIn, Str("abc"), Str("ABC")); }, "1"},
      {"1 IN (1.0)", [] { return Bool2(opIn, Int(1), Dbl(1.0)); }, "1"},
      {"'b' BETWEEN 'A' AND 'C'", [] { return Bool2(opBetween, Str("b"), Str("A"), Str("C")); }, "1"},
      {"2 BETWEEN 1 AND NULL", [] { return Bool2(opBetween, Int(2), Int(1), Null()); }, "NULL"},
      {"NULL BETWEEN 1 AND 2", [] { return Bool2(opBetween, Null(), Int(1), Int(2)); }, "NULL"},
      {"1 BETWEEN 1 AND 1", [] { return Bool2(opBetween, Int(1), Int(1), Int(1)); }, "1"},
      {"3 BETWEEN 1 AND 2", [] { return Bool2(opBetween, Int(3), Int(1), Int(2)); }, "0"},
      {"3 NOT BETWEEN 1 AND 2", [] { return Bool2(opNotBetween, Int(3), Int(1), Int(2)); }, "1"},
      {"NULL NOT BETWEEN 1 AND 2", [] { return Bool2(opNotBetween, Null(), Int(1), Int(2)); }, "NULL"},
      {"NULL IS NULL", [] { return Bool2(opIsNull, Null()); }, "1"},
      {"'' IS NULL", [] { return Bool2(opIsNull, Str("")); }, "1"},
      {"1 IS NULL", [] { return Bool2(opIsNull, Int(1)); }, "0"},
      {"NULL IS NOT NULL", [] { return Bool2(opIsNotNull, Null()); }, "0"},
      {"0 IS NOT NULL", [] { return Bool2(opIsNotNull, Int(0)); }, "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueText(c.build()->GetValue()), c.expected) << c.what;
}

TEST(ExprBoolean, LikeAgreesWithSQLite) {
  struct {
    const char* text;
    const char* pattern;
    const char* escape;
  } cases[] = {
      {"abc", "a%", ""},      {"abc", "_b_", ""},      {"ABC", "a%", ""},      {"ab", "a_c", ""},
      {"xyz", "%y%", ""},     {"abc", "abc%", ""},    {"a%c", "a\\%c", "\\"}, {"abc", "a\\%c", "\\"},
      {"a_c", "a!_c", "!"},   {"abc", "a!_c", "!"},    {"100%", "100!%", "!"}, {"Straße", "STRA%", ""},
      {"line\nbreak", "line_break", ""},
  };
  TSQLite peer;
  for (const auto& c : cases) {
    for (uint8_t op : {opLike, opNotLike}) {
      std::string sql = std::string("SELECT '") + c.text + "' " + (op == opLike ? "" : "NOT ") + "LIKE '" + c.pattern +
                        "'" + (*c.escape ? std::string(" ESCAPE '") + c.escape + "'" : "");
      auto node = Logic(op, List(Str(c.text), Str(c.pattern)), c.escape);
      EXPECT_EQ(ValueText(node->GetValue()), peer.Scalar(sql)) << sql;
      auto wide = Logic(op, List(WStr(KRVAnsiToWide(c.text)), Str(c.pattern)), c.escape);
      EXPECT_EQ(ValueText(wide->GetValue()), peer.Scalar(sql)) << "wide " << sql;
    }
  }
}

TEST(ExprBoolean, LikeNullsCaseAndErrors) {
  EXPECT_EQ(ValueText(Bool2(opLike, Null(), Str("%"))->GetValue()), "1");  // a NULL string is empty
  EXPECT_EQ(ValueText(Bool2(opLike, Str("abc"), Null())->GetValue()), "NULL");
  EXPECT_EQ(ValueText(Bool2(opNotLike, Str("abc"), Null())->GetValue()), "NULL");
  auto caseSensitive = std::make_unique<TKRVExprNodeBoolean>(opLike, List(Str("ABC"), Str("a%")), false, false);
  EXPECT_EQ(ValueText(caseSensitive->GetValue()), "0");
  EXPECT_EQ(RaisedCode([] { Bool2(opLike, Int(5), Int(5))->GetValue(); }), 30120);
  EXPECT_EQ(RaisedCode([] { Bool2(19, Int(5))->GetValue(); }), 30116);
}

struct TCompareCase {
  uint8_t op;
  std::function<P()> left, right;
  bool strict, caseInsensitive;
  const char* expected;
};

TEST(ExprComparison, OperatorsNullsAndCase) {
  auto i = [](int v) { return [v] { return Int(v); }; };
  auto s = [](const char* v) { return [v] { return Str(v); }; };
  auto null = [] { return Null(); };
  const TCompareCase cases[] = {
      {opEqual, i(1), i(1), true, false, "1"},        {opNotEqual, i(1), i(2), true, false, "1"},
      {opGreater, i(2), i(1), true, false, "1"},      {opLess, i(2), i(1), true, false, "0"},
      {opGreaterOrEqual, i(1), i(1), true, false, "1"}, {opLessOrEqual, i(2), i(1), true, false, "0"},
      {opEqual, null, null, true, false, "0"},        {opNotEqual, null, i(1), true, false, "0"},
      {opLess, null, i(1), true, false, "0"},         {opGreaterOrEqual, i(1), null, true, false, "0"},
      {opEqual, null, null, false, false, "1"},       {opLess, null, i(1), false, false, "1"},
      {opNotEqual, null, i(1), false, false, "1"},    {opGreater, i(1), null, false, false, "1"},
      {opEqual, s("abc"), s("ABC"), true, false, "0"}, {opEqual, s("abc"), s("ABC"), true, true, "1"},
      {opLess, s("abc"), s("abd"), true, false, "1"}, {opEqual, i(1), [] { return Dbl(1.0); }, true, false, "1"},
      {opLess, [] { return Big(-5); }, [] { return Dbl(-4.5); }, true, false, "1"},
  };
  for (const auto& c : cases) {
    auto node = Cmp(c.op, c.left(), c.right(), c.strict, c.caseInsensitive);
    EXPECT_EQ(ValueText(node->GetValue()), c.expected)
        << OperatorName(c.op) << " strict " << c.strict << " ci " << c.caseInsensitive << " "
        << ValueText(node->Child(0)->GetValue()) << " " << ValueText(node->Child(1)->GetValue());
  }
  auto partial = std::make_unique<TKRVExprNodeComparison>(opEqual, Str("abcdef"), Str("abc"), false, true, true);
  EXPECT_EQ(ValueText(partial->GetValue()), "1");
  EXPECT_EQ(RaisedCode([] { Cmp(opNot, Int(1), Int(1))->GetValue(); }), 30117);
}

TEST(ExprComparison, PrepareNarrowsAWideConstantForAnAnsiColumn) {
  auto field = std::make_unique<TTestField>("name", aftString, 20);
  field->Current.SetAsString("abc");
  auto node = Cmp(opEqual, std::move(field), WStr(u"abc"));
  node->Prepare();
  EXPECT_EQ(node->Child(1)->GetValue().DataType(), bftString);
  EXPECT_EQ(ValueText(node->GetValue()), "1");
  auto wideField = Cmp(opEqual, std::make_unique<TTestField>("w", aftWideString, 20), WStr(u"x"));
  wideField->Prepare();
  EXPECT_EQ(wideField->Child(1)->GetValue().DataType(), bftWideString);
}

// A cursor over (ID INTEGER, NAME VARCHAR(20), PIC BLOB) and an index on
// one of its columns.
class ExprIndexSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    TKRVFieldDefs fields;
    Add(fields, "ID", aftInteger, 0);
    Add(fields, "NAME", aftString, 20);
    Add(fields, "PIC", aftBlob, 0);
    Cursor.Init(fields, TKRVConstraintDefs());
  }
  static void Add(TKRVFieldDefs& fields, const char* name, TKRVAdvancedFieldType type, int32_t size) {
    TKRVFieldDef* def = fields.AddFieldDef();
    def->Name = name;
    def->SetDataType(type, size);
  }
  std::unique_ptr<TTestField> Field(const char* name, TKRVAdvancedFieldType type, int32_t size, int32_t no) {
    auto f = std::make_unique<TTestField>(name, type, size);
    f->Cursor = &Cursor;
    f->FieldNo = no;
    return f;
  }
  P Id() { return Field("id", aftInteger, 0, 0); }
  P Name() { return Field("NAME", aftString, 20, 1); }
  std::unique_ptr<TKRVIndexDef> Index(const char* column, bool descending = false, bool caseInsensitive = false) {
    auto ix = std::make_unique<TKRVIndexDef>();
    ix->ObjectID = 77;
    ix->SetColumnCount(1);
    ix->GetColumn(0)->FieldName = column;
    ix->GetColumn(0)->Descending = descending;
    ix->GetColumn(0)->CaseInsensitive = caseInsensitive;
    return ix;
  }
  // The key value the condition holds for table field `fieldNo`.
  std::string KeyText(const TKRVScanSearchCondition& condition, int32_t fieldNo) {
    Cursor.RecordBuffer = condition.KeyRecord;
    TKRVVariant v;
    Cursor.GetFieldValue(v, fieldNo, true);
    Cursor.RecordBuffer = nullptr;
    return ValueText(v);
  }
  TFakeCursor Cursor;
  TKRVScanSearchConditionArray Conditions;
};

TEST_F(ExprIndexSearch, KindsByOperatorAndDirection) {
  struct {
    uint8_t op;
    bool fieldLeft, descending;
    uint8_t kind;
  } cases[] = {
      {opEqual, true, false, 1},  {opGreater, true, false, 3},         {opLess, true, false, 2},
      {opGreaterOrEqual, true, false, 5}, {opLessOrEqual, true, false, 4}, {opGreater, true, true, 2},
      {opLess, true, true, 3},    {opGreaterOrEqual, true, true, 4},   {opLessOrEqual, true, true, 5},
      // 5 < id is id > 5.
      {opLess, false, false, 3},  {opGreaterOrEqual, false, false, 4},
  };
  for (const auto& c : cases) {
    auto ix = Index("ID", c.descending);
    P node = c.fieldLeft ? Cmp(c.op, Id(), Int(5)) : Cmp(c.op, Int(5), Id());
    ASSERT_TRUE(node->CanUseIndex(0, 0, ix.get(), 1)) << int(c.op);
    TKRVScanSearchConditionArray conditions;
    node->AddScanConditions(&conditions, ix.get(), nullptr);
    ASSERT_EQ(conditions.Count(), 1);
    const TKRVScanSearchCondition& got = *conditions.Items(0);
    EXPECT_EQ(got.Operator, c.kind) << OperatorName(c.op) << " left " << c.fieldLeft << " desc " << c.descending;
    EXPECT_EQ(got.IndexID, 77);
    EXPECT_EQ(got.KeyFieldCount, 1);
    EXPECT_TRUE(got.FromExpression);
    ASSERT_EQ(got.Nodes.size(), 1u);
    EXPECT_EQ(got.Nodes[0], node.get());
    EXPECT_EQ(KeyText(got, 0), "5");
  }
}

TEST_F(ExprIndexSearch, WhatAnIndexCannotServe) {
  auto byIdP = Index("ID"), byNameP = Index("NAME"), byPicP = Index("PIC"), noCaseP = Index("NAME", false, true);
  TKRVIndexDef &byId = *byIdP, &byName = *byNameP, &byPic = *byPicP, &noCase = *noCaseP;
  EXPECT_FALSE(Cmp(opNotEqual, Id(), Int(5))->CanUseIndex(0, 0, &byId, 1));
  EXPECT_FALSE(Cmp(opEqual, Id(), Int(5))->CanUseIndex(0, 0, &byName, 1));
  EXPECT_FALSE(Cmp(opEqual, Id(), Id())->CanUseIndex(0, 0, &byId, 1));
  EXPECT_FALSE(Cmp(opEqual, Field("PIC", aftBlob, 0, 2), Str("x"))->CanUseIndex(0, 0, &byPic, 1));
  EXPECT_FALSE(Cmp(opEqual, Name(), Str("Smith"), true, true)->CanUseIndex(0, 0, &byName, 1));
  EXPECT_TRUE(Cmp(opEqual, Name(), Str("Smith"), true, true)->CanUseIndex(0, 0, &noCase, 1));
  EXPECT_FALSE(Cmp(opEqual, Name(), Str(std::string(20, 'x')))->CanUseIndex(0, 0, &byName, 1));
  // A prefix (LIKE 'ab%') serves as a key range of the first column only,
  // and only as an equality.
  auto partial = std::make_unique<TKRVExprNodeComparison>(opEqual, Name(), Str("ab"), false, true, true);
  EXPECT_TRUE(partial->CanUseIndex(0, 0, &byName, 1));
  auto partialLess = std::make_unique<TKRVExprNodeComparison>(opLess, Name(), Str("ab"), false, true, true);
  EXPECT_FALSE(partialLess->CanUseIndex(0, 0, &byName, 1));
  TKRVIndexDef twoColumns;
  twoColumns.ObjectID = 78;
  twoColumns.SetColumnCount(2);
  twoColumns.GetColumn(0)->FieldName = "id";
  twoColumns.GetColumn(1)->FieldName = "NAME";
  EXPECT_FALSE(partial->CanUseIndex(1, kKRVScanOpEqual, &twoColumns, 1));
  auto outer = Field("ID", aftInteger, 0, 0);
  outer->Outer = true;
  EXPECT_FALSE(Cmp(opEqual, std::move(outer), Int(1))->CanUseIndex(0, 0, &byId, 1));
  auto temporaryP = Index("ID");
  TKRVIndexDef& temporary = *temporaryP;
  temporary.Temporary = true;
  temporary.OwnerSession = 3;
  EXPECT_FALSE(Cmp(opEqual, Id(), Int(5))->CanUseIndex(0, 0, &temporary, 1));
  EXPECT_TRUE(Cmp(opEqual, Id(), Int(5))->CanUseIndex(0, 0, &temporary, 3));
  // A number compared with text is compared as text: the index of numbers
  // finds those rows only for a text that is the number's own.
  EXPECT_TRUE(Cmp(opEqual, Id(), Str("12"))->CanUseIndex(0, 0, &byId, 1));
  EXPECT_TRUE(Cmp(opEqual, Str("12"), Id())->CanUseIndex(0, 0, &byId, 1));
  for (const char* text : {"012", "+12", " 12", "12 ", "x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Cmp(opEqual, Id(), Str(text))->CanUseIndex(0, 0, &byId, 1));
  }
  EXPECT_FALSE(Cmp(opLess, Id(), Str("5"))->CanUseIndex(0, 0, &byId, 1));
  EXPECT_FALSE(Cmp(opGreaterOrEqual, Str("5"), Id())->CanUseIndex(0, 0, &byId, 1));
  EXPECT_TRUE(Cmp(opLess, Name(), Int(5))->CanUseIndex(0, 0, &byName, 1));
}

// 'ab%' reads the keys from "ab" up to the first text past every "ab...":
// "aC" ('C' is the first character whose letter weighs more than 'b';
// 'c' weighs the same as 'C', and case counts only later). Trailing
// spaces are not part of the range.
TEST_F(ExprIndexSearch, APrefixScansFromItselfToTheNextLetter) {
  auto byNameP = Index("NAME");
  const struct {
    const char* prefix;
    const char* low;
    const char* high;
  } cases[] = {{"ab", "ab", "aC"}, {"ab  ", "ab", "aC"}, {"N12", "N12", "N13"}, {"z", "z", "\xDE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    TKRVScanSearchConditionArray conditions;
    auto node = std::make_unique<TKRVExprNodeComparison>(opEqual, Name(), Str(c.prefix), false, true, true);
    node->AddScanConditions(&conditions, byNameP.get(), nullptr);
    ASSERT_EQ(conditions.Count(), 2);
    EXPECT_EQ(conditions.Items(0)->Operator, kKRVScanOpGreaterOrEqual);
    EXPECT_EQ(KeyText(*conditions.Items(0), 1), c.low);
    EXPECT_EQ(conditions.Items(1)->Operator, kKRVScanOpLess);
    EXPECT_EQ(KeyText(*conditions.Items(1), 1), c.high);
  }
}

TEST_F(ExprIndexSearch, UpperAndLowerOverAColumn) {
  auto noCaseP = Index("NAME", false, true);
  TKRVIndexDef& noCase = *noCaseP;
  EXPECT_TRUE(Cmp(opEqual, StrFn(opUpper, Name()), Str("SMITH"))->CanUseIndex(0, 0, &noCase, 1));
  EXPECT_FALSE(Cmp(opEqual, StrFn(opUpper, Name()), Str("Smith"))->CanUseIndex(0, 0, &noCase, 1));
  EXPECT_TRUE(Cmp(opEqual, StrFn(opLower, Name()), Str("smith"))->CanUseIndex(0, 0, &noCase, 1));
  auto node = Cmp(opEqual, StrFn(opUpper, Name()), Str("SMITH"));
  node->AddScanConditions(&Conditions, &noCase, nullptr);
  ASSERT_EQ(Conditions.Count(), 1);
  EXPECT_EQ(KeyText(*Conditions.Items(0), 1), "SMITH");
}

TEST_F(ExprIndexSearch, MultiColumnKeysAndNullTests) {
  TKRVIndexDef ix;
  ix.ObjectID = 5;
  ix.SetColumnCount(2);
  ix.GetColumn(0)->FieldName = "ID";
  ix.GetColumn(1)->FieldName = "NAME";
  auto first = Cmp(opEqual, Id(), Int(7));
  first->AddScanConditions(&Conditions, &ix, nullptr);
  TKRVScanSearchCondition& condition = *Conditions.Items(0);
  auto second = Cmp(opEqual, Name(), Str("Al"));
  EXPECT_FALSE(second->CanUseIndex(1, kKRVScanOpGreater, &ix, -1));
  EXPECT_FALSE(Cmp(opGreater, Name(), Str("Al"))->CanUseIndex(1, kKRVScanOpEqual, &ix, -1));
  ASSERT_TRUE(second->CanUseIndex(1, kKRVScanOpEqual, &ix, -1));
  second->ExtendScanCondition(&condition, &ix, nullptr);
  EXPECT_EQ(condition.KeyFieldCount, 2);
  EXPECT_EQ(KeyText(condition, 0), "7");
  EXPECT_EQ(KeyText(condition, 1), "Al");
  EXPECT_EQ(condition.Nodes.size(), 2u);

  auto isNull = Bool2(opIsNull, Name());
  EXPECT_TRUE(isNull->CanUseIndex(1, kKRVScanOpEqual, &ix, -1));
  EXPECT_FALSE(Bool2(opIsNotNull, Name())->CanUseIndex(1, kKRVScanOpEqual, &ix, -1));
  EXPECT_FALSE(Bool2(opNot, Name())->CanUseIndex(0, 0, &ix, -1));

  auto byNameP = Index("NAME"), byNameDownP = Index("NAME", true);
  TKRVIndexDef &byName = *byNameP, &byNameDown = *byNameDownP;
  TKRVScanSearchConditionArray nullConditions;
  Bool2(opIsNull, Name())->AddScanConditions(&nullConditions, &byName, nullptr);
  Bool2(opIsNotNull, Name())->AddScanConditions(&nullConditions, &byName, nullptr);
  Bool2(opIsNotNull, Name())->AddScanConditions(&nullConditions, &byNameDown, nullptr);
  ASSERT_EQ(nullConditions.Count(), 3);
  EXPECT_EQ(nullConditions.Items(0)->Operator, kKRVScanOpEqual);
  EXPECT_EQ(nullConditions.Items(1)->Operator, kKRVScanOpGreater);
  EXPECT_EQ(nullConditions.Items(2)->Operator, kKRVScanOpLess);
  EXPECT_EQ(KeyText(*nullConditions.Items(0), 1), "NULL");
}

TEST_F(ExprIndexSearch, Errors) {
  auto ixP = Index("ID");
  TKRVIndexDef &ix = *ixP, empty;
  auto unbound = Cmp(opEqual, std::make_unique<TTestField>("ID", aftInteger), Int(1));
  EXPECT_EQ(RaisedCode([&] { unbound->AddScanConditions(&Conditions, &ix, nullptr); }), 20054);
  EXPECT_EQ(RaisedCode([&] { Cmp(opEqual, Id(), Id())->AddScanConditions(&Conditions, &ix, nullptr); }), 20055);
  EXPECT_EQ(RaisedCode([&] { Cmp(opEqual, Id(), Int(1))->AddScanConditions(&Conditions, &empty, nullptr); }), 20057);
  auto unboundNull = Bool2(opIsNull, std::make_unique<TTestField>("ID", aftInteger));
  EXPECT_EQ(RaisedCode([&] { unboundNull->AddScanConditions(&Conditions, &ix, nullptr); }), 20254);
  EXPECT_EQ(RaisedCode([&] { Bool2(opIsNull, Id())->AddScanConditions(&Conditions, &empty, nullptr); }), 20255);
  EXPECT_EQ(Conditions.Count(), 0);
}

TEST(ExprFieldRefs, LocalAndFixedOperands) {
  auto local = std::make_unique<TTestField>("a", aftInteger);
  auto outer = std::make_unique<TTestField>("b", aftInteger);
  outer->Outer = true;
  EXPECT_TRUE(IsLocalFieldRef(local.get()));
  EXPECT_FALSE(IsFixedDuringScan(local.get()));
  EXPECT_FALSE(IsLocalFieldRef(outer.get()));
  EXPECT_TRUE(IsFixedDuringScan(outer.get()));
  EXPECT_TRUE(IsFixedDuringScan(Int(1).get()));
  auto upper = StrFn(opUpper, std::move(local));
  EXPECT_TRUE(IsLocalFieldRef(upper.get()));
  EXPECT_EQ(LocalFieldOf(upper.get()), upper->Child(0));
  EXPECT_FALSE(IsLocalFieldRef(StrFn(opTrim, std::make_unique<TTestField>("a", aftString)).get()));
}

}  // namespace

namespace {

using namespace krvtest;

// An operator whose columns are "table.field" names.
class TNamedAO : public TKRVAO {
 public:
  explicit TNamedAO(std::vector<std::string> columns) : FColumns(std::move(columns)) {}
  int32_t FieldMatchCount(const std::string& field, const std::string& table) const override {
    int32_t n = 0;
    for (const auto& c : FColumns) {
      size_t dot = c.find('.');
      if (c.substr(dot + 1) == field && (table.empty() || c.substr(0, dot) == table)) ++n;
    }
    return n;
  }

 private:
  std::vector<std::string> FColumns;
};

P Col(const char* table, const char* field) {
  auto f = std::make_unique<TTestField>(field, aftInteger);
  f->Table = table;
  return f;
}

TEST(ExprComparison, JoinColumnPairs) {
  TNamedAO a({"a.id", "a.x", "a.y", "a.code"}), b({"b.id", "b.z", "b.code"});
  EXPECT_TRUE(Cmp(opEqual, Col("a", "id"), Col("b", "id"))->IsJoinFieldPair(&a, &b));
  EXPECT_TRUE(Cmp(opEqual, Col("b", "z"), Col("a", "x"))->IsJoinFieldPair(&a, &b));
  EXPECT_TRUE(Cmp(opEqual, Col("", "x"), Col("", "z"))->IsJoinFieldPair(&a, &b));
  EXPECT_FALSE(Cmp(opEqual, Col("a", "x"), Col("a", "y"))->IsJoinFieldPair(&a, &b));
  EXPECT_FALSE(Cmp(opLess, Col("a", "id"), Col("b", "id"))->IsJoinFieldPair(&a, &b));
  EXPECT_FALSE(Cmp(opEqual, Col("a", "id"), Arith(opAdd, Col("b", "id"), Int(1)))->IsJoinFieldPair(&a, &b));
  EXPECT_FALSE(Cmp(opEqual, StrFn(opUpper, Col("a", "x")), Col("b", "z"))->IsJoinFieldPair(&a, &b));
  EXPECT_EQ(RaisedCode([&] { Cmp(opEqual, Col("", "code"), Col("b", "z"))->IsJoinFieldPair(&a, &b); }), 10404);
  EXPECT_EQ(RaisedCode([&] { Cmp(opEqual, Col("a", "x"), Col("", "id"))->IsJoinFieldPair(&a, &b); }), 10405);
}

}  // namespace

namespace {

using namespace krvtest;

// A subquery whose first column holds `Column`.
class TFakeSubquery : public TKRVExprNodeConst {
 public:
  explicit TFakeSubquery(std::vector<int32_t> column) : Column(std::move(column)) {}
  bool IsSubquery() const override { return true; }
  int SubqueryContains(const TKRVVariant& value) override {
    if (value.IsNull()) return Column.empty() ? 0 : -1;
    for (int32_t v : Column)
      if (value.GetAsInteger() == v) return 1;
    return 0;
  }
  bool SubqueryHasRows() override { return !Column.empty(); }
  int SubqueryQuantifiedTest(const TKRVVariant& left, uint8_t op, uint8_t quantifier) override {
    LastOp = op;
    if (left.IsNull() && !Column.empty()) return -1;
    LastQuantifier = quantifier;
    bool all = true, any = false;
    for (int32_t v : Column) {
      bool holds = op == opGreater ? left.GetAsInteger() > v : left.GetAsInteger() == v;
      all = all && holds;
      any = any || holds;
    }
    return (quantifier == 1 ? all : any) ? 1 : 0;
  }
  std::vector<int32_t> Column;
  uint8_t LastOp = 0, LastQuantifier = 0;
};

TEST(ExprSubqueryForms, InExistsAndQuantifiedComparisons) {
  auto sub = [](std::vector<int32_t> c) { return P(std::make_unique<TFakeSubquery>(std::move(c))); };
  EXPECT_EQ(ValueText(Bool2(opIn, Int(2), sub({1, 2}))->GetValue()), "1");
  EXPECT_EQ(ValueText(Bool2(opIn, Int(3), sub({1, 2}))->GetValue()), "0");
  EXPECT_EQ(ValueText(Bool2(opNotIn, Int(3), sub({1, 2}))->GetValue()), "1");
  // An unknown answer of the subquery stays unknown, also under NOT IN.
  EXPECT_TRUE(Bool2(opNotIn, Null(), sub({1, 2}))->GetValue().IsNull());
  EXPECT_EQ(ValueText(Bool2(opExists, sub({}))->GetValue()), "0");
  EXPECT_EQ(ValueText(Bool2(opExists, sub({5}))->GetValue()), "1");
  auto all = std::make_unique<TKRVExprNodeComparison>(opGreater, Int(3), sub({1, 2}), false, false, true, 1);
  EXPECT_EQ(ValueText(all->GetValue()), "1");
  auto* fake = static_cast<TFakeSubquery*>(all->Child(1));
  EXPECT_EQ(fake->LastOp, opGreater);
  EXPECT_EQ(fake->LastQuantifier, 1);
  auto any = std::make_unique<TKRVExprNodeComparison>(opGreater, Int(2), sub({1, 5}), false, false, true, 2);
  EXPECT_EQ(ValueText(any->GetValue()), "1");
  auto none = std::make_unique<TKRVExprNodeComparison>(opGreater, Int(2), sub({1, 5}), false, false, true, 1);
  EXPECT_EQ(ValueText(none->GetValue()), "0");
  auto unknown = std::make_unique<TKRVExprNodeComparison>(opGreater, Null(), sub({1}), false, false, true, 1);
  EXPECT_TRUE(unknown->GetValue().IsNull());
  TKRVIndexDef ix;
  EXPECT_FALSE(any->CanUseIndex(0, 0, &ix, 1));
}

}  // namespace
