/*
 * Keeps an internal file's bytes in a chain of database pages, with a small header of sizes and
 * compression algorithm at the start of the first page's data. The transacted class goes through
 * the page manager under a session number and may compress; the direct class reads, writes and
 * locks bytes straight in the file. Writing a transacted file first brings the chain to its new
 * length and then copies the bytes, while reading checks the header's sizes first. A direct file
 * needs its page list loaded by OpenFile before positions can be resolved, since Seek works from
 * that list.
 */
#include "engine/disk/KRVInternalFiles.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <vector>

#include "engine/disk/KRVDiskMessages.h"
#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVLittleEndian.h"

namespace {

// The session number under which the direct file adds and removes pages, as its methods are given
// none.
constexpr int32_t kSystemSession = -2;

// The pages a walk has met, so that a chain that loops back is seen as
// broken instead of being followed for ever.
class TVisitedPages {
 public:
  // False when the page was met before. Most files are a page or a few: the
  // first numbers are looked up in a small array, the set comes only with a
  // long chain.
  bool Enter(int32_t pageNo) {
    if (FPages.empty()) {
      for (int32_t i = 0; i < FFewCount; ++i)
        if (FFew[i] == pageNo) return false;
      if (FFewCount < kFew) {
        FFew[FFewCount++] = pageNo;
        return true;
      }
      // The ninth different number moves the eight known ones into the set. From then on the set
      // is not empty, so the array is no longer searched.
      FPages.insert(FFew, FFew + kFew);
    }
    return FPages.insert(pageNo).second;
  }

 private:
  static constexpr int32_t kFew = 8;
  int32_t FFew[kFew];
  int32_t FFewCount = 0;
  std::unordered_set<int32_t> FPages;
};

// Fills the file header at the start of the first page's data. The first byte holds the header's
// own length, and algorithm 0 means the content is stored uncompressed.
void PutHeader(uint8_t* data, int32_t storedSize, int32_t logicalSize, uint8_t algorithm) {
  data[0] = static_cast<uint8_t>(KRVInternalFileHeader::kSize);
  KRVPutI32LE(data + KRVInternalFileHeader::kStoredSize, storedSize);
  KRVPutI32LE(data + KRVInternalFileHeader::kLogicalSize, logicalSize);
  data[KRVInternalFileHeader::kAlgorithm] = algorithm;
}

}  // namespace

// The header shares the first page with the content, so it counts as content here, and even an
// empty file has one page. With 100 data bytes a page, 201 bytes including the header give (201 +
// 99) / 100 = 3 pages. The sum is made in 64 bits and the result capped at the int32 maximum.
int32_t KRVInternalFilePageCount(int64_t storedSize, int32_t dataSize) {
  const int64_t bytes = storedSize + KRVInternalFileHeader::kSize;
  if (bytes <= dataSize) return 1;
  const int64_t pages = (bytes + dataSize - 1) / dataSize;
  return pages > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                      : static_cast<int32_t>(pages);
}

// =========================================================== transacted file

TKRVInternalDBTransactedAccessFile::TKRVInternalDBTransactedAccessFile(TKRVPageManager& pageManager,
                                                                       uint16_t pageType)
    : FPageManager(pageManager), FDiskPageManager(dynamic_cast<TKRVDiskPageManager*>(&pageManager)),
      FPageType(pageType) {}

// The disk manager is known by its type here. Through the general constructor FDiskPageManager can
// be null, and ReadHeader then has only the int32 range as its limit for the stored size.
TKRVInternalDBTransactedAccessFile::TKRVInternalDBTransactedAccessFile(TKRVDiskPageManager& pageManager,
                                                                       uint16_t pageType)
    : FPageManager(pageManager), FDiskPageManager(&pageManager), FPageType(pageType) {}

void TKRVInternalDBTransactedAccessFile::CheckOpen(const char* operation) const {
  if (!IsOpen()) KRVRaise(gDiskMessages, 30389, {operation});
}

// Only notes the start page and reads nothing, so a wrong number shows at the first access. -1
// keeps the page already set.
void TKRVInternalDBTransactedAccessFile::Open(int32_t startPage) {
  if (startPage != -1) FStartPage = startPage;
}

// Makes a file of one page with an empty header; SetSize adds further pages when content is
// written.
void TKRVInternalDBTransactedAccessFile::CreateFile(int32_t sessionId) {
  if (IsOpen()) KRVRaise(gDiskMessages, 30383, {FStartPage});
  TKRVPageRef page = TKRVPageRef::Add(FPageManager, sessionId, FPageType);
  page->SetDirty(true);
  PutHeader(page->GetData(), 0, 0, 0);
  FStartPage = page->PageNo();
}

// Walks the chain and registers each page as removed under the session. A file that is not open is
// left alone without an error, and a link back to a page already met ends the walk, so no page is
// registered twice.
void TKRVInternalDBTransactedAccessFile::DeleteFile(int32_t sessionId, int32_t startPage) {
  Open(startPage);
  if (!IsOpen()) return;
  TVisitedPages visited;
  int32_t pageNo = FStartPage;
  while (pageNo >= 0 && visited.Enter(pageNo)) {
    // The link must be read while the page is still held, as the page is given up right after.
    int32_t next;
    {
      TKRVPageRef page = TKRVPageRef::Get(FPageManager, sessionId, pageNo, FPageType, true);
      next = page->GetNextPage();
    }
    FPageManager.RegisterRemovedPage(sessionId, pageNo);
    pageNo = next;
  }
  FStartPage = -1;
}

