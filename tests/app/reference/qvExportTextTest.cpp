// The line formats: hand-checked files for each, and round trips through
// small readers of CSV, tab-separated, DIF and SYLK written here from the
// formats' own rules, so a value that would split or shift a row shows.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "ExportTestUtil.h"
#include "app/reference/qvExportText.h"
#include "ScriptedDialogs.h"

using namespace qvtest;

namespace {

using TTable = std::vector<QStringList>;

QByteArray Crlf(const QStringList& lines) {
  QByteArray out;
  for (const QString& l : lines) out += l.toLatin1() + "\r\n";
  return out;
}

// Writes the export's dataset as `type` into "out.<ext>" and answers the bytes.
QByteArray Write(TqvDataSetExport& exp, TqvExportType type, const TScratchFolder& dir) {
  exp.SetExportType(type);
  exp.ExportStyle = TqvExportStyle::xsFile;
  exp.FileName = "out";
  exp.DoExport();
  return ReadBytes(dir.Path("out." + exp.GetFileExtension()));
}

// Options without the export-date line (its time changes), else the defaults.
void Quiet(TqvDataSetExport& exp) {
  exp.Options.Exclude(TqvExportOption::xoShowExportDate).Exclude(TqvExportOption::xoShowProgress);
}

// RFC 4180 reader: `sep`-separated cells, quoted cells may hold anything.
TTable ReadDelimited(const QString& text, QChar sep) {
  TTable rows;
  QStringList row;
  QString cell;
  bool quoted = false, wasQuoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    QChar c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"' && cell.isEmpty() && !wasQuoted) {
      quoted = wasQuoted = true;
    } else if (c == sep) {
      row << cell;
      cell.clear();
      wasQuoted = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row << cell;
      rows.push_back(row);
      row.clear();
      cell.clear();
      wasQuoted = false;
      ++i;
    } else {
      cell += c;
    }
  }
  return rows;
}

// DIF reader: checks the counts the header declares against the tuples.
TTable ReadDIF(const QString& text, QString* problem) {
  QStringList lines = text.split("\r\n");
  TTable rows;
  auto unquote = [](QString s) {
    if (s.startsWith('"') && s.endsWith('"') && s.size() >= 2) s = s.mid(1, s.size() - 2).replace("\"\"", "\"");
    return s;
  };
  int vectors = -1, tuples = -1, i = 0;
  while (i + 2 < lines.size() && lines[i] != "DATA") {
    if (lines[i] == "VECTORS") vectors = lines[i + 1].mid(2).toInt();
    if (lines[i] == "TUPLES") tuples = lines[i + 1].mid(2).toInt();
    i += 3;
  }
  for (i += 3; i + 1 < lines.size(); i += 2) {
    if (lines[i] == "-1,0" && lines[i + 1] == "BOT") {
      rows.emplace_back();
    } else if (lines[i] == "-1,0" && lines[i + 1] == "EOD") {
      break;
    } else if (lines[i] == "1,0" && !rows.empty()) {
      rows.back() << unquote(lines[i + 1]);
    } else {
      *problem = "unexpected line " + lines[i];
      return rows;
    }
  }
  if (tuples != static_cast<int>(rows.size())) *problem = QStringLiteral("TUPLES %1, rows %2").arg(tuples).arg(rows.size());
  for (const QStringList& r : rows)
    if (r.size() != vectors) *problem = QStringLiteral("VECTORS %1, cells %2").arg(vectors).arg(r.size());
  return rows;
}

// SYLK reader: C records with X, Y and a quoted K; ";;" is a semicolon,
// ESC " :" a line break, quotes inside are taken as they stand.
TTable ReadSYLK(const QString& text, QString* problem) {
  TTable rows;
  const QStringList records = text.split("\r\n", Qt::SkipEmptyParts);
  if (records.isEmpty() || !records.first().startsWith("ID;")) *problem = "no ID record";
  if (records.isEmpty() || records.last() != "E") *problem = "no E record";
  for (const QString& rec : records) {
    if (!rec.startsWith("C;")) continue;
    // Split on single semicolons.
    QStringList fields;
    QString field;
    for (qsizetype i = 0; i < rec.size(); ++i) {
      if (rec[i] == ';' && i + 1 < rec.size() && rec[i + 1] == ';') {
        field += ';';
        ++i;
      } else if (rec[i] == ';') {
        fields << field;
        field.clear();
      } else {
        field += rec[i];
      }
    }
    fields << field;
    int x = 0, y = 0;
    QString value;
    for (const QString& f : fields) {
      if (f.startsWith('X')) x = f.mid(1).toInt();
      if (f.startsWith('Y')) y = f.mid(1).toInt();
      if (f.startsWith('K')) {
        value = f.mid(1);
        if (!value.startsWith('"') || !value.endsWith('"')) *problem = "unquoted K in " + rec;
        value = value.mid(1, value.size() - 2).replace("\x1b :", "\n");
      }
    }
    if (x < 1 || y < 1) {
      *problem = "bad place in " + rec;
      continue;
    }
    while (static_cast<int>(rows.size()) < y) rows.emplace_back();
    QStringList& row = rows[static_cast<size_t>(y - 1)];
    while (row.size() < x) row << QString();
    row[x - 1] = value;
  }
  return rows;
}

