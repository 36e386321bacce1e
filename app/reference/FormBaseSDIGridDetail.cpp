#include "app/reference/FormBaseSDIGridDetail.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QFormLayout>
#include <QScrollArea>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>
#include <utility>

#include "app/reference/qvExport.h"
#include "app/shell/AppText.h"
#include "app/shell/ClaimState.h"
#include "app/shell/FormBaseMain.h"
#include "app/shell/Globals.h"
#include "app/shell/OwnFiles.h"
#include "app/shell/RecordConflict.h"
#include "app/shell/ShellHooks.h"
#include "app/reference/Search.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/KRVDateTime.h"
#include "platform/dataset/KRVDataSource.h"
#include "platform/dataset/KRVField.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"

namespace {

constexpr char kDatabaseName[] = "UB04";
// The find bar: a panel in money green. It paints its own background, as
// a style sheet would make every control on it go through the style-sheet
// machinery each time a list opens, for one colour.
class TFindBar : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter(this).fillRect(rect(), QColor(0xC0, 0xDC, 0xC0));
    QFrame::paintEvent(event);
  }
};

using S = TKRVDataSetState;

bool EditingState(S state) { return state == S::dsEdit || state == S::dsInsert; }

TKRVDateTime CurrentDateTime() {
  const QDateTime now = QDateTime::currentDateTime();
  const QDate d = now.date();
  const QTime t = now.time();
  return KRVComposeDateTime(KRVEncodeDate(d.year(), d.month(), d.day()),
                            KRVEncodeTime(t.hour(), t.minute(), t.second(), t.msec()));
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

}  // namespace

TListExportRunner& ListExportRunner() {
  static TListExportRunner runner;
  return runner;
}

TfrmBaseSDIGridDetail::TfrmBaseSDIGridDetail(QWidget* parent, const QString& className)
    : TfrmBaseSDI(parent, className),
      KRVtblData(std::make_unique<TKRVTable>()),
      KRVqryData(std::make_unique<TKRVQuery>()),
      KRVqryAux(std::make_unique<TKRVQuery>()),
      srcData(std::make_unique<TKRVDataSource>()),
      expDataSet(std::make_unique<TqvDataSetExport>(this)) {
  KRVtblData->SetName("KRVtblData");
  KRVtblData->SetDatabaseName(kDatabaseName);
  KRVqryData->SetName("KRVqryData");
  KRVqryData->SetDatabaseName(kDatabaseName);
  KRVqryAux->SetName("KRVqryAux");
  KRVqryAux->SetDatabaseName(kDatabaseName);
  srcData->SetName("srcData");
  srcData->SetDataSet(KRVtblData.get());
  KRVtblData->BeforePost = [this](TKRVCustomDataSet& dataSet) { KRVtblDataBeforePost(dataSet); };
  const auto conflict = [this](TKRVCustomDataSet&, const EDatabaseError& error, TKRVDataAction& action) {
    KRVtblDataConflict(error, action);
  };
  KRVtblData->OnEditError = conflict;
  KRVtblData->OnPostError = conflict;
  KRVtblData->OnDeleteError = conflict;
  srcData->OnStateChange = [this](TKRVDataSource&) { srcDataStateChange(); };
  expDataSet->SetDataSet(KRVqryData.get());
  expDataSet->SetExportTypes({TqvExportType::xtHTML, TqvExportType::xtExcel, TqvExportType::xtWord,
                              TqvExportType::xtTXT, TqvExportType::xtCSV, TqvExportType::xtTAB,
                              TqvExportType::xtRTF, TqvExportType::xtDIF, TqvExportType::xtSYLK,
                              TqvExportType::xtClipboard});
  expDataSet->SetExportType(TqvExportType::xtExcel);
  expDataSet->ExportStyle = TqvExportStyle::xsView;
  expDataSet->DateFormat = QStringLiteral("M/d/yyyy");
  expDataSet->TimeFormat = QStringLiteral("h:mm AMPM");
  expDataSet->DateTimeFormat = QStringLiteral("h:mm AMPM M/d/yyyy");
  expDataSet->Options = {TqvExportOption::xoClipboardMessage, TqvExportOption::xoFooterLine,
                         TqvExportOption::xoHeaderLine,       TqvExportOption::xoShowExportDate,
                         TqvExportOption::xoShowHeader,       TqvExportOption::xoShowProgress,
                         TqvExportOption::xoUseAlignments};
  expDataSet->Messages.Caption = QStringLiteral("Exporting");
  expDataSet->Messages.CopiedToClipboard = QStringLiteral("Data was copied to clipboard!");
  expDataSet->Messages.Text = QStringLiteral("Processing...");
  expDataSet->Messages.SaveTitle = QStringLiteral("Save document");
  // What the detail controls cannot write reaches the error box, unless the
  // program routed it elsewhere.
  if (!KRVDBControlErrorHandler()) {
    KRVDBControlErrorHandler() = [](const std::string& message) {
      ShowErrorBox(nullptr, std::runtime_error(message));
    };
  }

  actMiscRestore = new QAction(QStringLiteral("Reset Grid"), this);
  actMiscRestore->setObjectName("actMiscRestore");
  connect(actMiscRestore, &QAction::triggered, this, [this] { Guarded([this] { actMiscRestoreExecute(); }); });
  connect(actEditEdit, &QAction::triggered, this, [this] { Guarded([this] { actEditEditExecute(); }); });
  connect(actFileNew, &QAction::triggered, this, [this] {
    if (!IsPopupList()) Guarded([this] { actFileNewExecute(); });
  });
  connect(actEditDelete, &QAction::triggered, this, [this] { Guarded([this] { btnMTBDeleteClick(); }); });

  auto* layout = new QVBoxLayout(pnlClient);
  layout->setContentsMargins(0, 4, 0, 0);  // the 4-pixel strip below the toolbar
  layout->setSpacing(0);
  BuildFindBar(pnlClient);
  layout->addWidget(pnlFind);
  splDetail = new QSplitter(Qt::Vertical, pnlClient);
  splDetail->setObjectName("splDetail");
  splDetail->setHandleWidth(15);
  splDetail->setChildrenCollapsible(false);
  layout->addWidget(splDetail, 1);
  BuildGridArea(splDetail);
  pnlDetail = new QFrame(splDetail);
  pnlDetail->setObjectName("pnlDetail");
  // The details get the room their controls need; the splitter lets the
  // user trade it against the grid.
  auto* detailLayout = new QVBoxLayout(pnlDetail);
  detailLayout->setContentsMargins(0, 0, 0, 0);
  cxpnlData = new QGroupBox(QStringLiteral("Details"), pnlDetail);
  cxpnlData->setObjectName("cxpnlData");
  detailLayout->addWidget(cxpnlData);
  splDetail->addWidget(pnlGrid);
  splDetail->addWidget(pnlDetail);
  splDetail->setStretchFactor(0, 1);
  splDetail->setSizes({300, 260});
}

