/*
 * Evaluates column references and two system values, the last autoinc number and the row number. A
 * column name is first resolved by CanEvaluateIn, which decides whether it belongs to the inner or
 * the outer query, and is then bound to an operator (AO), a cursor or a bare record layout.
 * GetValue follows that binding: with a record buffer it decodes the field from the record,
 * otherwise it asks the operator. FieldNo therefore means a link number under an operator and a
 * table field number under a cursor. Autoinc values come from a source made by a process-wide
 * registered factory.
 */
#include "engine/sql/KRVExprField.h"

#include <cstring>
#include <mutex>

#include "engine/client/KRVDataSetCore.h"
#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVAO.h"
#include "engine/sql/KRVSQLMessages.h"
#include "engine/storage/KRVClientServices.h"

namespace {

// Only the ASCII letters are folded; other bytes must match exactly, so the result does not depend
// on the locale.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The table field a cursor column name stands for: the projection first,
// then the table's own fields. -1 when neither has it.
int32_t TableFieldNoOf(TKRVCursor* cursor, const std::string& name) {
  if (!cursor || name.empty()) return -1;
  if (cursor->ProjectionFieldDefs) {
    const TKRVFieldDefs& defs = *cursor->ProjectionFieldDefs;
    // A projection can reorder columns, so the number stored in the definition is returned rather
    // than the position: column 0 of the projection may be table field 4. In the table's own list
    // below, the position is the number.
    for (int32_t i = 0; i < defs.GetCount(); ++i)
      if (SameText(defs.GetFieldDef(i)->Name, name)) return defs.GetFieldDef(i)->TableFieldNo;
  }
  if (cursor->TableFieldDefs) {
    const TKRVFieldDefs& defs = *cursor->TableFieldDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i)
      if (SameText(defs.GetFieldDef(i)->Name, name)) return i;
  }
  return -1;
}

// The lock and the factory are function-local statics, built on first use, so a registration made
// during another file's static initialisation finds them ready.
std::mutex& AutoincLock() {
  static std::mutex lock;
  return lock;
}

TKRVAutoincSourceFactory& AutoincFactory() {
  static TKRVAutoincSourceFactory factory;
  return factory;
}

}  // namespace

// ---- column reference ----

TKRVExprNodeField::TKRVExprNodeField(TKRVCursor* cursor, const std::string& fieldName, const std::string& tableName)
    : TKRVExprNodeFieldRef(true, false), TableName(tableName), FieldName(fieldName) {
  if (cursor) BindToCursor(cursor, nullptr, nullptr);
}

// Drops the binding but keeps the names, LinkName, IsOuterRef and SearchFlag, which a later bind
// still needs.
void TKRVExprNodeField::Unbind() {
  Cursor = nullptr;
  AO = nullptr;
  RecordBuffer = nullptr;
  LayoutBound = false;
  FieldNo = -1;
}

// On success FieldNo is the operator's link number, and LinkName records the name behind it for a
// later FindInCursor. On failure nothing changes, so the caller can try another operator.
bool TKRVExprNodeField::FindInAO(TKRVAO* ao) {
  if (!ao) return false;
  int32_t link = ao->FindField(FieldName, TableName, SearchFlag);
  if (link < 0) return false;
  AO = ao;
  FieldNo = link;
  LinkName = ao->GetLinkName(link);
  DataOffset = 0;
  AdvancedType = ao->GetFieldDataType(link);
  BaseType = AdvancedTypeToBaseType(AdvancedType);
  Size = ao->GetFieldSize(link);
  return true;
}

bool TKRVExprNodeField::FindInCursor(TKRVCursor* cursor) {
  int32_t tableFieldNo = TableFieldNoOf(cursor, FieldName);
  // A column bound to an operator earlier may be known to the cursor only by its link name, so
  // that name is tried second.
  if (tableFieldNo < 0) tableFieldNo = TableFieldNoOf(cursor, LinkName);
  if (tableFieldNo < 0 || !cursor->TableFieldDefs || tableFieldNo >= cursor->TableFieldDefs->GetCount())
    return false;
  const TKRVFieldDef& def = *cursor->TableFieldDefs->GetFieldDef(tableFieldNo);
  Cursor = cursor;
  FieldNo = tableFieldNo;
  DataOffset = def.Offset;
  AdvancedType = def.AdvancedType;
  BaseType = def.BaseType ? def.BaseType : AdvancedTypeToBaseType(def.AdvancedType);
  Size = def.DataSize;
  return true;
}

