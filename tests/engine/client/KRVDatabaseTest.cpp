// The database component on real database files: create, open, close and
// delete; a wrong password settled through OnPassword or the password
// dialog, and refused for good in SilentMode or after the bounded retries;
// exclusive, read-only and connection-limit refusals; transactions; table
// names; the repair of a file not closed cleanly and the conversion of an
// old one. Also how session components keep database components and how
// tables find theirs by name.
#include "engine/client/KRVDatabase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KRVScriptedWindows.h"
#include "KRVTestSql.h"
#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVPasswordRetry.h"
#include "engine/client/KRVRepairPrompt.h"
#include "engine/client/KRVSession.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVDatabaseFile.h"
#include "engine/disk/KRVRollbackJournal.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/sql/KRVQuery.h"
#include "engine/foundation/KRVExcept.h"
#include "platform/dataset/KRVDBError.h"

using krvtest::RaisedCode;

namespace {

TKRVPlatformVariant Int(int v) { return TKRVPlatformVariant::Integer(varInteger, v); }
TKRVPlatformVariant Text(const std::string& v) { return TKRVPlatformVariant::AnsiText(v); }

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { KRVFreeSessionList(); }
  void TearDown() override { KRVFreeSessionList(); }

  std::string File(const std::string& name) const { return FScratch.Dir() + "/" + name; }

  // A new database file.
  void MakeFile(const std::string& path, const std::string& password = "", int32_t maxConnections = 500) {
    TKRVDatabase maker;
    maker.SetDatabaseName("Maker");
    maker.SetDatabaseFileName(path);
    maker.Password = password;
    maker.MaxConnections = maxConnections;
    maker.CreateDatabase();
  }

  // A component named `name` on `path`, owned by `owner` or else by the
  // test.
  TKRVDatabase& NewDatabase(const std::string& name, const std::string& path, TKRVComponent* owner = nullptr) {
    auto database = std::make_unique<TKRVDatabase>(owner);
    database->SetName("db" + name);
    database->SetDatabaseName(name);
    database->SetDatabaseFileName(path);
    if (owner) return *database.release();
    FDatabases.push_back(std::move(database));
    return *FDatabases.back();
  }

  // CLAIMS: ID integer (unique index IX_ID), NAME string(20), in the
  // database component named `databaseName`.
  static void CreateClaims(const std::string& databaseName, const std::string& sessionName = "") {
    TKRVTable table;
    table.SetSessionName(sessionName);
    table.SetDatabaseName(databaseName);
    table.SetTableName("CLAIMS");
    table.FieldDefs().Add("ID", ftInteger);
    table.FieldDefs().Add("NAME", ftString, 20);
    table.IndexDefs().Add("IX_ID", "ID", ixUnique);
    table.CreateTable();
  }

  static void AddClaims(const std::string& databaseName, std::initializer_list<int> ids) {
    TKRVTable table;
    table.SetDatabaseName(databaseName);
    table.SetTableName("CLAIMS");
    table.Open();
    for (int id : ids) table.AppendRecord({Int(id), Text("claim " + std::to_string(id))});
    table.Close();
  }

  // A new file `fileName` holding CLAIMS with ids 1 and 2, open in two
  // multi-user components: "Here" in the default session and "There" in
  // `other` (named "Other").
  void ClaimsInTwoComponents(const std::string& fileName, TKRVSession& other) {
    const std::string path = File(fileName);
    MakeFile(path);
    other.SetSessionName("Other");
    TKRVDatabase& here = NewDatabase("Here", path);
    here.MultiUser = true;
    here.Open();
    TKRVDatabase& there = NewDatabase("There", path, &other);
    there.MultiUser = true;
    there.Open();
    CreateClaims("Here");
    AddClaims("Here", {1, 2});
  }

  // Restructures CLAIMS through `databaseName` in `sessionName`: an integer
  // column `added` is appended, and the second column made required when
  // `secondRequired`.
  static void RestructureClaims(const std::string& databaseName, const std::string& sessionName,
                                const std::string& added, bool secondRequired) {
    TKRVTable t;
    t.SetSessionName(sessionName);
    t.SetDatabaseName(databaseName);
    t.SetTableName("CLAIMS");
    t.Open();
    t.Close();
    TKRVAdvFieldDef* column = t.RestructureFieldDefs().Add();
    column->Name = added;
    column->DataType = aftInteger;
    if (secondRequired) t.RestructureFieldDefs().GetItem(1)->Required = true;
    std::string log;
    ASSERT_TRUE(t.RestructureTable(log)) << log;
  }

  static std::vector<int> ClaimIds(const std::string& databaseName) {
    TKRVTable table;
    table.SetDatabaseName(databaseName);
    table.SetTableName("CLAIMS");
    table.SetIndexName("IX_ID");
    table.Open();
    std::vector<int> ids;
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("ID")->GetAsInteger());
    table.Close();
    return ids;
  }

  static std::string DatabaseErrorOf(const std::function<void()>& action) {
    return krvtest::RaisedMessage<EDatabaseError>(action, "(nothing raised)");
  }

  // Writes `bytes` at `offset` of the file (the file header starts at 0).
  static void Patch(const std::string& path, std::streamoff offset, const std::string& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static uint8_t ByteAt(const std::string& path, std::streamoff offset) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(offset);
    return static_cast<uint8_t>(file.get());
  }

  krvtest::TScratchDir FScratch;
  std::vector<std::unique_ptr<TKRVDatabase>> FDatabases;
};

