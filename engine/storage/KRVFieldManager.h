// The field manager of one open table: its field definitions and what
// follows from them at run time. The two record layouts, their conversion
// and comparison, default values for new records, and one auto-increment
// counter per field with the hand-over of generated values to the session.
//
// Record layouts. Both begin with the null bitmap (fieldCount div 8 bytes,
// one more for a remainder; bit i mod 8 of byte i div 8 set = field i NULL).
//   memory record: then every field at its memory offset, DataSize bytes
//                  (a BLOB field 10: 6-byte locator, 4-byte cache handle);
//   disk record:   then every field at its stored offset, StoredSize bytes
//                  (a BLOB field 6: the locator only).
// Callers pass buffers of GetRecordBufferSize / GetStoredRecordSize bytes.
//
// Auto-increment counter block (kept by the disk table in its most-updated
// data): int32 count N, then N int64 counters in field order, little-endian.
//
// No lock of its own: the manager is shared by every cursor of the table in
// the process, and the table and the engines serialise access to it under
// the database lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KRVMetaData.h"

class TKRVBaseSession;
class TKRVTableData;
class TKRVVariant;
class TStream;

// The ids a counter of integer base type `baseType` may hand out, from the
// bounds its field keeps. A field keeps 0 as no bound (files have always
// stored "none" so): no MINVALUE is the type's bottom and no MAXVALUE its
// top; any other bound narrows the type's range. `restart` is where a cycled
// counter counting up starts again: its MINVALUE, or 0 when it has none
// (the type's bottom where even 0 lies above the top). `bottom` > `top`
// means the bounds leave no id. False for a type that is no whole number.
bool KRVCounterBounds(uint8_t baseType, int64_t minValue, int64_t maxValue, int64_t& bottom, int64_t& top,
                      int64_t& restart);

// Converts `value` into `baseType` for storing it in the field `fieldName`
// of declared type `declaredType`. A value the field cannot hold (text that
// reads as no value of its type, a number beyond its range, which is never
// cut) raises 30051 "Cannot cast from '%s' to '%s' (FieldName='%s',
// Value='%s')" with the value's type, the declared type, the field's name
// and the value's first 40 characters, the value left as it was. Other
// errors of the conversion go on unchanged.
// A number with a fraction for a whole-number field is first made whole as
// an INSERT of it is: rounded to the nearest, halves to even, then checked
// against the range (BYTE takes 1.6 as 2 and refuses 255.6), except for an
// INTEGER, LARGEINT or CARDINAL field, which takes its whole part.
void KRVConvertForField(TKRVVariant& value, TKRVBaseFieldType baseType, TKRVAdvancedFieldType declaredType,
                        const std::string& fieldName);
// Raises 30051 "Cannot cast from '%s' to '%s' (FieldName='%s', Value='%s')"
// for `value`, which the field `fieldName` of `declaredType` cannot hold.
[[noreturn]] void KRVRaiseValueNotHeld(const TKRVVariant& value, TKRVAdvancedFieldType declaredType,
                                       const std::string& fieldName);

class TKRVBaseFieldManager {
 public:
  // Empty definitions, no counters. `tableData` (not owned) is the owner.
  explicit TKRVBaseFieldManager(TKRVTableData* tableData);
  TKRVBaseFieldManager(const TKRVBaseFieldManager&) = delete;
  TKRVBaseFieldManager& operator=(const TKRVBaseFieldManager&) = delete;
  virtual ~TKRVBaseFieldManager();

  // The stored field definitions, then offsets and counters from them.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void CalculateOffsets();
  // One counter per field: the initial value for auto-increment fields, 0
  // for the others.
  void ResetAutoincCounters();
  // The counter block at buffer + offset; `offset` moves past it. The block
  // must lie within the first `bufferSize` bytes of `buffer`: a negative
  // count or a block that does not fit raises 20164 "Invalid table header
  // data" and leaves counters and offset as they were.
  void LoadAutoincValues(const uint8_t* buffer, int32_t& offset, int32_t bufferSize);
  // Writes the block (count = the counters' number); 20164 when it does not
  // fit in `bufferSize` bytes (nothing written).
  void SaveAutoincValues(uint8_t* buffer, int32_t& offset, int32_t bufferSize) const;