TfrmBaseSDIGridDetail::~TfrmBaseSDIGridDetail() {
  // The grid and the detail controls let go of the source before it goes.
  srcData->OnStateChange = nullptr;
  grdData->SetDataSource(nullptr);
  KRVtblData->BeforePost = nullptr;
  KRVtblData->OnEditError = nullptr;
  KRVtblData->OnPostError = nullptr;
  KRVtblData->OnDeleteError = nullptr;
}

void TfrmBaseSDIGridDetail::BuildFindBar(QWidget* parent) {
  pnlFind = new TFindBar(parent);
  pnlFind->setObjectName("pnlFind");
  pnlFind->setFixedHeight(27);
  auto* row = new QHBoxLayout(pnlFind);
  row->setContentsMargins(4, 2, 4, 2);
  lblLookFor = MakeLabel(pnlFind, "lblLookFor", QStringLiteral("Look For:"));
  txtFind = new QLineEdit(pnlFind);
  txtFind->setObjectName("txtFind");
  lblIn = MakeLabel(pnlFind, "lblIn", QStringLiteral("In:"));
  cmbFind = new QComboBox(pnlFind);
  cmbFind->setObjectName("cmbFind");
  cmbFind->setEditable(false);  // only the column captions
  auto makeLink = [&](QFrame*& panel, const char* panelName, QLabel*& label, const char* labelName,
                      const QString& text) {
    panel = new QFrame(pnlFind);
    panel->setObjectName(QString::fromLatin1(panelName));
    auto* inner = new QHBoxLayout(panel);
    inner->setContentsMargins(2, 0, 2, 0);
    label = MakeLabel(panel, labelName, text);
    label->setCursor(Qt::PointingHandCursor);
    inner->addWidget(label);
    panel->installEventFilter(this);
    label->installEventFilter(this);
  };
  makeLink(pnlFindNow, "pnlFindNow", lblFindNow, "lblFindNow", QStringLiteral("Find Now"));
  makeLink(pnlFindClear, "pnlFindClear", lblFindClear, "lblFindClear", QStringLiteral("Clear"));
  pnlFindNow->setFocusPolicy(Qt::TabFocus);
  btnRestore = new QPushButton(QStringLiteral("Reset Grid"), pnlFind);
  btnRestore->setObjectName("btnRestore");
  connect(btnRestore, &QPushButton::clicked, actMiscRestore, &QAction::trigger);
  connect(txtFind, &QLineEdit::returnPressed, this, [this] { Guarded([this] { lblFindNowClick(); }); });
  row->addWidget(lblLookFor);
  row->addWidget(txtFind, 1);
  row->addWidget(lblIn);
  row->addWidget(cmbFind);
  row->addWidget(pnlFindNow);
  row->addWidget(pnlFindClear);
  row->addStretch(1);
  row->addWidget(btnRestore);
  SetFindClearEnabled(false);
}

