#include "app/reference/Diagnosis.h"

#include <QPlainTextEdit>

#include "app/shell/ClaimState.h"
#include "app/shell/Globals.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"

TfrmDiagnosis::TfrmDiagnosis(QWidget* parent) : TfrmBaseSDIGridDetail(parent, QStringLiteral("TfrmDiagnosis")) {
  setObjectName("frmDiagnosis");
  setWindowTitle(QStringLiteral("Diagnosis Code List"));
  KRVtblData->SetTableName("tblDiagnosis");
  MInfo->setPlainText(QStringLiteral("Diagnosis Codes :\nThe ICD diagnosis codes of the claim's diagnosis "
                                     "boxes (FL66 to FL72)."));
  grdData->AddColumn("CODEREF", QStringLiteral("Code"), 100);
  grdData->AddColumn("CODEDESIGNATION", QStringLiteral("Designation"), 300);
  edt_Code = AddDetailEdit("edt_Code", QStringLiteral("Code #"), "CODEREF");
  edt_Description = AddDetailEdit("edt_Description", QStringLiteral("Description"), "CODEDESIGNATION");
}

QWidget* TfrmDiagnosis::FirstEditControl() { return edt_Code; }

void TfrmDiagnosis::actEditEditExecute() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  TKRVStringList lines = {"Select", " CodeRef AS [Code]", ",CodeDesignation AS [Designation]", " From tblDiagnosis"};
  AddFindCondition(lines, " Where ");
  SetExportStatement(lines);
  RunListExport(QStringLiteral("UB04 Diagnosis"));
}

void TfrmDiagnosis::grdDataViewMainDblClick() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty() || !PickReceiver()) return;
  TPickResult pick;
  pick.Values = CurrentRowValues();
  ClaimState().PickedCode = pick.Values.value("CODEREF").toString();
  pick.Code = ClaimState().PickedCode;
  if (!ClaimState().PickTarget.isEmpty()) pick.TargetBox = ClaimState().PickTarget;
  DeliverPick(pick);
  if (!IsDockedModule()) close();
}

TfrmProcedures::TfrmProcedures(QWidget* parent)
    : TfrmBaseSDIGridDetail(parent, QStringLiteral("TfrmProcedures")) {
  setObjectName("frmProcedures");
  setWindowTitle(QStringLiteral("HCPCS Procedures Code List"));
  KRVtblData->SetTableName("tblProcedure");
  MInfo->setPlainText(QStringLiteral("Procedure Codes :\nThe HCPCS procedure codes and their fees for the "
                                     "service lines (FL44)."));
  grdData->AddColumn("CODEREF", QStringLiteral("Code"), 100);
  grdData->AddColumn("CODEDESIGNATION", QStringLiteral("Designation"), 300);
  grdData->AddColumn("CODEFEE", QStringLiteral("Fee"), 80);
  edt_Code = AddDetailEdit("edt_Code", QStringLiteral("Code #"), "CODEREF");
  edt_Description = AddDetailEdit("edt_Description", QStringLiteral("Description"), "CODEDESIGNATION");
  edt_Fee = AddDetailEdit("edt_Fee", QStringLiteral("Fee"), "CODEFEE");
}

QWidget* TfrmProcedures::FirstEditControl() { return edt_Code; }

void TfrmProcedures::actEditEditExecute() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  TKRVStringList lines = {"Select", " CODEREF AS [Code]", ",CODEDESIGNATION AS [Designation]", ",CODEFEE AS [Fee]",
                          " From tblProcedure"};
  AddFindCondition(lines, " Where ");
  SetExportStatement(lines);
  RunListExport(QStringLiteral("UB04 Procedure"));
}

void TfrmProcedures::grdDataViewMainDblClick() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty() || !PickReceiver()) return;
  TPickResult pick;
  pick.Values = CurrentRowValues();
  pick.Code = pick.Values.value("CODEREF").toString();
  pick.TargetBox = QStringLiteral("sgRevCode");
  DeliverPick(pick);
  if (!IsDockedModule()) close();
}
