// A claim date box: a one-line edit with an input mask (MM/DD/YY, or
// MM/DD/YYYY for the birth date) whose box text is the digits typed
// without the mask's separators: positions left open at the end are
// dropped and those inside read as blanks, so an untouched box has an
// empty text. The claim record stores exactly this text.
#pragma once

#include <QLineEdit>
#include <QString>

class TClaimDateEdit : public QLineEdit {
 public:
  // `boxMask` is the box table's mask ("!99/99/99;0;_", "!99/99/9999;0;_").
  explicit TClaimDateEdit(const QString& boxMask, QWidget* parent = nullptr);

  // The Qt input mask made from a box mask: digits optional, "_" shown in open places.
  static QString QtMask(const QString& boxMask);

  // The digits typed, without separators ("070470"; "" when untouched).
  QString BoxText() const;
  // Shows `digits` in the mask's places (a blank stays an open place).
  void SetBoxText(const QString& digits);

 private:
  QString FPattern;  // the mask's places: '0' a digit, anything else a literal
};
