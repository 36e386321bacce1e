#include "app/shell/FormBaseToolbar.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "app/shell/ClaimState.h"
#include "app/shell/ShellHooks.h"
#include "app/shell/ShellIcons.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/Dialogs.h"
#include "app/shell/Globals.h"
#include "app/shell/osReg.h"

namespace {

// The vendor's bug-report mail address.
constexpr char kBugReportAddress[] = "ub04-bugs@vexmor.example";

// Calculator programs tried in turn by Tools - Calculator.
const char* const kCalculators[] = {"gnome-calculator", "kcalc", "galculator", "mate-calc", "xcalc"};

struct TSection {
  const char* name;
  const char* caption;
  const char* shortcut;
  const char* control;
  int page;
};

const TSection kSections[] = {
    {"PartA", "Part A -> FL01", "F5", "edt_01A", 0},
    {"FL021", "FL02 - Provider to Pay", "", "edt_02A", 0},
    {"FL031", "FL03 - Patient's Ctrl #", "", "edt_03A", 0},
    {"FL081", "FL08 - Patient's Info", "", "edt_08B", 0},
    {"FL121", "FL12 - Admission", "", "edtD_12", 0},
    {"FL181", "FL18 - Condition Codes", "", "edt_18", 0},
    {"FL311", "FL31 - Occurrence Codes", "", "edt_31A", 0},
    {"PartB1", "Part B -> FL35", "F6", "edt_35A", 1},
    {"FL381", "FL38 - Responsible Party's Info", "", "edt_38A", 1},
    {"FL39ValueCodes1", "FL39 - Value Codes / Amount", "", "edt_39A", 1},
    {"FL401", "FL40 - Value Codes / Amount", "", "edt_40A", 1},
    {"FL41ValueCodesAmount1", "FL41 - Value Codes / Amount", "", "edt_41A", 1},
    {"PartC1", "Part C -> FL42", "F7", "sgRevCode", 2},
    {"PartD1", "Part D -> FL50", "F8", "edt_50A", 3},
    {"FL57OtherProviderID1", "FL57 - Other Provider ID", "", "edt_57A", 3},
    {"FL621", "FL62 - Insured's Group Number", "", "edt_62A", 3},
    {"PartE1", "Part E -> FL66", "F9", "edt_66", 4},
    {"FL69AdimittingDiagnosis1", "FL69 - Adimitting Diagnosis", "", "edt_69", 4},
    {"FL74PrincipalProcedureCode1", "FL74 - Principal Procedure Codes", "", "edt_74", 4},
    {"FL76AttendingProvider1", "FL76 - Attending Provider", "", "edt_761", 4},
    {"FL80Remarks1", "FL80 - Remarks", "", "edt_80A", 4},
    {"FL81TaxonomyCodes1", "FL81 - Taxonomy Codes", "", "edt_81A1", 4},
};

bool IsEditKind(QWidget* w) {
  return qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w);
}

// The combo box of `w`: a combo box itself or the line edit inside an editable one.
QComboBox* ComboOf(QWidget* w) {
  if (auto* combo = qobject_cast<QComboBox*>(w)) return combo;
  return w ? qobject_cast<QComboBox*>(w->parentWidget()) : nullptr;
}

QTableWidget* GridOf(QWidget* w) {
  for (; w; w = w->parentWidget()) {
    if (auto* grid = qobject_cast<QTableWidget*>(w)) return grid;
  }
  return nullptr;
}

QString GridCellText(QTableWidget* grid) {
  QTableWidgetItem* item = grid->currentItem();
  return item ? item->text() : QString();
}

void SetGridCellText(QTableWidget* grid, const QString& text) {
  if (grid->currentRow() < 0 || grid->currentColumn() < 0) return;
  QTableWidgetItem* item = grid->item(grid->currentRow(), grid->currentColumn());
  if (!item) grid->setItem(grid->currentRow(), grid->currentColumn(), item = new QTableWidgetItem);
  item->setText(text);
}

}  // namespace

