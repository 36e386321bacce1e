// TKRVQuery: the engine's query component. It runs a SQL text of one or
// more statements through the SQL processor and shows the result set of the
// last statement as a dataset; ExecSQL runs a text without keeping a result.
// Parameter markers (a colon and a name) in the text become the platform
// parameters; their values are copied into the processor's parameter list
// before every run, so parameters always carry values and never change
// what a statement does.
//
// States: inactive and unprepared -> prepared (a processor exists) -> open
// (the processor's result cursor is the shared cursor) -> closed and
// unprepared. Changing the text in any state closes and unprepares. A query
// that is neither open nor running holds no result and no table (outside a
// transaction); it may keep the processor of its last run, lexed and parsed,
// for the next run of the same text (see SetPrepared).
//
// Database binding: the statements run in the engine session of the query's
// database (DatabaseSession): the dataset's EngineSession when one is given
// directly, else the database component named DatabaseName in the session
// component named SessionName, which the query holds while it runs or is
// open. A transaction belongs to that database and outlives the runs of its
// statements.
//
// Used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/client/KRVDataSetCore.h"
#include "engine/foundation/KRVMetaData.h"
#include "platform/dataset/KRVDataSource.h"
#include "platform/dataset/KRVParams.h"

class TKRVBaseSession;
class TKRVQuery;
class TKRVSQLKeptTable;
class TKRVSQLProcessor;

// The link of a query to its master data source: while the query is
// active, a change of the master's active state, a move to another record
// and a change of the record as a whole (not of one field) run the query
// again with the new values.
class TKRVQueryDataLink : public TKRVDetailDataLink {
 public:
  explicit TKRVQueryDataLink(TKRVQuery* query) : FQuery(query) {}
  TKRVCustomDataSet* DetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TKRVField* field) override;
  void CheckBrowseMode() override;

 private:
  TKRVQuery* FQuery;
};

// True (the default): the processor a query kept with its table inside a
// transaction stays for the next run of its text when the transaction
// ends (KeptTableTransactionEnded). Tests clear it to compare with a text
// lexed and parsed anew in each transaction.
extern bool gKRVKeepProcessorsPastTransactions;

class TKRVQuery : public TKRVDataSet {
 public:
  explicit TKRVQuery(TKRVComponent* owner = nullptr);
  // Closes and unprepares.
  ~TKRVQuery() override;

  // ---- SQL text
  const TKRVStringList& SQL() const { return FSQL; }
  // The lines joined, each followed by CR LF.
  std::string SQLText() const;
  // A text different from the current one closes and unprepares the query,
  // takes the lines (split at CR LF or LF) and, with ParamCheck, rebuilds
  // the parameters from the markers as the lexer reads them (every form:
  // `:name`, `:"name"`, `:'name'`, `:[name]`; TKRVLexer::MarkerNames), one
  // per name in order of first appearance, keeping the values of names
  // that stay.
  // The same text again changes nothing (an open query stays open).
  void SetSQL(const std::string& text);
  void SetSQL(const TKRVStringList& lines);
  // The text as the parameter parser returned it (markers replaced by "?"),
  // or the text itself without ParamCheck; kept, not used for running.
  const std::string& ParsedText() const { return FParsedText; }
  bool ParamCheck = true;
  bool RequestLive = false;
  // The opaque block forms store as the Data property; no meaning for
  // running; dropped whenever the text changes.
  std::vector<uint8_t> Data;

  // ---- parameters
  TKRVParams& Params() { return FParams; }
  // EDatabaseError "Parameter '%s' not found" for a missing name.
  TKRVParam& ParamByName(const std::string& name) { return FParams.ParamByName(name); }
  // Values only, by name.
  void SetParams(const TKRVParams& values) { FParams.AssignValues(values); }

  // ---- master data source
  // Before each run, every parameter not marked bound takes the value and
  // type of the master's current field of its name (the platform's
  // field-not-found error when there is none; a NULL value gets the type
  // integer) and stays unbound.
  TKRVDataSource* DataSource() const { return FDataLink->DataSource(); }
  // "Circular datalinks are not allowed" for a source that leads back here.
  void SetDataSource(TKRVDataSource* source);
  TKRVDataSource* GetDataSource() override { return DataSource(); }
  // With controls disabled: closes and opens again while the master is
  // active and not editing a key.
  void RefreshParams();
  // For each parameter named like a master field: that field, and the
  // query's own field of the name when it has one. Both lists are cleared.
  void GetDetailLinkFields(std::vector<TKRVField*>& masterFields, std::vector<TKRVField*>& detailFields);

