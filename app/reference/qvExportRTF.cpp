#include "app/reference/qvExportRTF.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

// Template colours by kind (see qvRTFColor), platform colour numbers.
constexpr uint32_t kTemplateColors[4][6] = {
    {0x00000000, 0x00FFFFFF, 0x00000000, 0x00FFFFFF, 0x00800000, 0x0000FF80},  // Standard
    {0x00000000, 0x000000FF, 0x00000000, 0x00FF0000, 0x00000000, 0x00FF8080},  // Classic
    {0x00000000, 0x00FFFFFF, 0x00000000, 0x00FFFFFF, 0x000000FF, 0x0000FF80},  // Colorful
    {0x00000000, 0x00FFFFFF, 0x00000000, 0x00FFFFFF, 0x00808080, 0x0080FF80},  // Gray
};

const QByteArray kCRLF("\r\n");

QByteArray Num(long long value) { return QByteArray::number(value); }

// The family word of a font: what the platform's match says about it.
QByteArray FamilyOf(const QFont& requested) {
  QFontInfo info(requested);
  const QString family = info.family();
  if (info.fixedPitch() || QFontDatabase::isFixedPitch(family)) return "fmodern";
  switch (info.styleHint()) {
    case QFont::SansSerif: return "fswiss";
    case QFont::Serif: return "froman";
    case QFont::TypeWriter: case QFont::Monospace: return "fmodern";
    case QFont::Cursive: return "fscript";
    case QFont::Decorative: case QFont::Fantasy: return "fdecorative";
    default: break;
  }
  for (const QString& name : {requested.family(), family}) {
    if (name.contains(QLatin1String("Sans"), Qt::CaseInsensitive) ||
        name.contains(QLatin1String("Arial"), Qt::CaseInsensitive) ||
        name.contains(QLatin1String("Helvetica"), Qt::CaseInsensitive))
      return "fswiss";
    if (name.contains(QLatin1String("Serif"), Qt::CaseInsensitive) ||
        name.contains(QLatin1String("Times"), Qt::CaseInsensitive))
      return "froman";
  }
  return "fdontcare";
}

QByteArray CharsetOf(const QFont& requested) {
  QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(QFontInfo(requested).family());
  if (!systems.isEmpty() && !systems.contains(QFontDatabase::Latin) && systems.contains(QFontDatabase::Symbol))
    return "fcharset2";
  return "fcharset0";
}

}  // namespace

QByteArray qvRTFText(const QString& text) {
  QByteArray out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const char16_t u = c.unicode();
    if (u == '\\' || u == '{' || u == '}') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u == '\r' || u == '\n') {
      if (u == '\r' && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
      out += "\\line ";
    } else if (u == '\t') {
      out += "\\tab ";
    } else if (u < 0x20 || u == 0x7F) {
      // other control characters have no place in a document
    } else if (u < 0x80) {
      out += static_cast<char>(u);
    } else {
      // \uN takes a signed 16-bit number; one fallback character follows.
      out += "\\u" + Num(static_cast<int16_t>(u));
      QByteArray ansi = qvAnsiBytes(QString(c));
      if (ansi.size() == 1 && static_cast<uint8_t>(ansi[0]) >= 0x80)
        out += "\\'" + QByteArray::number(static_cast<uint8_t>(ansi[0]), 16).rightJustified(2, '0');
      else
        out += '?';
    }
  }
  return out;
}

uint32_t qvRTFColor(const TqvRTFOptions& options, int kind) {
  kind = qBound(0, kind, 5);
  if (options.Template == TqvRTFColorTemplate::rtCustom) {
    const TqvRTFColors& c = options.CustomSettings;
    switch (kind) {
      case 0: return c.DefaultFont.Color;
      case 1: return c.HeaderFont.Color;
      case 2: return c.TableFont.Color;
      case 3: return c.TableBackground;
      case 4: return c.HeaderBackground;
      default: return c.TableOddBackground;
    }
  }
  return kTemplateColors[static_cast<int>(options.Template)][kind];
}

