#include "engine/disk/KRVDiskBlobManager.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/disk/KRVDiskMessages.h"
#include "engine/foundation/KRVCompressedBLOBStream.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "engine/foundation/KRVKeyPath.h"
#include "engine/storage/KRVBTreePage.h"
#include "engine/storage/KRVFieldManager.h"
#include "engine/storage/KRVPage.h"
#include "engine/storage/KRVStorageMessages.h"
#include "engine/storage/KRVTableBLOBStream.h"
#include "engine/storage/KRVTableData.h"

namespace L = KRVLargeBlobFormat;

namespace {

constexpr int32_t kHandleOffset = KRVBlobLocatorFormat::kSize;  // in the memory record's 10 bytes
const TKRVBlobLocator kNoBlob{-1, kKRVLargeBlobId};

}  // namespace

TKRVDiskBlobManager::TKRVDiskBlobManager(TKRVPageManager* pageManager, TKRVBaseRecordManager* recordManager,
                                         TKRVBaseFieldManager* fieldManager)
    : PageManager(pageManager),
      FieldManager(fieldManager),
      RecordManager(recordManager),
      PageIndex(std::make_unique<TKRVBTreeBlobPageIndex>(pageManager)) {}

TKRVDiskBlobManager::~TKRVDiskBlobManager() = default;

void TKRVDiskBlobManager::Destroy() {
  if (!FCaches.empty()) KRVRaise(gDiskMessages, 20150);
}

int32_t TKRVDiskBlobManager::PageDataSize() const { return PageManager->PageDataSize(); }

void TKRVDiskBlobManager::RaiseDamaged(int32_t pageNo) const { KRVRaise(gDiskMessages, 20173, {pageNo}); }

TKRVPage* TKRVDiskBlobManager::FetchBlobPage(int32_t sessionId, int32_t pageNo) {
  if (pageNo < 0) RaiseDamaged(pageNo);
  TKRVPage* page = PageManager->GetPage(sessionId, pageNo, kKRVPageTableBlob, true);
  if (page->GetPageType() != kKRVPageTableBlob) {
    PageManager->PutPage(page);
    RaiseDamaged(pageNo);
  }
  return page;
}

// ---- metadata and whole-table operations ----

void TKRVDiskBlobManager::LoadFromStream(TStream& stream) {
  uint8_t bytes[4];
  stream.ReadBuffer(bytes, 4);
  PageIndex->SetRootPageNo(KRVGetI32LE(bytes));
}

void TKRVDiskBlobManager::SaveToStream(TStream& stream) const {
  uint8_t bytes[4];
  KRVPutI32LE(bytes, PageIndex->RootPageNo);
  stream.WriteBuffer(bytes, 4);
}

void TKRVDiskBlobManager::CreateTable() { PageIndex->CreateIndex(kKRVSystemSessionID); }

void TKRVDiskBlobManager::EmptyTable(int32_t sessionId) {
  if (!FieldManager->HasBlobFields()) return;
  if (RecordManager && RecordManager->MemoryRecordSize > 0) {
    TKRVMemBlock buffer(RecordManager->MemoryRecordSize, true);
    TKRVGetRecordRequest request;
    request.Mode = grmNext;
    request.BeforeFirst = true;
    request.RecordBuffer = buffer.Data();
    for (;;) {
      std::memset(buffer.Data(), 0, static_cast<size_t>(RecordManager->MemoryRecordSize));
      RecordManager->GetRecord(sessionId, request);
      if (request.Result != kKRVGetRecordFound) break;
      DeleteRecordBlobs(sessionId, buffer.Data());
    }
  }
  PageIndex->EmptyIndex(sessionId);
}

void TKRVDiskBlobManager::DeleteTable(int32_t sessionId) {
  if (!FieldManager->HasBlobFields()) return;
  EmptyTable(sessionId);
  PageIndex->DropIndex(sessionId);
}

// ---- one field of a memory record ----

int32_t TKRVDiskBlobManager::BlobOffset(int32_t fieldNo) const {
  return FieldManager->FieldDefs.GetFieldDef(fieldNo)->Offset;
}

bool TKRVDiskBlobManager::IsBlobField(int32_t fieldNo) const {
  return IsBLOBBaseType(FieldManager->FieldDefs.GetFieldDef(fieldNo)->BaseType);
}

uint32_t TKRVDiskBlobManager::GetHandle(const uint8_t* record, int32_t fieldNo) const {
  return KRVGetU32LE(record + BlobOffset(fieldNo) + kHandleOffset);
}

