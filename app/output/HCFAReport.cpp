/*
 * Prints claim pages on the two UB-04 layouts by writing text into a band of labels that the
 * report layer draws. Print connects the page source to the report, whose callbacks then read the
 * settings, choose the paper source and fill the labels before each band. A page travels as a
 * THCFAPage through WritePage into the captions, after which WideAmount decides whether it may
 * print. Labels, their built positions and their rooms are matched by index, so the order of the
 * layout table binds them together. Values cut while a page is drawn gather in FCut and become
 * messages when the next band starts or the job ends.
 */
#include "app/output/HCFAReport.h"

#include <QPrinter>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimRecord.h"
#include "app/claims/ClaimValueCheck.h"
#include "app/output/HCFAFormImage.h"
#include "app/output/HCFALabelRoom.h"
#include "app/output/PrintEnvironment.h"
#include "app/shell/Globals.h"

namespace {

// Report margins as built, in inches, and one shift step.
constexpr double kTopMarginInch = 0.05;
constexpr double kLeftMarginInch = 0.03;
constexpr double kStepInch = 0.02;

// Takes in tab, line ends and NUL as well as the blank. A no-break space has a higher code and
// stays in the text.
bool IsBlankOrControl(QChar c) { return c.unicode() <= ' '; }

// Device-mode paper-source number -> Qt's paper source; false when Qt has no
// source of that number.
bool BinToPaperSource(int bin, QPrinter::PaperSource& source) {
  // The two numberings run in step here with Qt's one lower: 7, the automatic source, becomes 6,
  // which is QPrinter::Auto. Above 11 the pattern breaks, so the other sources are mapped by name.
  if (bin >= 1 && bin <= 11) {
    source = QPrinter::PaperSource(bin - 1);
  } else if (bin == 14) {
    source = QPrinter::Cassette;
  } else if (bin == 15) {
    source = QPrinter::FormSource;
  } else if (bin == 256) {
    source = QPrinter::CustomSource;
  } else {
    // `source` is not written on this path, so a caller may read it only after a true result.
    return false;
  }
  return true;
}

}  // namespace

QString TrimControl(const QString& text) {
  qsizetype first = 0, last = text.size();
  while (first < last && IsBlankOrControl(text[first])) ++first;
  while (last > first && IsBlankOrControl(text[last - 1])) --last;
  // For text of blanks only, `first` has run up to `last`, so this takes zero characters.
  return text.mid(first, last - first);
}

QString FormatPrintAmount(const QString& value, bool showPunctuation, bool zeroDollar) {
  if (TrimControl(value).isEmpty()) return QString();
  if (value == "0.00" || value == "0,00" || value == "0" || value == "00") {
    if (!zeroDollar) return QString();
    return showPunctuation ? QStringLiteral("0.00") : QStringLiteral("0 00");
  }
  QString text = value;
  if (!text.contains('.')) text += QStringLiteral(".00");
  // In "1250.5" the point is at index 4 and the size is 6, so a zero is added to make "1250.50".
  // Text that just received ".00" does not match.
  if (text.indexOf('.') == text.size() - 2) text += '0';  // one digit after the point
  if (showPunctuation) return text;
  // Each mark gives way to one blank, so the length stays the same with or without punctuation:
  // "1,250.50" becomes "1 250 50".
  for (QChar& c : text) {
    if (c == '.' || c == ',') c = ' ';
  }
  return text;
}

QString FloatToText(double value) {
  // Negative zero compares equal to zero as well, so it does not come out as "-0".
  if (value == 0) return QStringLiteral("0");
  char buf[64];
  // Fifteen digits hide the binary rounding of a sum: 0.1 + 0.2 gives "0.3", not
  // 0.30000000000000004. to_chars uses no locale, so the separator does not follow the system's
  // settings.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  if (ec != std::errc()) return QStringLiteral("0");
  return QString::fromLatin1(buf, end - buf);
}

// ---- THCFAReport

