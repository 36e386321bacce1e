// Claims as the claim list shows them, for the scenarios that select, send,
// print or delete them: stored with a patient name and a date of service
// (and "PCN-" + that date as the patient control number, which the printed
// and ECH pages carry), found in the list's grid, and deleted by another
// workstation as the claim list's delete removes them.
#pragma once

#include <QFile>

#include <tuple>

#include "OtherWorkstation.h"
#include "ScenarioHarness.h"
#include "app/claims/ClaimList.h"
#include "app/claims/ClaimStore.h"
#include "platform/grid/KRVDBGrid.h"

namespace listed {

inline int32_t StoreListedClaim(TScenario& s, const QString& patient, const QString& dateOfService) {
  TClaimRecord r;
  r.SetBox("edt_01A", "General Hospital");
  r.SetBox("edt_08B", patient);
  r.SetBox("edt_03A", "PCN-" + dateOfService);
  TClaimLine line;
  line.SetCell(lcFL42, "0450");
  line.SetCell(lcFL45, dateOfService);
  line.SetCell(lcFL47, "150.00");
  r.AppendLine(line);
  const TClaimSaveResult saved = SaveClaimRecord(*s.Main->KRVdbMain, r);
  EXPECT_TRUE(saved.Ok()) << saved.Message.toStdString();
  return r.IDPART_A;
}

// The claim list's delete, as the other workstation runs it.
inline void DeleteElsewhere(TScenario& s, int32_t claim) {
  TOtherWorkstation other(s.Main->KRVdbMain->DatabaseFileName());
  const std::string id = std::to_string(claim);
  for (const auto& [table, key, column] :
       {std::tuple{"tbl_PARTB_Main", "IDPart_B", "UB04FK_PARTB"}, std::tuple{"tbl_PARTD_Main", "IDPart_D", "UB04FK_PARTD"},
        std::tuple{"tbl_PARTE_Main", "IDPart_E", "UB04FK_PARTE"}}) {
    other.Exec(std::string("DELETE FROM ") + table + " WHERE " + key + " IN (SELECT " + column +
               " FROM UB04_Main WHERE UB04FK_PARTA = " + id + ")");
  }
  other.Exec("DELETE FROM tbl_PARTC_Main WHERE Claim_ID = " + id);
  other.Exec("DELETE FROM tbl_PARTA_Main WHERE IDPART_A = " + id);
  other.Exec("DELETE FROM UB04_Main WHERE UB04FK_PARTA = " + id);
}

// The claim list's ECH of the selected claims into a new batch file
// `path` (the claim list docked): the file's pages as the form feeds part
// them (empty, and a test failure, when none was written).
inline QList<QByteArray> WriteBatchFile(TScenario& s, const QString& path) {
  s.Dialogs.Answers = {TMsgResult::Yes};
  s.Dialogs.FileNames = {path};
  EXPECT_TRUE(s.Button("btnMTBECH"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.isOpen() ? file.readAll().split('\f') : QList<QByteArray>();
}

// The grid row of the list showing `claim`, -1 when none does.
inline int RowOf(TfrmClaimList& list, int32_t claim) {
  const TKRVGridModel& model = *list.grdData->Model();
  const int idColumn = model.ColumnOfField("IDPART_A");
  for (int r = 0; r < model.rowCount(); ++r)
    if (model.CellText(r, idColumn).toInt() == claim) return r;
  return -1;
}

}  // namespace listed
