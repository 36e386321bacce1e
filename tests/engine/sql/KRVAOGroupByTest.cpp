// Grouping: NULL keys as one group, COUNT(*) against COUNT(column) over
// NULLs, SUM/AVG/MIN/MAX over groups without values and over an empty
// input, HAVING with aggregates the select list does not show, GROUP BY an
// alias, COUNT(*) answered from the record count, and the column errors.
#include <gtest/gtest.h>

#include "KRVAOSetTestUtil.h"
#include "KRVTestUtil.h"

using namespace krvtest;

namespace {

// G: K with NULL keys and repeats, S with mixed case and NULL, V with NULLs.
const TTableSpec kG = {"G",
                       {"K:I", "S:S", "V:I"},
                       {{"1", "a", "10"},
                        {"2", "b", "5"},
                        {{}, "n", "7"},
                        {"1", "a", {}},
                        {{}, "n", {}},
                        {"2", "B", "1"},
                        {"3", {}, {}}}};

const std::vector<std::string> kAll = {"=COUNT(*)", "=COUNT(V)", "=SUM(V)", "=AVG(V)", "=MIN(V)", "=MAX(V)"};

std::vector<std::string> With(std::vector<std::string> first, const std::vector<std::string>& rest) {
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

class AOGroupByTest : public AOTest {
 protected:
  void SetUp() override {
    AOTest::SetUp();
    MakeTable(kG);
    MakeTable({"EMPTY", {"K:I", "S:S", "V:I"}, {}});
  }
  TTextRows Run(const std::vector<std::string>& select, const std::vector<std::string>& groupColumns,
                const std::string& having = {}, const std::string& table = "G", const std::string& where = {}) {
    auto leaf = Leaf(table);
    if (!where.empty()) leaf->AddCondition(Condition(where));
    auto group = GroupBy(std::move(leaf), select, groupColumns, having);
    group->Open(true, nullptr, nullptr);
    return Sorted(Read(*group));
  }
};

TEST_F(AOGroupByTest, GroupsAndAggregates) {
  struct Case {
    const char* what;
    std::vector<std::string> select, group;
    const char* having;
    const char* table;
    TTextRows rows;  // sorted
  };
  const Case cases[] = {
      {"NULL keys are one group; COUNT(*) counts rows, COUNT(V) values; a group without values has NULL "
       "SUM, AVG, MIN, MAX",
       With({"K"}, kAll),
       {"K"},
       "",
       "G",
       {{"1", "2", "1", "10", "10", "10", "10"},
        {"2", "2", "2", "6", "3", "1", "5"},
        {"3", "1", "0", "NULL", "NULL", "NULL", "NULL"},
        {"NULL", "2", "1", "7", "7", "7", "7"}}},
      {"string keys keep case apart", {"S", "=COUNT(*)"}, {"S"}, "", "G",
       {{"B", "1"}, {"NULL", "1"}, {"a", "2"}, {"b", "1"}, {"n", "2"}}},
      {"two columns", {"K", "S", "=COUNT(*)"}, {"K", "S"}, "", "G",
       {{"1", "a", "2"}, {"2", "B", "1"}, {"2", "b", "1"}, {"3", "NULL", "1"}, {"NULL", "n", "2"}}},
      {"HAVING with an aggregate", {"K", "=COUNT(*)"}, {"K"}, "COUNT(*) > 1", "G",
       {{"1", "2"}, {"2", "2"}, {"NULL", "2"}}},
      {"HAVING with an aggregate not selected", {"K"}, {"K"}, "SUM(V) > 6", "G", {{"1"}, {"NULL"}}},
      {"HAVING on a group column", {"K", "=MAX(V)"}, {"K"}, "K >= 2", "G", {{"2", "5"}, {"3", "NULL"}}},
      {"expression over group column and aggregate", {"=K * 100 + COUNT(*) AS X"}, {"K"}, "", "G",
       {{"102"}, {"202"}, {"301"}, {"NULL"}}},
      {"no GROUP BY: one row", kAll, {}, "", "G", {{"7", "4", "23", "5.75", "1", "10"}}},
      {"no GROUP BY over an empty input: still one row", kAll, {}, "", "EMPTY",
       {{"0", "0", "NULL", "NULL", "NULL", "NULL"}}},
      {"GROUP BY over an empty input: no row", With({"K"}, kAll), {"K"}, "", "EMPTY", {}},
      {"COUNT(*) twice", {"=COUNT(*)", "=COUNT(*)"}, {}, "", "G", {{"7", "7"}}},
      {"HAVING without GROUP BY refusing the one row", {"=COUNT(*)"}, {}, "SUM(V) > 100", "G", {}},
      {"HAVING without GROUP BY over an empty input", {"=COUNT(*)"}, {}, "COUNT(*) = 0", "EMPTY", {{"0"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.select, c.group, c.having, c.table), c.rows) << c.what;
}

TEST_F(AOGroupByTest, CountFromTheRecordCountHonoursTheCondition) {
  // COUNT(*) alone may come from the input's record count: the rows a WHERE
  // refuses must not be in it.
  EXPECT_EQ(Run({"=COUNT(*)"}, {}, "", "G", "K = 1"), (TTextRows{{"2"}}));
  auto filtered = SelectFrom(Leaf("G"), {"K", "V"}, "V > 4");
  auto group = GroupBy(std::move(filtered), {"=COUNT(*)", "=COUNT(*) AS C2"}, {});
  group->Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(*group), (TTextRows{{"3", "3"}}));
  // A grouped leaf with a condition is read through it.
  EXPECT_EQ(Run({"K", "=COUNT(*)"}, {"K"}, "", "G", "V IS NULL"), (TTextRows{{"1", "1"}, {"3", "1"}, {"NULL", "1"}}));
}

TEST_F(AOGroupByTest, GroupByAnAliasOfAComputedColumn) {
  // The statement resolves computed columns on a derived table below the
  // grouping; GROUP BY names the alias.
  auto derived = std::make_unique<TKRVAOTableExpr>(Leaf("G"));
  std::vector<TKRVSelectListItem> inner = Items({"=K * 2 AS D", "V"});
  ResolveList(*derived, inner);
  auto group = GroupBy(std::move(derived), {"D", "=SUM(V)"}, {"D"});
  group->Open(true, nullptr, nullptr);
  EXPECT_EQ(Sorted(Read(*group)), (TTextRows{{"2", "10"}, {"4", "6"}, {"6", "NULL"}, {"NULL", "7"}}));
  // An alias in the same select list names the column too.
  auto byAlias = GroupBy(Leaf("G"), {"K AS KEY", "=COUNT(*)"}, {"KEY"});
  byAlias->Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(*byAlias).size(), 4u);
}

TEST_F(AOGroupByTest, ColumnErrors) {
  auto code = [&](const std::vector<std::string>& select, const std::vector<std::string>& group) {
    return RaisedCode([&] { GroupBy(Leaf("G"), select, group); });
  };
  EXPECT_EQ(code({"S", "=COUNT(*)"}, {"K"}), 10342);           // S is not grouped
  EXPECT_EQ(code({"K", "=COUNT(*)"}, {"NOPE"}), 20245);        // no such column
  EXPECT_EQ(code({"K", "=COUNT(*) AS C"}, {"C"}), 20245);      // an aggregate's alias
  EXPECT_EQ(code({"K", "=V + 1"}, {"K"}), 20269);              // V is not grouped
  EXPECT_EQ(code({"=V + 1", "=COUNT(*)"}, {}), 20269);         // nor without GROUP BY
  EXPECT_EQ(code({"=K + 1", "=MAX(V) - MIN(V)"}, {"K"}), 0);  // fine
  EXPECT_EQ(TemporaryTableCount(), 0);
}

}  // namespace