// Turns a damaged start page back into an empty file. Only the start page is fetched and
// rewritten; pages further down the old chain are neither read nor released here.
void TKRVInternalDBTransactedAccessFile::ResetFile(int32_t sessionId) {
  if (!IsOpen()) KRVRaise(gDiskMessages, 20301);
  // The earlier setting is kept and put back on both the normal and the failing path, so a caller
  // that had already suspended the checks finds them still suspended.
  const bool suspended = FPageManager.PageChecksSuspended();
  FPageManager.SetPageChecksSuspended(true);
  TKRVPageRef page;
  try {
    page = TKRVPageRef::Get(FPageManager, sessionId, FStartPage, FPageType, true);
  } catch (...) {
    FPageManager.SetPageChecksSuspended(suspended);
    throw;
  }
  FPageManager.SetPageChecksSuspended(suspended);
  // Marked changed so that the repaired page is never taken for the stored
  // one: it stays in the session's list until written or cancelled.
  page->SetDirty(true);
  // The page type and the empty file header are written after InitHeader, so that its reset cannot
  // undo them.
  page->InitHeader();
  page->SetPageType(FPageType);
  PutHeader(page->GetData(), 0, 0, 0);
}

// `fresh` tells whether this fetch read the first page from storage. The sizes handed back have
// passed the limits in ReadHeader.
void TKRVInternalDBTransactedAccessFile::GetSize(int32_t sessionId, bool revalidate, int32_t& storedSize,
                                                 bool& fresh, uint8_t& algorithm, int32_t& logicalSize) {
  CheckOpen("GetSize");
  TKRVPageRef page = TKRVPageRef::Get(FPageManager, sessionId, FStartPage, FPageType, revalidate);
  fresh = page->ReadFromStorage();
  ReadHeader(*page.Page(), storedSize, algorithm, logicalSize);
}

void TKRVInternalDBTransactedAccessFile::ReadHeader(const TKRVPage& first, int32_t& storedSize, uint8_t& algorithm,
                                                    int32_t& logicalSize) const {
  const uint8_t* data = first.GetData();
  storedSize = KRVGetI32LE(data + KRVInternalFileHeader::kStoredSize);
  logicalSize = KRVGetI32LE(data + KRVInternalFileHeader::kLogicalSize);
  algorithm = data[KRVInternalFileHeader::kAlgorithm];
  // Readers allocate the logical size before reading: sizes the file
  // cannot hold are damage, refused before anything is allocated. The
  // stored bytes fit in the file's pages; a plain file's content is its
  // stored bytes, a compressed one's no more than the coder can make of
  // them (zlib expands at most 1032 times).
  int64_t capacity = std::numeric_limits<int32_t>::max();
  if (TKRVDiskPageManager* disk = FDiskPageManager) {
    // Multiplied in 64 bits, since page count times page size can pass the int32 range.
    capacity = static_cast<int64_t>(disk->GetFileHeader().TotalPageCount) * FPageManager.PageDataSize();
    // The header known here may be older than the file another process grew.
    if (storedSize > capacity && disk->DatabaseFile().Opened())
      capacity = std::max(capacity, disk->DatabaseFile().GetSize());
  }
  // For a compressed file with 10 stored bytes the limit is 10 * 1032 + 1024 = 11344 logical
  // bytes. The product needs 64 bits: int32 would overflow from about two million stored bytes on.
  const int64_t expands = algorithm == 0 ? int64_t{storedSize} : int64_t{storedSize} * 1032 + 1024;
  // The stored size is judged first, because the limit for the logical size is derived from it and
  // means nothing when it is negative.
  if (storedSize < 0 || storedSize > capacity) KRVRaise(gDiskMessages, 30388, {storedSize, 0});
  if (logicalSize < 0 || logicalSize > expands) KRVRaise(gDiskMessages, 30387, {storedSize, logicalSize});
}

// The length of the content before compression, taken from the header on the first page without
// walking the chain.
int32_t TKRVInternalDBTransactedAccessFile::GetLogicalSize(int32_t sessionId) {
  int32_t storedSize = 0, logicalSize = 0;
  bool fresh = false;
  uint8_t algorithm = 0;
  GetSize(sessionId, true, storedSize, fresh, algorithm, logicalSize);
  return logicalSize;
}

// Index 0 is the start page; index 2 follows two links. The chain has no index, so the cost grows
// with the position. A link that ends early or loops raises 20300 with the number of links
// followed before it.
TKRVPageRef TKRVInternalDBTransactedAccessFile::GetChainPage(int32_t sessionId, int32_t index) {
  TVisitedPages visited;
  int32_t pageNo = FStartPage;
  visited.Enter(pageNo);
  for (int32_t followed = 0; followed < index; ++followed) {
    {
      TKRVPageRef page = TKRVPageRef::Get(FPageManager, sessionId, pageNo, FPageType, true);
      pageNo = page->GetNextPage();
    }
    if (pageNo < 0 || !visited.Enter(pageNo)) KRVRaise(gDiskMessages, 20300, {followed});
  }
  return TKRVPageRef::Get(FPageManager, sessionId, pageNo, FPageType, true);
}

