/*
 * Builds the UB04 claim entry screen: a scrollable form picture with text boxes and a line grid
 * laid over it at fixed pixel positions. BuildScreen creates the parts and ties their callbacks to
 * a claim controller, which does the loading, saving, picking and status work, while the screen
 * itself keeps the layout, the focus order, the revenue code check and the adding of new patients,
 * providers and payers to the database. FormCreate fills the claim afterwards, so the constructor
 * must have built everything by then. The claim and its flags live in the shared claim session,
 * and a file-wide pointer tells the rest of the program which screen is open.
 */
#include "app/claims/ClaimOriginal.h"

#include <QAction>
#include <QCalendarWidget>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "app/claims/ClaimBoxBinder.h"
#include "app/claims/ClaimCodeCheck.h"
#include "app/claims/ClaimFormImage.h"
#include "app/claims/ClaimHelp.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimScreen.h"
#include "app/claims/ClaimScreenSteps.h"
#include "app/claims/ClaimSession.h"
#include "app/claims/ClaimStore.h"
#include "app/claims/PayerSourcePicker.h"
#include "app/claims/TypeOfBill.h"
#include "app/shell/AppText.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/Dialogs.h"
#include "app/shell/FormBaseMain.h"
#include "app/shell/Globals.h"
#include "app/shell/ModuleRegistry.h"
#include "app/shell/ShellHooks.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVSession.h"
#include "platform/dataset/KRVField.h"

namespace {

// The screen that is open now, set in FormCreate and dropped in FormClose. Being a QPointer it
// also turns null by itself when the widget is destroyed, so a reader gets null rather than a
// dangling address.
QPointer<TfrmClaimOriginal> gOpenScreen;

// Runs `OnEvent` for the events of the objects it watches (the event goes on).
class TEventWatch : public QObject {
 public:
  // The parent owns the filter, so it needs no delete. The callback may run for as long as the
  // watched objects live, and whatever it captures must last that long too.
  explicit TEventWatch(QObject* parent, std::function<void(QObject*, QEvent*)> onEvent)
      : QObject(parent), FOnEvent(std::move(onEvent)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    FOnEvent(watched, event);
    return false;
  }

 private:
  std::function<void(QObject*, QEvent*)> FOnEvent;
};

// The canvas of the scroll box: the form picture with the boxes on it.
class TFormCanvas : public QWidget {
 public:
  explicit TFormCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName("imgFormbckgrnd");
    setFixedSize(962, kClaimFormSize.height());
    // Without tracking, Qt sends move events only while a mouse button is held, and OnMouseMove
    // would not notice plain hovering.
    setMouseTracking(true);
  }
  // The pointer moved over the picture itself.
  std::function<void()> OnMouseMove;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override {
    if (OnMouseMove) OnMouseMove();
    QWidget::mouseMoveEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // White fills whatever the picture leaves uncovered. The picture is drawn from the top left
    // corner, so the fixed coordinates used for boxes, buttons and rules count from the corner of
    // the form.
    p.fillRect(rect(), Qt::white);
    p.drawImage(QPoint(0, 0), ClaimFormImage());
  }
};

// Query parameters are set from a std::string, so the Unicode text of a box passes through here
// before it goes into a statement.
std::string Ansi(const QString& s) { return QStringToAnsi(s); }

}  // namespace

TfrmClaimOriginal::TfrmClaimOriginal(QWidget* parent)
    : TfrmBaseSDI(parent, QStringLiteral("TfrmClaimOriginal")) {
  setWindowTitle(QStringLiteral("UB04 Claim - Form Entry"));
  resize(1127, 987);
  BuildScreen();
}

TfrmClaimOriginal::~TfrmClaimOriginal() {
  // A newer claim screen keeps the state it set.
  if (gOpenScreen == this || gOpenScreen.isNull()) {
    TClaimSession& s = ClaimSession();
    // The session is reset here only if this screen is still the registered one and the session
    // still has its form open. After a normal FormClose the pointer is null and this step is
    // skipped, so the session is not cleared a second time.
    if (s.ClaimFormOpen && (gOpenScreen == this)) {
      s.ClaimClosed();
      s.ClaimFormOpen = false;
    }
  }
  ShowSectionsMenu(false);
  // The controller was built on FBoxes and FLines, so it goes while both still exist.
  FClaim.reset();
  // The boxes go first, so nothing they do while they go reaches this screen.
  FLines->OnCellMoved = nullptr;
  // FLines belongs to the canvas and outlives this destructor body; Qt deletes it later with the
  // child widgets. Its callbacks capture this screen and use FBoxes and FClaim, which are gone by
  // then, so they are emptied first.
  FLines->OnCellPick = nullptr;
  FLines->OnRevenueCodeEdited = nullptr;
  FLines->OnLinesEdited = nullptr;
  FLines->OnTotalsChanged = nullptr;
  delete FBoxes;
  FBoxes = nullptr;
}

