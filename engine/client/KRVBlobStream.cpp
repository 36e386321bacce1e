/*
 * Carries BLOB reads, writes and size changes from a dataset field down to the table data's
 * stream, through two linked layers. The dataset-side stream forwards each call to the stream the
 * cursor opened, and the local stream refuses changes in read mode before passing them on. The two
 * layers point at each other, so whichever ends first must unlink the other. Modifications are
 * flagged on the local stream while it is linked and are folded into FModified when the link ends,
 * which decides whether the destructor signals a field change.
 */
#include "engine/client/KRVBlobStream.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "engine/client/KRVDataSetCore.h"
#include "engine/client/KRVDataSetMessages.h"

namespace {

const TKRVMessage kRows[] = {
    {10106, "Dataset is in read only mode"},
    {10115, "Cannot write to read only stream"},
    {10116, "Cannot write to read only stream"},
};

std::atomic<TKRVApplicationExceptionHandler> gExceptionHandler{nullptr};

// Called from a destructor, where an escaping exception would end the program, so whatever the
// handler itself throws is swallowed.
void HandOver(std::exception_ptr error) {
  TKRVApplicationExceptionHandler handler = gExceptionHandler.load();
  if (!handler) return;
  try {
    handler(error);
  } catch (...) {
  }
}

}  // namespace

const TKRVMessageTable gBlobStreamMessages(kRows);

TKRVApplicationExceptionHandler KRVSetApplicationExceptionHandler(TKRVApplicationExceptionHandler handler) {
  // The swap is one atomic step, so of two threads installing handlers each gets back exactly the
  // one it replaced.
  return gExceptionHandler.exchange(handler);
}

// ---------------------------------------------------------------- local stream

TKRVLocalBLOBStream::TKRVLocalBLOBStream(std::unique_ptr<TKRVStream> dataStream, int32_t tableFieldNo,
                                         uint8_t openMode, uint8_t* recordBuffer)
    : OpenMode(openMode), TableFieldNo(tableFieldNo), RecordBuffer(recordBuffer), FDataStream(std::move(dataStream)) {}

TKRVLocalBLOBStream::~TKRVLocalBLOBStream() {
  // The members still exist here, so Detach can read Modified and clear Owner. A dataset stream
  // that ended first has already set Owner to nullptr.
  if (Owner) Owner->Detach();
}

int64_t TKRVLocalBLOBStream::GetSize() { return FDataStream->GetSize(); }

void TKRVLocalBLOBStream::SetSize(int32_t newSize) { SetSize(static_cast<int64_t>(newSize)); }

void TKRVLocalBLOBStream::SetSize(int64_t newSize) {
  if (!Writable()) KRVRaise(gBlobStreamMessages, 10116);
  // The position stays where it was, within the new size.
  const int64_t position = FDataStream->Position();
  FDataStream->SetSize(newSize);
  // With the position at 80, a cut to 50 leaves it at 50, while growing to 200 leaves it at 80.
  FDataStream->Seek(std::min(position, std::max<int64_t>(newSize, 0)), TSeekOrigin::soBeginning);
}

int32_t TKRVLocalBLOBStream::Read(void* buffer, int32_t count) { return FDataStream->Read(buffer, count); }

int32_t TKRVLocalBLOBStream::Write(const void* buffer, int32_t count) {
  if (!Writable()) KRVRaise(gBlobStreamMessages, 10115);
  const int32_t written = FDataStream->Write(buffer, count);
  // Only a result of 0 for a positive count leads to the rewrite below; a partial write is
  // returned as it is.
  if (written != 0 || count <= 0) return written;
  // A compressed value only grows at its end: a write inside it is the cut
  // at the position, the new bytes, then the old bytes behind them.
  const int64_t position = FDataStream->Position();
  const int64_t size = FDataStream->GetSize();
  if (position < 0 || position >= size) return written;
  // Size 10, position 4, count 3: the tail is the 3 bytes from 7 on, and the size ends at 10
  // again. With count 8 there is no tail and the value grows to 12.
  const int64_t tailStart = position + count;
  std::vector<uint8_t> tail;
  if (tailStart < size) {
    // The tail must be read before SetSize cuts it off.
    tail.resize(static_cast<size_t>(size - tailStart));
    FDataStream->Seek(tailStart, TSeekOrigin::soBeginning);
    FDataStream->ReadBuffer(tail.data(), static_cast<int32_t>(tail.size()));
  }
  FDataStream->SetSize(position);
  FDataStream->Seek(position, TSeekOrigin::soBeginning);
  FDataStream->WriteBuffer(buffer, count);
  if (!tail.empty()) FDataStream->WriteBuffer(tail.data(), static_cast<int32_t>(tail.size()));
  // Leaves the position just behind the new bytes, not behind the restored tail.
  FDataStream->Seek(tailStart, TSeekOrigin::soBeginning);
  return count;
}

