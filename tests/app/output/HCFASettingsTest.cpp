/*
 * Works the form settings dialog through its buttons and checks the numbers shown, the preview
 * panel and what is saved. The dialog edits values of its own, shown in its panels, and the
 * preview moves or stretches with them. Only OK carries them over to the settings object and the
 * ini file; Cancel leaves both as they were. The font chooser is replaced by a function in the
 * test, and messages and opened files are recorded by the scripted dialogs.
 */
#include "app/output/HCFASettings.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "OutputTestUtil.h"
#include "app/output/HCFAPrintSettings.h"
#include "ScriptedDialogs.h"

namespace {

struct SettingsDialogFixture : ::testing::Test {
  TOutputScratch scratch;
  TScriptedDialogs dialogs;

  // The place of the preview text when both offsets are 0; tests add the expected offset to it.
  static QPoint Home() { return {TdlgHCFASettings::kAllTextLeft, TdlgHCFASettings::kAllTextTop}; }
  // One click is one step, so the number of clicks is the distance unless a limit stops it.
  static void Press(QPushButton* button, int times) {
    for (int i = 0; i < times; ++i) button->click();
  }
};

TEST_F(SettingsDialogFixture, StepsStayWithinLimitsAndThePreviewFollowsTheValue) {
  // The dialog works on this object by reference, so it is declared first and outlives the dialog.
  THCFAPrintSettings settings(scratch.IniPath());
  TdlgHCFASettings dialog(settings);
  EXPECT_EQ(dialog.windowTitle(), "UB04 - CMS-1450 Form / Printer Settings");
  Press(dialog.btnFormHorzInc, 5);
  EXPECT_EQ(dialog.pnlFormHorz->text(), "5");
  EXPECT_EQ(dialog.pnlAllText->pos(), Home() + QPoint(5, 0));
  Press(dialog.btnFormHorzDec, 5);
  EXPECT_EQ(dialog.pnlFormHorz->text(), "0");
  EXPECT_EQ(dialog.pnlAllText->pos(), Home());  // back home with the value
  // Five clicks more than the limit: the value stops at 35 and the preview stops with it.
  Press(dialog.btnFormVertInc, 40);
  EXPECT_EQ(dialog.pnlFormVert->text(), "35");
  EXPECT_EQ(dialog.pnlAllText->pos(), Home() + QPoint(0, 35));
  Press(dialog.btnSpaceDec, 36);
  EXPECT_EQ(dialog.pnlVertSpace->text(), "-35");
  EXPECT_EQ(dialog.pnlAllText->height(), TdlgHCFASettings::kAllTextHeight - 35);
  // One step up from -35 gives -34 at once, so the extra click made at the limit was not
  // remembered.
  Press(dialog.btnSpaceInc, 1);
  EXPECT_EQ(dialog.pnlAllText->height(), TdlgHCFASettings::kAllTextHeight - 34);
  // A blank panel has no number to step from; StepValue then shows 0 and not a value one step
  // away.
  dialog.pnlFormHorz->setText("  ");
  dialog.StepValue(dialog.pnlFormHorz, false);
  EXPECT_EQ(dialog.pnlFormHorz->text(), "0");
}

TEST_F(SettingsDialogFixture, FileValuesOutOfRangeAreShownClampedAndCanBeStepped) {
  scratch.WriteIni("[HCFAPos]\nX=80\nY=-36\n[VertSpace]\nValue=10\n[BottomRowOption]\nValue=9\n");
  THCFAPrintSettings settings(scratch.IniPath());
  TdlgHCFASettings dialog(settings);
  EXPECT_EQ(dialog.pnlFormHorz->text(), "35");
  EXPECT_EQ(dialog.pnlFormVert->text(), "-35");
  EXPECT_EQ(dialog.pnlAllText->pos(), Home() + QPoint(35, -35));
  EXPECT_EQ(dialog.pnlAllText->height(), TdlgHCFASettings::kAllTextHeight + 10);
  // The step starts from the clamped 35 and not from the 80 in the file, so a single click already
  // shows a change.
  dialog.btnFormHorzDec->click();
  EXPECT_EQ(dialog.pnlFormHorz->text(), "34");
  // The file's 9 is brought down to index 3, so the box still has a valid choice selected.
  EXPECT_EQ(dialog.cbBottomRow->currentIndex(), 3);
  EXPECT_FALSE(dialog.lblClipNote->text().isEmpty());
}

TEST_F(SettingsDialogFixture, RestoreDefaultsThenCancelOrOk) {
  scratch.WriteIni("[Printer]\r\nDefaultName=P1\r\nPaperTray=7\r\n[HCFAPos]\r\nX=4\r\nY=3\r\n[Font]\r\nDefaultFace=Courier New\r\n"
                   "DefaultSize=12\r\nDefaultBold=1\r\n");
  const QByteArray original = scratch.ReadIni();
  THCFAPrintSettings settings(scratch.IniPath());
  {
    // Lives in its own block so that this cancelled dialog is gone before a second one opens on
    // the same settings.
    TdlgHCFASettings dialog(settings);
    EXPECT_EQ(dialog.lblFont->text(), "12 pt  Courier New");
    dialog.btnRestore->click();
    EXPECT_EQ(dialog.lblFont->text(), "10 pt  ARIAL");
    EXPECT_EQ(dialog.pnlAllText->pos(), Home());
    dialog.btnCancel->click();
  }
  // Restoring the defaults changes just what the dialog shows; after Cancel neither the file nor
  // the object may differ.
  EXPECT_EQ(scratch.ReadIni(), original);
  EXPECT_EQ(settings.FOffsetX, 4);
  TdlgHCFASettings dialog(settings);
  dialog.btnRestore->click();
  dialog.btnOK->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Read anew from the file, so the checks cover what was written to disk and not what the first
  // object holds in memory.
  THCFAPrintSettings saved(scratch.IniPath());
  EXPECT_EQ(saved.FOffsetX, 0);
  EXPECT_EQ(saved.FOffsetY, 0);
  EXPECT_EQ(saved.FVertSpace, 0);
  EXPECT_EQ(saved.FBottomRowOption, 0);
  EXPECT_EQ(saved.FFont.family(), "Arial");
  EXPECT_EQ(saved.FFont.pointSize(), 10);
  EXPECT_FALSE(saved.FFont.bold());
  EXPECT_EQ(saved.FDefaultName, "P1");  // [Printer] untouched
  EXPECT_EQ(saved.FPaperTray, 7);
  // The section order is kept as well: [Printer] stays first with its values, and the zero offsets
  // replace 4 and 3 in place.
  EXPECT_TRUE(scratch.ReadIni().startsWith("[Printer]\r\nDefaultName=P1\r\nPaperTray=7\r\n[HCFAPos]\r\nX=0\r\nY=0\r\n"));
}

TEST_F(SettingsDialogFixture, RestoreSavedShowsTheSettingsObject) {
  scratch.WriteIni("[HCFAPos]\nX=10\n");
  THCFAPrintSettings settings(scratch.IniPath());
  TdlgHCFASettings dialog(settings);
  EXPECT_EQ(dialog.pnlAllText->pos(), Home() + QPoint(10, 0));
  Press(dialog.btnFormHorzDec, 3);
  dialog.btnRestore->click();
  // The value goes from 10 to 7 by steps, then to 0 by the defaults, and back to 10 from the
  // settings object.
  dialog.btnRestoreSaved->click();
  EXPECT_EQ(dialog.pnlFormHorz->text(), "10");
  EXPECT_EQ(dialog.pnlAllText->pos(), Home() + QPoint(10, 0));
  dialog.reject();
}

TEST_F(SettingsDialogFixture, FontDialogStartsFromTheCurrentFontAndCancelKeepsIt) {
  scratch.WriteIni("[Font]\nDefaultFace=Courier New\nDefaultSize=9\nDefaultItalic=1\n");
  THCFAPrintSettings settings(scratch.IniPath());
  TdlgHCFASettings dialog(settings);
  QFont offered;
  // Copies the font it is offered and returns false, which counts as Cancel, so the label must
  // keep showing the old font.
  dialog.ChooseFont = [&](QFont& font) {
    offered = font;
    return false;
  };
  dialog.btnFont->click();
  EXPECT_EQ(offered.family(), "Courier New");
  EXPECT_EQ(offered.pointSize(), 9);
  EXPECT_TRUE(offered.italic());
  EXPECT_EQ(dialog.lblFont->text(), "9 pt  Courier New");
  dialog.ChooseFont = [](QFont& font) {
    // A new font without italic, to show that the chosen font replaces the old one whole and that
    // italic from the file does not linger.
    font = QFont("Arial");
    font.setPointSize(14);
    font.setBold(true);
    return true;
  };
  dialog.btnFont->click();
  EXPECT_EQ(dialog.lblFont->text(), "14 pt  Arial");
  dialog.btnOK->click();
  EXPECT_EQ(settings.FFont.pointSize(), 14);
  EXPECT_TRUE(settings.FFont.bold());
  EXPECT_FALSE(settings.FFont.italic());
  EXPECT_TRUE(scratch.ReadIni().contains("DefaultFace=Arial"));
}

TEST_F(SettingsDialogFixture, HelpOpensThePrinterGuideOrSaysWhichFileIsMissing) {
  THCFAPrintSettings settings(scratch.IniPath());
  TdlgHCFASettings dialog(settings);
  dialog.btnHelp->click();
  // With the guide missing nothing is opened, and the one message gives the full path.
  EXPECT_TRUE(dialogs.Opened.isEmpty());
  ASSERT_EQ(dialogs.Shown.size(), 1u);
  EXPECT_TRUE(dialogs.Shown[0].text.contains(scratch.Path("printerhelp.pdf"))) << dialogs.Shown[0].text.toStdString();
  QFile help(scratch.Path("printerhelp.pdf"));
  ASSERT_TRUE(help.open(QIODevice::WriteOnly));
  // The file stays empty, as its existence is enough for the dialog to open it.
  help.close();
  dialog.btnHelp->click();
  EXPECT_EQ(dialogs.Opened, QStringList({scratch.Path("printerhelp.pdf")}));
}

}  // namespace
