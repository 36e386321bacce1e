/*
 * Ties Qt widgets to dataset fields through a link object that holds the looked-up field and a
 * flag for unwritten input. Dataset events enter through the link, which renews the field or drops
 * the input and then calls the widget back to show the value. User input runs the other way: the
 * widget first asks the link for edit state, then either marks itself modified for a later write
 * or, for the check box, writes straight away. FShowing keeps a widget's own updates from passing
 * as user input.
 */
#include "platform/grid/KRVDBControls.h"

#include <QFocusEvent>

#include <charconv>
#include <exception>

#include "platform/KRVCodePage.h"
#include "platform/grid/KRVQtText.h"
#include "platform/dataset/KRVDBError.h"
#include "platform/dataset/KRVField.h"

namespace {

QString Wide(const std::string& text) { return KRVAnsiToQString(text); }
std::string Ansi(const QString& text) { return KRVWideToAnsi(text.toStdU16String()); }

void Report(const std::exception& e) {
  if (dynamic_cast<const EAbort*>(&e)) return;  // silent by definition
  if (KRVDBControlErrorHandler()) KRVDBControlErrorHandler()(e.what());
}

// Succeeds only when the whole text is a number, so "12" parses while "", "12a" and " 12" do not.
// The parse ignores the locale: the decimal separator is a point.
bool ParseNumber(const std::string& text, double& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

std::function<void(const std::string& message)>& KRVDBControlErrorHandler() {
  // Built on the first call and shared by every control; callers install a handler by assigning
  // through the returned reference.
  static std::function<void(const std::string&)> handler;
  return handler;
}

// ------------------------------------------------------------ field link

void TKRVFieldDataLink::SetFieldName(std::string name) {
  FFieldName = std::move(name);
  Bind();
}

// Runs on each change of name, activity or layout, so FField is looked up afresh and not kept
// across a change of the dataset's fields. Input not yet written is dropped, and OnActiveChange
// comes before OnDataChange.
void TKRVFieldDataLink::Bind() {
  FField = Active() && DataSet() ? DataSet()->FindField(FFieldName) : nullptr;
  FModified = false;
  if (OnActiveChange) OnActiveChange();
  if (OnDataChange) OnDataChange();
}

void TKRVFieldDataLink::Reset() {
  FModified = false;
  if (OnDataChange) OnDataChange();
}

void TKRVFieldDataLink::ActiveChanged() { Bind(); }
void TKRVFieldDataLink::LayoutChanged() { Bind(); }

void TKRVFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TKRVFieldDataLink::RecordChanged(TKRVField* field) {
  // Starting the edit re-reads the record; what the user just typed stays.
  if (FStartingEdit || (field && field != FField)) return;
  if (!field) FModified = false;  // a new or re-read record drops what was typed
  if (OnDataChange) OnDataChange();
}

void TKRVFieldDataLink::UpdateData() {
  if (!FModified) return;
  // Cleared before the callback: a showing set off by the write itself would otherwise stop at
  // Modified(). If the callback throws, the flag stays clear and the exception goes on to the
  // caller.
  FModified = false;
  if (FField && OnUpdateData) OnUpdateData();
}

bool TKRVFieldDataLink::EditField() {
  if (!FField || FField->ReadOnly()) return false;
  if (Editing()) return true;
  // RecordChanged() ignores events while this is set, so both the normal and the failing path must
  // clear it, or the control would stop following its record.
  FStartingEdit = true;
  try {
    const bool editing = Edit();
    FStartingEdit = false;
    return editing;
  } catch (const std::exception& e) {
    FStartingEdit = false;
    Report(e);
    return false;
  }
}

void TKRVFieldDataLink::WriteNow() {
  if (!FModified || !Editing()) return;
  try {
    UpdateData();
  } catch (const std::exception& e) {
    Report(e);
    // The rejected input is given up and the field's value shown again, so the same error does not
    // come back at the next focus change.
    Reset();
  }
}

// ------------------------------------------------------------ edit box

TKRVDBEdit::TKRVDBEdit(QWidget* parent) : QLineEdit(parent) {
  FLink.OnDataChange = [this] { Show(); };
  FLink.OnUpdateData = [this] { FLink.Field()->SetText(Ansi(FieldText())); };
  // textEdited comes from the user's typing and not from setText().
  connect(this, &QLineEdit::textEdited, this, [this] { Edited(); });
  setEnabled(false);
}

void TKRVDBEdit::Bind(TKRVDataSource* source, const std::string& fieldName) {
  FLink.SetDataSource(source);
  FLink.SetFieldName(fieldName);
}

// With a date mask, "  /  /    " gives an empty text, while a partly filled "12/  /    " is
// returned whole, separators included.
QString TKRVDBEdit::FieldText() const {
  const QString shown = text();
  if (inputMask().isEmpty()) return shown;
  for (QChar c : shown) {
    if (c.isLetterOrNumber()) return shown;
  }
  return {};  // only the mask's separators
}

void TKRVDBEdit::Show() {
  TKRVField* field = FLink.Field();
  const QString value = field ? Wide(field->Text()) : QString();
  // Set before the early return below, so the enabled state follows the field even when the text
  // is left alone.
  setEnabled(field != nullptr);
  // Shown already (the open, the state change and the controls' return each
  // show the record): setting the same text again only lays it out again.
  if (FLink.Modified() || value == FieldText() || (FShown && value == FShownValue && text() == FShownText)) return;
  FShowing = true;
  setText(value);
  FShowing = false;
  FShownValue = value;
  FShownText = text();
  FShown = true;
}

void TKRVDBEdit::Edited() {
  if (FShowing) return;
  if (!FLink.EditField()) {
    FLink.Reset();
    return;
  }
  FLink.SetModified();
}

void TKRVDBEdit::focusOutEvent(QFocusEvent* event) {
  // Written before the base class runs, since that may emit editingFinished, whose slots can then
  // read the new value from the field.
  FLink.WriteNow();
  QLineEdit::focusOutEvent(event);
}

// ------------------------------------------------------------ drop-down

TKRVDBComboBox::TKRVDBComboBox(QWidget* parent, bool listOnly) : QComboBox(parent) {
  setEditable(!listOnly);
  FLink.OnDataChange = [this] { Show(); };
  FLink.OnUpdateData = [this] { FLink.Field()->SetText(Ansi(FieldText())); };
  connect(this, &QComboBox::activated, this, [this] {
    Edited();
    FLink.WriteNow();
    if (OnChange) OnChange();
  });
  // Only an editable box has a line edit, so setEditable() must come before this.
  if (lineEdit()) connect(lineEdit(), &QLineEdit::textEdited, this, [this] { Edited(); });
  // Items added, removed or changed may show a value otherwise.
  const auto itemsChanged = [this] { FShown = false; };
  // Clearing FShown redraws nothing; it makes the next Show() look the value up again among the
  // items.
  QAbstractItemModel* items = model();
  connect(items, &QAbstractItemModel::rowsInserted, this, itemsChanged);
  connect(items, &QAbstractItemModel::rowsRemoved, this, itemsChanged);
  connect(items, &QAbstractItemModel::dataChanged, this, itemsChanged);
  connect(items, &QAbstractItemModel::modelReset, this, itemsChanged);
  connect(items, &QAbstractItemModel::layoutChanged, this, itemsChanged);
  setEnabled(false);
}

void TKRVDBComboBox::Bind(TKRVDataSource* source, const std::string& fieldName) {
  FLink.SetDataSource(source);
  FLink.SetFieldName(fieldName);
}

QString TKRVDBComboBox::FieldText() const {
  // An item with a stored value of its own (item data) stores that value.
  const int at = currentIndex();
  // Typed text can leave currentIndex() on an older item, so the item's data counts only while its
  // text is still the one shown. With item "Open" holding "O", picking it gives "O", but typing
  // "Opened" gives "Opened".
  if (at >= 0 && itemText(at) == currentText()) {
    const QVariant value = itemData(at);
    if (value.isValid()) return value.toString();
  }
  return currentText();
}

void TKRVDBComboBox::Show() {
  TKRVField* field = FLink.Field();
  setEnabled(field != nullptr);
  if (FLink.Modified()) return;
  const QString value = field ? Wide(field->Text()) : QString();
  if (value == FieldText() && (isEditable() || currentIndex() >= 0 || value.isEmpty())) return;  // shown already
  // Catches a value outside a list-only box's items: "X" shows as index -1 with no text, so it
  // differs from FieldText() each time and the check above cannot stop it.
  if (FShown && value == FShownValue && currentIndex() == FShownIndex && currentText() == FShownText) return;
  FShowing = true;
  // Item data is tried before item text, so a stored "O" finds the item "Open" that holds it. An
  // empty value skips the data search and can only match an item with blank text.
  int at = value.isEmpty() ? -1 : findData(value);
  if (at < 0) at = findText(value, Qt::MatchExactly);
  if (isEditable()) {
    setCurrentIndex(at);
    // Must follow setCurrentIndex(), which replaces the edit text itself; a value without an item
    // is then shown as plain text.
    setEditText(at >= 0 ? itemText(at) : value);
  } else {
    setCurrentIndex(at);  // a value outside the items shows as none
  }
  FShowing = false;
  FShownValue = value;
  FShownIndex = currentIndex();
  FShownText = currentText();
  FShown = true;
}

void TKRVDBComboBox::Edited() {
  if (FShowing) return;
  if (!FLink.EditField()) {
    FLink.Reset();
    return;
  }
  FLink.SetModified();
}

void TKRVDBComboBox::focusOutEvent(QFocusEvent* event) {
  FLink.WriteNow();
  QComboBox::focusOutEvent(event);
}

// ------------------------------------------------------------ check box

TKRVDBCheckBox::TKRVDBCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {
  FLink.OnDataChange = [this] { Show(); };
  // No OnUpdateData is set because the click handler writes the field itself and leaves nothing
  // pending. clicked does not fire for setChecked().
  connect(this, &QCheckBox::clicked, this, [this](bool checked) { Clicked(checked); });
  setEnabled(false);
}

void TKRVDBCheckBox::Bind(TKRVDataSource* source, const std::string& fieldName, std::string checkedValue,
                          std::string uncheckedValue) {
  // Both texts must be in place before the link is bound, because SetFieldName() already calls
  // Show(), which compares with FChecked.
  FChecked = std::move(checkedValue);
  FUnchecked = std::move(uncheckedValue);
  FLink.SetDataSource(source);
  FLink.SetFieldName(fieldName);
}

void TKRVDBCheckBox::Show() {
  TKRVField* field = FLink.Field();
  setEnabled(field != nullptr);
  bool checked = false;
  if (field && !field->IsNull()) {
    const std::string value = field->GetAsString();
    double a = 0, b = 0;
    // Matches as text without regard to case, or else as numbers when both sides parse: with
    // FChecked "-1", a field text of "-1.0" checks the box, but "1" does not.
    checked = KRVWideUpperCase(KRVAnsiToWide(value)) == KRVWideUpperCase(KRVAnsiToWide(FChecked)) ||
              (ParseNumber(value, a) && ParseNumber(FChecked, b) && a == b);
  }
  FShowing = true;
  setChecked(checked);
  FShowing = false;
}

void TKRVDBCheckBox::Clicked(bool checked) {
  if (FShowing) return;
  if (!FLink.EditField()) {
    // Qt has already toggled the box when clicked arrives, so a refused edit has to set it back
    // from the field.
    Show();
    return;
  }
  try {
    FLink.Field()->SetAsString(checked ? FChecked : FUnchecked);
  } catch (const std::exception& e) {
    Report(e);
    Show();
  }
}

// ------------------------------------------------------------ text

TKRVDBText::TKRVDBText(QWidget* parent) : QLabel(parent) {
  FLink.OnDataChange = [this] {
    TKRVField* field = FLink.Field();
    // Takes DisplayText(), where the edit controls take Text(); without a field the label is
    // blank.
    setText(field ? Wide(field->DisplayText()) : QString());
  };
}

void TKRVDBText::Bind(TKRVDataSource* source, const std::string& fieldName) {
  FLink.SetDataSource(source);
  FLink.SetFieldName(fieldName);
}