QAction* MakeFollowingAction(const QString& caption, QAction* followed, QObject* parent) {
  auto* action = new QAction(caption, parent);
  QObject::connect(action, &QAction::triggered, followed, &QAction::trigger);
  auto follow = [action, followed] {
    action->setVisible(followed->isVisible());
    action->setEnabled(followed->isEnabled());
  };
  QObject::connect(followed, &QAction::changed, action, follow);
  follow();
  return action;
}

TfrmBaseToolbar::TfrmBaseToolbar(QWidget* parent, const QString& className) : TfrmBase(parent, className) {
  actFileNew = MakeAction("actFileNew", "New", "New", QKeySequence("Ctrl+N"));
  actFileNewCopy = MakeAction("actFileNewCopy", "Copy", "Copy", QKeySequence("Ctrl+Alt+N"));
  actFileOpen = MakeAction("actFileOpen", "Edit", "Edit", QKeySequence("Ctrl+O"));
  actFileClose = MakeAction("actFileClose", "Close Batch", "Close Batch", {});
  actFileSave = MakeAction("actFileSave", "SaveTest", "Save", {});
  // Ctrl+S is Save's; ECH is reached with Ctrl+E from its File-menu item.
  // The claim list, which shows Export (Ctrl+E) and no Save, gives ECH Ctrl+S.
  actFileECH = MakeAction("actFileECH", "ECH", "ECH", QKeySequence("Ctrl+E"));
  actFilePrint = MakeAction("actFilePrint", "Print", "Print", QKeySequence("Ctrl+P"));
  actFileExit = MakeAction("actFileExit", "E&xit", "Exit", {});
  actEditCut = MakeAction("actEditCut", "Cut", "Cut", QKeySequence("Ctrl+X"));
  actEditCopy = MakeAction("actEditCopy", "Copy", "Copy", QKeySequence("Ctrl+C"));
  actEditPaste = MakeAction("actEditPaste", "Paste", "Past", QKeySequence("Ctrl+V"));
  actEditDelete = MakeAction("actEditDelete", "Delete", "Delete", QKeySequence("Ctrl+Del"));
  actEditDuplicate = MakeAction("actEditDuplicate", "Inactivate", "Inactivate", {});
  actEditEdit = MakeAction("actEditEdit", "Export", "Edit", QKeySequence("Ctrl+E"));
  actEditImport = MakeAction("actEditImport", "Import", "Import", QKeySequence("Ctrl+I"));
  actEditCommit = MakeAction("actEditCommit", "Save", "Save", QKeySequence("Ctrl+S"));
  actEditCancel = MakeAction("actEditCancel", "Cancel", "Cancel", {});
  actHelpAbout = MakeAction("actHelpAbout", "About", "About", QKeySequence("F1"));
  actHelpContext = MakeAction("actHelpContext", "Context", "Help Contextual", {});
  actViewToolbarCaptions = MakeAction("actViewToolbarCaptions", "Toolbar Captions", "", {});
  actViewToolbarLargeIcons = MakeAction("actViewToolbarLargeIcons", "Large Icons", "", {});
  actViewToolbarSmallIcons = MakeAction("actViewToolbarSmallIcons", "Small Icons", "", {});
  actViewExpandAll = MakeAction("actViewExpandAll", "Tree - Expand All", "", QKeySequence("Ctrl+Shift+X"));
  actViewCollapseAll = MakeAction("actViewCollapseAll", "Tree - Collapse All", "", QKeySequence("Ctrl+Shift+C"));
  actCalc = MakeAction("actCalc", "", "Calculator", {});
  for (QAction* a : {actViewToolbarCaptions, actViewToolbarLargeIcons, actViewToolbarSmallIcons}) a->setCheckable(true);
  actViewToolbarSmallIcons->setChecked(true);

  connect(actEditCut, &QAction::triggered, this, [this] { actEditCutExecute(); });
  connect(actEditCopy, &QAction::triggered, this, [this] { actEditCopyExecute(); });
  connect(actEditPaste, &QAction::triggered, this, [this] { actEditPasteExecute(); });
  connect(actEditCancel, &QAction::triggered, this, [this] { actEditCancelExecute(); });
  connect(actEditCommit, &QAction::triggered, this, [this] { RunGuarded(this, [this] { btnMTBCommitClick(); }); });
  connect(actEditImport, &QAction::triggered, this, [this] { btnMTBImportClick(); });
  // Context Help is connected by the screens that explain their boxes; on
  // the others it carries no operation and shows disabled.
  connect(actFileExit, &QAction::triggered, this, [this] { close(); });
  connect(actViewToolbarCaptions, &QAction::triggered, this, [this](bool checked) { ApplyToolbarCaptions(checked); });
  connect(actViewToolbarLargeIcons, &QAction::triggered, this, [this] { actViewToolbarLargeIconsExecute(); });
  connect(actViewToolbarSmallIcons, &QAction::triggered, this, [this] { actViewToolbarSmallIconsExecute(); });
  connect(actCalc, &QAction::triggered, this, [this] { Calculator1Click(); });

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pnlToolBar = new QFrame(central);
  pnlToolBar->setObjectName("pnlToolBar");
  layout->addWidget(pnlToolBar);
  pnlClient = new QWidget(central);
  pnlClient->setObjectName("pnlClient");
  layout->addWidget(pnlClient, 1);
  setCentralWidget(central);

  BuildToolbars();
  BuildMenus();
  BuildSections();
  SizeToolbarButtons();
}

