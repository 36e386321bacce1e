#include "app/claims/ClaimScreenSteps.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QToolTip>

#include "app/claims/ClaimBoxBinder.h"
#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimHelp.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimSession.h"
#include "app/shell/Dialogs.h"
#include "app/shell/FormBaseMain.h"
#include "app/shell/FormBaseSDI.h"
#include "app/shell/ShellHooks.h"
#include "engine/client/KRVDatabase.h"

namespace {

void Inform(QWidget* screen, const QString& text) {
  Dialogs().MessageBox(screen, text, screen->windowTitle(), TMsgKind::Information, TMsgButtons::Ok);
}

}  // namespace

QString LoadClaimOnScreen(TfrmBaseSDI& screen, TKRVDatabase* db, TClaimBoxBinder& boxes, TClaimLineGrid& lines,
                          TLineAmountShape amounts) {
  TClaimSession& s = ClaimSession();
  s.EditClaim = true;
  s.ClaimReady = false;
  if (db) RunGuarded(&screen, [&] { LoadClaimRecord(*db, s.EditClaimID, s.Claim, amounts); });
  boxes.LoadFromRecord();
  lines.Reset();
  const QString suffix = s.CopyClaim ? QStringLiteral(" - Copy of Claim") : QStringLiteral(" - Edit Claim");
  if (TfrmBaseMain* main = screen.MainForm()) main->pnlTitle->setText(screen.windowTitle() + suffix);
  s.ClaimReady = true;
  s.ClaimEdited = false;
  return suffix;
}

bool SaveClaimFromScreen(TfrmBaseSDI& screen, TKRVDatabase* db, TClaimBoxBinder& boxes, TClaimLineGrid& lines) {
  TClaimSession& s = ClaimSession();
  lines.UpdateTemp();
  boxes.StoreToRecord();
  if (!db) {
    Inform(&screen, QStringLiteral("No database is connected."));
    return false;
  }
  TClaimSaveOptions options;
  options.Mode = s.CopyClaim ? TClaimSaveMode::Copy : TClaimSaveMode::Auto;
  TClaimSaveResult result;
  RunGuarded(&screen, [&] { result = SaveClaimRecord(*db, s.Claim, options); });
  switch (result.Status) {
    case TClaimSaveResult::Saved:
      s.EditClaimID = s.Claim.IDPART_A;
      Inform(&screen, QString::fromLatin1(kClaimSavedMessage));
      return true;
    case TClaimSaveResult::MissingBoxes:
      Inform(&screen, result.Message);
      return false;
    default:
      if (!result.Message.isEmpty())
        Dialogs().MessageBox(&screen, result.Message, screen.windowTitle(), TMsgKind::Error, TMsgButtons::Ok);
      return false;
  }
}

void PrintClaimFromScreen(QWidget* screen, const std::function<bool()>& save) {
  if (save) save();
  ClaimSession().CopyClaim = false;
  if (ClaimServices().ShowPrintDialog) ClaimServices().ShowPrintDialog(screen);
}

std::optional<QString> ShowClaimContextHelp(QWidget* screen, TKRVDatabase* db, TClaimBoxBinder& boxes, QWidget* control) {
  if (!control && !boxes.HelpPending) return std::nullopt;
  TClaimHelp help;
  RunGuarded(screen, [&] { help = LookUpClaimHelp(db, boxes.HelpNumber); });
  if (boxes.HelpPending || !control) {
    Dialogs().MessageBox(screen, help.Text, screen->windowTitle(), TMsgKind::Information, TMsgButtons::Ok);
    boxes.HelpPending = false;
    return std::nullopt;
  }
  // A balloon beside the box: the title in bold over the text.
  const QString html = QStringLiteral("<b>%1</b><br>%2").arg(help.Title.toHtmlEscaped(), help.Text.toHtmlEscaped());
  QToolTip::showText(control->mapToGlobal(QPoint(0, control->height())), html, control);
  return help.Title;
}

QMenu* MakeClaimBoxMenu(QWidget* screen, TClaimBoxBinder& boxes, const TClaimBoxMenuCommands& commands,
                        const std::function<bool(const TClaimBox& box)>& hasMenu) {
  auto* menu = new QMenu(screen);
  menu->setObjectName("popHelp");
  auto add = [menu, screen](const char* text, const std::function<void()>& command) {
    menu->addAction(QString::fromLatin1(text), screen, [command] {
      if (command) command();
    });
  };
  add("Help\tCtrl+H", commands.Help);
  menu->addSeparator();
  add("Cut\tCtrl+X", commands.Cut);
  add("Copy\tCtrl+C", commands.Copy);
  add("Paste\tCtrl+V", commands.Paste);
  menu->addSeparator();
  add("Print\tCtrl+P", commands.Print);
  for (const TClaimBox& box : ClaimBoxes()) {
    if (!hasMenu(box)) continue;
    QWidget* w = boxes.Widget(box.NameText());
    if (!w) continue;
    if (auto* c = qobject_cast<QComboBox*>(w)) w = c->lineEdit();
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(w, &QWidget::customContextMenuRequested, menu,
                     [menu, w](const QPoint& at) { menu->popup(w->mapToGlobal(at)); });
  }
  return menu;
}
