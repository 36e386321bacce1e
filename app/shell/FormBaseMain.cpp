#include "app/shell/FormBaseMain.h"

#include <QFontMetrics>
#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "app/shell/osReg.h"

namespace {

// The roles whose menu items and buttons follow the docked module.
struct TRole {
  const char* menu;    // name of the link
  const char* button;  // name of its toolbar button, "" for none
  QAction* TfrmBaseToolbar::*action;
};

const TRole kRoles[] = {
    {"mnuMTBNew", "btnMTBNew", &TfrmBaseToolbar::actFileNew},
    {"mnuMTBNewCopy", "btnMTBNewCopy", &TfrmBaseToolbar::actFileNewCopy},
    {"mnuMTBOpen", "btnMTBOpen", &TfrmBaseToolbar::actFileOpen},
    {"mnuMTBSave", "btnMTBSave", &TfrmBaseToolbar::actFileSave},
    {"mnuMTBECH", "btnMTBECH", &TfrmBaseToolbar::actFileECH},
    {"mnuMTBClose", "btnMTBClose", &TfrmBaseToolbar::actFileClose},
    {"mnuMTBPrint", "btnMTBPrint", &TfrmBaseToolbar::actFilePrint},
    {"mnuMTBCut", "btnMTBCut", &TfrmBaseToolbar::actEditCut},
    {"mnuMTBCopy", "btnMTBCopy", &TfrmBaseToolbar::actEditCopy},
    {"mnuMTBPaste", "btnMTBPaste", &TfrmBaseToolbar::actEditPaste},
    {"mnuMTBDelete", "btnMTBDelete", &TfrmBaseToolbar::actEditDelete},
    {"mnuMTBDuplicate", "btnMTBDuplicate", &TfrmBaseToolbar::actEditDuplicate},
    {"mnuMTBEdit", "btnMTBEdit", &TfrmBaseToolbar::actEditEdit},
    {"mnuMTBImport", "btnMTBImport", &TfrmBaseToolbar::actEditImport},
    {"mnuMTBCommit", "btnMTBCommit", &TfrmBaseToolbar::actEditCommit},
    {"mnuMTBCancel", "", &TfrmBaseToolbar::actEditCancel},
    {"mnuMTBExpandAll", "", &TfrmBaseToolbar::actViewExpandAll},
    {"mnuMTBCollapseAll", "", &TfrmBaseToolbar::actViewCollapseAll},
};

// The hint of a right-click menu's own item (an action the menu holds, as
// "Edit (Form)" on the claim list) is sent to the menu, which is a window
// of its own: it would stop there. It goes on to the widget the menu
// belongs to, and from there up to the main window's status bar as the
// hints of the screen's commands do. One hook serves every such menu.
class TMenuHintHook : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::StatusTip) return false;
    auto* menu = qobject_cast<QMenu*>(watched);
    if (!menu || !menu->parentWidget()) return false;
    QCoreApplication::sendEvent(menu->parentWidget(), event);
    return true;
  }
};

void HookMenuHints() {
  static QPointer<TMenuHintHook> hook;
  if (hook || !qApp) return;
  hook = new TMenuHintHook(qApp);
  qApp->installEventFilter(hook);
}

const QLocale& UsLocale() {
  static const QLocale locale(QLocale::English, QLocale::UnitedStates);
  return locale;
}

}  // namespace

TActionLink::TActionLink(QAction* own, const QString& name, QObject* parent) : QAction(parent), FOwn(own) {
  setObjectName(name);
  connect(this, &QAction::triggered, this, [this] { Target()->trigger(); });
  SetTarget(nullptr);
}

void TActionLink::SetTarget(QAction* target) {
  // Only the target followed now may reset the link: a screen replaced by
  // another is deleted late, and its actions' end must not take the link
  // from the screen docked since.
  disconnect(FChanged);
  disconnect(FGone);
  FTarget = target;
  QAction* followed = Target();
  FChanged = connect(followed, &QAction::changed, this, [this] { Sync(); });
  if (target) FGone = connect(target, &QObject::destroyed, this, [this] { SetTarget(nullptr); });
  Sync();
}

