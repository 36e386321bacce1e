// The operating-system file under one database file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/disk/KRVFileFormat.h"

// How an opener uses the file.
enum TKRVFileAccessMode : uint8_t {
  kKRVAccessReadOnly = 0,
  kKRVAccessReadWrite = 1,
};

// What an opener lets other openers do.
enum TKRVFileShareMode : uint8_t {
  kKRVShareExclusive = 0,
  kKRVShareReadWrite = 1,  // others may read and write
  kKRVShareRead = 2,       // others may read
};

// Creates, opens and closes the file, reads and writes byte ranges at 64-bit
// positions, sets and reports the size, flushes, takes byte-range locks and
// finds the database header by its signature. Knows nothing of pages.
//
// Every operation that touches the handle is tried once more after a failure
// when the handle is still healthy or could be reopened (ReopenAfterFailure).
// Lock and unlock failures are answered, never raised.
//
// Byte-range locks are exclusive, never wait, are not re-entrant through the
// same object and vanish when the object closes the file. Two objects of one
// process exclude each other (each has its own open file description).
// Share modes are emulated with shared locks on a few bytes far beyond any
// data (see docs/file-format.md).
//
// No lock of its own: callers serialise access to one object.
class TKRVDatabaseFile {
 public:
  static constexpr const char* kSignature = KRVHeaderSearch::kSignature;
  static constexpr int kSignatureSize = KRVHeaderSearch::kSignatureSize;
  static constexpr int16_t kHeaderSize = KRVHeaderSearch::kHeaderSize;
  static constexpr int kSearchWindow = KRVHeaderSearch::kWindow;
  // The first of the share-mode bytes; nothing of the file's own lies there.
  static constexpr int64_t kShareLockBase = KRVShareLock::kBase;

  TKRVDatabaseFile() = default;
  TKRVDatabaseFile(const TKRVDatabaseFile&) = delete;
  TKRVDatabaseFile& operator=(const TKRVDatabaseFile&) = delete;
  ~TKRVDatabaseFile();

  // Deletes an existing file of that name (unless another opener holds it)
  // and creates an empty one, read-write and exclusive. 30374 for an empty
  // name, 30377 when open, 30361 when it cannot be created.
  void CreateFile(const std::string& fileName);
  // Opens an existing file. accessMode a TKRVFileAccessMode (30366
  // otherwise); shareMode a TKRVFileShareMode (30367 otherwise). 30364 when the file cannot be opened or
  // another opener's modes conflict.
  void OpenFile(const std::string& fileName, uint8_t accessMode, uint8_t shareMode);
  // 30365 when the platform reports a failure; the descriptor is gone either
  // way on this platform, so the object is closed afterwards.
  void CloseFile();
  // Nesting open for design-time use: opens at the first, closes at the last.
  void AcquireOpen();
  void ReleaseOpen();

  bool Seek(int64_t position);
  // Seek; on failure raises `errorCode` (30372 when 0) with the seek message.
  void SeekChecked(int32_t errorCode, int64_t position);
  void SetPosition(int64_t position);
  int64_t GetPosition();
  // Grows or shrinks the file (grown bytes read as zero). 30370 on failure.
  void SetSize(int64_t size);
  // 30371 on failure.
  int64_t GetSize();

  // Reads `count` bytes at `position`. Reading at or past the end succeeds
  // and leaves the rest of the buffer as it was.
  bool ReadBuffer(void* buffer, int64_t position, int64_t count);
  // ReadBuffer with the lock probe, reopen and retry; raises `errorCode`
  // with the read message when all tries failed.
  void ReadBufferChecked(void* buffer, int32_t errorCode, int64_t position, int64_t count);
  // Writes all `count` bytes or raises `errorCode` with the write message; a
  // short write is a failure.
  void WriteBuffer(const void* buffer, int32_t errorCode, int64_t position, int64_t count);
  // One piece of a gathered write.
  struct TPiece {
    const void* Buffer;
    int64_t Count;
  };
  // Writes the pieces one after another from `position` as WriteBuffer
  // writes one buffer (the same retry and message, the count being their
  // sum), with as few system calls as the platform allows.
  void WriteBuffers(const TPiece* pieces, int count, int32_t errorCode, int64_t position);
  // fdatasync; 30379 on failure, which unlike the other calls is not tried
  // again (a repeated flush can report success for lost writes).
  void FlushFileBuffers();

  bool LockByte(int64_t count, int64_t position);
  bool UnlockByte(int64_t count, int64_t position);
  // True when the byte (range) is locked, by this object or another opener;
  // asked without taking the lock.
  bool IsByteLocked(int64_t position);
  bool IsRegionLocked(int64_t count, int64_t position);
  // Whether a byte of the range other than `skip` is locked, by this object
  // or another opener: the bytes around one's own lock byte in one query to
  // the system (two only while another opener holds `skip` itself).
  bool IsRegionLockedExcept(int64_t count, int64_t position, int64_t skip);
  // The same without every `stride`-th byte from `skip` on (one's own byte
  // in each of several rows side by side): one query while no other opener
  // holds one of those bytes. `skip` lies in the range; `stride` > 0.
  bool IsRegionLockedExceptEvery(int64_t count, int64_t position, int64_t skip, int64_t stride);

