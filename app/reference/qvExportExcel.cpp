#include "app/reference/qvExportExcel.h"

namespace {

constexpr int kDefaultFont = 0, kHeaderFont = 1, kTableFont = 2;

TqvBIFFVersion BIFFOf(TqvExcelVersion version) {
  switch (version) {
    case TqvExcelVersion::xls21: return TqvBIFFVersion::bvBIFF2;
    case TqvExcelVersion::xls30: return TqvBIFFVersion::bvBIFF3;
    case TqvExcelVersion::xls40: return TqvBIFFVersion::bvBIFF4;
    case TqvExcelVersion::xls50: break;
  }
  return TqvBIFFVersion::bvBIFF5;
}

}  // namespace

void TqvExcelWriter::Preamble() {
  const TqvExcelOptions& o = Export().EXCEL;
  FExcel.MoveAfterEnter = TqvMoveAfterEnter::maRight;
  FExcel.SetColumn(1);
  FExcel.SetRow(1);
  FExcel.Borders = {};
  FExcel.Alignment = TqvExcelAlignment::eaGeneral;
  FExcel.SetBIFF(BIFFOf(o.ExcelVersion));
  FExcel.StartFile();
  FExcel.AddFont(o.DefaultFont);
  FExcel.AddFont(o.HeaderFont);
  FExcel.AddFont(o.TableFont);
  if (!o.Header.isEmpty()) FExcel.WriteHeader(o.Header);
  if (!o.Footer.isEmpty()) FExcel.WriteFooter(o.Footer);
  if (o.Options.Has(TqvExcelOption::reSetMargins)) {
    FExcel.WriteMargin(TqvMarginSide::msLeft, o.LeftMargin);
    FExcel.WriteMargin(TqvMarginSide::msBottom, o.BottomMargin);
    FExcel.WriteMargin(TqvMarginSide::msTop, o.TopMargin);
    FExcel.WriteMargin(TqvMarginSide::msRight, o.RightMargin);
  }
  if (o.Options.Has(TqvExcelOption::reSetColumnWidths))
    FExcel.WriteColumnWidth(1, TqvNativeExcel::kMaxColumn, o.ColumnWidth * 256);
}

void TqvExcelWriter::Label(const QString& text, const QString& column) {
  if (FExcel.WriteLabel(text)) return;
  TqvCustomExport::Fail(
      QStringLiteral("The value of \"%1\" in row %2 has %3 characters; an Excel cell of this format holds at most %4.\n"
                     "Nothing was written. Export to another format (comma-separated text, for example) to keep "
                     "the whole text.")
          .arg(column)
          .arg(FExcel.Row())
          .arg(text.size())
          .arg(TqvNativeExcel::kMaxLabel));
}

void TqvExcelWriter::HeaderText(const QStringList& lines) {
  if (lines.isEmpty()) return;
  FExcel.MoveAfterEnter = TqvMoveAfterEnter::maDown;
  FExcel.SetActiveFont(kDefaultFont);
  FExcel.Borders = {};
  for (const QString& line : lines) Label(line, QStringLiteral("header"));
  FExcel.WriteBlank();
  FExcel.MoveAfterEnter = TqvMoveAfterEnter::maRight;
}

void TqvExcelWriter::AllBorders() {
  if (Export().EXCEL.Options.Has(TqvExcelOption::reUseBorders))
    FExcel.Borders = {TqvExcelBorder::ebTop, TqvExcelBorder::ebBottom, TqvExcelBorder::ebLeft, TqvExcelBorder::ebRight};
  else
    FExcel.Borders = {};
}

// A caption (value null) or a value. Only a number of a numeric column
// becomes a NUMBER cell; an empty text an empty (bordered) cell.
void TqvExcelWriter::Cell(const TqvValue* value, const QString& text, const QString& column) {
  TqvCustomExport& e = Export();
  FExcel.Alignment = TqvExcelAlignment::eaGeneral;
  AllBorders();
  const bool asText = e.EXCEL.Options.Has(TqvExcelOption::reCellsAsText);
  if (!asText && value && !value->IsNull && value->Kind == TqvValueKind::vkNumber && value->HasNumber &&
      text == value->Text)
    FExcel.WriteNumber(value->Number);
  else if (text.isEmpty())
    FExcel.WriteBlank();
  else
    Label(text, column);
  FExcel.Alignment = TqvExcelAlignment::eaGeneral;
}

void TqvExcelWriter::HeaderRow(const QStringList& captions) {
  TqvCustomExport& e = Export();
  FExcel.SetActiveFont(kHeaderFont);
  if (e.Options.Has(TqvExportOption::xoRowNumbers)) {
    AllBorders();
    FExcel.WriteBlank();
  }
  for (int i = 0; i < captions.size(); ++i)
    if (e.IsColumnWritten(i)) Cell(nullptr, captions[i], captions[i]);
}

void TqvExcelWriter::DataRow(const TqvRowValues& values, int, int rowNumber) {
  TqvCustomExport& e = Export();
  if (FExcel.Row() >= TqvNativeExcel::kMaxRow)
    TqvCustomExport::Fail(
        QStringLiteral("The list has %1 rows, more than an Excel sheet of this format holds (%2 rows with the "
                       "header row).\nNothing was written. Export to another format (comma-separated text, for "
                       "example) to keep every row.")
            .arg(e.TotalCount())
            .arg(TqvNativeExcel::kMaxRow));
  FExcel.SetRow(FExcel.Row() + 1);
  FExcel.SetColumn(1);
  FExcel.SetActiveFont(kTableFont);
  if (e.Options.Has(TqvExportOption::xoRowNumbers)) {
    AllBorders();
    QString number = e.RowNumberText(rowNumber);
    bool isInteger = false;
    qlonglong whole = number.toLongLong(&isInteger);
    if (!e.EXCEL.Options.Has(TqvExcelOption::reCellsAsText) && isInteger)
      FExcel.WriteInteger(whole);
    else
      Label(number, QStringLiteral("row number"));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i);
    if (e.IsColumnWritten(index)) Cell(&values[i], e.ValueToText(values[i], index), e.CaptionOf(index));
  }
}

void TqvExcelWriter::Closing(const QStringList& footer) {
  TqvCustomExport& e = Export();
  FExcel.SetRow(FExcel.Row() + 2);
  FExcel.MoveAfterEnter = TqvMoveAfterEnter::maDown;
  FExcel.SetColumn(1);
  FExcel.SetActiveFont(kDefaultFont);
  FExcel.Borders = {};
  for (const QString& line : footer) Label(line, QStringLiteral("footer"));
  if (e.EXCEL.Protected) FExcel.WriteProtect(true);
  FExcel.FinishFile();
}
