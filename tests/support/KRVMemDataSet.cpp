/*
 * Keeps rows as byte images with their BLOB strings beside them and serves them to the dataset
 * base through record buffers. Opening works out the column offsets and the buffer size, on which
 * all later access rests. A fetch copies a row into a buffer and tests it against the master range
 * and the filter; fields read and write that buffer, and a post copies it back into the row list.
 * FPos is the cursor: -1 before the first row, the row count after the last. Positions shift as
 * rows come and go, so a row is found again by its id.
 */
#include "KRVMemDataSet.h"

#include <algorithm>

namespace krvtest {

namespace {

constexpr int kFlagOffset = 4;  // after the row id
constexpr int kTrailer = 5;     // row id + bookmark flag

}  // namespace

// The bytes of one BLOB slot of a record buffer; a write stream marks the
// column present or NULL when it goes.
class TMemDataSet::TBlobStream : public TStream {
 public:
  // Holds the buffer's own string and presence byte by reference, so the stream must go before the
  // buffer is freed.
  TBlobStream(std::string& bytes, uint8_t* presence, bool write, TMemDataSet* dataSet, TKRVField* field)
      : FBytes(bytes), FPresence(presence), FWrite(write), FDataSet(dataSet), FField(field) {}
  // A written value signals the field's change, as a dataset's BLOB stream does.
  ~TBlobStream() override {
    // Presence is settled only here, so a column keeps its earlier state while the stream is open.
    // A stream left with no bytes makes the column NULL.
    if (!FWrite) return;
    *FPresence = FBytes.empty() ? 0 : 1;
    FDataSet->FieldWritten(FField);
  }
  int32_t Read(void* buffer, int32_t count) override {
    // Worked out in 64 bits, as a position past the end gives a negative rest, answered with 0.
    // With 10 bytes, position 8 and count 5, it reads 2.
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(FBytes.size()) - FPos));
    if (n <= 0) return 0;
    std::memcpy(buffer, FBytes.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    // Grows but never shrinks the value; a gap left by seeking past the end is filled with zero
    // bytes.
    if (FBytes.size() < static_cast<size_t>(FPos + count)) FBytes.resize(static_cast<size_t>(FPos + count));
    std::memcpy(FBytes.data() + FPos, buffer, static_cast<size_t>(count));
    FPos += count;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : FBytes.size();
    FPos = base + offset;
    return FPos;
  }
  void SetSize(int64_t size) override { FBytes.resize(static_cast<size_t>(size)); }
  void SetSize(int32_t size) override { SetSize(int64_t{size}); }

 private:
  std::string& FBytes;
  uint8_t* FPresence;
  bool FWrite;
  TMemDataSet* FDataSet;
  TKRVField* FField;
  int64_t FPos = 0;
};

TMemDataSet::TMemDataSet(std::vector<TColumn> columns, TKRVComponent* owner)
    : TKRVCustomDataSet(owner), FColumns(std::move(columns)) {
  // One handler serves both events, because MasterChanged looks at the link's state itself.
  FMasterLink.OnMasterChange = [this] { MasterChanged(); };
  FMasterLink.OnMasterDisable = [this] { MasterChanged(); };
}

// Closes here because virtual calls still reach this class; in the base destructor InternalClose
// would no longer be this one.
TMemDataSet::~TMemDataSet() { Close(); }

void TMemDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  for (const TColumn& c : FColumns) FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
}

void TMemDataSet::InternalOpen() {
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  CreateFields();
  BindFields(true);
  FOffsets.clear();
  FBlobSlot.clear();
  FBlobCount = 0;
  FDataSize = 0;
  for (const TColumn& c : FColumns) {
    // The probe field is made only to ask its type for size and BLOB kind. Columns with 4 and 8
    // data bytes get offsets 0 and 5 and a data size of 14, one presence byte each included.
    std::unique_ptr<TKRVField> probe = KRVCreateField(c.Type, c.Size);
    FOffsets.push_back(FDataSize);
    FBlobSlot.push_back(probe->IsBlob() ? FBlobCount++ : -1);
    FDataSize += 1 + probe->DataSize();
  }
  SetBookmarkSize(4);
  // With a data size of 14 the row id takes bytes 14 to 17, the flag byte 18, and calculated
  // fields start at 19.
  SetCalcAreaOffset(FDataSize + kTrailer);
  FBufferSize = FDataSize + kTrailer + CalcFieldsSize();
  FPos = -1;
  FOpen = true;
  if (FMasterLink.Active()) MasterChanged();
}

