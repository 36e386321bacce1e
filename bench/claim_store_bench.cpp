// The claim load and save through the program's claim store, on the
// program's own claims files (KRVBenchClaims.h: made as the program makes
// its database, with its password, page size and schema, at 10k and 100k
// claims), against SQLite doing the same reads and writes of the same rows
// in one transaction on the same rows with the same keys and indexes and
// the same durability (journal_mode=DELETE, synchronous=EXTRA):
//   claim_save_45_<size>       save of a stored claim of 45 lines after an
//                              edit of the patient's name and of line 1's
//                              description (each save puts the other of two
//                              texts): parts A, B, D and E updated (the
//                              store leaves a part whose boxes it did not
//                              change as it is, as SQLite leaves a row
//                              updated to the values it holds), the lines
//                              deleted and written anew, the linking row
//                              updated, one commit (ours first reads the
//                              claim's rows again, inside the transaction,
//                              to find another workstation's change since
//                              the load: work the SQLite row does not do);
//   claim_load_45_<size>       load of that claim: linking row, parts, lines;
//   claim_load_save_45_<size>  both, one after the other.
#include <sqlite3.h>

#include <QString>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimStore.h"
#include "bench/KRVBenchClaims.h"
#include "bench/KRVBenchMain.h"

namespace {

constexpr int kLines = 45;

// Every box filled as far as its entry limit allows, 45 lines on 3 pages.
TClaimRecord FullClaim() {
  TClaimRecord r;
  for (int i = 0; i < ClaimBoxCount(); ++i) {
    const TClaimBox& box = ClaimBoxes()[static_cast<size_t>(i)];
    if (*box.Table == 0) continue;
    const int n = box.Kind == bkDate ? box.DateDigits() : (box.MaxLength > 0 ? box.MaxLength : 2);
    r.SetBoxAt(i, QString(box.Name).mid(0, n).leftJustified(n, 'X'));
  }
  r.ID_PATIENT = 12;
  r.ID_PROVIDER = 3;
  for (int k = 1; k <= kLines; ++k) {
    TClaimLine line;
    line.SetCell(lcFL42, "0450");
    line.SetCell(lcFL43, QString("DESCRIPTION OF SERVICE LINE %1").arg(k));
    line.SetCell(lcFL44, "99283");
    line.SetCell(lcFL45, "010524");
    line.SetCell(lcFL46, "1");
    line.SetCell(lcFL47, QString("%1.25").arg(k * 10));
    line.SetCell(lcFL48, "0.00");
    line.SetCell(lcFL49, "A");
    r.AppendLine(line);
  }
  return r;
}

// The edit before each save: the patient's name and line 1's description
// set to the other of two texts.
void EditClaim(TClaimRecord& claim, int& edits) {
  const bool odd = (++edits % 2) != 0;
  claim.SetBox(QStringLiteral("edt_08B"), odd ? QStringLiteral("DOE, JOHN") : QStringLiteral("DOE, JANE"));
  claim.Lines()[0].SetCell(lcFL43, odd ? QStringLiteral("EMERGENCY ROOM VISIT") : QStringLiteral("DESCRIPTION OF SERVICE LINE 1"));
}

// The first claim of the file with 45 lines: the claim the cases load and
// save (it gets FullClaim's boxes and lines first).
int32_t BenchClaimId(int32_t claims) {
  for (int32_t id = 1; id <= claims; ++id)
    if (krvbench::ClaimLineCount(id) == kLines) return id;
  std::abort();
}

// ---- ours -----------------------------------------------------------------

struct TOurs {
  explicit TOurs(int32_t claims) : Db(krvbench::OurClaimsFile(claims).Db) {
    const int32_t id = BenchClaimId(claims);
    if (!LoadClaimRecord(Db, id, Claim)) std::abort();
    const TClaimRecord full = FullClaim();
    for (int i = 0; i < ClaimBoxCount(); ++i)
      if (*ClaimBoxes()[static_cast<size_t>(i)].Table != 0) Claim.SetBoxAt(i, full.BoxAt(i));
    Claim.Lines() = full.Lines();
    Claim.ID_PATIENT = full.ID_PATIENT;
    Claim.ID_PROVIDER = full.ID_PROVIDER;
    Save();
  }
  void Save() {
    if (!SaveClaimRecord(Db, Claim).Ok()) std::abort();
  }
  void EditAndSave() {
    EditClaim(Claim, Edits);
    Save();
  }
  void Load() {
    TClaimRecord loaded;
    if (!LoadClaimRecord(Db, Claim.IDPART_A, loaded) || loaded.Lines().size() != kLines) std::abort();
    benchmark::DoNotOptimize(loaded);
  }
  TKRVDatabase& Db;
  TClaimRecord Claim;
  int Edits = 0;
};

// ---- SQLite ---------------------------------------------------------------

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

std::vector<std::string> Columns(const char* table) {
  std::vector<std::string> cols;
  for (int i : ClaimBoxesOfTable(QString::fromLatin1(table)))
    cols.push_back(ClaimBoxes()[static_cast<size_t>(i)].Column);
  return cols;
}

// The key column of each part table.
std::string KeyOf(const char* table) {
  static const std::map<std::string, std::string> keys = {
      {kTablePartA, "IDPART_A"}, {kTablePartB, "IDPart_B"}, {kTablePartD, "IDPart_D"}, {kTablePartE, "IDPart_E"}};
  return keys.at(table);
}

// SQLite's side keeps its statements prepared for its life, as the program
// keeps its own: the claim's id is a bound parameter, and each use resets
// the statement and clears its bindings.
struct TPeer {
  explicit TPeer(int32_t claims)
      : Db(krvbench::PeerClaimsFile(claims).Db), Id(BenchClaimId(claims)), Claim(FullClaim()) {
    for (const char* table : {kTablePartA, kTablePartB, kTablePartD, kTablePartE}) {
      const std::vector<std::string> cols = Columns(table);
      std::string sql = std::string("UPDATE ") + table + " SET ";
      for (size_t i = 0; i < cols.size(); ++i) sql += (i ? ", " : "") + cols[i] + " = ?";
      if (std::string(table) == kTablePartA) sql += ", DATEOFSERVICE = ?, ID_PROVIDER = ?, ID_PATIENT = ?";
      sql += " WHERE " + KeyOf(table) + " = ?";
      Updates[table] = Prepare(sql);
    }
    Begin = Prepare("BEGIN");
    Commit = Prepare("COMMIT");
    DeleteLines = Prepare("DELETE FROM tbl_PARTC_Main WHERE Claim_ID = ?");
    InsertLine = Prepare(
        "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, Creation_Date, FL42, FL43, FL44, FL45, FL46, FL47, FL48, "
        "FL49) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    UpdateLink = Prepare(
        "UPDATE UB04_Main SET UB04FK_PARTB = ?1, UB04FK_PartC = ?2, UB04FK_PARTD = ?1, UB04FK_PARTE = ?1 "
        "WHERE UB04FK_PARTA = ?1");
    for (const char* sql : {"SELECT * FROM UB04_Main WHERE UB04FK_PARTA = ?",
                            "SELECT * FROM tbl_PARTA_Main WHERE IDPART_A = ?",
                            "SELECT * FROM tbl_PARTB_Main WHERE IDPart_B = ?",
                            "SELECT * FROM tbl_PARTC_Main WHERE Claim_ID = ? ORDER BY Page, Line",
                            "SELECT * FROM tbl_PARTD_Main WHERE IDPart_D = ?",
                            "SELECT * FROM tbl_PARTE_Main WHERE IDPart_E = ?"})
      Reads.push_back(Prepare(sql));
    Save();
  }
  ~TPeer() {
    for (sqlite3_stmt* st : Kept) sqlite3_finalize(st);
  }
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;

  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(Db, sql.c_str(), -1, &st, nullptr), Db);
    Kept.push_back(st);
    return st;
  }
  // Steps `st` to its end and readies it for the next use.
  void Run(sqlite3_stmt* st) {
    Check(sqlite3_step(st), Db);
    Check(sqlite3_reset(st), Db);
    sqlite3_clear_bindings(st);
  }

  void UpdatePart(const char* table) {
    sqlite3_stmt* st = Updates.at(table);
    int p = 1;
    for (int i : ClaimBoxesOfTable(QString::fromLatin1(table))) {
      const std::string v = Claim.BoxAt(i).toStdString();
      sqlite3_bind_text(st, p++, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    if (std::string(table) == kTablePartA) {
      sqlite3_bind_text(st, p++, "12/13/26", -1, SQLITE_STATIC);
      sqlite3_bind_double(st, p++, 3);
      sqlite3_bind_double(st, p++, 12);
    }
    sqlite3_bind_int(st, p, Id);
    Run(st);
  }

  void EditAndSave() {
    EditClaim(Claim, Edits);
    Save();
  }
  void Save() {
    Run(Begin);
    UpdatePart(kTablePartA);
    UpdatePart(kTablePartB);
    sqlite3_bind_int(DeleteLines, 1, Id);
    Run(DeleteLines);
    int n = 0;
    sqlite3_int64 last = 0;
    for (const TClaimLine& line : Claim.Lines()) {
      sqlite3_bind_int(InsertLine, 1, Id);
      sqlite3_bind_int(InsertLine, 2, ++n);
      sqlite3_bind_int(InsertLine, 3, line.Page);
      sqlite3_bind_text(InsertLine, 4, "010524", -1, SQLITE_STATIC);
      for (int c = 0; c < kClaimLineColumns; ++c) {
        const std::string v = line.Cell(c).toStdString();
        if (c == lcFL47 || c == lcFL48) sqlite3_bind_double(InsertLine, 5 + c, std::atof(v.c_str()));
        else sqlite3_bind_text(InsertLine, 5 + c, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      }
      Run(InsertLine);
      last = sqlite3_last_insert_rowid(Db);
    }
    UpdatePart(kTablePartD);
    UpdatePart(kTablePartE);
    sqlite3_bind_int(UpdateLink, 1, Id);
    sqlite3_bind_int64(UpdateLink, 2, last);
    Run(UpdateLink);
    Run(Commit);
  }

  // Reads every column of every row of the kept statement `st` for the
  // claim into strings.
  size_t ReadAll(sqlite3_stmt* st) {
    sqlite3_bind_int(st, 1, Id);
    size_t rows = 0;
    std::vector<std::string> values;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        values.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
    }
    Check(rc, Db);
    Check(sqlite3_reset(st), Db);
    sqlite3_clear_bindings(st);
    benchmark::DoNotOptimize(values);
    return rows;
  }

  void Load() {
    for (size_t i = 0; i < Reads.size(); ++i) {
      const size_t rows = ReadAll(Reads[i]);
      if (i == 3 && rows != kLines) std::abort();  // the lines
    }
  }

  sqlite3* Db;
  int32_t Id;
  TClaimRecord Claim;
  int Edits = 0;
  std::map<std::string, sqlite3_stmt*> Updates;
  sqlite3_stmt* Begin = nullptr;
  sqlite3_stmt* Commit = nullptr;
  sqlite3_stmt* DeleteLines = nullptr;
  sqlite3_stmt* InsertLine = nullptr;
  sqlite3_stmt* UpdateLink = nullptr;
  std::vector<sqlite3_stmt*> Reads;
  std::vector<sqlite3_stmt*> Kept;  // every statement above, finalized at the end
};

int32_t Claims(const benchmark::State& state) { return static_cast<int32_t>(state.range(0)); }

void BM_SaveOurs(benchmark::State& state) {
  TOurs ours(Claims(state));
  for (auto _ : state) ours.EditAndSave();
}
void BM_SavePeer(benchmark::State& state) {
  TPeer peer(Claims(state));
  for (auto _ : state) peer.EditAndSave();
}
void BM_LoadOurs(benchmark::State& state) {
  TOurs ours(Claims(state));
  for (auto _ : state) ours.Load();
}
void BM_LoadPeer(benchmark::State& state) {
  TPeer peer(Claims(state));
  for (auto _ : state) peer.Load();
}
void BM_BothOurs(benchmark::State& state) {
  TOurs ours(Claims(state));
  for (auto _ : state) {
    ours.Load();
    ours.EditAndSave();
  }
}
void BM_BothPeer(benchmark::State& state) {
  TPeer peer(Claims(state));
  for (auto _ : state) {
    peer.Load();
    peer.EditAndSave();
  }
}

}  // namespace

int main(int argc, char** argv) {
  using TCase = void (*)(benchmark::State&);
  const struct {
    const char* Name;
    TCase Ours, Peer;
  } kCases[] = {{"claim_save_45", BM_SaveOurs, BM_SavePeer},
                {"claim_load_45", BM_LoadOurs, BM_LoadPeer},
                {"claim_load_save_45", BM_BothOurs, BM_BothPeer}};
  for (int32_t claims : krvbench::kClaimFileSizes)
    for (const auto& c : kCases) {
      const std::string name = std::string(c.Name) + "_" + krvbench::SizeName(claims);
      for (benchmark::internal::Benchmark* b : krvbench::RegisterOurs(name, c.Ours))
        b->Arg(claims)->UseRealTime()->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((name + "/sqlite").c_str(), c.Peer)->Arg(claims)->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
  return KRVRunBenchmarks(argc, argv);
}
