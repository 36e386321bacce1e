// What the free-space maps need of the database file they live in, and the
// guard of the database lock that serialises them.
#pragma once

#include <cstdint>

// The narrow side of a database file that the free-space manager works
// through: the header's sizes and page counts, the database lock, the
// service pages (read and written straight in the file, never cached or
// enciphered) and growing and cutting the file. The disk page manager
// implements it; tests use a small fake.
class TKRVFreeSpaceFile {
 public:
  virtual ~TKRVFreeSpaceFile() = default;

  // The header's sizes, as the file was made.
  virtual uint16_t FileHeaderPageSize() const = 0;
  virtual uint16_t FileHeaderPagesPerExtent() const = 0;
  // The header's total page count and highest page in use: as last read or
  // written, or with `reread` read again from the file (under the database
  // lock).
  virtual void ReadPageCounts(int32_t& totalPageCount, int32_t& highestPageNo, bool reread) = 0;
  // Writes both counts to the header; nothing when they did not change.
  virtual void WritePageCounts(int32_t totalPageCount, int32_t highestPageNo) = 0;

  // One attempt at the database lock, re-entrant by a count; and its
  // release. Waits go through TKRVDatabaseLock.
  virtual bool LockDatabase() = 0;
  virtual bool UnlockDatabase() = 0;
  // How long TKRVDatabaseLock waits: tries, and ms after each failed try.
  virtual int32_t DatabaseLockWaitTries() const = 0;
  virtual int32_t DatabaseLockWaitSleepMs() const = 0;

  // Page size bytes of a service page, header first. A failed read leaves
  // a fresh page header (kind 0) in `buffer`.
  virtual void ReadServicePage(int32_t pageNo, uint8_t* buffer) = 0;
  // Raises the page's change counter in `buffer`, then writes it.
  virtual void WriteServicePage(int32_t pageNo, uint8_t* buffer) = 0;

  // Grows the file by n pages and answers the new total page count (the
  // header is written by WritePageCounts). Cuts n pages off the end, writes
  // the header and answers the new total.
  virtual int32_t ExtendFile(int32_t n) = 0;
  virtual int32_t TruncateFile(int32_t n) = 0;
};

// The database lock for one scope, released on every path. Waits the
// file's lock wait (or tries once) and raises `errorCode` when it cannot be
// had. Re-entrant, as the lock is.
class TKRVDatabaseLock {
 public:
  enum TWait { kWait, kTryOnce };
  TKRVDatabaseLock(TKRVFreeSpaceFile& file, int32_t errorCode, TWait wait = kWait);
  TKRVDatabaseLock(const TKRVDatabaseLock&) = delete;
  TKRVDatabaseLock& operator=(const TKRVDatabaseLock&) = delete;
  ~TKRVDatabaseLock() { FFile.UnlockDatabase(); }

 private:
  TKRVFreeSpaceFile& FFile;
};