void TfrmBaseSDIGridDetail::BuildGridArea(QWidget* parent) {
  pnlGrid = new QWidget(parent);
  pnlGrid->setObjectName("pnlGrid");
  auto* row = new QHBoxLayout(pnlGrid);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  pnlInfo = new QFrame(pnlGrid);
  pnlInfo->setObjectName("pnlInfo");
  pnlInfo->setFixedWidth(150);
  auto* info = new QVBoxLayout(pnlInfo);
  info->setContentsMargins(2, 2, 2, 2);
  Image1 = new QLabel(pnlInfo);
  Image1->setObjectName("Image1");
  MInfo = new QPlainTextEdit(pnlInfo);
  MInfo->setObjectName("MInfo");
  MInfo->setReadOnly(true);
  QFont italic(QStringLiteral("Tahoma"));
  italic.setItalic(true);
  MInfo->setFont(italic);
  info->addWidget(Image1);
  info->addWidget(MInfo, 1);
  grdData = new TKRVDBGrid(pnlGrid);
  grdData->setObjectName("grdData");
  grdData->SetDataSource(srcData.get());
  grdData->OnDblClick = [this] {
    Guarded([this] {
      if (!CurrentRowGone()) grdDataViewMainDblClick();
    });
  };
  grdData->OnKeyPress = [this](char& key) { Guarded([this, &key] { grdDataViewMainKeyPress(key); }); };
  grdData->OnError = [this](const std::string& message) {
    ShowErrorBox(this, std::runtime_error(message));
  };
  grdData->OnRowGone = [this](int row) {
    const QString name = RowName(row);
    QTimer::singleShot(0, this, [this, name] { AnswerRowGone(name); });
  };
  grdData->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(grdData, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu* menu = GridContextMenu();
    if (!menu) return;
    // The menu follows the toolbar: a command the screen gives no handler
    // is greyed here as it is there, never offered to do nothing.
    for (QAction* a : menu->actions())
      if (auto* command = dynamic_cast<TCommandAction*>(a); command && !command->HasHandler()) a->setEnabled(false);
    menu->popup(grdData->viewport()->mapToGlobal(at));
  });
  row->addWidget(pnlInfo);
  row->addWidget(grdData, 1);
}

// ------------------------------------------------------------ life cycle

void TfrmBaseSDIGridDetail::SetupToolbar() { SetToolbarButtons(kGridDetailToolbarMask); }

void TfrmBaseSDIGridDetail::FormCreate() {
  TfrmBaseSDI::FormCreate();
  FillFindColumns();
  FCallerForm = nullptr;
  StoreLayout(CleanLayoutFile(), CleanLayoutView());
  RestoreLayout(LastLayoutFile(), LastLayoutView());
  KRVtblData->Open();
  SetBtnState();
}

void TfrmBaseSDIGridDetail::FormShow() { TfrmBaseSDI::FormShow(); }

void TfrmBaseSDIGridDetail::FormDestroy() {
  TfrmBaseSDI::FormDestroy();
  StoreLayout(LastLayoutFile(), LastLayoutView());
  KRVtblData->Close();
  KRVqryData->Close();
  KRVqryAux->Close();
}

