// The Qt side of the client's windows: TfrmWait and TKRVPassDialog behind
// the client's TKRVClientWindows interface. The program calls
// KRVRegisterQtClientWindows once at start-up, after creating its
// QApplication.
#pragma once

#include "engine/client/KRVClientWindows.h"

class TKRVQtClientWindows : public TKRVClientWindows {
 public:
  std::unique_ptr<TKRVWaitWindow> CreateWaitWindow() override;
  bool AskPassword(std::string& password) override;
  // A question box with Yes and No (No is the default and the Escape
  // answer); a message box with OK, its icon after the kind.
  bool AskYesNo(const std::string& text) override;
  void ShowMessage(const std::string& text, TKRVMessageKind kind) override;
};

// Registers one process-wide TKRVQtClientWindows with the client.
void KRVRegisterQtClientWindows();
