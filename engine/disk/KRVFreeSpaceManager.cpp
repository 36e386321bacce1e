#include "engine/disk/KRVFreeSpaceManager.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>

#include "engine/disk/KRVDiskMessages.h"
#include "engine/disk/KRVFileFormat.h"
#include "engine/foundation/KRVLittleEndian.h"

namespace {

using namespace KRVFreeSpaceMap;

// The first byte from `from` on that is not 0xFF (every page in use, every
// extent full); `size` when there is none. Eight bytes at a time where they
// are all full: a nearly full file's maps are mostly such bytes.
int32_t FirstByteNotFull(const uint8_t* data, int32_t from, int32_t size) {
  int32_t b = from;
  for (uint64_t word = 0; b + 8 <= size; b += 8) {
    std::memcpy(&word, data + b, sizeof word);
    if (word != ~uint64_t{0}) break;
  }
  while (b < size && data[b] == 0xFF) ++b;
  return b;
}

// Whether a map's bits mark the page `within` its stretch as in use.
bool UsedBit(const uint8_t* bits, int64_t within) {
  return (bits[within / kPagesPerPFSByte] >> (within % kPagesPerPFSByte)) & 1;
}

}  // namespace

TKRVDatabaseLock::TKRVDatabaseLock(TKRVFreeSpaceFile& file, int32_t errorCode, TWait wait) : FFile(file) {
  const int32_t tries = wait == kWait ? file.DatabaseLockWaitTries() : 1;
  for (int32_t i = 0; i < tries; ++i) {
    if (file.LockDatabase()) return;
    if (wait == kWait) std::this_thread::sleep_for(std::chrono::milliseconds(file.DatabaseLockWaitSleepMs()));
  }
  KRVRaise(gDiskMessages, errorCode);
}

TKRVDatabaseFreeSpaceManager::TServicePage::TServicePage(std::vector<std::vector<uint8_t>>& spares, size_t size,
                                                         bool zeroed)
    : FSpares(&spares) {
  if (!spares.empty()) {
    FBytes = std::move(spares.back());
    spares.pop_back();
  }
  if (zeroed)
    FBytes.assign(size, 0);
  else
    FBytes.resize(size);
}

TKRVDatabaseFreeSpaceManager::TServicePage::~TServicePage() {
  if (FBytes.capacity() > 0 && FSpares->size() < 8) FSpares->push_back(std::move(FBytes));
}

TKRVDatabaseFreeSpaceManager::TKRVDatabaseFreeSpaceManager(TKRVFreeSpaceFile& file) : FFile(file) {
  FPageSize = file.FileHeaderPageSize();
  FPagesPerExtent = file.FileHeaderPagesPerExtent();
  // A header whose page size could not hold an internal file or whose
  // extent size is 0 is no database.
  if (FPageSize < kKRVMinPageSize || FPagesPerExtent < 1) KRVRaise(gDiskMessages, 20237);
  FPagesPerPFSPage = kPagesPerPFSByte * static_cast<int64_t>(DataSize());
  FExtentsPerEAMPage = kExtentsPerEAMByte * static_cast<int64_t>(DataSize());
  FPagesPerEAMPage = FExtentsPerEAMPage * FPagesPerExtent;
  file.ReadPageCounts(FTotalPageCount, FHighestUsedPage, false);
}

int32_t TKRVDatabaseFreeSpaceManager::DataSize() const { return FPageSize - KRVPageHeader::kSize; }

uint8_t* TKRVDatabaseFreeSpaceManager::Data(TServicePage& page) { return page.data() + KRVPageHeader::kSize; }

int64_t TKRVDatabaseFreeSpaceManager::EAMPagePosition(int64_t k) const {
  const int64_t at = k * FPagesPerEAMPage;
  return at % FPagesPerPFSPage == 0 ? at + 1 : at;
}

bool TKRVDatabaseFreeSpaceManager::IsServicePage(int32_t pageNo) const {
  if (pageNo < 0) return false;
  // A PFS page, an EAM page, or the EAM page moved one on by the PFS page
  // where both fall (n - 1 a multiple of both: remainders of 1).
  const int64_t n = pageNo;
  const int64_t pfs = n % FPagesPerPFSPage;
  const int64_t eam = n % FPagesPerEAMPage;
  return pfs == 0 || eam == 0 || (pfs == 1 && eam == 1);
}

