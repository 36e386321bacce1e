// Backup and restore: a database with claims, patients, codes, NULLs,
// Windows-1252 text and amounts goes out and comes back row for row in
// every mode; damaged files (truncated, altered, another key) are refused
// and change nothing; a restore killed half-way leaves the old data.
#include "app/shell/BackupRestore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "AppTestEnvironment.h"
#include "KRVRecordStoresForScope.h"
#include "KRVTestSql.h"
#include "OtherWorkstation.h"
#include "app/shell/BackupDialogs.h"
#include "app/shell/DatabaseSchema.h"
#include "app/shell/ProgramPassword.h"
#include "app/shell/TextCipher.h"
#include "app/shell/RecordConflict.h"
#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVTable.h"
#include "engine/disk/KRVDatabaseFile.h"
#include "engine/sql/KRVQuery.h"
#include "platform/KRVDateTime.h"
#include "platform/dataset/KRVField.h"

namespace {

constexpr char kDb[] = "BKP";

class TBackupDatabase {
 public:
  // `program`: opened as the program opens it, with several users.
  explicit TBackupDatabase(const std::string& fileName, bool create = true, bool program = false)
      : FileName(fileName) {
    if (create) CreateDefaultDatabase(fileName, DatabasePassword());
    Db.SetDatabaseName(kDb);
    Db.SetDatabaseFileName(fileName);
    Db.Password = DatabasePassword();
    Db.MaxConnections = 5;
    if (program) SetProgramConnection(Db);
    Db.SilentMode = true;
    Db.Open();
  }
  ~TBackupDatabase() { Db.Close(); }
  // Every restorable table, each row as text, sorted (empty text and NULL
  // are one for the program's datasets).
  std::map<std::string, std::vector<std::string>> Dump() {
    std::map<std::string, std::vector<std::string>> all;
    for (const std::string& table : BackupTableOrder()) {
      std::vector<std::string>& rows = all[table] = krvtest::RowTexts(kDb, "SELECT * FROM " + table, "");
      std::sort(rows.begin(), rows.end());
    }
    return all;
  }
  std::string FileName;
  TKRVDatabase Db;
};

// Claims with their parts, patients with Windows-1252 names and NULLs, a
// code table whose first field repeats, amounts and dates.
void Fill(TBackupDatabase& d, int claims) {
  d.Db.StartTransaction();
  krvtest::Exec(kDb,
                "INSERT INTO tblPatient (FL08_A, FL08_B, FL09_A, EMPLOYED, ASSIGNMENT, CHANGEDATE) VALUES "
                "(:p0, :p1, 'Main St, \"Apt\" 4', 2.5, TRUE, '2024-02-29')",
                {"Caf\xE9 M\xFCller", std::string("line1\r\nline2\ttab")});
  krvtest::Exec(kDb, "INSERT INTO tblPatient (FL08_A) VALUES ('Solo')");
  krvtest::Exec(kDb, "INSERT INTO tblProvider (FL01_1, PROVIDERNPI) VALUES ('General Hospital', '1234567893')");
  krvtest::Exec(kDb,
                "INSERT INTO tblProcedure (CODEID, CODEREF, CODEDESIGNATION) VALUES ('99213', 'A', 'Office visit')");
  krvtest::Exec(
      kDb, "INSERT INTO tblProcedure (CODEID, CODEREF, CODEDESIGNATION) VALUES ('99213', 'B', 'Office visit, other')");
  krvtest::Exec(kDb, "INSERT INTO tblPPSCodes (CODE_ID, DESCRIPTION, CHANGEDATE) VALUES ('PPS1', 'Pay', '2023-12-31')");
  krvtest::Exec(kDb, "INSERT INTO tblCodeCodes (ID, LEFT_CODE, DESCRIPTION) VALUES (2000000000, 'AB', 'large id')");
  for (int i = 0; i < claims; ++i) {
    const std::string n = std::to_string(i);
    krvtest::Exec(
        kDb,
        "INSERT INTO tbl_PARTA_Main (DATEOFSERVICE, ID_PROVIDER, ID_PATIENT, FL03_A) VALUES ('2025-01-15', 1, 1, :p0)",
        {"PCN" + n});
    krvtest::Exec(kDb, "INSERT INTO tbl_PARTB_Main (FL38_A) VALUES (:p0)", {"Payer " + n});
    krvtest::Exec(kDb, "INSERT INTO tbl_PARTD_Main (FL50_A) VALUES ('MEDICARE')");
    krvtest::Exec(kDb, "INSERT INTO tbl_PARTE_Main (FL66) VALUES ('0')");
    krvtest::Exec(kDb,
                  "INSERT INTO UB04_Main (UB04FK_PARTA, UB04FK_PARTB, UB04FK_PartC, UB04FK_PARTD, UB04FK_PARTE) VALUES "
                  "(" +
                      std::to_string(i + 1) + ", " + std::to_string(i + 1) + ", " + std::to_string(i + 1) + ", " +
                      std::to_string(i + 1) + ", " + std::to_string(i + 1) + ")");
    krvtest::Exec(kDb,
                  "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, FL42, FL43, FL47, FL48) VALUES (" +
                      std::to_string(i + 1) + ", 1, 1, '0450', :p0, 1234.56, 0.1)",
                  {"Emergency room \xA7 " + n});
    krvtest::Exec(kDb, "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, FL42, FL47) VALUES (" +
                           std::to_string(i + 1) + ", 23, 1, '0001', 1e-7)");
  }
  d.Db.Commit();
}

class BackupRestore : public ::testing::Test {
 protected:
  QString Path(const char* name) const { return Env.Path(name); }
  TScratchEnvironment Env;
};

TEST_F(BackupRestore, ReplaceIntoAFreshDatabaseGivesTheSameRows) {
  const std::string backup = Path("Backup_01022025.ubf").toStdString();
  std::map<std::string, std::vector<std::string>> before;
  int64_t rows = 0;
  {
    TBackupDatabase d(Path("a.krv").toStdString());
    Fill(d, 20);
    before = d.Dump();
    const int64_t written = WriteBackupFile(d.Db, backup);
    // Every row but the version record, which marks the file.
    for (const auto& [table, list] : before)
      if (table != "tblVersion") rows += int64_t(list.size());
    EXPECT_EQ(written, rows);
  }
  TBackupDatabase fresh(Path("b.krv").toStdString());
  const TBackupCheck check = CheckBackupFile(fresh.Db, backup);
  EXPECT_TRUE(check.Marked);
  EXPECT_EQ(check.Version, kCodesVersion);
  const int64_t restored = RestoreBackupFile(fresh.Db, backup, TRestoreMode::Replace);
  EXPECT_EQ(restored, check.Records);
  EXPECT_EQ(restored, rows);  // the count the backup told
  std::map<std::string, std::vector<std::string>> after = fresh.Dump();
  EXPECT_EQ(after, before);
  // Keys came back unchanged, and new rows still get keys of their own.
  krvtest::Exec(kDb, "INSERT INTO tblPatient (FL08_A) VALUES ('New')");
  EXPECT_EQ(krvtest::RowTexts(kDb, "SELECT COUNT(*), COUNT(DISTINCT PATIENTID) FROM tblPatient"),
            std::vector<std::string>{"3|3"});
}

TEST_F(BackupRestore, RestoreAndAppendFindRowsByTheirKeys) {
  TBackupDatabase d(Path("a.krv").toStdString());
  Fill(d, 3);
  const std::string backup = Path("b.ubf").toStdString();
  WriteBackupFile(d.Db, backup);
  const auto original = d.Dump();
  // Changes after the backup: a row changed, one deleted, one added.
  krvtest::Exec(kDb, "UPDATE tblPatient SET FL08_A = 'Changed' WHERE FL08_A = 'Solo'");
  krvtest::Exec(kDb, "DELETE FROM tbl_PARTB_Main WHERE FL38_A = 'Payer 1'");
  krvtest::Exec(kDb, "INSERT INTO tblInsurance (FL38_A) VALUES ('Only here')");
  const auto changed = d.Dump();

  // Append: only what is missing comes back; the changed row stays.
  EXPECT_EQ(RestoreBackupFile(d.Db, backup, TRestoreMode::Append), 1);
  auto appended = d.Dump();
  EXPECT_EQ(appended["tbl_PARTB_Main"], original.at("tbl_PARTB_Main"));
  EXPECT_EQ(appended["tblPatient"], changed.at("tblPatient"));
  EXPECT_EQ(appended["tblInsurance"].size(), 1u);
  // Twice adds nothing.
  EXPECT_EQ(RestoreBackupFile(d.Db, backup, TRestoreMode::Append), 0);
  EXPECT_EQ(d.Dump(), appended);

  // Restore: the backup's rows win, rows only here stay; the repeated
  // procedure code keeps both its rows.
  RestoreBackupFile(d.Db, backup, TRestoreMode::Restore);
  auto restored = d.Dump();
  EXPECT_EQ(restored["tblPatient"], original.at("tblPatient"));
  EXPECT_EQ(restored["tblProcedure"], original.at("tblProcedure"));
  EXPECT_EQ(restored["tblInsurance"].size(), 1u);
  restored.erase("tblInsurance");
  auto expected = original;
  expected.erase("tblInsurance");
  EXPECT_EQ(restored, expected);

  // Replace: exactly the backup.
  RestoreBackupFile(d.Db, backup, TRestoreMode::Replace);
  EXPECT_EQ(d.Dump(), original);
}

// A claim saved again as the claim screen saves it: its lines deleted and
// written anew (IDPart_C renewed), the linking row naming the last line.
void SaveLinesAgain(int claim, const std::vector<std::pair<int, std::string>>& lines) {
  const std::string id = std::to_string(claim);
  krvtest::Exec(kDb, "DELETE FROM tbl_PARTC_Main WHERE Claim_ID = " + id);
  for (const auto& [line, text] : lines)
    krvtest::Exec(kDb, "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, FL42, FL43) VALUES (" + id + ", " +
                           std::to_string(line) + ", 1, '0450', :p0)",
                  {text});
  krvtest::Exec(kDb, "UPDATE UB04_Main SET UB04FK_PartC = (SELECT MAX(IDPart_C) FROM tbl_PARTC_Main) "
                     "WHERE UB04FK_PARTA = " + id);
}

// Every claim's lines as "claim|page|line|FL43", and its linking rows.
std::vector<std::string> ClaimLines() {
  return krvtest::RowTexts(kDb, "SELECT Claim_ID, Page, Line, FL43 FROM tbl_PARTC_Main ORDER BY Claim_ID, Page, Line");
}
std::vector<std::string> LinkCounts() {
  return krvtest::RowTexts(kDb, "SELECT UB04FK_PARTA, COUNT(*) FROM UB04_Main GROUP BY UB04FK_PARTA");
}

// Claims saved again since the backup (a line changed, one added, one
// removed, one claim only saved again, one claim new) and restored in each
// mode, twice: one row a line and one linking row a claim, the lines the
// backup's (Restore, Replace) or the present ones (Append).
TEST_F(BackupRestore, ClaimsSavedSinceTheBackupKeepOneRowALineAndOneLinkingRow) {
  for (const TRestoreMode mode : {TRestoreMode::Restore, TRestoreMode::Append, TRestoreMode::Replace}) {
    SCOPED_TRACE(int(mode));
    const std::string name = std::to_string(int(mode));
    TBackupDatabase d(Path((name + ".krv").c_str()).toStdString());
    Fill(d, 3);
    const std::string backup = Path((name + ".ubf").c_str()).toStdString();
    WriteBackupFile(d.Db, backup);
    const std::vector<std::string> backedUp = ClaimLines();
    const auto other = d.Dump();
    SaveLinesAgain(1, {{1, "Changed"}, {23, ""}, {24, "Added"}});
    SaveLinesAgain(2, {{1, "Kept alone"}});
    SaveLinesAgain(3, {{1, "Emergency room \xA7 2"}, {23, ""}});
    krvtest::Exec(kDb, "INSERT INTO tbl_PARTA_Main (FL03_A) VALUES ('PCN new')");
    krvtest::Exec(kDb, "INSERT INTO UB04_Main (UB04FK_PARTA) VALUES (4)");
    SaveLinesAgain(4, {{1, "New claim"}});
    const std::vector<std::string> present = ClaimLines();
    ASSERT_EQ(present.size(), 7u);

    for (int run = 0; run < 2; ++run) {
      RestoreBackupFile(d.Db, backup, mode);
      EXPECT_EQ(krvtest::RowTexts(kDb, "SELECT Claim_ID, Page, Line, COUNT(*) FROM tbl_PARTC_Main "
                                       "GROUP BY Claim_ID, Page, Line HAVING COUNT(*) > 1"),
                std::vector<std::string>{});
      std::vector<std::string> expected;
      if (mode == TRestoreMode::Append) {
        expected = present;
      } else {
        expected = backedUp;
        if (mode == TRestoreMode::Restore) expected.push_back(present.back());
      }
      EXPECT_EQ(ClaimLines(), expected);
      const std::vector<std::string> links =
          mode == TRestoreMode::Replace ? std::vector<std::string>{"1|1", "2|1", "3|1"}
                                        : std::vector<std::string>{"1|1", "2|1", "3|1", "4|1"};
      EXPECT_EQ(LinkCounts(), links);
    }
    // In Restore mode the restored claims' linking rows are the backup's.
    if (mode == TRestoreMode::Restore) {
      std::vector<std::string> links = krvtest::RowTexts(kDb, "SELECT * FROM UB04_Main WHERE UB04FK_PARTA < 4", "");
      std::sort(links.begin(), links.end());
      EXPECT_EQ(links, other.at("UB04_Main"));
    }
  }
}

// A backup of another database appended where its line numbers (IDPart_C)
// are taken by other claims' lines: every line comes, under a new number,
// and the other claims keep theirs.
TEST_F(BackupRestore, AppendedLinesWhoseNumbersAreTakenGetNewOnes) {
  const std::string backup = Path("other.ubf").toStdString();
  {
    TBackupDatabase d(Path("other.krv").toStdString());
    Fill(d, 2);
    WriteBackupFile(d.Db, backup);
  }
  TBackupDatabase d(Path("here.krv").toStdString());
  krvtest::Exec(kDb, "INSERT INTO tbl_PARTA_Main (IDPART_A, FL03_A) VALUES (11, 'here')");
  krvtest::Exec(kDb, "INSERT INTO UB04_Main (UB04FK_PARTA) VALUES (11)");
  SaveLinesAgain(11, {{1, "mine 1"}, {2, "mine 2"}, {3, "mine 3"}});
  const std::vector<std::string> mine = ClaimLines();
  for (const TRestoreMode mode : {TRestoreMode::Append, TRestoreMode::Restore}) {
    RestoreBackupFile(d.Db, backup, mode);
    std::vector<std::string> lines = ClaimLines();
    ASSERT_EQ(lines.size(), 7u) << int(mode);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), mine);
    EXPECT_EQ(lines[0], "1|1|1|Emergency room \xA7 0");
    EXPECT_EQ(krvtest::FirstValue(kDb, "SELECT COUNT(DISTINCT IDPart_C) FROM tbl_PARTC_Main"), "7");
    EXPECT_EQ(LinkCounts(), (std::vector<std::string>{"1|1", "2|1", "11|1"}));
  }
}

