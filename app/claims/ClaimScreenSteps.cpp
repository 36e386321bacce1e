/*
 * Moves a claim between the claim tables, the session's record and the boxes and line grid of a
 * screen, and asks or tells the clerk whatever comes up on the way. Loading goes from tables to
 * record to boxes and lines; saving goes back, with checks for undated rows and bad values before
 * the store is called. The store reports engine errors through callbacks, which show a message box
 * and answer Retry or Abort. The record, the claim id and the copy, ready and edited marks live in
 * ClaimSession(), so the order in which they are set matters. Rows picked from lists reach the
 * same boxes and grid.
 */
#include "app/claims/ClaimScreenSteps.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QTableWidget>
#include <QToolTip>

#include "app/claims/ClaimBoxBinder.h"
#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimHelp.h"
#include "app/claims/ClaimLineGrid.h"
#include "app/claims/ClaimSession.h"
#include "app/claims/ClaimValueCheck.h"
#include "app/shell/CommonProcs.h"
#include "app/shell/Dialogs.h"
#include "app/shell/FormBaseMain.h"
#include "app/shell/FormBaseSDI.h"
#include "app/shell/AppText.h"
#include "app/shell/Globals.h"
#include "app/shell/PickReceiver.h"
#include "app/shell/ShellHooks.h"
#include "engine/client/KRVClientErrors.h"
#include "engine/client/KRVDatabase.h"

namespace {

void Inform(QWidget* screen, const QString& text) {
  Dialogs().MessageBox(screen, text, screen->windowTitle(), TMsgKind::Information, TMsgButtons::Ok);
}

// Brings `w` into view wherever the screen keeps it (the page of a tab
// widget, the visible part of a scroll box) and gives it the focus.
void RevealAndFocus(QWidget* w) {
  // Null is accepted, so callers can pass the result of a box lookup straight in.
  if (!w) return;
  // Climbs from the nearest parent to the window, so a box on a tab page inside a scroll box
  // inside another tab page has each of these containers adjusted in turn.
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
    if (auto* tabs = qobject_cast<QTabWidget*>(p)) {
      for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(w) && tabs->currentIndex() != i) tabs->setCurrentIndex(i);
    }
    if (auto* scroll = qobject_cast<QScrollArea*>(p)) {
      if (scroll->widget() && scroll->widget()->isAncestorOf(w)) scroll->ensureWidgetVisible(w);
    }
  }
  // Focus comes last, when the pages around the widget have already been made current.
  w->setFocus(Qt::OtherFocusReason);
}

}  // namespace

// Stops at the first refused value, so the clerk sees one message at a time. A name that
// FindClaimBox does not know has no rule to fail and counts as taken.
bool ClaimBoxesTaken(QWidget* screen, TClaimBoxBinder& boxes, const QStringList& names) {
  for (const QString& name : names) {
    const TClaimBox* box = FindClaimBox(name);
    const std::optional<QString> refused = box ? CheckClaimBoxValue(*box, boxes.Text(name)) : std::nullopt;
    if (!refused) continue;
    Inform(screen, *refused);
    QWidget* w = boxes.Widget(name);
    // The zero timer runs after the current event has been handled, so the focus change does not
    // cut into a focus move still under way. With w as the context object, the call is dropped if
    // the box is destroyed first.
    if (w) QTimer::singleShot(0, w, [w] { RevealAndFocus(w); });
    return false;
  }
  return true;
}

// ClaimReady stays false while the boxes and lines are filled, and ClaimEdited is cleared only
// afterwards, so nothing the filling does to that mark is left to count as the clerk's change.
// With a null db the read is skipped and the boxes show the record the session already holds.
QString LoadClaimOnScreen(TfrmBaseSDI& screen, TKRVDatabase* db, TClaimBoxBinder& boxes, TClaimLineGrid& lines,
                          TLineAmountShape amounts) {
  TClaimSession& s = ClaimSession();
  s.EditClaim = true;
  s.ClaimReady = false;
  if (db) RunGuarded(&screen, [&] { LoadClaimRecord(*db, s.EditClaimID, s.Claim, amounts); });
  // Must follow the read, because the boxes take their text from the record.
  boxes.LoadFromRecord();
  lines.Reset();
  // A page stored with more lines than a page shows was dealt onto the
  // following pages: the clerk is told before the claim is worked on.
  if (const QString dealt = lines.Pages().OverfullPagesMessage(); !dealt.isEmpty()) Inform(&screen, dealt);
  const QString suffix = s.CopyClaim ? QStringLiteral(" - Copy of Claim") : QStringLiteral(" - Edit Claim");
  if (TfrmBaseMain* main = screen.MainForm()) main->pnlTitle->setText(screen.windowTitle() + suffix);
  s.ClaimReady = true;
  s.ClaimEdited = false;
  return suffix;
}

