// TfrmClaimTab: the tabbed claim editor (module 0, "UB04 Claim - Tab
// Entry"). The same claim and the same boxes as the form-entry screen, laid
// out on five pages, one per part of the claim (A: FL01-FL34, B: FL35-FL41,
// C: the service lines, D: FL50-FL65, E: FL66-FL81), with the tab strip on
// the left showing one picture per part. The boxes, their bindings and
// editing rules are the box binder's; this screen lays them out in labelled
// groups and adds its life cycle (new claim, load, save, cancel, close with
// a question), the page moves and its keys:
// - Enter moves to the next box (Shift+Enter back), a drop list first
//   reduced to its code;
// - Alt+D goes to the section's next box, showing its page first;
// - Ctrl+D opens a drop list or date picker, and in some sections the
//   box's list as a double-click does;
// - leaving the last box of a page shows the next page, unless the user
//   has just chosen another page with the tab strip.
// Every box change marks the claim edited; the mark is cleared only when a
// claim is loaded or started and when it is saved.
#pragma once

class QCalendarWidget;

#include <QCalendarWidget>
#include <QPointer>
#include <QString>

#include <array>
#include <memory>
#include <vector>

#include "app/claims/ClaimRecord.h"
#include "app/claims/ClaimScreen.h"
#include "app/shell/FormBaseSDI.h"
#include "app/shell/PickReceiver.h"

class QKeyEvent;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QTabWidget;
class TClaimBoxBinder;
class TClaimLineGrid;
class TKRVDatabase;

class TfrmClaimTab : public TfrmBaseSDI, public IPickReceiver {
 public:
  static inline std::string DatabaseName = "UB04";
  static constexpr int kModuleIndex = 0;
  static constexpr int kPageCount = 5;

  explicit TfrmClaimTab(QWidget* parent = nullptr);
  ~TfrmClaimTab() override;

  // Joins the module registry and the shell hooks.
  static void Register();
  // The open editor, or null.
  static TfrmClaimTab* OpenScreen();

  void FormCreate() override;
  void FormShow() override;
  bool FormCloseQuery() override;
  void FormClose(bool& freeForm) override;
  // The header names the claim's mode (" - New Claim", " - Edit Claim", ...).
  QString HeaderTitle() const override { return windowTitle() + (FClaim ? FClaim->TitleSuffix() : QString()); }
  void SetupToolbar() override;
  // Cancel (after "Discard changes ?") and No to the save question: the
  // boxes keep what was typed; nothing of the claim is stored before a save.
  void CancelEdits() override;
  // The editor became the active form: the totals are recomputed, the
  // active page's tab is marked and on part A the focus goes to FL01 a. The
  // edited mark stays as it is.
  void FormActivate();

  void NewClaim();
  void LoadClaim();
  // Saves the claim; true when it was saved.
  bool SaveClaim();
  bool btnMTBCommitClick() override;
  // Print: saves, then opens the print dialog; the editor stays open.
  void actFilePrintExecute();
  // The help of `control` (the box menu's Help and Ctrl+H).
  void ContextHelp(QWidget* control);
  // The toolbar's "Context Help": the help of the box that last had the focus.
  void actHelpContextExecute() override;

  void ApplyPick(const TPickResult& pick) override;
  void FillDX(const QString& boxName);
  // The list a double-click on the box opens ("" when none).
  static QString ListOpenedBy(const QString& boxName);
  void BoxDoubleClicked(const QString& boxName);
  void btnTypeOfBillClick();

  // Navigation.
  // The page (0..4) a box stands on, -1 for no box.
  static int PageOf(const QString& boxName);
  // The box Alt+D in `boxName` goes to ("" when none).
  static QString NextSectionBox(const QString& boxName);
  // Whether Ctrl+D in `boxName` also runs the box's double-click action.
  static bool CtrlDRunsDoubleClick(const QString& boxName);
  // Every box name in this editor's focus order, page by page.
  static const std::vector<QString>& FocusOrder();
  // Shows `page` by the editor's own code: the highlight moves from the
  // page `from` (-1: from every page) to `page`.
  void ShowPage(int page, int from = -1);
  bool TabHighlighted(int page) const { return FHighlighted.at(static_cast<size_t>(page)); }
  // The revenue-code check is asked of the next grid click (the user chose the lines' page).
  bool RevCodeChanged() const { return FRevCodeChanged; }

  TClaimBoxBinder& Boxes() { return *FBoxes; }
  TClaimLineGrid& LineGrid() { return *FLines; }
  QTabWidget* PageControl() const { return pcMain; }
  QLabel* TitleLabel() const { return stTitle; }
  QString StatusText() const { return FClaim->Status(); }
  TKRVDatabase* Database() const;

  QPushButton* btnTypeOfBill = nullptr;
  // The box menu: Help, Cut, Copy, Paste, Print (only Help has a command here).
  QMenu* popHelp = nullptr;

 protected:
  void changeEvent(QEvent* event) override;
  // A page's scroll box resized: its groups fit themselves to the new width.
  bool eventFilter(QObject* watched, QEvent* event) override;

 public:
  // The revenue-code check of page-grid row `row` (any column): a code
  // without a description takes the stored one, or, when the user agrees,
  // is added with a description the user types; Cancel on the question or
  // on the description adds nothing and stops the checks until the
  // service-line page is shown again.
  void CodeCheck(int row);
  // Double click or Ctrl+D on a page-grid cell: the revenue-code list
  // (FL42), the HCPCS list (FL44) or the calendar (FL45, "mm/dd/yy").
  void sgRevCodeDblClick(int row, int column);
  QCalendarWidget* ServiceDatePicker() const { return FClaim->ServiceDatePicker(); }

 private:
  void BuildScreen();
  void BuildPages();
  void SetHighlight(int page, bool on);
  void pcMainChange(int page);
  void LastBoxLeft(const QString& name);
  bool KeyPressed(const QString& name, QKeyEvent* key);
  void MoveFocus(QWidget* from, bool forward);
  void FocusBox(const QString& name);
  void Message(const QString& text);
  void ResetToNewClaim();
  void BindBoxes();
  struct TGroupCells;
  // Lays `g` out for a page `width` pixels wide: its wide boxes narrowed
  // step by step, and if that is not enough, its long rows broken in two.
  static void FitGroup(TGroupCells& g, int width);
  // Puts the cells of `g` on its grid, no box wider than `widest` asks,
  // the long rows broken in two when `broken`.
  static void PlaceCells(TGroupCells& g, int widest, bool broken);
  void FitPage(int page);

  QLabel* stTitle = nullptr;
  QTabWidget* pcMain = nullptr;
  std::array<QScrollArea*, kPageCount> FScrollBoxes{};
  // The laid-out groups, page by page, and the width each page was last fitted to.
  std::vector<TGroupCells> FGroupCells;
  std::array<int, kPageCount> FFittedWidth{};
  // The group the date picker stands in: picker places are given in its coordinates.
  QWidget* FPickerGroup = nullptr;
  TClaimBoxBinder* FBoxes = nullptr;
  TClaimLineGrid* FLines = nullptr;
  std::array<bool, kPageCount> FHighlighted{};
  bool FPageByCode = false;
  bool FSectionJump = false;  // an Alt+D move is under way
  bool FPageMoving = false;   // a last box's page move is under way
  bool FRevCodeChanged = false;
  // What this screen does alike with the form-entry screen.
  std::unique_ptr<TClaimScreenController> FClaim;
};
