/*
 * Converts column and index definitions between the engine's form, the advanced form and the plain
 * data lists. The list converters clear their target and then append one entry per source entry,
 * so a column keeps its position, and later steps look it up by that position. Required, MinValue
 * and MaxValue sit in an advanced column but are separate constraints in the engine, so
 * conversions that carry them take a constraint list too. Index columns are ';' separated text
 * outside the engine and column objects inside it. TKRVDataFieldDefsCopies shares converted lists
 * under a lock and converts again once a source list has changed.
 */
#include "engine/client/KRVAdvDefs.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "engine/client/KRVClientMessages.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/storage/KRVClientServices.h"
#include "platform/KRVCodePage.h"
#include "platform/KRVConvertError.h"

namespace {

// Only a to z change. Bytes of other letters pass as they are, so two names that differ in the
// case of an accented letter stay different here.
std::string UpperAsciiLetters(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// Cuts every byte up to the space character, so tabs and line ends go too. The cast to unsigned
// char keeps bytes from 128 up from counting as negative and being cut. The result points into the
// caller's text and is good only as long as that text is.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// The limit counts bytes, and a shorter or empty name comes back unchanged.
std::string StoredName(const std::string& name) { return name.substr(0, kKRVMaxStoredNameLength); }

void CopyValue(TKRVVariant& target, const TKRVVariant& source) { target.Assign(source, true); }

// {"ID", "NAME"} gives "ID;NAME" and an empty list gives an empty text. Nothing is quoted, and
// SplitFieldNames reads the result back.
std::string JoinNames(const std::vector<std::string>& names) {
  std::string result;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) result += ';';
    result += names[i];
  }
  return result;
}

bool ListHasName(const TKRVStringList& list, std::string_view name) {
  const std::string upper = UpperAsciiLetters(name);
  for (const std::string& item : list) {
    if (UpperAsciiLetters(item) == upper) return true;
  }
  return false;
}

// A position past the end or an empty item means the default size. With "20;;" for three columns,
// SplitFieldNames gives "20" and an empty item, so the first column gets 20 and the other two the
// default.
int32_t IndexedSizeAt(const TKRVStringList& sizes, size_t position) {
  if (position >= sizes.size() || sizes[position].empty()) return kKRVDefaultIndexedSize;
  const std::string& text = sizes[position];
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't read without an error, so the end has to be
  // compared as well: "12x" would otherwise pass as 12. Numbers too large for int32_t and negative
  // ones are refused too.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    throw EKRVConvertError("'" + text + "' is not a valid integer value");
  }
  return value;
}

// The position in `tableFieldDefs` of the column a NOT NULL or CHECK
// constraint names by object id; `code` when there is none.
int32_t ConstrainedPosition(const TKRVConstraintDef& constraint, const TKRVFieldDefs& tableFieldDefs, int32_t code) {
  const int32_t position = tableFieldDefs.IndexOfObjectID(constraint.TargetID);
  if (position < 0) KRVRaise(gClientMessages, code, {constraint.TargetID});
  return position;
}

}  // namespace

// Copies member by member, so a member added to the type must be added here too, or the list's
// Assign loses it.
void TKRVAdvFieldDef::Assign(const TKRVAdvFieldDef& source) {
  if (&source == this) return;
  Name = source.Name;
  FieldNo = source.FieldNo;
  DataType = source.DataType;
  Required = source.Required;
  Size = source.Size;
  CopyValue(DefaultValue, source.DefaultValue);
  CopyValue(MinValue, source.MinValue);
  CopyValue(MaxValue, source.MaxValue);
  AutoincIncrement = source.AutoincIncrement;
  AutoincInitialValue = source.AutoincInitialValue;
  AutoincMinValue = source.AutoincMinValue;
  AutoincMaxValue = source.AutoincMaxValue;
  AutoincCycled = source.AutoincCycled;
  BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  BlobCompressionLevel = source.BlobCompressionLevel;
  BlobBlockSize = source.BlobBlockSize;
}

