#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "KRVTestUtil.h"
#include "engine/disk/KRVDiskMessages.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/disk/KRVSystemDirectory.h"
#include "engine/foundation/KRVLittleEndian.h"

namespace {

namespace fs = std::filesystem;
using krvtest::RaisedCode;

constexpr int32_t kSys = -2;

class SystemDirectoryTest : public ::testing::Test {
 protected:
  krvtest::TScratchDir FScratch;  // first: outlives every open file
  void SetUp() override {
    FDir = FScratch.Dir();
    FPath = FDir + "/db.krv";
    {
      TKRVDiskPageManager creator;
      creator.CreateDatabase(FPath, TKRVPassword{}, 4096, 8);
    }
    FManager = Open(true);
  }
  void TearDown() override {
    TKRVDiskPageManager::DatabaseLockTries = 4500;
    TKRVDiskPageManager::DatabaseLockSleepMs = 20;
    FManager.reset();
  }
  // Another manager on the file stands for another process.
  std::unique_ptr<TKRVDiskPageManager> Open(bool multiUser) {
    auto m = std::make_unique<TKRVDiskPageManager>();
    bool readOnly = false, repair = false;
    m->OpenDatabase(FPath, TKRVPassword{}, readOnly, repair, false, multiUser);
    return m;
  }
  std::vector<uint8_t> PageBytes(int32_t pageNo) {
    std::ifstream in(FPath, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), {});
    const size_t at = 380 + static_cast<size_t>(pageNo) * 4096;
    return std::vector<uint8_t>(all.begin() + static_cast<ptrdiff_t>(at),
                                all.begin() + static_cast<ptrdiff_t>(at + 4096));
  }
  // The steps of creating a database's bookkeeping; the sessions file's
  // start page.
  int32_t CreateBookkeeping(int32_t slots) {
    TKRVSystemDirectory directory(*FManager);
    directory.CreateDirectory();
    TKRVActiveSessionsFile sessions(*FManager);
    const int32_t sessionsStart = sessions.CreateSessions(slots);
    directory.AddEntry(TKRVSystemDirectory::kActiveSessionsFile, sessionsStart);
    TKRVTableListFile tables(*FManager);
    directory.AddEntry(TKRVSystemDirectory::kTableListFile, tables.CreateTableList());
    directory.WriteDirectory();
    FManager->ApplyChanges(kSys);
    return sessionsStart;
  }

  std::string FDir;
  std::string FPath;
  std::unique_ptr<TKRVDiskPageManager> FManager;
};

TEST_F(SystemDirectoryTest, NewDatabaseDirectoryBytes) {
  CreateBookkeeping(5);
  // Worked out by hand: the directory on page 2, the sessions file on page
  // 3, the table list on page 4; two 5-byte entries, sessions first.
  const std::vector<uint8_t> page = PageBytes(2);
  EXPECT_EQ(KRVGetU16LE(page.data() + 8), kKRVPageFileSystemDirectory);
  const uint8_t expected[] = {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00,
                              0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(page.data() + 40, expected, sizeof expected), 0);
  EXPECT_EQ(KRVGetU16LE(PageBytes(3).data() + 8), kKRVPageActiveSessionList);
  EXPECT_EQ(KRVGetI32LE(PageBytes(3).data() + 41), 5);
  EXPECT_EQ(KRVGetU16LE(PageBytes(4).data() + 8), kKRVPageTableList);

  auto other = Open(false);
  TKRVSystemDirectory directory(*other);
  directory.ReadDirectory();
  ASSERT_EQ(directory.Entries().size(), 2u);
  EXPECT_EQ(directory.FindEntry(TKRVSystemDirectory::kActiveSessionsFile), 3);
  EXPECT_EQ(directory.FindEntry(TKRVSystemDirectory::kTableListFile), 4);
  EXPECT_EQ(directory.FindEntry(9), -1);
  TKRVActiveSessionsFile sessions(*other);
  sessions.OpenSessions(3);
  EXPECT_EQ(sessions.SlotCount(), 5);
  TKRVTableListFile tables(*other);
  tables.OpenTableList(4);
  tables.ReadTableList();
  EXPECT_TRUE(tables.Records().empty());
}

TEST_F(SystemDirectoryTest, DirectoryMustGetPage2) {
  { TKRVPageRef p = TKRVPageRef::Add(*FManager, kSys, kKRVPageTableRecord); }
  TKRVSystemDirectory directory(*FManager);
  std::string message;
  EXPECT_EQ(RaisedCode([&] { directory.CreateDirectory(); }, &message), 30392);
  EXPECT_NE(message.find("SystemDirectoryPageNo=3. Real PageNo=2."), std::string::npos) << message;
}

