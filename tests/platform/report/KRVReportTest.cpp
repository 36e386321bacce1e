#include "platform/report/KRVReport.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>

#include "platform/report/PdfTestUtil.h"

namespace {

// A report at 120 units per inch, margins 0.05 in (top) and 0.03 in (left).
struct ReportFixture : ::testing::Test {
  TKRVReport report;
  QTemporaryDir dir;
  QString pdf = dir.filePath("out.pdf");

  ReportFixture() {
    report.UnitsPerInch = 120;
    report.TopMarginInch = 0.05;
    report.LeftMarginInch = 0.03;
    report.Band.Width = 1016;
    report.Band.Height = 1300;
  }
  TKRVReportLabel& Add(const QString& name, double left, double top, double width, TKRVAlignment a) {
    TKRVReportLabel& l = report.Band.AddLabel(name);
    l.Left = left;
    l.Top = top;
    l.Width = width;
    l.Height = 21;
    l.Alignment = a;
    l.Caption = name;
    l.Font = QFont("Arial");
    l.Font.setPointSize(10);
    return l;
  }
  void Print() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    report.Print(printer);
  }
  // Points on the sheet of a design position.
  double X(double units) const { return (report.LeftMarginInch + units / 120) * 72; }
  double Y(double units) const { return (report.TopMarginInch + units / 120) * 72; }
};

TEST_F(ReportFixture, LabelsLandAtTheirPositionsWithTheirAlignment) {
  struct Case { const char* text; double left, top, width; TKRVAlignment a; char side; };
  const Case cases[] = {
      {"LeftText", 25, 18, 289, TKRVAlignment::Left, 'L'},
      {"Centred", 14, 159, 102, TKRVAlignment::Center, 'C'},
      {"1250.50", 731, 362, 108, TKRVAlignment::Right, 'R'},
      {"Bottom", 27, 1259, 276, TKRVAlignment::Left, 'L'},
  };
  for (const Case& c : cases) Add(c.text, c.left, c.top, c.width, c.a);
  Print();
  const auto words = PdfWords(pdf);
  QFont font("Arial");
  font.setPointSize(10);
  for (const Case& c : cases) {
    const double anchor = c.side == 'L' ? X(c.left) : c.side == 'R' ? X(c.left + c.width) : X(c.left + c.width / 2);
    TPdfHit hit = FindPrinted(words, 0, c.text, c.side, anchor, Y(c.top), font);
    EXPECT_TRUE(hit.Found) << c.text << " at " << hit.Left << "," << hit.Top << " expected " << anchor << ","
                           << Y(c.top);
  }
  EXPECT_EQ(PdfPageCount(pdf), 1);
}

TEST_F(ReportFixture, OneBandPerRowCopiesInPageOrderAndSkippedBands) {
  TKRVReportLabel& label = Add("row", 25, 18, 200, TKRVAlignment::Left);
  int row = 0;
  report.NextRow = [&] { return ++row <= 3; };
  report.BeforeBand = [&] {
    label.Caption = QString("Row%1").arg(row);
    return row != 2;  // the second row is skipped
  };
  report.Copies = 2;
  Print();
  EXPECT_EQ(report.PagesPrinted(), 4);
  const auto words = PdfWords(pdf);
  QStringList pages;
  for (const auto& w : words) pages << QString("%1:%2").arg(w.Page).arg(w.Text);
  EXPECT_EQ(pages, QStringList({"0:Row1", "1:Row1", "2:Row3", "3:Row3"}));
}

TEST_F(ReportFixture, EmptyDataPrintsOnceAndHooksRunInOrder) {
  Add("only", 25, 18, 200, TKRVAlignment::Left);
  QStringList calls;
  report.NextRow = [&] { calls << "row"; return false; };
  report.BeforePrint = [&] { calls << "job"; return true; };
  report.ApplyPrinterSettings = [&](QPrinter& p) {
    calls << "printer";
    EXPECT_EQ(p.pageLayout().pageSize().id(), QPageSize::Letter);
  };
  report.BeforeBand = [&] { calls << "band"; return true; };
  Print();
  EXPECT_EQ(calls, QStringList({"job", "printer", "row", "band"}));
  EXPECT_EQ(report.PagesPrinted(), 1);
}

