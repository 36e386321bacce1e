// The provider seam of the query component (KRVQuery.h), and the runner of
// every dataset's PSExecuteStatement.
#include "engine/sql/KRVQuery.h"

namespace {

int32_t RunStatement(const TKRVDataSet& like, const std::string& sql, const TKRVParams* params) {
  // Made for the run and freed after it, whatever the run does.
  TKRVQuery query;
  query.SetDatabaseName(like.DatabaseName());
  query.SetSessionName(like.SessionName());
  if (like.InMemory()) query.SetInMemory(true);
  query.EngineSession = like.EngineSession;
  query.SetSQL(sql);
  if (params) query.Params().Assign(*params);
  query.ExecSQL();
  return query.RowsAffected();
}

}  // namespace

void TKRVQuery::RegisterStatementRunner() { TKRVDataSet::RegisterStatementRunner(&RunStatement); }

std::string TKRVQuery::PSGetTableName() { return KRVTableNameFromSQL(SQLText()); }

void TKRVQuery::PSSetCommandText(const std::string& text) {
  if (!text.empty()) SetSQL(text);
}

std::unique_ptr<TKRVDataIndexDef> TKRVQuery::PSGetDefaultOrder() {
  std::unique_ptr<TKRVDataIndexDef> order = TKRVDataSet::PSGetDefaultOrder();
  return order ? std::move(order) : KRVIndexForOrderBy(SQLText());
}

void TKRVQuery::PSSetParams(const TKRVParams& params) {
  if (params.Count() > 0) FParams.Assign(params);
  Close();
}
