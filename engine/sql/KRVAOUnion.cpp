/*
 * Combines two opened query results into one stream of rows for the set operations. The
 * constructor opens both inputs, pairs their columns and, where rows must be compared, indexes
 * both sides on the paired columns. First and Next then run the merge: Advance uses up the
 * delivered row, Seek finds the next one and points the links at its side, and SkipRepeats drops
 * duplicates. The merge relies on both inputs keeping the index order set during construction, and
 * on the advance flags left behind by Seek.
 */
#include "engine/sql/KRVAOUnion.h"

#include <algorithm>

#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVAOMessages.h"
#include "engine/sql/KRVAOTableExpr.h"
#include "engine/sql/KRVExpression.h"
#include "platform/KRVCodePage.h"

namespace {

std::string Up(const std::string& text) { return KRVAnsiUpperCase(text); }

}  // namespace

// ---------------------------------------------------------------- building

TKRVAOUnion::TKRVAOUnion(std::unique_ptr<TKRVAO> left, std::unique_ptr<TKRVAO> right, const TKRVFields* columnList,
                         bool distinct, bool corresponding, TKRVAO* outerAO, TKRVCursor* outerCursor,
                         uint8_t unionType)
    : TKRVAO(std::move(left), std::move(right), std::string(), std::string()), FUnionType(unionType) {
  FIsMaterialised = false;
  if (unionType > kKRVSetExcept) KRVRaise(gAOMessages, 10336, {static_cast<int32_t>(unionType)});
  if (columnList && columnList->Count() == 0) KRVRaise(gAOMessages, 10337, {0});
  // Needed before PairColumns, because ComparesRows reads it while deciding which column pairs to
  // keep.
  FMergeDistinct = distinct;
  // Both inputs must be open before pairing, which reads the field definitions of their result
  // tables.
  FLeft->Open(false, outerAO, outerCursor);
  FRight->Open(false, outerAO, outerCursor);
  PairColumns(columnList, corresponding);
  if (ComparesRows()) {
    OrderInput(*FLeft, FLeftNames);
    OrderInput(*FRight, FRightNames);
  }
}

// Lists the columns an input offers for pairing. Def points into the definitions of the input's
// result table, so the list is good only while those stay in place; PairColumns uses it and lets
// it go.
std::vector<TKRVAOUnion::TColumn> TKRVAOUnion::OutputColumns(TKRVAO& input) {
  std::vector<TColumn> columns;
  const TKRVAdvFieldDefs& defs = input.ResultTable()->AdvFieldDefs();
  auto add = [&](const std::string& shown, const std::string& field, int32_t fieldNo) {
    // A field number outside the definitions is passed over, so Def can be used without a null
    // test.
    if (fieldNo < 0 || fieldNo >= defs.GetCount()) return;
    TColumn column;
    column.Name = shown.empty() ? field : shown;
    column.FieldName = field;
    column.FieldNo = fieldNo;
    column.Def = defs.GetItem(fieldNo);
    columns.push_back(std::move(column));
  };
  if (input.IsTableOperator()) {
    // A stored table: every column.
    for (int32_t i = 0; i < defs.GetCount(); ++i) add(defs.GetItem(i)->Name, defs.GetItem(i)->Name, i);
    return columns;
  }
  // A filled result: its output columns come first, in select-list order.
  const std::vector<std::string>& fields = input.ResultFieldNames();
  const std::vector<std::string>& shown = input.ResultDisplayNames();
  // The position in the list is also the field number in the result table. A missing or empty
  // display name falls back to the field name.
  for (size_t i = 0; i < fields.size(); ++i)
    add(i < shown.size() ? shown[i] : std::string(), fields[i], static_cast<int32_t>(i));
  return columns;
}

void TKRVAOUnion::PairColumns(const TKRVFields* columnList, bool corresponding) {
  const std::vector<TColumn> left = OutputColumns(*FLeft);
  const std::vector<TColumn> right = OutputColumns(*FRight);
  // Matches names without regard to case and takes the first hit, so a name repeated on one side
  // resolves to its leftmost column.
  auto find = [](const std::vector<TColumn>& columns, const std::string& name) -> const TColumn* {
    for (const TColumn& column : columns)
      if (Up(column.Name) == Up(name)) return &column;
    return nullptr;
  };
  if (columnList) {
    for (int32_t i = 0; i < columnList->Count(); ++i) {
      const TColumn* l = find(left, columnList->Item(i).FieldName);
      const TColumn* r = find(right, columnList->Item(i).FieldName);
      // A listed name missing from either side is passed over; only when no pair at all remains
      // does 10339 follow.
      if (l && r) AddUnionField(*l, *r);
    }
  } else if (corresponding) {
    // The result follows the left side's column order, and columns without a partner on the right
    // are left out.
    for (const TColumn& l : left)
      if (const TColumn* r = find(right, l.Name)) AddUnionField(l, *r);
  } else {
    // By position the two sides must have the same columns: a column left
    // over on either side would be dropped without a word.
    if (left.size() != right.size())
      KRVRaise(gAOMessages, 10338, {static_cast<int32_t>(left.size()), static_cast<int32_t>(right.size())});
    for (size_t i = 0; i < left.size(); ++i) AddUnionField(left[i], right[i]);
  }
  if (FLeftFields.size() != FRightFields.size())
    KRVRaise(gAOMessages, 10338,
             {static_cast<int32_t>(FLeftFields.size()), static_cast<int32_t>(FRightFields.size())});
  if (FLeftFields.empty()) KRVRaise(gAOMessages, 10339, {0});
}

