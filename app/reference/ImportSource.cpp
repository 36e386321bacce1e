#include "app/reference/ImportSource.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "app/shell/AppText.h"
#include "app/shell/RegularQFile.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/KRVDateTime.h"
#include "platform/KRVRegularFile.h"
#include "platform/dataset/KRVDataDefs.h"
#include "platform/dataset/KRVField.h"
#include "platform/dataset/KRVFieldType.h"

namespace {

constexpr char kDatabaseName[] = "UB04";
constexpr char kZt2Signature[] = "ZT2;1;";

[[noreturn]] void Fail(const QString& message) { throw EImportFileError(message.toStdString()); }

bool IsTextType(int type) {
  return type == ftString || type == ftFixedChar || type == ftMemo || type == ftFmtMemo || type == ftWideString;
}

bool IsIntegerType(int type) {
  return type == ftSmallint || type == ftInteger || type == ftWord || type == ftLargeint;
}

bool ParseBoolean(const QString& text, bool& value) {
  const QString t = text.trimmed().toLower();
  if (t == "true" || t == "yes" || t == "y" || t == "1" || t == "-1") return value = true, true;
  if (t == "false" || t == "no" || t == "n" || t == "0") return value = false, true;
  return false;
}

// A finite number with a '.' point.
bool ParseFloat(const QString& text, double& value) {
  bool ok = false;
  value = text.trimmed().toDouble(&ok);
  return ok && std::isfinite(value);
}

// Dates as M/d/yyyy (the program's form) or yyyy-MM-dd.
bool ParseDate(const QString& text, QDate& date) {
  const QString t = text.trimmed();
  for (const char* form : {"M/d/yyyy", "yyyy-MM-dd"}) {
    date = QDate::fromString(t, QString::fromLatin1(form));
    if (date.isValid()) return true;
  }
  return false;
}

// Whether every character is ASCII other than NUL: such text is stored
// as it is, one byte a character.
bool IsPlainAscii(const QString& text) {
  for (const QChar c : text)
    if (unsigned(c.unicode()) - 1u >= 0x7Fu) return false;
  return true;
}

// Why `text` cannot go into `column`, or empty when it can.
QString Problem(const TImportColumn& column, const QString& text) {
  const bool fixedSize = (column.DataType == ftString || column.DataType == ftFixedChar) && column.Size > 0;
  if (IsTextType(column.DataType) && IsPlainAscii(text) && (!fixedSize || text.size() <= column.Size)) return {};
  const QString name = QString::fromStdString(column.Field);
  // A NUL would cut the value where it is stored.
  if (text.contains(QChar(0))) return name + QStringLiteral(": a NUL character inside the value");
  if (IsTextType(column.DataType)) {
    if (AnsiToQString(QStringToAnsi(text)) != text) return name + ": characters that cannot be stored";
    const int length = static_cast<int>(QStringToAnsi(text).size());
    if (fixedSize && length > column.Size)
      return name + QStringLiteral(": %1 characters, at most %2 fit").arg(length).arg(column.Size);
    return {};
  }
  bool ok = false;
  double value = 0;
  if (IsIntegerType(column.DataType)) {
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (ok && column.DataType != ftLargeint && (v < INT32_MIN || v > INT32_MAX)) ok = false;
  } else if (column.DataType == ftFloat || column.DataType == ftCurrency || column.DataType == ftBCD) {
    // "nan" and "inf" read as numbers but are none: a backup could not
    // hold them.
    ok = ParseFloat(text, value);
  } else if (column.DataType == ftBoolean) {
    bool b = false;
    ok = ParseBoolean(text, b);
  } else if (column.DataType == ftDate || column.DataType == ftDateTime || column.DataType == ftTimeStamp) {
    QDate d;
    ok = ParseDate(text, d);
  } else {
    return name + ": this kind of column is not imported";
  }
  return ok ? QString() : name + QStringLiteral(": \"%1\" is not a valid value").arg(text.left(40));
}

// The stored bytes of a text into `ansi`, without a fresh string for one
// of plain ASCII.
void ToAnsi(const QString& text, std::string& ansi) {
  ansi.resize(static_cast<size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    if (c >= 0x80) {
      ansi = QStringToAnsi(text);
      return;
    }
    ansi[static_cast<size_t>(i)] = static_cast<char>(c);
  }
}

// Stores a checked value: an empty text is NULL. `ansi` is scratch.
void SetField(TKRVField& field, const TImportColumn& column, const QString& text, std::string& ansi) {
  if (text.isEmpty()) {
    field.Clear();
  } else if (IsTextType(column.DataType)) {
    ToAnsi(text, ansi);
    field.SetAsString(ansi);
  } else if (IsIntegerType(column.DataType)) {
    field.SetAsLargeInt(text.trimmed().toLongLong());
  } else if (column.DataType == ftBoolean) {
    bool b = false;
    ParseBoolean(text, b);
    field.SetAsBoolean(b);
  } else if (column.DataType == ftDate || column.DataType == ftDateTime || column.DataType == ftTimeStamp) {
    QDate d;
    ParseDate(text, d);
    field.SetAsDateTime(KRVEncodeDate(d.year(), d.month(), d.day()));
  } else {
    double value = 0;
    ParseFloat(text, value);
    field.SetAsFloat(value);
  }
}

void Exec(TKRVQuery& query, const std::string& sql) {
  query.Close();
  query.SetSQL(sql);
  query.ExecSQL();
}

}  // namespace

