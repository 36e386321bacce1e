// Joins of every kind on inputs with NULL keys, duplicate keys on both
// sides and empty inputs, with and without an extra ON condition and with
// no join columns at all, checked against a nested-loop model of what SQL
// answers; the column lists and their errors; NATURAL and USING columns.
#include <gtest/gtest.h>

#include <functional>

#include "KRVAOTestUtil.h"
#include "KRVTestUtil.h"

using namespace krvtest;

namespace {

using TInt = std::optional<int>;
struct TPair {
  TInt K, V;
};

const std::vector<TPair> kLeft = {{1, 10}, {2, 20}, {2, 21}, {2, 22}, {{}, 30}, {4, 40}, {{}, {}}};
const std::vector<TPair> kRight = {{2, 20}, {2, 21}, {3, 30}, {{}, 31}, {4, {}}, {4, 41}, {2, 22}};

TTableSpec Spec(const std::string& name, const char* valueColumn, const std::vector<TPair>& rows) {
  TTableSpec spec{name, {"K:I", std::string(valueColumn) + ":I"}, {}};
  auto cell = [](TInt v) { return v ? TCell(std::to_string(*v)) : TCell(); };
  for (const TPair& p : rows) spec.Rows.push_back({cell(p.K), cell(p.V)});
  return spec;
}

// What SQL answers for L kind JOIN R ON (L.K = R.K when `keys`) AND extra.
TTextRows Model(uint8_t kind, bool keys, const std::function<bool(const TPair&, const TPair&)>& extra,
                const std::vector<TPair>& left, const std::vector<TPair>& right) {
  auto text = [](TInt v) { return v ? std::to_string(*v) : std::string("NULL"); };
  auto row = [&](const TPair* l, const TPair* r) {
    return std::vector<std::string>{l ? text(l->K) : "NULL", l ? text(l->V) : "NULL", r ? text(r->K) : "NULL",
                                    r ? text(r->V) : "NULL"};
  };
  TTextRows rows;
  std::vector<bool> rightUsed(right.size(), false);
  for (const TPair& l : left) {
    bool used = false;
    for (size_t j = 0; j < right.size(); ++j) {
      const TPair& r = right[j];
      const bool match = kind == kKRVJoinCross || ((!keys || (l.K && r.K && *l.K == *r.K)) && extra(l, r));
      if (!match) continue;
      rows.push_back(row(&l, &r));
      used = true;
      rightUsed[j] = true;
    }
    if (!used && (kind == kKRVJoinLeft || kind == kKRVJoinFull)) rows.push_back(row(&l, nullptr));
  }
  for (size_t j = 0; j < right.size(); ++j)
    if (!rightUsed[j] && (kind == kKRVJoinRight || kind == kKRVJoinFull)) rows.push_back(row(nullptr, &right[j]));
  std::sort(rows.begin(), rows.end());
  return rows;
}

struct TExtra {
  const char* text;  // "" for none
  std::function<bool(const TPair&, const TPair&)> test;
};

const TExtra kExtras[] = {
    {"", [](const TPair&, const TPair&) { return true; }},
    {"L.V = R.W", [](const TPair& l, const TPair& r) { return l.V && r.V && *l.V == *r.V; }},
    {"L.V < R.W", [](const TPair& l, const TPair& r) { return l.V && r.V && *l.V < *r.V; }},
    {"R.W > 20", [](const TPair&, const TPair& r) { return r.V && *r.V > 20; }},
};

// Each test runs on stored tables of the in-memory database and of a
// database file.
class AOJoinTest : public AOTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool UseDisk() const override { return GetParam(); }
  void SetUp() override {
    AOTest::SetUp();
    MakeTable(Spec("L", "V", kLeft));
    MakeTable(Spec("R", "W", kRight));
    MakeTable(Spec("E", "W", {}));
  }

  TTextRows Run(uint8_t kind, bool keys, const char* extra, const std::string& right = "R") {
    TKRVFields leftFields, rightFields;
    if (keys) {
      leftFields.Add("L", "K");
      rightFields.Add(right, "K");
    }
    std::unique_ptr<TKRVSQLExpression> on = *extra ? Condition(extra) : nullptr;
    TKRVAOJoin join(Leaf("L"), std::move(on), &rightFields, &leftFields, false, kind, Leaf(right));
    ResolveList(join, {Column("L", "K"), Column("L", "V"), Column(right, "K"), Column(right, "W")});
    join.Open(true, nullptr, nullptr);
    return Sorted(Read(join));
  }
};

const char* KindName(uint8_t kind) {
  static const char* names[] = {"CROSS", "INNER", "LEFT", "RIGHT", "FULL"};
  return names[kind];
}

