#include "engine/client/KRVTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "engine/client/KRVAdvDefs.h"
#include "engine/client/KRVDataSetMessages.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/foundation/KRVCompare.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVExpressionIntf.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVVariant.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVStorageMessages.h"
#include "platform/KRVCodePage.h"
#include "platform/dataset/KRVDataSource.h"

bool gKRVFoundRecordReadBySearch = true;

namespace {

using S = TKRVDataSetState;

constexpr int32_t kKeyExtra = TKRVDataSet::kKeyExtraSize;

int32_t KeyFieldCountOf(const uint8_t* key, int32_t dataSize) {
  int32_t count = 0;
  std::memcpy(&count, key + dataSize + 2, sizeof count);
  return count;
}

void SetKeyFieldCount(uint8_t* key, int32_t dataSize, int32_t count) {
  std::memcpy(key + dataSize + 2, &count, sizeof count);
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Clears a usage flag when leaving a scope.
class TFlagScope {
 public:
  TFlagScope(TKRVDataSet& dataSet, int flag) : FDataSet(dataSet), FFlag(flag) { FDataSet.SetDBFlag(FFlag, true); }
  ~TFlagScope() { FDataSet.SetDBFlag(FFlag, false); }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  TKRVDataSet& FDataSet;
  int FFlag;
};

}  // namespace

TKRVTable::TKRVTable(TKRVComponent* owner)
    : TKRVDataSet(owner),
      FMasterLink(std::make_unique<TKRVMasterDataLink>(this)),
      FAdvFieldDefs(std::make_unique<TKRVAdvFieldDefs>()),
      FAdvIndexDefs(std::make_unique<TKRVAdvIndexDefs>(this)),
      FRestructureFieldDefs(std::make_unique<TKRVAdvFieldDefs>()),
      FRestructureIndexDefs(std::make_unique<TKRVAdvIndexDefs>(this)) {
  FMasterLink->OnMasterChange = [this] { MasterChanged(); };
  FMasterLink->OnMasterDisable = [this] { MasterDisabled(); };
}

TKRVTable::~TKRVTable() {
  try {
    Close();
  } catch (...) {
  }
  FMasterLink.reset();
}

void TKRVTable::SetTemporary(bool value) {
  CheckInactive();
  FTemporary = value;
  if (value) SetDatabaseName("TEMP");
}

void TKRVTable::SetTableName(const std::string& value) {
  CheckInactive();
  FTableName = value;
  PropertyChanged();
}

void TKRVTable::PropertyChanged() {
  IndexDefs().SetUpdated(false);
  TKRVDataSet::PropertyChanged();
}

// ---------------------------------------------------------------- cursor

TKRVBaseSession* TKRVTable::TableSession() {
  const std::string name = KRVAnsiUpperCase(DatabaseName());
  const bool singleton = name == "MEMORY" || name == "TEMP";
  if (!EngineSession) {
    // The database component the usage flags hold, when one is held.
    if (TKRVBaseSession* session = DBSession()) return session;
    if (!singleton) return nullptr;
  } else if (!singleton || KRVAnsiUpperCase(EngineSession->DatabaseName) == name) {
    return EngineSession;
  }
  if (!FOwnSession || FOwnSession->DatabaseName != name) {
    FOwnSession = std::make_unique<TKRVLocalSession>();
    FOwnSession->DatabaseName = name;
  }
  if (!FOwnSession->GetConnected()) FOwnSession->SetConnected(true);
  return FOwnSession.get();
}

std::unique_ptr<TKRVCursor> TKRVTable::NewCursor() {
  if (Trimmed(FTableName).empty()) KRVDatabaseError("Missing TableName property", this);
  auto cursor = std::make_unique<TKRVLocalCursor>();
  cursor->Session = TableSession();
  if (!cursor->Session) KRVRaise(gDataSetMessages, 20001);
  cursor->TableName = FTableName;
  cursor->Exclusive = Exclusive;
  cursor->ReadOnly = ReadOnly || (Database() && Database()->ReadOnly());
  cursor->InMemoryTable = InMemory();
  cursor->DisableTempFiles = InMemory() || DisableTempFiles || (Database() && Database()->DisableTempFiles) ? 1 : 0;
  cursor->RepairOnOpen = FRepairOnOpen;
  cursor->ReadLockFromOpen = HoldReadWhileOpen && !Exclusive;
  return cursor;
}

std::unique_ptr<TKRVCursor> TKRVTable::CreateCursor() {
  std::unique_ptr<TKRVCursor> cursor = NewCursor();
  cursor->OpenTable(nullptr, nullptr, nullptr);
  cursor->InitFieldDefs();
  const std::string name = ResolveIndexName(*cursor);
  if (!name.empty()) cursor->SetIndexName(name);
  ReadOnly = ReadOnly || cursor->ReadOnly;
  return cursor;
}

void TKRVTable::CursorOpened() {
  TKRVCursor& cursor = *Cursor();
  FPendingProjection = cursor.ProjectionFieldDefs;
  FPendingTableFields = cursor.TableFieldDefs;
  FPendingConstraints = cursor.ConstraintDefs;
  FAdvIndexDefs->Clear();
  FRestructureFieldsPending = true;
  FAdvIndexesPending = true;
  ApplyMasterRange();
}

void TKRVTable::SettleAdvFieldDefs() const {
  if (!FPendingProjection) return;
  static const TKRVConstraintDefs kNoConstraints;
  const std::shared_ptr<const TKRVFieldDefs> projection = std::move(FPendingProjection);
  const std::shared_ptr<const TKRVFieldDefs> tableFields = std::move(FPendingTableFields);
  const std::shared_ptr<const TKRVConstraintDefs> constraints = std::move(FPendingConstraints);
  FPendingProjection.reset();
  FAdvFieldDefs->Clear();
  EngineDefsToAdvDefs(*projection, tableFields ? *tableFields : *projection, constraints ? *constraints : kNoConstraints,
                      *FAdvFieldDefs);
}

void TKRVTable::SettleAdvIndexDefs() {
  if (!FAdvIndexesPending) return;
  FAdvIndexesPending = false;
  FAdvIndexDefs->Clear();
  if (TKRVCursor* cursor = Cursor())
    if (TKRVIndexDefs* indexes = cursor->GetIndexDefs()) EngineIndexDefsToAdvIndexDefs(*indexes, *FAdvIndexDefs);
  FRestructureIndexDefs->Assign(*FAdvIndexDefs, false);
}

void TKRVTable::InternalClose() {
  if (IndexDefsAfterClose) {
    SettleAdvIndexDefs();
  } else if (FAdvIndexesPending) {
    FAdvIndexesPending = false;
    FRestructureIndexDefs->Clear();
  }
  TKRVDataSet::InternalClose();
}

// ---------------------------------------------------------------- indexes

std::string TKRVTable::ResolveIndexName(TKRVCursor& cursor) {
  if (!FFieldsIndex || FIndexName.empty()) return FIndexName;
  TKRVStringList wanted;
  SplitFieldNames(wanted, FIndexName);
  TKRVIndexDefs* defs = cursor.GetIndexDefs();
  // An index whose columns are exactly the fields, else one that starts
  // with them.
  std::string prefixMatch;
  for (int32_t i = 0; defs && i < defs->GetCount(); ++i) {
    const TKRVIndexDef& index = *defs->GetIndexDef(i);
    if (index.GetColumnCount() < static_cast<int32_t>(wanted.size())) continue;
    bool match = true;
    for (size_t c = 0; c < wanted.size() && match; ++c)
      match = KRVAnsiUpperCase(index.GetColumn(static_cast<int32_t>(c))->FieldName) == KRVAnsiUpperCase(wanted[c]);
    if (!match) continue;
    if (index.GetColumnCount() == static_cast<int32_t>(wanted.size())) return index.Name;
    if (prefixMatch.empty()) prefixMatch = index.Name;
  }
  if (prefixMatch.empty()) KRVDatabaseErrorFmt(krvdb::kNoIndexForFields, {FIndexName}, this);
  return prefixMatch;
}

void TKRVTable::SetIndex(const std::string& value, bool fieldsIndex) {
  if (Active()) CheckBrowseMode();
  if (value == FIndexName && fieldsIndex == FFieldsIndex) return;
  if (!Active()) {
    FIndexName = value;
    FFieldsIndex = fieldsIndex;
    return;
  }
  const std::string oldName = FIndexName;
  const bool oldFlag = FFieldsIndex;
  FIndexName = value;
  FFieldsIndex = fieldsIndex;
  try {
    SwitchToIndex(ResolveIndexName(*Cursor()));
  } catch (...) {
    FIndexName = oldName;
    FFieldsIndex = oldFlag;
    throw;
  }
  ApplyMasterRange();
  First();
}

void TKRVTable::SetIndexName(const std::string& value) { SetIndex(value, false); }

void TKRVTable::CreateIndexForFields(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                                     const TKRVStringList& caseModes, std::string& indexName, bool& created) {
  CheckedCursor(10311).CreateIndexForFields(fieldNames, directions, caseModes, created, indexName);
}

bool TKRVTable::IndexExistsForFields(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                                     const TKRVStringList& caseModes) {
  return CheckedCursor(10514).IndexExistsForFields(fieldNames, directions, caseModes);
}

void TKRVTable::SetIndexByFieldNames(const TKRVStringList& fieldNames, const TKRVStringList& directions,
                                     const TKRVStringList& caseModes) {
  TKRVCursor& cursor = CheckedCursor(10319);
  cursor.SetIndexByFieldNames(fieldNames, directions, caseModes);
  const int32_t keyFields = cursor.KeyFieldCount;
  SetIndexName(cursor.IndexName);
  if (FIndexName == cursor.IndexName) {
    // Switching to the same name does nothing; read the index again.
    ClearIndexInfo();
    ReadIndexInfo();
  }
  cursor.KeyFieldCount = keyFields;
}

void TKRVTable::UseIndexOf(TKRVDataSet& other) {
  TKRVCursor& cursor = CheckedCursor(10319);
  TKRVCursor& source = *other.Cursor();
  SetIndexName(source.IndexName);
  cursor.KeyFieldCount = source.KeyFieldCount;
  cursor.ResetRecordBitmap();
}

int64_t TKRVTable::GetLastAutoincValue(const std::string& fieldName) {
  TKRVField* field = FieldByName(fieldName);
  for (int i = 0; i < FieldCount(); ++i)
    if (Field(i) == field) return CheckedCursor(10319).GetLastAutoincValue(i);
  return 0;
}
void TKRVTable::SetIndexFieldNames(const std::string& value) { SetIndex(value, !value.empty()); }

// ---------------------------------------------------------------- key buffers

TKRVField* TKRVTable::IndexField(int index) const {
  if (index < 0 || index >= IndexFieldCount()) KRVDatabaseError("Field index out of range", this);
  const uint16_t fieldNo = IndexFieldMap()[static_cast<size_t>(index)];
  for (int f = 0; f < FieldCount(); ++f)
    if (Field(f)->FieldNo() == fieldNo) return Field(f);
  const TKRVFieldDefs& defs = *Cursor()->TableFieldDefs;
  KRVDatabaseErrorFmt("Cannot access index field '%s'", {defs.GetFieldDef(fieldNo - 1)->Name}, this);
}

void TKRVTable::SetKeyBuffer(int which, bool clear) {
  TKRVCursor& cursor = CheckedCursor(10286);
  CheckBrowseMode();
  uint8_t* key = KeyBuffer(which);
  SetCurrentKeyBuffer(key);
  std::memcpy(KeyBuffer(kKeySaved), key, static_cast<size_t>(RecordDataSize() + kKeyExtra));
  if (clear) cursor.InitKeyRecord(key);
  SetState(S::dsSetKey);
  DataEvent(TKRVDataEvent::deDataSetChange, 0);
}

void TKRVTable::PostKeyBuffer(bool commit) {
  CheckedCursor(10288);
  DataEvent(TKRVDataEvent::deCheckBrowseMode, 0);
  uint8_t* key = CurrentKeyBuffer();
  if (commit) {
    if (Modified()) key[RecordDataSize()] = 1;
  } else {
    std::memcpy(key, KeyBuffer(kKeySaved), static_cast<size_t>(RecordDataSize() + kKeyExtra));
  }
  SetState(S::dsBrowse);
  DataEvent(TKRVDataEvent::deDataSetChange, 0);
}

void TKRVTable::Post() {
  if (State() == S::dsSetKey) PostKeyBuffer(true);
  else TKRVDataSet::Post();
}

void TKRVTable::Cancel() {
  if (State() == S::dsSetKey) PostKeyBuffer(false);
  else TKRVDataSet::Cancel();
}

void TKRVTable::SetKey() { SetKeyBuffer(kKeyLookup, true); }
void TKRVTable::EditKey() { SetKeyBuffer(kKeyLookup, false); }
void TKRVTable::SetRangeStart() { SetKeyBuffer(kKeyRangeStart, true); }
void TKRVTable::SetRangeEnd() { SetKeyBuffer(kKeyRangeEnd, true); }
void TKRVTable::EditRangeStart() { SetKeyBuffer(kKeyRangeStart, false); }
void TKRVTable::EditRangeEnd() { SetKeyBuffer(kKeyRangeEnd, false); }

void TKRVTable::SetKeyFields(int which, const std::vector<TKRVPlatformVariant>& values) {
  SetKeyBuffer(which, true);
  try {
    for (size_t i = 0; i < values.size(); ++i) IndexField(static_cast<int>(i))->SetValue(values[i]);
  } catch (...) {
    PostKeyBuffer(false);
    throw;
  }
  SetKeyFieldCount(CurrentKeyBuffer(), RecordDataSize(), static_cast<int32_t>(values.size()));
  CurrentKeyBuffer()[RecordDataSize()] = 1;
  PostKeyBuffer(true);
}

void TKRVTable::SetRange(const std::vector<TKRVPlatformVariant>& startValues,
                         const std::vector<TKRVPlatformVariant>& endValues) {
  SetKeyFields(kKeyRangeStart, startValues);
  SetKeyFields(kKeyRangeEnd, endValues);
  ApplyRange();
}

// ---------------------------------------------------------------- ranges

bool TKRVTable::SetCursorRange() {
  TKRVCursor& cursor = CheckedCursor(10296);
  const auto size = static_cast<size_t>(RecordDataSize() + kKeyExtra);
  uint8_t* start = KeyBuffer(kKeyRangeStart);
  uint8_t* end = KeyBuffer(kKeyRangeEnd);
  uint8_t* appliedStart = KeyBuffer(kKeyAppliedRangeStart);
  uint8_t* appliedEnd = KeyBuffer(kKeyAppliedRangeEnd);
  for (uint8_t* key : {start, end, appliedStart, appliedEnd}) cursor.ClearStringTails(key);
  // The same ends as the range in force change nothing; with none in force,
  // ends with no field set still make a range (of NULL keys), as they do
  // after another range.
  if (std::memcmp(start, appliedStart, size) == 0 && std::memcmp(end, appliedEnd, size) == 0 &&
      cursor.IsRangeSet())
    return false;
  std::memcpy(appliedStart, start, size);
  std::memcpy(appliedEnd, end, size);
  // The cursor keeps pointers to the applied buffers, which change only
  // here and when the range is reset.
  int32_t startCount = KeyFieldCountOf(appliedStart, RecordDataSize());
  int32_t endCount = KeyFieldCountOf(appliedEnd, RecordDataSize());
  if (startCount == 0) startCount = IndexFieldCount();
  if (endCount == 0) endCount = IndexFieldCount();
  cursor.SetRange(appliedStart, appliedEnd, startCount, endCount, appliedStart[RecordDataSize() + 1] != 0,
                  appliedEnd[RecordDataSize() + 1] != 0);
  return true;
}

bool TKRVTable::FindKeyValues(std::vector<TKRVVariant>& values) {
  TKRVCursor& cursor = CheckedCursor(10296);
  CheckBrowseMode();
  uint8_t* key = KeyBuffer(kKeyLookup);
  cursor.InitKeyRecord(key);
  try {
    for (size_t i = 0; i < values.size(); ++i) cursor.SetFieldValue(values[i], IndexFieldMap().at(i) - 1, key, true);
  } catch (const EKRVException&) {
    return false;
  }
  SetKeyFieldCount(key, RecordDataSize(), static_cast<int32_t>(values.size()));
  key[RecordDataSize()] = 1;
  return SearchKey(1);
}

void TKRVTable::ApplyRange() {
  CheckBrowseMode();
  if (!SetCursorRange()) return;
  TKRVCursor& cursor = *Cursor();
  if (cursor.LockTable(1, 900, 100, 1)) {
    try {
      First();
    } catch (...) {
      cursor.UnlockTable(1, 0);
      throw;
    }
    cursor.UnlockTable(1, 0);
  } else {
    First();
  }
}

void TKRVTable::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  if (!ResetCursorRange()) return;
  TKRVCursor& cursor = *Cursor();
  if (cursor.LockTable(1, 900, 100, 1)) {
    try {
      Resync(false, false);
    } catch (...) {
      cursor.UnlockTable(1, 0);
      throw;
    }
    cursor.UnlockTable(1, 0);
  } else {
    Resync(false, false);
  }
}

