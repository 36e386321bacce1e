#include "engine/disk/KRVDiskPageManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/disk/KRVDiskMessages.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/foundation/KRVCompression.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVModules.h"
#include "engine/foundation/KRVRandom.h"

int32_t TKRVDiskPageManager::DatabaseLockTries = 4500;
int32_t TKRVDiskPageManager::DatabaseLockSleepMs = 20;
size_t TKRVDiskPageManager::SpillBatchBytes = size_t{1} << 20;
size_t TKRVDiskPageManager::CommitEncipherRun = 8;
size_t TKRVDiskPageManager::CommitChangedPartsBytes = size_t{4} << 20;
size_t TKRVDiskPageManager::CommitJoinBytes = size_t{16} << 10;

namespace {


// Brackets a file access in design-time mode, where the file is open only
// while it is used.
class TFileAccess {
 public:
  explicit TFileAccess(TKRVDatabaseFile& file) : FFile(file), FActive(DesignTimeMode != 0) {
    if (FActive) FFile.AcquireOpen();
  }
  ~TFileAccess() {
    if (!FActive) return;
    try {
      FFile.ReleaseOpen();
    } catch (...) {
    }
  }

 private:
  TKRVDatabaseFile& FFile;
  bool FActive;
};

// The change counter a page is written with.
int32_t NextChangeCounter(int32_t counter) {
  const int64_t next = static_cast<int64_t>(counter) + 1;
  return next >= kKRVChangeCounterWrap ? 0 : static_cast<int32_t>(next);
}

// The freed mark as a page's change counter holds it.
const uint8_t kFreedMark[4] = {0xFF, 0xFF, 0xFF, 0x7F};
static_assert(kKRVFreedPageCounter == 0x7FFFFFFF);

// Why a file another account owns is read-only.
std::string OwnerOnlyReason(uint32_t owner) {
  return "only the account that owns it, '" + KRVAccountName(owner) + "', can write it";
}

}  // namespace


