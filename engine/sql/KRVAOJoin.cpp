#include "engine/sql/KRVAOJoin.h"

#include <algorithm>
#include <cstring>

#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/sql/KRVAOMessages.h"
#include "engine/sql/KRVAORowCondition.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/storage/KRVTemporaryDatabase.h"
#include "engine/sql/KRVExpression.h"
#include "platform/KRVCodePage.h"

namespace {

std::string Up(const std::string& text) { return KRVAnsiUpperCase(text); }

// The inner rows a join keeps in memory for hashing, at most.
constexpr size_t kHashJoinBytes = size_t{64} << 20;

// Base types whose values are whole numbers that a 64-bit integer holds
// exactly: two of them compare equal when their integers are equal.
bool IsWholeNumberType(TKRVBaseFieldType type) { return type >= bftShortInt && type <= bftCardinal; }

// A stored INTEGER field of `record` (its null flag `fieldNo`, its value at
// `offset`): false when there is no record or the field is NULL.
bool PresentInteger(const uint8_t* record, int32_t fieldNo, int32_t offset, int32_t& value) {
  if (!record || IsBitSet(fieldNo, record)) return false;
  value = KRVGetI32LE(record + offset);
  return true;
}

// The rows of a key group an index lookup's steps pass by under one hold of
// the table, at most; the step then stops on a row as usual and takes the
// hold again.
constexpr int32_t kLookupSkipLimit = 256;

}  // namespace

bool gKRVUseHashJoins = true;
bool gKRVLookupStepsCursor = true;
bool gKRVLookupSkipsRefusedRows = true;
bool gKRVReadHashedFieldsOnly = true;

// ---------------------------------------------------------------- building

TKRVAOJoin::TKRVAOJoin(std::unique_ptr<TKRVAO> left, std::unique_ptr<TKRVSQLExpression> onCondition,
                       const TKRVFields* rightFields, const TKRVFields* leftFields, bool natural, uint8_t joinKind,
                       std::unique_ptr<TKRVAO> right)
    : TKRVAO(std::move(left), std::move(right), std::string(), std::string()), FNatural(natural) {
  const int32_t leftCount = leftFields ? leftFields->Count() : 0;
  const int32_t rightCount = rightFields ? rightFields->Count() : 0;
  if (onCondition && onCondition->IsEmpty()) onCondition.reset();
  if (joinKind == kKRVJoinInner && !onCondition && !natural && leftCount == 0 && rightCount == 0)
    joinKind = kKRVJoinCross;
  FJoinKind = joinKind;
  FOnCondition = std::move(onCondition);
  FIsInner = joinKind == kKRVJoinInner;
  FIsCross = joinKind == kKRVJoinCross;
  FIsOuter = joinKind >= kKRVJoinLeft && joinKind <= kKRVJoinFull;
  if (!FIsCross && !natural && leftCount != rightCount) KRVRaise(gAOMessages, 10330, {leftCount, rightCount});
  for (TKRVAO* input : {FLeft.get(), FRight.get()}) {
    for (int32_t i = 0; i < input->LinkCount(); ++i) {
      const TKRVFieldLink& source = input->Link(i);
      TKRVFieldLink link;
      link.FieldName = source.FieldName;
      link.DataType = source.DataType;
      link.Size = source.Size;
      link.Hidden = source.Hidden;
      link.BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
      link.BlobCompressionLevel = source.BlobCompressionLevel;
      link.BlobBlockSize = source.BlobBlockSize;
      link.SourceOperator = input;
      link.SourceFieldNo = i;
      FLinks.push_back(std::move(link));
    }
  }
  if (natural) {
    PairNaturalColumns();
  } else if (!FIsCross) {
    LookUpJoinFields(leftFields, FLeftJoinFields, 10331);
    LookUpJoinFields(rightFields, FRightJoinFields, 10332);
  }
  for (size_t k = 0; k < FLeftJoinFields.size(); ++k) {
    int32_t& a = FLeftJoinFields[k];
    int32_t& b = FRightJoinFields[k];
    if (Link(a).SourceOperator == Link(b).SourceOperator)
      KRVRaise(gAOMessages, 10334, {Link(a).FieldName, Link(b).FieldName, a, b});
    if (Link(a).SourceOperator == FRight.get()) std::swap(a, b);
  }
  FHasJoinFields = !FLeftJoinFields.empty();
  OrderInputs();
  MakeFieldNames();
  FIsMaterialised = false;
}

TKRVAOJoin::~TKRVAOJoin() = default;

void TKRVAOJoin::LookUpJoinFields(const TKRVFields* fields, std::vector<int32_t>& links, int32_t code) {
  for (int32_t i = 0; fields && i < fields->Count(); ++i) {
    const TKRVSelectListItem& item = fields->Item(i);
    std::vector<int32_t> found;
    const int32_t count = FindFields(item.FieldName, item.TableName, false, false, &found, true);
    if (count != 1) KRVRaise(gAOMessages, code, {item.TableName, item.FieldName, i, count});
    links.push_back(found.front());
  }
}

void TKRVAOJoin::PairNaturalColumns() {
  const int32_t leftLinks = FLeft->LinkCount();
  for (int32_t r = leftLinks; r < LinkCount(); ++r) {
    for (int32_t l = 0; l < leftLinks; ++l) {
      if (Up(Link(l).FieldName) != Up(Link(r).FieldName)) continue;
      const std::string name = Link(l).FieldName;
      FLeftJoinFields.push_back(l);
      FRightJoinFields.push_back(r);
      MutableLink(l).Hidden = false;
      MutableLink(r).Hidden = false;
      FLeft->FindFields(name, std::string(), false, false, nullptr, true);
      FRight->FindFields(name, std::string(), false, false, nullptr, true);
      break;
    }
  }
}

void TKRVAOJoin::OrderInputs() {
  if (!FHasJoinFields) return;
  auto names = [&](const std::vector<int32_t>& links) {
    std::string text;
    for (size_t k = 0; k < links.size(); ++k) {
      const TKRVFieldLink& link = Link(links[k]);
      text += (k ? ";" : "") + link.SourceOperator->GetLinkName(link.SourceFieldNo);
    }
    return text;
  };
  FLeft->SetOrderBy(names(FLeftJoinFields), std::string(), std::string());
  FRight->SetOrderBy(names(FRightJoinFields), std::string(), std::string());
}

