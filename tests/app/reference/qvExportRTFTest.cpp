// The Word and Rich Text document: a hand-checked document with the list
// screens' settings, escaping of every text, cell edges by the screen's
// resolution, colours and fonts. Reading the documents back with a word
// processor is in qvExportReadBackTest.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>

#include "ExportTestUtil.h"
#include "app/reference/qvExportRTF.h"

using namespace qvtest;

namespace {

// The export with a fixed screen resolution, so the cell edges are known.
class TRTFExport : public TqvDataSetExport {
 public:
  double PixelsPerInch = 96;

 protected:
  std::unique_ptr<TqvFormatWriter> CreateWriter(TqvExportType type) override {
    if (type == TqvExportType::xtRTF || type == TqvExportType::xtWord)
      return std::make_unique<TqvRTFWriter>(*this, PixelsPerInch);
    return TqvDataSetExport::CreateWriter(type);
  }
};

QByteArray WriteRTF(TqvCustomExport& exp, const TScratchFolder& dir, TqvExportType type = TqvExportType::xtRTF) {
  exp.SetExportType(type);
  exp.ExportStyle = TqvExportStyle::xsFile;
  exp.FileName = "doc";
  exp.DoExport();
  return ReadBytes(dir.Path("doc." + exp.GetFileExtension()));
}

const char kGrid[] =
    "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10";

QByteArray RowStart(const char* shading, int cells) {
  QByteArray out = "\\trowd\\trgaph108\\trrh260\\trleft0";
  const int edges[] = {1458, 2917, 4375, 5833};
  for (int k = 0; k < cells; ++k)
    out += QByteArray("\\clvertalc") + kGrid + shading + "\\cltxlrtb\\cellx" + QByteArray::number(edges[k]);
  return out + "\\pard\\ri-123\\nowidctlpar\\widctlpar\\intbl\\adjustright";
}

const char kRowEnd[] = "}\\pard \\nowidctlpar\\widctlpar\\intbl\\adjustright {\\row}\r\n";

}  // namespace

TEST(qvExportRTF, HandCheckedDocumentWithTheListScreensSettings) {
  TScratchFolder dir;
  auto ds = MakePatients({{Str("Ann"), Int(34), Str("12 Main St")}, {Str("Bob"), Null(), Null()}});
  TRTFExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Exclude(TqvExportOption::xoShowExportDate).Exclude(TqvExportOption::xoShowProgress);
  exp.OnGetFooter = [](TqvCustomExport&, int count, QString& footer) { footer = QStringLiteral("%1 rows").arg(count); };
  QByteArray expected =
      "{\\rtf1\\ansi\\deff0\\deftab720\r\n"
      "{\\fonttbl{\\f0\\fswiss\\fcharset0 MS Sans Serif;}{\\f1\\fswiss\\fcharset0 MS Sans Serif;}"
      "{\\f2\\fswiss\\fcharset0 MS Sans Serif;}}\r\n"
      // navy header with white text, white rows, light green odd rows
      "{\\colortbl\\red0\\green0\\blue0;\\red255\\green255\\blue255;\\red0\\green0\\blue0;\\red0\\green0\\blue128;"
      "\\red255\\green255\\blue255;\\red128\\green255\\blue0;}\r\n"
      "\\margl461\\margr562\\margt101\\margb101"
      "\\par \\pard\\plain\\cgrid\r\n"
      "{\\stylesheet{\\nowidctlpar\\widctlpar\\adjustright \\fs20\\cgrid \\snext0 Normal;}\r\n"
      "{\\*\\cs10 \\additive Default Paragraph Font;}}\r\n"
      "{\\*\\pnseclvl1\\pnucrm\\pnstart1\\pnindent720\\pnhang{\\pntxta.}}\r\n"
      "{\\*\\pnseclvl2\\pnucltr\\pnstart1\\pnindent720\\pnhang{\\pntxta .}}\r\n"
      "{\\*\\pnseclvl3\\pndec\\pnstart1\\pnindent720\\pnhang{\\pntxta.}}\r\n"
      "{\\*\\pnseclvl4\\pnlcltr\\pnstart1\\pnindent720\\pnhang{\\pntxta)}}\r\n"
      "{\\*\\pnseclvl5\\pndec\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta)}}\r\n"
      "{\\*\\pnseclvl6\\pnlcltr\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}\r\n"
      "{\\*\\pnseclvl7\\pnlcrm\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta)}}\r\n"
      "{\\*\\pnseclvl8\\pnlcltr\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta)}}\r\n"
      "{\\*\\pnseclvl9\\pnlcrm\\pnstart1\\pnindent720\\pnhang{\\pntxtb (}{\\pntxta )}}\r\n" +
      RowStart(" \\clcbpat3", 3) + " {\\f1\\fs16\\b\\cf1\\cgrid0 NAME\\cell AGE\\cell ADDRESS\\cell " + kRowEnd +
      RowStart(" \\clcbpat4", 3) + " {\\f2\\fs16\\cf2\\cgrid0 Ann\\cell 34\\cell 12 Main St\\cell " + kRowEnd +
      RowStart(" \\clcbpat5", 3) + " {\\f2\\fs16\\cf2\\cgrid0 Bob\\cell \\cell ** NULL **\\cell " + kRowEnd +
      "\\pard\\nowidctlpar\\widctlpar\\adjustright {\r\n"
      "\\par \\pard\\plain\\f0\\fs16\\cf0 2 rows\r\n"
      "}}";
  EXPECT_EQ(WriteRTF(exp, dir), expected);
  // Word writes the same document under its own extension.
  EXPECT_EQ(WriteRTF(exp, dir, TqvExportType::xtWord), expected);
  EXPECT_EQ(dir.Files(), (QStringList{"doc.DOC", "doc.RTF"}));
}

