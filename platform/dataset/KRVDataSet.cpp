#include "platform/dataset/KRVDataSet.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVDataSource.h"
#include "platform/dataset/KRVVariantConvert.h"

namespace {

using S = TKRVDataSetState;

bool EditModes(S s) { return s == S::dsEdit || s == S::dsInsert; }

// A state the dataset takes for the length of a scope, without events.
class TTempState {
 public:
  TTempState(S& state, S temp) : FState(state), FSaved(state) { FState = temp; }
  ~TTempState() { FState = FSaved; }
  TTempState(const TTempState&) = delete;
  TTempState& operator=(const TTempState&) = delete;

 private:
  S& FState;
  S FSaved;
};

template <class T>
class TRestore {
 public:
  TRestore(T& var, T value) : FVar(var), FSaved(var) { FVar = value; }
  ~TRestore() { FVar = FSaved; }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

 private:
  T& FVar;
  T FSaved;
};

}  // namespace

TKRVCustomDataSet::TKRVCustomDataSet(TKRVComponent* owner)
    : TKRVComponent(owner), FFieldDefs(this), FIndexDefs(this) {}

TKRVCustomDataSet::~TKRVCustomDataSet() {
  // A concrete dataset closes itself in its own destructor: buffers can only
  // be freed through its protocol.
  std::vector<TKRVDataSource*> sources = FDataSources;
  for (TKRVDataSource* source : sources) source->SetDataSet(nullptr);
}

// ---------------------------------------------------------------- open/close

void TKRVCustomDataSet::CheckActive() const {
  if (!Active()) KRVDatabaseError(krvdb::kDataSetClosed, this);
}

void TKRVCustomDataSet::CheckInactive() const {
  if (FState != S::dsInactive) KRVDatabaseError(krvdb::kDataSetOpen, this);
}

void TKRVCustomDataSet::SetActive(bool value) {
  if (value == (FState != S::dsInactive)) return;
  if (value) DoOpen();
  else DoClose();
}

bool TKRVCustomDataSet::OpenUnread() {
  if (Active()) return false;
  if (!FDataSources.empty() || BeforeOpen || AfterOpen || BeforeScroll || AfterScroll) {
    Open();
    return false;
  }
  FOpenUnread = true;
  try {
    Open();
  } catch (...) {
    FOpenUnread = false;
    throw;
  }
  FOpenUnread = false;
  return true;
}

void TKRVCustomDataSet::DoOpen() {
  if (BeforeOpen) BeforeOpen(*this);
  SetState(S::dsOpening);
  try {
    OpenCursor(false);
    UpdateBufferCount();
    SetState(S::dsBrowse);
    ClearBuffers();
    if (!FOpenUnread) {
      InternalFirst();
      FillWindowForward();
      FEOF = FRecordCount == 0;
    }
  } catch (...) {
    SetState(S::dsInactive);
    SetBufListSize(0);
    CloseCursor();
    throw;
  }
  DataEvent(TKRVDataEvent::deDataSetChange, 0);
  if (AfterOpen) AfterOpen(*this);
  DoAfterScroll();
}

void TKRVCustomDataSet::DoClose() {
  if (BeforeClose) BeforeClose(*this);
  if (EditModes(FState)) InternalCancel();
  SetState(S::dsInactive);
  SetBufListSize(0);
  ClearBuffers();
  CloseCursor();
  if (AfterClose) AfterClose(*this);
}

void TKRVCustomDataSet::OpenCursor(bool) { InternalOpen(); }
void TKRVCustomDataSet::CloseCursor() { InternalClose(); }

void TKRVCustomDataSet::SetState(TKRVDataSetState value) {
  if (FState == value) return;
  FState = value;
  FModified = false;
  DataEvent(TKRVDataEvent::deUpdateState, 0);
}

// ---------------------------------------------------------------- fields

void TKRVCustomDataSet::InitFieldDefs() {
  TDefsFill filling(*this);
  InternalInitFieldDefs();
  FFieldDefs.SetUpdated(true);
}

TKRVField* TKRVCustomDataSet::FindField(std::string_view name) const {
  EnsureFields();
  if (FFields.size() > static_cast<size_t>(TKRVNameIndex::kFrom)) {
    const auto nameAt = [this](int32_t i) -> std::string_view { return FFields[static_cast<size_t>(i)]->FieldName(); };
    if (!FFieldNames.Built()) FFieldNames.Rebuild(FieldCount(), nameAt);
    const int32_t i = FFieldNames.Find(name, nameAt);
    return i < 0 ? nullptr : FFields[static_cast<size_t>(i)].get();
  }
  for (const auto& f : FFields)
    if (TKRVNameIndex::Same(f->FieldName(), name)) return f.get();
  return nullptr;
}

TKRVField* TKRVCustomDataSet::FieldByName(std::string_view name) const {
  TKRVField* f = FindField(name);
  if (!f) KRVDatabaseErrorFmt(krvdb::kFieldNotFound, {name}, this);
  return f;
}

void TKRVCustomDataSet::AttachField(std::unique_ptr<TKRVField> field) {
  if (FindField(field->FieldName())) KRVDatabaseErrorFmt(krvdb::kDuplicateFieldName, {field->FieldName()}, this);
  field->FDataSet = this;
  field->FIndex = FieldCount();
  ++FFieldsMade;
  FFields.push_back(std::move(field));
  if (FFieldNames.Built())
    FFieldNames.Add(FieldCount() - 1, FieldCount(),
                    [this](int32_t i) -> std::string_view { return FFields[static_cast<size_t>(i)]->FieldName(); });
}

