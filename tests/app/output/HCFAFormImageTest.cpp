// The blank-paper form picture read by its geometry: its boxes tile the
// form, meeting or nesting and never crossing; every label of the layout
// prints inside its own box, clear of the other boxes' numbers and titles;
// and the two pictures, placed and sized as the print dialog prints them,
// draw every frame where the boxes say and no line through any label's text.
#include "app/output/HCFAFormImage.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <map>
#include <set>

#include "OutputTestUtil.h"
#include "app/output/HCFALayout.h"
#include "app/output/HCFAReport.h"

namespace {

// The box a label prints into, from its name alone: the form locator its
// name carries ("FL01_2" 1, "FL761" 76, "iFL67A" 67, "FL81B3" 81), and the
// line-23 labels by the column they stand in.
QString BoxOfLabel(const QString& name) {
  static const std::map<QString, QString> kByName = {
      {"FL03a", "3a"},      {"FL03b", "3b"}, {"FL99", "42"},          {"lblCurPage", "43"},
      {"lblTotPage", "43"}, {"edt_CreationDate", "45"}, {"lblTotalCharges", "47"}, {"lblTotalNonCovChrg", "48"}};
  const auto named = kByName.find(name);
  if (named != kByName.end()) return named->second;
  const QString fl = name.startsWith('i') ? name.mid(1) : name;
  return QString::number(fl.mid(2, 2).toInt());
}

// Where a label's text prints, in band units (1/96 inch): across its width,
// less the layout's rounding to whole units at either end, and from the top
// of its capitals to the foot of its descenders in the layout's Arial 10 pt
// (13.33 units: ascent 0.905, cap height 0.716, descent 0.212 of it).
QRectF TextArea(const THCFALabelSpec& spec) { return QRectF(spec.Left + 1, spec.Top + 2, spec.Width - 2, 13); }

double AreaOf(const QRectF& r) { return r.isValid() ? r.width() * r.height() : 0; }

// The area two boxes (or a rectangle and a box) have in common; the
// rectangles of one box never overlap each other.
double Common(const std::vector<QRectF>& a, const std::vector<QRectF>& b) {
  double area = 0;
  for (const QRectF& x : a)
    for (const QRectF& y : b) area += AreaOf(x.intersected(y));
  return area;
}

double AreaOf(const std::vector<QRectF>& area) { return Common(area, area); }

bool Inside(const QRectF& r, const std::vector<QRectF>& area) { return Common({r}, area) >= AreaOf(r) - 1e-6; }

const TUB04FormBox* BoxWithKey(const QString& key) {
  for (const TUB04FormBox& box : UB04FormBoxes())
    if (box.Key == key) return &box;
  return nullptr;
}

TEST(UB04FormPicture, BoxesTileTheFormMeetingOrNestingNeverCrossing) {
  const std::vector<TUB04FormBox>& boxes = UB04FormBoxes();
  // Every form locator of the form has its box, under its own number.
  std::set<QString> numbers;
  for (const TUB04FormBox& box : boxes) numbers.insert(box.Number);
  for (int n = 1; n <= 81; ++n) {
    if (n == 3) continue;
    EXPECT_TRUE(numbers.count(QString::number(n))) << n;
  }
  EXPECT_TRUE(numbers.count("3a") && numbers.count("b"));

  const std::vector<QRectF> body = {UB04FormBody()};
  EXPECT_TRUE(UB04FormOuterFrame().contains(UB04FormBody()));
  double topLevel = 0;
  std::map<QString, double> inGroup;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const TUB04FormBox& a = boxes[i];
    SCOPED_TRACE(a.Key.toStdString());
    ASSERT_FALSE(a.Area.empty());
    for (const QRectF& r : a.Area) EXPECT_TRUE(Inside(r, body));
    if (a.Group.isEmpty()) topLevel += AreaOf(a.Area);
    else inGroup[a.Group] += AreaOf(a.Area);
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      const TUB04FormBox& b = boxes[j];
      if (Common(a.Area, b.Area) == 0) continue;  // apart, or sharing an edge
      // Overlapping only where the form nests a box in its group's frame.
      const bool aHoldsB = b.Group == a.Key && Common(a.Area, b.Area) == AreaOf(b.Area);
      const bool bHoldsA = a.Group == b.Key && Common(a.Area, b.Area) == AreaOf(a.Area);
      EXPECT_TRUE(aHoldsB || bHoldsA) << a.Key.toStdString() << " crosses " << b.Key.toStdString();
    }
  }
  // No gaps: the top-level boxes fill the body, a group's boxes fill its
  // frame below its title.
  EXPECT_DOUBLE_EQ(topLevel, AreaOf(UB04FormBody()));
  for (const auto& [key, area] : inGroup) {
    const TUB04FormBox* group = BoxWithKey(key);
    ASSERT_NE(group, nullptr) << key.toStdString();
    double childTop = 1e9;
    for (const TUB04FormBox& box : boxes)
      if (box.Group == key) childTop = std::min(childTop, box.Area[0].top());
    const QRectF frame = group->Area[0];
    EXPECT_DOUBLE_EQ(area, frame.width() * (frame.bottom() - childTop)) << key.toStdString();
    EXPECT_GT(childTop, frame.top() + group->Captions[0].height()) << key.toStdString();
  }
}

