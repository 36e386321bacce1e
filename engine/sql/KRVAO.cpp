#include "engine/sql/KRVAO.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVCursorBufferGuard.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVKeyInsertScope.h"
#include "engine/storage/KRVTableData.h"
#include "engine/storage/KRVTemporaryDatabase.h"
#include "engine/sql/KRVAOJoin.h"
#include "engine/sql/KRVAOMessages.h"
#include "engine/sql/KRVAORowCondition.h"
#include "engine/sql/KRVAOTableExpr.h"
#include "engine/sql/KRVDistinctRows.h"
#include "engine/sql/KRVExpression.h"
#include "engine/sql/KRVSQLMessages.h"
#include "platform/KRVCodePage.h"

namespace {

std::string Up(const std::string& text) { return KRVAnsiUpperCase(text); }
bool Same(const std::string& a, const std::string& b) { return KRVAnsiSameUpper(a, b); }

bool Contains(const std::vector<int32_t>& list, int32_t value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i ? ";" : "") + names[i];
  return text;
}

bool IsAutoIncType(TKRVAdvancedFieldType type) { return type >= aftAutoInc && type <= aftAutoIncCardinal; }

bool IsSizedType(TKRVAdvancedFieldType type) {
  const TKRVBaseFieldType base = AdvancedTypeToBaseType(type);
  return (base >= bftChar && base <= bftWideString) || type == aftBytes || type == aftVarBytes;
}

// Two values repeat each other for DISTINCT: equal, or both NULL.
bool SameValue(const TKRVVariant& a, const TKRVVariant& b) {
  const uint8_t result = a.Compare(b, true, false, false);
  return result == kKRVCompareEqual || result == kKRVCompareBothNull;
}

}  // namespace

bool gKRVUseStoredIndexes = true;
bool gKRVDeferLeafFields = true;
bool gKRVOwnLeafLocksSingleUser = true;
bool gKRVLeafNamesDirect = true;
bool gKRVSortSmallResults = true;
size_t gKRVSortedFillBytes = size_t{16} << 20;
bool gKRVFixedResultRows = true;
bool gKRVCopyResultRuns = true;
bool gKRVReadCopiedFieldsOnly = true;
bool gKRVAppendHeldRowsTogether = true;
bool gKRVSortDistinctHeldKeys = true;
bool gKRVSortTextsAside = true;
bool gKRVDistinctRowsInMemory = true;

// ---------------------------------------------------------------- seam

void KRVPrepareTemporaryResult(TKRVTable& table, bool disableTempFiles) {
  // A table of the temporary database. Its session is the table's own (the
  // temporary database is not the statement's), so a result is made and
  // dropped outside any transaction of the statement's session.
  table.SetTemporary(true);
  table.DisableTempFiles = disableTempFiles;
  do {
    table.SetTableName(GetUniqueName("TEMPORARY_TABLE_"));
  } while (table.Exists());
}

// ---------------------------------------------------------------- lists

void TKRVFields::Add(const std::string& tableName, const std::string& fieldName) {
  TKRVSelectListItem item;
  item.TableName = tableName;
  item.FieldName = fieldName;
  FItems.push_back(std::move(item));
}

// ---------------------------------------------------------------- life

TKRVAO::TKRVAO() : TKRVAO(nullptr, nullptr, std::string(), std::string()) {}

TKRVAO::TKRVAO(std::unique_ptr<TKRVTable> resultTable, const std::string& tableName, const std::string& tableAlias)
    : FTableName(tableName), FTableAlias(tableAlias), FResultTable(std::move(resultTable)) {}

TKRVAO::TKRVAO(std::unique_ptr<TKRVAO> left, std::unique_ptr<TKRVAO> right, const std::string& tableName,
               const std::string& tableAlias)
    : FTableName(tableName), FTableAlias(tableAlias), FLeft(std::move(left)), FRight(std::move(right)) {
  FResultTable = std::make_unique<TKRVTable>();
  TKRVAO* source = FRight ? FRight.get() : FLeft.get();
  if (source && source->FResultTable) {
    FResultTable->SetSessionName(source->FResultTable->SessionName());
    FResultTable->EngineSession = source->FResultTable->EngineSession;
  }
  FDisableTempFiles = (FLeft && FLeft->FDisableTempFiles) || (FRight && FRight->FDisableTempFiles);
}

TKRVClosedTableSlot::~TKRVClosedTableSlot() = default;

TKRVAO::~TKRVAO() {
  if (FIsTableOperator && FResultTable) {
    try {
      ReleaseLeafLock();
    } catch (...) {
    }
  }
  FLinks.clear();
  FCondition.reset();
  bool closed = false;
  if (FResultTable) {
    try {
      FResultTable->Close();
      if (FResultIsTemporary && FResultTable->Exists()) FResultTable->DeleteTable();
      closed = true;
    } catch (...) {
    }
  }
  // A stored table's component serves the next run of the statement, once
  // left as a new one would be: no index chosen (the leaf chose the one its
  // ORDER BY wanted), no filter.
  if (closed && FClosedTableSlot && FIsTableOperator && !FResultIsTemporary && !FResultTable->Active() &&
      !FResultTable->Filtered()) {
    try {
      FResultTable->SetIndexName(std::string());
      FClosedTableSlot->Table = std::move(FResultTable);
    } catch (...) {
    }
  }
  FResultTable.reset();
  FLeft.reset();
  FRight.reset();
}

// ---------------------------------------------------------------- rows

int64_t TKRVAO::GetRecordCount() { return FIsMaterialised && FResultTable ? FResultTable->RecordCount() : 0; }

void TKRVAO::ResultFirst() {
  if (FIsMaterialised)
    FResultTable->First();
  else
    First();
}

void TKRVAO::ResultNext() {
  if (FIsMaterialised)
    FResultTable->Next();
  else
    Next();
}

bool TKRVAO::ResultEof() { return FIsMaterialised ? FResultTable->Eof() : Eof(); }

int64_t TKRVAO::ResultRecordCount() { return FIsMaterialised ? FResultTable->RecordCount() : GetRecordCount(); }

// ---------------------------------------------------------------- names

void TKRVAO::CheckLinkNo(int32_t linkNo, int32_t code) const {
  if (linkNo < 0 || linkNo >= LinkCount()) KRVRaise(gAOMessages, code, {linkNo, LinkCount()});
}

std::string TKRVAO::GetFieldName(int32_t linkNo, bool ownName) const {
  CheckLinkNo(linkNo, 10306);
  const TKRVFieldLink& link = Link(linkNo);
  if (ownName) {
    if (link.SourceDataSet && link.SourceDataSet != FResultTable.get()) {
      TKRVCursor* cursor = link.SourceDataSet->Cursor();
      if (cursor && cursor->TableFieldDefs && link.SourceFieldNo < cursor->TableFieldDefs->GetCount())
        return cursor->TableFieldDefs->GetFieldDef(link.SourceFieldNo)->Name;
    }
    return link.FieldName;
  }
  if (link.IsExpression) return std::string();
  if (link.SourceDataSet) {
    TKRVCursor* cursor = link.SourceDataSet->Cursor();
    if (cursor && cursor->TableFieldDefs && link.SourceFieldNo >= 0 &&
        link.SourceFieldNo < cursor->TableFieldDefs->GetCount())
      return cursor->TableFieldDefs->GetFieldDef(link.SourceFieldNo)->Name;
    return link.FieldName;
  }
  if (link.SourceOperator && link.SourceOperator != this) return link.SourceOperator->GetFieldName(link.SourceFieldNo, false);
  return link.FieldName;
}

std::string TKRVAO::GetLinkName(int32_t linkNo) const {
  CheckLinkNo(linkNo, 10306);
  return Link(linkNo).FieldName;
}

TKRVAdvancedFieldType TKRVAO::GetFieldDataType(int32_t linkNo) const {
  CheckLinkNo(linkNo, 10376);
  return Link(linkNo).DataType;
}

int32_t TKRVAO::GetFieldSize(int32_t linkNo) const {
  CheckLinkNo(linkNo, 10377);
  return Link(linkNo).Size;
}

void TKRVAO::MakeLinkNameUnique(int32_t linkNo) {
  TKRVFieldLink& link = MutableLink(linkNo);
  auto taken = [&](const std::string& name) {
    for (int32_t i = 0; i < linkNo; ++i)
      if (Same(Link(i).FieldName, name)) return true;
    return false;
  };
  std::string candidate = link.FieldName;
  for (int32_t n = 1; taken(candidate); ++n)
    candidate = n == 1 ? link.FieldName + "_1" : candidate + std::to_string(n);
  link.FieldName = candidate;
}

void TKRVAO::MakeFieldNames() {
  for (int32_t i = 0; i < LinkCount(); ++i) {
    std::string name = GetFieldName(i, false);
    MutableLink(i).FieldName = name.empty() ? GetUniqueName("Expr") : name;
  }
  for (int32_t i = 0; i < LinkCount(); ++i)
    if (Link(i).Hidden) MakeLinkNameUnique(i);
  for (int32_t i = 1; i < LinkCount(); ++i) MakeLinkNameUnique(i);
}

bool TKRVAO::FindLinkByName(const std::string& name, int32_t& linkNo) const {
  for (int32_t i = 0; i < LinkCount(); ++i)
    if (Same(Link(i).FieldName, name)) return linkNo = i, true;
  for (int32_t i = 0; i < LinkCount(); ++i)
    if (Same(Link(i).DisplayName, name)) return linkNo = i, true;
  return false;
}

int32_t TKRVAO::GetProjectedLinkNo(int32_t position) const {
  if (FProjection.empty()) {
    if (position < 0 || position >= LinkCount()) KRVRaise(gAOMessages, 20243, {position + 1});
    return position;
  }
  if (position < 0 || position >= static_cast<int32_t>(FProjection.size()))
    KRVRaise(gAOMessages, 20243, {position + 1});
  return FProjection[static_cast<size_t>(position)];
}

std::string TKRVAO::GetOrderByFieldName(int32_t position) const {
  const TKRVFieldLink& link = Link(GetProjectedLinkNo(position));
  return link.DisplayName.empty() ? link.FieldName : link.DisplayName;
}

