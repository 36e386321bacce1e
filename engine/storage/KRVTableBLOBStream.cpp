#include "engine/storage/KRVTableBLOBStream.h"

TKRVTableBLOBStream::TKRVTableBLOBStream(std::unique_ptr<TKRVStream> baseStream, bool newBlob,
                                         const TKRVBLOBDescriptor& descriptor, int32_t fieldNo, uint8_t openMode,
                                         TKRVCursor* cursor)
    : FieldNo(fieldNo), OpenMode(openMode), Cursor(cursor), FBaseStream(std::move(baseStream)) {
  FBaseStream->SetPosition(0);
  FBlob = std::make_unique<TKRVCompressedBLOBStream>(*FBaseStream, false, newBlob, descriptor);
}

void TKRVTableBLOBStream::SetSize(int32_t newSize) { SetSize(static_cast<int64_t>(newSize)); }

void TKRVTableBLOBStream::SetSize(int64_t newSize) {
  Modified = true;
  FBlob->SetSize(newSize);
}

int32_t TKRVTableBLOBStream::Read(void* buffer, int32_t count) { return FBlob->Read(buffer, count); }

int32_t TKRVTableBLOBStream::Write(const void* buffer, int32_t count) {
  Modified = true;
  return FBlob->Write(buffer, count);
}

int32_t TKRVTableBLOBStream::Seek(int32_t offset, uint16_t origin) { return FBlob->Seek(offset, origin); }

int64_t TKRVTableBLOBStream::Seek(int64_t offset, TSeekOrigin origin) { return FBlob->Seek(offset, origin); }

TKRVTableBLOBStream* AsTableBLOBStream(TKRVStream& stream) { return dynamic_cast<TKRVTableBLOBStream*>(&stream); }
