// B-tree algorithms on page-number trees (4-byte keys, 2-byte leaf values)
// over tiny pages, so that splits, merges and new levels come often; the
// search steps built into record-index keys on single leaves.
#include "engine/storage/KRVBTreeControllers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "KRVStorageFakes.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVBase.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMemory.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/storage/KRVBTreeKeys.h"
#include "engine/storage/KRVBTreePage.h"
#include "platform/KRVCollation.h"

using krvtest::RaisedCode;

namespace {

using MapPageManager = krvtest::TMapPageManager;

using TEntry = std::pair<int32_t, uint16_t>;

// Leaf values compare by their stored bytes: low byte first.
struct EntryOrder {
  static int32_t ValueRank(uint16_t v) { return (v & 0xFF) << 8 | v >> 8; }
  bool operator()(const TEntry& a, const TEntry& b) const {
    if (a.first != b.first) return a.first < b.first;
    return ValueRank(a.second) < ValueRank(b.second);
  }
};
using TModel = std::set<TEntry, EntryOrder>;

struct KeyBytes {
  explicit KeyBytes(int32_t k) { KRVPutI32LE(b, k); }
  uint8_t b[4];
};
struct ValueBytes {
  explicit ValueBytes(uint16_t v) { KRVPutU16LE(b, v); }
  uint8_t b[2];
};

// One tree whose root is made on creation; 128-byte pages hold 11 leaf or
// 8 node entries.
class Tree {
 public:
  explicit Tree(uint16_t pageSize = 128) : Pages(pageSize) {
    TKRVBTreePage* root = Factory.NewPage(0);
    root->InitRoot();
    RootNo = root->GetPageNo();
    TKRVBTreePage::ReleasePage(root);
  }
  ~Tree() { Pages.CancelChanges(0); }

  TKRVBTreePage* Load(int32_t pageNo) { return Factory.LoadPage(0, pageNo); }

  template <typename F>
  auto OnRoot(F f) {
    TKRVBTreePage* root = Load(RootNo);
    struct Release {
      TKRVBTreePage*& p;
      ~Release() { TKRVBTreePage::ReleasePage(p); }
    } release{root};
    return f(*root);
  }

  void Insert(int32_t k, uint16_t v, TKRVKeyPath* path = nullptr) {
    TKRVKeyPath local;
    OnRoot([&](TKRVBTreePage& r) { r.InsertKey(0, KeyBytes(k).b, path ? *path : local, ValueBytes(v).b); });
  }
  bool Delete(int32_t k, uint16_t v) {
    TKRVKeyPath path;
    return OnRoot([&](TKRVBTreePage& r) { return r.DeleteKey(0, KeyBytes(k).b, path, ValueBytes(v).b); });
  }
  void Check() {
    TKRVKeyPath path;
    OnRoot([&](TKRVBTreePage& r) { r.CheckIntegrity(0, path); });
    EXPECT_EQ(path.LevelCount, 0);
  }
  // The entry a path ends on.
  TEntry At(const TKRVKeyPath& path) {
    const TKRVKeyPath::TItem& leaf = path.Items[static_cast<size_t>(path.LevelCount - 1)];
    TKRVBTreePage* p = Load(leaf.PageNo);
    TEntry e{KRVGetI32LE(p->EntryAddress(leaf.EntryNo)), KRVGetU16LE(p->ValueAddress(leaf.EntryNo))};
    TKRVBTreePage::ReleasePage(p);
    return e;
  }
  // Every leaf entry, walking the leaf level right through NextPageNo; the
  // walk back through PriorPageNo must meet the same pages.
  std::vector<TEntry> Entries() {
    TKRVKeyPath path;
    std::vector<TEntry> result;
    if (!OnRoot([&](TKRVBTreePage& r) { return r.First(0, path); })) return result;
    int32_t pageNo = path.Items[static_cast<size_t>(path.LevelCount - 1)].PageNo;
    std::vector<int32_t> pages;
    int32_t prior = -1;
    while (pageNo != -1) {
      TKRVBTreePage* p = Load(pageNo);
      EXPECT_EQ(p->GetIsLeaf(), 1);
      EXPECT_EQ(p->GetPriorPageNo(), prior);
      for (int32_t i = 0; i < p->GetEntryCount(); ++i)
        result.emplace_back(KRVGetI32LE(p->EntryAddress(i)), KRVGetU16LE(p->ValueAddress(i)));
      prior = pageNo;
      pageNo = p->GetNextPageNo();
      TKRVBTreePage::ReleasePage(p);
    }
    return result;
  }
  int32_t Depth() {
    TKRVKeyPath path;
    OnRoot([&](TKRVBTreePage& r) { return r.First(0, path); });
    return path.LevelCount;
  }

