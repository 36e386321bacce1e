// The export skeleton over a dataset: the order of a write's steps, the
// values and columns it hands to a format, its errors, and the selection
// dialog. A recording format stands in for the real writers.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QLabel>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTimer>

#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <utility>

#include <stdexcept>

#include "ExportTestUtil.h"
#include "KRVTestChild.h"
#include "app/shell/FileModes.h"
#include "app/reference/qvExportProgress.h"
#include "app/reference/qvExportSelect.h"
#include "app/reference/qvExportWriter.h"
#include "ScriptedDialogs.h"

using namespace qvtest;

namespace {

// Writes one line per step it is given: "P", "H:<lines>", "C:<captions>",
// "A", "D<processed>#<row>:<values>", "F:<lines>".
class TRecordingWriter : public TqvLineWriter {
 public:
  using TqvLineWriter::TqvLineWriter;
  // TRecordingExport::CreateWriter sets this. When true, DataRow throws before it adds anything,
  // so a write breaks off after its header steps have already been handed over.
  bool FailInRow = false;
  void Preamble() override { Add("P"); }
  void HeaderText(const QStringList& lines) override { Add("H:" + lines.join('|')); }
  void HeaderRow(const QStringList& captions) override { Add("C:" + captions.join('|')); }
  void AfterHeaderRow() override { Add("A"); }
  // The cells go through the export's own ValueToText rather than the raw Text, so NULL marks and
  // truncation show up in the recording. For the second patient, processed is 1 and row is 2. His
  // NULL age gives an empty cell and his NULL address gives the mark, so the line reads
  // "D1#2:Bob||** NULL **".
  void DataRow(const TqvRowValues& values, int processed, int row) override {
    if (FailInRow) throw std::runtime_error("broken");
    QStringList cells;
    for (size_t i = 0; i < values.size(); ++i) cells << Export().ValueToText(values[i], static_cast<int>(i));
    // The cells are joined on after both arg calls have run. A cell that contains "%1" or "%2" is
    // therefore kept as it is and not taken for a placeholder.
    Add(QStringLiteral("D%1#%2:").arg(processed).arg(row) + cells.join('|'));
  }
  void Closing(const QStringList& footer) override { Add("F:" + footer.join('|')); }
};

// Replaces the writer and keeps the rest of the export, so the tests see the real order of events,
// file handling and error paths. The counters and the error list add up over repeated DoExport
// calls on one object.
class TRecordingExport : public TqvDataSetExport {
 public:
  // Copied into the writer when CreateWriter runs, so it has to be set before DoExport.
  bool FailInRow = false;
  std::vector<TqvExportError> Errors;
  int Begins = 0, Ends = 0;
  // The handlers capture this, so an instance must stay where it was built; the tests use it only
  // as a local. Because OnError is set, failures land in Errors and raise no message box. The
  // progress window is off unless a test includes the option again.
  TRecordingExport() {
    OnError = [this](TqvCustomExport&, TqvExportError e) { Errors.push_back(e); };
    OnBeginExport = [this](TqvCustomExport&) { ++Begins; };
    OnEndExport = [this](TqvCustomExport&) { ++Ends; };
    Options.Exclude(TqvExportOption::xoShowProgress);
  }

 protected:
  // The type is ignored: every format gets the recorder. A test can pick any type for its file
  // extension and still read the same step lines.
  std::unique_ptr<TqvFormatWriter> CreateWriter(TqvExportType) override {
    auto w = std::make_unique<TRecordingWriter>(*this);
    w->FailInRow = FailInRow;
    return w;
  }
};

// A file that ends in "\r\n" splits into one extra empty entry, which is dropped: "P\r\nA\r\n"
// gives P and A. Only one is dropped, so a further blank line at the end would still show. An
// empty file gives an empty list.
QStringList Lines(const QString& file) {
  QString text = QString::fromLatin1(ReadBytes(file));
  QStringList lines = text.split("\r\n");
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

TEST(qvExport, WriteRunsTheStepsInOrderWithValuesAndCounters) {
  TScratchFolder dir;
  auto ds = MakePatients();
  ds->Next();  // the current record must come back after the write
  TRecordingExport exp;
  exp.SetDataSet(ds.get());
  exp.ExportStyle = TqvExportStyle::xsFile;
  exp.FileName = "UB04 Patient";
  exp.SetExportType(TqvExportType::xtCSV);
  // The line break in the header text must split it into two list entries, which the recorder
  // joins as "H:Top 3|second".
  exp.OnGetHeader = [](TqvCustomExport&, int count, QString& h) { h = QStringLiteral("Top %1\r\nsecond").arg(count); };
  exp.OnGetFooter = [](TqvCustomExport&, int, QString& f) { f = "end"; };
  std::vector<std::pair<int, int>> seen;
  // The position passed to the handler counts from 0 while the total is the full 3, so the last
  // call sees 2 of 3 and never 3 of 3.
  exp.OnExport = [&](TqvCustomExport&, int current, int total, const TqvRowValues&, bool) {
    seen.emplace_back(current, total);
  };
  exp.DoExport();

  EXPECT_TRUE(exp.Errors.empty());
  EXPECT_EQ(exp.Begins, 1);
  EXPECT_EQ(exp.Ends, 1);
  EXPECT_EQ(Lines(dir.Path("UB04 Patient.CSV")),
            (QStringList{"P", "H:Top 3|second", "C:NAME|AGE|ADDRESS", "A", "D0#1:Ann|34|12 Main St",
                         "D1#2:Bob||** NULL **", "D2#3:Cid|7|Elm, Apt 2", "F:end"}));
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}}));
  // Writing walks the dataset to its end, so finding Bob current again shows that the position was
  // restored. The controls must be enabled again too, or bound views would stay frozen after an
  // export.
  EXPECT_EQ(ds->FieldByName("NAME")->GetAsString(), "Bob");
  EXPECT_FALSE(ds->ControlsDisabled());
}

