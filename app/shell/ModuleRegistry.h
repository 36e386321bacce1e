// The screens the main window docks as modules (index 0 to 15) and opens as
// popup lists. Each screen's library registers its entry once when the
// program starts (before the main window is created), so the shell opens
// screens by index or class name without including any of them.
#pragma once

#include <QString>

#include <functional>
#include <vector>

class QWidget;
class TfrmBaseMain;
class TfrmBaseSDI;

struct TModuleEntry {
  int Index = -1;     // the module index 0 to 15 of the module switch
  QString ClassName;  // the screen's class name ("TfrmPatient"), one entry per class
  // Creates the screen docked into `mainForm` (constructor, then FormCreate).
  std::function<TfrmBaseSDI*(TfrmBaseMain* mainForm)> CreateDocked;
  // Creates the screen as a free-standing popup list for `caller`, owned by
  // the application; empty for screens that are no pick lists.
  std::function<QWidget*(QWidget* caller)> CreatePopup;
};

// Adds or replaces the entry of `entry.Index`.
void RegisterModule(const TModuleEntry& entry);
// The entry of module `index`, or null when no screen registered it.
const TModuleEntry* FindModule(int index);
// The entry registered under `className`, or null.
const TModuleEntry* FindModuleByClass(const QString& className);
// Every registered entry, in index order.
std::vector<TModuleEntry> RegisteredModules();
// Drops every entry (tests).
void ClearModuleRegistry();
