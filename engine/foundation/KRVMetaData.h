// Stored definitions of a table: columns (field definitions), indexes (index
// definitions) and the owning lists they are kept in. The table's managers
// write these lists into its metadata and read them back when the table
// opens; callers copy definitions between tables with Assign.
//
// Stored format (docs/file-format.md, "Table definitions"): every byte in the
// order written, integers little-endian, no padding; every item goes through
// the checked stream helpers with its own error code. Names are stored with a
// one-byte length, so a name longer than 255 bytes is refused when written
// (the name-length write code, nothing of the item written). On load, every
// count is checked against its limits before it is used; a damaged stream
// gives the item's read code, never a read past what was allocated.
//
// None of these classes locks anything: a definition or list belongs to one
// owner (a table's manager, a cursor, a caller building a table).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVExpressionIntf.h"
#include "engine/foundation/KRVTypes.h"
#include "engine/foundation/KRVVariant.h"
#include "platform/KRVNameIndex.h"

class TStream;

// The string lists of the engine's interfaces (field names, directions, case
// modes, aliases).
using TKRVStringList = std::vector<std::string>;

// The type byte a field's default value has while it was never set: a new
// field definition stores "no default" as the two bytes 00 FF. A NULL default
// of another type (read from a file, or set NULL after a typed value) keeps
// its own type byte.
inline constexpr TKRVBaseFieldType kKRVNullDefaultType = bftUnknown;

// Longest name a one-byte length can hold.
inline constexpr size_t kKRVMaxStoredNameLength = 255;

class TKRVMetaObjectDefs;

// A definition's name. It reads as a std::string; every change goes through
// the assignments below, which tell the list holding the definition, so the
// list's name index stays exact. The string's own mutators are hidden, and a
// caller must not change the text through a std::string reference either.
// A copy belongs to no list.
class TKRVDefName : public std::string {
 public:
  TKRVDefName() = default;
  TKRVDefName(const TKRVDefName& other) : std::string(other) {}
  ~TKRVDefName() = default;

  TKRVDefName& operator=(const TKRVDefName& other) { return Set(std::string(other)); }
  TKRVDefName& operator=(const std::string& text) { return Set(std::string(text)); }
  TKRVDefName& operator=(std::string&& text) { return Set(std::move(text)); }
  TKRVDefName& operator=(const char* text) { return Set(std::string(text)); }
  TKRVDefName& operator=(std::string_view text) { return Set(std::string(text)); }
  TKRVDefName& operator+=(std::string_view text) {
    return Set(static_cast<const std::string&>(*this) + std::string(text));
  }
  void clear() { Set(std::string()); }

  // Read-only access only (the writable forms would bypass the list).
  const char& operator[](size_t index) const { return std::string::operator[](index); }
  const_iterator begin() const { return std::string::begin(); }
  const_iterator end() const { return std::string::end(); }
  const char* data() const { return std::string::data(); }

 private:
  friend class TKRVMetaObjectDefs;
  friend class TKRVMetaObjectDef;
  TKRVDefName& Set(std::string&& text);
  TKRVMetaObjectDefs* FOwner = nullptr;
};

// What every definition shares: its name and its object id in the database.
class TKRVMetaObjectDef {
 public:
  // Empty name, object id -1.
  TKRVMetaObjectDef() = default;
  TKRVMetaObjectDef(const TKRVMetaObjectDef&) = delete;
  TKRVMetaObjectDef& operator=(const TKRVMetaObjectDef&) = delete;
  virtual ~TKRVMetaObjectDef() = default;

  // Copies name and object id. Subclasses copy their own part when `source`
  // is of their class.
  virtual void Assign(const TKRVMetaObjectDef& source);
  // The definition base: name length byte, name, int32 object id. Write
  // codes 10164, 10165, 10168 (10164 also refuses a name over 255 bytes);
  // read codes 10166, 10167, 10169.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;

  TKRVDefName Name;
  int32_t ObjectID = -1;  // given by the table when the definition joins it

 protected:
  // Tells the list holding the definition (if any) that its layout may have
  // changed (DefinitionsChanged).
  void DefinitionChanged();
};

// One column of a table.
class TKRVFieldDef : public TKRVMetaObjectDef {
 public:
  TKRVFieldDef() = default;

