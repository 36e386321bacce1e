#include "app/claims/ClaimCodeCheck.h"

#include "app/shell/AppText.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVQuery.h"
#include "platform/dataset/KRVField.h"

std::optional<QString> LookUpRevenueCode(TKRVDatabase& db, const QString& code) {
  TKRVQuery q;
  q.SetDatabaseName(db.DatabaseName());
  q.SetSQL("SELECT VADESC FROM tblRevCodes WHERE VACODE = :CODE");
  q.ParamByName("CODE").SetAsString(QStringToAnsi(code));
  q.Open();
  std::optional<QString> found;
  q.First();
  if (!q.Eof()) {
    TKRVField* f = q.FieldByName("VADESC");
    found = f->IsNull() ? QString() : AnsiToQString(f->GetAsString());
  }
  q.Close();
  return found;
}

void AddRevenueCode(TKRVDatabase& db, const QString& code, const QString& description) {
  TKRVQuery q;
  q.SetDatabaseName(db.DatabaseName());
  q.SetSQL("INSERT INTO tblRevCodes (VACODE, VADESC) VALUES (:CODE, :DESCR)");
  q.ParamByName("CODE").SetAsString(QStringToAnsi(code));
  q.ParamByName("DESCR").SetAsString(QStringToAnsi(description));
  q.ExecSQL();
}