  MapPageManager Pages;
  TKRVPageKeyRef Keys;
  TKRVBTreePage Factory{&Pages, &Keys};
  int32_t RootNo = -1;
};

bool Matches(int32_t key, int32_t condition, int32_t k) {
  switch (condition) {
    case kKRVSearchEqual: return key == k;
    case kKRVSearchLess: return key < k;
    case kKRVSearchGreater: return key > k;
    case kKRVSearchLessOrEqual: return key <= k;
    case kKRVSearchGreaterOrEqual: return key >= k;
    default: return true;
  }
}

// Search in every condition and direction against the model.
void ExpectSearchesMatch(Tree& tree, const TModel& model, int32_t k) {
  for (int32_t condition = 0; condition <= 5; ++condition) {
    for (bool firstMatch : {true, false}) {
      const TEntry* expected = nullptr;
      for (const TEntry& e : model) {
        if (!Matches(e.first, condition, k)) continue;
        if (!expected || !firstMatch) expected = &e;
        if (firstMatch) break;
      }
      TKRVKeyPath path;
      KeyBytes keyBytes(k);
      const uint8_t* key = condition == kKRVSearchNone ? nullptr : keyBytes.b;
      bool found = tree.OnRoot([&](TKRVBTreePage& r) { return r.Search(0, firstMatch, path, condition, key); });
      ASSERT_EQ(found, expected != nullptr) << "condition " << condition << " first " << firstMatch << " key " << k;
      if (found) {
        EXPECT_EQ(tree.At(path), *expected) << "condition " << condition << " first " << firstMatch << " key " << k;
        EXPECT_EQ(path.LevelCount, tree.Depth());
      }
    }
  }
}

TEST(BTreeControllers, FirstInsertIntoEmptyRoot) {
  Tree tree;
  TKRVKeyPath path;
  tree.Insert(42, 1, &path);
  ASSERT_EQ(path.LevelCount, 1);
  EXPECT_EQ(path.Items[0].PageNo, tree.RootNo);
  EXPECT_EQ(path.Items[0].EntryNo, 0);
  EXPECT_EQ(path.Items[0].EntryCount, 1);
}

TEST(BTreeControllers, OverflowingRootBecomesANodeOverTwoLinkedHalves) {
  Tree tree;
  for (int32_t k = 1; k <= 12; ++k) tree.Insert(k * 10, static_cast<uint16_t>(k));
  TKRVBTreePage* root = tree.Load(tree.RootNo);
  ASSERT_EQ(root->GetIsLeaf(), 0);
  EXPECT_EQ(root->GetIsRoot(), 1);
  ASSERT_EQ(root->GetEntryCount(), 2);
  const uint8_t zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(root->EntryAddress(0), zero, 4), 0);
  EXPECT_EQ(KRVGetI32LE(root->EntryAddress(1)), 70);  // the right half starts at the 7th key
  int32_t left = KRVGetI32LE(root->ValueAddress(0));
  int32_t right = KRVGetI32LE(root->ValueAddress(1));
  TKRVBTreePage::ReleasePage(root);
  TKRVBTreePage* a = tree.Load(left);
  TKRVBTreePage* b = tree.Load(right);
  EXPECT_EQ(a->GetEntryCount(), 6);
  EXPECT_EQ(b->GetEntryCount(), 6);
  EXPECT_EQ(a->GetIsRoot(), 0);
  EXPECT_EQ(a->GetIsLeaf(), 1);
  EXPECT_EQ(a->GetPriorPageNo(), -1);
  EXPECT_EQ(a->GetNextPageNo(), right);
  EXPECT_EQ(b->GetPriorPageNo(), left);
  EXPECT_EQ(b->GetNextPageNo(), -1);
  TKRVBTreePage::ReleasePage(a);
  TKRVBTreePage::ReleasePage(b);
  tree.Check();
}

TEST(BTreeControllers, EqualKeysKeepValueOrder) {
  Tree tree;
  for (uint16_t v : {7, 3, 5}) tree.Insert(9, v);
  EXPECT_EQ(tree.Entries(), (std::vector<TEntry>{{9, 3}, {9, 5}, {9, 7}}));
  EXPECT_FALSE(tree.Delete(9, 4));
  EXPECT_TRUE(tree.Delete(9, 5));
  EXPECT_EQ(tree.Entries(), (std::vector<TEntry>{{9, 3}, {9, 7}}));
}

TEST(BTreeControllers, SearchGreaterAndLessOrEqual) {
  Tree tree;
  tree.Insert(10, 1);
  tree.Insert(20, 2);
  tree.Insert(20, 3);
  tree.Insert(30, 4);
  TKRVKeyPath path;
  KeyBytes k(20);
  ASSERT_TRUE(tree.OnRoot([&](TKRVBTreePage& r) { return r.Search(0, true, path, kKRVSearchGreater, k.b); }));
  EXPECT_EQ(tree.At(path), TEntry(30, 4));
  path.Clear();
  ASSERT_TRUE(tree.OnRoot([&](TKRVBTreePage& r) { return r.Search(0, false, path, kKRVSearchLessOrEqual, k.b); }));
  EXPECT_EQ(tree.At(path), TEntry(20, 3));
}

