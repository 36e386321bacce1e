#include "app/claims/ClaimModules.h"

void RegisterClaimModules() {}
