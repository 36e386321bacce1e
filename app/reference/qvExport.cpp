#include "app/reference/qvExport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <mutex>
#include <utility>

#include <unistd.h>

#include <cmath>
#include <stdexcept>

#include "app/reference/qvExportProgress.h"
#include "app/reference/qvExportSelect.h"
#include "app/reference/qvExportWriter.h"
#include "app/shell/AppText.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/Dialogs.h"
#include "app/shell/FileModes.h"
#include "platform/KRVDateTime.h"
#include "platform/KRVLeftovers.h"
#include "platform/dataset/KRVDataSet.h"

namespace {

constexpr char kNullText[] = "** NULL **";
constexpr char kUnknownText[] = "** UNKNOWN **";
constexpr char kBinaryText[] = "** BINARY **";
// Temporary names of view mode: "QOV" and a hexadecimal number.
constexpr int kMaxViewNumber = 0xFFFF;

// Raised to stop a write after its error was already reported.
struct TqvWriteStopped : std::runtime_error {
  TqvWriteStopped() : std::runtime_error("export stopped") {}
};

// A fault the user is told about, in words for the user.
struct TqvExportFailure : std::runtime_error {
  explicit TqvExportFailure(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// This run's private folder of view files and the files to remove at exit.
// The folder's mark stays locked as long as the folder lives, so that no
// other run takes it for a killed run's.
struct TqvTempFiles {
  std::mutex Lock;
  std::unique_ptr<QTemporaryDir> Folder;
  int Mark = -1;
  QStringList Files;
  ~TqvTempFiles() {
    for (const QString& file : Files) QFile::remove(file);
    Folder.reset();
    if (Mark >= 0) ::close(Mark);
  }
};
TqvTempFiles& TempFiles() {
  static TqvTempFiles files;
  return files;
}

QString ReplaceExtension(const QString& name, const QString& extension) {
  QFileInfo info(name);
  QString base = info.fileName();
  QDir folder = info.path().isEmpty() ? QDir::current() : QDir(info.path());
  // A name that already ends in the extension, in any letter case, is kept
  // as the user spelled it ("patients.xls" stays "patients.xls").
  if (info.suffix().compare(extension, Qt::CaseInsensitive) == 0 && !base.startsWith(QLatin1Char('.')))
    return folder.absoluteFilePath(base);
  int dot = base.lastIndexOf(QLatin1Char('.'));
  if (dot > 0) base.truncate(dot);
  return folder.absoluteFilePath(base + QLatin1Char('.') + extension);
}

QStringList SplitLines(const QString& text) {
  if (text.isEmpty()) return {};
  static const QRegularExpression kBreak(QStringLiteral("\r\n|\n|\r"));
  return text.split(kBreak);
}

// Delphi's Format with one integer argument; false when `format` does not
// take exactly one integer.
bool FormatOneInteger(const QString& format, int value, QString& out) {
  out.clear();
  bool used = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    QChar c = format[i];
    if (c != QLatin1Char('%')) {
      out += c;
      continue;
    }
    if (++i >= format.size()) return false;
    if (format[i] == QLatin1Char('%')) {
      out += QLatin1Char('%');
      continue;
    }
    bool left = false;
    if (format[i] == QLatin1Char('-')) {
      left = true;
      ++i;
    }
    int width = 0, precision = -1;
    while (i < format.size() && format[i].isDigit()) width = width * 10 + format[i++].digitValue();
    if (i < format.size() && format[i] == QLatin1Char('.')) {
      precision = 0;
      ++i;
      while (i < format.size() && format[i].isDigit()) precision = precision * 10 + format[i++].digitValue();
    }
    if (i >= format.size() || format[i].toLower() != QLatin1Char('d') || used || width > 1000 || precision > 1000)
      return false;
    used = true;
    QString digits = QString::number(qAbs(static_cast<qint64>(value)));
    if (precision > digits.size()) digits = QString(precision - digits.size(), QLatin1Char('0')) + digits;
    if (value < 0) digits.prepend(QLatin1Char('-'));
    out += left ? digits.leftJustified(width) : digits.rightJustified(width);
  }
  return used;
}

struct TqvTypeInfo {
  TqvExportType Type;
  const char* Name;
  const char* Extension;
};
constexpr TqvTypeInfo kTypeInfo[] = {
    {TqvExportType::xtHTML, "HTML", "HTML"},
    {TqvExportType::xtExcel, "Microsoft Excel", "XLS"},
    {TqvExportType::xtWord, "Microsoft Word", "DOC"},
    {TqvExportType::xtTXT, "Text", "TXT"},
    {TqvExportType::xtCSV, "Comma-Separated Text", "CSV"},
    // Not "TXT", which the text format has: one would replace the other.
    {TqvExportType::xtTAB, "Tab-Separated Text", "TSV"},
    {TqvExportType::xtRTF, "Rich Text", "RTF"},
    {TqvExportType::xtDIF, "Data Interchange Format", "DIF"},
    {TqvExportType::xtSYLK, "SYLK Format", "SLK"},
    {TqvExportType::xtClipboard, "Clipboard", "TMP"},
};
const TqvTypeInfo& InfoOf(TqvExportType type) { return kTypeInfo[static_cast<int>(type)]; }

}  // namespace

QString qvPrivateTempFolder() {
  TqvTempFiles& t = TempFiles();
  std::lock_guard<std::mutex> guard(t.Lock);
  if (!t.Folder || !t.Folder->isValid() || !QFileInfo::exists(t.Folder->path())) {
    if (t.Mark >= 0) ::close(std::exchange(t.Mark, -1));
    // What killed runs left goes first; QTemporaryDir makes the folder
    // readable by its owner alone, and the mark makes it this run's.
    RemoveDeadViewFolders();
    t.Folder = std::make_unique<QTemporaryDir>(
        QDir(QDir::tempPath()).filePath(QLatin1String(kViewFolderPrefix) + QStringLiteral("XXXXXX")));
    t.Mark = t.Folder->isValid() ? KRVMarkLiveFolder(QFile::encodeName(t.Folder->path()).toStdString()) : -1;
    if (t.Mark < 0) {
      t.Folder.reset();
      return {};
    }
  }
  return t.Folder->path();
}

void qvRemoveAtExit(const QString& file) {
  TqvTempFiles& t = TempFiles();
  std::lock_guard<std::mutex> guard(t.Lock);
  if (!t.Files.contains(file)) t.Files << file;
}

// ---- TqvCustomExport --------------------------------------------------------

TqvCustomExport::TqvCustomExport(QWidget* parent)
    : DateFormat(QStringLiteral("M/d/yyyy")),
      TimeFormat(QStringLiteral("h:mm AMPM")),
      DateTimeFormat(TimeFormat + QLatin1Char(' ') + DateFormat) {
  for (TqvExportType type : kqvSelectionOrder) FExportTypes.Include(type);
  TempDir = QDir::tempPath();
  FParent = parent;
}

TqvCustomExport::~TqvCustomExport() {
  delete FSelection.data();
  delete FProgress.data();
}

void TqvCustomExport::SetExportType(TqvExportType type) {
  FExportType = type;
  FExportTypes.Include(type);
}

void TqvCustomExport::SetExportTypes(TqvExportTypes types) {
  FExportTypes = types;
  FExportTypes.Include(FExportType);
}

bool TqvCustomExport::SetRowNumberFormat(const QString& format) {
  if (!format.contains(QLatin1String("%d"))) {
    Dialogs().MessageBox(nullptr, QStringLiteral("The format has to contain %d string."),
                         QString::fromLatin1(kApplicationTitle), TMsgKind::Error, TMsgButtons::Ok);
    return false;
  }
  FRowNumberFormat = format;
  return true;
}

bool TqvCustomExport::TempDirStored() const {
  auto norm = [](QString path) {
    path = QDir::cleanPath(path);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
  };
  return norm(TempDir).compare(norm(QDir::tempPath()), Qt::CaseInsensitive) != 0;
}

QString TqvCustomExport::TypeName(TqvExportType type) { return QString::fromLatin1(InfoOf(type).Name); }

TqvExportType TqvCustomExport::TypeOfName(const QString& name, bool* ok) {
  for (const TqvTypeInfo& info : kTypeInfo) {
    if (name == QLatin1String(info.Name)) {
      if (ok) *ok = true;
      return info.Type;
    }
  }
  if (ok) *ok = false;
  return TqvExportType::xtExcel;
}

QString TqvCustomExport::GetFileExtension() const {
  if (FExportType == TqvExportType::xtHTML && HTML.Extension == TqvHTMLExtension::exHTM) return QStringLiteral("HTM");
  return QString::fromLatin1(InfoOf(FExportType).Extension);
}

QString TqvCustomExport::GetSaveFilter() const {
  const TqvDocumentFilter& f = Messages.DocumentFilter;
  QString text;
  switch (FExportType) {
    case TqvExportType::xtHTML: text = f.HTML; break;
    case TqvExportType::xtExcel: text = f.Excel; break;
    case TqvExportType::xtWord: text = f.Word; break;
    case TqvExportType::xtTXT: text = f.Text; break;
    case TqvExportType::xtCSV: text = f.Comma; break;
    case TqvExportType::xtTAB: text = f.Tab; break;
    case TqvExportType::xtRTF: text = f.RTF; break;
    case TqvExportType::xtDIF: text = f.DIF; break;
    case TqvExportType::xtSYLK: text = f.SYLK; break;
    case TqvExportType::xtClipboard: return {};
  }
  QString ext = GetFileExtension();
  // "%s (*.%s)|*.%s" in the platform's form; Qt's file dialog reads
  // "Name (*.ext)", and matches the pattern without regard to case.
  return QStringLiteral("%1 (*.%2)").arg(text, ext.toLower());
}

void TqvCustomExport::Fail(const QString& message) { throw TqvExportFailure(message); }

void TqvCustomExport::ReportError(TqvExportError error, const QString& reason) {
  if (OnError) {
    OnError(*this, error);
    return;
  }
  QString text;
  switch (error) {
    case TqvExportError::xeUserCancelled:
    case TqvExportError::xeFileExist:  // the user (or a handler) said no
      return;
    case TqvExportError::xeComponentIsNull: text = QStringLiteral("There is no open list to export."); break;
    case TqvExportError::xeInvalidFileName: text = QStringLiteral("No file name was given for the export."); break;
    case TqvExportError::xeGeneralExportError:
      // Without a reason the write was stopped on purpose (a refused
      // overwrite), which was reported already.
      if (reason.isEmpty()) return;
      text = QStringLiteral("The list could not be exported.\n\n") + reason;
      break;
  }
  Dialogs().MessageBox(nullptr, text, Messages.Caption, TMsgKind::Error, TMsgButtons::Ok);
}

void TqvCustomExport::Execute() {
  SelectionForm().Prepare();
  if (FSelection->exec() != QDialog::Accepted) return;
  if (!ChooseFileName()) return;
  DoExport();
}

QString TqvCustomExport::SuggestedFileName() const {
  QFileInfo given(FileName);
  QString base = given.completeBaseName();
  if (base.isEmpty()) base = given.fileName();
  QString folder;
  if (!FileName.isEmpty() && (given.isAbsolute() || FileName.contains(QLatin1Char('/'))))
    folder = given.absolutePath();
  else
    folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  if (base.isEmpty()) return QDir(folder).absolutePath() + QLatin1Char('/');
  return QDir(folder).absoluteFilePath(base + QLatin1Char('.') + GetFileExtension());
}

// File mode always asks where to write: a list's name alone would land in
// whatever folder the program was started from.
bool TqvCustomExport::ChooseFileName() {
  // The clipboard writes no file, so it needs no name.
  if (ExportStyle != TqvExportStyle::xsFile || FExportType == TqvExportType::xtClipboard) return true;
  QString name =
      Dialogs().SaveFileName(FSelection.data(), Messages.SaveTitle, SuggestedFileName(), GetSaveFilter());
  if (name.isEmpty()) {
    ReportError(TqvExportError::xeUserCancelled);
    return false;
  }
  QString extension = GetFileExtension();
  if (OnGetExtension) OnGetExtension(*this, extension);
  QString target = ReplaceExtension(name, extension);
  // The file dialog asked about the name it answered; a name that changed
  // with the extension is asked about here.
  if (target != QFileInfo(name).absoluteFilePath() && QFileInfo::exists(target) &&
      Dialogs().MessageBox(FSelection.data(),
                           QStringLiteral("%1 already exists.\nDo you want to replace it?")
                               .arg(QDir::toNativeSeparators(target)),
                           Messages.SaveTitle, TMsgKind::Question, TMsgButtons::YesNo) != TMsgResult::Yes) {
    ReportError(TqvExportError::xeUserCancelled);
    return false;
  }
  FileName = target;
  return true;
}

void TqvCustomExport::DoExport() {
  if (!IsSourceReady()) {
    ReportError(TqvExportError::xeComponentIsNull);
    return;
  }
  BeginSourceScan();
  struct TEndScan {
    TqvCustomExport* Self;
    ~TEndScan() { Self->EndSourceScan(); }
  } endScan{this};

  bool clipboard = FExportType == TqvExportType::xtClipboard;
  bool view = ExportStyle == TqvExportStyle::xsView;
  if (FileName.isEmpty() && !view && !clipboard) {
    ReportError(TqvExportError::xeInvalidFileName);
    return;
  }
  QString extension = GetFileExtension();
  if (OnGetExtension) OnGetExtension(*this, extension);
  QString name;
  if (clipboard) {
    // nothing to name
  } else if (view) {
    try {
      name = ViewFileName(extension);
    } catch (const std::exception& e) {
      ReportError(TqvExportError::xeGeneralExportError, QString::fromStdString(e.what()));
      return;
    }
  } else {
    name = ReplaceExtension(FileName, extension);
  }
  FOutputFileName = name;
  WriteDocument(name, view && !clipboard);
  if (view && !clipboard && QFileInfo(name).size() > 0) ViewFile(name);
}

// A free name, created empty at once (readable by the user alone) so that no
// other program can slip a file or a link under that name before the
// document is saved. Left at the system's temporary folder, TempDir means
// this run's private folder there; the files go when the program ends.
QString TqvCustomExport::ViewFileName(const QString& extension) {
  QString path = TempDir.isEmpty() || !TempDirStored() ? qvPrivateTempFolder() : TempDir;
  QDir folder(path);
  if (path.isEmpty() || !folder.exists())
    Fail(QStringLiteral("The temporary folder %1 does not exist.").arg(QDir::toNativeSeparators(path)));
  for (int n = 1; n <= kMaxViewNumber; ++n) {
    QString name =
        folder.absoluteFilePath(QStringLiteral("QOV%1.%2").arg(QString::number(n, 16).toUpper(), extension));
    if (QFileInfo::exists(name) || QFileInfo(name).isSymLink()) continue;
    QFile file(name);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
      qvRemoveAtExit(name);
      return name;
    }
  }
  Fail(QStringLiteral("There is no free file name in the temporary folder %1.").arg(QDir::toNativeSeparators(path)));
}

