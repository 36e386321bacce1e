// The disk database object: sessions and their ids, the openers' modes,
// create, the last disconnect, truncation, the table list shared by two
// processes, and two processes inserting into one table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include "KRVDiskTableHost.h"
#include "KRVTestUtil.h"
#include "engine/disk/KRVDiskDatabase.h"
#include "engine/disk/KRVDiskMessages.h"
#include "engine/disk/KRVFileFormat.h"
#include "engine/disk/KRVFreeSpaceManager.h"
#include "engine/disk/KRVRollbackJournal.h"
#include "engine/foundation/KRVLittleEndian.h"
#include "engine/storage/KRVEngineTables.h"

namespace {

namespace fs = std::filesystem;
using krvtest::RaisedCode;
using krvtest::TEngineCursor;
using krvtest::TFakeSession;

bool ReadByte(int fd, char& c, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1 && read(fd, &c, 1) == 1;
}

class DiskDatabaseTest : public ::testing::Test {
 protected:
  krvtest::TScratchDir FScratch;
  krvtest::TEngineServices FServices;
  void SetUp() override {
    FPath = FScratch.Dir() + "/db.krv";
    TKRVDiskDatabaseData db;
    db.DatabaseName = FPath;
    db.ConnectionLimit = 4;
    db.CreateDatabase();
    EXPECT_FALSE(db.Opened());
  }
  void TearDown() override {
    TKRVDiskDatabaseData::TablesLockTries = 4500;
    TKRVDatabaseTableLockManager::CommitLockTries = 900;
    TKRVDatabaseTableLockManager::CommitLockDelayMs = 100;
  }
  std::unique_ptr<TKRVDiskDatabaseData> NewDb() {
    auto db = std::make_unique<TKRVDiskDatabaseData>();
    db->DatabaseName = FPath;
    return db;
  }
  static std::unique_ptr<TFakeSession> NewSession(bool multiUser) {
    auto s = std::make_unique<TFakeSession>();
    s->MultiUser = multiUser;
    return s;
  }
  // Creates table `name` (ID, NAME, DATA) through the database's disk table.
  static void CreateTable(TKRVDiskDatabaseData& db, TFakeSession& session, const std::string& name) {
    TEngineCursor c;
    c.TableName = name;
    c.Session = &session;
    TKRVFieldDefs fields;
    krvtest::AddStandardFields(fields);
    TKRVIndexDefs indexes;
    krvtest::AddIndex(indexes, "IID", "ID", false, true);
    TKRVConstraintDefs constraints;
    db.GetTableData(&c)->CreateTable(&c, fields, indexes, constraints);
  }
  static std::set<std::string> Names(TKRVDiskDatabaseData& db) {
    TKRVStringList list;
    db.GetTableNames(list);
    return std::set<std::string>(list.begin(), list.end());
  }

