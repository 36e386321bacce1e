// A commit cut short in one process beside a live colleague. Writer V ends
// (_exit) at one of the file calls of its commit; process S, a transaction
// already open, reads the table V wrote, and writes it or only reads it.
// S never sees a row of V's cut commit, its own commit lands or is refused
// and rolled back (then made again), and a fresh process finds every
// committed row, nothing of the cut commit, and each index in step with
// the rows.
//
// Then writers killed (kill -9) one at a time while the others go on: no
// row a writer was told is committed is lost, and every index keeps step.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KRVTestChild.h"
#include "KRVTestDatabases.h"
#include "KRVTestSql.h"
#include "engine/client/KRVLocalSession.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVDatabaseFile.h"
#include "engine/disk/KRVDiskPageManager.h"
#include "engine/sql/KRVSQLStatements.h"
#include "engine/storage/KRVDatabaseData.h"
#include "platform/dataset/KRVField.h"

namespace writer_cut_short {

using krvtest::TSqlTarget;

constexpr const char* kCreate =
    "CREATE TABLE T (ID INTEGER NOT NULL, K INTEGER NOT NULL, NAME VARCHAR(40), NOTE MEMO, PRIMARY KEY (ID))";
constexpr const char* kIndexK = "CREATE UNIQUE INDEX T_K ON T (K)";
constexpr const char* kIndexName = "CREATE INDEX T_NAME ON T (NAME)";
constexpr int kBaseRows = 60;

// A note long enough to take BLOB pages of its own.
std::string Note(int id, int length) {
  std::string s;
  while (static_cast<int>(s.size()) < length) s += "note " + std::to_string(id) + " ";
  return s.substr(0, static_cast<size_t>(length));
}

void Insert(const TSqlTarget& t, int id, int k, const std::string& name, int noteLength) {
  krvtest::Exec(t, "INSERT INTO T (ID, K, NAME, NOTE) VALUES (:ID, :K, :NAME, :NOTE)",
                {id, k, name, Note(id, noteLength)});
}

// Every row by the primary key, as "ID|K|NAME|note length".
std::vector<std::string> Rows(const TSqlTarget& t) {
  return krvtest::RowTexts(t, "SELECT ID, K, NAME, LENGTH(NOTE) FROM T ORDER BY ID");
}

// The rows as a fresh process finds them: through the primary key, and
// checked against each index (its order, and a search of each row's key)
// and the table's record count; any difference is named in the answer.
// `limit` ends a hung check: the caller grows it with the rows it wrote.
std::string CheckInFreshProcess(const krvtest::TTestDatabase& db, std::vector<std::string>& rows,
                                std::chrono::seconds limit = krvtest::kChildHangLimit) {
  const std::string out = db.Dir() + "/check.txt";
  const pid_t pid = krvtest::ForkChild([&] {
    std::ofstream file(out);
    TKRVLocalSession s;
    db.Point(s, "CHECK", true);
    s.SetConnected(true);
    const TSqlTarget t{db.Name, s};
    const std::vector<std::string> byId = Rows(t);
    std::vector<std::pair<int, std::string>> byK;
    std::multimap<std::string, std::string> byName;
    for (const std::string& r : byId) {
      const size_t a = r.find('|'), b = r.find('|', a + 1), c = r.find('|', b + 1);
      byK.emplace_back(std::stoi(r.substr(a + 1, b - a - 1)), r.substr(0, a));
      byName.emplace(r.substr(b + 1, c - b - 1), r.substr(0, a));
    }
    std::sort(byK.begin(), byK.end());
    std::string problems;
    // Each index walked through the table component, row by row.
    auto walk = [&](const std::string& index) {
      auto table = db.Table(s, "T");
      table->SetIndexName(index);
      table->Open();
      std::vector<std::pair<std::string, std::string>> seen;  // id, name
      for (table->First(); !table->Eof(); table->Next())
        seen.emplace_back(table->FieldByName("ID")->GetAsString(), table->FieldByName("NAME")->GetAsString());
      if (table->RecordCount() != static_cast<int32_t>(byId.size()))
        problems += "record count " + std::to_string(table->RecordCount()) + " for " + std::to_string(byId.size()) +
                    " rows; ";
      table->Close();
      return seen;
    };
    std::vector<std::string> wantK, gotK;
    for (const auto& [k, id] : byK) wantK.push_back(id);
    for (const auto& [id, name] : walk("T_K")) gotK.push_back(id);
    if (gotK != wantK) problems += "index T_K out of step; ";
    std::multimap<std::string, std::string> gotName;
    std::string last;
    for (const auto& [id, name] : walk("T_NAME")) {
      if (name < last) problems += "index T_NAME out of order; ";
      last = name;
      gotName.emplace(name, id);
    }
    std::vector<std::pair<std::string, std::string>> a(byName.begin(), byName.end()), b(gotName.begin(), gotName.end());
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) problems += "index T_NAME out of step; ";
    for (const auto& [k, id] : byK)
      if (krvtest::RowTexts(t, "SELECT ID FROM T WHERE K = " + std::to_string(k)) != std::vector<std::string>{id})
        problems += "K = " + std::to_string(k) + " not found by its index; ";
    s.SetConnected(false);
    file << problems << "\n";
    for (const std::string& r : byId) file << r << "\n";
    return 0;
  });
  if (krvtest::FinishChild(pid, limit) != 0) return "the checking process failed";
  std::ifstream file(out);
  std::string problems, line;
  std::getline(file, problems);
  rows.clear();
  while (std::getline(file, line)) rows.push_back(line);
  return problems;
}

