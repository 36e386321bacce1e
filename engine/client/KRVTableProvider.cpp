// The provider seam of the table component (KRVTable.h).
#include "engine/client/KRVTable.h"

#include "platform/dataset/KRVField.h"
#include "platform/dataset/KRVParams.h"

namespace {

// An index passes only if all its fields are in the data set: one over ID and CODE fails when only
// ID is there. An empty field list fails too.
bool AllFieldsExist(const TKRVCustomDataSet& dataSet, const TKRVDataIndexDef& def) {
  const std::vector<std::string> names = KRVSplitFieldNames(def.Fields);
  if (names.empty()) return false;
  for (const std::string& name : names)
    if (!dataSet.FindField(name)) return false;
  return true;
}

// The first index of `defs` with any of `options` that `accept` takes.
template <class Accept>
const TKRVDataIndexDef* FirstIndex(const TKRVDataIndexDefs& defs, TKRVIndexOptions options, Accept accept) {
  for (int i = 0; i < defs.Count(); ++i)
    if ((defs[i].Options & options) != 0 && accept(defs[i])) return &defs[i];
  return nullptr;
}

}  // namespace

void TKRVTable::PSSetCommandText(const std::string& text) {
  if (!text.empty()) SetTableName(text);
}

// A selected index name wins over selected field names, and the primary index is the next choice.
std::unique_ptr<TKRVDataIndexDef> TKRVTable::PSGetDefaultOrder() {
  TKRVDataIndexDefs& defs = IndexDefs();
  defs.Update();
  auto exists = [this](const TKRVDataIndexDef& def) { return AllFieldsExist(*this, def); };
  const TKRVDataIndexDef* chosen = nullptr;
  if (!IndexName().empty()) {
    const int at = defs.IndexOf(IndexName());
    if (at >= 0) chosen = &defs[at];
  } else if (!IndexFieldNames().empty()) {
    chosen = defs.GetIndexForFields(IndexFieldNames(), false);
  }
  // A selected index with a missing field is dropped here, so the fallbacks below still get their
  // turn.
  if (chosen && !exists(*chosen)) chosen = nullptr;
  if (!chosen) chosen = FirstIndex(defs, ixPrimary, exists);
  if (!chosen) chosen = FirstIndex(defs, ixUnique, [](const TKRVDataIndexDef&) { return true; });
  // The caller gets its own copy, which a later update of the index list can't touch.
  return chosen ? std::make_unique<TKRVDataIndexDef>(*chosen) : nullptr;
}

std::string TKRVTable::PSGetKeyFields() {
  std::string keys = TKRVDataSet::PSGetKeyFields();
  if (!keys.empty() || !Exists()) return keys;
  TKRVDataIndexDefs& defs = IndexDefs();
  defs.Update();
  // With no fields loaded, the existence check would reject every index, so it is skipped.
  const bool noFields = FieldCount() == 0;
  const TKRVDataIndexDef* unique = FirstIndex(
      defs, ixUnique | ixPrimary, [&](const TKRVDataIndexDef& def) { return noFields || AllFieldsExist(*this, def); });
  if (unique) return unique->Fields;
  // Without a usable index all fields together form the key, such as "ID;NAME" for two fields.
  for (int i = 0; i < FieldCount(); ++i) keys += (i ? ";" : "") + Field(i)->FieldName();
  return keys;
}

void TKRVTable::PSSetParams(const TKRVParams& params) {
  // The records are read again before the range is set: a reset after it
  // would close the table and drop the range it was given.
  if (params.Count() > 0) {
    Open();
    PSReset();
    auto fill = [&] {
      for (int i = 0; i < params.Count(); ++i) {
        // An unnamed parameter goes by position: parameter 0 fills index field 0.
        TKRVField* field = params[i].Name().empty() ? IndexField(i) : FieldByName(params[i].Name());
        if (field) field->SetValue(params[i].Value());
      }
    };
    SetRangeStart();
    fill();
    SetRangeEnd();
    // Both ends get the same values, so a single parameter of 7 gives a range from 7 to 7.
    fill();
    ApplyRange();
  } else if (Active()) {
    CancelRange();
    PSReset();
  }
}
