#include "app/claims/ClaimFormImage.h"

#include <QFont>
#include <QMap>
#include <QPainter>

#include "app/claims/ClaimBoxBinder.h"
#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimLineGrid.h"

namespace {

QRect PlaceRect(const TClaimBox& box) {
  return QRect(box.Place.Left, box.Place.Top, box.Place.Width, box.Place.Height);
}

// Short captions of the form locators, as the printed form labels them.
const char* Caption(int fl) {
  switch (fl) {
    case 3: return "3a PAT. CNTL # / b. MED. REC. #";
    case 4: return "4 TYPE OF BILL";
    case 5: return "5 FED. TAX NO.";
    case 6: return "6 STATEMENT COVERS PERIOD";
    case 8: return "8 PATIENT NAME";
    case 9: return "9 PATIENT ADDRESS";
    case 10: return "10 BIRTHDATE";
    case 11: return "11 SEX";
    case 12: return "12 ADMISSION DATE";
    case 18: return "CONDITION CODES";
    case 29: return "29 ACDT STATE";
    case 31: return "31 OCCURRENCE";
    case 35: return "35 OCCURRENCE SPAN";
    case 38: return "38 RESPONSIBLE PARTY";
    case 39: return "39 VALUE CODES";
    case 40: return "40 VALUE CODES";
    case 41: return "41 VALUE CODES";
    case 50: return "50 PAYER NAME";
    case 51: return "51 HEALTH PLAN ID";
    case 54: return "54 PRIOR PAYMENTS";
    case 55: return "55 EST. AMOUNT DUE";
    case 56: return "56 NPI";
    case 57: return "57 OTHER PRV ID";
    case 58: return "58 INSURED'S NAME";
    case 60: return "60 INSURED'S UNIQUE ID";
    case 61: return "61 GROUP NAME";
    case 62: return "62 INSURANCE GROUP NO.";
    case 63: return "63 TREATMENT AUTHORIZATION CODES";
    case 64: return "64 DOCUMENT CONTROL NUMBER";
    case 65: return "65 EMPLOYER NAME";
    case 69: return "69 ADMIT DX";
    case 70: return "70 PATIENT REASON DX";
    case 71: return "71 PPS CODE";
    case 72: return "72 ECI";
    case 74: return "74 PRINCIPAL PROCEDURE / OTHER PROCEDURE";
    case 76: return "76 ATTENDING";
    case 77: return "77 OPERATING";
    case 78: return "78 OTHER";
    case 79: return "79 OTHER";
    case 80: return "80 REMARKS";
    case 81: return "81CC";
    default: return nullptr;
  }
}

}  // namespace

void PaintClaimForm(QPainter& p, const QColor& ink) {
  p.save();
  p.fillRect(QRect(QPoint(0, 0), kClaimFormSize), Qt::white);
  QPen pen(ink);
  pen.setWidth(1);
  p.setPen(pen);
  p.drawRect(QRect(4, 4, kClaimFormSize.width() - 9, kClaimFormSize.height() - 20));

  // Every box in its printed frame; shaded rows in the form's shade.
  QMap<int, QRect> groups;
  for (const TClaimBox& box : ClaimBoxes()) {
    if (box.Place.Width <= 0) continue;
    const QRect r = PlaceRect(box);
    if (box.Shaded) p.fillRect(r, kClaimShadeColour);
    p.drawRect(r.adjusted(-1, -1, 0, 0));
    const int fl = QString::fromLatin1(box.Locator).toInt();
    groups[fl] = groups.contains(fl) ? groups[fl].united(r) : r;
  }

  // The service lines: 22 rows, every other one shaded, and the column rules.
  for (int row = 0; row < kClaimPageLines; ++row) {
    const QRect r(kClaimLineArea.left(), kClaimLineArea.top() + row * 17, kClaimLineArea.width(), 17);
    if (row % 2 == 1) p.fillRect(r, kClaimShadeColour);
    p.drawLine(r.bottomLeft(), r.bottomRight());
  }
  p.drawRect(kClaimLineArea.adjusted(-1, -1, 0, 0));
  int x = kClaimLineArea.left();
  for (int c = 0; c < kClaimLineColumns - 1; ++c) {
    x += TClaimLineGrid::kColumnWidths[c];
    p.drawLine(x, kClaimLineArea.top(), x, kClaimLineArea.bottom());
  }

  // Locator numbers and captions, small, at the top edge of each group.
  QFont small(QStringLiteral("Liberation Sans"));
  small.setPixelSize(7);
  small.setBold(true);
  p.setFont(small);
  for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
    const QRect& r = it.value();
    const char* caption = Caption(it.key());
    const QString text = caption ? QString::fromLatin1(caption) : QString::number(it.key());
    p.drawText(QPoint(r.left(), r.top() - 2), text);
  }
  // The totals line and the page footer.
  p.drawText(QPoint(60, 729), QStringLiteral("PAGE"));
  p.drawText(QPoint(132, 729), QStringLiteral("OF"));
  p.drawText(QPoint(400, 729), QStringLiteral("CREATION DATE"));
  p.drawText(QPoint(600, 729), QStringLiteral("TOTALS"));
  p.drawText(QPoint(12, 316), QStringLiteral("42 REV. CD.   43 DESCRIPTION"));
  p.drawText(QPoint(12, 1172), QStringLiteral("UB-04 CMS-1450"));
  p.restore();
}

const QImage& ClaimFormImage() {
  static const QImage image = [] {
    QImage img(kClaimFormSize, QImage::Format_RGB32);
    QPainter p(&img);
    PaintClaimForm(p);
    return img;
  }();
  return image;
}
