// The "Microsoft Word" and "Rich Text" formats of the list export: one Rich
// Text Format document (saved as ".DOC" or ".RTF") holding a table with one
// row per exported row, header row shaded, odd rows coloured, grid lines, and
// the header and footer lines and the export date as paragraphs.
//
// Every text is escaped: "\", "{" and "}" are quoted, line breaks become
// \line and tabs \tab, and a character outside ASCII is written as \uN with
// its Windows-1252 byte (or "?") for readers without Unicode, so no value
// can break the document or add control words to it.
#pragma once

#include "app/reference/qvExportWriter.h"

class TqvRTFWriter : public TqvFormatWriter {
 public:
  // `pixelsPerInch`: the screen's logical resolution the cell edges follow
  // (0: the primary screen's).
  explicit TqvRTFWriter(TqvCustomExport& exporter, double pixelsPerInch = 0);
  void Preamble() override;
  void HeaderText(const QStringList& lines) override;
  void HeaderRow(const QStringList& captions) override;
  void DataRow(const TqvRowValues& values, int processedBefore, int rowNumber) override;
  void Closing(const QStringList& footer) override;
  QByteArray Document() override { return FDoc; }

 private:
  void Paragraph(const QString& line);
  void Row(const QString& shading, const QString& fontGroup, const QStringList& cells);
  QByteArray FDoc;
  double FPixelsPerInch;
};

// The text escaped for a Rich Text document (ASCII only).
QByteArray qvRTFText(const QString& text);
// Colour `kind` (0 text, 1 header text, 2 table text, 3 table background,
// 4 header background, 5 odd rows) of the options' template ($00BBGGRR).
uint32_t qvRTFColor(const TqvRTFOptions& options, int kind);
// "\red%d\green%d\blue%d;" of a colour number.
QByteArray qvRTFColorEntry(uint32_t color);
// "{\f<n>\<family>\<charset> <name>;}" with family and character set from
// the font the platform matches to `font`.
QByteArray qvRTFFontEntry(int number, const TqvFont& font);
// "\fs<2 x points>" and \b, \i, \ul, \strike by the style.
QByteArray qvRTFFontSpec(const TqvFont& font);
// The right edge of cell `k` (from 1) in twips: k x 100 / pixelsPerInch x
// cellWidth, rounded to the nearest, halves to even.
int qvRTFCellEdge(int k, double pixelsPerInch, int cellWidth);
