/*
 * Presents the output of one input as the columns of a new operator, and holds two helpers for
 * naming links and bounding rows. Construction copies the input's projected columns as links with
 * unique names, and stepping is forwarded to the input. Before the base Open runs, Open may lower
 * the number of rows the input delivers and may hand the ORDER BY to a table leaf that has a
 * fitting stored index. Both must happen that early because they change how the input is read.
 */
#include "engine/sql/KRVAOTableExpr.h"

#include <limits>

#include "engine/client/KRVTable.h"
#include "engine/sql/KRVExpression.h"
#include "platform/KRVCodePage.h"

// Each failed try extends the last one: if A, A_1 and A_12 are taken, the result is A_123. Only
// links below `before` are compared, so a link being renamed does not collide with itself.
std::string KRVUniqueLinkName(const TKRVAO& ao, int32_t before, const std::string& name) {
  auto taken = [&](const std::string& candidate) {
    const std::string upper = KRVAnsiUpperCase(candidate);
    for (int32_t i = 0; i < before && i < ao.LinkCount(); ++i)
      if (KRVAnsiUpperCase(ao.Link(i).FieldName) == upper) return true;
    return false;
  };
  std::string candidate = name;
  for (int32_t n = 1; taken(candidate); ++n) candidate = n == 1 ? name + "_1" : candidate + std::to_string(n);
  return candidate;
}

void KRVPassRowLimitDown(TKRVAO& input, int64_t firstRow, int64_t rowCount) {
  if (rowCount < 0 || input.IsTableOperator() || input.IsMaterialised() || input.RowCount() >= 0) return;
  // For five rows from the third on, skipped is 2 and the input is told to stop after 7 rows; a
  // firstRow below 1 skips nothing.
  const int64_t skipped = firstRow > 1 ? firstRow - 1 : 0;
  // The sum would overflow, so the input stays without a bound.
  if (rowCount > std::numeric_limits<int64_t>::max() - skipped) return;
  // Counted from the first row: the caller skips, the input only stops.
  input.SetTopRowCount(1, skipped + rowCount);
}

namespace {

// The links of a one-input operator over `input`: its projected columns in
// projection order (hidden ones left out), else every link.
template <typename AddLink>
void PassInputColumns(const TKRVAO& input, AddLink add) {
  if (!input.Projection().empty()) {
    for (int32_t linkNo : input.Projection()) add(linkNo);
    return;
  }
  for (int32_t i = 0; i < input.LinkCount(); ++i) add(i);
}

}  // namespace

// ---------------------------------------------------------------- derived table

TKRVAOTableExpr::TKRVAOTableExpr(std::unique_ptr<TKRVAO> input)
    : TKRVAO(std::move(input), nullptr, std::string(), std::string()) {
  FIsMaterialised = false;
  PassInputColumns(*FLeft, [&](int32_t linkNo) {
    const int32_t before = LinkCount();
    AddInputLink(linkNo, true);
    // AddInputLink may add nothing; without this test MutableLink would be asked for a link that
    // does not exist.
    if (LinkCount() == before) return;
    TKRVFieldLink& link = MutableLink(before);
    const std::string& shown = FLeft->Link(linkNo).DisplayName;
    // The name shown by the input becomes the field name, so two columns both shown as A end up as
    // A and A_1.
    if (!shown.empty()) link.FieldName = shown;
    link.FieldName = KRVUniqueLinkName(*this, before, link.FieldName);
  });
}

void TKRVAOTableExpr::First() {
  // A row window stops early: it keeps searching step by step.
  if (FRowCount < 0 && FLeft->IsTableOperator()) {
    TKRVTable* table = FLeft->ResultTable();
    TKRVCursor* cursor = table && table->Active() ? table->Cursor() : nullptr;
    // The count is thrown away; the call is made for the search it performs.
    if (cursor && cursor->HasRestrictions()) cursor->GetRecordCount();
  }
  FLeft->ResultFirst();
}

int64_t TKRVAOTableExpr::GetRecordCount() {
  return FIsMaterialised ? TKRVAO::GetRecordCount() : FLeft->ResultRecordCount();
}

void TKRVAOTableExpr::Open(bool isTopLevel, TKRVAO* outerAO, TKRVCursor* outerCursor) {
  // Rows this operator's condition refuses are not the input's to count.
  if (FLeft && !FCondition && !FDistinct) KRVPassRowLimitDown(*FLeft, FFirstRow, FRowCount);
  // Has to precede the base Open, since success removes the ORDER BY from this operator.
  if (gKRVUseStoredIndexes) TakeStoredOrder();
  TKRVAO::Open(isTopLevel, outerAO, outerCursor);
}

void TKRVAOTableExpr::TakeStoredOrder() {
  // DISTINCT, a row window and an INTO table keep their own ordering.
  if (!HasOrderBy() || !FLeft || !FLeft->IsTableOperator() || FLeft->Distinct() || FDistinct || FRowCount >= 0 ||
      !FIntoTableName.empty())
    return;
  TKRVTable* table = FLeft->ResultTable();
  TKRVCursor* cursor = table && table->Active() ? table->Cursor() : nullptr;
  // An index already chosen on the table is left in force.
  if (!cursor || !cursor->TableFieldDefs || !table->IndexName().empty() || !table->IndexFieldNames().empty()) return;
  TKRVStringList names;
  std::string fields, descending, noCase;
  for (size_t i = 0; i < FOrderByFields.size(); ++i) {
    // Each ORDER BY name is followed from this operator's link to the leaf's link and on to the
    // table column. A computed column or a foreign source ends the attempt, and the ORDER BY stays
    // here untouched.
    int32_t linkNo = -1;
    if (!FindLinkByName(FOrderByFields[i], linkNo)) return;
    const TKRVFieldLink& link = Link(linkNo);
    if (link.IsExpression || link.SourceOperator != FLeft.get()) return;
    const TKRVFieldLink& leaf = FLeft->Link(link.SourceFieldNo);
    if (leaf.SourceDataSet != table || leaf.SourceFieldNo < 0 ||
        leaf.SourceFieldNo >= cursor->TableFieldDefs->GetCount())
      return;
    const std::string name = KRVAnsiUpperCase(cursor->TableFieldDefs->GetFieldDef(leaf.SourceFieldNo)->Name);
    names.push_back(name);
    // ORDER BY A, B DESC builds "A;B;" as fields and "B;" as descending.
    fields += name + ";";
    if (FOrderByDirections[i] == "DESC") descending += name + ";";
    if (FOrderByCaseModes[i] == "NO_CASE") noCase += name + ";";
  }
  const TKRVStringList directions(FOrderByDirections.begin(), FOrderByDirections.end());
  const TKRVStringList caseModes(FOrderByCaseModes.begin(), FOrderByCaseModes.end());
  if (!table->IndexExistsForFields(names, directions, caseModes)) return;
  // The leaf reads through the index; the rows arrive in order.
  FLeft->SetOrderBy(fields, descending, noCase);
  // With the lists cleared HasOrderBy no longer holds here, so the result is not ordered a second
  // time.
  FreeOrderLists();
}
