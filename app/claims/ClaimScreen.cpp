#include "app/claims/ClaimScreen.h"

#include <QCalendarWidget>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QTableWidget>

#include <tuple>
#include <utility>

#include "app/claims/ClaimBoxBinder.h"
#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimSession.h"
#include "app/claims/ClaimStore.h"
#include "app/claims/PayerSourcePicker.h"
#include "app/claims/TypeOfBill.h"
#include "app/shell/Dialogs.h"
#include "app/shell/FormBaseMain.h"
#include "app/shell/FormBaseSDI.h"
#include "app/shell/ModuleRegistry.h"
#include "app/shell/PickReceiver.h"
#include "app/shell/ShellHooks.h"

namespace {

// Shows `box` (a total) as leaving out what `why` says: its text red and
// `why` as its tip; with `why` empty, as it was before.
void ShowLeftOut(QWidget* box, const QString& why) {
  static constexpr char kPlainPalette[] = "PlainPalette";
  static constexpr char kPlainTip[] = "PlainTip";
  const bool marked = box->property(kPlainPalette).isValid();
  if (why.isEmpty()) {
    if (!marked) return;
    box->setPalette(box->property(kPlainPalette).value<QPalette>());
    box->setToolTip(box->property(kPlainTip).toString());
    box->setProperty(kPlainPalette, QVariant());
    box->setProperty(kPlainTip, QVariant());
    return;
  }
  if (!marked) {
    box->setProperty(kPlainPalette, box->palette());
    box->setProperty(kPlainTip, box->toolTip());
  }
  QPalette palette = box->property(kPlainPalette).value<QPalette>();
  palette.setColor(QPalette::Text, QColor(TClaimLineGrid::kRefusedCharge));
  box->setPalette(palette);
  box->setToolTip(why);
}

}  // namespace

TClaimScreenController::TClaimScreenController(TfrmBaseSDI& screen, TClaimBoxBinder& boxes, TClaimLineGrid& lines,
                                               TClaimScreenTraits traits, std::function<TKRVDatabase*()> database,
                                               std::function<QString(const QString&)> listOpenedBy)
    : FScreen(screen),
      FBoxes(boxes),
      FLines(lines),
      FTraits(std::move(traits)),
      FDatabase(std::move(database)),
      FListOpenedBy(std::move(listOpenedBy)) {}

TClaimScreenController::~TClaimScreenController() { delete FTypeOfBill; }

void TClaimScreenController::SetStatus(const QString& text) {
  FStatus = text;
  if (TfrmBaseMain* main = FScreen.MainForm(); main && !main->sbMainPanels.isEmpty())
    main->sbMainPanels[0]->setText(text);
}

void TClaimScreenController::Message(const QString& text) {
  Dialogs().MessageBox(&FScreen, text, FScreen.windowTitle(), TMsgKind::Information, TMsgButtons::Ok);
}

void TClaimScreenController::ShowTotals(const QString& charges, const QString& nonCovered) {
  // The whole totals line is empty on every page but the last; FL49 keeps
  // its value for the save and the last page.
  FBoxes.Veil(QString::fromLatin1(kBoxTotalsRevenueCode), !FLines.Pages().OnLastPage());
  // A total that leaves out a charge the save refuses says so: red, the
  // refusal as its tip and in the status line.
  QString leftOut;
  for (auto [name, text, column] : {std::tuple{kBoxTotalCharges, charges, int(lcFL47)},
                                    std::tuple{kBoxTotalNonCovCharges, nonCovered, int(lcFL48)}}) {
    const QString uncounted = FLines.Pages().UncountedChargeMessage(column);
    if (leftOut.isEmpty()) leftOut = uncounted;
    if (auto* e = qobject_cast<QLineEdit*>(FBoxes.Widget(QString::fromLatin1(name)))) {
      const QSignalBlocker block(e);
      e->setText(text);
      ShowLeftOut(e, text.isEmpty() ? QString() : uncounted);
    }
  }
  // The status line tells it while it holds; once mended the words go.
  if (!leftOut.isEmpty())
    SetStatus(leftOut);
  else if (!FLeftOutShown.isEmpty() && FStatus == FLeftOutShown)
    SetStatus(QString());
  FLeftOutShown = leftOut;
}

