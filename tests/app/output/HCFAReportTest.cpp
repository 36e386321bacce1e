/*
 * Prints claims and the test pattern through the UB04 report and checks which text lands in which
 * label, and where on the sheet. Two functions work out the expected text of a label, one for a
 * claim filled with label names and one for the fixture claims, and shared helpers compare it with
 * the words of the PDF. Other tests read captions, margins and label positions straight from the
 * report after applying the ini settings or writing a page. Offsets, spacing and font come from
 * the ini file when settings are applied, so a test writes that file before it prints.
 */
#include "app/shell/ClaimState.h"
#include "app/output/HCFAReport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "OutputTestUtil.h"

namespace {

// The label texts the fill gives a record whose every box holds its label's
// name and whose 22 lines hold their labels' names.
TClaimRecord NameClaim() {
  TClaimRecord record;
  // With its label's name as its value, a box that ends up in the wrong label shows at once.
  // SetBox is checked so that an unknown control name fails here and not as an empty label later.
  for (const THCFAFieldSpec& f : kHCFABoxFields) {
    EXPECT_TRUE(record.SetBox(QLatin1String(f.Control), QLatin1String(f.Label))) << f.Control;
  }
  record.SetCreationDate("edt_CreationDate");
  // Exactly one full page of lines, which is why the expected page numbers are both 1.
  for (int slot = 0; slot < kHCFALinesPerPage; ++slot) {
    TClaimLine line;
    for (int c = 0; c < 8; ++c) line.SetCell(c, HCFALineLabel(c, slot));
    record.AppendLine(line);
  }
  return record;
}

// What each label of the name claim shows (page 1 of 1, punctuation on).
QString NameClaimText(const QString& label) {
  if (label == "lblCurPage" || label == "lblTotPage") return "1";
  // The cells hold names and not numbers, so the sums are zero; a zero sum prints as 0.00 with
  // zero dollar on and would be blank with it off.
  if (label == "lblTotalCharges" || label == "lblTotalNonCovChrg") return "0.00";  // zero dollar on
  if (label == "edt_CreationDate") return label;
  for (const THCFAFieldSpec& f : kHCFABoxFields) {
    // A name has no decimal point, so the amount rule adds .00 to it just as it turns 150 into
    // 150.00.
    if (label == QLatin1String(f.Label)) return f.Rule == kHCFARuleAmount ? label + ".00" : label;
  }
  for (int slot = 0; slot < kHCFALinesPerPage; ++slot) {
    for (int c = 0; c < 8; ++c) {
      // Columns 5 and 6 go through the amount format and are not cut; the other columns are cut to
      // the number of characters their label takes.
      if (HCFALineLabel(c, slot) == label) return c == 5 || c == 6 ? label + ".00" : label.left(HCFALineCut(c));
    }
  }
  // Fails the test instead of returning an empty text, which would look like a label that is meant
  // to be blank.
  ADD_FAILURE() << "unknown label " << label.toStdString();
  return {};
}

// The `full` fixture: each label's text, straight from the fixture's columns.
QString FullClaimText(const TClaimRecord& record, const QString& label, int32_t page = 1) {
  // FL99 and the two totals depend on this: they are filled on the last page and empty on the
  // pages before it.
  const bool last = page == record.PageCount();
  for (const THCFAFieldSpec& f : kHCFABoxFields) {
    if (label != QLatin1String(f.Label)) continue;
    const QString v = record.Box(QLatin1String(f.Control));
    if (label == "FL99" && !last) return {};
    return f.Rule == kHCFARuleAmount ? FormatPrintAmount(v.trimmed(), true, false) : v;
  }
  const auto lines = record.PageLines(page);
  for (int slot = 0; slot < kHCFALinesPerPage; ++slot) {
    for (int c = 0; c < 8; ++c) {
      if (HCFALineLabel(c, slot) != label) continue;
      // A page may hold fewer than 22 lines, and the labels of the unused slots are expected to be
      // empty.
      if (size_t(slot) >= lines.size()) return {};
      const QString v = lines[size_t(slot)].Cell(c);
      // Zero dollar is off here, so a cell holding 0.00 is expected to print nothing.
      return c == 5 || c == 6 ? FormatPrintAmount(v, true, false) : v.left(HCFALineCut(c));
    }
  }
  if (label == "lblCurPage") return QString::number(page);
  if (label == "lblTotPage") return QString::number(record.PageCount());
  if (label == "edt_CreationDate") return record.CreationDate();
  if (label == "lblTotalCharges")
    return last ? FormatPrintAmount(record.TotalChargesText(), true, false) : QString();
  if (label == "lblTotalNonCovChrg")
    return last ? FormatPrintAmount(record.TotalNonCovChargesText(), true, false) : QString();
  return {};
}

// The font that reports use when the ini file names none.
QFont ArialTen() {
  QFont f("Arial");
  f.setPointSize(10);
  return f;
}

TEST(HCFAReport, NameClaimPrintsEveryLabelAtItsPlace) {
  TOutputScratch scratch;
  scratch.ZeroDollar = true;
  TClaimRecord record = NameClaim();
  // Hands out a new source at each call, because a source moves on through its pages as it is
  // read.
  auto source = [&] { return std::make_unique<THCFARecordSource>(record); };
  // The helper returns how many labels it compared, so equality with the label count shows that
  // none was passed over.
  EXPECT_EQ(ExpectEveryLabelAtItsPlaceApart(scratch, false, source, NameClaimText, ArialTen()), kHCFALabelCount);
}

// Every fixture claim (the `full` one among them), every page: each value at its place.
TEST(HCFAReport, FixtureClaimsPrintEveryValueAtItsPlace) {
  TOutputScratch scratch;
  const QStringList files = ClaimFixtureFiles();
  // Makes sure the full claim is among the files; without it the count check at the end of the
  // loop would silently never run.
  ASSERT_TRUE(std::any_of(files.begin(), files.end(), [](const QString& f) { return f.endsWith("/full.json"); }));
  for (const QString& file : files) {
    TClaimRecord record;
    ASSERT_TRUE(LoadClaimJsonFile(file, record));
    for (int32_t page = 1; page <= record.PageCount(); ++page) {
      SCOPED_TRACE(file.toStdString() + " page " + std::to_string(page));
      // A source given a page number delivers that page alone, hence the single PDF page expected
      // for each pass.
      THCFARecordSource source(record, page);
      TqrHCFAForm report;
      report.ShowPunctuation = true;
      const QString pdf = scratch.Path(QFileInfo(file).baseName() + QString::number(page) + ".pdf");
      PrintToPdf(report, &source, pdf);
      EXPECT_TRUE(report.Problems.isEmpty()) << report.Problems.join("\n").toStdString();
      EXPECT_EQ(PdfPageCount(pdf), 1);
      // Values that the report had to shorten, by label, with the text really printed. The check
      // needs them because FullClaimText does not know about this shortening.
      std::map<QString, QString> cut;
      for (const auto& value : report.CutValues) cut[value.Label] = value.Printed;
      const int checked = ExpectEveryLabelAtItsPlace([&](int) { return pdf; }, kPreprintedLabels, 120,
                                                     [&](const QString& l) { return FullClaimText(record, l, page); },
                                                     ArialTen(), 0, 0, 0, &cut);
      if (file.endsWith("/full.json")) {
        // More labels than there are boxes must have been compared, so service lines, totals or
        // page numbers were covered too.
        EXPECT_GT(checked, kHCFABoxFieldCount);
      }
    }
  }
}

TEST(HCFAReport, ShiftsSpacingAndFontFromTheIniFile) {
  TOutputScratch scratch;
  scratch.ZeroDollar = true;
  scratch.WriteIni("[HCFAPos]\r\nX=5\r\nY=-2\r\n[VertSpace]\r\nValue=-8\r\n[Font]\r\nDefaultFace=Courier New\r\n"
                   "DefaultSize=8\r\nDefaultBold=1\r\n");
  TClaimRecord record = NameClaim();
  QFont courier("Courier New");
  courier.setPointSize(8);
  courier.setBold(true);
  auto source = [&] { return std::make_unique<THCFARecordSource>(record); };
  // The expected font and the 5, -2 and -8 repeat the ini values above; change them together.
  EXPECT_EQ(ExpectEveryLabelAtItsPlaceApart(scratch, false, source, NameClaimText, courier, 5, -2, -8),
            kHCFALabelCount);
  const QString pdf = scratch.Path("group0.pdf");
  // Every label in the ini's font: Courier New is Liberation Mono here.
  const QString expectedFont = RunTool("fc-match", {"-f", "%{postscriptname}", "Courier New:bold"});
  // A list with a single entry means that no label fell back to another font.
  EXPECT_EQ(PdfFonts(pdf), QStringList({expectedFont}));
}

// One step is 0.02 inch, or 1.44 points: 5 steps right make 7.2 points and 2 steps up make 2.88.
TEST(HCFAReport, ShiftMovesEveryValueBySevenPointTwoAndMinusTwoPointEightEight) {
  TOutputScratch scratch;
  TClaimRecord record = FixtureClaim("full");
  // Builds a new report for each print, so the ini file written between the two calls affects the
  // second one only.
  auto wordsOf = [&](const QString& name) {
    THCFARecordSource source(record, 1);
    TqrHCFAForm report;
    PrintToPdf(report, &source, scratch.Path(name));
    return PdfWords(scratch.Path(name));
  };
  const auto plain = wordsOf("plain.pdf");
  scratch.WriteIni("[HCFAPos]\nX=5\nY=-2\n");
  const auto shifted = wordsOf("shifted.pdf");
  // An ASSERT, because a lost or split word would make the comparison word by word meaningless.
  ASSERT_EQ(plain.size(), shifted.size());
  for (const TPdfWord& word : plain) {
    if (word.XMax > 600) continue;  // at the sheet's edge, narrower or cut when shifted
    const bool moved = std::any_of(shifted.begin(), shifted.end(), [&](const TPdfWord& w) {
      return w.Text == word.Text && std::fabs(w.XMin - word.XMin - 7.2) < 0.05 && std::fabs(w.YMin - word.YMin + 2.88) < 0.05;
    });
    EXPECT_TRUE(moved) << word.Text.toStdString() << " at " << word.XMin << "," << word.YMin;
  }
  const QString arial = RunTool("fc-match", {"-f", "%{postscriptname}", "Arial"});
  EXPECT_EQ(PdfFonts(scratch.Path("shifted.pdf")), QStringList({arial}));  // regular, not the built bold
}

TEST(HCFAReport, ShiftsBeyondTheDialogRangeAreClamped) {
  TOutputScratch scratch;
  scratch.WriteIni("[HCFAPos]\nX=80\nY=-90\n[VertSpace]\nValue=500\n");
  TqrHCFAForm report;
  report.ApplyPrintSettings();
  EXPECT_EQ(report.PrintSettings->FOffsetX, 80);  // the file's value is kept as read
  // Offsets stop at 35 steps either way, so 80 moves the margin 0.70 inch to 0.73, and -90 moves
  // the top margin to -0.65. The clamp works on use, while the settings object keeps what the file
  // says.
  EXPECT_NEAR(report.Report.LeftMarginInch, 0.03 + 35 * 0.02, 1e-9);
  EXPECT_NEAR(report.Report.TopMarginInch, 0.05 - 35 * 0.02, 1e-9);
  // Spacing 500 counts as 35 too: 1258 * (1 + 35 / 160) = 1533.1875 units.
  EXPECT_NEAR(report.Label("FL81D1")->Top, 1258 * (1 + 35 / 160.0), 1e-9);
}

TEST(HCFAReport, VerticalSpacingStretchesFromTheBandTop) {
  TOutputScratch scratch;
  for (int value : {8, -8}) {
    scratch.WriteIni(QByteArray("[VertSpace]\nValue=") + QByteArray::number(value));
    TqrHCFAForm report;
    report.ApplyPrintSettings();
    // A label 8 in below the band's top moves 0.4 in; one at the top stays.
    const double top = report.Label("FL01_1")->Top;
    // The label sits 18 units down, so 8 steps put it at 18.9 and -8 at 17.1. Only the top is
    // scaled; its left edge and height stay as designed.
    EXPECT_NEAR(top, 18 + 18 * value / 160.0, 1e-9);
    EXPECT_NEAR(960 * (1 + value / 160.0) - 960, value > 0 ? 48 : -48, 1e-9);  // 8 in = 960 units -> 0.4 in
    EXPECT_EQ(report.Label("FL01_1")->Left, 25);
    EXPECT_EQ(report.Label("FL01_1")->Height, 21);
  }
}

TEST(HCFAReport, TestPatternFillsEveryLabelOnceAndClearsTheFlag) {
  TOutputScratch scratch;
  ClaimState().TestPrint = true;
  TClaimRecord record = NameClaim();
  THCFARecordSource source(record);
  TqrHCFAForm report;
  const QString pdf = scratch.Path("test.pdf");
  // The pattern needs no claim, so the source may be null; the flag has to be set before the print
  // and is cleared by it.
  PrintToPdf(report, nullptr, pdf);
  EXPECT_FALSE(ClaimState().TestPrint);
  EXPECT_EQ(PdfPageCount(pdf), 1);
  int count = 0;
  for (const auto& w : PdfWords(pdf)) count += w.Text.count('X');
  EXPECT_EQ(count, 3 * kHCFALabelCount);
  // Each print clears the flag, so the last argument sets it again for every report the helper
  // prepares.
  EXPECT_EQ(ExpectEveryLabelAtItsPlaceApart(
                scratch, false, [] { return std::unique_ptr<IHCFAPrintSource>(); },
                [](const QString&) { return QString("XXX"); }, ArialTen(), 0, 0, 0,
                [](THCFAReport&) { ClaimState().TestPrint = true; }),
            kHCFALabelCount);
  // The next job prints the claim again.
  TqrHCFAForm next;
  PrintToPdf(next, &source, scratch.Path("next.pdf"));
  EXPECT_EQ(next.Label("FL01_1")->Caption, "FL01_1");
}

// A 45-line claim in the claim tables: pages of 22, 22 and 1 line.
TEST(HCFAReport, LongClaimPrintsThreePagesWithTotalsAsTheSettingSays) {
  // (database source: see HCFADatabaseSourceTest.cpp); the record source
  // prints the totals on the last page only, as the claim screens show them.
  TOutputScratch scratch;
  // The line amounts add up to 45 * 10.25 = 461.25 and the non-covered ones to 45 * 1 = 45.00.
  TClaimRecord record;
  record.SetBox("edt_01A", "PROVIDER");
  for (int i = 1; i <= 45; ++i) {
    TClaimLine line;
    line.SetCell(lcFL42, "0300");
    line.SetCell(lcFL45, "010124");
    line.SetCell(lcFL47, "10.25");
    line.SetCell(lcFL48, "1");
    record.AppendLine(line);
  }
  // Without a page number the source delivers the whole claim, here 3 pages.
  THCFARecordSource source(record);
  TqrHCFAForm report;
  report.ShowPunctuation = true;
  const QString pdf = scratch.Path("long.pdf");
  PrintToPdf(report, &source, pdf);
  ASSERT_EQ(PdfPageCount(pdf), 3);
  const auto words = PdfWords(pdf);
  // Pages count from 0, so index 2 is the last page.
  auto has = [&](int page, const QString& text) {
    return std::any_of(words.begin(), words.end(), [&](const TPdfWord& w) { return w.Page == page && w.Text == text; });
  };
  EXPECT_FALSE(has(0, "461.25"));
  EXPECT_FALSE(has(1, "461.25"));
  EXPECT_TRUE(has(2, "461.25"));
  EXPECT_TRUE(has(2, "45.00"));
}

// One input with its expected text with punctuation on and off; zeroDollar tells whether a zero
// amount is printed or left blank.
struct AmountCase {
  const char* value;
  const char* punctuated;
  const char* plain;
  bool zeroDollar;
};
// Missing decimals are filled up to two when there is no point or a single digit after it, but 5.
// and 150.505 stay as they are. With punctuation off, each point and comma becomes a space, so
// 1,250.5 gives 1 250 50. The zeros 0, 00, 0.00 and 0,00 are blank unless zero dollar is on,
// whereas 0.0 prints either way. Blank input gives empty text.
const AmountCase kAmountCases[] = {
    {"150", "150.00", "150 00", false},       {"150.5", "150.50", "150 50", false},
    {"150.505", "150.505", "150 505", false}, {"1,250.5", "1,250.50", "1 250 50", false},
    {".5", ".50", " 50", false},              {"5.", "5.", "5 ", false},
    {"0", "", "", false},                     {"00", "", "", false},
    {"0.00", "", "", false},                  {"0,00", "", "", false},
    {"0", "0.00", "0 00", true},              {"00", "0.00", "0 00", true},
    {"0.00", "0.00", "0 00", true},           {"0,00", "0.00", "0 00", true},
    {"0.0", "0.00", "0 00", false},           {"0.0", "0.00", "0 00", true},
    {"", "", "", true},                       {"  \t", "", "", false},
};

TEST(HCFAReport, FormatPrintAmountTable) {
  for (const AmountCase& c : kAmountCases) {
    EXPECT_EQ(FormatPrintAmount(c.value, true, c.zeroDollar), c.punctuated) << c.value;
    EXPECT_EQ(FormatPrintAmount(c.value, false, c.zeroDollar), c.plain) << c.value;
  }
}

TEST(HCFAReport, FormatAmountKeepsBlankTextAndTrimsAroundValues) {
  TqrHCFAForm report;
  report.ShowPunctuation = true;
  // Differs from FormatPrintAmount, which turns blank text into an empty string: the report's own
  // method returns blanks unchanged.
  EXPECT_EQ(report.FormatAmount("   "), "   ");
  EXPECT_EQ(report.FormatAmount("  12 "), "12.00");
}

TEST(HCFAReport, SumsAreTextInTheCLocaleWhateverTheUsersLocale) {
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German));
  // If this locale is not installed, setlocale changes nothing, and the checks then cover Qt's
  // default locale alone.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(FloatToText(1250.5), "1250.5");
  EXPECT_EQ(FloatToText(1250), "1250");
  // The double sum is 0.30000000000000004, so the text has to be rounded and not written at full
  // precision.
  EXPECT_EQ(FloatToText(0.1 + 0.2), "0.3");
  EXPECT_EQ(FloatToText(0), "0");
  // Both locales belong to the whole process and are put back, or later tests would run in German.
  std::setlocale(LC_NUMERIC, "C");
  QLocale::setDefault(before);
  EXPECT_EQ(FormatPrintAmount(FloatToText(1250), true, false), "1250.00");
}

