// The import: the CSV reader against hand-worked text, the checks of every
// row against the target table, one transaction for Append and Overwrite
// (10,000 rows with quotes, commas, line breaks, letters outside ASCII and
// one bad row), a bad file that changes nothing, a path that is no regular
// file refused without waiting on it, and the file search that
// ends in a folder tree with a link loop.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "KRVPipeRescue.h"
#include "ReferenceTestUtil.h"
#include "app/reference/Import.h"
#include "app/reference/ImportSource.h"
#include "app/reference/Search.h"
#include "app/shell/AppText.h"
#include "app/shell/Globals.h"
#include "ScriptedDialogs.h"

namespace {

TEST(ImportCsv, ParsesQuotedFieldsCommasLineBreaksAndDoubledQuotes) {
  // Hand-worked: header of two columns; a row with a quoted comma; a row
  // with a doubled quote and a CR LF inside quotes; an empty last field.
  const QString text = QString::fromUtf8(
      "CODE_ID,DESCRIPTION\r\n"
      "A1,\"one, two\"\r\n"
      "\"B\"\"2\",\"line 1\r\nline 2\"\n"
      "C3,\n"
      "\u00c5,\"Z\u00fcrich\"");
  const TImportFile file = ParseCsvText(text);
  EXPECT_EQ(file.Columns, (QStringList{"CODE_ID", "DESCRIPTION"}));
  ASSERT_EQ(file.Rows.size(), 4u);
  EXPECT_EQ(file.Rows[0], (QStringList{"A1", "one, two"}));
  EXPECT_EQ(file.Rows[1], (QStringList{"B\"2", "line 1\r\nline 2"}));
  EXPECT_EQ(file.Rows[2], (QStringList{"C3", ""}));
  EXPECT_EQ(file.Rows[3], (QStringList{QString::fromUtf8("\u00c5"), QString::fromUtf8("Z\u00fcrich")}));
  EXPECT_EQ(file.Lines, (std::vector<int64_t>{2, 3, 5, 6}));
}

TEST(ImportCsv, RefusesMalformedText) {
  struct TCase {
    const char* text;
    const char* message;
  };
  const TCase cases[] = {
      {"A,B\n1,\"open", "Line 2: a quoted field is not closed."},
      {"A,B\n1,x\"y\"", "Line 2: a quote inside a field that does not start with one."},
      {"A,B\n1,\"x\"y", "Line 2: text after the closing quote of a field."},
      {"A,B\n1,2,3", "Line 2: 3 fields where the header has 2."},
      {"", "The file holds no header row."},
  };
  for (const TCase& c : cases) {
    try {
      ParseCsvText(QString::fromUtf8(c.text));
      ADD_FAILURE() << c.text;
    } catch (const EImportFileError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// The reader keeps one record at a time: a record over its limits stops
// the file at that record's line instead of growing without end.
TEST(ImportCsv, RefusesRecordsOverTheLimits) {
  const QString longField = QString(kImportMaxFieldChars + 1, u'x');
  const QString manyFields = QString(kImportMaxFields, u',');
  const QString longRecord = (QString(kImportMaxFieldChars - 1, u'x') + u',').repeated(5);
  const struct {
    QString row;
    const char* message;
  } cases[] = {
      {longField, "Line 3: a field of more than 1048576 characters."},
      {u'"' + longField + u'"', "Line 3: a field of more than 1048576 characters."},
      {manyFields, "Line 3: a record of more than 1024 fields."},
      {longRecord, "Line 3: a record of more than 4194304 characters."},
  };
  for (const auto& c : cases) {
    try {
      ParseCsvText(QStringLiteral("A\nok\n") + c.row + QStringLiteral("\nnext\n"));
      ADD_FAILURE() << c.message;
    } catch (const EImportFileError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listtest::MakeListTables(Db);
    Db.Exec("INSERT INTO tblECICode (CODE_ID, DESCRIPTION) VALUES ('OLD', 'kept unless overwritten')");
    gScreenType = 9;
  }
  QString Write(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(Dir.path()).filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }
  // A CSV of `rows` good rows with one bad row (a code too long) at `badAt`.
  QByteArray BigCsv(int rows, int badAt) {
    QByteArray csv = "Code_ID,description,ID\r\n";
    for (int i = 0; i < rows; ++i) {
      if (i == badAt) csv += "\"TOO-LONG-A-CODE-FOR-20\",\"x\",\r\n";
      csv += QStringLiteral("C%1,\"Z\u00fc, \"\"q\"\"\nL%1\",%2\r\n").arg(i).arg(i).toUtf8();
    }
    return csv;
  }
  std::vector<std::string> Codes() { return Db.Column("SELECT CODE_ID FROM tblECICode ORDER BY ID", "CODE_ID"); }
  int Run(bool overwrite) {
    TfrmImport dialog;
    dialog.TargetTable = "tblECICode";
    dialog.ListName = "ECI Code List";
    return dialog.ImportTable(overwrite);
  }

  listtest::TListDatabase Db;
  TScriptedDialogs Dialogs;
  QTemporaryDir Dir;
};

TEST_F(ImportTest, AppendAddsTheGoodRowsOfTenThousandInOneGoAndListsTheBadOne) {
  gImportFileName = Write("codes.csv", BigCsv(10000, 4321));
  gImportFileType = "csv";
  Dialogs.Answers = {TMsgResult::Yes, TMsgResult::Ok, TMsgResult::Ok};
  EXPECT_EQ(Run(false), 10000);
  ASSERT_EQ(Dialogs.Shown.size(), 3u);
  EXPECT_TRUE(Dialogs.Shown[0].text.startsWith("1 of 10001 rows cannot be imported:\nLine "));
  EXPECT_TRUE(Dialogs.Shown[0].text.contains("CODE_ID: 22 characters, at most 20 fit"));
  EXPECT_EQ(Dialogs.Shown[0].buttons, TMsgButtons::YesNoDefaultNo);
  EXPECT_TRUE(Dialogs.Shown[1].text.startsWith("This will add the 10000 rows of the file to the ECI Code List."));
  const auto codes = Codes();
  ASSERT_EQ(codes.size(), 10001u);
  EXPECT_EQ(codes.front(), "OLD");
  EXPECT_EQ(codes.back(), "C9999");
  const auto descriptions = Db.Column("SELECT DESCRIPTION FROM tblECICode WHERE CODE_ID = 'C7'", "DESCRIPTION");
  ASSERT_EQ(descriptions.size(), 1u);
  EXPECT_EQ(AnsiToQString(descriptions[0]), QString::fromUtf8("Z\u00fc, \"q\"\nL7"));
}

TEST_F(ImportTest, OverwriteReplacesTheRowsAndAskingNoChangesNothing) {
  gImportFileName = Write("codes.csv", "CODE_ID,DESCRIPTION\nN1,new\nN2,\"new, too\"\n");
  gImportFileType = "csv";
  Dialogs.Answers = {TMsgResult::Cancel};
  EXPECT_EQ(Run(true), 0);
  EXPECT_EQ(Codes(), std::vector<std::string>{"OLD"});
  EXPECT_TRUE(Dialogs.Shown.back().text.startsWith("This will replace every record of the ECI Code List"));
  Dialogs.Answers = {TMsgResult::Ok, TMsgResult::Ok};
  EXPECT_EQ(Run(true), 2);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"N1", "N2"}));
}

TEST_F(ImportTest, ABadFileOrARefusedQuestionChangesNothing) {
  struct TCase {
    const char* name;
    QByteArray bytes;
    const char* type;
    const char* says;
  };
  const TCase cases[] = {
      {"unknown.csv", "CODE_ID,COLOUR\nA,red\n", "csv", "The file's column COLOUR is not a column of the ECI Code List."},
      {"open.csv", "CODE_ID\n\"A\n", "csv", "Line 2: a quoted field is not closed."},
      {"latin1.csv", "CODE_ID\nA\n\n\xe9t\xe9\n", "csv", "Line 4 is not UTF-8 text."},
      // The reader takes plain text a run at a time: a bad byte inside a
      // run, quoted or not, still stops it at its line.
      {"latin1-run.csv", "CODE_ID\nA\nab\xe9 \n", "csv", "Line 3 is not UTF-8 text."},
      {"latin1-quoted.csv", "CODE_ID\nA\n\"a,\nb\xe9\"\n", "csv", "Line 4 is not UTF-8 text."},
      {"other.zt2", "ZT2;1;tblPPSCodes\r\nCODE_ID\r\nA\r\n", "zt2", "The file holds the rows of another list, not of the ECI Code List."},
      {"plain.zt2", "CODE_ID\r\nA\r\n", "zt2", "is no UB04 export file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    gImportFileName = Write(c.name, c.bytes);
    gImportFileType = c.type;
    Dialogs.Shown.clear();
    Dialogs.Answers = {TMsgResult::Ok, TMsgResult::Ok};
    EXPECT_EQ(Run(true), 0);
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_TRUE(Dialogs.Shown[0].text.contains(c.says)) << Dialogs.Shown[0].text.toStdString();
    EXPECT_EQ(Codes(), std::vector<std::string>{"OLD"});
  }
  // Bad rows the user does not want to leave out: No (the default) stops.
  gImportFileName = Write("bad.csv", BigCsv(3, 1));
  gImportFileType = "csv";
  Dialogs.Answers = {TMsgResult::No};
  EXPECT_EQ(Run(true), 0);
  EXPECT_EQ(Codes(), std::vector<std::string>{"OLD"});
}

// Values that would be cut where they are stored (a NUL) or that no
// backup could hold (a number that is not finite) refuse their row.
TEST_F(ImportTest, ANulOrANumberThatIsNotFiniteRefusesItsRow) {
  gScreenType = 1;
  QByteArray csv = "FL08_A,EMPLOYED\nfirst,1.5\n";
  const char* bad[] = {"nan", "inf", "-inf", "Infinity", "1e999", "NaN"};
  for (const char* value : bad) csv += QByteArray("bad,") + value + "\n";
  csv += QByteArray("nul\0row,2\n", 10);
  csv += "last,-0.25\n";
  gImportFileName = Write("patients.csv", csv);
  gImportFileType = "csv";
  Dialogs.Answers = {TMsgResult::Yes, TMsgResult::Ok, TMsgResult::Ok};
  TfrmImport dialog;
  dialog.TargetTable = "tblPatient";
  EXPECT_EQ(dialog.ImportTable(false), 2);
  ASSERT_FALSE(Dialogs.Shown.empty());
  const QString refusals = Dialogs.Shown[0].text;
  EXPECT_TRUE(refusals.startsWith("7 of 9 rows cannot be imported:")) << refusals.toStdString();
  for (int line = 3; line <= 8; ++line)
    EXPECT_TRUE(refusals.contains(QStringLiteral("Line %1: EMPLOYED: ").arg(line))) << refusals.toStdString();
  EXPECT_TRUE(refusals.contains("Line 9: FL08_A: a NUL character inside the value")) << refusals.toStdString();
  EXPECT_EQ(Db.RowTexts("SELECT FL08_A, EMPLOYED FROM tblPatient ORDER BY PATIENTID"),
            (std::vector<std::string>{"first|1.5", "last|-0.25"}));
}

// The rows written are the rows checked: a file changed between the check
// and the import changes nothing.
TEST_F(ImportTest, AFileChangedAfterItsCheckImportsNothing) {
  gImportFileName = Write("codes.csv", "CODE_ID\nA1\nA2\n");
  const TImportPlan plan = CheckImportFile(gImportFileName, "csv", "tblECICode");
  EXPECT_EQ(plan.Accepted, 2);
  Write("codes.csv", "CODE_ID\nA1\nB2\n");
  EXPECT_THROW(RunImport(plan, true), EImportFileError);
  EXPECT_EQ(Codes(), std::vector<std::string>{"OLD"});
}

TEST_F(ImportTest, AZt2FileOfTheTargetTableImports) {
  gImportFileName = Write("eci.zt2", "ZT2;1;tblECICode\r\nCODE_ID,DESCRIPTION\r\nZ1,from zt2\r\n");
  gImportFileType = "zt2";
  Dialogs.Answers = {TMsgResult::Ok, TMsgResult::Ok};
  EXPECT_EQ(Run(false), 1);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"OLD", "Z1"}));
}

