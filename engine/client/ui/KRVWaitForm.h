// TfrmWait: the engine's progress window for long operations (repair copy,
// table copy, import, restructure). A message, a bar from 0 to 100,
// "Abort" (polled by the operation between its steps) and "Background
// Mode" (minimises the program's windows until the user restores one).
//
// Start arms a 500 ms timer; when it fires the window shows, unless the
// operation has finished or its bar is past 50 by then. While the window is
// shown it is modal to the program. From Start to Finish, mouse, key and
// wheel input to the program's other windows is dropped (modal windows
// excepted), also before the window shows and while the program is in the
// background: the operation handles messages between its steps, and a click
// there must not start another operation inside it.
//
// Runs on the user-interface thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QVector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class TfrmWait : public QDialog {
 public:
  // The show delay.
  static constexpr int kShowDelayMs = 500;

  explicit TfrmWait(QWidget* parent = nullptr);
  ~TfrmWait() override;

  // `lMessage` := message; aborted := false; the focus to "Abort";
  // finished := false; the show timer started.
  void Start(const QString& message);
  // Hides the window, restores the program's windows when they were sent
  // to the background, finished := true. The owner then frees the window.
  void Finish();
  bool Aborted() const { return FAborted; }
  bool Finished() const { return FFinished; }
  // True between "Background Mode" and the user restoring the program.
  bool InBackground() const { return FInBackground; }
  // Handles pending messages of the program (between two steps).
  void ProcessMessages();

  // Handlers, named as the window's resource names them.
  void ShowFormOnTimer();
  void btnCancelClick();
  void btnBgModeClick();

  QLabel* lMessage;
  QProgressBar* pb;
  QPushButton* btnCancel;
  QPushButton* btnBgMode;
  QTimer* ShowTimer;

 protected:
  void showEvent(QShowEvent* event) override;    // FormShow
  void hideEvent(QHideEvent* event) override;    // FormHide
  void closeEvent(QCloseEvent* event) override;  // FormClose
  // Escape: the cancel button's click, never a silent close.
  void reject() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetInputGuard(bool on);
  bool InputAllowed(QObject* target) const;
  void RestoreFromBackground();

  bool FAborted = false;
  bool FFinished = true;
  bool FShownModal = false;
  bool FInBackground = false;
  bool FInputGuard = false;
  QPointer<QWidget> FActiveBefore;  // the window active before this one showed
  QVector<QPointer<QWidget>> FMinimised;  // what "Background Mode" minimised
};
