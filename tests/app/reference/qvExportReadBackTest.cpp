// Every export format written from one awkward list and read back by the
// program a user opens it with: LibreOffice (headless) for Excel, DIF, SYLK,
// HTML, Word and Rich Text, Python's csv module for comma- and tab-separated
// text. Each file is compared with the list cell by cell. The LibreOffice
// cases skip when soffice is not installed; each format group costs one
// soffice start.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include "ExportTestUtil.h"
#include "app/reference/qvExportText.h"
#include "ScriptedDialogs.h"
#include "platform/KRVDateTime.h"

using namespace qvtest;

namespace {

using TTable = std::vector<QStringList>;

TKRVPlatformVariant Float(double v) { return TKRVPlatformVariant::Float(varDouble, v); }
TKRVPlatformVariant Big(int64_t v) { return TKRVPlatformVariant::Integer(varInt64, v); }
TKRVPlatformVariant Date(int y, int m, int d) { return TKRVPlatformVariant::Float(varDate, KRVEncodeDate(y, m, d)); }

// Commas, quotes, line breaks, tabs, leading zeros, accents and the euro
// sign, formula-like texts, RTF and HTML specials, negative and large
// numbers (one past what a double holds exactly), dates and empty values.
std::unique_ptr<TMemDataSet> MakeList() {
  auto ds = std::make_unique<TMemDataSet>(std::vector<TMemDataSet::TColumn>{{"NAME", ftString, 60},
                                                                          {"ZIP", ftString, 10},
                                                                          {"NOTE", ftString, 80},
                                                                          {"AMOUNT", ftFloat},
                                                                          {"COUNT", ftInteger},
                                                                          {"BIG", ftLargeint},
                                                                          {"BORN", ftDate}});
  ds->Open();
  ds->AppendRecord({Str("Smith, John \"Jack\""), Str("01234"), Str("line one\r\nline two"), Float(-1234.5), Int(-7),
                    Big(9007199254740993LL), Date(2024, 3, 5)});
  ds->AppendRecord({Str("Zo\xEB \xC5ngstr\xF6m"), Str("00000"), Str("tab\there"), Float(0.25), Int(65536),
                    Big(1234567890123LL), Date(1999, 12, 31)});
  ds->AppendRecord({Str("\x80 sign"), Str("=1+2"), Str("+x -y @z"), Float(123456789.75), Int(0), Big(-42),
                    Date(2000, 2, 29)});
  ds->AppendRecord({Str(""), Null(), Str("{braces} \\par back\\slash <b>&amp;"), Null(), Null(), Null(), Null()});
  ds->AppendRecord({Str("-dash"), Str("007"), Str("semi;colon"), Float(3), Int(100000), Big(0), Date(1970, 1, 1)});
  ds->First();
  return ds;
}

// What the list holds, as a user should see it.
const TTable kList = {
    {"NAME", "ZIP", "NOTE", "AMOUNT", "COUNT", "BIG", "BORN"},
    {"Smith, John \"Jack\"", "01234", "line one\nline two", "-1234.5", "-7", "9007199254740993", "3/5/2024"},
    {QString::fromUtf8("Zoë Ångström"), "00000", "tab\there", "0.25", "65536", "1234567890123", "12/31/1999"},
    {QString::fromUtf8("€ sign"), "=1+2", "+x -y @z", "123456789.75", "0", "-42", "2/29/2000"},
    // The dataset keeps an empty text as NULL, written "** NULL **".
    {"** NULL **", "** NULL **", "{braces} \\par back\\slash <b>&amp;", "", "", "", ""},
    {"-dash", "007", "semi;colon", "3", "100000", "0", "1/1/1970"},
};

// The list with `edit` applied to every data cell of the text columns.
template <class Edit>
TTable EditText(TTable table, Edit edit) {
  for (size_t r = 1; r < table.size(); ++r)
    for (int c = 0; c < 3; ++c) table[r][c] = edit(table[r][c]);
  return table;
}

TTable Normalized(TTable table) {
  for (QStringList& row : table) {
    for (QString& cell : row) {
      cell.replace("\r\n", "\n");
      cell.replace(QChar(0x2028), '\n');  // a line break inside a paragraph
      if (cell.trimmed().isEmpty()) cell.clear();  // "&nbsp;" in an HTML cell
    }
    while (!row.isEmpty() && row.last().isEmpty() && row.size() > 7) row.removeLast();
  }
  while (!table.empty() && table.back().join("").isEmpty()) table.pop_back();
  while (!table.empty() && table.front().join("").isEmpty()) table.erase(table.begin());  // rule lines
  return table;
}

QString Show(const TTable& table) {
  QString out;
  for (const QStringList& row : table) out += "[" + row.join("|") + "]\n";
  return out;
}

// Cell-by-cell comparison with the place of every difference.
void ExpectSameCells(const TTable& actualRaw, const TTable& expectedRaw, const QString& what) {
  TTable actual = Normalized(actualRaw), expected = Normalized(expectedRaw);
  EXPECT_EQ(actual.size(), expected.size()) << what.toStdString() << "\n" << Show(actual).toStdString();
  for (size_t r = 0; r < std::min(actual.size(), expected.size()); ++r) {
    EXPECT_EQ(actual[r].size(), expected[r].size()) << what.toStdString() << " row " << r;
    for (qsizetype c = 0; c < std::min(actual[r].size(), expected[r].size()); ++c)
      EXPECT_EQ(actual[r][c], expected[r][c]) << what.toStdString() << " row " << r << " column " << c;
  }
}

// Writes the list as `type` to `dir`/`name`.<ext>; answers the file.
QString Export(TqvExportType type, const TScratchFolder& dir, const QString& name,
               TqvExcelVersion excel = TqvExcelVersion::xls50) {
  static std::unique_ptr<TMemDataSet> ds;
  ds = MakeList();
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Exclude(TqvExportOption::xoShowProgress).Exclude(TqvExportOption::xoShowExportDate);
  exp.EXCEL.ExcelVersion = excel;
  std::vector<TqvExportError> errors;
  exp.OnError = [&](TqvCustomExport&, TqvExportError e) { errors.push_back(e); };
  exp.SetExportType(type);
  exp.ExportStyle = TqvExportStyle::xsFile;
  exp.FileName = dir.Path(name);
  exp.DoExport();
  EXPECT_TRUE(errors.empty()) << name.toStdString();
  return exp.OutputFileName();
}

// Rows of a delimited file as Python's csv module reads them.
TTable PythonCsv(const QString& file, const QString& delimiter, const QString& encoding) {
  const QString script = QStringLiteral(
      "import csv, json, sys\n"
      "with open(sys.argv[1], newline='', encoding=sys.argv[3]) as f:\n"
      "    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))\n");
  QProcess p;
  p.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, file, delimiter, encoding});
  if (!p.waitForFinished(30000)) p.kill();
  TTable rows;
  const QJsonArray array = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
  for (const QJsonValue& row : array) {
    QStringList cells;
    for (const QJsonValue& cell : row.toArray()) cells << cell.toString();
    rows.push_back(cells);
  }
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return rows;
}