void TfrmBaseSDIGridDetail::MakePopup(QWidget* caller) {
  FFormKind = kPopupList;
  setWindowFlags(Qt::Window);
  pnlToolBar->hide();
  pnlDetail->hide();
  SetBtnState();
  show();
  PopupCalled(caller);
  PopupShown(caller);
  resize(kPopupWidth, kPopupHeight + (menuBar()->isVisible() ? menuBar()->sizeHint().height() : 0));
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TfrmBaseSDIGridDetail::PopupCalled(QWidget* caller) {
  FCallerForm = caller;
  FCallerTakesPicks = dynamic_cast<IPickReceiver*>(caller) != nullptr;
  if (const std::string field = CodeFilterField(); !field.empty()) ApplyCodeListFilter(field);
}

void TfrmBaseSDIGridDetail::changeEvent(QEvent* event) {
  TfrmBaseSDI::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TfrmBaseSDIGridDetail::FormActivate() {
  if (grdData->isVisible()) grdData->setFocus();
}

// ------------------------------------------------------------ layouts

QString TfrmBaseSDIGridDetail::LastLayoutFile() const {
  return gDataFolder + QStringLiteral("grid") + objectName() + QStringLiteral(".ini");
}

QString TfrmBaseSDIGridDetail::CleanLayoutFile() const {
  return gDataFolder + QStringLiteral("grid") + objectName() + QStringLiteral("_clean.ini");
}

void TfrmBaseSDIGridDetail::StoreLayout(const QString& file, const QString& view) const {
  // A layout that cannot be written costs the user the arrangement only.
  if (SettingsFileUsable(file)) grdData->StoreToIniFile(file, view, true);
}

void TfrmBaseSDIGridDetail::RestoreLayout(const QString& file, const QString& view) {
  if (SettingsFileUsable(file)) grdData->RestoreFromIniFile(file, view);
}

void TfrmBaseSDIGridDetail::actMiscRestoreExecute() { RestoreLayout(CleanLayoutFile(), CleanLayoutView()); }

// ------------------------------------------------------------ find bar

void TfrmBaseSDIGridDetail::FillFindColumns() {
  cmbFind->clear();
  for (int i = 0; i < grdData->ColumnCount(); ++i) cmbFind->addItem(grdData->Model()->Column(i).Caption);
  if (cmbFind->count() > 0) {
    cmbFind->setCurrentIndex(0);
    cmbFind->setMaxVisibleItems(cmbFind->count());
  }
}

void TfrmBaseSDIGridDetail::SetFindClearEnabled(bool enabled) {
  lblFindClear->setEnabled(enabled);
  pnlFindClear->setEnabled(enabled);
  pnlFindClear->setFocusPolicy(enabled ? Qt::TabFocus : Qt::NoFocus);
}

void TfrmBaseSDIGridDetail::lblFindNowClick() {
  const QString text = txtFind->text().trimmed();
  if (text.isEmpty()) return;
  const int column = cmbFind->currentIndex();
  if (column < 0 || column >= grdData->ColumnCount()) return;
  ApplyFind(grdData->Model()->Column(column).FieldName, text);
}

bool TfrmBaseSDIGridDetail::FindMatches(const QString& fieldText, const QString& findText) {
  return TListFind(findText, TListFind::TKind::Contains).Matches(QStringToAnsi(fieldText));
}

void TfrmBaseSDIGridDetail::ApplyCodeListFilter(const std::string& field) {
  if (ClaimState().CodeListFilter.isEmpty()) {
    // Only a code filter a claim screen set goes; a find the user typed
    // stays. The find box and Clear show what is in force: the find that
    // stays, else nothing.
    if (FFindExact && !FFindField.empty()) ApplyFind(std::string(), QString());
    txtFind->setText(FFindText);
    SetFindClearEnabled(!FFindField.empty());
    return;
  }
  if (FFindExact && FFindField == field && FFindText == ClaimState().CodeListFilter) return;
  txtFind->setText(ClaimState().CodeListFilter);
  ApplyFind(field, ClaimState().CodeListFilter, true);
}

void TfrmBaseSDIGridDetail::ApplyFind(const std::string& field, const QString& text, bool exact) {
  FFindExact = exact;
  if (field.empty() || text.isEmpty()) {
    FFindField.clear();
    FFindText.clear();
    FFind = TListFind();
    KRVtblData->SetFiltered(false);
    KRVtblData->SetOnFilterRecord(nullptr);
    return;
  }
  FFindField = field;
  FFindText = text;
  FFind = TListFind(text, exact ? TListFind::TKind::Equals : TListFind::TKind::Contains);
  KRVtblData->SetFilter(std::string());
  KRVtblData->SetFiltered(false);
  // The rule the export's statement follows too (ListFind.h).
  KRVtblData->SetOnFilterRecord([this](TKRVCustomDataSet& data, bool& accept) {
    TKRVField* f = data.FindField(FFindField);
    accept = f && FFind.Matches(f->GetAsString());
  });
  KRVtblData->SetFiltered(true);
  SetFindClearEnabled(true);
}

void TfrmBaseSDIGridDetail::lblFindClearClick() {
  FFindField.clear();
  FFindText.clear();
  FFind = TListFind();
  KRVtblData->SetFilter(std::string());
  KRVtblData->SetFiltered(false);
  KRVtblData->SetOnFilterRecord(nullptr);
  KRVqryData->SetFilter(std::string());
  KRVqryData->SetFiltered(false);
  SetFindClearEnabled(false);
  txtFind->clear();
  txtFind->setFocus();
}

void TfrmBaseSDIGridDetail::HighlightFindNow(bool on) {
  const bool raised = on && lblFindNow->isEnabled();
  pnlFindNow->setFrameStyle(raised ? QFrame::Panel | QFrame::Raised : QFrame::NoFrame);
}

bool TfrmBaseSDIGridDetail::eventFilter(QObject* watched, QEvent* event) {
  const bool findNow = watched == lblFindNow || watched == pnlFindNow;
  const bool findClear = watched == lblFindClear || watched == pnlFindClear;
  if (!findNow && !findClear) return TfrmBaseSDI::eventFilter(watched, event);
  auto click = [&] {
    if (findNow) {
      Guarded([this] { lblFindNowClick(); });
    } else if (lblFindClear->isEnabled()) {
      Guarded([this] { lblFindClearClick(); });
    }
  };
  switch (event->type()) {
    case QEvent::MouseButtonRelease:
      if (watched == lblFindNow || watched == lblFindClear) {
        click();
        return true;
      }
      break;
    case QEvent::Enter:
    case QEvent::FocusIn:
      HighlightFindNow(true);
      break;
    case QEvent::Leave:
    case QEvent::FocusOut:
      HighlightFindNow(false);
      break;
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (watched == pnlFindNow || watched == pnlFindClear)) {
        click();
        return true;
      }
      break;
    }
    default:
      break;
  }
  return TfrmBaseSDI::eventFilter(watched, event);
}

