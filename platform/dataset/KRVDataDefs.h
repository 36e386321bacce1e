// Field and index definitions as a dataset publishes them: what a concrete
// dataset reports about its columns and indexes, before and apart from the
// field objects that read and write values. Names compare ignoring ASCII
// case. A list belongs to one dataset (or none); `Update` asks that dataset
// to refill the list when it is marked stale. Add, Clear, Assign and Share
// tell the dataset of the change (TKRVCustomDataSet::DefChanged).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/KRVFieldType.h"
#include "platform/KRVNameIndex.h"

class TKRVCustomDataSet;

// One column: name, type, declared size (characters for text, bytes for
// byte fields, 0 where the type fixes it) and whether it needs a value.
// FieldNo is the 1-based position in its list.
struct TKRVDataFieldDef {
  std::string Name;
  TKRVFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  int32_t FieldNo = 0;
};

class TKRVDataFieldDefs {
 public:
  explicit TKRVDataFieldDefs(TKRVCustomDataSet* dataSet = nullptr) : FDataSet(dataSet) {}

  // Appends a definition; a name already in the list raises EDatabaseError
  // "Duplicate field name '%s'".
  TKRVDataFieldDef& Add(std::string name, TKRVFieldType dataType, int32_t size = 0, bool required = false);
  void Clear() {
    FShared.reset();
    FItems.clear();
    FNames.Clear();
    FNamesChecked = true;
    Changed();
  }
  // Room for `count` definitions in an empty list, which is then filled by Add.
  void Reserve(int count) {
    Unshare();
    FItems.reserve(static_cast<size_t>(count));
    if (FItems.empty() && count > TKRVNameIndex::kFrom) FNames.Reserve(count);
  }
  void Assign(const TKRVDataFieldDefs& source);
  // As Assign, keeping the source's name index and what is known of its
  // names: a list made once and handed to many datasets.
  void AssignIndexed(const TKRVDataFieldDefs& source);
  // As AssignIndexed, without a copy: the list reads `source`'s definitions
  // and name index where they are until it is changed (Add, Reserve, the
  // writable operator[]), which first copies them. `source` must stay as it
  // is while any list shares it (its name index built, if it keeps one).
  void Share(std::shared_ptr<const TKRVDataFieldDefs> source);
  // True when the list reads `source`'s definitions (Share) unchanged.
  bool Shares(const TKRVDataFieldDefs* source) const { return source != nullptr && FShared.get() == source; }
  // True while every name came in through Add (or a list that was so):
  // no two definitions share a name. Changing a definition in place
  // (the writable operator[]) ends it until the next Clear.
  bool NamesChecked() const { return FShared ? FShared->FNamesChecked : FNamesChecked; }
  // The name index, built if the list is long enough to keep one.
  const TKRVNameIndex& NameIndex() const;
  int Count() const { return static_cast<int>(Items().size()); }
  const TKRVDataFieldDef& operator[](int index) const { return Items().at(static_cast<size_t>(index)); }
  // A definition the caller may change (its name too): the name index is
  // made again at the next lookup.
  TKRVDataFieldDef& operator[](int index) {
    Unshare();
    FNames.Clear();
    FNamesChecked = false;
    return FItems.at(static_cast<size_t>(index));
  }
  // Position of `name`, or -1.
  int IndexOf(std::string_view name) const;
  // The definition of `name`; EDatabaseError "Field '%s' not found" when none.
  const TKRVDataFieldDef& Find(std::string_view name) const;

  bool Updated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }
  // Refills the list from the dataset (its InitFieldDefs) when not Updated.
  void Update();

 private:
  const std::vector<TKRVDataFieldDef>& Items() const { return FShared ? FShared->FItems : FItems; }
  // Tells the dataset of a change (TKRVCustomDataSet::NoteDefChange).
  void Changed();
  // Makes the shared definitions this list's own copy, to change them.
  void Unshare();

  TKRVCustomDataSet* FDataSet;
  std::vector<TKRVDataFieldDef> FItems;
  // Built by a lookup, kept by Add, dropped by every other change.
  mutable TKRVNameIndex FNames;
  bool FNamesChecked = true;
  bool FUpdated = false;
  // The list read in place of FItems and FNames (Share); never itself one
  // that shares.
  std::shared_ptr<const TKRVDataFieldDefs> FShared;
};

// Index options, one bit each; the numbers are the stored ones.
using TKRVIndexOptions = uint8_t;
enum : TKRVIndexOptions {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
};

// One index: its fields, and which of them run descending or ignore case,
// each a list of names separated by ";".
struct TKRVDataIndexDef {
  std::string Name;
  std::string Fields;
  std::string DescFields;
  std::string CaseInsFields;
  TKRVIndexOptions Options = 0;
};

class TKRVDataIndexDefs {
 public:
  explicit TKRVDataIndexDefs(TKRVCustomDataSet* dataSet = nullptr) : FDataSet(dataSet) {}

  TKRVDataIndexDef& Add(std::string name, std::string fields, TKRVIndexOptions options = 0);
  void Clear() {
    FItems.clear();
    Changed();
  }
  void Assign(const TKRVDataIndexDefs& source);
  int Count() const { return static_cast<int>(FItems.size()); }
  const TKRVDataIndexDef& operator[](int index) const { return FItems.at(static_cast<size_t>(index)); }
  TKRVDataIndexDef& operator[](int index) { return FItems.at(static_cast<size_t>(index)); }
  int IndexOf(std::string_view name) const;
  // EDatabaseError "Index '%s' not found" when none.
  const TKRVDataIndexDef& Find(std::string_view name) const;
  // The first index whose leading fields are `fields` (a ";" list; case and
  // blanks around names ignored), preferring one whose fields are exactly
  // those, and with `caseInsensitive` only indexes that ignore case on them.
  // Nullptr when none.
  const TKRVDataIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive) const;
  // The same, raising EDatabaseError "No index for fields '%s'" when none.
  const TKRVDataIndexDef& FindIndexForFields(std::string_view fields) const;

  bool Updated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }
  // Refills the list from the dataset (its UpdateIndexDefs) when not Updated.
  void Update();

 private:
  void Changed();

  TKRVCustomDataSet* FDataSet;
  std::vector<TKRVDataIndexDef> FItems;
  bool FUpdated = false;
};

// Splits a field-name list at ";" (and ","), trimming blanks; empty names
// are dropped.
std::vector<std::string> KRVSplitFieldNames(std::string_view names);
