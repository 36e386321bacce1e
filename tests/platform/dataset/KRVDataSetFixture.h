// Shared fixture of the dataset tests: a people table in a TMemDataSet.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KRVMemDataSet.h"

namespace krvtest {

inline TKRVPlatformVariant Int(int64_t v) { return TKRVPlatformVariant::Integer(varInteger, v); }
inline TKRVPlatformVariant Str(const std::string& v) { return TKRVPlatformVariant::AnsiText(v); }
inline TKRVPlatformVariant Keys(std::vector<TKRVPlatformVariant> v) { return TKRVPlatformVariant::VariantArray(std::move(v)); }

// ID, NAME, CITY, AMOUNT; opened, with rows (id, name, city) appended in order.
inline std::unique_ptr<TMemDataSet> MakePeople(
    const std::vector<std::tuple<int, const char*, const char*>>& rows = {
        {1, "Ann", "Boston"}, {2, "bob", "Austin"}, {3, "Cid", "Boston"}, {4, "Dee", "Denver"}, {5, "Eve", "Austin"}},
    bool open = true) {
  auto ds = std::make_unique<TMemDataSet>(std::vector<TMemDataSet::TColumn>{
      {"ID", ftInteger}, {"NAME", ftString, 20}, {"CITY", ftString, 20}, {"AMOUNT", ftCurrency}});
  ds->SetName("People");
  if (!open) return ds;
  ds->Open();
  for (const auto& [id, name, city] : rows) ds->AppendRecord({Int(id), Str(name), Str(city)});
  ds->First();
  return ds;
}

inline int CurrentId(TKRVCustomDataSet& ds) { return ds.FieldByName("ID")->GetAsInteger(); }

// The IDs from the current record to the end.
inline std::vector<int> IdsFromHere(TKRVCustomDataSet& ds) {
  std::vector<int> ids;
  for (; !ds.Eof(); ds.Next()) ids.push_back(CurrentId(ds));
  return ids;
}

inline std::vector<int> AllIds(TKRVCustomDataSet& ds) {
  ds.First();
  return IdsFromHere(ds);
}

}  // namespace krvtest
