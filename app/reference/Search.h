// TfrmSearch ("Searching for Import files"): finds the import files of one
// kind ("*.zt2" or "*.csv") in a folder and, when asked, its subfolders,
// shows details of one (TfrFileInfo) and hands the chosen file to the
// import dialog (TfrmImport) for the table of the list that opened it.
//
// The search runs only when the user presses "Search" (the window starts
// on the program's folder with an empty list). It never follows a symbolic
// link, goes at most kMaxSearchDepth folders down, and visits a folder only
// once, so a link loop or a deep tree cannot keep it running.
#pragma once

#include <QDialog>
#include <QMap>
#include <QStringList>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TfrmSearch : public QDialog {
 public:
  static constexpr int kMaxSearchDepth = 16;

  explicit TfrmSearch(QWidget* parent = nullptr, std::string targetTable = {});

  void btnSearchFileClick() { Search(); }
  void Search();
  void lbResultSearchClick();
  void btnInfoClick();
  void btnImportClick();
  void btnSearchClick();

  // Files matching `mask` in `folder` (in name order), then, with
  // `subfolders`, those of its subfolders, depth first.
  static QStringList SearchFiles(const QString& folder, const QString& mask, bool subfolders);

  QLineEdit* edtPath;
  QComboBox* cbFileMask;
  QCheckBox* CheckBox1;
  QPushButton *btnSearchFile, *btnSearch, *btnInfo, *btnImport, *btnClose;
  QListWidget* lbResultSearch;
  QLabel* lblNumberFound;

 private:
  void ShowImport();
  std::string FTargetTable;

 public:
  QMap<QString, QString> ColumnCaptions;  // handed to the import dialog
  QString ListName;                        // the same: the list's name as the clerk sees it
};

// The Import action of a list screen: the search window for `table`, modal;
// `captions` (column in upper case -> the screen's caption) name the
// columns in the import's messages, `listName` (the screen's title,
// "Patient List") the list the rows go into.
void RunImportSearch(QWidget* owner, const std::string& table, const QMap<QString, QString>& captions = {},
                     const QString& listName = {});
// Replaces the modal run (tests): called with the window instead of exec().
using TImportSearchRunner = void (*)(TfrmSearch& search);
TImportSearchRunner& ImportSearchRunner();
// Replaces the import dialog's modal run (tests).
class TfrmImport;
using TImportDialogRunner = void (*)(TfrmImport& dialog);
TImportDialogRunner& ImportDialogRunner();