// ------------------------------------------------------------ export

void TfrmBaseSDIGridDetail::actEditEditExecute() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  TKRVStringList lines;
  for (int i = 0; i < grdData->ColumnCount(); ++i) {
    const TKRVGridColumn& column = grdData->Model()->Column(i);
    lines.push_back((i == 0 ? "Select " : ",") + column.FieldName + " as [" + QStringToAnsi(column.Caption) + "]");
  }
  lines.push_back("From " + KRVtblData->TableName());
  AddFindCondition(lines);
  SetExportStatement(lines);
  const std::string& table = KRVtblData->TableName();
  const QString title = QStringLiteral("UB04 ") + AnsiToQString(table.size() > 3 ? table.substr(3) : std::string());
  RunListExport(title);
}

namespace {

// Whether `text` goes through the code page and back unchanged.
bool Storable(const QString& text) { return AnsiToQString(QStringToAnsi(text)) == text; }

}  // namespace

void TfrmBaseSDIGridDetail::AddFindCondition(TKRVStringList& lines, const std::string& leading) const {
  if (FFindField.empty() || !FFind.Active()) return;
  lines.push_back(leading + FFind.Condition(FFindField, "FINDTEXT"));
}

void TfrmBaseSDIGridDetail::SetExportStatement(const TKRVStringList& lines) {
  KRVqryData->Close();
  KRVqryData->SetSQL(lines);
  if (!FFindField.empty() && FFind.Active()) FFind.SetParam(KRVqryData->ParamByName("FINDTEXT"));
}

void TfrmBaseSDIGridDetail::RunListExport(const QString& title) {
  expDataSet->FileName = title;
  expDataSet->Messages.Caption = title;
  KRVqryData->Open();
  struct TCloser {
    TKRVQuery* query;
    ~TCloser() { query->Close(); }
  } closer{KRVqryData.get()};
  if (ListExportRunner())
    ListExportRunner()(this, *KRVqryData, title);
  else
    expDataSet->Execute();
}

// ------------------------------------------------------------ the list-screen pattern

void TfrmBaseSDIGridDetail::SetBtnState() {
  TfrmBaseSDI::SetBtnState();
  actFileNew->setEnabled(!actEditCommit->isEnabled());
  actEditDelete->setEnabled(KRVtblData->Active() && !KRVtblData->IsEmpty());
  actEditImport->setEnabled(ImportScreenType() != 0);
  if (IsPopupList()) {
    // A pick list shows no detail panel: a new or copied row could not be
    // filled in there, nor a row opened for editing.
    for (QAction* a : {actFileNew, actFileNewCopy, actFileOpen}) a->setEnabled(false);
  }
}