TEST(HCFAReport, ClearLineLabelsLeavesTheTotalsLineRevenueCode) {
  TqrHCFAForm report;
  report.ClearLineLabels("-");
  EXPECT_EQ(report.Label("FL42A1")->Caption, "-");
  EXPECT_EQ(report.Label("FL49V")->Caption, "-");
  EXPECT_EQ(report.Label("lblTotalNonCovChrg")->Caption, "-");
  // Before a page is written, a caption holds its design text, here the label's own name, so this
  // shows that the label was not touched.
  EXPECT_EQ(report.Label("FL99")->Caption, "FL99");
  EXPECT_EQ(report.Label("iFL67")->Caption, "X");
}

TEST(HCFAReport, MoreThanTwentyTwoLinesOnAPageAreReported) {
  TOutputScratch scratch;
  TClaimRecord record;
  for (int i = 0; i < 23; ++i) {
    TClaimLine line;
    line.SetCell(lcFL45, "010124");
    line.Page = 1;
    record.Lines().push_back(line);
  }
  THCFARecordSource source(record);
  TqrHCFAForm report;
  PrintToPdf(report, &source, scratch.Path("23.pdf"));
  // Has to stop the test on failure, because the next line reads the first entry.
  ASSERT_EQ(report.Problems.size(), 1);
  EXPECT_TRUE(report.Problems[0].contains("23 service lines")) << report.Problems[0].toStdString();
}