  // Stores the advanced type and its base type; an advanced type without one
  // raises 30007 "Unsupported data type '%s'" (both types are left set).
  // Then stores `size` and runs UpdateDataSize.
  //
  // The type, sizes and offsets of a definition in a list change only
  // through SetDataType, UpdateDataSize, Assign, LoadFromStream and the
  // list's CalculateOffsets: each tells the list, whose record sizes are
  // worked out once per change.
  void SetDataType(TKRVAdvancedFieldType advancedType, int32_t size);
  // DataSize := GetDataTypeSize(BaseType, Size) (30050 for an unknown base
  // type); StoredSize := 6 for BLOB base types, else DataSize.
  void UpdateDataSize();
  // Frees the default expression; when the default value is an expression
  // (IsExpressionDefault), parses its text into a new one.
  void UpdateDefaultExpression();

  // A TKRVFieldDef source: everything but TableFieldNo, the default value
  // copied, the default expression made again. Another class: the base part.
  void Assign(const TKRVMetaObjectDef& source) override;
  // The field-definition format. Load makes the default NULL first, then
  // reads, then runs UpdateDefaultExpression and UpdateDataSize.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  TKRVBaseFieldType BaseType = 0;
  TKRVAdvancedFieldType AdvancedType = 0;
  int32_t Size = 0;         // declared characters or bytes
  int32_t StoredSize = 0;   // bytes in a disk record
  int32_t DataSize = 0;     // bytes in a memory record
  int32_t StoredOffset = 0; // offset in a disk record
  int32_t Offset = 0;       // offset in a memory record
  int32_t TableFieldNo = 0; // in a cursor's projection: the table column
  TKRVVariant DefaultValue{kKRVNullDefaultType};  // NULL: no default
  std::unique_ptr<TKRVExpression> DefaultExpression;
  uint8_t BlobCompressionAlgorithm = 0;  // kCompressionNone ...
  uint8_t BlobCompressionMode = 0;       // level 0..9
  int32_t BlobBlockSize = 102400;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;  // 0: no maximum
  bool AutoincCycled = false;
};

// One key column of an index.
class TKRVIndexColumn {
 public:
  std::string FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
  // Longest value, in bytes, the key holds whole; longer strings and bytes
  // are kept as a prefix.
  int32_t IndexedSize = 0;
};

// One index of a table.
class TKRVIndexDef : public TKRVMetaObjectDef {
 public:
  TKRVIndexDef() = default;

  TKRVIndexColumn* GetColumn(int32_t index) const { return FColumns.at(static_cast<size_t>(index)).get(); }
  int32_t GetColumnCount() const { return static_cast<int32_t>(FColumns.size()); }
  // Appends new empty columns or frees those from position `count` on.
  void SetColumnCount(int32_t count);
  // Parallel lists: column i gets FieldNames[i], descending when
  // Directions[i] is exactly "DESC", case-insensitive when CaseModes[i] is
  // exactly "NO_CASE", IndexedSize 20. Counts differing: 10278 (names,
  // directions) or 10279 (names, case modes) "Error - different list
  // lengths. L1 = %d, L2 = %d".
  void SetColumns(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                  const TKRVStringList& caseModes);

  // A TKRVIndexDef source: everything, the in-memory fields included.
  void Assign(const TKRVMetaObjectDef& source) override;
  // The index-definition format. Load sets Temporary false and refuses
  // (10352) a column count below 0 or larger than the rest of the stream can
  // hold, before making any column. Column names over 255 bytes are refused
  // when written (10354).
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  uint8_t IndexKind = 0;
  bool Unique = false;
  bool Primary = false;
  int32_t RootPageNo = -1;  // -1: the tree has no page yet
  // In memory only, never stored:
  bool Temporary = false;
  int32_t OwnerSession = -1;
  int32_t ChangeCount = 0;

 private:
  std::vector<std::unique_ptr<TKRVIndexColumn>> FColumns;
};

// A change stamp for a definition list never given before in this process
// (thread-safe; never 0).
uint64_t KRVNextDefsStamp();

// An ordered list that owns its definitions. Positions run 0..GetCount-1;
// a bad position raises std::out_of_range.
class TKRVMetaObjectDefs {
 public:
  TKRVMetaObjectDefs() : TKRVMetaObjectDefs("TKRVMetaObjectDefs") {}
  TKRVMetaObjectDefs(const TKRVMetaObjectDefs&) = delete;
  TKRVMetaObjectDefs& operator=(const TKRVMetaObjectDefs&) = delete;
  virtual ~TKRVMetaObjectDefs();

