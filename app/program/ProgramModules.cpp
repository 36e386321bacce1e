#include "app/program/ProgramModules.h"

#include "app/claims/ClaimModules.h"
#include "app/output/OutputModules.h"
#include "app/reference/ReferenceModules.h"
#include "engine/client/ui/KRVQtClientWindows.h"

void RegisterProgramModules() {
  KRVRegisterQtClientWindows();
  RegisterReferenceModules();
  RegisterClaimModules();
  RegisterOutputModules();
}