void TKRVAdvFieldDefs::Assign(const TKRVAdvFieldDefs& source) {
  // Must come before Clear, which would otherwise empty the source when a list is assigned to
  // itself.
  if (&source == this) return;
  Clear();
  for (const auto& item : source.FItems) Add()->Assign(*item);
}

// The list owns the definition. The vector holds pointers, so the returned address stays good
// while more are added, until that definition is deleted or the list is cleared.
TKRVAdvFieldDef* TKRVAdvFieldDefs::Add() {
  FItems.push_back(std::make_unique<TKRVAdvFieldDef>());
  return FItems.back().get();
}

// Deletes the first match only, and raises when there is none. Names are compared through
// KRVAnsiUpperCase here, while Find folds ASCII letters alone.
void TKRVAdvFieldDefs::DeleteByName(const std::string& name) {
  const std::string upper = KRVAnsiUpperCase(name);
  for (auto it = FItems.begin(); it != FItems.end(); ++it) {
    if (KRVAnsiUpperCase((*it)->Name) == upper) {
      // The erase makes the iterator invalid, so the loop has to be left at once.
      FItems.erase(it);
      return;
    }
  }
  KRVRaise(gClientMessages, 30349, {name});
}

// Returns the first match, still owned by the list, or nullptr when no name fits.
TKRVAdvFieldDef* TKRVAdvFieldDefs::Find(const std::string& name) const {
  const std::string upper = UpperAsciiLetters(name);
  for (const auto& item : FItems) {
    if (UpperAsciiLetters(item->Name) == upper) return item.get();
  }
  return nullptr;
}

TKRVAdvIndexDef* TKRVAdvIndexDefs::Add() {
  FItems.push_back(std::make_unique<TKRVAdvIndexDef>());
  return FItems.back().get();
}

void TKRVAdvIndexDefs::Assign(const TKRVAdvIndexDefs& source, bool skipTemporary) {
  if (&source == this) return;
  Clear();
  for (const auto& item : source.FItems) {
    // An index also counts as temporary when its name contains TEMPORARY anywhere, in upper or
    // lower case: "idx_temporary_1" is skipped even with its flag off.
    if (skipTemporary &&
        (item->Temporary || KRVAnsiUpperCase(item->Name).find("TEMPORARY") != std::string::npos)) {
      continue;
    }
    Add()->Assign(*item);
  }
}

// Carries name, type and size only. Required is left behind, since the engine keeps it as a
// constraint and this call has no constraint list.
void FieldDefsToEngineDefs(const TKRVDataFieldDefs& fieldDefs, TKRVFieldDefs& engineDefs) {
  engineDefs.Clear();
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    const TKRVDataFieldDef& source = fieldDefs[i];
    TKRVFieldDef* def = engineDefs.AddFieldDef();
    def->Name = StoredName(source.Name);
    def->SetDataType(FieldTypeToAdvancedType(source.DataType), source.Size);
  }
}

void AdvFieldDefsToFieldDefs(const TKRVAdvFieldDefs& advDefs, TKRVDataFieldDefs& fieldDefs) {
  fieldDefs.Clear();
  for (int32_t i = 0; i < advDefs.GetCount(); ++i) {
    const TKRVAdvFieldDef& source = *advDefs.GetItem(i);
    fieldDefs.Add(source.Name, AdvancedTypeToFieldType(source.DataType), source.Size, source.Required);
  }
}

// Members that a plain field definition doesn't supply, such as the default value and the blob
// settings, keep what a new advanced definition starts with.
void FieldDefsToAdvFieldDefs(const TKRVDataFieldDefs& fieldDefs, TKRVAdvFieldDefs& advDefs) {
  advDefs.Clear();
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    const TKRVDataFieldDef& source = fieldDefs[i];
    TKRVAdvFieldDef* def = advDefs.Add();
    def->Name = source.Name;
    def->DataType = FieldTypeToAdvancedType(source.DataType);
    def->Size = source.Size;
    def->Required = source.Required;
  }
}