void TKRVAOJoin::FilterMatches(std::vector<int32_t>& matches, const std::string& tableName) {
  if (!tableName.empty() || matches.size() != 2 || !(FNatural || FUsingColumns)) return;
  for (size_t k = 0; k < FLeftJoinFields.size(); ++k) {
    const int32_t a = FLeftJoinFields[k];
    const int32_t b = FRightJoinFields[k];
    if ((matches[0] == a && matches[1] == b) || (matches[0] == b && matches[1] == a)) {
      const bool rightPreserved = FJoinKind == kKRVJoinRight;
      const TKRVAO* keep = rightPreserved ? FRight.get() : FLeft.get();
      matches = {Link(a).SourceOperator == keep ? a : b};
      return;
    }
  }
}

// ---------------------------------------------------------------- opening

void TKRVAOJoin::Open(bool isTopLevel, TKRVAO* outerAO, TKRVCursor* outerCursor) {
  if (FOnCondition) FOnCondition->BindToAO(this, outerAO, outerCursor);
  PlanIndexLookup();
  PlanHashJoin();
  TKRVAO::Open(isTopLevel, outerAO, outerCursor);
}

bool TKRVAOJoin::FindLookupIndex(TKRVAO* input, const std::vector<int32_t>& keys, const std::vector<int32_t>& others,
                                 std::string& indexName, std::vector<size_t>& order, bool& unique) {
  if (!input->IsTableOperator() || input->Distinct()) return false;
  TKRVTable* table = input->ResultTable();
  TKRVCursor* cursor = table && table->Active() ? table->Cursor() : nullptr;
  if (!cursor || !cursor->IndexDefs || !cursor->TableFieldDefs) return false;
  // The table field of each key; the pair's types must have one base type,
  // so the outer value converts to the inner field unchanged.
  std::vector<const TKRVFieldDef*> fields;
  for (size_t k = 0; k < keys.size(); ++k) {
    const TKRVFieldLink& own = Link(keys[k]);
    if (own.SourceOperator != input) return false;
    const TKRVFieldLink& leaf = input->Link(own.SourceFieldNo);
    if (leaf.SourceDataSet != table || leaf.SourceFieldNo < 0 ||
        leaf.SourceFieldNo >= cursor->TableFieldDefs->GetCount())
      return false;
    if (AdvancedTypeToBaseType(own.DataType) != AdvancedTypeToBaseType(Link(others[k]).DataType)) return false;
    fields.push_back(cursor->TableFieldDefs->GetFieldDef(leaf.SourceFieldNo));
  }
  for (int32_t i = 0; i < cursor->IndexDefs->GetCount(); ++i) {
    const TKRVIndexDef* def = cursor->IndexDefs->GetIndexDef(i);
    if (def->Temporary || def->IndexKind != 0 || def->GetColumnCount() < static_cast<int32_t>(keys.size())) continue;
    order.clear();
    for (size_t c = 0; c < keys.size(); ++c) {
      const TKRVIndexColumn* column = def->GetColumn(static_cast<int32_t>(c));
      size_t k = 0;
      while (k < fields.size() && Up(fields[k]->Name) != Up(column->FieldName)) ++k;
      if (k == fields.size() || std::find(order.begin(), order.end(), k) != order.end()) break;
      if (column->CaseInsensitive && IsStringBaseType(fields[k]->BaseType)) break;
      order.push_back(k);
    }
    if (order.size() != keys.size()) continue;
    indexName = def->Name;
    unique = (def->Unique || def->Primary) && def->GetColumnCount() == static_cast<int32_t>(keys.size());
    return true;
  }
  return false;
}

void TKRVAOJoin::PlanIndexLookup() {
  FLookupPlanned = FLookup = false;
  if (!gKRVUseStoredIndexes || !FHasJoinFields || FIsCross || FJoinKind == kKRVJoinFull) return;
  std::string rightIndex, leftIndex;
  std::vector<size_t> rightOrder, leftOrder;
  bool rightUnique = false, leftUnique = false;
  const bool rightServes =
      FJoinKind != kKRVJoinRight &&
      FindLookupIndex(FRight.get(), FRightJoinFields, FLeftJoinFields, rightIndex, rightOrder, rightUnique);
  const bool leftServes =
      FJoinKind != kKRVJoinLeft &&
      FindLookupIndex(FLeft.get(), FLeftJoinFields, FRightJoinFields, leftIndex, leftOrder, leftUnique);
  if (!rightServes && !leftServes) return;
  // The inner input of an INNER join is the larger one that serves.
  bool innerIsLeft = FJoinKind == kKRVJoinRight;
  if (FJoinKind == kKRVJoinInner)
    innerIsLeft = !rightServes || (leftServes && FLeft->ResultTable()->RecordCount() >
                                                     FRight->ResultTable()->RecordCount());
  const std::vector<size_t>& order = innerIsLeft ? leftOrder : rightOrder;
  FLookupIndex = innerIsLeft ? leftIndex : rightIndex;
  FLookupUnique = innerIsLeft ? leftUnique : rightUnique;
  std::vector<int32_t> leftKeys, rightKeys;
  for (size_t k : order) {
    leftKeys.push_back(FLeftJoinFields[k]);
    rightKeys.push_back(FRightJoinFields[k]);
  }
  FLeftJoinFields = std::move(leftKeys);
  FRightJoinFields = std::move(rightKeys);
  if (innerIsLeft && FJoinKind == kKRVJoinInner) {
    // An INNER join reads its outer input as Left.
    std::swap(FLeft, FRight);
    std::swap(FLeftJoinFields, FRightJoinFields);
  }
  // The inner input needs no order. Nor does the outer one, but a stored
  // table an index already orders is read through that index (a filter is
  // then served by its range, not by a scan of the whole table).
  const bool innerLeft = FJoinKind == kKRVJoinRight;
  (innerLeft ? FLeft : FRight)->SetOrderBy(std::string(), std::string(), std::string());
  TKRVAO* outer = innerLeft ? FRight.get() : FLeft.get();
  const std::vector<int32_t>& outerKeys = innerLeft ? FRightJoinFields : FLeftJoinFields;
  TKRVStringList names, directions, caseModes;
  std::string fields;
  for (int32_t linkNo : outerKeys) {
    names.push_back(Up(outer->GetLinkName(Link(linkNo).SourceFieldNo)));
    directions.push_back("ASC");
    caseModes.push_back("CASE");
    fields += names.back() + ";";
  }
  const bool ordered = outer->IsTableOperator() && outer->ResultTable()->Active() &&
                       outer->ResultTable()->IndexExistsForFields(names, directions, caseModes);
  outer->SetOrderBy(ordered ? fields : std::string(), std::string(), std::string());
  FLookupPlanned = true;
}

