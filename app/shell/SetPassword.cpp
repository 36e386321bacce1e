#include "app/shell/SetPassword.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/shell/AppText.h"
#include "app/shell/Dialogs.h"
#include "app/shell/ProgramPassword.h"
#include "engine/sql/KRVQuery.h"
#include "platform/dataset/KRVField.h"

namespace {

QLineEdit* MakePasswordEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setMaxLength(50);
  edit->setEchoMode(QLineEdit::Password);
  edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
  return edit;
}

[[noreturn]] void Refuse(QLineEdit* edit, const char* message) {
  edit->setFocus();
  throw ESetPasswordException(message);
}

}  // namespace

TfrmSetPassword::TfrmSetPassword(QWidget* parent) : QDialog(parent), qryPassword(std::make_unique<TKRVQuery>()) {
  setObjectName("frmSetPassword");
  qryPassword->SetDatabaseName("UB04");
  ReadStoredPassword = [this] { return QueryStoredPassword(); };
  auto* layout = new QGridLayout(this);
  auto row = [&](int at, QLabel*& label, const char* labelName, const char* text, QLineEdit*& edit,
                 const char* editName) {
    label = new QLabel(QString::fromLatin1(text), this);
    label->setObjectName(QString::fromLatin1(labelName));
    edit = MakePasswordEdit(this, editName);
    layout->addWidget(label, at, 0);
    layout->addWidget(edit, at, 1);
  };
  row(0, lblPassword, "lblPassword", "Current Password:", txtPassword, "txtPassword");
  row(1, lblNewPassword, "lblNewPassword", "New Password:", txtNewPassword, "txtNewPassword");
  row(2, lblVerifyPassword, "lblVerifyPassword", "Verify Password:", txtVerifyPassword, "txtVerifyPassword");
  auto* buttons = new QHBoxLayout;
  OKBtn = new QPushButton(QStringLiteral("OK"), this);
  OKBtn->setObjectName("OKBtn");
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName("CancelBtn");
  buttons->addStretch(1);
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  layout->addLayout(buttons, 3, 0, 1, 2);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(OKBtn, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { OKBtnClick(); }); });
}

TfrmSetPassword::~TfrmSetPassword() = default;

bool TfrmSetPassword::RunMode(const QString& caption, bool current, bool fresh) {
  for (QLineEdit* edit : {txtPassword, txtNewPassword, txtVerifyPassword}) edit->clear();
  lblPassword->setVisible(current);
  txtPassword->setVisible(current);
  for (QWidget* w : {static_cast<QWidget*>(lblNewPassword), static_cast<QWidget*>(txtNewPassword),
                     static_cast<QWidget*>(lblVerifyPassword), static_cast<QWidget*>(txtVerifyPassword)}) {
    w->setVisible(fresh);
  }
  setWindowTitle(caption);
  adjustSize();
  return exec() == QDialog::Accepted;
}

QString TfrmSetPassword::GetNewPassword() {
  return RunMode(QStringLiteral("Set Program Password"), false, true) ? txtNewPassword->text() : QString();
}

QString TfrmSetPassword::GetChangedPassword() {
  return RunMode(QStringLiteral("Change Program Password"), true, true) ? txtNewPassword->text() : QString();
}

bool TfrmSetPassword::ConfirmPasswordDisable() {
  return RunMode(QStringLiteral("Disable Program Password"), true, false);
}

QString TfrmSetPassword::QueryStoredPassword() {
  qryPassword->Close();
  qryPassword->SetSQL("Select ProgPassword from TblSettings");
  qryPassword->Open();
  const std::string stored = qryPassword->FieldByName("ProgPassword")->GetAsString();
  qryPassword->Close();
  return AnsiToQString(stored);
}

void TfrmSetPassword::OKBtnClick() {
  setResult(QDialog::Rejected);
  if (!txtPassword->isHidden()) {
    if (txtPassword->text().trimmed().isEmpty()) Refuse(txtPassword, "Current Password Required.");
    if (!ProgramPasswordMatches(ReadStoredPassword(), txtPassword->text())) Refuse(txtPassword, "Incorrect Current Password.");
  }
  if (!txtNewPassword->isHidden()) {
    if (txtNewPassword->text().trimmed().isEmpty()) Refuse(txtNewPassword, "New Password Required.");
    if (txtVerifyPassword->text().trimmed().isEmpty()) Refuse(txtVerifyPassword, "Verify Password Required.");
    if (txtNewPassword->text() != txtVerifyPassword->text()) {
      Refuse(txtVerifyPassword, "Verify Password must equal New Password.");
    }
  }
  accept();
}

void TfrmSetPassword::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  (txtPassword->isHidden() ? txtNewPassword : txtPassword)->setFocus();
}