void TKRVDiskBlobManager::SetHandle(uint8_t* record, int32_t fieldNo, uint32_t handle) const {
  KRVPutU32LE(record + BlobOffset(fieldNo) + kHandleOffset, handle);
}

TKRVBlobLocator TKRVDiskBlobManager::GetLocator(const uint8_t* record, int32_t fieldNo) const {
  return TKRVBlobLocator::Read(record + BlobOffset(fieldNo));
}

void TKRVDiskBlobManager::SetLocator(uint8_t* record, int32_t fieldNo, const TKRVBlobLocator& locator) const {
  locator.Write(record + BlobOffset(fieldNo));
}

TKRVBlobCache* TKRVDiskBlobManager::FindCache(const uint8_t* record, int32_t fieldNo) const {
  const uint32_t handle = GetHandle(record, fieldNo);
  if (handle == 0) return nullptr;
  auto it = FCaches.find(handle);
  return it == FCaches.end() ? nullptr : it->second.get();
}

void TKRVDiskBlobManager::GetBlobRef(const uint8_t* record, int32_t fieldNo, TKRVBlobCache*& cache,
                                     TKRVBlobLocator& locator) const {
  cache = FindCache(record, fieldNo);
  locator = GetLocator(record, fieldNo);
}

TKRVBlobCache* TKRVDiskBlobManager::CreateCache(uint8_t* record, int32_t fieldNo) {
  // Handles count up and wrap, skipping 0 and the live ones.
  while (FNextHandle == 0 || FCaches.count(FNextHandle)) ++FNextHandle;
  const uint32_t handle = FNextHandle++;
  auto entry = std::make_unique<TKRVBlobCache>();
  TKRVBlobCache* result = entry.get();
  FCaches.emplace(handle, std::move(entry));
  SetHandle(record, fieldNo, handle);
  return result;
}

void TKRVDiskBlobManager::FreeCache(uint8_t* record, int32_t fieldNo, bool force) {
  const uint32_t handle = GetHandle(record, fieldNo);
  auto it = handle == 0 ? FCaches.end() : FCaches.find(handle);
  if (it == FCaches.end()) return;
  if (it->second->Modified && !force) return;
  FCaches.erase(it);
  SetHandle(record, fieldNo, 0);
}

void TKRVDiskBlobManager::FreeFieldCache(uint8_t* record, int32_t fieldNo, bool force) {
  if (record) FreeCache(record, fieldNo, force);
}

void TKRVDiskBlobManager::FreeRecordCaches(uint8_t* record, bool force) {
  if (!record) return;
  const int32_t count = FieldManager->FieldDefs.GetCount();
  for (int32_t i = 0; i < count; ++i)
    if (IsBlobField(i)) FreeCache(record, i, force);
}

void TKRVDiskBlobManager::LoadBlobToCache(int32_t sessionId, uint8_t* record, int32_t fieldNo) {
  if (FindCache(record, fieldNo)) return;
  const TKRVBlobLocator locator = GetLocator(record, fieldNo);
  if (!locator.HasValue()) return;
  TKRVBlobCache* cache = CreateCache(record, fieldNo);
  try {
    ReadBlob(sessionId, *cache, locator);
  } catch (...) {
    FreeCache(record, fieldNo, true);
    throw;
  }
}

void TKRVDiskBlobManager::ReadBlobIntoStream(int32_t sessionId, uint8_t* record, TStream& stream,
                                             TKRVBLOBDescriptor& descriptor, int32_t fieldNo) {
  if (IsBitSet(fieldNo, record)) {
    descriptor.BlockCount = 0;
    descriptor.UncompressedSize = 0;
    return;
  }
  TKRVBlobCache* cache = FindCache(record, fieldNo);
  if (!cache) {
    LoadBlobToCache(sessionId, record, fieldNo);
    cache = FindCache(record, fieldNo);
  }
  if (!cache) KRVRaise(gDiskMessages, 20162);
  if (!cache->Data) KRVRaise(gDiskMessages, 20161);
  const int64_t size = cache->StoredSize();
  for (int64_t done = 0; done < size;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
    if (stream.Write(cache->Data + done, piece) != piece) KRVRaise(gDiskMessages, 20162);
    done += piece;
  }
  descriptor.BlockCount = cache->BlockCount;
  descriptor.UncompressedSize = cache->UncompressedSize;
}