// Call this only after the link to the tail has been cut. The first walk enters what is still
// reachable from the start page as kept; with the tail still linked, its pages would count as kept
// and none would be released.
void TKRVInternalDBTransactedAccessFile::RemoveChainFrom(int32_t sessionId, int32_t pageNo) {
  // The kept part of the chain: a tail that loops back into it must not
  // free pages still in use.
  TVisitedPages visited;
  for (int32_t p = FStartPage; p >= 0 && visited.Enter(p);) {
    TKRVPageRef page = TKRVPageRef::Get(FPageManager, sessionId, p, FPageType, true);
    p = page->GetNextPage();
  }
  // A damaged tail is left where it is: it only costs space.
  try {
    // Ends at the end of the chain, at a page of the kept part or at one already released here.
    // Pages registered before an exception stay registered.
    while (pageNo >= 0 && visited.Enter(pageNo)) {
      int32_t next;
      {
        TKRVPageRef page = TKRVPageRef::Get(FPageManager, sessionId, pageNo, FPageType, true);
        next = page->GetNextPage();
      }
      FPageManager.RegisterRemovedPage(sessionId, pageNo);
      pageNo = next;
    }
  } catch (const EKRVException&) {
  }
}

// Brings the chain to the length the new stored size needs, then rewrites the header; the content
// itself is left to the caller. A chain too short for the page it has to find fails with 20300
// before anything is changed.
void TKRVInternalDBTransactedAccessFile::SetSize(int32_t sessionId, int32_t storedSize, uint8_t algorithm,
                                                 int32_t logicalSize) {
  CheckOpen("SetSize");
  TKRVPageRef first = TKRVPageRef::Get(FPageManager, sessionId, FStartPage, FPageType, true);
  int32_t current = KRVGetI32LE(first->GetData() + KRVInternalFileHeader::kStoredSize);
  // A negative old size is damage and says nothing about the chain. Taking the new size instead
  // makes both page counts equal, so no page is added or cut.
  if (current < 0) current = storedSize;
  const int32_t dataSize = FPageManager.PageDataSize();
  const int32_t oldPages = KRVInternalFilePageCount(current, dataSize);
  const int32_t newPages = KRVInternalFilePageCount(storedSize, dataSize);
  int32_t cutTail = -1;
  if (newPages > oldPages) {
    // Growing from 2 to 4 pages fetches index 1, the present last page, and hangs pages 2 and 3
    // behind it.
    TKRVPageRef previous = GetChainPage(sessionId, oldPages - 1);
    for (int32_t k = oldPages; k < newPages; ++k) {
      TKRVPageRef added = TKRVPageRef::Add(FPageManager, sessionId, FPageType);
      previous->SetDirty(true);
      previous->SetNextPage(added->PageNo());
      // The added page becomes the one that the next round links from.
      previous = std::move(added);
    }
  } else if (newPages < oldPages) {
    TKRVPageRef last = GetChainPage(sessionId, newPages - 1);
    // The tail's first page must be noted before the link is overwritten, as nothing else leads to
    // it.
    cutTail = last->GetNextPage();
    last->SetDirty(true);
    last->SetNextPage(-1);
  }
  first->SetDirty(true);
  // PutHeader takes the logical size before the algorithm, the reverse of this method's own order.
  PutHeader(first->GetData(), storedSize, logicalSize, algorithm);
  // The first page is let go before RemoveChainFrom fetches it again for its walk.
  first.Reset();
  // The pages cut off go back to the free space when the session's changes
  // are applied.
  if (cutTail >= 0) RemoveChainFrom(sessionId, cutTail);
}

// Replaces the whole content: compress, size the chain, then copy page by page. Compression comes
// first, so when it fails with 20187 the file has not been touched.
void TKRVInternalDBTransactedAccessFile::WriteFile(int32_t sessionId, const void* buffer, int32_t size,
                                                   uint8_t algorithm, uint8_t level) {
  CheckOpen("WriteFile");
  if (size < 0) size = 0;
  const uint8_t* stored = static_cast<const uint8_t*>(buffer);
  int32_t storedSize = size;
  TKRVHeapBuffer compressed;
  // An empty content is stored as it is: the coders refuse empty input.
  if (size == 0) algorithm = 0;
  if (algorithm != 0) {
    void* out = nullptr;
    int32_t outSize = 0;
    const bool ok = CompressBuffer(algorithm, level, buffer, size, out, outSize);
    // The coder's buffer gets its owner before the result is checked, so that it is released also
    // when the raise leaves the method.
    compressed.reset(static_cast<uint8_t*>(out));
    if (!ok) KRVRaise(gDiskMessages, 20187);
    stored = compressed.get();
    storedSize = outSize;
  }
  // The stored size is what the pages hold, while `size` goes in as the logical size that a reader
  // will need for its buffer.
  SetSize(sessionId, storedSize, algorithm, size);
  const int32_t dataSize = FPageManager.PageDataSize();
  const int32_t pages = KRVInternalFilePageCount(storedSize, dataSize);
  TVisitedPages visited;
  int32_t pageNo = FStartPage;
  int32_t offset = KRVInternalFileHeader::kSize;
  int32_t done = 0;
  for (int32_t k = 0; k < pages; ++k) {
    if (pageNo < 0 || !visited.Enter(pageNo)) KRVRaise(gDiskMessages, 20300, {k});
    TKRVPageRef page = TKRVPageRef::Get(FPageManager, sessionId, pageNo, FPageType, true);
    page->SetDirty(true);
    // The first page has room for its data size less the file header, later pages for the full
    // data size. An empty content still visits its one page with n = 0, and the guard keeps memcpy
    // from a possibly null buffer.
    const int32_t n = std::min(dataSize - offset, storedSize - done);
    if (n > 0) std::memcpy(page->GetData() + offset, stored + done, static_cast<size_t>(n));
    done += n;
    offset = 0;
    pageNo = page->GetNextPage();
  }
}