  // Zero-fills the memory record, then copies the null bitmap and every
  // field's stored bytes: a BLOB field gets its locator, its cache handle 0.
  // The copies follow a plan worked out once per change of the definitions:
  // runs of fields that lie alike in both layouts go in one copy (a table
  // without BLOB fields in one), and only the bytes no field fills are
  // zeroed.
  void DiskRecordToMemory(const uint8_t* diskRecord, uint8_t* memoryRecord) const;
  // The null bitmap and the listed fields (table field numbers) of the disk
  // record into the memory record, as DiskRecordToMemory puts them there
  // (a BLOB field's cache handle 0); the rest of the memory record is left
  // as it was. A number outside the fields converts the whole record.
  void DiskFieldsToMemory(const uint8_t* diskRecord, uint8_t* memoryRecord, const std::vector<int32_t>& fields) const;
  // Zero-fills the disk record, then copies the null bitmap and every
  // field's stored bytes (the BLOB cache handle is not stored).
  void MemoryRecordToDisk(const uint8_t* memoryRecord, uint8_t* diskRecord) const;
  // Two memory records are equal when their null bitmaps and every field's
  // stored bytes are (BLOB cache handles are not compared).
  bool RecordsEqual(const uint8_t* recordA, const uint8_t* recordB) const;
  // Whether the table has a BLOB field. The first BLOB field must have a
  // block size other than 0: 10421 "BLOB block size should be > 0 for field
  // %s" otherwise.
  bool HasBlobFields() const {
    const int32_t first = FieldDefs.FirstBlobField();
    return first >= 0 && BlobBlockSizeSet(first);
  }

  // Advances the field's counter by its increment (0 counts as 1) and
  // returns it. The counter's range is its type's (0..255 for a BYTE
  // counter, -128..127 for a SHORTINT one, the whole 64 bits for LARGEINT),
  // topped by the field's maximum and floored by its minimum where they are
  // not 0, which the field keeps as no bound (KRVCounterBounds): no value
  // outside the range is ever handed out, in any pass. A counter that stands
  // before the range (a start below the minimum counting up, above the
  // maximum counting down) hands out the near bound first. A step past the
  // far bound (past the top counting up, below the minimum counting down,
  // or beyond 64 bits) makes a cycled field restart: counting up at its
  // minimum (0 without one), counting down at its top. Otherwise it raises 20160
  // "Autoinc max value exceeded for field '%s'" counting up, 30613 "Autoinc
  // field '%s' counting down would pass its minimum %s; ..." counting down,
  // or 30595 "Autoinc field '%s' starts at %s, which its type %s cannot
  // hold; ..." while the counter stands at a start outside its type, the
  // counter left advanced (left alone beyond 64 bits), so the next call
  // raises again. A minimum above the top (a definition made before bounds
  // were checked) leaves no value: every call raises 30594 "Autoinc field
  // '%s': MINVALUE %s lies above MAXVALUE %s; ...".
  // 30402 / 30403 "Field #%d not found" for a field number outside the
  // definitions / the counters.
  virtual int64_t NextAutoincValue(int32_t fieldNo);
  // Writes the default of every non-BLOB field that has one into a freshly
  // initialised memory record and marks it not NULL. An expression default
  // is evaluated and converted to the field's type; so is a default stored
  // in another type. A text longer than its field is cut to the field's
  // size, as a dataset field cuts an inserted text. A value the field
  // cannot hold raises 30051 naming the field (KRVConvertForField), never
  // cut; any other failure of a default (text for a BYTES field) raises
  // 30596 "Default value of field '%s' cannot be stored (%s); ..." with the
  // failure's message. Either way the fields before it keep their defaults.
  // `session` is not used.
  virtual void ApplyDefaultValues(TKRVBaseSession* session, uint8_t* record);
  // For a record about to be inserted: every NULL auto-increment field gets
  // GetNextAutoincValue; an explicit value moves the counter on to it when
  // it lies ahead (AdvanceAutoincCounter). The signed types' explicit
  // values are read sign-extended, the unsigned types' zero-extended.
  virtual void FillAutoincFields(TKRVBaseSession* session, uint8_t* record);
  // NextAutoincValue, then recorded in `session` (not nullptr) as its last
  // value of the field's sequence.
  virtual int64_t GetNextAutoincValue(TKRVBaseSession* session, int32_t fieldNo);
  // The value last handed to `session` for the field. Without one: in a
  // multi-user database 30012 "No SequenceLastValue in session for sequence
  // '%s'. Call GetNextVal first"; otherwise the field's counter (0 for a
  // field that is not auto-increment). 30402 / 30403 as NextAutoincValue.
  virtual int64_t GetLastAutoincValue(TKRVBaseSession* session, int32_t fieldNo);

