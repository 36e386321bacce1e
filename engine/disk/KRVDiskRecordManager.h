// The record manager of one disk table: the table's rows in TableRecord
// pages (KRVSmallRecordPage.h; docs/file-format.md, "Record pages") and its
// record page index, which maps every record page of the table to the number
// of records on it (KRVPageNumberBTree.h).
//
// It picks the page for a new record through the index, converts between
// the memory record and the disk record through the field manager,
// navigates records in physical order (page number, then slot), turns
// record numbers into record ids and back, and keeps the table's record
// count and change count in memory; the disk table stores them with
// SaveCounters and reads them back with LoadCounters.
//
// Every change goes into the calling session's page lists and reaches the
// file at that session's commit. An insert, update or delete that fails
// leaves the record pages, the index and both counters as they were.
//
// ChangeCount: raised by every successful insert, update and delete and by
// EmptyTable; the table layer compares it for equality with the stamps of
// what cursors cache. It steps through every int32 value but -1 (the stamp
// of a cache never built) and wraps from 2147483647 to -2147483648, so a
// stamp can only look current again after 2^32 - 1 changes. Emptying the
// table raises it rather than setting it to 0: a return to an earlier value
// would make a bitmap stamped before the emptying look current after the
// same number of changes.
//
// No lock of its own: callers hold the table data's critical section and,
// in multi-user mode, the table and record locks. Pages are pinned only
// inside a call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/foundation/KRVMemory.h"
#include "engine/storage/KRVPage.h"
#include "engine/storage/KRVPageNumberBTree.h"
#include "engine/storage/KRVTableData.h"

class TKRVBaseFieldManager;
class TKRVDiskPageManager;

// True (the default): a walk to the next record of a table of small records
// reads it from the kept copy of its page's slots while the copy is current,
// instead of loading the page for every record. Tests clear it to compare
// with the loads.
extern bool gKRVWalkFromPageCopy;
// True (the default): a walk's copy of a page, made for a read of some of
// the fields, holds only the byte runs of those fields (and the null
// bitmap) of each slot, and answers only reads of the same fields; the rest
// of a wide record is never read. Tests clear it to compare with copies of
// the whole page.
extern bool gKRVWalkCopiesReadFieldsOnly;
// True (the default): an update or a delete of a record on the page this
// manager wrote last writes into that page where it still lies in the
// session's change list, instead of fetching it through the page manager
// again. Tests clear it to compare with the fetches.
extern bool gKRVKeepChangePage;
// True (the default): reads by record id in no physical order (a walk in the
// order of an index) keep copies of the pages of small records they read
// often and read those records from the copies while nothing changed,
// instead of loading the page for every record. Tests clear it to compare
// with the loads.
extern bool gKRVReadByIdFromPageCopies;
// True (the default): those copies' memory is asked for on large memory
// pages. Tests clear it to compare with small pages.
extern bool gKRVIdCopiesOnLargePages;
// True (the default): a read of a record its caller deletes right after
// (KRVReadBeforeDeleteByCaller) is not noted for the page copies, whose
// page the delete changes. Tests clear it to compare with the notes.
extern bool gKRVReadBeforeDeleteUnnoted;
class TKRVSmallRecordPage;
class TStream;

class TKRVDiskRecordManager : public TKRVBaseRecordManager {
 public:
  // What a walk over the records hands back: the record's id and its memory
  // record (valid during the call). Returning false stops the walk.
  using TRecordVisitor = std::function<bool(const TKRVRecordID& recordId, const uint8_t* memoryRecord)>;

  // `pageManager` (the database's, normally a TKRVDiskPageManager) and
  // `fieldManager` (the table's) are not owned and must outlive the manager.
  // `tableId` marks the table's record pages. No sizes and no index tree
  // yet: Init, then CreateTable or LoadFromStream.
  TKRVDiskRecordManager(TKRVPageManager* pageManager, TKRVBaseFieldManager* fieldManager, int32_t tableId);
  ~TKRVDiskRecordManager() override;