bool RetryCall(int32_t tries, int32_t sleepMs, const std::function<bool()>& test) {
  for (int32_t i = 0; i < tries; ++i) {
    if (test()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  }
  return false;
}

// ------------------------------------------------------ TKRVDiskPageManager

TKRVDiskPageManager::TKRVDiskPageManager()
    : TKRVPageManager(4096, kPageHeaderSize), FFileHeader(TKRVFileHeader::Initial()) {
  KRVPutI16LE(FLockArea + KRVLockArea::kSizeField, KRVLockArea::kSize);
  SetPositions(0);
}

TKRVDiskPageManager::~TKRVDiskPageManager() {
  try {
    CloseDatabase();
  } catch (...) {
  }
}

void TKRVDiskPageManager::SetPositions(int64_t headerPosition) {
  FHeaderPosition = headerPosition;
  FPasswordBlockPosition = headerPosition + TKRVFileHeader::kSize;
  FLockAreaPosition = FPasswordBlockPosition + TKRVPasswordBlock::kSize;
  FNextObjectIDPosition = FLockAreaPosition + KRVLockArea::kSize;
  FFirstPagePosition = FNextObjectIDPosition + kKRVNextObjectIdSize;
}

void TKRVDiskPageManager::NeedOpen(int32_t errorCode) const {
  if (!FDatabaseFile.Opened()) KRVRaise(gDiskMessages, errorCode);
}

// -------------------------------------------------- create, open and close

void TKRVDiskPageManager::CreateDatabase(const std::string& fileName, const TKRVPassword& password,
                                         uint16_t pageSize, uint16_t pagesPerExtent) {
  if (FDatabaseFile.Opened()) KRVRaise(gDiskMessages, 10461, {FDatabaseFile.FileName()});
  // An unknown cipher would leave the pages of an "encrypted" file in clear.
  if (!password.Password.empty() && password.CipherId >= kKRVCipherIdCount)
    KRVRaise(gDiskMessages, 30454, {static_cast<int>(password.CipherId)});
  // Sizes whose first page cannot hold the page header and an internal
  // file's header, or that leave no extent, are refused before an existing
  // file of that name is replaced (the system directory could not be
  // written in such a file).
  if (pageSize < kKRVMinPageSize || pagesPerExtent < 1) KRVRaise(gDiskMessages, 20237);
  SetPageSizes(pageSize, kPageHeaderSize);
  FPassword = password;
  FPageCiphers.SetPassword(password.Password);
  FDatabaseFile.CreateFile(fileName);
  FZeroPages.clear();
  // A journal of a file this one replaces must never be played over it.
  FJournal.reset();
  ::unlink(TKRVRollbackJournal::JournalFileName(fileName).c_str());
  FFileHeader = TKRVFileHeader::Initial();
  FFileHeader.Encrypted = password.Password.empty() ? 0 : KRVFileHeaderField::kEncryptedMark;
  FFileHeader.PageSize = pageSize;
  FFileHeader.PagesPerExtent = pagesPerExtent;
  FPasswordBlock = TKRVPasswordBlock{};
  if (IsEncrypted()) MakePasswordCheckBlock();
  std::memset(FLockArea, 0, sizeof FLockArea);
  KRVPutI16LE(FLockArea + KRVLockArea::kSizeField, KRVLockArea::kSize);
  SetPositions(0);
  WriteHeader(true);
  WritePasswordBlock();
  WriteLockArea();
  InitNextObjectID();
  FFreeSpaceManager = std::make_unique<TKRVDatabaseFreeSpaceManager>(*this);
}

void TKRVDiskPageManager::OpenDatabase(const std::string& fileName, const TKRVPassword& password, bool& readOnly,
                                       bool& repairNeeded, bool exclusive, bool& multiUser) {
  if (FDatabaseFile.Opened()) KRVRaise(gDiskMessages, 10462, {FDatabaseFile.FileName()});
  FPassword = password;
  FPageCiphers.SetPassword(password.Password);
  struct stat st {};
  FReadOnlyReason.clear();
  FWriterAccount.clear();
  if (!readOnly && ::stat(fileName.c_str(), &st) == 0) {
    readOnly = IsFileReadOnly(fileName, multiUser, &FReadOnlyReason);
    // Refused because another account owns it: a write names that account.
    if (readOnly && FReadOnlyReason == OwnerOnlyReason(st.st_uid)) FWriterAccount = KRVAccountName(st.st_uid);
  }
  FMultiUser = multiUser;
  FExclusive = exclusive;
  FOpenedReadOnly = readOnly;
  if (readOnly) {
    FDatabaseFile.OpenFile(fileName, kKRVAccessReadOnly, kKRVShareReadWrite);
  } else {
    if (exclusive) FMultiUser = false;
    FDatabaseFile.OpenFile(fileName, kKRVAccessReadWrite, exclusive ? kKRVShareExclusive : kKRVShareReadWrite);
  }
  if (DesignTimeMode) FDatabaseFile.CloseFile();

  TFileAccess access(FDatabaseFile);
  SetPositions(0);
  FZeroPages.clear();
  FJournal = std::make_unique<TKRVRollbackJournal>(fileName);
  {
    FOpening = true;
    struct TOpening {
      bool& Flag;
      ~TOpening() { Flag = false; }
    } opening{FOpening};
    TKRVDatabaseLock lock(*this, 20230);
    int64_t found = 0;
    FDatabaseFile.FindDatabaseHeader(found);
    FHeaderPosition = found;
    ReadHeader();
    // Before anything else reads the file: a commit cut short is undone.
    FDamagedJournalKept = false;
    if (RecoverJournalLocked()) ReadHeader();
    repairNeeded = FDamagedJournalKept || FFileHeader.State != TKRVFileHeader::kStateConsistent ||
                   FFileHeader.FormatVersion < KRVFileHeaderField::kRepairBelowVersion;
  }
  if (std::memcmp(FFileHeader.Signature, KRVHeaderSearch::kSignature, KRVHeaderSearch::kSignatureSize) != 0) {
    std::string foundText(FFileHeader.Signature, KRVHeaderSearch::kSignatureSize);
    foundText = foundText.substr(0, foundText.find('\0'));
    KRVRaise(gDiskMessages, 10470, {foundText, KRVHeaderSearch::kSignature});
  }
  SetPageSizes(FFileHeader.PageSize, kPageHeaderSize);
  FPasswordBlockPosition = FHeaderPosition + FFileHeader.HeaderSize;
  FLockAreaPosition = FPasswordBlockPosition + TKRVPasswordBlock::kSize;
  ReadPasswordBlock();
  if (IsEncrypted()) TestPassword();
  if (FPasswordBlockPosition + FPasswordBlock.BlockSize != FLockAreaPosition) KRVRaise(gDiskMessages, 20237);
  ReadLockArea();
  FNextObjectIDPosition = FLockAreaPosition + KRVGetI16LE(FLockArea + KRVLockArea::kSizeField);
  FFirstPagePosition = FNextObjectIDPosition + kKRVNextObjectIdSize;
  // The file must end where its header's page count says, and the highest
  // page in use must lie inside it: a file cut short, or a count that does
  // not match it, is damaged, and a commit on it would grow or cut the file
  // by the wrong pages.
  // Under the database lock, as another process may be growing the file.
  if (!DesignTimeMode) {
    TKRVDatabaseLock lock(*this, 20230);
    ReadHeader();
    if (FFileHeader.TotalPageCount < 0 || FileGetSize() != GetPageOffset(FFileHeader.TotalPageCount) ||
        FFileHeader.HighestPageNo < -1 || FFileHeader.HighestPageNo >= FFileHeader.TotalPageCount)
      repairNeeded = true;
  }
  FFreeSpaceManager = std::make_unique<TKRVDatabaseFreeSpaceManager>(*this);
}

void TKRVDiskPageManager::CloseDatabase() {
  bool pagesGivenBack = true;
  if (!FReservedPages.empty() && FDatabaseFile.Opened() && FFreeSpaceManager) {
    try {
      InBracket(20232, [&] { FreeReservedPages(); });
    } catch (const EKRVException&) {
      // Left marked used, as after a crash: the count keeps this opener, so
      // that the next opener alone looks for them.
      pagesGivenBack = false;
    }
  }
  if (pagesGivenBack) UncountConnection();
  FConnectionCounted = false;
  FReservedPages.clear();
  FReserveStep = 1;
  FZeroPages.clear();
  if (FDatabaseFile.Opened()) {
    try {
      FDatabaseFile.CloseFile();
    } catch (const EKRVException&) {
    }
  }
  FDatabaseLockCount = 0;
  FDatabaseLockedAt = -1;
  FFreeSpaceManager.reset();
  FJournal.reset();
  EndCommit();
  FPageCiphers.Clear();
}

namespace {

// A failure that means the system will not let this file be written, as
// opposed to one that a write might meet (a full disk, an I/O error).
bool RefusesWriting(int error) { return error == EROFS || error == EACCES || error == EPERM; }

std::string RefusalReason(int error) {
  return "the system does not let it be written (" + std::string(std::strerror(error)) + ")";
}

}  // namespace

bool TKRVDiskPageManager::IsFileReadOnly(const std::string& fileName, bool& multiUser, std::string* reason) {
  auto because = [&](const std::string& text) {
    if (reason) *reason = text;
    return true;
  };
  struct stat st {};
  const bool found = ::stat(fileName.c_str(), &st) == 0;
  if (found && (st.st_mode & S_IWUSR) == 0) {
    multiUser = false;
    return because("its permissions do not let it be written");
  }
  TKRVDatabaseFile probe;
  try {
    probe.OpenFile(fileName, kKRVAccessReadWrite, kKRVShareReadWrite);
  } catch (const EKRVException&) {
    // 30364 names the file and the system's reason.
    if (!RefusesWriting(probe.LastError())) throw;
    return because(RefusalReason(probe.LastError()));
  }
  int error = 0;
  try {
    uint8_t b = 0;
    if (probe.ReadBuffer(&b, 0, 1) && probe.GetSize() >= 1) probe.WriteBuffer(&b, 0, 0, 1);
  } catch (const EKRVException&) {
    error = probe.LastError() != 0 ? probe.LastError() : EIO;
  }
  try {
    probe.CloseFile();
  } catch (const EKRVException&) {
  }
  // Only the account that owns the file writes it, because every opener
  // trusts its journal: another account may write only where the journal
  // it writes comes out owned as the file is (a network share that shows
  // every file as one account's).
  if (error == 0 && found && st.st_uid != ::geteuid() && !TKRVRollbackJournal(fileName).MayWrite())
    return because(OwnerOnlyReason(st.st_uid));
  if (error == 0) return false;
  // A write the disk could not take (full, failing, a share gone) says
  // nothing of whether the file may be written: working read-only would
  // hide it until the first save.
  if (!RefusesWriting(error)) KRVRaise(gDiskMessages, 30364, {fileName, error, std::string(std::strerror(error))});
  return because(RefusalReason(error));
}

// ------------------------------------- header, password block, lock area

void TKRVDiskPageManager::ReadHeader() {
  TFileAccess access(FDatabaseFile);
  NeedOpen(10459);
  uint8_t bytes[TKRVFileHeader::kSize] = {};
  FileReadChecked(bytes, 10464, FHeaderPosition, sizeof bytes);
  FFileHeader = TKRVFileHeader::Decode(bytes);
}

void TKRVDiskPageManager::WriteHeader(bool checkExternalChange) {
  TFileAccess access(FDatabaseFile);
  NeedOpen(10460);
  if (DesignTimeMode) {
    uint8_t scratch[TKRVFileHeader::kSize] = {};
    FileReadChecked(scratch, 20195, FHeaderPosition, sizeof scratch);
    const TKRVFileHeader onDisk = TKRVFileHeader::Decode(scratch);
    if (checkExternalChange && onDisk.CommitCounter != FFileHeader.CommitCounter &&
        onDisk.State == TKRVFileHeader::kStateCommitting)
      KRVRaise(gDiskMessages, 20196);
  }
  uint8_t bytes[TKRVFileHeader::kSize];
  FFileHeader.Encode(bytes);
  FileWrite(bytes, 10462, FHeaderPosition, sizeof bytes);
}

void TKRVDiskPageManager::ReadPasswordBlock() {
  TFileAccess access(FDatabaseFile);
  NeedOpen(30436);
  uint8_t bytes[TKRVPasswordBlock::kSize] = {};
  FDatabaseFile.ReadBufferChecked(bytes, 30439, FPasswordBlockPosition, sizeof bytes);
  FPasswordBlock = TKRVPasswordBlock::Decode(bytes);
}

void TKRVDiskPageManager::WritePasswordBlock() {
  TFileAccess access(FDatabaseFile);
  NeedOpen(30437);
  uint8_t bytes[TKRVPasswordBlock::kSize];
  FPasswordBlock.Encode(bytes);
  FCommit.RegionRead = false;
  FDatabaseFile.WriteBuffer(bytes, 30438, FPasswordBlockPosition, sizeof bytes);
}

void TKRVDiskPageManager::ReadLockArea() {
  TFileAccess access(FDatabaseFile);
  NeedOpen(30441);
  uint8_t size[2] = {};
  FDatabaseFile.ReadBufferChecked(size, 30442, FLockAreaPosition + KRVLockArea::kSizeField, sizeof size);
  std::memcpy(FLockArea + KRVLockArea::kSizeField, size, sizeof size);
}

void TKRVDiskPageManager::WriteLockArea() {
  TFileAccess access(FDatabaseFile);
  NeedOpen(30443);
  FCommit.RegionRead = false;
  FDatabaseFile.WriteBuffer(FLockArea, 30444, FLockAreaPosition, sizeof FLockArea);
}

// ---------------------------------------------------------- object ids

int32_t TKRVDiskPageManager::GetNextObjectID() {
  TFileAccess access(FDatabaseFile);
  NeedOpen(30399);
  if (!RetryCall(DatabaseLockTries, DatabaseLockSleepMs, [this] { return LockNextObjectID(); }))
    KRVRaise(gDiskMessages, 30401);
  struct TUnlock {
    TKRVDiskPageManager& M;
    ~TUnlock() { M.UnlockNextObjectID(); }
  } unlock{*this};
  uint8_t bytes[kKRVNextObjectIdSize] = {};
  FDatabaseFile.ReadBufferChecked(bytes, 30400, FNextObjectIDPosition, sizeof bytes);
  // Wraps like the stored int32 it is.
  uint32_t value = KRVGetU32LE(bytes) + 1u;
  if (FDatabaseFile.AccessMode() == kKRVAccessReadWrite) {
    KRVPutU32LE(bytes, value);
    FDatabaseFile.WriteBuffer(bytes, 30404, FNextObjectIDPosition, sizeof bytes);
  } else {
    value += static_cast<uint32_t>(KRVRandom(10000));
  }
  return static_cast<int32_t>(value);
}

void TKRVDiskPageManager::InitNextObjectID() {
  TFileAccess access(FDatabaseFile);
  if (!RetryCall(DatabaseLockTries, DatabaseLockSleepMs, [this] { return LockNextObjectID(); })) return;
  struct TUnlock {
    TKRVDiskPageManager& M;
    ~TUnlock() { M.UnlockNextObjectID(); }
  } unlock{*this};
  if (FDatabaseFile.AccessMode() == kKRVAccessReadWrite) {
    const uint8_t zero[kKRVNextObjectIdSize] = {};
    FDatabaseFile.WriteBuffer(zero, 30406, FNextObjectIDPosition, sizeof zero);
  }
}

// ----------------------------------------------------- growth and truncation

int32_t TKRVDiskPageManager::ExtendFile(int32_t n) {
  if (n < 1) return FFileHeader.TotalPageCount;
  TFileAccess access(FDatabaseFile);
  const int64_t size = FileGetSize();
  // A file that does not end where its header's count says is damaged (it
  // opened with "repair needed"): growing it from the count would make the
  // missing pages a real hole of any size, up to terabytes for a damaged
  // count, or cut the pages beyond the count. It is not grown at all.
  if (size != GetPageOffset(FFileHeader.TotalPageCount))
    KRVRaise(gDiskMessages, 30564,
             {FDatabaseFile.FileName(), static_cast<long long>(size), FFileHeader.TotalPageCount});
  // The new pages are zeros when the file ends where its header says.
  if (FCommit.Active && size == GetPageOffset(FFileHeader.TotalPageCount)) {
    if (FCommit.GrownTo != FFileHeader.TotalPageCount) FCommit.GrownFrom = FFileHeader.TotalPageCount;
    FCommit.GrownTo = static_cast<int64_t>(FFileHeader.TotalPageCount) + n;
  }
  // Sized by the page count, never by the file's length: a file that does
  // not end where its header says gets its pages where the count puts them.
  FileSetSize(GetPageOffset(FFileHeader.TotalPageCount) + static_cast<int64_t>(n) * PageSize());
  FFileHeader.TotalPageCount += n;
  return FFileHeader.TotalPageCount;
}

int32_t TKRVDiskPageManager::TruncateFile(int32_t n) {
  if (n < 1 || n > FFileHeader.TotalPageCount) return FFileHeader.TotalPageCount;
  TFileAccess access(FDatabaseFile);
  FFileHeader.TotalPageCount -= n;
  // Cut to the page count, never by n pages from the file's length: a count
  // above the file's length must not take live pages with it.
  FileSetSize(GetPageOffset(FFileHeader.TotalPageCount));
  WriteHeader(true);
  return FFileHeader.TotalPageCount;
}

// ------------------------------------------------ the free-space maps' side

void TKRVDiskPageManager::ReadPageCounts(int32_t& totalPageCount, int32_t& highestPageNo, bool reread) {
  if (reread) ReadHeader();
  totalPageCount = FFileHeader.TotalPageCount;
  highestPageNo = FFileHeader.HighestPageNo;
}

void TKRVDiskPageManager::WritePageCounts(int32_t totalPageCount, int32_t highestPageNo) {
  if (FFileHeader.TotalPageCount == totalPageCount && FFileHeader.HighestPageNo == highestPageNo) return;
  FFileHeader.TotalPageCount = totalPageCount;
  FFileHeader.HighestPageNo = highestPageNo;
  WriteHeader(true);
}

void TKRVDiskPageManager::ReadServicePage(int32_t pageNo, uint8_t* buffer) {
  TFileAccess access(FDatabaseFile);
  if (FileRead(buffer, GetPageOffset(pageNo), PageSize())) return;
  std::memset(buffer, 0, PageSize());
  KRVInitPageHeader(buffer);
}

void TKRVDiskPageManager::WriteServicePage(int32_t pageNo, uint8_t* buffer) {
  KRVPutI32LE(buffer + KRVPageHeader::kChangeCounter,
              NextChangeCounter(KRVGetI32LE(buffer + KRVPageHeader::kChangeCounter)));
  TFileAccess access(FDatabaseFile);
  FileWrite(buffer, 10469, GetPageOffset(pageNo), PageSize());
}

void TKRVDiskPageManager::TruncateUnusedPages() {
  // Under the database lock with the header read anew (another process may
  // have allocated meanwhile), and journaled: a crash between cutting the
  // file and writing the header would leave a header that counts pages the
  // file no longer has.
  InBracket(20230, [&] {
    ReadHeader();
    FreeReservedPages();
    const int64_t n = static_cast<int64_t>(FFileHeader.TotalPageCount) - 1 - FFileHeader.HighestPageNo;
    if (n > 0) TruncateFile(static_cast<int32_t>(n));
  });
  FReservedPages.clear();
}

// ------------------------------------------------------------ page bytes

int64_t TKRVDiskPageManager::GetPageOffset(int32_t pageNo) const {
  // Every negative number is refused, not only -1: a damaged link of -2 or
  // below would otherwise land on the header, the password block or the
  // lock area, and a page written there would destroy them.
  if (pageNo < 0) KRVRaise(gDiskMessages, 10471, {pageNo});
  return FFirstPagePosition + static_cast<int64_t>(pageNo) * PageSize();
}

void TKRVDiskPageManager::ReadPageBytes(void* buffer, int32_t pageNo, int32_t offset, int32_t count) {
  const int64_t end = static_cast<int64_t>(offset) + count;
  if (end > PageSize()) KRVRaise(gDiskMessages, 10476, {static_cast<long long>(end), static_cast<int>(PageSize())});
  if (FPlaybackOwed && !FCommit.Active && !FCommitReplay) RecoverJournal();
  TFileAccess access(FDatabaseFile);
  FDatabaseFile.ReadBufferChecked(buffer, 10474, GetPageOffset(pageNo) + offset, count);
}

void TKRVDiskPageManager::WritePageBytes(const void* buffer, int32_t pageNo, int32_t offset, int32_t count) {
  const int64_t end = static_cast<int64_t>(offset) + count;
  if (end > PageSize()) KRVRaise(gDiskMessages, 10477, {static_cast<long long>(end), static_cast<int>(PageSize())});
  TFileAccess access(FDatabaseFile);
  ForgetZero(GetPageOffset(pageNo));
  FDatabaseFile.WriteBuffer(buffer, 10475, GetPageOffset(pageNo) + offset, count);
}

int32_t TKRVDiskPageManager::ReadPageChangeCounter(int32_t pageNo) {
  try {
    TFileAccess access(FDatabaseFile);
    uint8_t bytes[4] = {};
    FileReadChecked(bytes, 20197, GetPageOffset(pageNo) + KRVPageHeader::kChangeCounter, sizeof bytes);
    return KRVGetI32LE(bytes);
  } catch (const EKRVException&) {
    return kKRVFreedPageCounter;
  }
}

void TKRVDiskPageManager::WritePageChangeCounter(int32_t pageNo, int32_t value) {
  TFileAccess access(FDatabaseFile);
  uint8_t bytes[4];
  KRVPutI32LE(bytes, value);
  FileWrite(bytes, 20198, GetPageOffset(pageNo) + KRVPageHeader::kChangeCounter, sizeof bytes);
}

// ------------------------------------------------------------------ locks

bool TKRVDiskPageManager::LockDatabase() {
  if (FDatabaseLockCount == 0) {
    const int64_t at = FLockAreaPosition + KRVLockArea::kDatabaseLock;
    if (!FDatabaseFile.LockByte(1, at)) return false;
    FDatabaseLockedAt = at;
    ++FDatabaseLockCount;
    // Another process may have died in the middle of a commit: its journal
    // is played back before this holder reads anything.
    if (!FOpening && FFreeSpaceManager) {
      try {
        if (RecoverJournalLocked()) ++FCutCommits;
      } catch (...) {
        UnlockDatabase();
        throw;
      }
    }
    return true;
  }
  ++FDatabaseLockCount;
  return true;
}

bool TKRVDiskPageManager::UnlockDatabase() {
  if (FDatabaseLockCount <= 0) return false;
  if (--FDatabaseLockCount > 0) return true;
  // The byte that was locked, even when the positions moved meanwhile (the
  // open locks before it knows where the header is).
  const int64_t at = FDatabaseLockedAt;
  FDatabaseLockedAt = -1;
  return FDatabaseFile.UnlockByte(1, at);
}

bool TKRVDiskPageManager::LockTables() { return FDatabaseFile.LockByte(1, FLockAreaPosition + KRVLockArea::kTablesLock); }
bool TKRVDiskPageManager::UnlockTables() {
  return FDatabaseFile.UnlockByte(1, FLockAreaPosition + KRVLockArea::kTablesLock);
}
bool TKRVDiskPageManager::LockNextObjectID() { return FDatabaseFile.LockByte(1, FNextObjectIDPosition); }
bool TKRVDiskPageManager::UnlockNextObjectID() { return FDatabaseFile.UnlockByte(1, FNextObjectIDPosition); }
bool TKRVDiskPageManager::LockPageByte(int32_t pageNo, int32_t offset) {
  return FDatabaseFile.LockByte(1, GetPageOffset(pageNo) + offset);
}
bool TKRVDiskPageManager::UnlockPageByte(int32_t pageNo, int32_t offset) {
  return FDatabaseFile.UnlockByte(1, GetPageOffset(pageNo) + offset);
}
bool TKRVDiskPageManager::IsPageByteLocked(int32_t pageNo, int32_t offset) {
  return FDatabaseFile.IsByteLocked(GetPageOffset(pageNo) + offset);
}
bool TKRVDiskPageManager::IsPageRegionLocked(int32_t pageNo, int32_t offset, int32_t count) {
  return FDatabaseFile.IsRegionLocked(count, GetPageOffset(pageNo) + offset);
}
bool TKRVDiskPageManager::IsPageRegionLockedExcept(int32_t pageNo, int32_t offset, int32_t count,
                                                   int32_t skipOffset) {
  const int64_t at = GetPageOffset(pageNo);
  return FDatabaseFile.IsRegionLockedExcept(count, at + offset, at + skipOffset);
}
bool TKRVDiskPageManager::IsPageRegionLockedExceptEvery(int32_t pageNo, int32_t offset, int32_t count,
                                                        int32_t skipOffset, int32_t stride) {
  const int64_t at = GetPageOffset(pageNo);
  return FDatabaseFile.IsRegionLockedExceptEvery(count, at + offset, at + skipOffset, stride);
}

// ---------------------------------------------------- page-manager slots

int32_t TKRVDiskPageManager::GetTotalPageCount() {
  TKRVDatabaseLock lock(*this, 20236, TKRVDatabaseLock::kTryOnce);
  ReadHeader();
  return FFileHeader.TotalPageCount;
}

// A page is trusted for the table it was last checked for, at that table's
// counter: the same counter of another table says nothing about it (a
// restructure's new table, say, on pages freed by the one it replaced).
bool TKRVDiskPageManager::IsPageValidForSession(int32_t sessionId, TKRVPage* page) {
  if (!FMultiUser) return true;
  if (FOpenChecks.Trusted && page->FileCheck() == FOpenChecks.Generation) return true;
  // A page an open checks one by one: its next open marks it under the lock.
  if (FOpenChecks.Depth > 0 && !FOpenChecks.Locked) FOpenChecks.Unmarked = true;
  int32_t table = 0;
  int32_t current = 0;
  if (!FTablePagesCacheManager.GetCurrentStamp(sessionId, table, current)) return false;
  int32_t pageTable = 0;
  int32_t stamp = 0;
  bool present = false;
  return page->GetSessionStamp(sessionId, pageTable, stamp, present) && present && pageTable == table &&
         stamp == current;
}

void TKRVDiskPageManager::MarkPageValidForSession(int32_t sessionId, TKRVPage* page) {
  if (!FMultiUser) return;
  // Just read or checked against the file under the lock of an open's
  // checks. (Checked outside, a page found as it was keeps its mark: its
  // content is still what the file held at the mark's counter; one read
  // anew lost it in ReadPage.)
  if (FOpenChecks.Locked) page->SetFileCheck(FOpenChecks.Generation);
  int32_t table = 0;
  int32_t current = 0;
  if (FTablePagesCacheManager.GetCurrentStamp(sessionId, table, current))
    page->SetSessionStamp(sessionId, table, current);
}

void TKRVDiskPageManager::LookForCutCommit() {
  if (!FMultiUser || !FDatabaseFile.Opened() || !FFreeSpaceManager) return;
  // Under the database lock (or inside a commit) the journal was seen to
  // when the lock was taken.
  if (FDatabaseLockCount > 0 || FCommit.Active) return;
  if (!FJournal) FJournal = std::make_unique<TKRVRollbackJournal>(FDatabaseFile.FileName());
  if (FJournal->LooksLive()) WaitOutLiveJournal(false);
}

void TKRVDiskPageManager::CheckForCutCommit(int32_t sessionId, bool lookForJournal) {
  if (!FMultiUser || !FDatabaseFile.Opened() || !FFreeSpaceManager) return;
  if (lookForJournal) LookForCutCommit();
  const auto it = FWorkStarts.find(sessionId);
  if ((it == FWorkStarts.end() || !it->second.Transaction) && !HoldsChanges(sessionId))
    FWorkStarts[sessionId] = TWorkStart{FCutCommits, false};
}

bool TKRVDiskPageManager::WaitOutLiveJournal(bool keepLock) {
  // Polled every millisecond for the database lock's whole wait: a commit
  // under way ends within milliseconds, and every reader of a table waits
  // for it here.
  const int64_t wait = static_cast<int64_t>(DatabaseLockTries) * std::max<int32_t>(DatabaseLockSleepMs, 1);
  const int32_t tries = static_cast<int32_t>(std::clamp<int64_t>(wait, 1, INT32_MAX));
  bool locked = false;
  if (!RetryCall(tries, 1, [&] { return !FJournal->LooksLive() || (locked = LockDatabase()); }))
    KRVRaise(gDiskMessages, 20213);
  if (locked && !keepLock) UnlockDatabase();
  return locked;
}

void TKRVDiskPageManager::StartWork(int32_t sessionId, bool transaction) {
  FWorkStarts[sessionId] = TWorkStart{FCutCommits, transaction};
}

bool TKRVDiskPageManager::ReadStoredChangeCounter(int32_t pageNo, int32_t& counter) {
  if (!FMultiUser) return false;
  counter = ReadPageChangeCounter(pageNo);
  return true;
}

void TKRVDiskPageManager::AllocatePageNo(TKRVPage* page) {
  if (!FFreeSpaceManager) return;  // not open: no number, AddPage raises
  int32_t pageNo = -1;
  if (FCommit.Active) {
    pageNo = FFreeSpaceManager->AllocatePage();
  } else if (!FReservedPages.empty()) {
    pageNo = FReservedPages.back();
    FReservedPages.pop_back();
  } else {
    std::vector<int32_t> ahead;
    InBracket(20231, [&] {
      ahead.clear();
      pageNo = FFreeSpaceManager->AllocatePage();
      // The reserve never grows the file.
      for (int32_t i = 1; i < FReserveStep; ++i) {
        const int32_t next = FFreeSpaceManager->AllocatePageInFile();
        if (next == -1) break;
        ahead.push_back(next);
      }
    });
    // Only a bracket that reached the file reserves anything; handed out in
    // the order they were allocated.
    FReservedPages.assign(ahead.rbegin(), ahead.rend());
    FReserveStep = std::min(FReserveStep * 2, kMaxReserve);
  }
  page->SetPageNo(pageNo);
  page->AllocBuffer();
}

void TKRVDiskPageManager::FreeReservedPages() {
  // Inside a commit or bracket: the reserve is emptied by the caller once
  // the commit reached the file (a failed one is played back, and the pages
  // are reserved again).
  for (int32_t pageNo : FReservedPages) {
    if (FCommitReplay) return;
    // A reserved page the file holds as zeros (a hole the file grew by,
    // or one a failed commit's playback gave back) is free as it stands:
    // marking it would take a block a full disk may not have, and then
    // every later change would fail on it.
    if (ReadsAsZeros(pageNo)) {
      InBracket(20232, [&] {
        if (FFreeSpaceManager) FFreeSpaceManager->FreePage(pageNo);
      });
      continue;
    }
    FreePageNo(pageNo);
  }
}

bool TKRVDiskPageManager::ReadsAsZeros(int32_t pageNo) {
  const int64_t size = PageSize();
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  const int64_t at = GetPageOffset(pageNo);
  if (at + size > FDatabaseFile.GetSize() || !FDatabaseFile.ReadBuffer(bytes.data(), at, size)) return false;
  return KRVAllZero(bytes.data(), bytes.size());
}

bool TKRVDiskPageManager::KeepNumberForLater(int32_t pageNo) {
  if (FCommit.Active || FCommitReplay || !FFreeSpaceManager) return false;
  FReservedPages.insert(FReservedPages.begin(), pageNo);
  return true;
}

void TKRVDiskPageManager::FreePageNo(int32_t pageNo) {
  if (FCommitReplay) return;
  InBracket(20232, [&] {
    MarkFreed(pageNo);
    if (FFreeSpaceManager) FFreeSpaceManager->FreePage(pageNo);
  });
}

void TKRVDiskPageManager::MarkFreed(int32_t pageNo) {
  const int64_t position = GetPageOffset(pageNo);
  // A page the commit holds already takes the mark in its bytes, as any
  // write; the others have their four bytes listed, nothing of them read.
  if (!FCommit.Active || FCommit.Units.contains(position)) {
    WritePageChangeCounter(pageNo, kKRVFreedPageCounter);
    return;
  }
  FCommit.Freed.insert(pageNo);
}

void TKRVDiskPageManager::InBracket(int32_t lockErrorCode, const std::function<void()>& work) {
  if (FCommit.Active) {
    work();
    return;
  }
  TKRVDatabaseLock lock(*this, lockErrorCode);
  TFileAccess access(FDatabaseFile);
  const TKRVFileHeader headerBefore = FFileHeader;
  EndCommit();
  FCommit.OriginalSize = FDatabaseFile.GetSize();
  FCommit.Size = FCommit.OriginalSize;
  FCommit.Active = true;
  try {
    work();
    FCommit.Active = false;
    WriteCommit(FFileHeader.CommitCounter, false);
  } catch (...) {
    EndCommit();
    try {
      RecoverJournalLocked();
    } catch (...) {
    }
    FFileHeader = headerBefore;
    throw;
  }
}

bool TKRVDiskPageManager::ReadPage(TKRVPage* page) {
  // A new buffer is not zeroed first: the read fills it, and only what a
  // read that stops short (at the file's end) or fails leaves unwritten
  // gets the zeros and fresh header a new page has.
  const bool fresh = !page->GetBuffer();
  if (fresh) page->AllocBufferUnfilled();
  // The play-back drops the cache, but for this page, read anew below (a
  // page checked again is one the cache holds, and its caller goes on
  // with it).
  FPageInRead = page;
  struct TInRead {
    TKRVPage*& Slot;
    ~TInRead() { Slot = nullptr; }
  } inRead{FPageInRead};
  if (!PayOwedPlayback()) {
    if (fresh) page->FillAsNewFrom(0);
    page->SetReadFromStorage(true);
    page->SetChangeCounter(kKRVFreedPageCounter);
    return false;
  }
  // Content read anew is marked only under the lock of an open's checks.
  page->SetFileCheck(FOpenChecks.Locked ? FOpenChecks.Generation : 0);
  TFileAccess access(FDatabaseFile);
  int64_t got = 0;
  const bool ok = FileRead(page->GetBuffer(), GetPageOffset(page->PageNo()), PageSize(), &got);
  if (fresh) page->FillAsNewFrom(ok ? static_cast<int32_t>(std::clamp<int64_t>(got, 0, PageSize())) : 0);
  page->SetReadFromStorage(true);
  if (!ok) {
    page->SetChangeCounter(kKRVFreedPageCounter);
    return false;
  }
  if (!DecipherAsRead(page, !PageChecksSuspended())) KRVRaise(gDiskMessages, 30446, {page->PageNo()});
  return true;
}

bool TKRVDiskPageManager::DecipherAsRead(TKRVPage* page, bool check) {
  // Service pages are stored in the clear, as are all pages of a file
  // without a password.
  if (!IsEncrypted() || (FFreeSpaceManager && FFreeSpaceManager->IsServicePage(page->PageNo()))) return true;
  DecipherPageData(page);
  const uint8_t* buffer = page->GetBuffer();
  return !check ||
         CalcCRC32(0, buffer + kPageHeaderSize, PageSize() - kPageHeaderSize) == KRVGetU32LE(buffer + KRVPageHeader::kCRC);
}

bool TKRVDiskPageManager::MayReadAhead(int32_t pageNo) const {
  return pageNo > 0 && !(FFreeSpaceManager && FFreeSpaceManager->IsServicePage(pageNo));
}

void TKRVDiskPageManager::ReadPagesAhead(TKRVPage* const* pages, size_t count, bool* read) {
  for (size_t i = 0; i < count; ++i) read[i] = false;
  if (FCommit.Active || FCommitReplay || FPlaybackOwed || count == 0) return;
  try {
    TFileAccess access(FDatabaseFile);
    const int fd = FDatabaseFile.BatchReadHandle();
    if (fd < 0) return;
    std::vector<uint8_t*>& buffers = FAheadBuffers;
    std::vector<TKRVPageReadBatch::TRun>& runs = FAheadRuns;
    buffers.resize(count);
    runs.clear();
    for (size_t i = 0; i < count; ++i) {
      buffers[i] = pages[i]->GetBuffer();
      if (i > 0 && pages[i]->PageNo() == pages[i - 1]->PageNo() + 1) {
        ++runs.back().Count;
        continue;
      }
      TKRVPageReadBatch::TRun run;
      run.Position = GetPageOffset(pages[i]->PageNo());
      run.Count = 1;
      runs.push_back(run);
    }
    size_t at = 0;
    for (TKRVPageReadBatch::TRun& run : runs) {
      run.Buffers = buffers.data() + at;
      at += static_cast<size_t>(run.Count);
    }
    FReadBatch.Read(fd, runs.data(), runs.size(), PageSize());
    // As ReadPage marks content read anew.
    const uint64_t check = FOpenChecks.Locked ? FOpenChecks.Generation : 0;
    at = 0;
    for (const TKRVPageReadBatch::TRun& run : runs) {
      for (int32_t k = 0; k < run.Got; ++k) {
        TKRVPage* page = pages[at + static_cast<size_t>(k)];
        page->SetFileCheck(check);
        read[at + static_cast<size_t>(k)] = DecipherAsRead(page, true);
      }
      at += static_cast<size_t>(run.Count);
    }
  } catch (...) {
    for (size_t i = 0; i < count; ++i) read[i] = false;
  }
}

void TKRVDiskPageManager::WritePage(TKRVPage* page) {
  if (FCommitReplay) return;
  page->SetChangeCounter(NextChangeCounter(page->GetChangeCounter()));
  TFileAccess access(FDatabaseFile);
  if (!Enciphers(page->PageNo(), page->MayEncrypt())) {
    // A commit writes the page from its own buffer, which stays as it is
    // until the commit is in the file.
    FileWrite(page->GetBuffer(), 10469, GetPageOffset(page->PageNo()), PageSize(), true);
    return;
  }
  // A page that could not be enciphered is never written in clear.
  if (!EncipherPageData(page)) KRVRaise(gDiskMessages, 30455, {page->PageNo()});
  // The page in memory is clear again on every path: a failed write leaves
  // it in the session's dirty list, to be written again.
  try {
    FileWrite(page->GetBuffer(), 10469, GetPageOffset(page->PageNo()), PageSize());
  } catch (...) {
    DecipherPageData(page);
    throw;
  }
  DecipherPageData(page);
}

void TKRVDiskPageManager::WriteCommitPages(const std::vector<TKRVPage*>& pages) {
  if (FCommitReplay) return;
  const size_t run = std::max<size_t>(CommitEncipherRun, 1);
  std::vector<TKRVPage*> waiting;
  std::vector<uint8_t*>& outs = FEncodeOuts;
  std::vector<TCommitUnit*> filling;
  // The pages of a run are enciphered together (each page's chain on its
  // own, so the bytes are those of one page at a time) straight into the
  // commit's bytes of their units; the pages in memory keep their clear
  // data and take the header their stored bytes carry, as after an
  // encipher in place.
  auto writeRun = [&] {
    if (waiting.empty()) return;
    outs.clear();
    for (TKRVPage* page : waiting) {
      const int64_t position = GetPageOffset(page->PageNo());
      TCommitUnit& unit = WholeCommitUnit(position);
      unit.Enciphered = true;
      unit.Page = page;
      // Not moved out to the temporary file by the next page's unit
      // before it is filled.
      unit.Filling = true;
      filling.push_back(&unit);
      outs.push_back(unit.After);
    }
    EncodePagesInto(waiting.data(), waiting.size(), outs.data());
    for (TCommitUnit* unit : filling) unit->Filling = false;
    filling.clear();
    for (size_t i = 0; i < waiting.size(); ++i) {
      const uint8_t* stored = outs[i];
      uint8_t* buffer = waiting[i]->GetBuffer();
      buffer[KRVPageHeader::kCipherId] = stored[KRVPageHeader::kCipherId];
      std::memcpy(buffer + KRVPageHeader::kCRC, stored + KRVPageHeader::kCRC, 4);
    }
    waiting.clear();
  };
  TFileAccess access(FDatabaseFile);
  for (TKRVPage* page : pages) {
    page->SetChangeCounter(NextChangeCounter(page->GetChangeCounter()));
    if (!Enciphers(page->PageNo(), page->MayEncrypt())) {
      const int64_t position = GetPageOffset(page->PageNo());
      FileWrite(page->GetBuffer(), 10469, position, PageSize(), true);
      if (const auto it = FCommit.Units.find(position); it != FCommit.Units.end()) it->second.Page = page;
      continue;
    }
    waiting.push_back(page);
    if (waiting.size() == run) writeRun();
  }
  writeRun();
}

void TKRVDiskPageManager::RegisterRemovedPage(int32_t sessionId, int32_t pageNo) {
  if (FFreeSpaceManager) FFreeSpaceManager->CheckNotServicePage(pageNo);
  TKRVPageManager::RegisterRemovedPage(sessionId, pageNo);
}

void TKRVDiskPageManager::CheckPageNoToRead(int32_t pageNo) {
  if (FFreeSpaceManager) FFreeSpaceManager->CheckNotServicePage(pageNo);
}

void TKRVDiskPageManager::HoldBack(TKRVHeldBackWrites* writes) {
  if (std::find(FHeldBack.begin(), FHeldBack.end(), writes) == FHeldBack.end()) FHeldBack.push_back(writes);
}

void TKRVDiskPageManager::ReleaseHeldBack(TKRVHeldBackWrites* writes) {
  FHeldBack.erase(std::remove(FHeldBack.begin(), FHeldBack.end(), writes), FHeldBack.end());
}

void TKRVDiskPageManager::ForgetHeldBack(int32_t sessionId) {
  const std::vector<TKRVHeldBackWrites*> held = FHeldBack;
  for (TKRVHeldBackWrites* writes : held) writes->ForgetHeldBack(sessionId);
}

void TKRVDiskPageManager::WriteHeldBack(int32_t sessionId) {
  if (FHeldBack.empty()) return;
  const std::vector<TKRVHeldBackWrites*> held = FHeldBack;
  for (TKRVHeldBackWrites* writes : held) writes->WriteHeldBack(sessionId);
}

void TKRVDiskPageManager::ApplyChanges(int32_t sessionId) {
  WriteHeldBack(sessionId);
  TSessionEntry* session = FindSession(sessionId);
  if (!session || (session->DirtyPages.Count() == 0 && session->Spilled.Empty() && session->AddedPages.Count() == 0 &&
                   session->RemovedPages.Count() == 0))
    return;
  // A session that still pins pages is refused before anything is written.
  CheckSessionCanApply(sessionId);
  TKRVDatabaseLock lock(*this, 20213);
  // A commit cut short elsewhere was played back since the session's work
  // started (taking the lock just now may have done it): what the work read
  // before may have been that commit's half-written pages, so nothing of
  // it is written.
  if (FMultiUser && WorkOutlivedCutCommit(sessionId)) KRVRaise(gDiskMessages, 30566);
  TFileAccess access(FDatabaseFile);
  // The header is read with the bytes after it that the journal's identity
  // needs, once: they also give the header's before-image.
  NeedOpen(10459);
  EndCommit();
  FFileHeader = TKRVFileHeader::Decode(CommitRegion());
  const TKRVFileHeader headerBefore = FFileHeader;
  // A file whose header says a commit was under way was damaged otherwise
  // (a journal would have been played back): the state stays 1 until a
  // repair, so later commits do not hide it.
  const bool wasConsistent = FFileHeader.State == TKRVFileHeader::kStateConsistent;
  // First every write of the commit is made in memory, the session's lists
  // left as they are: a commit that fails leaves the session as it was, to
  // be committed again or rolled back.
  std::vector<int32_t> counters;
  for (int32_t i = 0; i < session->DirtyPages.Count(); ++i)
    counters.push_back(session->DirtyPages.Items(i)->GetChangeCounter());
  FCommit.OriginalSize = FDatabaseFile.GetSize();
  FCommit.Size = FCommit.OriginalSize;
  FCommit.Active = true;
  // The commit's buffers and the session's pages in memory stay about the
  // spill threshold together.
  FCommitBufferBytes = std::max<int64_t>(
      SpillThreshold - static_cast<int64_t>(session->DirtyPages.Count()) * PageSize(), SpillThreshold / 8);
  try {
    std::vector<int32_t> removed;
    for (int32_t i = 0; i < session->RemovedPages.Count(); ++i) {
      FreePageNo(session->RemovedPages[i]);
      removed.push_back(session->RemovedPages[i]);
    }
    std::sort(removed.begin(), removed.end());
    FreeReservedPages();
    // A removed page is freed, not written.
    std::vector<TKRVPage*> written;
    written.reserve(static_cast<size_t>(session->DirtyPages.Count()));
    for (int32_t i = 0; i < session->DirtyPages.Count(); ++i)
      if (!std::binary_search(removed.begin(), removed.end(), session->DirtyPages.Items(i)->PageNo()))
        written.push_back(session->DirtyPages.Items(i));
    WriteCommitPages(written);
    // The pages in the temporary file go from there, in order; one the
    // commit writes already (never a page of a session's own) as any write.
    FCommitSpilledFrom = &session->Spilled;
    session->Spilled.ForEach([&](int32_t pageNo, const TSpilledPage&) {
      if (!std::binary_search(removed.begin(), removed.end(), pageNo)) FCommitSpilled.push_back(pageNo);
    });
    std::sort(FCommitSpilled.begin(), FCommitSpilled.end());
    std::erase_if(FCommitSpilled, [&](int32_t pageNo) {
      if (!FCommit.Units.contains(GetPageOffset(pageNo))) return false;
      WriteSpilledPage(pageNo, *session->Spilled.Find(pageNo));
      return true;
    });
    FFileHeader.CommitCounter = static_cast<int32_t>(static_cast<uint32_t>(FFileHeader.CommitCounter) + 1u);
    FFileHeader.State = wasConsistent ? TKRVFileHeader::kStateConsistent : TKRVFileHeader::kStateCommitting;
    WriteHeader(false);
    FCommit.Active = false;
    WriteCommit(headerBefore.CommitCounter, true);
    // Another writer's commit since the counter was known leaves it unknown.
    FCommitCounterKnown = FCommitCounterKnown && headerBefore.CommitCounter == FKnownCommitCounter;
    FKnownCommitCounter = FFileHeader.CommitCounter;
    FReservedPages.clear();
    FReserveStep = 1;
  } catch (...) {
    EndCommit();
    for (int32_t i = 0; i < session->DirtyPages.Count() && i < static_cast<int32_t>(counters.size()); ++i)
      session->DirtyPages.Items(i)->SetChangeCounter(counters[static_cast<size_t>(i)]);
    // Any part of the commit that reached the file is put back before
    // anyone else may read it; where that fails too (the file cannot be
    // read or written), the journal stays live and is played back before
    // this manager reads again, or by the next opener.
    try {
      RecoverJournalLocked();
    } catch (...) {
      FPlaybackOwed = true;
    }
    FFileHeader = headerBefore;
    throw;
  }
  // The file holds the commit; the lists follow without touching it.
  FCommitReplay = true;
  struct TReplay {
    bool& Flag;
    ~TReplay() { Flag = false; }
  } replay{FCommitReplay};
  try {
    TKRVPageManager::ApplyChanges(sessionId);
  } catch (...) {
    // A page the commit wrote may have kept an older copy in the cache.
    ForgetOpenChecks();
    throw;
  }
  // With no other commit between the open checks' marks and this one, the
  // file moved on by this commit alone, and the cache holds no older copy of
  // a page it wrote (the lists above put the written ones in or let them
  // go): the marked pages are still what the file holds, now at the new
  // counter. An open under way keeps the counter it read; the next one finds
  // the mismatch.
  if (FOpenChecks.Known && FOpenChecks.Depth == 0 && headerBefore.CommitCounter == FOpenChecks.Counter)
    FOpenChecks.Counter = FFileHeader.CommitCounter;
}

void TKRVDiskPageManager::JoinChanges(int32_t from, int32_t into) {
  WriteHeldBack(from);
  if (FMultiUser && WorkOutlivedCutCommit(from)) KRVRaise(gDiskMessages, 30566);
  TKRVPageManager::JoinChanges(from, into);
  EndWork(from);
}

bool TKRVDiskPageManager::ReadStoredCommitCounter(int32_t& counter) {
  if (!FDatabaseFile.Opened()) return false;
  uint8_t bytes[4] = {};
  if (!FDatabaseFile.ReadBuffer(bytes, FHeaderPosition + KRVFileHeaderField::kCommitCounter, sizeof bytes))
    return false;
  counter = KRVGetI32LE(bytes);
  return true;
}

void TKRVDiskPageManager::KnowCommitCounter(int32_t counter) {
  FKnownCommitCounter = counter;
  FCommitCounterKnown = true;
}

void TKRVDiskPageManager::ForgetOpenChecks() {
  FOpenChecks.Known = false;
  FOpenChecks.Trusted = false;
  FOpenChecks.Tables.clear();
  ++FOpenChecks.Generation;
}

void TKRVDiskPageManager::BeginOpenChecks(const std::string& tableName) {
  if (!FMultiUser || FExclusive || !FDatabaseFile.Opened()) return;
  if (FOpenChecks.Depth++ > 0) return;
  TOpenChecks& c = FOpenChecks;
  c.CounterRead = ReadStoredCommitCounter(c.OpenCounter);
  c.Trusted = c.CounterRead && c.Known && c.OpenCounter == c.Counter;
  c.Unmarked = false;
  if (c.Trusted && std::find(c.Tables.begin(), c.Tables.end(), tableName) != c.Tables.end()) return;
  // One try: a busy lock only means this open checks its pages one by one.
  // Taking it plays back a dead writer's journal, which forgets the marks.
  bool locked = false;
  try {
    locked = LockDatabase();
    // Busy with a live journal: a commit is under way, or a dead writer's
    // journal is being played back, which must end before the open reads
    // a page (a page read half played back keeps the counter of its last
    // commit over other content). The lock's wait ends either.
    if (!locked && FJournal && FJournal->LooksLive()) locked = WaitOutLiveJournal(true);
  } catch (...) {
    locked = false;
  }
  if (!locked) return;
  int32_t counter = 0;
  if (!ReadStoredCommitCounter(counter)) {
    ForgetOpenChecks();
    UnlockDatabase();
    return;
  }
  c.Locked = true;
  c.CounterRead = true;
  c.OpenCounter = counter;
  if (!c.Known || counter != c.Counter) {
    // Pages marked at another counter may differ from the file now.
    ForgetOpenChecks();
    c.Known = true;
    c.Counter = counter;
  }
  c.Trusted = true;
}

void TKRVDiskPageManager::EndOpenChecks(const std::string& tableName, bool opened) {
  if (FOpenChecks.Depth <= 0 || --FOpenChecks.Depth > 0) return;
  TOpenChecks& c = FOpenChecks;
  const auto listed = std::find(c.Tables.begin(), c.Tables.end(), tableName);
  if (listed != c.Tables.end()) {
    if (c.Unmarked) c.Tables.erase(listed);
  } else if (c.Locked && opened && c.Known) {
    c.Tables.push_back(tableName);
  }
  if (c.Locked) {
    c.Locked = false;
    try {
      UnlockDatabase();
    } catch (...) {
      // The lock goes with the file handle at the latest.
    }
  }
  c.Trusted = false;
  c.CounterRead = false;
}

bool TKRVDiskPageManager::TrustsOpenOf(const std::string& tableName) {
  int32_t counter = 0;
  if (!FMultiUser || !FOpenChecks.Known || !ReadStoredCommitCounter(counter)) return false;
  const std::vector<std::string>& tables = FOpenChecks.Tables;
  return counter == FOpenChecks.Counter && std::find(tables.begin(), tables.end(), tableName) != tables.end();
}

bool TKRVDiskPageManager::OpenCommitCounter(int32_t& counter) {
  if (FOpenChecks.Depth > 0 && FOpenChecks.CounterRead) {
    counter = FOpenChecks.OpenCounter;
    return true;
  }
  return ReadStoredCommitCounter(counter);
}

bool TKRVDiskPageManager::RecoverJournal() {
  TKRVDatabaseLock lock(*this, 20230);
  return FCommit.Active ? false : RecoverJournalLocked();
}

bool TKRVDiskPageManager::RecoverJournalLocked() {
  // Whatever it finds, a call that does not raise leaves no playback owed.
  const bool played = PlayBackJournal();
  FPlaybackOwed = false;
  return played;
}

bool TKRVDiskPageManager::PayOwedPlayback() {
  if (!FPlaybackOwed || FCommit.Active || FCommitReplay) return true;
  try {
    RecoverJournal();
  } catch (const EKRVException&) {
    return false;
  }
  return !FPlaybackOwed;
}

bool TKRVDiskPageManager::PlayBackJournal() {
  if (!FJournal) {
    if (!FDatabaseFile.Opened()) return false;
    FJournal = std::make_unique<TKRVRollbackJournal>(FDatabaseFile.FileName());
  }
  // A writer no other process writes beside knows when it spent the
  // journal last; it reads the journal's state only when it has not.
  const bool alone = !FMultiUser && !DesignTimeMode && !FOpenedReadOnly &&
                     FDatabaseFile.AccessMode() == kKRVAccessReadWrite;
  if (!FJournal->LooksLive(alone)) return false;
  const bool writable = FDatabaseFile.AccessMode() == kKRVAccessReadWrite;
  TKRVJournalContent content;
  TKRVJournalDamage damage = TKRVJournalDamage::None;
  bool applies = FJournal->ReadLive(content, &damage) || damage != TKRVJournalDamage::None;
  // It must be the journal of this file at its last commit.
  applies = applies && JournalOfThisFile(content);
  // A whole journal of this file whose sizes no commit can have recorded
  // is not obeyed: it cannot be judged, as a header of an unknown version.
  if (applies && damage == TKRVJournalDamage::None && !JournalSizesPossible(content))
    damage = TKRVJournalDamage::Header;
  if (applies && damage != TKRVJournalDamage::None) {
    // A whole header over entries that cannot be played. When the file may
    // already hold part of the commit (its header shows the change, or its
    // length moved), the only before-images are kept and the file is
    // refused until a repair; so is a journal this program cannot judge (a
    // version or sizes it does not play).
    if (damage == TKRVJournalDamage::Header || JournalCommitReached(content)) {
      if (FAcceptDamagedJournal) {
        FDamagedJournalKept = true;
        return false;
      }
      KRVRaise(gDiskMessages, 30567, {FDatabaseFile.FileName(), FJournal->FileName()});
    }
    // No write of the commit reached the file (a commit's first write is
    // its header, with the counter raised): the writer died before its
    // journal was synced. (A bracket of the maps that leaves the header as
    // it was is never synced at all: a damaged journal of one is spent as
    // before.)
    applies = false;
  }
  if (!applies) {
    // Torn (never synced, so the file was not touched) or foreign: spent.
    if (writable) FJournal->Spend(false);
    return false;
  }
  if (!writable) KRVRaise(gDiskMessages, 30561, {FDatabaseFile.FileName()});
  FDatabaseFile.SetSize(content.FileSize);
  // An entry (or a piece of a long one) at a time: memory stays bounded
  // whatever the journal's size.
  FJournal->ReadLiveEntries([&](int64_t position, const uint8_t* bytes, uint32_t count) {
    if (count == 0) return;
    if (!bytes || KRVAllZero(bytes, count))
      ZeroRange(position, count);
    else
      FDatabaseFile.WriteBuffer(bytes, 10469, position, count);
  });
  FZeroPages.clear();
  FDatabaseFile.FlushFileBuffers();
  FJournal->Spend(true);
  DropSharedCache();
  FCommitCounterKnown = false;
  ForgetOpenChecks();
  return true;
}

bool TKRVDiskPageManager::JournalOfThisFile(const TKRVJournalContent& content) {
  // Under another name (the file and its journal renamed or copied
  // together, or the name written in another letter case) only the
  // identity ties it to this file: the bytes at H and a witness page.
  if (content.OtherName && (!content.HasIdentity || content.WitnessAt < 0)) return false;
  uint8_t bytes[TKRVFileHeader::kSize] = {};
  FDatabaseFile.ReadBufferChecked(bytes, 10464, content.DatabaseHeaderAt, sizeof bytes);
  // A header whose every byte is as the commit found it or as it leaves it
  // (the commit's first write cut short anywhere) is judged as the commit
  // found it: the rest of the bytes at H and the witness still have to
  // match.
  const bool headerOfTheCommit = content.HasHeaderImages && HeaderBetween(bytes, content);
  if (headerOfTheCommit) std::memcpy(bytes, content.HeaderBefore.data(), sizeof bytes);
  const TKRVFileHeader onDisk = TKRVFileHeader::Decode(bytes);
  if (std::memcmp(onDisk.Signature, KRVHeaderSearch::kSignature, KRVHeaderSearch::kSignatureSize) != 0 ||
      onDisk.PageSize != content.PageSize ||
      (onDisk.CommitCounter != content.CommitCounter &&
       onDisk.CommitCounter != static_cast<int32_t>(static_cast<uint32_t>(content.CommitCounter) + 1u)))
    return false;
  if (!content.HasIdentity) return true;
  // And its bytes at H as the commit found or left them, and the witness
  // page untouched: a journal of another file with the same name, page
  // size and counter is not played.
  namespace F = KRVJournalField;
  uint8_t region[F::kIdentitySize] = {};
  FDatabaseFile.ReadBufferChecked(region, 10464, content.DatabaseHeaderAt, sizeof region);
  if (headerOfTheCommit) std::memcpy(region, bytes, sizeof bytes);
  const uint32_t crc = TKRVRollbackJournal::Checksum(region, sizeof region);
  if (crc != content.IdentityBefore && crc != content.IdentityAfter) return false;
  if (content.WitnessAt < 0) return true;
  uint8_t witness[F::kWitnessSize] = {};
  FDatabaseFile.ReadBufferChecked(witness, 10464, content.WitnessAt, sizeof witness);
  return TKRVRollbackJournal::Checksum(witness, sizeof witness) == content.WitnessCRC;
}

bool TKRVDiskPageManager::HeaderBetween(const uint8_t* header, const TKRVJournalContent& content) {
  for (int i = 0; i < KRVJournalField::kHeaderImageSize; ++i)
    if (header[i] != content.HeaderBefore[static_cast<size_t>(i)] && header[i] != content.HeaderAfter[static_cast<size_t>(i)])
      return false;
  return true;
}

bool TKRVDiskPageManager::JournalSizesPossible(const TKRVJournalContent& content) {
  // A commit records the file's size before it and journals only bytes
  // inside that size (a cut tail whole, up to that size). The file the
  // commit left is at least as long when it grew or kept its length, and
  // shorter only by a tail the journal holds.
  namespace F = KRVJournalField;
  if (content.FileSize - F::kIdentitySize < content.DatabaseHeaderAt) return false;
  if (content.EntriesEnd > content.FileSize) return false;
  return content.FileSize <= std::max(FDatabaseFile.GetSize(), content.EntriesEnd);
}

bool TKRVDiskPageManager::JournalCommitReached(const TKRVJournalContent& content) {
  if (FDatabaseFile.GetSize() != content.FileSize) return true;
  if (content.HasIdentity) {
    uint8_t region[KRVJournalField::kIdentitySize] = {};
    return !FDatabaseFile.ReadBuffer(region, content.DatabaseHeaderAt, sizeof region) ||
           TKRVRollbackJournal::Checksum(region, sizeof region) != content.IdentityBefore;
  }
  uint8_t bytes[TKRVFileHeader::kSize] = {};
  return !FDatabaseFile.ReadBuffer(bytes, content.DatabaseHeaderAt, sizeof bytes) ||
         TKRVFileHeader::Decode(bytes).CommitCounter != content.CommitCounter;
}

int32_t TKRVDiskPageManager::ReclaimLostPages(const std::function<bool()>& alone) {
  if (!FFreeSpaceManager || FOpenedReadOnly || FChangesRefused || DesignTimeMode || !FDatabaseFile.Opened())
    return 0;
  TKRVDatabaseLock lock(*this, 20232);
  TFileAccess access(FDatabaseFile);
  if (!FReservedPages.empty() || !alone()) return 0;
  ReadHeader();
  if (FFileHeader.State != TKRVFileHeader::kStateConsistent) return 0;
  // A page reaches the file only through a commit, which writes it whole:
  // the magic and a change counter below the freed mark. A page marked used
  // that still reads as freed (the freed counter) or as never written (a
  // header of zeros, where the file grew) was handed out to a
  // transaction a crash ended. A header that is neither (damaged) is left
  // alone: its page may still be reached, and only a repair may judge it.
  std::vector<int32_t> lost;
  // Every page the maps and the file's length hold: the header's highest
  // page in use may have been left low by a torn write of the header.
  const int64_t inFile = (FileGetSize() - FFirstPagePosition) / std::max<int64_t>(PageSize(), 1);
  const auto last = static_cast<int32_t>(std::min<int64_t>(FFileHeader.TotalPageCount, inFile) - 1);
  uint8_t header[KRVPageHeader::kSize];
  int32_t highestKept = -1;
  // Each map page is read once for all the pages it covers.
  for (int32_t pageNo : FFreeSpaceManager->UsedPages(last)) {
    if (FFreeSpaceManager->IsServicePage(pageNo)) continue;
    if (!FDatabaseFile.ReadBuffer(header, GetPageOffset(pageNo), sizeof header)) {
      std::memset(header, 0, sizeof header);
    }
    // Freed: the freed counter, behind the magic or behind the zeros of a
    // page nobody wrote before it was freed.
    const bool magicZero = std::all_of(header, header + KRVPageHeader::kMagicSize, [](uint8_t b) { return b == 0; });
    const bool freed = (magicZero || std::memcmp(header, kKRVPageMagic, KRVPageHeader::kMagicSize) == 0) &&
                       KRVGetI32LE(header + KRVPageHeader::kChangeCounter) == kKRVFreedPageCounter;
    const bool neverWritten = std::all_of(header, header + sizeof header, [](uint8_t b) { return b == 0; });
    if (freed || neverWritten)
      lost.push_back(pageNo);
    else
      highestKept = pageNo;
  }
  if (lost.empty() && highestKept <= FFileHeader.HighestPageNo) return 0;
  InBracket(20232, [&] {
    for (int32_t pageNo : lost) FreePageNo(pageNo);
    // A highest page in use below a page that stays used would have the
    // file grow over that page.
    int32_t total = 0, highest = 0;
    ReadPageCounts(total, highest, true);
    if (highestKept > highest) WritePageCounts(total, highestKept);
  });
  return static_cast<int32_t>(lost.size());
}

int32_t TKRVDiskPageManager::CountConnection(const std::function<bool()>& alone) {
  if (!FFreeSpaceManager || FOpenedReadOnly || FChangesRefused || DesignTimeMode || !FDatabaseFile.Opened() ||
      FConnectionCounted)
    return 0;
  TKRVDatabaseLock lock(*this, 20232);
  TFileAccess access(FDatabaseFile);
  ReadHeader();
  // A file that needs a repair is left as it is, uncounted.
  if (FFileHeader.State != TKRVFileHeader::kStateConsistent) return 0;
  int32_t given = 0;
  int32_t count = 0;
  if (alone()) {
    // Nobody else is connected: any connection the file still counts ended
    // without a clean close, and may have left pages handed out.
    count = 1;
    if (!FFileHeader.ConnectionsKept() || FFileHeader.Connections() != 0) {
      try {
        given = ReclaimLostPages(alone);
      } catch (const EKRVException&) {
        // The pages stay marked used: the count keeps one connection more
        // than are open, so that the next opener alone looks again.
        count = std::max(FFileHeader.ConnectionsKept() ? FFileHeader.Connections() : 1, 1) + 1;
      }
      ReadHeader();
    }
  } else if (FFileHeader.ConnectionsKept()) {
    count = std::max(FFileHeader.Connections(), 0) + 1;
  } else {
    // Others are connected to a file that keeps no count: it stays so until
    // an opener alone has looked for lost pages.
    return given;
  }
  // Synced before this opener hands out any page: a crash from here on is
  // seen by the next opener alone. An opener that cannot count itself
  // hands out nothing: the open fails.
  try {
    WriteConnections(count);
    FDatabaseFile.FlushFileBuffers();
  } catch (const EKRVException& e) {
    KRVRaise(gDiskMessages, 30568, {FDatabaseFile.FileName(), std::string(e.what())});
  }
  FConnectionCounted = true;
  return given;
}

void TKRVDiskPageManager::UncountConnection() {
  if (!FConnectionCounted || !FDatabaseFile.Opened() || !FFreeSpaceManager) return;
  try {
    TKRVDatabaseLock lock(*this, 20232);
    TFileAccess access(FDatabaseFile);
    ReadHeader();
    // A file a repair or an older program rewrote meanwhile keeps no count.
    if (!FFileHeader.ConnectionsKept()) return;
    WriteConnections(std::max(FFileHeader.Connections() - 1, 0));
  } catch (const EKRVException&) {
    // Still counted: the next opener alone looks for lost pages, as after
    // a crash.
  }
}

void TKRVDiskPageManager::WriteConnections(int32_t count) {
  namespace F = KRVFileHeaderField;
  FFileHeader.SetConnections(count);
  uint8_t bytes[TKRVFileHeader::kSize];
  FFileHeader.Encode(bytes);
  FileWrite(bytes + F::kConnections, 10462, FHeaderPosition + F::kConnections,
            F::kConnectionsKept + 1 - F::kConnections);
}

void TKRVDiskPageManager::ZeroRange(int64_t position, int64_t count) {
  // Playing back must not need more room than the file had: what still
  // reads as zeros (a hole the file grew by) is left alone, and what the
  // cut-short commit wrote there is given back as a hole; only a file
  // system that cannot punch holes gets zeros written, over blocks the
  // file holds already.
  constexpr int64_t kPiece = 4096;
  static const uint8_t kZeros[kPiece] = {};
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kPiece]);
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min<int64_t>(kPiece - (position + done) % kPiece, count - done);
    const int64_t at = position + done;
    done += n;
    if (!FDatabaseFile.ReadBuffer(buffer.get(), at, n)) continue;  // past the end: zeros already
    if (std::memcmp(buffer.get(), kZeros, static_cast<size_t>(n)) == 0) continue;
    if (::fallocate(FDatabaseFile.Handle(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                    static_cast<off_t>(n)) == 0)
      continue;
    FDatabaseFile.WriteBuffer(kZeros, 10469, at, n);
  }
}

