// The table's planning of a search through a fake index whose keys are
// int32 columns: building the condition list from a cursor, the merge rules,
// merging per index, and choosing the driving conditions by rule and cost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KRVStorageFakes.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVScanConditions.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVTableData.h"

using krvtest::RaisedCode;
using krvtest::TFakeCursor;
using krvtest::TFakeDatabaseData;
using krvtest::TFakeSession;
using krvtest::TFakeTableData;
using krvtest::TNullPageManager;

namespace {

using TNode = TKRVExpression::TNode;

// Only the addresses of these eight ints matter: they stand in for expression nodes, which the
// fake filter compares as pointers and does not read through.
int gNodeStore[8];
// The index must stay within 0 to 7, and equal indexes give the same node, so a test can name one
// node in a filter and in a condition.
TNode* N(int i) { return reinterpret_cast<TNode*>(&gNodeStore[i]); }

// What the fake indexes answer and were asked.
struct TScanIndexState {
  // Read with operator[], so an index the test did not set answers 0 keys.
  std::map<int32_t, int64_t> Keys;  // CountRange answer per index id
  // Makes CountRange raise 20020, to test what is undone when an estimate fails half way.
  bool FailCount = false;
  int CountCalls = 0;
};
// Global because the indexes are made by a plain factory function that gets no test object. SetUp
// replaces it, so no answers or counts carry over to the next test.
TScanIndexState gScan;

// Copies the four bytes instead of casting, as a key buffer need not be aligned for int32. Column
// 1, for example, lies at bytes 4 to 7.
int32_t KeyColumn(const uint8_t* key, int32_t column) {
  int32_t v;
  std::memcpy(&v, key + 4 * column, 4);
  return v;
}

class TScanIndex : public krvtest::TNullIndex {
 public:
  using TNullIndex::TNullIndex;

