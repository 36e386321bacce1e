// The "Microsoft Excel" format of the list export: one worksheet written by
// TqvNativeExcel with the export's Excel options (fonts, footer, margins,
// bordered cells).
//
// Numbers of numeric columns are NUMBER cells; every text, captions
// included, stays a label even where it reads as a number, so a ZIP code
// such as 01234 keeps its leading zero. A value the sheet cannot hold whole
// (a text over 255 characters, a row past the sheet's last) stops the write
// with a message naming it: nothing is cut silently.
#pragma once

#include "app/reference/qvExportWriter.h"
#include "app/reference/qvNativeExcel.h"

class TqvExcelWriter : public TqvFormatWriter {
 public:
  using TqvFormatWriter::TqvFormatWriter;
  void Preamble() override;
  void HeaderText(const QStringList& lines) override;
  void HeaderRow(const QStringList& captions) override;
  void DataRow(const TqvRowValues& values, int processedBefore, int rowNumber) override;
  void Closing(const QStringList& footer) override;
  QByteArray Document() override { return FExcel.Stream(); }
  const TqvNativeExcel& Sheet() const { return FExcel; }

 private:
  void Label(const QString& text, const QString& column);
  void Cell(const TqvValue* value, const QString& text, const QString& column);
  void AllBorders();
  TqvNativeExcel FExcel;
};
