// The parameter list of one SQL processor: named engine values that the
// lexer copies into parameter tokens, by name for `:name` markers and by
// position for `?` markers. The list knows nothing of SQL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/KRVVariant.h"

// One parameter: an engine value (NULL of no type when new) with a name.
class TKRVSQLParam : public TKRVVariant {
 public:
  std::string Name;
};

// Owns its parameters; order is the order of addition, names need not be
// unique. Not thread-safe.
class TKRVSQLParams {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // std::out_of_range outside 0..Count-1.
  TKRVSQLParam* Items(int32_t index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  // Appends a new empty parameter; the caller sets name and value.
  TKRVSQLParam* AddParam();
  // The first parameter whose name equals `name`, letters a to z compared
  // without case; nullptr when none.
  TKRVSQLParam* FindParam(const std::string& name) const;
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TKRVSQLParam>> FItems;
};

// `text` with the letters a to z upper-cased and every other byte kept.
std::string KRVUpperCaseAscii(const std::string& text);