void TKRVDiskBlobManager::CacheFromBlobStream(uint8_t* record, int32_t fieldNo, TKRVStream& blobStream) {
  if (!blobStream.Modified) return;
  TKRVTableBLOBStream* blob = AsTableBLOBStream(blobStream);
  if (!blob) KRVRaise(gStorageMessages, 10436);
  // Read the new stored form before anything of the field changes.
  TKRVStream& base = blob->BaseStream();
  const int64_t storedSize = base.Size();
  TKRVMemBlock data;
  if (storedSize > 0) {
    data = TKRVMemBlock(storedSize);
    base.SetPosition(0);
    for (int64_t done = 0; done < storedSize;) {
      const int32_t piece = static_cast<int32_t>(std::min<int64_t>(storedSize - done, 1 << 30));
      ReadStreamChecked(data.Data() + done, piece, base, 10117);
      done += piece;
    }
  }
  FreeCache(record, fieldNo, true);
  TKRVBlobCache* cache = CreateCache(record, fieldNo);
  cache->BlockCount = static_cast<int32_t>(blob->Descriptor().BlockCount);
  cache->UncompressedSize = blob->Descriptor().UncompressedSize;
  cache->Modified = 1;
  cache->Data = data.Detach();
  SetBitValue(blob->Size() == 0, fieldNo, record);
}

void TKRVDiskBlobManager::GetBlobData(int32_t sessionId, uint8_t* record, const uint8_t*& data,
                                      TKRVBlobDataInfo& info, int32_t fieldNo) {
  data = nullptr;
  info = {};
  if (IsBitSet(fieldNo, record)) return;
  TKRVBlobCache* cache = FindCache(record, fieldNo);
  if (!cache) {
    LoadBlobToCache(sessionId, record, fieldNo);
    cache = FindCache(record, fieldNo);
  }
  if (!cache) KRVRaise(gDiskMessages, 20291);
  info.BlockCount = cache->BlockCount;
  info.UncompressedSize = cache->UncompressedSize;
  info.StoredSize = cache->StoredSize();
  data = cache->Data;
}

void TKRVDiskBlobManager::CopyBlobData(int32_t sessionId, uint8_t* record, uint8_t*& data, TKRVBlobDataInfo& info,
                                       int32_t fieldNo) {
  const uint8_t* own = nullptr;
  data = nullptr;
  GetBlobData(sessionId, record, own, info, fieldNo);
  if (!own || info.StoredSize <= 0) return;
  TKRVMemBlock copy(info.StoredSize);
  std::memcpy(copy.Data(), own, static_cast<size_t>(info.StoredSize));
  data = copy.Detach();
}

void TKRVDiskBlobManager::SetBlobData(uint8_t* record, const uint8_t* data, const TKRVBlobDataInfo& info,
                                      int32_t fieldNo) {
  TKRVMemBlock copy;
  if (info.StoredSize > 0) {
    copy = TKRVMemBlock(info.StoredSize);
    std::memcpy(copy.Data(), data, static_cast<size_t>(info.StoredSize));
  }
  FreeCache(record, fieldNo, true);
  TKRVBlobCache* cache = CreateCache(record, fieldNo);
  cache->BlockCount = info.BlockCount;
  cache->UncompressedSize = info.UncompressedSize;
  cache->Modified = 1;
  cache->Data = copy.Detach();
  SetBitValue(info.StoredSize <= 0, fieldNo, record);
}

// ---- around row operations ----

void TKRVDiskBlobManager::StoreModifiedBlob(int32_t sessionId, uint8_t* record, int32_t fieldNo,
                                            TKRVStoredBlobChanges* changes) {
  TKRVBlobCache* cache = FindCache(record, fieldNo);
  if (!cache || !cache->Modified) return;
  TKRVStoredBlobChange change;
  change.FieldNo = fieldNo;
  change.OldLocator = GetLocator(record, fieldNo);
  change.NewLocator = kNoBlob;
  change.Handle = GetHandle(record, fieldNo);
  if (cache->UncompressedSize > 0) WriteBlob(sessionId, *cache, change.NewLocator);
  SetLocator(record, fieldNo, change.NewLocator);
  if (changes) {
    changes->push_back(change);
    return;
  }
  // Alone: the old value goes once the new one is stored.
  if (change.OldLocator.HasValue()) {
    try {
      DeleteBlob(sessionId, change.OldLocator);
    } catch (...) {
      if (change.NewLocator.HasValue()) {
        try {
          DeleteBlob(sessionId, change.NewLocator);
        } catch (...) {
        }
      }
      SetLocator(record, fieldNo, change.OldLocator);
      throw;
    }
  }
  cache->Modified = 0;
  FreeCache(record, fieldNo, true);
}

