/*
 * Wraps one pinned page as a B-tree page: tree operations go on to its leaf or node controller,
 * while the header setters, entry moves and capacity checks here change the bytes. A page object
 * comes from NewPage or LoadPage and goes back through ReleasePage, or is filled by Borrow and
 * emptied by PutBack. Entries lie packed after the header, so moving them comes first and the
 * entry count is set last. An insert may push a page past its page size in an enlarged buffer, a
 * state IsOverfull reports. Pages read from the file are checked against the tree's key size and
 * the buffer before use.
 */
#include "engine/storage/KRVBTreePage.h"

#include <cstring>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/storage/KRVBTreeControllers.h"
#include "engine/storage/KRVBTreeKeys.h"
#include "engine/storage/KRVStorageMessages.h"

namespace H = KRVBTreeHeader;

TKRVBTreePage::TKRVBTreePage(TKRVPageManager* pageManager, TKRVBTreeKeyRef* keyRef, TKRVPage* page)
    : TKRVPageController(page),
      KeyRef(keyRef),
      PageManager(pageManager),
      LeafController(this),
      NodeController(this) {}

TKRVBTreePage::~TKRVBTreePage() = default;

namespace {

// Freed page objects of one thread, handed out again before the heap is
// asked. Emptied when the thread ends; after that its objects go straight
// back to the heap.
struct TPageObjectStock {
  static constexpr int kMax = 64;
  void* Items[kMax];
  int Count = 0;
  bool Gone = false;
  ~TPageObjectStock() {
    while (Count > 0) ::operator delete(Items[--Count]);
    Gone = true;
  }
};

thread_local TPageObjectStock gPageObjectStock;

}  // namespace

void* TKRVBTreePage::operator new(size_t size) {
  TPageObjectStock& stock = gPageObjectStock;
  // The most recently freed object goes out first. The size test keeps an object of another size,
  // such as a derived class, from getting a block cut for this one.
  if (size == sizeof(TKRVBTreePage) && stock.Count > 0) return stock.Items[--stock.Count];
  return ::operator new(size);
}

void TKRVBTreePage::operator delete(void* p, size_t size) noexcept {
  if (!p) return;
  TPageObjectStock& stock = gPageObjectStock;
  // The stock is that of the thread that frees, which need not be the one that allocated. Beyond
  // kMax objects the rest go to the heap.
  if (size == sizeof(TKRVBTreePage) && !stock.Gone && stock.Count < TPageObjectStock::kMax) {
    stock.Items[stock.Count++] = p;
    return;
  }
  ::operator delete(p);
}

bool gKRVBTreeLoadsOnStack = true;

// ---- tree operations ----

void TKRVBTreePage::InsertKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* value) {
  Controller()->InsertKey(sessionId, key, path, value);
}
bool TKRVBTreePage::DeleteKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* recordId) {
  return Controller()->DeleteKey(sessionId, key, path, recordId);
}
// Answers false for an empty page and leaves both outputs unset. A root that is itself the leaf
// answers with its own page number; otherwise the search descends from this node.
bool TKRVBTreePage::FindInsertLeaf(int32_t sessionId, const uint8_t* key, int32_t& leafPageNo, bool& found) {
  if (GetEntryCount() == 0) return false;
  if (GetIsLeaf() != 1) return NodeFindInsertLeaf(sessionId, key, 0, leafPageNo, found);
  leafPageNo = GetPageNo();
  found = LeafHoldsEqualKey(sessionId, key);
  return true;
}
// On a node page this answers false without changing anything; on a leaf the answer is
// InsertInPlace's.
bool TKRVBTreePage::InsertIntoLeaf(int32_t sessionId, const uint8_t* key, const uint8_t* value) {
  return GetIsLeaf() == 1 && LeafController.InsertInPlace(sessionId, key, value);
}
bool TKRVBTreePage::FindKey(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, const uint8_t* recordId) {
  return Controller()->FindKey(sessionId, key, path, recordId);
}
bool TKRVBTreePage::First(int32_t sessionId, TKRVKeyPath& path) { return Controller()->First(sessionId, path); }
bool TKRVBTreePage::Last(int32_t sessionId, TKRVKeyPath& path) { return Controller()->Last(sessionId, path); }
bool TKRVBTreePage::Search(int32_t sessionId, bool firstMatch, TKRVKeyPath& path, int32_t condition,
                           const uint8_t* key, uint8_t* foundValue) {
  // An empty page has no entry to compare with, so no controller is asked, and path and foundValue
  // stay as they were.
  if (GetEntryCount() == 0) return false;
  return Controller()->Search(sessionId, firstMatch, path, condition, key, foundValue);
}
void TKRVBTreePage::FreePages(int32_t sessionId, bool keepRoot) { Controller()->FreePages(sessionId, keepRoot); }
void TKRVBTreePage::CheckIntegrity(int32_t sessionId, TKRVKeyPath& path) {
  Controller()->CheckIntegrity(sessionId, path);
}
void TKRVBTreePage::GetFirstKey(int32_t sessionId, uint8_t* key) { Controller()->GetFirstKey(sessionId, key); }
void TKRVBTreePage::GetLastKey(int32_t sessionId, uint8_t* key) { Controller()->GetLastKey(sessionId, key); }
void TKRVBTreePage::GetFirstEntry(int32_t sessionId, uint8_t* key, uint8_t* value) {
  Controller()->GetFirstEntry(sessionId, key, value);
}
void TKRVBTreePage::GetLastEntry(int32_t sessionId, uint8_t* key, uint8_t* value) {
  Controller()->GetLastEntry(sessionId, key, value);
}
void TKRVBTreePage::InsertSeparator(int32_t sessionId, const uint8_t* key, TKRVKeyPath& path, int32_t childPageNo) {
  // Separators and child pages exist in nodes only, so a leaf is refused before its bytes are
  // touched.
  if (GetIsLeaf() == 1) KRVRaise(gStorageMessages, 20020);
  NodeController.InsertSeparator(sessionId, key, path, childPageNo);
}
void TKRVBTreePage::RemoveChild(int32_t sessionId, TKRVKeyPath& path, bool mergedIntoPrior) {
  if (GetIsLeaf() == 1) KRVRaise(gStorageMessages, 20024);
  NodeController.RemoveChild(sessionId, path, mergedIntoPrior);
}