// ---- the CSV reader

struct TCsvReader::TImpl {
  explicit TImpl(QIODevice& device, int64_t firstLine) : Device(device), Line(firstLine) {}

  // How many characters from Pos hold no decision for the record: up to
  // the next quote or line feed (inside quotes), or the next comma, quote
  // or line end (outside), and never past a character that is not UTF-8,
  // which Get reports. The text must hold a character at Pos.
  qsizetype PlainRun(bool inQuotes) const {
    const char16_t* d = reinterpret_cast<const char16_t*>(Text.constData());
    const qsizetype end = BadAt >= Pos ? BadAt : Text.size();
    qsizetype i = Pos;
    if (inQuotes)
      while (i < end && d[i] != u'"' && d[i] != u'\n') ++i;
    else
      while (i < end && d[i] != u',' && d[i] != u'"' && d[i] != u'\r' && d[i] != u'\n') ++i;
    return i - Pos;
  }
  // The next character; false at the end of the device.
  bool Get(QChar& c) {
    if (Pos >= Text.size() && !Fill()) return false;
    if (Pos == BadAt) NotUtf8();
    c = Text.at(Pos++);
    return true;
  }
  // Whether the bytes read last end in the middle of a UTF-8 sequence.
  bool EndsInsideACharacter() const {
    for (qint64 back = 1; back <= 3 && back <= Last; ++back) {
      const auto b = static_cast<unsigned char>(Bytes[Last - back]);
      if ((b & 0xC0) == 0x80) continue;  // a continuation byte
      const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      return length > back;
    }
    return false;
  }
  [[noreturn]] void NotUtf8() const { Fail(QStringLiteral("Line %1 is not UTF-8 text.").arg(Line)); }
  bool Peek(QChar& c) {
    if (Pos >= Text.size() && !Fill()) return false;
    c = Text.at(Pos);
    return true;
  }
  bool Fill() {
    Text.clear();
    Pos = 0;
    while (Text.isEmpty()) {
      const qint64 n = Device.read(Bytes.data(), Bytes.size());
      if (n < 0) Fail(QStringLiteral("Line %1: the file cannot be read: %2").arg(Line).arg(Device.errorString()));
      if (n == 0) {
        if (EndsInsideACharacter()) NotUtf8();
        return false;
      }
      Last = n;
      Hash.addData(QByteArrayView(Bytes.data(), n));
      Text = Decoder.decode(QByteArrayView(Bytes.data(), n));
      // The decoder marks bytes that are not UTF-8 with the replacement
      // character; the reader stops there, so the message names its line.
      BadAt = Decoder.hasError() ? Text.indexOf(QChar(QChar::ReplacementCharacter)) : -1;
      if (Decoder.hasError() && BadAt < 0) BadAt = 0;
      if (First) {
        First = false;
        if (Text.startsWith(QChar(0xFEFF))) Pos = 1;
        if (Pos >= Text.size()) Text.clear();
      }
    }
    return true;
  }

