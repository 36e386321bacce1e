// The rows of an import file and their way into a table of the database
// 'UB04'. No widgets: the import dialog (Import.h) asks the questions.
//
// Files (docs/app-files.md): "*.csv" is RFC 4180 text in UTF-8 (a leading
// byte-order mark is skipped) with a header row of column names; "*.zt2" is
// the same text after a first line "ZT2;1;" + the table it was written
// from. Column names match the target's columns without regard to letter
// case; an empty field is NULL.
//
// An import runs in three steps: ReadImportFile (the whole file, or an
// error naming the line), CheckImportRows (every row against the target's
// columns: what cannot be stored as given is refused with its reason), and
// RunImport (one transaction: Overwrite first empties the table, then every
// accepted row is inserted; any error rolls the whole import back).
#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>
#include <vector>

// A file that cannot be imported at all (unreadable, malformed, a column
// the target does not have); the message says why and where.
class EImportFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TImportFile {
  QString SourceTable;                // zt2: the table named in its first line
  QStringList Columns;                // the header row
  std::vector<QStringList> Rows;      // each as long as Columns
  std::vector<int> Lines;             // the line each row starts on (1-based)
};

// Parses RFC 4180 text: fields separated by commas, records by CRLF or LF,
// quoted fields may hold commas, quotes (doubled) and line breaks. Raises
// EImportFileError on an unterminated quote, a quote inside an unquoted
// field, text after a closing quote, or a row with another number of fields
// than the header.
TImportFile ParseCsvText(const QString& text, int firstLine = 1);
// Reads `fileName` as "csv" or "zt2" (`type`, without letter case).
TImportFile ReadImportFile(const QString& fileName, const QString& type);

struct TImportColumn {
  int SourceIndex = -1;   // column of the file
  std::string Field;      // the target's column as the table spells it
  int DataType = 0;       // TKRVFieldType
  int Size = 0;
};

struct TImportRefusal {
  int Line = 0;           // the line the row starts on
  QString Reason;
};

struct TImportPlan {
  std::string Table;
  std::vector<TImportColumn> Columns;   // without the table's counter column
  std::vector<int> Accepted;            // indexes into TImportFile::Rows
  std::vector<TImportRefusal> Refused;
};

// Matches the file's columns to `table` and checks every row. Raises
// EImportFileError for a column the table does not have or a zt2 file of
// another table. A counter (auto-increment) column of the file is left
// out: the table numbers the imported rows itself.
TImportPlan CheckImportRows(const TImportFile& file, const std::string& table);

// Imports the accepted rows in one transaction of 'UB04' (Overwrite: the
// table's rows are deleted first, inside it). Raises what the engine
// raised after rolling back; the table is then as it was. Returns the
// number of rows inserted.
int RunImport(const TImportFile& file, const TImportPlan& plan, bool overwrite);