// ---- header ----

void TKRVBTreePage::SetIsRoot(uint8_t value) {
  Touch();
  Header()[H::kIsRoot] = value;
}
void TKRVBTreePage::SetIsLeaf(uint8_t value) {
  Touch();
  Header()[H::kIsLeaf] = value;
}
void TKRVBTreePage::SetPriorPageNo(int32_t value) {
  Touch();
  KRVPutI32LE(Header() + H::kPriorPageNo, value);
}
void TKRVBTreePage::SetNextPageNo(int32_t value) {
  Touch();
  KRVPutI32LE(Header() + H::kNextPageNo, value);
}
void TKRVBTreePage::SetRootMark(uint8_t value) {
  Touch();
  Header()[H::kRootMark] = value;
}
void TKRVBTreePage::SetHasRecordIdTail(uint8_t value) {
  Touch();
  Header()[H::kHasRecordIdTail] = value;
}
void TKRVBTreePage::SetEntryKeySize(uint16_t value) {
  // This only rewrites the header field. Entries already on the page are not laid out anew, so set
  // it while the page is empty.
  Touch();
  KRVPutU16LE(Header() + H::kEntryKeySize, value);
}
void TKRVBTreePage::SetEntryCount(uint16_t value) {
  Touch();
  KRVPutU16LE(Header() + H::kEntryCount, value);
}
void TKRVBTreePage::SetReservedSize(uint16_t value) {
  Touch();
  KRVPutU16LE(Header() + H::kReservedSize, value);
}

// ---- entries ----

void TKRVBTreePage::SetEntryKey(int32_t index, const uint8_t* key) {
  Touch();
  std::memcpy(EntryAddress(index), key, GetEntryKeySize());
}

void TKRVBTreePage::SetEntryValue(int32_t index, const uint8_t* value) {
  Touch();
  std::memcpy(ValueAddress(index), value, static_cast<size_t>(GetValueSize()));
}

// Replaces the whole content, header included: root and leaf flags, neighbour links and key size
// all become the source's, and the caller must set those that should differ. With first 4 and
// count 6, source entries 4..9 become entries 0..5.
void TKRVBTreePage::CopyEntriesFrom(const TKRVBTreePage& source, int32_t first, int32_t count) {
  Touch();
  // Sizes are read from the source because this page may be fresh from NewPage, where the entry
  // key size is still 0.
  int32_t header = source.GetHeaderSize();
  int64_t entrySize = source.GetEntrySize();
  EnsureDataCapacity(header + count * entrySize);
  // The header goes first so that the entry addresses below are worked out with the source's key
  // size. It also brings the source's count, which the last line corrects.
  std::memcpy(Header(), source.Header(), static_cast<size_t>(header));
  std::memmove(EntryAddress(0), source.EntryAddress(first), static_cast<size_t>(count * entrySize));
  SetEntryCount(static_cast<uint16_t>(count));
}

