// TfrmBaseSDI: the base of every screen docked into the main window as its
// one current module. CreateDocked makes the form, docks it into the main
// window's dock panel (its own toolbar panel and menu hidden), names it in
// the header strip and points the main window's menu items and toolbar
// buttons of the common roles at the module's actions. Closing a docked
// module frees it and tells the main window that no module is docked.
//
// While docked, the module's actions of those roles answer their shortcuts
// through the main window's items; its other actions (the Sections keys)
// answer while the focus is inside the module, and a main-window action
// of the same key steps aside meanwhile, so a key is never claimed twice.
#pragma once

#include <QPointer>

#include "app/shell/FormBaseToolbar.h"

class TfrmBaseMain;

class TfrmBaseSDI : public TfrmBaseToolbar {
 public:
  explicit TfrmBaseSDI(QWidget* parent = nullptr, const QString& className = QStringLiteral("TfrmBaseSDI"));

  // Creates a T (constructor, then FormCreate), docks it into `mainForm`'s
  // pnlMain and shows `caption` (when not empty; else the form's own
  // caption) in its pnlTitle.
  template <class T, class... Args>
  static T* CreateDocked(TfrmBaseMain* mainForm, const QString& caption, Args&&... args) {
    T* form = TfrmBase::Create<T>(std::forward<Args>(args)...);
    form->DockInto(mainForm, caption);
    return form;
  }

  void FormClose(bool& freeForm) override;
  TfrmBaseMain* MainForm() const { return FMainForm; }

 private:
  void DockInto(TfrmBaseMain* mainForm, const QString& caption);
  QPointer<TfrmBaseMain> FMainForm;
};