TEST(HCFAReport, PaperSourceReachesThePrinterAsItsLowSixteenBits) {
  TOutputScratch scratch;
  for (int32_t source : {2000, -1, 0x10007}) {
    PrintEnvironment().PaperSource = source;
    TqrHCFAForm report;
    PrintToPdf(report, nullptr, scratch.Path("tray.pdf"));
    // 2000 and -1 come through unchanged, while 0x10007 loses its high bits and becomes 7.
    EXPECT_EQ(report.AppliedPaperSource, int(int16_t(source & 0xFFFF)));
    EXPECT_FALSE(report.PaperSourceSet);  // a PDF file has no trays
  }
}

TEST(HCFAReport, ScreenPrintOfANonLastPageHasNoTotalsNorTotalsLineCode) {
  TOutputScratch scratch;
  TClaimRecord record = FixtureClaim("lines23");
  ASSERT_EQ(record.PageCount(), 2);
  TqrHCFAForm report;
  THCFARecordSource first(record, 1);
  QStringList problems;
  // NextPage moves the source onto its page and has to come before ReadPage.
  ASSERT_TRUE(first.NextPage(problems));
  report.WritePage(first.ReadPage(true));
  EXPECT_EQ(report.Label("lblTotalCharges")->Caption, "");
  EXPECT_EQ(report.Label("FL99")->Caption, "");
  EXPECT_EQ(report.Label("lblCurPage")->Caption, "1");
  // The page total counts the whole claim even though this source delivers page 1 alone.
  EXPECT_EQ(report.Label("lblTotPage")->Caption, "2");
  THCFARecordSource last(record, 2);
  ASSERT_TRUE(last.NextPage(problems));
  report.WritePage(last.ReadPage(false));
  EXPECT_EQ(report.Label("FL99")->Caption, record.Box("edt_49A"));
  EXPECT_FALSE(report.Label("lblTotalCharges")->Caption.isEmpty());
  // The same report object wrote page 1 before, so a label without a line on page 2 must be
  // emptied and not keep its earlier text.
  EXPECT_EQ(report.Label("FL42B1")->Caption, "");
}

}  // namespace