namespace {

void AdvFieldToEngineField(const TKRVAdvFieldDef& source, TKRVFieldDef& def) {
  def.Name = StoredName(source.Name);
  def.SetDataType(source.DataType, source.Size);
  def.BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  def.BlobCompressionMode = source.BlobCompressionLevel;
  // A block size of zero or less means that none was chosen, and the default takes its place.
  def.BlobBlockSize = source.BlobBlockSize > 0 ? source.BlobBlockSize : kKRVDefaultBlobBlockSize;
  def.AutoincIncrement = source.AutoincIncrement;
  def.AutoincInitialValue = source.AutoincInitialValue;
  def.AutoincMinValue = source.AutoincMinValue;
  def.AutoincMaxValue = source.AutoincMaxValue;
  def.AutoincCycled = source.AutoincCycled;
  CopyValue(def.DefaultValue, source.DefaultValue);
  // It takes no arguments and can only work from what the definition already holds, hence its
  // place after the copy of DefaultValue.
  def.UpdateDefaultExpression();
}

// One check holds both bounds, so a column with MinValue 1 and no MaxValue gets a single check
// whose MaxValue is null. A required column with a bound gets two constraints, and one with
// neither gets none.
void AddColumnConstraints(const TKRVAdvFieldDef& source, TKRVConstraintDefs& constraintDefs) {
  if (source.Required) constraintDefs.AddNotNull()->TargetName = source.Name;
  if (!source.MinValue.IsNull() || !source.MaxValue.IsNull()) {
    TKRVConstraintDefCheck* check = constraintDefs.AddCheck();
    check->TargetName = source.Name;
    CopyValue(check->MinValue, source.MinValue);
    CopyValue(check->MaxValue, source.MaxValue);
  }
}

// Leaves Required, MinValue and MaxValue alone, as an engine column doesn't hold them;
// EngineDefsToAdvDefs fills them from the constraints afterwards.
void EngineFieldToAdvField(const TKRVFieldDef& source, TKRVAdvFieldDef& def) {
  def.Name = source.Name;
  def.FieldNo = source.ObjectID;
  def.DataType = source.AdvancedType;
  // A GUID column has a size in the engine but is reported with 0.
  def.Size = source.AdvancedType == aftGuid ? 0 : source.Size;
  def.AutoincIncrement = source.AutoincIncrement;
  def.AutoincInitialValue = source.AutoincInitialValue;
  def.AutoincMinValue = source.AutoincMinValue;
  def.AutoincMaxValue = source.AutoincMaxValue;
  def.AutoincCycled = source.AutoincCycled;
  const uint8_t algorithm = source.BlobCompressionAlgorithm;
  // Algorithm numbers outside 1 to 3 become 0, so a stored 7 reads as 0.
  def.BlobCompressionAlgorithm = algorithm >= 1 && algorithm <= 3 ? algorithm : 0;
  def.BlobCompressionLevel = source.BlobCompressionMode;
  def.BlobBlockSize = source.BlobBlockSize;
  CopyValue(def.DefaultValue, source.DefaultValue);
}

// The advanced definition of the visible field over table column
// `position`; nullptr when that column is not visible.
TKRVAdvFieldDef* AdvFieldOfColumn(const TKRVFieldDefs& fieldDefs, TKRVAdvFieldDefs& advDefs, int32_t position) {
  for (int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    // The same index serves both lists, so advDefs must have been filled one for one from
    // fieldDefs. With visible fields over table columns 2 and 0, position 0 is found at index 1
    // and gives the second advanced definition.
    if (fieldDefs.GetFieldDef(i)->TableFieldNo == position) return advDefs.GetItem(i);
  }
  return nullptr;
}

}  // namespace

