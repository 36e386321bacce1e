// The BIFF worksheet writer: a hand-checked sheet of the list screens'
// settings, the cursor moves at the sheet's edges, the records of each value
// type, and the limits (255-character labels, 64-bit integers).
#include <gtest/gtest.h>

#include <QFileInfo>

#include "ExportTestUtil.h"
#include "app/reference/qvExportExcel.h"
#include "app/reference/qvNativeExcel.h"
#include "ScriptedDialogs.h"

using namespace qvtest;

namespace {

QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
QByteArray Latin(const char* text) { return QByteArray(text).toHex(); }

// The records of a stream as "type:body" in hexadecimal.
QStringList Records(const QByteArray& stream) {
  QStringList out;
  for (qsizetype at = 0; at + 4 <= stream.size();) {
    unsigned type = static_cast<uint8_t>(stream[at]) | static_cast<uint8_t>(stream[at + 1]) << 8;
    unsigned length = static_cast<uint8_t>(stream[at + 2]) | static_cast<uint8_t>(stream[at + 3]) << 8;
    out << QStringLiteral("%1:%2")
               .arg(type, 4, 16, QLatin1Char('0'))
               .arg(QString::fromLatin1(stream.mid(at + 4, length).toHex()));
    at += 4 + length;
  }
  return out;
}

}  // namespace

TEST(qvNativeExcel, HandCheckedSheetWithTheListScreensSettings) {
  TScratchFolder dir;
  auto ds = MakePatients({{Str("Ann"), Int(34), Str("12 Main St")}});
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Exclude(TqvExportOption::xoShowProgress);
  exp.SetExportType(TqvExportType::xtExcel);
  exp.ExportStyle = TqvExportStyle::xsFile;
  exp.FileName = "sheet";
  exp.DoExport();
  const QByteArray fontName = Latin("MS Sans Serif");
  // Record by record: type, length, body. Attributes: locked ($40), the
  // font index x 64, borders on all four sides ($78).
  QByteArray expected = Hex("0908 0600 0002 1000 0000")             // BOF, BIFF5 level, BIFF2 version word, sheet
                        + Hex("0002 0A00 0000 FFFF 0000 0001 0000")  // DIMENSIONS rows 0-65535, columns 0-256
                        + Hex("3100 1200 A000 0000 0D" + fontName)   // FONT 8 pt (160 twentieths)
                        + Hex("3100 1200 A000 0100 0D" + fontName)   // FONT bold
                        + Hex("3100 1200 A000 0000 0D" + fontName)   // FONT table
                        + Hex("1500 0300 02 2650")                   // FOOTER "&P"
                        + Hex("2600 0800 333333333333D33F")          // LEFTMARGIN 0.3
                        + Hex("2900 0800 333333333333D33F")          // BOTTOMMARGIN
                        + Hex("2800 0800 333333333333D33F")          // TOPMARGIN
                        + Hex("2700 0800 333333333333D33F")          // RIGHTMARGIN
                        + Hex("0400 0C00 0000 0000 404078 04" + Latin("NAME"))
                        + Hex("0400 0B00 0000 0100 404078 03" + Latin("AGE"))
                        + Hex("0400 0F00 0000 0200 404078 07" + Latin("ADDRESS"))
                        + Hex("0400 0B00 0100 0000 408078 03" + Latin("Ann"))
                        + Hex("0300 0F00 0100 0100 408078 0000000000004140")  // NUMBER 34
                        + Hex("0400 1200 0100 0200 408078 0A" + Latin("12 Main St"))
                        + Hex("0A00 0000");  // EOF
  EXPECT_EQ(Records(ReadBytes(dir.Path("sheet.XLS"))), Records(expected));
}

TEST(qvNativeExcel, LevelsChangeOnlyTheBeginningAndDimensions) {
  TqvNativeExcel x;
  EXPECT_EQ(Records(x.Stream()), (QStringList{"0809:000210000000", "0200:0000ffff000000010000"}));
  x.SetBIFF(TqvBIFFVersion::bvBIFF2);
  EXPECT_EQ(Records(x.Stream()), (QStringList{"0009:00021000", "0000:0000ffff00000001"}));
  x.SetBIFF(TqvBIFFVersion::bvBIFF3);
  EXPECT_EQ(Records(x.Stream()).first(), "0209:000210000000");
  x.SetBIFF(TqvBIFFVersion::bvBIFF4);
  EXPECT_EQ(Records(x.Stream()).first(), "0409:000210000000");
  // A record after EOF starts a new sheet rather than extending one.
  x.FinishFile();
  x.WriteBlank();
  EXPECT_EQ(Records(x.Stream()),
            (QStringList{"0409:000210000000", "0200:0000ffff000000010000", "0001:00000000400000"}));
}

