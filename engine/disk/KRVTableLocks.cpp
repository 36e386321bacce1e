#include "engine/disk/KRVTableLocks.h"

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

#include "engine/disk/KRVDiskMessages.h"
#include "engine/foundation/KRVRandom.h"

static_assert(TKRVRecordID::kSize == KRVTableLocksFormat::kRecordIdSize);

namespace {

using TFileLock = TKRVDirectFileLock<TKRVTableLocksFile>;

// [held][requested]: 1 when another session may be granted the request.
constexpr uint8_t kCompatible[KRVLockKind::kCount][KRVLockKind::kCount] = {
    {1, 1, 1, 1, 1, 1, 0},  // 0 open
    {1, 1, 1, 1, 0, 1, 0},  // 1 read
    {1, 1, 1, 0, 1, 1, 0},  // 2 edit
    {1, 1, 0, 0, 0, 1, 0},  // 3 transaction
    {1, 0, 1, 0, 0, 1, 0},  // 4 write
    {1, 1, 1, 1, 1, 1, 0},  // 5 record
    {0, 0, 0, 0, 0, 0, 0},  // 6 exclusive
};

void SleepMs(int32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

bool KRVLockKindsCompatible(uint8_t held, uint8_t requested) {
  if (held >= KRVLockKind::kCount || requested >= KRVLockKind::kCount) return false;
  return kCompatible[held][requested] != 0;
}

bool KRVLockKindCovers(uint8_t a, uint8_t b) {
  if (a >= KRVLockKind::kCount || b >= KRVLockKind::kCount) return false;
  for (uint8_t k = 0; k < KRVLockKind::kCount; ++k)
    if (kCompatible[a][k] && !kCompatible[b][k]) return false;
  return true;
}

// ------------------------------------------------------ TKRVTableLocksFile

TKRVTableLocksFile::TKRVTableLocksFile(TKRVDiskPageManager& pageManager) : FPageManager(pageManager) {}

void TKRVTableLocksFile::CheckOpen(int32_t code) const {
  if (!FFile) KRVRaise(gDiskMessages, code);
}

void TKRVTableLocksFile::CheckSession(int32_t sessionId) const {
  if (sessionId < 0 || sessionId >= FSessionCount) KRVRaise(gDiskMessages, 20200);
}

int32_t TKRVTableLocksFile::CreateLocksFile(int32_t sessionCount) {
  if (FFile) KRVRaise(gDiskMessages, 20157, {FFile->StartPage()});
  auto file = std::make_unique<TKRVInternalDBDirectAccessFile>(FPageManager, kKRVPageTableLocks);
  file->CreateFile(kBytesPerSession * sessionCount);
  FFile = std::move(file);
  FSessionCount = sessionCount;
  return FFile->StartPage();
}

void TKRVTableLocksFile::OpenLocksFile(int32_t startPage) {
  CloseLocksFile();
  auto file = std::make_unique<TKRVInternalDBDirectAccessFile>(FPageManager, kKRVPageTableLocks);
  file->OpenFile(startPage);
  FSessionCount = file->OpenedSize() / kBytesPerSession;
  FFile = std::move(file);
}

void TKRVTableLocksFile::CloseLocksFile() {
  FFile.reset();
  FSessionCount = 0;
}

void TKRVTableLocksFile::DeleteLocksFile() {
  if (!FFile) return;
  FFile->DeleteFile(-1);
  CloseLocksFile();
}

int32_t TKRVTableLocksFile::GetTableKey() const {
  CheckOpen(10483);
  return FFile->StartPage();
}

bool TKRVTableLocksFile::LockTableByte(int32_t sessionId, uint8_t kind) {
  CheckOpen(10489);
  CheckSession(sessionId);
  if (kind >= KRVLockKind::kExclusive) return false;
  return FFile->LockByte(kind * FSessionCount + sessionId);
}

bool TKRVTableLocksFile::UnlockTableByte(int32_t sessionId, uint8_t kind) {
  CheckOpen(10494);
  if (kind >= KRVLockKind::kExclusive) return false;
  return FFile->UnlockByte(kind * FSessionCount + sessionId);
}

bool TKRVTableLocksFile::IsTableLockedByOthers(int32_t sessionId, uint8_t kind) {
  CheckOpen(10490);
  if (kind >= KRVLockKind::kExclusive) return false;
  const int32_t row = kind * FSessionCount;
  // The row without the session's own byte.
  if (sessionId >= 0 && sessionId < FSessionCount)
    return FFile->IsRegionLockedExcept(row, FSessionCount, row + sessionId);
  const int32_t before = std::clamp(sessionId, 0, FSessionCount);
  const int32_t afterStart = std::clamp(sessionId + 1, 0, FSessionCount);
  return FFile->IsRegionLocked(row, before) || FFile->IsRegionLocked(row + afterStart, FSessionCount - afterStart);
}

bool TKRVTableLocksFile::CanLock(int32_t sessionId, uint8_t kind, bool flag) {
  const auto conflicts = [&](uint8_t held) {
    if (held >= KRVLockKind::kExclusive || KRVLockKindsCompatible(held, kind)) return false;
    return !(flag && kind == KRVLockKind::kTransaction && held == KRVLockKind::kEdit);
  };
  for (uint8_t held = 0; held < KRVLockKind::kExclusive;) {
    if (!conflicts(held)) {
      ++held;
      continue;
    }
    // The rows of conflicting kinds that lie side by side are asked about
    // together (others' bytes of kinds 3 and 4 for a write, say).
    uint8_t last = held;
    while (last + 1 < KRVLockKind::kExclusive && conflicts(static_cast<uint8_t>(last + 1))) ++last;
    if (last == held || sessionId < 0 || sessionId >= FSessionCount) {
      for (uint8_t k = held; k <= last; ++k)
        if (IsTableLockedByOthers(sessionId, k)) return false;
    } else {
      CheckOpen(10490);
      const int32_t row = held * FSessionCount;
      if (FFile->IsRowsLockedExcept(row, (last - held + 1) * FSessionCount, row + sessionId, FSessionCount))
        return false;
    }
    held = static_cast<uint8_t>(last + 1);
  }
  return true;
}

bool TKRVTableLocksFile::LockRecordByte(int32_t sessionId, const TKRVRecordID& recordId) {
  CheckOpen(10491);
  CheckSession(sessionId);
  if (!FFile->LockByte(KRVLockKind::kRecord * FSessionCount + sessionId)) return false;
  uint8_t bytes[TKRVRecordID::kSize];
  recordId.Store(bytes);
  try {
    // The file keeps its size and pages while its table is open.
    FFile->DirectWriteOpened(bytes, TKRVRecordID::kSize, RecordIdPosition(sessionId));
  } catch (...) {
    // A locked byte beside a stale record id would lock another record.
    FFile->UnlockByte(KRVLockKind::kRecord * FSessionCount + sessionId);
    throw;
  }
  return true;
}

bool TKRVTableLocksFile::UnlockRecordByte(int32_t sessionId, const TKRVRecordID& /*recordId*/) {
  CheckOpen(10492);
  return FFile->UnlockByte(KRVLockKind::kRecord * FSessionCount + sessionId);
}

bool TKRVTableLocksFile::IsRecordLockedByOthers(int32_t sessionId, const TKRVRecordID& recordId) {
  CheckOpen(10493);
  const int32_t row = KRVLockKind::kRecord * FSessionCount;
  if (!IsTableLockedByOthers(sessionId, KRVLockKind::kRecord)) return false;
  for (int32_t other = 0; other < FSessionCount; ++other) {
    if (other == sessionId || !FFile->IsByteLocked(row + other)) continue;
    uint8_t bytes[TKRVRecordID::kSize] = {};
    FFile->DirectReadBuffer(bytes, TKRVRecordID::kSize, RecordIdPosition(other));
    if (TKRVRecordID::Load(bytes) == recordId) return true;
  }
  return false;
}

bool TKRVTableLocksFile::HasWaiterBytes() const {
  // The chain's pages reach past the stored bytes only as far as its extent.
  return WaiterPosition(FSessionCount) <= FFile->Extent();
}

bool TKRVTableLocksFile::WaiterByte(int32_t sessionId, int32_t& pageNo, int32_t& pageOffset) {
  CheckOpen(10490);
  if (sessionId < 0 || sessionId >= FSessionCount || !HasWaiterBytes()) return false;
  FFile->Seek(WaiterPosition(sessionId), pageNo, pageOffset);
  return true;
}

bool TKRVTableLocksFile::OthersWait(int32_t sessionId) {
  CheckOpen(10490);
  if (!HasWaiterBytes()) return true;
  return FFile->IsRegionLockedExcept(WaiterPosition(0), FSessionCount, WaiterPosition(sessionId));
}

bool TKRVTableLocksFile::LockFile() {
  if (!FFile) KRVRaise(gDiskMessages, 20156, {"LockFile"});
  return FFile->LockFile();
}

bool TKRVTableLocksFile::UnlockFile() {
  if (!FFile) KRVRaise(gDiskMessages, 20156, {"UnlockFile"});
  return FFile->UnlockFile();
}

bool TKRVTableLocksFile::IsFileLocked() {
  if (!FFile) KRVRaise(gDiskMessages, 20156, {"IsFileLocked"});
  return FFile->IsFileLocked();
}

// ------------------------------------------------------- TKRVTableLockList

int32_t TKRVTableLockList::IndexOf(uint8_t kind, int32_t tableKey) const {
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].Kind == kind && FEntries[i].TableKey == tableKey) return static_cast<int32_t>(i);
  return -1;
}

