// The field manager: record layouts and their conversion and comparison,
// BLOB checks, default values, auto-increment counters and the session's
// last values, and the stored counter block.
#include "engine/storage/KRVFieldManager.h"

#include <gtest/gtest.h>

#include <optional>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "KRVStorageFakes.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVExpressionIntf.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/foundation/KRVStreams.h"
#include "engine/foundation/KRVTypesRoutines.h"

using krvtest::RaisedCode;
using krvtest::TFakeSession;

namespace {

TKRVFieldDef* AddField(TKRVBaseFieldManager& m, const std::string& name, TKRVAdvancedFieldType type,
                       int32_t size = 0) {
  TKRVFieldDef* f = m.FieldDefs.AddFieldDef();
  f->Name = name;
  f->ObjectID = 100 + m.FieldDefs.GetCount();
  f->SetDataType(type, size);
  return f;
}

// Finish the definitions as a table does: offsets, then counters.
void Finish(TKRVBaseFieldManager& m) {
  m.CalculateOffsets();
  m.ResetAutoincCounters();
}

// A memory record fresh from InitRecordBuffer: bitmap all NULL, the rest 0.
std::vector<uint8_t> NewRecord(const TKRVBaseFieldManager& m) {
  std::vector<uint8_t> r(static_cast<size_t>(m.FieldDefs.GetRecordBufferSize()), 0);
  std::memset(r.data(), 0xFF, static_cast<size_t>(m.NullBitmapSize()));
  return r;
}

// ---- layouts ----

TEST(FieldManagerLayout, NullBitmapSizeFollowsFieldCount) {
  struct Case {
    int fields;
    int32_t bitmap;
  };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{8, 1}, Case{9, 2}, Case{16, 2}, Case{17, 3}}) {
    TKRVBaseFieldManager m(nullptr);
    for (int i = 0; i < c.fields; ++i) AddField(m, "F" + std::to_string(i), aftInteger);
    Finish(m);
    EXPECT_EQ(m.NullBitmapSize(), c.bitmap) << c.fields;
    if (c.fields > 0) {
      EXPECT_EQ(m.FieldDefs.GetFieldDef(0)->Offset, c.bitmap) << c.fields;
    }
    EXPECT_EQ(m.FieldDefs.GetRecordBufferSize(), c.bitmap + 4 * c.fields) << c.fields;
  }
}

// INTEGER, BLOB, SMALLINT: memory offsets 1, 5, 15 (size 17); disk offsets
// 1, 5, 11 (size 13).
struct LayoutFixture {
  TKRVBaseFieldManager m{nullptr};
  LayoutFixture() {
    AddField(m, "ID", aftInteger);
    AddField(m, "DOC", aftBlob)->BlobBlockSize = 4096;
    AddField(m, "N", aftSmallInt);
    Finish(m);
  }
};

TEST(FieldManagerLayout, MemoryAndDiskRecordsByHand) {
  LayoutFixture f;
  ASSERT_EQ(f.m.FieldDefs.GetRecordBufferSize(), 17);
  ASSERT_EQ(f.m.FieldDefs.GetStoredRecordSize(), 13);
  const uint8_t memory[17] = {0x04,                                // N is NULL
                              0x01, 0x02, 0x03, 0x04,              // ID 0x04030201
                              0x07, 0x00, 0x00, 0x00, 0x02, 0x00,  // locator page 7, id 2
                              0xAA, 0xBB, 0xCC, 0xDD,              // cache handle
                              0x11, 0x22};                         // N's stale bytes
  const uint8_t disk[13] = {0x04, 0x01, 0x02, 0x03, 0x04, 0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0x11, 0x22};
  uint8_t gotDisk[13];
  std::memset(gotDisk, 0xEE, sizeof gotDisk);
  f.m.MemoryRecordToDisk(memory, gotDisk);
  EXPECT_EQ(0, std::memcmp(gotDisk, disk, sizeof disk));

  uint8_t gotMemory[17];
  std::memset(gotMemory, 0xEE, sizeof gotMemory);
  f.m.DiskRecordToMemory(disk, gotMemory);
  uint8_t expected[17];
  std::memcpy(expected, memory, sizeof expected);
  std::memset(expected + 11, 0, 4);  // the cache handle does not survive
  EXPECT_EQ(0, std::memcmp(gotMemory, expected, sizeof expected));
}

TEST(FieldManagerLayout, RecordsEqualComparesBitmapAndStoredBytes) {
  LayoutFixture f;
  std::vector<uint8_t> a = NewRecord(f.m), b = NewRecord(f.m);
  a[0] = b[0] = 0;
  EXPECT_TRUE(f.m.RecordsEqual(a.data(), b.data()));
  KRVPutI32LE(a.data() + 1, 256);
  KRVPutI32LE(b.data() + 1, 512);
  EXPECT_FALSE(f.m.RecordsEqual(a.data(), b.data()));
  KRVPutI32LE(b.data() + 1, 256);
  b[0] = 0x01;  // differs only in a NULL bit
  EXPECT_FALSE(f.m.RecordsEqual(a.data(), b.data()));
  b[0] = 0;
  b[12] = 0x55;  // the BLOB cache handle is not compared
  EXPECT_TRUE(f.m.RecordsEqual(a.data(), b.data()));
  b[16] = 0x01;  // last byte of the last field is
  EXPECT_FALSE(f.m.RecordsEqual(a.data(), b.data()));
}

