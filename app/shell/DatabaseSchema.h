// The program's database: its tables as this build defines them, the
// default database file made from them, and the password the program opens
// its database with.
//
// The program ships no database file. When the data folder holds no
// "ub04.krv" the main window makes one from the definitions here: every
// table of the program with its columns and indexes, the settings row and
// the version row; when the claim library has installed
// ClaimServices().FillCodeTables, the code tables get their codes too. A
// file can also be made as an older schema build would
// have made it (without the columns a later build added), so the schema
// upgrade can be tried on it.
//
// Schema builds: 28 -> 32 -> 36 -> 37 -> 55 -> 65. The version row keeps
// the build in tblVersion.BuildVersion; UpgradeSchema brings an older file
// to kCurrentSchemaBuild.
#pragma once

#include <string>
#include <vector>

// The schema build this program writes and upgrades to.
constexpr int kCurrentSchemaBuild = 65;
// The code-table version the start-up checks require (tblVersion.CodesVersion).
constexpr char kCodesVersion[] = "1.01";
// The file name of the local database in the database folder.
constexpr char kDatabaseFileName[] = "ub04.krv";

// The database password unless the settings name another: the value of
// "Password" under the settings key "Database", else this text. Every copy
// of the program sharing one database file must use the same one.
constexpr char kDefaultDatabasePassword[] = "4kvr07ubd";
// The password the program opens and creates its database with (read anew
// on every call, so a test or an administrator can change the setting).
std::string DatabasePassword();

// The secondary indexes of the list tables (name, table, column): made with
// a new database and added by the upgrade where a file lacks them.
struct TListIndex {
  const char* Table;
  const char* Name;
  const char* Column;
};
const std::vector<TListIndex>& ListIndexes();

// The statements that make the tables of schema build `build` (one of the
// builds above, 28 at the lowest) in an empty database, then its settings
// row and its version row (BuildVersion = `build`), in the order to run them.
std::vector<std::string> SchemaStatements(int build = kCurrentSchemaBuild);

// The code tables of drop lists that files of early versions of the
// program lack: FL59 and FL76. A new file has them; the schema upgrade
// adds them where missing.
const std::vector<std::string>& LateCodeTables();
// The statement that makes the code table `name` (VACODE, VADESC and the
// change stamp, the shape of every "FL" code table).
std::string CodeTableStatement(const std::string& name);
// The code tables a new file gets filled with the built-in UB-04 codes
// (through ClaimServices().FillCodeTables, when installed): FL31 to FL36,
// FL59, FL76 and tblRevCodes.
std::vector<std::string> CodeTableNamesOfSchema();

class TKRVDatabase;

// Sets `db` to connect as the program connects to its database: shared
// with the program's other copies on the same file (multi-user, not
// exclusive, five session slots) and cursors without temporary files.
void SetProgramConnection(TKRVDatabase& db);

// How long a start waits for another copy of the program that is making
// the database it needs, before it gives up and says so.
extern int gDatabaseMakeWaitMs;

// Makes the database file `fileName` with the tables and rows of `build`,
// encrypted with `password` (no encryption when empty), unless a file is
// at that name: true when this call made it, false when it was there. One
// copy of the program makes it at a time: the maker holds the lock of
// "<fileName>.new-lock" beside it (made when missing, taken away when
// done); another copy that starts meanwhile waits for that lock at most
// gDatabaseMakeWaitMs and then finds the file made. The lock dies with
// its holder, so a start cut short keeps no later start waiting. The file
// is built as "<fileName>.new" (a stale one left by a start cut short is
// replaced) and renamed into place only when whole, so a failure leaves no
// half-made file behind. Raises the engine's error when the file cannot be
// made, EAppError kErrDatabaseBeingMade when the wait ran out and
// kErrDatabaseMakeLock when the lock file cannot be had.
bool MakeDefaultDatabase(const std::string& fileName, const std::string& password, int build = kCurrentSchemaBuild);
// MakeDefaultDatabase, raising EAppError kErrDatabaseFileExists when
// `fileName` already exists (an existing database is never replaced).
void CreateDefaultDatabase(const std::string& fileName, const std::string& password,
                           int build = kCurrentSchemaBuild);
