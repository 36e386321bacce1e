#include "engine/foundation/KRVScanConditions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVMetaData.h"
#include "KRVTestUtil.h"

namespace {

using krvtest::RaisedCode;
using TNode = TKRVExpression::TNode;

// Stand-in node addresses: only compared, never dereferenced.
int gNodeStore[8];
TNode* N(int i) { return reinterpret_cast<TNode*>(&gNodeStore[i]); }

// An expression whose root is an AND list of comparisons, each on one
// column of one index.
class TScanFakeExpression : public TKRVExpression {
 public:
  struct TComparison {
    int32_t IndexID;
    int32_t Column;
    TNode* Node;
  };
  std::vector<TComparison> Comparisons;
  std::vector<TNode*> Root;
  int32_t SessionSeen = -99;
  int ExtendCalls = 0;
  bool AlwaysExtends = false;

  bool IsValidExpression(const std::string&) override { return true; }
  TKRVVariant* GetValue(bool) override { return nullptr; }
  bool GetBooleanValue() override { return false; }
  void SetRecordBuffer(uint8_t*, int32_t) override {}
  bool IsEmpty() override { return Root.empty(); }
  void BindCursor(TKRVCursor*, bool, bool) override {}
  void ExtractScanConditions(TKRVIndexDefs*, TKRVScanSearchConditionArray* conditions, int32_t sessionID) override {
    SessionSeen = sessionID;
    for (const TComparison& c : Comparisons) {
      if (c.Column != 0) continue;
      TKRVScanSearchCondition condition;
      condition.IndexID = c.IndexID;
      condition.Operator = kKRVScanOpEqual;
      condition.KeyFieldCount = 1;
      condition.FromExpression = true;
      condition.Expressions.push_back(this);
      condition.Nodes.push_back(c.Node);
      conditions->AddCondition(condition);
    }
  }
  bool ExtendScanCondition(TKRVScanSearchCondition* condition, TKRVIndexDef*) override {
    ++ExtendCalls;
    if (AlwaysExtends) return true;
    for (const TComparison& c : Comparisons) {
      if (c.IndexID != condition->IndexID || c.Column != condition->KeyFieldCount) continue;
      condition->Expressions.push_back(this);
      condition->Nodes.push_back(c.Node);
      ++condition->KeyFieldCount;
      return true;
    }
    return false;
  }
  void RemoveUsedConditions(TKRVScanSearchConditionArray* conditions, int32_t first, int32_t second) override {
    for (int32_t i = 0; i < conditions->Count(); ++i) {
      if (i != first && i != second) continue;
      const TKRVScanSearchCondition* c = conditions->Items(i);
      for (size_t k = 0; k < c->Nodes.size(); ++k)
        if (c->Expressions[k] == this) Root.erase(std::remove(Root.begin(), Root.end(), c->Nodes[k]), Root.end());
    }
  }
  void RestoreConditionNode(TNode* node) override { Root.push_back(node); }
  void ParseFilter(TKRVCursor*, const std::string&, bool, bool) override {}
  bool FilterLeftTokensOver() const override { return false; }
  void CreateKeyExpression(TKRVCursor*, const std::string&, const TKRVPlatformVariant&, bool, bool) override {}
  void CreateFieldComparison(TKRVCursor*, const std::string&, uint8_t, const TKRVVariant&) override {}
};

// Appends an index condition on `indexId` with KeyFieldCount 1.
TKRVScanSearchCondition* AddIndexCondition(TKRVScanSearchConditionArray& list, int32_t indexId, bool fromExpression) {
  TKRVScanSearchCondition c;
  c.IndexID = indexId;
  c.Operator = kKRVScanOpGreater;
  c.KeyFieldCount = 1;
  c.FromExpression = fromExpression;
  return list.AddCondition(c);
}

// ---- index position cache ----

TEST(KRVIndexPositionCache, TrustedOnlyForTheStampItWasStoredWith) {
  TKRVIndexPositionCache cache;
  EXPECT_EQ(cache.IndexID, -1);
  EXPECT_EQ(cache.ChangeCount, -1);
  EXPECT_EQ(cache.Path.LevelCount, 0);
  // An empty cache matches nothing, not even its own empty stamp.
  EXPECT_FALSE(cache.IsValidFor(-1, 0, 0, -1));

  TKRVKeyPath path;
  path.Push(10, 3, 7);
  path.Push(22, 1, 5);
  cache.Store(path, 41, 9, 2, 17);
  EXPECT_EQ(cache.Path.LevelCount, 2);
  EXPECT_EQ(cache.Path.Items[1].PageNo, 22);
  EXPECT_TRUE(cache.IsValidFor(41, 9, 2, 17));
  struct Stamp { int32_t index, page, slot, change; };
  for (const Stamp& s : {Stamp{42, 9, 2, 17}, Stamp{41, 8, 2, 17}, Stamp{41, 9, 3, 17}, Stamp{41, 9, 2, 18}})
    EXPECT_FALSE(cache.IsValidFor(s.index, s.page, s.slot, s.change)) << s.index << " " << s.page << " " << s.slot;

  cache.Clear();
  EXPECT_FALSE(cache.IsValidFor(41, 9, 2, 17));
  EXPECT_EQ(cache.Path.LevelCount, 0);
}

// ---- one condition ----

TEST(KRVScanSearchCondition, StartsEmptyAndInvalid) {
  TKRVScanSearchCondition c(true);
  EXPECT_TRUE(c.KeyNotOwned);
  EXPECT_EQ(c.Expression, nullptr);
  EXPECT_EQ(c.Operator, kKRVScanOpNone);
  EXPECT_EQ(c.KeyRecord, nullptr);
  EXPECT_EQ(c.KeySize, 0);
  EXPECT_EQ(c.KeyFieldCount, 0);
  EXPECT_EQ(c.IndexID, -1);
  EXPECT_FALSE(c.FromExpression);
  EXPECT_FALSE(c.PartialKey);
  EXPECT_TRUE(c.Expressions.empty());
  EXPECT_TRUE(c.Nodes.empty());
  EXPECT_FALSE(c.IsValid());
}

TEST(KRVScanSearchCondition, AssignCopiesTheKeyAndSharesTheLists) {
  TScanFakeExpression e;
  uint8_t foreignKey[4] = {1, 2, 3, 4};  // not an engine block: must never be freed
  TKRVScanSearchCondition source(true);
  source.KeyRecord = foreignKey;
  source.KeySize = 4;
  source.KeyFieldCount = 2;
  source.IndexID = 12;
  source.Operator = kKRVScanOpLessOrEqual;
  source.FromExpression = true;
  source.PartialKey = true;
  source.Expressions = {&e, &e};
  source.Nodes = {N(0), N(1)};

  TKRVScanSearchCondition copy;
  copy.KeyRecord = static_cast<uint8_t*>(EngineMemoryManager->GetMem(16));  // freed by Assign
  copy.KeySize = 16;
  copy.Assign(source);
  ASSERT_NE(copy.KeyRecord, nullptr);
  EXPECT_NE(copy.KeyRecord, foreignKey);
  EXPECT_EQ(EngineMemoryManager->GetMemSize(copy.KeyRecord), 4);
  EXPECT_EQ(std::memcmp(copy.KeyRecord, foreignKey, 4), 0);
  EXPECT_FALSE(copy.KeyNotOwned);
  EXPECT_EQ(copy.KeySize, 4);
  EXPECT_EQ(copy.KeyFieldCount, 2);
  EXPECT_EQ(copy.IndexID, 12);
  EXPECT_EQ(copy.Operator, kKRVScanOpLessOrEqual);
  EXPECT_TRUE(copy.FromExpression);
  EXPECT_TRUE(copy.PartialKey);
  EXPECT_EQ(copy.Expressions, source.Expressions);
  EXPECT_EQ(copy.Nodes, source.Nodes);

  // The source's key is not its own: FreeKey leaves it alone.
  source.FreeKey();
  EXPECT_EQ(source.KeyRecord, foreignKey);
  // The copy's key is: FreeKey releases it and forgets it.
  copy.FreeKey();
  EXPECT_EQ(copy.KeyRecord, nullptr);
}

TEST(KRVScanSearchCondition, AssignWithoutKeyLeavesNoKeyAndOwnership) {
  TKRVScanSearchCondition source;
  source.IndexID = 3;
  TKRVScanSearchCondition copy(true);
  copy.Assign(source);
  EXPECT_EQ(copy.KeyRecord, nullptr);
  EXPECT_FALSE(copy.KeyNotOwned);
  EXPECT_EQ(copy.IndexID, 3);
}

TEST(KRVScanSearchCondition, AssignToItselfKeepsTheKey) {
  TKRVScanSearchCondition c;
  c.KeyRecord = static_cast<uint8_t*>(EngineMemoryManager->GetMem(3));
  std::memcpy(c.KeyRecord, "abc", 3);
  c.KeySize = 3;
  uint8_t* before = c.KeyRecord;
  c.Assign(c);
  EXPECT_EQ(c.KeyRecord, before);
  EXPECT_EQ(std::memcmp(c.KeyRecord, "abc", 3), 0);
}

TEST(KRVScanSearchCondition, FailedAssignChangesNothing) {
  TKRVScanSearchCondition source;
  uint8_t byte = 0;
  source.KeyRecord = &byte;
  source.KeySize = 0;  // a key of no bytes cannot be allocated
  source.IndexID = 5;
  TKRVScanSearchCondition target;
  target.KeyRecord = static_cast<uint8_t*>(EngineMemoryManager->GetMem(2));
  target.KeySize = 2;
  target.IndexID = 9;
  uint8_t* before = target.KeyRecord;
  EXPECT_EQ(RaisedCode([&] { target.Assign(source); }), 30286);
  EXPECT_EQ(target.KeyRecord, before);
  EXPECT_EQ(target.KeySize, 2);
  EXPECT_EQ(target.IndexID, 9);
}

// ---- the list ----

TEST(KRVScanSearchConditionArray, AddAndDeleteWithTheirErrors) {
  TKRVScanSearchConditionArray list;
  TScanFakeExpression e;
  TKRVScanSearchCondition* ec = list.AddExpression(&e);
  EXPECT_EQ(ec->Expression, &e);
  EXPECT_EQ(ec->Operator, kKRVScanOpNone);
  EXPECT_EQ(ec->IndexID, -1);
  EXPECT_EQ(ec->KeyRecord, nullptr);

  TKRVScanSearchCondition key(true);
  key.IndexID = 4;
  key.KeyRecord = static_cast<uint8_t*>(EngineMemoryManager->GetMem(8));
  key.KeySize = 8;
  TKRVScanSearchCondition* added = list.AddCondition(key);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_NE(added->KeyRecord, key.KeyRecord);  // a copy the list owns
  EXPECT_FALSE(added->KeyNotOwned);
  EngineMemoryManager->FreeAndNillMem(key.KeyRecord);

  std::string message;
  TKRVScanSearchCondition invalid;
  EXPECT_EQ(RaisedCode([&] { list.AddCondition(invalid); }, &message), 10388);
  EXPECT_NE(message.find("Invalid scan condition - indexID = -1, count = 2"), std::string::npos) << message;
  EXPECT_EQ(list.Count(), 2);

  for (int32_t bad : {-1, 2}) {
    EXPECT_EQ(RaisedCode([&] { list.Delete(bad); }, &message), 10413) << bad;
    EXPECT_NE(message.find("ItemNo = " + std::to_string(bad) + ", ItemCount = 2"), std::string::npos) << message;
  }
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0), added);
}

