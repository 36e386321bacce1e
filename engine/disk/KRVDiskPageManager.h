// The page manager of one database file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/disk/KRVDatabaseFile.h"
#include "engine/disk/KRVDiskTablePagesCacheManager.h"
#include "engine/disk/KRVFileFormat.h"
#include "engine/disk/KRVFreeSpaceFile.h"
#include "engine/disk/KRVPageReadBatch.h"
#include "engine/disk/KRVRollbackJournal.h"
#include "engine/disk/crypto/KRVPageEncryption.h"
#include "engine/storage/KRVPage.h"

class TKRVDatabaseFreeSpaceManager;


// Calls `test` up to `tries` times, sleeping `sleepMs` after every failed
// call (also after the last); true at the first success.
bool RetryCall(int32_t tries, int32_t sleepMs, const std::function<bool()>& test);

// Page manager of one database file: creates and opens the file, keeps
// copies of its header, password check block and lock area, reads and
// writes pages with their change counters, allocates and frees page numbers
// through the free-space manager, grows and shrinks the file, hands out
// object ids and offers the file's byte-range locks.
//
// A commit is crash-safe: its writes (pages, freed pages' counters, the
// free-space maps, the header, a cut of the file's tail) are gathered in
// memory, the before-images of everything they overwrite go to the rollback
// journal beside the file, which is synced, then the writes reach the file,
// which is synced, and the journal is spent. Whoever takes the database lock
// next (this or another process, or the next open) plays back a journal left
// live by a crash, so the file is always at its last finished commit.
//
// Within a process it is used under the database object's lock; between
// processes the database lock byte serialises header read-modify-write,
// allocation, release and commit.
//
// A database created with a password is encrypted: the data part of every
// page but the PFS and EAM pages is stored enciphered, with the CRC-32 of
// its clear data and its cipher id in the page header, and the password
// check block lets an open refuse a wrong password (30445). Pages in memory
// are always clear.
// Writes a table keeps back from a session's pages while one statement of
// that session changes it row by row (its counters, written once for the
// statement instead of after every row). The page manager has them written
// into the session's pages before it commits that session, whichever path
// commits it; a cancel of the session's changes drops them.
class TKRVHeldBackWrites {
 public:
  virtual void WriteHeldBack(int32_t sessionId) = 0;
  virtual void ForgetHeldBack(int32_t sessionId) = 0;

 protected:
  ~TKRVHeldBackWrites() = default;
};

class TKRVDiskPageManager : public TKRVPageManager, public TKRVFreeSpaceFile {
 public:
  static constexpr int kPageHeaderSize = KRVPageHeader::kSize;

  // Waits for the database-level locks (tries of DatabaseLockSleepMs ms);
  // tests shorten them.
  static int32_t DatabaseLockTries;
  static int32_t DatabaseLockSleepMs;
  // The most bytes of pages a commit brings back from the temporary file of
  // changed pages at once (rounded down to whole pages, at least one); tests
  // lower it.
  static size_t SpillBatchBytes;
  // How many of a commit's pages are enciphered side by side (1: one at a
  // time, as a single page write does); tests compare the two.
  static size_t CommitEncipherRun;
  // The most bytes of before-images a commit reads ahead of its journal to
  // journal and write only the parts of its pages that change (0: whole
  // pages always; tests compare the two). Pages past it go whole.
  static size_t CommitChangedPartsBytes;
  // The most bytes a commit writes unchanged between two changed parts of
  // its pages to write both with one call (0: every part with its own
  // call; tests compare the two).
  static size_t CommitJoinBytes;

  TKRVDiskPageManager();
  ~TKRVDiskPageManager() override;

  // Creates (replacing) the file; a non-empty password makes it encrypted
  // with the password's cipher id. 10461 when this manager's file is open;
  // 20237 (nothing touched) for a page size below kKRVMinPageSize or no
  // pages per extent.
  void CreateDatabase(const std::string& fileName, const TKRVPassword& password, uint16_t pageSize,
                      uint16_t pagesPerExtent);
  // Opens an existing file. `repairNeeded` is set when a commit was
  // interrupted (state byte not 2) or the format is older than 2.99.
  // 10462 when open, 20230 when the database lock cannot be had, 10470 for a
  // wrong signature, 30445 for a wrong password of an encrypted file (the
  // cipher id in use is then the file's, whatever the caller passed), 20237
  // for a bad password block size, 30364 when the file may not be written
  // for another reason than a refusal (IsFileReadOnly). After a failure past
  // the file's open, the caller closes.
  void OpenDatabase(const std::string& fileName, const TKRVPassword& password, bool& readOnly, bool& repairNeeded,
                    bool exclusive, bool& multiUser);
  // Closes the file (a failing close counts as closed) and frees the
  // free-space manager. The page lists stay until the manager is freed.
  void CloseDatabase();
  // True when the file may not be written: the owner-write permission bit
  // is clear (multiUser is then cleared), the system refuses to open it for
  // writing or to write a byte back (EROFS, EACCES, EPERM), or another
  // account owns it and this one may not write its journal
  // (TKRVRollbackJournal::MayWrite: every journal stays the owner's). `reason`
  // then says which, in words for the user. Any other failure (a full disk,
  // an I/O error) is no reason to work read-only: 30364 with the system's
  // error text.
  static bool IsFileReadOnly(const std::string& fileName, bool& multiUser, std::string* reason = nullptr);
  // Why the open made the file read-only (IsFileReadOnly's reason); empty
  // when it is writable or the caller asked for read-only.
  const std::string& ReadOnlyReason() const { return FReadOnlyReason; }

