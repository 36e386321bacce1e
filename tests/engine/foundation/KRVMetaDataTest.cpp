// Field and index definitions and their lists: stored bytes, round trips,
// damaged input, list operations, Assign, FindIndex and record offsets.
#include "engine/foundation/KRVMetaData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "KRVItemCodesTestUtil.h"
#include "KRVStreamTestUtil.h"
#include "engine/foundation/KRVStreams.h"
#include "platform/KRVCodePage.h"

using krvtest::ExpectItemCodes;
using krvtest::RaisedCode;
using krvtest::TStoredItem;

namespace {

// Serialises into a stream that lives only inside this call, then copies the bytes out before the
// stream is destroyed. It takes a single definition or a whole list, because all it needs is
// SaveToStream. Comparing two results compares stored items only, so values such as Offset or
// Temporary need checks of their own.
std::vector<uint8_t> Saved(const auto& object) {
  TKRVMemoryStream stream;
  object.SaveToStream(stream);
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// A memory stream holding `bytes`, positioned at 0.
std::unique_ptr<TKRVMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto stream = std::make_unique<TKRVMemoryStream>();
  // An empty vector may give a null data pointer, so Write is skipped for it. The damaged-input
  // tests pass empty images to get a short read on the very first item.
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Writing leaves the position at the end. Without the rewind each load would find no bytes left
  // and report a short read.
  stream->SetPosition(0);
  return stream;
}

// Lets an expected image be spelled out in pieces, so that the 33 bytes of kDefaultAutoinc can be
// spliced between the items before and after them.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> r;
  for (const auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// The auto-increment settings of a new field: increment 1, initial 0,
// minimum 0, maximum 2^63-1, not cycled.
const std::vector<uint8_t> kDefaultAutoinc = {
    0x01, 0, 0, 0, 0, 0, 0, 0,                          // increment 1
    0, 0, 0, 0, 0, 0, 0, 0,                             // initial value 0
    0, 0, 0, 0, 0, 0, 0, 0,                             // minimum 0
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,     // maximum INT64_MAX
    0x00,                                               // not cycled
};

TEST(FieldDef, CreationValues) {
  TKRVFieldDef f;
  EXPECT_EQ(f.Name, "");
  EXPECT_EQ(f.ObjectID, -1);
  EXPECT_EQ(f.BlobBlockSize, 102400);
  EXPECT_EQ(f.AutoincIncrement, 1);
  EXPECT_EQ(f.AutoincMaxValue, INT64_MAX);
  EXPECT_TRUE(f.DefaultValue.IsNull());
  EXPECT_EQ(f.DefaultValue.DataType(), kKRVNullDefaultType);
  EXPECT_EQ(f.DefaultExpression, nullptr);
}

TEST(FieldDef, IntegerWithoutDefaultFixture) {
  TKRVFieldDef f;
  f.Name = "ID";
  f.ObjectID = 5;
  // SetDataType also derives DataSize and StoredSize from the type. The size argument is stored as
  // given, but an INTEGER is 4 bytes wide even though the argument is 0.
  f.SetDataType(aftInteger, 0);
  EXPECT_EQ(f.DataSize, 4);
  EXPECT_EQ(f.StoredSize, 4);
  const std::vector<uint8_t> expected = Cat({
      {0x02, 'I', 'D',       // name length 2, name
       0x05, 0, 0, 0,        // object id 5
       0x07,                 // base type INTEGER
       0x07,                 // advanced type INTEGER
       0, 0, 0, 0},          // size 0; no BLOB items for a non-BLOB type
      kDefaultAutoinc,
      {0x00, 0xFF},          // default: type 0 (never set), NULL
  });
  EXPECT_EQ(Saved(f), expected);
  EXPECT_EQ(expected.size(), 48u);  // 46 + the two name bytes
}

TEST(FieldDef, IntegerWithDefaultFixture) {
  TKRVFieldDef f;
  f.Name = "N";
  f.ObjectID = 1;
  f.SetDataType(aftInteger, 0);
  // Setting a value turns the two-byte NULL default into four items: type, flag 0x00, a four-byte
  // length and the data. The flag therefore decides whether a reader goes on to a length or stops.
  f.DefaultValue.SetAsInteger(5);
  const std::vector<uint8_t> expected = Cat({
      {0x01, 'N', 0x01, 0, 0, 0, 0x07, 0x07, 0, 0, 0, 0},
      kDefaultAutoinc,
      {0x07, 0x00,            // default: INTEGER, present
       0x04, 0, 0, 0,         // 4 bytes
       0x05, 0, 0, 0},        // 5
  });
  EXPECT_EQ(Saved(f), expected);

  // Loading the hand-written image and saving it again checks the reader apart from the writer. A
  // mistake made the same way in both would pass a plain round trip but not this comparison with
  // fixed bytes.
  TKRVFieldDef back;
  back.LoadFromStream(*StreamOf(expected));
  EXPECT_EQ(back.Name, "N");
  EXPECT_EQ(back.DefaultValue.GetAsInteger(), 5);
  EXPECT_EQ(back.DataSize, 4);
  EXPECT_EQ(Saved(back), expected);
}

TEST(FieldDef, MemoStoresBlobSettings) {
  TKRVFieldDef f;
  f.Name = "M";
  f.ObjectID = 2;
  // A BLOB type adds three stored items, algorithm, mode and block size, between the size and the
  // auto-increment settings. The block size is little-endian: 0x00, 0x90, 0x01, 0x00 is 0x90 * 256
  // + 65536 = 102400.
  f.SetDataType(aftMemo, 0);
  f.BlobCompressionAlgorithm = 1;
  f.BlobCompressionMode = 6;
  EXPECT_EQ(f.StoredSize, 6);  // the BLOB locator
  // The in-memory size of a BLOB field is larger than its stored size, 10 against 6, so record
  // offsets have to be kept separately for memory and disk. The CalculateOffsets test depends on
  // the same two numbers.
  EXPECT_EQ(f.DataSize, 10);
  const std::vector<uint8_t> expected = Cat({
      {0x01, 'M', 0x02, 0, 0, 0,
       0x13,                  // base type MEMO (19)
       0x21,                  // advanced type MEMO (33)
       0, 0, 0, 0,            // size 0
       0x01,                  // compression ZLIB
       0x06,                  // level 6
       0x00, 0x90, 0x01, 0x00},  // block size 102400
      kDefaultAutoinc,
      {0x00, 0xFF},
  });
  EXPECT_EQ(Saved(f), expected);
  TKRVFieldDef back;
  back.LoadFromStream(*StreamOf(expected));
  EXPECT_EQ(back.BlobCompressionAlgorithm, 1);
  EXPECT_EQ(back.BlobCompressionMode, 6);
  EXPECT_EQ(back.BlobBlockSize, 102400);
}

TEST(FieldDef, NonBlobReadsBackDefaultBlobSettings) {
  TKRVFieldDef f;
  f.SetDataType(aftInteger, 0);
  // Neither value may survive the trip: the writer leaves the BLOB items out for an INTEGER, so
  // the loaded definition ends with 0, 0 and 102400 instead of 3 and 7.
  f.BlobCompressionAlgorithm = 3;  // not stored for an INTEGER
  f.BlobBlockSize = 7;
  TKRVFieldDef back;
  back.LoadFromStream(*StreamOf(Saved(f)));
  EXPECT_EQ(back.BlobCompressionAlgorithm, 0);
  EXPECT_EQ(back.BlobCompressionMode, 0);
  EXPECT_EQ(back.BlobBlockSize, 102400);
}

TEST(FieldDef, RoundTripKeepsEverythingStored) {
  TKRVFieldDef f;
  f.Name = "Amount";
  f.ObjectID = 77;
  f.SetDataType(aftString, 30);
  // The settings are deliberately odd: a negative increment, the lowest int64 as the initial
  // value, and a maximum of 0 below the minimum of 10. Saving and loading keep them as they are,
  // because neither step checks them against each other.
  f.AutoincIncrement = -3;
  f.AutoincInitialValue = INT64_MIN;
  f.AutoincMinValue = 10;
  f.AutoincMaxValue = 0;
  f.AutoincCycled = true;
  f.DefaultValue.SetAsString("n/a");
  auto bytes = Saved(f);
  TKRVFieldDef back;
  back.LoadFromStream(*StreamOf(bytes));
  EXPECT_EQ(back.AdvancedType, aftString);
  EXPECT_EQ(back.BaseType, bftString);
  EXPECT_EQ(back.Size, 30);
  // A string field takes one byte more than its declared length, so Size 30 gives DataSize 31. The
  // load has to derive this again, since only Size is in the stream.
  EXPECT_EQ(back.DataSize, 31);
  EXPECT_EQ(back.AutoincInitialValue, INT64_MIN);
  EXPECT_TRUE(back.AutoincCycled);
  EXPECT_EQ(back.DefaultValue.GetAsString(), "n/a");
  EXPECT_EQ(Saved(back), bytes);
}

TEST(FieldDef, TypedNullDefaultKeepsItsTypeByte) {
  // A NULL default read from a file keeps its type byte when written again.
  const std::vector<uint8_t> stored = Cat({{0x01, 'X', 0, 0, 0, 0, 0x07, 0x07, 0, 0, 0, 0}, kDefaultAutoinc, {0x07, 0x01}});
  TKRVFieldDef f;
  f.LoadFromStream(*StreamOf(stored));
  EXPECT_TRUE(f.DefaultValue.IsNull());
  EXPECT_EQ(f.DefaultExpression, nullptr);
  auto again = Saved(f);
  // The type byte sits just before the flag at the end of the image. The flag was read as 0x01 and
  // is written as 0xFF, so such a definition does not save back to identical bytes; only its type
  // is kept.
  EXPECT_EQ(again[again.size() - 2], 0x07);
  EXPECT_EQ(again.back(), 0xFF);
}

TEST(FieldDef, SetDataTypeRefusesUnknownType) {
  TKRVFieldDef f;
  // RaisedCode turns a raised error into its number and gives 0 when nothing was raised, which
  // other tests use to assert success.
  EXPECT_EQ(RaisedCode([&] { f.SetDataType(200, 1); }), 30007);
}

TEST(FieldDef, NameLongerThan255IsRefused) {
  TKRVFieldDef f;
  f.SetDataType(aftInteger, 0);
  // 255 is the largest length the single length byte can hold. A name of 256 characters would wrap
  // to 0 and shift every later item for the reader, so it has to be refused.
  f.Name = std::string(255, 'a');
  EXPECT_EQ(Saved(f)[0], 255);
  f.Name = std::string(256, 'a');
  TKRVMemoryStream stream;
  EXPECT_EQ(RaisedCode([&] { f.SaveToStream(stream); }), 10164);
  // The length check runs before the first write, so a refused definition leaves no partial record
  // behind in the stream.
  EXPECT_EQ(stream.Size(), 0);  // nothing written
}

TEST(FieldDef, ShortReadsGiveTheItemsCode) {
  TKRVFieldDef f;
  f.Name = "M";
  // A MEMO with a non-NULL default is the longest form of the record: it has the three BLOB items
  // as well as the length and data of the default, so every kind of item gets cut once.
  f.SetDataType(aftMemo, 0);
  f.DefaultValue.SetAsString("x");
  auto bytes = Saved(f);
  // Cut after each item: the code of the item that comes up short.
  struct Cut { size_t keep; int32_t code; };
  // Each keep value is the offset where an item starts, so that item finds no bytes at all. For
  // the name "M": length at 0, name at 1, object id at 2 to 5, base type at 6, advanced type at 7,
  // size at 8, BLOB items at 12, 13 and 14, auto-increment from 18 to 50, default from 51.
  const Cut cuts[] = {{0, 10166}, {1, 10167}, {2, 10169}, {6, 10187}, {7, 10188}, {8, 10189},
                      {12, 10192}, {13, 10193}, {14, 10194}, {18, 30407}, {26, 30408}, {34, 30409},
                      {42, 30410}, {50, 30411}, {51, 10183}, {52, 10184}, {53, 10185}};
  for (const Cut& c : cuts) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(c.keep));
    // A new definition for each cut keeps values from an earlier, longer load from hiding a
    // missing item.
    TKRVFieldDef g;
    EXPECT_EQ(RaisedCode([&] { g.LoadFromStream(*StreamOf(part)); }), c.code) << c.keep;
  }
}