TEST_F(DatabaseTest, CreateOpenCloseAndDeleteAFile) {
  const std::string path = File("billing.krv");
  TKRVDatabase& db = NewDatabase("Billing", path);
  EXPECT_EQ(DatabaseErrorOf([&] { db.Open(); }),
            "dbBilling: Database file '" + path + "' does not exist");
  EXPECT_FALSE(db.Connected());

  db.MaxConnections = 7;
  db.PageSize = 8192;
  db.CreateDatabase();
  EXPECT_FALSE(db.Connected());
  db.PageSize = 4096;
  db.MaxConnections = 500;
  db.SetConnected(true);
  EXPECT_TRUE(db.Connected());
  // The file's settings come back from the file.
  EXPECT_EQ(db.PageSize, 8192);
  EXPECT_EQ(db.MaxConnections, 7);
  EXPECT_EQ(DatabaseErrorOf([&] { db.CreateDatabase(); }),
            "dbBilling: Cannot perform this operation on an open database");
  EXPECT_EQ(DatabaseErrorOf([&] { db.SetDatabaseName("Other"); }),
            "dbBilling: Cannot perform this operation on an open database");

  CreateClaims("Billing");
  AddClaims("billing", {3, 1, 2});  // the name ignoring case
  // Closing the component closes its tables.
  TKRVTable open;
  open.SetDatabaseName("Billing");
  open.SetTableName("CLAIMS");
  open.Open();
  EXPECT_EQ(db.DataSetCount(), 1);
  EXPECT_EQ(open.Database(), &db);
  db.Close();
  EXPECT_FALSE(open.Active());
  EXPECT_EQ(db.DataSetCount(), 0);

  // The rows are in the file.
  EXPECT_EQ(ClaimIds("Billing"), (std::vector<int>{1, 2, 3}));
  db.Close();
  EXPECT_TRUE(db.DeleteDatabase());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(DatabaseErrorOf([&] { db.Open(); }), "dbBilling: Database file '" + path + "' does not exist");
  EXPECT_EQ(TKRVDatabase::CurrentVersion(), "6.09 ");

  TKRVDatabase unnamed;
  unnamed.SetName("dbUnnamed");
  EXPECT_EQ(DatabaseErrorOf([&] { unnamed.Open(); }), "dbUnnamed: Database name missing");
}

TEST_F(DatabaseTest, DeletingAnOpenDatabaseIsRefused) {
  const std::string path = File("open.krv");
  MakeFile(path);
  TKRVDatabase& db = NewDatabase("Open", path);
  db.Open();
  EXPECT_EQ(DatabaseErrorOf([&] { db.DeleteDatabase(); }),
            "dbOpen: Cannot perform this operation on an open database");
  EXPECT_TRUE(std::filesystem::exists(path));
}

// A table's index definitions are read from the table its DatabaseName
// names: a change of the name alone makes them stale, so the next question
// reads them from the other database's table. StoreDefs tells the
// definitions a program gave from those read from the table.
TEST_F(DatabaseTest, TableDefinitionsFollowTheDatabaseNameAndStoreDefsMarksAProgramsOwn) {
  for (const char* name : {"A", "B"}) {
    MakeFile(File(std::string(name) + ".krv"));
    NewDatabase(name, File(std::string(name) + ".krv")).Open();
  }
  CreateClaims("A");  // unique index IX_ID
  TKRVTable made;
  made.SetDatabaseName("B");
  made.SetTableName("CLAIMS");
  EXPECT_FALSE(made.StoreDefs);
  made.FieldDefs().Add("ID", ftInteger);
  EXPECT_TRUE(made.StoreDefs);  // a program's own definitions
  made.FieldDefs().Add("NAME", ftString, 20);
  made.IndexDefs().Add("IX_NAME", "NAME");
  made.CreateTable();

  TKRVTable table;
  table.SetDatabaseName("A");
  table.SetTableName("CLAIMS");
  table.IndexDefs().Update();
  EXPECT_GE(table.IndexDefs().IndexOf("IX_ID"), 0);
  table.SetDatabaseName("B");
  table.IndexDefs().Update();
  EXPECT_LT(table.IndexDefs().IndexOf("IX_ID"), 0);
  EXPECT_GE(table.IndexDefs().IndexOf("IX_NAME"), 0);
  // What the table read of its own definitions is not the program's.
  table.FieldDefs().Update();
  table.Open();
  table.Close();
  table.InitFieldDefs();
  EXPECT_EQ(table.FieldDefs().Count(), 2);
  EXPECT_FALSE(table.StoreDefs);
  table.IndexDefs().Clear();
  EXPECT_TRUE(table.StoreDefs);
}

// Truncation: refused on an open component; on a closed one the file loses
// the free pages at its end (a table dropped last leaves them) and keeps
// every row.
TEST_F(DatabaseTest, TruncationCutsTheFreePagesAtTheEndOfAClosedDatabase) {
  const std::string path = File("cut.krv");
  MakeFile(path);
  TKRVDatabase& db = NewDatabase("Cut", path);
  db.Open();
  CreateClaims("Cut");
  AddClaims("Cut", {1, 2, 3});
  {
    TKRVTable scratch;
    scratch.SetDatabaseName("Cut");
    scratch.SetTableName("SCRATCH");
    scratch.FieldDefs().Add("TEXT", ftString, 200);
    scratch.CreateTable();
    scratch.Open();
    for (int i = 0; i < 300; ++i) scratch.AppendRecord({Text(std::string(150, static_cast<char>('a' + i % 26)))});
    scratch.Close();
    scratch.DeleteTable();
  }
  EXPECT_EQ(DatabaseErrorOf([&] { db.TruncateUnusedPages(); }),
            "dbCut: Cannot perform this operation on an open database");
  db.Close();
  const auto before = std::filesystem::file_size(path);
  db.TruncateUnusedPages();
  EXPECT_FALSE(db.Connected());
  const auto after = std::filesystem::file_size(path);
  EXPECT_LT(after, before);
  EXPECT_EQ((before - after) % 4096, 0u);
  EXPECT_EQ(ClaimIds("Cut"), (std::vector<int>{1, 2, 3}));
  db.Close();
  db.TruncateUnusedPages();  // nothing more to cut
  EXPECT_EQ(std::filesystem::file_size(path), after);
}

