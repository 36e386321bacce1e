// The stored layout of a database file outside the pages' own formats: the
// header and its search, the password check block, the lock area and its
// lock bytes, the share-mode lock bytes, the free-space maps, the internal
// file header, the system directory, the table list, the table-locks file,
// the record pages and their counters. docs/file-format.md describes the
// same bytes section by section; every offset, size and constant is named
// here once. The page header and page kinds are in
// engine/storage/KRVPageFormat.h.
#pragma once

#include <cstdint>

#include "engine/storage/KRVPageFormat.h"

// The display name of a page kind; 30382 above the last kind.
const char* PageTypeName(uint16_t kind);
// Raises `errorCode` with "Wrong page type..." and both names when they differ.
void CheckPageType(uint16_t foundKind, uint16_t expectedKind, int32_t errorCode);

// "Finding the header".
namespace KRVHeaderSearch {
inline constexpr char kSignature[17] = "K0RVANTADATABASE";
constexpr int kSignatureSize = 16;
constexpr int16_t kHeaderSize = 76;  // what the size field after the signature must read
constexpr int kWindow = 10000;       // bytes read per step of the scan
}  // namespace KRVHeaderSearch

// "Locks between processes": the share-mode bytes, relative to kBase.
namespace KRVShareLock {
constexpr int64_t kBase = 0x7FFFFFFF00000000LL;
constexpr int64_t kGate = 0;
constexpr int64_t kHasRead = 1;
constexpr int64_t kHasWrite = 2;
constexpr int64_t kDeniesRead = 3;
constexpr int64_t kDeniesWrite = 4;
// No lock of the engine's: the program's turn to upgrade the database's
// schema (app/shell/SchemaUpgrade), held by the program on a handle of its
// own.
constexpr int64_t kProgramUpgradeTurn = 16;
}  // namespace KRVShareLock

// "File header (76 bytes)": offsets from the header position.
namespace KRVFileHeaderField {
constexpr int kSignature = 0;        // 16 bytes
constexpr int kHeaderSize = 16;      // int16
constexpr int kFormatVersion = 18;   // float64
constexpr int kPageSize = 26;        // uint16
constexpr int kPagesPerExtent = 28;  // uint16
constexpr int kTotalPageCount = 30;  // int32
constexpr int kHighestPageNo = 34;   // int32, -1 when none
constexpr int kCommitCounter = 38;   // int32
constexpr int kState = 42;           // byte
constexpr int kEncrypted = 43;       // byte
constexpr int kReserved = 44;        // 32 bytes, zero in a new file
constexpr int kReservedSize = 32;
// In the reserved bytes: the connections the file counts (int32) and the
// byte that says it counts them (kConnectionsKeptMark); older files have
// zeros there and count nothing.
constexpr int kConnections = 44;      // int32
constexpr int kConnectionsKept = 48;  // byte
constexpr uint8_t kConnectionsKeptMark = 1;
constexpr int kSize = 76;
constexpr double kFormatVersionValue = 6.09;  // written by this engine
constexpr double kRepairBelowVersion = 2.99;  // older files open with "repair needed"
constexpr uint8_t kStateCommitting = 1;
constexpr uint8_t kStateConsistent = 2;
constexpr uint8_t kEncryptedMark = 0xFF;  // written with a password; any non-zero value counts
}  // namespace KRVFileHeaderField

// "Password check block (280 bytes)": offsets from the block's position.
namespace KRVPasswordBlockField {
constexpr int kBlockSize = 0;   // int16
constexpr int kCipherId = 2;    // byte
constexpr int kReserved = 3;    // byte
constexpr int kCheckBytes = 4;  // kCheckByteCount bytes
constexpr int kCheckByteCount = 256;
constexpr int kCheckByteRange = 255;  // check bytes are drawn below this
constexpr int kCRC = 260;  // uint32, CRC-32 of the check bytes in clear
constexpr int kReserved2 = 264;
constexpr int kReserved2Size = 16;
constexpr int kSize = 280;
}  // namespace KRVPasswordBlockField

