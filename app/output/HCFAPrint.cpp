#include "app/output/HCFAPrint.h"

#include "app/claims/ClaimSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "app/claims/ClaimScreenSteps.h"
#include "app/output/HCFAPrintSettings.h"
#include "app/output/HCFAPrintSource.h"
#include "app/output/HCFAReport.h"
#include "app/output/HCFASettings.h"
#include "app/output/PrintEnvironment.h"
#include "app/shell/Dialogs.h"
#include "app/shell/Globals.h"
#include "platform/KRVFileBeside.h"
#include "platform/KRVRegularFile.h"

namespace {

const QString kPreprintedTitle = QStringLiteral("Vexmor Claim UB04 - ZORI") + QChar(0x2122) + QStringLiteral(" OCR Claim");
const QString kBlankPaperTitle = QStringLiteral("Vexmor Claim UB04 - Claim - Blank Paper");

QCheckBox* NewCheck(QWidget* parent, const char* name, const QString& text) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(QLatin1String(name));
  return box;
}

// Why writes to `handle`, a file of `size` bytes, stop: the printer keeps
// its write errors to itself, so one byte more is tried (the file is thrown
// away after). The system's reason, or empty when the byte went in.
std::string WriteProblem(int handle, off_t size) {
  const char byte = 0;
  if (::pwrite(handle, &byte, 1, size) == 1) return {};
  return std::strerror(errno);
}

}  // namespace

QStringList& ClaimListPrintBuffer() { return ClaimSession().lbBufferClaimPrint; }

