// Advanced field and index definitions and the conversions among the three
// ways this system describes a table's structure:
//   - the dataset framework's field and index definitions (TKRVDataFieldDefs,
//     TKRVDataIndexDefs), which the table and query components publish;
//   - the engine's stored definitions (TKRVFieldDefs, TKRVIndexDefs,
//     TKRVConstraintDefs);
//   - the advanced definitions below, which carry everything the engine knows
//     about a column or index (engine type, default, check bounds,
//     auto-increment, BLOB compression) in the form that the table component
//     and the table statements fill and read.
// Every routine that fills a list clears it first. Nothing here locks.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/foundation/KRVConstraints.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVTypes.h"
#include "engine/foundation/KRVVariant.h"
#include "platform/dataset/KRVDataDefs.h"

class TKRVCustomDataSet;

// Block size a BLOB field gets when none (0 or less) is given.
inline constexpr int32_t kKRVDefaultBlobBlockSize = 102400;
// Key bytes an index column keeps when no size is given for it.
inline constexpr int32_t kKRVDefaultIndexedSize = 20;

// One column with everything the engine knows about it. The three values
// are owned; MinValue or MaxValue not NULL stands for a CHECK constraint.
class TKRVAdvFieldDef {
 public:
  TKRVAdvFieldDef() = default;
  TKRVAdvFieldDef(const TKRVAdvFieldDef&) = delete;
  TKRVAdvFieldDef& operator=(const TKRVAdvFieldDef&) = delete;

  // Copies every field; the values are copied, not shared.
  void Assign(const TKRVAdvFieldDef& source);

  std::string Name;
  int32_t FieldNo = -1;  // object id of the engine definition it came from
  TKRVAdvancedFieldType DataType = 0;
  bool Required = false;
  int32_t Size = 0;  // declared size; 0 for the GUID type
  TKRVVariant DefaultValue;
  TKRVVariant MinValue;
  TKRVVariant MaxValue;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
  uint8_t BlobCompressionAlgorithm = 0;  // 0 none, 1 zlib, 2 bzip2, 3 PPM
  uint8_t BlobCompressionLevel = 0;      // 0 to 9
  int32_t BlobBlockSize = kKRVDefaultBlobBlockSize;
};

// The advanced definitions of a table's columns, in column order; owns them.
// Positions run 0..GetCount-1; a bad position raises std::out_of_range.
class TKRVAdvFieldDefs {
 public:
  void Assign(const TKRVAdvFieldDefs& source);
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  TKRVAdvFieldDef* GetItem(int32_t index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  // A new definition with the defaults, appended.
  TKRVAdvFieldDef* Add();
  // Frees the first definition named `name`, ignoring case by the code
  // page's rules (1252); none: EKRVException 30349 "Field '%s' not found".
  void DeleteByName(const std::string& name);
  // The first definition whose name equals `name` with the letters a to z
  // upper-cased; nullptr when none.
  TKRVAdvFieldDef* Find(const std::string& name) const;
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TKRVAdvFieldDef>> FItems;
};

// One index. Fields, DescFields, CaseInsFields and MaxIndexedSizes are
// lists separated by ";" (MaxIndexedSizes: one number per column).
class TKRVAdvIndexDef {
 public:
  void Assign(const TKRVAdvIndexDef& source) { *this = source; }