void TKRVBTreePage::AppendEntriesFrom(const TKRVBTreePage& source, int32_t first, int32_t count) {
  Touch();
  int32_t n = GetEntryCount();
  int64_t entrySize = GetEntrySize();
  // Room is made before any entry address is taken, as a grown buffer may lie elsewhere. The
  // source must have the same entry size, since this page's size measures both.
  EnsureDataCapacity(GetHeaderSize() + (n + count) * entrySize);
  std::memmove(EntryAddress(n), source.EntryAddress(first), static_cast<size_t>(count * entrySize));
  SetEntryCount(static_cast<uint16_t>(n + count));
}

void TKRVBTreePage::PrependEntriesFrom(const TKRVBTreePage& source, int32_t first, int32_t count) {
  Touch();
  int32_t n = GetEntryCount();
  int64_t entrySize = GetEntrySize();
  EnsureDataCapacity(GetHeaderSize() + (n + count) * entrySize);
  // The page's own entries move up before the new ones land on their places. With 5 entries and
  // count 2, entries 0..4 move to 2..6, the source's two fill 0 and 1, and the count becomes 7.
  std::memmove(EntryAddress(count), EntryAddress(0), static_cast<size_t>(n * entrySize));
  std::memmove(EntryAddress(0), source.EntryAddress(first), static_cast<size_t>(count * entrySize));
  SetEntryCount(static_cast<uint16_t>(n + count));
}

// `index` runs from 0 to the entry count, the latter appending. `key` and `value` must not point
// into this page, whose buffer may grow and whose entries shift before they are read. The page may
// be overfull afterwards.
void TKRVBTreePage::InsertEntryAt(const uint8_t* key, const uint8_t* value, int32_t index) {
  Touch();
  if (!HasRoomForOneMore()) GrowBuffer();
  int32_t n = GetEntryCount();
  int64_t entrySize = GetEntrySize();
  std::memmove(EntryAddress(index + 1), EntryAddress(index), static_cast<size_t>((n - index) * entrySize));
  // A null `key` leaves an all-zero key in the entry; `value` is always needed.
  std::memset(EntryAddress(index), 0, GetEntryKeySize());
  if (key) std::memcpy(EntryAddress(index), key, GetEntryKeySize());
  std::memcpy(ValueAddress(index), value, static_cast<size_t>(GetValueSize()));
  SetEntryCount(static_cast<uint16_t>(n + 1));
}

void TKRVBTreePage::RemoveEntryAt(int32_t index) {
  int32_t n = GetEntryCount();
  if (n < 1) KRVRaise(gStorageMessages, 20025);
  // Touched only after the check, so a refused removal leaves the page as it was.
  Touch();
  // Closes the gap: with 5 entries and index 1, the 3 entries behind it move down by one. For the
  // last entry nothing moves, and its old bytes simply fall outside the count.
  std::memmove(EntryAddress(index), EntryAddress(index + 1),
               static_cast<size_t>((n - 1 - index) * static_cast<int64_t>(GetEntrySize())));
  SetEntryCount(static_cast<uint16_t>(n - 1));
}

// ---- capacity ----

bool TKRVBTreePage::HasRoomForOneMore() const {
  // Measured against the page's data size, not the buffer's. With 1000 data bytes, a 20-byte
  // header and 100-byte entries, 8 entries leave room (920), while 9 do not (1020).
  return (GetEntryCount() + int64_t{1}) * GetEntrySize() + GetHeaderSize() <= GetDataSize();
}

bool TKRVBTreePage::IsOverfull() const {
  return int64_t{GetEntryCount()} * GetEntrySize() + GetHeaderSize() > GetDataSize();
}

bool TKRVBTreePage::IsUnderfull() const {
  // Only entry bytes count here, against half the space behind the header. With 1000 data bytes
  // and a 20-byte header the limit is 490, so four 100-byte entries are underfull and five are
  // not.
  return int64_t{GetEntryCount()} * GetEntrySize() < (GetDataSize() - GetHeaderSize()) / 2;
}

bool TKRVBTreePage::CanMergeWith(const TKRVBTreePage& sibling) const {
  // The comparison is strict, so two pages that together would fill one page exactly are not
  // merged.
  return (int64_t{GetEntryCount()} + sibling.GetEntryCount()) * GetEntrySize() + GetHeaderSize() <
         sibling.GetDataSize();
}

int64_t TKRVBTreePage::BufferDataCapacity() const {
  // A buffer the page owns may have been enlarged, so its allocated size is asked; any other
  // counts as one page.
  int64_t buffer = FPage->OwnsBuffer() ? EngineMemoryManager->GetMemSize(FPage->GetBuffer()) : GetPageSize();
  return buffer - FPage->GetHeaderSize();
}

void TKRVBTreePage::EnsureDataCapacity(int64_t bytes) {
  if (bytes <= BufferDataCapacity()) return;
  FPage->GrowBuffer(static_cast<int32_t>(bytes + FPage->GetHeaderSize()));
}

