// Every command a clerk can reach in each of the sixteen modules: the main
// window's toolbar buttons and File and Edit menu items act on the docked
// screen (or are the main window's own commands, like Backup Data), and no
// key is given to two commands at once.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>

#include <map>
#include <set>

#include "ScenarioHarness.h"
#include "app/output/HCFAPrint.h"
#include "app/reference/FormBaseSDIGridDetail.h"
#include "app/shell/FormBaseMain.h"
#include "engine/client/KRVTable.h"

namespace {

// The main window's own commands: they act on the program, not on a screen.
const std::set<QString> kOwnCommands = {"BackupData1", "RestoreData1", "CalibratePrint1", "actFileExit",
                                        "btnMTBHelpContext"};

// Whether the key of `a` reaches it while `focus` has the focus in `window`
// (what Qt's shortcut map asks of an action's context and widgets).
bool KeyReaches(QAction* a, QWidget* focus, QWidget* window) {
  if (a->shortcut().isEmpty() || !a->isEnabled() || !a->isVisible()) return false;
  for (QObject* o : a->associatedObjects()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || qobject_cast<QMenu*>(w)) continue;
    if (!w->isVisible() || !w->isEnabled()) continue;
    switch (a->shortcutContext()) {
      case Qt::WidgetShortcut:
        if (w == focus) return true;
        break;
      case Qt::WidgetWithChildrenShortcut:
        if (focus && (w == focus || w->isAncestorOf(focus))) return true;
        break;
      default:
        if (w->window() == window) return true;
        break;
    }
  }
  return false;
}

// Each key and the commands it reaches with the focus on `focus`.
std::map<QString, QStringList> KeysReached(TScenario& s, QWidget* focus) {
  std::map<QString, QStringList> keys;
  std::set<QAction*> seen;
  QList<QAction*> all = s.Main->findChildren<QAction*>();
  for (QAction* a : all) {
    if (!seen.insert(a).second || !KeyReaches(a, focus, s.Main)) continue;
    for (const QKeySequence& key : a->shortcuts())
      keys[key.toString()] << (a->objectName().isEmpty() ? a->text() : a->objectName());
  }
  return keys;
}

// The places inside the docked screen where a clerk's keys start: the box
// the screen focuses, every grid and every line edit.
QList<QWidget*> FocusPlaces(TScenario& s) {
  QList<QWidget*> places;
  if (QWidget* f = QApplication::focusWidget()) places << f;
  if (TfrmBaseToolbar* m = s.Module()) {
    places << m;
    for (auto* view : m->findChildren<QAbstractItemView*>())
      if (view->isVisible()) places << view;
    if (auto* edit = m->findChild<QLineEdit*>(); edit && edit->isVisible()) places << edit;
  }
  return places;
}

// A claim on the list, so the list's commands are enabled; the screens left
// afterwards are left without saving.
void SaveAClaim(TScenario& s) {
  s.Nav("iClaim_FormEntry");
  s.Type("edt_01A", "General Hospital");
  s.Type("edt_08B", "Doe, Jane");
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  s.Dialogs.WhenEmpty = TMsgResult::No;
}

// Docks the module of navigation item `item`.
void Dock(TScenario& s, const QString& item) {
  s.Nav(item);
  ASSERT_EQ(s.Main->HeaderIndex(), TNavigationBar::ModuleIndexOf(item));
}

}  // namespace

TEST(CommandScenario, NoKeyReachesTwoCommandsInAnyModule) {
  TScenario s;
  ASSERT_NO_FATAL_FAILURE(SaveAClaim(s));
  for (const QString& item : s.Main->obrNavigation->ItemNames()) {
    SCOPED_TRACE(item.toStdString());
    ASSERT_NO_FATAL_FAILURE(Dock(s, item));
    for (QWidget* focus : FocusPlaces(s)) {
      focus->setFocus();
      TScenario::Settle();
      for (const auto& [key, commands] : KeysReached(s, focus))
        EXPECT_EQ(commands.size(), 1) << key.toStdString() << " in " << s.ModuleClass().toStdString() << " at "
                                      << focus->objectName().toStdString() << ": "
                                      << commands.join(", ").toStdString();
    }
  }
}

// On the home screen, where the clerk starts, toolbar New starts a new claim
// and the commands that need a record or a list are off.
TEST(CommandScenario, HomeScreenNewStartsAClaimAndTheRecordCommandsAreOff) {
  TScenario s;
  ASSERT_NE(s.Main->HomeScreen(), nullptr);
  for (const char* off : {"btnMTBNewCopy", "btnMTBOpen", "btnMTBPrint", "btnMTBDelete", "btnMTBEdit", "btnMTBCommit"})
    if (QToolButton* b = s.ToolButton(off); b && b->isVisible()) {
      EXPECT_FALSE(b->isEnabled()) << off;
    }
  ASSERT_TRUE(s.Button("btnMTBNew"));
  EXPECT_EQ(s.ModuleClass(), "TfrmClaimOriginal");
  EXPECT_TRUE(s.Main->pnlTitle->text().endsWith(" - New Claim")) << s.Main->pnlTitle->text().toStdString();
}

