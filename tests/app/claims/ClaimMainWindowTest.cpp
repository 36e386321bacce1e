// The claim screens as a clerk meets them in the main window: the idle
// lock over a claim being typed (a mistyped password is asked again and
// the claim stays as typed, out of sight while the program is locked), and
// the keyboard on the form-entry screen (a box has the focus when it
// opens; the Sections keys work from any box).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>

#include <functional>

#include "AppTestEnvironment.h"
#include "ScriptedDialogs.h"
#include "app/claims/ClaimModules.h"
#include "app/claims/ClaimOriginal.h"
#include "app/shell/Main.h"
#include "app/shell/ModuleRegistry.h"
#include "app/shell/ShellModules.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

namespace {

// The main window with the shell's and the claim screens' modules, on a
// fresh data folder; `password` is the program password set before it shows.
class TClaimMainWindow {
 public:
  explicit TClaimMainWindow(const char* password = nullptr) {
    SetExecutableFolder(Env.Path("opt/ub04"));
    QDir().mkpath(Env.Path("opt/ub04"));
    ClearModuleRegistry();
    RegisterShellModules();
    RegisterClaimModules();
    Main = TfrmBase::Create<TfrmMain>();
    TKRVTable& settings = *Main->KRVtblSettings;
    settings.Edit();
    settings.FieldByName("FirstRun")->SetAsInteger(1);
    if (password) settings.FieldByName("ProgPassword")->SetAsString(password);
    settings.Post();
    if (password) Answers = {password};  // the start-up check
    Main->AskProgramPassword = [this] {
      if (OnAsk) OnAsk();
      return Answers.isEmpty() ? QString() : Answers.takeFirst();
    };
    Main->show();
    QApplication::setActiveWindow(Main);
  }
  ~TClaimMainWindow() {
    // Nothing to ask at the close.
    if (Main->CurrentModule()) Main->CurrentModule()->actEditCommit->setEnabled(false);
    Main->Release();
    delete Main;
    ClearModuleRegistry();
  }
  // A new claim on the form-entry screen, as File > New opens it.
  TfrmClaimOriginal* NewClaim() {
    Main->actFileNew->trigger();
    QApplication::processEvents();
    return dynamic_cast<TfrmClaimOriginal*>(Main->CurrentModule());
  }

