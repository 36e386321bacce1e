// The program as a clerk meets it: the real main window with every screen
// registered exactly as the main block registers them, on a fresh data
// folder (XDG data and config folders in a scratch folder), driven by
// clicks, keys and typing. Message boxes and file dialogs go through the
// scripted dialogs service (Dialogs.Answers, Dialogs.FileNames), and the
// database is read back with SQL on the program's own connection "UB04".
//
// A scenario:
//   TScenario s;
//   s.Nav("iTables_Insurance");          // a navigation bar item
//   s.Button("btnMTBNew");               // a toolbar button of the main window
//   s.Type("dbeFL38A", "Blue Shield");    // a box of the docked screen, by name
//   s.Button("btnMTBCommit");
//   EXPECT_EQ(s.Value("SELECT FL38_A FROM tblInsurance"), "Blue Shield");
// Menu items are reached by menu and caption (s.MenuItem("&File", "Save")),
// shortcuts by s.Keys("Ctrl+S") to the widget that has the focus.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QHeaderView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <string>

#include "AppTestEnvironment.h"
#include "KRVTestSql.h"
#include "ScriptedDialogs.h"
#include "app/claims/ClaimFixture.h"
#include "app/claims/ClaimFixtureFolders.h"
#include "app/claims/ClaimList.h"
#include "app/claims/ClaimSession.h"
#include "app/claims/ClaimStore.h"
#include "app/program/ProgramModules.h"
#include "app/reference/FormBaseSDIGridDetail.h"
#include "app/shell/FormBaseSDI.h"
#include "app/shell/HomeScreen.h"
#include "app/shell/Main.h"
#include "app/shell/ModuleRegistry.h"
#include "app/shell/NavigationBar.h"
#include "app/shell/ShellHooks.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"
#include "platform/grid/KRVDBGrid.h"

class TScenario {
 public:
  // `beforeStart`, when given, runs on the scratch folders just before the
  // main window is made (files the start reads put in place).
  explicit TScenario(const std::function<void(TScratchEnvironment&)>& beforeStart = {}) {
    SetExecutableFolder(Env.Path("opt/ub04"));
    QDir().mkpath(Env.Path("opt/ub04"));
    ClearModuleRegistry();
    ClaimSession() = TClaimSession();
    PrepareProgramProcess();
    RegisterProgramModules();
    if (beforeStart) beforeStart(Env);
    Main = TfrmBase::Create<TfrmMain>();
    // A start that ended shows no window (as the main block shows none).
    if (Main->TerminateRequested()) return;
    // The first-run offer of the settings page is taken (where the file
    // may be written): the clerk starts at the home screen.
    TKRVTable& settings = *Main->KRVtblSettings;
    if (!Main->KRVdbMain->ReadOnly()) {
      settings.Edit();
      settings.FieldByName("FirstRun")->SetAsInteger(1);
      settings.Post();
    }
    Main->show();
    QApplication::setActiveWindow(Main);
    Settle();
  }
  ~TScenario() {
    // Whatever is still open is left without saving.
    Dialogs.Answers.assign(20, TMsgResult::No);
    // A scenario whose window closed (and was freed) sets Main to null.
    if (Main) Main->Release();
    delete Main;
    Settle();
    ClearModuleRegistry();
    ClaimSession() = TClaimSession();
  }
  TScenario(const TScenario&) = delete;
  TScenario& operator=(const TScenario&) = delete;

  // Runs what the event loop has waiting, deferred deletes included.
  static void Settle() {
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }

  // ---- where the clerk is
  // The docked screen, or null.
  TfrmBaseToolbar* Module() const { return Main->CurrentModule(); }
  template <class T>
  T* ModuleAs() const {
    return dynamic_cast<T*>(Module());
  }
  QString ModuleClass() const { return Module() ? Module()->ClassName() : QString(); }