// Delivers the first `count` bytes of the content. Asking for more than the logical size raises
// 30387. A plain file is read only as far as needed; a compressed one must be gathered and
// decompressed whole, even for a few bytes.
void TKRVInternalDBTransactedAccessFile::ReadFile(int32_t sessionId, void* buffer, int32_t count, bool revalidate) {
  CheckOpen("ReadFile");
  int32_t storedSize = 0, logicalSize = 0;
  bool fresh = false;
  uint8_t algorithm = 0;
  GetSize(sessionId, revalidate, storedSize, fresh, algorithm, logicalSize);
  if (logicalSize < count) KRVRaise(gDiskMessages, 30387, {logicalSize, count});
  // Comes after the size checks, so even a request for nothing reports a damaged header.
  if (count <= 0) return;
  const int32_t wanted = algorithm == 0 ? count : storedSize;
  if (wanted < 0) KRVRaise(gDiskMessages, 30388, {wanted, 0});
  // Compressed bytes grow with the pages the chain really has: a damaged
  // stored size fails on the short chain, not on its allocation.
  std::vector<uint8_t> compressed;
  uint8_t* target = static_cast<uint8_t*>(buffer);
  const int32_t dataSize = FPageManager.PageDataSize();
  TVisitedPages visited;
  int32_t pageNo = FStartPage;
  int32_t offset = KRVInternalFileHeader::kSize;
  int32_t done = 0;
  while (done < wanted && pageNo >= 0 && visited.Enter(pageNo)) {
    TKRVPageRef page = TKRVPageRef::Get(FPageManager, sessionId, pageNo, FPageType, revalidate);
    const int32_t n = std::min(dataSize - offset, wanted - done);
    const uint8_t* from = page->GetData() + offset;
    if (algorithm == 0)
      std::memcpy(target + done, from, static_cast<size_t>(n));
    else
      compressed.insert(compressed.end(), from, from + n);
    done += n;
    offset = 0;
    pageNo = page->GetNextPage();
  }
  // The chain ended or looped before giving the bytes its header promises; the error carries both
  // numbers.
  if (done < wanted) KRVRaise(gDiskMessages, 30388, {wanted, done});
  if (algorithm == 0) return;
  void* out = nullptr;
  int32_t outSize = logicalSize;
  const bool ok = DecompressBuffer(algorithm, compressed.data(), storedSize, out, outSize);
  TKRVHeapBuffer decompressed(static_cast<uint8_t*>(out));
  // A result shorter than asked for is as damaged as one that failed.
  if (!ok || outSize < count) KRVRaise(gDiskMessages, 20189);
  // Decompression yields the whole content, of which the caller's buffer has room for `count`
  // bytes only.
  std::memcpy(buffer, decompressed.get(), static_cast<size_t>(count));
}

