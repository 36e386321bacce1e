// Record keys over a fake table (memory records kept by the fake record
// manager, so full keys can be fetched by record id), page keys, leaf value
// order and key paths.
#include "engine/storage/KRVBTreeKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KRVStorageFakes.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/storage/KRVFieldManager.h"
#include "platform/KRVCollation.h"

using krvtest::RaisedCode;
using krvtest::TFakeRecordManager;

namespace {

struct ColumnSpec {
  const char* Field;
  bool Descending;
  bool CaseInsensitive;
  int32_t IndexedSize;
};

// A table of four fields: NAME STRING(30) (31 bytes, cut at 20), CODE
// INTEGER, WNAME WIDESTRING(15) (32 bytes, cut at 20), PIC BLOB.
class RecordKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    FTable = new krvtest::TFakeTableData(&FDatabase);
    FDatabase.AddTableData(FTable);
    FTable->FieldManager = std::make_unique<TKRVBaseFieldManager>(FTable);
    TKRVFieldDefs& defs = FTable->FieldManager->FieldDefs;
    AddField(defs, "NAME", aftString, 30);
    AddField(defs, "CODE", aftInteger, 0);
    AddField(defs, "WNAME", aftWideString, 15);
    AddField(defs, "PIC", aftBlob, 0);
    FTable->FieldManager->CalculateOffsets();
    FTable->RecordManager = std::make_unique<TFakeRecordManager>(FTable->GetRecordBufferSize());
  }

  static void AddField(TKRVFieldDefs& defs, const char* name, TKRVAdvancedFieldType type, int32_t size) {
    TKRVFieldDef* f = defs.AddFieldDef();
    f->Name = name;
    f->SetDataType(type, size);
  }

  const TKRVFieldDef& Field(const char* name) const { return *FTable->FieldManager->FieldDefs.FindFieldDef(name); }

  void Init(TKRVRecordKeyRef& keys, std::initializer_list<ColumnSpec> columns) {
    TKRVIndexDef def;
    def.SetColumnCount(static_cast<int32_t>(columns.size()));
    int32_t i = 0;
    for (const ColumnSpec& c : columns) {
      TKRVIndexColumn* col = def.GetColumn(i++);
      col->FieldName = c.Field;
      col->Descending = c.Descending;
      col->CaseInsensitive = c.CaseInsensitive;
      col->IndexedSize = c.IndexedSize;
    }
    keys.Init(def, FTable);
  }

  // A memory record; a nullptr text or a code of kNull leaves that field NULL.
  static constexpr int64_t kNull = INT64_MIN;
  std::vector<uint8_t> Record(const char* name, int64_t code = 0, const char16_t* wname = nullptr) const {
    std::vector<uint8_t> r(static_cast<size_t>(FTable->GetRecordBufferSize()), 0);
    r[0] = 0x0F;  // every field NULL
    if (name) {
      r[0] &= static_cast<uint8_t>(~1);
      std::memcpy(r.data() + Field("NAME").Offset, name, std::strlen(name) + 1);
    }
    if (code != kNull) {
      r[0] &= static_cast<uint8_t>(~2);
      KRVPutI32LE(r.data() + Field("CODE").Offset, static_cast<int32_t>(code));
    }
    if (wname) {
      r[0] &= static_cast<uint8_t>(~4);
      uint8_t* at = r.data() + Field("WNAME").Offset;
      for (size_t k = 0; wname[k]; ++k) KRVPutU16LE(at + 2 * k, wname[k]);
    }
    return r;
  }

  TKRVRecordID Store(const std::vector<uint8_t>& record) {
    TKRVRecordID id;
    Records().InsertRecord(0, record.data(), id);
    return id;
  }
  TFakeRecordManager& Records() { return static_cast<TFakeRecordManager&>(*FTable->RecordManager); }

  std::vector<uint8_t> StoredKey(TKRVRecordKeyRef& keys, const std::vector<uint8_t>& record) {
    std::vector<uint8_t> k(static_cast<size_t>(keys.StoredKeySize), 0);
    keys.BuildStoredKey(record.data(), k.data());
    return k;
  }

  krvtest::TFakeDatabaseData FDatabase;
  krvtest::TFakeTableData* FTable = nullptr;
};

