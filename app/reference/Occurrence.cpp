#include "app/reference/Occurrence.h"

#include <QPlainTextEdit>
#include <QHBoxLayout>
#include <QPushButton>

#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/grid/KRVDBControls.h"
#include "platform/grid/KRVDBGrid.h"

namespace {

constexpr char kHighlight[] = "background-color: #C0DCC0;";

}  // namespace

TfrmOccurrence::TfrmOccurrence(QWidget* parent) : TfrmBaseSDIGridDetail(parent, QStringLiteral("TfrmOccurrence")) {
  setObjectName("frmOccurrence");
  setWindowTitle(QStringLiteral("Occurrence Code List"));
  KRVtblData->SetTableName("FL31");
  MInfo->setPlainText(QStringLiteral("Revenue Occurrence :\nThe occurrence codes (FL31 to FL34) and "
                                     "occurrence-span codes (FL35, FL36) of the claim."));
  grdData->AddColumn("VACODE", QStringLiteral("Code"), 60);
  grdData->AddColumn("VADESC", QStringLiteral("Description"), 400);
  edt_Code = AddDetailEdit("edt_Code", QStringLiteral("Code #"), "VACODE");
  edt_Description = AddDetailEdit("edt_Description", QStringLiteral("Description"), "VADESC");
  auto* buttons = new QWidget;
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  auto make = [&](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, buttons);
    b->setObjectName(QString::fromLatin1(name));
    row->addWidget(b);
    connect(b, &QPushButton::clicked, this, [this, b] { Guarded([this, b] { btn_FL31Click(b); }); });
    return b;
  };
  btn_FL31 = make("btn_FL31", QStringLiteral("FL31"));
  btn_FL32 = make("btn_FL32", QStringLiteral("FL32"));
  btn_FL33 = make("btn_FL33", QStringLiteral("FL33"));
  btn_FL34 = make("btn_FL34", QStringLiteral("FL34"));
  btn_FL35 = make("btn_FL35", QStringLiteral("FL35 (span)"));
  btn_FL36 = make("btn_FL36", QStringLiteral("FL36 (span)"));
  row->addStretch(1);
  AddDetailRow(buttons);
  btn_FL31->setStyleSheet(QString::fromLatin1(kHighlight));
}

QWidget* TfrmOccurrence::FirstEditControl() { return edt_Code; }

void TfrmOccurrence::btn_FL31Click(QPushButton* pressed) { SwitchTable(pressed); }

void TfrmOccurrence::SwitchTable(QPushButton* pressed) {
  // The find in force stays on the table component: the table switched to
  // shows its matching rows, the find box and Clear unchanged.
  KRVtblData->Close();
  KRVtblData->SetTableName(pressed->text().left(4).toStdString());
  KRVtblData->Open();
  for (QPushButton* b : {btn_FL31, btn_FL32, btn_FL33, btn_FL34, btn_FL35, btn_FL36}) b->setStyleSheet(QString());
  pressed->setStyleSheet(QString::fromLatin1(kHighlight));
  SetBtnState();
}

void TfrmOccurrence::actEditEditExecute() {
  if (!KRVtblData->Active() || KRVtblData->IsEmpty()) return;
  TKRVStringList lines = {"Select", " VACODE AS [Code]", ",VADESC AS [Description]",
                          " From " + KRVtblData->TableName()};
  AddFindCondition(lines, " Where ");
  SetExportStatement(lines);
  RunListExport(QStringLiteral("UB04 Occurence"));
}