// Values that break naive writers, with what the table must read back.
std::unique_ptr<TMemDataSet> MakeAwkward() {
  return MakePatients({{Str("O\"Neil; Jr"), Int(-5), Str("Elm,\r\nApt\t2")},
                       {Str("Zo\xEB \x80"), Int(0), Str("\"quoted\" start")},
                       {Str("plain"), Int(12), Str("semi;colon, comma")}});
}
const TTable kAwkward = {{"NAME", "AGE", "ADDRESS"},
                         {"O\"Neil; Jr", "-5", "Elm,\r\nApt\t2"},
                         {QString::fromUtf8("Zoë €"), "0", "\"quoted\" start"},
                         {"plain", "12", "semi;colon, comma"}};

TTable WithoutBreaks(TTable table) {
  for (QStringList& row : table)
    for (QString& cell : row) cell.replace("\r\n", " ");
  return table;
}

}  // namespace

TEST(qvExportCSV, HandCheckedFile) {
  TScratchFolder dir;
  auto ds = MakePatients();
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  exp.OnGetHeader = [](TqvCustomExport&, int, QString& h) { h = "not in CSV"; };
  exp.Options.Exclude(TqvExportOption::xoShowProgress);  // the date line stays on: CSV has none
  EXPECT_EQ(Write(exp, TqvExportType::xtCSV, dir), Crlf({"NAME,AGE,ADDRESS", "Ann,34,\"12 Main St\"",
                                                         "Bob,,\"** NULL **\"", "Cid,7,\"Elm, Apt 2\""}));
}

TEST(qvExportCSV, RoundTripOfAwkwardValuesInWindows1252) {
  TScratchFolder dir;
  auto ds = MakeAwkward();
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  Quiet(exp);
  QByteArray bytes = Write(exp, TqvExportType::xtCSV, dir);
  EXPECT_TRUE(bytes.contains("Zo\xEB \x80"));  // one byte each, as Windows-1252
  EXPECT_EQ(ReadDelimited(QString::fromLatin1(bytes).replace(QChar(0x80), QChar(0x20AC)), ','), kAwkward);
  // Row numbers: an empty first header cell, the number first in each row.
  exp.Options.Include(TqvExportOption::xoRowNumbers);
  TTable numbered = ReadDelimited(QString::fromLatin1(Write(exp, TqvExportType::xtCSV, dir)), ',');
  ASSERT_EQ(numbered.size(), 4u);
  EXPECT_EQ(numbered[0].first(), "");
  EXPECT_EQ(numbered[3].first(), "3");
}

TEST(qvExportTab, EndsWithTheDateLineAndReadsBack) {
  TScratchFolder dir;
  auto ds = MakeAwkward();
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Exclude(TqvExportOption::xoShowProgress);
  exp.OnGetHeader = [](TqvCustomExport&, int n, QString& h) { h = QStringLiteral("Patients: %1").arg(n); };
  exp.OnGetFooter = [](TqvCustomExport&, int, QString& f) { f = "end"; };
  QString text = QString::fromLatin1(Write(exp, TqvExportType::xtTAB, dir)).replace(QChar(0x80), QChar(0x20AC));
  TTable rows = ReadDelimited(text, '\t');
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows.front(), QStringList{"Patients: 3"});
  EXPECT_EQ(TTable(rows.begin() + 1, rows.begin() + 5), kAwkward);
  EXPECT_EQ(rows[5], QStringList{"end"});
  EXPECT_TRUE(rows[6].first().startsWith("Created: ")) << rows[6].first().toStdString();
  // A plain file is plain: no quotes where nothing needs them.
  auto plain = MakePatients();
  exp.SetDataSet(plain.get());
  exp.OnGetHeader = nullptr;
  exp.OnGetFooter = nullptr;
  Quiet(exp);
  EXPECT_EQ(Write(exp, TqvExportType::xtTAB, dir),
            Crlf({"NAME\tAGE\tADDRESS", "Ann\t34\t12 Main St", "Bob\t\t** NULL **", "Cid\t7\tElm, Apt 2"}));
}

