#include "platform/report/KRVReport.h"

#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <stdexcept>

QRectF TKRVReportGeometry::ToDevice(double left, double top, double width, double height) const {
  const double k = DevicePerInch / UnitsPerInch;
  return QRectF((BandLeftInch * UnitsPerInch + left) * k, (BandTopInch * UnitsPerInch + top) * k, width * k,
                height * k);
}

void TKRVReportLabel::Print(QPainter& painter, const TKRVReportGeometry& geometry) const {
  const QRectF rect = geometry.ToDevice(Left, Top, Width, Height);
  if (!Transparent) painter.fillRect(rect, Qt::white);
  if (Caption.isEmpty()) return;
  int flags = Qt::AlignTop | Qt::TextDontClip;
  switch (Alignment) {
    case TKRVAlignment::Left: flags |= Qt::AlignLeft; break;
    case TKRVAlignment::Center: flags |= Qt::AlignHCenter; break;
    case TKRVAlignment::Right: flags |= Qt::AlignRight; break;
  }
  if (WordWrap) flags |= Qt::TextWordWrap;
  painter.setFont(Font);
  painter.setPen(Qt::black);
  painter.drawText(rect, flags, Caption);
}

void TKRVReportImage::Print(QPainter& painter, const TKRVReportGeometry& geometry) const {
  if (Picture.isNull()) return;
  const QRectF rect = geometry.ToDevice(Left, Top, Width, Height);
  if (Stretch) {
    painter.drawImage(rect, Picture);
    return;
  }
  const double k = geometry.DevicePerInch / PictureDotsPerInch;
  QRectF target(rect.topLeft(), QSizeF(Picture.width() * k, Picture.height() * k));
  if (Center) {
    target.translate((rect.width() - target.width()) / 2, (rect.height() - target.height()) / 2);
  }
  painter.save();
  painter.setClipRect(rect, Qt::IntersectClip);
  painter.drawImage(target, Picture);
  painter.restore();
}

TKRVReportLabel& TKRVReportBand::AddLabel(const QString& name) {
  auto label = std::make_unique<TKRVReportLabel>();
  label->Name = name;
  TKRVReportLabel& result = *label;
  Controls.push_back(std::move(label));
  return result;
}

TKRVReportImage& TKRVReportBand::AddImage(const QString& name) {
  auto image = std::make_unique<TKRVReportImage>();
  image->Name = name;
  TKRVReportImage& result = *image;
  Controls.push_back(std::move(image));
  return result;
}

TKRVReportControl* TKRVReportBand::Find(const QString& name) const {
  for (const auto& c : Controls) {
    if (c->Name == name) return c.get();
  }
  return nullptr;
}

TKRVReportLabel* TKRVReportBand::FindLabel(const QString& name) const {
  return dynamic_cast<TKRVReportLabel*>(Find(name));
}

void TKRVReportBand::SendToBack(const TKRVReportControl* control) {
  auto it = std::find_if(Controls.begin(), Controls.end(), [&](const auto& c) { return c.get() == control; });
  if (it == Controls.end()) return;
  std::rotate(Controls.begin(), it, it + 1);
}

QRectF TKRVReport::ClipRect(const QPrinter& printer) {
  const double dpi = printer.resolution();
  const QPageLayout layout = printer.pageLayout();
  const QRectF paper = layout.fullRectPoints();
  const QMarginsF minimum = layout.minimumMargins();
  const QRectF printable = paper.marginsRemoved(minimum);
  const double k = dpi / 72.0;
  return QRectF(printable.left() * k, printable.top() * k, printable.width() * k, printable.height() * k);
}

void TKRVReport::PrintBand(QPainter& painter, const TKRVReportGeometry& geometry) const {
  for (const auto& control : Band.Controls) {
    if (control->Visible) control->Print(painter, geometry);
  }
}

void TKRVReport::Print(QPrinter& printer) {
  FPagesPrinted = 0;
  if (BeforePrint && !BeforePrint()) return;
  printer.setFullPage(true);
  printer.setPageSize(Paper);
  printer.setPageOrientation(QPageLayout::Portrait);
  printer.setCopyCount(1);  // the layer prints the copies itself, in page order
  printer.setDocName(Title);
  if (ApplyPrinterSettings) ApplyPrinterSettings(printer);

  TKRVReportGeometry geometry;
  geometry.UnitsPerInch = UnitsPerInch;
  geometry.DevicePerInch = printer.resolution();
  geometry.BandLeftInch = LeftMarginInch;
  geometry.BandTopInch = TopMarginInch;

  QPainter painter;
  bool started = false;
  auto emitPage = [&]() {
    for (int copy = 0; copy < std::max(1, Copies); ++copy) {
      if (!started) {
        if (!painter.begin(&printer)) throw std::runtime_error("The printer could not start the print job");
        started = true;
      } else if (!printer.newPage()) {
        throw std::runtime_error("The printer could not start a new page");
      }
      painter.save();
      painter.setClipRect(ClipRect(printer));
      PrintBand(painter, geometry);
      painter.restore();
      ++FPagesPrinted;
    }
  };
  try {
    bool hasRow = NextRow && NextRow();
    do {
      if (!BeforeBand || BeforeBand()) emitPage();
      hasRow = hasRow && NextRow();
    } while (hasRow);
  } catch (...) {
    if (started) painter.end();
    throw;
  }
  if (started) painter.end();
}