  QIODevice& Device;
  QByteArray Bytes = QByteArray(64 * 1024, Qt::Uninitialized);
  QStringDecoder Decoder{QStringDecoder::Utf8};
  QCryptographicHash Hash{QCryptographicHash::Blake2b_256};
  QString Text;
  qsizetype Pos = 0, BadAt = -1;
  qint64 Last = 0;
  bool First = true;
  int64_t Line;
};

TCsvReader::TCsvReader(QIODevice& device, int64_t firstLine) : F(std::make_unique<TImpl>(device, firstLine)) {}
TCsvReader::~TCsvReader() = default;

QByteArray TCsvReader::Digest() const { return F->Hash.result(); }

QString TCsvReader::FirstLine(qsizetype maxChars) {
  QString line;
  QChar c;
  while (F->Get(c)) {
    if (c == u'\n') break;
    if (line.size() >= maxChars) Fail(QStringLiteral("Line %1 is too long.").arg(F->Line));
    line += c;
  }
  if (line.endsWith(u'\r')) line.chop(1);
  ++F->Line;
  return line;
}

bool TCsvReader::Next(QStringList& record, int64_t& recordLine) {
  TImpl& s = *F;
  // The fields are written into the strings of the record before, so a
  // file of like rows allocates nothing after its first: `fields` are the
  // fields ended, record[fields] the one being read.
  qsizetype fields = 0;
  auto begin = [&] {
    if (fields == record.size()) record.emplace_back();
    record[fields].resize(0);
  };
  begin();
  qsizetype chars = 0;
  bool inQuotes = false, quoted = false, afterQuote = false, any = false;
  recordLine = s.Line;
  // Plain characters go into the field a run at a time; a run over a limit
  // is refused as the character that crosses it would be.
  auto add = [&](const QChar* from, qsizetype n) {
    QString& field = record[fields];
    const qsizetype fieldRoom = kImportMaxFieldChars - field.size(), recordRoom = kImportMaxRecordChars - chars;
    if (n > fieldRoom && fieldRoom <= recordRoom)
      Fail(QStringLiteral("Line %1: a field of more than %2 characters.").arg(recordLine).arg(kImportMaxFieldChars));
    if (n > recordRoom)
      Fail(QStringLiteral("Line %1: a record of more than %2 characters.").arg(recordLine).arg(kImportMaxRecordChars));
    chars += n;
    field.append(from, n);
  };
  auto endField = [&] {
    if (fields >= kImportMaxFields)
      Fail(QStringLiteral("Line %1: a record of more than %2 fields.").arg(recordLine).arg(kImportMaxFields));
    ++fields;
    begin();
    quoted = afterQuote = false;
  };
  auto endRecord = [&] {
    endField();
    record.resize(fields);
    return true;
  };
  auto holdsSomething = [&] { return any || !record[fields].isEmpty() || quoted || fields > 0; };
  QChar c, next;
  for (;;) {
    if (s.Pos >= s.Text.size() && !s.Fill()) break;
    if (const qsizetype run = s.PlainRun(inQuotes)) {
      if (!inQuotes && afterQuote) Fail(QStringLiteral("Line %1: text after the closing quote of a field.").arg(s.Line));
      add(s.Text.constData() + s.Pos, run);
      s.Pos += run;
      any = true;
      continue;
    }
    s.Get(c);
    if (inQuotes) {
      if (c == u'"') {
        if (s.Peek(next) && next == u'"') {
          s.Get(next);
          add(&c, 1);
        } else {
          inQuotes = false;
          afterQuote = true;
        }
      } else {
        if (c == u'\n') ++s.Line;
        add(&c, 1);
      }
      continue;
    }
    if (c == u',') {
      endField();
      any = true;
    } else if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && s.Peek(next) && next == u'\n') s.Get(next);
      ++s.Line;
      if (holdsSomething()) return endRecord();
      recordLine = s.Line;
    } else if (c == u'"') {
      if (!record[fields].isEmpty() || quoted)
        Fail(QStringLiteral("Line %1: a quote inside a field that does not start with one.").arg(s.Line));
      inQuotes = quoted = any = true;
    } else {
      // The character that is not UTF-8: Get has refused it.
      add(&c, 1);
      any = true;
    }
  }
  if (inQuotes) Fail(QStringLiteral("Line %1: a quoted field is not closed.").arg(recordLine));
  if (holdsSomething()) return endRecord();
  record.clear();
  return false;
}

