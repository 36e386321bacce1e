// The record bitmap over a fake table whose row number is the record id's
// page number.
#include "engine/storage/KRVRecordBitmap.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "KRVStorageFakes.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVKeyPath.h"

using krvtest::RaisedCode;

namespace {

TKRVRecordID Row(int64_t row) { return {static_cast<int32_t>(row), 0}; }

class RecordBitmap : public ::testing::Test {
 protected:
  krvtest::TFakeDatabaseData FDatabase;
  krvtest::TFakeTableData FTable{&FDatabase};
};

TEST_F(RecordBitmap, RecordNumbersAreOrdinalsOfSetBits) {
  TKRVRecordBitmap bitmap(&FTable);
  EXPECT_EQ(bitmap.GetCount(), 0);
  for (int row : {2, 5, 9}) bitmap.Include(Row(row));
  EXPECT_EQ(bitmap.GetSize(), 10);  // grown to hold row 9
  EXPECT_EQ(bitmap.GetCount(), 3);
  EXPECT_EQ(bitmap.RecordIDToRecNo(Row(5)), 2);
  EXPECT_EQ(bitmap.RecordIDToRecNo(Row(7)), 2);  // clear: the passing record before it
  EXPECT_EQ(bitmap.RecordIDToRecNo(Row(1)), 0);
  EXPECT_EQ(bitmap.RecordIDToRecNo(Row(10)), -1);  // beyond the bits
  TKRVRecordID id;
  bitmap.RecNoToRecordID(id, 3);
  EXPECT_EQ(id, Row(9));
  EXPECT_EQ(RaisedCode([&] { bitmap.RecNoToRecordID(id, 4); }), 10428);
  EXPECT_EQ(RaisedCode([&] { bitmap.RecNoToRecordID(id, int64_t{1} << 40); }), 10428);
  bitmap.Exclude(Row(5));
  EXPECT_EQ(bitmap.GetCount(), 2);
  bitmap.Exclude(Row(500));  // beyond: clear already, nothing grows
  EXPECT_EQ(bitmap.GetSize(), 10);
}

TEST_F(RecordBitmap, FindNextWalksBothWaysFromAnyPosition) {
  TKRVRecordBitmap bitmap(&FTable);
  for (int row : {2, 5, 9}) bitmap.Include(Row(row));
  struct TCase {
    bool FromStart;
    bool Forward;
    int64_t Current;
    bool Found;
    int64_t Expected;
  } cases[] = {
      {true, true, 0, true, 2},    {true, false, 0, true, 9},   {false, true, 2, true, 5},
      {false, false, 5, true, 2},  {false, true, 9, false, 0},  {false, false, 2, false, 0},
      {false, true, 6, true, 9},   {false, false, 40, true, 9},  // current beyond the bits: all precede it
      {false, true, 40, false, 0},
  };
  for (const TCase& c : cases) {
    TKRVRecordID id;
    EXPECT_EQ(bitmap.FindNext(c.FromStart, c.Forward, id, Row(c.Current)), c.Found) << c.Current;
    if (c.Found) { EXPECT_EQ(id, Row(c.Expected)) << c.Current; }
  }
}

TEST_F(RecordBitmap, KeyPositionBitmapsAreResetByRecordIds) {
  TKRVRecordBitmap bitmap(&FTable);
  bitmap.Include(Row(3));
  bitmap.Built = true;
  bitmap.KeyPositions = true;
  bitmap.Include(Row(4));
  EXPECT_FALSE(bitmap.Built);
  EXPECT_EQ(bitmap.GetSize(), 0);
  bitmap.Built = true;
  bitmap.Exclude(Row(4));
  EXPECT_FALSE(bitmap.Built);
}

TEST_F(RecordBitmap, NumbersBeyondWhatTheBitsHoldAreRefused) {
  TKRVRecordBitmap bitmap(&FTable);
  EXPECT_EQ(RaisedCode([&] { bitmap.SetSize(int64_t{1} << 31); }), 10433);
  EXPECT_EQ(RaisedCode([&] { bitmap.SetSize(-1); }), 10433);
  // A row number of 2^32 + 3 would land on bit 3 if cut to 32 bits.
  struct TWideTable : krvtest::TFakeTableData {
    using TFakeTableData::TFakeTableData;
    int64_t RecordIDToRowNumber(const TKRVRecordID& id) override { return (int64_t{1} << 32) + id.PageNo; }
  } table(&FDatabase);
  TKRVRecordBitmap big(&table);
  EXPECT_EQ(RaisedCode([&] { big.Include(Row(3)); }), 10433);
  EXPECT_EQ(big.GetCount(), 0);
  EXPECT_EQ(big.RecordIDToRecNo(Row(3)), -1);
  EXPECT_EQ(RaisedCode([] { TKRVRecordBitmap none(nullptr); }), 10425);
}

TEST_F(RecordBitmap, OutdatedWhenTheChangeCountMoves) {
  FTable.CreateRecordManager();
  TKRVRecordBitmap bitmap(&FTable);
  EXPECT_TRUE(bitmap.IsOutdated());  // stamp -1
  bitmap.Stamp = FTable.RecordManager->ChangeCount;
  EXPECT_FALSE(bitmap.IsOutdated());
  ++FTable.RecordManager->ChangeCount;
  EXPECT_TRUE(bitmap.IsOutdated());
}

TEST(KeyPathNumbers, SixtyFourBitNumbersRoundTripAndTooManyDigitsAreRefused) {
  TKRVKeyPath path;
  path.Push(1, 400, 500);
  path.Push(2, 10, 500);
  path.Push(3, 499, 500);
  path.Push(4, 3, 500);
  int64_t number = path.ToNumber(500);
  EXPECT_GT(number, int64_t{1} << 32);
  TKRVKeyPath back;
  back.FromNumber(number, 500);
  ASSERT_EQ(back.LevelCount, 4);
  EXPECT_EQ(back.Items[0].EntryNo, 400);
  EXPECT_EQ(back.Items[3].EntryNo, 3);
  EXPECT_EQ(krvtest::RaisedCode([&] { back.FromNumber(INT64_MAX, 1); }), 20051);
}

}  // namespace
