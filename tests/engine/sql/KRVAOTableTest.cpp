// The table leaf: its columns start hidden, its condition filters the
// stored rows at the cursor, ORDER BY and DISTINCT put the stored rows in
// order (each DISTINCT combination once), and qualifiers and missing tables are refused.
#include <gtest/gtest.h>

#include "KRVAOTestUtil.h"
#include "KRVTestUtil.h"

using namespace krvtest;

namespace {

const TTableSpec kT = {"T",
                       {"X:I", "S:S"},
                       {{"3", "c"}, {"1", "a"}, {std::nullopt, "n"}, {"2", "b"}, {"1", "a"}, {"2", std::nullopt}}};

class AOTableTest : public AOTest {
 protected:
  void SetUp() override {
    AOTest::SetUp();
    MakeTable(kT);
  }
};

TEST_F(AOTableTest, ColumnsStartHiddenAndShowWhenReferred) {
  auto leaf = Leaf("T", "A");
  ASSERT_EQ(leaf->LinkCount(), 2);
  EXPECT_TRUE(leaf->Link(0).Hidden && leaf->Link(1).Hidden);
  EXPECT_EQ(leaf->FindField("x", "a", 0), 0);  // by alias, ignoring case
  EXPECT_FALSE(leaf->Link(0).Hidden);
  EXPECT_EQ(leaf->FindField("S", "T", 1), 1);  // kept hidden when asked
  EXPECT_TRUE(leaf->Link(1).Hidden);
  EXPECT_EQ(leaf->FindField("S", "OTHER", 0), -1);
}

TEST_F(AOTableTest, ConditionOrderAndDistinctShapeTheStoredRows) {
  struct Case {
    const char* what;
    const char* condition;
    const char* order;
    bool distinct;
    TTextRows rows;  // in the order the leaf delivers them
  };
  const Case cases[] = {
      {"condition", "X >= 2 OR S IS NULL", "", false, {{"3", "c"}, {"2", "b"}, {"2", "NULL"}}},
      {"order", "", "X", false, {{"NULL", "n"}, {"1", "a"}, {"1", "a"}, {"2", "b"}, {"2", "NULL"}, {"3", "c"}}},
      // In the order of the DISTINCT columns; the cursor's key fields give
      // each combination once.
      {"distinct", "X > 0", "", true, {{"1", "a"}, {"2", "NULL"}, {"2", "b"}, {"3", "c"}}},
  };
  for (const Case& c : cases) {
    auto leaf = Leaf("T");
    ResolveList(*leaf, {Column("T", "X"), Column("", "S")}, c.distinct);
    if (*c.condition) leaf->AddCondition(Condition(c.condition));
    if (*c.order) leaf->SetOrderBy(c.order, "", "");
    // A pass-through operator reads the leaf as every parent does.
    TPassAO pass(std::move(leaf));
    pass.Open(true, nullptr, nullptr);
    TTextRows rows = Read(pass), expected = c.rows;
    if (!*c.order && !c.distinct) rows = Sorted(rows), expected = Sorted(expected);
    EXPECT_EQ(rows, expected) << c.what;
  }
}

TEST_F(AOTableTest, RefusedQualifiersAndMissingTables) {
  auto leaf = Leaf("T", "A");
  std::string message;
  EXPECT_EQ(RaisedCode([&] { ResolveList(*leaf, {Column("U", "X")}); }, &message), 30327);
  EXPECT_NE(message.find("Table name = T, table alias = A, tname = U"), std::string::npos) << message;
  EXPECT_EQ(RaisedCode([&] { Leaf("MISSING"); }, &message), 10303);
  EXPECT_NE(message.find("\"MISSING\" (InMemory = 1)"), std::string::npos) << message;
  // A "*" item leaves the leaf as it was.
  TKRVSelectListItem star;
  star.IsAllFields = true;
  ResolveList(*leaf, {star});
  EXPECT_TRUE(leaf->Projection().empty());
}

}  // namespace