TEST(qvExport, CaptionsWidthsAndHiddenColumnsFollowTheOptions) {
  TScratchFolder dir;
  auto ds = MakePatients();
  ds->FieldByName("AGE")->SetVisible(false);
  ds->FieldByName("ADDRESS")->SetDisplayLabel("Patient Address");
  TRecordingExport exp;
  exp.SetDataSet(ds.get());
  exp.ExportStyle = TqvExportStyle::xsFile;
  // The extension given here is replaced by that of the export type. The type is left at its
  // default, Excel, so the file is found as out.XLS.
  exp.FileName = "out.txt";
  exp.Captions = QStringList{"Name"};
  exp.DoExport();
  QStringList lines = Lines(dir.Path("out.XLS"));
  ASSERT_GE(lines.size(), 3);
  // With no OnGetHeader handler the header step still runs, with an empty list. A writer has to
  // cope with that.
  EXPECT_EQ(lines[1], "H:");
  // The hidden AGE column keeps its place as an empty caption, so column indexes stay those of the
  // dataset. Captions has one entry, so the first column uses it and the third falls back to its
  // display label.
  EXPECT_EQ(lines[2], "C:Name||Patient Address");
  EXPECT_FALSE(exp.IsColumnWritten(1));
  exp.Options.Include(TqvExportOption::xoExportInvisibles);
  EXPECT_TRUE(exp.IsColumnWritten(1));

  // Widths: a ColumnWidths entry when it reads as an integer, else by type.
  exp.ColumnWidths = QStringList{"7", "wide"};
  EXPECT_EQ(exp.ColumnWidthOf(0), 7);
  // "wide" is no integer, so AGE gets the 15 of an integer field. Column 2 lies past the end of
  // ColumnWidths and also falls back to its type.
  EXPECT_EQ(exp.ColumnWidthOf(1), 15);
  EXPECT_EQ(exp.ColumnWidthOf(2), 30);
  EXPECT_EQ(exp.GetTotalTextWidth(), 7 + 15 + 30 + 2);
}

// A string column is as wide as its declared size; the other types in the table have a fixed width
// whatever the size. Memo and large integer give 0, so a caller must be ready for a column without
// a width of its own.
TEST(qvExport, ColumnWidthsByFieldType) {
  struct TCase {
    TKRVFieldType Type;
    int32_t Size;
    int Width;
  };
  // The list screens' formats: M/d/yyyy, h:mm AMPM, h:mm AMPM M/d/yyyy.
  const TCase cases[] = {{ftString, 25, 25}, {ftMemo, 0, 0},    {ftInteger, 0, 15}, {ftCurrency, 0, 15},
                         {ftFloat, 0, 15},   {ftBoolean, 0, 5}, {ftDate, 0, 10},    {ftTime, 0, 8},
                         {ftDateTime, 0, 19}, {ftBlob, 0, 12},  {ftLargeint, 0, 0}};
  // All names are made before any column takes a c_str() pointer. Filling both lists in one loop
  // would let the vector grow and move its strings, leaving earlier pointers dangling. The names
  // are also declared before the dataset and so outlive it.
  std::vector<std::string> names;
  for (size_t i = 0; i < std::size(cases); ++i) names.push_back("F" + std::to_string(i));
  std::vector<TMemDataSet::TColumn> columns;
  for (size_t i = 0; i < std::size(cases); ++i) columns.push_back({names[i].c_str(), cases[i].Type, cases[i].Size});
  TMemDataSet ds(columns);
  ds.Open();
  TqvDataSetExport exp;
  exp.SetDataSet(&ds);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(exp.GetColumnWidth(static_cast<int>(i)), cases[i].Width) << "type " << int(cases[i].Type);
}

TEST(qvExport, ValuesByFieldType) {
  TMemDataSet ds({{"S", ftString, 10}, {"I", ftInteger}, {"B", ftBoolean}, {"D", ftDate}, {"M", ftMemo}});
  ds.Open();
  ds.AppendRecord({Null(), Null(), TKRVPlatformVariant::Boolean(true),
                   TKRVPlatformVariant::Float(varDate, KRVEncodeDate(2024, 3, 5)), Str("memo text")});
  ds.First();
  TqvDataSetExport exp;
  exp.SetDataSet(&ds);
  TqvRowValues values;
  // Reads the current record and then steps to the next one. Calling it once per row is therefore
  // enough to walk the dataset, but a caller must not add a Next of its own.
  exp.GetRowValues(values);
  ASSERT_EQ(values.size(), 5u);
  EXPECT_TRUE(values[0].IsNull);  // a NULL text stays NULL: "** NULL **"
  EXPECT_EQ(exp.ValueToText(values[0], 0), "** NULL **");
  EXPECT_FALSE(values[1].IsNull);  // a NULL number is an empty cell
  EXPECT_EQ(values[1].Text, "");
  EXPECT_EQ(values[2].Text, "True");
  EXPECT_EQ(values[3].Text, "3/5/2024");
  EXPECT_EQ(values[4].Text, "memo text");
  // The single record has been read, so the step forward has reached the end.
  EXPECT_TRUE(ds.Eof());
}

