// The rows of an import file and their way into a table of the database
// 'UB04'. No widgets: the import dialog (Import.h) asks the questions.
//
// Files (docs/app-files.md): "*.csv" is RFC 4180 text in UTF-8 (a leading
// byte-order mark is skipped) with a header row of column names; "*.zt2" is
// the same text after a first line "ZT2;1;" + the table it was written
// from. Column names match the target's columns without regard to letter
// case; an empty field is NULL.
//
// An import runs in two passes over the file, so memory stays the same
// whatever the file's size: CheckImportFile reads every row and checks it
// against the target's columns (what cannot be stored as given is refused
// with its line and reason; a file that cannot be parsed is refused whole,
// naming the line), and RunImport reads the file again and inserts the
// accepted rows in one transaction (Overwrite first empties the table). A
// file that changed between the passes, or any error, rolls the whole
// import back.
//
// The reader keeps one record at a time and refuses, naming the line, a
// field longer than kImportMaxFieldChars, a record of more than
// kImportMaxFields fields or kImportMaxRecordChars characters.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QIODevice;

// A file that cannot be imported at all (unreadable, malformed, a column
// the target does not have); the message says why and where.
class EImportFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The reader's limits: far above any column of the program's tables.
constexpr qsizetype kImportMaxFieldChars = 1 << 20;
constexpr qsizetype kImportMaxRecordChars = 4 << 20;
constexpr qsizetype kImportMaxFields = 1024;

// Reads the records of RFC 4180 text from a device one at a time: fields
// separated by commas, records by CRLF or LF, quoted fields may hold
// commas, quotes (doubled) and line breaks; lines that hold nothing are
// skipped. Raises EImportFileError (naming the line) for text that is not
// UTF-8, an unterminated quote, a quote inside an unquoted field, text
// after a closing quote, or a record over the limits above.
class TCsvReader {
 public:
  // `firstLine`: the line number of the device's first line.
  explicit TCsvReader(QIODevice& device, int64_t firstLine = 1);
  ~TCsvReader();
  // The next record and the line it starts on; false at the end.
  bool Next(QStringList& record, int64_t& line);
  // The first line as plain text (without its line end), at most
  // `maxChars` characters; for the zt2 signature.
  QString FirstLine(qsizetype maxChars);
  // The BLAKE2b-256 of every byte read so far (a fast digest that tells
  // whether a file changed between the two passes of an import).
  QByteArray Digest() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

// An import file's rows as a whole, for small texts.
struct TImportFile {
  QString SourceTable;                // zt2: the table named in its first line
  QStringList Columns;                // the header row
  std::vector<QStringList> Rows;      // each as long as Columns
  std::vector<int64_t> Lines;         // the line each row starts on (1-based)
};

// Parses a whole CSV text: the header and every row (each checked to have
// as many fields as the header). Raises EImportFileError.
TImportFile ParseCsvText(const QString& text, int64_t firstLine = 1);

// Opens an import file of kind "csv" or "zt2" (`type`, without letter
// case), reads its zt2 line and its header, and hands out its rows one at
// a time, each checked to have as many fields as the header.
class TImportReader {
 public:
  TImportReader(const QString& fileName, const QString& type);
  ~TImportReader();
  const QString& SourceTable() const { return FSourceTable; }
  const QStringList& Columns() const { return FColumns; }
  // The next row and the line it starts on; false at the end.
  bool Next(QStringList& row, int64_t& line);
  // The digest (TCsvReader::Digest) of the file's bytes read so far.
  QByteArray Digest() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
  QString FSourceTable;
  QStringList FColumns;
};

struct TImportColumn {
  int SourceIndex = -1;   // column of the file
  std::string Field;      // the target's column as the table spells it
  int DataType = 0;       // TKRVFieldType
  int Size = 0;
};

struct TImportRefusal {
  int64_t Line = 0;       // the line the row starts on
  QString Reason;
};

// What the check of a whole file found.
struct TImportPlan {
  QString FileName, FileType;
  std::string Table;
  std::vector<TImportColumn> Columns;   // without the table's counter column
  int64_t Rows = 0;                     // rows of the file
  int64_t Accepted = 0;                 // rows that can go in as given
  int64_t RefusedCount = 0;
  std::vector<TImportRefusal> Refused;  // the first kImportRefusalsKept of them
  QByteArray Digest;                    // of the file as checked
};
constexpr size_t kImportRefusalsKept = 200;

// Matches the file's columns to `table` and checks every row. Raises
// EImportFileError for a file that cannot be read or parsed, a column the
// table does not have or a zt2 file of another table; the message names
// the target as the list `listName` the clerk imports into ("Patient
// List"), or, without one, as the table. A counter (auto-increment) column
// of the file is left out: the table numbers the imported rows itself.
TImportPlan CheckImportFile(const QString& fileName, const QString& type, const std::string& table,
                            const QString& listName = {});

// Reads the file again and imports the rows the check accepted in one
// transaction of 'UB04' (Overwrite: the table's rows are deleted first,
// inside it). Raises what the engine raised, or EImportFileError when the
// file is no longer the one checked, after rolling back; the table is then
// as it was. Returns the number of rows inserted.
int64_t RunImport(const TImportPlan& plan, bool overwrite);