void TKRVDiskPageManager::DropSharedCache() {
  // The pages are read again from a file played back meanwhile.
  ContentMayChange();
  for (TKRVPage* page : FSharedCache.Pages()) {
    if (page == FPageInRead) continue;
    FSharedCache.Remove(page);
    DropPage(page);
  }
}

void TKRVDiskPageManager::WriteCommit(int32_t commitCounterBefore, bool sync) {
  // A read-only opener writes nothing, not even a journal: a journal left
  // behind by a write that then fails would have to be played back before
  // the next read-only open. One made read-only by another process's
  // connection would write under that process's cached pages.
  if (FOpenedReadOnly || FChangesRefused) {
    bool changes = !FCommitSpilled.empty() || !FCommit.Freed.empty();
    for (const auto& unit : FCommit.Units) changes = changes || unit.second.Dirty;
    if (changes && !FWriterAccount.empty())
      KRVRaise(gDiskMessages, 30569, {FDatabaseFile.FileName(), FWriterAccount});
    if (changes) KRVRaise(gDiskMessages, 30563, {FDatabaseFile.FileName()});
  }
  TKRVJournalContent journal;
  journal.DatabaseHeaderAt = FHeaderPosition;
  journal.CommitCounter = commitCounterBefore;
  journal.PageSize = PageSize();
  journal.FileSize = FCommit.OriginalSize;
  // Only units the commit wrote are journaled and written. A unit the commit
  // read first has its before-image; the others' are read from the file as
  // the journal is written, neighbours with one read, a batch at a time.
  // The units' entries; the session's pages in the temporary file (tens of
  // thousands in a long transaction) get theirs in order among them as the
  // journal is written (TCommitEntries), with no list of their own.
  std::vector<TKRVJournalEntryRef>& entries = FUnitEntries;
  entries.clear();
  // A page of which the commit changes a few parts is journaled and
  // written by those parts alone: the file's other bytes stay as they are.
  std::map<int64_t, const uint8_t*>& parted = FPartedUnits;
  ChangedParts(parted);
  size_t part = 0;
  for (auto& [position, unit] : FCommit.Units) {
    if (!unit.Dirty || unit.BeforeLength <= 0) continue;
    if (const auto found = parted.find(position); found != parted.end()) {
      for (; part < FChangedParts.size() && FChangedParts[part].Position == position; ++part) {
        const TChangedPart& p = FChangedParts[part];
        entries.push_back({position + p.Offset, found->second + p.Offset, static_cast<uint32_t>(p.Length)});
      }
      continue;
    }
    const uint32_t length = static_cast<uint32_t>(unit.BeforeLength);
    if (!unit.BeforeRead)
      entries.push_back({position, nullptr, length, true});
    else
      entries.push_back({position, unit.BeforeZero ? nullptr : unit.Before, length});
  }
  // The pages the commit frees without a unit: the four bytes of each one's
  // change counter, read as the journal is written (zeros where the file is
  // known to hold them). One in a tail the commit cuts is not written, and
  // saved whole with the tail; one past the file's size before the commit
  // has nothing to save.
  std::vector<int32_t>& freed = FCommitFreed;
  freed.assign(FCommit.Freed.begin(), FCommit.Freed.end());
  std::sort(freed.begin(), freed.end());
  std::erase_if(freed, [&](int32_t pageNo) {
    return GetPageOffset(pageNo) + KRVPageHeader::kChangeCounter + 4 > FCommit.Size;
  });
  if (!freed.empty()) {
    for (const int32_t pageNo : freed) {
      const int64_t position = GetPageOffset(pageNo);
      if (position + KRVPageHeader::kChangeCounter + 4 > FCommit.OriginalSize) continue;
      const bool zero = KnownZero(position, PageSize());
      entries.push_back({position + KRVPageHeader::kChangeCounter, nullptr, 4, !zero});
    }
    // In the order of the file, as the entries of the pages in the
    // temporary file are merged among them.
    std::sort(entries.begin(), entries.end(),
              [](const TKRVJournalEntryRef& a, const TKRVJournalEntryRef& b) { return a.Position < b.Position; });
  }
  const size_t tailFrom = entries.size();
  // A cut tail is saved whole, so that playing back restores it exactly.
  for (int64_t at = FCommit.Size; at < FCommit.OriginalSize; at += PageSize()) {
    auto it = FCommit.Units.find(at);
    if ((it != FCommit.Units.end() && it->second.Dirty) || CommitWritesSpilled(at)) continue;
    const int32_t count = static_cast<int32_t>(std::min<int64_t>(PageSize(), FCommit.OriginalSize - at));
    const uint32_t length = static_cast<uint32_t>(count);
    if (KnownZero(at, count))
      entries.push_back({at, nullptr, length});
    else if (it != FCommit.Units.end() && it->second.BeforeRead && it->second.BeforeLength == count)
      entries.push_back({at, it->second.Before, length});
    else
      entries.push_back({at, nullptr, length, true});
  }
  IdentifyJournal(journal);
  if (!FJournal) FJournal = std::make_unique<TKRVRollbackJournal>(FDatabaseFile.FileName());
  struct TEnd {
    TKRVDiskPageManager& M;
    ~TEnd() { M.EndCommit(); }
  } end{*this};
  // The units' entries and the pages from the temporary file by position,
  // then the cut tail's. Each of those pages has its before-image read from
  // the file as the journal is written (or zeros where the file is known to
  // hold them).
  struct TCommitEntries final : TKRVJournalEntrySource {
    TKRVDiskPageManager& M;
    const std::vector<TKRVJournalEntryRef>& Units;
    size_t TailFrom, Unit = 0, Spilled = 0;
    TCommitEntries(TKRVDiskPageManager& m, const std::vector<TKRVJournalEntryRef>& units, size_t tailFrom)
        : M(m), Units(units), TailFrom(tailFrom) {}
    void Restart() override { Unit = Spilled = 0; }
    bool Next(TKRVJournalEntryRef& entry) override {
      for (; Spilled < M.FCommitSpilled.size(); ++Spilled) {
        const int64_t position = M.GetPageOffset(M.FCommitSpilled[Spilled]);
        if (Unit < TailFrom && Units[Unit].Position < position) break;
        const int64_t length = std::clamp<int64_t>(M.FCommit.OriginalSize - position, 0, M.PageSize());
        if (length <= 0) continue;
        entry = {position, nullptr, static_cast<uint32_t>(length), !M.KnownZero(position, M.PageSize())};
        ++Spilled;
        return true;
      }
      if (Unit == Units.size()) return false;
      entry = Units[Unit++];
      return true;
    }
  } source(*this, entries, tailFrom);
  FJournal->Write(journal, source, sync, [this](int64_t position, uint8_t* into, int64_t count) {
    FDatabaseFile.ReadBufferChecked(into, 10464, position, count);
  });
  // The list of a large commit's units is not kept for the next.
  if (entries.capacity() > 4096) std::vector<TKRVJournalEntryRef>().swap(entries);
  // Neighbouring units go to the file with one call.
  std::vector<TKRVDatabaseFile::TPiece>& run = FCommitRun;
  run.clear();
  int64_t runAt = 0, runEnd = 0;
  auto writeRun = [&] {
    if (!run.empty()) FDatabaseFile.WriteBuffers(run.data(), static_cast<int>(run.size()), 10469, runAt);
    run.clear();
  };
  // Units kept in the temporary file come through a buffer of a bounded
  // number of pages, which a run written empties.
  const size_t batchPages = std::max<size_t>(1, SpillBatchBytes / static_cast<size_t>(PageSize()));
  size_t batchUsed = 0;
  const auto batchBuffer = [&] {
    if (FSpillBatch.size() < batchPages * PageSize()) FSpillBatch.resize(batchPages * PageSize());
    return FSpillBatch.data() + batchUsed++ * PageSize();
  };
  // The session's pages in the temporary file come in a window of as many,
  // read ahead with a call per run of neighbouring slots; a run written
  // empties it.
  size_t spilled = 0;
  size_t aheadFrom = 0, aheadCount = 0;
  const auto writeSpilledBefore = [&](int64_t limit) {
    for (; spilled < FCommitSpilled.size(); ++spilled) {
      const int64_t position = GetPageOffset(FCommitSpilled[spilled]);
      if (position >= limit) break;
      const int64_t count = std::min<int64_t>(PageSize(), FCommit.Size - position);
      if (count <= 0) continue;
      const bool refill = spilled >= aheadFrom + aheadCount;
      if (run.empty() || refill || batchUsed == batchPages ||
          (position != runEnd && !JoinUnchanged(run, runEnd, position))) {
        writeRun();
        batchUsed = 0;
        runAt = position;
      }
      if (refill) {
        aheadFrom = spilled;
        aheadCount = std::min(batchPages, FCommitSpilled.size() - spilled);
        if (FSpillAhead.size() < batchPages * PageSize()) FSpillAhead.resize(batchPages * PageSize());
        ReadCommitSpilled(aheadFrom, aheadCount, FSpillAhead.data());
      }
      run.push_back({FSpillAhead.data() + (spilled - aheadFrom) * PageSize(), count});
      runEnd = position + count;
    }
  };
  part = 0;
  for (const auto& [position, unit] : FCommit.Units) {
    writeSpilledBefore(position);
    if (!unit.Dirty) continue;
    const int64_t count = std::min(static_cast<int64_t>(unit.Size), FCommit.Size - position);
    if (count <= 0) continue;
    if (parted.count(position) != 0) {
      for (; part < FChangedParts.size() && FChangedParts[part].Position == position; ++part) {
        const TChangedPart& p = FChangedParts[part];
        const int64_t at = position + p.Offset;
        if (run.empty() || (at != runEnd && !JoinUnchanged(run, runEnd, at))) {
          writeRun();
          batchUsed = 0;
          runAt = at;
        }
        run.push_back({unit.After + p.Offset, p.Length});
        runEnd = at + p.Length;
      }
      continue;
    }
    if (run.empty() || (unit.AfterSlot >= 0 && batchUsed == batchPages) ||
        (position != runEnd && !JoinUnchanged(run, runEnd, position))) {
      writeRun();
      batchUsed = 0;
      runAt = position;
    }
    const uint8_t* after = unit.After;
    if (unit.AfterSlot >= 0) {
      uint8_t* into = batchBuffer();
      ReadUnitSlot(unit, into);
      after = into;
    }
    run.push_back({after, count});
    runEnd = position + count;
  }
  writeSpilledBefore(INT64_MAX);
  writeRun();
  // The freed pages' marks, each where it stands.
  for (const int32_t pageNo : freed)
    FDatabaseFile.WriteBuffer(kFreedMark, 10469, GetPageOffset(pageNo) + KRVPageHeader::kChangeCounter, 4);
  std::vector<uint8_t>().swap(FSpillBatch);
  std::vector<uint8_t>().swap(FSpillAhead);
  // The before-images of a large commit's parts are not kept for the next.
  if (FPartBefores.size() > (size_t{1} << 20)) std::vector<uint8_t>().swap(FPartBefores);
  if (FCommit.Size != FCommit.OriginalSize) FDatabaseFile.SetSize(FCommit.Size);
  if (sync) FDatabaseFile.FlushFileBuffers();
  // The commit is done only once the spent mark is on the disk too: a mark
  // lost to a power failure would let the next opener play the journal back
  // and undo a commit whose caller was already told it succeeded.
  FJournal->Spend(sync);
  // The commit is in the file: what is known to be zeros follows it.
  if (FMultiUser || DesignTimeMode) {
    FZeroPages.clear();
    return;
  }
  if (FCommit.GrownFrom >= 0 && FCommit.GrownTo > FCommit.GrownFrom) {
    if (FZeroPages.size() < static_cast<size_t>(FCommit.GrownTo)) FZeroPages.resize(static_cast<size_t>(FCommit.GrownTo));
    for (int64_t p = FCommit.GrownFrom; p < FCommit.GrownTo; ++p) FZeroPages[static_cast<size_t>(p)] = true;
  }
  for (const auto& [position, unit] : FCommit.Units)
    if (unit.Dirty) ForgetZero(position);
  for (const int32_t pageNo : FCommitSpilled) ForgetZero(GetPageOffset(pageNo));
  for (const int32_t pageNo : freed) ForgetZero(GetPageOffset(pageNo));
  if (FCommit.Size < FCommit.OriginalSize && FCommit.Size >= FFirstPagePosition) {
    const size_t pages = static_cast<size_t>((FCommit.Size - FFirstPagePosition) / PageSize());
    if (FZeroPages.size() > pages) FZeroPages.resize(pages);
  }
}