// The rows and the id counter stay, so opening again shows the same data with the same bookmarks.
void TMemDataSet::InternalClose() {
  BindFields(false);
  DestroyFields();
  FOpen = false;
}

TKRVRecordBuffer TMemDataSet::AllocRecordBuffer() {
  // The trailing parentheses zero the buffer, so every column starts out NULL. The BLOB strings
  // are kept in a map under the buffer's address.
  auto* b = new uint8_t[static_cast<size_t>(FBufferSize)]();
  FBufferBlobs[b].resize(static_cast<size_t>(FBlobCount));
  return b;
}

void TMemDataSet::FreeRecordBuffer(TKRVRecordBuffer& buffer) {
  // The entry must go with the buffer, as a later allocation may get the same address.
  FBufferBlobs.erase(buffer);
  delete[] buffer;
  buffer = nullptr;
}

std::vector<std::string>& TMemDataSet::BlobsOf(TKRVRecordBuffer buffer) { return FBufferBlobs[buffer]; }

int32_t TMemDataSet::IdOf(TKRVRecordBuffer buffer) const {
  int32_t id;
  // Copied by bytes because the id may lie at an unaligned offset.
  std::memcpy(&id, buffer + FDataSize, 4);
  return id;
}

int TMemDataSet::IndexOfId(int32_t id) const {
  for (size_t i = 0; i < FRows.size(); ++i)
    if (FRows[i].Id == id) return static_cast<int>(i);
  return -1;
}

void TMemDataSet::GotoId(int32_t id) {
  int i = IndexOfId(id);
  // An id that no row has, such as the -1 of a new record, puts the cursor before the first row.
  FPos = i >= 0 ? i : -1;
}

void TMemDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  int32_t id;
  std::memcpy(&id, bookmark, 4);
  GotoId(id);
}

TKRVBookmarkFlag TMemDataSet::GetBookmarkFlag(TKRVRecordBuffer buffer) {
  return static_cast<TKRVBookmarkFlag>(buffer[FDataSize + kFlagOffset]);
}

void TMemDataSet::SetBookmarkFlag(TKRVRecordBuffer buffer, TKRVBookmarkFlag flag) {
  buffer[FDataSize + kFlagOffset] = static_cast<uint8_t>(flag);
}

bool TMemDataSet::InRange(TKRVRecordBuffer buffer) {
  if (FRange.empty()) return true;
  std::vector<TKRVField*> fields = GetFieldList(FDetailFields);
  bool in = true;
  // Filter state makes the fields read from this buffer instead of the active record. Names and
  // values pair by position, and the shorter list sets how many are compared.
  RunInFilterState(buffer, [&] {
    for (size_t i = 0; i < fields.size() && i < FRange.size(); ++i)
      if (KRVVarCompare(fields[i]->GetValue(), FRange[i]) != 0) in = false;
  });
  return in;
}

bool TMemDataSet::ReadRow(int index, TKRVRecordBuffer buffer) {
  const TRow& row = FRows[static_cast<size_t>(index)];
  std::memcpy(buffer, row.Data.data(), static_cast<size_t>(FDataSize));
  std::memcpy(buffer + FDataSize, &row.Id, 4);
  SetBookmarkFlag(buffer, TKRVBookmarkFlag::bfCurrent);
  // A copy, so BLOB edits do not touch the stored row until the post.
  BlobsOf(buffer) = row.Blobs;
  ClearCalcFields(buffer);
  // Range and filter come last because they read the filled buffer. A refused row has overwritten
  // the buffer all the same; FPos is left to the caller.
  return InRange(buffer) && AcceptRecord(buffer);
}

