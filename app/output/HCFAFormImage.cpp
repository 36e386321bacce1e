#include "app/output/HCFAFormImage.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "app/output/HCFALayout.h"

namespace {

// Caption type, in band units: the bold box number and the titles and
// column headings.
constexpr double kNumberSize = 5.2;
constexpr double kTitleSize = 4.4;
constexpr double kLineFactor = 1.15;  // line height over type size
// Type is laid out at this pixel size and scaled down, so that its widths
// are those of the outline, whatever the picture's scale.
constexpr int kReferencePixels = 100;

enum TCorner : uint8_t { kTopLeft, kTopRight };

struct TBoxSpec {
  const char* Key;
  const char* Number;
  const char* Title;
  const char* Group;
  const char* Prefixes;  // the labels inside it: name prefixes, blank-separated
  double X0, Y0, X1, Y1;
  double StepX0, StepY0, StepX1, StepY1;  // its second rectangle, or zeros
  TCorner Corner;                         // where its number and title stand
};

// The form's grid. Rows: 10-78 boxes 1 to 7 (3a, 3b and 4 on the upper two
// lines, 5 to 7 on the lower two), 78-109 boxes 8 and 9, 109-142 boxes 10 to
// 30, 142-187 boxes 31 to 37, 187-265 boxes 38 to 41, 265-636.5 the service
// lines (columns 42 to 49, line 23 below 618.5), 636.5-697 boxes 50 to 57,
// 697-758 boxes 58 to 62, 758-820 boxes 63 to 65, 820-852 boxes 66 to 68,
// 852-867.5 boxes 69 to 73, 867.5-994 boxes 74 to 81.
const TBoxSpec kBoxSpecs[] = {
    {"1", "1", "", "", "FL01_", 18, 10, 256.5, 78, 0, 0, 0, 0, kTopLeft},
    {"2", "2", "", "", "FL02_", 256.5, 10, 485.5, 78, 0, 0, 0, 0, kTopLeft},
    {"3a", "3a", "PAT.\nCNTL #", "", "FL03a", 485.5, 10, 736.5, 32.5, 0, 0, 0, 0, kTopLeft},
    {"3b", "b", "MED.\nREC. #", "", "FL03b", 485.5, 32.5, 736.5, 47.5, 0, 0, 0, 0, kTopLeft},
    {"4", "4", "TYPE\nOF BILL", "", "FL04", 736.5, 10, 786, 47.5, 0, 0, 0, 0, kTopLeft},
    {"5", "5", "FED. TAX NO.", "", "FL05", 485.5, 47.5, 602, 63, 485.5, 63, 578, 78, kTopLeft},
    {"6", "6", "STATEMENT COVERS PERIOD", "", "FL06", 602, 47.5, 708.5, 63, 578, 63, 708.5, 78, kTopLeft},
    {"7", "7", "", "", "FL07", 708.5, 47.5, 786, 78, 0, 0, 0, 0, kTopLeft},
    {"8", "8", "PATIENT NAME", "", "FL08", 18, 78, 307, 109, 0, 0, 0, 0, kTopLeft},
    {"9", "9", "PATIENT ADDRESS", "", "FL09", 307, 78, 786, 109, 0, 0, 0, 0, kTopLeft},
    {"10", "10", "BIRTHDATE", "", "FL10", 18, 109, 105, 142, 0, 0, 0, 0, kTopLeft},
    {"11", "11", "SEX", "", "FL11", 105, 109, 132.5, 142, 0, 0, 0, 0, kTopLeft},
    {"12-15", "", "ADMISSION", "", "", 132.5, 109, 272, 142, 0, 0, 0, 0, kTopLeft},
    {"12", "12", "DATE", "12-15", "FL12", 132.5, 117, 188, 142, 0, 0, 0, 0, kTopLeft},
    {"13", "13", "HR", "12-15", "FL13", 188, 117, 216, 142, 0, 0, 0, 0, kTopLeft},
    {"14", "14", "TYPE", "12-15", "FL14", 216, 117, 245, 142, 0, 0, 0, 0, kTopLeft},
    {"15", "15", "SRC", "12-15", "FL15", 245, 117, 272, 142, 0, 0, 0, 0, kTopLeft},
    {"16", "16", "DHR", "", "FL16", 272, 109, 298, 142, 0, 0, 0, 0, kTopLeft},
    {"17", "17", "STAT", "", "FL17", 298, 109, 327.5, 142, 0, 0, 0, 0, kTopLeft},
    {"18-28", "", "CONDITION CODES", "", "", 327.5, 109, 632, 142, 0, 0, 0, 0, kTopLeft},
    {"18", "18", "", "18-28", "FL18", 327.5, 117, 356.5, 142, 0, 0, 0, 0, kTopLeft},
    {"19", "19", "", "18-28", "FL19", 356.5, 117, 383.5, 142, 0, 0, 0, 0, kTopLeft},
    {"20", "20", "", "18-28", "FL20", 383.5, 117, 411.5, 142, 0, 0, 0, 0, kTopLeft},
    {"21", "21", "", "18-28", "FL21", 411.5, 117, 439.5, 142, 0, 0, 0, 0, kTopLeft},
    {"22", "22", "", "18-28", "FL22", 439.5, 117, 467.5, 142, 0, 0, 0, 0, kTopLeft},
    {"23", "23", "", "18-28", "FL23", 467.5, 117, 495.5, 142, 0, 0, 0, 0, kTopLeft},
    {"24", "24", "", "18-28", "FL24", 495.5, 117, 522.5, 142, 0, 0, 0, 0, kTopLeft},
    {"25", "25", "", "18-28", "FL25", 522.5, 117, 551.5, 142, 0, 0, 0, 0, kTopLeft},
    {"26", "26", "", "18-28", "FL26", 551.5, 117, 580, 142, 0, 0, 0, 0, kTopLeft},
    {"27", "27", "", "18-28", "FL27", 580, 117, 607, 142, 0, 0, 0, 0, kTopLeft},
    {"28", "28", "", "18-28", "FL28", 607, 117, 632, 142, 0, 0, 0, 0, kTopLeft},
    {"29", "29", "ACDT\nSTATE", "", "FL29", 632, 109, 664, 142, 0, 0, 0, 0, kTopLeft},
    {"30", "30", "", "", "FL30", 664, 109, 786, 142, 0, 0, 0, 0, kTopLeft},
    {"31", "31", "OCCURRENCE", "", "FL31", 18, 142, 118, 187, 0, 0, 0, 0, kTopLeft},
    {"32", "32", "OCCURRENCE", "", "FL32", 118, 142, 209, 187, 0, 0, 0, 0, kTopLeft},
    {"33", "33", "OCCURRENCE", "", "FL33", 209, 142, 302, 187, 0, 0, 0, 0, kTopLeft},
    {"34", "34", "OCCURRENCE", "", "FL34", 302, 142, 394, 187, 0, 0, 0, 0, kTopLeft},
    {"35", "35", "OCCURRENCE SPAN", "", "FL35", 394, 142, 551, 187, 0, 0, 0, 0, kTopLeft},
    {"36", "36", "OCCURRENCE SPAN", "", "FL36", 551, 142, 709, 187, 0, 0, 0, 0, kTopLeft},
    {"37", "37", "", "", "FL37", 709, 142, 786, 187, 0, 0, 0, 0, kTopLeft},
    {"38", "38", "", "", "FL38", 18, 187, 416, 265, 0, 0, 0, 0, kTopLeft},
    {"39", "39", "VALUE CODES", "", "FL39", 416, 187, 541, 265, 0, 0, 0, 0, kTopLeft},
    {"40", "40", "VALUE CODES", "", "FL40", 541, 187, 661.5, 265, 0, 0, 0, 0, kTopLeft},
    {"41", "41", "VALUE CODES", "", "FL41", 661.5, 187, 786, 265, 0, 0, 0, 0, kTopLeft},
    {"42", "42", "REV. CD.", "", "FL42 FL99", 18, 265, 64.5, 636.5, 0, 0, 0, 0, kTopLeft},
    {"43", "43", "DESCRIPTION", "", "FL43 lblCurPage lblTotPage", 64.5, 265, 295, 636.5, 0, 0, 0, 0, kTopLeft},
    {"44", "44", "HCPCS / RATE / HIPPS CODE", "", "FL44", 295, 265, 435.5, 636.5, 0, 0, 0, 0, kTopLeft},
    {"45", "45", "SERV. DATE", "", "FL45 edt_CreationDate", 435.5, 265, 501.5, 636.5, 0, 0, 0, 0, kTopLeft},
    {"46", "46", "SERV. UNITS", "", "FL46", 501.5, 265, 574.5, 636.5, 0, 0, 0, 0, kTopLeft},
    {"47", "47", "TOTAL CHARGES", "", "FL47 lblTotalCharges", 574.5, 265, 664, 636.5, 0, 0, 0, 0, kTopLeft},
    {"48", "48", "NON-COVERED CHARGES", "", "FL48 lblTotalNonCovChrg", 664, 265, 756.5, 636.5, 0, 0, 0, 0,
     kTopLeft},
    {"49", "49", "", "", "FL49", 756.5, 265, 786, 636.5, 0, 0, 0, 0, kTopLeft},
    {"50", "50", "PAYER NAME", "", "FL50", 18, 636.5, 234, 697, 0, 0, 0, 0, kTopLeft},
    {"51", "51", "HEALTH PLAN ID", "", "FL51", 234, 636.5, 374.5, 697, 0, 0, 0, 0, kTopLeft},
    {"52", "52", "REL\nINFO", "", "FL52", 374.5, 636.5, 397, 697, 0, 0, 0, 0, kTopLeft},
    {"53", "53", "ASG.\nBEN.", "", "FL53", 397, 636.5, 420.5, 697, 0, 0, 0, 0, kTopLeft},
    {"54", "54", "PRIOR PAYMENTS", "", "FL54", 420.5, 636.5, 513.5, 697, 0, 0, 0, 0, kTopLeft},
    {"55", "55", "EST. AMOUNT DUE", "", "FL55", 513.5, 636.5, 614, 697, 0, 0, 0, 0, kTopLeft},
    {"56", "56", "NPI", "", "FL56", 614, 636.5, 786, 652, 0, 0, 0, 0, kTopLeft},
    {"57", "57", "OTHER\nPRV ID", "", "FL57", 614, 652, 786, 697, 0, 0, 0, 0, kTopLeft},
    {"58", "58", "INSURED'S NAME", "", "FL58", 18, 697, 262, 758, 0, 0, 0, 0, kTopLeft},
    {"59", "59", "P.REL", "", "FL59", 262, 697, 290, 758, 0, 0, 0, 0, kTopLeft},
    {"60", "60", "INSURED'S UNIQUE ID", "", "FL60", 290, 697, 475, 758, 0, 0, 0, 0, kTopLeft},
    {"61", "61", "GROUP NAME", "", "FL61", 475, 697, 614.5, 758, 0, 0, 0, 0, kTopLeft},
    {"62", "62", "INSURANCE GROUP NO.", "", "FL62", 614.5, 697, 786, 758, 0, 0, 0, 0, kTopLeft},
    {"63", "63", "TREATMENT AUTHORIZATION CODES", "", "FL63", 18, 758, 309, 820, 0, 0, 0, 0, kTopLeft},
    {"64", "64", "DOCUMENT CONTROL NUMBER", "", "FL64", 309, 758, 549.5, 820, 0, 0, 0, 0, kTopLeft},
    {"65", "65", "EMPLOYER NAME", "", "FL65", 549.5, 758, 786, 820, 0, 0, 0, 0, kTopLeft},
    {"66", "66", "\nDX", "", "FL66", 18, 820, 32, 852, 0, 0, 0, 0, kTopLeft},
    {"67", "67", "", "", "FL67 iFL67", 32, 820, 701, 852, 0, 0, 0, 0, kTopLeft},
    {"68", "68", "", "", "FL68", 701, 820, 786, 852, 0, 0, 0, 0, kTopRight},
    {"69", "69", "ADMIT\nDX", "", "FL69", 18, 852, 122.5, 867.5, 0, 0, 0, 0, kTopLeft},
    {"70", "70", "PATIENT\nREASON DX", "", "FL70", 122.5, 852, 366, 867.5, 0, 0, 0, 0, kTopLeft},
    {"71", "71", "PPS\nCODE", "", "FL71", 366, 852, 446.5, 867.5, 0, 0, 0, 0, kTopLeft},
    {"72", "72", "\nECI", "", "FL72 iFL72", 446.5, 852, 692, 867.5, 0, 0, 0, 0, kTopLeft},
    {"73", "73", "", "", "FL73", 692, 852, 786, 867.5, 0, 0, 0, 0, kTopRight},
    {"74", "74", "PRINCIPAL PROCEDURE", "", "FL74", 18, 867.5, 438.5, 929, 0, 0, 0, 0, kTopLeft},
    {"75", "75", "", "", "FL75", 438.5, 867.5, 495, 929, 0, 0, 0, 0, kTopRight},
    {"76", "76", "ATTENDING", "", "FL76", 495, 867.5, 786, 899.5, 0, 0, 0, 0, kTopLeft},
    {"77", "77", "OPERATING", "", "FL77", 495, 899.5, 786, 929, 0, 0, 0, 0, kTopLeft},
    {"78", "78", "OTHER", "", "FL78", 495, 929, 786, 960, 0, 0, 0, 0, kTopLeft},
    {"79", "79", "OTHER", "", "FL79", 495, 960, 786, 994, 0, 0, 0, 0, kTopLeft},
    {"80", "80", "REMARKS", "", "FL80", 18, 929, 256, 994, 0, 0, 0, 0, kTopLeft},
    {"81", "81", "\nCC", "", "FL81", 256, 929, 495, 994, 0, 0, 0, 0, kTopLeft},
};

// Column headings and the line-23 words, each at its top-left corner.
struct TNoteSpec {
  const char* Key;
  double X, Y;
  const char* Text;
};

const TNoteSpec kNoteSpecs[] = {
    {"6", 606, 55.5, "FROM"},
    {"6", 648, 55.5, "THROUGH"},
    {"31", 26, 150, "CODE"},
    {"31", 54, 150, "DATE"},
    {"32", 120, 150, "CODE"},
    {"32", 146, 150, "DATE"},
    {"33", 210, 150, "CODE"},
    {"33", 238, 150, "DATE"},
    {"34", 304, 150, "CODE"},
    {"34", 330, 150, "DATE"},
    {"35", 396, 150, "CODE"},
    {"35", 422, 150, "FROM"},
    {"35", 488, 150, "THROUGH"},
    {"36", 552, 150, "CODE"},
    {"36", 579, 150, "FROM"},
    {"36", 645, 150, "THROUGH"},
    {"39", 421, 195.5, "CODE"},
    {"39", 451, 195.5, "AMOUNT"},
    {"40", 543, 195.5, "CODE"},
    {"40", 571, 195.5, "AMOUNT"},
    {"41", 663, 195.5, "CODE"},
    {"41", 690, 195.5, "AMOUNT"},
    {"43", 70, 623, "PAGE"},
    {"43", 142, 623, "OF"},
    {"44", 385, 623, "CREATION DATE"},
    {"46", 528, 623, "TOTALS"},
    {"74", 19, 875, "CODE"},
    {"74", 98, 875, "DATE"},
    {"74", 162, 869, "a. OTHER PROCEDURE"},
    {"74", 302, 869, "b. OTHER PROCEDURE"},
    {"74", 19, 901, "c. OTHER PROCEDURE"},
    {"74", 162, 901, "d. OTHER PROCEDURE"},
    {"74", 302, 901, "e. OTHER PROCEDURE"},
    {"76", 550, 869.5, "NPI"},
    {"76", 662, 869.5, "QUAL"},
    {"76", 496, 886, "LAST"},
    {"76", 655, 886, "FIRST"},
    {"77", 550, 901, "NPI"},
    {"77", 662, 901, "QUAL"},
    {"77", 496, 915.5, "LAST"},
    {"77", 655, 915.5, "FIRST"},
    {"78", 553, 931, "NPI"},
    {"78", 662, 931, "QUAL"},
    {"78", 496, 947, "LAST"},
    {"78", 655, 947, "FIRST"},
    {"79", 553, 962, "NPI"},
    {"79", 662, 962, "QUAL"},
    {"79", 496, 977, "LAST"},
    {"79", 655, 977, "FIRST"},
};

// Line 23 (page, creation date, totals) below this rule.
constexpr double kLine23Rule = 618.5;
constexpr double kFooterTop = 995;

QFont CaptionFont(bool number) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(kReferencePixels);
  font.setBold(number);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::ForceOutline);
  return font;
}