// ---- part rows of another database's claims

// A claim with its ids given: part A `claim` and part B, D and E rows `part`,
// each holding `tag` (FL03_A, FL38_A, FL50_A, FL66), and one line, which
// its linking row names as its last.
void AddParts(int part, const std::string& tag) {
  const std::string p = std::to_string(part);
  krvtest::Exec(kDb, "INSERT INTO tbl_PARTB_Main (IDPart_B, FL38_A) VALUES (" + p + ", :p0)", {tag});
  krvtest::Exec(kDb, "INSERT INTO tbl_PARTD_Main (IDPart_D, FL50_A) VALUES (" + p + ", :p0)", {tag});
  krvtest::Exec(kDb, "INSERT INTO tbl_PARTE_Main (IDPart_E, FL66) VALUES (" + p + ", :p0)", {tag});
}
void AddClaim(int claim, int part, const std::string& tag) {
  const std::string a = std::to_string(claim), p = std::to_string(part);
  krvtest::Exec(kDb, "INSERT INTO tbl_PARTA_Main (IDPART_A, FL03_A) VALUES (" + a + ", :p0)", {tag});
  AddParts(part, tag);
  krvtest::Exec(kDb, "INSERT INTO UB04_Main (UB04FK_PARTA, UB04FK_PARTB, UB04FK_PARTD, UB04FK_PARTE) VALUES (" + a +
                         ", " + p + ", " + p + ", " + p + ")");
  krvtest::Exec(kDb, "INSERT INTO tbl_PARTC_Main (Claim_ID, Line, Page, FL43) VALUES (" + a + ", 1, 1, :p0)", {tag});
  krvtest::Exec(kDb, "UPDATE UB04_Main SET UB04FK_PartC = (SELECT MAX(IDPart_C) FROM tbl_PARTC_Main) "
                     "WHERE UB04FK_PARTA = " + a);
}

