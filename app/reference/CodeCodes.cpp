#include "app/reference/CodeCodes.h"

#include <QPlainTextEdit>

#include "app/shell/ClaimState.h"
#include "app/shell/Globals.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVDataSource.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"

TfrmCodeCodes::TfrmCodeCodes(QWidget* parent) : TfrmBaseSDIGridDetail(parent, QStringLiteral("TfrmCodeCodes")) {
  setObjectName("frmCodeCodes");
  setWindowTitle(QStringLiteral("Codes / Code List"));
  KRVtblData->SetTableName("tblCodeCodes");
  MInfo->setPlainText(QStringLiteral("Code Codes :\nThe code sets of FL81. Left code: the qualifier the NUBC "
                                     "assigns (B3 is the health care provider taxonomy code)."));
  grdData->AddColumn("LEFT_CODE", QStringLiteral("Left Code"), 70);
  grdData->AddColumn("MIDDLE_CODE", QStringLiteral("Middle Code"), 100);
  grdData->AddColumn("RIGHT_CODE", QStringLiteral("Right Code"), 110);
  grdData->AddColumn("DESCRIPTION", QStringLiteral("Description"), 200);
  edt_LeftCode = AddDetailEdit("edt_LeftCode", QStringLiteral("Left"), "LEFT_CODE");
  edt_MiddleCode = AddDetailEdit("edt_MiddleCode", QStringLiteral("Middle"), "MIDDLE_CODE");
  edt_RightCode = AddDetailEdit("edt_RightCode", QStringLiteral("Right"), "RIGHT_CODE");
  edt_Description = AddDetailEdit("edt_Description", QStringLiteral("Description"), "DESCRIPTION");
  const std::pair<TKRVDBEdit*, std::pair<int, TKRVDBEdit*>> advances[] = {
      {edt_LeftCode, {2, edt_MiddleCode}}, {edt_MiddleCode, {10, edt_RightCode}}, {edt_RightCode, {12, edt_Description}}};
  for (const auto& [from, step] : advances) {
    const int width = step.first;
    TKRVDBEdit* to = step.second;
    connect(from, &QLineEdit::textEdited, this, [width, to](const QString& text) {
      if (!ClaimState().ClaimFormOpen && text.size() >= width) to->setFocus();
    });
  }
}

QWidget* TfrmCodeCodes::FirstEditControl() { return edt_LeftCode; }

void TfrmCodeCodes::actFileNewExecute() {
  srcData->SetDataSet(KRVtblData.get());
  KRVtblData->First();
  KRVtblData->Insert();
  edt_LeftCode->setFocus();
}

void TfrmCodeCodes::actEditEditExecute() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  TKRVStringList lines = {"Select", "Left_Code AS [Left Code]", ",Middle_Code AS [Middle Code]",
                          ",Right_Code AS [Right Code]", ",Description AS [Description]", " From tblCodeCodes"};
  AddFindCondition(lines, " Where ");
  SetExportStatement(lines);
  RunListExport(QStringLiteral("UB04 Codes"));
}

void TfrmCodeCodes::grdDataViewMainDblClick() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty() || !PickReceiver()) return;
  if (ClaimState().PickLine < 1 || ClaimState().PickLine > 4) return;
  TPickResult pick;
  pick.Values = CurrentRowValues();
  pick.Line = ClaimState().PickLine;
  pick.TargetBox = QStringLiteral("edt_81") + QChar(u'A' + (ClaimState().PickLine - 1)) + QStringLiteral("1");
  DeliverPick(pick);
  if (!IsDockedModule()) close();
}
