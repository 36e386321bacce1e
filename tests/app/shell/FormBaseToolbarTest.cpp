#include "app/shell/ClaimState.h"
#include "app/shell/FormBaseToolbar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "AppTestEnvironment.h"
#include "ScriptedDialogs.h"
#include "app/shell/ShellHooks.h"
#include "app/shell/ShellIcons.h"
#include "app/shell/osReg.h"

namespace {

// A screen that counts what the base calls of it.
class TfrmProbe : public TfrmBaseToolbar {
 public:
  TfrmProbe() : TfrmBaseToolbar(nullptr, QStringLiteral("TfrmProbe")) {
    auto* layout = new QVBoxLayout(pnlClient);
    edit = new QLineEdit(pnlClient);
    edit->setObjectName("edt_01A");
    combo = new QComboBox(pnlClient);
    grid = new QTableWidget(3, 3, pnlClient);
    layout->addWidget(edit);
    layout->addWidget(combo);
    layout->addWidget(grid);
  }
  bool btnMTBCommitClick() override {
    ++saves;
    return true;
  }
  void CancelEdits() override { ++cancels; }
  void ClearFormVariable() override { ++cleared; }
  int saves = 0, cancels = 0, cleared = 0;
  QLineEdit* edit;
  QComboBox* combo;
  QTableWidget* grid;
};

QStringList VisibleActions(const TfrmBaseToolbar& form) {
  QStringList names;
  for (QAction* a : form.actMain) {
    if (a->isVisible() && a != form.actEditCancel && !a->objectName().startsWith("actView") && a != form.actCalc) {
      names << a->objectName();
    }
  }
  return names;
}

TEST(TfrmBaseToolbar, MasksShowTheirActions) {
  TScratchEnvironment env;
  std::unique_ptr<TfrmProbe> form(TfrmBase::Create<TfrmProbe>());
  EXPECT_EQ(form->FToolbarMask, TfrmBaseToolbar::kBaseToolbarMask);
  EXPECT_EQ(VisibleActions(*form),
            QStringList({"actFileNew", "actFileNewCopy", "actFileOpen", "actFileClose", "actFileECH", "actFilePrint",
                         "actFileExit", "actEditCut", "actEditCopy", "actEditPaste", "actEditDelete",
                         "actEditDuplicate", "actEditCommit", "actHelpContext"}));
  EXPECT_TRUE(form->actViewExpandAll->isVisible());
  EXPECT_TRUE(form->actViewCollapseAll->isVisible());

  form->SetToolbarButtons(0x177F87);  // the main window's mask
  EXPECT_EQ(VisibleActions(*form),
            QStringList({"actFileNew", "actFileNewCopy", "actFileOpen", "actFileExit", "actEditCut", "actEditCopy",
                         "actEditPaste", "actEditDelete", "actEditDuplicate", "actEditEdit", "actEditImport",
                         "actEditCommit"}));
  EXPECT_TRUE(form->actViewExpandAll->isVisible());
  // A hidden action takes its toolbar button with it.
  QWidget* printButton = form->tbMTBFile->widgetForAction(form->actFilePrint);
  ASSERT_NE(printButton, nullptr);
  form->resize(1800, 300);  // wide enough for every button
  form->show();
  EXPECT_FALSE(printButton->isVisible());
  form->SetToolbarButtons(0xFFFFFF);
  EXPECT_TRUE(QTest::qWaitFor([&] { return printButton->isVisible(); }, 10000));
  EXPECT_FALSE(form->actHelpAbout->isVisible());
}

// Closing: no question without changes; with Save enabled Cancel keeps the
// screen, No discards, Yes saves; the form is freed after the close.
// Every screen's buttons share the pictures made once; a new style makes
// them afresh from itself, so no picture of the old one stays on a button.
TEST(TfrmBaseToolbar, ButtonPicturesAreMadeOnceAndFollowTheStyle) {
  TScratchEnvironment env;
  TfrmProbe first, second;
  const QIcon save = first.actEditCommit->icon();
  ASSERT_FALSE(save.isNull());
  EXPECT_EQ(second.actEditCommit->icon().cacheKey(), save.cacheKey());
  EXPECT_NE(first.actEditDelete->icon().cacheKey(), save.cacheKey());
  EXPECT_TRUE(ActionIcon(QStringLiteral("actViewExpandAll")).isNull());  // no picture of its own

  const QString other = QApplication::style()->name().compare("Windows", Qt::CaseInsensitive) == 0
                            ? QStringLiteral("Fusion")
                            : QStringLiteral("Windows");
  QApplication::setStyle(QStyleFactory::create(other));
  TfrmProbe third;
  EXPECT_NE(third.actEditCommit->icon().cacheKey(), save.cacheKey());
  EXPECT_FALSE(third.actEditCommit->icon().isNull());
  TfrmProbe fourth;
  EXPECT_EQ(fourth.actEditCommit->icon().cacheKey(), third.actEditCommit->icon().cacheKey());
}

TEST(TfrmBaseToolbar, SavePromptOnClose) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  struct {
    bool saveEnabled;
    TMsgResult answer;
    bool closes;
    int saves, cancels;
  } const cases[] = {
      {false, TMsgResult::Cancel, true, 0, 0},
      {true, TMsgResult::Cancel, false, 0, 0},
      {true, TMsgResult::No, true, 0, 1},
      {true, TMsgResult::Yes, true, 1, 0},
  };
  for (const auto& c : cases) {
    dialogs.Shown.clear();
    dialogs.Answers = {c.answer};
    QPointer<TfrmProbe> form(TfrmBase::Create<TfrmProbe>());
    form->setWindowTitle("Patients");
    form->show();
    form->SetSaveEnabled(c.saveEnabled);
    EXPECT_EQ(form->close(), c.closes);
    ASSERT_EQ(dialogs.Shown.size(), c.saveEnabled ? 1u : 0u);
    if (c.saveEnabled) {
      EXPECT_EQ(dialogs.Shown[0].text, "Save Changes ?");
      EXPECT_EQ(dialogs.Shown[0].buttons, TMsgButtons::YesNoCancel);
      EXPECT_EQ(dialogs.Shown[0].kind, TMsgKind::Warning);
    }
    EXPECT_EQ(form->saves, c.saves);
    EXPECT_EQ(form->cancels, c.cancels);
    if (c.closes) {
      EXPECT_EQ(form->cleared, 1);  // FormDestroy ran before the delete
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_TRUE(form.isNull());
    } else {
      delete form.data();
    }
  }
}