// Puts the whole content into `bytes`, or returns kUnchanged and leaves `bytes` alone when the
// caller's mark still holds. For that, the first page must not have come from storage and both the
// stamp and the page's change counter must match: a mark of stamp 7 and counter 3 fails once
// either has moved. On an exception `bytes` may already be partly overwritten.
TKRVInternalDBTransactedAccessFile::TContentRead TKRVInternalDBTransactedAccessFile::ReadContent(
    int32_t sessionId, bool revalidate, bool revalidateAll, std::vector<uint8_t>& bytes,
    const TContentMark* unchangedSince, TContentMark* mark) {
  CheckOpen("ReadFile");
  TKRVPageRef page = TKRVPageRef::Get(FPageManager, sessionId, FStartPage, FPageType, revalidate);
  // Both values are taken now because the reference is let go once the walk moves to the next
  // page.
  const bool fresh = page->ReadFromStorage();
  const int32_t counter = page->GetChangeCounter();
  // Asked after the fetch: a revalidation that found the page changed in
  // the file has moved the stamp on.
  if (unchangedSince && !fresh && unchangedSince->ContentStamp == FPageManager.ContentStamp() &&
      unchangedSince->ChangeCounter == counter)
    return TContentRead::kUnchanged;
  const TContentRead outcome = fresh ? TContentRead::kReadFresh : TContentRead::kRead;
  int32_t storedSize = 0, logicalSize = 0;
  uint8_t algorithm = 0;
  ReadHeader(*page.Page(), storedSize, algorithm, logicalSize);
  // When the first page had to be read from storage, the cached rest of the chain may be just as
  // old, so it is revalidated even if the caller did not ask for it.
  const bool revalidateRest = revalidateAll || fresh;
  // A plain file's bytes go straight where they belong; a compressed one's
  // are gathered and decompressed.
  std::vector<uint8_t> compressed;
  std::vector<uint8_t>& target = algorithm == 0 ? bytes : compressed;
  // ReadHeader has made sure that a plain file's logical size is no larger than its stored size,
  // so the chain's stored bytes cover it.
  const int32_t wanted = algorithm == 0 ? logicalSize : storedSize;
  const int32_t dataSize = FPageManager.PageDataSize();
  TVisitedPages visited;
  int32_t pageNo = FStartPage;
  visited.Enter(pageNo);
  int32_t offset = KRVInternalFileHeader::kSize;
  int32_t done = 0;
  // Starts with the first page already in hand instead of fetching it again, which is why its
  // number was entered before the loop.
  while (true) {
    const int32_t n = std::min(dataSize - offset, wanted - done);
    if (n > 0) {
      // Grows only by bytes a page has really supplied, so a damaged size ends at the short chain
      // and not in a huge allocation. A buffer that is already larger keeps its length until the
      // end.
      if (target.size() < static_cast<size_t>(done + n)) target.resize(static_cast<size_t>(done + n));
      std::memcpy(target.data() + done, page->GetData() + offset, static_cast<size_t>(n));
      done += n;
    }
    offset = 0;
    if (done >= wanted) break;
    pageNo = page->GetNextPage();
    page.Reset();
    if (pageNo < 0 || !visited.Enter(pageNo)) break;
    page = TKRVPageRef::Get(FPageManager, sessionId, pageNo, FPageType, revalidateRest);
  }
  page.Reset();
  if (done < wanted) KRVRaise(gDiskMessages, 30388, {wanted, done});
  if (mark) *mark = TContentMark{FPageManager.ContentStamp(), counter};
  if (algorithm == 0) {
    // Cuts off what is left of a longer earlier content in the caller's buffer.
    bytes.resize(static_cast<size_t>(logicalSize));
    return outcome;
  }
  bytes.clear();
  // An empty content needs no decompression.
  if (logicalSize == 0) return outcome;
  void* out = nullptr;
  int32_t outSize = logicalSize;
  const bool ok = DecompressBuffer(algorithm, compressed.data(), storedSize, out, outSize);
  TKRVHeapBuffer decompressed(static_cast<uint8_t*>(out));
  // A result shorter than asked for is as damaged as one that failed.
  if (!ok || outSize < logicalSize) KRVRaise(gDiskMessages, 20189);
  bytes.assign(decompressed.get(), decompressed.get() + logicalSize);
  return outcome;
}

// =============================================================== direct file

TKRVInternalDBDirectAccessFile::TKRVInternalDBDirectAccessFile(TKRVDiskPageManager& pageManager, uint16_t pageType)
    : FPageManager(pageManager), FPageType(pageType) {}

void TKRVInternalDBDirectAccessFile::CheckOpen(const char* operation) const {
  if (!IsOpen()) KRVRaise(gDiskMessages, 20156, {operation});
}

// Reads a page's header straight from the file and returns the link to the next page. With
// `skipFirstByte` the lock byte is not read and stays 0 in the local copy.
int32_t TKRVInternalDBDirectAccessFile::ReadPageHeader(int32_t pageNo, bool skipFirstByte) {
  // Zero-filled: a page beyond the end of the file reads as kind 0.
  uint8_t header[KRVPageHeader::kSize] = {};
  if (skipFirstByte)
    FPageManager.ReadPageBytes(header + 1, pageNo, 1, KRVPageHeader::kSize - 1);
  else
    FPageManager.ReadPageBytes(header, pageNo, 0, KRVPageHeader::kSize);
  return CheckedNextPage(header);
}

// Raises 20155 when the page is of another kind, so a stray link is caught before the page's
// content is used. A page beyond the end of the file is caught the same way, unless the expected
// kind is 0.
int32_t TKRVInternalDBDirectAccessFile::CheckedNextPage(const uint8_t* header) const {
  const uint16_t found = KRVGetU16LE(header + KRVPageHeader::kPageType);
  if (found != FPageType) KRVRaise(gDiskMessages, 20155, {static_cast<int32_t>(found), static_cast<int32_t>(FPageType)});
  return KRVGetI32LE(header + KRVPageHeader::kNextPage);
}