// Runs LibreOffice headless with a profile of its own; false (with a
// message) when it could not. The profile is named by a file URL, whose
// spaces and other specials soffice reads only percent-encoded.
bool Soffice(const QStringList& arguments, const TScratchFolder& dir, QString* problem) {
  QProcess p;
  p.setWorkingDirectory(dir.Path());
  const QString profile = QUrl::fromLocalFile(dir.Path("lo-profile")).toString(QUrl::FullyEncoded);
  QStringList args{QStringLiteral("-env:UserInstallation=") + profile,
                   QStringLiteral("--headless"), QStringLiteral("--norestore")};
  p.start(QStandardPaths::findExecutable(QStringLiteral("soffice")), args + arguments);
  if (!p.waitForFinished(180000)) {
    p.kill();
    p.waitForFinished(5000);
    *problem = QStringLiteral("soffice did not finish in 3 minutes");
    return false;
  }
  if (p.exitCode() != 0) *problem = QString::fromLocal8Bit(p.readAllStandardError());
  return p.exitCode() == 0;
}

#define SKIP_WITHOUT_SOFFICE()                                                                         \
  if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())                               \
  GTEST_SKIP() << "LibreOffice (soffice) is not installed: the files cannot be read back by it. "        \
                  "Install libreoffice-calc-nogui and libreoffice-writer-nogui to run this check."