void TKRVBTreePage::GrowBuffer() {
  int64_t entrySize = GetEntrySize();
  int64_t pageAndOne = GetPageSize() + entrySize - FPage->GetHeaderSize();
  int64_t allAndOne = GetHeaderSize() + (GetEntryCount() + int64_t{1}) * entrySize;
  // The larger need wins. With a 1000-byte page, a 50-byte page header, a 20-byte index header and
  // 100-byte entries, 9 entries ask for 1050 bytes (against 1020), but 10 entries ask for 1120.
  EnsureDataCapacity(pageAndOne > allAndOne ? pageAndOne : allAndOne);
}

// ---- life ----

void TKRVBTreePage::Init() {
  Touch();
  std::memset(Header(), 0, H::kSize);
  // The links start at -1 because a zeroed link would read as page 0. The key size stays 0 and
  // must be set before entries are added.
  SetPriorPageNo(-1);
  SetNextPageNo(-1);
}

void TKRVBTreePage::InitRoot() {
  Init();
  SetIsRoot(1);
  SetIsLeaf(1);
  SetRootMark(1);
  SetHasRecordIdTail(0);
  SetReservedSize(0);
  // Needed even while the root is empty, since CheckLoaded refuses a page whose key size is not
  // the tree's.
  SetEntryKeySize(static_cast<uint16_t>(KeyRef->StoredKeySize));
}

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void RaiseInvalidIndexPage(int32_t pageNo) {
  KRVRaise(gStorageMessages, 20026, {pageNo});
}

}  // namespace

// Inline into LoadPage and Borrow, every load's check: the rare refusal
// raised out of line.
inline void TKRVBTreePage::CheckLoaded(int32_t pageNo) const {
  // The header comes from the file: refuse one whose entries would lie
  // past the buffer or whose keys are not the tree's. An empty page is no
  // exception: its key size sizes every entry later put on it.
  int32_t count = GetEntryCount();
  const int64_t needed = GetHeaderSize() + int64_t{count} * GetEntrySize();
  // Every page buffer holds at least a page (GrowBuffer never shrinks one):
  // only entries past a page's data ask the buffer's own size.
  bool fits = needed <= GetPageSize() - FPage->GetHeaderSize() || needed <= BufferDataCapacity();
  bool keysMatch = GetEntryKeySize() == KeyRef->StoredKeySize;
  if (!fits || !keysMatch) RaiseInvalidIndexPage(pageNo);
}

TKRVBTreePage* TKRVBTreePage::NewPage(int32_t sessionId) const {
  // The hold keeps the object until Release, so an exception on the way does not leak it. The
  // caller then owns the result and gives it back with ReleasePage.
  TKRVBTreePageHold result(new TKRVBTreePage(PageManager, KeyRef));
  result->FPage = PageManager->AddPage(sessionId, kKRVBTreePageType);
  result->Init();
  return result.Release();
}

TKRVBTreePage* TKRVBTreePage::LoadPage(int32_t sessionId, int32_t pageNo) const {
  TKRVBTreePageHold result(new TKRVBTreePage(PageManager, KeyRef));
  result->FPage = PageManager->GetPage(sessionId, pageNo, kKRVBTreePageType, true);
  result->CheckLoaded(pageNo);
  return result.Release();
}

// Loads into this existing object instead of a new one. It must hold no page at the time, because
// FPage is overwritten without being put back; PutBack ends the loan.
void TKRVBTreePage::Borrow(int32_t sessionId, int32_t pageNo) {
  FPage = PageManager->GetPage(sessionId, pageNo, kKRVBTreePageType, true);
  try {
    CheckLoaded(pageNo);
  } catch (...) {
    // A page refused by the check would otherwise stay pinned, and this object would keep pointing
    // to it.
    PutBack();
    throw;
  }
}

void TKRVBTreePage::PutBack() {
  TKRVPage* pinned = FPage;
  // Cleared first, so a second PutBack finds nothing to return.
  FPage = nullptr;
  if (pinned) pinned->PageManager()->PutPage(pinned);
}

void TKRVBTreePage::ReleasePage(TKRVBTreePage*& page) {
  if (!page) return;
  TKRVBTreePage* p = page;
  page = nullptr;
  // Read before the delete, after which the object's fields are gone. The caller's pointer is
  // already null by then, so a repeated call does nothing.
  TKRVPage* pinned = p->FPage;
  delete p;
  if (pinned) pinned->PageManager()->PutPage(pinned);
}

// Registers the page number as removed; it does not release a page object that still holds that
// page.
void TKRVBTreePage::FreePage(int32_t sessionId, int32_t pageNo) const { PageManager->RegisterRemovedPage(sessionId, pageNo); }