// ---------------------------------------------------------------- key searches

bool TKRVTable::SearchKey(uint8_t searchOperator) {
  CheckBrowseMode();
  TKRVCursor& cursor = CheckedCursor(10296);
  DoBeforeScroll();
  UpdateCursorPos();
  uint8_t* key = KeyBuffer(kKeyLookup);
  cursor.ClearStringTails(key);
  int32_t count = KeyFieldCountOf(key, RecordDataSize());
  if (count == 0) count = IndexFieldCount();
  cursor.SearchKeyRecord = &key;
  cursor.SearchKeyFieldCount = &count;
  // The search reads the record it finds into the buffer Resync reads it
  // into, and Resync takes it from there.
  cursor.FoundRecordBuffer = gKRVFoundRecordReadBySearch ? ResyncBuffer() : nullptr;
  cursor.FoundRecordRead = false;
  bool found = false;
  try {
    found = cursor.GotoKey(searchOperator);
  } catch (...) {
    cursor.SearchKeyRecord = nullptr;
    cursor.SearchKeyFieldCount = nullptr;
    cursor.FoundRecordBuffer = nullptr;
    throw;
  }
  cursor.SearchKeyRecord = nullptr;
  cursor.SearchKeyFieldCount = nullptr;
  cursor.FoundRecordBuffer = nullptr;
  if (!found) {
    CursorPosChanged();
    return false;
  }
  cursor.BeforeFirst = false;
  cursor.AfterLast = false;
  if (cursor.FoundRecordRead) FFoundRecord = ResyncBuffer();
  try {
    Resync(true, true);
  } catch (...) {
    FFoundRecord = nullptr;
    throw;
  }
  FFoundRecord = nullptr;
  DoAfterScroll();
  return true;
}