bool TKRVTableLockList::HasLockWithFlag(uint8_t kind, int32_t tableKey, bool flag) const {
  const int32_t i = IndexOf(kind, tableKey);
  return i >= 0 && FEntries[static_cast<size_t>(i)].Flag == flag;
}

bool TKRVTableLockList::HasCoveringLock(uint8_t kind, int32_t tableKey) const {
  return std::any_of(FEntries.begin(), FEntries.end(), [&](const TKRVTableLockEntry& e) {
    return e.TableKey == tableKey && e.Kind != kind && KRVLockKindCovers(e.Kind, kind);
  });
}

bool TKRVTableLockList::HasWriterExcludingLock(uint8_t kind, int32_t tableKey) const {
  return std::any_of(FEntries.begin(), FEntries.end(), [&](const TKRVTableLockEntry& e) {
    return e.TableKey == tableKey && !KRVLockKindsCompatible(e.Kind, KRVLockKind::kWrite) &&
           KRVLockKindCovers(e.Kind, kind);
  });
}

void TKRVTableLockList::AddLock(uint8_t kind, int32_t tableKey, bool inFile, bool flag,
                                const TKRVRecordID& recordId) {
  const int32_t i = IndexOf(kind, tableKey);
  if (i >= 0) {
    ++FEntries[static_cast<size_t>(i)].Count;
    return;
  }
  FEntries.push_back({kind, tableKey, 1, inFile, flag, recordId});
}