void TKRVDiskBlobManager::StoreRecordBlobs(int32_t sessionId, uint8_t* record, TKRVStoredBlobChanges* changes) {
  TKRVStoredBlobChanges local;
  TKRVStoredBlobChanges& list = changes ? *changes : local;
  const size_t first = list.size();
  const int32_t count = FieldManager->FieldDefs.GetCount();
  try {
    for (int32_t i = 0; i < count; ++i)
      if (IsBlobField(i)) StoreModifiedBlob(sessionId, record, i, &list);
  } catch (...) {
    TKRVStoredBlobChanges mine(list.begin() + static_cast<ptrdiff_t>(first), list.end());
    list.resize(first);
    UndoStoredBlobs(sessionId, record, mine);
    throw;
  }
  if (!changes) FinishStoredBlobs(sessionId, record, local);
}

int32_t TKRVDiskBlobManager::FinishStoredBlobs(int32_t sessionId, uint8_t* record, TKRVStoredBlobChanges& changes) {
  int32_t leftBehind = 0;
  for (TKRVStoredBlobChange& change : changes) {
    if (change.OldLocator.HasValue()) {
      try {
        DeleteBlob(sessionId, change.OldLocator);
      } catch (const EKRVException&) {
        ++leftBehind;
      }
    }
    auto it = FCaches.find(change.Handle);
    if (it != FCaches.end()) {
      FCaches.erase(it);
      if (record && GetHandle(record, change.FieldNo) == change.Handle) SetHandle(record, change.FieldNo, 0);
    }
  }
  changes.clear();
  return leftBehind;
}

void TKRVDiskBlobManager::UndoStoredBlobs(int32_t sessionId, uint8_t* record, TKRVStoredBlobChanges& changes) {
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (it->NewLocator.HasValue()) {
      try {
        DeleteBlob(sessionId, it->NewLocator);
      } catch (...) {
      }
    }
    if (record) SetLocator(record, it->FieldNo, it->OldLocator);
  }
  changes.clear();
}

std::vector<int32_t> TKRVDiskBlobManager::WriteModifiedBlobs(int32_t sessionId, uint8_t* record) {
  TKRVStoredBlobChanges changes;
  StoreRecordBlobs(sessionId, record, &changes);
  std::vector<int32_t> fields;
  for (const TKRVStoredBlobChange& change : changes) {
    fields.push_back(change.FieldNo);
    FCaches.erase(change.Handle);
    if (GetHandle(record, change.FieldNo) == change.Handle) SetHandle(record, change.FieldNo, 0);
  }
  return fields;
}

void TKRVDiskBlobManager::DeleteRecordBlobs(int32_t sessionId, uint8_t* record) {
  const int32_t count = FieldManager->FieldDefs.GetCount();
  for (int32_t i = 0; i < count; ++i)
    if (IsBlobField(i)) DeleteFieldBlob(sessionId, record, i);
}

void TKRVDiskBlobManager::DeleteFieldBlob(int32_t sessionId, uint8_t* record, int32_t fieldNo) {
  if (IsBitSet(fieldNo, record)) return;
  TKRVBlobLocator locator = GetLocator(record, fieldNo);
  if (locator.HasValue()) {
    DeleteBlob(sessionId, locator);
    SetLocator(record, fieldNo, locator);
  }
  if (TKRVBlobCache* cache = FindCache(record, fieldNo)) cache->Modified = 0;
}

void TKRVDiskBlobManager::DeleteFieldBlob(int32_t sessionId, const uint8_t* record, int32_t fieldNo) {
  if (IsBitSet(fieldNo, record)) return;
  TKRVBlobLocator locator = GetLocator(record, fieldNo);
  if (locator.HasValue()) DeleteBlob(sessionId, locator);
  if (TKRVBlobCache* cache = FindCache(record, fieldNo)) cache->Modified = 0;
}

void TKRVDiskBlobManager::DeleteReplacedBlobs(int32_t sessionId, const uint8_t* oldRecord,
                                              const uint8_t* newRecord) {
  const int32_t count = FieldManager->FieldDefs.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (!IsBlobField(i) || IsBitSet(i, oldRecord)) continue;
    TKRVBlobLocator old = GetLocator(oldRecord, i);
    if (!old.HasValue()) continue;
    if (!IsBitSet(i, newRecord) && GetLocator(newRecord, i) == old) continue;
    try {
      DeleteBlob(sessionId, old);
    } catch (const EKRVException&) {
      // Left as unused space; repair gives it back.
    }
  }
}

// ---- stored values ----

