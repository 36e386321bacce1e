#include "app/reference/qvExportText.h"

#include <QClipboard>
#include <QGuiApplication>

#include "app/shell/Dialogs.h"

namespace {

bool HasLineBreak(const QString& text) {
  return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

QString DoubledQuotes(QString text) { return text.replace(QLatin1Char('"'), QLatin1String("\"\"")); }

QString Enclosed(const QString& text) { return QLatin1Char('"') + DoubledQuotes(text) + QLatin1Char('"'); }

// A record-based format holds no line break inside a value.
QString BreaksAsBlanks(QString text) {
  text.replace(QLatin1String("\r\n"), QLatin1String(" "));
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

bool RowNumbers(TqvCustomExport& e) { return e.Options.Has(TqvExportOption::xoRowNumbers); }

// The cell text of a value for a spreadsheet-read format: text kept text.
QString SheetText(TqvCustomExport& e, const TqvValue& value, int index) {
  QString text = e.ValueToText(value, index);
  return value.Kind == TqvValueKind::vkText ? qvFormulaGuard(text) : text;
}

}  // namespace

QString qvQuoteCSV(const QString& text) {
  if (text.contains(QLatin1Char(' ')) || text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
      HasLineBreak(text))
    return Enclosed(text);
  return text;
}

QString qvQuoteTab(const QString& text) {
  if (text.contains(QLatin1Char('\t')) || HasLineBreak(text) || text.startsWith(QLatin1Char('"')))
    return Enclosed(text);
  return text;
}

QString qvQuoteSYLK(const QString& text) {
  QString body = text;
  body.replace(QLatin1Char(';'), QLatin1String(";;"));
  body.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  body.replace(QLatin1Char('\n'), QLatin1String("\x1b :"));
  return QLatin1Char('"') + body + QLatin1Char('"');
}

QString qvQuoteDIF(const QString& text) { return Enclosed(BreaksAsBlanks(text)); }

QString qvFormulaGuard(const QString& text) {
  if (!text.isEmpty() && QStringView(u"=+-@").contains(text[0])) return QLatin1Char('\'') + text;
  return text;
}

// ---- Text ------------------------------------------------------------------

QString TqvTextWriter::Cell(const QString& text, int index) {
  TqvCustomExport& e = Export();
  int width = e.ColumnWidthOf(index);
  if (text.size() >= width) return text;
  int alignment = e.Options.Has(TqvExportOption::xoUseAlignments) ? e.GetColumnAlignment(index) : qaDefault;
  int gap = width - static_cast<int>(text.size());
  if (alignment == qaRight) return QString(gap, QLatin1Char(' ')) + text;
  if (alignment == qaCenter) return QString(gap / 2, QLatin1Char(' ')) + text + QString(gap - gap / 2, QLatin1Char(' '));
  return text + QString(gap, QLatin1Char(' '));
}

QString TqvTextWriter::RuleLine() { return QString(qMax(0, Export().GetTotalTextWidth()), QLatin1Char('-')); }

void TqvTextWriter::HeaderRow(const QStringList& captions) {
  TqvCustomExport& e = Export();
  QStringList cells;
  if (RowNumbers(e)) cells << QString(e.RowNumberText(e.TotalCount()).size(), QLatin1Char(' '));
  for (int i = 0; i < captions.size(); ++i)
    if (e.IsColumnWritten(i)) cells << Cell(captions[i], i);
  Add(cells.join(QLatin1Char(' ')));
}

void TqvTextWriter::AfterHeaderRow() {
  if (Export().Options.Has(TqvExportOption::xoHeaderLine)) Add(RuleLine());
}

void TqvTextWriter::DataRow(const TqvRowValues& values, int, int rowNumber) {
  TqvCustomExport& e = Export();
  QStringList cells;
  if (RowNumbers(e))
    cells << e.RowNumberText(rowNumber).rightJustified(e.RowNumberText(e.TotalCount()).size());
  for (size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i);
    if (e.IsColumnWritten(index)) cells << Cell(e.ValueToText(values[i], index), index);
  }
  Add(cells.join(QLatin1Char(' ')));
}

void TqvTextWriter::Closing(const QStringList& footer) {
  TqvCustomExport& e = Export();
  if (e.Options.Has(TqvExportOption::xoFooterLine)) Add(RuleLine());
  Add(footer);
  if (e.Options.Has(TqvExportOption::xoShowExportDate)) Add(e.ExportDateLine());
}

// ---- Clipboard -------------------------------------------------------------

void TqvClipboardWriter::Save(const QString&) {
  QString text = Text();
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
  TqvCustomExport& e = Export();
  if (e.Options.Has(TqvExportOption::xoClipboardMessage))
    Dialogs().MessageBox(nullptr, e.Messages.CopiedToClipboard, e.Messages.Caption, TMsgKind::Information,
                         TMsgButtons::Ok);
}

// ---- CSV -------------------------------------------------------------------

void TqvCSVWriter::HeaderRow(const QStringList& captions) {
  TqvCustomExport& e = Export();
  QStringList cells;
  if (RowNumbers(e)) cells << QString();
  for (int i = 0; i < captions.size(); ++i)
    if (e.IsColumnWritten(i)) cells << qvQuoteCSV(qvFormulaGuard(captions[i]));
  Add(cells.join(QLatin1Char(',')));
}

void TqvCSVWriter::DataRow(const TqvRowValues& values, int, int rowNumber) {
  TqvCustomExport& e = Export();
  QStringList cells;
  if (RowNumbers(e)) cells << qvQuoteCSV(e.RowNumberText(rowNumber));
  for (size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i);
    if (e.IsColumnWritten(index)) cells << qvQuoteCSV(SheetText(e, values[i], index));
  }
  Add(cells.join(QLatin1Char(',')));
}