namespace {

// Parts are compared this many bytes at a time; two changed parts closer
// than a file system block go as one (a write call costs more than the
// bytes between them).
constexpr int32_t kPartGrain = 64;
constexpr int32_t kPartGap = 4096;

}  // namespace

void TKRVDiskPageManager::ChangedParts(std::map<int64_t, const uint8_t*>& parted) {
  FChangedParts.clear();
  parted.clear();
  const int32_t size = PageSize();
  size_t room = CommitChangedPartsBytes / static_cast<size_t>(size);
  if (room == 0) return;
  // Whole pages the file already holds, their after-image in memory.
  std::vector<int64_t>& toRead = FPartsToRead;
  toRead.clear();
  for (const auto& [position, unit] : FCommit.Units) {
    if (!unit.Dirty || !unit.After || unit.AfterSlot >= 0 || position < FFirstPagePosition || unit.Size != size ||
        unit.BeforeLength != size || unit.BeforeZero || position + size > FCommit.Size)
      continue;
    if (room-- == 0) break;
    if (unit.BeforeRead && unit.Before) {
      parted[position] = unit.Before;
    } else {
      parted[position] = nullptr;
      toRead.push_back(position);
    }
  }
  if (FPartBefores.size() < toRead.size() * static_cast<size_t>(size))
    FPartBefores.resize(toRead.size() * static_cast<size_t>(size));
  for (size_t i = 0; i < toRead.size();) {
    size_t end = i + 1;
    while (end < toRead.size() && toRead[end] == toRead[end - 1] + size) ++end;
    uint8_t* into = FPartBefores.data() + i * static_cast<size_t>(size);
    FDatabaseFile.ReadBufferChecked(into, 10464, toRead[i], static_cast<int64_t>(end - i) * size);
    for (; i < end; ++i) parted[toRead[i]] = FPartBefores.data() + i * static_cast<size_t>(size);
  }
  for (const auto& [partedAt, before] : parted) {
    // A plain copy: a lambda may not take a structured binding in every
    // compiler the fuzzing build uses.
    const auto position = partedAt;
    TCommitUnit& unit = FCommit.Units.find(position)->second;
    uint8_t* after = unit.After;
    const size_t partsBefore = FChangedParts.size();
    int32_t start = -1, end = -1;
    auto add = [&](int32_t at, int32_t n) {
      if (start >= 0 && at - end < kPartGap) {
        end = at + n;
        return;
      }
      if (start >= 0) FChangedParts.push_back({position, start, end - start});
      start = at;
      end = at + n;
    };
    // An enciphered page's data changed at one place is changed from there
    // to its end (each block's code depends on every block before it): the
    // rest is not compared.
    const int32_t header = unit.Enciphered ? kPageHeaderSize : size;
    for (int32_t at = 0; at < header; at += kPartGrain) {
      const int32_t n = std::min(kPartGrain, header - at);
      if (std::memcmp(before + at, after + at, static_cast<size_t>(n)) != 0) add(at, n);
    }
    for (int32_t at = header; at < size; at += kPartGrain) {
      const int32_t n = std::min(kPartGrain, size - at);
      if (std::memcmp(before + at, after + at, static_cast<size_t>(n)) == 0) continue;
      add(at, size - at);
      break;
    }
    if (start >= 0) FChangedParts.push_back({position, start, end - start});
    if (unit.Page && start == 0 && FChangedParts.size() == partsBefore + 1 && OnlyCounterRaised(before, after, end)) {
      // A session's page written back as the file holds it (rows removed
      // and put back the same): left as it is, its change counter too, so
      // no other process reads it again for nothing.
      FChangedParts.resize(partsBefore);
      std::memcpy(after + KRVPageHeader::kChangeCounter, before + KRVPageHeader::kChangeCounter, 4);
      unit.Page->SetChangeCounter(KRVGetI32LE(before + KRVPageHeader::kChangeCounter));
      unit.Dirty = false;
    }
  }
}

