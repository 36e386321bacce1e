// The engine's dataset over a memory table and a database file through the local cursor:
// navigation, record numbers, counts and bookmarks with and without a record
// filter; inserting, editing, posting and deleting with the engine's result
// codes reaching the error events; field data in the engine's date forms;
// BLOB values through the value services; field reads that take their
// bytes from the record buffer against the copying reads, for every column
// kind and dataset state.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KRVShortLockWaits.h"
#include "KRVTestChild.h"
#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVLocalCursor.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVDiskTable.h"
#include "engine/foundation/KRVVariant.h"
#include "engine/sql/KRVSQLDataCommon.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/storage/KRVClientServices.h"
#include "platform/KRVDateTime.h"
#include "platform/dataset/KRVDataSource.h"
#include "platform/dataset/KRVVariantConvert.h"

using krvtest::RaisedCode;

namespace {

// ID integer (unique index IX_ID), NAME string(20) NOT NULL, D date,
// T time, DT datetime, DATA blob.
void CreateTable(TKRVLocalSession& session, const std::string& name) {
  TKRVFieldDefs fields;
  TKRVIndexDefs indexes;
  TKRVConstraintDefs constraints;
  auto add = [&](const char* n, TKRVAdvancedFieldType type, int32_t size) {
    TKRVFieldDef* f = fields.AddFieldDef();
    f->Name = n;
    f->SetDataType(type, size);
    return f;
  };
  add("ID", aftInteger, 0);
  add("NAME", aftString, 20);
  add("D", aftDate, 0);
  add("T", aftTime, 0);
  add("DT", aftDateTime, 0);
  add("DATA", aftBlob, 0)->BlobBlockSize = 4096;
  TKRVIndexDef* index = indexes.AddIndexDef();
  index->Name = "IX_ID";
  index->Unique = true;
  index->SetColumnCount(1);
  index->GetColumn(0)->FieldName = "ID";
  IndexDefToUniqueConstraint(*index, constraints);
  TKRVConstraintDefNotNull* notNull = constraints.AddNotNull();
  notNull->Name = "NN_NAME";
  notNull->TargetName = "NAME";
  TKRVLocalCursor cursor;
  cursor.Session = &session;
  cursor.TableName = name;
  cursor.CreateTable(fields, indexes, constraints);
}

// Each test runs on the in-memory database and on a database file.
class DataSetTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    FDb.Point(Session);
    Session.SetConnected(true);
    CreateTable(Session, FTableName);
    Table = NewTable();
    Table->Open();
  }
  void TearDown() override {
    Table.reset();
    Session.SetConnected(false);
  }

  std::unique_ptr<TKRVTable> NewTable() {
    auto t = std::make_unique<TKRVTable>();
    t->EngineSession = &Session;
    t->SetDatabaseName(FDb.Name);
    t->SetTableName(FTableName);
    t->SetIndexName("IX_ID");
    return t;
  }

  void Add(TKRVTable& t, int id, const std::string& name) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("NAME")->SetAsString(name);
    t.Post();
  }
  void Fill(std::initializer_list<int> ids) {
    for (int id : ids) Add(*Table, id, "n" + std::to_string(id));
  }
  std::vector<int> Ids(TKRVTable& t) {
    std::vector<int> ids;
    for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID")->GetAsInteger());
    return ids;
  }
  int Id() { return Table->FieldByName("ID")->GetAsInteger(); }

  krvtest::TTestDatabase FDb{GetParam()};
  TKRVLocalSession Session;
  std::unique_ptr<TKRVTable> Table;

 private:
  std::string FTableName = "PEOPLE";
};

INSTANTIATE_TEST_SUITE_P(Databases, DataSetTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "File" : "Memory"; });

TEST_P(DataSetTest, NavigatesCountsAndNumbersRecordsInIndexOrder) {
  EXPECT_TRUE(Table->IsEmpty());
  EXPECT_EQ(Table->RecordCount(), 0);
  EXPECT_EQ(Table->RecNo(), -1);
  Fill({30, 10, 50, 20, 40});
  EXPECT_EQ(Ids(*Table), (std::vector<int>{10, 20, 30, 40, 50}));
  EXPECT_EQ(Table->RecordCount(), 5);
  Table->Last();
  EXPECT_EQ(Id(), 50);
  EXPECT_EQ(Table->RecNo(), 5);
  Table->Prior();
  Table->Prior();
  EXPECT_EQ(Id(), 30);
  EXPECT_EQ(Table->RecNo(), 3);
  Table->SetRecNo(2);
  EXPECT_EQ(Id(), 20);
  EXPECT_EQ(Table->MoveBy(10), 3);
  EXPECT_TRUE(Table->Eof());
  Table->First();
  EXPECT_EQ(Table->MoveBy(-1), 0);
  EXPECT_TRUE(Table->Bof());

  // A second dataset on the table sees the records; closing and opening
  // again works on a fresh cursor.
  auto other = NewTable();
  other->Open();
  EXPECT_EQ(other->RecordCount(), 5);
  other->Close();
  EXPECT_EQ(other->RecordCount(), 0);
  other->Open();
  EXPECT_EQ(Ids(*other), (std::vector<int>{10, 20, 30, 40, 50}));
}

// Field reads take the bytes where the open table's layout has them, also
// after the dataset closed and opened again: on the same table unchanged, on
// another table with other places for the same names, and on a table
// dropped and made again with its columns moved.
TEST_P(DataSetTest, AReopenedDataSetReadsEachFieldWhereItsTableHasItNow) {
  Fill({1});
  auto exec = [&](const std::string& sql) { ASSERT_EQ(krvtest::ExecCode({FDb.Name, Session}, sql), 0) << sql; };
  exec("CREATE TABLE OTHERS (X VARCHAR(30), NAME VARCHAR(20), ID INTEGER)");
  exec("INSERT INTO OTHERS (X, NAME, ID) VALUES ('xx', 'o7', 7)");
  auto t = NewTable();
  t->SetKeepDefaultFields(true);
  auto row = [&] {
    t->Open();
    t->First();
    std::string got = t->FieldByName("ID")->GetAsString() + "|" + t->FieldByName("NAME")->GetAsString();
    t->Close();
    return got;
  };
  EXPECT_EQ(row(), "1|n1");
  EXPECT_EQ(row(), "1|n1");
  t->SetIndexName("");
  t->SetTableName("OTHERS");
  EXPECT_EQ(row(), "7|o7");
  exec("DROP TABLE OTHERS");
  exec("CREATE TABLE OTHERS (ID INTEGER, PAD VARCHAR(50), NAME VARCHAR(20))");
  exec("INSERT INTO OTHERS (ID, PAD, NAME) VALUES (8, 'pp', 'o8')");
  EXPECT_EQ(row(), "8|o8");
  t->SetTableName("PEOPLE");
  EXPECT_EQ(row(), "1|n1");
}

TEST_P(DataSetTest, BookmarksFindTheirRecordAndCompareInIndexOrder) {
  Fill({1, 2, 3, 4});
  Table->SetRecNo(2);
  const TKRVBookmark two = Table->GetBookmark();
  ASSERT_EQ(two.size(), 7u);
  Table->Last();
  const TKRVBookmark four = Table->GetBookmark();
  Table->GotoBookmark(two);
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(Table->CompareBookmarks(two, four), -1);
  EXPECT_EQ(Table->CompareBookmarks(four, two), 1);
  EXPECT_EQ(Table->CompareBookmarks(two, two), 0);
  EXPECT_EQ(Table->CompareBookmarks({}, {}), 0);
  EXPECT_EQ(Table->CompareBookmarks({}, two), 1);
  EXPECT_EQ(Table->CompareBookmarks(two, {}), -1);
  EXPECT_TRUE(Table->BookmarkValid(two));
  Table->Delete();
  EXPECT_FALSE(Table->BookmarkValid(two));
  EXPECT_THROW(Table->GotoBookmark(two), EDatabaseError);
  EXPECT_EQ(Ids(*Table), (std::vector<int>{1, 3, 4}));
}