TKRVGetResult TMemDataSet::GetRecord(TKRVRecordBuffer buffer, TKRVGetMode mode, bool) {
  int n = static_cast<int>(FRows.size());
  switch (mode) {
    case TKRVGetMode::gmCurrent:
      if (FPos < 0) return TKRVGetResult::grBOF;
      if (FPos >= n) return TKRVGetResult::grEOF;
      // A current row that is refused gives grError; this mode does not look for another.
      return ReadRow(FPos, buffer) ? TKRVGetResult::grOK : TKRVGetResult::grError;
    case TKRVGetMode::gmNext:
      // Refused rows are passed over, and FPos moves only to an accepted row or to the end.
      for (int p = std::max(FPos + 1, 0); p < n; ++p)
        if (ReadRow(p, buffer)) {
          FPos = p;
          return TKRVGetResult::grOK;
        }
      FPos = n;
      return TKRVGetResult::grEOF;
    case TKRVGetMode::gmPrior:
      // After InternalLast on 3 rows FPos is 3, so the search starts at index 2.
      for (int p = std::min(FPos - 1, n - 1); p >= 0; --p)
        if (ReadRow(p, buffer)) {
          FPos = p;
          return TKRVGetResult::grOK;
        }
      FPos = -1;
      return TKRVGetResult::grBOF;
  }
  return TKRVGetResult::grError;
}

TKRVRecordBuffer TMemDataSet::FieldBuffer() {
  // Old values come from the copy InternalEdit took. Without one the result is null, and
  // GetFieldData then reports NULL.
  if (State() == TKRVDataSetState::dsOldValue) return FOldRecord.empty() ? nullptr : FOldRecord.data();
  return StateBuffer();
}

bool TMemDataSet::GetFieldData(TKRVField* field, void* buffer) {
  TKRVRecordBuffer b = FieldBuffer();
  if (!b) return false;
  if (field->Calculated()) return GetCalcFieldData(b, field, buffer);
  const uint8_t* p = b + ColumnOffset(field);
  if (p[0] == 0) return false;
  // For a BLOB or a null buffer the answer is only whether a value is present.
  if (buffer && !field->IsBlob()) std::memcpy(buffer, p + 1, static_cast<size_t>(field->DataSize()));
  return true;
}

void TMemDataSet::SetFieldData(TKRVField* field, const void* buffer) {
  TKRVRecordBuffer b = FieldBuffer();
  if (!b) KRVDatabaseError(krvdb::kNotEditing, this);
  if (field->Calculated()) {
    SetCalcFieldData(b, field, buffer);
  } else {
    // Validated before the buffer is touched, so a value refused by an exception leaves the old
    // one in place. A null buffer stores NULL.
    field->Validate(buffer);
    uint8_t* p = b + ColumnOffset(field);
    p[0] = buffer ? 1 : 0;
    if (field->IsBlob()) BlobsOf(b)[static_cast<size_t>(FBlobSlot[static_cast<size_t>(field->FieldNo() - 1)])].clear();
    else if (buffer) std::memcpy(p + 1, buffer, static_cast<size_t>(field->DataSize()));
    else std::memset(p + 1, 0, static_cast<size_t>(field->DataSize()));
  }
  FieldWritten(field);
}

std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TKRVField* field, TKRVBlobStreamMode mode) {
  TKRVRecordBuffer b = FieldBuffer();
  if (!b) KRVDatabaseError(krvdb::kNotEditing, this);
  int slot = FBlobSlot[static_cast<size_t>(field->FieldNo() - 1)];
  return std::make_unique<TBlobStream>(BlobsOf(b)[static_cast<size_t>(slot)], b + ColumnOffset(field),
                                       mode != TKRVBlobStreamMode::bmRead, this, field);
}

void TMemDataSet::InternalInitRecord(TKRVRecordBuffer buffer) {
  std::memset(buffer, 0, static_cast<size_t>(FDataSize + kTrailer));
  int32_t none = -1;
  // No stored row has id -1, as ids start at 1. The BLOB strings lie outside the buffer and are
  // cleared separately, or a reused buffer would carry old ones into the new record.
  std::memcpy(buffer + FDataSize, &none, 4);
  for (std::string& blob : BlobsOf(buffer)) blob.clear();
}

