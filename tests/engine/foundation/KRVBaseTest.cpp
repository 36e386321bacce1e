// The abstract cursor's own code (record layout, field access, projection,
// index name, positions, range and filter flags) and the session's named
// objects, through small fakes of the two classes.
#include "engine/foundation/KRVBase.h"

#include <gtest/gtest.h>

#include <cstring>

#include "KRVBaseFakes.h"
#include "KRVStreamTestUtil.h"
#include "engine/foundation/KRVMemory.h"

using krvtest::RaisedCode;

namespace {

using krvtest::TFakeCursor;

class TCountingBitmap : public TKRVRecordBitmapBase {
 public:
  explicit TCountingBitmap(int* resets) : FResets(resets) {}
  void Reset() override { ++*FResets; }

 private:
  int* FResets;
};

// Nine columns: A INTEGER, B CHAR(10), C WIDECHAR(3), D SMALLINT and five
// BYTE columns E..I, so the null bitmap takes two bytes.
struct CursorFixture : ::testing::Test {
  CursorFixture() {
    auto add = [&](const char* name, TKRVAdvancedFieldType type, int32_t size = 0) {
      TKRVFieldDef* f = Fields.AddFieldDef();
      f->Name = name;
      f->SetDataType(type, size);
    };
    add("A", aftInteger);
    add("B", aftChar, 10);
    add("C", aftWideChar, 3);
    add("D", aftSmallInt);
    for (const char* n : {"E", "F", "G", "H", "I"}) add(n, aftByte);
    Constraints.AddNotNull()->TargetName = "A";
    Cursor.Init(Fields, Constraints);
    Buffer = Cursor.AllocRecordBuffer();
    Cursor.RecordBuffer = Buffer;
  }
  ~CursorFixture() override { Cursor.FreeRecordBuffer(Buffer); }