TEST(BTreeControllers, MergeAndRootShrink) {
  Tree tree;
  for (int32_t k = 1; k <= 12; ++k) tree.Insert(k, static_cast<uint16_t>(k));
  ASSERT_EQ(tree.Depth(), 2);
  // The right half drops to 5 entries: underfull, merged into its left
  // neighbour; the root keeps one child and takes its entries.
  EXPECT_TRUE(tree.Delete(12, 12));
  TKRVBTreePage* root = tree.Load(tree.RootNo);
  EXPECT_EQ(root->GetIsLeaf(), 1);
  EXPECT_EQ(root->GetIsRoot(), 1);
  EXPECT_EQ(root->GetEntryCount(), 11);
  EXPECT_EQ(root->GetPriorPageNo(), -1);
  EXPECT_EQ(root->GetNextPageNo(), -1);
  TKRVBTreePage::ReleasePage(root);
  EXPECT_EQ(tree.Pages.RemovedCount(0), 2);
  tree.Check();
  std::vector<TEntry> expected;
  for (int32_t k = 1; k <= 11; ++k) expected.emplace_back(k, static_cast<uint16_t>(k));
  EXPECT_EQ(tree.Entries(), expected);
}

TEST(BTreeControllers, FindKeyWithAndWithoutKey) {
  Tree tree;
  for (int32_t k = 0; k < 60; ++k) tree.Insert(k % 7, static_cast<uint16_t>(1000 + k));
  ASSERT_GE(tree.Depth(), 2);
  for (int32_t k = 0; k < 60; k += 11) {
    ValueBytes v(static_cast<uint16_t>(1000 + k));
    TKRVKeyPath path;
    KeyBytes key(k % 7);
    ASSERT_TRUE(tree.OnRoot([&](TKRVBTreePage& r) { return r.FindKey(0, key.b, path, v.b); }));
    EXPECT_EQ(tree.At(path), TEntry(k % 7, 1000 + k));
    path.Clear();
    ASSERT_TRUE(tree.OnRoot([&](TKRVBTreePage& r) { return r.FindKey(0, nullptr, path, v.b); }));
    EXPECT_EQ(tree.At(path), TEntry(k % 7, 1000 + k));
  }
  ValueBytes missing(7);
  TKRVKeyPath path;
  EXPECT_FALSE(tree.OnRoot([&](TKRVBTreePage& r) { return r.FindKey(0, nullptr, path, missing.b); }));
  EXPECT_EQ(path.LevelCount, 0);
}

// Random inserts and deletes with many equal keys against a model: order,
// contents, links, searches and the integrity check all along; then
// everything is deleted and the tree is one empty leaf again.
TEST(BTreeControllers, RandomInsertDeleteAgainstModel) {
  Tree tree;
  TModel model;
  std::mt19937 random(20261212);
  int32_t maxDepth = 0;
  for (int32_t step = 0; step < 4000; ++step) {
    int32_t k = static_cast<int32_t>(random() % 150) - 20;
    uint16_t v = static_cast<uint16_t>(random() % 600);
    // Grow in the first half, shrink in the second.
    bool wantInsert = random() % 100 < (step < 2000 ? 65u : 35u);
    TEntry e{k, v};
    if (wantInsert && !model.count(e)) {
      tree.Insert(k, v);
      model.insert(e);
    } else {
      bool present = model.erase(e) > 0;
      ASSERT_EQ(tree.Delete(k, v), present) << "step " << step;
      if (!present && !model.empty()) {
        // Delete an entry that exists too.
        auto it = model.begin();
        std::advance(it, static_cast<long>(random() % model.size()));
        ASSERT_TRUE(tree.Delete(it->first, it->second)) << "step " << step;
        model.erase(it);
      }
    }
    if (step % 3 == 0) {
      SCOPED_TRACE(step);
      ASSERT_NO_FATAL_FAILURE(tree.Check());
    }
    if (step % 50 == 0) {
      ASSERT_EQ(tree.Entries(), std::vector<TEntry>(model.begin(), model.end())) << "step " << step;
      ASSERT_NO_FATAL_FAILURE(ExpectSearchesMatch(tree, model, k));
      maxDepth = std::max(maxDepth, tree.Depth());
    }
  }
  EXPECT_GE(maxDepth, 3);
  tree.Check();
  ASSERT_EQ(tree.Entries(), std::vector<TEntry>(model.begin(), model.end()));
  for (const TEntry& e : std::vector<TEntry>(model.rbegin(), model.rend())) ASSERT_TRUE(tree.Delete(e.first, e.second));
  tree.Check();
  EXPECT_TRUE(tree.Entries().empty());
  TKRVBTreePage* root = tree.Load(tree.RootNo);
  EXPECT_EQ(root->GetIsLeaf(), 1);
  EXPECT_EQ(root->GetEntryCount(), 0);
  TKRVBTreePage::ReleasePage(root);
}