void TClaimScreenController::StartNewClaim() {
  TClaimSession& s = ClaimSession();
  FTitleSuffix = QStringLiteral(" - New Claim");
  if (TfrmBaseMain* main = FScreen.MainForm()) main->pnlTitle->setText(FScreen.windowTitle() + FTitleSuffix);
  if (TKRVDatabase* db = Database()) RunGuarded(&FScreen, [&] { FBoxes.FillDefaultProvider(*db); });
  FBoxes.FillCreationDate(QDate::currentDate());
  s.ClaimReady = true;
}

void TClaimScreenController::FillOnOpening(bool tabbed, const std::function<void()>& loadClaim,
                                           const std::function<void()>& startNewClaim) {
  FBoxes.Db = Database();
  TClaimSession& s = ClaimSession();
  s.ClaimTabOpen = tabbed;
  s.ClaimFormOpen = !tabbed;
  if (s.EditClaim) {
    loadClaim();
  } else if (!s.ClaimReady) {
    s.Claim.Clear();
    FBoxes.LoadFromRecord();
    FLines.Reset();
    startNewClaim();
    s.EditClaim = false;
    FBoxes.SetText(QString::fromLatin1(kBoxTotalsRevenueCode), QStringLiteral("0001"));
  }
  // The defaults and the load are no change of the user's: an untouched
  // claim closes without asking to save it.
  FLines.UpdateTemp();
  s.ClaimEdited = false;
}

void TClaimScreenController::ResetToNewClaim() {
  // A list the saved claim opened would pick into the new one.
  CloseLists();
  TClaimSession& s = ClaimSession();
  s.CopyClaim = false;
  s.EditClaim = false;
  s.EditClaimID = -1;
  s.ClaimReady = false;
  s.Claim.Clear();
  FBoxes.LoadFromRecord();
  FBoxes.RestOpenStyled();
  FLines.Reset();
  StartNewClaim();
  FBoxes.SetText(QString::fromLatin1(kBoxTotalsRevenueCode), QStringLiteral("0001"));
  FLines.UpdateTemp();
  s.ClaimEdited = false;
}

void TClaimScreenController::LoadClaim() {
  FTitleSuffix = LoadClaimOnScreen(FScreen, Database(), FBoxes, FLines, FTraits.LoadedAmounts);
}

bool TClaimScreenController::SaveClaim() {
  return SaveClaimFromScreen(FScreen, Database(), FBoxes, FLines, FTraits.TakenKey);
}

bool TClaimScreenController::FormCloseQuery() {
  // A line typed in the page grid counts even when the focus never left
  // the grid (the navigation bar takes no focus).
  FLines.UpdateTemp();
  if (!ClaimSession().ClaimEdited) return true;
  return FScreen.ConfirmSaveChanges();
}

void TClaimScreenController::BoxDoubleClicked(const QString& boxName) {
  const QString list = FListOpenedBy(boxName);
  if (list.isEmpty()) {
    if (auto* e = qobject_cast<QLineEdit*>(FBoxes.Widget(boxName))) e->selectAll();
    return;
  }
  const TClaimBox* box = FindClaimBox(boxName);
  const int fl = QString::fromLatin1(box->Locator).toInt();
  TListAsk ask;
  ask.Box = box->NameText();
  if (list == "TdlgSelectPayer") {
    // The list chosen fills FL38 from the source chosen.
    TdlgSelectPayer dialog(&FScreen);
    dialog.OnChoice = [this, ask](const QString& source, const QString& listClass) mutable {
      ask.PayerSource = source;
      Ask(listClass, ask);
    };
    dialog.exec();
    return;
  }
  ask.ProviderForFL01 = list == "TfrmProvider" && fl == 1;
  ask.Line = fl >= 76 && fl <= 79 ? fl - 75 : (fl == 81 ? ask.Box.at(6).toUpper().unicode() - 'A' + 1 : 0);
  const bool codeList = list == "TfrmDiagnosis" || list == "TfrmPPS" || list == "TfrmECI" || list == "TfrmDiagProc";
  TClaimSession& s = ClaimSession();
  s.CodeListFilter = codeList && FTraits.CodeListsFiltered ? FBoxes.Text(boxName) : QString();
  // The list takes the filter while it is opened or brought to the front.
  Ask(list, ask);
  s.CodeListFilter.clear();
}