TEST_P(DataSetTest, RecordFilterRestrictsNavigationCountsAndNumbers) {
  Fill({1, 2, 3, 4, 5, 6});
  Table->SetOnFilterRecord([](TKRVCustomDataSet& ds, bool& accept) {
    accept = ds.FieldByName("ID")->GetAsInteger() % 2 == 0;
  });
  Table->SetFiltered(true);
  EXPECT_EQ(Ids(*Table), (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(Table->RecordCount(), 3);
  Table->Last();
  EXPECT_EQ(Table->RecNo(), 3);
  Table->SetRecNo(2);
  EXPECT_EQ(Id(), 4);
  Table->SetFiltered(false);
  EXPECT_EQ(Table->RecordCount(), 6);
  EXPECT_EQ(Ids(*Table).size(), 6u);
}

TEST_P(DataSetTest, RaisingRecordFilterIsReportedOncePerOperation) {
  Fill({1, 2, 3, 4, 5});
  int reports = 0;
  Table->OnFilterError = [&](TKRVDataSet&, std::exception_ptr e) {
    ++reports;
    EXPECT_TRUE(e);
  };
  Table->SetOnFilterRecord([](TKRVCustomDataSet& ds, bool& accept) {
    accept = ds.FieldByName("ID")->GetAsInteger() == 1;
    if (!accept) throw EDatabaseError("bad filter");
  });
  Table->SetFiltered(true);
  const int afterFirst = reports;
  EXPECT_LE(afterFirst, 2);  // at most one per read of the window
  EXPECT_EQ(Table->RecordCount(), 1);  // four raising records, one report
  EXPECT_EQ(reports, afterFirst + 1);
  Table->Refresh();
  EXPECT_EQ(Ids(*Table), (std::vector<int>{1}));
}

TEST_P(DataSetTest, InsertEditCancelAndDeleteReachTheTable) {
  Fill({1, 2});
  Table->First();
  Table->Edit();
  Table->FieldByName("NAME")->SetAsString("changed");
  Table->Post();
  Table->Edit();
  Table->FieldByName("NAME")->SetAsString("dropped");
  Table->Cancel();
  EXPECT_EQ(Table->OldRecordBuffer(), nullptr);

  Table->Insert();
  EXPECT_EQ(Table->RecNo(), -1);
  Table->FieldByName("ID")->SetAsInteger(3);
  Table->FieldByName("NAME")->SetAsString("three");
  Table->Post();
  EXPECT_EQ(Id(), 3);  // the cursor sits on the new record

  auto other = NewTable();
  other->Open();
  EXPECT_EQ(Ids(*other), (std::vector<int>{1, 2, 3}));
  other->First();
  EXPECT_EQ(other->FieldByName("NAME")->GetAsString(), "changed");
  other->Last();
  other->Delete();
  other->Close();
  Table->Refresh();
  EXPECT_EQ(Ids(*Table), (std::vector<int>{1, 2}));
}

// Rows edited one after another: each edit's old values are its own row's
// as read, and none remain once it is posted or cancelled.
TEST_P(DataSetTest, EachEditKeepsTheOldValuesOfItsOwnRow) {
  Fill({1, 2, 3});
  for (Table->First(); !Table->Eof(); Table->Next()) {
    const std::string name = "n" + std::to_string(Id());
    SCOPED_TRACE(name);
    Table->Edit();
    TKRVField* field = Table->FieldByName("NAME");
    EXPECT_EQ(field->OldValue(), TKRVPlatformVariant::AnsiText(name));
    EXPECT_TRUE(Table->FieldByName("D")->OldValue().IsNull());
    field->SetAsString(name + "x");
    EXPECT_EQ(field->OldValue(), TKRVPlatformVariant::AnsiText(name));
    if (Id() == 2) {
      Table->Cancel();
    } else {
      Table->Post();
    }
    EXPECT_EQ(Table->OldRecordBuffer(), nullptr);
  }
  auto other = NewTable();
  other->Open();
  std::vector<std::string> names;
  for (other->First(); !other->Eof(); other->Next()) names.push_back(other->FieldByName("NAME")->GetAsString());
  EXPECT_EQ(names, (std::vector<std::string>{"n1x", "n2", "n3x"}));
}

TEST_P(DataSetTest, SetRecNoWhileEditingPostsTheEditFirst) {
  Fill({1, 2, 3});
  Table->First();
  Table->Edit();
  Table->FieldByName("NAME")->SetAsString("kept");
  Table->SetRecNo(3);
  EXPECT_EQ(Table->State(), TKRVDataSetState::dsBrowse);
  EXPECT_EQ(Id(), 3);
  Table->First();
  EXPECT_EQ(Table->FieldByName("NAME")->GetAsString(), "kept");
  Table->Close();
  EXPECT_THROW(Table->SetRecNo(1), EDatabaseError);
}

TEST_P(DataSetTest, ConstraintViolationReachesPostErrorWithFailAbortAndRetry) {
  Fill({1});
  std::vector<int32_t> codes;
  TKRVDataAction action = TKRVDataAction::daFail;
  Table->OnPostError = [&](TKRVCustomDataSet& ds, const EDatabaseError& e, TKRVDataAction& a) {
    const auto* engine = dynamic_cast<const EKRVEngineError*>(&e);
    codes.push_back(engine ? engine->ErrorCode() : 0);
    a = action;
    if (action == TKRVDataAction::daRetry) {
      ds.FieldByName("ID")->SetAsInteger(2);  // mend the key, then retry
      action = TKRVDataAction::daFail;
    }
  };
  // Fail: the error reaches the caller, the dataset keeps the insert.
  Table->Append();
  Table->FieldByName("ID")->SetAsInteger(1);
  Table->FieldByName("NAME")->SetAsString("dup");
  EXPECT_THROW(Table->Post(), EKRVEngineError);
  EXPECT_EQ(Table->State(), TKRVDataSetState::dsInsert);
  // Abort: silent, still inserting.
  action = TKRVDataAction::daAbort;
  EXPECT_THROW(Table->Post(), EAbort);
  EXPECT_EQ(Table->State(), TKRVDataSetState::dsInsert);
  // Retry with a mended key succeeds.
  action = TKRVDataAction::daRetry;
  Table->Post();
  EXPECT_EQ(Table->State(), TKRVDataSetState::dsBrowse);
  ASSERT_EQ(codes.size(), 3u);
  for (int32_t code : codes) EXPECT_EQ(code, kKRVResultPostException);
  EXPECT_EQ(Ids(*Table), (std::vector<int>{1, 2}));

  // A NULL in a NOT NULL column and a failed post of an edit keep the old
  // record buffer for the retry; a successful post frees it.
  Table->First();
  Table->Edit();
  Table->FieldByName("NAME")->Clear();
  EXPECT_THROW(Table->Post(), EDatabaseError);
  EXPECT_NE(Table->OldRecordBuffer(), nullptr);
  Table->FieldByName("NAME")->SetAsString("ok");
  Table->Post();
  EXPECT_EQ(Table->OldRecordBuffer(), nullptr);
}

// A link that writes down what reaches it, for the edit-and-post tests.
class TEditPostWatchLink : public TKRVDataLink {
 public:
  std::vector<std::string> Seen;

 protected:
  void EditingChanged() override { Seen.push_back(Editing() ? "editing" : "browsing"); }
  void RecordChanged(TKRVField* field) override {
    if (field) Seen.push_back("changed " + field->FieldName());
  }
  void FocusControl(TKRVField* field) override { Seen.push_back("focus " + field->FieldName()); }
};

// A required field left NULL is refused by Post with the field's name, the
// dataset stays in edit and the link is asked to focus it, whatever kind the
// field is (in the record or read through the cursor's conversions) and
// whether or not a validation handler is attached; the same record with
// the value given posts. The events of an edit and a post with handlers
// attached come in their order, once each.
TEST_P(DataSetTest, RequiredFieldsAreRefusedAndEditEventsComeInOrder) {
  Fill({1, 2});
  TKRVDataSource source;
  source.SetDataSet(Table.get());
  TEditPostWatchLink link;
  link.SetDataSource(&source);
  std::vector<std::string> events;
  Table->BeforeEdit = [&](TKRVCustomDataSet&) { events.push_back("before edit"); };
  Table->AfterEdit = [&](TKRVCustomDataSet&) { events.push_back("after edit"); };
  Table->BeforePost = [&](TKRVCustomDataSet&) { events.push_back("before post"); };
  Table->AfterPost = [&](TKRVCustomDataSet&) { events.push_back("after post"); };
  for (const char* name : {"ID", "NAME", "D", "T", "DT", "DATA"}) {
    for (const bool validated : {false, true}) {
      SCOPED_TRACE(std::string(name) + (validated ? " validated" : ""));
      TKRVField* f = Table->FieldByName(name);
      f->SetRequired(true);
      int validations = 0;
      if (validated) f->OnValidate = [&](TKRVField&) { ++validations; };
      Table->First();
      events.clear();
      link.Seen.clear();
      Table->Edit();
      f->Clear();
      ASSERT_TRUE(f->IsNull());
      try {
        Table->Post();
        ADD_FAILURE() << "posted without the required value";
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "Field '" + std::string(name) + "' must have a value");
      }
      EXPECT_EQ(Table->State(), TKRVDataSetState::dsEdit);
      EXPECT_EQ(events, (std::vector<std::string>{"before edit", "after edit", "before post"}));
      EXPECT_EQ(link.Seen, (std::vector<std::string>{"editing", "changed " + std::string(name), "focus " + std::string(name)}));
      EXPECT_EQ(validations, validated ? 1 : 0);
      Table->Cancel();
      // Every required field holding a value: the post goes through.
      Table->Edit();
      if (std::string(name) == "D" || std::string(name) == "DT") f->SetAsDateTime(45000.5);
      else if (std::string(name) == "T") f->SetAsDateTime(0.25);
      else if (std::string(name) == "DATA") f->SetAsString("bytes");
      else if (std::string(name) == "NAME") f->SetAsString("named");
      else f->SetAsInteger(1);
      events.clear();
      Table->Post();
      EXPECT_EQ(events, (std::vector<std::string>{"before post", "after post"}));
      EXPECT_EQ(Table->State(), TKRVDataSetState::dsBrowse);
      EXPECT_FALSE(f->IsNull());
      f->OnValidate = nullptr;
    }
  }
  EXPECT_EQ(Ids(*Table), (std::vector<int>{1, 2}));
  link.SetDataSource(nullptr);
}

// Record and table locks between processes, simulated.
struct TLockState {
  TKRVTableData* Table = nullptr;
  bool RecordLockRefused = false;
};
TLockState* gLocks = nullptr;
bool IsDisk(TKRVTableData* table) { return gLocks && table == gLocks->Table; }
bool LockTable(TKRVTableData*, int32_t, uint8_t, int32_t, int32_t, uint8_t) { return true; }
bool UnlockTable(TKRVTableData*, int32_t, uint8_t, uint8_t) { return true; }
bool LockRecord(TKRVTableData*, int32_t, const TKRVRecordID&, int32_t, int32_t) {
  return !gLocks->RecordLockRefused;
}
void UnlockRecord(TKRVTableData*, int32_t, const TKRVRecordID&) {}
void NoSleep(int32_t) {}

TEST_P(DataSetTest, LockedRecordReachesEditErrorWithFailAbortAndRetry) {
  Fill({1});
  TLockState locks;
  gLocks = &locks;
  const TKRVDiskTableHooks previous = KRVRegisterDiskTableHooks(
      {&IsDisk, &LockTable, &UnlockTable, &LockRecord, &UnlockRecord, nullptr, nullptr, nullptr, nullptr});
  const TKRVSleepFunction previousSleep = KRVRegisterLocalCursorSleep(&NoSleep);
  Session.MultiUser = true;
  locks.Table = static_cast<TKRVLocalCursor*>(Table->Cursor())->TableData;
  locks.RecordLockRefused = true;

  std::vector<int32_t> codes;
  TKRVDataAction action = TKRVDataAction::daFail;
  Table->OnEditError = [&](TKRVCustomDataSet&, const EDatabaseError& e, TKRVDataAction& a) {
    const auto* engine = dynamic_cast<const EKRVEngineError*>(&e);
    codes.push_back(engine ? engine->ErrorCode() : 0);
    a = action;
    if (action == TKRVDataAction::daRetry) {
      locks.RecordLockRefused = false;  // the other process let go
      action = TKRVDataAction::daFail;
    }
  };
  Table->First();
  EXPECT_THROW(Table->Edit(), EKRVEngineError);
  EXPECT_EQ(Table->State(), TKRVDataSetState::dsBrowse);
  EXPECT_EQ(Table->OldRecordBuffer(), nullptr);
  action = TKRVDataAction::daAbort;
  EXPECT_THROW(Table->Edit(), EAbort);
  action = TKRVDataAction::daRetry;
  Table->Edit();
  EXPECT_EQ(Table->State(), TKRVDataSetState::dsEdit);
  Table->FieldByName("NAME")->SetAsString("mine");
  Table->Post();
  ASSERT_EQ(codes.size(), 3u);
  for (int32_t code : codes) EXPECT_EQ(code, kKRVResultRecordLocked);

  Session.MultiUser = false;
  KRVRegisterDiskTableHooks(previous);
  KRVRegisterLocalCursorSleep(previousSleep);
  gLocks = nullptr;
  Table->First();
  EXPECT_EQ(Table->FieldByName("NAME")->GetAsString(), "mine");
}

TEST_P(DataSetTest, DatesAndTimesTakeTheEngineFormsAndReadBack) {
  Table->Append();
  Table->FieldByName("ID")->SetAsInteger(1);
  Table->FieldByName("NAME")->SetAsString("x");
  TKRVDateTime date = 0, time = 0;
  ASSERT_TRUE(KRVTryEncodeDate(2001, 1, 1, date));
  ASSERT_TRUE(KRVTryEncodeTime(12, 0, 0, 0, time));
  Table->FieldByName("D")->SetAsDateTime(date);
  Table->FieldByName("T")->SetAsDateTime(time);
  Table->FieldByName("DT")->SetAsDateTime(date + 0.75);
  Table->Post();

  auto other = NewTable();
  other->Open();
  int32_t day = 0, ms = 0;
  ASSERT_TRUE(other->GetFieldData(other->FieldByName("D"), &day));
  EXPECT_EQ(day, 730486);  // 36892 + 693594
  ASSERT_TRUE(other->GetFieldData(other->FieldByName("T"), &ms));
  EXPECT_EQ(ms, 43200000);
  EXPECT_DOUBLE_EQ(other->FieldByName("D")->GetAsDateTime(), date);
  EXPECT_NEAR(other->FieldByName("DT")->GetAsDateTime(), date + 0.75, 1e-9);
  EXPECT_FALSE(other->GetFieldData(other->FieldByName("DATA"), nullptr));  // presence only: NULL
  EXPECT_TRUE(other->GetFieldData(other->FieldByName("NAME"), nullptr));

  // The engine's own reading of the stored date agrees.
  TKRVVariant v;
  other->GetFieldValue(v, 2, true);
  ASSERT_FALSE(v.IsNull());
  int32_t stored = 0;
  std::memcpy(&stored, v.Data(), sizeof stored);
  EXPECT_EQ(stored, 730486);
}

TEST_P(DataSetTest, BlobValuesKeepExactlyTheirBytes) {
  Fill({1});
  Table->First();
  Table->Edit();
  TKRVVariant v;
  const std::string bytes("abc\0de", 6);
  v.SetData(bytes.data(), 6, bftBlob, true);
  Table->SetFieldValue(v, 5, true);
  Table->Post();

  auto other = NewTable();
  other->Open();
  TKRVVariant back;
  other->GetFieldValue(back, 5, true);
  ASSERT_FALSE(back.IsNull());
  ASSERT_EQ(back.DataSize(), 6);
  EXPECT_EQ(std::memcmp(back.Data(), bytes.data(), 6), 0);
  EXPECT_EQ(other->FieldByName("DATA")->GetAsBytes().size(), 6u);
}

// A table opened with its default fields deferred (as an operator tree's
// leaf opens) shows, on first use by any route, the fields and definitions a
// plain open makes; a BLOB read, a required-field check at Post and a close
// with the fields never made work as on the plain table.
TEST_P(DataSetTest, DeferredFieldsShowOnFirstUseWhatAPlainOpenMakes) {
  Fill({1, 2});
  Table->First();
  Table->Edit();
  TKRVVariant blob;
  blob.SetData("xyz", 3, bftBlob, true);
  Table->SetFieldValue(blob, 5, true);
  Table->Post();
  auto deferred = [&] {
    auto t = NewTable();
    t->SetDeferDefaultFields(true);
    t->Open();
    EXPECT_TRUE(t->DefaultFields());
    return t;
  };
  // Closed and opened again without a field ever made.
  auto unused = deferred();
  unused->Close();
  unused->Open();
  EXPECT_EQ(Ids(*unused), (std::vector<int>{1, 2}));

  // The first use a BLOB read through the value services.
  auto byBlob = deferred();
  TKRVVariant back;
  byBlob->GetFieldValue(back, 5, true);
  ASSERT_EQ(back.DataSize(), 3);
  EXPECT_EQ(std::memcmp(back.Data(), "xyz", 3), 0);

  // Fields and definitions as the plain open made them.
  auto byCount = deferred();
  ASSERT_EQ(byCount->FieldCount(), Table->FieldCount());
  for (int i = 0; i < Table->FieldCount(); ++i) {
    const TKRVField& a = *Table->Field(i);
    const TKRVField& b = *byCount->Field(i);
    EXPECT_EQ(a.FieldName(), b.FieldName());
    EXPECT_EQ(a.DataType(), b.DataType());
    EXPECT_EQ(a.Size(), b.Size());
    EXPECT_EQ(a.Required(), b.Required());
    EXPECT_EQ(a.FieldNo(), b.FieldNo());
  }
  auto byDefs = deferred();
  const TKRVDataFieldDefs& plainDefs = Table->FieldDefs();
  const TKRVDataFieldDefs& defs = byDefs->FieldDefs();
  ASSERT_EQ(defs.Count(), plainDefs.Count());
  for (int i = 0; i < defs.Count(); ++i) {
    EXPECT_EQ(defs[i].Name, plainDefs[i].Name);
    EXPECT_EQ(defs[i].DataType, plainDefs[i].DataType);
    EXPECT_EQ(defs[i].Size, plainDefs[i].Size);
    EXPECT_EQ(defs[i].Required, plainDefs[i].Required);
  }
  EXPECT_EQ(byDefs->FieldByName("NAME")->GetAsString(), "n1");

  // A row posted without a value for the NOT NULL column: the same refusal.
  auto refusal = [](TKRVTable& t) {
    t.Append();
    try {
      t.Post();
    } catch (const std::exception& e) {
      t.Cancel();
      return std::string(e.what());
    }
    return std::string("posted");
  };
  auto byPost = deferred();
  const std::string plainRefusal = refusal(*Table);
  EXPECT_NE(plainRefusal, "posted");
  EXPECT_EQ(refusal(*byPost), plainRefusal);
  EXPECT_EQ(Ids(*byPost), (std::vector<int>{1, 2}));
}

TEST_P(DataSetTest, MisuseAndReadOnlyAreRefusedWithCodes) {
  Fill({1});
  EXPECT_EQ(RaisedCode([&] { Table->CopyFieldValue(0, true, 0, nullptr); }), 10503);
  TKRVTable closed;
  EXPECT_EQ(RaisedCode([&] { Table->CopyFieldValue(0, true, 0, &closed); }), 10504);
  EXPECT_THROW(closed.Open(), EDatabaseError);  // DatabaseName is blank

  Table->Close();
  Table->ReadOnly = true;
  Table->Open();
  EXPECT_FALSE(Table->CanModify());
  EXPECT_THROW(Table->Edit(), EDatabaseError);
  EXPECT_THROW(Table->Append(), EDatabaseError);
  EXPECT_EQ(RaisedCode([&] { (void)Table->CreateBlobStream(Table->FieldByName("DATA"), TKRVBlobStreamMode::bmWrite); }),
            10107);

  EXPECT_THROW(Table->SetDatabaseName("OTHER"), EDatabaseError);  // held while open
  Table->Close();
  Table->SetDatabaseName("memory");
  EXPECT_TRUE(Table->InMemory());
  Table->SetInMemory(false);
  Table->SetInMemory(true);
  EXPECT_EQ(Table->DatabaseName(), "MEMORY");
}

}  // namespace

