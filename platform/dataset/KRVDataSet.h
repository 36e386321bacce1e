// The dataset base: a window of record buffers over a concrete dataset's
// records, with the states, navigation, editing, events, filters, searches
// and links that every dataset shares. A concrete dataset (the engine's
// table and query components, the tests' in-memory dataset) supplies the
// records through the record-buffer protocol: the base allocates buffers
// through it, asks it to fill them (GetRecord), to move its cursor
// (InternalFirst, InternalLast, InternalSetToRecord, InternalGotoBookmark)
// and to change records (InternalEdit, InternalPost, InternalDelete ...).
// docs/dataset.md draws the states and lists what a concrete dataset
// overrides.
//
// Record buffers. The concrete dataset decides their layout; the base only
// needs, through the protocol, a bookmark (BookmarkSize bytes) and a
// bookmark flag per buffer, and leaves CalcFieldsSize() bytes for the
// calculated-fields area, whose slots (Field->Offset()) hold one presence
// byte then the value in the field's buffer form. GetCalcFieldData and
// SetCalcFieldData read and write those slots for a concrete dataset.
//
// The window holds BufferCount() buffers, the most any data link asked for
// (at least one), plus one spare. The cursor of the concrete dataset sits on
// one of them or elsewhere; the base puts it back (UpdateCursorPos) before
// every operation that needs it.
//
// Errors: state errors are EDatabaseError naming the dataset. Edit, Post and
// Delete route EDatabaseError raised by the concrete step through
// OnEditError, OnPostError and OnDeleteError: fail (the default) re-raises,
// abort raises the silent EAbort, retry runs the step again (the handler
// decides how often). Other exceptions pass unchanged.
// One thread uses a dataset at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/KRVPlatformVariant.h"
#include "platform/KRVStream.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVComponent.h"
#include "platform/dataset/KRVDataDefs.h"
#include "platform/dataset/KRVField.h"

class TKRVDataSource;
class TKRVDataLink;

enum class TKRVDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,        // a concrete dataset edits a search or range key
  dsCalcFields,    // calculated fields of CalcBuffer() are being computed
  dsFilter,        // OnFilterRecord or a search reads FilterBuffer()
  dsNewValue,
  dsOldValue,      // reads answer the record as it was before the edit
  dsCurValue,
  dsInternalCalc,
  dsOpening,
};

enum class TKRVDataEvent : uint8_t {
  deFieldChange,       // info: the field
  deRecordChange,      // the active record changed as a whole (info 0)
  deDataSetChange,     // the window was read again
  deDataSetScroll,     // info: rows the window moved
  deLayoutChange,
  deUpdateRecord,      // links write pending edits into the record
  deUpdateState,       // the state changed
  deCheckBrowseMode,   // links post or drop pending edits
  dePropertyChange,
  deFocusControl,
};

enum class TKRVGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum class TKRVGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum class TKRVBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
enum class TKRVDataAction : uint8_t { daFail, daAbort, daRetry };
enum class TKRVBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

using TKRVFilterOptions = uint8_t;
enum : TKRVFilterOptions { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TKRVLocateOptions = uint8_t;
enum : TKRVLocateOptions { loCaseInsensitive = 1, loPartialKey = 2 };

using TKRVRecordBuffer = uint8_t*;
// A bookmark: the bytes a concrete dataset gives for a record; empty = none.
using TKRVBookmark = std::vector<uint8_t>;

class TKRVCustomDataSet : public TKRVComponent {
 public:
  using TNotifyEvent = std::function<void(TKRVCustomDataSet&)>;
  using TErrorEvent = std::function<void(TKRVCustomDataSet&, const EDatabaseError&, TKRVDataAction&)>;
  using TFilterRecordEvent = std::function<void(TKRVCustomDataSet&, bool& accept)>;

  explicit TKRVCustomDataSet(TKRVComponent* owner = nullptr);
  ~TKRVCustomDataSet() override;

