/*
 * Builds and runs the dialog that edits the print shifts, the vertical spacing and the text font.
 * While it is open, the widgets hold the working values: the panels' text holds the numbers and
 * lblFont's own font holds the chosen font. ShowSettings copies the settings object into the
 * widgets, the step buttons and the font picker change only the widgets, and StoreSettings copies
 * them back on OK. Cancel therefore leaves the settings object as it was. Preview rectangles on a
 * drawn sheet follow the panel values and must be placed again after each change.
 */
#include "app/output/HCFASettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "app/output/HCFAPrintSettings.h"
#include "app/output/HCFAReport.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/Dialogs.h"
#include "app/shell/OwnFiles.h"

namespace {

// The text of this label is the stored number, which PanelValue reads back. It starts at "0" so
// that it is a valid number before the settings are shown.
QLabel* NewValuePanel(QWidget* parent, const char* name, int x, int y) {
  auto* panel = new QLabel(QStringLiteral("0"), parent);
  panel->setObjectName(QLatin1String(name));
  panel->setAlignment(Qt::AlignCenter);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  panel->setGeometry(x, y, 40, 22);
  return panel;
}

// The default width of 22 makes the square step buttons; the buttons with words pass their own
// width.
QPushButton* NewButton(QWidget* parent, const char* name, const QString& text, const QString& hint, int x, int y,
                       int w = 22) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  button->setToolTip(hint);
  button->setGeometry(x, y, w, 22);
  return button;
}

// A settings file may hold shifts outside the range of the step buttons, so loaded values are
// brought into the range the report applies.
int Clamp(int value) { return std::clamp(value, -kHCFAMaxStep, kHCFAMaxStep); }

}  // namespace