  const TKRVFileHeader& GetFileHeader() const { return FFileHeader; }
  const TKRVPassword& GetPassword() const { return FPassword; }
  bool IsEncrypted() const { return FFileHeader.Encrypted != 0; }
  bool Exclusive() const { return FExclusive; }
  bool Opened() const { return FDatabaseFile.Opened(); }
  // A database left read-only because another process holds the file
  // refuses every commit that changes it, as a file opened read-only does.
  void RefuseChanges() { FChangesRefused = true; }
  TKRVDatabaseFile& DatabaseFile() { return FDatabaseFile; }
  TKRVDatabaseFreeSpaceManager* FreeSpaceManager() const { return FFreeSpaceManager.get(); }
  TKRVDiskTablePagesCacheManager& TablePagesCacheManager() { return FTablePagesCacheManager; }
  int64_t HeaderPosition() const { return FHeaderPosition; }
  int64_t FirstPagePosition() const { return FFirstPagePosition; }

  // 30399 when closed, 30401 when the counter's lock cannot be had. A file
  // open read-only answers a random step and stores nothing.
  int32_t GetNextObjectID();
  void InitNextObjectID();

  // Grows the file by n pages (header copy only; the free-space manager
  // writes the header); answers the total.
  int32_t ExtendFile(int32_t n) override;
  // Cuts n pages off the end and writes the header; nothing for n < 1 or
  // n above the total. Answers the total.
  int32_t TruncateFile(int32_t n) override;
  // Cuts the file right after the highest page in use, under the database
  // lock (20230) and journaled.
  void TruncateUnusedPages();

  void ReadHeader();
  // With `checkExternalChange` (design-time only) 20196 when another
  // program is writing the file.
  void WriteHeader(bool checkExternalChange);
  void ReadPasswordBlock();
  void WritePasswordBlock();
  void ReadLockArea();
  void WriteLockArea();

  // 10471 for a negative page number.
  int64_t GetPageOffset(int32_t pageNo) const;
  // Bytes inside a page straight in the file: no cache, no cipher, no
  // change counter. 10476/10477 beyond the page.
  void ReadPageBytes(void* buffer, int32_t pageNo, int32_t offset, int32_t count);
  void WritePageBytes(const void* buffer, int32_t pageNo, int32_t offset, int32_t count);
  // The stored change counter; 0x7FFFFFFF on any error.
  int32_t ReadPageChangeCounter(int32_t pageNo);
  void WritePageChangeCounter(int32_t pageNo, int32_t value);

  // Single attempts; callers wait with RetryCall. The database lock is
  // re-entrant within this manager by a count.
  bool LockDatabase() override;
  bool UnlockDatabase() override;
  int32_t DatabaseLockCount() const { return FDatabaseLockCount; }
  bool LockTables();
  bool UnlockTables();
  bool LockNextObjectID();
  bool UnlockNextObjectID();
  bool LockPageByte(int32_t pageNo, int32_t offset);
  bool UnlockPageByte(int32_t pageNo, int32_t offset);
  bool IsPageByteLocked(int32_t pageNo, int32_t offset);
  bool IsPageRegionLocked(int32_t pageNo, int32_t offset, int32_t count);
  // The region without the byte at page offset `skipOffset`.
  bool IsPageRegionLockedExcept(int32_t pageNo, int32_t offset, int32_t count, int32_t skipOffset);
  // The region without every `stride`-th byte from page offset `skipOffset`.
  bool IsPageRegionLockedExceptEvery(int32_t pageNo, int32_t offset, int32_t count, int32_t skipOffset,
                                     int32_t stride);

