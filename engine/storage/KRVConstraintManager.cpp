/*
 * Keeps a table's constraint list and tests records against it. BindConstraint turns the names in
 * a constraint into object ids, and CheckConstraints then works from those ids alone, so binding
 * has to come before checking. Methods that edit the list raise FChanges, which together with the
 * list's own generation and stamp tells CursorConstraintDefs when the shared copy is out of date.
 */
#include "engine/storage/KRVConstraintManager.h"

#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVRandom.h"
#include "engine/storage/KRVClientServices.h"
#include "engine/storage/KRVDatabaseData.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVIndexManager.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVStoredRecordOffer.h"
#include "engine/storage/KRVTableData.h"

namespace {

constexpr size_t kMaxNameLength = 255;
// Random suffixes tried before the free ones are searched in order: the
// naming never waits on luck.
constexpr int32_t kRandomNameTries = 1000;
constexpr int32_t kNameSuffixRange = 65535;  // suffixes 0..65534

const TKRVFieldDefs& FieldDefsOf(const TKRVTableData* table) { return table->FieldManager->FieldDefs; }

}  // namespace

void TKRVBaseConstraintManager::LoadFromStream(TStream& stream) {
  // Counted before the load, so a load that throws halfway still makes the cursors' copy stale.
  ++FChanges;
  ConstraintDefs.LoadFromStream(stream);
}

std::shared_ptr<const TKRVConstraintDefs> TKRVBaseConstraintManager::CursorConstraintDefs() {
  // The copy is reused only while all three marks match: this manager's edits and the list's own
  // generation and stamp.
  if (!FCursorDefs || FCursorChanges != FChanges || FCursorGeneration != ConstraintDefs.Generation() ||
      FCursorStamp != ConstraintDefs.ChangeStamp()) {
    auto defs = std::make_shared<TKRVConstraintDefs>();
    defs->Assign(ConstraintDefs);
    // A new object replaces the old one instead of being written into it, so a cursor still
    // holding the earlier pointer keeps reading an unchanged list.
    FCursorDefs = std::move(defs);
    FCursorChanges = FChanges;
    FCursorGeneration = ConstraintDefs.Generation();
    FCursorStamp = ConstraintDefs.ChangeStamp();
  }
  return FCursorDefs;
}

void TKRVBaseConstraintManager::SaveToStream(TStream& stream) const { ConstraintDefs.SaveToStream(stream); }

// Resolves names to ids in place. A name that is not found raises at once, and the ids stored up
// to then stay; raising FChanges first makes cursors see even such a partial change.
void TKRVBaseConstraintManager::BindConstraint(TKRVConstraintDef& constraint) {
  ++FChanges;
  const TKRVFieldDefs& fields = FieldDefsOf(TableData);
  switch (constraint.ConstraintType) {
    case kKRVConstraintNotNull:
    case kKRVConstraintCheck: {
      const TKRVMetaObjectDef* field = fields.FindByName(constraint.TargetName);
      if (!field) KRVRaise(gStorageMessages, 30027, {constraint.TargetName});
      constraint.TargetID = field->ObjectID;
      return;
    }
    case kKRVConstraintPrimary:
    case kKRVConstraintUnique: {
      bool primary = constraint.ConstraintType == kKRVConstraintPrimary;
      // A table without an index manager is treated like one where the index is missing, so it
      // gets the same error and no null pointer is followed.
      const TKRVMetaObjectDef* index =
          TableData->IndexManager ? TableData->IndexManager->IndexDefs().FindByName(constraint.TargetName) : nullptr;
      if (!index) KRVRaise(gStorageMessages, primary ? 30325 : 30326, {constraint.TargetName});
      constraint.TargetID = index->ObjectID;
      // The cast relies on the type tag: primary-key and unique constraints share this class,
      // which carries the column list.
      auto& unique = static_cast<TKRVConstraintDefUnique&>(constraint);
      for (TKRVConstraintColumn& column : unique.Columns) {
        const TKRVMetaObjectDef* field = fields.FindByName(column.FieldName);
        if (!field) KRVRaise(gStorageMessages, primary ? 30331 : 30332, {column.FieldName});
        column.FieldObjectID = field->ObjectID;
      }
      return;
    }
    default:
      KRVRaise(gStorageMessages, 30037);
  }
}

void TKRVBaseConstraintManager::BindConstraintIndexes() {
  // The first constraint that cannot be bound ends the walk; those before it stay bound.
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) BindConstraint(*ConstraintDefs.GetConstraintDef(i));
}