// Each claim as its linking row shows it: "claim|part A|part B|part D|part
// E|line" by their tags, in claim order.
std::map<int, std::string> ClaimViews() {
  std::map<int, std::string> views;
  for (const std::string& row : krvtest::RowTexts(
           kDb,
           "SELECT u.UB04FK_PARTA, a.FL03_A, b.FL38_A, d.FL50_A, e.FL66, c.FL43 FROM UB04_Main u "
           "LEFT JOIN tbl_PARTA_Main a ON a.IDPART_A = u.UB04FK_PARTA "
           "LEFT JOIN tbl_PARTB_Main b ON b.IDPart_B = u.UB04FK_PARTB "
           "LEFT JOIN tbl_PARTD_Main d ON d.IDPart_D = u.UB04FK_PARTD "
           "LEFT JOIN tbl_PARTE_Main e ON e.IDPart_E = u.UB04FK_PARTE "
           "LEFT JOIN tbl_PARTC_Main c ON c.Claim_ID = u.UB04FK_PARTA"))
    views[std::stoi(row)] = row;
  return views;
}

// The part ids named by more than one linking row.
std::vector<std::string> SharedPartRows() {
  std::vector<std::string> shared;
  for (const std::string c : {"UB04FK_PARTB", "UB04FK_PARTD", "UB04FK_PARTE"})
    for (const std::string& row : krvtest::RowTexts(
             kDb, "SELECT " + c + ", COUNT(*) FROM UB04_Main GROUP BY " + c + " HAVING COUNT(*) > 1"))
      shared.push_back(c + " " + row);
  return shared;
}

// The claims whose linking row names as last line a line of no claim or another's.
std::vector<std::string> LastLinesOfOthers() {
  return krvtest::RowTexts(kDb, "SELECT u.UB04FK_PARTA FROM UB04_Main u LEFT JOIN tbl_PARTC_Main c ON "
                                "c.IDPart_C = u.UB04FK_PartC WHERE c.Claim_ID IS NULL OR c.Claim_ID <> u.UB04FK_PARTA");
}

std::string PartIdsOf(int claim) {
  return krvtest::FirstValue(kDb, "SELECT UB04FK_PARTB || '/' || UB04FK_PARTD || '/' || UB04FK_PARTE FROM UB04_Main "
                                  "WHERE UB04FK_PARTA = " + std::to_string(claim));
}

// A backup of another database whose claims name part ids other claims
// own here (its claim 6 names rows 7, claim 7's here; its claim 9 names
// rows 10, which no claim here names), appended or restored: every claim
// shows the rows the backup gave it (the claims the restore links anew) or
// the ones it had (the others), no part row is named twice, and claim 7
// keeps its rows and ids; an id free here is kept. A backup of the result
// then restores onto it unchanged, ids and all.
TEST_F(BackupRestore, AnotherDatabasesPartIdsNeverLinkTwoClaimsToOneRow) {
  const std::string backup = Path("other.ubf").toStdString();
  std::map<int, std::string> theirs;
  {
    TBackupDatabase d(Path("other.krv").toStdString());
    for (const int claim : {1, 2, 3}) AddClaim(claim, claim, "theirs " + std::to_string(claim));
    AddClaim(6, 7, "theirs 6");
    AddClaim(8, 9, "theirs 8");
    AddClaim(9, 10, "theirs 9");
    theirs = ClaimViews();
    WriteBackupFile(d.Db, backup);
  }
  for (const TRestoreMode mode : {TRestoreMode::Append, TRestoreMode::Restore}) {
    SCOPED_TRACE(int(mode));
    TBackupDatabase d(Path(("here" + std::to_string(int(mode)) + ".krv").c_str()).toStdString());
    for (int claim = 1; claim <= 7; ++claim)
      if (claim != 6) AddClaim(claim, claim, "here " + std::to_string(claim));
    AddParts(10, "left over");
    std::map<int, std::string> expected = ClaimViews();
    for (const auto& [claim, view] : theirs)
      if (mode == TRestoreMode::Restore || !expected.count(claim)) expected[claim] = view;

    RestoreBackupFile(d.Db, backup, mode);
    EXPECT_EQ(ClaimViews(), expected);
    EXPECT_EQ(SharedPartRows(), std::vector<std::string>{});
    EXPECT_EQ(LastLinesOfOthers(), std::vector<std::string>{});
    EXPECT_EQ(PartIdsOf(7), "7/7/7");
    EXPECT_EQ(PartIdsOf(8), "9/9/9");
    // Append adds rows and changes none; Restore writes over a row no
    // claim here names.
    EXPECT_EQ(krvtest::FirstValue(kDb, "SELECT FL38_A FROM tbl_PARTB_Main WHERE IDPart_B = 10"),
              mode == TRestoreMode::Append ? "left over" : "theirs 9");

    const std::string own = Path(("own" + std::to_string(int(mode)) + ".ubf").c_str()).toStdString();
    WriteBackupFile(d.Db, own);
    const auto dump = d.Dump();
    krvtest::Exec(kDb, "UPDATE tbl_PARTD_Main SET FL50_A = 'changed'");
    EXPECT_EQ(RestoreBackupFile(d.Db, own, TRestoreMode::Append), 0);
    RestoreBackupFile(d.Db, own, TRestoreMode::Restore);
    EXPECT_EQ(d.Dump(), dump);
  }
}

// The restore places part rows by the linking rows its check read: a file
// whose linking rows changed since is refused, and nothing changes.
TEST_F(BackupRestore, AFileWhoseLinksChangedSinceItsCheckIsRefused) {
  TBackupDatabase d(Path("a.krv").toStdString());
  AddClaim(1, 1, "one");
  const std::string backup = Path("b.ubf").toStdString();
  WriteBackupFile(d.Db, backup);
  const TBackupCheck check = CheckBackupFile(d.Db, backup);
  AddClaim(2, 2, "two");
  WriteBackupFile(d.Db, backup);
  krvtest::Exec(kDb, "UPDATE tbl_PARTB_Main SET FL38_A = 'changed'");
  const auto before = d.Dump();
  // Also a check kept for a Replace (its linking rows let go, their digest
  // kept), whatever the mode it is then used for.
  TBackupCheck forReplace = check;
  forReplace.KeepOnlyWhatModeUses(TRestoreMode::Replace);
  EXPECT_TRUE(forReplace.Links.empty());
  for (const TRestoreMode mode : {TRestoreMode::Append, TRestoreMode::Restore, TRestoreMode::Replace}) {
    for (const TBackupCheck* kept : {&check, static_cast<const TBackupCheck*>(&forReplace)}) {
      EXPECT_THROW(RestoreBackupFile(d.Db, backup, mode, {}, kept), EBackupError) << int(mode);
      EXPECT_EQ(d.Dump(), before);
    }
  }
  // A check of the file as it is serves every mode, with or without them.
  TBackupCheck now = CheckBackupFile(d.Db, backup);
  const auto restoredBy = [&](TRestoreMode mode, const TBackupCheck& kept) {
    RestoreBackupFile(d.Db, backup, mode, {}, &kept);
    return d.Dump();
  };
  const auto restored = restoredBy(TRestoreMode::Restore, now);
  now.KeepOnlyWhatModeUses(TRestoreMode::Replace);
  EXPECT_EQ(restoredBy(TRestoreMode::Restore, now), restored);
  EXPECT_EQ(restoredBy(TRestoreMode::Replace, now), restored);
}

// Each line of `file` enciphered again after `change` had its clear text.
void Rewrite(const QString& file, const std::function<std::string(int, const std::string&)>& change,
             const TPc1Key* key = nullptr) {
  QFile in(file);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  QList<QByteArray> lines = in.readAll().split('\n');
  in.close();
  QByteArray out;
  int index = 0;
  for (QByteArray line : lines) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) continue;
    const std::string clear = change(index++, DecodeText(line.toStdString()));
    const std::string letters = key ? EncodeTextWithKey(clear, *key) : EncodeText(clear);
    out += QByteArray::fromStdString(letters) + "\r\n";
  }
  QFile o(file);
  ASSERT_TRUE(o.open(QIODevice::WriteOnly | QIODevice::Truncate));
  o.write(out);
}