void TKRVDatabaseFreeSpaceManager::CheckNotServicePage(int32_t pageNo) const {
  if (IsServicePage(pageNo)) KRVRaise(gDiskMessages, 30434, {pageNo});
}

int32_t TKRVDatabaseFreeSpaceManager::GrowthAmount() const {
  if (FTotalPageCount == 0) return kFirstGrowth;
  return std::max(FTotalPageCount / kGrowthDivisor, FPagesPerExtent);
}

void TKRVDatabaseFreeSpaceManager::Reload() {
  FFile.ReadPageCounts(FTotalPageCount, FHighestUsedPage, true);
  CheckPageCounts();
}

void TKRVDatabaseFreeSpaceManager::CheckPageCounts() const {
  // Checked before any arithmetic on them: a negative page count (INT_MIN
  // in a damaged header) would overflow the first subtraction.
  if (FTotalPageCount < 0 || FHighestUsedPage < -1)
    KRVRaise(gDiskMessages, 30430, {FHighestUsedPage, FTotalPageCount});
}

void TKRVDatabaseFreeSpaceManager::Save() { FFile.WritePageCounts(FTotalPageCount, FHighestUsedPage); }

TKRVDatabaseFreeSpaceManager::TServicePage TKRVDatabaseFreeSpaceManager::ReadServicePage(int64_t pageNo,
                                                                                         uint16_t kind,
                                                                                         int32_t errorCode) {
  // The read fills every byte; a failed one leaves a fresh header (kind 0),
  // which the check reports.
  TServicePage page(FSpareServicePages, static_cast<size_t>(FPageSize), false);
  FFile.ReadServicePage(static_cast<int32_t>(pageNo), page.data());
  CheckPageType(KRVGetU16LE(page.data() + KRVPageHeader::kPageType), kind, errorCode);
  return page;
}

TKRVDatabaseFreeSpaceManager::TServicePage TKRVDatabaseFreeSpaceManager::NewServicePage(uint16_t kind) const {
  TServicePage page(FSpareServicePages, static_cast<size_t>(FPageSize));
  KRVInitPageHeader(page.data());
  KRVPutU16LE(page.data() + KRVPageHeader::kPageType, kind);
  Data(page)[0] = kNewMapFirstByte;
  return page;
}

void TKRVDatabaseFreeSpaceManager::WriteServicePage(int64_t pageNo, TServicePage& page) {
  FFile.WriteServicePage(static_cast<int32_t>(pageNo), page.data());
}

// ------------------------------------------------------------- allocation

int32_t TKRVDatabaseFreeSpaceManager::AllocatePage() {
  TKRVDatabaseLock lock(FFile, 20231);
  Reload();
  int32_t result;
  try {
    result = FindFreePage();
    if (result == -1) result = GrowAndAllocate();
    if (FHighestUsedPage < result) FHighestUsedPage = result;
  } catch (...) {
    try {
      Save();
    } catch (...) {
    }
    throw;
  }
  Save();
  return result;
}

int32_t TKRVDatabaseFreeSpaceManager::AllocatePageInFile() {
  TKRVDatabaseLock lock(FFile, 20231);
  Reload();
  int32_t result;
  try {
    result = FindFreePage();
    if (result != -1 && FHighestUsedPage < result) FHighestUsedPage = result;
  } catch (...) {
    try {
      Save();
    } catch (...) {
    }
    throw;
  }
  Save();
  return result;
}

int32_t TKRVDatabaseFreeSpaceManager::FindFreePage() {
  if (FHighestUsedPage == -1) return -1;
  const int64_t lastEAM = std::max(FTotalPageCount - 1, 0) / FPagesPerEAMPage;
  int32_t found = SearchEAMPage(lastEAM);
  for (int64_t k = 0; found == -1 && k < lastEAM; ++k) found = SearchEAMPage(k);
  if (found != -1) MarkPage(found, true);
  return found;
}

