#include "app/program/ProgramModules.h"

#include <signal.h>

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

void PrepareProgramProcess() { ::signal(SIGXFSZ, SIG_IGN); }