QByteArray qvRTFColorEntry(uint32_t color) {
  return "\\red" + Num(color & 0xFF) + "\\green" + Num((color >> 8) & 0xFF) + "\\blue" + Num((color >> 16) & 0xFF) +
         ";";
}

QByteArray qvRTFFontEntry(int number, const TqvFont& font) {
  QFont requested(font.Name);
  requested.setPointSize(qMax(1, font.Size));
  return "{\\f" + Num(number) + "\\" + FamilyOf(requested) + "\\" + CharsetOf(requested) + " " + qvRTFText(font.Name) +
         ";}";
}

QByteArray qvRTFFontSpec(const TqvFont& font) {
  QByteArray spec = "\\fs" + Num(2LL * qMax(1, font.Size));
  if (font.Bold) spec += "\\b";
  if (font.Italic) spec += "\\i";
  if (font.Underline) spec += "\\ul";
  if (font.StrikeOut) spec += "\\strike";
  return spec;
}

int qvRTFCellEdge(int k, double pixelsPerInch, int cellWidth) {
  if (pixelsPerInch <= 0) pixelsPerInch = 96;
  return static_cast<int>(std::nearbyint(k * 100.0 / pixelsPerInch * cellWidth));
}

TqvRTFWriter::TqvRTFWriter(TqvCustomExport& exporter, double pixelsPerInch)
    : TqvFormatWriter(exporter), FPixelsPerInch(pixelsPerInch) {
  if (FPixelsPerInch <= 0) {
    QScreen* screen = QGuiApplication::primaryScreen();
    FPixelsPerInch = screen ? screen->logicalDotsPerInch() : 96;
  }
}

void TqvRTFWriter::Preamble() {
  const TqvRTFOptions& o = Export().DOC_RTF;
  const TqvRTFColors& f = o.CustomSettings;
  FDoc = "{\\rtf1\\ansi\\deff0\\deftab720" + kCRLF;
  FDoc += "{\\fonttbl" + qvRTFFontEntry(0, f.DefaultFont) + qvRTFFontEntry(1, f.HeaderFont) +
          qvRTFFontEntry(2, f.TableFont) + "}" + kCRLF;
  FDoc += "{\\colortbl";
  for (int kind : {0, 1, 2, 4, 3, 5}) FDoc += qvRTFColorEntry(qvRTFColor(o, kind));
  FDoc += "}" + kCRLF;
  FDoc += "\\margl" + Num(o.LeftMargin) + "\\margr" + Num(o.RightMargin) + "\\margt" + Num(o.TopMargin) + "\\margb" +
          Num(o.BottomMargin);
}

void TqvRTFWriter::Paragraph(const QString& line) {
  FDoc += "\\par \\pard\\plain\\f0" + qvRTFFontSpec(Export().DOC_RTF.CustomSettings.DefaultFont) + "\\cf0 " +
          qvRTFText(line) + kCRLF;
}

void TqvRTFWriter::HeaderText(const QStringList& lines) {
  for (const QString& line : lines) Paragraph(line);
  static const char* const kStyles[] = {
      "{\\stylesheet{\\nowidctlpar\\widctlpar\\adjustright \\fs20\\cgrid \\snext0 Normal;}",
      "{\\*\\cs10 \\additive Default Paragraph Font;}}",
      "{\\*\\pnseclvl1\\pnucrm\\pnstart1\\pnindent720\\pnhang{\\pntxta.}}",
      "{\\*\\pnseclvl2\\pnucltr\\pnstart1\\pnindent720\\pnhang{\\pntxta .}}",
      "{\\*\\pnseclvl3\\pndec\\pnstart1\\pnindent720\\pnhang{\\pntxta.}}",
      "{\\*\\pnseclvl4\\pnlcltr\\pnstart1\\pnindent720\\pnhang{\\pntxta)}}",
      "{\\*\\pnseclvl5\\pndec\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta)}}",
      "{\\*\\pnseclvl6\\pnlcltr\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}",
      "{\\*\\pnseclvl7\\pnlcrm\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta)}}",
      "{\\*\\pnseclvl8\\pnlcltr\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta)}}",
      "{\\*\\pnseclvl9\\pnlcrm\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}",
  };
  FDoc += "\\par \\pard\\plain\\cgrid" + kCRLF;
  for (const char* line : kStyles) FDoc += QByteArray(line) + kCRLF;
}

