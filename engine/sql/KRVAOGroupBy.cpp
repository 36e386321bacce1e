/*
 * Turns an ordered input into one row per group, in one pass that holds a single group's key and
 * running aggregates. Building maps the input's columns to links of the same number, resolves the
 * group columns to link numbers and asks the input for their order, through a sorted copy of a
 * table leaf where that serves. The select list is then checked against those link numbers, and
 * opening decides whether the copy stays. Reading starts with First, which finds the raw columns
 * and lets Next gather the first group. Next relies on equal keys being adjacent and on the input
 * resting on the last row of the group before.
 */
#include "engine/sql/KRVAOGroupBy.h"

#include <algorithm>
#include <cstring>

#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/sql/KRVAOMessages.h"
#include "engine/sql/KRVAOTableExpr.h"
#include "engine/sql/KRVExpression.h"
#include "platform/KRVCodePage.h"

namespace {

std::string Up(const std::string& text) { return KRVAnsiUpperCase(text); }
bool Same(const std::string& a, const std::string& b) { return Up(a) == Up(b); }

bool Contains(const std::vector<int32_t>& list, int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The sorted copy of a table leaf a grouping reads (see TKRVAOGroupBy): a
// derived table of every leaf column, of which those the grouping reads are
// visible and copied. The grouping's order is done on the copy, never
// handed to the leaf or to a stored index of its table; the leaf outlives
// the fill until this operator goes.
class TKRVAOGroupInput : public TKRVAOTableExpr {
 public:
  explicit TKRVAOGroupInput(std::unique_ptr<TKRVAO> leaf) : TKRVAOTableExpr(std::move(leaf)) {}

  // Whether the copy of every row of the table, in the columns now visible,
  // would fit the memory a result is sorted in (gKRVSortedFillBytes). The
  // table's condition is not yet attached: every row counts.
  bool Fits() {
    TKRVTable* table = FLeft ? FLeft->ResultTable() : nullptr;
    TKRVCursor* cursor = table && table->Active() ? table->Cursor() : nullptr;
    const TKRVFieldDefs* defs = cursor ? cursor->TableFieldDefs.get() : nullptr;
    // Without an open cursor the size cannot be worked out. Answering false makes Open read the
    // leaf in order instead.
    if (!defs) return false;
    // A row as the copy holds it: null bits, values, record id, one byte.
    size_t rowBytes = TKRVRecordID::kSize + 1;
    size_t columns = 0;
    for (int32_t i = 0; i < LinkCount(); ++i) {
      const TKRVFieldLink& leafLink = FLeft->Link(Link(i).SourceFieldNo);
      // Hidden columns are not copied, so they take no room in the estimate.
      if (Link(i).Hidden || leafLink.SourceDataSet != table) continue;
      if (leafLink.SourceFieldNo < 0 || leafLink.SourceFieldNo >= defs->GetCount()) return false;
      rowBytes += static_cast<size_t>(std::max(0, defs->GetFieldDef(leafLink.SourceFieldNo)->DataSize));
      ++columns;
    }
    // One null bit for each copied column, rounded up to whole bytes: 8 columns take 1 byte, 9
    // take (9 + 7) / 8 = 2.
    rowBytes += (columns + 7) / 8;
    const int64_t rows = cursor->GetRecordCount();
    // Dividing the limit avoids the overflow that rows times rowBytes could meet, and rowBytes is
    // at least 1 here. A negative count is refused before the cast would make it huge. With a
    // limit of 1000 and rows of 30 bytes, 33 rows fit and 34 do not.
    return rows >= 0 && static_cast<uint64_t>(rows) <= gKRVSortedFillBytes / rowBytes;
  }
  // The leaf, taken back; this operator is left without input.
  std::unique_ptr<TKRVAO> ReleaseLeaf() { return std::move(FLeft); }

  // Calls TKRVAO::Open by name, so any opening steps of TKRVAOTableExpr are passed over for this
  // copy.
  void Open(bool isTopLevel, TKRVAO* outerAO, TKRVCursor* outerCursor) override {
    TKRVAO::Open(isTopLevel, outerAO, outerCursor);
  }

 protected:
  // Moves the leaf aside instead of destroying it. FLeft is null from here on, so ReleaseLeaf has
  // a leaf to give back only before this has run.
  void FinishedFilling() override { FKeptLeaf = std::move(FLeft); }

 private:
  std::unique_ptr<TKRVAO> FKeptLeaf;
};

}  // namespace

// Read while an operator is built: changing it later does not alter operators that already exist.
bool gKRVSortGroupInput = true;

// ---------------------------------------------------------------- building

TKRVAOGroupBy::TKRVAOGroupBy(std::unique_ptr<TKRVAO> input, int32_t highIndex, TKRVSelectListItem* selectList,
                             const TKRVFields* groupColumns)
    : TKRVAO(std::move(input), nullptr, std::string(), std::string()) {
  FIsGroupBy = true;
  FIsMaterialised = false;
  FNoGroupColumns = !groupColumns || groupColumns->Count() == 0;
  // Link i here is link i of the input. The constructor and ReadLeafInOrder depend on this
  // numbering when they swap the input under the links.
  for (int32_t i = 0; i < FLeft->LinkCount(); ++i) {
    const TKRVFieldLink& source = FLeft->Link(i);
    TKRVFieldLink link;
    link.FieldName = source.FieldName;
    link.DataType = source.DataType;
    link.Size = source.Size;
    link.BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
    link.BlobCompressionLevel = source.BlobCompressionLevel;
    link.BlobBlockSize = source.BlobBlockSize;
    link.SourceOperator = FLeft.get();
    link.SourceFieldNo = i;
    // Columns start hidden and are shown once something refers to them, which keeps unused ones
    // out of the copy and out of the estimate in Fits.
    link.Hidden = true;
    FLinks.push_back(std::move(link));
  }
  std::string inputNames;
  for (int32_t i = 0; groupColumns && i < groupColumns->Count(); ++i) {
    const TKRVSelectListItem& column = groupColumns->Item(i);
    std::vector<int32_t> found;
    int32_t count = FindFields(column.FieldName, column.TableName, false, false, &found, true);
    if (count == 0) {
      // GROUP BY may name a select-list alias of a plain or computed
      // column, never one of an aggregate.
      for (int32_t j = 0; selectList && j <= highIndex; ++j) {
        const TKRVSelectListItem& item = selectList[j];
        if (item.Alias.empty() || !Same(item.Alias, column.FieldName)) continue;
        // The first item with a matching alias ends the search, even when it cannot be used. An
        // aggregate's alias therefore leaves count at 0 and raises 20245 below.
        const bool aggregate = item.IsExpression && item.Expression && item.Expression->IsAggregated();
        if (!aggregate && !item.FieldName.empty())
          count = FindFields(item.FieldName, item.TableName, false, false, &found, true);
        break;
      }
    }
    if (count == 0) KRVRaise(gAOMessages, 20245, {column.TableName, column.FieldName, i, 0});
    if (count > 1)
      KRVRaise(gAOMessages, 10404,
               {column.TableName.empty() ? column.FieldName : column.TableName + "." + column.FieldName});
    const int32_t linkNo = found.back();
    // A repeated column adds nothing to the grouping: GROUP BY a, b, a keeps the two links of a
    // and b.
    if (Contains(FGroupFields, linkNo)) continue;
    FGroupFields.push_back(linkNo);
    FGroupFieldNames += (FGroupFieldNames.empty() ? "" : ";") + Link(linkNo).FieldName;
    // The order is requested from the input, so this list uses the input's names for the columns,
    // while FGroupFieldNames uses this operator's own.
    inputNames += (inputNames.empty() ? "" : ";") + FLeft->GetLinkName(Link(linkNo).SourceFieldNo);
  }
  // Slot k of the key belongs to FGroupFields[k]; FRawColumns follows the same numbering.
  FGroupKey.resize(FGroupFields.size());
  if (!FGroupFields.empty() && SortsLeafCopy()) {
    // The copy passes every leaf link through under its number.
    FLeft = std::make_unique<TKRVAOGroupInput>(std::move(FLeft));
    // The links still point at the leaf, which now sits below the copy. Left so, they would read
    // past the copy and its order.
    for (TKRVFieldLink& link : FLinks) link.SourceOperator = FLeft.get();
  }
  // Rows arrive grouped.
  if (!FGroupFields.empty()) FLeft->SetOrderBy(inputNames, std::string(), std::string());
}

void TKRVAOGroupBy::ResolveSelectList(TKRVSelectListItem* items, int32_t highIndex, bool /*distinct*/) {
  // Must come first: it adds the computed columns that the first check below walks through.
  TKRVAO::ResolveSelectList(items, highIndex, false);
  if (highIndex < 0 || !items) return;
  // A column of the group may be written by its name here, as shown, or as
  // stored.
  std::vector<std::string> grouped;
  for (int32_t linkNo : FGroupFields) {
    grouped.push_back(Up(Link(linkNo).FieldName));
    if (!Link(linkNo).DisplayName.empty()) grouped.push_back(Up(Link(linkNo).DisplayName));
    const std::string stored = GetFieldName(linkNo, false);
    if (!stored.empty()) grouped.push_back(Up(stored));
  }
  for (int32_t i = 0; i < LinkCount(); ++i) {
    const TKRVFieldLink& link = Link(i);
    if (link.IsExpression && !link.Hidden && link.Expression && !link.Expression->UsesOnlyFields(grouped))
      KRVRaise(gAOMessages, 20269, {link.FieldName, link.DisplayName});
  }
  for (int32_t i = 0; i <= highIndex; ++i) {
    const TKRVSelectListItem& item = items[i];
    // Computed items were checked above as links, and an all-fields item names no single column to
    // look up.
    if (item.IsExpression || item.IsAllFields) continue;
    std::vector<int32_t> found;
    if (FindFields(item.FieldName, item.TableName, false, false, &found, false) == 0)
      KRVRaise(gAOMessages, 10341, {item.FieldName, item.TableName});
    // Each column that answers the name must be grouped, so a name with one grouped and one
    // ungrouped match still raises 10342.
    for (int32_t linkNo : found)
      if (!Contains(FGroupFields, linkNo))
        KRVRaise(gAOMessages, 10342, {item.TableName, item.FieldName, linkNo, Link(linkNo).FieldName});
  }
}

void TKRVAOGroupBy::Open(bool isTopLevel, TKRVAO* outerAO, TKRVCursor* outerCursor) {
  // Null when the input was not wrapped, or when an earlier call already put the leaf back. The
  // choice waits until here because Fits counts the columns shown by then, and it must precede the
  // base Open, since the input can no longer be exchanged after that.
  auto* copy = dynamic_cast<TKRVAOGroupInput*>(FLeft.get());
  // A condition placed on the copy itself keeps it.
  if (copy && !copy->Condition() && !copy->Fits()) ReadLeafInOrder();
  TKRVAO::Open(isTopLevel, outerAO, outerCursor);
}

void TKRVAOGroupBy::ReadLeafInOrder() {
  // Valid only while FLeft is a TKRVAOGroupInput, as the static_cast does no check; Open makes
  // sure of it. The plain pointer is kept to recognise the links that refer to the copy.
  TKRVAO* copy = FLeft.get();
  std::unique_ptr<TKRVAO> leaf = static_cast<TKRVAOGroupInput*>(copy)->ReleaseLeaf();
  // The copy's links are the leaf's, one for one.
  for (TKRVFieldLink& link : FLinks)
    if (link.SourceOperator == copy) link.SourceOperator = leaf.get();
  // This destroys the copy, so the links had to be turned to the leaf beforehand.
  FLeft = std::move(leaf);
  std::string names;
  for (int32_t linkNo : FGroupFields)
    names += (names.empty() ? "" : ";") + FLeft->GetLinkName(Link(linkNo).SourceFieldNo);
  // The constructor gave the order to the copy alone. Without asking the leaf too, equal keys
  // could lie apart and one group would come out as several rows.
  FLeft->SetOrderBy(names, std::string(), std::string());
}

bool TKRVAOGroupBy::SortsLeafCopy() const {
  if (!gKRVSortGroupInput || !gKRVSortSmallResults || !FLeft->IsTableOperator() || FLeft->Distinct()) return false;
  for (int32_t i = 0; i < FLeft->LinkCount(); ++i)
    if (IsBLOBAdvancedType(FLeft->Link(i).DataType)) return false;
  for (int32_t linkNo : FGroupFields) {
    const TKRVBaseFieldType type = AdvancedTypeToBaseType(Link(linkNo).DataType);
    // The range test relies on the text types standing together in the enumeration, from bftChar
    // to bftWideString.
    const bool text = (type >= bftChar && type <= bftWideString) || type == bftBytes;
    if (!text && !krv_compare_direct::HasOrder(type)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- aggregates

void TKRVAOGroupBy::ResetAggregates() {
  // Totals left from the previous group would otherwise run on into this one. The links reset here
  // must be the same ones Accumulate feeds.
  if (FCondition) FCondition->ResetAggregate();
  for (TKRVFieldLink& link : FLinks)
    if (link.IsExpression && link.IsAggregate && link.Expression) link.Expression->ResetAggregate();
}

void TKRVAOGroupBy::Accumulate() {
  if (FCondition) FCondition->Accumulate();
  for (TKRVFieldLink& link : FLinks)
    if (link.IsExpression && link.IsAggregate && link.Expression) link.Expression->Accumulate();
}

bool TKRVAOGroupBy::OnlyCountAll() {
  // Aggregates in HAVING need the rows themselves, which the count shortcut does not read.
  if (FCondition && FCondition->IsAggregated()) return false;
  // A leaf's record count need not honour its condition.
  if (FLeft->IsTableOperator() && FLeft->Condition()) return false;
  // Stays false when no column is an aggregate, and Next then takes the reading path.
  bool any = false;
  for (const TKRVFieldLink& link : FLinks) {
    if (!link.IsExpression || !link.IsAggregate || !link.Expression) continue;
    // One other aggregate is enough to need the rows: COUNT(*) beside a SUM is read in full.
    if (!link.Expression->IsCountAll()) return false;
    any = true;
  }
  return any;
}

namespace {

// Types whose equal memory bytes always hold equal values.
bool ComparesByBytes(TKRVBaseFieldType type) {
  // A type may be listed only if equal bytes prove equal values. Leaving one out costs speed, not
  // correctness, because SameGroup then compares the values.
  switch (type) {
    case bftChar:
    case bftString:
    case bftShortInt:
    case bftSmallInt:
    case bftInteger:
    case bftLargeInt:
    case bftByte:
    case bftWord:
    case bftCardinal:
    case bftDate:
    case bftTime: return true;
    default: return false;
  }
}

}  // namespace

void TKRVAOGroupBy::FindRawColumns() {
  // Drops the saved bytes of an earlier pass as well. A column skipped below keeps a null DataSet,
  // which sends it to the comparison by value.
  FRawColumns.assign(FGroupFields.size(), TRawColumn());
  for (size_t k = 0; k < FGroupFields.size(); ++k) {
    TKRVDataSet* dataSet = nullptr;
    int32_t fieldNo = -1;
    if (!FindSourceDataSet(FGroupFields[k], dataSet, fieldNo) || !dataSet->Cursor()) continue;
    const TKRVFieldDefs* defs = dataSet->Cursor()->TableFieldDefs.get();
    if (!defs || fieldNo < 0 || fieldNo >= defs->GetCount()) continue;
    const TKRVFieldDef& def = *defs->GetFieldDef(fieldNo);
    if (!ComparesByBytes(def.BaseType) || def.DataSize <= 0) continue;
    TRawColumn& column = FRawColumns[k];
    column.DataSet = dataSet;
    column.FieldNo = fieldNo;
    column.Offset = def.Offset;
    column.Size = def.DataSize;
  }
}

bool TKRVAOGroupBy::SameRawBytes(TRawColumn& column) const {
  // False from this method means "not proven equal", not "different": SameGroup goes on to compare
  // the values.
  if (!column.DataSet || column.Saved.empty()) return false;
  const uint8_t* record = column.DataSet->CurrentRecordBuffer();
  // Bof and Eof together mean an empty data set, whose buffer holds no current record.
  if (!record || (column.DataSet->Bof() && column.DataSet->Eof())) return false;
  const bool isNull = IsBitSet(column.FieldNo, record);
  if (static_cast<uint8_t>(isNull) != column.Saved[0]) return false;
  // Two NULLs match without a look at their value bytes, which carry no meaning. Otherwise the
  // bytes after the saved flag are compared: the INTEGER 7 is saved as 00 07 00 00 00, flag first.
  return isNull || std::memcmp(record + column.Offset, column.Saved.data() + 1, static_cast<size_t>(column.Size)) == 0;
}

void TKRVAOGroupBy::SaveGroupKey() {
  if (FRawColumns.size() != FGroupFields.size()) FindRawColumns();
  for (size_t k = 0; k < FGroupFields.size(); ++k) {
    // The value is kept even for a raw column, since SameGroup falls back to it whenever the bytes
    // do not match.
    GetFieldValue(FGroupKey[k], FGroupFields[k], true);
    TRawColumn& column = FRawColumns[k];
    // An empty Saved makes SameRawBytes answer false, so a column without a current record cannot
    // match on bytes from an older group.
    column.Saved.clear();
    if (!column.DataSet) continue;
    const uint8_t* record = column.DataSet->CurrentRecordBuffer();
    if (!record || (column.DataSet->Bof() && column.DataSet->Eof())) continue;
    column.Saved.push_back(static_cast<uint8_t>(IsBitSet(column.FieldNo, record)));
    column.Saved.insert(column.Saved.end(), record + column.Offset, record + column.Offset + column.Size);
  }
}

bool TKRVAOGroupBy::SameGroup() {
  for (size_t k = 0; k < FGroupFields.size(); ++k) {
    if (SameRawBytes(FRawColumns[k])) continue;
    GetFieldValue(FValue, FGroupFields[k], true);
    uint8_t result = kKRVCompareEqual;
    try {
      result = FValue.Compare(FGroupKey[k], true, false, false);
    } catch (const EKRVException& e) {
      const std::string& name = Link(FGroupFields[k]).FieldName;
      KRVRaise(gAOMessages, 10340, {name, name, e.Message()});
    }
    // Both-NULL counts as equal, so (5, NULL) joins the group of (5, NULL), while (5, 1) starts a
    // new one.
    if (result != kKRVCompareEqual && result != kKRVCompareBothNull) return false;
  }
  return true;
}

// ---------------------------------------------------------------- rows

int64_t TKRVAOGroupBy::GetRecordCount() {
  // Until the result is materialised this is the number of input rows, not of groups: 10 rows in 3
  // groups give 10.
  return FIsMaterialised ? TKRVAO::GetRecordCount() : FLeft->ResultRecordCount();
}

void TKRVAOGroupBy::First() {
  FGroupEof = false;
  FLeft->ResultFirst();
  FindRawColumns();
  // Tells Next that the input already stands on an unread row, so that it does not step over the
  // first one.
  FAtStart = true;
  Next();
}

void TKRVAOGroupBy::Next() {
  if (FGroupEof) return;
  if (FNoGroupColumns) {
    // One row, for an empty input too.
    if (!FAtStart) {
      FGroupEof = true;
      return;
    }
    FAtStart = false;
    // The count is handed to each aggregate directly; an empty input gives 0 and still yields its
    // one row.
    if (OnlyCountAll()) {
      const auto count = static_cast<int32_t>(FLeft->ResultRecordCount());
      for (TKRVFieldLink& link : FLinks)
        if (link.IsExpression && link.IsAggregate && link.Expression) link.Expression->SetAggregateCount(count);
      return;
    }
    ResetAggregates();
    for (FLeft->ResultFirst(); !FLeft->ResultEof(); FLeft->ResultNext()) Accumulate();
    // The loop ran off the end, so the input is put back on its first row, where the count
    // shortcut also leaves it.
    FLeft->ResultFirst();
    return;
  }
  // The input stands on the previous group's last row.
  if (FAtStart)
    FAtStart = false;
  else
    FLeft->ResultNext();
  if (FLeft->ResultEof()) {
    FGroupEof = true;
    return;
  }
  ResetAggregates();
  // Must run while the input is on the group's first row, before the loop moves on, as SameGroup
  // measures later rows against this key.
  SaveGroupKey();
  // Each row is accumulated once. With keys 1, 1, 2 the first call takes rows 1 and 2, meets row 3
  // and steps back to row 2; the next call steps to row 3, takes it and stops at the end.
  for (;;) {
    Accumulate();
    FLeft->ResultNext();
    // Past the end the data set keeps its last row current.
    if (FLeft->ResultEof()) break;
    if (!SameGroup()) {
      // Undoes the step into the next group, so the output row reads its group columns from this
      // group and the next call's ResultNext lands on the row just refused.
      FLeft->ResultTable()->Prior();
      break;
    }
  }
}
