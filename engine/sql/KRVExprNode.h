// The node of every expression tree. A node owns its children and one value
// cell; GetValue evaluates the subtree into that cell and answers it. The
// cell belongs to the node: callers read or copy it and never free it, and
// it stays valid until the node is evaluated again. Nothing is cached between
// evaluations. A tree is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/KRVExpressionIntf.h"
#include "engine/foundation/KRVTypes.h"
#include "engine/foundation/KRVVariant.h"

class TKRVAO;
class TKRVCursor;
class TKRVExprNodeConst;
class TKRVExprNodeFieldRef;
class TKRVIndexDef;
class TKRVScanSearchCondition;
class TKRVScanSearchConditionArray;
struct TKRVSelectListItem;

// The opaque node of the storage engine's expression interface is this
// engine's expression node.
class TKRVExpression::TNode {
 public:
  virtual ~TNode() = default;
};

// Operator codes carried by the nodes (constants, fields, CASE and COALESCE
// carry 0; 19 and 20 are never built).
enum : uint8_t {
  opNone = 0,
  opEqual = 1,
  opNotEqual = 2,
  opGreater = 3,
  opLess = 4,
  opGreaterOrEqual = 5,
  opLessOrEqual = 6,
  opNot = 7,
  opAnd = 8,
  opOr = 9,
  opIn = 10,
  opNotIn = 11,
  opExists = 12,
  opBetween = 13,
  opNotBetween = 14,
  opLike = 15,
  opNotLike = 16,
  opIsNull = 17,
  opIsNotNull = 18,
  opAdd = 21,     // sum of all children
  opNegate = 22,  // minus its one child
  opMultiply = 23,
  opDivide = 24,
  opConcat = 25,
  opUpper = 26,
  opLower = 27,
  opTrim = 28,
  opLTrim = 29,
  opRTrim = 30,
  opLength = 31,
  opPosition = 32,
  opSubstring = 33,
  opSum = 34,
  opAvg = 35,
  opMin = 36,
  opMax = 37,
  opCount = 38,
  opCountAll = 39,
  opNow = 40,
  opCurrentDate = 41,
  opCurrentTime = 42,
  opToDate = 43,
  opToString = 44,
  opExtract = 45,
  opCast = 46,
  opLastAutoinc = 47,
  opMimeToBin = 48,
  opRowNum = 49,
  opAbs = 50,
  opAcos = 51,
  opAsin = 52,
  opAtan = 53,
  opCeil = 54,
  opCos = 55,
  opExp = 56,
  opFloor = 57,
  opLog = 58,
  opPower = 59,
  opRand = 60,
  opRound = 61,
  opSign = 62,
  opSin = 63,
  opSqr = 64,
  opSqrt = 65,
};

// The text of an operator in messages ("=", "AND", "COUNT(*)" ...);
// "unknown" for codes without one.
const char* OperatorName(uint8_t code);
// The comparison that holds with the operands swapped (1, 2 kept; 3 and 4,
// 5 and 6 exchanged); 0 for other codes.
uint8_t MirrorComparison(uint8_t code);
// The opposite comparison (1 and 2, 3 and 6, 4 and 5 exchanged); 0 for
// other codes.
uint8_t NegateComparison(uint8_t code);

class TKRVExprNode;
using TKRVExprNodePtr = std::unique_ptr<TKRVExprNode>;

class TKRVExprNode : public TKRVExpression::TNode {
 public:
  TKRVExprNode(bool caseInsensitive, bool partialCompare);
  TKRVExprNode(uint8_t op, bool caseInsensitive, bool partialCompare);
  TKRVExprNode(uint8_t op, TKRVExprNodePtr child, bool caseInsensitive, bool partialCompare);
  TKRVExprNode(uint8_t op, TKRVExprNodePtr first, TKRVExprNodePtr second, bool caseInsensitive,
               bool partialCompare);
  TKRVExprNode(uint8_t op, TKRVExprNodePtr first, TKRVExprNodePtr second, TKRVExprNodePtr third,
               bool caseInsensitive, bool partialCompare);
  TKRVExprNode(const TKRVExprNode&) = delete;
  TKRVExprNode& operator=(const TKRVExprNode&) = delete;
  ~TKRVExprNode() override = default;  // children in order, then the value

