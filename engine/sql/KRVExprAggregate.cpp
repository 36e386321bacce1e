// Aggregates over the rows of a group.
#include "engine/client/KRVDataSetCore.h"
#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVExprField.h"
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
  FRawSum = 0;
  FRawPending = false;
  FindRawArgument();
}

namespace {

bool IsWholeNumberType(TKRVBaseFieldType type) { return type >= bftShortInt && type <= bftCardinal; }

// A whole number of `type` (IsWholeNumberType) stored at `at`.
int64_t ReadRawWholeNumber(const uint8_t* at, TKRVBaseFieldType type) {
  switch (type) {
    case bftShortInt: return krv_compare_direct::Load<int8_t>(at);
    case bftSmallInt: return krv_compare_direct::Load<int16_t>(at);
    case bftInteger: return krv_compare_direct::Load<int32_t>(at);
    case bftLargeInt: return krv_compare_direct::Load<int64_t>(at);
    case bftByte: return krv_compare_direct::Load<uint8_t>(at);
    case bftWord: return krv_compare_direct::Load<uint16_t>(at);
    default: return krv_compare_direct::Load<uint32_t>(at);
  }
}

}  // namespace

void TKRVExprNodeAggregated::FindRawArgument() {
  FRaw = TRawArgument();
  if (Operator != opSum || Distinct || ChildCount() == 0) return;
  auto* field = dynamic_cast<TKRVExprNodeField*>(Child(0));
  if (!field || field->RecordBuffer || !field->AO || field->FieldNo < 0 || !IsWholeNumberType(field->BaseType))
    return;
  TKRVDataSet* dataSet = nullptr;
  int32_t fieldNo = -1;
  if (field->FieldNo >= field->AO->LinkCount() || !field->AO->FindSourceDataSet(field->FieldNo, dataSet, fieldNo) ||
      !dataSet->Cursor())
    return;
  const TKRVFieldDefs* defs = dataSet->Cursor()->TableFieldDefs.get();
  if (!defs || fieldNo < 0 || fieldNo >= defs->GetCount()) return;
  const TKRVFieldDef& def = *defs->GetFieldDef(fieldNo);
  if (def.BaseType != field->BaseType) return;
  FRaw.Field = field;
  FRaw.DataSet = dataSet;
  FRaw.FieldNo = fieldNo;
  FRaw.Offset = def.Offset;
  FRaw.Type = def.BaseType;
  FRaw.Fixed = field->AO->SingleInputChain(field->FieldNo);
}

bool TKRVExprNodeAggregated::AddRawArgument() {
  // The total the general path would add to in place: a LARGEINT it owns.
  if (Value.DataType() != bftLargeInt || Value.IsNull() || Value.IsReference() || Value.DataSize() != 8 ||
      FRaw.Field->RecordBuffer)
    return false;
  // The chain the node would read through, followed again for this row
  // where it passes a join: a side of an outer join may be read as NULL on
  // some rows of a group.
  TKRVDataSet* dataSet = nullptr;
  int32_t fieldNo = -1;
  if (FRaw.Fixed) {
    if (FRaw.DataSet->Bof() && FRaw.DataSet->Eof()) return false;
  } else if (!FRaw.Field->AO->FindSourceDataSet(FRaw.Field->FieldNo, dataSet, fieldNo) || dataSet != FRaw.DataSet ||
             fieldNo != FRaw.FieldNo) {
    return false;
  }
  const uint8_t* record = FRaw.DataSet->CurrentRecordBuffer();
  if (!record) return false;
  if (IsBitSet(FRaw.FieldNo, record)) return true;
  const uint64_t addend = static_cast<uint64_t>(ReadRawWholeNumber(record + FRaw.Offset, FRaw.Type));
  FRawSum = static_cast<int64_t>(static_cast<uint64_t>(FRawSum) + addend);
  FRawPending = true;
  return true;
}

void TKRVExprNodeAggregated::FlushRawSum() {
  if (!FRawPending) return;
  TKRVVariant addend(bftLargeInt);
  addend.SetAsLargeInt(FRawSum);
  FRawSum = 0;
  FRawPending = false;
  Value.Add(addend);
}

void TKRVExprNodeAggregated::Accumulate() {
  // COUNT(*) reads nothing.
  if (Operator == opCountAll) {
    ++Count;
    return;
  }
  // A SUM over a whole-number column adds it where it lies.
  if (FRaw.DataSet && AddRawArgument()) return;
  FlushRawSum();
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
  FlushRawSum();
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
