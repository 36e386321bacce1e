// B-tree pages read from storage, through the page-number trees that walk,
// count and change them. Input: page size byte (128, 256 or 512 bytes),
// uint16 record count the table claims, uint16 records per page, then the
// data part of pages 1, 2, ... (page size - 40 bytes each; the page header
// in front is made here, kind 12), page 1 being the root. Walks must end
// and move to greater page numbers; every change is dropped at the end.
#include <algorithm>

#include "KRVFuzz.h"
#include "KRVStorageFakes.h"
#include "engine/foundation/KRVKeyPath.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVBTreePage.h"
#include "engine/storage/KRVPageNumberBTree.h"

KRV_FUZZ_INITIALIZE

namespace {

constexpr int kMaxSteps = 4096;

void Walk(TKRVBTreeRecordPageIndex& index, bool forward) {
  int32_t pageNo = 0;
  bool more = forward ? index.GetFirstPage(0, pageNo) : index.GetLastPage(0, pageNo);
  for (int steps = 0; more && steps < kMaxSteps; ++steps) {
    int32_t other = 0;
    more = forward ? index.GetNextPage(0, pageNo, other) : index.GetPriorPage(0, pageNo, other);
    if (more)
      krvfuzz::Check(forward ? other > pageNo : other < pageNo, "a page walk does not move on in page order");
    pageNo = other;
  }
}

void Counts(TKRVBTreeRecordPageIndex& index, int32_t claimed) {
  krvfuzz::Run([&] { index.CheckRecordCount(0, claimed); });
  for (int64_t recNo : {int64_t{0}, int64_t{claimed / 2}, int64_t{claimed} - 1}) {
    krvfuzz::Run([&] {
      int32_t pageNo = 0, inPage = 0;
      index.RecNoToPage(0, pageNo, recNo, inPage);
      int64_t back = -1;
      index.PageToRecNo(0, pageNo, inPage, back);
    });
  }
}

void Changes(TKRVBTreeRecordPageIndex& records, TKRVBTreeBlobPageIndex& blobs, int32_t pageCount) {
  krvfuzz::Run([&] {
    int32_t pageNo = 0;
    if (!records.FindPageWithFreeSlot(0, pageNo)) pageNo = pageCount + 100;
    records.AddRecordsToPage(0, pageNo, 1);
    records.RemoveRecordFromPage(0, pageNo, -1);
  });
  krvfuzz::Run([&] {
    int32_t pageNo = 0;
    if (records.GetFirstPage(0, pageNo)) records.RemoveRecordFromPage(0, pageNo, -1);
  });
  krvfuzz::Run([&] {
    int32_t pageNo = 0;
    if (!blobs.FindPageWithFreeSpace(0, 10, pageNo)) pageNo = pageCount + 200;
    blobs.AddUsedSpace(0, 10, pageNo);
    (void)blobs.GetUsedSpace(0, pageNo);
    blobs.RemoveUsedSpace(0, 10, pageNo);
  });
  krvfuzz::Run([&] {
    TKRVKeyPath path;
    for (int32_t p = 1; p <= pageCount + 1; ++p)
      if (records.FindPage(0, p, path)) (void)records.GetValueAtPath(0, path);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  krvfuzz::TInput in(data, size);
  uint16_t pageSize = static_cast<uint16_t>(128 << (in.Byte() % 3));
  int32_t claimed = in.U16();
  int32_t perPage = std::max<int32_t>(1, in.U16());
  krvtest::TMapPageManager pages(pageSize);
  int32_t pageCount = 0;
  const size_t dataSize = pageSize - 40u;
  while (in.Left() > 0) {
    std::string_view part = in.Bytes(dataSize);
    std::vector<uint8_t>& page = pages.Stored[++pageCount];
    page.assign(pageSize, 0);
    std::memcpy(page.data(), "KRVP", 4);
    KRVPutU16LE(page.data() + KRVPageHeader::kPageType, kKRVBTreePageType);
    std::memcpy(page.data() + 40, part.data(), part.size());
  }
  pages.NextPageNo = pageCount + 1;
  TKRVBTreeRecordPageIndex records(&pages);
  records.RecordsPerPage = perPage;
  records.SetRootPageNo(1);
  TKRVBTreeBlobPageIndex blobs(&pages);
  blobs.SetRootPageNo(1);
  krvfuzz::Run([&] { Walk(records, true); });
  krvfuzz::Run([&] { Walk(records, false); });
  Counts(records, claimed);
  Changes(records, blobs, pageCount);
  krvfuzz::Run([&] { pages.CancelChanges(0); });
  return 0;
}
