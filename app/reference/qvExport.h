// The list export: a component that writes the rows of a source (a dataset
// for TqvDataSetExport) in one of ten formats, to a file or to a temporary
// file opened with the desktop ("view"), or onto the clipboard.
//
// Execute asks for the format and the style in the selection dialog, then
// writes. Failures reach OnError, or, without a handler, an error box; a
// write that failed leaves no new file (documents are collected in memory
// and saved once, through a temporary file renamed at the end). View-mode
// files are private and go when the program ends. The write holds the
// source's controls disabled and returns to the record that was current
// before.
//
// Every write runs the same skeleton (WriteDocument); a format fills in its
// steps through a TqvFormatWriter (qvExportWriter.h) that CreateWriter makes.
// User-interface thread only; a QApplication must exist.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include "app/reference/qvExportOptions.h"
#include "app/reference/qvExportProgress.h"
#include "platform/dataset/KRVDataSource.h"

class Tfrm_Selection;
class QWidget;
class TqvFormatWriter;
class TKRVCustomDataSet;

// What a source column holds, so that a format can write numbers as
// numbers and everything else as text.
enum class TqvValueKind : uint8_t { vkText, vkNumber, vkDate, vkBoolean, vkOther };

// One value of a source row. String-like fields keep their NULL; every
// other value arrives as its display text (a NULL gives an empty text). A
// number also carries its value, when a double holds it exactly.
struct TqvValue {
  bool IsNull = false;
  QString Text;
  TqvValueKind Kind = TqvValueKind::vkText;
  bool HasNumber = false;
  double Number = 0;
  static TqvValue Null() { return {true, {}}; }
  static TqvValue Of(TqvValueKind kind, const QString& text) { return {false, text, kind}; }
  static TqvValue OfNumber(const QString& text, double number) {
    return {false, text, TqvValueKind::vkNumber, true, number};
  }
};
using TqvRowValues = std::vector<TqvValue>;  // one per source column

class TqvCustomExport {
 public:
  // `parent` parents the selection and progress windows (may be null).
  explicit TqvCustomExport(QWidget* parent = nullptr);
  virtual ~TqvCustomExport();
  TqvCustomExport(const TqvCustomExport&) = delete;
  TqvCustomExport& operator=(const TqvCustomExport&) = delete;

  // ---- Properties ----
  TqvExportType ExportType() const { return FExportType; }
  // Both setters leave the current type inside ExportTypes.
  void SetExportType(TqvExportType type);
  TqvExportTypes ExportTypes() const { return FExportTypes; }
  void SetExportTypes(TqvExportTypes types);
  TqvExportStyle ExportStyle = TqvExportStyle::xsView;
  QString FileName;
  QString TempDir;  // the system's temporary folder unless set
  TqvExportOptions Options{TqvExportOption::xoClipboardMessage, TqvExportOption::xoFooterLine,
                           TqvExportOption::xoHeaderLine,       TqvExportOption::xoShowExportDate,
                           TqvExportOption::xoShowHeader,       TqvExportOption::xoShowProgress,
                           TqvExportOption::xoUseAlignments};
  QStringList Captions;      // column captions by position
  QStringList ColumnWidths;  // column widths by position
  QString TruncateSymbol = QStringLiteral("...");
  const QString& RowNumberFormat() const { return FRowNumberFormat; }
  // Refuses a format without "%d" with the error box "The format has to
  // contain %d string." and keeps the old one; answers whether it was taken.
  bool SetRowNumberFormat(const QString& format);
  QString DateFormat;      // "M/d/yyyy"
  QString TimeFormat;      // "h:mm AMPM"
  QString DateTimeFormat;  // time format + " " + date format
  TqvHTMLOptions HTML;
  TqvRTFOptions DOC_RTF;
  TqvExcelOptions EXCEL;
  TqvMessagesOptions Messages;
  static QString Version() { return QStringLiteral("2.37"); }
  // Whether TempDir must be kept with the component: it differs (letter
  // case and a trailing separator aside) from the system's temporary folder.
  bool TempDirStored() const;

  // ---- Events (none assigned by the list screens) ----
  std::function<void(TqvCustomExport&)> OnBeginExport, OnEndExport;
  std::function<void(TqvCustomExport&, QString& extension)> OnGetExtension;
  std::function<void(TqvCustomExport&, TqvExportError)> OnError;
  // Per source row; `canExport` is a copy, so a handler cannot change it.
  std::function<void(TqvCustomExport&, int current, int total, const TqvRowValues& values, bool canExport)> OnExport;
  std::function<void(TqvCustomExport&, int recordCount, QString& header)> OnGetHeader;
  std::function<void(TqvCustomExport&, int recordCount, QString& footer)> OnGetFooter;
  std::function<void(TqvCustomExport&, const QString& outputFileName, bool& canOverWrite)> OnFileExist;

  // Asks for format and style, in file mode for the file (suggesting
  // SuggestedFileName, asking before a file is replaced), then writes.
  void Execute();
  // The save dialog's suggestion: FileName with the format's extension, in
  // the user's documents folder unless FileName names a folder.
  QString SuggestedFileName() const;
  // Writes with the current settings, without the selection dialog.
  void DoExport();

  // The windows, made when first needed (most screens that carry an export
  // never run it) and freed with the component.
  Tfrm_Selection& SelectionForm();
  Tfrm_ProgressForm& ProgressForm();

