// Message texts of the engine's datasets (table and query components).
#pragma once

#include "engine/foundation/KRVExcept.h"

extern const TKRVMessageTable gDataSetMessages;
