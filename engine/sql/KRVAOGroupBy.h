// TKRVAOGroupBy: GROUP BY with HAVING and the aggregate functions, one output
// row per group of input rows with equal group columns (two NULLs are one
// group). Without group columns the whole input is one group, and there is
// one output row even for an empty input (COUNT 0, SUM/AVG/MIN/MAX NULL).
//
// The input is asked for its rows in group-column order, so a group is a run
// of adjacent rows: one pass keeps only the current group's key and the
// aggregates. `Next` accumulates a run and leaves the input standing on the
// run's last row (stepping back one row from the first row of the next run),
// which supplies the group columns of the output row. The aggregate nodes of
// the select list and of HAVING (this operator's condition) are reset per
// group and accumulate every row of it; HAVING is tested by the fill once per
// group, after the group is complete, and may use aggregates the select list
// does not show.
//
// COUNT(*) alone without GROUP BY is answered from the input's record count
// without reading rows.
//
// Over one stored table (gKRVSortGroupInput) the grouped order is not asked
// of the table itself, which would build an index over the stored table and
// read every row back through it: the input becomes a derived table of the
// table's columns that the grouping reads, filled in one pass in the
// table's own row order and sorted in memory by the group columns as an
// ordered result is (TKRVAO::FillResultTable). A table whose copy would not
// fit gKRVSortedFillBytes is read in order as before (and a copy that grows
// past it while filled gets its order index). Rows of equal group columns keep the
// order of their record ids either way, which is the order the index on the
// stored table keeps them in, so every group sees its rows in the same
// order. The table stays open and locked until the grouping has filled its
// result, as when the grouping reads it itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/KRVAO.h"

class TKRVAOGroupBy : public TKRVAO {
 public:
  // `selectList[0..highIndex]` is the statement's select list (read here to
  // find a GROUP BY name that is an alias); `groupColumns` the GROUP BY
  // columns or nullptr. 20245 for a GROUP BY column nothing answers or that
  // names an aggregate; 10404 for one that two columns answer.
  TKRVAOGroupBy(std::unique_ptr<TKRVAO> input, int32_t highIndex, TKRVSelectListItem* selectList,
                const TKRVFields* groupColumns);

  // A sorted copy of a table leaf (see above) that would not fit the
  // memory of a sort gives way to the leaf read in order, before opening.
  void Open(bool isTopLevel, TKRVAO* outerAO, TKRVCursor* outerCursor) override;
  void First() override;
  void Next() override;
  bool Eof() override { return FGroupEof; }
  int64_t GetRecordCount() override;
  // Every computed item becomes a column of this operator, aggregates
  // included. 20269 for a computed column that uses a column outside the
  // group columns; 10341 for a plain column nothing answers, 10342 for one
  // that is not grouped.
  void ResolveSelectList(TKRVSelectListItem* items, int32_t highIndex, bool distinct) override;

  const std::vector<int32_t>& GroupFields() const { return FGroupFields; }
  const std::string& GroupFieldNames() const { return FGroupFieldNames; }

 private:
  void ResetAggregates();
  void Accumulate();
  // The input's current row's group columns into FGroupKey.
  void SaveGroupKey();
  // Whether the input's current row belongs to the saved group. 10340 when
  // the values do not compare.
  bool SameGroup();
  // COUNT(*) columns only, and a condition without aggregates.
  bool OnlyCountAll();
  // Whether the input, a table leaf, is read through a sorted copy (see
  // above): no DISTINCT on it, no BLOB column in the table (any column may
  // yet be read), every group column of a type the in-memory sort orders.
  bool SortsLeafCopy() const;
  // Puts the leaf back in place of its copy and asks it for the group order.
  void ReadLeafInOrder();

  // A group column read straight from a data set's current record: its
  // null flag and value bytes as the group's first row held them. Equal
  // bytes are equal values for the types taken (integers, dates, times,
  // byte text); any other pair is compared as values.
  struct TRawColumn {
    TKRVDataSet* DataSet = nullptr;  // nullptr: the column is compared as a value
    int32_t FieldNo = -1;
    int32_t Offset = 0;
    int32_t Size = 0;
    std::vector<uint8_t> Saved;  // null flag, then the value bytes
  };
  // The raw source of every group column, found once per pass.
  void FindRawColumns();
  // Whether the current row holds the saved bytes of group column `k`.
  bool SameRawBytes(TRawColumn& column) const;

  bool FAtStart = false;
  bool FNoGroupColumns = true;
  bool FGroupEof = false;
  std::vector<int32_t> FGroupFields;
  std::string FGroupFieldNames;
  std::vector<TKRVVariant> FGroupKey;
  std::vector<TRawColumn> FRawColumns;
  TKRVVariant FValue;
};

// True (the default): a GROUP BY over one stored table groups a sorted copy
// of the columns it reads (see TKRVAOGroupBy). Tests clear it to compare
// with the index built on the stored table.
extern bool gKRVSortGroupInput;