int32_t TKRVDatabaseFreeSpaceManager::SearchEAMPage(int64_t eamIndex) {
  TServicePage eam = ReadServicePage(EAMPagePosition(eamIndex), kKRVPageEAM, 30423);
  const uint8_t* data = Data(eam);
  const int32_t dataSize = DataSize();
  int64_t extent = -1;
  for (int32_t b = FirstByteNotFull(data, 0, dataSize); b < dataSize && extent < 0;
       b = FirstByteNotFull(data, b + 1, dataSize)) {
    for (int j = 0; j < kExtentsPerEAMByte; ++j) {
      if (((data[b] >> (kEAMBitsPerExtent * j)) & kEAMPairMask) < kExtentSearchBelow) {
        extent = eamIndex * FExtentsPerEAMPage + kExtentsPerEAMByte * static_cast<int64_t>(b) + j;
        break;
      }
    }
  }
  if (extent < 0) return -1;
  // The PFS pages that cover the extent.
  const int64_t first = extent * FPagesPerExtent / FPagesPerPFSPage;
  int64_t last = ((extent + 1) * FPagesPerExtent - 1) / FPagesPerPFSPage;
  if (PFSPagePosition(first) >= FTotalPageCount) return -1;
  while (last >= first && PFSPagePosition(last) >= FTotalPageCount) --last;
  int64_t candidate = -1;
  for (int64_t k = first; k <= last; ++k) {
    TServicePage pfs = ReadServicePage(PFSPagePosition(k), kKRVPagePFS, 30423);
    const uint8_t* bits = Data(pfs);
    const int32_t b = FirstByteNotFull(bits, 0, dataSize);
    if (b == dataSize) continue;
    int bit = 0;
    while ((bits[b] >> bit) & 1) ++bit;
    candidate = PFSPagePosition(k) + kPagesPerPFSByte * static_cast<int64_t>(b) + bit;
  }
  return candidate >= 0 && candidate < FTotalPageCount ? static_cast<int32_t>(candidate) : -1;
}

int32_t TKRVDatabaseFreeSpaceManager::GrowAndAllocate() {
  int64_t lastPFS = -1, lastEAM = -1;
  if (FHighestUsedPage != -1) {
    lastPFS = std::max(FTotalPageCount - 1, 0) / FPagesPerPFSPage;
    lastEAM = std::max(FTotalPageCount - 1, 0) / FPagesPerEAMPage;
  }
  // The highest page in use lies inside the file: a number at or beyond
  // the count is a damaged header, and growing up to it would add pages by
  // the million.
  if (FHighestUsedPage < -1 || FHighestUsedPage >= FTotalPageCount)
    KRVRaise(gDiskMessages, 30430, {FHighestUsedPage, FTotalPageCount});
  int32_t candidate = FHighestUsedPage + 1;
  while (IsServicePage(candidate)) ++candidate;
  FHighestUsedPage = candidate;
  int64_t grow = GrowthAmount();
  if (FTotalPageCount + grow <= candidate) grow = static_cast<int64_t>(candidate) - FTotalPageCount + 1;
  // The file never ends with a service page.
  while (IsServicePage(static_cast<int32_t>(FTotalPageCount + grow - 1))) ++grow;
  // A file already at the highest page number an int32 holds takes no more.
  if (FTotalPageCount + grow > INT32_MAX) KRVRaise(gDiskMessages, 30430, {candidate, FTotalPageCount});
  FTotalPageCount = FFile.ExtendFile(static_cast<int32_t>(grow));

  const int64_t newLastPFS = (FTotalPageCount - 1) / FPagesPerPFSPage;
  const int64_t newLastEAM = (FTotalPageCount - 1) / FPagesPerEAMPage;
  for (int64_t k = lastPFS + 1; k <= newLastPFS; ++k) {
    TServicePage page = NewServicePage(kKRVPagePFS);
    WriteServicePage(PFSPagePosition(k), page);
  }
  for (int64_t k = lastEAM + 1; k <= newLastEAM; ++k) {
    TServicePage page = NewServicePage(kKRVPageEAM);
    WriteServicePage(EAMPagePosition(k), page);
  }
  while (IsServicePage(FHighestUsedPage)) ++FHighestUsedPage;
  // A map page made again over the place of one the file was cut back
  // past keeps the used bit its old PFS page still holds.
  for (int64_t k = lastEAM + 1; k <= newLastEAM; ++k)
    SetPFSBit(static_cast<int32_t>(EAMPagePosition(k)), true, /*mayBeSet=*/true);
  for (int64_t k = lastPFS + 1; k <= newLastPFS; ++k) UpdateEAMPair(static_cast<int32_t>(PFSPagePosition(k)));
  MarkPage(FHighestUsedPage, true);
  return FHighestUsedPage;
}

