// Reading a claim from the claim tables into a TClaimRecord and writing a
// record back. Both work on an open database component (TKRVDatabase) and
// reach the tables through datasets bound to its DatabaseName.
//
// A claim is stored as one row in each of tbl_PARTA_Main, tbl_PARTB_Main,
// tbl_PARTD_Main and tbl_PARTE_Main, one row per service line in
// tbl_PARTC_Main (Claim_ID = the claim id, Line 1..n over all pages, Page),
// and one linking row in UB04_Main that names the part rows.
#pragma once

#include <QDate>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

#include "app/claims/ClaimRecord.h"

class EKRVEngineError;

class TKRVDatabase;

// Reads the claim `claimId` into `record` (replacing what it held). Part A
// is found by its id, parts B, D and E through the claim's linking row,
// the lines by Claim_ID in page and line order. Line amounts show as the
// line grid shows them (100 -> "100.00"); a six-digit birth date gets its
// century (ExpandShortDate); the record's StoredStamp digests the rows as
// read. Returns false, with `record` cleared to a new claim, when the claim
// has neither a part-A row nor a linking row; a missing part row leaves
// that part's boxes empty. Engine errors (a damaged table) are raised to
// the caller.
// How a loaded line amount is shown: with two decimals (LineAmountText), or
// as stored, only a whole amount given ".00" (StoredLineAmountText).
enum class TLineAmountShape { TwoDecimals, AsStored };
bool LoadClaimRecord(TKRVDatabase& db, int32_t claimId, TClaimRecord& record,
                     TLineAmountShape amounts = TLineAmountShape::TwoDecimals);

// The number of pages of the stored claim `claimId` as the claim screens,
// the list's print and the ECH batch file deal its rows (FitStoredPages):
// a row stored with page 0 or below, or with none, stands on page 1, and a
// page stored with more than 22 rows goes on over the following pages.
// The highest page then, 1 when the claim has no row.
int32_t StoredClaimPageCount(TKRVDatabase& db, int32_t claimId);

// How SaveClaimRecord writes a record.
enum class TClaimSaveMode {
  // A record with IDPART_A > 0 edits its rows in place (ids kept, lines
  // renewed); a new record (IDPART_A <= 0) gets new rows.
  Auto,
  // New rows for every part whatever the record's ids: the copy of a
  // claim. The source claim's rows are not touched.
  Copy,
  // New rows carrying the record's own ids (part ids, line row ids and the
  // claim id): puts a claim read from elsewhere (a fixture, an import) into
  // the tables as it stands. Fails when one of those ids is taken.
  AsStored,
};

// Steps of a save, in the order they run.
enum class TClaimSaveStep { PartA, PartB, Lines, PartD, PartE, Link, Commit };

// A screen's answer to an engine error on the claim's part-A row: put the
// row into edit or post it again, or stop the save without a further word
// (the answer has told the user already).
enum class TClaimErrorAnswer { Retry, Abort };

struct TClaimSaveOptions {
  TClaimSaveMode Mode = TClaimSaveMode::Auto;
  // The date written to DATEOFSERVICE (the date of the latest save).
  QDate Today = QDate::currentDate();
  // How often a new claim whose part-A row hits a taken key is given the
  // next free id and posted again before the save gives up.
  int MaxRenumber = 3;
  // Called before each step; a test raises from it to stop the save there.
  std::function<void(TClaimSaveStep)> BeforeStep;
  // Called right before each row of a part is posted (PartA, PartB, Lines
  // for every line, PartD, PartE); an error raised from it counts as an
  // error of that post (a test raises the engine's -8 here).
  std::function<void(TClaimSaveStep)> BeforePost;
  // Called right before the stored part-A row is put into edit, after it
  // was found (a test changes or deletes the row from another connection here).
  std::function<void()> BeforeEdit;
  // Answers an engine error of putting the stored part-A row into edit (a
  // locked table -13 or record -12, a row changed -4 or deleted -6 by
  // another user). Retry finds the row anew and edits again; a row that is
  // gone is written anew under the claim's own id. Unset: the error stops
  // the save with its text.
  std::function<TClaimErrorAnswer(const EKRVEngineError&)> PartAEditError;
  // Answers a claim that another user changed (-4) or deleted (-6) since the
  // record was loaded or saved (TClaimRecord::StoredStamp): Retry writes
  // the record over that change, Abort stops the save. Asked at most once
  // a save, inside its transaction with the part-A row in edit, before
  // anything is written. Unset: the save gives Changed. A change met as an
  // engine error while the part-A row is put into edit is left to this
  // answer (PartAEditError is not asked about it) when the record has a stamp.
  std::function<TClaimErrorAnswer(int32_t code)> ClaimChanged;
  // Answers an engine error of the part-A post (a taken key -8 that is not
  // renumbered, a locked table -13, ...). Retry posts the same row again.
  std::function<TClaimErrorAnswer(const EKRVEngineError&)> PartAPostError;
  // Whether a taken key on a new claim takes the next free id (else the
  // post error is answered like any other).
  bool RenumberTakenKey = true;
  // How often one save retries the part-A edit or post before it gives up
  // (each retry was asked of the user or follows another user's change).
  int MaxRetries = 50;
};