// Every item of a BLOB field with a default, in order, with its width and
// its own write and read codes.
TEST(FieldDef, EveryItemHasItsOwnCodes) {
  TKRVFieldDef f;
  f.Name = "M";
  f.SetDataType(aftMemo, 0);
  f.DefaultValue.SetAsString("x");
  // Each row is the width of an item, its write code and its read code, in stream order. The
  // widths add up to the 59 bytes of the record, and the default's data takes 2 bytes for the
  // one-letter text. A new, dropped or reordered item in SaveToStream or LoadFromStream needs the
  // same change here.
  ExpectItemCodes([&](TStream& s) { f.SaveToStream(s); }, [](TStream& s) { TKRVFieldDef().LoadFromStream(s); },
                  {{1, 10164, 10166}, {1, 10165, 10167}, {4, 10168, 10169},   // name length, name, object id
                   {1, 10170, 10187}, {1, 10171, 10188}, {4, 10172, 10189},   // base type, advanced type, size
                   {1, 10175, 10192}, {1, 10176, 10193}, {4, 10177, 10194},   // BLOB algorithm, mode, block size
                   {8, 30412, 30407}, {8, 30413, 30408}, {8, 30414, 30409},   // increment, initial, minimum
                   {8, 30415, 30410}, {1, 30416, 30411},                      // maximum, cycled
                   {1, 10179, 10183}, {1, 10180, 10184}, {4, 10181, 10185}, {2, 10182, 10186}});  // default
}

