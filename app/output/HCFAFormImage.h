// The two pictures of the UB-04 (CMS-1450) form that the blank-paper report
// prints under its text: black and gray, 2522 x 3261 pixels, and red, 2551 x
// 3290 pixels, both at 300 dots per inch.
//
// No scan of the form ships with the program: the pictures are drawn by
// this code from the box geometry of the blank-paper layout (every box is
// framed around the labels that print into it, with its form-locator number
// and title above it), in the picture's own coordinates such that, printed
// at the size the print dialog gives it (780 x 1004 or 790 x 1016 in 1/96
// inch from the band's (13, -1)), each frame lies around its labels. Each
// picture is drawn once per program run and shared.
#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>

constexpr double kUB04FormImageDpi = 300;

// The black-and-gray (red = false) or red picture.
const QImage& UB04FormImage(bool red);
// The ink of each picture's frames.
QColor UB04FormInk(bool red);
// The outer frame of the form in band coordinates (1/96 inch), where the
// print dialog's sizes place it.
QRectF UB04FormOuterFrame();
