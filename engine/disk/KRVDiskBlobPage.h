// The stored layout of a disk table's BLOB values: the 6-byte locator a
// record keeps, the 22-byte entry header, the shared TableBlob page that
// packs small values, and the first page and page list of a large value.
// docs/file-format.md ("BLOB pages") describes the same bytes; every offset
// is named here once.
//
// D below is the page data size (page size - 40). All integers are
// little-endian.
#pragma once

#include <cstdint>

#include "engine/storage/KRVPageFormat.h"

class TKRVPage;

// "BLOB locator": int32 page number, uint16 BLOB id.
namespace KRVBlobLocatorFormat {
constexpr int kPageNo = 0;
constexpr int kBlobId = 4;
constexpr int kSize = 6;
}  // namespace KRVBlobLocatorFormat

// The id of a large value's locator (and of a deleted value's).
inline constexpr uint16_t kKRVLargeBlobId = 0xFFFF;
// The id that may name either kind (written by older files for a large
// value, and a genuine shared-page id besides): resolved from the pages.
inline constexpr uint16_t kKRVAmbiguousBlobId = 255;

// Where a stored value lives. Page 0 or -1 means none is stored.
struct TKRVBlobLocator {
  int32_t PageNo = -1;
  uint16_t BlobId = kKRVLargeBlobId;

  bool HasValue() const { return PageNo != 0 && PageNo != -1; }
  bool IsLarge() const { return BlobId == kKRVLargeBlobId; }
  bool operator==(const TKRVBlobLocator&) const = default;

  static TKRVBlobLocator Read(const uint8_t* p);
  void Write(uint8_t* p) const;
};

// "Entry header" (22 bytes), at the start of every entry of a shared page
// and of a large value's first page.
namespace KRVBlobEntryFormat {
constexpr int kBlobId = 0;            // uint16; not used on a large value's page
constexpr int kBlockCount = 2;        // int32
constexpr int kStoredSize = 6;        // int64, bytes of stored form
constexpr int kUncompressedSize = 14; // int64
constexpr int kSize = 22;
}  // namespace KRVBlobEntryFormat

struct TKRVBlobEntryHeader {
  uint16_t BlobId = kKRVLargeBlobId;
  int32_t BlockCount = 0;
  int64_t StoredSize = 0;
  int64_t UncompressedSize = 0;

  static TKRVBlobEntryHeader Read(const uint8_t* p);
  void Write(uint8_t* p) const;
};

// "Shared BLOB page": a uint16 entry count at data offset 0, then the
// entries packed without gaps (header, then StoredSize bytes each).
namespace KRVSharedBlobPageFormat {
constexpr int kBlobCount = 0;  // uint16
constexpr int kFirstEntry = 2;
}  // namespace KRVSharedBlobPageFormat

// "Large BLOB": data offsets on the first page, the page-list locator and
// the list itself.
namespace KRVLargeBlobFormat {
constexpr int kEntryHeader = 0;
constexpr int kListLocator = 22;  // 10 bytes:
constexpr int kListPage = 22;     //   int32, page holding the list's start
constexpr int kListOffset = 26;   //   uint16, data offset of the start there
constexpr int kPageCount = 28;    //   int32, data pages (= list entries)
constexpr int kFirstData = 32;    // stored form from here to D - 1
constexpr int kListEntrySize = 4; // int32 page number per data page
}  // namespace KRVLargeBlobFormat

// Extra bytes a shared entry costs beyond its stored form: the entry header
// and, once per page, the count.
inline constexpr int32_t kKRVSmallBlobOverhead = KRVBlobEntryFormat::kSize + 2;

// Whether a stored form of `storedSize` bytes goes onto a shared page of a
// file whose page data size is `dataSize`: storedSize + 24 < D.
bool KRVIsSmallBlobSize(int64_t storedSize, int32_t dataSize);
// Data pages a large value of `storedSize` bytes needs: the first page takes
// D - 32 bytes, every further page D. 0 when the size cannot be a large
// value's (negative, or too large to count).
int32_t KRVLargeBlobPageCount(int64_t storedSize, int32_t dataSize);

// A BLOB cache entry: one field's value in memory. The entry comes from
// the general heap (the BLOB manager owns it); `Data` is a block of the
// engine memory manager holding the stored form, or nullptr for none, and
// belongs to the entry.
class TKRVBlobCache {
 public:
  TKRVBlobCache() = default;
  TKRVBlobCache(const TKRVBlobCache&) = delete;
  TKRVBlobCache& operator=(const TKRVBlobCache&) = delete;
  ~TKRVBlobCache();

  // Bytes of stored form (the size of Data; 0 without data).
  int64_t StoredSize() const;
  // Frees Data (nullptr afterwards).
  void ReleaseData();
  // Replaces Data by a copy of `count` bytes (none for count <= 0).
  void SetData(const uint8_t* bytes, int64_t count);

  int32_t BlockCount = 0;
  int64_t UncompressedSize = 0;
  uint8_t Modified = 0;  // 1: holds a value not yet stored
  uint8_t* Data = nullptr;
};

// The view of one pinned shared BLOB page (not owned). Every entry offset is
// checked against the page data: an entry count or a stored size that runs
// past the page raises 20173 "Damaged BLOB page" instead of reading or
// moving bytes outside it.
class TKRVSmallBlobPage {
 public:
  explicit TKRVSmallBlobPage(TKRVPage* page) : FPage(page) {}

  uint16_t GetBlobCount() const;
  void SetBlobCount(uint16_t value);
  // Data offset of entry n (n = BlobCount: the free space behind the last).
  // 20173 when n is past the count or the entries before it leave the page.
  int32_t EntryPointer(int32_t n) const;
  int32_t EntryData(int32_t n) const { return EntryPointer(n) + KRVBlobEntryFormat::kSize; }
  TKRVBlobEntryHeader EntryHeader(int32_t n) const;
  // The entry number holding `blobId`, -1 when none. 20173 for a page whose
  // entries do not fit it.
  int32_t FindBlob(uint16_t blobId) const;
  // Whether the entries fit the page (the walk of every entry ends inside it).
  bool IsWellFormed() const;
  // The first id from BlobCount on (after 65534 comes 0) that no entry has;
  // 20172 "Invalid blob field ID" when that search gives 65535.
  uint16_t GetNewBlobId() const;
  // Appends an entry for the cache's value behind the last one, marks the
  // page dirty and answers its id. The caller has checked that it fits.
  uint16_t AddBlob(const TKRVBlobCache& cache);
  // Removes the entry of `blobId`, moving the rest down; answers the bytes
  // it took (22 + its stored size). 20171 "Cannot find blob field" when no
  // entry has the id (the page unchanged).
  int32_t DeleteBlob(uint16_t blobId);
  // Fills the cache from the entry of `blobId` (not modified, a new data
  // block). 20171 when no entry has the id: a locator that names nothing
  // is an error, never an empty value.
  void ReadBlob(TKRVBlobCache& cache, uint16_t blobId) const;
  // The bytes the entries use (EntryPointer(BlobCount) - 2).
  int32_t UsedSize() const;

  TKRVPage* Page() const { return FPage; }

 private:
  [[noreturn]] void RaiseDamaged() const;
  uint8_t* Data() const;
  int32_t DataSize() const;

  TKRVPage* FPage;
};