void TqvCustomExport::ViewFile(const QString& name) { Dialogs().OpenWithShell(name); }

void TqvCustomExport::ShowProgress() {
  ProgressForm().Start(Messages.Width, Messages.Height, Messages.Caption, Messages.Text, FTotal);
}

void TqvCustomExport::WriteDocument(const QString& outputName, bool reserved) {
  if (OnBeginExport) OnBeginExport(*this);
  FTotal = GetRecordCount();
  if (Options.Has(TqvExportOption::xoShowProgress)) ShowProgress();
  bool ended = true, failed = false;
  QString reason;
  try {
    if (!reserved && !outputName.isEmpty() && QFileInfo::exists(outputName)) {
      bool canOverWrite = true;
      if (OnFileExist) OnFileExist(*this, outputName, canOverWrite);
      if (!canOverWrite) {
        ReportError(TqvExportError::xeFileExist);
        throw TqvWriteStopped();
      }
    }
    FProcessed = FWritten = 0;
    FSylkRow = 1;
    FirstRecord();
    if (GetColumnCount() <= 0) {
      ended = false;
    } else {
      std::unique_ptr<TqvFormatWriter> writer = CreateWriter(FExportType);
      if (!writer) Fail(QStringLiteral("The format \"%1\" cannot be written.").arg(TypeName(FExportType)));
      WriteRows(*writer);
      writer->Save(outputName);
      if (reserved) QFile::setPermissions(outputName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
  } catch (const TqvWriteStopped&) {
    failed = true;
  } catch (const std::exception& e) {
    failed = true;
    reason = QString::fromStdString(e.what());
  }
  // A reserved temporary name that received nothing goes again.
  if (reserved && QFileInfo(outputName).size() == 0) QFile::remove(outputName);
  if (FProgress) FProgress->Finish();
  // Reported once the progress window is gone.
  if (failed) ReportError(TqvExportError::xeGeneralExportError, reason);
  if (ended && OnEndExport) OnEndExport(*this);
}

void TqvCustomExport::WriteRows(TqvFormatWriter& writer) {
  const int columns = GetColumnCount();
  writer.Preamble();
  QString header;
  if (OnGetHeader) OnGetHeader(*this, FTotal, header);
  writer.HeaderText(SplitLines(header));
  if (Options.Has(TqvExportOption::xoShowHeader)) {
    QStringList captions;
    for (int i = 0; i < columns; ++i) captions << (IsColumnWritten(i) ? CaptionOf(i) : QString());
    writer.HeaderRow(captions);
  }
  writer.AfterHeaderRow();
  TqvRowValues values;
  while (!IsEndOfSource()) {
    values.clear();
    GetRowValues(values);
    values.resize(static_cast<size_t>(columns));
    bool write = !Options.Has(TqvExportOption::xoSelectedRowsOnly) || IsRowSelected(FProcessed);
    if (OnExport) OnExport(*this, FProcessed, FTotal, values, write);
    if (Options.Has(TqvExportOption::xoShowProgress)) ProgressForm().SetPosition(FProcessed);
    if (write) {
      ++FWritten;
      writer.DataRow(values, FProcessed, FWritten);
    }
    ++FProcessed;
  }
  QString footer;
  if (OnGetFooter) OnGetFooter(*this, FTotal, footer);
  writer.Closing(SplitLines(footer));
}

std::unique_ptr<TqvFormatWriter> TqvCustomExport::CreateWriter(TqvExportType type) {
  return qvCreateFormatWriter(type, *this);
}

bool TqvCustomExport::IsColumnWritten(int index) {
  return Options.Has(TqvExportOption::xoExportInvisibles) || IsColumnVisible(index);
}

int TqvCustomExport::ColumnWidthOf(int index) {
  if (index >= 0 && index < ColumnWidths.size()) {
    bool ok = false;
    int width = ColumnWidths[index].trimmed().toInt(&ok);
    if (ok) return width;
  }
  return GetColumnWidth(index);
}

QString TqvCustomExport::CaptionOf(int index) {
  if (index >= 0 && index < Captions.size()) return Captions[index];
  return GetColumnCaption(index);
}

QString TqvCustomExport::ValueToText(const TqvValue& value, int index) {
  QString text = value.IsNull ? QString::fromLatin1(kNullText) : value.Text;
  if (Options.Has(TqvExportOption::xoTruncate)) {
    int width = ColumnWidthOf(index);
    if (width > 0 && text.size() > width)
      text = text.left(qMax<qsizetype>(0, width - TruncateSymbol.size())) + TruncateSymbol;
  }
  return text;
}

int TqvCustomExport::GetTotalTextWidth() {
  const int columns = GetColumnCount();
  int sum = 0;
  for (int i = 0; i < columns; ++i)
    if (IsColumnWritten(i)) sum += ColumnWidthOf(i);
  if (Options.Has(TqvExportOption::xoRowNumbers))
    return sum + static_cast<int>(RowNumberText(FTotal).size()) + columns;
  return sum + columns - 1;
}

QString TqvCustomExport::RowNumberText(int number) const {
  QString text;
  if (FormatOneInteger(FRowNumberFormat, number, text)) return text;
  return QString::number(number);
}

QString TqvCustomExport::ExportDateLine() const {
  return Messages.CreatedText + QLatin1Char(' ') +
         QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("M/d/yyyy h:mm:ss AP"));
}

// ---- TqvDataSetExport -------------------------------------------------------

TqvDataSetExport::TqvDataSetExport(QWidget* parent) : TqvCustomExport(parent) {
  Messages.Caption = QStringLiteral("Exporting DataSet");
}

TqvDataSetExport::~TqvDataSetExport() = default;

void TqvDataSetExport::BeginSourceScan() {
  TKRVCustomDataSet* ds = DataSet();
  FBookmark = ds->GetBookmark();
  ds->DisableControls();
  FScanning = true;
}

void TqvDataSetExport::EndSourceScan() {
  TKRVCustomDataSet* ds = DataSet();
  if (!FScanning || !ds) return;
  FScanning = false;
  try {
    if (!FBookmark.empty() && ds->Active() && ds->BookmarkValid(FBookmark)) ds->GotoBookmark(FBookmark);
  } catch (const std::exception&) {
    // the record went away meanwhile: stay where the scan ended
  }
  FBookmark.clear();
  ds->EnableControls();
}

void TqvDataSetExport::FirstRecord() { DataSet()->First(); }

bool TqvDataSetExport::IsSourceReady() { return DataSet() && DataSet()->Active(); }

bool TqvDataSetExport::IsEndOfSource() { return DataSet()->Eof(); }

bool TqvDataSetExport::IsColumnVisible(int index) {
  TKRVCustomDataSet* ds = DataSet();
  return index >= 0 && index < ds->FieldCount() && ds->Field(index)->Visible();
}

int TqvDataSetExport::GetColumnCount() { return DataSet() ? DataSet()->FieldCount() : 0; }

namespace {

bool IsBinaryType(TKRVFieldType type) {
  switch (type) {
    case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftADT: case ftArray:
      return true;
    default:
      return false;
  }
}

// The types whose value is the field's own (a NULL stays NULL).
bool IsStringType(TKRVFieldType type) {
  return type == ftString || type == ftVarBytes || type == ftMemo || type == ftFmtMemo;
}

bool IsNumberType(TKRVFieldType type) {
  switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
    case ftAutoInc: case ftLargeint: case ftFMTBcd:
      return true;
    default:
      return false;
  }
}

bool IsDateType(TKRVFieldType type) {
  return type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp;
}

// Texts that are not string fields of the value rule above.
bool IsTextType(TKRVFieldType type) {
  return type == ftFixedChar || type == ftWideString || type == ftWideMemo || type == ftFixedWideChar ||
         type == ftGuid;
}

constexpr int64_t kExactIntegerLimit = int64_t{1} << 53;

int SampleWidth(const QString& format) {
  TKRVDateTime sample = KRVComposeDateTime(KRVEncodeDate(1999, 12, 12), KRVEncodeTime(12, 12, 12, 12));
  return static_cast<int>(KRVFormatDateTime(QStringToAnsi(format), sample).size());
}

}  // namespace

