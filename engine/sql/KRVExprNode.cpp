#include "engine/sql/KRVExprNode.h"

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVScanConditions.h"
#include "engine/foundation/KRVTypeAlgebra.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVExprNodes.h"
#include "engine/sql/KRVSQLMessages.h"

const char* OperatorName(uint8_t code) {
  switch (code) {
    case opEqual: return "=";
    case opNotEqual: return "<>";
    case opGreater: return ">";
    case opLess: return "<";
    case opGreaterOrEqual: return ">=";
    case opLessOrEqual: return "<=";
    case opNot: return "NOT";
    case opAnd: return "AND";
    case opOr: return "OR";
    case opLike: return "LIKE";
    case opNotLike: return "NOT LIKE";
    case opIsNull: return "IS NULL";
    case opIsNotNull: return "IS NOT NULL";
    case opAdd: return "+";
    case opNegate: return "-";
    case opMultiply: return "*";
    case opDivide: return "/";
    case opConcat: return "||";
    case opUpper: return "UPPER";
    case opLower: return "LOWER";
    case opTrim: return "TRIM";
    case opLTrim: return "LTRIM";
    case opRTrim: return "RTRIM";
    case opSum: return "SUM";
    case opAvg: return "AVG";
    case opMin: return "MIN";
    case opMax: return "MAX";
    case opCount: return "COUNT";
    case opCountAll: return "COUNT(*)";
    default: return "unknown";
  }
}

uint8_t MirrorComparison(uint8_t code) {
  switch (code) {
    case opEqual: case opNotEqual: return code;
    case opGreater: return opLess;
    case opLess: return opGreater;
    case opGreaterOrEqual: return opLessOrEqual;
    case opLessOrEqual: return opGreaterOrEqual;
    default: return 0;
  }
}

uint8_t NegateComparison(uint8_t code) {
  switch (code) {
    case opEqual: return opNotEqual;
    case opNotEqual: return opEqual;
    case opGreater: return opLessOrEqual;
    case opLessOrEqual: return opGreater;
    case opLess: return opGreaterOrEqual;
    case opGreaterOrEqual: return opLess;
    default: return 0;
  }
}

TKRVExprNode::TKRVExprNode(bool caseInsensitive, bool partialCompare)
    : CaseInsensitive(caseInsensitive ? 1 : 0), PartialCompare(partialCompare ? 1 : 0) {}

TKRVExprNode::TKRVExprNode(uint8_t op, bool caseInsensitive, bool partialCompare)
    : TKRVExprNode(caseInsensitive, partialCompare) {
  Operator = op;
}

TKRVExprNode::TKRVExprNode(uint8_t op, TKRVExprNodePtr child, bool caseInsensitive, bool partialCompare)
    : TKRVExprNode(op, caseInsensitive, partialCompare) {
  AddChild(std::move(child));
}

TKRVExprNode::TKRVExprNode(uint8_t op, TKRVExprNodePtr first, TKRVExprNodePtr second, bool caseInsensitive,
                           bool partialCompare)
    : TKRVExprNode(op, caseInsensitive, partialCompare) {
  AddChild(std::move(first));
  AddChild(std::move(second));
}

TKRVExprNode::TKRVExprNode(uint8_t op, TKRVExprNodePtr first, TKRVExprNodePtr second, TKRVExprNodePtr third,
                           bool caseInsensitive, bool partialCompare)
    : TKRVExprNode(op, caseInsensitive, partialCompare) {
  AddChild(std::move(first));
  AddChild(std::move(second));
  AddChild(std::move(third));
}

void TKRVExprNode::Prepare() {
  for (auto& child : FChildren) child->Prepare();
}

bool TKRVExprNode::IsAggregated() {
  for (auto& child : FChildren)
    if (child->IsAggregated()) return true;
  return false;
}

void TKRVExprNode::ResetAggregate() {
  for (auto& child : FChildren) child->ResetAggregate();
}

void TKRVExprNode::Accumulate() {
  for (auto& child : FChildren) child->Accumulate();
}

void TKRVExprNode::BindToAO(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor) {
  for (auto& child : FChildren) child->BindToAO(ao, outerAO, outerCursor);
}

void TKRVExprNode::BindToCursor(TKRVCursor* cursor, TKRVAO* ao, TKRVCursor* outerCursor) {
  for (auto& child : FChildren) child->BindToCursor(cursor, ao, outerCursor);
}

void TKRVExprNode::SetRecordBuffer(uint8_t* buffer, bool outer) {
  for (auto& child : FChildren) child->SetRecordBuffer(buffer, outer);
}