THCFAReport::THCFAReport(const THCFALabelSpec* layout, double unitsPerInch, double bandWidth, double bandHeight)
    : FBlankPaper(layout == kBlankPaperLabels) {
  // FBlankPaper was settled by comparing the table's address, not its content. A copy of
  // kBlankPaperLabels would count as the pre-printed form and get that form's rooms.
  Report.UnitsPerInch = unitsPerInch;
  Report.TopMarginInch = kTopMarginInch;
  Report.LeftMarginInch = kLeftMarginInch;
  Report.Band.Width = bandWidth;
  Report.Band.Height = bandHeight;
  // FLabels keeps pointers to the band's labels, so they must stay where they are while the report
  // lives. Index i stands for the same label here, in FBuiltTops, in FBuiltSizes and in the list
  // of rooms.
  FLabels.reserve(kHCFALabelCount);
  for (int i = 0; i < kHCFALabelCount; ++i) {
    const THCFALabelSpec& spec = layout[i];
    TKRVReportLabel& label = Report.Band.AddLabel(QString::fromLatin1(spec.Name));
    label.Left = spec.Left;
    label.Top = spec.Top;
    label.Width = spec.Width;
    label.Height = spec.Height;
    label.Alignment = spec.Alignment;
    label.Transparent = (spec.Flags & kHCFAOpaque) == 0;
    label.WordWrap = (spec.Flags & kHCFAWordWrap) != 0;
    label.Caption = label.Name.startsWith(QLatin1String("iFL")) ? QStringLiteral("X") : label.Name;
    label.Font = QFont(QStringLiteral("Arial"));
    label.Font.setPointSize(10);
    FLabels.push_back(&label);
    FBuiltTops.push_back(spec.Top);
    FBuiltSizes.push_back(10);
  }
  // The callbacks capture `this`, so they are bound to this one object; a copied report would call
  // back into the first.
  Report.BeforePrint = [this] {
    QuickRepBeforePrint();
    return true;
  };
  Report.ApplyPrinterSettings = [this](QPrinter& printer) { QuickRepApplyPrinterSettings(printer); };
  Report.BeforeBand = [this] { return qrbMainBeforePrint(); };
  Report.CaptionCut = [this](const TKRVReportLabel& label, const QString& printed) {
    // Only a label's first report on a page is kept, so one box gives one message. FCut is emptied
    // between pages, so the same box can be named again for a later page.
    const bool told = std::any_of(FCut.begin(), FCut.end(), [&](const auto& cut) { return cut.first == label.Name; });
    if (!told) FCut.emplace_back(label.Name, printed);
  };
  UseRooms(true);
}

// The rooms belong to the form being printed and come in label order. MinStretch is set whether
// the rooms go on or off.
void THCFAReport::UseRooms(bool on) {
  const std::vector<THCFARoom>& rooms = HCFALabelRooms(FBlankPaper);
  for (size_t i = 0; i < FLabels.size(); ++i) {
    TKRVReportLabel& label = *FLabels[i];
    if (on) label.SetRoom(rooms[i].Left, rooms[i].Right);
    else label.ClearRoom();
    label.MinStretch = kHCFAMinStretch;
  }
}

QString THCFAReport::LabelTitle(const QString& labelName) const {
  for (const THCFAFieldSpec& field : kHCFABoxFields) {
    if (labelName != QLatin1String(field.Label)) continue;
    const TClaimBox* box = FindClaimBox(QLatin1String(field.Control));
    return "The Box : " + (box ? ClaimBoxTitle(*box) : QLatin1String(field.Column));
  }
  // A charge column by its title, any other by its number.
  const auto column = [](int c) {
    return c == lcFL47 || c == lcFL48 ? ChargeBoxTitle(c) : QString::number(42 + c);
  };
  for (int slot = 0; slot < kHCFALinesPerPage; ++slot)
    for (int c = 0; c < kClaimLineColumns; ++c)
      if (HCFALineLabel(c, slot) == labelName) return QStringLiteral("Line %1, Box ").arg(slot + 1) + column(c);
  // The totals line's labels (kHCFAPageLabels), in words.
  const QString totals = QStringLiteral("The totals line's ");
  if (labelName == QLatin1String("lblTotalCharges")) return totals + ChargeBoxTitle(lcFL47);
  if (labelName == QLatin1String("lblTotalNonCovChrg")) return totals + ChargeBoxTitle(lcFL48);
  if (labelName == QLatin1String("edt_CreationDate")) return totals + QStringLiteral("45 - Creation Date");
  return totals + (labelName == QLatin1String("lblCurPage") ? QStringLiteral("page number") : QStringLiteral("page count"));
}

// Quotes the full value from the label's caption and the page from FPageName, so it must run
// before the next page overwrites either.
void THCFAReport::TellCutValues() {
  for (const auto& [labelName, printed] : FCut) {
    const TKRVReportLabel* label = Label(labelName);
    const QString what = FPageName + LabelTitle(labelName) + " holds " + CheckQuoted(label ? label->Caption : QString()) +
                         ", which is wider than its box: it was cut at the box's edge to " + CheckQuoted(printed) + ".";
    Problems << what;
    CutValues.push_back({labelName, printed});
  }
  FCut.clear();
}