// Width in band units of `text` at `size`.
double TextWidth(const QString& text, bool number, double size) {
  return QFontMetricsF(CaptionFont(number)).horizontalAdvance(text) * size / kReferencePixels;
}

// One block of caption text: the bold number (may be empty) followed by the
// first title line, then the further title lines under it.
struct TCaptionBlock {
  QString Number;
  QStringList Lines;
};

double LineHeight(const TCaptionBlock& block, int line) {
  return kLineFactor * (line == 0 && !block.Number.isEmpty() ? kNumberSize : kTitleSize);
}

// Where the first title line starts after the number.
double NumberWidth(const TCaptionBlock& block) {
  if (block.Number.isEmpty()) return 0;
  const bool title = !block.Lines.value(0).isEmpty();
  return TextWidth(block.Number + (title ? QStringLiteral(" ") : QString()), true, kNumberSize);
}

QSizeF BlockSize(const TCaptionBlock& block) {
  double width = 0, height = 0;
  for (int i = 0; i < block.Lines.size(); ++i) {
    const double before = i == 0 ? NumberWidth(block) : 0;
    width = std::max(width, before + TextWidth(block.Lines[i], false, kTitleSize));
    height += LineHeight(block, i);
  }
  return {width, height};
}

TCaptionBlock BlockOf(const TBoxSpec& spec) {
  return {QString::fromLatin1(spec.Number), QString::fromLatin1(spec.Title).split(QLatin1Char('\n'))};
}