// ---- searches through the keys' built-in steps ----

// One leaf of a record index with one or two key columns, its entries laid
// down in a model's order: the keys' own values and record ids, compared as
// users see them (numbers as numbers, NULL first; texts by the collation,
// of which a cut key holds only the start).
struct TStepsColumn {
  uint8_t Type;
  int32_t Area;  // value bytes in the stored key
  bool Descending;
  bool CaseInsensitive;
  bool Cut;  // the stored key holds a prefix of longer texts
};

struct TStepsEntry {
  bool Null = false;
  std::string Text;  // text columns: the whole value
  int32_t Number = 0;
  bool Null2 = false;
  int32_t Number2 = 0;  // a second (INTEGER) column, when there is one
  TKRVRecordID Id;
  std::vector<uint8_t> Key;
};

class TStepsLeaf {
 public:
  explicit TStepsLeaf(const std::vector<TStepsColumn>& columns) : Pages(8192), Columns(columns) {
    Keys.SetColumnCount(static_cast<int32_t>(columns.size()));
    Keys.ColumnCount = Keys.GetColumnCount();
    int32_t offset = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
      TKRVKeyColumn& c = Keys.Columns[i];
      c.DataType = columns[i].Type;
      c.Descending = columns[i].Descending;
      c.CaseInsensitive = columns[i].CaseInsensitive;
      c.TailSize = columns[i].Cut ? kKRVKeyTailSize : 0;
      c.StoredOffset = c.FullOffset = offset;
      c.StoredSize = c.FullSize = columns[i].Area + 1 + c.TailSize;
      offset += c.StoredSize;
    }
    Keys.StoredKeySize = Keys.FullKeySize = offset;
    Keys.ValueSize = TKRVRecordID::kSize;
    Page = Factory.NewPage(0);
    Page->InitRoot();
  }
  ~TStepsLeaf() {
    TKRVBTreePage::ReleasePage(Page);
    Pages.CancelChanges(0);
  }

  bool IsText() const { return Columns[0].Type == bftString; }

  void Fill(TStepsEntry& e) const {
    e.Key.assign(static_cast<size_t>(Keys.StoredKeySize), 0xA5);  // bytes past a text are never read
    const TKRVKeyColumn& c = Keys.Columns[0];
    e.Key[0] = e.Null ? 1 : 0;
    if (!e.Null && IsText()) {
      std::memcpy(e.Key.data() + 1, e.Text.data(), std::min<size_t>(e.Text.size(), Columns[0].Area));
      if (e.Text.size() < static_cast<size_t>(Columns[0].Area)) e.Key[1 + e.Text.size()] = 0;
    } else if (!e.Null) {
      KRVPutI32LE(e.Key.data() + 1, e.Number);
    }
    if (Columns.size() > 1) {
      uint8_t* second = e.Key.data() + c.StoredSize;
      second[0] = e.Null2 ? 1 : 0;
      if (!e.Null2) KRVPutI32LE(second + 1, e.Number2);
    }
  }

  // The model's order of two keys (record ids aside): -1, 0 or 1.
  int Order(const TStepsEntry& a, const TStepsEntry& b) const {
    auto column = [](bool nullA, bool nullB, int valueOrder, bool descending) {
      int r = nullA || nullB ? static_cast<int>(nullB) - static_cast<int>(nullA) : valueOrder;
      return descending ? -r : r;
    };
    auto sign = [](int32_t x, int32_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    int r = IsText()
                ? column(a.Null, b.Null,
                         a.Null || b.Null ? 0 : KRVCollation().CompareAnsi(a.Text, b.Text, Columns[0].CaseInsensitive),
                         Columns[0].Descending)
                : column(a.Null, b.Null, a.Null || b.Null ? 0 : sign(a.Number, b.Number), Columns[0].Descending);
    if (r == 0 && Columns.size() > 1)
      r = column(a.Null2, b.Null2, a.Null2 || b.Null2 ? 0 : sign(a.Number2, b.Number2), Columns[1].Descending);
    return r;
  }
  bool Before(const TStepsEntry& a, const TStepsEntry& b) const {
    const int r = Order(a, b);
    if (r != 0) return r < 0;
    return a.Id.PageNo != b.Id.PageNo ? a.Id.PageNo < b.Id.PageNo : a.Id.SlotNo < b.Id.SlotNo;
  }

  void LayDown(std::vector<TStepsEntry>& entries) {
    std::sort(entries.begin(), entries.end(), [&](const TStepsEntry& a, const TStepsEntry& b) { return Before(a, b); });
    while (Page->GetEntryCount() > 0) Page->RemoveEntryAt(0);
    for (size_t i = 0; i < entries.size(); ++i) {
      uint8_t id[TKRVRecordID::kSize];
      entries[i].Id.Store(id);
      Page->InsertEntryAt(entries[i].Key.data(), id, static_cast<int32_t>(i));
    }
  }

  // BinarySearch on the leaf, or on it seen as a node (entries from 1, no
  // record id), through the built-in steps or the comparison per entry.
  std::pair<int32_t, int32_t> Search(bool steps, bool fetchFull, const uint8_t* key, const uint8_t* id, int32_t mode,
                                     int32_t from) {
    const krvtest::TSetForScope<bool> direct(gKRVDirectKeySearch, steps);
    TKRVBTreeLeafController leaf(Page);
    int32_t outcome = 0;
    const int32_t at = leaf.BinarySearch(fetchFull, 0, key, id, from, outcome, mode);
    return {outcome, at};
  }

  // PlaceSearch on the leaf through the keys' place search: the record id
  // compared inside its loop (as on a leaf), or after it by the controller
  // (as on a node, whose record ids lie below it).
  std::pair<int32_t, int32_t> Place(bool fetchFull, const uint8_t* key, const uint8_t* id, int32_t from, bool inLoop) {
    TKRVBTreeLeafController leaf(Page);
    int32_t outcome = 0;
    if (inLoop) {
      const int32_t at = leaf.PlaceSearch(fetchFull, 0, key, id, from, outcome);
      return {outcome, at};
    }
    TKRVKeyPlaceSearch search{key,           nullptr, Page->EntryAddress(0), Page->GetEntrySize(), Page->GetEntryKeySize(),
                              Keys.ValueSize, from,    Page->GetEntryCount() - 1, 0};
    const int32_t at = leaf.PlaceSearchIn(Keys.SearchPlace(), search, fetchFull, 0, id, outcome);
    return {outcome, at};
  }

  MapPageManager Pages;
  TKRVRecordKeyRef Keys;
  TKRVBTreePage Factory{&Pages, &Keys};
  TKRVBTreePage* Page = nullptr;
  std::vector<TStepsColumn> Columns;
};