  // ---- running
  bool Prepared() const { return FProcessor != nullptr; }
  // Prepare: 30141 "Cannot perform this operation on an open dataset" while
  // a cursor is set; 30142 "No SQL statement available" for a text shorter
  // than 2 characters; else a processor is made for the text, or the one
  // kept from the last run of the same text is taken. Unprepare: the
  // rows-affected count is kept when the last run had no result, and the
  // processor is freed, except that it is kept for the next run of the
  // text after a run without a result inside a transaction (with the kept
  // table, and past the transaction's end, see KeptTableTransactionEnded),
  // and after a run without an error of one SELECT, INSERT, UPDATE or
  // DELETE (its result freed first: a query that is not open holds no
  // table); a new text, CloseDataSet and UnPrepare free it.
  void SetPrepared(bool value);
  void Prepare() { SetPrepared(true); }
  void UnPrepare();
  // Runs the text without a result; the query must be inactive (platform
  // check). Errors of lexing, parsing or running pass on unchanged; the
  // query is then left unprepared. 20034 "No SQL statement available" for
  // an empty text.
  void ExecSQL();
  // The processor's count while prepared, else the count kept when the
  // processor was freed (-1 before any run).
  int32_t RowsAffected() const;
  TKRVSQLProcessor* Processor() const { return FProcessor.get(); }

  // ---- the provider seam (KRVProviderSupport.h)
  // The one table the text reads ("" for several or none).
  std::string PSGetTableName() override;
  // A non-empty text becomes the SQL text.
  void PSSetCommandText(const std::string& text) override;
  void PSExecute() override { ExecSQL(); }
  // The framework's answer, else an index for the text's ORDER BY.
  std::unique_ptr<TKRVDataIndexDef> PSGetDefaultOrder() override;
  TKRVParams* PSGetParams() override { return &FParams; }
  // A non-empty list replaces the parameters (a full copy); the query is
  // closed either way.
  void PSSetParams(const TKRVParams& params) override;
  // Makes PSExecuteStatement of every dataset run through a query.
  static void RegisterStatementRunner();

  // ---- database binding
  // (EngineSession, the engine session given directly, is the dataset's.)
  // The engine session the statements run in (DBSession while the query
  // holds its database); "Cannot perform this operation on a closed
  // database" when it holds none.
  TKRVBaseSession* DatabaseSession();

  // Closes and unprepares.
  void CloseDataSet() override;
  // Its database component closes queries before the other datasets.
  bool ClosesBeforeTables() const override { return true; }

  // ---- the table its data statements keep open inside a transaction
  // (see KRVSQLStatementTable); nullptr when none.
  TKRVSQLKeptTable* KeptTable() const { return FKeptTable.get(); }
  // Takes the table and answers it.
  TKRVSQLKeptTable* KeepTable(std::unique_ptr<TKRVSQLKeptTable> table);
  // Closes and frees the kept table, if any.
  void ReleaseKeptTable();
  // The transaction of the kept table ended: frees the table; a processor
  // it held whose last run ended without an error stays for the next run
  // of the text, as after a run outside a transaction (see SetPrepared).
  void KeptTableTransactionEnded();

 protected:
  void OpenCursor(bool infoQuery) override;
  void DatabaseFlagsChanged(bool inUse) override;
  void InternalRefresh() override;

 private:
  // Prepares, copies the parameters and runs; the result cursor or
  // nullptr.
  TKRVCursor* ExecuteQuery(bool withResult);
  void CopyParams();
  void SetParamsFromDataSource();

  TKRVStringList FSQL;
  std::string FSQLText;  // FSQL joined as SQLText gives it, kept with FSQL
  std::string FParsedText;
  TKRVParams FParams;
  std::unique_ptr<TKRVSQLProcessor> FProcessor;
  std::unique_ptr<TKRVQueryDataLink> FDataLink;
  std::unique_ptr<TKRVSQLKeptTable> FKeptTable;
  // Outside a transaction: the processor of the last run, between runs.
  std::unique_ptr<TKRVSQLProcessor> FIdleProcessor;
  int32_t FSavedRowsAffected = -1;
  bool FNoResult = true;
  bool FRunDone = false;  // the prepared processor's last run ended without an error
};
