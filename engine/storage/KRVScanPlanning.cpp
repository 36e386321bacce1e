// The table's planning of one search: the conditions gathered from the
// cursor and its filters, merged per index, and the choice of the index
// conditions (at most two, on one index) that drive the scan.
#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVPage.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVTableData.h"

namespace {

// Tells a key comparison on an index from a condition that carries an expression. Merging,
// duplicate removal and the choice of driving conditions work on the first kind; expressions are
// carried along and tested on the records.
bool IsIndexCondition(const TKRVScanSearchCondition& condition) {
  return condition.Expression == nullptr && condition.IndexID != -1;
}

// Equality and the empty operator count as neither kind of bound, so an equality is not paired
// with a bound in ChooseConditionsByCost and gets no NULL mark in MarkNullFreeBounds.
bool IsLowerBound(uint8_t op) { return op == kKRVScanOpGreater || op == kKRVScanOpGreaterOrEqual; }
bool IsUpperBound(uint8_t op) { return op == kKRVScanOpLess || op == kKRVScanOpLessOrEqual; }

// What merging A and B gives.
enum class TMergeOutcome { Empty, TakeA, TakeB, Fewer, More, Equal, Both };

// The merge table; `c` compares A's key with B's over the smaller field
// count, `aHasMin` / `aHasMax` (`bHasMin` / `bHasMax`) tell whether A (B)
// has that many fields.
TMergeOutcome MergeOutcome(uint8_t opA, uint8_t opB, int32_t c, bool aHasMin, bool aHasMax, bool bHasMin,
                           bool bHasMax, bool sameCount) {
  using O = TMergeOutcome;
  // A negative `c` means A's key sorts before B's on the shared leading fields. Keys compare only
  // over their own field count, so a condition `> (5)` on one field rejects (5, 9), and `<= (5)`
  // accepts it. The cases for c == 0 follow from this, and the field counts decide them.
  switch (opA) {
    case kKRVScanOpEqual:
      switch (opB) {
        // With equal shared fields the longer key is the stricter: = (5) and = (5, 3) leave = (5,
        // 3). Different shared fields contradict each other.
        case kKRVScanOpEqual: return c == 0 ? O::More : O::Empty;
        // Giving Empty for c == 0 relies on A having at least as many fields as B, which
        // CanMergeConditions checks first. With A = (5) and B < (5, 3) the key (5, 1) would meet
        // both.
        case kKRVScanOpLess: return c < 0 ? O::TakeA : O::Empty;
        case kKRVScanOpGreater: return c > 0 ? O::TakeA : O::Empty;
        // A equality as long as the bound lies wholly inside it. A shorter one does not: = (5)
        // also admits (5, 4), which <= (5, 3) rejects, so both conditions stay.
        case kKRVScanOpLessOrEqual: return c < 0 ? O::TakeA : c == 0 ? (aHasMax ? O::TakeA : O::Both) : O::Empty;
        case kKRVScanOpGreaterOrEqual: return c > 0 ? O::TakeA : c == 0 ? (aHasMax ? O::TakeA : O::Both) : O::Empty;
      }
      break;
    case kKRVScanOpLess:
      switch (opB) {
        case kKRVScanOpEqual: return c > 0 ? O::TakeB : O::Empty;
        // For strict bounds the shorter key is the stricter one, the reverse of the inclusive
        // case: < (5) shuts out every key starting with 5, while < (5, 3) still admits (5, 1).
        case kKRVScanOpLess: return c < 0 ? O::TakeA : c == 0 ? O::Fewer : O::TakeB;
        case kKRVScanOpGreater: return c <= 0 ? O::Empty : O::Both;
        case kKRVScanOpLessOrEqual: return c <= 0 ? O::TakeA : O::TakeB;
        // On equal shared fields the pair is empty only when A is no longer than B. A < (5, 3)
        // with B >= (5) still holds for (5, 1), so the two remain as a range.
        case kKRVScanOpGreaterOrEqual: return c < 0 ? O::Empty : c == 0 ? (aHasMin ? O::Empty : O::Both) : O::Both;
      }
      break;
    case kKRVScanOpGreater:
      switch (opB) {
        case kKRVScanOpEqual: return c < 0 ? O::TakeB : O::Empty;
        case kKRVScanOpLess: return c < 0 ? O::Both : O::Empty;
        case kKRVScanOpGreater: return c > 0 ? O::TakeA : c == 0 ? O::Fewer : O::TakeB;
        case kKRVScanOpLessOrEqual: return c > 0 ? O::Empty : c == 0 ? (aHasMin ? O::Empty : O::Both) : O::Both;
        case kKRVScanOpGreaterOrEqual: return c >= 0 ? O::TakeA : O::TakeB;
      }
      break;
    case kKRVScanOpLessOrEqual:
      switch (opB) {
        case kKRVScanOpEqual: return c < 0 ? O::Empty : c > 0 ? O::TakeB : (bHasMax ? O::TakeB : O::Both);
        case kKRVScanOpLess: return c < 0 ? O::TakeA : c > 0 ? O::TakeB : O::Both;
        case kKRVScanOpGreater: return c < 0 ? O::Empty : c == 0 ? (bHasMin ? O::Empty : O::Both) : O::Both;
        // Inclusive bounds that agree on the shared fields keep the longer key: <= (5, 3) already
        // implies <= (5).
        case kKRVScanOpLessOrEqual: return c < 0 ? O::TakeA : c == 0 ? O::More : O::TakeB;
        // Inclusive bounds that meet on keys of the same length pin one key: <= 5 with >= 5
        // becomes = 5. With different lengths, as in >= (5) and <= (5, 3), a range is left, so
        // both stay.
        case kKRVScanOpGreaterOrEqual: return c < 0 ? O::Empty : (c == 0 && sameCount) ? O::Equal : O::Both;
      }
      break;
    case kKRVScanOpGreaterOrEqual:
      switch (opB) {
        case kKRVScanOpEqual: return c > 0 ? O::Empty : c < 0 ? O::TakeB : (bHasMax ? O::TakeB : O::Both);
        case kKRVScanOpLess: return c > 0 ? O::Empty : c == 0 ? (bHasMin ? O::Empty : O::Both) : O::Both;
        case kKRVScanOpGreater: return c <= 0 ? O::TakeB : O::TakeA;
        case kKRVScanOpLessOrEqual: return c > 0 ? O::Empty : (c == 0 && sameCount) ? O::Equal : O::Both;
        case kKRVScanOpGreaterOrEqual: return c > 0 ? O::TakeA : c < 0 ? O::TakeB : O::More;
      }
      break;
  }
  return O::Both;  // an operator outside 1..5 is never merged
}

// A cursor without a session searches under the system session's id.
int32_t SessionOf(const TKRVCursor& cursor) {
  return cursor.Session ? cursor.Session->SessionID : kKRVSystemSessionID;
}

}  // namespace