// Binds to a record shape with no cursor or operator behind it. SetRecordBuffer must supply a
// record before GetValue is called, and memo fields cannot be read this way because that takes a
// cursor.
void TKRVExprNodeField::BindToLayout(int32_t fieldNo, int32_t dataOffset, TKRVAdvancedFieldType advancedType,
                                     int32_t size) {
  Unbind();
  LayoutBound = true;
  FieldNo = fieldNo;
  DataOffset = dataOffset;
  AdvancedType = advancedType;
  BaseType = AdvancedTypeToBaseType(advancedType);
  Size = size;
}

// The inner operator wins over the outer one, and the outer cursor is tried only for a reference
// that CanEvaluateIn marked as outer. BindToCursor may return without binding an outer reference,
// hence the check at the end.
void TKRVExprNodeField::BindToAO(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor) {
  Unbind();
  if (FindInAO(ao) || FindInAO(outerAO)) return;
  if (IsOuterRef && outerCursor) BindToCursor(outerCursor, outerAO, outerCursor);
  if (!AO && !Cursor) KRVRaise(gSQLMessages, 30197, {TableName + "." + FieldName});
}

void TKRVExprNodeField::BindToCursor(TKRVCursor* cursor, TKRVAO* ao, TKRVCursor* outerCursor) {
  if (!cursor) KRVRaise(gSQLMessages, 30202);
  // An old outer binding is given up only where the caller offers a replacement of the same kind.
  if (ao) AO = nullptr;
  if (outerCursor) Cursor = nullptr;
  if (IsOuterRef) {
    if (outerCursor && FindInCursor(outerCursor)) {
      AO = nullptr;
    } else if (!FindInAO(ao)) {
      return;
    }
  } else {
    Unbind();
    if (!FindInCursor(cursor) && !(outerCursor && FindInCursor(outerCursor)))
      KRVRaise(gSQLMessages, 30115, {FieldName});
  }
  if (Cursor) {
    RecordBuffer = nullptr;
    // The flag passed is the node's own, so the buffer is accepted here whichever side the node
    // belongs to.
    SetRecordBuffer(Cursor->RecordBuffer, IsOuterRef != 0);
  }
}

// A node takes only buffers from its own side, so inner and outer records can both be offered to
// every node without an outer reference picking up the inner row.
void TKRVExprNodeField::SetRecordBuffer(uint8_t* buffer, bool outer) {
  if (outer == (IsOuterRef != 0)) RecordBuffer = buffer;
}