void TKRVBaseConstraintManager::AssignConstraintNames() {
  ++FChanges;
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    TKRVConstraintDef& constraint = *ConstraintDefs.GetConstraintDef(i);
    // Existing names are kept for every type, so the error for an unnamed key constraint is
    // reached only when its name is empty. Names given earlier in this loop are already in the
    // list and count as taken for later ones.
    if (!constraint.Name.empty()) continue;
    std::string kind;
    if (constraint.ConstraintType == kKRVConstraintNotNull)
      kind = "C_NotNull";
    else if (constraint.ConstraintType == kKRVConstraintCheck)
      kind = "C_Check";
    else
      KRVRaise(gStorageMessages, 30038);
    const std::string base = "$" + kind + "$" + TableData->TableName + "$" + constraint.TargetName;
    std::string name = base;
    int32_t tries = 0;
    int32_t next = 0;
    // The name is tested as cut to 255 bytes because that is the form stored. For a not-null
    // constraint on column A of table T the first candidate is "$C_NotNull$T$A"; if that is taken,
    // a draw of 417 gives "$C_NotNull$T$A417".
    while (ConstraintDefs.IndexOfName(name.substr(0, kMaxNameLength)) >= 0) {
      // A random suffix first; when many are taken, the free ones in order,
      // so that the search ends even on a crowded list (the list cannot hold
      // every suffix with the name taken: then the last one stays).
      if (tries < kRandomNameTries) {
        ++tries;
        name = base + std::to_string(KRVRandom(kNameSuffixRange));
      } else if (next < kNameSuffixRange) {
        // Counting starts at 0 after the 1000 random draws, so at most 66535 suffixed names are
        // tried in total.
        name = base + std::to_string(next++);
      } else {
        break;
      }
    }
    constraint.Name = name.substr(0, kMaxNameLength);
  }
}

void TKRVBaseConstraintManager::AddIndexConstraint(const TKRVIndexDef& indexDef) {
  ++FChanges;
  TKRVConstraintDefUnique* constraint = IndexDefToUniqueConstraint(indexDef, ConstraintDefs);
  if (!constraint) return;
  // The object id is drawn only once a constraint exists, so an index that is neither primary nor
  // unique uses none up.
  constraint->ObjectID = TableData->DatabaseData->GetNextObjectID();
  try {
    BindConstraint(*constraint);
  } catch (...) {
    // The new constraint was appended, so it is the last entry. Taking it out again keeps a
    // constraint with unresolved ids from staying in the list, where a later check would raise on
    // it.
    ConstraintDefs.Delete(ConstraintDefs.GetCount() - 1);
    throw;
  }
}

void TKRVBaseConstraintManager::DeleteIndexConstraint(int32_t indexId) {
  ++FChanges;
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    const TKRVConstraintDef& c = *ConstraintDefs.GetConstraintDef(i);
    // The type has to be tested along with the id, because the target id of a not-null or check
    // constraint names a column, not an index.
    if ((c.ConstraintType == kKRVConstraintPrimary || c.ConstraintType == kKRVConstraintUnique) &&
        c.TargetID == indexId) {
      ConstraintDefs.Delete(i);
      return;
    }
  }
}

namespace {

// A check whose minimum lies above its maximum (a definition made before
// bounds were checked) passes no value but NULL.
bool BoundsContradict(const TKRVConstraintDefCheck& check) {
  // A null bound means no limit on that side, so the two cannot contradict each other.
  if (check.MinValue.IsNull() || check.MaxValue.IsNull()) return false;
  try {
    // With minimum 10 and maximum 5 the comparison gives greater, hence true; equal bounds still
    // admit one value and give false.
    return CompareValues(check.MinValue.Data(), check.MaxValue.Data(), check.MinValue.DataType(),
                         check.MaxValue.DataType(), false, false, -1, false) == kKRVCompareGreater;
  } catch (const EKRVException&) {
    // Bounds that cannot be compared count as not contradictory, which leaves the caller with its
    // ordinary out-of-range message.
    return false;
  }
}

}  // namespace