namespace {

// Two sessions on one database file in multi-user mode: the record one of
// them edits is locked for the other, whose edit and delete reach their
// error events with the locked-record code; retry goes through once the
// first lets go. Adding an index waits for the table to be free. The lock
// waits keep their tries with shorter pauses.
TEST(DataSetTwoSessions, RecordHeldByTheOtherSessionReachesTheErrorEvents) {
  krvtest::TShortLockWaits shortWaits;
  krvtest::TTestDatabase database(true);
  TKRVLocalSession a, b;
  database.Point(a, "A", true);
  database.Point(b, "B", true);
  a.SetConnected(true);
  b.SetConnected(true);
  CreateTable(a, "PEOPLE");
  auto open = [&](TKRVLocalSession& s) {
    auto t = std::make_unique<TKRVTable>();
    t->EngineSession = &s;
    t->SetDatabaseName(database.Name);
    t->SetTableName("PEOPLE");
    t->SetIndexName("IX_ID");
    t->Open();
    return t;
  };
  auto mine = open(a);
  for (int id : {1, 2}) mine->AppendRecord({TKRVPlatformVariant::Integer(varInteger, id),
                                            TKRVPlatformVariant::AnsiText("n" + std::to_string(id))});
  auto theirs = open(b);
  mine->First();
  mine->Edit();  // holds record 1

  std::vector<int32_t> codes;
  TKRVDataAction action = TKRVDataAction::daFail;
  auto record = [&](const EDatabaseError& e, TKRVDataAction& a) {
    const auto* engine = dynamic_cast<const EKRVEngineError*>(&e);
    codes.push_back(engine ? engine->ErrorCode() : 0);
    a = action;
    if (action == TKRVDataAction::daRetry) {
      mine->Cancel();  // the other user lets go
      action = TKRVDataAction::daFail;
    }
  };
  theirs->OnEditError = [&](TKRVCustomDataSet&, const EDatabaseError& e, TKRVDataAction& a) { record(e, a); };
  theirs->OnDeleteError = theirs->OnEditError;
  theirs->First();
  EXPECT_THROW(theirs->Edit(), EKRVEngineError);
  EXPECT_EQ(theirs->State(), TKRVDataSetState::dsBrowse);
  EXPECT_THROW(theirs->Delete(), EKRVEngineError);
  EXPECT_EQ(theirs->RecordCount(), 2);
  action = TKRVDataAction::daAbort;
  EXPECT_THROW(theirs->Edit(), EAbort);
  action = TKRVDataAction::daRetry;
  theirs->Edit();
  ASSERT_EQ(theirs->State(), TKRVDataSetState::dsEdit);
  theirs->FieldByName("NAME")->SetAsString("theirs");
  theirs->Post();
  ASSERT_EQ(codes.size(), 4u);
  for (int32_t code : codes) EXPECT_EQ(code, kKRVResultRecordLocked);
  mine->Refresh();
  mine->First();
  EXPECT_EQ(mine->FieldByName("NAME")->GetAsString(), "theirs");

  // The table is open in the other session: no index is added.
  mine->Close();
  EXPECT_EQ(RaisedCode([&] { mine->AddIndex("IX_NAME", "NAME", 0); }), 20228);
  theirs->Close();
  mine->AddIndex("IX_NAME", "NAME", 0);
  mine->SetIndexName("IX_NAME");
  mine->Open();
  mine->Last();
  EXPECT_EQ(mine->FieldByName("NAME")->GetAsString(), "theirs");
}

}  // namespace

