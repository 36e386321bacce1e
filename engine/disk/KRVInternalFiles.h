// Internal files: byte-addressed logical files kept in a chain of database
// pages linked by the next-page field of the page header. The database
// keeps its own bookkeeping in them (system directory, table list, session
// slots, table locks, table metadata). Layout: docs/file-format.md,
// "Internal files".
#pragma once

#include <cstdint>
#include <vector>

#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVFileFormat.h"
#include "engine/foundation/KRVContainers.h"
#include "engine/storage/KRVPage.h"

// The file lock of a direct internal file (the sessions file, a table-locks
// file) for one scope, released on every path. Taken at once or by Take;
// with `heldAlready` the caller holds the lock already (as the exclusive
// lock of a table): the guard uses it and neither takes nor gives it back.
// TFile offers bool LockFile() and bool UnlockFile().
template <typename TFile>
class TKRVDirectFileLock {
 public:
  enum TStart { kTakeNow, kTakeLater, kHeldAlready };
  explicit TKRVDirectFileLock(TFile& file, TStart start = kTakeNow)
      : FFile(file), FHeld(start == kHeldAlready) {
    if (start == kTakeNow) Take();
  }
  TKRVDirectFileLock(const TKRVDirectFileLock&) = delete;
  TKRVDirectFileLock& operator=(const TKRVDirectFileLock&) = delete;
  ~TKRVDirectFileLock() {
    if (FOwned) FFile.UnlockFile();
  }

  // One attempt unless held; whether the lock is held now.
  bool Take() {
    if (!FHeld) FHeld = FOwned = FFile.LockFile();
    return FHeld;
  }
  bool Held() const { return FHeld; }
  // A lock taken here stays held past the scope (it becomes the caller's).
  void Keep() { FOwned = false; }
  // Gives a lock taken here back now: the unlock's answer (true when there
  // was nothing to give back).
  bool Release() {
    if (!FOwned) return true;
    FOwned = false;
    FHeld = false;
    return FFile.UnlockFile();
  }

 private:
  TFile& FFile;
  bool FHeld;
  bool FOwned = false;
};

// Pages a chain needs for `storedSize` file bytes with `dataSize` data bytes
// per page: ceil((storedSize + 10) / dataSize), at least one.
int32_t KRVInternalFilePageCount(int64_t storedSize, int32_t dataSize);

// An internal file read and written through the page cache inside a
// session's transaction: its writes are dirty pages of that session and
// reach the file when the session's changes are applied. Holds a whole
// content that is read and rewritten as a unit, optionally compressed.
// Used under the database object's lock. Every page taken is returned on
// every path.
//
// A damaged chain never loops: a walk that meets a page a second time
// treats the chain as broken (20300 where a page is needed, 30388 when
// reading falls short; DeleteFile stops there).
class TKRVInternalDBTransactedAccessFile {
 public:
  TKRVInternalDBTransactedAccessFile(TKRVPageManager& pageManager, uint16_t pageType);
  TKRVInternalDBTransactedAccessFile(TKRVDiskPageManager& pageManager, uint16_t pageType);
  TKRVInternalDBTransactedAccessFile(const TKRVInternalDBTransactedAccessFile&) = delete;
  TKRVInternalDBTransactedAccessFile& operator=(const TKRVInternalDBTransactedAccessFile&) = delete;

