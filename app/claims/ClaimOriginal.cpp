#include "app/claims/ClaimOriginal.h"

#include <QAction>
#include <QCalendarWidget>
#include <QDate>
#include <QHBoxLayout>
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

#include "app/claims/ClaimBoxBinder.h"
#include "app/claims/ClaimCodeCheck.h"
#include "app/claims/ClaimFormImage.h"
#include "app/claims/ClaimHelp.h"
#include "app/claims/ClaimLineGrid.h"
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

QPointer<TfrmClaimOriginal> gOpenScreen;

// The canvas of the scroll box: the form picture with the boxes on it.
class TFormCanvas : public QWidget {
 public:
  explicit TFormCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName("imgFormbckgrnd");
    setFixedSize(962, kClaimFormSize.height());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.drawImage(QPoint(0, 0), ClaimFormImage());
  }
};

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
    if (s.ClaimFormOpen && (gOpenScreen == this)) {
      s.ClaimClosed();
      s.ClaimFormOpen = false;
    }
  }
  ShowSectionsMenu(false);
  delete FTypeOfBill;
  // The boxes go first, so nothing they do while they go reaches this screen.
  FLines->OnCellMoved = nullptr;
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
  ClaimServices().ClaimOriginal = []() -> QWidget* { return gOpenScreen.data(); };
}

TfrmClaimOriginal* TfrmClaimOriginal::OpenScreen() { return gOpenScreen.data(); }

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
  strip->setFixedHeight(21);
  // The strip's texts are cut at the window's edge rather than widening the
  // main window past the screen.
  strip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  auto* stripLayout = new QHBoxLayout(strip);
  stripLayout->setContentsMargins(4, 0, 4, 0);
  stripLayout->setSpacing(12);
  for (const char* text : {"Available Shortcut", "F1 : Help", "Save : CTRL+S", "Print : CTRL+P",
                           "Date Picker / Dropdown List : CTRL+D", "Contextual Help : CTRL+H", "Next Section : ALT+D",
                           "Add Page : CTRL+A"})
    stripLayout->addWidget(new QLabel(QString::fromLatin1(text), strip));
  stripLayout->addStretch();
  layout->addWidget(strip);

  sbxMain = new QScrollArea(pnlClient);
  sbxMain->setObjectName("sbxMain");
  sbxMain->setBackgroundRole(QPalette::Base);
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
  FBoxes->OnStatus = [this](const QString& text) { SetStatus(text); };
  FBoxes->OnEdited = [] { ClaimSession().ClaimEdited = true; };
  FBoxes->OnDoubleClick = [this](const QString& name) { BoxDoubleClicked(name); };
  FBoxes->OnExit = [this](const QString& name, bool typed) { BoxExited(name, typed); };
  FBoxes->OnMessage = [this](const QString& text, const QString&) { Message(text); };
  FBoxes->OnHelpKey = [this] { ContextHelp(FBoxes->HelpControl); };
  FLines->OnLinesEdited = [] { ClaimSession().ClaimEdited = true; };
  FLines->OnTotalsChanged = [this](const QString& c, const QString& n) { ShowTotals(c, n); };
  FLines->OnCellMoved = [this](int row, int column) {
    FBoxes->HelpPending = true;
    FBoxes->HelpNumber = QString::fromLatin1(LineColumnHelpNumber(column));
    SetStatus(QString::fromLatin1(LineColumnStatusText(column)));
    // A revenue code typed on this screen is checked once the cursor stands
    // right of its description.
    if (gRevCodeChanged && column >= lcFL44) CodeCheck(row);
  };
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
    l->setGeometry(8, 217 + 17 * i, 51, 16);
  }
  // The dollars/cents rules of the amount boxes.
  auto rule = [this](const char* name, int x, int top, int height) {
    auto* line = new QFrame(FCanvas);
    line->setObjectName(name);
    line->setGeometry(x, top, 1, height);
    line->setStyleSheet("border-left: 1px dotted rgb(237,28,36)");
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
  FBoxes->OnFedTaxLock = [this](bool enable) {
    btnFedTaxUnLock->setVisible(enable);
    btnFedTaxLock->setVisible(!enable);
  };
  btnFedTaxUnLock->raise();
  btnFedTaxLock->raise();
  sbxMain->setWidget(FCanvas);
  connect(actFilePrint, &QAction::triggered, this, &TfrmClaimOriginal::actFilePrintExecute);

  // The box menu: help, the clipboard and print.
  TClaimBoxMenuCommands commands;
  commands.Help = [this] { ContextHelp(FBoxes->HelpControl); };
  commands.Cut = [this] { actEditCutExecute(); };
  commands.Copy = [this] { actEditCopyExecute(); };
  commands.Paste = [this] { actEditPasteExecute(); };
  commands.Print = [this] { actFilePrintExecute(); };
  popHelp = MakeClaimBoxMenu(this, *FBoxes, commands, [](const TClaimBox& box) {
    const QString n = box.NameText();
    return n != "edt_04" && n != "edtD_CreationDate" && !box.Disabled;
  });
}

