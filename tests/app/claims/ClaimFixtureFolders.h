// Where the claim fixtures are: the folder kept with the tests
// (tests/data/claims), and the folder UB04_CLAIM_FIXTURES names, when set,
// with further cases of the same shape that every fixture test also runs.
#pragma once

#include <QDir>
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

// Every "*.json" case of those folders, folder by folder in name order.
inline QStringList ClaimFixtureFiles() {
  QStringList files;
  for (const QString& folder : ClaimFixtureFolders()) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name))
      files << dir.filePath(name);
  }
  return files;
}