void TKRVAOJoin::OrderInputForMerge(TKRVAO* input, const std::vector<int32_t>& keys) {
  TKRVStringList names, directions, caseModes;
  for (int32_t linkNo : keys) {
    names.push_back(Up(input->GetLinkName(Link(linkNo).SourceFieldNo)));
    directions.push_back("ASC");
    caseModes.push_back("CASE");
  }
  std::string indexName;
  bool created = false;
  input->ResultTable()->CreateIndexForFields(names, directions, caseModes, indexName, created);
  input->ResultTable()->SetIndexName(indexName);
}

void TKRVAOJoin::ChooseIndexLookup() {
  FLookupPlanned = false;
  const bool innerIsLeft = FJoinKind == kKRVJoinRight;
  TKRVAO* outer = innerIsLeft ? FRight.get() : FLeft.get();
  TKRVAO* inner = innerIsLeft ? FLeft.get() : FRight.get();
  // A lookup costs about five inner rows hashed, and twice a merge's read
  // of an inner row: hashing, when it serves, takes over from a fifth of
  // the inner rows on, the merge from half.
  const int64_t outerRows = outer->ResultRecordCount();
  const int64_t innerRows = inner->ResultRecordCount();
  if (outerRows * 5 > innerRows && FHashPlanned && ChooseHashJoin()) return;
  if (outerRows * 2 <= innerRows) {
    inner->ResultTable()->SetIndexName(FLookupIndex);
    FLookup = true;
    return;
  }
  OrderInputForMerge(FLeft.get(), FLeftJoinFields);
  OrderInputForMerge(FRight.get(), FRightJoinFields);
}

void TKRVAOJoin::LookUpInnerRows(TKRVAO* inner, const std::vector<int32_t>& outerKeys) {
  // The last group's scan stopped on the row after that group: the first
  // row of its own key group. When that key is this outer row's, the scan
  // starts there without a search (outer rows in key order meet their
  // groups one after the other).
  const bool pastGroup = FInnerPastGroup;
  FInnerPastGroup = false;
  FLookupIntegerKey = outerKeys.size() == 1 && IntegerOf(outerKeys[0], FLookupInteger);
  if (pastGroup && !inner->ResultEof() && InnerRowInGroup()) {
    FStep = TStep::Scan;
    return;
  }
  FLookupKey.resize(outerKeys.size());
  for (size_t k = 0; k < outerKeys.size(); ++k) {
    // A stored INTEGER key straight from its record.
    int32_t integer = 0;
    if (k == 0 && FLookupIntegerKey) {
      FLookupKey[k].SetAsInteger(FLookupInteger);
      continue;
    }
    if (IntegerOf(outerKeys[k], integer)) {
      FLookupKey[k].SetAsInteger(integer);
      continue;
    }
    GetFieldValue(FLookupKey[k], outerKeys[k], true);
    // A NULL key meets no row.
    if (FLookupKey[k].IsNull()) {
      FStep = TStep::OuterDone;
      return;
    }
  }
  FStep = inner->ResultTable()->FindKeyValues(FLookupKey) ? TStep::Scan : TStep::OuterDone;
}

bool TKRVAOJoin::StepLookupInner(TKRVAO* inner) {
  if (!gKRVLookupStepsCursor || !inner->IsTableOperator()) return false;
  TKRVTable* table = inner->ResultTable();
  TKRVCursor* cursor = table ? table->Cursor() : nullptr;
  // The data set shows the cursor's own row as the last of its window, and
  // nothing runs when it moves.
  if (!cursor || cursor->BeforeFirst || cursor->AfterLast || table->State() != TKRVDataSetState::dsBrowse ||
      table->Eof() || table->CalcFieldsSize() != 0 || table->Filtered() || table->WindowCount() < 1 ||
      table->ActiveIndex() != table->WindowCount() - 1 || !table->ReadRunIsQuiet())
    return false;
  uint8_t* record = table->CurrentRecordBuffer();
  if (!record || TKRVRecordID::Load(record + cursor->DataSize) != cursor->RecordID) return false;
  cursor->RecordBuffer = record;
  // Anything but a record found (0: the end, a record gone) is left to the
  // data set's own step from where the cursor stands, as before.
  if (!InnerSkipServes(table)) return cursor->GetRecord(static_cast<uint8_t>(TKRVGetMode::gmNext)) == 0;
  // A row of the group the WHERE refuses would come out of the join only
  // to be left out of its result: the table's steps pass it by, all under
  // one hold of the table. It met the outer row all the same (no ON beyond
  // the key), so that row gets no row of NULLs. The row the steps stop on
  // goes the usual way: out of the group, or one the WHERE may keep.
  FSkipRecord = record;
  int32_t skipped = 0;
  const int32_t result = cursor->GetRecordSkipping(static_cast<uint8_t>(TKRVGetMode::gmNext),
                                                   TKRVRecordFilterMethod{&SkipRefusedInnerRow, this},
                                                   kLookupSkipLimit, skipped);
  FMatchCount += skipped;
  return result == 0;
}

bool TKRVAOJoin::InnerSkipServes(TKRVTable* table) {
  if (!FLookupIntegerKey || !FRowCondition || !gKRVLookupSkipsRefusedRows) return false;
  if (!FSkipPlanned) {
    FSkipPlanned = true;
    TKRVDataSet* dataSet = nullptr;
    FSkipServes = !FOnCondition && StoredIntegerField(InnerKeyLink(), dataSet, FSkipKeyField, FSkipKeyOffset) &&
                  dataSet == table && FRowCondition->ReadsOnly(table);
  }
  return FSkipServes;
}

