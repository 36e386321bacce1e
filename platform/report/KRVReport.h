// The report layer: a page that carries one detail band of fixed controls
// (text labels and pictures), printed with QPainter onto a QPrinter, once
// per data row, for real printers (through Qt's CUPS support) and for PDF
// files alike.
//
// Units. Control positions and sizes are in design units of the report
// (`UnitsPerInch` of them per inch, such as 120 or 96), measured from the
// band's top-left corner; the band lies at the page's left and top margins,
// which are in inches and may be moved by the caller before printing. The
// sheet is drawn from its own top-left corner (full page), so a margin is a
// distance from the paper's edge. Fonts are in points.
//
// Text. A label draws its caption in its font from the label's top, aligned
// left, centred or right within its width; a caption wider than the label
// runs on past its edges (nothing is lost), and word-wrapped labels break
// lines at blanks within their width. Opaque labels paint their rectangle
// white first. Nothing is drawn outside the printer's printable area
// (`ClipRect`), so a margin moved too far cuts text off at the sheet's edge
// instead of sending it to the driver.
//
// Room. A label may be given the room its caption may take across the band
// (`SetRoom`): a caption that lies inside its room and the printable area
// prints as above; one that does not is broken at blanks onto the lines of
// a label taller than one line when that fits, else drawn on one line, narrower (scaled
// across, never below `MinStretch` of its width), at its alignment within
// the label and moved into the room; and when even that is too wide, only
// the first characters that fit are drawn (the report's `CaptionCut` hook
// is told).
//
// Rows. `NextRow` (optional) moves to the next data row and answers whether
// there is one; the band prints once per row, or once when the first call
// answers false (or there is no `NextRow`), like a report that prints when
// its data set is empty. Copies: every page is printed `Copies` times in a
// row before the next page, so copies come out in page order.
//
// Hooks: `BeforePrint` runs once per job before the first band (false
// cancels the job: nothing prints), `ApplyPrinterSettings` once per job
// after the layer has set paper, copies and title on the printer and before
// the first page, `BeforeBand` before every band (false skips that band).
// Errors out of a hook or the printer propagate; the printer's job is ended
// (pages printed so far are kept). User-interface thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPageSize>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QPainter;
class QPrinter;

enum class TKRVAlignment { Left, Center, Right };

// Where a control lands on the sheet: design units to device pixels.
struct TKRVReportGeometry {
  double UnitsPerInch = 96;
  double DevicePerInch = 72;  // the printer's resolution
  double BandLeftInch = 0;    // the band's corner on the sheet
  double BandTopInch = 0;
  QRectF Sheet;               // the printable area in device pixels; empty: no bound
  // The device rectangle of a control of these design coordinates.
  QRectF ToDevice(double left, double top, double width, double height) const;
};

class TKRVReportControl {
 public:
  virtual ~TKRVReportControl() = default;
  virtual void Print(QPainter& painter, const TKRVReportGeometry& geometry) const = 0;

  QString Name;
  double Left = 0, Top = 0, Width = 0, Height = 0;  // design units
  bool Visible = true;
};

// How a label's caption is drawn: as built; or `Wrapped` on the lines of
// the room from `Left` (device pixels) `Width` wide; or on one line from
// `Left` scaled across by `Stretch`, `Text` being the caption or the first
// characters of it that fit its room.
struct TKRVCaptionFit {
  bool AsBuilt = true;
  bool Wrapped = false;
  double Width = 0;
  QString Text;
  double Left = 0;
  double Stretch = 1;
  bool Cut = false;
};

class TKRVReportLabel : public TKRVReportControl {
 public:
  void Print(QPainter& painter, const TKRVReportGeometry& geometry) const override;
  // Prints as Print does and answers how the caption was drawn.
  TKRVCaptionFit PrintFitted(QPainter& painter, const TKRVReportGeometry& geometry) const;

  // The caption may take design units `left` to `right` across the band.
  void SetRoom(double left, double right);
  // The caption runs on wherever its alignment takes it.
  void ClearRoom() { FHasRoom = false; }
  bool HasRoom() const { return FHasRoom; }
  double RoomLeft() const { return FRoomLeft; }
  double RoomRight() const { return FRoomRight; }

  QString Caption;
  TKRVAlignment Alignment = TKRVAlignment::Left;
  QFont Font;
  bool Transparent = true;
  bool WordWrap = false;
  // The narrowest a caption is drawn to fit its room, as a share of its
  // width (0 < MinStretch <= 1).
  double MinStretch = 1;

 private:
  // How the caption prints on `painter`'s device (see Room above).
  TKRVCaptionFit Fit(const QPainter& painter, const TKRVReportGeometry& geometry) const;

  bool FHasRoom = false;
  double FRoomLeft = 0, FRoomRight = 0;
};

// A picture drawn into its rectangle: scaled to fill it with `Stretch`,
// else at its natural size (its pixels at `PictureDotsPerInch`), centred in
// the rectangle with `Center` and cut at its edges.
class TKRVReportImage : public TKRVReportControl {
 public:
  void Print(QPainter& painter, const TKRVReportGeometry& geometry) const override;

  QImage Picture;
  double PictureDotsPerInch = 96;
  bool Stretch = false;
  bool Center = false;
};

class TKRVReportBand {
 public:
  double Width = 0, Height = 0;  // design units
  // The band's controls in print order (later ones print over earlier ones).
  std::vector<std::unique_ptr<TKRVReportControl>> Controls;

  TKRVReportLabel& AddLabel(const QString& name);
  TKRVReportImage& AddImage(const QString& name);
  // The control named `name` (exact), or null.
  TKRVReportControl* Find(const QString& name) const;
  TKRVReportLabel* FindLabel(const QString& name) const;
  // Moves `control` to the front of the print order (printed first).
  void SendToBack(const TKRVReportControl* control);
};

class TKRVReport {
 public:
  double UnitsPerInch = 96;
  QPageSize Paper = QPageSize(QPageSize::Letter);
  double LeftMarginInch = 0;
  double TopMarginInch = 0;
  int Copies = 1;
  QString Title;
  TKRVReportBand Band;

  std::function<bool()> BeforePrint;
  std::function<void(QPrinter&)> ApplyPrinterSettings;
  std::function<bool()> BeforeBand;
  std::function<bool()> NextRow;
  // Told, for every sheet printed, of each label of the band whose caption
  // was cut to fit its room, with the text that printed.
  std::function<void(const TKRVReportLabel& label, const QString& printed)> CaptionCut;

  // Prints the job onto `printer` (a PDF printer or a native one). Raises
  // std::runtime_error when the printer cannot start the job.
  void Print(QPrinter& printer);
  // The sheets put out by the last Print, copies included.
  int PagesPrinted() const { return FPagesPrinted; }

  // The printable area of `printer` in device pixels, the sheet's corner
  // being the origin.
  static QRectF ClipRect(const QPrinter& printer);

 private:
  void PrintBand(QPainter& painter, const TKRVReportGeometry& geometry) const;

  int FPagesPrinted = 0;
};