// ----------------------------------------------------------------- marking

void TKRVDatabaseFreeSpaceManager::MarkPage(int32_t pageNo, bool used) {
  SetPFSBit(pageNo, used);
  UpdateEAMPair(pageNo);
}

void TKRVDatabaseFreeSpaceManager::SetPFSBit(int32_t pageNo, bool used, bool mayBeSet) {
  if (pageNo < 0 || pageNo >= FTotalPageCount) KRVRaise(gDiskMessages, 30430, {pageNo, FTotalPageCount});
  TServicePage pfs = ReadServicePage(PFSPagePosition(pageNo / FPagesPerPFSPage), kKRVPagePFS, 30424);
  const int64_t within = pageNo % FPagesPerPFSPage;
  uint8_t& byte = Data(pfs)[within / kPagesPerPFSByte];
  const uint8_t mask = static_cast<uint8_t>(1u << (within % kPagesPerPFSByte));
  if (used && (byte & mask)) {
    if (mayBeSet) return;
    KRVRaise(gDiskMessages, 30425, {pageNo});
  }
  if (!used && !(byte & mask)) KRVRaise(gDiskMessages, 30427, {pageNo});
  byte = static_cast<uint8_t>(used ? (byte | mask) : (byte & ~mask));
  WriteServicePage(PFSPagePosition(pageNo / FPagesPerPFSPage), pfs);
}

void TKRVDatabaseFreeSpaceManager::UpdateEAMPair(int32_t pageNo) {
  if (pageNo < 0 || pageNo >= FTotalPageCount) KRVRaise(gDiskMessages, 30431, {pageNo, FTotalPageCount});
  const int64_t eamPageNo = EAMPagePosition(pageNo / FPagesPerEAMPage);
  TServicePage eam = ReadServicePage(eamPageNo, kKRVPageEAM, 30428);
  const int64_t extent = pageNo / FPagesPerExtent;
  int64_t used = 0, free = 0;
  // The bits of the extent's pages, each PFS page they lie on read once.
  std::optional<TServicePage> pfs;
  int64_t pfsIndex = -1;
  for (int64_t n = extent * FPagesPerExtent; n < (extent + 1) * FPagesPerExtent && !(used && free); ++n) {
    if (n > 0x7FFFFFFF) break;
    const int64_t k = n / FPagesPerPFSPage;
    bool pageUsed = false;
    if (FHighestUsedPage >= PFSPagePosition(k)) {
      if (k != pfsIndex) {
        pfs.reset();
        pfs.emplace(ReadServicePage(PFSPagePosition(k), kKRVPagePFS, 30430));
        pfsIndex = k;
      }
      const int64_t within = n % FPagesPerPFSPage;
      pageUsed = UsedBit(Data(*pfs), within);
    }
    if (pageUsed)
      ++used;
    else
      ++free;
  }
  const uint8_t value = free > 0 ? kExtentHasFree : (used > 0 ? kExtentFull : kExtentUnknown);
  const int64_t within = extent % FExtentsPerEAMPage;
  uint8_t& byte = Data(eam)[within / kExtentsPerEAMByte];
  const int shift = static_cast<int>(within % kExtentsPerEAMByte) * kEAMBitsPerExtent;
  const uint8_t updated =
      static_cast<uint8_t>((byte & ~(unsigned{kEAMPairMask} << shift)) | (static_cast<unsigned>(value) << shift));
  if (updated == byte) return;
  byte = updated;
  WriteServicePage(eamPageNo, eam);
}

bool TKRVDatabaseFreeSpaceManager::IsPageUsed(int32_t pageNo) {
  const int64_t k = pageNo / FPagesPerPFSPage;
  if (FHighestUsedPage < PFSPagePosition(k)) return false;
  TServicePage pfs = ReadServicePage(PFSPagePosition(k), kKRVPagePFS, 30430);
  const int64_t within = pageNo % FPagesPerPFSPage;
  return UsedBit(Data(pfs), within);
}

