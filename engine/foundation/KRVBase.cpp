/*
 * Keeps a cursor's field lists, record layout, range and position, and a session's list of named
 * objects. One of the two Init routines has to set the field lists first, because buffer sizes and
 * field offsets come from them. Field access then goes from a projection position to a table field
 * number, which selects both the null bit and the field's offset in the record. Field lists may be
 * shared between cursors, so code that changes one first makes sure that this cursor is its sole
 * holder. The session owns its named objects through plain pointers and frees them on removal,
 * replacement or destruction.
 */
#include "engine/foundation/KRVBase.h"

#include <cstring>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVRecordFieldData.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "platform/KRVCodePage.h"

// ---- TKRVRecordID ----

// ---- TKRVCursor ----

TKRVCursor::~TKRVCursor() = default;

// Both names are checked before anything changes, so a refused rename leaves the list as it was.
// The index found in the shared list still fits after OwnTableFieldDefs, because the copy keeps
// the order of the fields.
void TKRVCursor::RenameField(const std::string& oldName, const std::string& newName) {
  int32_t index = TableFieldDefs ? TableFieldDefs->IndexOfName(oldName) : -1;
  if (index < 0) KRVRaise(gFoundationMessages, 30345, {oldName});
  if (TableFieldDefs->IndexOfName(newName) >= 0) KRVRaise(gFoundationMessages, 30346, {oldName, newName});
  OwnTableFieldDefs().GetFieldDef(index)->Name = newName;
}

namespace {

// A copy of `source` that is its holder's alone: everything, the table
// field numbers too.
std::shared_ptr<TKRVFieldDefs> CopyOfFieldDefs(const TKRVFieldDefs& source) {
  auto copy = std::make_shared<TKRVFieldDefs>();
  copy->Assign(source);
  for (int32_t i = 0; i < source.GetCount(); ++i)
    copy->GetFieldDef(i)->TableFieldNo = source.GetFieldDef(i)->TableFieldNo;
  return copy;
}

}  // namespace

bool gKRVKeepTableProjection = true;

// The count includes this cursor's own ProjectionFieldDefs: where both pointers hold one list,
// changing the columns splits them, and the projection stays with the old list. A reference taken
// before the call may therefore belong to the list left behind.
TKRVFieldDefs& TKRVCursor::OwnTableFieldDefs() {
  if (!TableFieldDefs) TableFieldDefs = std::make_shared<TKRVFieldDefs>();
  else if (TableFieldDefs.use_count() > 1) TableFieldDefs = CopyOfFieldDefs(*TableFieldDefs);
  return *TableFieldDefs;
}

TKRVFieldDefs& TKRVCursor::OwnProjectionFieldDefs() {
  if (!ProjectionFieldDefs) ProjectionFieldDefs = std::make_shared<TKRVFieldDefs>();
  else if (ProjectionFieldDefs.use_count() > 1) ProjectionFieldDefs = CopyOfFieldDefs(*ProjectionFieldDefs);
  return *ProjectionFieldDefs;
}

TKRVIndexDefs* TKRVCursor::GetIndexDefs() { return IndexDefs.get(); }

void TKRVCursor::FreeRecordBuffer(uint8_t*& buffer) { EngineMemoryManager->FreeAndNillMem(buffer); }

// The record reached after `limit` skips is returned without asking `skip`. With limit 2 and three
// matching records, the first two are skipped and the third is returned with `skipped` at 2, so a
// caller that gets `skipped` equal to `limit` must test that record itself. A limit of 0 is a
// plain GetRecord.
int32_t TKRVCursor::GetRecordSkipping(uint8_t mode, const TKRVRecordFilterMethod& skip, int32_t limit,
                                      int32_t& skipped) {
  skipped = 0;
  for (;;) {
    const int32_t result = GetRecord(mode);
    if (result != 0 || skipped >= limit || !RecordBuffer || !skip.Code(skip.Data, RecordBuffer)) return result;
    ++skipped;
  }
}

// The name is kept even when no index has it; the cursor then runs in natural order. IndexDefs
// must be filled before the call, or the id becomes -1 for a name that exists.
void TKRVCursor::SetIndexName(const std::string& name) {
  IndexName = name;
  const TKRVIndexDef* def = IndexDefs ? IndexDefs->FindIndexDef(name) : nullptr;
  CurrentIndexID = def ? def->ObjectID : -1;
}

