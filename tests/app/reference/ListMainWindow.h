// The program's main window on a fresh data folder with the shell's and
// the reference lists' modules registered as the main block does, for the
// tests that drive a list screen as a clerk meets it: docked, through the
// main window's menus and keys.
#pragma once

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>

#include "AppTestEnvironment.h"
#include "ScriptedDialogs.h"
#include "app/reference/FormBaseSDIGridDetail.h"
#include "app/reference/ReferenceModules.h"
#include "app/shell/Main.h"
#include "app/shell/ModuleRegistry.h"
#include "app/shell/ShellModules.h"
#include "engine/client/KRVDatabase.h"
#include "engine/client/KRVTable.h"
#include "platform/dataset/KRVField.h"

class TListMainWindow {
 public:
  TListMainWindow() {
    SetExecutableFolder(Env.Path("opt/ub04"));
    QDir().mkpath(Env.Path("opt/ub04"));
    ClearModuleRegistry();
    RegisterShellModules();
    RegisterReferenceModules();
    Main = TfrmBase::Create<TfrmMain>();
    TKRVTable& s = *Main->KRVtblSettings;
    s.Edit();
    s.FieldByName("FirstRun")->SetAsInteger(1);
    s.Post();
    Main->show();
  }
  ~TListMainWindow() {
    Main->Release();
    delete Main;
    ClearModuleRegistry();
  }
  TListMainWindow(const TListMainWindow&) = delete;
  TListMainWindow& operator=(const TListMainWindow&) = delete;

  // Docks list `index` (the navigation bar's choice); null when it is not a list.
  TfrmBaseSDIGridDetail* Dock(int index) {
    Main->ShowModule(index);
    return dynamic_cast<TfrmBaseSDIGridDetail*>(Main->CurrentModule());
  }
  std::string FileName() const { return Main->KRVdbMain->DatabaseFileName(); }
  // The visible item `item` of the menu `menu` of `bar`, or null.
  static QAction* MenuItem(QMenuBar* bar, const QString& menu, const QString& item) {
    for (QAction* m : bar->actions()) {
      if (m->text().remove('&') != menu || !m->menu()) continue;
      for (QAction* a : m->menu()->actions())
        if (a->text() == item && a->isVisible()) return a;
    }
    return nullptr;
  }

  TScratchEnvironment Env;
  TScriptedDialogs Dialogs;
  TfrmMain* Main = nullptr;
};
