/*
 * Shows the stored claims in a grid over one joined query and lets the clerk find, open, copy,
 * delete, print, send to a batch file and export them. Commands on several claims read the grid's
 * selection as claim ids, ask a question and then go claim by claim. Opening, printing and the
 * batch run first look each claim up in the database, because the rows on screen can be older than
 * what is stored. The find is kept in several members which the row filter and the export
 * statement share, so they have to be set and cleared together. Work belonging to the main window
 * goes through std::function members filled in by the constructor. After a change the query is
 * reopened and the buttons are set again from its rows.
 */
#include "app/claims/ClaimList.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopeGuard>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "app/claims/ClaimScreenSteps.h"
#include "app/claims/ClaimSession.h"
#include "app/claims/ClaimStore.h"
#include "app/reference/ListFind.h"
#include "app/reference/qvExport.h"
#include "app/reference/Search.h"
#include "app/shell/AppText.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/Dialogs.h"
#include "app/shell/FormBaseToolbar.h"
#include "app/shell/Globals.h"
#include "app/shell/Main.h"
#include "app/shell/ShellHooks.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVDataSource.h"
#include "platform/dataset/KRVField.h"
#include "platform/grid/KRVDBGrid.h"
#include "platform/grid/KRVGridModel.h"

namespace {

// Has to equal the caption of FL45 in kColumns: lblFindNowClick compares the chosen caption with
// it to decide between an exact date find and a contains find.
constexpr char kDateOfService[] = "Date of Service";

// A stored claim date as the list shows it: six digits MMDDYY as
// "MM/DD/YY", eight MMDDYYYY as "MM/DD/YYYY"; any other text as stored.
QString ShownListDate(const QString& stored) {
  // all_of is true for an empty range, so the empty text is ruled out first.
  const bool digits = !stored.isEmpty() && std::all_of(stored.begin(), stored.end(), [](QChar c) { return c.isDigit(); });
  if (!digits || (stored.size() != 6 && stored.size() != 8)) return stored;
  // Taking the rest from position 4 serves both lengths: "010221" gives "01/02/21" and "01022021"
  // gives "01/02/2021".
  return stored.left(2) + "/" + stored.mid(2, 2) + "/" + stored.mid(4);
}

// One grid column: the field as kListSQL returns it, unqualified, the caption the find looks it up
// by, and its width.
struct TListColumn {
  const char* field;
  const char* caption;
  int width;
};

// Each field here has to be in the select list of kListSQL. IDPART_A must stay although it is
// singled out when the columns are added: SelectedClaims and ClaimsAsListed read the claim id from
// that column.
constexpr TListColumn kColumns[] = {
    {"IDPART_A", "Select a Column", 24},
    {"FL08_B", "Patient Name", 126},
    {"FL09_A", "Address", 115},
    {"FL09_B", "City", 67},
    {"FL09_C", "State", 38},
    {"FL09_D", "Zip Code", 48},
    {"FL45", "Date of Service", 82},
    {"FL54_A", "Amount Paid", 66},
    {"FL55_A", "Balance Due", 67},
    {"FL08_A", "Patient/Insured ID No.", 115},
    {"FL58_A", "Insured Name", 76},
    {"FL60_A", "Insured ID No.", 97},
    {"FL50_A", "Insurance Company", 114},
    {"FL01_1", "Provider", 96},
    {"Creation_Date", "Date of Creation", 86},
};

// The field of a list column as the export statement names it.
QString ExportField(const std::string& field) {
  // Names the fields that do not come from tbl_PARTA_Main; the match is exact, case included. A
  // list column added from another table needs an entry here, or the export's find and sort would
  // look for it in tbl_PARTA_Main.
  static const std::pair<const char*, const char*> tables[] = {
      {"FL45", "tbl_PARTC_Main.FL45"},     {"Creation_Date", "tbl_PARTC_Main.Creation_Date"},
      {"FL50_A", "tbl_PARTD_Main.FL50_A"}, {"FL58_A", "tbl_PARTD_Main.FL58_A"},
      {"FL54_A", "tbl_PARTD_Main.FL54_A"}, {"FL55_A", "tbl_PARTD_Main.FL55_A"},
      {"FL60_A", "tbl_PARTD_Main.FL60_A"}, {"IDPART_A", "IDPART_A"}};
  for (const auto& [name, qualified] : tables)
    if (field == name) return QString::fromLatin1(qualified);
  // The remaining fields belong to the patient's table: "FL09_B" becomes "tbl_PARTA_Main.FL09_B".
  return QStringLiteral("tbl_PARTA_Main.") + QString::fromStdString(field);
}

// Gives the first column of the first row, and 0 both when there is no row and when the value is
// NULL. DeleteClaim relies on that 0 to mean that there is no such part. The statement must have a
// parameter named ID.
int32_t ScalarInt(TKRVDatabase& db, const std::string& sql, int32_t id) {
  TKRVQuery q;
  q.SetDatabaseName(db.DatabaseName());
  q.SetSQL(sql);
  q.ParamByName("ID").SetAsInteger(id);
  q.Open();
  int32_t value = 0;
  if (!q.Eof() && !q.Field(0)->IsNull()) value = static_cast<int32_t>(q.Field(0)->GetAsInteger());
  q.Close();
  return value;
}

// DeleteClaim calls this between StartTransaction and Commit. The query is tied to the database by
// its name, and the statement must have a parameter named ID.
void ExecWithId(TKRVDatabase& db, const std::string& sql, int32_t id) {
  TKRVQuery q;
  q.SetDatabaseName(db.DatabaseName());
  q.SetSQL(sql);
  q.ParamByName("ID").SetAsInteger(id);
  q.ExecSQL();
}

}  // namespace

const char TfrmClaimList::kListSQL[] =
    "SELECT DISTINCT IDPART_A, tbl_PARTA_Main.FL08_A, tbl_PARTA_Main.FL08_B, tbl_PARTA_Main.FL09_A, "
    "tbl_PARTA_Main.FL09_B, tbl_PARTA_Main.FL09_C, tbl_PARTA_Main.FL09_D, tbl_PARTA_Main.FL09_E, "
    "tbl_PARTA_Main.DATEOFSERVICE, tbl_PARTA_Main.FL01_1, tbl_PARTC_Main.Line, tbl_PARTC_Main.FL42, "
    "tbl_PARTC_Main.FL45, tbl_PARTC_Main.Creation_Date, tbl_PARTD_Main.FL50_A, tbl_PARTD_Main.FL58_A, "
    "tbl_PARTD_Main.FL54_A, tbl_PARTD_Main.FL55_A, tbl_PARTD_Main.FL60_A FROM tbl_PARTA_Main LEFT JOIN "
    "tbl_PARTC_Main ON (tbl_PARTA_Main.IDPART_A = tbl_PARTC_Main.CLAIM_ID) INNER JOIN UB04_Main ON "
    "tbl_PARTA_Main.IDPART_A = UB04FK_PARTA INNER JOIN tbl_PARTD_Main ON tbl_PARTD_Main.IDPART_D = "
    "UB04_Main.UB04FK_PARTD Where LINE = 1 OR LINE is NULL";

