// Table locks and record locks of a database file used by several sessions
// at once. Each table has a table-locks file (a direct internal file of kind
// 7) whose single bytes are byte-range locked to tell other processes which
// session holds which lock kind; inside a process the lock manager keeps a
// list of the locks every session holds, so repeated and covered requests
// are answered from memory. Layout: docs/file-format.md, "Table-locks file".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVInternalFiles.h"
#include "engine/foundation/KRVBase.h"

// Lock kinds.
namespace KRVLockKind {
constexpr uint8_t kOpen = 0;
constexpr uint8_t kRead = 1;
constexpr uint8_t kEdit = 2;
constexpr uint8_t kTransaction = 3;
constexpr uint8_t kWrite = 4;
constexpr uint8_t kRecord = 5;  // the record-lock bytes; never requested as a table lock
constexpr uint8_t kExclusive = 6;
constexpr uint8_t kCount = 7;
}  // namespace KRVLockKind
static_assert(KRVLockKind::kRecord == KRVTableLocksFormat::kRecordLockKind);

// Whether another session may be granted `requested` while one holds
// `held` (the flag exception of kind 3 is not applied here). Kinds above 6
// are compatible with nothing.
bool KRVLockKindsCompatible(uint8_t held, uint8_t requested);
// Whether a held `a` makes a request of `b` by the same session safe to
// grant from memory: every kind compatible with `a` is compatible with `b`.
bool KRVLockKindCovers(uint8_t a, uint8_t b);

// One table's table-locks file: 12 * N bytes for N sessions. Bytes k * N + s
// (k = 0..4) are the table-lock bytes of session s, byte 5 * N + s its
// record-lock byte, bytes 6 * N + 6 * s the id of the record it has locked.
// Kind 6 has no byte: it is the file lock of the file itself.
//
// The byte work of one test-and-set must run under the file lock (LockFile);
// the lock manager does that. No lock of its own.
class TKRVTableLocksFile {
 public:
  static constexpr int32_t kBytesPerSession = KRVTableLocksFormat::kBytesPerSession;

  explicit TKRVTableLocksFile(TKRVDiskPageManager& pageManager);
  TKRVTableLocksFile(const TKRVTableLocksFile&) = delete;
  TKRVTableLocksFile& operator=(const TKRVTableLocksFile&) = delete;

  // Creates the file for `sessionCount` sessions as a change of session -2
  // and answers its start page. The object stays open with that start page,
  // but byte work needs OpenLocksFile after session -2's changes are
  // applied. 20157 when open.
  int32_t CreateLocksFile(int32_t sessionCount);
  // Opens the file at `startPage` (closing an open one); N is its stored
  // size div 12.
  void OpenLocksFile(int32_t startPage);
  void CloseLocksFile();
  // Frees the open file's pages under session -2 and closes; nothing when
  // closed.
  void DeleteLocksFile();

  // The start page: the table key of lock lists. 10483 when closed.
  int32_t GetTableKey() const;
  // 20200 for a session not in 0..N-1 (10489 when closed). Kind 6: false.
  bool LockTableByte(int32_t sessionId, uint8_t kind);
  // Kind 6: false. 10494 when closed.
  bool UnlockTableByte(int32_t sessionId, uint8_t kind);
  // Whether a session other than `sessionId` holds the byte of `kind`.
  // Kind 6: false. 10490 when closed.
  bool IsTableLockedByOthers(int32_t sessionId, uint8_t kind);
  // False when another session holds a kind that conflicts with `kind`;
  // with `flag` true, kind 2 held by others does not stop kind 3.
  bool CanLock(int32_t sessionId, uint8_t kind, bool flag);
  // Locks the session's record byte and, when that succeeded, writes the
  // record id beside it (a write that fails releases the byte again).
  // 20200 for a session not in 0..N-1; 10491 when closed.
  bool LockRecordByte(int32_t sessionId, const TKRVRecordID& recordId);
  // 10492 when closed.
  bool UnlockRecordByte(int32_t sessionId, const TKRVRecordID& recordId);
  // Whether a session other than `sessionId` has locked that record.
  // 10493 when closed.
  bool IsRecordLockedByOthers(int32_t sessionId, const TKRVRecordID& recordId);
  // The byte session s locks while it waits for a refused table lock:
  // kWaitersAt * N + s, past the stored bytes, as page and page offset.
  // False when the file's pages have no room for the N waiter bytes, or for
  // a session not in 0..N-1. 10490 when closed.
  bool WaiterByte(int32_t sessionId, int32_t& pageNo, int32_t& pageOffset);
  // Whether a session other than `sessionId` has marked itself waiting;
  // true when the file has no room for the marks (nobody can tell).
  // 10490 when closed.
  bool OthersWait(int32_t sessionId);
  // The file lock; 20156 when closed.
  bool LockFile();
  bool UnlockFile();
  // Whether anybody, this process included, holds the file lock; 20156
  // when closed.
  bool IsFileLocked();