void TfrmClaimOriginal::Register() {
  TModuleEntry entry;
  entry.Index = kModuleIndex;
  entry.ClassName = QStringLiteral("TfrmClaimOriginal");
  entry.CreateDocked = [](TfrmBaseMain* mainForm) -> TfrmBaseSDI* {
    return TfrmBaseSDI::CreateDocked<TfrmClaimOriginal>(mainForm, QStringLiteral("UB04 Claim - Form Entry"));
  };
  RegisterModule(entry);
  // The pointer is read at each call and not at registration, so the service answers with the
  // current screen, or null when none is open.
  ClaimServices().ClaimOriginal = []() -> QWidget* { return gOpenScreen.data(); };
}

TfrmClaimOriginal* TfrmClaimOriginal::OpenScreen() { return gOpenScreen.data(); }

// Gives null when there is no default session. The methods that add master data and the revenue
// code check test for this and then leave without a message.
TKRVDatabase* TfrmClaimOriginal::Database() const {
  TKRVSession* session = KRVSessionList().DefaultSession();
  return session ? session->FindDatabase(DatabaseName) : nullptr;
}

void TfrmClaimOriginal::BuildScreen() {
  auto* layout = new QVBoxLayout(pnlClient);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* strip = new QWidget(pnlClient);
  strip->setObjectName("pnlShortCutHelp");
  // The hints wrap onto a second line in a narrow window rather than being
  // cut at its edge or widening the main window past the screen; a hint
  // itself never breaks.
  strip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
  auto* stripLayout = new QHBoxLayout(strip);
  stripLayout->setContentsMargins(4, 2, 4, 2);
  // The blanks inside a hint become no-break spaces, while the four blanks that join the hints
  // stay ordinary ones. The label can therefore wrap between "F1 : Help" and "Save : CTRL+S" but
  // not inside either.
  QStringList hints;
  for (const char* text : {"Available Shortcut", "F1 : Help", "Save : CTRL+S", "Print : CTRL+P",
                           "Date Picker / Dropdown List : CTRL+D", "Contextual Help : CTRL+H", "Next Section : ALT+D",
                           "Add Page : CTRL+A"})
    hints << QString::fromLatin1(text).replace(QLatin1Char(' '), QChar(0x00A0));
  auto* lblShortCuts = new QLabel(hints.join(QStringLiteral("    ")), strip);
  lblShortCuts->setObjectName("lblShortCuts");
  lblShortCuts->setWordWrap(true);
  lblShortCuts->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
  stripLayout->addWidget(lblShortCuts, 1);
  layout->addWidget(strip);

  sbxMain = new QScrollArea(pnlClient);
  sbxMain->setObjectName("sbxMain");
  sbxMain->setBackgroundRole(QPalette::Base);
  // The canvas keeps its fixed size and the area scrolls over it. A resizable widget would follow
  // the window, but the coordinates on the form do not scale.
  sbxMain->setWidgetResizable(false);
  FCanvas = new TFormCanvas(sbxMain);
  layout->addWidget(sbxMain, 1);

  TClaimSession& session = ClaimSession();
  // The line grid first, so the boxes of the totals line lie above its area.
  FLines = new TClaimLineGrid(session.Claim, false, FCanvas);
  PlaceLineGrid();
  FBoxes = new TClaimBoxBinder(session.Claim, this);
  FBoxes->Build(FCanvas, true);
  FBoxes->SelectAllOnClick = true;
  FBoxes->ClaimReady = [] { return ClaimSession().ClaimReady; };
  // FClaim is still empty at this point. The lambdas capture the screen and look FClaim up when
  // they run, so they may be set now, but nothing may trigger them before the controller is
  // created further down.
  FBoxes->OnStatus = [this](const QString& text) { FClaim->SetStatus(text); };
  FBoxes->OnEdited = [] { ClaimSession().ClaimEdited = true; };
  FBoxes->OnDoubleClick = [this](const QString& name) { BoxDoubleClicked(name); };
  FBoxes->OnExit = [this](const QString& name, bool typed) { BoxExited(name, typed); };
  FBoxes->OnMessage = [this](const QString& text, const QString&) { Message(text); };
  FBoxes->OnHelpKey = [this] { ContextHelp(FBoxes->HelpControl); };
  TClaimScreenTraits traits;
  traits.LoadedAmounts = TLineAmountShape::TwoDecimals;
  traits.TakenKey = TTakenKeyAnswer::Renumber;
  traits.PatientAlwaysFillsFL38 = true;
  traits.InsuranceTakesPickedCode = true;
  traits.ProviderPickUnlocksFL05 = true;
  traits.CodeListsFiltered = true;
  traits.CalendarFromGridRight = -350;
  // Two digits each for month, day and year: 5 March 2024 becomes 030524.
  traits.ServiceDateFormat = QStringLiteral("MMddyy");
  // Needs FBoxes and FLines to exist, as both are dereferenced here. The database is handed over
  // as a function, so it is looked up at each use and a database opened or closed later is
  // noticed.
  FClaim = std::make_unique<TClaimScreenController>(
      *this, *FBoxes, *FLines, traits, [this] { return Database(); },
      [this](const QString& name) { return ListOpenedBy(name); });
  FClaim->OnProviderFilledFL01 = [this] { LockFedTax(false); };
  FLines->OnLinesEdited = [] { ClaimSession().ClaimEdited = true; };
  FLines->OnTotalsChanged = [this](const QString& c, const QString& n) { FClaim->ShowTotals(c, n); };
  // The lines' section is followed by the payers' (FL50).
  FLines->OnNextSection = [this] {
    if (QWidget* next = FBoxes->Widget(QStringLiteral("edt_50A"))) next->setFocus(Qt::OtherFocusReason);
  };
  FLines->OnCellMoved = [this](int row, int column) {
    // A grid column has its own help number and status text. Storing the number in the box binder
    // lets context help treat the grid like a box.
    FBoxes->HelpPending = true;
    FBoxes->HelpNumber = QString::fromLatin1(LineColumnHelpNumber(column));
    FClaim->SetStatus(QString::fromLatin1(LineColumnStatusText(column)));
    // A revenue code typed on this screen is checked once the cursor stands
    // right of its description.
    if (gRevCodeChanged && column >= lcFL44) CodeCheck(row);
  };
  // An edit only raises the flag; the check waits for the cursor to pass the description column.
  // That gives the user the chance to type a description first, which CodeCheck then takes into
  // account.
  FLines->OnRevenueCodeEdited = [](int) { gRevCodeChanged = true; };
  FLines->OnCellPick = [this](int row, int column) { sgRevCodeDblClick(row, column); };

  // FL38 captions.
  const char* captions[] = {"Name", "Address", "City", "State", "Zipcode"};
  const char* names[] = {"lblName", "lblAddress", "lblCity", "lblState", "lblZip"};
  for (int i = 0; i < 5; ++i) {
    auto* l = new QLabel(QString::fromLatin1(captions[i]), FCanvas);
    l->setObjectName(names[i]);
    QFont f(QStringLiteral("Courier New"));
    f.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")});
    f.setPixelSize(11);
    l->setFont(f);
    l->setStyleSheet("color: grey");
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The captions stand 17 pixels apart and are 16 high, which leaves a gap of one pixel: their
    // tops are 217, 234, 251, 268 and 285.
    l->setGeometry(8, 217 + 17 * i, 51, 16);
  }
  // The dollars/cents rules of the amount boxes.
  auto rule = [this](const char* name, int x, int top, int height) {
    auto* line = new QFrame(FCanvas);
    line->setObjectName(name);
    line->setGeometry(x, top, 1, height);
    line->setStyleSheet("border-left: 1px dotted rgb(237,28,36)");
    // The rule is drawn across the amount boxes, so clicks have to pass through it to the box
    // beneath.
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
  };
  rule("pnlDelimiterFL39", 592, 233, 71);
  rule("pnlDelimiterFL40", 733, 233, 71);
  rule("pnlDelimiterFL41", 872, 233, 71);
  rule("pnlDelimiterFL54", 558, 751, 53);
  rule("pnlDelimiterFL55", 679, 751, 53);

  btnTypeOfBill = new QPushButton("...", FCanvas);
  btnTypeOfBill->setObjectName("btnTypeOfBill");
  btnTypeOfBill->setGeometry(876, 37, 17, 17);
  connect(btnTypeOfBill, &QPushButton::clicked, this, &TfrmClaimOriginal::btnTypeOfBillClick);
  btnFedTaxUnLock = new QPushButton(FCanvas);
  btnFedTaxUnLock->setObjectName("btnFedTaxUnLock");
  btnFedTaxUnLock->setToolTip(QStringLiteral("Unlock the box"));
  btnFedTaxUnLock->setText(QStringLiteral("U"));
  btnFedTaxUnLock->setGeometry(636, 71, 19, 19);
  btnFedTaxLock = new QPushButton(FCanvas);
  btnFedTaxLock->setObjectName("btnFedTaxLock");
  btnFedTaxLock->setToolTip(QStringLiteral("Lock the box"));
  btnFedTaxLock->setText(QStringLiteral("L"));
  btnFedTaxLock->setGeometry(636, 71, 19, 19);
  btnFedTaxLock->hide();
  connect(btnFedTaxUnLock, &QPushButton::clicked, this, [this] { LockFedTax(false); });
  connect(btnFedTaxLock, &QPushButton::clicked, this, [this] { LockFedTax(true); });
  // Both buttons share the spot at 636, 71, so just one of them may show. True means the box is
  // locked, and then the unlock button is offered; false shows the lock button. The state at the
  // start, with the lock button hidden, matches a locked box.
  FBoxes->OnFedTaxLock = [this](bool enable) {
    btnFedTaxUnLock->setVisible(enable);
    btnFedTaxLock->setVisible(!enable);
  };
  btnFedTaxUnLock->raise();
  btnFedTaxLock->raise();
  sbxMain->setWidget(FCanvas);
  // Runs only now because it needs the boxes, the grid, the page buttons and the three buttons
  // made above. A widget added after this call is missing from the tab chain.
  ChainFocusOrder();
  BuildLineButtonCaption();
  connect(actFilePrint, &QAction::triggered, this, &TfrmClaimOriginal::actFilePrintExecute);
  connect(actHelpContext, &QAction::triggered, this, [this] { actHelpContextExecute(); });

  // The box menu: help, the clipboard and print.
  TClaimBoxMenuCommands commands;
  commands.Help = [this] { ContextHelp(FBoxes->HelpControl); };
  commands.Cut = [this] { actEditCutExecute(); };
  commands.Copy = [this] { actEditCopyExecute(); };
  commands.Paste = [this] { actEditPasteExecute(); };
  commands.Print = [this] { actFilePrintExecute(); };
  // The test keeps out edt_04, edtD_CreationDate and the boxes marked as disabled; it accepts the
  // others.
  popHelp = MakeClaimBoxMenu(this, *FBoxes, commands, [](const TClaimBox& box) {
    const QString n = box.NameText();
    return n != "edt_04" && n != "edtD_CreationDate" && !box.Disabled;
  });
}