TKRVField* TKRVCustomDataSet::AddField(std::unique_ptr<TKRVField> field) {
  CheckInactive();
  if (FDefaultFields) DestroyFields();
  FSpareFields.clear();
  AttachField(std::move(field));
  return FFields.back().get();
}

bool TKRVCustomDataSet::TakeSpareFields() {
  std::vector<std::unique_ptr<TKRVField>> spare = std::move(FSpareFields);
  FSpareFields.clear();
  // Names known to differ, as a new set of default fields would check.
  if (!FFieldDefs.NamesChecked() || spare.size() != static_cast<size_t>(FFieldDefs.Count())) return false;
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TKRVDataFieldDef& def = std::as_const(FFieldDefs)[i];
    const TKRVField& f = *spare[static_cast<size_t>(i)];
    if (f.DataType() != def.DataType || f.Size() != def.Size || f.FieldName() != def.Name ||
        f.Required() != def.Required || f.FieldKind() != TKRVFieldKind::fkData || f.FDataSet != this || f.FIndex != i)
      return false;
  }
  FFields = std::move(spare);
  FFieldNames = FFieldDefs.NameIndex();
  FDefaultFields = true;
  return true;
}

void TKRVCustomDataSet::CreateFields() {
  if (!FFields.empty()) return;
  if (!FSpareFields.empty() && TakeSpareFields()) return;
  FFields.reserve(static_cast<size_t>(FFieldDefs.Count()));
  if (FFieldDefs.NamesChecked()) {
    // The definitions' names are known to differ: field i takes definition
    // i's name, so their name index serves the fields as it is.
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
      const TKRVDataFieldDef& def = std::as_const(FFieldDefs)[i];
      std::unique_ptr<TKRVField> f = KRVCreateField(def.DataType, def.Size);
      f->SetFieldName(def.Name);
      f->SetRequired(def.Required);
      f->FDataSet = this;
      f->FIndex = i;
      FFields.push_back(std::move(f));
    }
    ++FFieldsMade;
    FFieldNames = FFieldDefs.NameIndex();
    FDefaultFields = true;
    return;
  }
  if (FFieldDefs.Count() > TKRVNameIndex::kFrom) FFieldNames.Reserve(FFieldDefs.Count());
  for (int i = 0; i < FFieldDefs.Count(); ++i) {
    const TKRVDataFieldDef& def = std::as_const(FFieldDefs)[i];
    std::unique_ptr<TKRVField> f = KRVCreateField(def.DataType, def.Size);
    f->SetFieldName(def.Name);
    f->SetRequired(def.Required);
    AttachField(std::move(f));
  }
  FDefaultFields = true;
}

bool TKRVCustomDataSet::DeferFields() {
  if (!FDeferDefaultFields || !FFields.empty()) return false;
  FFieldsDeferred = true;
  FCalcFieldsSize = 0;
  return true;
}

void TKRVCustomDataSet::MakeDeferredFields() {
  InternalInitFieldDefs();
  CreateFields();
  BindFields(true);
}

void TKRVCustomDataSet::MakeFieldsNow() {
  TDefsFill filling(*this);
  FFieldsDeferred = false;
  MakeDeferredFields();
}

bool TKRVCustomDataSet::BindDefaultFieldsByPosition = true;

void TKRVCustomDataSet::BindFields(bool binding) {
  if (!binding) FFieldsDeferred = false;
  FCalcFieldsSize = 0;
  for (const auto& f : FFields) {
    if (!binding) {
      f->FFieldNo = 0;
      continue;
    }
    if (f->Calculated()) {
      if (f->FieldKind() == TKRVFieldKind::fkLookup &&
          (!f->LookupDataSet || f->LookupKeyFields.empty() || f->LookupResultField.empty() || f->KeyFields.empty()))
        KRVDatabaseErrorFmt(krvdb::kLookupInfoError, {f->DisplayName()}, this);
      f->FFieldNo = -(f->Index() + 1);
      f->FOffset = FCalcFieldsSize;
      FCalcFieldsSize += 1 + f->DataSize();
    } else {
      const TKRVDataFieldDefs& defs = FFieldDefs;  // read only: keeps their name index
      int i = f->Index();
      if (!FDefaultFields || !BindDefaultFieldsByPosition || i >= defs.Count() || defs[i].Name != f->FieldName())
        i = defs.IndexOf(f->FieldName());
      if (i < 0) KRVDatabaseErrorFmt(krvdb::kFieldNotFound, {f->FieldName()}, this);
      if (defs[i].DataType != f->DataType()) KRVDatabaseErrorFmt(krvdb::kFieldTypeMismatch, {f->DisplayName()}, this);
      f->FFieldNo = defs[i].FieldNo;
    }
  }
}

void TKRVCustomDataSet::DestroyFields() {
  FFieldsDeferred = false;
  if (!FDefaultFields) return;
  if (FKeepDefaultFields) {
    FSpareFields = std::move(FFields);
    for (const auto& f : FSpareFields) f->FFieldNo = 0;
  } else {
    ++FFieldsMade;
  }
  FFields.clear();
  FFieldNames.Clear();
  FDefaultFields = false;
}

std::vector<TKRVField*> TKRVCustomDataSet::GetFieldList(std::string_view names) const {
  std::vector<TKRVField*> out;
  for (const std::string& name : KRVSplitFieldNames(names)) out.push_back(FieldByName(name));
  return out;
}

TKRVPlatformVariant TKRVCustomDataSet::FieldValues(std::string_view names) const {
  std::vector<TKRVField*> fields = GetFieldList(names);
  if (fields.size() == 1) return fields[0]->GetValue();
  std::vector<TKRVPlatformVariant> values;
  for (TKRVField* f : fields) values.push_back(f->GetValue());
  return TKRVPlatformVariant::VariantArray(std::move(values));
}