// A text longer than its column is cut so that it fits together with the three dots: "Annabelle"
// at width 6 keeps 3 letters. A text of exactly 6 is left alone. At width 2 there is no room for
// the dots, yet all three are written. The NULL mark is cut like any text, to "** " plus the dots.
TEST(qvExport, TruncationAndRowNumbers) {
  TqvDataSetExport exp;
  auto ds = MakePatients();
  exp.SetDataSet(ds.get());
  exp.Options.Include(TqvExportOption::xoTruncate);
  exp.ColumnWidths = QStringList{"6", "2"};
  EXPECT_EQ(exp.ValueToText({false, "Annabelle"}, 0), "Ann...");
  EXPECT_EQ(exp.ValueToText({false, "Annabe"}, 0), "Annabe");
  EXPECT_EQ(exp.ValueToText({false, "123"}, 1), "...");
  EXPECT_EQ(exp.ValueToText({true, {}}, 0), "** ...");

  TScriptedDialogs dialogs;
  // A refused format shows a message, returns false and leaves the former format in force, so
  // RowNumberFormat still gives "%d" afterwards.
  EXPECT_FALSE(exp.SetRowNumberFormat("No. %s"));
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_EQ(dialogs.Shown[0].text, "The format has to contain %d string.");
  EXPECT_EQ(exp.RowNumberFormat(), "%d");
  EXPECT_FALSE(exp.SetRowNumberFormat("%3d"));  // no "%d" in it
  EXPECT_TRUE(exp.SetRowNumberFormat("No. %d."));
  EXPECT_EQ(exp.RowNumberText(7), "No. 7.");
  EXPECT_TRUE(exp.SetRowNumberFormat("%d of %d"));  // takes two numbers: falls back
  EXPECT_EQ(exp.RowNumberText(12), "12");
}

