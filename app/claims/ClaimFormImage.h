// The picture of the blank UB-04 form under the boxes of the form-entry
// claim screen, 915 x 1180 pixels, drawn as vectors from the box table: a
// printed frame around every box, the shaded rows, the captions the blank
// form prints (form-locator numbers and titles, the column headings of the
// service lines, the sub-captions such as FROM / THROUGH or NPI / QUAL,
// the line numbers and the payer row letters), each placed where the boxes
// leave it room off every frame line, and the service-line area with its 22
// rows. No picture file is needed; ClaimFormImage() renders it once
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
// The service-line area of the picture (the page grid sits in it) and the
// pitch of its 22 rows.
constexpr QRect kClaimLineArea(12, 319, 884, 397);
constexpr int kClaimLinePitch = 18;

// A caption of the picture and the rectangle its text covers.
struct TClaimFormCaption {
  QString Text;
  QRect Rect;
};
// Every caption of the picture, in drawing order: the form's printed
// captions, then the numbers 1-22 of the service lines and the letters A-C
// of the payer rows of FL50-FL65 in the left margin.
std::vector<TClaimFormCaption> ClaimFormCaptions();

// What of the form is drawn: the frames (the form's border, the box frames,
// the rules of the service lines), the fills of the shaded rows, the captions.
enum TClaimFormLayer { flrFrames = 1, flrFills = 2, flrCaptions = 4, flrAll = 7 };

// Draws the form (the layers of `layers`) on `painter` at the origin, in
// `ink` (the form's red by default).
void PaintClaimForm(QPainter& painter, const QColor& ink = QColor(237, 28, 36), int layers = flrAll);
// The form drawn once into a 915 x 1180 image (cached).
const QImage& ClaimFormImage();
