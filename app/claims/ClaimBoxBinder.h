// The claim boxes as widgets: one borderless control per row of the box
// table (ClaimBoxes.h), made on a parent the caller gives, bound to a
// TClaimRecord in both directions, with the boxes' editing rules: focus and
// resting colours, status hints, key filters, the amount and date rules, the
// drop lists (filled when opened, reduced to their code when left), the
// section keys (Alt+D, Ctrl+D), the release and assignment letters set on a
// payer change, and the FL05 lock. Both claim screens build their boxes with
// it; the screen only places them (at the table's places on the form
// picture, or in its own layout) and answers the hooks below.
//
// Widgets: edits and memos are QLineEdit (memos right-aligned when they hold
// amounts, top-aligned), date boxes QLineEdit with a digits mask (the box's
// value is the digits typed, without the slashes), drop lists editable
// QComboBox that look like an edit while they rest. Every widget carries the
// box name as its object name.
#pragma once

#include <QColor>
#include <QHash>
#include <QDate>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "app/claims/ClaimBoxes.h"
#include "app/claims/ClaimRecord.h"

class QCalendarWidget;
class QComboBox;
class QKeyEvent;
class QLineEdit;
class QWidget;
class TKRVDatabase;

// The resting colour of the shaded boxes, also the colour of the box that has the focus.
inline const QColor kClaimShadeColour(253, 231, 221);

class TClaimBoxBinder : public QObject {
 public:
  explicit TClaimBoxBinder(TClaimRecord& record, QObject* parent = nullptr);
  ~TClaimBoxBinder() override;

  // Makes the widgets on `parent`; with `atPlaces` each is put at its place
  // of the form picture (else the caller lays them out). Boxes are created
  // in focus order, so Tab follows the table's Tab column.
  void Build(QWidget* parent, bool atPlaces);

  // The widget of box `name` (letter case ignored), or null.
  QWidget* Widget(const QString& name) const;
  QWidget* WidgetAt(int index) const { return FWidgets.at(static_cast<size_t>(index)); }
  // The box a widget shows, or null.
  const TClaimBox* BoxOf(const QObject* widget) const;

  // The value of a box as the record keeps it (a date box: its digits).
  QString Text(const QString& name) const;
  // Sets box `name` in the widget and in the record; a user-visible change
  // (the claim is marked edited unless the binder is loading).
  void SetText(const QString& name, const QString& value);
  // Record -> every widget. Marks nothing edited and runs no change rule.
  void LoadFromRecord();
  // A new claim's provider boxes (FL01, FL05, FL56) from the settings row's
  // default provider, when the row says to use it. Errors pass on.
  void FillDefaultProvider(TKRVDatabase& db);
  // A new claim's creation date (the FL45 box of the totals line, MMDDYY):
  // the day it is made, unless the box holds a date already.
  void FillCreationDate(const QDate& today);
  // Every widget -> record (the widgets keep the record current on every
  // change; this also takes a text a widget holds without a change signal).
  void StoreToRecord();
  // While `veiled`, box `name` shows empty and takes no typing; the record
  // keeps its value (Text and SetText reach it there), and lifting the veil
  // shows that value again.
  void Veil(const QString& name, bool veiled);

  // The box help number: the two-digit form locator (a drop list: its tag).
  static QString HelpNumberOf(const TClaimBox& box);
  // The tag a key handler tests (1, 8, 9, 10, 12, 50, 66, 74; drop lists their locator), else 0.
  static int TagOf(const TClaimBox& box);
  // The box Alt+D in `name` goes to; "" when the box belongs to no section.
  static QString NextSectionBox(const QString& name);
  // Whether Ctrl+D in `name` also runs the box's double-click action.
  static bool CtrlDRunsDoubleClick(const QString& name);

  // Rules, also callable from the screens and tests.
  // The value-code amount rule: the text trimmed; a fraction of other than
  // two digits rounded half up to two decimals (a fraction that is not a
  // number left as it is); a text without a point gets three blanks.
  static QString FormatValueAmount(const QString& text);
  // FL54/FL55: an amount text as "#,##0.00"; a text that is no amount unchanged.
  static QString FormatPayerAmount(const QString& text);
  // The items the drop list with tag `tag` offers ("FL" + tag); table-backed
  // lists read the code table of that name through `db` (empty without one).
  QStringList DropListItems(int tag) const;
  // The items a drop list holds at rest, as its design gives them ("M",
  // "F", "U"; "Y", "N"; the 24 hour texts), else none.
  static QStringList DesignItems(const TClaimBox& box);
  // Opens the drop list `name`: fills it (fixed items for FL11, FL52, FL53),
  // selects nothing, and drops it down.
  void OpenDropList(const QString& name);
  // Reduces a drop list to its code (the text before " - ").
  void TrimDropList(const QString& name);
  // Opens the date picker of date box `name`; false (with the format
  // message) when the box holds an incomplete or impossible date.
  bool OpenDatePicker(const QString& name);
  // The picker chose `date`: written into the open picker's box.
  void DatePicked(const QDate& date);
  QCalendarWidget* DatePicker() const { return FPicker; }
  QString DatePickerBox() const { return FPickerBox; }
  // The FL05 lock (edt_05 enabled or not).
  void LockFedTax(bool enable);