// The open index a condition names; 20058 when it cannot be opened.
static TKRVIndex* ScanIndex(TKRVTableData& table, int32_t indexId) {
  // The definition is looked up before the index is asked for, and a missing manager, a missing
  // definition and an index that does not come back all raise the same error. Callers can use the
  // pointer without a check.
  if (!table.IndexManager || !table.IndexManager->IndexDefs().FindByObjectID(indexId))
    KRVRaise(gStorageMessages, 20058);
  TKRVIndex* index = table.IndexManager->GetIndex(indexId);
  if (!index) KRVRaise(gStorageMessages, 20058);
  return index;
}

// Gathers into one array everything a record has to meet: the caller's key condition, the
// expressions, the range bounds and the cursor's position, in that order. ExtractConditions then
// runs over the whole array, so it has to come after the last addition.
void TKRVTableData::BuildScanConditions(TKRVCursor& cursor, TKRVScanSearchConditionArray& conditions,
                                        const TKRVScanSearchCondition* keyCondition, TKRVExpression* expression,
                                        bool forward) {
  if (keyCondition) {
    // A key condition is compared through its index, so one that names none is refused here,
    // before it can reach the merge.
    if (keyCondition->IndexID == -1) KRVRaise(gStorageMessages, 20258);
    conditions.AddCondition(*keyCondition);
  }
  if (expression) conditions.AddExpression(expression);
  if (cursor.FilterExpression) conditions.AddExpression(cursor.FilterExpression.get());
  if (cursor.LinkedFilterExpression) conditions.AddExpression(cursor.LinkedFilterExpression);
  if (cursor.IsRangeSet()) {
    // The two ends are added independently, so a range open on one side gives a single condition.
    // Each end has its own field count and its own exclusive flag, which selects the strict
    // operator.
    if (cursor.RangeStartKey) {
      TKRVScanSearchCondition start(true);
      start.KeyRecord = cursor.RangeStartKey;
      start.KeySize = cursor.KeyRecordSize;
      start.KeyFieldCount = cursor.RangeStartFieldCount;
      start.Operator = cursor.RangeStartExclusive ? kKRVScanOpGreater : kKRVScanOpGreaterOrEqual;
      start.IndexID = cursor.CurrentIndexID;
      conditions.AddCondition(start);
    }
    if (cursor.RangeEndKey) {
      TKRVScanSearchCondition end(true);
      end.KeyRecord = cursor.RangeEndKey;
      end.KeySize = cursor.KeyRecordSize;
      end.KeyFieldCount = cursor.RangeEndFieldCount;
      end.Operator = cursor.RangeEndExclusive ? kKRVScanOpLess : kKRVScanOpLessOrEqual;
      end.IndexID = cursor.CurrentIndexID;
      conditions.AddCondition(end);
    }
  }
  // With key fields in force a move looks for the next different key: the strict operator over
  // KeyFieldCount fields skips the records that share the current key. With one field and the
  // buffer at 5, a forward move asks for > 5, so (5, 9) is passed over. Before the first or after
  // the last record there is no current key to move away from, and the condition is left out.
  if (cursor.HasKeyFields() && cursor.KeySearchBuffer && !cursor.BeforeFirst && !cursor.AfterLast) {
    TKRVScanSearchCondition position(true);
    position.KeyRecord = cursor.KeySearchBuffer;
    position.KeySize = cursor.RecordBufferSize;
    position.KeyFieldCount = cursor.KeyFieldCount;
    position.Operator = forward ? kKRVScanOpGreater : kKRVScanOpLess;
    position.IndexID = cursor.CurrentIndexID;
    conditions.AddCondition(position);
  }
  // Without an index manager the definitions come from the cursor, so the extraction still has a
  // list to match fields against.
  TKRVIndexDefs* defs = IndexManager ? &IndexManager->IndexDefs() : cursor.IndexDefs.get();
  conditions.ExtractConditions(defs, SessionOf(cursor));
}