// Each block builds its own export, because Errors collects over calls. The scripted dialogs cover
// the whole test, so the check at the end holds for all the failures: when an OnError handler is
// set, none of them is also shown to the user.
TEST(qvExport, ErrorsReachOnErrorOnly) {
  TScratchFolder dir;
  TScriptedDialogs dialogs;
  {
    TRecordingExport exp;  // no dataset
    exp.DoExport();
    EXPECT_EQ(exp.Errors, std::vector<TqvExportError>{TqvExportError::xeComponentIsNull});
    auto closed = MakePatients();
    closed->Close();
    exp.SetDataSet(closed.get());
    exp.DoExport();
    // A dataset that is assigned but closed is reported as well, which adds a second entry to the
    // one from the missing dataset.
    EXPECT_EQ(exp.Errors.size(), 2u);
  }
  auto ds = MakePatients();
  {
    TRecordingExport exp;  // file mode without a name
    exp.SetDataSet(ds.get());
    exp.ExportStyle = TqvExportStyle::xsFile;
    exp.DoExport();
    EXPECT_EQ(exp.Errors, std::vector<TqvExportError>{TqvExportError::xeInvalidFileName});
  }
  {
    // An existing file that OnFileExist keeps.
    QFile old(dir.Path("keep.XLS"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    TRecordingExport exp;
    exp.SetDataSet(ds.get());
    exp.ExportStyle = TqvExportStyle::xsFile;
    exp.FileName = "keep";
    exp.OnFileExist = [](TqvCustomExport&, const QString&, bool& can) { can = false; };
    exp.DoExport();
    // Keeping the file gives two errors in this order: first the specific reason, then the general
    // one for the write that did not happen. A handler that counts errors sees both for a single
    // refusal. OnEndExport still fires once and the old bytes stay.
    EXPECT_EQ(exp.Errors,
              (std::vector<TqvExportError>{TqvExportError::xeFileExist, TqvExportError::xeGeneralExportError}));
    EXPECT_EQ(ReadBytes(dir.Path("keep.XLS")), "old");
    EXPECT_EQ(exp.Ends, 1);
    // Without a handler the file is overwritten.
    exp.OnFileExist = nullptr;
    exp.DoExport();
    EXPECT_TRUE(ReadBytes(dir.Path("keep.XLS")).startsWith("P\r\n"));
  }
  {
    // A failure halfway leaves no file, shows nothing and still ends the write.
    TRecordingExport exp;
    exp.SetDataSet(ds.get());
    exp.ExportStyle = TqvExportStyle::xsFile;
    exp.FileName = "broken";
    exp.FailInRow = true;
    exp.DoExport();
    // The exception from DataRow does not leave DoExport. It is turned into one general error, and
    // the lines written before it must not remain as a partial file.
    EXPECT_EQ(exp.Errors, std::vector<TqvExportError>{TqvExportError::xeGeneralExportError});
    EXPECT_FALSE(QFileInfo::exists(dir.Path("broken.XLS")));
    EXPECT_EQ(exp.Ends, 1);
    EXPECT_FALSE(ds->ControlsDisabled());
  }
  EXPECT_TRUE(dialogs.Shown.empty());
}

TEST(qvExport, ASourceWithoutColumnsWritesNothing) {
  TScratchFolder dir;
  TMemDataSet empty({});
  empty.Open();
  TRecordingExport exp;
  exp.SetDataSet(&empty);
  exp.ExportStyle = TqvExportStyle::xsFile;
  exp.FileName = "none";
  exp.DoExport();
  EXPECT_TRUE(dir.Files().isEmpty());
  EXPECT_EQ(exp.Begins, 1);
  // With no columns the write stops after OnBeginExport and before OnEndExport, and no error is
  // raised. Handlers can't count on the two events coming in pairs.
  EXPECT_EQ(exp.Ends, 0);
  EXPECT_TRUE(exp.Errors.empty());
}

TEST(qvExport, ViewModeWritesNumberedTemporaryFilesAndOpensThem) {
  TScratchFolder dir;
  TScriptedDialogs dialogs;
  auto ds = MakePatients();
  TRecordingExport exp;
  exp.SetDataSet(ds.get());
  // ExportStyle is left alone, so this runs in view mode. With a folder of its own the files go
  // straight into it, and the second run takes number 2 because number 1 exists by then.
  exp.TempDir = dir.Path();
  exp.SetExportType(TqvExportType::xtSYLK);
  exp.DoExport();
  exp.DoExport();
  EXPECT_EQ(dialogs.Opened, (QStringList{dir.Path("QOV1.SLK"), dir.Path("QOV2.SLK")}));
  EXPECT_EQ(dir.Files(), (QStringList{"QOV1.SLK", "QOV2.SLK"}));
  EXPECT_TRUE(exp.Errors.empty());
  EXPECT_TRUE(exp.TempDirStored());
  // The system's temporary folder counts as the default even with a slash added, so it is not
  // stored as a setting.
  exp.TempDir = QDir::tempPath() + "/";
  EXPECT_FALSE(exp.TempDirStored());
}

TEST(qvExport, ViewModeSkipsANameTakenByALink) {
  TScratchFolder dir;
  TScriptedDialogs dialogs;
  // The link points to a file that does not exist. A plain existence check follows the link and
  // would call the name free, and writing to it would create the target. The export must see the
  // link itself and move on to QOV2, leaving "elsewhere" uncreated.
  ASSERT_TRUE(QFile::link(dir.Path("elsewhere"), dir.Path("QOV1.CSV")));
  auto ds = MakePatients();
  TRecordingExport exp;
  exp.SetDataSet(ds.get());
  exp.TempDir = dir.Path();
  exp.SetExportType(TqvExportType::xtCSV);
  exp.DoExport();
  EXPECT_EQ(dialogs.Opened, QStringList{dir.Path("QOV2.CSV")});
  EXPECT_FALSE(QFileInfo::exists(dir.Path("elsewhere")));
}

TEST(qvExport, TypeSettersKeepTheTypeOffered) {
  TqvDataSetExport exp;
  EXPECT_EQ(exp.ExportType(), TqvExportType::xtExcel);
  EXPECT_EQ(exp.Messages.Caption, "Exporting DataSet");
  // Excel is the current type and is not in the new set, yet it stays offered. Choosing DIF below
  // likewise adds DIF. The current type is thus a member of the set after either setter.
  exp.SetExportTypes({TqvExportType::xtCSV});
  EXPECT_TRUE(exp.ExportTypes().Has(TqvExportType::xtExcel));
  exp.SetExportType(TqvExportType::xtDIF);
  EXPECT_TRUE(exp.ExportTypes().Has(TqvExportType::xtDIF));
  EXPECT_EQ(exp.GetFileExtension(), "DIF");
  exp.SetExportType(TqvExportType::xtHTML);
  EXPECT_EQ(exp.GetFileExtension(), "HTML");
  // The HTML extension is looked up when asked for, so changing this option takes effect without
  // setting the type again. The save filter follows it too.
  exp.HTML.Extension = TqvHTMLExtension::exHTM;
  EXPECT_EQ(exp.GetFileExtension(), "HTM");
  EXPECT_EQ(exp.GetSaveFilter(), "HTML Documents (*.htm)");
}

TEST(qvExport, ForgetsADataSetThatGoes) {
  TqvDataSetExport exp;
  {
    // The dataset is destroyed at the end of this block while the export lives on. The export must
    // drop its pointer then, or the calls below would touch freed memory.
    auto ds = MakePatients();
    exp.SetDataSet(ds.get());
    EXPECT_TRUE(exp.IsSourceReady());
  }
  EXPECT_EQ(exp.DataSet(), nullptr);
  EXPECT_FALSE(exp.IsSourceReady());
}

// ---- Execute and the selection dialog ----

namespace {

// Runs `act` on the selection dialog once it shows.
template <class Act>
void WhenDialogShows(TqvCustomExport& exp, Act act) {
  // Has to be called before Execute: the zero timer fires once the dialog's event loop runs. The
  // action is captured by value because it runs after this function has returned, while the export
  // is held by reference and must still exist. A form that is not visible is rejected and the
  // action skipped.
  QTimer::singleShot(0, [&exp, act] {
    Tfrm_Selection& dlg = exp.SelectionForm();
    if (!dlg.isVisible()) {
      dlg.reject();
      return;
    }
    act(dlg);
  });
}

}  // namespace

TEST(qvExportSelection, ListsTheOfferedFormatsInOrderWithTheTexts) {
  TqvDataSetExport exp;
  exp.Messages.Caption = "UB04 Patient";
  exp.SetExportType(TqvExportType::xtCSV);
  // The set names the clipboard first and leaves out CSV. The list still shows HTML, CSV,
  // Clipboard: CSV was added as the current type, and the order is the dialog's own rather than
  // that of the call.
  exp.SetExportTypes({TqvExportType::xtClipboard, TqvExportType::xtHTML});
  Tfrm_Selection& dlg = exp.SelectionForm();
  dlg.Prepare();
  QStringList names;
  for (int i = 0; i < dlg.cbFormats->count(); ++i) names << dlg.cbFormats->itemText(i);
  EXPECT_EQ(names, (QStringList{"HTML", "Comma-Separated Text", "Clipboard"}));
  EXPECT_EQ(dlg.cbFormats->currentText(), "Comma-Separated Text");
  EXPECT_EQ(dlg.windowTitle(), "UB04 Patient");
  EXPECT_EQ(dlg.gbFormats->title(), " E&xport formats: ");
  EXPECT_EQ(dlg.btnExport->text(), "&Export");
  EXPECT_TRUE(dlg.rbViewOnly->isChecked());
  EXPECT_EQ(dlg.rbViewOnly->property("tag").toInt(), 10);

  // A choice in the dialog is written to the export at once, with no need for the Export button.
  // The clipboard has no file to view or save, so both output buttons are disabled until another
  // format is picked.
  dlg.cbFormats->setCurrentText("Clipboard");
  EXPECT_EQ(exp.ExportType(), TqvExportType::xtClipboard);
  EXPECT_FALSE(dlg.rbViewOnly->isEnabled());
  EXPECT_FALSE(dlg.rbExportToFile->isEnabled());
  dlg.cbFormats->setCurrentText("HTML");
  EXPECT_TRUE(dlg.rbExportToFile->isEnabled());
  dlg.rbExportToFile->setChecked(true);
  EXPECT_EQ(exp.ExportStyle, TqvExportStyle::xsFile);
}

TEST(qvExportSelection, CancelWritesNothingButKeepsTheChoicesMade) {
  TScratchFolder dir;
  TScriptedDialogs dialogs;
  auto ds = MakePatients();
  TRecordingExport exp;
  exp.SetDataSet(ds.get());
  exp.TempDir = dir.Path();
  // The format is changed before Cancel, so the export keeps Tab-Separated Text while the write
  // never begins.
  WhenDialogShows(exp, [](Tfrm_Selection& dlg) {
    dlg.cbFormats->setCurrentText("Tab-Separated Text");
    dlg.btnCancel->click();
  });
  exp.Execute();
  EXPECT_EQ(exp.ExportType(), TqvExportType::xtTAB);
  EXPECT_TRUE(dir.Files().isEmpty());
  EXPECT_EQ(exp.Begins, 0);
}

TEST(qvExportSelection, FileButtonAsksForTheFileAndNeverReplacesWithoutAsking) {
  TScratchFolder dir;
  TScriptedDialogs dialogs;
  auto ds = MakePatients();
  TRecordingExport exp;
  exp.SetDataSet(ds.get());
  exp.FileName = "UB04 Patient";
  exp.SetExportType(TqvExportType::xtDIF);
  // The list's name in the documents folder, with the format's extension.
  EXPECT_EQ(exp.SuggestedFileName(),
            QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath("UB04 Patient.DIF"));
  // Each use scripts one showing of the dialog, so it is called again before every Execute.
  auto chooseFile = [&exp] {
    WhenDialogShows(exp, [](Tfrm_Selection& dlg) {
      dlg.cbFormats->setCurrentText("Data Interchange Format");
      dlg.rbExportToFile->setChecked(true);
      dlg.btnExport->click();
    });
  };
  // The scripted file dialog answers with a name that has no extension. The export asks although
  // FileName is set, and it adds the extension itself, giving mine.DIF.
  dialogs.FileNames.push_back(dir.Path("mine"));
  chooseFile();
  exp.Execute();
  EXPECT_EQ(dir.Files(), QStringList{"mine.DIF"});  // nothing in the current folder but the chosen file
  EXPECT_TRUE(dialogs.Opened.isEmpty());
  EXPECT_TRUE(dialogs.Shown.empty());
  // The same name again, without extension: the file that would be replaced
  // is asked about; "No" keeps it.
  QByteArray before = ReadBytes(dir.Path("mine.DIF"));
  // Shrinking the file to one byte marks it. The same rows would be written again byte for byte,
  // so without the mark a kept file could not be told from a replaced one. After "No" the size is
  // still 1; after "Yes" the full content is back.
  QFile::resize(dir.Path("mine.DIF"), 1);
  dialogs.FileNames.push_back(dir.Path("mine"));
  dialogs.Answers.push_back(TMsgResult::No);
  chooseFile();
  exp.Execute();
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_EQ(dialogs.Shown[0].kind, TMsgKind::Question);
  EXPECT_TRUE(dialogs.Shown[0].text.contains("mine.DIF already exists"));
  EXPECT_EQ(QFileInfo(dir.Path("mine.DIF")).size(), 1);
  dialogs.FileNames.push_back(dir.Path("mine"));
  dialogs.Answers.push_back(TMsgResult::Yes);
  chooseFile();
  exp.Execute();
  EXPECT_EQ(ReadBytes(dir.Path("mine.DIF")), before);
  // Text and tab-separated no longer share an extension.
  exp.SetExportType(TqvExportType::xtTXT);
  QString text = exp.GetFileExtension();
  exp.SetExportType(TqvExportType::xtTAB);
  EXPECT_NE(text, exp.GetFileExtension());
  EXPECT_EQ(exp.GetSaveFilter(), "Text (Tab delimited) (*.tsv)");
}

TEST(qvExportSelection, FileModeWithoutANameAsksAndACancelReportsIt) {
  TScratchFolder dir;
  TScriptedDialogs dialogs;
  auto ds = MakePatients();
  TRecordingExport exp;
  exp.SetDataSet(ds.get());
  exp.ExportStyle = TqvExportStyle::xsFile;
  exp.SetExportType(TqvExportType::xtCSV);
  // File mode comes from the export's setting here, so the script only has to press Export. With
  // no scripted file name, the file dialog counts as cancelled, and that is reported as an error
  // of its own kind.
  WhenDialogShows(exp, [](Tfrm_Selection& dlg) { dlg.btnExport->click(); });
  exp.Execute();  // no answer: cancelled
  EXPECT_EQ(exp.Errors, std::vector<TqvExportError>{TqvExportError::xeUserCancelled});
  EXPECT_TRUE(dir.Files().isEmpty());

  dialogs.FileNames.push_back(dir.Path("chosen"));
  WhenDialogShows(exp, [](Tfrm_Selection& dlg) { dlg.btnExport->click(); });
  exp.Execute();
  EXPECT_EQ(dir.Files(), QStringList{"chosen.CSV"});

  // A name typed with the extension keeps the user's letter case.
  dialogs.FileNames.push_back(dir.Path("patients.csv"));
  WhenDialogShows(exp, [](Tfrm_Selection& dlg) { dlg.btnExport->click(); });
  exp.Execute();
  // The typed ".csv" is recognised although the format's extension is "CSV", so no second
  // extension is added.
  EXPECT_EQ(dir.Files(), (QStringList{"chosen.CSV", "patients.csv"}));
}

TEST(qvExportProgress, ShowsWhileWritingAndClosesAfter) {
  TScratchFolder dir;
  auto ds = MakePatients();
  TRecordingExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Include(TqvExportOption::xoShowProgress);
  exp.Messages.Caption = "UB04 Patient";
  exp.ExportStyle = TqvExportStyle::xsFile;
  exp.FileName = "p";
  std::vector<int> positions;
  // Stays true only if every call finds the window in order, since one miss is carried on by the
  // "&&". It would also stay true if no row were exported at all; the check of positions covers
  // that case.
  bool visible = true;
  exp.OnExport = [&](TqvCustomExport& e, int, int, const TqvRowValues&, bool) {
    Tfrm_ProgressForm& p = e.ProgressForm();
    visible = visible && p.isVisible() && p.windowTitle() == "UB04 Patient" && p.pbProgress->maximum() == 3 &&
              p.lblText->text() == "Processing..." && p.size() == QSize(300, 80);
    positions.push_back(p.pbProgress->value());
  };
  exp.DoExport();
  EXPECT_TRUE(visible);
  // For the rows at 0, 1 and 2 the bar reads 0, 0 and 1. It trails the row number and has not
  // reached the maximum of 3 when the last row is handed out.
  EXPECT_EQ(positions, (std::vector<int>{0, 0, 1}));  // the bar follows the rows processed before
  EXPECT_FALSE(exp.ProgressForm().isVisible());
}

TEST(qvExport, BooleanNullAndParentGoingFirst) {
  TMemDataSet ds({{"FLAG", ftBoolean}});
  ds.Open();
  ds.AppendRecord({Null()});
  ds.First();
  auto* parent = new QWidget;
  auto exp = std::make_unique<TqvDataSetExport>(parent);
  exp->SetDataSet(&ds);
  TqvRowValues values;
  exp->GetRowValues(values);
  EXPECT_EQ(values.at(0).Text, "");  // neither true nor false
  EXPECT_EQ(values.at(0).Kind, TqvValueKind::vkBoolean);
  delete parent;  // takes the export's windows along
  exp.reset();    // and the export does not free them twice
}

namespace {

// An export whose formats have no writer.
class TNoWriterExport : public TqvDataSetExport {
 protected:
  std::unique_ptr<TqvFormatWriter> CreateWriter(TqvExportType) override { return nullptr; }
};

}  // namespace

TEST(qvExport, FailuresWithoutAHandlerAreShownAndLeaveNoFile) {
  TScratchFolder dir;
  TScriptedDialogs dialogs;
  auto ds = MakePatients();
  {
    // No OnError handler is set, so the failure goes to the user: a fixed sentence, a blank line
    // and then the reason, under the export's caption.
    TNoWriterExport exp;
    exp.SetDataSet(ds.get());
    exp.Options.Exclude(TqvExportOption::xoShowProgress);
    exp.Messages.Caption = "UB04 Patient";
    exp.TempDir = dir.Path();
    exp.SetExportType(TqvExportType::xtRTF);
    exp.DoExport();  // view mode: the reserved temporary name goes again
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    EXPECT_EQ(dialogs.Shown[0].text, "The list could not be exported.\n\nThe format \"Rich Text\" cannot be written.");
    EXPECT_EQ(dialogs.Shown[0].title, "UB04 Patient");
    EXPECT_EQ(dialogs.Shown[0].kind, TMsgKind::Error);
    EXPECT_TRUE(dir.Files().isEmpty());
    EXPECT_TRUE(dialogs.Opened.isEmpty());
  }
  {
    // A name that is no file (a folder holds it): refused by name, the
    // folder left as it is and no temporary file beside it.
    QDir(dir.Path()).mkpath("locked/list.CSV");
    TqvDataSetExport exp;
    exp.SetDataSet(ds.get());
    exp.Options.Exclude(TqvExportOption::xoShowProgress);
    exp.SetExportType(TqvExportType::xtCSV);
    exp.ExportStyle = TqvExportStyle::xsFile;
    exp.FileName = dir.Path("locked/list");
    dialogs.Shown.clear();
    exp.DoExport();
    ASSERT_EQ(dialogs.Shown.size(), 1u);
    EXPECT_EQ(dialogs.Shown[0].text, "The list could not be exported.\n\n" + dir.Path("locked/list.CSV") +
                                         " is not a regular file (a named pipe, a device or a folder); the list is "
                                         "not exported there, and it is left as it is.");
    // Hidden files are listed too, so a temporary file with a leading dot would be found.
    EXPECT_EQ(QDir(dir.Path("locked")).entryList(QDir::Files | QDir::Hidden), QStringList{});
    EXPECT_TRUE(QFileInfo(dir.Path("locked/list.CSV")).isDir());
  }
  {
    // The user's own "no" is not an error to show.
    TqvDataSetExport exp;
    exp.SetDataSet(ds.get());
    exp.Options.Exclude(TqvExportOption::xoShowProgress);
    exp.SetExportType(TqvExportType::xtCSV);
    exp.ExportStyle = TqvExportStyle::xsFile;
    exp.FileName = "kept";
    QFile kept(dir.Path("kept.CSV"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    exp.OnFileExist = [](TqvCustomExport&, const QString&, bool& can) { can = false; };
    dialogs.Shown.clear();
    exp.DoExport();
    // The same refusal puts two errors into OnError when a handler is set. Without one it must
    // stay silent, because the user made the choice.
    EXPECT_TRUE(dialogs.Shown.empty());
  }
}

TEST(qvExport, ViewFilesArePrivateAndGoWhenTheProgramEnds) {
  TScriptedDialogs dialogs;
  auto ds = MakePatients();
  TqvDataSetExport exp;
  exp.SetDataSet(ds.get());
  exp.Options.Exclude(TqvExportOption::xoShowProgress);
  exp.SetExportType(TqvExportType::xtCSV);
  ASSERT_FALSE(exp.TempDirStored());  // the system's temporary folder
  exp.DoExport();
  ASSERT_EQ(dialogs.Opened.size(), 1);
  QFileInfo file(dialogs.Opened[0]);
  QFileInfo folder(file.absolutePath());
  EXPECT_EQ(folder.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
  EXPECT_EQ(folder.absoluteFilePath(), qvPrivateTempFolder());
  // The user's bits only: 0700 and 0600.
  EXPECT_EQ(folder.permissions() & 0x0FFF, QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
  EXPECT_EQ(file.permissions() & 0x0FFF, QFileDevice::ReadUser | QFileDevice::WriteUser);
  EXPECT_GT(file.size(), 0);
  // A child process that exports and ends leaves nothing behind.
  TScratchFolder note;  // where the child says which file it wrote
  const QString notePath = note.Path("child-view.txt");
  // The statement runs in a separate process, so the file name comes back through a file and not a
  // variable. std::exit does not destroy the child's locals, so the removal has to come from what
  // runs at process exit, not from the export's destructor. Exit code 0 proves that the view file
  // existed until then.
  EXPECT_EXIT(
      {
        TqvDataSetExport child;
        child.SetDataSet(ds.get());
        child.Options.Exclude(TqvExportOption::xoShowProgress);
        child.SetExportType(TqvExportType::xtCSV);
        TScriptedDialogs childDialogs;
        child.DoExport();
        QFile out(notePath);
        out.open(QIODevice::WriteOnly);
        out.write(childDialogs.Opened.value(0).toUtf8());
        out.close();
        std::exit(QFileInfo::exists(childDialogs.Opened.value(0)) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  QString childFile = QString::fromUtf8(ReadBytes(notePath));
  // Needed for the two checks after it: an empty name would make both pass without testing
  // anything.
  EXPECT_FALSE(childFile.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(childFile));
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(childFile).absolutePath()));
}

// A run killed (SIGKILL) while a list view it opened is on screen leaves
// its private folder with the rows in clear; the next start removes it,
// and leaves the folder of a run that is still alive. The temporary folder
// is the test's own while it runs.
TEST(qvExport, AKilledRunsListViewGoesAtTheNextStartAndALiveRunsStays) {
  TScratchFolder temp;
  const QByteArray savedTemp = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(temp.Path()));
  // Puts the variable back even when an ASSERT leaves the test early. A null array means it was
  // not set before, which is different from set but empty, so it is then removed. This runs before
  // the scratch folder is destroyed, since it was declared later.
  struct TRestore {
    QByteArray Saved;
    ~TRestore() { Saved.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", Saved); }
  } restore{savedTemp};
  auto ds = MakePatients();
  // A run that shows the list in another program and stays; it says which
  // file holds the rows.
  auto viewAndStay = [&](int toParent) {
    TScriptedDialogs dialogs;
    TqvDataSetExport view;
    view.SetDataSet(ds.get());
    view.Options.Exclude(TqvExportOption::xoShowProgress);
    view.SetExportType(TqvExportType::xtCSV);
    view.DoExport();
    const QByteArray line = dialogs.Opened.value(0).toUtf8() + '\n';
    // The newline ends the message for the parent. A short or failed write ends the child with
    // code 2, and the parent then sees the pipe close. Otherwise the child stays in the pause
    // loop, which also survives a signal that merely wakes it.
    if (write(toParent, line.data(), size_t(line.size())) != line.size()) return 2;
    while (true) pause();
  };
  struct TRun {
    pid_t Pid = -1;
    QString View;
    // Ends and reaps a child when an ASSERT leaves the test early. The test on Pid matters: kill
    // with -1 would signal every process this user may signal.
    ~TRun() {
      if (Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
      }
    }
  } killed, live;
  for (TRun* run : {&killed, &live}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    run->Pid = krvtest::ForkChild([&] {
      close(fds[0]);
      return viewAndStay(fds[1]);
    });
    // The parent's copy of the write end has to be closed. While it is open, a child that dies
    // early causes no end of file, and the read below would only stop at its time limit.
    close(fds[1]);
    QByteArray line;
    char c = 0;
    while (krvtest::ReadByteWithin(fds[0], c, 30000) && c != '\n') line += c;
    close(fds[0]);
    run->View = QString::fromUtf8(line);
    ASSERT_TRUE(run->View.startsWith(temp.Path() + QStringLiteral("/ub04-export-"))) << run->View.toStdString();
    ASSERT_TRUE(ReadBytes(run->View).contains("Ann"));
  }
  kill(killed.Pid, SIGKILL);
  // Waiting reaps the child, so no zombie of it is left when the dead folders are looked for. The
  // Pid is set to -1 in the same step, so the destructor can't kill another process that has since
  // been given the number.
  ASSERT_EQ(waitpid(std::exchange(killed.Pid, -1), nullptr, 0) > 0, true);
  // SIGKILL lets no exit code run, so the file must still be there. Without this the removal below
  // would prove nothing.
  EXPECT_TRUE(QFileInfo::exists(killed.View));
  RemoveDeadViewFolders();  // what the main window's create runs at start
  EXPECT_FALSE(QFileInfo::exists(QFileInfo(killed.View).absolutePath()));
  EXPECT_TRUE(QFileInfo::exists(live.View));
}

TEST(qvExport, ExtensionEventAndAMissingTemporaryFolder) {
  TScratchFolder dir;
  TScriptedDialogs dialogs;
  auto ds = MakePatients();
  TRecordingExport exp;
  exp.SetDataSet(ds.get());
  exp.TempDir = dir.Path();
  exp.OnGetExtension = [](TqvCustomExport&, QString& ext) { ext = "dat"; };
  exp.DoExport();
  EXPECT_EQ(dialogs.Opened, QStringList{dir.Path("QOV1.dat")});
  // A missing folder is not created. The run ends in a general error and opens nothing, so Opened
  // still holds only the file of the first run.
  exp.TempDir = dir.Path("missing");
  exp.DoExport();
  EXPECT_EQ(exp.Errors, std::vector<TqvExportError>{TqvExportError::xeGeneralExportError});
  EXPECT_EQ(dialogs.Opened.size(), 1);
}

// A file the user names keeps what the umask allows, but is never open to
// others for writing: the native sheet and the text formats alike, new or
// replacing a file that was open to everyone.
TEST(qvExport, AFileTheUserNamesIsNeverWritableByOthers) {
  struct TModeCase {
    mode_t umask;
    TqvExportType type;
    const char* extension;
    QFileDevice::Permissions expected;
  };
  constexpr QFileDevice::Permissions rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
  constexpr QFileDevice::Permissions r = QFileDevice::ReadGroup | QFileDevice::ReadOther;
  // The two rows with umask 000 are the telling ones: the umask would allow 0666, but 0644 is
  // expected. Umask 077 still narrows the file to 0600, so the export takes rights away and never
  // adds any.
  const TModeCase cases[] = {
      {022, TqvExportType::xtExcel, "XLS", rw | r}, {000, TqvExportType::xtExcel, "XLS", rw | r},
      {077, TqvExportType::xtExcel, "XLS", rw},     {022, TqvExportType::xtCSV, "CSV", rw | r},
      {000, TqvExportType::xtRTF, "RTF", rw | r},  {077, TqvExportType::xtCSV, "CSV", rw},
  };
  TScratchFolder dir;
  auto ds = MakePatients();
  for (const auto& c : cases) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(c.umask, 3, 8, QLatin1Char('0')).arg(c.extension).arg(replacing).toStdString());
      const QString name = dir.Path(QStringLiteral("list.") + c.extension);
      QFile::remove(name);
      if (replacing) {
        QFile old(name);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Set explicitly, because the umask does not apply to a later change of mode. The old file
        // is thus open to everyone, and the export must not carry that over to its replacement.
        old.setPermissions(rw | r | QFileDevice::WriteGroup | QFileDevice::WriteOther);
      }
      // The umask belongs to the whole process, so it is put back right after the export and
      // before any check.
      const mode_t before = ::umask(c.umask);
      TqvDataSetExport exp;
      exp.SetDataSet(ds.get());
      exp.Options.Exclude(TqvExportOption::xoShowProgress);
      exp.SetExportType(c.type);
      exp.ExportStyle = TqvExportStyle::xsFile;
      exp.FileName = dir.Path("list");
      exp.OnFileExist = [](TqvCustomExport&, const QString&, bool& overwrite) { overwrite = true; };
      exp.DoExport();
      ::umask(before);
      const QFileDevice::Permissions all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                           QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
      EXPECT_GT(QFileInfo(name).size(), 0);
      // The mask keeps the owner, group and other bits and drops Qt's extra user bits, which would
      // otherwise spoil the comparison with the table's values.
      EXPECT_EQ(QFileInfo(name).permissions() & all, c.expected);
    }
  }
}
