#include "engine/disk/KRVFileFormat.h"

#include <cstring>

#include "engine/disk/KRVDiskMessages.h"
#include "engine/foundation/KRVLittleEndian.h"

namespace {

const char* const kPageTypeNames[kKRVPageLastKind + 1] = {
    "Unknown Page",         "Empty Page",       "EAM Page",          "PFS Page",
    "FileSystemDirectory Page", "ActiveSessionList Page", "TableList Page", "TableLocks Page",
    "TableMetaData Page",   "TableMostUpdated Page", "TableRecord Page", "TableBlob Page",
    "TableIndex Page",
};

}  // namespace

namespace F = KRVFileHeaderField;
namespace P = KRVPasswordBlockField;

TKRVFileHeader TKRVFileHeader::Initial() {
  TKRVFileHeader h;
  std::memcpy(h.Signature, KRVHeaderSearch::kSignature, sizeof h.Signature);
  h.HeaderSize = kSize;
  h.FormatVersion = kFormatVersion;
  h.TotalPageCount = 0;
  h.HighestPageNo = -1;
  h.CommitCounter = 0;
  h.State = kStateConsistent;
  return h;
}

void TKRVFileHeader::Encode(uint8_t* out) const {
  std::memcpy(out + F::kSignature, Signature, sizeof Signature);
  KRVPutI16LE(out + F::kHeaderSize, HeaderSize);
  KRVPutF64LE(out + F::kFormatVersion, FormatVersion);
  KRVPutU16LE(out + F::kPageSize, PageSize);
  KRVPutU16LE(out + F::kPagesPerExtent, PagesPerExtent);
  KRVPutI32LE(out + F::kTotalPageCount, TotalPageCount);
  KRVPutI32LE(out + F::kHighestPageNo, HighestPageNo);
  KRVPutI32LE(out + F::kCommitCounter, CommitCounter);
  out[F::kState] = State;
  out[F::kEncrypted] = Encrypted;
  std::memcpy(out + F::kReserved, Reserved, sizeof Reserved);
}

bool TKRVFileHeader::ConnectionsKept() const {
  return Reserved[F::kConnectionsKept - F::kReserved] == F::kConnectionsKeptMark;
}

int32_t TKRVFileHeader::Connections() const { return KRVGetI32LE(Reserved + (F::kConnections - F::kReserved)); }

void TKRVFileHeader::SetConnections(int32_t count) {
  KRVPutI32LE(Reserved + (F::kConnections - F::kReserved), count);
  Reserved[F::kConnectionsKept - F::kReserved] = F::kConnectionsKeptMark;
}

TKRVFileHeader TKRVFileHeader::Decode(const uint8_t* in) {
  TKRVFileHeader h;
  std::memcpy(h.Signature, in + F::kSignature, sizeof h.Signature);
  h.HeaderSize = KRVGetI16LE(in + F::kHeaderSize);
  h.FormatVersion = KRVGetF64LE(in + F::kFormatVersion);
  h.PageSize = KRVGetU16LE(in + F::kPageSize);
  h.PagesPerExtent = KRVGetU16LE(in + F::kPagesPerExtent);
  h.TotalPageCount = KRVGetI32LE(in + F::kTotalPageCount);
  h.HighestPageNo = KRVGetI32LE(in + F::kHighestPageNo);
  h.CommitCounter = KRVGetI32LE(in + F::kCommitCounter);
  h.State = in[F::kState];
  h.Encrypted = in[F::kEncrypted];
  std::memcpy(h.Reserved, in + F::kReserved, sizeof h.Reserved);
  return h;
}

void TKRVPasswordBlock::Encode(uint8_t* out) const {
  KRVPutI16LE(out + P::kBlockSize, BlockSize);
  out[P::kCipherId] = CipherId;
  out[P::kReserved] = Reserved;
  std::memcpy(out + P::kCheckBytes, CheckBytes, sizeof CheckBytes);
  KRVPutU32LE(out + P::kCRC, CRC);
  std::memcpy(out + P::kReserved2, Reserved2, sizeof Reserved2);
}

TKRVPasswordBlock TKRVPasswordBlock::Decode(const uint8_t* in) {
  TKRVPasswordBlock b;
  b.BlockSize = KRVGetI16LE(in + P::kBlockSize);
  b.CipherId = in[P::kCipherId];
  b.Reserved = in[P::kReserved];
  std::memcpy(b.CheckBytes, in + P::kCheckBytes, sizeof b.CheckBytes);
  b.CRC = KRVGetU32LE(in + P::kCRC);
  std::memcpy(b.Reserved2, in + P::kReserved2, sizeof b.Reserved2);
  return b;
}

const char* PageTypeName(uint16_t kind) {
  if (kind > kKRVPageLastKind) KRVRaise(gDiskMessages, 30382, {static_cast<int>(kind)});
  return kPageTypeNames[kind];
}

void CheckPageType(uint16_t foundKind, uint16_t expectedKind, int32_t errorCode) {
  if (foundKind == expectedKind) return;
  // A kind beyond the table raises 30382 from PageTypeName.
  throw EKRVException::CreateFmt(errorCode, kKRVMsgWrongPageType, {PageTypeName(foundKind), PageTypeName(expectedKind)});
}
