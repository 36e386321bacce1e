// Derived tables and TOP: columns under the names the inner select shows,
// repeated names made unique, and the row window applied exactly once over
// inputs that filter, join, group and sort.
#include <gtest/gtest.h>

#include "KRVAOSetTestUtil.h"
#include "KRVTestUtil.h"

using namespace krvtest;

namespace {

// T: X 1..8 in a shuffled order, Y = X mod 3 (NULL for X = 5).
const TTableSpec kT = {"T",
                       {"X:I", "Y:I"},
                       {{"4", "1"}, {"1", "1"}, {"7", "1"}, {"2", "2"}, {"8", "2"}, {"5", {}}, {"3", "0"}, {"6", "0"}}};

class AOTableExprTest : public AOTest {
 protected:
  void SetUp() override {
    AOTest::SetUp();
    MakeTable(kT);
    MakeTable({"U", {"X:I"}, {{"1"}, {"2"}, {"3"}, {"4"}}});
  }
};

TEST_F(AOTableExprTest, DerivedTableShowsTheInnerNames) {
  auto inner = std::make_unique<TKRVAOTableExpr>(Leaf("T"));
  ResolveList(*inner, Items({"X AS A", "=X + 1 AS A", "Y"}));
  TKRVAOTableExpr derived(std::move(inner));
  EXPECT_EQ(derived.GetLinkName(0), "A");
  EXPECT_EQ(derived.GetLinkName(1), "A_1");
  EXPECT_EQ(derived.FieldMatchCount("Y", ""), 1);
  derived.Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(derived).size(), 8u);
}

TEST_F(AOTableExprTest, TopWindowIsAppliedOnce) {
  struct Case {
    const char* what;
    int64_t first, count;
    std::vector<std::string> rows;  // column X in order
  };
  // Over the leaf in stored order (4 1 7 2 8 5 3 6) filtered by X > 1:
  // 4 7 2 8 5 3 6.
  const Case cases[] = {
      {"TOP 3", -1, 3, {"4", "7", "2"}},
      {"TOP 3, 2", 2, 3, {"7", "2", "8"}},
      {"TOP 2, 6 runs past the end", 6, 2, {"3", "6"}},
      {"TOP 2, 9 starts past the end", 9, 2, {}},
      {"TOP 0", -1, 0, {}},
      {"TOP 4, 0 is TOP 4", 0, 4, {"4", "7", "2", "8"}},
  };
  auto column = [](const TTextRows& rows) {
    std::vector<std::string> x;
    for (const auto& r : rows) x.push_back(r[0]);
    return x;
  };
  for (const Case& c : cases) {
    // The row limit over a derived table that has its own condition.
    TKRVAOSQLTopRowCount top(SelectFrom(Leaf("T"), {"X"}, "X > 1"));
    top.SetTopRowCount(c.first, c.count);
    top.Open(true, nullptr, nullptr);
    EXPECT_EQ(column(Read(top)), c.rows) << c.what;
    // A window set on the filtering operator itself counts the rows that
    // meet its condition.
    auto select = SelectFrom(Leaf("T"), {"X"}, "X > 1");
    select->SetTopRowCount(c.first, c.count);
    select->Open(true, nullptr, nullptr);
    EXPECT_EQ(column(Read(*select)), c.rows) << c.what << " on the operator";
  }
}

TEST_F(AOTableExprTest, TopOverSortedGroupedAndJoinedInputs) {
  {
    // In the inner ORDER BY: the window starts at the second row of it.
    auto sorted = SelectFrom(Leaf("T"), {"X"});
    sorted->SetOrderBy("X", "X", "");
    TKRVAOSQLTopRowCount top(std::move(sorted));
    top.SetTopRowCount(2, 3);
    top.Open(true, nullptr, nullptr);
    EXPECT_EQ(Read(top), (TTextRows{{"7"}, {"6"}, {"5"}}));
  }
  {
    // Over groups, HAVING refusing some of them: rows 2 and 3 of 0, 1, 2.
    auto group = GroupBy(Leaf("T"), {"Y", "=COUNT(*)"}, {"Y"}, "COUNT(*) > 1");
    TKRVAOSQLTopRowCount top(std::move(group));
    top.SetTopRowCount(2, 5);
    top.Open(true, nullptr, nullptr);
    EXPECT_EQ(Read(top), (TTextRows{{"1", "3"}, {"2", "2"}}));
  }
  {
    // Over a join with an ON condition: T.X = U.X and T.Y = 1 gives X 1, 4.
    TKRVFields l, r;
    l.Add("T", "X");
    r.Add("U", "X");
    auto join = std::make_unique<TKRVAOJoin>(Leaf("T"), Condition("T.Y = 1"), &r, &l, false, kKRVJoinLeft,
                                             Leaf("U"));
    ResolveList(*join, {Column("T", "X"), Column("U", "X", "UX")});
    auto derived = std::make_unique<TKRVAOTableExpr>(std::move(join));
    derived->SetOrderBy("X", "", "");
    TKRVAOSQLTopRowCount top(std::move(derived));
    top.SetTopRowCount(2, 2);
    top.Open(true, nullptr, nullptr);
    // LEFT join rows in X order: (1,1) (2,NULL) (3,NULL) (4,4) (5,NULL) ...
    EXPECT_EQ(Read(top), (TTextRows{{"2", "NULL"}, {"3", "NULL"}}));
  }
  {
    // A union below: UNION ALL keeps left rows first.
    auto u = std::make_unique<TKRVAOUnion>(SelectFrom(Leaf("U"), {"X"}), SelectFrom(Leaf("T"), {"X"}, "X > 6"),
                                           nullptr, false, false, nullptr, nullptr, kKRVSetUnion);
    TKRVAOSQLTopRowCount top(std::move(u));
    top.SetTopRowCount(4, 2);
    top.Open(true, nullptr, nullptr);
    EXPECT_EQ(Read(top), (TTextRows{{"4"}, {"7"}}));
  }
}

}  // namespace
