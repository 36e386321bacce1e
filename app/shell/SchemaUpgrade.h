// The schema upgrade: brings a database file of an older schema build up to
// the current one by adding the columns later builds brought and advancing
// tblVersion.BuildVersion. It runs at every start and after every restore;
// on a current file it changes nothing.
//
// Builds: 28 -> 32 (tbl_PARTB_Main.FL49_A) -> 36 (the present-on-admission
// indicators of tbl_PARTE_Main) -> 37 (tblSettings.ZeroDollar = 0) -> 55
// (tblSettings.PrintColorOutput = 0) -> 65 (tblSettings.PrintChargesTotals
// = 1). Every step is decided by the build read at the start, and each
// statement commits by itself: a failing statement raises the engine's
// error, the steps before it stay, and the build number stays at the last
// step completed, so the next run goes on from there.
//
// Whatever the build, the code tables FL59 and FL76 are made where they
// are missing and filled with the built-in codes when the claim library
// has installed ClaimServices().FillCodeTables; when that filling fails
// the new tables are dropped again and the error passes on.
#pragma once

class TKRVDatabase;
class TKRVQuery;
class TKRVTable;

// Runs the steps through `qryAlter` (a query on the database `db` names).
// Nothing when `db` is not connected. `settings`, the settings table, is
// closed and opened again when a step changed its columns and it was open.
// Raises EAppError kErrSchemaBuildNotNumber when the stored build is not a
// whole number.
void UpgradeSchema(TKRVDatabase& db, TKRVQuery& qryAlter, TKRVTable* settings);