bool TKRVTableLockList::RemoveLock(uint8_t kind, int32_t tableKey, bool force) {
  const int32_t i = IndexOf(kind, tableKey);
  if (i < 0) KRVRaise(gDiskMessages, 20202);
  FReleases.fetch_add(1, std::memory_order_release);
  TKRVTableLockEntry& entry = FEntries[static_cast<size_t>(i)];
  --entry.Count;
  if (entry.Count > 0 && !force) return false;
  const bool inFile = entry.InFile;
  FEntries.erase(FEntries.begin() + i);
  return inFile;
}

bool TKRVTableLockList::CoversAndNotInFile(int32_t index, uint8_t kind) const {
  const TKRVTableLockEntry& entry = FEntries[static_cast<size_t>(index)];
  return KRVLockKindCovers(kind, entry.Kind) && !entry.InFile;
}

void TKRVTableLockList::CheckEmpty() const {
  if (!FEntries.empty()) KRVRaise(gDiskMessages, 20201);
}

// -------------------------------------------- TKRVDatabaseTableLockManager

int32_t TKRVDatabaseTableLockManager::ReleaseTries = 4500;
int32_t TKRVDatabaseTableLockManager::ReleaseSleepMs = 20;
int32_t TKRVDatabaseTableLockManager::RunLimitMs = 200;
int32_t TKRVDatabaseTableLockManager::RunGapMs = 5;
int32_t TKRVDatabaseTableLockManager::TurnMs = 50;
int32_t TKRVDatabaseTableLockManager::CommitLockTries = 900;
int32_t TKRVDatabaseTableLockManager::CommitLockDelayMs = 100;