const QString kCalcCsv = QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1");

// The cells of every table of an HTML file, as Qt's HTML reader sees them.
TTable HtmlTables(const QString& file) {
  QTextDocument doc;
  doc.setHtml(QString::fromUtf8(ReadBytes(file)));
  TTable rows;
  for (QTextFrame* frame : doc.rootFrame()->childFrames()) {
    auto* table = qobject_cast<QTextTable*>(frame);
    if (!table) continue;
    for (int r = 0; r < table->rows(); ++r) {
      QStringList row;
      for (int c = 0; c < table->columns(); ++c) {
        QTextTableCell cell = table->cellAt(r, c);
        QTextCursor cursor = cell.firstCursorPosition();
        cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
        // The HTML's own indentation around a cell's text is no part of it.
        row << cursor.selectedText().replace(QChar(0x2029), '\n').trimmed();
      }
      rows.push_back(row);
    }
  }
  return rows;
}

}  // namespace

TEST(qvExportReadBack, CommaAndTabSeparatedByPythonCsv) {
  TScratchFolder dir;
  if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) GTEST_SKIP() << "python3 is not installed";
  // Texts a spreadsheet would compute keep a leading apostrophe; numbers,
  // negative ones included, stay bare.
  const TTable expected = EditText(kList, [](const QString& s) { return qvFormulaGuard(s); });
  ExpectSameCells(PythonCsv(Export(TqvExportType::xtCSV, dir, "list"), ",", "cp1252"), expected, "CSV");
  ExpectSameCells(PythonCsv(Export(TqvExportType::xtTAB, dir, "list"), "\t", "cp1252"), expected, "tab-separated");
  EXPECT_EQ(dir.Files(), (QStringList{"list.CSV", "list.TSV"}));
}

TEST(qvExportReadBack, ExcelDifAndSylkByLibreOfficeCalc) {
  SKIP_WITHOUT_SOFFICE();
  TScratchFolder dir;
  QStringList files{Export(TqvExportType::xtExcel, dir, "xls50"),
                    Export(TqvExportType::xtExcel, dir, "xls21", TqvExcelVersion::xls21),
                    Export(TqvExportType::xtDIF, dir, "dif"), Export(TqvExportType::xtSYLK, dir, "sylk")};
  QString problem;
  ASSERT_TRUE(Soffice(QStringList{"--convert-to", kCalcCsv, "--outdir", dir.Path("out")} + files, dir, &problem))
      << problem.toStdString();
  // Excel: numbers of numeric columns are numbers, everything else (leading
  // zeros, "=1+2", the 2^53 + 1 integer) text as written.
  ExpectSameCells(PythonCsv(dir.Path("out/xls50.csv"), ",", "utf-8"), kList, "Excel (BIFF5)");
  ExpectSameCells(PythonCsv(dir.Path("out/xls21.csv"), ",", "utf-8"), kList, "Excel (BIFF2)");
  // DIF holds no line break inside a value: it becomes a blank.
  ExpectSameCells(PythonCsv(dir.Path("out/dif.csv"), ",", "utf-8"),
                  EditText(kList, [](QString s) { return s.replace("\n", " "); }), "DIF");
  ExpectSameCells(PythonCsv(dir.Path("out/sylk.csv"), ",", "utf-8"), kList, "SYLK");
}