TEST(qvExportText, HandCheckedFileWithPaddingRulesAndOverflow) {
  TScratchFolder dir;
  auto ds = MakePatients();
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  Quiet(exp);
  exp.ColumnWidths = QStringList{"5", "3", "8"};
  exp.OnGetFooter = [](TqvCustomExport&, int n, QString& f) { f = QStringLiteral("%1 rows\nend").arg(n); };
  // Longer values shift the rest of their row; nothing is cut.
  EXPECT_EQ(Write(exp, TqvExportType::xtTXT, dir),
            Crlf({"NAME  AGE ADDRESS ", "------------------", "Ann   34  12 Main St", "Bob       ** NULL **",
                  "Cid   7   Elm, Apt 2", "------------------", "3 rows", "end"}));
  exp.Options.Include(TqvExportOption::xoTruncate).Include(TqvExportOption::xoRowNumbers);
  EXPECT_EQ(Write(exp, TqvExportType::xtTXT, dir),
            Crlf({"  NAME  AGE ADDRESS ", "--------------------", "1 Ann   34  12 Ma...", "2 Bob       ** NU...",
                  "3 Cid   7   Elm, ...", "--------------------", "3 rows", "end"}));
}

TEST(qvExportText, EmptyDataSetGivesHeaderRulesAndDate) {
  TScratchFolder dir;
  auto ds = MakePatients({});
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  exp.ColumnWidths = QStringList{"4", "3", "7"};
  QStringList lines = QString::fromLatin1(Write(exp, TqvExportType::xtTXT, dir)).split("\r\n");
  ASSERT_EQ(lines.size(), 5);  // four lines and the end
  EXPECT_EQ(lines.mid(0, 3), (QStringList{"NAME AGE ADDRESS", "----------------", "----------------"}));
  EXPECT_TRUE(lines[3].startsWith("Created: "));
}

TEST(qvExportClipboard, PutsTheTextOnTheClipboardAndWritesNoFile) {
  TScratchFolder dir;
  TScriptedDialogs dialogs;
  auto ds = MakePatients();
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  Quiet(exp);
  exp.Options.Exclude(TqvExportOption::xoHeaderLine).Exclude(TqvExportOption::xoFooterLine);
  exp.ColumnWidths = QStringList{"4", "3", "7"};
  exp.TempDir = dir.Path();
  exp.SetExportType(TqvExportType::xtClipboard);
  exp.ExportStyle = TqvExportStyle::xsFile;  // no name needed: nothing is written
  exp.DoExport();
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "NAME AGE ADDRESS\nAnn  34  12 Main St\nBob      ** NULL **\nCid  7   Elm, Apt 2\n");
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_EQ(dialogs.Shown[0].text, "Data was copied to clipboard!");
  EXPECT_EQ(dialogs.Shown[0].kind, TMsgKind::Information);
  EXPECT_TRUE(dialogs.Opened.isEmpty());
  EXPECT_TRUE(dir.Files().isEmpty());
  // In view style neither: no temporary file, nothing opened.
  exp.ExportStyle = TqvExportStyle::xsView;
  exp.Options.Exclude(TqvExportOption::xoClipboardMessage);
  exp.DoExport();
  EXPECT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_TRUE(dialogs.Opened.isEmpty());
  EXPECT_TRUE(dir.Files().isEmpty());
}

TEST(qvExportDIF, HandCheckedFile) {
  TScratchFolder dir;
  auto ds = MakePatients();
  ds->Last();
  ds->Delete();  // two rows are enough
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Exclude(TqvExportOption::xoShowProgress);
  EXPECT_EQ(Write(exp, TqvExportType::xtDIF, dir),
            Crlf({"TABLE", "0,1", "\"TQVDATASETEXPORT\"", "VECTORS", "0,3", "\"\"", "TUPLES", "0,3", "\"\"",
                  "DATA", "0,0", "\"\"",
                  "-1,0", "BOT", "1,0", "\"NAME\"", "1,0", "\"AGE\"", "1,0", "\"ADDRESS\"",
                  "-1,0", "BOT", "1,0", "\"Ann\"", "1,0", "\"34\"", "1,0", "\"12 Main St\"",
                  "-1,0", "BOT", "1,0", "\"Bob\"", "1,0", "\"\"", "1,0", "\"** NULL **\"",
                  "-1,0", "EOD"}));
}