// The rows a set of changes leaves, from `rows` (as Rows gives them).
struct TChange {
  std::vector<std::string> Added;  // as Rows gives them
  std::set<std::string> Removed;   // ids
  std::map<std::string, std::string> Changed;  // id -> row
};
bool ById(const std::string& a, const std::string& b) {
  return std::stoi(a.substr(0, a.find('|'))) < std::stoi(b.substr(0, b.find('|')));
}
std::vector<std::string> Apply(std::vector<std::string> rows, const TChange& c) {
  std::vector<std::string> out;
  for (const std::string& r : rows) {
    const std::string id = r.substr(0, r.find('|'));
    if (c.Removed.count(id)) continue;
    const auto changed = c.Changed.find(id);
    out.push_back(changed == c.Changed.end() ? r : changed->second);
  }
  out.insert(out.end(), c.Added.begin(), c.Added.end());
  std::sort(out.begin(), out.end(), ById);
  return out;
}

std::string Row(int id, int k, const std::string& name, int noteLength) {
  return std::to_string(id) + "|" + std::to_string(k) + "|" + name + "|" + std::to_string(noteLength);
}

// A transaction of V or S on the table: rows added (the first with a long
// note), a row's key, name and note changed, a row removed.
struct TTxn {
  int FirstId, FirstK, Count, LongNote, ShortNote;
  const char* Prefix;
  int ChangedId, ChangedK;
  const char* ChangedName;
  int ChangedNote, RemovedId;
  int NoteOf(int i) const { return i == 0 ? LongNote : ShortNote; }
  std::string NameOf(int i) const { return Prefix + std::to_string(i); }
};
constexpr TTxn kV{500, 5000, 4, 9000, 30, "v", 3, 7003, "vv", 5000, 4};
constexpr TTxn kS{900, 9000, 3, 7000, 20, "s", 2, 2, "ss", 4000, 6};

TChange ChangeOf(const TTxn& x) {
  TChange c;
  for (int i = 0; i < x.Count; ++i) c.Added.push_back(Row(x.FirstId + i, x.FirstK + i, x.NameOf(i), x.NoteOf(i)));
  c.Changed[std::to_string(x.ChangedId)] = Row(x.ChangedId, x.ChangedK, x.ChangedName, x.ChangedNote);
  c.Removed.insert(std::to_string(x.RemovedId));
  return c;
}

// V's transaction, through SQL.
void WriteV(const TSqlTarget& t) {
  for (int i = 0; i < kV.Count; ++i) Insert(t, kV.FirstId + i, kV.FirstK + i, kV.NameOf(i), kV.NoteOf(i));
  krvtest::Exec(t, "UPDATE T SET K = :K, NAME = :NAME, NOTE = :N WHERE ID = :ID",
                {kV.ChangedK, kV.ChangedName, Note(kV.ChangedId, kV.ChangedNote), kV.ChangedId});
  krvtest::Exec(t, "DELETE FROM T WHERE ID = :ID", {kV.RemovedId});
}
// The rows of S's open table, read through it from its first, as Rows
// gives them.
std::vector<std::string> TableRows(TKRVTable& table) {
  std::vector<std::string> out;
  for (const std::vector<std::string>& r : krvtest::RowCells(table))
    out.push_back(r.at(0) + "|" + r.at(1) + "|" + r.at(2) + "|" + std::to_string(r.at(3) == "NULL" ? 0 : r.at(3).size()));
  // A row appended stays where it was appended until the table is read
  // anew.
  std::sort(out.begin(), out.end(), ById);
  return out;
}