TEST_F(BackupRestore, DamagedFilesAreRefusedAndChangeNothing) {
  TBackupDatabase d(Path("a.krv").toStdString());
  Fill(d, 5);
  const QString good = Path("good.ubf");
  WriteBackupFile(d.Db, good.toStdString());
  krvtest::Exec(kDb, "UPDATE tblPatient SET FL08_A = 'Changed' WHERE FL08_A = 'Solo'");
  const auto state = d.Dump();
  QFile f(good);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  f.close();
  const int lastLine = bytes.lastIndexOf("\r\n", bytes.size() - 3);

  struct TDamage {
    const char* name;
    std::function<void(const QString&)> make;
  };
  TPc1Key other{};
  other.fill(7);
  const TDamage damages[] = {
      {"cut at a line end", [&](const QString& p) { QFile o(p); o.open(QIODevice::WriteOnly); o.write(bytes.left(lastLine + 2)); }},
      {"cut in a line", [&](const QString& p) { QFile o(p); o.open(QIODevice::WriteOnly); o.write(bytes.left(bytes.size() / 2 + 1)); }},
      {"a letter changed", [&](const QString& p) {
         QByteArray b = bytes;
         const int at = b.size() / 2;
         b[at] = b[at] == 'a' ? 'b' : 'a';
         QFile o(p);
         o.open(QIODevice::WriteOnly);
         o.write(b);
       }},
      {"a value changed", [&](const QString& p) {
         QFile::copy(good, p);
         Rewrite(p, [](int, const std::string& c) {
           return c.find("Solo") != std::string::npos ? c.substr(0, c.find("Solo")) + "Sola" + c.substr(c.find("Solo") + 4) : c;
         });
       }},
      {"another key", [&](const QString& p) {
         QFile::copy(good, p);
         Rewrite(p, [](int, const std::string& c) { return c; }, &other);
       }},
      {"not a line of letters", [&](const QString& p) { QFile o(p); o.open(QIODevice::WriteOnly); o.write("tblVersion\r\n1.01,65\r\n"); }},
      // Longer than any line a backup writes: refused before it is held.
      {"a line too long", [&](const QString& p) {
         QFile o(p);
         o.open(QIODevice::WriteOnly);
         o.write(bytes.left(bytes.indexOf("\r\n") + 2) + QByteArray(3 << 20, 'a') + "\r\n");
       }},
  };
  for (const TDamage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const QString path = Path((std::string(damage.name) + ".ubf").c_str());
    damage.make(path);
    for (TRestoreMode mode : {TRestoreMode::Replace, TRestoreMode::Restore, TRestoreMode::Append}) {
      try {
        RestoreBackupFile(d.Db, path.toStdString(), mode);
        ADD_FAILURE() << "restored";
      } catch (const EBackupError& e) {
        EXPECT_NE(std::string(e.what()).find("Nothing was restored."), std::string::npos) << e.what();
        if (std::string(damage.name) == "a line too long") {
          EXPECT_NE(std::string(e.what()).find("line 2 is too long"), std::string::npos) << e.what();
        }
      }
      EXPECT_FALSE(d.Db.InTransaction());
      EXPECT_EQ(d.Dump(), state);
    }
  }
}

// An error half-way through the writes (here: a value too long for its
// column once the table was narrowed... simulated by a failing progress)
// rolls everything back.
TEST_F(BackupRestore, AnErrorHalfWayRollsBackEverything) {
  TBackupDatabase d(Path("a.krv").toStdString());
  Fill(d, 80);
  const std::string backup = Path("b.ubf").toStdString();
  WriteBackupFile(d.Db, backup);
  krvtest::Exec(kDb, "DELETE FROM tbl_PARTC_Main WHERE Line = 23");
  krvtest::Exec(kDb, "UPDATE tblPatient SET FL08_A = 'Changed' WHERE FL08_A = 'Solo'");
  const auto state = d.Dump();
  for (TRestoreMode mode : {TRestoreMode::Replace, TRestoreMode::Restore, TRestoreMode::Append}) {
    EXPECT_THROW(RestoreBackupFile(d.Db, backup, mode, [](int64_t done) {
                   if (done >= 256) throw std::runtime_error("disk full");
                 }),
                 std::runtime_error);
    EXPECT_EQ(d.Dump(), state);
  }
}

// The file a Replace leaves stays near the size the first restore of the
// same backup gave it, whether the rows it replaces were deleted before,
// are all still there, or were put there by a Replace just before: the
// pages of the rows it takes out carry the rows it puts in.
TEST_F(BackupRestore, ReplaceOverTheSameDataKeepsTheFilesSize) {
  const std::string backup = Path("b.ubf").toStdString();
  {
    TBackupDatabase source(Path("source.krv").toStdString());
    Fill(source, 300);
    source.Db.StartTransaction();
    for (int i = 0; i < 3000; ++i)
      krvtest::Exec(kDb, "INSERT INTO tblPatient (FL08_A, FL08_B, FL09_A, FL09_B) VALUES (:p0, :p1, :p2, 'Springfield')",
                    {"Patient " + std::to_string(i), "ID" + std::to_string(i * 7919), std::to_string(i) + " Main St"});
    source.Db.Commit();
    WriteBackupFile(source.Db, backup);
  }
  TBackupDatabase d(Path("a.krv").toStdString());
  const QString file = Path("a.krv");
  RestoreBackupFile(d.Db, backup, TRestoreMode::Replace);
  const int64_t first = QFileInfo(file).size();
  const std::map<std::string, std::vector<std::string>> rows = d.Dump();
  ASSERT_EQ(rows.at("tblPatient").size(), 3002u);
  const struct {
    const char* before;
    bool deleteFirst;
  } cases[] = {{"rows deleted first", true}, {"over the full tables", false}, {"again over them", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    if (c.deleteFirst)
      for (const std::string& table : BackupTableOrder())
        if (table != "tblVersion") krvtest::Exec(kDb, "DELETE FROM " + table);  // the program's own, kept
    RestoreBackupFile(d.Db, backup, TRestoreMode::Replace);
    EXPECT_LE(QFileInfo(file).size(), first + first / 10);
    EXPECT_EQ(d.Dump(), rows);
  }
}

// A full disk during a restore is told as such (the system's own words
// reach the user, not a generic failure), and the data stays as it was.
TEST_F(BackupRestore, AFullDiskIsToldAndChangesNothing) {
  TBackupDatabase d(Path("a.krv").toStdString());
  Fill(d, 40);
  const std::string backup = Path("b.ubf").toStdString();
  WriteBackupFile(d.Db, backup);
  krvtest::Exec(kDb, "UPDATE tblPatient SET FL08_A = 'Changed' WHERE FL08_A = 'Solo'");
  const auto state = d.Dump();
  for (TRestoreMode mode : {TRestoreMode::Replace, TRestoreMode::Restore}) {
    std::string message;
    TKRVDatabaseFile::FaultHook = [](const char* call) { return std::string(call) == "write" ? ENOSPC : 0; };
    try {
      RestoreBackupFile(d.Db, backup, mode);
    } catch (const std::exception& e) {
      message = e.what();
    }
    TKRVDatabaseFile::FaultHook = nullptr;
    EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
    EXPECT_FALSE(d.Db.InTransaction());
    EXPECT_EQ(d.Dump(), state);
  }
}

TEST_F(BackupRestore, ARecordTooLongForALineLeavesTheOldBackup) {
  TBackupDatabase d(Path("a.krv").toStdString());
  const QString backup = Path("b.ubf");
  WriteBackupFile(d.Db, backup.toStdString());
  QFile f(backup);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray old = f.readAll();
  f.close();
  krvtest::Exec(kDb, "UPDATE tblSettings SET DEFAULTP_Name = :p0", {std::string(17000, 'x')});
  EXPECT_THROW(WriteBackupFile(d.Db, backup.toStdString()), EBackupError);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), old);
  EXPECT_EQ(QDir(Path("")).entryList({"b.ubf*"}, QDir::Files).size(), 1);
}

// A file written by hand, letter by letter from known clear lines, as an
// older build wrote them (no mark, short dates): it restores into the
// columns it names, and a backup of an old version restores nothing.
TEST_F(BackupRestore, HandWrittenFilesOfOlderBuilds) {
  TBackupDatabase d(Path("a.krv").toStdString());
  auto write = [&](const QString& path, const std::vector<std::string>& clear) {
    QFile o(path);
    ASSERT_TRUE(o.open(QIODevice::WriteOnly));
    for (const std::string& line : clear) o.write(QByteArray::fromStdString(EncodeText(line)) + "\r\n");
  };
  EXPECT_EQ(EncodeText("A"), "ng");  // the cipher's own worked example
  write(Path("old.ubf"), {"tblVersion", "1.01,37", "tblPatient", "7,\"Doe, Jane\",,,,,,,,,,,,,,,,,,,,,,,,,,,,,,1/2/2024",
                          "tblProcedure", "99213,A,\"Visit \"\"short\"\"\""});
  EXPECT_EQ(RestoreBackupFile(d.Db, Path("old.ubf").toStdString(), TRestoreMode::Restore), 2);
  TKRVQuery q;
  q.SetDatabaseName(kDb);
  q.SetSQL("SELECT PATIENTID, FL08_A, FL08_B, CHANGEDATE FROM tblPatient");
  q.Open();
  EXPECT_EQ(q.Field(0)->GetAsInteger(), 7);
  EXPECT_EQ(q.Field(1)->GetAsString(), "Doe, Jane");
  EXPECT_TRUE(q.Field(2)->IsNull());
  q.Close();
  q.SetSQL("SELECT CODEDESIGNATION FROM tblProcedure");
  q.Open();
  EXPECT_EQ(q.Field(0)->GetAsString(), "Visit \"short\"");
  q.Close();

  const auto state = d.Dump();
  write(Path("v303.ubf"), {"tblVersion", "3.03,1", "tblPatient", "8,Old"});
  EXPECT_EQ(RestoreBackupFile(d.Db, Path("v303.ubf").toStdString(), TRestoreMode::Replace), 0);
  EXPECT_EQ(d.Dump(), state);
  // A value that is not of its column's type is refused.
  write(Path("bad.ubf"), {"tblVersion", "1.01,37", "tblPatient", "x7,Doe"});
  EXPECT_THROW(RestoreBackupFile(d.Db, Path("bad.ubf").toStdString(), TRestoreMode::Restore), EBackupError);
  EXPECT_EQ(d.Dump(), state);
}

