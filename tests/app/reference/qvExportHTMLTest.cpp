// The HTML page: a hand-checked page with the list screens' settings, the
// colour templates, links, and a read-back of the table through Qt's own
// HTML reader so that a value which would break the markup shows.
#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include "ExportTestUtil.h"
#include "app/reference/qvExportHTML.h"

using namespace qvtest;

namespace {

QStringList WriteHTML(TqvDataSetExport& exp, const TScratchFolder& dir) {
  exp.SetExportType(TqvExportType::xtHTML);
  exp.ExportStyle = TqvExportStyle::xsFile;
  exp.FileName = "page";
  exp.DoExport();
  QStringList lines = QString::fromLatin1(ReadBytes(dir.Path("page.HTML"))).split("\r\n");
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The cells of the first table of a page, as a browser-like reader sees them.
std::vector<QStringList> TableOf(const QString& html) {
  QTextDocument doc;
  doc.setHtml(html);
  std::vector<QStringList> rows;
  for (QTextFrame* frame : doc.rootFrame()->childFrames()) {
    auto* table = qobject_cast<QTextTable*>(frame);
    if (!table) continue;
    for (int r = 0; r < table->rows(); ++r) {
      QStringList row;
      for (int c = 0; c < table->columns(); ++c) {
        QTextTableCell cell = table->cellAt(r, c);
        QTextCursor cursor = cell.firstCursorPosition();
        cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
        row << cursor.selectedText().replace(QChar(0xA0), ' ');
      }
      rows.push_back(row);
    }
    break;
  }
  return rows;
}

// The attribute that keeps a text cell text in a spreadsheet.
#define QV_TEXT_CELL " SDNUM=\"1033;0;@\" STYLE=\"mso-number-format:'\\@'\""

}  // namespace

TEST(qvExportHTML, HandCheckedPageWithTheListScreensSettings) {
  TScratchFolder dir;
  auto ds = MakePatients({{Str("Ann"), Int(34), Str("12 Main St")}, {Str("Bob"), Null(), Null()}});
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Exclude(TqvExportOption::xoShowExportDate).Exclude(TqvExportOption::xoShowProgress);
  QStringList lines = WriteHTML(exp, dir);
  ASSERT_GE(lines.size(), 9);
  EXPECT_TRUE(lines[0].startsWith("<!-- ") && lines[0].endsWith(" -->"));
  EXPECT_EQ(lines[1], "<!-- DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 TRANSITIONAL//EN\" -->");
  EXPECT_EQ(lines.mid(2, 2), (QStringList{"<HTML>", " <HEAD>"}));
  EXPECT_EQ(lines[4], "  <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1252\">");
  EXPECT_TRUE(lines[5].startsWith("  <META NAME = \"GENERATOR\" CONTENT = \"") && lines[5].endsWith("\" >"));
  EXPECT_TRUE(lines[6].startsWith("  <META NAME = \"Author\" CONTENT = \""));
  EXPECT_TRUE(lines[7].startsWith("  <META NAME = \"Description\" CONTENT = \""));
  EXPECT_EQ(lines.mid(8),
            (QStringList{
                "  <TITLE></TITLE>",
                " </HEAD>",
                " <BODY BGCOLOR=\"#FFFFFF\" LINK=\"#0000FF\" ALINK=\"#FF0000\" VLINK=\"#FFFF00\" TEXT=\"#000000\">",
                " <FONT COLOR=\"#000000\" FACE=\"Arial,Helvetica\">",
                "  <HR>",
                "  <TABLE WIDTH=\"100%\" CELLPADDING=\"4\" CELLSPACING=\"0\" BORDER=\"1\" BGCOLOR=\"#FFFFCF\">",
                "  <FONT COLOR=\"#000000\" FACE=\"Arial,Helvetica\">",
                "   <TR BGCOLOR=\"#336699\">",
                "    <TD" QV_TEXT_CELL "><B><FONT COLOR=\"#FFFFFF\"><small>NAME</small></FONT></B></TD>",
                "    <TD" QV_TEXT_CELL "><B><FONT COLOR=\"#FFFFFF\"><small>AGE</small></FONT></B></TD>",
                "    <TD" QV_TEXT_CELL "><B><FONT COLOR=\"#FFFFFF\"><small>ADDRESS</small></FONT></B></TD>",
                "   </TR>",
                "   <TR>",
                "    <TD" QV_TEXT_CELL "><small>Ann</small></TD>",
                "    <TD><small>34</small></TD>",
                "    <TD" QV_TEXT_CELL "><small>12 Main St</small></TD>",
                "   </TR>",
                "   <TR BGCOLOR=\"#FFFFFF\">",
                "    <TD" QV_TEXT_CELL "><small>Bob</small></TD>",
                "    <TD><small>&nbsp;</small></TD>",
                "    <TD" QV_TEXT_CELL "><small>** NULL **</small></TD>",
                "   </TR>",
                "  </FONT>",
                "  </TABLE>",
                "  <HR>",
                " </FONT>",
                " </BODY>",
                "</HTML>",
            }));
}

TEST(qvExportHTML, ValuesReadBackThroughAnHTMLReader) {
  TScratchFolder dir;
  auto ds = MakePatients({{Str("<b>Ann</b> & Co"), Int(1), Str("a\"b</TD></TR></TABLE>")},
                          {Str("Zo\xEB"), Int(2), Str("see http://ex.org/?a=1&b=2")}});
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Exclude(TqvExportOption::xoShowProgress);
  exp.ColumnWidths = QStringList{"40%"};
  // A caption Windows-1252 cannot hold is written as character references.
  exp.Captions = QStringList{QString::fromUtf8("Łódź 中😀")};
  QString html = WriteHTML(exp, dir).join("\n");
  EXPECT_TRUE(html.contains(QString::fromUtf8("Zoë")));  // saved as the byte 0xEB
  EXPECT_TRUE(html.contains(QString::fromUtf8("&#321;ód&#378; &#20013;&#128512;")));
  EXPECT_EQ(TableOf(html),
            (std::vector<QStringList>{{QString::fromUtf8("Łódź 中😀"), "AGE", "ADDRESS"},
                                      {"<b>Ann</b> & Co", "1", "a\"b</TD></TR></TABLE>"},
                                      {QString::fromUtf8("Zoë"), "2", "see http://ex.org/?a=1&b=2"}}));
  EXPECT_TRUE(
      html.contains("    <TD WIDTH=\"40%\"" QV_TEXT_CELL "><small>&lt;b&gt;Ann&lt;/b&gt; &amp; Co</small></TD>"));
  EXPECT_TRUE(html.contains("<A HREF=\"see http://ex.org/?a=1&amp;b=2\">see http://ex.org/?a=1&amp;b=2</A>"));
  EXPECT_TRUE(html.contains("Created: "));
}

TEST(qvExportHTML, LinksOnlyForTheLinkSchemes) {
  struct TCase {
    const char* Text;
    bool Link;
  };
  const TCase cases[] = {{"http://a.org", true},         {"mailto:x@y.org", true},
                         {"visit https://a.org now", true}, {"ftp:x", true},
                         {"HTTP://a.org", false},         {"no link here", false},
                         {"javascript:alert(1)//http://a", false}, {"data:text/html,http:", false},
                         {"Note: see http://a.org", false}};
  for (const TCase& c : cases) EXPECT_EQ(qvHTMLIsLink(c.Text), c.Link) << c.Text;
}

TEST(qvExportHTML, TemplateColours) {
  struct TCase {
    TqvHTMLColorTemplate Template;
    int Index;
    const char* Color;
  };
  const TCase cases[] = {{TqvHTMLColorTemplate::ctStandard, 5, "#336699"}, {TqvHTMLColorTemplate::ctBW, 8, "#F3F3F3"},
                         {TqvHTMLColorTemplate::ctClassic, 1, "#339966"},  {TqvHTMLColorTemplate::ctColorful, 5, "#CC0033"},
                         {TqvHTMLColorTemplate::ctDark, 3, "#FFE760"},     {TqvHTMLColorTemplate::ctGray, 8, "#EEEEEE"},
                         {TqvHTMLColorTemplate::ctMSMoney, 9, "#000080"},  {TqvHTMLColorTemplate::ctOlive, 3, "#5F605F"}};
  TqvHTMLOptions options;
  for (const TCase& c : cases) {
    options.Template = c.Template;
    EXPECT_EQ(qvHTMLColor(options, c.Index), c.Color) << int(c.Template) << " " << c.Index;
  }
  options.Template = TqvHTMLColorTemplate::ctCustom;
  options.CustomColors.HeaderBackground = 0x000A0B0C;  // digits as they stand
  options.CustomColors.TableFontFace = "Courier";
  EXPECT_EQ(qvHTMLColor(options, 5), "#0A0B0C");
  EXPECT_EQ(qvHTMLColor(options, 7), "#FFFFCF");
  EXPECT_EQ(qvHTMLFontFace(options, true), "Courier");
  EXPECT_EQ(qvHTMLFontFace(options, false), "Arial,Helvetica");
}

TEST(qvExportHTML, OptionsOffAndAnEmptyTable) {
  TScratchFolder dir;
  auto ds = MakePatients({});
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  exp.Options = TqvExportOptions{TqvExportOption::xoRowNumbers};
  exp.HTML.Options = {};
  exp.HTML.Title = "ignored";
  QStringList lines = WriteHTML(exp, dir);
  QString html = lines.join("\n");
  EXPECT_FALSE(html.contains("<TITLE>"));
  EXPECT_FALSE(html.contains("<HR>"));
  EXPECT_FALSE(html.contains("BORDER"));
  // Neither header nor rows: the table is still opened before it is closed.
  EXPECT_EQ(lines.mid(lines.size() - 8),
            (QStringList{"  <TABLE WIDTH=\"100%\" CELLPADDING=\"4\" CELLSPACING=\"0\" BGCOLOR=\"#FFFFCF\">",
                         "  <FONT COLOR=\"#000000\" FACE=\"Arial,Helvetica\">", "   <TR BGCOLOR=\"#336699\">",
                         "  </FONT>", "  </TABLE>", " </FONT>", " </BODY>", "</HTML>"}));
}

TEST(qvExportHTML, RowNumbersAndPlainHeaders) {
  TScratchFolder dir;
  auto ds = MakePatients();
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Include(TqvExportOption::xoRowNumbers).Exclude(TqvExportOption::xoShowProgress);
  exp.HTML.Options.Exclude(TqvHTMLOption::hoBoldHeaders).Exclude(TqvHTMLOption::hoOddRowColoring);
  QString html = WriteHTML(exp, dir).join("\n");
  EXPECT_TRUE(html.contains("   <TR BGCOLOR=\"#336699\">\n    <TD>&nbsp;</TD>\n"
                            "    <TD" QV_TEXT_CELL "><FONT COLOR=\"#FFFFFF\"><small>NAME</small></FONT></TD>"));
  EXPECT_TRUE(html.contains("   <TR>\n    <TD ALIGN=\"Right\">2</TD>\n    <TD" QV_TEXT_CELL "><small>Bob</small></TD>"));
  EXPECT_FALSE(html.contains("#FFFFFF\">\n    <TD ALIGN"));
}