TEST(FieldDef, DamagedDeclaredLengthIsRefused) {
  // Size at offset 8 of a field named "S": negative, or too large for an int32 field size.
  struct Case { TKRVAdvancedFieldType type; int32_t size; bool refused; };
  // The limits follow from one extra character having to fit in an int32. For aftChar, INT32_MAX -
  // 1 plus 1 still fits and INT32_MAX does not. For aftWideString at two bytes each, (1073741822 +
  // 1) * 2 = 2147483646 fits, while (1073741823 + 1) * 2 = 2147483648 is one too many.
  const Case cases[] = {{aftChar, -1, true},          {aftChar, INT32_MAX - 1, false},
                        {aftChar, INT32_MAX, true},   {aftWideString, 1073741822, false},
                        {aftWideString, 1073741823, true}, {aftInteger, -1, false}};  // size unused
  for (const Case& c : cases) {
    TKRVFieldDef f;
    f.Name = "S";
    // The image is first saved with a valid size of 1, so the four bytes patched below are the
    // only damage and any refusal must come from them.
    f.SetDataType(c.type, 1);
    auto bytes = Saved(f);
    // Going through unsigned makes the shifts well defined for negative sizes, and the loop stores
    // the lowest byte first as the format does: -1 becomes FF FF FF FF and 1073741823 becomes FF
    // FF FF 3F.
    auto u = static_cast<uint32_t>(c.size);
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(u >> (8 * i));
    TKRVFieldDef back;
    // A damaged size is reported with the same code, 10189, as a size that is cut short.
    EXPECT_EQ(RaisedCode([&] { back.LoadFromStream(*StreamOf(bytes)); }), c.refused ? 10189 : 0) << c.size;
  }
}

TEST(FieldDef, AssignCopiesAllButTableFieldNo) {
  TKRVFieldDef f;
  f.Name = "A";
  f.ObjectID = 4;
  f.SetDataType(aftBlob, 0);
  // StoredOffset, Offset and TableFieldNo are not part of the stored record, so the comparison of
  // saved bytes at the end of the test cannot see them; they are checked one by one.
  f.StoredOffset = 3;
  f.Offset = 9;
  f.TableFieldNo = 6;
  f.BlobCompressionAlgorithm = 2;
  f.AutoincCycled = true;
  f.DefaultValue.SetAsString("q");
  TKRVFieldDef g;
  // Giving the target its own number beforehand tells a field left alone (1) from one copied (6)
  // or reset.
  g.TableFieldNo = 1;
  g.Assign(f);
  EXPECT_EQ(g.TableFieldNo, 1);
  EXPECT_EQ(g.Offset, 9);
  EXPECT_EQ(g.StoredOffset, 3);
  EXPECT_EQ(g.StoredSize, 6);
  EXPECT_EQ(g.DefaultValue.GetAsString(), "q");
  // The default's buffer must be a separate one. If both definitions shared it, changing or
  // destroying one would reach into the other.
  EXPECT_NE(g.DefaultValue.Data(), f.DefaultValue.Data());  // a copy
  EXPECT_EQ(Saved(g), Saved(f));
}

// ---- default expressions through a fake SQL engine ----

struct TFakeExpression : TKRVExpression {
  // Static because the object is created inside the registered factory and the test holds no typed
  // pointer to it. The value outlives each object and each test, so it must be cleared before it
  // is relied on.
  static inline std::string LastText;
  bool IsValidExpression(const std::string& text) override {
    LastText = text;
    return true;
  }
  TKRVVariant* GetValue(bool) override { return nullptr; }
  bool GetBooleanValue() override { return false; }
  void SetRecordBuffer(uint8_t*, int32_t) override {}
  bool IsEmpty() override { return false; }
  void BindCursor(TKRVCursor*, bool, bool) override {}
  void ExtractScanConditions(TKRVIndexDefs*, TKRVScanSearchConditionArray*, int32_t) override {}
  bool ExtendScanCondition(TKRVScanSearchCondition*, TKRVIndexDef*) override { return false; }
  void RemoveUsedConditions(TKRVScanSearchConditionArray*, int32_t, int32_t) override {}
  void RestoreConditionNode(TNode*) override {}
  void ParseFilter(TKRVCursor*, const std::string&, bool, bool) override {}
  bool FilterLeftTokensOver() const override { return false; }
  void CreateKeyExpression(TKRVCursor*, const std::string&, const TKRVPlatformVariant&, bool, bool) override {}
  void CreateFieldComparison(TKRVCursor*, const std::string&, uint8_t, const TKRVVariant&) override {}
};

// Registers the fake services for the length of a scope. The services are global, and the
// destructor replaces them with an empty set even when an ASSERT leaves the test early, so tests
// that expect no SQL engine do not depend on run order.
struct FakeSqlEngine {
  FakeSqlEngine() {
    TKRVExpressionServices s;
    s.CreateExpression = [] { return std::unique_ptr<TKRVExpression>(new TFakeExpression); };
    // rfind with position 0 can match only at the start, so this is a prefix test: "NOW()" counts
    // as an expression, "abc" does not. The field type is ignored.
    s.IsExpressionDefault = [](const TKRVVariant& v, TKRVAdvancedFieldType) { return v.IsString() && v.GetAsString().rfind("NOW", 0) == 0; };
    KRVRegisterExpressionServices(s);
  }
  ~FakeSqlEngine() { KRVRegisterExpressionServices({}); }
};

TEST(FieldDef, WithoutSqlEngineNoDefaultIsAnExpression) {
  TKRVFieldDef f;
  f.SetDataType(aftDateTime, 0);
  f.DefaultValue.SetAsString("NOW()");
  // With no services registered the update leaves the text as a plain default and
  // DefaultExpression null, rather than raising. A null result from KRVCreateExpression is how
  // callers can tell that no engine is present.
  f.UpdateDefaultExpression();
  EXPECT_EQ(f.DefaultExpression, nullptr);
  EXPECT_EQ(KRVCreateExpression(), nullptr);
}

TEST(FieldDef, ExpressionDefaultIsParsedOnLoadAndAssign) {
  FakeSqlEngine engine;
  TKRVFieldDef f;
  f.SetDataType(aftDateTime, 0);
  f.DefaultValue.SetAsString("NOW()");
  TKRVFieldDef loaded;
  // Without clearing, text left by an earlier parse could satisfy the check below even if this
  // load parsed nothing.
  TFakeExpression::LastText.clear();
  loaded.LoadFromStream(*StreamOf(Saved(f)));
  ASSERT_NE(loaded.DefaultExpression, nullptr);
  EXPECT_EQ(TFakeExpression::LastText, "NOW()");

  // The expression is not something Saved can show, so Assign gets a check of its own: the copy
  // must end with an expression object too.
  TKRVFieldDef copy;
  copy.Assign(f);
  EXPECT_NE(copy.DefaultExpression, nullptr);

  // The counter-case with the engine still registered: a text the services do not recognise as an
  // expression stays a plain value, and DefaultExpression stays null.
  TKRVFieldDef plain;
  plain.SetDataType(aftString, 5);
  plain.DefaultValue.SetAsString("abc");
  TKRVFieldDef plainCopy;
  plainCopy.Assign(plain);
  EXPECT_EQ(plainCopy.DefaultExpression, nullptr);
}