TfrmClaimList::TfrmClaimList(QWidget* parent) : TfrmBaseSDIGridDetail(parent, QStringLiteral("TfrmClaimList")) {
  setWindowTitle(QStringLiteral("Claim List"));
  KRVtblData->SetTableName("tbl_PARTA_Main");
  KRVqryData->ParamCheck = false;
  KRVqryData->SetSQL(kListSQL);
  srcData->SetDataSet(KRVqryData.get());
  MInfo->setPlainText(QStringLiteral("\nClaim List :\n\nClaims previously stored \nin the databases."));
  pnlDetail->hide();
  for (const TListColumn& c : kColumns)
    grdData->AddColumn(c.field, QString::fromLatin1(c.caption), c.width, std::string(c.field) != "IDPART_A");
  // The dates show with their slashes, whichever form the screen stored.
  KRVqryData->AfterOpen = [](TKRVCustomDataSet& data) {
    // The handlers are put on the fields at each open, so a list reopened by RefreshList gets them
    // too. A field that is not found is passed over.
    for (const char* name : {"FL45", "Creation_Date"}) {
      if (TKRVField* f = data.FindField(name)) {
        f->OnGetText = [](TKRVField& field, std::string& text, bool displayText) {
          text = field.GetAsString();
          // The slashes go into the display text alone; the filter in ApplyFind reads the field's
          // own value, which is why it has to look for both stored forms.
          if (displayText) text = QStringToAnsi(ShownListDate(AnsiToQString(text)));
        };
      }
    }
  };
  grdData->SetMultiSelect(true);
  grdData->EmptyText = QStringLiteral("<No Claim to display>");
  cmbFind->setEditable(true);  // a column may be typed
  cmbFind->setInsertPolicy(QComboBox::NoInsert);
  // "Clear" left of "Find Now".
  if (auto* row = qobject_cast<QBoxLayout*>(pnlFindClear->parentWidget()->layout())) {
    // The index is read before pnlFindClear is taken out, so it stays right as long as that widget
    // stands to the right of pnlFindNow. At -1 the row is left as it is.
    const int now = row->indexOf(pnlFindNow);
    if (now >= 0) {
      row->removeWidget(pnlFindClear);
      row->insertWidget(now, pnlFindClear);
    }
  }

  connect(actFileNewCopy, &QAction::triggered, this, [this] { Guarded([this] { actFileNewCopyExecute(); }); });
  connect(actFileOpen, &QAction::triggered, this, [this] { Guarded([this] { actFileOpenExecute(); }); });
  connect(actFilePrint, &QAction::triggered, this, [this] { Guarded([this] { actFilePrintExecute(); }); });
  connect(actFileECH, &QAction::triggered, this, [this] { Guarded([this] { actFileECHExecute(); }); });
  connect(actFileClose, &QAction::triggered, this, [this] { Guarded([this] { actFileCloseExecute(); }); });
  // A click on a row that is already selected changes no selection and so sends no
  // selectionChanged; the clicked signal below covers that case.
  connect(grdData->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { SetBtnState(); });
  connect(grdData, &QAbstractItemView::clicked, this, [this] { SetBtnState(); });

  // Export keeps Ctrl+E here; ECH takes Save's Ctrl+S, Save being hidden.
  actFileECH->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));

  popContextCustom = new QMenu(this);
  popContextCustom->setObjectName("popContextCustom");
  popContextCustom->addAction(actFileNew);
  popContextCustom->addAction(actFileNewCopy);
  // Edit, named for the screen it opens beside "Edit (Tab)"; it follows
  // Edit's enabled state and runs Edit.
  mnuPopCustOpen = MakeFollowingAction(QStringLiteral("Edit (Form)"), actFileOpen, popContextCustom);
  popContextCustom->addAction(mnuPopCustOpen);
  mnuPopCustOpen->setObjectName("mnuPopCustOpen");
  mnuPopCustOpen->setShortcut(actFileOpen->shortcut());
  mnuPopCustOpen->setToolTip(QStringLiteral("Open Edit"));
  mnuPopCustOpen->setStatusTip(mnuPopCustOpen->toolTip());
  mnuPopCustOpenTab = popContextCustom->addAction(QStringLiteral("Edit (Tab)"));
  mnuPopCustOpenTab->setObjectName("mnuPopCustOpenTab");
  mnuPopCustOpenTab->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
  mnuPopCustOpenTab->setToolTip(QStringLiteral("Edit"));
  mnuPopCustOpenTab->setStatusTip(mnuPopCustOpenTab->toolTip());
  mnuPopCustCopyTab = popContextCustom->addAction(QStringLiteral("Copy (Tab)"));
  mnuPopCustCopyTab->setObjectName("mnuPopCustCopyTab");
  mnuPopCustCopyTab->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+T")));
  mnuPopCustCopyTab->setToolTip(QStringLiteral("Copy"));
  mnuPopCustCopyTab->setStatusTip(mnuPopCustCopyTab->toolTip());
  popContextCustom->addAction(actEditDelete);
  popContextCustom->addAction(actEditDuplicate);
  popContextCustom->addAction(actFilePrint);
  popContextCustom->addAction(actFileECH);
  // An action that sits in a context menu alone does not answer its shortcut; adding both to the
  // form makes Ctrl+T and Ctrl+Alt+T work without the menu being open.
  addAction(mnuPopCustOpenTab);
  addAction(mnuPopCustCopyTab);
  connect(mnuPopCustOpenTab, &QAction::triggered, this, [this] { Guarded([this] { mnuPopCustOpenTabClick(); }); });
  connect(mnuPopCustCopyTab, &QAction::triggered, this, [this] { Guarded([this] { mnuPopCustCopyTabClick(); }); });

  // These defaults look the main window up when they run, not now. Without one they do nothing, or
  // return false or an empty value, which the callers take as a refusal or as no batch file.
  OpenClaim = [this](const TClaimToOpen& claim) {
    if (TfrmMain* main = Main()) main->OpenClaim(claim);
  };
  ClaimBehaveCopy = [this] { return Main() && Main()->CheckClaimBehaveSettings(); };
  OpenBatchFile = [this](const QString& id, int after) { return Main() && Main()->OpenBatchFile(id, after); };
  ReadyBatchFile = [this] { return Main() && Main()->ReadyBatchFile(); };
  CloseBatchFile = [this] {
    if (TfrmMain* main = Main()) main->CloseBatchFile();
  };
  BatchFileName = [this] { return Main() ? Main()->BatchFileName() : QString(); };
  LastBatchPageAppended = [this] { return Main() && Main()->LastBatchPageAppended(); };
  BeginBatchRun = [this] {
    if (TfrmMain* main = Main()) main->BeginBatchRun();
  };
  EndBatchRun = [this](QString& error) {
    return Main() ? Main()->EndBatchRun(error) : std::vector<TBatchClaimPlace>();
  };
}

