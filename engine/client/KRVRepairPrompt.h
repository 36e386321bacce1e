// What the database component does when the engine reports, while
// connecting, that the file needs repair: the file was not closed cleanly,
// or its format is older than 2.99 and must be converted. The component
// then shows the box or asks the handler that this names.
#pragma once

// Files of a format version below this are converted on open.
inline constexpr double kKRVOldFormatBelow = 2.99;

// The disk engine's refusal of a file whose rollback journal cannot be
// played back while the file may hold part of the commit: it needs repair.
inline constexpr int kKRVDamagedJournalCode = 30567;

inline constexpr const char* kKRVRepairConfirmText =
    "Database file was not correctly closed last time. Do you want to repair it?";
inline constexpr const char* kKRVOldFormatText =
    "Database file you are opening is of old format. It will be converted to the current Korvanta Database "
    "format now. It is recommended to make a backup of the database before continuing.";

enum class TKRVRepairPrompt {
  OpenAsIs,           // no repair, nobody asked
  AskHandler,         // OnNeedRepair decides
  Confirm,            // the Yes/No box of kKRVRepairConfirmText; Yes repairs
  AnnounceAndRepair,  // the OK box of kKRVOldFormatText, then the repair
};

// SilentMode and design time never repair. While a repair runs, the
// repair's own opens of the file never start another one, the handler's
// answer included (its yes would start the repair again inside itself,
// without end). Otherwise a current format asks the handler when there is
// one, else confirms; an old format is announced and converted.
TKRVRepairPrompt KRVRepairPromptFor(double formatVersion, bool silentMode, bool designTime, bool inRepair,
                                    bool hasNeedRepairHandler);
