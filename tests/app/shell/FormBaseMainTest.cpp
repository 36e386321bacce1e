#include "app/shell/FormBaseMain.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QWindowStateChangeEvent>

#include "AppTestEnvironment.h"
#include "ScriptedDialogs.h"
#include "app/shell/FormBaseSDI.h"
#include "app/shell/osReg.h"

namespace {

class TfrmModule : public TfrmBaseSDI {
 public:
  TfrmModule() : TfrmBaseSDI(nullptr, QStringLiteral("TfrmModule")) {
    setWindowTitle("Patients");
    connect(actFileNew, &QAction::triggered, this, [this] { ++news; });
  }
  void SetupToolbar() override { SetToolbarButtons(0x0F5F47); }  // Print, no ECH
  void CancelEdits() override { ++cancels; }
  int news = 0;
  int cancels = 0;
};

std::unique_ptr<TfrmBaseMain> MakeMain() {
  std::unique_ptr<TfrmBaseMain> main(TfrmBase::Create<TfrmBaseMain>());
  main->resize(1000, 700);
  return main;
}

TEST(TfrmBaseMain, ViewPartsFollowTheStoredValues) {
  TScratchEnvironment env;
  for (const char* name : {"ShowToolbar", "ShowStatus", "ShowOptionBar"}) {
    osRegistry().WriteValue("TfrmBaseMain", name, "False");
  }
  auto main = MakeMain();
  main->show();
  EXPECT_TRUE(main->pnlToolBar->isHidden());
  EXPECT_TRUE(main->sbMain->isHidden());
  EXPECT_TRUE(main->pnlOptionBar->isHidden());
  EXPECT_FALSE(main->pnlTitle->isHidden());
  EXPECT_FALSE(main->pnlMain->isHidden());
  for (QAction* a : {main->actViewMainToolbar, main->actViewOptionBar, main->actViewStatusBar}) {
    EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
  }
  main->actViewStatusBar->trigger();
  EXPECT_FALSE(main->sbMain->isHidden());
  EXPECT_EQ(osRegistry().ReadValue("TfrmBaseMain", "ShowStatus"), "True");

  // Missing values show every part.
  TScratchEnvironment fresh;
  auto other = MakeMain();
  other->show();
  EXPECT_FALSE(other->pnlToolBar->isHidden());
  EXPECT_FALSE(other->sbMain->isHidden());
  EXPECT_TRUE(other->actViewOptionBar->isChecked());
}

TEST(TfrmBaseMain, StatusBarPanels) {
  TScratchEnvironment env;
  auto main = MakeMain();
  main->show();
  main->sbMain->resize(800, main->sbMain->height());
  // The first panel takes what the date and time panels and the
  // bar's own spacing leave, so the bar never asks for more than its width
  // and the window does not grow by itself once the event loop runs.
  const int left = 800 - main->sbMainPanels[1]->width() - main->sbMainPanels[2]->width();
  EXPECT_GE(main->sbMainPanels[0]->width(), left - 30);
  EXPECT_LE(main->sbMainPanels[0]->width(), left);
  QTest::qWait(100);
  const int width = main->width();
  QTest::qWait(200);
  EXPECT_EQ(main->width(), width);
  EXPECT_LE(main->sbMain->minimumSizeHint().width(), main->sbMain->width());
  EXPECT_TRUE(main->sbMainPanels[1]->text().contains(QRegularExpression("^[A-Z][a-z]{2},  [A-Z][a-z]{2} \\d{1,2}, \\d{4}$")))
      << main->sbMainPanels[1]->text().toStdString();
  EXPECT_TRUE(main->sbMainPanels[2]->text().contains(QRegularExpression("^\\d{1,2}:\\d{2} (am|pm)$")))
      << main->sbMainPanels[2]->text().toStdString();
  EXPECT_EQ(main->Clock->interval(), 30000);
}

// A window made wide (maximised on a wide screen) can be narrowed again:
// the status bar's first panel gives way instead of holding the width it
// was given; and the date shows whole in its panel.
TEST(TfrmBaseMain, WideWindowCanBeNarrowedAndTheDateShowsWhole) {
  TScratchEnvironment env;
  auto main = MakeMain();
  main->setWindowState(Qt::WindowNoState);
  main->show();
  main->resize(1600, 900);
  QTest::qWait(50);
  EXPECT_LE(main->minimumSizeHint().width(), 1024);
  EXPECT_LE(main->minimumWidth(), 1024);
  main->resize(1000, 700);
  QTest::qWait(50);
  EXPECT_EQ(main->width(), 1000);
  QLabel* date = main->sbMainPanels[1];
  EXPECT_LE(date->fontMetrics().horizontalAdvance(date->text()), date->contentsRect().width())
      << date->text().toStdString();
}

// Edit > Cancel of the main window, answered Yes, discards the docked
// module's changes (not the main window's own, which it has none of).
TEST(TfrmBaseMain, EditCancelDiscardsTheDockedModulesChanges) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  auto main = MakeMain();
  main->show();
  QPointer<TfrmModule> module = TfrmBaseSDI::CreateDocked<TfrmModule>(main.get(), "Patient List");
  main->SetHeaderIndex(5);
  dialogs.Answers = {TMsgResult::No};
  main->actEditCancel->trigger();
  EXPECT_EQ(module->cancels, 0);
  dialogs.Answers = {TMsgResult::Yes};
  main->actEditCancel->trigger();
  ASSERT_FALSE(dialogs.Shown.empty());
  EXPECT_EQ(dialogs.Shown.back().text, "Discard changes ?");
  EXPECT_EQ(module->cancels, 1);
  EXPECT_TRUE(main->CloseCurrentModule());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(TfrmBaseMain, WindowStateAndRestoredPlacement) {
  TScratchEnvironment env;
  {
    std::unique_ptr<TfrmBaseMain> first(TfrmBase::Create<TfrmBaseMain>());
    EXPECT_TRUE(first->windowState() & Qt::WindowMaximized);  // as designed on a first start
  }
  osRegistry().WriteValue("TfrmBaseMain", "WindowPosSize", "20,30,640,480");
  std::unique_ptr<TfrmBaseMain> main(TfrmBase::Create<TfrmBaseMain>());
  EXPECT_FALSE(main->windowState() & Qt::WindowMaximized);  // a key without WindowState: normal
  // Restoring from maximised brings back the stored normal placement.
  QWindowStateChangeEvent restore(Qt::WindowMaximized);
  main->setWindowState(Qt::WindowNoState);
  QApplication::sendEvent(main.get(), &restore);
  EXPECT_EQ(main->geometry(), QRect(20, 30, 640, 480));

  main->setWindowState(Qt::WindowMaximized);
  main->show();
  main->close();
  EXPECT_EQ(osRegistry().ReadValue("TfrmBaseMain", "WindowState"), "2");
  EXPECT_EQ(osRegistry().ReadValue("TfrmBaseMain", "WindowPosSize"), "20,30,640,480");
}

// A docked module: its caption in the header, the main window's items and
// buttons follow its actions, and leaving it frees it.
TEST(TfrmBaseMain, DockedModuleTakesTheCommonItems) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  auto main = MakeMain();
  main->show();
  TActionLink* newItem = main->Link("mnuMTBNew");
  TActionLink* printItem = main->Link("mnuMTBPrint");
  ASSERT_TRUE(newItem && printItem);
  EXPECT_FALSE(printItem->isVisible());  // the main window's mask hides its own Print
  QPointer<TfrmModule> module = TfrmBaseSDI::CreateDocked<TfrmModule>(main.get(), "Patient List");
  main->ShowModule(5);
  EXPECT_EQ(main->CurrentModule(), nullptr);  // ShowModule closed what was docked
  module = TfrmBaseSDI::CreateDocked<TfrmModule>(main.get(), "Patient List");
  main->SetHeaderIndex(5);
  EXPECT_EQ(main->CurrentModule(), module.data());
  EXPECT_EQ(main->pnlTitle->text(), "Patient List");
  EXPECT_EQ(module->FFormKind, TfrmBaseToolbar::kDockedModule);
  EXPECT_TRUE(module->pnlToolBar->isHidden());
  EXPECT_EQ(module->parentWidget(), main->pnlMain);
  EXPECT_TRUE(printItem->isVisible());  // the module's mask shows Print
  EXPECT_FALSE(main->Link("mnuMTBECH")->isVisible());
  newItem->trigger();
  EXPECT_EQ(module->news, 1);
  QWidget* newButton = main->findChild<QWidget*>("btnMTBNew");
  ASSERT_NE(newButton, nullptr);