  // ---- opening and closing
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // Open without reading a record: the window stays empty (Bof and Eof)
  // until the caller positions the dataset (a key search, a range, First),
  // for an owner that positions it at once. True when it opened so; false
  // after a plain Open (or nothing, when it was open) for a dataset that
  // others watch (a data source, an open or scroll handler), since they
  // would see the empty window.
  bool OpenUnread();
  bool Active() const { return FState != TKRVDataSetState::dsInactive && FState != TKRVDataSetState::dsOpening; }
  virtual void SetActive(bool value);
  TKRVDataSetState State() const { return FState; }
  // EDatabaseError "Cannot perform this operation on a closed / an open dataset".
  void CheckActive() const;
  void CheckInactive() const;

  // ---- fields and definitions
  TKRVDataFieldDefs& FieldDefs() {
    EnsureFields();
    return FFieldDefs;
  }
  TKRVDataIndexDefs& IndexDefs() { return FIndexDefs; }
  // Fills FieldDefs through InternalInitFieldDefs (also while closed).
  virtual void InitFieldDefs();
  virtual void UpdateIndexDefs() {}
  // Called when a program changes FieldDefs or IndexDefs; not while the
  // dataset fills them itself (its open, InitFieldDefs, UpdateIndexDefs, a
  // list's Update). Nothing here.
  virtual void DefChanged() {}
  // The definition lists report every change through it.
  void NoteDefChange() {
    if (FDefsFilling == 0 && FState != TKRVDataSetState::dsOpening) DefChanged();
  }
  // Held while the dataset fills its own definitions from its table.
  class TDefsFill {
   public:
    explicit TDefsFill(TKRVCustomDataSet& dataSet) : FDataSet(dataSet) { ++FDataSet.FDefsFilling; }
    ~TDefsFill() { --FDataSet.FDefsFilling; }
    TDefsFill(const TDefsFill&) = delete;
    TDefsFill& operator=(const TDefsFill&) = delete;

   private:
    TKRVCustomDataSet& FDataSet;
  };
  int FieldCount() const {
    EnsureFields();
    return static_cast<int>(FFields.size());
  }
  TKRVField* Field(int index) const {
    EnsureFields();
    return FFields.at(static_cast<size_t>(index)).get();
  }
  TKRVField* FindField(std::string_view name) const;
  // EDatabaseError "Field '%s' not found".
  TKRVField* FieldByName(std::string_view name) const;
  // Adds a persistent field (data, calculated or lookup) while closed. A
  // dataset with persistent fields uses them alone; one without gets a
  // default field per definition at open, freed at close.
  TKRVField* AddField(std::unique_ptr<TKRVField> field);
  // The fields of a ";" list, in order; EDatabaseError for a missing one.
  std::vector<TKRVField*> GetFieldList(std::string_view names) const;
  // One field's value, or several (";" list) as a variant array.
  TKRVPlatformVariant FieldValues(std::string_view names) const;
  bool DefaultFields() const { return FDefaultFields || FFieldsDeferred; }
  // Whether binding default fields takes each field's definition at the
  // field's own position when the names there are equal (true, the
  // default: CreateFields made field i from definition i and refused two
  // same names, so the look-up by name finds that very definition) instead
  // of looking every name up. Both bind alike; the flag is for comparing.
  static bool BindDefaultFieldsByPosition;
  // Whether the next opens may leave the default fields, and the field
  // definitions they are made from, until something first asks for a
  // field, a definition or the field count (see DeferFields). For a
  // dataset only an engine reads through its cursor (an operator tree's
  // table leaf). Set while closed; a dataset with persistent fields
  // ignores it.
  void SetDeferDefaultFields(bool value) { FDeferDefaultFields = value; }
  bool DeferDefaultFields() const { return FDeferDefaultFields; }
  // Whether a close keeps the default fields aside, for the next open to
  // take back when its field definitions are the same ones (names, types,
  // sizes, required, in order, no two names alike) instead of making new
  // fields. For an owner that opens the same table again and again and
  // never changes its default fields' properties or events (a field taken
  // back is the very object, as the last open left it). Off by default.
  void SetKeepDefaultFields(bool value) {
    FKeepDefaultFields = value;
    if (!value) FSpareFields.clear();
  }
  // Moves on whenever the dataset makes new field objects or frees its
  // fields, and not when an open takes back the fields a close kept
  // (SetKeepDefaultFields): fields looked up while it holds one value are
  // still this dataset's fields for those names.
  uint64_t FieldsMade() const { return FFieldsMade; }
  int32_t CalcFieldsSize() const { return FCalcFieldsSize; }
  bool AutoCalcFields = true;  // recompute calculated fields when a data field changes
  // Whether Post reads the window around the written row back from the
  // cursor (the default). An owner that moves the cursor to another row
  // after every Post and reads nothing in between may turn it off: the row
  // stays in the buffer as it was written, and the window is read again on
  // the next move.
  bool ResyncAfterPost = true;

