// Filters and searches of the engine's dataset: the filter text goes to the
// cursor (here with a small stand-in expression of the form FIELD = 'text',
// so that the dataset's part shows without the SQL engine), the record
// handler is the cursor's callback, Locate and Lookup are the cursor's
// search.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "KRVTestUtil.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/foundation/KRVExpressionIntf.h"
#include "engine/foundation/KRVMetaData.h"
#include "engine/foundation/KRVVariant.h"
#include "engine/storage/KRVClientServices.h"
#include "platform/KRVCodePage.h"

using krvtest::RaisedCode;

namespace {

TKRVPlatformVariant Int(int v) { return TKRVPlatformVariant::Integer(varInteger, v); }
TKRVPlatformVariant Text(const char* v) { return TKRVPlatformVariant::AnsiText(v); }

// FIELD = 'text' (a trailing * in the text: any text starting so, when the
// cursor asks for partial compares).
class TEqualsExpression : public TKRVExpression {
 public:
  bool IsValidExpression(const std::string& text) override {
    const size_t eq = text.find(" = '");
    if (eq == std::string::npos || text.back() != '\'') return false;
    FField = text.substr(0, eq);
    FValue = text.substr(eq + 4, text.size() - eq - 5);
    return true;
  }
  TKRVVariant* GetValue(bool) override { return nullptr; }
  bool GetBooleanValue() override {
    TKRVVariant v;
    uint8_t* saved = FCursor->RecordBuffer;
    FCursor->RecordBuffer = FRecord;
    FCursor->GetFieldValue(v, FCursor->ProjectionFieldDefs->IndexOfName(FField), false);
    FCursor->RecordBuffer = saved;
    if (v.IsNull()) return false;
    std::string have = v.GetAsString(), want = FValue;
    if (FCaseInsensitive) {
      have = KRVAnsiUpperCase(have);
      want = KRVAnsiUpperCase(want);
    }
    if (FPartial && !want.empty() && want.back() == '*') {
      want.pop_back();
      return have.compare(0, want.size(), want) == 0;
    }
    return have == want;
  }
  void SetRecordBuffer(uint8_t* recordBuffer, int32_t) override { FRecord = recordBuffer; }
  bool IsEmpty() override { return FField.empty(); }
  void BindCursor(TKRVCursor* cursor, bool caseInsensitive, bool partial) override {
    FCursor = cursor;
    FCaseInsensitive = caseInsensitive;
    FPartial = partial;
  }
  void ExtractScanConditions(TKRVIndexDefs*, TKRVScanSearchConditionArray*, int32_t) override {}
  bool ExtendScanCondition(TKRVScanSearchCondition*, TKRVIndexDef*) override { return false; }
  void RemoveUsedConditions(TKRVScanSearchConditionArray*, int32_t, int32_t) override {}
  void RestoreConditionNode(TNode*) override {}

 private:
  std::string FField, FValue;
  TKRVCursor* FCursor = nullptr;
  uint8_t* FRecord = nullptr;
  bool FCaseInsensitive = false, FPartial = false;
};

std::unique_ptr<TKRVExpression> NewEquals() { return std::make_unique<TEqualsExpression>(); }

class DataSetSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Session.DatabaseName = "MEMORY";
    Session.SetConnected(true);
    TKRVFieldDefs fields;
    TKRVIndexDefs indexes;
    TKRVConstraintDefs constraints;
    TKRVFieldDef* f = fields.AddFieldDef();
    f->Name = "ID";
    f->SetDataType(aftInteger, 0);
    f = fields.AddFieldDef();
    f->Name = "NAME";
    f->SetDataType(aftString, 20);
    TKRVIndexDef* index = indexes.AddIndexDef();
    index->Name = "IX_ID";
    index->Unique = true;
    index->SetColumnCount(1);
    index->GetColumn(0)->FieldName = "ID";
    IndexDefToUniqueConstraint(*index, constraints);
    TKRVLocalCursor maker;
    maker.Session = &Session;
    maker.TableName = "WORDS";
    maker.CreateTable(fields, indexes, constraints);

