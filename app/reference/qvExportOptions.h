// The list export's types and option objects: the formats, the write
// options, the HTML page colours and the texts of the export's windows.
// Option objects are plain values: assigning one copies every field.
#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>

// A set of the values of a small enum (at most 32 members), by bit.
template <class E>
class TqvSet {
 public:
  constexpr TqvSet() = default;
  constexpr TqvSet(std::initializer_list<E> items) {
    for (E e : items) FBits |= Bit(e);
  }
  constexpr bool Has(E e) const { return (FBits & Bit(e)) != 0; }
  constexpr TqvSet& Include(E e) {
    FBits |= Bit(e);
    return *this;
  }
  constexpr TqvSet& Exclude(E e) {
    FBits &= ~Bit(e);
    return *this;
  }
  constexpr TqvSet& Set(E e, bool on) { return on ? Include(e) : Exclude(e); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool operator==(const TqvSet&) const = default;

 private:
  static constexpr uint32_t Bit(E e) { return uint32_t{1} << static_cast<unsigned>(e); }
  uint32_t FBits = 0;
};

// The formats, by their stored codes 0 to 9.
enum class TqvExportType : uint8_t { xtHTML, xtExcel, xtWord, xtTXT, xtCSV, xtTAB, xtRTF, xtDIF, xtSYLK, xtClipboard };
using TqvExportTypes = TqvSet<TqvExportType>;
// Every format, in the order of the selection list.
inline constexpr TqvExportType kqvSelectionOrder[] = {
    TqvExportType::xtHTML, TqvExportType::xtWord, TqvExportType::xtExcel, TqvExportType::xtTXT,
    TqvExportType::xtRTF,  TqvExportType::xtCSV,  TqvExportType::xtTAB,   TqvExportType::xtDIF,
    TqvExportType::xtSYLK, TqvExportType::xtClipboard};

enum class TqvExportStyle : uint8_t { xsFile, xsView };

// Write options, bits 0 to 10.
enum class TqvExportOption : uint8_t {
  xoClipboardMessage,
  xoExportInvisibles,
  xoFooterLine,
  xoHeaderLine,
  xoRowNumbers,
  xoShowExportDate,
  xoShowHeader,
  xoShowProgress,
  xoSelectedRowsOnly,
  xoTruncate,
  xoUseAlignments,
};
using TqvExportOptions = TqvSet<TqvExportOption>;

// What went wrong, reported through OnError (codes 0 to 4).
enum class TqvExportError : uint8_t {
  xeInvalidFileName,
  xeFileExist,
  xeComponentIsNull,
  xeGeneralExportError,
  xeUserCancelled,
};

// Column alignment as a source reports it.
enum TqvAlignment : int { qaDefault = 0, qaLeft = 1, qaRight = 2, qaCenter = 3 };

// ---- HTML ------------------------------------------------------------------

enum class TqvHTMLOption : uint8_t { hoShowGridLines, hoBoldHeaders, hoAutoLink, hoOddRowColoring, hoDisplayTitle };
using TqvHTMLOptionSet = TqvSet<TqvHTMLOption>;
enum class TqvHTMLExtension : uint8_t { exHTM, exHTML };
enum class TqvHTMLColorTemplate : uint8_t {
  ctStandard,
  ctBW,
  ctClassic,
  ctColorful,
  ctDark,
  ctGray,
  ctMSMoney,
  ctOlive,
  ctCustom,
};

// Colours are platform colour numbers ($00BBGGRR).
struct TqvHTMLColors {
  uint32_t Background = 0x00FFFFFF;
  uint32_t DefaultLink = 0x000000FF;
  QString DefaultFontFace = QStringLiteral("Arial,Helvetica");
  uint32_t VisitedLink = 0x00FFFF00;
  uint32_t ActiveLink = 0x00FF0000;
  uint32_t DefaultText = 0x00000000;
  uint32_t TableFontColor = 0x00000000;
  QString TableFontFace = QStringLiteral("Arial,Helvetica");
  uint32_t TableBackground = 0x00FFFFCF;
  uint32_t TableOddBackground = 0x00FFFFFF;
  uint32_t HeaderBackground = 0x00336699;
  uint32_t HeadersFontColor = 0x00FFFFFF;
};

struct TqvHTMLOptions {
  TqvHTMLOptionSet Options{TqvHTMLOption::hoShowGridLines, TqvHTMLOption::hoBoldHeaders, TqvHTMLOption::hoAutoLink,
                           TqvHTMLOption::hoOddRowColoring, TqvHTMLOption::hoDisplayTitle};
  TqvHTMLExtension Extension = TqvHTMLExtension::exHTML;
  TqvHTMLColorTemplate Template = TqvHTMLColorTemplate::ctStandard;
  QString Title;
  TqvHTMLColors CustomColors;  // used only with ctCustom
};

// ---- Fonts of the Word, Rich Text and Excel documents -----------------------

// A font as the documents name it: face, size in points, style and colour
// (a platform colour number, $00BBGGRR).
struct TqvFont {
  QString Name = QStringLiteral("MS Sans Serif");
  int Size = 8;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  uint32_t Color = 0x00000000;
  static TqvFont BoldFont() {
    TqvFont f;
    f.Bold = true;
    return f;
  }
};

// ---- Word and Rich Text ----------------------------------------------------

enum class TqvRTFOption : uint8_t { roShowGridLines, roOddRowColoring };
using TqvRTFOptionSet = TqvSet<TqvRTFOption>;
enum class TqvRTFColorTemplate : uint8_t { rtStandard, rtClassic, rtColorful, rtGray, rtCustom };

// The colours used under rtCustom and the three fonts used under every
// template.
struct TqvRTFColors {
  uint32_t TableBackground = 0x00FFFFCF;
  uint32_t TableOddBackground = 0x00FFFFFF;
  uint32_t HeaderBackground = 0x00336699;
  TqvFont DefaultFont;
  TqvFont HeaderFont = TqvFont::BoldFont();
  TqvFont TableFont;
};

struct TqvRTFOptions {
  TqvRTFColorTemplate Template = TqvRTFColorTemplate::rtStandard;
  TqvRTFOptionSet Options{TqvRTFOption::roShowGridLines, TqvRTFOption::roOddRowColoring};
  TqvRTFColors CustomSettings;
  int CellWidth = 1400;
  // Margins in twips.
  int TopMargin = 101;
  int BottomMargin = 101;
  int LeftMargin = 461;
  int RightMargin = 562;
};

// ---- Excel -----------------------------------------------------------------

enum class TqvExcelOption : uint8_t { reCellsAsText, reSetColumnWidths, reSetMargins, reUseBorders };
using TqvExcelOptionSet = TqvSet<TqvExcelOption>;
enum class TqvExcelVersion : uint8_t { xls21, xls30, xls40, xls50 };

struct TqvExcelOptions {
  TqvExcelOptionSet Options{TqvExcelOption::reSetMargins, TqvExcelOption::reUseBorders};
  int ColumnWidth = 20;  // characters
  bool Protected = false;
  QString Header;
  QString Footer = QStringLiteral("&P");
  TqvExcelVersion ExcelVersion = TqvExcelVersion::xls50;
  TqvFont DefaultFont;
  TqvFont HeaderFont = TqvFont::BoldFont();
  TqvFont TableFont;
  // Margins in inches.
  double TopMargin = 0.3;
  double BottomMargin = 0.3;
  double LeftMargin = 0.3;
  double RightMargin = 0.3;
};

// ---- Messages --------------------------------------------------------------

// Names of the save dialog's filters, one per file format.
struct TqvDocumentFilter {
  QString HTML = QStringLiteral("HTML Documents");
  QString Excel = QStringLiteral("Excel Files");
  QString Word = QStringLiteral("Word Documents");
  QString Text = QStringLiteral("Text Files");
  QString Comma = QStringLiteral("CSV (Comma delimited)");
  QString Tab = QStringLiteral("Text (Tab delimited)");
  QString RTF = QStringLiteral("Rich Text Format");
  QString DIF = QStringLiteral("Data Interchange Format");
  QString SYLK = QStringLiteral("SYLK Files");
};

// The texts of the selection dialog, the progress window and the written
// documents.
struct TqvMessagesOptions {
  QString Caption = QStringLiteral("Export");
  QString ExportCaption = QStringLiteral("&Export");
  QString CancelCaption = QStringLiteral("&Cancel");
  QString SelectFormat = QStringLiteral("E&xport formats:");
  QString ViewOnly = QStringLiteral("&View only");
  QString ExportToFile = QStringLiteral("Export &to file");
  QString Text = QStringLiteral("Processing...");
  int Width = 300;
  int Height = 80;
  QString CreatedText = QStringLiteral("Created:");
  QString TrueText = QStringLiteral("True");
  QString FalseText = QStringLiteral("False");
  QString CopiedToClipboard = QStringLiteral("Data was copied to clipboard!");
  QString SaveTitle = QStringLiteral("Save document");
  TqvDocumentFilter DocumentFilter;
};