TEST(FieldManagerLayout, HasBlobFieldsLooksAtTheFirstBlobOnly) {
  TKRVBaseFieldManager none(nullptr);
  AddField(none, "A", aftInteger);
  EXPECT_FALSE(none.HasBlobFields());

  TKRVBaseFieldManager m(nullptr);
  AddField(m, "A", aftInteger);
  TKRVFieldDef* memo = AddField(m, "NOTES", aftMemo);
  AddField(m, "PIC", aftGraphic)->BlobBlockSize = 0;  // never examined
  EXPECT_TRUE(m.HasBlobFields());
  memo->BlobBlockSize = 0;
  std::string message;
  EXPECT_EQ(RaisedCode([&] { m.HasBlobFields(); }, &message), 10421);
  EXPECT_NE(message.find("NOTES"), std::string::npos);
}

// What a disk record reads as in memory, field by field from the
// definitions as they are now: the null bitmap, each field's stored bytes
// at its memory offset, zero everywhere else.
std::vector<uint8_t> MemoryOf(const TKRVBaseFieldManager& m, const std::vector<uint8_t>& disk) {
  const TKRVFieldDefs& defs = m.FieldDefs;
  int32_t size = m.NullBitmapSize();
  for (int32_t i = 0; i < defs.GetCount(); ++i) size += defs.GetFieldDef(i)->DataSize;
  std::vector<uint8_t> memory(static_cast<size_t>(size), 0);
  if (size == 0) return memory;
  std::memcpy(memory.data(), disk.data(), static_cast<size_t>(m.NullBitmapSize()));
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TKRVFieldDef* d = defs.GetFieldDef(i);
    std::memcpy(memory.data() + d->Offset, disk.data() + d->StoredOffset, static_cast<size_t>(d->StoredSize));
  }
  return memory;
}

// What a memory record is stored as, field by field in field order from the
// definitions as they are now: zeros, the null bitmap, each field's stored
// bytes at its stored offset (a later field over an earlier one).
std::vector<uint8_t> DiskOf(const TKRVBaseFieldManager& m, const std::vector<uint8_t>& memory) {
  const TKRVFieldDefs& defs = m.FieldDefs;
  int32_t size = m.NullBitmapSize();
  for (int32_t i = 0; i < defs.GetCount(); ++i) size += defs.GetFieldDef(i)->StoredSize;
  std::vector<uint8_t> disk(static_cast<size_t>(size), 0);
  if (size == 0) return disk;
  std::memcpy(disk.data(), memory.data(), static_cast<size_t>(m.NullBitmapSize()));
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TKRVFieldDef* d = defs.GetFieldDef(i);
    std::memcpy(disk.data() + d->StoredOffset, memory.data() + d->Offset, static_cast<size_t>(d->StoredSize));
  }
  return disk;
}

