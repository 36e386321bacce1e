// Helpers of the export tests: a small patients table in the in-memory
// dataset, a scratch folder that is also the current folder, file reading.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/reference/qvExport.h"
#include "AppTestEnvironment.h"
#include "KRVMemDataSet.h"

namespace qvtest {

using krvtest::TMemDataSet;

inline TKRVPlatformVariant Int(int64_t v) { return TKRVPlatformVariant::Integer(varInteger, v); }
inline TKRVPlatformVariant Str(const std::string& v) { return TKRVPlatformVariant::AnsiText(v); }
inline TKRVPlatformVariant Null() { return TKRVPlatformVariant::Null(); }

// NAME (string 20), AGE (integer), ADDRESS (string 30); rows appended in order.
struct TPatientRow {
  TKRVPlatformVariant Name, Age, Address;
};
inline std::unique_ptr<TMemDataSet> MakePatients(const std::vector<TPatientRow>& rows) {
  auto ds = std::make_unique<TMemDataSet>(
      std::vector<TMemDataSet::TColumn>{{"NAME", ftString, 20}, {"AGE", ftInteger}, {"ADDRESS", ftString, 30}});
  ds->Open();
  for (const auto& r : rows) ds->AppendRecord({r.Name, r.Age, r.Address});
  ds->First();
  return ds;
}
inline std::unique_ptr<TMemDataSet> MakePatients() {
  return MakePatients({{Str("Ann"), Int(34), Str("12 Main St")},
                       {Str("Bob"), Null(), Null()},
                       {Str("Cid"), Int(7), Str("Elm, Apt 2")}});
}

// A scratch folder, made the current folder for the test's lifetime.
class TScratchFolder {
 public:
  TScratchFolder() : FOld(QDir::currentPath()) { QDir::setCurrent(FDir.path()); }
  ~TScratchFolder() { QDir::setCurrent(FOld); }
  QString Path(const QString& name = {}) const { return name.isEmpty() ? FDir.path() : QDir(FDir.path()).filePath(name); }
  QStringList Files() const { return QDir(FDir.path()).entryList(QDir::Files, QDir::Name); }

 private:
  QTemporaryDir FDir;
  QString FOld;
};

inline QByteArray ReadBytes(const QString& name) {
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace qvtest

inline void PrintTo(const QByteArray& bytes, std::ostream* os) { *os << '"' << bytes.toStdString() << '"'; }