// With fieldsOnly the columns' own constraints are left out, but the constraint list is still
// cleared, and an index list that is given still adds its unique constraints.
void AdvDefsToEngineDefs(const TKRVAdvFieldDefs& advDefs, TKRVFieldDefs& engineDefs, const TKRVIndexDefs* indexDefs,
                         bool fieldsOnly, TKRVConstraintDefs& constraintDefs) {
  engineDefs.Clear();
  constraintDefs.Clear();
  for (int32_t i = 0; i < advDefs.GetCount(); ++i) {
    const TKRVAdvFieldDef& source = *advDefs.GetItem(i);
    AdvFieldToEngineField(source, *engineDefs.AddFieldDef());
    if (!fieldsOnly) AddColumnConstraints(source, constraintDefs);
  }
  if (!indexDefs) return;
  for (int32_t i = 0; i < indexDefs->GetCount(); ++i) {
    IndexDefToUniqueConstraint(*indexDefs->GetIndexDef(i), constraintDefs);
  }
}

void EngineDefsToAdvDefs(const TKRVFieldDefs& fieldDefs, const TKRVFieldDefs& tableFieldDefs,
                         const TKRVConstraintDefs& constraintDefs, TKRVAdvFieldDefs& advDefs) {
  advDefs.Clear();
  // All the definitions have to exist before the constraints are read, because AdvFieldOfColumn
  // picks them by index.
  for (int32_t i = 0; i < fieldDefs.GetCount(); ++i) EngineFieldToAdvField(*fieldDefs.GetFieldDef(i), *advDefs.Add());
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TKRVConstraintDef& constraint = *constraintDefs.GetConstraintDef(i);
    switch (constraint.ConstraintType) {
      // Keys say nothing that a column definition could hold, so they are passed over without an
      // error.
      case kKRVConstraintPrimary:
      case kKRVConstraintUnique:
        break;
      case kKRVConstraintNotNull: {
        // A constraint names a column of the table, which may not be among the visible fields. A
        // hidden column is ignored, while an object id that the table doesn't have raises.
        const int32_t position = ConstrainedPosition(constraint, tableFieldDefs, 30032);
        if (TKRVAdvFieldDef* def = AdvFieldOfColumn(fieldDefs, advDefs, position)) def->Required = true;
        break;
      }
      case kKRVConstraintCheck: {
        const int32_t position = ConstrainedPosition(constraint, tableFieldDefs, 30031);
        // The cast relies on ConstraintType alone: a constraint with this type must be a
        // TKRVConstraintDefCheck.
        const auto& check = static_cast<const TKRVConstraintDefCheck&>(constraint);
        if (TKRVAdvFieldDef* def = AdvFieldOfColumn(fieldDefs, advDefs, position)) {
          CopyValue(def->MinValue, check.MinValue);
          CopyValue(def->MaxValue, check.MaxValue);
        }
        break;
      }
      default:
        KRVRaise(gClientMessages, 30039);
    }
  }
}

void EngineDefsToFieldDefs(const TKRVFieldDefs& fieldDefs, const TKRVConstraintDefs& constraintDefs,
                           TKRVDataFieldDefs& dataFieldDefs) {
  dataFieldDefs.Clear();
  const int32_t count = fieldDefs.GetCount();
  // Which columns need a value, worked out before the list is filled so
  // that it is made by Add alone (and keeps its name index).
  std::vector<bool> required(static_cast<size_t>(std::max(count, 0)), false);
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TKRVConstraintDef& constraint = *constraintDefs.GetConstraintDef(i);
    if (constraint.ConstraintType != kKRVConstraintNotNull) continue;
    // The object id decides, and the name is tried only when the id isn't found. Constraints made
    // by AddColumnConstraints, for one, are given only a name there.
    int32_t position = fieldDefs.IndexOfObjectID(constraint.TargetID);
    if (position < 0) position = fieldDefs.IndexOfName(constraint.TargetName);
    // An auto-increment column isn't marked as required even under NOT NULL. A constraint whose
    // column isn't in this list is passed over here, not raised.
    if (position < 0 || IsAutoincAdvancedType(fieldDefs.GetFieldDef(position)->AdvancedType)) continue;
    required[static_cast<size_t>(position)] = true;
  }
  dataFieldDefs.Reserve(count);
  for (int32_t i = 0; i < count; ++i) {
    const TKRVFieldDef& source = *fieldDefs.GetFieldDef(i);
    const TKRVFieldType type = AdvancedTypeToFieldType(source.AdvancedType);
    // Size is passed on only for types that have one, and a GUID gets 0 as in
    // EngineFieldToAdvField.
    const bool sized = IsSizedAdvancedType(source.AdvancedType) && type != ftGuid;
    dataFieldDefs.Add(source.Name, type, sized ? source.Size : 0, required[static_cast<size_t>(i)]);
  }
}