TEST_F(SystemDirectoryTest, TableListRecordsAndNames) {
  TKRVTableListFile tables(*FManager);
  const int32_t start = tables.CreateTableList();
  tables.OpenTableList(start);
  EXPECT_EQ(RaisedCode([&] { tables.OpenTableList(start); }), 30393);
  tables.AddTable(7, "ORDERS", 10, 11, 12);
  tables.AddTable(8, "Caf\xE9", 20, 21, 22);
  tables.AddTable(9, "items", 30, 31, 32);
  FManager->ApplyChanges(kSys);

  // One record, worked out by hand.
  const std::vector<uint8_t> page = PageBytes(start);
  EXPECT_EQ(KRVGetI32LE(page.data() + 41), 3 * 272);
  const uint8_t* r = page.data() + 50;
  EXPECT_EQ(r[0], 6);
  EXPECT_EQ(std::memcmp(r + 1, "ORDERS", 6), 0);
  for (int i = 7; i < 256; ++i) ASSERT_EQ(r[i], 0) << i;
  const uint8_t ids[] = {7, 0, 0, 0, 10, 0, 0, 0, 11, 0, 0, 0, 12, 0, 0, 0};
  EXPECT_EQ(std::memcmp(r + 256, ids, sizeof ids), 0);

  struct Case {
    const char* name;
    bool found;
  };
  const Case cases[] = {{"orders", true}, {"Orders", true}, {"CAF\xE9", true}, {"caf\xC9", false},
                        {"ITEMS", true},  {"ITEM", false}};
  for (const Case& c : cases) EXPECT_EQ(tables.TableExists(c.name), c.found) << c.name;

  int32_t id = 0, meta = 0, mostUpdated = 0, locks = 0;
  tables.FindTable("Items", id, meta, mostUpdated, locks);
  EXPECT_EQ(id, 9);
  EXPECT_EQ(meta, 30);
  EXPECT_EQ(mostUpdated, 31);
  EXPECT_EQ(locks, 32);

  std::string message;
  EXPECT_EQ(RaisedCode([&] { tables.AddTable(1, "orders", 0, 0, 0); }, &message), 30395);
  EXPECT_NE(message.find("Table 'orders' already exists"), std::string::npos) << message;
  EXPECT_EQ(RaisedCode([&] { tables.FindTable("none", id, meta, mostUpdated, locks); }, &message), 30396);
  EXPECT_NE(message.find("Table 'none' not exists."), std::string::npos);
  EXPECT_EQ(RaisedCode([&] { tables.DeleteTable("none"); }), 30405);
  EXPECT_EQ(RaisedCode([&] { tables.RenameTable("none", "x"); }), 30397);

  // Another multi-user manager sees the applied list, and every later one.
  auto other = Open(true);
  TKRVTableListFile seen(*other);
  seen.OpenTableList(start);
  TKRVStringList names;
  seen.GetTableNames(names);
  EXPECT_EQ(names, (TKRVStringList{"ORDERS", "Caf\xE9", "items"}));

  // Deleting the first keeps the others in order; renaming onto a taken
  // name is not refused.
  tables.DeleteTable("orders");
  tables.RenameTable("items", "CAF\xE9");
  FManager->ApplyChanges(kSys);
  seen.GetTableNames(names);
  EXPECT_EQ(names, (TKRVStringList{"Caf\xE9", "CAF\xE9"}));
  ASSERT_EQ(seen.Records().size(), 2u);
  EXPECT_EQ(seen.Records()[0].TableId, 8);
  EXPECT_EQ(seen.Records()[1].TableId, 9);
}

// A list read again keeps its records only while the file's bytes are the
// ones they came from: another manager's change of one name (same length,
// same size of file), of one number, and a list changed here and read
// again all show, with the kept records as with records made on every read.
TEST_F(SystemDirectoryTest, ReadAgainShowsEveryChangeOfTheBytes) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "made anew");
    krvtest::TSetForScope<bool> keepSwitch(gKRVKeepTableListParse, keep);
    TKRVTableListFile writer(*FManager);
    const int32_t start = writer.CreateTableList();
    writer.OpenTableList(start);
    for (int32_t i = 0; i < 20; ++i) writer.AddTable(i, "T" + std::to_string(i), i, i, i);  // two pages
    FManager->ApplyChanges(kSys);
    auto other = Open(true);
    TKRVTableListFile seen(*other);
    seen.OpenTableList(start);
    auto ids = [&] {
      seen.ReadTableList();
      std::string out;
      for (const auto& r : seen.Records()) out += r.Name + "=" + std::to_string(r.TableId) + ";";
      return out;
    };
    const std::string first = ids();
    EXPECT_EQ(seen.Records().size(), 20u);
    EXPECT_EQ(ids(), first);

    writer.RenameTable("T17", "U17");
    FManager->ApplyChanges(kSys);
    const std::string renamed = ids();
    EXPECT_NE(renamed.find("U17=17;"), std::string::npos) << renamed;
    EXPECT_EQ(renamed.find("T17="), std::string::npos) << renamed;

    writer.DeleteTable("T3");
    writer.AddTable(33, "T3", 3, 3, 3);  // same names, the last id changed
    FManager->ApplyChanges(kSys);
    const std::string readded = ids();
    EXPECT_NE(readded.find("T3=33;"), std::string::npos) << readded;
    EXPECT_EQ(seen.Records().size(), 20u);

    // Changed here: the list shows its own change at once and after a read;
    // once the change is cancelled, the read shows the bytes as they were
    // (the very bytes the first records came from).
    const std::string beforeOwn = ids();
    seen.AddTable(40, "T40", 40, 40, 40);
    EXPECT_EQ(seen.Records().size(), 21u);
    other->CancelChanges(kSys);
    EXPECT_EQ(ids(), beforeOwn);
    EXPECT_EQ(seen.Records().size(), 20u);
    seen.DeleteTable("T5");
    EXPECT_EQ(seen.Records().size(), 19u);
    EXPECT_EQ(ids().find("T5="), std::string::npos);
    EXPECT_EQ(seen.Records().size(), 19u);
    seen.CloseTableList();
    other.reset();
    FManager->ApplyChanges(kSys);
  }
}