// Guards the merge of an equality with a strict bound. The outcome table calls the pair empty when
// the shared fields are equal, which is true only if the equality has at least as many fields as
// the bound. For = (5) with < (5, 3) the answer is false and both conditions are kept; for = (5,
// 3) with < (5) it is true and the merge finds them empty.
bool TKRVTableData::CanMergeConditions(const TKRVScanSearchCondition& conditionA,
                                       const TKRVScanSearchCondition& conditionB) const {
  auto strictRange = [](uint8_t op) { return op == kKRVScanOpLess || op == kKRVScanOpGreater; };
  if (conditionA.Operator == kKRVScanOpEqual && strictRange(conditionB.Operator))
    return conditionA.KeyFieldCount >= conditionB.KeyFieldCount;
  if (conditionB.Operator == kKRVScanOpEqual && strictRange(conditionA.Operator))
    return conditionB.KeyFieldCount >= conditionA.KeyFieldCount;
  return true;
}

// Has three results. `empty` set means no key can meet both conditions; `merged` filled means it
// replaces both; neither means that both must be kept. The conditions have to be on the same
// index, since only A's index is opened and used for the comparison.
void TKRVTableData::MergeConditions(const TKRVScanSearchCondition& conditionA,
                                    const TKRVScanSearchCondition& conditionB,
                                    std::unique_ptr<TKRVScanSearchCondition>& merged, bool& empty) {
  merged.reset();
  empty = false;
  int32_t m = std::min(conditionA.KeyFieldCount, conditionB.KeyFieldCount);
  int32_t bigM = std::max(conditionA.KeyFieldCount, conditionB.KeyFieldCount);
  TKRVIndex* index = ScanIndex(*this, conditionA.IndexID);
  // Only the fields both keys have are compared; what the extra fields of the longer key imply is
  // settled by the flags passed to MergeOutcome.
  int32_t c = index->CompareRecordKeys(conditionA.KeyRecord, conditionB.KeyRecord, m);
  TMergeOutcome outcome =
      MergeOutcome(conditionA.Operator, conditionB.Operator, c, conditionA.KeyFieldCount == m,
                   conditionA.KeyFieldCount == bigM, conditionB.KeyFieldCount == m,
                   conditionB.KeyFieldCount == bigM, m == bigM);
  const TKRVScanSearchCondition* source = nullptr;
  // With equal field counts both flags are false, so Fewer, More and Equal all fall to condition
  // A.
  bool fewerIsB = conditionB.KeyFieldCount < conditionA.KeyFieldCount;
  bool moreIsB = conditionB.KeyFieldCount > conditionA.KeyFieldCount;
  switch (outcome) {
    case TMergeOutcome::Empty: empty = true; return;
    case TMergeOutcome::Both: return;
    case TMergeOutcome::TakeA: source = &conditionA; break;
    case TMergeOutcome::TakeB: source = &conditionB; break;
    case TMergeOutcome::Fewer: source = fewerIsB ? &conditionB : &conditionA; break;
    case TMergeOutcome::More:
    case TMergeOutcome::Equal: source = moreIsB ? &conditionB : &conditionA; break;
  }
  // The result is a separate object, so neither input changes. CombineConditions depends on this:
  // it passes an entry of its list as A and replaces that entry only afterwards.
  auto result = std::make_unique<TKRVScanSearchCondition>();
  result->Assign(*source);
  // The copied source still has its own bound operator, <= or >=, and has to be turned into the
  // equality the two bounds amount to.
  if (outcome == TMergeOutcome::Equal) result->Operator = kKRVScanOpEqual;
  merged = std::move(result);
}