// ---- index definitions ----

TEST(IndexDef, TwoColumnFixture) {
  TKRVIndexDef ix;
  ix.Name = "IX";
  ix.ObjectID = 9;
  ix.Unique = true;
  // The three lists run in parallel, one entry per column. SetColumns also gives each column an
  // IndexedSize of 20, which appears in the image as 0x14.
  ix.SetColumns({"A", "B"}, {"ASC", "DESC"}, {"CASE", "NO_CASE"});
  const std::vector<uint8_t> expected = {
      0x02, 'I', 'X',          // name
      0x09, 0, 0, 0,           // object id 9
      0x00,                    // kind 0
      0x01,                    // unique
      0x00,                    // not primary
      0x02, 0, 0, 0,           // 2 columns
      0xFF, 0xFF, 0xFF, 0xFF,  // root page -1
      0x01, 'A', 0x00, 0x00, 0x14, 0, 0, 0,  // A ascending, case-sensitive, IndexedSize 20
      0x01, 'B', 0x01, 0x01, 0x14, 0, 0, 0,  // B descending, case-insensitive, 20
  };
  EXPECT_EQ(Saved(ix), expected);

  TKRVIndexDef back;
  // The stream has no item for Temporary, so a load has to reset it itself; setting it first
  // proves that an old value does not survive.
  back.Temporary = true;
  back.LoadFromStream(*StreamOf(expected));
  EXPECT_FALSE(back.Temporary);
  ASSERT_EQ(back.GetColumnCount(), 2);
  EXPECT_EQ(back.GetColumn(1)->FieldName, "B");
  EXPECT_TRUE(back.GetColumn(1)->Descending);
  EXPECT_TRUE(back.GetColumn(1)->CaseInsensitive);
  EXPECT_EQ(back.RootPageNo, -1);
  EXPECT_EQ(Saved(back), expected);
}

TEST(IndexDef, SetColumnsIsExactAboutItsWords) {
  TKRVIndexDef ix;
  // Only the exact words "DESC" and "NO_CASE" switch a flag on. Any other spelling is accepted
  // without an error and gives ascending or case-sensitive, as "desc" and "no_case" do here.
  ix.SetColumns({"A", "B"}, {"desc", "DESC"}, {"NO_CASE", "no_case"});
  EXPECT_FALSE(ix.GetColumn(0)->Descending);
  EXPECT_TRUE(ix.GetColumn(0)->CaseInsensitive);
  EXPECT_TRUE(ix.GetColumn(1)->Descending);
  EXPECT_FALSE(ix.GetColumn(1)->CaseInsensitive);
  EXPECT_EQ(ix.GetColumn(1)->IndexedSize, 20);
  // A direction or case list of another length than the column list is refused, with a code for
  // each list; an empty list does not stand for defaults. To ask for defaults, pass an empty
  // string per column.
  EXPECT_EQ(RaisedCode([&] { ix.SetColumns({"A"}, {}, {"CASE"}); }), 10278);
  EXPECT_EQ(RaisedCode([&] { ix.SetColumns({"A"}, {"ASC"}, {}); }), 10279);
}

TEST(IndexDef, SetColumnCountGrowsEmptyAndShrinks) {
  TKRVIndexDef ix;
  ix.SetColumnCount(3);
  ASSERT_EQ(ix.GetColumnCount(), 3);
  // Columns added by SetColumnCount start with IndexedSize 0, unlike the 20 that SetColumns gives,
  // so a caller that grows the list this way must set the size itself.
  EXPECT_EQ(ix.GetColumn(2)->IndexedSize, 0);
  ix.GetColumn(0)->FieldName = "keep";
  // Shrinking drops columns from the end, so the first one keeps its name.
  ix.SetColumnCount(1);
  EXPECT_EQ(ix.GetColumnCount(), 1);
  EXPECT_EQ(ix.GetColumn(0)->FieldName, "keep");
}

TEST(IndexDef, AssignCopiesInMemoryFieldsToo) {
  TKRVIndexDef ix;
  ix.Name = "T";
  ix.Primary = true;
  ix.RootPageNo = 12;
  ix.Temporary = true;
  ix.OwnerSession = 3;
  ix.ChangeCount = 8;
  ix.SetColumns({"A"}, {"DESC"}, {""});
  TKRVIndexDef copy;
  // The target starts with more columns than the source, which would show if Assign only overwrote
  // or appended columns instead of matching the count.
  copy.SetColumnCount(4);
  copy.Assign(ix);
  EXPECT_EQ(copy.GetColumnCount(), 1);
  EXPECT_TRUE(copy.GetColumn(0)->Descending);
  EXPECT_TRUE(copy.Temporary);
  EXPECT_EQ(copy.OwnerSession, 3);
  EXPECT_EQ(copy.ChangeCount, 8);
  EXPECT_EQ(copy.RootPageNo, 12);
  EXPECT_NE(copy.GetColumn(0), ix.GetColumn(0));
}

TEST(IndexDef, DamagedColumnCountIsRefusedBeforeAllocating) {
  TKRVIndexDef ix;
  ix.SetColumns({"A"}, {""}, {""});
  auto bytes = Saved(ix);
  // The index has an empty name, so the count sits at offset 8: one length byte, four for the
  // object id, and one each for kind, unique and primary. An impossible count gets the same code
  // as a count that is cut short, 10352.
  for (int32_t bad : {-1, 0x7FFFFFFF, 2}) {  // 2: the stream holds one column only
    auto damaged = bytes;
    auto u = static_cast<uint32_t>(bad);
    for (int i = 0; i < 4; ++i) damaged[8 + i] = static_cast<uint8_t>(u >> (8 * i));
    TKRVIndexDef back;
    EXPECT_EQ(RaisedCode([&] { back.LoadFromStream(*StreamOf(damaged)); }), 10352) << bad;
  }
}

