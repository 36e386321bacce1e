// TfrmInsurance: the payer list (tblInsurance), module 4 and a popup list
// of the claim screens. A pick hands the payer row to the screen that asked
// (PickTargets.h: FL38 when ClaimState().PayerSource is set, else the payer-name box
// ClaimState().PickTarget with Code = FL38_A and ClaimState().PickedCode set). While the patient
// list is the docked module, a pick also gives the payer's name to it for
// its "Payer's Name" box (the patient's PAYER_NAME column; the patient is
// saved by that screen's Save). ClaimState().PayerSource is cleared by every pick; a
// popup list then closes, a docked one stays.
#pragma once

#include "app/reference/FormBaseSDIGridDetail.h"

class TfrmInsurance : public TfrmBaseSDIGridDetail {
 public:
  explicit TfrmInsurance(QWidget* parent = nullptr);
  QString RecordWord() const override { return QStringLiteral("payer"); }

  void SetupToolbar() override { SetToolbarButtons(kListToolbarMask); }
  void SetBtnState() override;
  QWidget* FirstEditControl() override;
  void actEditEditExecute() override;
  void grdDataViewMainDblClick() override;
  int ImportScreenType() const override { return 3; }

  TKRVDBEdit *edt_Name, *edt_Address, *edt_Address2, *edt_City, *edt_ZipCode;
  TKRVDBComboBox* Cb_State;
};
