// The two UB-04 reports: TqrHCFAForm prints a claim page as plain text onto
// the pre-printed UB-04 form, TqrHCFAForm2 onto blank paper over a picture
// of the form. Both are one band of 434 labels (HCFALayout.h) on a Letter
// sheet, drawn by the report layer (platform/report/KRVReport.h).
//
// One instance prints one job. Before the first band the report reads
// "HCFAPos.ini" (ApplyPrintSettings; the print dialog's own values when the
// file could not take them, HeldSettings): the shifts move the margins by 0.02
// inch a step, [VertSpace] stretches the label tops from the band's top by
// Value/160, and every label takes the settings font. Before every band it
// either fills the alignment test pattern ("XXX" in every label, once per
// ClaimState().TestPrint) or fills the labels from its source's current page.
//
// The shifts applied are kept within -35 to 35 steps, the range the
// settings dialog offers, whatever the file holds, and text that still
// falls outside the printable area is cut off at it rather than sent off
// the sheet. A page whose amount (a box, a line's charge, a total) is wider
// than its box at the form's design type is not printed, rather than
// printed over the next box; Problems names the box. Every other value
// prints inside its box and on the sheet (HCFALabelRoom.h): as built where
// it fits, else narrower, else cut at the box's edge, and Problems names
// each box whose value was cut, with what printed. The test pattern prints
// as built.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "app/output/HCFALayout.h"
#include "app/output/HCFAPrintSettings.h"
#include "platform/report/KRVReport.h"

class QPrinter;

// The shifts the report applies and the settings dialog offers.
constexpr int kHCFAMaxStep = 35;

// One page of one claim, as the fill writes it onto the labels.
struct THCFAPage {
  // The value of one box label (its column and screen control in the field
  // map); null: every box prints empty.
  std::function<QString(const THCFAFieldSpec& field)> Box;
  // From the claim tables: the birth date loses its slashes and the line
  // amounts are cut to 25 characters after formatting.
  bool FromDatabase = false;
  // False when the page has no service-line rows at all: the line slots and
  // the line-23 page labels print empty (ClearLineLabels).
  bool HasLines = true;
  // The page's lines in slot order, columns FL42 to FL49 as stored (the
  // amounts as text, before formatting). More than 22 is an error that the
  // report lists in Problems; only 22 print.
  std::vector<std::array<QString, 8>> Lines;
  QString CurPage, TotPage, CreationDate;
  // The claim as the clerk knows it, when the job prints several (a print
  // from the claim list); messages about the page name it.
  QString ClaimName;
  // The totals to print on this page (raw amount text), or none.
  bool PrintTotals = false;
  QString TotalCharges, TotalNonCovCharges;
};

// Where the pages of a job come from: the claim tables (a selection of
// claims, HCFADatabaseSource.h) or the open claim screen's record.
class IHCFAPrintSource {
 public:
  virtual ~IHCFAPrintSource() = default;
  // Moves to the next page of the job; false when there is none. A claim
  // that cannot be read is skipped with a message in `problems`.
  virtual bool NextPage(QStringList& problems) = 0;
  // The current page. `totalsPerClaim`: the whole claim's totals on its last
  // page only, else each page's own totals on every page (sources that keep
  // their own rule ignore it).
  virtual THCFAPage ReadPage(bool totalsPerClaim) = 0;
};

// The money text of one amount (C locale throughout): zero amounts ("0",
// "00", "0.00", "0,00") print empty, or "0.00" / "0 00" with `zeroDollar`;
// otherwise ".00" is added when there is no point and "0" when one digit
// follows it; without punctuation every "." and "," becomes one blank.
QString FormatPrintAmount(const QString& value, bool showPunctuation, bool zeroDollar);
// A sum as text: the shortest decimal text with up to 15 significant
// digits, "." as the separator, no grouping, no trailing zeros.
QString FloatToText(double value);
// The text without leading and trailing blanks and control characters.
QString TrimControl(const QString& text);

class THCFAReport {
 public:
  virtual ~THCFAReport();
  THCFAReport(const THCFAReport&) = delete;
  THCFAReport& operator=(const THCFAReport&) = delete;