    Table.EngineSession = &Session;
    Table.SetDatabaseName("MEMORY");
    Table.SetTableName("WORDS");
    Table.SetIndexName("IX_ID");
    Table.Open();
    const char* names[] = {"abc", "ABC", "abd", "xyz", "abc"};
    for (int i = 0; i < 5; ++i) Table.AppendRecord({Int(i + 1), Text(names[i])});
    Table.First();
  }
  void TearDown() override {
    Table.Close();
    KRVRegisterExpressionServices({});
    Session.SetConnected(false);
  }
  void UseStandInExpressions() { KRVRegisterExpressionServices({&NewEquals, nullptr}); }
  std::vector<int> Ids() {
    std::vector<int> ids;
    for (Table.First(); !Table.Eof(); Table.Next()) ids.push_back(Table.FieldByName("ID")->GetAsInteger());
    return ids;
  }
  int Id() { return Table.FieldByName("ID")->GetAsInteger(); }

  TKRVLocalSession Session;
  TKRVTable Table;
};

TEST_F(DataSetSearchTest, FilterTextRestrictsBrowsingOnlyWhileFiltered) {
  UseStandInExpressions();
  Table.SetFilter("NAME = 'abc'");
  EXPECT_EQ(Ids().size(), 5u);  // not filtered yet
  Table.SetFiltered(true);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 5}));
  EXPECT_EQ(Table.RecordCount(), 2);
  Table.SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 5}));
  Table.SetFilter("NAME = 'ab*'");  // partial compares unless switched off
  EXPECT_EQ(Ids(), (std::vector<int>{1, 2, 3, 5}));
  Table.SetFilterOptions(foCaseInsensitive | foNoPartialCompare);
  EXPECT_TRUE(Ids().empty());
  Table.SetFiltered(false);
  EXPECT_EQ(Ids().size(), 5u);
}

TEST_F(DataSetSearchTest, FindUsesTheFilterTextWithoutFiltering) {
  UseStandInExpressions();
  Table.SetFilter("NAME = 'abc'");
  EXPECT_TRUE(Table.FindFirst());
  EXPECT_EQ(Id(), 1);
  EXPECT_TRUE(Table.FindNext());
  EXPECT_EQ(Id(), 5);
  EXPECT_FALSE(Table.FindNext());  // last match: stays
  EXPECT_EQ(Id(), 5);
  EXPECT_TRUE(Table.FindPrior());
  EXPECT_EQ(Id(), 1);
  EXPECT_TRUE(Table.FindLast());
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(Ids().size(), 5u);  // browsing is still unrestricted
}

TEST_F(DataSetSearchTest, FilterTextThatDoesNotParseIsRefusedAndLosesNothing) {
  Table.SetFilter("= 'abc'");
  EXPECT_EQ(RaisedCode([&] { Table.SetFiltered(true); }), 30066);  // the parser's own code
  EXPECT_TRUE(Table.Active());
  EXPECT_EQ(Ids().size(), 5u);
}

TEST_F(DataSetSearchTest, HandlerAssignedWhileFilteredTakesEffectAtOnce) {
  Table.SetFiltered(true);
  Table.SetOnFilterRecord([](TKRVCustomDataSet& ds, bool& accept) {
    accept = ds.FieldByName("ID")->GetAsInteger() >= 3;
  });
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(Table.RecordCount(), 3);
  Table.SetOnFilterRecord(nullptr);
  EXPECT_EQ(Table.RecordCount(), 5);
}

TEST_F(DataSetSearchTest, LocateAndLookupWithOptions) {
  int scrolls = 0;
  Table.AfterScroll = [&](TKRVCustomDataSet&) { ++scrolls; };
  struct Case {
    const char* Name;
    TKRVLocateOptions Options;
    int Id;  // 0: not found
  } cases[] = {
      {"abd", 0, 3},
      {"ABD", 0, 0},
      {"ABD", loCaseInsensitive, 3},
      {"xy", 0, 0},
      {"xy", loPartialKey, 4},
      {"XY", loPartialKey | loCaseInsensitive, 4},
      {"nothing", loPartialKey | loCaseInsensitive, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Table.First();
    scrolls = 0;
    const bool found = Table.Locate("NAME", Text(c.Name), c.Options);
    EXPECT_EQ(found, c.Id != 0);
    EXPECT_EQ(Id(), c.Id != 0 ? c.Id : 1);  // not found: the record stays
    EXPECT_EQ(scrolls, c.Id != 0 ? 1 : 0);
  }
  Table.First();
  scrolls = 0;
  EXPECT_EQ(Table.Lookup("ID", Int(4), "NAME").AsAnsi(), "xyz");
  EXPECT_TRUE(Table.Lookup("ID", Int(99), "NAME").IsNull());
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(scrolls, 0);
  Table.Close();
  EXPECT_THROW(Table.Locate("ID", Int(1), 0), std::exception);
}

}  // namespace
