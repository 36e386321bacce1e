// Every enabled toolbar button and File and Edit menu item of every module,
// and the View and Help items of the main window, checked by what a clerk
// sees it do: a screen, a row, a dialog, a message, a file asked for, a box
// taking the focus or a record opened for typing. A command that changes
// none of these does nothing, whatever its label promises.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>
#include <QToolTip>

#include "ScenarioHarness.h"
#include "app/reference/FormBaseSDIGridDetail.h"
#include "app/shell/FormBaseMain.h"

namespace {

// What a clerk can see of the program at one moment.
struct TSnapshot {
  QString module, title, focus, focusText, clipboard, tip, state, lastMessage;
  int messages = 0, opened = 0, started = 0, files = 0, listed = -1;
  std::string rows;
  bool operator==(const TSnapshot&) const = default;
};

// The tables a command of any module may add a row to or remove one from.
const char* const kTables[] = {"tbl_PARTA_Main", "tblPatient", "tblInsurance", "tblProvider", "tblFacility"};

TSnapshot Snap(TScenario& s) {
  TSnapshot n;
  n.module = s.ModuleClass();
  n.title = s.Main->pnlTitle->text();
  if (QWidget* f = QApplication::focusWidget()) n.focus = f->objectName() + "@" + f->metaObject()->className();
  if (auto* box = qobject_cast<QLineEdit*>(QApplication::focusWidget())) n.focusText = box->text();
  n.clipboard = QApplication::clipboard()->text();
  if (QToolTip::isVisible()) n.tip = QToolTip::text();
  if (auto* list = s.ModuleAs<TfrmBaseSDIGridDetail>()) n.state = QString::number(int(list->KRVtblData->State()));
  n.messages = int(s.Dialogs.Shown.size());
  n.lastMessage = s.LastMessage();
  n.opened = int(s.Dialogs.Opened.size());
  n.started = int(s.Dialogs.Started.size());
  n.files = s.Dialogs.FilesAsked;
  for (const char* table : kTables) {
    try {
      n.rows += std::to_string(TScenario::Count(table)) + ",";
    } catch (...) {
      n.rows += "-,";
    }
  }
  return n;
}

// Runs `a` as a click would; a modal dialog it opens is noted and closed.
QString RunNotingModal(QAction* a) {
  QString modal;
  QTimer::singleShot(0, [&modal] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      modal = w->metaObject()->className();
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      else w->close();
    }
  });
  a->trigger();
  TScenario::Settle();
  return modal;
}

// The commands of the main window's toolbar and File and Edit menus that
// show, and are enabled, on the docked screen.
QList<QAction*> EnabledCommands(TScenario& s) {
  QList<QAction*> commands;
  for (QToolBar* bar : s.Main->pnlToolBar->findChildren<QToolBar*>())
    for (QAction* a : bar->actions())
      if (!a->isSeparator() && a->isEnabled() && bar->widgetForAction(a) && bar->widgetForAction(a)->isVisible() &&
          !commands.contains(a))
        commands << a;
  for (const char* menu : {"&File", "&Edit"}) {
    emit s.Menu(menu)->aboutToShow();
    for (QAction* a : s.Menu(menu)->actions())
      if (!a->isSeparator() && a->isVisible() && a->isEnabled() && !commands.contains(a)) commands << a;
  }
  return commands;
}

// The main window's own commands, checked by the scenarios of the backup,
// the print test and leaving the program.
// Cut, Copy and Paste act on the box with the focus and are checked on their
// own below. Context Help shows a balloon tip, which the offscreen platform
// does not show: it is left to the claim screens' own help tests.
const QStringList kCheckedElsewhere = {"BackupData1", "RestoreData1", "CalibratePrint1", "actFileExit",
                                       "mnuMTBCut",   "mnuMTBCopy",   "mnuMTBPaste",     "btnMTBHelpContext"};

}  // namespace

TEST(EffectScenario, EveryEnabledCommandOfEveryModuleDoesSomethingAClerkSees) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  int exported = -1;
  TScenario::CountExportedRows(exported);
  // A claim, so the claim list's commands have a row to act on.
  s.Nav("iClaim_FormEntry");
  s.Type("edt_01A", "General Hospital");
  s.Type("edt_08B", "Doe, Jane");
  ASSERT_TRUE(s.Button("btnMTBCommit"));
  // A row on every list that takes one, so a command on the list has a
  // record to act on.
  for (const QString& item : s.Main->obrNavigation->ItemNames()) {
    s.Nav(item);
    auto* list = s.ModuleAs<TfrmBaseSDIGridDetail>();
    QToolButton* add = s.ToolButton("btnMTBNew");
    if (!list || s.ModuleClass() == "TfrmClaimList" || !add || !add->isVisible() || !add->isEnabled()) continue;
    s.Button("btnMTBNew");
    if (auto* box = qobject_cast<QLineEdit*>(QApplication::focusWidget())) QTest::keyClicks(box, "Z9");
    if (list->KRVtblData->TableName() == "tblPatient") s.Type("edt_Name", "Doe, Jane");
    s.Button("btnMTBCommit");
  }
  for (const QString& item : s.Main->obrNavigation->ItemNames()) {
    s.Nav(item);
    const QString module = s.ModuleClass();
    QStringList names;
    for (QAction* a : EnabledCommands(s)) names << a->objectName();
    for (const QString& name : names) {
      if (kCheckedElsewhere.contains(name)) continue;
      // Each command starts from the module freshly docked.
      s.Nav("iClaim_ClaimList");
      s.Nav(item);
      QAction* a = nullptr;
      for (QAction* c : EnabledCommands(s))
        if (c->objectName() == name) a = c;
      if (!a) continue;  // enabled only after another command ran
      const std::string what = (module + ": " + a->objectName() + " \"" + QString(a->text()).remove('&') + "\"").toStdString();
      const TSnapshot before = Snap(s);
      exported = -1;
      const QString modal = RunNotingModal(a);
      const TSnapshot after = Snap(s);
      EXPECT_TRUE(!(before == after) || !modal.isEmpty() || exported >= 0) << what << " does nothing a clerk sees";
    }
  }
  ListExportRunner() = nullptr;
}

