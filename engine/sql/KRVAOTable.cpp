/*
 * Feeds one stored table into the operator tree. The constructor opens the table if needed and
 * builds one hidden link per column, each link reading the table's current record. Open then sets
 * the reading order first and the row filter second, and leaves the rest to the base class. Order
 * and filter both act on the table component and its cursor, so no row is moved here.
 */
#include "engine/sql/KRVAOTable.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "engine/client/KRVTable.h"
#include "engine/sql/KRVAOMessages.h"
#include "engine/sql/KRVExpression.h"
#include "platform/KRVCodePage.h"

TKRVAOTable::TKRVAOTable(const std::string& tableName, std::unique_ptr<TKRVTable> dataSet, TKRVDatabase* database,
                         const std::string& tableAlias)
    : TKRVAO(std::move(dataSet), tableName, tableAlias), FDatabase(database) {
  // The stored table is this leaf's data set; it is never deleted here.
  FResultIsTemporary = false;
  FIsTableOperator = true;
  // A data set that arrives open is used as it stands; the deferral setting is given only to one
  // that is opened here, and before Open.
  if (!FResultTable->Active()) {
    FResultTable->SetDeferDefaultFields(gKRVDeferLeafFields);
    try {
      FResultTable->Open();
    } catch (...) {
      const std::string text = KRVExceptionText(std::current_exception());
      KRVRaise(gAOMessages, 10303, {tableName, FResultTable->InMemory() ? 1 : 0, text});
    }
  }
  const TKRVAdvFieldDefs& defs = std::as_const(*FResultTable).AdvFieldDefs();
  FLinks.reserve(FLinks.size() + static_cast<size_t>(defs.GetCount()));
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TKRVAdvFieldDef& def = *defs.GetItem(i);
    TKRVFieldLink link;
    link.FieldName = def.Name;
    link.DataType = def.DataType;
    link.Size = def.Size;
    link.BlobCompressionAlgorithm = def.BlobCompressionAlgorithm;
    link.BlobCompressionLevel = def.BlobCompressionLevel;
    link.BlobBlockSize = def.BlobBlockSize;
    link.SourceDataSet = FResultTable.get();
    // The link number and the column's position in the definitions run in step, which lets a
    // parent go from a link to its table column.
    link.SourceFieldNo = i;
    link.Hidden = true;
    FLinks.push_back(std::move(link));
  }
}

void TKRVAOTable::Open(bool isTopLevel, TKRVAO* outerAO, TKRVCursor* outerCursor) {
  // With DISTINCT the argument is false: ApplyOrderAndDistinctIndex still has to read the ORDER BY
  // lists and clears them itself.
  if (HasOrderBy()) ApplyOrderIndex(!FDistinct);
  if (FDistinct) ApplyOrderAndDistinctIndex();
  if (FCondition) SetWhereCondition(outerAO, outerCursor);
  TKRVAO::Open(isTopLevel, outerAO, outerCursor);
}

void TKRVAOTable::ApplyOrderAndDistinctIndex() {
  TKRVStringList names(FOrderByFields.begin(), FOrderByFields.end());
  TKRVStringList directions(FOrderByDirections.begin(), FOrderByDirections.end());
  TKRVStringList caseModes(FOrderByCaseModes.begin(), FOrderByCaseModes.end());
  // DISTINCT columns follow the ORDER BY ones, without duplicates: ORDER BY B DESC with DISTINCT
  // over A and B gives the key B DESC, A ASC.
  for (int32_t linkNo : FDistinctLinks) {
    const std::string name = KRVAnsiUpperCase(Link(linkNo).FieldName);
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
    directions.push_back("ASC");
    caseModes.push_back("CASE");
  }
  FreeOrderLists();
  if (!names.empty()) FResultTable->SetIndexByFieldNames(names, directions, caseModes);
}

void TKRVAOTable::SetWhereCondition(TKRVAO* outerAO, TKRVCursor* outerCursor) {
  TKRVCursor* cursor = FResultTable->Cursor();
  if (!cursor) KRVRaise(gAOMessages, 10308);
  // The cursor gets a plain pointer while FCondition keeps ownership, so the condition must live
  // as long as the cursor filters with it.
  cursor->LinkedFilterExpression = FCondition.get();
  FCondition->BindCursor(cursor, outerAO, outerCursor);
  cursor->ResetRecordBitmap();
}

void TKRVAOTable::ResolveSelectList(TKRVSelectListItem* items, int32_t highIndex, bool distinct) {
  if (highIndex < 0 || !items) {
    TKRVAO::ResolveSelectList(items, highIndex, distinct);
    return;
  }
  // Qualifiers are checked over the whole list before the "*" test, so a wrong one raises even
  // beside a "*". highIndex is the last valid index, not a count.
  for (int32_t i = 0; i <= highIndex; ++i) {
    const std::string& name = items[i].TableName;
    if (!name.empty() && !NameMatches(name))
      KRVRaise(gAOMessages, 30327,
               {KRVAnsiUpperCase(FTableName), KRVAnsiUpperCase(FTableAlias), KRVAnsiUpperCase(name)});
  }
  for (int32_t i = 0; i <= highIndex; ++i)
    if (items[i].IsAllFields) return;
  TKRVAO::ResolveSelectList(items, highIndex, distinct);
}
