// Aggregates over the rows of a group.
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVExprNodes.h"
#include "engine/sql/KRVSQLMessages.h"

TKRVExprNodeAggregated::TKRVExprNodeAggregated(uint8_t op, TKRVExprNodePtr argument, bool distinct)
    : TKRVExprNode(op, std::move(argument), true, false), Distinct(distinct ? 1 : 0), Sum(0) {}

bool TKRVExprNodeAggregated::TValueLess::operator()(const std::unique_ptr<TKRVVariant>& a,
                                                    const std::unique_ptr<TKRVVariant>& b) const {
  // Case-sensitive, as DISTINCT compares rows.
  return a->Compare(*b, false, false, false) == kKRVCompareLess;
}

bool TKRVExprNodeAggregated::FirstOccurrence(const TKRVVariant& value) {
  auto copy = std::make_unique<TKRVVariant>();
  copy->Assign(value, true);
  return FSeen.insert(std::move(copy)).second;
}

void TKRVExprNodeAggregated::ResetAggregate() {
  Count = 0;
  Value.SetNull();
  if (Operator == opAvg) Sum.SetNull();
  FSeen.clear();
}

void TKRVExprNodeAggregated::Accumulate() {
  TKRVVariant v;
  if (ChildCount() > 0) v.Assign(Child(0)->GetValue(), false);
  bool skipRepeat = Distinct && (Operator == opSum || Operator == opAvg || Operator == opCount);
  switch (Operator) {
    case opSum:
      if (v.IsNull()) return;
      if (!v.IsNumeric()) KRVRaise(gSQLMessages, 30132, {"SUM"});
      if (skipRepeat && !FirstOccurrence(v)) return;
      if (Value.IsNull()) {
        Value.Assign(v, true);
        // Whole numbers add up as LARGEINT, the type the sum reports.
        if (Value.DataType() >= bftShortInt && Value.DataType() <= bftCardinal) Value.ConvertTo(bftLargeInt);
      } else {
        Value.Add(v);
      }
      return;
    case opAvg:
      if (v.IsNull()) return;
      if (!v.IsNumeric()) KRVRaise(gSQLMessages, 30133, {"AVG"});
      if (skipRepeat && !FirstOccurrence(v)) return;
      if (Sum.IsNull()) {
        Sum.Assign(v, true);
        if (Sum.DataType() != bftFloat) Sum.ConvertTo(bftFloat);
      } else {
        Sum.Add(v);
      }
      ++Count;
      return;
    case opMin:
      if (Value.IsNull()) {
        if (!v.IsNull()) Value.Assign(v, true);
      } else if (!v.IsNull() && v.Compare(Value, true, true, false) == kKRVCompareLess) {
        Value.Assign(v, true);
      }
      return;
    case opMax:
      if (v.IsNull()) return;
      if (Value.IsNull() || v.Compare(Value, true, true, false) == kKRVCompareGreater) Value.Assign(v, true);
      return;
    case opCount:
      if (v.IsNull()) return;
      if (skipRepeat && !FirstOccurrence(v)) return;
      ++Count;
      return;
    case opCountAll:
      ++Count;
      return;
    default:
      KRVRaise(gSQLMessages, 30134, {OperatorName(Operator)});
  }
}

TKRVVariant& TKRVExprNodeAggregated::GetValue() {
  switch (Operator) {
    case opAvg:
      if (Count == 0 || Sum.IsNull()) {
        Value.Clear(bftFloat);
      } else {
        Value.Assign(Sum, true);
        TKRVVariant divisor(bftFloat);
        divisor.SetAsDouble(static_cast<double>(Count));
        Value.Divide(divisor);
      }
      return Value;
    case opCount: case opCountAll:
      if (Value.DataType() != bftInteger) Value.Clear(bftInteger);
      Value.SetAsInteger(Count);
      return Value;
    default:
      return Value;
  }
}

TKRVAdvancedFieldType TKRVExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case opSum: {
      if (ChildCount() == 0) return aftUnknown;
      TKRVAdvancedFieldType type = Child(0)->GetDataType();
      bool keeps = type == aftSingle || type == aftFloat || type == aftExtended || type == aftCurrency;
      return keeps ? type : TKRVAdvancedFieldType{aftLargeInt};
    }
    case opAvg: return ChildCount() ? TKRVAdvancedFieldType{aftFloat} : TKRVAdvancedFieldType{aftUnknown};
    case opMin: case opMax: return ChildCount() ? Child(0)->GetDataType() : TKRVAdvancedFieldType{aftUnknown};
    case opCount: case opCountAll: return aftInteger;
    default: return aftUnknown;
  }
}

int32_t TKRVExprNodeAggregated::GetDataSize() {
  if ((Operator == opMin || Operator == opMax) && ChildCount() > 0) return Child(0)->GetDataSize();
  return TKRVExprNode::GetDataSize();
}

bool TKRVExprNodeAggregated::CanEvaluateIn(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor, uint8_t) {
  if (!ao || !ao->IsGroupBy()) return false;
  return TKRVExprNode::CanEvaluateIn(ao, outerAO, outerCursor, 0);
}
