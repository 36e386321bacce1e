#include "app/shell/Globals.h"

bool gClaimFormOpen = false;
bool gClaimTabOpen = false;
bool gComboFocused = false;
bool gHelpPending = false;
bool gRevCodeChanged = false;
bool gFormImageRepaint = false;
bool gProviderForFL01 = false;
bool gPatientFormOpen = false;

QPointer<QWidget> gPickTarget;
QString gPickedCode;
int32_t gPickLine = 0;
QString gCodeListFilter;
QString gPayerSource;
int32_t gPatientID = 0;
int32_t gProviderID = 0;

bool gPrintFromList = false;
int32_t gPrintClaimID = 0;
int32_t gPrintPage = 0;
int32_t gPrintMaxPage = 0;
int32_t gECHClaimID = 0;
QString gBatchFileName;
bool gTestPrint = false;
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
  gClaimFormOpen = gClaimTabOpen = false;
  gComboFocused = gHelpPending = gRevCodeChanged = false;
  gFormImageRepaint = gProviderForFL01 = gPatientFormOpen = false;
  gPickLine = gPatientID = gProviderID = 0;
  gPickTarget = nullptr;
  gPickedCode.clear();
  gCodeListFilter.clear();
  gPayerSource.clear();
  gPrintFromList = gTestPrint = gPrintZeroDollar = false;
  gPrintClaimID = gPrintPage = gPrintMaxPage = gECHClaimID = 0;
  gBatchFileName.clear();
  gSettingValue = gUpdateType = gScreenType = 0;
  gPortable = false;
  for (QString* s : {&gUserName, &gDataFolder, &gDatabaseFolder, &gBrandURL, &gUpdateURL,
                     &gUpdateURLManual, &gCurrentYear2, &gImportFileName, &gImportFileType}) {
    s->clear();
  }
}