QRectF CaptionRect(const TBoxSpec& spec) {
  const QSizeF size = BlockSize(BlockOf(spec));
  const double x = spec.Corner == kTopRight ? spec.X1 - 1 - size.width() : spec.X0 + 1;
  return QRectF(QPointF(x, spec.Y0 + 0.8), size);
}

QRectF NoteRect(const TNoteSpec& note) {
  return QRectF(note.X, note.Y, TextWidth(QString::fromLatin1(note.Text), false, kTitleSize),
                kLineFactor * kTitleSize);
}

QStringList LabelsWithPrefixes(const char* prefixes) {
  const QStringList list = QString::fromLatin1(prefixes).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  QStringList labels;
  for (const THCFALabelSpec& spec : kBlankPaperLabels) {
    const QString name = QString::fromLatin1(spec.Name);
    if (std::any_of(list.begin(), list.end(), [&](const QString& p) { return name.startsWith(p); })) labels << name;
  }
  return labels;
}

TUB04FormBox BoxOf(const TBoxSpec& spec) {
  TUB04FormBox box;
  box.Key = QString::fromLatin1(spec.Key);
  box.Number = QString::fromLatin1(spec.Number);
  box.Title = QString::fromLatin1(spec.Title);
  box.Group = QString::fromLatin1(spec.Group);
  box.Labels = LabelsWithPrefixes(spec.Prefixes);
  box.Area.push_back(QRectF(QPointF(spec.X0, spec.Y0), QPointF(spec.X1, spec.Y1)));
  if (spec.StepX1 > spec.StepX0)
    box.Area.push_back(QRectF(QPointF(spec.StepX0, spec.StepY0), QPointF(spec.StepX1, spec.StepY1)));
  box.Captions.push_back(CaptionRect(spec));
  for (const TNoteSpec& note : kNoteSpecs)
    if (box.Key == QLatin1String(note.Key)) box.Captions.push_back(NoteRect(note));
  return box;
}