  virtual int32_t GetCount() const { return FItems.Count(); }
  // Appends `def`, taking ownership; returns its position.
  virtual int32_t InternalAdd(std::unique_ptr<TKRVMetaObjectDef> def);
  // Appends a new empty definition of the list's item class. The base raises
  // 30339 "The method '%s' not overrided in class '%s'".
  virtual TKRVMetaObjectDef* InternalAddCreated();
  // Clear, then the int32 item count (10159), kept in LoadCount; the
  // subclasses read the items. A count below 0 or above the bytes left is
  // refused with 10159.
  virtual void LoadFromStream(TStream& stream);
  // The int32 item count (10158); the subclasses write the items.
  virtual void SaveToStream(TStream& stream) const;
  // Clear, then a copy of each source item in order (InternalAddCreated +
  // Assign). A name already in this list (IndexOfName) raises 10424
  // "Duplicate field name %s", whatever the kind of list.
  virtual void Assign(const TKRVMetaObjectDefs& source);
  virtual void Delete(int32_t index);
  virtual void Insert(int32_t index, std::unique_ptr<TKRVMetaObjectDef> def);
  virtual void Move(int32_t curIndex, int32_t newIndex);
  virtual void Clear();

  TKRVMetaObjectDef* GetObjectDef(int32_t index) const {
    return static_cast<TKRVMetaObjectDef*>(FItems.Items(index));
  }
  // Frees the definition at `index` and puts `def` there.
  void SetObjectDef(int32_t index, std::unique_ptr<TKRVMetaObjectDef> def);
  // First position whose name equals `name` after both are upper-cased
  // (1252 mapping); -1 when none. A list of more than a few names keeps a
  // hashed index of them (kept exact by every change of the list and of its
  // definitions' names), so a lookup does not depend on the list's length.
  int32_t IndexOfName(const std::string& name) const;
  TKRVMetaObjectDef* FindByName(const std::string& name) const;
  int32_t IndexOfObjectID(int32_t objectID) const;
  TKRVMetaObjectDef* FindByObjectID(int32_t objectID) const;

  const char* ClassName() const { return FClassName; }
  int32_t LoadCount() const { return FLoadCount; }
  // Moves on with every change of the list and of its definitions' names
  // (and, for field lists, of their offsets), so a copy made from the list
  // can tell whether it is still one.
  uint64_t Generation() const { return FGeneration; }

  // Raised by every change of the list (a definition added, removed, moved
  // or replaced) and by every change a definition of it reports
  // (TKRVMetaObjectDef::DefinitionChanged); what is worked out from the
  // definitions is kept until it moves. The stamps come from one count of
  // the process (KRVNextDefsStamp), so no two lists, nor two states of one
  // list, ever show the same stamp: a stamp kept tells by itself whether a
  // list is still the very list, as it was.
  uint64_t ChangeStamp() const { return FChangeStamp; }
  void DefinitionsChanged() { FChangeStamp = KRVNextDefsStamp(); }

 protected:
  explicit TKRVMetaObjectDefs(const char* className) : FClassName(className) {}
  void Touch() { ++FGeneration; }
  // Assign's way for a list whose definitions' Assign copies every member
  // (a definition kept then ends as a new one would): when this list holds
  // definitions of the source's classes under the source's names, in its
  // order, no two names the same (a copy made again from the list it was
  // made from), each takes its source's values where it stands and none is
  // freed or made. False, with nothing changed, otherwise.
  bool AssignInPlace(const TKRVMetaObjectDefs& source);

  int32_t FLoadCount = 0;

 private:
  friend class TKRVDefName;
  // Takes ownership of `def` for the list (its name reports to this list).
  void Adopt(TKRVMetaObjectDef* def) { def->Name.FOwner = this; }
  void RebuildNameIndex();
  void IndexName(int32_t position);
  // Takes `name` (a definition of this list) out of the index; answers its
  // position, or -1 while the list keeps no index.
  int32_t UnindexName(const TKRVDefName& name);

  TKRVSortedStringPtrArray FItems;
  const char* FClassName;
  uint64_t FGeneration = 0;
  // Lists longer than FNames.kFrom keep their names indexed under the 1252
  // case fold; shorter ones are searched in order.
  TKRVNameIndexOf<TKRVAnsiNameFold> FNames;
  uint64_t FChangeStamp = KRVNextDefsStamp();
};

// The columns of a table, in column order.
class TKRVFieldDefs : public TKRVMetaObjectDefs {
 public:
  TKRVFieldDefs() : TKRVMetaObjectDefs("TKRVFieldDefs") {}

