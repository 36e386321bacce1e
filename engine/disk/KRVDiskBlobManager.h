// The BLOB manager of one disk table: stores the values of the table's BLOB
// fields (binary, memo, wide memo, graphic) on TableBlob pages, loads them
// into per-record BLOB caches and writes modified caches back around the
// table's row operations.
//
// A value's stored form (what a compressed BLOB stream leaves in its base
// stream) shorter than D - 24 bytes (D = page data size) goes onto a shared
// page, found through the table's BLOB page index; a longer one gets pages
// of its own and a page list (layouts in KRVDiskBlobPage.h). The record
// holds the 6-byte locator of the stored value; a memory record holds it
// followed by a 4-byte cache handle: a number into this manager's table of
// live cache entries, 0 for none, never a pointer. A handle that is not in
// the table reads as "no entry".
//
// Stored values never change in place: a new value is written, the record
// takes its locator, and only then is the old value deleted, so a failed
// write leaves the old value whole. A locator is trusted only as far as
// the pages confirm it: a shared-page id that is not on its page raises
// 20171, pages that do not hold the kind of value the locator names raise
// 20173, and a locator with id 255 (which may name either kind) is resolved
// from the pages, 20178 when they confirm neither; nothing is freed on a
// locator that did not resolve.
//
// Every page change happens in the calling session's page lists and reaches
// the file at its commit. Every fetched page is released on every path.
// No lock of its own: the disk table calls every operation under its table
// lock (and its record locks in multi-user mode).
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/disk/KRVDiskBlobPage.h"
#include "engine/foundation/KRVBase.h"
#include "engine/storage/KRVPageNumberBTree.h"

class TKRVPageManager;
class TKRVBaseFieldManager;
class TKRVBaseRecordManager;
class TKRVStream;
class TStream;
struct TKRVBLOBDescriptor;
struct TKRVBlobDataInfo;

// One field whose new value was written by StoreRecordBlobs with a change
// list: the record carries NewLocator, OldLocator still names the previous
// value, and the cache entry (Handle) is still live and modified.
struct TKRVStoredBlobChange {
  int32_t FieldNo = 0;
  TKRVBlobLocator OldLocator;
  TKRVBlobLocator NewLocator;
  uint32_t Handle = 0;
};
using TKRVStoredBlobChanges = std::vector<TKRVStoredBlobChange>;

// A record field whose locator did not resolve during a rebuild.
struct TKRVBadBlobRef {
  TKRVRecordID RecordID;
  int32_t FieldNo = 0;
  TKRVBlobLocator Locator;
};

// What RebuildPageIndex found.
struct TKRVBlobRebuildResult {
  std::vector<int32_t> SharedPages;  // in the new index, ascending
  std::vector<int32_t> LargePages;   // data and list pages of large values
  std::vector<TKRVBadBlobRef> BadRefs;
};

class TKRVDiskBlobManager {
 public:
  // Not owned: the database's page manager, the table's record manager
  // (only EmptyTable and RebuildPageIndex walk it) and field manager. A new
  // BLOB page index without a tree (CreateTable or LoadFromStream gives it
  // one).
  TKRVDiskBlobManager(TKRVPageManager* pageManager, TKRVBaseRecordManager* recordManager,
                      TKRVBaseFieldManager* fieldManager);
  TKRVDiskBlobManager(const TKRVDiskBlobManager&) = delete;
  TKRVDiskBlobManager& operator=(const TKRVDiskBlobManager&) = delete;
  // Frees the live cache entries quietly; call Destroy first to have them
  // reported.
  ~TKRVDiskBlobManager();
  // 20150 "Blob cache not released" while cache entries are alive (nothing
  // is freed then).
  void Destroy();

  // ---- table metadata and whole-table operations ----
  // The BLOB page index's root page number, int32 (4 bytes).
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  // A new, empty BLOB page index in the system session.
  void CreateTable();
  // Deletes the stored values of every record (a table with BLOB fields),
  // then empties the BLOB page index.
  void EmptyTable(int32_t sessionId);
  // EmptyTable, then the index is dropped (a table with BLOB fields).
  void DeleteTable(int32_t sessionId);

