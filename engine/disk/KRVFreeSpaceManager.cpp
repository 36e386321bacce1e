#include "engine/disk/KRVFreeSpaceManager.h"

#include <algorithm>

#include "engine/disk/KRVDiskMessages.h"
#include "engine/disk/KRVDiskPageManager.h"

namespace {

using namespace KRVFreeSpaceMap;

constexpr int32_t kSystemSession = -2;

}  // namespace

TKRVDatabaseFreeSpaceManager::TKRVDatabaseFreeSpaceManager(TKRVDiskPageManager* pageManager)
    : FPageManager(pageManager) {
  const TKRVFileHeader& h = pageManager->GetFileHeader();
  const int64_t dataSize = static_cast<int64_t>(h.PageSize) - KRVPageHeader::kSize;
  // A header whose page size could not hold an internal file or whose
  // extent size is 0 is no database.
  if (h.PageSize < kKRVMinPageSize || h.PagesPerExtent < 1) KRVRaise(gDiskMessages, 20237);
  FPagesPerExtent = h.PagesPerExtent;
  FPagesPerPFSPage = kPagesPerPFSByte * dataSize;
  FExtentsPerEAMPage = kExtentsPerEAMByte * dataSize;
  FPagesPerEAMPage = FExtentsPerEAMPage * FPagesPerExtent;
  FHighestUsedPage = h.HighestPageNo;
  FTotalPageCount = h.TotalPageCount;
}

int64_t TKRVDatabaseFreeSpaceManager::EAMPagePosition(int64_t k) const {
  const int64_t at = k * FPagesPerEAMPage;
  return at % FPagesPerPFSPage == 0 ? at + 1 : at;
}

bool TKRVDatabaseFreeSpaceManager::IsServicePage(int32_t pageNo) const {
  if (pageNo < 0) return false;
  const int64_t n = pageNo;
  return n % FPagesPerPFSPage == 0 || n % FPagesPerEAMPage == 0 ||
         ((n - 1) % FPagesPerPFSPage == 0 && (n - 1) % FPagesPerEAMPage == 0);
}

void TKRVDatabaseFreeSpaceManager::CheckNotServicePage(int32_t pageNo) const {
  if (IsServicePage(pageNo)) KRVRaise(gDiskMessages, 30434, {pageNo});
}

int32_t TKRVDatabaseFreeSpaceManager::GrowthAmount() const {
  if (FTotalPageCount == 0) return kFirstGrowth;
  return std::max(FTotalPageCount / kGrowthDivisor, FPagesPerExtent);
}

void TKRVDatabaseFreeSpaceManager::Reload() {
  FPageManager->ReadHeader();
  FHighestUsedPage = FPageManager->GetFileHeader().HighestPageNo;
  FTotalPageCount = FPageManager->GetFileHeader().TotalPageCount;
}

void TKRVDatabaseFreeSpaceManager::Save() {
  TKRVFileHeader& h = FPageManager->FileHeader();
  if (h.HighestPageNo == FHighestUsedPage && h.TotalPageCount == FTotalPageCount) return;
  h.HighestPageNo = FHighestUsedPage;
  h.TotalPageCount = FTotalPageCount;
  FPageManager->WriteHeader(true);
}

std::unique_ptr<TKRVPage> TKRVDatabaseFreeSpaceManager::ReadServicePage(int64_t pageNo, uint16_t kind,
                                                                        int32_t errorCode) {
  auto page = std::make_unique<TKRVPage>(FPageManager);
  page->SetPageNo(static_cast<int32_t>(pageNo));
  page->SetSessionId(kSystemSession);
  page->AllocBuffer();
  // A failed read leaves the fresh header (kind 0), which the check reports.
  FPageManager->ReadPage(page.get());
  CheckPageType(page->GetPageType(), kind, errorCode);
  return page;
}

std::unique_ptr<TKRVPage> TKRVDatabaseFreeSpaceManager::NewServicePage(int64_t pageNo, uint16_t kind) {
  auto page = std::make_unique<TKRVPage>(FPageManager);
  page->SetPageNo(static_cast<int32_t>(pageNo));
  page->SetSessionId(kSystemSession);
  page->AllocBuffer();
  page->SetPageType(kind);
  page->GetData()[0] = kNewMapFirstByte;
  return page;
}

