#include "app/output/OutputModules.h"

void RegisterOutputModules() {}
