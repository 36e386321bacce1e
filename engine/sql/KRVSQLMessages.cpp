// The SQL engine's message texts, in code order. Add a row where its code
// belongs; a test checks that every code appears once.
#include "engine/sql/KRVSQLMessages.h"

namespace {

const TKRVMessage kRows[] = {
    {10404, "Ambiguous field reference to '%s'"},
    {10405, "Ambiguous field reference to '%s'"},
    {20054, "Pointer is nil"},
    {20055, "Pointer is nil"},
    {20057, "Invalid index for search"},
    {20254, "Pointer is nil"},
    {20255, "Invalid index for search"},
    {30059, "Missing symbol ')' at line %d, column %d"},
    {30060, "Unexpected symbol ')' found at line %d, column %d"},
    {30061, "Unterminated string at line %d, column %d"},
    {30062, "Invalid numeric symbol '%s' at line %d, column %d"},
    {30116, "Unknown operator: '%s'"},
    {30117, "Unknown operator: '%s'"},
    {30120, "Not string argument in function '%s'"},
    {30121, "Unknown operator: '%s'"},
    {30130, "Unknown operator: '%s'"},
    {30131, "Unknown operator: '%s'"},
    {30132, "Not numeric argument in numeric operator '%s'"},
    {30133, "Not numeric argument in numeric operator '%s'"},
    {30134, "Unknown operator: '%s'"},
    {30283, "Cannot determine expression type"},
    {30287, "Unknown operator: '%s'"},
    {30358, "Value for parameter '%s' not found"},
    {30466, "Unsupported data type '%s'"},
    {30520, "Value for parameter '%s' not found"},
    {30521, "Rounded value out of range: %s"},
    {30522, "Result of '%s' out of INTEGER range"},
};

}  // namespace

// Stands below kRows because objects in one source file are initialised in order of definition,
// and the table is built from the rows.
const TKRVMessageTable gSQLMessages(kRows);