// The sizes, the BLOB test and the conversion are worked out once per
// change of the definitions: after each kind of change, made once the old
// ones were used, they answer for the new definitions.
TEST(FieldManagerLayout, SizesAndConversionFollowEveryChangeOfTheDefinitions) {
  TKRVBaseFieldManager m(nullptr);
  AddField(m, "ID", aftInteger);
  AddField(m, "NAME", aftString, 10);
  Finish(m);
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"a BLOB field added", [&] { AddField(m, "DOC", aftBlob)->BlobBlockSize = 4096; }},
      {"a field's type changed", [&] { m.FieldDefs.FindFieldDef("NAME")->SetDataType(aftString, 30); }},
      {"the first field removed", [&] { m.FieldDefs.Delete(0); }},
      {"a field moved", [&] { m.FieldDefs.Move(1, 0); }},
      {"a field added in front", [&] {
         auto def = std::make_unique<TKRVFieldDef>();
         def->Name = "K";
         def->SetDataType(aftLargeInt, 0);
         m.FieldDefs.Insert(0, std::move(def));
       }},
      {"the definitions assigned", [&] {
         TKRVBaseFieldManager other(nullptr);
         AddField(other, "A", aftSmallInt);
         AddField(other, "B", aftMemo)->BlobBlockSize = 4096;
         AddField(other, "C", aftString, 3);
         m.FieldDefs.Assign(other.FieldDefs);
       }},
      {"the definitions read from a stream", [&] {
         TKRVBaseFieldManager other(nullptr);
         AddField(other, "X", aftString, 5);
         AddField(other, "Y", aftInteger);
         TKRVMemoryStream stream;
         other.SaveToStream(stream);
         stream.SetPosition(0);
         m.LoadFromStream(stream);
       }},
      {"every field removed", [&] { m.FieldDefs.Clear(); }},
  };
  for (const Step& step : steps) {
    // Use what was worked out for the definitions before the change.
    std::vector<uint8_t> before(static_cast<size_t>(m.FieldDefs.GetRecordBufferSize()));
    m.DiskRecordToMemory(std::vector<uint8_t>(static_cast<size_t>(m.FieldDefs.GetStoredRecordSize())).data(),
                         before.data());
    (void)m.HasBlobFields();
    step.change();
    const TKRVFieldDefs& defs = m.FieldDefs;
    int32_t memorySize = m.NullBitmapSize(), storedSize = m.NullBitmapSize();
    bool blobs = false;
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      memorySize += defs.GetFieldDef(i)->DataSize;
      storedSize += defs.GetFieldDef(i)->StoredSize;
      blobs = blobs || IsBLOBBaseType(defs.GetFieldDef(i)->BaseType);
    }
    EXPECT_EQ(defs.GetRecordBufferSize(), memorySize) << step.what;
    EXPECT_EQ(defs.GetStoredRecordSize(), storedSize) << step.what;
    EXPECT_EQ(m.HasBlobFields(), blobs) << step.what;
    m.CalculateOffsets();
    std::vector<uint8_t> disk(static_cast<size_t>(storedSize));
    for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>(0x31 + i);
    std::vector<uint8_t> memory(static_cast<size_t>(memorySize), 0xEE);
    m.DiskRecordToMemory(disk.data(), memory.data());
    EXPECT_EQ(memory, MemoryOf(m, disk)) << step.what;
    for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(0x51 + i);
    std::vector<uint8_t> stored(static_cast<size_t>(storedSize), 0xEE);
    m.MemoryRecordToDisk(memory.data(), stored.data());
    EXPECT_EQ(stored, DiskOf(m, memory)) << step.what;
  }
}

// Definitions whose stored bytes overlap (damaged ones): both directions
// still copy field by field, a later field's bytes over an earlier one's.
TEST(FieldManagerLayout, OverlappingStoredFieldsConvertFieldByField) {
  TKRVBaseFieldManager m(nullptr);
  AddField(m, "A", aftInteger);
  AddField(m, "B", aftInteger);
  AddField(m, "C", aftSmallInt);
  Finish(m);
  std::vector<uint8_t> memory(static_cast<size_t>(m.FieldDefs.GetRecordBufferSize()));
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(0x61 + i);
  std::vector<uint8_t> disk(static_cast<size_t>(m.FieldDefs.GetStoredRecordSize()), 0xEE);
  m.MemoryRecordToDisk(memory.data(), disk.data());
  EXPECT_EQ(disk, DiskOf(m, memory));
  // B's stored bytes moved two bytes into A's, and the two fields' memory
  // places swapped, so memory order is no longer field order.
  TKRVFieldDef* a = m.FieldDefs.GetFieldDef(0);
  TKRVFieldDef* b = m.FieldDefs.GetFieldDef(1);
  b->StoredOffset -= 2;
  std::swap(a->Offset, b->Offset);
  m.FieldDefs.DefinitionsChanged();
  std::fill(disk.begin(), disk.end(), uint8_t{0xEE});
  m.MemoryRecordToDisk(memory.data(), disk.data());
  EXPECT_EQ(disk, DiskOf(m, memory));
  std::vector<uint8_t> back(memory.size(), 0xEE);
  m.DiskRecordToMemory(disk.data(), back.data());
  EXPECT_EQ(back, MemoryOf(m, disk));
}

// ---- auto-increment ----

struct AutoincCase {
  const char* what;
  int64_t increment, initial, minimum, maximum;
  bool cycled;
  std::vector<int64_t> values;  // successive NextAutoincValue results
};

TEST(FieldManagerAutoinc, NextValueTable) {
  const AutoincCase cases[] = {
      {"defaults", 1, 0, 0, INT64_MAX, false, {1, 2, 3}},
      {"increment 0 counts by 1", 0, 10, 0, INT64_MAX, false, {11, 12}},
      {"step 5", 5, 0, 0, INT64_MAX, false, {5, 10}},
      {"negative increment counts down", -2, 0, -10, 0, false, {-2, -4}},
      {"maximum 0 means none: the type's top", 1, INT32_MAX - 2, 0, 0, false, {INT32_MAX - 1, INT32_MAX}},
      {"cycled hands out the minimum", 1, 5, 5, 7, true, {6, 7, 5, 6}},
  };
  for (const AutoincCase& c : cases) {
    TKRVBaseFieldManager m(nullptr);
    AddField(m, "X", aftInteger);
    TKRVFieldDef* f = AddField(m, "ID", aftAutoInc);
    f->AutoincIncrement = c.increment;
    f->AutoincInitialValue = c.initial;
    f->AutoincMinValue = c.minimum;
    f->AutoincMaxValue = c.maximum;
    f->AutoincCycled = c.cycled;
    Finish(m);
    EXPECT_EQ(m.AutoincCounter(0), 0) << c.what;  // not an autoinc field
    for (int64_t v : c.values) EXPECT_EQ(m.NextAutoincValue(1), v) << c.what;
  }
}