namespace {

using krvtest::ReadByteWithin;

// A database file holding PEOPLE, and another process on it (its own
// multi-user session "W") that answers each command byte the test sends
// with 'Y' or 'N' as `answer` says; 'Q' ends it. Its INSERTs make two
// short tries.
class TOtherProcess {
 public:
  using TAnswer = std::function<bool(char command, TKRVLocalSession& session, const std::string& databaseName, int serial)>;
  explicit TOtherProcess(TAnswer answer) {
    {
      TKRVLocalSession s;
      Database.Point(s);
      s.SetConnected(true);
      CreateTable(s, "PEOPLE");
      s.SetConnected(false);
    }
    FPipesMade = pipe(FToChild) == 0 && pipe(FToParent) == 0;
    if (!FPipesMade) return;
    FPid = krvtest::ForkChild([this, answer] {
      TKRVStatementLockWaits::InsertTries = 2;
      TKRVStatementLockWaits::InsertDelayMs = 4;
      TKRVLocalSession s;
      Database.Point(s, "W", true);
      s.SetConnected(true);
      char c = 0;
      for (int serial = 100; ReadByteWithin(FToChild[0], c, 30000) && c != 'Q'; ++serial) {
        const char reply = answer(c, s, Database.Name, serial) ? 'Y' : 'N';
        if (write(FToParent[1], &reply, 1) != 1) return 2;
      }
      s.SetConnected(false);
      return 0;
    });
  }
  ~TOtherProcess() {
    if (FPid >= 0) Finish();
    for (int fd : {FToChild[0], FToChild[1], FToParent[0], FToParent[1]})
      if (fd >= 0) close(fd);
  }
  TOtherProcess(const TOtherProcess&) = delete;
  TOtherProcess& operator=(const TOtherProcess&) = delete;