  // The records per page for a page data size and a disk record size;
  // 0 when not even one fits.
  static int32_t ComputeRecordsPerPage(int32_t pageDataSize, int32_t diskRecordSize);
  // The count after `changeCount` (see ChangeCount above).
  static int32_t NextChangeCount(int32_t changeCount);

  // Takes both record sizes, allocates the disk record buffer, computes
  // RecordsPerPage and hands it to the page index; RecordCount and
  // ChangeCount 0. 20174 "Cannot create table. Record is too large..." when
  // no record fits on a page (nothing changed then).
  void Init(int32_t memoryRecordSize, int32_t diskRecordSize);
  // A new empty record page index, in the system session.
  void CreateTable();
  // EmptyTable in the session, then the index tree is dropped there.
  void DeleteTable(int32_t sessionId);

  // The record counters block at buffer + offset (int32 change count, int32
  // record count read sign-extended); `offset` moves past it. 20164
  // "Invalid table header data" when the block does not lie within the
  // first `bufferSize` bytes (nothing changed).
  void LoadCounters(const uint8_t* buffer, int32_t& offset, int32_t bufferSize);
  void SaveCounters(uint8_t* buffer, int32_t& offset, int32_t bufferSize) const;
  // The index's root page number, int32 at the stream's position; a short
  // read or write raises 20184 (the stream's message).
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  // ---- the record manager's operations ----
  // Every record page is registered as removed in the session (freed at its
  // commit), the index emptied there; RecordCount 0, ChangeCount raised.
  void EmptyTable(int32_t sessionId) override;
  // Never raises: false when the record could not be stored, and then
  // nothing changed.
  bool InsertRecord(int32_t sessionId, const uint8_t* record, TKRVRecordID& recordId) override;
  // False when the slot holds no record of this table (nothing written).
  // Errors of the page manager and the field manager pass on.
  bool UpdateRecord(int32_t sessionId, const uint8_t* record, const TKRVRecordID& recordId) override;
  // False when the slot holds no record of this table. A page left without
  // records is registered as removed and leaves the index. Errors pass on,
  // and then nothing changed.
  bool DeleteRecord(int32_t sessionId, const TKRVRecordID& recordId) override;
  // Modes current, next and prior in physical order, with the before-first
  // and after-last flags; see docs in the .cpp for the answers. Mode current
  // needs a record buffer. Record-not-found codes 20145..20148 for a slot
  // that vanishes between finding and reading.
  void GetRecord(int32_t sessionId, TKRVGetRecordRequest& request) override;
  // By page number (signed), then slot.
  int32_t CompareRecordIDs(const TKRVRecordID& first, const TKRVRecordID& second) override;
  // Half the record count, whatever the record.
  int64_t EstimateRecNo(int32_t sessionId, const TKRVRecordID& recordId) override;
  // The page manager's serial and content stamp with the change count;
  // none in multi-user mode, where another process's commits move no stamp.
  bool ContentStamp(TKRVRecordContentStamp& stamp) const override;
  // Each record's bitmap byte and bytes in its page's id copy (see
  // FIdCopies), for the records whose page has one; nothing else.
  void PrefetchRecords(const uint8_t* ids, int32_t count) const override;
  void ReadAheadRecords(int32_t sessionId, const uint8_t* ids, int32_t count) override;
  // From the record page's id copy when it has one current for the session
  // (see FIdCopies); false otherwise.
  bool KnownWhetherRecordExists(int32_t sessionId, const TKRVRecordID& recordId, bool& found) override;
  // The page manager's CopyTrust for this table.
  uint64_t PageCopyTrust(int32_t sessionId) const override;

  // ---- record numbers (1-based, physical order) ----
  // 20113 beyond the record count.
  void RecNoToRecordID(int32_t sessionId, TKRVRecordID& recordId, int64_t recNo);
  // 20114 when the record's page is not in the index.
  int64_t RecordIDToRecNo(int32_t sessionId, const TKRVRecordID& recordId);

