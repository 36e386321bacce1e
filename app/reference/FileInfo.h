// TfrFileInfo ("File Info"): the path, name, size and last-write date of
// one import file, shown modally from the import-file search.
#pragma once

#include <QDialog>

class QLabel;

class TfrFileInfo : public QDialog {
 public:
  explicit TfrFileInfo(QWidget* parent = nullptr);
  // Fills the labels for `path`; false when the file does not exist.
  bool ShowFile(const QString& path);

  QLabel *lblFile, *lblName, *lblSize, *lblModified;
};