void TKRVAOUnion::AddUnionField(const TColumn& left, const TColumn& right) {
  if (ComparesRows() && (!IsComparableAdvancedType(left.Def->DataType) ||
                         !IsComparableAdvancedType(right.Def->DataType)))
    return;
  TKRVFieldLink link;
  // The left side may show one name twice; result fields need distinct names, so the second A
  // becomes A_1.
  link.FieldName = KRVUniqueLinkName(*this, LinkCount(), left.Name);
  link.DataType = left.Def->DataType;
  // The wider side sets the size: 10 on the left and 20 on the right give 20. Type and BLOB
  // settings come from the left.
  link.Size = std::max(left.Def->Size, right.Def->Size);
  link.BlobCompressionAlgorithm = left.Def->BlobCompressionAlgorithm;
  link.BlobCompressionLevel = left.Def->BlobCompressionLevel;
  link.BlobBlockSize = left.Def->BlobBlockSize;
  link.SourceDataSet = FLeft->ResultTable();
  link.SourceFieldNo = left.FieldNo;
  FLinks.push_back(std::move(link));
  // These four lists grow together, so index k means the same column pair in each of them;
  // CompareRows and PointLinks depend on that.
  FLeftFields.push_back(left.FieldNo);
  FRightFields.push_back(right.FieldNo);
  FLeftNames.push_back(Up(left.FieldName));
  FRightNames.push_back(Up(right.FieldName));
}

void TKRVAOUnion::OrderInput(TKRVAO& input, const std::vector<std::string>& fieldNames) {
  TKRVStringList fields(fieldNames.begin(), fieldNames.end());
  // Every key column is ascending and case-sensitive on both sides, and pair k holds the same key
  // position in each index. If the two orders differed, the merge would step past matching rows.
  TKRVStringList directions(fieldNames.size(), "ASC");
  TKRVStringList caseModes(fieldNames.size(), "CASE");
  std::string indexName;
  bool created = false;
  // The call returns the name of the index to use in indexName; whether it was newly created makes
  // no difference here.
  input.ResultTable()->CreateIndexForFields(fields, directions, caseModes, indexName, created);
  input.ResultTable()->SetIndexName(indexName);
}

void TKRVAOUnion::Open(bool isTopLevel, TKRVAO* outerAO, TKRVCursor* outerCursor) {
  FIsTopLevel = isTopLevel;
  if (FCondition) FCondition->BindToAO(this, outerAO, outerCursor);
  Materialise();
  // Comes after the fill because the merge depends on its own column order; ORDER BY concerns the
  // finished result.
  if (HasOrderBy()) ApplyOrderIndex(true);
}

// How many rows the merge yields is not known until it has run, so the count is 0 before the fill.
int64_t TKRVAOUnion::GetRecordCount() { return FIsMaterialised ? TKRVAO::GetRecordCount() : 0; }

// ---------------------------------------------------------------- rows

uint8_t TKRVAOUnion::CompareRows() {
  TKRVTable& left = *FLeft->ResultTable();
  TKRVTable& right = *FRight->ResultTable();
  // The first unequal pair decides: (1, 5) against (1, 7) is equal on the first pair and less on
  // the second, so the left row is less.
  for (size_t k = 0; k < FLeftFields.size(); ++k) {
    left.GetFieldValue(FLeftValue, FLeftFields[k], true);
    right.GetFieldValue(FRightValue, FRightFields[k], true);
    uint8_t result = kKRVCompareEqual;
    try {
      result = FLeftValue.Compare(FRightValue, false, false, false);
    } catch (const EKRVException& e) {
      KRVRaise(gAOMessages, 10335, {FLeftNames[k], FRightNames[k], e.Message()});
    }
    if (result != kKRVCompareEqual) return result;
  }
  return kKRVCompareEqual;
}

void TKRVAOUnion::PointLinks(bool left) {
  FCurrentIsLeft = left;
  TKRVTable* table = (left ? FLeft : FRight)->ResultTable();
  const std::vector<int32_t>& fields = left ? FLeftFields : FRightFields;
  // Links are redirected rather than values copied, so whoever reads the links gets the current
  // record of the chosen side.
  for (size_t k = 0; k < FLinks.size() && k < fields.size(); ++k) {
    FLinks[k].SourceDataSet = table;
    FLinks[k].SourceFieldNo = fields[k];
  }
}