bool TCommandAction::HasHandler() const {
  int shown = 0;
  for (QObject* o : associatedObjects())
    if (qobject_cast<QMenu*>(o) || qobject_cast<QToolButton*>(o)) ++shown;
  return receivers(SIGNAL(triggered(bool))) > shown;
}

QAction* TfrmBaseToolbar::MakeAction(const char* name, const QString& caption, const QString& hint,
                                     const QKeySequence& shortcut) {
  auto* action = new TCommandAction(caption, this);
  action->setObjectName(QString::fromLatin1(name));
  action->setIcon(ActionIcon(action->objectName()));
  action->setToolTip(hint.isEmpty() ? QString(caption).remove('&') : hint);
  action->setStatusTip(hint);
  action->setShortcut(shortcut);
  addAction(action);  // shortcuts work while the form has the focus
  actMain << action;
  return action;
}

void TfrmBaseToolbar::BuildToolbars() {
  auto* layout = new QHBoxLayout(pnlToolBar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto make = [&](const char* name) {
    auto* bar = new QToolBar(pnlToolBar);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar->setIconSize(QSize(16, 16));
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QToolBar::customContextMenuRequested, this,
            [this, bar](const QPoint& at) { popToolbar->popup(bar->mapToGlobal(at)); });
    layout->addWidget(bar);
    return bar;
  };
  tbMTBNew = make("tbMTBNew");
  tbMTBNew->addActions({actFileNew, actFileNewCopy, actFileOpen});
  tbMTBFile = make("tbMTBFile");
  tbMTBFile->addSeparator();
  tbMTBFile->addActions({actFileSave, actFileECH, actFileClose, actFilePrint});
  tbMTBFile->addSeparator()->setVisible(false);
  tbMTBFile->addActions({actEditCut, actEditCopy, actEditPaste});
  tbMTBFile->addSeparator();
  tbMTBDelete = make("tbMTBDelete");
  tbMTBDelete->addAction(actEditDelete);
  tbMTBDuplicate = make("tbMTBDuplicate");
  tbMTBDuplicate->addAction(actEditDuplicate);
  tbMTBEdit = make("tbMTBEdit");
  tbMTBEdit->addAction(actEditEdit);
  tbMTBPost = make("tbMTBPost");
  tbMTBPost->addAction(actEditCommit);
  // "Context Help" button: its own caption, following the action's state.
  QAction* contextHelp = MakeFollowingAction(QStringLiteral("Context Help"), actHelpContext, tbMTBPost);
  contextHelp->setObjectName("btnMTBContextHelp");
  tbMTBPost->addAction(contextHelp);
  tbMTBPost->addAction(actHelpAbout);  // "FAQ / Help"; hidden with actHelpAbout
  tbMTBView = make("tbMTBView");
  layout->addStretch(1);
}

