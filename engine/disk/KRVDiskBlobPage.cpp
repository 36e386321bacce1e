#include "engine/disk/KRVDiskBlobPage.h"

#include <cstring>
#include <vector>

#include "engine/disk/KRVDiskMessages.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/storage/KRVPage.h"

namespace E = KRVBlobEntryFormat;
namespace S = KRVSharedBlobPageFormat;
namespace L = KRVLargeBlobFormat;

// ---- locator and entry header ----

TKRVBlobLocator TKRVBlobLocator::Read(const uint8_t* p) {
  TKRVBlobLocator locator;
  locator.PageNo = KRVGetI32LE(p + KRVBlobLocatorFormat::kPageNo);
  locator.BlobId = KRVGetU16LE(p + KRVBlobLocatorFormat::kBlobId);
  return locator;
}

void TKRVBlobLocator::Write(uint8_t* p) const {
  KRVPutI32LE(p + KRVBlobLocatorFormat::kPageNo, PageNo);
  KRVPutU16LE(p + KRVBlobLocatorFormat::kBlobId, BlobId);
}

TKRVBlobEntryHeader TKRVBlobEntryHeader::Read(const uint8_t* p) {
  TKRVBlobEntryHeader header;
  header.BlobId = KRVGetU16LE(p + E::kBlobId);
  header.BlockCount = KRVGetI32LE(p + E::kBlockCount);
  header.StoredSize = static_cast<int64_t>(KRVGetU64LE(p + E::kStoredSize));
  header.UncompressedSize = static_cast<int64_t>(KRVGetU64LE(p + E::kUncompressedSize));
  return header;
}

void TKRVBlobEntryHeader::Write(uint8_t* p) const {
  KRVPutU16LE(p + E::kBlobId, BlobId);
  KRVPutI32LE(p + E::kBlockCount, BlockCount);
  KRVPutU64LE(p + E::kStoredSize, static_cast<uint64_t>(StoredSize));
  KRVPutU64LE(p + E::kUncompressedSize, static_cast<uint64_t>(UncompressedSize));
}

bool KRVIsSmallBlobSize(int64_t storedSize, int32_t dataSize) {
  return storedSize >= 0 && storedSize + kKRVSmallBlobOverhead < dataSize;
}

int32_t KRVLargeBlobPageCount(int64_t storedSize, int32_t dataSize) {
  const int64_t firstPage = dataSize - L::kFirstData;
  if (storedSize < 0 || firstPage <= 0) return 0;
  if (storedSize <= firstPage) return 1;
  const int64_t pages = 1 + (storedSize - firstPage + dataSize - 1) / dataSize;
  return pages > 0x7FFFFFFF ? 0 : static_cast<int32_t>(pages);
}

// ---- cache entry ----

TKRVBlobCache::~TKRVBlobCache() {
  try {
    ReleaseData();
  } catch (...) {
  }
}

int64_t TKRVBlobCache::StoredSize() const { return Data ? EngineMemoryManager->GetMemSize(Data) : 0; }

void TKRVBlobCache::ReleaseData() {
  if (Data) EngineMemoryManager->FreeAndNillMem(Data);
}

void TKRVBlobCache::SetData(const uint8_t* bytes, int64_t count) {
  ReleaseData();
  if (count <= 0) return;
  TKRVMemBlock block(count);
  std::memcpy(block.Data(), bytes, static_cast<size_t>(count));
  Data = block.Detach();
}

// ---- shared page ----

uint8_t* TKRVSmallBlobPage::Data() const { return FPage->GetData(); }
int32_t TKRVSmallBlobPage::DataSize() const { return FPage->GetDataSize(); }

void TKRVSmallBlobPage::RaiseDamaged() const { KRVRaise(gDiskMessages, 20173, {FPage->PageNo()}); }

uint16_t TKRVSmallBlobPage::GetBlobCount() const { return KRVGetU16LE(Data() + S::kBlobCount); }

void TKRVSmallBlobPage::SetBlobCount(uint16_t value) { KRVPutU16LE(Data() + S::kBlobCount, value); }

int32_t TKRVSmallBlobPage::EntryPointer(int32_t n) const {
  if (n < 0 || n > GetBlobCount()) RaiseDamaged();
  const int64_t dataSize = DataSize();
  int64_t pos = S::kFirstEntry;
  for (int32_t i = 0; i < n; ++i) {
    if (pos + E::kSize > dataSize) RaiseDamaged();
    const int64_t stored = static_cast<int64_t>(KRVGetU64LE(Data() + pos + E::kStoredSize));
    if (stored < 0 || stored > dataSize - pos - E::kSize) RaiseDamaged();
    pos += E::kSize + stored;
  }
  if (pos > dataSize) RaiseDamaged();
  return static_cast<int32_t>(pos);
}