  // 20236 when the database lock is busy right now.
  int32_t GetTotalPageCount() override;
  bool IsPageValidForSession(int32_t sessionId, TKRVPage* page) override;
  // Under several users: the table's stamp while the session's cached pages
  // of it are trusted by it (TrustedStamp), 0 otherwise.
  // Asked several times for every record read: inline, and final so that
  // the record manager's calls need no dispatch.
  uint64_t CopyTrust(int32_t sessionId, int32_t tableKey) final {
    if (!FMultiUser) return 1;
    int32_t stamp = 0;
    if (!FTablePagesCacheManager.TrustedStamp(sessionId, tableKey, stamp)) return 0;
    // Never 0, nor the single user's 1.
    return (uint64_t{1} << 32) | static_cast<uint32_t>(stamp);
  }
  void MarkPageValidForSession(int32_t sessionId, TKRVPage* page) override;
  void AllocatePageNo(TKRVPage* page) override;
  void FreePageNo(int32_t pageNo) override;
  // Outside a commit a number a cancel could not free joins the numbers
  // allocated ahead (FReservedPages): handed out again or freed by the
  // next commit, never lost.
  bool KeepNumberForLater(int32_t pageNo) override;
  // In an encrypted database a page read is deciphered with the cipher id
  // in its header and, unless page checks are suspended, its CRC compared:
  // 30446 when it differs (GetPage then keeps the page out of the cache).
  bool ReadPage(TKRVPage* page) override;
  // ReadPage of several pages, each run of consecutive numbers in one read
  // and every run in one call to the system where it offers that; none
  // while a commit is being written or the file takes the careful path
  // (TKRVDatabaseFile::BatchReadHandle). A page whose check fails is
  // left unread.
  void ReadPagesAhead(TKRVPage* const* pages, size_t count, bool* read) override;
  bool MayReadAhead(int32_t pageNo) const override;
  bool ReadsAhead() const override { return true; }
  // In an encrypted database the page data is enciphered for the write and
  // deciphered again afterwards, also when the write raises.
  void WritePage(TKRVPage* page) override;
  // 30434 for a PFS or EAM page.
  void RegisterRemovedPage(int32_t sessionId, int32_t pageNo) override;
  // 30434 for a PFS or EAM page: GetPage of one raises it (never cached nor
  // given out, such a page is never found in memory).
  void CheckPageNoToRead(int32_t pageNo) override;
  // Under the database lock (20213 when it cannot be had): frees the
  // session's removed pages and writes its dirty pages and the header
  // (commit counter + 1) through the rollback journal. When the commit
  // fails, the file is returned to its state before the commit and the
  // session keeps its changes. A session without changes touches nothing.
  // Writes held back for the session (HoldBack) join its pages first.
  void ApplyChanges(int32_t sessionId) override;
  // The writes held back for `from` join its pages first. Under several
  // users a play-back of a commit cut short elsewhere during the work of
  // `from` refuses the join (30566), as it would refuse that work's commit.
  void JoinChanges(int32_t from, int32_t into) override;
  // `writes` (not owned) holds writes back until ReleaseHeldBack; holding
  // twice is one hold. ForgetHeldBack tells every holder that the session's
  // changes were cancelled.
  void HoldBack(TKRVHeldBackWrites* writes);
  void ReleaseHeldBack(TKRVHeldBackWrites* writes);
  void ForgetHeldBack(int32_t sessionId);
  // Every holder's writes held back for the session into its pages.
  void WriteHeldBack(int32_t sessionId);
  // Plays back a live journal of this file (under the database lock, which
  // it takes); true when it did. 30561 when one is found on a file open
  // read-only. A torn or foreign journal is spent, not played. 30567 when
  // its header is whole but it cannot be played while the file may hold
  // part of its commit: the journal is kept, and the file needs a repair.
  bool RecoverJournal();
  // Set before OpenDatabase by the repair's opener: a journal that would
  // raise 30567 is kept as it is and the file opened as it stands, with
  // repair needed, for the repair to copy what can be read.
  void AcceptDamagedJournal(bool value) { FAcceptDamagedJournal = value; }
  // Gives back the pages marked used that hold no page: never written since
  // they were handed out (to a transaction a crash ended) or freed. Runs
  // under the database lock, and only when `alone` answers true there: no
  // other process may hold pages handed out ahead. Answers how many pages
  // it gave back. Every page the maps and the file's length hold is looked
  // at, not only those up to the header's highest page in use (a torn
  // header write can leave it low).
  int32_t ReclaimLostPages(const std::function<bool()>& alone);
  // Counts this writable opener among the file's connections (the count in
  // the header's reserved bytes, synced). Alone with a file whose count
  // says a connection ended without a clean close, or with a file that
  // keeps no count yet, first gives back the pages a crash left handed out
  // (ReclaimLostPages); alone with a file closed cleanly, reads no page. A
  // clean CloseDatabase takes the opener out of the count again. Pages it
  // could not give back leave the count one above the connections, so the
  // next opener alone looks again. Answers how many pages it gave back;
  // 30568 when the count cannot be written and synced (the opener must not
  // hand out pages then).
  int32_t CountConnection(const std::function<bool()>& alone);
  std::string JournalFileName() const { return TKRVRollbackJournal::JournalFileName(FDatabaseFile.FileName()); }

