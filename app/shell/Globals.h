// Program globals: the mode flags and values through which the main window,
// the list screens, the claim screens, the print dialog and the reports
// cooperate without holding references to each other.
//
// Every one starts false, zero, empty or null. The folders, the portable
// flag and the user name are set by the main window when it is created, the
// branding addresses and gCurrentYear2 by the start-up checks; the others
// change as screens open and close. The program touches them from its one
// user-interface thread only, so they carry no lock.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

// Claim screens and the claim list.
extern bool gRevCodeChanged;     // the revenue-code cell was edited
extern bool gPatientFormOpen;    // TfrmPatient is open

// The keys of the patient and provider picked last. The claim state (the
// claim open, the pick in progress, the print request) is not kept here:
// ClaimState.h is its one home.
extern int32_t gPatientID;
extern int32_t gProviderID;

// Printing (the ECH batch file is the main window's: TfrmMain::BatchFileName).
extern bool gPrintZeroDollar;

// Settings and start-up.
extern int32_t gSettingValue;
extern int32_t gUpdateType;
extern QString gUserName;        // the user's login name, "Unknown" when unavailable
extern QString gDataFolder;      // with a trailing separator
extern QString gDatabaseFolder;  // with a trailing separator
extern bool gPortable;
extern QString gBrandURL;
extern QString gUpdateURL;
extern QString gUpdateURLManual;
extern QString gCurrentYear2;    // the current year as two digits, for ExpandShortDate

// The import screen.
extern QString gImportFileName;
extern QString gImportFileType;
extern int32_t gScreenType;      // 1 patients ... 6 diagnoses, 7 claims

// Every global back to its start value (false, zero, empty, null), and the
// claim state with them. The program never calls it; tests do, so each
// starts from the program's state.
void ResetProgramGlobals();