void TActionLink::Sync() {
  QAction* followed = Target();
  setText(followed->text());
  setToolTip(followed->toolTip());
  setStatusTip(followed->statusTip());
  setIcon(followed->icon());
  setCheckable(followed->isCheckable());
  setChecked(followed->isChecked());
  // A command the screen gives no handler would do nothing when clicked.
  auto* command = dynamic_cast<TCommandAction*>(followed);
  setEnabled(followed->isEnabled() && (!command || command->HasHandler()));
  setVisible(followed->isVisible());
}

TfrmBaseMain::TfrmBaseMain(QWidget* parent, const QString& className) : TfrmBaseToolbar(parent, className) {
  HookMenuHints();
  actViewMainToolbar = new QAction(QStringLiteral("Main Toolbar"), this);
  actViewMainToolbar->setObjectName("actViewMainToolbar");
  actViewOptionBar = new QAction(QStringLiteral("Option Bar"), this);
  actViewOptionBar->setObjectName("actViewOptionBar");
  actViewStatusBar = new QAction(QStringLiteral("Status Bar"), this);
  actViewStatusBar->setObjectName("actViewStatusBar");
  for (QAction* a : {actViewMainToolbar, actViewOptionBar, actViewStatusBar}) {
    a->setCheckable(true);
    a->setChecked(true);
  }
  connect(actViewMainToolbar, &QAction::triggered, this,
          [this](bool on) { ApplyViewPart(actViewMainToolbar, pnlToolBar, "ShowToolbar", on); });
  connect(actViewOptionBar, &QAction::triggered, this,
          [this](bool on) { ApplyViewPart(actViewOptionBar, pnlOptionBar, "ShowOptionBar", on); });
  connect(actViewStatusBar, &QAction::triggered, this,
          [this](bool on) { ApplyViewPart(actViewStatusBar, sbMain, "ShowStatus", on); });
  QAction* firstView = mnuView->actions().value(0);
  mnuView->insertActions(firstView, {actViewMainToolbar, actViewOptionBar, actViewStatusBar});
  mnuView->insertSeparator(firstView);
  QAction* firstPop = popToolbar->actions().value(0);
  popToolbar->insertActions(firstPop, {actViewMainToolbar, actViewOptionBar, actViewStatusBar});
  popToolbar->insertSeparator(firstPop);
  mnuSections->menuAction()->setVisible(false);
  // Paste follows the clipboard: text cut or copied in a box can be pasted
  // at once, without leaving the box first.
  connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { SetCutCopyPaste(); });
  for (QAction* a : mnuSections->actions()) a->setShortcutContext(Qt::WidgetShortcut);

  auto* clientLayout = new QVBoxLayout(pnlClient);
  clientLayout->setContentsMargins(0, 0, 0, 0);
  splMain = new QSplitter(Qt::Horizontal, pnlClient);
  splMain->setObjectName("splMain");
  splMain->setChildrenCollapsible(false);
  clientLayout->addWidget(splMain);
  pnlOptionBar = new QFrame(splMain);
  pnlOptionBar->setObjectName("pnlOptionBar");
  pnlOptionBar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  pnlOptionBar->setLineWidth(2);
  pnlOptionBar->setMinimumWidth(52);
  auto* optionLayout = new QVBoxLayout(pnlOptionBar);
  optionLayout->setContentsMargins(0, 0, 0, 0);
  obrOptionBar = new QWidget(pnlOptionBar);
  obrOptionBar->setObjectName("obrOptionBar");
  optionLayout->addWidget(obrOptionBar);
  pnlBase = new QFrame(splMain);
  pnlBase->setObjectName("pnlBase");
  pnlBase->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  pnlBase->setLineWidth(3);
  auto* baseLayout = new QVBoxLayout(pnlBase);
  baseLayout->setContentsMargins(0, 0, 0, 0);
  baseLayout->setSpacing(0);
  pnlTitle = new QLabel(pnlBase);
  pnlTitle->setObjectName("pnlTitle");
  pnlTitle->setFixedHeight(32);
  baseLayout->addWidget(pnlTitle);
  pnlBaseMain = new QWidget(pnlBase);
  pnlBaseMain->setObjectName("pnlBaseMain");
  pnlBaseMain->setFixedHeight(3);
  baseLayout->addWidget(pnlBaseMain);
  pnlMain = new QWidget(pnlBase);
  pnlMain->setObjectName("pnlMain");
  auto* dockLayout = new QVBoxLayout(pnlMain);
  dockLayout->setContentsMargins(0, 0, 0, 0);
  baseLayout->addWidget(pnlMain, 1);
  splMain->setStretchFactor(1, 1);
  connect(splMain, &QSplitter::splitterMoved, this, [this] { splMainMoved(); });

  sbMain = new QStatusBar(this);
  sbMain->setObjectName("sbMain");
  sbMain->setSizeGripEnabled(false);
  for (int i = 0; i < 3; ++i) {
    auto* panel = new QLabel(sbMain);
    panel->setObjectName(QStringLiteral("sbMainPanel%1").arg(i));
    if (i > 0) panel->setAlignment(Qt::AlignCenter);
    sbMainPanels << panel;
    sbMain->addWidget(panel, i == 0 ? 1 : 0);
  }
  // The first panel takes the room the others leave and asks for none of
  // its own, so the window can always be made narrower again.
  sbMainPanels[0]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  sbMainPanels[0]->setMinimumWidth(0);
  // The date panel is as designed, or as wide as the widest date it shows.
  const QFontMetrics metrics(sbMainPanels[1]->font());
  sbMainPanels[1]->setFixedWidth(std::max(110, metrics.horizontalAdvance(QStringLiteral("Wed,  Sep 30, 2026")) + 12));
  sbMainPanels[2]->setFixedWidth(80);
  sbMain->installEventFilter(this);
  setStatusBar(sbMain);

  Clock = new QTimer(this);
  Clock->setObjectName("Clock");
  Clock->setInterval(30000);
  connect(Clock, &QTimer::timeout, this, [this] { ClockTimer(); });
  // Import in the Edit menu after Export, as on a free-standing list; it
  // follows the docked module and is off while none takes an import.
  const QList<QAction*> editItems = mnuEdit->actions();
  mnuEdit->insertAction(editItems.size() > 7 ? editItems[7] : nullptr, actEditImport);
  actEditImport->setEnabled(false);
  BuildLinks();
  setWindowState(Qt::WindowMaximized);
}