// Draws `text` with its top-left corner at `at` (band units) in caption
// type of `size`.
void DrawCaptionText(QPainter& p, QPointF at, const QString& text, bool number, double size) {
  const QFont font = CaptionFont(number);
  p.save();
  p.translate(at);
  p.scale(size / kReferencePixels, size / kReferencePixels);
  p.setFont(font);
  p.drawText(QPointF(0, QFontMetricsF(font).ascent()), text);
  p.restore();
}

void DrawBlock(QPainter& p, QPointF at, const TCaptionBlock& block) {
  double y = at.y();
  for (int i = 0; i < block.Lines.size(); ++i) {
    double x = at.x();
    if (i == 0 && !block.Number.isEmpty()) {
      DrawCaptionText(p, QPointF(x, y), block.Number, true, kNumberSize);
      x += NumberWidth(block);
    }
    const QString line = block.Lines.value(i);
    // The title's line shares the number's baseline.
    const double drop = i == 0 && !block.Number.isEmpty()
                            ? (kNumberSize - kTitleSize) * QFontMetricsF(CaptionFont(false)).ascent() / kReferencePixels
                            : 0;
    if (!line.isEmpty()) DrawCaptionText(p, QPointF(x, y + drop), line, false, kTitleSize);
    y += LineHeight(block, i);
  }
}