  // Commits cut short under several users. A writer that dies in its commit
  // leaves its journal live and part of its pages in the file, and its
  // table locks go with it: a session granted one of those tables next
  // would read the half-written pages. So before a read relies on the file
  // (a table lock just granted, a table's open) a live journal is looked
  // for: its writer is either committing now (it holds the database lock,
  // and write locks that keep this session out of the tables it writes) or
  // gone; waiting for the database lock tells, and taking it plays a dead
  // writer's journal back before anything is read. 20213 when the lock
  // cannot be had within its wait. Nothing in a single user's file.
  // Outside a transaction, a session with nothing pending starts its work
  // here (see WorkOutlivedCutCommit). Without `lookForJournal` only that:
  // for a lock granted under one the session held already that kept every
  // other writer out of the table since it was granted, after its own look.
  void CheckForCutCommit(int32_t sessionId, bool lookForJournal = true);
  // The look for a live journal alone, before a read of what every table
  // shares (the table list): a commit cut short or refused whose journal
  // its writer could not play back leaves part of it in the file, and no
  // table lock guards that list.
  void LookForCutCommit();
  // A session's work: an explicit transaction from its start to its commit
  // or rollback (StartWork with `transaction`), otherwise a change from the
  // table lock it was granted with nothing pending. A play-back during the
  // work may have undone pages the work read (read before the play-back,
  // while the cut commit's pages were in the file), so its commit is
  // refused (30566) before anything is written; the caller rolls it back.
  void StartWork(int32_t sessionId, bool transaction);
  void EndWork(int32_t sessionId) { FWorkStarts.erase(sessionId); }
  bool WorkOutlivedCutCommit(int32_t sessionId) const {
    const auto it = FWorkStarts.find(sessionId);
    return it != FWorkStarts.end() && it->second.CutCommits != FCutCommits;
  }
  bool ReadStoredChangeCounter(int32_t pageNo, int32_t& counter) override;
  // A session's pages reach the file only in its commit, through the
  // journal: a page it removed may carry its new pages meanwhile, so a
  // delete and a refill in one transaction do not grow the file by the
  // removed pages.
  bool ReusesRemovedPages() const override { return true; }

  // The commit counter as stored in the file's header now, read straight
  // from the file (no cache, no lock); false when it cannot be read.
  bool ReadStoredCommitCounter(int32_t& counter);
  // Whether no commit but this manager's own has reached the file since the
  // file was seen at `counter` (KnowCommitCounter): true for the counter the
  // last of those own commits left. A commit that finds the file at another
  // counter, and any play-back of a journal, forget it.
  bool IsKnownCommitCounter(int32_t counter) const { return FCommitCounterKnown && counter == FKnownCommitCounter; }
  void KnowCommitCounter(int32_t counter);

  // The page checks of a table's open under several users, which checks the
  // table list and the table's counters against the file because another
  // process may have committed since they were cached. A page read or
  // checked while this manager held the database lock, with the file at
  // commit counter C, is what the file holds for as long as the file's
  // counter stays C: no commit is under way while the lock is held (a dead
  // writer's journal was played back when it was taken), every later commit
  // moves the counter on, and a journal played back puts back what the file
  // held at C. So an open that reads C from the file takes the pages so
  // marked without checking each. A commit of this manager's own that found
  // the file at C leaves the marks standing at the counter it wrote: of the
  // pages it wrote the cache holds no older copy, the others are as they
  // were.
  // An open that reads another counter, or whose table's pages were not
  // marked yet, tries the database lock once and marks the pages it reads
  // or checks under it; with the lock busy it checks them one by one as
  // before and marks none. Nested opens join the outer one. Nothing in a
  // single user's file.
  void BeginOpenChecks(const std::string& tableName);
  // `opened`: the table's open read everything it reads, so a later open of
  // it under the same counter needs no lock.
  void EndOpenChecks(const std::string& tableName, bool opened);
  // Whether an open of the table starting now would take the pages earlier
  // opens marked without the database lock: the file is at the counter of
  // the marks, and the table's last open marked its pages (tests).
  bool TrustsOpenOf(const std::string& tableName);
  // The commit counter as the running open read it at its start (under the
  // database lock when it holds it); outside an open, read from the file
  // now. False when it cannot be read.
  bool OpenCommitCounter(int32_t& counter);

 // The free-space maps' side of the file.
  uint16_t FileHeaderPageSize() const override { return FFileHeader.PageSize; }
  uint16_t FileHeaderPagesPerExtent() const override { return FFileHeader.PagesPerExtent; }
  void ReadPageCounts(int32_t& totalPageCount, int32_t& highestPageNo, bool reread) override;
  void WritePageCounts(int32_t totalPageCount, int32_t highestPageNo) override;
  int32_t DatabaseLockWaitTries() const override { return DatabaseLockTries; }
  int32_t DatabaseLockWaitSleepMs() const override { return DatabaseLockSleepMs; }
  void ReadServicePage(int32_t pageNo, uint8_t* buffer) override;
  void WriteServicePage(int32_t pageNo, uint8_t* buffer) override;