// A wrong password: OnPassword may set the right one; a handler that keeps
// saying "again" is asked a bounded number of times; SilentMode asks
// nobody; without a handler the password dialog asks.
TEST_F(DatabaseTest, WrongPasswordThenTheRightOne) {
  const std::string path = File("secret.krv");
  MakeFile(path, "right-one");
  TKRVScriptedWindows windows;
  TKRVWindowsRegistration registration(&windows);

  TKRVDatabase& db = NewDatabase("Secret", path);
  db.Password = "wrong";
  std::vector<std::string> seen;
  db.OnPassword = [&](TKRVDatabase& sender, bool& again) {
    seen.push_back(sender.Password);
    sender.Password = "right-one";
    again = true;
  };
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(seen, (std::vector<std::string>{"wrong"}));
  EXPECT_EQ(db.Password, "right-one");
  db.Close();

  // A handler that answers "again" without changing anything.
  db.Password = "wrong";
  int asked = 0;
  db.OnPassword = [&](TKRVDatabase&, bool& again) {
    ++asked;
    again = true;
  };
  EXPECT_EQ(RaisedCode([&] { db.Open(); }), kKRVIncorrectPasswordCode);
  EXPECT_EQ(asked, kKRVMaxPasswordPrompts);
  EXPECT_FALSE(db.Connected());

  // A handler that gives up.
  db.OnPassword = [&](TKRVDatabase&, bool& again) { again = false; };
  EXPECT_EQ(RaisedCode([&] { db.Open(); }), kKRVIncorrectPasswordCode);

  // SilentMode without handler: nobody is asked.
  db.OnPassword = nullptr;
  db.SilentMode = true;
  windows.Answers = {"right-one"};
  EXPECT_EQ(RaisedCode([&] { db.Open(); }), kKRVIncorrectPasswordCode);
  EXPECT_EQ(windows.PasswordAsked, 0);

  // The dialog: Cancel, then a wrong answer and the right one.
  db.SilentMode = false;
  windows.Answers = {"<cancel>"};
  EXPECT_EQ(RaisedCode([&] { db.Open(); }), kKRVIncorrectPasswordCode);
  EXPECT_EQ(windows.PasswordAsked, 1);
  windows.Answers = {"still-wrong", "right-one"};
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(windows.PasswordAsked, 3);
  EXPECT_EQ(db.Password, "right-one");
}

// A database component keeps its tables' field definitions between opens;
// every change of a table shows at its next open all the same: one made
// through the same component (SQL, a restructure) and one made by another
// component on the file, in a session of its own. Names are found in any
// letter case, and a column that must have a value says so.
TEST_F(DatabaseTest, TableFieldsFollowEveryChangeOfTheTable) {
  TKRVSession other;
  ClaimsInTwoComponents("fields.krv", other);
  // Every field as a table component opened in `database` shows it:
  // name, type, size and "!" for a required one; then a lookup by a
  // lower-case name must find each.
  const auto fields = [](const std::string& database, const std::string& session) {
    TKRVTable t;
    t.SetSessionName(session);
    t.SetDatabaseName(database);
    t.SetTableName("CLAIMS");
    t.Open();
    std::string out;
    for (int i = 0; i < t.FieldCount(); ++i) {
      const TKRVField& f = *t.Field(i);
      out += f.FieldName() + ":" + std::to_string(static_cast<int>(f.DataType())) + ":" + std::to_string(f.Size()) +
             (f.Required() ? "!" : "") + " ";
      std::string lower = f.FieldName();
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(t.FindField(lower), &f) << lower;
    }
    EXPECT_EQ(t.FindField("MISSING"), nullptr);
    t.Close();
    return out;
  };
  const std::string integer = std::to_string(static_cast<int>(ftInteger));
  const std::string text = std::to_string(static_cast<int>(ftString));
  std::string expected = "ID:" + integer + ":0 NAME:" + text + ":20 ";
  EXPECT_EQ(fields("Here", ""), expected);
  EXPECT_EQ(fields("Here", ""), expected);  // the kept copy
  EXPECT_EQ(fields("There", "Other"), expected);

  struct TChange {
    const char* What;
    std::function<void()> Make;
    std::function<void(std::string&)> Expect;
  };
  const auto adds = [](std::string field) { return [field](std::string& e) { e += field; }; };
  const std::vector<TChange> changes{
      {"SQL here", [] { krvtest::Exec("Here", "ALTER TABLE CLAIMS ADD (NOTE VARCHAR(12))"); }, adds("NOTE:" + text + ":12 ")},
      {"SQL there",
       [] {
         TKRVQuery q;
         q.SetSessionName("Other");
         q.SetDatabaseName("There");
         krvtest::Exec(q, "ALTER TABLE CLAIMS ADD (CODE VARCHAR(3))");
       },
       adds("CODE:" + text + ":3 ")},
      {"restructure here", [&] { RestructureClaims("Here", "", "QTY", true); },
       [&](std::string& e) {
         const std::string name = "NAME:" + text + ":20 ";
         e.replace(e.find(name), name.size(), "NAME:" + text + ":20! ");
         e += "QTY:" + integer + ":0 ";
       }},
  };
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.What);
    change.Make();
    change.Expect(expected);
    EXPECT_EQ(fields("Here", ""), expected);
    EXPECT_EQ(fields("There", "Other"), expected);
  }
  EXPECT_EQ(ClaimIds("Here"), (std::vector<int>{1, 2}));
}

// Another database component on the file (a session of its own,
// multi-user) has read the table; then this one changes it twice in a row
// before the other reads again. A change by SQL or by a restructure makes
// a new table on the file, which may take the pages the table it replaces
// gave up, so the other component's cached pages must not pass for the new
// table's. Each pair is read back by the other component (its rows and
// its new column), which then changes the table by SQL itself.
TEST_F(DatabaseTest, RestructureSeenByAnotherComponent) {
  TKRVSession other;
  ClaimsInTwoComponents("restructured.krv", other);
  TKRVTable seen;
  seen.SetSessionName("Other");
  seen.SetDatabaseName("There");
  seen.SetTableName("CLAIMS");
  seen.SetIndexName("IX_ID");
  int added = 0;
  const auto alter = [&] {
    const std::string column = "A" + std::to_string(++added);
    krvtest::Exec("Here", "ALTER TABLE CLAIMS ADD (" + column + " VARCHAR(4))");
    return column;
  };
  const auto restructure = [&] {
    const std::string column = "R" + std::to_string(++added);
    RestructureClaims("Here", "", column, added % 2 == 0);
    return column;
  };
  // The other component reads every row, and finds `column`.
  const auto readThere = [&](const std::string& column) {
    std::vector<int> ids;
    EXPECT_EQ(RaisedCode([&] {
                seen.Open();
                for (seen.First(); !seen.Eof(); seen.Next()) ids.push_back(seen.FieldByName("ID")->GetAsInteger());
              }),
              0);
    EXPECT_EQ(ids, (std::vector<int>{1, 2}));
    EXPECT_NE(seen.FindField(column), nullptr) << column;
    seen.Close();
  };
  readThere("NAME");
  const std::vector<std::pair<const char*, std::vector<std::function<std::string()>>>> sequences{
      {"SQL, restructure", {alter, restructure}},
      {"restructure, SQL", {restructure, alter}},
      {"SQL, SQL", {alter, alter}},
      {"restructure, restructure", {restructure, restructure}},
      {"restructure, SQL, restructure", {restructure, alter, restructure}},
  };
  for (const auto& [what, changes] : sequences) {
    SCOPED_TRACE(what);
    std::string last;
    for (const auto& change : changes) last = change();
    readThere(last);
    // The other component's own change, seen here.
    const std::string column = "T" + std::to_string(++added);
    TKRVQuery q;
    q.SetSessionName("Other");
    q.SetDatabaseName("There");
    EXPECT_EQ(RaisedCode([&] { krvtest::Exec(q, "ALTER TABLE CLAIMS ADD (" + column + " INTEGER)"); }), 0);
    readThere(column);
    EXPECT_EQ(ClaimIds("Here"), (std::vector<int>{1, 2}));
  }
}

