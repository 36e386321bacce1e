// TfrmImport ("Data Import"): Append, Overwrite or Cancel for the import
// file gImportFileName (of kind gImportFileType) into the table of the list
// screen that opened the search (TargetTable). Screen type 7 (the claim
// list) imports nothing ("Under development."). Every text names the
// target as the list the clerk imports into (ListName, "Patient List"),
// never by its table.
//
// ImportTable reads and checks the whole file before anything changes:
// a file that cannot be read or names a column the table lacks is refused
// with its reason; rows that cannot be stored as given are listed with
// their reasons and the user decides whether the others go in (No is the
// default). Then one question fits the choice (Overwrite: the table's
// rows are replaced; Append: the rows are added), and the rows go in in
// one transaction: on any error nothing changes.
#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

#include <string>

class QLabel;
class QPushButton;

class TfrmImport : public QDialog {
 public:
  explicit TfrmImport(QWidget* parent = nullptr);

  void btnAppendClick();
  void btnOverWriteClick();
  void btnCancelClick() { reject(); }
  // Returns the number of rows imported (0 when nothing changed).
  int ImportTable(bool overwrite);

  std::string TargetTable;
  // The list's name as the clerk sees it (its window title).
  QString ListName;
  // The description above the buttons, for the chosen file and ListName
  // (the dialog's runner calls it once they are set).
  void Describe();
  // The target's columns (upper case) by the captions the list screen shows
  // them under: a refused row's reason names the column by its caption.
  QMap<QString, QString> ColumnCaptions;
  QLabel* lblDescription;
  QPushButton *btnAppend, *btnOverWrite, *btnCancel;
};