  TScratchEnvironment Env;
  TScriptedDialogs Dialogs;
  TfrmMain* Main = nullptr;
  QStringList Answers;  // the password dialog's answers, in turn (then Cancel)
  std::function<void()> OnAsk;
};

TEST(IdleLock, AMistypedPasswordKeepsTheClaimBeingTyped) {
  TClaimMainWindow w("Secret");
  TfrmMain* main = w.Main;
  TScriptedDialogs& dialogs = w.Dialogs;
  QStringList& answers = w.Answers;
  bool claimSeenWhileLocked = true;
  w.OnAsk = [&] {
    if (main->CurrentModule()) claimSeenWhileLocked = claimSeenWhileLocked && main->CurrentModule()->isVisible();
  };
  ASSERT_FALSE(main->TerminateRequested());
  TfrmClaimOriginal* claim = w.NewClaim();
  ASSERT_NE(claim, nullptr);
  auto* name = claim->findChild<QLineEdit*>("edt_08B");
  ASSERT_NE(name, nullptr);
  name->setFocus();
  QTest::keyClicks(name, "DOE, JANE");
  EXPECT_TRUE(claim->actEditCommit->isEnabled());

  claimSeenWhileLocked = false;
  answers = {"secret", "Secret"};
  main->SetLastActivity(QDateTime::currentDateTime().addSecs(-6 * 60));
  main->tmrInactivityTimer();
  EXPECT_TRUE(answers.isEmpty());
  EXPECT_FALSE(claimSeenWhileLocked);
  EXPECT_FALSE(main->TerminateRequested());
  ASSERT_EQ(main->CurrentModule(), claim);
  EXPECT_TRUE(claim->isVisible());
  EXPECT_EQ(name->text(), "DOE, JANE");
  EXPECT_TRUE(claim->actEditCommit->isEnabled());

  // Cancel, then No to losing the claim: it is still there.
  answers = {"", "Secret"};
  dialogs.Shown.clear();
  dialogs.Answers = {TMsgResult::No};
  main->SetLastActivity(QDateTime::currentDateTime().addSecs(-6 * 60));
  main->tmrInactivityTimer();
  EXPECT_FALSE(main->TerminateRequested());
  EXPECT_EQ(name->text(), "DOE, JANE");
}

// When the form-entry screen opens a box has the focus, so Tab and Alt+D
// work at once; the Sections keys (F5 to F9) jump from any box.
TEST(ClaimOriginalKeyboard, ABoxHasTheFocusAndSectionKeysWorkFromAnyBox) {
  TClaimMainWindow w;
  TfrmClaimOriginal* claim = w.NewClaim();
  ASSERT_NE(claim, nullptr);
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_TRUE(claim->isAncestorOf(focused));
  EXPECT_TRUE(focused->objectName().startsWith("edt")) << focused->objectName().toStdString();
  QTest::keyClick(focused, Qt::Key_Tab);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  EXPECT_NE(QApplication::focusWidget(), focused);
  EXPECT_TRUE(claim->isAncestorOf(QApplication::focusWidget()));

  const struct {
    Qt::Key key;
    const char* box;
  } keys[] = {{Qt::Key_F6, "edt_35A"}, {Qt::Key_F8, "edt_50A"}, {Qt::Key_F5, "edt_01A"}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.box);
    QTest::keyClick(QApplication::focusWidget(), k.key);
    QApplication::processEvents();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), k.box);
  }
}

}  // namespace

namespace {

// Whether all of `w` lies inside the window `top` as shown.
bool InsideWindow(QWidget* w, QWidget* top) {
  const QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
  return top->rect().contains(r);
}

// At 1024 x 768 every box of the tabbed editor lies within its page's
// width (the pages scroll only up and down), and the form-entry screen's
// shortcut strip shows every hint.
TEST(ClaimScreensAt1024, NothingIsCutOff) {
  TClaimMainWindow w;
  w.Main->setWindowState(Qt::WindowNoState);
  w.Main->resize(1024, 768);
  QApplication::processEvents();
  TfrmClaimOriginal* claim = w.NewClaim();
  ASSERT_NE(claim, nullptr);
  QApplication::processEvents();
  EXPECT_LE(w.Main->width(), 1024);
  auto* hints = claim->findChild<QLabel*>("lblShortCuts");
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE(hints->text().contains(QString("Add Page : CTRL+A").replace(' ', QChar(0x00A0))));
  EXPECT_TRUE(InsideWindow(hints, w.Main));
  EXPECT_GE(hints->height(), hints->heightForWidth(hints->width()));  // every line of it shows

  w.Main->doEditClaimTab(-1);
  QApplication::processEvents();
  QWidget* tab = w.Main->CurrentModule();
  ASSERT_NE(tab, nullptr);
  EXPECT_LE(w.Main->width(), 1024);
  auto* pages = tab->findChild<QTabWidget*>("pcMain");
  ASSERT_NE(pages, nullptr);
  for (int p = 0; p < pages->count(); ++p) {
    pages->setCurrentIndex(p);
    QApplication::processEvents();
    auto* scroll = pages->widget(p)->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The page fits: nothing needs sideways scrolling.
    EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width()) << p;
    for (QLineEdit* box : pages->widget(p)->findChildren<QLineEdit*>()) {
      if (!box->isVisible() || box->objectName().isEmpty()) continue;
      const int right = box->mapTo(scroll->widget(), QPoint(box->width(), 0)).x();
      EXPECT_LE(right, scroll->viewport()->width()) << p << " " << box->objectName().toStdString();
    }
  }
}

}  // namespace