// An exclusive opener keeps every other opener of the file out, and an
// exclusive open is refused while another opener has the file.
TEST_F(DatabaseTest, ExclusiveOpensAreRefusedToOthers) {
  const std::string path = File("shared.krv");
  MakeFile(path);
  TKRVSession other;
  other.SetSessionName("Other");
  TKRVDatabase& first = NewDatabase("First", path);
  first.Exclusive = true;
  first.Open();
  TKRVDatabase& second = NewDatabase("Second", path, &other);
  second.MultiUser = true;  // a database object of its own for the file
  EXPECT_NE(RaisedCode([&] { second.Open(); }), 0);
  EXPECT_FALSE(second.Connected());
  first.Close();
  second.Open();
  TKRVSession third;
  third.SetSessionName("Third");
  TKRVDatabase& exclusive = NewDatabase("Exclusive", path, &third);
  exclusive.Exclusive = true;
  EXPECT_NE(RaisedCode([&] { exclusive.Open(); }), 0);
  EXPECT_FALSE(exclusive.Connected());
}

// ReadOnly opens refuse changes; a file without write permission opens
// read-only and says so.
TEST_F(DatabaseTest, ReadOnlyOpensRefuseChanges) {
  const std::string path = File("readonly.krv");
  MakeFile(path);
  {
    TKRVDatabase& writer = NewDatabase("Writer", path);
    writer.Open();
    CreateClaims("Writer");
    AddClaims("Writer", {1});
    writer.Close();
  }
  TKRVDatabase& reader = NewDatabase("Reader", path);
  reader.SetReadOnly(true);
  reader.Open();
  EXPECT_TRUE(reader.ReadOnly());
  EXPECT_EQ(ClaimIds("Reader"), (std::vector<int>{1}));
  EXPECT_ANY_THROW(AddClaims("Reader", {2}));
  reader.Close();

  ::chmod(path.c_str(), 0444);
  TKRVDatabase& plain = NewDatabase("Plain", path);
  plain.Open();
  EXPECT_TRUE(plain.ReadOnly());
  EXPECT_ANY_THROW(AddClaims("Plain", {2}));
  plain.Close();
  ::chmod(path.c_str(), 0644);
  TKRVDatabase& again = NewDatabase("Again", path);
  again.Open();
  AddClaims("Again", {2});
  EXPECT_EQ(ClaimIds("Again"), (std::vector<int>{1, 2}));
}

// A multi-user file has as many session slots as it was created with.
TEST_F(DatabaseTest, MultiUserConnectionLimit) {
  const std::string path = File("slots.krv");
  MakeFile(path, "", 2);
  std::vector<TKRVDatabase*> users;
  for (const char* name : {"A", "B", "C"}) {
    TKRVDatabase& db = NewDatabase(name, path);
    db.MultiUser = true;
    users.push_back(&db);
  }
  users[0]->Open();
  EXPECT_EQ(users[0]->MaxConnections, 2);
  users[1]->Open();
  EXPECT_EQ(RaisedCode([&] { users[2]->Open(); }), 20094);
  EXPECT_FALSE(users[2]->Connected());
  users[0]->Close();
  users[2]->Open();  // the slot given back serves the next one
  EXPECT_TRUE(users[2]->Connected());
  // A single-user opener while others are connected only reads.
  TKRVDatabase& single = NewDatabase("Single", path);
  single.Open();
  EXPECT_TRUE(single.ReadOnly());
}

TEST_F(DatabaseTest, Transactions) {
  const std::string path = File("tx.krv");
  MakeFile(path);
  TKRVDatabase& db = NewDatabase("Tx", path);
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(DatabaseErrorOf([&] { db.StartTransaction(); }),
            "dbTx: Cannot perform this operation on a closed database");
  db.Open();
  CreateClaims("Tx");
  EXPECT_EQ(RaisedCode([&] { db.Commit(); }), 20229);
  EXPECT_EQ(RaisedCode([&] { db.Rollback(); }), 20229);

  db.StartTransaction();
  EXPECT_TRUE(db.InTransaction());
  EXPECT_EQ(DatabaseErrorOf([&] { db.StartTransaction(); }), "dbTx: Database is already within a transaction");
  // The tables of the component see its transaction.
  TKRVTable claims;
  claims.SetDatabaseName("Tx");
  claims.SetTableName("CLAIMS");
  EXPECT_EQ(RaisedCode([&] { claims.EmptyTable(); }), 20412);
  EXPECT_EQ(RaisedCode([&] { claims.DeleteTable(); }), 20183);
  AddClaims("Tx", {1, 2});
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(ClaimIds("Tx"), std::vector<int>{});

  db.StartTransaction();
  AddClaims("Tx", {5});
  db.Commit();
  db.Close();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(ClaimIds("Tx"), std::vector<int>{5});

  // A transaction left open when the component closes is dropped.
  db.Open();
  db.StartTransaction();
  AddClaims("Tx", {6});
  db.Close();
  EXPECT_EQ(ClaimIds("Tx"), std::vector<int>{5});
}

TEST_F(DatabaseTest, TableNames) {
  const std::string path = File("names.krv");
  TKRVDatabase& db = NewDatabase("Names", path);
  TKRVStringList names;
  db.GetTableNames(names);  // no file: no tables, no error
  EXPECT_TRUE(names.empty());
  EXPECT_FALSE(db.Connected());

  db.CreateDatabase();
  db.Open();
  CreateClaims("Names");
  TKRVTable codes;
  codes.SetDatabaseName("Names");
  codes.SetTableName("CODES");
  codes.FieldDefs().Add("CODE", ftString, 4);
  codes.CreateTable();
  db.Close();

  db.GetTableNames(names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (TKRVStringList{"CLAIMS", "CODES"}));
  EXPECT_FALSE(db.Connected());  // connected for the call only
  EXPECT_TRUE(db.TableExists("claims"));
  EXPECT_FALSE(db.TableExists("LINES"));
  EXPECT_TRUE(db.Connected());
}