  TKRVMetaObjectDef* InternalAddCreated() override;
  // The count, then every field definition. A definition that fails to load
  // is not kept; those read before it are.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  // Memory and stored offsets of every field, both starting behind the null
  // bitmap (count div 8 bytes, one more for a remainder). The sizes must be
  // current (UpdateDataSize).
  virtual void CalculateOffsets();

  TKRVFieldDef* GetFieldDef(int32_t index) const { return static_cast<TKRVFieldDef*>(GetObjectDef(index)); }
  TKRVFieldDef* AddFieldDef() { return static_cast<TKRVFieldDef*>(InternalAddCreated()); }
  TKRVFieldDef* FindFieldDef(const std::string& name) const {
    return static_cast<TKRVFieldDef*>(FindByName(name));
  }
  // Null bitmap + the fields' memory sizes / stored sizes.
  int32_t GetRecordBufferSize() const { return Layout().RecordBufferSize; }
  int32_t GetStoredRecordSize() const { return Layout().StoredRecordSize; }
  // The position of the first field of a BLOB base type; -1 when none.
  int32_t FirstBlobField() const { return Layout().FirstBlobField; }

 private:
  // The sizes above, worked out again when the change stamp has moved.
  struct TLayout {
    uint64_t Stamp = UINT64_MAX;
    int32_t RecordBufferSize = 0;
    int32_t StoredRecordSize = 0;
    int32_t FirstBlobField = -1;
  };
  // Asked for every record read and written: the kept sizes inline, the
  // work out of line.
  const TLayout& Layout() const { return FLayout.Stamp == ChangeStamp() ? FLayout : WorkOutLayout(); }
  const TLayout& WorkOutLayout() const;

  mutable TLayout FLayout;
};

// The indexes of a table.
class TKRVIndexDefs : public TKRVMetaObjectDefs {
 public:
  TKRVIndexDefs() : TKRVMetaObjectDefs("TKRVIndexDefs") {}

  TKRVMetaObjectDef* InternalAddCreated() override;
  // As the base; a copy made again from the same indexes keeps its
  // definitions and their columns (AssignInPlace): a cursor copies its
  // table's indexes at every open.
  void Assign(const TKRVMetaObjectDefs& source) override;
  void LoadFromStream(TStream& stream) override;
  // The count of non-temporary definitions (10343), then those definitions
  // in list order; temporary indexes are never stored.
  void SaveToStream(TStream& stream) const override;
  virtual TKRVIndexDef* GetIndexDef(int32_t index) const {
    return static_cast<TKRVIndexDef*>(GetObjectDef(index));
  }
  virtual void SetIndexDef(int32_t index, std::unique_ptr<TKRVIndexDef> def) { SetObjectDef(index, std::move(def)); }

  TKRVIndexDef* AddIndexDef() { return static_cast<TKRVIndexDef*>(InternalAddCreated()); }
  TKRVIndexDef* FindIndexDef(const std::string& name) const {
    return static_cast<TKRVIndexDef*>(FindByName(name));
  }

  // The object id of the first index whose leading columns serve the field
  // list, or -1. Entry i of the parallel lists names a field, "ASC" or "DESC"
  // (other text: either direction) and "CASE" or "NO_CASE" (other text:
  // either). Field names compare ignoring ASCII case. "CASE" binds only for
  // string fields (looked up in `fieldDefs`); "NO_CASE" binds for every
  // field. A temporary index serves only its own session. A field name that
  // is not in `fieldDefs` (or no `fieldDefs`) matches no index. With
  // `storedTimeStampOrder` (a table whose kept indexes hold TIMESTAMP keys
  // in the stored order, not by moment) a kept index serves no list that
  // names a TIMESTAMP field: its order is not the values' order.
  // Errors: 10389, 10390, 10391 "Nil pointer occured" for a missing list;
  // 10276 / 10277 "Error - different list lengths. L1 = %d, L2 = %d".
  int32_t FindIndex(const TKRVStringList* fieldNames, const TKRVStringList* directions,
                    const TKRVStringList* caseModes, int32_t sessionID, const TKRVFieldDefs* fieldDefs,
                    bool storedTimeStampOrder = false) const;
  bool IndexExists(const TKRVStringList* fieldNames, const TKRVStringList* directions,
                   const TKRVStringList* caseModes, int32_t sessionID, const TKRVFieldDefs* fieldDefs,
                   bool storedTimeStampOrder = false) const {
    return FindIndex(fieldNames, directions, caseModes, sessionID, fieldDefs, storedTimeStampOrder) != -1;
  }
};
