/*
 * Prints the claim form with its own background picture and checks what comes out. Two tests print
 * to a PDF and read back its pictures, pixels or words; the shift test prints nothing and reads
 * label and picture positions straight from the report. The background is chosen by caption with
 * SelectBackground before printing or applying settings.
 */
#include "app/shell/ClaimState.h"
#include "app/output/HCFAFormImage.h"

#include <gtest/gtest.h>

#include "OutputTestUtil.h"

namespace {

QFont ArialTen() {
  QFont f("Arial");
  f.setPointSize(10);
  return f;
}

// The caption is both the key given to SelectBackground and the name shown when a case fails.
struct BlankCase {
  const char* caption;
  bool red;
  int width, height;     // picture pixels
  double inchW, inchH;   // printed size
};
// Sizes divide by 96.0 because 780 / 96 in integers would give 8. The first picture comes to 2522
// / 8.125, about 310 pixels per inch.
const BlankCase kBlankCases[] = {
    {"Black (gray)", false, 2522, 3261, 780 / 96.0, 1004 / 96.0},
    {"RED", true, 2551, 3290, 790 / 96.0, 1016 / 96.0},
};

TEST(HCFABlankPaper, OnePictureOfTheChosenColourPerPageAtItsPlaceAndSize) {
  TOutputScratch scratch;
  TClaimRecord record = FixtureClaim("lines23");
  for (const BlankCase& c : kBlankCases) {
    SCOPED_TRACE(c.caption);
    THCFARecordSource source(record);
    TqrHCFAForm2 report;
    report.SelectBackground(c.caption);
    // The flag gives blank0.pdf and blank1.pdf, so the cases don't share a file.
    const QString pdf = scratch.Path(QString("blank%1.pdf").arg(c.red));
    PrintToPdf(report, &source, pdf);
    ASSERT_EQ(PdfPageCount(pdf), 2);
    const auto images = PdfImages(pdf);
    ASSERT_EQ(images.size(), 2u);
    for (int page = 0; page < 2; ++page) {
      EXPECT_EQ(images[size_t(page)].Page, page);
      EXPECT_EQ(images[size_t(page)].Width, c.width);
      EXPECT_EQ(images[size_t(page)].Height, c.height);
      // drawn at the print dialog's size: pixels over inches
      EXPECT_NEAR(images[size_t(page)].XPpi, c.width / c.inchW, 1);
      EXPECT_NEAR(images[size_t(page)].YPpi, c.height / c.inchH, 1);
    }
    // Place and colour: the form's outer frame, found on the rendered page,
    // lies where the picture's corner (0.03 + 13/96 in, 0.05 - 1/96 in)
    // puts it, in the picture's ink.
    const QImage page = PdfPageImage(pdf, 0, 96);
    const QRectF frame = UB04FormOuterFrame();
    // The page is rendered at 96 dpi, so inches times 96 are pixels: 0.03 in is 2.88.
    const QPoint corner(qRound(0.03 * 96 + frame.left()), qRound(0.05 * 96 + frame.top()));
    int found = 0;
    // One inked pixel among the nine is enough, which allows for a pixel of rounding either way.
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const QColor px = page.pixelColor(corner + QPoint(dx, dy) + QPoint(40, 0));  // along the top edge
        // value() is the largest of the three channels, so the black test fails on red ink, and
        // the red test fails on black ink and white paper.
        const bool inked = c.red ? (px.red() > 150 && px.green() < 140 && px.blue() < 140) : (px.value() < 120);
        found += inked;
      }
    }
    EXPECT_GT(found, 0) << "no " << c.caption << " frame at " << corner.x() << "," << corner.y();
    // nothing of the form left of the frame
    const QColor outside = page.pixelColor(corner + QPoint(-6, 20));
    EXPECT_GT(outside.lightness(), 245);
  }
}

TEST(HCFABlankPaper, ValuesAtTheirPositionsInNinetySixthsOfAnInch) {
  TOutputScratch scratch;
  scratch.ZeroDollar = true;
  TClaimRecord record;
  // Every box holds its own label's name, so a value printed in the wrong place can be recognised.
  for (const THCFAFieldSpec& f : kHCFABoxFields) record.SetBox(QLatin1String(f.Control), QLatin1String(f.Label));
  auto source = [&] { return std::make_unique<THCFARecordSource>(record); };
  auto expected = [](const QString& label) -> QString {
    for (const THCFAFieldSpec& f : kHCFABoxFields) {
      // Amounts without decimals are completed: "FL54A" would print as "FL54A.00".
      if (label == QLatin1String(f.Label)) return f.Rule == kHCFARuleAmount ? label + ".00" : label;
    }
    if (label == "lblCurPage" || label == "lblTotPage") return "1";
    return {};  // no lines
  };
  // The two extra labels are the page counters.
  EXPECT_EQ(ExpectEveryLabelAtItsPlaceApart(scratch, true, source, expected, ArialTen()), kHCFABoxFieldCount + 2);
}

TEST(HCFABlankPaper, ShiftsMoveThePictureWithTheTextSpacingMovesOnlyText) {
  TOutputScratch scratch;
  scratch.WriteIni("[HCFAPos]\nX=5\n[VertSpace]\nValue=8\n");
  TqrHCFAForm2 report;
  report.SelectBackground("RED");
  report.ApplyPrintSettings();
  EXPECT_NEAR(report.Report.LeftMarginInch, 0.13, 1e-9);
  EXPECT_EQ(report.bgred->Top, -1);
  // Still 13 with X=5: the shift goes into the margin, 0.03 + 0.10 in, which carries picture and
  // text together.
  EXPECT_EQ(report.bgred->Left, 13);
  EXPECT_EQ(report.bgred->Width, 790);
  EXPECT_FALSE(report.bgblack->Visible);
  // Spacing 8 stretches label tops by 1.05, here 974 to 1022.7, while the picture's Top stays put.
  EXPECT_NEAR(report.Label("FL81D1")->Top, 974 * 1.05, 1e-9);
  // Built as the design says: transparent labels, "99.99" in three of them.
  EXPECT_TRUE(report.Label("lblTotalCharges")->Transparent);
  EXPECT_EQ(report.Label("FL54A")->Caption, "99.99");
  TqrHCFAForm preprinted;
  EXPECT_FALSE(preprinted.Label("lblTotalCharges")->Transparent);
}

TEST(HCFABlankPaper, TestPatternOverThePicture) {
  TOutputScratch scratch;
  ClaimState().TestPrint = true;
  TqrHCFAForm2 report;
  report.SelectBackground("Black (gray)");
  const QString pdf = scratch.Path("test.pdf");
  PrintToPdf(report, nullptr, pdf);
  int xs = 0;
  for (const auto& w : PdfWords(pdf)) xs += w.Text.count('X');
  // Characters are counted, not words, so the result doesn't depend on how neighbouring patterns
  // are split into words.
  EXPECT_EQ(xs, 3 * kHCFALabelCount);
  EXPECT_EQ(PdfImages(pdf).size(), 1u);
}

}  // namespace
