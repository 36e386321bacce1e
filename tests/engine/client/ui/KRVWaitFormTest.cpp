#include "engine/client/ui/KRVWaitForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "engine/client/ui/KRVQtClientWindows.h"
#include "engine/foundation/KRVExcept.h"

namespace {

// Every wait below ends by this deadline, which only ends a hang: none is
// expected to take long, also on a busy machine.
constexpr int kDeadlineMs = 60000;

// Processes events until `done` or the deadline; answers `done`.
template <typename Done>
bool WaitUntil(Done done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < kDeadlineMs) QTest::qWait(10);
  return done();
}

// The wait window the client's operation made, when it is there.
TfrmWait* FindWaitForm() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "frmWait") return static_cast<TfrmWait*>(w);
  }
  return nullptr;
}

// The program's window during an operation: a button that would start one.
struct MainWindow {
  QWidget window;
  QPushButton* button = new QPushButton("Repair", &window);
  int clicks = 0;
  MainWindow() {
    window.setObjectName("frmMain");
    QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
    window.show();
  }
};

// Registers the Qt windows with the client for one test.
struct QtWindowsRegistration {
  TKRVQtClientWindows windows;
  TKRVClientWindows* previous = KRVRegisterClientWindows(&windows);
  ~QtWindowsRegistration() { KRVRegisterClientWindows(previous); }
};

TEST(TfrmWait, TextsButtonsAndTimer) {
  TfrmWait form;
  EXPECT_EQ(form.windowTitle(), "Please Wait...");
  EXPECT_EQ(form.size(), QSize(312, 118));
  EXPECT_EQ(form.lMessage->text(), "Wait...");
  EXPECT_TRUE(form.lMessage->wordWrap());
  EXPECT_EQ(form.lMessage->alignment(), Qt::AlignCenter);
  EXPECT_EQ(form.pb->minimum(), 0);
  EXPECT_EQ(form.pb->maximum(), 100);
  EXPECT_EQ(form.btnCancel->text(), "Abort");
  EXPECT_TRUE(form.btnCancel->isDefault());
  EXPECT_EQ(form.btnBgMode->text(), "Background Mode");
  EXPECT_FALSE(form.btnBgMode->isDefault());
  EXPECT_EQ(form.ShowTimer->interval(), 500);
  EXPECT_FALSE(form.ShowTimer->isActive());
  EXPECT_EQ(form.windowModality(), Qt::ApplicationModal);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(form.isVisible());
}

TEST(TfrmWait, ShowsHalfASecondAfterStart) {
  TfrmWait form;
  QElapsedTimer clock;
  clock.start();
  form.Start("Copying table 'Patients'...");
  EXPECT_EQ(form.lMessage->text(), "Copying table 'Patients'...");
  EXPECT_TRUE(form.ShowTimer->isActive());
  QCoreApplication::processEvents();
  // Not shown by the events at hand (a busy machine may have taken the half
  // second by now, and then it may show).
  EXPECT_FALSE(form.isVisible() && clock.elapsed() < 500);
  ASSERT_TRUE(WaitUntil([&] { return form.isVisible(); }));
  EXPECT_GE(clock.elapsed(), 500);  // a precise timer never fires early
  EXPECT_EQ(form.focusWidget(), form.btnCancel);
  form.Finish();
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.Finished());
}

// The timer's decision, by the bar's position and whether the operation
// has finished when it fires.
TEST(TfrmWait, TimerShowsOnlyWhileTheOperationIsInItsFirstHalf) {
  struct Case {
    int percent;
    bool finished;
    bool shown;
  };
  const Case cases[] = {{0, false, true}, {50, false, true}, {51, false, false}, {60, false, false},
                        {100, false, false}, {10, true, false}};
  for (const Case& c : cases) {
    TfrmWait form;
    form.Start("Wait...");
    form.pb->setValue(c.percent);
    if (c.finished) form.Finish();
    form.ShowFormOnTimer();
    EXPECT_EQ(form.isVisible(), c.shown) << c.percent << " " << c.finished;
    EXPECT_FALSE(form.ShowTimer->isActive());
    form.Finish();
  }
}

TEST(TfrmWait, AnOperationAtSixtyPercentWithinTheDelayIsNeverShown) {
  TfrmWait form;
  form.Start("Importing...");
  form.pb->setValue(60);
  ASSERT_TRUE(WaitUntil([&] { return !form.ShowTimer->isActive(); }));
  QTest::qWait(20);
  EXPECT_FALSE(form.isVisible());
  form.Finish();
}

// "Abort" by click, by Enter (it is the default button), by Escape (it is
// the cancel button) and by closing the window: each sets the flag and
// leaves the window up until the operation finishes it.
TEST(TfrmWait, AbortByClickEnterEscapeOrClose) {
  enum Way { Click, Enter, Escape, Close };
  for (Way way : {Click, Enter, Escape, Close}) {
    TfrmWait form;
    form.Start("Wait...");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_FALSE(form.Aborted());
    switch (way) {
      case Click: QTest::mouseClick(form.btnCancel, Qt::LeftButton); break;
      case Enter: QTest::keyClick(&form, Qt::Key_Return); break;
      case Escape: QTest::keyClick(&form, Qt::Key_Escape); break;
      case Close: form.close(); break;
    }
    EXPECT_TRUE(form.Aborted()) << way;
    EXPECT_TRUE(form.isVisible()) << way;
    form.Finish();
    EXPECT_FALSE(form.isVisible()) << way;
  }
}