// ---- every column type at its extremes

// The extreme values of a column of `type` and `size`, as the field takes
// them; nullopt is NULL.
using TSetter = std::function<void(TKRVField&)>;
std::vector<TSetter> Extremes(TKRVFieldType type, int size) {
  auto nul = [](TKRVField& f) { f.Clear(); };
  std::vector<TSetter> v{nul};
  auto text = [](std::string t) { return [t](TKRVField& f) { f.SetAsString(t); }; };
  auto number = [](double x) { return [x](TKRVField& f) { f.SetAsFloat(x); }; };
  auto whole = [](int64_t x) { return [x](TKRVField& f) { f.SetAsLargeInt(x); }; };
  auto date = [](int y, int m, int d) { return [=](TKRVField& f) { f.SetAsDateTime(KRVEncodeDate(y, m, d)); }; };
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftMemo: {
      // Every byte a line must quote or carry (blank, comma, quote, line
      // breaks, tab, letters outside ASCII), as long as the column takes.
      const std::string pattern = "A, \"\xE9\xFF\x80\r\n\t~z\xA0";
      const size_t length = type == ftMemo ? 1500 : size_t(size);
      std::string longest;
      for (size_t i = 0; i < length; ++i) longest += pattern[i % pattern.size()];
      v.insert(v.end(), {text(""), text(longest), text("x"), text(std::string(length, '\xFC'))});
      break;
    }
    case ftFloat:
      v.insert(v.end(), {number(std::numeric_limits<double>::max()), number(-std::numeric_limits<double>::max()),
                         number(std::numeric_limits<double>::min()), number(std::numeric_limits<double>::denorm_min()),
                         number(-0.0), number(9223372036854775807.0), number(-9223372036854775808.0), number(0.1),
                         number(1e-7)});
      break;
    case ftInteger:
    case ftSmallint:
      v.insert(v.end(), {whole(INT32_MAX), whole(INT32_MIN), whole(0), whole(-1)});
      break;
    case ftLargeint:
      v.insert(v.end(), {whole(INT64_MAX), whole(INT64_MIN), whole(0)});
      break;
    case ftBoolean:
      v.insert(v.end(), {[](TKRVField& f) { f.SetAsBoolean(true); }, [](TKRVField& f) { f.SetAsBoolean(false); }});
      break;
    case ftAutoInc:
      break;  // the table numbers its rows
    case ftDate:
      v.insert(v.end(), {date(1, 1, 1), date(9999, 12, 31), date(1899, 12, 30), date(2024, 2, 29)});
      break;
    default:
      ADD_FAILURE() << "no extremes for field type " << int(type);
  }
  return v;
}

// A value exactly: floating values by their bits, text by its bytes (text
// columns do not tell NULL from empty text).
std::string Exact(const TKRVField& f) {
  const TKRVFieldType type = f.DataType();
  const bool text = type == ftString || type == ftFixedChar || type == ftMemo;
  if (f.IsNull()) return text ? "''" : "NULL";
  char buf[64];
  switch (type) {
    case ftFloat:
      std::snprintf(buf, sizeof buf, "%a", f.GetAsFloat());
      return buf;
    case ftDate:
      std::snprintf(buf, sizeof buf, "date %a", f.GetAsDateTime());
      return buf;
    case ftBoolean:
      return f.GetAsBoolean() ? "true" : "false";
    default:
      return text ? "'" + f.GetAsString() + "'" : f.GetAsString();
  }
}

std::map<std::string, std::vector<std::string>> ExactDump() {
  std::map<std::string, std::vector<std::string>> all;
  for (const std::string& table : BackupTableOrder()) {
    TKRVQuery q;
    q.SetDatabaseName(kDb);
    q.SetSQL("SELECT * FROM " + table);
    q.Open();
    std::vector<std::string>& rows = all[table];
    for (q.First(); !q.Eof(); q.Next()) {
      std::string row;
      for (int i = 0; i < q.FieldCount(); ++i) row += q.Field(i)->FieldName() + "=" + Exact(*q.Field(i)) + "|";
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
  }
  return all;
}

// What a backup writes always restores: every column of every table,
// written through the table component with the extremes of its type
// (NULL, empty and longest text with every byte a line must carry, the
// 32-bit limits, the largest, smallest and subnormal floats and the 64-bit
// limits they hold, dates at the ends of their range), comes back bit for
// bit.
TEST_F(BackupRestore, EveryColumnAtTheExtremesOfItsTypeComesBack) {
  const std::string backup = Path("extremes.ubf").toStdString();
  std::map<std::string, std::vector<std::string>> before;
  {
    TBackupDatabase d(Path("a.krv").toStdString());
    for (const std::string& table : BackupTableOrder()) {
      if (table == "tblVersion") continue;
      SCOPED_TRACE(table);
      TKRVTable t;
      t.SetDatabaseName(kDb);
      t.SetTableName(table);
      t.Open();
      std::vector<std::vector<TSetter>> extremes;
      size_t rows = 0;
      for (int i = 0; i < t.FieldCount(); ++i) {
        extremes.push_back(Extremes(t.Field(i)->DataType(), t.Field(i)->Size()));
        rows = std::max(rows, extremes.back().size());
      }
      for (size_t r = 0; r < rows; ++r) {
        t.Append();
        for (int i = 0; i < t.FieldCount(); ++i) {
          if (t.Field(i)->DataType() == ftAutoInc) continue;
          const auto& values = extremes[size_t(i)];
          values[r % values.size()](*t.Field(i));
        }
        ASSERT_NO_THROW(t.Post());
      }
    }
    before = ExactDump();
    // The extremes are stored as set (the largest float, the last date).
    const std::string patients = ::testing::PrintToString(before["tblPatient"]);
    EXPECT_NE(patients.find("EMPLOYED=0x1.fffffffffffffp+1023|"), std::string::npos);
    EXPECT_NE(patients.find("EMPLOYED=0x0.0000000000001p-1022|"), std::string::npos);
    EXPECT_EQ(before["tbl_PARTA_Main"].size(), 10u);
    WriteBackupFile(d.Db, backup);
  }
  TBackupDatabase fresh(Path("b.krv").toStdString());
  RestoreBackupFile(fresh.Db, backup, TRestoreMode::Replace);
  auto after = ExactDump();
  // A program password kept as typed comes back as its digest (checked on
  // its own below); every other value as it was.
  const std::regex password("ProgPassword='[^|]*'\\|");
  for (auto* dump : {&before, &after}) {
    std::vector<std::string>& settings = (*dump)["tblSettings"];
    for (std::string& row : settings) row = std::regex_replace(row, password, "ProgPassword=?|");
    std::sort(settings.begin(), settings.end());
  }
  for (const auto& [table, rows] : before) {
    if (table == "tblVersion") continue;
    EXPECT_EQ(after.at(table), rows) << table;
  }
}

// A value no backup could hold (a number that is not finite, stored by an
// older build's import) stops the backup with its table and column, and
// the earlier file stays: it never writes a file that cannot be restored.
TEST_F(BackupRestore, AValueThatCouldNotBeRestoredIsNeverWritten) {
  TBackupDatabase d(Path("a.krv").toStdString());
  const QString backup = Path("b.ubf");
  WriteBackupFile(d.Db, backup.toStdString());
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    TKRVTable t;
    t.SetDatabaseName(kDb);
    t.SetTableName("tblPatient");
    t.Open();
    t.Append();
    t.FieldByName("FL08_A")->SetAsString("Imported");
    t.FieldByName("EMPLOYED")->SetAsFloat(bad);
    t.Post();
    try {
      WriteBackupFile(d.Db, backup.toStdString());
      ADD_FAILURE() << "written with " << bad;
    } catch (const EBackupError& e) {
      EXPECT_NE(std::string(e.what()).find("of tblPatient has a value for EMPLOYED that a backup cannot hold"),
                std::string::npos)
          << e.what();
    }
    krvtest::Exec(kDb, "DELETE FROM tblPatient");
  }
  // The file written before still restores.
  EXPECT_NO_THROW(CheckBackupFile(d.Db, backup.toStdString()));
}