  // ---- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves `distance` records (negative: back); answers how far it moved,
  // with the same sign.
  int MoveBy(int distance);
  // Whether a move one record on in browse state with nobody to tell (no
  // data source, no BeforeScroll or AfterScroll handler) skips the browse
  // check and the events, which would find no listener (true, the
  // default). Both ways move, read and flag alike; the flag is for
  // comparing.
  static bool QuietForwardStep;
  bool Eof() const { return FEOF; }
  bool Bof() const { return FBOF; }
  bool IsEmpty() const { return FRecordCount == 0; }
  // 1-based number of the active record, -1 when the dataset cannot tell.
  int RecNo() { return GetRecNo(); }
  void SetRecNo(int value);
  int RecordCount() { return GetRecordCount(); }
  void Refresh();
  // Re-reads the window around the cursor. `exact`: the cursor's record must
  // still be there (EDatabaseError "Record not found"); `center`: it becomes
  // the middle row, else it keeps its row.
  void Resync(bool exact, bool center);

  // ---- bookmarks
  TKRVBookmark GetBookmark();
  // ERecordNotFound (an EDatabaseError, "Record not found or bookmark is
  // invalid") for a bookmark whose record is gone.
  void GotoBookmark(const TKRVBookmark& bookmark);
  virtual bool BookmarkValid(const TKRVBookmark& bookmark);
  // -1, 0, 1; an empty bookmark sorts after any other, two empty are equal.
  virtual int CompareBookmarks(const TKRVBookmark& a, const TKRVBookmark& b);
  int32_t BookmarkSize() const { return FBookmarkSize; }

  // ---- editing
  void Edit();
  void Insert();
  void Append();
  // Post and Cancel are virtual so that a dataset with a key-editing state
  // of its own can finish it after the base's part.
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Sets the fields in order from `values` (an empty variant leaves a field
  // alone, NULL clears it) and posts: a new record before the active one or
  // at the end. A failed post leaves the dataset in insert state.
  void InsertRecord(const std::vector<TKRVPlatformVariant>& values);
  void AppendRecord(const std::vector<TKRVPlatformVariant>& values);
  // Posts a pending edit when modified, else cancels it. Not virtual: the
  // quiet forward step of MoveBy stands for it in browse state.
  void CheckBrowseMode();
  // Lets the data links write pending edits (EDatabaseError when not editing).
  void UpdateRecord();
  bool CanModify() { return GetCanModify(); }
  bool Modified() const { return FModified; }

  // ---- filters and searches
  const std::string& Filter() const { return FFilterText; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  bool Filtered() const { return FFiltered; }
  TKRVFilterOptions FilterOptions() const { return FFilterOptions; }
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetFiltered(bool value);
  virtual void SetFilterText(const std::string& text);
  virtual void SetFilterOptions(TKRVFilterOptions options);
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return FFound; }
  // Moves to the first record whose `keyFields` (";" list) equal
  // `keyValues` (one value, or a variant array for several fields). Not
  // found: false, and the visible record stays.
  virtual bool Locate(std::string_view keyFields, const TKRVPlatformVariant& keyValues, TKRVLocateOptions options);
  // The `resultFields` value(s) of the first record matching the keys, or
  // NULL; the dataset does not move and no scroll events fire.
  virtual TKRVPlatformVariant Lookup(std::string_view keyFields, const TKRVPlatformVariant& keyValues,
                                     std::string_view resultFields);

  // ---- links
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }
  // The source this dataset follows (a detail's master); nullptr here.
  virtual TKRVDataSource* GetDataSource() { return nullptr; }
  // True when `source` leads back to this dataset through the sources its
  // datasets follow; setters of master sources refuse such a source with
  // "Circular datalinks are not allowed".
  bool IsLinkedTo(TKRVDataSource* source);
  // Window access for data links: buffers 0..WindowCount()-1 in order, the
  // active one at ActiveIndex(). SetActiveIndex reads fields of another row
  // of the window and answers the previous index; browse state only.
  int BufferCount() const { return FBufferCount; }
  int WindowCount() const { return FRecordCount; }
  int ActiveIndex() const { return FActiveRecord; }
  int SetActiveIndex(int index);