// Returns a reference to the node's Value, which the next call overwrites. A set RecordBuffer
// takes precedence over the operator.
TKRVVariant& TKRVExprNodeField::GetValue() {
  if (!RecordBuffer) {
    // The operator sets the whole value (NULL included); the block the last
    // row's value took serves this row's value of the same size.
    if (!AO || FieldNo < 0) {
      Value.Clear(BaseType);
      KRVRaise(gSQLMessages, 30196);
    }
    // A stored value is read straight from the record it lies in, as the
    // data set would read it, without passing every operator on the way.
    TKRVDataSet* dataSet = nullptr;
    int32_t fieldNo = -1;
    if (FieldNo < AO->LinkCount() && AO->FindSourceDataSet(FieldNo, dataSet, fieldNo)) {
      const TKRVCursor* cursor = dataSet->Cursor();
      const TKRVFieldDefs* defs = cursor ? cursor->TableFieldDefs.get() : nullptr;
      const uint8_t* record = defs && fieldNo >= 0 && fieldNo < defs->GetCount() ? dataSet->CurrentRecordBuffer()
                                                                                  : nullptr;
      const TKRVFieldDef* def = record ? defs->GetFieldDef(fieldNo) : nullptr;
      // BLOB types are left to the operator's GetFieldValue below, since their data are not in the
      // record.
      if (def && !IsBLOBBaseType(def->BaseType)) {
        // The record starts with a bitmap indexed by table field number, in which a set bit means
        // NULL.
        if (IsBitSet(fieldNo, record))
          Value.Clear(def->BaseType);
        else
          Value.SetData(record + def->Offset, def->DataSize, def->BaseType, true);
        return Value;
      }
    }
    AO->GetFieldValue(Value, FieldNo, true);
    return Value;
  }
  Value.Clear(BaseType);
  if (FieldNo < 0) KRVRaise(gSQLMessages, 30196);
  // Value was cleared to the column's type above, so this returns a typed NULL.
  if (IsBitSet(FieldNo, RecordBuffer)) return Value;
  // Memo data live outside the record: the cursor's table reads them. A
  // binary BLOB has no value an expression could use.
  if (IsBLOBBaseType(BaseType)) {
    std::string bytes;
    if (BaseType == bftBlob || !Cursor || !KRVReadCursorBlob(*Cursor, RecordBuffer, FieldNo, bytes))
      KRVRaise(gSQLMessages, 30532, {FieldName});
    if (BaseType == bftMemo) {
      // Text ends at its first terminator.
      if (const size_t end = bytes.find('\0'); end != std::string::npos) bytes.resize(end);
      Value.Clear(bftString);
      Value.SetAsString(bytes);
    } else {
      // Wide memos hold UTF-16LE text.
      std::u16string text;
      text.reserve(bytes.size() / 2);
      // Takes the low byte first and ignores an odd last byte: 41 00 42 gives just 'A'. Going
      // through uint8_t keeps bytes of 0x80 and above from being sign-extended into the other half
      // of the unit.
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                                    (static_cast<uint8_t>(bytes[i + 1]) << 8));
        if (unit == 0) break;
        text.push_back(unit);
      }
      Value.Clear(bftWideString);
      Value.SetAsWideString(text);
    }
    return Value;
  }
  const uint8_t* data = RecordBuffer + DataOffset;
  // The size handed to SetData counts the terminator: 'abc' in a CHAR(8) gives 4 bytes, and its
  // wide form 2 * (3 + 1) = 8. Text that fills the field without a terminator keeps the full Size.
  int32_t size = Size;
  // A text ends at its terminator, not at the end of the declared field:
  // the value's length is the text's (LENGTH of 'abc' in a CHAR(8) is 3).
  if (IsStringBaseType(BaseType)) {
    if (IsWideBaseType(BaseType)) {
      int32_t units = Size / 2;
      for (int32_t i = 0; i < units; ++i) {
        uint16_t unit;
        // Copied rather than read through a pointer, since a field may start at an odd offset.
        std::memcpy(&unit, data + 2 * i, 2);
        if (unit == 0) {
          size = 2 * (i + 1);
          break;
        }
      }
    } else if (const void* end = std::memchr(data, 0, static_cast<size_t>(Size))) {
      size = static_cast<int32_t>(static_cast<const uint8_t*>(end) - data) + 1;
    }
  }
  Value.SetData(data, size, BaseType, false);
  return Value;
}

// Gives the text without copying it: the view points into the record and holds only while that
// buffer keeps the row. Its length leaves the terminator out. NULL gives true with an empty view,
// just as an empty string does; false means the caller has to use GetValue.
bool TKRVExprNodeField::RecordText(std::string_view& text) const {
  if (!RecordBuffer || FieldNo < 0 || BaseType != bftString) return false;
  if (IsBitSet(FieldNo, RecordBuffer)) {
    text = {};
    return true;
  }
  const char* data = reinterpret_cast<const char*>(RecordBuffer + DataOffset);
  const void* end = std::memchr(data, 0, static_cast<size_t>(Size));
  text = {data, end ? static_cast<size_t>(static_cast<const char*>(end) - data) : static_cast<size_t>(Size)};
  return true;
}

TKRVAdvancedFieldType TKRVExprNodeField::GetDataType() {
  if (Cursor || LayoutBound) return AdvancedType;
  if (AO && FieldNo >= 0) return AO->GetFieldDataType(FieldNo);
  KRVRaise(gSQLMessages, 30284);
}

