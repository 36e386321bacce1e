// The two streams that carry BLOB values (BLOB, memo and wide-memo fields)
// between a record and its readers and writers.
//
// TKRVLocalBLOBStream: the engine-side stream over one BLOB field of one
// record buffer. The local cursor makes it when it opens a BLOB: it wraps the
// table data's stream (the uncompressed view over the value's stored form)
// and refuses writes and size changes when it was opened for reading. The
// cursor owns it.
//
// TKRVBLOBStream: the dataset-side stream that a dataset hands to its BLOB
// fields. It owns nothing: it forwards to the local stream, records whether
// anything was written and, when freed, closes the BLOB in the cursor (a
// written value goes into the record) and signals the field's change. When
// the dataset could not open the BLOB it reads and writes nothing.
//
// Wide memos hold UTF-16LE text; memos single-byte text.
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVStreams.h"
#include "platform/dataset/KRVDataSet.h"

class TKRVBLOBStream;
class TKRVDataSet;
class TKRVField;

// The BLOB streams' own messages (10106, 10115, 10116).
extern const TKRVMessageTable gBlobStreamMessages;

class TKRVLocalBLOBStream : public TKRVStream {
 public:
  // Open modes: 0 write, 1 read, 2 read and write.
  TKRVLocalBLOBStream(std::unique_ptr<TKRVStream> dataStream, int32_t tableFieldNo, uint8_t openMode,
                      uint8_t* recordBuffer);
  ~TKRVLocalBLOBStream() override;

  int64_t GetSize() override;
  // In read mode Write raises 10115 and SetSize 10116, "Cannot write to read
  // only stream", and nothing changes.
  void SetSize(int32_t newSize) override;
  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // The table data's stream (what the cursor hands back to the table data).
  TKRVStream& DataStream() const { return *FDataStream; }
  bool Writable() const { return OpenMode != 1; }

  const uint8_t OpenMode;
  const int32_t TableFieldNo;
  uint8_t* const RecordBuffer;  // not owned
  // The dataset stream that uses this one; set and cleared by that stream.
  TKRVBLOBStream* Owner = nullptr;

 private:
  std::unique_ptr<TKRVStream> FDataStream;
};

class TKRVBLOBStream : public TKRVStream {
 public:
  // A write or read-write mode on a read-only dataset: 10106 "Dataset is in
  // read only mode", before any engine call. Then the dataset opens the
  // field's BLOB; in write mode the value starts empty. `field` must belong
  // to a TKRVDataSet.
  TKRVBLOBStream(TKRVField* field, TKRVBlobStreamMode mode);
  // Closes the BLOB in the cursor; when something was written, marks the
  // field changed. An error of the change signal goes to the application's
  // exception handler, never out of the destructor.
  ~TKRVBLOBStream() override;

  // Forwarded; 0 and nothing done without a local stream.
  int64_t GetSize() override;
  void SetSize(int32_t newSize) override;
  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // nullptr when the dataset did not open the BLOB (or the cursor has
  // closed it since).
  TKRVLocalBLOBStream* LocalStream() const { return FLocal; }
  bool WasModified() const { return FModified; }
  // The cursor closed the local stream by itself (after a post, a cancel, or
  // when another stream of the same field closed the field): from now on the
  // stream reads and writes nothing.
  void Detach();

 private:
  TKRVField* FField;
  TKRVDataSet* FDataSet;
  TKRVStream* FStream = nullptr;       // the cursor's stream, owned by the cursor
  TKRVLocalBLOBStream* FLocal = nullptr;
  bool FModified = false;
};

// The application's handler for errors that cannot leave a destructor
// (a field change signalled by a closing BLOB stream). Without one the
// error is dropped. Returns the handler in place before.
using TKRVApplicationExceptionHandler = void (*)(std::exception_ptr error);
TKRVApplicationExceptionHandler KRVSetApplicationExceptionHandler(TKRVApplicationExceptionHandler handler);