  // Sets the start page; -1 leaves it unchanged.
  void Open(int32_t startPage);
  // A new one-page file of size 0 in the session's dirty list. 30383 when
  // open.
  void CreateFile(int32_t sessionId);
  // Registers every chain page as removed for the session and closes.
  // A `startPage` other than -1 is opened first.
  void DeleteFile(int32_t sessionId, int32_t startPage);
  // Repair of a chain page 0 that cannot be read as such: fetched without
  // the page-kind check, given a fresh header of the file's kind (which cuts
  // the chain) and an empty internal file header, and marked changed. The
  // caller rewrites the content at once. 20301 when closed.
  void ResetFile(int32_t sessionId);
  // The header of chain page 0. `fresh` is true when this fetch read the
  // page from the database file rather than finding it in the cache.
  void GetSize(int32_t sessionId, bool revalidate, int32_t& storedSize, bool& fresh, uint8_t& algorithm,
               int32_t& logicalSize);
  int32_t GetLogicalSize(int32_t sessionId);
  // Grows or shortens the chain to hold `storedSize` bytes and writes the
  // header. Pages cut off the end are registered as removed for the session.
  void SetSize(int32_t sessionId, int32_t storedSize, uint8_t algorithm, int32_t logicalSize);
  // The first `count` bytes of the content, decompressed when stored
  // compressed. 30387 when the logical size is smaller than `count`, 30388
  // when the chain ends before the stored bytes are read, 20189 when the
  // content cannot be decompressed.
  void ReadFile(int32_t sessionId, void* buffer, int32_t count, bool revalidate);
  // How ReadContent ended: the content read (the first page found in the
  // cache, or read from the file), or nothing read (`unchangedSince`).
  enum class TContentRead : uint8_t { kRead, kReadFresh, kUnchanged };
  // Where the content a session read stood: the page manager's content
  // stamp right after the read and the change counter of the chain's first
  // page. Every commit of a page moves its counter on, and every change of
  // a page this process sees moves the stamp on: while both stay, and the
  // first page is not read from the file again, the content is the same.
  struct TContentMark {
    uint64_t ContentStamp = 0;
    int32_t ChangeCounter = 0;
  };
  // The whole content into `bytes` (resized to the logical size; room it
  // has is kept, so a file read again at its size allocates nothing), with
  // the chain's first page fetched once for its header and its bytes: with
  // revalidation when `revalidate`. The other pages are revalidated when
  // `revalidateAll`, or when the first page had to be read from the file.
  // The bytes grow with the pages the chain really has, so a damaged size
  // fails on the chain's end. With `unchangedSince`: when the first page,
  // fetched as above, was not read from the file and stands where that mark
  // says, nothing is read (`bytes` untouched). `mark`, when given, gets
  // where the content read stands. Errors as GetSize and ReadFile.
  TContentRead ReadContent(int32_t sessionId, bool revalidate, bool revalidateAll, std::vector<uint8_t>& bytes,
                           const TContentMark* unchangedSince = nullptr, TContentMark* mark = nullptr);
  // Replaces the whole content by `size` bytes, compressed by `algorithm`
  // and `level` unless the algorithm is 0 (20187 when compression fails).
  void WriteFile(int32_t sessionId, const void* buffer, int32_t size, uint8_t algorithm, uint8_t level);

  int32_t StartPage() const { return FStartPage; }
  uint16_t PageType() const { return FPageType; }
  bool IsOpen() const { return FStartPage != -1; }

 private:
  void CheckOpen(const char* operation) const;
  // The header fields of chain page 0, checked against what the file can
  // hold (30388, 30387).
  void ReadHeader(const TKRVPage& first, int32_t& storedSize, uint8_t& algorithm, int32_t& logicalSize) const;
  // Chain page `index` (0 = the start page), pinned. 20300 when the chain
  // ends or loops before it.
  TKRVPageRef GetChainPage(int32_t sessionId, int32_t index);
  // Registers the pages from `pageNo` on as removed, stopping at the end of
  // the chain or at a page met before.
  void RemoveChainFrom(int32_t sessionId, int32_t pageNo);

  TKRVPageManager& FPageManager;
  TKRVDiskPageManager* FDiskPageManager;  // FPageManager when it is a disk file's, else null
  int32_t FStartPage = -1;
  uint16_t FPageType;
};

// An internal file whose bytes are read and written straight in the
// database file, outside the page cache and any transaction, and whose
// single bytes are byte-range locked to coordinate processes (session slots,
// table locks). Only its creation goes through the page cache (system
// session -2). Used under the database object's or the lock manager's lock.
//
// Positions are byte positions of the file; a page offset counts from the
// start of the page header.
class TKRVInternalDBDirectAccessFile {
 public:
  TKRVInternalDBDirectAccessFile(TKRVDiskPageManager& pageManager, uint16_t pageType);
  TKRVInternalDBDirectAccessFile(const TKRVInternalDBDirectAccessFile&) = delete;
  TKRVInternalDBDirectAccessFile& operator=(const TKRVInternalDBDirectAccessFile&) = delete;