// Two conditions are the same when index, operator, field count and key values all agree; the keys
// are compared by value and not by address. Conditions without an operator are not treated as
// duplicates, even of each other.
bool TKRVTableData::SameCondition(const TKRVScanSearchCondition& conditionA,
                                  const TKRVScanSearchCondition& conditionB) {
  if (!IsIndexCondition(conditionA) || !IsIndexCondition(conditionB)) return false;
  if (conditionA.IndexID != conditionB.IndexID || conditionA.Operator == kKRVScanOpNone ||
      conditionA.Operator != conditionB.Operator || conditionA.KeyFieldCount != conditionB.KeyFieldCount)
    return false;
  // A missing key equals only another missing key, and the comparison below is reached only with
  // two keys present.
  if (!conditionA.KeyRecord || !conditionB.KeyRecord) return conditionA.KeyRecord == conditionB.KeyRecord;
  return ScanIndex(*this, conditionA.IndexID)
             ->CompareRecordKeys(conditionA.KeyRecord, conditionB.KeyRecord, conditionA.KeyFieldCount) == 0;
}

// Deletes a condition as long as an equal one stands elsewhere in the array, so the last of
// several equal ones survives: P, Q, P becomes Q, P. After a deletion `i` stays put, because the
// next condition has moved into its place.
void TKRVTableData::RemoveDuplicateConditions(TKRVScanSearchConditionArray& conditions) {
  int32_t i = 0;
  while (conditions.Count() > 1 && i < conditions.Count()) {
    bool duplicate = false;
    for (int32_t j = 0; j < conditions.Count() && !duplicate; ++j)
      duplicate = j != i && SameCondition(*conditions.Items(i), *conditions.Items(j));
    if (duplicate)
      conditions.Delete(i);
    else
      ++i;
  }
}

// Whether combining would only reorder `conditions`: one condition at most
// on each index (nothing to merge, no duplicate), each one a valid condition
// owning its key (as the copies combining makes would be).
static bool NothingToCombine(const TKRVScanSearchConditionArray& conditions) {
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const TKRVScanSearchCondition& condition = *conditions.Items(i);
    if (!condition.IsValid() || condition.KeyNotOwned) return false;
    if (!IsIndexCondition(condition)) continue;
    // Only the earlier conditions are looked at, which is enough to find any two on one index.
    for (int32_t j = 0; j < i; ++j)
      if (IsIndexCondition(*conditions.Items(j)) && conditions.Items(j)->IndexID == condition.IndexID) return false;
  }
  return true;
}

