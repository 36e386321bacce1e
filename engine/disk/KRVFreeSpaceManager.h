// Which page numbers of a database file are in use: the PFS and EAM pages.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/disk/KRVFreeSpaceFile.h"
#include "engine/storage/KRVPage.h"

// Keeps the free-space maps inside the file: PFS pages (one bit per page,
// 1 = in use) and EAM pages (two bits per extent: 3 = full, 1 = has a free
// page, 0 = not yet evaluated). The maps sit at computable page numbers (the
// service pages), are read and written straight in the file and never pass
// through the page cache.
//
// Every allocation and release runs under the database lock and re-reads the
// header's total page count and highest used page first, so several
// processes can allocate in one file. Works through the file's narrow side
// (TKRVFreeSpaceFile), which must outlive it; owned by its disk page manager.
class TKRVDatabaseFreeSpaceManager {
 public:
  // 20237 when the file's page size is below kKRVMinPageSize or its extent
  // holds no page.
  explicit TKRVDatabaseFreeSpaceManager(TKRVFreeSpaceFile& file);

  // A free page number, marked used at once; grows the file when none is
  // free. 20231 when the database lock cannot be had.
  int32_t AllocatePage();
  // As AllocatePage, but -1 (nothing changed) when only a growth of the file
  // would give a page.
  int32_t AllocatePageInFile();
  // Marks the page free and cuts a free tail of whole growth steps. 20232
  // when the database lock cannot be had, 30427 when it is free already.
  void FreePage(int32_t pageNo);
  bool IsServicePage(int32_t pageNo) const;
  // 30434 for a service page.
  void CheckNotServicePage(int32_t pageNo) const;
  bool IsPageUsed(int32_t pageNo);
  // The pages from 0 to `last` the maps mark used, in order, each map page
  // read once (IsPageUsed reads one for every page it is asked about).
  // Every map page up to `last` is read, also past the highest page in use
  // (which a torn header write can leave low); there a page that is not a
  // map ends the list. `last` must lie inside the file.
  std::vector<int32_t> UsedPages(int32_t last);
  // Repair: marks a page in use that the maps wrongly hold free; true when
  // it was free. 20231 when the database lock cannot be had, 30434 for a
  // service page, 30430 beyond the file.
  bool ClaimPage(int32_t pageNo);
  // Pages the file grows by: 6 for an empty file, else the larger of a
  // tenth of it and one extent.
  int32_t GrowthAmount() const;

  int32_t PagesPerExtent() const { return FPagesPerExtent; }
  int64_t PagesPerPFSPage() const { return FPagesPerPFSPage; }
  int64_t ExtentsPerEAMPage() const { return FExtentsPerEAMPage; }
  int64_t PagesPerEAMPage() const { return FPagesPerEAMPage; }
  int32_t HighestUsedPage() const { return FHighestUsedPage; }
  int32_t TotalPageCount() const { return FTotalPageCount; }
  // Page number of PFS page k and of EAM page k.
  int64_t PFSPagePosition(int64_t k) const { return k * FPagesPerPFSPage; }
  int64_t EAMPagePosition(int64_t k) const;
  bool RepairMode = false;

 private:
  // A service page's bytes, header first. An allocation reads several of
  // them, so the buffer goes back to the manager's spares when the page is
  // dropped.
  class TServicePage {
   public:
    // `size` bytes, zeroed unless the caller overwrites them all.
    TServicePage(std::vector<std::vector<uint8_t>>& spares, size_t size, bool zeroed = true);
    TServicePage(TServicePage&& other) noexcept : FSpares(other.FSpares), FBytes(std::move(other.FBytes)) {}
    TServicePage& operator=(TServicePage&&) = delete;
    ~TServicePage();
    uint8_t* data() { return FBytes.data(); }

   private:
    std::vector<std::vector<uint8_t>>* FSpares;
    std::vector<uint8_t> FBytes;
  };

  // Reads the header's counts anew; 30430 for a damaged pair (a negative
  // page count, a highest page in use below -1).
  void Reload();
  void CheckPageCounts() const;
  void Save();
  int32_t FindFreePage();
  int32_t SearchEAMPage(int64_t eamIndex);
  int32_t GrowAndAllocate();
  void MarkPage(int32_t pageNo, bool used);
  // `mayBeSet`: a used bit already set is no fault (a map page re-made).
  void SetPFSBit(int32_t pageNo, bool used, bool mayBeSet = false);
  void UpdateEAMPair(int32_t pageNo);
  int32_t FindHighestUsedPage();
  void CutFreeTail();
  TServicePage ReadServicePage(int64_t pageNo, uint16_t kind, int32_t errorCode);
  TServicePage NewServicePage(uint16_t kind) const;
  void WriteServicePage(int64_t pageNo, TServicePage& page);
  static uint8_t* Data(TServicePage& page);
  int32_t DataSize() const;

  TKRVFreeSpaceFile& FFile;
  int32_t FPageSize;
  int32_t FPagesPerExtent;
  int64_t FPagesPerPFSPage;
  int64_t FExtentsPerEAMPage;
  int64_t FPagesPerEAMPage;
  int32_t FHighestUsedPage = -1;
  int32_t FTotalPageCount = 0;
  mutable std::vector<std::vector<uint8_t>> FSpareServicePages;
};
