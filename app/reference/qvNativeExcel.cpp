#include "app/reference/qvNativeExcel.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <cmath>
#include <cstring>

#include "app/reference/qvExportWriter.h"
#include "app/shell/FileModes.h"

namespace {

constexpr uint16_t kBOF[] = {0x0009, 0x0209, 0x0409, 0x0809};
constexpr uint16_t kBlank = 0x0001, kInteger = 0x0002, kNumber = 0x0003, kLabel = 0x0004, kBoolErr = 0x0005,
                   kEOF = 0x000A, kProtect = 0x0012, kHeader = 0x0014, kFooter = 0x0015, kColWidth = 0x0024,
                   kFont = 0x0031;
constexpr int64_t kCellExactIntegerLimit = int64_t{1} << 53;

void Word(QByteArray& out, unsigned value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void Double(QByteArray& out, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// A length byte and at most 255 Windows-1252 characters.
QByteArray ShortText(const QString& text) {
  QByteArray bytes = qvAnsiBytes(text).left(TqvNativeExcel::kMaxLabel);
  QByteArray out;
  out += static_cast<char>(bytes.size());
  out += bytes;
  return out;
}

}  // namespace

TqvNativeExcel::TqvNativeExcel() { StartFile(); }

void TqvNativeExcel::SetFileName(const QString& name) {
  QFileInfo info(name);
  if (name.isEmpty() || info.suffix().compare(QLatin1String("XLS"), Qt::CaseInsensitive) == 0) {
    FFileName = name;
    return;
  }
  QString base = name;
  if (!info.suffix().isEmpty() && !info.fileName().startsWith(QLatin1Char('.')))
    base.chop(info.suffix().size() + 1);
  FFileName = base + QStringLiteral(".XLS");
}

void TqvNativeExcel::SetBIFF(TqvBIFFVersion version) {
  if (version == FBIFF) return;
  FBIFF = version;
  StartFile();
}

void TqvNativeExcel::SetRow(int row) {
  if (row >= 1 && row <= kMaxRow) FRow = row;
}

void TqvNativeExcel::SetColumn(int column) {
  if (column >= 1 && column <= kMaxColumn) FColumn = column;
}

void TqvNativeExcel::SetActiveFont(int font) {
  if (font >= 0 && font <= FFontCount) FActiveFont = font;
}

void TqvNativeExcel::StartFile() {
  FStream.clear();
  FFontCount = 0;
  FState = TState::Open;
  const bool biff2 = FBIFF == TqvBIFFVersion::bvBIFF2;
  QByteArray bof;
  Word(bof, 0x0200);  // the BIFF2 version word at every level
  Word(bof, 0x0010);  // worksheet
  if (!biff2) Word(bof, 0);
  Record(kBOF[static_cast<int>(FBIFF)], bof);
  QByteArray dimensions;
  Word(dimensions, 0);
  Word(dimensions, kMaxRow);
  Word(dimensions, 0);
  Word(dimensions, kMaxColumn);
  if (!biff2) Word(dimensions, 0);
  Record(biff2 ? 0x0000 : 0x0200, dimensions);
}

void TqvNativeExcel::FinishFile() {
  Record(kEOF, {});
  FState = TState::Closed;
}

bool TqvNativeExcel::SaveFile(QString* error) const {
  TFileBeside file(FFileName, TFileBeside::TKind::User);
  if (file.open() && file.write(FStream) == FStream.size() && file.commit()) return true;
  if (error) *error = file.errorString();
  return false;
}

void TqvNativeExcel::Record(uint16_t type, const QByteArray& body) {
  // A finished sheet is never extended: a record after EOF starts anew.
  if (FState != TState::Open) StartFile();
  Word(FStream, type);
  Word(FStream, static_cast<unsigned>(body.size()));
  FStream += body;
}

void TqvNativeExcel::AddFont(const TqvFont& font) {
  if (FFontCount >= 4) return;
  QByteArray body;
  Word(body, static_cast<unsigned>(qBound(1, font.Size, 409) * 20));
  Word(body, (font.Bold ? 1 : 0) | (font.Italic ? 2 : 0) | (font.Underline ? 4 : 0) | (font.StrikeOut ? 8 : 0));
  body += ShortText(font.Name);
  Record(kFont, body);
  ++FFontCount;
}

void TqvNativeExcel::WriteHeader(const QString& text) { Record(kHeader, ShortText(text)); }

void TqvNativeExcel::WriteFooter(const QString& text) { Record(kFooter, ShortText(text)); }

void TqvNativeExcel::WriteMargin(TqvMarginSide side, double inches) {
  static constexpr uint16_t kTypes[] = {0x0026, 0x0027, 0x0028, 0x0029};
  QByteArray body;
  Double(body, inches);
  Record(kTypes[static_cast<int>(side)], body);
}

void TqvNativeExcel::WriteColumnWidth(int first, int last, int width) {
  QByteArray body;
  body += static_cast<char>(qBound(1, first, kMaxColumn) - 1);
  body += static_cast<char>(qBound(1, last, kMaxColumn) - 1);
  Word(body, static_cast<unsigned>(qBound(0, width, 0xFFFF)));
  Record(kColWidth, body);
}

void TqvNativeExcel::WriteProtect(bool on) {
  QByteArray body;
  Word(body, on ? 1 : 0);
  Record(kProtect, body);
}

QByteArray TqvNativeExcel::Attributes() const {
  static constexpr uint8_t kAlignCodes[] = {0, 1, 3, 2, 4, 7};  // general, left, right, centre, fill, MultiPlan
  uint8_t first = (Locked ? 0x40 : 0) | (Hidden ? 0x80 : 0);
  uint8_t second = static_cast<uint8_t>((FActiveFont & 3) << 6);
  uint8_t third = kAlignCodes[static_cast<int>(Alignment)];
  if (Borders.Has(TqvExcelBorder::ebLeft)) third |= 0x08;
  if (Borders.Has(TqvExcelBorder::ebRight)) third |= 0x10;
  if (Borders.Has(TqvExcelBorder::ebTop)) third |= 0x20;
  if (Borders.Has(TqvExcelBorder::ebBottom)) third |= 0x40;
  if (Shading) third |= 0x80;
  QByteArray out;
  out += static_cast<char>(first);
  out += static_cast<char>(second);
  out += static_cast<char>(third);
  return out;
}

void TqvNativeExcel::Move() {
  switch (MoveAfterEnter) {
    case TqvMoveAfterEnter::maRight:
      if (FColumn < kMaxColumn) {
        ++FColumn;
      } else if (FRow < kMaxRow) {
        FColumn = 1;
        ++FRow;
      }
      break;
    case TqvMoveAfterEnter::maDown:
      if (FRow < kMaxRow) {
        ++FRow;
      } else if (FColumn < kMaxColumn) {
        FRow = 1;
        ++FColumn;
      }
      break;
    case TqvMoveAfterEnter::maLeft:
      if (FColumn > 1) {
        --FColumn;
      } else if (FRow > 1) {
        FColumn = kMaxColumn;
        --FRow;
      }
      break;
    case TqvMoveAfterEnter::maUp:
      if (FRow > 1) {
        --FRow;
      } else if (FColumn > 1) {
        FRow = kMaxRow;
        --FColumn;
      }
      break;
    case TqvMoveAfterEnter::maNone:
      break;
  }
}

void TqvNativeExcel::CellRecord(uint16_t type, const QByteArray& value) {
  QByteArray body;
  Word(body, static_cast<unsigned>(FRow - 1));
  Word(body, static_cast<unsigned>(FColumn - 1));
  Move();
  body += Attributes();
  body += value;
  Record(type, body);
}

void TqvNativeExcel::WriteBlank() { CellRecord(kBlank, {}); }

void TqvNativeExcel::WriteInteger(int64_t value) {
  if (value < 0 || value > 0xFFFF) {
    WriteNumber(static_cast<double>(value));
    return;
  }
  QByteArray body;
  Word(body, static_cast<unsigned>(value));
  CellRecord(kInteger, body);
}

void TqvNativeExcel::WriteNumber(double value) {
  QByteArray body;
  Double(body, value);
  CellRecord(kNumber, body);
}

bool TqvNativeExcel::WriteLabel(const QString& text) {
  if (text.size() > kMaxLabel) return false;
  CellRecord(kLabel, ShortText(text));
  return true;
}

void TqvNativeExcel::WriteBoolErr(TqvBoolErrKind kind) {
  static constexpr uint8_t kErrorCodes[] = {0, 0, 0x00, 0x07, 0x0F, 0x17, 0x1D, 0x24, 0x2A};
  QByteArray body;
  if (kind == bkTrue || kind == bkFalse) {
    body += static_cast<char>(kind == bkTrue ? 1 : 0);
    body += '\0';
  } else {
    body += static_cast<char>(kErrorCodes[kind]);
    body += '\1';
  }
  CellRecord(kBoolErr, body);
}

bool TqvNativeExcel::WriteValue(const QVariant& value) {
  if (!value.isValid()) {
    WriteBlank();
    return true;
  }
  if (value.isNull()) {
    WriteBoolErr(bkNull);
    return true;
  }
  switch (value.typeId()) {
    case QMetaType::Bool:
      WriteBoolean(value.toBool());
      return true;
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar: case QMetaType::Short:
    case QMetaType::UShort: case QMetaType::Int: case QMetaType::UInt: case QMetaType::Long:
    case QMetaType::LongLong:
      WriteInteger(value.toLongLong());
      return true;
    case QMetaType::ULong: case QMetaType::ULongLong: {
      qulonglong v = value.toULongLong();
      if (v <= static_cast<qulonglong>(kCellExactIntegerLimit)) {
        WriteInteger(static_cast<int64_t>(v));
        return true;
      }
      return WriteLabel(QString::number(v));
    }
    case QMetaType::Float: case QMetaType::Double:
      WriteNumber(value.toDouble());
      return true;
    case QMetaType::QDate:
      return WriteLabel(QLocale::c().toString(value.toDate(), QStringLiteral("M/d/yyyy")));
    case QMetaType::QDateTime:
      return WriteLabel(QLocale::c().toString(value.toDateTime(), QStringLiteral("M/d/yyyy h:mm:ss AP")));
    case QMetaType::QString:
      return WriteLabel(value.toString());
    default:
      WriteBoolErr(bkNA);
      return true;
  }
}
