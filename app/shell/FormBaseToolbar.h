// TfrmBaseToolbar: the base of every screen with the common actions, the
// main menu, the toolbars on pnlToolBar and the context menu. A 24-bit mask
// (SetToolbarButtons) decides which actions a screen shows; a hidden action
// hides its buttons and menu items with it. Save (actEditCommit) enabled
// means the screen holds unsaved changes: closing then asks "Save Changes ?".
// The toolbar's look (captions, icon size) and a free-standing form's
// placement are kept per form class in the settings store (osRegistry).
//
// Message boxes and the shell go through Dialogs(); the Sections menu and
// "Print Test" reach the claim screens and the print dialog through
// ClaimServices() and MainFormHooks() (ShellHooks.h). Widgets and actions
// carry their names as object names.
#pragma once

#include <QAction>
#include <QList>

#include "app/shell/FormBase.h"

class QFrame;
class QMenu;
class QToolBar;
class QToolButton;

// A command of a toolbar form. A screen gives it its meaning by connecting
// a handler to `triggered`; one that none connects carries no operation on
// that screen, and the main window's toolbar and menus show it disabled there.
class TCommandAction : public QAction {
 public:
  using QAction::QAction;
  // Whether a handler is connected, besides the connections Qt makes itself
  // for each menu and tool button that shows the action. When in doubt it
  // answers yes, so a command is never hidden from the clerk by mistake.
  bool HasHandler() const;
};

// An action of its own caption, made in `parent`, that runs `followed` and
// follows its enabled and visible state (a menu item or button naming a
// command otherwise than the command's own caption).
QAction* MakeFollowingAction(const QString& caption, QAction* followed, QObject* parent);

class TfrmBaseToolbar : public TfrmBase {
 public:
  // Form kinds.
  enum : int { kFreeForm = 0, kDockedModule = 1, kPopupList = 2 };
  static constexpr int32_t kBaseToolbarMask = 0x0F5FEF;

  explicit TfrmBaseToolbar(QWidget* parent = nullptr, const QString& className = QStringLiteral("TfrmBaseToolbar"));

  // Virtual operations after TfrmBase's.
  void SetupToolbar() override;  // SetToolbarButtons(kBaseToolbarMask)
  virtual void SetBtnState();    // disables Tree - Expand All / Collapse All
  virtual void ClearFormVariable() {}
  virtual void SetSaveEnabled(bool value);
  virtual void LoadToolbarState();
  virtual void CancelEdits() {}
  // What the main window's header strip shows while this form is docked.
  virtual QString HeaderTitle() const { return windowTitle(); }
  // A popup list asked for by `caller`: made for it, or open already and
  // brought to the front for it (TfrmMain::ShowPopup). The list takes
  // `caller` as the screen its picks go to, and what that screen left for
  // it in the claim state (the code filter) while the call lasts; nothing
  // here.
  virtual void PopupCalled(QWidget* /*caller*/) {}

  void FormCreate() override;
  void FormShow() override;
  bool FormCloseQuery() override;
  void FormClose(bool& freeForm) override;
  void FormDestroy() override;

  // Shows each action by its bit of `mask` (actHelpAbout always hidden).
  void SetToolbarButtons(int32_t mask);
  // Asks "Save Changes ?" while Save is enabled: true after Yes and a save
  // that happened, or No (the changes are cancelled); false on Cancel and
  // on a save that was refused or failed, which keeps the form as it is.
  bool ConfirmSaveChanges();
  // Cut for an edit, combo box, memo or string grid in focus; Copy follows
  // Cut; Paste when Cut is enabled and the clipboard holds text.
  void SetCutCopyPaste();

  void actEditCutExecute();
  void actEditCopyExecute();
  void actEditPasteExecute();
  void actEditCancelExecute();
  void actViewToolbarCaptionsExecute();
  void actViewToolbarLargeIconsExecute();
  void actViewToolbarSmallIconsExecute();
  void popContextPopup();
  void Calculator1Click();
  void ReportaBug1Click();
  void CalibratePrint1Click();
  // Sections menu: focuses `control` of the open claim screen (page `page`
  // of the tabbed editor).
  void SectionClick(const QString& control, int page);
  // Saves the screen's changes: true when they are saved (or there was
  // nothing to save), false when the save was refused or failed; the screen
  // has then said why and keeps what was typed.
  virtual bool btnMTBCommitClick() { return true; }
  virtual void btnMTBImportClick() {}
  virtual void actHelpContextExecute() {}

  // The address of "Report a Bug" (mail link with subject and body).
  static QString BugReportLink();

  int32_t FToolbarMask = 0;
  int FFormKind = kFreeForm;

  QAction *actFileNew, *actFileNewCopy, *actFileOpen, *actFileClose, *actFileSave, *actFileECH, *actFilePrint,
      *actFileExit;
  QAction *actEditCut, *actEditCopy, *actEditPaste, *actEditDelete, *actEditDuplicate, *actEditEdit,
      *actEditImport, *actEditCommit, *actEditCancel;
  QAction *actHelpAbout, *actHelpContext;
  QAction *actViewToolbarCaptions, *actViewToolbarLargeIcons, *actViewToolbarSmallIcons, *actViewExpandAll,
      *actViewCollapseAll, *actCalc;
  QList<QAction*> actMain;  // the action list, in the order above

  QFrame* pnlToolBar;
  QToolBar *tbMTBNew, *tbMTBFile, *tbMTBDelete, *tbMTBDuplicate, *tbMTBEdit, *tbMTBPost, *tbMTBView;
  QWidget* pnlClient;  // where a screen puts its own controls
  QMenu *mnuFile, *mnuEdit, *mnuView, *mnuTools, *mnuSections, *mnuHelp;
  QMenu *popToolbar, *popContext;

 private:
  QAction* MakeAction(const char* name, const QString& caption, const QString& hint, const QKeySequence& shortcut);
  void BuildToolbars();
  void BuildMenus();
  void BuildSections();
  void ApplyToolbarCaptions(bool show);
  void SetToolbarIconSize(bool large);
  void SizeToolbarButtons();
  QList<QToolBar*> Toolbars() const;
  QList<QPair<QAction*, QAction*>> FContextItems;  // context item, its action
  QAction* FContextSeparator = nullptr;
};