// The restore question says what Restore and Replace do to the program
// password, and they do it: the backup's password (or none) comes back;
// Append keeps the one set since.
TEST_F(BackupRestore, RestoreAndReplaceBringBackTheBackupsPasswordAndTheQuestionSaysSo) {
  TdlgRestore dialog(nullptr);
  EXPECT_TRUE(dialog.lblPasswordNote->text().contains("program password"));
  TBackupDatabase d(Path("a.krv").toStdString());
  const std::string backup = Path("b.ubf").toStdString();
  WriteBackupFile(d.Db, backup);  // no password
  auto password = [] { return krvtest::FirstValue(kDb, "SELECT ProgPassword FROM tblSettings"); };
  for (TRestoreMode mode : {TRestoreMode::Append, TRestoreMode::Restore, TRestoreMode::Replace}) {
    krvtest::Exec(kDb, "UPDATE tblSettings SET ProgPassword = 'digest-set-later'");
    RestoreBackupFile(d.Db, backup, mode);
    EXPECT_EQ(password(), mode == TRestoreMode::Append ? "digest-set-later" : "NULL") << int(mode);
  }
}

// A program password an older version kept as typed, read from its
// backup, is written as a salted digest in every mode that brings the
// settings back, and the same password still matches it.
TEST_F(BackupRestore, APasswordKeptAsTypedInTheBackupIsRestoredAsItsDigest) {
  TBackupDatabase d(Path("a.krv").toStdString());
  krvtest::Exec(kDb, "UPDATE tblSettings SET ProgPassword = 'Open Sesame'");
  const std::string backup = Path("b.ubf").toStdString();
  WriteBackupFile(d.Db, backup);
  for (TRestoreMode mode : {TRestoreMode::Restore, TRestoreMode::Replace}) {
    SCOPED_TRACE(int(mode));
    krvtest::Exec(kDb, "UPDATE tblSettings SET ProgPassword = NULL");
    RestoreBackupFile(d.Db, backup, mode);
    const QString stored = QString::fromStdString(krvtest::FirstValue(kDb, "SELECT ProgPassword FROM tblSettings"));
    EXPECT_TRUE(stored.startsWith("$1$")) << stored.toStdString();
    EXPECT_EQ(stored.size(), 48);
    EXPECT_FALSE(stored.contains("Sesame"));
    EXPECT_TRUE(ProgramPasswordMatches(stored, "Open Sesame"));
    EXPECT_FALSE(ProgramPasswordMatches(stored, "open sesame"));
  }
}