// Builds the whole chain at once for a fixed size, through the page manager; the direct writes
// later stay within that size.
void TKRVInternalDBDirectAccessFile::CreateFile(int32_t size) {
  if (IsOpen()) KRVRaise(gDiskMessages, 20157, {FStartPage});
  const int32_t pages = KRVInternalFilePageCount(size, FPageManager.PageDataSize());
  TKRVPageRef previous = TKRVPageRef::Add(FPageManager, kSystemSession, FPageType);
  previous->SetDirty(true);
  // The direct methods copy page bytes as they find them, with no decryption step of their own, so
  // the pages must stay unencrypted.
  previous->SetMayEncrypt(false);
  PutHeader(previous->GetData(), size, 0, 0);
  const int32_t startPage = previous->PageNo();
  for (int32_t k = 1; k < pages; ++k) {
    TKRVPageRef added = TKRVPageRef::Add(FPageManager, kSystemSession, FPageType);
    added->SetMayEncrypt(false);
    previous->SetNextPage(added->PageNo());
    previous = std::move(added);
  }
  // Set only after the whole chain was added, so a failure on the way leaves this object without a
  // start page.
  FStartPage = startPage;
  FExtent = size;
  // The list is left empty: OpenFile has to load it before Seek accepts a position.
  FPageList.SetCount(0);
}

// Follows the links in the file itself, not the loaded list, so it works without OpenFile. A page
// of another kind stops it with 20155, and the start page then stays set.
void TKRVInternalDBDirectAccessFile::DeleteFile(int32_t startPage) {
  if (startPage != -1) FStartPage = startPage;
  if (!IsOpen()) return;
  TVisitedPages visited;
  int32_t pageNo = FStartPage;
  while (pageNo >= 0 && visited.Enter(pageNo)) {
    const int32_t next = ReadPageHeader(pageNo, false);
    FPageManager.RegisterRemovedPage(kSystemSession, pageNo);
    pageNo = next;
  }
  FStartPage = -1;
  FExtent = 0;
  FPageList.SetCount(0);
}

// Loads the page numbers so that Seek can go from a position to its page without walking the
// chain. If it fails, the list is empty and the extent 0, so no position of an earlier opening
// remains usable.
void TKRVInternalDBDirectAccessFile::OpenFile(int32_t startPage) {
  if (startPage != -1) FStartPage = startPage;
  FPageList.SetCount(0);
  FExtent = 0;
  CheckOpen("GetSize");
  // The start page's header and the file header in one read (without the
  // lock byte, as every header read): the size, then the first link.
  uint8_t first[KRVPageHeader::kSize + KRVInternalFileHeader::kSize] = {};
  // The read starts at byte 1 of the page and is stored from index 1, so the header offsets apply
  // to the array unchanged.
  FPageManager.ReadPageBytes(first + 1, FStartPage, 1, static_cast<int32_t>(sizeof first) - 1);
  int32_t extent = KRVGetI32LE(first + KRVPageHeader::kSize + KRVInternalFileHeader::kStoredSize);
  // Keeps the size as the file states it, for DirectWriteOpened; the extent may be replaced
  // further down.
  FOpenedSize = extent;
  const int32_t pages = KRVInternalFilePageCount(extent, FPageManager.PageDataSize());
  TVisitedPages visited;
  int32_t pageNo = FStartPage;
  for (int32_t k = 0; k < pages; ++k) {
    if (pageNo < 0 || !visited.Enter(pageNo)) {
      FPageList.SetCount(0);
      KRVRaise(gDiskMessages, 20300, {k});
    }
    int32_t next;
    try {
      next = k == 0 ? CheckedNextPage(first) : ReadPageHeader(pageNo, true);
    } catch (...) {
      FPageList.SetCount(0);
      throw;
    }
    FPageList.Append(pageNo);
    // When the start page has no successor, the extent becomes all the room on that page, whatever
    // size was stored. With 1000 data bytes a page that is 1000 less the file header.
    if (k == 0 && next < 0) {
      extent = FPageManager.PageDataSize() - KRVInternalFileHeader::kSize;
      break;
    }
    pageNo = next;
  }
  FExtent = extent;
}

// Reads the size from the file at each call, so a change made by another process is seen.
int32_t TKRVInternalDBDirectAccessFile::GetSize() {
  CheckOpen("GetSize");
  uint8_t header[KRVInternalFileHeader::kSize] = {};
  FPageManager.ReadPageBytes(header, FStartPage, KRVPageHeader::kSize, KRVInternalFileHeader::kSize);
  return KRVGetI32LE(header + KRVInternalFileHeader::kStoredSize);
}

// Turns a position in the content into a page number and an offset counted from the start of that
// page, its header included. With 1000 data bytes a page, a position that lies at 2300 once the
// file header is added gives list entry 2 and offset 300 plus the page header. The sum is made in
// 64 bits, so positions near the int32 maximum do not wrap.
void TKRVInternalDBDirectAccessFile::Seek(int32_t position, int32_t& pageNo, int32_t& pageOffset) {
  const int32_t dataSize = FPageManager.PageDataSize();
  const int64_t at = static_cast<int64_t>(position) + KRVInternalFileHeader::kSize;
  const int64_t index = at / dataSize;
  // Below 0, or on a page the loaded list does not hold (a file not yet
  // opened with OpenFile), is as far out as beyond the extent.
  if (position > FExtent || position < 0 || index >= FPageList.Count())
    KRVRaise(gDiskMessages, 20159, {FExtent, position});
  pageNo = FPageList[static_cast<int32_t>(index)];
  pageOffset = static_cast<int32_t>(at % dataSize) + KRVPageHeader::kSize;
}