TEST(qvExportDIF, RoundTripAndDeclaredCounts) {
  TScratchFolder dir;
  auto ds = MakeAwkward();
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  Quiet(exp);
  QString problem;
  QString text = QString::fromLatin1(Write(exp, TqvExportType::xtDIF, dir)).replace(QChar(0x80), QChar(0x20AC));
  EXPECT_EQ(ReadDIF(text, &problem), WithoutBreaks(kAwkward));
  EXPECT_EQ(problem, "");
  // Without the header row, with row numbers and a hidden column.
  exp.Options.Exclude(TqvExportOption::xoShowHeader).Include(TqvExportOption::xoRowNumbers);
  ds->FieldByName("AGE")->SetVisible(false);
  TTable rows = ReadDIF(QString::fromLatin1(Write(exp, TqvExportType::xtDIF, dir)), &problem);
  EXPECT_EQ(problem, "");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2], (QStringList{"3", "plain", "semi;colon, comma"}));
}

TEST(qvExportSYLK, HandCheckedFile) {
  TScratchFolder dir;
  auto ds = MakePatients({{Str("Ann; Jr"), Int(34), Null()}});
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Exclude(TqvExportOption::xoShowProgress);
  EXPECT_EQ(Write(exp, TqvExportType::xtSYLK, dir),
            Crlf({"ID;PTQVDATASETEXPORT", "C;X1;Y1;K\"NAME\"", "C;X2;Y1;K\"AGE\"", "C;X3;Y1;K\"ADDRESS\"",
                  "C;X1;Y2;K\"Ann;; Jr\"", "C;X2;Y2;K\"34\"", "C;X3;Y2;K\"** NULL **\"", "E"}));
  // Without the header row the data starts on row 1; a hidden column leaves
  // its number out.
  exp.Options.Exclude(TqvExportOption::xoShowHeader);
  ds->FieldByName("AGE")->SetVisible(false);
  EXPECT_EQ(Write(exp, TqvExportType::xtSYLK, dir),
            Crlf({"ID;PTQVDATASETEXPORT", "C;X1;Y1;K\"Ann;; Jr\"", "C;X3;Y1;K\"** NULL **\"", "E"}));
}

TEST(qvExportSYLK, RoundTrip) {
  TScratchFolder dir;
  auto ds = MakeAwkward();
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  Quiet(exp);
  QString problem;
  QString text = QString::fromUtf8(Write(exp, TqvExportType::xtSYLK, dir));
  TTable expected = kAwkward;
  expected[1][2] = "Elm,\nApt\t2";
  EXPECT_EQ(ReadSYLK(text, &problem), expected);
  EXPECT_EQ(problem, "");
}

TEST(qvExportQuoting, Rules) {
  struct TCase {
    const char* Text;
    const char* CSV;
    const char* Tab;
    const char* SYLK;
    const char* DIF;
  };
  const TCase cases[] = {
      {"12345", "12345", "12345", "\"12345\"", "\"12345\""},
      {"", "", "", "\"\"", "\"\""},
      {"a b", "\"a b\"", "a b", "\"a b\"", "\"a b\""},
      {"a,b", "\"a,b\"", "a,b", "\"a,b\"", "\"a,b\""},
      {"5\" pipe", "\"5\"\" pipe\"", "5\" pipe", "\"5\" pipe\"", "\"5\"\" pipe\""},
      {"x\"y", "\"x\"\"y\"", "x\"y", "\"x\"y\"", "\"x\"\"y\""},
      {"\"q\"", "\"\"\"q\"\"\"", "\"\"\"q\"\"\"", "\"\"q\"\"", "\"\"\"q\"\"\""},
      {"a\tb", "a\tb", "\"a\tb\"", "\"a\tb\"", "\"a\tb\""},
      {"a\r\nb", "\"a\r\nb\"", "\"a\r\nb\"", "\"a\x1b :b\"", "\"a b\""},
      {"a;b", "a;b", "a;b", "\"a;;b\"", "\"a;b\""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(qvQuoteCSV(c.Text), c.CSV) << c.Text;
    EXPECT_EQ(qvQuoteTab(c.Text), c.Tab) << c.Text;
    EXPECT_EQ(qvQuoteSYLK(c.Text), c.SYLK) << c.Text;
    EXPECT_EQ(qvQuoteDIF(c.Text), c.DIF) << c.Text;
  }
  // Texts a spreadsheet would compute get an apostrophe; others stay.
  const std::pair<const char*, const char*> guards[] = {
      {"=1+2", "'=1+2"}, {"+1", "'+1"}, {"-x", "'-x"}, {"@SUM(A1)", "'@SUM(A1)"},
      {"a=b", "a=b"},    {"", ""},      {"'q", "'q"},
  };
  for (const auto& [text, guarded] : guards) EXPECT_EQ(qvFormulaGuard(text), guarded) << text;
}
