// The two pictures of the UB-04 (CMS-1450) form that the blank-paper report
// prints under its text: black and gray, 2522 x 3261 pixels, and red, 2551 x
// 3290 pixels, both at 300 dots per inch.
//
// No scan of the form ships with the program: the pictures are drawn by
// this code as the form reads. Every box of the form is a frame of its own
// on one grid (neighbours share their edges; the grouped boxes 12-15,
// ADMISSION, and 18-28, CONDITION CODES, stand inside the frame of their
// group), with its form-locator number and title in small type at its top,
// beside or above the values as the form prints them, and every label of
// the blank-paper layout prints inside its own box. The service lines are
// shaded every other line, line 23 (page, creation date, totals) is ruled
// off, and the form's name and certification line stand under the boxes.
//
// The boxes are given in band coordinates (1/96 inch from the band's
// corner). Each picture maps them so that, printed at the size the print
// dialog gives it (780 x 1004 or 790 x 1016 in 1/96 inch from the band's
// (13, -1)), every frame lies where UB04FormBoxes says. Each picture is drawn
// once per program run and shared; the first call needs the application's
// fonts (a QGuiApplication).
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

constexpr double kUB04FormImageDpi = 300;

// The black-and-gray (red = false) or red picture.
const QImage& UB04FormImage(bool red);
// The ink of each picture's frames and captions.
QColor UB04FormInk(bool red);
// The outer frame of the form in band coordinates, where the print dialog's
// sizes place it.
QRectF UB04FormOuterFrame();
// The part of the outer frame the boxes fill, without gaps or overlaps
// (boxes of a group fill their group's frame below its title); under it
// stands the form's name.
QRectF UB04FormBody();

// One box of the form as the pictures draw it, in band coordinates.
struct TUB04FormBox {
  QString Key;         // "1", "3a", "3b", ..., "81"; a group "12-15" or "18-28"
  QString Number;      // as printed ("b" for 3b); empty for a group
  QString Title;       // lines separated by '\n'; may be empty
  QString Group;       // Key of the group whose frame holds it, or empty
  QStringList Labels;  // the blank-paper labels printed into it
  // Its area: one rectangle, or two that meet where its edge steps (boxes 5
  // and 6, whose edge moves right on the sub-ID line of box 5).
  std::vector<QRectF> Area;
  // Where its number and title stand, then each of its column headings
  // ("FROM", "CODE", ...); one rectangle per block of text.
  std::vector<QRectF> Captions;
};

// Every box of the form: groups before the boxes they hold.
const std::vector<TUB04FormBox>& UB04FormBoxes();