  // Compares column by column over the first keyFieldCount columns, and the first difference
  // decides. (5,3) against (5,4) is 0 over one column and -1 over two, which is what makes a short
  // key stand for a whole group of entries.
  int32_t CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t keyFieldCount) override {
    for (int32_t i = 0; i < keyFieldCount; ++i) {
      int32_t x = KeyColumn(a, i), y = KeyColumn(b, i);
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
  // Looks at the first condition's operator alone: -1 for a lower bound, 1 for an upper bound, 0
  // for anything else. Two lower bounds therefore also answer -1, so the order it reports does not
  // prove that the two make a range.
  int32_t CompareConditionBounds(const TKRVScanSearchCondition& a, const TKRVScanSearchCondition&) override {
    if (a.Operator == kKRVScanOpGreater || a.Operator == kKRVScanOpGreaterOrEqual) return -1;
    if (a.Operator == kKRVScanOpLess || a.Operator == kKRVScanOpLessOrEqual) return 1;
    return 0;
  }
  // Ignores the bounds and gives the number set for this index id. The call is counted before the
  // possible raise, so a failed estimate counts too.
  int64_t CountRange(int32_t, const TKRVScanSearchCondition*, const TKRVScanSearchCondition*, int64_t) override {
    ++gScan.CountCalls;
    if (gScan.FailCount) KRVRaise(gStorageMessages, 20020);
    return gScan.Keys[FIndexDef->ObjectID];
  }
  // Bytes per index entry, the factor 16 in the cost expectations below.
  int32_t GetEntrySize() override { return 16; }
};

std::unique_ptr<TKRVIndex> MakeScanIndex(TKRVBaseIndexManager* m) { return std::make_unique<TScanIndex>(m); }

// A filter whose root is a list of comparison nodes; it adds no conditions
// of its own (the tests add them).
class TFilter : public TKRVExpression {
 public:
  // The comparisons still to be tested on a record. Once the last is taken out the filter is empty
  // and asks for no record check.
  std::vector<TNode*> Root;
  int ExtractCalls = 0;

  bool IsValidExpression(const std::string&) override { return true; }
  TKRVVariant* GetValue(bool) override { return nullptr; }
  bool GetBooleanValue() override { return false; }
  void SetRecordBuffer(uint8_t*, int32_t) override {}
  bool IsEmpty() override { return Root.empty(); }
  void BindCursor(TKRVCursor*, bool, bool) override {}
  // Adds nothing to the list, so a test sees just the conditions it added itself or that the table
  // built.
  void ExtractScanConditions(TKRVIndexDefs*, TKRVScanSearchConditionArray*, int32_t) override { ++ExtractCalls; }
  bool ExtendScanCondition(TKRVScanSearchCondition*, TKRVIndexDef*) override { return false; }
  // Takes out the comparisons that the conditions at the two positions already answer. A position
  // of -1 matches nothing, and passing the same position twice handles it once.
  void RemoveUsedConditions(TKRVScanSearchConditionArray* conditions, int32_t first, int32_t second) override {
    for (int32_t i = 0; i < conditions->Count(); ++i) {
      if (i != first && i != second) continue;
      const TKRVScanSearchCondition* c = conditions->Items(i);
      // Nodes and Expressions run in parallel: node k belongs to expression k. The test on the
      // expression keeps one filter from dropping a node that belongs to another.
      for (size_t k = 0; k < c->Nodes.size(); ++k)
        if (c->Expressions[k] == this) Root.erase(std::remove(Root.begin(), Root.end(), c->Nodes[k]), Root.end());
    }
  }
  // Appends at the end, so a filter with several nodes may get them back in another order than
  // before.
  void RestoreConditionNode(TNode* node) override { Root.push_back(node); }
  void ParseFilter(TKRVCursor*, const std::string&, bool, bool) override {}
  bool FilterLeftTokensOver() const override { return false; }
  void CreateKeyExpression(TKRVCursor*, const std::string&, const TKRVPlatformVariant&, bool, bool) override {}
  void CreateFieldComparison(TKRVCursor*, const std::string&, uint8_t, const TKRVVariant&) override {}
};

// Index ids of the fixture.
enum : int32_t { kX = 1, kXY = 2, kUniqueX = 3, kAuto = 4, kY = 5 };

// An index condition over int32 key columns; the key is copied by
// AddCondition / Assign.
struct TCond {
  int32_t IndexID;
  // The operator code as a number: 1 is =, 2 is <, 3 is >, 4 is <= and 5 is >=, the order of the
  // signs in Describe.
  uint8_t Operator;
  // Values for the leading key columns. Fewer values than the index has columns make a condition
  // on a prefix of the key.
  std::vector<int32_t> Key;
  // True when a filter expression also holds this comparison. False means nothing else tests it,
  // so a scan not driven by it must check it on each record.
  bool FromExpression = true;
};

// Builds the condition around the caller's own key values and hands it to the list. The pointer
// into c.Key is only borrowed for the call, so temporaries such as {kX, 5, {5}} can be passed.
void Add(TKRVScanSearchConditionArray& list, const TCond& c, TFilter* filter = nullptr, TNode* node = nullptr) {
  TKRVScanSearchCondition s(true);
  s.IndexID = c.IndexID;
  s.Operator = c.Operator;
  s.KeyRecord = reinterpret_cast<uint8_t*>(const_cast<int32_t*>(c.Key.data()));
  // In bytes, while KeyFieldCount is in columns: a key of (5,3) has size 8 and two fields.
  s.KeySize = static_cast<int32_t>(4 * c.Key.size());
  s.KeyFieldCount = static_cast<int32_t>(c.Key.size());
  s.FromExpression = c.FromExpression;
  // Both lists grow together, which keeps each node at the position of its expression.
  if (filter) {
    s.Expressions.push_back(filter);
    s.Nodes.push_back(node);
  }
  list.AddCondition(s);
}

// "=5", "<(5,3)", "expr": the list as text.
std::string Describe(const TKRVScanSearchCondition& c) {
  // Must come first: a condition that carries an expression is shown without looking at its
  // operator or key.
  if (c.Expression) return "expr";
  // Indexed by operator code without a range check, so codes must lie between 0 and 5. Code 0
  // shows as "?".
  static const char* const kOps[] = {"?", "=", "<", ">", "<=", ">="};
  // The index id comes first, so "2=5,3" is an equality on kXY (id 2) with the key (5,3).
  std::string s = std::to_string(c.IndexID) + kOps[c.Operator];
  for (int32_t i = 0; i < c.KeyFieldCount; ++i) s += (i ? "," : "") + std::to_string(KeyColumn(c.KeyRecord, i));
  return s;
}
std::string Describe(const TKRVScanSearchConditionArray& list) {
  std::string s;
  for (int32_t i = 0; i < list.Count(); ++i) s += (i ? " " : "") + Describe(*list.Items(i));
  return s;
}

// Defines an index with every column ascending and case-sensitive. The id goes into ObjectID,
// which is the number conditions name and the fake CountRange looks its answer up by.
TKRVIndexDef* AddDef(TKRVIndexDefs& defs, int32_t id, const std::vector<std::string>& fields, bool unique = false) {
  TKRVIndexDef* d = defs.AddIndexDef();
  d->Name = "I" + std::to_string(id);
  d->ObjectID = id;
  d->Unique = unique;
  TKRVStringList names, dirs, cases;
  for (const std::string& f : fields) {
    names.push_back(f);
    dirs.push_back("ASC");
    cases.push_back("CASE");
  }
  d->SetColumns(names, dirs, cases);
  return d;
}

// Gives each test a table of 1000 records with two integer columns, an auto-increment column and
// five fake indexes. Tests set gScan.Keys to steer the estimates, then call the planning methods
// directly.
class ScanPlanning : public ::testing::Test {
 protected:
  void SetUp() override {
    gScan = TScanIndexState();
    // Registered before the index manager is set up below, and the factory it replaces is kept for
    // TearDown.
    FPrevious = KRVRegisterIndexClass(&MakeScanIndex);
    FTable = new TFakeTableData(&FDatabase);
    FDatabase.AddTableData(FTable);
    FTable->PageManager = &FPages;
    FTable->FieldManager = std::make_unique<TKRVBaseFieldManager>(FTable);
    FTable->IndexManager = std::make_unique<TKRVBaseIndexManager>(FTable, &FPages);
    FTable->CreateRecordManager();
    // The full scan expectations count one more than this, hence the 1001 in them.
    FTable->RecordManager->RecordCount = 1000;

    TKRVFieldDefs fields;
    for (const char* name : {"X", "Y", "AUTO"}) {
      TKRVFieldDef* f = fields.AddFieldDef();
      f->Name = name;
      f->SetDataType(std::string(name) == "AUTO" ? aftAutoIncInteger : aftInteger, 0);
    }
    FTable->FieldManager->FieldDefs.Assign(fields);
    FTable->FieldManager->FieldDefs.CalculateOffsets();

    TKRVIndexDefs defs;
    AddDef(defs, kX, {"X"});
    AddDef(defs, kXY, {"X", "Y"});
    // Same column as kX and differs only in being unique, so tests can tell which of the two
    // properties decides.
    AddDef(defs, kUniqueX, {"X"}, true);
    AddDef(defs, kAuto, {"AUTO", "X"});
    AddDef(defs, kY, {"Y"});
    FTable->IndexManager->SetIndexDefs(defs);
  }
  // The registration is global, so the former factory is put back for whatever runs after this
  // test.
  void TearDown() override { KRVRegisterIndexClass(FPrevious); }

  double P() const { return FPages.PageSize(); }
  double S() const { return FTable->FieldManager->FieldDefs.GetStoredRecordSize(); }

  // ChooseConditions forward / backward from the start of the table.
  std::pair<int32_t, int32_t> Choose(TKRVScanSearchConditionArray& list, bool forward = true,
                                     int32_t currentIndex = -1, TKRVRecordFilterMethod callback = {}) {
    // 99 is neither a list position used here nor the -1 for nothing chosen, so an output that
    // ChooseConditions leaves unset shows up in the comparison.
    int32_t primary = 99, secondary = 99;
    // The call takes the secondary output before the primary one, while the returned pair has the
    // primary first.
    FTable->ChooseConditions(3, list, secondary, primary, callback, forward, TKRVRecordID{}, currentIndex);
    return {primary, secondary};
  }

  TKRVIndexClassFactory FPrevious = nullptr;
  // Declared before FDatabase so that it is destroyed after it: the table the database owns holds
  // a pointer to this page manager.
  TNullPageManager FPages;
  TFakeDatabaseData FDatabase;
  TFakeTableData* FTable = nullptr;  // owned by FDatabase
};

// ---- the merge rules ----

struct TMergeCase {
  TCond A, B;
  const char* Result;  // "empty", "both" or the merged condition
};

// A key prefix is compared over its own columns only, and that decides which bound is narrower.
// The entry (5,4) passes <=5 but not <=(5,3), so for <= the longer key wins. The entry (5,1)
// passes <(5,3) but not <5, so for < the shorter key wins. "both" marks pairs that no single
// condition can replace, such as <10 with >=5.
const TMergeCase kMergeCases[] = {
    {{kXY, 1, {5}}, {kXY, 1, {5}}, "2=5"},
    {{kXY, 1, {5}}, {kXY, 1, {5, 3}}, "2=5,3"},  // more
    {{kXY, 1, {5}}, {kXY, 1, {6}}, "empty"},
    {{kXY, 1, {5}}, {kXY, 2, {6}}, "2=5"},
    {{kXY, 1, {5}}, {kXY, 2, {5}}, "empty"},
    {{kXY, 1, {5}}, {kXY, 3, {5}}, "empty"},
    {{kXY, 1, {5}}, {kXY, 4, {5}}, "2=5"},
    {{kXY, 1, {5}}, {kXY, 4, {5, 3}}, "both"},  // A has fewer fields
    {{kXY, 1, {5}}, {kXY, 5, {6}}, "empty"},
    {{kXY, 2, {5}}, {kXY, 2, {3}}, "2<3"},
    {{kXY, 2, {5}}, {kXY, 2, {5, 3}}, "2<5"},  // fewer
    {{kXY, 2, {5}}, {kXY, 3, {5}}, "empty"},
    {{kXY, 2, {10}}, {kXY, 5, {5}}, "both"},
    {{kXY, 2, {5}}, {kXY, 5, {5}}, "empty"},
    {{kXY, 2, {5, 3}}, {kXY, 5, {5}}, "both"},
    {{kXY, 3, {5}}, {kXY, 3, {5, 3}}, "2>5"},
    {{kXY, 3, {5}}, {kXY, 4, {5}}, "empty"},
    {{kXY, 3, {4}}, {kXY, 5, {5}}, "2>=5"},
    {{kXY, 4, {5}}, {kXY, 1, {5, 3}}, "2=5,3"},
    {{kXY, 4, {5}}, {kXY, 2, {5}}, "both"},
    {{kXY, 4, {5}}, {kXY, 4, {5, 3}}, "2<=5,3"},  // more
    {{kXY, 4, {5}}, {kXY, 5, {5}}, "2=5"},        // equal
    {{kXY, 4, {5}}, {kXY, 5, {5, 3}}, "both"},
    {{kXY, 4, {4}}, {kXY, 5, {5}}, "empty"},
    {{kXY, 5, {5}}, {kXY, 1, {4}}, "empty"},
    {{kXY, 5, {5}}, {kXY, 2, {5, 3}}, "both"},
    {{kXY, 5, {5}}, {kXY, 3, {5}}, "2>5"},
    {{kXY, 5, {5}}, {kXY, 4, {5}}, "2=5"},
    {{kXY, 5, {5}}, {kXY, 5, {7}}, "2>=7"},
};

TEST_F(ScanPlanning, MergeRulesTable) {
  for (const TMergeCase& c : kMergeCases) {
    TKRVScanSearchConditionArray list;
    Add(list, c.A);
    Add(list, c.B);
    std::unique_ptr<TKRVScanSearchCondition> merged;
    // Starts as true, so a pair that can hold together passes only if MergeConditions clears it.
    bool empty = true;
    FTable->MergeConditions(*list.Items(0), *list.Items(1), merged, empty);
    // Empty is looked at first. A null merged condition without empty means that both conditions
    // have to stay.
    std::string got = empty ? "empty" : merged ? Describe(*merged) : "both";
    EXPECT_EQ(got, c.Result) << Describe(list);
    if (merged) {
      // The merged condition must own its key and not lean on the key of either source condition.
      EXPECT_FALSE(merged->KeyNotOwned);
    }
  }
}

// With =5 and <(5,3) neither implies the other: (5,1) passes both, while (5,4) passes only the
// equality. With =(5,3) and >5 the equality's key covers the bound's column, so the answer is
// settled.
TEST_F(ScanPlanning, AnEqualityMergesWithAStrictBoundOnlyOverAsManyFields) {
  struct TCase {
    TCond A, B;
    bool Can;
  };
  // A true answer does not promise one merged condition: =5 with <=(5,3) may be tried here, yet
  // the table above expects "both" for it.
  const TCase cases[] = {
      {{kXY, 1, {5}}, {kXY, 2, {5, 3}}, false}, {{kXY, 3, {5, 3}}, {kXY, 1, {5}}, false},
      {{kXY, 1, {5, 3}}, {kXY, 3, {5}}, true},  {{kXY, 1, {5}}, {kXY, 4, {5, 3}}, true},
      {{kXY, 2, {5}}, {kXY, 3, {5, 3}}, true},
  };
  for (const TCase& c : cases) {
    TKRVScanSearchConditionArray list;
    Add(list, c.A);
    Add(list, c.B);
    EXPECT_EQ(FTable->CanMergeConditions(*list.Items(0), *list.Items(1)), c.Can) << Describe(list);
  }
}

// ---- merging a list ----

struct TCombineCase {
  std::vector<TCond> Conditions;
  const char* Result;  // "empty" (list unchanged) or the new list
};

// Conditions on one index are gathered at the place of its first one: >=1 on kY, <3 on kX, <4 on
// kY comes out as kY, kY, kX. Repeats collapse, so >=5, <9, >=5, <9 leaves two conditions.
TEST_F(ScanPlanning, CombineTable) {
  const TCombineCase cases[] = {
      {{{kX, 5, {5}}, {kX, 2, {10}}}, "1>=5 1<10"},
      {{{kX, 1, {5}}, {kX, 1, {6}}}, "empty"},
      {{{kX, 4, {5}}, {kX, 5, {5}}}, "1=5"},
      {{{kX, 2, {5}}, {kX, 2, {3}}}, "1<3"},
      {{{kX, 5, {5}}, {kX, 2, {9}}, {kX, 5, {5}}, {kX, 2, {9}}}, "1>=5 1<9"},
      {{{kY, 5, {1}}, {kX, 2, {3}}, {kY, 2, {4}}}, "5>=1 5<4 1<3"},
      {{{kXY, 1, {5}}, {kXY, 2, {5, 3}}}, "2=5 2<5,3"},
      // One condition on each index: nothing merges, the order stays.
      {{{kY, 5, {1}}, {kX, 2, {3}}}, "5>=1 1<3"},
      {{{kX, 1, {4}}}, "1=4"},
  };
  for (const TCombineCase& c : cases) {
    TKRVScanSearchConditionArray list;
    for (const TCond& cond : c.Conditions) Add(list, cond);
    std::string before = Describe(list);
    bool empty = false;
    FTable->CombineConditions(list, empty);
    EXPECT_EQ(empty ? "empty" : Describe(list), c.Result) << before;
    // A contradiction is reported through the flag alone, and the list keeps the conditions it
    // had, in their order.
    if (empty) {
      EXPECT_EQ(Describe(list), before);
    }
  }
}

TEST_F(ScanPlanning, CombinePutsExpressionConditionsLastAndKeepsTheirNodes) {
  TFilter filter;
  TKRVScanSearchConditionArray list;
  list.AddExpression(&filter);
  Add(list, {kX, 5, {5}}, &filter, N(1));
  Add(list, {kX, 5, {7}}, &filter, N(2));
  bool empty = true;
  FTable->CombineConditions(list, empty);
  ASSERT_FALSE(empty);
  ASSERT_EQ(Describe(list), "1>=7 expr");
  // x >= 7 implies x >= 5, and the survivor carries only its own node. If it carried N(1) as well,
  // a scan would treat that comparison as one it had used.
  EXPECT_EQ(list.Items(0)->Nodes, std::vector<TNode*>{N(2)});
  EXPECT_TRUE(list.Items(0)->FromExpression);
  EXPECT_EQ(list.Items(1)->Expression, &filter);
}

TEST_F(ScanPlanning, CombineWithOneConditionPerIndexMovesTheExpressionsBehindThem) {
  // The WHERE's expression comes first and the comparisons taken from it
  // after: the index conditions go ahead, every condition keeps its key and
  // nodes, and the expressions keep their order.
  TFilter first;
  TFilter second;
  TKRVScanSearchConditionArray list;
  list.AddExpression(&first);
  Add(list, {kY, 5, {1}}, &first, N(1));
  list.AddExpression(&second);
  Add(list, {kUniqueX, 1, {8}}, &first, N(2));
  bool empty = true;
  FTable->CombineConditions(list, empty);
  ASSERT_FALSE(empty);
  ASSERT_EQ(Describe(list), "5>=1 3=8 expr expr");
  EXPECT_EQ(list.Items(0)->Nodes, std::vector<TNode*>{N(1)});
  EXPECT_EQ(list.Items(1)->Nodes, std::vector<TNode*>{N(2)});
  EXPECT_TRUE(list.Items(1)->FromExpression);
  EXPECT_EQ(list.Items(2)->Expression, &first);
  EXPECT_EQ(list.Items(3)->Expression, &second);
}

TEST_F(ScanPlanning, AConditionOnAnUnknownIndexRaises20058) {
  TKRVScanSearchConditionArray list;
  // Two conditions on the same index make merging necessary, which is where the index is looked
  // up. The count checked afterwards shows that the raise left the list whole.
  Add(list, {77, 1, {5}});
  Add(list, {77, 1, {6}});
  bool empty = false;
  EXPECT_EQ(RaisedCode([&] { FTable->CombineConditions(list, empty); }), 20058);
  EXPECT_EQ(list.Count(), 2);
  TKRVScanSearchConditionArray one;
  Add(one, {77, 1, {5}});
  uint8_t record[8] = {};
  EXPECT_EQ(RaisedCode([&] { FTable->KeyConditionHolds(*one.Items(0), record); }), 20058);
}

// ---- choosing ----

TEST_F(ScanPlanning, AUniqueSingleColumnEqualityIsChosenWithoutAnEstimate) {
  FTable->RecordManager->RecordCount = 1;
  TKRVScanSearchConditionArray list;
  Add(list, {kX, 5, {5}});
  Add(list, {kUniqueX, 1, {5}});
  // Position 1 is the unique equality, chosen over the range in front of it. The -1 says there is
  // no second bound.
  EXPECT_EQ(Choose(list), std::make_pair(1, -1));
  // No CountRange call at all: at most one entry can match, so there is nothing to estimate.
  EXPECT_EQ(gScan.CountCalls, 0);

  // An auto-increment first column is unique-like, but the index has two
  // columns: the estimate decides (a full scan is cheaper here).
  EXPECT_TRUE(FTable->IsUniqueLikeIndex(kAuto));
  // kX has the same column as kUniqueX but is neither declared unique nor led by the
  // auto-increment column.
  EXPECT_FALSE(FTable->IsUniqueLikeIndex(kX));
  TKRVScanSearchConditionArray autoList;
  Add(autoList, {kAuto, 1, {5}});
  Choose(autoList);
  EXPECT_EQ(gScan.CountCalls, 1);
}

TEST_F(ScanPlanning, ASingleConditionOnTheCursorsIndexIsChosen) {
  TKRVScanSearchConditionArray list;
  Add(list, {kX, 3, {5}});
  gScan.Keys[kX] = 1000000;  // the estimate would refuse it
  // The cursor already walks kX, so the condition is taken without asking for a count.
  EXPECT_EQ(Choose(list, true, kX), std::make_pair(0, -1));
  EXPECT_EQ(gScan.CountCalls, 0);
  // With the cursor on kY the estimate does apply, and a million keys against 1000 records loses
  // to the full scan.
  EXPECT_EQ(Choose(list, true, kY), std::make_pair(-1, -1));
}

TEST_F(ScanPlanning, WithoutIndexConditionsNothingIsChosen) {
  TFilter filter;
  // The filter has a comparison in it, so nothing is chosen because an expression offers no key to
  // seek by, not because the filter is empty.
  filter.Root = {N(1)};
  TKRVScanSearchConditionArray list;
  list.AddExpression(&filter);
  EXPECT_EQ(Choose(list), std::make_pair(-1, -1));
  EXPECT_EQ(Choose(list, true, kX), std::make_pair(-1, -1));
}

TEST_F(ScanPlanning, ARangeIsChosenAsLowerThenUpperBoundInTheScanDirection) {
  gScan.Keys[kX] = 5;
  TKRVScanSearchConditionArray list;
  // The upper bound is put first in the list, so the expected pairs can only come from the kind of
  // bound and the direction, not from list order.
  Add(list, {kX, 2, {10}});
  Add(list, {kX, 5, {5}});
  EXPECT_EQ(Choose(list, true), std::make_pair(1, 0));
  // Backward the scan starts at <10, position 0, and ends at >=5, position 1.
  EXPECT_EQ(Choose(list, false), std::make_pair(0, 1));
}

TEST_F(ScanPlanning, TheCheapestIndexWinsAndTiesKeepTheFirst) {
  // Cost here is keys * 16 / 512 pages: 50 keys give 1.5625, 20 keys give 0.625. kY and kXY tie at
  // 0.625, and kY at position 1 stands first.
  gScan.Keys[kX] = 50;
  gScan.Keys[kY] = 20;
  gScan.Keys[kXY] = 20;
  TKRVScanSearchConditionArray list;
  Add(list, {kX, 5, {5}});
  Add(list, {kY, 5, {5}});
  Add(list, {kXY, 5, {5}});
  EXPECT_EQ(Choose(list), std::make_pair(1, -1));
}

TEST_F(ScanPlanning, TwoBoundsFromOneSideAreNotPaired) {
  // (x,y) >= (5,3) and x > 5 both stay; scanning from one to the other as
  // an end bound would stop at the first key.
  gScan.Keys[kXY] = 5;
  TKRVScanSearchConditionArray list;
  Add(list, {kXY, 5, {5, 3}});
  Add(list, {kXY, 3, {5}});
  EXPECT_EQ(Choose(list), std::make_pair(0, -1));
  // An equality and a bound over more fields both survive merging too. Going backward the equality
  // still drives alone, and the bound is not taken as the end of the scan.
  TKRVScanSearchConditionArray withEqual;
  Add(withEqual, {kXY, 1, {5}});
  Add(withEqual, {kXY, 4, {5, 3}});
  EXPECT_EQ(Choose(withEqual, false), std::make_pair(0, -1));
}

TEST_F(ScanPlanning, AFullScanCheaperThanTheIndexWins) {
  // Pages: the index 600 * 16 / 512 = 18.75, the table 1001 * S / 512.
  gScan.Keys[kX] = 600;
  TKRVScanSearchConditionArray list;
  Add(list, {kX, 5, {5}});
  EXPECT_EQ(Choose(list, true, -1), std::make_pair(0, -1));
  // 999 keys: below the 1000 records, yet more pages than the full scan.
  gScan.Keys[kX] = 999;
  // Passing the same position twice costs a scan driven by that single condition. 999 * 16 / 512
  // is about 31.2 pages, which the full scan has to undercut for the choice below to mean
  // anything.
  EXPECT_LT(FTable->FullScanCost(3, TKRVRecordID{}, -1), FTable->IndexScanCost(3, list, 0, 0, {}, -1));
  EXPECT_EQ(Choose(list, true, -1), std::make_pair(-1, -1));
}

// A walk in the cursor's order goes through the cursor's index from the
// record it stands on, however near the file's end that record lies: a
// range on that same index passes a part of the same entries after one
// seek, so it is never traded for the walk. On another order the estimate
// decides as before.
TEST_F(ScanPlanning, ARangeOnTheCursorsIndexIsSoughtWhereverTheRecordLiesInTheFile) {
  // Places any record at 999 of 1000, so a walk onward from it looks almost free.
  struct TNearTheEnd : TFakeRecordManager {
    TNearTheEnd() : TFakeRecordManager(0) {}
    int64_t EstimateRecNo(int32_t, const TKRVRecordID&) override { return 999; }
  };
  FTable->RecordManager = std::make_unique<TNearTheEnd>();
  // The replacement manager does not have the count that SetUp gave the first one.
  FTable->RecordManager->RecordCount = 1000;
  gScan.Keys[kX] = 500;
  TKRVScanSearchConditionArray list;
  Add(list, {kX, 2, {10}});
  Add(list, {kX, 5, {5}});
  // Secures the premise: by cost alone the walk would win, so the range chosen next must come from
  // the rule about the cursor's own index.
  ASSERT_LT(FTable->FullScanCost(3, TKRVRecordID{990, 0}, kX), FTable->IndexScanCost(3, list, 1, 0, {}, kX));
  int32_t primary = 99, secondary = 99;
  FTable->ChooseConditions(3, list, secondary, primary, {}, true, TKRVRecordID{990, 0}, kX);
  EXPECT_EQ(std::make_pair(primary, secondary), std::make_pair(1, 0));
  // Same list and record but no cursor index: now the cost decides, and the short rest of the file
  // beats 500 keys.
  FTable->ChooseConditions(3, list, secondary, primary, {}, true, TKRVRecordID{990, 0}, -1);
  EXPECT_EQ(std::make_pair(primary, secondary), std::make_pair(-1, -1));
}

TEST_F(ScanPlanning, CostFormulas) {
  gScan.Keys[kX] = 100;
  TKRVScanSearchConditionArray list;
  Add(list, {kX, 5, {5}});
  // k is the number of keys the fake reports and e its entry size, so k * e / P is 100 * 16 / 512
  // = 3.125 pages.
  const double k = 100, e = 16;
  EXPECT_DOUBLE_EQ(FTable->IndexScanCost(3, list, 0, 0, {}, -1), k * e / P());
  EXPECT_DOUBLE_EQ(FTable->IndexScanCost(3, list, 0, 0, {}, kX), k * e / P());
  // When the cursor's order is another index than the one scanned, the index pages count twice and
  // the records have to be read as well.
  EXPECT_DOUBLE_EQ(FTable->IndexScanCost(3, list, 0, 0, {}, kY), 2 * k * e / P() + S() / P() * k);
  // This condition is not driving the scan and no expression holds it, so each of the 100 records
  // must be read, which adds S / P * k.
  Add(list, {kY, 5, {5}, false});  // must be tested on each record
  EXPECT_DOUBLE_EQ(FTable->IndexScanCost(3, list, 0, 0, {}, -1), k * e / P() + S() / P() * k);
  EXPECT_DOUBLE_EQ(FTable->FullScanCost(3, TKRVRecordID{}, -1), 1001 * S() / P());
  // In index order every record is charged as a full page, instead of the S / P share it has when
  // the file is read straight through.
  EXPECT_DOUBLE_EQ(FTable->FullScanCost(3, TKRVRecordID{}, kX), 1001);
  FTable->PageManager = nullptr;  // no page size: no estimate, never a division by 0
  EXPECT_TRUE(std::isinf(FTable->IndexScanCost(3, list, 0, 0, {}, -1)));
  EXPECT_EQ(Choose(list), std::make_pair(-1, -1));
}

TEST_F(ScanPlanning, TheEstimateTakesTheUsedComparisonsOutAndPutsThemBack) {
  TFilter filter;
  // The same node as the condition below carries, so using that condition empties the filter.
  filter.Root = {N(1)};
  TKRVScanSearchConditionArray list;
  list.AddExpression(&filter);
  Add(list, {kX, 5, {5}}, &filter, N(1));
  gScan.Keys[kX] = 100;
  // The filter is empty without x >= 5: no record check.
  EXPECT_DOUBLE_EQ(FTable->IndexScanCost(3, list, 1, 1, {}, -1), 100 * 16 / P());
  EXPECT_EQ(filter.Root, std::vector<TNode*>{N(1)});
  // The failure strikes while N(1) is out of the filter. It has to be put back on this path too,
  // or later filtering would silently lose x >= 5.
  gScan.FailCount = true;
  EXPECT_EQ(RaisedCode([&] { FTable->IndexScanCost(3, list, 1, 1, {}, -1); }), 20020);
  EXPECT_EQ(filter.Root, std::vector<TNode*>{N(1)});
}

TEST_F(ScanPlanning, NeedsRecordCheck) {
  TFilter emptyFilter, filter;
  filter.Root = {N(3)};
  TKRVScanSearchConditionArray list;
  // An empty expression is in the list from the start, which shows that its presence alone does
  // not call for a check.
  list.AddExpression(&emptyFilter);
  Add(list, {kX, 5, {5}});
  Add(list, {kX, 2, {9}, false});
  // Positions 1 and 2 both drive the scan, so the walk itself guarantees them and nothing is left
  // to test.
  EXPECT_FALSE(FTable->NeedsRecordCheck(list, 1, {}, 2));
  // Now x < 9 at position 2 is unused, and with FromExpression false no filter would catch it.
  EXPECT_TRUE(FTable->NeedsRecordCheck(list, 1, {}, -1));
  TKRVRecordFilterMethod callback;
  // A callback has to see the record itself, so the check is needed even if every condition is
  // used.
  callback.Code = [](void*, uint8_t*) { return true; };
  EXPECT_TRUE(FTable->NeedsRecordCheck(list, 1, callback, 2));
  list.AddExpression(&filter);
  EXPECT_TRUE(FTable->NeedsRecordCheck(list, 1, {}, 2));
}

TEST_F(ScanPlanning, KeyConditionHoldsTable) {
  const int32_t record[2] = {5, 3};
  struct TCase {
    TCond Condition;
    bool Holds;
  };
  // Each key is compared over its own length: the record (5,3) passes <(5,4) but not <5, since
  // over one column it is equal. An operator code of 0 holds for no record.
  const TCase cases[] = {
      {{kXY, 1, {5}}, true},     {{kXY, 1, {5, 4}}, false}, {{kXY, 2, {5, 4}}, true}, {{kXY, 2, {5}}, false},
      {{kXY, 3, {4}}, true},     {{kXY, 3, {5}}, false},    {{kXY, 4, {5}}, true},    {{kXY, 4, {5, 2}}, false},
      {{kXY, 5, {5, 3}}, true},  {{kXY, 5, {6}}, false},    {{kXY, 0, {5}}, false},
  };
  for (const TCase& c : cases) {
    TKRVScanSearchConditionArray list;
    Add(list, c.Condition);
    EXPECT_EQ(FTable->KeyConditionHolds(*list.Items(0), reinterpret_cast<const uint8_t*>(record)), c.Holds)
        << Describe(list);
  }
}

// ---- building the list ----

TEST_F(ScanPlanning, BuildTakesKeyExpressionsRangeAndPositionInOrder) {
  TFakeSession session;
  session.SessionID = 3;
  TFakeCursor cursor;
  cursor.Session = &session;
  cursor.CurrentIndexID = kXY;
  cursor.KeyRecordSize = 8;
  cursor.RecordBufferSize = 8;
  auto* filter = new TFilter;
  cursor.FilterExpression.reset(filter);
  TFilter linked, locate;
  cursor.LinkedFilterExpression = &linked;
  // Two columns each, but the field counts below decide how many are used: both of start, only the
  // first of end and of current. Hence "2<=9" and "2<4" in the expected text.
  int32_t start[2] = {1, 2}, end[2] = {9, 9}, current[2] = {4, 4};
  cursor.RangeStartKey = reinterpret_cast<uint8_t*>(start);
  cursor.RangeEndKey = reinterpret_cast<uint8_t*>(end);
  cursor.RangeStartFieldCount = 2;
  cursor.RangeEndFieldCount = 1;
  // Turns the lower bound into > instead of >=. The upper bound is not marked and stays <=.
  cursor.RangeStartExclusive = true;
  cursor.KeyFieldCount = 1;
  cursor.KeySearchBuffer = reinterpret_cast<uint8_t*>(current);
  // The cursor now stands on a record, so a condition is added to move past it.
  cursor.BeforeFirst = false;

  TKRVScanSearchConditionArray key;
  Add(key, {kXY, 1, {4}});
  TKRVScanSearchConditionArray list;
  FTable->BuildScanConditions(cursor, list, key.Items(0), &locate, false);
  // The last argument above asks for a backward search, so the position condition is <4. The key
  // condition leads, then come the three expressions, the range and the position.
  EXPECT_EQ(Describe(list), "2=4 expr expr expr 2>1,2 2<=9 2<4");
  EXPECT_EQ(list.Items(1)->Expression, &locate);
  EXPECT_EQ(list.Items(2)->Expression, filter);
  EXPECT_EQ(list.Items(3)->Expression, &linked);
  EXPECT_NE(list.Items(4)->KeyRecord, cursor.RangeStartKey);  // a copy
  EXPECT_EQ(locate.ExtractCalls + filter->ExtractCalls + linked.ExtractCalls, 3);

  // No position condition before the first record; forward skips with >.
  TKRVScanSearchConditionArray forward;
  // Without range keys both bounds disappear, although their field counts are still set.
  cursor.RangeStartKey = cursor.RangeEndKey = nullptr;
  FTable->BuildScanConditions(cursor, forward, nullptr, nullptr, true);
  EXPECT_EQ(Describe(forward), "expr expr 2>4");
  cursor.BeforeFirst = true;
  TKRVScanSearchConditionArray atStart;
  FTable->BuildScanConditions(cursor, atStart, nullptr, nullptr, true);
  EXPECT_EQ(Describe(atStart), "expr expr");
}

TEST_F(ScanPlanning, AKeySearchWithoutAnIndexRaises20258) {
  TFakeCursor cursor;
  // No index id is set here, only the operator.
  TKRVScanSearchCondition noIndex;
  noIndex.Operator = kKRVScanOpEqual;
  TKRVScanSearchConditionArray list;
  std::string message;
  EXPECT_EQ(RaisedCode([&] { FTable->BuildScanConditions(cursor, list, &noIndex, nullptr, true); }, &message),
            20258);
  // rfind from position 0 matches a prefix only, so the message may go on after this text.
  EXPECT_EQ(message.rfind("No active index is set for Key search. Set Table.IndexName to the index on search fields.", 0),
            0u);
  // The check comes before the list is touched, so a refused search leaves no partial list behind.
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
