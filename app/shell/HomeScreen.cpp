#include "app/shell/HomeScreen.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cmath>

#include "app/shell/CommonProcs.h"
#include "app/shell/Dialogs.h"
#include "app/shell/FormBaseMain.h"
#include "app/shell/Globals.h"
#include "app/shell/Main.h"
#include "app/shell/OwnFiles.h"
#include "app/shell/ShellIcons.h"
#include "app/shell/WebBrowser.h"

namespace {

QLabel* Named(QWidget* parent, const char* name, const QString& text = {}) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

QLabel* StatusPanel() {
  TfrmMain* main = frmMain();
  return main && !main->sbMainPanels.isEmpty() ? main->sbMainPanels[0] : nullptr;
}

}  // namespace

TfrmSplashSDI::TfrmSplashSDI(QWidget* parent) : TfrmBaseSDI(parent, QStringLiteral("TfrmSplashSDI")) {
  setWindowTitle(QString::fromLatin1(kApplicationTitle));
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);
  setAutoFillBackground(true);
  auto* clientLayout = new QVBoxLayout(pnlClient);
  clientLayout->setContentsMargins(0, 0, 0, 0);
  pnlMain = new QWidget(pnlClient);
  pnlMain->setObjectName("pnlMain");
  pnlMain->setAutoFillBackground(true);
  pnlMain->setPalette(white);
  clientLayout->addWidget(pnlMain);
  pnlMain->installEventFilter(this);

  lblAppTitle = Named(pnlMain, "lblAppTitle");
  QFont big = lblAppTitle->font();
  big.setPointSize(big.pointSize() + 8);
  big.setBold(true);
  lblAppTitle->setFont(big);
  imgMain = Named(pnlMain, "imgMain");
  imgMain->setPixmap(NavigationIcon(2).pixmap(128, 128));
  imgMain->adjustSize();
  imgQSLinks = Named(pnlMain, "imgQSLinks", QStringLiteral("Links"));
  imgQSGuide = Named(pnlMain, "imgQSGuide", QStringLiteral("Quick Start Guide"));
  for (QLabel* doc : {imgQSLinks, imgQSGuide}) {
    doc->setPixmap(NavigationIcon(0).pixmap(96, 96));
    doc->adjustSize();
    doc->hide();
    doc->setCursor(Qt::PointingHandCursor);
    doc->installEventFilter(this);
  }

  gbContentMenu = new QGroupBox(pnlMain);
  gbContentMenu->setObjectName("gbContentMenu");
  auto* menu = new QGridLayout(gbContentMenu);
  int row = 0;
  auto link = [&](const char* image, const char* name, const QString& text, int icon) {
    QLabel* picture = Named(gbContentMenu, image);
    picture->setPixmap(NavigationIcon(icon).pixmap(24, 24));
    QLabel* label = Named(gbContentMenu, name, text);
    for (QLabel* l : {picture, label}) {
      l->setCursor(Qt::PointingHandCursor);
      l->installEventFilter(this);
    }
    menu->addWidget(picture, row, 0);
    menu->addWidget(label, row++, 1);
    return label;
  };
  lblCheckUpd = link("imgUpdate", "lblCheckUpd", QStringLiteral("Check for updates..."), 14);
  lblHowTo = link("imgHowTo", "lblHowTo", QStringLiteral("Quick Start Guide"), 0);
  lblFeedBack = link("imgFeedback", "lblFeedBack", QStringLiteral("Send FeedBack / Request a Feature"), 4);
  lblHome = link("imgHome", "lblHome", QStringLiteral("Dalquintor USA - Home Page"), 12);
  lblTutorialOnline = link("imgTutorTools", "lblTutorialOnline", QStringLiteral("More tutorials online..."), 11);
  lblFormsEnvs = link("imgFormsEnvs", "lblFormsEnvs", QStringLiteral("Claim Forms and Envelopes"), 1);
  gbContentMenu->adjustSize();
}

void TfrmSplashSDI::FormCreate() {
  TfrmBaseSDI::FormCreate();
  SetSaveEnabled(false);
  // The home screen holds no record: New starts a new claim, as the main
  // window's own New does, and the commands that act on a record or a list
  // are off, so no button or item here silently does nothing.
  connect(actFileNew, &QAction::triggered, this, [this] {
    if (TfrmBaseMain* main = MainForm()) main->actFileNew->trigger();
  });
  for (QAction* a : {actFileNewCopy, actFileOpen, actFileSave, actFileECH, actFileClose, actFilePrint, actEditDelete,
                     actEditDuplicate, actEditEdit, actEditImport, actEditCancel})
    a->setEnabled(false);
  if (QLabel* status = StatusPanel()) FStatusText = status->text();
  if (gPortable) {
    gbContentMenu->hide();
    imgMain->hide();
    imgQSLinks->show();
    imgQSGuide->show();
  }
  lblAppTitle->setText(QStringLiteral("Welcome to Vexmor Claim UB04"));
  lblAppTitle->adjustSize();
  pnlMainResize();
}

