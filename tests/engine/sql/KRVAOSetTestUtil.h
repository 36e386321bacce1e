// Trees the way a SELECT builds them for the set, grouping and row-limit
// operators: a derived table over a leaf with a resolved select list, a
// grouping operator with its select list, HAVING and GROUP BY columns; and
// multisets of result rows.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KRVAOTestUtil.h"
#include "engine/sql/KRVAOGroupBy.h"
#include "engine/sql/KRVAOTableExpr.h"
#include "engine/sql/KRVAOTop.h"
#include "engine/sql/KRVAOUnion.h"

namespace krvtest {

// SELECT columns FROM table [WHERE condition], as a derived table.
inline std::unique_ptr<TKRVAO> SelectFrom(std::unique_ptr<TKRVAO> leaf, const std::vector<std::string>& columns,
                                          const std::string& where = {}) {
  auto select = std::make_unique<TKRVAOTableExpr>(std::move(leaf));
  std::vector<TKRVSelectListItem> items;
  for (const std::string& c : columns) items.push_back(Column("", c));
  ResolveList(*select, items);
  if (!where.empty()) select->AddCondition(Condition(where));
  return select;
}

// Items of a select list: "NAME" a column, "=TEXT" a computed one; "AS x"
// at the end gives an alias.
inline std::vector<TKRVSelectListItem> Items(const std::vector<std::string>& texts) {
  std::vector<TKRVSelectListItem> items;
  for (std::string text : texts) {
    std::string alias;
    const auto as = text.find(" AS ");
    if (as != std::string::npos) {
      alias = text.substr(as + 4);
      text = text.substr(0, as);
    }
    items.push_back(text[0] == '=' ? Computed(text.substr(1), alias) : Column("", text, alias));
  }
  return items;
}

inline TKRVFields FieldList(const std::vector<std::string>& names) {
  TKRVFields fields;
  for (const std::string& n : names) fields.Add("", n);
  return fields;
}

// SELECT items FROM input GROUP BY groupColumns HAVING having.
inline std::unique_ptr<TKRVAOGroupBy> GroupBy(std::unique_ptr<TKRVAO> input, const std::vector<std::string>& select,
                                              const std::vector<std::string>& groupColumns,
                                              const std::string& having = {}) {
  std::vector<TKRVSelectListItem> items = Items(select);
  TKRVFields fields = FieldList(groupColumns);
  auto group = std::make_unique<TKRVAOGroupBy>(std::move(input), static_cast<int32_t>(items.size()) - 1,
                                               items.data(), groupColumns.empty() ? nullptr : &fields);
  ResolveList(*group, items);
  if (!having.empty()) group->AddCondition(Condition(having));
  return group;
}

// Rows as a multiset: each distinct row with how many times it is there.
inline std::map<std::vector<std::string>, int> Multiset(const TTextRows& rows) {
  std::map<std::vector<std::string>, int> counts;
  for (const auto& row : rows) ++counts[row];
  return counts;
}

}  // namespace krvtest