  bool IsOpen() const { return FFile != nullptr; }
  int32_t SessionCount() const { return FSessionCount; }

 private:
  void CheckOpen(int32_t code) const;
  void CheckSession(int32_t sessionId) const;
  // File byte where the record id of the session's record lock is kept.
  int32_t RecordIdPosition(int32_t sessionId) const {
    return KRVTableLocksFormat::kRecordIdsAt * FSessionCount + KRVTableLocksFormat::kRecordIdSize * sessionId;
  }
  // Whether the chain's pages hold the N waiter bytes past the stored ones.
  bool HasWaiterBytes() const;
  // File byte of session s's waiter mark.
  int32_t WaiterPosition(int32_t sessionId) const { return KRVTableLocksFormat::kWaitersAt * FSessionCount + sessionId; }

  TKRVDiskPageManager& FPageManager;
  std::unique_ptr<TKRVInternalDBDirectAccessFile> FFile;
  int32_t FSessionCount = 0;
};

// One lock a session holds on one table.
struct TKRVTableLockEntry {
  uint8_t Kind;
  int32_t TableKey;
  int32_t Count;   // times taken and not released
  bool InFile;     // held in the table-locks file and to be released there
  bool Flag;       // the request's flag; true for a lock granted from memory
  TKRVRecordID RecordID;  // kind 5 only: the locked record
};

// The locks of one session, at most one entry per (kind, table key). No
// lock of its own: used under the lock manager's section.
class TKRVTableLockList {
 public:
  bool HasLock(uint8_t kind, int32_t tableKey) const { return IndexOf(kind, tableKey) >= 0; }
  bool HasLockWithFlag(uint8_t kind, int32_t tableKey, bool flag) const;
  // An entry of another kind on the same table that covers `kind`.
  bool HasCoveringLock(uint8_t kind, int32_t tableKey) const;
  // An entry on the table of `kind` or covering it that keeps every other
  // session's write lock out (a read, transaction, write or exclusive
  // lock).
  bool HasWriterExcludingLock(uint8_t kind, int32_t tableKey) const;
  // Count + 1 of an existing entry; else a new entry with count 1.
  void AddLock(uint8_t kind, int32_t tableKey, bool inFile, bool flag, const TKRVRecordID& recordId = {});
  // Count - 1; at 0 or with `force` the entry goes and its in-file byte is
  // answered, otherwise false. 20202 when there is no such entry.
  bool RemoveLock(uint8_t kind, int32_t tableKey, bool force);
  void MarkInFile(int32_t index) { FEntries[static_cast<size_t>(index)].InFile = true; }
  bool CoversAndNotInFile(int32_t index, uint8_t kind) const;
  int32_t IndexOf(uint8_t kind, int32_t tableKey) const;
  // 20201 when entries remain. (A destructor must not raise here, so the
  // owner asks before freeing.)
  void CheckEmpty() const;

  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
  const TKRVTableLockEntry& operator[](int32_t index) const { return FEntries[static_cast<size_t>(index)]; }
  // How many releases the list has had: a lock found held stays held while
  // this stays the same (only a release takes one away). Read without the
  // manager's section.
  uint64_t Releases() const { return FReleases.load(std::memory_order_acquire); }

