/*
 * Holds the definitions of a table's fields and indexes: it sets, copies, saves, loads and
 * searches them, and works out where each field lies in a record. A list owns its definitions
 * through raw pointers and adopts each one, so that a definition can report changes to its list
 * through its name. Beyond a certain length a list also keeps an index of names, which each change
 * of a name, a member or the order has to keep in step. Loading reads values in the order in which
 * saving wrote them, so the two sides must change together. Field offsets are not stored and do
 * not follow a size change by themselves; CalculateOffsets sets them.
 */
#include "engine/foundation/KRVMetaData.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <typeinfo>

#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "platform/KRVCodePage.h"

namespace {

// Bytes of one stored index column without its name: length byte,
// descending, case-insensitive, IndexedSize.
constexpr int64_t kMinStoredIndexColumn = 7;

// Changes only a to z; any other byte, accented letters included, stays as it is, so the result
// does not depend on the locale.
std::string AsciiUpper(const std::string& s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// Base types whose field size follows the declared length.
bool HasDeclaredLength(TKRVBaseFieldType baseType) {
  return IsStringBaseType(baseType) || baseType == bftBytes || baseType == bftVarBytes;
}

// One unit more than the declared length, two bytes a unit for wide types. Worked out in 64 bits
// so that a length of 2147483647 gives 2147483648, which the caller can compare with INT32_MAX,
// instead of overflowing.
int64_t FieldBytesForLength(TKRVBaseFieldType baseType, int32_t size) {
  int64_t units = static_cast<int64_t>(size) + 1;
  return IsWideBaseType(baseType) ? units * 2 : units;
}

// A position past the end counts as nothing left. The loaders use this to bound a stored count
// before they act on it.
int64_t BytesLeft(TStream& stream) {
  int64_t left = stream.Size() - stream.Position();
  return left < 0 ? 0 : left;
}

// A name with a one-byte length: the length, then the characters.
void WriteShortName(const std::string& name, TStream& stream, int32_t lengthCode, int32_t bytesCode) {
  // Tested before the length byte is written: cast to a byte, a length of 300 would become 44, and
  // a reader would take the remaining characters for the values that follow.
  if (name.size() > kKRVMaxStoredNameLength)
    RaiseStreamWriteRefused(stream, lengthCode, static_cast<int64_t>(name.size()));
  WriteByteChecked(static_cast<uint8_t>(name.size()), stream, lengthCode);
  WriteStreamChecked(name.data(), static_cast<int32_t>(name.size()), stream, bytesCode);
}

// The length is a byte, so a damaged stream can ask for 255 characters at most. Length 0 gives an
// empty name.
std::string ReadShortName(TStream& stream, int32_t lengthCode, int32_t bytesCode) {
  uint8_t length = ReadByteChecked(stream, lengthCode);
  std::string name(length, '\0');
  ReadStreamChecked(name.data(), length, stream, bytesCode);
  return name;
}

}  // namespace

// ---- TKRVDefName ----

TKRVDefName& TKRVDefName::Set(std::string&& text) {
  // The order matters: the old entry is looked up by the old text, so it must leave the name index
  // before the text is replaced. A name without an owner, or one not in the index, gives position
  // -1 and is only assigned.
  TKRVMetaObjectDefs* owner = FOwner;
  if (owner) owner->Touch();
  const int32_t position = owner ? owner->UnindexName(*this) : -1;
  std::string::operator=(std::move(text));
  if (position >= 0) owner->IndexName(position);
  return *this;
}

// ---- TKRVMetaObjectDef ----

void TKRVMetaObjectDef::DefinitionChanged() {
  // A definition not yet in a list has no owner and reports to nobody; InternalAdd reports for it
  // when it joins.
  if (Name.FOwner) Name.FOwner->DefinitionsChanged();
}

// Copies just what every kind of definition has; the derived versions call it first and then add
// their own values.
void TKRVMetaObjectDef::Assign(const TKRVMetaObjectDef& source) {
  // The same name kept leaves the list's name index as it is.
  if (static_cast<const std::string&>(Name) != static_cast<const std::string&>(source.Name)) Name = source.Name;
  ObjectID = source.ObjectID;
}

// The error codes differ from those of saving, and each step has its own, so a code tells which
// value failed and in which direction.
void TKRVMetaObjectDef::LoadFromStream(TStream& stream) {
  Name = ReadShortName(stream, 10166, 10167);
  ObjectID = ReadInt32Checked(stream, 10169);
}

void TKRVMetaObjectDef::SaveToStream(TStream& stream) const {
  WriteShortName(Name, stream, 10164, 10165);
  WriteInt32Checked(ObjectID, stream, 10168);
}

// ---- TKRVFieldDef ----

void TKRVFieldDef::SetDataType(TKRVAdvancedFieldType advancedType, int32_t size) {
  // The base type follows from the advanced one, and 0 means that there is none. Size must be set
  // before UpdateDataSize, which derives both sizes from it.
  AdvancedType = advancedType;
  BaseType = AdvancedTypeToBaseType(advancedType);
  if (BaseType == 0) KRVRaise(gFoundationMessages, 30007, {AdvancedTypeName(advancedType)});
  Size = size;
  UpdateDataSize();
}

// A BLOB field takes 6 bytes in the stored record whatever its size in the record buffer; other
// fields take the same in both. The offsets of the fields after this one stay as they were until
// CalculateOffsets runs.
void TKRVFieldDef::UpdateDataSize() {
  DataSize = GetDataTypeSize(BaseType, Size);
  StoredSize = IsBLOBBaseType(BaseType) ? 6 : DataSize;
  DefinitionChanged();
}

// The old expression is dropped first, so a default that is a plain value ends with none. The text
// is converted from wide characters before it is parsed.
void TKRVFieldDef::UpdateDefaultExpression() {
  DefaultExpression.reset();
  if (!IsExpressionDefault(DefaultValue, AdvancedType)) return;
  DefaultExpression = KRVCreateExpression();
  if (DefaultExpression) DefaultExpression->IsValidExpression(KRVWideToAnsi(DefaultValue.GetAsWideString()));
}

void TKRVFieldDef::Assign(const TKRVMetaObjectDef& source) {
  TKRVMetaObjectDef::Assign(source);
  // A source of another kind gives only its name and ObjectID.
  const auto* src = dynamic_cast<const TKRVFieldDef*>(&source);
  if (!src || src == this) return;
  BaseType = src->BaseType;
  AdvancedType = src->AdvancedType;
  Size = src->Size;
  StoredSize = src->StoredSize;
  DataSize = src->DataSize;
  StoredOffset = src->StoredOffset;
  Offset = src->Offset;
  DefaultValue.Assign(src->DefaultValue, true);
  // The expression is built anew from the copied default, so the two definitions do not share one
  // object.
  UpdateDefaultExpression();
  BlobCompressionAlgorithm = src->BlobCompressionAlgorithm;
  BlobCompressionMode = src->BlobCompressionMode;
  BlobBlockSize = src->BlobBlockSize;
  AutoincIncrement = src->AutoincIncrement;
  AutoincInitialValue = src->AutoincInitialValue;
  AutoincMinValue = src->AutoincMinValue;
  AutoincMaxValue = src->AutoincMaxValue;
  AutoincCycled = src->AutoincCycled;
  // The sizes were copied directly, without UpdateDataSize, so the list has to be told here.
  DefinitionChanged();
}

void TKRVFieldDef::LoadFromStream(TStream& stream) {
  // Clears what an earlier use of this definition left, so that a read failing part way does not
  // leave an old default beside new values.
  DefaultValue.Clear(kKRVNullDefaultType);
  DefaultExpression.reset();
  TKRVMetaObjectDef::LoadFromStream(stream);
  BaseType = ReadByteChecked(stream, 10187);
  AdvancedType = ReadByteChecked(stream, 10188);
  Size = ReadInt32Checked(stream, 10189);
  // A declared length that gives a string or bytes field no size, or one
  // beyond what an int32 can measure, only comes from a damaged file.
  if (HasDeclaredLength(BaseType) && (Size < 0 || FieldBytesForLength(BaseType, Size) > INT32_MAX))
    RaiseStreamReadRefused(stream, 10189, Size);
  // These three values are in the stream only for BLOB types. SaveToStream makes the same test on
  // BaseType, which is therefore stored ahead of them; if the tests differed, each later read
  // would be shifted.
  if (IsBLOBBaseType(BaseType)) {
    BlobCompressionAlgorithm = ReadByteChecked(stream, 10192);
    BlobCompressionMode = ReadByteChecked(stream, 10193);
    BlobBlockSize = ReadInt32Checked(stream, 10194);
  }
  AutoincIncrement = ReadInt64Checked(stream, 30407);
  AutoincInitialValue = ReadInt64Checked(stream, 30408);
  AutoincMinValue = ReadInt64Checked(stream, 30409);
  AutoincMaxValue = ReadInt64Checked(stream, 30410);
  AutoincCycled = ReadByteChecked(stream, 30411) != 0;
  DefaultValue.LoadFromStream(stream);  // 10183..10186
  // Neither the expression nor the sizes are stored: both are derived again from the default,
  // BaseType and Size just read.
  UpdateDefaultExpression();
  UpdateDataSize();
}

void TKRVFieldDef::SaveToStream(TStream& stream) const {
  TKRVMetaObjectDef::SaveToStream(stream);
  WriteByteChecked(BaseType, stream, 10170);
  WriteByteChecked(AdvancedType, stream, 10171);
  WriteInt32Checked(Size, stream, 10172);
  if (IsBLOBBaseType(BaseType)) {
    WriteByteChecked(BlobCompressionAlgorithm, stream, 10175);
    WriteByteChecked(BlobCompressionMode, stream, 10176);
    WriteInt32Checked(BlobBlockSize, stream, 10177);
  }
  WriteInt64Checked(AutoincIncrement, stream, 30412);
  WriteInt64Checked(AutoincInitialValue, stream, 30413);
  WriteInt64Checked(AutoincMinValue, stream, 30414);
  WriteInt64Checked(AutoincMaxValue, stream, 30415);
  WriteByteChecked(AutoincCycled ? 1 : 0, stream, 30416);
  DefaultValue.SaveToStream(stream);  // 10179..10182
}

// ---- TKRVIndexDef ----

void TKRVIndexDef::SetColumnCount(int32_t count) {
  // A negative count is taken as 0. Columns that remain keep their values and their addresses:
  // going from 3 to 5 appends two default columns, going from 5 to 3 drops the last two.
  if (count < 0) count = 0;
  auto n = static_cast<size_t>(count);
  if (n < FColumns.size()) {
    FColumns.resize(n);
    return;
  }
  while (FColumns.size() < n) FColumns.push_back(std::make_unique<TKRVIndexColumn>());
}

void TKRVIndexDef::SetColumns(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                              const TKRVStringList& caseModes) {
  auto count = static_cast<int32_t>(fieldNames.size());
  // Both lengths are compared before the column count changes, so a mismatch leaves the index's
  // columns as they were.
  if (directions.size() != fieldNames.size())
    KRVRaise(gFoundationMessages, 10278, {count, static_cast<int32_t>(directions.size())});
  if (caseModes.size() != fieldNames.size())
    KRVRaise(gFoundationMessages, 10279, {count, static_cast<int32_t>(caseModes.size())});
  SetColumnCount(count);
  for (size_t i = 0; i < fieldNames.size(); ++i) {
    TKRVIndexColumn& column = *FColumns[i];
    column.FieldName = fieldNames[i];
    // The comparison is exact: any text other than DESC gives an ascending column, and any other
    // than NO_CASE a case-sensitive one.
    column.Descending = directions[i] == "DESC";
    column.CaseInsensitive = caseModes[i] == "NO_CASE";
    column.IndexedSize = 20;
  }
}

void TKRVIndexDef::Assign(const TKRVMetaObjectDef& source) {
  TKRVMetaObjectDef::Assign(source);
  const auto* src = dynamic_cast<const TKRVIndexDef*>(&source);
  if (!src || src == this) return;
  IndexKind = src->IndexKind;
  Unique = src->Unique;
  Primary = src->Primary;
  RootPageNo = src->RootPageNo;
  // Gives this index as many columns as the source, which the copy loop at the end relies on. That
  // loop copies the columns' values, so each index keeps its own column objects.
  SetColumnCount(src->GetColumnCount());
  Temporary = src->Temporary;
  OwnerSession = src->OwnerSession;
  ChangeCount = src->ChangeCount;
  for (size_t i = 0; i < FColumns.size(); ++i) *FColumns[i] = *src->FColumns[i];
}

void TKRVIndexDef::LoadFromStream(TStream& stream) {
  // The stream has no such flag: TKRVIndexDefs leaves temporary indexes out when it saves, so
  // whatever is loaded is permanent.
  Temporary = false;
  TKRVMetaObjectDef::LoadFromStream(stream);
  IndexKind = ReadByteChecked(stream, 10349);
  Unique = ReadByteChecked(stream, 10350) != 0;
  Primary = ReadByteChecked(stream, 10351) != 0;
  int32_t count = ReadInt32Checked(stream, 10352);
  RootPageNo = ReadInt32Checked(stream, 10353);
  // Refuses an impossible count before any column is created. A column takes at least 7 bytes, so
  // with 70 bytes left 10 columns pass and 11 do not.
  if (count < 0 || count > BytesLeft(stream) / kMinStoredIndexColumn) RaiseStreamReadRefused(stream, 10352, count);
  SetColumnCount(count);
  for (auto& column : FColumns) {
    column->FieldName = ReadShortName(stream, 10358, 10359);
    column->Descending = ReadByteChecked(stream, 10360) != 0;
    column->CaseInsensitive = ReadByteChecked(stream, 10361) != 0;
    column->IndexedSize = ReadInt32Checked(stream, 20168);
  }
}

void TKRVIndexDef::SaveToStream(TStream& stream) const {
  // Refuse an over-long column name before anything of the index is written.
  for (const auto& column : FColumns)
    if (column->FieldName.size() > kKRVMaxStoredNameLength)
      RaiseStreamWriteRefused(stream, 10354, static_cast<int64_t>(column->FieldName.size()));
  TKRVMetaObjectDef::SaveToStream(stream);
  WriteByteChecked(IndexKind, stream, 10344);
  WriteByteChecked(Unique ? 1 : 0, stream, 10345);
  WriteByteChecked(Primary ? 1 : 0, stream, 10346);
  WriteInt32Checked(GetColumnCount(), stream, 10347);
  WriteInt32Checked(RootPageNo, stream, 10348);
  // The bytes written for a column besides its name are what kMinStoredIndexColumn counts: 1 + 1 +
  // 1 + 4. A change here must change that constant too.
  for (const auto& column : FColumns) {
    WriteShortName(column->FieldName, stream, 10354, 10355);
    WriteByteChecked(column->Descending ? 1 : 0, stream, 10356);
    WriteByteChecked(column->CaseInsensitive ? 1 : 0, stream, 10357);
    WriteInt32Checked(column->IndexedSize, stream, 20169);
  }
}

// ---- TKRVMetaObjectDefs ----

uint64_t KRVNextDefsStamp() {
  // Stamps start at 1, so 0 is never handed out, and threads asking at once get different ones.
  // Relaxed order is enough because the number guards no other data.
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

TKRVMetaObjectDefs::~TKRVMetaObjectDefs() { Clear(); }

// The unique_ptr keeps the definition until the list has stored the pointer, so a failing Add
// still frees it; release only follows then. A name index already built gets just the new name,
// and the add that takes the list past kFrom builds it for all the names.
int32_t TKRVMetaObjectDefs::InternalAdd(std::unique_ptr<TKRVMetaObjectDef> def) {
  Touch();
  Adopt(def.get());
  int32_t index = FItems.Add(def.get());
  def.release();
  DefinitionsChanged();
  if (FNames.Built())
    IndexName(index);
  else if (FItems.Count() > FNames.kFrom)
    RebuildNameIndex();
  return index;
}

// The base list does not know which kind of definition to create; each derived list overrides
// this, and Assign relies on it.
TKRVMetaObjectDef* TKRVMetaObjectDefs::InternalAddCreated() {
  KRVRaise(gFoundationMessages, 30339, {"InternalAddCreated", FClassName});
}

// Reads the count alone; the derived lists then read FLoadCount definitions. Each takes at least
// one byte, so a count above the bytes left cannot be true. FLoadCount goes back to 0 before the
// error so that the bad value does not stay behind.
void TKRVMetaObjectDefs::LoadFromStream(TStream& stream) {
  Clear();
  FLoadCount = ReadInt32Checked(stream, 10159);
  if (FLoadCount < 0 || FLoadCount > BytesLeft(stream)) {
    int32_t bad = FLoadCount;
    FLoadCount = 0;
    RaiseStreamReadRefused(stream, 10159, bad);
  }
}

void TKRVMetaObjectDefs::SaveToStream(TStream& stream) const { WriteInt32Checked(GetCount(), stream, 10158); }

// Copies definition by definition into the existing objects, so pointers to them stay valid. The
// first loop changes nothing: it demands equal counts, the same kinds and identical names in the
// same order, and that each name is found at its own position, which rules out a duplicate. An
// empty list returns false and takes the full copy.
bool TKRVMetaObjectDefs::AssignInPlace(const TKRVMetaObjectDefs& source) {
  const int32_t count = GetCount();
  if (count == 0 || count != source.GetCount()) return false;
  for (int32_t i = 0; i < count; ++i) {
    const TKRVMetaObjectDef* mine = GetObjectDef(i);
    const TKRVMetaObjectDef* theirs = source.GetObjectDef(i);
    if (typeid(*mine) != typeid(*theirs) ||
        static_cast<const std::string&>(mine->Name) != static_cast<const std::string&>(theirs->Name) ||
        IndexOfName(mine->Name) != i)
      return false;
  }
  // The names are equal, so these assignments leave the name index untouched.
  for (int32_t i = 0; i < count; ++i) GetObjectDef(i)->Assign(*source.GetObjectDef(i));
  Touch();
  DefinitionsChanged();
  return true;
}

void TKRVIndexDefs::Assign(const TKRVMetaObjectDefs& source) {
  if (&source == this || AssignInPlace(source)) return;
  TKRVMetaObjectDefs::Assign(source);
}

// Each definition joins the list empty and is filled afterwards, so it gets its name as a member
// and the name index follows. A name already taken raises 10424, with the definitions before it
// already copied.
void TKRVMetaObjectDefs::Assign(const TKRVMetaObjectDefs& source) {
  if (&source == this) return;
  Clear();
  for (int32_t i = 0; i < source.GetCount(); ++i) {
    const TKRVMetaObjectDef* item = source.GetObjectDef(i);
    if (IndexOfName(item->Name) >= 0) KRVRaise(gFoundationMessages, 10424, {item->Name});
    InternalAddCreated()->Assign(*item);
  }
}

// Later definitions move down one place, so with position 3 deleted the name index would still
// hold 5 for what is now at 4; hence the rebuild.
void TKRVMetaObjectDefs::Delete(int32_t index) {
  auto* def = static_cast<TKRVMetaObjectDef*>(FItems.Items(index));
  FItems.Delete(index);
  delete def;
  DefinitionsChanged();
  RebuildNameIndex();
}

// Ownership passes as in InternalAdd, only once the list holds the pointer. The definitions from
// this position on move up, so the name index is rebuilt.
void TKRVMetaObjectDefs::Insert(int32_t index, std::unique_ptr<TKRVMetaObjectDef> def) {
  Adopt(def.get());
  FItems.Insert(index, def.get());
  def.release();
  DefinitionsChanged();
  RebuildNameIndex();
}

// The new position counts in the list without the moved item: with A B C D, moving 0 to 2 gives B
// C A D. Both positions are read before the removal, because a failure between Delete and Insert
// would leave the item in no list.
void TKRVMetaObjectDefs::Move(int32_t curIndex, int32_t newIndex) {
  if (curIndex == newIndex) return;
  void* item = FItems.Items(curIndex);
  (void)FItems.Items(newIndex);  // both positions must exist
  FItems.Delete(curIndex);
  FItems.Insert(newIndex, item);
  DefinitionsChanged();
  RebuildNameIndex();
}

// Goes from the end so that no remaining item has to shift, and takes each pointer out of the list
// before its object is destroyed.
void TKRVMetaObjectDefs::Clear() {
  for (int32_t i = FItems.Count() - 1; i >= 0; --i) {
    auto* def = static_cast<TKRVMetaObjectDef*>(FItems.Items(i));
    FItems.Delete(i);
    delete def;
  }
  DefinitionsChanged();
  RebuildNameIndex();
}

// The old definition is destroyed only after its place holds the new one, so the list does not
// point at a freed object.
void TKRVMetaObjectDefs::SetObjectDef(int32_t index, std::unique_ptr<TKRVMetaObjectDef> def) {
  auto* old = static_cast<TKRVMetaObjectDef*>(FItems.Items(index));
  Adopt(def.get());
  FItems.SetItems(index, def.release());
  delete old;
  DefinitionsChanged();
  RebuildNameIndex();
}

// A short list is scanned, with the name index's own comparison so that both ways agree on which
// names are equal. Returns -1 when there is none.
int32_t TKRVMetaObjectDefs::IndexOfName(const std::string& name) const {
  const auto nameAt = [this](int32_t i) -> std::string_view { return GetObjectDef(i)->Name; };
  if (FNames.Built()) return FNames.Find(name, nameAt);
  for (int32_t i = 0; i < FItems.Count(); ++i)
    if (FNames.Same(nameAt(i), name)) return i;
  return -1;
}

void TKRVMetaObjectDefs::RebuildNameIndex() {
  // Every change of the list's order or members comes through here.
  Touch();
  const int32_t count = FItems.Count();
  // Clearing the index sends IndexOfName back to the scan, also when a long list has shrunk.
  if (count <= FNames.kFrom)
    FNames.Clear();
  else
    FNames.Rebuild(count, [this](int32_t i) -> std::string_view { return GetObjectDef(i)->Name; });
}

void TKRVMetaObjectDefs::IndexName(int32_t position) {
  FNames.Add(position, FItems.Count(), [this](int32_t i) -> std::string_view { return GetObjectDef(i)->Name; });
}

// The entry is recognised by the address of the name object, not by its text, so of two equal
// names the right one is removed. -1 tells Set that there is nothing to put back.
int32_t TKRVMetaObjectDefs::UnindexName(const TKRVDefName& name) {
  if (!FNames.Built()) return -1;
  return FNames.Remove(name, [&](int32_t i) { return &GetObjectDef(i)->Name == &name; });
}

TKRVMetaObjectDef* TKRVMetaObjectDefs::FindByName(const std::string& name) const {
  int32_t i = IndexOfName(name);
  return i < 0 ? nullptr : GetObjectDef(i);
}

// A scan whatever the list's length, since object IDs have no index; the first match wins.
int32_t TKRVMetaObjectDefs::IndexOfObjectID(int32_t objectID) const {
  for (int32_t i = 0; i < FItems.Count(); ++i)
    if (GetObjectDef(i)->ObjectID == objectID) return i;
  return -1;
}

TKRVMetaObjectDef* TKRVMetaObjectDefs::FindByObjectID(int32_t objectID) const {
  int32_t i = IndexOfObjectID(objectID);
  return i < 0 ? nullptr : GetObjectDef(i);
}

// ---- TKRVFieldDefs ----

TKRVMetaObjectDef* TKRVFieldDefs::InternalAddCreated() {
  auto def = std::make_unique<TKRVFieldDef>();
  // Taken before the move empties the unique_ptr. The list owns the definition; the caller gets a
  // plain pointer to fill.
  TKRVFieldDef* p = def.get();
  InternalAdd(std::move(def));
  return p;
}

void TKRVFieldDefs::LoadFromStream(TStream& stream) {
  TKRVMetaObjectDefs::LoadFromStream(stream);
  for (int32_t i = 0; i < FLoadCount; ++i) {
    // Loaded before it is added: a failed read frees this definition and leaves the complete ones
    // in the list, and its name is final when it is indexed.
    auto def = std::make_unique<TKRVFieldDef>();
    def->LoadFromStream(stream);
    InternalAdd(std::move(def));
  }
}

void TKRVFieldDefs::SaveToStream(TStream& stream) const {
  TKRVMetaObjectDefs::SaveToStream(stream);
  for (int32_t i = 0; i < GetCount(); ++i) GetFieldDef(i)->SaveToStream(stream);
}

namespace {

// One bit a field, rounded up to whole bytes: 0 fields take 0, 8 take 1, 9 take 2.
int32_t NullBitmapSize(int32_t fieldCount) { return fieldCount / 8 + (fieldCount % 8 != 0 ? 1 : 0); }

}  // namespace

// Fields follow the null bitmap without gaps. Three fields with DataSize 4, 8, 4 and StoredSize 4,
// 6, 4 have a bitmap of 1 byte, so Offset becomes 1, 5, 13 and StoredOffset 1, 5, 11.
void TKRVFieldDefs::CalculateOffsets() {
  // The sums wrap like the 32-bit offsets they stand for; only damaged sizes
  // get near that.
  Touch();
  int32_t count = GetCount();
  uint32_t offset = static_cast<uint32_t>(NullBitmapSize(count));
  uint32_t storedOffset = offset;
  for (int32_t i = 0; i < count; ++i) {
    TKRVFieldDef* def = GetFieldDef(i);
    def->Offset = static_cast<int32_t>(offset);
    def->StoredOffset = static_cast<int32_t>(storedOffset);
    offset += static_cast<uint32_t>(def->DataSize);
    storedOffset += static_cast<uint32_t>(def->StoredSize);
  }
  DefinitionsChanged();
}

// Sums the sizes and not the offsets, so the totals hold even before CalculateOffsets has run;
// fields of 4, 8, 4 bytes give a record buffer of 17 with the bitmap. FirstBlobField is -1 when
// there is no BLOB. The stamp ties the kept result to the list's state at the time of the sums.
const TKRVFieldDefs::TLayout& TKRVFieldDefs::WorkOutLayout() const {
  const int32_t count = GetCount();
  uint32_t size = static_cast<uint32_t>(NullBitmapSize(count));
  uint32_t storedSize = size;
  int32_t firstBlob = -1;
  for (int32_t i = 0; i < count; ++i) {
    const TKRVFieldDef* def = GetFieldDef(i);
    size += static_cast<uint32_t>(def->DataSize);
    storedSize += static_cast<uint32_t>(def->StoredSize);
    if (firstBlob < 0 && IsBLOBBaseType(def->BaseType)) firstBlob = i;
  }
  FLayout.RecordBufferSize = static_cast<int32_t>(size);
  FLayout.StoredRecordSize = static_cast<int32_t>(storedSize);
  FLayout.FirstBlobField = firstBlob;
  FLayout.Stamp = ChangeStamp();
  return FLayout;
}

// ---- TKRVIndexDefs ----

TKRVMetaObjectDef* TKRVIndexDefs::InternalAddCreated() {
  auto def = std::make_unique<TKRVIndexDef>();
  TKRVIndexDef* p = def.get();
  InternalAdd(std::move(def));
  return p;
}

void TKRVIndexDefs::LoadFromStream(TStream& stream) {
  TKRVMetaObjectDefs::LoadFromStream(stream);
  for (int32_t i = 0; i < FLoadCount; ++i) {
    auto def = std::make_unique<TKRVIndexDef>();
    def->LoadFromStream(stream);
    InternalAdd(std::move(def));
  }
}

// Does not call the base version, whose count would include temporary indexes: of five with two
// temporary, 3 is written, followed by three definitions. LoadFromStream trusts the two to agree.
void TKRVIndexDefs::SaveToStream(TStream& stream) const {
  int32_t stored = 0;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i)->Temporary) ++stored;
  WriteInt32Checked(stored, stream, 10343);
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i)->Temporary) GetIndexDef(i)->SaveToStream(stream);
}

