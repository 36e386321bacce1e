/*
 * Keeps parameters in order of addition and finds them by a front-to-back search that folds ASCII
 * letters only.
 */
#include "engine/sql/KRVSQLParams.h"

std::string KRVUpperCaseAscii(const std::string& text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

TKRVSQLParam* TKRVSQLParams::AddParam() {
  // Each parameter is a separate heap object, so pointers handed out stay valid as the list grows.
  FItems.push_back(std::make_unique<TKRVSQLParam>());
  return FItems.back().get();
}

TKRVSQLParam* TKRVSQLParams::FindParam(const std::string& name) const {
  const std::string wanted = KRVUpperCaseAscii(name);
  for (const auto& item : FItems)
    if (KRVUpperCaseAscii(item->Name) == wanted) return item.get();
  return nullptr;
}
