#include "app/output/HCFAFormImage.h"

#include <QPainter>
#include <QString>

#include <vector>

#include "app/output/HCFALayout.h"

namespace {

struct TBox {
  const char* Number;    // form locator number as printed on the form
  const char* Title;     // its title, empty where the form prints none
  const char* Prefixes;  // the labels inside it: name prefixes, blank-separated
};

// Every box of the form with the labels printed into it. Titles follow the
// meanings of the boxes; the unlabelled boxes carry none.
const TBox kBoxes[] = {
    {"1", "", "FL01_"},
    {"2", "", "FL02_"},
    {"3a", "PAT. CNTL #", "FL03a"},
    {"b", "MED. REC. #", "FL03b"},
    {"4", "TYPE OF BILL", "FL04"},
    {"5", "FED. TAX NO.", "FL05"},
    {"6", "STATEMENT COVERS PERIOD", "FL06"},
    {"7", "", "FL07"},
    {"8", "PATIENT NAME", "FL08"},
    {"9", "PATIENT ADDRESS", "FL09"},
    {"10", "BIRTHDATE", "FL10"},
    {"11", "SEX", "FL11"},
    {"12", "ADMISSION DATE", "FL12"},
    {"13", "HR", "FL13"},
    {"14", "TYPE", "FL14"},
    {"15", "SRC", "FL15"},
    {"16", "DHR", "FL16"},
    {"17", "STAT", "FL17"},
    {"18-28", "CONDITION CODES", "FL18 FL19 FL20 FL21 FL22 FL23 FL24 FL25 FL26 FL27 FL28"},
    {"29", "ACDT STATE", "FL29"},
    {"30", "", "FL30"},
    {"31", "OCCURRENCE", "FL31"},
    {"32", "OCCURRENCE", "FL32"},
    {"33", "OCCURRENCE", "FL33"},
    {"34", "OCCURRENCE", "FL34"},
    {"35", "OCCURRENCE SPAN", "FL35"},
    {"36", "OCCURRENCE SPAN", "FL36"},
    {"37", "", "FL37"},
    {"38", "", "FL38"},
    {"39", "VALUE CODES", "FL39"},
    {"40", "VALUE CODES", "FL40"},
    {"41", "VALUE CODES", "FL41"},
    {"42", "REV. CD.", "FL42 FL99"},
    {"43", "DESCRIPTION", "FL43 lblCurPage lblTotPage"},
    {"44", "HCPCS / RATE / HIPPS CODE", "FL44"},
    {"45", "SERV. DATE", "FL45 edt_CreationDate"},
    {"46", "SERV. UNITS", "FL46"},
    {"47", "TOTAL CHARGES", "FL47 lblTotalCharges"},
    {"48", "NON-COVERED CHARGES", "FL48 lblTotalNonCovChrg"},
    {"49", "", "FL49"},
    {"50", "PAYER NAME", "FL50"},
    {"51", "HEALTH PLAN ID", "FL51"},
    {"52", "REL INFO", "FL52"},
    {"53", "ASG BEN", "FL53"},
    {"54", "PRIOR PAYMENTS", "FL54"},
    {"55", "EST. AMOUNT DUE", "FL55"},
    {"56", "NPI", "FL56"},
    {"57", "OTHER PRV ID", "FL57"},
    {"58", "INSURED'S NAME", "FL58"},
    {"59", "P. REL", "FL59"},
    {"60", "INSURED'S UNIQUE ID", "FL60"},
    {"61", "GROUP NAME", "FL61"},
    {"62", "INSURANCE GROUP NO.", "FL62"},
    {"63", "TREATMENT AUTHORIZATION CODES", "FL63"},
    {"64", "DOCUMENT CONTROL NUMBER", "FL64"},
    {"65", "EMPLOYER NAME", "FL65"},
    {"66", "", "FL66"},
    {"67", "", "FL67 iFL67"},
    {"68", "", "FL68"},
    {"69", "ADMIT DX", "FL69"},
    {"70", "PATIENT REASON DX", "FL70"},
    {"71", "PPS CODE", "FL71"},
    {"72", "ECI", "FL72 iFL72"},
    {"73", "", "FL73"},
    {"74", "PRINCIPAL / OTHER PROCEDURES", "FL74"},
    {"75", "", "FL75"},
    {"76", "ATTENDING", "FL761 FL762 FL763 FL764 FL765"},
    {"77", "OPERATING", "FL771 FL772 FL773 FL774 FL775"},
    {"78", "OTHER", "FL78"},
    {"79", "OTHER", "FL79"},
    {"80", "REMARKS", "FL80"},
    {"81", "CC", "FL81"},
};

// The box around the labels whose names start with one of `prefixes`.
QRectF BoxRect(const char* prefixes) {
  const QStringList list = QString::fromLatin1(prefixes).split(' ', Qt::SkipEmptyParts);
  QRectF rect;
  for (const THCFALabelSpec& spec : kBlankPaperLabels) {
    const QString name = QString::fromLatin1(spec.Name);
    for (const QString& p : list) {
      if (name.startsWith(p)) {
        rect |= QRectF(spec.Left, spec.Top, spec.Width, spec.Height);
        break;
      }
    }
  }
  return rect.adjusted(-1.5, -1, 1.5, 0.5);
}

// Pixel size and placement of each picture: printed at (13, -1) and the
// print dialog's size, in 1/96 inch.
struct TPictureGeometry {
  int PixelWidth, PixelHeight;
  double PrintWidth, PrintHeight;
};

TPictureGeometry GeometryOf(bool red) {
  return red ? TPictureGeometry{2551, 3290, 790, 1016} : TPictureGeometry{2522, 3261, 780, 1004};
}

QImage DrawForm(bool red) {
  const TPictureGeometry g = GeometryOf(red);
  QImage image(g.PixelWidth, g.PixelHeight, QImage::Format_RGB32);
  image.setDotsPerMeterX(int(kUB04FormImageDpi / 0.0254 + 0.5));
  image.setDotsPerMeterY(int(kUB04FormImageDpi / 0.0254 + 0.5));
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, false);
  // Band coordinates (1/96 inch) -> picture pixels.
  p.scale(g.PixelWidth / g.PrintWidth, g.PixelHeight / g.PrintHeight);
  p.translate(-13, 1);
  const QColor ink = UB04FormInk(red);
  p.setPen(QPen(ink, 0.6));
  p.drawRect(UB04FormOuterFrame());
  QFont numberFont(QStringLiteral("Arial"));
  numberFont.setPixelSize(5);
  numberFont.setBold(true);
  QFont titleFont(QStringLiteral("Arial"));
  titleFont.setPixelSize(4);
  for (const TBox& box : kBoxes) {
    const QRectF rect = BoxRect(box.Prefixes);
    if (rect.isEmpty()) continue;
    p.setPen(QPen(ink, 0.5));
    p.drawRect(rect);
    const QPointF at = rect.topLeft() + QPointF(0.8, -0.8);
    p.setFont(numberFont);
    p.drawText(at, QString::fromLatin1(box.Number));
    if (*box.Title) {
      p.setFont(titleFont);
      p.drawText(at + QPointF(QFontMetricsF(numberFont).horizontalAdvance(QString::fromLatin1(box.Number)) + 1.5, 0),
                 QString::fromLatin1(box.Title));
    }
  }
  // The service-line rules: a light rule under every line slot.
  p.setPen(QPen(red ? QColor(240, 170, 170) : QColor(190, 190, 190), 0.4));
  const QRectF lines = BoxRect("FL42 FL43 FL44 FL45 FL46 FL47 FL48 FL49");
  for (int slot = 0; slot < kHCFALinesPerPage; ++slot) {
    const double y = 280 + 15.2 * (slot + 1) - 0.5;
    p.drawLine(QPointF(lines.left(), y), QPointF(lines.right(), y));
  }
  p.end();
  return image;
}

}  // namespace

QColor UB04FormInk(bool red) { return red ? QColor(220, 0, 0) : QColor(0, 0, 0); }

QRectF UB04FormOuterFrame() { return QRectF(18, 10, 768, 992); }

const QImage& UB04FormImage(bool red) {
  if (red) {
    static const QImage redImage = DrawForm(true);
    return redImage;
  }
  static const QImage black = DrawForm(false);
  return black;
}