TKRVAdvancedFieldType TKRVExprNode::GetDataType() {
  if (FChildren.empty()) return aftUnknown;
  TKRVAdvancedFieldType type = FChildren[0]->GetDataType();
  for (size_t i = 1; i < FChildren.size(); ++i) type = ResultAdvancedTypeOf(type, FChildren[i]->GetDataType(), false);
  if (type == aftUnknown) KRVRaise(gSQLMessages, 30283);
  return type;
}

int32_t TKRVExprNode::GetDataSize() {
  TKRVBaseFieldType base = AdvancedTypeToBaseType(GetDataType());
  if (!IsStringBaseType(base) || (Operator != opAdd && Operator != opConcat && Operator != opCast)) return 0;
  int32_t size = 0;
  for (auto& child : FChildren) size += child->GetDataSize();
  return size;
}

bool TKRVExprNode::CanEvaluateIn(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor, uint8_t flag) {
  for (auto& child : FChildren)
    if (!child->CanEvaluateIn(ao, outerAO, outerCursor, flag)) return false;
  return true;
}

void TKRVExprNode::ResolveSelectListAliases(TKRVSelectListItem* items, int32_t highIndex) {
  for (auto& child : FChildren) child->ResolveSelectListAliases(items, highIndex);
}

bool TKRVExprNode::UsesOnlyFields(const std::vector<std::string>& fieldList) {
  for (auto& child : FChildren)
    if (!child->UsesOnlyFields(fieldList)) return false;
  return true;
}

void TKRVExprNode::AddChild(TKRVExprNodePtr child) { FChildren.push_back(std::move(child)); }

TKRVExprNodePtr TKRVExprNode::ReplaceChild(int32_t index, TKRVExprNodePtr child) {
  TKRVExprNodePtr old = std::move(FChildren.at(static_cast<size_t>(index)));
  FChildren[static_cast<size_t>(index)] = std::move(child);
  return old;
}

TKRVExprNodePtr TKRVExprNode::TakeChild(int32_t index) {
  TKRVExprNodePtr old = std::move(FChildren.at(static_cast<size_t>(index)));
  FChildren.erase(FChildren.begin() + index);
  return old;
}

int32_t TKRVExprNode::IndexOfChild(const TKRVExprNode* child) const {
  for (size_t i = 0; i < FChildren.size(); ++i)
    if (FChildren[i].get() == child) return static_cast<int32_t>(i);
  return -1;
}

void TKRVExprNode::AddKeyToCondition(const TKRVVariant& value, TKRVCursor* cursor,
                                     TKRVScanSearchCondition* condition, TKRVExpression* expression,
                                     int32_t fieldNo) {
  TKRVVariant key;
  key.Assign(value, true);
  cursor->SetFieldValue(key, fieldNo, condition->KeyRecord, true);
  ++condition->KeyFieldCount;
  condition->Expressions.push_back(expression);
  condition->Nodes.push_back(this);
}

namespace {

// The node's own answer to what it is: planning asks these of every
// comparison on every run, where a cast through the class tree costs more
// than the rest of the test.
const TKRVExprNodeFieldRef* AsFieldRef(const TKRVExprNode* node) {
  return node ? const_cast<TKRVExprNode*>(node)->AsFieldRef() : nullptr;
}

bool IsConstNode(const TKRVExprNode* node) { return node && const_cast<TKRVExprNode*>(node)->AsConst(); }

}  // namespace

bool IsLocalFieldRef(const TKRVExprNode* node) {
  if (const TKRVExprNodeFieldRef* field = AsFieldRef(node)) return !field->GetIsOuterRef();
  if (dynamic_cast<const TKRVExprNodeStringFunction*>(node) &&
      (node->Operator == opUpper || node->Operator == opLower) && node->ChildCount() > 0) {
    const TKRVExprNodeFieldRef* field = AsFieldRef(node->Child(0));
    return field && !field->GetIsOuterRef();
  }
  return false;
}

bool IsFixedDuringScan(const TKRVExprNode* node) {
  if (IsConstNode(node)) return true;
  const TKRVExprNodeFieldRef* field = AsFieldRef(node);
  return field && field->GetIsOuterRef();
}

TKRVExprNodeFieldRef* LocalFieldOf(TKRVExprNode* node) {
  if (!IsLocalFieldRef(node)) return nullptr;
  if (TKRVExprNodeFieldRef* field = node->AsFieldRef()) return field;
  return node->Child(0)->AsFieldRef();
}