void TfrmClaimOriginal::BuildLineButtonCaption() {
  lblMaskDelete = new QLabel(FCanvas);
  lblMaskDelete->setObjectName("lblMaskDelete");
  QFont bold = lblMaskDelete->font();
  bold.setBold(true);
  lblMaskDelete->setFont(bold);
  lblMaskDelete->setAlignment(Qt::AlignCenter);
  // The label is raised above the grid while it shows, so it must let the pointer through or it
  // would take clicks and moves meant for the grid.
  lblMaskDelete->setAttribute(Qt::WA_TransparentForMouseEvents);
  lblMaskDelete->hide();
  // Over a row button: the label stands just above the button's top,
  // across the grid, and says what the button does to its line.
  auto* watch = new TEventWatch(this, [this](QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseMove && event->type() != QEvent::Enter) return;
    // The cast holds because the filter is installed on QPushButtons alone, in the loop below.
    // Watching another kind of widget with it would break this.
    auto* button = static_cast<QPushButton*>(watched);
    const int n = button->property("Tag").toInt();
    const QString name = button->objectName();
    QString caption;
    if (name.startsWith(QLatin1String("btnDelRev"))) caption = QStringLiteral("DELETE THIS LINE");
    else if (name.startsWith(QLatin1String("btnInsertLine"))) caption = QStringLiteral("INSERT NEW LINE HERE");
    else caption = QStringLiteral("DUPLICATE LINE %1 HERE").arg(n - 1);
    // The button's own position counts from the line widget, but the label is a child of the
    // canvas, hence the mapping to canvas coordinates.
    const int top = button->mapTo(FCanvas, QPoint(0, 0)).y() - 2;
    lblMaskDelete->setGeometry(kClaimLineArea.left(), top, kClaimLineArea.width(), 19);
    lblMaskDelete->setText(caption);
    lblMaskDelete->show();
    lblMaskDelete->raise();
  });
  // PlaceLineGrid has already moved the page buttons onto the canvas, so the direct children left
  // here are the row buttons. The Tag test leaves out a button that has no line number.
  for (QPushButton* b : FLines->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
    if (b->property("Tag").toInt() > 0) {
      b->setMouseTracking(true);
      b->installEventFilter(watch);
    }
  // The caption goes away once the pointer is over the bare picture. The next move over a row
  // button sets its text and shows it again.
  static_cast<TFormCanvas*>(FCanvas)->OnMouseMove = [this] {
    lblMaskDelete->clear();
    lblMaskDelete->hide();
  };
}