  // Adds the chain for `size` bytes under session -2, pages kept clear in an
  // encrypted database; they reach the file when session -2's changes are
  // applied. Use OpenFile before byte work. 20157 when open.
  void CreateFile(int32_t size);
  // Registers every chain page as removed under session -2 and closes.
  void DeleteFile(int32_t startPage);
  // Loads the chain's page list. A one-page chain exposes its whole page:
  // extent D - 10 whatever the stored size. 20300 when the chain ends or
  // loops before the stored size is covered; 20155 for a page of another
  // kind.
  void OpenFile(int32_t startPage);
  // The stored size, read from the file.
  int32_t GetSize();
  // The stored size as OpenFile read it (0 before the first open).
  int32_t OpenedSize() const { return FOpenedSize; }
  // The page and page offset of a position. 20159 for a position beyond the
  // extent or below 0.
  void Seek(int32_t position, int32_t& pageNo, int32_t& pageOffset);
  // Copies up to `count` bytes from `position`; stops early at the end of
  // the chain.
  void DirectReadBuffer(void* buffer, int32_t count, int32_t position);
  // 20158 when the bytes would go beyond the stored size; 20300 when the
  // chain ends before them.
  void DirectWriteBuffer(const void* buffer, int32_t count, int32_t position);
  // DirectWriteBuffer for a file whose size and chain stay as OpenFile read
  // them while it is open (a table-locks file while its table is open): bytes
  // within the size read then that lie on one page of the loaded chain go
  // straight to that page, without the size and the page's header read
  // again; any others go DirectWriteBuffer's way.
  void DirectWriteOpened(const void* buffer, int32_t count, int32_t position);
  // The file lock: the first byte of the start page's header. Answers the
  // platform's success; raises only for a closed file.
  bool LockFile();
  bool UnlockFile();
  // Whether anybody, this process included, holds the file lock.
  bool IsFileLocked();
  bool LockByte(int32_t position);
  bool UnlockByte(int32_t position);
  // Whether anybody, this process included, holds the byte.
  bool IsByteLocked(int32_t position);
  // False for count <= 0; else whether any byte of the range is locked.
  bool IsRegionLocked(int32_t position, int32_t count);
  // Whether any byte of the range other than `skip` is locked (one's own
  // lock byte inside a row of others' bytes).
  bool IsRegionLockedExcept(int32_t position, int32_t count, int32_t skip);
  // Rows of `stride` bytes from `position` (`count` bytes in all), each
  // without its byte at `skip` - `position` into the row: whether any other
  // byte is locked.
  bool IsRowsLockedExcept(int32_t position, int32_t count, int32_t skip, int32_t stride);

  int32_t StartPage() const { return FStartPage; }
  int32_t Extent() const { return FExtent; }
  uint16_t PageType() const { return FPageType; }
  const TKRVIntegerArray& PageList() const { return FPageList; }
  bool IsOpen() const { return FStartPage != -1; }

 private:
  void CheckOpen(const char* operation) const;
  // Reads the page header straight from the file (without its first byte
  // when `skipFirstByte`) and answers the next link. 20155 for another kind.
  int32_t ReadPageHeader(int32_t pageNo, bool skipFirstByte);
  // The next link of a page header read before; 20155 for another kind.
  int32_t CheckedNextPage(const uint8_t* header) const;
  // Whether the bytes [position, end) lie in one page of the chain; when
  // they do, where `position` and `skip` are in it.
  bool OnOnePage(int32_t position, int64_t end, int32_t skip, int32_t& pageNo, int32_t& offset, int32_t& skipOffset);

  TKRVDiskPageManager& FPageManager;
  int32_t FStartPage = -1;
  uint16_t FPageType;
  int32_t FExtent = 0;
  int32_t FOpenedSize = 0;
  TKRVIntegerArray FPageList{0, 10, 100};
};
