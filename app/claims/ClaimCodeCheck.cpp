#include "app/claims/ClaimCodeCheck.h"

#include "app/shell/AppText.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"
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

bool ServiceDateStart(const QString& cellText, QDate& start) {
  const QString text = QString(cellText).remove(QLatin1Char('/'));
  if (text.trimmed().isEmpty()) {
    start = QDate::currentDate();
    return true;
  }
  if (text.size() < 6 || text.contains(QLatin1Char(' '))) return false;
  bool monthOk = false, dayOk = false, yearOk = false;
  const int month = text.left(2).toInt(&monthOk), day = text.mid(2, 2).toInt(&dayOk), yy = text.mid(4, 2).toInt(&yearOk);
  if (!monthOk || !dayOk || !yearOk) return false;
  const int thisYear = QDate::currentDate().year() % 100;
  start = QDate(yy <= thisYear ? 2000 + yy : 1900 + yy, month, day);
  return start.isValid();
}