THCFAReport::~THCFAReport() = default;

TKRVReportLabel* THCFAReport::Label(const QString& name) const { return Report.Band.FindLabel(name); }

void THCFAReport::Print(QPrinter& printer) {
  Problems.clear();
  FHasPage = false;
  if (Source) {
    // FHasPage keeps the source's answer for FillFromClaim, which reads a page only after NextPage
    // has reached one.
    Report.NextRow = [this] { return FHasPage = Source->NextPage(Problems); };
  } else {
    Report.NextRow = nullptr;
  }
  FCut.clear();
  CutValues.clear();
  Report.Print(printer);
  // The last page has no band after it to report its cuts, so they are told here.
  TellCutValues();
}

void THCFAReport::QuickRepBeforePrint() {
  ApplyPrintSettings();
  TPrintEnvironment& env = PrintEnvironment();
  // Without a ZeroDollar hook the global keeps its value. Without a CheckChargesTotals hook the
  // totals are asked for page by page.
  gPrintZeroDollar = env.ZeroDollar ? env.ZeroDollar() : gPrintZeroDollar;
  TotalsPerClaim = env.CheckChargesTotals && env.CheckChargesTotals();
}

void THCFAReport::ApplyPrintSettings() {
  PrintSettings = std::make_unique<THCFAPrintSettings>(SettingsFileName.isEmpty() ? HCFAPosFilePath()
                                                                                  : SettingsFileName);
  if (HeldSettings) PrintSettings->TakeValues(*HeldSettings);
  const THCFAPrintSettings& s = *PrintSettings;
  const int x = std::clamp(s.FOffsetX, -kHCFAMaxStep, kHCFAMaxStep);
  const int y = std::clamp(s.FOffsetY, -kHCFAMaxStep, kHCFAMaxStep);
  const int space = std::clamp(s.FVertSpace, -kHCFAMaxStep, kHCFAMaxStep);
  // The shift is added to the margin set by the constructor, so it counts on running once per
  // report object. Five steps to the right give 0.03 + 5 * 0.02 = 0.13 inch, and the limit of 35
  // steps is 0.7 inch.
  if (x != 0) Report.LeftMarginInch += x * kStepInch;
  if (y != 0) Report.TopMarginInch += y * kStepInch;
  for (size_t i = 0; i < FLabels.size(); ++i) {
    TKRVReportLabel& label = *FLabels[i];
    // The settings font replaces the label's font as a whole, so bold set in the form constructors
    // lasts only until this point.
    QFont font = s.FFont;
    // pointSize() is -1 for a font sized in pixels, and the size set below must be above zero.
    double size = std::max(1, font.pointSize());
    if (FBuiltSizes[i] != 10) size += FBuiltSizes[i] - 10;
    font.setPointSizeF(std::max(1.0, size));
    label.Font = font;
    // Worked out from the built top, so repeated calls do not add up. Lower labels move further:
    // with 4 steps a top of 800 goes to 800 + 100 * 0.2 = 820, and a top of 80 to 82.
    if (space != 0) label.Top = FBuiltTops[i] + (FBuiltTops[i] / 8) * (space * 0.05);
  }
}

bool THCFAReport::qrbMainBeforePrint() {
  TellCutValues();  // of the page before
  if (TestPrintRequested()) {
    FillTestPattern();
    return true;
  }
  // A test pattern takes the rooms away, so a claim page that follows must put them back.
  UseRooms(true);
  return FillFromClaim();
}

void THCFAReport::QuickRepApplyPrinterSettings(QPrinter& printer) {
  // A device mode holds its paper source as a signed 16-bit number, so only the low half counts:
  // 0x10007 gives 7, and 0xFFFF gives -1, which has no Qt source.
  AppliedPaperSource = int(int16_t(uint16_t(uint32_t(PrintEnvironment().PaperSource) & 0xFFFF)));
  // Reset before the early return, so an earlier job's result does not remain.
  PaperSourceSet = false;
  QPrinter::PaperSource source;
  // A number Qt does not know, and PDF output, keep the printer's default.
  if (printer.outputFormat() != QPrinter::NativeFormat || !BinToPaperSource(AppliedPaperSource, source)) return;
  printer.setPaperSource(source);
  PaperSourceSet = true;
}

void THCFAReport::FillTestPattern(const QString& text) {
  for (TKRVReportLabel* label : FLabels) label->Caption = text;
  UseRooms(false);
  // Ends the request, so the pattern fills one band and the next one takes the claim path.
  ClearTestPrint();
}