TdlgHCFAPrint::TdlgHCFAPrint(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dlgHCFAPrint"));
  setWindowTitle(QStringLiteral("Print UB04 - CMS-1450"));
  setModal(true);

  grpPrinter = new QGroupBox(QStringLiteral("Printer"), this);
  grpPrinter->setObjectName(QStringLiteral("grpPrinter"));
  cbPrinters = new QComboBox(grpPrinter);
  cbPrinters->setObjectName(QStringLiteral("cbPrinters"));
  cbPrinters->setMinimumWidth(260);
  btnPrintProp = new QPushButton(QStringLiteral("&Properties..."), grpPrinter);
  btnPrintProp->setObjectName(QStringLiteral("btnPrintProp"));
  chkDefault = NewCheck(grpPrinter, "chkDefault", QStringLiteral("Make Default for CMS-1450 Printing"));
  auto* printerLayout = new QGridLayout(grpPrinter);
  printerLayout->addWidget(cbPrinters, 0, 0);
  printerLayout->addWidget(btnPrintProp, 0, 1);
  printerLayout->addWidget(chkDefault, 1, 0, 1, 2);

  grpPrintOn = new QGroupBox(QStringLiteral("Print On"), this);
  grpPrintOn->setObjectName(QStringLiteral("grpPrintOn"));
  chkHideGrid = NewCheck(grpPrintOn, "chkHideGrid", QStringLiteral("Pre-Printed Form"));
  chkHideGrid->setChecked(true);
  chkShowGrid = NewCheck(grpPrintOn, "chkShowGrid", QStringLiteral("Blank Paper"));
  lblCaptionOutput = new QLabel(QStringLiteral("BG Color : "), grpPrintOn);
  lblCaptionOutput->setObjectName(QStringLiteral("lblCaptionOutput"));
  lblPrintOutPut = new QLabel(grpPrintOn);
  lblPrintOutPut->setObjectName(QStringLiteral("lblPrintOutPut"));
  QFont boldItalic = lblPrintOutPut->font();
  boldItalic.setBold(true);
  boldItalic.setItalic(true);
  lblPrintOutPut->setFont(boldItalic);
  auto* printOnLayout = new QGridLayout(grpPrintOn);
  printOnLayout->addWidget(chkHideGrid, 0, 0);
  printOnLayout->addWidget(chkShowGrid, 1, 0);
  printOnLayout->addWidget(lblCaptionOutput, 1, 1);
  printOnLayout->addWidget(lblPrintOutPut, 1, 2);

  grpPunctuation = new QGroupBox(QStringLiteral("Currency Punctuation"), this);
  grpPunctuation->setObjectName(QStringLiteral("grpPunctuation"));
  chkShowPunct = NewCheck(grpPunctuation, "chkShowPunct", QStringLiteral("Show Punctuation"));
  (new QVBoxLayout(grpPunctuation))->addWidget(chkShowPunct);

  grpCopies = new QGroupBox(QStringLiteral("Copies"), this);
  grpCopies->setObjectName(QStringLiteral("grpCopies"));
  lblCopies = new QLabel(QStringLiteral("Number of copies:"), grpCopies);
  lblCopies->setObjectName(QStringLiteral("lblCopies"));
  spnCopies = new QSpinBox(grpCopies);
  spnCopies->setObjectName(QStringLiteral("spnCopies"));
  spnCopies->setRange(1, 999);
  spnCopies->setValue(1);
  auto* copiesLayout = new QHBoxLayout(grpCopies);
  copiesLayout->addWidget(lblCopies);
  copiesLayout->addWidget(spnCopies);

  btnOK = new QPushButton(QStringLiteral("OK"), this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnFormProp = new QPushButton(QStringLiteral("&Form / Printer Settings"), this);
  btnFormProp->setObjectName(QStringLiteral("btnFormProp"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnFormProp);
  buttons->addStretch();
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(grpPrinter);
  auto* middle = new QHBoxLayout;
  middle->addWidget(grpPrintOn);
  middle->addWidget(grpPunctuation);
  middle->addWidget(grpCopies);
  layout->addLayout(middle);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(chkHideGrid, &QCheckBox::clicked, this, [this] { chkHideGridClick(); });
  connect(chkShowGrid, &QCheckBox::clicked, this, [this] { chkShowGridClick(); });
  connect(btnPrintProp, &QPushButton::clicked, this, [this] { btnPrintPropClick(); });
  connect(btnFormProp, &QPushButton::clicked, this, [this] { btnFormPropClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  ShowPrinterProperties = [this](QPrinter& printer) {
    QPageSetupDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Printer Properties - ") + printer.printerName());
    return dialog.exec() == QDialog::Accepted;
  };
  ShowSettingsDialog = [this](THCFAPrintSettings& settings) {
    TdlgHCFASettings dialog(settings, this);
    dialog.exec();
  };
  FormCreate();
}

TdlgHCFAPrint::~TdlgHCFAPrint() = default;

void TdlgHCFAPrint::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

bool TdlgHCFAPrint::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) FormActivate();
  return QDialog::event(event);
}

void TdlgHCFAPrint::done(int result) {
  // Closed without a job (Cancel, the close button): the test request ends here.
  if (!FJobRan) ClearTestPrint();
  QDialog::done(result);
}

void TdlgHCFAPrint::FormCreate() {
  const TPrintEnvironment& env = PrintEnvironment();
  const bool blank = env.CheckPrintMode && env.CheckPrintMode();
  chkShowGrid->setChecked(blank);
  chkHideGrid->setChecked(!blank);
}

void TdlgHCFAPrint::FormShow() {
  if (FShown) return;
  FShown = true;
  FSettings = std::make_unique<THCFAPrintSettings>(HCFAPosFilePath());
  cbPrinters->clear();
  cbPrinters->addItems(QPrinterInfo::availablePrinterNames());
  cbPrinters->addItem(QLatin1String(kPdfPrinterName));
  int index = cbPrinters->findText(FSettings->FDefaultName);
  if (FSettings->FDefaultName.isEmpty() || index < 0) index = cbPrinters->findText(QPrinterInfo::defaultPrinterName());
  cbPrinters->setCurrentIndex(std::max(0, index));
  PrintEnvironment().PaperSource = FSettings->FPaperTray;
  FormActivate();
}

void TdlgHCFAPrint::FormActivate() {
  const TPrintEnvironment& env = PrintEnvironment();
  if (env.CheckOutputMode && env.CheckOutputMode()) {
    lblPrintOutPut->setText(QStringLiteral("RED"));
    lblPrintOutPut->setStyleSheet(QStringLiteral("color: red;"));
  } else {
    lblPrintOutPut->setText(QStringLiteral("Black (gray)"));
    lblPrintOutPut->setStyleSheet(QString());
  }
}

void TdlgHCFAPrint::chkHideGridClick() {
  if (chkHideGrid->isChecked()) chkShowGrid->setChecked(false);
}

void TdlgHCFAPrint::chkShowGridClick() {
  if (chkShowGrid->isChecked()) chkHideGrid->setChecked(false);
}

void TdlgHCFAPrint::btnPrintPropClick() {
  const QString name = cbPrinters->currentText();
  if (name == QLatin1String(kPdfPrinterName)) return;  // a PDF file has no printer properties
  // The printer's own settings (paper, two-sided, colour) in a box of their
  // own with OK and Cancel; OK keeps them for this dialog's print jobs.
  auto printer = std::make_unique<QPrinter>(QPrinterInfo::printerInfo(name), QPrinter::HighResolution);
  if (FPrinterProperties && FPrinterProperties->printerName() == printer->printerName()) {
    printer->setPageSize(FPrinterProperties->pageLayout().pageSize());
    printer->setDuplex(FPrinterProperties->duplex());
    printer->setColorMode(FPrinterProperties->colorMode());
  }
  if (!ShowPrinterProperties || !ShowPrinterProperties(*printer)) return;
  FPrinterProperties = std::move(printer);
}

void TdlgHCFAPrint::btnFormPropClick() {
  FormShow();
  if (ShowSettingsDialog) ShowSettingsDialog(*FSettings);
  btnOK->setFocus();
}

void TdlgHCFAPrint::ApplyPrinterProperties(QPrinter& printer) const {
  if (!FPrinterProperties || FPrinterProperties->printerName() != printer.printerName()) return;
  // The form's own page stays portrait; paper, sides and colour are the
  // printer's.
  printer.setPageSize(FPrinterProperties->pageLayout().pageSize());
  printer.setDuplex(FPrinterProperties->duplex());
  printer.setColorMode(FPrinterProperties->colorMode());
}

bool TdlgHCFAPrint::PreparePrinter(QPrinter& printer) {
  if (cbPrinters->currentText() != QLatin1String(kPdfPrinterName)) return true;
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(FPdfFileName);
  return true;
}

namespace {

// Why the PDF file was not written: a name that is no regular file is
// refused in the clerk's words.
std::string PdfNotWritten(const TKRVFileBeside& pdf) {
  if (!pdf.NotRegular()) return pdf.Error();
  return KRVNotRegularFileText(pdf.Target(), "the claims are not printed there, and it is left as it is.");
}

}  // namespace

void TdlgHCFAPrint::RunJob(THCFAReport& report, IHCFAPrintSource* source) {
  const QString name = cbPrinters->currentText();
  std::unique_ptr<QPrinter> printer;
  if (name == QLatin1String(kPdfPrinterName)) {
    printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  } else {
    printer = std::make_unique<QPrinter>(QPrinterInfo::printerInfo(name), QPrinter::HighResolution);
    ApplyPrinterProperties(*printer);
  }
  PreparePrinter(*printer);
  // A PDF is printed to a new file beside the chosen name, with the mode
  // of an export, and put in the name's place when whole.
  std::optional<TKRVFileBeside> pdf;
  if (printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty()) {
    pdf.emplace(QFile::encodeName(printer->outputFileName()).toStdString(), KRVUserFileMode());
    if (!pdf->Open()) throw std::runtime_error(PdfNotWritten(*pdf));
    printer->setOutputFileName(QFile::decodeName(pdf->NewName().c_str()));
  }
  report.Report.Copies = spnCopies->value();
  report.ShowPunctuation = chkShowPunct->isChecked();
  report.Source = source;
  // Settings the file could not take print as they stand on screen.
  if (FSettings && FSettings->Unsaved()) report.HeldSettings = FSettings.get();
  FJobRan = true;
  report.Print(*printer);
  if (pdf) {
    printer.reset();  // the PDF is finished
    // A job that printed no page wrote no file: the old one stays (what
    // kept each claim from printing is said below).
    if (report.Report.PagesPrinted() != 0) {
      // The printer does not tell a write that failed (a full disk, the
      // file-size limit): a PDF that does not end as every whole one does
      // replaces nothing, and one of which nothing was written says so too.
      struct stat written {};
      if (::fstat(pdf->Handle(), &written) != 0)
        throw std::runtime_error("Cannot write " + pdf->Target() + ": " + std::strerror(errno));
      char tail[16] = {};
      const off_t at = written.st_size > off_t(sizeof tail) ? written.st_size - off_t(sizeof tail) : 0;
      const ssize_t n = written.st_size > 0 ? ::pread(pdf->Handle(), tail, sizeof tail, at) : 0;
      if (n <= 0 || std::string_view(tail, size_t(n)).find("%%EOF") == std::string_view::npos) {
        const std::string reason = WriteProblem(pdf->Handle(), written.st_size);
        const std::string what = written.st_size == 0 ? "Nothing could be written to the PDF file " + pdf->Target()
                                                      : "The PDF file " + pdf->Target() + " could not be written whole";
        throw std::runtime_error(what + (reason.empty() ? std::string() : " (" + reason + ")") +
                                 "; it was left as it was.");
      }
      if (!pdf->Commit()) throw std::runtime_error(PdfNotWritten(*pdf));
    }
  }
  FSheetsPrinted += report.Report.PagesPrinted();
  if (!report.Problems.isEmpty()) {
    ClaimListMessageBox(this, QString(), QString(), report.Problems, windowTitle(), TMsgKind::Warning, TMsgButtons::Ok);
  }
}

void TdlgHCFAPrint::PrintPreprinted() {
  TqrHCFAForm report;
  report.Report.Title = kPreprintedTitle;
  RunJob(report, FJobSource);
}

void TdlgHCFAPrint::PrintBlankPaper() {
  TqrHCFAForm2 report;
  report.Report.Title = kBlankPaperTitle;
  report.SelectBackground(lblPrintOutPut->text());
  RunJob(report, FJobSource);
}

void TdlgHCFAPrint::PrintWith(bool blankPaper) {
  if (blankPaper) {
    PrintBlankPaper();
  } else {
    PrintPreprinted();
  }
}

void TdlgHCFAPrint::btnOKClick() {
  FormShow();
  FSheetsPrinted = 0;
  if (cbPrinters->currentText() == QLatin1String(kPdfPrinterName)) {
    FPdfFileName = Dialogs().SaveFileName(this, QStringLiteral("Print to PDF File"), QStringLiteral("UB04.pdf"),
                                          QStringLiteral("PDF Files (*.pdf)"));
    if (FPdfFileName.isEmpty()) return;  // no file: the dialog stays open
  }
  const bool blankPaper = !chkHideGrid->isChecked();
  RunGuarded(this, [&] {
    TPrintEnvironment& env = PrintEnvironment();
    FSettings->FDefaultName = cbPrinters->currentText();
    if (chkDefault->isChecked()) FSettings->SaveDefaultPrinter();
    // The default paper source of the printer chosen here.
    const int source = env.GetPrinterPaperSource ? env.GetPrinterPaperSource(cbPrinters->currentText()) : -1;
    if (source != env.PaperSource) {
      env.PaperSource = source;
      FSettings->FPaperTray = source;
      FSettings->SavePaperTray();
    }
    setEnabled(false);
    if (TestPrintRequested()) {
      FJobSource = nullptr;
      PrintWith(blankPaper);
    } else if (const TClaimRecord* open = OpenClaimRecord()) {
      ClearPrintFromList();
      const TClaimRecord& record = *open;
      THCFARecordSource screen(record);
      FJobSource = &screen;
      PrintWith(blankPaper);
      FJobSource = nullptr;
      if (ClaimPrintScreen().ShowPage) ClaimPrintScreen().ShowPage(record.PageCount());
    } else if (!ClaimListPrintBuffer().isEmpty()) {
      std::vector<int32_t> ids;
      QStringList problems;
      for (const QString& text : ClaimListPrintBuffer()) {
        bool ok = false;
        const int32_t id = text.trimmed().toInt(&ok);
        if (ok) {
          ids.push_back(id);
        } else {
          problems << QStringLiteral("\"%1\" is not a claim number; it was not printed.").arg(text);
        }
      }
      if (!problems.isEmpty()) {
        ClaimListMessageBox(this, QString(), QString(), problems, windowTitle(), TMsgKind::Warning, TMsgButtons::Ok);
      }
      THCFADatabaseSource stored(DatabaseName, ids, ClaimSession().ClaimNames);
      FJobSource = &stored;
      PrintWith(blankPaper);
      FJobSource = nullptr;
      if (!stored.Deleted().isEmpty())
        TellClaimsDeleted(this, stored.Deleted(), TListedClaimAction::Print, windowTitle());
    }
  });
  FJobSource = nullptr;
  ClearPrintFromList();
  accept();
}
