#include "platform/report/KRVReport.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>

#include <algorithm>
#include <stdexcept>

QRectF TKRVReportGeometry::ToDevice(double left, double top, double width, double height) const {
  const double k = DevicePerInch / UnitsPerInch;
  return QRectF((BandLeftInch * UnitsPerInch + left) * k, (BandTopInch * UnitsPerInch + top) * k, width * k,
                height * k);
}

namespace {

int AlignmentFlag(TKRVAlignment alignment) {
  switch (alignment) {
    case TKRVAlignment::Left: return Qt::AlignLeft;
    case TKRVAlignment::Center: return Qt::AlignHCenter;
    case TKRVAlignment::Right: break;
  }
  return Qt::AlignRight;
}

}  // namespace

void TKRVReportLabel::SetRoom(double left, double right) {
  FHasRoom = true;
  FRoomLeft = left;
  FRoomRight = right;
}

TKRVCaptionFit TKRVReportLabel::Fit(const QPainter& painter, const TKRVReportGeometry& geometry) const {
  TKRVCaptionFit fit;
  fit.Text = Caption;
  if (Caption.isEmpty() || !FHasRoom) return fit;
  const QRectF rect = geometry.ToDevice(Left, Top, Width, Height);
  const QRectF room = geometry.ToDevice(FRoomLeft, Top, FRoomRight - FRoomLeft, Height);
  double lo = room.left(), hi = room.right();
  if (!geometry.Sheet.isEmpty()) {
    lo = std::max(lo, geometry.Sheet.left());
    hi = std::min(hi, geometry.Sheet.right());
  }
  const QFontMetricsF metrics(Font, painter.device());
  const auto placed = [&](double width) {
    switch (Alignment) {
      case TKRVAlignment::Left: return rect.left();
      case TKRVAlignment::Center: return rect.center().x() - width / 2;
      case TKRVAlignment::Right: break;
    }
    return rect.right() - width;
  };
  double width = metrics.horizontalAdvance(Caption);
  const double slack = 1e-3 * geometry.DevicePerInch / 72;  // a thousandth of a point
  if (placed(width) >= lo - slack && placed(width) + width <= hi + slack) return fit;
  fit.AsBuilt = false;
  const double roomWidth = std::max(0.0, hi - lo);
  // A label of more than one line takes a caption of several words on as
  // many lines as it holds.
  const QRectF lines = metrics.boundingRect(QRectF(0, 0, roomWidth, 1e6), Qt::TextWordWrap, Caption);
  if (rect.height() >= 2 * metrics.lineSpacing() && lines.width() <= roomWidth + slack &&
      lines.height() <= rect.height() + slack) {
    fit.Wrapped = true;
    fit.Left = lo;
    fit.Width = roomWidth;
    return fit;
  }
  const double floor = std::clamp(MinStretch, 0.01, 1.0);
  if (width * floor > roomWidth) {
    // The first characters that fit at the narrowest type.
    qsizetype keep = Caption.size();
    while (keep > 0 && metrics.horizontalAdvance(Caption.left(keep)) * floor > roomWidth) --keep;
    fit.Text = Caption.left(keep);
    fit.Cut = true;
    width = metrics.horizontalAdvance(fit.Text);
  }
  // Narrower at its own anchor where that is enough, else across the room.
  const double anchor = Alignment == TKRVAlignment::Left    ? rect.left()
                        : Alignment == TKRVAlignment::Right ? rect.right()
                                                            : rect.center().x();
  const double anchored = anchor < lo || anchor > hi ? 0
                          : Alignment == TKRVAlignment::Left  ? hi - anchor
                          : Alignment == TKRVAlignment::Right ? anchor - lo
                                                              : 2 * std::min(anchor - lo, hi - anchor);
  const double span = !fit.Cut && width * floor <= anchored + slack ? anchored : roomWidth;
  fit.Stretch = width > span ? std::max(floor, span / width) : 1.0;
  const double drawn = width * fit.Stretch;
  fit.Left = std::clamp(placed(drawn), lo, std::max(lo, hi - drawn));
  return fit;
}

void TKRVReportLabel::Print(QPainter& painter, const TKRVReportGeometry& geometry) const {
  PrintFitted(painter, geometry);
}

TKRVCaptionFit TKRVReportLabel::PrintFitted(QPainter& painter, const TKRVReportGeometry& geometry) const {
  const QRectF rect = geometry.ToDevice(Left, Top, Width, Height);
  if (!Transparent) painter.fillRect(rect, Qt::white);
  const TKRVCaptionFit fit = Fit(painter, geometry);
  if (Caption.isEmpty()) return fit;
  painter.setFont(Font);
  painter.setPen(Qt::black);
  if (fit.Wrapped) {
    painter.drawText(QRectF(fit.Left, rect.top(), fit.Width, rect.height()),
                     Qt::AlignTop | AlignmentFlag(Alignment) | Qt::TextWordWrap | Qt::TextDontClip, Caption);
    return fit;
  }
  if (!fit.AsBuilt) {
    if (fit.Text.isEmpty()) return fit;
    painter.save();
    painter.translate(fit.Left, rect.top());
    painter.scale(fit.Stretch, 1);
    painter.drawText(QRectF(0, 0, rect.width(), rect.height()), Qt::AlignTop | Qt::AlignLeft | Qt::TextDontClip,
                     fit.Text);
    painter.restore();
    return fit;
  }
  int flags = Qt::AlignTop | Qt::TextDontClip | AlignmentFlag(Alignment);
  if (WordWrap) flags |= Qt::TextWordWrap;
  painter.drawText(rect, flags, Caption);
  return fit;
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
    if (!control->Visible) continue;
    const auto* label = dynamic_cast<const TKRVReportLabel*>(control.get());
    if (!label) {
      control->Print(painter, geometry);
      continue;
    }
    const TKRVCaptionFit fit = label->PrintFitted(painter, geometry);
    if (fit.Cut && CaptionCut) CaptionCut(*label, fit.Text);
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
  geometry.Sheet = ClipRect(printer);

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