void TfrmBaseToolbar::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("mnuMain");
  mnuFile = bar->addMenu("&File");
  mnuFile->addActions({actFileNew, actFileNewCopy, actFileOpen, actEditCommit, actFileECH, actFileClose, actFilePrint});
  mnuFile->addSeparator();
  QAction* backup = mnuFile->addAction("Backup Data");
  backup->setObjectName("BackupData1");
  QAction* restore = mnuFile->addAction("Restore Data");
  restore->setObjectName("RestoreData1");
  mnuFile->addSeparator();
  QAction* calibrate = mnuFile->addAction("Print Test");
  calibrate->setObjectName("CalibratePrint1");
  connect(calibrate, &QAction::triggered, this, [this] { CalibratePrint1Click(); });
  mnuFile->addSeparator();
  mnuFile->addAction(actFileExit);

  mnuEdit = bar->addMenu("&Edit");
  connect(mnuEdit, &QMenu::aboutToShow, this, [this] { SetCutCopyPaste(); });
  mnuEdit->addActions({actEditCut, actEditCopy, actEditPaste});
  mnuEdit->addSeparator();
  mnuEdit->addActions({actEditDelete, actEditDuplicate, actEditEdit});
  mnuEdit->addSeparator();
  mnuEdit->addAction(actEditCancel);

  mnuView = bar->addMenu("&View");
  mnuView->addAction(actViewToolbarCaptions);
  mnuView->addSeparator();
  auto* iconSize = new QActionGroup(this);
  iconSize->addAction(actViewToolbarLargeIcons);
  iconSize->addAction(actViewToolbarSmallIcons);
  mnuView->addActions({actViewToolbarLargeIcons, actViewToolbarSmallIcons});
  mnuView->addSeparator();
  mnuView->addActions({actViewExpandAll, actViewCollapseAll});

  mnuTools = bar->addMenu("&Tools");
  QAction* calculator = mnuTools->addAction("Calculator");
  calculator->setObjectName("Calculator1");
  connect(calculator, &QAction::triggered, this, [this] { Calculator1Click(); });
  mnuTools->addSeparator();
  QAction* bug = mnuTools->addAction("Report a Bug");
  bug->setObjectName("ReportaBug1");
  connect(bug, &QAction::triggered, this, [this] { ReportaBug1Click(); });

  mnuSections = bar->addMenu("&Sections");
  mnuSections->setObjectName("mnuSections");
  mnuHelp = bar->addMenu("&Help");
  mnuHelp->addAction(actHelpAbout);

  popToolbar = new QMenu(this);
  popToolbar->setObjectName("popToolbar");
  popToolbar->addActions({actViewToolbarCaptions, actViewToolbarLargeIcons, actViewToolbarSmallIcons});

  // The context menu shows an item only while its action is enabled, so it
  // has items of its own that run the actions.
  popContext = new QMenu(this);
  popContext->setObjectName("popContext");
  auto item = [this](QAction* action) {
    QAction* proxy = popContext->addAction(action->text());
    proxy->setObjectName("pop" + action->objectName());
    connect(proxy, &QAction::triggered, action, &QAction::trigger);
    FContextItems << qMakePair(proxy, action);
  };
  for (QAction* a : {actFileNew, actFileNewCopy, actFileOpen, actEditDelete, actFileECH, actEditImport,
                     actEditDuplicate, actEditEdit}) {
    item(a);
  }
  FContextSeparator = popContext->addSeparator();
  item(actViewExpandAll);
  item(actViewCollapseAll);
  connect(popContext, &QMenu::aboutToShow, this, [this] { popContextPopup(); });
}

