// Damaged page-number trees as stored, for the tests of the tree readers
// and as seed inputs for the fuzz targets. Each page is given by the bytes
// that follow its 40-byte page header: the 18-byte B-tree header
//   IsRoot, IsLeaf, PriorPageNo i32, NextPageNo i32, RootMark, HasRecordIdTail,
//   EntryKeySize u16, EntryCount u16, ReservedSize u16
// then the entries (leaf: i32 page number, u16 count; node: i32 key, i32
// child page), all little-endian. The root is page 1.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "KRVStorageFakes.h"
#include "engine/storage/KRVBTreePage.h"
#include "engine/storage/KRVPage.h"

namespace krvtest {

struct TFaultPage {
  int32_t PageNo;
  std::vector<uint8_t> Bytes;
};

// A root node over two leaves; the second leaf has no entries although the
// first links to it, and its stored key size is the two bytes given.
inline std::vector<TFaultPage> EmptyLinkedLeafTree(uint8_t keySizeLow, uint8_t keySizeHigh) {
  return {
      {1, {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 4, 0, 2, 0, 0, 0,  // node, 2 entries
           0, 0, 0, 0, 2, 0, 0, 0,                                                      // (no key) -> page 2
           10, 0, 0, 0, 3, 0, 0, 0}},                                                   // 10 -> page 3
      {2, {0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 0, 0, 4, 0, 1, 0, 0, 0,  // leaf, next 3, 1 entry
           5, 0, 0, 0, 3, 0}},                                               // page 5: 3 records
      {3, {0, 1, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, keySizeLow, keySizeHigh, 0, 0, 0, 0}},  // empty leaf
  };
}

// An empty root leaf whose stored key size (60) is not the tree's (4).
inline std::vector<TFaultPage> EmptyRootWithForeignKeySize() {
  return {{1, {1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 60, 0, 0, 0, 0, 0}}};
}

// A root leaf listing page 5 twice: {3: 1}, {5: 1}, {5: 2}.
inline std::vector<TFaultPage> RepeatedPageNumberTree() {
  return {{1, {1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 4, 0, 3, 0, 0, 0,  //
               3, 0, 0, 0, 1, 0, 5, 0, 0, 0, 1, 0, 5, 0, 0, 0, 2, 0}}};
}

// Stores the pages as written pages of `pages`, each behind a page header
// of the B-tree page kind.
inline void StoreFaultPages(TMapPageManager& pages, const std::vector<TFaultPage>& tree) {
  for (const TFaultPage& p : tree) {
    std::vector<uint8_t> bytes(pages.PageSize(), 0);
    std::memcpy(bytes.data() + KRVPageHeader::kMagic, "KRVP", 4);
    bytes[KRVPageHeader::kPageType] = static_cast<uint8_t>(kKRVBTreePageType);
    std::memcpy(bytes.data() + 40, p.Bytes.data(), p.Bytes.size());
    pages.Stored[p.PageNo] = bytes;
    if (pages.NextPageNo <= p.PageNo) pages.NextPageNo = p.PageNo + 1;
  }
}

}  // namespace krvtest
