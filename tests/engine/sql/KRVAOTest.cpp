// The operator base: column naming, select lists, materialisation with a
// condition, DISTINCT, ORDER BY and the row window, value reads and their
// errors, result tables removed with their operator, and table locks taken
// once per table.
#include <gtest/gtest.h>

#include <map>

#include "KRVAOTestUtil.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/sql/KRVAOMessages.h"

using namespace krvtest;

namespace {

// T: X integer, S string; duplicates apart from each other, NULLs in both.
const TTableSpec kT = {"T",
                       {"X:I", "S:S"},
                       {{"3", "c"}, {"1", "a"}, {std::nullopt, "n"}, {"3", "c"}, {"2", std::nullopt},
                        {"1", "a"}, {std::nullopt, "n"}, {"2", "b"}}};

class AOBaseTest : public AOTest {
 protected:
  void SetUp() override {
    AOTest::SetUp();
    MakeTable(kT);
  }
  // Pass(T) with the select list X, S.
  std::unique_ptr<TPassAO> Pass() {
    auto pass = std::make_unique<TPassAO>(Leaf("T"));
    ResolveList(*pass, {Column("", "X"), Column("", "S")});
    return pass;
  }
};

TEST_F(AOBaseTest, NamesAreMadeUniqueIgnoringCase) {
  MakeTable({"U", {"x:I"}, {{"1"}}});
  MakeTable({"V", {"X:I"}, {{"1"}}});
  auto inner = std::make_unique<TKRVAOJoin>(Leaf("T"), nullptr, nullptr, nullptr, false, kKRVJoinCross, Leaf("U"));
  TKRVAOJoin join(std::move(inner), nullptr, nullptr, nullptr, false, kKRVJoinCross, Leaf("V"));
  std::vector<std::string> names;
  for (int32_t i = 0; i < join.LinkCount(); ++i) names.push_back(join.GetLinkName(i));
  EXPECT_EQ(names, (std::vector<std::string>{"X", "S", "x_1", "X_12"}));
}

TEST_F(AOBaseTest, MaterialisesWithConditionComputedColumnsAndDisplayNames) {
  TPassAO pass(Leaf("T"));
  ResolveList(pass, {Column("", "S", "Label"), Computed("X * 10"), Computed("X + 1", "Next")});
  pass.AddCondition(Condition("X >= 2"));
  pass.Open(true, nullptr, nullptr);
  EXPECT_EQ(pass.ResultDisplayNames()[0], "Label");
  EXPECT_EQ(pass.ResultDisplayNames()[1].rfind("Expr", 0), 0u);
  EXPECT_EQ(pass.ResultDisplayNames()[2], "Next");
  EXPECT_EQ(Sorted(Read(pass)),
            (TTextRows{{"NULL", "20", "3"}, {"b", "20", "3"}, {"c", "30", "4"}, {"c", "30", "4"}}));

  // ORDER BY a computed column by its generated name and by its alias.
  for (bool byAlias : {false, true}) {
    TPassAO ordered(Leaf("T"));
    ResolveList(ordered, {Column("", "S"), Computed("X * 10"), Computed("0 - X", "Neg")});
    const std::string name = byAlias ? "Neg" : ordered.GetLinkName(ordered.GetProjectedLinkNo(1));
    ordered.SetOrderBy(name + ";S", byAlias ? "" : name, "");
    ordered.Open(true, nullptr, nullptr);
    TTextRows rows = Read(ordered);
    ASSERT_EQ(rows.size(), kT.Rows.size());
    EXPECT_EQ(rows[byAlias ? 2 : 0], (std::vector<std::string>{"c", "30", "-3"})) << byAlias;
    EXPECT_EQ(rows[byAlias ? 0 : 6][1], "NULL") << byAlias;
  }
}

TEST_F(AOBaseTest, DistinctOrderByAndRowWindow) {
  struct Case {
    const char* what;
    bool distinct;
    const char* order;
    const char* desc;
    int64_t first, count;
    TTextRows rows;  // in result order
  };
  const Case cases[] = {
      // Repeats that are not adjacent still come out once; two NULLs are one
      // value for DISTINCT.
      {"distinct", true, "", "", -1, -1,
       {{"3", "c"}, {"1", "a"}, {"NULL", "n"}, {"2", "NULL"}, {"2", "b"}}},
      // NULL sorts first ascending and last descending.
      {"order", false, "X;S", "", -1, -1,
       {{"NULL", "n"}, {"NULL", "n"}, {"1", "a"}, {"1", "a"}, {"2", "NULL"}, {"2", "b"}, {"3", "c"}, {"3", "c"}}},
      {"order desc", true, "X;S", "X;S", -1, -1, {{"3", "c"}, {"2", "b"}, {"2", "NULL"}, {"1", "a"}, {"NULL", "n"}}},
      {"top 3, 2", false, "", "", 2, 3, {{"1", "a"}, {"NULL", "n"}, {"3", "c"}}},
      {"top 0", false, "", "", -1, 0, {}},
      {"top past the end", false, "", "", 7, 5, {{"NULL", "n"}, {"2", "b"}}},
  };
  for (const Case& c : cases) {
    auto pass = std::make_unique<TPassAO>(Leaf("T"));
    ResolveList(*pass, {Column("", "X"), Column("", "S")}, c.distinct);
    if (*c.order) pass->SetOrderBy(c.order, c.desc, "");
    if (c.count >= 0) pass->SetTopRowCount(c.first, c.count);
    pass->Open(true, nullptr, nullptr);
    EXPECT_EQ(Read(*pass), c.rows) << c.what;
  }
}

TEST_F(AOBaseTest, TopIsIgnoredOnceDistinctOrOrderIsSet) {
  auto pass = Pass();
  pass->SetOrderBy("X", "", "");
  pass->SetTopRowCount(-1, 1);
  pass->Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(*pass).size(), 8u);
}