TEST_F(ImportTest, TheClaimListsScreenTypeImportsNothing) {
  gScreenType = 7;
  gImportFileName = Write("codes.csv", "CODE_ID\nA\n");
  gImportFileType = "csv";
  EXPECT_EQ(Run(false), 0);
  EXPECT_EQ(Dialogs.Shown.back().text, "Under development.");
  EXPECT_EQ(Codes(), std::vector<std::string>{"OLD"});
}

// A named pipe (which would wait for a writer for ever), a device or a
// folder is refused at once, by name. A pipe still waited on after some
// seconds is opened by the test, so the test itself always ends.
TEST_F(ImportTest, APathThatIsNotARegularFileIsRefusedAtOnceByName) {
  const QString fifo = QDir(Dir.path()).filePath("pipe.csv");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = QDir(Dir.path()).filePath("folder.csv");
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const QString& path : {fifo, folder, QStringLiteral("/dev/null")}) {
    SCOPED_TRACE(path.toStdString());
    gImportFileName = path;
    gImportFileType = "csv";
    Dialogs.Shown.clear();
    Dialogs.Answers = {TMsgResult::Ok, TMsgResult::Ok};
    krvtest::TPipeRescue rescue(QFile::encodeName(fifo).toStdString());
    EXPECT_EQ(Run(true), 0);
    EXPECT_FALSE(rescue.Done()) << "the import waited on the pipe";
    ASSERT_EQ(Dialogs.Shown.size(), 1u);
    EXPECT_TRUE(Dialogs.Shown[0].text.contains(path + " is not a regular file")) << Dialogs.Shown[0].text.toStdString();
    EXPECT_EQ(Codes(), std::vector<std::string>{"OLD"});
  }
}