  // ---- one field of a memory record ----
  // The live entry (nullptr when none) and the locator.
  void GetBlobRef(const uint8_t* record, int32_t fieldNo, TKRVBlobCache*& cache, TKRVBlobLocator& locator) const;
  TKRVBlobLocator GetLocator(const uint8_t* record, int32_t fieldNo) const;
  void SetLocator(uint8_t* record, int32_t fieldNo, const TKRVBlobLocator& locator) const;
  // The live entry the record's handle names; nullptr when none.
  TKRVBlobCache* FindCache(const uint8_t* record, int32_t fieldNo) const;
  // A new empty entry (not modified), its handle stored in the record.
  TKRVBlobCache* CreateCache(uint8_t* record, int32_t fieldNo);
  // Frees the field's live entry and clears the handle; nothing without one,
  // or for a modified entry unless `force`.
  void FreeCache(uint8_t* record, int32_t fieldNo, bool force);
  // FreeCache when the record exists.
  void FreeFieldCache(uint8_t* record, int32_t fieldNo, bool force);
  // FreeCache (forced or not) for every BLOB field.
  void FreeRecordCaches(uint8_t* record, bool force);
  // Without a live entry and with a stored value: a new entry filled from
  // the pages. On an error no entry is left.
  void LoadBlobToCache(int32_t sessionId, uint8_t* record, int32_t fieldNo);
  // Writes the field's stored form into `stream` and sets the descriptor's
  // block count and uncompressed size (both 0 and nothing written for a
  // NULL field). 20162 "Cannot read BLOB field value" when no value can be
  // had, 20161 "Pointer is nil" for an entry without data.
  void ReadBlobIntoStream(int32_t sessionId, uint8_t* record, TStream& stream, TKRVBLOBDescriptor& descriptor,
                          int32_t fieldNo);
  // A written table BLOB stream handed back: nothing unless it is marked
  // modified; else the field gets a new modified entry with the stream's
  // stored form, block count and size, and is NULL exactly when the value is
  // empty. 10436 for a stream that is not a table BLOB stream.
  void CacheFromBlobStream(uint8_t* record, int32_t fieldNo, TKRVStream& blobStream);
  // The field's stored form, still owned by its entry (nullptr and all-zero
  // info for NULL). 20291 "Cannot read BLOB field value" when no value can
  // be had.
  void GetBlobData(int32_t sessionId, uint8_t* record, const uint8_t*& data, TKRVBlobDataInfo& info,
                   int32_t fieldNo);
  // GetBlobData with `data` a new engine buffer owned by the caller
  // (nullptr when the stored size is 0).
  void CopyBlobData(int32_t sessionId, uint8_t* record, uint8_t*& data, TKRVBlobDataInfo& info, int32_t fieldNo);
  // A new modified entry holding a copy of info.StoredSize bytes of `data`;
  // NULL exactly when that size is 0.
  void SetBlobData(uint8_t* record, const uint8_t* data, const TKRVBlobDataInfo& info, int32_t fieldNo);

  // ---- around the table's row operations ----
  // Before an insert or update: writes every modified field. Without
  // `changes` the old values are deleted and the entries freed once every
  // new value is written (a failure deletes the new values written so far
  // and leaves the record, its entries and every old value as they were).
  // With `changes` the old values and the entries stay: the table calls
  // FinishStoredBlobs when the row operation succeeded, UndoStoredBlobs when
  // it failed.
  void StoreRecordBlobs(int32_t sessionId, uint8_t* record, TKRVStoredBlobChanges* changes = nullptr);
  // One field of StoreRecordBlobs (with a change list: appended to it).
  void StoreModifiedBlob(int32_t sessionId, uint8_t* record, int32_t fieldNo, TKRVStoredBlobChanges* changes);
  // Deletes the old values and frees the entries of `changes` (cleared).
  // An old value that cannot be deleted is left where it is (the row is
  // already stored); answers how many were left.
  int32_t FinishStoredBlobs(int32_t sessionId, uint8_t* record, TKRVStoredBlobChanges& changes);
  // Deletes the new values and puts the old locators back into the record;
  // the entries stay modified (cleared list). Never raises for a value it
  // cannot delete.
  void UndoStoredBlobs(int32_t sessionId, uint8_t* record, TKRVStoredBlobChanges& changes);
  // StoreRecordBlobs with a change list, then the entries of the written
  // fields go (their values are stored) while the old values stay for the
  // caller to delete once the row operation succeeded (DeleteFieldBlob on
  // the old record). Answers the fields whose locator changed. A failure
  // leaves the record, its entries and the stored values as they were.
  std::vector<int32_t> WriteModifiedBlobs(int32_t sessionId, uint8_t* record);
  // After a delete: the stored values of every BLOB field.
  void DeleteRecordBlobs(int32_t sessionId, uint8_t* record);
  // Nothing for a NULL field; deletes the stored value (the locator becomes
  // (-1, -1)) and clears a live entry's Modified.
  void DeleteFieldBlob(int32_t sessionId, uint8_t* record, int32_t fieldNo);
  // The same for a record the caller keeps as it is (the locator in it is
  // not changed): an old record's value after an update, a new value a
  // failed row operation leaves behind.
  void DeleteFieldBlob(int32_t sessionId, const uint8_t* record, int32_t fieldNo);
  // After an update: deletes each stored value of `oldRecord` that
  // `newRecord` does not name any more (a NULL field, another locator). A
  // value that cannot be deleted is left where it is; the others still go.
  void DeleteReplacedBlobs(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord);