  // ---- BLOBs
  virtual std::unique_ptr<TStream> CreateBlobStream(TKRVField* field, TKRVBlobStreamMode mode);

  // A run of records read in one go, with no return to the user between
  // them (a grid reading a screen of rows): for its scope the dataset may
  // hold its table's read lock, so that the run's rows come from one state
  // of the table and the reads inside it find the lock already held. Given
  // back on every exit; a run inside a run uses the outer one.
  class TReadRun {
   public:
    explicit TReadRun(TKRVCustomDataSet& dataSet) : FDataSet(dataSet), FHeld(dataSet.BeginReadRun()) {}
    ~TReadRun();
    TReadRun(const TReadRun&) = delete;
    TReadRun& operator=(const TReadRun&) = delete;
    bool Held() const { return FHeld; }

   private:
    TKRVCustomDataSet& FDataSet;
    bool FHeld;
  };
  // Whether no event of the dataset or of its fields can run code that
  // reads elsewhere while a run holds the table (calculated and lookup
  // fields, a record filter, scroll events, text events, data events that
  // reach data sources while controls are enabled).
  bool ReadRunIsQuiet() const;

  // ---- events
  TNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TNotifyEvent BeforeRefresh, AfterRefresh;
  TNotifyEvent OnNewRecord, OnCalcFields;
  TErrorEvent OnEditError, OnPostError, OnDeleteError;

  // ---- the field-data protocol (fields call these)
  // The field's value in the record buffer of the current state; false when
  // NULL or there is no record. `buffer` nullptr: presence only.
  virtual bool GetFieldData(TKRVField* field, void* buffer) = 0;
  // For reads that copy nothing: true when the value of data field `field`
  // lies in the record buffer of the current state in its buffer form, with
  // `data` at its first byte and `size` the bytes there (fewer than
  // DataSize: the rest reads as zeros), or `data` nullptr for NULL; false
  // when only GetFieldData gives the value (the default).
  virtual bool PeekFieldData(const TKRVField* field, const uint8_t*& data, int32_t& size) {
    (void)field, (void)data, (void)size;
    return false;
  }
  // Writes the field's value (nullptr: NULL) into the record buffer of the
  // current state. Contract: call field->Validate(buffer) first for data
  // fields, write, then FieldWritten(field).
  virtual void SetFieldData(TKRVField* field, const void* buffer) = 0;

  // After a write: marks the record modified and sends deFieldChange (which
  // recomputes calculated fields and fires the field's OnChange), except in
  // the calculation and filter states. Concrete SetFieldData calls it.
  void FieldWritten(TKRVField* field);

  // Sends `event` to the data sources (unless controls are disabled) after
  // the dataset's own handling (modified flag, calculated fields). Not
  // virtual: the quiet forward step of MoveBy relies on the data sources
  // being the only listeners.
  void DataEvent(TKRVDataEvent event, intptr_t info);

