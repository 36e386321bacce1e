#include "app/reference/qvExportHTML.h"

namespace {

// Page colours of the templates, by colour index (see qvHTMLColor).
constexpr uint32_t kTemplateColors[8][10] = {
    // Standard
    {0xFF0000, 0xFFFFFF, 0x0000FF, 0x000000, 0xFFFF00, 0x336699, 0xFFFFFF, 0xFFFFCF, 0xFFFFFF, 0x000000},
    // BW
    {0xBBBBBB, 0xFFFFFF, 0xAAAAAA, 0x000000, 0xDDDDDD, 0x000000, 0xFFFFFF, 0xFFFFFF, 0xF3F3F3, 0x000000},
    // Classic
    {0xFF0000, 0x339966, 0x0066CC, 0x000000, 0x923FC1, 0x000000, 0xFF0000, 0x006BCE, 0x007AEC, 0xFFFFFF},
    // Colorful
    {0xFF0000, 0x339966, 0x0066CC, 0x000000, 0x923FC1, 0xCC0033, 0xFFFFFF, 0xFFFFFF, 0xFAF100, 0xFFFFFF},
    // Dark
    {0xFFFF00, 0x317676, 0xDDE760, 0xFFE760, 0xCCCC39, 0x3A9393, 0xFFFFFF, 0x004040, 0x000000, 0xFFFFFF},
    // Gray
    {0xFF0000, 0xFFFFFF, 0x0000FF, 0x000000, 0xFFFF00, 0x808080, 0xFFFFFF, 0xFFFFFF, 0xEEEEEE, 0x000000},
    // MSMoney
    {0xFF0000, 0xFFFFFF, 0x0000FF, 0x000000, 0xAABBAA, 0xCEC6B5, 0x000000, 0xDEE7DE, 0xFFFBF0, 0x000080},
    // Olive
    {0xFF0000, 0xFFFFFF, 0x0000FF, 0x5F605F, 0xFFFF00, 0xCFC890, 0x000000, 0xFFFFFF, 0xFFFFCF, 0x000000},
};

constexpr const char* kLinkPrefixes[] = {"http:", "https:", "ftp:", "news:", "nntp:", "mailto:"};

uint32_t CustomColor(const TqvHTMLColors& c, int index) {
  switch (index) {
    case 0: return c.ActiveLink;
    case 1: return c.Background;
    case 2: return c.DefaultLink;
    case 3: return c.DefaultText;
    case 4: return c.VisitedLink;
    case 5: return c.HeaderBackground;
    case 6: return c.HeadersFontColor;
    case 7: return c.TableBackground;
    case 8: return c.TableOddBackground;
    default: return c.TableFontColor;
  }
}

// HTML text in the page's code page: a character Windows-1252 lacks is a
// numeric reference, so it shows as itself rather than as "?".
QString Escaped(const QString& text) {
  QString out;
  const QString escaped = text.toHtmlEscaped();
  for (qsizetype i = 0; i < escaped.size(); ++i) {
    const QChar c = escaped[i];
    if (c.unicode() < 0x80) {
      out += c;
      continue;
    }
    char32_t code = c.unicode();
    if (c.isHighSurrogate() && i + 1 < escaped.size() && escaped[i + 1].isLowSurrogate())
      code = QChar::surrogateToUcs4(c, escaped[++i]);
    const QByteArray ansi = code > 0xFFFF ? QByteArray("?") : qvAnsiBytes(QString(c));
    if (ansi.size() == 1 && ansi[0] != '?')
      out += c;
    else
      out += QStringLiteral("&#%1;").arg(static_cast<uint>(code));
  }
  return out;
}

// A value's text as HTML; its line breaks show as breaks.
QString EscapedValue(const QString& text) {
  QString out = Escaped(text);
  out.replace(QLatin1String("\r\n"), QLatin1String("<BR>"));
  out.replace(QLatin1Char('\r'), QLatin1String("<BR>"));
  out.replace(QLatin1Char('\n'), QLatin1String("<BR>"));
  return out;
}

// Marks a cell as text for the spreadsheets that read HTML tables, so a
// text such as "=1+2" or "01234" is neither computed nor made a number
// there; browsers ignore it.
constexpr char kTextCell[] = " SDNUM=\"1033;0;@\" STYLE=\"mso-number-format:'\\@'\"";

QString Meta(const char* name, const QString& content) {
  return QStringLiteral("  <META NAME = \"%1\" CONTENT = \"%2\" >").arg(QLatin1String(name), Escaped(content));
}

}  // namespace