TfrmBaseMain::~TfrmBaseMain() {
  // The children's teardown moves the focus; this window no longer answers it.
  disconnect(qApp, &QApplication::focusChanged, this, nullptr);
  // Modules are children of pnlMain; they go with it, after their links.
  for (TActionLink* link : FLinks) link->SetTarget(nullptr);
}

void TfrmBaseMain::BuildLinks() {
  const QList<QWidget*> holders = [this] {
    QList<QWidget*> list;
    for (QMenu* m : findChildren<QMenu*>()) list << m;
    for (QToolBar* t : findChildren<QToolBar*>()) list << t;
    return list;
  }();
  auto replace = [&](QAction* old, TActionLink* link, const char* button) {
    for (QWidget* holder : holders) {
      if (!holder->actions().contains(old) || holder == popContext) continue;
      holder->insertAction(old, link);
      holder->removeAction(old);
      if (auto* bar = qobject_cast<QToolBar*>(holder); bar && *button) {
        if (QWidget* w = bar->widgetForAction(link)) w->setObjectName(QString::fromLatin1(button));
      }
    }
  };
  for (const TRole& role : kRoles) {
    auto* link = new TActionLink(this->*role.action, QString::fromLatin1(role.menu), this);
    FLinks << link;
    replace(this->*role.action, link, role.button);
  }
  // The "Context Help" button follows the module's context help.
  if (auto* contextHelp = tbMTBPost->findChild<QAction*>("btnMTBContextHelp")) {
    auto* link = new TActionLink(actHelpContext, QStringLiteral("btnMTBHelpContext"), this);
    FLinks << link;
    replace(contextHelp, link, "btnMTBHelpContext");
    connect(link, &QAction::changed, link, [link] {
      if (link->text() != QLatin1String("Context Help")) link->setText(QStringLiteral("Context Help"));
    });
    link->setText(QStringLiteral("Context Help"));
  }
}

TActionLink* TfrmBaseMain::Link(const QString& name) const {
  for (TActionLink* link : FLinks) {
    if (link->objectName() == name) return link;
  }
  return nullptr;
}

TfrmBaseToolbar* TfrmBaseMain::CurrentModule() const { return FCurrentModule.data(); }

void TfrmBaseMain::CancelEdits() {
  if (FCurrentModule) FCurrentModule->CancelEdits();
}

