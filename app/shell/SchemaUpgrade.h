// The schema upgrade: brings a database file of an older schema build up to
// the current one by adding the columns later builds brought and advancing
// tblVersion.BuildVersion. It runs at every start and after every restore;
// on a current file it changes nothing.
//
// Builds: 28 -> 32 (tbl_PARTB_Main.FL49_A) -> 36 (the present-on-admission
// indicators of tbl_PARTE_Main) -> 37 (tblSettings.ZeroDollar = 0) -> 55
// (tblSettings.PrintColorOutput = 0) -> 65 (tblSettings.PrintChargesTotals
// = 1). Every step is decided by the build read at the start; each
// statement commits by itself, and the build number is written last in
// each step. A run cut short anywhere (killed, or stopped by a failing
// statement, whose error passes on) leaves the steps before it done and
// the build at the last step completed; the next run goes on from there.
// So that it can, each step looks first: it adds only the columns its
// table lacks, and gives a settings column it found there already its
// first value only where it holds none (a run killed after the ALTER of a
// step, before its build number, leaves the column and the old build).
//
// Whatever the build, the code tables FL59 and FL76 are made where they
// are missing and filled with the built-in codes when the claim library
// has installed ClaimServices().FillCodeTables; one found empty (made by a
// run killed before it filled it) is filled too. When that filling fails
// the tables this run made are dropped again and the error passes on.
//
// An upgrade that takes more than a second shows the program's progress
// window ("Progress", object name "frmUpgradeProgress", without a title
// bar) from the first statement it begins after that second, with the step
// it is at (UpgradeStepText: each statement, and the filling of the code
// tables, is one step) and a line under the bar. Each statement runs on a
// thread of its own while the window keeps moving: a statement that
// rebuilds a table moves the bar over most of its step as it copies the
// rows (UpgradeCopyText), in place of the engine's own wait window, which
// does not show during the upgrade; then, and through every other
// statement, the bar moves on towards the step's end and the line says
// for how long the step has run (UpgradeStepRunText). The window goes when
// the upgrade ends or fails. User input waits meanwhile.
//
// One workstation at a time upgrades a shared database: the upgrade holds
// an exclusive lock on a byte of the database file itself that no lock of
// the engine's uses (KRVShareLock::kProgramUpgradeTurn) from before it
// reads the build to its end (the system lets go of it when its holder
// dies); nothing beside the database is made or looked at for it. A start
// that finds it held shows the progress window at once with
// UpgradeElsewhereText and how long it has waited (UpgradeWaitedText), and
// waits, at most gUpgradeWaitMs, then looks at the database again and
// finishes what a dead upgrader left; past the bound it raises EAppError
// kErrUpgradeElsewhere. A database with something to change that this
// workstation cannot change is told in the clerk's words and left as it
// was: kErrDatabaseFolderNotWritable when no file can be made in its folder
// (so no journal for the change), kErrUpgradeTurn when the system refuses
// the turn's lock.
#pragma once

#include <QtGlobal>

#include <functional>
#include <string>

class QString;
class QWidget;
class TKRVDatabase;
class TKRVQuery;
class TKRVTable;

// How long an upgrade runs before its progress window shows.
inline constexpr int kUpgradeWindowDelayMs = 1000;

// Runs the steps through `qryAlter` (a query on the database `db` names).
// Nothing when `db` is not connected. `settings`, the settings table, is
// closed and opened again when a step changed its columns and it was open.
// `owner` owns the progress window. Raises EAppError
// kErrSchemaBuildNotNumber when the stored build is not a whole number.
void UpgradeSchema(TKRVDatabase& db, TKRVQuery& qryAlter, TKRVTable* settings, QWidget* owner = nullptr);

// The progress window's text at step `step` of `steps`:
// "Upgrading the database: step 3 of 12".
QString UpgradeStepText(int step, int steps);
// The progress window's text while another workstation upgrades the
// database.
QString UpgradeElsewhereText();
// The line under the bar: while another workstation upgrades, how long
// this start has waited ("Waited so far: 1 minute 5 seconds (the program
// waits at most 10 minutes).")...
QString UpgradeWaitedText(qint64 ms);
// ...while a statement copies a table's rows, how far ("Copying the
// table's rows: 45% done")...
QString UpgradeCopyText(int percent);
// ...and from a step's first second on, for how long it has run, saving
// the changes when it copied rows ("Rows copied; saving the changes: 7
// seconds so far", "This step has run for 3 seconds so far").
QString UpgradeStepRunText(bool copied, qint64 ms);
// How long a start waits for another workstation's upgrade (10 minutes);
// tests shorten it.
extern int gUpgradeWaitMs;

// Called with the text of each statement just before the upgrade runs it,
// with "fill code tables" before it fills code tables, and with an empty
// text when it has run its last; unset, nothing.
// Tests stop the upgrade there.
extern std::function<void(const std::string& statement)> gUpgradeStatementHook;