TEST_F(RecordKeys, LayoutAndStoredKeyBytes) {
  TKRVRecordKeyRef keys;
  Init(keys, {{"name", false, false, 20}, {"CODE", true, false, 20}, {"WNAME", false, true, 40}});
  ASSERT_EQ(keys.GetColumnCount(), 3);
  EXPECT_EQ(keys.ColumnCount, 3);
  const TKRVKeyColumn& n = keys.Columns[0];
  const TKRVKeyColumn& c = keys.Columns[1];
  const TKRVKeyColumn& w = keys.Columns[2];
  // NAME: 31 bytes cut to 20 + marker + tail; CODE whole; WNAME 32 bytes
  // within its IndexedSize 40, whole.
  EXPECT_EQ(n.StoredSize, 23);
  EXPECT_EQ(n.TailSize, 2);
  EXPECT_EQ(n.FullSize, 32);
  EXPECT_EQ(c.StoredOffset, 23);
  EXPECT_EQ(c.FullOffset, 32);
  EXPECT_EQ(c.StoredSize, 5);
  EXPECT_EQ(c.TailSize, 0);
  EXPECT_EQ(c.Descending, 1);
  EXPECT_EQ(c.FieldNo, 1);
  EXPECT_EQ(c.DataType, bftInteger);
  EXPECT_EQ(w.StoredOffset, 28);
  EXPECT_EQ(w.StoredSize, 33);
  EXPECT_EQ(w.TailSize, 0);
  EXPECT_EQ(w.CaseInsensitive, 1);
  EXPECT_EQ(w.RecordOffset, Field("WNAME").Offset);
  EXPECT_EQ(keys.StoredKeySize, 61);
  EXPECT_EQ(keys.FullKeySize, 70);

  // A name longer than the prefix, code 0x01020304, WNAME NULL.
  std::vector<uint8_t> rec = Record("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0x01020304);
  std::vector<uint8_t> key = StoredKey(keys, rec);
  std::vector<uint8_t> expected(61, 0);
  std::memcpy(&expected[1], "ABCDEFGHIJKLMNOPQRST", 20);  // [0] marker 0; [21], [22] tail 0
  const uint8_t code[] = {0, 0x04, 0x03, 0x02, 0x01};
  std::memcpy(&expected[23], code, 5);
  expected[28] = 1;  // WNAME NULL, its value bytes untouched
  EXPECT_EQ(key, expected);
  EXPECT_EQ(keys.RecordBuffer, rec.data());

  // The full key holds every value whole, as the record does.
  std::vector<uint8_t> full(70, 0);
  keys.BuildFullKey(rec.data(), full.data());
  EXPECT_EQ(full[0], 0);
  EXPECT_EQ(std::memcmp(&full[1], rec.data() + Field("NAME").Offset, 31), 0);
  EXPECT_EQ(std::memcmp(&full[33], rec.data() + Field("CODE").Offset, 4), 0);
  EXPECT_EQ(full[37], 1);
}

TEST_F(RecordKeys, InitErrors) {
  TKRVRecordKeyRef keys;
  EXPECT_EQ(RaisedCode([&] { Init(keys, {{"MISSING", false, false, 20}}); }), 20043);
  EXPECT_EQ(RaisedCode([&] { Init(keys, {{"PIC", false, false, 20}}); }), 20295);
  krvtest::TFakeTableData bare(&FDatabase);
  TKRVIndexDef def;
  EXPECT_EQ(RaisedCode([&] { keys.Init(def, &bare); }), 20044);
}

TEST_F(RecordKeys, CutColumnDecidedByFullValuesOnlyWhenAsked) {
  TKRVRecordKeyRef keys;
  Init(keys, {{"NAME", false, false, 20}, {"CODE", false, false, 20}});
  // Same first 20 characters, different beyond; codes in the other order.
  auto ra = Record("ABCDEFGHIJKLMNOPQRST-b", 1);
  auto rb = Record("ABCDEFGHIJKLMNOPQRST-a", 2);
  TKRVRecordID ia = Store(ra);
  TKRVRecordID ib = Store(rb);
  auto kb = StoredKey(keys, rb);
  auto ka = StoredKey(keys, ra);  // ra is now the current record

  // Without fetching, equal prefixes end the comparison: the codes are ignored.
  EXPECT_EQ(keys.CompareKeys(ka.data(), kb.data(), false, 0, &ia, &ib), 0);
  // Nor can a node key (no record id for B): the codes would order the
  // keys against their full names.
  EXPECT_EQ(keys.CompareKeys(ka.data(), kb.data(), true, 0, &ia, nullptr), 0);
  EXPECT_EQ(Records().GetRecordCalls, 0);
  // With record ids the full names decide: "-b" > "-a".
  EXPECT_EQ(keys.CompareKeys(ka.data(), kb.data(), true, 0, &ia, &ib), 1);
  EXPECT_EQ(keys.CompareKeys(kb.data(), ka.data(), true, 0, &ib, &ia), -1);
  // Key A from the current record buffer.
  EXPECT_EQ(keys.CompareKeys(ka.data(), kb.data(), true, 0, nullptr, &ib), 1);
  EXPECT_GT(Records().GetRecordCalls, 0);

  // A record id that finds nothing.
  TKRVRecordID gone{99, 0};
  EXPECT_EQ(RaisedCode([&] { keys.CompareKeys(ka.data(), kb.data(), true, 0, &ia, &gone); }), 20170);
}

// In a cut column the letters of the prefixes decide where they differ;
// case or accents inside the prefix do not, since the letters after it come
// first in the order of the values.
TEST_F(RecordKeys, CutColumnLettersDecideBeforeCaseInsideThePrefix) {
  TKRVRecordKeyRef keys;
  Init(keys, {{"NAME", false, false, 20}, {"CODE", false, false, 20}});
  auto rz = Record("abcdefghijklmnopqrstz", 1);
  auto ra = Record("Abcdefghijklmnopqrsta", 2);
  auto ru = Record("\xE0" "bcdefghijklmnopqrsu", 3);
  TKRVRecordID iz = Store(rz);
  TKRVRecordID ia = Store(ra);
  TKRVRecordID iu = Store(ru);
  auto kz = StoredKey(keys, rz);
  auto ka = StoredKey(keys, ra);
  auto ku = StoredKey(keys, ru);
  // Letters equal: the stored keys cannot tell; the full values can.
  EXPECT_EQ(keys.CompareKeys(kz.data(), ka.data(), false, 0, &iz, &ia), 0);
  EXPECT_EQ(Records().GetRecordCalls, 0);
  EXPECT_EQ(keys.CompareKeys(kz.data(), ka.data(), true, 0, &iz, &ia), 1);
  EXPECT_EQ(keys.CompareKeys(ka.data(), kz.data(), true, 0, &ia, &iz), -1);
  // Letters differ in the prefix (u after t; the accent does not count).
  int reads = Records().GetRecordCalls;
  EXPECT_EQ(keys.CompareKeys(ku.data(), kz.data(), false, 0, &iu, &iz), 1);
  EXPECT_EQ(keys.CompareKeys(ka.data(), ku.data(), true, 0, &ia, &iu), -1);
  EXPECT_EQ(Records().GetRecordCalls, reads);
}

TEST_F(RecordKeys, ShortEqualPrefixGoesOnWithoutRecordRead) {
  TKRVRecordKeyRef keys;
  Init(keys, {{"NAME", false, false, 20}, {"CODE", false, false, 20}});
  auto ra = Record("SMITH", 7);
  auto rb = Record("SMITH", 3);
  TKRVRecordID ia = Store(ra);
  TKRVRecordID ib = Store(rb);
  auto ka = StoredKey(keys, ra);
  auto kb = StoredKey(keys, rb);
  EXPECT_EQ(keys.CompareKeys(ka.data(), kb.data(), true, 0, &ia, &ib), 1);
  EXPECT_EQ(Records().GetRecordCalls, 0);
  // A value of exactly the prefix width did not end inside it: fetched.
  auto rc = Record("ABCDEFGHIJKLMNOPQRST", 1);
  auto rd = Record("ABCDEFGHIJKLMNOPQRST", 2);
  TKRVRecordID ic = Store(rc);
  TKRVRecordID id = Store(rd);
  auto kc = StoredKey(keys, rc);
  auto kd = StoredKey(keys, rd);
  EXPECT_EQ(keys.CompareKeys(kc.data(), kd.data(), true, 0, &ic, &id), -1);
  EXPECT_EQ(Records().GetRecordCalls, 2);
}

// The last column of the key is a cut wide-string column whose prefix is
// full: the comparison must stay inside the key (exact-size buffers, so the
// sanitizer build sees any read past them) and fetch the full values.
TEST_F(RecordKeys, CutWideColumnAtKeyEndStaysInsideTheKey) {
  TKRVRecordKeyRef keys;
  Init(keys, {{"CODE", false, false, 20}, {"WNAME", false, false, 20}});
  ASSERT_EQ(keys.Columns[1].TailSize, 2);
  auto ra = Record("x", 1, u"abcdefghijklmnz");
  auto rb = Record("x", 1, u"abcdefghijklmna");
  TKRVRecordID ia = Store(ra);
  TKRVRecordID ib = Store(rb);
  auto ka = StoredKey(keys, ra);
  auto kb = StoredKey(keys, rb);
  EXPECT_EQ(keys.CompareKeys(ka.data(), kb.data(), false, 0, &ia, &ib), 0);
  EXPECT_EQ(keys.CompareKeys(ka.data(), kb.data(), true, 0, &ia, &ib), 1);
  // A short wide value ends inside the prefix: no read.
  int before = Records().GetRecordCalls;
  auto rc = Record("x", 1, u"abc");
  TKRVRecordID ic = Store(rc);
  auto kc = StoredKey(keys, rc);
  EXPECT_EQ(keys.CompareKeys(kc.data(), kc.data(), true, 0, &ic, &ic), 0);
  EXPECT_EQ(Records().GetRecordCalls, before);
}

// A string value that fills its whole area without a terminator (a damaged
// record) is compared within the key, never past it.
TEST_F(RecordKeys, UnterminatedValueIsReadOnlyWithinItsColumn) {
  TKRVRecordKeyRef keys;
  Init(keys, {{"NAME", false, false, 40}});
  ASSERT_EQ(keys.StoredKeySize, 32);
  std::vector<uint8_t> a(32, 'A');
  std::vector<uint8_t> b(32, 'A');
  a[0] = b[0] = 0;
  b[31] = 'B';
  EXPECT_EQ(keys.CompareKeys(a.data(), b.data(), true, 0, nullptr, nullptr), -1);
  EXPECT_EQ(keys.CompareFullKeys(a.data(), a.data()), 0);
}

// A search reads the comparison kept for the columns as they are at that
// moment: after a search on the leading column alone, during a search that
// compares a text partially, and after each puts the columns back (also
// back to partial lengths, as a search nested in one leaves them).
TEST_F(RecordKeys, TheSearchComparisonFollowsColumnCountAndPartialLengths) {
  TKRVRecordKeyRef keys;
  Init(keys, {{"CODE", false, false, 20}, {"NAME", false, false, 40}});
  const TKRVDirectKeyCompare both = keys.SearchCompare();
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(keys.SearchCompare(), keys.DirectCompare());
  keys.ColumnCount = 1;
  const TKRVDirectKeyCompare code = keys.SearchCompare();
  EXPECT_NE(code, both);
  EXPECT_EQ(code, keys.DirectCompare());
  keys.ColumnCount = 2;
  EXPECT_EQ(keys.SearchCompare(), both);
  const std::vector<int32_t> whole = keys.PartialLengths;
  const auto record = Record("ab");
  keys.SetPartialLengths(record.data(), true);
  EXPECT_EQ(keys.SearchCompare(), nullptr);
  const std::vector<int32_t> partial = keys.PartialLengths;
  keys.RestorePartialLengths(whole);
  EXPECT_EQ(keys.SearchCompare(), both);
  keys.RestorePartialLengths(partial);
  EXPECT_EQ(keys.SearchCompare(), nullptr);
  keys.SetPartialLengths(record.data(), false);
  EXPECT_EQ(keys.SearchCompare(), both);
  // A page-number tree's keys never change.
  TKRVPageKeyRef pages;
  EXPECT_EQ(pages.SearchCompare(), pages.DirectCompare());
}

TEST_F(RecordKeys, NullsDescendingColumnCountAndPartialLengths) {
  TKRVRecordKeyRef asc;
  Init(asc, {{"CODE", false, false, 20}, {"NAME", false, false, 20}});
  TKRVRecordKeyRef desc;
  Init(desc, {{"CODE", true, false, 20}});
  auto rnull = Record("a", kNull);
  auto rnull2 = Record("b", kNull);
  auto rneg = Record("a", -5);
  auto knull = StoredKey(asc, rnull);
  auto knull2 = StoredKey(asc, rnull2);
  auto kneg = StoredKey(asc, rneg);
  EXPECT_EQ(asc.CompareKeys(knull.data(), kneg.data(), true, 0, nullptr, nullptr), -1);
  EXPECT_EQ(asc.CompareFullKeys(kneg.data(), knull.data()), 1);  // both columns whole: same layout
  EXPECT_EQ(desc.CompareKeys(knull.data(), kneg.data(), true, 0, nullptr, nullptr), 1);
  // Two NULL codes are equal; the names decide, unless only one column counts.
  EXPECT_EQ(asc.CompareKeys(knull.data(), knull2.data(), true, 0, nullptr, nullptr), -1);
  asc.ColumnCount = 1;
  EXPECT_EQ(asc.CompareKeys(knull.data(), knull2.data(), true, 0, nullptr, nullptr), 0);
  asc.ColumnCount = 2;

  // Partial length 3 on a string column: "abcdef" equals "abc".
  TKRVRecordKeyRef names;
  Init(names, {{"NAME", false, true, 20}});
  auto rs = Record("abc");
  auto rl = Record("ABCDEF");
  auto ks = StoredKey(names, rs);
  auto kl = StoredKey(names, rl);
  EXPECT_EQ(names.CompareKeys(kl.data(), ks.data(), true, 0, nullptr, nullptr), 1);
  names.SetPartialLengths(rs.data(), true);
  EXPECT_EQ(names.PartialLengths[0], 3);
  EXPECT_EQ(names.CompareKeys(kl.data(), ks.data(), true, 0, nullptr, nullptr), 0);
  names.SetPartialLengths(rs.data(), false);
  EXPECT_EQ(names.PartialLengths[0], -1);
}

// The comparison a search picks once must answer as CompareKeys does for
// every pair of keys: NULLs, descending columns, negative and extreme
// numbers, NaN and -0, dates with times, logicals, several columns.
TEST(DirectKeyCompare, AnswersAsCompareKeysForEveryNumberLayout) {
  struct TCol {
    uint8_t Type;
    int32_t Size;
    bool Descending;
  };
  const std::vector<std::vector<TCol>> layouts = {
      {{bftInteger, 4, false}},
      {{bftInteger, 4, true}},
      {{bftDate, 4, false}},
      {{bftSmallInt, 2, false}, {bftLargeInt, 8, true}},
      {{bftFloat, 8, false}, {bftCardinal, 4, false}},
      {{bftSingle, 4, true}, {bftDateTime, 8, false}, {bftLogical, 2, false}},
      {{bftShortInt, 1, false}, {bftWord, 2, true}, {bftCurrency, 8, false}, {bftByte, 1, false}},
  };
  std::mt19937 random(17);
  for (const auto& layout : layouts) {
    TKRVRecordKeyRef keys;
    keys.SetColumnCount(static_cast<int32_t>(layout.size()));
    keys.ColumnCount = keys.GetColumnCount();
    int32_t offset = 0;
    for (size_t i = 0; i < layout.size(); ++i) {
      TKRVKeyColumn& c = keys.Columns[i];
      c.DataType = layout[i].Type;
      c.Descending = layout[i].Descending;
      c.StoredOffset = offset;
      c.StoredSize = c.FullSize = layout[i].Size + 1;
      c.FullOffset = offset;
      offset += c.StoredSize;
    }
    keys.StoredKeySize = keys.FullKeySize = offset;
    const TKRVDirectKeyCompare direct = keys.DirectCompare();
    ASSERT_NE(direct, nullptr);
    // Values from a small pool, so that equal columns (and so later
    // columns) are common.
    auto fill = [&](std::vector<uint8_t>& key) {
      for (const TKRVKeyColumn& c : keys.Columns) {
        uint8_t* at = key.data() + c.StoredOffset;
        at[0] = random() % 5 == 0 ? 1 : 0;
        const uint32_t pick = random() % 6;
        if (c.DataType == bftFloat || c.DataType == bftCurrency) {
          const double pool[] = {0.0, -0.0, -2.5, 1e300, std::nan(""), 7.0};
          std::memcpy(at + 1, &pool[pick], 8);
        } else if (c.DataType == bftSingle) {
          const float pool[] = {0.0f, -0.0f, -2.5f, 3e38f, std::nanf(""), 7.0f};
          std::memcpy(at + 1, &pool[pick], 4);
        } else {
          const uint64_t pool[] = {0, 1, ~uint64_t{0}, 0x8000000000000000ull, 0x7FFFFFFF, 0xFFFF0000FFFF0000ull};
          std::memcpy(at + 1, &pool[pick], static_cast<size_t>(c.StoredSize - 1));
        }
      }
    };
    std::vector<uint8_t> a(static_cast<size_t>(offset)), b(a.size());
    for (int n = 0; n < 3000; ++n) {
      fill(a);
      fill(b);
      const int expected = keys.CompareKeys(a.data(), b.data(), n % 2 == 0, 0, nullptr, nullptr);
      ASSERT_EQ(direct(keys, a.data(), b.data()), expected) << "layout " << (&layout - layouts.data());
    }
  }
  // No direct comparison over wide text, a text column compared partially,
  // nor past the columns held.
  TKRVRecordKeyRef text;
  text.SetColumnCount(2);
  text.ColumnCount = 2;
  text.Columns[0].DataType = bftInteger;
  text.Columns[1].DataType = bftWideString;
  EXPECT_EQ(text.DirectCompare(), nullptr);
  text.Columns[1].DataType = bftString;
  EXPECT_NE(text.DirectCompare(), nullptr);
  text.PartialLengths[1] = 2;
  EXPECT_EQ(text.DirectCompare(), nullptr);
  text.PartialLengths[1] = -1;
  text.ColumnCount = 1;
  EXPECT_NE(text.DirectCompare(), nullptr);
  text.ColumnCount = 3;
  EXPECT_EQ(text.DirectCompare(), nullptr);
  TKRVPageKeyRef pages;
  uint8_t p1[4], p2[4];
  KRVPutI32LE(p1, -1);
  KRVPutI32LE(p2, 7);
  EXPECT_EQ(pages.DirectCompare()(pages, p1, p2), -1);
  EXPECT_EQ(pages.DirectCompare()(pages, p2, p1), 1);
}

// Byte text in the key: the comparison a search picks answers as CompareKeys
// does, and as the collation orders the full texts themselves (cut in the
// key or not), for every pair it decides; it decides every pair held whole,
// and leaves undecided only pairs of a column cut in the key. Letters in both cases, accented letters,
// digits, blanks, 1252 bytes the case mapping treats apart (0xFF, 0xDF,
// 0xB5), empty texts, texts filling their area without a terminator, texts
// longer than a cut key holds and bytes left behind a terminator.
TEST(DirectKeyCompare, AnswersAsCompareKeysAndTheCollationForText) {
  const char pool[] = {'a', 'A', 'b', 'B', 'n', 'N', '0', '9', ' ', '-', '\xE1', '\xC1', '\xDF', '\xFF', '\x9F', '\xB5'};
  std::mt19937 random(23);
  // Areas shorter and longer than the eight bytes read at once; the text
  // alone (a key of its own) and followed by a number.
  for (const size_t area : {size_t{6}, size_t{19}})
  for (const int32_t columns : {1, 2})
  for (const int32_t tail : {0, kKRVKeyTailSize})
  for (const bool caseInsensitive : {false, true}) {
    for (const uint8_t type : {uint8_t(bftString), uint8_t(bftChar), uint8_t(bftBytes)}) {
      TKRVRecordKeyRef keys;
      keys.SetColumnCount(2);
      keys.ColumnCount = columns;
      TKRVKeyColumn& text = keys.Columns[0];
      text.DataType = type;
      text.CaseInsensitive = caseInsensitive ? 1 : 0;
      text.StoredOffset = text.FullOffset = 0;
      text.TailSize = tail;
      text.StoredSize = text.FullSize = area + 1 + tail;
      TKRVKeyColumn& number = keys.Columns[1];
      number.DataType = bftInteger;
      number.Descending = 1;
      number.StoredOffset = number.FullOffset = text.StoredSize;
      number.StoredSize = number.FullSize = 5;
      keys.StoredKeySize = keys.FullKeySize = text.StoredSize + 5;
      const TKRVDirectKeyCompare direct = keys.DirectCompare();
      ASSERT_NE(direct, nullptr);
      // The text of a key, and the key: its bytes past the text random. A
      // cut key holds the text's first area bytes.
      auto fill = [&](std::vector<uint8_t>& key, std::string& value) {
        for (auto& byte : key) byte = static_cast<uint8_t>(random());
        key[0] = random() % 8 == 0 ? 1 : 0;
        const size_t length = random() % (area + 1 + (tail ? 2 : 0));
        value.clear();
        for (size_t i = 0; i < length; ++i) value += pool[random() % sizeof pool];
        std::memcpy(key.data() + 1, value.data(), std::min<size_t>(value.size(), area));
        if (length < area) key[1 + length] = 0;
        KRVPutI32LE(key.data() + text.StoredSize, static_cast<int32_t>(random() % 3));
      };
      std::vector<uint8_t> a(static_cast<size_t>(keys.StoredKeySize)), b(a.size());
      std::string textA, textB;
      for (int n = 0; n < 4000; ++n) {
        fill(a, textA);
        // Often the same text or one sharing its start.
        if (n % 3 == 0) {
          b = a;
          b[0] = 0;
          a[0] = 0;
          textB = textA;
          KRVPutI32LE(b.data() + text.StoredSize, static_cast<int32_t>(random() % 3));
          if (!textB.empty() && textB.size() <= area && n % 2 == 0) {
            textB.back() = pool[random() % sizeof pool];
            b[textB.size()] = static_cast<uint8_t>(textB.back());
          }
        } else {
          fill(b, textB);
        }
        const int got = direct(keys, a.data(), b.data());
        const bool whole = a[0] == 1 || b[0] == 1 || (textA.size() < area && textB.size() < area) || tail == 0;
        if (!whole && got == kKRVKeyCompareUndecided) continue;
        ASSERT_NE(got, kKRVKeyCompareUndecided) << '"' << textA << "\" \"" << textB << '"';
        ASSERT_EQ(got, keys.CompareKeys(a.data(), b.data(), n % 2 == 0, 0, nullptr, nullptr))
            << '"' << textA << "\" \"" << textB << '"';
        // The texts whole, also where the key holds only their start.
        if (a[0] == 0 && b[0] == 0) {
          const int byText = KRVCollation().CompareAnsi(textA, textB, caseInsensitive);
          if (byText != 0) {
            ASSERT_EQ(got, byText) << '"' << textA << "\" \"" << textB << '"';
          }
        }
      }
    }
  }
}

TEST(PageKeys, CompareSignedPageNumbers) {
  TKRVPageKeyRef keys;
  EXPECT_EQ(keys.StoredKeySize, 4);
  EXPECT_EQ(keys.ValueSize, 2);
  uint8_t a[4];
  uint8_t b[4];
  KRVPutI32LE(a, -1);
  KRVPutI32LE(b, 7);
  EXPECT_EQ(keys.CompareKeys(a, b, true, 0, nullptr, nullptr), -1);
  EXPECT_EQ(keys.CompareFullKeys(b, a), 1);
  EXPECT_EQ(keys.CompareFullKeys(a, a), 0);
  uint8_t* k = keys.AllocStoredKey();
  EXPECT_EQ(KRVGetI32LE(k), 0);
  TKRVBTreeKeyRef::FreeKey(k);
  EXPECT_EQ(k, nullptr);
}

TEST(EntryValues, RecordIdAndByteOrder) {
  auto id = [](int32_t page, uint16_t slot) {
    std::vector<uint8_t> v(6);
    TKRVRecordID{page, slot}.Store(v.data());
    return v;
  };
  EXPECT_EQ(CompareEntryValues(id(5, 2).data(), id(5, 10).data(), 6), -1);
  EXPECT_EQ(CompareEntryValues(id(5, 10).data(), id(6, 0).data(), 6), -1);
  EXPECT_EQ(CompareEntryValues(id(-1, 0).data(), id(0, 0).data(), 6), -1);
  EXPECT_EQ(CompareEntryValues(id(5, 0xFFFF).data(), id(5, 1).data(), 6), 1);
  EXPECT_EQ(CompareEntryValues(id(6, 3).data(), id(6, 3).data(), 6), 0);
  const uint8_t x[2] = {0x01, 0x80};
  const uint8_t y[2] = {0x01, 0x7F};
  EXPECT_EQ(CompareEntryValues(x, y, 2), 1);
}

TEST(KeyPath, PushPopCompareAndLimits) {
  TKRVKeyPath a;
  TKRVKeyPath b;
  a.Push(10, 2, 5);
  a.Push(20, 1, 4);
  b.Assign(a);
  EXPECT_EQ(TKRVKeyPath::Compare(a, b), 0);
  EXPECT_TRUE(b.ContainsPage(20));
  EXPECT_FALSE(b.ContainsPage(30));
  b.Pop();
  EXPECT_EQ(b.LevelCount, 1);
  EXPECT_EQ(RaisedCode([&] { TKRVKeyPath::Compare(a, b); }), 20051);
  b.Push(20, 3, 4);
  EXPECT_EQ(TKRVKeyPath::Compare(a, b), -1);
  EXPECT_EQ(TKRVKeyPath::Compare(b, a), 1);
  b.Pop();
  b.Push(21, 1, 4);
  EXPECT_EQ(RaisedCode([&] { TKRVKeyPath::Compare(a, b); }), 20052);
  a.LevelUp();
  EXPECT_EQ(a.CurrentPageNo(), 20);
  EXPECT_EQ(a.LevelCount, 2);
  a.LevelDown();

  TKRVKeyPath deep;
  for (int32_t i = 0; i < TKRVKeyPath::kMaxLevels; ++i) deep.Push(i, 0, 1);
  EXPECT_EQ(RaisedCode([&] { deep.Push(99, 0, 1); }), 20051);
  EXPECT_EQ(deep.LevelCount, 32);
  EXPECT_EQ(RaisedCode([&] { deep.CurrentPageNo(); }), 20051);
  TKRVKeyPath empty;
  EXPECT_EQ(RaisedCode([&] { empty.Pop(); }), 20051);
}

TEST(KeyPath, NumbersAndRelativePosition) {
  TKRVKeyPath p;
  p.Push(1, 0, 3);
  EXPECT_EQ(p.ToNumber(9), 1);
  p.FromNumber(1, 9);
  EXPECT_EQ(p.LevelCount, 1);
  EXPECT_EQ(p.Items[0].EntryNo, 0);
  EXPECT_EQ(p.Items[0].PageNo, -1);

  // Base 10: entries {2, 0, 8} -> digits 3, 1, 9 -> 319.
  TKRVKeyPath q;
  q.Push(4, 2, 5);
  q.Push(7, 0, 2);
  q.Push(9, 8, 9);
  EXPECT_EQ(q.ToNumber(9), 319);
  TKRVKeyPath r;
  r.FromNumber(319, 9);
  ASSERT_EQ(r.LevelCount, 3);
  EXPECT_EQ(r.Items[0].EntryNo, 2);
  EXPECT_EQ(r.Items[1].EntryNo, 0);
  EXPECT_EQ(r.Items[2].EntryNo, 8);
  EXPECT_EQ(r.ToNumber(9), 319);
  r.FromNumber(0, 9);
  EXPECT_EQ(r.LevelCount, 0);
  EXPECT_EQ(RaisedCode([&] { r.FromNumber(5, 0); }), 20051);

  // (2 * 2 * 9 + 0 * 9 + 8) / (5 * 2 * 9) = 44 / 90.
  EXPECT_DOUBLE_EQ(q.GetRelativePosition(), 44.0 / 90.0);
  // A path rebuilt from a number has no entry counts.
  TKRVKeyPath s;
  s.FromNumber(12, 9);
  EXPECT_EQ(s.GetRelativePosition(), 0.0);

  // Too deep for 64 bits: refused, not wrapped.
  TKRVKeyPath big;
  for (int i = 0; i < 20; ++i) big.Push(i, 1000, 2000);
  EXPECT_EQ(RaisedCode([&] { big.ToNumber(5000); }), 20051);
  double pos = big.GetRelativePosition();
  EXPECT_GT(pos, 0.49);
  EXPECT_LT(pos, 0.51);
}

}  // namespace