bool TKRVDiskPageManager::OnlyCounterRaised(const uint8_t* before, const uint8_t* after, int32_t end) const {
  // The unit's only changed part starts at 0 and ends at `end`: the bytes
  // after it are the same.
  constexpr int32_t counterAt = KRVPageHeader::kChangeCounter;
  if (end < counterAt + 4 || end > PageSize()) return false;
  if (std::memcmp(before, after, counterAt) != 0 ||
      std::memcmp(before + counterAt + 4, after + counterAt + 4, static_cast<size_t>(end - counterAt - 4)) != 0)
    return false;
  // A page in use whose counter the commit raised by one from the file's;
  // never a freed page's mark.
  const int32_t was = KRVGetI32LE(before + counterAt);
  return was != kKRVFreedPageCounter && NextChangeCounter(was) == KRVGetI32LE(after + counterAt);
}

bool TKRVDiskPageManager::JoinUnchanged(std::vector<TKRVDatabaseFile::TPiece>& run, int64_t from, int64_t to) {
  const int32_t size = PageSize();
  if (to <= from || static_cast<size_t>(to - from) > CommitJoinBytes || from < FFirstPagePosition) return false;
  // Every byte between lies in a page of changed parts: the commit holds it
  // as the file has it.
  const size_t mark = run.size();
  for (int64_t at = from; at < to;) {
    const int64_t unitPosition = FFirstPagePosition + (at - FFirstPagePosition) / size * size;
    const auto found = FPartedUnits.find(unitPosition);
    if (found == FPartedUnits.end()) {
      run.resize(mark);
      return false;
    }
    const int64_t end = std::min<int64_t>(to, unitPosition + size);
    run.push_back({FCommit.Units.find(unitPosition)->second.After + (at - unitPosition), end - at});
    at = end;
  }
  return true;
}