  bool Started() const { return FPipesMade && FPid >= 0; }
  // Sends `command`; whether the answer is 'Y'.
  bool Ask(char command) {
    char reply = 0;
    EXPECT_EQ(write(FToChild[1], &command, 1), 1);
    EXPECT_TRUE(ReadByteWithin(FToParent[0], reply, 30000));
    return reply == 'Y';
  }
  // Ends the process and answers its exit code (0 when all went well).
  int Finish() {
    const char quit = 'Q';
    if (write(FToChild[1], &quit, 1) != 1) return -1;
    const int code = krvtest::FinishChild(FPid);
    FPid = -1;
    return code;
  }
  static bool Insert(TKRVLocalSession& s, const std::string& databaseName, int id) {
    return krvtest::ExecCode({databaseName, s},
                             "INSERT INTO PEOPLE (ID, NAME) VALUES (" + std::to_string(id) + ", 'w')") == 0;
  }
  // Opens PEOPLE into `holder` and takes its write lock; Release gives it
  // back and closes the table.
  static bool HoldWriteLock(std::unique_ptr<TKRVTable>& holder, TKRVLocalSession& s, const std::string& databaseName) {
    holder = std::make_unique<TKRVTable>();
    holder->EngineSession = &s;
    holder->SetDatabaseName(databaseName);
    holder->SetTableName("PEOPLE");
    holder->Open();
    return holder->Cursor()->LockTable(4, 1, 0, 1);
  }
  static bool ReleaseWriteLock(std::unique_ptr<TKRVTable>& holder) {
    const bool ok = holder->Cursor()->UnlockTable(4, 1);
    holder.reset();
    return ok;
  }

  krvtest::TTestDatabase Database{true};

 private:
  int FToChild[2] = {-1, -1};
  int FToParent[2] = {-1, -1};
  bool FPipesMade = false;
  pid_t FPid = -1;
};

// A run of reads (a grid reading a screen of rows) holds the table's read
// lock from its start to its end, whatever ends it: a writer in another
// process is refused inside the run and goes through once it is over. A
// dataset whose events could read elsewhere takes no such lock, and closing
// the dataset inside a run gives the lock back.
TEST(DataSetReadRun, AWriterInAnotherProcessWaitsForTheRun) {
  // The writer: an INSERT per 'W'.
  TOtherProcess other([](char c, TKRVLocalSession& s, const std::string& name, int serial) {
    return c == 'W' && TOtherProcess::Insert(s, name, serial);
  });
  ASSERT_TRUE(other.Started());
  krvtest::TTestDatabase& database = other.Database;
  auto writerGoesThrough = [&] { return other.Ask('W'); };
  {
    TKRVLocalSession a;
    database.Point(a, "A", true);
    a.SetConnected(true);
    auto table = std::make_unique<TKRVTable>();
    table->EngineSession = &a;
    table->SetDatabaseName(database.Name);
    table->SetTableName("PEOPLE");
    table->SetIndexName("IX_ID");
    table->Open();
    for (int id : {1, 2, 3})
      table->AppendRecord({TKRVPlatformVariant::Integer(varInteger, id), TKRVPlatformVariant::AnsiText("n")});
    EXPECT_TRUE(writerGoesThrough());
    {
      TKRVCustomDataSet::TReadRun run(*table);
      EXPECT_TRUE(run.Held());
      table->First();
      int rows = 0;
      for (; !table->Eof(); table->Next()) ++rows;
      EXPECT_EQ(rows, 4);
      EXPECT_FALSE(writerGoesThrough());
      {
        TKRVCustomDataSet::TReadRun inner(*table);  // uses the outer run's lock
        EXPECT_FALSE(inner.Held());
      }
      EXPECT_FALSE(writerGoesThrough());
    }
    EXPECT_TRUE(writerGoesThrough());
    // Ended by an exception.
    EXPECT_THROW(
        {
          TKRVCustomDataSet::TReadRun run(*table);
          EXPECT_TRUE(run.Held());
          throw std::runtime_error("stop");
        },
        std::runtime_error);
    EXPECT_TRUE(writerGoesThrough());
    // A scroll event could read elsewhere: no lock.
    table->AfterScroll = [](TKRVCustomDataSet&) {};
    {
      TKRVCustomDataSet::TReadRun run(*table);
      EXPECT_FALSE(run.Held());
      EXPECT_TRUE(writerGoesThrough());
    }
    table->AfterScroll = nullptr;
    // Data events that reach a data source at once could run anything: no
    // lock, unless the controls are disabled.
    {
      TKRVDataSource source;
      source.SetDataSet(table.get());
      {
        TKRVCustomDataSet::TReadRun run(*table);
        EXPECT_FALSE(run.Held());
      }
      table->DisableControls();
      {
        TKRVCustomDataSet::TReadRun run(*table);
        EXPECT_TRUE(run.Held());
        EXPECT_FALSE(writerGoesThrough());
      }
      table->EnableControls();
      source.SetDataSet(nullptr);
    }
    // A key search holds nothing once it answers, found or not.
    EXPECT_TRUE(table->FindKey({TKRVPlatformVariant::Integer(varInteger, 3)}));
    EXPECT_EQ(table->FieldByName("ID")->GetAsInteger(), 3);
    EXPECT_TRUE(writerGoesThrough());
    EXPECT_FALSE(table->FindKey({TKRVPlatformVariant::Integer(varInteger, 99)}));
    EXPECT_TRUE(writerGoesThrough());
    // Closed inside the run.
    {
      TKRVCustomDataSet::TReadRun run(*table);
      ASSERT_TRUE(run.Held());
      table->Close();
      EXPECT_TRUE(writerGoesThrough());
    }
    table->Open();
    table->First();
    int rows = 0;
    for (; !table->Eof(); table->Next()) ++rows;
    EXPECT_EQ(rows, 3 + 7);
    table->Close();
    a.SetConnected(false);
  }
  EXPECT_EQ(other.Finish(), 0);
}

// A table opened for a short read takes its read lock with the open and
// gives it back at the close: a writer in another process is refused from
// the open on, before any read, and goes through once the table is closed;
// the table shows the rows as a plain open does. While a writer holds the
// table, the open is not held up by it: it locks as any open, and its reads
// wait for their own locks, between which the writer goes through. An
// exclusive open elsewhere finds nothing left once the table is closed.
TEST(DataSetReadFromOpen, AWriterInAnotherProcessWaitsForTheClose) {
  krvtest::TShortLockWaits shortWaits;
  // 'W' an INSERT; 'H' opens the table and holds its write lock, 'R' lets
  // it go; 'X' opens the table exclusively and closes it.
  std::unique_ptr<TKRVTable> holder;
  TOtherProcess other([&](char c, TKRVLocalSession& s, const std::string& name, int serial) {
    auto table = [&](bool exclusive) {
      auto t = std::make_unique<TKRVTable>();
      t->EngineSession = &s;
      t->SetDatabaseName(name);
      t->SetTableName("PEOPLE");
      t->Exclusive = exclusive;
      return t;
    };
    switch (c) {
      case 'W': return TOtherProcess::Insert(s, name, serial);
      case 'H': return TOtherProcess::HoldWriteLock(holder, s, name);
      case 'R': return TOtherProcess::ReleaseWriteLock(holder);
      case 'X':
        try {
          auto t = table(true);
          t->Open();
          t->Close();
          return true;
        } catch (...) {
          return false;
        }
      default: return false;
    }
  });
  ASSERT_TRUE(other.Started());
  krvtest::TTestDatabase& database = other.Database;
  auto ask = [&](char c) { return other.Ask(c); };
  {
    TKRVLocalSession a;
    database.Point(a, "A", true);
    a.SetConnected(true);
    // Opened without reading a record where `unread`.
    auto open = [&](bool holdRead, bool unread = false) {
      auto t = std::make_unique<TKRVTable>();
      t->EngineSession = &a;
      t->SetDatabaseName(database.Name);
      t->SetTableName("PEOPLE");
      t->SetIndexName("IX_ID");
      t->HoldReadWhileOpen = holdRead;
      if (unread)
        t->OpenUnread();
      else
        t->Open();
      return t;
    };
    auto table = open(false);
    for (int id : {1, 2, 3})
      table->AppendRecord({TKRVPlatformVariant::Integer(varInteger, id), TKRVPlatformVariant::AnsiText("n")});
    // A plain open leaves the writer free between reads.
    EXPECT_TRUE(ask('W'));
    table->Close();

    table = open(true);
    EXPECT_FALSE(ask('W'));
    EXPECT_TRUE(table->FindKey({TKRVPlatformVariant::Integer(varInteger, 2)}));
    EXPECT_EQ(table->FieldByName("ID")->GetAsInteger(), 2);
    EXPECT_FALSE(ask('W'));
    table->First();
    int rows = 0;
    for (; !table->Eof(); table->Next()) ++rows;
    EXPECT_EQ(rows, 3 + 1);
    EXPECT_FALSE(ask('W'));
    table->Close();
    EXPECT_TRUE(ask('W'));

    // Opened while the writer holds the table: the read lock is not had,
    // the open goes through all the same, and the writer is free again
    // between the reads once it has let go.
    ASSERT_TRUE(ask('H'));
    table = open(true, true);
    ASSERT_TRUE(ask('R'));
    EXPECT_TRUE(table->FindKey({TKRVPlatformVariant::Integer(varInteger, 3)}));
    EXPECT_TRUE(ask('W'));
    table->Close();

    // Closed on the way out of an error, nothing stays held.
    EXPECT_THROW(
        {
          auto t = open(true);
          EXPECT_FALSE(ask('W'));
          throw std::runtime_error("stop");
        },
        std::runtime_error);
    EXPECT_TRUE(ask('W'));
    EXPECT_TRUE(ask('X'));
    a.SetConnected(false);
  }
  EXPECT_EQ(other.Finish(), 0);
}

// A filtered table's count searches the table for the rows that pass: a read
// like any other, so a writer in another process that holds the table keeps
// it out (the count raises 20218 after its tries, as a record read does)
// instead of the search running through the table while it changes. Once
// the writer lets go, the count sees each row it committed.
TEST(DataSetFilteredCount, SearchesUnderTheTablesReadLock) {
  krvtest::TShortLockWaits shortWaits;
  // 'W' an INSERT of a row named 'w'; 'H' holds the table's write lock,
  // 'R' lets it go.
  std::unique_ptr<TKRVTable> holder;
  TOtherProcess other([&](char c, TKRVLocalSession& s, const std::string& name, int serial) {
    switch (c) {
      case 'W': return TOtherProcess::Insert(s, name, serial);
      case 'H': return TOtherProcess::HoldWriteLock(holder, s, name);
      case 'R': return TOtherProcess::ReleaseWriteLock(holder);
      default: return false;
    }
  });
  ASSERT_TRUE(other.Started());
  krvtest::TTestDatabase& database = other.Database;
  {
    TKRVLocalSession a;
    database.Point(a, "A", true);
    a.SetConnected(true);
    TKRVTable table;
    table.EngineSession = &a;
    table.SetDatabaseName(database.Name);
    table.SetTableName("PEOPLE");
    table.Open();
    for (int id : {1, 2, 3})
      table.AppendRecord({TKRVPlatformVariant::Integer(varInteger, id), TKRVPlatformVariant::AnsiText("n")});
    ASSERT_TRUE(other.Ask('W'));
    table.SetFilterText("NAME = 'w'");
    table.SetFiltered(true);
    ASSERT_TRUE(table.Cursor()->HasRestrictions());
    EXPECT_EQ(table.RecordCount(), 1);

    ASSERT_TRUE(other.Ask('H'));
    const int32_t readTries = TKRVDiskTableData::ReadLockTries;
    TKRVDiskTableData::ReadLockTries = 3;
    int32_t code = 0;
    try {
      table.RecordCount();
    } catch (const EKRVException& e) {
      code = e.NativeErrorCode();
    }
    TKRVDiskTableData::ReadLockTries = readTries;
    EXPECT_EQ(code, 20218);
    ASSERT_TRUE(other.Ask('R'));

    ASSERT_TRUE(other.Ask('W'));
    EXPECT_EQ(table.RecordCount(), 2);
    table.Close();
    a.SetConnected(false);
  }
  EXPECT_EQ(other.Finish(), 0);
}

}  // namespace