  // ---- navigation bar, toolbar, menus, keys
  // Clicks the navigation item `item` ("iTables_Patient").
  void Nav(const QString& item) {
    QToolButton* button = Main->obrNavigation->Item(item);
    EXPECT_NE(button, nullptr) << item.toStdString();
    if (!button) return;
    QTest::mouseClick(button, Qt::LeftButton);
    Settle();
  }
  // The main window's toolbar button named `name` ("btnMTBCommit"), or null.
  QToolButton* ToolButton(const QString& name) const {
    for (QToolBar* bar : Main->pnlToolBar->findChildren<QToolBar*>())
      for (QAction* a : bar->actions())
        if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(a)); b && b->objectName() == name) return b;
    return nullptr;
  }
  // The toolbar button showing `action` (by object name or text), or null.
  QToolButton* ToolButtonOf(QAction* action) const {
    for (QToolBar* bar : Main->pnlToolBar->findChildren<QToolBar*>())
      if (auto* b = qobject_cast<QToolButton*>(bar->widgetForAction(action))) return b;
    return nullptr;
  }
  // Clicks toolbar button `name`; false (and a test failure) when it is
  // missing, hidden or disabled.
  bool Button(const QString& name) {
    QToolButton* b = ToolButton(name);
    EXPECT_TRUE(b && b->isVisible() && b->isEnabled()) << "toolbar button " << name.toStdString();
    if (!b || !b->isVisible() || !b->isEnabled()) return false;
    QTest::mouseClick(b, Qt::LeftButton);
    Settle();
    return true;
  }
  // The main menu `menu` ("&File").
  QMenu* Menu(const QString& menu) const {
    for (QAction* a : Main->menuBar()->actions())
      if (a->menu() && a->text() == menu) return a->menu();
    return nullptr;
  }
  // The item of main menu `menu` whose caption is `text` ("Save"), or null.
  QAction* MenuAction(const QString& menu, const QString& text) const {
    QMenu* m = Menu(menu);
    if (!m) return nullptr;
    emit m->aboutToShow();  // the menu updates its items as it opens
    for (QAction* a : m->actions())
      if (!a->isSeparator() && a->text() == text) return a;
    return nullptr;
  }
  // Chooses that item as a clerk does; false (and a test failure) when it
  // is missing, hidden or disabled.
  bool MenuItem(const QString& menu, const QString& text) {
    QAction* a = MenuAction(menu, text);
    EXPECT_TRUE(a && a->isVisible() && a->isEnabled()) << "menu item " << menu.toStdString() << " > " << text.toStdString();
    if (!a || !a->isVisible() || !a->isEnabled()) return false;
    a->trigger();
    Settle();
    return true;
  }
  // Presses `keys` ("Ctrl+S") on the widget with the focus (the main window
  // when none has it).
  void Keys(const QString& keys) {
    const QKeySequence seq(keys);
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Main;
    for (int i = 0; i < seq.count(); ++i)
      QTest::keyClick(target, seq[i].key(), seq[i].keyboardModifiers());
    Settle();
  }

  // ---- boxes of the docked screen (or of `in`)
  template <class T = QWidget>
  T* Find(const QString& name, QWidget* in = nullptr) const {
    QWidget* root = in ? in : static_cast<QWidget*>(Module());
    return root ? root->findChild<T*>(name) : nullptr;
  }
  // Focuses box `name` and types `text` over what it holds, as a clerk does
  // (an editable combo box takes the typing in its line edit).
  void Type(const QString& name, const QString& text, QWidget* in = nullptr) {
    QWidget* box = Find(name, in);
    EXPECT_NE(box, nullptr) << "no box " << name.toStdString();
    if (!box) return;
    QWidget* target = box;
    if (auto* combo = qobject_cast<QComboBox*>(box); combo && combo->lineEdit()) target = combo->lineEdit();
    target->setFocus();
    Settle();
    if (auto* edit = qobject_cast<QLineEdit*>(target)) {
      edit->selectAll();
      if (!edit->selectedText().isEmpty()) QTest::keyClick(edit, Qt::Key_Delete);
      edit->setCursorPosition(0);
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(target)) {
      memo->selectAll();
      QTest::keyClick(memo, Qt::Key_Delete);
    }
    QTest::keyClicks(target, text);
    Settle();
  }
  // The text box `name` shows.
  QString Text(const QString& name, QWidget* in = nullptr) const {
    QWidget* box = Find(name, in);
    if (auto* edit = qobject_cast<QLineEdit*>(box)) return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(box)) return combo->currentText();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(box)) return memo->toPlainText();
    if (auto* button = qobject_cast<QAbstractButton*>(box)) return button->text();
    return QStringLiteral("<no box %1>").arg(name);
  }
  // Clicks button `name` of the docked screen (or of `in`).
  void Click(const QString& name, QWidget* in = nullptr) {
    auto* b = Find<QAbstractButton>(name, in);
    EXPECT_NE(b, nullptr) << "no button " << name.toStdString();
    if (b) QTest::mouseClick(b, Qt::LeftButton);
    Settle();
  }

  // Double-clicks row `row` (column `column`) of a list's grid, as a clerk
  // opens or picks a row.
  static void DoubleClickRow(QAbstractItemView* grid, int row, int column = 0) {
    const QModelIndex index = grid->model()->index(row, column);
    grid->scrollTo(index);
    const QPoint at = grid->visualRect(index).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    Settle();
  }
  // Selects row `row` of a list's grid with a click (with Ctrl or Shift
  // held when `modifiers` says so).
  static void ClickRow(QAbstractItemView* grid, int row, int column = 0, Qt::KeyboardModifiers modifiers = {}) {
    const QModelIndex index = grid->model()->index(row, column);
    grid->scrollTo(index);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, grid->visualRect(index).center());
    Settle();
  }

  // Types `text` into cell (row, column) of a grid whose current cell keeps
  // an editor open (the service-line grid): the cell is clicked, then typed.
  static void TypeCell(QTableWidget* grid, int row, int column, const QString& text) {
    grid->setFocus();
    grid->setCurrentCell(row, column);
    Settle();
    QWidget* editor = QApplication::focusWidget();
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) edit->selectAll();
    QTest::keyClicks(editor ? editor : static_cast<QWidget*>(grid), text);
    Settle();
  }

  // Answers the next modal dialog of type D (a print dialog, a picker) with
  // `act` once it is open; the dialog must be closed by `act`. Nothing
  // happens when another dialog, or none, is open then.
  template <class D>
  static void WhenModal(std::function<void(D&)> act) {
    QTimer::singleShot(0, [act] {
      auto* dialog = dynamic_cast<D*>(QApplication::activeModalWidget());
      EXPECT_NE(dialog, nullptr) << "no such dialog open";
      if (dialog) act(*dialog);
    });
  }

  // ---- claims
  // Stores the claim of fixture `file` ("lines23.json") as it stands into
  // `fixture` and the database; false (and a test failure) when it cannot
  // be read or stored.
  bool StoreFixtureClaim(const QString& file, TClaimRecord& fixture) {
    QString error;
    const bool read = LoadClaimJsonFile(QDir(ClaimFixtureFolder()).filePath(file), fixture, &error);
    EXPECT_TRUE(read) << error.toStdString();
    TClaimSaveOptions asStored;
    asStored.Mode = TClaimSaveMode::AsStored;
    const bool stored = read && SaveClaimRecord(*Main->KRVdbMain, fixture, asStored).Ok();
    EXPECT_TRUE(stored) << file.toStdString();
    return stored;
  }
  // Opens row `row` of the claim list, as a clerk does with the toolbar's
  // Edit (the form-entry screen) or the grid menu's Edit (Tab) (`tab`).
  void OpenListedClaim(bool tab, int row = 0) {
    Nav("iClaim_ClaimList");
    auto* list = ModuleAs<TfrmClaimList>();
    EXPECT_NE(list, nullptr) << ModuleClass().toStdString();
    if (!list) return;
    ClickRow(list->grdData, row, 1);
    if (tab) list->mnuPopCustOpenTab->trigger();
    else Button("btnMTBOpen");
    Settle();
  }

  // Double-clicks box `box` of the docked claim screen, as a clerk opens
  // its pick list, and gives the list window that opened (failing the
  // test when none did).
  TfrmBaseSDIGridDetail* OpenBoxPickList(const QString& box) {
    QWidget* widget = Find(box);
    EXPECT_NE(widget, nullptr) << "no box " << box.toStdString();
    if (!widget) return nullptr;
    QList<QWidget*> before;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible()) before << top;
    QTest::mouseDClick(widget, Qt::LeftButton);
    Settle();
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* list = dynamic_cast<TfrmBaseSDIGridDetail*>(top); list && list->isVisible() && !before.contains(top))
        return list;
    ADD_FAILURE() << "no list opened from " << box.toStdString();
    return nullptr;
  }

  // ---- the database
  static std::string Value(const std::string& sql) { return krvtest::FirstValue("UB04", sql); }
  static int Count(const std::string& table) {
    return std::stoi(krvtest::FirstValue("UB04", "SELECT COUNT(*) FROM " + table));
  }
  static void Exec(const std::string& sql) { krvtest::Exec("UB04", sql); }

  // A list's Export counts the rows it is handed into `exported` instead of
  // writing a file; the scenario puts the export back with
  // ListExportRunner() = nullptr.
  static void CountExportedRows(int& exported) {
    ListExportRunner() = [&exported](QWidget*, TKRVCustomDataSet& rows, const QString&) {
      exported = 0;
      for (rows.First(); !rows.Eof(); rows.Next()) ++exported;
    };
  }

  // The texts of every message box shown so far, and of the last one.
  QString LastMessage() const { return Dialogs.Shown.empty() ? QString() : Dialogs.Shown.back().text; }

  TScratchEnvironment Env;
  TScriptedDialogs Dialogs;
  TfrmMain* Main = nullptr;
};
