// The engine's two windows as the client components see them: the wait
// window of a long operation (repair copy, table copy, import, restructure)
// and the database password dialog. The windows themselves are Qt dialogs
// in engine/client/ui; the program registers them at start-up
// (KRVRegisterQtClientWindows), so the engine never links Qt. Tests register
// a scripted implementation. Everything here runs on the user-interface
// thread.
#pragma once

#include <memory>
#include <string>

// One wait window: a message, a percentage bar, "Abort" and "Background
// Mode". Made by TKRVClientWindows::CreateWaitWindow; the operation that
// owns it calls Finish when done (the destructor does it when not yet done).
class TKRVWaitWindow {
 public:
  virtual ~TKRVWaitWindow() = default;

  // Sets the message, clears the abort flag and starts the show delay: the
  // window appears 500 ms later unless the bar is past 50 by then or the
  // operation has finished.
  virtual void Start(const std::string& message) = 0;
  // Shows the window now, without the delay; nothing while the user has
  // sent the program to the background ("Background Mode").
  virtual void ShowNow() = 0;
  // The bar, 0 to 100 (values outside are clamped).
  virtual void SetProgress(int percent) = 0;
  // Handles the window messages waiting (clicks on the window, the show
  // timer, repaints). Input to the program's other windows is dropped
  // while the operation runs, so no second operation can start from there.
  virtual void ProcessMessages() = 0;
  // True once the user pressed "Abort" (or Escape, or closed the window).
  virtual bool Aborted() const = 0;
  // Hides the window, brings the program back from the background when it
  // was sent there, and closes the window. Idempotent.
  virtual void Finish() = 0;
};

enum class TKRVMessageKind { Information, Warning, Error };

class TKRVClientWindows {
 public:
  virtual ~TKRVClientWindows() = default;

  // A question with Yes and No; true for Yes. Windows that cannot ask
  // answer No.
  virtual bool AskYesNo(const std::string& /*text*/) { return false; }
  // A message box with OK.
  virtual void ShowMessage(const std::string& /*text*/, TKRVMessageKind /*kind*/) {}

  virtual std::unique_ptr<TKRVWaitWindow> CreateWaitWindow() = 0;
  // The database password dialog, modal, with an empty edit. OK: `password`
  // := the text typed (code page 1252), true. Cancel: false, `password`
  // left as it was.
  virtual bool AskPassword(std::string& password) = 0;
};

// Registers the windows the client shows (not owned; nullptr: none, so
// operations run without a wait window and nobody is asked for a
// password). Returns the windows registered before.
TKRVClientWindows* KRVRegisterClientWindows(TKRVClientWindows* windows);
TKRVClientWindows* KRVClientWindows();

// One long operation with its wait window. At most one runs at a time in
// the process: the window handles messages between the steps, and a second
// operation started from one of them (a timer, a queued call) is refused
// with EKRVException 20410 instead of running inside the first. Without
// registered windows the operation runs with no window and cannot be
// aborted.
class TKRVWaitOperation {
 public:
  // `showAtOnce`: the window shows now (the repair copy); otherwise after
  // the delay of TKRVWaitWindow::Start.
  TKRVWaitOperation(const std::string& message, bool showAtOnce);
  ~TKRVWaitOperation();
  TKRVWaitOperation(const TKRVWaitOperation&) = delete;
  TKRVWaitOperation& operator=(const TKRVWaitOperation&) = delete;

  // After each step of the operation: the bar to `percent`, the window
  // shown again when it shows at once, the messages handled. Answers
  // whether to go on: false once the user aborted.
  bool Step(int percent);
  bool Aborted() const;
  // Finishes the window (the destructor does it otherwise).
  void Finish();

  // True while an operation runs.
  static bool Running();

 private:
  std::unique_ptr<TKRVWaitWindow> FWindow;
  bool FShowAtOnce;
  bool FActive = false;  // this operation holds the one running slot
};