// `tableFieldNo` is handed back because the null bitmap is numbered by table field. With table
// columns A, B, C and the projection C, A, position 0 gives table field 2. A missing list counts
// as 0 fields, so the range check raises before the list is used.
TKRVFieldDef& TKRVCursor::ResolveField(int32_t fieldNo, bool byTableFieldNo, int32_t tableCode,
                                       int32_t projectionCode, int32_t& tableFieldNo) const {
  int32_t tableCount = TableFieldDefs ? TableFieldDefs->GetCount() : 0;
  if (byTableFieldNo) {
    if (fieldNo < 0 || fieldNo >= tableCount) KRVRaise(gFoundationMessages, tableCode, {fieldNo, tableCount});
    tableFieldNo = fieldNo;
  } else {
    int32_t count = ProjectionFieldDefs ? ProjectionFieldDefs->GetCount() : 0;
    if (fieldNo < 0 || fieldNo >= count) KRVRaise(gFoundationMessages, projectionCode, {fieldNo, count});
    tableFieldNo = ProjectionFieldDefs->GetFieldDef(fieldNo)->TableFieldNo;
    // A projection always maps onto the table's columns; one that does not
    // is refused like a bad field number rather than read out of bounds.
    if (tableFieldNo < 0 || tableFieldNo >= tableCount)
      KRVRaise(gFoundationMessages, projectionCode, {fieldNo, count});
  }
  return *TableFieldDefs->GetFieldDef(tableFieldNo);
}

bool TKRVCursor::GetFieldData(int32_t fieldNo, void* buffer, const uint8_t* record) const {
  int32_t count = ProjectionFieldDefs ? ProjectionFieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= count) KRVRaise(gFoundationMessages, 10005, {fieldNo, count});
  if (!TableFieldDefs) KRVRaise(gFoundationMessages, 10000, {fieldNo, 0});
  // The projection's entry supplies only the table field number; type and offset come from the
  // table's own definition.
  return GetRecordFieldData(ProjectionFieldDefs->GetFieldDef(fieldNo)->TableFieldNo, *TableFieldDefs, buffer, record);
}

const TKRVFieldDef* TKRVCursor::PlainFieldDef(int32_t fieldNo, int32_t& tableFieldNo) const {
  if (!ProjectionFieldDefs || !TableFieldDefs) return nullptr;
  if (fieldNo < 0 || fieldNo >= ProjectionFieldDefs->GetCount()) return nullptr;
  tableFieldNo = ProjectionFieldDefs->GetFieldDef(fieldNo)->TableFieldNo;
  if (tableFieldNo < 0 || tableFieldNo >= TableFieldDefs->GetCount()) return nullptr;
  const TKRVFieldDef* def = TableFieldDefs->GetFieldDef(tableFieldNo);
  // The four types listed are those GetFieldData does not hand over as stored. A type that gets
  // such a conversion later must be added here, or callers would copy its raw bytes in the wrong
  // form.
  switch (def->AdvancedType) {
    case aftShortInt:
    case aftCardinal:
    case aftSingle:
    case aftExtended: return nullptr;
    default: return IsBLOBAdvancedType(def->AdvancedType) ? nullptr : def;
  }
}

void TKRVCursor::SetFieldData(int32_t fieldNo, const void* buffer, uint8_t* record) const {
  int32_t count = ProjectionFieldDefs ? ProjectionFieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= count) KRVRaise(gFoundationMessages, 10006, {fieldNo, count});
  if (!TableFieldDefs) KRVRaise(gFoundationMessages, 10004, {fieldNo, 0});
  SetRecordFieldData(ProjectionFieldDefs->GetFieldDef(fieldNo)->TableFieldNo, *TableFieldDefs, buffer, record);
}

void TKRVCursor::GetFieldValue(TKRVVariant& value, int32_t fieldNo, bool byTableFieldNo) {
  int32_t tableFieldNo = 0;
  const TKRVFieldDef& field = ResolveField(fieldNo, byTableFieldNo, 20191, 10317, tableFieldNo);
  if (IsBitSet(tableFieldNo, RecordBuffer)) {
    value.Clear(field.BaseType);
    return;
  }
  // SetData sets type, size and flags and keeps the value's block when it
  // has the size already.
  value.SetData(RecordBuffer + field.Offset, field.DataSize, field.BaseType, true);
}