// Must run before binding, since it sets the IsOuterRef and SearchFlag that the bind methods rely
// on. A name matching two columns of an operator does not count as found there, and the search
// moves outwards. When nothing is found, IsOuterRef is 0 and SearchFlag keeps its old value.
bool TKRVExprNodeField::CanEvaluateIn(TKRVAO* ao, TKRVAO* outerAO, TKRVCursor* outerCursor, uint8_t flag) {
  IsOuterRef = 0;
  bool found = false;
  if (ao && ao->FieldMatchCount(FieldName, TableName) == 1) {
    found = true;
  } else if (outerAO && outerAO->FieldMatchCount(FieldName, TableName) == 1) {
    found = true;
    IsOuterRef = 1;
  } else if (outerCursor && TableFieldNoOf(outerCursor, FieldName) >= 0) {
    found = true;
    IsOuterRef = 1;
  }
  if (found) SearchFlag = flag;
  return found;
}

// Replaces a select-list alias with the field and table it stands for. highIndex is inclusive, so
// -1 means an empty list; computed items are skipped because they have no single field to name.
void TKRVExprNodeField::ResolveSelectListAliases(TKRVSelectListItem* items, int32_t highIndex) {
  if (!items) return;
  for (int32_t i = 0; i <= highIndex; ++i) {
    const TKRVSelectListItem& item = items[i];
    if (item.IsExpression || !SameText(item.Alias, FieldName)) continue;
    if (!TableName.empty() && !SameText(item.TableName, TableName)) continue;
    FieldName = item.FieldName;
    TableName = item.TableName;
  }
}

// Only the node's name is raised to upper case, so the list must already be in upper case: City
// matches CITY in the list but not City.
bool TKRVExprNodeField::UsesOnlyFields(const std::vector<std::string>& fieldList) {
  std::string name = Upper(FieldName);
  for (const std::string& item : fieldList)
    if (item == name) return true;
  return false;
}

// ---- system values ----

TKRVAutoincSourceFactory KRVRegisterAutoincSource(TKRVAutoincSourceFactory factory) {
  // Hands back the previous factory so that the caller can restore it later.
  std::lock_guard<std::mutex> guard(AutoincLock());
  TKRVAutoincSourceFactory old = std::move(AutoincFactory());
  AutoincFactory() = std::move(factory);
  return old;
}

TKRVExprNodeSystem::TKRVExprNodeSystem(uint8_t op, bool inMemory, const std::string& fieldName,
                                       const std::string& tableName, const std::string& databaseName,
                                       const std::string& sessionName, TKRVBaseSession* engineSession)
    : TKRVExprNode(op, true, false), TableName(tableName), FieldName(fieldName), InMemory(inMemory ? 1 : 0) {
  if (op != opLastAutoinc) return;
  TKRVAutoincSourceFactory factory;
  {
    // The factory is copied under the lock and called after its release, so a slow factory, or one
    // that registers another, does not block on this mutex.
    std::lock_guard<std::mutex> guard(AutoincLock());
    factory = AutoincFactory();
  }
  if (!factory) KRVRaise(gSQLMessages, 30531, {tableName});
  FSource = factory(sessionName, databaseName, tableName, fieldName, inMemory, engineSession);
  if (!FSource) KRVRaise(gSQLMessages, 30337, {fieldName});
  DataType = FSource->DataType();
}

TKRVVariant& TKRVExprNodeSystem::GetValue() {
  switch (Operator) {
    case opLastAutoinc: Value.SetAsLargeInt(FSource->LastValue()); break;
    // Every evaluation counts a row, starting at 1, so the node must be evaluated exactly once per
    // row for the numbers to stay in step.
    case opRowNum: Value.SetAsInteger(++RowCount); break;
    default: KRVRaise(gSQLMessages, 30338, {OperatorName(Operator)});
  }
  return Value;
}

TKRVAdvancedFieldType TKRVExprNodeSystem::GetDataType() {
  if (Operator == opLastAutoinc) return DataType;
  if (Operator == opRowNum) return aftInteger;
  return 0;
}
