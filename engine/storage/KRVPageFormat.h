// The stored layout of a page: the page header every page of a database file
// starts with, the page kinds, and the page data formats of the kinds the
// storage layer reads (B-tree pages). docs/file-format.md describes the same
// bytes section by section ("Page header", "Page kinds", "B-tree pages");
// every offset, size and kind is named here once.
#pragma once

#include <cstdint>

// "Page header (40 bytes)". Pages of in-memory and temporary databases have
// no header; InitHeader still writes these bytes there and the page's user
// overwrites them.
namespace KRVPageHeader {
constexpr int kMagic = 0;          // 4 bytes kKRVPageMagic
constexpr int kMagicSize = 4;
constexpr int kChangeCounter = 4;  // int32
constexpr int kPageType = 8;       // uint16, a TKRVPageKind
constexpr int kNextPage = 10;      // int32, -1 = none
constexpr int kCRC = 14;           // uint32, CRC-32 of the clear data (encrypted pages)
constexpr int kCipherId = 20;      // byte
constexpr int kTableId = 22;       // int32, -1 = none
constexpr int kReserved26 = 26;    // int32, -1
constexpr int kReserved30 = 30;    // int16, 0
constexpr int kInitSize = 32;      // bytes InitHeader writes
constexpr int kSize = 40;          // the page data starts here
}  // namespace KRVPageHeader

// The first bytes of every page.
inline constexpr char kKRVPageMagic[KRVPageHeader::kMagicSize + 1] = "KRVP";

// "Page kinds" (uint16 at KRVPageHeader::kPageType).
enum TKRVPageKind : uint16_t {
  kKRVPageUnknown = 0,
  kKRVPageEmpty = 1,
  kKRVPageEAM = 2,
  kKRVPagePFS = 3,
  kKRVPageFileSystemDirectory = 4,
  kKRVPageActiveSessionList = 5,
  kKRVPageTableList = 6,
  kKRVPageTableLocks = 7,
  kKRVPageTableMetaData = 8,
  kKRVPageTableMostUpdated = 9,
  kKRVPageTableRecord = 10,
  kKRVPageTableBlob = 11,
  kKRVPageTableIndex = 12,
  kKRVPageLastKind = kKRVPageTableIndex,
};

// Any page kind, for GetPage; never stored.
constexpr uint16_t kKRVAnyPageType = 255;
// Change counter of a freed or unreadable page.
constexpr int32_t kKRVFreedPageCounter = 0x7FFFFFFF;
// Change counters at or above this wrap to 0 when a page is written.
constexpr int32_t kKRVChangeCounterWrap = 0x7FFFFFFD;
// A new page's change counter is drawn below this value.
constexpr int32_t kKRVNewPageCounterRange = 0x3FFFFFFF;

// "B-tree pages": B-tree pages have this kind (every index of a table and
// every page-number tree).
inline constexpr uint16_t kKRVBTreePageType = kKRVPageTableIndex;

// Offsets inside the B-tree header (from the start of the page data).
namespace KRVBTreeHeader {
constexpr int kIsRoot = 0;
constexpr int kIsLeaf = 1;
constexpr int kPriorPageNo = 2;
constexpr int kNextPageNo = 6;
constexpr int kRootMark = 10;
constexpr int kHasRecordIdTail = 11;
constexpr int kEntryKeySize = 12;
constexpr int kEntryCount = 14;
constexpr int kReservedSize = 16;
constexpr int kSize = 18;
}  // namespace KRVBTreeHeader

// Bytes of the record-id tail of an entry when HasRecordIdTail is set.
inline constexpr int32_t kKRVBTreeRecordIdTailSize = 6;
// Bytes of a node entry's value: the child page number.
inline constexpr int32_t kKRVBTreeChildValueSize = 4;