void TMemDataSet::InternalInsert() {
  // Remembers the neighbour's id, not its index; -1 stands for no current row and leads to the end
  // of the list.
  FInsertBefore = FPos >= 0 && FPos < static_cast<int>(FRows.size()) ? FRows[static_cast<size_t>(FPos)].Id : -1;
}

void TMemDataSet::InternalEdit() {
  // Counts refused attempts too. The injected failure comes before the old record is copied, so it
  // leaves FOldRecord as it was.
  ++EditCalls;
  if (EditFailures > 0) {
    --EditFailures;
    KRVDatabaseError("Record is locked", this);
  }
  TKRVRecordBuffer b = ActiveBuffer();
  FOldRecord.assign(b, b + FBufferSize);
}

// Inserts the row and puts the cursor on it. A negative position means the end, and a sort column
// overrides the position altogether.
void TMemDataSet::PlaceRow(TRow row, int preferred) {
  int at = preferred < 0 ? static_cast<int>(FRows.size()) : preferred;
  if (!SortField.empty()) {
    // Sorted: after every row whose key is not greater.
    TKRVField* key = FieldByName(SortField);
    int off = ColumnOffset(key);
    // The key is read as a 4-byte integer, so SortField must name a column stored that way; NULL
    // sorts as 0. With keys 10, 20, 20, 30 a new 20 goes to index 3.
    auto keyOf = [&](const TRow& r) {
      int32_t x = 0;
      if (r.Data[static_cast<size_t>(off)]) std::memcpy(&x, r.Data.data() + off + 1, 4);
      return x;
    };
    int32_t k = keyOf(row);
    at = 0;
    while (at < static_cast<int>(FRows.size()) && keyOf(FRows[static_cast<size_t>(at)]) <= k) ++at;
  }
  FRows.insert(FRows.begin() + at, std::move(row));
  FPos = at;
}

void TMemDataSet::InternalPost() {
  TKRVCustomDataSet::InternalPost();
  ++PostCalls;
  if (PostFailures > 0) {
    --PostFailures;
    KRVDatabaseError("Record is locked", this);
  }
  TKRVRecordBuffer b = ActiveBuffer();
  // Only the column bytes and BLOBs are stored; id, flag and calculated fields belong to the
  // buffer.
  TRow row{0, std::vector<uint8_t>(b, b + FDataSize), BlobsOf(b)};
  if (State() == TKRVDataSetState::dsInsert) {
    // Ids are not given out again after a delete, so an old bookmark cannot land on a newer row.
    row.Id = ++FNextId;
    bool appended = GetBookmarkFlag(b) == TKRVBookmarkFlag::bfEOF;
    PlaceRow(std::move(row), appended ? -1 : IndexOfId(FInsertBefore));
  } else {
    int i = IndexOfId(IdOf(b));
    row.Id = IdOf(b);
    // Taken out first, so that a changed sort key can move the row. It keeps its id, and bookmarks
    // on it stay good.
    FRows.erase(FRows.begin() + i);
    PlaceRow(std::move(row), i);
  }
  FOldRecord.clear();
}

void TMemDataSet::InternalDelete() {
  ++DeleteCalls;
  if (DeleteFailures > 0) {
    --DeleteFailures;
    KRVDatabaseError("Record is locked", this);
  }
  int i = IndexOfId(IdOf(ActiveBuffer()));
  FRows.erase(FRows.begin() + i);
  // The index now belongs to the row that followed. If the last one went, it equals the row count,
  // which GetRecord reports as grEOF.
  FPos = i;
}

int TMemDataSet::GetRecordCount() {
  if (!Active()) return 0;
  int count = 0;
  int saved = FPos;
  TKRVRecordBuffer b = SpareBuffer();
  // Counts only rows that pass range and filter, at the cost of reading all of them and
  // overwriting the spare buffer.
  for (int p = 0; p < static_cast<int>(FRows.size()); ++p) count += ReadRow(p, b) ? 1 : 0;
  FPos = saved;
  return count;
}

