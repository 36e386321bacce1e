// The relational operator as the expression nodes see it. The operators
// themselves extend this class; the nodes only ask what kind of operator
// they are evaluated in and how many of its columns a name matches.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/foundation/KRVExpressionIntf.h"
#include "engine/foundation/KRVTypes.h"
#include "engine/foundation/KRVVariant.h"

class TKRVAO {
 public:
  virtual ~TKRVAO() = default;
  // True for the grouping operator, the only one where aggregates evaluate.
  virtual bool IsGroupBy() const { return false; }
  // How many columns of this operator (hidden ones included) the column
  // reference `tableName`.`fieldName` matches; an empty table name matches
  // any table.
  virtual int32_t FieldMatchCount(const std::string& /*fieldName*/, const std::string& /*tableName*/) const {
    return 0;
  }
  // The link number of the first column the reference matches (searched as
  // `flag` asks), -1 when none.
  virtual int32_t FindField(const std::string& /*fieldName*/, const std::string& /*tableName*/,
                            uint8_t /*flag*/) const {
    return -1;
  }
  virtual std::string GetLinkName(int32_t /*linkNo*/) const { return {}; }
  virtual TKRVAdvancedFieldType GetFieldDataType(int32_t /*linkNo*/) const { return 0; }
  virtual int32_t GetFieldSize(int32_t /*linkNo*/) const { return 0; }
  // The current row's value of column `linkNo` into `value`.
  virtual void GetFieldValue(TKRVVariant& value, int32_t /*linkNo*/, bool /*hiddenAllowed*/) { value.Clear(); }
  // The inputs of a join or of a one-input operator (nullptr when none), and
  // whether this is an outer join, whose inputs keep the conditions above
  // it.
  virtual TKRVAO* GetLeftInput() const { return nullptr; }
  virtual TKRVAO* GetRightInput() const { return nullptr; }
  virtual bool IsOuterJoin() const { return false; }
  // Takes a condition this operator evaluates on its rows (conditions moved
  // down the operator tree).
  virtual void AddCondition(std::unique_ptr<TKRVExpression> /*condition*/) {}
};
