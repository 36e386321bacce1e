/*
 * Checks the conversions between three forms of table definitions: the dataset's, the advanced and
 * the engine's. The engine form keeps NOT NULL, CHECK and primary key as constraints apart from
 * the fields, so AdvDefsToEngineDefs splits an advanced definition in two and EngineDefsToAdvDefs
 * joins the parts again by object id. BindAsTable gives out those ids and has to run between the
 * two calls. Index definitions are converted on their own, with column names, directions and key
 * sizes held as separated text in the advanced form. Failures are checked by their message through
 * RaisedMessage, or by the exception's type.
 */
#include "engine/client/KRVAdvDefs.h"

#include <gtest/gtest.h>

#include "engine/foundation/KRVExcept.h"
#include "engine/foundation/KRVTypesRoutines.h"
#include "platform/KRVConvertError.h"

namespace {

// Gives the message of the EKRVException the action raises. With no exception the fixed text comes
// back, so a comparison with an expected message fails readably; an exception of an unrelated type
// passes through to the test framework.
std::string RaisedMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const EKRVException& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// A patients table in the advanced form: an auto-increment key, a
// required name with a default, a checked age, a compressed memo.
void FillPatients(TKRVAdvFieldDefs& defs) {
  // The tests reach these definitions by position: 0 ID, 1 LastName, 2 Age, 3 Notes, 4 RowGuid. A
  // new field belongs at the end, and the counts and the expected constraints have to follow it.
  TKRVAdvFieldDef* id = defs.Add();
  id->Name = "ID";
  id->DataType = aftAutoInc;
  // The increment 5 and the maximum 1000000 differ from the defaults 1 and INT64_MAX, so a
  // conversion that drops either of them is noticed.
  id->AutoincIncrement = 5;
  id->AutoincInitialValue = 100;
  id->AutoincMinValue = 1;
  id->AutoincMaxValue = 1000000;
  id->AutoincCycled = true;
  TKRVAdvFieldDef* name = defs.Add();
  name->Name = "LastName";
  name->DataType = aftString;
  name->Size = 40;
  name->Required = true;
  name->DefaultValue.SetAsString("UNKNOWN");
  TKRVAdvFieldDef* age = defs.Add();
  age->Name = "Age";
  age->DataType = aftSmallInt;
  // A lower bound of 0 is a set value and not null; it has to come through as a limit, while the
  // fields without bounds stay null.
  age->MinValue.SetAsSmallInt(0);
  age->MaxValue.SetAsSmallInt(150);
  TKRVAdvFieldDef* notes = defs.Add();
  notes->Name = "Notes";
  notes->DataType = aftMemo;
  notes->BlobCompressionAlgorithm = 2;
  notes->BlobCompressionLevel = 9;
  // Not the default of 102400, so that a lost block size shows.
  notes->BlobBlockSize = 4096;
  TKRVAdvFieldDef* key = defs.Add();
  key->Name = "RowGuid";
  key->DataType = aftGuid;
}

// Null values must agree in their data type as well. The text is read only when both sides hold a
// value, so a null on one side is reported by the first check alone.
void ExpectSameValue(const TKRVVariant& a, const TKRVVariant& b, const std::string& what) {
  EXPECT_EQ(a.IsNull(), b.IsNull()) << what;
  EXPECT_EQ(a.DataType(), b.DataType()) << what;
  if (!a.IsNull() && !b.IsNull()) {
    EXPECT_EQ(a.GetAsString(), b.GetAsString()) << what;
  }
}

// Compares what a definition says about its field. FieldNo is left out on purpose: the way back
// from the engine form puts the object id there, which the source never had.
void ExpectSameAdvField(const TKRVAdvFieldDef& a, const TKRVAdvFieldDef& b) {
  EXPECT_EQ(a.Name, b.Name);
  EXPECT_EQ(a.DataType, b.DataType) << a.Name;
  EXPECT_EQ(a.Size, b.Size) << a.Name;
  EXPECT_EQ(a.Required, b.Required) << a.Name;
  ExpectSameValue(a.DefaultValue, b.DefaultValue, a.Name + " default");
  ExpectSameValue(a.MinValue, b.MinValue, a.Name + " min");
  ExpectSameValue(a.MaxValue, b.MaxValue, a.Name + " max");
  EXPECT_EQ(a.AutoincIncrement, b.AutoincIncrement) << a.Name;
  EXPECT_EQ(a.AutoincInitialValue, b.AutoincInitialValue) << a.Name;
  EXPECT_EQ(a.AutoincMinValue, b.AutoincMinValue) << a.Name;
  EXPECT_EQ(a.AutoincMaxValue, b.AutoincMaxValue) << a.Name;
  EXPECT_EQ(a.AutoincCycled, b.AutoincCycled) << a.Name;
  EXPECT_EQ(a.BlobCompressionAlgorithm, b.BlobCompressionAlgorithm) << a.Name;
  EXPECT_EQ(a.BlobCompressionLevel, b.BlobCompressionLevel) << a.Name;
  EXPECT_EQ(a.BlobBlockSize, b.BlobBlockSize) << a.Name;
}

// What the table does when the definitions join it: object ids for the
// fields, and the constraints bound to their columns by id.
void BindAsTable(TKRVFieldDefs& fields, TKRVConstraintDefs& constraints) {
  for (int32_t i = 0; i < fields.GetCount(); ++i) {
    // Ids from 100 up cannot be mistaken for positions, which run from 0: a conversion that mixed
    // the two up would find no column.
    fields.GetFieldDef(i)->ObjectID = 100 + i;
    fields.GetFieldDef(i)->TableFieldNo = i;
  }
  for (int32_t i = 0; i < constraints.GetCount(); ++i) {
    TKRVConstraintDef* c = constraints.GetConstraintDef(i);
    // Only these two kinds name a column. The target of a primary key constraint is an index,
    // which a search among the fields would not find. The named column must exist, as the result
    // is used at once; for the patients table the check on Age gets id 102.
    if (c->ConstraintType == kKRVConstraintNotNull || c->ConstraintType == kKRVConstraintCheck) {
      c->TargetID = fields.FindFieldDef(c->TargetName)->ObjectID;
    }
  }
}

TEST(TKRVAdvFieldDef, DefaultsAndAssignCopiesTheValues) {
  TKRVAdvFieldDefs defs;
  TKRVAdvFieldDef* fresh = defs.Add();
  EXPECT_EQ(fresh->FieldNo, -1);
  EXPECT_EQ(fresh->AutoincIncrement, 1);
  EXPECT_EQ(fresh->AutoincMaxValue, INT64_MAX);
  EXPECT_EQ(fresh->BlobBlockSize, 102400);
  EXPECT_TRUE(fresh->DefaultValue.IsNull() && fresh->MinValue.IsNull() && fresh->MaxValue.IsNull());

  TKRVAdvFieldDefs source;
  FillPatients(source);
  TKRVAdvFieldDefs copy;
  // One definition is there before the Assign, so equal counts afterwards show that Assign
  // replaces the list and does not append to it.
  copy.Add();
  copy.Assign(source);
  ASSERT_EQ(copy.GetCount(), source.GetCount());
  for (int32_t i = 0; i < copy.GetCount(); ++i) ExpectSameAdvField(*copy.GetItem(i), *source.GetItem(i));
  // The source changes after the copy was made; the copy still has "UNKNOWN" and 0, so the values
  // are its own and not shared.
  source.GetItem(1)->DefaultValue.SetAsString("CHANGED");
  source.GetItem(2)->MinValue.SetAsSmallInt(7);
  EXPECT_EQ(copy.GetItem(1)->DefaultValue.GetAsString(), "UNKNOWN");
  EXPECT_EQ(copy.GetItem(2)->MinValue.GetAsSmallInt(), 0);
}

TEST(TKRVAdvFieldDefs, FindAndDeleteByName) {
  TKRVAdvFieldDefs defs;
  FillPatients(defs);
  defs.Add()->Name = "\xC9tat";  // "État" in 1252
  EXPECT_EQ(defs.Find("lastname"), defs.GetItem(1));
  // The stored name begins with byte C9 and the searched one with E9. Upper-casing a to z turns
  // only "tat" into "TAT", so the first bytes still differ. DeleteByName below treats the two
  // bytes as one letter and does find the field.
  EXPECT_EQ(defs.Find("\xE9tat"), nullptr);  // Find upper-cases a to z only
  defs.DeleteByName("\xE9TAT");               // the code page's rules
  defs.DeleteByName("notes");
  // Five patient fields and the added one make six, less the two deleted.
  EXPECT_EQ(defs.GetCount(), 4);
  EXPECT_EQ(defs.Find("Notes"), nullptr);
  // A missing name is an error for DeleteByName, where Find answers nullptr.
  EXPECT_EQ(RaisedMessage([&] { defs.DeleteByName("Fax"); }), "Field 'Fax' not found - Native error: 30349");
}

TEST(TKRVAdvIndexDefs, AssignCanLeaveTemporaryIndexesOut) {
  TKRVAdvIndexDefs source;
  // The flag is not the only sign of a temporary index: ByAge goes by its flag, the third and
  // fourth by the word "temporary" in their names, in upper or lower case. "Temp" is not the whole
  // word, so that index stays.
  const struct {
    const char* name;
    bool temporary;
    bool kept;
  } cases[] = {{"ByName", false, true}, {"ByAge", true, false}, {"Temporary_Index_1", false, false},
               {"mytemporaryidx", false, false}, {"Temp", false, true}};
  for (const auto& c : cases) {
    TKRVAdvIndexDef* def = source.Add();
    def->Name = c.name;
    def->Temporary = c.temporary;
  }
  TKRVAdvIndexDefs all, kept;
  all.Assign(source, false);
  kept.Assign(source, true);
  EXPECT_EQ(all.GetCount(), 5);
  std::vector<std::string> keptNames;
  for (int32_t i = 0; i < kept.GetCount(); ++i) keptNames.push_back(kept.GetItem(i)->Name);
  EXPECT_EQ(keptNames, (std::vector<std::string>{"ByName", "Temp"}));
}

TEST(AdvDefsToEngineDefs, FieldsConstraintsAndIndexConstraints) {
  TKRVAdvFieldDefs adv;
  FillPatients(adv);
  adv.GetItem(3)->BlobBlockSize = 0;  // none given
  TKRVIndexDefs indexes;
  TKRVIndexDef* primary = indexes.AddIndexDef();
  primary->Name = "PK";
  primary->ObjectID = 9;
  primary->Primary = true;
  primary->SetColumns({"ID", "Page"}, {"ASC", "ASC"}, {"CASE", "CASE"});
  TKRVIndexDef* plain = indexes.AddIndexDef();
  plain->Name = "ByName";
  plain->SetColumns({"LastName"}, {"ASC"}, {"CASE"});

  TKRVFieldDefs fields;
  TKRVConstraintDefs constraints;
  constraints.AddNotNull();  // cleared first
  AdvDefsToEngineDefs(adv, fields, &indexes, false, constraints);
  ASSERT_EQ(fields.GetCount(), 5);
  const TKRVFieldDef& id = *fields.GetFieldDef(0);
  EXPECT_EQ(id.AdvancedType, aftAutoInc);
  EXPECT_EQ(id.BaseType, AdvancedTypeToBaseType(aftAutoInc));
  EXPECT_EQ(id.AutoincIncrement, 5);
  EXPECT_EQ(id.AutoincInitialValue, 100);
  EXPECT_EQ(id.AutoincMinValue, 1);
  EXPECT_EQ(id.AutoincMaxValue, 1000000);
  EXPECT_TRUE(id.AutoincCycled);
  const TKRVFieldDef& name = *fields.GetFieldDef(1);
  EXPECT_EQ(name.Size, 40);
  // The advanced definition gives only the size; a string of 40 takes 41 bytes, one more than its
  // length.
  EXPECT_EQ(name.DataSize, 41);  // the sizes are worked out
  EXPECT_EQ(name.DefaultValue.GetAsString(), "UNKNOWN");
  const TKRVFieldDef& notes = *fields.GetFieldDef(3);
  EXPECT_EQ(notes.BlobCompressionAlgorithm, 2);
  EXPECT_EQ(notes.BlobCompressionMode, 9);
  // The 0 set above does not reach the engine form; it becomes the default block size.
  EXPECT_EQ(notes.BlobBlockSize, 102400);

  // NOT NULL on LastName, CHECK on Age, the primary key; no constraint for
  // the plain index.
  ASSERT_EQ(constraints.GetCount(), 3);
  EXPECT_EQ(constraints.GetConstraintDef(0)->ConstraintType, kKRVConstraintNotNull);
  EXPECT_EQ(constraints.GetConstraintDef(0)->TargetName, "LastName");
  // Constraints come in the order of the fields, with the one for the index last. The cast relies
  // on that: position 1 must be the check on Age.
  const auto* check = static_cast<const TKRVConstraintDefCheck*>(constraints.GetConstraintDef(1));
  EXPECT_EQ(check->ConstraintType, kKRVConstraintCheck);
  EXPECT_EQ(check->TargetName, "Age");
  EXPECT_EQ(check->MinValue.GetAsSmallInt(), 0);
  EXPECT_EQ(check->MaxValue.GetAsSmallInt(), 150);
  const TKRVConstraintDef* pk = constraints.GetConstraintDef(2);
  EXPECT_EQ(pk->ConstraintType, kKRVConstraintPrimary);
  // Built from "C_", the index name and the key columns, with a "$" before each column. The names
  // come from the index definition alone: Page is not among the patient fields and is taken as it
  // stands.
  EXPECT_EQ(pk->Name, "C_PK$ID$Page");
  EXPECT_EQ(pk->TargetName, "PK");
  // The target is the index and not a column, so this is the index's ObjectID.
  EXPECT_EQ(pk->TargetID, 9);

  // With true as the fourth argument no constraints are made, although LastName is required and
  // Age has bounds, and the three from before are gone. The fields are replaced too: five, not
  // ten. The index list may be null.
  AdvDefsToEngineDefs(adv, fields, nullptr, true, constraints);
  EXPECT_EQ(fields.GetCount(), 5);
  EXPECT_EQ(constraints.GetCount(), 0);
}

// Advanced -> engine (as the table stores them) -> advanced gives the same
// definitions; only what the engine does not keep changes (a block size of
// 0 comes back as 102400, an unknown compression as none).
TEST(EngineDefsToAdvDefs, RoundTripThroughTheEngineForm) {
  TKRVAdvFieldDefs adv;
  FillPatients(adv);
  TKRVFieldDefs fields;
  TKRVConstraintDefs constraints;
  AdvDefsToEngineDefs(adv, fields, nullptr, false, constraints);
  // The way back looks columns up by id, so the constraints need their TargetID before it runs.
  BindAsTable(fields, constraints);
  TKRVAdvFieldDefs back;
  // The same list serves as the visible fields and as the table's, as this cursor shows every
  // column in table order.
  EngineDefsToAdvDefs(fields, fields, constraints, back);
  ASSERT_EQ(back.GetCount(), adv.GetCount());
  for (int32_t i = 0; i < back.GetCount(); ++i) {
    ExpectSameAdvField(*back.GetItem(i), *adv.GetItem(i));
    // The field number of the advanced form is the engine's object id, not the position.
    EXPECT_EQ(back.GetItem(i)->FieldNo, 100 + i);
  }

  fields.GetFieldDef(3)->BlobCompressionAlgorithm = 7;
  // The list still holds the five definitions of the first pass. Item 3 can read 0 instead of the
  // earlier 2 only because the conversion empties the list first.
  EngineDefsToAdvDefs(fields, fields, constraints, back);
  EXPECT_EQ(back.GetItem(3)->BlobCompressionAlgorithm, 0);
}

// A cursor that shows only some columns, in another order: the constraint
// reaches the visible field over its table column.
TEST(EngineDefsToAdvDefs, ConstraintsFindTheirColumnThroughTheTableFieldNumber) {
  TKRVAdvFieldDefs adv;
  FillPatients(adv);
  TKRVFieldDefs table;
  TKRVConstraintDefs constraints;
  AdvDefsToEngineDefs(adv, table, nullptr, false, constraints);
  BindAsTable(table, constraints);
  TKRVFieldDefs visible;
  // The check on Age has target id 102, which is table column 2, and the visible field with
  // TableFieldNo 2 stands at position 0. Matching by position would look for Age at position 2,
  // where this cursor has nothing.
  for (int32_t column : {2, 1}) {  // Age, LastName
    TKRVFieldDef* def = visible.AddFieldDef();
    def->Assign(*table.GetFieldDef(column));
    def->TableFieldNo = column;
  }
  TKRVAdvFieldDefs back;
  EngineDefsToAdvDefs(visible, table, constraints, back);
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_EQ(back.GetItem(0)->Name, "Age");
  EXPECT_FALSE(back.GetItem(0)->Required);
  EXPECT_EQ(back.GetItem(0)->MaxValue.GetAsSmallInt(), 150);
  EXPECT_TRUE(back.GetItem(1)->Required);
  EXPECT_TRUE(back.GetItem(1)->MinValue.IsNull());
}

// A constraint built straight on the base class, of a kind the conversion to the advanced form
// refuses. It lets the last case below reach that error.
class TOddConstraint : public TKRVConstraintDef {
 public:
  TOddConstraint() : TKRVConstraintDef(1) {}
};

TEST(EngineDefsToAdvDefs, ConstraintErrors) {
  TKRVFieldDefs table;
  table.AddFieldDef()->SetDataType(aftInteger, 0);
  // The only id in the table, so that targets 77 and 78 are sure to miss.
  table.GetFieldDef(0)->ObjectID = 5;
  TKRVAdvFieldDefs adv;
  {
    TKRVConstraintDefs constraints;
    // A missing column gives the same wording for NOT NULL and CHECK; the native error, 30032 here
    // and 30031 below, tells which kind of constraint it was.
    constraints.AddNotNull()->TargetID = 77;
    EXPECT_EQ(RaisedMessage([&] { EngineDefsToAdvDefs(table, table, constraints, adv); }),
              "Field #77 not found - Native error: 30032");
  }
  {
    TKRVConstraintDefs constraints;
    constraints.AddCheck()->TargetID = 78;
    EXPECT_EQ(RaisedMessage([&] { EngineDefsToAdvDefs(table, table, constraints, adv); }),
              "Field #78 not found - Native error: 30031");
  }
  {
    TKRVConstraintDefs constraints;
    constraints.InternalAdd(std::make_unique<TOddConstraint>());
    EXPECT_EQ(RaisedMessage([&] { EngineDefsToAdvDefs(table, table, constraints, adv); }),
              "Not implemented yet - Native error: 30039");
  }
}

// Dataset definitions: to the advanced form and back, to the engine form,
// and from the engine form with its constraints.
TEST(FieldDefConversions, DatasetEngineAndAdvancedForms) {
  TKRVDataFieldDefs data;
  data.Add("ID", ftAutoInc, 0, true);
  data.Add("Code", ftFixedChar, 7, true);
  data.Add("Name", ftString, 40, false);
  data.Add("Amount", ftCurrency, 0, false);
  data.Add("Photo", ftGraphic, 0, false);
  data.Add("Key", ftGuid, 38, false);

  TKRVAdvFieldDefs adv;
  FieldDefsToAdvFieldDefs(data, adv);
  // The fixed-length type has another name in the advanced form. The loop below shows that it
  // comes back as ftFixedChar with its size of 7.
  EXPECT_EQ(adv.GetItem(1)->DataType, aftChar);
  EXPECT_EQ(adv.GetItem(4)->DataType, aftGraphic);
  TKRVDataFieldDefs back;
  AdvFieldDefsToFieldDefs(adv, back);
  ASSERT_EQ(back.Count(), data.Count());
  for (int i = 0; i < data.Count(); ++i) {
    EXPECT_EQ(back[i].Name, data[i].Name);
    EXPECT_EQ(back[i].DataType, data[i].DataType) << data[i].Name;
    EXPECT_EQ(back[i].Size, data[i].Size) << data[i].Name;
    EXPECT_EQ(back[i].Required, data[i].Required) << data[i].Name;
  }

  TKRVFieldDefs engine;
  FieldDefsToEngineDefs(data, engine);
  EXPECT_EQ(engine.GetFieldDef(2)->AdvancedType, aftString);
  EXPECT_EQ(engine.GetFieldDef(2)->Size, 40);
  EXPECT_EQ(engine.GetFieldDef(3)->AdvancedType, aftCurrency);

  // From the engine: sizes only where the type is declared with one, NOT
  // NULL makes required except on the auto-increment column.
  TKRVConstraintDefs constraints;
  // FieldDefsToEngineDefs hands out no constraints, so the required flags of the dataset are not
  // in the engine fields. The test numbers the fields from 10 and adds the NOT NULL constraints
  // for ID and Code by hand.
  for (int32_t i = 0; i < engine.GetCount(); ++i) engine.GetFieldDef(i)->ObjectID = 10 + i;
  constraints.AddNotNull()->TargetID = 10;  // ID
  constraints.AddNotNull()->TargetID = 11;  // Code
  TKRVDataFieldDefs fromEngine;
  EngineDefsToFieldDefs(engine, constraints, fromEngine);
  // ID has a NOT NULL constraint and still is not required, being auto-increment. Key was declared
  // with 38, which survives the trip through the advanced form above but comes back from the
  // engine as 0; only Code and Name keep a size.
  const struct {
    int32_t size;
    bool required;
  } expected[] = {{0, false}, {7, true}, {40, false}, {0, false}, {0, false}, {0, false}};
  for (int i = 0; i < fromEngine.Count(); ++i) {
    EXPECT_EQ(fromEngine[i].Size, expected[i].size) << fromEngine[i].Name;
    EXPECT_EQ(fromEngine[i].Required, expected[i].required) << fromEngine[i].Name;
  }

  TKRVDataFieldDefs unsupported;
  unsupported.Add("V", ftVariant);
  EXPECT_THROW(FieldDefsToAdvFieldDefs(unsupported, adv), EKRVException);
  EXPECT_THROW(FieldDefsToEngineDefs(unsupported, engine), EKRVException);

  // The name is matched without regard to case, but as a whole: one letter more and it is not
  // found.
  EXPECT_TRUE(FieldDefsHaveName(data, "amount"));
  EXPECT_FALSE(FieldDefsHaveName(data, "Amounts"));
}

TEST(SplitFieldNames, CommasSemicolonsAndBlanks) {
  // Blanks around a name go, blanks inside it stay. An empty item between two separators is kept
  // as an empty name, but a separator at the end adds none: "A;;B" gives three items and "A;"
  // gives one.
  const struct {
    const char* text;
    TKRVStringList names;
  } cases[] = {
      {"A,B", {"A", "B"}},           {" A ; B ;C", {"A", "B", "C"}}, {"A;;B", {"A", "", "B"}},
      {"A;", {"A"}},                 {"", {}},                       {"Last Name,ID", {"Last Name", "ID"}},
  };
  // One list serves all the cases and starts with an entry, so SplitFieldNames has to clear it;
  // the empty text shows this best, as nothing may be left.
  TKRVStringList list{"left over"};
  for (const auto& c : cases) {
    SplitFieldNames(list, c.text);
    EXPECT_EQ(list, c.names) << c.text;
  }
}

// One advanced index to the engine form: which columns run descending or
// ignore case, and how many key bytes each keeps.
TEST(AdvIndexDefToEngineIndexDef, ColumnsDirectionsCaseAndSizes) {
  TKRVDataFieldDefs data;
  data.Add("A", ftString, 30);
  data.Add("B", ftString, 30);
  data.Add("C", ftInteger);
  // One call and what it should give: fields, desc, caseIns and sizes go in as text with the
  // options, and the three vectors hold the expected setting of each column in index order.
  struct Case {
    const char* fields;
    const char* desc;
    const char* caseIns;
    TKRVIndexOptions options;
    const char* sizes;
    std::vector<bool> descending;
    std::vector<bool> caseInsensitive;
    std::vector<int32_t> indexedSizes;
  };
  // The descending option turns all columns round only when no descending fields are named: "A;B"
  // with "B" turns B alone. Names match in any case. A column keeps 20 key bytes unless a size is
  // given, even for a string of 30; in "10;;7" the empty middle item leaves B at 20 while A gets
  // 10 and C gets 7.
  const Case cases[] = {
      {"A;B", "", "", ixDescending, "", {true, true}, {false, false}, {20, 20}},
      {"A;B", "B", "", ixDescending, "", {false, true}, {false, false}, {20, 20}},
      {"A,B", "b", "a", 0, "", {false, true}, {true, false}, {20, 20}},
      {"A;B;C", "", "", ixCaseInsensitive, "10;;7", {false, false, false}, {true, true, true}, {10, 20, 7}},
      {"a", "", "", 0, "30", {false}, {false}, {30}},
  };
  for (const Case& c : cases) {
    TKRVIndexDef def;
    AdvIndexDefToEngineIndexDef(def, "ix", c.fields, data, c.sizes, c.caseIns, c.desc, false, c.options);
    // Ends the test on a wrong count, since the loop uses the column number to index the expected
    // vectors.
    ASSERT_EQ(def.GetColumnCount(), static_cast<int32_t>(c.descending.size())) << c.fields;
    for (int32_t i = 0; i < def.GetColumnCount(); ++i) {
      EXPECT_EQ(def.GetColumn(i)->Descending, c.descending[i]) << c.fields << " " << c.desc << " " << i;
      EXPECT_EQ(def.GetColumn(i)->CaseInsensitive, c.caseInsensitive[i]) << c.fields << " " << i;
      EXPECT_EQ(def.GetColumn(i)->IndexedSize, c.indexedSizes[i]) << c.fields << " " << i;
    }
  }

  // The engine finds the index for the order it stands for.
  TKRVIndexDefs indexes;
  TKRVIndexDef* def = indexes.AddIndexDef();
  def->ObjectID = 3;
  AdvIndexDefToEngineIndexDef(*def, "ByBDesc", "A;B", data, "", "", "B", false, ixUnique);
  EXPECT_TRUE(def->Unique);
  EXPECT_FALSE(def->Primary);
  TKRVFieldDefs engineFields;
  FieldDefsToEngineDefs(data, engineFields);
  const TKRVStringList names{"A", "B"}, directions{"ASC", "DESC"}, wrong{"DESC", "DESC"}, anyCase{"", ""};
  // The answer is the index's ObjectID, 3, and not its position, 0. Asking for A descending finds
  // nothing and gives -1, so the directions must fit column by column.
  EXPECT_EQ(indexes.FindIndex(&names, &directions, &anyCase, 0, &engineFields), 3);
  EXPECT_EQ(indexes.FindIndex(&names, &wrong, &anyCase, 0, &engineFields), -1);
}

TEST(AdvIndexDefToEngineIndexDef, Errors) {
  TKRVDataFieldDefs data;
  data.Add("A", ftString, 30);
  TKRVIndexDef def;
  // The native error tells an empty field list (20049) from a bad name inside a list (20050). In
  // "A;;A" the empty item counts as a name and fails like the unknown Fax.
  const struct {
    const char* name;
    const char* fields;
    const char* message;
  } cases[] = {
      {"", "A", "Invalid index name '' - Native error: 20048"},
      {"ix", "", "Cannot find index field '' - Native error: 20049"},
      {"ix", "A;Fax", "Cannot find index field 'Fax' - Native error: 20050"},
      {"ix", "A;;A", "Cannot find index field '' - Native error: 20050"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RaisedMessage([&] { AdvIndexDefToEngineIndexDef(def, c.name, c.fields, data, "", "", "", false, 0); }),
              c.message);
  }
  // A size that is no number and a negative one both raise a conversion error and are not replaced
  // by the default.
  EXPECT_THROW(AdvIndexDefToEngineIndexDef(def, "ix", "A", data, "x1", "", "", false, 0), EKRVConvertError);
  EXPECT_THROW(AdvIndexDefToEngineIndexDef(def, "ix", "A", data, "-4", "", "", false, 0), EKRVConvertError);
}

// Engine -> advanced -> engine keeps every column setting; dataset ->
// advanced -> dataset keeps the index, the options gaining descending or
// case-insensitive where all fields are.
TEST(IndexDefConversions, RoundTrips) {
  TKRVIndexDefs engine;
  TKRVIndexDef* pk = engine.AddIndexDef();
  pk->Name = "PK";
  pk->Primary = true;
  pk->Unique = true;
  pk->SetColumns({"ID"}, {"ASC"}, {"CASE"});
  pk->GetColumn(0)->IndexedSize = 4;
  TKRVIndexDef* byName = engine.AddIndexDef();
  byName->Name = "ByName";
  byName->Temporary = true;
  // The descending columns (Last, Born) and the case-insensitive ones (Last, First) differ, so a
  // conversion that swaps the two lists is caught.
  byName->SetColumns({"Last", "First", "Born"}, {"DESC", "ASC", "DESC"}, {"NO_CASE", "NO_CASE", "CASE"});
  byName->GetColumn(0)->IndexedSize = 40;

  TKRVAdvIndexDefs adv;
  EngineIndexDefsToAdvIndexDefs(engine, adv);
  ASSERT_EQ(adv.GetCount(), 2);
  const TKRVAdvIndexDef& a = *adv.GetItem(1);
  EXPECT_EQ(a.Fields, "Last;First;Born");
  EXPECT_EQ(a.DescFields, "Last;Born");
  EXPECT_EQ(a.CaseInsFields, "Last;First");
  // Last was set to 40 above; the other two were left alone and show the default of 20.
  EXPECT_EQ(a.MaxIndexedSizes, "40;20;20");
  // Neither list covers all three columns, so no option stands for them; they are given by name
  // only.
  EXPECT_EQ(a.Options, 0);
  EXPECT_TRUE(a.Temporary);
  EXPECT_EQ(adv.GetItem(0)->Options, ixPrimary | ixUnique);

  TKRVDataFieldDefs data;
  // The way back looks the index fields up among the dataset fields, so each column of both
  // indexes needs an entry here.
  for (const char* name : {"ID", "Last", "First", "Born"}) data.Add(name, ftString, 40);
  TKRVIndexDefs back;
  AdvIndexDefsToEngineIndexDefs(adv, back, data);
  ASSERT_EQ(back.GetCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    const TKRVIndexDef& x = *engine.GetIndexDef(i);
    const TKRVIndexDef& y = *back.GetIndexDef(i);
    EXPECT_EQ(y.Name, x.Name);
    EXPECT_EQ(y.Primary, x.Primary);
    EXPECT_EQ(y.Unique, x.Unique);
    EXPECT_EQ(y.Temporary, x.Temporary);
    ASSERT_EQ(y.GetColumnCount(), x.GetColumnCount());
    for (int32_t j = 0; j < x.GetColumnCount(); ++j) {
      EXPECT_EQ(y.GetColumn(j)->FieldName, x.GetColumn(j)->FieldName);
      EXPECT_EQ(y.GetColumn(j)->Descending, x.GetColumn(j)->Descending) << x.Name << j;
      EXPECT_EQ(y.GetColumn(j)->CaseInsensitive, x.GetColumn(j)->CaseInsensitive) << x.Name << j;
      EXPECT_EQ(y.GetColumn(j)->IndexedSize, x.GetColumn(j)->IndexedSize) << x.Name << j;
    }
  }

  TKRVDataIndexDefs dataIndexes;
  // The list names both fields of the index, despite the blanks and small letters, so the index
  // gains ixDescending. The text itself must come back exactly as it was written.
  dataIndexes.Add("ByAll", "Last;First", ixUnique).DescFields = " last;first ";
  // Only one of the two fields ignores case, so the options stay 0 and the list alone carries the
  // setting.
  dataIndexes.Add("ByLast", "Last;First", 0).CaseInsFields = "Last";
  // The list still holds the two engine indexes; a count of 2 at the end shows that they were
  // replaced.
  IndexDefsToAdvIndexDefs(dataIndexes, adv);
  TKRVDataIndexDefs dataBack;
  AdvIndexDefsToIndexDefs(adv, dataBack);
  ASSERT_EQ(dataBack.Count(), 2);
  EXPECT_EQ(dataBack[0].Fields, "Last;First");
  EXPECT_EQ(dataBack[0].DescFields, " last;first ");
  EXPECT_EQ(dataBack[0].Options, ixUnique | ixDescending);
  EXPECT_EQ(dataBack[1].CaseInsFields, "Last");
  EXPECT_EQ(dataBack[1].Options, 0);
}

}  // namespace
