// TfrmBaseMain: the frame of the main window. The option bar (navigation)
// on the left behind a splitter; on the right the module header strip
// pnlTitle, a 3-pixel strip and the dock panel pnlMain that holds the one
// current module; a status bar with a text, a date and a time panel (the
// clock ticks every 30 s). View commands show or hide toolbar, option bar
// and status bar; their states, the option bar's width, the window state
// and the normal placement are kept under the form class (osRegistry).
//
// The main window's menu items and toolbar buttons of the common roles are
// links (mnuMTB*) that follow the docked module's actions, or the main
// window's own ones when no module is docked. The header index is the
// docked module's index, -1 when none is docked.
#pragma once

#include <QList>
#include <QPointer>

#include "app/shell/FormBaseToolbar.h"

class QLabel;
class QSplitter;
class QStatusBar;
class QTimer;


// A menu item / toolbar button that runs and mirrors another action (its
// target), or its own action while no target is set or the target is gone.
class TActionLink : public QAction {
 public:
  TActionLink(QAction* own, const QString& name, QObject* parent);
  void SetTarget(QAction* target);
  QAction* Target() const { return FTarget ? FTarget.data() : FOwn; }
  QAction* Own() const { return FOwn; }

 private:
  void Sync();
  QAction* FOwn;
  QPointer<QAction> FTarget;
  QMetaObject::Connection FChanged, FGone;
};

class TfrmBaseMain : public TfrmBaseToolbar {
 public:
  static constexpr int32_t kMainToolbarMask = 0x177F87;

  explicit TfrmBaseMain(QWidget* parent = nullptr, const QString& className = QStringLiteral("TfrmBaseMain"));
  ~TfrmBaseMain() override;

  // Virtual operations after TfrmBaseToolbar's.
  virtual bool RemoveChildForm(const QString& className);
  virtual int TimePanelIndex() { return 2; }
  virtual int DatePanelIndex() { return 1; }
  virtual void ShowModule(int index);
  virtual bool CloseModuleForm();
  virtual bool CloseCurrentModule();
  // Docks the home screen; the program's main window fills it in.
  virtual void DockHomeScreen() {}

  void LoadToolbarState() override;  // LoadMainLayout
  void FormCreate() override;
  void FormShow() override;
  bool FormCloseQuery() override;
  void FormClose(bool& freeForm) override;
  // Edit > Cancel answered Yes: the docked module's changes are discarded.
  void CancelEdits() override;

  void ClockTimer();
  void sbMainResize();
  void splMainMoved();
  void actViewMainToolbarExecute();
  void actViewOptionBarExecute();
  void actViewStatusBarExecute();
  // The active toolbar form's Cut, Copy and Paste states, then the main
  // window's own.
  void SetCutCopyPaste();

  int HeaderIndex() const { return FHeaderIndex; }
  void SetHeaderIndex(int index) { FHeaderIndex = index; }
  TfrmBaseToolbar* CurrentModule() const;
  // Used by TfrmBaseToolbar while docking and closing.
  void AttachModule(TfrmBaseToolbar* module);
  void DetachModule(TfrmBaseToolbar* module);
  // The link of a role by its menu name ("mnuMTBNew"), or null.
  TActionLink* Link(const QString& name) const;

  QSplitter* splMain;
  QFrame* pnlOptionBar;
  QWidget* obrOptionBar;  // the navigation bar's place
  QFrame* pnlBase;
  QLabel* pnlTitle;
  QWidget* pnlBaseMain;
  QWidget* pnlMain;
  QStatusBar* sbMain;
  QList<QLabel*> sbMainPanels;  // 0 text, 1 "Date", 2 "Time"
  QTimer* Clock;
  QAction *actViewMainToolbar, *actViewOptionBar, *actViewStatusBar;

 protected:
  void changeEvent(QEvent* event) override;  // a restore reloads the placement
  bool eventFilter(QObject* watched, QEvent* event) override;  // sbMain's resize

 private:
  void BuildLinks();
  void ApplyViewPart(QAction* action, QWidget* part, const char* valueName, bool show);
  static bool OwnedBy(const QObject* object, const QObject* owner);
  // Gives the main window's own actions that stepped aside for the docked
  // module's keys their shortcut context back.
  void RestoreSteppedAside();
  QList<QPair<QPointer<QAction>, Qt::ShortcutContext>> FSteppedAside;
  QPointer<TfrmBaseToolbar> FCurrentModule;
  QList<TActionLink*> FLinks;
  int FHeaderIndex = -1;
};
