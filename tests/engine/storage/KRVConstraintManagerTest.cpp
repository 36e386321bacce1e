// The constraint manager over a model table: T (ID INTEGER, NAME STRING(20),
// AMOUNT INTEGER) with real indexes, so unique and primary-key checks ask a
// real B-tree.
#include "engine/storage/KRVConstraintManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KRVModelTable.h"
#include "KRVTestUtil.h"

using krvtest::RaisedCode;

namespace {

// Lies outside the int32_t range that Record casts to, so the marker can't collide with a value a
// test stores in ID or AMOUNT.
constexpr int64_t kNull = INT64_MIN;

// Each test gets a fresh table with no indexes or constraints, and adds its own through AddIndex
// and SetDefs. All helpers share Cursor and its single record buffer, so building a new record
// overwrites the previous one.
class ConstraintManager : public ::testing::Test {
 protected:
  void SetUp() override {
    FSession.SessionID = 0;
    FTable = new krvtest::TModelTable(&FDatabase, &FPages);
    FTable->TableName = "T";
    FDatabase.AddTableData(FTable);
    // The order of these three calls matters to Record, which clears null bits by position: ID is
    // bit 0, NAME bit 1 and AMOUNT bit 2 of the first record byte.
    FTable->AddField("ID", aftInteger, 0);
    FTable->AddField("NAME", aftString, 20);
    FTable->AddField("AMOUNT", aftInteger, 0);
    FTable->Open();
    Cursor.Session = &FSession;
    Cursor.Attach(FTable);
    Cursor.RecordBuffer = Cursor.AllocRecordBuffer();
  }
  void TearDown() override { Cursor.FreeRecordBuffer(Cursor.RecordBuffer); }

  TKRVBaseConstraintManager& Manager() { return *FTable->ConstraintManager; }
  const TKRVFieldDef& Field(const char* name) { return *FTable->FieldManager->FieldDefs.FindFieldDef(name); }

  // Goes through the table rather than the index manager alone, so a unique or primary index also
  // brings its own constraint into the manager. The column count has to be set before GetColumn
  // can hand out the slots to fill.
  void AddIndex(const char* name, std::initializer_list<const char*> columns, bool unique, bool primary) {
    TKRVIndexDef def;
    def.Name = name;
    def.Unique = unique;
    def.Primary = primary;
    def.SetColumnCount(static_cast<int32_t>(columns.size()));
    int32_t i = 0;
    for (const char* c : columns) def.GetColumn(i++)->FieldName = c;
    FTable->AddIndex(def, Cursor);
  }

  // Cursor's record buffer: a nullptr name or kNull leaves that field NULL.
  uint8_t* Record(int64_t id, const char* name, int64_t amount) {
    uint8_t* r = Cursor.RecordBuffer;
    Cursor.InitRecordBuffer(r, false);
    if (id != kNull) {
      // A set bit means NULL, so storing a value takes two steps: clear the field's bit, then
      // write the bytes at its offset. Without the first step the field would still read as NULL.
      r[0] &= static_cast<uint8_t>(~1);
      KRVPutI32LE(r + Field("ID").Offset, static_cast<int32_t>(id));
    }
    if (name) {
      r[0] &= static_cast<uint8_t>(~2);
      // The copy includes the terminating zero and has no length check, so names must fit the
      // 20-character column.
      std::memcpy(r + Field("NAME").Offset, name, std::strlen(name) + 1);
    }
    if (amount != kNull) {
      r[0] &= static_cast<uint8_t>(~4);
      KRVPutI32LE(r + Field("AMOUNT").Offset, static_cast<int32_t>(amount));
    }
    return r;
  }
  // Leaves the inserted record in Cursor.RecordBuffer and its id in Cursor.RecordID, which the
  // update test relies on.
  void Insert(int64_t id, const char* name, int64_t amount) {
    Record(id, name, amount);
    FTable->InsertRecord(Cursor);
  }
  // Checks the record already in the buffer as an insert, without storing it. The first two true
  // flags switch on key checks and raising, the last one marks an insert, and there is no old
  // record to pass. Returns the raised code, or 0 when the record passes.
  int32_t CheckInsert(std::string* message = nullptr) {
    return RaisedCode(
        [&] { Manager().CheckConstraints(0, Cursor.RecordBuffer, true, true, TKRVRecordID{}, true, nullptr); }, message);
  }
  void SetDefs(const std::function<void(TKRVConstraintDefs&)>& fill) {
    TKRVConstraintDefs defs;
    fill(defs);
    FTable->SetConstraintDefs(defs);
  }

