// TfrmDiagnosis: the diagnosis codes (tblDiagnosis), module 7 and a popup
// list of the claim screens' diagnosis boxes. When a claim box asks for it
// with a code in ClaimState().CodeListFilter it shows the rows whose CODEREF
// is that code. A pick sets ClaimState().PickedCode and hands CODEREF (Code)
// for the box that opened the list (TargetBox = ClaimState().PickTarget); a
// popup then closes. Import does nothing on this list.
#pragma once

#include "app/reference/FormBaseSDIGridDetail.h"

class TfrmDiagnosis : public TfrmBaseSDIGridDetail {
 public:
  explicit TfrmDiagnosis(QWidget* parent = nullptr);

  void SetupToolbar() override { SetToolbarButtons(kListToolbarMask); }
  QWidget* FirstEditControl() override;
  void actEditEditExecute() override;
  void grdDataViewMainDblClick() override;
  std::string CodeFilterField() const override { return "CODEREF"; }

  TKRVDBEdit *edt_Code, *edt_Description;
};

// TfrmProcedures: the HCPCS procedure codes with fees (tblProcedure),
// module 8 and a popup list of the service lines. A pick hands CODEREF and
// CODEFEE for column 2 of the service grid's current row (TargetBox
// "sgRevCode"; PickTargets.h); a popup then closes. No Import.
class TfrmProcedures : public TfrmBaseSDIGridDetail {
 public:
  static constexpr int32_t kProceduresToolbarMask = 0x047F45;
  explicit TfrmProcedures(QWidget* parent = nullptr);

  void SetupToolbar() override { SetToolbarButtons(kProceduresToolbarMask); }
  QWidget* FirstEditControl() override;
  void actEditEditExecute() override;
  void grdDataViewMainDblClick() override;
  int ImportScreenType() const override { return 5; }

  TKRVDBEdit *edt_Code, *edt_Description, *edt_Fee;
};
