// The record bitmap over a fake table whose row number is the record id's
// page number.
#include "engine/storage/KRVRecordBitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "KRVStorageFakes.h"
#include "KRVTestUtil.h"
#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVKeyPath.h"
#include "engine/storage/KRVStorageMessages.h"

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

// The bitmap against a plain set of numbers and a size: rows far into a
// large table, walks up and down the numbers, sizing and shrinking. Every
// answer a cursor reads (count, record numbers both ways, the next and
// previous passing row from anywhere) must be what the set gives.
TEST_F(RecordBitmap, AgreesWithASetOfRowsWhereverTheRowsLie) {
  struct TModel {
    std::set<int64_t> Rows;
    int64_t Size = 0;
  };
  std::mt19937 random(7);
  const int64_t kTable = 1200000;
  for (int round = 0; round < 40; ++round) {
    TKRVRecordBitmap bitmap(&FTable);
    TModel model;
    const int64_t centre = std::uniform_int_distribution<int64_t>(0, kTable)(random);
    for (int step = 0; step < 60; ++step) {
      const int kind = std::uniform_int_distribution<int>(0, 9)(random);
      if (kind == 0) {
        const int64_t size = std::uniform_int_distribution<int64_t>(0, kTable + 10)(random);
        bitmap.SetSize(size);
        model.Size = size;
        model.Rows.erase(model.Rows.lower_bound(size), model.Rows.end());
        continue;
      }
      // Mostly near one place, now and then anywhere (below it too).
      const int64_t row = kind < 7 ? std::max<int64_t>(0, centre - 3000 +
                                                                std::uniform_int_distribution<int64_t>(0, 9000)(random))
                                   : std::uniform_int_distribution<int64_t>(0, kTable)(random);
      if (kind == 9) {
        bitmap.Exclude(Row(row));
        model.Rows.erase(row);
      } else if (kind == 6 || kind == 8) {
        // A batch as a search gathers it: rows near the place (in no
        // order, repeats and rows already set among them) and, now and
        // then, one far below or above.
        std::vector<int64_t> rows = {row};
        const int more = std::uniform_int_distribution<int>(0, 300)(random);
        for (int i = 0; i < more; ++i) {
          rows.push_back(std::max<int64_t>(0, row - 5000 + std::uniform_int_distribution<int64_t>(0, 10000)(random)));
          if (i % 97 == 0) rows.push_back(std::uniform_int_distribution<int64_t>(0, kTable)(random));
        }
        if (!model.Rows.empty()) rows.push_back(*model.Rows.begin());
        bitmap.IncludeRows(rows.data(), rows.size());
        for (int64_t r : rows) {
          model.Rows.insert(r);
          model.Size = std::max(model.Size, r + 1);
        }
      } else {
        bitmap.Include(Row(row));
        model.Rows.insert(row);
        model.Size = std::max(model.Size, row + 1);
      }
    }
    ASSERT_EQ(bitmap.GetSize(), model.Size) << round;
    ASSERT_EQ(bitmap.GetCount(), static_cast<int64_t>(model.Rows.size())) << round;
    std::vector<int64_t> rows(model.Rows.begin(), model.Rows.end());
    for (size_t i = 0; i < rows.size(); ++i) {
      TKRVRecordID id;
      bitmap.RecNoToRecordID(id, static_cast<int64_t>(i) + 1);
      ASSERT_EQ(id, Row(rows[i])) << round;
    }
    std::vector<int64_t> probes = {0, model.Size - 1, model.Size, model.Size + 5, centre};
    for (int64_t r : rows) probes.insert(probes.end(), {r - 1, r, r + 1});
    for (int64_t p : probes) {
      if (p < 0) continue;
      const auto after = model.Rows.upper_bound(p);
      const int64_t before = static_cast<int64_t>(std::distance(model.Rows.begin(), after));
      EXPECT_EQ(bitmap.RecordIDToRecNo(Row(p)), p >= model.Size ? -1 : before) << round << " " << p;
      EXPECT_EQ(bitmap.IsIncluded(p), model.Rows.count(p) == 1) << round << " " << p;
      TKRVRecordID id;
      const bool next = bitmap.FindNext(false, true, id, Row(p));
      EXPECT_EQ(next, after != model.Rows.end()) << round << " " << p;
      if (next && after != model.Rows.end()) {
        EXPECT_EQ(id, Row(*after)) << round << " " << p;
      }
      const auto lower = model.Rows.lower_bound(p);
      const bool previous = bitmap.FindNext(false, false, id, Row(p));
      EXPECT_EQ(previous, lower != model.Rows.begin()) << round << " " << p;
      if (previous && lower != model.Rows.begin()) {
        EXPECT_EQ(id, Row(*std::prev(lower))) << round << " " << p;
      }
    }
    TKRVRecordID first;
    EXPECT_EQ(bitmap.FindNext(true, true, first, Row(0)), !rows.empty());
    if (!rows.empty()) {
      EXPECT_EQ(first, Row(rows.front()));
    }
    // Every row at once, in order, after what the caller had already.
    std::vector<TKRVRecordID> all = {Row(kTable * 2)};
    bitmap.AppendRecordIDs(all);
    std::vector<TKRVRecordID> expected = {Row(kTable * 2)};
    for (int64_t r : rows) expected.push_back(Row(r));
    EXPECT_EQ(all, expected) << round;
  }
}