TEST(IndexDef, EveryItemHasItsOwnCodes) {
  TKRVIndexDef ix;
  ix.Name = "I";
  const std::string first(18, 'c');  // long enough that the count check passes inside the second column
  // The first column takes 1 + 18 + 1 + 1 + 4 = 25 bytes. When its descending flag is the item
  // missing, 19 column bytes are already present, enough for the count check to pass and the
  // flag's own code to appear. With a one-letter name only 2 bytes would be there and the count
  // check would answer instead.
  ix.SetColumns({first, "B"}, {"", ""}, {"", ""});
  ExpectItemCodes([&](TStream& s) { ix.SaveToStream(s); }, [](TStream& s) { TKRVIndexDef().LoadFromStream(s); },
                  {{1, 10164, 10166}, {1, 10165, 10167}, {4, 10168, 10169},
                   {1, 10344, 10349}, {1, 10345, 10350}, {1, 10346, 10351},   // kind, unique, primary
                   {4, 10347, 10352}, {4, 10348, 10353},                      // column count, root page
                   // first column: while fewer bytes remain than two columns need,
                   // the count is refused before any column is read
                   {1, 10354, 10352}, {18, 10355, 10352}, {1, 10356, 10360}, {1, 10357, 10361}, {4, 20169, 20168},
                   {1, 10354, 10358}, {1, 10355, 10359}, {1, 10356, 10360}, {1, 10357, 10361}, {4, 20169, 20168}});
}

TEST(IndexDef, LongColumnNameIsRefusedBeforeWriting) {
  TKRVIndexDef ix;
  ix.Name = "I";
  // Column names come last in the record, yet the stream must stay empty, so their lengths have to
  // be checked before the index's own name is written.
  ix.SetColumns({std::string(256, 'c')}, {""}, {""});
  TKRVMemoryStream stream;
  EXPECT_EQ(RaisedCode([&] { ix.SaveToStream(stream); }), 10354);
  EXPECT_EQ(stream.Size(), 0);
}

// ---- lists ----

TKRVFieldDef* AddField(TKRVFieldDefs& defs, const std::string& name, TKRVAdvancedFieldType type, int32_t size = 0) {
  // The list owns the new definition and hands out a plain pointer. The name is set after the item
  // is already in the list, so a lookup by name has to notice changes made through that pointer.
  TKRVFieldDef* f = defs.AddFieldDef();
  f->Name = name;
  f->SetDataType(type, size);
  return f;
}

std::vector<std::string> Names(const TKRVMetaObjectDefs& defs) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < defs.GetCount(); ++i) r.push_back(defs.GetObjectDef(i)->Name);
  return r;
}

TEST(MetaObjectDefs, ListOperations) {
  TKRVFieldDefs defs;
  for (const char* n : {"a", "b", "c"}) AddField(defs, n, aftInteger);
  defs.GetFieldDef(1)->ObjectID = 42;
  EXPECT_EQ(defs.IndexOfName("B"), 1);
  EXPECT_EQ(defs.IndexOfName("z"), -1);
  EXPECT_EQ(defs.FindByObjectID(42), defs.GetObjectDef(1));
  EXPECT_EQ(defs.IndexOfObjectID(7), -1);
  EXPECT_EQ(defs.FindFieldDef("C"), defs.GetFieldDef(2));

  // The target of Move is the position after the item has been taken out, so Move(0, 2) on a, b, c
  // puts a last, and Move(2, 0) undoes it exactly.
  defs.Move(0, 2);
  EXPECT_EQ(Names(defs), (std::vector<std::string>{"b", "c", "a"}));
  defs.Move(2, 0);
  EXPECT_EQ(Names(defs), (std::vector<std::string>{"a", "b", "c"}));
  auto d = std::make_unique<TKRVFieldDef>();
  d->Name = "x";
  // Insert and SetObjectDef take ownership of the definition, so the caller's pointer is empty
  // afterwards.
  defs.Insert(1, std::move(d));
  EXPECT_EQ(Names(defs), (std::vector<std::string>{"a", "x", "b", "c"}));
  defs.Delete(0);
  auto e = std::make_unique<TKRVFieldDef>();
  e->Name = "y";
  // After the delete the list is x, b, c. SetObjectDef replaces the item at position 2 and leaves
  // the count alone, giving x, b, y.
  defs.SetObjectDef(2, std::move(e));
  EXPECT_EQ(Names(defs), (std::vector<std::string>{"x", "b", "y"}));
  // An index equal to the count is already out of range. It raises the standard exception, not one
  // of the numbered codes.
  EXPECT_THROW(defs.Delete(3), std::out_of_range);
  defs.Clear();
  EXPECT_EQ(defs.GetCount(), 0);
}

// The names a list finds, whatever was done to it or to its definitions'
// names, against a plain model: the first position whose upper-cased name
// equals the upper-cased probe. Long enough lists to keep a hashed index,
// short ones, duplicates, names that differ only in case (1252 accents too).
TEST(MetaObjectDefs, NameLookupFollowsEveryChange) {
  // A fixed seed makes a failure repeatable: the sequence of mt19937 is set by the standard, and
  // the remainder in pick avoids library distributions, whose results may differ between
  // implementations.
  std::mt19937 random(32);
  const std::vector<std::string> pool = {"Claim_ID", "CLAIM_ID", "Page", "line", "LINE", "FL01",
                                         "fl01", "\xC9t\xE9", "\xE9T\xC9", "x", "", "UB04FK_PARTA"};
  auto pick = [&](size_t n) { return static_cast<int32_t>(random() % n); };
  // Every third step takes a name from the pool of awkward ones, the others one of F0 to F89. Such
  // a small range makes duplicates frequent, which is where the first-position rule matters.
  auto nameOf = [&](int step) {
    return step % 3 == 0 ? pool[static_cast<size_t>(pick(pool.size()))] : "F" + std::to_string(pick(90));
  };
  TKRVFieldDefs defs;
  std::vector<std::string> model;
  // An ASSERT inside a lambda leaves only the lambda, so the main loop carries on after a failure.
  // The step in each message shows where list and model first parted.
  auto expectLookups = [&](int step) {
    ASSERT_EQ(Names(defs), model) << step;
    std::vector<std::string> probes = pool;
    // The lower-case f can match the F names only through upper-casing, so these probes also test
    // the case rule.
    for (int k = 0; k < 90; k += 7) probes.push_back("f" + std::to_string(k));
    for (const std::string& probe : probes) {
      int32_t expected = -1;
      for (size_t i = 0; i < model.size() && expected < 0; ++i)
        if (KRVAnsiUpperCase(model[i]) == KRVAnsiUpperCase(probe)) expected = static_cast<int32_t>(i);
      ASSERT_EQ(defs.IndexOfName(probe), expected) << "step " << step << " probe " << probe;
    }
  };
  for (int step = 0; step < 3000; ++step) {
    const auto count = static_cast<int32_t>(model.size());
    // pick takes a remainder by its argument, so an empty list is forced to an append; the other
    // operations would draw a position from zero items. Deletes need a draw of 8 or 9, which can
    // happen only in the second half of each 500 steps.
    const int op = count == 0 ? 0 : pick(step % 500 < 250 ? 8 : 10);  // grow, then shrink
    const std::string name = nameOf(step);
    if (op <= 1) {
      AddField(defs, name, aftInteger);
      model.push_back(name);
    } else if (op == 2) {
      // One more than the count, because inserting at the end is valid too.
      const int32_t at = pick(static_cast<size_t>(count) + 1);
      auto def = std::make_unique<TKRVFieldDef>();
      def->Name = name;
      defs.Insert(at, std::move(def));
      model.insert(model.begin() + at, name);
    } else if (op <= 4) {
      const int32_t at = pick(static_cast<size_t>(count));
      // The rename goes through the definition and no list method is told of it, so any index the
      // list keeps must detect this by itself.
      defs.GetObjectDef(at)->Name = name;
      model[static_cast<size_t>(at)] = name;
    } else if (op == 5) {
      const int32_t at = pick(static_cast<size_t>(count));
      // Changes the existing string in place, a different way for a name to go stale than
      // assigning a new one.
      defs.GetObjectDef(at)->Name += "_2";
      model[static_cast<size_t>(at)] += "_2";
    } else if (op == 6) {
      const int32_t from = pick(static_cast<size_t>(count)), to = pick(static_cast<size_t>(count));
      defs.Move(from, to);
      // The name is copied first because erase destroys the element. Inserting at `to` after the
      // erase gives the model the same meaning of the target position as Move.
      const std::string moved = model[static_cast<size_t>(from)];
      model.erase(model.begin() + from);
      model.insert(model.begin() + to, moved);
    } else if (op == 7) {
      const int32_t at = pick(static_cast<size_t>(count));
      auto def = std::make_unique<TKRVFieldDef>();
      def->Name = name;
      defs.SetObjectDef(at, std::move(def));
      model[static_cast<size_t>(at)] = name;
    } else {
      const int32_t at = pick(static_cast<size_t>(count));
      defs.Delete(at);
      model.erase(model.begin() + at);
    }
    // Steps 999, 1999 and 2999 empty both sides, so the lookups that follow must all give -1 and
    // the list then has to build up again from nothing.
    if (step % 1000 == 999) {
      defs.Clear();
      model.clear();
    }
    expectLookups(step);
  }
}