// ---------------------------------------------------------------- buffers

void TKRVCustomDataSet::SetBufListSize(int count) {
  TKRVRecordBuffer spare = nullptr;
  if (!FBuffers.empty()) {
    spare = FBuffers.back();
    FBuffers.pop_back();
  }
  if (count == 0) {
    for (TKRVRecordBuffer& b : FBuffers) FreeRecordBuffer(b);
    if (spare) FreeRecordBuffer(spare);
    if (FInsertReturn) FreeRecordBuffer(FInsertReturn);
    FInsertReturn = nullptr;
    FInsertReturnRow = -1;
    FBuffers.clear();
    FBufferCount = 0;
    return;
  }
  if (FActiveRecord >= count) {
    // Keep the active record: drop the rows above it first.
    int shift = FActiveRecord - count + 1;
    std::rotate(FBuffers.begin(), FBuffers.begin() + shift, FBuffers.begin() + FRecordCount);
    FActiveRecord -= shift;
    FRecordCount -= shift;
  }
  while (static_cast<int>(FBuffers.size()) < count) FBuffers.push_back(AllocRecordBuffer());
  while (static_cast<int>(FBuffers.size()) > count) {
    FreeRecordBuffer(FBuffers.back());
    FBuffers.pop_back();
  }
  FBuffers.push_back(spare ? spare : AllocRecordBuffer());
  FBufferCount = count;
  FRecordCount = std::min(FRecordCount, count);
  CursorPosChanged();
}

void TKRVCustomDataSet::UpdateBufferCount() {
  int count = 1;
  for (TKRVDataSource* source : FDataSources)
    for (TKRVDataLink* link : source->FLinks) count = std::max(count, link->BufferCount());
  if (FState == S::dsInactive) return;
  if (count == FBufferCount) return;
  bool grow = count > FBufferCount && FState == S::dsBrowse;
  if (FRecordCount > 0 && FState == S::dsBrowse) UpdateCursorPos();
  SetBufListSize(count);
  if (grow && FRecordCount > 0) {
    FillWindowForward();
    while (FRecordCount < FBufferCount && GetPriorRecord()) {
    }
    DataEvent(TKRVDataEvent::deDataSetChange, 0);
  }
}

void TKRVCustomDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

TKRVRecordBuffer TKRVCustomDataSet::SpareBuffer() const { return FBuffers.empty() ? nullptr : FBuffers.back(); }

TKRVRecordBuffer TKRVCustomDataSet::StateBuffer() const {
  switch (FState) {
    case S::dsBrowse: return FRecordCount == 0 ? nullptr : ActiveBuffer();
    case S::dsEdit: case S::dsInsert: return ActiveBuffer();
    case S::dsCalcFields: case S::dsInternalCalc: return FCalcBuffer;
    case S::dsFilter: return FFilterBuffer;
    default: return nullptr;
  }
}

void TKRVCustomDataSet::RunInFilterState(TKRVRecordBuffer buffer, const std::function<void()>& read) {
  TTempState state(FState, S::dsFilter);
  TRestore<TKRVRecordBuffer> filter(FFilterBuffer, buffer);
  read();
}

int TKRVCustomDataSet::SetActiveIndex(int index) {
  int old = FActiveRecord;
  if (index >= 0 && index < FRecordCount) FActiveRecord = index;
  return old;
}

void TKRVCustomDataSet::SetCurrentRecord(int index) {
  if (FCurrentRecord == index) return;
  TKRVRecordBuffer b = FBuffers[static_cast<size_t>(index)];
  switch (GetBookmarkFlag(b)) {
    case TKRVBookmarkFlag::bfCurrent: case TKRVBookmarkFlag::bfInserted: InternalSetToRecord(b); break;
    case TKRVBookmarkFlag::bfBOF: InternalFirst(); break;
    case TKRVBookmarkFlag::bfEOF: InternalLast(); break;
  }
  FCurrentRecord = index;
}

void TKRVCustomDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads the record after the last buffer; a full window drops its first row.
bool TKRVCustomDataSet::GetNextRecord() {
  if (FRecordCount > 0 && FCurrentRecord != FRecordCount - 1) SetCurrentRecord(FRecordCount - 1);
  int slot = FRecordCount < FBufferCount ? FRecordCount : FBufferCount;
  TKRVRecordBuffer b = FBuffers[static_cast<size_t>(slot)];
  if (GetRecord(b, TKRVGetMode::gmNext, true) != TKRVGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
  if (FCalcFieldsSize != 0) GetCalcFields(b);
  if (FRecordCount < FBufferCount) {
    ++FRecordCount;
  } else {
    // The window moves on by one: the first buffer becomes the spare one
    // after the window (a rotation by one place, without std::rotate's
    // general cycle walk for every row read).
    const TKRVRecordBuffer first = FBuffers.front();
    std::copy(FBuffers.begin() + 1, FBuffers.begin() + FBufferCount + 1, FBuffers.begin());
    FBuffers[static_cast<size_t>(FBufferCount)] = first;
    if (FActiveRecord > 0) --FActiveRecord;
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

// Reads the record before the first buffer; a full window drops its last row.
bool TKRVCustomDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  int slot = FRecordCount < FBufferCount ? FRecordCount : FBufferCount;
  TKRVRecordBuffer b = FBuffers[static_cast<size_t>(slot)];
  if (GetRecord(b, TKRVGetMode::gmPrior, true) != TKRVGetResult::grOK) {
    CursorPosChanged();
    return false;
  }
  GetCalcFields(b);
  std::rotate(FBuffers.begin(), FBuffers.begin() + slot, FBuffers.begin() + slot + 1);
  if (FRecordCount < FBufferCount) {
    if (FRecordCount > 0) ++FActiveRecord;
    ++FRecordCount;
  } else if (FActiveRecord < FRecordCount - 1) {
    ++FActiveRecord;
  }
  FCurrentRecord = 0;
  return true;
}

TKRVCustomDataSet::TReadRun::~TReadRun() {
  if (FHeld) FDataSet.EndReadRun();
}

bool TKRVCustomDataSet::ReadRunIsQuiet() const {
  if (FCalcFieldsSize != 0 || OnCalcFields || FOnFilterRecord || BeforeScroll || AfterScroll) return false;
  // Data events reach the controls and linked datasets at once unless they
  // are held back.
  if (!FDataSources.empty() && FDisableCount == 0) return false;
  return std::none_of(FFields.begin(), FFields.end(), [](const auto& field) { return field && field->OnGetText; });
}

void TKRVCustomDataSet::FillWindowForward() {
  while (FRecordCount < FBufferCount && GetNextRecord()) {
  }
}

void TKRVCustomDataSet::Resync(bool exact, bool center) {
  // Every caller leaves the cursor on the active record (or on a record it
  // chose), whose buffer holds that record as last read: it is the buffer
  // read again, so that a record gone or moved out of view meanwhile is
  // placed by those values (the whole window is read again anyway).
  if (!exact && FActiveRecord > 0 && FActiveRecord < static_cast<int>(FBuffers.size())) {
    std::swap(FBuffers[0], FBuffers[static_cast<size_t>(FActiveRecord)]);
    CursorPosChanged();
  }
  TKRVRecordBuffer b = FBuffers[0];
  if (exact) {
    CursorPosChanged();
    TRestore<bool> afresh(FCursorPlacedAfresh, true);
    if (GetRecord(b, TKRVGetMode::gmCurrent, true) != TKRVGetResult::grOK) KRVDatabaseError(krvdb::kRecordNotFound, this);
  } else if (GetRecord(b, TKRVGetMode::gmCurrent, false) != TKRVGetResult::grOK &&
             GetRecord(b, TKRVGetMode::gmNext, false) != TKRVGetResult::grOK &&
             GetRecord(b, TKRVGetMode::gmPrior, false) != TKRVGetResult::grOK) {
    ClearBuffers();
    DataEvent(TKRVDataEvent::deDataSetChange, 0);
    return;
  }
  GetCalcFields(b);
  int before = center ? (FBufferCount - 1) / 2 : std::min(FActiveRecord, FBufferCount - 1);
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = FEOF = false;
  for (int i = 0; i < before && GetPriorRecord(); ++i) {
  }
  FillWindowForward();
  while (FRecordCount < FBufferCount && GetPriorRecord()) {
  }
  DataEvent(TKRVDataEvent::deDataSetChange, 0);
}

// ---------------------------------------------------------------- navigation

void TKRVCustomDataSet::DoBeforeScroll() {
  if (BeforeScroll) BeforeScroll(*this);
}

void TKRVCustomDataSet::DoAfterScroll() {
  if (AfterScroll) AfterScroll(*this);
}

void TKRVCustomDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    FillWindowForward();
  } catch (...) {
    DataEvent(TKRVDataEvent::deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  FEOF = FRecordCount == 0;
  DataEvent(TKRVDataEvent::deDataSetChange, 0);
  DoAfterScroll();
}

void TKRVCustomDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    while (FRecordCount < FBufferCount && GetPriorRecord()) {
    }
  } catch (...) {
    DataEvent(TKRVDataEvent::deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  FBOF = FRecordCount == 0;
  DataEvent(TKRVDataEvent::deDataSetChange, 0);
  DoAfterScroll();
}

bool TKRVCustomDataSet::QuietForwardStep = true;

// A move one record on in browse state with no data source and no scroll
// handler to tell goes the quiet way: the browse check has nothing to post
// or cancel, and its event and the scroll event reach nobody; while
// controls are disabled they would only leave an event pending, which is
// done here. The rest is MoveWithEvents's own forward step.
int TKRVCustomDataSet::MoveBy(int distance) {
  if (distance != 1 || FState != S::dsBrowse || !FDataSources.empty() || BeforeScroll || AfterScroll ||
      !QuietForwardStep)
    return MoveWithEvents(distance);
  if (FDisableCount != 0) FEnableEventPending = true;
  if (FEOF && !RecordPastEnd(true)) return 0;
  FBOF = FEOF = false;
  return StepForward() ? 1 : 0;
}

inline bool TKRVCustomDataSet::StepForward() {
  if (FActiveRecord < FRecordCount - 1) {
    ++FActiveRecord;
  } else if (GetNextRecord()) {
    FActiveRecord = FRecordCount - 1;
  } else {
    FEOF = true;
    return false;
  }
  return true;
}

bool TKRVCustomDataSet::RecordPastEnd(bool forward) {
  if (FRecordCount == 0 || FActiveRecord != (forward ? FRecordCount - 1 : 0)) return false;
  SetCurrentRecord(FActiveRecord);
  const bool found = GetRecord(SpareBuffer(), forward ? TKRVGetMode::gmNext : TKRVGetMode::gmPrior, true) ==
                     TKRVGetResult::grOK;
  CursorPosChanged();
  return found;
}

int TKRVCustomDataSet::MoveWithEvents(int distance) {
  CheckBrowseMode();
  int moved = 0;
  if (distance == 0) return 0;
  // At an end the cursor is asked once: a move stays there (with no
  // events) only where no record is left that way.
  if ((distance > 0 && FEOF) || (distance < 0 && FBOF)) {
    if (!RecordPastEnd(distance > 0)) return 0;
  }
  DoBeforeScroll();
  FBOF = FEOF = false;
  try {
    for (; distance > 0 && StepForward(); --distance) ++moved;
    for (; distance < 0; ++distance, --moved) {
      if (FActiveRecord > 0) --FActiveRecord;
      else if (GetPriorRecord()) FActiveRecord = 0;
      else {
        FBOF = true;
        break;
      }
    }
  } catch (...) {
    DataEvent(TKRVDataEvent::deDataSetScroll, moved);
    throw;
  }
  DataEvent(TKRVDataEvent::deDataSetScroll, moved);
  DoAfterScroll();
  return moved;
}

void TKRVCustomDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetRecNoImpl(value);
  Resync(false, true);
  DoAfterScroll();
}

void TKRVCustomDataSet::Refresh() {
  CheckBrowseMode();
  if (BeforeRefresh) BeforeRefresh(*this);
  UpdateCursorPos();
  InternalRefresh();
  Resync(false, false);
  if (AfterRefresh) AfterRefresh(*this);
}

// ---------------------------------------------------------------- bookmarks

TKRVBookmark TKRVCustomDataSet::GetBookmark() {
  if (!Active() || FRecordCount == 0 || FBookmarkSize <= 0) return {};
  TKRVRecordBuffer b = ActiveBuffer();
  if (GetBookmarkFlag(b) != TKRVBookmarkFlag::bfCurrent) return {};
  TKRVBookmark bm(static_cast<size_t>(FBookmarkSize));
  GetBookmarkData(b, bm.data());
  return bm;
}

bool TKRVCustomDataSet::BookmarkValid(const TKRVBookmark& bookmark) {
  if (!Active() || bookmark.size() != static_cast<size_t>(FBookmarkSize) || bookmark.empty()) return false;
  CursorPosChanged();
  InternalGotoBookmark(bookmark.data());
  return GetRecord(SpareBuffer(), TKRVGetMode::gmCurrent, false) == TKRVGetResult::grOK;
}

void TKRVCustomDataSet::GotoBookmark(const TKRVBookmark& bookmark) {
  CheckBrowseMode();
  if (!BookmarkValid(bookmark)) KRVRecordNotFoundError(this);
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync(true, true);
  DoAfterScroll();
}

int TKRVCustomDataSet::CompareBookmarks(const TKRVBookmark& a, const TKRVBookmark& b) {
  if (a.empty() || b.empty()) return (a.empty() ? 1 : 0) - (b.empty() ? 1 : 0);
  int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c == 0) return a.size() < b.size() ? -1 : a.size() > b.size();
  return c < 0 ? -1 : 1;
}