// Reduces the conditions to the strictest equivalent set, index conditions first and grouped by
// index. ChooseConditionsByCost relies on the grouping, as it looks for a pair only among
// neighbours. When `empty` comes back true the array has not been changed, and the caller has to
// test the flag before planning with it.
void TKRVTableData::CombineConditions(TKRVScanSearchConditionArray& conditions, bool& empty) {
  empty = false;
  if (NothingToCombine(conditions)) {
    // The index conditions first, then the others, each in its order: what
    // the merge below gives, without copying every condition twice.
    conditions.PutFirst(IsIndexCondition);
    return;
  }
  // Index ids in order of first appearance, which fixes the order of the groups in the result.
  std::vector<int32_t> indexIds;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const TKRVScanSearchCondition& condition = *conditions.Items(i);
    if (IsIndexCondition(condition) && std::find(indexIds.begin(), indexIds.end(), condition.IndexID) == indexIds.end())
      indexIds.push_back(condition.IndexID);
  }
  // The merged index conditions; entries [groupStart, end) are on the index
  // being merged.
  std::vector<std::unique_ptr<TKRVScanSearchCondition>> merged;
  for (int32_t indexId : indexIds) {
    size_t groupStart = merged.size();
    for (int32_t i = 0; i < conditions.Count(); ++i) {
      const TKRVScanSearchCondition& conditionB = *conditions.Items(i);
      if (!IsIndexCondition(conditionB) || conditionB.IndexID != indexId) continue;
      bool absorbed = false;
      // The walk goes on after a merge, because one condition can tighten several entries. With >=
      // 3 and <= 9 in the group, = 5 replaces the first and then the second; the two equal entries
      // this leaves are reduced to one by RemoveDuplicateConditions.
      for (size_t k = groupStart; k < merged.size(); ++k) {
        if (!CanMergeConditions(*merged[k], conditionB)) continue;
        std::unique_ptr<TKRVScanSearchCondition> result;
        bool none = false;
        MergeConditions(*merged[k], conditionB, result, none);
        if (none) {
          // One contradiction settles the whole search, since every condition has to hold, so the
          // remaining indexes are not looked at.
          empty = true;
          return;
        }
        if (result) {
          merged[k] = std::move(result);
          absorbed = true;
        }
      }
      if (!absorbed) {
        auto copy = std::make_unique<TKRVScanSearchCondition>();
        copy->Assign(conditionB);
        merged.push_back(std::move(copy));
      }
    }
  }
  // The new list is completed before the old one is emptied, because the conditions that are not
  // on an index are still read from the old array.
  TKRVScanSearchConditionArray fresh;
  for (const auto& condition : merged) fresh.AddCondition(*condition);
  RemoveDuplicateConditions(fresh);
  for (int32_t i = 0; i < conditions.Count(); ++i)
    if (!IsIndexCondition(*conditions.Items(i))) fresh.AddCondition(*conditions.Items(i));
  while (conditions.Count() > 0) conditions.Delete(conditions.Count() - 1);
  for (int32_t i = 0; i < fresh.Count(); ++i) conditions.AddCondition(*fresh.Items(i));
}

// Tells whether an equality on the index can be expected to find very few records. Besides unique
// and primary indexes this covers one whose first column is an auto-increment field. Anything that
// cannot be looked up gives false, which only leaves the choice to the other rule or to the costs.
bool TKRVTableData::IsUniqueLikeIndex(int32_t indexId) const {
  if (!IndexManager) return false;
  auto* def = static_cast<TKRVIndexDef*>(IndexManager->IndexDefs().FindByObjectID(indexId));
  if (!def) return false;
  if (def->Unique || def->Primary) return true;
  if (def->GetColumnCount() == 0 || !FieldManager) return false;
  const TKRVFieldDef* field = FieldManager->FieldDefs.FindFieldDef(def->GetColumn(0)->FieldName);
  // The test takes the auto-increment types to be one unbroken run of the enumeration; a type
  // inserted between the two ends would count as one of them.
  return field && field->AdvancedType >= aftAutoInc && field->AdvancedType <= aftAutoIncCardinal;
}

// Settles the choice without estimating costs where it is plain, and returns false with both
// positions untouched otherwise. The first equality on a one-column index that is unique or nearly
// so wins at once; failing that, a single index condition is taken if it is on the cursor's own
// index, which also keeps the cursor's order.
bool TKRVTableData::ChooseConditionsByRule(const TKRVScanSearchConditionArray& conditions, int32_t currentIndexId,
                                           int32_t& secondary, int32_t& primary) {
  int32_t indexConditions = 0;
  int32_t onlyIndexCondition = -1;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    const TKRVScanSearchCondition& condition = *conditions.Items(i);
    if (!IsIndexCondition(condition)) continue;
    ++indexConditions;
    onlyIndexCondition = i;
    if (condition.Operator != kKRVScanOpEqual || !IsUniqueLikeIndex(condition.IndexID)) continue;
    // The manager and the definition exist at this point, as IsUniqueLikeIndex answers false
    // without them.
    auto* def = static_cast<TKRVIndexDef*>(IndexManager->IndexDefs().FindByObjectID(condition.IndexID));
    // On an index of several columns an equality may cover only the leading ones and match many
    // records, so such an index is left to the cost estimate.
    if (def->GetColumnCount() == 1) {
      primary = i;
      secondary = -1;
      return true;
    }
  }
  if (indexConditions == 1 && currentIndexId != -1 &&
      conditions.Items(onlyIndexCondition)->IndexID == currentIndexId) {
    primary = onlyIndexCondition;
    secondary = -1;
    return true;
  }
  return false;
}

