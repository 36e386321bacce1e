#include "app/claims/ClaimDateEdit.h"

#include <QDate>
#include <QKeyEvent>

namespace {

// The places of a box mask ("!99/99/99;0;_" -> "99/99/99").
QString Places(const QString& boxMask) {
  QString places = boxMask.section(';', 0, 0);
  if (places.startsWith('!')) places.remove(0, 1);
  return places;
}

const QString kWidePlaces = QStringLiteral("99/99/9999");

// Eight digits MMDDYYYY whose year the two-digit form reads back the same.
bool KeepsInShortForm(const QString& digits) {
  if (digits.size() != 8 || digits.contains(' ')) return false;
  bool ok = false;
  const int year = digits.mid(4).toInt(&ok);
  if (!ok) return false;
  const int yy = year % 100;
  const int century = yy <= QDate::currentDate().year() % 100 ? 2000 : 1900;
  return year == century + yy;
}

// The places a box of places `narrow` shows `digits` in: a stored text
// longer than a six-digit box's places (an older file) shows whole.
QString PlacesFor(const QString& narrow, const QString& digits) {
  const int narrowPlaces = static_cast<int>(narrow.count('9'));
  return digits.size() > narrowPlaces && narrowPlaces == 6 ? kWidePlaces : narrow;
}

// `digits` in the places of `pattern`, "_" in the open ones.
QString FillPlaces(const QString& pattern, const QString& digits) {
  QString shown;
  int next = 0;
  for (const QChar p : pattern) {
    if (p != '9') {
      shown += p;
    } else {
      const QChar c = next < digits.size() ? digits[next] : QChar(' ');
      shown += c.isSpace() ? QChar('_') : c;
      ++next;
    }
  }
  return shown;
}

}  // namespace

QString ClaimDateShown(const QString& boxMask, const QString& digits) {
  return FillPlaces(PlacesFor(Places(boxMask), digits), digits);
}

TClaimDateEdit::TClaimDateEdit(const QString& boxMask, QWidget* parent)
    : QLineEdit(parent), FNarrow(Places(boxMask)), FPattern(FNarrow) {
  setInputMask(QtMask(boxMask));
}

QString TClaimDateEdit::QtMask(const QString& boxMask) {
  QString places = Places(boxMask);
  places.replace('9', '0');
  return places + ";_";
}

void TClaimDateEdit::UsePattern(const QString& places) {
  if (places == FPattern) return;
  FPattern = places;
  setInputMask(QtMask(places));
}

QString TClaimDateEdit::ShownDigits() const {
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

QString TClaimDateEdit::BoxText() const {
  const QString digits = ShownDigits();
  if (Widened() && FTypedWide && KeepsInShortForm(digits)) return digits.left(4) + digits.right(2);
  return digits;
}

void TClaimDateEdit::SetBoxText(const QString& digits) {
  FTypedWide = false;
  UsePattern(PlacesFor(FNarrow, digits));
  setText(FillPlaces(FPattern, digits));
}

void TClaimDateEdit::keyPressEvent(QKeyEvent* event) {
  const QString typed = event->text();
  const bool digit = typed.size() == 1 && typed[0].isDigit();
  const QString digits = ShownDigits();
  if (digit && !Widened() && FNarrow.count('9') == 6 && !hasSelectedText() && digits.size() == 6 &&
      !digits.contains(' ') && cursorPosition() >= displayText().size()) {
    // A seventh digit: the clerk is typing a four-digit year.
    SetBoxText(digits + typed);
    FTypedWide = true;
    // The caret after the seventh digit's place.
    for (int i = 0, n = 0; i < FPattern.size(); ++i)
      if (FPattern[i] == '9' && ++n == 7) setCursorPosition(i + 1);
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
  if (Widened() && event->isAccepted() && !event->text().isEmpty()) FTypedWide = true;
}

void TClaimDateEdit::focusOutEvent(QFocusEvent* event) {
  if (Widened()) {
    const QString digits = ShownDigits();
    if (FTypedWide && KeepsInShortForm(digits)) SetBoxText(digits.left(4) + digits.right(2));
    else if (digits.size() <= 6) SetBoxText(digits);
  }
  QLineEdit::focusOutEvent(event);
}