// ---------------------------------------------------------------- editing

template <class TOperation>
void TKRVCustomDataSet::CheckOperation(const TOperation& operation, const TErrorEvent& errorEvent) {
  for (;;) {
    try {
      operation();
      return;
    } catch (const EDatabaseError& e) {
      TKRVDataAction action = TKRVDataAction::daFail;
      if (errorEvent) errorEvent(*this, e, action);
      if (action == TKRVDataAction::daFail) throw;
      if (action == TKRVDataAction::daAbort) KRVAbort();
    }
  }
}

void TKRVCustomDataSet::CheckCanModify() {
  if (!GetCanModify()) KRVDatabaseError(krvdb::kDataSetReadOnly, this);
}

void TKRVCustomDataSet::Edit() {
  if (EditModes(FState)) return;
  if (FState == S::dsBrowse && FRecordCount == 0) return Insert();
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeEdit) BeforeEdit(*this);
  CheckOperation(
      [this] {
        UpdateCursorPos();
        InternalEdit();
      },
      OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(S::dsEdit);
  DataEvent(TKRVDataEvent::deRecordChange, 0);
  if (AfterEdit) AfterEdit(*this);
}

void TKRVCustomDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeInsert) BeforeInsert(*this);
}

void TKRVCustomDataSet::EndInsertAppend() {
  SetState(S::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    AbandonInsert();
    SetState(S::dsBrowse);
    UpdateCursorPos();
    Resync(false, false);
    throw;
  }
  FModified = false;
  DataEvent(TKRVDataEvent::deDataSetChange, 0);
  if (AfterInsert) AfterInsert(*this);
}

// Makes room for a new record at the active row, the record that was active
// staying in the window just below it: a full window drops its bottom row,
// or its top row when the active record is the bottom one. The cursor stays
// on the record that was active, so a cancel can find its way back.
void TKRVCustomDataSet::InsertBufferAtActive() {
  UpdateCursorPos();
  // An empty window keeps its first buffer for the cancel too.
  if (FRecordCount == 0) KeepInsertReturn();
  if (FRecordCount < FBufferCount) {
    std::rotate(FBuffers.begin() + FActiveRecord, FBuffers.begin() + FRecordCount,
                FBuffers.begin() + FRecordCount + 1);
    ++FRecordCount;
  } else if (FActiveRecord < FBufferCount - 1) {
    std::rotate(FBuffers.begin() + FActiveRecord, FBuffers.begin() + FBufferCount - 1,
                FBuffers.begin() + FBufferCount);
  } else if (FBufferCount > 1) {
    // The top row's buffer takes the new record, just above the active one.
    std::rotate(FBuffers.begin(), FBuffers.begin() + 1, FBuffers.begin() + FBufferCount - 1);
    --FActiveRecord;
  } else {
    // A window of one row: the active record waits aside for a cancel.
    KeepInsertReturn();
  }
  CursorPosChanged();
}

