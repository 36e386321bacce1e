#include "app/reference/ImportSource.h"

#include <QDate>
#include <QFile>
#include <QStringDecoder>

#include "app/shell/AppText.h"
#include "engine/sql/KRVQuery.h"
#include "engine/client/KRVTable.h"
#include "platform/KRVDateTime.h"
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

// Dates as M/d/yyyy (the program's form) or yyyy-MM-dd.
bool ParseDate(const QString& text, QDate& date) {
  const QString t = text.trimmed();
  for (const char* form : {"M/d/yyyy", "yyyy-MM-dd"}) {
    date = QDate::fromString(t, QString::fromLatin1(form));
    if (date.isValid()) return true;
  }
  return false;
}

// Why `text` cannot go into `column`, or empty when it can.
QString Problem(const TImportColumn& column, const QString& text) {
  const QString name = QString::fromStdString(column.Field);
  if (IsTextType(column.DataType)) {
    if (AnsiToQString(QStringToAnsi(text)) != text) return name + ": characters that cannot be stored";
    const int length = static_cast<int>(QStringToAnsi(text).size());
    if ((column.DataType == ftString || column.DataType == ftFixedChar) && column.Size > 0 && length > column.Size)
      return name + QStringLiteral(": %1 characters, at most %2 fit").arg(length).arg(column.Size);
    return {};
  }
  bool ok = false;
  if (IsIntegerType(column.DataType)) {
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (ok && column.DataType != ftLargeint && (v < INT32_MIN || v > INT32_MAX)) ok = false;
  } else if (column.DataType == ftFloat || column.DataType == ftCurrency || column.DataType == ftBCD) {
    text.trimmed().toDouble(&ok);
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

void SetParam(TKRVParam& param, const TImportColumn& column, const QString& text) {
  if (text.isEmpty()) {
    param.SetValue(TKRVPlatformVariant());
    param.SetDataType(static_cast<TKRVFieldType>(column.DataType == ftAutoInc ? ftInteger : column.DataType));
    return;
  }
  if (IsTextType(column.DataType)) {
    param.SetAsString(QStringToAnsi(text));
  } else if (column.DataType == ftLargeint) {
    param.SetAsLargeInt(text.trimmed().toLongLong());
  } else if (IsIntegerType(column.DataType)) {
    param.SetAsInteger(text.trimmed().toInt());
  } else if (column.DataType == ftBoolean) {
    bool b = false;
    ParseBoolean(text, b);
    param.SetAsBoolean(b);
  } else if (column.DataType == ftDate || column.DataType == ftDateTime || column.DataType == ftTimeStamp) {
    QDate d;
    ParseDate(text, d);
    param.SetAsDate(KRVEncodeDate(d.year(), d.month(), d.day()));
  } else {
    param.SetAsFloat(text.trimmed().toDouble());
  }
}

void Exec(TKRVQuery& query, const std::string& sql) {
  query.Close();
  query.SetSQL(sql);
  query.ExecSQL();
}

}  // namespace

TImportFile ParseCsvText(const QString& text, int firstLine) {
  TImportFile file;
  std::vector<QStringList> records;
  std::vector<int> lines;
  QStringList record;
  QString field;
  int line = firstLine;
  int recordLine = line;
  bool inQuotes = false, quoted = false, afterQuote = false, any = false;
  const qsizetype n = text.size();
  auto endField = [&] {
    record << field;
    field.clear();
    quoted = afterQuote = false;
  };
  auto endRecord = [&] {
    endField();
    records.push_back(record);
    lines.push_back(recordLine);
    record.clear();
    any = false;
  };
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text.at(i);
    if (inQuotes) {
      if (c == u'"') {
        if (i + 1 < n && text.at(i + 1) == u'"') {
          field += u'"';
          ++i;
        } else {
          inQuotes = false;
          afterQuote = true;
        }
      } else {
        if (c == u'\n') ++line;
        field += c;
      }
      continue;
    }
    if (c == u',') {
      endField();
      any = true;
    } else if (c == u'\r' || c == u'\n') {
      if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n') ++i;
      if (any || !field.isEmpty() || quoted || !record.isEmpty()) endRecord();
      ++line;
      recordLine = line;
    } else if (c == u'"') {
      if (!field.isEmpty() || quoted)
        Fail(QStringLiteral("Line %1: a quote inside a field that does not start with one.").arg(line));
      inQuotes = quoted = any = true;
    } else {
      if (afterQuote) Fail(QStringLiteral("Line %1: text after the closing quote of a field.").arg(line));
      field += c;
      any = true;
    }
  }
  if (inQuotes) Fail(QStringLiteral("Line %1: a quoted field is not closed.").arg(recordLine));
  if (any || !field.isEmpty() || quoted || !record.isEmpty()) endRecord();
  if (records.empty()) Fail(QStringLiteral("The file holds no header row."));
  file.Columns = records.front();
  for (QString& c : file.Columns) c = c.trimmed();
  for (size_t r = 1; r < records.size(); ++r) {
    if (records[r].size() != file.Columns.size())
      Fail(QStringLiteral("Line %1: %2 fields where the header has %3.")
               .arg(lines[r])
               .arg(records[r].size())
               .arg(file.Columns.size()));
    file.Rows.push_back(std::move(records[r]));
    file.Lines.push_back(lines[r]);
  }
  return file;
}