TEST(FieldManagerAutoinc, MaximumPassedRaisesEveryTime) {
  TKRVBaseFieldManager m(nullptr);
  TKRVFieldDef* f = AddField(m, "ID", aftAutoInc);
  f->AutoincInitialValue = 6;
  f->AutoincMaxValue = 7;
  Finish(m);
  EXPECT_EQ(m.NextAutoincValue(0), 7);
  std::string message;
  EXPECT_EQ(RaisedCode([&] { m.NextAutoincValue(0); }, &message), 20160);
  EXPECT_NE(message.find("'ID'"), std::string::npos);
  EXPECT_EQ(m.AutoincCounter(0), 8);  // left advanced
  EXPECT_EQ(RaisedCode([&] { m.NextAutoincValue(0); }), 20160);
}

// A counter's range is its type's, topped by its maximum and floored by its
// minimum where those are narrower (0 is no bound): a start before the
// range enters it at the near bound, stepping past the far bound raises
// 20160 counting up and 30613 counting down every time (the counter left
// advanced), or restarts a cycled counter (counting up at its minimum, 0
// without one), never handing out a value outside the bounds or one the
// field would store cut.
TEST(FieldManagerAutoinc, NextValueStaysInTheFieldsType) {
  constexpr int64_t kRefused = INT64_MIN;  // the call raises `refusal`
  struct Case {
    const char* what;
    TKRVAdvancedFieldType type;
    int64_t increment, initial, minimum, maximum;
    bool cycled;
    std::vector<int64_t> values;  // successive results
    int64_t counter;              // afterwards
    int32_t refusal = 20160;
  };
  const Case cases[] = {
      {"BYTE to 255", aftAutoIncByte, 1, 253, 0, INT64_MAX, false, {254, 255, kRefused, kRefused}, 257},
      {"SHORTINT to 127", aftAutoIncShortInt, 1, 126, 0, INT64_MAX, false, {127, kRefused}, 128},
      {"SMALLINT to 32767", aftAutoIncSmallInt, 1, 32766, 0, 0, false, {32767, kRefused}, 32768},
      {"WORD to 65535", aftAutoIncWord, 1, 65534, 0, INT64_MAX, false, {65535, kRefused}, 65536},
      {"INTEGER to its top", aftAutoIncInteger, 1, INT32_MAX - 1, 0, INT64_MAX, false, {INT32_MAX, kRefused},
       1LL << 31},
      {"CARDINAL to its top", aftAutoIncCardinal, 1, UINT32_MAX - 1, 0, INT64_MAX, false, {UINT32_MAX, kRefused},
       1LL << 32},
      {"a lower maximum tops the type", aftAutoIncByte, 1, 8, 0, 10, false, {9, 10, kRefused}, 11},
      {"LARGEINT stops short of 64 bits", aftAutoIncLargeInt, 1, INT64_MAX - 1, 0, INT64_MAX, false,
       {INT64_MAX, kRefused, kRefused}, INT64_MAX},
      {"counting down stops at the type's bottom", aftAutoIncShortInt, -1, -126, -1000, 0, false,
       {-127, -128, kRefused}, -129, 30613},
      {"counting down stops at the minimum", aftAutoIncInteger, -1, 3, 1, 0, false, {2, 1, kRefused, kRefused},
       -1, 30613},
      // A bound of 0 is none: the type's own.
      {"no minimum counts down past 0", aftAutoIncShortInt, -1, 1, 0, 0, false, {0, -1}, -1},
      {"no minimum counting down to the type's bottom", aftAutoIncShortInt, -1, -126, 0, 0, false,
       {-127, -128, kRefused}, -129, 30613},
      {"no minimum counting up from below 0", aftAutoIncInteger, 1, -10, 0, 0, false, {-9, -8}, -8},
      {"no minimum restarts a cycle at 0", aftAutoIncSmallInt, 1, 32766, 0, 0, true, {32767, 0, 1}, 1},
      {"no minimum restarts a cycle below 0 at the type's bottom", aftAutoIncShortInt, 1, -8, 0, -6, true,
       {-7, -6, -128}, -128},
      {"a start below the minimum enters at it", aftAutoIncInteger, 1, 5, 10, 12, true, {10, 11, 12, 10}, 10},
      {"a start far below the minimum by a long step", aftAutoIncInteger, 7, -100, 10, 0, false, {10, 17}, 17},
      {"a start above the maximum counting down enters at it", aftAutoIncInteger, -1, 20, 10, 12, true,
       {12, 11, 10, 12}, 12},
      {"a start past the far bound is spent", aftAutoIncInteger, 1, 20, 10, 12, false, {kRefused}, 21},
      {"a cycled start past the far bound restarts", aftAutoIncInteger, 1, 20, 10, 12, true, {10, 11}, 11},
      {"cycled BYTE restarts at its minimum", aftAutoIncByte, 1, 254, 3, INT64_MAX, true, {255, 3, 4}, 4},
      {"a minimum below the type is its bottom", aftAutoIncShortInt, 1, 126, -1000, 0, true, {127, -128, -127},
       -127},
      {"cycled counting down restarts at the top", aftAutoIncByte, -2, 2, 0, 0, true, {0, 255, 253}, 253},
      {"a minimum above the type leaves no value", aftAutoIncByte, 1, 254, 300, 0, true, {kRefused, kRefused}, 254,
       30594},
      {"a minimum above the maximum leaves no value", aftAutoIncInteger, 1, 5, 10, 7, false, {kRefused, kRefused},
       5, 30594},
      {"a start outside the type says so", aftAutoIncByte, 1, 300, 0, 0, false, {kRefused, kRefused}, 300, 30595},
      {"a cycled start outside the type restarts", aftAutoIncByte, 1, 300, 5, 0, true, {5, 6}, 6},
  };
  for (const Case& c : cases) {
    TKRVBaseFieldManager m(nullptr);
    TKRVFieldDef* f = AddField(m, "ID", c.type);
    f->AutoincIncrement = c.increment;
    f->AutoincInitialValue = c.initial;
    f->AutoincMinValue = c.minimum;
    f->AutoincMaxValue = c.maximum;
    f->AutoincCycled = c.cycled;
    Finish(m);
    for (int64_t v : c.values) {
      if (v == kRefused)
        EXPECT_EQ(RaisedCode([&] { m.NextAutoincValue(0); }), c.refusal) << c.what;
      else
        EXPECT_EQ(m.NextAutoincValue(0), v) << c.what;
    }
    EXPECT_EQ(m.AutoincCounter(0), c.counter) << c.what;
  }
}

