// The local session: the in-memory singletons, transactions, and the open
// database list with file databases made by a stand-in disk engine.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "KRVTestUtil.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/storage/KRVDatabaseData.h"

using krvtest::RaisedCode;

namespace {

// A file database as the session sees it: no file, counts what is done.
class TFileDatabase : public TKRVDatabaseData {
 public:
  // No test here opens a table, so a call that does reach this ends in an exception.
  TKRVTableData* CreateTableData(TKRVCursor*) override { throw std::runtime_error("no tables"); }
  int32_t GetNextObjectID() override { return ++FIds; }
  void GetTableNames(TKRVStringList& list) override {
    // Raised with an engine code instead of a plain runtime_error, so that RaisedCode can tell
    // this failure from others.
    if (FailListing) KRVRaise(gFoundationMessages, 30001);
    list.push_back("CLAIMS");
  }
  void CreateDatabase() override {
    ++gCreated;
    if (gFailCreate) throw std::runtime_error("disk full");
  }

  bool FailListing = false;
  TKRVPassword Password;
  bool Encrypted = false;
  // Shared by all objects and never reset. CreateDatabaseFreesItsObjectAlsoWhenItFails compares it
  // with 2, so another test whose create reaches this class would upset that count.
  static inline int gCreated = 0;
  static inline bool gFailCreate = false;
  // Counts objects between constructor and destructor; 0 after the sessions disconnect shows that
  // every object made was also deleted.
  static inline int gLive = 0;
  TFileDatabase() { ++gLive; }
  ~TFileDatabase() override { --gLive; }

 private:
  int32_t FIds = 0;
};

// Stands in for the disk engine's factory. The object copies the session's names and password as
// they are now, so later changes to the session do not reach it. Whoever calls the hook must free
// the object.
TKRVDatabaseData* MakeFile(TKRVLocalSession& s) {
  auto* db = new TFileDatabase;
  db->DatabaseName = s.DatabaseFileName;
  db->SessionName = s.SessionName;
  db->Password = s.Password;
  db->Encrypted = !s.Password.Password.empty();
  return db;
}
// The cast tells a file object from the in-memory singletons. Encrypted and PasswordOf below cast
// without a check, so they hold only for objects this function accepts.
bool IsFile(TKRVDatabaseData* db) { return dynamic_cast<TFileDatabase*>(db) != nullptr; }
bool Encrypted(TKRVDatabaseData* db) { return static_cast<TFileDatabase*>(db)->Encrypted; }
TKRVPassword PasswordOf(TKRVDatabaseData* db) { return static_cast<TFileDatabase*>(db)->Password; }

class LocalSessionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    TKRVDiskDatabaseHooks hooks;
    hooks.Create = &MakeFile;
    hooks.IsDiskDatabase = &IsFile;
    hooks.IsEncrypted = &Encrypted;
    hooks.GetPassword = &PasswordOf;
    FPrevious = KRVRegisterDiskDatabaseHooks(hooks);
  }
  void TearDown() override { KRVRegisterDiskDatabaseHooks(FPrevious); }

  // DatabaseName is the same for all sessions, so only the file and the key can tell their
  // databases apart.
  static void Name(TKRVLocalSession& s, const std::string& file, const std::string& key = "") {
    s.DatabaseName = "Billing";
    s.DatabaseFileName = file;
    s.SessionName = key;
  }
  TKRVDiskDatabaseHooks FPrevious;
};

TEST(LocalSession, MemoryIsTheSingletonAndStaysAfterDisconnect) {
  TKRVLocalSession s;
  s.DatabaseName = "MEMORY";
  s.SetConnected(true);
  EXPECT_EQ(s.SessionID, 0);
  EXPECT_EQ(s.DatabaseData, KRVMemoryDatabase());
  // Counted while connected: an equal count after the disconnect means the singleton was not taken
  // off the list.
  const int32_t before = KRVOpenDatabaseCount();
  s.SetConnected(false);
  EXPECT_FALSE(s.GetConnected());
  EXPECT_EQ(KRVOpenDatabaseCount(), before);
  ASSERT_NE(KRVMemoryDatabase(), nullptr);

  // "memory" in lower case names a file, not the singleton: here one that
  // does not exist, so the connect fails and leaves nothing behind.
  krvtest::TScratchDir dir;
  TKRVLocalSession lower;
  lower.DatabaseName = "memory";
  lower.DatabaseFileName = dir.Dir() + "/memory";
  EXPECT_NE(RaisedCode([&] { lower.SetConnected(true); }), 0);
  EXPECT_FALSE(lower.GetConnected());
  EXPECT_EQ(KRVOpenDatabaseCount(), before);
  // Without a disk engine a file cannot be named at all.
  TKRVDiskDatabaseHooks previous = KRVRegisterDiskDatabaseHooks({});
  EXPECT_EQ(RaisedCode([&] { lower.SetConnected(true); }), 10516);
  KRVRegisterDiskDatabaseHooks(previous);
}