void TKRVAO::AddInputLink(int32_t inputLinkNo, bool skipHidden) {
  const TKRVFieldLink& source = FLeft->Link(inputLinkNo);
  if (skipHidden && source.Hidden && FLeft->FSelectListResolved) return;
  TKRVFieldLink link;
  link.FieldName = FLeft->FSelectListResolved && !source.DisplayName.empty() ? source.DisplayName : source.FieldName;
  link.DataType = source.DataType;
  link.Size = source.Size;
  link.BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  link.BlobCompressionLevel = source.BlobCompressionLevel;
  link.BlobBlockSize = source.BlobBlockSize;
  link.Hidden = source.Hidden;
  link.SourceOperator = FLeft.get();
  link.SourceFieldNo = inputLinkNo;
  link.OriginTable = source.OriginTable;
  link.OriginAlias = source.OriginAlias;
  link.OriginField = source.OriginField;
  FLinks.push_back(std::move(link));
}

void TKRVAO::KeepLinkOrigins() {
  for (int32_t i = 0; i < LinkCount(); ++i) {
    if (!Link(i).OriginField.empty()) continue;
    const TKRVAO* op = this;
    int32_t no = i;
    // Down the chain of sources to a table, or to a link that knows.
    for (int32_t steps = 0; op && steps < 10000; ++steps) {
      const TKRVFieldLink& at = op->Link(no);
      if (!at.OriginField.empty()) {
        TKRVFieldLink& link = MutableLink(i);
        link.OriginTable = at.OriginTable;
        link.OriginAlias = at.OriginAlias;
        link.OriginField = at.OriginField;
        break;
      }
      if (op->FIsTableOperator) {
        TKRVFieldLink& link = MutableLink(i);
        link.OriginTable = op->FTableName;
        link.OriginAlias = op->FTableAlias;
        link.OriginField = at.FieldName;
        break;
      }
      if (at.IsExpression || !at.SourceOperator || at.SourceFieldNo < 0 ||
          at.SourceFieldNo >= at.SourceOperator->LinkCount())
        break;
      op = at.SourceOperator;
      no = at.SourceFieldNo;
    }
  }
}

// ---------------------------------------------------------------- field search

bool TKRVAO::NameMatches(const std::string& tableName) const {
  return tableName.empty() || Same(tableName, FTableName) || (!FTableAlias.empty() && Same(tableName, FTableAlias));
}

int32_t TKRVAO::FindFields(const std::string& name, const std::string& tableName, bool onlyVisible, bool keepHidden,
                           std::vector<int32_t>* result, bool unhide) {
  if (FIsTableOperator && !NameMatches(tableName)) return 0;
  if (gKRVLeafNamesDirect && IsPlainLeaf() && name != "*") {
    // A stored table's column by name: at most one link answers and there
    // are no inputs to ask, so no list of matches is gathered.
    const int32_t linkNo = TakeLinkNamed(name, onlyVisible, unhide && !keepHidden);
    if (linkNo < 0) return 0;
    if (result && !Contains(*result, linkNo)) result->push_back(linkNo);
    return 1;
  }
  std::vector<int32_t> matches;
  auto add = [&](int32_t linkNo) {
    if (!Contains(matches, linkNo)) matches.push_back(linkNo);
  };
  const bool all = name == "*";
  for (TKRVAO* input : {FLeft.get(), FRight.get()}) {
    if (!input) continue;
    std::vector<int32_t> answers;
    input->FindFields(name, tableName, onlyVisible, keepHidden, &answers, unhide);
    for (int32_t i = 0; i < LinkCount(); ++i) {
      const TKRVFieldLink& link = Link(i);
      if (link.SourceOperator == input && Contains(answers, link.SourceFieldNo) && !(onlyVisible && link.Hidden))
        add(i);
    }
  }
  if (all) {
    for (int32_t i = 0; i < LinkCount(); ++i) {
      const TKRVFieldLink& link = Link(i);
      if (FIsTableOperator || (link.IsExpression && NameMatches(tableName))) add(i);
    }
  } else if (!tableName.empty() && !FIsTableOperator && !FLeft && !FRight) {
    // Materialised, the inputs gone: the links' origins answer.
    for (int32_t i = 0; i < LinkCount(); ++i) {
      const TKRVFieldLink& link = Link(i);
      if (onlyVisible && link.Hidden) continue;
      if (!link.OriginField.empty() && Same(link.OriginField, name) &&
          (Same(link.OriginTable, tableName) || (!link.OriginAlias.empty() && Same(link.OriginAlias, tableName))))
        add(i);
    }
  } else if (NameMatches(tableName)) {
    const int32_t linkNo = LinkNamed(name, onlyVisible);
    if (linkNo >= 0) add(linkNo);
  }
  std::sort(matches.begin(), matches.end());
  FilterMatches(matches, tableName);
  for (int32_t linkNo : matches) {
    if (unhide && !keepHidden && !(all && FIsGroupBy)) MutableLink(linkNo).Hidden = false;
    if (result && !Contains(*result, linkNo)) result->push_back(linkNo);
  }
  return static_cast<int32_t>(matches.size());
}

int32_t TKRVAO::FieldMatchCount(const std::string& fieldName, const std::string& tableName) const {
  // Counting changes nothing: no unhiding, no result.
  return const_cast<TKRVAO*>(this)->FindFields(fieldName, tableName, false, true, nullptr, false);
}

bool TKRVAO::IsPlainLeaf() const { return FIsTableOperator && !FLeft && !FRight; }

int32_t TKRVAO::LinkNamed(const std::string& name, bool onlyVisible) const {
  for (int32_t i = 0; i < LinkCount(); ++i) {
    const TKRVFieldLink& link = Link(i);
    if (onlyVisible && link.Hidden) continue;
    if (Same(link.FieldName, name) || (!link.DisplayName.empty() && Same(link.DisplayName, name))) return i;
  }
  return -1;
}

int32_t TKRVAO::TakeLinkNamed(const std::string& name, bool onlyVisible, bool unhide) {
  const int32_t linkNo = LinkNamed(name, onlyVisible);
  if (linkNo >= 0 && unhide) MutableLink(linkNo).Hidden = false;
  return linkNo;
}

int32_t TKRVAO::FindField(const std::string& fieldName, const std::string& tableName, uint8_t flag) const {
  if (gKRVLeafNamesDirect && IsPlainLeaf() && fieldName != "*") {
    // As FindFields below, without the list: a leaf answers with one link.
    if (!NameMatches(tableName)) return -1;
    return const_cast<TKRVAO*>(this)->TakeLinkNamed(fieldName, false, flag != 1);
  }
  std::vector<int32_t> found;
  // Binding reads the column through every operator below, so it must
  // reach their result tables: the match is unhidden unless asked not to.
  const int32_t count = const_cast<TKRVAO*>(this)->FindFields(fieldName, tableName, false, flag == 1, &found, true);
  if (count > 1) KRVRaise(gAOMessages, 10404, {tableName.empty() ? fieldName : tableName + "." + fieldName});
  return found.empty() ? -1 : found.front();
}

// ---------------------------------------------------------------- values

void TKRVAO::GetFieldValue(TKRVVariant& value, int32_t linkNo, bool allowHidden) {
  // Every path sets the whole value; a stored field's value reuses the
  // block `value` holds when the sizes agree (no allocation per row).
  CheckLinkNo(linkNo, 10307);
  TKRVFieldLink& link = MutableLink(linkNo);
  if (!link.IsExpression && !link.SourceDataSet && !link.SourceOperator) {
    value.Clear();
    KRVRaise(gAOMessages, 10309, {FTableName, linkNo});
  }
  if (!allowHidden && link.Hidden) {
    value.Clear();
    KRVRaise(gAOMessages, 10310, {FTableName, link.FieldName, link.DisplayName, linkNo});
  }
  if (link.IsExpression) {
    value.Clear();
    if (TKRVVariant* result = link.Expression ? link.Expression->GetValue(true) : nullptr)
      value.Assign(*result, true);
    return;
  }
  if (link.SourceDataSet) {
    if (link.SourceDataSet->Bof() && link.SourceDataSet->Eof()) {
      value.Clear();
      return;
    }
    link.SourceDataSet->GetFieldValue(value, link.SourceFieldNo, true);
    return;
  }
  if ((FLeftNull && link.SourceOperator == FLeft.get()) || (FRightNull && link.SourceOperator == FRight.get())) {
    value.Clear();
    return;
  }
  link.SourceOperator->GetFieldValue(value, link.SourceFieldNo, allowHidden);
}

bool TKRVAO::FindSourceDataSet(int32_t linkNo, TKRVDataSet*& dataSet, int32_t& fieldNo) {
  TKRVAO* op = this;
  int32_t no = linkNo;
  for (;;) {
    const TKRVFieldLink& link = op->Link(no);
    if (link.IsExpression) return false;
    if (link.SourceDataSet) {
      if (link.SourceDataSet->Bof() && link.SourceDataSet->Eof()) return false;
      dataSet = link.SourceDataSet;
      fieldNo = link.SourceFieldNo;
      return true;
    }
    TKRVAO* source = link.SourceOperator;
    if (!source || source == op) return false;
    if ((op->FLeftNull && source == op->FLeft.get()) || (op->FRightNull && source == op->FRight.get())) return false;
    op = source;
    no = link.SourceFieldNo;
  }
}

// ---------------------------------------------------------------- settings

void TKRVAO::AddCondition(std::unique_ptr<TKRVExpression> condition) {
  if (!condition) return;
  auto* sql = dynamic_cast<TKRVSQLExpression*>(condition.get());
  if (!sql) return;
  condition.release();
  std::unique_ptr<TKRVSQLExpression> taken(sql);
  if (!FCondition) {
    FCondition = std::move(taken);
    return;
  }
  FCondition->AddCondition(*taken);
}

void TKRVAO::SetIntoTable(bool inMemory, bool immediate, const std::string& databaseName,
                          const std::string& tableName) {
  FIntoInMemory = inMemory;
  FIntoImmediate = immediate;
  FIntoDatabaseName = databaseName;
  FIntoTableName = tableName;
}

void TKRVAO::SetDistinct(const std::string& fieldNames) {
  std::vector<std::string> names;
  SplitFieldList(names, fieldNames);
  FDistinctLinks.clear();
  if (names.empty()) {
    FDistinct = false;
    FDistinctFields.clear();
    FDistinctCount = 0;
    return;
  }
  FDistinct = true;
  FDistinctFields = fieldNames;
  FDistinctCount = static_cast<int32_t>(names.size());
  for (const std::string& name : names) {
    int32_t found = -1;
    for (int32_t i = 0; i < LinkCount() && found < 0; ++i)
      if (Same(Link(i).FieldName, name)) found = i;
    if (found < 0) KRVRaise(gAOMessages, 10305, {name});
    FDistinctLinks.push_back(found);
  }
}

void TKRVAO::SetTopRowCount(int64_t firstRow, int64_t rowCount) {
  if (FDistinct || HasOrderBy()) return;
  FRowCount = rowCount;
  FFirstRow = firstRow < 0 ? 1 : firstRow;
}