struct TClaimSaveResult {
  enum TStatus {
    Saved,          // every row written and committed; the record holds the new ids
    MissingBoxes,   // a required box is empty; nothing written
    Failed,         // an error stopped the save (or an answer aborted it: no message); every table is as before
    Changed,        // the claim's rows are not what the record's StoredStamp says (another workstation
                    // changed or deleted the claim since) and no ClaimChanged answer was given; nothing written
  };
  TStatus Status = Failed;
  // MissingBoxes: the first required box that is empty (to take the focus).
  QString MissingBox;
  // The text to show: the required-box message, the error, or "" when saved.
  QString Message;
  // Saved: how often part A was given a new id after a taken key (0 normally).
  int Renumbered = 0;
  // Changed: the engine's code for it, -4 (kKRVResultUpdateModified: the
  // rows hold other values) or -6 (kKRVResultUpdateDeleted: the part-A row
  // is gone).
  int32_t ConflictCode = 0;
  bool Ok() const { return Status == Saved; }
};

// The required-box message of the save ("The Box : 01 - Provider's Name is
// required in order to Save the Claim."), or "" when the provider name
// (edt_01A) and the patient name (edt_08B) are both filled; `firstMissing`
// gets the first empty one.
QString RequiredBoxesMessage(const TClaimRecord& record, QString* firstMissing = nullptr);

// Writes `record` as one transaction on `db`: part A, part B, the lines
// (the claim's old line rows deleted, one row per service line in store
// order, Line 1..n, Page from the line), part D, part E, then the linking
// row (UB04FK_PartC = the last line row, 0 without lines). ID_PATIENT and
// ID_PROVIDER are the record's own. On success the record receives the
// claim id, the part ids, the line row ids and UB04FK_PartC.
//
// An existing claim (Auto mode) whose record carries a StoredStamp is
// written only when its rows, read inside the save's transaction after its
// part-A row was put into edit (so no other save of the claim can come
// between), still hold what the stamp says, or when the ClaimChanged answer
// says to write over them; else the save gives Changed or Failed and writes
// nothing. On success the record's StoredStamp is what the save wrote, so
// that a second save of the same record is not taken for another's change.
//
// Failure contract: a required box that is empty gives MissingBoxes before
// anything is written. Any error after that (an engine error, a lock that
// stays taken, an amount that is not a number, an error raised by
// BeforeStep) rolls the transaction back and gives Failed with the error's
// text: every table is exactly as before and the record is unchanged (its
// ids included). Fails at once, writing nothing, when `db` is already in a
// transaction. A taken part-A key on a new claim takes the next free id (at
// most MaxRenumber times); on an existing claim or in AsStored mode it fails,
// so the claim id and every linking value stay the same.
TClaimSaveResult SaveClaimRecord(TKRVDatabase& db, TClaimRecord& record, const TClaimSaveOptions& options = {});

// Messages of the save.
constexpr char kClaimSavedMessage[] = "Claim Successfully Saved.";
