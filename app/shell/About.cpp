#include "app/shell/About.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/CommonProcs.h"
#include "app/shell/Dialogs.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

namespace {

// The vendor's web address and customer-service mail address.
constexpr char kVendorWebSite[] = "https://www.vexmor.example/ub04";
constexpr char kVendorSupport[] = "support@vexmor.example";

QLabel* NamedLabel(QWidget* parent, const char* name, const QString& text = {}) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

QPushButton* NamedButton(QWidget* parent, const char* name, const char* caption) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

}  // namespace

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("frmAbout");
  setAttribute(Qt::WA_DeleteOnClose);
  setStyleSheet(QStringLiteral("TfrmAbout { background: white; }"));
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  auto* layout = new QGridLayout(this);
  imgAbout = NamedLabel(this, "imgAbout");
  lblVersion = NamedLabel(this, "lblVersion");
  lblBuild = NamedLabel(this, "lblBuild");
  lblMDAC = NamedLabel(this, "lblMDAC");
  lblCodes = NamedLabel(this, "lblCodes");
  lblWebSite = NamedLabel(this, "lblWebSite");
  lblSupport = NamedLabel(this, "lblSupport");
  layout->addWidget(imgAbout, 0, 0, 1, 2);
  layout->addWidget(lblVersion, 1, 0, 1, 2);
  layout->addWidget(lblBuild, 2, 0, 1, 2);
  layout->addWidget(lblMDAC, 3, 0, 1, 2);
  layout->addWidget(lblCodes, 4, 0, 1, 2);
  layout->addWidget(new QLabel(QStringLiteral("Web Site"), this), 5, 0);
  layout->addWidget(lblWebSite, 5, 1);
  layout->addWidget(new QLabel(QStringLiteral("Customer Service"), this), 6, 0);
  layout->addWidget(lblSupport, 6, 1);
  for (QLabel* link : {lblWebSite, lblSupport}) {
    link->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
    link->setCursor(Qt::PointingHandCursor);
    link->installEventFilter(this);
  }
  cxbtnOk = NamedButton(this, "cxbtnOk", "Ok");
  layout->addWidget(cxbtnOk, 7, 1, Qt::AlignRight);
  connect(cxbtnOk, &QPushButton::clicked, this, &QDialog::close);
}

void TfrmAbout::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormActivate();
}

void TfrmAbout::FormActivate() {
  lblVersion->setText(QStringLiteral("Version 1.01"));
  lblBuild->setText(QStringLiteral("Build Number: ") + GetExeVersionText());
  // This build reaches its data through its own engine, with no separate
  // data-access components whose version could be named: the line is not
  // shown rather than shown empty.
  lblMDAC->clear();
  lblMDAC->hide();
  lblCodes->setText(QStringLiteral("Codes Version: 2025 Q3"));
  lblWebSite->setText(QString::fromLatin1(kVendorWebSite));
  lblSupport->setText(QString::fromLatin1(kVendorSupport));
  setWindowTitle(QStringLiteral("About ") + QString::fromLatin1(kApplicationTitle));
}

void TfrmAbout::LinkClick(QLabel* link) {
  Dialogs().OpenWithShell(link == lblSupport ? QStringLiteral("mailto:") + link->text() : link->text());
  link->setStyleSheet(QStringLiteral("color: #800080; text-decoration: underline;"));
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && (watched == lblWebSite || watched == lblSupport)) {
    LinkClick(static_cast<QLabel*>(watched));
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

TfrmBackUp::TfrmBackUp(QWidget* parent) : QDialog(parent) {
  setObjectName("frmBackUp");
  setWindowTitle(QStringLiteral("Automatic Backup"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("It is highly recommended to back up you data on regular basis."), this));
  layout->addWidget(new QLabel(QStringLiteral("Would you like to back up your data now ?"), this));
  auto* buttons = new QHBoxLayout;
  cxbtnBckUpYES = NamedButton(this, "cxbtnBckUpYES", "Yes");
  cxbtnBckUpNo = NamedButton(this, "cxbtnBckUpNo", "No");
  buttons->addStretch(1);
  buttons->addWidget(cxbtnBckUpYES);
  buttons->addWidget(cxbtnBckUpNo);
  layout->addLayout(buttons);
  cxchkShowBckUpWarn = new QCheckBox(QStringLiteral("Don't show this message again."), this);
  cxchkShowBckUpWarn->setObjectName("cxchkShowBckUpWarn");
  layout->addWidget(cxchkShowBckUpWarn);
  connect(cxbtnBckUpYES, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { cxbtnBckUpYESClick(); }); });
  connect(cxbtnBckUpNo, &QPushButton::clicked, this, [this] { RunGuarded(this, [this] { cxbtnBckUpNoClick(); }); });
}

void TfrmBackUp::cxbtnBckUpYESClick() {
  // A failed backup has said so itself; the choice is stored all the same.
  if (BackupData) RunGuarded(this, BackupData);
  cxbtnBckUpNoClick();
}

void TfrmBackUp::cxbtnBckUpNoClick() {
  if (SettingsTable) {
    try {
      SettingsTable->SetFilter("[SettingsType] = 1");
      SettingsTable->SetFiltered(true);
      SettingsTable->Open();
      SettingsTable->Edit();
      SettingsTable->FieldByName("BackupType")->SetAsInteger(cxchkShowBckUpWarn->isChecked() ? 0 : 1);
      SettingsTable->Post();
      SettingsTable->Close();
    } catch (...) {
      // Nothing half-done stays behind: the edit is dropped, the table closed.
      try {
        SettingsTable->Cancel();
        SettingsTable->Close();
      } catch (...) {
      }
      throw;
    }
  }
  accept();
}

TfrmOverwrite::TfrmOverwrite(const QString& fileName, QWidget* parent) : QDialog(parent) {
  setObjectName("frmOverwrite");
  setWindowTitle(QStringLiteral("Append/Overwrite ECH File"));
  auto* layout = new QVBoxLayout(this);
  lblLine1 = NamedLabel(this, "lblLine1");
  lblLine1->setWordWrap(true);
  lblLine1->setText(fileName + QStringLiteral(
                                   " already exists.  Would you like to Append claims to this file or would you "
                                   "like to Overwrite this file?"));
  layout->addWidget(lblLine1);
  auto* buttons = new QHBoxLayout;
  btnAppend = NamedButton(this, "btnAppend", "Append");
  btnAppend->setDefault(true);
  btnOverwrite = NamedButton(this, "btnOverwrite", "Overwrite");
  CancelBtn = NamedButton(this, "CancelBtn", "Cancel");
  buttons->addStretch(1);
  for (QPushButton* b : {btnAppend, btnOverwrite, CancelBtn}) buttons->addWidget(b);
  layout->addLayout(buttons);
  connect(btnAppend, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnOverwrite, &QPushButton::clicked, this, [this] { done(kIgnore); });
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}