// ---- Tab-separated ---------------------------------------------------------

void TqvTabWriter::HeaderRow(const QStringList& captions) {
  TqvCustomExport& e = Export();
  QStringList cells;
  if (RowNumbers(e)) cells << QString();
  for (int i = 0; i < captions.size(); ++i)
    if (e.IsColumnWritten(i)) cells << qvQuoteTab(qvFormulaGuard(captions[i]));
  Add(cells.join(QLatin1Char('\t')));
}

void TqvTabWriter::DataRow(const TqvRowValues& values, int, int rowNumber) {
  TqvCustomExport& e = Export();
  QStringList cells;
  if (RowNumbers(e)) cells << qvQuoteTab(e.RowNumberText(rowNumber));
  for (size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i);
    if (e.IsColumnWritten(index)) cells << qvQuoteTab(SheetText(e, values[i], index));
  }
  Add(cells.join(QLatin1Char('\t')));
}

void TqvTabWriter::Closing(const QStringList& footer) {
  Add(footer);
  if (Export().Options.Has(TqvExportOption::xoShowExportDate)) Add(Export().ExportDateLine());
}

// ---- DIF -------------------------------------------------------------------

void TqvDIFWriter::Preamble() {
  TqvCustomExport& e = Export();
  int vectors = RowNumbers(e) ? 1 : 0;
  for (int i = 0; i < e.GetColumnCount(); ++i)
    if (e.IsColumnWritten(i)) ++vectors;
  Add(QStringList{QStringLiteral("TABLE"), QStringLiteral("0,1"), QLatin1Char('"') + e.ClassName().toUpper() + QLatin1Char('"')});
  Add(QStringList{QStringLiteral("VECTORS"), QStringLiteral("0,%1").arg(vectors), QStringLiteral("\"\"")});
  Add(QStringLiteral("TUPLES"));
  FTuplesLine = static_cast<int>(Lines().size());
  Add(QString());  // the count, once the rows are written
  Add(QStringLiteral("\"\""));
  Add(QStringList{QStringLiteral("DATA"), QStringLiteral("0,0"), QStringLiteral("\"\"")});
}

void TqvDIFWriter::Tuple(const QStringList& cells) {
  Add(QStringList{QStringLiteral("-1,0"), QStringLiteral("BOT")});
  for (const QString& cell : cells) Add(QStringList{QStringLiteral("1,0"), qvQuoteDIF(cell)});
  ++FTuples;
}

void TqvDIFWriter::HeaderRow(const QStringList& captions) {
  TqvCustomExport& e = Export();
  QStringList cells;
  if (RowNumbers(e)) cells << QString();
  for (int i = 0; i < captions.size(); ++i)
    if (e.IsColumnWritten(i)) cells << captions[i];
  Tuple(cells);
}

void TqvDIFWriter::DataRow(const TqvRowValues& values, int, int rowNumber) {
  TqvCustomExport& e = Export();
  QStringList cells;
  if (RowNumbers(e)) cells << e.RowNumberText(rowNumber);
  for (size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i);
    if (e.IsColumnWritten(index)) cells << e.ValueToText(values[i], index);
  }
  Tuple(cells);
}

void TqvDIFWriter::Closing(const QStringList&) {
  // TUPLES counts every tuple written, the header row's included.
  if (FTuplesLine >= 0) Lines()[FTuplesLine] = QStringLiteral("0,%1").arg(FTuples);
  Add(QStringList{QStringLiteral("-1,0"), QStringLiteral("EOD")});
}

// ---- SYLK ------------------------------------------------------------------

QByteArray TqvSYLKWriter::Document() { return Text().toUtf8(); }

void TqvSYLKWriter::Preamble() { Add(QStringLiteral("ID;P") + Export().ClassName().toUpper()); }

void TqvSYLKWriter::Cell(int x, const QString& text) {
  Add(QStringLiteral("C;X%1;Y%2;K").arg(x).arg(Export().SylkRow()) + qvQuoteSYLK(text));
}

void TqvSYLKWriter::HeaderRow(const QStringList& captions) {
  TqvCustomExport& e = Export();
  int shift = RowNumbers(e) ? 1 : 0;  // the row numbers take column 1
  for (int i = 0; i < captions.size(); ++i)
    if (e.IsColumnWritten(i)) Cell(i + 1 + shift, captions[i]);
  e.NextSylkRow();
}

void TqvSYLKWriter::DataRow(const TqvRowValues& values, int, int rowNumber) {
  TqvCustomExport& e = Export();
  int shift = 0;
  if (RowNumbers(e)) {
    Cell(1, e.RowNumberText(rowNumber));
    shift = 1;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i);
    if (e.IsColumnWritten(index)) Cell(index + 1 + shift, e.ValueToText(values[i], index));
  }
  e.NextSylkRow();
}
