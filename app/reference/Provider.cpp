#include "app/reference/Provider.h"

#include <QPlainTextEdit>
#include <QAction>

#include "app/shell/ClaimState.h"
#include "app/shell/Globals.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"

TfrmProvider::TfrmProvider(QWidget* parent) : TfrmBaseSDIGridDetail(parent, QStringLiteral("TfrmProvider")) {
  setObjectName("frmProvider");
  setWindowTitle(QStringLiteral("Provider / Facility List"));
  KRVtblData->SetTableName("tblProvider");
  MInfo->setPlainText(QStringLiteral("PROVIDER / FACILITY :\nThe billing providers and facilities that "
                                     "submit claims (FL01) and receive payment (FL02)."));
  grdData->AddColumn("FL01_1", QStringLiteral("Name"), 160);
  grdData->AddColumn("FL01_2", QStringLiteral("Address"), 160);
  grdData->AddColumn("FL01_3", QStringLiteral("City - State - Zip"), 160);
  grdData->AddColumn("FL01_4", QStringLiteral("Phone"), 100);
  grdData->AddColumn("PROVIDERNPI", QStringLiteral("NPI"), 100);
  grdData->AddColumn("PROVIDEREIN", QStringLiteral("EIN"), 100);
  edt_Name = AddDetailEdit("edt_Name", QStringLiteral("Name"), "FL01_1");
  edt_Address = AddDetailEdit("edt_Address", QStringLiteral("Address"), "FL01_2");
  edt_CityStateZip = AddDetailEdit("edt_CityStateZip", QStringLiteral("City - State - Zip"), "FL01_3");
  edt_Phone = AddDetailEdit("edt_Phone", QStringLiteral("Phone"), "FL01_4", kPhoneMask);
  edt_NPI = AddDetailEdit("edt_NPI", QStringLiteral("NPI"), "PROVIDERNPI");
  edt_EIN = AddDetailEdit("edt_EIN", QStringLiteral("EIN"), "PROVIDEREIN");
}

void TfrmProvider::SetBtnState() {
  TfrmBaseSDIGridDetail::SetBtnState();
  if (actEditCommit->isEnabled()) actEditDelete->setEnabled(false);
}

QWidget* TfrmProvider::FirstEditControl() { return edt_Name; }

void TfrmProvider::actEditEditExecute() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  TKRVStringList lines = {"Select",
                          "FL01_1 AS [Provider Name]",
                          ",FL01_2 AS [Address]",
                          ",FL01_3 AS [City, State, ZipCode]",
                          ",FL01_4 AS [Phone]",
                          ",ProviderNPI AS [NPI#]",
                          ",ProviderEIN AS [EIN#]",
                          "From tblProvider"};
  AddFindCondition(lines);
  SetExportStatement(lines);
  RunListExport(QStringLiteral("UB04 Provider/Facility"));
}

void TfrmProvider::grdDataViewMainDblClick() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  gProviderID = KRVtblData->FieldByName("PROVIDERID")->GetAsInteger();
  TPickResult pick;
  pick.Values = CurrentRowValues();
  pick.PayerSource = ClaimState().PayerSource;
  pick.TargetBox = ClaimState().ProviderForFL01           ? QStringLiteral("edt_01A")
                   : !ClaimState().PayerSource.isEmpty() ? QStringLiteral("edt_38A")
                                             : QStringLiteral("edt_02A");
  DeliverPick(pick);
  ClaimState().PayerSource.clear();
  if (!IsDockedModule()) close();
}