TEST(qvExportRTF, EveryTextIsEscaped) {
  const std::pair<QString, QByteArray> cases[] = {
      {"plain 12", "plain 12"},
      {"a\\b{c}d", "a\\\\b\\{c\\}d"},
      {"}\\par{\\b x", "\\}\\\\par\\{\\\\b x"},  // no control word gets through
      {"two\r\nlines\nthree\rfour", "two\\line lines\\line three\\line four"},
      {"a\tb", "a\\tab b"},
      {QString::fromUtf8("Zoë €"), "Zo\\u235\\'eb \\u8364\\'80"},
      {QString::fromUtf8("Łódź 中"), "\\u321?\\u243\\'f3d\\u378? \\u20013?"},
      {QString::fromUtf8("😀"), "\\u-10179?\\u-8704?"},
      {QString("bell\x07"), "bell"},
  };
  for (const auto& [text, rtf] : cases) EXPECT_EQ(qvRTFText(text), rtf) << text.toStdString();
}

TEST(qvExportRTF, CellEdgesFollowTheScreensResolution) {
  EXPECT_EQ(qvRTFCellEdge(1, 96, 1400), 1458);
  EXPECT_EQ(qvRTFCellEdge(2, 96, 1400), 2917);
  EXPECT_EQ(qvRTFCellEdge(5, 96, 1400), 7292);
  EXPECT_EQ(qvRTFCellEdge(1, 120, 1400), 1167);
  EXPECT_EQ(qvRTFCellEdge(3, 120, 1), 2);    // 2.5: halves go to even
  EXPECT_EQ(qvRTFCellEdge(9, 120, 1), 8);    // 7.5
  TScratchFolder dir;
  auto ds = MakePatients();
  TRTFExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Exclude(TqvExportOption::xoShowProgress);
  exp.PixelsPerInch = 120;
  QByteArray doc = WriteRTF(exp, dir);
  EXPECT_TRUE(doc.contains("\\cellx1167\\clvertalc")) << doc.toStdString();
  EXPECT_FALSE(doc.contains("\\cellx1458"));
}

TEST(qvExportRTF, ColoursAndFonts) {
  TqvRTFOptions o;
  EXPECT_EQ(qvRTFColorEntry(0x00336699), "\\red153\\green102\\blue51;");
  o.Template = TqvRTFColorTemplate::rtClassic;
  EXPECT_EQ(qvRTFColor(o, 1), 0x000000FFu);
  EXPECT_EQ(qvRTFColor(o, 5), 0x00FF8080u);
  o.Template = TqvRTFColorTemplate::rtCustom;
  o.CustomSettings.HeaderFont.Color = 0x00123456;
  EXPECT_EQ(qvRTFColor(o, 1), 0x00123456u);
  EXPECT_EQ(qvRTFColor(o, 4), 0x00336699u);
  TqvFont f;
  f.Size = 10;
  f.Bold = f.Italic = f.Underline = f.StrikeOut = true;
  EXPECT_EQ(qvRTFFontSpec(f), "\\fs20\\b\\i\\ul\\strike");
  // Family from the font the platform matches: a fixed-pitch face is modern.
  f.Name = "Courier New";
  if (QFontInfo(QFont(f.Name)).fixedPitch()) {
    EXPECT_EQ(qvRTFFontEntry(3, f), "{\\f3\\fmodern\\fcharset0 Courier New;}");
  }
  f.Name = "Times New Roman";
  EXPECT_EQ(qvRTFFontEntry(0, f), "{\\f0\\froman\\fcharset0 Times New Roman;}");
  f.Name = "Bad {name}";
  EXPECT_TRUE(qvRTFFontEntry(0, f).endsWith(" Bad \\{name\\};}"));
}

TEST(qvExportRTF, RowNumbersHiddenColumnsAndNoGrid) {
  TScratchFolder dir;
  auto ds = MakePatients();
  ds->FieldByName("AGE")->SetVisible(false);
  TRTFExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Exclude(TqvExportOption::xoShowProgress).Include(TqvExportOption::xoRowNumbers);
  exp.DOC_RTF.Options = {};
  QByteArray doc = WriteRTF(exp, dir);
  EXPECT_FALSE(doc.contains("\\clbrdrt"));
  EXPECT_FALSE(doc.contains("\\clcbpat5"));  // no odd-row colouring
  // One cell per cell written: the row number and the two visible columns.
  EXPECT_TRUE(doc.contains("\\cellx4375\\pard")) << doc.toStdString();
  EXPECT_FALSE(doc.contains("\\cellx5833"));
  EXPECT_TRUE(doc.contains(" {\\f1\\fs16\\b\\cf1\\cgrid0  \\cell NAME\\cell ADDRESS\\cell }"));
  EXPECT_TRUE(doc.contains(" {\\f2\\fs16\\cf2\\cgrid0 3\\cell Cid\\cell Elm, Apt 2\\cell }"));
  EXPECT_TRUE(doc.contains("\\par \\pard\\plain\\f0\\fs16\\cf0 Created: "));
}
