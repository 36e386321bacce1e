// Scripted client windows for the tests: a wait window that records what
// the operation did to it and can be told to abort at a given step, and a
// password dialog that answers from a list.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/client/KRVClientWindows.h"

struct TKRVWaitLog {
  std::vector<std::string> Calls;  // "Start:<message>", "Show", "Progress:<n>", "Process", "Finish"
  int AbortAtProcess = -1;         // the user presses Abort during this ProcessMessages (0-based)
  int Processed = 0;
  bool Aborted = false;
};

class TKRVScriptedWaitWindow : public TKRVWaitWindow {
 public:
  explicit TKRVScriptedWaitWindow(TKRVWaitLog& log) : FLog(log) {}
  void Start(const std::string& message) override {
    FLog.Calls.push_back("Start:" + message);
    FLog.Aborted = false;
  }
  void ShowNow() override { FLog.Calls.push_back("Show"); }
  void SetProgress(int percent) override { FLog.Calls.push_back("Progress:" + std::to_string(percent)); }
  void ProcessMessages() override {
    FLog.Calls.push_back("Process");
    if (FLog.Processed++ == FLog.AbortAtProcess) FLog.Aborted = true;
    if (OnProcess) OnProcess();
  }
  bool Aborted() const override { return FLog.Aborted; }
  void Finish() override { FLog.Calls.push_back("Finish"); }

  void (*OnProcess)() = nullptr;  // a message handled between steps

 private:
  TKRVWaitLog& FLog;
};

class TKRVScriptedWindows : public TKRVClientWindows {
 public:
  std::unique_ptr<TKRVWaitWindow> CreateWaitWindow() override {
    auto window = std::make_unique<TKRVScriptedWaitWindow>(Wait);
    window->OnProcess = OnProcess;
    return window;
  }
  bool AskPassword(std::string& password) override {
    ++PasswordAsked;
    if (Answers.empty()) return false;
    std::string answer = Answers.front();
    Answers.pop_front();
    if (answer == "<cancel>") return false;
    password = answer;
    return true;
  }

  bool AskYesNo(const std::string& text) override {
    Questions.push_back(text);
    return YesToQuestions;
  }
  void ShowMessage(const std::string& text, TKRVMessageKind kind) override { Messages.push_back({text, kind}); }

  TKRVWaitLog Wait;
  void (*OnProcess)() = nullptr;
  std::deque<std::string> Answers;  // "<cancel>" presses Cancel
  int PasswordAsked = 0;
  bool YesToQuestions = false;
  std::vector<std::string> Questions;
  std::vector<std::pair<std::string, TKRVMessageKind>> Messages;
};

// Registers `windows` for the life of the guard.
class TKRVWindowsRegistration {
 public:
  explicit TKRVWindowsRegistration(TKRVClientWindows* windows) : FPrevious(KRVRegisterClientWindows(windows)) {}
  ~TKRVWindowsRegistration() { KRVRegisterClientWindows(FPrevious); }

 private:
  TKRVClientWindows* FPrevious;
};