TfrmClaimList::~TfrmClaimList() = default;

// Null when there is no main form or it is of another type; callers have to test it.
TfrmMain* TfrmClaimList::Main() const { return dynamic_cast<TfrmMain*>(MainForm()); }

// Gives a reference, so callers need no null test: a list without a database ends in the exception
// instead.
TKRVDatabase& TfrmClaimList::ListDatabase() const {
  TKRVDatabase* db = KRVqryData->Database();
  if (!db) throw std::runtime_error("The claim list is not open.");
  return *db;
}

void TfrmClaimList::SetupToolbar() {
  SetToolbarButtons(kClaimListToolbarMask);
}

// The buttons are set before the query opens as well as after, so they already show an empty list
// should Open throw.
void TfrmClaimList::FormCreate() {
  TfrmBaseSDIGridDetail::FormCreate();
  SetBtnState();
  gScreenType = 7;
  KRVqryData->Open();
  SetBtnState();
  KRVtblData->Close();
  FFindCondition.clear();
  FFindValue.clear();
  FFindOtherValue.clear();
  FFindText.clear();
  FFindCaption.clear();
}

// A closed query counts as a list without rows; Active is tested first so that IsEmpty is asked of
// an open one.
bool TfrmClaimList::ListHasRows() const { return KRVqryData->Active() && !KRVqryData->IsEmpty(); }

// The claim of the query's current record, not of the grid's selection; 0 when the list is closed
// or empty, which callers test with "> 0".
int32_t TfrmClaimList::CurrentClaim() const {
  if (!ListHasRows()) return 0;
  return static_cast<int32_t>(KRVqryData->FieldByName("IDPart_A")->GetAsInteger());
}

// The base class sets its buttons first, so what is set here wins. It must be called again after
// whatever changes the rows, the current record or the chosen batch file.
void TfrmClaimList::SetBtnState() {
  TfrmBaseSDIGridDetail::SetBtnState();
  const bool rows = ListHasRows();
  // Opening, copying and deleting need a claim to act on.
  const bool claim = rows && CurrentClaim() > 0;
  actFileNew->setEnabled(rows);
  for (QAction* a : {actFileNewCopy, actFileOpen, actEditDelete, actFilePrint}) a->setEnabled(claim);
  // The two menu entries are made late in the constructor, after the selection signals have been
  // connected to this method, hence the null tests. BatchFileName below is filled in later still
  // and is tested likewise.
  if (mnuPopCustOpenTab) mnuPopCustOpenTab->setEnabled(claim);
  if (mnuPopCustCopyTab) mnuPopCustCopyTab->setEnabled(claim);
  actFileSave->setEnabled(rows);
  actEditDuplicate->setEnabled(rows);
  // Stays on with an empty list, as actFileECHExecute then tells the clerk why nothing is sent.
  actFileECH->setEnabled(true);
  actFileClose->setEnabled(BatchFileName && !BatchFileName().isEmpty());
}

// ------------------------------------------------------------ opening a claim

void TfrmClaimList::actFileNewExecute() { OpenClaim({}); }

// The one path by which New Copy, Edit, the two tab entries and a double-click open a claim; they
// differ in the arguments. DropDeletedClaims returns an empty list for a claim that is gone,
// having told the clerk and reopened the list, and nothing is opened then.
void TfrmClaimList::OpenCurrent(bool copy, TClaimScreen screen) {
  const int32_t id = CurrentClaim();
  if (id > 0 && !DropDeletedClaims({id}, TListedClaimAction::Open).empty()) OpenClaim({id, copy, screen});
}

void TfrmClaimList::actFileNewCopyExecute() { OpenCurrent(true, TClaimScreen::FormEntry); }

void TfrmClaimList::actFileOpenExecute() { OpenCurrent(false, TClaimScreen::FormEntry); }

void TfrmClaimList::mnuPopCustOpenTabClick() { OpenCurrent(false, TClaimScreen::TabEntry); }

void TfrmClaimList::mnuPopCustCopyTabClick() { OpenCurrent(true, TClaimScreen::TabEntry); }

void TfrmClaimList::grdDataViewMainDblClick() {
  TfrmBaseSDIGridDetail::grdDataViewMainDblClick();
  // Without a current claim the copy setting is not even asked for.
  if (CurrentClaim() <= 0) return;
  // The setting "open a claim as a copy" decides what a double-click does.
  OpenCurrent(ClaimBehaveCopy && ClaimBehaveCopy(), TClaimScreen::FormEntry);
}

// ------------------------------------------------------------ find

int TfrmClaimList::FindColumnByCaption(const QString& caption) const {
  // Walks the columns in the order shown but returns the model's column index, which ApplyFind
  // needs, not the position. The caption must match exactly, case included; -1 means that no
  // column has it.
  for (int position = 0; position < grdData->ColumnCount(); ++position) {
    const int column = grdData->ColumnAtPosition(position);
    if (column >= 0 && grdData->Model()->Column(column).Caption == caption) return column;
  }
  return -1;
}

// Turns the typed text into one or two TListFind rules and uses them twice: as SQL text and
// parameters for the export, and as the row filter of the open query. With `equal`, which
// lblFindNowClick passes for the date column, the whole value must match; otherwise the text may
// stand anywhere in it.
void TfrmClaimList::ApplyFind(int column, const QString& text, bool equal) {
  const std::string field = grdData->Model()->Column(column).FieldName;
  const std::string exportField = QStringToAnsi(ExportField(field));
  FFindOtherValue.clear();
  std::vector<TListFind> finds;
  if (equal) {
    // A date is found in either stored form: with or without its slashes.
    const QString wanted = QString(text).remove('/');
    // For a typed "01/02/21", `wanted` is "010221" and the other value "01/02/21", so a row stored
    // either way is found; typing "010221" gives the same pair.
    FFindOtherValue = ShownListDate(wanted);
    // ShownListDate hands back text that is not six or eight digits unchanged. A typed "1/2/21"
    // becomes "1221", which has four, so the second find looks for the text as typed.
    if (FFindOtherValue == wanted) FFindOtherValue = text;
    finds = {TListFind(wanted, TListFind::TKind::Equals), TListFind(FFindOtherValue, TListFind::TKind::Equals)};
    // The brackets are needed because AND binds tighter than OR: without them the second find
    // would let rows past the condition on LINE. The names FIND and FIND2 are the ones
    // actEditEditExecute fills in.
    FFindCondition = QString::fromStdString(" and (" + finds[0].Condition(exportField, "FIND") + " or " +
                                            finds[1].Condition(exportField, "FIND2") + ")");
  } else {
    finds = {TListFind(text, TListFind::TKind::Contains)};
    FFindCondition = QString::fromStdString(" and " + finds[0].Condition(exportField, "FIND"));
  }
  // Kept for the export, which sets its parameters from these same finds, in this order.
  FFinds = finds;
  FFindValue = AnsiToQString(finds[0].ParamValue());
  // The screen keeps a row by the rule the export's condition follows
  // (ListFind.h): the same claims on screen and in the export.
  KRVqryData->SetOnFilterRecord([field, finds](TKRVCustomDataSet& data, bool& accept) {
    // Runs for the query's rows after ApplyFind has returned, so the field name and the finds are
    // captured by value. A row without the field is compared as an empty text.
    TKRVField* f = data.FieldByName(field);
    const std::string value = f ? f->GetAsString() : std::string();
    accept = std::any_of(finds.begin(), finds.end(), [&value](const TListFind& find) { return find.Matches(value); });
  });
  KRVqryData->SetFiltered(true);
}