TEST(FieldManagerAutoinc, FieldNumberChecks) {
  TKRVBaseFieldManager m(nullptr);
  AddField(m, "A", aftAutoInc);
  AddField(m, "B", aftAutoInc);
  Finish(m);
  EXPECT_EQ(RaisedCode([&] { m.NextAutoincValue(2); }), 30402);
  EXPECT_EQ(RaisedCode([&] { m.NextAutoincValue(-1); }), 30402);
  // Stored counters for one field only: the second has none.
  uint8_t block[12] = {};
  KRVPutI32LE(block, 1);
  int32_t offset = 0;
  m.LoadAutoincValues(block, offset, sizeof block);
  EXPECT_EQ(RaisedCode([&] { m.NextAutoincValue(1); }), 30403);
  TFakeSession s;
  std::vector<uint8_t> r = NewRecord(m);
  r[0] = 0x01;  // B explicit: its counter is missing too
  EXPECT_EQ(RaisedCode([&] { m.FillAutoincFields(&s, r.data()); }), 30403);
}

// ID AUTOINC (int32), SMALL AUTOINCSMALLINT, W AUTOINCWORD, NAME CHAR(5).
struct AutoincFixture {
  TKRVBaseFieldManager m{nullptr};
  TFakeSession session;
  AutoincFixture() {
    AddField(m, "ID", aftAutoInc)->AutoincInitialValue = 10;
    AddField(m, "SMALL", aftAutoIncSmallInt);
    AddField(m, "W", aftAutoIncWord);
    AddField(m, "NAME", aftChar, 5);
    Finish(m);
  }
  int64_t LastValue(int32_t fieldNo) { return m.GetLastAutoincValue(&session, fieldNo); }
};

TEST(FieldManagerAutoinc, FillGivesNullFieldsTheNextValue) {
  AutoincFixture f;
  std::vector<uint8_t> r = NewRecord(f.m);
  f.m.FillAutoincFields(&f.session, r.data());
  EXPECT_EQ(r[0], 0xF8);  // three autoinc fields set, NAME still NULL
  EXPECT_EQ(KRVGetI32LE(r.data() + f.m.FieldDefs.GetFieldDef(0)->Offset), 11);
  EXPECT_EQ(KRVGetI16LE(r.data() + f.m.FieldDefs.GetFieldDef(1)->Offset), 1);
  EXPECT_EQ(KRVGetU16LE(r.data() + f.m.FieldDefs.GetFieldDef(2)->Offset), 1);
  EXPECT_EQ(f.LastValue(0), 11);
  EXPECT_EQ(f.LastValue(1), 1);
}

