// A format's part of the export's write. TqvCustomExport::WriteDocument runs
// the skeleton (counting, progress, columns, values, row selection) and calls
// these steps in order:
//   Preamble, HeaderText (the lines of OnGetHeader, maybe none), HeaderRow
//   (under xoShowHeader), AfterHeaderRow, DataRow per row to be written,
//   Closing, Save.
// A writer collects its document in memory; only Save touches the file (or
// the clipboard), so a write that fails earlier leaves nothing behind.
// Writers read the export's options, columns and counters through Export().
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

#include "app/reference/qvExport.h"

class TqvFormatWriter {
 public:
  explicit TqvFormatWriter(TqvCustomExport& exporter) : FExport(exporter) {}
  virtual ~TqvFormatWriter() = default;
  TqvFormatWriter(const TqvFormatWriter&) = delete;
  TqvFormatWriter& operator=(const TqvFormatWriter&) = delete;

  virtual void Preamble() {}
  // The lines of OnGetHeader.
  virtual void HeaderText(const QStringList& /*lines*/) {}
  // Captions by source column (CaptionOf); columns not written are empty.
  virtual void HeaderRow(const QStringList& captions) = 0;
  // After the place of the header row, whether or not it was written.
  virtual void AfterHeaderRow() {}
  // `processedBefore`: source rows processed before this one (from 0);
  // `rowNumber`: this row's number among the written rows (from 1).
  virtual void DataRow(const TqvRowValues& values, int processedBefore, int rowNumber) = 0;
  // `footer`: the lines of OnGetFooter.
  virtual void Closing(const QStringList& footer) = 0;
  // Whether Save writes a file (false: the clipboard).
  virtual bool WritesFile() const { return true; }
  // The whole document; Save writes it to `fileName`.
  virtual QByteArray Document() = 0;
  virtual void Save(const QString& fileName);

 protected:
  TqvCustomExport& Export() { return FExport; }

 private:
  TqvCustomExport& FExport;
};

// A writer that collects lines and saves them, each ending in CR LF, in
// Windows-1252 (characters outside it become '?').
class TqvLineWriter : public TqvFormatWriter {
 public:
  using TqvFormatWriter::TqvFormatWriter;
  QByteArray Document() override;
  // The collected text, each line ending in CR LF.
  QString Text() const;

 protected:
  void Add(const QString& line) { FLines << line; }
  void Add(const QStringList& lines) { FLines << lines; }
  QStringList& Lines() { return FLines; }

 private:
  QStringList FLines;
};

// The writer of a built-in format; null for a format not built in.
std::unique_ptr<TqvFormatWriter> qvCreateFormatWriter(TqvExportType type, TqvCustomExport& exporter);

// Windows-1252 bytes of a text.
QByteArray qvAnsiBytes(const QString& text);