// An empty text changes no find and just goes back to the grid. A refused find gives its reason,
// puts the find still in force back into the boxes and returns before the filter or the find
// members are touched.
void TfrmClaimList::lblFindNowClick() {
  const QString text = txtFind->text().trimmed();
  if (!text.isEmpty()) {
    const QString caption = cmbFind->currentText();
    const int column = FindColumnByCaption(caption);
    if (column < 0) {
      Dialogs().MessageBox(this, QStringLiteral("There is no column named \"%1\" to look in.").arg(caption),
                           windowTitle(), TMsgKind::Information, TMsgButtons::Ok);
      ShowFindInForce();
      return;
    }
    const bool date = caption == QLatin1String(kDateOfService);
    // A date is found without its slashes: slashes and blanks alone leave
    // nothing to find, and the list keeps its rows and its find.
    if (date && QString(text).remove('/').trimmed().isEmpty()) {
      Dialogs().MessageBox(this,
                           QStringLiteral("\"%1\" holds no date to find. Type the date of service, such as 01/02/21.")
                               .arg(text),
                           windowTitle(), TMsgKind::Information, TMsgButtons::Ok);
      ShowFindInForce();
      return;
    }
    // The text and caption are recorded after the find has been applied, so ShowFindInForce brings
    // back a find that really filters the list.
    ApplyFind(column, text, date);
    FFindText = text;
    FFindCaption = caption;
    lblFindClear->setEnabled(true);
    pnlFindClear->setEnabled(true);
    pnlFindClear->setFocusPolicy(Qt::TabFocus);
  }
  RefocusClaimGrid();
}

void TfrmClaimList::lblFindClearClick() {
  TfrmBaseSDIGridDetail::lblFindClearClick();
  KRVqryData->SetFiltered(false);
  KRVqryData->SetOnFilterRecord(nullptr);
  // The condition and FFinds have to go together: finds left behind would make the export set a
  // parameter that its statement no longer has.
  FFindCondition.clear();
  FFindValue.clear();
  FFindOtherValue.clear();
  FFinds.clear();
  FFindText.clear();
  FFindCaption.clear();
  cmbFind->setCurrentIndex(0);
  RefocusClaimGrid();
}

// Undoes a refused entry in the find boxes, so that they again name the find by which the list is
// filtered. A caption the box does not hold gives -1 and leaves the choice as it is.
void TfrmClaimList::ShowFindInForce() {
  txtFind->setText(FFindText);
  // With no find in force, "In:" stands where the list opens and Clear
  // leaves it: on its first column.
  if (const int at = FFindCaption.isEmpty() ? 0 : cmbFind->findText(FFindCaption); at >= 0)
    cmbFind->setCurrentIndex(at);
}

// Run after the filter has changed. It puts the current record and the selection both on the first
// row, so that CurrentClaim and SelectedClaims name the same claim. With no row left just the
// buttons are set.
void TfrmClaimList::RefocusClaimGrid() {
  grdData->Model()->Reload();
  if (grdData->Model()->rowCount() == 0) {
    SetBtnState();
    return;
  }
  grdData->clearSelection();
  grdData->Model()->MoveToRow(0);
  grdData->SelectRow(0, false);
  SetBtnState();
  grdData->setFocus();
}

// ------------------------------------------------------------ the selection

std::vector<int32_t> TfrmClaimList::SelectedClaims() const {
  std::vector<int32_t> ids;
  const int idColumn = grdData->Model()->ColumnOfField("IDPART_A");
  for (int row : grdData->SelectedRowsInOrder()) {
    // A cell that is no number reads as 0 and is passed over, so the result can be shorter than
    // the count of selected rows, or empty although rows are selected.
    const int32_t id = grdData->Model()->CellText(row, idColumn).toInt();
    if (id > 0) ids.push_back(id);
  }
  return ids;
}

// True for Yes alone; another result of the box counts as a refusal.
bool TfrmClaimList::Ask(const QString& text, TMsgButtons buttons) {
  return Dialogs().MessageBox(this, text, QString::fromLatin1(kApplicationTitle), TMsgKind::Question, buttons) ==
         TMsgResult::Yes;
}

// ------------------------------------------------------------ delete

void TfrmClaimList::btnMTBDeleteClick() {
  const auto n = static_cast<int>(grdData->SelectedRowsInOrder().size());
  if (n == 0) {
    Tell(QStringLiteral("Select the claims to delete."));
    return;
  }
  // A delete cannot be undone: Return answers No.
  if (!Ask(QStringLiteral("Are you sure that you want to delete ") +
               (n < 2 ? QStringLiteral("this record?") : QStringLiteral("these %1 records?").arg(n)),
           TMsgButtons::YesNoDefaultNo))
    return;
  // The guard reopens the list when DeleteClaim throws, too, so claims deleted before the failure
  // do not stay on screen. It is set after the question, so answering No costs no reload.
  const auto refresh = qScopeGuard([this] { RefreshList(); });
  // The ids are collected once, before the first delete. Each claim has its own transaction: with
  // three selected and the second failing, the first stays deleted and the third is not tried.
  for (int32_t id : SelectedClaims()) DeleteClaim(id);
}

void TfrmClaimList::Tell(const QString& text) {
  Dialogs().MessageBox(this, text, QString::fromLatin1(kApplicationTitle), TMsgKind::Information, TMsgButtons::Ok);
}

// Closing and opening runs the query again, which picks up what other users have changed, and the
// grid's model is then reloaded from it. Row numbers taken before this call no longer hold; claim
// ids do.
void TfrmClaimList::RefreshList() {
  KRVqryData->Close();
  KRVqryData->Open();
  grdData->Model()->Reload();
  SetBtnState();
}

// Asks the database, not the list on screen. A claim counts as stored when both its UB04_Main row
// and its tbl_PARTA_Main row are there. Throws when the list has no database.
bool TfrmClaimList::ClaimStored(int32_t claimId) const {
  return ScalarInt(ListDatabase(),
                   "SELECT COUNT(*) FROM UB04_Main INNER JOIN tbl_PARTA_Main ON "
                   "tbl_PARTA_Main.IDPART_A = UB04_Main.UB04FK_PARTA WHERE UB04FK_PARTA = :ID",
                   claimId) > 0;
}

// The lookup cannot fail, because ClaimsAsListed makes an entry for each id it is given, listed or
// not.
QString TfrmClaimList::ClaimAsListed(int32_t claimId) const { return ClaimsAsListed({claimId}).at(claimId); }

