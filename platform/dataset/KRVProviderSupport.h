// The provider seam: the operations through which a data provider (a
// resolver that applies a client's changes to a dataset as SQL or through
// the dataset's own records) drives a dataset. A dataset that can be driven
// so implements IKRVProviderSupport; each operation's base body here is the
// framework's own answer, which the engine's table and query components
// override where they know better.
//
// What a resolver does with it, in order: PSGetTableName and PSGetKeyFields
// to build its statements (quoting names with PSGetQuoteChar when
// PSIsSQLBased), PSStartTransaction, PSExecuteStatement or PSUpdateRecord
// per changed record, PSEndTransaction (commit or roll back), and
// PSGetUpdateException to wrap a failed record's error.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/KRVPlatformVariant.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVDataDefs.h"

class TKRVCustomDataSet;
class TKRVParams;

enum class TKRVUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };
enum class TKRVUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

// A record's update that failed: the error's text, the context the
// resolver gives, the error code, and the update error of the record
// before it (0 when none).
class EKRVUpdateError : public EDatabaseError {
 public:
  EKRVUpdateError(const std::string& message, std::string context, int32_t errorCode, int32_t previousError)
      : EDatabaseError(message), Context(std::move(context)), ErrorCode(errorCode), PreviousError(previousError) {}
  std::string Context;
  int32_t ErrorCode;
  int32_t PreviousError;
};

// Named values a dataset hands to the provider with its data packet.
using TKRVProviderAttributes = std::vector<std::pair<std::string, TKRVPlatformVariant>>;

class IKRVProviderSupport {
 public:
  virtual ~IKRVProviderSupport() = default;

  // ---- transactions (framework: none)
  virtual void PSStartTransaction() {}
  // Commits (true) or rolls back the transaction PSStartTransaction began.
  virtual void PSEndTransaction(bool commit) { (void)commit; }
  virtual bool PSInTransaction() { return false; }

  // ---- statements (framework: not SQL based; running one raises
  // EDatabaseError "Operation not supported")
  virtual bool PSIsSQLBased() { return false; }
  virtual bool PSIsSQLSupported() { return false; }
  // The character that quotes a name in this dataset's SQL.
  virtual std::string PSGetQuoteChar() { return "\""; }
  // Runs `sql` with `params` (may be nullptr) and answers the rows
  // affected. `resultSet` is never filled by the engine's datasets.
  virtual int32_t PSExecuteStatement(const std::string& sql, const TKRVParams* params,
                                     TKRVCustomDataSet** resultSet = nullptr);
  // Runs the dataset's own command.
  virtual void PSExecute();
  // Gives the dataset a new command (a table name, a SQL text).
  virtual void PSSetCommandText(const std::string& text) { (void)text; }

  // ---- what the dataset shows
  virtual std::string PSGetTableName() { return {}; }
  // The key fields as a ";" list (framework: none are marked as keys).
  virtual std::string PSGetKeyFields() { return {}; }
  // The order the records come in, as a new index definition; nullptr
  // when the dataset knows none.
  virtual std::unique_ptr<TKRVDataIndexDef> PSGetDefaultOrder() { return nullptr; }
  // The dataset's indexes having any of `types` (all with 0).
  virtual std::vector<TKRVDataIndexDef> PSGetIndexDefs(TKRVIndexOptions types = ixPrimary | ixUnique);
  virtual void PSGetAttributes(TKRVProviderAttributes& attributes) { (void)attributes; }

  // ---- parameters and records
  // The dataset's parameters, or nullptr when it has none.
  virtual TKRVParams* PSGetParams() { return nullptr; }
  virtual void PSSetParams(const TKRVParams& params) { (void)params; }
  // Makes the dataset read its records again.
  virtual void PSReset() {}
  // Applies one changed record (`delta` positioned on it) the dataset's
  // own way; false when the resolver must do it.
  virtual bool PSUpdateRecord(TKRVUpdateKind kind, TKRVCustomDataSet& delta) {
    (void)kind;
    (void)delta;
    return false;
  }
  // `error` as an update error: itself when it is one, else a new one with
  // its text and the previous record's error code.
  virtual EKRVUpdateError PSGetUpdateException(std::exception_ptr error, const EKRVUpdateError* previous);

 protected:
  // The dataset the framework's answers read.
  virtual TKRVCustomDataSet& PSDataSet() = 0;
};

// The single table a SELECT reads ("" when its FROM names more than one, a
// join, or no table; the name without its quotes).
std::string KRVTableNameFromSQL(std::string_view sql);

// An index definition for the ORDER BY of `sql`: its columns as Fields,
// the DESC ones also as DescFields, options ixDescending when any is;
// nullptr without ORDER BY or when a term is not a plain column name.
std::unique_ptr<TKRVDataIndexDef> KRVIndexForOrderBy(std::string_view sql);
