// The disk table's message texts, in code order.
#include "engine/disk/KRVDiskTableMessages.h"

namespace {

// Several codes share one text, such as 20135 to 20139, so only the number tells those entries
// apart. The %s and %d marks fix the kind and number of arguments a text needs: 30402 takes one
// integer, 20209 one string.
const TKRVMessage kRows[] = {
    {10512, "Cannot repair page index for large table. Table name: \"%s\""},
    {20128, "Error creating table - no fields were specified"},
    {20135, "Nil pointer occured"},
    {20136, "Nil pointer occured"},
    {20137, "Nil pointer occured"},
    {20138, "Nil pointer occured"},
    {20139, "Nil pointer occured"},
    {20142, "Error creating table - no fields were specified"},
    {20149, "Stream block size = 0 is not allowed"},
    {20164, "Invalid table header data"},
    {20176, "Pointer is nil"},
    {20208, "Cannot access table '%s' in exclusive mode. Table is open by another user"},
    {20209, "Cannot open table '%s'. Table is locked"},
    {20214, "Table is locked"},
    {20215, "Table is locked"},
    {20216, "Table is locked"},
    {20217, "Table is locked"},
    {20218, "Table is locked"},
    {20219, "Table is locked"},
    {20220, "Table is locked"},
    {20242, "Cannot access table '%s' in exclusive mode. Table is open by another cursors"},
    {20248, "Invalid blob field size"},
    {30402, "Field #%d not found"},
};

}  // namespace

// A const at namespace scope is local to its file by default; the extern declaration in the
// included header lets other files link to this one.
const TKRVMessageTable gDiskTableMessages(kRows);
