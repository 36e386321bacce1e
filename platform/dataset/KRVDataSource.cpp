/*
 * Carries a dataset's state changes and data events to the links that show or follow it, and lets
 * a link ask for an edit. The source caches the dataset's state as its links should see it, and
 * each link reduces that to an active and an editing flag whose changes call its hooks. Events
 * pass from dataset to source to links, and then to the source's own handlers. A master link
 * narrows the events to changes in the values of its named fields, so a detail is told only when
 * those differ.
 */
#include "platform/dataset/KRVDataSource.h"

#include <algorithm>

#include "platform/dataset/KRVDBError.h"

namespace {

using S = TKRVDataSetState;

bool EditModes(S s) { return s == S::dsEdit || s == S::dsInsert; }

}  // namespace

// ---------------------------------------------------------------- source

TKRVDataSource::TKRVDataSource(TKRVComponent* owner) : TKRVComponent(owner) {}

TKRVDataSource::~TKRVDataSource() {
  SetDataSet(nullptr);
  // Works on a copy because each link's SetDataSource(nullptr) calls RemoveLink, which erases from
  // FLinks.
  std::vector<TKRVDataLink*> links = FLinks;
  for (TKRVDataLink* link : links) link->SetDataSource(nullptr);
}

void TKRVDataSource::SetDataSet(TKRVCustomDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  if (FDataSet) FDataSet->RemoveDataSource(this);
  FDataSet = dataSet;
  if (FDataSet) FDataSet->AddDataSource(this);
  UpdateState();
}

void TKRVDataSource::SetEnabled(bool value) {
  FEnabled = value;
  UpdateState();
}

void TKRVDataSource::Edit() {
  // FState leaves dsInactive only with a dataset set and the source enabled, so browse state also
  // vouches for the pointer.
  if (AutoEdit && FState == S::dsBrowse) FDataSet->Edit();
}

void TKRVDataSource::UpdateState() {
  S state = FEnabled && FDataSet ? FDataSet->State() : S::dsInactive;
  // A dataset still opening counts as closed, so links turn active only once the open has reached
  // a usable state.
  if (state == S::dsOpening) state = S::dsInactive;
  if (state != FState) {
    // Stored before the links are told, since they read it back through State().
    FState = state;
    std::vector<TKRVDataLink*> links = FLinks;
    for (TKRVDataLink* link : links) link->UpdateState();
    if (OnStateChange) OnStateChange(*this);
  }
}