// The manager's critical section as one operation holds it: entered unless
// the caller holds it already, left on every exit, and left for a sleep.
class TKRVDatabaseTableLockManager::TSection {
 public:
  TSection(std::recursive_mutex& mutex, bool enter) : FMutex(mutex), FEntered(enter) {
    if (FEntered) FMutex.lock();
  }
  ~TSection() {
    if (FEntered) FMutex.unlock();
  }
  TSection(const TSection&) = delete;
  TSection& operator=(const TSection&) = delete;

  void Sleep(int32_t ms) {
    if (FEntered) FMutex.unlock();
    SleepMs(ms);
    if (FEntered) FMutex.lock();
  }

 private:
  std::recursive_mutex& FMutex;
  bool FEntered;
};

TKRVDatabaseTableLockManager::TKRVDatabaseTableLockManager(int32_t sessionCount, TKRVDiskPageManager& pageManager)
    : FSessionCount(std::max(sessionCount, 0)), FPageManager(pageManager) {
  FLists.reserve(static_cast<size_t>(FSessionCount));
  for (int32_t i = 0; i < FSessionCount; ++i) FLists.push_back(std::make_unique<TKRVTableLockList>());
}

TKRVTableLockList& TKRVDatabaseTableLockManager::ListOf(int32_t sessionId) {
  if (sessionId < 0 || sessionId >= FSessionCount) KRVRaise(gDiskMessages, 20200);
  return *FLists[static_cast<size_t>(sessionId)];
}

const TKRVTableLockList& TKRVDatabaseTableLockManager::LockList(int32_t sessionId) {
  std::lock_guard<std::recursive_mutex> guard(FSection);
  return ListOf(sessionId);
}

bool TKRVDatabaseTableLockManager::LockTable(int32_t sessionId, uint8_t kind, TKRVTableLocksFile& file,
                                             int32_t tries, int32_t delayMs, bool holdsSection, bool flag) {
  if (FPageManager.Exclusive()) return true;
  TSection section(FSection, !holdsSection);
  TKRVTableLockList& list = ListOf(sessionId);
  const int32_t key = file.GetTableKey();
  const int32_t held = list.IndexOf(kind, key);
  if (held >= 0) {
    if (kind == KRVLockKind::kEdit) return false;
    list.AddLock(kind, key, false, flag);
    return true;
  }
  if (list.HasCoveringLock(kind, key)) {
    list.AddLock(kind, key, false, true);
    return true;
  }
  const int32_t half = delayMs / 2;
  // A lock granted in the file, whichever way it was taken.
  const auto granted = [&] {
    list.AddLock(kind, key, true, flag);
    NoteGranted(sessionId, key, kind);
    EndWaiting(sessionId, key);
    return true;
  };
  TakeTurn(sessionId, file, kind, section);
  for (int32_t attempt = 0; attempt < tries; ++attempt) {
    const TByteFirst byteFirst = TakeByteFirst(sessionId, kind, file);
    if (byteFirst == TByteFirst::kGranted) return granted();
    if (byteFirst == TByteFirst::kNotTried) {
      TFileLock fileLock(file);
      if (fileLock.Held() && file.CanLock(sessionId, kind, flag)) {
        if (kind != KRVLockKind::kExclusive && !file.LockTableByte(sessionId, kind)) KRVRaise(gDiskMessages, 20203);
        // The exclusive lock is the file lock itself.
        if (kind == KRVLockKind::kExclusive) fileLock.Keep();
        return granted();
      }
    }
    MarkWaiting(sessionId, file);
    section.Sleep(half + KRVRandom(half));
  }
  // A wait of several tries that ran out is given up. A single try is one
  // step of its caller's own wait, which comes back with another, so the
  // mark stays until the session is granted or releases a lock here.
  if (tries > 1) EndWaiting(sessionId, key);
  return false;
}