void TfrmBaseSDIGridDetail::srcDataStateChange() {
  SetSaveEnabled(EditingState(srcData->State()));
  SetBtnState();
}

void TfrmBaseSDIGridDetail::actFileNewExecute() {
  srcData->SetDataSet(KRVtblData.get());
  KRVtblData->First();
  if (QWidget* first = FirstEditControl()) first->setFocus();
  KRVtblData->Insert();
}

void TfrmBaseSDIGridDetail::actEditCommitExecute() {
  Guarded([this] {
    if (EditingState(KRVtblData->State())) KRVtblData->Post();
  });
}

bool TfrmBaseSDIGridDetail::btnMTBCommitClick() {
  actEditCommitExecute();
  return !EditingState(KRVtblData->State());
}

void TfrmBaseSDIGridDetail::CancelEdits() {
  if (EditingState(KRVtblData->State())) KRVtblData->Cancel();
}

void TfrmBaseSDIGridDetail::btnMTBDeleteClick() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  if (Dialogs().MessageBox(this, QStringLiteral("Delete this record ?"), windowTitle(), TMsgKind::Question,
                           TMsgButtons::YesNoDefaultNo) != TMsgResult::Yes)
    return;
  KRVtblData->Delete();
  KRVtblData->Refresh();
}

void TfrmBaseSDIGridDetail::grdDataViewMainKeyPress(char& key) {
  if (key != 13) return;
  key = 0;
  if (!CurrentRowGone()) grdDataViewMainDblClick();
}

bool TfrmBaseSDIGridDetail::CurrentRowGone() {
  TKRVCustomDataSet* data = srcData->DataSet();
  if (data != KRVtblData.get() || !data->Active() || data->IsEmpty() || EditingState(data->State())) return false;
  if (data->BookmarkValid(data->GetBookmark())) return false;
  AnswerRowGone(RowName(grdData->Model()->CurrentRow()));
  return true;
}

void TfrmBaseSDIGridDetail::btnMTBImportClick() {
  if (ImportScreenType() == 0) return;
  gScreenType = ImportScreenType();
  RunImportSearch(this, ImportTableName(), ColumnCaptions(), windowTitle());
  KRVtblData->Refresh();
}

std::string TfrmBaseSDIGridDetail::ImportTableName() const {
  return ImportScreenType() == 0 ? std::string() : KRVtblData->TableName();
}

// ------------------------------------------------------------ picks

IPickReceiver* TfrmBaseSDIGridDetail::PickReceiver() const {
  if (auto* receiver = dynamic_cast<IPickReceiver*>(FCallerForm.data())) return receiver;
  if (FCallerTakesPicks) return nullptr;
  QWidget* claim = nullptr;
  if (ClaimState().ClaimFormOpen && ClaimServices().ClaimOriginal) claim = ClaimServices().ClaimOriginal();
  if (!claim && ClaimState().ClaimTabOpen && ClaimServices().ClaimTab) claim = ClaimServices().ClaimTab();
  return dynamic_cast<IPickReceiver*>(claim);
}

bool TfrmBaseSDIGridDetail::DeliverPick(TPickResult pick) {
  IPickReceiver* receiver = PickReceiver();
  if (!receiver) return false;
  pick.ListClass = ClassName();
  receiver->ApplyPick(pick);
  return true;
}

QMap<QString, QVariant> TfrmBaseSDIGridDetail::CurrentRowValues() const {
  QMap<QString, QVariant> values;
  TKRVCustomDataSet* data = srcData->DataSet();
  if (!data || !data->Active() || data->IsEmpty()) return values;
  for (int i = 0; i < data->FieldCount(); ++i) {
    TKRVField* field = data->Field(i);
    values.insert(QString::fromStdString(field->FieldName()),
                  field->IsNull() ? QVariant() : QVariant(AnsiToQString(field->GetAsString())));
  }
  return values;
}

// ------------------------------------------------------------ details

TKRVDBEdit* TfrmBaseSDIGridDetail::AddDetailEdit(const char* name, const QString& caption, const char* field,
                                                 const char* mask) {
  auto* control = new TKRVDBEdit(DetailPage());
  control->setObjectName(QString::fromLatin1(name));
  if (mask) control->setInputMask(QString::fromLatin1(mask));
  control->Bind(srcData.get(), field);
  FDetailForm->addRow(caption, control);
  return control;
}

