// TfrmCodes: the revenue-code list, module 6 and a popup list of the
// service lines. It shows the program's built-in revenue-code list
// (ClaimServices().RevenueCodes, read once when the screen is made) as a
// read-only in-memory table of VACODE and VADESC; there is no New, Save,
// Delete or Import. Find Now with "In:" on "Code" shows the row whose code
// equals the typed text, otherwise the rows whose description holds it
// (both without regard to letter case). Export writes the rows shown. A
// pick hands VACODE and VADESC for columns 0 and 1 of the service grid's
// current row (TargetBox "sgRevCode"; PickTargets.h); a popup then closes.
#pragma once

#include "app/reference/FormBaseSDIGridDetail.h"

class TfrmCodes : public TfrmBaseSDIGridDetail {
 public:
  static constexpr int32_t kCodesToolbarMask = 0x042700;
  explicit TfrmCodes(QWidget* parent = nullptr);
  ~TfrmCodes() override;

  void SetupToolbar() override;
  void lblFindNowClick() override;
  void actEditEditExecute() override;
  void grdDataViewMainDblClick() override;
  void actFileNewExecute() override {}
  void btnMTBDeleteClick() override {}

  TKRVDBEdit *edt_Code, *edt_Description;
};
