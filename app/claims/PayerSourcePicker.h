// TdlgSelectPayer: "Select a Payer" asks from which master list the
// responsible party of FL38 is picked: patients, payers or providers. A
// button names the source ("Patient", "Insurance", "Provider") and the list
// to open, then the dialog closes; closing it without a button changes
// nothing.
#pragma once

#include <QDialog>

#include <functional>

class QPushButton;

class TdlgSelectPayer : public QDialog {
 public:
  explicit TdlgSelectPayer(QWidget* parent = nullptr);

  // Called with the source and the list's class ("TfrmPatient", "TfrmInsurance", "TfrmProvider").
  std::function<void(const QString& source, const QString& listClass)> OnChoice;

  QPushButton *btnPatient, *btnInsuranceList, *btnProvider;

 private:
  void Choose(const QString& source, const QString& listClass);
};