std::map<int32_t, QString> TfrmClaimList::ClaimsAsListed(const std::vector<int32_t>& claims) const {
  const TKRVGridModel& model = *grdData->Model();
  const int idColumn = model.ColumnOfField("IDPART_A"), nameColumn = model.ColumnOfField("FL08_B");
  // One pass over the list, however many claims are named: the first row
  // of each claim asked for, and the rows under each patient name.
  std::map<int32_t, int> rowOf;
  // An id given twice makes one entry. The -1 stands for "not seen in the list" until the pass
  // below finds a row.
  for (int32_t id : claims) rowOf.emplace(id, -1);
  std::map<QString, std::vector<int>> rowsNamed;
  for (int r = 0; r < model.rowCount(); ++r) {
    const auto wanted = rowOf.find(model.CellText(r, idColumn).toInt());
    // The first row of a claim wins; later rows of the same claim do not replace it.
    if (wanted != rowOf.end() && wanted->second < 0) wanted->second = r;
    rowsNamed[model.CellText(r, nameColumn)].push_back(r);
  }
  std::map<int32_t, QString> names;
  for (const auto& [id, row] : rowOf) {
    if (row < 0) {
      names.emplace(id, QStringLiteral("A claim the list no longer shows"));
      continue;
    }
    const QString name = model.CellText(row, nameColumn);
    // The other claims the list shows under the same name.
    std::vector<int> alike;
    // The name is in the map because the pass above entered this very row under it. Further rows
    // of the same claim are left out, since a claim need not be told apart from itself.
    for (int r : rowsNamed.at(name))
      if (model.CellText(r, idColumn).toInt() != id) alike.push_back(r);
    names.emplace(id, ListedRowName(row, name, std::move(alike)));
  }
  return names;
}

