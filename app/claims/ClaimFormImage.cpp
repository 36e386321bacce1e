#include "app/claims/ClaimFormImage.h"

#include <algorithm>

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include "app/claims/ClaimBoxBinder.h"
#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimLineGrid.h"

namespace {

QRect PlaceRect(const TClaimBox& box) {
  return QRect(box.Place.Left, box.Place.Top, box.Place.Width, box.Place.Height);
}

// The captions the blank form prints, each where the boxes of this screen
// leave it room: above a box, or beside it where the form's row has no
// strip above. Two-line captions are two entries. Positions are the
// top-left corners of the texts; widths come from the caption font.
struct TCaptionPlace {
  const char* Text;
  int Left, Top;
};
constexpr int kLine = 8;  // the caption font's line pitch
const TCaptionPlace kCaptions[] = {
    // FL01-FL07
    {"1", 9, 22}, {"2", 280, 22}, {"3a PAT. CNTL #   b. MED. REC. #", 581, 9},
    {"4 TYPE", 841, 21}, {"OF BILL", 841, 21 + kLine},
    {"5 FED. TAX NO.", 549, 57},
    {"6 STATEMENT COVERS PERIOD", 659, 55}, {"FROM", 659, 55 + kLine}, {"THROUGH", 735, 55 + kLine},
    // FL08-FL09
    {"8 PATIENT NAME  a", 10, 93}, {"b", 12, 110},
    {"9 PATIENT ADDRESS  a", 345, 93}, {"b", 334, 110}, {"c", 690, 110}, {"d", 733, 110}, {"e", 852, 110},
    // FL10-FL30
    {"ADMISSION", 158, 125}, {"CONDITION CODES", 510, 125},
    {"10 BIRTHDATE", 15, 125 + kLine}, {"11 SEX", 106, 125 + kLine}, {"12 DATE", 141, 125 + kLine},
    {"13 HR", 204, 125 + kLine}, {"14 TYPE", 233, 125 + kLine}, {"15 SRC", 268, 125 + kLine},
    {"16 DHR", 301, 125 + kLine}, {"17 STAT", 333, 125 + kLine},
    {"18", 366, 125 + kLine}, {"19", 398, 125 + kLine}, {"20", 431, 125 + kLine}, {"21", 463, 125 + kLine},
    {"22", 496, 125 + kLine}, {"23", 528, 125 + kLine}, {"24", 560, 125 + kLine}, {"25", 593, 125 + kLine},
    {"26", 625, 125 + kLine}, {"27", 658, 125 + kLine}, {"28", 690, 125 + kLine},
    {"29 ACDT", 723, 125}, {"STATE", 723, 125 + kLine}, {"30", 757, 131},
    // FL31-FL37
    {"31 OCCURRENCE", 10, 162}, {"CODE", 10, 162 + kLine}, {"DATE", 45, 162 + kLine},
    {"32 OCCURRENCE", 118, 162}, {"CODE", 118, 162 + kLine}, {"DATE", 153, 162 + kLine},
    {"33 OCCURRENCE", 226, 162}, {"CODE", 226, 162 + kLine}, {"DATE", 261, 162 + kLine},
    {"34 OCCURRENCE", 333, 162}, {"CODE", 333, 162 + kLine}, {"DATE", 369, 162 + kLine},
    {"35 OCCURRENCE SPAN", 441, 162}, {"CODE", 441, 162 + kLine}, {"FROM", 476, 162 + kLine},
    {"THROUGH", 552, 162 + kLine},
    {"36 OCCURRENCE SPAN", 624, 162}, {"CODE", 624, 162 + kLine}, {"FROM", 660, 162 + kLine},
    {"THROUGH", 737, 162 + kLine},
    {"37", 808, 162},
    // FL38-FL41
    {"38", 463, 218},
    {"39 VALUE CODES", 473, 216}, {"CODE", 473, 216 + kLine}, {"AMOUNT", 540, 216 + kLine},
    {"40 VALUE CODES", 613, 216}, {"CODE", 613, 216 + kLine}, {"AMOUNT", 680, 216 + kLine},
    {"41 VALUE CODES", 753, 216}, {"CODE", 753, 216 + kLine}, {"AMOUNT", 820, 216 + kLine},
    // FL42-FL49: the headings of the service-line columns
    {"42 REV. CD.", 13, 308}, {"43 DESCRIPTION", 61, 308}, {"44 HCPCS / RATE / HIPPS CODE", 329, 308},
    {"45 SERV. DATE", 490, 308}, {"46 SERV. UNITS", 565, 308}, {"47 TOTAL CHARGES", 650, 308},
    {"48 NON-COVERED CHARGES", 757, 308}, {"49", 862, 308},
    // the totals line
    {"PAGE", 66, 721}, {"OF", 140, 721}, {"CREATION DATE", 420, 721}, {"TOTALS", 615, 721},
    // FL50-FL57
    {"50 PAYER NAME", 9, 737}, {"51 HEALTH PLAN ID", 257, 737},
    {"52 REL", 419, 735}, {"INFO", 419, 735 + kLine}, {"53 ASG.", 446, 735}, {"BEN.", 452, 735 + kLine},
    {"54 PRIOR PAYMENTS", 474, 737}, {"55 EST. AMOUNT DUE", 580, 737},
    {"56 NPI", 700, 738}, {"57", 700, 754}, {"OTHER", 700, 754 + kLine}, {"PRV ID", 700, 754 + 2 * kLine},
    // FL58-FL62
    {"58 INSURED'S NAME", 9, 809}, {"59 P.REL", 289, 809},
    {"60 INSURED'S UNIQUE ID", 322, 809}, {"61 GROUP NAME", 538, 809}, {"62 INSURANCE GROUP NO.", 699, 809},
    // FL63-FL65
    {"63 TREATMENT AUTHORIZATION CODES", 9, 881}, {"64 DOCUMENT CONTROL NUMBER", 343, 881},
    {"65 EMPLOYER NAME", 624, 881},
    // FL66-FL73
    {"67", 9, 949}, {"66", 1, 957}, {"DX", 10, 957}, {"68", 799, 951},
    {"69 ADMIT", 9, 984}, {"DX", 9, 984 + kLine}, {"70 PATIENT", 129, 984}, {"REASON DX", 129, 984 + kLine},
    {"71 PPS", 409, 984}, {"CODE", 409, 984 + kLine}, {"72", 506, 984}, {"ECI", 506, 984 + kLine},
    {"73", 787, 986},
    // FL74-FL75
    {"74 PRINCIPAL PROCEDURE", 9, 1003}, {"CODE", 9, 1003 + kLine}, {"DATE", 99, 1003 + kLine},
    {"a. OTHER PROCEDURE", 172, 1003}, {"CODE", 172, 1003 + kLine}, {"DATE", 261, 1003 + kLine},
    {"b. OTHER PROCEDURE", 336, 1003}, {"CODE", 336, 1003 + kLine}, {"DATE", 422, 1003 + kLine},
    {"c. OTHER PROCEDURE", 9, 1038}, {"CODE", 9, 1038 + kLine}, {"DATE", 99, 1038 + kLine},
    {"d. OTHER PROCEDURE", 174, 1038}, {"CODE", 174, 1038 + kLine}, {"DATE", 261, 1038 + kLine},
    {"e. OTHER PROCEDURE", 336, 1038}, {"CODE", 336, 1038 + kLine}, {"DATE", 422, 1038 + kLine},
    {"75", 498, 1002},
    // FL76-FL79
    {"76 ATTENDING  NPI", 550, 1005}, {"QUAL", 753, 1005}, {"LAST", 550, 1023}, {"FIRST", 743, 1023},
    {"77 OPERATING  NPI", 550, 1040}, {"QUAL", 753, 1040}, {"LAST", 550, 1058}, {"FIRST", 743, 1058},
    {"78 OTHER", 550, 1076}, {"NPI", 623, 1076}, {"QUAL", 753, 1076}, {"LAST", 550, 1094}, {"FIRST", 743, 1094},
    {"79 OTHER", 550, 1112}, {"NPI", 624, 1112}, {"QUAL", 753, 1112}, {"LAST", 550, 1130}, {"FIRST", 743, 1130},
    // FL80-FL81
    {"80 REMARKS", 10, 1077}, {"81CC", 270, 1076}, {"a", 283, 1076 + kLine}, {"b", 283, 1094}, {"c", 283, 1112},
    {"d", 283, 1130},
    {"UB-04 CMS-1450", 12, 1166},
};

QFont CaptionFont() {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(7);
  return font;
}

}  // namespace