// Every name used here must be a label of the band, because the result of Label is used without a
// test.
void THCFAReport::ClearLineLabels(const QString& text) {
  for (int slot = 0; slot < kHCFALinesPerPage; ++slot) {
    for (int column = 0; column < 8; ++column) Label(HCFALineLabel(column, slot))->Caption = text;
  }
  for (const char* name : kHCFAPageLabels) Label(QLatin1String(name))->Caption = text;
}

QString THCFAReport::FormatAmount(const QString& value) const {
  // FormatPrintAmount recognises zero by comparing whole strings, so " 0.00 " must lose its blanks
  // first. A value of blanks only is returned as it came.
  const QString t = TrimControl(value);
  if (t.isEmpty()) return value;
  return FormatPrintAmount(t, ShowPunctuation, gPrintZeroDollar);
}

bool THCFAReport::FillFromClaim() {
  // With no source the labels print as they stand, so the answer is true. With a source but no
  // current page it is false.
  if (!Source || !FHasPage) return Source == nullptr;
  const THCFAPage page = Source->ReadPage(TotalsPerClaim);
  // Must come before WideAmount, which measures the captions and quotes FAmounts. A refused page
  // leaves its captions in place until the next page is written.
  WritePage(page);
  // Kept in a member because cuts on this page are told only after it is drawn, when `page` is
  // gone.
  FPageName = (page.ClaimName.isEmpty() ? QString() : page.ClaimName + QStringLiteral(": ")) +
              QStringLiteral("Page %1: ").arg(page.CurPage);
  // A page with an amount wider than its box is not printed, rather than
  // with the amount over the next box (a claim stored by other software;
  // the save refuses such amounts).
  const QString fault = WideAmount();
  if (fault.isEmpty()) return true;
  const QString what = QStringLiteral("Page %1 was not printed: ").arg(page.CurPage) + fault;
  Problems << (page.ClaimName.isEmpty() ? what : page.ClaimName + QStringLiteral(": ") + what);
  return false;
}

// Turns the width into points and rounds down to whole digits. On the 96-unit layout a label 80
// wide is 60 pt, and 60 / 5.56 = 10.79 gives 10 places. The font chosen in the settings does not
// change the result.
int THCFAReport::AmountPlaces(const TKRVReportLabel& label) const {
  // The form's design type, Arial 10 pt, sets a digit (the widest
  // character of an amount) 5.56 pt wide.
  return static_cast<int>(label.Width / Report.UnitsPerInch * 72.0 / 5.56);
}

// Measures the formatted caption but quotes the amount as the page held it. With 10 places,
// 1234567.5 prints as "1234567.50" and just fits, while 12345678.5 needs 11 and is refused.
QString THCFAReport::WideAmount() const {
  const auto wide = [this](const QString& labelName) {
    const TKRVReportLabel* label = Label(labelName);
    return label && label->Caption.size() > AmountPlaces(*label);
  };
  const auto message = [this](const QString& labelName) {
    return AmountPlacesMessage(LabelTitle(labelName), FAmounts.value(labelName), AmountPlaces(*Label(labelName)), true);
  };
  for (const THCFAFieldSpec& field : kHCFABoxFields)
    if (field.Rule == kHCFARuleAmount && wide(QLatin1String(field.Label))) return message(QLatin1String(field.Label));
  for (int slot = 0; slot < kHCFALinesPerPage; ++slot)
    for (const int column : {int(lcFL47), int(lcFL48)})
      if (wide(HCFALineLabel(column, slot))) return message(HCFALineLabel(column, slot));
  for (const char* labelName : {"lblTotalCharges", "lblTotalNonCovChrg"})
    if (wide(QLatin1String(labelName))) return message(QLatin1String(labelName));
  return QString();
}

QString THCFAReport::AmountCaption(const QString& labelName, const QString& value) {
  FAmounts.insert(labelName, value);
  return FormatAmount(value);
}