void TKRVDiskBlobManager::WriteBlob(int32_t sessionId, const TKRVBlobCache& cache, TKRVBlobLocator& locator) {
  if (KRVIsSmallBlobSize(cache.StoredSize(), PageDataSize()))
    WriteSmallBlob(sessionId, cache, locator);
  else
    WriteLargeBlob(sessionId, cache, locator);
}

bool TKRVDiskBlobManager::IsSmallBlob(int32_t sessionId, const TKRVBlobLocator& locator) {
  if (!locator.HasValue() || locator.IsLarge()) return false;
  try {
    TKRVPageRef page(FetchBlobPage(sessionId, locator.PageNo));
    return TKRVSmallBlobPage(page.Page()).FindBlob(locator.BlobId) >= 0;
  } catch (const EKRVException&) {
    return false;
  }
}

bool TKRVDiskBlobManager::IsLargeBlob(int32_t sessionId, const TKRVBlobLocator& locator) {
  if (!locator.HasValue()) return false;
  try {
    TLargeBlobLayout layout;
    ReadLargeLayout(sessionId, locator.PageNo, layout, false);
    return true;
  } catch (const EKRVException&) {
    return false;
  }
}

bool TKRVDiskBlobManager::InPageIndex(int32_t sessionId, int32_t pageNo) {
  return PageIndex->RootPageNo != -1 && PageIndex->GetUsedSpace(sessionId, pageNo) > 0;
}

bool TKRVDiskBlobManager::ResolveIsLarge(int32_t sessionId, const TKRVBlobLocator& locator) {
  if (locator.IsLarge()) return true;
  if (locator.BlobId != kKRVAmbiguousBlobId) return false;
  const bool small = IsSmallBlob(sessionId, locator);
  const bool large = IsLargeBlob(sessionId, locator);
  if (small && large) return !InPageIndex(sessionId, locator.PageNo);
  if (small || large) return large;
  KRVRaise(gDiskMessages, 20178, {locator.PageNo, static_cast<int32_t>(locator.BlobId)});
}

void TKRVDiskBlobManager::ReadBlob(int32_t sessionId, TKRVBlobCache& cache, const TKRVBlobLocator& locator) {
  if (!locator.HasValue()) KRVRaise(gDiskMessages, 20178, {locator.PageNo, static_cast<int32_t>(locator.BlobId)});
  if (ResolveIsLarge(sessionId, locator))
    ReadLargeBlob(sessionId, cache, locator);
  else
    ReadSmallBlob(sessionId, cache, locator);
}

void TKRVDiskBlobManager::DeleteBlob(int32_t sessionId, TKRVBlobLocator& locator) {
  if (!locator.HasValue()) KRVRaise(gDiskMessages, 20178, {locator.PageNo, static_cast<int32_t>(locator.BlobId)});
  if (ResolveIsLarge(sessionId, locator))
    DeleteLargeBlob(sessionId, locator);
  else
    DeleteSmallBlob(sessionId, locator);
}

// ---- shared pages ----

void TKRVDiskBlobManager::WriteSmallBlob(int32_t sessionId, const TKRVBlobCache& cache, TKRVBlobLocator& locator) {
  const int32_t dataSize = PageDataSize();
  const int64_t storedSize = cache.StoredSize();
  if (!KRVIsSmallBlobSize(storedSize, dataSize)) RaiseDamaged(-1);
  const int32_t n = static_cast<int32_t>(storedSize) + KRVBlobEntryFormat::kSize;
  int32_t pageNo = -1;
  TKRVPageRef page;
  const bool found = PageIndex->FindPageWithFreeSpace(sessionId, n, pageNo);
  if (found)
    page = TKRVPageRef(FetchBlobPage(sessionId, pageNo));
  else
    page = TKRVPageRef::Add(*PageManager, sessionId, kKRVPageTableBlob);
  pageNo = page->PageNo();
  try {
    TKRVSmallBlobPage blobPage(page.Page());
    const int32_t count = blobPage.GetBlobCount();
    const int32_t offset = blobPage.EntryPointer(count);
    if (offset + n > dataSize) {
      const int32_t indexed = PageIndex->GetUsedSpace(sessionId, pageNo);
      KRVRaise(gDiskMessages, 20290, {count, offset, n, dataSize, indexed});
    }
    const uint16_t id = blobPage.AddBlob(cache);
    try {
      PageIndex->AddUsedSpace(sessionId, n, pageNo);
    } catch (...) {
      blobPage.DeleteBlob(id);
      throw;
    }
    locator = {pageNo, id};
  } catch (...) {
    if (!found) PageManager->RegisterRemovedPage(sessionId, pageNo);
    throw;
  }
}