// A copy of a definition list renames each new item after adding it: the
// copy finds every name, and a name the source has twice is still refused.
TEST(MetaObjectDefs, AssignOfAWideTableFindsEveryColumn) {
  TKRVFieldDefs src;
  for (int i = 0; i < 190; ++i) AddField(src, "Col" + std::to_string(i), aftInteger);
  TKRVFieldDefs dst;
  dst.Assign(src);
  for (int i = 0; i < 190; ++i) EXPECT_EQ(dst.IndexOfName("COL" + std::to_string(i)), i);
  EXPECT_EQ(dst.IndexOfName("Col190"), -1);
  // "col7" equals the name at position 7 when case is ignored. Items are copied in order, so the
  // refusal comes at position 150 and the 150 items before it stay in the target, still findable
  // by name. Assign is not all-or-nothing.
  src.GetObjectDef(150)->Name = "col7";
  EXPECT_EQ(RaisedCode([&] { dst.Assign(src); }), 10424);
  EXPECT_EQ(dst.GetCount(), 150);
  EXPECT_EQ(dst.IndexOfName("Col149"), 149);
}

TEST(MetaObjectDefs, BaseListCannotCreateItems) {
  // The base class has no item type to create, so the call is refused with a message naming both
  // the method and the class. A derived list supplies the creation itself.
  TKRVMetaObjectDefs base;
  std::string message;
  EXPECT_EQ(RaisedCode([&] { base.InternalAddCreated(); }, &message), 30339);
  EXPECT_NE(message.find("InternalAddCreated"), std::string::npos);
  EXPECT_NE(message.find("TKRVMetaObjectDefs"), std::string::npos);
}

TEST(MetaObjectDefs, AssignCopiesAndRefusesDuplicateNames) {
  TKRVFieldDefs src;
  AddField(src, "A", aftInteger);
  AddField(src, "B", aftString, 4)->DefaultValue.SetAsString("d");
  TKRVFieldDefs dst;
  // An item already in the target shows that Assign replaces the contents and does not add to
  // them.
  AddField(dst, "old", aftInteger);
  dst.Assign(src);
  EXPECT_EQ(Names(dst), (std::vector<std::string>{"A", "B"}));
  EXPECT_NE(dst.GetFieldDef(1), src.GetFieldDef(1));
  EXPECT_EQ(dst.GetFieldDef(1)->DefaultValue.GetAsString(), "d");

  // Names that differ only in case count as duplicates. The source list accepts both when they are
  // added by hand; the check belongs to Assign.
  AddField(src, "a", aftInteger);
  std::string message;
  EXPECT_EQ(RaisedCode([&] { dst.Assign(src); }, &message), 10424);
  EXPECT_NE(message.find("Duplicate field name a"), std::string::npos);
  EXPECT_EQ(Names(dst), (std::vector<std::string>{"A", "B"}));  // those before the duplicate
}

// A change stamp names one list in one state: lists built the same way, a
// list made where a freed one lay, and every change of a list (an add, a
// move, a delete) each show a stamp never shown before, so
// a stamp kept from a list tells alone whether that list is unchanged.
TEST(MetaObjectDefs, ChangeStampsNameOneListInOneState) {
  std::vector<uint64_t> seen;
  // Looks the stamp up among the earlier ones before recording it, so it must be called once per
  // state; a second call in an unchanged state would fail by design. Zero is reserved as a value
  // no list shows.
  auto fresh = [&](uint64_t stamp) {
    EXPECT_NE(stamp, 0u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), stamp), 0);
    seen.push_back(stamp);
  };
  // Each round frees its list at the end, so the next may land at the same address. The 15 stamps
  // of the three rounds must still all differ, which rules out stamps derived from the address or
  // from a count kept per list.
  for (int round = 0; round < 3; ++round) {
    auto list = std::make_unique<TKRVFieldDefs>();
    fresh(list->ChangeStamp());
    AddField(*list, "A", aftInteger);
    fresh(list->ChangeStamp());
    AddField(*list, "B", aftString, 4);
    fresh(list->ChangeStamp());
    list->Move(0, 1);
    fresh(list->ChangeStamp());
    list->Delete(0);
    fresh(list->ChangeStamp());
    const uint64_t kept = list->ChangeStamp();
    EXPECT_EQ(list->ChangeStamp(), kept);  // reading changes nothing
  }
}