bool TKRVTable::GotoKey() { return SearchKey(1); }

void TKRVTable::GotoNearest() {
  if (!SearchKey(5)) Last();
}

bool TKRVTable::FindKey(const std::vector<TKRVPlatformVariant>& keyValues) {
  SetKeyFields(kKeyLookup, keyValues);
  return GotoKey();
}

bool TKRVTable::OpenOnKey(const std::vector<TKRVPlatformVariant>& keyValues) {
  if (!OpenUnread()) return FindKey(keyValues);
  try {
    if (FindKey(keyValues)) return true;
  } catch (...) {
    // A key that cannot be set leaves the table as Open would.
    try {
      First();
    } catch (...) {
    }
    throw;
  }
  First();
  return false;
}

void TKRVTable::FindNearest(const std::vector<TKRVPlatformVariant>& keyValues) {
  SetKeyFields(kKeyLookup, keyValues);
  GotoNearest();
}

// ---------------------------------------------------------------- master-detail

TKRVDataSource* TKRVTable::MasterSource() const { return FMasterLink->DataSource(); }

void TKRVTable::SetMasterSource(TKRVDataSource* source) {
  if (source && IsLinkedTo(source)) KRVDatabaseError(krvdb::kCircularDataLink, this);
  FMasterLink->SetDataSource(source);
}

