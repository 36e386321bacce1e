// TKRVAOTable: the leaf of the operator tree, one table of the FROM clause.
// It reads the stored table directly through its table component and never
// copies rows: it counts as materialised from the start, and its links read
// the data set's current record. Every column starts hidden and becomes
// visible when something refers to it.
#pragma once

#include <memory>
#include <string>

#include "engine/sql/KRVAO.h"

class TKRVDatabase;

class TKRVAOTable : public TKRVAO {
 public:
  // Takes `dataSet` (inactive or open, on the stored table) and opens it:
  // 10303 "Error on opening table ..." when it does not open. `database` is
  // the database component the table belongs to, may be nullptr.
  TKRVAOTable(const std::string& tableName, std::unique_ptr<TKRVTable> dataSet, TKRVDatabase* database,
              const std::string& tableAlias);

  // Puts the data set in ORDER BY order (with DISTINCT: ORDER BY columns,
  // then the DISTINCT ones, so repeats arrive side by side) and hands the
  // leaf's condition to the cursor, which skips rows it does not hold for
  // (and may use an index for it).
  void Open(bool isTopLevel, TKRVAO* outerAO, TKRVCursor* outerCursor) override;
  // A qualifier that is neither the table's name nor its alias raises 30327;
  // with a "*" item the leaf changes nothing.
  void ResolveSelectList(TKRVSelectListItem* items, int32_t highIndex, bool distinct) override;

  TKRVDatabase* Database() const { return FDatabase; }

 private:
  void ApplyOrderAndDistinctIndex();
  // Where the leaf's condition reaches the cursor.
  void SetWhereCondition(TKRVAO* outerAO, TKRVCursor* outerCursor);

  TKRVDatabase* FDatabase;
};
