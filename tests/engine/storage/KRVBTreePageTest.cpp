// B-tree pages over a small page manager that keeps written pages in a map.
#include "engine/storage/KRVBTreePage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "KRVStorageFakes.h"
#include "KRVTestUtil.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVBTreeKeys.h"

// The storage layer names the kind itself; it must stay the file's kind.
static_assert(kKRVBTreePageType == kKRVPageTableIndex);

using krvtest::RaisedCode;

namespace {

using MapPageManager = krvtest::TMapPageManager;

// Page keys (4 bytes) with a 2-byte leaf value: 6-byte leaf entries.
std::vector<uint8_t> Key(int32_t v) {
  std::vector<uint8_t> k(4);
  KRVPutI32LE(k.data(), v);
  return k;
}
std::vector<uint8_t> Value(uint16_t v) {
  std::vector<uint8_t> k(2);
  KRVPutU16LE(k.data(), v);
  return k;
}
int32_t KeyAt(const TKRVBTreePage& p, int32_t i) { return KRVGetI32LE(p.EntryAddress(i)); }
uint16_t ValueAt(const TKRVBTreePage& p, int32_t i) { return KRVGetU16LE(p.ValueAddress(i)); }

// A new leaf root holding keys `keys`, value = key + 1000.
TKRVBTreePage* Root(const TKRVBTreePage& factory, std::initializer_list<int32_t> keys) {
  // InsertEntryAt places an entry by position and does not sort, so `keys` must be given in
  // ascending order. The caller has to release the page.
  TKRVBTreePage* p = factory.NewPage(0);
  p->InitRoot();
  int32_t i = 0;
  for (int32_t k : keys) p->InsertEntryAt(Key(k).data(), Value(static_cast<uint16_t>(k + 1000)).data(), i++);
  return p;
}

std::vector<int32_t> Keys(const TKRVBTreePage& p) {
  std::vector<int32_t> r;
  for (int32_t i = 0; i < p.GetEntryCount(); ++i) r.push_back(KeyAt(p, i));
  return r;
}

class BTreePage : public ::testing::Test {
 protected:
  MapPageManager FPages;
  TKRVPageKeyRef FKeys;
  // Takes the addresses of the two members above, so it has to stay declared after them.
  TKRVBTreePage FFactory{&FPages, &FKeys};
  // Pages a test created or changed are still in session 0's list; they are dropped here before
  // the manager is destroyed.
  void TearDown() override { FPages.CancelChanges(0); }
};

TEST_F(BTreePage, NewRootHeaderBytes) {
  TKRVBTreePage* p = FFactory.NewPage(0);
  EXPECT_EQ(p->Page()->GetPageType(), kKRVBTreePageType);
  EXPECT_TRUE(p->Page()->Dirty());
  p->InitRoot();
  // The tree's header as stored bytes, after the 40-byte page header. The eight 0xFF bytes are two
  // page links of -1, and the entry count is at offset 14. Stored pages depend on this layout, so
  // a change here means a change of the file format.
  const uint8_t expected[18] = {1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 4, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(p->Page()->GetBuffer() + 40, expected, 18), 0);
  EXPECT_EQ(p->GetPriorPageNo(), -1);
  EXPECT_EQ(p->GetEntryCount(), 0);
  EXPECT_EQ(p->GetEntrySize(), 6);
  p->InsertEntryAt(Key(0x01020304).data(), Value(0xA0B0).data(), 0);
  // Entries begin at 58, which is 40 for the page header plus 18 for the tree's. Key and value are
  // both stored low byte first.
  const uint8_t entry[6] = {0x04, 0x03, 0x02, 0x01, 0xB0, 0xA0};
  EXPECT_EQ(std::memcmp(p->Page()->GetBuffer() + 58, entry, 6), 0);
  EXPECT_EQ(p->Page()->GetBuffer()[54], 1);  // EntryCount
  TKRVBTreePage::ReleasePage(p);
  // ReleasePage takes the pointer by reference and clears it, so a released page cannot be used by
  // accident.
  EXPECT_EQ(p, nullptr);
}

TEST_F(BTreePage, EntrySizesAndAddresses) {
  TKRVBTreePage* p = Root(FFactory, {});
  p->SetIsLeaf(0);
  EXPECT_EQ(p->GetEntrySize(), 8);  // node: key + child page
  p->SetHasRecordIdTail(1);
  // The record id tail adds 6 bytes to the node's 4-byte key and 4-byte child page number.
  EXPECT_EQ(p->GetEntrySize(), 14);
  p->SetReservedSize(10);
  EXPECT_EQ(p->GetHeaderSize(), 28);
  // The reserved bytes lengthen the header from 18 to 28, and two entries of 14 make the other 28.
  EXPECT_EQ(p->EntryAddress(2), p->GetData() + 28 + 28);
  EXPECT_EQ(p->ValueAddress(2), p->EntryAddress(2) + 4);
  TKRVBTreePage::ReleasePage(p);

  TKRVRecordKeyRef recordKeys;
  // The sizes are set by hand, without Init, since the entry size needs nothing else: 25 for the
  // key and 6 for the value make 31.
  recordKeys.StoredKeySize = 25;
  recordKeys.ValueSize = 6;
  TKRVBTreePage records(&FPages, &recordKeys);
  TKRVBTreePage* leaf = records.NewPage(0);
  leaf->InitRoot();
  EXPECT_EQ(leaf->GetEntrySize(), 31);
  TKRVBTreePage::ReleasePage(leaf);
}

TEST_F(BTreePage, InsertAndRemoveKeepOrder) {
  TKRVBTreePage* p = Root(FFactory, {10, 30});
  p->InsertEntryAt(Key(20).data(), Value(1020).data(), 1);
  p->InsertEntryAt(Key(5).data(), Value(1005).data(), 0);
  // Position 4 equals the entry count at this point, so this insert appends.
  p->InsertEntryAt(Key(40).data(), Value(1040).data(), 4);
  EXPECT_EQ(Keys(*p), (std::vector<int32_t>{5, 10, 20, 30, 40}));
  EXPECT_EQ(ValueAt(*p, 2), 1020);
  // A separator without a key keeps an all-zero key.
  p->InsertEntryAt(nullptr, Value(7).data(), 0);
  EXPECT_EQ(KeyAt(*p, 0), 0);
  p->RemoveEntryAt(0);
  // With the zero key gone, position 2 holds 20. The value check further down shows that values
  // move along with their keys.
  p->RemoveEntryAt(2);
  EXPECT_EQ(Keys(*p), (std::vector<int32_t>{5, 10, 30, 40}));
  EXPECT_EQ(ValueAt(*p, 3), 1040);
  p->SetEntryKey(0, Key(6).data());
  p->SetEntryValue(0, Value(9).data());
  EXPECT_EQ(KeyAt(*p, 0), 6);
  EXPECT_EQ(ValueAt(*p, 0), 9);
  for (int i = 0; i < 4; ++i) p->RemoveEntryAt(0);
  EXPECT_EQ(p->GetEntryCount(), 0);
  EXPECT_EQ(RaisedCode([&] { p->RemoveEntryAt(0); }), 20025);
  TKRVBTreePage::ReleasePage(p);
}

TEST_F(BTreePage, FullPageGrowsAndEndsOverfull) {
  TKRVBTreePage* p = Root(FFactory, {});
  // 472 data bytes: 18 header + 75 entries of 6 = 468.
  int32_t n = 0;
  // The loop ends with 4 bytes free, too few for another entry.
  while (p->HasRoomForOneMore()) {
    p->InsertEntryAt(Key(n).data(), Value(static_cast<uint16_t>(n)).data(), n);
    ++n;
  }
  EXPECT_EQ(n, 75);
  EXPECT_FALSE(p->IsOverfull());
  // Inserting in front moves all 75 entries while the page outgrows its size: 18 + 76 * 6 = 474
  // bytes against 472. A page is allowed to be overfull like this for a time, so that an entry can
  // go in before the page is split.
  p->InsertEntryAt(Key(-1).data(), Value(7).data(), 0);
  EXPECT_TRUE(p->IsOverfull());
  // One more into an already overfull page: the buffer holds it too.
  p->InsertEntryAt(Key(1000).data(), Value(8).data(), 76);
  ASSERT_EQ(p->GetEntryCount(), 77);
  EXPECT_EQ(KeyAt(*p, 0), -1);
  for (int32_t i = 0; i < 75; ++i) ASSERT_EQ(KeyAt(*p, i + 1), i);
  EXPECT_EQ(KeyAt(*p, 76), 1000);
  // Loaded again in the session, the overfull page fits its grown buffer,
  // whichever way it is loaded; entries claimed past that buffer do not.
  const int32_t pageNo = p->GetPageNo();
  TKRVBTreePage::ReleasePage(p);
  // Both ways of loading have to accept the same pages; TSetForScope puts the global switch back
  // after each pass.
  for (const bool onStack : {true, false}) {
    const krvtest::TSetForScope<bool> loads(gKRVBTreeLoadsOnStack, onStack);
    TKRVBTreePage* q = FFactory.LoadPage(0, pageNo);
    EXPECT_EQ(q->GetEntryCount(), 77);
    TKRVBTreePage::ReleasePage(q);
    TKRVBTreeStackPage s(&FPages, &FKeys, 0, pageNo);
    EXPECT_EQ(s->GetEntryCount(), 77) << onStack;
    EXPECT_EQ(KeyAt(*s, 76), 1000);
  }
  {
    TKRVBTreePage* q = FFactory.LoadPage(0, pageNo);
    // 200 entries would need 18 + 1200 bytes, more than even the grown buffer holds. The changed
    // count stays in the session's copy, so the loads below meet it and must raise.
    q->SetEntryCount(200);
    TKRVBTreePage::ReleasePage(q);
  }
  for (const bool onStack : {true, false}) {
    const krvtest::TSetForScope<bool> loads(gKRVBTreeLoadsOnStack, onStack);
    EXPECT_EQ(RaisedCode([&] { TKRVBTreeStackPage s(&FPages, &FKeys, 0, pageNo); }), 20026) << onStack;
    EXPECT_EQ(RaisedCode([&] { FFactory.LoadPage(0, pageNo); }), 20026);
  }
}

TEST(BTreePageCapacity, UnderfullAtHalfTheEntryArea) {
  MapPageManager pages(4096);
  TKRVPageKeyRef keys;
  keys.ValueSize = 6;  // 10-byte entries
  TKRVBTreePage factory(&pages, &keys);
  TKRVBTreePage* p = factory.NewPage(0);
  p->InitRoot();
  ASSERT_EQ(p->GetEntrySize(), 10);
  ASSERT_EQ(p->GetDataSize(), 4056);
  // SetEntryCount changes just the header, so the capacity rules can be tested without writing
  // entries. The entry area is 4056 - 18 = 4038 bytes and half of it is 2019: 201 entries take
  // 2010 and are underfull, 202 take 2020 and are not.
  p->SetEntryCount(201);
  EXPECT_TRUE(p->IsUnderfull());
  p->SetEntryCount(202);
  EXPECT_FALSE(p->IsUnderfull());
  p->SetEntryCount(403);  // 4030 + 18 = 4048: the last that fits
  EXPECT_FALSE(p->IsOverfull());
  EXPECT_FALSE(p->HasRoomForOneMore());
  p->SetEntryCount(404);
  EXPECT_TRUE(p->IsOverfull());
  p->SetEntryCount(402);
  EXPECT_TRUE(p->HasRoomForOneMore());
  TKRVBTreePage* q = factory.NewPage(0);
  q->InitRoot();
  q->SetEntryCount(2);
  // Merging needs one header for the entries of both pages: 401 + 2 = 403 entries, the most that
  // fit. One more on `q` is too many.
  p->SetEntryCount(401);  // 4030 + 18 = 4048 < 4056
  EXPECT_TRUE(p->CanMergeWith(*q));
  q->SetEntryCount(3);  // 4040 + 18 = 4058
  EXPECT_FALSE(p->CanMergeWith(*q));
  TKRVBTreePage::ReleasePage(q);
  TKRVBTreePage::ReleasePage(p);
  pages.CancelChanges(0);
}

TEST_F(BTreePage, CopyAppendPrependRuns) {
  TKRVBTreePage* src = Root(FFactory, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  src->SetNextPageNo(77);
  TKRVBTreePage* dst = FFactory.NewPage(0);
  // Copies a run given by first index and count, and takes over the source's header as well, which
  // is why `dst` needs no InitRoot before it.
  dst->CopyEntriesFrom(*src, 3, 4);
  EXPECT_EQ(Keys(*dst), (std::vector<int32_t>{3, 4, 5, 6}));
  EXPECT_EQ(dst->GetNextPageNo(), 77);
  EXPECT_EQ(dst->GetIsLeaf(), 1);
  EXPECT_EQ(ValueAt(*dst, 0), 1003);
  dst->AppendEntriesFrom(*src, 8, 2);
  // The existing entries move up to make room in front. Source entries 2 and 7 are in none of the
  // three runs, so the gaps in the result show that the bounds are kept.
  dst->PrependEntriesFrom(*src, 0, 2);
  EXPECT_EQ(Keys(*dst), (std::vector<int32_t>{0, 1, 3, 4, 5, 6, 8, 9}));
  EXPECT_EQ(ValueAt(*dst, 7), 1009);
  TKRVBTreePage::ReleasePage(dst);
  TKRVBTreePage::ReleasePage(src);
}

TEST_F(BTreePage, RoundTripThroughThePageManagerAndBadPages) {
  TKRVBTreePage* p = Root(FFactory, {4, 8, 15});
  p->SetNextPageNo(9);
  int32_t pageNo = p->GetPageNo();
  TKRVBTreePage::ReleasePage(p);
  // Moves the page into the stored map; BadCase below edits a copy of these stored bytes.
  FPages.ApplyChanges(0);

  TKRVBTreePage* q = FFactory.LoadPage(0, pageNo);
  EXPECT_EQ(Keys(*q), (std::vector<int32_t>{4, 8, 15}));
  EXPECT_EQ(ValueAt(*q, 2), 1015);
  EXPECT_EQ(q->GetNextPageNo(), 9);
  EXPECT_EQ(q->GetIsRoot(), 1);
  TKRVBTreePage::ReleasePage(q);
  // The same page loaded for a scope, into its own object or one made by
  // LoadPage: read alike, changed through it into the session's list, and
  // put back when the scope ends.
  for (const bool onStack : {true, false}) {
    const krvtest::TSetForScope<bool> loads(gKRVBTreeLoadsOnStack, onStack);
    {
      TKRVBTreeStackPage s(&FPages, &FKeys, 0, pageNo);
      EXPECT_EQ(Keys(*s), (std::vector<int32_t>{4, 8, 15})) << onStack;
      EXPECT_EQ(s->GetNextPageNo(), 9);
      // A different number in each pass, so a value left over from the first cannot satisfy the
      // second.
      s->SetNextPageNo(onStack ? 10 : 11);
      s->SetDirty(true);
    }
    EXPECT_EQ(FPages.DirtyCount(0), 1);
    TKRVBTreePage* r = FFactory.LoadPage(0, pageNo);
    EXPECT_EQ(r->GetNextPageNo(), onStack ? 10 : 11);
    // One pin, held by `r`: the scoped page gave its own back when its block ended.
    EXPECT_EQ(r->Page()->PinCount(), 1);
    TKRVBTreePage::ReleasePage(r);
    // Drops the change, so that the second pass finds the stored link 9 again.
    FPages.CancelChanges(0);
  }

  // A stored page claiming more entries than the page holds, and one whose
  // keys are not the tree's: refused, and the page is not left pinned.
  struct BadCase {
    // Counted from the start of the page: 40 bytes of page header, then the field's place in the
    // tree's header.
    int Offset;
    uint16_t Value;
  };
  for (BadCase c : {BadCase{40 + 14, 200}, BadCase{40 + 12, 8}}) {
    // A new manager for each case, so the damaged bytes are read from the stored map and not
    // hidden by a good copy in the cache.
    MapPageManager pages;
    pages.Stored[1] = FPages.Stored[pageNo];
    KRVPutU16LE(pages.Stored[1].data() + c.Offset, c.Value);
    TKRVBTreePage factory(&pages, &FKeys);
    EXPECT_EQ(RaisedCode([&] { factory.LoadPage(0, 1); }), 20026);
    // The refused page may stay in the cache or not; what matters is that no pin is left on it.
    EXPECT_EQ(pages.SharedCache().Count() == 0 || pages.SharedCache().Find(1)->PinCount() == 0, true);
    for (const bool onStack : {true, false}) {
      const krvtest::TSetForScope<bool> loads(gKRVBTreeLoadsOnStack, onStack);
      EXPECT_EQ(RaisedCode([&] { TKRVBTreeStackPage s(&pages, &FKeys, 0, 1); }), 20026) << onStack;
      EXPECT_EQ(pages.SharedCache().Count() == 0 || pages.SharedCache().Find(1)->PinCount() == 0, true);
    }
  }
  // A page of another kind.
  std::vector<uint8_t> other = FPages.Stored[pageNo];
  // Just the page type differs from a valid tree page, so the refusal comes from the type check,
  // which raises its own code.
  KRVPutU16LE(other.data() + KRVPageHeader::kPageType, 11);
  FPages.Stored[50] = other;
  EXPECT_EQ(RaisedCode([&] { FFactory.LoadPage(0, 50); }), 20153);

  FFactory.FreePage(0, pageNo);
  EXPECT_EQ(FPages.RemovedCount(0), 1);
}

}  // namespace