TKRVBlobEntryHeader TKRVSmallBlobPage::EntryHeader(int32_t n) const {
  if (n >= GetBlobCount()) RaiseDamaged();
  return TKRVBlobEntryHeader::Read(Data() + EntryPointer(n));
}

bool TKRVSmallBlobPage::IsWellFormed() const {
  try {
    EntryPointer(GetBlobCount());
    return true;
  } catch (const EKRVException&) {
    return false;
  }
}

int32_t TKRVSmallBlobPage::UsedSize() const { return EntryPointer(GetBlobCount()) - S::kFirstEntry; }

int32_t TKRVSmallBlobPage::FindBlob(uint16_t blobId) const {
  const int32_t count = GetBlobCount();
  EntryPointer(count);  // the whole walk fits the page
  int32_t pos = S::kFirstEntry;
  for (int32_t i = 0; i < count; ++i) {
    const TKRVBlobEntryHeader header = TKRVBlobEntryHeader::Read(Data() + pos);
    if (header.BlobId == blobId) return i;
    pos += E::kSize + static_cast<int32_t>(header.StoredSize);
  }
  return -1;
}

uint16_t TKRVSmallBlobPage::GetNewBlobId() const {
  const int32_t count = GetBlobCount();
  EntryPointer(count);
  std::vector<bool> used(0x10000, false);
  int32_t pos = S::kFirstEntry;
  for (int32_t i = 0; i < count; ++i) {
    const TKRVBlobEntryHeader header = TKRVBlobEntryHeader::Read(Data() + pos);
    used[header.BlobId] = true;
    pos += E::kSize + static_cast<int32_t>(header.StoredSize);
  }
  uint32_t candidate = static_cast<uint32_t>(count);
  // At most 65535 steps: the page holds fewer entries than there are ids.
  for (int32_t step = 0; step < 0x10000 && candidate != kKRVLargeBlobId && used[candidate]; ++step)
    candidate = candidate >= 65534 ? 0 : candidate + 1;
  if (candidate == kKRVLargeBlobId || used[candidate]) KRVRaise(gDiskMessages, 20172);
  return static_cast<uint16_t>(candidate);
}

uint16_t TKRVSmallBlobPage::AddBlob(const TKRVBlobCache& cache) {
  const uint16_t id = GetNewBlobId();
  const int32_t count = GetBlobCount();
  const int32_t pos = EntryPointer(count);
  const int64_t stored = cache.StoredSize();
  if (stored > DataSize() - pos - E::kSize) RaiseDamaged();
  FPage->SetDirty(true);
  TKRVBlobEntryHeader header;
  header.BlobId = id;
  header.BlockCount = cache.BlockCount;
  header.StoredSize = stored;
  header.UncompressedSize = cache.UncompressedSize;
  header.Write(Data() + pos);
  if (stored > 0) std::memcpy(Data() + pos + E::kSize, cache.Data, static_cast<size_t>(stored));
  SetBlobCount(static_cast<uint16_t>(count + 1));
  return id;
}

int32_t TKRVSmallBlobPage::DeleteBlob(uint16_t blobId) {
  const int32_t index = FindBlob(blobId);
  if (index < 0) KRVRaise(gDiskMessages, 20171);
  const int32_t count = GetBlobCount();
  const int32_t start = EntryPointer(index);
  const int32_t end = EntryPointer(count);
  const int32_t removed = E::kSize + static_cast<int32_t>(EntryHeader(index).StoredSize);
  FPage->SetDirty(true);
  std::memmove(Data() + start, Data() + start + removed, static_cast<size_t>(end - start - removed));
  // The freed tail is cleared, so a deleted value does not linger on the page.
  std::memset(Data() + end - removed, 0, static_cast<size_t>(removed));
  SetBlobCount(static_cast<uint16_t>(count - 1));
  return removed;
}

void TKRVSmallBlobPage::ReadBlob(TKRVBlobCache& cache, uint16_t blobId) const {
  const int32_t index = FindBlob(blobId);
  if (index < 0) KRVRaise(gDiskMessages, 20171);
  const int32_t pos = EntryPointer(index);
  const TKRVBlobEntryHeader header = TKRVBlobEntryHeader::Read(Data() + pos);
  cache.SetData(Data() + pos + E::kSize, header.StoredSize);
  cache.BlockCount = header.BlockCount;
  cache.UncompressedSize = header.UncompressedSize;
  cache.Modified = 0;
}