// The open and read locks are taken a table's every open and record read.
// Set-then-look instead of test-and-set under the file lock: with the
// session's byte set first, then the file lock looked at, then the rows of
// the kinds that conflict, no conflicting lock can be granted beside it.
//  - Another session's test-and-set under the file lock (a write, an
//    exclusive lock) looks at our row while it holds the file lock. If it
//    looked before our byte was set and was granted, it took the file lock
//    before our look at it: either it still held it then (we see it held:
//    refused) or it had let it go, after setting its own byte, before our
//    look at the rows (we see that byte: refused). An exclusive lock keeps
//    the file lock: always seen held.
//  - Another session that sets first and looks after (this same way) for a
//    kind that conflicts: of two such, the later look sees the earlier set.
// A byte set for a try that is then refused was visible for that moment
// only; a request that met it waits its retry as for any held lock.
TKRVDatabaseTableLockManager::TByteFirst TKRVDatabaseTableLockManager::TakeByteFirst(int32_t sessionId, uint8_t kind,
                                                                                     TKRVTableLocksFile& file) {
  if (kind != KRVLockKind::kOpen && kind != KRVLockKind::kRead) return TByteFirst::kNotTried;
  if (!file.LockTableByte(sessionId, kind)) return TByteFirst::kNotTried;
  bool conflict = true;
  try {
    conflict = file.IsFileLocked() || !file.CanLock(sessionId, kind, true);
  } catch (...) {
    file.UnlockTableByte(sessionId, kind);
    throw;
  }
  if (!conflict) return TByteFirst::kGranted;
  if (!file.UnlockTableByte(sessionId, kind)) KRVRaise(gDiskMessages, 20204);
  return TByteFirst::kRefused;
}

namespace {

bool TakesTurns(uint8_t kind) { return kind == KRVLockKind::kWrite || kind == KRVLockKind::kTransaction; }

}  // namespace

void TKRVDatabaseTableLockManager::TakeTurn(int32_t sessionId, TKRVTableLocksFile& file, uint8_t kind,
                                            TSection& section) {
  if (!TakesTurns(kind) || !FPageManager.MultiUser()) return;
  auto it = FRuns.find({sessionId, file.GetTableKey()});
  if (it == FRuns.end() || !it->second.Running) return;
  TLockRun& run = it->second;
  const auto now = std::chrono::steady_clock::now();
  if (now - run.LastRelease > std::chrono::milliseconds(RunGapMs)) {
    run.Running = false;  // it paused by itself
    return;
  }
  if (now - run.Since < std::chrono::milliseconds(RunLimitMs)) return;
  // Nobody waits: the run goes on, to be asked again after another
  // RunLimitMs, so a waiter that comes later still gets its turn in time.
  if (!file.OthersWait(sessionId)) {
    run.Since = now;
    return;
  }
  run.Running = false;
  section.Sleep(TurnMs);
}

void TKRVDatabaseTableLockManager::MarkWaiting(int32_t sessionId, TKRVTableLocksFile& file) {
  if (!FPageManager.MultiUser()) return;
  const std::pair<int32_t, int32_t> at{sessionId, file.GetTableKey()};
  if (FWaits.count(at)) return;
  TWaitMark mark{};
  // A byte that cannot be had only leaves the runner unaware of this
  // waiter; the wait itself stays bounded by its tries.
  if (file.WaiterByte(sessionId, mark.PageNo, mark.PageOffset) &&
      FPageManager.LockPageByte(mark.PageNo, mark.PageOffset))
    FWaits.emplace(at, mark);
}

void TKRVDatabaseTableLockManager::GiveUpWait(int32_t sessionId, TKRVTableLocksFile& file) {
  TSection section(FSection, true);
  EndWaiting(sessionId, file.GetTableKey());
}

