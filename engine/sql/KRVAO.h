// The relational operator as the expression nodes see it. The operators
// themselves extend this class; the nodes only ask what kind of operator
// they are evaluated in.
#pragma once

class TKRVAO {
 public:
  virtual ~TKRVAO() = default;
  // True for the grouping operator, the only one where aggregates evaluate.
  virtual bool IsGroupBy() const { return false; }
};