void TKRVAO::SetOrderBy(const std::string& fieldNames, const std::string& descendingFieldNames,
                        const std::string& caseInsensitiveFieldNames) {
  FreeOrderLists();
  std::vector<std::string> names, desc, noCase;
  SplitFieldList(names, fieldNames);
  SplitFieldList(desc, descendingFieldNames);
  SplitFieldList(noCase, caseInsensitiveFieldNames);
  auto in = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (const std::string& name : names) {
    FOrderByFields.push_back(name);
    FOrderByDirections.push_back(in(desc, name) ? "DESC" : "ASC");
    FOrderByCaseModes.push_back(in(noCase, name) ? "NO_CASE" : "CASE");
  }
  if (FDistinct) SetDistinct(FDistinctFields);
}

void TKRVAO::FreeOrderLists() {
  FOrderByFields.clear();
  FOrderByDirections.clear();
  FOrderByCaseModes.clear();
}

// ---------------------------------------------------------------- select list

void TKRVAO::ResolveSelectList(TKRVSelectListItem* items, int32_t highIndex, bool distinct) {
  if (highIndex < 0 || !items) {
    FindFields("*", std::string(), false, false, &FProjection, true);
  } else {
    for (int32_t i = 0; i <= highIndex; ++i) {
      TKRVSelectListItem& item = items[i];
      if (item.IsExpression && item.Expression) {
        const bool aggregate = item.Expression->IsAggregated();
        if (aggregate && !FIsGroupBy) continue;
        TKRVFieldLink link;
        // A name the statement made for a repeated column must not meet
        // one the inputs made (a join names the second S of two tables
        // S_1).
        link.FieldName = item.Alias.empty() ? GetUniqueName("Expr")
                         : item.AliasMade ? KRVUniqueLinkName(*this, LinkCount(), item.Alias)
                                          : item.Alias;
        link.DisplayName = link.FieldName;
        link.SourceOperator = this;
        link.IsExpression = true;
        link.IsAggregate = aggregate;
        link.Expression = item.Expression;
        const int32_t linkNo = LinkCount();
        FLinks.push_back(std::move(link));
        item.Expression->BindToAO(this, nullptr, nullptr);
        TKRVFieldLink& added = MutableLink(linkNo);
        added.DataType = item.Expression->GetDataType();
        added.Size = item.Expression->GetDataSize();
        FHasComputedColumns = true;
        FProjection.push_back(linkNo);
        if (!FIsGroupBy && !aggregate) {
          item.IsExpression = false;
          item.FieldName = added.FieldName;
        }
        item.Expression.reset();
        continue;
      }
      const std::string name = item.IsAllFields ? std::string("*") : item.FieldName;
      std::vector<int32_t> found;
      const int32_t count = FindFields(name, item.TableName, false, false, &found, true);
      if (count == 0) KRVRaise(gAOMessages, 10305, {item.TableName.empty() ? name : item.TableName + "." + name});
      if (name != "*" && count > 1)
        KRVRaise(gAOMessages, 10404, {item.TableName.empty() ? name : item.TableName + "." + name});
      for (int32_t linkNo : found)
        if (!Contains(FProjection, linkNo)) FProjection.push_back(linkNo);
      if (name != "*") {
        TKRVFieldLink& link = MutableLink(found.front());
        link.DisplayName = item.Alias.empty() ? item.FieldName : item.Alias;
      }
    }
  }
  for (int32_t linkNo : FProjection) {
    TKRVFieldLink& link = MutableLink(linkNo);
    if (link.DisplayName.empty()) link.DisplayName = link.FieldName;
  }
  if (distinct) {
    std::vector<std::string> names;
    for (int32_t linkNo : FProjection) names.push_back(Link(linkNo).FieldName);
    SetDistinct(Join(names));
  }
  FSelectListResolved = true;
}

// ---------------------------------------------------------------- open

void TKRVAO::Open(bool isTopLevel, TKRVAO* outerAO, TKRVCursor* outerCursor) {
  FIsTopLevel = isTopLevel;
  // The statement's results are made one after another: the large pages
  // of one freed are taken by the next.
  std::optional<TKRVLargePagesReuse> reusePages;
  if (isTopLevel) reusePages.emplace();
  if (!FIsTableOperator && FCondition) FCondition->BindToAO(this, outerAO, outerCursor);
  if (FLeft) FLeft->Open(false, outerAO, outerCursor);
  if (FRight) FRight->Open(false, outerAO, outerCursor);
  InputsOpened();
  if (FRowCount > 0 && HasOrderBy() && FLeft && FLeft->FResultTable) {
    std::string indexName;
    bool created = false;
    FLeft->FResultTable->CreateIndexForFields(FOrderByFields, FOrderByDirections, FOrderByCaseModes, indexName,
                                              created);
    FLeft->FResultTable->SetIndexName(indexName);
  }
  if (FLeft || FRight) Materialise();
  if (HasOrderBy()) ApplyOrderIndex(true);
}

void TKRVAO::Materialise() {
  if (FIsMaterialised) return;
  CreateResultTable();
  FillResultTable();
  FinishResult();
}

void TKRVAO::CreateResultTable() {
  TKRVTable& table = *FResultTable;
  table.Close();
  table.FieldDefs().Clear();
  table.IndexDefs().Clear();
  table.AdvFieldDefs().Clear();
  table.AdvIndexDefs().Clear();
  FResultFieldNames.clear();
  FResultDisplayNames.clear();
  // The projected columns come first, in select-list order, then every
  // other visible column: the result reads in select-list order by itself.
  std::vector<int32_t> order;
  if (!FProjection.empty()) {
    if (!(FIsTopLevel && FIntoImmediate)) {
      FIntoTableName.clear();
      FIntoDatabaseName.clear();
    }
    for (int32_t linkNo : FProjection) {
      const TKRVFieldLink& link = Link(linkNo);
      if (link.Hidden) KRVRaise(gAOMessages, 10312, {FTableName, link.FieldName, link.DisplayName, linkNo});
      order.push_back(linkNo);
      FResultFieldNames.push_back(link.FieldName);
      FResultDisplayNames.push_back(link.DisplayName.empty() ? link.FieldName : link.DisplayName);
    }
  }
  for (int32_t i = 0; i < LinkCount(); ++i) {
    if (Link(i).Hidden || Contains(order, i)) continue;
    order.push_back(i);
    if (FProjection.empty()) {
      FResultFieldNames.push_back(Link(i).FieldName);
      FResultDisplayNames.push_back(Link(i).FieldName);
    }
  }
  // A result that only counts rows (COUNT(*) over a join) still needs one
  // column to hold them: the first one, read by nobody.
  if (order.empty() && LinkCount() > 0) order.push_back(0);
  for (int32_t linkNo : order) {
    const TKRVFieldLink& link = Link(linkNo);
    TKRVAdvFieldDef& def = *table.AdvFieldDefs().Add();
    def.Name = link.FieldName;
    def.DataType = IsAutoIncType(link.DataType) ? BaseTypeToAdvancedType(AdvancedTypeToBaseType(link.DataType))
                                                : link.DataType;
    def.Size = link.Size;
    if (IsSizedType(def.DataType) && def.Size <= 0) def.Size = 255;
    def.BlobCompressionAlgorithm = link.BlobCompressionAlgorithm;
    def.BlobCompressionLevel = link.BlobCompressionLevel;
    if (link.BlobBlockSize > 0) def.BlobBlockSize = link.BlobBlockSize;
  }
  FResultOrder = order;
  if (FRowCount >= 0 && HasOrderBy()) table.SetIndexName(MakeOrderIndex(true));
  if (!FIntoTableName.empty()) {
    table.SetDatabaseName(FIntoDatabaseName);
    table.SetInMemory(FIntoInMemory);
    table.SetTableName(FIntoTableName);
    FResultIsTemporary = false;
  } else {
    KRVPrepareTemporaryResult(table, FDisableTempFiles);
    FResultIsTemporary = true;
  }
  // The statement's own result, read in the order its rows are stored and
  // ordered by nobody: nothing but the DISTINCT itself would read a unique
  // index over its columns, and rows kept in memory answer that cheaper.
  FDistinctInMemory = gKRVDistinctRowsInMemory && FDistinct && FIsTopLevel && FResultIsTemporary &&
                      !HasOrderBy() && FRowCount < 0;
  for (int32_t linkNo : order)
    if (FDistinctInMemory && IsBLOBAdvancedType(Link(linkNo).DataType)) FDistinctInMemory = false;
  for (int32_t linkNo : FDistinctLinks)
    if (FDistinctInMemory && !TKRVDistinctRows::Serves(AdvancedTypeToBaseType(Link(linkNo).DataType)))
      FDistinctInMemory = false;
  if (FDistinct && !FDistinctInMemory) {
    TKRVAdvIndexDef& index = *table.AdvIndexDefs().Add();
    index.Name = GetUniqueName("TEMPORARY_INDEX_");
    index.Fields = DistinctIndexFields();
    index.Options = ixUnique;
  }
  table.CreateTable();
  // Readers take the rows through the result cursor; fields are made for
  // whoever asks.
  table.SetDeferDefaultFields(gKRVDeferLeafFields);
  table.Open();
}

int32_t TKRVAO::ResultFieldOf(int32_t linkNo) const {
  for (size_t i = 0; i < FResultOrder.size(); ++i)
    if (FResultOrder[i] == linkNo) return static_cast<int32_t>(i);
  return -1;
}

bool TKRVAO::CanAppendDirectly() const {
  if (!FResultIsTemporary || !FResultTable || !FResultTable->Cursor()) return false;
  for (int32_t linkNo : FResultOrder)
    if (IsBLOBAdvancedType(Link(linkNo).DataType)) return false;
  return true;
}

// The cursor's copy of a fixed-size value of one type, as `copy` learnt it:
// the null flag, else the bytes.
void TKRVAO::CopyResultBytes(const TResultCopy& copy, const uint8_t* sourceRecord, uint8_t* record) {
  if (IsBitSet(copy.FieldNo, sourceRecord)) {
    SetBitValue(true, copy.DestFieldNo, record);
  } else {
    SetBitValue(false, copy.DestFieldNo, record);
    std::memcpy(record + copy.DestOffset, sourceRecord + copy.SourceOffset, static_cast<size_t>(copy.Size));
  }
}

void TKRVAO::AppendResultRow(TKRVCursor& dest, uint8_t* record) {
  BuildResultRow(dest, record);
  PostResultRow(dest, record);
}