TEST(TfrmBaseToolbar, DiscardAsksFirst) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  std::unique_ptr<TfrmProbe> form(TfrmBase::Create<TfrmProbe>());
  form->setWindowTitle("Payers");
  dialogs.Answers = {TMsgResult::No, TMsgResult::Yes};
  form->actEditCancel->trigger();
  EXPECT_EQ(form->cancels, 0);
  form->actEditCancel->trigger();
  EXPECT_EQ(form->cancels, 1);
  ASSERT_EQ(dialogs.Shown.size(), 2u);
  EXPECT_EQ(dialogs.Shown[0].text, "Discard changes ?");
  EXPECT_EQ(dialogs.Shown[0].title, "Payers");
  EXPECT_EQ(dialogs.Shown[0].buttons, TMsgButtons::YesNo);
}

// No stored values: small icons, captions as designed. The first Toolbar
// Captions command keeps them and stores "True", the second hides them and
// stores "False"; the next form of the class starts without captions.
TEST(TfrmBaseToolbar, ToolbarLookIsKeptPerClass) {
  TScratchEnvironment env;
  {
    std::unique_ptr<TfrmProbe> form(TfrmBase::Create<TfrmProbe>());
    form->show();
    EXPECT_TRUE(form->actViewToolbarSmallIcons->isChecked());
    EXPECT_EQ(form->tbMTBFile->iconSize(), QSize(16, 16));
    EXPECT_EQ(form->tbMTBFile->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    form->actViewToolbarCaptions->trigger();
    EXPECT_EQ(form->tbMTBFile->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(osRegistry().ReadValue("TfrmProbe", "ShowCaptions"), "True");
    form->actViewToolbarCaptions->trigger();
    EXPECT_EQ(form->tbMTBFile->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(osRegistry().ReadValue("TfrmProbe", "ShowCaptions"), "False");
    EXPECT_EQ(form->tbMTBFile->widgetForAction(form->actFilePrint)->size(), QSize(24, 22));
    EXPECT_EQ(form->pnlToolBar->height(), 22 + 4);
    form->actViewToolbarLargeIcons->trigger();
    EXPECT_EQ(form->tbMTBFile->widgetForAction(form->actFilePrint)->size(), QSize(32, 31));
    EXPECT_EQ(osRegistry().ReadValue("TfrmProbe", "ShowLargeIcons"), "True");
    form->move(30, 40);
    form->resize(500, 300);
  }
  osRegistry().WriteValue("TfrmProbe", "ShowCaptions", "True");
  osRegistry().WriteValue("TfrmProbe", "WindowPosSize", "30,40,500,300");
  std::unique_ptr<TfrmProbe> next(TfrmBase::Create<TfrmProbe>());
  next->show();
  EXPECT_TRUE(next->actViewToolbarLargeIcons->isChecked());
  EXPECT_FALSE(next->actViewToolbarSmallIcons->isChecked());
  EXPECT_TRUE(next->actViewToolbarCaptions->isChecked());
  EXPECT_EQ(next->tbMTBFile->iconSize(), QSize(24, 24));
  EXPECT_EQ(next->geometry(), QRect(30, 40, 500, 300));
}

TEST(TfrmBaseToolbar, ClosingAFreeFormStoresItsPlacement) {
  TScratchEnvironment env;
  TfrmProbe* form = TfrmBase::Create<TfrmProbe>();
  form->show();
  form->setGeometry(11, 22, 333, 244);  // the client area, without the frame
  form->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(osRegistry().ReadValue("TfrmProbe", "WindowPosSize"), "11,22,333,244");

  // A docked module leaves its placement alone; a popup list tells the main window.
  QStringList removed;
  MainFormHooks().RemoveChildForm = [&](const QString& name) { removed << name; };
  TfrmProbe* popup = TfrmBase::Create<TfrmProbe>();
  popup->FFormKind = TfrmBaseToolbar::kPopupList;
  popup->close();
  TfrmProbe* docked = TfrmBase::Create<TfrmProbe>();
  docked->FFormKind = TfrmBaseToolbar::kDockedModule;
  docked->move(1, 2);
  docked->resize(3, 4);
  docked->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  MainFormHooks().RemoveChildForm = nullptr;
  EXPECT_EQ(removed, QStringList({"TfrmProbe"}));
  EXPECT_NE(osRegistry().ReadValue("TfrmProbe", "WindowPosSize"), "1,2,3,4");
}

TEST(TfrmBaseToolbar, ContextMenuShowsEnabledActionsOnly) {
  TScratchEnvironment env;
  std::unique_ptr<TfrmProbe> form(TfrmBase::Create<TfrmProbe>());
  // The screen handles New, Delete and Expand All; Edit carries no operation.
  for (QAction* a : {form->actFileNew, form->actEditDelete, form->actViewExpandAll}) QObject::connect(a, &QAction::triggered, form.get(), [] {});
  form->actEditDelete->setEnabled(false);
  form->popContextPopup();
  auto item = [&](const char* name) { return form->popContext->findChild<QAction*>(name); };
  ASSERT_NE(item("popactFileNew"), nullptr);
  EXPECT_TRUE(item("popactFileNew")->isVisible());
  EXPECT_FALSE(item("popactEditDelete")->isVisible());
  EXPECT_TRUE(form->actFileOpen->isEnabled());
  EXPECT_FALSE(item("popactFileOpen")->isVisible());  // enabled, but nothing handles it
  EXPECT_FALSE(item("popactViewExpandAll")->isVisible());  // disabled by SetBtnState
  EXPECT_FALSE(item("popactEditImport")->isVisible());     // hidden by the mask
  form->actViewExpandAll->setEnabled(true);
  form->popContextPopup();
  EXPECT_TRUE(item("popactViewExpandAll")->isVisible());
}

TEST(TfrmBaseToolbar, ClipboardCommandsByControlKind) {
  TScratchEnvironment env;
  std::unique_ptr<TfrmProbe> form(TfrmBase::Create<TfrmProbe>());
  form->show();
  QApplication::setActiveWindow(form.get());
  QClipboard* clipboard = QApplication::clipboard();

  form->grid->setFocus();
  form->grid->setCurrentCell(1, 2);
  form->grid->setItem(1, 2, new QTableWidgetItem("0450"));
  form->SetCutCopyPaste();
  EXPECT_TRUE(form->actEditCut->isEnabled());
  form->actEditCutExecute();
  EXPECT_EQ(clipboard->text(), "0450");
  EXPECT_EQ(form->grid->item(1, 2)->text(), "");
  form->grid->setCurrentCell(2, 0);
  form->actEditPasteExecute();
  ASSERT_NE(form->grid->item(2, 0), nullptr);
  EXPECT_EQ(form->grid->item(2, 0)->text(), "0450");

  form->combo->setFocus();
  form->combo->addItems({"A", "B"});
  form->combo->setCurrentIndex(1);
  form->actEditCopyExecute();
  EXPECT_EQ(clipboard->text(), "B");
  form->actEditPasteExecute();  // a combo box takes the text as a new item
  EXPECT_EQ(form->combo->count(), 3);
  form->actEditCutExecute();
  EXPECT_EQ(form->combo->currentIndex(), -1);

  form->edit->setFocus();
  form->edit->setText("Mercy Hospital");
  form->edit->selectAll();
  form->actEditCopyExecute();
  EXPECT_EQ(clipboard->text(), "Mercy Hospital");

  clipboard->clear();
  form->SetCutCopyPaste();
  EXPECT_TRUE(form->actEditCopy->isEnabled());
  EXPECT_FALSE(form->actEditPaste->isEnabled());
  form->tbMTBFile->setFocus();  // a control of no such kind
  form->SetCutCopyPaste();
  EXPECT_FALSE(form->actEditCut->isEnabled());
}

// The Sections menu: the form-entry screen gets the focus in its control;
// the tabbed editor switches page first, and does nothing on its own page.
TEST(TfrmBaseToolbar, SectionsFocusTheOpenClaimScreen) {
  TScratchEnvironment env;
  QWidget tab;
  auto* layout = new QVBoxLayout(&tab);
  auto* pages = new QTabWidget(&tab);
  pages->setObjectName("pcMain");
  layout->addWidget(pages);
  QLineEdit* edt18 = nullptr;
  for (int i = 0; i < 5; ++i) {
    auto* page = new QWidget;
    auto* edit = new QLineEdit(page);
    edit->setObjectName(i == 0 ? "edt_18" : QString("edt_page%1").arg(i));
    if (i == 0) edt18 = edit;
    if (i == 1) edit->setObjectName("edt_35A");
    pages->addTab(page, QString("Part %1").arg(i));
  }
  tab.show();
  QApplication::setActiveWindow(&tab);
  ClaimServices().ClaimTab = [&] { return &tab; };
  ClaimState().ClaimTabOpen = true;

  std::unique_ptr<TfrmProbe> form(TfrmBase::Create<TfrmProbe>());
  pages->setCurrentIndex(2);
  form->findChild<QAction*>("FL181")->trigger();
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return edt18->hasFocus(); }, 10000));

  pages->setCurrentIndex(1);
  edt18->setFocus();
  form->findChild<QAction*>("PartB1")->trigger();
  EXPECT_EQ(pages->currentIndex(), 1);
  EXPECT_EQ(form->findChild<QAction*>("PartB1")->shortcut(), QKeySequence("F6"));

  // The form-entry screen wins when both flags are set.
  QPointer<QWidget> original = new QWidget;
  auto* edt01 = new QLineEdit(original);
  edt01->setObjectName("edt_01A");
  original->show();
  QApplication::setActiveWindow(original);
  ClaimServices().ClaimOriginal = [&] { return original.data(); };
  ClaimState().ClaimFormOpen = true;
  form->findChild<QAction*>("PartA")->trigger();
  EXPECT_TRUE(QTest::qWaitFor([&] { return edt01->hasFocus(); }, 10000));
  ClaimServices() = TClaimServices();
  delete original.data();
}

