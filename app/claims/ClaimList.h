// TfrmClaimList: the list of the stored claims, module 1 of the main window.
// One row per claim (its line 1, or no line at all); from here the user opens
// a claim on either claim screen as an edit, a copy or a new claim, deletes
// claims with all their parts, prints the selected claims, writes them into
// the ECH batch file (each claim with all its pages as one piece), closes
// that file and exports the list.
//
// The grid selects several rows (Ctrl+click adds or removes one, Shift
// extends a range); every operation on the selection takes exactly the rows
// shown selected, in the order the user selected them: claims picked one by
// one in the order picked, a range in list order at the place of the row it
// was extended from. The find bar narrows the
// loaded list ("contains" the typed text literally, letters in any case,
// or equality for "Date of Service") and the export then takes the same
// claims by the same rule (ListFind.h), with the typed text as a statement
// parameter. User-interface thread only.
#pragma once

#include "app/shell/ModuleRegistry.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "app/reference/FormBaseSDIGridDetail.h"
#include "app/reference/ListFind.h"
#include "app/shell/Dialogs.h"
#include "app/shell/ShellHooks.h"

class QMenu;
class TKRVDatabase;
class TfrmMain;
enum class TListedClaimAction;  // ClaimScreenSteps.h

class TfrmClaimList : public TfrmBaseSDIGridDetail {
 public:
  static constexpr int32_t kClaimListToolbarMask = 0x143F6F;
  // The list's query: each claim with its first service line and its
  // first payer.
  static const char kListSQL[];

  explicit TfrmClaimList(QWidget* parent = nullptr);
  ~TfrmClaimList() override;

  void SetupToolbar() override;
  void SetBtnState() override;
  void FormCreate() override;

  // Opening a claim.
  void actFileNewExecute() override;
  void actFileNewCopyExecute();
  void actFileOpenExecute();
  void mnuPopCustOpenTabClick();
  void mnuPopCustCopyTabClick();
  void grdDataViewMainDblClick() override;

  // Find.
  void lblFindNowClick() override;
  void lblFindClearClick() override;
  void RefocusClaimGrid();
  // The column whose caption is `caption` exactly, -1 when none.
  int FindColumnByCaption(const QString& caption) const;

  // Delete: asks, then removes every selected claim with all its parts.
  void btnMTBDeleteClick() override;
  // Removes one claim from the six claim tables in one transaction; a
  // failure leaves every row in place and passes on.
  void DeleteClaim(int32_t claimId);

  // Import: the import-file search; claims themselves are not imported, so
  // an import started there answers "Under development." (screen type 7).
  void btnMTBImportClick() override;
  int ImportScreenType() const override { return 7; }
  QMenu* GridContextMenu() override { return popContextCustom; }

  void actFilePrintExecute();
  void actFileECHExecute();
  void actFileCloseExecute();
  void actEditEditExecute() override;

  // The claims of the selection in selection order.
  std::vector<int32_t> SelectedClaims() const;
  // The claim of the focused row, 0 when the list is empty.
  int32_t CurrentClaim() const;
  bool ListHasRows() const;

  // The export condition of the last Find Now (" and ..." with the
  // parameter :FIND), empty after Clear; and the parameter's value. The
  // screen keeps the rows this condition takes:
  // the text literally, letter case folded as the engine's UPPER folds it
  // (ListFind.h).
  const QString& FindCondition() const { return FFindCondition; }
  const QString& FindValue() const { return FFindValue; }

  // What the list asks of the main window; by default the TfrmMain it is
  // docked into (tests put stand-ins here).
  std::function<void(const TClaimToOpen& claim)> OpenClaim;
  std::function<bool()> ClaimBehaveCopy;
  // Writes the claim whole (all its pages) to the batch file; raises when
  // it could not (nothing of it written, or the error says what is left).
  // `claimsAfter`: how many claims of the run come after it.
  std::function<bool(const QString& claimId, int claimsAfter)> OpenBatchFile;
  // The run of claims OpenBatchFile writes: begun before the first, ended
  // after the last with where each claim written is now (TBatchClaimPlace;
  // TfrmMain::BeginBatchRun, EndBatchRun). Unset: every claim written is in
  // the file.
  std::function<void()> BeginBatchRun;
  std::function<std::vector<TBatchClaimPlace>(QString& error)> EndBatchRun;
  // Asks for the batch file when none is open, writing nothing; false when
  // the clerk cancels. Unset: the first page written asks.
  std::function<bool()> ReadyBatchFile;
  std::function<void()> CloseBatchFile;
  std::function<QString()> BatchFileName;
  // Whether the last claim OpenBatchFile wrote went after what the file
  // already held (the file open from an earlier run, or one the clerk chose
  // to append to) rather than into a file it began. Unset: begun.
  std::function<bool()> LastBatchPageAppended;

