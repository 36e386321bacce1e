/*
 * Builds the payer grid, its detail boxes and its export on the shared grid-and-detail base, and
 * turns a double-clicked row into a pick. ClaimState() decides where the pick goes, and the double
 * click both reads and changes that shared state, so its steps depend on their order. A docked
 * patient list is looked up at that moment and gets the same row in a second, readdressed pick.
 */
#include "app/reference/Insurance.h"

#include <QPlainTextEdit>
#include <QAction>
#include <QApplication>

#include "app/reference/Patient.h"
#include "app/shell/AppText.h"
#include "app/shell/ClaimState.h"
#include "app/shell/Globals.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"

namespace {

// The patient list when it is the docked module, else null.
TfrmPatient* DockedPatientList() {
  // The flag spares the walk over all widgets when no patient list is open.
  if (!gPatientFormOpen) return nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // The screens carry no meta-object of their own: told apart by type.
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    // findChildren returns descendants only, so the top-level widget itself is added to be tested
    // too.
    widgets << top;
    for (QWidget* widget : widgets)
      if (auto* patient = dynamic_cast<TfrmPatient*>(widget); patient && patient->IsDockedModule()) return patient;
  }
  return nullptr;
}

}  // namespace

TfrmInsurance::TfrmInsurance(QWidget* parent) : TfrmBaseSDIGridDetail(parent, QStringLiteral("TfrmInsurance")) {
  setObjectName("frmInsurance");
  setWindowTitle(QStringLiteral("Insurance List"));
  KRVtblData->SetTableName("tblInsurance");
  MInfo->setPlainText(QStringLiteral("INSURANCE :\nThe payers a claim is billed to: insurers, health plans "
                                     "and other responsible parties."));
  grdData->AddColumn("FL38_A", QStringLiteral("Name"), 160);
  grdData->AddColumn("FL38_B", QStringLiteral("Address"), 160);
  grdData->AddColumn("FL38_B2", QStringLiteral("Address 2"), 120);
  grdData->AddColumn("FL38_C", QStringLiteral("City"), 100);
  grdData->AddColumn("FL38_D", QStringLiteral("State"), 50);
  grdData->AddColumn("FL38_E", QStringLiteral("Zipcode"), 70);
  edt_Name = AddDetailEdit("edt_Name", QStringLiteral("Name"), "FL38_A");
  edt_Address = AddDetailEdit("edt_Address", QStringLiteral("Address"), "FL38_B");
  edt_Address2 = AddDetailEdit("edt_Address2", QStringLiteral("Address (2)"), "FL38_B2");
  edt_City = AddDetailEdit("edt_City", QStringLiteral("City"), "FL38_C");
  QStringList states = TfrmPatient::StateCodes();
  // Works on a local copy, so the patient screen's own choice of states keeps GU.
  states.removeAll(QStringLiteral("GU"));
  Cb_State = AddDetailCombo("Cb_State", QStringLiteral("State"), "FL38_D", states);
  edt_ZipCode = AddDetailEdit("edt_ZipCode", QStringLiteral("Zip Code"), "FL38_E", "99999;_");
}

void TfrmInsurance::SetBtnState() {
  TfrmBaseSDIGridDetail::SetBtnState();
  // Has to follow the base call, whose result for Delete it overrides: while an edit can be
  // committed, the row cannot be deleted.
  if (actEditCommit->isEnabled()) actEditDelete->setEnabled(false);
}

QWidget* TfrmInsurance::FirstEditControl() { return edt_Name; }

// Exports the list rather than editing a row; with a closed or empty table it does nothing.
void TfrmInsurance::actEditEditExecute() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  TKRVStringList lines = {"Select",          "FL38_A AS [Insurance Name ]", ",FL38_B AS [Address]",
                          ",FL38_B2 AS [Address2]", ",FL38_C AS [City]",   ",FL38_D AS [State]",
                          ",FL38_E AS [ZipCode]",   "From tblInsurance"};
  // Added after the From line, so the exported rows are narrowed by the same find condition as the
  // list.
  AddFindCondition(lines);
  SetExportStatement(lines);
  RunListExport(QStringLiteral("UB04 Insurance"));
}

void TfrmInsurance::grdDataViewMainDblClick() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  TPickResult pick;
  pick.Values = CurrentRowValues();
  pick.PayerSource = ClaimState().PayerSource;
  // With a payer source set, PickedCode keeps its earlier value and pick.Code stays unset here.
  if (!ClaimState().PayerSource.isEmpty()) {
    pick.TargetBox = QStringLiteral("edt_38A");
  } else {
    ClaimState().PickedCode = pick.Values.value("FL38_A").toString();
    pick.Code = ClaimState().PickedCode;
    if (!ClaimState().PickTarget.isEmpty()) pick.TargetBox = ClaimState().PickTarget;
  }
  // Must run before the block below, which overwrites the target box and code in the same pick
  // object.
  DeliverPick(pick);
  if (TfrmPatient* patient = DockedPatientList()) {
    pick.ListClass = ClassName();
    pick.TargetBox = QStringLiteral("edt_iPayerName");
    pick.Code = pick.Values.value("FL38_A").toString();
    patient->ApplyPick(pick);
  }
  // Cleared only after both deliveries; a value left behind would send the next pick to edt_38A
  // even when a payer-name box asked for it.
  ClaimState().PayerSource.clear();
  if (!IsDockedModule()) close();
}