TEST(TfrmBaseToolbar, ToolsAndPrintTest) {
  TScratchEnvironment env;
  TScriptedDialogs dialogs;
  std::unique_ptr<TfrmProbe> form(TfrmBase::Create<TfrmProbe>());

  form->ReportaBug1Click();
  ASSERT_EQ(dialogs.Opened.size(), 1);
  const QUrl mail(dialogs.Opened[0]);
  EXPECT_EQ(mail.scheme(), "mailto");
  const QUrlQuery query(mail);
  EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded),
            "Bug Report UB04 (Version : " + GetExeVersionText() + ")");
  EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), "Bug Description: ");

  QWidget* printOwner = nullptr;
  ClaimServices().ShowPrintDialog = [&](QWidget* owner) {
    EXPECT_TRUE(ClaimState().TestPrint);
    printOwner = owner;
  };
  form->CalibratePrint1Click();
  ClaimServices() = TClaimServices();
  EXPECT_EQ(printOwner, form.get());
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_EQ(dialogs.Shown[0].text,
            "Printer Calibration option will print a Claim filled all the fields with \"X\".\r"
            "Please adjust the alignement using the [Form / Printer settings],\r"
            "you can save your personal settings once you find the appropriate adjustement.");
  EXPECT_EQ(dialogs.Shown[0].kind, TMsgKind::Information);
}

// "Print Test" explains itself in three lines on screen: the box's label
// shows the message's three lines, each word as written.
TEST(TfrmBaseToolbar, PrintTestExplainsItselfInThreeLinesOnScreen) {
  TScratchEnvironment env;
  std::unique_ptr<TfrmProbe> form(TfrmBase::Create<TfrmProbe>());
  QStringList shown;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) shown = label->text().split('\n');
    box->button(QMessageBox::Ok)->click();
  });
  // A bound on the wait: the box goes whatever happens.
  QTimer::singleShot(20000, [] {
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  TQtDialogs dialogs;
  IDialogs* before = SetDialogs(&dialogs);
  ClaimServices().ShowPrintDialog = [](QWidget*) {};
  form->CalibratePrint1Click();
  ClaimServices() = TClaimServices();
  SetDialogs(before);
  ClaimState().TestPrint = false;
  EXPECT_EQ(shown, (QStringList{
                       "Printer Calibration option will print a Claim filled all the fields with \"X\".",
                       "Please adjust the alignement using the [Form / Printer settings],",
                       "you can save your personal settings once you find the appropriate adjustement."}));
}

}  // namespace