// Callers with the same unchanged lists share one converted copy, which is const because others
// may be reading it. No field list gives nullptr. A missing constraint list is converted as an
// empty one, but the entry remembers which of the two it was.
std::shared_ptr<const TKRVDataFieldDefs> TKRVDataFieldDefsCopies::Get(
    const std::shared_ptr<TKRVFieldDefs>& fieldDefs, const std::shared_ptr<const TKRVConstraintDefs>& constraintDefs) {
  static const TKRVConstraintDefs kNoConstraints;
  if (!fieldDefs) return nullptr;
  const TKRVConstraintDefs& constraints = constraintDefs ? *constraintDefs : kNoConstraints;
  // Two pointers have the same owner when neither sorts before the other. This works on an expired
  // weak pointer too, and the weak pointer keeps the old control block in being, so a new list at
  // the same address is still told apart.
  const auto sameOwner = [](const auto& weak, const auto& shared) {
    return !weak.owner_before(shared) && !shared.owner_before(weak);
  };
  std::lock_guard<std::mutex> guard(FLock);
  // An address seen for the first time creates an empty entry here, whose null Defs makes the test
  // below fail.
  TEntry& entry = FEntries[fieldDefs.get()];
  // The lists are the very ones the copy was made from (their owners are
  // alive, so their places were not taken by new lists), as they were.
  if (entry.Defs && sameOwner(entry.Fields, fieldDefs) && entry.FieldsStamp == fieldDefs->ChangeStamp() &&
      entry.FieldsGeneration == fieldDefs->Generation() && entry.Constrained == static_cast<bool>(constraintDefs) &&
      (!constraintDefs || (sameOwner(entry.Constraints, constraintDefs) &&
                           entry.ConstraintsStamp == constraints.ChangeStamp() &&
                           entry.ConstraintsGeneration == constraints.Generation())))
    return entry.Defs;
  // The copy is made aside and the entry is changed only afterwards, so an exception during the
  // conversion leaves the entry as it was, with stamps that still don't match.
  auto made = std::make_shared<TKRVDataFieldDefs>();
  EngineDefsToFieldDefs(*fieldDefs, constraints, *made);
  made->NameIndex();  // built now, under the lock, never later by a reader
  entry.Fields = fieldDefs;
  entry.FieldsStamp = fieldDefs->ChangeStamp();
  entry.FieldsGeneration = fieldDefs->Generation();
  entry.Constrained = static_cast<bool>(constraintDefs);
  entry.Constraints = constraintDefs;
  entry.ConstraintsStamp = constraints.ChangeStamp();
  entry.ConstraintsGeneration = constraints.Generation();
  entry.Defs = made;
  // Copies of lists that are gone go when the map has doubled.
  if (FEntries.size() >= FSweepAt) {
    // The entry just filled survives this sweep, because the caller still holds its field list.
    for (auto it = FEntries.begin(); it != FEntries.end();)
      it = it->second.Fields.expired() ? FEntries.erase(it) : std::next(it);
    // With 100 entries left the next sweep comes at 200, with 10 left at 64, so the cost of
    // sweeping is spread over many additions.
    FSweepAt = std::max<size_t>(64, FEntries.size() * 2);
  }
  return made;
}