TKRVPlatformVariant Int(int v) { return TKRVPlatformVariant::Integer(varInteger, v); }

// S's transaction, through the table it keeps open.
void WriteS(TKRVTable& table) {
  for (int i = 0; i < kS.Count; ++i) {
    table.Append();
    table.FieldByName("ID")->SetAsInteger(kS.FirstId + i);
    table.FieldByName("K")->SetAsInteger(kS.FirstK + i);
    table.FieldByName("NAME")->SetAsString(kS.NameOf(i));
    table.FieldByName("NOTE")->SetAsString(Note(kS.FirstId + i, kS.NoteOf(i)));
    table.Post();
  }
  if (!table.Locate("ID", Int(kS.ChangedId), 0)) throw std::runtime_error("the row to change is not found");
  table.Edit();
  table.FieldByName("K")->SetAsInteger(kS.ChangedK);
  table.FieldByName("NAME")->SetAsString(kS.ChangedName);
  table.FieldByName("NOTE")->SetAsString(Note(kS.ChangedId, kS.ChangedNote));
  table.Post();
  if (!table.Locate("ID", Int(kS.RemovedId), 0)) throw std::runtime_error("the row to remove is not found");
  table.Delete();
}

struct TCutCase {
  const char* Name;
  bool SurvivorWrites;
  bool Encrypted;
  bool Warm = true;  // S read the table before V's commit
};

class CutCommitBesideALiveColleague : public ::testing::TestWithParam<TCutCase> {
 protected:
  void SetUp() override { KRVRegisterClientSQLCommands(); }
  void TearDown() override { TKRVDatabaseFile::FaultHook = nullptr; }
};