void TfrmBaseMain::AttachModule(TfrmBaseToolbar* module) {
  FCurrentModule = module;
  QList<QAction*> roleActions;
  for (TActionLink* link : FLinks) {
    QAction* target = nullptr;
    for (const TRole& role : kRoles) {
      if (link->objectName() == QLatin1String(role.menu)) target = module->*role.action;
    }
    if (link->objectName() == QLatin1String("btnMTBHelpContext")) target = module->actHelpContext;
    if (!target) continue;
    link->SetTarget(target);
    link->Own()->setShortcutContext(Qt::WidgetShortcut);  // the module's action answers the key
    roleActions << target;
  }
  // The module's other keys (the Sections keys among them) answer wherever
  // the focus is inside the module; an action of the main window's own
  // with the same key steps aside meanwhile, so no key is ambiguous.
  QList<QKeySequence> keys;
  for (QAction* a : module->actions()) {
    if (roleActions.contains(a)) continue;
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    if (a->isVisible()) keys << a->shortcuts();  // a hidden action's key is off
  }
  RestoreSteppedAside();
  for (QAction* own : findChildren<QAction*>()) {
    if (OwnedBy(own, module) || own->shortcutContext() == Qt::WidgetShortcut) continue;
    bool clash = false;
    for (const QKeySequence& key : own->shortcuts()) clash = clash || keys.contains(key);
    if (!clash) continue;
    FSteppedAside << qMakePair(QPointer<QAction>(own), own->shortcutContext());
    own->setShortcutContext(Qt::WidgetShortcut);
  }
}

bool TfrmBaseMain::OwnedBy(const QObject* object, const QObject* owner) {
  for (const QObject* o = object; o; o = o->parent())
    if (o == owner) return true;
  return false;
}

void TfrmBaseMain::RestoreSteppedAside() {
  for (const auto& [action, context] : FSteppedAside)
    if (action) action->setShortcutContext(context);
  FSteppedAside.clear();
}

void TfrmBaseMain::DetachModule(TfrmBaseToolbar* module) {
  if (FCurrentModule != module) return;
  FCurrentModule = nullptr;
  for (TActionLink* link : FLinks) {
    link->SetTarget(nullptr);
    link->Own()->setShortcutContext(Qt::WindowShortcut);
  }
  RestoreSteppedAside();
}

bool TfrmBaseMain::RemoveChildForm(const QString&) { return true; }

void TfrmBaseMain::FormCreate() {
  // Not the base's create handler: the main window is not freed on close
  // and keeps its Save action as designed.
  FHeaderIndex = -1;
  osRegistry().LoadWindowState(this, ClassName());
  FCurrentModule = nullptr;
  connect(qApp, &QApplication::focusChanged, this, [this] { SetCutCopyPaste(); });
  SetToolbarButtons(kMainToolbarMask);
}

void TfrmBaseMain::FormShow() {
  TfrmBaseToolbar::FormShow();
  const QDateTime now = QDateTime::currentDateTime();
  sbMainPanels[DatePanelIndex()]->setText(UsLocale().toString(now.date(), QStringLiteral("ddd,  MMM d, yyyy")));
  sbMainPanels[TimePanelIndex()]->setText(UsLocale().toString(now.time(), QStringLiteral("h:mm ap")));
  Clock->start();
  DockHomeScreen();
}

void TfrmBaseMain::ClockTimer() {
  sbMainPanels[TimePanelIndex()]->setText(
      UsLocale().toString(QTime::currentTime(), QStringLiteral("h:mm ap")));
}

void TfrmBaseMain::sbMainResize() {
  // Less the date and time panels (190 as designed; the date panel may be wider).
  int width = sbMain->width() - sbMainPanels[DatePanelIndex()]->width() - sbMainPanels[TimePanelIndex()]->width();
  for (int i = 1; i <= int(sbMainPanels.size()) - 3; ++i) width -= sbMainPanels[i]->width();
  // The bar's own margins and spacing come on top of the panels; a first
  // panel that leaves no room for them would make the bar ask for more
  // than its width, the window would grow to give it, and the next resize
  // would ask again without end. So the first panel also leaves room for
  // everything else the bar needs.
  QLabel* first = sbMainPanels[0];
  const int rest = sbMain->minimumSizeHint().width() - first->minimumWidth();
  width = qMin(width, sbMain->width() - rest);
  // A maximum, not a fixed width: a fixed one would become the bar's
  // minimum, and the window could not be narrowed below it.
  first->setMaximumWidth(qMax(0, width));
}