// ---- copies of a whole database

// Every table reaches the new file with its definitions, its index and its
// records; the copy takes the password and cipher it is given.
TEST_F(DatabaseTest, CopyDatabaseIntoANewFile) {
  const std::string path = File("source.krv");
  MakeFile(path);
  TKRVDatabase& db = NewDatabase("Source", path);
  db.Open();
  CreateClaims("Source");
  AddClaims("Source", {3, 1, 2});
  TKRVTable codes;
  codes.SetDatabaseName("Source");
  codes.SetTableName("CODES");
  codes.FieldDefs().Add("CODE", ftString, 4);
  codes.CreateTable();
  db.Close();

  const std::string copyPath = File("copy.krv");
  std::vector<std::string> steps;
  std::vector<int> percents;
  std::string errorText = "left over";
  EXPECT_TRUE(db.CopyDatabase(
      copyPath, errorText, [&] { steps.push_back("before"); },
      [&](int percent, bool&) { percents.push_back(percent); }, [&] { steps.push_back("after"); }, 9, 8, 4096, 4,
      "copy-pw", false));
  EXPECT_EQ(errorText, "");
  EXPECT_EQ(steps, (std::vector<std::string>{"before", "after"}));
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(db.Exclusive);

  TKRVDatabase& copy = NewDatabase("Copy", copyPath);
  copy.SilentMode = true;
  EXPECT_EQ(RaisedCode([&] { copy.Open(); }), kKRVIncorrectPasswordCode);
  copy.Password = "copy-pw";
  copy.Open();
  EXPECT_EQ(copy.CipherId, 4);
  EXPECT_EQ(copy.MaxConnections, 9);
  TKRVStringList names;
  copy.GetTableNames(names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (TKRVStringList{"CLAIMS", "CODES"}));
  EXPECT_EQ(ClaimIds("Copy"), (std::vector<int>{1, 2, 3}));
  // The unique index came along.
  EXPECT_ANY_THROW(AddClaims("Copy", {2}));
}

TEST_F(DatabaseTest, CopyDatabaseRefusals) {
  const std::string path = File("source.krv");
  MakeFile(path);
  TKRVDatabase& db = NewDatabase("Source", path);
  db.Open();
  CreateClaims("Source");
  AddClaims("Source", {1});
  db.Close();
  std::string errorText;
  auto copyTo = [&](const std::string& dest, bool repair, const TKRVCopyProgressEvent& progress = {}) {
    return db.CopyDatabase(dest, errorText, {}, progress, {}, 500, 8, 4096, 0, "", repair);
  };

  // Not enough room: nothing is created.
  const auto freeBytes = TKRVDatabase::FreeBytesOf;
  TKRVDatabase::FreeBytesOf = [](const std::string&) -> int64_t { return 100; };
  EXPECT_EQ(RaisedCode([&] { copyTo(File("full.krv"), false); }), 20303);
  TKRVDatabase::FreeBytesOf = freeBytes;
  EXPECT_FALSE(std::filesystem::exists(File("full.krv")));

  // A destination that cannot be created.
  const std::string nowhere = File("missing/copy.krv");
  std::string message;
  EXPECT_EQ(RaisedCode([&] { copyTo(nowhere, false); }, &message), 30449);
  EXPECT_EQ(message.rfind("Create database error: '", 0), 0u) << message;
  EXPECT_FALSE(copyTo(nowhere, true));
  EXPECT_EQ(errorText.rfind("Create database error: '", 0), 0u) << errorText;

  // The progress event stops the copy.
  EXPECT_FALSE(copyTo(File("stopped.krv"), false, [](int, bool& go) { go = false; }));
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(db.Exclusive);
}

// ---- repair and conversion

class RepairTest : public DatabaseTest {
 protected:
  // A file `name` with CLAIMS 1..3, closed.
  std::string ClaimsFile(const std::string& name) {
    const std::string path = File(name);
    MakeFile(path);
    TKRVDatabase& db = NewDatabase("Setup", path);
    db.Open();
    CreateClaims("Setup");
    AddClaims("Setup", {1, 2, 3});
    db.Close();
    db.SetDatabaseName("");
    return path;
  }
  // A file with CLAIMS 1..3 whose header says it was not closed cleanly
  // (state byte 1), or that it has format version `version`.
  std::string BrokenFile(double version = 0) {
    const std::string path = ClaimsFile("broken.krv");
    if (version == 0) {
      Patch(path, 42, std::string(1, '\x01'));
    } else {
      std::string bytes(8, '\0');
      std::memcpy(bytes.data(), &version, 8);
      Patch(path, 18, bytes);
    }
    return path;
  }
  static double VersionOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(18);
    double version = 0;
    file.read(reinterpret_cast<char*>(&version), 8);
    return version;
  }
};