TImportFile ReadImportFile(const QString& fileName, const QString& type) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) Fail(QStringLiteral("The file %1 cannot be read: %2").arg(fileName, f.errorString()));
  const QByteArray bytes = f.readAll();
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) Fail(QStringLiteral("The file %1 is not UTF-8 text.").arg(fileName));
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  if (type.compare(QLatin1String("zt2"), Qt::CaseInsensitive) == 0) {
    const qsizetype end = text.indexOf(u'\n');
    QString first = text.left(end < 0 ? text.size() : end);
    if (first.endsWith(u'\r')) first.chop(1);
    if (!first.startsWith(QLatin1String(kZt2Signature)))
      Fail(QStringLiteral("The file %1 is no UB04 export file (its first line is not \"ZT2;1;table\").").arg(fileName));
    TImportFile file = ParseCsvText(end < 0 ? QString() : text.mid(end + 1), 2);
    file.SourceTable = first.mid(static_cast<qsizetype>(sizeof(kZt2Signature) - 1)).trimmed();
    return file;
  }
  return ParseCsvText(text);
}

TImportPlan CheckImportRows(const TImportFile& file, const std::string& table) {
  TImportPlan plan;
  plan.Table = table;
  if (!file.SourceTable.isEmpty() && file.SourceTable.compare(AnsiToQString(table), Qt::CaseInsensitive) != 0)
    Fail(QStringLiteral("The file holds rows of %1, not of %2.").arg(file.SourceTable, AnsiToQString(table)));
  TKRVTable target;
  target.SetDatabaseName(kDatabaseName);
  target.SetTableName(table);
  target.InitFieldDefs();
  TKRVDataFieldDefs& defs = target.FieldDefs();
  QStringList seen;
  for (int i = 0; i < file.Columns.size(); ++i) {
    const QString& name = file.Columns.at(i);
    if (seen.contains(name, Qt::CaseInsensitive)) Fail(QStringLiteral("The column %1 appears twice.").arg(name));
    seen << name;
    const TKRVDataFieldDef* def = nullptr;
    for (int d = 0; d < defs.Count(); ++d) {
      if (AnsiToQString(defs[d].Name).compare(name, Qt::CaseInsensitive) == 0) def = &defs[d];
    }
    if (!def) Fail(QStringLiteral("The table %1 has no column %2.").arg(AnsiToQString(table), name));
    if (def->DataType == ftAutoInc) continue;
    plan.Columns.push_back({i, def->Name, static_cast<int>(def->DataType), def->Size});
  }
  if (plan.Columns.empty()) Fail(QStringLiteral("The file names no column of %1 to import.").arg(AnsiToQString(table)));
  for (size_t r = 0; r < file.Rows.size(); ++r) {
    QStringList reasons;
    for (const TImportColumn& column : plan.Columns) {
      const QString& text = file.Rows[r].at(column.SourceIndex);
      if (text.isEmpty()) continue;
      const QString problem = Problem(column, text);
      if (!problem.isEmpty()) reasons << problem;
    }
    if (reasons.isEmpty())
      plan.Accepted.push_back(static_cast<int>(r));
    else
      plan.Refused.push_back({file.Lines[r], reasons.join(QStringLiteral("; "))});
  }
  return plan;
}

int RunImport(const TImportFile& file, const TImportPlan& plan, bool overwrite) {
  TKRVQuery query;
  query.SetDatabaseName(kDatabaseName);
  std::string columns, params;
  for (size_t i = 0; i < plan.Columns.size(); ++i) {
    columns += (i ? ", " : "") + plan.Columns[i].Field;
    params += (i ? ", :P" : ":P") + std::to_string(i);
  }
  Exec(query, "START TRANSACTION");
  try {
    if (overwrite) Exec(query, "DELETE FROM " + plan.Table);
    query.Close();
    query.SetSQL("INSERT INTO " + plan.Table + " (" + columns + ") VALUES (" + params + ")");
    for (int r : plan.Accepted) {
      const QStringList& row = file.Rows[static_cast<size_t>(r)];
      for (size_t i = 0; i < plan.Columns.size(); ++i)
        SetParam(query.ParamByName("P" + std::to_string(i)), plan.Columns[i], row.at(plan.Columns[i].SourceIndex));
      query.ExecSQL();
    }
    Exec(query, "COMMIT");
  } catch (...) {
    try {
      Exec(query, "ROLLBACK");
    } catch (...) {
      // The first error is the one to report.
    }
    throw;
  }
  return static_cast<int>(plan.Accepted.size());
}