  // The lowest offset holding the signature followed by the header size 76;
  // `position` is left unchanged when none is found. Restores the file
  // position.
  bool FindDatabaseHeader(int64_t& position);

  const std::string& FileName() const { return FFileName; }
  uint8_t AccessMode() const { return FAccessMode; }
  uint8_t ShareMode() const { return FShareMode; }
  bool Opened() const { return FOpened; }
  int Handle() const { return FHandle; }
  int32_t OpenCount() const { return FOpenCount; }
  bool ConnectionLost() const { return FConnectionLost; }
  // The errno of the last failed platform call (of a failed OpenFile too).
  int LastError() const { return FLastError; }
  // The handle for reads of several pages at once (TKRVPageReadBatch), or
  // -1 while reads must take ReadBuffer's path: not open, the connection
  // lost, or a test's FaultHook in place.
  int BatchReadHandle() const { return FOpened && !FConnectionLost && !FaultHook ? FHandle : -1; }

  // True for errno values that mean the file itself was lost (I/O error,
  // stale or bad handle, network gone); never for a lock held by another.
  static bool IsNetworkError(int error);

  // Milliseconds between reopen attempts (1000); tests shorten it.
  static int ReopenSleepMs;
  // Test hook: called with the platform call's name ("read", "write",
  // "size", "lock", "unlock", "flush", "truncate"); a non-zero answer makes
  // that call fail with the answer as errno.
  static std::function<int(const char* call)> FaultHook;
  // Test hook: asked before a gathered write of `count` bytes (after
  // FaultHook); answers how many of them reach the file. Fewer than `count`
  // makes the call fail with EIO after writing that many, as a disk that
  // fails part-way through one call.
  static std::function<int64_t(int64_t count)> WriteCutHook;

 private:
  struct TRange {
    int64_t Position;
    int64_t Count;
  };

  void NeedOpen(const char* operation) const;
  void NeedClosed(const char* operation) const;
  // Opens the stored name with the stored modes and takes the share-mode
  // locks; answers the errno of the failure or 0.
  int OpenHandle(bool create);
  // The descriptor of the stored name opened with `flags` (-1 with errno):
  // made anew (`create`), or an existing file that must be a regular file
  // (anything else is refused at once with EINVAL, FNotRegular set).
  int OpenNamed(int flags, bool create);
  // The system's text for an open's `error`, or the refusal of a name that
  // is not a regular file.
  std::string OpenErrorText(int error) const;
  void DropHandle();
  bool ReopenAfterFailure();
  // A read or write worked while the connection counted as lost.
  void ConnectionBack();
  bool LockAttempt(int64_t count, int64_t position);
  bool UnlockAttempt(int64_t count, int64_t position);
  // Asks the system whether another opener holds a byte of the range; a
  // lock found is answered in `found` (count 0: to the end of the file), a
  // failed query as for IsRegionLocked with `found` position -1.
  bool ProbeRegion(int64_t count, int64_t position, TRange& found);
  bool TryRead(void* buffer, int64_t position, int64_t count);
  // False, with the error noted, on a file opened read-only or a write the
  // fault hook fails.
  bool MayWrite();
  bool TryWrite(const void* buffer, int64_t position, int64_t count);
  bool TryWriteGathered(const TPiece* pieces, int count, int64_t position, int64_t total);
  // Writes the first `limit` of the pieces' `total` bytes, going on after a
  // short count; false, with the error noted, on a failure or when `limit`
  // falls short of `total` (EIO).
  bool WritePieces(const TPiece* pieces, int count, int64_t position, int64_t total, int64_t limit);
  bool TrySize(int64_t& size);
  int64_t SizeOrMinusOne();

  std::string FFileName;
  uint8_t FAccessMode = kKRVAccessReadWrite;
  uint8_t FShareMode = kKRVShareExclusive;
  uint32_t FFlagsAndAttributes = 0x08000080;  // kept for the record; no meaning here
  int FHandle = -1;
  bool FOpened = false;
  int32_t FOpenCount = 0;
  bool FConnectionLost = false;
  int64_t FPosition = 0;   // the file pointer of this object
  int FLastError = 0;      // errno of the last failed platform call
  bool FNotRegular = false;  // the last open met something other than a regular file
  std::vector<TRange> FHeld;  // ranges this object has locked
  // Ranges whose unlock was answered as done although the platform call
  // failed; unlocked for real when the handle works again.
  std::vector<TRange> FReleasedWhileLost;
};
