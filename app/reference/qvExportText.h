// The line formats of the list export: text with padded columns, the same
// text on the clipboard, comma-separated, tab-separated, DIF and SYLK. Each
// collects lines and saves them once, CR LF after every line, in
// Windows-1252 (the clipboard takes the text itself).
//
// Values are quoted so that every reader gets the cells back: a separator,
// quote or line break inside a value never splits or shifts a row. In the
// formats a spreadsheet opens, a text that would read as a formula gets a
// leading apostrophe (qvFormulaGuard); numbers stay bare.
#pragma once

#include "app/reference/qvExportWriter.h"

// Padded columns joined by one blank, with rule lines of dashes.
class TqvTextWriter : public TqvLineWriter {
 public:
  using TqvLineWriter::TqvLineWriter;
  void HeaderText(const QStringList& lines) override { Add(lines); }
  void HeaderRow(const QStringList& captions) override;
  void AfterHeaderRow() override;
  void DataRow(const TqvRowValues& values, int processedBefore, int rowNumber) override;
  void Closing(const QStringList& footer) override;

 private:
  QString Cell(const QString& text, int index);
  QString RuleLine();
};

// The text format put on the clipboard, with the message "Data was copied
// to clipboard!" under xoClipboardMessage. Lines end in LF there, the
// desktop's own form.
class TqvClipboardWriter : public TqvTextWriter {
 public:
  using TqvTextWriter::TqvTextWriter;
  bool WritesFile() const override { return false; }
  void Save(const QString& fileName) override;
};

// Comma-separated values: the header row and the data rows only.
class TqvCSVWriter : public TqvLineWriter {
 public:
  using TqvLineWriter::TqvLineWriter;
  void HeaderRow(const QStringList& captions) override;
  void DataRow(const TqvRowValues& values, int processedBefore, int rowNumber) override;
  void Closing(const QStringList&) override {}
};

// Tab-separated values with the header and footer text lines and the
// export-date line.
class TqvTabWriter : public TqvLineWriter {
 public:
  using TqvLineWriter::TqvLineWriter;
  void HeaderText(const QStringList& lines) override { Add(lines); }
  void HeaderRow(const QStringList& captions) override;
  void DataRow(const TqvRowValues& values, int processedBefore, int rowNumber) override;
  void Closing(const QStringList& footer) override;
};

// Data Interchange Format: every cell a string item in quotes (a spreadsheet
// reads an unquoted string item as the end of the rows), one tuple per row.
class TqvDIFWriter : public TqvLineWriter {
 public:
  using TqvLineWriter::TqvLineWriter;
  void Preamble() override;
  void HeaderRow(const QStringList& captions) override;
  void DataRow(const TqvRowValues& values, int processedBefore, int rowNumber) override;
  void Closing(const QStringList&) override;

 private:
  void Tuple(const QStringList& cells);
  int FTuplesLine = -1;
  int FTuples = 0;
};

// Symbolic link format: one C record per cell, X the source column. Saved
// in UTF-8, the form the desktop's spreadsheet reads SYLK in.
class TqvSYLKWriter : public TqvLineWriter {
 public:
  using TqvLineWriter::TqvLineWriter;
  QByteArray Document() override;
  void Preamble() override;
  void HeaderRow(const QStringList& captions) override;
  void DataRow(const TqvRowValues& values, int processedBefore, int rowNumber) override;
  void Closing(const QStringList&) override { Add(QStringLiteral("E")); }

 private:
  void Cell(int x, const QString& text);
};

// Quoting: quotes doubled, then the text enclosed in quotes when it holds a
// blank, a comma, a quote or a line break (CSV and DIF).
QString qvQuoteCSV(const QString& text);
// Tab-separated: enclosed (quotes doubled) only when it holds a tab or a line
// break or begins with a quote; else unchanged.
QString qvQuoteTab(const QString& text);
// SYLK: always enclosed in quotes; semicolons doubled, quotes inside kept
// as they are (readers do not undouble them), line breaks as ESC " :".
QString qvQuoteSYLK(const QString& text);
// DIF: always enclosed in quotes, quotes doubled, line breaks as blanks.
QString qvQuoteDIF(const QString& text);
// A text that a spreadsheet would take for a formula (it begins with "=",
// "+", "-" or "@") gets a leading apostrophe, so it stays text.
QString qvFormulaGuard(const QString& text);