  // Prints the job: the settings, then one page per page of Source (or one
  // page of the labels as they stand when there is no Source).
  void Print(QPrinter& printer);

  void QuickRepBeforePrint();
  void ApplyPrintSettings();
  bool qrbMainBeforePrint();
  void QuickRepApplyPrinterSettings(QPrinter& printer);
  void FillTestPattern(const QString& text = QStringLiteral("XXX"));
  void ClearLineLabels(const QString& text);
  // Fills every label from the source's current page; false when there is
  // no current page, or when an amount of the page is wider than its box
  // (WideAmount, told in Problems): nothing then prints.
  bool FillFromClaim();
  // Gives every label its room (HCFALabelRoom.h), or none (`on` false: the
  // text runs on as built).
  void UseRooms(bool on);
  // The characters an amount label holds at the form's design type.
  int AmountPlaces(const TKRVReportLabel& label) const;
  // The first amount label (boxes, line slots, totals) whose text takes
  // more characters than it holds, as a message naming the box; "" when
  // every amount fits.
  QString WideAmount() const;
  void WritePage(const THCFAPage& page);
  QString FormatAmount(const QString& value) const;

  TKRVReportLabel* Label(const QString& name) const;
  const std::vector<TKRVReportLabel*>& Labels() const { return FLabels; }

  TKRVReport Report;
  bool TotalsPerClaim = false;
  std::unique_ptr<THCFAPrintSettings> PrintSettings;
  bool ShowPunctuation = false;
  IHCFAPrintSource* Source = nullptr;  // not owned
  // "HCFAPos.ini" beside the executable unless set.
  QString SettingsFileName;
  // When set, the job prints with these values instead of the file's: the
  // print dialog's settings that the file could not take (not owned).
  const THCFAPrintSettings* HeldSettings = nullptr;
  // What the job could not print as asked (skipped claims, dropped lines,
  // values cut at their box's edge).
  QStringList Problems;
  // The values the last job cut at their box's edge: the label and what of
  // its value printed, page by page.
  struct TCutValue {
    QString Label, Printed;
  };
  std::vector<TCutValue> CutValues;
  // The paper source handed to the printer by the last job (its low 16
  // bits, signed), and whether the printer offered it.
  int AppliedPaperSource = 0;
  bool PaperSourceSet = false;

 protected:
  THCFAReport(const THCFALabelSpec* layout, double unitsPerInch, double bandWidth, double bandHeight);

 private:
  std::vector<TKRVReportLabel*> FLabels;
  bool FBlankPaper;
  std::vector<double> FBuiltTops;
  std::vector<double> FBuiltSizes;
  bool FHasPage = false;
  // The amount each amount label of the page shows, as the page held it
  // (before the print's own form of it, which may have a blank for the
  // point): the messages quote it.
  QHash<QString, QString> FAmounts;
  // `value` as the amount label `labelName` prints it (FormatAmount),
  // noted in FAmounts.
  QString AmountCaption(const QString& labelName, const QString& value);
  // The labels whose value was cut on the page being printed (band order),
  // with what printed, and how messages name that page.
  std::vector<std::pair<QString, QString>> FCut;
  QString FPageName;
  // Adds a line to Problems for each label of FCut, then empties it.
  void TellCutValues();
  // How a message names the box of a label: "The Box : 76 - ...",
  // "Line 3, Box 47 - Total Charges", "The totals line's 45 - Creation Date".
  QString LabelTitle(const QString& labelName) const;
};

// The pre-printed form: 1/120 inch layout, labels designed in Arial 10 pt
// bold, the five line-23 labels opaque.
class TqrHCFAForm : public THCFAReport {
 public:
  TqrHCFAForm();
};

// Blank paper: 1/96 inch layout, the form picture (bgblack or bgred) under
// the labels.
class TqrHCFAForm2 : public THCFAReport {
 public:
  TqrHCFAForm2();
  // The picture for the print dialog's colour caption: "Black (gray)"
  // shows bgblack at 780 x 1004, any other caption bgred at 790 x 1016;
  // the other one is hidden and sent behind.
  void SelectBackground(const QString& colourCaption);

  TKRVReportImage* bgblack;
  TKRVReportImage* bgred;
};