TEST(FieldDefs, ListRoundTripAndPartialFailure) {
  TKRVFieldDefs defs;
  AddField(defs, "A", aftInteger);
  AddField(defs, "B", aftMemo);
  AddField(defs, "C", aftChar, 10);
  auto bytes = Saved(defs);
  // The list starts with its count as four little-endian bytes, followed by the definitions one
  // after another.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{3, 0, 0, 0}));
  TKRVFieldDefs back;
  back.LoadFromStream(*StreamOf(bytes));
  EXPECT_EQ(Names(back), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(back.LoadCount(), 3);
  EXPECT_EQ(Saved(back), bytes);

  // Cut inside the third definition: the first two stay.
  bytes.resize(bytes.size() - 3);
  TKRVFieldDefs partial;
  EXPECT_NE(RaisedCode([&] { partial.LoadFromStream(*StreamOf(bytes)); }), 0);
  EXPECT_EQ(Names(partial), (std::vector<std::string>{"A", "B"}));
}

TEST(MetaObjectDefs, ListCountCodes) {
  TKRVFieldDefs fields;
  AddField(fields, "A", aftInteger);
  TKRVIndexDefs indexes;
  indexes.AddIndexDef()->Name = "I";
  struct Case { const TKRVMetaObjectDefs* list; TKRVMetaObjectDefs* reader; int32_t writeCode; };
  TKRVFieldDefs fieldReader;
  TKRVIndexDefs indexReader;
  // Both kinds of list go through base-class pointers. The write code for the count depends on the
  // kind, 10158 or 10343, while the read code 10159 is shared.
  for (Case c : {Case{&fields, &fieldReader, 10158}, Case{&indexes, &indexReader, 10343}}) {
    krvtest::TLimitedStream full(0);
    EXPECT_EQ(RaisedCode([&] { c.list->SaveToStream(full); }), c.writeCode);
    TKRVMemoryStream empty;
    EXPECT_EQ(RaisedCode([&] { c.reader->LoadFromStream(empty); }), 10159);
  }
}

TEST(FieldDefs, DamagedCountIsRefused) {
  // The first image declares -1 items, the second 16 with three bytes left to hold them. Both are
  // refused with the count's own code, before any item of a definition is reported short.
  for (const std::vector<uint8_t>& bytes : {std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF},
                                            std::vector<uint8_t>{0x10, 0, 0, 0, 1, 2, 3}}) {
    TKRVFieldDefs defs;
    EXPECT_EQ(RaisedCode([&] { defs.LoadFromStream(*StreamOf(bytes)); }), 10159);
  }
  TKRVFieldDefs defs;
  EXPECT_EQ(RaisedCode([&] { defs.LoadFromStream(*StreamOf({1, 0})); }), 10159);
}

TEST(FieldDefs, CalculateOffsets) {
  struct Case { int fields; int32_t start; };
  // Fields start after one byte for every eight fields, rounded up: 9 fields need 2 bytes, 8 or 1
  // need 1. With 9 fields the buffer is 2 + 10 + 8 * 2 = 28 bytes and the stored record 2 + 6 + 8
  // * 2 = 24.
  for (Case c : {Case{9, 2}, Case{8, 1}, Case{1, 1}}) {
    TKRVFieldDefs defs;
    // The BLOB comes first because its two sizes differ, so the offsets in memory and on disk part
    // from the second field on.
    for (int i = 0; i < c.fields; ++i) AddField(defs, "f" + std::to_string(i), i == 0 ? aftBlob : aftSmallInt);
    defs.CalculateOffsets();
    EXPECT_EQ(defs.GetFieldDef(0)->Offset, c.start);
    EXPECT_EQ(defs.GetFieldDef(0)->StoredOffset, c.start);
    if (c.fields > 1) {
      EXPECT_EQ(defs.GetFieldDef(1)->Offset, c.start + 10);       // BLOB: 10 in memory
      EXPECT_EQ(defs.GetFieldDef(1)->StoredOffset, c.start + 6);  // 6 on disk
    }
    EXPECT_EQ(defs.GetRecordBufferSize(), c.start + 10 + 2 * (c.fields - 1));
    EXPECT_EQ(defs.GetStoredRecordSize(), c.start + 6 + 2 * (c.fields - 1));
  }
  TKRVFieldDefs none;
  none.CalculateOffsets();
  EXPECT_EQ(none.GetRecordBufferSize(), 0);
  EXPECT_EQ(none.GetStoredRecordSize(), 0);
}

TEST(IndexDefs, TemporaryIndexesAreNotStored) {
  TKRVIndexDefs defs;
  for (const char* n : {"P", "TMP", "Q"}) {
    TKRVIndexDef* ix = defs.AddIndexDef();
    ix->Name = n;
    ix->SetColumns({"A"}, {""}, {""});
  }
  // The temporary index sits in the middle, so the written count and the written items both have
  // to skip it. A count of 3 with two items would make the list unreadable.
  defs.GetIndexDef(1)->Temporary = true;
  auto bytes = Saved(defs);
  EXPECT_EQ(bytes[0], 2);
  TKRVIndexDefs back;
  back.LoadFromStream(*StreamOf(bytes));
  EXPECT_EQ(Names(back), (std::vector<std::string>{"P", "Q"}));
  EXPECT_FALSE(back.GetIndexDef(0)->Temporary);
  EXPECT_FALSE(back.GetIndexDef(1)->Temporary);
}