TEST(FieldManagerAutoinc, ExplicitValuesPushTheCounterForward) {
  AutoincFixture f;
  int32_t idOffset = f.m.FieldDefs.GetFieldDef(0)->Offset;
  std::vector<uint8_t> r = NewRecord(f.m);
  r[0] = 0xFE;  // ID explicit
  KRVPutI32LE(r.data() + idOffset, 100);
  f.m.FillAutoincFields(&f.session, r.data());
  EXPECT_EQ(f.m.AutoincCounter(0), 100);
  EXPECT_EQ(f.LastValue(0), 100);
  EXPECT_EQ(KRVGetI32LE(r.data() + idOffset), 100);  // the explicit value stays

  r = NewRecord(f.m);
  r[0] = 0xFE;
  KRVPutI32LE(r.data() + idOffset, 5);
  f.m.FillAutoincFields(&f.session, r.data());
  EXPECT_EQ(f.m.AutoincCounter(0), 100);
  EXPECT_EQ(f.LastValue(0), 100);

  r = NewRecord(f.m);
  f.m.FillAutoincFields(&f.session, r.data());
  EXPECT_EQ(KRVGetI32LE(r.data() + idOffset), 101);
}

TEST(FieldManagerAutoinc, NegativeExplicitValueOfASignedTypeDoesNotJump) {
  AutoincFixture f;
  int32_t smallOffset = f.m.FieldDefs.GetFieldDef(1)->Offset;
  int32_t wordOffset = f.m.FieldDefs.GetFieldDef(2)->Offset;
  std::vector<uint8_t> r = NewRecord(f.m);
  r[0] = 0xF9;  // SMALL and W explicit
  KRVPutI16LE(r.data() + smallOffset, -1);
  KRVPutU16LE(r.data() + wordOffset, 0xFFFF);
  f.m.FillAutoincFields(&f.session, r.data());
  EXPECT_EQ(f.m.AutoincCounter(1), 0);       // -1 is below the counter
  EXPECT_EQ(f.m.AutoincCounter(2), 65535);   // an unsigned value is taken as it is
}

// A counter counting down moves on to an explicit value below it, never up
// to one above it (its next ids would reach the ids it gave), in an insert
// and when a shared file's insert keeps the record's value after reading
// the stored counters anew.
TEST(FieldManagerAutoinc, ACounterCountingDownMovesOnlyDownToAnExplicitValue) {
  TKRVBaseFieldManager m{nullptr};
  TFakeSession session;
  AddField(m, "V", aftAutoInc)->AutoincIncrement = -1;
  Finish(m);
  const int32_t offset = m.FieldDefs.GetFieldDef(0)->Offset;
  auto insert = [&](std::optional<int32_t> value) {
    std::vector<uint8_t> r = NewRecord(m);
    if (value) {
      r[0] = 0x00;
      KRVPutI32LE(r.data() + offset, *value);
    }
    m.FillAutoincFields(&session, r.data());
    return KRVGetI32LE(r.data() + offset);
  };
  EXPECT_EQ(insert(std::nullopt), -1);
  EXPECT_EQ(insert(50), 50);
  EXPECT_EQ(m.AutoincCounter(0), -1);
  EXPECT_EQ(insert(std::nullopt), -2);
  EXPECT_EQ(insert(-10), -10);
  EXPECT_EQ(m.AutoincCounter(0), -10);
  EXPECT_EQ(insert(std::nullopt), -11);

  std::vector<uint8_t> r = NewRecord(m);
  r[0] = 0x00;
  KRVPutI32LE(r.data() + offset, -12);
  uint8_t stored[12] = {1, 0, 0, 0};  // the stored counters read anew: -11
  KRVPutU64LE(stored + 4, static_cast<uint64_t>(int64_t{-11}));
  int32_t at = 0;
  m.LoadAutoincValues(stored, at, sizeof stored);
  m.KeepAutoincValues(r.data());
  EXPECT_EQ(m.AutoincCounter(0), -12);
  KRVPutI32LE(r.data() + offset, 7);
  m.KeepAutoincValues(r.data());
  EXPECT_EQ(m.AutoincCounter(0), -12);
}

TEST(FieldManagerAutoinc, LastValueIsPerSessionAndModeDependent) {
  AutoincFixture f;
  TFakeSession other;
  // Nothing handed out yet: single-user answers the counter, 0 for others.
  EXPECT_EQ(f.LastValue(0), 10);
  EXPECT_EQ(f.LastValue(3), 0);
  f.session.MultiUser = true;
  std::string message;
  EXPECT_EQ(RaisedCode([&] { f.LastValue(0); }, &message), 30012);
  EXPECT_NE(message.find("'ID'"), std::string::npos);

  EXPECT_EQ(f.m.GetNextAutoincValue(&f.session, 0), 11);
  EXPECT_EQ(f.m.GetNextAutoincValue(&other, 0), 12);
  EXPECT_EQ(f.LastValue(0), 11);
  EXPECT_EQ(f.m.GetLastAutoincValue(&other, 0), 12);
  EXPECT_EQ(f.session.NamedObjectCount(), 1);  // replaced, not added
  EXPECT_EQ(f.m.GetNextAutoincValue(&f.session, 0), 13);
  EXPECT_EQ(f.session.NamedObjectCount(), 1);
  EXPECT_EQ(RaisedCode([&] { f.LastValue(4); }), 30402);
}

