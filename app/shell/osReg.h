// TosRegistry: the one store of window placement, window state and toolbar
// layout per form class, and of the few program settings kept outside the
// database. It stands in for the current user's registry: one ini file in
// the user's config folder ("Registry.ini"), whose groups are the registry
// keys (base key "\SOFTWARE\Tolvarisgroup\VORUR", then one sub-key per form
// class, such as "TfrmMain").
//
// It never reports an error: a value it cannot read is empty, a write that
// fails answers false (or is dropped), and unusable stored values leave the
// form as it was designed. The one exception: something at the file's name
// that is not a regular file (a named pipe would hold every read and write)
// is neither read nor written, and the clerk is told once (OwnFiles.h).
// The file's place is worked out on every call, so it follows the config
// folder. User-interface thread only.
#pragma once

#include <QString>

class QWidget;

class TosRegistry {
 public:
  TosRegistry();

  // The base key, in registry form with backslashes (only the constructor sets it).
  void SetBaseKey(const QString& key);
  // The file that holds the values.
  static QString FileName();

  // Whether base + "\" + `subKey` holds any value.
  bool KeyExists(const QString& subKey) const;
  // Value `name` under base + "\" + `subKey`; empty when missing or unreadable.
  QString ReadValue(const QString& subKey, const QString& name) const;
  // Writes the value, creating the key; false when the file cannot be written.
  bool WriteValue(const QString& subKey, const QString& name, const QString& value) const;

  // WindowPosSize: "left,top,width,height" of the form's client area
  // (without the window frame) in normal state,
  // under the form's class name. Load applies exactly four numbers and
  // ignores anything else; a minimised or maximised form keeps its
  // placement on load and writes nothing on save.
  void LoadPosSize(QWidget* form, const QString& className) const;
  void SavePosSize(QWidget* form, const QString& className) const;
  // WindowState: "0" normal, "1" minimised, "2" maximised (the form first
  // takes the screen's size, then is maximised); empty or other numbers
  // give normal. Without the form's key at all the form keeps its state.
  void LoadWindowState(QWidget* form, const QString& className) const;
  void SaveWindowState(QWidget* form, const QString& className) const;

 private:
  QString GroupOf(const QString& subKey) const;

  QString FBaseKey;
};

// The program's one instance, made on first use and kept until exit.
TosRegistry& osRegistry();