namespace {

// The header of a CSV text: its names, without blanks around them.
QStringList ReadHeader(TCsvReader& reader) {
  QStringList columns;
  int64_t line = 0;
  if (!reader.Next(columns, line)) Fail(QStringLiteral("The file holds no header row."));
  for (QString& c : columns) c = c.trimmed();
  return columns;
}

void CheckFieldCount(const QStringList& row, int64_t line, const QStringList& columns) {
  if (row.size() != columns.size())
    Fail(QStringLiteral("Line %1: %2 fields where the header has %3.").arg(line).arg(row.size()).arg(columns.size()));
}

}  // namespace

TImportFile ParseCsvText(const QString& text, int64_t firstLine) {
  QByteArray bytes = text.toUtf8();
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  TCsvReader reader(buffer, firstLine);
  TImportFile file;
  file.Columns = ReadHeader(reader);
  QStringList row;
  int64_t line = 0;
  while (reader.Next(row, line)) {
    CheckFieldCount(row, line, file.Columns);
    file.Rows.push_back(row);
    file.Lines.push_back(line);
  }
  return file;
}

struct TImportReader::TImpl {
  explicit TImpl(const QString& fileName) : File(fileName) {}
  QFile File;
  std::unique_ptr<TCsvReader> Csv;
};

TImportReader::TImportReader(const QString& fileName, const QString& type) : F(std::make_unique<TImpl>(fileName)) {
  // Only a plain file is read, so a pipe, a device or a folder never holds
  // the import up.
  const TKRVRegularFile opened = OpenRegularFileToRead(fileName, F->File);
  if (opened.NotRegular)
    Fail(QString::fromStdString(KRVNotRegularFileText(fileName.toStdString(), "it cannot be imported.")));
  if (!F->File.isOpen())
    Fail(QStringLiteral("The file %1 cannot be read: %2")
             .arg(fileName, QString::fromLocal8Bit(std::strerror(opened.Error))));
  F->Csv = std::make_unique<TCsvReader>(F->File);
  if (type.compare(QLatin1String("zt2"), Qt::CaseInsensitive) == 0) {
    // The signature line is short; a longer first line is no signature.
    const QString first = F->Csv->FirstLine(1024);
    if (!first.startsWith(QLatin1String(kZt2Signature)))
      Fail(QStringLiteral("The file %1 is no UB04 export file (its first line is not \"ZT2;1;table\").").arg(fileName));
    FSourceTable = first.mid(static_cast<qsizetype>(sizeof(kZt2Signature) - 1)).trimmed();
  }
  FColumns = ReadHeader(*F->Csv);
}

TImportReader::~TImportReader() = default;

bool TImportReader::Next(QStringList& row, int64_t& line) {
  if (!F->Csv->Next(row, line)) return false;
  CheckFieldCount(row, line, FColumns);
  return true;
}

QByteArray TImportReader::Digest() const { return F->Csv->Digest(); }

namespace {

// Why `row` cannot be imported as given (its columns' problems), or empty.
QString RowProblems(const TImportPlan& plan, const QStringList& row) {
  QStringList reasons;
  for (const TImportColumn& column : plan.Columns) {
    const QString& text = row.at(column.SourceIndex);
    if (text.isEmpty()) continue;
    const QString problem = Problem(column, text);
    if (!problem.isEmpty()) reasons << problem;
  }
  return reasons.join(QStringLiteral("; "));
}

}  // namespace

