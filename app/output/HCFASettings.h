// TdlgHCFASettings, "UB04 - CMS-1450 Form / Printer Settings": lines the
// printed text up with the boxes of a pre-printed form. The user shifts all
// text left, right, up or down (0.02 inch a step), widens or narrows its
// vertical spacing and chooses its font; a miniature page shows the shifts.
// OK copies the values into the print dialog's settings object and writes
// them to "HCFAPos.ini" at once; Cancel discards them. A file that cannot
// be written keeps nothing from closing: the clerk is told once, and the
// print dialog prints with the values on screen (HCFAPrintSettings.h).
//
// Values stay within -35 to 35: a step at a limit changes nothing, and a
// value beyond the range read from the file is shown clamped into it (so
// the buttons can step it). The miniature moves one pixel per step and its
// height changes one pixel per spacing step, so it always shows the values
// as they stand. The font dialog opens on the font shown. A note says that
// text shifted past the printable area of the sheet is cut off there.
#pragma once

#include <QDialog>
#include <QFont>

#include <functional>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QCheckBox;
class THCFAPrintSettings;

class TdlgHCFASettings : public QDialog {
 public:
  // Keeps `settings` (not owned) and shows its values.
  explicit TdlgHCFASettings(THCFAPrintSettings& settings, QWidget* parent = nullptr);

  // One step of a value panel (clamped to -35..35); empty text becomes "0".
  void StepValue(QLabel* panel, bool down);
  void RestoreDefaults();
  void ShowSettings();
  void StoreSettings();

  void btnFormHorzDecClick() { StepAndMove(pnlFormHorz, true); }
  void btnFormHorzIncClick() { StepAndMove(pnlFormHorz, false); }
  void btnFormVertDecClick() { StepAndMove(pnlFormVert, true); }
  void btnFormVertIncClick() { StepAndMove(pnlFormVert, false); }
  void btnCarrHorzDecClick() { StepAndMove(pnlCarrHorz, true); }
  void btnCarrHorzIncClick() { StepAndMove(pnlCarrHorz, false); }
  void btnCarrVertDecClick() { StepAndMove(pnlCarrVert, true); }
  void btnCarrVertIncClick() { StepAndMove(pnlCarrVert, false); }
  void btnSpaceDecClick() { StepAndMove(pnlVertSpace, true); }
  void btnSpaceIncClick() { StepAndMove(pnlVertSpace, false); }
  void btnFontClick();
  void btnRestoreClick() { RestoreDefaults(); }
  void btnRestoreSavedClick() { ShowSettings(); }
  void btnOKClick();
  void btnHelpClick();

  // The value a panel shows.
  static int PanelValue(const QLabel* panel);
  // The font the text prints in (lblFont's).
  QFont CurrentFont() const;

  // How the font is chosen: the platform's font dialog on `font`, sizes 4
  // to 16 points; false when the user cancels. Tests replace it.
  std::function<bool(QFont& font)> ChooseFont;

  QGroupBox* GroupBox1;
  QLabel *Label2, *Label3, *Label4, *Label5, *lblClipNote;
  QFrame *Shape1, *Shape2;
  QLabel* pnlAllText;
  QLabel *pnlFormHorz, *pnlFormVert, *pnlVertSpace;
  QPushButton *btnFormHorzDec, *btnFormHorzInc, *btnFormVertDec, *btnFormVertInc, *btnSpaceInc, *btnSpaceDec;
  QLabel *Label1, *pnlCarrText, *pnlCarrHorz, *pnlCarrVert;
  QPushButton *btnCarrHorzDec, *btnCarrHorzInc, *btnCarrVertDec, *btnCarrVertInc;
  QGroupBox* GroupBox2;
  QComboBox* cbBottomRow;
  QGroupBox* grpFont;
  QLabel* lblFont;
  QPushButton* btnFont;
  QPushButton *btnOK, *btnCancel, *btnHelp, *btnRestore, *btnRestoreSaved;
  QCheckBox* chkSaveDefault;

  // Home positions and size of the previews, in pixels.
  static constexpr int kAllTextLeft = 86, kAllTextTop = 72, kAllTextWidth = 185, kAllTextHeight = 269;
  static constexpr int kCarrTextLeft = 124, kCarrTextTop = 4;

 private:
  void StepAndMove(QLabel* panel, bool down);
  // Places the previews where the panels' values put them.
  void PlacePreviews();
  void SetLabelFont(const QFont& font);

  THCFAPrintSettings& FSettings;
};
