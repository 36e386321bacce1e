// TIniFile: reads a Windows-style ini file ("[Section]" lines and
// "Key=Value" lines), the way the program's branding and print-position
// files are written by hand or by installers.
//
// Section and key names match without regard to case; blanks around names
// and values are dropped; a value wrapped in one pair of matching quotes
// (" or ') loses them; the first of two equal keys counts; lines starting
// with ';' or '#' and lines without '=' are ignored; a UTF-8 byte-order mark
// is skipped. Values are read as UTF-8, falling back to Windows-1252 for
// lines that are not UTF-8. The whole file is read and parsed once, when the
// object is made; a file that cannot be read behaves as an empty file
// (Exists tells), and so does a file larger than kIniFileMaxBytes, which is
// never written over (TooLarge tells). Something at the name that is not a
// regular file (a named pipe, a device, a folder) is not opened at all: it
// reads as no file, the clerk is told (OwnFiles.h) and it is never written
// over (NotRegular tells).
//
// WriteString changes one entry and writes the file back at once, keeping
// every other line (comments, blank lines, other sections, letter case and
// the file's line ending) as it was and in its order: a new key goes after
// the last line of its section, a new section at the end of the file. The
// file is created by the first write. The new text goes to a temporary file
// beside it that then replaces it, so a failed write leaves the old file
// whole.
#pragma once

#include <QString>

#include <string>
#include <utility>
#include <vector>

// The largest ini file read: the program's own are a few hundred bytes.
constexpr qint64 kIniFileMaxBytes = 1 << 20;

class TIniFile {
 public:
  explicit TIniFile(const QString& fileName);

  bool Exists() const { return FExists; }
  bool TooLarge() const { return FTooLarge; }
  bool NotRegular() const { return FNotRegular; }
  const QString& FileName() const { return FFileName; }
  // The value of `key` in `section`, or `defaultValue` when either is missing.
  QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
  // Sets `key` in `section` to `value` (written as UTF-8) and writes the
  // file. Raises EAppError kErrIniFileWrite, naming the file, when it cannot
  // be written or is not a regular file, kErrIniFileTooLarge for a file too
  // large to have been read; the object then holds the new value already.
  void WriteString(const QString& section, const QString& key, const QString& value);

 private:
  struct TEntry {
    QString section;  // upper-cased
    QString key;      // upper-cased
    QString value;
    size_t line;      // index into FLines
  };
  void Parse();
  void SaveFile() const;

  QString FFileName;
  bool FExists = false;
  bool FTooLarge = false;
  bool FNotRegular = false;
  std::string FLineEnd = "\r\n";
  std::vector<std::string> FLines;             // the file's lines as read, without line ends
  std::vector<std::pair<QString, size_t>> FSections;  // upper-cased name, header line
  std::vector<TEntry> FEntries;
};
