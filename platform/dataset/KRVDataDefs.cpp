#include "platform/dataset/KRVDataDefs.h"

#include "platform/dataset/KRVComponent.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVDataSet.h"

std::vector<std::string> KRVSplitFieldNames(std::string_view names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find_first_of(";,", start);
    if (end == std::string_view::npos) end = names.size();
    std::string_view name = names.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) out.emplace_back(name);
    start = end + 1;
  }
  return out;
}

void TKRVDataFieldDefs::Changed() {
  if (FDataSet) FDataSet->NoteDefChange();
}

void TKRVDataIndexDefs::Changed() {
  if (FDataSet) FDataSet->NoteDefChange();
}

TKRVDataFieldDef& TKRVDataFieldDefs::Add(std::string name, TKRVFieldType dataType, int32_t size, bool required) {
  if (IndexOf(name) >= 0) KRVDatabaseErrorFmt(krvdb::kDuplicateFieldName, {name}, FDataSet);
  Changed();
  Unshare();
  TKRVDataFieldDef def{std::move(name), dataType, size, required, Count() + 1};
  FItems.push_back(std::move(def));
  if (FNames.Built())
    FNames.Add(Count() - 1, Count(), [this](int32_t i) -> std::string_view { return FItems[static_cast<size_t>(i)].Name; });
  return FItems.back();
}

void TKRVDataFieldDefs::Assign(const TKRVDataFieldDefs& source) {
  if (&source == this) return;
  Changed();
  FItems = source.Items();
  FNames.Clear();
  FNamesChecked = source.NamesChecked();
  FShared.reset();
}

void TKRVDataFieldDefs::AssignIndexed(const TKRVDataFieldDefs& source) {
  if (&source == this) return;
  Changed();
  FItems = source.Items();
  FNames = source.NameIndex();
  FNamesChecked = source.NamesChecked();
  FShared.reset();
}

void TKRVDataFieldDefs::Share(std::shared_ptr<const TKRVDataFieldDefs> source) {
  if (source && source->FShared) source = source->FShared;
  if (!source || source.get() == this) {
    Clear();
    return;
  }
  Changed();
  FShared = std::move(source);
  FItems.clear();
  FNames.Clear();
  FNamesChecked = true;
}

void TKRVDataFieldDefs::Unshare() {
  if (!FShared) return;
  std::shared_ptr<const TKRVDataFieldDefs> from = std::move(FShared);
  FShared.reset();
  FItems = from->FItems;
  FNames = from->FNames;
  FNamesChecked = from->FNamesChecked;
}

const TKRVNameIndex& TKRVDataFieldDefs::NameIndex() const {
  if (FShared) return FShared->NameIndex();
  if (Count() > TKRVNameIndex::kFrom && !FNames.Built())
    FNames.Rebuild(Count(), [this](int32_t i) -> std::string_view { return FItems[static_cast<size_t>(i)].Name; });
  return FNames;
}

int TKRVDataFieldDefs::IndexOf(std::string_view name) const {
  if (FShared) return FShared->IndexOf(name);
  const auto nameAt = [this](int32_t i) -> std::string_view { return FItems[static_cast<size_t>(i)].Name; };
  if (Count() > TKRVNameIndex::kFrom) {
    if (!FNames.Built()) FNames.Rebuild(Count(), nameAt);
    return FNames.Find(name, nameAt);
  }
  for (size_t i = 0; i < FItems.size(); ++i)
    if (KRVSameName(FItems[i].Name, name)) return static_cast<int>(i);
  return -1;
}

const TKRVDataFieldDef& TKRVDataFieldDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) KRVDatabaseErrorFmt(krvdb::kFieldNotFound, {name}, FDataSet);
  return Items()[static_cast<size_t>(i)];
}

void TKRVDataFieldDefs::Update() {
  if (!FUpdated && FDataSet) {
    TKRVCustomDataSet::TDefsFill filling(*FDataSet);
    FDataSet->InitFieldDefs();
  }
  FUpdated = true;
}

TKRVDataIndexDef& TKRVDataIndexDefs::Add(std::string name, std::string fields, TKRVIndexOptions options) {
  Changed();
  FItems.push_back(TKRVDataIndexDef{std::move(name), std::move(fields), "", "", options});
  return FItems.back();
}

void TKRVDataIndexDefs::Assign(const TKRVDataIndexDefs& source) {
  Changed();
  FItems = source.FItems;
}

int TKRVDataIndexDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (KRVSameName(FItems[i].Name, name)) return static_cast<int>(i);
  return -1;
}

const TKRVDataIndexDef& TKRVDataIndexDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  if (i < 0) KRVDatabaseErrorFmt(krvdb::kIndexNotFound, {name}, FDataSet);
  return FItems[static_cast<size_t>(i)];
}

namespace {

bool ContainsName(const std::vector<std::string>& list, const std::string& name) {
  for (const std::string& n : list)
    if (KRVSameName(n, name)) return true;
  return false;
}

// How well `def` serves `wanted`: 0 not at all, 1 as a prefix, 2 exactly.
int Fit(const TKRVDataIndexDef& def, const std::vector<std::string>& wanted, bool caseInsensitive) {
  std::vector<std::string> fields = KRVSplitFieldNames(def.Fields);
  if (wanted.empty() || fields.size() < wanted.size()) return 0;
  std::vector<std::string> caseIns = KRVSplitFieldNames(def.CaseInsFields);
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (!KRVSameName(fields[i], wanted[i])) return 0;
    bool ci = caseIns.empty() ? (def.Options & ixCaseInsensitive) != 0 : ContainsName(caseIns, fields[i]);
    if (caseInsensitive && !ci) return 0;
  }
  return fields.size() == wanted.size() ? 2 : 1;
}

}  // namespace

const TKRVDataIndexDef* TKRVDataIndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const {
  std::vector<std::string> wanted = KRVSplitFieldNames(fields);
  const TKRVDataIndexDef* prefix = nullptr;
  for (const TKRVDataIndexDef& def : FItems) {
    int fit = Fit(def, wanted, caseInsensitive);
    if (fit == 2) return &def;
    if (fit == 1 && !prefix) prefix = &def;
  }
  return prefix;
}

const TKRVDataIndexDef& TKRVDataIndexDefs::FindIndexForFields(std::string_view fields) const {
  const TKRVDataIndexDef* def = GetIndexForFields(fields, false);
  if (!def) KRVDatabaseErrorFmt(krvdb::kNoIndexForFields, {fields}, FDataSet);
  return *def;
}

void TKRVDataIndexDefs::Update() {
  if (!FUpdated && FDataSet) {
    TKRVCustomDataSet::TDefsFill filling(*FDataSet);
    FDataSet->UpdateIndexDefs();
  }
  FUpdated = true;
}