void TfrmClaimOriginal::ChainFocusOrder() {
  // The boxes, the buttons and the line grid share one order: the grid
  // between FL41 d and FL49, the type-of-bill button after FL04, the page
  // buttons after FL49; the row buttons and the FL05 unlock button last.
  std::vector<std::pair<int, QWidget*>> order;
  // Each widget is paired with its place in the order. The fixed numbers below are on the same
  // scale as TabOrder in the box table, so renumbering that table means changing them as well.
  for (const TClaimBox& box : ClaimBoxes())
    if (QWidget* w = FBoxes->Widget(box.NameText())) order.emplace_back(box.TabOrder, w);
  order.emplace_back(12, btnTypeOfBill);
  order.emplace_back(15, btnFedTaxLock);
  order.emplace_back(107, FLines->Grid());
  const std::pair<const char*, int> pageButtons[] = {{"btnAddPage", 109}, {"btnPriorPage", 110}, {"btnNextPage", 111}};
  for (const auto& [name, tab] : pageButtons)
    if (auto* b = FCanvas->findChild<QPushButton*>(QLatin1String(name))) order.emplace_back(tab, b);
  // Three buttons on each of 22 rows take 66 numbers, 270 to 335, which stays below the 337 of the
  // unlock button. More rows or buttons would run past it.
  int rowButtonTab = 270;
  // Relies on PlaceLineGrid having moved the page buttons to the canvas. If they were still
  // children of FLines they would enter the list twice.
  for (QPushButton* b : FLines->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) order.emplace_back(rowButtonTab++, b);
  order.emplace_back(337, btnFedTaxUnLock);
  // A stable sort keeps widgets with equal numbers in the order they were added, so a box comes
  // before a button that shares its number.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QWidget* previous = nullptr;
  for (const auto& [tab, w] : order) {
    // A widget that takes no focus is left out, and the chain links its neighbours directly. The
    // previous widget is kept as it is for the next round.
    if (w->focusPolicy() == Qt::NoFocus) continue;
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

void TfrmClaimOriginal::actFilePrintExecute() {
  // Saved first: a refused save prints nothing.
  PrintClaimFromScreen(this, [this] { return SaveClaim(); });
}

void TfrmClaimOriginal::PlaceLineGrid() {
  const QPoint origin = kClaimLineArea.topLeft();
  // While a layout is in place it would move the grid back at the next resize and undo the
  // positions set here. Deleting a null layout does nothing.
  delete FLines->layout();
  // The widget reaches from the left of the line area to the canvas edge at 962. It is wider than
  // the grid, which leaves room for the row buttons on the right.
  FLines->setGeometry(origin.x(), origin.y(), 962 - origin.x(), kClaimLineArea.height());
  // The grid covers the form's line area: 22 rows at the form's pitch of 18 pixels.
  QTableWidget* grid = FLines->Grid();
  grid->move(0, 0);
  grid->setFrameShape(QFrame::NoFrame);
  // The minimum is set along with the default because a style may ask for rows taller than the
  // form's pitch, and the rows would then drift off the printed lines. At 18 pixels, 22 rows take
  // 396.
  grid->verticalHeader()->setMinimumSectionSize(kClaimLinePitch);
  grid->verticalHeader()->setDefaultSectionSize(kClaimLinePitch);
  grid->setFixedSize(kClaimLineArea.size());
  for (QLabel* l : FLines->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    if (l->objectName().isEmpty()) l->hide();
  // The row buttons at x 902, 921 and 940 on the form, each level with its row.
  FLines->SetRowButtonsLeft(890);
  // The page labels and buttons stand on the form's footer line.
  auto place = [this](QWidget* w, int x, int y, int width, int height) {
    // Changing the parent hides a widget in Qt, so show must follow. Position and size then count
    // from the canvas and no longer from the line widget.
    w->setParent(FCanvas);
    w->setGeometry(x, y, width, height);
    w->show();
  };
  place(FLines->CurPageLabel(), 108, 717, 20, 15);
  place(FLines->TotPageLabel(), 172, 717, 20, 15);
  if (auto* b = FLines->findChild<QPushButton*>("btnAddPage")) place(b, 208, 717, 81, 16);
  if (auto* b = FLines->findChild<QPushButton*>("btnPriorPage")) place(b, 295, 717, 33, 16);
  if (auto* b = FLines->findChild<QPushButton*>("btnNextPage")) place(b, 327, 717, 33, 16);
}



// Three groups of eight bits packed into one number, lowest group first, which gives 0x0F5FC5.
void TfrmClaimOriginal::SetupToolbar() { SetToolbarButtons(0xC5 | (0x5F << 8) | (0x0F << 16)); }

void TfrmClaimOriginal::FormCreate() {
  TfrmBaseSDI::FormCreate();
  SetSaveEnabled(true);
  // Set before the claim is filled, so code that asks for the open screen during loading already
  // finds this one.
  gOpenScreen = this;
  // The controller gets both ways to begin, loading a claim or starting an empty one, and calls
  // the one that fits.
  FClaim->FillOnOpening(false, [this] { LoadClaim(); }, [this] { FClaim->StartNewClaim(); });
  if (QWidget* first = FBoxes->Widget("edt_01A")) first->setFocus();
}


void TfrmClaimOriginal::LoadClaim() { FClaim->LoadClaim(); }

bool TfrmClaimOriginal::SaveClaim() { return FClaim->SaveClaim(); }

bool TfrmClaimOriginal::btnMTBCommitClick() {
  TfrmBaseSDI::btnMTBCommitClick();
  // A claim that was not saved (a required box empty, a value refused, an
  // error) stays on the screen to be mended; a saved one gives way to an
  // empty new claim.
  if (!SaveClaim()) return false;
  ResetToNewClaim();
  return true;
}

void TfrmClaimOriginal::ResetToNewClaim() {
  FClaim->ResetToNewClaim();
  ClaimSession().ClaimTabOpen = false;
  // A provider pick or the user may have left the box unlocked on the last claim; a new claim
  // starts with it locked.
  LockFedTax(true);
  if (QWidget* first = FBoxes->Widget("edt_01A")) first->setFocus();  // Leaving the box the user was in is no change of the new claim.
  ClaimSession().ClaimEdited = false;
}

bool TfrmClaimOriginal::FormCloseQuery() { return FClaim->FormCloseQuery(); }

void TfrmClaimOriginal::CancelEdits() {}

void TfrmClaimOriginal::FormClose(bool& freeForm) {
  TfrmBaseSDI::FormClose(freeForm);
  FClaim->CloseLists();
  TClaimSession& s = ClaimSession();
  s.ClaimClosed();
  s.ClaimFormOpen = false;
  // The comparison protects a newer screen that has registered itself in the meantime. Clearing
  // the pointer also tells the destructor that the session has been dealt with.
  if (gOpenScreen == this) gOpenScreen = nullptr;
}

void TfrmClaimOriginal::Message(const QString& text) { FClaim->Message(text); }

void TfrmClaimOriginal::LockFedTax(bool enable) { FBoxes->LockFedTax(enable); }

void TfrmClaimOriginal::FillDX(const QString& boxName) { FClaim->FillDX(boxName); }

void TfrmClaimOriginal::actHelpContextExecute() { ContextHelp(FBoxes->HelpControl); }

void TfrmClaimOriginal::ContextHelp(QWidget* control) {
  if (const std::optional<QString> title = ShowClaimContextHelp(this, Database(), *FBoxes, control)) FClaim->SetStatus(*title);
}

// Answers with the class name of the list window that belongs to a box, or an empty string if the
// box is unknown or has no list. The tests run from top to bottom and the first match wins, so
// edt_50B gives TfrmInsurance.
QString TfrmClaimOriginal::ListOpenedBy(const QString& boxName) const {
  const TClaimBox* box = FindClaimBox(boxName);
  if (!box) return {};
  const QString n = box->NameText();
  // A locator that is not a whole number turns into 0. No test by number matches then, and only
  // the tests by box name can still find a list.
  const int fl = QString::fromLatin1(box->Locator).toInt();
  auto is = [&](std::initializer_list<const char*> names) {
    for (const char* x : names)
      if (n.compare(QLatin1String(x), Qt::CaseInsensitive) == 0) return true;
    return false;
  };
  if (is({"edt_08A", "edt_08B", "edt_09A", "edt_09B", "edt_09C", "edt_09D", "edt_09E"})) return "TfrmPatient";
  if (is({"edt_01A", "edt_02A"})) return "TfrmProvider";
  if (is({"edt_38A"})) return "TdlgSelectPayer";
  if (is({"edt_50A", "edt_50B", "edt_50C"})) return "TfrmInsurance";
  if ((fl == 67 && n.startsWith("edt_")) || fl == 69 || fl == 70) return "TfrmDiagnosis";
  if (fl == 71) return "TfrmPPS";
  if (fl == 72 && n.startsWith("edt_")) return "TfrmECI";
  if (fl == 74 && box->Kind == bkEdit) return "TfrmDiagProc";
  // The four boxes ending in 2 open no list. edt_786 and edt_796 are left out here as well, but
  // the next test gives them the same class whatever their kind.
  if (fl >= 76 && fl <= 79 && box->Kind == bkEdit && !is({"edt_762", "edt_772", "edt_782", "edt_792"}) &&
      !is({"edt_786"}) && !is({"edt_796"}))
    return "TfrmProvider2";
  if (is({"edt_786", "edt_796"})) return "TfrmProvider2";
  if (fl == 81) return "TfrmCodeCodes";
  return {};
}

void TfrmClaimOriginal::BoxDoubleClicked(const QString& boxName) { FClaim->BoxDoubleClicked(boxName); }


void TfrmClaimOriginal::ApplyPick(const TPickResult& pick) {
  // A list window can deliver its pick late. Once FormClose has marked the form as closed, the
  // pick is dropped instead of changing a claim that is no longer shown.
  if (ClaimSession().ClaimFormOpen) FClaim->ApplyPick(pick);
}

void TfrmClaimOriginal::BoxExited(const QString& name, bool typedIn) {
  // Master data is added only from boxes the user typed into.
  if (!typedIn) return;
  RunGuarded(this, [&] {
    // Each group of boxes has one box whose exit triggers the adding. The method then reads the
    // rest of the group from the screen, so a group filled in another order is added only when
    // this box is left after typing.
    if (name == "edtD_10") AddPatient();
    else if (name == "edt_01D") AddProvider("edt_01A", "edt_01B", "edt_01C", "edt_01D");
    else if (name == "edt_02D") AddProvider("edt_02A", "edt_02B", "edt_02C", "edt_02D");
    else if (name == "edt_50A" || name == "edt_50B" || name == "edt_50C") AddPayer(name);
    else if (name == "edt_765") AddOtherProvider(1);
    else if (name == "edt_775") AddOtherProvider(2);
    else if (name == "edt_785") AddOtherProvider(3);
    else if (name == "edt_795") AddOtherProvider(4);
  });
}

void TfrmClaimOriginal::AddPatient() {
  TKRVDatabase* db = Database();
  const QString digits = FBoxes->Text("edtD_10");
  const QString name = FBoxes->Text("edt_08B");
  if (!db || digits.isEmpty() || name.isEmpty()) return;
  // Only a whole calendar date (and values the save takes) makes a patient.
  if (!ClaimBoxesTaken(this, *FBoxes, {"edtD_10", "edt_08A", "edt_08B", "edt_09A", "edt_09B", "edt_09C", "edt_09D",
                                       "edt_09E", "edt_11"}))
    return;
  // The patient keeps the year as typed, all four digits. A row stored
  // with two (added before) is this patient when its year reads as the
  // one typed (ExpandShortDate), as a pick reads it.
  const QString birth = digits.left(2) + "/" + digits.mid(2, 2) + "/" + digits.mid(4);
  // Take 03151948. The short form 031548 is expanded, and if that gives 03151948 again the search
  // also accepts 03/15/48. With 03151848 and an expansion to 1948 the two differ, so shortBirth
  // equals birth and only the full date matches.
  const QString shortDigits = digits.left(4) + digits.right(2);
  const QString shortBirth = digits.size() == 8 && ExpandShortDate(shortDigits) == digits
                                 ? digits.left(2) + "/" + digits.mid(2, 2) + "/" + digits.right(2)
                                 : birth;
  TKRVQuery find;
  find.SetDatabaseName(db->DatabaseName());
  find.SetSQL("Select * From tblPatient Where (FL10 = :BIRTH OR FL10 = :SHORTBIRTH) AND FL08_b = :NAME");
  find.ParamByName("BIRTH").SetAsString(Ansi(birth));
  find.ParamByName("SHORTBIRTH").SetAsString(Ansi(shortBirth));
  find.ParamByName("NAME").SetAsString(Ansi(name));
  find.Open();
  find.First();
  const bool known = !find.Eof();
  find.Close();
  // Birth date and name decide whether the patient is known. A known patient is left as stored,
  // even if the address on the claim differs.
  if (known) return;
  TKRVQuery add;
  add.SetDatabaseName(db->DatabaseName());
  add.SetSQL(
      "Insert Into tblPatient (FL08_A, FL08_B, FL09_A, FL09_B, FL09_C, FL09_D, FL09_E, FL10, FL11) "
      "Values (:A, :B, :C, :D, :E, :F, :G, :H, :I)");
  const char* boxes[] = {"edt_08A", "edt_08B", "edt_09A", "edt_09B", "edt_09C", "edt_09D", "edt_09E"};
  const char* params[] = {"A", "B", "C", "D", "E", "F", "G"};
  // Boxes and parameters are matched by position, so the two arrays must keep the same order and
  // length. The date goes in separately as H because it is stored with slashes and not as the
  // plain digits of the box.
  for (int i = 0; i < 7; ++i) add.ParamByName(params[i]).SetAsString(Ansi(FBoxes->Text(boxes[i])));
  add.ParamByName("H").SetAsString(Ansi(birth));
  add.ParamByName("I").SetAsString(Ansi(FBoxes->Text("edt_11")));
  add.ExecSQL();
  Message(QStringLiteral("New Patient Successfully added."));
}

// Serves both the FL01 and the FL02 group, and both end up in the FL01 columns of tblProvider. The
// phone box must be filled, and a provider whose name is already stored is neither added again nor
// updated.
void TfrmClaimOriginal::AddProvider(const char* nameBox, const char* addressBox, const char* cityBox,
                                    const char* phoneBox) {
  TKRVDatabase* db = Database();
  if (!db || FBoxes->Text(phoneBox).isEmpty()) return;
  if (!ClaimBoxesTaken(this, *FBoxes, {nameBox, addressBox, cityBox, phoneBox})) return;
  const QString name = FBoxes->Text(nameBox);
  TKRVQuery find;
  find.SetDatabaseName(db->DatabaseName());
  find.SetSQL("Select * From tblProvider Where FL01_1 = :NAME");
  find.ParamByName("NAME").SetAsString(Ansi(name));
  find.Open();
  find.First();
  const bool known = !find.Eof();
  find.Close();
  if (known) return;
  TKRVQuery add;
  add.SetDatabaseName(db->DatabaseName());
  add.SetSQL("Insert Into tblProvider (FL01_1, FL01_2, FL01_3, FL01_4) Values (:A, :B, :C, :D)");
  add.ParamByName("A").SetAsString(Ansi(name));
  add.ParamByName("B").SetAsString(Ansi(FBoxes->Text(addressBox)));
  add.ParamByName("C").SetAsString(Ansi(FBoxes->Text(cityBox)));
  add.ParamByName("D").SetAsString(Ansi(FBoxes->Text(phoneBox)));
  add.ExecSQL();
  Message(QStringLiteral("New Provider Added to the database!"));
}

// Stores the name alone, so the other columns of the new row are left for the user to complete
// elsewhere.
void TfrmClaimOriginal::AddPayer(const QString& box) {
  TKRVDatabase* db = Database();
  const QString name = FBoxes->Text(box);
  if (!db || name.isEmpty() || !ClaimBoxesTaken(this, *FBoxes, {box})) return;
  TKRVQuery find;
  find.SetDatabaseName(db->DatabaseName());
  find.SetSQL("Select * From tblInsurance Where FL38_A = :NAME");
  find.ParamByName("NAME").SetAsString(Ansi(name));
  find.Open();
  find.First();
  const bool known = !find.Eof();
  find.Close();
  if (known) return;
  TKRVQuery add;
  add.SetDatabaseName(db->DatabaseName());
  add.SetSQL("Insert Into tblInsurance (FL38_A) Values (:NAME)");
  add.ParamByName("NAME").SetAsString(Ansi(name));
  add.ExecSQL();
  Message(QStringLiteral("New Insurer Added to the database!"));
}

void TfrmClaimOriginal::AddOtherProvider(int line) {
  TKRVDatabase* db = Database();
  const QString p = QStringLiteral("edt_7") + QString::number(5 + line);
  const QString first = FBoxes->Text(p + "5");
  if (!db || first.isEmpty() || !ClaimBoxesTaken(this, *FBoxes, {p + "5", p + "4", p + "1", p + "3", p + "2"})) return;
  const QString last = FBoxes->Text(p + "4");
  TKRVQuery find;
  find.SetDatabaseName(db->DatabaseName());
  find.SetSQL("Select * From tblProvider2 Where FL01_1 = :NAME");
  find.ParamByName("NAME").SetAsString(Ansi(last));
  find.Open();
  find.First();
  const bool known = !find.Eof();
  find.Close();
  if (known) return;
  TKRVQuery add;
  add.SetDatabaseName(db->DatabaseName());
  add.SetSQL(
      "Insert Into tblProvider2 (FL01_1, FL01_1B, PROVIDERNPI, PROVIDEREIN, PROVIDERQUALIFIER) "
      "Values (:LAST, :FIRST, :NPI, :EIN, :QUAL)");
  add.ParamByName("LAST").SetAsString(Ansi(last));
  add.ParamByName("FIRST").SetAsString(Ansi(first));
  add.ParamByName("NPI").SetAsString(Ansi(FBoxes->Text(p + "1")));
  add.ParamByName("EIN").SetAsString(Ansi(FBoxes->Text(p + "3")));
  add.ParamByName("QUAL").SetAsString(Ansi(FBoxes->Text(p + "2")));
  add.ExecSQL();
  Message(QStringLiteral("New Provider Added to the database!"));
}

void TfrmClaimOriginal::btnTypeOfBillClick() { FClaim->btnTypeOfBillClick(); }

// Completes a typed revenue code. A code found in the database puts its description into the row;
// an unknown one is added with an empty description and the user is told. A row outside the grid,
// or a code that needs no check, changes nothing.
void TfrmClaimOriginal::CodeCheck(int row) {
  QTableWidget* grid = FLines->Grid();
  if (row < 0 || row >= grid->rowCount()) return;
  const QString code = grid->item(row, lcFL42)->text();
  if (!RevenueCodeNeedsCheck(code, grid->item(row, lcFL43)->text())) return;
  TKRVDatabase* db = Database();
  if (!db) return;
  RunGuarded(this, [&] {
    if (const std::optional<QString> description = LookUpRevenueCode(*db, code)) {
      grid->item(row, lcFL43)->setText(*description);
      FLines->UpdateTemp();
      return;
    }
    AddRevenueCode(*db, code, QString());
    Message(QString::fromLatin1(kNewCodesAddedMessage));
  });
}

void TfrmClaimOriginal::sgRevCodeDblClick(int row, int column) { FClaim->sgRevCodeDblClick(row, column); }

void TfrmClaimOriginal::ShowSectionsMenu(bool visible) {
  auto* main = dynamic_cast<TfrmBaseToolbar*>(window());
  // The cast gives null if the top window is not a toolbar form. A screen that stands in its own
  // window is its own top window, and the test against this keeps it from changing its own menu.
  if (main && main != this && main->mnuSections) main->mnuSections->menuAction()->setVisible(visible);
}

void TfrmClaimOriginal::showEvent(QShowEvent* event) {
  TfrmBaseSDI::showEvent(event);
  // Activation: the totals anew, New off (a claim is open), the Sections menu on.
  FLines->RefreshTotals();
  actFileNew->setEnabled(false);
  ShowSectionsMenu(true);
}