int32_t TKRVLocalBLOBStream::Seek(int32_t offset, uint16_t origin) { return FDataStream->Seek(offset, origin); }

int64_t TKRVLocalBLOBStream::Seek(int64_t offset, TSeekOrigin origin) { return FDataStream->Seek(offset, origin); }

// ---------------------------------------------------------------- dataset stream

TKRVBLOBStream::TKRVBLOBStream(TKRVField* field, TKRVBlobStreamMode mode)
    : FField(field), FDataSet(field ? dynamic_cast<TKRVDataSet*>(field->DataSet()) : nullptr) {
  if (!FDataSet) KRVRaise(gDataSetMessages, 10108);
  if (mode != TKRVBlobStreamMode::bmRead && FDataSet->ReadOnly) KRVRaise(gBlobStreamMessages, 10106);
  FStream = FDataSet->OpenBlob(field, mode);
  if (!FStream) return;
  FLocal = dynamic_cast<TKRVLocalBLOBStream*>(FStream);
  if (FLocal) FLocal->Owner = this;
  if (mode == TKRVBlobStreamMode::bmWrite) {
    try {
      FStream->SetSize(FStream->Position());
    } catch (...) {
      // A throwing constructor never reaches the destructor, so the BLOB is closed here. Owner
      // goes first, so that closing cannot call back into this half-built object.
      if (FLocal) FLocal->Owner = nullptr;
      FDataSet->CloseBlob(FField);
      throw;
    }
  }
}

// The dataset is asked for its state even after a Detach, so it must outlive this stream.
TKRVBLOBStream::~TKRVBLOBStream() {
  if (FStream) {
    if (FLocal) {
      // The flag is saved and Owner cleared before CloseBlob, which may free the local stream.
      FModified = FModified || FLocal->Modified;
      FLocal->Owner = nullptr;
    }
    FLocal = nullptr;
    FStream = nullptr;
    try {
      FDataSet->CloseBlob(FField);
    } catch (...) {
      HandOver(std::current_exception());
    }
  }
  // A value handed over by a post or dropped by a cancel while this stream
  // was still open changes no field any more.
  const TKRVDataSetState state = FDataSet->State();
  if (!FModified || (state != TKRVDataSetState::dsEdit && state != TKRVDataSetState::dsInsert)) return;
  try {
    FDataSet->FieldWritten(FField);
  } catch (...) {
    HandOver(std::current_exception());
  }
}

// With FStream cleared, the destructor skips CloseBlob but can still signal a change from the
// saved flag.
void TKRVBLOBStream::Detach() {
  if (FLocal) {
    FModified = FModified || FLocal->Modified;
    FLocal->Owner = nullptr;
  }
  FLocal = nullptr;
  FStream = nullptr;
}

int64_t TKRVBLOBStream::GetSize() { return FStream ? FStream->GetSize() : 0; }

void TKRVBLOBStream::SetSize(int32_t newSize) { SetSize(static_cast<int64_t>(newSize)); }

void TKRVBLOBStream::SetSize(int64_t newSize) {
  if (!FStream) return;
  FStream->SetSize(newSize);
  // A size change that did not take effect is not counted as a modification.
  if (FStream->GetSize() != newSize) return;
  if (FLocal) FLocal->Modified = true;
  else FModified = true;
}

int32_t TKRVBLOBStream::Read(void* buffer, int32_t count) { return FStream ? FStream->Read(buffer, count) : 0; }

int32_t TKRVBLOBStream::Write(const void* buffer, int32_t count) {
  if (!FStream) return 0;
  int32_t written = FStream->Write(buffer, count);
  // A write refused by an exception never gets here, so it leaves the flag unset.
  if (count > 0) {
    if (FLocal) FLocal->Modified = true;
    else FModified = true;
  }
  return written;
}

int32_t TKRVBLOBStream::Seek(int32_t offset, uint16_t origin) { return FStream ? FStream->Seek(offset, origin) : 0; }

int64_t TKRVBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FStream ? FStream->Seek(offset, origin) : 0;
}