  // Database for the table-backed drop lists and the settings row; may stay null.
  TKRVDatabase* Db = nullptr;
  // True while a claim is on the screen (the payer-change rule runs only then).
  std::function<bool()> ClaimReady;

  // Hooks the screen answers (each may stay empty).
  std::function<void(const QString& text)> OnStatus;      // status bar panel 0
  std::function<void()> OnEdited;                         // a box changed
  std::function<void(const QString& name)> OnDoubleClick; // list opener of a box
  std::function<void(const QString& name)> OnEnter;       // after the enter rules
  std::function<void(const QString& name, bool typedIn)> OnExit;  // after the exit rules
  std::function<void(const QString& text, const QString& title)> OnMessage;  // a message box
  std::function<void()> OnHelpKey;                        // Ctrl+H
  std::function<void(bool enabled)> OnFedTaxLock;         // the lock changed
  std::function<void(QChar key)> OnInvalidAmountKey;      // an amount box refused a typed character
  // Asked first for every key pressed in a box; true when the screen took
  // the key (the binder's own key rules then do not run).
  std::function<bool(const QString& name, QKeyEvent* key)> OnKey;
  // Whether leaving FL81 d3 by Tab goes on to FL01 a (the form's wrap); a
  // screen that moves on by itself clears it.
  bool WrapAfterLastBox = true;
  // A click selects the whole text of every date box and of the form-entry
  // screen's address, amount, payer, insured, code and provider edits.
  bool SelectAllOnClick = false;
  // Whether `box` selects its whole text on a click (with SelectAllOnClick).
  static bool SelectsAllOnClick(const TClaimBox& box);
  // Boxes a screen shows as plain edits: no amount rule when left, no key filter.
  QStringList PlainBoxes;
  // A screen whose boxes take their enter or exit rules differently sets
  // these: whether entering (leaving) box `name` runs the rules (colour,
  // status, help; the exit's amount rule and rest). Unset: the form's own
  // choice of boxes.
  std::function<bool(const QString& name)> HasEnterRules;
  std::function<bool(const QString& name)> HasExitRules;
  // The payer boxes whose change sets the release and assignment letters
  // (FL52, FL53) of their line.
  QStringList PayerChangeBoxes{QStringLiteral("edt_50A"), QStringLiteral("edt_50B"), QStringLiteral("edt_50C")};
  // Drop lists that keep their open style once opened: the arrow shows and
  // the text is chosen from the list, no longer typed.
  QStringList StayOpenStyled;
  // Whether drop list `name` is in its open style.
  bool OpenStyled(const QString& name) const;
  // Brings every open-styled list back to its resting style (a new claim).
  void RestOpenStyled();
  // What leaving a box does to its colour and to the status text.
  struct TExitEffect {
    enum TPaint { Keep, White, Shade } Paint = White;
    enum TStatus { NoStatus, Hint, Clear } Status = Hint;
  };
  // A screen whose boxes take other colours or status texts when left sets
  // this (only asked of boxes with exit rules). Unset: the form's own.
  std::function<TExitEffect(const QString& name)> ExitEffectOf;
  // The form's own effect of leaving box `name`.
  static TExitEffect FormExitEffect(const QString& name);
  // Whether a box rests in the shade colour; unset: the box table's mark.
  std::function<bool(const TClaimBox& box)> RestsShaded;
  // A box's hint (status text and tooltip): the screen's own when it gave
  // one with SetHint, else the box table's.
  QString HintOf(const TClaimBox& box) const;
  void SetHint(const QString& name, const QString& hint);
  // Paints every box in its resting colour (after RestsShaded changed).
  void PaintAtRest();
  // Puts the open date picker elsewhere than at the box's right edge: `at`
  // (global, first the box's top right) and whether the picker takes the
  // focus (first true) may be changed.
  std::function<void(const QString& name, QPoint& at, bool& takeFocus)> PlacePicker;

  // Screen state the enter rules keep.
  QString HelpNumber;
  QPointer<QWidget> HelpControl;
  bool HelpPending = false;
  bool ComboFocused = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* MakeWidget(const TClaimBox& box, QWidget* parent);
  void WidgetToRecord(int index);
  void BoxEntered(int index);
  void BoxLeft(int index);
  bool KeyPressed(int index, QKeyEvent* key);
  void PayerChanged(int index);
  void MoveFocus(QWidget* from, bool forward);
  QColor RestColour(const TClaimBox& box) const;
  void Paint(QWidget* w, const QColor& colour);

  TClaimRecord& FRecord;
  QHash<QString, QString> FHints;  // the screen's own hints, by lower-case box name
  std::vector<QWidget*> FWidgets;  // by box index
  std::vector<bool> FTyped;        // typed into since it was entered
  std::vector<bool> FVeiled;       // shown empty, the record's value kept (Veil)
  bool FLoading = false;
  QCalendarWidget* FPicker = nullptr;
  QString FPickerBox;
  int FPickerDigits = 6;
};