void TKRVDiskBlobManager::ReadSmallBlob(int32_t sessionId, TKRVBlobCache& cache, const TKRVBlobLocator& locator) {
  TKRVPageRef page(FetchBlobPage(sessionId, locator.PageNo));
  TKRVSmallBlobPage(page.Page()).ReadBlob(cache, locator.BlobId);
}

void TKRVDiskBlobManager::DeleteSmallBlob(int32_t sessionId, TKRVBlobLocator& locator) {
  TKRVPageRef page(FetchBlobPage(sessionId, locator.PageNo));
  TKRVSmallBlobPage blobPage(page.Page());
  const int32_t index = blobPage.FindBlob(locator.BlobId);
  if (index < 0) KRVRaise(gDiskMessages, 20171);
  const int32_t removed = KRVBlobEntryFormat::kSize + static_cast<int32_t>(blobPage.EntryHeader(index).StoredSize);
  // The index is changed first: when it refuses, the page is untouched.
  PageIndex->RemoveUsedSpace(sessionId, removed, locator.PageNo);
  blobPage.DeleteBlob(locator.BlobId);
  if (blobPage.GetBlobCount() == 0) PageManager->RegisterRemovedPage(sessionId, locator.PageNo);
  locator = kNoBlob;
}

// ---- large values ----

void TKRVDiskBlobManager::WriteLargeBlob(int32_t sessionId, const TKRVBlobCache& cache, TKRVBlobLocator& locator) {
  const int32_t dataSize = PageDataSize();
  const int64_t storedSize = cache.StoredSize();
  const int32_t pageCount = KRVLargeBlobPageCount(storedSize, dataSize);
  if (pageCount == 0) RaiseDamaged(-1);
  std::vector<int32_t> added;
  try {
    TKRVPageRef first = TKRVPageRef::Add(*PageManager, sessionId, kKRVPageTableBlob);
    added.push_back(first->PageNo());
    TKRVBlobEntryHeader header;
    header.BlockCount = cache.BlockCount;
    header.StoredSize = storedSize;
    header.UncompressedSize = cache.UncompressedSize;
    header.Write(first->GetData() + L::kEntryHeader);

    // Data pages: D - 32 bytes on the first, D on every further one.
    std::vector<int32_t> dataPages{first->PageNo()};
    TKRVPageRef current;
    int64_t copied = std::min<int64_t>(storedSize, dataSize - L::kFirstData);
    if (copied > 0) std::memcpy(first->GetData() + L::kFirstData, cache.Data, static_cast<size_t>(copied));
    int32_t used = L::kFirstData + static_cast<int32_t>(copied);
    while (copied < storedSize) {
      current = TKRVPageRef::Add(*PageManager, sessionId, kKRVPageTableBlob);
      added.push_back(current->PageNo());
      dataPages.push_back(current->PageNo());
      const int64_t piece = std::min<int64_t>(storedSize - copied, dataSize);
      std::memcpy(current->GetData(), cache.Data + copied, static_cast<size_t>(piece));
      copied += piece;
      used = static_cast<int32_t>(piece);
    }
    TKRVPage* last = current ? current.Page() : first.Page();

    // The list: behind the data on the last data page, or on a new page
    // when that one is full; further list pages are chained through the
    // page header's next-page field.
    TKRVPageRef listStart;
    TKRVPage* listPage = last;
    int32_t offset = used;
    if (used >= dataSize) {
      listStart = TKRVPageRef::Add(*PageManager, sessionId, kKRVPageTableBlob);
      added.push_back(listStart->PageNo());
      listPage = listStart.Page();
      offset = 0;
    }
    const int32_t listPageNo = listPage->PageNo();
    const int32_t listOffset = offset;
    TKRVPageRef chained;
    size_t written = 0;
    for (;;) {
      const size_t fit = static_cast<size_t>((dataSize - offset) / L::kListEntrySize);
      for (size_t k = 0; k < fit && written < dataPages.size(); ++k, ++written, offset += L::kListEntrySize)
        KRVPutI32LE(listPage->GetData() + offset, dataPages[written]);
      listPage->SetDirty(true);
      if (written == dataPages.size()) break;
      TKRVPageRef next = TKRVPageRef::Add(*PageManager, sessionId, kKRVPageTableBlob);
      added.push_back(next->PageNo());
      listPage->SetNextPage(next->PageNo());
      chained = std::move(next);
      listPage = chained.Page();
      offset = 0;
    }

    uint8_t* listLocator = first->GetData() + L::kListLocator;
    KRVPutI32LE(listLocator + (L::kListPage - L::kListLocator), listPageNo);
    KRVPutU16LE(listLocator + (L::kListOffset - L::kListLocator), static_cast<uint16_t>(listOffset));
    KRVPutI32LE(listLocator + (L::kPageCount - L::kListLocator), pageCount);
    first->SetDirty(true);
    locator = {first->PageNo(), kKRVLargeBlobId};
  } catch (...) {
    // The pages added so far go back with the session's changes.
    for (int32_t pageNo : added) {
      try {
        PageManager->RegisterRemovedPage(sessionId, pageNo);
      } catch (...) {
      }
    }
    throw;
  }
}