// "Lock area (20 bytes) and lock bytes": offsets from the lock area.
namespace KRVLockArea {
constexpr int kSizeField = 0;     // int16, the area's size
constexpr int kTablesLock = 3;    // lock byte: structural table changes
constexpr int kDatabaseLock = 4;  // lock byte: header read-modify-write, allocation, release, commit
constexpr int kSize = 20;
}  // namespace KRVLockArea

// "File layout": the next object id (int32, its first byte is also its
// lock byte) follows the lock area; the pages follow it.
constexpr int kKRVNextObjectIdSize = 4;
// Where page 0 starts in a file the engine made, relative to the header.
constexpr int kKRVFirstPagePosition =
    KRVFileHeaderField::kSize + KRVPasswordBlockField::kSize + KRVLockArea::kSize + kKRVNextObjectIdSize;

// "Free-space maps: PFS and EAM pages".
namespace KRVFreeSpaceMap {
constexpr int kPagesPerPFSByte = 8;     // one bit per page, 1 = in use
constexpr int kExtentsPerEAMByte = 4;   // two bits per extent
constexpr int kEAMBitsPerExtent = 2;
constexpr uint8_t kEAMPairMask = 3;
constexpr uint8_t kExtentFull = 3;      // every page of the extent in use
constexpr uint8_t kExtentHasFree = 1;   // a free page
constexpr uint8_t kExtentUnknown = 0;   // not yet evaluated
constexpr uint8_t kExtentSearchBelow = 2;  // pairs below this are searched for space
// A new map page's first data byte: only its first bit (PFS) or pair (EAM) set.
constexpr uint8_t kNewMapFirstByte = 1;
constexpr int kFirstGrowth = 6;         // pages an empty file grows by
constexpr int kGrowthDivisor = 10;      // later growth: total pages / this, at least one extent
}  // namespace KRVFreeSpaceMap

// "Internal files": the header at the start of the first page's data.
namespace KRVInternalFileHeader {
constexpr int kSize = 10;        // byte: always 10; readers use the constant
constexpr int kStoredSize = 1;   // int32: bytes held in the chain (compressed size)
constexpr int kLogicalSize = 5;  // int32: content size before compression
constexpr int kAlgorithm = 9;    // byte: compression algorithm, 0 = none
}  // namespace KRVInternalFileHeader
// The smallest page size: the first page of an internal file (the system
// directory's, at the least) holds the page header and the file header.
constexpr int kKRVMinPageSize = KRVPageHeader::kSize + KRVInternalFileHeader::kSize;
// A direct file's file lock is this byte of its first page.
constexpr int kKRVDirectFileLockOffset = 0;

// "System directory, table list and session slots".
namespace KRVSystemDirectoryFormat {
constexpr int32_t kStartPage = 2;  // the directory's first page, fixed
constexpr int kEntryKind = 0;      // byte
constexpr int kEntryStartPage = 1;  // int32
constexpr int kEntrySize = 5;
constexpr uint8_t kTableListFile = 1;
constexpr uint8_t kActiveSessionsFile = 2;
}  // namespace KRVSystemDirectoryFormat

namespace KRVTableListRecord {
constexpr int kNameLength = 0;  // byte
constexpr int kName = 1;        // kMaxNameLength bytes, zero behind the name
constexpr int kMaxNameLength = 255;
constexpr int kTableId = 256;           // int32
constexpr int kMetaDataStart = 260;     // int32
constexpr int kMostUpdatedStart = 264;  // int32
constexpr int kTableLocksStart = 268;   // int32
constexpr int kSize = 272;
}  // namespace KRVTableListRecord

