// TdlgHCFAPrint, "Print UB04 - CMS-1450": the one way to print claims on the
// UB-04 form. Opened modally by the claim screens' print action (the open
// claim, all its pages), by the claim list's print action (the claims in
// ClaimListPrintBuffer, all pages, one job) and by "Print Test" (one test
// page, ClaimState().TestPrint set). The user picks the printer, the copies, the
// punctuation of amounts and pre-printed forms or blank paper; on OK the
// dialog stores the printer choices in "HCFAPos.ini" and runs the job. A
// settings file that cannot be read or written stops no job: the job prints
// with the settings on screen, and the clerk is told once per run what was
// not saved and why (HCFAPrintSettings.h).
//
// Printers are the platform's (QPrinterInfo); the list always ends with
// "PDF File", which writes the job to a PDF file chosen through the dialogs
// service, and is the only entry when no printer is installed. The paper
// source asked on OK is that of the printer chosen in the list (not of the
// system's default printer). Skipped claims and dropped lines of a job are
// shown in one message after it; an error stops the job and is shown.
#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPrinter;
class QPushButton;
class QSpinBox;
class THCFAPrintSettings;
class THCFAReport;
class IHCFAPrintSource;

// The claim list's selection to print (the claim ids as decimal texts, in
// selection order): the list fills it and sets ClaimState().PrintFromList before it
// opens the dialog.
QStringList& ClaimListPrintBuffer();

// The printer-list entry that prints to a PDF file.
constexpr char kPdfPrinterName[] = "PDF File";

class TdlgHCFAPrint : public QDialog {
 public:
  explicit TdlgHCFAPrint(QWidget* parent = nullptr);
  ~TdlgHCFAPrint() override;

  void FormCreate();
  void FormShow();
  void FormActivate();
  void chkHideGridClick();
  void chkShowGridClick();
  void btnPrintPropClick();
  void btnFormPropClick();
  void btnOKClick();
  void PrintPreprinted();
  void PrintBlankPaper();

  // The settings object of this opening (made by FormShow).
  THCFAPrintSettings* Settings() const { return FSettings.get(); }
  // Sheets the last OK put out, copies included.
  int SheetsPrinted() const { return FSheetsPrinted; }

  // The database component the claim list's job reads (its DatabaseName).
  std::string DatabaseName = "UB04";
  // How the printer-settings dialog is shown (tests replace it).
  std::function<void(THCFAPrintSettings&)> ShowSettingsDialog;
  // "Properties...": the chosen printer's page settings in a box with OK
  // and Cancel (tests replace it); true on OK. What OK kept is used by this
  // dialog's jobs on that printer.
  std::function<bool(QPrinter&)> ShowPrinterProperties;
  // Sets on `printer` what "Properties..." kept for it (paper size, sides,
  // colour); nothing for another printer.
  void ApplyPrinterProperties(QPrinter& printer) const;

  QGroupBox* grpPrinter;
  QComboBox* cbPrinters;
  QPushButton* btnPrintProp;
  QCheckBox* chkDefault;
  QGroupBox* grpPrintOn;
  QCheckBox* chkHideGrid;
  QCheckBox* chkShowGrid;
  QLabel* lblCaptionOutput;
  QLabel* lblPrintOutPut;
  QGroupBox* grpPunctuation;
  QCheckBox* chkShowPunct;
  QGroupBox* grpCopies;
  QLabel* lblCopies;
  QSpinBox* spnCopies;
  QPushButton* btnOK;
  QPushButton* btnCancel;
  QPushButton* btnFormProp;

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  void done(int result) override;

 private:
  void RunJob(THCFAReport& report, IHCFAPrintSource* source);
  // Sets up `printer` for the chosen entry; false when the user cancels the
  // PDF file's name.
  bool PreparePrinter(QPrinter& printer);
  void PrintWith(bool blankPaper);

  std::unique_ptr<THCFAPrintSettings> FSettings;
  std::unique_ptr<QPrinter> FPrinterProperties;  // what "Properties..." kept
  IHCFAPrintSource* FJobSource = nullptr;  // the pages PrintPreprinted / PrintBlankPaper print
  QString FPdfFileName;
  bool FJobRan = false;
  bool FShown = false;
  int FSheetsPrinted = 0;
};