void TfrmSplashSDI::FormDestroy() {
  TfrmBaseSDI::FormDestroy();
  if (QLabel* status = StatusPanel()) status->setText(FStatusText);
}

void TfrmSplashSDI::pnlMainResize() {
  auto centre = [this](QWidget* w) { return int(std::lround((pnlMain->width() - w->width()) / 2.0)); };
  lblAppTitle->move(centre(lblAppTitle), 16);
  if (gPortable) {
    imgQSLinks->move(centre(imgQSLinks), 80);
    imgQSGuide->move(centre(imgQSGuide), 80 + imgQSLinks->height() + 24);
    return;
  }
  if (!imgMain->isHidden()) {
    const int top = int(std::lround((gbContentMenu->height() + pnlMain->height() - imgMain->height()) / 2.0));
    imgMain->move(centre(imgMain), std::max(lblAppTitle->height() + 24, top - gbContentMenu->height()));
    gbContentMenu->move(centre(gbContentMenu), imgMain->y() + imgMain->height() + 16);
  }
}

bool TfrmSplashSDI::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pnlMain && event->type() == QEvent::Resize) pnlMainResize();
  auto* label = qobject_cast<QLabel*>(watched);
  if (label && label->parentWidget() == gbContentMenu) {
    // Link labels underline and turn blue under the mouse.
    const QString name = label->objectName();
    QLabel* text = name.startsWith("lbl") ? label : nullptr;
    if (text && event->type() == QEvent::Enter) text->setStyleSheet("color: blue; text-decoration: underline;");
    if (text && event->type() == QEvent::Leave) text->setStyleSheet({});
  }
  if (label && event->type() == QEvent::MouseButtonRelease) {
    const QString name = label->objectName();
    RunGuarded(this, [&] {
      if (name == "imgUpdate" || name == "lblCheckUpd") imgUpdateClick();
      else if (name == "imgHowTo" || name == "lblHowTo") imgHowToClick();
      else if (name == "imgFeedback" || name == "lblFeedBack") imgFeedbackClick();
      else if (name == "imgHome" || name == "lblHome") imgHomeClick();
      else if (name == "imgTutorTools" || name == "lblTutorialOnline") imgTutorToolsClick();
      else if (name == "imgFormsEnvs" || name == "lblFormsEnvs") imgFormsEnvsClick();
      else if (name == "imgQSGuide") imgQSGuideClick();
      else if (name == "imgQSLinks") imgQSLinksClick();
    });
    return true;
  }
  return TfrmBaseSDI::eventFilter(watched, event);
}

void TfrmSplashSDI::OpenDocument(const QString& path) {
  if (DocumentThere(this, QStringLiteral("The document"), path)) Dialogs().OpenWithShell(path);
}

// The link is the Help menu's "Check for Update": the same command, with
// its message when the updater is missing.
void TfrmSplashSDI::imgUpdateClick() {
  if (TfrmMain* main = frmMain()) main->CheckforUpdate1->trigger();
}

void TfrmSplashSDI::imgHowToClick() { OpenDocument(QDir(ExecutableFolder()).filePath("Quick Start Guide.pdf")); }
void TfrmSplashSDI::imgFeedbackClick() { OpenWebPage(this, QString::fromLatin1(kFeedbackPage)); }
void TfrmSplashSDI::imgHomeClick() { OpenWebPage(this, QString::fromLatin1(kHomePage)); }
void TfrmSplashSDI::imgTutorToolsClick() { OpenWebPage(this, QString::fromLatin1(kSupportPortal)); }

void TfrmSplashSDI::imgFormsEnvsClick() {
  if (!gBrandURL.isEmpty()) Dialogs().OpenWithShell(gBrandURL);
}

// The portable edition's documents live in its data folder.
void TfrmSplashSDI::imgQSGuideClick() {
  const QString path = gDataFolder + QStringLiteral("Quick Start Guide UB.pdf");
  if (QLabel* status = StatusPanel()) status->setText(path);
  OpenDocument(path);
}

void TfrmSplashSDI::imgQSLinksClick() {
  const QString path = gDataFolder + QStringLiteral("Morva links separate UB.pdf");
  if (QLabel* status = StatusPanel()) status->setText(path);
  OpenDocument(path);
}