  TKRVFieldDefs Fields;
  TKRVConstraintDefs Constraints;
  TFakeCursor Cursor;
  uint8_t* Buffer = nullptr;
};

TEST_F(CursorFixture, RecordLayout) {
  // bitmap 2 + A 4 + B 11 + C 8 + D 2 + 5 bytes = 32
  EXPECT_EQ(Cursor.DataSize, 32);
  EXPECT_EQ(Cursor.KeyRecordSize, 38);
  EXPECT_EQ(Cursor.RecordBufferSize, 39);
  EXPECT_EQ(Cursor.FirstFieldOffset, 2);
  EXPECT_EQ(Cursor.TableFieldDefs->GetFieldDef(2)->Offset, 17);
  EXPECT_EQ(EngineMemoryManager->GetMemSize(Buffer), 39);
  for (int i = 0; i < 39; ++i) EXPECT_EQ(Buffer[i], 0) << i;

  // The record id sits behind the memory record, little-endian.
  Cursor.SetBufferRecordID(Buffer, {0x01020304, 0xA0B0});
  const uint8_t id[6] = {0x04, 0x03, 0x02, 0x01, 0xB0, 0xA0};
  EXPECT_EQ(std::memcmp(Buffer + 32, id, 6), 0);
  EXPECT_EQ(Cursor.GetBufferRecordID(Buffer), (TKRVRecordID{0x01020304, 0xA0B0}));
  EXPECT_EQ(Buffer[38], 0);  // the client's byte is untouched

  // The projection is the table's columns, numbered; constraints copied.
  ASSERT_EQ(Cursor.ProjectionFieldDefs->GetCount(), 9);
  EXPECT_EQ(Cursor.ProjectionFieldDefs->GetFieldDef(8)->TableFieldNo, 8);
  EXPECT_EQ(Cursor.ConstraintDefs->GetCount(), 1);
  EXPECT_NE(Cursor.TableFieldDefs->GetFieldDef(0), Fields.GetFieldDef(0));

  uint8_t* key = Cursor.AllocKeyRecord();
  Cursor.InitKeyRecord(key);
  EXPECT_EQ(EngineMemoryManager->GetMemSize(key), 38);
  EXPECT_EQ(key[0], 0xFF);
  EXPECT_EQ(key[1], 0xFF);
  for (int i = 2; i < 38; ++i) EXPECT_EQ(key[i], 0) << i;
  Cursor.FreeRecordBuffer(key);
  EXPECT_EQ(key, nullptr);
}

TEST(Cursor, LayoutWithoutFields) {
  TFakeCursor cursor;
  cursor.Init(TKRVFieldDefs(), TKRVConstraintDefs());
  EXPECT_EQ(cursor.DataSize, 0);
  EXPECT_EQ(cursor.KeyRecordSize, 6);
  EXPECT_EQ(cursor.RecordBufferSize, 7);
}

TEST(Cursor, ProjectionFlagKeepsTheProjection) {
  TKRVFieldDefs fields;
  fields.AddFieldDef()->SetDataType(aftInteger, 0);
  TFakeCursor cursor;
  cursor.ProjectionFieldDefs = std::make_unique<TKRVFieldDefs>();
  TKRVFieldDefs* mine = cursor.ProjectionFieldDefs.get();
  cursor.ProjectionFlag = true;
  cursor.Init(fields, TKRVConstraintDefs());
  EXPECT_EQ(cursor.ProjectionFieldDefs.get(), mine);
  EXPECT_EQ(mine->GetCount(), 0);
}

TEST_F(CursorFixture, FieldValues) {
  TKRVVariant v;
  v.SetAsInteger(-7);
  Cursor.SetFieldValue(v, 0, nullptr, true);
  EXPECT_FALSE(IsBitSet(0, Buffer));
  TKRVVariant text;
  text.SetAsString("ab");  // a STRING value, converted in place to CHAR
  Cursor.SetFieldValue(text, 1, nullptr, false);
  EXPECT_EQ(text.DataType(), bftChar);
  EXPECT_EQ(std::memcmp(Buffer + 6, "ab", 3), 0);

  TKRVVariant out;
  Cursor.GetFieldValue(out, 0, true);
  EXPECT_EQ(out.GetAsInteger(), -7);
  Cursor.GetFieldValue(out, 1, false);
  EXPECT_EQ(out.DataType(), bftChar);
  EXPECT_EQ(out.GetAsString(), "ab");

  // NULL sets the bit only; the bytes stay, and reading gives NULL.
  TKRVVariant null(bftInteger);
  Cursor.SetFieldValue(null, 0, nullptr, true);
  EXPECT_TRUE(IsBitSet(0, Buffer));
  int32_t raw;
  std::memcpy(&raw, Buffer + 2, 4);
  EXPECT_EQ(raw, -7);
  Cursor.GetFieldValue(out, 0, true);
  EXPECT_TRUE(out.IsNull());

  // Another record than the record buffer.
  uint8_t* other = Cursor.AllocRecordBuffer();
  v.SetAsInteger(3);
  Cursor.SetFieldValue(v, 3, other, true);
  int16_t d;
  std::memcpy(&d, other + 25, 2);
  EXPECT_EQ(d, 3);
  Cursor.FreeRecordBuffer(other);
}

TEST_F(CursorFixture, FieldValueErrors) {
  TKRVVariant v;
  v.SetAsString("far too long for ten");
  uint8_t before[39];
  std::memcpy(before, Buffer, 39);
  EXPECT_EQ(RaisedCode([&] { Cursor.SetFieldValue(v, 1, nullptr, true); }), 20056);
  EXPECT_EQ(std::memcmp(before, Buffer, 39), 0);  // record unchanged

  struct Case { int32_t fieldNo; bool byTable; int32_t getCode, setCode; };
  for (Case c : {Case{9, true, 20191, 20192}, Case{-1, true, 20191, 20192}, Case{9, false, 10317, 20193}}) {
    EXPECT_EQ(RaisedCode([&] { Cursor.GetFieldValue(v, c.fieldNo, c.byTable); }), c.getCode);
    EXPECT_EQ(RaisedCode([&] { Cursor.SetFieldValue(v, c.fieldNo, nullptr, c.byTable); }), c.setCode);
  }
}

TEST_F(CursorFixture, ClearStringTails) {
  std::memset(Buffer, 0xEE, 39);
  SetBitValue(false, 1, Buffer);  // B present: "ab"
  std::memcpy(Buffer + 6, "ab", 3);
  SetBitValue(false, 2, Buffer);  // C present: one wide character
  const uint8_t wide[4] = {'x', 0, 0, 0};
  std::memcpy(Buffer + 17, wide, 4);
  SetBitValue(true, 0, Buffer);   // A NULL but not a string: untouched
  Cursor.ClearStringTails(Buffer);
  EXPECT_EQ(std::memcmp(Buffer + 6, "ab", 2), 0);
  for (int i = 8; i < 17; ++i) EXPECT_EQ(Buffer[i], 0) << i;  // the 9 bytes after "ab"
  EXPECT_EQ(Buffer[17], 'x');
  for (int i = 19; i < 25; ++i) EXPECT_EQ(Buffer[i], 0) << i;
  EXPECT_EQ(Buffer[2], 0xEE);
  EXPECT_EQ(Buffer[25], 0xEE);

  std::memset(Buffer + 6, 0xEE, 11);
  SetBitValue(true, 1, Buffer);  // NULL CHAR(10): all 11 bytes
  Cursor.ClearStringTails(Buffer);
  for (int i = 6; i < 17; ++i) EXPECT_EQ(Buffer[i], 0) << i;
}

TEST_F(CursorFixture, ProjectionAliases) {
  Cursor.SetProjection({"A", "B", "D"}, {"X", "X", ""});
  ASSERT_EQ(Cursor.ProjectionFieldDefs->GetCount(), 3);
  EXPECT_EQ(Cursor.ProjectionFieldDefs->GetFieldDef(0)->Name, "X");
  EXPECT_EQ(Cursor.ProjectionFieldDefs->GetFieldDef(1)->Name, "X_1");
  EXPECT_EQ(Cursor.ProjectionFieldDefs->GetFieldDef(2)->Name, "D");
  EXPECT_EQ(Cursor.ProjectionFieldDefs->GetFieldDef(1)->TableFieldNo, 1);
  EXPECT_EQ(Cursor.ProjectionFieldDefs->GetFieldDef(2)->TableFieldNo, 3);

  // Projection positions read through to the table columns.
  TKRVVariant v;
  v.SetAsSmallInt(12);
  Cursor.SetFieldValue(v, 2, nullptr, false);
  TKRVVariant out;
  Cursor.GetFieldValue(out, 3, true);
  EXPECT_EQ(out.GetAsSmallInt(), 12);

  // An alias already taken, case ignored, moves on to the next free number.
  Cursor.SetProjection({"A", "B", "D"}, {"x_1", "X", "x"});
  EXPECT_EQ(Cursor.ProjectionFieldDefs->GetFieldDef(1)->Name, "X");
  EXPECT_EQ(Cursor.ProjectionFieldDefs->GetFieldDef(2)->Name, "x_2");

  EXPECT_EQ(RaisedCode([&] { Cursor.SetProjection({"A"}, {}); }), 10321);
  EXPECT_EQ(RaisedCode([&] { Cursor.SetProjection({}, {}); }), 10322);
  std::string message;
  EXPECT_EQ(RaisedCode([&] { Cursor.SetProjection({"Q"}, {""}); }, &message), 10323);
  EXPECT_NE(message.find("Cannot find field Q"), std::string::npos);
}

TEST_F(CursorFixture, FieldDataThroughTheProjection) {
  Cursor.SetProjection({"D", "B"}, {"", ""});
  int16_t d = 9;
  Cursor.SetFieldData(0, &d, Buffer);
  EXPECT_FALSE(IsBitSet(3, Buffer));  // the table column's null bit
  int16_t back = 0;
  EXPECT_TRUE(Cursor.GetFieldData(0, &back, Buffer));
  EXPECT_EQ(back, 9);
  SetBitValue(true, 1, Buffer);
  EXPECT_FALSE(Cursor.GetFieldData(1, nullptr, Buffer));
  EXPECT_EQ(RaisedCode([&] { Cursor.GetFieldData(2, &back, Buffer); }), 10005);
  EXPECT_EQ(RaisedCode([&] { Cursor.SetFieldData(2, &back, Buffer); }), 10006);
}

TEST_F(CursorFixture, RenameField) {
  Cursor.RenameField("b", "Bee");
  EXPECT_EQ(Cursor.TableFieldDefs->GetFieldDef(1)->Name, "Bee");
  EXPECT_EQ(RaisedCode([&] { Cursor.RenameField("nope", "Z"); }), 30345);
  EXPECT_EQ(RaisedCode([&] { Cursor.RenameField("A", "bee"); }), 30346);
}

TEST(Cursor, IndexNameAndFlags) {
  TFakeCursor cursor;
  cursor.SetIndexName("IX");  // no index definitions yet
  EXPECT_EQ(cursor.CurrentIndexID, -1);
  cursor.IndexDefs = std::make_unique<TKRVIndexDefs>();
  TKRVIndexDef* ix = cursor.IndexDefs->AddIndexDef();
  ix->Name = "ByName";
  ix->ObjectID = 17;
  EXPECT_EQ(cursor.GetIndexDefs(), cursor.IndexDefs.get());
  cursor.SetIndexName("BYNAME");
  EXPECT_EQ(cursor.CurrentIndexID, 17);
  EXPECT_TRUE(cursor.HasIndex());
  cursor.SetIndexName("Unknown");
  EXPECT_EQ(cursor.IndexName, "Unknown");
  EXPECT_EQ(cursor.CurrentIndexID, -1);
  EXPECT_FALSE(cursor.HasIndex());

  EXPECT_FALSE(cursor.HasRestrictions());
  cursor.KeyFieldCount = 1;
  EXPECT_TRUE(cursor.HasKeyFields());
  EXPECT_TRUE(cursor.HasRestrictions());
  cursor.KeyFieldCount = 0;
  cursor.RecordFilter.Code = [](void*, uint8_t*) { return true; };
  EXPECT_TRUE(cursor.IsFiltered());
}

TEST(Cursor, RangeResetsTheBitmap) {
  TFakeCursor cursor;
  int resets = 0;
  cursor.CancelRange();  // no bitmap: nothing to reset
  cursor.RecordBitmap = std::make_unique<TCountingBitmap>(&resets);
  uint8_t start[8] = {}, end[8] = {};
  cursor.SetRange(start, end, 1, 2, true, false);
  EXPECT_TRUE(cursor.IsRangeSet());
  EXPECT_EQ(cursor.RangeEndFieldCount, 2);
  EXPECT_TRUE(cursor.RangeStartExclusive);
  cursor.CancelRange();
  EXPECT_FALSE(cursor.IsRangeSet());
  EXPECT_EQ(resets, 2);
}

TEST(Cursor, SavedPositionRestores) {
  TFakeCursor cursor;
  cursor.BeforeFirst = false;
  cursor.AfterLast = true;
  cursor.RecordID = {-5, 65535};
  uint8_t* pos = cursor.SavePosition();
  EXPECT_EQ(EngineMemoryManager->GetMemSize(pos), 8);
  cursor.BeforeFirst = true;
  cursor.AfterLast = false;
  cursor.RecordID = {};
  cursor.RestorePosition(pos);
  EXPECT_FALSE(cursor.BeforeFirst);
  EXPECT_TRUE(cursor.AfterLast);
  EXPECT_EQ(cursor.RecordID, (TKRVRecordID{-5, 65535}));
  cursor.FreePosition(pos);
  EXPECT_EQ(pos, nullptr);
}

struct TBindingExpression : TKRVExpression {
  TKRVCursor* Bound = nullptr;
  bool A = false, B = false;
  bool IsValidExpression(const std::string&) override { return true; }
  TKRVVariant* GetValue(bool) override { return nullptr; }
  bool GetBooleanValue() override { return true; }
  void SetRecordBuffer(uint8_t*, int32_t) override {}
  bool IsEmpty() override { return false; }
  void BindCursor(TKRVCursor* cursor, bool a, bool b) override {
    Bound = cursor;
    A = a;
    B = b;
  }
  void ExtractScanConditions(TKRVIndexDefs*, TKRVScanSearchConditionArray*, int32_t) override {}
  bool ExtendScanCondition(TKRVScanSearchCondition*, TKRVIndexDef*) override { return false; }
  void RemoveUsedConditions(TKRVScanSearchConditionArray*, int32_t, int32_t) override {}
  void RestoreConditionNode(TNode*) override {}
  void ParseFilter(TKRVCursor*, const std::string&, bool, bool) override {}
  bool FilterLeftTokensOver() const override { return false; }
  void CreateKeyExpression(TKRVCursor*, const std::string&, const TKRVPlatformVariant&, bool, bool) override {}
  void CreateFieldComparison(TKRVCursor*, const std::string&, uint8_t, const TKRVVariant&) override {}
};

TEST(Cursor, LinkedFilterIsBoundNotOwned) {
  TBindingExpression expr;
  {
    TFakeCursor cursor;
    cursor.SetFilterExpression(&expr, true, false);
    EXPECT_EQ(expr.Bound, &cursor);
    EXPECT_TRUE(expr.A);
    EXPECT_FALSE(expr.B);
    EXPECT_TRUE(cursor.IsFiltered());
    cursor.SetFilterExpression(nullptr, false, false);
    EXPECT_FALSE(cursor.IsFiltered());
    cursor.SetFilterExpression(&expr, false, true);
  }  // freeing the cursor leaves the linked expression alone
  EXPECT_TRUE(expr.B);
}

// ---- session ----

using krvtest::TFakeSession;

std::unique_ptr<TKRVSessionNamedObject> Named(int32_t id, const std::string& name) {
  auto obj = std::make_unique<TKRVSessionNamedObject>(id);
  obj->Name = name;
  return obj;
}

TEST(Session, CreationValues) {
  TFakeSession s;
  EXPECT_EQ(s.SessionID, -1);
  EXPECT_FALSE(s.InTransaction);
  EXPECT_EQ(s.NamedObjectCount(), 0);
}

TEST(Session, NamedObjectsReplaceByIdOrName) {
  TFakeSession s;
  s.AddNamedObject(std::make_unique<TKRVSessionNamedObjectSequenceValue>(7, 100));
  s.AddNamedObject(Named(8, "other"));
  s.AddNamedObject(std::make_unique<TKRVSessionNamedObjectSequenceValue>(7, 101));
  EXPECT_EQ(s.NamedObjectCount(), 2);
  auto* seq = dynamic_cast<TKRVSessionNamedObjectSequenceValue*>(s.FindNamedObjectByID(7));
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->Value, 101);

  s.AddNamedObject(Named(-1, "Counter"));
  s.AddNamedObject(Named(-1, "COUNTER"));  // same name, letter case ignored
  EXPECT_EQ(s.NamedObjectCount(), 3);
  EXPECT_EQ(s.FindNamedObjectByName("counter")->Name, "COUNTER");
  EXPECT_EQ(s.FindNamedObjectByName("none"), nullptr);
  EXPECT_EQ(s.FindNamedObjectByID(99), nullptr);

  s.DeleteNamedObject(8);
  s.DeleteNamedObject(8);  // absent: nothing
  EXPECT_EQ(s.NamedObjectCount(), 2);
  EXPECT_EQ(s.FindNamedObjectByName("other"), nullptr);
}

}  // namespace
