#include "app/claims/PayerSourcePicker.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TdlgSelectPayer::TdlgSelectPayer(QWidget* parent) : QDialog(parent) {
  setObjectName("dlgSelectPayer");
  setWindowTitle(QStringLiteral("Select a Payer"));
  auto* layout = new QVBoxLayout(this);
  auto* caption = new QLabel(QStringLiteral("Select Payer Type :"), this);
  QFont f(QStringLiteral("Courier New"));
  f.setFamilies({QStringLiteral("Courier New"), QStringLiteral("Liberation Mono")});
  caption->setFont(f);
  layout->addWidget(caption);
  auto make = [&](const char* name, const char* text) {
    auto* b = new QPushButton(QString::fromLatin1(text), this);
    b->setObjectName(name);
    layout->addWidget(b);
    return b;
  };
  btnPatient = make("btnPatient", "Patient List");
  btnPatient->setDefault(true);
  btnInsuranceList = make("btnInsuranceList", "Insurance List");
  btnProvider = make("btnProvider", "Provider List");
  connect(btnPatient, &QPushButton::clicked, this, [this] { Choose("Patient", "TfrmPatient"); });
  connect(btnInsuranceList, &QPushButton::clicked, this, [this] { Choose("Insurance", "TfrmInsurance"); });
  connect(btnProvider, &QPushButton::clicked, this, [this] { Choose("Provider", "TfrmProvider"); });
}

void TdlgSelectPayer::Choose(const QString& source, const QString& listClass) {
  if (OnChoice) OnChoice(source, listClass);
  accept();
}