TEST_F(RepairTest, AFileNotClosedCleanlyIsRepairedWhenTheHandlerSaysSo) {
  const std::string path = BrokenFile();
  TKRVDatabase& db = NewDatabase("Billing", path);
  int asked = 0;
  db.OnNeedRepair = [&](TKRVDatabase&, bool& repair) {
    ++asked;
    repair = true;
  };
  // The repair events replace the wait window.
  TKRVScriptedWindows windows;
  TKRVWindowsRegistration registration(&windows);
  std::vector<std::string> events;
  db.BeforeRepair = [&](TKRVDatabase&) { events.push_back("before"); };
  db.OnRepairProgress = [&](TKRVDatabase&, int percent, bool&) {
    if (events.back() != "progress") events.push_back("progress");
    EXPECT_TRUE(percent >= 0 && percent <= 100) << percent;
  };
  db.AfterRepair = [&](TKRVDatabase&) { events.push_back("after"); };
  db.Open();
  EXPECT_EQ(asked, 1);  // the repair's own opens ask nobody
  EXPECT_EQ(events, (std::vector<std::string>{"before", "progress", "after"}));
  EXPECT_TRUE(windows.Wait.Calls.empty());
  EXPECT_TRUE(windows.Messages.empty());
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(ClaimIds("Billing"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ByteAt(path, 42), 2);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  db.Close();
  db.Open();
  EXPECT_EQ(asked, 1);  // clean now
}

TEST_F(RepairTest, ADeclinedRepairOpensTheFileAsItIs) {
  const std::string path = BrokenFile();
  TKRVDatabase& db = NewDatabase("Billing", path);
  db.OnNeedRepair = [&](TKRVDatabase&, bool& repair) { repair = false; };
  db.Open();
  EXPECT_EQ(ClaimIds("Billing"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ByteAt(path, 42), 1);
}

// Without a handler: the Yes/No box asks (Yes repairs), SilentMode asks
// nobody and opens as it is.
TEST_F(RepairTest, TheConfirmationBoxDecidesWithoutAHandler) {
  const std::string path = BrokenFile();
  TKRVScriptedWindows windows;
  TKRVWindowsRegistration registration(&windows);
  TKRVDatabase& db = NewDatabase("Billing", path);
  db.SilentMode = true;
  db.Open();
  db.Close();
  EXPECT_TRUE(windows.Questions.empty());
  EXPECT_EQ(ByteAt(path, 42), 1);

  db.SilentMode = false;
  windows.YesToQuestions = true;
  db.Open();
  EXPECT_EQ(windows.Questions, std::vector<std::string>{kKRVRepairConfirmText});
  EXPECT_EQ(ByteAt(path, 42), 2);
  EXPECT_EQ(ClaimIds("Billing"), (std::vector<int>{1, 2, 3}));
  // The repair showed its wait window.
  ASSERT_FALSE(windows.Wait.Calls.empty());
  EXPECT_EQ(windows.Wait.Calls.front(), "Progress:0");
  EXPECT_EQ(windows.Wait.Calls[1], "Start:Repairing Database...");
  EXPECT_EQ(windows.Wait.Calls.back(), "Finish");
}

// An old format is announced and converted by the same copy.
TEST_F(RepairTest, AnOldFormatIsConverted) {
  const std::string path = BrokenFile(2.5);
  TKRVScriptedWindows windows;
  TKRVWindowsRegistration registration(&windows);
  TKRVDatabase& db = NewDatabase("Billing", path);
  db.Open();
  ASSERT_EQ(windows.Messages.size(), 1u);
  EXPECT_EQ(windows.Messages[0].first, kKRVOldFormatText);
  EXPECT_EQ(windows.Messages[0].second, TKRVMessageKind::Information);
  EXPECT_DOUBLE_EQ(VersionOf(path), 6.09);
  EXPECT_EQ(ClaimIds("Billing"), (std::vector<int>{1, 2, 3}));
}

// A repair whose copy cannot be written leaves the file as it was, shows
// why, and opens the file unrepaired.
// Abort in the wait window stops the repair copy; the file stays as it was
// and opens unrepaired.
TEST_F(RepairTest, AbortInTheWaitWindowStopsTheRepair) {
  const std::string path = BrokenFile();
  TKRVScriptedWindows windows;
  windows.Wait.AbortAtProcess = 1;
  TKRVWindowsRegistration registration(&windows);
  TKRVDatabase& db = NewDatabase("Billing", path);
  db.OnNeedRepair = [&](TKRVDatabase&, bool& repair) { repair = true; };
  db.Open();
  ASSERT_EQ(windows.Messages.size(), 1u);
  EXPECT_EQ(windows.Messages[0].first, "Terminated by User.\r\n");
  EXPECT_EQ(ByteAt(path, 42), 1);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_EQ(ClaimIds("Billing"), (std::vector<int>{1, 2, 3}));
}

TEST_F(RepairTest, AFailedRepairLeavesTheFileAndSaysWhy) {
  const std::string path = BrokenFile();
  // A folder where the copy should go: the copy cannot be created.
  std::filesystem::create_directory(path + ".tmp");
  std::filesystem::create_directory(path + ".tmp/keep");
  TKRVScriptedWindows windows;
  TKRVWindowsRegistration registration(&windows);
  TKRVDatabase& db = NewDatabase("Billing", path);
  db.OnNeedRepair = [&](TKRVDatabase&, bool& repair) { repair = true; };
  db.Open();
  EXPECT_TRUE(db.Connected());
  ASSERT_EQ(windows.Messages.size(), 1u);
  EXPECT_EQ(windows.Messages[0].second, TKRVMessageKind::Warning);
  EXPECT_NE(windows.Messages[0].first.find("Create database error"), std::string::npos) << windows.Messages[0].first;
  EXPECT_EQ(ClaimIds("Billing"), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ByteAt(path, 42), 1);
}

// A commit cut after its journal was synced and its first write reached
// the file, then the journal damaged (a flipped byte in an entry, or a
// header whose CRC is right but whose recorded file size of 0 no commit
// records): the open is refused with 30567 in SilentMode and when the
// repair is declined, the file and journal left as they were; the repair
// offered takes the file as it stands and leaves one that opens cleanly,
// the committed claims kept.
TEST_F(RepairTest, AFileRefusedForADamagedJournalIsRepairedWhenOffered) {
  for (const bool sizeZero : {false, true}) {
    SCOPED_TRACE(sizeZero ? "recorded file size 0" : "an entry's byte flipped");
    const std::string name = sizeZero ? "Billing0" : "Billing";
    const std::string path = ClaimsFile(sizeZero ? "cut0.krv" : "cut.krv");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      TKRVDatabase db;
      db.SetDatabaseName("Cut");
      db.SetDatabaseFileName(path);
      db.Open();
      // The process ends at the second write after the first sync: the
      // journal is synced, the header written.
      TKRVDatabaseFile::FaultHook = [flushed = false, writes = 0](const char* call) mutable {
        if (std::strcmp(call, "flush") == 0) flushed = true;
        if (flushed && std::strcmp(call, "write") == 0 && ++writes == 2) _exit(9);
        return 0;
      };
      try {
        AddClaims("Cut", {4, 5, 6, 7, 8, 9});
      } catch (...) {
      }
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9);
    const std::string journalPath = path + "-journal";
    std::vector<uint8_t> journal = krvtest::FileBytes(journalPath);
    ASSERT_GT(journal.size(), 600u);
    ASSERT_EQ(std::string(journal.begin(), journal.begin() + 8), "KRVJOURN");
    if (sizeZero) {
      KRVPutU64LE(journal.data() + KRVJournalField::kFileSize, 0);
      KRVPutU32LE(journal.data() + KRVJournalField::kHeaderCRC,
                  TKRVRollbackJournal::Checksum(journal.data(), KRVJournalField::kHeaderCRC));
    } else {
      journal[560] ^= 0x40;
    }
    krvtest::PutFileBytes(journalPath, journal);
    const std::vector<uint8_t> cut = krvtest::FileBytes(path);

    TKRVScriptedWindows windows;
    TKRVWindowsRegistration registration(&windows);
    TKRVDatabase& db = NewDatabase(name, path);
    db.SilentMode = true;
    std::string message;
    EXPECT_EQ(RaisedCode([&] { db.Open(); }, &message), 30567);
    EXPECT_NE(message.find("needs repair"), std::string::npos) << message;
    db.SilentMode = false;
    int asked = 0;
    bool answer = false;
    db.OnNeedRepair = [&](TKRVDatabase&, bool& repair) {
      ++asked;
      repair = answer;
    };
    EXPECT_EQ(RaisedCode([&] { db.Open(); }), 30567);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(krvtest::FileBytes(path), cut);
    EXPECT_EQ(krvtest::FileBytes(journalPath), journal);

    answer = true;
    db.Open();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(db.Connected());
    const std::vector<int> ids = ClaimIds(name);
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.begin() + 3), (std::vector<int>{1, 2, 3}));
    db.Close();
    db.Open();
    EXPECT_EQ(asked, 2);  // clean now
    EXPECT_EQ(ClaimIds(name), ids);
    db.Close();
  }
}