TEST(ImportSearch, FindsTheMaskedFilesAndEndsInALinkLoop) {
  QTemporaryDir dir;
  QDir root(dir.path());
  ASSERT_TRUE(root.mkpath("a/b"));
  for (const char* file : {"top.csv", "top.zt2", "a/one.csv", "a/b/two.csv"}) {
    QFile f(root.filePath(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // a/b/loop -> the root: following it would never end.
  ASSERT_EQ(symlink(dir.path().toLocal8Bit().constData(), root.filePath("a/b/loop").toLocal8Bit().constData()), 0);
  const QStringList all = TfrmSearch::SearchFiles(dir.path(), "*.csv", true);
  EXPECT_EQ(all, (QStringList{root.filePath("top.csv"), root.filePath("a/one.csv"), root.filePath("a/b/two.csv")}));
  EXPECT_EQ(TfrmSearch::SearchFiles(dir.path(), "*.csv", false), QStringList{root.filePath("top.csv")});
  EXPECT_TRUE(TfrmSearch::SearchFiles(root.filePath("missing"), "*.csv", true).isEmpty());

  // The window searches only when asked, and counts what it found.
  TScriptedDialogs dialogs;
  TfrmSearch search(nullptr, "tblECICode");
  EXPECT_EQ(search.lbResultSearch->count(), 0);
  search.edtPath->setText(dir.path());
  search.cbFileMask->setCurrentText("*.zt2");
  search.btnSearchFileClick();
  EXPECT_EQ(search.lbResultSearch->count(), 1);
  EXPECT_EQ(search.lblNumberFound->text(), "1 files found.");
  gImportFileName.clear();
  search.btnImportClick();
  EXPECT_EQ(dialogs.Shown.back().text, "No file selected!");
}

}  // namespace