// A condition handed over whole is appended itself when its key is its own;
// a borrowed key is copied as the copying add does; an invalid one is
// refused with the same error and leaves the list as it was.
TEST(KRVScanSearchConditionArray, AddingAConditionItselfKeepsOrCopiesItsKey) {
  TKRVScanSearchConditionArray list;
  auto owned = std::make_unique<TKRVScanSearchCondition>();
  owned->IndexID = 4;
  owned->KeyRecord = static_cast<uint8_t*>(EngineMemoryManager->GetMem(8));
  owned->KeySize = 8;
  std::memcpy(owned->KeyRecord, "owned!!", 8);
  const TKRVScanSearchCondition* handed = owned.get();
  const uint8_t* ownedKey = owned->KeyRecord;
  TKRVScanSearchCondition* added = list.AddCondition(std::move(owned));
  EXPECT_EQ(added, handed);
  EXPECT_EQ(added->KeyRecord, ownedKey);
  EXPECT_FALSE(added->KeyNotOwned);

  uint8_t foreignKey[4] = {1, 2, 3, 4};  // not an engine block: must never be freed
  auto borrowed = std::make_unique<TKRVScanSearchCondition>(true);
  borrowed->IndexID = 6;
  borrowed->KeyRecord = foreignKey;
  borrowed->KeySize = 4;
  TKRVScanSearchCondition* copied = list.AddCondition(std::move(borrowed));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(1), copied);
  EXPECT_NE(copied->KeyRecord, foreignKey);
  EXPECT_FALSE(copied->KeyNotOwned);
  EXPECT_EQ(copied->IndexID, 6);
  EXPECT_EQ(std::memcmp(copied->KeyRecord, foreignKey, 4), 0);

  std::string message;
  EXPECT_EQ(RaisedCode([&] { list.AddCondition(std::make_unique<TKRVScanSearchCondition>()); }, &message), 10388);
  EXPECT_NE(message.find("Invalid scan condition - indexID = -1, count = 2"), std::string::npos) << message;
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(std::memcmp(list.Items(0)->KeyRecord, "owned!!", 8), 0);
}