TImportPlan CheckImportFile(const QString& fileName, const QString& type, const std::string& table,
                            const QString& listName) {
  TImportPlan plan;
  plan.FileName = fileName;
  plan.FileType = type;
  plan.Table = table;
  const QString into = listName.isEmpty() ? QStringLiteral("the table ") + AnsiToQString(table)
                                          : QStringLiteral("the ") + listName;
  TImportReader reader(fileName, type);
  if (!reader.SourceTable().isEmpty() && reader.SourceTable().compare(AnsiToQString(table), Qt::CaseInsensitive) != 0)
    Fail(QStringLiteral("The file holds the rows of another list, not of %1.").arg(into));
  TKRVTable target;
  target.SetDatabaseName(kDatabaseName);
  target.SetTableName(table);
  target.InitFieldDefs();
  TKRVDataFieldDefs& defs = target.FieldDefs();
  const QStringList& names = reader.Columns();
  QStringList seen;
  for (int i = 0; i < names.size(); ++i) {
    const QString& name = names.at(i);
    if (seen.contains(name, Qt::CaseInsensitive)) Fail(QStringLiteral("The column %1 appears twice.").arg(name));
    seen << name;
    const TKRVDataFieldDef* def = nullptr;
    for (int d = 0; d < defs.Count(); ++d) {
      if (AnsiToQString(defs[d].Name).compare(name, Qt::CaseInsensitive) == 0) def = &defs[d];
    }
    if (!def) Fail(QStringLiteral("The file's column %1 is not a column of %2.").arg(name, into));
    if (def->DataType == ftAutoInc) continue;
    plan.Columns.push_back({i, def->Name, static_cast<int>(def->DataType), def->Size});
  }
  if (plan.Columns.empty()) Fail(QStringLiteral("The file names no column of %1 to import.").arg(into));
  QStringList row;
  int64_t line = 0;
  while (reader.Next(row, line)) {
    ++plan.Rows;
    const QString problems = RowProblems(plan, row);
    if (problems.isEmpty()) {
      ++plan.Accepted;
    } else {
      ++plan.RefusedCount;
      if (plan.Refused.size() < kImportRefusalsKept) plan.Refused.push_back({line, problems});
    }
  }
  plan.Digest = reader.Digest();
  return plan;
}

int64_t RunImport(const TImportPlan& plan, bool overwrite) {
  TKRVQuery query;
  query.SetDatabaseName(kDatabaseName);
  int64_t inserted = 0;
  Exec(query, "START TRANSACTION");
  try {
    TImportReader reader(plan.FileName, plan.FileType);
    if (overwrite) Exec(query, "DELETE FROM " + plan.Table);
    // The rows go in through the table itself, its fields found once: a
    // statement a row would look up every column by name again.
    TKRVTable target;
    target.SetDatabaseName(kDatabaseName);
    target.SetTableName(plan.Table);
    target.Open();
    std::vector<TKRVField*> fields;
    for (const TImportColumn& column : plan.Columns) fields.push_back(target.FieldByName(column.Field));
    QStringList row;
    std::string ansi;
    int64_t line = 0;
    while (reader.Next(row, line)) {
      if (!RowProblems(plan, row).isEmpty()) continue;
      target.Insert();
      try {
        for (size_t i = 0; i < plan.Columns.size(); ++i)
          SetField(*fields[i], plan.Columns[i], row.at(plan.Columns[i].SourceIndex), ansi);
        target.Post();
      } catch (...) {
        target.Cancel();
        throw;
      }
      ++inserted;
    }
    target.Close();
    // The rows written must be the rows checked.
    if (inserted != plan.Accepted || reader.Digest() != plan.Digest)
      Fail(QStringLiteral("The file %1 changed while it was imported.").arg(plan.FileName));
    Exec(query, "COMMIT");
  } catch (...) {
    try {
      Exec(query, "ROLLBACK");
    } catch (...) {
      // The first error is the one to report.
    }
    throw;
  }
  return inserted;
}
