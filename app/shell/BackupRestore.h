// The program's backup file and the restore that reads it back, without
// any window: the main window's "Backup Data" and "Restore Data" put the
// file dialogs, the mode question and the progress window around these.
//
// The file is text; every line is the text-cipher letter form (TextCipher.h)
// of a clear line. For each table of the backup order that has records: a
// name line (the table name, "tblUB04_Main" for UB04_Main), then one line
// per record with the text forms of its values as comma text. The text
// forms are fixed (C locale): integers in decimal, floating values in the
// shortest form that reads back to the same number with a '.' point, dates
// "yyyy-mm-dd", times "hh:mm:ss.zzz", booleans "True"/"False", text as
// stored (Windows-1252), NULL as an empty value. docs/app-files.md
// describes the file; it is enciphered with a key the program carries, so
// it hides nothing from anyone who has the program: it is not encrypted.
//
// This build marks its files with a third value on the version record and
// ends them with a "tblBackupEnd" name line and a record of the record count
// and a SHA-256 digest of every clear line before it, so a truncated,
// altered or foreign-keyed file is refused whole. Files without the mark
// (older builds) are accepted when every line decodes and every value reads
// as its column's type.
//
// A restore reads and checks the whole file first and changes nothing when
// any of it is wrong; it then writes everything in one transaction, so an
// error, a full disk or a killed program leaves the database as it was.
// Rows are found by the table's primary key (the whole row for tables
// without one, the settings type for the settings row) and keys are
// written back unchanged, so claims keep their links. A claim's lines and
// its linking row are found by the claim: Restore brings back the backup's
// lines and linking row of every claim it restores in place of the current
// ones, Append adds them only to a claim that was not there, so a claim
// keeps one row a line and one linking row however often it was saved
// since the backup.
//
// Part B, D and E rows belong to the claims whose linking rows name them.
// A restored claim's part row keeps its id where that id is free here or
// its row is no kept claim's own (a claim the restore leaves in place
// whose linking row names it here but not in the backup); otherwise it
// goes in under a new id and the claim's linking row names that one. No
// restore changes or shares a part row of a claim it leaves in place, so a
// backup of another database never links two claims to one row, while the
// database's own backup comes back under its own ids.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class TKRVDatabase;

// A backup that cannot be made or read; the text says what and where.
class EBackupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the clerk is told of a restore that another workstation's work in
// table `table` stopped (empty: not known): which list, that nothing was
// restored, and to try again when the other workstation is done.
std::string RestoreLockedText(const std::string& table);

// A restore stopped by another user's work: a record or table of `Table()`
// (the table's name) that another workstation holds, with the engine's
// conflict code (RecordConflict.h). Nothing was restored; the text is
// RestoreLockedText's.
class EBackupLocked : public EBackupError {
 public:
  EBackupLocked(std::string table, int32_t code)
      : EBackupError(RestoreLockedText(table)), FTable(std::move(table)), FCode(code) {}
  const std::string& Table() const { return FTable; }  // empty when not known
  int32_t Code() const { return FCode; }

 private:
  std::string FTable;
  int32_t FCode;
};

enum class TRestoreMode { Restore = 1, Append = 4, Replace = 6 };

// The 19 tables of a backup, in their order.
const std::vector<std::string>& BackupTableOrder();
// The versions whose backups are not restored.
bool IsRefusedBackupVersion(const std::string& version);

// Comma text of `values` and back (values with a blank, a control
// character, a comma or a double quote are quoted; one empty value is "").
std::string ToCommaText(const std::vector<std::string>& values);
// Raises EBackupError for an unclosed quote.
std::vector<std::string> FromCommaText(const std::string& line);
// The same into `values`, whose strings are reused.
void FromCommaText(const std::string& line, std::vector<std::string>& values);

// Progress: the work done so far (records written, or bytes read), called
// often; it may raise to stop the work.
using TBackupProgress = std::function<void(int64_t done)>;

// Writes the backup of the database `databaseName` to `fileName` through a
// temporary file that replaces it only when complete. Answers the number of
// records a restore brings back (TBackupCheck::Records): every record
// written but the version record, which only marks the file. Raises EBackupError (a record too long for a line, a file
// that cannot be written) or the engine's error; the target is then untouched.
// Said wherever a backup is made: the file is scrambled with a key every
// copy of the program carries, not encrypted.
constexpr char kBackupNotEncryptedNote[] =
    "A backup file is not encrypted: it is only scrambled with a key that every copy of this "
    "program knows, so anyone with the file and the program can read every patient in it. "
    "Keep it like the paper records.";

int64_t WriteBackupFile(TKRVDatabase& database, const std::string& fileName,
                        const TBackupProgress& progress = {});

// What the first pass over a backup found.
struct TBackupCheck {
  std::string Version;  // the first value of the version record, empty when none
  bool Marked = false;  // written by this build (count and digest checked)
  int64_t Records = 0;  // record lines of restorable tables
  int64_t FileSize = 0;
  // The claims' linking rows as the file has them, in its order: the claim
  // (part A id) and the part B, D and E ids it names, as text (empty for
  // NULL). The restore decides from them which part rows keep their ids.
  struct TLink {
    std::string Claim;
    std::array<std::string, 3> Parts;  // part B, D, E
    bool operator==(const TLink&) const = default;
  };
  std::vector<TLink> Links;
  // A digest of the linking rows as Links holds them (each claim and its
  // parts, in the file's order): it stands for them where they are not
  // kept.
  std::string LinksDigest;
  bool LinksKept = false;  // Links holds them
  // Lets go of what a restore in `mode` does not use: a Replace places no
  // part row by the linking rows, and checks them by their digest alone, so
  // a check kept for it need not hold a row of them for every claim.
  void KeepOnlyWhatModeUses(TRestoreMode mode);
};

// Reads and checks the whole file against the database's tables (every
// line deciphers, every value reads as its column's type, the digest of a
// marked file matches). Raises EBackupError naming the line otherwise.
TBackupCheck CheckBackupFile(TKRVDatabase& database, const std::string& fileName,
                             const TBackupProgress& progress = {});

// Checks the file (unless `checked` holds the caller's check of it), then
// restores it in `mode` in one transaction of the database component
// `databaseName`; the file is read once per pass, a line at a time, and a
// Replace keeps nothing of it for every claim (its memory does not grow
// with the file).
// Answers the number of records restored (added or replaced). On any error
// the transaction is rolled back and the error raised: the database is as
// it was. A file whose linking rows differ from the check's (changed since)
// raises EBackupError. A record the database refuses (in Replace, a key the
// backup holds twice) raises EBackupError in the clerk's words: the record
// by its number for its table and its line in the file, the earlier record
// of the same key where there is one, what to do, the engine's text after.
// A program password the backup keeps as typed is written as its salted
// digest (ProgramPassword.h).
// With several users, the restore holds every restorable table's write
// lock for its whole run (other users' reads and changes of those tables
// wait for it), as a data-changing statement holds its table's. A table
// or record it cannot have (another workstation is editing there) raises
// EBackupLocked naming the table, and nothing changes.
int64_t RestoreBackupFile(TKRVDatabase& database, const std::string& fileName, TRestoreMode mode,
                          const TBackupProgress& progress = {}, const TBackupCheck* checked = nullptr);

// How long the restore waits for each table's write lock: tries, and the
// delay between them in milliseconds (the lock manager waits a random part
// of it); a delete's waits.
struct TRestoreLockWaits {
  static int32_t Tries;
  static int32_t DelayMs;
};