namespace {

// A table whose dataset lends no record bytes in place: every field read
// goes through the copying GetFieldData path, the way reads went before
// fields took their values straight from the record buffer.
class TCopyingTable : public TKRVTable {
 public:
  bool Copying = false;
  bool PeekFieldData(const TKRVField* field, const uint8_t*& data, int32_t& size) override {
    return !Copying && TKRVTable::PeekFieldData(field, data, size);
  }
  bool WriteFieldInPlace(const TKRVField* field, const void* buffer, uint8_t* record) override {
    return !Copying && TKRVTable::WriteFieldInPlace(field, buffer, record);
  }
};

// Every column kind the engine keeps, with the width where it has one.
void CreateKindsTable(TKRVLocalSession& session) {
  TKRVFieldDefs fields;
  TKRVIndexDefs indexes;
  TKRVConstraintDefs constraints;
  auto add = [&](const char* n, TKRVAdvancedFieldType type, int32_t size = 0) {
    TKRVFieldDef* f = fields.AddFieldDef();
    f->Name = n;
    f->SetDataType(type, size);
  };
  add("ID", aftInteger);
  add("SH", aftShortInt);
  add("SI", aftSmallInt);
  add("BY", aftByte);
  add("WO", aftWord);
  add("CA", aftCardinal);
  add("LI", aftLargeInt);
  add("BO", aftLogical);
  add("SG", aftSingle);
  add("FL", aftFloat);
  add("EX", aftExtended);
  add("CU", aftCurrency);
  add("DA", aftDate);
  add("TI", aftTime);
  add("DT", aftDateTime);
  add("TS", aftTimeStamp);
  add("CH", aftChar, 4);
  add("ST", aftString, 6);
  add("WS", aftWideString, 5);
  add("BT", aftBytes, 3);
  add("VB", aftVarBytes, 4);
  add("ME", aftMemo);
  TKRVIndexDef* index = indexes.AddIndexDef();
  index->Name = "IX_ID";
  index->Unique = true;
  index->SetColumnCount(1);
  index->GetColumn(0)->FieldName = "ID";
  TKRVLocalCursor cursor;
  cursor.Session = &session;
  cursor.TableName = "KINDS";
  cursor.CreateTable(fields, indexes, constraints);
}

// What a caller can learn of each field of the current record: presence,
// text (or the error it raises), the variant's kind and text, and the
// buffer form's bytes.
std::vector<std::string> ReadEveryField(TKRVCustomDataSet& ds, bool withOldValues) {
  std::vector<std::string> out;
  for (int i = 0; i < ds.FieldCount(); ++i) {
    TKRVField& f = *ds.Field(i);
    std::string line = f.FieldName() + (f.IsNull() ? " null" : " set");
    try {
      line += " text=" + f.GetAsString();
    } catch (const std::exception& e) {
      line += std::string(" text-error=") + e.what();
    }
    try {
      const TKRVPlatformVariant v = f.GetValue();
      line += " kind=" + std::to_string(v.VarType()) + " value=" + KRVVarToStr(v);
      if (withOldValues) line += " old=" + KRVVarToStr(f.OldValue());
    } catch (const std::exception& e) {
      line += std::string(" value-error=") + e.what();
    }
    if (!f.IsBlob()) {
      std::vector<uint8_t> bytes(static_cast<size_t>(f.DataSize()) + 8, 0xEE);
      const bool present = f.GetData(bytes.data());
      line += present ? " bytes=" : " no-bytes";
      if (present)
        for (uint8_t b : bytes) line += std::to_string(b) + ".";
    }
    out.push_back(line);
  }
  return out;
}

// Both ways of reading give the same for every field.
void ExpectReadsAgree(TCopyingTable& t, bool withOldValues, const char* where) {
  SCOPED_TRACE(where);
  t.Copying = false;
  const std::vector<std::string> inPlace = ReadEveryField(t, withOldValues);
  t.Copying = true;
  const std::vector<std::string> copied = ReadEveryField(t, withOldValues);
  t.Copying = false;
  EXPECT_EQ(inPlace, copied);
}

class FieldReadTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    FDb.Point(Session);
    Session.SetConnected(true);
    CreateKindsTable(Session);
    Table.EngineSession = &Session;
    Table.SetDatabaseName(FDb.Name);
    Table.SetTableName("KINDS");
    Table.SetIndexName("IX_ID");
    Table.Open();
  }
  void TearDown() override {
    Table.Close();
    Session.SetConnected(false);
  }
  void Set(const char* name, const std::string& text) { Table.FieldByName(name)->SetAsString(text); }

  krvtest::TTestDatabase FDb{GetParam()};
  TKRVLocalSession Session;
  TCopyingTable Table;
};