  std::string FPath;
};

TEST_F(DiskDatabaseTest, SessionIdsModesAndSlots) {
  auto db = NewDb();
  auto a = NewSession(true), b = NewSession(true), c = NewSession(false), d = NewSession(true);
  db->ConnectSession(a.get());
  EXPECT_TRUE(db->Opened());
  EXPECT_TRUE(Names(*db).empty());
  EXPECT_EQ(db->ConnectionLimit, 4);
  EXPECT_EQ(a->SessionID, 0);
  db->ConnectSession(b.get());
  EXPECT_EQ(b->SessionID, 1);
  // The other mode than the open database's.
  EXPECT_EQ(RaisedCode([&] { db->ConnectSession(c.get()); }), 20235);
  EXPECT_EQ(db->SessionCount(), 2);
  // The lowest free slot.
  db->DisconnectSession(a.get());
  db->ConnectSession(d.get());
  EXPECT_EQ(d->SessionID, 0);
  auto e = NewSession(true), f = NewSession(true), g = NewSession(true);
  db->ConnectSession(e.get());
  db->ConnectSession(f.get());
  EXPECT_EQ(std::set<int32_t>({b->SessionID, d->SessionID, e->SessionID, f->SessionID}),
            std::set<int32_t>({0, 1, 2, 3}));
  EXPECT_EQ(RaisedCode([&] { db->ConnectSession(g.get()); }), 20094);
  for (TFakeSession* s : {b.get(), d.get(), e.get(), f.get()}) db->DisconnectSession(s);
  EXPECT_FALSE(db->Opened());

  // Single-user: id 0, every slot held; the first session's mode decides.
  auto one = NewSession(false), two = NewSession(false), multi = NewSession(true);
  db->ConnectSession(one.get());
  db->ConnectSession(two.get());
  EXPECT_EQ(one->SessionID, 0);
  EXPECT_EQ(two->SessionID, 0);
  EXPECT_TRUE(db->AllSlotsHeld());
  EXPECT_FALSE(db->ReadOnly);
  EXPECT_EQ(RaisedCode([&] { db->ConnectSession(multi.get()); }), 20235);
  // Another database object (as another process would) cannot get a slot.
  auto other = NewDb();
  auto third = NewSession(true);
  EXPECT_EQ(RaisedCode([&] { other->ConnectSession(third.get()); }), 20094);
  EXPECT_FALSE(other->Opened());
  db->DisconnectSession(one.get());
  db->DisconnectSession(two.get());
  other->ConnectSession(third.get());
  EXPECT_EQ(third->SessionID, 0);
  other->DisconnectSession(third.get());
}

// A single-user opener beside a connected process works read-only and sees
// what that process commits; once that process is killed its slot is free
// and the next single-user opener holds every slot again.
TEST_F(DiskDatabaseTest, ASingleUserOpenerBesideAnotherProcessAndAfterItsDeath) {
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      auto db = NewDb();
      auto s = NewSession(true);
      db->ConnectSession(s.get());
      char c = 'R';
      if (write(toParent[1], &c, 1) != 1) _exit(2);
      // On 'T': create a table and report.
      if (!ReadByte(toChild[0], c, 30000) || c != 'T') _exit(3);
      CreateTable(*db, *s, "FROMCHILD");
      if (write(toParent[1], &c, 1) != 1) _exit(2);
      pause();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  char c = 0;
  ASSERT_TRUE(ReadByte(toParent[0], c, 30000));
  {
    auto db = NewDb();
    auto s = NewSession(false);
    db->ConnectSession(s.get());
    EXPECT_TRUE(db->ReadOnly);
    EXPECT_FALSE(db->AllSlotsHeld());
    EXPECT_TRUE(Names(*db).empty());
    // Read-only: a change is refused before anything reaches the file.
    std::string message;
    EXPECT_EQ(RaisedCode([&] { CreateTable(*db, *s, "FROMREADER"); }, &message), 30563) << message;
    EXPECT_TRUE(Names(*db).empty());
    c = 'T';
    ASSERT_EQ(write(toChild[1], &c, 1), 1);
    ASSERT_TRUE(ReadByte(toParent[0], c, 30000));
    // The list's cached pages are checked against the file.
    EXPECT_EQ(Names(*db), std::set<std::string>{"FROMCHILD"});
    db->DisconnectSession(s.get());
    // A multi-user opener gets the next slot.
    auto m = NewSession(true);
    db->ConnectSession(m.get());
    EXPECT_EQ(m->SessionID, 1);
    db->DisconnectSession(m.get());
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  auto db = NewDb();
  auto s = NewSession(false);
  db->ConnectSession(s.get());
  EXPECT_FALSE(db->ReadOnly);
  EXPECT_TRUE(db->AllSlotsHeld());
  EXPECT_EQ(Names(*db), std::set<std::string>{"FROMCHILD"});
  db->DisconnectSession(s.get());
}

// The last session leaving in a transaction: its changes never reach the
// file.
TEST_F(DiskDatabaseTest, LastDisconnectRollsTheOpenTransactionBack) {
  int32_t pageNo = 0;
  {
    auto db = NewDb();
    auto s = NewSession(false);
    db->ConnectSession(s.get());
    {
      TKRVPageRef p = TKRVPageRef::Add(db->DiskPageManager(), 0, kKRVPageTableRecord);
      p->GetData()[0] = 1;
      pageNo = p->PageNo();
    }
    db->ApplyChanges(0, true);
    s->StartTransaction();
    {
      TKRVPageRef p = TKRVPageRef::Get(db->DiskPageManager(), 0, pageNo, kKRVPageTableRecord, false);
      p->SetDirty(true);
      p->GetData()[0] = 2;
    }
    TKRVPageRef::Add(db->DiskPageManager(), 0, kKRVPageTableRecord)->GetData()[0] = 3;
    db->DisconnectSession(s.get());
    EXPECT_FALSE(s->InTransaction);
    EXPECT_FALSE(db->Opened());
  }
  auto db = NewDb();
  auto s = NewSession(false);
  db->ConnectSession(s.get());
  TKRVPageRef p = TKRVPageRef::Get(db->DiskPageManager(), 0, pageNo, kKRVPageTableRecord, false);
  EXPECT_EQ(p->GetData()[0], 1);
  EXPECT_EQ(db->DiskPageManager().GetFileHeader().HighestPageNo, pageNo);
  p.Reset();
  db->DisconnectSession(s.get());
}

// The reads of the file a connection's open and clean close make; with
// `pages` committed first, so the file is that much larger.
// The header's connection count and its mark, as the file holds them.
std::vector<uint8_t> ConnectionBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(KRVFileHeaderField::kConnections);
  std::vector<uint8_t> bytes(5);
  file.read(reinterpret_cast<char*>(bytes.data()), 5);
  return bytes;
}

// The reads of the file one open and clean close make.
int64_t ReadsOfOneOpen(const std::function<std::unique_ptr<TKRVDiskDatabaseData>()>& newDb) {
  int64_t reads = 0;
  TKRVDatabaseFile::FaultHook = [&reads](const char* call) {
    if (std::strcmp(call, "read") == 0) ++reads;
    return 0;
  };
  auto db = newDb();
  TFakeSession s;
  db->ConnectSession(&s);
  TKRVDatabaseFile::FaultHook = nullptr;
  db->DisconnectSession(&s);
  return reads;
}

int64_t ReadsOfAnOpen(const std::function<std::unique_ptr<TKRVDiskDatabaseData>()>& newDb, int pages) {
  {
    auto db = newDb();
    TFakeSession s;
    db->ConnectSession(&s);
    for (int i = 0; i < pages; ++i) TKRVPageRef::Add(db->DiskPageManager(), 0, kKRVPageTableRecord);
    db->ApplyChanges(0, true);
    db->DisconnectSession(&s);
  }
  return ReadsOfOneOpen(newDb);
}

// An open after a clean close reads no page it does not open, whatever the
// file's size; the pages a killed connection had handed out are given back
// by the next opener alone, also when another connection outlived it and
// closed cleanly, and on a file that kept no count of its connections.
TEST_F(DiskDatabaseTest, AnOpenAfterACleanCloseReadsAlikeAndACrashIsSeenByTheNextOpenerAlone) {
  const int64_t small = ReadsOfAnOpen([&] { return NewDb(); }, 5);
  const int64_t large = ReadsOfAnOpen([&] { return NewDb(); }, 3000);
  EXPECT_EQ(large, small);

  for (const bool countKept : {true, false}) {
    SCOPED_TRACE(countKept ? "the file counts its connections" : "an older file, no count");
    auto survivor = NewDb();
    auto kept = NewSession(true);
    survivor->ConnectSession(kept.get());
    EXPECT_EQ(ConnectionBytes(FPath), (std::vector<uint8_t>{1, 0, 0, 0, 1}));
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        auto db = NewDb();
        auto s = NewSession(true);
        db->ConnectSession(s.get());
        // Pages handed out to a transaction that never commits.
        std::vector<int32_t> taken;
        for (int i = 0; i < 40; ++i)
          taken.push_back(TKRVPageRef::Add(db->DiskPageManager(), s->SessionID, kKRVPageTableRecord)->PageNo());
        const auto bytes = static_cast<ssize_t>(taken.size() * sizeof(int32_t));
        if (write(toParent[1], taken.data(), static_cast<size_t>(bytes)) != bytes) _exit(2);
        pause();
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    close(toParent[1]);
    std::vector<int32_t> taken(40);
    pollfd p{toParent[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    const auto bytes = static_cast<ssize_t>(taken.size() * sizeof(int32_t));
    ASSERT_EQ(read(toParent[0], taken.data(), static_cast<size_t>(bytes)), bytes);
    close(toParent[0]);
    EXPECT_EQ(ConnectionBytes(FPath), (std::vector<uint8_t>{2, 0, 0, 0, 1}));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    survivor->DisconnectSession(kept.get());
    EXPECT_EQ(ConnectionBytes(FPath), (std::vector<uint8_t>{1, 0, 0, 0, 1}));  // the killed one
    if (!countKept) {
      std::fstream file(FPath, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(KRVFileHeaderField::kReserved);
      const char zeros[KRVFileHeaderField::kReservedSize] = {};
      file.write(zeros, sizeof zeros);
    }
    auto db = NewDb();
    auto s = NewSession(false);
    db->ConnectSession(s.get());
    TKRVDatabaseFreeSpaceManager& maps = *db->DiskPageManager().FreeSpaceManager();
    for (int32_t pageNo : taken) EXPECT_FALSE(maps.IsPageUsed(pageNo)) << "page " << pageNo;
    EXPECT_TRUE(db->DiskPageManager().GetFileHeader().ConnectionsKept());
    db->DisconnectSession(s.get());
  }
  // Given back once: the next open reads as one after a clean close.
  EXPECT_EQ(ReadsOfAnOpen([&] { return NewDb(); }, 0), small);

  // A connection the file still counts: the look for lost pages reads each
  // used page's header once and each map page once, not the map again for
  // every page.
  int32_t highest = 0;
  {
    auto db = NewDb();
    TFakeSession s;
    db->ConnectSession(&s);
    highest = db->DiskPageManager().GetFileHeader().HighestPageNo;
    db->DisconnectSession(&s);
  }
  ASSERT_GT(highest, 3000);
  {
    std::fstream file(FPath, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(KRVFileHeaderField::kConnections);
    const char counted[] = {1, 0, 0, 0, 1};
    file.write(counted, sizeof counted);
  }
  const int64_t afterCrash = ReadsOfOneOpen([&] { return NewDb(); });
  EXPECT_GT(afterCrash - small, highest / 2);
  EXPECT_LE(afterCrash - small, highest + 10);
  EXPECT_EQ(ConnectionBytes(FPath), (std::vector<uint8_t>{0, 0, 0, 0, 1}));
}

// A crash left pages handed out, and a torn write of the header left its
// highest page in use below them (and below pages still live). The next
// opener alone gives every lost page back, past that number too, and the
// header's number is the highest page in use again.
TEST_F(DiskDatabaseTest, LostPagesPastATornHighestPageNumberAreGivenBack) {
  std::vector<int32_t> taken;
  int32_t highest = 0;
  std::vector<uint8_t> crashed;
  {
    auto db = NewDb();
    auto s = NewSession(false);
    db->ConnectSession(s.get());
    highest = db->DiskPageManager().GetFileHeader().HighestPageNo;
    for (int i = 0; i < 20; ++i)
      taken.push_back(TKRVPageRef::Add(db->DiskPageManager(), s->SessionID, kKRVPageTableRecord)->PageNo());
    crashed = krvtest::FileBytes(FPath);  // the file as a kill leaves it
    db->CancelChanges(s->SessionID);
    db->DisconnectSession(s.get());
  }
  ASSERT_GT(highest, 2);
  ASSERT_GT(taken.front(), highest);
  KRVPutI32LE(crashed.data() + KRVFileHeaderField::kHighestPageNo, 2);
  krvtest::PutFileBytes(FPath, crashed);
  auto db = NewDb();
  auto s = NewSession(false);
  db->ConnectSession(s.get());
  TKRVDatabaseFreeSpaceManager& maps = *db->DiskPageManager().FreeSpaceManager();
  for (int32_t pageNo : taken) EXPECT_FALSE(maps.IsPageUsed(pageNo)) << "page " << pageNo;
  EXPECT_EQ(db->DiskPageManager().GetFileHeader().HighestPageNo, highest);
  db->DisconnectSession(s.get());
}

// The connection count cannot be written (a failing disk, a full one) or
// synced: the open fails with 30568 and hands out no page uncounted; the
// file still counts no connection, or one more than are open (then the
// next opener alone looks for lost pages), never fewer.
TEST_F(DiskDatabaseTest, AnOpenWhoseConnectionCountCannotBeWrittenFails) {
  struct TFault {
    const char* Call;
    int Error;
  };
  // The open's last write and sync are the count's (the writes before
  // them test whether the file can be written at all).
  std::map<std::string, int> last;
  for (int round = 0; round < 2; ++round) {
    auto db = NewDb();
    TFakeSession s;
    std::map<std::string, int> calls;
    TKRVDatabaseFile::FaultHook = [&](const char* call) {
      last[call] = ++calls[call];
      return 0;
    };
    db->ConnectSession(&s);
    TKRVDatabaseFile::FaultHook = nullptr;
    db->DisconnectSession(&s);
  }
  for (const TFault& f : {TFault{"write", EIO}, TFault{"write", ENOSPC}, TFault{"flush", EIO}}) {
    SCOPED_TRACE(testing::Message() << f.Call << " " << f.Error);
    ASSERT_EQ(ConnectionBytes(FPath), (std::vector<uint8_t>{0, 0, 0, 0, 1}));
    auto db = NewDb();
    auto s = NewSession(false);
    TKRVDatabaseFile::FaultHook = [f, at = last[f.Call], calls = 0](const char* call) mutable {
      return std::strcmp(call, f.Call) == 0 && ++calls >= at ? f.Error : 0;
    };
    std::string message;
    EXPECT_EQ(RaisedCode([&] { db->ConnectSession(s.get()); }, &message), 30568);
    TKRVDatabaseFile::FaultHook = nullptr;
    EXPECT_NE(message.find("connection count"), std::string::npos) << message;
    EXPECT_FALSE(db->Opened());
    const std::vector<uint8_t> count = ConnectionBytes(FPath);
    EXPECT_LE(count[0], 1);
    // The next open counts itself and closes cleanly.
    db->ConnectSession(s.get());
    EXPECT_EQ(ConnectionBytes(FPath), (std::vector<uint8_t>{1, 0, 0, 0, 1}));
    db->DisconnectSession(s.get());
  }
}

TEST_F(DiskDatabaseTest, TruncateUnusedPagesCutsAfterTheHighestPageInUse) {
  auto db = NewDb();
  auto s = NewSession(false);
  db->ConnectSession(s.get());
  TKRVDiskPageManager& pages = db->DiskPageManager();
  std::vector<int32_t> added;
  for (int i = 0; i < 20; ++i) added.push_back(TKRVPageRef::Add(pages, 0, kKRVPageTableRecord)->PageNo());
  db->ApplyChanges(0, true);
  // Fewer free pages at the end than a growth step: the maps keep them.
  pages.RegisterRemovedPage(0, added.back());
  db->ApplyChanges(0, true);
  const TKRVFileHeader before = pages.GetFileHeader();
  const int32_t unused = before.TotalPageCount - 1 - before.HighestPageNo;
  ASSERT_GT(unused, 0);
  const auto size = fs::file_size(FPath);
  db->TruncateUnusedPages();
  EXPECT_EQ(fs::file_size(FPath), size - static_cast<uintmax_t>(unused) * 4096);
  EXPECT_EQ(pages.GetFileHeader().TotalPageCount, before.HighestPageNo + 1);
  db->TruncateUnusedPages();  // nothing more to cut
  EXPECT_EQ(fs::file_size(FPath), size - static_cast<uintmax_t>(unused) * 4096);
  db->DisconnectSession(s.get());
  auto again = NewDb();
  auto t = NewSession(false);
  again->ConnectSession(t.get());
  EXPECT_EQ(again->DiskPageManager().GetTotalPageCount(), before.HighestPageNo + 1);
  again->DisconnectSession(t.get());
}

// Two openers in multi-user mode each add a table: the list keeps both
// (each change reads the list again first); renaming onto a taken name is
// refused and loses nothing.
TEST_F(DiskDatabaseTest, TableListChangesOfTwoOpenersKeepEachOther) {
  auto a = NewDb(), b = NewDb();
  auto sa = NewSession(true), sb = NewSession(true);
  a->ConnectSession(sa.get());
  b->ConnectSession(sb.get());
  EXPECT_TRUE(Names(*b).empty());  // b has read the empty list
  CreateTable(*a, *sa, "CLAIMS");
  CreateTable(*b, *sb, "PATIENTS");
  EXPECT_EQ(Names(*a), (std::set<std::string>{"CLAIMS", "PATIENTS"}));
  EXPECT_EQ(Names(*b), (std::set<std::string>{"CLAIMS", "PATIENTS"}));
  std::string message;
  EXPECT_EQ(RaisedCode([&] { b->RenameTable("PATIENTS", "claims"); }, &message), 30562);
  EXPECT_NE(message.find("claims"), std::string::npos) << message;
  b->RenameTable("PATIENTS", "patients");  // its own name in another case
  b->DiskPageManager().ApplyChanges(kKRVSystemSessionID);
  EXPECT_EQ(Names(*a), (std::set<std::string>{"CLAIMS", "patients"}));
  a->DisconnectSession(sa.get());
  b->DisconnectSession(sb.get());
  EXPECT_EQ(RaisedCode([&] { a->RenameTable("X", "Y"); }), 20131);
  EXPECT_EQ(RaisedCode([&] { a->DeleteTable("X"); }), 20130);
  int32_t id = 0, m = 0, u = 0, l = 0;
  EXPECT_EQ(RaisedCode([&] { a->FindTable("X", id, m, u, l); }), 20129);
}

// The lock on all tables waits a bounded time for another opener.
TEST_F(DiskDatabaseTest, TablesLockIsReentrantAndBounded) {
  auto a = NewDb(), b = NewDb();
  auto sa = NewSession(true), sb = NewSession(true);
  a->ConnectSession(sa.get());
  b->ConnectSession(sb.get());
  a->LockTables();
  a->LockTables();
  TKRVDiskDatabaseData::TablesLockTries = 3;
  EXPECT_EQ(RaisedCode([&] { b->LockTables(); }), 20210);
  a->UnlockTables();
  EXPECT_EQ(RaisedCode([&] { b->LockTables(); }), 20210);
  a->UnlockTables();
  b->LockTables();
  b->UnlockTables();
  a->DisconnectSession(sa.get());
  b->DisconnectSession(sb.get());
}

// Two processes insert into one table at once, each its own ids, committing
// every row: the counts add up, record ids are unique, and each sees all the
// other's rows once both are done.
TEST_F(DiskDatabaseTest, TwoProcessesInsertIntoOneTable) {
  constexpr int kRows = 150;
  {
    auto db = NewDb();
    auto s = NewSession(false);
    db->ConnectSession(s.get());
    CreateTable(*db, *s, "CLAIMS");
    db->DisconnectSession(s.get());
  }
  // Inserts ids base .. base + kRows - 1 one by one; then, after the other
  // side says it is done, reads every row. Answers the record ids it got,
  // or an empty list on any failure.
  auto work = [&](int32_t base, int doneFd, int otherDoneFd, std::vector<TKRVRecordID>& ids,
                  std::set<int32_t>& seen) {
    auto db = NewDb();
    auto s = NewSession(true);
    db->ConnectSession(s.get());
    TEngineCursor c;
    c.TableName = "CLAIMS";
    c.Session = s.get();
    TKRVTableData* t = db->GetTableData(&c);
    t->OpenTable(&c);
    c.Attach(t);
    for (int i = 0; i < kRows; ++i) {
      krvtest::FillRecord(c, base + i, "row " + std::to_string(base + i));
      if (!t->InsertRecord(c)) return;
      ids.push_back(c.RecordID);
    }
    char b = 'D';
    if (write(doneFd, &b, 1) != 1 || !ReadByte(otherDoneFd, b, 60000)) return;
    c.BeforeFirst = true;
    c.AfterLast = false;
    while (t->GetRecord(c, grmNext) == kKRVGetRecordFound) seen.insert(krvtest::RecordId(c, c.RecordBuffer));
    t->CloseTable(&c);
    db->DisconnectSession(s.get());
  };
  int childDone[2], parentDone[2];
  ASSERT_EQ(pipe(childDone), 0);
  ASSERT_EQ(pipe(parentDone), 0);
  const std::string idsFile = FScratch.Dir() + "/child.ids";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(120);
    int status = 1;
    try {
      std::vector<TKRVRecordID> ids;
      std::set<int32_t> seen;
      work(100000, childDone[1], parentDone[0], ids, seen);
      FILE* out = std::fopen(idsFile.c_str(), "w");
      for (const TKRVRecordID& id : ids) std::fprintf(out, "%d %d\n", id.PageNo, id.SlotNo);
      std::fclose(out);
      status = ids.size() == kRows && seen.size() == 2 * kRows ? 0 : 2;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    _exit(status);
  }
  std::vector<TKRVRecordID> ids;
  std::set<int32_t> seen;
  EXPECT_EQ(RaisedCode([&] { work(0, parentDone[1], childDone[0], ids, seen); }), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ids.size(), static_cast<size_t>(kRows));
  EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kRows));
  std::set<std::pair<int32_t, int32_t>> all;
  for (const TKRVRecordID& id : ids) EXPECT_TRUE(all.insert({id.PageNo, id.SlotNo}).second);
  FILE* in = std::fopen(idsFile.c_str(), "r");
  ASSERT_NE(in, nullptr);
  int page = 0, slot = 0, childIds = 0;
  while (std::fscanf(in, "%d %d", &page, &slot) == 2) {
    EXPECT_TRUE(all.insert({page, slot}).second) << page << "/" << slot;
    ++childIds;
  }
  std::fclose(in);
  EXPECT_EQ(childIds, kRows);
  // Reopened: every row of both.
  auto db = NewDb();
  auto s = NewSession(false);
  db->ConnectSession(s.get());
  TEngineCursor c;
  c.TableName = "CLAIMS";
  c.Session = s.get();
  TKRVTableData* t = db->GetTableData(&c);
  t->OpenTable(&c);
  c.Attach(t);
  EXPECT_EQ(t->GetRecordCountNatural(c), 2 * kRows);
  t->CloseTable(&c);
  db->DisconnectSession(s.get());
}

// A table's rows: id -> (name, BLOB), read in physical order; the ID index
// must list exactly the same ids and the record pages' count must agree.
using TRows = std::map<int32_t, std::pair<std::string, std::vector<uint8_t>>>;

TRows ReadTable(const std::string& path) {
  TKRVDiskDatabaseData db;
  db.DatabaseName = path;
  TFakeSession s;
  db.ConnectSession(&s);
  TEngineCursor c;
  c.TableName = "CLAIMS";
  c.Session = &s;
  auto* t = static_cast<TKRVDiskTableData*>(db.GetTableData(&c));
  t->OpenTable(&c);
  c.Attach(t);
  TRows rows;
  c.BeforeFirst = true;
  c.AfterLast = false;
  while (t->GetRecord(c, grmNext) == kKRVGetRecordFound) {
    const int32_t id = krvtest::RecordId(c, c.RecordBuffer);
    rows[id] = {krvtest::RecordName(c, c.RecordBuffer).value_or(""),
                krvtest::ReadBlobValue(*t, c, krvtest::kColData).value_or(std::vector<uint8_t>{})};
    t->ReleaseRecordBlobs(c.RecordBuffer);
  }
  EXPECT_EQ(t->GetRecordCountNatural(c), static_cast<int64_t>(rows.size()));
  t->RecordStore()->CheckRecordCount(0);
  // The index: every key once, in order, the same ids.
  TKRVIndex* index = t->IndexManager->GetIndex(t->IndexManager->IndexDefs().GetIndexDef(0)->ObjectID);
  TKRVIndexScanPosition* position = index->CreatePosition();
  TKRVRecordID rid;
  std::vector<int32_t> keyed;
  TKRVGetRecordRequest request;
  request.RecordBuffer = c.RecordBuffer;
  for (bool restart = true; index->SearchKey(0, restart, true, nullptr, nullptr, nullptr, rid, position); restart = false) {
    request.RecordID = rid;
    request.Mode = grmCurrent;
    t->RecordManager->GetRecord(0, request);
    keyed.push_back(krvtest::RecordId(c, c.RecordBuffer));
  }
  index->FreePosition(position);
  std::vector<int32_t> ids;
  for (const auto& [id, row] : rows) ids.push_back(id);
  EXPECT_EQ(keyed, ids);
  t->CloseTable(&c);
  db.DisconnectSession(&s);
  return rows;
}

std::vector<uint8_t> BlobOf(int32_t id, int32_t size) {
  std::vector<uint8_t> v(static_cast<size_t>(size));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((static_cast<size_t>(id) * 131 + i * 7) ^ (i >> 5));
  return v;
}

// One transaction of a disk table (new rows with BLOBs, small and spanning
// pages, enough to split the index; rows deleted, their pages freed) is cut
// at each of its commit's file calls by the process ending there: the file
// reopens with exactly the rows before or after, and the record pages, the
// index and the BLOBs agree.
TEST_F(DiskDatabaseTest, ATableCommitCutAtEveryFileCallReopensOldOrNew) {
  const std::string base = FScratch.Dir() + "/base.krv";
  {
    TKRVDiskDatabaseData db;
    db.DatabaseName = base;
    db.ConnectionLimit = 4;
    db.PageSize = 512;  // index leaves of a few dozen keys: the change splits them
    db.PagesPerExtent = 4;
    db.CreateDatabase();
    auto s = NewSession(false);
    db.ConnectSession(s.get());
    CreateTable(db, *s, "CLAIMS");
    db.DisconnectSession(s.get());
  }
  // Runs the change of the test on `path`: rows from..to added, rows with
  // an id below deleteBelow deleted; commits unless `hook` ends the process.
  auto change = [&](const std::string& path, int32_t from, int32_t to, int32_t deleteBelow,
                    const std::function<void()>& beforeCommit) {
    TKRVDiskDatabaseData db;
    db.DatabaseName = path;
    TFakeSession s;
    db.ConnectSession(&s);
    {
      TEngineCursor c;
      c.TableName = "CLAIMS";
      c.Session = &s;
      auto* t = static_cast<TKRVDiskTableData*>(db.GetTableData(&c));
      t->OpenTable(&c);
      c.Attach(t);
      s.StartTransaction();
      for (int32_t id = from; id < to; ++id) {
        krvtest::FillRecord(c, id, "claim " + std::to_string(id));
        krvtest::WriteBlob(*t, c, krvtest::kColData, BlobOf(id, id % 3 == 0 ? 2000 : 100));
        if (!t->InsertRecord(c)) throw std::runtime_error("insert");
      }
      std::vector<TKRVRecordID> doomed;
      c.BeforeFirst = true;
      c.AfterLast = false;
      while (t->GetRecord(c, grmNext) == kKRVGetRecordFound) {
        if (krvtest::RecordId(c, c.RecordBuffer) < deleteBelow) doomed.push_back(c.RecordID);
        t->ReleaseRecordBlobs(c.RecordBuffer);
      }
      for (const TKRVRecordID& id : doomed) {
        c.RecordID = id;
        c.BeforeFirst = false;
        c.AfterLast = false;
        if (t->GetRecord(c, grmCurrent) != kKRVGetRecordFound) throw std::runtime_error("find");
        t->ReleaseRecordBlobs(c.RecordBuffer);
        if (!t->DeleteRecord(c)) throw std::runtime_error("delete");
      }
      beforeCommit();
      db.ApplyChanges(s.SessionID, true);
      s.Commit(true);
      t->CloseTable(&c);
    }
    db.DisconnectSession(&s);
  };
  change(base, 0, 60, -1, [] {});
  const TRows before = ReadTable(base);
  ASSERT_EQ(before.size(), 60u);
  const std::string control = FScratch.Dir() + "/control.krv";
  auto copy = [](const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::remove(to + "-journal");
  };
  copy(base, control);
  change(control, 60, 80, 10, [] {});
  const TRows after = ReadTable(control);
  ASSERT_EQ(after.size(), 70u);
  ASSERT_NE(after, before);

  int olds = 0, news = 0;
  bool finished = false;
  for (int k = 1; k < 2000 && !finished; ++k) {
    const std::string work = FScratch.Dir() + "/work.krv";
    copy(base, work);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 1;
      try {
        change(work, 60, 80, 10, [k] {
          int calls = 0;
          TKRVDatabaseFile::FaultHook = [k, calls](const char* call) mutable {
            for (const char* c : {"write", "flush", "size", "truncate"})
              if (std::strcmp(call, c) == 0 && ++calls == k) _exit(9);
            return 0;
          };
        });
        status = 0;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "child: %s\n", e.what());
      }
      _exit(status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 1) << k;
    finished = WEXITSTATUS(status) == 0;
    const TRows got = ReadTable(work);
    if (got == before) {
      ++olds;
    } else {
      ++news;
      ASSERT_EQ(got, after) << "k = " << k;
    }
  }
  EXPECT_TRUE(finished);
  EXPECT_GT(olds, 3);
  EXPECT_GT(news, 0);
}

// A multi-user commit whose changed table another opener holds a read lock
// on cannot lock it for writing: 20233, and nothing reaches the file; once
// the lock is gone the same commit goes through.
TEST_F(DiskDatabaseTest, ACommitWhoseTablesAreLockedElsewhereWritesNothing) {
  TKRVDatabaseTableLockManager::CommitLockTries = 3;
  TKRVDatabaseTableLockManager::CommitLockDelayMs = 4;
  {
    auto a = NewDb(), b = NewDb();
    auto sa = NewSession(true), sb = NewSession(true);
    a->ConnectSession(sa.get());
    CreateTable(*a, *sa, "CLAIMS");
    b->ConnectSession(sb.get());
    TEngineCursor ca, cb;
    ca.TableName = cb.TableName = "CLAIMS";
    ca.Session = sa.get();
    cb.Session = sb.get();
    auto* ta = static_cast<TKRVDiskTableData*>(a->GetTableData(&ca));
    auto* tb = static_cast<TKRVDiskTableData*>(b->GetTableData(&cb));
    ta->OpenTable(&ca);
    ca.Attach(ta);
    tb->OpenTable(&cb);
    cb.Attach(tb);
    sa->StartTransaction();
    krvtest::FillRecord(ca, 7, "seven");
    ASSERT_TRUE(ta->InsertRecord(ca));
    ASSERT_TRUE(ta->LockTable(sa->SessionID, KRVLockKind::kTransaction, 3, 4, false));
    ASSERT_TRUE(tb->LockTable(sb->SessionID, KRVLockKind::kRead, 3, 4, false));
    const std::vector<uint8_t> before = [&] {
      std::ifstream in(FPath, std::ios::binary);
      return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(RaisedCode([&] { a->ApplyChanges(sa->SessionID, true); }), 20233);
    std::ifstream in(FPath, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), before);
    ASSERT_TRUE(tb->UnlockTable(sb->SessionID, KRVLockKind::kRead, false));
    a->ApplyChanges(sa->SessionID, true);
    sa->Commit(true);
    EXPECT_EQ(tb->GetRecordCountNatural(cb), 1);
    ta->CloseTable(&ca);
    tb->CloseTable(&cb);
    a->DisconnectSession(sa.get());
    b->DisconnectSession(sb.get());
  }
}

}  // namespace

// A change tried on a file opened read-only is refused before anything is
// written, the journal included, so the next read-only opener still gets in.
TEST_F(DiskDatabaseTest, AChangeOnAReadOnlyFileWritesNothing) {
  ASSERT_EQ(::chmod(FPath.c_str(), 0444), 0);
  {
    auto db = NewDb();
    auto s = NewSession(false);
    db->ConnectSession(s.get());
    ASSERT_TRUE(db->ReadOnly);
    std::string message;
    EXPECT_EQ(RaisedCode([&] { CreateTable(*db, *s, "T"); }, &message), 30563) << message;
    db->DisconnectSession(s.get());
  }
  auto db = NewDb();
  auto s = NewSession(false);
  EXPECT_NO_THROW(db->ConnectSession(s.get()));
  EXPECT_TRUE(db->ReadOnly);
  EXPECT_TRUE(Names(*db).empty());
  db->DisconnectSession(s.get());
  ASSERT_EQ(::chmod(FPath.c_str(), 0644), 0);
}

// The unprivileged account the two-account tests act as.
constexpr uid_t kOtherAccount = 65534;

// Whether every folder above `path` lets other accounts pass.
bool OthersCanReach(const std::string& path) {
  for (fs::path p = fs::path(path).parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

// Runs `work` in a child process as kOtherAccount; its answer is the
// child's exit code, and what it says comes back in `said`. The wait ends
// a hang only: the child does a few opens and one commit.
int RunAsOtherAccount(const std::function<int(std::string& said)>& work, std::string& said) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(pipeFds[0]);
    int code = 90;
    std::string text;
    if (::setgroups(0, nullptr) == 0 && ::setgid(kOtherAccount) == 0 && ::setuid(kOtherAccount) == 0) {
      try {
        code = work(text);
      } catch (const std::exception& e) {
        text += e.what();
        code = 91;
      }
    }
    if (::write(pipeFds[1], text.data(), text.size()) < 0) code = 92;
    _exit(code);
  }
  ::close(pipeFds[1]);
  said.clear();
  char buffer[512];
  for (int waited = 0; waited < 600; ++waited) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) == 1) {
      const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(pipeFds[0]);
  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; waited < 1000 && ended == 0; ++waited) {
    ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == 0) ::usleep(10'000);
  }
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

