#include "app/output/HCFALabelRoom.h"

#include <QString>

#include <algorithm>
#include <map>

#include "app/output/HCFAFormImage.h"
#include "app/output/HCFALayout.h"

namespace {

// Distances in 1/96 inch: a frame's line and the white beside it; the white
// kept before a caption; half the white kept between two labels' rooms
// (enough for a reader to see two words).
constexpr double kFramePad = 0.75;
constexpr double kCaptionGap = 1;
constexpr double kLabelGap = 1.5;

// The line a label's text takes, in 1/96 inch below its top: from its
// capitals to its descenders in Arial 10 pt.
constexpr double kTextTop = 2, kTextBottom = 15;

struct TLinearMap {
  double Scale = 1, Offset = 0;
  double operator()(double v) const { return Scale * v + Offset; }
};

TLinearMap Fitted(const std::vector<std::pair<double, double>>& points) {
  double mx = 0, my = 0;
  for (const auto& [x, y] : points) mx += x, my += y;
  mx /= double(points.size());
  my /= double(points.size());
  double sxy = 0, sxx = 0;
  for (const auto& [x, y] : points) sxy += (x - mx) * (y - my), sxx += (x - mx) * (x - mx);
  const double scale = sxy / sxx;
  return {scale, my - scale * mx};
}

// The map from the blank-paper band onto the pre-printed band, across and
// down.
const std::pair<TLinearMap, TLinearMap>& PreprintedMap() {
  static const std::pair<TLinearMap, TLinearMap> map = [] {
    std::vector<std::pair<double, double>> across, down;
    for (int i = 0; i < kHCFALabelCount; ++i) {
      const THCFALabelSpec& b = kBlankPaperLabels[i];
      const THCFALabelSpec& p = kPreprintedLabels[i];
      across.push_back({b.Left + b.Width / 2.0, p.Left + p.Width / 2.0});
      down.push_back({double(b.Top), double(p.Top)});
    }
    return std::pair{Fitted(across), Fitted(down)};
  }();
  return map;
}

double Overlap(double a0, double a1, double b0, double b1) { return std::min(a1, b1) - std::max(a0, b0); }

// The labels of each box, by label name, and the box.
const std::map<QString, const TUB04FormBox*>& BoxOfLabels() {
  static const std::map<QString, const TUB04FormBox*> boxes = [] {
    std::map<QString, const TUB04FormBox*> all;
    for (const TUB04FormBox& box : UB04FormBoxes())
      for (const QString& label : box.Labels) all[label] = &box;
    return all;
  }();
  return boxes;
}

double RightOf(const THCFALabelSpec& s) { return s.Left + s.Width; }

// The room of one label inside its box's frame, clear of the captions on
// its line; a left-aligned label's starts at its left, a right-aligned
// one's ends at its right, so what fits there prints where it always did.
THCFARoom RoomInFrame(const THCFALabelSpec& spec, const TUB04FormBox& box, bool blankPaper) {
  const double k = blankPaper ? 1.0 : 120.0 / 96.0;  // layout units per 1/96 inch
  const auto place = [&](const QRectF& r) { return blankPaper ? r : HCFAPreprintedRect(r); };
  const double top = spec.Top + kTextTop * k, bottom = spec.Top + kTextBottom * k;
  const double centre = spec.Left + spec.Width / 2.0;
  QRectF frame = place(box.Area[0]);
  for (const QRectF& r : box.Area)
    if (Overlap(top, bottom, place(r).top(), place(r).bottom()) > Overlap(top, bottom, frame.top(), frame.bottom()))
      frame = place(r);
  // The label's own rectangle, less the layout's rounding at either end,
  // lies in its box as the form was laid out (the pre-printed layout was
  // laid out on the printed form, not on this picture).
  THCFARoom room{std::min(frame.left() + kFramePad * k, spec.Left + k),
                 std::max(frame.right() - kFramePad * k, RightOf(spec) - k)};
  for (const QRectF& caption : box.Captions) {
    const QRectF c = place(caption);
    if (Overlap(top, bottom, c.top(), c.bottom()) <= 0.5 * k) continue;
    // Never into the label's own rectangle: the form may print a number
    // in the corner of a value's cell (67), and the pre-printed layout knows
    // its form better than this picture does.
    if (c.center().x() >= centre)
      room.Right = std::min(room.Right, std::max(c.left() - kCaptionGap * k, RightOf(spec) - k));
    else
      room.Left = std::max(room.Left, std::min(c.right() + kCaptionGap * k, spec.Left + k));
  }
  if (spec.Alignment == TKRVAlignment::Left) room.Left = spec.Left;
  if (spec.Alignment == TKRVAlignment::Right) room.Right = RightOf(spec);
  return room;
}

// Two labels of one box on one line, `p` left of `q`, part where the one
// that is not anchored there gives way: at the left of a left-aligned `q`,
// the right of a right-aligned `p`, else the middle between them.
// The white between them is `gap` on either side of the cut, less where
// it would take from a label's own rectangle (less a unit, `k`).
void Part(const THCFALabelSpec& p, THCFARoom& pRoom, const THCFALabelSpec& q, THCFARoom& qRoom, double gap,
          double k) {
  const bool qAnchored = q.Alignment == TKRVAlignment::Left, pAnchored = p.Alignment == TKRVAlignment::Right;
  const double cut = qAnchored ? q.Left - gap : pAnchored ? RightOf(p) + gap : (RightOf(p) + q.Left) / 2.0;
  if (!pAnchored) pRoom.Right = std::min(pRoom.Right, std::max(cut - gap, std::min(RightOf(p) - k, cut - k / 4)));
  if (!qAnchored) qRoom.Left = std::max(qRoom.Left, std::min(cut + gap, std::max(q.Left + k, cut + k / 4)));
}

std::vector<THCFARoom> RoomsOf(const THCFALabelSpec* layout, bool blankPaper) {
  const double k = blankPaper ? 1.0 : 120.0 / 96.0;
  std::vector<THCFARoom> rooms;
  for (int i = 0; i < kHCFALabelCount; ++i) {
    const THCFALabelSpec& spec = layout[i];
    rooms.push_back(RoomInFrame(spec, *BoxOfLabels().at(QString::fromLatin1(spec.Name)), blankPaper));
  }
  // Labels on one line part where they are of one box, or where their rooms
  // would meet (the pre-printed layout's own rectangles may reach past the
  // picture's frames).
  const double line = (kTextBottom - kTextTop) * k;
  for (int i = 0; i < kHCFALabelCount; ++i) {
    const THCFALabelSpec& p = layout[i];
    const TUB04FormBox* box = BoxOfLabels().at(QString::fromLatin1(p.Name));
    for (int j = 0; j < kHCFALabelCount; ++j) {
      const THCFALabelSpec& q = layout[j];
      if (j == i || 2 * q.Left + q.Width <= 2 * p.Left + p.Width ||
          Overlap(p.Top, p.Top + line, q.Top, q.Top + line) <= line / 2)
        continue;
      const bool sameBox = BoxOfLabels().at(QString::fromLatin1(q.Name)) == box;
      if (sameBox || rooms[size_t(i)].Right + 2 * kLabelGap * k > rooms[size_t(j)].Left)
        Part(p, rooms[size_t(i)], q, rooms[size_t(j)], kLabelGap * k, k);
    }
  }
  return rooms;
}

}  // namespace

QRectF HCFAPreprintedRect(const QRectF& r) {
  const auto& [across, down] = PreprintedMap();
  return QRectF(QPointF(across(r.left()), down(r.top())), QPointF(across(r.right()), down(r.bottom())));
}

const std::vector<THCFARoom>& HCFALabelRooms(bool blankPaper) {
  static const std::vector<THCFARoom> blank = RoomsOf(kBlankPaperLabels, true);
  static const std::vector<THCFARoom> preprinted = RoomsOf(kPreprintedLabels, false);
  return blankPaper ? blank : preprinted;
}
