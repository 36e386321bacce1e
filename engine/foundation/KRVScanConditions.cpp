#include "engine/foundation/KRVScanConditions.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVMetaData.h"

// ---- TKRVIndexLeafCopy ----

void TKRVIndexLeafCopy::Clear() {
  PageNo = -1;
  Source = 0;
  QuietSteps = 0;
}

// ---- TKRVIndexPositionCache ----

void TKRVIndexPositionCache::Store(const TKRVKeyPath& path, int32_t indexId, int32_t recordPageNo,
                                   int32_t recordSlotNo, int32_t changeCount) {
  Path.Assign(path);
  IndexID = indexId;
  RecordPageNo = recordPageNo;
  RecordSlotNo = recordSlotNo;
  ChangeCount = changeCount;
}

void TKRVIndexPositionCache::Clear() {
  Path.Clear();
  IndexID = -1;
  RecordPageNo = 0;
  RecordSlotNo = 0;
  ChangeCount = -1;
  Leaf.Clear();
}

// ---- TKRVScanSearchCondition ----

TKRVScanSearchCondition::~TKRVScanSearchCondition() {
  try {
    FreeKey();
  } catch (...) {
    // A damaged block was released all the same; a destructor reports nothing.
  }
}

void TKRVScanSearchCondition::FreeKey() {
  if (KeyNotOwned || KeyRecord == nullptr) return;
  EngineMemoryManager->FreeAndNillMem(KeyRecord);
}

void TKRVScanSearchCondition::Assign(const TKRVScanSearchCondition& source) {
  if (&source == this) return;
  // Everything that can fail comes first, so a failure changes nothing.
  TKRVMemBlock key;
  if (source.KeyRecord != nullptr) {
    key = TKRVMemBlock(source.KeySize);
    std::memcpy(key.Data(), source.KeyRecord, static_cast<size_t>(source.KeySize));
  }
  std::vector<TKRVExpression*> expressions = source.Expressions;
  std::vector<TKRVExpression::TNode*> nodes = source.Nodes;
  FreeKey();
  Expression = source.Expression;
  Operator = source.Operator;
  KeyRecord = key.Detach();
  KeySize = source.KeySize;
  KeyFieldCount = source.KeyFieldCount;
  IndexID = source.IndexID;
  FromExpression = source.FromExpression;
  Expressions = std::move(expressions);
  Nodes = std::move(nodes);
  KeyNotOwned = false;
  PartialKey = source.PartialKey;
  NoNullKeys = source.NoNullKeys;
  Widened = source.Widened;
}

// ---- TKRVScanSearchConditionArray ----

void TKRVScanSearchConditionArray::Delete(int32_t index) {
  if (index < 0 || index >= Count()) KRVRaise(gFoundationMessages, 10413, {index, Count()});
  if (!FItems[static_cast<size_t>(index)]) KRVRaise(gFoundationMessages, 10414);
  FItems.erase(FItems.begin() + index);
}

TKRVScanSearchCondition* TKRVScanSearchConditionArray::AddExpression(TKRVExpression* expression) {
  auto condition = std::make_unique<TKRVScanSearchCondition>(false);
  condition->Expression = expression;
  FItems.push_back(std::move(condition));
  return FItems.back().get();
}

void TKRVScanSearchConditionArray::PutFirst(bool (*first)(const TKRVScanSearchCondition&)) {
  // Each item `first` holds for is rotated to the end of those moved before
  // it: both groups keep their order, as a stable partition keeps them,
  // without the partition's buffer (the lists are a few conditions long).
  size_t place = 0;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (!first(*FItems[i])) continue;
    const auto at = FItems.begin() + static_cast<std::ptrdiff_t>(i);
    std::rotate(FItems.begin() + static_cast<std::ptrdiff_t>(place), at, at + 1);
    ++place;
  }
}

TKRVScanSearchCondition* TKRVScanSearchConditionArray::AddCondition(const TKRVScanSearchCondition& condition) {
  if (!condition.IsValid()) KRVRaise(gFoundationMessages, 10388, {condition.IndexID, Count()});
  auto copy = std::make_unique<TKRVScanSearchCondition>(false);
  copy->Assign(condition);
  FItems.push_back(std::move(copy));
  return FItems.back().get();
}

