// The stream a table engine hands out for one BLOB field of a cursor's
// record: the uncompressed view (a compressed BLOB stream) over a base
// stream that holds the value's stored form. The engine fills the base
// stream when it opens the value and reads it back, with the descriptor's
// block count and uncompressed size, when the cursor hands the written
// stream to the table (ReadBlob). The client components' BLOB stream builds
// on this one.
//
// Owns its base stream. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/KRVCompressedBLOBStream.h"

class TKRVCursor;

class TKRVTableBLOBStream : public TKRVStream {
 public:
  // `baseStream` holds the stored form from position 0 (empty for a new
  // value); `newBlob` starts an empty value with the descriptor's block
  // size, algorithm and level.
  TKRVTableBLOBStream(std::unique_ptr<TKRVStream> baseStream, bool newBlob, const TKRVBLOBDescriptor& descriptor,
                      int32_t fieldNo, uint8_t openMode, TKRVCursor* cursor);

  // The uncompressed bytes; a write or a size change sets Modified.
  void SetSize(int32_t newSize) override;
  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // Block count and uncompressed size as written so far.
  const TKRVBLOBDescriptor& Descriptor() const { return FBlob->Descriptor(); }
  // The stored form, from position 0 to its end.
  TKRVStream& BaseStream() const { return *FBaseStream; }

  const int32_t FieldNo;
  const uint8_t OpenMode;   // 0 write, 1 read, 2 read and write
  TKRVCursor* const Cursor;  // not owned

 private:
  std::unique_ptr<TKRVStream> FBaseStream;
  std::unique_ptr<TKRVCompressedBLOBStream> FBlob;
};

// The table BLOB stream behind `stream`; nullptr when it is another kind.
TKRVTableBLOBStream* AsTableBLOBStream(TKRVStream& stream);