// A search that runs the keys' built-in steps lands where the search that
// calls the comparison entry by entry lands, in every mode, with and
// without a record id, and where the model order of the entries says; so
// does the place search of inserts and removals (mode 2), its record ids
// compared in its loop or after it:
// INTEGER and DATE keys both ways, a text key compared with and without
// case (accents, case pairs, digits, blanks, texts ending in their first
// eight bytes and after them, a value area under eight bytes, a key cut to a
// prefix), a text followed by a number; NULLs, runs of equal keys told
// apart by their record ids.
TEST(BTreeControllers, SearchStepsLandWhereTheComparisonPerEntryAndTheModelDo) {
  const std::vector<std::vector<TStepsColumn>> layouts = {
      {{bftInteger, 4, false, false, false}},
      {{bftInteger, 4, true, false, false}},
      {{bftDate, 4, false, false, false}},
      {{bftString, 20, false, false, false}},
      {{bftString, 20, false, true, false}},
      {{bftString, 6, false, false, false}},
      {{bftString, 12, false, false, true}},
      {{bftString, 10, false, true, false}, {bftInteger, 4, true, false, false}},
      {{bftInteger, 4, false, false, false}, {bftInteger, 4, false, false, false}},
  };
  const char pool[] = {'N', 'n', '1', '2', '9', 'a', 'A', ' ', '-', '\xE1', '\xC1', '\xDF', '\xFF', '\xB5'};
  std::mt19937 random(41);
  for (size_t l = 0; l < layouts.size(); ++l) {
    TStepsLeaf leaf(layouts[l]);
    ASSERT_NE(leaf.Keys.SearchSteps(), nullptr) << "layout " << l;
    ASSERT_NE(leaf.Keys.SearchPlace(), nullptr) << "layout " << l;
    const int32_t area = layouts[l][0].Area;
    const bool cut = layouts[l][0].Cut;
    auto draw = [&](TStepsEntry& e) {
      e.Null = random() % 16 == 0;
      // Texts mostly like "N" and six digits, some shorter or longer than
      // the first eight bytes, and past a cut key's area.
      const size_t length = random() % 3 == 0 ? random() % (static_cast<size_t>(area) + 4) : 7;
      e.Text = "N";
      while (e.Text.size() < length) e.Text += pool[random() % (random() % 2 ? 5 : sizeof pool)];
      if (!cut && e.Text.size() > static_cast<size_t>(area)) e.Text.resize(static_cast<size_t>(area));
      e.Number = static_cast<int32_t>(random() % 40) - 20;
      if (random() % 20 == 0) e.Number = random() % 2 ? INT32_MIN : INT32_MAX;
      e.Null2 = random() % 8 == 0;
      e.Number2 = static_cast<int32_t>(random() % 3);
      e.Id = {static_cast<int32_t>(random() % 4), static_cast<uint16_t>(random() % 3)};
      leaf.Fill(e);
    };
    for (int round = 0; round < 6; ++round) {
      std::vector<TStepsEntry> entries(static_cast<size_t>(round == 0 ? 1 : 20 + random() % 200));
      // Record ids unique, as in an index; equal keys under other ids.
      for (size_t i = 0; i < entries.size(); ++i) {
        draw(entries[i]);
        entries[i].Id.SlotNo = static_cast<uint16_t>(i);
      }
      for (size_t i = 0; i + 1 < entries.size(); i += 7) {
        entries[i + 1] = entries[i];
        entries[i + 1].Id.SlotNo = static_cast<uint16_t>(entries[i].Id.SlotNo + 1000);
      }
      leaf.LayDown(entries);
      std::vector<TStepsEntry> probes = entries;
      for (int n = 0; n < 100; ++n) {
        probes.emplace_back();
        draw(probes.back());
      }
      for (const TStepsEntry& probe : probes) {
        uint8_t id[TKRVRecordID::kSize];
        probe.Id.Store(id);
        // Model: the first entry not below the key (with the record id: not
        // below the key and record id), the first above it.
        size_t lower = 0, upper = 0, exact = 0;
        while (lower < entries.size() && leaf.Order(entries[lower], probe) < 0) ++lower;
        upper = lower;
        while (upper < entries.size() && leaf.Order(entries[upper], probe) == 0) ++upper;
        exact = lower;
        while (exact < upper && leaf.Before(entries[exact], probe)) ++exact;
        const bool held = exact < upper && !leaf.Before(probe, entries[exact]);
        // A cut key cannot order texts that share the key's bytes without
        // reading the records: compared only with itself, node style.
        for (const bool fetchFull : {false, true}) {
          if (cut && fetchFull) continue;
          for (const int32_t mode : {kKRVSearchFirstEqual, kKRVSearchLastEqual, kKRVSearchAnyEqual}) {
            for (const bool withId : {false, true}) {
              for (const int32_t from : {0, 1}) {
                const uint8_t* rid = withId ? id : nullptr;
                const auto fast = leaf.Search(true, fetchFull, probe.Key.data(), rid, mode, from);
                const auto plain = leaf.Search(false, fetchFull, probe.Key.data(), rid, mode, from);
                ASSERT_EQ(fast, plain) << "layout " << l << " text \"" << probe.Text << "\" number " << probe.Number
                                       << " mode " << mode << " id " << withId << " from " << from;
                if (mode == kKRVSearchAnyEqual) {
                  for (const bool inLoop : {true, false})
                    ASSERT_EQ(leaf.Place(fetchFull, probe.Key.data(), rid, from, inLoop), plain)
                        << "layout " << l << " text \"" << probe.Text << "\" number " << probe.Number << " id "
                        << withId << " from " << from << " in loop " << inLoop;
                }
                if (cut || from != 0) continue;
                if (withId) {
                  // Found: the entry itself, or the run's end the mode walks to.
                  EXPECT_EQ(fast.first, held ? kKRVSearchFound : kKRVSearchNotFound) << "layout " << l;
                  size_t expected = exact;
                  if (held && mode == kKRVSearchFirstEqual) expected = lower;
                  if (held && mode == kKRVSearchLastEqual) expected = upper - 1;
                  EXPECT_EQ(fast.second, static_cast<int32_t>(expected)) << "layout " << l;
                } else if (lower == upper) {
                  EXPECT_EQ(fast, std::make_pair(entries.empty() ? 0 : kKRVSearchNotFound, static_cast<int32_t>(lower)))
                      << "layout " << l;
                } else {
                  EXPECT_EQ(fast.first, kKRVSearchFound) << "layout " << l;
                  if (mode == kKRVSearchFirstEqual) {
                    EXPECT_EQ(fast.second, static_cast<int32_t>(lower)) << "layout " << l;
                  } else if (mode == kKRVSearchLastEqual) {
                    EXPECT_EQ(fast.second, static_cast<int32_t>(upper - 1)) << "layout " << l;
                  } else {
                    EXPECT_GE(fast.second, static_cast<int32_t>(lower)) << "layout " << l;
                    EXPECT_LT(fast.second, static_cast<int32_t>(upper)) << "layout " << l;
                  }
                }
              }
            }
          }
        }
      }
    }
  }
}