void TKRVAO::PlanResultRuns(const TKRVCursor& dest) {
  FResultRuns.clear();
  FResultRunNulls.clear();
  FResultRunGaps.clear();
  FResultRunSources.clear();
  FResultRunJoins.clear();
  FResultRunPresentBitmap.clear();
  FResultRunsDest = nullptr;
  if (!dest.TableFieldDefs) return;
  for (size_t k = 0; k < FResultCopies.size(); ++k) {
    const TResultCopy& copy = FResultCopies[k];
    FResultRunNulls.push_back({copy.FieldNo / 8, copy.DestFieldNo / 8, static_cast<uint8_t>(1u << (copy.FieldNo % 8)),
                               static_cast<uint8_t>(1u << (copy.DestFieldNo % 8)), copy.DestOffset, copy.Size});
    if (!FResultRuns.empty()) {
      TResultRun& last = FResultRuns.back();
      const TResultCopy& lastCopy = FResultCopies[last.FirstCopy];
      if (copy.Joins == lastCopy.Joins && last.DataSet == copy.DataSet &&
          last.SourceOffset + last.Size == copy.SourceOffset && last.DestOffset + last.Size == copy.DestOffset) {
        last.Size += copy.Size;
        ++last.CopyCount;
        continue;
      }
    }
    FResultRuns.push_back({copy.DataSet, copy.SourceOffset, copy.DestOffset, copy.Size, static_cast<uint32_t>(k), 1});
  }
  // The field bytes after the bitmap that no run covers.
  FResultRunBitmapBytes = (dest.TableFieldDefs->GetCount() + 7) / 8;
  std::vector<std::pair<int32_t, int32_t>> covered;
  for (const TResultRun& run : FResultRuns) covered.emplace_back(run.DestOffset, run.DestOffset + run.Size);
  std::sort(covered.begin(), covered.end());
  int32_t from = FResultRunBitmapBytes;
  for (const auto& [start, end] : covered) {
    if (start > from) FResultRunGaps.emplace_back(from, start - from);
    from = std::max(from, end);
  }
  if (dest.DataSize > from) FResultRunGaps.emplace_back(from, dest.DataSize - from);
  FResultRunsDest = &dest;
  if (FResultRuns.empty()) return;
  for (TResultRun& run : FResultRuns) {
    const std::vector<std::pair<const TKRVAO*, const TKRVAO*>>& joins = FResultCopies[run.FirstCopy].Joins;
    if (!joins.empty() && std::none_of(FResultRunJoins.begin(), FResultRunJoins.end(),
                                       [&](const auto* known) { return *known == joins; }))
      FResultRunJoins.push_back(&joins);
    auto source = std::find_if(FResultRunSources.begin(), FResultRunSources.end(),
                               [&](const TResultRunSource& known) { return known.DataSet == run.DataSet; });
    if (source == FResultRunSources.end()) {
      if (FResultRunSources.size() == kMaxResultRunSources) {
        FResultRunSources.clear();
        FResultRunJoins.clear();
        return;
      }
      source = FResultRunSources.insert(FResultRunSources.end(), TResultRunSource{run.DataSet, {}});
    }
    run.Source = static_cast<uint32_t>(source - FResultRunSources.begin());
    std::vector<std::pair<int32_t, uint8_t>>& nulls = source->Nulls;
    for (uint32_t i = 0; i < run.CopyCount; ++i) {
      const TResultNullMove& move = FResultRunNulls[run.FirstCopy + i];
      auto same = std::find_if(nulls.begin(), nulls.end(),
                               [&](const std::pair<int32_t, uint8_t>& bits) { return bits.first == move.SourceByte; });
      if (same == nulls.end())
        nulls.emplace_back(move.SourceByte, move.SourceMask);
      else
        same->second = static_cast<uint8_t>(same->second | move.SourceMask);
    }
  }
  FResultRunPresentBitmap.assign(static_cast<size_t>(FResultRunBitmapBytes), 0xFF);
  for (const TResultNullMove& move : FResultRunNulls)
    FResultRunPresentBitmap[static_cast<size_t>(move.DestByte)] &= static_cast<uint8_t>(~move.DestMask);
}

bool TKRVAO::BuildFixedResultRow(TKRVCursor& dest, uint8_t* record) {
  const TKRVDataSet* at = nullptr;
  const uint8_t* sourceRecord = nullptr;
  // The current record of the data set a copy reads (kept while the copies
  // read the same one); false when it has none.
  const auto readFrom = [&](const TKRVDataSet* dataSet) {
    if (dataSet == at) return true;
    at = dataSet;
    if (at->Bof() && at->Eof()) return false;
    sourceRecord = at->CurrentRecordBuffer();
    return sourceRecord != nullptr;
  };
  if (gKRVCopyResultRuns && FBareAppend && FResultRunsDest == &dest && !FResultRuns.empty()) {
    // No default in the result: the record starts as InitRecordBuffer
    // leaves it (every field NULL and zeros), the runs' bytes go over it
    // and a NULL column is made zero again.
    // Where no outer join on the way reads its side as NULL, the null
    // bitmap starts as the one of every column present; only a source
    // record with a copied column NULL has its copies' flags looked at.
    const bool sidesRead = std::all_of(FResultRunJoins.begin(), FResultRunJoins.end(),
                                       [](const auto* joins) { return NoSideNull(*joins); });
    if (!FResultRunPresentBitmap.empty() && sidesRead) {
      const uint8_t* sources[kMaxResultRunSources];
      bool anyNull[kMaxResultRunSources];
      for (size_t s = 0; s < FResultRunSources.size(); ++s) {
        const TKRVDataSet* dataSet = FResultRunSources[s].DataSet;
        if (dataSet->Bof() && dataSet->Eof()) return false;
        const uint8_t* source = dataSet->CurrentRecordBuffer();
        if (!source) return false;
        sources[s] = source;
        bool nulls = false;
        for (const auto& [byte, mask] : FResultRunSources[s].Nulls) nulls |= (source[byte] & mask) != 0;
        anyNull[s] = nulls;
      }
      std::memcpy(record, FResultRunPresentBitmap.data(), FResultRunPresentBitmap.size());
      for (const auto& [offset, size] : FResultRunGaps) std::memset(record + offset, 0, static_cast<size_t>(size));
      std::memset(record + dest.DataSize, 0xFF, TKRVRecordID::kSize);
      for (const TResultRun& run : FResultRuns) {
        const uint8_t* source = sources[run.Source];
        std::memcpy(record + run.DestOffset, source + run.SourceOffset, static_cast<size_t>(run.Size));
        if (!anyNull[run.Source]) continue;
        const TResultNullMove* moves = FResultRunNulls.data() + run.FirstCopy;
        for (uint32_t i = 0; i < run.CopyCount; ++i) {
          const TResultNullMove& move = moves[i];
          if (!(source[move.SourceByte] & move.SourceMask)) continue;
          record[move.DestByte] = static_cast<uint8_t>(record[move.DestByte] | move.DestMask);
          std::memset(record + move.DestOffset, 0, static_cast<size_t>(move.Size));
        }
      }
      return true;
    }
    std::memset(record, 0xFF, static_cast<size_t>(FResultRunBitmapBytes));
    for (const auto& [offset, size] : FResultRunGaps) std::memset(record + offset, 0, static_cast<size_t>(size));
    std::memset(record + dest.DataSize, 0xFF, TKRVRecordID::kSize);
    for (const TResultRun& run : FResultRuns) {
      const TResultCopy& first = FResultCopies[run.FirstCopy];
      if (!first.Joins.empty() && !NoSideNull(first.Joins)) return false;
      if (!readFrom(run.DataSet)) return false;
      std::memcpy(record + run.DestOffset, sourceRecord + run.SourceOffset, static_cast<size_t>(run.Size));
      const TResultNullMove* moves = FResultRunNulls.data() + run.FirstCopy;
      for (uint32_t i = 0; i < run.CopyCount; ++i) {
        const TResultNullMove& move = moves[i];
        if (sourceRecord[move.SourceByte] & move.SourceMask)
          std::memset(record + move.DestOffset, 0, static_cast<size_t>(move.Size));
        else
          record[move.DestByte] = static_cast<uint8_t>(record[move.DestByte] & ~move.DestMask);
      }
    }
    return true;
  }
  dest.InitRecordBuffer(record, FBareAppend == nullptr);
  std::memset(record + dest.DataSize, 0xFF, TKRVRecordID::kSize);
  for (const TResultCopy& copy : FResultCopies) {
    // A join reading the column's side as NULL on this row: the general
    // way gives the NULL.
    if (!copy.Joins.empty() && !NoSideNull(copy.Joins)) return false;
    if (!readFrom(copy.DataSet)) return false;
    CopyResultBytes(copy, sourceRecord, record);
  }
  return true;
}

TKRVCursor* TKRVAO::CopiedFieldsCursor(std::vector<int32_t>& fields) const {
  fields.clear();
  if (!gKRVReadCopiedFieldsOnly || !FFixedResultRow || FCondition || FDistinct || FIsGroupBy || FIsTableOperator ||
      FRight || !FLeft || !FLeft->FIsTableOperator || !FLeft->FResultTable)
    return nullptr;
  TKRVTable* leaf = FLeft->FResultTable.get();
  TKRVCursor* cursor = leaf->Cursor();
  if (!cursor || cursor->CurrentIndexID != -1 || cursor->HasKeyFields() || cursor->IsRangeSet() ||
      cursor->FilterExpression || cursor->RecordFilter.Assigned() || leaf->CalcFieldsSize() != 0 ||
      !cursor->TableFieldDefs)
    return nullptr;
  // A condition of the leaf is tested on records the search reads whole;
  // one that may read more than its own record's fields (a subquery) is
  // left to the whole records.
  std::vector<int32_t> tested;
  if (cursor->LinkedFilterExpression && !cursor->LinkedFilterExpression->GetRecordFields(tested)) return nullptr;
  const TKRVFieldDefs& defs = *cursor->TableFieldDefs;
  // A narrow record is converted whole in one or two copies, cheaper than
  // looking up and running a plan for some of its fields.
  constexpr int32_t kNarrowRecordBytes = 256;
  if (defs.GetStoredRecordSize() <= kNarrowRecordBytes) return nullptr;
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (IsBLOBBaseType(defs.GetFieldDef(i)->BaseType)) return nullptr;
  for (const TResultCopy& copy : FResultCopies) {
    if (copy.DataSet != leaf || !copy.Joins.empty() || copy.FieldNo < 0 || copy.FieldNo >= defs.GetCount())
      return nullptr;
    if (std::find(fields.begin(), fields.end(), copy.FieldNo) == fields.end()) fields.push_back(copy.FieldNo);
  }
  return fields.empty() ? nullptr : cursor;
}