 private:
  // Page encryption: the one place where page data is enciphered and
  // deciphered and the password check block is made and tested.
  void MakePasswordCheckBlock();
  // 30445 when the check bytes deciphered with the password do not match
  // their CRC. The cipher id in use becomes the block's.
  void TestPassword();
  // Sets the header's cipher id and CRC, then enciphers the data.
  // False when the cipher failed; the page is then unchanged.
  bool EncipherPageData(TKRVPage* page) { return EncipherPageBytes(page->GetBuffer()); }
  bool EncipherPageBytes(uint8_t* buffer);
  // Deciphers with the id in the header; no CRC check.
  void DecipherPageData(TKRVPage* page) { DecipherPageBytes(page->GetBuffer()); }
  // A page just read from the file (ReadPage, ReadPagesAhead) deciphered
  // where it is stored enciphered; false when `check` and its CRC differs.
  bool DecipherAsRead(TKRVPage* page, bool check);
  void DecipherPageBytes(uint8_t* buffer);
  // Whether the page is stored enciphered.
  bool Enciphers(int32_t pageNo, bool mayEncrypt) const;

  // Changed pages moved out of memory go to the temporary file as they
  // would be stored in this file: enciphered in an encrypted database, so
  // no clear page of it ever reaches the disk.
  bool CanSpill() const override { return true; }
  void EncodeSpilled(const TKRVPage* page, uint8_t* out) override;
  void EncodeSpilledPages(const TKRVPage* const* pages, size_t count, uint8_t* out) override;
  // EncodeSpilled of each page into outs[i].
  void EncodePagesInto(const TKRVPage* const* pages, size_t count, uint8_t* const* outs);
  std::vector<uint8_t*> FEncodeOuts;
  void DecodeSpilled(TKRVPage* page) override;
  // The commit's write of a page the session keeps in the temporary file
  // at a place the commit writes already: as any write, the session's slot
  // copied there with the change counter moved on (the slot stays as it is,
  // should the commit fail).
  void WriteSpilledPage(int32_t pageNo, const TSpilledPage& spilled);
  // The session's pages in the temporary file that the commit writes, by
  // page number, ascending: no commit unit each (a long transaction has
  // tens of thousands), but journaled and written from their slots in
  // order beside the units. FCommitSpilledFrom holds their slots.
  std::vector<int32_t> FCommitSpilled;
  const TSpilledPages* FCommitSpilledFrom = nullptr;
  // FCommit.Freed in order, as the commit is written, without the pages of
  // a tail it cuts.
  std::vector<int32_t> FCommitFreed;
  // The page's change counter becomes the freed mark (FreePageNo): in the
  // commit's bytes of the page where it holds them, else listed in
  // FCommit.Freed; outside a commit written at once.
  void MarkFreed(int32_t pageNo);
  // Whether the commit writes a page of FCommitSpilled at `position`.
  bool CommitWritesSpilled(int64_t position) const;
  // The pages FCommitSpilled[from, from + count) as the commit writes them
  // (the slots' bytes, the change counters moved on), one after the other
  // into `into`.
  void ReadCommitSpilled(size_t from, size_t count, uint8_t* into);
  std::vector<uint8_t> FSpillAhead;
  // The journal entries of a commit's units, kept between commits.
  std::vector<TKRVJournalEntryRef> FUnitEntries;
  std::vector<int64_t> FAheadSlots;
  std::vector<uint8_t*> FAheadInto;
  // How many buffers the commit's units may hold in memory before those of
  // pages go to the temporary file (MoveCommitUnitsOut): the spill
  // threshold's worth, less the pages the committing session keeps in
  // memory meanwhile (but an eighth of it at least), so that the two
  // together stay about the threshold.
  int64_t FCommitBufferBytes = -1;  // -1: the threshold's
  int64_t CommitBufferLimit() const;
  std::vector<uint8_t> FSpillBytes;
  // A commit's writes of the session's changed pages: as WritePage on each,
  // the enciphered pages enciphered CommitEncipherRun at a time straight
  // into the commit's bytes of their units.
  void WriteCommitPages(const std::vector<TKRVPage*>& pages);
  // The data parts EncodeSpilledPages enciphers together.
  std::vector<uint8_t*> FEncipherRun;
  // The commit's buffer for units kept in the temporary file, freed after
  // each commit.
  std::vector<uint8_t> FSpillBatch;
  // The changed parts of a commit's pages (ChangedParts), kept between
  // commits: position in the file, offset in the unit, length.
  struct TChangedPart {
    int64_t Position;
    int32_t Offset;
    int32_t Length;
  };
  std::vector<TChangedPart> FChangedParts;
  // Before-images read for ChangedParts.
  std::vector<uint8_t> FPartBefores;
  std::vector<int64_t> FPartsToRead;
  std::map<int64_t, const uint8_t*> FPartedUnits;
  // For the commit's written pages with their bytes in memory, up to
  // CommitChangedPartsBytes of them: their before-images read (neighbours
  // with one read) and compared with what the commit writes, the parts
  // that differ listed in FChangedParts by position; each such unit is
  // marked in `parted` (by position) with where its before-image is.
  // A session's page the commit writes back unchanged but for its change
  // counter is left out of it (not dirty, the counter of its bytes and of
  // the page in memory put back): its bytes in the file stay as they are.
  void ChangedParts(std::map<int64_t, const uint8_t*>& parted);
  // Whether a page whose only changed part is [0, end) differs from its
  // before-image in nothing but a change counter raised by one.
  bool OnlyCounterRaised(const uint8_t* before, const uint8_t* after, int32_t end) const;
  // The bytes [from, to) (at most a page) of the commit's pages of changed
  // parts appended to `run`, which is then written with one call; false,
  // `run` as it was, when some of them lie elsewhere. Those bytes are the
  // file's own: writing them changes nothing and needs no journal entry,
  // while a write call of its own costs more than the bytes.
  bool JoinUnchanged(std::vector<TKRVDatabaseFile::TPiece>& run, int64_t from, int64_t to);

