// Message texts of the client components (database, session, table and
// query components, advanced definitions, wait window).
#pragma once

#include "engine/foundation/KRVExcept.h"

// The client components' message table, looked up by native code.
extern const TKRVMessageTable gClientMessages;