bool FieldDefsHaveName(const TKRVDataFieldDefs& fieldDefs, const std::string& name) {
  const std::string upper = KRVAnsiUpperCase(name);
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    if (KRVAnsiUpperCase(fieldDefs[i].Name) == upper) return true;
  }
  return false;
}

// Takes ',' and ';' alike and trims each item: "ID, NAME;;VAL" gives "ID", "NAME", an empty item
// and "VAL". Empty items are kept because IndexedSizeAt goes by position. A separator at the end
// adds nothing, and an empty text gives an empty list. The list is cleared before the text is
// copied, so the text must not point into it.
void SplitFieldNames(TKRVStringList& list, std::string_view text) {
  list.clear();
  std::string names(text);
  for (char& c : names) {
    if (c == ',') c = ';';
  }
  size_t position = 0;
  while (position < names.size()) {
    size_t end = names.find(';', position);
    if (end == std::string::npos) end = names.size();
    list.emplace_back(TrimBlanks(std::string_view(names).substr(position, end - position)));
    position = end + 1;
  }
}

void AdvIndexDefToEngineIndexDef(TKRVIndexDef& indexDef, const std::string& name, const std::string& fields,
                                 const TKRVDataFieldDefs& fieldDefs, const std::string& maxIndexedSizes,
                                 const std::string& caseInsFields, const std::string& descFields, bool temporary,
                                 TKRVIndexOptions options) {
  if (name.empty()) KRVRaise(gClientMessages, 20048, {name});
  if (fields.empty()) KRVRaise(gClientMessages, 20049, {fields});
  indexDef.Name = StoredName(name);
  indexDef.IndexKind = 0;
  indexDef.Unique = (options & ixUnique) != 0;
  indexDef.Primary = (options & ixPrimary) != 0;
  indexDef.Temporary = temporary;
  TKRVStringList names, desc, caseIns, sizes;
  SplitFieldNames(names, fields);
  SplitFieldNames(desc, descFields);
  SplitFieldNames(caseIns, caseInsFields);
  SplitFieldNames(sizes, maxIndexedSizes);
  // All the names are checked before the columns are set up, so an unknown field raises before any
  // column is written. An empty item between two separators is looked up like any other name.
  for (const std::string& fieldName : names) {
    if (fieldDefs.IndexOf(fieldName) < 0) KRVRaise(gClientMessages, 20050, {fieldName});
  }
  indexDef.SetColumnCount(static_cast<int32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    TKRVIndexColumn* column = indexDef.GetColumn(static_cast<int32_t>(i));
    column->FieldName = names[i];
    // A list that isn't empty overrides the option altogether. For fields "ID;NAME" with
    // ixDescending, DescFields "NAME" makes only NAME descending, while an empty DescFields makes
    // both so. The next line treats case the same way.
    column->Descending = desc.empty() ? (options & ixDescending) != 0 : ListHasName(desc, names[i]);
    column->CaseInsensitive = caseIns.empty() ? (options & ixCaseInsensitive) != 0 : ListHasName(caseIns, names[i]);
    // Sizes go with the columns by position, unlike the two lists above, which go by name.
    column->IndexedSize = IndexedSizeAt(sizes, i);
  }
}

void AdvIndexDefsToIndexDefs(const TKRVAdvIndexDefs& advDefs, TKRVDataIndexDefs& indexDefs) {
  indexDefs.Clear();
  for (int32_t i = 0; i < advDefs.GetCount(); ++i) {
    const TKRVAdvIndexDef& source = *advDefs.GetItem(i);
    TKRVIndexOptions options = source.Options;
    const std::string fields = KRVAnsiUpperCase(TrimBlanks(source.Fields));
    // The texts are compared whole, ignoring case and outer blanks: "ID;NAME" matches "id;name "
    // but not "NAME;ID". Where only some columns are descending, the option isn't added and
    // DescFields alone tells which.
    if (fields == KRVAnsiUpperCase(TrimBlanks(source.DescFields))) options |= ixDescending;
    if (fields == KRVAnsiUpperCase(TrimBlanks(source.CaseInsFields))) options |= ixCaseInsensitive;
    TKRVDataIndexDef& def = indexDefs.Add(source.Name, source.Fields, options);
    def.DescFields = source.DescFields;
    def.CaseInsFields = source.CaseInsFields;
  }
}