void TKRVDiskBlobManager::ReadLargeLayout(int32_t sessionId, int32_t firstPage, TLargeBlobLayout& layout,
                                          bool checkDataPages) {
  const int32_t dataSize = PageDataSize();
  int32_t pageCount = 0;
  {
    TKRVPageRef page(FetchBlobPage(sessionId, firstPage));
    const uint8_t* data = page->GetData();
    layout.Header = TKRVBlobEntryHeader::Read(data + L::kEntryHeader);
    layout.ListPage = KRVGetI32LE(data + L::kListPage);
    layout.ListOffset = KRVGetU16LE(data + L::kListOffset);
    pageCount = KRVGetI32LE(data + L::kPageCount);
  }
  const int64_t storedSize = layout.Header.StoredSize;
  // Only a size that cannot go onto a shared page, that one engine buffer
  // can hold, and whose page count is the stored one makes a large value.
  if (KRVIsSmallBlobSize(storedSize, dataSize) || storedSize > TKRVMemoryManager::kMaxBlockSize ||
      pageCount != KRVLargeBlobPageCount(storedSize, dataSize) || layout.ListOffset > dataSize ||
      layout.ListPage < 0)
    RaiseDamaged(firstPage);
  layout.DataPages.clear();
  layout.ListPages.clear();
  layout.DataPages.reserve(static_cast<size_t>(pageCount));
  int32_t pageNo = layout.ListPage;
  int32_t offset = layout.ListOffset;
  std::set<int32_t> seen;
  // Every list page after the first holds at least one entry, so the walk
  // ends after at most pageCount + 1 pages.
  while (static_cast<int32_t>(layout.DataPages.size()) < pageCount) {
    if (!seen.insert(pageNo).second) RaiseDamaged(pageNo);
    layout.ListPages.push_back(pageNo);
    TKRVPageRef page(FetchBlobPage(sessionId, pageNo));
    const uint8_t* data = page->GetData();
    for (; offset + L::kListEntrySize <= dataSize && static_cast<int32_t>(layout.DataPages.size()) < pageCount;
         offset += L::kListEntrySize)
      layout.DataPages.push_back(KRVGetI32LE(data + offset));
    if (static_cast<int32_t>(layout.DataPages.size()) < pageCount) {
      pageNo = page->GetNextPage();
      offset = 0;
      if (pageNo < 0) RaiseDamaged(page->PageNo());
    }
  }
  if (layout.DataPages.empty() || layout.DataPages.front() != firstPage) RaiseDamaged(firstPage);
  std::set<int32_t> dataSeen;
  for (int32_t p : layout.DataPages)
    if (p < 0 || !dataSeen.insert(p).second) RaiseDamaged(firstPage);
  // A list page other than the first lies behind the data, never on it.
  for (size_t i = 1; i < layout.ListPages.size(); ++i)
    if (dataSeen.count(layout.ListPages[i])) RaiseDamaged(layout.ListPages[i]);
  if (layout.ListPages.front() != layout.DataPages.back() && dataSeen.count(layout.ListPages.front()))
    RaiseDamaged(layout.ListPages.front());
  if (checkDataPages)
    for (int32_t p : layout.DataPages) TKRVPageRef page(FetchBlobPage(sessionId, p));
}

void TKRVDiskBlobManager::ReadLargeBlob(int32_t sessionId, TKRVBlobCache& cache, const TKRVBlobLocator& locator) {
  TLargeBlobLayout layout;
  ReadLargeLayout(sessionId, locator.PageNo, layout, false);
  const int32_t dataSize = PageDataSize();
  const int64_t storedSize = layout.Header.StoredSize;
  TKRVMemBlock data(storedSize);
  int64_t copied = 0;
  for (size_t i = 0; i < layout.DataPages.size() && copied < storedSize; ++i) {
    TKRVPageRef page(FetchBlobPage(sessionId, layout.DataPages[i]));
    const int32_t from = i == 0 ? L::kFirstData : 0;
    const int64_t piece = std::min<int64_t>(storedSize - copied, dataSize - from);
    std::memcpy(data.Data() + copied, page->GetData() + from, static_cast<size_t>(piece));
    copied += piece;
  }
  cache.ReleaseData();
  cache.Data = data.Detach();
  cache.BlockCount = layout.Header.BlockCount;
  cache.UncompressedSize = layout.Header.UncompressedSize;
  cache.Modified = 0;
}