void TKRVDatabaseTableLockManager::EndWaiting(int32_t sessionId, int32_t key) {
  if (FWaits.empty()) return;
  auto it = FWaits.find({sessionId, key});
  if (it == FWaits.end()) return;
  // Kept when the unlock fails: a later end tries again, and meanwhile a
  // runner only pauses as it would for a waiter.
  if (FPageManager.UnlockPageByte(it->second.PageNo, it->second.PageOffset)) FWaits.erase(it);
}

void TKRVDatabaseTableLockManager::NoteGranted(int32_t sessionId, int32_t key, uint8_t kind) {
  if (!TakesTurns(kind) || !FPageManager.MultiUser()) return;
  TLockRun& run = FRuns[{sessionId, key}];
  if (!run.Running) {
    run.Running = true;
    run.Since = std::chrono::steady_clock::now();
  }
}

void TKRVDatabaseTableLockManager::NoteReleased(int32_t sessionId, int32_t key, uint8_t kind) {
  if (!TakesTurns(kind)) return;
  auto it = FRuns.find({sessionId, key});
  if (it != FRuns.end()) it->second.LastRelease = std::chrono::steady_clock::now();
}

bool TKRVDatabaseTableLockManager::HoldsFileLock(const TKRVTableLockList& list, int32_t key) {
  const int32_t index = list.IndexOf(KRVLockKind::kExclusive, key);
  return index >= 0 && list[index].InFile;
}

bool TKRVDatabaseTableLockManager::HasLocksToMove(const TKRVTableLockList& list, uint8_t kind, int32_t key) {
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list[i].TableKey == key && list.CoversAndNotInFile(i, kind)) return true;
  return false;
}

bool TKRVDatabaseTableLockManager::MoveCoveredLocksToFile(int32_t sessionId, uint8_t kind,
                                                          TKRVTableLocksFile& file) {
  TKRVTableLockList& list = ListOf(sessionId);
  const int32_t key = file.GetTableKey();
  bool result = true;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TKRVTableLockEntry& entry = list[i];
    if (entry.TableKey != key || !list.CoversAndNotInFile(i, kind)) continue;
    // A record lock goes into the file with its record id, so that others
    // see which record it is.
    const bool ok = entry.Kind == KRVLockKind::kRecord ? file.LockRecordByte(sessionId, entry.RecordID)
                                                       : file.LockTableByte(sessionId, entry.Kind);
    if (ok)
      list.MarkInFile(i);
    else
      result = false;  // stays a lock from memory under the kept lock
  }
  return result;
}

bool TKRVDatabaseTableLockManager::UnlockTable(int32_t sessionId, uint8_t kind, TKRVTableLocksFile& file,
                                               bool ignoreMissing, bool force) {
  if (FPageManager.Exclusive()) return true;
  TSection section(FSection, true);
  TKRVTableLockList& list = ListOf(sessionId);
  const int32_t key = file.GetTableKey();
  EndWaiting(sessionId, key);
  const int32_t index = list.IndexOf(kind, key);
  if (index < 0 && ignoreMissing) return true;
  const bool flag = index >= 0 && list[index].Flag;
  // A session holding the exclusive lock holds the file lock: it works
  // under that lock instead of taking it again (it would wait for itself).
  const bool holdsFileLock = HoldsFileLock(list, key);
  if (!list.RemoveLock(kind, key, force)) return true;

  // The lock is gone from the list but still held in the file: on every
  // failure it is put back, so that a later release can try again.
  auto putBack = [&] { list.AddLock(kind, key, true, flag); };
  // The locks the released one covered from memory go into the file first,
  // under the same hold of the file lock as the release itself. With none
  // to move, the release is the unlock of one byte: a single step that
  // another process's test-and-set under the file lock sees either before
  // or after it, and a lock given up can never make two locks conflict, so
  // it needs no file lock.
  const bool move = HasLocksToMove(list, kind, key);
  auto unlockByte = [&] {
    bool unlocked = false;
    try {
      unlocked = file.UnlockTableByte(sessionId, kind);
    } catch (...) {
      putBack();
      throw;
    }
    if (!unlocked) {
      putBack();
      KRVRaise(gDiskMessages, 20204);
    }
  };
  auto moved = [&] {
    try {
      if (!move || MoveCoveredLocksToFile(sessionId, kind, file)) return true;
    } catch (...) {
      putBack();
      throw;
    }
    putBack();
    return false;
  };
  bool released = false;
  if (kind == KRVLockKind::kExclusive) {
    // Its holder has the file lock: it is the exclusive lock.
    if (!moved()) return false;
    for (int32_t attempt = 0; attempt < ReleaseTries && !released; ++attempt) {
      released = file.UnlockFile();
      if (!released) section.Sleep(ReleaseSleepMs);
    }
  } else if (!move) {
    unlockByte();
    released = true;
  } else {
    for (int32_t attempt = 0; attempt < ReleaseTries && !released; ++attempt) {
      TFileLock fileLock(file, holdsFileLock ? TFileLock::kHeldAlready : TFileLock::kTakeNow);
      if (!fileLock.Held()) {
        section.Sleep(ReleaseSleepMs);
        continue;
      }
      if (!moved()) return false;
      unlockByte();
      released = true;
    }
  }
  if (!released) putBack();
  if (released) NoteReleased(sessionId, key, kind);
  return released;
}

