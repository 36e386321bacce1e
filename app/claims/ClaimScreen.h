// The one controller of both claim screens (the form-entry screen and the
// tabbed editor): what the screens do alike with their claim, boxes and line
// grid — the status line and messages, the new claim and the fill, the save
// with its answers, the list openers and the picks they bring back, the
// type-of-bill picker and the service-date calendar of the line grid. What
// differs between the screens is given as values (TClaimScreenTraits), so a
// rule mended here holds for both. Each screen owns one, made after its boxes
// and line grid, and forwards its handlers to it.
#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

#include "app/claims/ClaimScreenSteps.h"

class QCalendarWidget;
class TClaimBoxBinder;
class TClaimLineGrid;
class TKRVDatabase;
class TfrmBaseSDI;
struct TPickResult;

// How one claim screen differs from the other.
struct TClaimScreenTraits {
  // Loaded line amounts: with two decimals, or as stored.
  TLineAmountShape LoadedAmounts = TLineAmountShape::TwoDecimals;
  // A taken key at the post of a new claim's part A: renumbered or asked about.
  TTakenKeyAnswer TakenKey = TTakenKeyAnswer::Renumber;
  // A patient pick also fills FL38 (else only when FL38 asked for the patient).
  bool PatientAlwaysFillsFL38 = false;
  // A payer pick for a code box takes the list's own code before FL38_A.
  bool InsuranceTakesPickedCode = false;
  // A provider picked into FL01 unlocks FL05.
  bool ProviderPickUnlocksFL05 = false;
  // The code lists (diagnosis, PPS, ECI, procedures) open filtered by the box's text.
  bool CodeListsFiltered = false;
  // The service-date calendar: where its left edge stands, counted from the
  // grid's right edge (a negative value stands left of it), and the format
  // it writes into the cell.
  int CalendarFromGridRight = 0;
  QString ServiceDateFormat = QStringLiteral("MMddyy");
};

class TClaimScreenController {
 public:
  // `database` answers the screen's database component (null when none);
  // `listOpenedBy` the list a double-click on a box opens ("" for none).
  TClaimScreenController(TfrmBaseSDI& screen, TClaimBoxBinder& boxes, TClaimLineGrid& lines, TClaimScreenTraits traits,
                         std::function<TKRVDatabase*()> database,
                         std::function<QString(const QString& boxName)> listOpenedBy);
  ~TClaimScreenController();
  TClaimScreenController(const TClaimScreenController&) = delete;
  TClaimScreenController& operator=(const TClaimScreenController&) = delete;

  const TClaimScreenTraits& Traits() const { return FTraits; }
  TKRVDatabase* Database() const { return FDatabase(); }

  // The first panel of the main window's status bar.
  void SetStatus(const QString& text);
  const QString& Status() const { return FStatus; }
  void Message(const QString& text);
  // The computed totals of line 23, shown without an edit mark; FL49 of
  // that line is veiled on a page other than the last. A total that leaves
  // out a charge the save refuses is shown in red with the save's refusal
  // as its tip, and the status line says it.
  void ShowTotals(const QString& charges, const QString& nonCovered);

  // A new claim on the screen: " - New Claim" in the main window's title
  // panel, the default provider, today's creation date; the claim is ready.
  void StartNewClaim();
  // The fill when the screen opens: the screen's open mark set (the form
  // entry's or the tabbed editor's: `tabbed`), then the session's claim
  // loaded by `loadClaim` when one is to be edited; else, unless a claim
  // is already on a screen, a new claim begun by `startNewClaim` with FL49
  // "0001". The fill is no change of the user's.
  void FillOnOpening(bool tabbed, const std::function<void()>& loadClaim, const std::function<void()>& startNewClaim);
  // An empty new claim in place of the one on the screen (after a save):
  // the lists the claim before it opened close, the session's claim state
  // reset, the boxes and lines emptied, the new claim started, FL49 "0001",
  // the claim unedited.
  void ResetToNewClaim();
  // The session's claim loaded into the boxes and grids.
  void LoadClaim();
  bool SaveClaim();
  const QString& TitleSuffix() const { return FTitleSuffix; }
  // The save question on closing an edited claim (a page-grid change not
  // yet stored back counts).
  bool FormCloseQuery();

  // A double-click (or Ctrl+D) on a box: opens its list, or selects its text.
  void BoxDoubleClicked(const QString& boxName);
  // Opens the list `listClass` for this screen among the main window's
  // popup lists (MainFormHooks().ShowPopup: one per class, an open one
  // brought to the front for this screen), or by itself when there is no
  // main window.
  void OpenList(const QString& listClass);
  // The screen is left: the lists it opened close with it.
  void CloseLists();
  // The box `boxName` takes the session's picked code.
  void FillDX(const QString& boxName);
  // A row picked in a list, into the boxes or line grid that asked for it:
  // a list this screen opened fills what the last ask of that list kind
  // named (box, line, FL38 payer source, FL01), whatever box asked for
  // another list since. A pick of a list this screen did not ask for fills
  // what the pick itself names.
  void ApplyPick(const TPickResult& pick);
  // The type-of-bill picker for FL04, beside the box.
  void btnTypeOfBillClick();
  // Double-click or Ctrl+D on a page-grid cell: the revenue-code list
  // (FL42), the HCPCS list (FL44) or the service-date calendar (FL45).
  void sgRevCodeDblClick(int row, int column);
  QCalendarWidget* ServiceDatePicker() const { return FCalendar; }

  // Run after a provider pick filled FL01 when the traits say it unlocks FL05.
  std::function<void()> OnProviderFilledFL01;

 private:
  TfrmBaseSDI& FScreen;
  TClaimBoxBinder& FBoxes;
  TClaimLineGrid& FLines;
  TClaimScreenTraits FTraits;
  std::function<TKRVDatabase*()> FDatabase;
  std::function<QString(const QString&)> FListOpenedBy;
  QString FStatus;
  QString FLeftOutShown;  // the status line's word of a charge the totals leave out
  QString FTitleSuffix;
  // Records `ask` as the one of list `listClass`, tells the lists (through
  // the session) what is asked and opens or brings forward the list.
  void Ask(const QString& listClass, const TListAsk& ask);

  // Per list class, what asked for it last (an empty ask for the line
  // grid's lists, which fill the grid's current row).
  QHash<QString, TListAsk> FAskedBy;
  QList<QPointer<QWidget>> FLists;  // the lists this screen opened
  QWidget* FTypeOfBill = nullptr;  // the picker, made once
  QPointer<QCalendarWidget> FCalendar;  // the open service-date calendar, null when none
};
