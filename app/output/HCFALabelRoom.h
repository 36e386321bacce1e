// Where the text of each label of the two UB-04 layouts may print across
// the band: its room. A value wider than its room is drawn narrower, down
// to kHCFAMinStretch of its width, and what is still too wide is cut at the
// room's edge (the report layer's room, platform/report/KRVReport.h).
//
// A label's room lies inside the frame of its box (UB04FormBoxes: the
// rectangle of the box on the label's line) or its own rectangle (less the
// layout's rounding of a unit at either end), clear of the frame's line,
// clear of the box's number, title and column headings that stand on the
// label's line (FL76's "FIRST"), and short of the labels of the same box on
// that line: two labels side by side share the space between their
// rectangles at its middle (FL764 LAST and FL765 FIRST). Rooms of two
// labels never overlap, so no value prints over another box or column.
//
// The pre-printed form is the same form: its boxes are the picture's boxes
// carried onto the pre-printed layout by the linear map that best takes the
// blank-paper labels onto the pre-printed ones (least squares over the 434
// labels' centres and tops), and its labels take their rooms among them by
// the same rule.
#pragma once

#include <QRectF>

#include <vector>

// The narrowest a value is drawn, as a share of its width: Arial condensed
// to this still reads letter by letter at 10 pt.
constexpr double kHCFAMinStretch = 0.6;

struct THCFARoom {
  double Left, Right;  // across the band, in the layout's units
};

// One room per label of the layout (blank paper: kBlankPaperLabels, 1/96
// inch; else kPreprintedLabels, 1/120 inch), in the layout's order.
const std::vector<THCFARoom>& HCFALabelRooms(bool blankPaper);

// A rectangle of the form picture's band (1/96 inch) where it stands on the
// pre-printed layout (1/120 inch).
QRectF HCFAPreprintedRect(const QRectF& blankPaperRect);