INSTANTIATE_TEST_SUITE_P(Databases, FieldReadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "File" : "Memory"; });

// Reads that take a field's bytes where the record keeps them give what the
// copying path gives, for every kind of column, NULL, full-width and empty
// texts, in browsing, editing (old values too), inserting, key and filter
// states, and while a value is being validated.
TEST_P(FieldReadTest, ReadsInPlaceAgreeWithCopiedReadsInEveryState) {
  Table.Append();
  Set("ID", "1");
  Set("SH", "-5");
  Set("SI", "-300");
  Set("BY", "200");
  Set("WO", "65000");
  Set("CA", "4000000000");
  Set("LI", "-9000000000");
  Table.FieldByName("BO")->SetAsBoolean(true);
  Set("SG", "1.5");
  Set("FL", "2.25");
  Set("EX", "-3.125");
  Set("CU", "12.34");
  Table.FieldByName("DA")->SetAsDateTime(36892);
  Table.FieldByName("TI")->SetAsDateTime(0.75);
  Table.FieldByName("DT")->SetAsDateTime(36892.5);
  Table.FieldByName("TS")->SetAsDateTime(36892.25);
  Set("CH", "WXYZ");
  Set("ST", "ABCDEF");  // the full width
  Set("WS", "wide");
  Table.FieldByName("BT")->SetAsBytes({1, 0, 3});
  Table.FieldByName("VB")->SetAsBytes({9, 8});
  Set("ME", "memo text");
  ExpectReadsAgree(Table, false, "inserting");
  Table.Post();
  Table.Append();
  Set("ID", "2");  // every other column NULL
  Table.Post();
  Table.Append();
  Set("ID", "3");
  Set("ST", "ab");
  Set("BY", "7");
  Table.Post();

  for (Table.First(); !Table.Eof(); Table.Next()) ExpectReadsAgree(Table, false, "browsing");

  // The values as users know them.
  Table.First();
  EXPECT_EQ(Table.FieldByName("ST")->GetAsString(), "ABCDEF");
  EXPECT_EQ(Table.FieldByName("CH")->GetAsString(), "WXYZ");
  EXPECT_EQ(Table.FieldByName("SH")->GetAsLargeInt(), -5);
  EXPECT_EQ(Table.FieldByName("BY")->GetAsLargeInt(), 200);
  EXPECT_EQ(Table.FieldByName("WO")->GetAsLargeInt(), 65000);
  EXPECT_EQ(Table.FieldByName("CA")->GetAsLargeInt(), 4000000000LL);
  EXPECT_EQ(Table.FieldByName("LI")->GetAsLargeInt(), -9000000000LL);
  EXPECT_DOUBLE_EQ(Table.FieldByName("SG")->GetAsFloat(), 1.5);
  EXPECT_DOUBLE_EQ(Table.FieldByName("CU")->GetAsFloat(), 12.34);
  EXPECT_DOUBLE_EQ(Table.FieldByName("DA")->GetAsDateTime(), 36892);
  EXPECT_TRUE(Table.FieldByName("BO")->GetAsBoolean());
  Table.Next();
  EXPECT_TRUE(Table.FieldByName("ST")->IsNull());
  EXPECT_EQ(Table.FieldByName("ST")->GetAsString(), "");
  EXPECT_EQ(Table.FieldByName("SI")->GetAsString(), "");

  // Editing: the edit buffer and the old values.
  Table.First();
  Table.Edit();
  Set("ST", "xy");
  Set("SI", "12");
  Table.FieldByName("BY")->Clear();
  ExpectReadsAgree(Table, true, "editing");
  std::vector<std::string> validated;
  Table.FieldByName("ST")->OnValidate = [&](TKRVField& f) {
    Table.Copying = false;
    validated.push_back(f.GetAsString() + "|" + std::to_string(f.IsNull()));
    Table.Copying = true;
    validated.push_back(f.GetAsString() + "|" + std::to_string(f.IsNull()));
    Table.Copying = false;
  };
  Set("ST", "qq");
  Table.FieldByName("ST")->OnValidate = nullptr;
  EXPECT_EQ(validated, (std::vector<std::string>{"qq|0", "qq|0"}));
  Table.Cancel();
  EXPECT_EQ(Table.FieldByName("ST")->GetAsString(), "ABCDEF");

  // The key buffer.
  Table.SetKey();
  Set("ID", "3");
  ExpectReadsAgree(Table, false, "setting a key");
  ASSERT_TRUE(Table.GotoKey());
  EXPECT_EQ(Table.FieldByName("ST")->GetAsString(), "ab");

  // The filter buffer, read by the record filter.
  int filtered = 0;
  Table.SetOnFilterRecord([&](TKRVCustomDataSet&, bool& accept) {
    ExpectReadsAgree(Table, false, "filtering");
    ++filtered;
    accept = !Table.FieldByName("ST")->IsNull();
  });
  Table.SetFiltered(true);
  int shown = 0;
  for (Table.First(); !Table.Eof(); Table.Next()) ++shown;
  EXPECT_EQ(shown, 2);
  EXPECT_GT(filtered, 0);

  // Browsing an empty view (a filter no row passes, then a table emptied):
  // the buffer left from the rows before holds no record to read.
  Table.SetOnFilterRecord([&](TKRVCustomDataSet&, bool& accept) { accept = false; });
  Table.First();
  ASSERT_TRUE(Table.IsEmpty());
  ExpectReadsAgree(Table, false, "browsing no row");
  EXPECT_TRUE(Table.FieldByName("ST")->IsNull());
  EXPECT_EQ(Table.FieldByName("ID")->GetAsString(), "");
  Table.SetFiltered(false);
  Table.SetOnFilterRecord(nullptr);
  Table.First();
  while (!Table.IsEmpty()) Table.Delete();
  ExpectReadsAgree(Table, false, "browsing an emptied table");
  EXPECT_TRUE(Table.FieldByName("ID")->IsNull());
}

// Numbers written straight into the record buffer store what the general
// conversion stores: two rows get the same values, one each way, on insert
// and on edit, with extremes, a NULL set again and a value made NULL; both
// rows must then read alike for every column, after the posts reached the
// table.
TEST_P(FieldReadTest, WritesInPlaceStoreWhatTheGeneralWriteStores) {
  auto goTo = [&](const char* id) {
    Table.SetKey();
    Set("ID", id);
    ASSERT_TRUE(Table.GotoKey());
  };
  auto fill = [&](const char* id, bool copying) {
    Table.Copying = copying;
    Table.Append();
    Set("ID", id);
    Set("SI", "-32768");
    Table.FieldByName("SI")->Clear();
    Set("SI", "32767");
    Set("LI", "-9223372036854775808");
    Table.FieldByName("FL")->SetAsFloat(-0.5);
    Set("SH", "-5");
    Set("CA", "4000000000");
    Set("CU", "1.25");
    Table.Post();
  };
  auto change = [&](const char* id, bool copying) {
    goTo(id);
    Table.Copying = copying;
    Table.Edit();
    Set("SI", "-1");
    Table.FieldByName("LI")->Clear();
    Table.FieldByName("FL")->SetAsFloat(1e300);
    Set("WO", "65535");
    Table.Post();
  };
  auto rowWithoutId = [&](const char* id) {
    goTo(id);
    Table.Copying = false;
    std::vector<std::string> row = ReadEveryField(Table, false);
    row.erase(row.begin());
    return row;
  };
  fill("10", false);
  fill("11", true);
  EXPECT_EQ(rowWithoutId("10"), rowWithoutId("11"));
  goTo("10");
  EXPECT_EQ(Table.FieldByName("SI")->GetAsLargeInt(), 32767);
  EXPECT_EQ(Table.FieldByName("LI")->GetAsLargeInt(), INT64_MIN);
  EXPECT_DOUBLE_EQ(Table.FieldByName("FL")->GetAsFloat(), -0.5);
  change("10", false);
  change("11", true);
  EXPECT_EQ(rowWithoutId("10"), rowWithoutId("11"));
  goTo("11");
  EXPECT_EQ(Table.FieldByName("SI")->GetAsLargeInt(), -1);
  EXPECT_TRUE(Table.FieldByName("LI")->IsNull());
  EXPECT_DOUBLE_EQ(Table.FieldByName("FL")->GetAsFloat(), 1e300);
  EXPECT_EQ(Table.FieldByName("WO")->GetAsLargeInt(), 65535);
}