bool TKRVAOJoin::SkipRefusedInnerRow(void* data, uint8_t* record) {
  auto& join = *static_cast<TKRVAOJoin*>(data);
  // The condition reads the inner data set's current record: this buffer.
  int32_t key = 0;
  if (record != join.FSkipRecord || !PresentInteger(record, join.FSkipKeyField, join.FSkipKeyOffset, key) ||
      key != join.FLookupInteger)
    return false;
  const int truth = join.FRowCondition->TruthOfRecord(record);
  return truth == 0 || truth == -1;
}

bool TKRVAOJoin::InnerRowInGroup() {
  if (FLookup && FLookupIntegerKey) {
    int32_t value = 0;
    if (IntegerOf(InnerKeyLink(), value))
      return value == FLookupInteger;
  }
  return InnerPosition() == 0;
}

void TKRVAOJoin::PlanHashJoin() {
  FHashPlanned = FHash = FHashBuilt = false;
  if (!gKRVUseHashJoins || !FHasJoinFields || FIsCross || FJoinKind == kKRVJoinFull || FLeftJoinFields.size() != 1)
    return;
  if (!IsWholeNumberType(AdvancedTypeToBaseType(Link(FLeftJoinFields[0]).DataType)) ||
      !IsWholeNumberType(AdvancedTypeToBaseType(Link(FRightJoinFields[0]).DataType)))
    return;
  // An input with a row window picks its rows in the order it was given.
  if (FLeft->RowCount() >= 0 || FRight->RowCount() >= 0) return;
  FHashPlanned = true;
  if (FLookupPlanned) return;  // the lookup plan has set the orders
  FLeft->SetOrderBy(std::string(), std::string(), std::string());
  FRight->SetOrderBy(std::string(), std::string(), std::string());
}

bool TKRVAOJoin::ChooseHashJoin() {
  FHashPlanned = false;
  // The inputs change places only once hashing is sure: a refusal leaves
  // them as the lookup plan set them.
  const bool swap = FJoinKind == kKRVJoinInner && FRight->ResultRecordCount() > FLeft->ResultRecordCount();
  TKRVAO* inner = FJoinKind == kKRVJoinRight || swap ? FLeft.get() : FRight.get();
  // Every column of the inner input must lie in its data set's record: the
  // copies stand in for that record.
  TKRVTable* table = inner->ResultTable();
  TKRVCursor* cursor = table && table->Active() ? table->Cursor() : nullptr;
  if (!cursor || !cursor->TableFieldDefs || cursor->RecordBufferSize <= 0) return false;
  for (int32_t i = 0; i < inner->LinkCount(); ++i) {
    const TKRVFieldLink& link = inner->Link(i);
    if (link.IsExpression || (link.SourceDataSet && link.SourceDataSet != table) ||
        (!link.SourceDataSet && link.SourceOperator))
      return false;
  }
  const TKRVFieldDefs& defs = *cursor->TableFieldDefs;
  for (int32_t f = 0; f < defs.GetCount(); ++f)
    if (IsBLOBBaseType(defs.GetFieldDef(f)->BaseType)) return false;
  std::vector<std::pair<size_t, size_t>> runs;
  if (!PlanHashRowRuns(inner, swap, *cursor, runs)) return false;
  size_t rowSize = 0;
  for (const auto& run : runs) rowSize += run.second;
  const int64_t rows = inner->ResultRecordCount();
  if (rowSize == 0 || rows < 0 || static_cast<size_t>(rows) > kHashJoinBytes / rowSize) return false;
  if (swap) {
    std::swap(FLeft, FRight);
    std::swap(FLeftJoinFields, FRightJoinFields);
  }
  FHashRuns = std::move(runs);
  FHashRowSize = rowSize;
  FHash = true;
  return true;
}

bool TKRVAOJoin::PlanHashRowRuns(TKRVAO* inner, bool swapped, const TKRVCursor& cursor,
                                 std::vector<std::pair<size_t, size_t>>& runs) {
  const TKRVFieldDefs& defs = *cursor.TableFieldDefs;
  const auto bufferSize = static_cast<size_t>(cursor.RecordBufferSize);
  const auto dataSize = static_cast<size_t>(cursor.DataSize);
  if (defs.GetCount() == 0 || dataSize > bufferSize) return false;
  // The fields lie behind the null bitmap.
  const int32_t firstOffset = defs.GetFieldDef(0)->Offset;
  if (firstOffset < 0 || static_cast<size_t>(firstOffset) > dataSize) return false;
  const auto bitmapSize = static_cast<size_t>(firstOffset);
  // The fields anything reads from the inner record while the join fills:
  // a column is read only once something refers to it, and referring
  // unhides it in the input and here (the result's columns, conditions,
  // DISTINCT, the join columns). A hidden column is never read.
  std::vector<bool> needed(static_cast<size_t>(defs.GetCount()), false);
  const auto need = [&](int32_t innerLinkNo) {
    if (innerLinkNo < 0 || innerLinkNo >= inner->LinkCount()) return false;
    const int32_t field = inner->Link(innerLinkNo).SourceFieldNo;
    if (field < 0 || field >= defs.GetCount()) return false;
    needed[static_cast<size_t>(field)] = true;
    return true;
  };
  for (int32_t i = 0; i < inner->LinkCount(); ++i)
    if (inner->Link(i).SourceDataSet && !inner->Link(i).Hidden && !need(i)) return false;
  for (int32_t i = 0; i < LinkCount(); ++i) {
    const TKRVFieldLink& link = Link(i);
    if (link.SourceOperator == inner && !link.Hidden && !need(link.SourceFieldNo)) return false;
  }
  // The inner side's join column, before the inputs change places.
  const bool innerKeysLeft = FJoinKind == kKRVJoinRight || swapped;
  const int32_t keyLink = (innerKeysLeft ? FLeftJoinFields : FRightJoinFields)[0];
  if (Link(keyLink).SourceOperator != inner || !need(Link(keyLink).SourceFieldNo)) return false;
  // The null bitmap, the needed fields (neighbours in one run) and the
  // record id behind the fields.
  runs.clear();
  const auto add = [&](size_t at, size_t size) {
    if (size == 0) return;
    if (!runs.empty() && runs.back().first + runs.back().second == at)
      runs.back().second += size;
    else
      runs.emplace_back(at, size);
  };
  add(0, bitmapSize);
  FHashFields.clear();
  for (int32_t f = 0; f < defs.GetCount(); ++f) {
    if (!needed[static_cast<size_t>(f)]) continue;
    FHashFields.push_back(f);
    const TKRVFieldDef& def = *defs.GetFieldDef(f);
    if (def.Offset < 0 || static_cast<size_t>(def.Offset) + static_cast<size_t>(def.DataSize) > dataSize) return false;
    add(static_cast<size_t>(def.Offset), static_cast<size_t>(def.DataSize));
  }
  add(dataSize, bufferSize - dataSize);
  return true;
}