TEST_F(SystemDirectoryTest, LongNamesAreCut) {
  TKRVTableListFile tables(*FManager);
  tables.OpenTableList(tables.CreateTableList());
  const std::string longName(300, 'n');
  tables.AddTable(1, longName, 0, 0, 0);
  EXPECT_EQ(tables.Records()[0].Name.size(), 255u);
  EXPECT_TRUE(tables.TableExists(longName));
  EXPECT_EQ(RaisedCode([&] { tables.AddTable(2, longName, 0, 0, 0); }), 30395);
  tables.RenameTable(longName, std::string(256, 'm'));
  tables.ReadTableList();
  EXPECT_EQ(tables.Records()[0].Name, std::string(255, 'm'));
}

// A table list of several pages reads whole; a size in an internal file's
// header larger than its chain is refused by the chain's end (30388), not
// by allocating that size first.
TEST_F(SystemDirectoryTest, WholeFilesReadByTheirChain) {
  CreateBookkeeping(2);
  {
    TKRVTableListFile tables(*FManager);
    tables.OpenTableList(4);
    tables.ReadTableList();
    for (int32_t i = 0; i < 40; ++i) tables.AddTable(i, "T" + std::to_string(i), i, i, i);  // 10 880 bytes
    FManager->ApplyChanges(kSys);
  }
  FManager.reset();
  auto reader = Open(false);
  TKRVTableListFile tables(*reader);
  tables.OpenTableList(4);
  tables.ReadTableList();
  ASSERT_EQ(tables.Records().size(), 40u);
  EXPECT_EQ(tables.Records()[39].Name, "T39");
  EXPECT_EQ(tables.Records()[39].TableLocksStart, 39);
  reader.reset();

  for (int32_t pageNo : {2, 4}) {
    std::fstream file(FPath, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t sizes[8];
    KRVPutI32LE(sizes, 0x7FFFFFF0);      // stored size
    KRVPutI32LE(sizes + 4, 0x7FFFFFF0);  // logical size
    file.seekp(380 + pageNo * 4096 + 40 + 1);
    file.write(reinterpret_cast<const char*>(sizes), sizeof sizes);
  }
  auto damaged = Open(false);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  TKRVSystemDirectory directory(*damaged);
  EXPECT_EQ(RaisedCode([&] { directory.ReadDirectory(); }), 30388);
  TKRVTableListFile list(*damaged);
  list.OpenTableList(4);
  EXPECT_EQ(RaisedCode([&] { list.ReadTableList(); }), 30388);
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "KB more at the peak";
}

TEST_F(SystemDirectoryTest, ClosedTableListRaises) {
  TKRVTableListFile tables(*FManager);
  EXPECT_EQ(RaisedCode([&] { tables.ReadTableList(); }), 30389);
  EXPECT_EQ(RaisedCode([&] { tables.AddTable(1, "t", 0, 0, 0); }), 30389);
  EXPECT_TRUE(tables.Records().empty());
}

TEST_F(SystemDirectoryTest, SessionSlotsAcrossProcesses) {
  const int32_t start = CreateBookkeeping(5);
  auto second = Open(true);
  TKRVActiveSessionsFile a(*FManager), b(*second);
  a.OpenSessions(start);
  b.OpenSessions(start);
  std::set<int32_t> ids;
  ids.insert(a.ConnectSession());
  ids.insert(a.ConnectSession());
  ids.insert(b.ConnectSession());
  ids.insert(b.ConnectSession());
  ids.insert(a.ConnectSession());
  EXPECT_EQ(ids, (std::set<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(RaisedCode([&] { b.ConnectSession(); }), 20094);
  // The sessions file lock was released after the refusal.
  EXPECT_TRUE(a.File()->LockFile());
  EXPECT_TRUE(a.File()->UnlockFile());

  a.DisconnectSession(1);
  EXPECT_EQ(b.ConnectSession(), 1);
  EXPECT_EQ(RaisedCode([&] { a.DisconnectSession(1); }), 20095);  // b holds it now
  EXPECT_TRUE(b.File()->LockFile());
  EXPECT_TRUE(b.File()->UnlockFile());
}

TEST_F(SystemDirectoryTest, SingleUserHoldsAllSlots) {
  const int32_t start = CreateBookkeeping(3);
  auto single = Open(false);
  auto multi = Open(true);
  TKRVActiveSessionsFile s(*single), m(*multi);
  s.OpenSessions(start);
  m.OpenSessions(start);

  EXPECT_EQ(s.ConnectSession(), 0);  // nothing locked
  EXPECT_FALSE(m.File()->IsRegionLocked(0, 3));
  const int32_t id = m.ConnectSession();
  EXPECT_FALSE(s.LockAllSlots());
  EXPECT_FALSE(m.File()->IsByteLocked(id == 0 ? 1 : 0));  // nothing taken by the refusal
  m.DisconnectSession(id);
  EXPECT_TRUE(s.LockAllSlots());
  EXPECT_EQ(RaisedCode([&] { m.ConnectSession(); }), 20094);
  s.UnlockAllSlots();
  EXPECT_EQ(m.ConnectSession(), 0);
}

TEST_F(SystemDirectoryTest, SessionsFileLockWaitIsBounded) {
  const int32_t start = CreateBookkeeping(2);
  auto other = Open(true);
  TKRVActiveSessionsFile a(*FManager), b(*other);
  a.OpenSessions(start);
  b.OpenSessions(start);
  TKRVDiskPageManager::DatabaseLockTries = 3;
  TKRVDiskPageManager::DatabaseLockSleepMs = 1;
  ASSERT_TRUE(b.File()->LockFile());
  EXPECT_EQ(RaisedCode([&] { a.ConnectSession(); }), 20098);
  EXPECT_EQ(RaisedCode([&] { a.LockAllSlots(); }), 20098);
  EXPECT_FALSE(b.File()->IsRegionLocked(0, 2));  // no slot was taken meanwhile
  ASSERT_TRUE(b.File()->UnlockFile());
  EXPECT_EQ(a.ConnectSession(), 0);

  TKRVActiveSessionsFile closed(*FManager);
  EXPECT_EQ(RaisedCode([&] { closed.ConnectSession(); }), 20156);
}

// The directory's first page holds the 40-byte page header and the 10-byte
// internal file header: smaller pages are refused before the file of that
// name is touched, and the smallest accepted size keeps a directory, session
// slots and table list that read back.
TEST_F(SystemDirectoryTest, PageSizesTooSmallForTheDirectoryAreRefused) {
  FManager.reset();
  const auto fileBytes = [this] {
    std::ifstream in(FPath, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
  };
  const std::vector<uint8_t> before = fileBytes();
  for (uint16_t pageSize = 41; pageSize <= 49; ++pageSize) {
    TKRVDiskPageManager m;
    EXPECT_EQ(RaisedCode([&] { m.CreateDatabase(FPath, TKRVPassword{}, pageSize, 8); }), 20237) << pageSize;
    EXPECT_FALSE(m.Opened());
    EXPECT_EQ(fileBytes(), before) << pageSize;
  }
  for (uint16_t pageSize : {50, 51, 60}) {
    {
      TKRVDiskPageManager creator;
      creator.CreateDatabase(FPath, TKRVPassword{}, pageSize, 8);
    }
    FManager = Open(true);
    const int32_t sessionsStart = CreateBookkeeping(3);
    TKRVTableListFile tables(*FManager);
    auto other = Open(false);
    TKRVSystemDirectory directory(*other);
    directory.ReadDirectory();
    ASSERT_EQ(directory.Entries().size(), 2u) << pageSize;
    EXPECT_EQ(directory.FindEntry(TKRVSystemDirectory::kActiveSessionsFile), sessionsStart) << pageSize;
    TKRVActiveSessionsFile sessions(*other);
    sessions.OpenSessions(sessionsStart);
    EXPECT_EQ(sessions.SlotCount(), 3) << pageSize;
    other.reset();
    FManager.reset();
  }
}

TEST(KRVDiskMessagesRows, EverySessionAndTableListCodeHasItsText) {
  for (int32_t code : {20093, 20094, 20095, 20096, 20098, 20240, 20241, 30392, 30393, 30395, 30396, 30397, 30405})
    EXPECT_STRNE(gDiskMessages.Text(code), "Unknown engine error") << code;
}

}  // namespace
