/*
 * Shows a delayed progress window and holds back input to the program's non-modal windows while a
 * long operation runs on the same thread. Start arms the timer and installs an application-wide
 * event filter; the operation then calls ProcessMessages between steps, which is when clicks, the
 * timer and window restores are handled, and polls Aborted. Finish removes the filter and ends
 * background mode. FFinished decides whether closing really closes or counts as an abort.
 */
#include "engine/client/ui/KRVWaitForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    // Qt delivers a matched shortcut as an event of its own, so dropping key events alone could
    // still let a menu command start.
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      return true;
    default:
      return false;
  }
}

}  // namespace

TfrmWait::TfrmWait(QWidget* parent) : QDialog(parent) {
  setObjectName("frmWait");
  setWindowTitle("Please Wait...");
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowModality(Qt::ApplicationModal);
  setFixedSize(312, 118);
  setCursor(Qt::WaitCursor);

  lMessage = new QLabel("Wait...", this);
  lMessage->setObjectName("lMessage");
  lMessage->setAlignment(Qt::AlignCenter);
  lMessage->setWordWrap(true);

  pb = new QProgressBar(this);
  pb->setObjectName("pb");
  pb->setRange(0, 100);
  pb->setValue(0);
  pb->setTextVisible(false);  // a smooth bar

  btnCancel = new QPushButton("Abort", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setDefault(true);
  btnCancel->setCursor(Qt::ArrowCursor);
  btnBgMode = new QPushButton("Background Mode", this);
  btnBgMode->setObjectName("btnBgMode");
  btnBgMode->setAutoDefault(false);
  btnBgMode->setCursor(Qt::ArrowCursor);

  ShowTimer = new QTimer(this);
  ShowTimer->setObjectName("ShowTimer");
  ShowTimer->setInterval(kShowDelayMs);
  ShowTimer->setTimerType(Qt::PreciseTimer);  // never fires before the delay
  ShowTimer->setSingleShot(true);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnBgMode);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lMessage, 1);
  layout->addWidget(pb);
  layout->addLayout(buttons);

  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(btnBgMode, &QPushButton::clicked, this, [this] { btnBgModeClick(); });
  connect(ShowTimer, &QTimer::timeout, this, [this] { ShowFormOnTimer(); });
}

TfrmWait::~TfrmWait() { SetInputGuard(false); }

void TfrmWait::Start(const QString& message) {
  lMessage->setText(message);
  FAborted = false;
  btnCancel->setFocus();
  FFinished = false;
  SetInputGuard(true);
  ShowTimer->start();
}

void TfrmWait::Finish() {
  ShowTimer->stop();
  if (FInBackground) RestoreFromBackground();
  hide();
  FFinished = true;
  SetInputGuard(false);
}

void TfrmWait::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TfrmWait::ShowFormOnTimer() {
  ShowTimer->stop();
  // At 50 the window still shows, at 51 it does not, and the one-shot timer does not ask again. A
  // restore inside Finish arms the timer once more; FFinished keeps that late shot from showing
  // the window.
  if (!FFinished && !FInBackground && pb->value() <= 50) show();
}

void TfrmWait::btnCancelClick() { FAborted = true; }

// Minimises the program's own visible windows (the desktop's other
// programs are left alone) and hides this one; when the program has no
// other window, this one is minimised instead so that the user can bring
// it back. Restoring any of them brings the window back (eventFilter).
void TfrmWait::btnBgModeClick() {
  FMinimised.clear();
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (QWidget* window : windows) {
    // Windows the user had already minimised are not recorded, so a restore leaves them minimised.
    if (window == this || !window->isVisible() || window->isMinimized()) continue;
    window->showMinimized();
    FMinimised.push_back(window);
  }
  // Set after the loop so that eventFilter ignores state changes sent while the windows are being
  // minimised.
  FInBackground = true;
  if (FMinimised.isEmpty()) {
    FMinimised.push_back(this);
    showMinimized();
  } else {
    hide();
  }
  ProcessMessages();
}

// The user brought the program back: its windows come back, and the wait
// window shows again through the show timer with the same message. An
// "Abort" pressed before stays pressed.
void TfrmWait::RestoreFromBackground() {
  // Cleared first, because showNormal causes state changes that eventFilter would otherwise take
  // for another restore by the user.
  FInBackground = false;
  for (const QPointer<QWidget>& window : FMinimised) {
    if (window && window->isMinimized()) window->showNormal();
  }
  FMinimised.clear();
  if (!FFinished) ShowTimer->start();
}

void TfrmWait::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ShowTimer->stop();
  // Several show events can come before a hide; only the first records which window was active.
  if (!FShownModal) {
    QWidget* active = QApplication::activeWindow();
    FActiveBefore = active != this ? active : nullptr;
    FShownModal = true;
  }
  // With a 1920x1080 area at the origin the centres are (959, 539) and (155, 58), so the window
  // goes to (804, 481).
  if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

void TfrmWait::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  ShowTimer->stop();
  if (!FShownModal) return;
  FShownModal = false;
  if (FActiveBefore && FActiveBefore->isVisible()) FActiveBefore->activateWindow();
}

void TfrmWait::closeEvent(QCloseEvent* event) {
  if (FFinished) {
    QDialog::closeEvent(event);
    return;
  }
  event->ignore();  // a running operation ends through Abort, never by closing its window
  btnCancelClick();
}

// QDialog::reject would hide the window while the operation still runs, so it is passed on only
// when none is running.
void TfrmWait::reject() {
  if (FFinished) {
    QDialog::reject();
    return;
  }
  btnCancelClick();
}

void TfrmWait::SetInputGuard(bool on) {
  // A repeated call changes nothing, and without an application object there is no filter to set
  // or remove.
  if (on == FInputGuard || !qApp) return;
  FInputGuard = on;
  if (on) {
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
}

bool TfrmWait::InputAllowed(QObject* target) const {
  if (auto* widget = qobject_cast<QWidget*>(target)) {
    const QWidget* top = widget->window();
    // A message box run with exec() is modal, so its buttons still work during the operation.
    return top == this || top->windowModality() != Qt::NonModal;
  }
  // Qt offers mouse and key input to the QWindow before the widget, so both must pass the same
  // rule.
  if (auto* window = qobject_cast<QWindow*>(target)) {
    return window == windowHandle() || window->modality() != Qt::NonModal;
  }
  return false;
}

bool TfrmWait::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowStateChange && FInBackground) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->isWindow() && !widget->isMinimized() && FMinimised.contains(widget)) {
      // Deferred until this event has been delivered, since the restore changes other windows too.
      // The flag is asked again because two windows may each have queued a restore, or Finish may
      // have run first.
      QTimer::singleShot(0, this, [this] {
        if (FInBackground) RestoreFromBackground();
      });
    }
    return false;
  }
  if (IsUserInput(event->type()) && !InputAllowed(watched)) return true;  // dropped
  return QDialog::eventFilter(watched, event);
}