TEST(qvNativeExcel, CursorMovesAndStopsAtTheSheetsEdges) {
  struct TCase {
    TqvMoveAfterEnter Move;
    int Row, Column, NextRow, NextColumn;
  };
  using M = TqvMoveAfterEnter;
  const TCase cases[] = {
      {M::maRight, 1, 1, 1, 2},         {M::maRight, 5, 256, 6, 1},       {M::maRight, 65535, 256, 65535, 256},
      {M::maDown, 1, 1, 2, 1},          {M::maDown, 65535, 3, 1, 4},      {M::maDown, 65535, 256, 65535, 256},
      {M::maLeft, 4, 2, 4, 1},          {M::maLeft, 4, 1, 3, 256},        {M::maLeft, 1, 1, 1, 1},
      {M::maUp, 4, 2, 3, 2},            {M::maUp, 1, 7, 65535, 6},        {M::maUp, 1, 1, 1, 1},
      {M::maNone, 9, 9, 9, 9},
  };
  for (const TCase& c : cases) {
    TqvNativeExcel x;
    x.MoveAfterEnter = c.Move;
    x.SetRow(c.Row);
    x.SetColumn(c.Column);
    x.WriteBlank();
    EXPECT_EQ(x.Row(), c.NextRow) << int(c.Move) << " from " << c.Row << "," << c.Column;
    EXPECT_EQ(x.Column(), c.NextColumn) << int(c.Move) << " from " << c.Row << "," << c.Column;
  }
  TqvNativeExcel x;
  x.SetRow(0);
  x.SetRow(65536);
  x.SetColumn(257);
  EXPECT_EQ(x.Row(), 1);
  EXPECT_EQ(x.Column(), 1);
  x.SetActiveFont(1);  // no font added yet
  EXPECT_EQ(x.ActiveFont(), 0);
}

TEST(qvNativeExcel, ValueRecordsAndAttributes) {
  TqvNativeExcel x;
  const qsizetype start = x.Stream().size();
  x.MoveAfterEnter = TqvMoveAfterEnter::maNone;
  for (int i = 0; i < 5; ++i) x.AddFont(TqvFont{});
  EXPECT_EQ(x.FontCount(), 4);
  x.SetActiveFont(3);
  x.Locked = false;
  x.Hidden = true;
  x.Shading = true;
  x.Alignment = TqvExcelAlignment::eaRight;
  x.Borders = {TqvExcelBorder::ebLeft, TqvExcelBorder::ebBottom};
  x.WriteInteger(65535);
  x.Locked = true;
  x.Hidden = false;
  x.Shading = false;
  x.Borders = {};
  x.Alignment = TqvExcelAlignment::eaGeneral;
  x.SetActiveFont(0);
  x.WriteInteger(65536);  // past an INTEGER record: a NUMBER
  x.WriteInteger(-1);
  x.WriteBoolean(true);
  x.WriteBoolErr(bkDivZero);
  x.WriteBoolErr(bkNA);
  QStringList records = Records(x.Stream().mid(start));
  records = records.mid(4);  // the fonts
  EXPECT_EQ(records, (QStringList{
                         "0002:00000000" "80c0cb" "ffff",  // hidden, font 3, right, left+bottom borders, shaded
                         "0003:00000000" "400000" "000000000000f040",
                         "0003:00000000" "400000" "000000000000f0bf",
                         "0005:00000000" "400000" "0100",
                         "0005:00000000" "400000" "0701",
                         "0005:00000000" "400000" "2a01",
                     }));
}