const std::string& TKRVTable::MasterFields() const { return FMasterLink->FieldNames(); }

void TKRVTable::SetMasterFields(const std::string& value) { FMasterLink->SetFieldNames(value); }

void TKRVTable::SetLinkRanges(const std::vector<TKRVField*>& masterFields) {
  CheckedCursor(10299);
  const S previous = State();
  uint8_t* start = KeyBuffer(kKeyRangeStart);
  uint8_t* previousKey = CurrentKeyBuffer();
  SetCurrentKeyBuffer(start);
  Cursor()->InitKeyRecord(start);
  start[RecordDataSize()] = 1;
  SetState(S::dsSetKey);
  try {
    for (size_t i = 0; i < masterFields.size(); ++i)
      IndexField(static_cast<int>(i))->SetValue(masterFields[i]->GetValue());
  } catch (...) {
    SetState(previous);
    SetCurrentKeyBuffer(previousKey);
    throw;
  }
  SetState(previous);
  SetCurrentKeyBuffer(previousKey);
  SetKeyFieldCount(start, RecordDataSize(), static_cast<int32_t>(masterFields.size()));
  std::memcpy(KeyBuffer(kKeyRangeEnd), start, static_cast<size_t>(RecordDataSize() + kKeyExtra));
}

void TKRVTable::ApplyMasterRange() {
  if (!Cursor() || !FMasterLink->Active() || FMasterLink->Fields().empty()) return;
  SetLinkRanges(FMasterLink->Fields());
  SetCursorRange();
}