void TKRVDiskPageManager::IdentifyJournal(TKRVJournalContent& journal) {
  namespace F = KRVJournalField;
  // The bytes at H as they are now and as the commit leaves them.
  uint8_t region[F::kIdentitySize];
  std::memcpy(region, CommitRegion(), sizeof region);
  journal.IdentityBefore = TKRVRollbackJournal::Checksum(region, sizeof region);
  static_assert(F::kHeaderImageSize == TKRVFileHeader::kSize && F::kHeaderImageSize <= F::kIdentitySize);
  std::memcpy(journal.HeaderBefore.data(), region, F::kHeaderImageSize);
  const int64_t end = FHeaderPosition + F::kIdentitySize;
  for (const auto& [position, unit] : FCommit.Units) {
    // Units in the temporary file are pages, all of them past H's bytes.
    if (!unit.Dirty || position >= end || position + unit.Size <= FHeaderPosition || !unit.After) continue;
    const int64_t from = std::max(position, FHeaderPosition), to = std::min(position + unit.Size, end);
    std::memcpy(region + (from - FHeaderPosition), unit.After + (from - position), static_cast<size_t>(to - from));
  }
  journal.IdentityAfter = TKRVRollbackJournal::Checksum(region, sizeof region);
  std::memcpy(journal.HeaderAfter.data(), region, F::kHeaderImageSize);
  journal.HasHeaderImages = true;
  // A witness: the header of a page the commit neither writes nor cuts,
  // preferably a live one (its change counter started random).
  journal.WitnessAt = -1;
  const int64_t limit = std::min(FCommit.Size, FCommit.OriginalSize);
  int tried = 0;
  for (int64_t at = FFirstPagePosition; at + F::kWitnessSize <= limit && tried < 16; at += PageSize()) {
    auto it = FCommit.Units.find(at);
    if ((it != FCommit.Units.end() && it->second.Dirty) || CommitWritesSpilled(at) ||
        FCommit.Freed.contains(static_cast<int32_t>((at - FFirstPagePosition) / PageSize())))
      continue;
    uint8_t bytes[F::kWitnessSize];
    if (!FDatabaseFile.ReadBuffer(bytes, at, sizeof bytes)) break;
    ++tried;
    const bool live = std::memcmp(bytes, kKRVPageMagic, KRVPageHeader::kMagicSize) == 0;
    if (journal.WitnessAt < 0 || live) {
      journal.WitnessAt = at;
      journal.WitnessCRC = TKRVRollbackJournal::Checksum(bytes, sizeof bytes);
    }
    if (live) break;
  }
  journal.HasIdentity = true;
}