// PutFirst moves the index conditions ahead and keeps each group's order,
// whether the list is already in that order or not.
TEST(KRVScanSearchConditionArray, PutFirstKeepsEachGroupsOrder) {
  const struct {
    const char* kinds;  // per position: 'i' an index condition, 'e' an expression condition
    const char* order;  // the original positions afterwards, as digits
  } cases[] = {
      {"i", "0"}, {"e", "0"}, {"ie", "01"}, {"ei", "10"}, {"iie", "012"},
      {"eie", "102"}, {"eeii", "2301"}, {"ieie", "0213"}, {"eeie", "2013"}, {"ieeie", "03124"},
      {"eee", "012"}, {"iii", "012"},
  };
  TScanFakeExpression e;
  for (const auto& c : cases) {
    TKRVScanSearchConditionArray list;
    std::vector<TKRVScanSearchCondition*> made;
    for (const char* k = c.kinds; *k; ++k) {
      if (*k == 'e') {
        made.push_back(list.AddExpression(&e));
      } else {
        auto condition = std::make_unique<TKRVScanSearchCondition>();
        condition->IndexID = static_cast<int32_t>(made.size()) + 1;
        made.push_back(list.AddCondition(std::move(condition)));
      }
    }
    list.PutFirst([](const TKRVScanSearchCondition& x) { return x.Expression == nullptr; });
    std::string order;
    for (int32_t i = 0; i < list.Count(); ++i)
      order += static_cast<char>('0' + (std::find(made.begin(), made.end(), list.Items(i)) - made.begin()));
    EXPECT_EQ(order, c.order) << c.kinds;
  }
}