// ---- session components and datasets

TEST_F(DatabaseTest, SessionsKeepTheirDatabasesByName) {
  const std::string path = File("s.krv");
  MakeFile(path);
  TKRVSession* defaultSession = KRVSessionList().DefaultSession();
  TKRVDatabase& billing = NewDatabase("Billing", path);
  EXPECT_EQ(billing.Session(), defaultSession);
  EXPECT_EQ(billing.SessionName(), "Default");
  EXPECT_EQ(defaultSession->FindDatabase("BILLING"), &billing);
  EXPECT_EQ(defaultSession->FindDatabase("Other"), nullptr);

  TKRVDatabase& twin = NewDatabase("", path);
  EXPECT_EQ(DatabaseErrorOf([&] { twin.SetDatabaseName("billing"); }), "db: Duplicate database name 'billing'");
  // Both sharing their engine session may have one name.
  billing.HandleShared = true;
  twin.HandleShared = true;
  twin.SetDatabaseName("billing");
  billing.Open();
  twin.Open();
  EXPECT_EQ(twin.Handle(), billing.Handle());
  billing.Close();  // the borrower lets go first
  EXPECT_FALSE(twin.Connected());

  // A component of another session component.
  TKRVSession reports;
  reports.SetSessionName("Reports");
  TKRVDatabase& inReports = NewDatabase("Billing", path, &reports);
  EXPECT_EQ(inReports.Session(), &reports);
  EXPECT_EQ(reports.FindDatabase("billing"), &inReports);
  inReports.SetSessionName("Nowhere");
  EXPECT_EQ(DatabaseErrorOf([&] {
              try {
                inReports.Open();
              } catch (const EKRVException& e) {
                throw EDatabaseError(e.Message());
              }
            }),
            "Invalid session name 'Nowhere' - Native error: 20002");
}

// A session component with AutoSessionName hands its name to the datasets
// and database components of its owner, which then join it.
TEST_F(DatabaseTest, AnAutomaticSessionNameReachesTheOwnersComponents) {
  TKRVComponent form;
  auto* session = new TKRVSession(&form);
  session->SetName("Session1");
  auto* table = new TKRVTable(&form);
  TKRVDatabase& db = NewDatabase("Billing", File("x.krv"), &form);
  session->SetAutoSessionName(true);
  EXPECT_EQ(session->SessionName(), "Session1_1");
  EXPECT_EQ(table->SessionName(), "Session1_1");
  EXPECT_EQ(db.SessionName(), "Session1_1");
  EXPECT_EQ(db.Session(), session);
  EXPECT_EQ(session->FindDatabase("billing"), &db);
}

// A table whose DatabaseName no component has gets one made on demand
// ("MEMORY" here); one that cannot open is freed again. Deactivating the
// session closes its components and frees those it made.
TEST_F(DatabaseTest, ComponentsMadeOnDemand) {
  TKRVSession* session = KRVSessionList().DefaultSession();
  {
    TKRVTable table;
    table.SetDatabaseName("MEMORY");
    table.SetTableName("SCRATCH");
    table.FieldDefs().Add("ID", ftInteger);
    table.CreateTable();
    table.Open();
    table.AppendRecord({Int(42)});
    ASSERT_NE(table.Database(), nullptr);
    EXPECT_TRUE(table.Database()->CreatedOnDemand());
    EXPECT_TRUE(table.Database()->SilentMode);
    EXPECT_EQ(table.Database()->UseCount(), 1);
    table.Close();
    EXPECT_EQ(table.Database(), nullptr);
  }
  TKRVDatabase* memory = session->FindDatabase("memory");
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(memory->Connected());  // the session keeps connections
  EXPECT_EQ(memory->UseCount(), 0);

  const int32_t before = session->DatabaseCount();
  TKRVTable lost;
  lost.SetDatabaseName("Nowhere");
  lost.SetTableName("T");
  EXPECT_ANY_THROW(lost.Open());
  EXPECT_EQ(session->DatabaseCount(), before);
  EXPECT_EQ(session->FindDatabase("Nowhere"), nullptr);

  const std::string path = File("d.krv");
  MakeFile(path);
  TKRVDatabase& named = NewDatabase("Named", path);
  named.Open();
  session->SetActive(false);
  EXPECT_FALSE(named.Connected());
  EXPECT_EQ(session->FindDatabase("memory"), nullptr);
  // An on-demand component nobody uses gives its name to a new component.
  TKRVTable again;
  again.SetDatabaseName("MEMORY");
  again.SetTableName("SCRATCH");
  EXPECT_TRUE(again.Exists());
  TKRVDatabase& mine = NewDatabase("Memory", "");
  EXPECT_EQ(session->FindDatabase("memory"), &mine);
  mine.Open();
  EXPECT_TRUE(mine.TableExists("SCRATCH"));
  // The memory database outlives the test: leave no table behind for the
  // next test of this process.
  again.DeleteTable();
  EXPECT_FALSE(mine.TableExists("SCRATCH"));
}