int TqvDataSetExport::GetColumnWidth(int index) {
  TKRVCustomDataSet* ds = DataSet();
  if (!ds || index < 0 || index >= ds->FieldCount()) return 0;
  TKRVField* field = ds->Field(index);
  TKRVFieldType type = field->DataType();
  if (type == ftUnknown) return static_cast<int>(sizeof kUnknownText - 1);
  if (IsBinaryType(type)) return static_cast<int>(sizeof kBinaryText - 1);
  switch (type) {
    case ftDate: return SampleWidth(DateFormat);
    case ftTime: return SampleWidth(TimeFormat);
    case ftDateTime: return SampleWidth(DateTimeFormat);
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD:
    case ftBytes: case ftAutoInc: case ftCursor: case ftReference: case ftDataSet:
      return 15;
    case ftBoolean:
      return static_cast<int>(qMax(Messages.TrueText.size(), Messages.FalseText.size()));
    default:
      return IsStringType(type) ? field->Size() : 0;
  }
}

QString TqvDataSetExport::GetColumnCaption(int index) {
  return AnsiToQString(DataSet()->Field(index)->DisplayName());
}

void TqvDataSetExport::GetRowValues(TqvRowValues& values) {
  TKRVCustomDataSet* ds = DataSet();
  const int count = ds->FieldCount();
  values.clear();
  values.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    TKRVField* field = ds->Field(i);
    TKRVFieldType type = field->DataType();
    if (type == ftUnknown) {
      values.push_back({false, QString::fromLatin1(kUnknownText)});
    } else if (IsBinaryType(type)) {
      values.push_back({false, QString::fromLatin1(kBinaryText)});
    } else if (type == ftBoolean) {
      // A NULL is neither true nor false: an empty cell.
      values.push_back(TqvValue::Of(TqvValueKind::vkBoolean, field->IsNull() ? QString()
                                                             : field->GetAsBoolean() ? Messages.TrueText
                                                                                     : Messages.FalseText));
    } else if (IsStringType(type)) {
      values.push_back(field->IsNull() ? TqvValue::Null() : TqvValue{false, AnsiToQString(field->GetAsString())});
    } else if (IsNumberType(type) && !field->IsNull()) {
      TqvValue value = TqvValue::Of(TqvValueKind::vkNumber, AnsiToQString(field->DisplayText()));
      if (type == ftLargeint || type == ftAutoInc || type == ftInteger || type == ftSmallint || type == ftWord) {
        // A double holds every integer up to 2^53 exactly; a larger one
        // stays text, its digits unchanged.
        int64_t whole = field->GetAsLargeInt();
        if (whole >= -kExactIntegerLimit && whole <= kExactIntegerLimit) {
          value.HasNumber = true;
          value.Number = static_cast<double>(whole);
        }
      } else {
        value.Number = field->GetAsFloat();
        value.HasNumber = std::isfinite(value.Number);
      }
      values.push_back(value);
    } else {
      TqvValueKind kind = IsDateType(type) ? TqvValueKind::vkDate
                          : IsNumberType(type) ? TqvValueKind::vkNumber
                          : IsTextType(type)   ? TqvValueKind::vkText
                                               : TqvValueKind::vkOther;
      values.push_back(TqvValue::Of(kind, AnsiToQString(field->DisplayText())));
    }
  }
  ds->Next();
}

int TqvDataSetExport::GetRecordCount() {
  TKRVCustomDataSet* ds = DataSet();
  ds->First();
  int count = 0;
  while (!ds->Eof()) {
    ++count;
    ds->Next();
  }
  return count;
}

Tfrm_Selection& TqvCustomExport::SelectionForm() {
  if (!FSelection) FSelection = new Tfrm_Selection(*this, FParent);
  return *FSelection;
}

Tfrm_ProgressForm& TqvCustomExport::ProgressForm() {
  if (!FProgress) FProgress = new Tfrm_ProgressForm(FParent);
  return *FProgress;
}