// MaxIndexedSizes and Temporary aren't filled from the plain list and keep what a new definition
// starts with.
void IndexDefsToAdvIndexDefs(const TKRVDataIndexDefs& indexDefs, TKRVAdvIndexDefs& advDefs) {
  advDefs.Clear();
  for (int i = 0; i < indexDefs.Count(); ++i) {
    const TKRVDataIndexDef& source = indexDefs[i];
    TKRVAdvIndexDef* def = advDefs.Add();
    def->Name = source.Name;
    def->Fields = source.Fields;
    def->DescFields = source.DescFields;
    def->CaseInsFields = source.CaseInsFields;
    def->Options = source.Options;
  }
}

// The field list serves only to check the names. An error stops the loop with the earlier indexes
// already in the target list.
void AdvIndexDefsToEngineIndexDefs(const TKRVAdvIndexDefs& advDefs, TKRVIndexDefs& indexDefs,
                                   const TKRVDataFieldDefs& fieldDefs) {
  indexDefs.Clear();
  for (int32_t i = 0; i < advDefs.GetCount(); ++i) {
    const TKRVAdvIndexDef& source = *advDefs.GetItem(i);
    AdvIndexDefToEngineIndexDef(*indexDefs.AddIndexDef(), source.Name, source.Fields, fieldDefs,
                                source.MaxIndexedSizes, source.CaseInsFields, source.DescFields, source.Temporary,
                                source.Options);
  }
}

// Columns ID, ascending with size 20, and NAME, descending with size 10, give Fields "ID;NAME",
// DescFields "NAME" and MaxIndexedSizes "20;10".
void EngineIndexDefToAdvIndexDef(const TKRVIndexDef& indexDef, TKRVAdvIndexDef& advDef) {
  std::vector<std::string> all, desc, caseIns, sizes;
  for (int32_t i = 0; i < indexDef.GetColumnCount(); ++i) {
    const TKRVIndexColumn& column = *indexDef.GetColumn(i);
    all.push_back(column.FieldName);
    if (column.Descending) desc.push_back(column.FieldName);
    if (column.CaseInsensitive) caseIns.push_back(column.FieldName);
    // Written for each column, default sizes included, so that the sizes keep their positions when
    // read back.
    sizes.push_back(std::to_string(column.IndexedSize));
  }
  advDef.Name = indexDef.Name;
  advDef.Fields = JoinNames(all);
  advDef.DescFields = JoinNames(desc);
  advDef.CaseInsFields = JoinNames(caseIns);
  advDef.MaxIndexedSizes = JoinNames(sizes);
  // Direction and case are left out of the options because the two name lists carry them in full.
  // With an empty list and no option set, AdvIndexDefToEngineIndexDef reads every column as
  // ascending and case-sensitive again.
  advDef.Options = static_cast<TKRVIndexOptions>((indexDef.Primary ? ixPrimary : 0) | (indexDef.Unique ? ixUnique : 0));
  advDef.Temporary = indexDef.Temporary;
}

void EngineIndexDefsToAdvIndexDefs(const TKRVIndexDefs& indexDefs, TKRVAdvIndexDefs& advDefs) {
  advDefs.Clear();
  for (int32_t i = 0; i < indexDefs.GetCount(); ++i) EngineIndexDefToAdvIndexDef(*indexDefs.GetIndexDef(i), *advDefs.Add());
}
