// The constraint manager of one open table: it keeps the table's constraint
// definitions, ties each constraint to the column or index it names by
// object id, names unnamed not-null and check constraints, keeps the
// primary-key and unique constraints in step with their indexes and checks
// a record against all constraints before it is written.
//
// No lock of its own: the table data serialises its users under the
// database lock. A check changes nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVConstraints.h"

class TKRVTableData;
class TStream;

class TKRVBaseConstraintManager {
 public:
  // Empty constraint list. `tableData` (not owned) is the owner.
  explicit TKRVBaseConstraintManager(TKRVTableData* tableData) : TableData(tableData) {}
  TKRVBaseConstraintManager(const TKRVBaseConstraintManager&) = delete;
  TKRVBaseConstraintManager& operator=(const TKRVBaseConstraintManager&) = delete;
  virtual ~TKRVBaseConstraintManager() = default;

  // The list from / into the table's metadata.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  // Fills in the object ids the constraint's names refer to: the column of
  // a not-null or check constraint (30027), the index of a primary-key or
  // unique constraint (30325 / 30326) and its columns (30331 / 30332);
  // another type raises 30037.
  virtual void BindConstraint(TKRVConstraintDef& constraint);
  // BindConstraint for every constraint, in list order.
  virtual void BindConstraintIndexes();
  // Names every constraint whose name is empty: "$C_NotNull$<table>$<column>"
  // or "$C_Check$..." with a random number 0..65534 appended while the name
  // is taken; 30038 for an unnamed primary-key or unique constraint.
  virtual void AssignConstraintNames();
  // For a primary or unique index: appends its primary-key or unique
  // constraint ("C_PK" / "C_Unique", then "$" and each column name) with a
  // new object id, bound. Other indexes: nothing.
  virtual void AddIndexConstraint(const TKRVIndexDef& indexDef);
  // Deletes the first primary-key or unique constraint whose target id is
  // `indexId`; nothing when there is none.
  virtual void DeleteIndexConstraint(int32_t indexId);
  // Checks a memory record against every constraint in list order; the
  // first violation ends the walk: raised with `raiseErrors`, else the
  // answer is false. Unique and primary-key constraints are tested only
  // with `checkKeys` (through the table's duplicate test, with `recordId`,
  // `isInsert` and `oldRecord` for an update). A value outside a check
  // whose minimum lies above its maximum (made before such bounds were
  // refused) raises 30614 "Field '%s': MINVALUE %s lies above MAXVALUE %s,
  // so no value but NULL can be stored; ..." naming the mend, not the
  // bound it missed (30029 / 30030).
  virtual bool CheckConstraints(int32_t sessionId, const uint8_t* record, bool checkKeys, bool raiseErrors,
                                const TKRVRecordID& recordId, bool isInsert, const uint8_t* oldRecord);

  // The list as the table's cursors read it: one copy they share, made
  // anew after the list changed (a definition added, removed, renamed or
  // bound by this manager, or the list loaded). A change made to the list
  // from outside must go through these methods or change its generation.
  std::shared_ptr<const TKRVConstraintDefs> CursorConstraintDefs();

  TKRVConstraintDefs ConstraintDefs;  // owned; in the order they are checked
  TKRVTableData* TableData;           // not owned

 private:
  std::shared_ptr<const TKRVConstraintDefs> FCursorDefs;
  uint64_t FChanges = 0;
  uint64_t FCursorChanges = 0;
  uint64_t FCursorGeneration = 0;
  uint64_t FCursorStamp = 0;
};
