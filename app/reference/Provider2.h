// TfrmProvider2: the other providers of FL76 to FL79 (tblProvider2),
// module 14 and a popup list of the claim screens. A pick with ClaimState().PickLine 1
// to 4 hands the row to the claim screen for that line (TargetBox
// "edt_761", "edt_771", "edt_781" or "edt_791", Line = ClaimState().PickLine;
// PickTargets.h) and the popup list closes; with another line it closes
// without handing anything. With no claim screen to take it, nothing
// happens and the list stays open.
#pragma once

#include "app/reference/FormBaseSDIGridDetail.h"

class TfrmProvider2 : public TfrmBaseSDIGridDetail {
 public:
  explicit TfrmProvider2(QWidget* parent = nullptr);

  void SetupToolbar() override { SetToolbarButtons(kListToolbarMask); }
  void SetBtnState() override;
  QWidget* FirstEditControl() override;
  void actEditEditExecute() override;
  void grdDataViewMainDblClick() override;
  int ImportScreenType() const override { return 8; }

  TKRVDBEdit *edt_LastName, *edt_FirstName, *edt_Address, *edt_CitySateZip, *edt_Phone, *edt_NPI, *edt_OtherID,
      *edt_Qualifier;
};