void TKRVAO::BuildResultRow(TKRVCursor& dest, uint8_t* record) {
  if (FFixedResultRow && BuildFixedResultRow(dest, record)) return;
  dest.InitRecordBuffer(record, FBareAppend == nullptr);
  std::memset(record + dest.DataSize, 0xFF, TKRVRecordID::kSize);
  for (size_t k = 0; k < FResultOrder.size(); ++k) {
    const int32_t resultFieldNo = static_cast<int32_t>(k);
    TResultCopy& copy = FResultCopies[k];
    if (copy.Fixed && copy.Bytes && !(copy.DataSet->Bof() && copy.DataSet->Eof()) && NoSideNull(copy.Joins)) {
      // A column read down the same operators on every row, no join on the
      // way reading its side as NULL: its data set and field stay those the
      // chain gave the first time.
      if (const uint8_t* sourceRecord = copy.DataSet->CurrentRecordBuffer()) {
        CopyResultBytes(copy, sourceRecord, record);
        continue;
      }
    }
    TKRVDataSet* dataSet = nullptr;
    int32_t fieldNo = -1;
    TKRVCursor* source = nullptr;
    if (FindSourceDataSet(FResultOrder[k], dataSet, fieldNo)) source = dataSet->Cursor();
    if (source) {
      if (copy.DataSet != dataSet || copy.FieldNo != fieldNo) {
        LearnResultCopy(copy, *source, dataSet, fieldNo, dest, resultFieldNo);
        copy.Fixed = FixedChain(FResultOrder[k], copy.Joins);
        // An inner or cross join never reads a side as NULL: only outer
        // joins on the way can make the column NULL.
        std::erase_if(copy.Joins, [](const std::pair<const TKRVAO*, const TKRVAO*>& join) {
          return !join.first->IsOuterJoin();
        });
      }
      const uint8_t* sourceRecord = dataSet->CurrentRecordBuffer();
      if (copy.Bytes && sourceRecord) {
        CopyResultBytes(copy, sourceRecord, record);
        continue;
      }
      TKRVCursorBufferGuard from(*source, dataSet->CurrentRecordBuffer());
      TKRVCursorBufferGuard to(dest, record);
      source->CopyFieldValue(fieldNo, true, resultFieldNo, dest);
      continue;
    }
    GetFieldValue(FScratch, FResultOrder[k], false);
    dest.SetFieldValue(FScratch, resultFieldNo, record, true);
    FScratch.Clear();
  }
  FFixedResultRow = gKRVFixedResultRows && !FResultCopies.empty() &&
                    std::all_of(FResultCopies.begin(), FResultCopies.end(), [](const TResultCopy& copy) {
                      return copy.DataSet && copy.Fixed && copy.Bytes;
                    });
  if (FFixedResultRow)
    PlanResultRuns(dest);
  else
    FResultRuns.clear();
}

void TKRVAO::PostResultRow(TKRVCursor& dest, uint8_t* record) {
  {
    TKRVCursorBufferGuard to(dest, record);
    if (!FBareAppend || !FBareAppend->AppendTemporaryRecord()) dest.PostRecord(true);
  }
  if (dest.LastResult != kKRVResultOk) CheckEngineResult(dest.LastResult, dest.LastErrorText);
}

bool TKRVAO::PlanSortedFill(const TKRVCursor& dest, std::vector<TSortColumn>& columns) {
  columns.clear();
  if (!gKRVSortSmallResults || !HasOrderBy() || FRowCount >= 0 || FFirstRow >= 0 || FDistinct ||
      !FResultIsTemporary || !FIntoTableName.empty())
    return false;
  const TKRVFieldDefs* fields = dest.TableFieldDefs.get();
  if (!fields || FOrderByDirections.size() != FOrderByFields.size() ||
      FOrderByCaseModes.size() != FOrderByFields.size())
    return false;
  // The names the order index would be made on.
  MapOrderByNames();
  for (size_t i = 0; i < FOrderByFields.size(); ++i) {
    // As the index finds its columns: by name in the result table.
    const int32_t fieldNo = fields->IndexOfName(FOrderByFields[i]);
    if (fieldNo < 0) return false;
    const TKRVFieldDef& def = *fields->GetFieldDef(fieldNo);
    TSortColumn column;
    column.FieldNo = fieldNo;
    column.Offset = def.Offset;
    column.Type = def.BaseType;
    if ((def.BaseType >= bftChar && def.BaseType <= bftWideString) || def.BaseType == bftBytes) {
      // Text is compared within its value area, as the index's full keys.
      const bool wide = def.BaseType == bftWideChar || def.BaseType == bftWideString;
      column.Length = wide ? def.DataSize / 2 : def.DataSize;
    } else if (!krv_compare_direct::HasOrder(def.BaseType)) {
      return false;
    }
    column.Descending = FOrderByDirections[i] == "DESC";
    column.CaseInsensitive = FOrderByCaseModes[i] == "NO_CASE";
    columns.push_back(column);
  }
  return true;
}

