// The message texts of the disk table.
#pragma once

#include "engine/foundation/KRVExcept.h"

extern const TKRVMessageTable gDiskTableMessages;