// A table finds the component of its session by name; the component's
// DisableTempFiles and ReadOnly reach its cursors.
TEST_F(DatabaseTest, TablesFindTheirDatabaseThroughTheirSession) {
  const std::string path = File("t.krv");
  MakeFile(path);
  TKRVSession claims;
  claims.SetSessionName("Claims");
  TKRVDatabase& db = NewDatabase("UB04", path, &claims);
  CreateClaims("UB04", "Claims");
  EXPECT_TRUE(db.Connected());  // opened for the table and kept
  TKRVTable table;
  table.SetSessionName("claims");
  table.SetDatabaseName("ub04");
  table.SetTableName("CLAIMS");
  table.Open();
  EXPECT_EQ(table.Database(), &db);
  EXPECT_EQ(db.UseCount(), 1);
  table.AppendRecord({Int(9), Text("nine")});
  table.Close();
  EXPECT_EQ(db.UseCount(), 0);
  EXPECT_TRUE(db.Connected());
  db.SetKeepConnection(false);
  EXPECT_FALSE(db.Connected());
  table.Open();
  EXPECT_EQ(table.RecordCount(), 1);
  table.Close();
  EXPECT_FALSE(db.Connected());  // the last dataset let go
}

}  // namespace

namespace {

// Datasets of several threads take and let go of one database component
// through one session: the session lock keeps its use count and dataset
// list whole.
TEST_F(DatabaseTest, ThreadsShareOneComponentThroughTheSession) {
  const std::string path = File("threads.krv");
  MakeFile(path);
  TKRVDatabase& db = NewDatabase("Shared", path);
  db.Open();
  CreateClaims("Shared");
  AddClaims("Shared", {1, 2, 3});
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        try {
          TKRVTable table;
          table.SetDatabaseName("Shared");
          table.SetTableName("CLAIMS");
          table.Open();
          if (table.RecordCount() != 3) ++failures;
          table.Close();
        } catch (...) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db.UseCount(), 0);
  EXPECT_EQ(db.DataSetCount(), 0);
  EXPECT_TRUE(db.Connected());
}

}  // namespace

namespace {

// A dataset that its component closes before the others, as queries are.
class TRecordingTable : public TKRVTable {
 public:
  TRecordingTable(std::vector<std::string>& order, bool first) : FOrder(order), FFirst(first) {}
  bool ClosesBeforeTables() const override { return FFirst; }
  void CloseDataSet() override {
    FOrder.push_back(Name());
    TKRVTable::CloseDataSet();
  }

 private:
  std::vector<std::string>& FOrder;
  bool FFirst;
};

TEST_F(DatabaseTest, ClosingTheComponentClosesQueriesFirstThenTheRestLastFirst) {
  const std::string path = File("order.krv");
  MakeFile(path);
  TKRVDatabase& db = NewDatabase("Order", path);
  db.Open();
  CreateClaims("Order");
  std::vector<std::string> order;
  std::vector<std::unique_ptr<TRecordingTable>> tables;
  for (const auto& [name, first] : std::vector<std::pair<std::string, bool>>{
           {"A", false}, {"Q1", true}, {"B", false}, {"Q2", true}}) {
    tables.push_back(std::make_unique<TRecordingTable>(order, first));
    tables.back()->SetName(name);
    tables.back()->SetDatabaseName("Order");
    tables.back()->SetTableName("CLAIMS");
    tables.back()->Open();
  }
  EXPECT_EQ(db.DataSetCount(), 4);
  db.Close();
  EXPECT_EQ(order, (std::vector<std::string>{"Q1", "Q2", "B", "A"}));
  for (const auto& table : tables) EXPECT_FALSE(table->Active()) << table->Name();
}

}  // namespace

// ---- repair of a damaged page

class DamagedPageRepairTest : public RepairTest {
 protected:
  // The file positions of the pages of kind `kind` (page header offset 8).
  static std::vector<std::streamoff> PagesOfKind(const std::string& path, uint16_t kind) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(26);
    uint16_t pageSize = 0;
    file.read(reinterpret_cast<char*>(&pageSize), 2);
    std::vector<std::streamoff> pages;
    const auto size = static_cast<std::streamoff>(std::filesystem::file_size(path));
    for (std::streamoff at = 380; at + pageSize <= size; at += pageSize) {
      uint16_t pageKind = 0;
      file.seekg(at + 8);
      file.read(reinterpret_cast<char*>(&pageKind), 2);
      if (pageKind == kind) pages.push_back(at);
    }
    return pages;
  }
};

// One changed byte in one record page of an encrypted file: the repair keeps
// the table, its definition and every row it can read, and says how many
// rows it could not.
TEST_F(DamagedPageRepairTest, ARepairKeepsTheTableAndCountsTheRowsItSkipped) {
  const std::string path = File("damaged.krv");
  MakeFile(path, "secret");
  constexpr int kRows = 600;
  {
    TKRVDatabase& db = NewDatabase("Setup", path);
    db.Password = "secret";
    db.Open();
    CreateClaims("Setup");
    TKRVTable table;
    table.SetDatabaseName("Setup");
    table.SetTableName("CLAIMS");
    table.Open();
    for (int id = 1; id <= kRows; ++id) table.AppendRecord({Int(id), Text("claim " + std::to_string(id))});
    table.Close();
    db.Close();
    db.SetDatabaseName("");
  }
  const std::vector<std::streamoff> recordPages = PagesOfKind(path, 10);
  ASSERT_GE(recordPages.size(), 3u);
  const std::streamoff damaged = recordPages[recordPages.size() / 2] + 100;
  Patch(path, damaged, std::string(1, static_cast<char>(ByteAt(path, damaged) ^ 0x5A)));

  TKRVDatabase& db = NewDatabase("Billing", path);
  db.Password = "secret";
  db.SilentMode = true;
  std::string errorText;
  EXPECT_TRUE(db.RepairDatabase(errorText));
  db.Open();
  ASSERT_TRUE(db.TableExists("CLAIMS")) << errorText;
  const std::vector<int> ids = ClaimIds("Billing");
  const int skipped = kRows - static_cast<int>(ids.size());
  EXPECT_GT(skipped, 0) << errorText;
  EXPECT_LT(skipped, kRows / 2);
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]);
  EXPECT_NE(errorText.find("Table 'CLAIMS': " + std::to_string(skipped) + " records could not be read and were skipped"),
            std::string::npos)
      << errorText;
  EXPECT_TRUE(std::filesystem::exists(path + ".bak")) << errorText;
  db.Close();
}