// The record is the left side of the comparison, over the condition's fields only. For > (5) the
// record (5, 9) compares as 0 and fails. A condition without a valid operator holds for no record.
bool TKRVTableData::KeyConditionHolds(const TKRVScanSearchCondition& condition, const uint8_t* record) {
  int32_t c = ScanIndex(*this, condition.IndexID)->CompareRecordKeys(record, condition.KeyRecord, condition.KeyFieldCount);
  switch (condition.Operator) {
    case kKRVScanOpEqual: return c == 0;
    case kKRVScanOpLess: return c < 0;
    case kKRVScanOpGreater: return c > 0;
    case kKRVScanOpLessOrEqual: return c <= 0;
    case kKRVScanOpGreaterOrEqual: return c >= 0;
    default: return false;
  }
}

// Tells whether records must be read and tested beyond what the driving conditions decide on index
// entries alone: for a callback, a non-empty expression or another index condition. A condition
// extracted from an expression does not count by itself; an expression still in the array is
// caught by its own branch.
bool TKRVTableData::NeedsRecordCheck(const TKRVScanSearchConditionArray& conditions, int32_t primary,
                                     const TKRVRecordFilterMethod& callback, int32_t secondary) {
  if (callback.Assigned()) return true;
  for (int32_t i = 0; i < conditions.Count(); ++i) {
    if (i == primary || i == secondary) continue;
    const TKRVScanSearchCondition& condition = *conditions.Items(i);
    if (condition.Expression) {
      if (!condition.Expression->IsEmpty()) return true;
    } else if (condition.IndexID != -1 && !condition.FromExpression) {
      return true;
    }
  }
  return false;
}

// Searches the index for an entry whose first column is NULL. Whenever this cannot be found out
// the answer is true, the cautious one, because MarkNullFreeBounds drops the concern about NULL
// keys only on false.
bool TKRVTableData::IndexHasNullLeadingKey(int32_t sessionId, int32_t indexId) {
  TKRVIndex* index = ScanIndex(*this, indexId);
  const TKRVIndexDef* def = index->IndexDef();
  if (!def || def->GetColumnCount() == 0 || !FieldManager || !RecordManager) return true;
  const int32_t fieldNo = FieldManager->FieldDefs.IndexOfName(def->GetColumn(0)->FieldName);
  if (fieldNo < 0) return true;
  // A memory record whose only value is the NULL of the first column: the
  // key sought, equal over that one column.
  TKRVMemBlock key(RecordManager->MemoryRecordSize, true);
  // The record starts with one NULL bit per field: field 10 is bit 2 of byte 1.
  key.Data()[fieldNo / 8] = static_cast<uint8_t>(key.Data()[fieldNo / 8] | (1u << (fieldNo % 8)));
  TKRVMemBlock scratch(RecordManager->MemoryRecordSize, true);
  TKRVScanSearchCondition probe(true);
  probe.KeyRecord = key.Data();
  probe.KeySize = RecordManager->MemoryRecordSize;
  probe.KeyFieldCount = 1;
  probe.Operator = kKRVScanOpEqual;
  probe.IndexID = indexId;
  // The position is released on both ways out, after the search and before an exception is passed
  // on.
  TKRVIndexScanPosition* position = index->CreatePosition();
  bool found = false;
  try {
    TKRVRecordID recordId;
    found = index->SearchKey(sessionId, true, true, &probe, nullptr, scratch.Data(), recordId, position);
  } catch (...) {
    index->FreePosition(position);
    throw;
  }
  index->FreePosition(position);
  return found;
}