bool TKRVAOJoin::HashKeyOf(int32_t linkNo, int64_t& value) {
  int32_t narrow = 0;
  if (IntegerOf(linkNo, narrow)) {
    value = narrow;
    return true;
  }
  GetFieldValue(FLeftValue, linkNo, true);
  if (FLeftValue.IsNull()) return false;
  value = FLeftValue.GetAsLargeInt();
  return true;
}

void TKRVAOJoin::FindOuterKeyField() {
  if (!StoredIntegerField(OuterKeyLink(), FOuterKeySet, FOuterKeyField, FOuterKeyOffset)) FOuterKeySet = nullptr;
}

bool TKRVAOJoin::OuterHashKey(int64_t& value) {
  if (!FOuterKeySet) return HashKeyOf(OuterKeyLink(), value);
  int32_t key = 0;
  if (!PresentInteger(FOuterKeySet->CurrentRecordBuffer(), FOuterKeyField, FOuterKeyOffset, key)) return false;
  value = key;
  return true;
}

void TKRVAOJoin::BuildHashTable(TKRVAO* inner) {
  FHashBuilt = true;
  FHashRows.clear();
  FHashBlocks.clear();
  FHashRowAt.clear();
  FHashKeys.Clear();
  FHashNext.clear();
  const int32_t keyLink = InnerKeyLink();
  TKRVTable* table = inner->ResultTable();
  FHashSqueezed = FHashRowSize >= kHashSqueezeFromBytes && FHashRowSize <= 0xFFFF;
  FHashCopy.assign(FHashSqueezed ? FHashRowSize : 0, 0);
  FHashStored.assign(FHashSqueezed ? FHashRowSize + 4 : 0, 0);
  // Room for every inner row at once (the plan knows their number), not a
  // copy of the rows so far at each doubling.
  const int64_t expected = inner->ResultRecordCount();
  if (expected > 0) {
    if (FHashSqueezed)
      FHashRowAt.reserve(static_cast<size_t>(expected));
    else
      FHashRows.reserve(static_cast<size_t>(expected) * FHashRowSize);
    FHashNext.reserve(static_cast<size_t>(expected));
  }
  FHashKeys.Reserve(expected > 0 ? static_cast<size_t>(expected) : 0);
  const bool savedLeft = FLeftNull, savedRight = FRightNull;
  FLeftNull = FRightNull = false;
  // The walk over a wide inner table reads only the fields the copies keep;
  // its cursor reads whole records again once the copies are made, however
  // the build ends.
  struct TReadFieldsReset {
    TKRVCursor* Cursor = nullptr;
    ~TReadFieldsReset() {
      if (Cursor) Cursor->ReadFields.clear();
    }
  } readFields;
  if (TKRVCursor* cursor = HashWalkCursor(inner)) {
    readFields.Cursor = cursor;
    cursor->ReadFields = FHashFields;
  }
  for (inner->ResultFirst(); !inner->ResultEof(); inner->ResultNext()) {
    int64_t key = 0;
    if (!HashKeyOf(keyLink, key)) continue;
    const uint8_t* record = table->CurrentRecordBuffer();
    if (!record) continue;
    const auto row = static_cast<int32_t>(FHashNext.size());
    // The row's runs go straight to the end of the copies, or to the
    // buffer a squeezed copy is made from.
    if (!FHashSqueezed) FHashRows.resize(FHashRows.size() + FHashRowSize);
    uint8_t* copy = FHashSqueezed ? FHashCopy.data() : FHashRows.data() + FHashRows.size() - FHashRowSize;
    for (const auto& [at, size] : FHashRuns) {
      std::memcpy(copy, record + at, size);
      copy += size;
    }
    if (FHashSqueezed) {
      const auto stored = static_cast<size_t>(TKRVTemporaryRecordManager::SqueezeRecord(
          FHashCopy.data(), static_cast<int32_t>(FHashRowSize), FHashStored.data()));
      if (FHashBlocks.empty() || FHashBlocks.back().capacity() - FHashBlocks.back().size() < stored) {
        FHashBlocks.emplace_back();
        FHashBlocks.back().reserve(std::max(kHashBlockBytes, stored));
      }
      auto& block = FHashBlocks.back();
      FHashRowAt.push_back(block.data() + block.size());
      block.insert(block.end(), FHashStored.data(), FHashStored.data() + stored);  // within its room: never moves
    }
    FHashNext.push_back(-1);
    TKRVJoinKeyGroups::TSlot& group = FHashKeys.Place(key);
    if (group.First < 0)
      group.First = row;
    else
      FHashNext[static_cast<size_t>(group.Last)] = row;
    group.Last = row;
  }
  FLeftNull = savedLeft;
  FRightNull = savedRight;
  if (readFields.Cursor) {
    readFields.Cursor->ReadFields.clear();
    readFields.Cursor = nullptr;
  }
  // The inner data set stands on a record again: its current record is
  // where each copy goes.
  inner->ResultFirst();
}

