// TfrmCodeList: what the small code lists share (ECI, PPS and
// diagnosis/procedure codes): a table of ID, CODE_ID and DESCRIPTION shown
// as "Code" and "Description", the detail boxes edt_Code and
// edt_Description, New focusing edt_Code, the export of the two columns
// under the list's title, and the claim screen's code filter on CODE_ID
// when a claim box asks for the list (ClaimState().CodeListFilter). Each
// list adds its pick.
#pragma once

#include "app/reference/FormBaseSDIGridDetail.h"

class TfrmCodeList : public TfrmBaseSDIGridDetail {
 public:
  TfrmCodeList(QWidget* parent, const QString& className, const char* objectName, const QString& caption,
               const char* table, const QString& info, const QString& exportTitle);

  void SetupToolbar() override { SetToolbarButtons(kListToolbarMask); }
  QWidget* FirstEditControl() override;
  void actEditEditExecute() override;
  std::string CodeFilterField() const override { return "CODE_ID"; }

  TKRVDBEdit *edt_Code, *edt_Description;

 protected:
  // The claim screen's pick of the current row's CODE_ID into the box that
  // opened the list (ClaimState().PickTarget; ClaimState().PickedCode is set); a popup closes.
  void PickCodeIntoTarget();

 private:
  QString FExportTitle;
};

// TfrmECI: external-cause-of-injury codes (tblECICode), module 10; a pick
// fills the FL72 box that opened the list.
class TfrmECI : public TfrmCodeList {
 public:
  explicit TfrmECI(QWidget* parent = nullptr);
  void grdDataViewMainDblClick() override { PickCodeIntoTarget(); }
  int ImportScreenType() const override { return 9; }
  void btnMTBDeleteClick() override;
};

// TfrmPPS: PPS codes (tblPPSCodes), module 11; a pick fills FL71
// (TargetBox "edt_71", Code = CODE_ID).
class TfrmPPS : public TfrmCodeList {
 public:
  explicit TfrmPPS(QWidget* parent = nullptr);
  void grdDataViewMainDblClick() override;
  int ImportScreenType() const override { return 10; }
};

// TfrmDiagProc: diagnosis/procedure codes (tblDiagnosisProcedures), module
// 12; a pick fills the FL74 box that opened the list.
class TfrmDiagProc : public TfrmCodeList {
 public:
  explicit TfrmDiagProc(QWidget* parent = nullptr);
  void grdDataViewMainDblClick() override { PickCodeIntoTarget(); }
  int ImportScreenType() const override { return 11; }
};
