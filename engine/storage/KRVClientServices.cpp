/*
 * Holds one process-wide set of function pointers through which engine code reaches the local
 * cursor, and derives a constraint from an index definition. Creating and attaching raise an error
 * while their pointer is null, whereas a blob read just answers false, so registration has to come
 * before the first table scan.
 */
#include "engine/storage/KRVClientServices.h"

#include "engine/foundation/KRVExcept.h"

namespace {

// A function-local static is built on first use, so registering from another file's static
// initialiser works in any order.
TKRVLocalCursorHooks& Hooks() {
  static TKRVLocalCursorHooks hooks;
  return hooks;
}

}  // namespace

TKRVLocalCursorHooks KRVRegisterLocalCursorHooks(const TKRVLocalCursorHooks& hooks) {
  TKRVLocalCursorHooks previous = Hooks();
  // The whole set is replaced: a pointer left null in the new set switches that hook off.
  Hooks() = hooks;
  return previous;
}

std::unique_ptr<TKRVCursor> KRVCreateLocalCursor() {
  if (!Hooks().Create) KRVRaise(gFoundationMessages, 30339, {"Create", "TKRVLocalCursor"});
  return Hooks().Create();
}

void KRVAttachLocalCursor(TKRVCursor& cursor, TKRVTableData* tableData) {
  if (!Hooks().AttachTableData) KRVRaise(gFoundationMessages, 30339, {"AttachTableData", "TKRVLocalCursor"});
  Hooks().AttachTableData(cursor, tableData);
}

bool KRVReadCursorBlob(TKRVCursor& cursor, uint8_t* record, int32_t tableFieldNo, std::string& bytes) {
  if (!Hooks().ReadBlobValue) return false;
  return Hooks().ReadBlobValue(cursor, record, tableFieldNo, bytes);
}

TKRVConstraintDefUnique* IndexDefToUniqueConstraint(const TKRVIndexDef& indexDef,
                                                    TKRVConstraintDefs& constraintDefs) {
  TKRVConstraintDefUnique* constraint = nullptr;
  std::string name;
  if (indexDef.Primary) {
    constraint = constraintDefs.AddPrimary();
    name = "C_PK";
  } else if (indexDef.Unique) {
    constraint = constraintDefs.AddUnique();
    name = "C_Unique";
  } else {
    return nullptr;
  }
  for (int32_t i = 0; i < indexDef.GetColumnCount(); ++i) {
    const std::string& fieldName = indexDef.GetColumn(i)->FieldName;
    name += "$";
    name += fieldName;
    // The 0 is a placeholder; BindConstraint later looks the field up by name and stores its real
    // id.
    constraint->Columns.push_back({fieldName, 0});
  }
  constraint->Name = name;
  constraint->TargetName = indexDef.Name;
  constraint->TargetID = indexDef.ObjectID;
  return constraint;
}