bool TKRVDiskPageManager::KnownZero(int64_t unitPosition, int64_t unitSize) const {
  // Another process may write the file in multi-user mode, and another
  // program between the accesses of design-time mode.
  if (FMultiUser || DesignTimeMode || unitPosition < FFirstPagePosition || unitSize != PageSize()) return false;
  const int64_t pageNo = (unitPosition - FFirstPagePosition) / PageSize();
  if ((unitPosition - FFirstPagePosition) % PageSize() != 0) return false;
  // Only whole pages inside the file as it was before the commit.
  if (FCommit.OriginalSize - unitPosition < unitSize) return false;
  return static_cast<size_t>(pageNo) < FZeroPages.size() && FZeroPages[static_cast<size_t>(pageNo)];
}

void TKRVDiskPageManager::ForgetZero(int64_t position) {
  if (position < FFirstPagePosition || FZeroPages.empty()) return;
  const size_t pageNo = static_cast<size_t>((position - FFirstPagePosition) / PageSize());
  if (pageNo < FZeroPages.size()) FZeroPages[pageNo] = false;
}

// ------------------------------------------------- the file as seen here

uint8_t* TKRVDiskPageManager::TakeBuffer() {
  const int32_t size = std::max<int32_t>(PageSize(), TKRVFileHeader::kSize);
  ++FBuffersInUse;
  if (FBufferSize == size && !FFreeBuffers.empty()) {
    uint8_t* buffer = FFreeBuffers.back();
    FFreeBuffers.pop_back();
    return buffer;
  }
  if (FBufferSize != size) {
    FFreeBuffers.clear();
    FSlabs.clear();
    FSlabsUsed = 0;
    FSlabBuffersUsed = kSlabBuffers;
    FBufferSize = size;
  }
  if (FSlabBuffersUsed == kSlabBuffers) {
    if (FSlabsUsed == FSlabs.size())
      FSlabs.push_back(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(size) * kSlabBuffers));
    ++FSlabsUsed;
    FSlabBuffersUsed = 0;
  }
  return FSlabs[FSlabsUsed - 1].get() + static_cast<size_t>(size) * FSlabBuffersUsed++;
}

const uint8_t* TKRVDiskPageManager::CommitRegion() {
  if (!FCommit.RegionRead) {
    // Bytes past the file's end read as zeros.
    std::memset(FCommitRegion, 0, sizeof FCommitRegion);
    FDatabaseFile.ReadBufferChecked(FCommitRegion, 10464, FHeaderPosition, sizeof FCommitRegion);
    FCommit.RegionRead = true;
  }
  return FCommitRegion;
}

void TKRVDiskPageManager::EndCommit() {
  if (!FCommit.Slots.empty()) {
    TKRVSpillFile& spill = SpillFile();
    for (int64_t slot : FCommit.Slots) spill.Give(slot);
  }
  FCommit = TCommitWrites{};
  std::vector<int32_t>().swap(FCommitSpilled);
  std::vector<int32_t>().swap(FCommitFreed);
  FCommitSpilledFrom = nullptr;
  FCommitBufferBytes = -1;
  FFreeBuffers.clear();
  FBuffersInUse = 0;
  FSlabsUsed = 0;
  FSlabBuffersUsed = kSlabBuffers;
  if (FSlabs.size() > 1) FSlabs.resize(1);
}

TKRVDiskPageManager::TCommitUnit* TKRVDiskPageManager::CommitUnit(int64_t position, int64_t count,
                                                                  int64_t& unitPosition, bool write) {
  int64_t unitSize = 0;
  if (position >= FHeaderPosition && position + count <= FHeaderPosition + TKRVFileHeader::kSize) {
    unitPosition = FHeaderPosition;
    unitSize = TKRVFileHeader::kSize;
  } else if (position >= FFirstPagePosition) {
    unitPosition = FFirstPagePosition + (position - FFirstPagePosition) / PageSize() * PageSize();
    unitSize = PageSize();
    if (position + count > unitPosition + unitSize) return nullptr;
  } else {
    return nullptr;
  }
  auto it = FCommit.Units.find(unitPosition);
  if (it != FCommit.Units.end()) {
    TCommitUnit& found = it->second;
    if (found.AfterSlot >= 0) {
      // Read or changed again: back in memory.
      uint8_t* after = TakeBuffer();
      ReadUnitSlot(found, after);
      found.After = after;
      found.AfterSlot = -1;
      found.SessionSlot = false;
    }
    return &found;
  }
  if (FBuffersInUse >= CommitBufferLimit()) MoveCommitUnitsOut();
  // A page the commit frees without a unit (MarkFreed) is read or written
  // now: the unit carries the mark from here on, unless this write
  // replaces every byte of the page.
  bool marked = false;
  if (!FCommit.Freed.empty() && unitPosition >= FFirstPagePosition) {
    const int32_t pageNo = static_cast<int32_t>((unitPosition - FFirstPagePosition) / PageSize());
    marked = FCommit.Freed.erase(pageNo) > 0;
  }
  TCommitUnit unit;
  unit.Size = static_cast<int32_t>(unitSize);
  // The part of the unit inside the file's size before the commit.
  unit.BeforeLength = static_cast<int32_t>(std::clamp<int64_t>(FCommit.OriginalSize - unitPosition, 0, unitSize));
  if (write && position == unitPosition && count == unitSize &&
      !(unitPosition == FHeaderPosition && unitSize == TKRVFileHeader::kSize && unit.BeforeLength == unitSize)) {
    // The caller overwrites all of After (or lends its own buffer for it);
    // the before-image is read as the journal is written.
    unit.BeforeZero = KnownZero(unitPosition, unitSize);
    unit.BeforeRead = unit.BeforeZero;
    return &FCommit.Units.emplace(unitPosition, std::move(unit)).first->second;
  }
  unit.After = TakeBuffer();
  if (unitPosition == FHeaderPosition && unitSize == TKRVFileHeader::kSize && unit.BeforeLength == unitSize) {
    // The header's before-image is the start of the bytes at H.
    unit.Before = TakeBuffer();
    std::memcpy(unit.Before, CommitRegion(), static_cast<size_t>(unitSize));
    std::memcpy(unit.After, unit.Before, static_cast<size_t>(unitSize));
    return &FCommit.Units.emplace(unitPosition, std::move(unit)).first->second;
  }
  unit.Before = TakeBuffer();
  unit.BeforeZero = KnownZero(unitPosition, unitSize);
  if (unit.BeforeZero)
    std::memset(unit.Before, 0, static_cast<size_t>(unitSize));
  else if (unit.BeforeLength > 0)
    unit.BeforeRead = FDatabaseFile.ReadBuffer(unit.Before, unitPosition, unit.BeforeLength);
  if (unit.BeforeZero) {
  } else if (unit.BeforeRead) {
    std::memset(unit.Before + unit.BeforeLength, 0, static_cast<size_t>(unitSize - unit.BeforeLength));
  } else {
    std::memset(unit.Before, 0, static_cast<size_t>(unitSize));
  }
  // What the commit sees there: the file's bytes up to its current size (a
  // cut tail grown again is zeros).
  const int64_t seen = std::clamp<int64_t>(FCommit.Size - unitPosition, 0, unitSize);
  std::memcpy(unit.After, unit.Before, static_cast<size_t>(seen));
  std::memset(unit.After + seen, 0, static_cast<size_t>(unitSize - seen));
  if (marked) {
    KRVPutI32LE(unit.After + KRVPageHeader::kChangeCounter, kKRVFreedPageCounter);
    unit.Dirty = true;
  }
  return &FCommit.Units.emplace(unitPosition, std::move(unit)).first->second;
}

