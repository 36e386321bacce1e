// TfrmSplashSDI: the home screen, docked while no module is chosen: the
// welcome title, a picture and a menu of links (updates, the quick-start
// guide, feedback, the vendor's home page, online tutorials, the forms
// shop). Web pages open in the user's browser and documents with the
// desktop's program for them, through the dialogs service; a document that
// is not there is named in a message. The portable edition shows two
// document pictures (files in the data folder) instead of the link menu.
// The main window's status text is put back when the screen closes.
#pragma once

#include "app/shell/FormBaseSDI.h"

class QGroupBox;
class QLabel;

class TfrmSplashSDI : public TfrmBaseSDI {
 public:
  explicit TfrmSplashSDI(QWidget* parent = nullptr);

  void FormCreate() override;
  void FormDestroy() override;
  void pnlMainResize();

  void imgUpdateClick();
  void imgHowToClick();
  void imgFeedbackClick();
  void imgHomeClick();
  void imgTutorToolsClick();
  void imgFormsEnvsClick();
  void imgQSGuideClick();
  void imgQSLinksClick();

  QWidget* pnlMain;
  QLabel *imgMain, *imgQSLinks, *imgQSGuide, *lblAppTitle;
  QGroupBox* gbContentMenu;
  QLabel *lblCheckUpd, *lblHowTo, *lblFeedBack, *lblHome, *lblTutorialOnline, *lblFormsEnvs;

  // The vendor's pages.
  static constexpr char kFeedbackPage[] = "https://www.vexmor.example/ub04/feedback";
  static constexpr char kHomePage[] = "https://www.vexmor.example/";
  static constexpr char kSupportPortal[] = "https://www.vexmor.example/support";

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OpenDocument(const QString& path);
  QString FStatusText;
};