 private:
  std::vector<TKRVTableLockEntry> FEntries;
  std::atomic<uint64_t> FReleases{0};
};

// The table and record locks of every session of one open database file.
// One per disk database. Every operation runs under the manager's critical
// section (re-entrant), which a wait leaves while it sleeps unless the
// caller said it holds it. Table-locks files passed in are open and stay
// open. Session ids must lie in 0..N-1 (20200 otherwise).
//
// When the database file is open exclusively every table lock and unlock
// is granted at once.
class TKRVDatabaseTableLockManager {
 public:
  // The release waits (tries of ReleaseSleepMs ms) and the waits of
  // LockModifiedTables and ReleaseTransactionLocks (tries with a random
  // sleep around CommitLockDelayMs); tests shorten them.
  static int32_t ReleaseTries;          // 4500
  static int32_t ReleaseSleepMs;        // 20
  static int32_t CommitLockTries;       // 900
  static int32_t CommitLockDelayMs;     // 100
  // A session that takes a table's write or transaction lock again and
  // again, each time right after it let go (within RunGapMs), holds the
  // table without a break that another process's retry could fall into.
  // Each RunLimitMs of such a run, the session asks whether another session
  // waits for a lock on the table (a session refused a lock marks itself
  // waiting until it is granted one there, gives up or releases one there);
  // when one does, it pauses TurnMs (longer than the retry sleep of a
  // waiting change, 40 ms) before it takes the lock again, so that the
  // waiter gets its turn: waits stay bounded. With nobody waiting it goes on
  // without a pause.
  static int32_t RunLimitMs;            // 200
  static int32_t RunGapMs;              // 5
  static int32_t TurnMs;                // 50

  TKRVDatabaseTableLockManager(int32_t sessionCount, TKRVDiskPageManager& pageManager);
  TKRVDatabaseTableLockManager(const TKRVDatabaseTableLockManager&) = delete;
  TKRVDatabaseTableLockManager& operator=(const TKRVDatabaseTableLockManager&) = delete;

  void Lock() { FSection.lock(); }
  void Unlock() { FSection.unlock(); }

  // Up to `tries` tries, each followed when refused by a sleep of
  // delayMs div 2 + Random(delayMs div 2) ms. A second edit lock (kind 2)
  // on one table is refused at once. 20203 when the byte could not be taken
  // although nothing conflicted (the file lock is released first).
  bool LockTable(int32_t sessionId, uint8_t kind, TKRVTableLocksFile& file, int32_t tries, int32_t delayMs,
                 bool holdsSection, bool flag);
  // After a refused try of one that was its caller's whole wait: the
  // session's mark of waiting on the table ends, so no runner there pauses
  // for a waiter that is gone.
  void GiveUpWait(int32_t sessionId, TKRVTableLocksFile& file);
  // Releases one count (all with `force`). A lock held in the file is
  // released there; the locks it covered from memory move into the file
  // first, under the same hold of the file lock, and false (the lock is
  // kept) when that lock cannot be had within the release wait. With
  // nothing to move, the byte is unlocked without the file lock. 20202 for a lock not held (unless `ignoreMissing`), 20204
  // when the byte could not be unlocked (the lock is kept).
  bool UnlockTable(int32_t sessionId, uint8_t kind, TKRVTableLocksFile& file, bool ignoreMissing, bool force);
  // One record per session and table: a second answers false. Tries for at
  // most tries * delayMs ms. 20205 when the byte could not be taken
  // although the record was free.
  bool LockRecord(int32_t sessionId, TKRVTableLocksFile& file, const TKRVRecordID& recordId, int32_t tries,
                  int32_t delayMs);
  // False when the session holds no record lock on the table. A lock held
  // in the file is released by the unlock of its byte, without the file
  // lock. 20206 when the byte could not be unlocked (the lock is kept).
  bool UnlockRecord(int32_t sessionId, TKRVTableLocksFile& file, const TKRVRecordID& recordId);
  // Whether another session holds that record. Does not take the file lock.
  bool IsRecordLocked(int32_t sessionId, TKRVTableLocksFile& file, const TKRVRecordID& recordId);
  // Before a transaction's changes are applied: a write lock on every table
  // the session changed in it. On false none of the write locks taken here
  // remain (20234 when one could not be released).
  bool LockModifiedTables(int32_t sessionId);
  // After a transaction's changes were applied or cancelled: every record
  // lock keeps an edit lock on its table, then the transaction and write
  // locks go. False, with nothing released, when an edit lock could not be
  // had; false too when a release ran out of time (that lock is kept).
  bool ReleaseTransactionLocks(int32_t sessionId);