void TClaimScreenController::Ask(const QString& listClass, const TListAsk& ask) {
  FAskedBy[listClass] = ask;
  // The lists read what is asked from the claim state, which is this
  // session; each ask sets only what its own list reads there, so a list
  // asked before still finds the line it needs to take a pick. Which boxes
  // the pick fills is read from FAskedBy alone.
  TClaimSession& s = ClaimSession();
  s.PickTarget = ask.Box;
  if (ask.Line > 0) s.PickLine = ask.Line;
  if (listClass == "TfrmPatient" || listClass == "TfrmInsurance" || listClass == "TfrmProvider")
    s.PayerSource = ask.PayerSource;
  if (listClass == "TfrmProvider") s.ProviderForFL01 = ask.ProviderForFL01;
  OpenList(listClass);
}

void TClaimScreenController::OpenList(const QString& listClass) {
  RunGuarded(&FScreen, [&] {
    QWidget* list = nullptr;
    if (MainFormHooks().ShowPopup) {
      list = MainFormHooks().ShowPopup(listClass, &FScreen);
    } else if (const TModuleEntry* entry = FindModuleByClass(listClass); entry && entry->CreatePopup) {
      list = entry->CreatePopup(&FScreen);
      if (list) {
        list->show();
        list->activateWindow();
      }
    }
    if (list && !FLists.contains(list)) FLists << list;
  });
}

void TClaimScreenController::CloseLists() {
  FAskedBy.clear();
  const QList<QPointer<QWidget>> lists = std::exchange(FLists, {});
  for (const QPointer<QWidget>& list : lists)
    if (list) list->close();
}

void TClaimScreenController::FillDX(const QString& boxName) { FBoxes.SetText(boxName, ClaimSession().PickedCode); }

void TClaimScreenController::ApplyPick(const TPickResult& pick) {
  TListAsk ask;
  if (const auto asked = FAskedBy.constFind(pick.ListClass); asked != FAskedBy.constEnd()) {
    ask = *asked;
  } else {
    ask.Box = pick.TargetBox;
    ask.Line = pick.Line;
    ask.PayerSource = pick.PayerSource;
    ask.ProviderForFL01 = pick.TargetBox.compare("edt_01A", Qt::CaseInsensitive) == 0;
  }
  TClaimPickRules rules;
  rules.PatientAlwaysFillsFL38 = FTraits.PatientAlwaysFillsFL38;
  rules.InsuranceTakesPickedCode = FTraits.InsuranceTakesPickedCode;
  if (FTraits.ProviderPickUnlocksFL05)
    rules.ProviderFilledFL01 = [this] {
      if (OnProviderFilledFL01) OnProviderFilledFL01();
    };
  rules.FillDX = [this](const QString& box) { FillDX(box); };
  ApplyClaimPick(pick, ask, FBoxes, FLines, rules);
}

void TClaimScreenController::btnTypeOfBillClick() {
  auto* edit = qobject_cast<QLineEdit*>(FBoxes.Widget(QStringLiteral("edt_04")));
  if (!edit) return;
  if (!FTypeOfBill) FTypeOfBill = new TfrmTypeOfBill(&FScreen);
  auto* dialog = static_cast<TfrmTypeOfBill*>(FTypeOfBill);
  dialog->Prepare([this] { return FBoxes.Text(QStringLiteral("edt_04")); },
                  [this](const QString& text) { FBoxes.SetText(QStringLiteral("edt_04"), text); });
  dialog->PlaceBeside(edit);
  dialog->exec();
}

void TClaimScreenController::sgRevCodeDblClick(int row, int column) {
  if (column == lcFL42 || column == lcFL44) {
    // The list writes into the page grid's current row (ApplyPick).
    Ask(QString::fromLatin1(column == lcFL42 ? "TfrmCodes" : "TfrmProcedures"), {});
    return;
  }
  if (column != lcFL45) return;
  QTableWidget* grid = FLines.Grid();
  QDate start;
  if (!ServiceDateStart(grid->item(row, column)->text(), start)) {
    grid->setFocus(Qt::OtherFocusReason);
    Message(QString::fromLatin1(kServiceDateFormatMessage));
    return;
  }
  if (FCalendar) FCalendar->close();
  const QPoint at = grid->mapToGlobal(QPoint(grid->width() + FTraits.CalendarFromGridRight, 0));
  FCalendar = TClaimLineGrid::OpenServiceDateCalendar(&FScreen, at, start, [this, row, column](const QDate& date) {
    FLines.Grid()->item(row, column)->setText(date.toString(FTraits.ServiceDateFormat));
    FLines.UpdateTemp();
    ClaimSession().ClaimEdited = true;
  });
}