TEST(FieldManagerAutoinc, ResetRestartsAtTheInitialValues) {
  AutoincFixture f;
  f.m.NextAutoincValue(0);
  f.m.NextAutoincValue(1);
  f.m.ResetAutoincCounters();
  EXPECT_EQ(f.m.AutoincCounter(0), 10);
  EXPECT_EQ(f.m.AutoincCounter(1), 0);
  EXPECT_EQ(f.m.NextAutoincValue(0), 11);
}

// ---- counter block ----

TEST(FieldManagerCounters, BlockByHandAndRoundTrip) {
  AutoincFixture f;
  f.m.NextAutoincValue(0);                 // 11
  f.m.AdvanceAutoincCounter(&f.session, 2, 0x0102030405060708);
  uint8_t buffer[3 + 4 + 4 * 8 + 2];
  std::memset(buffer, 0xEE, sizeof buffer);
  int32_t offset = 3;
  f.m.SaveAutoincValues(buffer, offset, sizeof buffer);
  EXPECT_EQ(offset, 3 + 4 + 32);
  const uint8_t expected[36] = {4, 0, 0, 0,  11, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,
                                8, 7, 6, 5, 4, 3, 2, 1,  0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(buffer + 3, expected, sizeof expected));
  EXPECT_EQ(buffer[39], 0xEE);

  TKRVBaseFieldManager loaded(nullptr);
  int32_t readOffset = 3;
  loaded.LoadAutoincValues(buffer, readOffset, sizeof buffer);
  EXPECT_EQ(readOffset, 39);
  ASSERT_EQ(loaded.AutoincCounterCount(), 4);
  EXPECT_EQ(loaded.AutoincCounter(0), 11);
  EXPECT_EQ(loaded.AutoincCounter(2), 0x0102030405060708);
}

TEST(FieldManagerCounters, DamagedOrShortBlocksAreRefused) {
  AutoincFixture f;
  f.m.NextAutoincValue(0);
  struct Case {
    const char* what;
    int32_t count;
    int32_t bufferSize;
  };
  const Case cases[] = {{"negative count", -1, 64}, {"count past the end", 8, 64}, {"no room for the count", 0, 3}};
  for (const Case& c : cases) {
    uint8_t buffer[64] = {};
    KRVPutI32LE(buffer, c.count);
    int32_t offset = 0;
    EXPECT_EQ(RaisedCode([&] { f.m.LoadAutoincValues(buffer, offset, c.bufferSize); }), 20164) << c.what;
    EXPECT_EQ(offset, 0) << c.what;
    EXPECT_EQ(f.m.AutoincCounterCount(), 4) << c.what;
    EXPECT_EQ(f.m.AutoincCounter(0), 11) << c.what;
  }
  uint8_t small[20];
  int32_t offset = 0;
  EXPECT_EQ(RaisedCode([&] { f.m.SaveAutoincValues(small, offset, sizeof small); }), 20164);
  EXPECT_EQ(offset, 0);
}

// ---- defaults ----

// Gives a fixed value, as a default such as a function call would.
class TFixedExpression : public TKRVExpression {
 public:
  explicit TFixedExpression(int32_t value) { FValue.SetAsInteger(value); }
  bool IsValidExpression(const std::string&) override { return true; }
  TKRVVariant* GetValue(bool) override { return &FValue; }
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

 private:
  TKRVVariant FValue;
};

TEST(FieldManagerDefaults, AppliedToEveryFieldWithADefault) {
  TKRVBaseFieldManager m(nullptr);
  AddField(m, "N", aftInteger)->DefaultValue.SetAsInteger(42);
  AddField(m, "NONE", aftInteger);                          // no default
  AddField(m, "NOTES", aftMemo)->DefaultValue.SetAsString("x");  // BLOB: never
  AddField(m, "CODE", aftChar, 4)->DefaultValue.SetAsString("AB");
  TKRVFieldDef* big = AddField(m, "BIG", aftLargeInt);
  big->DefaultValue.SetAsString("SOMEFUNCTION()");
  big->DefaultExpression = std::make_unique<TFixedExpression>(7);  // converted to LARGEINT
  Finish(m);
  std::vector<uint8_t> r = NewRecord(m);
  TFakeSession s;
  m.ApplyDefaultValues(&s, r.data());
  EXPECT_EQ(r[0], 0xFF & ~(0x01 | 0x08 | 0x10));
  EXPECT_EQ(KRVGetI32LE(r.data() + m.FieldDefs.GetFieldDef(0)->Offset), 42);
  EXPECT_EQ(0, std::memcmp(r.data() + m.FieldDefs.GetFieldDef(3)->Offset, "AB\0\0\0", 5));
  EXPECT_EQ(static_cast<int64_t>(KRVGetU64LE(r.data() + big->Offset)), 7);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r[static_cast<size_t>(m.FieldDefs.GetFieldDef(2)->Offset + i)], 0);
}

