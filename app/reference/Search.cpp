#include "app/reference/Search.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <functional>

#include "app/reference/FileInfo.h"
#include "app/reference/Import.h"
#include "app/shell/Dialogs.h"
#include "app/shell/Globals.h"

TImportSearchRunner& ImportSearchRunner() {
  static TImportSearchRunner runner = nullptr;
  return runner;
}

TImportDialogRunner& ImportDialogRunner() {
  static TImportDialogRunner runner = nullptr;
  return runner;
}

TfrmSearch::TfrmSearch(QWidget* parent, std::string targetTable)
    : QDialog(parent), FTargetTable(std::move(targetTable)) {
  setObjectName("frmSearch");
  setWindowTitle(QStringLiteral("Searching for Import files"));
  edtPath = new QLineEdit(QCoreApplication::applicationDirPath() + QDir::separator(), this);
  edtPath->setObjectName("edtPath");
  cbFileMask = new QComboBox(this);
  cbFileMask->setObjectName("cbFileMask");
  cbFileMask->setEditable(true);
  cbFileMask->addItems({QStringLiteral("*.zt2"), QStringLiteral("*.csv")});
  CheckBox1 = new QCheckBox(QStringLiteral("Include subfolders"), this);
  CheckBox1->setObjectName("CheckBox1");
  CheckBox1->setChecked(true);
  auto button = [this](const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, this);
    b->setObjectName(QString::fromLatin1(name));
    return b;
  };
  btnSearchFile = button("btnSearchFile", QStringLiteral("Search"));
  btnSearch = button("btnSearch", QStringLiteral("&Browse"));
  btnInfo = button("btnInfo", QStringLiteral("Info"));
  btnImport = button("btnImport", QStringLiteral("Import"));
  btnClose = button("btnClose", QStringLiteral("Close"));
  btnInfo->setEnabled(false);
  btnImport->setEnabled(false);
  lbResultSearch = new QListWidget(this);
  lbResultSearch->setObjectName("lbResultSearch");
  lblNumberFound = new QLabel(QStringLiteral("Files found..."), this);
  lblNumberFound->setObjectName("lblNumberFound");

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("In directory"), this));
  top->addWidget(edtPath, 1);
  top->addWidget(new QLabel(QStringLiteral("File mask"), this));
  top->addWidget(cbFileMask);
  top->addWidget(CheckBox1);
  top->addWidget(btnSearchFile);
  layout->addLayout(top);
  layout->addWidget(lbResultSearch, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(lblNumberFound, 1);
  for (QPushButton* b : {btnSearch, btnInfo, btnImport, btnClose}) bottom->addWidget(b);
  layout->addLayout(bottom);
  connect(btnSearchFile, &QPushButton::clicked, this, [this] { btnSearchFileClick(); });
  connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
  connect(btnInfo, &QPushButton::clicked, this, [this] { btnInfoClick(); });
  connect(btnImport, &QPushButton::clicked, this, [this] { btnImportClick(); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(lbResultSearch, &QListWidget::itemClicked, this, [this] { lbResultSearchClick(); });
  connect(lbResultSearch, &QListWidget::itemDoubleClicked, this, [this] { btnInfoClick(); });
}

QStringList TfrmSearch::SearchFiles(const QString& folder, const QString& mask, bool subfolders) {
  QStringList found;
  QSet<QString> visited;
  std::function<void(const QString&, int)> walk = [&](const QString& path, int depth) {
    QDir dir(path);
    const QString canonical = dir.canonicalPath();
    if (canonical.isEmpty() || visited.contains(canonical)) return;
    visited.insert(canonical);
    const QFileInfoList files =
        dir.entryInfoList({mask}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& file : files) found << dir.filePath(file.fileName());
    if (!subfolders || depth >= kMaxSearchDepth) return;
    const QFileInfoList dirs =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    for (const QFileInfo& sub : dirs) {
      if (sub.isSymLink()) continue;
      walk(dir.filePath(sub.fileName()), depth + 1);
    }
  };
  walk(folder, 0);
  return found;
}

void TfrmSearch::Search() {
  lbResultSearch->clear();
  lblNumberFound->setText(QStringLiteral("0 files found."));
  const QStringList files = SearchFiles(edtPath->text(), cbFileMask->currentText(), CheckBox1->isChecked());
  lbResultSearch->addItems(files);
  lblNumberFound->setText(QStringLiteral("%1 files found.").arg(files.size()));
}

void TfrmSearch::lbResultSearchClick() {
  btnImport->setEnabled(true);
  btnInfo->setEnabled(true);
  if (QListWidgetItem* item = lbResultSearch->currentItem()) gImportFileName = item->text();
}

void TfrmSearch::btnInfoClick() {
  QListWidgetItem* item = lbResultSearch->currentItem();
  if (!item) return;
  TfrFileInfo info(this);
  if (info.ShowFile(item->text())) info.exec();
}

void TfrmSearch::ShowImport() {
  TfrmImport dialog(this);
  dialog.TargetTable = FTargetTable;
  dialog.ColumnCaptions = ColumnCaptions;
  dialog.ListName = ListName;
  dialog.Describe();
  if (ImportDialogRunner())
    ImportDialogRunner()(dialog);
  else
    dialog.exec();
}

void TfrmSearch::btnImportClick() {
  gImportFileType = cbFileMask->currentText().right(3).toLower();
  if (gImportFileName.isEmpty()) {
    Dialogs().MessageBox(this, QStringLiteral("No file selected!"), windowTitle(), TMsgKind::Warning, TMsgButtons::Ok);
    return;
  }
  ShowImport();
}

void TfrmSearch::btnSearchClick() {
  const QString file = Dialogs().OpenFileName(
      this, QStringLiteral("Import Claim List"), edtPath->text(),
      QStringLiteral("zt2 (Dalquintor\u00A9 - UB04 Export Extension) (*.zt2);;CSV (Comma Separated Value) (*.csv)"));
  if (file.isEmpty()) {
    Dialogs().MessageBox(this, QStringLiteral("Import was cancelled"), windowTitle(), TMsgKind::Information,
                         TMsgButtons::Ok);
    return;
  }
  gImportFileName = file;
  gImportFileType = QFileInfo(file).suffix().toLower();
  ShowImport();
}

void RunImportSearch(QWidget* owner, const std::string& table, const QMap<QString, QString>& captions,
                     const QString& listName) {
  gImportFileName.clear();
  TfrmSearch search(owner, table);
  search.ColumnCaptions = captions;
  search.ListName = listName;
  if (ImportSearchRunner())
    ImportSearchRunner()(search);
  else
    search.exec();
}