namespace {

// True only for Yes; any other result of the box counts as a refusal to try again.
bool AskAgain(QWidget* screen, const QString& text) {
  return Dialogs().MessageBox(screen, text, screen->windowTitle(), TMsgKind::Warning, TMsgButtons::YesNo) ==
         TMsgResult::Yes;
}
void Warn(QWidget* screen, const char* text) {
  Dialogs().MessageBox(screen, QString::fromLatin1(text), screen->windowTitle(), TMsgKind::Warning, TMsgButtons::Ok);
}
TClaimErrorAnswer ShowAndStop(QWidget* screen, const EKRVEngineError& error) {
  Dialogs().MessageBox(screen, AnsiToQString(error.what()), screen->windowTitle(), TMsgKind::Error, TMsgButtons::Ok);
  return TClaimErrorAnswer::Abort;
}
TClaimErrorAnswer RetryIf(bool yes) { return yes ? TClaimErrorAnswer::Retry : TClaimErrorAnswer::Abort; }

// The warnings for a part-A row another user changed or deleted.
constexpr char kRowModified[] =
    "The record you are trying to edit has been modified by another user. The table will now be refreshed";
// Also used by TellClaimsDeleted when a listed claim is opened, so a change of wording shows in
// both places.
constexpr char kRowDeleted[] =
    "The record you are trying to edit has been deleted by another user The table will now be refreshed";

}  // namespace

// Takes the names by value because it removes duplicates from its own copy. The count is taken
// after that: two equal names leave one and give the singular wording, and an empty list gives the
// singular too.
void TellClaimsDeleted(QWidget* parent, QStringList names, TListedClaimAction action, const QString& title) {
  names.removeDuplicates();
  const bool one = names.size() < 2;
  // Opening a claim is editing it: the screens' own warning says so. A
  // print or a send says what the clerk was doing.
  const auto doing = [one](const char* what) {
    // For "print" and one name this reads "The claim you are trying to print has been deleted by
    // another user.", followed by the sentence about the list.
    return (one ? QStringLiteral("The claim you are trying to %1 has been deleted by another user.")
                : QStringLiteral("Claims you are trying to %1 have been deleted by another user."))
               .arg(QLatin1String(what)) +
           QStringLiteral(" The claim list will now be refreshed.");
  };
  QString text, notDone;
  switch (action) {
    case TListedClaimAction::Open:
      text = QString::fromLatin1(kRowDeleted);
      notDone = QStringLiteral("opened");
      break;
    case TListedClaimAction::Print:
      text = doing("print");
      notDone = QStringLiteral("printed");
      break;
    case TListedClaimAction::SendToEch:
      text = doing("send to the ECH file");
      notDone = QStringLiteral("sent to the ECH file");
      break;
  }
  ClaimListMessageBox(parent, text, QStringLiteral("Deleted, so not %1:").arg(notDone), names, title, TMsgKind::Warning,
                      TMsgButtons::Ok);
}

// A lock leaves the choice to the clerk, who can stop by answering No. A changed or deleted row
// offers only Ok and then retries in every case, so the warning is an announcement, not a
// question.
TClaimErrorAnswer ClaimEditErrorAnswer(QWidget* screen, const EKRVEngineError& error) {
  switch (error.ErrorCode()) {
    case kKRVResultTableLocked:
      return RetryIf(AskAgain(screen, QStringLiteral("The table you are trying to edit is locked. Do you want to try again?")));
    case kKRVResultRecordLocked:
      return RetryIf(AskAgain(screen, QStringLiteral("The record you are trying to edit is locked. Do you want to try again?")));
    case kKRVResultUpdateModified:
      Warn(screen, kRowModified);
      return TClaimErrorAnswer::Retry;
    case kKRVResultUpdateDeleted:
      Warn(screen, kRowDeleted);
      return TClaimErrorAnswer::Retry;
    default:
      return ShowAndStop(screen, error);
  }
}

