// UNION, INTERSECT and EXCEPT with and without ALL over inputs with NULLs,
// repeated rows and empty inputs, checked against the multiset arithmetic
// of SQL; pairing by position and by name, and their errors; columns that
// do not compare.
#include <gtest/gtest.h>

#include "KRVAOSetTestUtil.h"
#include "KRVTestUtil.h"

using namespace krvtest;

namespace {

using TCounts = std::map<std::vector<std::string>, int>;

// What SQL answers for `left op right` (counts of each row; NULL is one
// value here, as the set operations compare).
TCounts Model(uint8_t op, bool all, const TTextRows& left, const TTextRows& right) {
  const TCounts l = Multiset(left), r = Multiset(right);
  TCounts out;
  auto count = [](const TCounts& c, const std::vector<std::string>& row) {
    auto it = c.find(row);
    return it == c.end() ? 0 : it->second;
  };
  TCounts keys = l;
  for (const auto& [row, n] : r) keys[row] += 0;
  for (const auto& [row, unused] : keys) {
    const int m = count(l, row), n = count(r, row);
    int k = 0;
    if (op == kKRVSetUnion) k = all ? m + n : (m + n > 0);
    if (op == kKRVSetIntersect) k = all ? std::min(m, n) : (m > 0 && n > 0);
    if (op == kKRVSetExcept) k = all ? std::max(m - n, 0) : (m > 0 && n == 0);
    if (k > 0) out[row] = k;
  }
  return out;
}

// A: repeats and two NULL rows, mixed case; B overlaps it; E is empty.
const TTableSpec kA = {"A",
                       {"K:I", "S:S"},
                       {{"1", "a"}, {"1", "a"}, {"2", "B"}, {{}, "n"}, {{}, "n"}, {"3", {}}, {"2", "b"}}};
const TTableSpec kB = {"B", {"K:I", "S:S"}, {{"1", "a"}, {"2", "B"}, {"2", "B"}, {{}, "n"}, {"4", "a"}, {"3", {}}}};
const TTableSpec kE = {"E", {"K:I", "S:S"}, {}};

const char* OpName(uint8_t op) {
  static const char* names[] = {"UNION", "INTERSECT", "EXCEPT"};
  return names[op];
}

class AOUnionTest : public AOTest {
 protected:
  void SetUp() override {
    AOTest::SetUp();
    for (const TTableSpec& spec : {kA, kB, kE}) MakeTable(spec);
  }
  std::unique_ptr<TKRVAO> Select(const std::string& table, const std::vector<std::string>& columns = {"K", "S"}) {
    return SelectFrom(Leaf(table), columns);
  }
  TTextRows Rows(const std::string& table) {
    auto select = Select(table);
    select->Open(true, nullptr, nullptr);
    return Read(*select);
  }
  TTextRows Run(uint8_t op, bool all, const std::string& left, const std::string& right) {
    TKRVAOUnion u(Select(left), Select(right), nullptr, !all, false, nullptr, nullptr, op);
    u.Open(true, nullptr, nullptr);
    return Read(u);
  }
};

TEST_F(AOUnionTest, EveryOperationAnswersWhatSQLAnswers) {
  const std::pair<const char*, const char*> inputs[] = {{"A", "B"}, {"B", "A"}, {"A", "A"},
                                                        {"A", "E"}, {"E", "B"}, {"E", "E"}};
  for (uint8_t op = kKRVSetUnion; op <= kKRVSetExcept; ++op)
    for (bool all : {false, true})
      for (const auto& [l, r] : inputs)
        EXPECT_EQ(Multiset(Run(op, all, l, r)), Model(op, all, Rows(l), Rows(r)))
            << OpName(op) << (all ? " ALL " : " ") << l << ", " << r;
}

TEST_F(AOUnionTest, HandCheckedRows) {
  // A row in both inputs comes once from UNION, twice from UNION ALL; UNION
  // ALL gives every left row before the right ones.
  TTextRows unionAll = Run(kKRVSetUnion, true, "A", "B");
  ASSERT_EQ(unionAll.size(), 13u);
  EXPECT_EQ(TTextRows(unionAll.begin(), unionAll.begin() + 7), Rows("A"));
  EXPECT_EQ(Sorted(Run(kKRVSetUnion, false, "A", "B")),
            Sorted({{"1", "a"}, {"2", "B"}, {"2", "b"}, {"NULL", "n"}, {"3", "NULL"}, {"4", "a"}}));
  // (1,a) twice against once; (NULL,n) twice against once; (2,B) once
  // against twice.
  EXPECT_EQ(Sorted(Run(kKRVSetIntersect, true, "A", "B")),
            Sorted({{"1", "a"}, {"2", "B"}, {"NULL", "n"}, {"3", "NULL"}}));
  EXPECT_EQ(Sorted(Run(kKRVSetExcept, true, "A", "B")), Sorted({{"1", "a"}, {"NULL", "n"}, {"2", "b"}}));
  EXPECT_EQ(Sorted(Run(kKRVSetExcept, false, "A", "B")), Sorted({{"2", "b"}}));
  // An empty right input: INTERSECT gives nothing, EXCEPT the left input.
  EXPECT_TRUE(Run(kKRVSetIntersect, false, "A", "E").empty());
  EXPECT_EQ(Sorted(Run(kKRVSetExcept, true, "A", "E")), Sorted(Rows("A")));
}

TEST_F(AOUnionTest, NestedOrderedAndOverGroups) {
  // (A UNION ALL B) EXCEPT ALL B is A again; the outer operation reads the
  // inner one's result like any input.
  auto inner = std::make_unique<TKRVAOUnion>(Select("A"), Select("B"), nullptr, false, false, nullptr, nullptr,
                                             kKRVSetUnion);
  TKRVAOUnion outer(std::move(inner), Select("B"), nullptr, false, false, nullptr, nullptr, kKRVSetExcept);
  outer.Open(true, nullptr, nullptr);
  EXPECT_EQ(Sorted(Read(outer)), Sorted(Rows("A")));
  // ORDER BY over the result, descending: NULL last.
  TKRVAOUnion ordered(Select("A", {"K"}), Select("B", {"K"}), nullptr, true, false, nullptr, nullptr,
                      kKRVSetUnion);
  ordered.SetOrderBy("K", "K", "");
  ordered.Open(true, nullptr, nullptr);
  EXPECT_EQ(Read(ordered), (TTextRows{{"4"}, {"3"}, {"2"}, {"1"}, {"NULL"}}));
  // Groups on both sides: the counts per key of A INTERSECT those of B.
  TKRVAOUnion counts(GroupBy(Leaf("A"), {"K", "=COUNT(*) AS N"}, {"K"}),
                     GroupBy(Leaf("B"), {"K", "=COUNT(*) AS N"}, {"K"}), nullptr, true, false, nullptr, nullptr,
                     kKRVSetIntersect);
  counts.Open(true, nullptr, nullptr);
  // A: 1x2 2x2 NULLx2 3x1; B: 1x1 2x2 NULLx1 3x1 4x1.
  EXPECT_EQ(Sorted(Read(counts)), Sorted({{"2", "2"}, {"3", "1"}}));
}

TEST_F(AOUnionTest, CorrespondingPairsByName) {
  MakeTable({"C", {"X:I", "K:I"}, {{"7", "1"}, {"8", "9"}}});
  {
    // Only K is in both; the result column carries the left name.
    TKRVAOUnion u(Select("A"), Select("C", {"X", "K"}), nullptr, true, true, nullptr, nullptr, kKRVSetUnion);
    u.Open(true, nullptr, nullptr);
    EXPECT_EQ(u.ResultDisplayNames(), std::vector<std::string>{"K"});
    EXPECT_EQ(Sorted(Read(u)), Sorted({{"1"}, {"2"}, {"NULL"}, {"3"}, {"9"}}));
  }
  {
    TKRVFields by = FieldList({"k"});
    TKRVAOUnion u(Select("A"), Select("C", {"X", "K"}), &by, false, true, nullptr, nullptr, kKRVSetExcept);
    u.Open(true, nullptr, nullptr);
    // EXCEPT ALL: 1 is taken away once.
    EXPECT_EQ(Sorted(Read(u)), Sorted({{"1"}, {"2"}, {"2"}, {"NULL"}, {"NULL"}, {"3"}}));
  }
  auto make = [&](const TKRVFields* by, bool corresponding, const std::vector<std::string>& right) {
    TKRVAOUnion u(Select("A"), Select("C", right), by, true, corresponding, nullptr, nullptr, kKRVSetUnion);
  };
  TKRVFields empty, missing = FieldList({"S"});
  EXPECT_EQ(RaisedCode([&] { make(&empty, true, {"X", "K"}); }), 10337);
  EXPECT_EQ(RaisedCode([&] { make(&missing, true, {"X", "K"}); }), 10339);  // S is not on the right
  EXPECT_EQ(RaisedCode([&] { make(nullptr, true, {"X"}); }), 10339);
  // By position the sides must have as many columns.
  EXPECT_EQ(RaisedCode([&] { make(nullptr, false, {"K"}); }), 10338);
  EXPECT_EQ(RaisedCode([&] {
              TKRVAOUnion u(Select("A"), Select("B"), nullptr, true, false, nullptr, nullptr, 3);
            }),
            10336);
  EXPECT_EQ(TemporaryTableCount(), 0);
}

TEST_F(AOUnionTest, ColumnsThatDoNotCompareAreLeftOutWhenRowsAreCompared) {
  for (const char* name : {"M1", "M2"}) {
    TKRVTable t;
    t.EngineSession = &Session;
    t.SetDatabaseName("MEMORY");
    t.SetTableName(name);
    t.FieldDefs().Add("K", ftInteger);
    t.FieldDefs().Add("DATA", ftBlob);
    t.CreateTable();
    t.Open();
    t.AppendRecord({TKRVPlatformVariant::Integer(varInteger, 1), TKRVPlatformVariant::Null()});
    t.Close();
  }
  TKRVAOUnion distinct(Select("M1", {"K", "DATA"}), Select("M2", {"K", "DATA"}), nullptr, true, false, nullptr,
                       nullptr, kKRVSetUnion);
  distinct.Open(true, nullptr, nullptr);
  EXPECT_EQ(distinct.ResultFieldNames(), std::vector<std::string>{"K"});
  EXPECT_EQ(Read(distinct), (TTextRows{{"1"}}));
  TKRVAOUnion all(Select("M1", {"K", "DATA"}), Select("M2", {"K", "DATA"}), nullptr, false, false, nullptr,
                  nullptr, kKRVSetUnion);
  all.Open(true, nullptr, nullptr);
  EXPECT_EQ(all.ResultFieldNames().size(), 2u);
  EXPECT_EQ(Read(all).size(), 2u);
  for (const char* name : {"M1", "M2"}) {
    TKRVTable t;
    t.EngineSession = &Session;
    t.SetDatabaseName("MEMORY");
    t.SetTableName(name);
    t.DeleteTable();
  }
}

}  // namespace
