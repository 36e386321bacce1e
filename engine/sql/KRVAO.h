// The relational operator as the expression nodes see it. The operators
// themselves extend this class; the nodes only ask what kind of operator
// they are evaluated in and how many of its columns a name matches.
#pragma once

#include <cstdint>
#include <string>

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
};
