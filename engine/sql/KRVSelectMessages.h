// Message texts of the query statements (SELECT blocks, query expressions,
// ORDER BY, INTO and the table locks of a query run).
#pragma once

#include "engine/foundation/KRVExcept.h"

extern const TKRVMessageTable gSelectMessages;