// Returns the ObjectID of the first index whose leading columns match the request in order, or -1.
// An index on A, B, C serves a request for A, B but not one for B, C.
int32_t TKRVIndexDefs::FindIndex(const TKRVStringList* fieldNames, const TKRVStringList* directions,
                                 const TKRVStringList* caseModes, int32_t sessionID, const TKRVFieldDefs* fieldDefs,
                                 bool storedTimeStampOrder) const {
  if (!fieldNames) KRVRaise(gFoundationMessages, 10389);
  if (!directions) KRVRaise(gFoundationMessages, 10390);
  if (!caseModes) KRVRaise(gFoundationMessages, 10391);
  auto count = static_cast<int32_t>(fieldNames->size());
  if (directions->size() != fieldNames->size())
    KRVRaise(gFoundationMessages, 10276, {count, static_cast<int32_t>(directions->size())});
  if (caseModes->size() != fieldNames->size())
    KRVRaise(gFoundationMessages, 10277, {count, static_cast<int32_t>(caseModes->size())});

  // Every named field must be a column: an index cannot serve one that is not.
  std::vector<const TKRVFieldDef*> fields(fieldNames->size());
  for (size_t i = 0; i < fieldNames->size(); ++i) {
    // Without field definitions no name can be resolved, so any request that names a field gives
    // -1.
    fields[i] = fieldDefs ? fieldDefs->FindFieldDef((*fieldNames)[i]) : nullptr;
    if (!fields[i]) return -1;
  }
  const bool namesTimeStamp = std::any_of(fields.begin(), fields.end(), [](const TKRVFieldDef* field) {
    return field->BaseType == bftDateTime;
  });

  for (int32_t k = 0; k < GetCount(); ++k) {
    const TKRVIndexDef* def = GetIndexDef(k);
    // Extra columns after the requested ones do no harm; too few cannot match.
    if (def->GetColumnCount() < count) continue;
    // A temporary index serves only the session that owns it.
    if (def->Temporary && def->OwnerSession != sessionID) continue;
    // With storedTimeStampOrder set, a request naming a bftDateTime field can be met only by a
    // temporary index.
    if (!def->Temporary && storedTimeStampOrder && namesTimeStamp) continue;
    bool match = true;
    for (int32_t i = 0; i < count && match; ++i) {
      const TKRVIndexColumn* column = def->GetColumn(i);
      const std::string& direction = (*directions)[static_cast<size_t>(i)];
      const std::string& caseMode = (*caseModes)[static_cast<size_t>(i)];
      // Names are compared without regard to ASCII case. ASC and DESC must agree with the column,
      // as an index is not matched for reading backwards; any other direction text accepts both.
      // CASE refuses a case-insensitive column only for string fields, while NO_CASE demands one
      // whatever the type.
      if (AsciiUpper((*fieldNames)[static_cast<size_t>(i)]) != AsciiUpper(column->FieldName)) match = false;
      else if (direction == "ASC" && column->Descending) match = false;
      else if (direction == "DESC" && !column->Descending) match = false;
      else if (caseMode == "CASE" && IsStringBaseType(fields[static_cast<size_t>(i)]->BaseType) &&
               column->CaseInsensitive)
        match = false;
      else if (caseMode == "NO_CASE" && !column->CaseInsensitive) match = false;
    }
    if (match) return def->ObjectID;
  }
  return -1;
}