// Only the deleted code selects the deleted wording; every other code is told as a change.
TClaimErrorAnswer ClaimChangedAnswer(QWidget* screen, int32_t code) {
  const bool deleted = code == kKRVResultUpdateDeleted;
  // Nothing is read anew here: the screen keeps the claim as typed either way.
  const QString text =
      (deleted ? QStringLiteral("This claim was deleted by another user after this screen showed it.")
               : QStringLiteral("This claim was changed by another user after this screen showed it.")) +
      QStringLiteral("\n\nThis screen keeps the claim as you typed it. ") +
      (deleted ? QStringLiteral("Save it again?\nYes stores it anew under its own number. "
                                "No saves nothing: it stays deleted unless you save it later.")
               : QStringLiteral("Save it over the other user's change?\nYes stores it as this screen shows it. "
                                "No saves nothing: to see the other user's change, close the claim without "
                                "saving and open it again from the claim list."));
  // No is the default button, so a hasty Enter does not overwrite the other user's work.
  return RetryIf(Dialogs().MessageBox(screen, text, screen->windowTitle(), TMsgKind::Warning,
                                      TMsgButtons::YesNoDefaultNo) == TMsgResult::Yes);
}

// A post error is put to the clerk only under Ask. Under Renumber the same code falls through to
// the error box and stops the save, as any code other than a locked table does.
TClaimErrorAnswer ClaimPostErrorAnswer(QWidget* screen, const EKRVEngineError& error, TTakenKeyAnswer takenKey) {
  if (error.ErrorCode() == kKRVResultTableLocked)
    return RetryIf(AskAgain(screen, QStringLiteral("The table is locked. Do you want to try to post this record again?")));
  if (error.ErrorCode() == kKRVResultPostError && takenKey == TTakenKeyAnswer::Ask)
    return RetryIf(AskAgain(screen, AnsiToQString(error.ErrorText()) +
                                        QStringLiteral(". Do you want to try to post this record again?")));
  return ShowAndStop(screen, error);
}

// Works in a fixed order: screen to record, undated rows, values, store, then the answer to the
// clerk. Each failed step returns false before the next one begins, so the tables are not touched
// until both checks have passed.
bool SaveClaimFromScreen(TfrmBaseSDI& screen, TKRVDatabase* db, TClaimBoxBinder& boxes, TClaimLineGrid& lines,
                         TTakenKeyAnswer takenKey) {
  TClaimSession& s = ClaimSession();
  // The lines and boxes go into the record first because the checks and the store work on what is
  // held there, not on the widgets. This happens even when no database is connected.
  lines.UpdateTemp();
  boxes.StoreToRecord();
  if (!db) {
    Inform(&screen, QStringLiteral("No database is connected."));
    return false;
  }
  // A row without its service date, typed on the page shown or stored on
  // another page, is no line and would not be stored: it is named and
  // shown instead of dropped (before the values, whose message may show
  // another page and so store this one back).
  int32_t undatedPage = 0;
  if (int undatedRow = -1; lines.Pages().FindUndatedRow(undatedPage, undatedRow)) {
    Inform(&screen, lines.Pages().UndatedRowMessage(undatedPage, undatedRow));
    // The grid is brought into view before the page and cell are chosen, as it may sit on a tab
    // page that is not current.
    RevealAndFocus(lines.Grid());
    lines.FocusPageCell(undatedPage, undatedRow, lcFL45);
    return false;
  }
  // Then the values: a box or line that holds no date or number where
  // one is due is named, takes the focus, and nothing is written.
  if (const std::optional<TClaimValueFault> fault = CheckClaimValues(s.Claim)) {
    Inform(&screen, fault->Message);
    // An empty Box means the fault is in a claim line, and Page, PageLine and Column then say
    // where; otherwise Box names the widget to focus.
    if (fault->Box.isEmpty()) {
      RevealAndFocus(lines.Grid());
      lines.FocusLineCell(fault->Page, fault->PageLine, fault->Column);
    } else {
      RevealAndFocus(boxes.Widget(fault->Box));
    }
    return false;
  }
  TClaimSaveOptions options;
  // The copy mark alone decides between storing a copy and the Auto mode, so a stale mark would
  // store the claim as a copy once more.
  options.Mode = s.CopyClaim ? TClaimSaveMode::Copy : TClaimSaveMode::Auto;
  options.RenumberTakenKey = takenKey == TTakenKeyAnswer::Renumber;
  // These callbacks run while the store is working and hold the screen by reference, so the
  // options must not be kept beyond this call.
  options.PartAEditError = [&screen](const EKRVEngineError& e) { return ClaimEditErrorAnswer(&screen, e); };
  options.ClaimChanged = [&screen](int32_t code) { return ClaimChangedAnswer(&screen, code); };
  options.PartAPostError = [&screen, takenKey](const EKRVEngineError& e) {
    return ClaimPostErrorAnswer(&screen, e, takenKey);
  };
  TClaimSaveResult result;
  // If the store throws, the assignment does not happen and the switch below works on the default
  // values of result.
  RunGuarded(&screen, [&] { result = SaveClaimRecord(*db, s.Claim, options); });
  switch (result.Status) {
    case TClaimSaveResult::Saved:
      // The id is taken from the record after the save, so a claim stored under a new number is
      // the one the session edits from here on.
      s.EditClaimID = s.Claim.IDPART_A;
      // The claim on the screen is the claim stored: a screen the save
      // keeps open (Print) asks about leaving only after a change made since.
      s.ClaimEdited = false;
      Inform(&screen, QString::fromLatin1(kClaimSavedMessage));
      return true;
    case TClaimSaveResult::MissingBoxes:
      Inform(&screen, result.Message);
      RevealAndFocus(boxes.Widget(result.MissingBox));
      return false;
    default:
      // An empty message adds no box of its own and the save simply answers false.
      if (!result.Message.isEmpty())
        Dialogs().MessageBox(&screen, result.Message, screen.windowTitle(), TMsgKind::Error, TMsgButtons::Ok);
      return false;
  }
}