void TKRVCursor::SetFieldValue(TKRVVariant& value, int32_t fieldNo, uint8_t* record, bool byTableFieldNo) {
  int32_t tableFieldNo = 0;
  const TKRVFieldDef& field = ResolveField(fieldNo, byTableFieldNo, 20192, 20193, tableFieldNo);
  if (!record) record = RecordBuffer;
  // NULL sets the bit and leaves the field's old bytes in the record, which is why
  // ClearStringTails wipes NULL strings as a whole. The value itself is not converted in this
  // case.
  if (value.IsNull()) {
    SetBitValue(true, tableFieldNo, record);
    return;
  }
  value.ConvertTo(field.BaseType);
  // GetData refuses a value larger than the field (20056) before it writes;
  // an empty string has no bytes to copy and is NULL.
  if (!value.GetData(record + field.Offset, field.DataSize)) {
    SetBitValue(true, tableFieldNo, record);
    return;
  }
  // Cleared last: if the conversion or the size check raises, the null bit still says what it said
  // before.
  SetBitValue(false, tableFieldNo, record);
}

void TKRVCursor::ClearStringTails(uint8_t* record) const {
  if (!TableFieldDefs) return;
  for (int32_t i = 0; i < TableFieldDefs->GetCount(); ++i) {
    const TKRVFieldDef& field = *TableFieldDefs->GetFieldDef(i);
    if (!IsStringBaseType(field.BaseType) || field.DataSize <= 0) continue;
    uint8_t* data = record + field.Offset;
    auto size = static_cast<size_t>(field.DataSize);
    if (IsBitSet(i, record)) {
      std::memset(data, 0, size);
      continue;
    }
    size_t end = size;  // where the text's terminator starts
    if (IsWideBaseType(field.BaseType)) {
      // Steps by whole two-byte characters, so zero bytes of two neighbours are not taken for a
      // terminator. In 41 00 00 01 the middle bytes are both zero, yet neither pair is, and the
      // text goes on.
      for (size_t p = 0; p + 1 < size; p += 2)
        if (data[p] == 0 && data[p + 1] == 0) {
          end = p;
          break;
        }
    } else {
      const void* zero = std::memchr(data, 0, size);
      if (zero) end = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
    }
    // A text that fills its field has no terminator and no tail, so `end` is still `size` and
    // nothing is written. In a 10-byte field holding "ab", bytes 2 to 9 become zero.
    if (end < size) std::memset(data + end, 0, size - end);
  }
}

// The size is that of the layout set last by TakeFieldDefs. A buffer allocated before the field
// definitions were set anew keeps its old size and must not be used with the new layout.
uint8_t* TKRVCursor::AllocRecordBuffer() const {
  return static_cast<uint8_t*>(EngineMemoryManager->AllocMem(RecordBufferSize));
}

uint8_t* TKRVCursor::AllocKeyRecord() const {
  return static_cast<uint8_t*>(EngineMemoryManager->GetMem(KeyRecordSize));
}

void TKRVCursor::InitKeyRecord(uint8_t* buffer) {
  // Must come before InitRecordBuffer, which sets the null bits that this would wipe. It also
  // clears the record id behind the memory record, as GetMem leaves the block uninitialised.
  std::memset(buffer, 0, static_cast<size_t>(KeyRecordSize));
  InitRecordBuffer(buffer, false);
}

uint8_t* TKRVCursor::SavePosition() const {
  auto* p = static_cast<uint8_t*>(EngineMemoryManager->GetMem(kPositionSize));
  p[0] = BeforeFirst ? 1 : 0;
  p[1] = AfterLast ? 1 : 0;
  RecordID.Store(p + 2);
  return p;
}

// Puts back the two flags and the record id alone. RecordBuffer, Stand and IndexPositionCache keep
// what they had, so the record has to be read again before its fields are used.
void TKRVCursor::RestorePosition(const uint8_t* position) {
  BeforeFirst = position[0] != 0;
  AfterLast = position[1] != 0;
  RecordID = TKRVRecordID::Load(position + 2);
}

void TKRVCursor::FreePosition(uint8_t*& position) const { EngineMemoryManager->FreeAndNillMem(position); }

void TKRVCursor::ResetRecordBitmap() {
  if (RecordBitmap) RecordBitmap->Reset();
}

