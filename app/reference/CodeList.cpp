#include "app/reference/CodeList.h"

#include <QPlainTextEdit>
#include <QLineEdit>

#include "app/shell/ClaimState.h"
#include "app/shell/Globals.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"

TfrmCodeList::TfrmCodeList(QWidget* parent, const QString& className, const char* objectName,
                           const QString& caption, const char* table, const QString& info,
                           const QString& exportTitle)
    : TfrmBaseSDIGridDetail(parent, className), FExportTitle(exportTitle) {
  setObjectName(QString::fromLatin1(objectName));
  setWindowTitle(caption);
  KRVtblData->SetTableName(table);
  MInfo->setPlainText(info);
  grdData->AddColumn("CODE_ID", QStringLiteral("Code"), 100);
  grdData->AddColumn("DESCRIPTION", QStringLiteral("Description"), 300);
  edt_Code = AddDetailEdit("edt_Code", QStringLiteral("Code #"), "CODE_ID");
  edt_Description = AddDetailEdit("edt_Description", QStringLiteral("Description"), "DESCRIPTION");
}

QWidget* TfrmCodeList::FirstEditControl() { return edt_Code; }

void TfrmCodeList::actEditEditExecute() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  TKRVStringList lines = {"Select", " CODE_ID AS [Code]", ",Description AS [Description]",
                          " From " + KRVtblData->TableName()};
  AddFindCondition(lines, " Where ");
  SetExportStatement(lines);
  RunListExport(FExportTitle);
}

void TfrmCodeList::PickCodeIntoTarget() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty() || !PickReceiver()) return;
  TPickResult pick;
  pick.Values = CurrentRowValues();
  ClaimState().PickedCode = pick.Values.value("CODE_ID").toString();
  pick.Code = ClaimState().PickedCode;
  if (!ClaimState().PickTarget.isEmpty()) pick.TargetBox = ClaimState().PickTarget;
  DeliverPick(pick);
  if (!IsDockedModule()) close();
}

TfrmECI::TfrmECI(QWidget* parent)
    : TfrmCodeList(parent, QStringLiteral("TfrmECI"), "frmECI", QStringLiteral("ECI Code List"), "tblECICode",
                   QStringLiteral("Code ECI : The ICD codes of the external cause of an injury, poisoning or "
                                  "adverse effect (FL72)."),
                   QStringLiteral("UB04 ECI")) {}

void TfrmECI::btnMTBDeleteClick() {
  if (KRVtblData->Active() && KRVtblData->RecordCount() > 0) TfrmCodeList::btnMTBDeleteClick();
}

TfrmPPS::TfrmPPS(QWidget* parent)
    : TfrmCodeList(parent, QStringLiteral("TfrmPPS"), "frmPPS", QStringLiteral("PPS Code List"), "tblPPSCodes",
                   QStringLiteral("PPS Codes :\nThe prospective payment system codes of FL71."),
                   QStringLiteral("UB04 PPS")) {
  edt_Code->setMaxLength(4);
}

void TfrmPPS::grdDataViewMainDblClick() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty() || !PickReceiver()) return;
  TPickResult pick;
  pick.Values = CurrentRowValues();
  pick.Code = pick.Values.value("CODE_ID").toString();
  pick.TargetBox = QStringLiteral("edt_71");
  DeliverPick(pick);
  if (!IsDockedModule()) close();
}

TfrmDiagProc::TfrmDiagProc(QWidget* parent)
    : TfrmCodeList(parent, QStringLiteral("TfrmDiagProc"), "frmDiagProc",
                   QStringLiteral("Diagnosis / Procedure Code List"), "tblDiagnosisProcedures",
                   QStringLiteral("Diagnosis / Procedure :\nThe procedure codes of FL74."),
                   QStringLiteral("UB04 Diagnosis/Procedure")) {}