// Writes every box, line and totals label anew, empty ones included, since the labels are reused
// and would otherwise show the page before.
void THCFAReport::WritePage(const THCFAPage& page) {
  FAmounts.clear();
  for (const THCFAFieldSpec& field : kHCFABoxFields) {
    QString text = page.Box ? page.Box(field) : QString();
    if (field.Rule == kHCFARuleAmount) text = AmountCaption(QLatin1String(field.Label), text);
    if (field.Rule == kHCFARuleNoSlashes && page.FromDatabase) text.remove('/');
    Label(QLatin1String(field.Label))->Caption = text;
  }
  if (!page.HasLines) {
    // The early return leaves the totals empty as well, even when PrintTotals is set.
    ClearLineLabels(QString());
    return;
  }
  if (page.Lines.size() > size_t(kHCFALinesPerPage)) {
    const QString what =
        QStringLiteral("Page %1 holds %2 service lines; only %3 fit on a page, so lines %4 to %2 were not printed.")
            .arg(page.CurPage)
            .arg(page.Lines.size())
            .arg(kHCFALinesPerPage)
            .arg(kHCFALinesPerPage + 1);
    Problems << (page.ClaimName.isEmpty() ? what : page.ClaimName + QStringLiteral(": ") + what);
  }
  for (int slot = 0; slot < kHCFALinesPerPage; ++slot) {
    for (int column = 0; column < 8; ++column) {
      QString text;
      if (size_t(slot) < page.Lines.size()) {
        text = page.Lines[size_t(slot)][size_t(column)];
        // The charge columns are formatted before any cut, because the formatting looks at where
        // the point stands. Amounts that do not come from the claim tables keep their full length
        // for WideAmount to judge.
        if (column == 5 || column == 6) {
          text = AmountCaption(HCFALineLabel(column, slot), text);
          if (page.FromDatabase) text = text.left(HCFALineCut(column));
        } else {
          text = text.left(HCFALineCut(column));
        }
      }
      Label(HCFALineLabel(column, slot))->Caption = text;
    }
  }
  Label(QStringLiteral("lblCurPage"))->Caption = page.CurPage;
  Label(QStringLiteral("lblTotPage"))->Caption = page.TotPage;
  Label(QStringLiteral("edt_CreationDate"))->Caption = page.CreationDate;
  Label(QStringLiteral("lblTotalCharges"))->Caption =
      page.PrintTotals ? AmountCaption(QStringLiteral("lblTotalCharges"), page.TotalCharges) : QString();
  Label(QStringLiteral("lblTotalNonCovChrg"))->Caption =
      page.PrintTotals ? AmountCaption(QStringLiteral("lblTotalNonCovChrg"), page.TotalNonCovCharges) : QString();
}

// ---- the two forms

TqrHCFAForm::TqrHCFAForm() : THCFAReport(kPreprintedLabels, 120, 1016, 1300) {
  for (TKRVReportLabel* label : Labels()) label->Font.setBold(true);
}

TqrHCFAForm2::TqrHCFAForm2() : THCFAReport(kBlankPaperLabels, 96, 813, 1008) {
  for (TKRVReportLabel* label : Labels()) {
    if (label->Name.startsWith(QLatin1String("iFL"))) label->Font.setBold(true);
  }
  // Sample text that stands until the first page is written.
  for (const char* name : {"FL47A", "FL48A", "FL54A"}) Label(QLatin1String(name))->Caption = QStringLiteral("99.99");
  auto place = [this](const char* name, bool red) {
    TKRVReportImage& image = Report.Band.AddImage(QLatin1String(name));
    image.Picture = UB04FormImage(red);
    image.PictureDotsPerInch = kUB04FormImageDpi;
    image.Left = 13;
    image.Top = -1;
    // Turns pixels into layout units: a picture as many pixels wide as its dots per inch comes to
    // 96 units, one inch. SelectBackground later replaces this with fixed sizes.
    image.Width = image.Picture.width() * 96.0 / kUB04FormImageDpi;  // auto-size as built
    image.Height = image.Picture.height() * 96.0 / kUB04FormImageDpi;
    image.Stretch = true;
    image.Center = true;
    return &image;
  };
  bgblack = place("bgblack", false);
  bgred = place("bgred", true);
  // bgblack, bgred, then the labels
  Report.Band.SendToBack(bgred);
  // The image sent back last lies deepest, so this order puts bgblack beneath bgred.
  Report.Band.SendToBack(bgblack);
}

void TqrHCFAForm2::SelectBackground(const QString& colourCaption) {
  const bool black = colourCaption == QLatin1String("Black (gray)");
  TKRVReportImage* hidden = black ? bgred : bgblack;
  TKRVReportImage* shown = black ? bgblack : bgred;
  hidden->Visible = false;
  Report.Band.SendToBack(hidden);
  shown->Visible = true;
  // Sizes are in 1/96 inch, so 780 is 8.125 inches. With Stretch on, the picture is scaled to
  // them.
  shown->Width = black ? 780 : 790;
  shown->Height = black ? 1004 : 1016;
}