// The data fields of PLACES, then a calculated and a lookup field.
void AddPlacesFields(TKRVCustomDataSet& t, TKRVCustomDataSet& names) {
  auto add = [&](const char* name, TKRVFieldType type, int32_t size, TKRVFieldKind kind) {
    std::unique_ptr<TKRVField> field = KRVCreateField(type, size);
    field->SetFieldName(name);
    field->SetFieldKind(kind);
    return t.AddField(std::move(field));
  };
  for (const char* name : {"A", "B", "C"}) add(name, ftInteger, 0, TKRVFieldKind::fkData);
  add("S1", ftString, 8, TKRVFieldKind::fkData);
  add("S2", ftString, 8, TKRVFieldKind::fkData);
  add("F", ftFloat, 0, TKRVFieldKind::fkData);
  add("K", ftInteger, 0, TKRVFieldKind::fkData);
  add("SUM", ftLargeint, 0, TKRVFieldKind::fkCalculated);
  TKRVField* name = add("KNAME", ftString, 10, TKRVFieldKind::fkLookup);
  name->LookupDataSet = &names;
  name->LookupKeyFields = "K";
  name->LookupResultField = "NAME";
  name->KeyFields = "K";
}

// The fields' texts joined by "|".
std::string PlacesRow(TKRVCustomDataSet& t) {
  std::string row;
  for (int i = 0; i < t.FieldCount(); ++i) row += (i ? "|" : "") + t.Field(i)->GetAsString();
  return row;
}

// Reads in place follow every layout the open dataset reads: persistent
// data, calculated and lookup fields, NULLs, in browsing, editing,
// inserting, filtering and the calculation handler; the cursor's
// projection made anew in another order and changed in place under the
// open dataset; the table closed, widened by another session (the null
// bitmap grows a byte, so every column moves) and opened again; the
// component opened on another table with the columns in another order.
// Each step reads every field both ways and checks the values users know.
TEST_P(FieldReadTest, InPlaceReadsFollowEveryLayoutTheDataSetReads) {
  KRVRegisterClientSQLCommands();
  // On a file, both sessions share it in multi-user mode, as two programs.
  Table.Close();
  Session.SetConnected(false);
  FDb.Point(Session, "", FDb.OnFile());
  Session.SetConnected(true);
  const krvtest::TSqlTarget sql(FDb.Name, Session);
  krvtest::Exec(sql, "CREATE TABLE PLACES (A INTEGER, B INTEGER, C INTEGER, S1 VARCHAR(8), S2 VARCHAR(8), "
                     "F FLOAT, K INTEGER)");
  krvtest::Exec(sql, "INSERT INTO PLACES VALUES (1, 10, 100, 'one', 'uno', 1.5, 7), "
                     "(2, NULL, NULL, NULL, 'dos', NULL, 8)");
  krvtest::Exec(sql, "CREATE TABLE PLACES2 (K INTEGER, S2 VARCHAR(8), F FLOAT, C INTEGER, S1 VARCHAR(8), "
                     "B INTEGER, A INTEGER, W VARCHAR(30))");
  krvtest::Exec(sql, "INSERT INTO PLACES2 VALUES (7, 'uno', 1.5, 100, 'one', 10, 1, 'w')");
  krvtest::Exec(sql, "CREATE TABLE NAMES (K INTEGER, NAME VARCHAR(10))");
  krvtest::Exec(sql, "INSERT INTO NAMES VALUES (7, 'seven')");
  std::unique_ptr<TKRVTable> names = FDb.Table(Session, "NAMES");
  names->Open();
  TCopyingTable t;
  t.EngineSession = &Session;
  t.SetDatabaseName(FDb.Name);
  t.SetTableName("PLACES");
  AddPlacesFields(t, *names);
  int calculated = 0;
  t.OnCalcFields = [&](TKRVCustomDataSet& ds) {
    ExpectReadsAgree(t, false, "calculating");
    ++calculated;
    TKRVField* a = ds.FieldByName("A");
    TKRVField* b = ds.FieldByName("B");
    if (!a->IsNull() && !b->IsNull()) ds.FieldByName("SUM")->SetAsLargeInt(a->GetAsLargeInt() + b->GetAsLargeInt());
  };
  t.Open();
  const std::string first = "1|10|100|one|uno|1.5|7|11|seven";
  const std::string second = "2||||dos||8||";
  // The projection as the cursor has it, to put back.
  const std::shared_ptr<TKRVFieldDefs> projection = t.Cursor()->ProjectionFieldDefs;
  // A projection list made anew: the table's columns in `order`.
  auto reordered = [&](std::vector<int32_t> order) {
    auto list = std::make_shared<TKRVFieldDefs>();
    for (int32_t tableFieldNo : order) {
      TKRVFieldDef* def = list->AddFieldDef();
      def->Assign(*t.Cursor()->TableFieldDefs->GetFieldDef(tableFieldNo));
      def->TableFieldNo = tableFieldNo;
    }
    return list;
  };
  struct TStep {
    const char* Name;
    std::function<void()> Run;
    std::string Row;  // what the fields read after the step
  };
  const std::vector<TStep> steps = {
      {"browsing", [&] { t.First(); }, first},
      {"browsing a row of NULLs", [&] { t.Next(); }, second},
      {"editing a changed value",
       [&] {
         t.First();
         t.Edit();
         t.FieldByName("A")->SetAsInteger(5);
         t.FieldByName("S1")->Clear();
         t.FieldByName("S2")->SetAsString("neu");
       },
       "5|10|100||neu|1.5|7|15|seven"},
      {"inserting",
       [&] {
         t.Cancel();
         t.Append();
         t.FieldByName("B")->SetAsInteger(-3);
         t.FieldByName("K")->SetAsInteger(7);
       },
       "|-3|||||7||seven"},
      {"filtering",
       [&] {
         t.Cancel();
         t.SetOnFilterRecord([&](TKRVCustomDataSet&, bool& accept) {
           ExpectReadsAgree(t, false, "filtering");
           accept = !t.FieldByName("S1")->IsNull();
         });
         t.SetFiltered(true);
         int shown = 0;
         for (t.First(); !t.Eof(); t.Next()) ++shown;
         EXPECT_EQ(shown, 1);
         t.SetFiltered(false);
         t.SetOnFilterRecord(nullptr);
         t.First();
       },
       first},
      {"the projection made anew in another order",
       [&] {
         t.Cursor()->ProjectionFieldDefs = reordered({2, 1, 0, 4, 3, 5, 6});
       },
       "100|10|1|uno|one|1.5|7|11|seven"},
      {"the projection put back", [&] { t.Cursor()->ProjectionFieldDefs = projection; }, first},
      {"the projection changed in place",
       [&] {
         t.Cursor()->ProjectionFieldDefs = reordered({0, 1, 2, 3, 4, 5, 6});
         ASSERT_EQ(PlacesRow(t), first);  // the places of this list kept
         t.Cursor()->ProjectionFieldDefs->Move(0, 2);
       },
       "10|100|1|one|uno|1.5|7|11|seven"},
      {"closed, widened by another session, opened again",
       [&] {
         t.Cursor()->ProjectionFieldDefs = projection;
         t.Close();
         TKRVLocalSession other;
         FDb.Point(other, "OTHER", FDb.OnFile());
         other.SetConnected(true);
         krvtest::Exec(krvtest::TSqlTarget(FDb.Name, other), "ALTER TABLE PLACES ADD (X1 INTEGER, X2 VARCHAR(4))");
         other.SetConnected(false);
         t.Open();
         ASSERT_EQ(t.Cursor()->TableFieldDefs->GetCount(), 9);
       },
       first},
      {"opened on another table",
       [&] {
         t.Close();
         t.SetTableName("PLACES2");
         t.Open();
       },
       first},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Run();
    ExpectReadsAgree(t, false, step.Name);
    EXPECT_EQ(PlacesRow(t), step.Row);
  }
  EXPECT_GT(calculated, 0);
  t.Close();
  names->Close();
}

}  // namespace