QString qvHTMLColor(const TqvHTMLOptions& options, int index) {
  index = qBound(0, index, 9);
  uint32_t color = options.Template == TqvHTMLColorTemplate::ctCustom
                       ? CustomColor(options.CustomColors, index)
                       : kTemplateColors[static_cast<int>(options.Template)][index];
  return QLatin1Char('#') + QStringLiteral("%1").arg(color & 0xFFFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

QString qvHTMLFontFace(const TqvHTMLOptions& options, bool table) {
  if (options.Template != TqvHTMLColorTemplate::ctCustom) return QStringLiteral("Arial,Helvetica");
  return table ? options.CustomColors.TableFontFace : options.CustomColors.DefaultFontFace;
}

// The first colon of the text must be the one of the link prefix found
// first, so "javascript:...http:" or "data:...http:" never becomes a link.
bool qvHTMLIsLink(const QString& text) {
  qsizetype first = -1, length = 0;
  for (const char* prefix : kLinkPrefixes) {
    qsizetype at = text.indexOf(QLatin1String(prefix));
    if (at >= 0 && (first < 0 || at < first)) {
      first = at;
      length = static_cast<qsizetype>(qstrlen(prefix));
    }
  }
  return first >= 0 && text.indexOf(QLatin1Char(':')) == first + length - 1;
}

void TqvHTMLWriter::Preamble() {
  TqvCustomExport& e = Export();
  const TqvHTMLOptions& h = e.HTML;
  const QString generator = e.ClassName() + QLatin1Char(' ') + TqvCustomExport::Version();
  Add(QStringLiteral("<!-- This page was written by the list export of Vexmor Claim UB04 (%1) -->").arg(generator));
  Add(QStringLiteral("<!-- DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 TRANSITIONAL//EN\" -->"));
  Add(QStringLiteral("<HTML>"));
  Add(QStringLiteral(" <HEAD>"));
  // The page is saved in Windows-1252; say so, or accented names show wrong.
  Add(QStringLiteral("  <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1252\">"));
  Add(Meta("GENERATOR", generator));
  Add(Meta("Author", QStringLiteral("Dalquintor")));
  Add(Meta("Description", QStringLiteral("List export of Vexmor Claim UB04")));
  if (h.Options.Has(TqvHTMLOption::hoDisplayTitle)) Add(QStringLiteral("  <TITLE>%1</TITLE>").arg(Escaped(h.Title)));
  Add(QStringLiteral(" </HEAD>"));
  Add(QStringLiteral(" <BODY BGCOLOR=\"%1\" LINK=\"%2\" ALINK=\"%3\" VLINK=\"%4\" TEXT=\"%5\">")
          .arg(qvHTMLColor(h, 1), qvHTMLColor(h, 2), qvHTMLColor(h, 0), qvHTMLColor(h, 4), qvHTMLColor(h, 3)));
  Add(QStringLiteral(" <FONT COLOR=\"%1\" FACE=\"%2\">").arg(qvHTMLColor(h, 3), Escaped(qvHTMLFontFace(h, false))));
}

void TqvHTMLWriter::HeaderText(const QStringList& lines) {
  Add(lines);
  if (Export().Options.Has(TqvExportOption::xoHeaderLine)) Add(QStringLiteral("  <HR>"));
}

void TqvHTMLWriter::TableStart() {
  if (FTableStarted) return;
  FTableStarted = true;
  const TqvHTMLOptions& h = Export().HTML;
  QString border = h.Options.Has(TqvHTMLOption::hoShowGridLines) ? QStringLiteral(" BORDER=\"1\"") : QString();
  Add(QStringLiteral("  <TABLE WIDTH=\"100%\" CELLPADDING=\"4\" CELLSPACING=\"0\"%1 BGCOLOR=\"%2\">")
          .arg(border, qvHTMLColor(h, 7)));
  Add(QStringLiteral("  <FONT COLOR=\"%1\" FACE=\"%2\">").arg(qvHTMLColor(h, 9), Escaped(qvHTMLFontFace(h, true))));
  Add(QStringLiteral("   <TR BGCOLOR=\"%1\">").arg(qvHTMLColor(h, 5)));
}

QString TqvHTMLWriter::WidthAttribute(int index) {
  const QStringList& widths = Export().ColumnWidths;
  if (index < 0 || index >= widths.size()) return {};
  return QStringLiteral(" WIDTH=\"%1\"").arg(Escaped(widths[index]));
}

QString TqvHTMLWriter::AlignAttribute(int index) {
  TqvCustomExport& e = Export();
  if (!e.Options.Has(TqvExportOption::xoUseAlignments)) return {};
  switch (e.GetColumnAlignment(index)) {
    case qaLeft: return QStringLiteral(" ALIGN=\"Left\" ");
    case qaRight: return QStringLiteral(" ALIGN=\"Right\" ");
    case qaCenter: return QStringLiteral(" ALIGN=\"Center\" ");
    default: return {};
  }
}

QString TqvHTMLWriter::Content(const TqvValue& value, int index) {
  TqvCustomExport& e = Export();
  QString text = e.ValueToText(value, index);
  QString content;
  if (!value.IsNull && e.HTML.Options.Has(TqvHTMLOption::hoAutoLink) && qvHTMLIsLink(value.Text))
    content = QStringLiteral("<A HREF=\"%1\">%2</A>").arg(Escaped(text), EscapedValue(value.Text));
  else
    content = EscapedValue(text);
  return content.isEmpty() ? QStringLiteral("&nbsp;") : content;
}

void TqvHTMLWriter::HeaderRow(const QStringList& captions) {
  TqvCustomExport& e = Export();
  TableStart();
  if (e.Options.Has(TqvExportOption::xoRowNumbers)) Add(QStringLiteral("    <TD>&nbsp;</TD>"));
  const bool bold = e.HTML.Options.Has(TqvHTMLOption::hoBoldHeaders);
  const QString color = qvHTMLColor(e.HTML, 6);
  for (int i = 0; i < captions.size(); ++i) {
    if (!e.IsColumnWritten(i)) continue;
    QString cell = QStringLiteral("<FONT COLOR=\"%1\"><small>%2</small></FONT>").arg(color, Escaped(captions[i]));
    if (bold) cell = QStringLiteral("<B>") + cell + QStringLiteral("</B>");
    Add(QStringLiteral("    <TD%1%2%3>%4</TD>")
            .arg(WidthAttribute(i), AlignAttribute(i), QLatin1String(kTextCell), cell));
  }
  Add(QStringLiteral("   </TR>"));
}

void TqvHTMLWriter::DataRow(const TqvRowValues& values, int processedBefore, int rowNumber) {
  TqvCustomExport& e = Export();
  TableStart();
  if (e.HTML.Options.Has(TqvHTMLOption::hoOddRowColoring) && processedBefore % 2 == 1)
    Add(QStringLiteral("   <TR BGCOLOR=\"%1\">").arg(qvHTMLColor(e.HTML, 8)));
  else
    Add(QStringLiteral("   <TR>"));
  if (e.Options.Has(TqvExportOption::xoRowNumbers))
    Add(QStringLiteral("    <TD ALIGN=\"Right\">%1</TD>").arg(Escaped(e.RowNumberText(rowNumber))));
  for (size_t i = 0; i < values.size(); ++i) {
    int index = static_cast<int>(i);
    if (!e.IsColumnWritten(index)) continue;
    // Numbers stay numbers, unless a spreadsheet would change their digits.
    const TqvValue& v = values[i];
    const bool text = v.Kind != TqvValueKind::vkNumber || (!v.HasNumber && !v.Text.isEmpty());
    Add(QStringLiteral("    <TD%1%2%3><small>%4</small></TD>")
            .arg(WidthAttribute(index), AlignAttribute(index), text ? QLatin1String(kTextCell) : QLatin1String(),
                 Content(values[i], index)));
  }
  Add(QStringLiteral("   </TR>"));
}

void TqvHTMLWriter::Closing(const QStringList& footer) {
  TqvCustomExport& e = Export();
  TableStart();  // a table with neither header nor rows still opens what it closes
  Add(QStringLiteral("  </FONT>"));
  Add(QStringLiteral("  </TABLE>"));
  if (e.Options.Has(TqvExportOption::xoFooterLine)) Add(QStringLiteral("  <HR>"));
  Add(footer);
  if (e.Options.Has(TqvExportOption::xoShowExportDate)) Add(Escaped(e.ExportDateLine()));
  Add(QStringList{QStringLiteral(" </FONT>"), QStringLiteral(" </BODY>"), QStringLiteral("</HTML>")});
}