// The flag raiseErrors governs violations only. A target id that matches no field, or an unknown
// constraint type, raises even when the caller asked for a plain false, since the definitions
// themselves are then inconsistent.
bool TKRVBaseConstraintManager::CheckConstraints(int32_t sessionId, const uint8_t* record, bool checkKeys,
                                                 bool raiseErrors, const TKRVRecordID& recordId, bool isInsert,
                                                 const uint8_t* oldRecord) {
  const TKRVFieldDefs& fields = FieldDefsOf(TableData);
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    const TKRVConstraintDef& c = *ConstraintDefs.GetConstraintDef(i);
    int32_t code = 0;
    switch (c.ConstraintType) {
      case kKRVConstraintNotNull: {
        int32_t fieldNo = fields.IndexOfObjectID(c.TargetID);
        if (fieldNo < 0) KRVRaise(gStorageMessages, 30024, {c.TargetID});
        // A set bit at the field's number marks it as null, so a clear bit satisfies the
        // constraint.
        if (!IsBitSet(fieldNo, record)) break;
        if (raiseErrors) KRVRaise(gStorageMessages, 30026, {c.Name, fields.GetFieldDef(fieldNo)->Name});
        return false;
      }
      case kKRVConstraintCheck: {
        int32_t fieldNo = fields.IndexOfObjectID(c.TargetID);
        if (fieldNo < 0) KRVRaise(gStorageMessages, 30028, {c.TargetID});
        // Null passes a range check; only a not-null constraint refuses it.
        if (IsBitSet(fieldNo, record)) break;
        const auto& check = static_cast<const TKRVConstraintDefCheck&>(c);
        const TKRVFieldDef& field = *fields.GetFieldDef(fieldNo);
        const uint8_t* value = record + field.Offset;
        // The bound is the left operand, so the results read in reverse: minimum 10 against value
        // 7 gives greater, a value too low, and maximum 20 against 25 gives less, a value too
        // high. A value equal to a bound passes.
        auto compare = [&](const TKRVVariant& bound) {
          return CompareValues(bound.Data(), value, bound.DataType(), field.BaseType, false, false, -1, false,
                               kKRVUserDefaultLocale);
        };
        const TKRVVariant* bound = nullptr;
        if (!check.MinValue.IsNull() && compare(check.MinValue) == kKRVCompareGreater) {
          code = 30029;
          bound = &check.MinValue;
        } else if (!check.MaxValue.IsNull() && compare(check.MaxValue) == kKRVCompareLess) {
          code = 30030;
          bound = &check.MaxValue;
        }
        if (!bound) break;
        // Contradicting bounds are looked for only after a value has missed one, so records that
        // pass never pay for the extra comparison.
        if (raiseErrors && BoundsContradict(check))
          KRVRaise(gStorageMessages, 30614,
                   {field.Name, check.MinValue.GetAsString(), check.MaxValue.GetAsString()});
        if (raiseErrors) KRVRaise(gStorageMessages, code, {c.Name, field.Name, bound->GetAsString()});
        return false;
      }
      case kKRVConstraintPrimary:
      case kKRVConstraintUnique: {
        // Without checkKeys the null test on primary keys is skipped too, not just the search for
        // duplicates.
        if (!checkKeys) break;
        bool primary = c.ConstraintType == kKRVConstraintPrimary;
        if (primary) {
          const auto& key = static_cast<const TKRVConstraintDefUnique&>(c);
          // A primary key is refused here only when all its columns are null: for key (A, B), A=1
          // with B null passes on to the duplicate test. The loop does not stop at the first
          // non-null column, so every column id is still verified.
          bool allNull = true;
          for (const TKRVConstraintColumn& column : key.Columns) {
            int32_t fieldNo = fields.IndexOfObjectID(column.FieldObjectID);
            if (fieldNo < 0) KRVRaise(gStorageMessages, 30329, {column.FieldObjectID});
            if (!IsBitSet(fieldNo, record)) allNull = false;
          }
          if (allNull) {
            if (raiseErrors) {
              // The key's column names, for the message only.
              std::string names;
              for (const TKRVConstraintColumn& column : key.Columns) {
                if (!names.empty()) names += ",";
                // This lookup cannot fail, because the loop above has already raised for any
                // column id without a field.
                names += fields.GetFieldDef(fields.IndexOfObjectID(column.FieldObjectID))->Name;
              }
              KRVRaise(gStorageMessages, 30330, {c.Name, names});
            }
            return false;
          }
        }
        // A key the caller's change leaves as it is: the table's duplicate
        // test answers no for it without a look, so it is not asked.
        if (!isInsert && KRVKeysKeptByCaller().Keeps(TableData, sessionId, c.TargetID)) break;
        if (!TableData->IsDuplicateKey(sessionId, c.TargetID, recordId, isInsert, oldRecord, record)) break;
        if (raiseErrors) KRVRaise(gStorageMessages, primary ? 30319 : 30320, {c.Name});
        return false;
      }
      default:
        KRVRaise(gStorageMessages, 30036);
    }
  }
  return true;
}