  void NeedOpen(int32_t errorCode) const;
  void SetPositions(int64_t headerPosition);

  // The file's bytes as this manager sees them: during a commit, writes are
  // held in FCommit and reads see them.
  // `got` (when given) receives how many bytes the read found before the
  // file's end; the rest of the buffer is left as it was.
  bool FileRead(void* buffer, int64_t position, int64_t count, int64_t* got = nullptr);
  void FileReadChecked(void* buffer, int32_t errorCode, int64_t position, int64_t count);
  // With `borrow`, a commit keeps a whole unit's bytes where they are (the
  // caller's buffer must stay unchanged and alive until the commit is
  // written) instead of copying them.
  void FileWrite(const void* buffer, int32_t errorCode, int64_t position, int64_t count, bool borrow = false);
  // Writes the header's connection count and its mark alone (five bytes of
  // one sector), under the database lock.
  void WriteConnections(int32_t count);
  void UncountConnection();
  int64_t FileGetSize();
  struct TCommitUnit;
  // The commit's unit of the page at `position`, marked written, with bytes
  // of its own for the caller to fill whole (its before-image is read as
  // the journal is written, or was read already); 10477 outside a commit.
  TCommitUnit& WholeCommitUnit(int64_t position);
  void FileSetSize(int64_t size);
  // The unit (76 header bytes or one page) holding [position, position +
  // count) while a commit is active, entered with the file's bytes the first
  // time; nullptr when the range is in neither. A unit entered by a write of
  // all its bytes (`write`) reads nothing now: the journal reads its
  // before-image, together with its neighbours'.
  TCommitUnit* CommitUnit(int64_t position, int64_t count, int64_t& unitPosition, bool write = false);
  // The after-image of a unit kept in the temporary file into `into`.
  void ReadUnitSlot(const TCommitUnit& unit, uint8_t* into);

  // A buffer of a page (at least the header's size) that lives until
  // EndCommit.
  uint8_t* TakeBuffer();
  // Empties FCommit; its buffers are reused by the next commit.
  void EndCommit();
  // A buffer TakeBuffer gave, free for the commit's next unit.
  void GiveBuffer(uint8_t* buffer);
  // When the commit's buffers pass the spill threshold: the page units it
  // only read leave it (read again when needed: the file does not change
  // before the commit is journaled), and the after-images of the pages it
  // changed go to the temporary file, their before-images to be read from
  // the database file as the journal is written; until half is left. The
  // free-space maps' pages stay.
  void MoveCommitUnitsOut();
  // Journal and write what FCommit holds (with `sync`, both synced), then
  // spend the journal.
  void WriteCommit(int32_t commitCounterBefore, bool sync);
  // Fills the journal's identity: the bytes at H before and after the
  // commit, and a witness page header the commit does not touch.
  void IdentifyJournal(TKRVJournalContent& journal);
  // Runs a change of the free-space maps outside a commit under the database
  // lock as a bracket of its own: journaled, not synced (a page number
  // handed out or given back outside a commit needs no durability, only
  // maps that agree with the header after a crash). Inside a commit it is
  // part of the commit.
  void InBracket(int32_t lockErrorCode, const std::function<void()>& work);
  // Under the database lock: plays back a live journal. One whose header
  // is whole but that cannot be played (TKRVRollbackJournal::ReadLive's
  // damage) is kept, and 30567 raised, while the file may hold part of its
  // commit; otherwise spent.
  bool RecoverJournalLocked();
  bool PlayBackJournal();
  // Whether the journal's header ties it to this file at its last commit:
  // the signature at H, the page size, the counter (the same or one more),
  // and for a journal with its identity the bytes at H as the commit found
  // or left them and the witness untouched.
  // A journal recording another file name needs its identity with a
  // witness. The file's bytes that cannot be read raise (10464): a journal
  // that cannot be judged is kept, never taken as another file's.
  // A header at H torn between the journal's two images of it (a version 4
  // journal's commit cut in its first write) is judged as the commit found
  // it.
  bool JournalOfThisFile(const TKRVJournalContent& content);
  // Whether each of the header's 76 bytes is the journal's before-image's
  // or its after-image's.
  static bool HeaderBetween(const uint8_t* header, const TKRVJournalContent& content);
  // A commit that failed after its journal was written, whose playback
  // failed too, left the file with part of it: the playback is made before
  // this manager reads a page again (false when it still cannot be).
  bool PayOwedPlayback();
  // Whether a commit can have recorded the journal's sizes: the file's
  // size before it holds the header region at H and every entry, and is
  // no more than the larger of the file's length now and the end of the
  // entries (a commit that cut the file journals the cut tail).
  bool JournalSizesPossible(const TKRVJournalContent& content);
  // Whether a write of the journal's commit reached the file: its length
  // moved, or its bytes at H (the commit's first write) changed.
  bool JournalCommitReached(const TKRVJournalContent& content);
  // Waits, the database lock busy, until the journal is spent or the lock
  // is had (taking it plays a dead writer's journal back): true when it was
  // had, and then still held with `keepLock`. 20213 when neither comes
  // within the database lock's wait.
  bool WaitOutLiveJournal(bool keepLock);
  // Frees the reserved page numbers (inside a commit: as part of it).
  void FreeReservedPages();
  // Whether the file holds page `pageNo` whole, as zeros (false when it
  // cannot be read).
  bool ReadsAsZeros(int32_t pageNo);
  void DropSharedCache();
  // The page ReadPage reads now, which DropSharedCache keeps.
  TKRVPage* FPageInRead = nullptr;
  // Makes [position, position + count) read as zeros without taking room
  // the file did not have (journal playback of a zero entry).
  void ZeroRange(int64_t position, int64_t count);

