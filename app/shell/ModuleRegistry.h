// The screens the main window docks as modules (index 0 to 15) and opens as
// popup lists. Each screen's library registers its entry once when the
// program starts (before the main window is created), so the shell opens
// screens by index or class name without including any of them.
#pragma once

#include <QString>

#include <cstdint>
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
// Drops every entry and the claim opener (tests).
void ClearModuleRegistry();

// The claim screen a claim opens on: the form-entry screen (module 2) or the
// tabbed editor (module 0).
enum class TClaimScreen { FormEntry, TabEntry };

// A claim to open: its IDPART_A (-1: a new, empty claim), whether it opens
// as a copy (saved as a new claim), and on which screen.
struct TClaimToOpen {
  int32_t ClaimId = -1;
  bool Copy = false;
  TClaimScreen Screen = TClaimScreen::FormEntry;
  bool operator==(const TClaimToOpen&) const = default;
};

// The claim module's hook: makes `claim` the one the claim screen about to
// be docked shows. The main window calls it after the screen it leaves has
// closed and before it docks the claim screen; no other state tells a
// claim screen which claim to show.
using TClaimOpener = std::function<void(const TClaimToOpen& claim)>;
void RegisterClaimOpener(TClaimOpener opener);
// The registered hook, empty when no claim module registered one.
const TClaimOpener& ClaimOpener();
