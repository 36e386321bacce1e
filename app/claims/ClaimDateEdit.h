// A claim date box: a one-line edit with an input mask (MM/DD/YY, or
// MM/DD/YYYY for the birth date) whose box text is the digits typed
// without the mask's separators: positions left open at the end are
// dropped and those inside read as blanks, so an untouched box has an
// empty text. The claim record stores exactly this text.
//
// A six-digit box never turns a four-digit year into another date: a digit
// typed after a full MM/DD/YY widens the box to MM/DD/YYYY, so the clerk
// sees every digit typed. A year the two-digit form keeps (read back as
// the same year: up to this year's of this century, later ones of the
// last) is stored as MMDDYY and the box narrows again when it is left; any
// other year, or a seventh digit alone, stays as typed, and the save's
// value check refuses it.
#pragma once

#include <QLineEdit>
#include <QString>

// What a date box with the box mask `boxMask` shows for its text
// `digits`: the digits in the mask's places, "_" in the open ones
// ("023021" shows "02/30/21", "0230" "02/30/__"); a six-digit box shows a
// longer text in the MM/DD/YYYY places.
QString ClaimDateShown(const QString& boxMask, const QString& digits);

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

  // Whether the box shows the widened MM/DD/YYYY form.
  bool Widened() const { return FPattern != FNarrow; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // The digits shown, blanks for open places inside, open places at the end dropped.
  QString ShownDigits() const;
  void UsePattern(const QString& places);

  QString FNarrow;   // the box's own places ("99/99/99")
  QString FPattern;  // the places shown now: '9' a digit, anything else a literal
  // The widened box was typed into: a four-digit year it holds is stored in
  // the short form. A longer stored text set from outside stays as it is.
  bool FTypedWide = false;
};