TEST(IndexDefs, FindIndex) {
  // FindIndex needs the field list to learn each column's type, since the case setting matters for
  // string columns only.
  TKRVFieldDefs fields;
  AddField(fields, "Name", aftString, 20);
  AddField(fields, "Age", aftInteger);
  AddField(fields, "City", aftString, 20);

  TKRVIndexDefs defs;
  // Object ids start at 1 while list positions start at 0, so the expected values below show that
  // FindIndex returns the id of the index, not its position.
  auto add = [&](int32_t id, TKRVStringList cols, TKRVStringList dirs, TKRVStringList cases) {
    TKRVIndexDef* ix = defs.AddIndexDef();
    ix->ObjectID = id;
    ix->Name = "I" + std::to_string(id);
    ix->SetColumns(cols, dirs, cases);
    return ix;
  };
  add(1, {"NAME"}, {"ASC"}, {"NO_CASE"});
  add(2, {"Name", "Age"}, {"ASC", "DESC"}, {"CASE", "CASE"});
  add(3, {"Age"}, {"ASC"}, {"NO_CASE"});
  TKRVIndexDef* tmp = add(4, {"City"}, {"ASC"}, {"CASE"});
  tmp->Temporary = true;
  tmp->OwnerSession = 3;

  struct Case { TKRVStringList names, dirs, cases; int32_t session; int32_t expected; };
  // The indexes are tried in list order and an empty case setting accepts either kind. A plain
  // search for Name therefore gives 1, while asking for "CASE" passes over the case-insensitive
  // index 1 and gives 2. A search must match from the first column: Age descending exists only as
  // the second column of 2, so it finds nothing.
  const Case cases[] = {
      {{"name"}, {""}, {""}, 0, 1},                          // letter case of names ignored
      {{"Name"}, {""}, {"CASE"}, 0, 2},                      // a case-sensitive string column
      {{"Name", "Age"}, {"ASC", "ASC"}, {"", ""}, 0, -1},    // Age is descending in 2
      {{"Name", "Age"}, {"ASC", "DESC"}, {"", ""}, 0, 2},    // leading columns of 2
      {{"Name", "Age", "City"}, {"", "", ""}, {"", "", ""}, 0, -1},  // more fields than any index
      {{"Age"}, {"DESC"}, {""}, 0, -1},
      {{"Age"}, {""}, {"CASE"}, 0, 3},                       // CASE binds only string fields
      {{"Age"}, {""}, {"NO_CASE"}, 0, 3},
      {{"City"}, {""}, {""}, 3, 4},                          // own temporary index
      {{"City"}, {""}, {""}, 4, -1},                         // another session's
      {{"Nope"}, {""}, {""}, 0, -1},                         // not a column
  };
  for (const Case& c : cases) {
    EXPECT_EQ(defs.FindIndex(&c.names, &c.dirs, &c.cases, c.session, &fields), c.expected)
        << c.names[0] << " " << c.names.size() << " session " << c.session;
  }
  TKRVStringList one{"Name"}, two{"a", "b"}, blank{""};
  // A missing field list is answered with -1, whereas a missing name, direction or case list
  // raises a code of its own, as do lists whose lengths do not match.
  EXPECT_EQ(defs.FindIndex(&one, &blank, &blank, 0, nullptr), -1);  // no field list: no match
  EXPECT_TRUE(defs.IndexExists(&one, &blank, &blank, 0, &fields));
  EXPECT_EQ(RaisedCode([&] { defs.FindIndex(nullptr, &blank, &blank, 0, &fields); }), 10389);
  EXPECT_EQ(RaisedCode([&] { defs.FindIndex(&one, nullptr, &blank, 0, &fields); }), 10390);
  EXPECT_EQ(RaisedCode([&] { defs.FindIndex(&one, &blank, nullptr, 0, &fields); }), 10391);
  EXPECT_EQ(RaisedCode([&] { defs.FindIndex(&one, &two, &blank, 0, &fields); }), 10276);
  EXPECT_EQ(RaisedCode([&] { defs.FindIndex(&one, &blank, &two, 0, &fields); }), 10277);
}

}  // namespace

namespace {

// Everything an index list holds, stored and in memory, per definition.
std::string IndexListText(const TKRVIndexDefs& defs) {
  std::string out;
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TKRVIndexDef& d = *defs.GetIndexDef(i);
    out += d.Name + "#" + std::to_string(d.ObjectID) + " k" + std::to_string(d.IndexKind) + " u" +
           std::to_string(d.Unique) + " p" + std::to_string(d.Primary) + " r" + std::to_string(d.RootPageNo) + " t" +
           std::to_string(d.Temporary) + " o" + std::to_string(d.OwnerSession) + " c" + std::to_string(d.ChangeCount) +
           " (";
    for (int32_t c = 0; c < d.GetColumnCount(); ++c) {
      const TKRVIndexColumn& col = *d.GetColumn(c);
      out += col.FieldName + (col.Descending ? " D" : " A") + (col.CaseInsensitive ? "i" : "s") +
             std::to_string(col.IndexedSize) + ",";
    }
    out += ")\n";
  }
  return out;
}

}  // namespace

// A cursor's copy of its table's indexes is made again at every open, into
// the same list: whatever changed in between (a root page, a column, a
// name, the order, an index added or dropped), the copy ends exactly as a
// new copy would, keeps its definitions only where it may, and finds
// every index by name.
TEST(MetaObjectDefs, IndexListCopiedAgainEqualsANewCopy) {
  TKRVIndexDefs table;
  for (const char* name : {"PRIMARYKEY", "ID_PATIENT", "IDPART_A"}) {
    TKRVIndexDef* d = table.AddIndexDef();
    d->Name = name;
    d->SetColumns({name}, {""}, {""});
  }
  TKRVIndexDefs copy;
  copy.Assign(table);
  // The pointer and the stamp are taken before any change, so the first step, which changes
  // nothing, can check them against the repeated copy.
  const TKRVIndexDef* kept = copy.GetIndexDef(1);
  const uint64_t stamp = copy.ChangeStamp();
  // The changes build on each other, so positions refer to the list as earlier steps left it.
  // After the rename to PK2 and the move, the order is ID_PATIENT, IDPART_A, PK2; EXTRA is added
  // and IDPART_A deleted, so the last step renames ID_PATIENT to clash with EXTRA.
  const std::vector<std::function<void()>> changes = {
      [] {},
      [&] { table.GetIndexDef(0)->RootPageNo = 77; },
      [&] { table.GetIndexDef(1)->ChangeCount += 3; },
      [&] { table.GetIndexDef(2)->SetColumns({"A", "B"}, {"DESC", ""}, {"", "NO_CASE"}); },
      [&] { table.GetIndexDef(2)->SetColumns({"C"}, {""}, {""}); },
      [&] { table.GetIndexDef(1)->Unique = true; table.GetIndexDef(1)->Temporary = true; },
      [&] { table.GetIndexDef(1)->OwnerSession = 4; table.GetIndexDef(1)->ObjectID = 9; },
      [&] { table.GetIndexDef(0)->Name = "PK2"; },
      [&] { table.Move(0, 2); },
      [&] { table.AddIndexDef()->Name = "EXTRA"; },
      [&] { table.Delete(1); },
      [&] { table.GetIndexDef(0)->Name = "extra"; },  // now twice the same name: refused as a new copy is
  };
  for (size_t step = 0; step < changes.size(); ++step) {
    changes[step]();
    // A list built from nothing at each step is the reference. The long-lived copy has to give the
    // same result code and the same contents, although it starts from what the previous step left
    // in it.
    TKRVIndexDefs fresh;
    const int32_t freshCode = RaisedCode([&] { fresh.Assign(table); });
    const int32_t code = RaisedCode([&] { copy.Assign(table); });
    EXPECT_EQ(code, freshCode) << step;
    // After a refusal the copies may hold only part of the table, so a comparison with the full
    // table would not hold.
    if (freshCode != 0) continue;
    EXPECT_EQ(IndexListText(copy), IndexListText(table)) << step;
    for (int32_t i = 0; i < table.GetCount(); ++i)
      EXPECT_EQ(copy.IndexOfName(table.GetIndexDef(i)->Name), i) << step;
    EXPECT_EQ(copy.IndexOfName("NOSUCH"), -1);
    // The pointer is checked for the unchanged table only; after a real change a definition may be
    // replaced. The stamp is new even here, so an equal stamp means no copy was made, while a new
    // one does not prove that the contents differ.
    if (step == 0) {
      EXPECT_EQ(copy.GetIndexDef(1), kept) << "an unchanged copy keeps its definitions";
      EXPECT_NE(copy.ChangeStamp(), stamp) << "a copy made again shows a new stamp";
    }
  }
}