// An empty save function is allowed and leads straight to the print dialog.
void PrintClaimFromScreen(QWidget* screen, const std::function<bool()>& save) {
  // The print reads the claim as the save took it from the screen: after a
  // refused save (the save has said why) that is not what the screen shows,
  // so nothing is printed until the clerk has mended the claim.
  if (save && !save()) return;
  // Cleared only after the save, which needs the mark to store the copy. Left set, the next save
  // from the same open screen would run in Copy mode again.
  ClaimSession().CopyClaim = false;
  if (ClaimServices().ShowPrintDialog) ClaimServices().ShowPrintDialog(screen);
}

// The help text is found through boxes.HelpNumber, not through the control; the control only
// decides where the help appears. With neither a control nor a pending help there is nothing to
// show, and a pending help wins over a control.
std::optional<QString> ShowClaimContextHelp(QWidget* screen, TKRVDatabase* db, TClaimBoxBinder& boxes, QWidget* control) {
  if (!control && !boxes.HelpPending) return std::nullopt;
  TClaimHelp help;
  RunGuarded(screen, [&] { help = LookUpClaimHelp(db, boxes.HelpNumber); });
  if (boxes.HelpPending || !control) {
    Dialogs().MessageBox(screen, help.Text, screen->windowTitle(), TMsgKind::Information, TMsgButtons::Ok);
    // Reset so that the next request for a box's help shows a balloon again.
    boxes.HelpPending = false;
    return std::nullopt;
  }
  // A balloon beside the box: the title in bold over the text.
  const QString html = QStringLiteral("<b>%1</b><br>%2").arg(help.Title.toHtmlEscaped(), help.Text.toHtmlEscaped());
  // The point (0, height) is the lower left corner of the box, so for a box 20 pixels high the
  // balloon starts 20 pixels below its top.
  QToolTip::showText(control->mapToGlobal(QPoint(0, control->height())), html, control);
  return help.Title;
}

// Builds one menu, owned by the screen and shared by all accepted boxes. Boxes without a widget on
// this screen are passed over, and the commands must find out for themselves which box they act
// on.
QMenu* MakeClaimBoxMenu(QWidget* screen, TClaimBoxBinder& boxes, const TClaimBoxMenuCommands& commands,
                        const std::function<bool(const TClaimBox& box)>& hasMenu) {
  auto* menu = new QMenu(screen);
  menu->setObjectName("popHelp");
  auto add = [menu, screen](const char* text, const std::function<void()>& command) {
    // The command is captured by value, so the caller's commands structure need not outlive this
    // function.
    menu->addAction(QString::fromLatin1(text), screen, [command] {
      if (command) command();
    });
  };
  // Qt shows the text after the tab in the shortcut column. It is a label only: these lines bind
  // no key.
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
    // A combo box is swapped for its line edit, since that child widget receives the right click
    // in the text.
    if (auto* c = qobject_cast<QComboBox*>(w)) w = c->lineEdit();
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    // The signal gives the position in the coordinates of w, while popup expects screen
    // coordinates. Using the menu as context ends the connection when the menu is destroyed.
    QObject::connect(w, &QWidget::customContextMenuRequested, menu,
                     [menu, w](const QPoint& at) { menu->popup(w->mapToGlobal(at)); });
  }
  return menu;
}

