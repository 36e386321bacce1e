// Data-aware edit controls: an edit box, a drop-down, a check box and a
// read-only text, each bound to one field of a data source's dataset by
// field name (TKRVFieldDataLink).
//
// A control shows its field's value whenever the record or the dataset
// changes. Changing it puts the dataset into edit state (through the
// source, when its AutoEdit allows), and the new value is written into the
// field when the control loses the focus, when the dataset asks its links
// for pending edits (before every post) and, for the check box, at once.
// Without a dataset, a closed one or a missing field the control is empty
// and disabled. A read-only field, or a source that does not allow editing,
// leaves the control read-only in effect: the change is put back.
//
// Texts: string fields hold Windows-1252; the controls show and write them
// through the code page. An input mask's literal characters are kept in the
// stored text, but a masked text with nothing typed is stored as empty
// (NULL), not as its bare separators.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <functional>
#include <string>

#include "platform/dataset/KRVDataSource.h"

class TKRVField;

// Where the controls report an error of the dataset (putting it into edit
// state, writing a value): the program shows it; unset, it is dropped. The
// control then shows the field's value again.
std::function<void(const std::string& message)>& KRVDBControlErrorHandler();

class TKRVFieldDataLink : public TKRVDataLink {
 public:
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(std::string name);
  // The bound field, or null (no dataset, closed, or no such field).
  TKRVField* Field() const { return FField; }
  // Whether the control holds a change not yet written into the field.
  bool Modified() const { return FModified; }
  void SetModified() { FModified = true; }
  void Reset();
  // Puts the dataset into edit state; false when it cannot be edited.
  bool EditField();
  // Writes a pending change now (the dataset's UpdateRecord).
  void WriteNow();

  std::function<void()> OnDataChange;    // show the field's value
  std::function<void()> OnEditingChange;
  std::function<void()> OnUpdateData;    // write the control's value into Field()
  std::function<void()> OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void RecordChanged(TKRVField* field) override;
  void LayoutChanged() override;
  void UpdateData() override;

 private:
  void Bind();
  std::string FFieldName;
  TKRVField* FField = nullptr;
  bool FModified = false;
  bool FStartingEdit = false;  // the dataset's own events while EditField puts it into edit state
};

// A single-line edit box (TDBEdit).
class TKRVDBEdit : public QLineEdit {
 public:
  explicit TKRVDBEdit(QWidget* parent = nullptr);
  void Bind(TKRVDataSource* source, const std::string& fieldName);
  TKRVFieldDataLink& DataLink() { return FLink; }
  // The text the field is given for the current contents.
  QString FieldText() const;

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Show();
  void Edited();
  TKRVFieldDataLink FLink;
  bool FShowing = false;
  // The value the last showing put in the box and the text it made of it
  // (an input mask may make it another): the same value is not shown again
  // while the box still holds that text.
  QString FShownValue, FShownText;
  bool FShown = false;
};

// A drop-down (TDBComboBox). With `listOnly` the user picks one of the
// items (a stored value outside them shows as it is); otherwise any text
// may be typed. An item whose item data (Qt::UserRole) is set stores that
// value in place of its text (a code shown with its description); a stored
// value shows the item with that data, else the item with that text.
class TKRVDBComboBox : public QComboBox {
 public:
  explicit TKRVDBComboBox(QWidget* parent = nullptr, bool listOnly = true);
  void Bind(TKRVDataSource* source, const std::string& fieldName);
  TKRVFieldDataLink& DataLink() { return FLink; }
  QString FieldText() const;
  // Called after the user chose or typed a value (and it went to the field).
  std::function<void()> OnChange;

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Show();
  void Edited();
  TKRVFieldDataLink FLink;
  bool FShowing = false;
  // The value the last showing put in the drop-down, the item and text it
  // made of it: the same value is not shown again while the drop-down still
  // shows them and its items did not change.
  QString FShownValue, FShownText;
  int FShownIndex = -1;
  bool FShown = false;
};

// A check box (TDBCheckBox): the field holds `checkedValue` or
// `uncheckedValue` (as text: "True"/"False" for Boolean fields, "-1"/"0"
// for numbers); a NULL or other value shows as cleared. A click writes the
// value into the field at once.
class TKRVDBCheckBox : public QCheckBox {
 public:
  explicit TKRVDBCheckBox(const QString& caption, QWidget* parent = nullptr);
  void Bind(TKRVDataSource* source, const std::string& fieldName, std::string checkedValue = "True",
            std::string uncheckedValue = "False");
  TKRVFieldDataLink& DataLink() { return FLink; }

 private:
  void Show();
  void Clicked(bool checked);
  TKRVFieldDataLink FLink;
  std::string FChecked, FUnchecked;
  bool FShowing = false;
};

// A read-only text of a field's display text (TDBText).
class TKRVDBText : public QLabel {
 public:
  explicit TKRVDBText(QWidget* parent = nullptr);
  void Bind(TKRVDataSource* source, const std::string& fieldName);

 private:
  TKRVFieldDataLink FLink;
};