void TfrmClaimOriginal::actFilePrintExecute() {
  // Saved first (nothing is saved while a required box is empty); the
  // print dialog prints from the boxes either way.
  PrintClaimFromScreen(this, [this] { return SaveClaim(); });
}

void TfrmClaimOriginal::PlaceLineGrid() {
  const QPoint origin = kClaimLineArea.topLeft();
  delete FLines->layout();
  FLines->setGeometry(origin.x(), origin.y(), 962 - origin.x(), kClaimLineArea.height());
  FLines->Grid()->move(0, 0);
  FLines->Grid()->setFrameShape(QFrame::NoFrame);
  for (QLabel* l : FLines->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
    if (l->objectName().isEmpty()) l->hide();
  for (QPushButton* b : FLines->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
    const int n = b->property("Tag").toInt();
    const QString name = b->objectName();
    int column = -1;
    if (name.startsWith("btnDupRev") || name == "cxButton1") column = 0;
    if (name.startsWith("btnInsertLine")) column = 1;
    if (name.startsWith("btnDelRev")) column = 2;
    if (column >= 0 && n >= 1) b->setGeometry(890 + 19 * column, (n - 1) * 17 + 1, 18, 15);
  }
  // The page labels and buttons stand on the form's footer line.
  auto place = [this](QWidget* w, int x, int y, int width, int height) {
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

void TfrmClaimOriginal::SetStatus(const QString& text) {
  FStatus = text;
  if (TfrmBaseMain* main = MainForm(); main && !main->sbMainPanels.isEmpty()) main->sbMainPanels[0]->setText(text);
}

void TfrmClaimOriginal::ShowTotals(const QString& charges, const QString& nonCovered) {
  // Computed boxes: no edit mark.
  if (auto* e = qobject_cast<QLineEdit*>(FBoxes->Widget(kBoxTotalCharges))) {
    const QSignalBlocker block(e);
    e->setText(charges);
  }
  if (auto* e = qobject_cast<QLineEdit*>(FBoxes->Widget(kBoxTotalNonCovCharges))) {
    const QSignalBlocker block(e);
    e->setText(nonCovered);
  }
}

void TfrmClaimOriginal::SetupToolbar() { SetToolbarButtons(0xC5 | (0x5F << 8) | (0x0F << 16)); }

void TfrmClaimOriginal::FormCreate() {
  TfrmBaseSDI::FormCreate();
  SetSaveEnabled(true);
  gOpenScreen = this;
  FBoxes->Db = Database();
  TClaimSession& s = ClaimSession();
  s.ClaimTabOpen = false;
  s.ClaimFormOpen = true;
  if (s.EditClaim) {
    LoadClaim();
  } else if (!s.ClaimReady) {
    s.Claim.Clear();
    FBoxes->LoadFromRecord();
    FLines->Reset();
    NewCLaim();
    s.EditClaim = false;
    FBoxes->SetText(kBoxTotalsRevenueCode, QStringLiteral("0001"));
    // The defaults are no change of the user's: an untouched new claim
    // closes without asking to save what cannot be saved.
    s.ClaimEdited = false;
  }
  if (QWidget* first = FBoxes->Widget("edt_01A")) first->setFocus();
}

void TfrmClaimOriginal::NewCLaim() {
  TClaimSession& s = ClaimSession();
  FTitleSuffix = QStringLiteral(" - New Claim");
  if (TfrmBaseMain* main = MainForm()) main->pnlTitle->setText(windowTitle() + FTitleSuffix);
  if (TKRVDatabase* db = Database()) RunGuarded(this, [&] { FBoxes->FillDefaultProvider(*db); });
  FBoxes->FillCreationDate(QDate::currentDate());
  s.ClaimReady = true;
  s.ClaimEdited = false;
}

void TfrmClaimOriginal::LoadClaim() {
  FTitleSuffix = LoadClaimOnScreen(*this, Database(), *FBoxes, *FLines, TLineAmountShape::TwoDecimals);
}

bool TfrmClaimOriginal::SaveClaim() { return SaveClaimFromScreen(*this, Database(), *FBoxes, *FLines); }

void TfrmClaimOriginal::btnMTBCommitClick() {
  TfrmBaseSDI::btnMTBCommitClick();
  // A claim that was not saved (a required box empty, a value refused, an
  // error) stays on the screen to be mended; a saved one gives way to an
  // empty new claim.
  if (!SaveClaim()) return;
  ResetToNewClaim();
}

void TfrmClaimOriginal::ResetToNewClaim() {
  TClaimSession& s = ClaimSession();
  s.CopyClaim = false;
  s.EditClaim = false;
  s.EditClaimID = -1;
  s.ClaimReady = false;
  s.Claim.Clear();
  FBoxes->LoadFromRecord();
  FLines->Reset();
  NewCLaim();
  FBoxes->SetText(kBoxTotalsRevenueCode, QStringLiteral("0001"));
  s.ClaimTabOpen = false;
  LockFedTax(true);
  if (QWidget* first = FBoxes->Widget("edt_01A")) first->setFocus();
  s.ClaimEdited = false;
}

bool TfrmClaimOriginal::FormCloseQuery() {
  if (!ClaimSession().ClaimEdited) return true;
  return ConfirmSaveChanges();
}

void TfrmClaimOriginal::CancelEdits() {}

void TfrmClaimOriginal::FormClose(bool& freeForm) {
  TfrmBaseSDI::FormClose(freeForm);
  TClaimSession& s = ClaimSession();
  s.ClaimClosed();
  s.ClaimFormOpen = false;
  if (gOpenScreen == this) gOpenScreen = nullptr;
}

void TfrmClaimOriginal::Message(const QString& text) {
  Dialogs().MessageBox(this, text, windowTitle(), TMsgKind::Information, TMsgButtons::Ok);
}

void TfrmClaimOriginal::LockFedTax(bool enable) { FBoxes->LockFedTax(enable); }

void TfrmClaimOriginal::FillDX(const QString& boxName) { FBoxes->SetText(boxName, ClaimSession().PickedCode); }

void TfrmClaimOriginal::actHelpContextExecute() { ContextHelp(FBoxes->HelpControl); }

void TfrmClaimOriginal::ContextHelp(QWidget* control) {
  if (const std::optional<QString> title = ShowClaimContextHelp(this, Database(), *FBoxes, control)) FStatus = *title;
}

QString TfrmClaimOriginal::ListOpenedBy(const QString& boxName) const {
  const TClaimBox* box = FindClaimBox(boxName);
  if (!box) return {};
  const QString n = box->NameText();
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
  if (fl >= 76 && fl <= 79 && box->Kind == bkEdit && !is({"edt_762", "edt_772", "edt_782", "edt_792"}) &&
      !is({"edt_786"}) && !is({"edt_796"}))
    return "TfrmProvider2";
  if (is({"edt_786", "edt_796"})) return "TfrmProvider2";
  if (fl == 81) return "TfrmCodeCodes";
  return {};
}

void TfrmClaimOriginal::BoxDoubleClicked(const QString& boxName) {
  const QString list = ListOpenedBy(boxName);
  if (list.isEmpty()) {
    if (auto* e = qobject_cast<QLineEdit*>(FBoxes->Widget(boxName))) e->selectAll();
    return;
  }
  TClaimSession& s = ClaimSession();
  const TClaimBox* box = FindClaimBox(boxName);
  const int fl = QString::fromLatin1(box->Locator).toInt();
  FPickTarget = box->NameText();
  FPickList = list;
  // The lists read the pick from the claim state, which is this session.
  s.PickTarget = FPickTarget;
  if (list == "TdlgSelectPayer") {
    TdlgSelectPayer dialog(this);
    dialog.OnChoice = [this](const QString& source, const QString& listClass) {
      // The responsible party's list fills FL38, whatever FL01 opened before.
      ClaimSession().PayerSource = source;
      ClaimSession().ProviderForFL01 = false;
      FPickList = listClass;
      OpenList(listClass);
    };
    dialog.exec();
    return;
  }
  if (list == "TfrmProvider") {
    s.ProviderForFL01 = fl == 1;
    // A provider list opened from FL01 or FL02 fills that box group, never FL38.
    s.PayerSource.clear();
  }
  if (list == "TfrmInsurance") {
    s.PayerSource.clear();
  }
  const bool codeList = list == "TfrmDiagnosis" || list == "TfrmPPS" || list == "TfrmECI" || list == "TfrmDiagProc";
  if (codeList) {
    s.CodeListFilter = FBoxes->Text(boxName);
  }
  s.PickLine = fl >= 76 && fl <= 79 ? fl - 75 : (fl == 81 ? box->NameText().at(6).toUpper().unicode() - 'A' + 1 : 0);
  OpenList(list);
  if (codeList) {
    s.CodeListFilter.clear();
  }
}

void TfrmClaimOriginal::OpenList(const QString& listClass) {
  const TModuleEntry* entry = FindModuleByClass(listClass);
  if (!entry || !entry->CreatePopup) return;
  RunGuarded(this, [&] {
    if (QWidget* list = entry->CreatePopup(this)) {
      list->show();
      list->activateWindow();
    }
  });
}

void TfrmClaimOriginal::ApplyPick(const TPickResult& pick) {
  if (!ClaimSession().ClaimFormOpen) return;
  TClaimPickRules rules;
  rules.PatientAlwaysFillsFL38 = true;
  rules.InsuranceTakesPickedCode = true;
  rules.ProviderFilledFL01 = [this] { LockFedTax(false); };
  rules.FillDX = [this](const QString& box) { FillDX(box); };
  ApplyClaimPick(pick, FPickTarget, *FBoxes, *FLines, rules);
}

void TfrmClaimOriginal::BoxExited(const QString& name, bool typedIn) {
  // Master data is added only from boxes the user typed into.
  if (!typedIn) return;
  RunGuarded(this, [&] {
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
  const QString birth = digits.left(2) + "/" + digits.mid(2, 2) + "/" + digits.right(2);
  TKRVQuery find;
  find.SetDatabaseName(db->DatabaseName());
  find.SetSQL("Select * From tblPatient Where FL10 = :BIRTH AND FL08_b = :NAME");
  find.ParamByName("BIRTH").SetAsString(Ansi(birth));
  find.ParamByName("NAME").SetAsString(Ansi(name));
  find.Open();
  find.First();
  const bool known = !find.Eof();
  find.Close();
  if (known) return;
  TKRVQuery add;
  add.SetDatabaseName(db->DatabaseName());
  add.SetSQL(
      "Insert Into tblPatient (FL08_A, FL08_B, FL09_A, FL09_B, FL09_C, FL09_D, FL09_E, FL10, FL11) "
      "Values (:A, :B, :C, :D, :E, :F, :G, :H, :I)");
  const char* boxes[] = {"edt_08A", "edt_08B", "edt_09A", "edt_09B", "edt_09C", "edt_09D", "edt_09E"};
  const char* params[] = {"A", "B", "C", "D", "E", "F", "G"};
  for (int i = 0; i < 7; ++i) add.ParamByName(params[i]).SetAsString(Ansi(FBoxes->Text(boxes[i])));
  add.ParamByName("H").SetAsString(Ansi(birth));
  add.ParamByName("I").SetAsString(Ansi(FBoxes->Text("edt_11")));
  add.ExecSQL();
  Message(QStringLiteral("New Patient Successfully added."));
}

void TfrmClaimOriginal::AddProvider(const char* nameBox, const char* addressBox, const char* cityBox,
                                    const char* phoneBox) {
  TKRVDatabase* db = Database();
  if (!db || FBoxes->Text(phoneBox).isEmpty()) return;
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

void TfrmClaimOriginal::AddPayer(const QString& box) {
  TKRVDatabase* db = Database();
  const QString name = FBoxes->Text(box);
  if (!db || name.isEmpty()) return;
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
  if (!db || first.isEmpty()) return;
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

void TfrmClaimOriginal::btnTypeOfBillClick() {
  auto* edit = qobject_cast<QLineEdit*>(FBoxes->Widget("edt_04"));
  if (!edit) return;
  if (!FTypeOfBill) FTypeOfBill = new TfrmTypeOfBill(this);
  auto* dialog = static_cast<TfrmTypeOfBill*>(FTypeOfBill);
  dialog->Prepare([this] { return FBoxes->Text("edt_04"); },
                  [this](const QString& text) { FBoxes->SetText("edt_04", text); });
  dialog->PlaceBeside(edit);
  dialog->exec();
}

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

void TfrmClaimOriginal::sgRevCodeDblClick(int row, int column) {
  if (column == lcFL42 || column == lcFL44) {
    // The list writes into the page grid's current row (ApplyPick).
    FPickTarget.clear();
    ClaimSession().PickTarget.clear();
    OpenList(QString::fromLatin1(column == lcFL42 ? "TfrmCodes" : "TfrmProcedures"));
    return;
  }
  if (column != lcFL45) return;
  QTableWidget* grid = FLines->Grid();
  QDate start;
  if (!ServiceDateStart(grid->item(row, column)->text(), start)) {
    grid->setFocus(Qt::OtherFocusReason);
    Message(QString::fromLatin1(kServiceDateFormatMessage));
    return;
  }
  if (dtpMain) dtpMain->close();
  dtpMain = TClaimLineGrid::OpenServiceDateCalendar(this, grid->mapToGlobal(QPoint(grid->width() - 350, 0)), start,
                                                     [this, row, column](const QDate& date) {
                                                       FLines->Grid()->item(row, column)->setText(date.toString(QStringLiteral("MMddyy")));
                                                       FLines->UpdateTemp();
                                                       ClaimSession().ClaimEdited = true;
                                                     });
}

void TfrmClaimOriginal::ShowSectionsMenu(bool visible) {
  auto* main = dynamic_cast<TfrmBaseToolbar*>(window());
  if (main && main != this && main->mnuSections) main->mnuSections->menuAction()->setVisible(visible);
}

void TfrmClaimOriginal::showEvent(QShowEvent* event) {
  TfrmBaseSDI::showEvent(event);
  // Activation: the totals anew, New off (a claim is open), the Sections menu on.
  FLines->RefreshTotals();
  actFileNew->setEnabled(false);
  ShowSectionsMenu(true);
}