void TKRVTable::MasterChanged() {
  if (!Active()) return;
  CheckBrowseMode();
  SetLinkRanges(FMasterLink->Fields());
  ApplyRange();
}

void TKRVTable::MasterDisabled() {
  if (Active()) CancelRange();
}

void TKRVTable::DoOnNewRecord() {
  if (FMasterLink->Active() && !FMasterLink->Fields().empty()) {
    const std::vector<TKRVField*>& fields = FMasterLink->Fields();
    for (size_t i = 0; i < fields.size(); ++i) IndexField(static_cast<int>(i))->SetValue(fields[i]->GetValue());
  }
  TKRVDataSet::DoOnNewRecord();
  SetBlobDefaults();
}

namespace {

// The text a BLOB default puts into a new record: an expression default's
// value, else (and when evaluating fails) the default's own text.
std::string BlobDefaultText(const TKRVVariant& value, TKRVAdvancedFieldType type) {
  const std::string text = value.GetAsString();
  try {
    if (!IsExpressionDefault(value, type)) return text;
    std::unique_ptr<TKRVExpression> expression = KRVCreateExpression();
    if (!expression || !expression->IsValidExpression(text)) return text;
    const TKRVVariant* result = expression->GetValue(true);
    return result && !result->IsNull() ? result->GetAsString() : text;
  } catch (...) {
    return text;
  }
}

}  // namespace

void TKRVTable::SetBlobDefaults() {
  TKRVCursor& cursor = CheckedCursor(10069);
  if (!cursor.TableFieldDefs) return;
  for (int32_t i = 0; i < cursor.TableFieldDefs->GetCount(); ++i) {
    const TKRVFieldDef& def = *cursor.TableFieldDefs->GetFieldDef(i);
    if ((def.BaseType != bftBlob && def.BaseType != bftMemo) || def.DefaultValue.IsNull()) continue;
    TKRVField* field = FindField(def.Name);
    if (!field) continue;
    const std::string text = BlobDefaultText(def.DefaultValue, def.AdvancedType);
    std::unique_ptr<TStream> stream = CreateBlobStream(field, TKRVBlobStreamMode::bmWrite);
    stream->Write(text.data(), static_cast<int32_t>(text.size()));
  }
}

void TKRVTable::OpenForRepair() {
  CheckInactive();
  TFlagScope flag(*this, 11);
  FRepairOnOpen = true;
  try {
    std::unique_ptr<TKRVCursor> cursor = NewCursor();
    cursor->OpenTable(nullptr, nullptr, nullptr);
  } catch (...) {
    FRepairOnOpen = false;
    throw;
  }
  FRepairOnOpen = false;
}

// ---------------------------------------------------------------- table operations

void TKRVTable::CheckTableOperation() {
  CheckInactive();
  if (DatabaseName().empty()) KRVDatabaseError("DatabaseName property is blank", this);
}

void TKRVTable::InitFieldDefs() {
  if (Cursor()) {
    TKRVDataSet::InitFieldDefs();
    return;
  }
  TDefsFill filling(*this);
  TFlagScope flag(*this, 4);
  std::unique_ptr<TKRVCursor> cursor = NewCursor();
  cursor->OpenTable(nullptr, nullptr, nullptr);
  cursor->InitFieldDefs();
  static const TKRVConstraintDefs kNoConstraints;
  EngineDefsToFieldDefs(*cursor->ProjectionFieldDefs, cursor->ConstraintDefs ? *cursor->ConstraintDefs : kNoConstraints,
                        FieldDefs());
}

void TKRVTable::UpdateIndexDefs() {
  TDefsFill filling(*this);
  TFlagScope flag(*this, 5);
  TKRVAdvIndexDefs adv(this);
  WithCursor([&](TKRVCursor& cursor) {
    if (TKRVIndexDefs* indexes = cursor.GetIndexDefs()) EngineIndexDefsToAdvIndexDefs(*indexes, adv);
  });
  FAdvIndexesPending = false;
  FAdvIndexDefs->Assign(adv, false);
  AdvIndexDefsToIndexDefs(*FAdvIndexDefs, IndexDefs());
  FRestructureIndexDefs->Assign(*FAdvIndexDefs, false);
  IndexDefs().SetUpdated(true);
}

