// TfrmCodeCodes: the code/code list of FL81 (tblCodeCodes: left, middle
// and right code and a description), module 13 and a popup list of the
// claim screens. A pick with ClaimState().PickLine 1 to 4 hands the row for FL81 line
// A to D (TargetBox "edt_81A1" ... "edt_81D1", Line = ClaimState().PickLine;
// PickTargets.h) and a popup closes; another line hands nothing and the
// list stays open. Typing a full left, middle or right code moves on to
// the next box while no form-entry claim screen is open. No Import.
#pragma once

#include "app/reference/FormBaseSDIGridDetail.h"

class TfrmCodeCodes : public TfrmBaseSDIGridDetail {
 public:
  explicit TfrmCodeCodes(QWidget* parent = nullptr);

  void SetupToolbar() override { SetToolbarButtons(kListToolbarMask); }
  QWidget* FirstEditControl() override;
  void actFileNewExecute() override;
  void actEditEditExecute() override;
  void grdDataViewMainDblClick() override;

  TKRVDBEdit *edt_LeftCode, *edt_MiddleCode, *edt_RightCode, *edt_Description;
};
