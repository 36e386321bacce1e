#include "app/reference/qvExportWriter.h"

#include <QDir>

#include <stdexcept>

#include "app/reference/qvExportExcel.h"
#include "app/reference/qvExportHTML.h"
#include "app/reference/qvExportRTF.h"
#include "app/reference/qvExportText.h"
#include "app/shell/AppText.h"
#include "app/shell/FileModes.h"
#include "platform/KRVRegularFile.h"

QByteArray qvAnsiBytes(const QString& text) {
  std::string bytes = QStringToAnsi(text);
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Written beside the target and renamed over it at the end, so a failed save
// leaves the old file (or none) and never half a document.
void TqvFormatWriter::Save(const QString& fileName) {
  QByteArray bytes = Document();
  TFileBeside file(fileName, TFileBeside::TKind::User);
  if (!file.open() || file.write(bytes) != bytes.size() || !file.commit()) {
    if (file.notRegular()) {
      const std::string name = QDir::toNativeSeparators(fileName).toStdString();
      TqvCustomExport::Fail(QString::fromStdString(
          KRVNotRegularFileText(name, "the list is not exported there, and it is left as it is.")));
    }
    TqvCustomExport::Fail(
        QStringLiteral("The file %1 could not be written: %2")
            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
  }
}

QString TqvLineWriter::Text() const {
  QString text;
  for (const QString& line : FLines) text += line + QLatin1String("\r\n");
  return text;
}

QByteArray TqvLineWriter::Document() { return qvAnsiBytes(Text()); }

std::unique_ptr<TqvFormatWriter> qvCreateFormatWriter(TqvExportType type, TqvCustomExport& exporter) {
  switch (type) {
    case TqvExportType::xtHTML: return std::make_unique<TqvHTMLWriter>(exporter);
    case TqvExportType::xtTXT: return std::make_unique<TqvTextWriter>(exporter);
    case TqvExportType::xtClipboard: return std::make_unique<TqvClipboardWriter>(exporter);
    case TqvExportType::xtCSV: return std::make_unique<TqvCSVWriter>(exporter);
    case TqvExportType::xtTAB: return std::make_unique<TqvTabWriter>(exporter);
    case TqvExportType::xtDIF: return std::make_unique<TqvDIFWriter>(exporter);
    case TqvExportType::xtSYLK: return std::make_unique<TqvSYLKWriter>(exporter);
    case TqvExportType::xtExcel: return std::make_unique<TqvExcelWriter>(exporter);
    case TqvExportType::xtWord:
    case TqvExportType::xtRTF: return std::make_unique<TqvRTFWriter>(exporter);
  }
  return nullptr;
}