// The View items show and hide what they name and size the toolbar as they
// say; Help and Tools items open their dialog, their message or the program
// they name. Checked on a list and on the claim form, where the screen's own
// toolbar state could get in the way.
TEST(EffectScenario, ViewHelpAndToolsItemsDoWhatTheirCaptionsSay) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  for (const char* item : {"iTables_Insurance", "iClaim_FormEntry"}) {
    SCOPED_TRACE(item);
    s.Nav(item);
    struct TPart {
      const char* caption;
      QWidget* part;
    };
    for (const TPart& p : {TPart{"Main Toolbar", s.Main->pnlToolBar}, TPart{"Option Bar", s.Main->obrNavigation},
                           TPart{"Status Bar", s.Main->sbMain}}) {
      const bool shown = p.part->isVisible();
      ASSERT_TRUE(s.MenuItem("&View", p.caption));
      EXPECT_EQ(p.part->isVisible(), !shown) << p.caption;
      EXPECT_EQ(s.MenuAction("&View", p.caption)->isChecked(), !shown) << p.caption;
      ASSERT_TRUE(s.MenuItem("&View", p.caption));
      EXPECT_EQ(p.part->isVisible(), shown) << p.caption;
    }
    QToolBar* bar = s.Main->pnlToolBar->findChild<QToolBar*>("tbMTBFile");
    ASSERT_NE(bar, nullptr);
    // Captions show until the clerk turns them off; the item's check mark
    // then says they are off.
    for (int i = 0; i < 2 && bar->toolButtonStyle() != Qt::ToolButtonIconOnly; ++i)
      ASSERT_TRUE(s.MenuItem("&View", "Toolbar Captions"));
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(s.MenuAction("&View", "Toolbar Captions")->isChecked());
    ASSERT_TRUE(s.MenuItem("&View", "Toolbar Captions"));
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    ASSERT_TRUE(s.MenuItem("&View", "Large Icons"));
    EXPECT_EQ(bar->iconSize(), QSize(24, 24));
    ASSERT_TRUE(s.MenuItem("&View", "Small Icons"));
    EXPECT_EQ(bar->iconSize(), QSize(16, 16));

    // Help > About: the about box, a dialog of its own.
    QAction* about = s.Main->About1;
    ASSERT_TRUE(about && about->isEnabled());
    EXPECT_FALSE(RunNotingModal(about).isEmpty()) << "About shows no dialog";
    // Help > Check for Update: the updater is not installed here; the clerk
    // is told where it was looked for.
    ASSERT_TRUE(s.MenuItem("&Help", "Check for Update"));
    EXPECT_TRUE(s.LastMessage().contains("updater")) << s.LastMessage().toStdString();
    // Tools > Calculator: a calculator program, or a message that none is.
    const size_t messages = s.Dialogs.Shown.size(), started = s.Dialogs.Started.size();
    ASSERT_TRUE(s.MenuItem("&Tools", "Calculator"));
    EXPECT_TRUE(s.Dialogs.Shown.size() > messages || s.Dialogs.Started.size() > started);
  }
}

// Edit > Cut, Copy and Paste act on the box the clerk is typing in, on a
// list's detail box and on a claim box alike.
TEST(EffectScenario, CutCopyAndPasteMoveTheSelectedTextOfTheFocusedBox) {
  TScenario s;
  s.Dialogs.WhenEmpty = TMsgResult::No;
  for (const auto& [item, box] : {std::pair{"iTables_Insurance", "edt_Name"}, std::pair{"iClaim_FormEntry", "edt_01A"}}) {
    SCOPED_TRACE(item);
    s.Nav(item);
    if (QString(item) == "iTables_Insurance") {
      ASSERT_TRUE(s.Button("btnMTBNew"));
    }
    s.Type(box, "Blue Shield");
    auto* edit = s.Find<QLineEdit>(box);
    ASSERT_NE(edit, nullptr);
    edit->setSelection(5, 6);  // "Shield"
    ASSERT_TRUE(s.MenuItem("&Edit", "Copy"));
    EXPECT_EQ(QApplication::clipboard()->text(), "Shield");
    ASSERT_TRUE(s.MenuItem("&Edit", "Cut"));
    EXPECT_EQ(edit->text(), "Blue ");
    edit->setCursorPosition(0);
    ASSERT_TRUE(s.MenuItem("&Edit", "Paste"));
    EXPECT_EQ(edit->text(), "ShieldBlue ");
  }
}