TEST(BTreeControllers, FirstLastAndEnds) {
  Tree tree;
  TKRVKeyPath path;
  EXPECT_FALSE(tree.OnRoot([&](TKRVBTreePage& r) { return r.First(0, path); }));
  for (int32_t k = 100; k > 0; --k) tree.Insert(k, static_cast<uint16_t>(k));
  ASSERT_TRUE(tree.OnRoot([&](TKRVBTreePage& r) { return r.Last(0, path); }));
  EXPECT_EQ(tree.At(path), TEntry(100, 100));
  uint8_t key[4];
  uint8_t value[2];
  tree.OnRoot([&](TKRVBTreePage& r) { r.GetFirstEntry(0, key, value); });
  EXPECT_EQ(KRVGetI32LE(key), 1);
  EXPECT_EQ(KRVGetU16LE(value), 1);
  tree.OnRoot([&](TKRVBTreePage& r) { r.GetLastKey(0, key); });
  EXPECT_EQ(KRVGetI32LE(key), 100);
  // Freeing keeps the root and hands every other page back.
  int32_t before = tree.Pages.RemovedCount(0);
  tree.OnRoot([&](TKRVBTreePage& r) { r.FreePages(0, true); });
  EXPECT_GT(tree.Pages.RemovedCount(0), before + 10);
}