// A cursor's forward walk (each move from the row the one before gave)
// meets every set bit in order, with the word read at once and with the bit
// array's search (the switch off): bits on both sides of 64-bit word and
// byte edges, at the array's first and last bit, arrays that start above 0
// and end inside a byte, an empty and a full bitmap; and with bits set and
// cleared ahead of the walk and behind it between two of its moves.
TEST_F(RecordBitmap, ForwardWalksMeetEveryBitAcrossWordEdges) {
  struct TCase {
    const char* Name;
    std::vector<int64_t> Rows;
    int64_t SetAllSize;  // > 0: SetSize and SetAll instead of the rows
  };
  const std::vector<TCase> cases = {
      {"empty", {}, 0},
      {"one bit", {63}, 0},
      {"word edges", {0, 1, 62, 63, 64, 65, 127, 128, 191, 192, 255, 256, 257}, 0},
      {"one a word", {5, 69, 133, 197, 261, 325}, 0},
      {"gaps of words", {7, 300, 301, 1000, 4095, 4096, 4097}, 0},
      {"above a window", {8190, 8191, 8192, 8255, 8256, 8319, 8320, 9000}, 0},
      {"last bit ends a byte", {4096 + 70, 4096 + 71}, 0},
      {"last bit inside a byte", {4096 + 3, 4096 + 66}, 0},
      {"full", {}, 131},
      {"full of whole words", {}, 192},
  };
  for (const TCase& c : cases) {
    for (bool wordWalk : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (wordWalk ? ", by word" : ", by the array"));
      krvtest::TSetForScope<bool> setting(gKRVBitmapWordWalk, wordWalk);
      TKRVRecordBitmap bitmap(&FTable);
      std::set<int64_t> model(c.Rows.begin(), c.Rows.end());
      if (c.SetAllSize > 0) {
        bitmap.SetSize(c.SetAllSize);
        bitmap.SetAll();
        for (int64_t r = 0; r < c.SetAllSize; ++r) model.insert(r);
      } else {
        bitmap.IncludeRows(c.Rows.data(), c.Rows.size());
      }
      // The plain walk.
      std::vector<int64_t> walked;
      TKRVRecordID id;
      for (bool more = bitmap.FindNext(true, true, id, Row(0)); more; more = bitmap.FindNext(false, true, id, id))
        walked.push_back(id.PageNo);
      EXPECT_EQ(walked, std::vector<int64_t>(model.begin(), model.end()));
      if (model.empty()) continue;
      // Changes between moves: the next bit cleared, one set right after
      // the current one, one behind it cleared; the walk meets what the
      // model holds after each change.
      std::vector<int64_t> changed;
      std::set<int64_t> seen;
      int step = 0;
      for (bool more = bitmap.FindNext(true, true, id, Row(0)); more; ++step) {
        const int64_t at = id.PageNo;
        changed.push_back(at);
        seen.insert(at);
        const auto next = model.upper_bound(at);
        if (step % 3 == 0 && next != model.end()) {
          bitmap.Exclude(Row(*next));
          model.erase(next);
        } else if (step % 3 == 1 && model.count(at + 1) == 0 && at + 1 < bitmap.GetSize()) {
          bitmap.Include(Row(at + 1));
          model.insert(at + 1);
        } else if (step % 3 == 2 && at > 0) {
          bitmap.Exclude(Row(at - 1));
          model.erase(at - 1);
        }
        const auto expected = model.upper_bound(at);
        more = bitmap.FindNext(false, true, id, id);
        ASSERT_EQ(more, expected != model.end()) << at;
        if (more) {
          ASSERT_EQ(id, Row(*expected)) << at;
        }
      }
      // Every bit met once, in order, and nothing the model lost.
      EXPECT_TRUE(std::is_sorted(changed.begin(), changed.end()));
      for (int64_t r : model) EXPECT_EQ(seen.count(r), 1u) << r;
    }
  }
}