namespace {

// Column names match without regard to case. A missing column gives an empty text, so a box filled
// from it is emptied, not left as it was.
QString FieldText(const TPickResult& pick, const char* column) {
  for (auto it = pick.Values.cbegin(); it != pick.Values.cend(); ++it)
    if (it.key().compare(QLatin1String(column), Qt::CaseInsensitive) == 0) return it.value().toString();
  return {};
}
// Tells a missing column from an empty one, which FieldText cannot. The id fields depend on this:
// without it, a pick lacking the id column would overwrite the claim's id with 0.
bool HasField(const TPickResult& pick, const char* column) {
  for (auto it = pick.Values.cbegin(); it != pick.Values.cend(); ++it)
    if (it.key().compare(QLatin1String(column), Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

// The list's class name selects the branch, and an unknown class changes nothing. Where a list can
// serve several boxes, the ask decides which are filled. A screen must supply rules.FillDX if it
// lets code boxes ask for a pick, because it is called without a test for an empty function.
void ApplyClaimPick(const TPickResult& pick, const TListAsk& ask, TClaimBoxBinder& b, TClaimLineGrid& lines,
                    const TClaimPickRules& rules) {
  TClaimSession& s = ClaimSession();
  const QString& payerSource = ask.PayerSource;
  const QString& target = ask.Box;
  const QString& cls = pick.ListClass;
  auto f = [&](const char* column) { return FieldText(pick, column); };
  if (cls == "TfrmPatient") {
    if (HasField(pick, "PatientID")) s.Claim.ID_PATIENT = f("PatientID").toDouble();
    b.SetText("edt_08A", f("FL08_A"));
    b.SetText("edt_08B", f("FL08_B"));
    b.SetText("edt_09A", f("FL09_A"));
    b.SetText("edt_09B", f("FL09_B"));
    b.SetText("edt_09C", f("FL09_C"));
    b.SetText("edt_09D", f("FL09_D"));
    b.SetText("edt_09E", f("FL09_E"));
    // The slashes are removed before the expansion, so "01/02/60" is passed on as "010260".
    b.SetText("edtD_10", ExpandShortDate(f("FL10").remove('/')));
    b.SetText("edt_11", f("FL11"));
    if (rules.PatientAlwaysFillsFL38 || !payerSource.isEmpty()) {
      b.SetText("edt_38A", f("FL08_B"));
      b.SetText("edt_38B", f("FL09_A"));
      // Joins three columns into one line: "Town", "ST" and "12345" become "Town, ST 12345".
      b.SetText("edt_38C1", f("FL09_B") + ", " + f("FL09_C") + " " + f("FL09_D"));
      // The last two lines are emptied so that no part of an earlier, longer address remains under
      // the patient's.
      b.SetText("edt_38C2", QString());
      b.SetText("edt_38C3", QString());
    }
    b.SetText("edt_58A", f("iFL08_B"));
    // Only the first two characters go into the box: "AB12" gives "AB".
    b.SetText("edt_59A", f("Relation_Insured").left(2));
    b.SetText("edt_50A", f("Payer_Name"));
    b.SetText("edt_51A", f("Health_Plan_ID"));
    const QString assignment = f("Assignment");
    // "1" and "true" in any case give Y; everything else, a missing column included, gives N.
    b.SetText("edt_53A", assignment == "1" || assignment.compare("true", Qt::CaseInsensitive) == 0 ? "Y" : "N");
    b.SetText("edt_60A", f("iFL08_A"));
    b.SetText("edt_61A", f("Group_Name"));
    b.SetText("edt_62A", f("Group_ID"));
    b.SetText("edt_63A", f("Treatment_Auth_Code"));
    b.SetText("edt_65A", f("Employer_Name"));
    // The payer source is used up by this pick, so it is cleared in the session and does not carry
    // over to a later one.
    s.PayerSource.clear();
  } else if (cls == "TfrmProvider") {
    // Each pick fills only the boxes of the box that asked for it.
    if (HasField(pick, "ProviderID")) s.Claim.ID_PROVIDER = f("ProviderID").toDouble();
    // FL01 is tested first, then a payer source for FL38; FL02 is what remains when neither
    // applies.
    if (ask.ProviderForFL01) {
      b.SetText("edt_01A", f("FL01_1"));
      b.SetText("edt_01B", f("FL01_2"));
      b.SetText("edt_01C", f("FL01_3"));
      b.SetText("edt_01D", f("FL01_4"));
      b.SetText("edt_56", f("ProviderNPI"));
      b.SetText("edt_05", f("ProviderEIN"));
      if (rules.ProviderFilledFL01) rules.ProviderFilledFL01();
    } else if (!payerSource.isEmpty()) {
      b.SetText("edt_38A", f("FL01_1"));
      b.SetText("edt_38B", f("FL01_2"));
      b.SetText("edt_38C1", f("FL01_3"));
      b.SetText("edt_38C2", f("FL01_4"));
    } else {
      b.SetText("edt_02A", f("FL01_1"));
      b.SetText("edt_02B", f("FL01_2"));
      b.SetText("edt_02C", f("FL01_3"));
      b.SetText("edt_02D", f("FL01_4"));
    }
    s.PayerSource.clear();
  } else if (cls == "TfrmInsurance") {
    if (!payerSource.isEmpty()) {
      b.SetText("edt_38A", f("FL38_A"));
      b.SetText("edt_38B", f("FL38_B"));
      b.SetText("edt_38C1", f("FL38_B2"));
      b.SetText("edt_38C2", f("FL38_C"));
      b.SetText("edt_38C3", f("FL38_D") + " " + f("FL38_E"));
    } else if (!target.isEmpty()) {
      // The picked code wins only if the rule allows it and it is not empty; otherwise FL38_A is
      // taken. It must be set before FillDX, which reads it from the session.
      s.PickedCode = rules.InsuranceTakesPickedCode && !pick.Code.isEmpty() ? pick.Code : f("FL38_A");
      rules.FillDX(target);
    }
    s.PayerSource.clear();
  } else if (cls == "TfrmDiagnosis" || cls == "TfrmECI" || cls == "TfrmDiagProc") {
    // The fallback column differs by list: CodeRef for diagnoses, Code_ID for the other two. The
    // code is kept in the session even when no box asked for it.
    s.PickedCode = !pick.Code.isEmpty() ? pick.Code : f(cls == "TfrmDiagnosis" ? "CodeRef" : "Code_ID");
    if (!target.isEmpty()) rules.FillDX(target);
  } else if (cls == "TfrmPPS") {
    b.SetText("edt_71", !pick.Code.isEmpty() ? pick.Code : f("CODE_ID"));
  } else if (cls == "TfrmProvider2") {
    const int line = ask.Line;
    if (line >= 1 && line <= 4) {
      const QString p = QStringLiteral("edt_7") + QString::number(5 + line);
      b.SetText(p + "1", f("ProviderNPI"));
      b.SetText(p + "2", f("ProviderQualifier"));
      b.SetText(p + "3", f("ProviderEIN"));
      b.SetText(p + "4", f("FL01_1"));
      b.SetText(p + "5", f("FL01_1B"));
    }
  } else if (cls == "TfrmCodeCodes") {
    const int line = ask.Line;
    if (line >= 1 && line <= 4) {
      // Turns the line into a letter: 1 gives "edt_81A" and 4 gives "edt_81D".
      const QString p = QStringLiteral("edt_81") + QChar('A' + line - 1);
      b.SetText(p + "1", f("Left_Code"));
      b.SetText(p + "2", f("Middle_Code"));
      b.SetText(p + "3", f("Right_Code"));
    }
  } else if (cls == "TfrmCodes" || cls == "TfrmProcedures") {
    QTableWidget* grid = lines.Grid();
    // With no current cell Qt reports row -1, which becomes the first row.
    const int row = std::max(0, grid->currentRow());
    if (cls == "TfrmCodes") {
      grid->item(row, lcFL42)->setText(f("VACODE"));
      grid->item(row, lcFL43)->setText(f("VADESC"));
    } else {
      // Code and fee share one cell: "X1" and "50" are written as "X1 / 50".
      grid->item(row, lcFL44)->setText(f("CodeRef") + " / " + f("CodeFee"));
    }
    // The cells were written directly in the grid, so the lines are taken over from it here, by
    // the same call a save makes first.
    lines.UpdateTemp();
  }
}