  // Whether a page fetched for navigation still is one of this table's
  // record pages: always in repair mode (the free-space manager's repair
  // flag) and for files older than format 2.99; otherwise its change
  // counter is at most 0x7FFFFFFD, its kind TableRecord and its table id
  // this table's.
  bool IsRecordPageAcceptable(const TKRVPage& page) const;

  // ---- repair ----
  // A fresh index in the session built from the file: every page of kind
  // TableRecord that carries this table's id, is acceptable and is in use
  // by the free-space maps counts with its used slots; RecordCount is their
  // sum. Pages that cannot be read are skipped. The old tree is left alone
  // (a damaged tree cannot be trusted to name its own pages); its root page
  // number is the answer, -1 when there was none.
  int32_t RebuildPageIndex(int32_t sessionId);
  // Every record the index leads to, in physical order. Pages that cannot
  // be read or are not acceptable are skipped; errors of the visitor pass
  // on.
  void ForEachRecord(int32_t sessionId, const TRecordVisitor& visitor);
  // 20292 when the index's counts do not add up to RecordCount.
  void CheckRecordCount(int32_t sessionId);

  int32_t TableId;
  int32_t RecordsPerPage() const { return FRecordsPerPage; }
  int32_t DiskRecordSize() const { return FDiskRecordSize; }
  TKRVBTreeRecordPageIndex& PageIndex() { return *FPageIndex; }
  // How many pages a walk reads at once where it reads from storage: the
  // page it moves on to and the table's next ones.
  static constexpr size_t kReadAheadPages = 16;
  TKRVPageManager* PageManager() const { return FPageManager; }