TEST_P(CutCommitBesideALiveColleague, EveryCutPointLeavesTheLastCommittedState) {
  const TCutCase c = GetParam();
  krvtest::TTestDatabase::TOptions options;
  if (c.Encrypted) options.Password = "cut-short";
  krvtest::TTestDatabase db(true, options);
  std::vector<std::string> base;
  {
    TKRVLocalSession s;
    db.Point(s);
    s.SetConnected(true);
    const TSqlTarget t{db.Name, s};
    for (const char* sql : {kCreate, kIndexK, kIndexName}) krvtest::Exec(t, sql);
    s.StartTransaction();
    for (int id = 1; id <= kBaseRows; ++id) Insert(t, id, id, "n" + std::to_string(id % 17), id % 10 == 0 ? 6000 : 25);
    s.Commit(true);
    base = Rows(t);
    s.SetConnected(false);
  }
  ASSERT_EQ(base.size(), static_cast<size_t>(kBaseRows));
  const std::string baseBytes = [&] {
    std::ifstream f(db.FileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  const std::vector<std::string> withV = Apply(base, ChangeOf(kV));

  int cuts = 0, refused = 0, played = 0;
  bool finished = false;
  for (int k = 1; k < 80 && !finished; ++k) {
    SCOPED_TRACE("cut at file call " + std::to_string(k));
    {
      std::ofstream f(db.FileName, std::ios::binary | std::ios::trunc);
      f << baseBytes;
    }
    ::unlink((db.FileName + "-journal").c_str());
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // V is forked before S connects: it shares nothing of S's.
    const pid_t v = krvtest::ForkChild([&] {
      char ch = 0;
      if (!krvtest::ReadByteWithin(go[0], ch, 30000)) return 3;
      TKRVLocalSession s;
      db.Point(s, "V", true);
      s.SetConnected(true);
      const TSqlTarget t{db.Name, s};
      s.StartTransaction();
      WriteV(t);
      TKRVDatabaseFile::FaultHook = [k, calls = 0](const char* call) mutable {
        for (const char* name : {"write", "flush", "size", "truncate"})
          if (std::strcmp(call, name) == 0 && ++calls == k) _exit(9);
        return 0;
      };
      s.Commit(true);
      TKRVDatabaseFile::FaultHook = nullptr;
      s.SetConnected(false);
      return 0;
    });
    ASSERT_GE(v, 0);
    TKRVLocalSession s;
    db.Point(s, "S", true);
    s.SetConnected(true);
    // S has the table open and a transaction started, and (warm) has read
    // the table before V's commit.
    auto table = db.Table(s, "T");
    table->Open();
    s.StartTransaction();
    if (c.Warm) {
      EXPECT_EQ(TableRows(*table), base);
    }
    ASSERT_EQ(write(go[1], "G", 1), 1);
    const int status = krvtest::FinishChild(v);
    close(go[0]);
    close(go[1]);
    ASSERT_TRUE(status == 0 || status == 9) << status;
    finished = status == 0;
    if (status == 9) ++cuts;
    // Whether V's commit stands: all of it, or nothing of it.
    std::vector<std::string> seen;
    try {
      seen = TableRows(*table);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "S's read after the cut: " << e.what();
    }
    const bool vStands = seen == withV;
    EXPECT_TRUE(vStands || seen == base) << "S saw a commit cut short";
    if (finished) {
      EXPECT_TRUE(vStands);
    }
    std::vector<std::string> expected = vStands ? withV : base;
    if (c.SurvivorWrites) {
      std::string error;
      int32_t code = 0;
      try {
        WriteS(*table);
        s.Commit(true);
      } catch (const EKRVException& e) {
        code = e.NativeErrorCode();
        error = e.what();
      } catch (const std::exception& e) {
        code = -1;
        error = e.what();
      }
      if (code != 0) {
        // Refused and rolled back: the session is outside the transaction
        // and makes it again.
        EXPECT_EQ(code, kKRVTransactionRolledBack) << error;
        EXPECT_FALSE(s.InTransaction);
        if (s.InTransaction) s.Rollback();
        ++refused;
        EXPECT_EQ(TableRows(*table), expected);
        s.StartTransaction();
        WriteS(*table);
        s.Commit(true);
      }
      expected = Apply(expected, ChangeOf(kS));
    } else {
      s.Commit(true);
    }
    EXPECT_EQ(TableRows(*table), expected);
    table->Close();
    s.SetConnected(false);
    if (!vStands && status == 9) ++played;
    std::vector<std::string> found;
    EXPECT_EQ(CheckInFreshProcess(db, found), "");
    EXPECT_EQ(found, expected);
    if (HasFailure()) break;
  }
  EXPECT_TRUE(finished);
  // The commit has cut points that leave part of it in the file.
  EXPECT_GT(cuts, 5);
  EXPECT_GT(played, 0);
  std::printf("%s: %d cut points, %d undone, %d of S's commits refused\n", c.Name, cuts, played, refused);
}

INSTANTIATE_TEST_SUITE_P(Cases, CutCommitBesideALiveColleague,
                         ::testing::Values(TCutCase{"ReadsAndWrites", true, false},
                                           TCutCase{"ReadsAndWritesCold", true, false, false},
                                           TCutCase{"OnlyReads", false, false},
                                           TCutCase{"ReadsAndWritesEncrypted", true, true}),
                         [](const ::testing::TestParamInfo<TCutCase>& info) { return std::string(info.param.Name); });

}  // namespace writer_cut_short

namespace writers_killed {

using namespace writer_cut_short;

// Writer w's transaction t: rows W*100000 + t*10 + i for i = 0..4 (K the
// negated id, a long note on row 1), and row 0 of its transaction t - 2
// removed, so pages are freed and taken again.
constexpr int kRowsPerTxn = 5;
int IdOf(int w, int t, int i) { return w * 100000 + t * 10 + i; }

void WriteTxn(const TSqlTarget& target, int w, int t) {
  for (int i = 0; i < kRowsPerTxn; ++i) {
    const int id = IdOf(w, t, i);
    krvtest::Exec(target, "INSERT INTO T (ID, W, TXN, K, NAME, NOTE) VALUES (:ID, :W, :T, :K, :NAME, :NOTE)",
                  {id, w, t, -id, "w" + std::to_string(w) + "n" + std::to_string(t % 13), Note(id, i == 1 ? 6000 : 40)});
  }
  if (t > 2) krvtest::Exec(target, "DELETE FROM T WHERE ID = :ID", {IdOf(w, t - 2, 0)});
}

// The highest transaction number the parent allows so far, read from
// `allowFd` (the parent raises it each round); waits while `t` is above it.
// False when the parent is gone.
bool WaitForAllowance(int allowFd, int t, int& allowed, pid_t parent) {
  while (t > allowed) {
    struct pollfd p {allowFd, POLLIN, 0};
    if (poll(&p, 1, 1000) == 1 && read(allowFd, &allowed, sizeof allowed) != static_cast<ssize_t>(sizeof allowed))
      return false;
    if (getppid() != parent) return false;
  }
  return true;
}

// A writer: from the transaction after its last committed one, commits one
// transaction after another, as far as the parent allows on `allowFd`, and
// reports each committed number on `fd`. A commit refused or failed is
// rolled back and made again.
int RunWriter(const krvtest::TTestDatabase& db, int w, int fd, int allowFd, pid_t parent) {
  TKRVLocalSession s;
  db.Point(s, "W" + std::to_string(w), true);
  s.SetConnected(true);
  const TSqlTarget target{db.Name, s};
  const std::string last = krvtest::FirstValue(target, "SELECT MAX(TXN) FROM T WHERE W = " + std::to_string(w));
  int t = last == "NULL" ? 1 : std::stoi(last) + 1;
  int allowed = 0;
  for (;;) {
    if (!WaitForAllowance(allowFd, t, allowed, parent)) return 4;
    try {
      s.StartTransaction();
      WriteTxn(target, w, t);
      s.Commit(true);
    } catch (const std::exception&) {
      if (s.InTransaction) s.Rollback();
      continue;
    }
    if (write(fd, &t, sizeof t) != static_cast<ssize_t>(sizeof t)) return 3;
    ++t;
  }
}

struct TWriter {
  pid_t Pid = -1;
  int Fd = -1;       // its reports
  int AllowFd = -1;  // its allowance
  int Reported = 0;
};

// Raises the writer's allowance to `allowed` transactions.
void Allow(TWriter& writer, int allowed) {
  if (write(writer.AllowFd, &allowed, sizeof allowed) != static_cast<ssize_t>(sizeof allowed))
    ADD_FAILURE() << "a writer's allowance was not sent";
}

void Start(const krvtest::TTestDatabase& db, int w, TWriter& writer, int allowed) {
  int fds[2], allow[2];
  if (pipe(fds) != 0) return;
  if (pipe(allow) != 0) return;
  const pid_t parent = getpid();
  writer.Pid = krvtest::ForkChild([&] {
    close(fds[0]);
    close(allow[1]);
    return RunWriter(db, w, fds[1], allow[0], parent);
  });
  close(fds[1]);
  close(allow[0]);
  writer.Fd = fds[0];
  writer.AllowFd = allow[1];
  fcntl(writer.Fd, F_SETFL, O_NONBLOCK);
  Allow(writer, allowed);
}

void Drain(TWriter& writer) {
  int t = 0;
  while (read(writer.Fd, &t, sizeof t) == static_cast<ssize_t>(sizeof t)) writer.Reported = std::max(writer.Reported, t);
}

void Kill(TWriter& writer) {
  kill(writer.Pid, SIGKILL);
  int status = 0;
  waitpid(writer.Pid, &status, 0);
  Drain(writer);
  close(writer.Fd);
  close(writer.AllowFd);
  writer.Pid = -1;
}

// How many transactions the writers reported, their reports read first.
int Reported(TWriter* writers, int count) {
  int total = 0;
  for (int w = 0; w < count; ++w) {
    Drain(writers[w]);
    total += writers[w].Reported;
  }
  return total;
}

// Whether the file's journal is live: its writer was killed in its commit
// (and nobody played it back yet).
bool JournalLive(const std::string& fileName) {
  char magic[8] = {};
  std::ifstream f(fileName + "-journal", std::ios::binary);
  return f.read(magic, sizeof magic) && std::memcmp(magic, "KRVJOURN", sizeof magic) == 0;
}

// The rounds: KRV_SURVIVOR_ROUNDS when set (a long run), else a few dozen.
int Rounds() {
  const char* env = std::getenv("KRV_SURVIVOR_ROUNDS");
  return env && std::atoi(env) > 0 ? std::atoi(env) : 36;
}

// Each round allows each writer this many transactions more, so the work
// (and the check's after it) is bounded by the rounds, not by the machine's
// speed; about what a writer commits in a round on a quick machine, so the
// kills still fall inside the writers' work.
constexpr int kTxnsPerRound = 30;

// The limit of the check after the rounds: a hang-ender grown with the
// transactions the writers committed.
std::chrono::seconds CheckLimit(int committed) {
  return krvtest::kChildHangLimit + std::chrono::seconds(committed / 20);
}

TEST(WritersKilledBesideLiveColleagues, NoCommittedRowIsLostAndEveryIndexKeepsStep) {
  KRVRegisterClientSQLCommands();
  krvtest::TTestDatabase db(true);
  {
    TKRVLocalSession s;
    db.Point(s);
    s.SetConnected(true);
    const TSqlTarget t{db.Name, s};
    krvtest::Exec(t,
                  "CREATE TABLE T (ID INTEGER NOT NULL, W INTEGER, TXN INTEGER, K INTEGER NOT NULL, NAME "
                  "VARCHAR(40), NOTE MEMO, PRIMARY KEY (ID))");
    krvtest::Exec(t, kIndexK);
    krvtest::Exec(t, kIndexName);
    s.SetConnected(false);
  }
  // A writer that ended early makes no SIGPIPE of the allowance sent to it.
  struct TIgnorePipeSignal {
    void (*Old)(int) = signal(SIGPIPE, SIG_IGN);
    ~TIgnorePipeSignal() { signal(SIGPIPE, Old); }
  } ignorePipeSignal;
  constexpr int kWriters = 3;
  TWriter writers[kWriters];
  for (int w = 0; w < kWriters; ++w) Start(db, w, writers[w], kTxnsPerRound);
  std::mt19937 timing(72);
  const int rounds = Rounds();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(rounds * 12 + 60);
  int round = 0, cutCommits = 0;
  for (; round < rounds && std::chrono::steady_clock::now() < deadline; ++round) {
    const int allowed = (round + 1) * kTxnsPerRound;
    for (TWriter& writer : writers) Allow(writer, allowed);
    // Some work gets done between kills, however slowly the writers start
    // (up to 10 s).
    const int before = Reported(writers, kWriters);
    for (int i = 0; i < 1000 && Reported(writers, kWriters) == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One writer is killed anywhere in its work while the others go on;
    // the next takes its place and goes on from its last commit.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + timing() % 180));
    const int w = static_cast<int>(timing() % kWriters);
    Drain(writers[w]);
    Kill(writers[w]);
    if (JournalLive(db.FileName)) ++cutCommits;
    Start(db, w, writers[w], allowed);
  }
  for (TWriter& writer : writers) Kill(writer);
  EXPECT_EQ(round, rounds) << "the rounds ran out of time";

  std::vector<std::string> found;
  EXPECT_EQ(CheckInFreshProcess(db, found, CheckLimit(Reported(writers, kWriters))), "");
  // By writer: the transactions found (each one whole), against those
  // reported.
  std::map<int, std::map<int, std::set<int>>> byWriter;  // w -> t -> rows i
  for (const std::string& r : found) {
    const int id = std::stoi(r.substr(0, r.find('|')));
    byWriter[id / 100000][id % 100000 / 10].insert(id % 10);
  }
  int lost = 0, torn = 0, committed = 0;
  for (int w = 0; w < kWriters; ++w) {
    const auto& txns = byWriter[w];
    const int last = txns.empty() ? 0 : txns.rbegin()->first;
    EXPECT_GE(last, writers[w].Reported) << "writer " << w;
    EXPECT_LE(last, writers[w].Reported + 1) << "writer " << w;
    for (int t = 1; t <= last; ++t) {
      std::set<int> want{1, 2, 3, 4};
      if (t > last - 2) want.insert(0);
      const auto it = txns.find(t);
      if (it == txns.end()) {
        ++lost;
      } else if (it->second != want) {
        ++torn;
      }
    }
    committed += last;
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_GT(committed, rounds);  // the writers got real work done
  std::printf("%d rounds (%d killed in a commit), %d transactions committed, %d lost, %d torn\n", round, cutCommits,
              committed, lost, torn);
}

}  // namespace writers_killed
