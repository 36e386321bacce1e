// TfrmProvider: the billing providers and facilities (tblProvider), module
// 3 and a popup list of the claim screens. A pick sets gProviderID (always)
// and hands the row to the screen that asked (PickTargets.h): FL01 with
// FL05 and FL56 when ClaimState().ProviderForFL01 is set (TargetBox "edt_01A"), FL38
// when ClaimState().PayerSource is set ("edt_38A"), else FL02 ("edt_02A").
// ClaimState().PayerSource is cleared; a popup list closes, a docked one stays.
#pragma once

#include "app/reference/FormBaseSDIGridDetail.h"

class TfrmProvider : public TfrmBaseSDIGridDetail {
 public:
  // The phone box: "(" + up to three digits + ")" + seven digits; Qt's 0 is
  // an optional digit and 9 a required one.
  static constexpr char kPhoneMask[] = "(000)999-9999;_";
  explicit TfrmProvider(QWidget* parent = nullptr);
  QString RecordWord() const override { return QStringLiteral("provider"); }

  void SetupToolbar() override { SetToolbarButtons(kListToolbarMask); }
  void SetBtnState() override;
  QWidget* FirstEditControl() override;
  void actEditEditExecute() override;
  void grdDataViewMainDblClick() override;
  int ImportScreenType() const override { return 2; }

  TKRVDBEdit *edt_Name, *edt_Address, *edt_CityStateZip, *edt_Phone, *edt_NPI, *edt_EIN;
};