TEST(CommandScenario, EveryButtonAndMenuItemActsOnTheDockedModule) {
  TScenario s;
  ASSERT_NO_FATAL_FAILURE(SaveAClaim(s));
  for (const QString& item : s.Main->obrNavigation->ItemNames()) {
    SCOPED_TRACE(item.toStdString());
    ASSERT_NO_FATAL_FAILURE(Dock(s, item));
    TfrmBaseToolbar* module = s.Module();
    ASSERT_NE(module, nullptr);
    QList<QAction*> commands;
    for (QToolBar* bar : s.Main->pnlToolBar->findChildren<QToolBar*>())
      for (QAction* a : bar->actions())
        if (!a->isSeparator() && bar->widgetForAction(a) && bar->widgetForAction(a)->isVisible()) commands << a;
    for (const char* menu : {"&File", "&Edit"}) {
      emit s.Menu(menu)->aboutToShow();
      for (QAction* a : s.Menu(menu)->actions())
        if (!a->isSeparator() && a->isVisible()) commands << a;
    }
    for (QAction* a : commands) {
      if (!a->isEnabled() || kOwnCommands.count(a->objectName())) continue;
      const std::string name = (a->objectName() + " \"" + a->text() + "\"").toStdString();
      auto* link = dynamic_cast<TActionLink*>(a);
      EXPECT_NE(link, nullptr) << name << " is the main window's own in " << s.ModuleClass().toStdString();
      if (!link) continue;
      QAction* target = link->Target();
      EXPECT_EQ(target->parent(), module) << name << " runs " << target->objectName().toStdString()
                                          << " of another form in " << s.ModuleClass().toStdString();
      EXPECT_EQ(link->isEnabled(), target->isEnabled()) << name;
      EXPECT_EQ(link->text(), target->text()) << name;
    }
  }
}

// Each list module's commands by their effect: New and Save add a row of
// the module's own table with what was typed into the box New focused,
// Export hands the listed rows to the export, Delete (answered Yes) removes
// the row. A module that offers none of them is left with what it offers.
TEST(CommandScenario, EveryListModulesNewSaveExportAndDeleteDoWhatTheySay) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  int exported = -1;
  TScenario::CountExportedRows(exported);
  int checked = 0;
  for (const QString& item : s.Main->obrNavigation->ItemNames()) {
    SCOPED_TRACE(item.toStdString());
    s.Nav(item);
    auto* list = s.ModuleAs<TfrmBaseSDIGridDetail>();
    if (!list || s.ModuleClass() == "TfrmClaimList") continue;
    const std::string table = list->KRVtblData->TableName();
    QToolButton* add = s.ToolButton("btnMTBNew");
    if (!add || !add->isVisible() || !add->isEnabled()) continue;
    ++checked;
    const int before = TScenario::Count(table);
    ASSERT_TRUE(s.Button("btnMTBNew"));
    EXPECT_EQ(s.ModuleAs<TfrmBaseSDIGridDetail>(), list) << "New left the list";
    auto* box = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(box, nullptr) << "New focuses no box on " << table;
    QTest::keyClicks(box, "Z9");
    TScenario::Settle();
    // A patient needs a name besides.
    if (table == "tblPatient") s.Type("edt_Name", "Doe, Jane");
    ASSERT_TRUE(s.Button("btnMTBCommit"));
    EXPECT_EQ(TScenario::Count(table), before + 1) << table << " typed into " << box->objectName().toStdString() << "; " << s.LastMessage().toStdString();
    if (QToolButton* b = s.ToolButton("btnMTBEdit"); b && b->isVisible() && b->isEnabled()) {
      exported = -1;
      s.Button("btnMTBEdit");
      EXPECT_EQ(exported, before + 1) << "Export of " << table;
    }
    if (QToolButton* b = s.ToolButton("btnMTBDelete"); b && b->isVisible() && b->isEnabled()) {
      s.Dialogs.Answers = {TMsgResult::Yes};
      s.Button("btnMTBDelete");
      EXPECT_EQ(TScenario::Count(table), before) << "Delete on " << table;
    }
  }
  EXPECT_GE(checked, 4);  // at least the provider, payer, patient and other-provider lists
  ListExportRunner() = nullptr;
}

// The main window's own menu items, the same in every module: each does what
// its caption says, whatever screen is docked.
TEST(CommandScenario, TheMainWindowsOwnMenuItemsWorkFromAnyModule) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  for (const char* item : {"iTables_Patient", "iClaim_ClaimList", "iCodes_Revenue"}) {
    SCOPED_TRACE(item);
    ASSERT_NO_FATAL_FAILURE(Dock(s, item));
    // Help > Buy Forms: the shop's address through the shell.
    s.Dialogs.Opened.clear();
    ASSERT_TRUE(s.MenuItem("&Help", "Buy Forms"));
    EXPECT_EQ(s.Dialogs.Opened, QStringList{"https://shop.example/forms"});
    // Help > Quick Start Guide: not installed here, so it says where it looked.
    ASSERT_TRUE(s.MenuItem("&Help", "Quick Start Guide"));
    EXPECT_TRUE(s.LastMessage().contains("Quick Start Guide.pdf")) << s.LastMessage().toStdString();
    // Tools > Report a Bug: a mail to the vendor.
    s.Dialogs.Opened.clear();
    ASSERT_TRUE(s.MenuItem("&Tools", "Report a Bug"));
    ASSERT_EQ(s.Dialogs.Opened.size(), 1);
    EXPECT_TRUE(s.Dialogs.Opened[0].startsWith("mailto:"));
    // File > Print Test: the calibration page through the print dialog, to PDF.
    const QString pdf = s.Env.Path(QString::fromLatin1(item) + ".pdf");
    TScenario::WhenModal<TdlgHCFAPrint>([&](TdlgHCFAPrint& dialog) {
      s.Dialogs.FileNames = {pdf};
      dialog.btnOK->click();
    });
    ASSERT_TRUE(s.MenuItem("&File", "Print Test"));
    EXPECT_TRUE(QFile::exists(pdf));
    // Help > Home Screen: the home screen docks.
    ASSERT_TRUE(s.MenuItem("&Help", "Home Screen"));
    EXPECT_NE(s.Main->HomeScreen(), nullptr);
  }
}
