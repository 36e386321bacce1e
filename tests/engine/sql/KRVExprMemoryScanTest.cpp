// Filters on an in-memory table with indexes (ascending ID, descending
// NAME, both holding NULLs): for random ranges the cursor's filtered read,
// which plans an index scan where one serves, returns the same rows as the
// condition tested on every row, in natural order and in the order of each
// index.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "KRVTestUtil.h"
#include "engine/sql/KRVExpression.h"
#include "engine/storage/KRVEngineTables.h"
#include "engine/storage/KRVMemoryDatabase.h"

namespace {

class MemoryTableFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    FDatabase.ConnectSession(&FSession);
    Cursor.Session = &FSession;
    Cursor.TableName = "T";
    TKRVFieldDefs fields;
    krvtest::AddStandardFields(fields, false);
    TKRVIndexDefs indexes;
    krvtest::AddIndex(indexes, "BY_ID", "ID", false, false);
    krvtest::AddIndex(indexes, "BY_NAME", "NAME", true, false);
    TKRVConstraintDefs constraints;
    Table = static_cast<TKRVMemoryTableData*>(FDatabase.CreateTableData(&Cursor));
    Table->CreateTable(&Cursor, fields, indexes, constraints);
    Table->OpenTable(&Cursor);
    Cursor.Attach(Table);
    std::mt19937 random(31);
    for (int i = 0; i < 400; ++i) {
      std::optional<std::string> name;
      if (random() % 7) {
        name = std::string(1 + random() % 3, 'a');
        for (char& c : *name) c = "abcAB"[random() % 5];
      }
      krvtest::FillRecord(Cursor, static_cast<int32_t>(random() % 21) - 10, name);
      if (random() % 7 == 0) SetBitValue(true, krvtest::kColId, Cursor.RecordBuffer);
      ASSERT_TRUE(Table->InsertRecord(Cursor));
    }
  }
  void TearDown() override {
    Cursor.FilterExpression.reset();
    Table->CloseTable(&Cursor);
  }

  std::string RowText() {
    const TKRVFieldDefs& defs = *Cursor.TableFieldDefs;
    std::string id = IsBitSet(krvtest::kColId, Cursor.RecordBuffer)
                         ? "-"
                         : std::to_string(krvtest::RecordId(Cursor, Cursor.RecordBuffer));
    std::string name = IsBitSet(krvtest::kColName, Cursor.RecordBuffer)
                           ? "-"
                           : reinterpret_cast<const char*>(Cursor.RecordBuffer + defs.GetFieldDef(krvtest::kColName)->Offset);
    return id + "|" + name;
  }

  // The rows read under the cursor's filter `filter` in the order of
  // `indexId` (-1 natural), sorted.
  std::vector<std::string> Read(const std::string& filter, int32_t indexId) {
    Cursor.CurrentIndexID = indexId;
    if (!filter.empty()) {
      auto e = std::make_unique<TKRVSQLExpression>();
      e->ParseFilter(&Cursor, filter, false, false);
      Cursor.FilterExpression = std::move(e);
    }
    Cursor.ResetRecordBitmap();
    Cursor.BeforeFirst = true;
    Cursor.AfterLast = false;
    std::vector<std::string> rows;
    while (Table->GetRecord(Cursor, grmNext) == kKRVGetRecordFound) rows.push_back(RowText());
    Cursor.FilterExpression.reset();
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Every row read without a filter, kept when the condition holds on it.
  std::vector<std::string> Tested(const std::string& filter) {
    TKRVSQLExpression e;
    e.ParseFilter(&Cursor, filter, false, false);
    Cursor.CurrentIndexID = -1;
    Cursor.FilterExpression.reset();
    Cursor.ResetRecordBitmap();
    Cursor.BeforeFirst = true;
    Cursor.AfterLast = false;
    std::vector<std::string> rows;
    while (Table->GetRecord(Cursor, grmNext) == kKRVGetRecordFound) {
      e.SetRecordBuffer(Cursor.RecordBuffer, 0);
      if (e.GetBooleanValue()) rows.push_back(RowText());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  krvtest::TEngineServices FServices;
  TKRVMemoryDatabaseData FDatabase;
  krvtest::TFakeSession FSession;
  krvtest::TEngineCursor Cursor;
  TKRVMemoryTableData* Table = nullptr;
};

TEST_F(MemoryTableFilters, RandomRangesReturnTheRowsOfAFullScan) {
  ASSERT_EQ(Read("", -1).size(), 400u);
  int32_t byId = Table->IndexManager->IndexDefs().GetIndexDef(0)->ObjectID;
  int32_t byName = Table->IndexManager->IndexDefs().GetIndexDef(1)->ObjectID;
  std::mt19937 random(5);
  const char* ops[] = {"<", "<=", ">", ">=", "=", "<>"};
  const char* texts[] = {"'a'", "'ab'", "'b'", "'B'", "'ba'", "''"};
  for (int i = 0; i < 120; ++i) {
    std::string filter;
    switch (random() % 4) {
      case 0: filter = "ID " + std::string(ops[random() % 6]) + " " + std::to_string(static_cast<int>(random() % 21) - 10); break;
      case 1: filter = "NAME " + std::string(ops[random() % 5]) + " " + texts[random() % 6]; break;
      case 2:
        filter = "ID >= " + std::to_string(static_cast<int>(random() % 11) - 10) + " AND ID < " +
                 std::to_string(static_cast<int>(random() % 11)) + (random() % 2 ? ".5" : "");
        break;
      default:
        filter = "NAME " + std::string(ops[random() % 5]) + " " + texts[random() % 6] + " AND ID " +
                 ops[random() % 5] + " " + std::to_string(static_cast<int>(random() % 21) - 10);
    }
    if (random() % 5 == 0) filter += random() % 2 ? " AND ID IS NOT NULL" : " AND NAME IS NULL";
    std::vector<std::string> expected = Tested(filter);
    for (int32_t order : {-1, byId, byName}) ASSERT_EQ(Read(filter, order), expected) << filter << " order " << order;
  }
}

// A cursor left on the last record must not make a scan from the start
// look cheap without the index: a narrow ID range reads only its rows
// (the record filter counts the records the scan hands it).
TEST_F(MemoryTableFilters, ANarrowRangeUsesTheIndexWhereverTheCursorStood) {
  for (int i = 0; i < 3000; ++i) {
    krvtest::FillRecord(Cursor, 1000 + i, std::string("n"));
    ASSERT_TRUE(Table->InsertRecord(Cursor));
  }
  Cursor.CurrentIndexID = -1;
  Cursor.ResetRecordBitmap();
  Cursor.BeforeFirst = false;
  Cursor.AfterLast = true;
  ASSERT_EQ(Table->GetRecord(Cursor, grmPrior), kKRVGetRecordFound);  // the last record
  int seen = 0;
  Cursor.RecordFilter.Data = &seen;
  Cursor.RecordFilter.Code = [](void* data, uint8_t*) {
    ++*static_cast<int*>(data);
    return true;
  };
  auto e = std::make_unique<TKRVSQLExpression>();
  e->ParseFilter(&Cursor, "ID >= 2000 AND ID < 2010", false, false);
  Cursor.FilterExpression = std::move(e);
  Cursor.ResetRecordBitmap();
  Cursor.BeforeFirst = true;
  Cursor.AfterLast = false;
  int rows = 0;
  while (Table->GetRecord(Cursor, grmNext) == kKRVGetRecordFound) ++rows;
  Cursor.FilterExpression.reset();
  Cursor.RecordFilter = {};
  EXPECT_EQ(rows, 10);
  EXPECT_LE(seen, 20);
}

}  // namespace