TEST_F(ReportFixture, ACancelledJobWritesNothing) {
  Add("x", 25, 18, 200, TKRVAlignment::Left);
  report.BeforePrint = [] { return false; };
  Print();
  EXPECT_EQ(report.PagesPrinted(), 0);
  EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(ReportFixture, OpaqueLabelsPaintWhiteAndWordWrapBreaksLines) {
  // An opaque label over a black image hides the image inside its rectangle.
  report.UnitsPerInch = 96;
  TKRVReportImage& image = report.Band.AddImage("bg");
  image.Picture = QImage(96, 96, QImage::Format_RGB32);
  image.Picture.fill(Qt::black);
  image.Left = 0;
  image.Top = 0;
  image.Width = 192;
  image.Height = 192;
  image.Stretch = true;
  TKRVReportLabel& opaque = report.Band.AddLabel("op");
  opaque.Left = 48;
  opaque.Top = 48;
  opaque.Width = 48;
  opaque.Height = 48;
  opaque.Transparent = false;
  TKRVReportLabel& wrap = report.Band.AddLabel("wrap");
  wrap.Left = 300;
  wrap.Top = 300;
  wrap.Width = 40;
  wrap.Height = 17;
  wrap.WordWrap = true;
  wrap.Caption = "AAA BBB";
  wrap.Font = QFont("Arial");
  wrap.Font.setPointSize(10);
  Print();
  const QImage page = PdfPageImage(pdf, 0, 96);
  const QPoint origin(qRound(report.LeftMarginInch * 96), qRound(report.TopMarginInch * 96));
  EXPECT_EQ(page.pixelColor(origin + QPoint(20, 20)), QColor(Qt::black));
  EXPECT_EQ(page.pixelColor(origin + QPoint(72, 72)), QColor(Qt::white));
  const auto words = PdfWords(pdf);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_GT(words[1].YMin, words[0].YMin + 5);  // BBB on the next line
  const auto images = PdfImages(pdf);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_NEAR(images[0].XPpi, 48, 0.5);  // 96 pixels over 2 inches
}

TEST_F(ReportFixture, NothingIsDrawnOffTheSheet) {
  // A band moved far left: the text starting left of the sheet is cut at its
  // edge; poppler keeps only the glyphs that reach onto the sheet.
  report.LeftMarginInch = -0.5;
  Add("Offsheet", 0, 18, 200, TKRVAlignment::Left);
  Add("Onsheet", 200, 18, 200, TKRVAlignment::Left);
  Print();
  QStringList texts;
  for (const auto& w : PdfWords(pdf)) {
    texts << w.Text;
    EXPECT_GT(w.XMax, 0) << w.Text.toStdString();
  }
  EXPECT_TRUE(texts.contains("Onsheet"));
  EXPECT_FALSE(texts.join(' ').contains("Offs"));
}

TEST(ReportBand, FindAndSendToBack) {
  TKRVReportBand band;
  band.AddLabel("a");
  TKRVReportImage& image = band.AddImage("img");
  EXPECT_EQ(band.Find("img"), &image);
  EXPECT_EQ(band.FindLabel("img"), nullptr);
  EXPECT_NE(band.FindLabel("a"), nullptr);
  band.SendToBack(&image);
  EXPECT_EQ(band.Controls.front().get(), &image);
}

}  // namespace

namespace {

// A label given a room: what fits prints as built; a wider caption prints
// narrower at its anchor inside the room; one too wide even at the narrowest
// is cut to its first characters and the hook is told; a centred caption by
// the sheet's edge stays on the sheet.
TEST_F(ReportFixture, ACaptionWiderThanItsRoomPrintsNarrowerOrCutInsideIt) {
  struct Case {
    const char* text;
    double left, width, roomLeft, roomRight;
    TKRVAlignment a;
    const char* printed;  // what the reader finds
  };
  const Case cases[] = {
      {"Fits", 100, 200, 100, 300, TKRVAlignment::Left, "Fits"},
      {"WWWWWWWWWW", 100, 100, 100, 220, TKRVAlignment::Left, "WWWWWWWWWW"},      // 157 units wide: narrower
      {"MMMMMMMMMMMMMMMMMMMMMMMM", 400, 100, 400, 500, TKRVAlignment::Left, ""},  // cut
      {"CCCCCC", -20, 40, -200, 60, TKRVAlignment::Center, "CCCCCC"},  // half off the sheet as built
  };
  std::vector<QString> cut;
  report.CaptionCut = [&](const TKRVReportLabel& label, const QString& printed) {
    cut.push_back(label.Name + "=" + printed);
  };
  for (const Case& c : cases) {
    TKRVReportLabel& l = Add(c.text, c.left, 18 + 30 * double(&c - cases), c.width, c.a);
    l.Caption = c.text;
    l.SetRoom(c.roomLeft, c.roomRight);
    l.MinStretch = 0.6;
  }
  Print();
  const auto all = PdfWords(pdf);
  std::vector<TPdfWord> words;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto w = std::find_if(all.begin(), all.end(), [&](const TPdfWord& w) {
      return std::fabs(w.YMin - Y(18 + 30 * double(&c - cases))) < 1;
    });
    ASSERT_NE(w, all.end());
    words.push_back(*w);
    if (*c.printed) {
      EXPECT_EQ(w->Text, c.printed);
    } else {
      EXPECT_TRUE(w->Text.size() > 5 && QString(c.text).startsWith(w->Text) && w->Text != c.text) << w->Text.toStdString();
    }
    EXPECT_GE(w->XMin, std::max(0.0, X(c.roomLeft)) - 0.05);
    EXPECT_LE(w->XMax, X(c.roomRight) + 0.05);
    if (c.a == TKRVAlignment::Left) {
      EXPECT_NEAR(w->XMin, X(c.left), 0.05);  // at its anchor
    }
  }
  QImage device(1, 1, QImage::Format_RGB32);
  device.setDotsPerMeterX(qRound(72 / 0.0254));
  QFont font("Arial");
  font.setPointSize(10);
  font.setHintingPreference(QFont::PreferNoHinting);
  const QFontMetricsF points(font, &device);
  EXPECT_LT(words[1].XMax - words[1].XMin, points.horizontalAdvance(cases[1].text) - 10);  // narrower
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0], QString(cases[2].text) + "=" + words[2].Text);
}

}  // namespace