// Takes the new record's buffer out of the window; a record kept aside for
// it (KeepInsertReturn) goes back to its row, and is the active one.
void TKRVCustomDataSet::AbandonInsert() {
  std::rotate(FBuffers.begin() + FActiveRecord, FBuffers.begin() + FActiveRecord + 1,
              FBuffers.begin() + FRecordCount);
  --FRecordCount;
  if (FActiveRecord >= FRecordCount) FActiveRecord = std::max(0, FRecordCount - 1);
  if (FInsertReturnRow == kUnshownRow) {
    // Back into an empty window (the new record's was its only row).
    std::swap(FInsertReturn, FBuffers[0]);
  } else if (FInsertReturnRow >= 0) {
    FActiveRecord = std::min(FInsertReturnRow, FRecordCount);
    if (FActiveRecord == FRecordCount) ++FRecordCount;
    std::swap(FInsertReturn, FBuffers[static_cast<size_t>(FActiveRecord)]);
  }
  FInsertReturnRow = -1;
  CursorPosChanged();
}

void TKRVCustomDataSet::KeepInsertReturn() {
  if (!FInsertReturn) FInsertReturn = AllocRecordBuffer();
  if (FRecordCount == 0) FActiveRecord = 0;
  std::swap(FInsertReturn, FBuffers[static_cast<size_t>(FActiveRecord)]);
  FInsertReturnRow = FRecordCount == 0 ? kUnshownRow : FActiveRecord;
}

void TKRVCustomDataSet::Insert() {
  BeginInsertAppend();
  InsertBufferAtActive();
  try {
    InternalInsert();
    InitRecord(ActiveBuffer());
  } catch (...) {
    AbandonInsert();
    UpdateCursorPos();
    Resync(false, false);
    throw;
  }
  if (FRecordCount == 1) FBOF = FEOF = false;
  EndInsertAppend();
}

void TKRVCustomDataSet::Append() {
  BeginInsertAppend();
  // A cancel returns to the record that was current.
  KeepInsertReturn();
  // An empty window has no rows to show above the new one: the cursor
  // stays where it stood, for a cancel to read from there again.
  if (FRecordCount > 0) {
    ClearBuffers();
    InternalLast();
    while (FRecordCount < FBufferCount - 1 && GetPriorRecord()) {
    }
  }
  FActiveRecord = FRecordCount;
  ++FRecordCount;
  CursorPosChanged();
  try {
    InternalInsert();
    InitRecord(ActiveBuffer());
  } catch (...) {
    AbandonInsert();
    UpdateCursorPos();
    Resync(false, false);
    throw;
  }
  SetBookmarkFlag(ActiveBuffer(), TKRVBookmarkFlag::bfEOF);
  FBOF = false;
  FEOF = true;
  EndInsertAppend();
}

void TKRVCustomDataSet::InitRecord(TKRVRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, TKRVBookmarkFlag::bfInserted);
}

void TKRVCustomDataSet::ClearCalcFields(TKRVRecordBuffer buffer) {
  if (FCalcFieldsSize > 0) std::memset(buffer + FCalcAreaOffset, 0, static_cast<size_t>(FCalcFieldsSize));
}

void TKRVCustomDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(*this);
}

void TKRVCustomDataSet::UpdateRecord() {
  if (!EditModes(FState) && FState != S::dsSetKey) KRVDatabaseError(krvdb::kNotEditing, this);
  DataEvent(TKRVDataEvent::deUpdateRecord, 0);
}

void TKRVCustomDataSet::InternalPost() {
  EnsureFields();
  for (const auto& f : FFields)
    if (!f->Calculated() && f->Required() && RequiredFieldIsNull(*f)) {
      DataEvent(TKRVDataEvent::deFocusControl, reinterpret_cast<intptr_t>(f.get()));
      KRVDatabaseErrorFmt(krvdb::kFieldRequired, {f->DisplayName()}, this);
    }
}

void TKRVCustomDataSet::Post() {
  UpdateRecord();
  if (!EditModes(FState)) return;
  DataEvent(TKRVDataEvent::deCheckBrowseMode, 0);
  if (BeforePost) BeforePost(*this);
  bool inserting = FState == S::dsInsert;
  CheckOperation(
      [this, inserting] {
        if (!inserting) UpdateCursorPos();
        InternalPost();
      },
      OnPostError);
  SetState(S::dsBrowse);
  FInsertReturnRow = -1;
  CursorPosChanged();
  if (ResyncAfterPost) Resync(false, false);
  if (AfterPost) AfterPost(*this);
}

void TKRVCustomDataSet::Cancel() {
  if (!EditModes(FState)) return;
  DataEvent(TKRVDataEvent::deCheckBrowseMode, 0);
  if (BeforeCancel) BeforeCancel(*this);
  bool inserting = FState == S::dsInsert;
  if (!inserting) UpdateCursorPos();
  InternalCancel();
  if (inserting) AbandonInsert();
  SetState(S::dsBrowse);
  UpdateCursorPos();
  Resync(false, false);
  if (AfterCancel) AfterCancel(*this);
}