// A Replace whose backup holds one key twice (a file another program
// made, or pieced together) restores nothing, and the clerk is told which
// record of the backup repeats which, for which list, what to do, and the
// engine's text after.
TEST_F(BackupRestore, AReplaceOverAKeyTheBackupHoldsTwiceNamesBothRecordsAndRestoresNothing) {
  TBackupDatabase d(Path("a.krv").toStdString());
  Fill(d, 2);
  const std::string backup = Path("b.ubf").toStdString();
  WriteBackupFile(d.Db, backup);
  // The patients' section with its first record again at its end, the
  // closing count and digest made anew.
  std::vector<std::string> clear;
  {
    QFile file(QString::fromStdString(backup));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    for (const QByteArray& line : file.readAll().split('\n'))
      if (!line.trimmed().isEmpty()) clear.push_back(DecodeText(line.trimmed().toStdString()));
  }
  clear.resize(clear.size() - 2);  // the closing name line and record
  const auto section = std::find(clear.begin(), clear.end(), "tblPatient");
  ASSERT_NE(section, clear.end());
  const auto next = std::find_if(section + 1, clear.end(), [](const std::string& l) { return l.rfind("tbl", 0) == 0; });
  const int64_t firstLine = (section - clear.begin()) + 2, patients = next - section - 1;
  clear.insert(next, *(section + 1));
  {
    QCryptographicHash digest(QCryptographicHash::Sha256);
    int64_t records = 0;
    clear.push_back("tblBackupEnd");  // the digest takes every line up to the closing record
    for (const std::string& line : clear) {
      digest.addData(QByteArrayView(line.data(), qsizetype(line.size())));
      digest.addData(QByteArrayView("\n", 1));
      if (line.rfind("tbl", 0) != 0) ++records;
    }
    clear.push_back(std::to_string(records) + "," + digest.result().toHex().toStdString());
    QFile file(QString::fromStdString(backup));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    for (const std::string& line : clear) file.write(QByteArray::fromStdString(EncodeText(line) + "\r\n"));
  }
  const auto before = d.Dump();
  try {
    RestoreBackupFile(d.Db, backup, TRestoreMode::Replace);
    ADD_FAILURE() << "restored";
  } catch (const EBackupError& e) {
    const std::string text = e.what();
    const std::string repeated = "the backup's record " + std::to_string(patients + 1) +
                                 " for the Patient list (line " + std::to_string(firstLine + patients) + " of the file)";
    EXPECT_EQ(text.rfind("Nothing was restored, and the data is as it was: " + repeated, 0), 0u) << text;
    EXPECT_NE(text.find("as the backup's record 1 for the Patient list (line " + std::to_string(firstLine) + ")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("(PATIENTID)"), std::string::npos) << text;
    EXPECT_NE(text.find("Restore or Append takes such a backup"), std::string::npos) << text;
    EXPECT_NE(text.find("Native error: "), std::string::npos) << text;  // the engine's text after
  }
  EXPECT_EQ(d.Dump(), before);
  // Restore takes the same file: the second record is the one kept.
  EXPECT_NO_THROW(RestoreBackupFile(d.Db, backup, TRestoreMode::Restore));
}

TEST(BackupCommaText, QuotesWhatNeedsIt) {
  const struct {
    std::vector<std::string> values;
    const char* text;
  } cases[] = {
      {{"a", "b"}, "a,b"},
      {{""}, "\"\""},
      {{"", ""}, ","},
      {{"a b", "c,d", "e\"f", "g\nh"}, "\"a b\",\"c,d\",\"e\"\"f\",\"g\nh\""},
      {{"1", "", "3"}, "1,,3"},
      {{"x", ""}, "x,"},
  };
  // Read also into one vector in turn, whatever the line before left there.
  std::vector<std::string> reused = {"left", "over", "from", "before", "x"};
  for (const auto& c : cases) {
    EXPECT_EQ(ToCommaText(c.values), c.text);
    EXPECT_EQ(FromCommaText(c.text), c.values) << c.text;
    FromCommaText(c.text, reused);
    EXPECT_EQ(reused, c.values) << c.text;
  }
  FromCommaText("", reused);
  EXPECT_TRUE(reused.empty());
  EXPECT_THROW(FromCommaText("\"open"), EBackupError);
  EXPECT_THROW(FromCommaText("\"a\"\"b"), EBackupError);
  EXPECT_THROW(FromCommaText("\"a\"b,c"), EBackupError);
}

// ---- a restore killed half-way

// Run as a child: restores the file named in the environment and stops
// for good (until killed) in the middle of its writes.
TEST(BackupRestoreChild, RestoreUntilKilled) {
  const QByteArray db = qgetenv("UB04_RESTORE_CHILD_DB");
  if (db.isEmpty()) GTEST_SKIP() << "run by BackupRestore.KilledHalfWayLeavesTheOldData";
  const QString marker = QString::fromLocal8Bit(qgetenv("UB04_RESTORE_CHILD_MARK"));
  TBackupDatabase d(db.toStdString(), false);
  RestoreBackupFile(d.Db, qgetenv("UB04_RESTORE_CHILD_FILE").toStdString(), TRestoreMode::Replace,
                    [&](int64_t done) {
                      if (done < 256) return;
                      QFile m(marker);
                      m.open(QIODevice::WriteOnly);
                      m.close();
                      QThread::sleep(60);
                    });
}

TEST_F(BackupRestore, KilledHalfWayLeavesTheOldData) {
  const std::string dbFile = Path("a.krv").toStdString();
  const std::string backup = Path("b.ubf").toStdString();
  std::map<std::string, std::vector<std::string>> state;
  {
    TBackupDatabase d(dbFile);
    Fill(d, 80);
    WriteBackupFile(d.Db, backup);
    krvtest::Exec(kDb, "DELETE FROM tbl_PARTC_Main WHERE Line = 23");
    krvtest::Exec(kDb, "UPDATE tblPatient SET FL08_A = 'Changed' WHERE FL08_A = 'Solo'");
    state = d.Dump();
  }
  const QString marker = Path("writing");
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("UB04_RESTORE_CHILD_DB", QString::fromStdString(dbFile));
  env.insert("UB04_RESTORE_CHILD_FILE", QString::fromStdString(backup));
  env.insert("UB04_RESTORE_CHILD_MARK", marker);
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=BackupRestoreChild.RestoreUntilKilled"});
  ASSERT_TRUE(child.waitForStarted(10000));
  for (int i = 0; i < 1800 && !QFile::exists(marker) && child.state() == QProcess::Running; ++i) QThread::msleep(100);
  ASSERT_TRUE(QFile::exists(marker)) << child.readAllStandardOutput().toStdString();
  ::kill(pid_t(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(10000));
  TBackupDatabase after(dbFile, false);
  EXPECT_EQ(after.Dump(), state);
}

// ---- a backup killed half-way

// Run as a child: backs the database named in the environment up to the
// file named there and stops for good (until killed) in the middle of it.
TEST(BackupRestoreChild, BackupUntilKilled) {
  const QByteArray db = qgetenv("UB04_BACKUP_CHILD_DB");
  if (db.isEmpty()) GTEST_SKIP() << "run by BackupRestore.AKilledBackupsPieceGoesWithTheNextBackupThere";
  const QString marker = QString::fromLocal8Bit(qgetenv("UB04_BACKUP_CHILD_MARK"));
  const pid_t test = ::getppid();
  TBackupDatabase d(db.toStdString(), false, true);
  WriteBackupFile(d.Db, qgetenv("UB04_BACKUP_CHILD_FILE").toStdString(), [&](int64_t done) {
    if (done < 256) return;
    QFile m(marker);
    m.open(QIODevice::WriteOnly);
    m.close();
    // Until killed, however long the test takes; or until the test that
    // started it is gone.
    while (::getppid() == test) QThread::sleep(1);
  });
}

// A backup killed (SIGKILL) half-way leaves a piece of the backup hidden
// beside its name; the next backup into that folder removes it, also under
// the next day's name, and leaves the piece of a backup that is still being
// written and the hidden files a clerk or another program keeps there.
TEST_F(BackupRestore, AKilledBackupsPieceGoesWithTheNextBackupThere) {
  const std::string dbFile = Path("a.krv").toStdString();
  const QString killedName = Path("Backup_12172026.ubf"), liveName = Path("b.ubf");
  const QString nextName = Path("Backup_12182026.ubf");
  {
    TBackupDatabase d(dbFile, true, true);
    Fill(d, 80);
  }
  auto pieces = [&] {
    return QDir(Env.Path("")).entryList({QStringLiteral(".*.ubf.*")}, QDir::Files | QDir::Hidden, QDir::Name);
  };
  // Started one after the other, so that each one's piece is known.
  struct TBackupChild {
    QProcess Process;
    QString Piece;
    ~TBackupChild() {
      if (Process.state() != QProcess::NotRunning) {
        ::kill(pid_t(Process.processId()), SIGKILL);
        Process.waitForFinished(10000);
      }
    }
  } live, killed;
  for (TBackupChild* child : {&live, &killed}) {
    const QString marker = Path(child == &live ? "live" : "killed");
    const QStringList before = pieces();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("UB04_BACKUP_CHILD_DB", QString::fromStdString(dbFile));
    env.insert("UB04_BACKUP_CHILD_FILE", child == &live ? liveName : killedName);
    env.insert("UB04_BACKUP_CHILD_MARK", marker);
    child->Process.setProcessEnvironment(env);
    child->Process.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=BackupRestoreChild.BackupUntilKilled"});
    ASSERT_TRUE(child->Process.waitForStarted(10000));
    for (int i = 0; i < 1800 && !QFile::exists(marker) && child->Process.state() == QProcess::Running; ++i)
      QThread::msleep(100);
    ASSERT_TRUE(QFile::exists(marker)) << child->Process.readAllStandardOutput().toStdString();
    const QStringList after = pieces();
    ASSERT_EQ(after.size(), before.size() + 1);
    for (const QString& piece : after)
      if (!before.contains(piece)) child->Piece = piece;
  }
  ::kill(pid_t(killed.Process.processId()), SIGKILL);
  ASSERT_TRUE(killed.Process.waitForFinished(10000));
  EXPECT_TRUE(pieces().contains(killed.Piece));
  // A clerk's hidden copy, rsync's temporary file and a file of no mode,
  // five minutes old, beside the names.
  const char* const lookAlikes[] = {".b.ubf.backup", ".b.ubf.Ab12Cd", ".Backup_12172026.ubf.Mode00"};
  for (const char* name : lookAlikes) {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept");
  }
  const QString noMode = Path(lookAlikes[2]);
  ASSERT_TRUE(QFile(noMode).setPermissions({}));
  const timespec old[2] = {{::time(nullptr) - 300, 0}, {::time(nullptr) - 300, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(noMode).constData(), old, 0), 0);
  {
    TBackupDatabase d(dbFile, false, true);
    WriteBackupFile(d.Db, nextName.toStdString());
  }
  QStringList expected{live.Piece};
  for (const char* name : lookAlikes) expected << name;
  expected.sort();
  QStringList left = pieces();
  left.sort();
  EXPECT_EQ(left, expected);
  EXPECT_TRUE(QFileInfo(nextName).size() > 0);
}

// ---- a Replace's emptying and its commit

// The record manager of every table the database opens after it is set
// failing as it gives up the records of `Table` whole, as a damaged page of
// its record page index would (its indexes are given up by then).
class TFailingEmptyRecords : public TKRVDiskTableRecordManager {
 public:
  static inline std::string Table;
  TFailingEmptyRecords(TKRVDiskTableData& table) : TKRVDiskTableRecordManager(table), FTable(table) {}
  void EmptyTable(int32_t sessionId) override {
    if (FTable.TableName == Table) throw EKRVException(30446, "The page does not read back as written");
    TKRVDiskTableRecordManager::EmptyTable(sessionId);
  }

 private:
  TKRVDiskTableData& FTable;
};

// A Replace gives up each table's rows whole; a failure while it does (the
// tables before it emptied, this one's indexes too) leaves every table as
// it was, with or without several users.
TEST_F(BackupRestore, AFailureWhileReplaceEmptiesTheTablesChangesNothing) {
  const krvtest::TRecordStoresForScope<TFailingEmptyRecords> stores([] { TFailingEmptyRecords::Table.clear(); });
  const std::string backup = Path("b.ubf").toStdString();
  for (const bool program : {false, true}) {
    SCOPED_TRACE(program ? "several users" : "single user");
    TBackupDatabase d(Path(program ? "p.krv" : "s.krv").toStdString(), true, program);
    Fill(d, 60);
    WriteBackupFile(d.Db, backup);
    krvtest::Exec(kDb, "DELETE FROM tbl_PARTC_Main WHERE Line = 23");
    krvtest::Exec(kDb, "UPDATE tblPatient SET FL08_A = 'Changed' WHERE FL08_A = 'Solo'");
    const auto state = d.Dump();
    TFailingEmptyRecords::Table = "tbl_PARTC_Main";
    EXPECT_THROW(RestoreBackupFile(d.Db, backup, TRestoreMode::Replace), std::exception);
    TFailingEmptyRecords::Table.clear();
    EXPECT_FALSE(d.Db.InTransaction());
    EXPECT_EQ(d.Dump(), state);
    RestoreBackupFile(d.Db, backup, TRestoreMode::Replace);
    EXPECT_NE(d.Dump(), state);
  }
}

// Run as a child: restores the file named in the environment (Replace) and
// ends at the commit's `UB04_RESTORE_CHILD_FLUSH`-th sync, before it: the
// journal's, the database file's, or the one that marks the journal spent.
TEST(BackupRestoreChild, ReplaceEndedInItsCommit) {
  const QByteArray db = qgetenv("UB04_RESTORE_CHILD_DB");
  const int at = qgetenv("UB04_RESTORE_CHILD_FLUSH").toInt();
  if (db.isEmpty() || at <= 0) GTEST_SKIP() << "run by BackupRestore.EndedInItsCommitLeavesTheOldDataOrTheNew";
  TBackupDatabase d(db.toStdString(), false);
  TKRVDatabaseFile::FaultHook = [at, flushes = 0](const char* call) mutable {
    if (std::strcmp(call, "flush") == 0 && ++flushes == at) _exit(9);
    return 0;
  };
  RestoreBackupFile(d.Db, qgetenv("UB04_RESTORE_CHILD_FILE").toStdString(), TRestoreMode::Replace);
  TKRVDatabaseFile::FaultHook = nullptr;
}

// A Replace whose process ends in its commit (the pages it gave up taken
// again by the rows it put in, their old bytes in the journal) leaves the
// old data until the database file is written and synced, and the new once
// the journal is spent; the next opener finds one or the other whole.
TEST_F(BackupRestore, EndedInItsCommitLeavesTheOldDataOrTheNew) {
  const std::string dbFile = Path("a.krv").toStdString();
  const std::string backup = Path("b.ubf").toStdString();
  std::map<std::string, std::vector<std::string>> before, after;
  {
    TBackupDatabase d(dbFile);
    Fill(d, 80);
    WriteBackupFile(d.Db, backup);
    after = d.Dump();
    krvtest::Exec(kDb, "DELETE FROM tbl_PARTC_Main WHERE Line = 23");
    krvtest::Exec(kDb, "UPDATE tblPatient SET FL08_A = 'Changed' WHERE FL08_A = 'Solo'");
    before = d.Dump();
  }
  const QString work = Path("work.krv");
  for (const int flush : {1, 2, 3}) {
    SCOPED_TRACE(flush);
    QFile::remove(work);
    QFile::remove(work + "-journal");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(dbFile), work));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("UB04_RESTORE_CHILD_DB", work);
    env.insert("UB04_RESTORE_CHILD_FILE", QString::fromStdString(backup));
    env.insert("UB04_RESTORE_CHILD_FLUSH", QString::number(flush));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=BackupRestoreChild.ReplaceEndedInItsCommit"});
    ASSERT_TRUE(child.waitForFinished(180000));
    EXPECT_EQ(child.exitCode(), 9) << child.readAllStandardOutput().toStdString();
    TBackupDatabase reopened(work.toStdString(), false);
    EXPECT_EQ(reopened.Dump(), flush < 3 ? before : after);
  }
}

// ---- a restore beside other users

// Run as a child: another workstation's process opens the database named in
// the environment and two tables the restore fills, says "ready", and for
// every line "probe" on its input asks, once and without waiting, for the
// read, edit and write locks of both tables; it answers what it was given
// ("1" had, "0" refused) and the rows it counts in tbl_PARTA_Main, or "-"
// when it could not read them. A line "change" renames claim PCN1 to
// "Theirs". It ends with its input.
TEST(BackupRestoreChild, ProbeTheTables) {
  const QByteArray db = qgetenv("UB04_RESTORE_PROBE_DB");
  if (db.isEmpty()) GTEST_SKIP() << "run by BackupRestore.WithSeveralUsersTheRestoreHoldsItsTablesUntilItEnds";
  TBackupDatabase d(db.toStdString(), false, true);
  TKRVTable tables[2];
  const char* names[2] = {"tbl_PARTA_Main", "tblPatient"};
  for (int i = 0; i < 2; ++i) {
    tables[i].SetDatabaseName(kDb);
    tables[i].SetTableName(names[i]);
    tables[i].Open();
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
    if (std::string(line) == "change\n") {
      krvtest::Exec(kDb, "UPDATE tbl_PARTA_Main SET FL03_A = 'Theirs' WHERE FL03_A = 'PCN1'");
      std::printf("changed\n");
      std::fflush(stdout);
      continue;
    }
    std::string seen;
    for (TKRVTable& t : tables) {
      for (uint8_t kind : {uint8_t(1), uint8_t(2), uint8_t(4)}) {
        const bool had = t.Cursor()->LockTable(kind, 1, 0, 1);
        if (had) t.Cursor()->UnlockTable(kind, 0);
        seen += had ? '1' : '0';
      }
      seen += ' ';
    }
    TKRVTable& claims = tables[0];
    if (claims.Cursor()->LockTable(1, 1, 0, 1)) {
      int rows = 0;
      for (claims.First(); !claims.Eof(); claims.Next()) ++rows;
      claims.Cursor()->UnlockTable(1, 0);
      seen += std::to_string(rows);
    } else {
      seen += '-';
    }
    std::printf("probe:%s\n", seen.c_str());
    std::fflush(stdout);
  }
}

// The probe above, in a process of its own on a database file.
class TProbeProcess {
 public:
  explicit TProbeProcess(const std::string& dbFile) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("UB04_RESTORE_PROBE_DB", QString::fromStdString(dbFile));
    FChild.setProcessEnvironment(env);
    FChild.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=BackupRestoreChild.ProbeTheTables"});
    Answer("ready");
  }
  ~TProbeProcess() {
    FChild.closeWriteChannel();
    if (!FChild.waitForFinished(10000)) FChild.kill();
    FChild.waitForFinished(10000);
  }
  std::string Probe() {
    FChild.write("probe\n");
    return Answer("probe:");
  }
  bool Change() {
    FChild.write("change\n");
    return Answer("changed") != "no answer";
  }

 private:
  // The rest of the child's next line that starts with `start`.
  std::string Answer(const QString& start) {
    for (int waits = 0; waits < 600; ++waits) {
      while (FChild.canReadLine()) {
        const QString line = QString::fromLocal8Bit(FChild.readLine()).trimmed();
        if (line.startsWith(start)) return line.mid(start.size()).toStdString();
      }
      if (FChild.state() == QProcess::NotRunning) break;
      FChild.waitForReadyRead(100);
    }
    return "no answer";
  }
  QProcess FChild;
};