bool TKRVDatabaseTableLockManager::LockRecord(int32_t sessionId, TKRVTableLocksFile& file,
                                              const TKRVRecordID& recordId, int32_t tries, int32_t delayMs) {
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(static_cast<int64_t>(tries) * delayMs);
  TSection section(FSection, true);
  TKRVTableLockList& list = ListOf(sessionId);
  const int32_t key = file.GetTableKey();
  if (list.HasLock(KRVLockKind::kRecord, key)) return false;
  if (list.HasLock(KRVLockKind::kExclusive, key) || list.HasLockWithFlag(KRVLockKind::kTransaction, key, false)) {
    list.AddLock(KRVLockKind::kRecord, key, false, true, recordId);
    return true;
  }
  for (int32_t attempt = 0; attempt < tries; ++attempt) {
    {
      TFileLock fileLock(file);
      if (fileLock.Held() && !file.IsRecordLockedByOthers(sessionId, recordId)) {
        if (!file.LockRecordByte(sessionId, recordId)) KRVRaise(gDiskMessages, 20205);
        list.AddLock(KRVLockKind::kRecord, key, true, true, recordId);
        return true;
      }
    }
    if (std::chrono::steady_clock::now() - start >= limit) break;
    section.Sleep(delayMs);
    if (std::chrono::steady_clock::now() - start >= limit) break;
  }
  return false;
}

bool TKRVDatabaseTableLockManager::UnlockRecord(int32_t sessionId, TKRVTableLocksFile& file,
                                                const TKRVRecordID& recordId) {
  TSection section(FSection, true);
  TKRVTableLockList& list = ListOf(sessionId);
  const int32_t key = file.GetTableKey();
  EndWaiting(sessionId, key);
  const int32_t index = list.IndexOf(KRVLockKind::kRecord, key);
  if (index < 0) return false;
  const TKRVTableLockEntry entry = list[index];
  if (!list.RemoveLock(KRVLockKind::kRecord, key, false)) return true;

  // The unlock of the record byte is a single step, as the release of a
  // table lock with nothing to move is: another process's test under the
  // file lock sees it either before or after (the record id beside it stays
  // as it was, meaningful only while the byte is locked), and a lock given
  // up never makes two locks conflict. So it needs no file lock.
  const auto putBack = [&] { list.AddLock(KRVLockKind::kRecord, key, true, entry.Flag, entry.RecordID); };
  bool unlocked = false;
  try {
    unlocked = file.UnlockRecordByte(sessionId, recordId);
  } catch (...) {
    putBack();
    throw;
  }
  if (!unlocked) {
    putBack();
    KRVRaise(gDiskMessages, 20206);
  }
  return true;
}

