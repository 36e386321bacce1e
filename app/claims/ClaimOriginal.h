// TfrmClaimOriginal: the form-entry claim screen (module 2, "UB04 Claim -
// Form Entry"). A picture of the blank UB-04 form fills a scroll box and
// every box of the box table lies over its printed place, so the user types
// straight onto the form; the service lines sit in the page grid of the
// form's line area. The boxes, their bindings and editing rules are the
// box binder's (ClaimBoxBinder.h); this screen lays them out and adds the
// claim's life cycle (new claim, load, save, close with a question), the
// picks from the master lists, the master data added from a claim, the
// type-of-bill and FL05 buttons and the context help.
//
// The claim on the screen is the session's record (ClaimSession().Claim):
// the boxes write every change into it at once.
#pragma once

class QCalendarWidget;

#include <QCalendarWidget>
#include <QPointer>

#include <memory>
#include <string>

#include "app/claims/ClaimScreen.h"
#include "app/shell/FormBaseMain.h"
#include "app/shell/FormBaseSDI.h"
#include "app/shell/PickReceiver.h"

class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class TClaimBoxBinder;
class TClaimLineGrid;
class TKRVDatabase;

class TfrmClaimOriginal : public TfrmBaseSDI, public IPickReceiver {
 public:
  // The database component the screen works through, by DatabaseName.
  static inline std::string DatabaseName = "UB04";
  static constexpr int kModuleIndex = 2;

  explicit TfrmClaimOriginal(QWidget* parent = nullptr);
  ~TfrmClaimOriginal() override;

  // Joins the module registry and the shell hooks.
  static void Register();
  // The open screen, or null.
  static TfrmClaimOriginal* OpenScreen();

  void FormCreate() override;
  bool FormCloseQuery() override;
  void FormClose(bool& freeForm) override;
  // The header names the claim's mode (" - New Claim", " - Edit Claim", ...).
  QString HeaderTitle() const override { return windowTitle() + (FClaim ? FClaim->TitleSuffix() : QString()); }
  void SetupToolbar() override;
  void CancelEdits() override;

  // Life cycle.
  void LoadClaim();
  // Save (the toolbar's Save, Ctrl+S); true when the claim was saved.
  bool SaveClaim();
  bool btnMTBCommitClick() override;
  // Print (Ctrl+P): saves, then opens the print dialog.
  void actFilePrintExecute();
  void actHelpContextExecute() override;

  // Operations the lists and dialogs use.
  void ApplyPick(const TPickResult& pick) override;
  void FillDX(const QString& boxName);
  void LockFedTax(bool enable);
  void ContextHelp(QWidget* control);
  // Opens the list a box's double-click opens ("" when the box has none).
  QString ListOpenedBy(const QString& boxName) const;
  void BoxDoubleClicked(const QString& boxName);
  // The type-of-bill picker for edt_04 (placed once beside the box).
  void btnTypeOfBillClick();
  // The revenue-code check of page-grid row `row`: a code without a
  // description takes the stored one, or is added to the revenue-code
  // table with an empty description ("New Codes Added to the Database.").
  void CodeCheck(int row);
  // Double click or Ctrl+D on a page-grid cell: the revenue-code list
  // (FL42), the HCPCS list (FL44) or the calendar (FL45).
  void sgRevCodeDblClick(int row, int column);
  // The calendar of the service dates while it is open, else null.
  QCalendarWidget* ServiceDatePicker() const { return FClaim->ServiceDatePicker(); }

  TClaimBoxBinder& Boxes() { return *FBoxes; }
  TClaimLineGrid& LineGrid() { return *FLines; }
  QScrollArea* ScrollBox() const { return sbxMain; }
  QWidget* Canvas() const { return FCanvas; }
  QString StatusText() const { return FClaim->Status(); }
  TKRVDatabase* Database() const;

  QPushButton *btnTypeOfBill, *btnFedTaxUnLock, *btnFedTaxLock;
  QMenu* popHelp = nullptr;
  // What a row button under the pointer does to its line; hidden over the form.
  QLabel* lblMaskDelete = nullptr;

 protected:
  // Activation: the totals recomputed, New disabled, the main window's
  // Sections menu shown while this screen is up.
  void showEvent(QShowEvent* event) override;

 private:
  void ShowSectionsMenu(bool visible);
  void BuildScreen();
  void PlaceLineGrid();
  // The hover caption of the line buttons (lblMaskDelete).
  void BuildLineButtonCaption();
  // Tab and Shift+Tab follow the form's focus order over boxes, buttons and the line grid.
  void ChainFocusOrder();
  void BoxExited(const QString& name, bool typedIn);
  void AddPatient();
  void AddProvider(const char* nameBox, const char* addressBox, const char* cityBox, const char* phoneBox);
  void AddPayer(const QString& box);
  void AddOtherProvider(int line);
  void Message(const QString& text);
  void ResetToNewClaim();

  QScrollArea* sbxMain = nullptr;
  QWidget* FCanvas = nullptr;
  TClaimBoxBinder* FBoxes = nullptr;
  TClaimLineGrid* FLines = nullptr;
  // What this screen does alike with the tabbed editor.
  std::unique_ptr<TClaimScreenController> FClaim;
};
