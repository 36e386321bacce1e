// An Excel worksheet written without a spreadsheet program: a BIFF stream of
// records built in memory and saved once as an ".XLS" file.
//
// Every level (BIFF2 to BIFF5) writes the same BIFF2 cell, font and page
// records; only the beginning-of-file and dimensions records change. The
// beginning-of-file record carries the BIFF2 version word at every level, so
// readers take the cell records for what they are.
//
// A cell is written at (Row, Column), counted from 1; after it the cursor
// moves by MoveAfterEnter. Texts are written in Windows-1252. A text longer
// than a LABEL record holds (255 characters) is refused (WriteLabel answers
// false and writes nothing) rather than cut.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>

#include "app/reference/qvExportOptions.h"

enum class TqvBIFFVersion : uint8_t { bvBIFF2, bvBIFF3, bvBIFF4, bvBIFF5 };
enum class TqvMoveAfterEnter : uint8_t { maNone, maUp, maDown, maLeft, maRight };
enum class TqvExcelAlignment : uint8_t { eaGeneral, eaLeft, eaRight, eaCenter, eaFill, eaMultiPlan };
enum class TqvExcelBorder : uint8_t { ebTop, ebBottom, ebLeft, ebRight };
using TqvExcelBorders = TqvSet<TqvExcelBorder>;
enum class TqvMarginSide : uint8_t { msLeft, msRight, msTop, msBottom };

// The kinds of WriteBoolErr: true, false, then the error values #NULL!,
// #DIV/0!, #VALUE!, #REF!, #NAME?, #NUM!, #N/A.
enum TqvBoolErrKind : uint8_t {
  bkTrue,
  bkFalse,
  bkNull,
  bkDivZero,
  bkValue,
  bkRef,
  bkName,
  bkNum,
  bkNA,
};

class TqvNativeExcel {
 public:
  static constexpr int kMaxRow = 65535;
  static constexpr int kMaxColumn = 256;
  static constexpr int kMaxLabel = 255;

  TqvNativeExcel();

  // Any extension but ".XLS" (in any letter case) becomes ".XLS".
  const QString& FileName() const { return FFileName; }
  void SetFileName(const QString& name);
  TqvBIFFVersion BIFF() const { return FBIFF; }
  // A change starts the stream again.
  void SetBIFF(TqvBIFFVersion version);
  int Row() const { return FRow; }
  void SetRow(int row);  // 0 and above 65535 ignored
  int Column() const { return FColumn; }
  void SetColumn(int column);  // 0 and above 256 ignored
  TqvMoveAfterEnter MoveAfterEnter = TqvMoveAfterEnter::maRight;
  int ActiveFont() const { return FActiveFont; }
  void SetActiveFont(int font);  // only fonts added are taken
  TqvExcelAlignment Alignment = TqvExcelAlignment::eaGeneral;
  TqvExcelBorders Borders;
  bool Shading = false;
  bool Hidden = false;
  bool Locked = true;
  static QString Version() { return QStringLiteral("1.24"); }
  int FontCount() const { return FFontCount; }

  // Clears the stream and the fonts, writes BOF and DIMENSIONS.
  void StartFile();
  // Writes EOF; a record written after it starts a new stream.
  void FinishFile();
  // Saves the stream to FileName (through a temporary file renamed at the
  // end); false with `error` set when it could not be written.
  bool SaveFile(QString* error = nullptr) const;
  const QByteArray& Stream() const { return FStream; }

  // Ignored with four fonts added.
  void AddFont(const TqvFont& font);
  void WriteHeader(const QString& text);
  void WriteFooter(const QString& text);
  void WriteMargin(TqvMarginSide side, double inches);
  // Columns from 1; width in 1/256 of a character.
  void WriteColumnWidth(int first, int last, int width);
  void WriteProtect(bool on);

  void WriteBlank();
  // An INTEGER record holds 0 to 65535; other values are written as numbers.
  void WriteInteger(int64_t value);
  void WriteNumber(double value);
  // False (nothing written, the cursor stays) for a text over 255 characters.
  bool WriteLabel(const QString& text);
  void WriteBoolErr(TqvBoolErrKind kind);
  void WriteBoolean(bool value) { WriteBoolErr(value ? bkTrue : bkFalse); }
  // By the value's type: invalid BLANK; a typed null #NULL!; integers
  // INTEGER or NUMBER (a 64-bit integer a double cannot hold exactly becomes
  // its digits as a label); floating point NUMBER; dates and texts LABEL;
  // Booleans true or false; anything else #N/A.
  bool WriteValue(const QVariant& value);

 private:
  enum class TState : uint8_t { Empty, Open, Closed };
  void Record(uint16_t type, const QByteArray& body);
  // Starts a cell record: position, cursor move, attribute bytes.
  void CellRecord(uint16_t type, const QByteArray& value);
  void Move();
  QByteArray Attributes() const;

  QByteArray FStream;
  TState FState = TState::Empty;
  int FFontCount = 0;
  QString FFileName;
  TqvBIFFVersion FBIFF = TqvBIFFVersion::bvBIFF5;
  int FRow = 1, FColumn = 1, FActiveFont = 0;
};