  krvtest::TFakeSession FSession;
  krvtest::TModelTableServices FServices;
  krvtest::TFakeDatabaseData FDatabase;
  krvtest::TMapPageManager FPages{512};
  krvtest::TModelTable* FTable = nullptr;
  krvtest::TTableCursor Cursor;
};

TEST_F(ConstraintManager, UnnamedConstraintsGetAutomaticNames) {
  SetDefs([](TKRVConstraintDefs& defs) {
    defs.AddNotNull()->TargetName = "NAME";
    // Differs from the first target only in case, yet its automatic name must still be made
    // distinct, so name clashes ignore case. The result keeps the spelling given, followed by a
    // number, such as $C_NotNull$T$name17.
    defs.AddNotNull()->TargetName = "name";
    defs.AddCheck()->TargetName = "AMOUNT";
  });
  const TKRVConstraintDefs& defs = Manager().ConstraintDefs;
  EXPECT_EQ(defs.GetObjectDef(0)->Name, "$C_NotNull$T$NAME");
  const std::string second = defs.GetObjectDef(1)->Name;
  const std::string base = "$C_NotNull$T$name";
  ASSERT_GT(second.size(), base.size());
  EXPECT_EQ(second.substr(0, base.size()), base);
  int suffix = std::stoi(second.substr(base.size()));
  EXPECT_GE(suffix, 0);
  EXPECT_LE(suffix, 65534);
  EXPECT_EQ(defs.GetObjectDef(2)->Name, "$C_Check$T$AMOUNT");
  // Binding has also resolved the column name to the field's object id.
  EXPECT_EQ(defs.GetConstraintDef(0)->TargetID, Field("NAME").ObjectID);

  TKRVConstraintDefs unnamed;
  TKRVConstraintDefUnique* u = unnamed.AddUnique();
  u->Name = "";
  // The index exists before the definitions are set, so 30038 comes from the empty name and not
  // from a missing target.
  AddIndex("BY_ID", {"ID"}, false, false);
  u->TargetName = "BY_ID";
  EXPECT_EQ(RaisedCode([&] { FTable->SetConstraintDefs(unnamed); }), 30038);
}

TEST_F(ConstraintManager, BindingRefusesWhatTheTableDoesNotHave) {
  AddIndex("BY_ID", {"ID"}, false, false);
  struct TCase {
    const char* Name;
    std::function<void(TKRVConstraintDefs&)> Fill;
    int32_t Code;
  } cases[] = {
      {"not null column", [](TKRVConstraintDefs& d) { d.AddNotNull()->TargetName = "NOPE"; }, 30027},
      {"primary index",
       [](TKRVConstraintDefs& d) {
         auto* c = d.AddPrimary();
         c->Name = "P";
         c->TargetName = "NOPE";
       },
       30325},
      {"unique index",
       [](TKRVConstraintDefs& d) {
         auto* c = d.AddUnique();
         c->Name = "U";
         c->TargetName = "NOPE";
       },
       30326},
      {"primary column",
       [](TKRVConstraintDefs& d) {
         auto* c = d.AddPrimary();
         c->Name = "P";
         // The target index is real here, so binding gets past the index lookup and fails on the
         // column instead.
         c->TargetName = "BY_ID";
         c->Columns.push_back({"NOPE", 0});
       },
       30331},
      {"unique column",
       [](TKRVConstraintDefs& d) {
         auto* c = d.AddUnique();
         c->Name = "U";
         c->TargetName = "BY_ID";
         c->Columns.push_back({"NOPE", 0});
       },
       30332},
  };
  for (const TCase& c : cases) EXPECT_EQ(RaisedCode([&] { SetDefs(c.Fill); }), c.Code) << c.Name;
  TKRVConstraintDefNotNull odd;
  // 1 is no constraint type that binding handles. Calling BindConstraint directly reaches that
  // branch with an otherwise ordinary definition.
  odd.ConstraintType = 1;
  EXPECT_EQ(RaisedCode([&] { Manager().BindConstraint(odd); }), 30037);
}

TEST_F(ConstraintManager, EachViolationHasItsCodeAndText) {
  SetDefs([](TKRVConstraintDefs& defs) {
    auto* n = defs.AddNotNull();
    n->Name = "NN";
    n->TargetName = "NAME";
    auto* c = defs.AddCheck();
    c->Name = "CK";
    c->TargetName = "AMOUNT";
    c->MinValue.SetAsInteger(0);
    c->MaxValue.SetAsInteger(100);
  });
  // Both indexes are added without constraint names, so the texts below expect names built from
  // the columns, such as C_PK$ID$AMOUNT.
  AddIndex("PK", {"ID", "AMOUNT"}, true, true);
  AddIndex("U_NAME", {"NAME"}, true, false);
  Insert(1, "ann", 10);
  // Each failing row breaks one rule only, so the expected code doesn't depend on the order of
  // checks. For example, {1, "bob", 10} repeats the key (1, 10) but has a free name, while {2,
  // "ann", 10} has a free key and a taken name.
  struct TCase {
    int64_t Id;
    const char* Name;
    int64_t Amount;
    int32_t Code;
    const char* Text;
  } cases[] = {
      {2, nullptr, 5, 30026, "Constraint 'NN' violated. Value in field 'NAME' cannot be null"},
      {2, "bob", -1, 30029, "Constraint 'CK' violated. Value in field 'AMOUNT' cannot be lower than '0'"},
      {2, "bob", 101, 30030, "Constraint 'CK' violated. Value in field 'AMOUNT' cannot be greater than '100'"},
      {kNull, "bob", kNull, 30330, "Constraint 'C_PK$ID$AMOUNT' violated. Value in field 'ID,AMOUNT' cannot be null"},
      {1, "bob", 10, 30319, "Primary Key constraint 'C_PK$ID$AMOUNT' violated. Duplicate found."},
      {2, "ann", 10, 30320, "Constraint unique 'C_Unique$NAME' violated. Duplicate found."},
      // Passing: a NULL amount skips the check; one key column NULL is no
      // NULL key; every bound and key free.
      {2, "bob", kNull, 0, ""},
      {kNull, "bob", 10, 0, ""},
      {2, "bob", 100, 0, ""},
  };
  for (const TCase& c : cases) {
    Record(c.Id, c.Name, c.Amount);
    std::string message;
    EXPECT_EQ(CheckInsert(&message), c.Code) << c.Text;
    // Passing rows have code 0 and no message to compare.
    if (c.Code) { EXPECT_NE(message.find(c.Text), std::string::npos) << message; }
  }
  // Without raising, the first violation answers false; without key checks
  // the duplicate passes.
  Record(1, "ann", 10);
  EXPECT_FALSE(Manager().CheckConstraints(0, Cursor.RecordBuffer, true, false, TKRVRecordID{}, true, nullptr));
  EXPECT_TRUE(Manager().CheckConstraints(0, Cursor.RecordBuffer, false, true, TKRVRecordID{}, true, nullptr));
  // A NULL name breaks the not-null rule, which still applies when key checks are off.
  Record(1, nullptr, 10);
  EXPECT_FALSE(Manager().CheckConstraints(0, Cursor.RecordBuffer, false, false, TKRVRecordID{}, true, nullptr));
}

TEST_F(ConstraintManager, AnUpdateKeepingItsOwnKeyIsNoDuplicate) {
  AddIndex("U_NAME", {"NAME"}, true, false);
  Insert(1, "ann", 10);
  Insert(2, "bob", 20);
  // The old record has to be copied out now, because the next Record call reuses the same buffer.
  // It still holds record 2 from the last Insert, matching the id saved below.
  std::vector<uint8_t> old(Cursor.RecordBuffer, Cursor.RecordBuffer + Cursor.RecordBufferSize);
  TKRVRecordID id = Cursor.RecordID;
  // Only AMOUNT changes. The unique index already holds "bob", but under this record's own id, so
  // it is no duplicate; "ann" further down belongs to record 1 and is.
  Record(2, "bob", 99);
  EXPECT_TRUE(Manager().CheckConstraints(0, Cursor.RecordBuffer, true, true, id, false, old.data()));
  Record(2, "ann", 20);
  EXPECT_EQ(RaisedCode([&] { Manager().CheckConstraints(0, Cursor.RecordBuffer, true, true, id, false, old.data()); }),
            30320);
}

TEST_F(ConstraintManager, AViolationLeavesTheTableAndItsIndexesUnchanged) {
  AddIndex("U_NAME", {"NAME"}, true, false);
  AddIndex("BY_AMOUNT", {"AMOUNT"}, false, false);
  Insert(1, "ann", 10);
  Insert(2, "bob", 20);
  // Amount 30 is free in BY_AMOUNT, so if the refused insert had touched that index, the walk
  // below would return a third value.
  Record(3, "ann", 30);
  EXPECT_EQ(RaisedCode([&] { FTable->InsertRecord(Cursor); }), 30320);
  EXPECT_EQ(FTable->RecordManager->RecordCount, 2);
  // Walking the amount index still finds exactly the two records.
  Cursor.SetIndexName("BY_AMOUNT");
  // Places the cursor ahead of the first key, so the first grmNext returns the lowest amount.
  Cursor.BeforeFirst = true;
  Cursor.AfterLast = false;
  std::vector<int32_t> amounts;
  while (Cursor.GetRecord(grmNext) == kKRVGetRecordFound)
    amounts.push_back(KRVGetI32LE(Cursor.RecordBuffer + Field("AMOUNT").Offset));
  EXPECT_EQ(amounts, (std::vector<int32_t>{10, 20}));
}

TEST_F(ConstraintManager, IndexConstraintsFollowTheirIndexes) {
  AddIndex("U_NAME", {"NAME"}, true, false);
  AddIndex("PLAIN", {"AMOUNT"}, false, false);
  // Two indexes but one constraint: the plain index adds none.
  ASSERT_EQ(Manager().ConstraintDefs.GetCount(), 1);
  // Refers into the manager's own list, so c and unique must not be used once the last delete has
  // removed the constraint.
  const TKRVConstraintDef& c = *Manager().ConstraintDefs.GetConstraintDef(0);
  EXPECT_EQ(c.Name, "C_Unique$NAME");
  const auto& unique = static_cast<const TKRVConstraintDefUnique&>(c);
  ASSERT_EQ(unique.Columns.size(), 1u);
  EXPECT_EQ(unique.Columns[0].FieldObjectID, Field("NAME").ObjectID);
  int32_t plainId = FTable->IndexManager->IndexDefs().FindByName("PLAIN")->ObjectID;
  // Deleting by the id of an index without a constraint must leave the other constraint alone.
  Manager().DeleteIndexConstraint(plainId);
  EXPECT_EQ(Manager().ConstraintDefs.GetCount(), 1);
  Manager().DeleteIndexConstraint(c.TargetID);
  EXPECT_EQ(Manager().ConstraintDefs.GetCount(), 0);
}

TEST_F(ConstraintManager, TargetsMissingAtCheckTimeAreReported) {
  AddIndex("PK", {"ID"}, true, true);
  // This is the manager's live list, not a copy. Editing it directly skips binding, which would
  // refuse an unknown target before any check could run.
  TKRVConstraintDefs& defs = Manager().ConstraintDefs;
  struct TCase {
    uint8_t Type;
    int32_t Code;
  } cases[] = {{kKRVConstraintNotNull, 30024}, {kKRVConstraintCheck, 30028}, {kKRVConstraintPrimary, 30329}};
  for (const TCase& c : cases) {
    defs.Clear();
    if (c.Type == kKRVConstraintPrimary) {
      // Clear has dropped the constraint that came with PK, so it is built again from the index
      // definition. Its index stays valid; only the column id is then broken.
      FTable->ConstraintManager->AddIndexConstraint(*FTable->IndexManager->IndexDefs().GetIndexDef(0));
      static_cast<TKRVConstraintDefUnique*>(defs.GetConstraintDef(0))->Columns[0].FieldObjectID = 9999;
    } else {
      TKRVConstraintDef* def = c.Type == kKRVConstraintNotNull ? static_cast<TKRVConstraintDef*>(defs.AddNotNull())
                                                               : defs.AddCheck();
      def->TargetID = 9999;
    }
    Record(1, "x", 1);
    EXPECT_EQ(CheckInsert(), c.Code);
  }
  // The loop ends with the primary case, so the list still holds that one definition. Changing its
  // type to an unknown one gives 30036 at check time, where binding gives 30037.
  defs.GetConstraintDef(0)->ConstraintType = 1;
  EXPECT_EQ(CheckInsert(), 30036);
}

}  // namespace