TKRVCursor* TKRVAOJoin::HashWalkCursor(TKRVAO* inner) const {
  if (!gKRVReadHashedFieldsOnly || FHashFields.empty() || !inner->IsTableOperator()) return nullptr;
  TKRVTable* table = inner->ResultTable();
  TKRVCursor* cursor = table && table->Active() ? table->Cursor() : nullptr;
  // A walk in the table's own order over every record: one in an index's
  // order, within a range or a filter reads whole records.
  if (!cursor || !cursor->TableFieldDefs || cursor->CurrentIndexID != -1 || cursor->HasRestrictions() ||
      table->CalcFieldsSize() != 0)
    return nullptr;
  // A narrow record is converted whole in one or two copies, cheaper than
  // a plan for some of its fields.
  constexpr int32_t kNarrowRecordBytes = 256;
  if (cursor->TableFieldDefs->GetStoredRecordSize() <= kNarrowRecordBytes) return nullptr;
  return cursor;
}

void TKRVAOJoin::FinishedFilling() {
  decltype(FHashRows)().swap(FHashRows);
  decltype(FHashBlocks)().swap(FHashBlocks);
  decltype(FHashRowAt)().swap(FHashRowAt);
  decltype(FHashNext)().swap(FHashNext);
  FHashKeys.Clear();
}

void TKRVJoinKeyGroups::Reserve(size_t keys) {
  size_t slots = 16;
  while (slots < keys * 2) slots *= 2;
  if (slots <= FSlots.size()) return;
  TSlots old;
  old.swap(FSlots);
  FSlots.assign(slots, TSlot{0, -1, -1});
  FCount = 0;
  for (const TSlot& slot : old)
    if (slot.First >= 0) Place(slot.Key) = slot;
}

TKRVJoinKeyGroups::TSlot& TKRVJoinKeyGroups::Place(int64_t key) {
  if ((FCount + 1) * 2 > FSlots.size()) Reserve(std::max(FCount + 1, FSlots.size()));
  const size_t mask = FSlots.size() - 1;
  for (size_t at = SlotOf(key);; at = (at + 1) & mask) {
    TSlot& slot = FSlots[at];
    if (slot.First < 0) {
      slot.Key = key;
      ++FCount;
      return slot;
    }
    if (slot.Key == key) return slot;
  }
}

int32_t TKRVJoinKeyGroups::FirstOf(int64_t key) const {
  if (FSlots.empty()) return -1;
  const size_t mask = FSlots.size() - 1;
  for (size_t at = SlotOf(key);; at = (at + 1) & mask) {
    const TSlot& slot = FSlots[at];
    if (slot.First < 0) return -1;
    if (slot.Key == key) return slot.First;
  }
}

void TKRVAOJoin::InputsOpened() {
  if (FLookupPlanned) {
    ChooseIndexLookup();
  } else if (FHashPlanned && !ChooseHashJoin()) {
    OrderInputForMerge(FLeft.get(), FLeftJoinFields);
    OrderInputForMerge(FRight.get(), FRightJoinFields);
  }
  if (FLookup || FHash) return;
  if (FJoinKind != kKRVJoinInner && FJoinKind != kKRVJoinFull) return;
  if (FRight->ResultRecordCount() >= FLeft->ResultRecordCount()) return;
  std::swap(FLeft, FRight);
  std::swap(FLeftJoinFields, FRightJoinFields);
}

int64_t TKRVAOJoin::GetRecordCount() {
  if (FIsMaterialised) return TKRVAO::GetRecordCount();
  if (!FIsCross) return 0;
  return FLeft->ResultRecordCount() * FRight->ResultRecordCount();
}

// ---------------------------------------------------------------- comparing

bool TKRVAOJoin::StoredIntegerField(int32_t linkNo, TKRVDataSet*& dataSet, int32_t& fieldNo, int32_t& offset) {
  dataSet = nullptr;
  fieldNo = -1;
  if (!FindSourceDataSet(linkNo, dataSet, fieldNo) || !dataSet->Cursor()) return false;
  const TKRVFieldDefs* defs = dataSet->Cursor()->TableFieldDefs.get();
  if (!defs || fieldNo < 0 || fieldNo >= defs->GetCount()) return false;
  const TKRVFieldDef& def = *defs->GetFieldDef(fieldNo);
  if (def.BaseType != bftInteger) return false;
  offset = def.Offset;
  return true;
}

bool TKRVAOJoin::IntegerOf(int32_t linkNo, int32_t& value) {
  // The inputs are filled before the join steps, so where a column lies
  // stays put while it steps: it is looked up once. A side the join reads
  // as NULL, or an empty data set, answers through the value instead.
  const TKRVFieldLink& own = Link(linkNo);
  if ((FLeftNull && own.SourceOperator == FLeft.get()) || (FRightNull && own.SourceOperator == FRight.get()))
    return false;
  if (FIntegerKeys.size() <= static_cast<size_t>(linkNo)) FIntegerKeys.resize(static_cast<size_t>(linkNo) + 1);
  TIntegerKey& key = FIntegerKeys[static_cast<size_t>(linkNo)];
  if (!key.DataSet) {
    const bool savedLeft = FLeftNull, savedRight = FRightNull;
    FLeftNull = FRightNull = false;
    const bool found = StoredIntegerField(linkNo, key.DataSet, key.FieldNo, key.Offset);
    FLeftNull = savedLeft;
    FRightNull = savedRight;
    if (!found) {
      key.DataSet = nullptr;
      return false;
    }
  }
  if (key.DataSet->Bof() && key.DataSet->Eof()) return false;
  return PresentInteger(key.DataSet->CurrentRecordBuffer(), key.FieldNo, key.Offset, value);
}

uint8_t TKRVAOJoin::CompareJoinFields() {
  uint8_t result = kKRVCompareEqual;
  for (size_t k = 0; k < FLeftJoinFields.size(); ++k) {
    const bool savedLeft = FLeftNull, savedRight = FRightNull;
    FLeftNull = FRightNull = false;
    // Two present INTEGER columns compare straight from their rows.
    int32_t left = 0, right = 0;
    const bool integers = IntegerOf(FLeftJoinFields[k], left) && IntegerOf(FRightJoinFields[k], right);
    if (!integers) {
      GetFieldValue(FLeftValue, FLeftJoinFields[k], true);
      GetFieldValue(FRightValue, FRightJoinFields[k], true);
    }
    FLeftNull = savedLeft;
    FRightNull = savedRight;
    if (integers) {
      result = left < right ? kKRVCompareLess : left > right ? kKRVCompareGreater : kKRVCompareEqual;
    } else {
      try {
        result = FLeftValue.Compare(FRightValue, true, false, false);
      } catch (const EKRVException& e) {
        KRVRaise(gAOMessages, 10328, {Link(FLeftJoinFields[k]).FieldName, Link(FRightJoinFields[k]).FieldName,
                                      e.Message()});
      }
    }
    if (result != kKRVCompareEqual) break;
  }
  return result;
}

