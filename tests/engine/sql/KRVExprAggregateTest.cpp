// Aggregates over groups, checked against SQLite's answers for the same rows.
#include <gtest/gtest.h>

#include <optional>

#include "KRVExprTestUtil.h"
#include "KRVTestUtil.h"

namespace {

using namespace krvtest;

// Rows of one group: the column x as SQL literals ("NULL" for none).
struct TGroup {
  const char* name;
  std::vector<const char*> values;
};

const TGroup kGroups[] = {
    {"with NULLs", {"1", "NULL", "2"}},
    {"only NULLs", {"NULL", "NULL"}},
    {"empty", {}},
    {"duplicates", {"3", "1", "3", "NULL", "1", "2"}},
    {"beyond 32 bits", {"2000000000", "2000000000", "2000000000"}},
    {"negatives", {"-5", "7", "-5", "0"}},
    {"doubles", {"1.5", "2.25", "1.5", "NULL"}},
};

// The column value of a literal, as an INTEGER or DOUBLE column holds it.
void SetLiteral(TKRVVariant& v, const char* literal, bool isDouble) {
  v.Clear(isDouble ? bftFloat : bftInteger);
  if (std::string(literal) == "NULL") return;
  if (isDouble)
    v.SetAsDouble(std::stod(literal));
  else
    v.SetAsInteger(std::stoi(literal));
}

TEST(ExprAggregated, GroupsAgreeWithSQLite) {
  struct {
    const char* sql;
    uint8_t op;
    bool distinct;
  } functions[] = {
      {"sum(x)", opSum, false},   {"avg(x)", opAvg, false},         {"min(x)", opMin, false},
      {"max(x)", opMax, false},   {"count(x)", opCount, false},     {"count(*)", opCountAll, false},
      {"count(DISTINCT x)", opCount, true}, {"sum(DISTINCT x)", opSum, true}, {"avg(DISTINCT x)", opAvg, true},
  };
  TSQLite peer;
  for (const TGroup& group : kGroups) {
    bool isDouble = std::string(group.name) == "doubles";
    peer.Exec("DROP TABLE IF EXISTS t; CREATE TABLE t(x)");
    for (const char* v : group.values) peer.Exec(std::string("INSERT INTO t VALUES (") + v + ")");
    for (const auto& f : functions) {
      auto column = std::make_unique<TTestField>("x", isDouble ? aftFloat : aftInteger);
      TTestField* x = column.get();
      auto node = f.op == opCountAll ? std::make_unique<TKRVExprNodeAggregated>(opCountAll)
                                     : std::make_unique<TKRVExprNodeAggregated>(f.op, std::move(column), f.distinct);
      // Two rounds: the second group must not see the first one's state.
      for (int round = 0; round < 2; ++round) {
        node->ResetAggregate();
        for (const char* v : group.values) {
          SetLiteral(x->Current, v, isDouble);
          node->Accumulate();
        }
        std::string expected = peer.Scalar(std::string("SELECT ") + f.sql + " FROM t");
        EXPECT_EQ(ValueText(node->GetValue()), expected) << f.sql << " over " << group.name;
        EXPECT_EQ(ValueText(node->GetValue()), expected) << "read again: " << f.sql << " over " << group.name;
      }
    }
  }
}

TEST(ExprAggregated, TypesAndDialectRules) {
  auto field = [](TKRVAdvancedFieldType type, int32_t size = 0) { return std::make_unique<TTestField>("x", type, size); };
  EXPECT_EQ(TKRVExprNodeAggregated(opSum, field(aftInteger), false).GetDataType(), aftLargeInt);
  EXPECT_EQ(TKRVExprNodeAggregated(opSum, field(aftCurrency), false).GetDataType(), aftCurrency);
  EXPECT_EQ(TKRVExprNodeAggregated(opSum, field(aftSingle), false).GetDataType(), aftSingle);
  EXPECT_EQ(TKRVExprNodeAggregated(opAvg, field(aftInteger), false).GetDataType(), aftFloat);
  EXPECT_EQ(TKRVExprNodeAggregated(opMax, field(aftDate), false).GetDataType(), aftDate);
  EXPECT_EQ(TKRVExprNodeAggregated(opMin, field(aftString, 12), false).GetDataSize(), 12);
  EXPECT_EQ(TKRVExprNodeAggregated(opCount, field(aftString, 12), false).GetDataType(), aftInteger);
  EXPECT_EQ(TKRVExprNodeAggregated(opCountAll).GetDataType(), aftInteger);
  EXPECT_EQ(TKRVExprNodeAggregated(opSum).GetDataType(), aftUnknown);
  EXPECT_TRUE(TKRVExprNodeAggregated(opCountAll).IsCountAll());
  EXPECT_FALSE(TKRVExprNodeAggregated(opCount, field(aftInteger), false).IsCountAll());

  // MAX compares ignoring case.
  auto column = field(aftString, 5);
  TTestField* x = column.get();
  TKRVExprNodeAggregated max(opMax, std::move(column), false);
  max.ResetAggregate();
  for (const char* v : {"a", "B"}) {
    x->Current.SetAsString(v);
    max.Accumulate();
  }
  EXPECT_EQ(max.GetValue().GetAsString(), "B");

  // COUNT(*) without grouping rows takes its count directly.
  TKRVExprNodeAggregated countAll(opCountAll);
  countAll.SetAggregateCount(42);
  EXPECT_EQ(countAll.GetValue().GetAsInteger(), 42);

  // The sum of whole numbers is the LARGEINT it reports.
  auto ints = field(aftInteger);
  TTestField* i = ints.get();
  TKRVExprNodeAggregated sum(opSum, std::move(ints), false);
  sum.ResetAggregate();
  i->Current.SetAsInteger(7);
  sum.Accumulate();
  EXPECT_EQ(sum.GetValue().DataType(), bftLargeInt);
}

TEST(ExprAggregated, Errors) {
  auto text = [](uint8_t op) {
    auto node = std::make_unique<TKRVExprNodeAggregated>(op, Str("a"), false);
    node->ResetAggregate();
    node->Accumulate();
  };
  EXPECT_EQ(RaisedCode([&] { text(opSum); }), 30132);
  EXPECT_EQ(RaisedCode([&] { text(opAvg); }), 30133);
  EXPECT_EQ(RaisedCode([] { TKRVExprNodeAggregated(opAdd, Int(1), false).Accumulate(); }), 30134);
}

}  // namespace

namespace {

using namespace krvtest;

// The grouping protocol reaches an aggregate under other nodes: SUM(x) + 1.
TEST(ExprAggregated, ProtocolPassesThroughParents) {
  auto column = std::make_unique<TTestField>("x", aftSmallInt);
  TTestField* x = column.get();
  auto tree = Arith(opAdd, P(std::make_unique<TKRVExprNodeAggregated>(opSum, std::move(column), false)), Int(1));
  ASSERT_TRUE(tree->IsAggregated());
  for (int group = 0; group < 2; ++group) {
    tree->ResetAggregate();
    for (int16_t v : {int16_t{30000}, int16_t{30000}, static_cast<int16_t>(group)}) {
      x->Current.SetAsSmallInt(v);
      tree->Accumulate();
    }
    EXPECT_EQ(tree->GetValue().GetAsLargeInt(), 60001 + group);
  }
}

}  // namespace
