#include "app/claims/ClaimFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cstring>

#include "app/claims/ClaimAmount.h"
#include "app/claims/ClaimBoxes.h"
#include "app/shell/RegularQFile.h"

namespace {

bool Fail(QString* error, const QString& text, TClaimRecord& record) {
  if (error != nullptr) *error = text;
  record.Clear();
  return false;
}

bool Is(const QString& key, const char* name) { return key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; }

QString ValueText(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isDouble()) return QString::number(v.toDouble(), 'g', 17);
  return QString();
}

int32_t ValueInt(const QJsonValue& v) { return v.isString() ? v.toString().toInt() : v.toInt(); }

// The boxes of one part row; the part's id goes to `id`.
bool ReadPart(const QJsonObject& claim, const char* table, const char* idColumn, int32_t& id, TClaimRecord& record,
              QString* error) {
  const QJsonValue value = claim.value(QLatin1String(table));
  if (!value.isObject()) return Fail(error, QString("%1: the row is missing.").arg(table), record);
  const QJsonObject row = value.toObject();
  for (auto it = row.begin(); it != row.end(); ++it) {
    if (Is(it.key(), idColumn)) {
      id = ValueInt(it.value());
    } else if (const TClaimBox* box = FindClaimBoxByColumn(QString::fromLatin1(table), it.key())) {
      record.SetBox(box->NameText(), ValueText(it.value()));
    } else if (QLatin1String(table) == QLatin1String(kTablePartA) && Is(it.key(), "FL08")) {
      record.FL08 = ValueText(it.value());
    } else if (QLatin1String(table) == QLatin1String(kTablePartA) && Is(it.key(), "ID_PATIENT")) {
      if (it.value().isDouble()) record.ID_PATIENT = it.value().toDouble();
    } else if (QLatin1String(table) == QLatin1String(kTablePartA) && Is(it.key(), "ID_PROVIDER")) {
      if (it.value().isDouble()) record.ID_PROVIDER = it.value().toDouble();
    } else if (!(QLatin1String(table) == QLatin1String(kTablePartA) && Is(it.key(), "DATEOFSERVICE"))) {
      return Fail(error, QString("%1: no column %2.").arg(table, it.key()), record);
    }
  }
  return true;
}

struct TNumberedLine {
  int32_t Line = 0;
  TClaimLine Data;
};

bool ReadLine(const QJsonObject& row, TNumberedLine& out, QString& created, QString* error, TClaimRecord& record) {
  for (auto it = row.begin(); it != row.end(); ++it) {
    const QString& key = it.key();
    int column = -1;
    for (int c = 0; c < kClaimLineColumns; ++c)
      if (Is(key, ClaimLineColumnName(c))) column = c;
    if (column == lcFL47 || column == lcFL48) {
      if (it.value().isDouble()) out.Data.SetCell(column, LineAmountText(it.value().toDouble()));
      else out.Data.SetCell(column, LineAmountText(ValueText(it.value())));
    } else if (column >= 0) {
      out.Data.SetCell(column, ValueText(it.value()));
    } else if (Is(key, "IDPart_C")) {
      out.Data.IDPart_C = ValueInt(it.value());
    } else if (Is(key, "Line")) {
      out.Line = ValueInt(it.value());
    } else if (Is(key, "Page")) {
      out.Data.Page = ValueInt(it.value());
    } else if (Is(key, "Creation_Date")) {
      const QString date = ValueText(it.value());
      if (!date.isEmpty()) created = date;
    } else if (!Is(key, "Claim_ID")) {
      return Fail(error, QString("tbl_PARTC_Main: no column %1.").arg(key), record);
    }
  }
  return true;
}

}  // namespace

bool ClaimRecordFromJson(const QJsonObject& claim, TClaimRecord& record, QString* error) {
  record.Clear();
  int32_t idA = 0;
  if (!ReadPart(claim, kTablePartA, "IDPART_A", idA, record, error)) return false;
  if (!ReadPart(claim, kTablePartB, "IDPart_B", record.IDPart_B, record, error)) return false;
  if (!ReadPart(claim, kTablePartD, "IDPart_D", record.IDPart_D, record, error)) return false;
  if (!ReadPart(claim, kTablePartE, "IDPart_E", record.IDPart_E, record, error)) return false;
  record.IDPART_A = idA > 0 ? idA : ValueInt(claim.value("ClaimID"));
  std::vector<TNumberedLine> lines;
  QString created;
  for (const QJsonValue& v : claim.value(QLatin1String(kTablePartC)).toArray()) {
    TNumberedLine line;
    if (!ReadLine(v.toObject(), line, created, error, record)) return false;
    lines.push_back(line);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const TNumberedLine& a, const TNumberedLine& b) {
    return a.Data.Page != b.Data.Page ? a.Data.Page < b.Data.Page : a.Line < b.Line;
  });
  for (const TNumberedLine& line : lines) record.Lines().push_back(line.Data);
  record.SetCreationDate(created);
  const QJsonObject link = claim.value(QLatin1String(kTableClaimLink)).toObject();
  for (auto it = link.begin(); it != link.end(); ++it)
    if (Is(it.key(), "UB04FK_PartC")) record.UB04FK_PartC = ValueInt(it.value());
  return true;
}

bool LoadClaimJsonFile(const QString& path, TClaimRecord& record, QString* error) {
  QFile file;
  const TKRVRegularFile opened = OpenRegularFileToRead(path, file);
  if (opened.NotRegular)
    return Fail(error, QString::fromStdString(KRVNotRegularFileText(path.toStdString(), "no claim is read from it.")),
                record);
  if (!file.isOpen())
    return Fail(error, QString("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(opened.Error))), record);
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
  if (!doc.isObject()) return Fail(error, QString("%1: %2").arg(path, parse.errorString()), record);
  return ClaimRecordFromJson(doc.object(), record, error);
}