 protected:
  // ---- the record-buffer protocol
  virtual TKRVRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TKRVRecordBuffer& buffer) = 0;
  // Reads the record at the cursor (gmCurrent) or moves the cursor one
  // record and reads it, skipping records the filters refuse (see
  // AcceptRecord). grBOF / grEOF when there is none; grError (or a raise
  // when `doCheck`) when the record cannot be read.
  virtual TKRVGetResult GetRecord(TKRVRecordBuffer buffer, TKRVGetMode mode, bool doCheck) = 0;
  virtual void InternalFirst() = 0;  // cursor before the first record
  virtual void InternalLast() = 0;   // cursor after the last record
  virtual void InternalSetToRecord(TKRVRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual void GetBookmarkData(TKRVRecordBuffer buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(TKRVRecordBuffer buffer, const uint8_t* data) = 0;
  virtual TKRVBookmarkFlag GetBookmarkFlag(TKRVRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TKRVRecordBuffer buffer, TKRVBookmarkFlag flag) = 0;
  // Clears a new record (defaults filled in).
  virtual void InternalInitRecord(TKRVRecordBuffer buffer) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalInitFieldDefs() = 0;
  // Writes the edited or inserted record at the active buffer; an insert
  // leaves the cursor on the new record. An appended record's buffer carries
  // the bookmark flag bfEOF, an inserted one bfInserted. The base's own part checks
  // required fields: descendants call it first.
  virtual void InternalPost();
  // Whether a required field is NULL, for InternalPost's check: the field's
  // own IsNull here; a descendant that holds the record may answer from it.
  virtual bool RequiredFieldIsNull(TKRVField& field) { return field.IsNull(); }
  virtual void InternalDelete() = 0;  // the cursor's record; the cursor then sits on the next
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual void InternalAddRecord(TKRVRecordBuffer buffer, bool append);
  // Opening in two steps: OpenCursor calls InternalOpen; CloseCursor
  // InternalClose.
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  // A run's lock: whether it was taken (the default takes none), and its
  // release, which must not raise.
  virtual bool BeginReadRun() { return false; }
  virtual void EndReadRun() {}
  // InternalInitRecord, empty calculated fields, bookmark flag inserted.
  virtual void InitRecord(TKRVRecordBuffer buffer);
  // Zero-fills the calculated-fields area of `buffer`.
  virtual void ClearCalcFields(TKRVRecordBuffer buffer);
  // Called inside a catch block for an error that must not stop a scan (a
  // raising OnFilterRecord); shows it. The default swallows it.
  virtual void InternalHandleException() {}
  virtual bool GetCanModify() { return true; }
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNoImpl(int) {}
  virtual void DoOnNewRecord();
  // BeforeScroll and AfterScroll, when set.
  void DoBeforeScroll();
  void DoAfterScroll();
  // FindFirst/Next/Prior/Last: the filter text applies even while Filtered
  // is false; the record is read into the spare buffer.
  virtual bool FindRecord(bool restart, bool goForward);
  // Scans from the first record for the keys, reading into the spare buffer
  // in filter state (the cursor moves; the window does not). Concrete
  // datasets with a faster search override it.
  virtual bool LocateRecord(std::string_view keyFields, const TKRVPlatformVariant& keyValues,
                            TKRVLocateOptions options);
  // Whether the filter text accepts the record in FilterBuffer() (filter
  // state). The base knows no filter language: a non-empty text raises
  // "Filter text is not supported by this dataset".
  virtual bool FilterTextAccepts(TKRVRecordBuffer buffer);

  // ---- helpers for concrete datasets
  // Whether the filters accept `buffer`: the filter text while Filtered or
  // during FindRecord, and OnFilterRecord while Filtered. GetRecord skips
  // records it refuses. Errors in OnFilterRecord go to
  // InternalHandleException and keep the answer the handler left.
  bool AcceptRecord(TKRVRecordBuffer buffer);
  // The buffer field access works on in the current state: browse (nullptr
  // when empty), edit, insert: the active buffer; calculation: CalcBuffer;
  // filter: FilterBuffer; any other state: nullptr (a concrete dataset
  // answers set-key and old-value states itself).
  TKRVRecordBuffer StateBuffer() const;
  // Inline: every field read in place while browsing asks for it.
  TKRVRecordBuffer ActiveBuffer() const {
    return FBuffers.empty() ? nullptr : FBuffers[static_cast<size_t>(FActiveRecord)];
  }
  // The buffer Resync reads the current record into first (nullptr while
  // the dataset has none).
  TKRVRecordBuffer ResyncBuffer() const { return FBuffers.empty() ? nullptr : FBuffers[0]; }
  TKRVRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  TKRVRecordBuffer FilterBuffer() const { return FFilterBuffer; }
  TKRVRecordBuffer SpareBuffer() const;
  // Runs `read` in filter state with FilterBuffer() = `buffer`, so that
  // fields read that record (searches, ranges).
  void RunInFilterState(TKRVRecordBuffer buffer, const std::function<void()>& read);
  // Where the calculated-fields area starts in every record buffer; the
  // concrete dataset sets it in InternalOpen and makes its buffers
  // offset + CalcFieldsSize() bytes at least.
  void SetCalcAreaOffset(int32_t offset) { FCalcAreaOffset = offset; }
  // Read and write a calculated field's slot in `buffer` (for GetFieldData
  // and SetFieldData); ClearCalcFields empties the area.
  bool GetCalcFieldData(TKRVRecordBuffer buffer, const TKRVField* field, void* data) const;
  void SetCalcFieldData(TKRVRecordBuffer buffer, const TKRVField* field, const void* data);
  // Fields for InternalOpen and InternalClose: CreateFields makes a default
  // field per definition when there are no persistent fields; BindFields
  // ties data fields to their definitions (EDatabaseError for a field
  // without one) and lays out the calculated-fields area; DestroyFields
  // frees default fields.
  void CreateFields();
  // CreateFields' way with fields kept aside: true when they match the
  // definitions and are the fields again; the spares are gone either way.
  bool TakeSpareFields();
  void BindFields(bool binding);
  void DestroyFields();
  // For InternalOpen, in place of filling the field definitions and
  // CreateFields and BindFields: true when the dataset defers its default
  // fields (SetDeferDefaultFields, no persistent fields); it then makes
  // them with MakeDeferredFields on first use, and closes without them
  // when nothing asked. False (nothing changed) otherwise.
  bool DeferFields();
  // What an open without DeferFields does about fields: the definitions
  // (InternalInitFieldDefs and whatever the dataset adds to them), then
  // CreateFields and BindFields (true).
  virtual void MakeDeferredFields();
  // Computes the calculated and lookup fields of `buffer` (calculation state).
  void GetCalcFields(TKRVRecordBuffer buffer);
  void SetState(TKRVDataSetState value);
  void SetBookmarkSize(int32_t size) { FBookmarkSize = size; }
  // The cursor's position no longer matches any buffer.
  void CursorPosChanged() { FCurrentRecord = -1; }
  // While true, the cursor stands on a record a search or a bookmark put
  // it on (an exact Resync), and the buffer read into holds no record of
  // the cursor's: a read places nothing by that buffer's values.
  bool CursorPlacedAfresh() const { return FCursorPlacedAfresh; }
  // The window's buffer of the record the cursor stands on, as this dataset
  // last read it; nullptr when no buffer matches the cursor's position.
  TKRVRecordBuffer CursorRecordBuffer() const {
    return FCurrentRecord < 0 || FCurrentRecord >= FRecordCount ? nullptr
                                                                : FBuffers[static_cast<size_t>(FCurrentRecord)];
  }
  void UpdateCursorPos();

 private:
  friend class TKRVDataSource;
  friend class TKRVDataLink;
  friend class TKRVField;

  int FDefsFilling = 0;  // TDefsFill scopes open

  void DoOpen();
  void DoClose();
  void EnsureFields() const {
    if (FFieldsDeferred) const_cast<TKRVCustomDataSet*>(this)->MakeFieldsNow();
  }
  void MakeFieldsNow();
  void AttachField(std::unique_ptr<TKRVField> field);
  void SetBufListSize(int count);
  void ClearBuffers();
  void SetCurrentRecord(int index);
  bool GetNextRecord();
  // MoveBy's way for any distance, with the browse check and the events.
  int MoveWithEvents(int distance);
  // The active record one on, reading the next record when the window
  // ends there; false (Eof set) when there is none.
  bool StepForward();
  // Whether the cursor finds a record past the window's edge row, which is
  // the active one, in the move's direction (another session may have
  // added one, or moved one there by an edit, since the dataset met the
  // end); read into the spare buffer, the window left as it is.
  bool RecordPastEnd(bool forward);
  bool GetPriorRecord();
  void FillWindowForward();
  void InsertBufferAtActive();
  void AbandonInsert();
  // Sets the active record's buffer aside for a new record that takes its
  // row (Append, or Insert in a window of one row), for AbandonInsert to
  // put back. An empty window's first buffer is set aside too: it holds the
  // record the cursor stands on as last read, though no row shows it (a
  // record posted out of the range, say), and a re-read places a record
  // gone meanwhile by those values.
  void KeepInsertReturn();
  void CalculateFields(TKRVRecordBuffer buffer);
  // Runs `operation` (a callable, called in place) until it raises no
  // database error the error event asks to retry.
  template <class TOperation>
  void CheckOperation(const TOperation& operation, const TErrorEvent& errorEvent);
  void CheckCanModify();
  void BeginInsertAppend();
  void EndInsertAppend();
  void UpdateBufferCount();
  void SetFilterData(const std::string& text, TKRVFilterOptions options);
  // A dataset no control shows (a statement's own table) has nobody to tell:
  // the check stays inline, where it costs the least.
  void NotifySources(TKRVDataEvent event, intptr_t info) {
    if (!FDataSources.empty()) NotifyEachSource(event, info);
  }
  void NotifyEachSource(TKRVDataEvent event, intptr_t info);
  void AddDataSource(TKRVDataSource* source);
  void RemoveDataSource(TKRVDataSource* source);
  bool MatchesKeys(const std::vector<TKRVField*>& fields, const TKRVPlatformVariant& keyValues,
                   TKRVLocateOptions options);
  void PostValues(const std::vector<TKRVPlatformVariant>& values);

  TKRVDataSetState FState = TKRVDataSetState::dsInactive;
  TKRVDataFieldDefs FFieldDefs;
  TKRVDataIndexDefs FIndexDefs;
  std::vector<std::unique_ptr<TKRVField>> FFields;
  // FFields by name: built by a lookup, kept by AttachField, dropped when
  // the fields go or a field is renamed.
  mutable TKRVNameIndex FFieldNames;
  bool FDefaultFields = false;
  bool FDeferDefaultFields = false;
  bool FKeepDefaultFields = false;
  // The open in progress reads no record (OpenUnread).
  bool FOpenUnread = false;
  // The default fields the last close kept aside (SetKeepDefaultFields).
  std::vector<std::unique_ptr<TKRVField>> FSpareFields;
  uint64_t FFieldsMade = 0;  // see FieldsMade
  // The open left its fields to MakeDeferredFields (DeferFields).
  bool FFieldsDeferred = false;
  int32_t FCalcFieldsSize = 0;
  int32_t FBookmarkSize = 0;
  int32_t FCalcAreaOffset = 0;

  std::vector<TKRVRecordBuffer> FBuffers;  // FBufferCount window buffers + the spare
  // The record that was current before a new record took its buffer, and
  // the row of the window it goes back to; -1: none set aside. An empty
  // window's first buffer (the record the cursor stands on as last read,
  // which no row shows) goes back with no row to show it: kUnshownRow.
  TKRVRecordBuffer FInsertReturn = nullptr;
  static constexpr int kUnshownRow = -2;
  int FInsertReturnRow = -1;
  bool FCursorPlacedAfresh = false;
  int FBufferCount = 0;
  int FRecordCount = 0;
  int FActiveRecord = 0;
  int FCurrentRecord = -1;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFound = false;
  bool FFinding = false;
  TKRVRecordBuffer FCalcBuffer = nullptr;
  TKRVRecordBuffer FFilterBuffer = nullptr;

  std::string FFilterText;
  bool FFiltered = false;
  TKRVFilterOptions FFilterOptions = 0;
  TFilterRecordEvent FOnFilterRecord;

  int FDisableCount = 0;
  TKRVDataSetState FDisableState = TKRVDataSetState::dsInactive;
  bool FEnableEventPending = false;
  std::vector<TKRVDataSource*> FDataSources;
};