bool TKRVAOJoin::KeyHasNull(const std::vector<int32_t>& links) {
  for (int32_t linkNo : links) {
    GetFieldValue(FLeftValue, linkNo, true);
    if (FLeftValue.IsNull()) return true;
  }
  return false;
}

bool TKRVAOJoin::OnConditionTrue() {
  if (!FOnCondition) return true;
  const bool savedLeft = FLeftNull, savedRight = FRightNull;
  FLeftNull = FRightNull = false;
  bool result = false;
  try {
    result = FOnCondition->GetBooleanValue();
  } catch (...) {
    FLeftNull = savedLeft;
    FRightNull = savedRight;
    throw;
  }
  FLeftNull = savedLeft;
  FRightNull = savedRight;
  return result;
}

// ---------------------------------------------------------------- rows

void TKRVAOJoin::First() {
  FIntegerKeys.clear();
  FSkipPlanned = false;
  FInnerPastGroup = false;
  if (FHash && !FHashBuilt) BuildHashTable(FJoinKind == kKRVJoinRight ? FLeft.get() : FRight.get());
  FLeft->ResultFirst();
  FRight->ResultFirst();
  FHashAt = -1;
  FJoinEof = false;
  FLeftNull = FRightNull = false;
  FAtStart = true;
  FMatchCount = 0;
  FGroup = TGroup::None;
  FGroupStart.clear();
  FLastOuterKey.clear();
  FAdvanceInner = FAdvanceRight = FPendingLeft = FPendingRight = false;
  FStep = FJoinKind == kKRVJoinFull ? TStep::Pick : TStep::NewOuter;
  if (FHash) FindOuterKeyField();
  Next();
  FAtStart = false;
}

void TKRVAOJoin::Next() {
  FLeftNull = FRightNull = false;
  if (FJoinEof) return;
  switch (FJoinKind) {
    case kKRVJoinCross:
      StepCross();
      break;
    case kKRVJoinFull:
      StepFull();
      break;
    default:
      StepOuterInner();
      break;
  }
}

void TKRVAOJoin::StepCross() {
  if (FAtStart) {
    FJoinEof = FLeft->ResultEof() || FRight->ResultEof();
    return;
  }
  FRight->ResultNext();
  if (!FRight->ResultEof()) return;
  FLeft->ResultNext();
  if (FLeft->ResultEof()) {
    FJoinEof = true;
    return;
  }
  FRight->ResultFirst();
}

int TKRVAOJoin::InnerPosition() {
  const uint8_t c = CompareJoinFields();
  if (c == kKRVCompareEqual) return 0;
  const bool outerIsLeft = FJoinKind != kKRVJoinRight;
  // The outer key has no NULL here, so a NULL is the inner row's: it sorts
  // below every value.
  if (outerIsLeft) return c == kKRVCompareLess ? 1 : -1;
  return c == kKRVCompareGreater ? 1 : -1;
}

void TKRVAOJoin::SeekInnerGroup() {
  TKRVAO* inner = FJoinKind == kKRVJoinRight ? FLeft.get() : FRight.get();
  if (FGroup == TGroup::AtEnd) {
    FStep = TStep::OuterDone;
    return;
  }
  const std::vector<int32_t>& outerKeys = FJoinKind == kKRVJoinRight ? FRightJoinFields : FLeftJoinFields;
  // An outer key above the last one sought finds its group ahead of where
  // the last group's scan stopped (the first inner row above that key, or
  // the end): going back to the last group's start would read that group
  // again for every outer row.
  if (FGroup == TGroup::Bookmark && OuterKeyAboveLast(outerKeys)) {
    // The inner input stays where it is.
  } else if (FGroup == TGroup::Bookmark) {
    inner->ResultTable()->GotoBookmark(FGroupStart);
  } else {
    inner->ResultFirst();
  }
  FLastOuterKey.resize(outerKeys.size());
  for (size_t k = 0; k < outerKeys.size(); ++k) {
    GetFieldValue(FLeftValue, outerKeys[k], true);
    FLastOuterKey[k].Assign(FLeftValue, true);
  }
  while (!inner->ResultEof() && InnerPosition() < 0) inner->ResultNext();
  if (inner->ResultEof()) {
    FGroup = TGroup::AtEnd;
    FStep = TStep::OuterDone;
    return;
  }
  // Every later outer key is at least this one: the rows before this point
  // are never needed again.
  FGroupStart = inner->ResultTable()->GetBookmark();
  FGroup = TGroup::Bookmark;
  FStep = InnerPosition() == 0 ? TStep::Scan : TStep::OuterDone;
}

bool TKRVAOJoin::OuterKeyAboveLast(const std::vector<int32_t>& outerKeys) {
  if (FLastOuterKey.size() != outerKeys.size()) return false;
  for (size_t k = 0; k < outerKeys.size(); ++k) {
    GetFieldValue(FLeftValue, outerKeys[k], true);
    uint8_t c = kKRVCompareEqual;
    try {
      c = FLeftValue.Compare(FLastOuterKey[k], true, false, false);
    } catch (const EKRVException&) {
      return false;  // the way back to the group's start reports it
    }
    if (c == kKRVCompareGreater) return true;
    if (c != kKRVCompareEqual) return false;
  }
  return false;
}