bool TfrmBaseMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == sbMain && event->type() == QEvent::Resize) sbMainResize();
  return TfrmBaseToolbar::eventFilter(watched, event);
}

void TfrmBaseMain::LoadToolbarState() {
  TfrmBaseToolbar::LoadToolbarState();
  const struct {
    QAction* action;
    QWidget* part;
    const char* name;
  } parts[] = {{actViewMainToolbar, pnlToolBar, "ShowToolbar"},
               {actViewStatusBar, sbMain, "ShowStatus"},
               {actViewOptionBar, pnlOptionBar, "ShowOptionBar"}};
  for (const auto& p : parts) {
    const bool show = osRegistry().ReadValue(ClassName(), QString::fromLatin1(p.name)) != QLatin1String("False");
    p.part->setVisible(show);
    p.action->setChecked(show);
  }
  const QString splitter = osRegistry().ReadValue(ClassName(), QStringLiteral("SplitterOptionBar"));
  bool number = false;
  const int width = splitter.toInt(&number);
  // A value that is not a number (never written by the program) is ignored.
  if (!pnlOptionBar->isHidden() && number) {
    const int total = splMain->width() > 0 ? splMain->width() : width + 400;
    splMain->setSizes({width, qMax(1, total - width)});
  }
}

void TfrmBaseMain::ApplyViewPart(QAction* action, QWidget* part, const char* valueName, bool show) {
  action->setChecked(show);
  part->setVisible(show);
  osRegistry().WriteValue(ClassName(), QString::fromLatin1(valueName), show ? "True" : "False");
}

void TfrmBaseMain::actViewMainToolbarExecute() {
  ApplyViewPart(actViewMainToolbar, pnlToolBar, "ShowToolbar", !actViewMainToolbar->isChecked());
}

void TfrmBaseMain::actViewOptionBarExecute() {
  ApplyViewPart(actViewOptionBar, pnlOptionBar, "ShowOptionBar", !actViewOptionBar->isChecked());
}

void TfrmBaseMain::actViewStatusBarExecute() {
  ApplyViewPart(actViewStatusBar, sbMain, "ShowStatus", !actViewStatusBar->isChecked());
}

void TfrmBaseMain::splMainMoved() {
  osRegistry().WriteValue(ClassName(), QStringLiteral("SplitterOptionBar"), QString::number(pnlOptionBar->width()));
}

void TfrmBaseMain::SetCutCopyPaste() {
  if (auto* active = dynamic_cast<TfrmBaseToolbar*>(QApplication::activeWindow())) active->TfrmBaseToolbar::SetCutCopyPaste();
  for (const char* name : {"mnuMTBCut", "mnuMTBCopy", "mnuMTBPaste"}) {
    if (TActionLink* link = Link(QString::fromLatin1(name))) link->setEnabled(link->Own()->isEnabled());
  }
}

void TfrmBaseMain::changeEvent(QEvent* event) {
  TfrmBaseToolbar::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  const auto* change = static_cast<QWindowStateChangeEvent*>(event);
  const Qt::WindowStates wasOff = Qt::WindowMinimized | Qt::WindowMaximized;
  if ((change->oldState() & wasOff) && !(windowState() & (wasOff | Qt::WindowFullScreen))) {
    setUpdatesEnabled(false);
    osRegistry().LoadPosSize(this, ClassName());
    setUpdatesEnabled(true);
  }
}

bool TfrmBaseMain::FormCloseQuery() { return CloseCurrentModule(); }

void TfrmBaseMain::FormClose(bool& freeForm) {
  TfrmBaseToolbar::FormClose(freeForm);
  osRegistry().SaveWindowState(this, ClassName());
  Clock->stop();
}

bool TfrmBaseMain::CloseModuleForm() {
  if (FCurrentModule) FCurrentModule->close();
  if (!FCurrentModule) {
    FHeaderIndex = -1;
    return true;
  }
  return false;
}

bool TfrmBaseMain::CloseCurrentModule() {
  CloseModuleForm();
  return FHeaderIndex == -1;
}

void TfrmBaseMain::ShowModule(int index) {
  if (index == FHeaderIndex) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  setUpdatesEnabled(false);
  if (CloseModuleForm()) FHeaderIndex = index;
  setUpdatesEnabled(true);
  QApplication::restoreOverrideCursor();
}