QWidget* TfrmBaseSDIGridDetail::DetailPage() {
  if (!FDetailForm) {
    auto* scroll = new QScrollArea(cxpnlData);
    scroll->setObjectName("sbDetail");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    page->setObjectName("pnlDetailPage");
    FDetailForm = new QFormLayout(page);
    scroll->setWidget(page);
    auto* outer = new QVBoxLayout(cxpnlData);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->addWidget(scroll);
  }
  return FDetailForm->parentWidget();
}

TKRVDBComboBox* TfrmBaseSDIGridDetail::AddDetailCombo(const char* name, const QString& caption, const char* field,
                                                      const QStringList& items, bool listOnly) {
  auto* control = new TKRVDBComboBox(DetailPage(), listOnly);
  control->setObjectName(QString::fromLatin1(name));
  control->addItems(items);
  control->Bind(srcData.get(), field);
  FDetailForm->addRow(caption, control);
  return control;
}

void TfrmBaseSDIGridDetail::AddDetailRow(QWidget* widget) {
  widget->setParent(DetailPage());
  FDetailForm->addRow(widget);
}

void TfrmBaseSDIGridDetail::RefuseInput(QWidget* box, const QString& message) {
  box->setFocus();
  Dialogs().MessageBox(this, message, windowTitle(), TMsgKind::Warning, TMsgButtons::Ok);
  throw EListInputRefused(message.toStdString());
}

void TfrmBaseSDIGridDetail::ValidateRecord() {
  TKRVCustomDataSet* data = srcData->DataSet();
  if (!data) return;
  auto refuse = [this](QWidget* box, const QString& message) { RefuseInput(box, message); };
  auto check = [&](QWidget* box, TKRVField* field, const QString& text, const QString& label) {
    if (!field || !box->isEnabled()) return;
    if (!Storable(text))
      refuse(box, label + QStringLiteral(": the text holds characters that cannot be stored (") +
                      [&] {
                        QString bad;
                        for (const QChar c : text)
                          if (!Storable(QString(c)) && !bad.contains(c)) bad += c;
                        return bad;
                      }() +
                      QStringLiteral("). Please type them differently."));
    const int size = field->Size();
    if (size > 0 && field->DataType() == TKRVFieldType::ftString && QStringToAnsi(text).size() > size_t(size))
      refuse(box, label + QStringLiteral(": at most %1 characters can be stored; the text has %2.")
                              .arg(size)
                              .arg(text.size()));
  };
  auto labelOf = [this](QWidget* box) {
    const QString caption = DetailCaption(box);
    return caption.isEmpty() ? box->objectName() : caption;
  };
  // The data-aware controls carry no meta-object of their own, so they are
  // told apart by their C++ type.
  for (QWidget* child : findChildren<QWidget*>()) {
    if (auto* edit = dynamic_cast<TKRVDBEdit*>(child)) {
      if (edit->DataLink().DataSource() == srcData.get())
        check(edit, edit->DataLink().Field(), edit->FieldText(), labelOf(edit));
    } else if (auto* combo = dynamic_cast<TKRVDBComboBox*>(child)) {
      if (combo->DataLink().DataSource() == srcData.get())
        check(combo, combo->DataLink().Field(), combo->FieldText(), labelOf(combo));
    }
  }
}

QString TfrmBaseSDIGridDetail::DetailCaption(QWidget* box) const {
  if (FDetailForm) {
    if (auto* l = qobject_cast<QLabel*>(FDetailForm->labelForField(box))) return l->text();
  }
  if (auto* form = box->parentWidget() ? box->parentWidget()->findChild<QFormLayout*>() : nullptr) {
    if (auto* l = qobject_cast<QLabel*>(form->labelForField(box))) return l->text();
  }
  return QString();
}