// The dialog keeps a reference to `settings`, so the object must outlive it. The widgets have
// parents, and Qt deletes them along with the dialog.
TdlgHCFASettings::TdlgHCFASettings(THCFAPrintSettings& settings, QWidget* parent)
    : QDialog(parent), FSettings(settings) {
  setObjectName(QStringLiteral("dlgHCFASettings"));
  setWindowTitle(QStringLiteral("UB04 - CMS-1450 Form / Printer Settings"));
  setFixedSize(560, 470);

  GroupBox1 = new QGroupBox(QStringLiteral("Text Alignment"), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(8, 8, 544, 370);
  Shape1 = new QFrame(GroupBox1);
  Shape1->setObjectName(QStringLiteral("Shape1"));
  Shape1->setGeometry(75, 64, 217, 294);
  Shape1->setStyleSheet(QStringLiteral("background: #808080;"));
  Shape2 = new QFrame(GroupBox1);
  Shape2->setObjectName(QStringLiteral("Shape2"));
  Shape2->setGeometry(71, 60, 217, 293);
  Shape2->setStyleSheet(QStringLiteral("background: white; border: 1px solid black;"));
  pnlAllText = new QLabel(QStringLiteral("All Text"), GroupBox1);
  pnlAllText->setObjectName(QStringLiteral("pnlAllText"));
  pnlAllText->setAlignment(Qt::AlignCenter);
  pnlAllText->setStyleSheet(QStringLiteral("background: #EBEBEB; border: 1px solid black;"));
  // A child of pnlAllText, so its position counts from that rectangle and it moves along with it.
  pnlCarrText = new QLabel(QStringLiteral("Carrier Text"), pnlAllText);
  pnlCarrText->setObjectName(QStringLiteral("pnlCarrText"));
  pnlCarrText->setGeometry(kCarrTextLeft, kCarrTextTop, 56, 30);
  pnlCarrText->hide();

  Label2 = new QLabel(QStringLiteral("All Text"), GroupBox1);
  Label2->setObjectName(QStringLiteral("Label2"));
  // Label3 takes this bold copy too, so both headings match whatever font the dialog started with.
  QFont bold = Label2->font();
  bold.setBold(true);
  Label2->setFont(bold);
  Label2->setGeometry(320, 30, 200, 20);
  pnlFormHorz = NewValuePanel(GroupBox1, "pnlFormHorz", 370, 56);
  btnFormHorzDec = NewButton(GroupBox1, "btnFormHorzDec", QStringLiteral("<"), QStringLiteral("Move Left"), 344, 56);
  btnFormHorzInc = NewButton(GroupBox1, "btnFormHorzInc", QStringLiteral(">"), QStringLiteral("Move Right"), 414, 56);
  pnlFormVert = NewValuePanel(GroupBox1, "pnlFormVert", 370, 90);
  btnFormVertDec = NewButton(GroupBox1, "btnFormVertDec", QStringLiteral("^"), QStringLiteral("Move Up"), 344, 90);
  btnFormVertInc = NewButton(GroupBox1, "btnFormVertInc", QStringLiteral("v"), QStringLiteral("Move Down"), 414, 90);

  Label3 = new QLabel(QStringLiteral("Vertical spacing (All Text)"), GroupBox1);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label3->setFont(bold);
  Label3->setGeometry(320, 140, 210, 20);
  Label4 = new QLabel(QStringLiteral("Expand"), GroupBox1);
  Label4->setObjectName(QStringLiteral("Label4"));
  Label4->setGeometry(300, 168, 44, 22);
  pnlVertSpace = NewValuePanel(GroupBox1, "pnlVertSpace", 370, 168);
  // In this row the plus button stands on the left, beside "Expand", while the shift rows have
  // their minus step on the left. Swapping the positions would part the buttons from their
  // captions.
  btnSpaceInc = NewButton(GroupBox1, "btnSpaceInc", QStringLiteral("+"), QStringLiteral("Expand Vertical Spacing"), 344, 168);
  btnSpaceDec = NewButton(GroupBox1, "btnSpaceDec", QStringLiteral("-"), QStringLiteral("Contract Vertical Spacing"), 414, 168);
  Label5 = new QLabel(QStringLiteral("Contract"), GroupBox1);
  Label5->setObjectName(QStringLiteral("Label5"));
  Label5->setGeometry(440, 168, 60, 22);

  // The carrier-text shift: kept in the file, applied to nothing, hidden.
  Label1 = new QLabel(QStringLiteral("Carrier Text"), GroupBox1);
  Label1->setObjectName(QStringLiteral("Label1"));
  pnlCarrHorz = NewValuePanel(GroupBox1, "pnlCarrHorz", 370, 220);
  pnlCarrVert = NewValuePanel(GroupBox1, "pnlCarrVert", 370, 250);
  btnCarrHorzDec = NewButton(GroupBox1, "btnCarrHorzDec", QStringLiteral("<"), QStringLiteral("Move Left"), 344, 220);
  btnCarrHorzInc = NewButton(GroupBox1, "btnCarrHorzInc", QStringLiteral(">"), QStringLiteral("Move Right"), 414, 220);
  btnCarrVertDec = NewButton(GroupBox1, "btnCarrVertDec", QStringLiteral("^"), QStringLiteral("Move Up"), 344, 250);
  btnCarrVertInc = NewButton(GroupBox1, "btnCarrVertInc", QStringLiteral("v"), QStringLiteral("Move Down"), 414, 250);
  // Hidden, but not idle: ShowSettings fills the two panels and StoreSettings reads them back, so
  // a carrier shift already in the settings survives an OK, within the 35-step range.
  for (QWidget* w : std::initializer_list<QWidget*>{Label1, pnlCarrHorz, pnlCarrVert, btnCarrHorzDec, btnCarrHorzInc,
                                                    btnCarrVertDec, btnCarrVertInc})
    w->hide();

  lblClipNote = new QLabel(QStringLiteral("Each step moves the text 0.02 inch. Text moved past the printable area of "
                                          "the sheet is cut off at its edge."),
                           GroupBox1);
  lblClipNote->setObjectName(QStringLiteral("lblClipNote"));
  lblClipNote->setWordWrap(true);
  lblClipNote->setGeometry(310, 290, 220, 60);

  GroupBox2 = new QGroupBox(QStringLiteral("Bottom Row Text Adjustment"), this);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  cbBottomRow = new QComboBox(GroupBox2);
  cbBottomRow->setObjectName(QStringLiteral("cbBottomRow"));
  // The position in this list is the number stored in FBottomRowOption, so entries must keep their
  // order and new ones belong at the end.
  cbBottomRow->addItems({QStringLiteral("Default"), QStringLiteral("Reduced Font"), QStringLiteral("Reduced Spacing"),
                         QStringLiteral("Reduced Font & Reduced Spacing")});
  // The hidden combo box still carries the stored option from loading to saving.
  GroupBox2->hide();

  grpFont = new QGroupBox(QStringLiteral("Text Font"), this);
  grpFont->setObjectName(QStringLiteral("grpFont"));
  grpFont->setGeometry(8, 384, 340, 56);
  lblFont = new QLabel(grpFont);
  lblFont->setObjectName(QStringLiteral("lblFont"));
  lblFont->setGeometry(10, 22, 240, 26);
  btnFont = new QPushButton(QStringLiteral("Modify"), grpFont);
  btnFont->setObjectName(QStringLiteral("btnFont"));
  btnFont->setGeometry(256, 22, 72, 26);

  btnOK = NewButton(this, "btnOK", QStringLiteral("OK"), QString(), 360, 392, 90);
  btnOK->setDefault(true);
  btnCancel = NewButton(this, "btnCancel", QStringLiteral("Cancel"), QString(), 460, 392, 90);
  btnHelp = NewButton(this, "btnHelp", QStringLiteral("Help"), QString(), 460, 420, 90);
  btnRestore = NewButton(this, "btnRestore", QStringLiteral("Restore Defaults"), QString(), 8, 444, 130);
  btnRestoreSaved = NewButton(this, "btnRestoreSaved", QStringLiteral("Restore Saved"), QString(), 144, 444, 130);
  chkSaveDefault = new QCheckBox(QStringLiteral("Save all settings"), this);
  chkSaveDefault->setObjectName(QStringLiteral("chkSaveDefault"));
  // The box is hidden and checked, so OK writes the file unless code clears the check.
  chkSaveDefault->setChecked(true);
  chkSaveDefault->hide();

  connect(btnFormHorzDec, &QPushButton::clicked, this, [this] { btnFormHorzDecClick(); });
  connect(btnFormHorzInc, &QPushButton::clicked, this, [this] { btnFormHorzIncClick(); });
  connect(btnFormVertDec, &QPushButton::clicked, this, [this] { btnFormVertDecClick(); });
  connect(btnFormVertInc, &QPushButton::clicked, this, [this] { btnFormVertIncClick(); });
  connect(btnCarrHorzDec, &QPushButton::clicked, this, [this] { btnCarrHorzDecClick(); });
  connect(btnCarrHorzInc, &QPushButton::clicked, this, [this] { btnCarrHorzIncClick(); });
  connect(btnCarrVertDec, &QPushButton::clicked, this, [this] { btnCarrVertDecClick(); });
  connect(btnCarrVertInc, &QPushButton::clicked, this, [this] { btnCarrVertIncClick(); });
  connect(btnSpaceDec, &QPushButton::clicked, this, [this] { btnSpaceDecClick(); });
  connect(btnSpaceInc, &QPushButton::clicked, this, [this] { btnSpaceIncClick(); });
  connect(btnFont, &QPushButton::clicked, this, [this] { btnFontClick(); });
  connect(btnRestore, &QPushButton::clicked, this, [this] { btnRestoreClick(); });
  connect(btnRestoreSaved, &QPushButton::clicked, this, [this] { btnRestoreSavedClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
  // Goes straight to reject without StoreSettings, which is what keeps the edits out of the
  // settings object.
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });

  // Held in a function member, so the font picker can be replaced. It takes the current font,
  // changes it only on acceptance, and returns false when the user cancels.
  ChooseFont = [this](QFont& font) {
    QFontDialog dialog(font, this);
    dialog.setOption(QFontDialog::ScalableFonts);
    dialog.setWindowTitle(QStringLiteral("Font"));
    if (dialog.exec() != QDialog::Accepted) return false;
    font = dialog.selectedFont();
    // Keeps the size between 4 and 16 pt: a choice of 24 becomes 16. A font sized in pixels
    // reports -1 and becomes 4.
    font.setPointSize(std::clamp(font.pointSize(), 4, 16));
    return true;
  };
  // Comes last because it writes into the panels, the combo box, the font label and the previews,
  // which must all exist.
  ShowSettings();
}

// toInt gives 0 for empty or non-numeric text, so a panel without a number counts as no shift.
int TdlgHCFASettings::PanelValue(const QLabel* panel) { return panel->text().trimmed().toInt(); }

QFont TdlgHCFASettings::CurrentFont() const { return lblFont->font(); }

// `down` subtracts one, which means left, up or tighter, since the report adds positive shifts to
// its left and top margins. An empty panel becomes "0" without taking the step.
void TdlgHCFASettings::StepValue(QLabel* panel, bool down) {
  const QString t = panel->text().trimmed();
  if (t.isEmpty()) {
    panel->setText(QStringLiteral("0"));
    return;
  }
  const int v = t.toInt() + (down ? -1 : 1);
  // A step past the limit is dropped, not wrapped: at 35 a further increase gives 36 and the panel
  // keeps 35.
  if (std::abs(v) <= kHCFAMaxStep) panel->setText(QString::number(v));
}

// The order matters, because PlacePreviews reads the panel's text and would otherwise show the
// value before the step.
void TdlgHCFASettings::StepAndMove(QLabel* panel, bool down) {
  StepValue(panel, down);
  PlacePreviews();
}

// Draws one pixel for each step, a picture of the direction and not a scale drawing. A horizontal
// shift of 5 with a spacing of -3 puts the rectangle 5 pixels to the right and makes it 3 shorter
// at the bottom, its top staying in place.
void TdlgHCFASettings::PlacePreviews() {
  pnlAllText->setGeometry(kAllTextLeft + PanelValue(pnlFormHorz), kAllTextTop + PanelValue(pnlFormVert), kAllTextWidth,
                          kAllTextHeight + PanelValue(pnlVertSpace));
  pnlCarrText->move(kCarrTextLeft + PanelValue(pnlCarrHorz), kCarrTextTop + PanelValue(pnlCarrVert));
}

// The label's font is the value that CurrentFont returns and StoreSettings saves; the text is only
// its description, such as "12 pt  Arial". Setting the text alone would not change what is saved.
void TdlgHCFASettings::SetLabelFont(const QFont& font) {
  lblFont->setFont(font);
  lblFont->setText(QString::number(font.pointSize()) + QStringLiteral(" pt  ") + font.family());
}

// Values out of range are shown at the limit, and OK then stores what is shown: a shift of 50 in
// the settings appears as 35 and is saved as 35. The settings object itself is not changed here.
void TdlgHCFASettings::ShowSettings() {
  pnlFormHorz->setText(QString::number(Clamp(FSettings.FOffsetX)));
  pnlFormVert->setText(QString::number(Clamp(FSettings.FOffsetY)));
  pnlCarrHorz->setText(QString::number(Clamp(FSettings.FCarrX)));
  pnlCarrVert->setText(QString::number(Clamp(FSettings.FCarrY)));
  pnlVertSpace->setText(QString::number(Clamp(FSettings.FVertSpace)));
  // Keeps a stored option within the list; an index of -1 would leave the combo box with no entry
  // selected, and StoreSettings would save that.
  cbBottomRow->setCurrentIndex(std::clamp(FSettings.FBottomRowOption, 0, cbBottomRow->count() - 1));
  SetLabelFont(FSettings.FFont);
  PlacePreviews();
}

// Changes the screen only; the settings object and its file keep their values until OK.
void TdlgHCFASettings::RestoreDefaults() {
  for (QLabel* panel : {pnlFormHorz, pnlFormVert, pnlCarrHorz, pnlCarrVert, pnlVertSpace})
    panel->setText(QStringLiteral("0"));
  cbBottomRow->setCurrentIndex(0);
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(10);
  SetLabelFont(font);
  // Replaces the description that SetLabelFont just wrote. The font itself stays Arial 10 pt, and
  // that is what is saved.
  lblFont->setText(QStringLiteral("10 pt  ARIAL"));
  PlacePreviews();
}

void TdlgHCFASettings::btnFontClick() {
  // Works on a copy, so a cancelled choice leaves the label's font alone. With no ChooseFont set,
  // the click does nothing.
  QFont font = CurrentFont();
  if (ChooseFont && ChooseFont(font)) SetLabelFont(font);
}

// Copies the widgets into the settings object and writes no file; btnOKClick decides about that.
void TdlgHCFASettings::StoreSettings() {
  FSettings.FOffsetX = PanelValue(pnlFormHorz);
  FSettings.FOffsetY = PanelValue(pnlFormVert);
  FSettings.FCarrX = PanelValue(pnlCarrHorz);
  FSettings.FCarrY = PanelValue(pnlCarrVert);
  FSettings.FVertSpace = PanelValue(pnlVertSpace);
  FSettings.FBottomRowOption = cbBottomRow->currentIndex();
  const QFont font = CurrentFont();
  // Built anew from family, size, bold and italic, so other traits picked in the font dialog, such
  // as underline or strikeout, are not carried into the settings.
  FSettings.FFont = QFont(font.family());
  FSettings.FFont.setPointSize(font.pointSize());
  FSettings.FFont.setBold(font.bold());
  FSettings.FFont.setItalic(font.italic());
}

void TdlgHCFASettings::btnOKClick() {
  // A write the file refuses is told once and stops nothing: the settings
  // object holds the new values, and the print dialog prints with them.
  StoreSettings();
  // Must follow StoreSettings, or the file would get the values from before the edit.
  if (chkSaveDefault->isChecked()) FSettings.SavePrintSettings();
  accept();
}

void TdlgHCFASettings::btnHelpClick() {
  const QString help = ExecutableFolder() + QStringLiteral("/printerhelp.pdf");
  // The document is opened only when DocumentThere returns true for it; the dialog is passed along
  // as its parent.
  if (DocumentThere(this, QStringLiteral("The printer settings guide"), help)) Dialogs().OpenWithShell(help);
}