void TKRVCustomDataSet::Delete() {
  CheckActive();
  if (FState == S::dsInsert) return Cancel();
  if (FRecordCount == 0) KRVDatabaseError(krvdb::kDataSetEmpty, this);
  DataEvent(TKRVDataEvent::deCheckBrowseMode, 0);
  if (BeforeDelete) BeforeDelete(*this);
  DoBeforeScroll();
  CheckOperation(
      [this] {
        UpdateCursorPos();
        InternalDelete();
      },
      OnDeleteError);
  SetState(S::dsBrowse);
  CursorPosChanged();
  Resync(false, false);
  if (AfterDelete) AfterDelete(*this);
  DoAfterScroll();
}

void TKRVCustomDataSet::InternalAddRecord(TKRVRecordBuffer, bool) { KRVDatabaseError(krvdb::kNotSupported, this); }

void TKRVCustomDataSet::PostValues(const std::vector<TKRVPlatformVariant>& values) {
  EnsureFields();
  for (size_t i = 0; i < values.size() && i < FFields.size(); ++i)
    if (!values[i].IsEmpty()) FFields[i]->SetValue(values[i]);
  Post();
}

void TKRVCustomDataSet::InsertRecord(const std::vector<TKRVPlatformVariant>& values) {
  Insert();
  PostValues(values);
}

void TKRVCustomDataSet::AppendRecord(const std::vector<TKRVPlatformVariant>& values) {
  Append();
  PostValues(values);
}

void TKRVCustomDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TKRVDataEvent::deCheckBrowseMode, 0);
  if (EditModes(FState)) {
    UpdateRecord();
    if (FModified) Post();
    else Cancel();
  } else if (FState == S::dsSetKey) {
    Post();
  }
}

std::unique_ptr<TStream> TKRVCustomDataSet::CreateBlobStream(TKRVField*, TKRVBlobStreamMode) {
  KRVDatabaseError(krvdb::kNotSupported, this);
}

// ---------------------------------------------------------------- calculated fields

bool TKRVCustomDataSet::GetCalcFieldData(TKRVRecordBuffer buffer, const TKRVField* field, void* data) const {
  const uint8_t* slot = buffer + FCalcAreaOffset + field->Offset();
  if (slot[0] == 0) return false;
  if (data) std::memcpy(data, slot + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

void TKRVCustomDataSet::SetCalcFieldData(TKRVRecordBuffer buffer, const TKRVField* field, const void* data) {
  uint8_t* slot = buffer + FCalcAreaOffset + field->Offset();
  slot[0] = data ? 1 : 0;
  if (data) std::memcpy(slot + 1, data, static_cast<size_t>(field->DataSize()));
  else std::memset(slot + 1, 0, static_cast<size_t>(field->DataSize()));
}

void TKRVCustomDataSet::GetCalcFields(TKRVRecordBuffer buffer) {
  if (FCalcFieldsSize == 0 || !buffer) return;
  TTempState state(FState, S::dsCalcFields);
  TRestore<TKRVRecordBuffer> calc(FCalcBuffer, buffer);
  CalculateFields(buffer);
}

void TKRVCustomDataSet::CalculateFields(TKRVRecordBuffer buffer) {
  ClearCalcFields(buffer);
  EnsureFields();
  for (const auto& f : FFields) {
    if (f->FieldKind() != TKRVFieldKind::fkLookup || !f->LookupDataSet->Active()) continue;
    TKRVPlatformVariant keys = FieldValues(f->KeyFields);
    f->SetValue(f->LookupDataSet->Lookup(f->LookupKeyFields, keys, f->LookupResultField));
  }
  if (OnCalcFields) OnCalcFields(*this);
}

void TKRVCustomDataSet::FieldWritten(TKRVField* field) {
  if (FState == S::dsCalcFields || FState == S::dsFilter || FState == S::dsNewValue || FState == S::dsInternalCalc)
    return;
  DataEvent(TKRVDataEvent::deFieldChange, reinterpret_cast<intptr_t>(field));
}

// ---------------------------------------------------------------- events

void TKRVCustomDataSet::DataEvent(TKRVDataEvent event, intptr_t info) {
  if (event == TKRVDataEvent::deFieldChange) {
    auto* field = reinterpret_cast<TKRVField*>(info);
    if (!field->Calculated() || field->FieldKind() == TKRVFieldKind::fkInternalCalc) FModified = true;
    if (FState != S::dsSetKey) {
      if (!field->Calculated() && AutoCalcFields && EditModes(FState)) GetCalcFields(ActiveBuffer());
      field->Change();
    }
  }
  if (FDisableCount == 0) {
    NotifySources(event, info);
  } else if (event == TKRVDataEvent::deUpdateState && FState == S::dsInactive) {
    NotifySources(event, info);
    FDisableState = S::dsInactive;
  } else {
    FEnableEventPending = true;
  }
}

void TKRVCustomDataSet::NotifyEachSource(TKRVDataEvent event, intptr_t info) {
  std::vector<TKRVDataSource*> sources = FDataSources;
  for (TKRVDataSource* source : sources)
    if (std::find(FDataSources.begin(), FDataSources.end(), source) != FDataSources.end())
      source->DataEvent(event, info);
}

void TKRVCustomDataSet::DisableControls() {
  if (FDisableCount++ == 0) {
    FDisableState = FState;
    FEnableEventPending = false;
  }
}

void TKRVCustomDataSet::EnableControls() {
  if (FDisableCount == 0 || --FDisableCount > 0) return;
  if (FDisableState != FState) NotifySources(TKRVDataEvent::deUpdateState, 0);
  if (FState != S::dsInactive && (FEnableEventPending || FDisableState != FState))
    NotifySources(TKRVDataEvent::deDataSetChange, 0);
  FEnableEventPending = false;
}

void TKRVCustomDataSet::AddDataSource(TKRVDataSource* source) {
  FDataSources.push_back(source);
  UpdateBufferCount();
}

void TKRVCustomDataSet::RemoveDataSource(TKRVDataSource* source) {
  std::erase(FDataSources, source);
  UpdateBufferCount();
}

bool TKRVCustomDataSet::IsLinkedTo(TKRVDataSource* source) {
  std::set<TKRVCustomDataSet*> seen;
  while (source) {
    TKRVCustomDataSet* ds = source->DataSet();
    if (!ds || !seen.insert(ds).second) return false;
    if (ds == this) return true;
    source = ds->GetDataSource();
  }
  return false;
}

// ---------------------------------------------------------------- filters

bool TKRVCustomDataSet::FilterTextAccepts(TKRVRecordBuffer) {
  KRVDatabaseError(krvdb::kFilterNotSupported, this);
}

bool TKRVCustomDataSet::AcceptRecord(TKRVRecordBuffer buffer) {
  TTempState state(FState, S::dsFilter);
  TRestore<TKRVRecordBuffer> filter(FFilterBuffer, buffer);
  bool accept = true;
  if ((FFiltered || FFinding) && !FFilterText.empty()) accept = FilterTextAccepts(buffer);
  if (accept && FFiltered && FOnFilterRecord) {
    try {
      FOnFilterRecord(*this, accept);
    } catch (...) {
      InternalHandleException();
    }
  }
  return accept;
}

void TKRVCustomDataSet::SetFilterData(const std::string& text, TKRVFilterOptions options) {
  if (Active()) CheckBrowseMode();
  FFilterText = text;
  FFilterOptions = options;
  if (Active() && FFiltered) First();
}

void TKRVCustomDataSet::SetFilterText(const std::string& text) { SetFilterData(text, FFilterOptions); }
void TKRVCustomDataSet::SetFilterOptions(TKRVFilterOptions options) { SetFilterData(FFilterText, options); }

void TKRVCustomDataSet::SetFiltered(bool value) {
  if (!Active()) {
    FFiltered = value;
    return;
  }
  CheckBrowseMode();
  FFiltered = value;
  if (value) First();
  else Refresh();
}

void TKRVCustomDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (Active()) CheckBrowseMode();
  FOnFilterRecord = std::move(handler);
  if (Active() && FFiltered) First();
}

bool TKRVCustomDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  FFound = false;
  // From the active record, the read starts from that record as this
  // dataset last read it (a record another session deleted is placed by
  // those values, as Next and Prior place it).
  UpdateCursorPos();
  if (restart) CursorPosChanged();
  TKRVGetResult result;
  {
    TRestore<bool> finding(FFinding, true);
    if (goForward) {
      if (restart) InternalFirst();
      result = GetRecord(SpareBuffer(), TKRVGetMode::gmNext, false);
    } else {
      if (restart) InternalLast();
      result = GetRecord(SpareBuffer(), TKRVGetMode::gmPrior, false);
    }
  }
  CursorPosChanged();
  if (result == TKRVGetResult::grOK) {
    Resync(true, true);
    FFound = true;
    DoAfterScroll();
  }
  return FFound;
}