TEST_P(AOJoinTest, EveryKindAnswersWhatSQLAnswers) {
  for (uint8_t kind = kKRVJoinInner; kind <= kKRVJoinFull; ++kind) {
    for (const TExtra& extra : kExtras) {
      // On join columns; and with only an ON condition (no usable key),
      // where every pair is tested.
      EXPECT_EQ(Run(kind, true, extra.text), Model(kind, true, extra.test, kLeft, kRight))
          << KindName(kind) << " keys ON " << extra.text;
      if (*extra.text) {
        EXPECT_EQ(Run(kind, false, extra.text), Model(kind, false, extra.test, kLeft, kRight))
            << KindName(kind) << " ON " << extra.text;
      }
    }
  }
  EXPECT_EQ(Run(kKRVJoinCross, false, ""), Model(kKRVJoinCross, false, kExtras[0].test, kLeft, kRight));
}

TEST_P(AOJoinTest, EmptyInputs) {
  for (uint8_t kind = kKRVJoinCross; kind <= kKRVJoinFull; ++kind) {
    const bool keys = kind != kKRVJoinCross;
    EXPECT_EQ(Run(kind, keys, "", "E"), Model(kind, keys, kExtras[0].test, kLeft, {})) << KindName(kind);
  }
  // Only LEFT and FULL keep the left rows.
  EXPECT_EQ(Run(kKRVJoinLeft, true, "", "E").size(), kLeft.size());
  EXPECT_TRUE(Run(kKRVJoinInner, true, "", "E").empty());
}

TEST_P(AOJoinTest, KeyGroupsAndNullKeys) {
  // Key 2 three times on the left and three times on the right: nine pairs.
  TTextRows inner = Run(kKRVJoinInner, true, "");
  EXPECT_EQ(std::count_if(inner.begin(), inner.end(), [](const auto& r) { return r[0] == "2"; }), 9);
  // NULL keys never meet; a FULL join keeps each of them once on its side.
  TTextRows full = Run(kKRVJoinFull, true, "");
  EXPECT_EQ(std::count(full.begin(), full.end(), std::vector<std::string>{"NULL", "30", "NULL", "NULL"}), 1);
  EXPECT_EQ(std::count(full.begin(), full.end(), std::vector<std::string>{"NULL", "NULL", "NULL", "31"}), 1);
}

TEST_P(AOJoinTest, ColumnListsAndTheirErrors) {
  auto join = [&](std::vector<std::pair<std::string, std::string>> left,
                  std::vector<std::pair<std::string, std::string>> right) {
    TKRVFields l, r;
    for (auto& [t, f] : left) l.Add(t, f);
    for (auto& [t, f] : right) r.Add(t, f);
    TKRVAOJoin j(Leaf("L"), nullptr, &r, &l, false, kKRVJoinInner, Leaf("R"));
    return j.LeftJoinFields().size();
  };
  EXPECT_EQ(RaisedCode([&] { join({{"L", "NOPE"}}, {{"R", "K"}}); }), 10331);
  EXPECT_EQ(RaisedCode([&] { join({{"L", "K"}}, {{"R", "NOPE"}}); }), 10332);
  EXPECT_EQ(RaisedCode([&] { join({{"", "K"}}, {{"R", "K"}}); }), 10331);  // K is in both
  EXPECT_EQ(RaisedCode([&] { join({{"L", "K"}}, {{"L", "V"}}); }), 10334);
  EXPECT_EQ(RaisedCode([&] { join({{"L", "K"}}, {}); }), 10330);
  // A pair written the other way round is put right.
  EXPECT_EQ(join({{"R", "W"}}, {{"L", "V"}}), 1u);
  // A plain JOIN with neither ON nor columns is a CROSS join.
  TKRVAOJoin plain(Leaf("L"), nullptr, nullptr, nullptr, false, kKRVJoinInner, Leaf("R"));
  EXPECT_EQ(plain.JoinKind(), kKRVJoinCross);
}

TEST_P(AOJoinTest, NaturalAndUsingColumns) {
  for (uint8_t kind : {kKRVJoinLeft, kKRVJoinRight}) {
    TKRVAOJoin natural(Leaf("L"), nullptr, nullptr, nullptr, true, kind, Leaf("R"));
    // The shared column answers once: the preserved side's.
    ResolveList(natural, {Column("", "K"), Column("", "V"), Column("", "W")});
    natural.Open(true, nullptr, nullptr);
    TTextRows expected;
    for (const auto& m : Model(kind, true, kExtras[0].test, kLeft, kRight))
      expected.push_back({kind == kKRVJoinLeft ? m[0] : m[2], m[1], m[3]});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Sorted(Read(natural)), expected) << KindName(kind);
  }
  TKRVFields l, r;
  l.Add("L", "K");
  r.Add("R", "K");
  TKRVAOJoin on(Leaf("L"), nullptr, &r, &l, false, kKRVJoinInner, Leaf("R"));
  // Without USING the same reference is ambiguous.
  EXPECT_EQ(RaisedCode([&] { ResolveList(on, {Column("", "K")}); }), 10404);
}

INSTANTIATE_TEST_SUITE_P(Stores, AOJoinTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DatabaseFile" : "Memory"; });

}  // namespace