TEST(qvNativeExcel, LabelsAreNeverCutAndEveryValueTypeIsWritten) {
  TqvNativeExcel x;
  EXPECT_TRUE(x.WriteLabel(QString(255, 'a')));
  EXPECT_EQ(x.Column(), 2);
  const QByteArray before = x.Stream();
  EXPECT_FALSE(x.WriteLabel(QString(256, 'a')));  // refused whole, nothing written
  EXPECT_EQ(x.Stream(), before);
  EXPECT_EQ(x.Column(), 2);
  // 64-bit integers are written (as numbers, or as their digits when a
  // double cannot hold them); none leaves a gap in the row.
  const qsizetype start = x.Stream().size();
  EXPECT_TRUE(x.WriteValue(QVariant(qlonglong(5000000000LL))));
  EXPECT_TRUE(x.WriteValue(QVariant(qulonglong(18446744073709551615ULL))));
  EXPECT_TRUE(x.WriteValue(QVariant()));
  EXPECT_TRUE(x.WriteValue(QVariant(QMetaType(QMetaType::QString))));  // a typed NULL
  EXPECT_TRUE(x.WriteValue(QVariant(2.5)));
  EXPECT_TRUE(x.WriteValue(QVariant(true)));
  EXPECT_TRUE(x.WriteValue(QVariant(QDate(2024, 3, 5))));
  EXPECT_TRUE(x.WriteValue(QVariant(QStringList{"x"})));
  QStringList types;
  for (const QString& r : Records(x.Stream().mid(start))) types << r.left(4);
  EXPECT_EQ(types, (QStringList{"0003", "0004", "0001", "0005", "0003", "0005", "0004", "0005"}));
  EXPECT_EQ(x.Column(), 10);
  EXPECT_TRUE(Records(x.Stream().mid(start))[1].endsWith(QString::fromLatin1(Latin("18446744073709551615"))));
}

TEST(qvNativeExcel, FileNameKeepsOnlyAnXLSExtension) {
  TqvNativeExcel x;
  const std::pair<const char*, const char*> cases[] = {
      {"a.XLS", "a.XLS"}, {"a.xls", "a.xls"}, {"a.xLs", "a.xLs"}, {"a.csv", "a.XLS"}, {"a", "a.XLS"},
      {"dir.v2/list", "dir.v2/list.XLS"}};
  for (const auto& [name, result] : cases) {
    x.SetFileName(name);
    EXPECT_EQ(x.FileName(), result) << name;
  }
}

TEST(qvExportExcel, TextStaysTextAndWhatASheetCannotHoldStopsWithAMessage) {
  TScratchFolder dir;
  TScriptedDialogs dialogs;
  // Captions and texts that read as numbers stay labels; numbers of numeric
  // columns are numbers.
  auto ds = MakePatients({{Str("2024"), Int(-3), Str("01234")}});
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Exclude(TqvExportOption::xoShowProgress);
  exp.Captions = QStringList{"2024"};
  exp.SetExportType(TqvExportType::xtExcel);
  exp.ExportStyle = TqvExportStyle::xsFile;
  exp.FileName = "t";
  exp.DoExport();
  QStringList types;
  for (const QString& r : Records(ReadBytes(dir.Path("t.XLS")))) types << r.left(4);
  EXPECT_EQ(types.mid(10), (QStringList{"0004", "0004", "0004", "0004", "0003", "0004", "000a"}));
  // A text of 300 characters: nothing is written, the user is told.
  TMemDataSet longText({{"NAME", ftMemo}});
  longText.Open();
  longText.AppendRecord({Str(std::string(300, 'x'))});
  longText.First();
  exp.Captions.clear();
  exp.SetDataSet(&longText);
  exp.FileName = "long";
  exp.DoExport();
  EXPECT_FALSE(QFileInfo::exists(dir.Path("long.XLS")));
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_TRUE(dialogs.Shown[0].text.contains("\"NAME\" in row 2 has 300 characters"))
      << dialogs.Shown[0].text.toStdString();
}