void TKRVCursor::SetProjection(const TKRVStringList& fieldNames, const TKRVStringList& aliases) {
  auto count = static_cast<int32_t>(fieldNames.size());
  if (aliases.size() != fieldNames.size())
    KRVRaise(gFoundationMessages, 10321, {count, static_cast<int32_t>(aliases.size())});
  if (count == 0) KRVRaise(gFoundationMessages, 10322);
  if (IsTableProjection(fieldNames, aliases)) return;
  // A shared projection is left to its other holders: this one starts anew.
  if (!ProjectionFieldDefs || ProjectionFieldDefs.use_count() > 1)
    ProjectionFieldDefs = std::make_shared<TKRVFieldDefs>();
  // This cursor is the sole holder here, so clearing cannot empty TableFieldDefs: had both been
  // one list, the count would have been at least 2 and a new list made.
  ProjectionFieldDefs->Clear();
  for (int32_t i = 0; i < count; ++i) {
    const std::string& name = fieldNames[static_cast<size_t>(i)];
    int32_t tableFieldNo = TableFieldDefs ? TableFieldDefs->IndexOfName(name) : -1;
    if (tableFieldNo < 0) KRVRaise(gFoundationMessages, 10323, {name});
    std::string alias = aliases[static_cast<size_t>(i)];
    if (!alias.empty()) {
      // Of count + 1 candidates at most count - 1 are taken, so one is free.
      std::string candidate = alias;
      // The suffix is added to the alias as given, not to the last candidate. Three columns all
      // given the alias x become x, x_1 and x_2.
      for (int32_t k = 1; k <= count && ProjectionFieldDefs->IndexOfName(candidate) >= 0; ++k)
        candidate = alias + "_" + std::to_string(k);
      alias = candidate;
    }
    TKRVFieldDef* copy = ProjectionFieldDefs->AddFieldDef();
    copy->Assign(*TableFieldDefs->GetFieldDef(tableFieldNo));
    copy->TableFieldNo = tableFieldNo;
    if (!alias.empty()) copy->Name = alias;
  }
}

// Pointer identity comes first: a projection with a list of its own is rebuilt even if it is
// equal. For table columns A, B the names A, B with empty aliases answer true, while B, A or an
// alias that differs answers false. Names are compared exactly, so another letter case merely
// leads to a rebuild.
bool TKRVCursor::IsTableProjection(const TKRVStringList& fieldNames, const TKRVStringList& aliases) const {
  if (!gKRVKeepTableProjection || !ProjectionFieldDefs || ProjectionFieldDefs != TableFieldDefs) return false;
  const TKRVFieldDefs& fields = *TableFieldDefs;
  const auto count = static_cast<int32_t>(fieldNames.size());
  if (fields.GetCount() != count) return false;
  for (int32_t i = 0; i < count; ++i) {
    const std::string& name = fieldNames[static_cast<size_t>(i)];
    const std::string& alias = aliases[static_cast<size_t>(i)];
    const TKRVFieldDef& def = *fields.GetFieldDef(i);
    // Each name found at its own place (so no two are one name) and no
    // alias that renames: the list built would equal this one.
    if (def.TableFieldNo != i || def.Name != name || (!alias.empty() && alias != name) ||
        fields.IndexOfName(name) != i)
      return false;
  }
  return true;
}

void TKRVCursor::SetRange(uint8_t* startKey, uint8_t* endKey, int32_t startFieldCount, int32_t endFieldCount,
                          bool startExclusive, bool endExclusive) {
  RangeStartKey = startKey;
  RangeEndKey = endKey;
  RangeStartFieldCount = startFieldCount;
  RangeEndFieldCount = endFieldCount;
  RangeStartExclusive = startExclusive;
  RangeEndExclusive = endExclusive;
  // The bitmap holds the records that passed the former range, so it is stale once the range
  // changes.
  ResetRecordBitmap();
}

// Clearing the two pointers is enough, since IsRangeSet looks at nothing else; the field counts
// and exclusive flags keep their old values until the next SetRange. The key records stay the
// caller's to free.
void TKRVCursor::CancelRange() {
  RangeStartKey = nullptr;
  RangeEndKey = nullptr;
  ResetRecordBitmap();
}

// Null takes the linked filter off. The cursor keeps a plain pointer, so the expression's owner
// must unlink it here before destroying it while the cursor is still in use.
void TKRVCursor::SetFilterExpression(TKRVExpression* expression, bool a, bool b) {
  LinkedFilterExpression = expression;
  if (expression) expression->BindCursor(this, a, b);
}

void TKRVCursor::InitFieldDefsFrom(const TKRVFieldDefs& tableFieldDefs, const TKRVConstraintDefs& constraintDefs) {
  auto fields = std::make_shared<TKRVFieldDefs>();
  fields->Assign(tableFieldDefs);
  // Offsets must stand before the projection copies the fields and before TakeFieldDefs derives
  // the record size from the last one.
  fields->CalculateOffsets();
  if (!ProjectionFlag) {
    auto projection = std::make_unique<TKRVFieldDefs>();
    projection->Assign(*fields);
    for (int32_t i = 0; i < projection->GetCount(); ++i) projection->GetFieldDef(i)->TableFieldNo = i;
    ProjectionFieldDefs = std::move(projection);
  }
  auto constraints = std::make_shared<TKRVConstraintDefs>();
  constraints->Assign(constraintDefs);
  TakeFieldDefs(std::move(fields), std::move(constraints));
}

