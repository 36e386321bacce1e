#include "app/reference/FileInfo.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

TfrFileInfo::TfrFileInfo(QWidget* parent) : QDialog(parent) {
  setObjectName("frFileInfo");
  setWindowTitle(QStringLiteral("File Info"));
  auto make = [this](const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    return label;
  };
  lblFile = make("lblFile");
  lblFile->setWordWrap(true);
  lblName = make("lblName");
  lblSize = make("lblSize");
  lblModified = make("lblModified");
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblFile);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Name"), lblName);
  form->addRow(QStringLiteral("Size"), lblSize);
  form->addRow(QStringLiteral("Modified"), lblModified);
  layout->addLayout(form);
  layout->addWidget(close);
}

bool TfrFileInfo::ShowFile(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return false;
  lblFile->setText(path);
  lblName->setText(info.fileName());
  lblSize->setText(QStringLiteral("%1 bytes").arg(info.size()));
  lblModified->setText(QLocale(QLocale::English, QLocale::UnitedStates)
                           .toString(info.lastModified().date(), QLocale::ShortFormat));
  return true;
}