// Uses the list only to find the first page and then follows the links in the file. When the chain
// ends before `count` bytes, the read ends without an error and the rest of the buffer keeps its
// old content.
void TKRVInternalDBDirectAccessFile::DirectReadBuffer(void* buffer, int32_t count, int32_t position) {
  CheckOpen("DirectReadBuffer");
  int32_t pageNo = 0, offset = 0;
  Seek(position, pageNo, offset);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  TVisitedPages visited;
  visited.Enter(pageNo);
  int32_t done = 0;
  while (done < count) {
    const int32_t next = ReadPageHeader(pageNo, false);
    // The offset counts from the start of the page, so the room is page size less offset: with
    // pages of 4096 bytes and offset 4000 at most 96 bytes are taken here.
    const int32_t n = std::min(static_cast<int32_t>(FPageManager.PageSize()) - offset, count - done);
    FPageManager.ReadPageBytes(out + done, pageNo, offset, n);
    done += n;
    if (done >= count || next < 0 || !visited.Enter(next)) break;
    pageNo = next;
    offset = KRVPageHeader::kSize;
  }
}

// Overwrites bytes inside the file and never extends it. The limit is the size read anew from the
// file, and a range that passes it raises 20158 before anything is written.
void TKRVInternalDBDirectAccessFile::DirectWriteBuffer(const void* buffer, int32_t count, int32_t position) {
  CheckOpen("DirectWriteBuffer");
  const int32_t size = GetSize();
  if (static_cast<int64_t>(position) + count > size) KRVRaise(gDiskMessages, 20158, {size, position, count});
  int32_t pageNo = 0, offset = 0;
  Seek(position, pageNo, offset);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  TVisitedPages visited;
  visited.Enter(pageNo);
  int32_t done = 0;
  for (int32_t followed = 0; done < count; ++followed) {
    // Reading the header first also checks the page's kind, so a page that belongs to something
    // else is not overwritten.
    const int32_t next = ReadPageHeader(pageNo, false);
    const int32_t n = std::min(static_cast<int32_t>(FPageManager.PageSize()) - offset, count - done);
    FPageManager.WritePageBytes(in + done, pageNo, offset, n);
    done += n;
    if (done >= count) break;
    // The pages before the broken link have been written by now and stay so.
    if (next < 0 || !visited.Enter(next)) KRVRaise(gDiskMessages, 20300, {followed});
    pageNo = next;
    offset = KRVPageHeader::kSize;
  }
}

// Saves the reads of the size and the page header when the range lies within the size found by
// OpenFile and on a single page. With pages of 4096 bytes and offset 4090, 6 bytes take this short
// way and 7 do not.
void TKRVInternalDBDirectAccessFile::DirectWriteOpened(const void* buffer, int32_t count, int32_t position) {
  CheckOpen("DirectWriteBuffer");
  if (position >= 0 && count > 0 && static_cast<int64_t>(position) + count <= FOpenedSize) {
    int32_t pageNo = 0, offset = 0;
    Seek(position, pageNo, offset);
    if (static_cast<int64_t>(offset) + count <= FPageManager.PageSize()) {
      FPageManager.WritePageBytes(buffer, pageNo, offset, count);
      return;
    }
  }
  // All other cases go the full way, which also raises the errors for ranges out of bounds.
  DirectWriteBuffer(buffer, count, position);
}

// One byte at a fixed offset of the start page stands for the whole file, so no loaded page list
// is needed. The read and write methods here do not take this lock themselves.
bool TKRVInternalDBDirectAccessFile::LockFile() {
  CheckOpen("LockFile");
  return FPageManager.LockPageByte(FStartPage, kKRVDirectFileLockOffset);
}

bool TKRVInternalDBDirectAccessFile::UnlockFile() {
  CheckOpen("UnlockFile");
  return FPageManager.UnlockPageByte(FStartPage, kKRVDirectFileLockOffset);
}

bool TKRVInternalDBDirectAccessFile::IsFileLocked() {
  CheckOpen("IsFileLocked");
  return FPageManager.IsPageByteLocked(FStartPage, kKRVDirectFileLockOffset);
}

// Locks the very byte of the database file that holds this content byte. UnlockByte and
// IsByteLocked resolve the position in the same way and so reach the same byte.
bool TKRVInternalDBDirectAccessFile::LockByte(int32_t position) {
  CheckOpen("LockByte");
  int32_t pageNo = 0, offset = 0;
  Seek(position, pageNo, offset);
  return FPageManager.LockPageByte(pageNo, offset);
}

bool TKRVInternalDBDirectAccessFile::UnlockByte(int32_t position) {
  CheckOpen("UnlockByte");
  int32_t pageNo = 0, offset = 0;
  Seek(position, pageNo, offset);
  return FPageManager.UnlockPageByte(pageNo, offset);
}

bool TKRVInternalDBDirectAccessFile::IsByteLocked(int32_t position) {
  CheckOpen("IsByteLocked");
  int32_t pageNo = 0, offset = 0;
  Seek(position, pageNo, offset);
  return FPageManager.IsPageByteLocked(pageNo, offset);
}