struct DeleteOthersCase {
  const char* kinds;  // per position: 'x' from an expression, 'c' from the cursor, 'e' expression condition
  int32_t first, second;
  const char* kept;  // the original positions kept, as digits
  int32_t newFirst, newSecond;
};
const DeleteOthersCase kDeleteOthersCases[] = {
    {"ccxc", 3, 1, "013", 2, 1},
    {"xcxxex", 3, 5, "1345", 1, 3},
    {"xxx", -1, -1, "", -1, -1},
    {"xex", 0, 0, "01", 0, 0},
    {"xcx", 2, -1, "12", 1, -1},
};

TEST(KRVScanSearchConditionArray, DeleteOtherConditionsKeepsTheChosenAndMovesThem) {
  TScanFakeExpression e;
  for (const DeleteOthersCase& c : kDeleteOthersCases) {
    TKRVScanSearchConditionArray list;
    std::vector<TKRVScanSearchCondition*> original;
    for (const char* k = c.kinds; *k; ++k) {
      if (*k == 'e')
        original.push_back(list.AddExpression(&e));
      else
        original.push_back(AddIndexCondition(list, 1, *k == 'x'));
    }
    int32_t first = c.first;
    int32_t second = c.second;
    list.DeleteOtherConditions(first, second);
    const std::string kept = c.kept;
    ASSERT_EQ(list.Count(), static_cast<int32_t>(kept.size())) << c.kinds;
    for (size_t i = 0; i < kept.size(); ++i)
      EXPECT_EQ(list.Items(static_cast<int32_t>(i)), original[static_cast<size_t>(kept[i] - '0')]) << c.kinds;
    EXPECT_EQ(first, c.newFirst) << c.kinds;
    EXPECT_EQ(second, c.newSecond) << c.kinds;
  }
}