TEST(qvExportReadBack, HtmlByLibreOfficeCalc) {
  SKIP_WITHOUT_SOFFICE();
  TScratchFolder dir;
  QString file = Export(TqvExportType::xtHTML, dir, "page");
  QString problem;
  ASSERT_TRUE(Soffice({"--infilter=HTML (StarCalc)", "--convert-to", kCalcCsv, "--outdir", dir.Path("out"), file}, dir,
                      &problem))
      << problem.toStdString();
  // HTML collapses a tab to a blank.
  ExpectSameCells(PythonCsv(dir.Path("out/page.csv"), ",", "utf-8"),
                  EditText(kList, [](QString s) { return s.replace("\t", " "); }), "HTML in Calc");
}

TEST(qvExportReadBack, WordAndRichTextByLibreOfficeWriter) {
  SKIP_WITHOUT_SOFFICE();
  TScratchFolder dir;
  QStringList files{Export(TqvExportType::xtWord, dir, "word"), Export(TqvExportType::xtRTF, dir, "rich")};
  QString problem;
  // Writer reads the documents; its HTML of them shows the table it read.
  ASSERT_TRUE(Soffice(QStringList{"--convert-to", "html:HTML (StarWriter)", "--outdir", dir.Path("out")} + files, dir,
                      &problem))
      << problem.toStdString();
  // Writer keeps the tab (its HTML holds it); Qt's HTML reader, used to
  // walk that table, makes it a blank.
  const TTable expected = EditText(kList, [](QString s) { return s.replace("\t", " "); });
  for (const QString& name : {QStringLiteral("word"), QStringLiteral("rich")}) {
    QString html = QString::fromUtf8(ReadBytes(dir.Path("out/" + name + ".html")));
    EXPECT_TRUE(html.contains("tab\there")) << name.toStdString();
    ExpectSameCells(HtmlTables(dir.Path("out/" + name + ".html")), expected, name == "word" ? "Word" : "Rich Text");
  }
}

// Dates before the year 1000 keep their four-digit year in the text, so a
// reader takes them back as the same day: Python's datetime reads each CSV
// cell by M/d/yyyy (its %Y takes four digits only).
TEST(qvExportReadBack, EarlyYearsReadBackAsTheSameDay) {
  TScratchFolder dir;
  if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty()) GTEST_SKIP() << "python3 is not installed";
  TMemDataSet ds(std::vector<TMemDataSet::TColumn>{{"BORN", ftDate}});
  ds.Open();
  const int days[][3] = {{64, 9, 5}, {1, 1, 1}, {999, 12, 31}, {2024, 3, 5}};
  for (const auto& ymd : days) ds.AppendRecord({Date(ymd[0], ymd[1], ymd[2])});
  ds.First();
  TqvDataSetExport exp;
  exp.SetDataSet(&ds);
  exp.Options.Exclude(TqvExportOption::xoShowProgress).Exclude(TqvExportOption::xoShowExportDate);
  exp.SetExportType(TqvExportType::xtCSV);
  exp.ExportStyle = TqvExportStyle::xsFile;
  exp.FileName = dir.Path("early");
  exp.DoExport();
  const QString script = QStringLiteral(
      "import csv, datetime, sys\n"
      "with open(sys.argv[1], newline='', encoding='cp1252') as f:\n"
      "    rows = list(csv.reader(f))\n"
      "for row in rows[1:]:\n"
      "    try:\n"
      "        print(datetime.datetime.strptime(row[0], '%m/%d/%Y').date().isoformat())\n"
      "    except ValueError:\n"
      "        print('unreadable ' + row[0])\n");
  QProcess p;
  p.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, exp.OutputFileName()});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
            (QStringList{"0064-09-05", "0001-01-01", "0999-12-31", "2024-03-05"}))
      << p.readAllStandardError().toStdString();
}
