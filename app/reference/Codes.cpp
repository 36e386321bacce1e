#include "app/reference/Codes.h"

#include <QPlainTextEdit>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>

#include <atomic>

#include "app/shell/AppText.h"
#include "app/shell/ShellHooks.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"

namespace {

constexpr char kMemoryDatabase[] = "MEMORY";

// Each screen has an in-memory table of its own.
std::string NewTableName() {
  static std::atomic<int> next{0};
  return "RevCodeList" + std::to_string(++next);
}

}  // namespace

TfrmCodes::TfrmCodes(QWidget* parent) : TfrmBaseSDIGridDetail(parent, QStringLiteral("TfrmCodes")) {
  setObjectName("frmCodes");
  setWindowTitle(QStringLiteral("Revenue Code List"));
  MInfo->setPlainText(QStringLiteral("Revenue Codes :\nThe codes of the accommodations, services and items "
                                     "of the service lines (FL42)."));
  KRVtblData->SetDatabaseName(kMemoryDatabase);
  KRVqryData->SetDatabaseName(kMemoryDatabase);
  KRVtblData->SetTableName(NewTableName());
  KRVtblData->FieldDefs().Clear();
  KRVtblData->FieldDefs().Add("VACODE", ftString, 4);
  KRVtblData->FieldDefs().Add("VADESC", ftString, 150);
  KRVtblData->CreateTable();
  KRVtblData->BeforePost = nullptr;  // a read-only list carries no change stamp
  KRVtblData->Open();
  if (ClaimServices().RevenueCodes) {
    for (const auto& [code, description] : ClaimServices().RevenueCodes()) {
      KRVtblData->Append();
      KRVtblData->FieldByName("VACODE")->SetAsString(QStringToAnsi(code));
      KRVtblData->FieldByName("VADESC")->SetAsString(QStringToAnsi(description));
      KRVtblData->Post();
    }
  }
  KRVtblData->Close();
  KRVtblData->ReadOnly = true;
  grdData->AddColumn("VACODE", QStringLiteral("Code"), 60);
  grdData->AddColumn("VADESC", QStringLiteral("Description"), 400);
  edt_Code = AddDetailEdit("edt_Code", QStringLiteral("Code #"), "VACODE");
  edt_Description = AddDetailEdit("edt_Description", QStringLiteral("Description"), "VADESC");
  pnlDetail->hide();
}

TfrmCodes::~TfrmCodes() {
  try {
    KRVtblData->Close();
    KRVtblData->DeleteTable();
  } catch (...) {
    // The memory table goes with the session anyway.
  }
}

void TfrmCodes::SetupToolbar() {
  SetToolbarButtons(kCodesToolbarMask);
  pnlDetail->hide();
}

void TfrmCodes::lblFindNowClick() {
  const QString text = txtFind->text().trimmed().toUpper();
  txtFind->setText(text);
  if (text.isEmpty()) return;
  const bool byCode = cmbFind->currentText() == QLatin1String("Code");
  ApplyFind(byCode ? "VACODE" : "VADESC", text, byCode);
}

void TfrmCodes::actEditEditExecute() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  TKRVStringList lines = {"Select", " VACode AS [Code]", ",VADesc AS [Description]",
                          " From " + KRVtblData->TableName()};
  AddFindCondition(lines, " Where ");
  SetExportStatement(lines);
  RunListExport(QStringLiteral("UB04 Revenue Codes"));
}

void TfrmCodes::grdDataViewMainDblClick() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty() || !PickReceiver()) return;
  TPickResult pick;
  pick.Values = CurrentRowValues();
  pick.Code = pick.Values.value("VACODE").toString();
  pick.TargetBox = QStringLiteral("sgRevCode");
  DeliverPick(pick);
  if (!IsDockedModule()) close();
}