void TfrmBaseToolbar::BuildSections() {
  for (const TSection& s : kSections) {
    QAction* item = mnuSections->addAction(QString::fromLatin1(s.caption));
    item->setObjectName(QString::fromLatin1(s.name));
    if (*s.shortcut) item->setShortcut(QKeySequence(QString::fromLatin1(s.shortcut)));
    addAction(item);
    const QString control = QString::fromLatin1(s.control);
    const int page = s.page;
    connect(item, &QAction::triggered, this, [this, control, page] { SectionClick(control, page); });
  }
}

void TfrmBaseToolbar::SetupToolbar() { SetToolbarButtons(kBaseToolbarMask); }

void TfrmBaseToolbar::SetBtnState() {
  actViewExpandAll->setEnabled(false);
  actViewCollapseAll->setEnabled(false);
}

void TfrmBaseToolbar::SetSaveEnabled(bool value) {
  actEditCommit->setEnabled(value);
  SetBtnState();
}

void TfrmBaseToolbar::FormCreate() {
  TfrmBase::FormCreate();
  SetSaveEnabled(false);
}

void TfrmBaseToolbar::FormShow() { LoadToolbarState(); }

bool TfrmBaseToolbar::FormCloseQuery() { return ConfirmSaveChanges(); }

void TfrmBaseToolbar::FormClose(bool& freeForm) {
  TfrmBase::FormClose(freeForm);
  if (FFormKind != kDockedModule) osRegistry().SavePosSize(this, ClassName());
  if (FFormKind == kPopupList && MainFormHooks().RemoveChildForm) MainFormHooks().RemoveChildForm(ClassName());
}

void TfrmBaseToolbar::FormDestroy() {
  if (FFormKind != kPopupList) ClearFormVariable();
  TfrmBase::FormDestroy();
}

void TfrmBaseToolbar::SetToolbarButtons(int32_t mask) {
  FToolbarMask = mask;
  QAction* const bits[3][8] = {
      {actFileNew, actFileNewCopy, actFileOpen, actFileClose, actFileSave, actFileECH, actFilePrint, actFileExit},
      {actEditCut, actEditCopy, actEditPaste, actEditDelete, actEditDuplicate, actEditEdit, actEditCommit, nullptr},
      {actViewExpandAll, actViewCollapseAll, nullptr, actHelpContext, actEditImport, nullptr, nullptr, nullptr},
  };
  for (int byte = 0; byte < 3; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      if (bits[byte][bit]) bits[byte][bit]->setVisible(((mask >> (8 * byte + bit)) & 1) != 0);
    }
  }
  actHelpAbout->setVisible(false);
}

bool TfrmBaseToolbar::ConfirmSaveChanges() {
  if (!actEditCommit->isEnabled()) return true;
  if (!parentWidget()) show();
  switch (Dialogs().MessageBox(this, QStringLiteral("Save Changes ?"), windowTitle(), TMsgKind::Warning,
                               TMsgButtons::YesNoCancel)) {
    case TMsgResult::Yes:
      // A save that is refused or fails is shown and keeps the form open.
      try {
        return btnMTBCommitClick();
      } catch (const std::exception& error) {
        ShowErrorBox(this, error);
        return false;
      }
    case TMsgResult::No: CancelEdits(); return true;
    default: return false;
  }
}

void TfrmBaseToolbar::actEditCancelExecute() {
  if (Dialogs().MessageBox(this, QStringLiteral("Discard changes ?"), windowTitle(), TMsgKind::Question,
                           TMsgButtons::YesNo) == TMsgResult::Yes) {
    CancelEdits();
  }
}

void TfrmBaseToolbar::SetCutCopyPaste() {
  QWidget* active = focusWidget();
  const bool cut = IsEditKind(active) || ComboOf(active) || GridOf(active);
  actEditCut->setEnabled(cut);
  actEditCopy->setEnabled(cut);
  actEditPaste->setEnabled(cut && !QApplication::clipboard()->text().isEmpty());
}