  // A module with unsaved changes that the user keeps stays docked.
  module->SetSaveEnabled(true);
  dialogs.Answers = {TMsgResult::Cancel};
  main->ShowModule(3);
  EXPECT_EQ(main->HeaderIndex(), 5);
  dialogs.Answers = {TMsgResult::Cancel};
  EXPECT_FALSE(main->CloseCurrentModule());
  EXPECT_EQ(main->CurrentModule(), module.data());

  dialogs.Answers = {TMsgResult::No};
  main->ShowModule(3);
  EXPECT_EQ(main->HeaderIndex(), 3);
  EXPECT_EQ(main->CurrentModule(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(module.isNull());
  EXPECT_EQ(newItem->Target(), main->actFileNew);  // back to the main window's own
  EXPECT_TRUE(main->CloseCurrentModule());
  EXPECT_EQ(main->HeaderIndex(), -1);
}

TEST(TfrmBaseMain, MaskAndMenus) {
  TScratchEnvironment env;
  auto main = MakeMain();
  EXPECT_EQ(main->FToolbarMask, TfrmBaseMain::kMainToolbarMask);
  EXPECT_FALSE(main->mnuSections->menuAction()->isVisible());
  EXPECT_EQ(main->mnuView->actions().value(0), main->actViewMainToolbar);
  EXPECT_FALSE(main->FFreeOnClose);
  EXPECT_TRUE(main->actEditCommit->isEnabled());  // the main window keeps Save as designed
}

}  // namespace

namespace {

// A form whose create handler fails.
class TFailingForm : public TfrmBase {
 public:
  explicit TFailingForm(int* destroyed) : FDestroyed(destroyed) {}
  ~TFailingForm() override { ++*FDestroyed; }
  void FormCreate() override {
    TfrmBase::FormCreate();
    throw std::runtime_error("create failed");
  }

 private:
  int* FDestroyed;
};

TEST(TfrmBase, FailedCreateHandlerFreesTheForm) {
  int destroyed = 0;
  EXPECT_THROW(TfrmBase::Create<TFailingForm>(&destroyed), std::runtime_error);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
