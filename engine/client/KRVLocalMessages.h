// Message texts of the local session and the local cursor.
#pragma once

#include "engine/foundation/KRVExcept.h"

// The local session's and local cursor's message table, looked up by
// native code.
extern const TKRVMessageTable gLocalMessages;
