#include "app/claims/ClaimDateEdit.h"

namespace {

// The places of a box mask ("!99/99/99;0;_" -> "99/99/99").
QString Places(const QString& boxMask) {
  QString places = boxMask.section(';', 0, 0);
  if (places.startsWith('!')) places.remove(0, 1);
  return places;
}

}  // namespace

TClaimDateEdit::TClaimDateEdit(const QString& boxMask, QWidget* parent)
    : QLineEdit(parent), FPattern(Places(boxMask)) {
  setInputMask(QtMask(boxMask));
}

QString TClaimDateEdit::QtMask(const QString& boxMask) {
  QString places = Places(boxMask);
  places.replace('9', '0');
  return places + ";_";
}

QString TClaimDateEdit::BoxText() const {
  const QString shown = displayText();
  QString digits;
  for (int i = 0; i < FPattern.size() && i < shown.size(); ++i) {
    if (FPattern[i] != '9') continue;
    const QChar c = shown[i];
    digits += (c == '_' || c.isSpace()) ? QChar(' ') : c;
  }
  while (digits.endsWith(' ')) digits.chop(1);
  return digits;
}

void TClaimDateEdit::SetBoxText(const QString& digits) {
  QString shown;
  int next = 0;
  for (const QChar p : FPattern) {
    if (p != '9') {
      shown += p;
    } else {
      const QChar c = next < digits.size() ? digits[next] : QChar(' ');
      shown += c.isSpace() ? QChar('_') : c;
      ++next;
    }
  }
  setText(shown);
}