void TfrmBaseToolbar::actEditCutExecute() {
  QWidget* active = focusWidget();
  if (auto* edit = qobject_cast<QLineEdit*>(active)) {
    edit->cut();
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(active)) {
    memo->cut();
  } else if (auto* rich = qobject_cast<QTextEdit*>(active)) {
    rich->cut();
  } else if (QComboBox* combo = ComboOf(active)) {
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setText(combo->lineEdit() ? combo->lineEdit()->selectedText() : combo->currentText());
    if (combo->lineEdit()) combo->lineEdit()->clear();
    combo->setCurrentIndex(-1);
  } else if (QTableWidget* grid = GridOf(active)) {
    QApplication::clipboard()->setText(GridCellText(grid));
    SetGridCellText(grid, QString());
  }
}

void TfrmBaseToolbar::actEditCopyExecute() {
  QWidget* active = focusWidget();
  if (auto* edit = qobject_cast<QLineEdit*>(active)) {
    edit->copy();
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(active)) {
    memo->copy();
  } else if (auto* rich = qobject_cast<QTextEdit*>(active)) {
    rich->copy();
  } else if (QComboBox* combo = ComboOf(active)) {
    QApplication::clipboard()->setText(combo->lineEdit() ? combo->lineEdit()->selectedText() : combo->currentText());
  } else if (QTableWidget* grid = GridOf(active)) {
    QApplication::clipboard()->setText(GridCellText(grid));
  }
}

void TfrmBaseToolbar::actEditPasteExecute() {
  QWidget* active = focusWidget();
  const QString text = QApplication::clipboard()->text();
  if (auto* edit = qobject_cast<QLineEdit*>(active); edit && !ComboOf(active)) {
    edit->paste();
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(active)) {
    memo->paste();
  } else if (auto* rich = qobject_cast<QTextEdit*>(active)) {
    rich->paste();
  } else if (QComboBox* combo = ComboOf(active)) {
    combo->addItem(text);
  } else if (QTableWidget* grid = GridOf(active)) {
    SetGridCellText(grid, text);
  }
}

QList<QToolBar*> TfrmBaseToolbar::Toolbars() const {
  return {tbMTBNew, tbMTBFile, tbMTBDelete, tbMTBDuplicate, tbMTBEdit, tbMTBPost, tbMTBView};
}

void TfrmBaseToolbar::SizeToolbarButtons() {
  const bool captions = tbMTBFile->toolButtonStyle() != Qt::ToolButtonIconOnly;
  const bool large = actViewToolbarLargeIcons->isChecked();
  const QSize iconOnly = large ? QSize(32, 31) : QSize(24, 22);
  int height = 0;
  for (QToolBar* bar : Toolbars()) {
    for (QAction* a : bar->actions()) {
      auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(a));
      if (!button) continue;
      if (captions) {
        button->setMinimumSize(0, 36);
        button->setMaximumSize(QWIDGETSIZE_MAX, 36);
      } else if (bar == tbMTBFile) {
        button->setFixedSize(iconOnly);
      } else {
        button->setMinimumSize(0, 0);
        button->setMaximumSize(QWIDGETSIZE_MAX, iconOnly.height());
      }
      if (bar == tbMTBFile) height = captions ? 36 : iconOnly.height();
    }
  }
  pnlToolBar->setFixedHeight(height + 4);
}