bool TKRVDatabaseTableLockManager::IsRecordLocked(int32_t sessionId, TKRVTableLocksFile& file,
                                                  const TKRVRecordID& recordId) {
  std::lock_guard<std::recursive_mutex> guard(FSection);
  return file.IsRecordLockedByOthers(sessionId, recordId);
}

bool TKRVDatabaseTableLockManager::LockModifiedTables(int32_t sessionId) {
  TSection section(FSection, true);
  TKRVTableLockList& list = ListOf(sessionId);
  if (list.Count() == 0) return true;
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TKRVTableLockEntry& entry = list[i];
    if (entry.Kind != KRVLockKind::kTransaction) continue;
    if (list.HasLock(KRVLockKind::kWrite, entry.TableKey) ||
        list.HasCoveringLock(KRVLockKind::kWrite, entry.TableKey))
      continue;
    keys.push_back(entry.TableKey);
  }

  std::vector<int32_t> taken;
  // Gives back the write locks this call took; false when one remains.
  auto releaseTaken = [&]() -> bool {
    bool allReleased = true;
    for (int32_t key : taken) {
      try {
        TKRVTableLocksFile file(FPageManager);
        file.OpenLocksFile(key);
        UnlockTable(sessionId, KRVLockKind::kWrite, file, false, false);
      } catch (const EKRVException&) {
      }
      if (list.HasLock(KRVLockKind::kWrite, key)) allReleased = false;
    }
    return allReleased;
  };
  bool all = true;
  try {
    for (int32_t key : keys) {
      TKRVTableLocksFile file(FPageManager);
      file.OpenLocksFile(key);
      if (!LockTable(sessionId, KRVLockKind::kWrite, file, CommitLockTries, CommitLockDelayMs, true, true)) {
        all = false;
        break;
      }
      taken.push_back(key);
    }
  } catch (...) {
    releaseTaken();
    throw;
  }
  if (!all && !releaseTaken()) KRVRaise(gDiskMessages, 20234);
  return all;
}

bool TKRVDatabaseTableLockManager::ReleaseTransactionLocks(int32_t sessionId) {
  TSection section(FSection, true);
  TKRVTableLockList& list = ListOf(sessionId);
  std::vector<int32_t> recordKeys;
  std::vector<std::pair<uint8_t, int32_t>> transactionLocks;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TKRVTableLockEntry& entry = list[i];
    if (entry.Kind == KRVLockKind::kRecord) recordKeys.push_back(entry.TableKey);
    if (entry.Kind == KRVLockKind::kTransaction || entry.Kind == KRVLockKind::kWrite)
      transactionLocks.emplace_back(entry.Kind, entry.TableKey);
  }
  // Each table's locks file opened once for all its locks here (a table
  // changed in the transaction has two or three).
  std::map<int32_t, std::unique_ptr<TKRVTableLocksFile>> files;
  const auto fileOf = [&](int32_t key) -> TKRVTableLocksFile& {
    std::unique_ptr<TKRVTableLocksFile>& file = files[key];
    if (!file) {
      auto opened = std::make_unique<TKRVTableLocksFile>(FPageManager);
      opened->OpenLocksFile(key);
      file = std::move(opened);
    }
    return *file;
  };
  for (int32_t key : recordKeys) {
    if (!list.HasLock(KRVLockKind::kExclusive, key) && list.HasLock(KRVLockKind::kEdit, key)) continue;
    if (!LockTable(sessionId, KRVLockKind::kEdit, fileOf(key), CommitLockTries, CommitLockDelayMs, true, true))
      return false;
  }
  // A lock whose release ran out stays held and listed, to be released by
  // a later call; the answer says so.
  bool all = true;
  for (const auto& [kind, key] : transactionLocks)
    if (!UnlockTable(sessionId, kind, fileOf(key), false, true)) all = false;
  return all;
}

void TKRVDatabaseTableLockManager::CheckNoLocksRemain() {
  std::lock_guard<std::recursive_mutex> guard(FSection);
  for (const auto& list : FLists) list->CheckEmpty();
}