void TKRVTable::CheckNoTransaction(int32_t code, const char* operation) {
  TKRVBaseSession* session = TableSession();
  if (session && session->InTransaction) KRVRaise(gDataSetMessages, code, {std::string(operation)});
}

bool TKRVTable::SessionTableExists(const std::string& name) {
  TFlagScope flag(*this, 9);
  TKRVBaseSession* session = TableSession();
  return session && session->TableExists(name);
}

void TKRVTable::WithCursor(const std::function<void(TKRVCursor&)>& work) {
  if (Cursor()) {
    work(*Cursor());
    return;
  }
  std::unique_ptr<TKRVCursor> cursor = NewCursor();
  cursor->OpenTable(nullptr, nullptr, nullptr);
  work(*cursor);
}

void TKRVTable::PrepareDefinitions(TKRVFieldDefs& fields, TKRVIndexDefs& indexes, TKRVConstraintDefs& constraints) {
  // Persistent data fields without a definition of their name get one.
  for (int i = 0; i < FieldCount(); ++i) {
    const TKRVField* field = Field(i);
    if (field->FieldKind() == TKRVFieldKind::fkData && FieldDefs().IndexOf(field->FieldName()) < 0)
      FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
  }
  SettleRestructureFieldDefs();
  TKRVAdvFieldDefs& adv = *FAdvFieldDefs;
  if (adv.GetCount() == 0) {
    for (int i = 0; i < FieldDefs().Count(); ++i)
      if (std::as_const(FieldDefs())[i].DataType == ftGuid) FieldDefs()[i].Size = 38;
    FieldDefsToAdvFieldDefs(FieldDefs(), adv);
  } else {
    for (int32_t i = 0; i < adv.GetCount(); ++i) {
      TKRVAdvFieldDef& def = *adv.GetItem(i);
      const TKRVBaseFieldType base = AdvancedTypeToBaseType(def.DataType);
      const bool sized = (base >= bftChar && base <= bftWideString) || base == bftBytes || base == bftVarBytes;
      if (def.DataType == aftGuid) def.Size = 38;
      else if (!sized) def.Size = 0;
      CheckBytesDefault(def);
      NormaliseValue(def.DefaultValue, base, def.DataType, true, def.Name);
      NormaliseValue(def.MinValue, base, def.DataType, false, def.Name);
      NormaliseValue(def.MaxValue, base, def.DataType, false, def.Name);
      CheckCounterBounds(def);
      CheckColumnRange(def);
    }
  }
  for (int32_t i = 0; i < adv.GetCount(); ++i) {
    const TKRVAdvFieldDef& def = *adv.GetItem(i);
    if (def.Name.empty()) KRVRaise(gDataSetMessages, 30499, {i, FTableName});
    const TKRVBaseFieldType base = AdvancedTypeToBaseType(def.DataType);
    const bool sized = (base >= bftChar && base <= bftWideString) || def.DataType == aftBytes ||
                       def.DataType == aftVarBytes || def.DataType == aftGuid;
    if (sized && def.Size <= 0)
      KRVRaise(gDataSetMessages, 30453, {FTableName, def.Name, BaseTypeName(base), def.Size});
    const bool blob = def.DataType >= aftBlob && def.DataType <= aftWideMemo;
    if (blob && def.BlobCompressionAlgorithm != 0 &&
        (def.BlobCompressionLevel == 0 || def.BlobCompressionLevel > 9))
      KRVRaise(gDataSetMessages, 20257, {def.Name, FTableName});
  }
  if (FAdvFieldDefs->GetCount() > 0 && FieldDefs().Count() == 0) AdvFieldDefsToFieldDefs(adv, FieldDefs());
  if (FAdvIndexDefs->GetCount() == 0) IndexDefsToAdvIndexDefs(IndexDefs(), *FAdvIndexDefs);
  else AdvIndexDefsToIndexDefs(*FAdvIndexDefs, IndexDefs());
  // Key length: 20 bytes per column, unless a positive length is given for
  // a sized column or for one the advanced definitions do not know.
  for (int32_t i = 0; i < FAdvIndexDefs->GetCount(); ++i) {
    TKRVAdvIndexDef& index = *FAdvIndexDefs->GetItem(i);
    TKRVStringList names, sizes;
    SplitFieldNames(names, index.Fields);
    SplitFieldNames(sizes, index.MaxIndexedSizes);
    std::string out;
    for (size_t c = 0; c < names.size(); ++c) {
      int32_t size = 0;
      if (c < sizes.size()) size = std::atoi(sizes[c].c_str());
      const TKRVAdvFieldDef* field = adv.Find(names[c]);
      bool keep = size > 0;
      if (keep && field) {
        const TKRVBaseFieldType base = AdvancedTypeToBaseType(field->DataType);
        keep = (base >= bftChar && base <= bftWideString) || base == bftBytes || base == bftVarBytes;
      }
      if (!keep) size = kKRVDefaultIndexedSize;
      out += (c ? ";" : "") + std::to_string(size);
    }
    index.MaxIndexedSizes = out;
  }
  AdvIndexDefsToEngineIndexDefs(*FAdvIndexDefs, indexes, FieldDefs());
  AdvDefsToEngineDefs(adv, fields, &indexes, false, constraints);
}