// Marks the chosen bounds whose scan could run into NULL keys but will not, because the index
// holds none. Only one-column conditions taken from an expression, without a partial key, are
// considered.
void TKRVTableData::MarkNullFreeBounds(int32_t sessionId, TKRVScanSearchConditionArray& conditions, int32_t primary,
                                       int32_t secondary) {
  // One probe serves both positions, as the chosen conditions are on the same index. It costs an
  // index search, so it is put off until a bound needs it.
  bool probed = false;
  bool hasNull = true;
  for (int32_t position : {primary, secondary}) {
    if (position < 0 || position >= conditions.Count()) continue;
    TKRVScanSearchCondition& condition = *conditions.Items(position);
    // Cleared before the tests below, so that a condition that drops out at one of them does not
    // keep an earlier mark.
    condition.NoNullKeys = false;
    if (!IsIndexCondition(condition) || !condition.FromExpression || condition.KeyFieldCount != 1 ||
        condition.PartialKey)
      continue;
    // NULL keys sort below every value; a descending column turns the
    // order round, so they come last.
    TKRVIndex* index = ScanIndex(*this, condition.IndexID);
    const TKRVIndexDef* def = index->IndexDef();
    if (!def || def->GetColumnCount() == 0) continue;
    const bool descending = def->GetColumn(0)->Descending;
    const bool towardNulls = descending ? IsLowerBound(condition.Operator) : IsUpperBound(condition.Operator);
    if (!towardNulls) continue;
    if (!probed) {
      hasNull = IndexHasNullLeadingKey(sessionId, condition.IndexID);
      probed = true;
    }
    condition.NoNullKeys = !hasNull;
  }
}

// Gives 0 without a page manager; the cost functions test for it before dividing.
static uint16_t TablePageSize(const TKRVTableData& table) {
  return table.PageManager ? table.PageManager->PageSize() : 0;
}

// Estimates the pages an index scan over conditions `a` and `b` reads; a single condition is
// passed as a == b. An unknown page size gives infinity, which is below no other cost, so the scan
// is not chosen.
double TKRVTableData::IndexScanCost(int32_t sessionId, TKRVScanSearchConditionArray& conditions, int32_t a,
                                    int32_t b, const TKRVRecordFilterMethod& callback, int32_t currentIndexId) {
  const TKRVScanSearchCondition& conditionA = *conditions.Items(a);
  const TKRVScanSearchCondition& conditionB = *conditions.Items(b);
  TKRVIndex* index = ScanIndex(*this, conditionA.IndexID);
  double pageSize = TablePageSize(*this);
  if (pageSize == 0) return std::numeric_limits<double>::infinity();
  int64_t recordCount = RecordManager ? RecordManager->RecordCount : 0;
  double entrySize = index->GetEntrySize();
  double storedRecordSize = FieldManager ? FieldManager->FieldDefs.GetStoredRecordSize() : 0;
  int64_t keys = 0;
  bool needsCheck = false;
  // The conditions that drive the scan are taken out while the rest is examined, and have to be
  // put back on the error path too, or the caller would go on with a shortened array.
  conditions.RemoveUsedConditions(a, b);
  try {
    keys = index->CountRange(sessionId, &conditionA, &conditionB, recordCount);
    needsCheck = NeedsRecordCheck(conditions, a, callback, b);
  } catch (...) {
    conditions.RestoreUsedConditions(a, b);
    throw;
  }
  conditions.RestoreUsedConditions(a, b);
  // With 1000 keys, 20-byte entries and 4000-byte pages the entries take 5 pages. Reading 200-byte
  // records adds 50, and an order other than the cursor's adds the entries once more: 60 in all.
  double k = static_cast<double>(keys);
  double cost = k * entrySize / pageSize;
  bool otherOrder = currentIndexId != -1 && currentIndexId != conditionA.IndexID;
  if (needsCheck || otherOrder) cost += (storedRecordSize / pageSize) * k;
  if (otherOrder) cost += k * entrySize / pageSize;
  return cost;
}