  // ---- stored values ----
  // Shared page when the stored size + 24 < D, else a large value.
  void WriteBlob(int32_t sessionId, const TKRVBlobCache& cache, TKRVBlobLocator& locator);
  void ReadBlob(int32_t sessionId, TKRVBlobCache& cache, const TKRVBlobLocator& locator);
  // The locator becomes (-1, -1). Nothing is freed unless the pages confirm
  // the locator.
  void DeleteBlob(int32_t sessionId, TKRVBlobLocator& locator);
  // Whether the locator's page is the first page of a well-formed large
  // value: its page count is the one its size needs and its page list starts
  // with it. False on any error.
  bool IsLargeBlob(int32_t sessionId, const TKRVBlobLocator& locator);
  // Whether the locator's page is a well-formed shared page holding its id.
  // False on any error.
  bool IsSmallBlob(int32_t sessionId, const TKRVBlobLocator& locator);
  // True for a large value. Id 65535 is large and every id but 255 small;
  // 255 is what the pages confirm, the BLOB page index deciding when both
  // kinds would fit. 20178 "Cannot resolve BLOB locator" when neither does.
  bool ResolveIsLarge(int32_t sessionId, const TKRVBlobLocator& locator);

  void WriteSmallBlob(int32_t sessionId, const TKRVBlobCache& cache, TKRVBlobLocator& locator);
  void ReadSmallBlob(int32_t sessionId, TKRVBlobCache& cache, const TKRVBlobLocator& locator);
  void DeleteSmallBlob(int32_t sessionId, TKRVBlobLocator& locator);
  void WriteLargeBlob(int32_t sessionId, const TKRVBlobCache& cache, TKRVBlobLocator& locator);
  void ReadLargeBlob(int32_t sessionId, TKRVBlobCache& cache, const TKRVBlobLocator& locator);
  void DeleteLargeBlob(int32_t sessionId, TKRVBlobLocator& locator);

  // ---- repair ----
  // Builds the BLOB page index again from the records and the pages they
  // name: every shared page a record's locator confirms enters it with the
  // bytes its entries use. The old tree is freed only when it passes the
  // B-tree integrity walk (a damaged one may link to pages of other trees:
  // its pages are then left to the free-space rebuild). Locators that do not
  // resolve are reported, not changed.
  TKRVBlobRebuildResult RebuildPageIndex(int32_t sessionId);

  int32_t CacheCount() const { return static_cast<int32_t>(FCaches.size()); }
  int32_t PageDataSize() const;

  TKRVPageManager* PageManager;          // not owned
  TKRVBaseFieldManager* FieldManager;    // not owned
  TKRVBaseRecordManager* RecordManager;  // not owned
  std::unique_ptr<TKRVBTreeBlobPageIndex> PageIndex;

 private:
  // A large value's header and page lists, checked against each other.
  struct TLargeBlobLayout {
    TKRVBlobEntryHeader Header;
    int32_t ListPage = -1;
    int32_t ListOffset = 0;
    std::vector<int32_t> DataPages;
    std::vector<int32_t> ListPages;
  };
  void ReadLargeLayout(int32_t sessionId, int32_t firstPage, TLargeBlobLayout& layout, bool checkDataPages);
  // A TableBlob page; 20173 when it is of another kind (also while the page
  // manager's checks are suspended).
  TKRVPage* FetchBlobPage(int32_t sessionId, int32_t pageNo);
  [[noreturn]] void RaiseDamaged(int32_t pageNo) const;
  int32_t BlobOffset(int32_t fieldNo) const;
  uint32_t GetHandle(const uint8_t* record, int32_t fieldNo) const;
  void SetHandle(uint8_t* record, int32_t fieldNo, uint32_t handle) const;
  bool IsBlobField(int32_t fieldNo) const;
  bool InPageIndex(int32_t sessionId, int32_t pageNo);

  std::unordered_map<uint32_t, std::unique_ptr<TKRVBlobCache>> FCaches;  // the live entries by handle
  uint32_t FNextHandle = 1;
};