void TKRVAOUnion::First() {
  FLeft->ResultFirst();
  FRight->ResultFirst();
  FUnionEof = false;
  // Seek must look at the first row of each side, so no advance from an earlier pass may remain
  // pending.
  FAdvanceLeft = FAdvanceRight = false;
  FHasPrevious = false;
  Seek();
  SkipRepeats();
}

void TKRVAOUnion::Next() {
  if (FUnionEof) return;
  Advance();
  Seek();
  SkipRepeats();
}

void TKRVAOUnion::Advance() {
  if (FAdvanceLeft) FLeft->ResultNext();
  if (FAdvanceRight) FRight->ResultNext();
  // Clearing the flags keeps a delivered row from being stepped over twice.
  FAdvanceLeft = FAdvanceRight = false;
}

void TKRVAOUnion::SkipRepeats() {
  if (!FMergeDistinct) return;
  // The merge delivers rows in order, so a repeat follows the row it
  // repeats.
  FPrevious.resize(FLinks.size());
  // For merged rows 1, 1, 2 the first 1 is delivered; on the next call the second 1 equals
  // FPrevious, the loop moves on and stops at 2.
  for (; !FUnionEof; Advance(), Seek()) {
    TKRVTable& table = *(FCurrentIsLeft ? FLeft : FRight)->ResultTable();
    const std::vector<int32_t>& fields = FCurrentIsLeft ? FLeftFields : FRightFields;
    bool repeated = FHasPrevious;
    // The loop goes on after a difference, since FPrevious has to take over the whole row for the
    // next comparison.
    for (size_t k = 0; k < fields.size(); ++k) {
      // FLeftValue serves as a work value here, even when the current row comes from the right.
      table.GetFieldValue(FLeftValue, fields[k], true);
      if (repeated) {
        const uint8_t c = FLeftValue.Compare(FPrevious[k], true, false, false);
        repeated = c == kKRVCompareEqual || c == kKRVCompareBothNull;
      }
      FPrevious[k].Assign(FLeftValue, true);
    }
    FHasPrevious = true;
    if (!repeated) return;
  }
}

void TKRVAOUnion::Seek() {
  // Choosing a row does not move the inputs: the links still read their current records, so the
  // moves are only noted for Advance.
  auto emit = [&](bool left, bool advanceLeft, bool advanceRight) {
    PointLinks(left);
    FAdvanceLeft = advanceLeft;
    FAdvanceRight = advanceRight;
  };
  for (;;) {
    const bool leftEnd = FLeft->ResultEof();
    const bool rightEnd = FRight->ResultEof();
    switch (FUnionType) {
      case kKRVSetUnion: {
        // This break leaves only the switch and falls into the end-of-rows code below the cases; a
        // continue starts another round of the loop.
        if (leftEnd && rightEnd) break;
        if (!FMergeDistinct || rightEnd || leftEnd) {
          // All left rows, then all right rows.
          return leftEnd ? emit(false, false, true) : emit(true, true, false);
        }
        const uint8_t c = CompareRows();
        // With 1, 3 on the left and 2, 3 on the right, the output is 1 from the left, 2 from the
        // right, then 3 once for both.
        if (c == kKRVCompareGreater) return emit(false, false, true);
        // Equal rows: the left one stands for both.
        return emit(true, true, c == kKRVCompareEqual);
      }
      case kKRVSetIntersect: {
        if (leftEnd || rightEnd) break;
        // Three rows of 5 on the left and two on the right match twice; then the right side is at
        // its end and the third is not delivered.
        const uint8_t c = CompareRows();
        // A match uses up its right row: min(m, n) of a repeated row.
        if (c == kKRVCompareEqual) return emit(true, true, true);
        // The smaller row cannot match anything later on the other side, as both sides ascend, so
        // it is passed over.
        if (c == kKRVCompareLess)
          FLeft->ResultNext();
        else
          FRight->ResultNext();
        continue;
      }
      default: {  // EXCEPT
        if (leftEnd) break;
        // Nothing remains on the right to take rows away, so every further left row is delivered.
        if (rightEnd) return emit(true, true, false);
        const uint8_t c = CompareRows();
        if (c == kKRVCompareLess) return emit(true, true, false);
        if (c == kKRVCompareGreater) {
          FRight->ResultNext();
        } else {
          // Dropped. With ALL each right row takes away one left row
          // (max(m - n, 0)); without, every left row equal to it goes.
          FLeft->ResultNext();
          // With 5, 5, 5 against a single 5, ALL moves both sides and leaves two rows. Without ALL
          // the right row stays and removes all three.
          if (!FMergeDistinct) FRight->ResultNext();
        }
        continue;
      }
    }
    FUnionEof = true;
    return;
  }
}