// Damaged trees are reported, not followed without end.
TEST(BTreeControllers, IntegrityErrors) {
  {
    Tree tree;
    for (int32_t k = 1; k <= 12; ++k) tree.Insert(k, 1);
    TKRVBTreePage* root = tree.Load(tree.RootNo);
    TKRVBTreePage* right = tree.Load(KRVGetI32LE(root->ValueAddress(1)));
    right->SetPriorPageNo(999);
    TKRVBTreePage::ReleasePage(right);
    TKRVBTreePage::ReleasePage(root);
    EXPECT_EQ(RaisedCode([&] { tree.Check(); }), 20033);
  }
  {
    Tree tree;
    for (int32_t k = 1; k <= 5; ++k) tree.Insert(k, 1);
    TKRVBTreePage* root = tree.Load(tree.RootNo);
    root->SetEntryKey(3, KeyBytes(99).b);
    TKRVBTreePage::ReleasePage(root);
    std::string message;
    EXPECT_EQ(RaisedCode([&] { tree.Check(); }, &message), 20028);
    EXPECT_EQ(message.rfind("Index integrity error. PageNo=" + std::to_string(tree.RootNo) + " EntryNo=3", 0), 0u)
        << message;
  }
  {
    // A separator above the first key of its own child.
    Tree tree;
    for (int32_t k = 1; k <= 12; ++k) tree.Insert(k, 1);
    TKRVBTreePage* root = tree.Load(tree.RootNo);
    root->SetEntryKey(1, KeyBytes(8).b);
    TKRVBTreePage::ReleasePage(root);
    EXPECT_EQ(RaisedCode([&] { tree.Check(); }), 20031);
  }
  {
    // A node that is its own only child.
    Tree tree;
    TKRVBTreePage* root = tree.Load(tree.RootNo);
    root->SetIsLeaf(0);
    uint8_t child[4];
    KRVPutI32LE(child, tree.RootNo);
    root->InsertEntryAt(nullptr, child, 0);
    TKRVBTreePage::ReleasePage(root);
    EXPECT_EQ(RaisedCode([&] { tree.Check(); }), 20032);
    uint8_t key[4];
    EXPECT_EQ(RaisedCode([&] { tree.OnRoot([&](TKRVBTreePage& r) { r.GetFirstKey(0, key); }); }), 20026);
    EXPECT_EQ(RaisedCode([&] { tree.OnRoot([&](TKRVBTreePage& r) { r.FreePages(0, false); }); }), 20026);
    TKRVKeyPath path;
    EXPECT_EQ(RaisedCode([&] { tree.OnRoot([&](TKRVBTreePage& r) { return r.First(0, path); }); }), 20051);
  }
}

// Record ids as leaf values: equal keys across pages stay in record-id
// order (page signed, then slot) through splits, descents and merges.
TEST(BTreeControllers, EqualKeysInRecordIdOrderAcrossPages) {
  MapPageManager pages(128);  // 7 leaf entries of 10 bytes
  TKRVPageKeyRef keys;
  keys.ValueSize = TKRVRecordID::kSize;
  TKRVBTreePage factory(&pages, &keys);
  TKRVBTreePage* root = factory.NewPage(0);
  root->InitRoot();
  using TRow = std::tuple<int32_t, int32_t, uint16_t>;
  std::set<TRow> model;
  std::mt19937 random(7);
  auto op = [&](const TRow& row, bool insert) {
    uint8_t value[6];
    TKRVRecordID{std::get<1>(row), std::get<2>(row)}.Store(value);
    TKRVKeyPath path;
    if (insert) {
      root->InsertKey(0, KeyBytes(std::get<0>(row)).b, path, value);
      return true;
    }
    return root->DeleteKey(0, KeyBytes(std::get<0>(row)).b, path, value);
  };
  auto entries = [&] {
    std::vector<TRow> rows;
    TKRVKeyPath path;
    if (!root->First(0, path)) return rows;
    for (int32_t pageNo = path.Items[static_cast<size_t>(path.LevelCount - 1)].PageNo; pageNo != -1;) {
      TKRVBTreePage* p = factory.LoadPage(0, pageNo);
      for (int32_t i = 0; i < p->GetEntryCount(); ++i) {
        TKRVRecordID id = TKRVRecordID::Load(p->ValueAddress(i));
        rows.emplace_back(KRVGetI32LE(p->EntryAddress(i)), id.PageNo, id.SlotNo);
      }
      pageNo = p->GetNextPageNo();
      TKRVBTreePage::ReleasePage(p);
    }
    return rows;
  };
  for (int32_t step = 0; step < 600; ++step) {
    TRow row{static_cast<int32_t>(random() % 3), static_cast<int32_t>(random() % 40) - 20,
             static_cast<uint16_t>(random() % 3 * 300)};
    bool present = model.count(row) > 0;
    if (!present && (step < 300 || random() % 3 == 0)) {
      op(row, true);
      model.insert(row);
    } else {
      ASSERT_EQ(op(row, false), present) << step;
      model.erase(row);
    }
    TKRVKeyPath check;
    root->CheckIntegrity(0, check);
  }
  EXPECT_EQ(entries(), std::vector<TRow>(model.begin(), model.end()));
  TKRVKeyPath depth;
  root->First(0, depth);
  EXPECT_GE(depth.LevelCount, 3);
  TKRVBTreePage::ReleasePage(root);
  pages.CancelChanges(0);
}

