#include "app/reference/ReferenceModules.h"

void RegisterReferenceModules() {}