// "Table-locks file", for N sessions: byte k * N + s while session s holds
// table lock kind k (0-4) in the file, byte kRecordLockKind * N + s while it
// holds a record lock, and the record id it locked at
// kRecordIdsAt * N + kRecordIdSize * s. Beyond the stored 12 * N bytes, and
// only when the chain's pages hold them, byte kWaitersAt * N + s is locked
// while session s waits for a table lock it was refused (never written).
namespace KRVTableLocksFormat {
constexpr int32_t kBytesPerSession = 12;
constexpr int32_t kRecordLockKind = 5;
constexpr int32_t kRecordIdsAt = 6;
constexpr int32_t kRecordIdSize = 6;  // int32 page number, uint16 slot
constexpr int32_t kWaitersAt = 12;
}  // namespace KRVTableLocksFormat

// "Record pages": a TableRecord page's data (offsets from the start of the
// page data) is the slot bitmap, kBitmap, of BitmapSize(R) bytes (bit i mod 8
// of byte i div 8 set while slot i holds a record), then R slots of S bytes
// each. R, the records per page, follows from the page data size D and the
// disk record size S: trunc((D - 1) / (S + 1/8)), computed exactly as
// (8 * (D - 1)) div (8 * S + 1).
namespace KRVRecordPageFormat {
constexpr int kBitmap = 0;
constexpr int32_t BitmapSize(int32_t recordsPerPage) { return recordsPerPage / 8 + (recordsPerPage % 8 ? 1 : 0); }
constexpr int32_t RecordsPerPage(int32_t pageDataSize, int32_t recordSize) {
  if (pageDataSize < 1 || recordSize < 1) return 0;
  const int64_t eighths = 8 * (static_cast<int64_t>(pageDataSize) - 1);
  return static_cast<int32_t>(eighths / (8 * static_cast<int64_t>(recordSize) + 1));
}
// "Record counters": int32 change count, int32 record count (low 32 bits).
constexpr int kCountersChangeCount = 0;
constexpr int kCountersRecordCount = 4;
constexpr int kCountersSize = 8;
}  // namespace KRVRecordPageFormat

// The file header, held decoded.
struct TKRVFileHeader {
  static constexpr int kSize = KRVFileHeaderField::kSize;
  static constexpr double kFormatVersion = KRVFileHeaderField::kFormatVersionValue;
  static constexpr uint8_t kStateCommitting = KRVFileHeaderField::kStateCommitting;
  static constexpr uint8_t kStateConsistent = KRVFileHeaderField::kStateConsistent;

  char Signature[KRVHeaderSearch::kSignatureSize] = {};
  int16_t HeaderSize = 0;
  double FormatVersion = 0;
  uint16_t PageSize = 0;
  uint16_t PagesPerExtent = 0;
  int32_t TotalPageCount = 0;
  int32_t HighestPageNo = 0;  // highest page in use, -1 when none
  int32_t CommitCounter = 0;
  uint8_t State = 0;
  uint8_t Encrypted = 0;  // 0xFF with a password; any non-zero value means encrypted
  uint8_t Reserved[KRVFileHeaderField::kReservedSize] = {};

  // The writable connections open on the file, or that ended without a
  // clean close; false where the file keeps no count (an older file).
  bool ConnectionsKept() const;
  int32_t Connections() const;
  void SetConnections(int32_t count);

  // The values a new file starts with.
  static TKRVFileHeader Initial();
  void Encode(uint8_t* out) const;
  static TKRVFileHeader Decode(const uint8_t* in);
};

// The 280-byte password check block. Zero check bytes and CRC in an
// unencrypted file.
struct TKRVPasswordBlock {
  static constexpr int kSize = KRVPasswordBlockField::kSize;
  int16_t BlockSize = kSize;
  uint8_t CipherId = 0;
  uint8_t Reserved = 0;
  uint8_t CheckBytes[KRVPasswordBlockField::kCheckByteCount] = {};
  uint32_t CRC = 0;
  uint8_t Reserved2[KRVPasswordBlockField::kReserved2Size] = {};

  void Encode(uint8_t* out) const;
  static TKRVPasswordBlock Decode(const uint8_t* in);
};