// A default in another type than its field's (a definition made before
// defaults were checked), or an expression's value, that the field cannot
// hold is refused with 30051 naming the field and the value, never cut; one
// that fits is stored as its own number.
TEST(FieldManagerDefaults, ADefaultTheFieldCannotHoldIsRefused) {
  struct Case {
    TKRVAdvancedFieldType type;
    int32_t value;
    bool expression;
    const char* message;  // empty: stored
  } cases[] = {
      {aftByte, 300, false, "Cannot cast from 'LARGEINT' to 'BYTE' (FieldName='V', Value='300')"},
      {aftByte, 255, false, ""},
      {aftShortInt, -129, true, "Cannot cast from 'INTEGER' to 'SHORTINT' (FieldName='V', Value='-129')"},
      {aftShortInt, -128, true, ""},
      {aftAutoIncWord, 65536, false, "Cannot cast from 'LARGEINT' to 'AUTOINCWORD' (FieldName='V', Value='65536')"},
      {aftCardinal, -1, true, "Cannot cast from 'INTEGER' to 'CARDINAL' (FieldName='V', Value='-1')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.value));
    TKRVBaseFieldManager m(nullptr);
    TKRVFieldDef* v = AddField(m, "V", c.type);
    if (c.expression) {
      v->DefaultValue.SetAsString("SOMEFUNCTION()");
      v->DefaultExpression = std::make_unique<TFixedExpression>(c.value);
    } else {
      v->DefaultValue.SetAsLargeInt(c.value);
    }
    Finish(m);
    std::vector<uint8_t> r = NewRecord(m);
    TFakeSession s;
    std::string message;
    EXPECT_EQ(RaisedCode([&] { m.ApplyDefaultValues(&s, r.data()); }, &message), *c.message ? 30051 : 0);
    if (*c.message) {
      EXPECT_EQ(message, std::string(c.message) + " - Native error: 30051");
      EXPECT_EQ(r[0], 0xFF);  // left NULL
      continue;
    }
    TKRVVariant stored;
    stored.SetData(r.data() + v->Offset, v->DataSize, v->BaseType, true);
    EXPECT_EQ(stored.GetAsLargeInt(), c.value);
  }
}

// A text default longer than its field (a definition made before text
// defaults were cut) is stored cut to the field's size, as a dataset field
// cuts what an INSERT gives it: bytes of an ANSI text, UTF-16 units of a
// wide one; the neighbours keep their own values.
TEST(FieldManagerDefaults, DefaultLongerThanTheFieldIsCut) {
  TKRVBaseFieldManager m(nullptr);
  AddField(m, "CODE", aftChar, 2)->DefaultValue.SetAsString("ABCDEF");
  AddField(m, "AFTER", aftInteger);
  AddField(m, "WIDE", aftWideString, 3)->DefaultValue.SetAsWideString(u"\u00e9bcdef");
  Finish(m);
  std::vector<uint8_t> r = NewRecord(m);
  TFakeSession s;
  m.ApplyDefaultValues(&s, r.data());
  const TKRVFieldDef* code = m.FieldDefs.GetFieldDef(0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data() + code->Offset), 3), std::string("AB\0", 3));
  EXPECT_EQ(KRVGetI32LE(r.data() + m.FieldDefs.GetFieldDef(1)->Offset), 0);  // neighbour untouched
  const TKRVFieldDef* wide = m.FieldDefs.GetFieldDef(2);
  const uint8_t expected[] = {0xE9, 0, 'b', 0, 'c', 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(r.data() + wide->Offset, r.data() + wide->Offset + 8),
            std::vector<uint8_t>(std::begin(expected), std::end(expected)));
  EXPECT_EQ(r[0], 0xFF & ~0x05);  // CODE and WIDE hold their defaults
}

// ---- persistence ----

TEST(FieldManagerStream, LoadGivesOffsetsAndCounters) {
  AutoincFixture f;
  TKRVMemoryStream stream;
  f.m.SaveToStream(stream);
  stream.SetPosition(0);
  TKRVBaseFieldManager loaded(nullptr);
  loaded.LoadFromStream(stream);
  ASSERT_EQ(loaded.FieldDefs.GetCount(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(loaded.FieldDefs.GetFieldDef(i)->Offset, f.m.FieldDefs.GetFieldDef(i)->Offset);
    EXPECT_EQ(loaded.FieldDefs.GetFieldDef(i)->StoredOffset, f.m.FieldDefs.GetFieldDef(i)->StoredOffset);
  }
  EXPECT_EQ(loaded.AutoincCounterCount(), 4);
  EXPECT_EQ(loaded.AutoincCounter(0), 10);
}

}  // namespace