  // 20201 when some session still holds a lock. The owner calls it before
  // freeing the manager.
  void CheckNoLocksRemain();

  int32_t SessionCount() const { return FSessionCount; }
  // The session's list; 20200 for a session not in 0..N-1.
  const TKRVTableLockList& LockList(int32_t sessionId);
  // The session's list, for its release count only (no section taken); nil
  // for a session the manager has no list for.
  const TKRVTableLockList* ListForReleases(int32_t sessionId) const {
    return sessionId >= 0 && sessionId < FSessionCount ? FLists[static_cast<size_t>(sessionId)].get() : nullptr;
  }

 private:
  class TSection;

  TKRVTableLockList& ListOf(int32_t sessionId);
  // Puts into the file the session's locks on the table that `kind`
  // covered and that were granted from memory; the caller holds the file
  // lock. False when a byte could not be taken (that lock stays one from
  // memory).
  bool MoveCoveredLocksToFile(int32_t sessionId, uint8_t kind, TKRVTableLocksFile& file);
  // Whether the list holds such locks.
  static bool HasLocksToMove(const TKRVTableLockList& list, uint8_t kind, int32_t key);
  // One try of an open or read lock that sets the session's byte first and
  // then looks for a conflict: none when the file lock is free and no
  // other session holds a kind that conflicts. A conflict unlocks the byte
  // again. kNotTried when the byte could not be set: the caller tries the
  // usual way under the file lock.
  enum class TByteFirst { kGranted, kRefused, kNotTried };
  TByteFirst TakeByteFirst(int32_t sessionId, uint8_t kind, TKRVTableLocksFile& file);
  // Whether the session's list holds the table's exclusive lock, which is
  // the table-locks file lock.
  static bool HoldsFileLock(const TKRVTableLockList& list, int32_t key);

  // A session's run of write or transaction locks on one table.
  struct TLockRun {
    std::chrono::steady_clock::time_point Since;
    std::chrono::steady_clock::time_point LastRelease;
    bool Running = false;
  };
  // Before a write or transaction lock is asked for: the pause of a run
  // that has lasted long enough. After it is granted: the run goes on or
  // starts.
  void TakeTurn(int32_t sessionId, TKRVTableLocksFile& file, uint8_t kind, TSection& section);
  void NoteGranted(int32_t sessionId, int32_t key, uint8_t kind);
  void NoteReleased(int32_t sessionId, int32_t key, uint8_t kind);
  // A refused request marks its session waiting on the table (its waiter
  // byte locked, once); the mark ends with a grant in the file, a release on
  // the table, or the end of a wait of several tries.
  void MarkWaiting(int32_t sessionId, TKRVTableLocksFile& file);
  void EndWaiting(int32_t sessionId, int32_t key);

  // A waiter byte a session holds: its page and page offset.
  struct TWaitMark {
    int32_t PageNo;
    int32_t PageOffset;
  };

  std::vector<std::unique_ptr<TKRVTableLockList>> FLists;
  std::map<std::pair<int32_t, int32_t>, TLockRun> FRuns;     // session, table key
  std::map<std::pair<int32_t, int32_t>, TWaitMark> FWaits;  // session, table key
  int32_t FSessionCount;
  std::recursive_mutex FSection;
  TKRVDiskPageManager& FPageManager;
};