// Splits the range by pages, because the page headers between the pieces are not part of the
// content and must not be asked about. Both ends go through Seek, so a range outside the loaded
// pages raises 20159. An empty range counts as not locked.
bool TKRVInternalDBDirectAccessFile::IsRegionLocked(int32_t position, int32_t count) {
  CheckOpen("IsRegionLocked");
  if (count <= 0) return false;
  const int64_t last64 = static_cast<int64_t>(position) + count - 1;
  // Capped instead of wrapping to a negative number, so that Seek judges an end that is too far
  // out as such.
  const int32_t last = last64 > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                                   : static_cast<int32_t>(last64);
  int32_t firstPage = 0, firstOffset = 0, lastPage = 0, lastOffset = 0;
  Seek(position, firstPage, firstOffset);
  Seek(last, lastPage, lastOffset);
  const int32_t dataSize = FPageManager.PageDataSize();
  const int32_t pageSize = FPageManager.PageSize();
  const int32_t header = KRVPageHeader::kSize;
  const int32_t firstIndex = static_cast<int32_t>((static_cast<int64_t>(position) + KRVInternalFileHeader::kSize) / dataSize);
  const int32_t lastIndex = static_cast<int32_t>((static_cast<int64_t>(last) + KRVInternalFileHeader::kSize) / dataSize);
  if (firstIndex == lastIndex) return FPageManager.IsPageRegionLocked(firstPage, firstOffset, count);
  for (int32_t i = firstIndex; i <= lastIndex; ++i) {
    int32_t offset = header, n = dataSize;
    if (i == firstIndex) {
      offset = firstOffset;
      n = pageSize - firstOffset;
    } else if (i == lastIndex) {
      // The last byte belongs to the range, hence the + 1: if it is the first data byte of its
      // page, n is 1. Pages between the first and the last are asked about in full.
      n = lastOffset - header + 1;
    }
    if (FPageManager.IsPageRegionLocked(FPageList[i], offset, n)) return true;
  }
  return false;
}

// Tells whether the range lies on one page and, if so, resolves both positions; on false the
// results are left unset. `end` is one past the range, hence end - 1. With 1000 data bytes a page,
// bytes at 1990 to 2010, file header included, fall on pages 1 and 2 and give false.
bool TKRVInternalDBDirectAccessFile::OnOnePage(int32_t position, int64_t end, int32_t skip, int32_t& pageNo,
                                               int32_t& offset, int32_t& skipOffset) {
  const int32_t dataSize = FPageManager.PageDataSize();
  const int64_t firstIndex = (static_cast<int64_t>(position) + KRVInternalFileHeader::kSize) / dataSize;
  const int64_t lastIndex = (end - 1 + KRVInternalFileHeader::kSize) / dataSize;
  if (firstIndex != lastIndex) return false;
  int32_t skipPage = 0;
  Seek(position, pageNo, offset);
  Seek(skip, skipPage, skipOffset);
  return true;
}

// Asks about rows of `stride` bytes while leaving out one byte in each, at the same place in every
// row. Position 100, count 30, stride 10 and skip 104 leave out 104, 114 and 124. A `skip` outside
// the first row leaves nothing out.
bool TKRVInternalDBDirectAccessFile::IsRowsLockedExcept(int32_t position, int32_t count, int32_t skip,
                                                        int32_t stride) {
  CheckOpen("IsRegionLocked");
  if (count <= 0 || stride <= 0) return false;
  const int64_t end = static_cast<int64_t>(position) + count;
  if (skip < position || skip >= position + stride) return IsRegionLocked(position, count);
  int32_t pageNo = 0, offset = 0, skipOffset = 0;
  if (OnOnePage(position, end, skip, pageNo, offset, skipOffset))
    return FPageManager.IsPageRegionLockedExceptEvery(pageNo, offset, count, skipOffset, stride);
  // Rows over several pages: row by row.
  for (int64_t row = position; row < end; row += stride, skip += stride) {
    // The last row may be cut short: position 100, count 25 and stride 10 end with a row of 5
    // bytes from 120. If its `skip` then lies past the end, IsRegionLockedExcept asks about that
    // row in full.
    const int32_t length = static_cast<int32_t>(std::min<int64_t>(stride, end - row));
    if (IsRegionLockedExcept(static_cast<int32_t>(row), length, skip)) return true;
  }
  return false;
}

// As IsRegionLocked, but a lock on the byte `skip` does not count. Over several pages, position
// 10, count 5 and skip 12 become two questions, 10 to 11 and 13 to 14. A `skip` at either end
// makes one part empty, which counts as not locked.
bool TKRVInternalDBDirectAccessFile::IsRegionLockedExcept(int32_t position, int32_t count, int32_t skip) {
  CheckOpen("IsRegionLocked");
  if (count <= 0) return false;
  const int64_t end = static_cast<int64_t>(position) + count;
  if (skip < position || skip >= end) return IsRegionLocked(position, count);
  int32_t pageNo = 0, offset = 0, skipOffset = 0;
  if (OnOnePage(position, end, skip, pageNo, offset, skipOffset))
    return FPageManager.IsPageRegionLockedExcept(pageNo, offset, count, skipOffset);
  // A range over several pages: the bytes before `skip`, then those after.
  return IsRegionLocked(position, skip - position) || IsRegionLocked(skip + 1, static_cast<int32_t>(end - skip - 1));
}