TEST_F(AOBaseTest, ColumnErrors) {
  MakeTable({"U", {"X:I", "Y:I"}, {{"1", "2"}}});
  {
    // An unqualified name both inputs have is an error, not the first match.
    TKRVAOJoin join(Leaf("T"), nullptr, nullptr, nullptr, false, kKRVJoinCross, Leaf("U"));
    EXPECT_EQ(RaisedCode([&] { ResolveList(join, {Column("", "X")}); }), 10404);
    EXPECT_EQ(RaisedCode([&] { join.FindField("X", "", 0); }), 10404);
    EXPECT_EQ(join.FieldMatchCount("X", ""), 2);
    EXPECT_EQ(join.FieldMatchCount("X", "U"), 1);
    EXPECT_EQ(RaisedCode([&] { ResolveList(join, {Column("", "NOPE")}); }), 10305);
  }
  auto leaf = Leaf("T");
  TKRVVariant value;
  EXPECT_EQ(RaisedCode([&] { leaf->GetFieldValue(value, 0, false); }), 10310);  // hidden
  EXPECT_EQ(RaisedCode([&] { leaf->GetFieldValue(value, 5, true); }), 10307);
  EXPECT_EQ(RaisedCode([&] { leaf->GetFieldName(-1, true); }), 10306);
  EXPECT_EQ(RaisedCode([&] { leaf->GetProjectedLinkNo(9); }), 20243);
  // An error while opening leaves nothing behind once the tree is freed.
  auto pass = std::make_unique<TPassAO>(Leaf("T"));
  ResolveList(*pass, {Column("", "X")});
  pass->AddCondition(Condition("NOPE = 1"));
  EXPECT_NE(RaisedCode([&] { pass->Open(true, nullptr, nullptr); }), 0);
  pass.reset();
}