// Two indexes: 7 on two columns, 8 on one.
struct ScanIndexes {
  TKRVIndexDefs defs;
  ScanIndexes() {
    TKRVIndexDef* a = defs.AddIndexDef();
    a->Name = "A";
    a->ObjectID = 7;
    a->SetColumnCount(2);
    TKRVIndexDef* b = defs.AddIndexDef();
    b->Name = "B";
    b->ObjectID = 8;
    b->SetColumnCount(1);
  }
};

TEST(KRVScanSearchConditionArray, ExtractConditionsAddsAndExtendsIndexConditions) {
  ScanIndexes indexes;
  TScanFakeExpression e;
  e.Comparisons = {{7, 1, N(1)}, {7, 0, N(0)}, {8, 0, N(2)}};
  TKRVScanSearchConditionArray list;
  list.AddExpression(&e);
  list.ExtractConditions(&indexes.defs, 3);
  EXPECT_EQ(e.SessionSeen, 3);
  ASSERT_EQ(list.Count(), 3);
  const TKRVScanSearchCondition* onA = list.Items(1);
  EXPECT_EQ(onA->IndexID, 7);
  EXPECT_EQ(onA->KeyFieldCount, 2);
  EXPECT_EQ(onA->Nodes, (std::vector<TNode*>{N(0), N(1)}));
  EXPECT_EQ(onA->Expressions, (std::vector<TKRVExpression*>{&e, &e}));
  const TKRVScanSearchCondition* onB = list.Items(2);
  EXPECT_EQ(onB->KeyFieldCount, 1);
  // Index A: one successful pass and one without success; B is one column.
  EXPECT_EQ(e.ExtendCalls, 2);
}

TEST(KRVScanSearchConditionArray, ExtractConditionsWithoutExpressionsChangesNothing) {
  ScanIndexes indexes;
  TKRVScanSearchConditionArray list;
  AddIndexCondition(list, 7, false);
  list.ExtractConditions(&indexes.defs, 0);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0)->KeyFieldCount, 1);
}

TEST(KRVScanSearchConditionArray, ExtendConditionIsBoundedByTheIndexColumns) {
  ScanIndexes indexes;
  TScanFakeExpression e;
  e.AlwaysExtends = true;  // an expression that never admits it is done
  TKRVScanSearchConditionArray list;
  AddIndexCondition(list, 7, false);
  list.ExtendCondition(0, static_cast<TKRVIndexDef*>(indexes.defs.FindByObjectID(7)), {&e});
  EXPECT_EQ(e.ExtendCalls, 2);
  list.ExtendCondition(5, static_cast<TKRVIndexDef*>(indexes.defs.FindByObjectID(7)), {&e});
  list.ExtendCondition(0, nullptr, {&e});
  EXPECT_EQ(e.ExtendCalls, 2);
}

TEST(KRVScanSearchConditionArray, UsedComparisonsLeaveAndRejoinTheirExpressions) {
  ScanIndexes indexes;
  TScanFakeExpression e;
  e.Comparisons = {{7, 0, N(0)}, {8, 0, N(1)}};
  e.Root = {N(0), N(1), N(2)};
  TKRVScanSearchConditionArray list;
  list.AddExpression(&e);
  list.ExtractConditions(&indexes.defs, 0);
  ASSERT_EQ(list.Count(), 3);

  list.RemoveUsedConditions(1, 2);
  EXPECT_EQ(e.Root, (std::vector<TNode*>{N(2)}));
  list.RestoreUsedConditions(1, 2);
  EXPECT_EQ(e.Root, (std::vector<TNode*>{N(2), N(0), N(1)}));

  // One condition chosen twice goes back once.
  list.RemoveUsedConditions(1, 1);
  EXPECT_EQ(e.Root, (std::vector<TNode*>{N(2), N(1)}));
  list.RestoreUsedConditions(1, 1);
  EXPECT_EQ(e.Root, (std::vector<TNode*>{N(2), N(1), N(0)}));

  // No choice: nothing moves.
  list.RemoveUsedConditions(-1, -1);
  list.RestoreUsedConditions(-1, -1);
  EXPECT_EQ(e.Root.size(), 3u);
}

}  // namespace