int TMemDataSet::GetRecNo() {
  if (State() == TKRVDataSetState::dsInsert || IsEmpty()) return -1;
  int32_t id = IdOf(ActiveBuffer());
  int n = 0;
  TKRVRecordBuffer b = SpareBuffer();
  for (int p = 0; p < static_cast<int>(FRows.size()); ++p) {
    if (!ReadRow(p, b)) continue;
    // Numbers count from 1 over the accepted rows: if index 1 of the list is filtered out, the row
    // at index 3 is number 3.
    ++n;
    if (FRows[static_cast<size_t>(p)].Id == id) return n;
  }
  return -1;
}

void TMemDataSet::SetRecNoImpl(int value) {
  TKRVRecordBuffer b = SpareBuffer();
  int n = 0;
  for (int p = 0; p < static_cast<int>(FRows.size()); ++p)
    if (ReadRow(p, b) && ++n == value) {
      FPos = p;
      return;
    }
}

bool TMemDataSet::FilterTextAccepts(TKRVRecordBuffer) {
  const std::string& text = Filter();
  size_t eq = text.find(" = ");
  // The blanks around the equals sign are required.
  if (eq == std::string::npos) KRVDatabaseError("Bad filter: " + text, this);
  TKRVField* f = FieldByName(text.substr(0, eq));
  std::string literal = text.substr(eq + 3);
  TKRVPlatformVariant key;
  bool prefix = false;
  if (!literal.empty() && literal.front() == '\'') {
    literal = literal.substr(1, literal.size() - 2);
    // The text 'ab*' becomes the prefix "ab"; under foNoPartialCompare the star stays an ordinary
    // character of the key.
    prefix = !literal.empty() && literal.back() == '*' && !(FilterOptions() & foNoPartialCompare);
    if (prefix) literal.pop_back();
    key = TKRVPlatformVariant::AnsiText(literal);
  } else {
    key = TKRVPlatformVariant::Integer(varInt64, std::stoll(literal));
  }
  return KRVVarCompare(f->GetValue(), key, (FilterOptions() & foCaseInsensitive) != 0, prefix) == 0;
}

TKRVPlatformVariant TMemDataSet::StoredValue(int row, const char* column) {
  // Read through the spare buffer in filter state, as a filter would.
  TKRVRecordBuffer b = SpareBuffer();
  // Range and filter do not apply here, and a row number outside the list throws.
  const TRow& r = FRows.at(static_cast<size_t>(row));
  std::memcpy(b, r.Data.data(), static_cast<size_t>(FDataSize));
  BlobsOf(b) = r.Blobs;
  TKRVPlatformVariant v;
  RunInFilterState(b, [&] { v = FieldByName(column)->GetValue(); });
  return v;
}

void TMemDataSet::SetMasterSource(TKRVDataSource* source) {
  // Tested before linking, so a refused source leaves the present link unchanged. Null passes and
  // unlinks.
  if (source && IsLinkedTo(source)) KRVDatabaseError(krvdb::kCircularDataLink, this);
  FMasterLink.SetDataSource(source);
}

void TMemDataSet::SetMasterFields(const std::string& masterFields, const std::string& detailFields) {
  // Set before the link's names, so a change signalled by the link already meets the new detail
  // list.
  FDetailFields = detailFields;
  FMasterLink.SetFieldNames(masterFields);
  MasterChanged();
}

void TMemDataSet::MasterChanged() {
  // Cleared first: an inactive master or one without fields leaves the range empty, which lets
  // every row through.
  FRange.clear();
  if (FMasterLink.Active() && !FMasterLink.Fields().empty())
    for (TKRVField* f : FMasterLink.Fields()) FRange.push_back(f->GetValue());
  if (Active()) First();
}

void TMemDataSet::DoOnNewRecord() {
  // Copies the master's values into the detail columns; without them the posted row could fall
  // outside the range and vanish from view.
  if (FMasterLink.Active()) {
    std::vector<std::string> names = KRVSplitFieldNames(FDetailFields);
    for (size_t i = 0; i < names.size() && i < FMasterLink.Fields().size(); ++i)
      FieldByName(names[i])->Assign(*FMasterLink.Fields()[i]);
  }
  TKRVCustomDataSet::DoOnNewRecord();
}

}  // namespace krvtest