// A database shared in a folder every account may write (the file 0666 in
// a 0777 folder): only the account that owns the file writes it. Another
// account opens it read-only, told which account can write it; its write
// is refused with 30569 naming that account, through the database and
// through the journal alike, and leaves no journal behind. The owner then
// writes as before, and the other account still reads what it wrote; a
// commit of the owner's cut short is seen by the other account, which is
// refused (30561) instead of reading half of it.
TEST_F(DiskDatabaseTest, OnlyTheOwnerWritesASharedDatabaseAndARefusedWriteLeavesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as a second account needs the superuser";
  if (!OthersCanReach(FScratch.Dir())) GTEST_SKIP() << "other accounts cannot reach " << FScratch.Dir();
  ASSERT_EQ(::chmod(FScratch.Dir().c_str(), 0777), 0);
  ASSERT_EQ(::chmod(FPath.c_str(), 0666), 0);
  // No journal yet: the first write makes it.
  const std::string journal = TKRVRollbackJournal::JournalFileName(FPath);
  ::unlink(journal.c_str());
  const passwd* account = ::getpwuid(::geteuid());
  ASSERT_NE(account, nullptr);
  const std::string owner = "'" + std::string(account->pw_name) + "'";
  auto refused = [&](const std::string& message) {
    return message.find(owner) != std::string::npos && message.find(FPath) != std::string::npos;
  };
  // Through the database: read-only at the open, the write refused.
  auto writeThroughTheDatabase = [&](std::string& said) {
    auto db = NewDb();
    auto s = NewSession(true);
    db->ConnectSession(s.get());
    said = db->ReadOnlyReason + "\n";
    if (!db->ReadOnly || db->ReadOnlyReason.find(owner) == std::string::npos) return 1;
    std::string message;
    const int32_t code = RaisedCode([&] { CreateTable(*db, *s, "BYOTHER"); }, &message);
    said += message;
    db->DisconnectSession(s.get());
    return code == 30569 && refused(message) ? 0 : 2;
  };
  // Through the journal itself, as a writer that got past the open would.
  auto writeTheJournal = [&](std::string& said) {
    TKRVRollbackJournal j(FPath);
    TKRVJournalContent content;
    content.PageSize = 512;
    content.AddEntry(0, reinterpret_cast<const uint8_t*>("abcd"), 4);
    std::string message;
    const int32_t code = RaisedCode([&] { j.Write(content, true); }, &message);
    said = message;
    return code == 30569 && refused(message) ? 0 : 2;
  };
  const std::function<int(std::string&)> writes[] = {writeThroughTheDatabase, writeTheJournal};
  for (const auto& write : writes) {
    const std::vector<uint8_t> before = krvtest::FileBytes(FPath);
    std::string said;
    EXPECT_EQ(RunAsOtherAccount(write, said), 0) << said;
    EXPECT_FALSE(fs::exists(fs::symlink_status(journal))) << said;
    EXPECT_EQ(krvtest::FileBytes(FPath), before);
  }
  // The owner writes; its journal is readable as the database is.
  {
    auto db = NewDb();
    auto s = NewSession(true);
    db->ConnectSession(s.get());
    EXPECT_FALSE(db->ReadOnly);
    CreateTable(*db, *s, "BYOWNER");
    db->DisconnectSession(s.get());
  }
  struct stat st {};
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // The other account reads what the owner wrote, and its refused write
  // leaves the owner's journal as it was.
  std::string said;
  EXPECT_EQ(RunAsOtherAccount(
                [&](std::string& text) {
                  auto db = NewDb();
                  auto s = NewSession(true);
                  db->ConnectSession(s.get());
                  const bool sees = Names(*db) == std::set<std::string>{"BYOWNER"};
                  db->DisconnectSession(s.get());
                  text = sees ? "" : "the owner's table is not seen";
                  return sees ? writeThroughTheDatabase(text) : 3;
                },
                said),
            0)
      << said;
  struct stat after {};
  ASSERT_EQ(::stat(journal.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, st.st_ino);
  EXPECT_EQ(after.st_uid, ::geteuid());
  // A commit of the owner's cut short (its journal live): the other account
  // reads the journal and is refused, instead of reading half a commit.
  {
    const std::vector<uint8_t> bytes = krvtest::FileBytes(FPath);
    const TKRVFileHeader header = TKRVFileHeader::Decode(bytes.data());
    TKRVJournalContent content;
    content.CommitCounter = header.CommitCounter;
    content.PageSize = header.PageSize;
    content.FileSize = static_cast<int64_t>(bytes.size());
    content.AddEntry(0, bytes.data(), TKRVFileHeader::kSize);
    TKRVRollbackJournal(FPath).Write(content, true);
  }
  EXPECT_EQ(RunAsOtherAccount(
                [&](std::string& text) {
                  auto db = NewDb();
                  auto s = NewSession(true);
                  const int32_t code = RaisedCode([&] { db->ConnectSession(s.get()); }, &text);
                  return code == 30561 ? 0 : 4;
                },
                said),
            0)
      << said;
}

// The write tried at open fails. Only a refusal to write (a read-only file
// system, a permission) makes the file read-only, and the database says
// why; any other failure (a full disk, an I/O error on a copy-on-write or
// network file system) refuses the open with the system's reason, instead
// of a read-only file whose every save fails later. The file's own
// permissions say read-only as before, with their reason.
TEST_F(DiskDatabaseTest, AFailedWriteAtOpenIsReadOnlyOnlyWhenWritingIsRefused) {
  struct TCase {
    const char* Name;
    int Error;      // what the open's write meets; 0: none, the file's mode 0444
    bool Refused;   // the open fails with 30364
    const char* Says;
  };
  const TCase cases[] = {
      {"full disk", ENOSPC, true, "No space left on device"},
      {"I/O error", EIO, true, "Input/output error"},
      {"read-only file system", EROFS, false, "the system does not let it be written (Read-only file system)"},
      {"permission denied", EACCES, false, "(Permission denied)"},
      {"operation not permitted", EPERM, false, "(Operation not permitted)"},
      {"owner may not write", 0, false, "its permissions do not let it be written"},
  };
  const std::vector<uint8_t> file = krvtest::FileBytes(FPath);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Error != 0) {
      TKRVDatabaseFile::FaultHook = [&c](const char* call) { return std::strcmp(call, "write") == 0 ? c.Error : 0; };
    } else {
      ASSERT_EQ(::chmod(FPath.c_str(), 0444), 0);
    }
    auto db = NewDb();
    auto s = NewSession(true);
    std::string message;
    const int code = RaisedCode([&] { db->ConnectSession(s.get()); }, &message);
    TKRVDatabaseFile::FaultHook = nullptr;
    if (c.Refused) {
      EXPECT_EQ(code, 30364);
      EXPECT_NE(message.find(c.Says), std::string::npos) << message;
      EXPECT_NE(message.find(FPath), std::string::npos) << message;
      EXPECT_FALSE(db->Opened());
    } else {
      EXPECT_EQ(code, 0) << message;
      EXPECT_TRUE(db->ReadOnly);
      EXPECT_NE(db->ReadOnlyReason.find(c.Says), std::string::npos) << db->ReadOnlyReason;
      db->DisconnectSession(s.get());
    }
    ASSERT_EQ(::chmod(FPath.c_str(), 0644), 0);
    EXPECT_EQ(krvtest::FileBytes(FPath), file);
  }
  // A file that may be written has no reason.
  auto db = NewDb();
  auto s = NewSession(true);
  db->ConnectSession(s.get());
  EXPECT_FALSE(db->ReadOnly);
  EXPECT_TRUE(db->ReadOnlyReason.empty());
  db->DisconnectSession(s.get());
}