// A table numbering its rows by pages (seven slots a page here) lets the
// bitmap work rows and record ids out itself: every row and record id it
// works out is the table's own, across page edges, a walk and the list of
// every record are those of the table's conversions (the switch off), and a
// row no page can hold is still the table's to refuse.
TEST_F(RecordBitmap, RowsWorkedOutInPlaceAreTheTablesOwnNumbers) {
  constexpr int64_t kPerPage = 7;
  struct TPagedTable : krvtest::TFakeTableData {
    using TFakeTableData::TFakeTableData;
    int64_t RecordIDToRowNumber(const TKRVRecordID& id) override { return int64_t{id.PageNo} * kPerPage + id.SlotNo; }
    void RowNumberToRecordID(TKRVRecordID& id, int64_t row) override {
      if (row < 0 || row / kPerPage > INT32_MAX) KRVRaise(gStorageMessages, 10433, {row});
      id = {static_cast<int32_t>(row / kPerPage), static_cast<uint16_t>(row % kPerPage)};
    }
    int64_t RowNumbersPerPage() const override { return kPerPage; }
  } table(&FDatabase);
  std::vector<int64_t> rows = {0, 6, 7, 8, 13, 14, 62, 63, 64, 700, 4095, 4096, 4103, 9999};
  std::vector<TKRVRecordID> walks[2];
  std::vector<TKRVRecordID> lists[2];
  for (bool inPlace : {true, false}) {
    krvtest::TSetForScope<bool> setting(gKRVRowsWorkedOutInPlace, inPlace);
    TKRVRecordBitmap bitmap(&table);
    for (int64_t row : rows) {
      TKRVRecordID mine;
      TKRVRecordID tables;
      bitmap.RecordIDOfRow(mine, row);
      table.RowNumberToRecordID(tables, row);
      EXPECT_EQ(mine, tables) << row;
      EXPECT_EQ(bitmap.RowNumberOf(tables), row) << row;
    }
    bitmap.IncludeRows(rows.data(), rows.size());
    TKRVRecordID id;
    for (bool more = bitmap.FindNext(true, true, id, {}); more; more = bitmap.FindNext(false, true, id, id))
      walks[inPlace].push_back(id);
    bitmap.AppendRecordIDs(lists[inPlace]);
    EXPECT_EQ(RaisedCode([&] { bitmap.RecordIDOfRow(id, (int64_t{INT32_MAX} + 1) * kPerPage); }),
              10433);
  }
  EXPECT_EQ(walks[1], walks[0]);
  EXPECT_EQ(lists[1], lists[0]);
  ASSERT_EQ(walks[1].size(), rows.size());
  EXPECT_EQ(walks[1][2], (TKRVRecordID{1, 0}));
}

TEST_F(RecordBitmap, SetAllSetsEveryRowBelowTheSize) {
  TKRVRecordBitmap bitmap(&FTable);
  bitmap.Include(Row(100000));
  bitmap.SetAll();
  EXPECT_EQ(bitmap.GetCount(), 100001);
  EXPECT_TRUE(bitmap.IsIncluded(0));
  EXPECT_EQ(bitmap.RecordIDToRecNo(Row(5)), 6);
  TKRVRecordBitmap sized(&FTable);
  sized.SetSize(20);
  sized.SetAll();
  EXPECT_EQ(sized.GetCount(), 20);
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
  const int64_t rows[] = {4};
  bitmap.IncludeRows(rows, 1);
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
  // A batch with one such number sets none of its rows.
  TKRVRecordBitmap batch(&FTable);
  const int64_t rows[] = {4, int64_t{1} << 31, 7};
  EXPECT_EQ(RaisedCode([&] { batch.IncludeRows(rows, 3); }), 10433);
  const int64_t negative[] = {4, -1};
  EXPECT_EQ(RaisedCode([&] { batch.IncludeRows(negative, 2); }), 10433);
  EXPECT_EQ(batch.GetCount(), 0);
  EXPECT_EQ(batch.GetSize(), 0);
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