// A leaf emptied between two exactly full neighbours still leaves the tree:
// an empty page would break every walk through its parent.
TEST(BTreeControllers, EmptiedLeafMergesIntoAFullNeighbour) {
  Tree tree(130);  // 90 data bytes: 12 leaf entries fill a page exactly
  auto leaf = [&](int32_t from, int32_t count) {
    TKRVBTreePage* p = tree.Factory.NewPage(0);
    p->SetIsLeaf(1);
    p->SetEntryKeySize(4);
    for (int32_t i = 0; i < count; ++i) p->InsertEntryAt(KeyBytes(from + i).b, ValueBytes(1).b, i);
    return p;
  };
  TKRVBTreePage* a = leaf(1, 12);
  TKRVBTreePage* b = leaf(20, 1);
  TKRVBTreePage* c = leaf(30, 12);
  EXPECT_FALSE(a->IsOverfull());
  EXPECT_FALSE(a->HasRoomForOneMore());
  a->SetNextPageNo(b->GetPageNo());
  b->SetPriorPageNo(a->GetPageNo());
  b->SetNextPageNo(c->GetPageNo());
  c->SetPriorPageNo(b->GetPageNo());
  TKRVBTreePage* root = tree.Load(tree.RootNo);
  root->SetIsLeaf(0);
  uint8_t child[4];
  KRVPutI32LE(child, a->GetPageNo());
  root->InsertEntryAt(nullptr, child, 0);
  KRVPutI32LE(child, b->GetPageNo());
  root->InsertEntryAt(KeyBytes(20).b, child, 1);
  KRVPutI32LE(child, c->GetPageNo());
  root->InsertEntryAt(KeyBytes(30).b, child, 2);
  for (TKRVBTreePage* p : {a, b, c, root}) TKRVBTreePage::ReleasePage(p);
  tree.Check();

  EXPECT_TRUE(tree.Delete(20, 1));
  tree.Check();
  std::vector<TEntry> expected;
  for (int32_t k = 1; k <= 12; ++k) expected.emplace_back(k, 1);
  for (int32_t k = 30; k <= 41; ++k) expected.emplace_back(k, 1);
  EXPECT_EQ(tree.Entries(), expected);
  root = tree.Load(tree.RootNo);
  EXPECT_EQ(root->GetEntryCount(), 2);
  TKRVBTreePage::ReleasePage(root);
}

// A page that overflowed by one entry grew its buffer past a page for it;
// split, it gives that buffer back: pages kept in memory between changes
// (a transaction's index pages) hold one page's frame each, not a grown
// block of the heap beside the frame they left.
TEST(BTreeControllers, SplitPagesGiveTheirGrownBuffersBack) {
  Tree tree;
  std::mt19937 rng(7);
  for (int32_t i = 0; i < 400; ++i) tree.Insert(static_cast<int32_t>(rng() % 5000), static_cast<uint16_t>(i));
  tree.Check();
  ASSERT_GE(tree.Depth(), 3);
  std::vector<int32_t> pages{tree.RootNo};
  for (size_t i = 0; i < pages.size(); ++i) {
    TKRVBTreePage* p = tree.Load(pages[i]);
    EXPECT_EQ(EngineMemoryManager->GetMemSize(p->Page()->GetBuffer()), p->GetPageSize()) << pages[i];
    if (p->GetIsLeaf() == 0)
      for (int32_t e = 0; e < p->GetEntryCount(); ++e) pages.push_back(KRVGetI32LE(p->ValueAddress(e)));
    TKRVBTreePage::ReleasePage(p);
  }
  EXPECT_GT(pages.size(), 40u);
}

TEST(BTreeControllers, NodeOnlyOperationsRefuseLeaves) {
  Tree tree;
  TKRVKeyPath path;
  EXPECT_EQ(RaisedCode([&] { tree.OnRoot([&](TKRVBTreePage& r) { r.InsertSeparator(0, nullptr, path, 5); }); }),
            20020);
  EXPECT_EQ(RaisedCode([&] { tree.OnRoot([&](TKRVBTreePage& r) { r.RemoveChild(0, path, true); }); }), 20024);
}

}  // namespace