// With several users, a restore holds its tables from its start to its
// end: another process can neither read them half-restored nor start an
// edit or a change in them while it runs, and has all of them again, with
// the restored rows, once it is over.
TEST_F(BackupRestore, WithSeveralUsersTheRestoreHoldsItsTablesUntilItEnds) {
  const std::string dbFile = Path("a.krv").toStdString();
  const std::string backup = Path("b.ubf").toStdString();
  TBackupDatabase d(dbFile, true, true);
  Fill(d, 60);
  WriteBackupFile(d.Db, backup);
  const auto expected = d.Dump();
  krvtest::Exec(kDb, "DELETE FROM tbl_PARTA_Main WHERE FL03_A <> 'PCN1'");
  TProbeProcess other(dbFile);
  EXPECT_EQ(other.Probe(), "111 111 1");

  for (TRestoreMode mode : {TRestoreMode::Replace, TRestoreMode::Restore, TRestoreMode::Append}) {
    SCOPED_TRACE(int(mode));
    std::string during;
    RestoreBackupFile(d.Db, backup, mode, [&](int64_t done) {
      if (done >= 256 && during.empty()) during = other.Probe();
    });
    EXPECT_EQ(during, "000 000 -");
    EXPECT_EQ(other.Probe(), "111 111 60");
  }
  EXPECT_EQ(d.Dump(), expected);

  // A restore stopped half-way gives its tables back too, and this
  // session then reads what the other process changes, not the pages it
  // read before.
  EXPECT_THROW(RestoreBackupFile(d.Db, backup, TRestoreMode::Replace,
                                 [](int64_t done) {
                                   if (done >= 256) throw std::runtime_error("stopped");
                                 }),
               std::runtime_error);
  EXPECT_EQ(other.Probe(), "111 111 60");
  EXPECT_EQ(d.Dump(), expected);
  ASSERT_TRUE(other.Change());
  EXPECT_EQ(krvtest::FirstValue(kDb, "SELECT COUNT(*) FROM tbl_PARTA_Main WHERE FL03_A = 'Theirs'"), "1");
}

// A table another user is changing in a transaction of their own cannot be
// had: the restore waits its bounded time, then stops with the engine's
// "Table is locked" (which the program tells in plain words) and changes
// nothing; once the other user is done it runs.
TEST_F(BackupRestore, ATableAnotherUserIsChangingStopsTheRestoreAndChangesNothing) {
  const std::string dbFile = Path("a.krv").toStdString();
  const std::string backup = Path("b.ubf").toStdString();
  TBackupDatabase d(dbFile, true, true);
  Fill(d, 5);
  WriteBackupFile(d.Db, backup);
  krvtest::Exec(kDb, "UPDATE tblPatient SET FL08_A = 'Changed' WHERE FL08_A = 'Solo'");
  const auto state = d.Dump();
  const int32_t tries = TRestoreLockWaits::Tries, delay = TRestoreLockWaits::DelayMs;
  TRestoreLockWaits::Tries = 3;
  TRestoreLockWaits::DelayMs = 10;
  {
    TOtherWorkstation other(dbFile);
    TKRVTable& theirs = other.Table("tblInsurance");
    theirs.Database()->StartTransaction();
    theirs.Append();
    theirs.FieldByName("FL38_A")->SetAsString("Theirs");
    theirs.Post();
    try {
      RestoreBackupFile(d.Db, backup, TRestoreMode::Replace);
      ADD_FAILURE() << "restored";
    } catch (const EBackupLocked& e) {
      EXPECT_EQ(e.Code(), kKRVResultTableLocked) << e.what();
      EXPECT_EQ(e.Table(), "tblInsurance");
      EXPECT_EQ(std::string(e.what()), RestoreLockedText("tblInsurance"));
    }
    EXPECT_FALSE(d.Db.InTransaction());
    EXPECT_EQ(d.Dump(), state);
    theirs.Database()->Rollback();
  }
  TRestoreLockWaits::Tries = tries;
  TRestoreLockWaits::DelayMs = delay;
  RestoreBackupFile(d.Db, backup, TRestoreMode::Replace);
  EXPECT_NE(d.Dump(), state);
  EXPECT_EQ(krvtest::FirstValue(kDb, "SELECT COUNT(*) FROM tblPatient WHERE FL08_A = 'Solo'"), "1");
}

}  // namespace
