// Helpers of the claim-output tests: a scratch folder that stands for the
// program's folder (so "HCFAPos.ini" is the test's own), settings readers
// that answer what the test says, the fixture claims, and where a label's
// text must land on the PDF sheet.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <vector>

#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimFixture.h"
#include "app/claims/ClaimSession.h"
#include "app/claims/ClaimStore.h"
#include "app/claims/ClaimTestDatabase.h"  // the claim tests' scratch database and fixture folder
#include "app/output/HCFALabelRoom.h"
#include "app/output/HCFALayout.h"
#include "app/output/HCFAPrintSource.h"
#include "app/output/HCFAReport.h"
#include "app/output/PrintEnvironment.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/Globals.h"
#include "platform/report/PdfTestUtil.h"

inline TClaimRecord FixtureClaim(const QString& name) {
  TClaimRecord record;
  QString error;
  EXPECT_TRUE(LoadClaimJsonFile(QDir(ClaimFixtureFolder()).filePath(name + ".json"), record, &error))
      << error.toStdString();
  return record;
}

// The program's folder in a scratch folder, the print readers scripted.
class TOutputScratch {
 public:
  TOutputScratch() {
    ResetProgramGlobals();
    SetExecutableFolder(FDir.path());
    gDataFolder = FDir.path() + QLatin1Char('/');  // list layouts land here
    ResetPrintEnvironment();
    TPrintEnvironment& env = PrintEnvironment();
    env.CheckPrintMode = [this] { return PrintMode; };
    env.CheckOutputMode = [this] { return RedImage; };
    env.CheckChargesTotals = [this] { return TotalsPerClaim; };
    env.ZeroDollar = [this] { return gPrintZeroDollar = ZeroDollar; };
    env.GetPrinterPaperSource = [this](const QString& name) {
      AskedPaperSourceOf << name;
      return PrinterPaperSource;
    };
  }
  ~TOutputScratch() {
    SetExecutableFolder(QString());
    ResetPrintEnvironment();
    ResetProgramGlobals();
    ClaimPrintScreen() = {};
    ClaimSession() = TClaimSession();
  }
  QString Path(const QString& name) const { return QDir(FDir.path()).filePath(name); }
  QString IniPath() const { return Path("HCFAPos.ini"); }
  void WriteIni(const QByteArray& text) const {
    QFile f(IniPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  QByteArray ReadIni() const {
    QFile f(IniPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  bool PrintMode = false, RedImage = true, TotalsPerClaim = true, ZeroDollar = false;
  int PrinterPaperSource = 7;
  QStringList AskedPaperSourceOf;

 private:
  QTemporaryDir FDir;
};

// Prints `report` from `source` (may be null) into `pdf`.
inline void PrintToPdf(THCFAReport& report, IHCFAPrintSource* source, const QString& pdf) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(pdf);
  report.Source = source;
  report.Print(printer);
  const QByteArray keep = qgetenv("UB04_KEEP_PDF");  // a folder to keep the PDF files in, for a look
  if (!keep.isEmpty()) QFile::copy(pdf, QDir(QString::fromLocal8Bit(keep)).filePath(QFileInfo(pdf).fileName()));
}

inline char AlignmentChar(TKRVAlignment a) {
  return a == TKRVAlignment::Left ? 'L' : a == TKRVAlignment::Right ? 'R' : 'C';
}

// Where a label's text must stand on the sheet, in points: its anchor (left
// edge, centre or right edge by its alignment) and its top.
struct TLabelPlace {
  double Anchor, Top;
};
inline TLabelPlace PlaceOf(const THCFALabelSpec& spec, double unitsPerInch, int x = 0, int y = 0, int space = 0,
                           double leftMargin = 0.03, double topMargin = 0.05) {
  const double left = leftMargin + x * 0.02 + spec.Left / unitsPerInch;
  const double top = topMargin + y * 0.02 + spec.Top * (1 + space / 160.0) / unitsPerInch;
  const double width = spec.Width / unitsPerInch;
  const double anchor = spec.Alignment == TKRVAlignment::Left    ? left
                        : spec.Alignment == TKRVAlignment::Right ? left + width
                                                                 : left + width / 2;
  return {anchor * 72, top * 72};
}

// Checks that every label whose expected text is not empty shows it at its
// place on page `page`; returns the number of labels checked.
// Advances in points of `font`, unhinted.
inline double PointAdvance(const QFont& font, const QString& text) {
  QImage device(1, 1, QImage::Format_RGB32);
  device.setDotsPerMeterX(qRound(72 / 0.0254));
  device.setDotsPerMeterY(qRound(72 / 0.0254));
  QFont f = font;
  f.setHintingPreference(QFont::PreferNoHinting);
  return QFontMetricsF(f, &device).horizontalAdvance(text);
}

// Where the report gave its labels rooms (`cut` not null: the labels whose
// value it cut, with what printed), a value too wide for its room
// (HCFALabelRoom.h) is looked for as printed (its first word), on its line,
// inside its room.
inline int ExpectEveryLabelAtItsPlace(const std::function<QString(int)>& pdfOfLabel, const THCFALabelSpec* layout,
                                      double unitsPerInch, const std::function<QString(const QString&)>& expected,
                                      const QFont& font, int x = 0, int y = 0, int space = 0,
                                      const std::map<QString, QString>* cut = nullptr) {
  std::map<QString, std::vector<TPdfWord>> wordsOf;
  int checked = 0;
  for (int i = 0; i < kHCFALabelCount; ++i) {
    const THCFALabelSpec& spec = layout[i];
    QString text = expected(QString::fromLatin1(spec.Name)).trimmed();
    if (text.isEmpty()) continue;
    const QString pdf = pdfOfLabel(i);
    if (!wordsOf.count(pdf)) wordsOf[pdf] = PdfWords(pdf);
    const auto& words = wordsOf[pdf];
    const int page = 0;
    const TLabelPlace place = PlaceOf(spec, unitsPerInch, x, y, space);
    // A value wider than its room prints inside it, narrower or cut.
    const THCFARoom room = HCFALabelRooms(layout == kBlankPaperLabels)[size_t(&spec - layout)];
    const auto points = [&](double units) { return (0.03 + x * 0.02 + units / unitsPerInch) * 72; };
    const double natural = PointAdvance(font, text);
    const double from = spec.Alignment == TKRVAlignment::Left    ? place.Anchor
                        : spec.Alignment == TKRVAlignment::Right ? place.Anchor - natural
                                                                 : place.Anchor - natural / 2;
    const bool wasCut = cut && cut->count(QString::fromLatin1(spec.Name));
    if (cut && (wasCut || from < points(room.Left) - 0.01 ||
                from + natural > std::min(points(room.Right), 612.0) + 0.01)) {
      const QString printed = (wasCut ? cut->at(QString::fromLatin1(spec.Name)) : text).section(' ', 0, 0);
      const bool found = std::any_of(words.begin(), words.end(), [&](const TPdfWord& w) {
        return w.Page == page && std::fabs(w.YMin - place.Top) < 1 && w.Text.contains(printed) &&
               w.XMin >= points(room.Left) - 0.5 && w.XMax <= points(room.Right) + 0.5;
      });
      EXPECT_TRUE(found) << spec.Name << " '" << printed.toStdString() << "' not found in its room";
      ++checked;
      continue;
    }
    // Text running past the sheet's right edge is cut there.
    while (spec.Alignment == TKRVAlignment::Left && text.size() > 1 &&
           place.Anchor + PointAdvance(font, text) > 612 + 0.5)
      text.chop(1);
    // A value with blanks is found by its first word at the left, its last at the right.
    const bool right = spec.Alignment == TKRVAlignment::Right;
    const QString probe = right ? text.section(' ', -1) : text.section(' ', 0, 0);
    char side = right ? 'R' : 'L';
    double anchor = place.Anchor;
    if (spec.Alignment == TKRVAlignment::Center) {
      if (probe == text) {
        side = 'C';
      } else {
        anchor -= PointAdvance(font, text) / 2;
      }
    }
    TPdfHit hit = FindPrinted(words, page, probe, side, anchor, place.Top, font);
    EXPECT_TRUE(hit.Found) << spec.Name << " '" << text.toStdString() << "' expected at " << anchor << ","
                           << place.Top << " nearest '" << hit.Nearest.toStdString() << "' at " << hit.Left << "/"
                           << hit.Right << "," << hit.Top;
    ++checked;
  }
  return checked;
}

// Labels in groups whose texts keep apart on the sheet (at least 2 points
// between any two), so a reader of the PDF sees every text as its own word.
inline std::vector<int> GroupLabelsApart(const THCFALabelSpec* layout, double unitsPerInch,
                                         const std::function<QString(const QString&)>& expected, const QFont& font,
                                         int* groupCount) {
  std::vector<QRectF> rects(kHCFALabelCount);
  for (int i = 0; i < kHCFALabelCount; ++i) {
    const THCFALabelSpec& spec = layout[i];
    const QString text = expected(QString::fromLatin1(spec.Name));
    if (text.isEmpty()) continue;
    const TLabelPlace place = PlaceOf(spec, unitsPerInch);
    const double w = PointAdvance(font, text);
    const double left = spec.Alignment == TKRVAlignment::Left    ? place.Anchor
                        : spec.Alignment == TKRVAlignment::Right ? place.Anchor - w
                                                                 : place.Anchor - w / 2;
    rects[size_t(i)] = QRectF(left - 2, place.Top - 1, w + 4, font.pointSizeF() * 1.3 + 2);
  }
  std::vector<int> group(kHCFALabelCount, 0);
  *groupCount = 1;
  for (int i = 0; i < kHCFALabelCount; ++i) {
    for (int g = 0;; ++g) {
      bool clash = false;
      for (int j = 0; j < i && !clash; ++j)
        clash = group[size_t(j)] == g && rects[size_t(i)].intersects(rects[size_t(j)]);
      if (!clash) {
        group[size_t(i)] = g;
        *groupCount = std::max(*groupCount, g + 1);
        break;
      }
    }
  }
  return group;
}

// Prints the page that `makeSource` gives once per group of labels apart,
// each time with only that group's labels, and checks every label's text
// at its place. `prepare` runs before each print (to set ClaimState().TestPrint).
inline int ExpectEveryLabelAtItsPlaceApart(const TOutputScratch& scratch, bool blankPaper,
                                           const std::function<std::unique_ptr<IHCFAPrintSource>()>& makeSource,
                                           const std::function<QString(const QString&)>& expected,
                                           const QFont& font, int x = 0, int y = 0, int space = 0,
                                           const std::function<void(THCFAReport&)>& prepare = {}) {
  const THCFALabelSpec* layout = blankPaper ? kBlankPaperLabels : kPreprintedLabels;
  const double upi = blankPaper ? 96 : 120;
  int groups = 0;
  const std::vector<int> group = GroupLabelsApart(layout, upi, expected, font, &groups);
  std::map<QString, QString> cut;
  bool rooms = false;
  for (int g = 0; g < groups; ++g) {
    std::unique_ptr<THCFAReport> report;
    if (blankPaper) {
      report = std::make_unique<TqrHCFAForm2>();
    } else {
      report = std::make_unique<TqrHCFAForm>();
    }
    report->ShowPunctuation = true;
    if (prepare) prepare(*report);
    auto fill = report->Report.BeforeBand;
    THCFAReport* r = report.get();
    report->Report.BeforeBand = [fill, r, &group, g] {
      const bool print = fill();
      for (int i = 0; i < kHCFALabelCount; ++i) {
        if (group[size_t(i)] != g) r->Labels()[size_t(i)]->Caption.clear();
      }
      return print;
    };
    auto source = makeSource();
    PrintToPdf(*report, source.get(), scratch.Path(QString("group%1.pdf").arg(g)));
    for (const auto& value : report->CutValues) cut[value.Label] = value.Printed;
    rooms = report->Labels()[0]->HasRoom();  // none for the test pattern
  }
  return ExpectEveryLabelAtItsPlace(
      [&](int i) { return scratch.Path(QString("group%1.pdf").arg(group[size_t(i)])); }, layout, upi, expected, font,
      x, y, space, rooms ? &cut : nullptr);
}

// Writes `record` into the claim tables as claim `claimId` with ids of its
// own (parts B, D, E = the claim id, line rows claimId * 1000 + n), as a
// claim read from elsewhere is put in; the record receives the ids.
inline void StoreClaim(TKRVDatabase& db, TClaimRecord& record, int32_t claimId) {
  record.IDPART_A = claimId;
  record.IDPart_B = record.IDPart_D = record.IDPart_E = claimId;
  int32_t n = 0;
  for (TClaimLine& line : record.Lines()) line.IDPart_C = claimId * 1000 + ++n;
  TClaimSaveOptions options;
  options.Mode = TClaimSaveMode::AsStored;
  const TClaimSaveResult result = SaveClaimRecord(db, record, options);
  ASSERT_TRUE(result.Ok()) << result.Message.toStdString();
}
