/*
 * Drives the print dialog by its own controls and judges it by what comes out: the words, pages
 * and pictures of the PDF, the claim state flags and the bytes of the ini file. A claim reaches
 * the dialog from the open form screen, from the claim session or from a list of ids read from the
 * database. The fixture answers the file-name question from a queue, so a name has to be queued
 * before OK is clicked. State and session are reached through global accessors, and the tests set
 * the flags they depend on before the dialog is shown.
 */
#include "app/shell/ClaimState.h"
#include "app/output/HCFAPrint.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSpinBox>

#include "OutputTestUtil.h"
#include "app/claims/ClaimStore.h"
#include "app/output/HCFAPrintSettings.h"
#include "app/shell/ShellHooks.h"
#include "app/output/OutputModules.h"
#include "ScriptedDialogs.h"

namespace {

// The line count sets the page count, at 22 lines a page: 23 lines give 2 pages, and 45 give 22 +
// 22 + 1 on 3 pages. With 10.25 on each line, 45 lines total 461.25.
TClaimRecord LongClaim(int lines) {
  TClaimRecord record;
  record.SetBox("edt_01A", "PROVIDER");
  record.SetBox("edt_08B", "PATIENT");
  for (int i = 1; i <= lines; ++i) {
    TClaimLine line;
    line.SetCell(lcFL43, QString("LINE%1").arg(i));
    line.SetCell(lcFL45, "010124");
    line.SetCell(lcFL47, "10.25");
    record.AppendLine(line);
  }
  return record;
}

struct PrintDialogFixture : ::testing::Test {
  TOutputScratch scratch;
  TScriptedDialogs dialogs;
  // Built from scratch, so scratch has to stay declared above it: members are initialised in
  // declaration order.
  QString pdf = scratch.Path("job.pdf");
  TClaimRecord screenRecord;
  std::vector<int32_t> shownPages;

