// Printing a 45-line claim (three pages) onto the pre-printed UB-04 form as a
// PDF file: our report layer with its fill and settings, against the bare
// work of the same sheets drawn straight with QPainter (the same 434 texts
// per page at the same places, no report layer). Prints pages per second;
// the target is under 0.1 s a page.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>

#include <cstdio>

#include "app/output/HCFAPrintSource.h"
#include "app/output/HCFAReport.h"
#include "app/output/PrintEnvironment.h"
#include "app/shell/CommonProcs.h"
#include "bench/KRVBenchMain.h"
#include "bench/KRVBenchScratch.h"

namespace {

TClaimRecord LongClaim() {
  TClaimRecord record;
  for (const THCFAFieldSpec& f : kHCFABoxFields) record.SetBox(QLatin1String(f.Control), QLatin1String(f.Label));
  for (int i = 1; i <= 45; ++i) {
    TClaimLine line;
    line.SetCell(lcFL42, "0300");
    line.SetCell(lcFL43, QString("LABORATORY LINE %1").arg(i));
    line.SetCell(lcFL44, "J1005");
    line.SetCell(lcFL45, "010124");
    line.SetCell(lcFL46, "2");
    line.SetCell(lcFL47, "125.50");
    line.SetCell(lcFL48, "5");
    record.AppendLine(line);
  }
  return record;
}

void PdfPrinter(QPrinter& printer, const QString& file) {
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(file);
}

void Report45Lines_ours(benchmark::State& state) {
  QTemporaryDir dir;
  SetExecutableFolder(dir.path());
  const TClaimRecord record = LongClaim();
  int64_t pages = 0;
  for (auto _ : state) {
    QPrinter printer(QPrinter::HighResolution);
    PdfPrinter(printer, QDir(dir.path()).filePath("claim.pdf"));
    THCFARecordSource source(record);
    TqrHCFAForm report;
    report.Source = &source;
    report.Print(printer);
    pages += report.Report.PagesPrinted();
  }
  state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
  state.counters["s/page"] =
      benchmark::Counter(double(pages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  SetExecutableFolder(QString());
}

// The same three sheets of text drawn with QPainter alone.
void Report45Lines_qpainter(benchmark::State& state) {
  QTemporaryDir dir;
  int64_t pages = 0;
  QFont font("ARIAL");
  font.setPointSize(10);
  for (auto _ : state) {
    QPrinter printer(QPrinter::HighResolution);
    PdfPrinter(printer, QDir(dir.path()).filePath("plain.pdf"));
    printer.setFullPage(true);
    QPainter painter(&printer);
    const double k = printer.resolution() / 120.0;
    for (int page = 0; page < 3; ++page) {
      if (page > 0) printer.newPage();
      painter.setFont(font);
      for (const THCFALabelSpec& spec : kPreprintedLabels) {
        const QRectF rect((0.03 * 120 + spec.Left) * k, (0.05 * 120 + spec.Top) * k, spec.Width * k, spec.Height * k);
        const int align = spec.Alignment == TKRVAlignment::Left    ? Qt::AlignLeft
                          : spec.Alignment == TKRVAlignment::Right ? Qt::AlignRight
                                                                   : Qt::AlignHCenter;
        painter.drawText(rect, align | Qt::AlignTop | Qt::TextDontClip, QString::fromLatin1(spec.Name));
      }
      ++pages;
    }
    painter.end();
  }
  state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
  state.counters["s/page"] =
      benchmark::Counter(double(pages), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(Report45Lines_ours)->Name("report_45_lines/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Report45Lines_qpainter)->Name("report_45_lines/qpainter")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt's folders go to the scratch folder, never the user's.
  krvbench::KeepQtFoldersInScratch();
  QApplication app(argc, argv);
  return KRVRunBenchmarks(argc, argv);
}