// `cells`: the escaped cell texts, each with its alignment word; one cell is
// defined per cell written.
void TqvRTFWriter::Row(const QString& shading, const QString& fontGroup, const QStringList& cells) {
  const TqvRTFOptions& o = Export().DOC_RTF;
  FDoc += "\\trowd\\trgaph108\\trrh260\\trleft0";
  for (int k = 1; k <= cells.size(); ++k) {
    FDoc += "\\clvertalc";
    if (o.Options.Has(TqvRTFOption::roShowGridLines))
      FDoc += "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10";
    FDoc += shading.toLatin1();
    FDoc += "\\cltxlrtb\\cellx" + Num(qvRTFCellEdge(k, FPixelsPerInch, o.CellWidth));
  }
  FDoc += "\\pard\\ri-123\\nowidctlpar\\widctlpar\\intbl\\adjustright" + fontGroup.toLatin1();
  for (const QString& cell : cells) FDoc += cell.toLatin1() + "\\cell ";
  FDoc += "}\\pard \\nowidctlpar\\widctlpar\\intbl\\adjustright {\\row}" + kCRLF;
}

namespace {

QString AlignWord(TqvCustomExport& e, int index) {
  if (!e.Options.Has(TqvExportOption::xoUseAlignments)) return {};
  switch (e.GetColumnAlignment(index)) {
    case qaLeft: return QStringLiteral("\\ql ");
    case qaRight: return QStringLiteral("\\qr ");
    case qaCenter: return QStringLiteral("\\qc ");
    default: return {};
  }
}

}  // namespace

void TqvRTFWriter::HeaderRow(const QStringList& captions) {
  TqvCustomExport& e = Export();
  QStringList cells;
  if (e.Options.Has(TqvExportOption::xoRowNumbers)) cells << QStringLiteral(" ");
  for (int i = 0; i < captions.size(); ++i)
    if (e.IsColumnWritten(i)) cells << AlignWord(e, i) + QString::fromLatin1(qvRTFText(captions[i]));
  QString font = QStringLiteral(" {\\f1") + QString::fromLatin1(qvRTFFontSpec(e.DOC_RTF.CustomSettings.HeaderFont)) +
                 QStringLiteral("\\cf1\\cgrid0 ");
  Row(QStringLiteral(" \\clcbpat3"), font, cells);
}

void TqvRTFWriter::DataRow(const TqvRowValues& values, int processedBefore, int rowNumber) {
  TqvCustomExport& e = Export();
  QStringList cells;
  if (e.Options.Has(TqvExportOption::xoRowNumbers)) cells << QString::fromLatin1(qvRTFText(e.RowNumberText(rowNumber)));
  for (size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i);
    if (e.IsColumnWritten(index))
      cells << AlignWord(e, index) + QString::fromLatin1(qvRTFText(e.ValueToText(values[i], index)));
  }
  const bool odd = e.DOC_RTF.Options.Has(TqvRTFOption::roOddRowColoring) && processedBefore % 2 == 1;
  QString font = QStringLiteral(" {\\f2") + QString::fromLatin1(qvRTFFontSpec(e.DOC_RTF.CustomSettings.TableFont)) +
                 QStringLiteral("\\cf2\\cgrid0 ");
  Row(odd ? QStringLiteral(" \\clcbpat5") : QStringLiteral(" \\clcbpat4"), font, cells);
}

void TqvRTFWriter::Closing(const QStringList& footer) {
  TqvCustomExport& e = Export();
  FDoc += "\\pard\\nowidctlpar\\widctlpar\\adjustright {" + kCRLF;
  for (const QString& line : footer) Paragraph(line);
  if (e.Options.Has(TqvExportOption::xoShowExportDate)) Paragraph(e.ExportDateLine());
  FDoc += "}}";
}
