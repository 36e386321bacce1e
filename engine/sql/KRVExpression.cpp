// The expression services: evaluation, binding, shape tests, moving
// conditions, index scan conditions, default values and the start-up
// registration of this engine's expressions with the storage layers.
#include "engine/sql/KRVExpression.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVModules.h"
#include "engine/foundation/KRVScanConditions.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVAutoincSource.h"
#include "engine/sql/KRVExprField.h"
#include "engine/sql/KRVExprNodes.h"
#include "engine/sql/KRVSQLMessages.h"
#include "engine/sql/KRVSQLParams.h"
#include "engine/sql/KRVSQLStatements.h"
#include "platform/KRVConvertError.h"
#include "platform/KRVPlatformVariant.h"

namespace {

TKRVExprNodeField* AsField(TKRVExprNode* node) { return dynamic_cast<TKRVExprNodeField*>(node); }

bool IsAndNode(const TKRVExprNode* node) {
  return node && node->Operator == opAnd && dynamic_cast<const TKRVExprNodeBoolean*>(node);
}

bool IsScanCandidate(const TKRVExprNode* node) {
  if (dynamic_cast<const TKRVExprNodeComparison*>(node)) return true;
  return dynamic_cast<const TKRVExprNodeBoolean*>(node) &&
         (node->Operator == opIsNull || node->Operator == opIsNotNull);
}

// Whether an index scan driven by `node` returns exactly the rows for which
// the node is true, so the node may leave the filter while the scan runs.
// An index holds NULL keys below every value: a scan for a < 5 (or a <= 5)
// walks over them, and a strict comparison with a NULL value is false for
// every row while the key search finds rows. Such nodes stay in the filter
// and are tested on every row the index hands out.
bool ScanIsExact(TKRVExprNode* node) {
  auto* comparison = dynamic_cast<TKRVExprNodeComparison*>(node);
  if (!comparison) return true;
  // A prefix scans a key range wider than its matches (other letter cases
  // and accents weigh alike).
  if (comparison->PartialCompare) return false;
  if (!comparison->StrictNulls) return true;
  TKRVExprNode* left = comparison->Child(0);
  TKRVExprNode* right = comparison->Child(1);
  uint8_t op = comparison->Operator;
  TKRVExprNode* value = right;
  if (!IsFixedDuringScan(right) && IsFixedDuringScan(left)) {
    op = MirrorComparison(op);
    value = left;
  }
  if (op == opLess || op == opLessOrEqual) return false;
  if (value->AsConst() && value->GetValue().IsNull()) return false;
  if (!value->AsConst()) return false;  // an outer column may be NULL
  return true;
}

// Whether `node`, an upper bound (< or <=) of a scan that ScanIsExact keeps
// in the filter, is exact all the same because the scan's other bound
// `other` starts it above the NULL keys: both bound the first column of one
// index, `other` from below (or as an equality) by a non-NULL constant, and
// `node` compares with a non-NULL constant. Every key the scan then meets
// holds a value, and the key order answers the comparison as the filter
// would.
bool UpperBoundIsExact(TKRVExprNode* node, const TKRVScanSearchCondition& self, const TKRVScanSearchCondition* other) {
  if (!other || other == &self || other->IndexID != self.IndexID || self.KeyFieldCount != 1 ||
      other->KeyFieldCount != 1 || other->PartialKey || self.PartialKey)
    return false;
  if (self.Operator != kKRVScanOpLess && self.Operator != kKRVScanOpLessOrEqual) return false;
  if (other->Operator != kKRVScanOpGreater && other->Operator != kKRVScanOpGreaterOrEqual &&
      other->Operator != kKRVScanOpEqual)
    return false;
  if (other->Nodes.size() != 1) return false;
  auto* lower = dynamic_cast<TKRVExprNodeComparison*>(static_cast<TKRVExprNode*>(other->Nodes[0]));
  auto* upper = dynamic_cast<TKRVExprNodeComparison*>(node);
  // A prefix's upper bound stands for the whole prefix, whose key range is
  // wider than its matches (other letter cases and accents weigh alike).
  if (!lower || !upper || upper->PartialCompare || !ScanIsExact(lower)) return false;
  // A lower bound without strict NULLs counts as exact without a constant.
  auto constantOf = [](TKRVExprNodeComparison* comparison) -> TKRVExprNode* {
    TKRVExprNode* left = comparison->Child(0);
    TKRVExprNode* right = comparison->Child(1);
    TKRVExprNode* value = !IsFixedDuringScan(right) && IsFixedDuringScan(left) ? left : right;
    auto* constant = dynamic_cast<TKRVExprNodeConst*>(value);
    return constant && !constant->GetValue().IsNull() ? constant : nullptr;
  };
  return constantOf(lower) && constantOf(upper);
}

// Whether `node`, a bound that ScanIsExact keeps in the filter for the NULL
// keys its scan would walk over, is exact all the same because the index
// holds no such key (the table found none for this scan): the condition is
// the node's comparison alone on the first column, with a non-NULL
// constant. Every key the scan meets then holds a value, and the key order
// answers the comparison as the filter would.
bool BoundOverNoNullsIsExact(TKRVExprNode* node, const TKRVScanSearchCondition& self) {
  if (!self.NoNullKeys || self.KeyFieldCount != 1 || self.PartialKey || self.Nodes.size() != 1) return false;
  auto* comparison = dynamic_cast<TKRVExprNodeComparison*>(node);
  if (!comparison || comparison->PartialCompare || comparison->Quantifier) return false;
  TKRVExprNode* left = comparison->Child(0);
  TKRVExprNode* right = comparison->Child(1);
  TKRVExprNode* value = !IsFixedDuringScan(right) && IsFixedDuringScan(left) ? left : right;
  auto* constant = dynamic_cast<TKRVExprNodeConst*>(value);
  return constant && !constant->GetValue().IsNull();
}

// Whether the comparison's fixed value keeps its meaning as a key of the
// column's type. A key is the value converted to the column's type: 2.5 in
// an INTEGER column would become a key of 2 and the index range would gain
// or lose the rows holding 2, so such a comparison is not offered to an
// index at all.
bool KeyValueIsExact(TKRVExprNode* node) {
  if (!dynamic_cast<TKRVExprNodeComparison*>(node)) return true;
  TKRVExprNode* left = node->Child(0);
  TKRVExprNode* right = node->Child(1);
  TKRVExprNode* value = IsFixedDuringScan(right) ? right : IsFixedDuringScan(left) ? left : nullptr;
  if (!value) return true;
  TKRVExprNodeFieldRef* field = LocalFieldOf(value == right ? left : right);
  if (!field) return true;
  TKRVVariant& v = value->GetValue();
  if (v.IsNull()) return true;
  TKRVBaseFieldType columnType = AdvancedTypeToBaseType(field->GetDataType());
  if (columnType == 0 || v.DataType() == columnType) return true;
  if (IsStringBaseType(columnType) && IsStringBaseType(v.DataType())) return true;
  TKRVVariant key;
  key.Assign(v, true);
  try {
    key.ConvertTo(columnType);
    return v.Compare(key, true, false, false) == kKRVCompareEqual;
  } catch (const std::exception&) {
    return false;
  }
}

void WalkCandidates(TKRVExprNode* node, const std::function<bool(TKRVExprNode*)>& visit) {
  if (!node) return;
  if (IsAndNode(node)) {
    for (int32_t i = 0; i < node->ChildCount(); ++i) {
      WalkCandidates(node->Child(i), visit);
    }
    return;
  }
  if (IsScanCandidate(node) && KeyValueIsExact(node)) visit(node);
}

// As WalkCandidates, stopping when `visit` answers true; answers whether it
// did.
bool FindCandidate(TKRVExprNode* node, const std::function<bool(TKRVExprNode*)>& visit) {
  if (!node) return false;
  if (IsAndNode(node)) {
    for (int32_t i = 0; i < node->ChildCount(); ++i)
      if (FindCandidate(node->Child(i), visit)) return true;
    return false;
  }
  return IsScanCandidate(node) && KeyValueIsExact(node) && visit(node);
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

}  // namespace

// ---- builders ----

void TKRVSQLExpression::FlattenAnd() {
  if (!IsAndNode(FRoot.get())) return;
  TKRVExprNode* root = FRoot.get();
  // The children of an inner AND go to the end, where they are looked at
  // in turn.
  std::vector<TKRVExprNodePtr> pending = root->TakeChildren();
  for (size_t i = 0; i < pending.size(); ++i) {
    if (IsAndNode(pending[i].get())) {
      for (TKRVExprNodePtr& inner : pending[i]->TakeChildren()) pending.push_back(std::move(inner));
    } else {
      root->AddChild(std::move(pending[i]));
    }
  }
}

void TKRVSQLExpression::PrepareRoot() {
  if (FRoot) FRoot->Prepare();
}

void TKRVSQLExpression::CreateKeyExpression(TKRVCursor* cursor, const std::string& fieldNames,
                                            const TKRVPlatformVariant& keyValues, bool caseInsensitive,
                                            bool partialCompare) {
  FRoot.reset();
  Cursor = cursor;
  StrictNulls = 0;
  std::vector<std::string> names;
  SplitFieldList(names, fieldNames);
  const bool isArray = keyValues.IsArray();
  const size_t valueCount = isArray ? keyValues.Items().size() : 1;
  if (names.size() != valueCount)
    KRVRaise(gSQLMessages, 30112, {static_cast<int32_t>(names.size()), static_cast<int32_t>(valueCount)});
  std::vector<TKRVExprNodePtr> comparisons;
  for (size_t i = 0; i < names.size(); ++i) {
    auto field = std::make_unique<TKRVExprNodeField>(cursor, names[i], "");
    TKRVPlatformVariant key = isArray ? keyValues.Items()[i] : keyValues;
    if (IsDateTimeBaseType(field->BaseType)) {
      switch (key.VarType()) {
        case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
        case varInt64:
          key = TKRVPlatformVariant::Float(varDate, static_cast<double>(key.AsInt64()));
          break;
        case varSingle: case varDouble: key = TKRVPlatformVariant::Float(varDate, key.AsDouble()); break;
        default: break;
      }
    }
    auto constant = std::make_unique<TKRVExprNodeConst>();
    constant->Value.SetAsVariant(key);
    comparisons.push_back(std::make_unique<TKRVExprNodeComparison>(opEqual, std::move(field), std::move(constant),
                                                                   caseInsensitive, partialCompare, false));
  }
  if (isArray)
    FRoot = std::make_unique<TKRVExprNodeBoolean>(opAnd, std::move(comparisons), true, false);
  else
    FRoot = std::move(comparisons[0]);
  if (Cursor) PrepareRoot();
}

void TKRVSQLExpression::CreateFieldComparison(TKRVCursor* cursor, const std::string& fieldName, uint8_t op,
                                              const TKRVVariant& value) {
  FRoot.reset();
  Cursor = cursor;
  StrictNulls = 0;
  FRoot = std::make_unique<TKRVExprNodeComparison>(op, std::make_unique<TKRVExprNodeField>(cursor, fieldName, ""),
                                                   std::make_unique<TKRVExprNodeConst>(value), false, false, false);
  if (Cursor) PrepareRoot();
}

// ---- evaluation ----

TKRVVariant* TKRVSQLExpression::GetValue(bool keepNull) {
  if (!FRoot) return nullptr;
  TKRVVariant& value = FRoot->GetValue();
  if (value.IsNull() && !keepNull) {
    // The cell may reference a record; give the node its own false.
    FRoot->Value.Clear(bftLogical);
    FRoot->Value.SetAsBoolean(false);
    return &FRoot->Value;
  }
  return &value;
}

bool TKRVSQLExpression::GetBooleanValue() {
  TKRVVariant* value = GetValue(false);
  if (!value) KRVRaise(gSQLMessages, 30110);
  if (value->IsNull()) return false;
  return value->GetAsBoolean();
}

// ---- binding ----

void TKRVSQLExpression::BindToAO(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor) {
  if (!FRoot) return;
  FRoot->BindToAO(ao, outerAO, outerCursor);
  FRoot->Prepare();
}

void TKRVSQLExpression::BindCursor(TKRVCursor* cursor, bool, bool) { BindCursor(cursor, nullptr, nullptr); }

void TKRVSQLExpression::BindCursor(TKRVCursor* cursor, TKRVAO* ao, TKRVCursor* outerCursor) {
  Cursor = cursor;
  if (!FRoot) return;
  FRoot->BindToCursor(cursor, ao, outerCursor);
  FRoot->Prepare();
}

void TKRVSQLExpression::SetRecordBuffer(uint8_t* recordBuffer, int32_t flag) {
  if (!FRoot) return;
  FRoot->SetRecordBuffer(recordBuffer, flag != 0);
  FRoot->Prepare();
}

void TKRVSQLExpression::BindToFieldDefs(const TKRVFieldDefs& fieldDefs) {
  std::function<void(TKRVExprNode*)> bind = [&](TKRVExprNode* node) {
    if (TKRVExprNodeField* field = AsField(node)) {
      TKRVFieldDef* def = fieldDefs.FindFieldDef(field->FieldName);
      if (!def) KRVRaise(gSQLMessages, 30115, {field->FieldName});
      int32_t fieldNo = -1;
      for (int32_t i = 0; i < fieldDefs.GetCount(); ++i)
        if (fieldDefs.GetFieldDef(i) == def) fieldNo = i;
      field->BindToLayout(fieldNo, def->Offset, def->AdvancedType, def->DataSize);
      return;
    }
    for (int32_t i = 0; i < node->ChildCount(); ++i) bind(node->Child(i));
  };
  if (!FRoot) return;
  bind(FRoot.get());
  FRoot->Prepare();
}

// ---- forwarded node operations ----

void TKRVSQLExpression::ExecuteRow() {
  if (FRoot) FRoot->ExecuteRow();
}
TKRVVariant* TKRVSQLExpression::GetRowValue(int32_t index) { return FRoot ? FRoot->GetRowValue(index) : nullptr; }
bool TKRVSQLExpression::IsAggregated() { return FRoot && FRoot->IsAggregated(); }
bool TKRVSQLExpression::IsCountAll() { return FRoot && FRoot->IsCountAll(); }
void TKRVSQLExpression::ResetAggregate() {
  if (FRoot) FRoot->ResetAggregate();
}
void TKRVSQLExpression::Accumulate() {
  if (FRoot) FRoot->Accumulate();
}
void TKRVSQLExpression::SetAggregateCount(int32_t count) {
  if (FRoot) FRoot->SetAggregateCount(count);
}
TKRVAdvancedFieldType TKRVSQLExpression::GetDataType() { return FRoot ? FRoot->GetDataType() : 0; }
int32_t TKRVSQLExpression::GetDataSize() { return FRoot ? FRoot->GetDataSize() : 0; }
int32_t TKRVSQLExpression::GetExtraSize() { return FRoot ? FRoot->GetExtraSize() : 0; }
void TKRVSQLExpression::ResolveSelectListAliases(TKRVSelectListItem* items, int32_t highIndex) {
  if (FRoot) FRoot->ResolveSelectListAliases(items, highIndex);
}
bool TKRVSQLExpression::UsesOnlyFields(const std::vector<std::string>& fieldList) {
  return !FRoot || FRoot->UsesOnlyFields(fieldList);
}

bool TKRVSQLExpression::GetRecordFields(std::vector<int32_t>& fieldNos) {
  std::function<bool(TKRVExprNode*)> collect = [&](TKRVExprNode* node) {
    if (node->IsSubquery()) return false;
    if (TKRVExprNodeField* field = AsField(node)) {
      if (field->IsOuterRef != 0) return true;
      if (field->FieldNo < 0) return false;
      fieldNos.push_back(field->FieldNo);
      return true;
    }
    for (int32_t i = 0; i < node->ChildCount(); ++i)
      if (!collect(node->Child(i))) return false;
    return true;
  };
  return !FRoot || collect(FRoot.get());
}

// ---- shape ----

bool TKRVSQLExpression::IsEmpty() {
  // The child count first: it is asked for every record a scan tests.
  return !FRoot || (FRoot->ChildCount() == 0 && dynamic_cast<TKRVExprNodeBoolean*>(FRoot.get()));
}

bool TKRVSQLExpression::IsField() const { return AsField(FRoot.get()) != nullptr; }

bool TKRVSQLExpression::HasTopLevelField() const {
  if (!FRoot) return false;
  if (AsField(FRoot.get())) return true;
  for (int32_t i = 0; i < FRoot->ChildCount(); ++i)
    if (AsField(FRoot->Child(i))) return true;
  return false;
}

void TKRVSQLExpression::GetFieldName(std::string& tableName, std::string& fieldName) const {
  TKRVExprNodeField* field = AsField(FRoot.get());
  if (!field) KRVRaise(gSQLMessages, 30198);
  tableName = field->TableName;
  fieldName = field->FieldName;
}

void TKRVSQLExpression::AddCondition(TKRVSQLExpression& other) {
  TKRVExprNodePtr taken = other.TakeRoot();
  if (!taken) return;
  if (!FRoot) {
    FRoot = std::move(taken);
    return;
  }
  if (!IsAndNode(FRoot.get())) {
    std::vector<TKRVExprNodePtr> children;
    children.push_back(std::move(FRoot));
    FRoot = std::make_unique<TKRVExprNodeBoolean>(opAnd, std::move(children), true, false);
  }
  FRoot->AddChild(std::move(taken));
  FlattenAnd();
}

void TKRVSQLExpression::DistributeConditions(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor, bool recurse,
                                             uint8_t flag) {
  if (!ao) return;
  if (recurse && !ao->IsOuterJoin()) {
    if (TKRVAO* left = ao->GetLeftInput()) DistributeConditions(left, outerAO, outerCursor, true, flag);
    if (TKRVAO* right = ao->GetRightInput()) DistributeConditions(right, outerAO, outerCursor, true, flag);
  }
  if (!FRoot) return;
  TKRVExprNodePtr taken;
  auto collect = [&taken](TKRVExprNodePtr node) {
    if (!taken) {
      taken = std::move(node);
    } else if (IsAndNode(taken.get())) {
      taken->AddChild(std::move(node));
    } else {
      std::vector<TKRVExprNodePtr> pair;
      pair.push_back(std::move(taken));
      pair.push_back(std::move(node));
      taken = std::make_unique<TKRVExprNodeBoolean>(opAnd, std::move(pair), true, false);
    }
  };
  if (IsAndNode(FRoot.get())) {
    for (TKRVExprNodePtr& child : FRoot->TakeChildren()) {
      if (child->CanEvaluateIn(ao, outerAO, outerCursor, flag))
        collect(std::move(child));
      else
        FRoot->AddChild(std::move(child));
    }
    if (FRoot->ChildCount() == 0) FRoot.reset();
  } else if (FRoot->CanEvaluateIn(ao, outerAO, outerCursor, flag)) {
    taken = std::move(FRoot);
  }
  if (taken) ao->AddCondition(std::make_unique<TKRVSQLExpression>(std::move(taken)));
}

int32_t TKRVSQLExpression::ExtractJoinFieldPairs(TKRVAO* leftAO, TKRVAO* rightAO,
                                                 std::vector<TKRVSelectListItem>& firstFields,
                                                 std::vector<TKRVSelectListItem>& secondFields) {
  if (!FRoot) return 0;
  auto names = [](TKRVExprNode* node) {
    TKRVSelectListItem item;
    if (TKRVExprNodeField* field = AsField(node)) {
      item.TableName = field->TableName;
      item.FieldName = field->FieldName;
    }
    return item;
  };
  auto take = [&](TKRVExprNode* pair) {
    firstFields.push_back(names(pair->Child(0)));
    secondFields.push_back(names(pair->Child(1)));
  };
  int32_t count = 0;
  if (IsAndNode(FRoot.get())) {
    for (TKRVExprNodePtr& child : FRoot->TakeChildren()) {
      if (child->IsJoinFieldPair(leftAO, rightAO)) {
        take(child.get());
        ++count;
      } else {
        FRoot->AddChild(std::move(child));
      }
    }
    if (FRoot->ChildCount() == 0) FRoot.reset();
  } else if (FRoot->Operator == opEqual && dynamic_cast<TKRVExprNodeComparison*>(FRoot.get()) &&
             FRoot->IsJoinFieldPair(leftAO, rightAO)) {
    take(FRoot.get());
    FRoot.reset();
    count = 1;
  }
  return count;
}

// ---- index search ----

void TKRVSQLExpression::ExtractScanConditions(TKRVIndexDefs* indexDefs, TKRVScanSearchConditionArray* conditions,
                                              int32_t sessionID) {
  if (!indexDefs || !conditions) return;
  WalkCandidates(FRoot.get(), [&](TKRVExprNode* node) {
    for (int32_t i = 0; i < indexDefs->GetCount(); ++i) {
      auto* indexDef = static_cast<TKRVIndexDef*>(indexDefs->GetObjectDef(i));
      if (node->CanUseIndex(0, 0, indexDef, sessionID)) node->AddScanConditions(conditions, indexDef, this);
    }
    return false;
  });
}

bool TKRVSQLExpression::CanUseAnyIndex(TKRVIndexDefs* indexDefs) {
  if (!indexDefs) return false;
  return FindCandidate(FRoot.get(), [&](TKRVExprNode* node) {
    for (int32_t i = 0; i < indexDefs->GetCount(); ++i) {
      auto* indexDef = static_cast<TKRVIndexDef*>(indexDefs->GetObjectDef(i));
      if (!indexDef->Temporary && node->CanUseIndex(0, 0, indexDef, -1)) return true;
    }
    return false;
  });
}

bool TKRVSQLExpression::ExtendScanCondition(TKRVScanSearchCondition* condition, TKRVIndexDef* indexDef) {
  if (!condition || !indexDef) return false;
  return FindCandidate(FRoot.get(), [&](TKRVExprNode* node) {
    if (condition->KeyFieldCount >= indexDef->GetColumnCount()) return false;
    // A node already used by this condition is not used twice.
    for (TKRVExpression::TNode* used : condition->Nodes)
      if (used == node) return false;
    if (!node->CanUseIndex(condition->KeyFieldCount, condition->Operator, indexDef, -1)) return false;
    node->ExtendScanCondition(condition, indexDef, this);
    return true;
  });
}

void TKRVSQLExpression::RemoveUsedConditions(TKRVScanSearchConditionArray* conditions, int32_t first,
                                             int32_t second) {
  if (!conditions) return;
  auto at = [&](int32_t position) -> TKRVScanSearchCondition* {
    return position >= 0 && position < conditions->Count() ? conditions->Items(position) : nullptr;
  };
  for (int32_t position : {first, second == first ? -1 : second}) {
    if (position < 0 || position >= conditions->Count()) continue;
    TKRVScanSearchCondition* condition = conditions->Items(position);
    if (condition->Widened) continue;  // its comparisons stay in the filter
    const TKRVScanSearchCondition* other = at(position == first ? second : first);
    size_t n = std::min(condition->Nodes.size(), condition->Expressions.size());
    for (size_t k = 0; k < n; ++k) {
      if (condition->Expressions[k] != this) continue;
      auto* node = static_cast<TKRVExprNode*>(condition->Nodes[k]);
      if (!FRoot ||
          !(ScanIsExact(node) || UpperBoundIsExact(node, *condition, other) || BoundOverNoNullsIsExact(node, *condition)))
        continue;
      if (FRoot.get() == node) {
        FTaken.push_back(std::move(FRoot));
        continue;
      }
      int32_t at = FRoot->IndexOfChild(node);
      if (at >= 0) FTaken.push_back(FRoot->TakeChild(at));
    }
  }
}

void TKRVSQLExpression::RestoreConditionNode(TNode* node) {
  auto* exprNode = static_cast<TKRVExprNode*>(node);
  for (size_t i = 0; i < FTaken.size(); ++i) {
    if (FTaken[i].get() != exprNode) continue;
    TKRVExprNodePtr owned = std::move(FTaken[i]);
    FTaken.erase(FTaken.begin() + static_cast<std::ptrdiff_t>(i));
    if (!FRoot)
      FRoot = std::move(owned);
    else
      FRoot->AddChild(std::move(owned));
    return;
  }
  // Not taken out (kept in the filter, or restored already): nothing to do.
}

// ---- module routines ----

void SplitFieldList(std::vector<std::string>& list, const std::string& text) {
  list.clear();
  size_t start = 0;
  for (;;) {
    size_t semicolon = text.find(';', start);
    if (semicolon == std::string::npos) {
      std::string last = Trim(text.substr(start));
      if (!last.empty() || start == 0) list.push_back(KRVUpperCaseAscii(last));
      break;
    }
    list.push_back(KRVUpperCaseAscii(Trim(text.substr(start, semicolon - start))));
    start = semicolon + 1;
  }
  if (!list.empty() && list.back().empty() && text.empty()) list.clear();
}

bool KRVIsExpressionDefault(const TKRVVariant& value, TKRVAdvancedFieldType fieldType) {
  if (!IsStringBaseType(value.DataType()) || value.IsNull()) return false;
  std::u16string wide = value.GetAsWideString();
  if (wide.empty()) return false;
  std::string text = value.GetAsString();
  // In a date, time or date-time column a text that reads as a literal of
  // the column's type is that literal (2024-01-01 is no subtraction).
  TKRVBaseFieldType base = AdvancedTypeToBaseType(fieldType);
  if (IsDateTimeBaseType(base)) {
    TKRVDateTime moment = 0;
    try {
      bool literal = base == bftDate   ? StrToDateLiteral(text, moment)
                     : base == bftTime ? StrToTimeLiteral(text, moment)
                                       : StrToDateTimeLiteral(text, moment) || StrToDateLiteral(text, moment);
      if (literal) return false;
    } catch (const std::exception&) {
      return false;  // shaped as a literal but no real date: still no arithmetic
    }
  }
  TKRVSQLExpression expression;
  if (!expression.IsValidExpression(text)) return false;
  if (expression.HasTopLevelField()) return false;
  TKRVVariant* result = expression.GetValue(true);
  if (!result) return false;
  return result->GetAsWideString() != wide;
}

// ---- tree text ----

std::string KRVExprTreeText(const TKRVExprNode* node) {
  if (!node) return "-";
  if (auto* constant = dynamic_cast<const TKRVExprNodeConst*>(node)) {
    const TKRVVariant& v = constant->Value;
    if (v.IsNull()) return "NULL";
    switch (v.DataType()) {
      case bftString: case bftWideString: case bftChar: case bftWideChar: return "'" + v.GetAsString() + "'";
      case bftLogical: return v.GetAsBoolean() ? "TRUE" : "FALSE";
      case bftInteger: return std::to_string(v.GetAsInteger());
      case bftLargeInt: return std::to_string(v.GetAsLargeInt()) + "L";
      case bftFloat: {
        char text[40];
        std::snprintf(text, sizeof text, "%gF", v.GetAsDouble());
        return text;
      }
      case bftDate: case bftTime: case bftDateTime: {
        TKRVDateTimeParts p{};
        double moment = v.DataType() == bftDate ? v.GetAsDate() : v.DataType() == bftTime ? v.GetAsTime()
                                                                                            : v.GetAsDateTime();
        KRVDecodeDateTime(moment, p);
        char text[48];
        if (v.DataType() == bftDate)
          std::snprintf(text, sizeof text, "D%04d-%02d-%02d", p.Year, p.Month, p.Day);
        else if (v.DataType() == bftTime)
          std::snprintf(text, sizeof text, "T%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
        else
          std::snprintf(text, sizeof text, "DT%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour,
                        p.Minute, p.Second);
        return text;
      }
      default: return v.GetAsString();
    }
  }
  if (auto* field = dynamic_cast<const TKRVExprNodeField*>(node))
    return field->TableName.empty() ? field->FieldName : field->TableName + "." + field->FieldName;
  std::string text = std::to_string(node->Operator);
  if (auto* comparison = dynamic_cast<const TKRVExprNodeComparison*>(node)) {
    if (!comparison->StrictNulls) text += "n";
    if (comparison->PartialCompare) text += "p";
  }
  if (auto* c = dynamic_cast<const TKRVExprNodeCase*>(node)) text = c->IsCoalesce ? "COALESCE" : "CASE";
  if (auto* a = dynamic_cast<const TKRVExprNodeAggregated*>(node); a && a->Distinct) text += "d";
  if (node->ChildCount() == 0) return text;
  text += "(";
  for (int32_t i = 0; i < node->ChildCount(); ++i) {
    if (i) text += ",";
    text += KRVExprTreeText(node->Child(i));
  }
  return text + ")";
}

// ---- registration ----

namespace {

std::unique_ptr<TKRVExpression> CreateSQLExpression() { return std::make_unique<TKRVSQLExpression>(); }

// The storage layers ask while they copy and load field definitions: a
// default that parses but cannot be evaluated without a row (UPPER(Name))
// counts as a literal there, so a stored definition always loads.
bool ExpressionDefault(const TKRVVariant& value, TKRVAdvancedFieldType fieldType) {
  try {
    return KRVIsExpressionDefault(value, fieldType);
  } catch (const EKRVException&) {
    return false;
  } catch (const EKRVConvertError&) {
    return false;
  }
}

// The module's start gives the lower layers its expressions and installs
// the statements and LASTAUTOINC's table source.
void StartSQLModule() {
  KRVRegisterSQLExpressionServices();
  KRVRegisterClientSQLCommands();
  KRVRegisterTableAutoincSource();
}

void StopSQLModule() {
  KRVUnregisterTableAutoincSource();
  KRVRegisterExpressionServices({});
}

}  // namespace

void KRVRegisterSQLExpressionServices() {
  TKRVExpressionServices services;
  services.CreateExpression = &CreateSQLExpression;
  services.IsExpressionDefault = &ExpressionDefault;
  KRVRegisterExpressionServices(services);
}

void KRVRegisterSQLModule() { KRVRegisterModule(TKRVModule::SQLLexer, &StartSQLModule, &StopSQLModule); }

// Every program that holds the SQL engine's expressions starts with them
// registered, as the storage module registers its index class.
const bool gSQLModuleRegistered = (KRVRegisterSQLModule(), true);
