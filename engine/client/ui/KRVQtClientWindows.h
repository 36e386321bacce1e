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
};

// Registers one process-wide TKRVQtClientWindows with the client.
void KRVRegisterQtClientWindows();