TKRVScanSearchCondition* TKRVScanSearchConditionArray::AddCondition(std::unique_ptr<TKRVScanSearchCondition> condition) {
  if (condition->KeyNotOwned) return AddCondition(*condition);
  if (!condition->IsValid()) KRVRaise(gFoundationMessages, 10388, {condition->IndexID, Count()});
  FItems.push_back(std::move(condition));
  return FItems.back().get();
}

void TKRVScanSearchConditionArray::ExtractConditions(TKRVIndexDefs* indexDefs, int32_t sessionID) {
  // The expressions append to this list while they are asked, so only the
  // conditions present at the start are walked, by position.
  std::vector<TKRVExpression*> expressions;
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) {
    TKRVExpression* expression = FItems[static_cast<size_t>(i)]->Expression;
    if (expression != nullptr) expressions.push_back(expression);
  }
  for (TKRVExpression* expression : expressions) expression->ExtractScanConditions(indexDefs, this, sessionID);
  if (expressions.empty()) return;
  for (int32_t i = 0; i < Count(); ++i) {
    const TKRVScanSearchCondition& condition = *FItems[static_cast<size_t>(i)];
    if (condition.Expression != nullptr || condition.IndexID == -1) continue;
    auto* indexDef = indexDefs ? static_cast<TKRVIndexDef*>(indexDefs->FindByObjectID(condition.IndexID)) : nullptr;
    ExtendCondition(i, indexDef, expressions);
  }
}

void TKRVScanSearchConditionArray::ExtendCondition(int32_t itemIndex, TKRVIndexDef* indexDef,
                                                   const std::vector<TKRVExpression*>& expressions) {
  if (indexDef == nullptr || itemIndex < 0 || itemIndex >= Count()) return;
  const int32_t columnCount = indexDef->GetColumnCount();
  if (columnCount < 2) return;
  TKRVScanSearchCondition* condition = FItems[static_cast<size_t>(itemIndex)].get();
  // Each success adds one column, so a correct expression stops by itself
  // once every column is used; the column count bounds the passes anyway.
  for (int32_t pass = 0; pass < columnCount; ++pass) {
    bool extended = false;
    for (TKRVExpression* expression : expressions) {
      if (expression->ExtendScanCondition(condition, indexDef)) {
        extended = true;
        break;
      }
    }
    if (!extended) break;
  }
}

void TKRVScanSearchConditionArray::DeleteOtherConditions(int32_t& first, int32_t& second) {
  int32_t i = 0;
  while (i < Count()) {
    const TKRVScanSearchCondition* condition = FItems[static_cast<size_t>(i)].get();
    if (i == first || i == second || condition == nullptr || !condition->FromExpression) {
      ++i;
      continue;
    }
    Delete(i);
    if (first > i) --first;
    if (second > i) --second;
    // The positions before i were kept and stay kept: go on at i.
  }
}

void TKRVScanSearchConditionArray::RemoveUsedConditions(int32_t first, int32_t second) {
  for (int32_t i = 0; i < Count(); ++i) {
    TKRVExpression* expression = FItems[static_cast<size_t>(i)]->Expression;
    if (expression != nullptr) expression->RemoveUsedConditions(this, first, second);
  }
}

void TKRVScanSearchConditionArray::RestoreUsedConditions(int32_t first, int32_t second) {
  const int32_t chosen[2] = {first, second == first ? -1 : second};
  for (int32_t position : chosen) {
    if (position < 0 || position >= Count()) continue;
    const TKRVScanSearchCondition& condition = *FItems[static_cast<size_t>(position)];
    const size_t n = condition.Nodes.size() < condition.Expressions.size() ? condition.Nodes.size()
                                                                            : condition.Expressions.size();
    for (size_t k = 0; k < n; ++k)
      if (condition.Expressions[k] != nullptr) condition.Expressions[k]->RestoreConditionNode(condition.Nodes[k]);
  }
}