void PaintClaimForm(QPainter& p, const QColor& ink, int layers) {
  p.save();
  p.fillRect(QRect(QPoint(0, 0), kClaimFormSize), Qt::white);
  QPen pen(ink);
  pen.setWidth(1);
  p.setPen(pen);
  const bool frames = (layers & flrFrames) != 0, fills = (layers & flrFills) != 0;
  // The border leaves the left margin to the line numbers and row letters.
  if (frames) p.drawRect(QRect(0, 4, kClaimFormSize.width() - 5, kClaimFormSize.height() - 20));

  // Every box in its printed frame; shaded rows in the form's shade.
  for (const TClaimBox& box : ClaimBoxes()) {
    if (box.Place.Width <= 0) continue;
    const QRect r = PlaceRect(box);
    if (box.Shaded && fills) p.fillRect(r, kClaimShadeColour);
    if (frames) p.drawRect(r.adjusted(-1, -1, 0, 0));
  }

  // The service lines: 22 rows, every other one shaded, and the column rules.
  for (int row = 0; row < kClaimPageLines; ++row) {
    const QRect r(kClaimLineArea.left(), kClaimLineArea.top() + row * kClaimLinePitch, kClaimLineArea.width(),
                  kClaimLinePitch);
    if (row % 2 == 1 && fills) p.fillRect(r, kClaimShadeColour);
    if (frames) p.drawLine(r.bottomLeft(), r.bottomRight());
  }
  if (frames) {
    p.drawRect(kClaimLineArea.adjusted(-1, -1, 0, 0));
    int x = kClaimLineArea.left();
    for (int c = 0; c < kClaimLineColumns - 1; ++c) {
      x += TClaimLineGrid::kColumnWidths[c];
      p.drawLine(x, kClaimLineArea.top(), x, kClaimLineArea.bottom());
    }
  }

  // The captions of the blank form.
  if (layers & flrCaptions) {
    p.setFont(CaptionFont());
    for (const TClaimFormCaption& caption : ClaimFormCaptions())
      p.drawText(caption.Rect, Qt::AlignLeft | Qt::AlignTop, caption.Text);
  }
  p.restore();
}

