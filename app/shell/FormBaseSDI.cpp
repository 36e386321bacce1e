#include "app/shell/FormBaseSDI.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include "app/shell/FormBaseMain.h"

TfrmBaseSDI::TfrmBaseSDI(QWidget* parent, const QString& className) : TfrmBaseToolbar(parent, className) {
  // Import as the eighth item of the Edit menu.
  const QList<QAction*> items = mnuEdit->actions();
  mnuEdit->insertAction(items.size() > 7 ? items[7] : nullptr, actEditImport);
}

void TfrmBaseSDI::DockInto(TfrmBaseMain* mainForm, const QString& caption) {
  FFormKind = kDockedModule;
  FMainForm = mainForm;
  if (!mainForm) return;
  pnlToolBar->hide();
  menuBar()->hide();
  // The box the form chose to start on keeps the focus once docked.
  const QPointer<QWidget> wanted = focusWidget();
  setParent(mainForm->pnlMain, Qt::Widget);
  if (!mainForm->pnlMain->layout()) {
    auto* layout = new QVBoxLayout(mainForm->pnlMain);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  mainForm->pnlMain->layout()->addWidget(this);
  if (!caption.isEmpty()) setWindowTitle(caption);
  mainForm->pnlTitle->setText(HeaderTitle());
  mainForm->AttachModule(this);
  move(0, 0);
  show();
  if (wanted && wanted != this && isAncestorOf(wanted) && wanted->isVisibleTo(this)) wanted->setFocus();
  else setFocus();
}

void TfrmBaseSDI::FormClose(bool& freeForm) {
  if (FFormKind == kDockedModule && FMainForm) FMainForm->DetachModule(this);
  TfrmBaseToolbar::FormClose(freeForm);
}