  // ---- node operations; the base mostly forwards to the children ----
  // After building and after every binding: lets nodes adjust to the types
  // now known.
  virtual void Prepare();
  virtual TKRVVariant& GetValue() = 0;
  // A subquery that supplies a whole row runs here and answers its columns.
  virtual void ExecuteRow() {}
  virtual TKRVVariant* GetRowValue(int32_t) { return nullptr; }
  // The aggregate protocol: per group ResetAggregate, Accumulate per row,
  // then GetValue; COUNT(*) without rows gets its count directly.
  virtual bool IsAggregated();
  virtual bool IsCountAll() { return false; }
  virtual void ResetAggregate();
  virtual void Accumulate();
  virtual void SetAggregateCount(int32_t) {}
  // Binding of field references (the field and subquery nodes).
  virtual void BindToAO(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor);
  virtual void BindToCursor(TKRVCursor* cursor, TKRVAO* ao, TKRVCursor* outerCursor);
  virtual void SetRecordBuffer(uint8_t* buffer, bool outer);
  // The result's advanced type: the children's types combined in order by
  // ResultAdvancedTypeOf; 0 without children; 30283 when they do not combine.
  virtual TKRVAdvancedFieldType GetDataType();
  // The result size of string sums, concatenations and casts: the children's
  // sizes added; 0 for any other node. Runs GetDataType first.
  virtual int32_t GetDataSize();
  virtual int32_t GetExtraSize() { return 0; }
  // True when every field of the subtree can be found in `ao` (or, marked as
  // outer references, in `outerAO` or `outerCursor`).
  virtual bool CanEvaluateIn(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor, uint8_t flag);
  // Index search (comparisons and NULL tests).
  virtual bool CanUseIndex(int32_t, uint8_t, TKRVIndexDef*, int32_t) { return false; }
  virtual void AddScanConditions(TKRVScanSearchConditionArray*, TKRVIndexDef*, TKRVExpression*) {}
  virtual void ExtendScanCondition(TKRVScanSearchCondition*, TKRVIndexDef*, TKRVExpression*) {}
  virtual bool IsJoinFieldPair(TKRVAO*, TKRVAO*) { return false; }
  virtual void ResolveSelectListAliases(TKRVSelectListItem* items, int32_t highIndex);
  // True when every field reference names one of `fieldList` (upper-cased).
  virtual bool UsesOnlyFields(const std::vector<std::string>& fieldList);

  // This node as a column reference or as a constant, nullptr when it is
  // not one: what a dynamic_cast answers, without its cost on paths that run
  // once per row.
  virtual TKRVExprNodeFieldRef* AsFieldRef() { return nullptr; }
  virtual TKRVExprNodeConst* AsConst() { return nullptr; }

  // ---- subquery services, answered by the subquery node ----
  virtual bool IsSubquery() const { return false; }
  // The truth answers below are SQL's three values: 1 TRUE, 0 FALSE,
  // -1 unknown (NULL).
  // Whether the first column holds `value`: unknown when it does not but
  // holds a NULL, or when `value` is NULL and the query has rows.
  virtual int SubqueryContains(const TKRVVariant&) { return 0; }
  // Whether the query returns a row.
  virtual bool SubqueryHasRows() { return false; }
  // ANY/SOME (2) or ALL (1) of `left` `op` each value of the first column;
  // a NULL on either side makes that one comparison unknown.
  virtual int SubqueryQuantifiedTest(const TKRVVariant&, uint8_t, uint8_t) { return 0; }

  // ---- children ----
  int32_t ChildCount() const { return static_cast<int32_t>(FChildren.size()); }
  TKRVExprNode* Child(int32_t index) const { return FChildren.at(static_cast<size_t>(index)).get(); }
  void AddChild(TKRVExprNodePtr child);
  // Puts `child` in place of the child at `index` and hands the old one back.
  TKRVExprNodePtr ReplaceChild(int32_t index, TKRVExprNodePtr child);
  // Removes the child at `index` and hands it back.
  TKRVExprNodePtr TakeChild(int32_t index);
  // Removes every child and hands them back in order (to sort a long list
  // in one pass instead of taking children one by one from its front).
  std::vector<TKRVExprNodePtr> TakeChildren() { return std::exchange(FChildren, {}); }
  // The position of `child` among the children, -1 when it is none of them.
  int32_t IndexOfChild(const TKRVExprNode* child) const;

  // Writes `value` (copied first, so the caller's value is untouched) into
  // the condition's key record at table field `fieldNo` of `cursor`, counts
  // one more key field and records `expression` and this node.
  void AddKeyToCondition(const TKRVVariant& value, TKRVCursor* cursor, TKRVScanSearchCondition* condition,
                         TKRVExpression* expression, int32_t fieldNo);

  uint8_t Operator = opNone;
  TKRVVariant Value;
  uint8_t CaseInsensitive = 0;
  uint8_t PartialCompare = 0;

 protected:
  std::vector<TKRVExprNodePtr> FChildren;
};

// What the comparison and NULL-test nodes need of a column reference for
// index search; the field node implements it.
class TKRVExprNodeFieldRef : public TKRVExprNode {
 public:
  using TKRVExprNode::TKRVExprNode;
  virtual const std::string& GetFieldName() const = 0;
  // The qualifier as written; empty when none.
  virtual const std::string& GetTableName() const = 0;
  // A column of an enclosing query or of a second cursor.
  virtual bool GetIsOuterRef() const = 0;
  // The cursor the reference is bound to, or nullptr.
  virtual TKRVCursor* GetCursor() const = 0;
  // The cursor's table field number of the column.
  virtual int32_t GetFieldNo() const = 0;
  // The byte text the column holds where it lies in the record buffer it
  // reads, up to its terminator (empty for NULL); false when the column is
  // not read from a record buffer as byte text, and then its value says.
  virtual bool RecordText(std::string_view&) const { return false; }
  TKRVExprNodeFieldRef* AsFieldRef() override { return this; }
};

// A column reference that is not an outer reference, or UPPER / LOWER of one.
bool IsLocalFieldRef(const TKRVExprNode* node);
// A constant, or an outer column reference: fixed while a table is scanned.
bool IsFixedDuringScan(const TKRVExprNode* node);
// The column reference of IsLocalFieldRef (the one under UPPER or LOWER).
TKRVExprNodeFieldRef* LocalFieldOf(TKRVExprNode* node);