std::vector<TClaimFormCaption> ClaimFormCaptions() {
  const QFontMetrics metrics(CaptionFont());
  std::vector<TClaimFormCaption> captions;
  auto add = [&](const QString& text, int left, int top) {
    captions.push_back({text, QRect(left, top, metrics.horizontalAdvance(text), metrics.height())});
  };
  for (const TCaptionPlace& c : kCaptions) add(QString::fromLatin1(c.Text), c.Left, c.Top);
  // Each caption of the left margin ends two pixels before the frames of
  // its row, keeps a pixel clear of the form's border and stands level with
  // the row.
  auto margin = [&](const QString& text, int right, int rowTop, int rowHeight) {
    add(text, std::max(2, right - 2 - metrics.horizontalAdvance(text)), rowTop + (rowHeight - metrics.height() + 1) / 2);
  };
  for (int row = 0; row < kClaimPageLines; ++row)
    margin(QString::number(row + 1), kClaimLineArea.left() - 1, kClaimLineArea.top() + row * kClaimLinePitch,
           kClaimLinePitch);
  // The payer rows A, B and C of FL50-FL57, FL58-FL62 and FL63-FL65.
  for (const char* first : {"edt_50", "edt_58", "edt_63"})
    for (const char letter : {'A', 'B', 'C'})
      if (const TClaimBox* box = FindClaimBox(QString::fromLatin1(first) + QLatin1Char(letter)))
        margin(QString(QLatin1Char(letter)), box->Place.Left - 1, box->Place.Top, box->Place.Height);
  return captions;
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