// ---------------------------------------------------------------- searches

bool TKRVCustomDataSet::MatchesKeys(const std::vector<TKRVField*>& fields, const TKRVPlatformVariant& keyValues,
                                    TKRVLocateOptions options) {
  bool ci = (options & loCaseInsensitive) != 0;
  bool partial = (options & loPartialKey) != 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const TKRVPlatformVariant& key = keyValues.IsArray() ? keyValues.Items()[i] : keyValues;
    if (KRVVarCompare(fields[i]->GetValue(), key, ci, partial) != 0) return false;
  }
  return true;
}

bool TKRVCustomDataSet::LocateRecord(std::string_view keyFields, const TKRVPlatformVariant& keyValues,
                                     TKRVLocateOptions options) {
  CheckBrowseMode();
  std::vector<TKRVField*> fields = GetFieldList(keyFields);
  size_t keyCount = keyValues.VarType() == varVariantArray ? keyValues.Items().size() : 1;
  if (fields.empty() || keyCount != fields.size()) KRVDatabaseError(krvdb::kKeyValueCount, this);
  bool needCalc = std::any_of(fields.begin(), fields.end(), [](TKRVField* f) { return f->Calculated(); });
  CursorPosChanged();
  TKRVRecordBuffer b = SpareBuffer();
  InternalFirst();
  while (GetRecord(b, TKRVGetMode::gmNext, true) == TKRVGetResult::grOK) {
    if (needCalc) GetCalcFields(b);
    TTempState state(FState, S::dsFilter);
    TRestore<TKRVRecordBuffer> filter(FFilterBuffer, b);
    if (MatchesKeys(fields, keyValues, options)) return true;
  }
  return false;
}

bool TKRVCustomDataSet::Locate(std::string_view keyFields, const TKRVPlatformVariant& keyValues,
                               TKRVLocateOptions options) {
  DoBeforeScroll();
  if (!LocateRecord(keyFields, keyValues, options)) return false;
  Resync(true, true);
  DoAfterScroll();
  return true;
}

TKRVPlatformVariant TKRVCustomDataSet::Lookup(std::string_view keyFields, const TKRVPlatformVariant& keyValues,
                                              std::string_view resultFields) {
  if (!LocateRecord(keyFields, keyValues, 0)) return TKRVPlatformVariant::Null();
  TKRVRecordBuffer b = SpareBuffer();
  GetCalcFields(b);
  TTempState state(FState, S::dsCalcFields);
  TRestore<TKRVRecordBuffer> calc(FCalcBuffer, b);
  return FieldValues(resultFields);
}