  // A commit's unit: its bytes as the commit leaves them and, read once when
  // the unit enters the commit, the file's bytes there before it (the part
  // inside the file's size before the commit).
  struct TCommitUnit {
    uint8_t* After = nullptr;
    uint8_t* Before = nullptr;
    int32_t Size = 0;
    int32_t BeforeLength = 0;
    bool BeforeRead = true;  // false: not read yet (or the read failed)
    bool Dirty = false;      // written by the commit (others were only read)
    bool BeforeZero = false; // the before-image is known to be all zeros
    bool Borrowed = false;   // After is the writer's buffer (FileWrite's borrow)
    bool Enciphered = false; // a page written enciphered: a change in its data changes every byte after it
    bool Filling = false;    // After is being filled (WriteCommitPages): stays in memory
    TKRVPage* Page = nullptr; // the session's page written here (WriteCommitPages)
    int64_t AfterSlot = -1;  // After is not in memory but in this slot of the temporary file
    // AfterSlot is the session's own slot of the page (not one of the
    // commit's, and left as it is should the commit fail): its bytes carry
    // the change counter before the commit, SlotCounter the one written.
    bool SessionSlot = false;
    int32_t SlotCounter = 0;
  };
  // A commit's writes, by the position of their unit.
  struct TCommitWrites {
    bool Active = false;
    int64_t OriginalSize = 0;
    int64_t Size = 0;
    std::map<int64_t, TCommitUnit> Units;
    // Pages the commit added to the file at its end: zeros until written.
    int64_t GrownFrom = -1;
    int64_t GrownTo = -1;
    // FCommitRegion holds the file's bytes at H for this commit.
    bool RegionRead = false;
    // Slots of the temporary file the commit's units keep their bytes in.
    std::vector<int64_t> Slots;
    // Pages the commit frees that it holds no unit of (MarkFreed): their
    // change counter becomes the freed mark, nothing else of them is read,
    // journaled or written.
    std::unordered_set<int32_t> Freed;
  };
  // The file's bytes at H (header, password block, lock area) as the
  // commit found them, read once under its lock: the header unit's
  // before-image and the journal's identity come from them.
  uint8_t FCommitRegion[KRVJournalField::kIdentitySize] = {};
  // The pieces of one gathered write of the commit (kept between commits).
  std::vector<TKRVDatabaseFile::TPiece> FCommitRun;
  // Reads the bytes at H into FCommitRegion (once per commit).
  const uint8_t* CommitRegion();
  TCommitWrites FCommit;
  // Page numbers allocated ahead for the pages a transaction adds: a run of
  // allocations outside a commit (a bulk insert) takes ever more of them in
  // one bracket (up to kMaxReserve), not one bracket each. They are freed
  // within the next commit (or the truncation, or the close); a crash leaks
  // them like the pages of a transaction that never committed.
  static constexpr int32_t kMaxReserve = 64;
  std::vector<int32_t> FReservedPages;  // handed out from the back
  int32_t FReserveStep = 1;
  // Pages known to hold only zeros on the disk: added by a growth of the
  // file and not written since. Their before-images are journaled as zero
  // entries without reading them. Only kept while no other process can
  // write the file (single-user); any play-back forgets them.
  std::vector<bool> FZeroPages;
  bool KnownZero(int64_t unitPosition, int64_t unitSize) const;
  void ForgetZero(int64_t position);
  // The commit's buffers, kSlabBuffers to a slab; the first slab is kept
  // between commits (a bracket takes a few buffers).
  static constexpr size_t kSlabBuffers = 64;
  std::vector<std::unique_ptr<uint8_t[]>> FSlabs;
  size_t FSlabsUsed = 0;
  size_t FSlabBuffersUsed = kSlabBuffers;  // of the last slab in use
  std::vector<uint8_t*> FFreeBuffers;       // given back during the commit
  int64_t FBuffersInUse = 0;
  int32_t FBufferSize = 0;
  std::unique_ptr<TKRVRollbackJournal> FJournal;
  bool FAcceptDamagedJournal = false;
  std::string FReadOnlyReason;
  bool FPlaybackOwed = false;  // see PayOwedPlayback
  bool FDamagedJournalKept = false;  // met one, with FAcceptDamagedJournal
  bool FOpening = false;
  bool FCommitReplay = false;  // the lists of a written commit are updated  // the open plays back by itself, once H is known
  bool FCommitCounterKnown = false;
  int32_t FKnownCommitCounter = 0;
  // The marks of BeginOpenChecks: pages marked with Generation were read or
  // checked under the database lock with the file at Counter.
  struct TOpenChecks {
    bool Known = false;        // Counter and Generation hold
    int32_t Counter = 0;
    uint64_t Generation = 0;
    std::vector<std::string> Tables;  // tables whose open marked its pages
    int32_t Depth = 0;         // opens under way
    bool CounterRead = false;  // the running open's counter
    int32_t OpenCounter = 0;
    bool Trusted = false;      // the running open found the file at Counter
    bool Locked = false;       // the running open holds the database lock
    bool Unmarked = false;     // the running open checked a page one by one
  } FOpenChecks;
  // A journal played back: no mark holds.
  void ForgetOpenChecks();

