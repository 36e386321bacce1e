// Steps both claim screens (the form-entry screen and the tabbed editor)
// take the same way: loading the session's claim into their boxes and
// grids, saving it with its answers, the Print command, the context help of
// a box, and the box menu. Each screen calls these with its own boxes, line
// grid and database; what differs between the screens is passed in.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "app/claims/ClaimStore.h"

class QMenu;
class QWidget;
class TClaimBoxBinder;
class TClaimLineGrid;
class TKRVDatabase;
class TfrmBaseSDI;
struct TClaimBox;
struct TPickResult;

// Loads the claim ClaimSession().EditClaimID into the screen's boxes and
// grids (errors reach the screen's error box; a page stored with more
// than 22 lines is dealt onto the following pages, and the clerk told so:
// TClaimLinePages::Reset), puts " - Edit Claim" or
// " - Copy of Claim" after the caption in the main window's title panel, and
// leaves the claim ready and unedited. Returns the title suffix.
QString LoadClaimOnScreen(TfrmBaseSDI& screen, TKRVDatabase* db, TClaimBoxBinder& boxes, TClaimLineGrid& lines,
                          TLineAmountShape amounts);

// How a claim screen answers a taken key when it posts a new claim's part A.
enum class TTakenKeyAnswer {
  Renumber,  // silently the next free id (the form-entry screen)
  Ask,       // the engine's text + ". Do you want to try to post this record again?" (the tabbed editor)
};

// Saves the claim on the screen: the grids and boxes into the session's
// record, then the record into the claim tables (a copy gets new rows).
// Answers "Claim Successfully Saved." and keeps the saved id in
// EditClaimID. A value that fails the value check (ClaimValueCheck.h) or a
// required box left empty answers with its message and takes the focus
// (shown on its page); any other failure answers with an error box. Locks
// and other users' changes on the claim's part-A row are answered as
// ClaimEditErrorAnswer and ClaimPostErrorAnswer say; a claim another user
// changed or deleted since the screen loaded it, as ClaimChangedAnswer.
// True when the claim was saved, and then no longer marked edited; the
// screen keeps what was typed otherwise.
bool SaveClaimFromScreen(TfrmBaseSDI& screen, TKRVDatabase* db, TClaimBoxBinder& boxes, TClaimLineGrid& lines,
                         TTakenKeyAnswer takenKey);

// Whether the save would take the values of `names`, the boxes a record
// added from the claim's boxes (a patient, a payer, a provider) is made
// of. The first it would not take is marked as the save marks it: its
// message, then the box shown with the focus (given once the exit at hand
// is done, so the box the clerk left keeps nothing half moved).
bool ClaimBoxesTaken(QWidget* screen, TClaimBoxBinder& boxes, const QStringList& names);

// The answers of a claim screen to an engine error on its part-A row, by
// code. Edit: -13 and -12 ask whether to try again (Yes retries); -4 and
// -6 say that another user changed or deleted the row and retry on a
// refreshed table; anything else shows the error and stops. Post: -13 asks
// whether to post again; -8 asks the same with the engine's own text when
// `takenKey` says so; anything else shows the error and stops.
TClaimErrorAnswer ClaimEditErrorAnswer(QWidget* screen, const EKRVEngineError& error);
// The answer of a claim screen when another user changed (-4) or deleted
// (-6) the claim since the screen loaded it: what the other user did, that
// the screen keeps what was typed, and the choice to save the claim on the
// screen over it (Yes: Retry) or to keep it on the screen unsaved (No, the
// default: Abort).
TClaimErrorAnswer ClaimChangedAnswer(QWidget* screen, int32_t code);
// What the clerk was doing with claims of the claim list.
enum class TListedClaimAction { Open, Print, SendToEch };
// Tells the clerk (a warning titled `title`) of the claims `names` (each
// as the clerk saw it listed, told once) that another user deleted, so
// they were not opened, printed or sent: opening says it with the claim
// screens' own warning for a deleted claim (-6), printing and sending say
// that the claim they were printing or sending is gone; then the names
// (ClaimListMessageBox: a long list in the part of the box that scrolls).
void TellClaimsDeleted(QWidget* parent, QStringList names, TListedClaimAction action, const QString& title);
TClaimErrorAnswer ClaimPostErrorAnswer(QWidget* screen, const EKRVEngineError& error, TTakenKeyAnswer takenKey);

// The Print command of a claim screen: `save` runs first, and a save that
// is refused or fails (it has told the clerk why) ends the command with
// nothing printed; after a save the copy mark is cleared, then the print
// dialog opens with the screen as its owner.
void PrintClaimFromScreen(QWidget* screen, const std::function<bool()>& save);

// The context help of the box the user was last in (`control`; null or a
// pending help of a drop list or grid column: a message box). A box's help
// shows as a balloon beside it; the help's title is returned for the status
// text then, else nothing.
std::optional<QString> ShowClaimContextHelp(QWidget* screen, TKRVDatabase* db, TClaimBoxBinder& boxes, QWidget* control);

// The box menu: "Help" (Ctrl+H), "Cut", "Copy", "Paste", "Print", with
// separators after Help and Paste. A command left empty has no effect. The
// menu is the context menu of every box `hasMenu` accepts.
struct TClaimBoxMenuCommands {
  std::function<void()> Help, Cut, Copy, Paste, Print;
};
QMenu* MakeClaimBoxMenu(QWidget* screen, TClaimBoxBinder& boxes, const TClaimBoxMenuCommands& commands,
                        const std::function<bool(const TClaimBox& box)>& hasMenu);

// What a box asked of one list when it opened it or brought it to the
// front: the box, its line (1 to 4 for FL76-FL79 and FL81 A-D, else 0),
// the FL38 payer source chosen in the payer-source picker ("Patient",
// "Insurance", "Provider"; empty when a box of the list's own asked) and,
// for the provider list, whether FL01 asked (else FL02 or FL38). A screen
// keeps one per list kind, so a pick reads only the ask of its own list.
struct TListAsk {
  QString Box;
  int Line = 0;
  QString PayerSource;
  bool ProviderForFL01 = false;
};

// A row picked from a list (patient, provider, payer, code lists) into the
// claim screen's boxes and line grid: the pick fills the boxes `ask` names
// (the pick's own target box and line are not read). The screens differ
// only where the rules say.
struct TClaimPickRules {
  // A patient pick also fills FL38 (else only when FL38 asked for the patient).
  bool PatientAlwaysFillsFL38 = false;
  // A payer pick for a code box takes the list's own code before FL38_A.
  bool InsuranceTakesPickedCode = false;
  // After a provider pick filled FL01, FL56 and FL05.
  std::function<void()> ProviderFilledFL01;
  // Fills a code box from the session's picked code.
  std::function<void(const QString& boxName)> FillDX;
};
void ApplyClaimPick(const TPickResult& pick, const TListAsk& ask, TClaimBoxBinder& boxes, TClaimLineGrid& lines,
                    const TClaimPickRules& rules);