 private:
  // A view over a pinned page with this table's sizes.
  TKRVSmallRecordPage View(TKRVPage* page) const;
  // The page of `pageNo` for navigation (any kind); nullptr when the page
  // number cannot exist or the page cannot be read.
  TKRVPageRef FetchForNavigation(int32_t sessionId, int32_t pageNo);
  // The page of a record about to be changed: nullptr when it is not one
  // of this table's record pages.
  TKRVPageRef FetchForChange(int32_t sessionId, int32_t pageNo);
  // The record into the request's buffer (all of it, or the request's
  // fields); nothing without a buffer.
  void ReadInto(const TKRVSmallRecordPage& view, const TKRVRecordID& recordId, const TKRVGetRecordRequest& request,
                int32_t notFoundCode);
  void Answer(TKRVGetRecordRequest& request, const TKRVRecordID& recordId, uint8_t result);
  // A forward walk's hint: the start of the slot after `recordId` is
  // loaded into the processor's cache ahead of the next step's read.
  void PrefetchAfter(const TKRVSmallRecordPage& view, const TKRVRecordID& recordId) const;
  // A walk that moves on to a page storage must give: that page and the
  // table's next ones after it read together (TKRVPageManager::ReadAhead).
  void ReadAheadFrom(int32_t sessionId, int32_t pageNo);
  bool InsertInto(int32_t sessionId, const uint8_t* record, TKRVRecordID& recordId);
  void GetFromStart(int32_t sessionId, TKRVGetRecordRequest& request);
  void GetFromEnd(int32_t sessionId, TKRVGetRecordRequest& request);
  void GetNext(int32_t sessionId, TKRVGetRecordRequest& request);
  void GetPrior(int32_t sessionId, TKRVGetRecordRequest& request);
  // From the page copies when they hold the record's page, else from the
  // page itself (GetCurrentFromPage, which loads it).
  void GetCurrent(int32_t sessionId, TKRVGetRecordRequest& request);
  void GetCurrentFromPage(int32_t sessionId, TKRVGetRecordRequest& request);
  // GetCurrent from the kept page copy (or, for an existence check, the
  // kept bitmap of the page read last): false when there is none for the
  // record's page as the session sees it now (the caller loads the page).
  bool GetCurrentFromCopy(int32_t sessionId, TKRVGetRecordRequest& request);
  // GetCurrent from the id copies (FIdCopies): false when the record's page
  // has no copy current for the session (the caller loads the page).
  bool GetCurrentFromIdCopy(int32_t sessionId, TKRVGetRecordRequest& request);
  // The id copy of `pageNo` (bitmap first) when it is current for the
  // session, else nullptr; copies of another view are all dropped then
  // (IdCopiesCurrent).
  const uint8_t* CurrentIdCopy(int32_t sessionId, int32_t pageNo);
  // The block of `pageNo`'s id copy made since the copies were last
  // dropped, else nullptr; whether the copies still hold for a session is
  // IdCopiesStale's question.
  const uint8_t* IdCopyOf(int32_t pageNo) const {
    // A negative page number is far beyond the entries as an unsigned one
    // and page 0's entry never holds a copy.
    const TIdCopies::TEntry* found = FIdCopies.Pages.Find(static_cast<uint32_t>(pageNo));
    if (!found) return nullptr;
    const TIdCopies::TEntry entry = *found;
    return entry.Generation == FIdCopies.Generation && entry.State > 0 ? entry.Block : nullptr;
  }
  // Whether the id copies are not of the session's view as it is now
  // (IdCopiesCurrent would drop them); changes nothing.
  bool IdCopiesStale(int32_t sessionId) const;
  // After GetCurrent loaded an acceptable page to read a record: counts the
  // read and, on the page's CopyReads-th record read while nothing changed,
  // keeps a copy of its slots among the id copies, unless the page read
  // last is kept whole already or the copies are full.
  void NoteIdRead(int32_t sessionId, const TKRVSmallRecordPage& view);
  // Whether the id copies are of the session's view as it is now; when they
  // are not, they are all dropped and begin again from it.
  bool IdCopiesCurrent(int32_t sessionId);
  // GetNext from the kept copy of the whole page the request stands on:
  // false when there is none current for the session, or when the page has
  // no record after the request's (the caller loads the page and goes on).
  bool GetNextFromCopy(int32_t sessionId, TKRVGetRecordRequest& request);
  // After GetCurrent or a forward walk loaded an acceptable page to read
  // the record in `slot` (existence checks are not noted): the second load
  // in a row of one page with nothing changed in between keeps a copy of
  // its slots, or of the one record when it is that record read again.
  // `fields` (may be null) are the fields the read asks for: a walk's copy
  // of the page holds only their bytes when they are a small part of a slot.
  void NotePageRead(int32_t sessionId, const TKRVSmallRecordPage& view, uint16_t slot,
                    const std::vector<int32_t>* fields = nullptr);
  // Works out (or keeps) the runs of slot bytes that `fields` read; false
  // when a copy of those runs would not be worth it or cannot be made.
  bool PlanFieldRuns(const std::vector<int32_t>& fields);
  // Whether the kept page copy holds what a read of `fields` (null: the
  // whole record) takes.
  bool CopyServesFields(const std::vector<int32_t>* fields) const;
  bool RepairMode() const;
  bool OldFormat() const;
  // PageCopyTrust, without a dispatch when the pages are a database file's.
  uint64_t Trust(int32_t sessionId) const;