// ------------------------------------------------------------- allocation

int32_t TKRVDatabaseFreeSpaceManager::AllocatePage() {
  TKRVDatabaseLock lock(*FPageManager, 20231);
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

int32_t TKRVDatabaseFreeSpaceManager::FindFreePage() {
  if (FHighestUsedPage == -1) return -1;
  const int64_t lastEAM = std::max(FTotalPageCount - 1, 0) / FPagesPerEAMPage;
  int32_t found = SearchEAMPage(lastEAM);
  for (int64_t k = 0; found == -1 && k < lastEAM; ++k) found = SearchEAMPage(k);
  if (found != -1) MarkPage(found, true);
  return found;
}

int32_t TKRVDatabaseFreeSpaceManager::SearchEAMPage(int64_t eamIndex) {
  std::unique_ptr<TKRVPage> eam = ReadServicePage(EAMPagePosition(eamIndex), kKRVPageEAM, 30423);
  const uint8_t* data = eam->GetData();
  const int32_t dataSize = eam->GetDataSize();
  int64_t extent = -1;
  for (int32_t b = 0; b < dataSize && extent < 0; ++b) {
    if (data[b] == 0xFF) continue;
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
    std::unique_ptr<TKRVPage> pfs = ReadServicePage(PFSPagePosition(k), kKRVPagePFS, 30423);
    const uint8_t* bits = pfs->GetData();
    for (int32_t b = 0; b < dataSize; ++b) {
      if (bits[b] == 0xFF) continue;
      int bit = 0;
      while ((bits[b] >> bit) & 1) ++bit;
      candidate = PFSPagePosition(k) + kPagesPerPFSByte * static_cast<int64_t>(b) + bit;
      break;
    }
  }
  return candidate >= 0 && candidate < FTotalPageCount ? static_cast<int32_t>(candidate) : -1;
}

int32_t TKRVDatabaseFreeSpaceManager::GrowAndAllocate() {
  int64_t lastPFS = -1, lastEAM = -1;
  if (FHighestUsedPage != -1) {
    lastPFS = std::max(FTotalPageCount - 1, 0) / FPagesPerPFSPage;
    lastEAM = std::max(FTotalPageCount - 1, 0) / FPagesPerEAMPage;
  }
  int32_t candidate = FHighestUsedPage + 1;
  while (IsServicePage(candidate)) ++candidate;
  FHighestUsedPage = candidate;
  int64_t grow = GrowthAmount();
  if (FTotalPageCount + grow <= candidate) grow = static_cast<int64_t>(candidate) - FTotalPageCount + 1;
  // The file never ends with a service page.
  while (IsServicePage(static_cast<int32_t>(FTotalPageCount + grow - 1))) ++grow;
  FPageManager->ExtendFile(static_cast<int32_t>(grow));
  FTotalPageCount = FPageManager->GetFileHeader().TotalPageCount;

  const int64_t newLastPFS = (FTotalPageCount - 1) / FPagesPerPFSPage;
  const int64_t newLastEAM = (FTotalPageCount - 1) / FPagesPerEAMPage;
  for (int64_t k = lastPFS + 1; k <= newLastPFS; ++k) FPageManager->WritePage(NewServicePage(PFSPagePosition(k), kKRVPagePFS).get());
  for (int64_t k = lastEAM + 1; k <= newLastEAM; ++k) FPageManager->WritePage(NewServicePage(EAMPagePosition(k), kKRVPageEAM).get());
  while (IsServicePage(FHighestUsedPage)) ++FHighestUsedPage;
  for (int64_t k = lastEAM + 1; k <= newLastEAM; ++k) SetPFSBit(static_cast<int32_t>(EAMPagePosition(k)), true);
  for (int64_t k = lastPFS + 1; k <= newLastPFS; ++k) UpdateEAMPair(static_cast<int32_t>(PFSPagePosition(k)));
  MarkPage(FHighestUsedPage, true);
  return FHighestUsedPage;
}

// ----------------------------------------------------------------- marking

void TKRVDatabaseFreeSpaceManager::MarkPage(int32_t pageNo, bool used) {
  SetPFSBit(pageNo, used);
  UpdateEAMPair(pageNo);
}

void TKRVDatabaseFreeSpaceManager::SetPFSBit(int32_t pageNo, bool used) {
  if (pageNo < 0 || pageNo >= FTotalPageCount) KRVRaise(gDiskMessages, 30430, {pageNo, FTotalPageCount});
  std::unique_ptr<TKRVPage> pfs = ReadServicePage(PFSPagePosition(pageNo / FPagesPerPFSPage), kKRVPagePFS, 30424);
  const int64_t within = pageNo % FPagesPerPFSPage;
  uint8_t& byte = pfs->GetData()[within / kPagesPerPFSByte];
  const uint8_t mask = static_cast<uint8_t>(1u << (within % kPagesPerPFSByte));
  if (used && (byte & mask)) KRVRaise(gDiskMessages, 30425, {pageNo});
  if (!used && !(byte & mask)) KRVRaise(gDiskMessages, 30427, {pageNo});
  byte = static_cast<uint8_t>(used ? (byte | mask) : (byte & ~mask));
  FPageManager->WritePage(pfs.get());
}

void TKRVDatabaseFreeSpaceManager::UpdateEAMPair(int32_t pageNo) {
  if (pageNo < 0 || pageNo >= FTotalPageCount) KRVRaise(gDiskMessages, 30431, {pageNo, FTotalPageCount});
  std::unique_ptr<TKRVPage> eam = ReadServicePage(EAMPagePosition(pageNo / FPagesPerEAMPage), kKRVPageEAM, 30428);
  const int64_t extent = pageNo / FPagesPerExtent;
  int64_t used = 0, free = 0;
  for (int64_t n = extent * FPagesPerExtent; n < (extent + 1) * FPagesPerExtent && !(used && free); ++n) {
    if (n > 0x7FFFFFFF) break;
    if (IsPageUsed(static_cast<int32_t>(n)))
      ++used;
    else
      ++free;
  }
  const uint8_t value = free > 0 ? kExtentHasFree : (used > 0 ? kExtentFull : kExtentUnknown);
  const int64_t within = extent % FExtentsPerEAMPage;
  uint8_t& byte = eam->GetData()[within / kExtentsPerEAMByte];
  const int shift = static_cast<int>(within % kExtentsPerEAMByte) * kEAMBitsPerExtent;
  const uint8_t updated =
      static_cast<uint8_t>((byte & ~(unsigned{kEAMPairMask} << shift)) | (static_cast<unsigned>(value) << shift));
  if (updated == byte) return;
  byte = updated;
  FPageManager->WritePage(eam.get());
}

bool TKRVDatabaseFreeSpaceManager::IsPageUsed(int32_t pageNo) {
  const int64_t k = pageNo / FPagesPerPFSPage;
  if (FHighestUsedPage < PFSPagePosition(k)) return false;
  std::unique_ptr<TKRVPage> pfs = ReadServicePage(PFSPagePosition(k), kKRVPagePFS, 30430);
  const int64_t within = pageNo % FPagesPerPFSPage;
  return (pfs->GetData()[within / kPagesPerPFSByte] >> (within % kPagesPerPFSByte)) & 1;
}

// ----------------------------------------------------------------- release

void TKRVDatabaseFreeSpaceManager::FreePage(int32_t pageNo) {
  TKRVDatabaseLock lock(*FPageManager, 20232);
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
  for (int64_t k = std::max(FTotalPageCount - 1, 0) / FPagesPerPFSPage; k >= 0; --k) {
    std::unique_ptr<TKRVPage> pfs = ReadServicePage(PFSPagePosition(k), kKRVPagePFS, 30432);
    const uint8_t* bits = pfs->GetData();
    for (int32_t b = pfs->GetDataSize() - 1; b >= 0; --b) {
      if (bits[b] == 0) continue;
      for (int bit = kPagesPerPFSByte - 1; bit >= 0; --bit) {
        if (!((bits[b] >> bit) & 1)) continue;
        const int64_t n = PFSPagePosition(k) + kPagesPerPFSByte * static_cast<int64_t>(b) + bit;
        if (!IsServicePage(static_cast<int32_t>(n))) return static_cast<int32_t>(n);
      }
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
  FPageManager->TruncateFile(static_cast<int32_t>(cut));
  FTotalPageCount = FPageManager->GetFileHeader().TotalPageCount;
}