void TfrmBaseToolbar::ApplyToolbarCaptions(bool show) {
  for (QToolBar* bar : Toolbars()) {
    bar->setToolButtonStyle(show ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
  }
  SizeToolbarButtons();
  actViewToolbarCaptions->setChecked(show);
  osRegistry().WriteValue(ClassName(), QStringLiteral("ShowCaptions"), show ? "True" : "False");
}

void TfrmBaseToolbar::actViewToolbarCaptionsExecute() { ApplyToolbarCaptions(!actViewToolbarCaptions->isChecked()); }

void TfrmBaseToolbar::SetToolbarIconSize(bool large) {
  actViewToolbarLargeIcons->setChecked(large);
  actViewToolbarSmallIcons->setChecked(!large);
  for (QToolBar* bar : Toolbars()) bar->setIconSize(large ? QSize(24, 24) : QSize(16, 16));
  SizeToolbarButtons();
  osRegistry().WriteValue(ClassName(), QStringLiteral("ShowLargeIcons"), large ? "True" : "False");
}

void TfrmBaseToolbar::actViewToolbarLargeIconsExecute() { SetToolbarIconSize(true); }

void TfrmBaseToolbar::actViewToolbarSmallIconsExecute() { SetToolbarIconSize(false); }

void TfrmBaseToolbar::LoadToolbarState() {
  if (FFormKind != kDockedModule) osRegistry().LoadPosSize(this, ClassName());
  if (osRegistry().ReadValue(ClassName(), QStringLiteral("ShowCaptions")) == QLatin1String("True")) {
    actViewToolbarCaptionsExecute();
  }
  SetToolbarIconSize(osRegistry().ReadValue(ClassName(), QStringLiteral("ShowLargeIcons")) == QLatin1String("True"));
}

void TfrmBaseToolbar::popContextPopup() {
  bool treeItem = false;
  for (const auto& [item, action] : FContextItems) {
    // A command the screen gives no handler is left out: it would do nothing.
    auto* command = dynamic_cast<TCommandAction*>(action);
    item->setVisible(action->isEnabled() && action->isVisible() && (!command || command->HasHandler()));
    if ((action == actViewExpandAll || action == actViewCollapseAll) && item->isVisible()) treeItem = true;
  }
  FContextSeparator->setVisible(treeItem);
}

void TfrmBaseToolbar::Calculator1Click() {
  for (const char* name : kCalculators) {
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(name));
    if (!program.isEmpty() && Dialogs().StartProgram(program, {})) return;
  }
  Dialogs().MessageBox(this, QStringLiteral("No calculator program was found."), windowTitle(),
                       TMsgKind::Information, TMsgButtons::Ok);
}

QString TfrmBaseToolbar::BugReportLink() {
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  url.setPath(QString::fromLatin1(kBugReportAddress));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"),
                     QStringLiteral("Bug Report UB04 (Version : ") + GetExeVersionText() + QStringLiteral(")"));
  query.addQueryItem(QStringLiteral("body"), QStringLiteral("Bug Description: "));
  url.setQuery(query);
  return url.toString(QUrl::FullyEncoded);
}

void TfrmBaseToolbar::ReportaBug1Click() { Dialogs().OpenWithShell(BugReportLink()); }

void TfrmBaseToolbar::CalibratePrint1Click() {
  Dialogs().MessageBox(this,
                       QStringLiteral("Printer Calibration option will print a Claim filled all the fields with "
                                      "\"X\".\rPlease adjust the alignement using the [Form / Printer settings],\r"
                                      "you can save your personal settings once you find the appropriate "
                                      "adjustement."),
                       windowTitle(), TMsgKind::Information, TMsgButtons::Ok);
  ClaimState().TestPrint = true;
  if (ClaimServices().ShowPrintDialog) ClaimServices().ShowPrintDialog(this);
}

void TfrmBaseToolbar::SectionClick(const QString& control, int page) {
  if (ClaimState().ClaimFormOpen) {
    QWidget* screen = ClaimServices().ClaimOriginal ? ClaimServices().ClaimOriginal() : nullptr;
    if (QWidget* target = screen ? screen->findChild<QWidget*>(control) : nullptr) target->setFocus();
  } else if (ClaimState().ClaimTabOpen) {
    QWidget* screen = ClaimServices().ClaimTab ? ClaimServices().ClaimTab() : nullptr;
    auto* pages = screen ? screen->findChild<QTabWidget*>(QStringLiteral("pcMain")) : nullptr;
    if (!pages || pages->currentIndex() == page) return;
    pages->setCurrentIndex(page);
    if (QWidget* target = screen->findChild<QWidget*>(control)) target->setFocus();
  }
}