TEST(LocalSession, CommitAndRollbackNeedATransaction) {
  TKRVLocalSession s;
  s.DatabaseName = "TEMP";
  s.SetConnected(true);
  EXPECT_EQ(RaisedCode([&] { s.Commit(false); }), 20229);
  EXPECT_EQ(RaisedCode([&] { s.Rollback(); }), 20229);
  s.StartTransaction();
  s.Commit(true);
  EXPECT_FALSE(s.InTransaction);
  // Commit ended the transaction, so a second one is refused with the same code as before the
  // first StartTransaction.
  EXPECT_EQ(RaisedCode([&] { s.Commit(false); }), 20229);
  s.StartTransaction();
  s.Rollback();
  EXPECT_FALSE(s.InTransaction);
}

TEST_F(LocalSessionFiles, SessionsShareOneObjectPerFileAndKey) {
  TKRVLocalSession a, b, c;
  Name(a, "/data/ub04.krv");
  Name(b, "/DATA/UB04.KRV");
  Name(c, "/data/ub04.krv", "other");
  const int32_t before = KRVOpenDatabaseCount();
  a.SetConnected(true);
  b.SetConnected(true);
  c.SetConnected(true);
  // The paths of a and b differ only in case and their keys are both empty, so they share an
  // object. c has the same path but another key: three sessions, two list entries.
  EXPECT_EQ(a.DatabaseData, b.DatabaseData);
  EXPECT_NE(a.DatabaseData, c.DatabaseData);
  EXPECT_EQ(KRVOpenDatabaseCount(), before + 2);
  // A file held open cannot be created anew.
  TKRVLocalSession d;
  Name(d, "/data/UB04.krv");
  EXPECT_EQ(RaisedCode([&] { d.CreateDatabase(); }), 20092);
  // b still holds the shared object, so the count stays at before + 2 until b disconnects too.
  a.SetConnected(false);
  EXPECT_EQ(KRVOpenDatabaseCount(), before + 2);
  b.SetConnected(false);
  c.SetConnected(false);
  EXPECT_EQ(KRVOpenDatabaseCount(), before);
  EXPECT_EQ(TFileDatabase::gLive, 0);
}

TEST_F(LocalSessionFiles, CreateDatabaseFreesItsObjectAlsoWhenItFails) {
  TKRVLocalSession s;
  Name(s, "/data/new.krv");
  const int32_t before = KRVOpenDatabaseCount();
  s.CreateDatabase();
  // The flag is static and must be cleared again below. EXPECT_THROW does not leave the test when
  // it fails, so the reset is reached even then.
  TFileDatabase::gFailCreate = true;
  EXPECT_THROW(s.CreateDatabase(), std::runtime_error);
  TFileDatabase::gFailCreate = false;
  EXPECT_EQ(TFileDatabase::gCreated, 2);
  EXPECT_EQ(KRVOpenDatabaseCount(), before);
  EXPECT_EQ(TFileDatabase::gLive, 0);
}

TEST_F(LocalSessionFiles, ASecondSessionMustBringTheFilesPassword) {
  TKRVLocalSession a, b;
  Name(a, "/data/secret.krv");
  a.Password.Password = "right";
  a.SetConnected(true);
  Name(b, "/data/secret.krv");
  b.Password.Password = "wrong";
  // MakeFile stored "right" in the object a opened, and b finds that object in the list, so its
  // own password is compared with the stored one.
  EXPECT_EQ(RaisedCode([&] { b.SetConnected(true); }), 20298);
  b.SetConnected(false);  // the caller disconnects it
  b.Password.Password = "right";
  b.SetConnected(true);
  EXPECT_TRUE(b.GetConnected());
}

TEST_F(LocalSessionFiles, TableListingFailuresAreErrors) {
  TKRVLocalSession s;
  Name(s, "/data/list.krv");
  s.SetConnected(true);
  TKRVStringList names;
  s.GetTableNames(names);
  EXPECT_EQ(names, TKRVStringList{"CLAIMS"});
  // The listing holds "CLAIMS", so the lookup must ignore case.
  EXPECT_TRUE(s.TableExists("claims"));
  static_cast<TFileDatabase*>(s.DatabaseData)->FailListing = true;
  names.clear();
  EXPECT_EQ(RaisedCode([&] { s.GetTableNames(names); }), 30001);
  // A failed listing must not pass for "no such table": the error comes through instead of false.
  EXPECT_EQ(RaisedCode([&] { s.TableExists("claims"); }), 30001);
}

}  // namespace
