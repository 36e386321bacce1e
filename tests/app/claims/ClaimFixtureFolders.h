// Where the claim fixtures are: the folder kept with the tests
// (tests/data/claims), and the folder UB04_CLAIM_FIXTURES names, when set,
// with further cases of the same shape that every fixture test also runs.
#pragma once

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>

// The fixtures kept with the tests; the tests that need one named case
// ("full.json") take it from here.
inline QString ClaimFixtureFolder() { return QString::fromUtf8(UB04_CLAIM_FIXTURES_DEFAULT); }

// The built-in folder, then UB04_CLAIM_FIXTURES when it is set.
inline QStringList ClaimFixtureFolders() {
  QStringList folders = {ClaimFixtureFolder()};
  const QByteArray extra = qgetenv("UB04_CLAIM_FIXTURES");
  if (!extra.isEmpty()) folders << QString::fromLocal8Bit(extra);
  return folders;
}

// What makes a case: its JSON bytes and every expected file beside it
// (the same name with another ending: "<name>.ech"), each by its ending
// and bytes. An unreadable file gives an empty key.
inline QByteArray ClaimFixtureCaseKey(const QDir& dir, const QString& jsonName) {
  QByteArray key;
  const QString base = jsonName.chopped(5);
  for (const QString& name : dir.entryList({base + QStringLiteral(".*")}, QDir::Files, QDir::Name)) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    key += name.mid(base.size()).toUtf8() + '\0' + QByteArray::number(bytes.size()) + '\0' + bytes;
  }
  return key;
}

// Every "*.json" case of those folders, folder by folder in name order. A
// case whose JSON and expected files all equal those of one listed already
// (the extra folder holding a copy of a built-in case) is listed once: the
// same claim stored twice under its one id is no case of its own. A copy
// whose expected file differs is listed, so that file is checked too.
inline QStringList ClaimFixtureFiles() {
  QStringList files;
  QSet<QByteArray> seen;
  for (const QString& folder : ClaimFixtureFolders()) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
      const QByteArray key = ClaimFixtureCaseKey(dir, name);
      if (key.isEmpty()) {
        files << dir.filePath(name);  // the test that reads it says why it cannot
        continue;
      }
      if (!seen.contains(key)) files << dir.filePath(name);
      seen.insert(key);
    }
  }
  return files;
}