// A long operation through the client: the repair shows the window at
// once; "Abort" pressed during a step stops the operation at the next one.
TEST(TfrmWait, AbortIsHonouredAtTheNextStepOfAnOperation) {
  QtWindowsRegistration registration;
  int steps = 0;
  {
    TKRVWaitOperation operation("Repairing Database...", true);
    TfrmWait* form = FindWaitForm();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->lMessage->text(), "Repairing Database...");
    for (int percent = 10; percent <= 100; percent += 10) {
      ++steps;
      if (percent == 30) QTimer::singleShot(0, form->btnCancel, [form] { form->btnCancel->click(); });
      if (!operation.Step(percent)) break;
      EXPECT_EQ(form->pb->value(), percent);
    }
  }
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(FindWaitForm(), nullptr);  // finished and freed
}

// While an operation runs, clicks on the program's other windows are
// dropped, before the wait window shows and after; afterwards they work.
TEST(TfrmWait, OtherWindowsTakeNoInputWhileAnOperationRuns) {
  MainWindow main;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main.window));
  QtWindowsRegistration registration;
  {
    TKRVWaitOperation operation("Copying table...", false);
    QTest::mouseClick(main.button, Qt::LeftButton);
    QTest::keyClick(main.button, Qt::Key_Space);
    EXPECT_TRUE(operation.Step(10));
    ASSERT_TRUE(WaitUntil([&] {
      operation.Step(10);
      return FindWaitForm() && FindWaitForm()->isVisible();
    }));
    QTest::mouseClick(main.button, Qt::LeftButton);
    EXPECT_TRUE(operation.Step(20));
    EXPECT_EQ(main.clicks, 0);
  }
  QTest::mouseClick(main.button, Qt::LeftButton);
  EXPECT_EQ(main.clicks, 1);
}

// Shown, the window is modal to the program; hidden again, it gives the
// activation back to the window that had it.
TEST(TfrmWait, HidingActivatesTheWindowActiveBefore) {
  MainWindow main;
  main.window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main.window));
  TfrmWait form;
  form.Start("Wait...");
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_EQ(QApplication::activeModalWidget(), &form);
  form.Finish();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&main.window));
}

// "Background Mode" minimises the program's own windows and hides the wait
// window; restoring the program brings it back with the same message, and
// an "Abort" pressed before still counts.
TEST(TfrmWait, BackgroundModeMinimisesTheProgramUntilRestored) {
  MainWindow main;
  QWidget other;
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main.window));
  TfrmWait form;
  form.Start("Restructuring table...");
  form.show();
  form.btnCancelClick();
  QTest::mouseClick(form.btnBgMode, Qt::LeftButton);
  EXPECT_TRUE(form.InBackground());
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(main.window.isMinimized());
  EXPECT_TRUE(other.isMinimized());
  form.ShowFormOnTimer();  // the timer does not show it in the background
  EXPECT_FALSE(form.isVisible());

  main.window.showNormal();  // the user restores the program
  ASSERT_TRUE(WaitUntil([&] { return form.isVisible(); }));
  EXPECT_FALSE(form.InBackground());
  EXPECT_FALSE(other.isMinimized());
  EXPECT_EQ(form.lMessage->text(), "Restructuring table...");
  EXPECT_TRUE(form.Aborted());
  form.Finish();
}

// Alone, the wait window minimises itself, so the user can bring it back.
// Finishing in the background restores the program.
TEST(TfrmWait, BackgroundModeWithoutOtherWindowsAndFinishInTheBackground) {
  TfrmWait form;
  form.Start("Wait...");
  form.show();
  form.btnBgModeClick();
  EXPECT_TRUE(form.isMinimized());
  form.Finish();
  EXPECT_FALSE(form.InBackground());
  EXPECT_FALSE(form.isMinimized());

  MainWindow main;
  TfrmWait second;
  second.Start("Wait...");
  second.btnBgModeClick();
  EXPECT_TRUE(main.window.isMinimized());
  second.Finish();
  EXPECT_FALSE(main.window.isMinimized());
}

// A second operation started from inside the first (here a timer that
// fires while the first handles its messages) is refused; the first one
// goes on.
TEST(TfrmWait, ASecondOperationInsideTheFirstIsRefused) {
  QtWindowsRegistration registration;
  int refusedCode = 0;
  TKRVWaitOperation first("Copying table...", true);
  QTimer::singleShot(0, [&] {
    try {
      TKRVWaitOperation second("Importing table...", true);
    } catch (const EKRVException& e) {
      refusedCode = e.NativeErrorCode();
    }
  });
  EXPECT_TRUE(first.Step(50));
  EXPECT_EQ(refusedCode, 20410);
  EXPECT_TRUE(FindWaitForm()->isVisible());
  first.Finish();
}

}  // namespace