void TKRVCursor::InitSharedFieldDefs(std::shared_ptr<TKRVFieldDefs> fields,
                                     std::shared_ptr<const TKRVConstraintDefs> constraintDefs) {
  // Has to precede the move, which leaves `fields` empty. Both members then hold one list, so its
  // count is at least 2 and the Own routines copy it before a change.
  if (!ProjectionFlag) ProjectionFieldDefs = fields;
  TakeFieldDefs(std::move(fields), std::move(constraintDefs));
}

// Relies on the last field in the list also lying last in the record. If it starts at offset 21
// with 4 bytes, DataSize is 25, KeyRecordSize 31 and RecordBufferSize 32; without fields they are
// 0, 6 and 7.
void TKRVCursor::TakeFieldDefs(std::shared_ptr<TKRVFieldDefs> fields,
                               std::shared_ptr<const TKRVConstraintDefs> constraintDefs) {
  const int32_t count = fields->GetCount();
  if (count == 0) {
    DataSize = 0;
    FirstFieldOffset = 0;
  } else {
    const TKRVFieldDef& last = *fields->GetFieldDef(count - 1);
    DataSize = static_cast<int32_t>(static_cast<uint32_t>(last.Offset) + static_cast<uint32_t>(last.DataSize));
    FirstFieldOffset = fields->GetFieldDef(0)->Offset;
  }
  KeyRecordSize = DataSize + TKRVRecordID::kSize;
  RecordBufferSize = KeyRecordSize + 1;
  ConstraintDefs = std::move(constraintDefs);
  TableFieldDefs = std::move(fields);
}

// ---- TKRVBaseSession ----

TKRVBaseSession::~TKRVBaseSession() {
  while (FNamedObjects.Count() > 0) RemoveNamedObject(0);
}

int32_t TKRVBaseSession::IndexOfNamedObject(int32_t objectID) const {
  for (int32_t i = 0; i < FNamedObjects.Count(); ++i)
    if (NamedObject(i)->ObjectID == objectID) return i;
  return -1;
}

int32_t TKRVBaseSession::IndexOfNamedObjectName(const std::string& name) const {
  std::string upper = KRVAnsiUpperCase(name);
  for (int32_t i = 0; i < FNamedObjects.Count(); ++i)
    if (KRVAnsiUpperCase(NamedObject(i)->Name) == upper) return i;
  return -1;
}

// The pointer is fetched first, because after Delete the index stands for another entry or for
// none.
void TKRVBaseSession::RemoveNamedObject(int32_t index) {
  TKRVSessionNamedObject* obj = NamedObject(index);
  FNamedObjects.Delete(index);
  delete obj;
}

void TKRVBaseSession::AddNamedObject(std::unique_ptr<TKRVSessionNamedObject> obj) {
  if (!obj) return;
  // An object with an id replaces the one with the same id, whatever its name. A second sequence
  // value for field 7 thus takes the place of the first, and any pointer a caller still holds to
  // the old one is dead.
  int32_t index = obj->ObjectID != -1 ? IndexOfNamedObject(obj->ObjectID) : IndexOfNamedObjectName(obj->Name);
  if (index >= 0) RemoveNamedObject(index);
  FNamedObjects.Add(obj.get());
  // Ownership is given up only after Add has returned; if Add raises, the unique_ptr still frees
  // the object.
  obj.release();
}

// The session keeps ownership of the object returned, which lives until it is deleted or replaced
// or the session ends.
TKRVSessionNamedObject* TKRVBaseSession::FindNamedObjectByName(const std::string& name) {
  int32_t index = IndexOfNamedObjectName(name);
  return index < 0 ? nullptr : NamedObject(index);
}

TKRVSessionNamedObject* TKRVBaseSession::FindNamedObjectByID(int32_t objectID) {
  int32_t index = IndexOfNamedObject(objectID);
  return index < 0 ? nullptr : NamedObject(index);
}

void TKRVBaseSession::DeleteNamedObject(int32_t objectID) {
  int32_t index = IndexOfNamedObject(objectID);
  if (index >= 0) RemoveNamedObject(index);
}