QMap<QString, QString> TfrmBaseSDIGridDetail::ColumnCaptions() const {
  QMap<QString, QString> captions;
  for (int i = 0; i < grdData->Model()->columnCount(); ++i) {
    const auto& column = grdData->Model()->Column(i);
    captions[QString::fromStdString(column.FieldName).toUpper()] = column.Caption;
  }
  // The detail boxes' labels name the columns the grid does not show.
  for (QWidget* child : findChildren<QWidget*>()) {
    const TKRVFieldDataLink* link = nullptr;
    if (auto* edit = dynamic_cast<TKRVDBEdit*>(child)) link = &edit->DataLink();
    else if (auto* combo = dynamic_cast<TKRVDBComboBox*>(child)) link = &combo->DataLink();
    if (!link || link->DataSource() != srcData.get()) continue;
    const QString key = QString::fromStdString(link->FieldName()).toUpper();
    QString caption = DetailCaption(child);
    while (caption.endsWith(QLatin1Char(':'))) caption.chop(1);
    caption = caption.trimmed();
    if (caption.isEmpty() || captions.contains(key)) continue;
    // A label used twice ("Name" of the patient and of the insured) takes
    // the title of its detail page.
    if (captions.values().contains(caption)) {
      for (QWidget* page = child; page && page != this; page = page->parentWidget()) {
        auto* tabs = page->parentWidget() ? qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget()) : nullptr;
        if (tabs && tabs->indexOf(page) >= 0) {
          caption = tabs->tabText(tabs->indexOf(page)).remove(QLatin1Char('&')) + QLatin1Char(' ') + caption;
          break;
        }
      }
    }
    captions[key] = caption;
  }
  return captions;
}

// ------------------------------------------------------------ change stamp

void TfrmBaseSDIGridDetail::KRVtblDataConflict(const EDatabaseError& error, TKRVDataAction& action) {
  const int32_t code = RecordConflictCode(error);
  if (code == 0) return;
  // The operation stops silently; the answer comes once it has unwound, so
  // the table is read anew outside its edit, post or delete.
  action = TKRVDataAction::daAbort;
  if (FConflictCode != 0) return;  // one answer for one user action
  FConflictCode = code;
  QTimer::singleShot(0, this, [this] { AnswerRecordConflict(); });
}

void TfrmBaseSDIGridDetail::AnswerRecordConflict() {
  const int32_t code = std::exchange(FConflictCode, 0);
  if (code == 0) return;
  Guarded([this] {
    if (EditingState(KRVtblData->State())) KRVtblData->Cancel();
    if (KRVtblData->Active()) KRVtblData->Refresh();
  });
  // The list may now stand on another record, or on none: what the clerk
  // goes on typing after the message must not edit that one or start a new
  // one, so the focus leaves the detail boxes for the grid before the
  // message shows (and returns there when it closes). Only a new edit in a
  // detail box changes a record.
  LeaveDetailBoxes();
  Dialogs().MessageBox(this, RecordConflictText(code), windowTitle(), TMsgKind::Warning, TMsgButtons::Ok);
  LeaveDetailBoxes();
}

QString TfrmBaseSDIGridDetail::RowName(int row) const {
  const TKRVGridModel& model = *grdData->Model();
  for (int position = 0; position < grdData->ColumnCount(); ++position) {
    const int column = grdData->ColumnAtPosition(position);
    if (column < 0 || !grdData->ColumnVisible(column)) continue;
    const QString text = model.CellText(row, column).trimmed();
    if (!text.isEmpty()) return text;
  }
  return QString();
}

void TfrmBaseSDIGridDetail::AnswerRowGone(const QString& name) {
  Guarded([this] {
    if (EditingState(KRVtblData->State())) KRVtblData->Cancel();
    if (KRVtblData->Active()) KRVtblData->Refresh();
  });
  LeaveDetailBoxes();
  const QString what = name.isEmpty() ? QStringLiteral("This %1").arg(RecordWord())
                                      : QStringLiteral("The %1 %2").arg(RecordWord(), name);
  Dialogs().MessageBox(this, what + QStringLiteral(" was deleted by another user.\nThe list now shows the records as they are stored."),
                       windowTitle(), TMsgKind::Warning, TMsgButtons::Ok);
}

void TfrmBaseSDIGridDetail::LeaveDetailBoxes() {
  QWidget* focused = QApplication::focusWidget();
  if (!focused || !pnlDetail->isAncestorOf(focused)) return;
  // The rows are read anew first: a grid taking the focus goes to a row,
  // which must not be one of a record gone since.
  if (grdData->Model()->ReloadPending()) grdData->Model()->Reload();
  if (grdData->isVisible()) grdData->setFocus(Qt::OtherFocusReason);
  if (QApplication::focusWidget() == focused) focused->clearFocus();
}

void TfrmBaseSDIGridDetail::KRVtblDataBeforePost(TKRVCustomDataSet& dataSet) {
  ValidateRecord();
  dataSet.FieldByName("CHANGEUSER")->SetAsString(QStringToAnsi(gUserName));
  dataSet.FieldByName("CHANGEDATE")->SetAsDateTime(CurrentDateTime());
}
