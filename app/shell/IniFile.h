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
// object is made; a missing file behaves as an empty file (Exists tells).
// A file that is there but cannot be read (no permission, an I/O error)
// behaves as an empty file too and is never written over, since its other
// lines would be lost (ReadError tells why); so is a file larger than
// kIniFileMaxBytes (TooLarge tells). Something at the name that is not a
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

#include "app/shell/OwnFiles.h"

// The largest ini file read: the program's own are a few hundred bytes.
constexpr qint64 kIniFileMaxBytes = 1 << 20;

class TIniFile {
 public:
  // `notRegular`: what the clerk is told the program does when the name
  // is not a regular file (OwnFiles.h).
  explicit TIniFile(const QString& fileName, const char* notRegular = kOwnFileLeftOut);

  bool Exists() const { return FExists; }
  bool TooLarge() const { return FTooLarge; }
  bool NotRegular() const { return FNotRegular; }
  // The system's error number of a file that is there and could not be
  // read, else 0.
  int ReadError() const { return FReadError; }
  const QString& FileName() const { return FFileName; }
  // The value of `key` in `section`, or `defaultValue` when either is missing.
  QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
  // Sets `key` in `section` to `value` (written as UTF-8) and writes the
  // file. Raises EAppError kErrIniFileWrite, naming the file and why, when
  // it cannot be written, could not be read or is not a regular file,
  // kErrIniFileTooLarge for a file too large to have been read; the object
  // then holds the new value already.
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
  int FReadError = 0;
  std::string FLineEnd = "\r\n";
  std::vector<std::string> FLines;             // the file's lines as read, without line ends
  std::vector<std::pair<QString, size_t>> FSections;  // upper-cased name, header line
  std::vector<TEntry> FEntries;
};