namespace {

// An expression default (NOW, a quoted text) is kept as its text and
// evaluated for every new record: its value now must be one the column
// can hold (30051 otherwise). An expression that does not evaluate here is
// left to the new records.
void CheckExpressionDefault(const TKRVVariant& value, TKRVBaseFieldType base, TKRVAdvancedFieldType type,
                            const std::string& fieldName) {
  TKRVVariant now;
  try {
    std::unique_ptr<TKRVExpression> expression = KRVCreateExpression();
    if (!expression || !expression->IsValidExpression(value.GetAsString())) return;
    const TKRVVariant* result = expression->GetValue(true);
    if (!result || result->IsNull()) return;
    now.Assign(*result, true);
  } catch (const std::exception&) {
    return;
  }
  if (IsBLOBBaseType(base)) return;
  try {
    KRVConvertForField(now, base, type, fieldName);
  } catch (const EKRVException& e) {
    // A value the column cannot hold, or a type it takes no value of (text
    // for BYTES): every new record would be refused as this one.
    if (e.NativeErrorCode() == 30051 || e.NativeErrorCode() == 30052) throw;
  }
}

// The value of a default as a new record gets it: an expression's value
// now, another value as it is; false when it has none here.
bool DefaultValueNow(const TKRVVariant& given, TKRVAdvancedFieldType type, TKRVVariant& value) {
  if (given.IsNull()) return false;
  if (!IsExpressionDefault(given, type)) {
    value.Assign(given, true);
    return true;
  }
  try {
    std::unique_ptr<TKRVExpression> expression = KRVCreateExpression();
    if (!expression || !expression->IsValidExpression(given.GetAsString())) return false;
    const TKRVVariant* result = expression->GetValue(true);
    if (!result || result->IsNull()) return false;
    value.Assign(*result, true);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void TKRVTable::CheckBytesDefault(const TKRVAdvFieldDef& def) {
  if (!IsBytesAdvancedType(def.DataType)) return;
  TKRVVariant value;
  if (!DefaultValueNow(def.DefaultValue, def.DataType, value) || !value.IsString()) return;
  const std::string text = value.GetAsString();
  if (static_cast<int64_t>(text.size()) > def.Size) KRVRaiseValueNotHeld(value, def.DataType, def.Name);
}

void TKRVTable::CheckCounterBounds(const TKRVAdvFieldDef& def) {
  int64_t bottom = 0, typeTop = 0;
  if (!IsAutoincAdvancedType(def.DataType) ||
      !IntegerBaseTypeRange(AdvancedTypeToBaseType(def.DataType), bottom, typeTop))
    return;
  auto refuse = [&](int64_t number) {
    TKRVVariant value;
    value.SetData(&number, sizeof number, bftLargeInt, true);
    KRVRaiseValueNotHeld(value, def.DataType, def.Name);
  };
  if (def.AutoincInitialValue < bottom || def.AutoincInitialValue > typeTop) refuse(def.AutoincInitialValue);
  if (def.AutoincMaxValue != 0 && def.AutoincMaxValue < bottom) refuse(def.AutoincMaxValue);
  // 0 is no bound: a counter without a MINVALUE takes its type's bottom.
  int64_t low = bottom, top = typeTop, restart = 0;
  KRVCounterBounds(AdvancedTypeToBaseType(def.DataType), def.AutoincMinValue, def.AutoincMaxValue, low, top, restart);
  if (low > top)
    KRVRaise(gStorageMessages, 30594, {def.Name, std::to_string(def.AutoincMinValue), std::to_string(top)});
}

void TKRVTable::CheckColumnRange(const TKRVAdvFieldDef& def) {
  if (def.MinValue.IsNull() || def.MaxValue.IsNull() || !IsComparableAdvancedType(def.DataType)) return;
  const TKRVBaseFieldType base = AdvancedTypeToBaseType(def.DataType);
  TKRVVariant low, high;
  low.Assign(def.MinValue, true);
  high.Assign(def.MaxValue, true);
  uint8_t order = kKRVCompareEqual;
  try {
    // As the check compares them: each bound a value of the column's type.
    NormaliseValue(low, base, def.DataType, false, def.Name);
    NormaliseValue(high, base, def.DataType, false, def.Name);
    if (low.IsNull() || high.IsNull()) return;
    order = CompareValues(low.Data(), high.Data(), low.DataType(), high.DataType(), false, false, -1, false);
  } catch (const EKRVException&) {
    return;  // a bound the column cannot hold: CheckColumnValues names it
  }
  if (order == kKRVCompareGreater)
    KRVRaise(gStorageMessages, 30614, {def.Name, low.GetAsString(), high.GetAsString()});
}

void TKRVTable::NormaliseValue(TKRVVariant& value, TKRVBaseFieldType base, TKRVAdvancedFieldType type,
                               bool isDefault, const std::string& fieldName) {
  if (!value.IsNull() && value.GetAsString().empty()) {
    value.Clear(base);
    return;
  }
  if (isDefault && !value.IsNull() && IsExpressionDefault(value, type)) {
    CheckExpressionDefault(value, base, type, fieldName);
    return;
  }
  // A BLOB or memo default stays text: the engine casts no text to a BLOB
  // type, and SetBlobDefaults writes the text's bytes.
  if (IsBLOBBaseType(base)) return;
  KRVConvertForField(value, base, type, fieldName);
}

void TKRVTable::CheckColumnValues(const TKRVAdvFieldDef& def) {
  CheckBytesDefault(def);
  CheckCounterBounds(def);
  const TKRVVariant* values[] = {&def.DefaultValue, &def.MinValue, &def.MaxValue};
  for (const TKRVVariant* given : values) {
    TKRVVariant value;
    value.Assign(*given, true);
    try {
      NormaliseValue(value, AdvancedTypeToBaseType(def.DataType), def.DataType, given == &def.DefaultValue,
                     def.Name);
    } catch (const EKRVException& e) {
      if (e.NativeErrorCode() == 30051) throw;
    }
  }
  CheckColumnRange(def);
}

namespace {

// The names the storage engine gives unnamed NOT NULL and CHECK
// constraints, made with `tableName`; one whose name is taken is left to
// the engine.
void NameConstraintsAfter(TKRVConstraintDefs& constraints, const std::string& tableName) {
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    TKRVConstraintDef& constraint = *constraints.GetConstraintDef(i);
    if (!constraint.Name.empty()) continue;
    const char* kind = constraint.ConstraintType == kKRVConstraintNotNull ? "C_NotNull"
                       : constraint.ConstraintType == kKRVConstraintCheck ? "C_Check"
                                                                          : nullptr;
    if (!kind) continue;
    const std::string name = ("$" + std::string(kind) + "$" + tableName + "$" + constraint.TargetName).substr(0, 255);
    if (constraints.IndexOfName(name) < 0) constraint.Name = name;
  }
}

}  // namespace

void TKRVTable::CreateTable() {
  CheckTableOperation();
  TFlagScope flag(*this, 3);
  std::unique_ptr<TKRVCursor> cursor = NewCursor();
  cursor->Exclusive = true;
  TKRVIndexDefs indexes;
  TKRVFieldDefs fields;
  TKRVConstraintDefs constraints;
  PrepareDefinitions(fields, indexes, constraints);
  if (!FConstraintTableName.empty()) NameConstraintsAfter(constraints, FConstraintTableName);
  CheckNoTransaction(20182, "CreateTable");
  if (SessionTableExists(FTableName)) KRVRaise(gDataSetMessages, 20411, {FTableName});
  cursor->CreateTable(fields, indexes, constraints);
}

void TKRVTable::DeleteTable() {
  if (Active()) Close();
  CheckTableOperation();
  TFlagScope flag(*this, 3);
  CheckNoTransaction(20183, "DeleteTable");
  NewCursor()->DeleteTable();
}

void TKRVTable::EmptyTable() {
  CheckTableOperation();
  TFlagScope flag(*this, 3);
  if (TKRVBaseSession* session = TableSession(); session && session->InTransaction)
    KRVRaise(gDataSetMessages, 20412, {FTableName});
  NewCursor()->EmptyTable();
}

void TKRVTable::RenameTable(const std::string& newName) {
  CheckTableOperation();
  TFlagScope flag(*this, 3);
  CheckNoTransaction(20181, "RenameTable");
  NewCursor()->RenameTable(newName);
  FTableName = newName;
}

void TKRVTable::RenameField(const std::string& oldName, const std::string& newName) {
  CheckTableOperation();
  TFlagScope flag(*this, 3);
  CheckNoTransaction(20179, "RenameField");
  const bool exclusive = Exclusive;
  Exclusive = true;
  try {
    Open();
    Cursor()->RenameField(oldName, newName);
  } catch (...) {
    Close();
    Exclusive = exclusive;
    throw;
  }
  Close();
  Exclusive = exclusive;
}

void TKRVTable::AddIndex(const std::string& name, const std::string& fields, TKRVIndexOptions options,
                         const std::string& descFields, const std::string& caseInsFields) {
  if (!Active()) InitFieldDefs();
  TFlagScope flag(*this, 5);
  if (Active()) {
    CheckBrowseMode();
    CursorPosChanged();
  }
  if (name.empty()) KRVRaise(gDataSetMessages, 20046, {std::string()});
  if (fields.empty()) KRVRaise(gDataSetMessages, 20047, {std::string()});
  CheckNoTransaction(20175, "AddIndex");
  TKRVIndexDef index;
  AdvIndexDefToEngineIndexDef(index, name, fields, FieldDefs(), "", caseInsFields, descFields, false, options);
  WithCursor([&](TKRVCursor& cursor) {
    cursor.InitFieldDefs();
    if (!cursor.LockTable(6, 50, 100, 1)) KRVRaise(gDataSetMessages, 20228, {FTableName});
    try {
      cursor.AddIndex(index);
    } catch (...) {
      cursor.UnlockTable(6, 0);
      throw;
    }
    cursor.UnlockTable(6, 0);
  });
  IndexDefs().SetUpdated(false);
}

void TKRVTable::DeleteIndex(const std::string& name) {
  if (Active()) CheckBrowseMode();
  TFlagScope flag(*this, 5);
  CheckNoTransaction(20177, "DeleteIndex");
  WithCursor([&](TKRVCursor& cursor) {
    cursor.InitFieldDefs();
    cursor.DeleteIndex(name);
  });
  IndexDefs().SetUpdated(false);
}

bool TKRVTable::Exists() {
  if (DatabaseName().empty()) return false;
  try {
    return SessionTableExists(FTableName);
  } catch (...) {
    return false;
  }
}
