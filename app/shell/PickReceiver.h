// What a popup list hands back to the screen that opened it. The list never
// touches the caller's widgets: it builds a TPickResult from the picked row
// and gives it to the caller, which applies the values to its own boxes. A
// caller that takes picks implements IPickReceiver; a list whose caller does
// not simply closes.
#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

struct TPickResult {
  QString ListClass;    // the class of the list picked from ("TfrmInsurance")
  QString TargetBox;    // the box name the caller asked to fill ("edt_38A"), may be empty
  int Line = 0;         // the caller's line (1 to 4 for FL76-FL79 and FL81 A-D), 0 when none
  QString PayerSource;  // "Patient", "Insurance", "Provider" or empty (FL38 picks)
  QString Code;         // the picked code, for code lists
  QMap<QString, QVariant> Values;  // the picked row, by column name as the table spells it
};

class IPickReceiver {
 public:
  virtual ~IPickReceiver() = default;
  virtual void ApplyPick(const TPickResult& pick) = 0;
};