// Estimates a scan without index conditions from the current record on. In a cursor's index order
// each remaining row counts as 1; in physical order rows share pages. With 10000 records and an
// estimate of 4000, 6000 rows remain: cost 6000 by index, or 300 for 200-byte records on 4000-byte
// pages.
double TKRVTableData::FullScanCost(int32_t sessionId, const TKRVRecordID& currentRecordId, int32_t currentIndexId) {
  int64_t recordCount = RecordManager ? RecordManager->RecordCount : 0;
  int64_t estimate = RecordManager ? RecordManager->EstimateRecNo(sessionId, currentRecordId) : 0;
  double rows = static_cast<double>(recordCount) - static_cast<double>(estimate);
  if (currentIndexId != -1) return rows;
  double pageSize = TablePageSize(*this);
  if (pageSize == 0) return std::numeric_limits<double>::infinity();
  double storedRecordSize = FieldManager ? FieldManager->FieldDefs.GetStoredRecordSize() : 0;
  return rows * storedRecordSize / pageSize;
}

// Costs each index condition, or pair of opposite bounds, and keeps the cheapest. Both positions
// stay at -1 when no index scan is worthwhile. The neighbour test for pairs expects the order
// CombineConditions leaves.
void TKRVTableData::ChooseConditionsByCost(int32_t sessionId, TKRVScanSearchConditionArray& conditions,
                                           int32_t& secondary, int32_t& primary,
                                           const TKRVRecordFilterMethod& callback,
                                           const TKRVRecordID& currentRecordId, int32_t currentIndexId) {
  primary = secondary = -1;
  // The starting limit is one unit per record, so an index scan has to cost less than that to be
  // considered at all.
  double best = static_cast<double>(RecordManager ? RecordManager->RecordCount : 0);
  int32_t i = 0;
  while (i < conditions.Count()) {
    const TKRVScanSearchCondition& condition = *conditions.Items(i);
    if (!IsIndexCondition(condition)) {
      ++i;
      continue;
    }
    // A pair bounds the scan from both sides: one lower and one upper bound.
    // Two bounds from one side (or an equality with a bound) would end the
    // scan at the wrong key; the second is then tested on each record.
    int32_t j = i;
    if (i + 1 < conditions.Count()) {
      const TKRVScanSearchCondition& next = *conditions.Items(i + 1);
      if (IsIndexCondition(next) && next.IndexID == condition.IndexID &&
          ((IsLowerBound(condition.Operator) && IsUpperBound(next.Operator)) ||
           (IsUpperBound(condition.Operator) && IsLowerBound(next.Operator))))
        j = i + 1;
    }
    double cost = IndexScanCost(sessionId, conditions, i, j, callback, currentIndexId);
    // The strict comparison lets the earlier candidate win a tie.
    if (cost < best) {
      primary = i;
      secondary = j != i ? j : -1;
      best = cost;
    }
    // Steps past both members of a pair, so the second is not costed again alone.
    i = j + 1;
  }
  // A scan without an index in the cursor's order walks the cursor's index
  // from the current record to its end, whatever the record's place in the
  // file that the estimate goes by; conditions on that same index pass a
  // part of those entries after one seek, so the walk never replaces them.
  const bool onCursorIndex = primary != -1 && currentIndexId != -1 &&
                             conditions.Items(primary)->IndexID == currentIndexId;
  if (primary != -1 && !onCursorIndex && TablePageSize(*this) != 0 &&
      FullScanCost(sessionId, currentRecordId, currentIndexId) < best)
    primary = secondary = -1;
}

// Picks the conditions that drive the scan, by rule first and by cost if no rule applies, then
// puts a pair in scan order. `primary` at -1 means a scan without index conditions, and
// `secondary` at -1 a single driving condition.
void TKRVTableData::ChooseConditions(int32_t sessionId, TKRVScanSearchConditionArray& conditions, int32_t& secondary,
                                     int32_t& primary, const TKRVRecordFilterMethod& callback, bool forward,
                                     const TKRVRecordID& currentRecordId, int32_t currentIndexId) {
  primary = secondary = -1;
  if (!ChooseConditionsByRule(conditions, currentIndexId, secondary, primary))
    ChooseConditionsByCost(sessionId, conditions, secondary, primary, callback, currentRecordId, currentIndexId);
  if (primary == -1 || secondary == -1 || primary == secondary) return;
  const TKRVScanSearchCondition& first = *conditions.Items(primary);
  int32_t order = ScanIndex(*this, first.IndexID)->CompareConditionBounds(first, *conditions.Items(secondary));
  // The primary is the bound the scan meets first. For <= 9 and >= 3 a forward scan has >= 3 as
  // primary and <= 9 as secondary; a backward scan has them the other way round.
  if ((forward && order > 0) || (!forward && order < 0)) std::swap(primary, secondary);
}