void TKRVDiskPageManager::GiveBuffer(uint8_t* buffer) {
  FFreeBuffers.push_back(buffer);
  --FBuffersInUse;
}

void TKRVDiskPageManager::MoveCommitUnitsOut() {
  const int64_t keep = FBuffersInUse / 2;
  for (auto it = FCommit.Units.begin(); it != FCommit.Units.end() && FBuffersInUse > keep;) {
    const int64_t position = it->first;
    TCommitUnit& unit = it->second;
    const bool page =
        position >= FFirstPagePosition && unit.Size == PageSize() && unit.After && !unit.Borrowed && !unit.Filling;
    if (!page || (FFreeSpaceManager && FFreeSpaceManager->IsServicePage(static_cast<int32_t>(
                                           (position - FFirstPagePosition) / PageSize())))) {
      ++it;
      continue;
    }
    if (!unit.Dirty) {
      GiveBuffer(unit.After);
      if (unit.Before) GiveBuffer(unit.Before);
      it = FCommit.Units.erase(it);
      continue;
    }
    TKRVSpillFile& spill = SpillFile();
    const int64_t slot = spill.Take();
    FCommit.Slots.push_back(slot);
    spill.Write(slot, unit.After);
    GiveBuffer(unit.After);
    unit.After = nullptr;
    unit.AfterSlot = slot;
    if (unit.Before) {
      GiveBuffer(unit.Before);
      unit.Before = nullptr;
      // The journal reads it from the file, which the commit has not
      // written yet.
      if (!unit.BeforeZero) unit.BeforeRead = false;
    }
    ++it;
  }
}

bool TKRVDiskPageManager::FileRead(void* buffer, int64_t position, int64_t count, int64_t* got) {
  if (FCommit.Active) {
    int64_t unitPosition = 0;
    if (TCommitUnit* unit = CommitUnit(position, count, unitPosition)) {
      std::memcpy(buffer, unit->After + (position - unitPosition), static_cast<size_t>(count));
      if (got) *got = count;
      return true;
    }
  }
  if (!FDatabaseFile.ReadBuffer(buffer, position, count)) return false;
  // A read stops at the file's end; the file's position says where.
  if (got) *got = FDatabaseFile.GetPosition() - position;
  return true;
}

void TKRVDiskPageManager::FileReadChecked(void* buffer, int32_t errorCode, int64_t position, int64_t count) {
  if (FCommit.Active) {
    int64_t unitPosition = 0;
    if (TCommitUnit* unit = CommitUnit(position, count, unitPosition)) {
      std::memcpy(buffer, unit->After + (position - unitPosition), static_cast<size_t>(count));
      return;
    }
  }
  FDatabaseFile.ReadBufferChecked(buffer, errorCode, position, count);
}

void TKRVDiskPageManager::FileWrite(const void* buffer, int32_t errorCode, int64_t position, int64_t count,
                                    bool borrow) {
  if (FCommit.Active) {
    int64_t unitPosition = 0;
    TCommitUnit* unit = CommitUnit(position, count, unitPosition, true);
    // Every write of a commit lies in the header or in one page.
    if (!unit) KRVRaise(gDiskMessages, 10477, {static_cast<long long>(position + count), static_cast<int>(PageSize())});
    unit->Dirty = true;
    if (borrow && position == unitPosition && count == unit->Size) {
      unit->After = static_cast<uint8_t*>(const_cast<void*>(buffer));
      unit->Borrowed = true;
      return;
    }
    if (!unit->After) {
      // Entered by this write of all its bytes.
      unit->After = TakeBuffer();
    } else if (unit->Borrowed) {
      // Changed in part: from now on the unit's own copy.
      uint8_t* own = TakeBuffer();
      std::memcpy(own, unit->After, static_cast<size_t>(unit->Size));
      unit->After = own;
      unit->Borrowed = false;
    }
    std::memcpy(unit->After + (position - unitPosition), buffer, static_cast<size_t>(count));
    return;
  }
  ForgetZero(position);
  FDatabaseFile.WriteBuffer(buffer, errorCode, position, count);
}

TKRVDiskPageManager::TCommitUnit& TKRVDiskPageManager::WholeCommitUnit(int64_t position) {
  int64_t unitPosition = 0;
  TCommitUnit* unit = FCommit.Active ? CommitUnit(position, PageSize(), unitPosition, true) : nullptr;
  // Only a commit writes pages this way, each page a unit of its own.
  if (!unit || unitPosition != position || unit->Size != PageSize())
    KRVRaise(gDiskMessages, 10477, {static_cast<long long>(position + PageSize()), static_cast<int>(PageSize())});
  unit->Dirty = true;
  if (!unit->After || unit->Borrowed) {
    // Entered by this write, or lent by an earlier one: the unit's own bytes
    // from now on (all of them written by the caller).
    unit->After = TakeBuffer();
    unit->Borrowed = false;
  }
  return *unit;
}

int64_t TKRVDiskPageManager::FileGetSize() { return FCommit.Active ? FCommit.Size : FDatabaseFile.GetSize(); }

void TKRVDiskPageManager::FileSetSize(int64_t size) {
  if (FCommit.Active) {
    FCommit.Size = size;
    return;
  }
  FDatabaseFile.SetSize(size);
}

// ------------------------------------------------------- page encryption

// The cipher routines' false answers are not looked at: a wrong result
// shows as a CRC mismatch.

void TKRVDiskPageManager::MakePasswordCheckBlock() {
  FPasswordBlock.CipherId = FPassword.CipherId;
  // The top value never occurs.
  for (uint8_t& b : FPasswordBlock.CheckBytes)
    b = static_cast<uint8_t>(KRVRandom(KRVPasswordBlockField::kCheckByteRange));
  FPasswordBlock.CRC = CalcCRC32(0, FPasswordBlock.CheckBytes, sizeof FPasswordBlock.CheckBytes);
  FPageCiphers.Encrypt(FPasswordBlock.CipherId, FPasswordBlock.CheckBytes, sizeof FPasswordBlock.CheckBytes);
}

void TKRVDiskPageManager::TestPassword() {
  FPassword.CipherId = FPasswordBlock.CipherId;
  // The copy in memory keeps the deciphered bytes; the file is not changed.
  FPageCiphers.Decrypt(FPasswordBlock.CipherId, FPasswordBlock.CheckBytes, sizeof FPasswordBlock.CheckBytes);
  if (CalcCRC32(0, FPasswordBlock.CheckBytes, sizeof FPasswordBlock.CheckBytes) != FPasswordBlock.CRC)
    KRVRaise(gDiskMessages, 30445);
}

bool TKRVDiskPageManager::EncipherPageBytes(uint8_t* buffer) {
  uint8_t* data = buffer + kPageHeaderSize;
  const int32_t size = PageSize() - kPageHeaderSize;
  buffer[KRVPageHeader::kCipherId] = FPassword.CipherId;
  KRVPutU32LE(buffer + KRVPageHeader::kCRC, CalcCRC32(0, data, size));
  return FPageCiphers.Encrypt(FPassword.CipherId, data, size);
}

void TKRVDiskPageManager::DecipherPageBytes(uint8_t* buffer) {
  FPageCiphers.Decrypt(buffer[KRVPageHeader::kCipherId], buffer + kPageHeaderSize, PageSize() - kPageHeaderSize);
}

bool TKRVDiskPageManager::Enciphers(int32_t pageNo, bool mayEncrypt) const {
  return IsEncrypted() && mayEncrypt && !(FFreeSpaceManager && FFreeSpaceManager->IsServicePage(pageNo));
}

// ------------------------------------- changed pages in the temporary file

void TKRVDiskPageManager::EncodeSpilled(const TKRVPage* page, uint8_t* out) {
  std::memcpy(out, page->GetBuffer(), PageSize());
  if (Enciphers(page->PageNo(), page->MayEncrypt()) && !EncipherPageBytes(out))
    KRVRaise(gDiskMessages, 30455, {page->PageNo()});
}

void TKRVDiskPageManager::EncodeSpilledPages(const TKRVPage* const* pages, size_t count, uint8_t* out) {
  std::vector<uint8_t*>& outs = FEncodeOuts;
  outs.clear();
  for (size_t i = 0; i < count; ++i) outs.push_back(out + i * PageSize());
  EncodePagesInto(pages, count, outs.data());
}

void TKRVDiskPageManager::EncodePagesInto(const TKRVPage* const* pages, size_t count, uint8_t* const* outs) {
  // As EncodeSpilled on each, the pages enciphered side by side.
  std::vector<uint8_t*>& data = FEncipherRun;
  data.clear();
  int32_t first = -1;
  const int32_t size = PageSize() - kPageHeaderSize;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* buffer = outs[i];
    std::memcpy(buffer, pages[i]->GetBuffer(), PageSize());
    if (!Enciphers(pages[i]->PageNo(), pages[i]->MayEncrypt())) continue;
    buffer[KRVPageHeader::kCipherId] = FPassword.CipherId;
    KRVPutU32LE(buffer + KRVPageHeader::kCRC, CalcCRC32(0, buffer + kPageHeaderSize, size));
    data.push_back(buffer + kPageHeaderSize);
    if (first < 0) first = pages[i]->PageNo();
  }
  if (!data.empty() &&
      !FPageCiphers.EncryptMany(FPassword.CipherId, data.data(), static_cast<int32_t>(data.size()), size))
    KRVRaise(gDiskMessages, 30455, {first});
}

void TKRVDiskPageManager::DecodeSpilled(TKRVPage* page) {
  if (Enciphers(page->PageNo(), page->MayEncrypt())) DecipherPageData(page);
}

void TKRVDiskPageManager::WriteSpilledPage(int32_t pageNo, const TSpilledPage& spilled) {
  const int32_t counter = NextChangeCounter(spilled.ChangeCounter);
  const int64_t position = GetPageOffset(pageNo);
  int64_t unitPosition = 0;
  TCommitUnit* unit = CommitUnit(position, PageSize(), unitPosition, true);
  if (!unit || unit->After || unitPosition != position) {
    // Already in the commit (never for a page of a session's own): as any write.
    std::vector<uint8_t>& bytes = FSpillBytes;
    bytes.resize(PageSize());
    SpillFile().Read(spilled.Slot, bytes.data());
    // The header, change counter included, is never enciphered.
    KRVPutI32LE(bytes.data() + KRVPageHeader::kChangeCounter, counter);
    FileWrite(bytes.data(), 10469, position, PageSize());
    return;
  }
  unit->Dirty = true;
  unit->AfterSlot = spilled.Slot;
  unit->SessionSlot = true;
  unit->SlotCounter = counter;
}

int64_t TKRVDiskPageManager::CommitBufferLimit() const {
  const int64_t bytes = FCommitBufferBytes >= 0 ? FCommitBufferBytes : TKRVPageManager::SpillThreshold;
  return std::max<int64_t>(bytes / std::max<int32_t>(FBufferSize, 1), 8);
}

bool TKRVDiskPageManager::CommitWritesSpilled(int64_t position) const {
  const int64_t from = position - FFirstPagePosition;
  if (FCommitSpilled.empty() || from < 0 || from % PageSize() != 0) return false;
  return std::binary_search(FCommitSpilled.begin(), FCommitSpilled.end(), static_cast<int32_t>(from / PageSize()));
}

void TKRVDiskPageManager::ReadCommitSpilled(size_t from, size_t count, uint8_t* into) {
  std::vector<int64_t>& slots = FAheadSlots;
  std::vector<uint8_t*>& at = FAheadInto;
  slots.clear();
  at.clear();
  for (size_t i = 0; i < count; ++i) {
    slots.push_back(FCommitSpilledFrom->Find(FCommitSpilled[from + i])->Slot);
    at.push_back(into + i * PageSize());
  }
  SpillFile().ReadMany(slots.data(), at.data(), count);
  // The header, change counter included, is never enciphered.
  for (size_t i = 0; i < count; ++i)
    KRVPutI32LE(at[i] + KRVPageHeader::kChangeCounter,
                NextChangeCounter(FCommitSpilledFrom->Find(FCommitSpilled[from + i])->ChangeCounter));
}

void TKRVDiskPageManager::ReadUnitSlot(const TCommitUnit& unit, uint8_t* into) {
  SpillFile().Read(unit.AfterSlot, into);
  if (unit.SessionSlot) KRVPutI32LE(into + KRVPageHeader::kChangeCounter, unit.SlotCounter);
}