void TKRVDiskBlobManager::DeleteLargeBlob(int32_t sessionId, TKRVBlobLocator& locator) {
  // Everything is checked before the first page is given up: a shared page
  // (one the BLOB page index knows) is never taken for a large value.
  if (InPageIndex(sessionId, locator.PageNo)) RaiseDamaged(locator.PageNo);
  TLargeBlobLayout layout;
  ReadLargeLayout(sessionId, locator.PageNo, layout, true);
  for (int32_t p : layout.DataPages) PageManager->RegisterRemovedPage(sessionId, p);
  for (size_t i = 0; i < layout.ListPages.size(); ++i)
    if (!(i == 0 && layout.ListPages[0] == layout.DataPages.back()))
      PageManager->RegisterRemovedPage(sessionId, layout.ListPages[i]);
  locator = kNoBlob;
}

// ---- repair ----

TKRVBlobRebuildResult TKRVDiskBlobManager::RebuildPageIndex(int32_t sessionId) {
  TKRVBlobRebuildResult result;
  // The records first, against the old tree: which pages their locators
  // confirm.
  std::set<int32_t> shared;
  std::set<int32_t> large;
  if (FieldManager->HasBlobFields() && RecordManager && RecordManager->MemoryRecordSize > 0) {
    TKRVMemBlock buffer(RecordManager->MemoryRecordSize, true);
    TKRVGetRecordRequest request;
    request.Mode = grmNext;
    request.BeforeFirst = true;
    request.RecordBuffer = buffer.Data();
    const int32_t fieldCount = FieldManager->FieldDefs.GetCount();
    for (;;) {
      std::memset(buffer.Data(), 0, static_cast<size_t>(RecordManager->MemoryRecordSize));
      RecordManager->GetRecord(sessionId, request);
      if (request.Result != kKRVGetRecordFound) break;
      for (int32_t f = 0; f < fieldCount; ++f) {
        if (!IsBlobField(f) || IsBitSet(f, buffer.Data())) continue;
        const TKRVBlobLocator locator = GetLocator(buffer.Data(), f);
        if (!locator.HasValue()) continue;
        const bool small = IsSmallBlob(sessionId, locator);
        const bool isLarge = !small && (locator.IsLarge() || locator.BlobId == kKRVAmbiguousBlobId) &&
                             IsLargeBlob(sessionId, locator);
        if (small && !locator.IsLarge()) {
          shared.insert(locator.PageNo);
        } else if (isLarge) {
          TLargeBlobLayout layout;
          ReadLargeLayout(sessionId, locator.PageNo, layout, false);
          large.insert(layout.DataPages.begin(), layout.DataPages.end());
          large.insert(layout.ListPages.begin(), layout.ListPages.end());
        } else {
          result.BadRefs.push_back({request.RecordID, f, locator});
        }
      }
    }
  }
  // Then a new tree. The old one is freed only when it passes the integrity
  // walk: a damaged tree may link to pages that are not its own.
  if (PageIndex->RootPageNo != -1) {
    try {
      {
        TKRVBTreePage factory(PageManager, PageIndex->KeyRef.get());
        TKRVBTreePageHold root(factory.LoadPage(sessionId, PageIndex->RootPageNo));
        TKRVKeyPath path;
        root->CheckIntegrity(sessionId, path);
      }
      PageIndex->DropIndex(sessionId);
    } catch (const EKRVException&) {
      PageIndex->SetRootPageNo(-1);
    }
  }
  PageIndex->CreateIndex(sessionId);
  for (int32_t pageNo : shared) {
    if (large.count(pageNo)) continue;  // one page cannot be both
    int32_t used = 0;
    {
      TKRVPageRef page(FetchBlobPage(sessionId, pageNo));
      used = TKRVSmallBlobPage(page.Page()).UsedSize();
    }
    if (used <= 0) continue;
    try {
      PageIndex->AddUsedSpace(sessionId, used, pageNo);
      result.SharedPages.push_back(pageNo);
    } catch (const EKRVException&) {
      // A page too full for the index stays out of it: its values stay
      // readable, and no new value is put on it.
    }
  }
  result.LargePages.assign(large.begin(), large.end());
  return result;
}