void TKRVAOJoin::StepOuterInner() {
  const bool outerIsLeft = FJoinKind != kKRVJoinRight;
  TKRVAO* outer = outerIsLeft ? FLeft.get() : FRight.get();
  TKRVAO* inner = outerIsLeft ? FRight.get() : FLeft.get();
  const std::vector<int32_t>& outerKeys = outerIsLeft ? FLeftJoinFields : FRightJoinFields;
  for (;;) {
    switch (FStep) {
      case TStep::NewOuter:
        if (outer->ResultEof() || (FIsInner && FGroup == TGroup::AtEnd)) {
          FJoinEof = true;
          return;
        }
        FMatchCount = 0;
        FAdvanceInner = false;
        if (!FHasJoinFields) {
          inner->ResultFirst();
          FStep = TStep::Scan;
        } else if (FHash) {
          int64_t key = 0;
          FHashAt = OuterHashKey(key) ? FHashKeys.FirstOf(key) : -1;
          FStep = TStep::Scan;
        } else if (FLookup) {
          LookUpInnerRows(inner, outerKeys);
        } else if (KeyHasNull(outerKeys)) {
          FStep = TStep::OuterDone;
        } else {
          SeekInnerGroup();
        }
        break;
      case TStep::Scan:
        if (FHash) {
          if (FHashAt < 0) {
            FStep = TStep::OuterDone;
            break;
          }
          uint8_t* record = inner->ResultTable()->CurrentRecordBuffer();
          if (!record) {
            FStep = TStep::OuterDone;
            break;
          }
          // A squeezed copy is made whole in FHashCopy first (the plain
          // copies are empty then: no address is taken among them).
          const uint8_t* copy = nullptr;
          if (FHashSqueezed) {
            TKRVTemporaryRecordManager::UnsqueezeRecord(FHashRowAt[static_cast<size_t>(FHashAt)],
                                                        static_cast<int32_t>(FHashRowSize), FHashCopy.data());
            copy = FHashCopy.data();
          } else {
            copy = FHashRows.data() + static_cast<size_t>(FHashAt) * FHashRowSize;
          }
          for (const auto& [at, size] : FHashRuns) {
            std::memcpy(record + at, copy, size);
            copy += size;
          }
          FHashAt = FHashNext[static_cast<size_t>(FHashAt)];
          if (OnConditionTrue()) {
            ++FMatchCount;
            return;
          }
          break;
        }
        if (FAdvanceInner && FLookup && FLookupUnique) {
          // A unique index holds no second row of the key.
          FStep = TStep::OuterDone;
          break;
        }
        if (FAdvanceInner) {
          if (!FLookup || !StepLookupInner(inner)) inner->ResultNext();
          FAdvanceInner = false;
        }
        if (inner->ResultEof()) {
          FStep = TStep::OuterDone;
          break;
        }
        if (FHasJoinFields && !InnerRowInGroup()) {
          FInnerPastGroup = FLookup;
          FStep = TStep::OuterDone;
          break;
        }
        FAdvanceInner = true;
        if (OnConditionTrue()) {
          ++FMatchCount;
          return;
        }
        break;
      case TStep::OuterDone:
        FStep = TStep::AdvanceOuter;
        if (FMatchCount == 0 && FIsOuter) {
          (outerIsLeft ? FRightNull : FLeftNull) = true;
          return;
        }
        break;
      default:
        outer->ResultNext();
        FStep = TStep::NewOuter;
        break;
    }
  }
}

void TKRVAOJoin::StepFull() {
  for (;;) {
    switch (FStep) {
      case TStep::Pick: {
        if (FPendingLeft) FLeft->ResultNext();
        if (FPendingRight) FRight->ResultNext();
        FPendingLeft = FPendingRight = false;
        const bool leftEnd = FLeft->ResultEof(), rightEnd = FRight->ResultEof();
        if (leftEnd && rightEnd) {
          FJoinEof = true;
          return;
        }
        // A row that can meet no partner comes out alone.
        auto alone = [&](bool leftRow) {
          (leftRow ? FRightNull : FLeftNull) = true;
          (leftRow ? FPendingLeft : FPendingRight) = true;
        };
        if (rightEnd) return alone(true);
        if (leftEnd) return alone(false);
        if (FHasJoinFields) {
          if (KeyHasNull(FLeftJoinFields)) return alone(true);
          if (KeyHasNull(FRightJoinFields)) return alone(false);
          const uint8_t c = CompareJoinFields();
          if (c == kKRVCompareLess) return alone(true);
          if (c == kKRVCompareGreater) return alone(false);
        }
        FGroupStart = FRight->ResultTable()->GetBookmark();
        FMatched.clear();
        FGroupSize = -1;
        FGroupIndex = 0;
        FLeftMatched = false;
        FAdvanceRight = false;
        FStep = TStep::GroupScan;
        break;
      }
      case TStep::GroupScan:
        if (FAdvanceRight) {
          FRight->ResultNext();
          ++FGroupIndex;
          FAdvanceRight = false;
        }
        if ((FGroupSize >= 0 && FGroupIndex >= FGroupSize) || FRight->ResultEof() ||
            (FHasJoinFields && CompareJoinFields() != kKRVCompareEqual)) {
          FGroupSize = FGroupIndex;
          FStep = TStep::LeftDone;
          break;
        }
        if (static_cast<int32_t>(FMatched.size()) <= FGroupIndex) FMatched.push_back(false);
        FAdvanceRight = true;
        if (OnConditionTrue()) {
          FMatched[static_cast<size_t>(FGroupIndex)] = true;
          FLeftMatched = true;
          return;
        }
        break;
      case TStep::LeftDone:
        FStep = TStep::LeftAdvance;
        if (!FLeftMatched) {
          FRightNull = true;
          return;
        }
        break;
      case TStep::LeftAdvance:
        FLeft->ResultNext();
        FRight->ResultTable()->GotoBookmark(FGroupStart);
        FGroupIndex = 0;
        FAdvanceRight = false;
        FLeftMatched = false;
        if (!FLeft->ResultEof() &&
            (!FHasJoinFields || (!KeyHasNull(FLeftJoinFields) && CompareJoinFields() == kKRVCompareEqual))) {
          FStep = TStep::GroupScan;
        } else {
          FStep = TStep::UnmatchedRight;
        }
        break;
      default:  // UnmatchedRight: the group's right rows that met no left row
        if (FAdvanceRight) {
          FRight->ResultNext();
          ++FGroupIndex;
          FAdvanceRight = false;
        }
        if (FGroupIndex >= FGroupSize) {
          FStep = TStep::Pick;
          break;
        }
        FAdvanceRight = true;
        if (!FMatched[static_cast<size_t>(FGroupIndex)]) {
          FLeftNull = true;
          return;
        }
        break;
    }
  }
}
