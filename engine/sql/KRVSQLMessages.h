// Message texts of the SQL engine (lexer, parameters, expression nodes).
#pragma once

#include "engine/foundation/KRVExcept.h"

// The SQL engine's message table, looked up by native code.
extern const TKRVMessageTable gSQLMessages;