TEST(UB04FormPicture, EveryLabelPrintsInsideItsOwnBox) {
  std::map<QString, QString> listedIn;
  for (const TUB04FormBox& box : UB04FormBoxes()) {
    for (const QString& label : box.Labels) {
      EXPECT_TRUE(listedIn.emplace(label, box.Key).second) << label.toStdString() << " in two boxes";
    }
  }
  EXPECT_EQ(listedIn.size(), size_t(kHCFALabelCount));
  for (const THCFALabelSpec& spec : kBlankPaperLabels) {
    const QString name = QString::fromLatin1(spec.Name);
    const QString key = BoxOfLabel(name);
    EXPECT_EQ(listedIn[name], key) << spec.Name;
    const TUB04FormBox* box = BoxWithKey(key);
    ASSERT_NE(box, nullptr) << spec.Name;
    EXPECT_TRUE(Inside(TextArea(spec), box->Area)) << spec.Name << " outside box " << key.toStdString();
  }
}

// Each box's number and title stand at its top, inside it, crossed by no
// other frame; neither they nor the column headings lie under any label's
// text. Only 67 has no free corner: the form prints its number in the
// corner of the first code's cell.
TEST(UB04FormPicture, NumbersAndTitlesStandInTheirBoxesClearOfTheText) {
  for (const TUB04FormBox& box : UB04FormBoxes()) {
    SCOPED_TRACE(box.Key.toStdString());
    ASSERT_FALSE(box.Captions.empty());
    EXPECT_LT(box.Captions[0].top() - box.Area[0].top(), 2);
    for (const QRectF& caption : box.Captions) {
      EXPECT_FALSE(caption.isEmpty());
      EXPECT_TRUE(Inside(caption, box.Area));
      for (const TUB04FormBox& other : UB04FormBoxes()) {
        if (&other == &box || other.Key == box.Group) continue;
        EXPECT_EQ(Common({caption}, other.Area), 0) << "crossed by " << other.Key.toStdString();
      }
      for (const THCFALabelSpec& spec : kBlankPaperLabels) {
        if (box.Key == "67" && &caption == &box.Captions[0] && BoxOfLabel(spec.Name) == "67") continue;
        EXPECT_EQ(AreaOf(caption.intersected(TextArea(spec))), 0) << "under " << spec.Name;
      }
    }
  }
}

bool Inked(QRgb px, bool red) {
  const QColor c(px);
  return red ? c.red() > 150 && c.green() < 130 && c.blue() < 130 : c.lightness() < 120;
}

// The picture of one colour as the print dialog readies it: its pixels and
// the band rectangle it prints into.
struct TPrinted {
  QImage Picture;
  QRectF Band;
  QPointF PixelOf(QPointF band) const {
    return QPointF((band.x() - Band.left()) * Picture.width() / Band.width(),
                   (band.y() - Band.top()) * Picture.height() / Band.height());
  }
  bool InkNear(QPointF band, bool red) const {
    const QPoint at = PixelOf(band).toPoint();
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        const QPoint p = at + QPoint(dx, dy);
        if (Picture.valid(p) && Inked(Picture.pixel(p), red)) return true;
      }
    return false;
  }
};

TPrinted PrintedPicture(const char* colourCaption) {
  TOutputScratch scratch;
  TqrHCFAForm2 report;
  report.SelectBackground(colourCaption);  // what the print dialog does
  for (const TKRVReportImage* image : {report.bgred, report.bgblack})
    if (image->Visible) return {image->Picture, QRectF(image->Left, image->Top, image->Width, image->Height)};
  return {};
}

// The midpoints of a box's outline: of each side of its rectangles that
// is not shared by its own two rectangles.
std::vector<QPointF> OutlinePoints(const TUB04FormBox& box) {
  std::vector<QPointF> points;
  for (const QRectF& r : box.Area) {
    const QPointF mids[] = {{r.center().x(), r.top()},
                            {r.center().x(), r.bottom()},
                            {r.left(), r.center().y()},
                            {r.right(), r.center().y()}};
    for (const QPointF& m : mids) {
      const bool inner = Inside(QRectF(m - QPointF(0.75, 0.75), QSizeF(1.5, 1.5)), box.Area);
      if (!inner) points.push_back(m);
    }
  }
  return points;
}

TEST(UB04FormPicture, BothColoursDrawTheFramesWhereThePrintPutsThem) {
  const struct {
    const char* caption;
    bool red;
  } colours[] = {{"Black (gray)", false}, {"RED", true}};
  for (const auto& colour : colours) {
    SCOPED_TRACE(colour.caption);
    const TPrinted printed = PrintedPicture(colour.caption);
    ASSERT_FALSE(printed.Picture.isNull());
    for (const TUB04FormBox& box : UB04FormBoxes())
      for (const QPointF& m : OutlinePoints(box))
        EXPECT_TRUE(printed.InkNear(m, colour.red)) << box.Key.toStdString() << " at " << m.x() << "," << m.y();
    std::vector<QRectF> captions;
    for (const TUB04FormBox& box : UB04FormBoxes())
      captions.insert(captions.end(), box.Captions.begin(), box.Captions.end());
    for (const THCFALabelSpec& spec : kBlankPaperLabels) {
      const QRectF area = TextArea(spec);
      const QRect pixels = QRectF(printed.PixelOf(area.topLeft()), printed.PixelOf(area.bottomRight()))
                               .toRect()
                               .adjusted(1, 1, -1, -1);
      int crossed = 0;
      for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
          if (!Inked(printed.Picture.pixel(x, y), colour.red)) continue;
          const QPointF band(printed.Band.left() + (x + 0.5) * printed.Band.width() / printed.Picture.width(),
                             printed.Band.top() + (y + 0.5) * printed.Band.height() / printed.Picture.height());
          const bool caption = std::any_of(captions.begin(), captions.end(),
                                           [&](const QRectF& c) { return c.adjusted(-0.5, -0.5, 0.5, 0.5).contains(band); });
          crossed += !caption;
        }
      EXPECT_EQ(crossed, 0) << "a line through " << spec.Name;
    }
  }
}

}  // namespace
