// Data sources and data links: how views and detail datasets follow a
// dataset. A data source sits between one dataset and any number of data
// links; the dataset sends its data events to its sources, and each source
// to its active links. A link owns nothing: the source forgets a link that
// is destroyed, and a source whose dataset is destroyed becomes empty.
//
// Events a link sees (each only while the link is active, i.e. its dataset
// is open): ActiveChanged when the dataset opens or closes, EditingChanged
// when it enters or leaves edit or insert state, RecordChanged (the changed
// field, or nullptr for the whole record), DataSetChanged (the window was
// read again), DataSetScrolled (rows moved), LayoutChanged, UpdateData (write
// pending edits into the record, during the dataset's UpdateRecord) and
// CheckBrowseMode (before the dataset posts, cancels or moves).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/KRVDataSet.h"

class TKRVDataSource : public TKRVComponent {
 public:
  explicit TKRVDataSource(TKRVComponent* owner = nullptr);
  ~TKRVDataSource() override;

  TKRVCustomDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TKRVCustomDataSet* dataSet);
  // A disabled source shows its links an inactive dataset.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  // The dataset's state, or inactive without a dataset or when disabled.
  TKRVDataSetState State() const { return FState; }
  // Whether links may put the dataset into edit state (TKRVDataLink::Edit).
  bool AutoEdit = true;
  // Puts the dataset into edit state when AutoEdit and browsing.
  void Edit();

  std::function<void(TKRVDataSource&)> OnStateChange;
  std::function<void(TKRVDataSource&, TKRVField*)> OnDataChange;
  std::function<void(TKRVDataSource&)> OnUpdateData;

 private:
  friend class TKRVCustomDataSet;
  friend class TKRVDataLink;
  void DataEvent(TKRVDataEvent event, intptr_t info);
  void UpdateState();
  void AddLink(TKRVDataLink* link);
  void RemoveLink(TKRVDataLink* link);

  TKRVCustomDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TKRVDataSetState FState = TKRVDataSetState::dsInactive;
  std::vector<TKRVDataLink*> FLinks;
};

class TKRVDataLink {
 public:
  TKRVDataLink() = default;
  virtual ~TKRVDataLink();
  TKRVDataLink(const TKRVDataLink&) = delete;
  TKRVDataLink& operator=(const TKRVDataLink&) = delete;

  TKRVDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TKRVDataSource* source);
  TKRVCustomDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  // How many records the link shows at once; the dataset's window holds the
  // most any of its links asks for.
  int BufferCount() const { return FBufferCount; }
  void SetBufferCount(int count);
  // Puts the dataset into edit state through the source; answers Editing().
  bool Edit();
  // Runs UpdateData now (the link writes its pending edits).
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void RecordChanged(TKRVField*) {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}
  virtual void FocusControl(TKRVField*) {}

 private:
  friend class TKRVDataSource;
  void DataEvent(TKRVDataEvent event, intptr_t info);
  void UpdateState();

  TKRVDataSource* FDataSource = nullptr;
  int FBufferCount = 1;
  bool FActive = false;
  bool FEditing = false;
  bool FUpdating = false;
};

// A link whose job is to keep another dataset in step with this one.
class TKRVDetailDataLink : public TKRVDataLink {
 public:
  virtual TKRVCustomDataSet* DetailDataSet() { return nullptr; }
};

// The link a detail dataset keeps to its master. FieldNames (";" list) name
// the master's fields; they are resolved whenever the master opens or its
// layout changes (a missing one raises EDatabaseError "Field '%s' not
// found"). OnMasterChange runs when the master opens and whenever the values
// of the named fields differ from those last announced (the master moved to
// another record, was read again, or a named field was changed);
// OnMasterDisable when the master closes or the link loses its source. Before the master posts or
// moves, pending edits of the detail are posted or cancelled.
class TKRVMasterDataLink : public TKRVDetailDataLink {
 public:
  explicit TKRVMasterDataLink(TKRVCustomDataSet* detail) : FDetail(detail) {}

  const std::string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(std::string names);
  const std::vector<TKRVField*>& Fields() const { return FFields; }
  TKRVCustomDataSet* DetailDataSet() override { return FDetail; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TKRVField* field) override;

 private:
  void ResolveFields();
  void Announce();

  TKRVCustomDataSet* FDetail;
  std::string FFieldNames;
  std::vector<TKRVField*> FFields;
  std::vector<TKRVPlatformVariant> FValues;  // last announced
  bool FAnnounced = false;
};