std::vector<int32_t> TKRVDatabaseFreeSpaceManager::UsedPages(int32_t last) {
  std::vector<int32_t> used;
  for (int64_t k = 0, first = PFSPagePosition(0); first <= last; first = PFSPagePosition(++k)) {
    TServicePage pfs(FSpareServicePages, static_cast<size_t>(FPageSize), false);
    FFile.ReadServicePage(static_cast<int32_t>(first), pfs.data());
    if (KRVGetU16LE(pfs.data() + KRVPageHeader::kPageType) != kKRVPagePFS) {
      if (first > FHighestUsedPage) break;
      CheckPageType(KRVGetU16LE(pfs.data() + KRVPageHeader::kPageType), kKRVPagePFS, 30430);
    }
    const uint8_t* bits = Data(pfs);
    const int64_t end = std::min(first + FPagesPerPFSPage, int64_t{last} + 1);
    for (int64_t pageNo = first; pageNo < end; ++pageNo)
      if (UsedBit(bits, pageNo - first)) used.push_back(static_cast<int32_t>(pageNo));
  }
  return used;
}

bool TKRVDatabaseFreeSpaceManager::ClaimPage(int32_t pageNo) {
  CheckNotServicePage(pageNo);
  TKRVDatabaseLock lock(FFile, 20231);
  Reload();
  if (pageNo < 0 || pageNo >= FTotalPageCount) KRVRaise(gDiskMessages, 30430, {pageNo, FTotalPageCount});
  if (IsPageUsed(pageNo)) return false;
  try {
    MarkPage(pageNo, true);
    if (FHighestUsedPage < pageNo) FHighestUsedPage = pageNo;
  } catch (...) {
    try {
      Save();
    } catch (...) {
    }
    throw;
  }
  Save();
  return true;
}

// ----------------------------------------------------------------- release

void TKRVDatabaseFreeSpaceManager::FreePage(int32_t pageNo) {
  TKRVDatabaseLock lock(FFile, 20232);
  Reload();
  try {
    MarkPage(pageNo, false);
    FHighestUsedPage = FindHighestUsedPage();
    CutFreeTail();
  } catch (...) {
    try {
      Save();
    } catch (...) {
    }
    throw;
  }
  Save();
}

int32_t TKRVDatabaseFreeSpaceManager::FindHighestUsedPage() {
  if (FHighestUsedPage == -1) return -1;
  // Down from the file's last page: a page beyond the file is never marked
  // used (only a service page cut off with a free tail keeps its bit, and
  // service pages do not count), so the search reads the free tail alone,
  // not the rest of the last map page.
  const int64_t top = std::max(FTotalPageCount - 1, 0);
  for (int64_t k = top / FPagesPerPFSPage; k >= 0; --k) {
    TServicePage pfs = ReadServicePage(PFSPagePosition(k), kKRVPagePFS, 30432);
    const uint8_t* bits = Data(pfs);
    const int64_t last = std::min<int64_t>(top - PFSPagePosition(k), FPagesPerPFSPage - 1);
    int64_t b = last / kPagesPerPFSByte;
    // The bits past the last page of the top byte do not count.
    uint8_t byte = static_cast<uint8_t>(bits[b] & (0xFFu >> (kPagesPerPFSByte - 1 - last % kPagesPerPFSByte)));
    while (true) {
      for (int bit = kPagesPerPFSByte - 1; byte != 0 && bit >= 0; --bit) {
        if (!((byte >> bit) & 1)) continue;
        const int64_t n = PFSPagePosition(k) + kPagesPerPFSByte * b + bit;
        if (!IsServicePage(static_cast<int32_t>(n))) return static_cast<int32_t>(n);
      }
      // Eight free bytes at a time below.
      for (uint64_t word = 0; b >= 8; b -= 8) {
        std::memcpy(&word, bits + b - 8, sizeof word);
        if (word != 0) break;
      }
      if (--b < 0) break;
      byte = bits[b];
    }
  }
  return -1;
}

void TKRVDatabaseFreeSpaceManager::CutFreeTail() {
  const int64_t step = GrowthAmount();
  const int64_t freeTail = static_cast<int64_t>(FTotalPageCount) - FHighestUsedPage - 1;
  if (freeTail < step) return;
  // The file never ends with a service page, as after a growth: a map page
  // cut off behind one left at the end would be looked for by the next
  // allocation and never found, and every allocation would fail from then on.
  int64_t cut = freeTail / step * step;
  while (cut > 0 && IsServicePage(static_cast<int32_t>(FTotalPageCount - cut - 1))) cut -= step;
  if (cut <= 0) return;
  FTotalPageCount = FFile.TruncateFile(static_cast<int32_t>(cut));
}
