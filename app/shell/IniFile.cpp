#include "app/shell/IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "app/shell/AppErrors.h"
#include "app/shell/AppText.h"
#include "app/shell/OwnFiles.h"
#include "app/shell/RegularQFile.h"
#include "platform/KRVRegularFile.h"

namespace {

QString DecodeBytes(const std::string& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
  if (!utf8.hasError()) return text;
  return AnsiToQString(bytes);  // a file written on Windows: code page 1252
}

QString Unquote(QString value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.mid(1, value.size() - 2);
  }
  return value;
}

}  // namespace

TIniFile::TIniFile(const QString& fileName, const char* notRegular) : FFileName(fileName) {
  QFile file;
  const TKRVRegularFile opened = OpenRegularFileToRead(fileName, file);
  if (opened.NotRegular) {
    FNotRegular = true;
    TellNotRegularFile(fileName, notRegular);
    return;
  }
  if (!file.isOpen()) {
    // Missing (or a folder above it missing): an empty file, made by the
    // first write. Anything else is a file there that could not be read.
    if (opened.Error != ENOENT && opened.Error != ENOTDIR) {
      FExists = true;
      FReadError = opened.Error;
    }
    return;
  }
  FExists = true;
  if (file.size() > kIniFileMaxBytes) {
    FTooLarge = true;
    return;
  }
  QByteArray data = file.read(kIniFileMaxBytes);
  if (data.isEmpty() && file.error() != QFileDevice::NoError) {
    FReadError = EIO;
    return;
  }
  std::string bytes(data.constData(), size_t(data.size()));
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    } else if (end < bytes.size() && FLines.empty()) {
      FLineEnd = "\n";  // the file's own line end, told by its first line
    }
    FLines.push_back(std::move(line));
    pos = end + 1;
  }
  Parse();
}

void TIniFile::Parse() {
  FEntries.clear();
  FSections.clear();
  QString section;
  for (size_t i = 0; i < FLines.size(); ++i) {
    const std::string& raw = FLines[i];
    const size_t skip = (i == 0 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) ? 3 : 0;
    QString line = DecodeBytes(raw.substr(skip)).trimmed();
    if (line.isEmpty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      qsizetype close = line.indexOf(']');
      section = (close < 0 ? line.mid(1) : line.mid(1, close - 1)).trimmed().toUpper();
      FSections.emplace_back(section, i);
      continue;
    }
    qsizetype eq = line.indexOf('=');
    if (eq <= 0) continue;
    FEntries.push_back({section, line.left(eq).trimmed().toUpper(), Unquote(line.mid(eq + 1).trimmed()), i});
  }
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
  const QString s = section.trimmed().toUpper();
  const QString k = key.trimmed().toUpper();
  for (const TEntry& e : FEntries) {
    if (e.section == s && e.key == k) return e.value;
  }
  return defaultValue;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  if (FTooLarge) AppRaise(kErrIniFileTooLarge, FFileName.toStdString());
  // Nothing is written in place of what is no file (a named pipe, a
  // device, a folder), found when it was read or put there since.
  if (FNotRegular || KRVFileKindAt(QFile::encodeName(FFileName).toStdString()) == TKRVFileKind::NotRegular)
    throw EAppError(kErrIniFileWrite, KRVNotRegularFileText(FFileName.toStdString(), "it is not written."));
  // What could not be read is not replaced by what little this object holds.
  if (FReadError != 0)
    AppRaise(kErrIniFileWrite, FFileName.toStdString() + " (it could not be read: " + std::strerror(FReadError) +
                                   "; it is left as it is)");
  const QString s = section.trimmed().toUpper();
  const QString k = key.trimmed().toUpper();
  const std::string entry = (key.trimmed() + '=' + value).toStdString();
  bool done = false;
  for (const TEntry& e : FEntries) {
    if (e.section == s && e.key == k) {
      // The first of equal keys is the one read; its key keeps its spelling.
      const std::string& raw = FLines[e.line];
      FLines[e.line] = raw.substr(0, raw.find('=')) + '=' + value.toStdString();
      done = true;
      break;
    }
  }
  if (!done) {
    // After the last entry of the first section of that name (or its header).
    size_t after = SIZE_MAX;
    for (const auto& [name, line] : FSections) {
      if (name == s) {
        after = line;
        break;
      }
    }
    if (after != SIZE_MAX) {
      size_t next = FLines.size();
      for (const auto& [name, line] : FSections) {
        if (line > after && line < next) next = line;
      }
      for (const TEntry& e : FEntries) {
        if (e.line > after && e.line < next) after = e.line;
      }
      FLines.insert(FLines.begin() + std::ptrdiff_t(after + 1), entry);
    } else {
      if (!FLines.empty() && !FLines.back().empty()) FLines.emplace_back();
      FLines.push_back(('[' + section.trimmed() + ']').toStdString());
      FLines.push_back(entry);
    }
  }
  Parse();
  SaveFile();
}

void TIniFile::SaveFile() const {
  std::string bytes;
  for (const std::string& line : FLines) bytes += line + FLineEnd;
  QSaveFile file(FFileName);
  // Unbuffered: a write the system refuses (a full disk) fails here and the
  // commit with it, instead of putting an empty file in place of the old.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
      file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) ||
      !file.commit()) {
    AppRaise(kErrIniFileWrite, FFileName.toStdString() + " (" + file.errorString().toStdString() + ")");
  }
}
