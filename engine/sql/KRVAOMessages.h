// Message texts of the relational operators.
#pragma once

#include "engine/foundation/KRVExcept.h"

// The operators' message table, looked up by native code.
extern const TKRVMessageTable gAOMessages;