  QMenu* popContextCustom;
  QAction *mnuPopCustOpen, *mnuPopCustOpenTab, *mnuPopCustCopyTab;

 private:
  TfrmMain* Main() const;
  // Opens the claim of the focused row, when there is one.
  void OpenCurrent(bool copy, TClaimScreen screen);
  TKRVDatabase& ListDatabase() const;
  void ApplyFind(int column, const QString& text, bool equal);
  // A Yes/No question; true on Yes.
  bool Ask(const QString& text, TMsgButtons buttons = TMsgButtons::YesNo);
  // Whether the claim still has its part-A row and its linking row.
  bool ClaimStored(int32_t claimId) const;
  // The claim as the list shows it: the patient name, and the columns that
  // tell it from the other rows of that name ("Doe, Jane (Date of Service
  // 01/02/21)"), for a row the list holds.
  QString ClaimAsListed(int32_t claimId) const;
  // The claims as the list shows them now (ClaimAsListed), by id: taken
  // before any question, so a claim deleted meanwhile is named as the clerk
  // saw it.
  std::map<int32_t, QString> ClaimsAsListed(const std::vector<int32_t>& claims) const;
  // The listed row `row` of patient `name`, told apart from the rows
  // `alike` (the other claims listed under that name).
  QString ListedRowName(int row, const QString& name, std::vector<int> alike) const;
  // Of `claims`, those still stored. The clerk is told which of them
  // another user deleted, so `action` left them, by `names` where it holds
  // them, and the list is read anew.
  std::vector<int32_t> DropDeletedClaims(const std::vector<int32_t>& claims, TListedClaimAction action,
                                         const std::map<int32_t, QString>& names = {});
  // Tells the clerk that the claims `names` were deleted by another user,
  // so `action` left them, and reads the list anew.
  void TellDeleted(const QStringList& names, TListedClaimAction action);
  // Tells the clerk `text` (information).
  void Tell(const QString& text);
  // What an ECH run did, for the message at its end.
  struct TBatchRunEnd {
    std::vector<int> Pages;                 // of each claim written, in order
    QStringList Written;                    // those claims (as listed), in the same order
    std::vector<TBatchClaimPlace> Places;   // where each of them is now
    QString CheckError;                     // the files could not all be looked at
    bool Appended = false;                  // the first claim went after pages already in the file
    QString Failed, Why;                    // the claim (as listed) that stopped the run, and why
    bool Cancelled = false;                 // the batch file asked for again mid-run was not chosen
    QStringList NotWritten;                 // the claims (as listed) after the stop
  };
  // What an ECH run tells at its end: where its claims went and why it
  // stopped (the message then lists the claims to send again and those
  // not written, BatchRunLists).
  QString BatchRunText(const TBatchRunEnd& run) const;
  // The claims an ECH run's message names after its text: those lost with
  // a removed batch file, those another workstation cut from one (a list
  // for each file), then those not written after the stop.
  std::vector<TNamedClaims> BatchRunLists(const TBatchRunEnd& run) const;
  void RefreshList();

  QString FFindCondition, FFindValue;
  // The find in force as the clerk typed it and the column it looks in
  // (empty with none): a refused find puts them back in the find boxes.
  QString FFindText, FFindCaption;
  // Shows the find in force in the find boxes again; with none, an empty
  // Look For and In: on its first column, as the list opens.
  void ShowFindInForce();
  // A date-of-service find also takes the date's other stored form
  // ("010121" and "01/01/21"); empty otherwise.
  QString FFindOtherValue;
  // The rules of :FIND (and :FIND2), which the screen's filter follows too.
  std::vector<TListFind> FFinds;
};