int TKRVAO::CompareSortedRows(const std::vector<TSortColumn>& columns, const uint8_t* a, const uint8_t* b,
                              size_t firstColumn) {
  for (size_t i = firstColumn; i < columns.size(); ++i) {
    const TSortColumn& c = columns[i];
    int r = CompareValuesInt(a + c.Offset, b + c.Offset, c.Type, c.Type, IsBitSet(c.FieldNo, a),
                             IsBitSet(c.FieldNo, b), c.Length, c.CaseInsensitive);
    if (c.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

namespace {

// A held row in the sort of a result: a number made from its first ORDER BY
// column, ordering two rows wherever their numbers differ, and where that
// column is byte text, a second number from the next eight bytes of the
// value's sort key, ordering two rows of equal first numbers wherever they
// differ, and where the key lies in the keys made.
struct THeldRowOrder {
  uint64_t Number = 0;
  uint64_t Number2 = 0;
  uint32_t Row = 0;
  uint32_t KeySize = 0;
  size_t KeyAt = 0;
  // The two numbers as one 128-bit number: compared in one step, without a
  // branch on the first number's outcome, which no predictor guesses.
  unsigned __int128 Numbers() const { return (static_cast<unsigned __int128>(Number) << 64) | Number2; }
};

bool IsInt32Order(TKRVBaseFieldType type) { return type == bftInteger || type == bftDate || type == bftTime; }

// `items` in the order of their numbers, equal numbers in the order they
// stand: a radix sort by bytes from the lowest, skipping the bytes every
// number shares. Below a few hundred items a merge sort costs less.
void SortHeldRowsByNumber(std::vector<THeldRowOrder>& items) {
  const auto byNumber = [](const THeldRowOrder& x, const THeldRowOrder& y) { return x.Number < y.Number; };
  if (items.size() < 256) {
    std::stable_sort(items.begin(), items.end(), byNumber);
    return;
  }
  std::vector<std::array<size_t, 256>> counts(8);
  for (const THeldRowOrder& item : items)
    for (size_t b = 0; b < 8; ++b) ++counts[b][(item.Number >> (8 * b)) & 0xFF];
  std::vector<THeldRowOrder> moved(items.size());
  for (size_t b = 0; b < 8; ++b) {
    std::array<size_t, 256>& at = counts[b];
    if (at[(items.front().Number >> (8 * b)) & 0xFF] == items.size()) continue;
    size_t start = 0;
    for (size_t& n : at) start += std::exchange(n, start);
    for (const THeldRowOrder& item : items) moved[at[(item.Number >> (8 * b)) & 0xFF]++] = item;
    items.swap(moved);
  }
}

// The rows of `items` (item i is row i) in the order of their keys, where
// many rows share a key: each distinct key is found by a hash of its bytes
// and sorted once, the rows are dealt to their keys' places in the order
// they came, and `orderTies` orders each run of two or more rows of one
// key. False, `order` untouched, where fewer than a quarter of the rows
// repeat a key (a sort of all rows costs less there).
template <class TOrderTies>
bool OrderByDistinctKeys(const std::vector<THeldRowOrder>& items, const uint8_t* keys, bool descending,
                         std::vector<uint32_t>& order, TOrderTies orderTies) {
  const size_t count = items.size();
  size_t slots = 1;
  int shift = 64;
  while (slots < count * 2) {
    slots <<= 1;
    --shift;
  }
  constexpr uint32_t kFree = UINT32_MAX;
  std::vector<uint32_t> slot(slots, kFree);
  std::vector<uint32_t> keyOf(count);
  std::vector<THeldRowOrder> distinct;
  distinct.reserve(count / 2);
  const size_t enough = count - count / 4;
  for (size_t i = 0; i < count; ++i) {
    const THeldRowOrder& item = items[i];
    const uint8_t* key = keys + item.KeyAt;
    // The numbers hold the key's first sixteen bytes; eight at a time after.
    uint64_t hash = item.Number ^ ((item.Number2 << 29) | (item.Number2 >> 35));
    for (uint32_t at = 16; at < item.KeySize; at += 8)
      hash = (hash ^ KRVSortKeyNumber(key + at, item.KeySize - at)) * 0x9E3779B97F4A7C15u;
    hash *= 0x9E3779B97F4A7C15u;
    for (size_t s = static_cast<size_t>(hash >> shift);; s = (s + 1) & (slots - 1)) {
      const uint32_t d = slot[s];
      if (d == kFree) {
        if (distinct.size() == enough) return false;
        slot[s] = static_cast<uint32_t>(distinct.size());
        keyOf[i] = static_cast<uint32_t>(distinct.size());
        distinct.push_back(item);
        distinct.back().Row = static_cast<uint32_t>(distinct.size() - 1);
        break;
      }
      const THeldRowOrder& seen = distinct[d];
      // Equal sizes and equal numbers: keys of up to sixteen bytes are equal.
      if (seen.Number == item.Number && seen.Number2 == item.Number2 && seen.KeySize == item.KeySize &&
          (item.KeySize <= 16 || std::memcmp(key + 16, keys + seen.KeyAt + 16, item.KeySize - 16) == 0)) {
        keyOf[i] = d;
        break;
      }
    }
  }
  // No two distinct keys are equal: any sort gives their one order.
  std::sort(distinct.begin(), distinct.end(), [&](const THeldRowOrder& x, const THeldRowOrder& y) {
    if (x.Numbers() != y.Numbers()) return x.Numbers() < y.Numbers();
    const int r = KRVCompareSortKeys(keys + x.KeyAt, x.KeySize, keys + y.KeyAt, y.KeySize);
    return (descending ? -r : r) < 0;
  });
  // Each key's first place, then the rows dealt in the order they came.
  std::vector<uint32_t> place(distinct.size() + 1, 0);
  std::vector<uint32_t> rankOf(distinct.size());
  for (size_t p = 0; p < distinct.size(); ++p) rankOf[distinct[p].Row] = static_cast<uint32_t>(p);
  for (size_t i = 0; i < count; ++i) ++place[rankOf[keyOf[i]] + 1];
  for (size_t p = 1; p < place.size(); ++p) place[p] += place[p - 1];
  order.resize(count);
  std::vector<uint32_t> next(place.begin(), place.end() - 1);
  for (size_t i = 0; i < count; ++i) order[next[rankOf[keyOf[i]]]++] = static_cast<uint32_t>(i);
  for (size_t p = 0; p + 1 < place.size(); ++p)
    if (place[p + 1] - place[p] > 1) orderTies(order.begin() + place[p], order.begin() + place[p + 1]);
  return true;
}

}  // namespace

std::vector<uint32_t> TKRVAO::OrderHeldRows(const std::vector<TSortColumn>& columns,
                                            const std::vector<const uint8_t*>& held) {
  const size_t count = held.size();
  const TSortColumn& first = columns.front();
  // A first column of byte text gets the first level of its sort key per
  // value (NULL 0, else 1 and the text's first-level ranks), compared
  // bytewise: where two differ they order the rows; where they are equal
  // the comparison orders the texts (equal at that level, they may still
  // differ in accents, case or character) and then the further columns.
  // One of 32-bit integers (dates, times) gets a number from its value,
  // NULL below all: equal numbers hold equal values, so the further columns
  // settle the rest. Where the collation gives no key the comparison orders
  // the text.
  const uint8_t* ranks = (first.Type == bftChar || first.Type == bftString) && first.Length >= 0
                             ? KRVAnsiFirstLevelRanks(first.CaseInsensitive)
                             : nullptr;
  const bool keyed = ranks != nullptr;
  const bool numbered = IsInt32Order(first.Type);
  // The keys side by side, each written in place (at most the value area
  // and two bytes).
  std::unique_ptr<uint8_t[]> keys;
  if (keyed) keys.reset(new uint8_t[count * (static_cast<size_t>(first.Length) + 2)]);
  size_t keyBytes = 0;
  // The first texts side by side, where they are short: what the tie checks
  // below compare.
  constexpr int32_t kTextAsideLength = 64;
  const auto textLength = static_cast<size_t>(std::max(first.Length, 0));
  std::unique_ptr<char[]> texts;
  if (keyed && gKRVSortTextsAside && first.Length <= kTextAsideLength) texts.reset(new char[count * textLength]);
  std::vector<THeldRowOrder> items(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* row = held[i];
    THeldRowOrder& item = items[i];
    item.Row = static_cast<uint32_t>(i);
    if (keyed) {
      const char* text = IsBitSet(first.FieldNo, row) ? nullptr : reinterpret_cast<const char*>(row + first.Offset);
      uint8_t* key = keys.get() + keyBytes;
      item.KeyAt = keyBytes;
      item.KeySize =
          static_cast<uint32_t>(KRVWriteNullableFirstLevelKey(text, static_cast<size_t>(first.Length), ranks, key));
      keyBytes += item.KeySize;
      if (texts) std::memcpy(texts.get() + i * textLength, row + first.Offset, textLength);
      // The key's first sixteen bytes, zero-padded, as two numbers: where
      // they differ they order two keys as the keys do (a key that ends
      // first holds zeros there, and a key's last byte is its only 0).
      item.Number = KRVSortKeyNumber(key, item.KeySize);
      if (item.KeySize > 8) item.Number2 = KRVSortKeyNumber(key + 8, item.KeySize - 8);
    } else if (numbered) {
      item.Number = KRVInt32SortNumber(IsBitSet(first.FieldNo, row),
                                       krv_compare_direct::Load<int32_t>(row + first.Offset));
    }
    if (first.Descending) {
      item.Number = ~item.Number;
      item.Number2 = ~item.Number2;
    }
  }
  if (!keyed) {
    // No key for the first text: every row is compared whole.
    if (!numbered)
      for (THeldRowOrder& item : items) item = THeldRowOrder{0, 0, item.Row, 0, 0};
  }
  // Of rows x and y with equal keys of `keySize` bytes: whether their first
  // texts are the same (both NULL, or the same bytes), which settles the
  // first column without a comparison.
  const auto sameFirstText = [&](uint32_t keySize, uint32_t x, uint32_t y) {
    if (keySize == 1) return true;
    if (texts)
      return std::strncmp(texts.get() + x * textLength, texts.get() + y * textLength, textLength) == 0;
    return std::strncmp(reinterpret_cast<const char*>(held[x] + first.Offset),
                        reinterpret_cast<const char*>(held[y] + first.Offset), textLength) == 0;
  };
  // Rows of equal keys, in the order they came: the comparison of the
  // texts (equal at the first level, they may still differ in accents, case
  // or character) and the further columns.
  const auto tieOrder = [&](uint32_t x, uint32_t y) {
    return CompareSortedRows(columns, held[x], held[y], sameFirstText(items[x].KeySize, x, y) ? 1 : 0) < 0;
  };
  if (keyed && gKRVSortDistinctHeldKeys && count >= 64) {
    std::vector<uint32_t> order;
    if (OrderByDistinctKeys(items, keys.get(), first.Descending, order, [&](std::vector<uint32_t>::iterator from,
                                                                             std::vector<uint32_t>::iterator to) {
          // One key's rows: the same text and no further column leave them
          // in the order they came.
          const bool same = columns.size() == 1 && std::all_of(from + 1, to, [&](uint32_t row) {
                              return sameFirstText(items[row].KeySize, *from, row);
                            });
          if (!same) std::stable_sort(from, to, tieOrder);
        }))
      return order;
  }
  if (numbered && columns.size() == 1) {
    // One numbered column: the numbers are the whole order.
    SortHeldRowsByNumber(items);
  } else {
    std::stable_sort(items.begin(), items.end(), [&](const THeldRowOrder& x, const THeldRowOrder& y) {
      if (x.Numbers() != y.Numbers()) return x.Numbers() < y.Numbers();
      const uint8_t* a = held[x.Row];
      const uint8_t* b = held[y.Row];
      size_t settledColumns = numbered ? 1 : 0;
      if (keyed) {
        int r = KRVCompareSortKeys(keys.get() + x.KeyAt, x.KeySize, keys.get() + y.KeyAt, y.KeySize);
        if (r != 0) return (first.Descending ? -r : r) < 0;
        // Equal keys: both NULL, or texts equal at the first level.
        if (sameFirstText(x.KeySize, x.Row, y.Row)) settledColumns = 1;
      }
      return CompareSortedRows(columns, a, b, settledColumns) < 0;
    });
  }
  std::vector<uint32_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = items[i].Row;
  return order;
}

bool TKRVAO::FixedChain(int32_t linkNo, std::vector<std::pair<const TKRVAO*, const TKRVAO*>>& joins) const {
  joins.clear();
  const TKRVAO* op = this;
  int32_t no = linkNo;
  for (;;) {
    const TKRVFieldLink& link = op->Link(no);
    if (link.IsExpression) return false;
    // A join reads an input's row or NULL row by row; any other operator of
    // two inputs (a set operation) takes its rows from either input.
    const bool join = op->FRight && dynamic_cast<const TKRVAOJoin*>(op);
    if (op->FRight && (!join || link.SourceDataSet)) return false;
    if (link.SourceDataSet) return true;
    const TKRVAO* source = link.SourceOperator;
    if (!source || source == op) return false;
    if (join) joins.emplace_back(op, source);
    op = source;
    no = link.SourceFieldNo;
  }
}

bool TKRVAO::SingleInputChain(int32_t linkNo) const {
  std::vector<std::pair<const TKRVAO*, const TKRVAO*>> joins;
  return FixedChain(linkNo, joins) && joins.empty();
}

bool TKRVAO::NoSideNull(const std::vector<std::pair<const TKRVAO*, const TKRVAO*>>& joins) {
  // As FindSourceDataSet asks on its way down (a join may have swapped its
  // inputs since the chain was learnt).
  for (const auto& [join, source] : joins)
    if ((join->FLeftNull && source == join->FLeft.get()) || (join->FRightNull && source == join->FRight.get()))
      return false;
  return true;
}

void TKRVAO::LearnResultCopy(TResultCopy& copy, const TKRVCursor& source, TKRVDataSet* dataSet, int32_t fieldNo,
                             const TKRVCursor& dest, int32_t resultFieldNo) {
  copy = TResultCopy();
  copy.DataSet = dataSet;
  copy.FieldNo = fieldNo;
  const TKRVFieldDefs* from = source.TableFieldDefs.get();
  const TKRVFieldDefs* toProjection = dest.ProjectionFieldDefs.get();
  const TKRVFieldDefs* toTable = dest.TableFieldDefs.get();
  if (!from || !toProjection || !toTable || fieldNo < 0 || fieldNo >= from->GetCount() || resultFieldNo < 0 ||
      resultFieldNo >= toProjection->GetCount())
    return;
  const int32_t destNo = toProjection->GetFieldDef(resultFieldNo)->TableFieldNo;
  if (destNo < 0 || destNo >= toTable->GetCount()) return;
  const TKRVFieldDef& sourceDef = *from->GetFieldDef(fieldNo);
  const TKRVFieldDef& destDef = *toTable->GetFieldDef(destNo);
  // The same test as the cursor's copy: one base type, one size, no BLOB.
  if (sourceDef.BaseType != destDef.BaseType || IsBLOBBaseType(sourceDef.BaseType) ||
      sourceDef.DataSize != destDef.DataSize)
    return;
  copy.Bytes = true;
  copy.SourceOffset = sourceDef.Offset;
  copy.Size = sourceDef.DataSize;
  copy.DestFieldNo = destNo;
  copy.DestOffset = destDef.Offset;
}

namespace {

// The cursor of a temporary result whose columns hold no default and no
// auto-increment value, so a row needs neither filled in; nullptr otherwise.
TKRVLocalCursor* BareAppendCursor(TKRVCursor& cursor) {
  auto* local = dynamic_cast<TKRVLocalCursor*>(&cursor);
  if (!local || !local->TableData || !local->TableData->IsTemporary() || !local->TableData->FieldManager)
    return nullptr;
  // The table's own columns: those a post fills defaults and counters from.
  const TKRVFieldDefs& defs = local->TableData->FieldManager->FieldDefs;
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TKRVFieldDef& def = *defs.GetFieldDef(i);
    if (!def.DefaultValue.IsNull() || def.DefaultExpression || IsAutoincAdvancedType(def.AdvancedType) ||
        IsBLOBBaseType(def.BaseType))
      return nullptr;
  }
  return local;
}

// The record manager of a temporary table's cursor; nullptr for any other.
TKRVTemporaryRecordManager* TemporaryRecordsOf(TKRVCursor& cursor) {
  auto* local = dynamic_cast<TKRVLocalCursor*>(&cursor);
  auto* data = local ? dynamic_cast<TKRVTemporaryTableData*>(local->TableData) : nullptr;
  return data ? data->TemporaryRecordManager() : nullptr;
}

}  // namespace

void TKRVAO::FillResultTable() {
  TKRVTable& table = *FResultTable;
  FResultCopies.assign(FResultOrder.size(), TResultCopy());
  FFixedResultRow = false;
  FResultRuns.clear();
  // A temporary result takes its rows straight through its cursor: the
  // table component's insert, post and re-read around every row cost more
  // than the row itself. The component reads them from its first record on.
  const bool direct = CanAppendDirectly();
  std::unique_ptr<TKRVCursorRecord> record;
  if (direct) record = std::make_unique<TKRVCursorRecord>(*table.Cursor());
  FBareAppend = direct ? BareAppendCursor(*table.Cursor()) : nullptr;
  struct TBareReset {
    TKRVLocalCursor*& Cursor;
    ~TBareReset() { Cursor = nullptr; }
  } bareReset{FBareAppend};
  // An ordered result up to gKRVSortedFillBytes is held, sorted in memory
  // and stored in its order: that costs less than an order index built
  // over its rows, and the rows read the same (ties in the order they came,
  // as the index keeps them by record id). Past the limit the rows held go
  // in as they came and the result gets its order index.
  std::vector<TSortColumn> sortColumns;
  bool holding = direct && PlanSortedFill(*table.Cursor(), sortColumns);
  // A held row is built where it is held and posted from there. The rows
  // lie in blocks that never move (a growing array would copy every row
  // held so far each time it grows); each row takes whole 16-byte units, so
  // that it starts as aligned as a record buffer of its own.
  const size_t rowBytes =
      direct ? (static_cast<size_t>(table.Cursor()->RecordBufferSize) + 15) & ~static_cast<size_t>(15) : 0;
  const size_t rowsPerBlock = rowBytes ? std::max<size_t>(1, (size_t{64} << 10) / rowBytes) : 1;
  std::vector<std::unique_ptr<uint8_t[]>> heldBlocks;
  std::vector<const uint8_t*> held;
  // BuildResultRow sets the values and the record id; the bytes after them
  // are cleared here.
  const size_t builtBytes = direct ? static_cast<size_t>(table.Cursor()->DataSize) + TKRVRecordID::kSize : 0;
  const auto holdRow = [&]() -> uint8_t* {
    const size_t inBlock = held.size() % rowsPerBlock;
    if (inBlock == 0) heldBlocks.push_back(std::unique_ptr<uint8_t[]>(new uint8_t[rowsPerBlock * rowBytes]));
    uint8_t* row = heldBlocks.back().get() + inBlock * rowBytes;
    if (rowBytes > builtBytes) std::memset(row + builtBytes, 0, rowBytes - builtBytes);
    held.push_back(row);
    return row;
  };
  const auto storeHeld = [&](const std::vector<uint32_t>* order) {
    TKRVCursor& dest = *table.Cursor();
    if (gKRVAppendHeldRowsTogether && FBareAppend) {
      // One lock of the table data and one commit for all the rows.
      std::vector<uint8_t*> rows(held.size());
      for (size_t i = 0; i < held.size(); ++i) rows[i] = const_cast<uint8_t*>(held[order ? (*order)[i] : i]);
      if (FBareAppend->AppendTemporaryRecords(rows.data(), rows.size())) {
        if (dest.LastResult != kKRVResultOk) CheckEngineResult(dest.LastResult, dest.LastErrorText);
        held.clear();
        heldBlocks.clear();
        return;
      }
    }
    for (size_t i = 0; i < held.size(); ++i) {
      // In sorted order the rows lie anywhere in the blocks: the row a few
      // posts ahead is asked of memory while this one is posted.
      if (order && i + 4 < held.size())
        for (size_t b = 0; b < rowBytes && b < 512; b += 64) __builtin_prefetch(held[(*order)[i + 4]] + b);
      PostResultRow(dest, const_cast<uint8_t*>(held[order ? (*order)[i] : i]));
    }
    held.clear();
    heldBlocks.clear();
  };
  // The DISTINCT columns of the previous row and of this one: each column
  // keeps its own two values, so a value's block serves every row of its
  // column, with no allocation per value.
  std::vector<TKRVVariant> previous(static_cast<size_t>(FDistinct ? FDistinctCount : 0));
  std::vector<TKRVVariant> current(previous.size());
  // A row built straight into a record is compared with the last one by
  // the bytes of its DISTINCT columns: equal bytes are equal values, so the
  // row repeats the last one; a row whose bytes differ goes on to the
  // unique index, which refuses it if it still repeats a row (the same
  // rows are left out as by comparing values, without reading each value).
  struct TDistinctBytes {
    int32_t FieldNo;
    size_t Offset;
    size_t Size;
  };
  std::vector<TDistinctBytes> distinctBytes;
  std::vector<uint8_t> lastBuilt;
  if (FDistinct && direct && !holding && table.Cursor()->TableFieldDefs) {
    const TKRVFieldDefs& defs = *table.Cursor()->TableFieldDefs;
    for (int32_t linkNo : FDistinctLinks) {
      const int32_t field = ResultFieldOf(linkNo);
      if (field < 0 || field >= defs.GetCount() || IsBLOBBaseType(defs.GetFieldDef(field)->BaseType)) {
        distinctBytes.clear();
        break;
      }
      const TKRVFieldDef& def = *defs.GetFieldDef(field);
      distinctBytes.push_back({field, static_cast<size_t>(def.Offset), static_cast<size_t>(def.DataSize)});
    }
    if (static_cast<int32_t>(distinctBytes.size()) != FDistinctCount) distinctBytes.clear();
  }
  // Rows whose DISTINCT columns are kept in memory, where the result has no
  // unique index for them. Where they cannot be kept so, the index the
  // result was made without is added now, before its first row.
  std::unique_ptr<TKRVDistinctRows> distinctRows;
  if (FDistinctInMemory) {
    std::vector<TKRVDistinctRows::TColumn> columns;
    std::vector<int32_t> fieldNos;
    for (const TDistinctBytes& column : distinctBytes) fieldNos.push_back(column.FieldNo);
    if (direct && !distinctBytes.empty() &&
        TKRVDistinctRows::ColumnsOf(*table.Cursor()->TableFieldDefs, fieldNos, columns)) {
      // The rows kept are the result's own, stored from its record `first`
      // on in the order they are kept: they are read back from there on the
      // rare new row whose hash meets a kept one's, instead of a second copy
      // of every row held beside the result.
      TKRVTemporaryRecordManager* records = TemporaryRecordsOf(*table.Cursor());
      if (records) {
        const int64_t first = records->RecordCount;
        auto keptRow = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(records->MemoryRecordSize));
        distinctRows = std::make_unique<TKRVDistinctRows>(std::move(columns), [records, first, keptRow](size_t n) {
          records->ReadRecord(first + static_cast<int64_t>(n), keptRow->data());
          return static_cast<const uint8_t*>(keptRow->data());
        });
      } else {
        distinctRows = std::make_unique<TKRVDistinctRows>(std::move(columns));
      }
    } else {
      FDistinctInMemory = false;
      table.AddIndex(GetUniqueName("TEMPORARY_INDEX_"), DistinctIndexFields(), ixUnique);
    }
  }
  const auto repeatsLastBuilt = [&](const uint8_t* row) {
    if (lastBuilt.empty()) return false;
    const uint8_t* last = lastBuilt.data();
    for (const TDistinctBytes& column : distinctBytes) {
      const bool isNull = IsBitSet(column.FieldNo, row);
      if (isNull != IsBitSet(column.FieldNo, last)) return false;
      if (!isNull && std::memcmp(row + column.Offset, last + column.Offset, column.Size) != 0) return false;
    }
    return true;
  };
  int64_t counter = 0;
  int64_t stored = 0;
  // Once the first row has taught the copies, the leaf's walk may read only
  // the fields they copy; its cursor reads whole records again when the
  // fill ends, however it ends.
  struct TCopiedFieldsReset {
    TKRVCursor* Cursor = nullptr;
    bool Asked = false;
    ~TCopiedFieldsReset() {
      if (Cursor) Cursor->ReadFields.clear();
    }
  } copiedFields;
  const auto readCopiedFieldsOnly = [&] {
    if (copiedFields.Asked || !FFixedResultRow) return;
    copiedFields.Asked = true;
    std::vector<int32_t> fields;
    if (TKRVCursor* cursor = CopiedFieldsCursor(fields)) {
      copiedFields.Cursor = cursor;
      cursor->ReadFields = std::move(fields);
    }
  };
  FRowCondition.reset();
  if (FCondition && gKRVFastRowConditions && !FIsGroupBy) FRowCondition = TRowCondition::Make(*this, FCondition->Root());
  struct TRowConditionReset {
    std::unique_ptr<TRowCondition>& Condition;
    ~TRowConditionReset() { Condition.reset(); }
  } rowConditionReset{FRowCondition};
  ResultFirst();
  while (!ResultEof()) {
    if (FRowCount >= 0 && stored >= FRowCount) break;
    if (FCondition && !(FRowCondition ? FRowCondition->Truth() == 1 : FCondition->GetBooleanValue())) {
      ResultNext();
      continue;
    }
    // The window counts the rows that meet the condition: TOP n, m starts
    // at the m-th row of the operator's output, not of its input.
    ++counter;
    if (FFirstRow >= 0 && counter < FFirstRow) {
      ResultNext();
      continue;
    }
    if (FDistinct && distinctBytes.empty()) {
      bool repeated = stored > 0;
      for (size_t k = 0; k < current.size(); ++k) {
        GetFieldValue(current[k], FDistinctLinks[k], true);
        if (!SameValue(current[k], previous[k])) repeated = false;
        std::swap(current[k], previous[k]);
      }
      if (repeated) {
        ResultNext();
        continue;
      }
    }
    if (holding) {
      uint8_t* row = holdRow();
      BuildResultRow(*table.Cursor(), row);
      readCopiedFieldsOnly();
      ++stored;
      if (held.size() * rowBytes > gKRVSortedFillBytes) {
        storeHeld(nullptr);
        holding = false;
      }
      ResultNext();
      continue;
    }
    if (direct) {
      TKRVCursor& dest = *table.Cursor();
      BuildResultRow(dest, record->Data());
      readCopiedFieldsOnly();
      // Rows kept in memory find a repeat of the last row as any other.
      if (!distinctBytes.empty() && !distinctRows) {
        if (stored > 0 && repeatsLastBuilt(record->Data())) {
          ResultNext();
          continue;
        }
        lastBuilt.assign(record->Data(), record->Data() + dest.DataSize);
      }
      if (distinctRows) {
        if (!distinctRows->Add(record->Data())) {
          ResultNext();
          continue;
        }
        PostResultRow(dest, record->Data());
        ++stored;
        ResultNext();
        continue;
      }
      // A DISTINCT row the unique index already holds is left out, as the
      // component's insert would leave it. From the check to the insert the
      // index may keep where the check found the key's place.
      std::optional<TKRVKeyInsertScope> insertSpan;
      if (FDistinct) insertSpan.emplace();
      if (FDistinct && !BuiltRowAccepted(dest, record->Data())) {
        ResultNext();
        continue;
      }
      PostResultRow(dest, record->Data());
      insertSpan.reset();
      ++stored;
      ResultNext();
      continue;
    }
    table.Insert();
    for (size_t k = 0; k < FResultOrder.size(); ++k) CopyFieldToResult(FResultOrder[k], static_cast<int32_t>(k));
    if (FDistinct && !CheckResultConstraints()) {
      table.Cancel();
    } else {
      table.Post();
      ++stored;
    }
    ResultNext();
  }
  if (holding) {
    const std::vector<uint32_t> order = OrderHeldRows(sortColumns, held);
    storeHeld(&order);
    // The rows are stored in order: no order index is made.
    FreeOrderLists();
  }
  // The row window is spent: a later pass must not apply it again.
  FRowCount = -1;
  FFirstRow = -1;
  if (direct) table.First();
}

bool TKRVAO::BuiltRowAccepted(TKRVCursor& dest, uint8_t* record) {
  TKRVCursorBufferGuard to(dest, record);
  return dest.CheckConstraints(true);
}

bool TKRVAO::CheckResultConstraints() {
  TKRVCursor& cursor = *FResultTable->Cursor();
  uint8_t* saved = cursor.RecordBuffer;
  cursor.RecordBuffer = FResultTable->CurrentRecordBuffer();
  bool accepted = false;
  try {
    accepted = cursor.CheckConstraints(true);
  } catch (...) {
    cursor.RecordBuffer = saved;
    throw;
  }
  cursor.RecordBuffer = saved;
  return accepted;
}

void TKRVAO::CopyFieldToResult(int32_t linkNo, int32_t resultFieldNo) {
  TKRVDataSet* dataSet = nullptr;
  int32_t fieldNo = -1;
  if (FindSourceDataSet(linkNo, dataSet, fieldNo)) {
    dataSet->CopyFieldValue(fieldNo, true, resultFieldNo, FResultTable.get());
    return;
  }
  GetFieldValue(FScratch, linkNo, false);
  FResultTable->SetFieldValue(FScratch, resultFieldNo, true);
  FScratch.Clear();
}

void TKRVAO::FinishResult() {
  if (HasOrderBy() && FRowCount < 0 && !FDistinct) {
    MapOrderByNames();
    FResultTable->SetIndexName(MakeOrderIndex(false));
  }
  KeepLinkOrigins();
  for (int32_t i = 0; i < LinkCount(); ++i) {
    TKRVFieldLink& link = MutableLink(i);
    const int32_t fieldNo = ResultFieldOf(i);
    if (fieldNo < 0) {
      // A hidden column has no field: it can no longer be read.
      link.SourceOperator = nullptr;
      link.SourceDataSet = nullptr;
      continue;
    }
    link.SourceDataSet = FResultTable.get();
    link.SourceFieldNo = fieldNo;
    link.SourceOperator = nullptr;
    link.IsExpression = false;
    link.IsAggregate = false;
    link.Expression.reset();
  }
  FIsMaterialised = true;
  FinishedFilling();
  FLeft.reset();
  FRight.reset();
}

void TKRVAO::MapOrderByNames() {
  for (std::string& name : FOrderByFields) {
    bool isField = false;
    for (const std::string& field : FResultFieldNames) isField = isField || Same(field, name);
    if (isField) continue;
    for (size_t i = 0; i < FResultDisplayNames.size(); ++i)
      if (Same(FResultDisplayNames[i], name)) {
        name = Up(FResultFieldNames[i]);
        break;
      }
  }
}

std::string TKRVAO::BuildOrderField(const std::vector<std::string>& which, const char* mark) const {
  std::vector<std::string> names;
  for (size_t i = 0; i < FOrderByFields.size(); ++i)
    if (!mark || which[i] == mark) names.push_back(FOrderByFields[i]);
  return Join(names);
}

std::string TKRVAO::DistinctIndexFields() const {
  std::vector<std::string> names;
  for (int32_t linkNo : FDistinctLinks) names.push_back(Link(linkNo).FieldName);
  return Join(names);
}

std::string TKRVAO::MakeOrderIndex(bool beforeCreate) {
  const std::string name = GetUniqueName("TEMPORARY_INDEX_");
  const std::string fields = BuildOrderField(FOrderByFields, nullptr);
  const std::string desc = BuildOrderField(FOrderByDirections, "DESC");
  const std::string noCase = BuildOrderField(FOrderByCaseModes, "NO_CASE");
  if (beforeCreate) {
    TKRVAdvIndexDef& index = *FResultTable->AdvIndexDefs().Add();
    index.Name = name;
    index.Fields = fields;
    index.DescFields = desc;
    index.CaseInsFields = noCase;
  } else {
    FResultTable->AddIndex(name, fields, 0, desc, noCase);
  }
  return name;
}

void TKRVAO::ApplyOrderIndex(bool freeLists) {
  if (!FResultTable) KRVRaise(gAOMessages, 10308);
  try {
    MapOrderByNames();
    if (HasOrderBy() && FResultTable->IndexName().empty() && FResultTable->IndexFieldNames().empty()) {
      std::string indexName;
      bool created = false;
      FResultTable->CreateIndexForFields(FOrderByFields, FOrderByDirections, FOrderByCaseModes, indexName, created);
      FResultTable->SetIndexName(indexName);
    }
  } catch (...) {
    if (freeLists) FreeOrderLists();
    throw;
  }
  if (freeLists) FreeOrderLists();
}

// ---------------------------------------------------------------- leaves

bool TKRVAO::OpenTables() {
  if (FIsTableOperator) {
    try {
      FResultTable->Open();
    } catch (...) {
      try {
        FResultTable->Close();
      } catch (...) {
      }
      return false;
    }
    return true;
  }
  bool ok = true;
  for (TKRVAO* input : {FLeft.get(), FRight.get()})
    if (input) ok = input->OpenTables() && ok;
  return ok;
}

bool TKRVAO::LockTables(int32_t tries, int32_t delayMs) {
  std::vector<std::string> tables;
  return LockLeaves(tables, tries, delayMs);
}

namespace {

// Table locks of kind 1 held for operator trees, by session, database and
// table, with the number of leaves sharing each. A second leaf on a table
// (a self-join, or a subquery's tree reading a table the statement holds)
// shares the lock instead of waiting on it.
std::mutex gLeafLockMutex;
std::map<std::string, int>& LeafLocks() {
  static auto* locks = new std::map<std::string, int>;
  return *locks;
}

std::string LeafLockKey(TKRVTable& table) {
  return std::to_string(reinterpret_cast<uintptr_t>(table.EngineSession)) + "|" + Up(table.DatabaseName()) + "|" +
         Up(table.TableName());
}

}  // namespace

bool TKRVAO::LockLeaves(std::vector<std::string>& tables, int32_t tries, int32_t delayMs) {
  if (!FIsTableOperator) {
    // Left before right; a refused lock ends the walk, so no further table
    // is waited for in a pass that has failed already.
    for (TKRVAO* input : {FLeft.get(), FRight.get()})
      if (input && !input->LockLeaves(tables, tries, delayMs)) return false;
    return true;
  }
  if (FTablesLocked || !FResultTable->Active() || !FResultTable->Cursor()) return true;
  TKRVCursor& cursor = *FResultTable->Cursor();
  if (gKRVOwnLeafLocksSingleUser && !(cursor.Session && cursor.Session->MultiUser)) {
    // A single-user session's table locks are granted at once and a second
    // leaf on the table never waits for the first: each leaf takes and
    // releases its own, with no shared entry to keep.
    if (!cursor.LockTable(1, tries, delayMs, 0)) return false;
    FTablesLocked = true;
    FLeafLockOwn = true;
    return true;
  }
  // The release takes the key the lock was taken under.
  if (FLeafLockKey.empty()) FLeafLockKey = LeafLockKey(*FResultTable);
  const std::string& key = FLeafLockKey;
  std::lock_guard<std::mutex> guard(gLeafLockMutex);
  auto found = LeafLocks().find(key);
  if (found == LeafLocks().end()) {
    if (!FResultTable->Cursor()->LockTable(1, tries, delayMs, 0)) return false;
    found = LeafLocks().emplace(key, 0).first;
  }
  ++found->second;
  FTablesLocked = true;
  tables.push_back(key);
  return true;
}

bool TKRVAO::ReleaseLeafLock() {
  if (!FTablesLocked) return true;
  FTablesLocked = false;
  if (FLeafLockOwn) {
    FLeafLockOwn = false;
    if (!FResultTable->Active() || !FResultTable->Cursor()) return false;
    return FResultTable->Cursor()->UnlockTable(1, 0);
  }
  const std::string& key = FLeafLockKey;
  std::lock_guard<std::mutex> guard(gLeafLockMutex);
  auto found = LeafLocks().find(key);
  if (found == LeafLocks().end() || --found->second > 0) return true;
  LeafLocks().erase(found);
  // The lock belongs to the session and table, so the last leaf releases it
  // through its own cursor.
  if (!FResultTable->Active() || !FResultTable->Cursor()) return false;
  return FResultTable->Cursor()->UnlockTable(1, 0);
}

bool TKRVAO::UnlockTables() {
  if (!FIsTableOperator) {
    bool ok = true;
    for (TKRVAO* input : {FLeft.get(), FRight.get()})
      if (input) ok = input->UnlockTables() && ok;
    return ok;
  }
  return ReleaseLeafLock();
}