  // ---- The source (a subclass implements it) ----
  virtual void BeginSourceScan() {}
  virtual void EndSourceScan() {}
  virtual void FirstRecord() = 0;
  virtual int GetColumnAlignment(int /*index*/) { return qaDefault; }
  virtual bool IsSourceReady() = 0;
  virtual bool IsEndOfSource() = 0;
  virtual bool IsColumnVisible(int index) = 0;
  virtual bool IsRowSelected(int index) = 0;
  virtual int GetColumnWidth(int index) = 0;
  virtual QString GetColumnCaption(int index) = 0;
  virtual int GetColumnCount() = 0;
  // One value per column of the current row; then moves to the next row.
  virtual void GetRowValues(TqvRowValues& values) = 0;
  virtual int GetRecordCount() = 0;
  // The class name the DIF and SYLK preambles carry.
  virtual QString ClassName() const { return QStringLiteral("TqvCustomExport"); }

  // ---- Shared by the format writers ----
  // Whether column `index` is written (visible, or xoExportInvisibles).
  bool IsColumnWritten(int index);
  // ColumnWidths entry when it is an integer, else GetColumnWidth.
  int ColumnWidthOf(int index);
  // The caption the header row shows for column `index`.
  QString CaptionOf(int index);
  // "** NULL **" for NULL, else the text; cut to the column width with the
  // truncate symbol under xoTruncate.
  QString ValueToText(const TqvValue& value, int index);
  int GetTotalTextWidth();
  // Row number `number` in RowNumberFormat ("%d" when that fails).
  QString RowNumberText(int number) const;
  // CreatedText + " " + now in short-date and long-time form.
  QString ExportDateLine() const;
  // The extension of the current format without the dot ("HTML", "CSV").
  QString GetFileExtension() const;
  // The writers' fault messages for the user (a format that cannot hold a
  // value, a file that cannot be written) stop the write with this.
  [[noreturn]] static void Fail(const QString& message);
  // The save dialog's filter of the current format ("" for the clipboard).
  QString GetSaveFilter() const;
  // The counters of the write in progress.
  int TotalCount() const { return FTotal; }
  int ProcessedCount() const { return FProcessed; }
  int WrittenCount() const { return FWritten; }
  int SylkRow() const { return FSylkRow; }
  void NextSylkRow() { ++FSylkRow; }
  // The name the last write went to (the temporary file in view mode).
  const QString& OutputFileName() const { return FOutputFileName; }

  // The name of a format in the selection list.
  static QString TypeName(TqvExportType type);
  static TqvExportType TypeOfName(const QString& name, bool* ok = nullptr);

 protected:
  // The writer of a format; null where none is built in (the write then
  // fails with xeGeneralExportError). Subclasses may add formats.
  virtual std::unique_ptr<TqvFormatWriter> CreateWriter(TqvExportType type);
  // To OnError; without a handler every failure but a cancel is shown to the
  // user in an error box, `reason` saying what went wrong.
  void ReportError(TqvExportError error, const QString& reason = {});

 private:
  friend class Tfrm_Selection;
  bool ChooseFileName();
  QString ViewFileName(const QString& extension);
  void WriteDocument(const QString& outputName, bool reserved);
  void WriteRows(TqvFormatWriter& writer);
  void ShowProgress();
  void ViewFile(const QString& name);

  TqvExportType FExportType = TqvExportType::xtExcel;
  TqvExportTypes FExportTypes;
  QString FRowNumberFormat = QStringLiteral("%d");
  // Owned; a QPointer, since a parent widget going first takes them along.
  QPointer<Tfrm_Selection> FSelection;
  QPointer<Tfrm_ProgressForm> FProgress;
  QPointer<QWidget> FParent;  // the windows' parent
  int FTotal = 0, FProcessed = 0, FWritten = 0, FSylkRow = 1;
  QString FOutputFileName;
  QString FFailure;  // why the last write failed
};

// The folder of this run's view files: made on first use inside the system's
// temporary folder, readable by the user alone, and removed with everything
// in it when the program ends.
QString qvPrivateTempFolder();
// Removes `file` when the program ends.
void qvRemoveAtExit(const QString& file);

// The export of a dataset's rows: every field is a column.
class TqvDataSetExport : public TqvCustomExport {
 public:
  explicit TqvDataSetExport(QWidget* parent = nullptr);
  ~TqvDataSetExport() override;

  // Forgotten when the dataset is destroyed.
  TKRVCustomDataSet* DataSet() const { return FLink.DataSet(); }
  void SetDataSet(TKRVCustomDataSet* dataSet) { FLink.SetDataSet(dataSet); }

  void BeginSourceScan() override;
  void EndSourceScan() override;
  void FirstRecord() override;
  bool IsSourceReady() override;
  bool IsEndOfSource() override;
  bool IsColumnVisible(int index) override;
  bool IsRowSelected(int) override { return true; }
  int GetColumnWidth(int index) override;
  QString GetColumnCaption(int index) override;
  int GetColumnCount() override;
  void GetRowValues(TqvRowValues& values) override;
  int GetRecordCount() override;
  QString ClassName() const override { return QStringLiteral("TqvDataSetExport"); }

 private:
  TKRVDataSource FLink;  // follows the dataset's life
  std::vector<uint8_t> FBookmark;
  bool FScanning = false;
};