TEST(qvExportExcel, RowsPastTheSheetsLastStopWithAMessage) {
  TScratchFolder dir;
  TScriptedDialogs dialogs;
  TMemDataSet ds({{"N", ftInteger}});
  ds.Open();
  for (int i = 0; i < 65535; ++i) ds.AppendRecord({Int(i)});
  ds.First();
  TqvDataSetExport exp;
  exp.SetDataSet(&ds);
  exp.Options.Exclude(TqvExportOption::xoShowProgress);
  exp.SetExportType(TqvExportType::xtExcel);
  exp.ExportStyle = TqvExportStyle::xsFile;
  exp.FileName = "many";
  exp.DoExport();  // the header row and 65535 rows: one too many
  EXPECT_FALSE(QFileInfo::exists(dir.Path("many.XLS")));
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_TRUE(dialogs.Shown[0].text.contains("65535 rows")) << dialogs.Shown[0].text.toStdString();
  // One row fewer fits: the last on the sheet's last row.
  ds.Last();
  ds.Delete();
  exp.DoExport();
  ASSERT_TRUE(QFileInfo::exists(dir.Path("many.XLS")));
  QStringList records = Records(ReadBytes(dir.Path("many.XLS")));
  ASSERT_GE(records.size(), 2);
  EXPECT_TRUE(records[records.size() - 2].startsWith("0003:feff0000")) << records[records.size() - 2].toStdString();
}

TEST(qvExportExcel, OptionsHeaderAndFooterLines) {
  TScratchFolder dir;
  auto ds = MakePatients({{Str("Ann"), Int(34), Str("01234")}});
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Exclude(TqvExportOption::xoShowProgress).Include(TqvExportOption::xoRowNumbers);
  exp.EXCEL.Options = {TqvExcelOption::reCellsAsText, TqvExcelOption::reSetColumnWidths};
  exp.EXCEL.Header = "Patients";
  exp.EXCEL.Footer.clear();
  exp.EXCEL.Protected = true;
  exp.EXCEL.ExcelVersion = TqvExcelVersion::xls30;
  exp.OnGetHeader = [](TqvCustomExport&, int, QString& h) { h = "First\nSecond"; };
  exp.OnGetFooter = [](TqvCustomExport&, int count, QString& f) { f = QStringLiteral("%1 row").arg(count); };
  exp.SetExportType(TqvExportType::xtExcel);
  exp.ExportStyle = TqvExportStyle::xsFile;
  exp.FileName = "opts";
  exp.DoExport();
  const QString name = QString::fromLatin1(Latin("Patients"));
  QStringList expected{
      "0209:000210000000",  // BIFF3
      "0200:0000ffff000000010000",
  };
  QStringList records = Records(ReadBytes(dir.Path("opts.XLS")));
  ASSERT_GE(records.size(), 6);
  EXPECT_EQ(records.mid(0, 2), expected);
  EXPECT_EQ(records[5], "0014:08" + name);  // HEADER, no FOOTER, no margins
  EXPECT_EQ(records[6], "0024:00ff0014");   // columns 1-256, 20 characters
  auto cell = [](int row, int col, const char* attrs, const QString& body) {
    return QStringLiteral("%1%2%3%4%5")
        .arg(row & 0xFF, 2, 16, QLatin1Char('0'))
        .arg("00")
        .arg(col & 0xFF, 2, 16, QLatin1Char('0'))
        .arg(QStringLiteral("00") + attrs)
        .arg(body);
  };
  auto label = [&](int row, int col, const char* attrs, const char* text) {
    return "0004:" + cell(row, col, attrs, QStringLiteral("%1").arg(qstrlen(text), 2, 16, QLatin1Char('0')) +
                                               QString::fromLatin1(Latin(text)));
  };
  EXPECT_EQ(records.mid(7), (QStringList{
                                label(0, 0, "400000", "First"),  // header lines down column 1, font 0
                                label(1, 0, "400000", "Second"),
                                "0001:" + cell(2, 0, "400000", ""),
                                "0001:" + cell(3, 0, "404000", ""),  // the row-number place, font 1, no borders
                                label(3, 1, "404000", "NAME"),
                                label(3, 2, "404000", "AGE"),
                                label(3, 3, "404000", "ADDRESS"),
                                label(4, 0, "408000", "1"),  // cells as text: even numbers are labels
                                label(4, 1, "408000", "Ann"),
                                label(4, 2, "408000", "34"),
                                label(4, 3, "408000", "01234"),
                                label(6, 0, "400000", "1 row"),  // two rows on, font 0
                                "0012:0100",                     // PROTECT
                                "000a:",
                            }));
}