  // The open form-entry screen hands over its record.
  void OpenScreen(TClaimRecord record) {
    // Kept in the fixture because the Record callback hands out its address, which must stay valid
    // for as long as a dialog may print.
    screenRecord = std::move(record);
    ClaimState().ClaimFormOpen = true;
    ClaimPrintScreen().Record = [this] { return &screenRecord; };
    ClaimPrintScreen().ShowPage = [this](int32_t page) { shownPages.push_back(page); };
  }
  // Shows the dialog, lets `setup` work the controls, answers the PDF file's
  // name and presses OK.
  void PrintWithDialog(const std::function<void(TdlgHCFAPrint&)>& setup = {}) {
    TdlgHCFAPrint dialog;
    dialog.show();
    // A failed ASSERT leaves just this helper, not the calling test, which then goes on to read a
    // PDF that was not printed.
    ASSERT_EQ(dialog.cbPrinters->currentText(), kPdfPrinterName);  // no printer on this machine
    if (setup) setup(dialog);
    // Queued before the click because OK asks for the name while the click is being handled; with
    // an empty queue the question counts as cancelled.
    dialogs.FileNames.push_back(pdf);
    dialog.btnOK->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  std::vector<TPdfWord> Words() { return PdfWords(pdf); }
  // Sheets count from 0 in the order they were printed, copies included. The result is empty when
  // no word lies at the page number's place.
  static QString PageOf(const std::vector<TPdfWord>& words, int sheet) {
    // the text of lblCurPage: the word at its place on line 23
    for (const auto& w : words) {
      // 801 label units at 120 to the inch plus the 0.05 inch top margin make 6.725 inches, or
      // 484.2 points; the word's top may be less than 1 point off. The x range separates it from
      // other words at that height.
      if (w.Page == sheet && std::fabs(w.YMin - (0.05 + 801 / 120.0) * 72) < 1 && w.XMin > 60 && w.XMin < 110)
        return w.Text;
    }
    return {};
  }
};

// 3 pages in 2 copies make 6 sheets, and the copies of a page follow each other: 1, 1, 2, 2, 3, 3.
// Sheet index 4 is therefore the first copy of page 3, where the total appears.
TEST_F(PrintDialogFixture, ScreenClaimPrintsEveryPageWithItsCopiesInPageOrder) {
  OpenScreen(LongClaim(45));
  // The open form has to win over this flag, and the print has to clear it.
  ClaimState().PrintFromList = true;  // left over from a list print
  PrintWithDialog([](TdlgHCFAPrint& d) {
    d.spnCopies->setValue(2);
    d.chkShowPunct->setChecked(true);
  });
  ASSERT_EQ(PdfPageCount(pdf), 6);
  const auto words = Words();
  QStringList pages;
  for (int sheet = 0; sheet < 6; ++sheet) pages << PageOf(words, sheet);
  EXPECT_EQ(pages, QStringList({"1", "1", "2", "2", "3", "3"}));
  EXPECT_EQ(shownPages, std::vector<int32_t>({3}));  // the screen is left on its last page
  EXPECT_FALSE(ClaimState().PrintFromList);
  EXPECT_TRUE(std::any_of(words.begin(), words.end(), [](const TPdfWord& w) { return w.Page == 4 && w.Text == "461.25"; }));
}

// OpenScreen is not called here, so the record can come from the session. SESSIONCLAIM replaces
// the provider name to make that record recognisable on paper.
TEST_F(PrintDialogFixture, TheClaimSessionsRecordPrintsWhenTheScreenHandsOverNoOther) {
  ClaimSession().ClaimTabOpen = true;
  ClaimSession().Claim = LongClaim(1);
  ClaimSession().Claim.SetBox("edt_01A", "SESSIONCLAIM");
  ClaimSession().PrintFromList = true;
  PrintWithDialog();
  const auto words = Words();
  EXPECT_TRUE(std::any_of(words.begin(), words.end(), [](const TPdfWord& w) { return w.Text == "SESSIONCLAIM"; }));
  EXPECT_FALSE(ClaimSession().PrintFromList);
  // The session's test request prints the pattern and ends with the print.
  ClaimSession().TestPrint = true;
  // Removed so that the X count below cannot be taken from the first job's file.
  QFile::remove(pdf);
  PrintWithDialog();
  EXPECT_FALSE(ClaimSession().TestPrint);
  int xs = 0;
  for (const auto& w : Words()) xs += w.Text.count('X');
  // The pattern puts XXX in every label, so three X per label shows that none was left out.
  EXPECT_EQ(xs, 3 * kHCFALabelCount);
}

// "Properties..." opens the printer's own settings (OK and Cancel), never
// a second print dialog; what OK keeps is what the job's printer gets, and
// Cancel keeps what was there.
TEST_F(PrintDialogFixture, PrinterPropertiesAreKeptForThePrintJob) {
  TdlgHCFAPrint dialog;
  dialog.show();
  int shown = 0;
  QPageSize::PageSizeId offered = QPageSize::Custom;
  bool accept = true;
  // Takes the place of the printer's own dialog. It notes the page size it was offered before
  // setting Legal, and its return value plays OK (true) or Cancel (false).
  dialog.ShowPrinterProperties = [&](QPrinter& printer) {
    ++shown;
    offered = printer.pageLayout().pageSize().id();
    printer.setPageSize(QPageSize(QPageSize::Legal));
    return accept;
  };
  dialog.btnPrintProp->click();  // the PDF entry has no printer properties
  EXPECT_EQ(shown, 0);
  // The new entry goes in front of the PDF entry and still has to be selected, since inserting an
  // item does not make it the current one.
  dialog.cbPrinters->insertItem(0, "Office");
  dialog.cbPrinters->setCurrentIndex(0);
  dialog.btnPrintProp->click();
  EXPECT_EQ(shown, 1);
  // A newly built printer knows nothing of the dialog, so Legal can reach it only through
  // ApplyPrinterProperties.
  QPrinter job(QPrinterInfo::printerInfo("Office"), QPrinter::HighResolution);
  dialog.ApplyPrinterProperties(job);
  EXPECT_EQ(job.pageLayout().pageSize().id(), QPageSize::Legal);
  EXPECT_EQ(job.pageLayout().orientation(), QPageLayout::Portrait);
  // Opened again it starts from what was kept; Cancel changes nothing.
  accept = false;
  dialog.btnPrintProp->click();
  EXPECT_EQ(offered, QPageSize::Legal);
  QPrinter again(QPrinterInfo::printerInfo("Office"), QPrinter::HighResolution);
  dialog.ApplyPrinterProperties(again);
  EXPECT_EQ(again.pageLayout().pageSize().id(), QPageSize::Legal);
}

TEST_F(PrintDialogFixture, MakeDefaultAndPaperTrayWriteTheIniAsAsked) {
  OpenScreen(LongClaim(1));
  scratch.WriteIni("[Printer]\r\nPaperTray=2000\r\n");
  // Differs from the 2000 in the file, so the checks can tell which source was used: 2000 when the
  // dialog is shown, 7 after OK.
  scratch.PrinterPaperSource = 7;
  PrintWithDialog([](TdlgHCFAPrint& d) {
    EXPECT_EQ(PrintEnvironment().PaperSource, 2000);  // from the file when shown
    d.chkDefault->setChecked(true);
  });
  // Compared byte for byte: PaperTray is replaced where it stands, DefaultName is added at the end
  // of the section, and the CRLF line ends stay.
  EXPECT_EQ(scratch.ReadIni(), "[Printer]\r\nPaperTray=7\r\nDefaultName=PDF File\r\n");
  EXPECT_EQ(PrintEnvironment().PaperSource, 7);
  // The paper source is asked of the printer chosen in the dialog.
  EXPECT_EQ(scratch.AskedPaperSourceOf, QStringList({kPdfPrinterName}));

  // The same source again and no "Make Default": the file is not written.
  const QByteArray before = scratch.ReadIni();
  // With the old PDF gone, its existence at the end proves that the second job printed although
  // the ini file stayed the same.
  QFile::remove(pdf);
  PrintWithDialog();
  EXPECT_EQ(scratch.ReadIni(), before);
  EXPECT_TRUE(QFile::exists(pdf));
}

// Cancel has to clear the test request as a print does; left set, it would turn the next claim
// print into a page of XXX.
TEST_F(PrintDialogFixture, PrintTestThenCancelLeavesTheNextPrintNormal) {
  OpenScreen(LongClaim(1));
  ClaimState().TestPrint = true;
  {
    TdlgHCFAPrint dialog;
    dialog.show();
    dialog.btnCancel->click();
  }
  EXPECT_FALSE(ClaimState().TestPrint);
  PrintWithDialog();
  const auto words = Words();
  EXPECT_TRUE(std::any_of(words.begin(), words.end(), [](const TPdfWord& w) { return w.Text == "PROVIDER"; }));
  EXPECT_FALSE(std::any_of(words.begin(), words.end(), [](const TPdfWord& w) { return w.Text.contains("XXX"); }));
}

TEST_F(PrintDialogFixture, PrintTestPrintsOneTestPageOnTheChosenForm) {
  OpenScreen(LongClaim(45));
  ClaimState().TestPrint = true;
  PrintWithDialog();
  // The claim itself would take 3 pages, so a single page shows that the pattern replaces the
  // claim.
  EXPECT_EQ(PdfPageCount(pdf), 1);
  EXPECT_FALSE(ClaimState().TestPrint);
  int xs = 0;
  for (const auto& w : Words()) xs += w.Text.count('X');
  EXPECT_EQ(xs, 3 * kHCFALabelCount);
  EXPECT_TRUE(PdfImages(pdf).empty());  // pre-printed forms: no picture
}

TEST_F(PrintDialogFixture, CancellingThePdfFileNameKeepsTheDialogOpenAndPrintsNothing) {
  OpenScreen(LongClaim(1));
  TdlgHCFAPrint dialog;
  dialog.show();
  dialog.btnOK->click();  // no file name scripted: cancelled
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.SheetsPrinted(), 0);
  // No ini file exists beforehand, so this shows that a cancelled file name leaves no settings
  // behind.
  EXPECT_FALSE(QFile::exists(scratch.IniPath()));
  dialog.reject();
}

TEST_F(PrintDialogFixture, ClaimListSelectionPrintsFromTheTables) {
  TClaimTestDatabase db(false, "UB04LIST");
  TClaimRecord first = LongClaim(23), second = LongClaim(1);
  first.SetBox("edt_01A", "FIRSTCLAIM");
  second.SetBox("edt_01A", "SECONDCLAIM");
  StoreClaim(db.Db, first, 21);
  StoreClaim(db.Db, second, 22);
  ClaimState().PrintFromList = true;
  // The ids are deliberately not in stored order, because sheets must follow the list: the second
  // claim takes sheet 0 and the 23-line first claim sheets 1 and 2. The entry x12 is no id; it is
  // skipped and named in one message while the others still print.
  ClaimListPrintBuffer() = {QString::number(second.IDPART_A), "x12", QString::number(first.IDPART_A)};
  TdlgHCFAPrint dialog;
  dialog.DatabaseName = db.Db.DatabaseName();
  dialog.show();
  dialogs.FileNames.push_back(pdf);
  dialog.btnOK->click();
  // The buffer outlives the dialog, so it is emptied here to keep these ids out of later tests.
  ClaimListPrintBuffer().clear();
  EXPECT_FALSE(ClaimState().PrintFromList);
  ASSERT_EQ(PdfPageCount(pdf), 3);
  const auto words = Words();
  auto onSheet = [&](int sheet, const QString& text) {
    return std::any_of(words.begin(), words.end(), [&](const TPdfWord& w) { return w.Page == sheet && w.Text == text; });
  };
  EXPECT_TRUE(onSheet(0, "SECONDCLAIM"));
  EXPECT_TRUE(onSheet(1, "FIRSTCLAIM"));
  EXPECT_TRUE(onSheet(2, "FIRSTCLAIM"));
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_TRUE(dialogs.Shown[0].text.contains("x12"));
}

TEST_F(PrintDialogFixture, PrintModeColourAndTheExclusivePrintOnBoxes) {
  // Set before the dialog is constructed, because the check boxes are already expected to be right
  // before it is shown.
  scratch.PrintMode = true;
  scratch.RedImage = false;
  TdlgHCFAPrint dialog;
  EXPECT_TRUE(dialog.chkShowGrid->isChecked());
  EXPECT_FALSE(dialog.chkHideGrid->isChecked());
  dialog.show();
  EXPECT_EQ(dialog.lblPrintOutPut->text(), "Black (gray)");
  // Checking one box clears the other, but clearing a box does not check its partner, so having
  // neither checked is a valid state.
  dialog.chkHideGrid->click();
  EXPECT_FALSE(dialog.chkShowGrid->isChecked());
  dialog.chkHideGrid->click();  // clearing a box changes nothing else
  EXPECT_FALSE(dialog.chkShowGrid->isChecked());
  EXPECT_FALSE(dialog.chkHideGrid->isChecked());
  EXPECT_EQ(dialog.windowTitle(), "Print UB04 - CMS-1450");
  EXPECT_EQ(dialog.spnCopies->maximum(), 999);
  dialog.reject();
}

TEST_F(PrintDialogFixture, BothPrintOnBoxesClearedPrintOnBlankPaperInTheSettingsColour) {
  OpenScreen(LongClaim(23));
  scratch.RedImage = false;
  PrintWithDialog([](TdlgHCFAPrint& d) {
    d.chkHideGrid->click();  // cleared: neither box checked
    EXPECT_FALSE(d.chkShowGrid->isChecked());
  });
  const auto images = PdfImages(pdf);
  // 23 lines fill 2 pages, and each carries its own form picture.
  ASSERT_EQ(images.size(), 2u);  // one picture per page
  for (const auto& image : images) {
    EXPECT_EQ(image.Width, 2522);  // the black-and-gray picture
    EXPECT_EQ(image.Height, 3261);
  }
}

TEST_F(PrintDialogFixture, FormPrinterSettingsOpensOnTheDialogsSettings) {
  scratch.WriteIni("[HCFAPos]\nX=4\n");
  TdlgHCFAPrint dialog;
  dialog.show();
  THCFAPrintSettings* seen = nullptr;
  dialog.ShowSettingsDialog = [&](THCFAPrintSettings& s) { seen = &s; };
  dialog.btnFormProp->click();
  // Compares addresses: the settings dialog has to work on the print dialog's own object, not on a
  // copy, or its changes would not reach the job.
  ASSERT_EQ(seen, dialog.Settings());
  EXPECT_EQ(seen->FOffsetX, 4);
  dialog.reject();
}

TEST(OutputModules, ThePrintDialogIsTheShellsPrintService) {
  // Emptied first, so that a registration made earlier in the same run cannot make the test pass.
  ClaimServices().ShowPrintDialog = nullptr;
  RegisterOutputModules();
  EXPECT_TRUE(bool(ClaimServices().ShowPrintDialog));
}

}  // namespace
