// The picture of the blank UB-04 form under the boxes of the form-entry
// claim screen, 915 x 1180 pixels, drawn as vectors from the box table: a
// printed frame around every box, the shaded rows, the captions the blank
// form prints (form-locator numbers and titles, the column headings of the
// service lines, the sub-captions such as FROM / THROUGH or NPI / QUAL),
// each placed where the boxes leave it room, and the service-line area with
// its 22 rows. No picture file is needed; ClaimFormImage() renders it once
// into an image.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

class QPainter;

constexpr QSize kClaimFormSize(915, 1180);
// The service-line area of the picture (the page grid sits in it).
constexpr QRect kClaimLineArea(12, 319, 884, 397);

// A caption of the picture and the rectangle its text covers.
struct TClaimFormCaption {
  QString Text;
  QRect Rect;
};
// Every caption of the picture, in drawing order.
std::vector<TClaimFormCaption> ClaimFormCaptions();

// Draws the form on `painter` at the origin, in `ink` (the form's red by default).
void PaintClaimForm(QPainter& painter, const QColor& ink = QColor(237, 28, 36));
// The form drawn once into a 915 x 1180 image (cached).
const QImage& ClaimFormImage();
