/*
 * Puts Qt widgets behind the client's window interface, which passes its text as std::string.
 * Incoming text goes through KRVAnsiToWide to a QString, and a typed password takes the way back
 * through KRVWideToAnsi. The question, message and password boxes block in exec() until answered,
 * while the wait window is driven by its caller between Start and Finish.
 */
#include "engine/client/ui/KRVQtClientWindows.h"

#include <algorithm>

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>

#include "engine/client/ui/KRVPassDialog.h"
#include "engine/client/ui/KRVWaitForm.h"
#include "platform/KRVCodePage.h"

namespace {

// The client's wait window over one TfrmWait, freed when finished.
class TKRVQtWaitWindow : public TKRVWaitWindow {
 public:
  TKRVQtWaitWindow() : FForm(std::make_unique<TfrmWait>()) {}
  ~TKRVQtWaitWindow() override { Finish(); }

  void Start(const std::string& message) override {
    if (FForm) FForm->Start(QString::fromStdU16String(KRVAnsiToWide(message)));
  }
  void ShowNow() override {
    if (FForm && !FForm->InBackground()) FForm->show();
  }
  void SetProgress(int percent) override {
    // QProgressBar ignores a value outside its range, so an unclamped 120 would leave the bar
    // where it was instead of at 100.
    if (FForm) FForm->pb->setValue(std::clamp(percent, 0, 100));
  }
  void ProcessMessages() override {
    if (FForm) FForm->ProcessMessages();
  }
  bool Aborted() const override { return FForm && FForm->Aborted(); }
  // Frees the form, so later calls find FForm null and do nothing, and Aborted answers false from
  // then on.
  void Finish() override {
    if (!FForm) return;
    FForm->Finish();
    FForm.reset();
  }

 private:
  std::unique_ptr<TfrmWait> FForm;
};

}  // namespace

std::unique_ptr<TKRVWaitWindow> TKRVQtClientWindows::CreateWaitWindow() {
  return std::make_unique<TKRVQtWaitWindow>();
}

bool TKRVQtClientWindows::AskPassword(std::string& password) {
  TKRVPassDialog dialog;
  // On cancel the caller's password keeps its old value.
  if (dialog.exec() != QDialog::Accepted) return false;
  password = KRVWideToAnsi(dialog.Password().toStdU16String());
  return true;
}

namespace {

QString FromAnsi(const std::string& text) { return QString::fromStdU16String(KRVAnsiToWide(text)); }

}  // namespace

bool TKRVQtClientWindows::AskYesNo(const std::string& text) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(), FromAnsi(text),
                  QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void TKRVQtClientWindows::ShowMessage(const std::string& text, TKRVMessageKind kind) {
  QMessageBox::Icon icon = QMessageBox::Information;
  if (kind == TKRVMessageKind::Warning) icon = QMessageBox::Warning;
  if (kind == TKRVMessageKind::Error) icon = QMessageBox::Critical;
  QMessageBox box(icon, QApplication::applicationName(), FromAnsi(text), QMessageBox::Ok);
  box.exec();
}

void KRVRegisterQtClientWindows() {
  // Built on the first call and kept until the program exits, so the registered pointer outlives
  // this function.
  static TKRVQtClientWindows windows;
  KRVRegisterClientWindows(&windows);
}