TEST_F(AOBaseTest, MemosAndLowerCaseNamesThroughAJoin) {
  const std::string longText(3000, 'm');
  MakeTable({"notes", {"id:I", "note:M"}, {{"1", "short"}, {"3", longText}, {"9", std::nullopt}}});
  TKRVFields left, right;
  left.Add("T", "X");
  right.Add("notes", "id");
  TKRVAOJoin join(Leaf("T"), nullptr, &right, &left, false, kKRVJoinLeft, Leaf("notes"));
  ResolveList(join, {Column("", "S"), Column("", "note"), Column("", "id")});
  join.SetOrderBy("id;S", "id", "");
  join.Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(join), (TTextRows{{"c", longText, "3"},
                                   {"c", longText, "3"},
                                   {"a", "short", "1"},
                                   {"a", "short", "1"},
                                   {"NULL", "NULL", "NULL"},
                                   {"b", "NULL", "NULL"},
                                   {"n", "NULL", "NULL"},
                                   {"n", "NULL", "NULL"}}));
}

TEST_F(AOBaseTest, ResultsAreMadeInsideATransaction) {
  Session.StartTransaction();
  auto pass = Pass();
  pass->SetOrderBy("X", "", "");
  EXPECT_EQ(RaisedCode([&] { pass->Open(true, nullptr, nullptr); }), 0);
  EXPECT_EQ(Read(*pass).size(), kT.Rows.size());
  pass.reset();
  Session.Rollback();
}

TEST_F(AOBaseTest, ResultTablesGoWithTheirOperators) {
  auto pass = Pass();
  auto outer = std::make_unique<TPassAO>(std::move(pass));
  ResolveList(*outer, {Column("", "X")});
  outer->Open(true, nullptr, nullptr);
  EXPECT_EQ(TemporaryTableCount(), 1);  // the inner result went when it was read
  EXPECT_EQ(outer->GetLeftInput(), nullptr);
  outer.reset();
  EXPECT_EQ(TemporaryTableCount(), 0);
}

// Table locks that a second lock by the same session would wait on, as a
// lock byte between processes does.
std::map<TKRVTableData*, int> gLocks;
int gLockCalls = 0;
bool LockOnce(TKRVTableData* table, int32_t, uint8_t, int32_t, int32_t, uint8_t) {
  ++gLockCalls;
  return gLocks[table]++ == 0;
}
bool Unlock(TKRVTableData* table, int32_t, uint8_t, uint8_t) {
  --gLocks[table];
  return true;
}

TEST_F(AOBaseTest, ATableIsLockedOncePerSession) {
  // The hooks lock as a multi-user table does; a single-user session's
  // leaves would otherwise take their locks (granted at once) each.
  krvtest::TSetForScope<bool> shared(gKRVOwnLeafLocksSingleUser, false);
  MakeTable({"U", {"Y:I"}, {{"1"}}});
  TKRVDiskTableHooks hooks;
  hooks.IsDiskTable = [](TKRVTableData*) { return true; };
  hooks.LockTable = LockOnce;
  hooks.UnlockTable = Unlock;
  TKRVDiskTableHooks before = KRVRegisterDiskTableHooks(hooks);
  {
    auto self = std::make_unique<TKRVAOJoin>(Leaf("T", "A"), nullptr, nullptr, nullptr, false, kKRVJoinCross,
                                             Leaf("T", "B"));
    TKRVAOJoin join(std::move(self), nullptr, nullptr, nullptr, false, kKRVJoinCross, Leaf("U"));
    // A self-join: T once, U once.
    EXPECT_TRUE(join.LockTables());
    EXPECT_EQ(gLockCalls, 2);
    {
      // A subquery's tree reading T shares the statement's lock.
      auto subquery = Leaf("T", "C");
      EXPECT_TRUE(subquery->LockTables());
      EXPECT_EQ(gLockCalls, 2);
    }
    TKRVTableData* t = nullptr;
    for (const auto& [table, count] : gLocks)
      if (count == 1) t = t ? t : table;
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(join.UnlockTables());
    for (const auto& [table, count] : gLocks) EXPECT_EQ(count, 0);
    // Locked again after the release, and released when the tree goes.
    EXPECT_TRUE(join.LockTables());
    EXPECT_EQ(gLockCalls, 4);
  }
  for (const auto& [table, count] : gLocks) EXPECT_EQ(count, 0);
  KRVRegisterDiskTableHooks(before);
}

}  // namespace
