#include "app/shell/Globals.h"

#include "app/shell/OwnFiles.h"

#include "app/shell/ClaimState.h"

bool gRevCodeChanged = false;
bool gPatientFormOpen = false;

int32_t gPatientID = 0;
int32_t gProviderID = 0;

bool gPrintZeroDollar = false;

int32_t gSettingValue = 0;
int32_t gUpdateType = 0;
QString gUserName;
QString gDataFolder;
QString gDatabaseFolder;
bool gPortable = false;
QString gBrandURL;
QString gUpdateURL;
QString gUpdateURLManual;
QString gCurrentYear2;

QString gImportFileName;
QString gImportFileType;
int32_t gScreenType = 0;

void ResetProgramGlobals() {
  gRevCodeChanged = gPatientFormOpen = false;
  gPatientID = gProviderID = 0;
  gPrintZeroDollar = false;
  // The claim state (the record of a claim session stays).
  ClaimState() = TClaimState();
  gSettingValue = gUpdateType = gScreenType = 0;
  gPortable = false;
  ForgetToldFiles();
  for (QString* s : {&gUserName, &gDataFolder, &gDatabaseFolder, &gBrandURL, &gUpdateURL,
                     &gUpdateURLManual, &gCurrentYear2, &gImportFileName, &gImportFileType}) {
    s->clear();
  }
}