  std::unique_ptr<TKRVDatabaseFreeSpaceManager> FFreeSpaceManager;
  TKRVDatabaseFile FDatabaseFile;
  // ReadPagesAhead's reads and the buffers of its runs.
  TKRVPageReadBatch FReadBatch;
  std::vector<uint8_t*> FAheadBuffers;
  std::vector<TKRVPageReadBatch::TRun> FAheadRuns;
  TKRVFileHeader FFileHeader;
  TKRVPasswordBlock FPasswordBlock;
  TKRVPassword FPassword;
  TKRVPageCipherCache FPageCiphers;  // keyed with FPassword
  uint8_t FLockArea[KRVLockArea::kSize] = {};
  int32_t FDatabaseLockCount = 0;
  int64_t FDatabaseLockedAt = -1;  // the byte the held database lock is on
  bool FExclusive = false;
  bool FOpenedReadOnly = false;  // the file handle allows no writes
  // The account that owns the file, when that alone made it read-only.
  std::string FWriterAccount;
  bool FChangesRefused = false;  // the database is read-only beside another process
  bool FConnectionCounted = false;  // CountConnection counted this opener in the header
  TKRVDiskTablePagesCacheManager FTablePagesCacheManager;
  int64_t FHeaderPosition = 0;
  int64_t FPasswordBlockPosition = 0;
  int64_t FLockAreaPosition = 0;
  int64_t FNextObjectIDPosition = 0;
  int64_t FFirstPagePosition = 0;
  std::vector<TKRVHeldBackWrites*> FHeldBack;
  // How many journals of commits cut short this manager played back when
  // it took the database lock (the open's own play-back aside), and where
  // each session's work started.
  uint64_t FCutCommits = 0;
  struct TWorkStart {
    uint64_t CutCommits = 0;
    bool Transaction = false;
  };
  std::map<int32_t, TWorkStart> FWorkStarts;
};

// The page checks of one table open (TKRVDiskPageManager::BeginOpenChecks)
// for a scope; Opened() when the open read everything it reads.
class TKRVOpenChecks {
 public:
  TKRVOpenChecks(TKRVDiskPageManager& pages, const std::string& tableName) : FPages(pages), FTable(tableName) {
    FPages.BeginOpenChecks(FTable);
  }
  ~TKRVOpenChecks() { FPages.EndOpenChecks(FTable, FOpened); }
  TKRVOpenChecks(const TKRVOpenChecks&) = delete;
  TKRVOpenChecks& operator=(const TKRVOpenChecks&) = delete;
  void Opened() { FOpened = true; }

 private:
  TKRVDiskPageManager& FPages;
  std::string FTable;
  bool FOpened = false;
};