  std::string Name;
  std::string Fields;
  std::string DescFields;
  std::string CaseInsFields;
  TKRVIndexOptions Options = 0;  // ixPrimary, ixUnique, ixDescending, ixCaseInsensitive
  std::string MaxIndexedSizes;
  bool Temporary = false;  // made for a search
};

// The advanced definitions of a table's indexes; owns them. Knows the
// dataset it belongs to (may be none).
class TKRVAdvIndexDefs {
 public:
  explicit TKRVAdvIndexDefs(TKRVCustomDataSet* dataSet = nullptr) : FDataSet(dataSet) {}
  TKRVAdvIndexDefs(const TKRVAdvIndexDefs&) = delete;
  TKRVAdvIndexDefs& operator=(const TKRVAdvIndexDefs&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  TKRVAdvIndexDef* GetItem(int32_t index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  TKRVAdvIndexDef* Add();
  void Clear() { FItems.clear(); }
  // Clear, then a copy of every definition; with `skipTemporary` leaves out
  // those marked Temporary and those whose upper-cased name contains
  // "TEMPORARY".
  void Assign(const TKRVAdvIndexDefs& source, bool skipTemporary);
  TKRVCustomDataSet* DataSet() const { return FDataSet; }

 private:
  TKRVCustomDataSet* FDataSet;
  std::vector<std::unique_ptr<TKRVAdvIndexDef>> FItems;
};

// Field definitions. Types go through the SQL type table: a dataset field
// type without an engine type raises 30289 (FieldTypeToAdvancedType).
//
// Per dataset definition an engine one: name (cut to 255 characters),
// advanced type, size.
void FieldDefsToEngineDefs(const TKRVDataFieldDefs& fieldDefs, TKRVFieldDefs& engineDefs);
// Per advanced definition a dataset one: name, field type, size, required.
void AdvFieldDefsToFieldDefs(const TKRVAdvFieldDefs& advDefs, TKRVDataFieldDefs& fieldDefs);
// Per dataset definition an advanced one: name, advanced type, size,
// required; everything else keeps its default.
void FieldDefsToAdvFieldDefs(const TKRVDataFieldDefs& fieldDefs, TKRVAdvFieldDefs& advDefs);
// Per advanced definition an engine field: name, type, size, compression
// algorithm and level, block size (0 or less: 102400), the auto-increment
// settings, default value. Unless `fieldsOnly`, Required adds a NOT NULL
// constraint and a MinValue or MaxValue that is not NULL a CHECK constraint
// (both bounds) on the column, by its name. Then every index of `indexDefs`
// (may be nullptr) adds its constraint (IndexDefToUniqueConstraint).
void AdvDefsToEngineDefs(const TKRVAdvFieldDefs& advDefs, TKRVFieldDefs& engineDefs, const TKRVIndexDefs* indexDefs,
                         bool fieldsOnly, TKRVConstraintDefs& constraintDefs);
// Per engine field of `fieldDefs` (a cursor's visible fields, each with its
// table field number) an advanced one: name, FieldNo := object id, type,
// size (0 for GUID), auto-increment settings, compression (an algorithm
// other than 1, 2, 3 becomes 0), level, block size, default value. Then the
// constraints: NOT NULL and CHECK find their column by object id in
// `tableFieldDefs` (none: 30032, 30031 "Field #%d not found") and mark the
// advanced definition whose table field number is that position (Required;
// MinValue and MaxValue). Primary and unique constraints are skipped; any
// other kind raises 30039 "Not implemented yet".
void EngineDefsToAdvDefs(const TKRVFieldDefs& fieldDefs, const TKRVFieldDefs& tableFieldDefs,
                         const TKRVConstraintDefs& constraintDefs, TKRVAdvFieldDefs& advDefs);
// Per engine field a dataset one: name, field type, size only for types
// declared with a size; then every NOT NULL constraint makes its column
// required, except an auto-increment column.
void EngineDefsToFieldDefs(const TKRVFieldDefs& fieldDefs, const TKRVConstraintDefs& constraintDefs,
                           TKRVDataFieldDefs& dataFieldDefs);
// Dataset definitions made from a table's shared engine lists, kept while
// those lists live unchanged: each open of the table hands its dataset a
// copy instead of converting every column again. A restructure (here or by
// another session) gives the table new lists, and so a new copy.
class TKRVDataFieldDefsCopies {
 public:
  // The definitions EngineDefsToFieldDefs makes of `fieldDefs` and
  // `constraintDefs` (nullptr: none), name index built; nullptr when
  // `fieldDefs` is.
  std::shared_ptr<const TKRVDataFieldDefs> Get(const std::shared_ptr<TKRVFieldDefs>& fieldDefs,
                                               const std::shared_ptr<const TKRVConstraintDefs>& constraintDefs);

 private:
  struct TEntry {
    std::weak_ptr<TKRVFieldDefs> Fields;
    uint64_t FieldsStamp = 0;
    uint64_t FieldsGeneration = 0;
    bool Constrained = false;
    std::weak_ptr<const TKRVConstraintDefs> Constraints;
    uint64_t ConstraintsStamp = 0;
    uint64_t ConstraintsGeneration = 0;
    std::shared_ptr<const TKRVDataFieldDefs> Defs;
  };
  std::mutex FLock;
  std::unordered_map<const TKRVFieldDefs*, TEntry> FEntries;
  size_t FSweepAt = 64;
};

// True when a dataset definition has the name, compared upper-cased by the
// code page's rules.
bool FieldDefsHaveName(const TKRVDataFieldDefs& fieldDefs, const std::string& name);

// A list of field names: every "," counts as ";", and each name runs to the
// next ";" with the blanks around it trimmed. An empty name between two
// separators is kept (so an index on it fails by name); a separator at the
// end adds nothing. Appends to `list` after clearing it.
void SplitFieldNames(TKRVStringList& list, std::string_view text);

// Index definitions.
//
// Fills `indexDef`: name (cut to 255 characters), kind 0, unique and primary
// from `options`, `temporary`; one column per name of `fields` (each must be
// a field of `fieldDefs`). A column is descending when its name is in
// `descFields`, or, with `descFields` empty, when `options` has
// ixDescending; case-insensitive likewise with `caseInsFields` and
// ixCaseInsensitive; its size is the matching number of `maxIndexedSizes`
// when given and not empty, else 20.
// Errors: 20048 "Invalid index name '%s'" (empty name); 20049 "Cannot find
// index field '%s'" (empty field list); 20050 "Cannot find index field
// '%s'" (a name not in `fieldDefs`); EKRVConvertError for a size that is
// not a whole number from 0 up.
void AdvIndexDefToEngineIndexDef(TKRVIndexDef& indexDef, const std::string& name, const std::string& fields,
                                 const TKRVDataFieldDefs& fieldDefs, const std::string& maxIndexedSizes,
                                 const std::string& caseInsFields, const std::string& descFields, bool temporary,
                                 TKRVIndexOptions options);
// Per advanced definition a dataset one with name, fields, descending and
// case-insensitive fields and options; fields equal to the descending
// fields (trimmed, upper-cased) add ixDescending, equal to the
// case-insensitive fields ixCaseInsensitive.
void AdvIndexDefsToIndexDefs(const TKRVAdvIndexDefs& advDefs, TKRVDataIndexDefs& indexDefs);
void IndexDefsToAdvIndexDefs(const TKRVDataIndexDefs& indexDefs, TKRVAdvIndexDefs& advDefs);
// Per advanced definition a new engine one (AdvIndexDefToEngineIndexDef).
void AdvIndexDefsToEngineIndexDefs(const TKRVAdvIndexDefs& advDefs, TKRVIndexDefs& indexDefs,
                                   const TKRVDataFieldDefs& fieldDefs);
// Fields, DescFields, CaseInsFields: the ";"-joined names of all, the
// descending and the case-insensitive columns; MaxIndexedSizes their sizes;
// Options primary and unique; Temporary copied.
void EngineIndexDefToAdvIndexDef(const TKRVIndexDef& indexDef, TKRVAdvIndexDef& advDef);
void EngineIndexDefsToAdvIndexDefs(const TKRVIndexDefs& indexDefs, TKRVAdvIndexDefs& advDefs);