  // When `value` lies ahead of the counter in the direction it counts
  // (above it counting up, below it counting down by a negative
  // increment): counter := value, and `value` becomes the session's last
  // value of the sequence; so the ids handed out next never reach a value
  // a record was given. 30403 for a field number outside the counters.
  void AdvanceAutoincCounter(TKRVBaseSession* session, int32_t fieldNo, int64_t value);
  // Moves every auto-increment counter on to the field's value in `record`
  // (a record whose fields FillAutoincFields has filled) when that lies
  // ahead of it, as AdvanceAutoincCounter does; NULL fields and the session
  // are left alone. The disk table calls it after reading the stored
  // counters anew for an insert, so the value the record was given is not
  // handed out again.
  void KeepAutoincValues(const uint8_t* record);
  // Sets the counter of field `fieldNo` to `value` (where the ids go on
  // from: the next is `value` plus the increment, within the field's
  // bounds). 30403 for a field number outside the counters.
  void SetAutoincCounter(int32_t fieldNo, int64_t value);

  int32_t NullBitmapSize() const;
  int32_t AutoincCounterCount() const { return static_cast<int32_t>(FAutoincCounters.size()); }
  int64_t AutoincCounter(int32_t fieldNo) const { return FAutoincCounters.at(static_cast<size_t>(fieldNo)); }
  const std::vector<int64_t>& AutoincCounters() const { return FAutoincCounters; }
  // A value that moves on whenever the auto-increment counters may have
  // changed, never the same for two states of two managers of the process:
  // while it stays, the counters are what they were.
  uint64_t AutoincChangeStamp() const { return FAutoincChangeStamp; }
  // The bytes SaveAutoincValues writes for the counters as they are.
  int32_t AutoincValuesSize() const;

  // The columns as cursors see them: a copy of FieldDefs with offsets
  // calculated and each field's table field number its position, made once
  // and shared, read-only, by the cursors that open the table; made anew
  // after FieldDefs changed (its generation moved on).
  std::shared_ptr<TKRVFieldDefs> CursorFieldDefs();
  // The same columns with every auto-increment type shown as its plain
  // integer type (a query result read straight from the table shows them
  // so, as a copied result does): a copy of CursorFieldDefs made once per
  // list and shared, read-only, like it.
  std::shared_ptr<TKRVFieldDefs> PlainAutoincCursorFieldDefs();

  TKRVFieldDefs FieldDefs;   // owned; the table's columns in table order
  TKRVTableData* TableData;  // not owned

 private:
  // True for a BLOB field with a block size; 10421 otherwise.
  bool BlobBlockSizeSet(int32_t fieldNo) const;

  std::shared_ptr<TKRVFieldDefs> FCursorFieldDefs;
  uint64_t FCursorFieldDefsGeneration = 0;
  std::shared_ptr<TKRVFieldDefs> FPlainAutoincFieldDefs;
  // The CursorFieldDefs list FPlainAutoincFieldDefs was made from.
  std::weak_ptr<TKRVFieldDefs> FPlainAutoincSource;

  void CheckCounterFieldNo(int32_t fieldNo) const;

  // One step of the disk-to-memory plan: `Size` bytes from the disk record
  // at `DiskOffset` to the memory record at `MemoryOffset`, or (DiskOffset
  // -1) `Size` zero bytes there.
  struct TCopyStep {
    int32_t MemoryOffset;
    int32_t DiskOffset;
    int32_t Size;
  };
  // The plan for the current definitions; nullptr when they cannot have one
  // (fields overlapping or outside the record), and the copies then go
  // field by field.
  // Asked for every record converted: the kept plan is answered inline.
  const std::vector<TCopyStep>* DecodePlan() const {
    if (FDecodePlanStamp == FieldDefs.ChangeStamp()) return FDecodePlanUsable ? &FDecodePlan : nullptr;
    return WorkOutDecodePlan();
  }
  const std::vector<TCopyStep>* WorkOutDecodePlan() const;
  // Carries out a plan: its copies from the disk record, its zeroed runs.
  static void RunCopyPlan(const std::vector<TCopyStep>& plan, const uint8_t* diskRecord, uint8_t* memoryRecord);

  // The plan of DiskFieldsToMemory for one list of fields (the list read
  // last, as its reader reads it record after record): the null bitmap and
  // the fields' bytes in runs that lie alike in both layouts, and the bytes
  // behind a field's stored ones zeroed. nullptr when the fields overlap
  // or one lies outside the definitions.
  const std::vector<TCopyStep>* FieldsPlan(const std::vector<int32_t>& fields) const;

  std::vector<int64_t> FAutoincCounters;  // index = field number
  uint64_t FAutoincChangeStamp = NextAutoincChangeStamp();
  static uint64_t NextAutoincChangeStamp();
  mutable std::vector<int32_t> FFieldsPlanFields;
  mutable std::vector<TCopyStep> FFieldsPlan;
  mutable bool FFieldsPlanUsable = false;
  mutable uint64_t FFieldsPlanStamp = UINT64_MAX;
  mutable std::vector<TCopyStep> FDecodePlan;
  mutable bool FDecodePlanUsable = false;
  mutable uint64_t FDecodePlanStamp = UINT64_MAX;
};
