#include "app/claims/CodeTables.h"

#include <utility>

#include "app/claims/CodesLoad.h"
#include "app/shell/AppText.h"
#include "engine/client/KRVDatabase.h"
#include "engine/sql/KRVQuery.h"

namespace {

using TRows = std::vector<std::pair<QString, QString>>;

// FL59, the patient's relationship to the insured.
const char* const kRelationships[] = {
    "01 - SPOUSE",   "18 - SELF",          "19 - CHILD",         "20 - EMPLOYEE",          "21 - UNKNOWN",
    "39 - ORGAN DONOR", "40 - CADAVER DONOR", "53 - LIFE PARTNER", "G8 - OTHER RELATIONSHIP",
};

// FL76 to FL79, the qualifier of a provider's secondary identifier.
const char* const kProviderQualifiers[] = {
    "0B - STATE LICENSE NUMBER",
    "1G - PROVIDER UPIN NUMBER",
    "G2 - PROVIDER COMMERCIAL NUMBER",
    "LU - LOCATION NUMBER",
};

// Rows whose VADESC is the description of each item.
TRows DescriptionRows(const QStringList& items) {
  TRows rows;
  for (const QString& item : items) rows.emplace_back(CodeOfItem(item), DescriptionOfItem(item));
  return rows;
}

// Rows whose VADESC is the whole item text.
template <size_t N>
TRows ItemRows(const char* const (&items)[N]) {
  TRows rows;
  for (const char* item : items) {
    const QString text = QString::fromUtf8(item);
    rows.emplace_back(CodeOfItem(text), text);
  }
  return rows;
}

void InsertRows(TKRVQuery& query, const std::string& table, const TRows& rows) {
  query.Close();
  query.SetSQL("INSERT INTO " + table + " (VACODE, VADESC) VALUES (:VACODE, :VADESC)");
  for (const auto& [code, description] : rows) {
    query.ParamByName("VACODE").SetAsString(QStringToAnsi(code));
    query.ParamByName("VADESC").SetAsString(QStringToAnsi(description));
    query.ExecSQL();
  }
}

}  // namespace

const std::vector<std::string>& CodeTableNames() {
  static const std::vector<std::string> names = {"FL31", "FL32", "FL33", "FL34", "FL35",
                                                 "FL36", "FL59", "FL76", "tblRevCodes"};
  return names;
}

std::vector<std::pair<QString, QString>> CodeTableRows(const std::string& table) {
  const QString name = QString::fromStdString(table).toUpper();
  if (name >= QLatin1String("FL31") && name <= QLatin1String("FL34") && name.size() == 4)
    return DescriptionRows(BuiltInOccurrenceCodes());
  if (name == QLatin1String("FL35") || name == QLatin1String("FL36"))
    return DescriptionRows(BuiltInOccurrenceSpanCodes());
  if (name == QLatin1String("FL59")) return ItemRows(kRelationships);
  if (name == QLatin1String("FL76")) return ItemRows(kProviderQualifiers);
  if (name == QLatin1String("TBLREVCODES")) {
    TRows rows;
    for (const TRevenueCode& row : BuiltInRevenueCodes()) rows.emplace_back(row.VACODE, row.VADESC);
    return rows;
  }
  return {};
}

void FillCodeTables(TKRVDatabase& db, const std::vector<std::string>& tables) {
  TKRVQuery query;
  query.SetDatabaseName(db.DatabaseName());
  db.StartTransaction();
  try {
    for (const std::string& table : tables) {
      const TRows rows = CodeTableRows(table);
      if (!rows.empty()) InsertRows(query, table, rows);
    }
    query.Close();
    db.Commit();
  } catch (...) {
    query.Close();
    db.Rollback();
    throw;
  }
}
