#include "app/reference/Provider2.h"

#include <QPlainTextEdit>
#include <QAction>

#include "app/reference/Provider.h"
#include "app/shell/ClaimState.h"
#include "app/shell/Globals.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"

TfrmProvider2::TfrmProvider2(QWidget* parent) : TfrmBaseSDIGridDetail(parent, QStringLiteral("TfrmProvider2")) {
  setObjectName("frmProvider2");
  setWindowTitle(QStringLiteral("Provider List"));
  KRVtblData->SetTableName("tblProvider2");
  MInfo->setPlainText(QStringLiteral("PROVIDER :\nThe attending, operating and other providers of a claim "
                                     "(FL76 to FL79)."));
  grdData->AddColumn("FL01_1", QStringLiteral("Last Name"), 120);
  grdData->AddColumn("FL01_1B", QStringLiteral("First Name"), 120);
  grdData->AddColumn("FL01_2", QStringLiteral("Address"), 160);
  grdData->AddColumn("FL01_3", QStringLiteral("City - State - Zip"), 160);
  grdData->AddColumn("FL01_4", QStringLiteral("Phone"), 100);
  grdData->AddColumn("PROVIDERQUALIFIER", QStringLiteral("Qualifier"), 60);
  grdData->AddColumn("PROVIDERNPI", QStringLiteral("NPI"), 100);
  grdData->AddColumn("PROVIDEREIN", QStringLiteral("Other ID"), 100);
  edt_LastName = AddDetailEdit("edt_LastName", QStringLiteral("Last Name"), "FL01_1");
  edt_FirstName = AddDetailEdit("edt_FirstName", QStringLiteral("First Name"), "FL01_1B");
  edt_Address = AddDetailEdit("edt_Address", QStringLiteral("Address"), "FL01_2");
  edt_CitySateZip = AddDetailEdit("edt_CitySateZip", QStringLiteral("City - State - Zip"), "FL01_3");
  edt_Phone = AddDetailEdit("edt_Phone", QStringLiteral("Phone"), "FL01_4", TfrmProvider::kPhoneMask);
  edt_NPI = AddDetailEdit("edt_NPI", QStringLiteral("NPI"), "PROVIDERNPI");
  edt_OtherID = AddDetailEdit("edt_OtherID", QStringLiteral("Other ID #"), "PROVIDEREIN");
  edt_Qualifier = AddDetailEdit("edt_Qualifier", QStringLiteral("Qualifier"), "PROVIDERQUALIFIER");
}

void TfrmProvider2::SetBtnState() {
  TfrmBaseSDIGridDetail::SetBtnState();
  if (actEditCommit->isEnabled()) actEditDelete->setEnabled(false);
}

QWidget* TfrmProvider2::FirstEditControl() { return edt_LastName; }

void TfrmProvider2::actEditEditExecute() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  TKRVStringList lines = {"Select",
                          "FL01_1 AS [Provider Name]",
                          ",FL01_1b AS [First Name]",
                          ",FL01_2 AS [Address]",
                          ",FL01_3 AS [City, State, ZipCode]",
                          ",FL01_4 AS [Phone]",
                          ",ProviderNPI AS [NPI#]",
                          ",ProviderEIN AS [Other ID#]",
                          ",ProviderQualifier AS [Qualifier]",
                          "From tblProvider2"};
  AddFindCondition(lines);
  SetExportStatement(lines);
  RunListExport(QStringLiteral("UB04 Provider"));
}

void TfrmProvider2::grdDataViewMainDblClick() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty() || !PickReceiver()) return;
  if (ClaimState().PickLine >= 1 && ClaimState().PickLine <= 4) {
    TPickResult pick;
    pick.Values = CurrentRowValues();
    pick.Line = ClaimState().PickLine;
    pick.TargetBox = QStringLiteral("edt_7") + QString::number(5 + ClaimState().PickLine) + QStringLiteral("1");
    DeliverPick(pick);
  }
  if (!IsDockedModule()) close();
}