void TKRVDataSource::DataEvent(TKRVDataEvent event, intptr_t info) {
  // Handled ahead of the inactive test below: an inactive source must still hear that its dataset
  // opened.
  if (event == TKRVDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (FState == S::dsInactive) return;
  // A link's handler may detach or destroy other links, so the loop walks a copy and looks each
  // pointer up in FLinks before using it.
  std::vector<TKRVDataLink*> links = FLinks;
  for (TKRVDataLink* link : links)
    if (std::find(FLinks.begin(), FLinks.end(), link) != FLinks.end()) link->DataEvent(event, info);
  switch (event) {
    case TKRVDataEvent::deFieldChange:
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TKRVField*>(info));
      break;
    case TKRVDataEvent::deRecordChange: case TKRVDataEvent::deDataSetChange:
    case TKRVDataEvent::deDataSetScroll: case TKRVDataEvent::deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case TKRVDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TKRVDataSource::AddLink(TKRVDataLink* link) {
  FLinks.push_back(link);
  if (FDataSet) FDataSet->UpdateBufferCount();
}

void TKRVDataSource::RemoveLink(TKRVDataLink* link) {
  std::erase(FLinks, link);
  if (FDataSet) FDataSet->UpdateBufferCount();
}

// ---------------------------------------------------------------- link

TKRVDataLink::~TKRVDataLink() {
  if (FDataSource) FDataSource->RemoveLink(this);
}

void TKRVDataLink::SetDataSource(TKRVDataSource* source) {
  if (source == FDataSource) return;
  if (FDataSource) FDataSource->RemoveLink(this);
  FDataSource = source;
  if (FDataSource) FDataSource->AddLink(this);
  UpdateState();
}

void TKRVDataLink::SetBufferCount(int count) {
  FBufferCount = std::max(1, count);
  if (TKRVCustomDataSet* ds = DataSet()) ds->UpdateBufferCount();
}

void TKRVDataLink::UpdateState() {
  S state = FDataSource ? FDataSource->State() : S::dsInactive;
  bool active = state != S::dsInactive;
  // Activity is settled before editing: a close during an edit calls ActiveChanged, then
  // EditingChanged, while a step from edit to insert calls neither.
  if (active != FActive) {
    FActive = active;
    ActiveChanged();
  }
  bool editing = EditModes(state) && FActive;
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

bool TKRVDataLink::Edit() {
  if (FDataSource && !FEditing) FDataSource->Edit();
  // The dataset's state change comes back through UpdateState during the call, so the flag tells
  // whether editing really began; with AutoEdit off it stays false.
  return FEditing;
}

void TKRVDataLink::UpdateRecord() {
  // Field writes made by UpdateData come back as change events, which DataEvent drops while this
  // is set. It is cleared on a raise too, or the link would stay deaf to later changes.
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TKRVDataLink::DataEvent(TKRVDataEvent event, intptr_t info) {
  if (!FActive) return;
  switch (event) {
    case TKRVDataEvent::deFieldChange:
      if (!FUpdating) RecordChanged(reinterpret_cast<TKRVField*>(info));
      break;
    case TKRVDataEvent::deRecordChange:
      if (!FUpdating) RecordChanged(nullptr);
      break;
    case TKRVDataEvent::deDataSetChange: DataSetChanged(); break;
    case TKRVDataEvent::deDataSetScroll: DataSetScrolled(static_cast<int>(info)); break;
    case TKRVDataEvent::deLayoutChange: LayoutChanged(); break;
    case TKRVDataEvent::deUpdateRecord: UpdateRecord(); break;
    case TKRVDataEvent::deCheckBrowseMode: CheckBrowseMode(); break;
    case TKRVDataEvent::deFocusControl: FocusControl(reinterpret_cast<TKRVField*>(info)); break;
    default: break;
  }
}

// ---------------------------------------------------------------- master link

void TKRVMasterDataLink::SetFieldNames(std::string names) {
  FFieldNames = std::move(names);
  ResolveFields();
}

void TKRVMasterDataLink::ResolveFields() {
  // Cleared first, so an inactive link, or a name that GetFieldList refuses, leaves no stale field
  // pointers.
  FFields.clear();
  if (Active() && DataSet()) FFields = DataSet()->GetFieldList(FFieldNames);
}

void TKRVMasterDataLink::ActiveChanged() {
  FFields.clear();
  // Forces an announcement on reopening even when the master values equal those from before the
  // close.
  FAnnounced = false;
  if (Active()) {
    ResolveFields();
    Announce();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TKRVMasterDataLink::CheckBrowseMode() {
  if (FDetail && FDetail->Active()) FDetail->CheckBrowseMode();
}

void TKRVMasterDataLink::LayoutChanged() {
  ResolveFields();
  FAnnounced = false;
  Announce();
}

void TKRVMasterDataLink::RecordChanged(TKRVField* field) {
  if (DataSource()->State() == S::dsSetKey) return;
  // A null field means the whole record changed and passes on to the comparison in Announce.
  if (field && std::find(FFields.begin(), FFields.end(), field) == FFields.end()) return;
  Announce();
}

void TKRVMasterDataLink::Announce() {
  std::vector<TKRVPlatformVariant> values;
  for (TKRVField* f : FFields) values.push_back(f->GetValue());
  // With values {7} announced, a move to another master record also holding 7 stops here, and a
  // move to 8 goes on.
  if (FAnnounced && values == FValues) return;
  // Remembered before the handler runs, so a nested call with the same values returns early.
  FValues = std::move(values);
  FAnnounced = true;
  if (OnMasterChange) OnMasterChange();
}