// Narrows `alike` column by column until no other row could be meant. Say three others share the
// name: if the City differs from two of them, "City" and its value are named and one row is left;
// if the Date of Service differs from that one, it is named too and the loop ends. A name that is
// unique in the list gets nothing added.
QString TfrmClaimList::ListedRowName(int row, const QString& name, std::vector<int> alike) const {
  const TKRVGridModel& model = *grdData->Model();
  const int idColumn = model.ColumnOfField("IDPART_A"), nameColumn = model.ColumnOfField("FL08_B");
  // Each column, in the order the list shows them, that sets the row apart
  // from some of the others of its name is named.
  QStringList apart;
  for (int position = 0; position < grdData->ColumnCount() && !alike.empty(); ++position) {
    const int column = grdData->ColumnAtPosition(position);
    // A hidden column cannot help the clerk to recognise the row, and the name is the same in
    // these rows by definition.
    if (column < 0 || column == idColumn || column == nameColumn || !model.Column(column).Visible) continue;
    const QString value = model.CellText(row, column);
    std::vector<int> still;
    for (int r : alike)
      if (model.CellText(r, column) == value) still.push_back(r);
    // The same size means that the value is shared by all the rows still left, so naming this
    // column would add nothing.
    if (still.size() == alike.size()) continue;
    apart << model.Column(column).Caption + QLatin1Char(' ') + (value.isEmpty() ? QStringLiteral("empty") : value);
    alike.swap(still);
  }
  // Some rows equal this one in each visible column, so its place in the list is the last resort,
  // counted from 1: row index 4 is told as "row 5 of the list".
  if (!alike.empty()) apart << QStringLiteral("row %1 of the list").arg(row + 1);
  const QString shown = name.isEmpty() ? QStringLiteral("(no patient name)") : name;
  return apart.isEmpty() ? shown : shown + QStringLiteral(" (") + apart.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Sorts the ids into those still stored, returned in the order given, and those gone, which are
// told in one message. Callers that ask questions first pass `names` taken beforehand; without an
// entry there the name is read from the list as it stands now.
std::vector<int32_t> TfrmClaimList::DropDeletedClaims(const std::vector<int32_t>& claims, TListedClaimAction action,
                                                      const std::map<int32_t, QString>& names) {
  std::vector<int32_t> stored;
  QStringList deleted;
  for (int32_t id : claims) {
    if (ClaimStored(id)) {
      stored.push_back(id);
    } else {
      const auto named = names.find(id);
      deleted << (named != names.end() ? named->second : ClaimAsListed(id));
    }
  }
  // Told after the loop because TellDeleted reopens the list: doing it earlier would take away the
  // rows from which ClaimAsListed still reads names.
  if (!deleted.isEmpty()) TellDeleted(deleted, action);
  return stored;
}

// The names are plain texts, so they outlast the reload. Callers must go on with ids and names
// afterwards, not with rows or the selection.
void TfrmClaimList::TellDeleted(const QStringList& names, TListedClaimAction action) {
  TellClaimsDeleted(this, names, action, QString::fromLatin1(kApplicationTitle));
  RefreshList();
}

void TfrmClaimList::DeleteClaim(int32_t claimId) {
  TKRVDatabase& db = ListDatabase();
  // A transaction that is already open belongs to other work, which the Commit or Rollback below
  // would end with this one.
  if (db.InTransaction())
    throw std::runtime_error("The claim cannot be deleted while another change to the database is in progress.");
  db.StartTransaction();
  try {
    // The keys of the parts are read before anything is deleted, since they stand in the UB04_Main
    // row that goes too. A part whose key comes back as 0 is skipped below.
    const int32_t partB = ScalarInt(db, "SELECT UB04FK_PARTB FROM UB04_Main WHERE UB04FK_PARTA = :ID", claimId);
    const int32_t partD = ScalarInt(db, "SELECT UB04FK_PARTD FROM UB04_Main WHERE UB04FK_PARTA = :ID", claimId);
    const int32_t partE = ScalarInt(db, "SELECT UB04FK_PARTE FROM UB04_Main WHERE UB04FK_PARTA = :ID", claimId);
    ExecWithId(db, "DELETE FROM tbl_PARTC_Main WHERE Claim_ID = :ID", claimId);
    if (partB > 0) ExecWithId(db, "DELETE FROM tbl_PARTB_Main WHERE IDPart_B = :ID", partB);
    if (partD > 0) ExecWithId(db, "DELETE FROM tbl_PARTD_Main WHERE IDPart_D = :ID", partD);
    if (partE > 0) ExecWithId(db, "DELETE FROM tbl_PARTE_Main WHERE IDPart_E = :ID", partE);
    ExecWithId(db, "DELETE FROM tbl_PARTA_Main WHERE IDPart_A = :ID", claimId);
    ExecWithId(db, "DELETE FROM UB04_Main WHERE UB04FK_PARTA = :ID", claimId);
    // Inside the try, so that a commit that fails is rolled back as well.
    db.Commit();
  } catch (...) {
    if (db.InTransaction()) {
      try {
        // An exception from the rollback is swallowed so that the caller gets the error that made
        // the delete fail; the throw below passes that one on.
        db.Rollback();
      } catch (...) {
      }
    }
    throw;
  }
}

// ------------------------------------------------------------ print and ECH

void TfrmClaimList::actFilePrintExecute() {
  TClaimSession& session = ClaimSession();
  // The session is shared with the print dialog. Its lists are emptied before the question, so a
  // print refused here leaves no claims of an earlier run behind.
  session.PrintFromList = true;
  session.lbBufferClaimPrint.clear();
  session.ClaimNames.clear();
  const auto n = static_cast<int>(grdData->SelectedRowsInOrder().size());
  if (n == 0) {
    Tell(QStringLiteral("Select the claims to print."));
    return;
  }
  if (!Ask(QStringLiteral("Are you sure that you want to print ") +
           (n < 2 ? QStringLiteral("this claim?") : QStringLiteral("these %1 claims?").arg(n))))
    return;
  const std::vector<int32_t> selected = SelectedClaims();
  // Rows are selected, but none of them carries a claim id.
  if (selected.empty()) {
    Dialogs().MessageBox(this, QStringLiteral("Cannot Print a group of Claim, please select claim on last level."),
                         QString::fromLatin1(kApplicationTitle), TMsgKind::Information, TMsgButtons::Ok);
    return;
  }
  // The names are taken while the rows are still listed; DropDeletedClaims may reopen the list,
  // and the session needs names for claims that vanish later.
  const std::map<int32_t, QString> names = ClaimsAsListed(selected);
  // A claim another user deleted is named and left out; nothing left: no
  // print. The print itself finds those deleted while its dialog is open.
  const std::vector<int32_t> claims = DropDeletedClaims(selected, TListedClaimAction::Print, names);
  if (claims.empty()) return;
  for (int32_t id : claims) {
    // After the loop PrintClaimID holds the last claim, while lbBufferClaimPrint holds all of them
    // in list order.
    session.PrintClaimID = id;
    session.lbBufferClaimPrint.push_back(QString::number(id));
    session.ClaimNames[id] = names.at(id);
  }
  if (!ClaimServices().ShowPrintDialog) {
    Dialogs().MessageBox(this, QStringLiteral("Printing is not part of this build."),
                         QString::fromLatin1(kApplicationTitle), TMsgKind::Warning, TMsgButtons::Ok);
    return;
  }
  ClaimServices().ShowPrintDialog(this);
  // The print named what was deleted meanwhile; the list drops those rows.
  if (std::any_of(claims.begin(), claims.end(), [this](int32_t id) { return !ClaimStored(id); })) RefreshList();
}

namespace {

// Gives "1 page", "3 pages" and, for none, "0 pages".
QString Counted(int n, const char* one, const char* many) {
  return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

}  // namespace

void TfrmClaimList::actFileECHExecute() {
  TClaimSession& session = ClaimSession();
  session.PrintFromList = true;
  session.lbBufferClaimPrint.clear();
  // Runs on each way out, exceptions included: the run may have changed the chosen batch file, and
  // the Close button depends on it.
  const auto buttons = qScopeGuard([this] { SetBtnState(); });
  const auto n = static_cast<int>(grdData->SelectedRowsInOrder().size());
  if (n == 0) {
    // ECH is always on: with nothing to send the clerk is told why nothing happens.
    Tell(ListHasRows() ? QStringLiteral("Select the claims to send to the ECH file.")
                       : QStringLiteral("There is no claim in the list to send to the ECH file."));
    return;
  }
  if (!Ask(QStringLiteral("Send ") +
           (n < 2 ? QStringLiteral("this claim") : QStringLiteral("these %1 claims").arg(n)) +
           QStringLiteral(" to ECH file.")))
    return;
  const auto notDone = TListedClaimAction::SendToEch;
  const std::vector<int32_t> selected = SelectedClaims();
  // Taken before the list can be reopened; the whole run names its claims from this map, those
  // deleted along the way too.
  const std::map<int32_t, QString> names = ClaimsAsListed(selected);
  // A claim already deleted is named before the file is asked for.
  const std::vector<int32_t> claims = DropDeletedClaims(selected, notDone, names);
  if (claims.empty()) return;
  // The file is the last question: every claim is read after it, just
  // before its pages are written.
  if (ReadyBatchFile && !ReadyBatchFile()) return;
  TKRVDatabase& db = ListDatabase();
  TBatchRunEnd run;
  QStringList deleted;
  if (BeginBatchRun) BeginBatchRun();
  for (size_t at = 0; at < claims.size(); ++at) {
    const int32_t id = claims[at];
    // Looked up again for each claim, as it may have been deleted while the file was being chosen
    // or earlier claims were written. Such a claim is noted and the run goes on with the next.
    if (!ClaimStored(id)) {
      deleted << names.at(id);
      continue;
    }
    session.ECHClaimID = id;
    session.lbBufferClaimPrint.push_back(QString::number(id));
    // Every page the claim screens and the print deal its rows on, written
    // as one piece; the page writer leaves the count it wrote.
    session.PrintPage = 1;
    session.PrintMaxPage = StoredClaimPageCount(db, id);
    // With five claims and a failure at index 2, rest becomes 3: claims 3 and 4 are listed as not
    // written and claim 2 is named as the failed one. When the choice is cancelled at index 2,
    // rest is 2 and claim 2 is listed with the others.
    size_t rest = claims.size();  // where the claims not written start, once the run stops
    // The second argument of OpenBatchFile is the number of claims still to come after this one:
    // at index 2 of five it is 5 - 2 - 1 = 2.
    try {
      // A cancelled file choice or append/overwrite question ends the run.
      if (!OpenBatchFile(QString::number(id), int(claims.size() - at - 1))) {
        run.Cancelled = true;
        rest = at;
      }
    } catch (const EClaimNotStored&) {
      // The claim went between the check above and its writing. That is treated like a claim found
      // deleted and does not stop the run, unlike the errors caught below.
      deleted << names.at(id);
      continue;
    } catch (const std::exception& error) {
      // The run stops: the file holds whole claims only.
      run.Failed = names.at(id);
      run.Why = QString::fromUtf8(error.what());
      rest = at + 1;
    }
    // A stop at any claim, the last one too, ends the run: the claim it
    // stopped at is not counted as written.
    if (run.Cancelled || !run.Failed.isEmpty()) {
      for (size_t after = rest; after < claims.size(); ++after) run.NotWritten << names.at(claims[after]);
      break;
    }
    // Asked after the first claim written, which settles whether the run began the file or added
    // to it; BatchRunText words its success message by this.
    if (run.Pages.empty()) run.Appended = LastBatchPageAppended && LastBatchPageAppended();
    // Pages and Written grow by one entry together, so the same index names the same claim in
    // both, and in Places below.
    run.Pages.push_back(std::max(1, session.PrintMaxPage));
    run.Written << names.at(id);
  }
  // Reached after a cancelled or failed run as well, so a run that was begun is also ended and the
  // claims it did write are accounted for.
  run.Places = EndBatchRun ? EndBatchRun(run.CheckError) : std::vector<TBatchClaimPlace>();
  // A writer that tracks no run: every claim written is told held.
  if (run.Places.size() != run.Pages.size()) run.Places.assign(run.Pages.size(), TBatchClaimPlace());
  if (!deleted.isEmpty()) TellDeleted(deleted, notDone);
  // A choice cancelled before any claim went in leaves nothing to tell.
  if (run.Pages.empty() && run.Failed.isEmpty()) return;
  const QString text = BatchRunText(run);
  // A run that stopped, or whose claims are not all in the file, is no success.
  const bool whole = run.Failed.isEmpty() && !run.Cancelled &&
                     std::all_of(run.Places.begin(), run.Places.end(), [](const TBatchClaimPlace& p) {
                       return p.Where == TBatchClaimPlace::TWhere::Held;
                     });
  // The claims to send again and those not written close the message, a
  // long list in the part of the box that scrolls.
  if (whole) Tell(text);
  else
    ClaimListMessageBox(this, text, BatchRunLists(run), QString::fromLatin1(kApplicationTitle),
                        run.Failed.isEmpty() ? TMsgKind::Warning : TMsgKind::Error, TMsgButtons::Ok);
}

// Groups the claims under headings for the scrolling part of the message. Claims still held, and
// those that went with a moved file, are left out, since they exist in a file and need no second
// sending. The claim the run failed at is named in BatchRunText, not here.
std::vector<TNamedClaims> TfrmClaimList::BatchRunLists(const TBatchRunEnd& run) const {
  using TWhere = TBatchClaimPlace::TWhere;
  std::vector<TNamedClaims> lists;
  // Bounded by both lists, because the place and the name of a claim are taken by the same index.
  for (size_t i = 0; i < run.Places.size() && i < size_t(run.Written.size()); ++i) {
    const TBatchClaimPlace& place = run.Places[i];
    QString heading;
    if (place.Where == TWhere::Removed) heading = QStringLiteral("Lost with the ECH File '") + place.File + "':";
    else if (place.Where == TWhere::Cut) heading = QStringLiteral("Cut from the ECH File '") + place.File + "':";
    else continue;
    // The heading holds the file name, so each file gets its own list, in the order in which the
    // run first met it.
    auto list = std::find_if(lists.begin(), lists.end(), [&heading](const TNamedClaims& l) { return l.Heading == heading; });
    // insert returns the place of the new entry, so `list` is valid even when the vector had to
    // move its contents.
    if (list == lists.end()) list = lists.insert(lists.end(), TNamedClaims{heading, {}});
    list->Claims << run.Written[qsizetype(i)];
  }
  // Added even when it is empty, as after a run that wrote each claim but lost some of them.
  lists.push_back({QStringLiteral("Not written to the ECH file:"), run.NotWritten});
  return lists;
}

namespace {

QString EchFile(const QString& name) { return QStringLiteral("ECH File '") + name + QLatin1Char('\''); }

// "3 claims (9 pages)".
QString ClaimsAndPages(int claims, int pages) {
  return Counted(claims, "claim", "claims") + QStringLiteral(" (") + Counted(pages, "page", "pages") +
         QLatin1Char(')');
}

}  // namespace

// Builds the message in layers. The middle part is one of four, tested in this order: files moved
// or removed, a file cut, success, or a stopped run. The reason for a stop is then put in front,
// and what becomes of the chosen file and a failed check of its contents are put behind.
QString TfrmClaimList::BatchRunText(const TBatchRunEnd& run) const {
  using TWhere = TBatchClaimPlace::TWhere;
  int claimsHeld = 0, pagesHeld = 0, pagesWritten = 0;
  bool away = false, cut = false;  // claims gone with a moved or removed file; cut away by another writer
  for (size_t i = 0; i < run.Pages.size(); ++i) {
    pagesWritten += run.Pages[i];
    const TWhere where = run.Places[i].Where;
    if (where == TWhere::Held) ++claimsHeld, pagesHeld += run.Pages[i];
    // A moved or removed file takes precedence over a cut one, because the text built for it also
    // tells of the cut claims, file by file.
    away = away || where == TWhere::Moved || where == TWhere::Removed;
    cut = cut || where == TWhere::Cut;
  }
  const int claimsWritten = int(run.Pages.size());
  const QString name = BatchFileName ? BatchFileName() : QString();
  const bool stopped = !run.Failed.isEmpty() || run.Cancelled;
  QString text;
  if (away) {
    // Each file the run wrote into is told in turn, in the order written:
    // what went with a file moved or removed, what another writer cut, and
    // what the file now at a name holds.
    QStringList told;
    std::map<QString, std::pair<int, int>> held;  // by file name: claims, pages
    // The map is sorted by name, so this list keeps the order in which the files were first met.
    std::vector<QString> heldOrder;
    for (size_t i = 0; i < run.Pages.size();) {
      const TBatchClaimPlace& place = run.Places[i];
      int claims = 0, pages = 0;
      // Neighbouring claims with the same fate and file are told as one group. With pages 2, 3 and
      // 1, the first two moved and the third held, the groups are 2 claims (5 pages) and 1 claim
      // (1 page). The first comparison is of a claim with itself, so `next` moves on by at least
      // one and the outer loop ends.
      size_t next = i;
      for (; next < run.Pages.size() && run.Places[next].Where == place.Where && run.Places[next].File == place.File;
           ++next)
        ++claims, pages += run.Pages[next];
      const QString counted = ClaimsAndPages(claims, pages);
      switch (place.Where) {
        // The new name is taken from the first claim of the group and left out when it is empty or
        // the same as the old one.
        case TWhere::Moved:
          told << QStringLiteral("The ") + EchFile(place.File) +
                      QStringLiteral(" was moved or renamed while this run wrote to it") +
                      (place.MovedTo.isEmpty() || place.MovedTo == place.File
                           ? QString()
                           : QStringLiteral(" (it is now '") + place.MovedTo + QStringLiteral("')")) +
                      QStringLiteral(". The ") + counted +
                      QStringLiteral(" this run wrote into it before that went with it.");
          break;
        case TWhere::Removed:
          told << QStringLiteral("The ") + EchFile(place.File) +
                      QStringLiteral(" was removed while this run wrote to it, with the ") + counted +
                      QStringLiteral(" this run wrote into it before that. No file at that name holds them; send them "
                                     "again.");
          break;
        case TWhere::Cut:
          told << QStringLiteral("Another workstation emptied or cut the ") + EchFile(place.File) +
                      QStringLiteral(" while this run wrote to it: it no longer holds ") + counted +
                      QStringLiteral(" of this run; send them again.");
          break;
        case TWhere::Held:
          // Held groups are added up per file and told after the loop, so a file that holds two
          // separate stretches of the run gets one sentence with the sum.
          if (!held.count(place.File)) heldOrder.push_back(place.File);
          held[place.File].first += claims;
          held[place.File].second += pages;
          break;
      }
      i = next;
    }
    for (const QString& file : heldOrder)
      told << QStringLiteral("The ECH File now at '") + file + QStringLiteral("' holds ") +
                  ClaimsAndPages(held[file].first, held[file].second) +
                  QStringLiteral(" of this run, each with all its pages.");
    text = told.join(QStringLiteral("\n\n"));
  } else if (cut) {
    // Another writer emptied or cut the file: what it holds is told, not
    // what was written.
    text = QStringLiteral("Another workstation emptied or cut the ") + EchFile(name) +
           QStringLiteral(" while this run wrote to it.\n\nIt holds ") + ClaimsAndPages(claimsHeld, pagesHeld) +
           QStringLiteral(" of the ") + ClaimsAndPages(claimsWritten, pagesWritten) +
           QStringLiteral(" this run wrote; send the others again.");
  } else if (!stopped) {
    // The file is named as the clerk's choice left it: begun by this run,
    // or added to.
    text = (run.Appended ? QStringLiteral("Successfully appended to ") + EchFile(name)
                         : EchFile(name) + QStringLiteral(" Successfully created")) +
           QStringLiteral("\n\n") + Counted(claimsWritten, "claim", "claims") + QStringLiteral(" written (") +
           Counted(pagesWritten, "page", "pages") + QStringLiteral(").");
  } else {
    // With nothing moved, removed or cut, what was written is what the file holds, so the written
    // counts serve here.
    text = claimsWritten == 0 ? QStringLiteral("The batch file holds no claim of this run.")
                              : QStringLiteral("The batch file holds ") + ClaimsAndPages(claimsWritten, pagesWritten) +
                                    QStringLiteral(" of this run, each with all its pages.");
  }
  // actFileECHExecute leaves its loop at the first stop, so a run is either cancelled or failed
  // and one of the two introductions is used.
  if (run.Cancelled) text = QStringLiteral("ECH stopped: no batch file was chosen when it was asked for again.\n\n") + text;
  if (!run.Failed.isEmpty())
    text = QStringLiteral("ECH stopped at the claim ") + run.Failed + QStringLiteral(", which was not written:\n") +
           run.Why + QStringLiteral("\n\n") + text;
  // An empty name means that no batch file is chosen any more, so the next run has to ask for one.
  if (stopped)
    text += name.isEmpty() ? QStringLiteral("\nThe next ECH asks for the batch file again.")
                           : QStringLiteral("\nThe file stays chosen: the next ECH appends to it.");
  if (!run.CheckError.isEmpty())
    text += QStringLiteral("\n\nThe file could not be read back to check what it holds: ") + run.CheckError;
  return text;
}

void TfrmClaimList::actFileCloseExecute() {
  if (CloseBatchFile) CloseBatchFile();
  // The Close button is set again from BatchFileName, which the call above may have changed.
  SetBtnState();
}

// ------------------------------------------------------------ export

void TfrmClaimList::actEditEditExecute() {
  if (!ListHasRows()) return;
  // The same joins and claims as kListSQL, but with the export's own column headings. The
  // condition on LINE stands in brackets because the find is appended to it with "and".
  TKRVStringList lines = {" SELECT",
                          " DISTINCT IDPART_A as [ID],",
                          " tbl_PARTA_Main.FL08_A as [Patient/Insured ID No.],",
                          " tbl_PARTA_Main.FL08_B as [Patient Name],",
                          " tbl_PARTA_Main.FL09_A as [Address],",
                          " tbl_PARTA_Main.FL09_B as [City],",
                          " tbl_PARTA_Main.FL09_C as [State],",
                          " tbl_PARTA_Main.FL09_D as [ZipCode],",
                          " tbl_PARTA_Main.FL01_1 as [Provider],",
                          " tbl_PARTC_Main.FL45 as [Date Of Service],",
                          " tbl_PARTC_Main.Creation_Date as [Date of Creation],",
                          " tbl_PARTD_Main.FL50_A as [Insurance Company],",
                          " tbl_PARTD_Main.FL58_A as [Insured Name],",
                          " tbl_PARTD_Main.FL54_A as [Amount Paid],",
                          " tbl_PARTD_Main.FL55_A as [Amount Due],",
                          " tbl_PARTD_Main.FL60_A as [Insured ID No.]",
                          " FROM tbl_PARTA_Main",
                          " LEFT JOIN tbl_PARTC_Main",
                          " ON (tbl_PARTA_Main.IDPART_A = tbl_PARTC_Main.CLAIM_ID)",
                          " INNER JOIN UB04_Main",
                          " ON tbl_PARTA_Main.IDPART_A = UB04FK_PARTA",
                          " INNER JOIN tbl_PARTD_Main",
                          " ON tbl_PARTD_Main.IDPART_D = UB04_Main.UB04FK_PARTD",
                          // Every claim the list shows, with or without service lines.
                          " Where (LINE = 1 OR LINE is NULL)"};
  // Empty when no find is in force; otherwise it starts with " and " and names the parameters
  // filled in further down.
  if (!FFindCondition.isEmpty()) lines.push_back(QStringToAnsi(FFindCondition));
  const int sortColumn = grdData->Model()->SortColumn();
  // Negative when the list is not sorted by a column, and then no order is asked for. Patient Name
  // sorted downwards gives "Order By" and "tbl_PARTA_Main.FL08_B DESC".
  if (sortColumn >= 0) {
    lines.push_back("Order By");
    lines.push_back(QStringToAnsi(ExportField(grdData->Model()->Column(sortColumn).FieldName)) +
                    (grdData->Model()->SortOrder() == Qt::AscendingOrder ? " ASC" : " DESC"));
  }
  TKRVQuery exportQuery;
  exportQuery.SetName("KRVQryExport");
  exportQuery.SetDatabaseName(KRVqryData->DatabaseName());
  exportQuery.SetSQL(lines);
  // The parameters exist just when the condition was appended, which FFinds mirrors: none without
  // a find, FIND for a text, and FIND with FIND2 for a date.
  if (!FFinds.empty()) FFinds[0].SetParam(exportQuery.ParamByName("FIND"));
  if (FFinds.size() > 1) FFinds[1].SetParam(exportQuery.ParamByName("FIND2"));
  const QString title = QStringLiteral("UB04 Claim List");
  expDataSet->FileName.clear();
  expDataSet->Messages.Caption = title;
  // Opened before expDataSet is touched, so a statement that fails leaves the exporter as it was.
  exportQuery.Open();
  TKRVCustomDataSet* before = expDataSet->DataSet();
  // The query is a local object, so the exporter must be given its former data set back before
  // this method ends, also when the export throws. The guard is declared after the query and
  // therefore runs before the query is destroyed.
  const auto restore = qScopeGuard([&] {
    expDataSet->SetDataSet(before);
    exportQuery.Close();
  });
  // A runner that is set replaces the exporter's own Execute and is handed the open query
  // directly.
  if (ListExportRunner()) {
    ListExportRunner()(this, exportQuery, title);
  } else {
    expDataSet->SetDataSet(&exportQuery);
    expDataSet->Execute();
  }
}

void TfrmClaimList::btnMTBImportClick() {
  gScreenType = 7;
  RunImportSearch(this, std::string());
}