  std::unique_ptr<TKRVBTreeRecordPageIndex> FPageIndex;
  TKRVPageManager* FPageManager;        // not owned
  TKRVDiskPageManager* FDiskPageManager;  // the same when it is a database file's, else nullptr
  TKRVBaseFieldManager* FFieldManager;  // not owned
  int32_t FRecordsPerPage = 0;
  int32_t FDiskRecordSize = 0;
  TKRVMemBlock FDiskRecordBuffer;
  // The slots (bitmap first) of the record page read last, for reads of one
  // record after another on the same page (a walk in physical order) that
  // would otherwise load the page for every record. It is trusted while the
  // page manager's content stamp stays where it was (ContentStamp: every
  // change of a page's content, as any session sees it, moves it), and
  // never in multi-user mode, where another process's commits show only
  // through the revalidation of a page load.
  // Which page, as which session saw it while the manager's content stamp
  // stood where: equal marks mean nothing on the page changed between them.
  // (Compared in field order: the page first, what differs most often.)
  struct TPageMark {
    int32_t PageNo = -1;
    int32_t SessionID = -1;
    uint64_t Stamp = 0;
    uint64_t Source = 0;  // the page manager's serial
    uint64_t Trust = 0;   // the page manager's CopyTrust for the table; 0: no copy
    bool operator==(const TPageMark&) const = default;
  };
  // The slot layout a copy was made with.
  struct TPageShape {
    int32_t RecordsPerPage = 0;
    int32_t RecordSize = 0;
    bool operator==(const TPageShape&) const = default;
  };
  TPageMark MarkNow(int32_t sessionId, int32_t pageNo) const;
  // The record reads of one page after which a copy of its slots pays for
  // itself: one more per 4 KB of slots, from 2 to 8.
  int32_t CopyReads() const;
  // Whether a walk from record to record keeps copies of its pages: only
  // for records small enough that the rows read from a copy pay for it.
  bool WalkCopies() const;
  // After this manager's own update of the record in `slot` of the page in
  // `view`, with `before` the page's mark just before the write and `after`
  // just after it (nothing but the write between them): the bitmap of the
  // page read last and the kept copy that were current at `before` are
  // made current at `after`, the copy taking the record's new bytes, so the
  // next record read from the page does not load it again.
  void FollowOwnWrite(const TPageMark& before, const TPageMark& after, const TKRVSmallRecordPage& view,
                      uint16_t slot);
  struct TPageCopy {
    TPageMark Mark;  // PageNo -1: no copy kept
    TPageShape Shape;
    bool Served = false;  // a record read (not an existence check) was answered from it
    // -1: Slots holds the bitmap and every slot; else the bitmap and only
    // this slot's record.
    int32_t OnlySlot = -1;
    // The last page loaded, copied or not: a copy of the whole page is made
    // on the CopyReads-th record read in a row of one page with the stamp
    // unmoved (the second for the same record: a copy of that record), or
    // on the first load after a copy that served reads where the page before
    // had at least CopyReads record reads: a copy costs about as much as
    // that many loads, so a walk that reads a few records of each page
    // (through a filter's record bitmap) goes without.
    TPageMark Seen;
    int32_t SeenSlot = -1;
    int32_t SeenReads = 0;      // record reads of the Seen page, loaded or served
    int32_t LastPageReads = 0;  // those of the page seen before it
    // The slot bitmap of the last page loaded for a record read, which
    // answers the existence check an index step makes of the record it read
    // the step before, without loading the page again.
    bool SeenBitmapKept = false;
    TPageShape SeenShape;
    std::vector<uint8_t> SeenBitmap;
    std::vector<uint8_t> Slots;
    // Of a copy of every slot: true when Slots holds only the runs of
    // FieldRuns in each slot (the other bytes are stale), made for reads of
    // Fields as the field definitions stood at FieldsStamp.
    bool FieldsOnly = false;
    std::vector<int32_t> Fields;
    uint64_t FieldsStamp = UINT64_MAX;
    int32_t FieldsRecordSize = -1;
    std::vector<std::pair<int32_t, int32_t>> FieldRuns;  // slot offset, size; empty: no runs worth it
  };
  TPageCopy FPageCopy;
  // The page this manager wrote a record into last, with the session that
  // wrote it and the page manager's layout stamp right after the write had
  // put it back, when it was then a changed page in that session's change
  // list. A page leaves a change list only when the session's changes are
  // applied or dropped, or when every page is let go; each of these moves the
  // layout stamp. So while the stamp stays, the page object is still the one
  // the page manager hands that session for the page number, and a write may
  // go into it without fetching it again. Never in multi-user mode.
  struct TChangePage {
    TKRVPage* Page = nullptr;  // not owned; nullptr: none kept
    int32_t PageNo = -1;
    TKRVLayoutMark Mark;
  };
  // The kept page for a change of a record on `pageNo` by the session;
  // nullptr when there is none to trust (the caller fetches the page).
  TKRVPage* KeptChangePage(int32_t sessionId, int32_t pageNo) const;
  // After a write into `page` that has been put back: keeps it when it lies
  // in the session's change list, else keeps none.
  void KeepChangePage(int32_t sessionId, TKRVPage* page);
  // The page of a record change: the kept one when it can be trusted, else
  // fetched for change into `fetched`; nullptr when the fetch finds none.
  // The kept page is let go either way (the change may move the stamp).
  TKRVPage* PageForChange(int32_t sessionId, int32_t pageNo, TKRVPageRef& fetched);
  // Puts back `fetched` after a write into `page`, keeping the page for the
  // next change when `mayKeep` and it lies in the session's change list.
  void PutBackChangePage(int32_t sessionId, TKRVPage* page, TKRVPageRef& fetched, bool mayKeep);
  TChangePage FChangePage;
  // Copies of the slots (bitmap first) of many pages, for reads by record id
  // that go from page to page in no physical order (a walk in the order of
  // an index reads each record page many times, each time after others),
  // made only for records small enough that a copy pays for itself. They
  // are all of one session's view under one content stamp: trusted while
  // the stamp stays (as the page copy above), all dropped together when it
  // moves or another session reads. At most kIdCopyBytes of copies and no
  // more pages than the page cache may hold; further pages are loaded.
  static constexpr size_t kIdCopyBytes = size_t{8} << 20;
  struct TIdCopies {
    int32_t SessionID = -1;
    uint64_t Stamp = 0;
    uint64_t Source = 0;
    uint64_t Trust = 0;  // the page manager's CopyTrust when they were made
    TPageShape Shape;
    // An entry of Pages counts only when its generation is the copies'
    // own: moving it on forgets every entry at once.
    uint32_t Generation = 1;
    struct TEntry {
      uint32_t Generation = 0;
      int32_t State = 0;  // > 0: the copy's number + 1; <= 0: minus the record reads of the page so far
      // With State > 0: the copy's block (block State - 1), kept here so
      // that a read or a hint finds it with the entry's own load.
      const uint8_t* Block = nullptr;
    };
    // The entries by page number, in leaves of kLeafEntries made as pages
    // of their range are first read: a table's pages lie anywhere in a file
    // of many tables, and one entry for every page of the file, made at a
    // table's first read by id, cost more than a short transaction's work.
    class TEntries {
     public:
      static constexpr uint32_t kLeafBits = 10;
      static constexpr uint32_t kLeafEntries = uint32_t{1} << kLeafBits;
      // The entry of `pageNo`, or nullptr when none was made in its range
      // (a negative page number, as an unsigned one, is beyond them all).
      const TEntry* Find(uint32_t pageNo) const {
        const uint32_t leaf = pageNo >> kLeafBits;
        if (leaf >= FLeaves.size() || !FLeaves[leaf]) return nullptr;
        return &FLeaves[leaf][pageNo & (kLeafEntries - 1)];
      }
      // The entry of `pageNo`, its leaf made when it is the range's first.
      TEntry& At(uint32_t pageNo);
      // Every entry back to a fresh one.
      void Reset();

     private:
      std::vector<std::unique_ptr<TEntry[]>> FLeaves;
    };
    TEntries Pages;
    // Blocks of PageBytes each, the first Count in use; the others are kept
    // for the next copies after the copies were dropped. They are cut from
    // chunks of kIdCopyChunkBytes, each asked of the system on large memory
    // pages: reads by id go from copy to copy in no order, and on small
    // pages nearly every one of them missed the address translation cache.
    struct TChunkRelease {
      void operator()(uint8_t* chunk) const;
    };
    std::vector<std::unique_ptr<uint8_t, TChunkRelease>> Chunks;
    int32_t Count = 0;
    size_t PageBytes = 0;
  };
  static constexpr size_t kIdCopyChunkBytes = size_t{2} << 20;
  // Block `block` of the copies, its chunk asked for when it is the first
  // one cut from it; nullptr when no memory is given.
  static uint8_t* IdCopyBlock(TIdCopies& copies, int32_t block);
  TIdCopies FIdCopies;
};