QPainterPath Outline(const TUB04FormBox& box) {
  QPainterPath path;
  for (const QRectF& r : box.Area) {
    QPainterPath one;
    one.addRect(r);
    path = path.united(one);
  }
  return path.simplified();
}

// Every other service line shaded, as on the form: lines B, D, ..., V.
void ShadeServiceLines(QPainter& p, bool red) {
  const QColor shade = red ? QColor(253, 226, 226) : QColor(232, 232, 232);
  const QRectF columns(QPointF(18, 265), QPointF(786, kLine23Rule));
  // The slots' tops as the layout gives them in column 42.
  std::vector<double> tops;
  for (const THCFALabelSpec& spec : kBlankPaperLabels) {
    const QString name = QString::fromLatin1(spec.Name);
    if (name.startsWith(QLatin1String("FL42")) && name.size() == 6) tops.push_back(spec.Top);
  }
  std::sort(tops.begin(), tops.end());
  tops.push_back(kLine23Rule + 0.5);
  for (size_t slot = 1; slot + 1 < tops.size(); slot += 2)
    p.fillRect(QRectF(QPointF(columns.left(), tops[slot] - 0.5), QPointF(columns.right(), tops[slot + 1] - 0.5)),
               shade);
}

void DrawFooter(QPainter& p) {
  const QRectF body = UB04FormBody();
  DrawCaptionText(p, QPointF(body.left() + 1, kFooterTop), QStringLiteral("UB-04 CMS-1450"), true, kNumberSize);
  DrawCaptionText(p, QPointF(260, kFooterTop + 0.8),
                  QStringLiteral("THE CERTIFICATIONS ON THE REVERSE APPLY TO THIS BILL AND ARE MADE A PART HEREOF."),
                  false, kTitleSize);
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
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  // Band coordinates (1/96 inch) -> picture pixels.
  p.scale(g.PixelWidth / g.PrintWidth, g.PixelHeight / g.PrintHeight);
  p.translate(-13, 1);
  ShadeServiceLines(p, red);
  const QColor ink = UB04FormInk(red);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(ink, 0.5));
  p.drawLine(QPointF(18, kLine23Rule), QPointF(786, kLine23Rule));
  for (size_t i = 0; i < std::size(kBoxSpecs); ++i) {
    const TUB04FormBox& box = UB04FormBoxes()[i];
    p.setPen(QPen(ink, 0.5));
    p.drawPath(Outline(box));
    p.setPen(ink);
    DrawBlock(p, box.Captions[0].topLeft(), BlockOf(kBoxSpecs[i]));
  }
  p.setPen(ink);
  for (const TNoteSpec& note : kNoteSpecs)
    DrawCaptionText(p, QPointF(note.X, note.Y), QString::fromLatin1(note.Text), false, kTitleSize);
  DrawFooter(p);
  p.setPen(QPen(ink, 0.9));
  p.drawRect(UB04FormOuterFrame());
  p.end();
  return image;
}

}  // namespace

QColor UB04FormInk(bool red) { return red ? QColor(220, 0, 0) : QColor(0, 0, 0); }

QRectF UB04FormOuterFrame() { return QRectF(18, 10, 768, 992); }

QRectF UB04FormBody() { return QRectF(QPointF(18, 10), QPointF(786, 994)); }

const std::vector<TUB04FormBox>& UB04FormBoxes() {
  static const std::vector<TUB04FormBox> boxes = [] {
    std::vector<TUB04FormBox> all;
    for (const TBoxSpec& spec : kBoxSpecs) all.push_back(BoxOf(spec));
    return all;
  }();
  return boxes;
}

const QImage& UB04FormImage(bool red) {
  if (red) {
    static const QImage redImage = DrawForm(true);
    return redImage;
  }
  static const QImage black = DrawForm(false);
  return black;
}
