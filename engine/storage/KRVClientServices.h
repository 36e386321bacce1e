// What the storage engine asks of the client components, which sit above
// it: the local cursor with which an index build reads a table, and the
// constraint that an index definition implies. The client components
// register the cursor hooks when the engine's modules start; lower-layer
// tests register fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVConstraints.h"
#include "engine/foundation/KRVMetaData.h"

class TKRVTableData;

// The client's local cursor as a table scan needs it. Create: a cursor
// with no table data, no filter, natural order. AttachTableData: binds it
// to an open table data (the caller has set its Session and TableName
// first), after which GetRecord(1) reads the table's records in natural
// order from before the first one.
// ReadBlobValue: the whole value of BLOB field `tableFieldNo` of `record` (a
// record buffer of the cursor's table), read through the cursor's table
// data; false when the cursor has no table data.
struct TKRVLocalCursorHooks {
  std::unique_ptr<TKRVCursor> (*Create)() = nullptr;
  void (*AttachTableData)(TKRVCursor& cursor, TKRVTableData* tableData) = nullptr;
  bool (*ReadBlobValue)(TKRVCursor& cursor, uint8_t* record, int32_t tableFieldNo, std::string& bytes) = nullptr;
};

// Returns the hooks in place before.
TKRVLocalCursorHooks KRVRegisterLocalCursorHooks(const TKRVLocalCursorHooks& hooks);
// Through the registered hooks; 30339 "The method '%s' not overrided in
// class '%s'" when the client components have registered none.
std::unique_ptr<TKRVCursor> KRVCreateLocalCursor();
void KRVAttachLocalCursor(TKRVCursor& cursor, TKRVTableData* tableData);
// Through the registered hook; false without one.
bool KRVReadCursorBlob(TKRVCursor& cursor, uint8_t* record, int32_t tableFieldNo, std::string& bytes);

// The constraint an index stands for, appended to `constraintDefs`: a
// primary-key constraint for a primary index, else a unique constraint for
// a unique index, named "C_PK" or "C_Unique" followed by "$" and the field
// name of each index column in order; target name and id are the index's,
// columns its columns' field names. Any other index: nothing, nullptr.
TKRVConstraintDefUnique* IndexDefToUniqueConstraint(const TKRVIndexDef& indexDef,
                                                    TKRVConstraintDefs& constraintDefs);
